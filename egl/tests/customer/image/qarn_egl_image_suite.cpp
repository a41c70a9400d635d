/* egl_image_suite: a fixture with a current OpenGL ES 2 window surface on the default
 * display, and no tests yet, so the fixture never runs. */

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
// Holds what the suite's create callback builds and its destroy callback takes down. Creation goes
// from the platform layer to the display, the two configs, the native window, the context and the
// surface, and ends with the context current on the calling thread. Destruction finds the struct
// through the suite and works back from the current binding to the platform layer. The suite
// creator at the end only registers the two callbacks and links the suite after the previous one.
typedef struct egl_image_fixture
{
    EGLNativeDisplayType native_display;
    EGLNativeWindowType native_window; /* 16x16 */
    EGLDisplay dpy;
    EGLContext ctx;
    EGLSurface win;
    EGLConfig window_config;
    EGLConfig pbuffer_config;
} egl_image_fixture;

void *egl_image_fixture_create(qarn_utf_suite *suite)
{
    egl_image_fixture *fix = static_cast<egl_image_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_image_fixture)));
    // Nothing has been acquired yet, so returning here leaves nothing to undo.
    if (fix == NULL)
    {
        return NULL;
    }
    // The platform layer must be up before it is asked for the native display; the
    // qarn_tpi_egl_term call in the teardown pairs with this.
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    fix->native_display = qarn_tpi_egl_get_default_native_display();

    fix->dpy = eglGetDisplay(fix->native_display);
    QARN_UTF_ASSERT_P(fix->dpy, !=, EGL_NO_DISPLAY);
    EGLBoolean res = eglInitialize(fix->dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);

    static const EGLint pbuffer_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                             EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint num_configs = 0;
    res = eglChooseConfig(fix->dpy, pbuffer_attribs, &fix->pbuffer_config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // eglChooseConfig also succeeds when nothing matches, so the count has to be checked apart
    // from the result.
    QARN_UTF_ASSERT_I(num_configs, ==, 1);

    // The colour sizes are minimums: a config with more than 8 bits in a channel can match too.
    static const EGLint window_attribs[] = {EGL_SURFACE_TYPE,
                                            EGL_WINDOW_BIT,
                                            EGL_RED_SIZE,
                                            8,
                                            EGL_GREEN_SIZE,
                                            8,
                                            EGL_BLUE_SIZE,
                                            8,
                                            EGL_ALPHA_SIZE,
                                            8,
                                            EGL_RENDERABLE_TYPE,
                                            EGL_OPENGL_ES2_BIT,
                                            EGL_NONE};
    res = eglChooseConfig(fix->dpy, window_attribs, &fix->window_config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(num_configs, ==, 1);

    // The window is made for the chosen config, and the surface below must use the same one.
    tpi_res = qarn_tpi_egl_create_window(fix->native_display, 16, 16, fix->dpy, fix->window_config,
                                         &fix->native_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);

    static const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // eglCreateContext makes a context for the API bound at that moment, so the bind comes first.
    eglBindAPI(EGL_OPENGL_ES_API);
    fix->ctx = eglCreateContext(fix->dpy, fix->window_config, EGL_NO_CONTEXT, context_attribs);
    QARN_UTF_ASSERT_P(fix->ctx, !=, EGL_NO_CONTEXT);
    fix->win = eglCreateWindowSurface(fix->dpy, fix->window_config, fix->native_window, NULL);
    QARN_UTF_ASSERT_P(fix->win, !=, EGL_NO_SURFACE);
    res = eglMakeCurrent(fix->dpy, fix->win, fix->win, fix->ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    return fix;
}

void egl_image_fixture_destroy(qarn_utf_suite *suite)
{
    egl_image_fixture *fix = static_cast<egl_image_fixture *>(suite->fixture);
    if (fix == NULL)
    {
        return;
    }
    // A context or surface that is still current would only be marked for deletion, so the binding
    // is dropped before either is destroyed.
    EGLBoolean res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroyContext(fix->dpy, fix->ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroySurface(fix->dpy, fix->win);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglTerminate(fix->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
    egl_fixture_check_display_terminated(fix->dpy);
    // The native window goes only after the EGL surface that draws into it.
    bool tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, fix->native_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    // Drops the EGL state kept for this thread while the platform layer is still up.
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}
} // namespace

qarn_utf_suite *egl_image_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                       qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "egl_image_suite", 1, egl_image_fixture_create,
                                            egl_image_fixture_destroy, result_set, previous,
                                            QARN_EGL_DEFAULT_TEST_FLAGS);
}
