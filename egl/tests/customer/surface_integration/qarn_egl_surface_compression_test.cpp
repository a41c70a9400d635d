/* egl_surface_suite fixed-rate compression test (registered, never selected): window surfaces
 * of every config with a compatible GPU-supported fixed-rate-compressed format, made with each
 * of four compression requests; the granted rate is read back, and three colour squares must
 * read back within one step per channel. */

#include "qarn_egl_surface_suite.h"

#include <stdlib.h>

#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_internal.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_formats.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

namespace
{
// Asks for window surfaces at four compression rates and checks both the granted rate and the
// drawn colours. The requested and expected rates are parallel arrays that share one index. For
// each matching config the test looks up a compressed format and skips the config when there is
// none; otherwise it builds and tears down a window, surface and context per rate. Pixels are
// compared only when the granted rate is the expected one.
const EGLint compression_attribute = 0x34B0;
const EGLint rates[4] = {0x34B2, 0x34B4, 0x34B5, 0x34B6};
/* A request for the default rate is granted as the lowest fixed rate. */
const EGLint expected_rates[4] = {0x34B4, 0x34B4, 0x34B5, 0x34B6};

/* The first catalogue format with fixed-rate compression that the GPU supports and the
 * config can hold; false when there is none. */
bool find_afrc_format(EGLDisplay dpy, EGLConfig config, qarn_tpi_format *found)
{
    // The search starts from the invalid format, and each call moves this variable on to the next
    // match.
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    while (
        qarn_tpi_format_find_next_masked(&format, QARN_TPI_TAG_AFRC, QARN_TPI_TAG_AFRC, QARN_TPI_SUPPORT_GPU))
    {
        if (qarn_tpi_egl_get_config_compatible_with_format(dpy, config, format))
        {
            *found = format;
            return true;
        }
    }
    return false;
}
} // namespace

