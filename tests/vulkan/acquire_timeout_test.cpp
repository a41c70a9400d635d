/* The acquire-timeout tests' own logic on a faked swapchain: the walk that holds every image,
 * the verdicts of the blocked cases, and the Skip of the pending case on a short swapchain. Only
 * the entry points these bodies call are faked; nothing reaches a driver. */

#include "vktest_test_support.h"

#include <set>
#include <string>

#include "qarn_vulkan_wsi_acquire_tests.h"

namespace
{
/* What the faked swapchain does: hands out `free_images` images, then answers `exhausted`. */
struct fake_swapchain
{
    // Compared with handed_out by equality, so it is the exact number of acquires that succeed
    // before the exhausted answer begins; 0 makes the first acquire fail.
    uint32_t free_images = 0;
    VkResult exhausted = VK_NOT_READY;
    // Serves both as the count of acquired images and as the next index, so the images come out as
    // 0, 1, 2 and so on.
    uint32_t handed_out = 0;
    // Starts at 1 because a handle of 0 would equal VK_NULL_HANDLE.
    uint64_t next_semaphore = 1;
    // Create inserts and destroy erases, so an empty set at the end means that no created
    // semaphore was leaked.
    std::set<uint64_t> live_semaphores;
    std::set<uint64_t> signalled;
};
// Vulkan entry points carry no user data, so the fakes reach their state through this pointer. It
// is valid only between SetUp and TearDown.
fake_swapchain *g_fake = nullptr;

VkResult VKAPI_CALL fake_create_semaphore(VkDevice, const VkSemaphoreCreateInfo *,
                                          const VkAllocationCallbacks *, VkSemaphore *semaphore)
{
    const uint64_t handle = g_fake->next_semaphore++;
    g_fake->live_semaphores.insert(handle);
    *semaphore = reinterpret_cast<VkSemaphore>(handle);
    return VK_SUCCESS;
}

void VKAPI_CALL fake_destroy_semaphore(VkDevice, VkSemaphore semaphore, const VkAllocationCallbacks *)
{
    // Erasing a handle that is not in the set does nothing, so destroying a null handle is
    // accepted here as it is in Vulkan.
    g_fake->live_semaphores.erase(reinterpret_cast<uint64_t>(semaphore));
}

VkResult VKAPI_CALL fake_wait_idle(VkDevice)
{
    return VK_SUCCESS;
}

VkResult VKAPI_CALL fake_capabilities(VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR *capabilities)
{
    *capabilities = {};
    capabilities->minImageCount = 1;
    return VK_SUCCESS;
}

VkResult VKAPI_CALL fake_acquire(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore semaphore, VkFence,
                                 uint32_t *index)
{
    // The timeout argument is ignored, so the exhausted answer comes at once and no case really
    // waits. On that path neither the semaphore nor the index is touched.
    if (g_fake->handed_out == g_fake->free_images)
    {
        return g_fake->exhausted;
    }
    g_fake->signalled.insert(reinterpret_cast<uint64_t>(semaphore));
    *index = g_fake->handed_out++;
    return VK_SUCCESS;
}

class acquire_timeout_logic_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        g_fake = &m_fake;
    }
    void TearDown() override
    {
        g_fake = nullptr;
        vk_suite_test::TearDown();
    }

    /* A test object of `images` images on the faked entry points. */
    std::unique_ptr<acquire_timeout_test> make_test(uint32_t images)
    {
        std::unique_ptr<acquire_timeout_test> test(new acquire_timeout_test(m_suite));
        // Set by hand because no swapchain is created. Blocked cases compare this count with what
        // the walk obtains: 4 here against free_images 3 makes the walk fail.
        test->m_swap_chain_image_count = images;
        test->pfn_vkCreateSemaphore = fake_create_semaphore;
        test->pfn_vkDestroySemaphore = fake_destroy_semaphore;
        test->pfn_vkDeviceWaitIdle = fake_wait_idle;
        test->pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR = fake_capabilities;
        test->pfn_vkAcquireNextImageKHR = fake_acquire;
        return test;
    }

    fake_swapchain m_fake;
};

