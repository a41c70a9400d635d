/* egl_surface_suite feature tests on display 0: switching a window between back-buffer and
 * single-buffer rendering, drawing through a context without a config, and a floating-point
 * window that keeps colours outside [0,1]. */

#include "qarn_egl_surface_suite.h"

#include "qarn_egl_private.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

// Three tests that draw through display 0 of the suite's fixture. This one swaps a red frame, asks
// for single-buffer rendering, swaps green, flushes blue without a swap, asks for the back buffer
// again and swaps yellow twice; it checks error codes but reads no pixels. The second test borrows
// the fixture's own window and config and checks the pixel on the window itself. The third makes a
// floating-point window and reads the colour back through GL. The first and third skip when the
// platform lacks what they need.
void surface_shared_buffer_back_buffer_switch_flush(qarn_utf_suite *suite)
{
    static const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0x1004,
                                            EGL_NONE};
    static const EGLint surface_attribs[] = {EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE};
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;

    const char *extensions = eglQueryString(dpy, EGL_EXTENSIONS);
    SURFACE_ASSERT_NOT_NULL(extensions, SURFACE_NULL_POINTER_TEXT);
    if (!egl_extension_supported("EGL_KHR_mutable_render_buffer", extensions))
    {
        qarn_utf_test_skip("EGL_KHR_mutable_render_buffer is not exposed on this platform");
        return;
    }
    EGLConfig config = NULL;
    EGLint num_configs = 0;
    EGLBoolean res = eglChooseConfig(dpy, config_attribs, &config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(num_configs, ==, 1);
    EGLNativeWindowType window = 0;
    // The test has a window of its own, because the config must come from the attribute list above
    // and not from the fixture.
    bool tpi_res = qarn_tpi_egl_create_window(entry->native_dpy, 16, 16, dpy, config, &window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    EGLSurface surf = eglCreateWindowSurface(dpy, config, window, surface_attribs);
    EGLint err = eglGetError();
    SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
    SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
    res = eglMakeCurrent(dpy, surf, surf, ctx);
    err = eglGetError();
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);

    const GLfloat *c = egl_surface_red;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    eglSwapBuffers(dpy, surf);
    (void)eglGetError();

    // The request is only pending after this call: the surface changes its render buffer at the
    // next swap.
    eglSurfaceAttrib(dpy, surf, EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER);
    err = eglGetError();
    QARN_UTF_EXPECT_I(err, ==, 0x3000);

    c = egl_surface_green;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // This swap carries the change, so green is the last frame drawn to the back buffer before
    // single-buffer rendering begins.
    eglSwapBuffers(dpy, surf);
    (void)eglGetError();

    c = egl_surface_blue;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // In single-buffer rendering the drawing goes straight to the visible buffer, so a flush is
    // enough to submit it.
    glFlush();
    (void)eglGetError();

    // The way back is also delayed until a swap, which the first yellow frame provides.
    eglSurfaceAttrib(dpy, surf, EGL_RENDER_BUFFER, EGL_BACK_BUFFER);
    (void)eglGetError();

    c = egl_surface_yellow;
    // The first pass completes the switch and the second is a complete frame in back-buffer
    // rendering.
    for (int i = 0; i < 2; i++)
    {
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        eglSwapBuffers(dpy, surf);
    }
    (void)eglGetError();

    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
    eglDestroySurface(dpy, surf);
    /* The fixture's teardown releases and terminates the display again. */
    eglTerminate(dpy);
}

