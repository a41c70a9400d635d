/* egl_config_suite ids 42 to 68: which extensions the display and client extension strings
 * name, and how the strings are formed. Only a missing string ends a test early. */

#include "qarn_egl_config_suite_internal.h"
#include "qarn_egl_helpers.h"
#include "qarn_utf_check.h"

namespace
{
// Selects one of the two extension strings EGL offers: the display's own, or the client one, which
// needs no display. The helpers below pass it to query_extensions, so a test states only which
// string and which name it is about.
enum extension_string
{
    DISPLAY_STRING,
    CLIENT_STRING,
};

// The client string is requested with EGL_NO_DISPLAY and does not touch the fixture; the display
// string needs the fixture's display, already initialized. The returned text belongs to EGL, so
// callers must not free it, and it can be null, which they check.
const char *query_extensions(qarn_utf_suite *suite, extension_string which)
{
    if (which == CLIENT_STRING)
    {
        return eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    }
    const egl_config_fixture *fix = static_cast<const egl_config_fixture *>(suite->fixture);
    return eglQueryString(fix->dpy, EGL_EXTENSIONS);
}

// Stops the test if there is no string, then records whether the name is in it. The last check is
// an EXPECT, so a missing name counts as a failure without cutting the test short.
void expect_present(qarn_utf_suite *suite, extension_string which, const char *name)
{
    const char *extensions = query_extensions(suite, which);
    // clang-format off
    QARN_UTF_ASSERT_P(extensions, !=, ((void*)0));
    // clang-format on
    const bool found = egl_extension_supported(name, extensions);
    QARN_UTF_EXPECT(found);
}

// The reverse of expect_present. The null check carries weight here: absence is judged only
// against a real string, so a display that returns none cannot pass as one that rightly leaves the
// name out.
void expect_absent(qarn_utf_suite *suite, extension_string which, const char *name)
{
    const char *extensions = query_extensions(suite, which);
    // clang-format off
    QARN_UTF_ASSERT_P(extensions, !=, ((void*)0));
    // clang-format on
    const bool found = egl_extension_supported(name, extensions);
    QARN_UTF_EXPECT(!found);
}

/* Not empty, no blank at either end, never two blanks in a row. */
bool extension_string_valid(const char *ext_str)
{
    // An empty string needs its own exit: the loop would not run, and the final check would see
    // the terminator, which is not a blank, and accept it.
    if (ext_str[0] == '\0')
    {
        return false;
    }
    // Starting as if a blank had just been read makes a leading blank fail by the same test as a
    // double one. " A" fails at its first character; "A  B" gets past A and the first blank and
    // fails at the second.
    bool after_space = true;
    const char *last = ext_str;
    for (const char *at = ext_str; *at != '\0'; at++)
    {
        if (*at == ' ')
        {
            if (after_space)
            {
                return false;
            }
            after_space = true;
        }
        else
        {
            after_space = false;
        }
        last = at;
    }
    // Here last points at the final character before the terminator, so "A B " fails and "A B"
    // passes. Only ' ' counts as a blank; a tab is taken as part of a name.
    return *last != ' ';
}

// The null check has to come first because extension_string_valid reads the first character at
// once.
void expect_well_formed(const char *ext_str)
{
    // clang-format off
    QARN_UTF_ASSERT_P(ext_str, !=, ((void*)0));
    // clang-format on
    const bool valid = extension_string_valid(ext_str);
    QARN_UTF_EXPECT(valid);
}
} // namespace

void config_sanity_negative_EGL_ANDROID_framebuffer_target_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_ANDROID_framebuffer_target");
}

void config_sanity_EGL_QOR_pixmap_multisample_discard_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_QOR_pixmap_multisample_discard");
}

void config_sanity_EGL_KHR_gl_colorspace_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_gl_colorspace");
}

void config_sanity_EGL_KHR_get_all_proc_addresses(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_get_all_proc_addresses");
}

