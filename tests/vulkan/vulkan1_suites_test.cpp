/* The module-level suites: their registration, the choices their set-up routines make (device,
 * queue family, queue create infos, memory type), the timestamp median rule, and clear_color on
 * the host's Vulkan driver. */

#include "vktest_test_support.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qarn_vulkan1_helpers.h"
#include "qarn_vulkan1_integration_suite.h"

namespace
{

/* ---- Registration ------------------------------------------------------------------------- */

struct registered_test
{
    uint32_t id;
    std::string name;
    uint32_t flags;
};

// Follows the suite's linked list from first_test, so the vector keeps the list's order. Names are
// copied into strings and do not depend on the suite's memory afterwards.
std::vector<registered_test> registered(qarn_utf_suite *suite)
{
    std::vector<registered_test> tests;
    for (qarn_utf_test *test = suite->first_test; test != nullptr; test = test->next)
    {
        tests.push_back({test->id, test->name, static_cast<uint32_t>(test->flags)});
    }
    return tests;
}

TEST(vulkan1_registration, both_suites_register_their_tests_in_order_with_the_default_flags)
{
    qarn_utf_mempool result_pool, suite_pool;
    qarn_utf_result_set *set = nullptr;
    // Everything below needs the pools and the set, hence an assertion that ends the test and not
    // an expectation.
    ASSERT_EQ(qarn_utf_test_init_pools(&result_pool, &suite_pool, &set), 0);
    qarn_utf_suite *first = register_vulkan1_integration_suite(&suite_pool, set, nullptr);
    ASSERT_NE(first, nullptr);
    // Passing the first suite as the last argument is what chains the two: first->next must then
    // be the second suite. The first registration passes nullptr because nothing precedes it.
    qarn_utf_suite *second = register_vulkan11_integration_suite(&suite_pool, set, first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->name, "vulkan1_integration");
    EXPECT_STREQ(second->name, "vulkan11_integration");
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(first->fixture_count, 1u);
    EXPECT_EQ(second->fixture_count, 1u);

    // Listed in registration order, which is not id order: 190514 stands before 100 and 103.
    // Sorting this table by id would make the comparison below fail.
    const std::vector<registered_test> expected_first = {{1, "clear_color", 0x20},
                                                         {2, "timestamp_query", 0x20},
                                                         {190514, "sha1_hardware", 0x20},
                                                         {100, "afrc_integration_internal_rgb", 0x20},
                                                         {103, "afrc_integration_swapchain", 0x20}};
    const std::vector<registered_test> expected_second = {{3, "protected_memory", 0x20},
                                                          {4, "protected_memory_access", 0x20}};
    for (const auto &[suite, expected] :
         {std::make_pair(first, expected_first), std::make_pair(second, expected_second)})
    {
        const std::vector<registered_test> got = registered(suite);
        // Stops on a length mismatch, since the loop indexes expected with positions taken from
        // got.
        ASSERT_EQ(got.size(), expected.size()) << suite->name;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].id, expected[i].id) << suite->name << " " << i;
            EXPECT_EQ(got[i].name, expected[i].name) << suite->name << " " << i;
            EXPECT_EQ(got[i].flags, expected[i].flags) << suite->name << " " << i;
        }
    }
    // The order of release matters. The fixture pools are reached through the suites, so they go
    // before the suite pool the suites were registered with; the result set goes before the result
    // pool it was initialised with.
    qarn_utf_mempool_term(&first->fixture_pool);
    qarn_utf_mempool_term(&second->fixture_pool);
    qarn_utf_mempool_term(&suite_pool);
    qarn_utf_result_set_destroy(set);
    qarn_utf_mempool_term(&result_pool);
}

/* ---- Device, queue family, queue create infos, memory type ------------------------------- */

TEST(vulkan1_choices, the_device_is_the_first_of_the_configured_vendor_or_the_given_index)
{
    struct device_case
    {
        const char *what;
        std::vector<uint32_t> vendors;
        int32_t index;
        // Position in vendors, or -1 when no device qualifies.
        int32_t chosen;
    };
    const uint32_t ours = 0x10005;
    // An index of -1 means selection by vendor: {0x1234, ours, ours} gives 1, the first match. An
    // index of 0 or more bypasses the vendor, so index 0 gives 0 even though that device reports
    // 0x1234. It is still bounds-checked: index 1 with a single device gives -1.
    const std::vector<device_case> cases = {
        {"only ours", {ours}, -1, 0},
        {"another vendor first", {0x1234, ours}, -1, 1},
        {"ours twice: the first", {0x1234, ours, ours}, -1, 1},
        {"no device of ours", {0x1234, 0x4321}, -1, -1},
        {"no device at all", {}, -1, -1},
        {"an index takes any vendor", {0x1234, ours}, 0, 0},
        {"an index past the end", {ours}, 1, -1},
    };
    for (const device_case &c : cases)
    {
        // For the case without devices the count is 0 and data() may be null, so the function must
        // not read the array before checking the count.
        EXPECT_EQ(vulkan1_choose_physical_device(c.vendors.data(), static_cast<uint32_t>(c.vendors.size()),
                                                 ours, c.index),
                  c.chosen)
            << c.what;
    }
}

