/* AFRC tests: the module-level suite has no AFRC path, so both record Skip. */

#include "qarn_utf_check.h"
#include "qarn_vulkan1_integration_suite.h"

void afrc_integration_internal_rgb(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    qarn_utf_test_skip("AFRC is not supported.");
}

void afrc_integration_swapchain(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    qarn_utf_test_skip("AFRC is not supported.");
}
