/* The external-memory capability tests: their queries on the host's driver, and the walk and
 * its verdicts on a faked answer (the driver cannot be made to answer otherwise). */

#include "vktest_test_support.h"

#include <string>
#include <vector>

#include "qarn_vulkan_wsi_external_memory_tests.h"

namespace
{
// Runs the external-memory capability checks in two ways: twice against the host's driver, where a
// particular failure is expected, and otherwise against a replaced Vulkan entry point whose
// answers the test sets. The replacement logs its queries in a fake_caps object, reached through
// one global pointer that the fixture aims at its own member during a test. A test sets the
// answers first, then makes a test object, runs a walk through run(), and compares the log and the
// last recorded result. A log that ends at the wrong answer shows that the walk stopped there.
struct caps_query
{
    VkBufferCreateFlags flags;
    VkBufferUsageFlags usage;
    VkExternalMemoryHandleTypeFlagBits handle_type;
};

/* What the faked driver answers, and what it was asked. */
struct fake_caps
{
    // The zero default describes a driver that supports nothing, which is what the unsupported
    // walk accepts.
    VkExternalMemoryProperties answer = {};
    /* The answer for one query (counted from 0) only; the others get `answer`. */
    int odd_query = -1;
    VkExternalMemoryProperties odd_answer = {};
    // Its size before a call is that query's number, so it must be empty when a walk starts for
    // odd_query to count from 0.
    std::vector<caps_query> queries;
};
// A Vulkan entry point takes no user pointer, so the fake finds its state through this global. It
// is null outside a test, and the fake must not be called then.
fake_caps *g_caps = nullptr;

// Fills only externalMemoryProperties and leaves the caller's sType and pNext as they were.
void VKAPI_CALL fake_external_buffer_properties(VkPhysicalDevice,
                                                const VkPhysicalDeviceExternalBufferInfo *info,
                                                VkExternalBufferProperties *properties)
{
    // Read before the push, so the first call has index 0. The default odd_query of -1 therefore
    // matches no call.
    const int index = static_cast<int>(g_caps->queries.size());
    // The values are copied out, because info need not outlive the call and the test reads the log
    // after the walk.
    g_caps->queries.push_back({info->flags, info->usage, info->handleType});
    properties->externalMemoryProperties = index == g_caps->odd_query ? g_caps->odd_answer : g_caps->answer;
}

// The one answer the dma-buf walk accepts: importable and not exportable, no export from an
// imported handle, compatible with the dma-buf type alone.
const VkExternalMemoryProperties dmabuf_import_only = {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, 0,
                                                       VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};

// g_caps is valid between SetUp and TearDown. Tests with several cases assign a fresh fake_caps to
// m_caps, which keeps its address and so leaves g_caps valid.
class external_memory_caps_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        g_caps = &m_caps;
    }
    void TearDown() override
    {
        // Cleared before the fixture and its m_caps are destroyed, so the global does not outlive
        // what it points to.
        g_caps = nullptr;
        vk_suite_test::TearDown();
    }

    std::unique_ptr<external_memory_generic_test> make_test()
    {
        std::unique_ptr<external_memory_generic_test> test(new external_memory_generic_test(m_suite));
        use_validation(*test);
        test->disable_logging();
        test->enable_skip_unsupported();
        return test;
    }

    /* A test object on the host's device whose capability query is the fake. */
    std::unique_ptr<external_memory_generic_test> make_faked_test(bool protected_memory)
    {
        std::unique_ptr<external_memory_generic_test> test = make_test();
        static const char *const instance_extensions[] = {"VK_KHR_surface",
                                                          "VK_KHR_get_physical_device_properties2",
                                                          "VK_KHR_external_memory_capabilities"};
        // run() tells whether the body finished, while ready holds what the initialisation
        // returned; a false return does not end the body by itself, so both are checked.
        bool ready = false;
        // EXPECT is used because gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(run(
            [&]()
            {
                test->set_extensions(instance_extensions, 3, nullptr, 0);
                ready = test->init_instance_device();
            }));
        EXPECT_TRUE(ready) << last_message();
        // Swapped in after the initialisation, so that nothing it stores in this pointer can
        // replace the fake.
        test->pfn_vkGetPhysicalDeviceExternalBufferPropertiesKHR = fake_external_buffer_properties;
        // Set by hand, so the walk takes its protected branch or not as the test wants, whatever
        // the host device offers.
        test->m_protected_memory = protected_memory;
        return test;
    }

    fake_caps m_caps;
};

