/* Registration and fixture of the module-level suites. Tests join them as they land. */

#include "qarn_vulkan1_integration_suite.h"

#include <new>

#include "qarn_utf_check.h"

vulkan1_fixture::~vulkan1_fixture() {}

void *vulkan1_fixture_create(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    void *memory = qarn_utf_mempool_alloc(&test_suite->fixture_pool, sizeof(vulkan1_fixture));
    if (memory == nullptr)
    {
        qarn_utf_test_fatal("Could not allocate memory for fixture");
        return nullptr;
    }
    return new (memory) vulkan1_fixture();
}

void vulkan1_fixture_destroy(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    if (test_suite->fixture != nullptr)
    {
        static_cast<vulkan1_fixture *>(test_suite->fixture)->~vulkan1_fixture();
    }
}

qarn_utf_suite *register_vulkan1_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                   qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "vulkan1_integration", 1, vulkan1_fixture_create,
                                            vulkan1_fixture_destroy, result_set, previous,
                                            QARN_UTF_TEST_FLAG_GENERIC);
}

qarn_utf_suite *register_vulkan11_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                    qarn_utf_suite *previous)
{
    return qarn_utf_suite_create_with_flags(pool, "vulkan11_integration", 1, vulkan1_fixture_create,
                                            vulkan1_fixture_destroy, result_set, previous,
                                            QARN_UTF_TEST_FLAG_GENERIC);
}