TEST_F(acquire_timeout_logic_test, blocked_cases_judge_the_answer_once_every_image_is_held)
{
    struct
    {
        const char *name;
        void (acquire_timeout_test::*body)();
        uint32_t free_images;
        VkResult exhausted;
        bool passes;
        // Text of the check that must appear in the recorded message; passing rows leave it empty
        // and it is not read for them.
        const char *failed_check;
    } const cases[] = {
        {"no timeout, not ready", &acquire_timeout_test::no_timeout_blocked, 4, VK_NOT_READY, true, ""},
        {"no timeout, timeout", &acquire_timeout_test::no_timeout_blocked, 4, VK_TIMEOUT, false,
         "acquire_result == VK_NOT_READY"},
        {"short timeout, timeout", &acquire_timeout_test::short_timeout_blocked, 4, VK_TIMEOUT, true, ""},
        {"short timeout, not ready", &acquire_timeout_test::short_timeout_blocked, 4, VK_NOT_READY, false,
         "acquire_result == VK_TIMEOUT"},
        /* A driver that keeps one image back fails the walk itself. */
        {"no timeout, one image kept", &acquire_timeout_test::no_timeout_blocked, 3, VK_NOT_READY, false,
         "num_exhausted_images==num_acquireable"},
        {"short timeout, one image kept", &acquire_timeout_test::short_timeout_blocked, 3, VK_NOT_READY,
         false, "num_exhausted_images==num_acquireable"},
    };
    for (const auto &c : cases)
    {
        // Assigned in place, so g_fake stays valid while handed_out and the semaphore sets left by
        // the previous row are cleared.
        m_fake = fake_swapchain();
        m_fake.free_images = c.free_images;
        m_fake.exhausted = c.exhausted;
        std::unique_ptr<acquire_timeout_test> test = make_test(4);
        // Results accumulate over the rows, so each row is judged by the difference from this
        // count.
        const size_t before = result_count();
        const bool ended = run([&]() { ((*test).*(c.body))(); });
        EXPECT_EQ(ended, c.passes) << c.name;
        if (c.passes)
        {
            EXPECT_EQ(result_count(), before) << c.name;
            EXPECT_TRUE(m_fake.live_semaphores.empty()) << c.name << ": every semaphore is destroyed";
        }
        else
        {
            // Must stop here on a mismatch: without a new result, last_kind and last_message would
            // describe an earlier one.
            ASSERT_EQ(result_count(), before + 1) << c.name;
            EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL) << c.name;
            EXPECT_NE(last_message().find(c.failed_check), std::string::npos)
                << c.name << ": " << last_message();
        }
    }
}

TEST_F(acquire_timeout_logic_test, pending_case_records_skip_on_a_swapchain_of_two_images)
{
    m_fake.free_images = 2;
    std::unique_ptr<acquire_timeout_test> test = make_test(2);
    const size_t before = result_count();
    stdout_capture capture;
    capture.start();
    const bool ended = run([&]() { test->blocking_timeout_pending(); });
    // Capture ends before the expectations, so their own failure output reaches the console and
    // not the compared text.
    const std::string console = capture.stop();
    // A skip still lets the body run to its end, unlike a failed check, which makes run return
    // false.
    EXPECT_TRUE(ended);
    ASSERT_EQ(result_count(), before + 1);
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP);
    EXPECT_EQ(last_message(), "Skipping: Swapchain does not have enough images to perform this test");
    EXPECT_EQ(console, "Skipping: Swapchain does not have enough images to perform this test\n");
    EXPECT_EQ(m_fake.handed_out, 0u) << "nothing is acquired";
    EXPECT_TRUE(m_fake.live_semaphores.empty()) << "every semaphore is destroyed";
}
} // namespace
