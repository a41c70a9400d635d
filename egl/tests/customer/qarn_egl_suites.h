#ifndef QARN_EGL_SUITES_H
#define QARN_EGL_SUITES_H

/* The suites of qarn_egl_integration_tests, in the order the builder creates them. Each
 * creator answers NULL when its suite cannot be made. */

#include "qarn_utf.h"

qarn_utf_suite *egl_surface_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                         qarn_utf_suite *previous);
qarn_utf_suite *egl_winsys_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous);
qarn_utf_suite *egl_config_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous);
qarn_utf_suite *egl_image_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                       qarn_utf_suite *previous);
qarn_utf_suite *egl_damage_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous);

/* Creates those five suites in that order, chained after previous (NULL starts a chain), and
 * gives the first and the last; false when one cannot be made. */
bool egl_create_suite_chain(qarn_utf_mempool *pool, qarn_utf_result_set *result_set, qarn_utf_suite *previous,
                            qarn_utf_suite **first, qarn_utf_suite **last);

/* Flags of the EGL suites: smoketest plus "not under --resfail". */
#define QARN_EGL_DEFAULT_TEST_FLAGS (QARN_UTF_TEST_FLAG_SMOKETEST | QARN_UTF_TEST_FLAG_NOT_RESFAIL)

int egl_integration_tests_build(qarn_utf_test_spec *spec);

#endif