// This name belongs to the client string, while its counterpart EGL_KHR_get_all_proc_addresses is
// looked up in the display string.
void config_sanity_EGL_KHR_client_get_all_proc_addresses(qarn_utf_suite *suite)
{
    expect_present(suite, CLIENT_STRING, "EGL_KHR_client_get_all_proc_addresses");
}

void config_sanity_EGL_EXT_create_context_robustness_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_EXT_create_context_robustness");
}

void config_sanity_EGL_KHR_config_attribs_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_config_attribs");
}

void config_sanity_EGL_KHR_create_context_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_create_context");
}

void config_sanity_EGL_KHR_fence_sync_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_fence_sync");
}

void config_sanity_EGL_KHR_gl_texture_2D_image_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_gl_texture_2D_image");
}

void config_sanity_EGL_KHR_gl_renderbuffer_image_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_gl_renderbuffer_image");
}

void config_sanity_EGL_KHR_gl_texture_cubemap_image_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_gl_texture_cubemap_image");
}

// This name is also the beginning of EGL_KHR_image_base and EGL_KHR_image_pixmap, so the test says
// something of its own only as long as the lookup compares whole names.
void config_sanity_EGL_KHR_image_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_image");
}

void config_sanity_EGL_KHR_image_base_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_image_base");
}

void config_sanity_EGL_KHR_surfaceless_context_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_surfaceless_context");
}

void config_sanity_EGL_KHR_wait_sync_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_wait_sync");
}

void config_sanity_negative_EGL_ANDROID_blob_cache_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_ANDROID_blob_cache");
}

void config_sanity_negative_EGL_ANDROID_image_crop_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_ANDROID_image_crop");
}

void config_sanity_negative_EGL_ANDROID_recordable_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_ANDROID_recordable");
}

void config_sanity_EGL_KHR_image_pixmap_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_image_pixmap");
}

void config_sanity_negative_EGL_WL_bind_wayland_display_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_WL_bind_wayland_display");
}

// Judges five names against one copy of the client string. The checks after the null check are
// EXPECTs, so one wrong platform does not hide the others, and the name goes along as the message
// to show which one failed.
void config_sanity_EGL_EXT_platform_base_extensions_string(qarn_utf_suite *suite)
{
    const char *extensions_str = query_extensions(suite, CLIENT_STRING);
    // clang-format off
    QARN_UTF_ASSERT_P(extensions_str, !=, ((void*)0));
    // clang-format on
    const char *required = "EGL_EXT_platform_base";
    bool found = egl_extension_supported(required, extensions_str);
    QARN_UTF_EXPECT(found, "%s", required);
    /* Platforms that this window system does not serve. */
    static const char *const forbidden[] = {"EGL_KHR_platform_android", "EGL_KHR_platform_gbm",
                                            "EGL_EXT_platform_wayland", "EGL_KHR_platform_wayland"};
    for (const char *name : forbidden)
    {
        found = egl_extension_supported(name, extensions_str);
        QARN_UTF_EXPECT(!found, "%s", name);
    }
}

// A missing client string ends the test before the display string is looked at; a malformed one is
// recorded and the second check still runs.
void config_sanity_extension_string_format(qarn_utf_suite *suite)
{
    expect_well_formed(query_extensions(suite, CLIENT_STRING));
    expect_well_formed(query_extensions(suite, DISPLAY_STRING));
}

void config_sanity_negative_EGL_KHR_mutable_render_buffer_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_KHR_mutable_render_buffer");
}

void config_sanity_negative_EGL_QOR_image_format_extensions_string(qarn_utf_suite *suite)
{
    expect_absent(suite, DISPLAY_STRING, "EGL_QOR_image_format");
}

void config_sanity_EGL_EXT_image_dma_buf_import_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_EXT_image_dma_buf_import");
}

void config_sanity_EGL_KHR_no_config_context_extensions_string(qarn_utf_suite *suite)
{
    expect_present(suite, DISPLAY_STRING, "EGL_KHR_no_config_context");
}