TEST(vulkan1_choices, the_queue_family_is_the_first_with_every_wanted_bit)
{
    const VkQueueFlags gct = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    struct family_case
    {
        const char *what;
        std::vector<VkQueueFlags> families;
        VkQueueFlags wanted;
        int32_t chosen;
    };
    // A family matches when it holds all the wanted bits; extra bits do no harm, as with sparse
    // binding in the second case. Bits are not combined across families: compute in family 0 and
    // graphics in family 1 still give -1.
    const std::vector<family_case> cases = {
        {"the only family", {gct}, gct, 0},
        {"a transfer-only family first", {VK_QUEUE_TRANSFER_BIT, gct | VK_QUEUE_SPARSE_BINDING_BIT}, gct, 1},
        {"protected wanted", {gct, gct | VK_QUEUE_PROTECTED_BIT}, gct | VK_QUEUE_PROTECTED_BIT, 1},
        {"no family has every bit", {VK_QUEUE_COMPUTE_BIT, VK_QUEUE_GRAPHICS_BIT}, gct, -1},
    };
    for (const family_case &c : cases)
    {
        std::vector<VkQueueFamilyProperties> props(c.families.size());
        for (size_t i = 0; i < props.size(); ++i)
        {
            props[i] = {};
            props[i].queueFlags = c.families[i];
            props[i].queueCount = 1;
        }
        EXPECT_EQ(vulkan1_choose_queue_family(props.data(), static_cast<uint32_t>(props.size()), c.wanted),
                  c.chosen)
            << c.what;
    }
}

TEST(vulkan1_choices, a_second_unprotected_queue_joins_only_a_protected_first_one)
{
    struct queue_case
    {
        const char *what;
        VkDeviceQueueCreateFlags flags;
        bool protected_memory;
        // How many entries of infos the function reports as filled, and so how many queue create
        // infos the device creation should receive.
        uint32_t count;
    };
    // Only the last case yields two infos. Protected memory alone is not enough: when the queue
    // asked for is itself unprotected, it already serves for ordinary work and the count stays 1.
    const std::vector<queue_case> cases = {
        {"no protected memory", 0, false, 1},
        {"protected memory, unprotected queue asked", 0, true, 1},
        {"protected memory, protected queue asked", VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT, true, 2},
    };
    const float priorities[2] = {1.0f, 0.5f};
    for (const queue_case &c : cases)
    {
        VkDeviceQueueCreateInfo infos[2];
        // Fills the array with a non-zero pattern so that a member the function forgets to write
        // is noticed. Without it, the null pNext and the zero flags expected below could pass by
        // luck.
        memset(infos, 0xAB, sizeof(infos));
        // Asserted, because a wrong count would mean reading entries that still hold the fill
        // pattern, including pQueuePriorities, which is dereferenced below.
        ASSERT_EQ(vulkan1_fill_queue_create_infos(3, c.flags, c.protected_memory, priorities, infos), c.count)
            << c.what;
        EXPECT_EQ(infos[0].sType, VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO) << c.what;
        EXPECT_EQ(infos[0].pNext, nullptr) << c.what;
        EXPECT_EQ(infos[0].flags, c.flags) << c.what;
        EXPECT_EQ(infos[0].queueFamilyIndex, 3u) << c.what;
        EXPECT_EQ(infos[0].queueCount, 1u) << c.what;
        EXPECT_EQ(infos[0].pQueuePriorities[0], 1.0f) << c.what;
        if (c.count == 2)
        {
            // The second queue comes from the same family but carries no protected flag, and its
            // priority pointer must lead to the second element, 0.5, not to the first.
            EXPECT_EQ(infos[1].flags, 0u) << c.what;
            EXPECT_EQ(infos[1].queueFamilyIndex, 3u) << c.what;
            EXPECT_EQ(infos[1].queueCount, 1u) << c.what;
            EXPECT_EQ(infos[1].pQueuePriorities[0], 0.5f) << c.what;
        }
    }
}