// Expects a failure: the check demands that no feature is reported, and a driver that imports
// opaque fds breaks this at the first handle type, 0x1.
TEST_F(external_memory_caps_test, host_driver_reports_opaque_fd_importable_so_the_first_query_fails)
{
    std::unique_ptr<external_memory_generic_test> test = make_test();
    EXPECT_FALSE(run([&]() { test->check_caps_unsupported(); }));
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
    const std::string message = last_message();
    EXPECT_NE(
        message.find("Fail externalBufferProperties.externalMemoryProperties.externalMemoryFeatures == 0 "
                     "fail ("),
        std::string::npos)
        << message;
    EXPECT_NE(message.find("handle type 0x1"), std::string::npos) << message;
    // The check fails on the driver's answer, not on wrong use of Vulkan, so the layer has nothing
    // to report.
    EXPECT_TRUE(take_validation_messages().empty());
}

// Depends on a host driver that lets an imported dma-buf be exported again; one that reports 0 in
// that field would not produce this message.
TEST_F(external_memory_caps_test, host_driver_dmabuf_answer_fails_on_export_from_imported)
{
    std::unique_ptr<external_memory_generic_test> test = make_test();
    EXPECT_FALSE(run([&]() { test->check_caps_dmabuf(); }));
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
    const std::string message = last_message();
    EXPECT_NE(
        message.find("Fail external_buffer_props.externalMemoryProperties.exportFromImportedHandleTypes == 0 "
                     "fail ("),
        std::string::npos)
        << message;
    EXPECT_TRUE(take_validation_messages().empty());
}

TEST_F(external_memory_caps_test, unsupported_walk_asks_each_other_handle_type_for_transfer_source)
{
    std::unique_ptr<external_memory_generic_test> test = make_faked_test(false);
    const size_t before = result_count();
    EXPECT_TRUE(run([&]() { test->query_caps_unsupported(); }));
    // A walk that passes records no result, so the count must not move.
    EXPECT_EQ(result_count(), before);
    // Fatal, because the loop below indexes seven entries.
    ASSERT_EQ(m_caps.queries.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(m_caps.queries[i].handle_type, external_memory_other_handle_types[i]);
        // Pins the table's own contents: one bit per entry in rising order, from 0x1 at entry 0 to
        // 0x40 at entry 6.
        EXPECT_EQ(m_caps.queries[i].handle_type, 1u << i);
        EXPECT_EQ(m_caps.queries[i].usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
        EXPECT_EQ(m_caps.queries[i].flags, 0u);
    }
}

TEST_F(external_memory_caps_test, unsupported_walk_fails_on_any_nonzero_field_of_any_handle_type)
{
    const struct
    {
        const char *what;
        int query;
        // The fields are features, export-from-imported types and compatible types, so {0, 0, 8}
        // sets only the last.
        VkExternalMemoryProperties answer;
        const char *condition;
    } cases[] = {
        {"importable opaque fd",
         0,
         {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, 0, 0},
         "externalMemoryFeatures == 0"},
        {"export from imported, last type", 6, {0, 1, 0}, "exportFromImportedHandleTypes == 0"},
        {"compatible types, D3D11", 3, {0, 0, 8}, "compatibleHandleTypes == 0"},
    };
    for (const auto &c : cases)
    {
        // Empties the log of the previous case too; otherwise the new walk would not start at
        // index 0 and odd_query would hit the wrong query or none.
        m_caps = fake_caps();
        m_caps.odd_query = c.query;
        m_caps.odd_answer = c.answer;
        std::unique_ptr<external_memory_generic_test> test = make_faked_test(false);
        EXPECT_FALSE(run([&]() { test->query_caps_unsupported(); })) << c.what;
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL) << c.what;
        EXPECT_NE(last_message().find(c.condition), std::string::npos) << c.what << ": " << last_message();
        // The walk must stop at the wrong answer: query 6 leaves 7 entries in the log, query 0
        // just one.
        EXPECT_EQ(m_caps.queries.size(), static_cast<size_t>(c.query + 1)) << c.what;
    }
}

