/* The module-level tests built with a GPU vendor id that no device has: device selection records
 * Fatal "Failed to find qarn device", answers an error with the instance released, and the test's
 * fatal check on that answer ends it before any handle is used. */

#include "vktest_test_support.h"

#include <string>
#include <vector>

#include "qarn_vulkan1_helpers.h"
#include "qarn_vulkan1_integration_suite.h"

/* This program's build setting: a vendor no driver reports. */
const uint32_t vktest_configured_vendor_id = 0x1;

namespace
{

class vulkan1_wrong_vendor : public vk_suite_test
{
  protected:
    /* The tests create their instances with the loader's own call: one instance made through the
     * test support first keeps the validation layer loaded for LeakSanitizer's report at exit. */
    void SetUp() override
    {
        vk_suite_test::SetUp();
        VkApplicationInfo app = {};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        VkInstance instance = VK_NULL_HANDLE;
        ASSERT_EQ(checked_create_instance(&info, nullptr, &instance), VK_SUCCESS);
        checked_destroy_instance(instance, nullptr);
    }
};

TEST_F(vulkan1_wrong_vendor, every_device_test_ends_at_the_failed_selection)
{
    struct vendor_case
    {
        const char *name;
        qarn_utf_test_func test;
    };
    const std::vector<vendor_case> cases = {{"clear_color", clear_color},
                                            {"timestamp_query", timestamp_query},
                                            {"protected_memory", protected_memory},
                                            {"protected_memory_access", protected_memory_access}};
    for (const vendor_case &c : cases)
    {
        const size_t before = result_count();
        EXPECT_FALSE(run([&]() { c.test(m_suite); })) << c.name;
        std::vector<const qarn_utf_result *> records;
        for (const qarn_utf_result *r = m_set->first_result; r != nullptr; r = r->next)
        {
            records.push_back(r);
        }
        ASSERT_EQ(records.size(), before + 2) << c.name;
        EXPECT_EQ(records[before]->kind, QARN_UTF_RESULT_FATAL) << c.name;
        EXPECT_NE(std::string(records[before]->message).find("Failed to find qarn device"), std::string::npos)
            << c.name << ": " << records[before]->message;
        EXPECT_EQ(records[before + 1]->kind, QARN_UTF_RESULT_FAIL) << c.name;
        EXPECT_NE(std::string(records[before + 1]->message).find("result==VK_SUCCESS fail"),
                  std::string::npos)
            << c.name << ": " << records[before + 1]->message;
    }
}

TEST_F(vulkan1_wrong_vendor, an_explicit_index_still_chooses_a_device)
{
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkResult result = VK_ERROR_UNKNOWN;
    phy_device_index = 0;
    ASSERT_TRUE(run(
        [&]()
        {
            ASSERT_EQ(vulkan1_create_instance(&instance, nullptr, 0, nullptr), VK_SUCCESS);
            result = vulkan1_select_physical_device(&m_suite->fixture_pool, &instance, &physical_device);
        }));
    phy_device_index = -1;
    EXPECT_EQ(result, VK_SUCCESS);
    EXPECT_NE(physical_device, VK_NULL_HANDLE);
    vulkan1_destroy_instance(instance);
    EXPECT_EQ(result_count(), 0u);
}

} // namespace
