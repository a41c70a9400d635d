/* The acquire, device-group, front-buffer and swapchain-image tests on a platform without
 * window-system integration: each ends at once, recording nothing and creating nothing. */

#include "vktest_test_support.h"

#include <string>

#include "qarn_vulkan_wsi_acquire_tests.h"
#include "qarn_vulkan_wsi_front_buffer_test.h"
#include "qarn_vulkan_wsi_khr_device_group.h"
#include "qarn_vulkan_wsi_swapchain_image_tests.h"

namespace
{
// Calls the listed test functions one after another on the fixture's suite and checks what can be
// seen from outside: run() reports a normal end, the number of results is unchanged and standard
// output stays empty. The class adds nothing to its base; it gives the cases a suite name of their
// own.
class wsi_unavailable_swapchain_test : public vk_suite_test
{
};

TEST_F(wsi_unavailable_swapchain_test, each_test_ends_without_a_result_or_an_object)
{
    struct
    {
        // Used only to tell in a failure message which entry of the table was running.
        const char *name;
        qarn_utf_test_func function;
    } const tests[] = {
        {"swapchain_wait_for_acquire_fence", swapchain_wait_for_acquire_fence},
        {"no_timeout_unblocked_acquire", no_timeout_unblocked_acquire},
        {"blocking_timeout_unblocked_acquire", blocking_timeout_unblocked_acquire},
        {"long_timeout_unblocked_acquire", long_timeout_unblocked_acquire},
        {"no_timeout_blocked_acquire", no_timeout_blocked_acquire},
        {"short_timeout_blocked_acquire", short_timeout_blocked_acquire},
        {"blocking_timeout_pending_acquire", blocking_timeout_pending_acquire},
        {"timeout_normal_usecase", timeout_normal_usecase},
        {"device_group_present_modes", device_group_present_modes},
        {"device_group_present_rectangles", device_group_present_rectangles},
        {"front_buffer_demand_refresh", front_buffer_demand_refresh},
        {"front_buffer_continuous_refresh", front_buffer_continuous_refresh},
        {"layout_transition", layout_transition},
        {"swapchain_create_and_bind_images", swapchain_create_and_bind_images},
        {"swapchain_image_memory_aliasing", swapchain_image_memory_aliasing},
        {"swapchain_image_memory_aliasing_crc", swapchain_image_memory_aliasing_crc},
        {"maximum_size_image_presentable_render", maximum_size_image_presentable_render},
    };
    for (const auto &t : tests)
    {
        // Taken anew for each entry because the functions share one suite; a result recorded by
        // one of them then does not fail the entries after it.
        const size_t before = result_count();
        stdout_capture capture;
        capture.start();
        const bool ended = run([&]() { t.function(m_suite); });
        // The capture ends before the expectations, so that their own failure messages are not
        // swallowed by it.
        const std::string console = capture.stop();
        EXPECT_TRUE(ended) << t.name;
        // Not even a Skip record is accepted here.
        EXPECT_EQ(result_count(), before) << t.name;
        EXPECT_EQ(console, "") << t.name << ": no instance, device or window is made";
    }
}
} // namespace
