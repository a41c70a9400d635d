/*
 * Checks that a fence passed to an image acquire becomes signalled. The entry function sets up a
 * device, a surface and a FIFO swapchain, returning early if one of these steps can't be met, and
 * run() then acquires one image and blocks on the fence. Nothing is drawn or presented.
 */
#include "qarn_vulkan_wsi_acquire_tests.h"

#include "qarn_utf_check.h"
#include "wsi_test_setup.h"

swapchain_wait_for_acquire_fence_test::swapchain_wait_for_acquire_fence_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 64, 64)
{
}

swapchain_wait_for_acquire_fence_test::~swapchain_wait_for_acquire_fence_test() {}

void swapchain_wait_for_acquire_fence_test::run()
{
    VkFenceCreateInfo fence_info = {};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    VkResult result = vkCreateFence(m_device, &fence_info, nullptr, &fence);
    VKTEST_CHECK_RESULT(result);

    uint32_t image_index = 0;
    // The semaphore is null, so the fence is the only signal that the image is ready. Both
    // timeouts are unlimited, so a driver that never signals shows up as a hang and not as an
    // error code.
    result = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, VK_NULL_HANDLE, fence,
                                       &image_index);
    VKTEST_CHECK_RESULT(result);
    result = vkWaitForFences(m_device, 1, &fence, VK_TRUE, UINT64_MAX);
    VKTEST_CHECK_RESULT(result);
    // The fence may be destroyed only once the acquire has finished with it, which the wait above
    // guarantees.
    vkDestroyFence(m_device, fence, nullptr);
}

void swapchain_wait_for_acquire_fence(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    swapchain_wait_for_acquire_fence_test test(suite);
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    test.set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
    test.set_preferred_formats(formats, 1);
    if (!test.init_instance_device())
    {
        return;
    }
    test.create_surface(false);
    if (test.create_swapchain(1, VK_PRESENT_MODE_FIFO_KHR, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                              VK_FORMAT_UNDEFINED, nullptr) == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    test.create_swapchain_images();
    test.run();
}
