/* The EGL fixture of the OpenGL ES program: display, exact config, surface (window, else
 * pbuffer, else pixmap), context and the secondary context slot; switching between the two
 * slots; the driver's pre-rotation setting kept across the fixture; and the size of the
 * current draw target. */

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <stdlib.h>
#include <string.h>

#include "qarn_gles_test_framework.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_utf_check.h"

namespace
{
// Read when the fixture is made and written back when it is destroyed, so both sides must use this
// one name.
const char prerotate_variable[] = "QARN_PREROTATE";

// An unset variable and one that does not start with a number both give 0. With "90" in the
// environment this returns 90, which the fixture keeps until gles_apip_fixture_destroy writes it
// back as text.
int32_t read_prerotate(void)
{
    const char *value = getenv(prerotate_variable);
    return value != NULL ? static_cast<int32_t>(strtol(value, NULL, 10)) : 0;
}

// The suite stores the fixture as an untyped pointer. It can be NULL, so gles_apip_fixture_destroy
// and backbuffer_size test the result before using it.
gles_api_fixture *fixture_of(qarn_utf_suite *suite)
{
    return static_cast<gles_api_fixture *>(suite->fixture);
}

// Destroys the window and pixmap behind a slot. The EGL surface built on them has to be gone
// already, or never have been created. Each handle is set to 0 once destroyed, so a second call on
// the same slot does nothing.
void release_native_objects(gles_apip_context *entry)
{
    EGLNativeDisplayType native_display = qarn_tpi_egl_get_default_native_display();
    if (entry->native_window != 0)
    {
        qarn_tpi_egl_destroy_window(native_display, entry->native_window);
        entry->native_window = 0;
    }
    if (entry->native_pixmap != 0)
    {
        qarn_tpi_egl_destroy_pixmap(native_display, entry->native_pixmap);
        entry->native_pixmap = 0;
    }
}

/* What every failure after eglInitialize undoes last. */
gles_api_fixture *give_up(gles_apip_winsys *winsys)
{
    // Surfaces, contexts and native objects must be released before this point, since it ends the
    // display connection they belong to. The constant NULL lets a failing step of
    // gles_apip_fixture_create clean up and return in one statement. The winsys record itself
    // stays in the fixture pool.
    eglTerminate(winsys->dpy);
    qarn_tpi_egl_term();
    return NULL;
}

/* The surface of slot 0 by the fallbacks: a window, else a pbuffer, else a pixmap. NULL
 * surface with *failed false means no usable type was left. */
EGLSurface create_surface(gles_apip_winsys *winsys, EGLint usable, int32_t width, int32_t height,
                          bool *failed)
{
    // usable is the set of surface types that both the config offers and the caller asked for. A
    // config with window and pbuffer bits and a caller mask of pbuffer alone leaves just the
    // pbuffer branch to run.
    gles_apip_context *entry = &winsys->context[0];
    EGLNativeDisplayType native_display = qarn_tpi_egl_get_default_native_display();
    *failed = false;
    if ((usable & EGL_WINDOW_BIT) != 0)
    {
        if (!qarn_tpi_egl_create_window(native_display, width, height, winsys->dpy, winsys->config,
                                        &entry->native_window))
        {
            // The handle is cleared because the failed call may have left something in it, and
            // later clean-up treats any value other than 0 as a window to destroy. This failure is
            // reported as information, and control drops to the pbuffer branch.
            entry->native_window = 0;
            qarn_utf_test_info("Native window creation failed, falling back to pbuffer or pixmap surface.");
        }
        else
        {
            EGLSurface surface =
                eglCreateWindowSurface(winsys->dpy, winsys->config, entry->native_window, NULL);
            // Once a native window exists there is no further fallback: a refused EGL surface is a
            // real failure. The window is released here because the caller's failure path does not
            // touch native objects.
            if (surface == EGL_NO_SURFACE)
            {
                qarn_utf_test_fail("EGL window creation failed.");
                release_native_objects(entry);
                *failed = true;
            }
            return surface;
        }
    }
    if ((usable & EGL_PBUFFER_BIT) != 0)
    {
        const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(winsys->dpy, winsys->config, attribs);
        if (surface != EGL_NO_SURFACE)
        {
            return surface;
        }
        // Without the pixmap bit control reaches the final return with failed still false, and the
        // caller then reports that no surface type fitted.
        qarn_utf_test_info("EGL pbuffer creation failed, falling back to pixmap.");
    }
    if ((usable & EGL_PIXMAP_BIT) != 0)
    {
        // The pixmap is the last resort, so both of its steps record a failure and set failed
        // instead of falling through. Like the window, the native pixmap must exist before the EGL
        // surface that wraps it.
        if (!qarn_tpi_egl_create_pixmap(native_display, width, height, winsys->dpy, winsys->config,
                                        &entry->native_pixmap))
        {
            entry->native_pixmap = 0;
            qarn_utf_test_fail("Native pixmap creation failed.");
            *failed = true;
            return EGL_NO_SURFACE;
        }
        EGLSurface surface = eglCreatePixmapSurface(winsys->dpy, winsys->config, entry->native_pixmap, NULL);
        if (surface == EGL_NO_SURFACE)
        {
            qarn_utf_test_fail("EGL pixmap creation failed.");
            release_native_objects(entry);
            *failed = true;
        }
        return surface;
    }
    return EGL_NO_SURFACE;
}
} // namespace

