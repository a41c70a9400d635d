#ifndef QARN_VULKAN1_INTEGRATION_SUITE_H
#define QARN_VULKAN1_INTEGRATION_SUITE_H

/* The module-level suites vulkan1_integration and vulkan11_integration: their fixture is an
 * empty object; each test makes and destroys its own instance and device. */

#include "qarn_utf.h"

class vulkan1_fixture
{
  public:
    virtual ~vulkan1_fixture();
};

void *vulkan1_fixture_create(qarn_utf_suite *test_suite);
void vulkan1_fixture_destroy(qarn_utf_suite *test_suite);

/* The tests, each run with the suite it belongs to. */
void clear_color(qarn_utf_suite *test_suite);
void timestamp_query(qarn_utf_suite *test_suite);
void sha1_hardware(qarn_utf_suite *test_suite);
void afrc_integration_internal_rgb(qarn_utf_suite *test_suite);
void afrc_integration_swapchain(qarn_utf_suite *test_suite);
void protected_memory(qarn_utf_suite *test_suite);
void protected_memory_access(qarn_utf_suite *test_suite);

qarn_utf_suite *register_vulkan1_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                   qarn_utf_suite *previous);
qarn_utf_suite *register_vulkan11_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                    qarn_utf_suite *previous);

#endif
