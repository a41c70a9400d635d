/* egl_winsys_suite: the driver's window-system table and the default native display. Its
 * tests register here as they land. */

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
typedef struct egl_winsys_fixture
{
    egl_winsys_interface *winsys_interface;
    EGLNativeDisplayType native_display;
} egl_winsys_fixture;

void *egl_winsys_fixture_create(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = static_cast<egl_winsys_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_winsys_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_U(tpi_res, ==, 1);
    fix->native_display = qarn_tpi_egl_get_default_native_display();
    egl_winsys_interface *winsys_interface = egl_winsys_get_implementation();
    QARN_UTF_ASSERT_P(winsys_interface, !=, ((void *)0));
    QARN_UTF_ASSERT(winsys_interface->new_display != ((void *)0));
    fix->winsys_interface = winsys_interface;
    return fix;
}

void egl_winsys_fixture_destroy(qarn_utf_suite *suite)
{
    if (suite->fixture == NULL)
    {
        return;
    }
    EGLBoolean res = eglReleaseThread();
    QARN_UTF_EXPECT_U(res, ==, 1);
    bool tpi_res = qarn_tpi_egl_term();
    QARN_UTF_EXPECT_U(tpi_res, ==, 1);
}
} // namespace

qarn_utf_suite *egl_winsys_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "egl_winsys_suite", 1, egl_winsys_fixture_create,
                                            egl_winsys_fixture_destroy, result_set, previous,
                                            QARN_EGL_DEFAULT_TEST_FLAGS);
}