// Builds the fixture in a fixed order: pool records, platform layer, display, config, surface,
// context, make current. Each failing step undoes what the earlier ones acquired, in reverse,
// records its result and returns NULL. Pool memory is not freed on those paths, because it belongs
// to the suite's fixture pool.
gles_api_fixture *gles_apip_fixture_create(qarn_utf_suite *suite, int32_t gles_version,
                                           int32_t surface_type_mask, int32_t width, int32_t height,
                                           const int32_t color_sizes[4], int32_t depth_size,
                                           int32_t stencil_size, int32_t samples)
{
    QARN_UTF_ASSERT(suite);
    QARN_UTF_ASSERT(1 <= gles_version && gles_version <= 2, "GLES version out of range");
    // A mask of 0 would leave no surface type to try, whatever config is found.
    QARN_UTF_ASSERT_I(0, <, surface_type_mask);

    gles_api_fixture *fix = static_cast<gles_api_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(gles_api_fixture)));
    if (fix == NULL)
    {
        qarn_utf_test_fail("Could not allocate memory for fixture");
        return NULL;
    }
    fix->width = width;
    fix->height = height;
    fix->red_size = color_sizes[0];
    fix->green_size = color_sizes[1];
    fix->blue_size = color_sizes[2];
    fix->alpha_size = color_sizes[3];
    fix->depth_size = depth_size;
    fix->stencil_size = stencil_size;
    fix->samples = samples;
    // The sizes stored above are the requested ones. The winsys pointer is filled in further down,
    // once its own allocation has succeeded.
    fix->gles_apip_winsys = NULL;
    fix->prerotate = 0;

    gles_api_print_system_time(suite);

    gles_apip_winsys *winsys = static_cast<gles_apip_winsys *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(gles_apip_winsys)));
    if (winsys == NULL)
    {
        qarn_utf_test_fail("Could not allocate memory for fixture.");
        return NULL;
    }
    *winsys = gles_apip_winsys();
    // The record has just been value-initialised, so both slots start with a NULL context, which
    // is how the rest of the code recognises an empty slot. Slot 0 is the current one from the
    // start because this function makes it current itself.
    winsys->gles_version = gles_version;
    winsys->current = 0;
    fix->gles_apip_winsys = winsys;

    // The platform layer comes up first because eglGetDisplay needs its native display. Until
    // eglInitialize succeeds, a failure undoes this step alone; after that give_up also terminates
    // the display.
    if (!qarn_tpi_egl_init())
    {
        qarn_utf_test_fail("Could not initialize tpi_egl.");
        return NULL;
    }
    winsys->dpy = eglGetDisplay(qarn_tpi_egl_get_default_native_display());
    if (winsys->dpy == EGL_NO_DISPLAY)
    {
        qarn_utf_test_fail("Could not get EGL display.");
        qarn_tpi_egl_term();
        return NULL;
    }
    if (!eglInitialize(winsys->dpy, NULL, NULL))
    {
        qarn_utf_test_fail("Could not initialize EGL.");
        qarn_tpi_egl_term();
        return NULL;
    }

    // Four 16-bit channels select a floating-point config; any other combination asks for fixed
    // point. So 16, 16, 16, 16 is float, while 8, 8, 8, 8 and 16, 16, 16, 0 are both fixed point.
    const bool float_color =
        color_sizes[0] == 16 && color_sizes[1] == 16 && color_sizes[2] == 16 && color_sizes[3] == 16;
    // The surface type is left open here, so a config is not rejected for lacking one of the
    // requested types. The fallback order in create_surface works on whatever types the chosen
    // config turns out to have.
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE,
                              gles_version == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT,
                              EGL_SURFACE_TYPE,
                              EGL_DONT_CARE,
                              EGL_COLOR_COMPONENT_TYPE_EXT,
                              float_color ? EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT
                                          : EGL_COLOR_COMPONENT_TYPE_FIXED_EXT,
                              EGL_NONE};
    // These go in a list of their own because eglChooseConfig treats such sizes as minimums: a
    // request for 5 red bits could be answered with 8. Tests that compare pixels depend on the
    // channel depths being the ones asked for.
    const EGLint exact[] = {EGL_RED_SIZE,     color_sizes[0], EGL_GREEN_SIZE, color_sizes[1], EGL_BLUE_SIZE,
                            color_sizes[2],   EGL_ALPHA_SIZE, color_sizes[3], EGL_DEPTH_SIZE, depth_size,
                            EGL_STENCIL_SIZE, stencil_size,   EGL_SAMPLES,    samples,        EGL_NONE};
    EGLint config_count = 0;
    if (!qarn_tpi_egl_choose_exact_configs(winsys->dpy, attribs, exact, &winsys->config, 1, &config_count))
    {
        qarn_utf_test_fail("EGL config selection failed.");
        return give_up(winsys);
    }
    // A successful call can still find nothing, so the count is checked separately from the return
    // value. At most one config is requested, which is why a single EGLConfig serves as the output
    // array.
    if (config_count < 1)
    {
        qarn_utf_test_fail("No matching EGL config found.");
        return give_up(winsys);
    }
    // Asks the chosen config which surface types it supports; the answer is masked with the
    // caller's wish below.
    EGLint surface_type = 0;
    if (!eglGetConfigAttrib(winsys->dpy, winsys->config, EGL_SURFACE_TYPE, &surface_type))
    {
        qarn_utf_test_fail("EGL config query failed.");
        return give_up(winsys);
    }

    gles_apip_context *entry = &winsys->context[0];
    bool failed = false;
    entry->surface = create_surface(winsys, surface_type & surface_type_mask, width, height, &failed);
    if (failed)
    {
        return give_up(winsys);
    }
    // Reached when the config and the caller's mask share no type, or when a pbuffer was refused
    // and no pixmap was allowed. No native object is held in these cases, so ending the display is
    // enough.
    if (entry->surface == EGL_NO_SURFACE)
    {
        qarn_utf_test_fail("EGL surface type unrecognized.");
        return give_up(winsys);
    }

    // The client version must agree with the renderable type asked of the config above: version 1
    // goes with the ES 1 bit and version 2 with the ES 2 bit.
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, gles_version, EGL_NONE};
    entry->context = eglCreateContext(winsys->dpy, winsys->config, EGL_NO_CONTEXT, context_attribs);
    if (entry->context == EGL_NO_CONTEXT)
    {
        qarn_utf_test_fail("EGL context creation failed.");
        eglDestroySurface(winsys->dpy, entry->surface);
        release_native_objects(entry);
        return give_up(winsys);
    }
    // The same surface serves for drawing and reading. From here on GL calls on this thread reach
    // the fixture's context, so this has to succeed before a test can run.
    if (!eglMakeCurrent(winsys->dpy, entry->surface, entry->surface, entry->context))
    {
        qarn_utf_test_fail("eglMakeCurrent failed.");
        eglDestroyContext(winsys->dpy, entry->context);
        eglDestroySurface(winsys->dpy, entry->surface);
        release_native_objects(entry);
        return give_up(winsys);
    }

    // Taken last, so the value is what the environment holds once the display, surface and context
    // have been set up.
    fix->prerotate = read_prerotate();
    return fix;
}