TEST(vulkan1_choices, memory_is_the_lowest_allowed_type_with_the_flags_and_protected_only_when_asked)
{
    const VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    const VkMemoryPropertyFlags mappable =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const VkMemoryPropertyFlags prot = VK_MEMORY_PROPERTY_PROTECTED_BIT;
    VkPhysicalDeviceMemoryProperties props = {};
    // Type 0 is protected and device-local, type 1 device-local only, type 2 host-visible but not
    // coherent, and type 3 device-local, host-visible and coherent. Each case below depends on
    // these positions.
    const VkMemoryPropertyFlags types[] = {prot | local, local, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                           local | mappable};
    props.memoryTypeCount = 4;
    for (uint32_t i = 0; i < 4; ++i)
    {
        props.memoryTypes[i].propertyFlags = types[i];
    }
    struct memory_case
    {
        const char *what;
        uint32_t type_bits;
        VkMemoryPropertyFlags required;
        // Index of the chosen type. The value 4, equal to memoryTypeCount, stands for "none
        // found", as the type is unsigned and has no -1.
        uint32_t chosen;
    };
    // Bit i of type_bits allows type i. With 0xF and no flags, type 0 matches but is protected, so
    // 1 is chosen. With 0xF and mappable, type 2 lacks the coherent bit, so 3 is chosen. 0x7
    // allows types 0 to 2 only, which leaves nothing mappable and gives 4. 0xE removes type 0, the
    // only protected one, so asking for protected memory also gives 4.
    const std::vector<memory_case> cases = {
        {"no flags skip the protected type", 0xF, 0, 1},
        {"protected asked", 0xF, prot, 0},
        {"mapped memory must be coherent", 0xF, mappable, 3},
        {"a type the resource does not allow", 0x7, mappable, 4},
        {"only a protected type allowed, none asked", 0x1, 0, 4},
        {"protected asked, not allowed", 0xE, prot, 4},
    };
    for (const memory_case &c : cases)
    {
        EXPECT_EQ(vulkan1_choose_memory_type(props, c.type_bits, c.required), c.chosen) << c.what;
    }
}

/* ---- Timestamp median --------------------------------------------------------------------- */

TEST(vulkan1_timestamps, the_median_is_the_upper_middle_value_and_must_lie_strictly_inside_the_band)
{
    struct median_case
    {
        const char *what;
        std::vector<double> ratios;
        double median;
        bool acceptable;
    };
    // With ten values the median is element 5 of the sorted list, counted from 0. The third case
    // sorts to 0.2, 0.3, 0.4, 0.5, 0.97, 0.99, 2, 3, 4, 5 and gives 0.99, not the mean 0.98. The
    // limits are floats: 0.985 as a float is about 0.9850000143, so 0.98500002 lies just inside
    // and the double 0.985 outside. Likewise 1.015 as a float is about 1.0149999857, with
    // 1.01499998 just inside.
    const std::vector<median_case> cases = {
        {"four 0.9, six 1.0", {0.9, 1.0, 0.9, 1.0, 1.0, 0.9, 1.0, 1.0, 0.9, 1.0}, 1.0, true},
        {"four 1.0, six 0.9", {1.0, 0.9, 0.9, 1.0, 0.9, 0.9, 1.0, 0.9, 1.0, 0.9}, 0.9, false},
        {"the upper of the two middle values", {5, 4, 3, 2, 0.99, 0.97, 0.5, 0.4, 0.3, 0.2}, 0.99, true},
        {"exactly 0.985",
         {0.985, 0.985, 0.985, 0.985, 0.985, 0.985, 0.985, 0.985, 0.985, 0.985},
         0.985,
         false},
        {"exactly 1.015",
         {1.015, 1.015, 1.015, 1.015, 1.015, 1.015, 1.015, 1.015, 1.015, 1.015},
         1.015,
         false},
        {"just above the float 0.985",
         {0.98500002, 1, 1, 1, 1, 0.98500002, 0.98500002, 0.98500002, 0.98500002, 0.98500002},
         0.98500002,
         true},
        {"just below the float 1.015",
         {1.01499998, 1, 1, 1, 1, 1.01499998, 1.01499998, 1.01499998, 1.01499998, 1.01499998},
         1.01499998,
         true},
    };
    // Taken by value, because the median function sorts the array it is given and the table is
    // const.
    for (median_case c : cases)
    {
        const double median = vulkan1_median_ratio(c.ratios.data(), c.ratios.size());
        // Exact comparison of doubles is sound here: the result is one of the inputs, not a
        // computed average.
        EXPECT_EQ(median, c.median) << c.what;
        EXPECT_EQ(vulkan1_median_acceptable(median), c.acceptable) << c.what;
        // Sorting in place is a visible effect on the caller's array, so it is checked along with
        // the result.
        EXPECT_TRUE(std::is_sorted(c.ratios.begin(), c.ratios.end())) << c.what;
    }
}

/* ---- Tests on the host's Vulkan driver ---------------------------------------------------- */