void surface_EGL_SURFACE_COMPRESSION_QOR(qarn_utf_suite *suite)
{
    // Without EGL_DONT_CARE the colour buffer type would default to RGB, and luminance configs
    // would be left out.
    static const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,      EGL_COLOR_BUFFER_TYPE,
                                            EGL_DONT_CARE,    EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                            EGL_NONE};
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;

    const char *extensions = eglQueryString(dpy, EGL_EXTENSIONS);
    QARN_UTF_ASSERT(extensions);
    if (!egl_extension_supported("EGL_QOR_surface_compression", extensions))
    {
        qarn_utf_test_skip("EGL_QOR_surface_compression is not exposed on this platform");
        return;
    }
    EGLint n = 0;
    // With no array given, this call only counts the matching configs.
    EGLBoolean res = eglChooseConfig(dpy, config_attribs, NULL, 0, &n);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // At least one element is requested, so an empty match does not ask for zero bytes; the loop
    // below then has nothing to do.
    EGLConfig *configs = static_cast<EGLConfig *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLConfig) * (size_t)(n > 0 ? n : 1)));
    SURFACE_ASSERT_NOT_NULL(configs, SURFACE_NULL_POINTER_TEXT);
    // The capacity n is replaced by the number of configs really written, which bounds the loop.
    res = eglChooseConfig(dpy, config_attribs, configs, n, &n);
    QARN_UTF_ASSERT_U(res, ==, 1);

    for (EGLint i = 0; i < n; i++)
    {
        EGLConfig config = configs[i];
        EGLint visual_type = 0;
        EGLint visual_id = 0;
        res = eglGetConfigAttrib(dpy, config, EGL_NATIVE_VISUAL_TYPE, &visual_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglGetConfigAttrib(dpy, config, EGL_NATIVE_VISUAL_ID, &visual_id);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        if (qarn_tpip_egl_visual_type_is_yuv(visual_type))
        {
            continue;
        }
        qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
        if (!find_afrc_format(dpy, config, &format))
        {
            continue;
        }
        // The number printed is the position in the array, not the config's EGL id.
        qarn_tpi_printf("Testing config %d compatible with format %s\n", (int)i,
                        qarn_tpi_format_get_name(format));
        EGLint color_buffer_type = 0;
        res = eglGetConfigAttrib(dpy, config, EGL_COLOR_BUFFER_TYPE, &color_buffer_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);

        for (int j = 0; j < 4; j++)
        {
            EGLNativeWindowType window = 0;
            // Three squares of 64x64 side by side fill the 192x64 window.
            bool tpi_res = qarn_tpi_egl_create_window(entry->native_dpy, 192, 64, dpy, config, &window);
            QARN_UTF_ASSERT(tpi_res);
            // The rate is an attribute of surface creation, so every request needs a new surface.
            const EGLint surface_attribs[] = {compression_attribute, rates[j], EGL_NONE};
            EGLSurface surf = eglCreateWindowSurface(dpy, config, window, surface_attribs);
            QARN_UTF_ASSERT(surf);
            QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
            EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
            QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
            QARN_UTF_EXPECT(ctx);
            EGLBoolean egl_res = eglMakeCurrent(dpy, surf, surf, ctx);
            QARN_UTF_EXPECT_I(egl_res, ==, 1);
            EGLint compression_rate = 0;
            res = eglQuerySurface(dpy, surf, compression_attribute, &compression_rate);
            QARN_UTF_ASSERT_U(res, !=, 0);
            QARN_UTF_ASSERT_I(eglGetError(), !=, 0x300D);
            const EGLint expected_compression = expected_rates[j];
            QARN_UTF_EXPECT_I(compression_rate, ==, expected_compression);
            // A wrong rate has already been recorded as a failure; skipping the pixels still lets
            // the cleanup below run.
            if (compression_rate == expected_compression)
            {
                GLfloat red[4];
                GLfloat green[4];
                GLfloat blue[4];
                surface_get_colors(dpy, config, color_buffer_type, true, red, green, blue);
                const GLfloat *const colors[3] = {red, green, blue};
                static const int expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
                for (int k = 0; k < 3; k++)
                {
                    // The squares start at x = 0, 64 and 128.
                    egl_draw_clear_rect(64 * k, 0, 64, 64, colors[k]);
                }
                for (int k = 0; k < 3; k++)
                {
                    uint8_t r = 0;
                    uint8_t g = 0;
                    uint8_t b = 0;
                    uint8_t a = 0;
                    // Reads the lower left pixel of each square. No swap comes between drawing and
                    // reading, since a swap could leave the back buffer undefined.
                    egl_draw_read_pixel(64 * k, 0, &r, &g, &b, &a);
                    // Keeps the largest difference over the four channels. For the red square, a
                    // pixel of 254, 0, 2, 255 differs by 1, 0, 2 and 0, so diff is 2 and the check
                    // fails.
                    int diff = abs(r - expected[k][0]);
                    diff = diff > abs(g - expected[k][1]) ? diff : abs(g - expected[k][1]);
                    diff = diff > abs(b - expected[k][2]) ? diff : abs(b - expected[k][2]);
                    // Alpha is expected to be 255 in all three squares, so it has no column in the
                    // table.
                    diff = diff > abs(a - 255) ? diff : abs(a - 255);
                    // Fixed-rate compression is lossy, so an exact match cannot be demanded.
                    const int tolerance = 1;
                    QARN_UTF_ASSERT_I(diff, <=, tolerance);
                }
            }
            // The context and surface must stop being current before they are destroyed, or their
            // deletion would be put off.
            res = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            QARN_UTF_ASSERT_U(res, ==, 1);
            res = eglDestroyContext(dpy, ctx);
            QARN_UTF_ASSERT_U(res, ==, 1);
            res = eglDestroySurface(dpy, surf);
            QARN_UTF_ASSERT_U(res, ==, 1);
            QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
            // The window outlives its surface, and it is freed in each pass so that the next rate
            // starts with a new one.
            tpi_res = qarn_tpi_egl_destroy_window(entry->native_dpy, window);
            QARN_UTF_ASSERT_I(tpi_res, ==, 1);
        }
    }
}
