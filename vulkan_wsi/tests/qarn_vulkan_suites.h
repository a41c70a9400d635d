#ifndef QARN_VULKAN_SUITES_H
#define QARN_VULKAN_SUITES_H

/* The suites of qarn_vulkan_integration_suite. Each registration function creates its suites
 * after the given one (in the chain that holds it) and answers a suite of them, or NULL when
 * they cannot be made. */

#include "qarn_utf.h"

/* vulkan1_integration and vulkan11_integration: the module-level suites. */
qarn_utf_suite *register_vulkan1_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                   qarn_utf_suite *previous);
qarn_utf_suite *register_vulkan11_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                    qarn_utf_suite *previous);
/* vulkan_wsi, vulkan_wsi_display and vulkan_wsi_syncfd; answers the last. */
qarn_utf_suite *register_vulkan_wsi_suites(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                           qarn_utf_suite *previous);
/* The seven external-memory suites; answers the first. */
qarn_utf_suite *register_external_memory_suites(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                qarn_utf_suite *previous);

/* The runner handed to qarn_utf_test_main. */
int build_suite_list(qarn_utf_test_spec *spec);

#endif
