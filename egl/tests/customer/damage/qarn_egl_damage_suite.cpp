/* egl_damage_suite: one display with a single-sample and a 4-sample 40x40 window surface, each
 * with its OpenGL ES 2 context. Its tests register here as they land. */

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
typedef struct egl_damage_fixture
{
    EGLNativeDisplayType native_display;
    EGLNativeWindowType current_window;
    EGLDisplay dpy;
    EGLContext current_context;
    EGLSurface current_surface;
    EGLConfig current_config;
    EGLNativeWindowType ss_window;
    EGLContext ss_ctx;
    EGLSurface ss_surf;
    EGLConfig ss_config;
    EGLNativeWindowType ms_window;
    EGLContext ms_ctx;
    EGLSurface ms_surf;
    EGLConfig ms_config;
    int32_t win_w;
    int32_t win_h;
    int32_t surface_width;
    int32_t surface_height;
    int32_t last_displayed_w;
    int32_t last_displayed_h;
} egl_damage_fixture;

const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};

void damage_make_current(egl_damage_fixture *fix, bool multisample)
{
    fix->current_window = multisample ? fix->ms_window : fix->ss_window;
    fix->current_context = multisample ? fix->ms_ctx : fix->ss_ctx;
    fix->current_surface = multisample ? fix->ms_surf : fix->ss_surf;
    fix->current_config = multisample ? fix->ms_config : fix->ss_config;
    EGLBoolean res =
        eglMakeCurrent(fix->dpy, fix->current_surface, fix->current_surface, fix->current_context);
    QARN_UTF_ASSERT_U(res, ==, 1);
}

void *egl_damage_fixture_create(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = static_cast<egl_damage_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_damage_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    fix->native_display = qarn_tpi_egl_get_default_native_display();
    fix->dpy = eglGetDisplay(fix->native_display);
    QARN_UTF_ASSERT_P(fix->dpy, !=, EGL_NO_DISPLAY);
    EGLBoolean res = eglInitialize(fix->dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);

    static const EGLint ss_attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint num_configs = 0;
    res = eglChooseConfig(fix->dpy, ss_attribs, &fix->ss_config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(num_configs, ==, 1);

    fix->win_w = 40;
    fix->win_h = 40;
    fix->surface_width = fix->surface_height = -1;
    fix->last_displayed_w = fix->last_displayed_h = -1;

    tpi_res =
        qarn_tpi_egl_create_window(fix->native_display, 40, 40, fix->dpy, fix->ss_config, &fix->ss_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    eglBindAPI(EGL_OPENGL_ES_API);
    fix->ss_ctx = eglCreateContext(fix->dpy, fix->ss_config, EGL_NO_CONTEXT, context_attribs);
    QARN_UTF_ASSERT_P(fix->ss_ctx, !=, EGL_NO_CONTEXT);
    fix->ss_surf = eglCreateWindowSurface(fix->dpy, fix->ss_config, fix->ss_window, NULL);
    QARN_UTF_ASSERT_P(fix->ss_surf, !=, EGL_NO_SURFACE);

    /* The native window is made with the single-sample config. */
    tpi_res = qarn_tpi_egl_create_window(fix->native_display, fix->win_w, fix->win_h, fix->dpy,
                                         fix->ss_config, &fix->ms_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    static const EGLint ms_attribs[] = {
        EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SAMPLES, 4, EGL_NONE};
    res = eglChooseConfig(fix->dpy, ms_attribs, &fix->ms_config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(num_configs, ==, 1);
    eglBindAPI(EGL_OPENGL_ES_API);
    fix->ms_ctx = eglCreateContext(fix->dpy, fix->ms_config, EGL_NO_CONTEXT, context_attribs);
    QARN_UTF_ASSERT_P(fix->ms_ctx, !=, EGL_NO_CONTEXT);
    fix->ms_surf = eglCreateWindowSurface(fix->dpy, fix->ms_config, fix->ms_window, NULL);
    QARN_UTF_ASSERT_P(fix->ms_surf, !=, EGL_NO_SURFACE);

    damage_make_current(fix, false);
    glEnable(GL_SCISSOR_TEST);
    return fix;
}

void egl_damage_fixture_destroy(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = static_cast<egl_damage_fixture *>(suite->fixture);
    if (fix == NULL)
    {
        return;
    }
    EGLBoolean res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroyContext(fix->dpy, fix->ms_ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroySurface(fix->dpy, fix->ms_surf);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroyContext(fix->dpy, fix->ss_ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroySurface(fix->dpy, fix->ss_surf);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglTerminate(fix->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
    egl_fixture_check_display_terminated(fix->dpy);
    bool tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, fix->ms_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, fix->ss_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}
} // namespace

qarn_utf_suite *egl_damage_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "egl_damage_suite", 1, egl_damage_fixture_create,
                                            egl_damage_fixture_destroy, result_set, previous,
                                            QARN_EGL_DEFAULT_TEST_FLAGS);
}