void surface_drawing_using_no_config_context(qarn_utf_suite *suite)
{
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;
    // A native window can have only one EGL surface at a time, so this one must be destroyed
    // before the fixture's window can be used again.
    EGLSurface surf = eglCreateWindowSurface(dpy, entry->config, entry->window, NULL);
    SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
    int w = 0;
    int h = 0;
    // The size is asked for because the window belongs to the fixture, and the clear has to cover
    // all of it.
    bool tpi_res = qarn_tpi_egl_get_window_size(entry->native_dpy, entry->window, &w, &h);
    QARN_UTF_ASSERT(tpi_res);
    // The context is tied to no config, yet it must become current with a surface that has one.
    EGLContext ctx = egl_fixture_create_context(dpy, EGL_NO_CONFIG_KHR, EGL_NONE);
    SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
    EGLBoolean res = eglMakeCurrent(dpy, surf, surf, ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    egl_fixture_clear_rect(0, 0, w, h, egl_surface_red);
    res = eglSwapBuffers(dpy, surf);
    QARN_UTF_EXPECT_U(res, ==, 1);
    QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
    // The swap may return before the frame is shown, so the test waits before it looks at the
    // window's pixels.
    tpi_res = eglp_wait_buffer_displayed(dpy, surf) != EGL_FALSE;
    QARN_UTF_ASSERT(tpi_res);
    bool check_res = false;
    // Two results come back: tpi_res for the call itself and check_res for the pixel comparison,
    // and both must hold.
    tpi_res = qarn_tpi_egl_check_window_pixel_fuzzy(entry->native_dpy, entry->window, 0, 0, 9, 0, &check_res);
    QARN_UTF_ASSERT(tpi_res);
    QARN_UTF_ASSERT(check_res);
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(dpy, surf);
    eglDestroyContext(dpy, ctx);
}

void surface_drawing_to_window_surface_with_fp16(qarn_utf_suite *suite)
{
    // The component type defaults to fixed point, so floating-point configs have to be asked for
    // by name.
    static const EGLint config_attribs[] = {EGL_SURFACE_TYPE,
                                            EGL_WINDOW_BIT,
                                            EGL_RENDERABLE_TYPE,
                                            EGL_OPENGL_ES2_BIT,
                                            EGL_COLOR_COMPONENT_TYPE_EXT,
                                            EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT,
                                            EGL_NONE};
    // One value lies below 0 and two above 1, so clamping would turn the colour into 0, 1, 1, 1.
    // All four are exact in a 16-bit float, which allows the comparison with == further down.
    static const GLfloat wide_color[4] = {-0.5f, 2.5f, 7.0f, 1.0f};
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;

    EGLConfig config = NULL;
    EGLint n = 0;
    EGLBoolean res = eglChooseConfig(dpy, config_attribs, &config, 1, &n);
    EGLint err = eglGetError();
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // Finding no config is not an EGL error: the call succeeds with a count of 0, and the test is
    // skipped.
    if (n == 0)
    {
        qarn_utf_test_skip("FP16 not supported.");
        return;
    }
    EGLNativeWindowType window = 0;
    bool tpi_res = qarn_tpi_egl_create_window(entry->native_dpy, 16, 16, dpy, config, &window);
    QARN_UTF_ASSERT(tpi_res);
    EGLSurface surf = eglCreateWindowSurface(dpy, config, window, NULL);
    err = eglGetError();
    SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
    SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
    res = eglMakeCurrent(dpy, surf, surf, ctx);
    err = eglGetError();
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);

    egl_fixture_clear_rect(0, 0, 16, 16, wide_color);
    GLfloat pixel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The pixel is read as floats, since bytes could not hold values outside 0 to 1, and before
    // any swap, while the back buffer is still defined.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
    QARN_UTF_EXPECT_I(glGetError(), ==, 0);
    QARN_UTF_EXPECT_F(pixel[0], ==, wide_color[0]);
    QARN_UTF_EXPECT_F(pixel[1], ==, wide_color[1]);
    QARN_UTF_EXPECT_F(pixel[2], ==, wide_color[2]);
    QARN_UTF_EXPECT_F(pixel[3], ==, wide_color[3]);

    // Unbinding comes first so that the surface and context are really destroyed, and the window
    // goes last because the surface draws into it.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(dpy, surf);
    eglDestroyContext(dpy, ctx);
    tpi_res = qarn_tpi_egl_destroy_window(entry->native_dpy, window);
    QARN_UTF_ASSERT(tpi_res);
}