// Tears down both slots, then the display, then the platform layer. A missing fixture is accepted
// and means there is nothing to undo.
void gles_apip_fixture_destroy(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT(suite);
    gles_api_fixture *fix = fixture_of(suite);
    if (fix == NULL)
    {
        return;
    }
    QARN_UTF_ASSERT(fix->gles_apip_winsys);
    gles_apip_winsys *winsys = fix->gles_apip_winsys;

    // EGL puts off deleting a context or surface while it is current, so the calling thread lets
    // go of its own before the loop destroys them.
    eglMakeCurrent(winsys->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EGLNativeDisplayType native_display = qarn_tpi_egl_get_default_native_display();
    for (gles_apip_context &entry : winsys->context)
    {
        // An empty slot is recognised by its context alone. A slot that held a surface without a
        // context would be passed over, so the creation code never leaves one in that state.
        if (entry.context == NULL)
        {
            continue;
        }
        eglSwapBuffers(winsys->dpy, entry.surface);
        eglDestroyContext(winsys->dpy, entry.context);
        eglDestroySurface(winsys->dpy, entry.surface);
        // The native window and pixmap go after the EGL surface that was built on them.
        if (entry.native_window != 0)
        {
            qarn_tpi_egl_destroy_window(native_display, entry.native_window);
        }
        if (entry.native_pixmap != 0)
        {
            qarn_tpi_egl_destroy_pixmap(native_display, entry.native_pixmap);
        }
    }
    eglTerminate(winsys->dpy);
    qarn_tpi_egl_term();

    /* The environment keeps its own copy: the fixture pool goes after this callback. */
    if (getenv(prerotate_variable) != NULL)
    {
        // A variable that is set gets the value recorded at creation, replacing whatever was put
        // there during the run: recorded 90 goes back as "90". One that is unset at this point is
        // left unset.
        setenv(prerotate_variable, qarn_utf_test_dsprintf("%d", fix->prerotate), 1);
    }
}

gles_api_fixture *gles_api_fixture_create(qarn_utf_suite *suite, int32_t gles_version,
                                          int32_t surface_type_mask, int32_t width, int32_t height,
                                          const int32_t color_sizes[4], int32_t depth_size,
                                          int32_t stencil_size, int32_t samples)
{
    // A plain forward to the internal function, with the same arguments and the same NULL on
    // failure.
    return gles_apip_fixture_create(suite, gles_version, surface_type_mask, width, height, color_sizes,
                                    depth_size, stencil_size, samples);
}

gles_api_fixture *gles_api_fixture_create_default(qarn_utf_suite *suite, int32_t gles_version)
{
    // There is one default configuration, so index 0 is the sole index that yields a fixture.
    if (suite->fixture_index != 0)
    {
        return NULL;
    }
    static const int32_t rgba8888[4] = {8, 8, 8, 8};
    // With all three types allowed, a window is tried first whenever the config supports one. The
    // last argument asks for a config without multisampling.
    return gles_apip_fixture_create(suite, gles_version, EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_PBUFFER_BIT,
                                    16, 16, rgba8888, 24, 8, 0);
}

// Relies on a fixture that already exists: it reuses the display, config and GLES version of slot
// 0. The slot counts as filled once its context is set, which is also what lets
// gles_apip_fixture_destroy find it.
void gles_apip_secondary_context_create(qarn_utf_suite *suite, int32_t width, int32_t height, int32_t share)
{
    gles_apip_winsys *winsys = fixture_of(suite)->gles_apip_winsys;
    // clang-format off
    QARN_UTF_ASSERT_P(winsys->context[1].context, ==, ((void*)0), "gles_apip_secondary_context_create called twice");
    // clang-format on
    gles_apip_context *entry = &winsys->context[1];
    // A pbuffer has no native object behind it, and 0 tells the destroy loop to skip both.
    entry->native_window = 0;
    entry->native_pixmap = 0;
    const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    entry->surface = eglCreatePbufferSurface(winsys->dpy, winsys->config, attribs);
    if (entry->surface == EGL_NO_SURFACE)
    {
        qarn_utf_test_fail_throw("Secondary native window surface creation failed");
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, winsys->gles_version, EGL_NONE};
    // Just the value 1 shares textures, buffers and other shareable objects with slot 0; any other
    // value gives the context a separate set.
    entry->context =
        eglCreateContext(winsys->dpy, winsys->config,
                         share == 1 ? winsys->context[0].context : EGL_NO_CONTEXT, context_attribs);
    if (entry->context == EGL_NO_CONTEXT)
    {
        // The surface has to go before the failure is raised, because gles_apip_fixture_destroy
        // skips a slot whose context is NULL and would leave the pbuffer behind.
        eglDestroySurface(winsys->dpy, entry->surface);
        entry->surface = EGL_NO_SURFACE;
        qarn_utf_test_fail_throw("Secondary GL context creation failed");
    }
}

void gles_api_make_context_current(qarn_utf_suite *suite, uint32_t context)
{
    // The expectation records a failure and carries on, so the range test below is still needed to
    // keep the index inside the two-element array.
    QARN_UTF_EXPECT_U(context, <, 2);
    if (context >= 2)
    {
        return;
    }
    gles_apip_winsys *winsys = fixture_of(suite)->gles_apip_winsys;
    if (context == winsys->current)
    {
        return;
    }
    /* The checks keep their established texts; they are made on the slot being switched to,
     * and `current` changes only once the switch has happened. An empty slot is not switched
     * to: making it current would release the thread's context instead. */
    const gles_apip_context *entry = &winsys->context[context];
    if (entry->context == NULL)
    {
        qarn_utf_test_fail("%s!=%s fail [%p!=%p] (" QARN_UTFP_WHERE ") %s", "winsys->context[1].context",
                           "((void*)0)", static_cast<void *>(entry->context), static_cast<void *>(NULL), " ");
        return;
    }
    const EGLBoolean made = eglMakeCurrent(winsys->dpy, entry->surface, entry->surface, entry->context);
    if (made == EGL_FALSE)
    {
        qarn_utf_test_fail(
            "%s!=%s fail [%llu!=%llu] (" QARN_UTFP_WHERE ") %s",
            "eglMakeCurrent(winsys->dpy, winsys->context[winsys->current].surface, "
            "winsys->context[winsys->current].surface, winsys->context[winsys->current].context)",
            "0", static_cast<unsigned long long>(made), 0ULL, " ");
        // The recorded slot is left as it was, so a later call for the same slot tries the switch
        // again.
        return;
    }
    winsys->current = context;
}

/* ---- Size of the current draw target ------------------------------------------------------- */

namespace
{
typedef void(GL_APIENTRYP gles_apip_get_attachment_parameter_func)(GLenum target, GLenum attachment,
                                                                   GLenum name, GLint *value);
typedef void(GL_APIENTRYP gles_apip_get_renderbuffer_parameter_func)(GLenum target, GLenum name,
                                                                     GLint *value);
typedef void(GL_APIENTRYP gles_apip_bind_renderbuffer_func)(GLenum target, GLuint renderbuffer);

/* OpenGL ES 1.1 framebuffer entry points, fetched once per process. */
struct gles_apip_gles1_fbo
{
    gles_apip_get_attachment_parameter_func get_attachment_parameter;
    gles_apip_get_renderbuffer_parameter_func get_renderbuffer_parameter;
    gles_apip_bind_renderbuffer_func bind_renderbuffer;
};

// These statics start out zeroed, so a pointer stays NULL until its fetch. Each flag covers the
// pointers one getter needs, and it is set only after the extension was found, so a call in a
// context without the extension does not stop a later one from fetching.
gles_apip_gles1_fbo gles1_fbo;
bool gles1_attachment_fetched;
bool gles1_renderbuffer_fetched;

bool is_gles1(const char *version)
{
    // Matches the version string of the ES 1.1 common profile, such as "OpenGL ES-CM 1.1". A
    // string such as "OpenGL ES 2.0" does not match and takes the core entry points.
    return strstr(version, "ES-CM 1.1") != NULL;
}

// glGetString gives NULL when the calling thread has no current context, so each caller tests the
// result before searching it.
const char *gl_version(void)
{
    return reinterpret_cast<const char *>(glGetString(GL_VERSION));
}

// Reads one property of the colour attachment of the bound framebuffer object. Without a current
// context *value is left alone, so callers set it to 0 beforehand.
void gles_apip_get_framebuffer_attachment_parameter(GLenum name, GLint *value)
{
    const char *version = gl_version();
    if (version == NULL)
    {
        return;
    }
    if (is_gles1(version))
    {
        if (!gles1_attachment_fetched && gles_api_extension_supported("GL_OES_framebuffer_object"))
        {
            gles1_fbo.get_attachment_parameter = reinterpret_cast<gles_apip_get_attachment_parameter_func>(
                eglGetProcAddress("glGetFramebufferAttachmentParameterivOES"));
            gles1_attachment_fetched = true;
        }
        if (gles1_fbo.get_attachment_parameter == NULL)
        {
            *value = 0;
            QARN_UTF_FATAL("GLES1 FBO extension not usable");
            return;
        }
        // This path always asks about attachment 0, whereas the path below follows the read
        // buffer.
        gles1_fbo.get_attachment_parameter(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, name, value);
        return;
    }
    // With a framebuffer object bound, the read buffer is itself an attachment name, so it can be
    // passed straight on as the attachment to query.
    GLint curr_read_attachment = 0;
    glGetIntegerv(GL_READ_BUFFER, &curr_read_attachment);
    QARN_UTF_EXPECT_I(curr_read_attachment, >=, 0x8CE0);
    QARN_UTF_EXPECT_I(curr_read_attachment, <=, 0x8CE8);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, static_cast<GLenum>(curr_read_attachment), name,
                                          value);
}

void gles_apip_get_renderbuffer_parameter(GLuint renderbuffer, GLenum name, GLint *value)
{
    const char *version = gl_version();
    if (version == NULL)
    {
        return;
    }
    // The size query works on the bound renderbuffer, not on a name, so the wanted one is bound
    // for a moment. The previous binding is saved here and restored on both paths, which keeps a
    // size query from disturbing the test's state.
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    if (is_gles1(version))
    {
        if (!gles1_renderbuffer_fetched && gles_api_extension_supported("GL_OES_framebuffer_object"))
        {
            gles1_fbo.get_renderbuffer_parameter =
                reinterpret_cast<gles_apip_get_renderbuffer_parameter_func>(
                    eglGetProcAddress("glGetRenderbufferParameterivOES"));
            gles1_fbo.bind_renderbuffer = reinterpret_cast<gles_apip_bind_renderbuffer_func>(
                eglGetProcAddress("glBindRenderbufferOES"));
            gles1_renderbuffer_fetched = true;
        }
        if (gles1_fbo.get_renderbuffer_parameter == NULL || gles1_fbo.bind_renderbuffer == NULL)
        {
            *value = 0;
            QARN_UTF_FATAL("GLES1 FBO extension not usable");
            return;
        }
        gles1_fbo.bind_renderbuffer(GL_RENDERBUFFER, renderbuffer);
        gles1_fbo.get_renderbuffer_parameter(GL_RENDERBUFFER, name, value);
        gles1_fbo.bind_renderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
        return;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, name, value);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
}

// Prepares the probe in texture_size: it gives the upper limit for the search, binds the texture
// and finds a format and type for the trial uploads. The texture stays bound on return, and the
// caller must restore the binding handed back in old_tex_name.
void gles_apip_get_texture_probe_info(GLenum target, GLint level, GLuint texture, GLint *old_tex_name,
                                      GLint *max_ext, GLenum *format, GLenum *type)
{
    QARN_UTF_ASSERT(old_tex_name);
    QARN_UTF_ASSERT(max_ext);
    QARN_UTF_ASSERT(format);
    QARN_UTF_ASSERT(type);
    if (target == GL_TEXTURE_2D)
    {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, max_ext);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, old_tex_name);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    else
    {
        // A cube map face is an upload target but not a binding point, so the limit and the
        // binding are those of the whole cube map.
        glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, max_ext);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, old_tex_name);
        glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    }
    QARN_UTF_EXPECT_U(0, ==, glGetError());
    const char *version = gl_version();
    if (version == NULL)
    {
        return;
    }
    // Here the implementation's preferred read format and type for the current framebuffer, to
    // which the texture is attached, serve for the uploads.
    if (!is_gles1(version))
    {
        GLint value = 0;
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &value);
        *format = static_cast<GLenum>(value);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &value);
        *type = static_cast<GLenum>(value);
        return;
    }
    static const GLenum formats[] = {GL_ALPHA,
                                     GL_RGB,
                                     GL_RGBA,
                                     GL_LUMINANCE,
                                     GL_LUMINANCE_ALPHA,
                                     0x80E1 /* GL_BGRA_EXT */,
                                     GL_DEPTH_COMPONENT,
                                     GL_DEPTH_STENCIL,
                                     GL_RED,
                                     GL_RG};
    const uint32_t format_count = sizeof(formats) / sizeof(formats[0]);
    const uint32_t zero = 0;
    uint32_t i = 0;
    // Tries each format with an empty upload at offset 0, which changes no texel. The glGetError
    // call also clears the error of a refused format, so the next attempt is judged on its own. If
    // i reaches format_count, no format was taken and the expectation below records it.
    for (; i < format_count; i++)
    {
        glTexSubImage2D(target, level, 0, 0, 0, 0, formats[i], GL_UNSIGNED_BYTE, &zero);
        if (glGetError() == GL_NO_ERROR)
        {
            *format = formats[i];
            *type = GL_UNSIGNED_BYTE;
            break;
        }
    }
    QARN_UTF_EXPECT_U(i, !=, format_count);
}