TEST_F(external_memory_caps_test,
       dmabuf_walk_asks_every_nonzero_usage_and_protected_ones_only_with_protected_memory)
{
    for (const bool protected_memory : {false, true})
    {
        m_caps = fake_caps();
        m_caps.answer = dmabuf_import_only;
        std::unique_ptr<external_memory_generic_test> test = make_faked_test(protected_memory);
        const size_t before = result_count();
        EXPECT_TRUE(run([&]() { test->query_caps_dmabuf(); })) << last_message();
        EXPECT_EQ(result_count(), before);
        /* Usage 0 is no valid query, protected or not. */
        ASSERT_EQ(m_caps.queries.size(), protected_memory ? 1022u : 511u);
        for (size_t i = 0; i < m_caps.queries.size(); ++i)
        {
            const caps_query &q = m_caps.queries[i];
            EXPECT_EQ(q.handle_type, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
            // Usage runs from 1 to 511, every nonzero mix of nine bits, and starts again for the
            // second pass: i = 510 gives 511, i = 511 gives 1.
            EXPECT_EQ(q.usage, static_cast<VkBufferUsageFlags>(i % 511 + 1)) << i;
            // The unprotected queries come first; entries 511 to 1021 repeat them with the
            // protected flag.
            EXPECT_EQ(q.flags,
                      i < 511 ? 0u : static_cast<VkBufferCreateFlags>(VK_BUFFER_CREATE_PROTECTED_BIT))
                << i;
        }
    }
}

// Each wrong answer differs from dmabuf_import_only in one field, so only the check named in the
// case can be the one that fails.
TEST_F(external_memory_caps_test, dmabuf_walk_fails_at_the_first_wrong_answer)
{
    const struct
    {
        const char *what;
        // Without protected memory the walk makes 511 queries, so 510 is the last, for usage 511,
        // and 100 is the one for usage 101.
        int query;
        VkExternalMemoryProperties answer;
        const char *condition;
    } cases[] = {
        {"not importable",
         0,
         {0, 0, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT},
         "externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT fail"},
        {"exportable too",
         100,
         {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT | VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT, 0,
          VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT},
         "VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT) == 0 fail"},
        {"exportable from imported",
         510,
         {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
          VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT},
         "exportFromImportedHandleTypes == 0 fail"},
        {"compatible with opaque fd too",
         7,
         {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, 0,
          VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT | VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT},
         "compatibleHandleTypes == VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT fail"},
        {"not compatible with itself",
         3,
         {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, 0, 0},
         "compatibleHandleTypes == VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT fail"},
    };
    for (const auto &c : cases)
    {
        m_caps = fake_caps();
        // The right answer for the other queries, so that the walk gets as far as the odd one.
        m_caps.answer = dmabuf_import_only;
        m_caps.odd_query = c.query;
        m_caps.odd_answer = c.answer;
        std::unique_ptr<external_memory_generic_test> test = make_faked_test(false);
        EXPECT_FALSE(run([&]() { test->query_caps_dmabuf(); })) << c.what;
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL) << c.what;
        EXPECT_NE(last_message().find(c.condition), std::string::npos) << c.what << ": " << last_message();
        EXPECT_EQ(m_caps.queries.size(), static_cast<size_t>(c.query + 1)) << c.what;
    }
}

TEST_F(external_memory_caps_test, stubs_record_their_skip_and_create_nothing)
{
    const struct
    {
        qarn_utf_test_func function;
        const char *text;
    } stubs[] = {
        {dmabuf_protected_fd_memory_props, "Platform does not support protected memory."},
        {import_dmabuf_buffer_protected, "Platform does not support protected memory."},
        {dma_buffer_protected_rgb, "Platform does not support protected memory."},
        {dma_buffer_protected_yuv, "Platform does not support protected memory."},
        {dma_buffer_protected_yuv_disjoint, "Platform does not support protected memory."},
        {dma_buffer_bind_and_sample_yuv_afrc, "AFRC not supported."},
    };
    for (const auto &s : stubs)
    {
        const size_t before = result_count();
        EXPECT_TRUE(run([&]() { s.function(m_suite); })) << s.text;
        // Fatal, because without a new result last_kind() and last_message() would not describe
        // this stub.
        ASSERT_EQ(result_count(), before + 1) << s.text;
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP);
        EXPECT_EQ(last_message(), s.text);
    }
}
} // namespace
