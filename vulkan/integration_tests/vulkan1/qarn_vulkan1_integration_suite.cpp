/* Registration and fixture of the module-level suites. */

#include "qarn_vulkan1_integration_suite.h"

#include <new>

#include "qarn_utf_check.h"

vulkan1_fixture::~vulkan1_fixture() {}

// The object is built by placement new in pool memory, so the pool owns the storage and the
// fixture must not be passed to delete. Null is returned when the pool has no room.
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
        // Only the destructor runs, matching the placement new in vulkan1_fixture_create; the
        // bytes stay with the pool. A null fixture is skipped.
        static_cast<vulkan1_fixture *>(test_suite->fixture)->~vulkan1_fixture();
    }
}

qarn_utf_suite *register_vulkan1_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                   qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
        pool, "vulkan1_integration", 1, vulkan1_fixture_create, vulkan1_fixture_destroy, result_set, previous,
        QARN_UTF_TEST_FLAG_GENERIC);
    // Without a suite there is nothing to add tests to, so null goes back to the caller, who must
    // check for it before using the result.
    if (suite == nullptr)
    {
        return nullptr;
    }
    // The numbers are given by hand and do not follow the order of the calls: 190514 comes before
    // 100.
    qarn_utf_test_add(suite, 1, "clear_color", clear_color);
    qarn_utf_test_add(suite, 2, "timestamp_query", timestamp_query);
    qarn_utf_test_add(suite, 190514, "sha1_hardware", sha1_hardware);
    qarn_utf_test_add(suite, 100, "afrc_integration_internal_rgb", afrc_integration_internal_rgb);
    qarn_utf_test_add_with_flags(suite, 103, "afrc_integration_swapchain", afrc_integration_swapchain,
                                 QARN_UTF_TEST_FLAG_GENERIC);
    return suite;
}

// Shares the fixture functions with the other suite but is created as a separate suite under its
// own name, holding the two protected memory tests.
qarn_utf_suite *register_vulkan11_integration_suite(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                    qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
        pool, "vulkan11_integration", 1, vulkan1_fixture_create, vulkan1_fixture_destroy, result_set,
        previous, QARN_UTF_TEST_FLAG_GENERIC);
    if (suite == nullptr)
    {
        return nullptr;
    }
    qarn_utf_test_add(suite, 3, "protected_memory", protected_memory);
    qarn_utf_test_add(suite, 4, "protected_memory_access", protected_memory_access);
    return suite;
}