// What offset_accepted needs to know, passed through the untyped context pointer of
// gles_apip_probe_extent.
struct offset_probe
{
    GLenum target;
    GLint level;
    bool vertical;
    GLenum format;
    GLenum type;
};

/* Whether a zero-sized upload at that offset is taken. Only GL_NO_ERROR counts: any other
 * error (a format the texture refuses, say) says nothing about its size. */
bool offset_accepted(void *context, int32_t offset)
{
    const offset_probe *probe = static_cast<const offset_probe *>(context);
    const uint32_t zero = 0;
    // The offset moves along one axis while the other stays at 0: a vertical probe of 32 uploads
    // at x 0, y 32. An empty upload is valid up to and including the edge, so a 64 texel wide
    // level takes offset 64 and refuses 65.
    glTexSubImage2D(probe->target, probe->level, probe->vertical ? 0 : offset, probe->vertical ? offset : 0,
                    0, 0, probe->format, probe->type, &zero);
    return glGetError() == GL_NO_ERROR;
}

uint32_t texture_size(qarn_utf_suite *suite, bool vertical)
{
    (void)suite;
    GLint name = 0;
    GLint level = 0;
    GLint face = 0;
    gles_apip_get_framebuffer_attachment_parameter(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    gles_apip_get_framebuffer_attachment_parameter(GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    gles_apip_get_framebuffer_attachment_parameter(GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
    // The face is 0 for an ordinary 2D texture. For a cube map it is the enum of the attached
    // face, which doubles as the upload target.
    const GLenum target = face == 0 ? GL_TEXTURE_2D : static_cast<GLenum>(face);
    GLint size = 0;
    glGetTexLevelParameteriv(target, level, vertical ? GL_TEXTURE_HEIGHT : GL_TEXTURE_WIDTH, &size);
    if (glGetError() == GL_NO_ERROR)
    {
        return static_cast<uint32_t>(size);
    }
    // Reached when the level query raised an error; glGetError has cleared it, so the probe starts
    // clean. The largest accepted offset equals the size: with 64 texels and a limit of 4096, the
    // bisection narrows down to 64.
    GLint old_tex_name = 0;
    GLint max_ext = 0;
    GLenum format = 0;
    GLenum type = 0;
    gles_apip_get_texture_probe_info(target, level, static_cast<GLuint>(name), &old_tex_name, &max_ext,
                                     &format, &type);
    offset_probe probe = {target, level, vertical, format, type};
    int32_t extent = 0;
    if (!gles_apip_probe_extent(max_ext, offset_accepted, &probe, &extent))
    {
        // The failure is recorded without leaving the function, so the texture binding is still
        // restored below.
        qarn_utf_test_fail("Texture size probe failed: offset 0 refused with format/type %#x/%#x", format,
                           type);
    }
    const uint32_t result = static_cast<uint32_t>(extent);
    glBindTexture(target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP,
                  static_cast<GLuint>(old_tex_name));
    QARN_UTF_EXPECT_U(0, ==, glGetError(), "Bind failed.");
    return result;
}

// Picks the source of the size: the EGL surface when no framebuffer object is bound, otherwise the
// attached renderbuffer or texture. The error state must be clean on entry, because the texture
// path reads glGetError to decide what the driver accepted and an older error would look like a
// refusal.
uint32_t backbuffer_size(qarn_utf_suite *suite, bool vertical)
{
    QARN_UTF_EXPECT_U(glGetError(), ==, GL_NO_ERROR, "Only call with a clean error state");
    QARN_UTF_ASSERT(suite);
    gles_api_fixture *fix = fixture_of(suite);
    if (fix == NULL)
    {
        return 0;
    }
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    if (framebuffer == 0)
    {
        QARN_UTF_ASSERT(fix->gles_apip_winsys);
        gles_apip_winsys *winsys = fix->gles_apip_winsys;
        /* The calling thread's own draw surface: another thread may switch slots meanwhile. */
        EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
        if (surface == EGL_NO_SURFACE)
        {
            return 0;
        }
        const EGLint attribute = vertical ? EGL_HEIGHT : EGL_WIDTH;
        EGLint result = 0;
        // EGL_TRUE is 1. If the query fails, the expectation is recorded and result normally keeps
        // its initial 0.
        QARN_UTF_EXPECT_U(1, ==, eglQuerySurface(winsys->dpy, surface, attribute, &result));
        return static_cast<uint32_t>(result);
    }
    GLint object_type = 0;
    GLint object_name = 0;
    gles_apip_get_framebuffer_attachment_parameter(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &object_type);
    gles_apip_get_framebuffer_attachment_parameter(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &object_name);
    // The object type decides how the name is read, since renderbuffers and textures have separate
    // name spaces and the same number can exist in both.
    if (object_type == GL_RENDERBUFFER)
    {
        GLint size = 0;
        gles_apip_get_renderbuffer_parameter(static_cast<GLuint>(object_name),
                                             vertical ? GL_RENDERBUFFER_HEIGHT : GL_RENDERBUFFER_WIDTH,
                                             &size);
        return static_cast<uint32_t>(size);
    }
    if (object_type == GL_TEXTURE)
    {
        return texture_size(suite, vertical);
    }
    // Neither kind of object is attached. With pixel verification on this is fatal; with --resfail
    // it is tolerated and the size is 0.
    if (!gles_api_resfail_mode(suite))
    {
        QARN_UTF_FATAL("Unexpected texture object");
    }
    return 0;
}
} // namespace

// Width and height share one implementation, with the flag choosing the axis, so the preconditions
// of backbuffer_size apply to both.
uint32_t gles_api_get_backbuffer_width(qarn_utf_suite *suite)
{
    return backbuffer_size(suite, false);
}

uint32_t gles_api_get_backbuffer_height(qarn_utf_suite *suite)
{
    return backbuffer_size(suite, true);
}
