/* egl_surface_suite window tests: the default render buffer of a new window surface, and a
 * three-colour pattern drawn with OpenGL ES 2 or 3 into a new window of every suitable
 * config, checked in the native window after the swap. */

#include "qarn_egl_surface_suite.h"

#include "qarn_egl_private.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_internal.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_utf_check.h"

namespace
{
/* The six checks of the pattern: green top half, red bottom left, blue bottom right. */
struct window_check
{
    // Positions count from the window's top left corner: y grows downwards here, while the GL
    // clears that draw the pattern count y upwards from the bottom.
    int x;
    int y;
    qarn_tpi_egl_simple_color color;
};

// Two points fall in each colour area, and the caller must pass room for all six. For a 16x32
// window they are (8,0) and (14,14) in the top half, (0,18) and (6,30) bottom left, (10,18) and
// (14,30) bottom right. Points near the inner borders show a clear that stopped short or ran over,
// so this list and the clears in both draw functions must change together.
void pattern_checks(int w, int h, window_check checks[6])
{
    const window_check all[6] = {{w / 2, 0, 5},         {w - 2, h / 2 - 2, 5},     {0, h / 2 + 2, 9},
                                 {w / 2 - 2, h - 2, 9}, {w / 2 + 2, h / 2 + 2, 3}, {w - 2, h - 2, 3}};
    for (int i = 0; i < 6; i++)
    {
        checks[i] = all[i];
    }
}

// Attributes that decide whether a config is drawn with at all and whether its colours are
// compared as YUV. They are read once per config, before any window exists.
struct window_config_info
{
    EGLint renderable_type;
    EGLint surface_type;
    EGLint visual_type;
    EGLint visual_id;
};

// Each query is followed at once by its own eglGetError check, because that call returns the last
// error and resets it to EGL_SUCCESS (0x3000). Moving the checks together would hide which query
// failed. All checks are fatal, so a returned record is completely filled.
window_config_info query_config(EGLDisplay dpy, EGLConfig config)
{
    window_config_info info = {0, 0, 0, 0};
    EGLBoolean res = eglGetConfigAttrib(dpy, config, EGL_RENDERABLE_TYPE, &info.renderable_type);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    res = eglGetConfigAttrib(dpy, config, EGL_SURFACE_TYPE, &info.surface_type);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    res = eglGetConfigAttrib(dpy, config, EGL_NATIVE_VISUAL_TYPE, &info.visual_type);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    res = eglGetConfigAttrib(dpy, config, EGL_NATIVE_VISUAL_ID, &info.visual_id);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    return info;
}

// Draws and checks the pattern on each config that can do ES and windows. Most failures inside the
// loop are only recorded, so one bad config does not keep the later ones from being tried; the
// nesting makes each step run only if the one it depends on worked, and the cleanup after it
// matches what was made.
void draw_with_gles2(qarn_utf_suite *suite, const egl_surface_display *entry)
{
    EGLDisplay dpy = entry->dpy;
    // The bound API is state of the calling thread and decides which kind of context
    // eglCreateContext makes, so it is set before the loop.
    EGLBoolean res = eglBindAPI(EGL_OPENGL_ES_API);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    EGLint n = 0;
    EGLConfig *configs = surface_get_all_configs(suite, dpy, &n);
    for (EGLint i = 0; i < n; i++)
    {
        EGLConfig config = configs[i];
        const window_config_info info = query_config(dpy, config);
        // The mask 0x5 joins the ES 1 bit (0x1) and the ES 2 bit (0x4), and either one is enough.
        // A config with a renderable type of only 0x40, or one without window support, is passed
        // over without a failure.
        if ((info.renderable_type & 0x5) == 0 || (info.surface_type & EGL_WINDOW_BIT) == 0)
        {
            continue;
        }
        surface_print_config(dpy, config);
        EGLint color_buffer_type = 0;
        res = eglGetConfigAttrib(dpy, config, EGL_COLOR_BUFFER_TYPE, &color_buffer_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        // Either sign is enough: the config's colour buffer type or a native visual that the
        // platform helper knows as YUV.
        const bool yuv = color_buffer_type == EGL_SURFACE_YUV_BUFFER_EXT ||
                         qarn_tpip_egl_visual_type_is_yuv(info.visual_type);
        // RGB pixels must match exactly. YUV pixels may be off by one, since the clear colours are
        // scaled to floats and back on their way to the buffer.
        const uint32_t tolerance = yuv ? 1 : 0;

        EGLNativeWindowType window = 0;
        bool tpi_res = qarn_tpi_egl_create_window(entry->native_dpy, 16, 32, dpy, config, &window);
        if (!tpi_res)
        {
            QARN_UTF_EXPECT_I(tpi_res, ==, 1);
            // No window was made, so there is nothing to destroy before going on to the next
            // config.
            continue;
        }
        EGLSurface surf = eglCreateWindowSurface(dpy, config, window, NULL);
        SURFACE_EXPECT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
        QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
        if (surf != EGL_NO_SURFACE)
        {
            EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
            SURFACE_EXPECT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
            QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
            if (ctx != EGL_NO_CONTEXT)
            {
                // The result is kept apart from res, which the swap overwrites later. The release
                // further down must depend on whether the context became current, not on how the
                // swap went.
                const EGLBoolean current = eglMakeCurrent(dpy, surf, surf, ctx);
                res = current;
                QARN_UTF_EXPECT_U(res, ==, 1);
                QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
                GLfloat red[4];
                GLfloat green[4];
                GLfloat blue[4];
                /* A YUV config that names no known format is a Fail of its own; the others go on. */
                if (res == EGL_TRUE &&
                    surface_get_colors(dpy, config, color_buffer_type, false, red, green, blue))
                {
                    int win_width = 0;
                    int win_height = 0;
                    tpi_res =
                        qarn_tpi_egl_get_window_size(entry->native_dpy, window, &win_width, &win_height);
                    QARN_UTF_EXPECT_I(tpi_res, ==, 1);
                    if (tpi_res)
                    {
                        // Even sizes make the two halves add up to the whole: a width of 17 would
                        // give two clears of 8 and leave one column without red or blue.
                        QARN_UTF_EXPECT_I(win_width % 2, ==, 0);
                        QARN_UTF_EXPECT_I(win_height % 2, ==, 0);
                        QARN_UTF_EXPECT_I(win_width, >=, 4);
                        QARN_UTF_EXPECT_I(win_height, >=, 4);
                        const int w = win_width;
                        const int h = win_height;
                        // Green goes over the whole window first, then red and blue replace the
                        // lower half, so the order matters. GL counts y from the bottom: in a
                        // 16x32 window red covers x 0 to 7 and y 0 to 15, which the window check
                        // sees as rows 16 to 31.
                        egl_fixture_clear_rect(0, 0, w, h, green);
                        egl_fixture_clear_rect(0, 0, w / 2, h / 2, red);
                        egl_fixture_clear_rect(w / 2, 0, w / 2, h / 2, blue);
                        res = eglSwapBuffers(dpy, surf);
                        QARN_UTF_EXPECT_U(res, ==, 1);
                        QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
                        // The pixels are read from the native window, not through GL, so the
                        // swapped frame has to be there before the checks start. A failed wait is
                        // fatal, unlike the checks around it.
                        tpi_res = eglp_wait_buffer_displayed(dpy, surf) != EGL_FALSE;
                        QARN_UTF_ASSERT(tpi_res);
                        window_check checks[6];
                        pattern_checks(w, h, checks);
                        for (const window_check &check : checks)
                        {
                            // Starts as false for each point, so a check that fails without
                            // writing a result counts as a mismatch and not as the previous
                            // point's match.
                            bool check_res = false;
                            tpi_res = qarn_tpi_egl_check_window_pixel_fuzzy(entry->native_dpy, window,
                                                                            check.x, check.y, check.color,
                                                                            tolerance, &check_res);
                            QARN_UTF_EXPECT_I(1, ==, tpi_res);
                            QARN_UTF_EXPECT_I(1, ==, check_res);
                        }
                    }
                }
                if (current == EGL_TRUE)
                {
                    // The context and surface are released first, because EGL puts off destroying
                    // objects that are still current on a thread.
                    res = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                    QARN_UTF_EXPECT_U(res, ==, 1);
                }
            }
            res = eglDestroyContext(dpy, ctx);
            QARN_UTF_EXPECT_U(res, ==, 1);
            res = eglDestroySurface(dpy, surf);
            QARN_UTF_EXPECT_U(res, ==, 1);
            QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
        }
        // Reached for each window that was created, also when the surface or context failed. It
        // comes after the surface is destroyed, since the surface was built on this window.
        tpi_res = qarn_tpi_egl_destroy_window(entry->native_dpy, window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    }
}

// The same pattern through an ES 3 context, but with fatal checks for nearly every step: the first
// config that fails ends the test, and later configs and displays are not tried. Only the window
// size checks are recorded without stopping.
void surface_draw_window_with_gles3(qarn_utf_suite *suite, const egl_surface_display *entry)
{
    static const EGLint es3_context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLDisplay dpy = entry->dpy;
    EGLBoolean res = eglBindAPI(EGL_OPENGL_ES_API);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    EGLint n = 0;
    EGLConfig *configs = surface_get_all_configs(suite, dpy, &n);
    for (EGLint i = 0; i < n; i++)
    {
        EGLConfig config = configs[i];
        const window_config_info info = query_config(dpy, config);
        // 0x40 is the ES 3 bit of the renderable type; a config with only 0x4 or 0x1 set is
        // skipped here and left to the ES 2 test.
        if ((info.renderable_type & 0x40) == 0 || (info.surface_type & EGL_WINDOW_BIT) == 0)
        {
            continue;
        }
        surface_print_config(dpy, config);
        EGLint color_buffer_type = 0;
        res = eglGetConfigAttrib(dpy, config, EGL_COLOR_BUFFER_TYPE, &color_buffer_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        const bool yuv = color_buffer_type == EGL_SURFACE_YUV_BUFFER_EXT ||
                         qarn_tpip_egl_visual_type_is_yuv(info.visual_type);
        // YUV pixels get a wider margin than in the ES 2 test, 3 instead of 1; RGB still has to
        // match exactly.
        const uint32_t tolerance = yuv ? 3 : 0;

        EGLNativeWindowType window = 0;
        bool tpi_res = qarn_tpi_egl_create_window(entry->native_dpy, 16, 32, dpy, config, &window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
        EGLSurface surf = eglCreateWindowSurface(dpy, config, window, NULL);
        SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, es3_context_attribs);
        SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglMakeCurrent(dpy, surf, surf, ctx);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        GLfloat red[4];
        GLfloat green[4];
        GLfloat blue[4];
        // The answer can be ignored because a fatal failure is asked for: if the colours are not
        // filled in, the test does not get past this call.
        surface_get_colors(dpy, config, color_buffer_type, true, red, green, blue);
        int win_width = 0;
        int win_height = 0;
        tpi_res = qarn_tpi_egl_get_window_size(entry->native_dpy, window, &win_width, &win_height);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
        QARN_UTF_EXPECT_I(win_width % 2, ==, 0);
        QARN_UTF_EXPECT_I(win_height % 2, ==, 0);
        QARN_UTF_EXPECT_I(win_width, >=, 4);
        QARN_UTF_EXPECT_I(win_height, >=, 4);
        const int w = win_width;
        const int h = win_height;
        // Here the three clears do not overlap, so their order is free, but they cover the window
        // only if both sizes are even. For 16x32, green takes GL rows 16 to 31, and red and blue
        // share rows 0 to 15.
        egl_fixture_clear_rect(0, h / 2, w, h / 2, green);
        egl_fixture_clear_rect(0, 0, w / 2, h / 2, red);
        egl_fixture_clear_rect(w / 2, 0, w / 2, h / 2, blue);
        res = eglSwapBuffers(dpy, surf);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        tpi_res = eglp_wait_buffer_displayed(dpy, surf) != EGL_FALSE;
        QARN_UTF_ASSERT(tpi_res);
        window_check checks[6];
        pattern_checks(w, h, checks);
        for (const window_check &check : checks)
        {
            bool check_res = false;
            tpi_res = qarn_tpi_egl_check_window_pixel_fuzzy(entry->native_dpy, window, check.x, check.y,
                                                            check.color, tolerance, &check_res);
            QARN_UTF_ASSERT_I(1, ==, tpi_res);
            QARN_UTF_ASSERT_I(1, ==, check_res);
        }
        // Surface and context are still current at this point, so EGL only marks them for
        // deletion. The eglMakeCurrent below lets them go, and it must stay ahead of destroying
        // the window they draw to.
        res = eglDestroySurface(dpy, surf);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglDestroyContext(dpy, ctx);
        QARN_UTF_ASSERT_U(res, ==, 1);
        res = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        QARN_UTF_ASSERT_U(res, ==, 1);
        tpi_res = qarn_tpi_egl_destroy_window(entry->native_dpy, window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    }
}
} // namespace

// Uses the window and config that the fixture made for the first display. A missing attribute list
// and one holding only EGL_NONE must both give the default, a back buffer.
void surface_eglCreateWindowSurface_defaults(qarn_utf_suite *suite)
{
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    static const EGLint empty_list[] = {EGL_NONE};
    const EGLint *const lists[] = {NULL, empty_list};
    for (const EGLint *list : lists)
    {
        EGLSurface surf = eglCreateWindowSurface(entry->dpy, entry->config, entry->window, list);
        EGLint err = eglGetError();
        SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
        QARN_UTF_ASSERT_I(err, ==, 0x3000);
        // Zero is not a valid render buffer value, so a query that writes nothing fails the
        // comparison with EGL_BACK_BUFFER (0x3084).
        EGLint value = 0;
        EGLBoolean res = eglQuerySurface(entry->dpy, surf, EGL_RENDER_BUFFER, &value);
        err = eglGetError();
        QARN_UTF_ASSERT_I(value, ==, 0x3084);
        QARN_UTF_ASSERT_I(err, ==, 0x3000);
        QARN_UTF_ASSERT_U(res, ==, 1);
        // The surface must be gone before the next round, because EGL allows only one window
        // surface at a time on a native window and the second list uses the same one.
        res = eglDestroySurface(entry->dpy, surf);
        err = eglGetError();
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(err, ==, 0x3000);
    }
}

// Goes through the fixture's displays in order; recorded failures on one display do not stop the
// next, while a fatal one ends the test.
void surface_drawing_to_window_surface_with_GLES(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = egl_surface_get_fixture(suite);
    for (int i = 0; i < fix->n_displays; i++)
    {
        draw_with_gles2(suite, &fix->displays[i]);
    }
}

void surface_drawing_to_window_surface_with_GLES3_context(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = egl_surface_get_fixture(suite);
    for (int i = 0; i < fix->n_displays; i++)
    {
        surface_draw_window_with_gles3(suite, &fix->displays[i]);
    }
}
