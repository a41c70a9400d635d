/* egl_surface_suite: one initialised display with a 16x16 window per native display of the
 * platform library. Its tests register here as they land. */

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
typedef struct egl_surface_display
{
    EGLDisplay dpy;
    EGLNativeDisplayType native_dpy;
    EGLNativeWindowType window;
    EGLConfig config;
} egl_surface_display;

typedef struct egl_surface_fixture
{
    egl_surface_display *displays;
    int n_displays;
} egl_surface_fixture;

void *egl_surface_fixture_create(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = static_cast<egl_surface_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_surface_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);

    const int num_ndpy = qarn_tpi_egl_get_native_displays(NULL, 0);
    fix->displays = static_cast<egl_surface_display *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_surface_display) * (size_t)num_ndpy));
    QARN_UTF_ASSERT_P(fix->displays, !=, NULL);
    EGLNativeDisplayType *native_dpy_list = static_cast<EGLNativeDisplayType *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLNativeDisplayType) * (size_t)num_ndpy));
    QARN_UTF_ASSERT_P(native_dpy_list, !=, NULL);
    fix->n_displays = qarn_tpi_egl_get_native_displays(native_dpy_list, num_ndpy);
    QARN_UTF_ASSERT_I(num_ndpy, ==, fix->n_displays);

    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
    for (int i = 0; i < fix->n_displays; i++)
    {
        egl_surface_display *curr = &fix->displays[i];
        curr->native_dpy = native_dpy_list[i];
        curr->dpy = eglGetDisplay(curr->native_dpy);
        QARN_UTF_ASSERT_P(curr->dpy, !=, EGL_NO_DISPLAY);
        EGLBoolean res = eglInitialize(curr->dpy, NULL, NULL);
        QARN_UTF_ASSERT_U(res, ==, 1);
        EGLint num_configs = 0;
        res = eglChooseConfig(curr->dpy, attribs, &curr->config, 1, &num_configs);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(num_configs, ==, 1);
        tpi_res =
            qarn_tpi_egl_create_window(curr->native_dpy, 16, 16, curr->dpy, curr->config, &curr->window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    }
    return fix;
}

void egl_surface_fixture_destroy(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = static_cast<egl_surface_fixture *>(suite->fixture);
    if (fix == NULL)
    {
        return;
    }
    EGLBoolean res = eglMakeCurrent(fix->displays[0].dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    for (int i = 0; i < fix->n_displays; i++)
    {
        egl_surface_display *curr = &fix->displays[i];
        res = eglTerminate(curr->dpy);
        QARN_UTF_ASSERT_U(res, ==, 1);
        egl_fixture_check_display_terminated(curr->dpy);
        bool tpi_res = qarn_tpi_egl_destroy_window(curr->native_dpy, curr->window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    }
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    bool tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}
} // namespace

qarn_utf_suite *egl_surface_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                         qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "egl_surface_suite", 1, egl_surface_fixture_create,
                                            egl_surface_fixture_destroy, result_set, previous,
                                            QARN_EGL_DEFAULT_TEST_FLAGS);
}