/* The module-level tests create their instances with the loader's own call. One instance made
 * through the test support first keeps the validation layer loaded to the end of the process, so
 * its own allocations still carry its name when LeakSanitizer reports at exit. */
void keep_validation_layer_loaded()
{
    VkApplicationInfo app = {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    // The instance asks for no layers or extensions of its own; it only has to be created and
    // destroyed once.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    // On failure the assertion leaves this function only, before a null instance is destroyed.
    // SetUp has nothing after the call, so the failure is recorded and no further set-up step
    // runs.
    ASSERT_EQ(checked_create_instance(&info, nullptr, &instance), VK_SUCCESS);
    checked_destroy_instance(instance, nullptr);
}

class vulkan1_suite_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        keep_validation_layer_loaded();
    }

    // Collects the messages of one kind from the whole result set, in recorded order. Tests that
    // run several functions under one suite rely on that order when they index the answer.
    std::vector<std::string> messages(int32_t kind) const
    {
        std::vector<std::string> found;
        for (const qarn_utf_result *r = m_set->first_result; r != nullptr; r = r->next)
        {
            if (r->kind == kind)
            {
                // A result may have no message, and building a string from a null pointer is
                // undefined, so null becomes an empty string. The entry is kept, which keeps the
                // count right.
                found.push_back(r->message != nullptr ? r->message : "");
            }
        }
        return found;
    }
};

TEST_F(vulkan1_suite_test, clear_color_reads_back_every_cleared_texel)
{
    // The test function is called directly, without the framework's run loop. True from run only
    // means that no fatal check jumped out; ordinary failures let the body finish and must be
    // looked for in the results.
    ASSERT_TRUE(run([&]() { clear_color(m_suite); }));
    // The [0] is evaluated only when the expectation fails, and then the list has at least one
    // entry.
    EXPECT_TRUE(messages(QARN_UTF_RESULT_FAIL).empty()) << messages(QARN_UTF_RESULT_FAIL)[0];
    EXPECT_TRUE(messages(QARN_UTF_RESULT_FATAL).empty());
    EXPECT_TRUE(messages(QARN_UTF_RESULT_SKIP).empty());
}

TEST_F(vulkan1_suite_test, protected_memory_tests_skip_without_the_feature)
{
    // Both functions record into the same result set, so two skips in total mean one each. A skip
    // returns normally, which is why run must answer true. The expectation holds for a driver that
    // does not offer protected memory.
    for (qarn_utf_test_func test : {protected_memory, protected_memory_access})
    {
        ASSERT_TRUE(run([&]() { test(m_suite); }));
    }
    const std::vector<std::string> skips = messages(QARN_UTF_RESULT_SKIP);
    ASSERT_EQ(skips.size(), 2u);
    for (const std::string &skip : skips)
    {
        EXPECT_EQ(skip, "No device with support for protected memory found - skipping test.");
    }
    EXPECT_TRUE(messages(QARN_UTF_RESULT_FAIL).empty());
}

TEST_F(vulkan1_suite_test, afrc_tests_skip_and_sha1_reads_the_capability_bit)
{
    // The order fixes the indices used below: the two AFRC skips come first, and sha1_hardware can
    // only add a third at index 2.
    for (qarn_utf_test_func test : {afrc_integration_internal_rgb, afrc_integration_swapchain, sha1_hardware})
    {
        ASSERT_TRUE(run([&]() { test(m_suite); }));
    }
    const std::vector<std::string> skips = messages(QARN_UTF_RESULT_SKIP);
#if defined(__aarch64__)
    // On AArch64 the SHA1 test reads the capability and is expected to pass, so only the AFRC
    // skips remain; this needs a processor that has the SHA1 instructions.
    ASSERT_EQ(skips.size(), 2u);
    EXPECT_EQ(messages(QARN_UTF_RESULT_PASS), std::vector<std::string>{"SHA1 hardware support present."});
#else
    ASSERT_EQ(skips.size(), 3u);
    EXPECT_EQ(skips[2], "The SHA1 capability bit is only defined on AArch64 - skipping test.");
#endif
    EXPECT_EQ(skips[0], "AFRC is not supported.");
    EXPECT_EQ(skips[1], "AFRC is not supported.");
}

TEST_F(vulkan1_suite_test, set_up_checks_its_pointers_fatally)
{
    // The first argument receives the instance, and null must stop the function at its check
    // before anything is created. The jump makes run answer false, and nothing is left to release.
    EXPECT_FALSE(run([&]() { vulkan1_create_instance(nullptr, nullptr, 0, nullptr); }));
    // Searches for the condition text only, since the rest of the message can vary with the source
    // position.
    EXPECT_NE(last_message().find("nullptr!=instance fail"), std::string::npos) << last_message();
}

} // namespace
