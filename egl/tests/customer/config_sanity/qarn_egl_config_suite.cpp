/* egl_config_suite: the default display, initialised. Its tests register here as they land. */

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
typedef struct egl_config_fixture
{
    EGLDisplay dpy;
    EGLNativeDisplayType native_dpy;
} egl_config_fixture;

void *egl_config_fixture_create(qarn_utf_suite *suite)
{
    egl_config_fixture *fix = static_cast<egl_config_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_config_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    fix->native_dpy = qarn_tpi_egl_get_default_native_display();
    fix->dpy = eglGetDisplay(fix->native_dpy);
    QARN_UTF_ASSERT_P(fix->dpy, !=, EGL_NO_DISPLAY);
    EGLBoolean res = eglInitialize(fix->dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);
    return fix;
}

void egl_config_fixture_destroy(qarn_utf_suite *suite)
{
    egl_config_fixture *fix = static_cast<egl_config_fixture *>(suite->fixture);
    if (fix == NULL)
    {
        return;
    }
    EGLBoolean res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglTerminate(fix->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_U(1, ==, eglp_has_display_terminated(fix->dpy));
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    bool tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}
} // namespace

qarn_utf_suite *egl_config_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "egl_config_suite", 1, egl_config_fixture_create,
                                            egl_config_fixture_destroy, result_set, previous,
                                            QARN_EGL_DEFAULT_TEST_FLAGS);
}
