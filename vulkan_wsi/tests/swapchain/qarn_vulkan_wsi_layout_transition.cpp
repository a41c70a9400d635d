/*
 * Acquires as many swapchain images as the driver will give and moves them out of the undefined
 * layout with pipeline barriers, without presenting anything. layout_transition sets up the
 * device, surface, swapchain and image wrappers in that order, and run() then does the Vulkan
 * work. run() has two phases: it collects image indices, then records barriers for just those
 * indices into one command buffer and submits it once. The held flags link the phases, because an
 * image that has not been acquired must not be touched.
 */
#include "qarn_vulkan_wsi_swapchain_image_tests.h"

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

layout_transition_test::layout_transition_test(qarn_utf_suite *suite) : vktest_base(suite, 0, 0, 48, 48) {}

layout_transition_test::~layout_transition_test() {}

void layout_transition_test::init()
{
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM};
    set_preferred_formats(formats, 2);
    const bool init = init_instance_device();
    QARN_UTF_ASSERT(init, "Failed to initialize device");
}

namespace
{
// Records one colour-image barrier from UNDEFINED to new_layout. Since UNDEFINED is accepted as
// the old layout whatever the image's current layout is, run() can use this twice on the same
// image, at the price of its contents.
void record_barrier(const vktest_base &base, VkCommandBuffer command_buffer, VkImage image,
                    VkImageLayout new_layout)
{
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // No earlier write has to be made available, because the old contents are discarded.
    barrier.srcAccessMask = 0;
    barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = new_layout;
    // Equal source and destination families mean that no queue ownership transfer takes place.
    barrier.srcQueueFamilyIndex = VKTEST_QUEUE_FAMILY;
    barrier.dstQueueFamilyIndex = VKTEST_QUEUE_FAMILY;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    base.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                  &barrier);
}
} // namespace

void layout_transition_test::run()
{
    const uint32_t count = m_swap_chain_image_count;
    VkCommandPoolCreateInfo pool_info = {};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = VKTEST_QUEUE_FAMILY;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult result = pfn_vkCreateCommandPool(m_device, &pool_info, nullptr, &pool);
    VKTEST_CHECK_RESULT(result);
    VkCommandBufferAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate_info.commandPool = pool;
    allocate_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate_info.commandBufferCount = 1;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    result = pfn_vkAllocateCommandBuffers(m_device, &allocate_info, &command_buffer);
    VKTEST_CHECK_RESULT(result);
    VkFenceCreateInfo fence_info = {};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    result = vkCreateFence(m_device, &fence_info, nullptr, &fence);
    VKTEST_CHECK_RESULT(result);

    /* Hold as many images as the swapchain hands out: a driver may keep some back until a
     * present, so every acquire is bounded and only held images are transitioned. */
    std::vector<bool> held(count, false);
    uint32_t held_count = 0;
    uint32_t last_held = 0;
    // Suppose count is 3 and the driver gives out 0 and 2, then times out: held is {true, false,
    // true}, held_count and last_held are both 2, and image 1 gets no barrier.
    for (uint32_t i = 0; i < count; ++i)
    {
        qarn_tpi_printf("Acquiring image %d\n", static_cast<int>(i));
        uint32_t image_index = 0;
        result = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, SWAPCHAIN_IMAGE_ACQUIRE_TIMEOUT_NS,
                                           VK_NULL_HANDLE, fence, &image_index);
        // The fence is not signalled when no image was acquired, so the loop must leave before the
        // wait below, which has no time limit.
        if (result == VK_NOT_READY || result == VK_TIMEOUT)
        {
            qarn_tpi_printf("No further image to acquire after %u\n", held_count);
            break;
        }
        // VK_SUBOPTIMAL_KHR still hands over an image, so it counts as a successful acquire.
        QARN_UTF_ASSERT(result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR, "acquire answered %d",
                        static_cast<int>(result));
        QARN_UTF_ASSERT_U(image_index, <, count);
        QARN_UTF_ASSERT(!held[image_index], "image %u was handed out twice", image_index);
        result = vkWaitForFences(m_device, 1, &fence, VK_TRUE, UINT64_MAX);
        VKTEST_CHECK_RESULT(result);
        // The same fence serves the next acquire, which requires it to be unsignalled.
        result = vkResetFences(m_device, 1, &fence);
        VKTEST_CHECK_RESULT(result);
        held[image_index] = true;
        ++held_count;
        // Keeps the highest index held, which need not be the one acquired last.
        last_held = image_index > last_held ? image_index : last_held;
    }
    QARN_UTF_ASSERT_U(held_count, >, 0u, "no swapchain image could be acquired");

    VkCommandBufferBeginInfo begin_info = {};
    begin_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    result = pfn_vkBeginCommandBuffer(command_buffer, &begin_info);
    VKTEST_CHECK_RESULT(result);
    for (uint32_t k = 0; k < count; ++k)
    {
        if (!held[k])
        {
            continue;
        }
        record_barrier(*this, command_buffer, vktest_base::m_swapchain_color_images[k]->m_handle,
                       VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        qarn_tpi_printf("Swapchain[%d]: UNDEFINED -> PRESENT_SRC\n", static_cast<int>(k));
    }
    // This image already had a barrier to PRESENT_SRC in the loop above. Starting from UNDEFINED
    // again keeps the second barrier valid in the same command buffer.
    record_barrier(*this, command_buffer, vktest_base::m_swapchain_color_images[last_held]->m_handle,
                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    qarn_tpi_printf("Swapchain[1]: UNDEFINED -> COLOR_ATTACHMENT_OPTIMAL\n");
    result = pfn_vkEndCommandBuffer(command_buffer);
    VKTEST_CHECK_RESULT(result);

    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command_buffer;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (vkQueueSubmit(m_queue.m_handle, 1, &submit, nullptr)));
    // The command buffer, its pool and the fence may be destroyed only after the queue has
    // finished with them; the submit has no fence, so idling the queue is the wait.
    m_queue.wait_idle();
    pfn_vkFreeCommandBuffers(m_device, pool, 1, &command_buffer);
    pfn_vkDestroyCommandPool(m_device, pool, nullptr);
    vkDestroyFence(m_device, fence, nullptr);
}

void layout_transition(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    layout_transition_test test(suite);
    test.init();
    test.create_surface(false);
    // A surface that lacks one of these usages ends the test early without a failure.
    if (test.create_swapchain(0, VK_PRESENT_MODE_FIFO_KHR,
                              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                              VK_FORMAT_UNDEFINED, nullptr) == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    test.create_swapchain_images();
    qarn_tpi_printf("Max number of swapchain images %d\n", static_cast<int>(test.m_acquirable_image_count));
    test.run();
}
