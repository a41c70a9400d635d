/* Several presentable images held at once: each cleared, then presented in acquisition order,
 * and the next ones in reverse order, 100 times. */

#include "swapchain_render_tests.h"

#include <algorithm>

#include "qarn_utf_check.h"
#include "wsi_test_setup.h"

// m_num_images stays 0 until run() works out how many images can be held, so the two helper
// methods do nothing in their loops before that.
swapchain_acquire_present_multi_images_test::swapchain_acquire_present_multi_images_test(
    qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 64, 64), m_num_images(0), m_pipeline(suite, *this)
{
}

swapchain_acquire_present_multi_images_test::~swapchain_acquire_present_multi_images_test() {}

void swapchain_acquire_present_multi_images_test::setup_and_run()
{
    wsi_setup_params params = {};
    params.extra_images = 3;
    params.present_mode = VK_PRESENT_MODE_FIFO_KHR;
    params.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The depth attachment requested here is why acquire_and_clear supplies two clear values.
    params.depth_stencil = true;
    params.final_color_layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    params.bgra_second_choice = false;
    params.create_command_buffer = true;
    params.create_render_pass = true;
    if (wsi_standard_setup(*this, m_pipeline, params, nullptr) != WSI_SETUP_DONE)
    {
        return;
    }
    run();
}

void swapchain_acquire_present_multi_images_test::run()
{
    // The arrays below have MULTI_IMAGES_MAX_HELD slots per half, so the count is capped at that.
    // It must not exceed the acquirable count either, because the acquires wait without a timeout
    // and could block for good while the test holds the other images.
    m_num_images = std::min(m_acquirable_image_count, MULTI_IMAGES_MAX_HELD);

    /* One set of semaphores per half-iteration: a half's semaphores may still have waits
     * pending when the other half acquires, so each set is reused only after the idle wait
     * that ends the iteration. */
    VkSemaphore acquire_complete_sem[2][MULTI_IMAGES_MAX_HELD] = {};
    VkSemaphore render_complete_sem[2][MULTI_IMAGES_MAX_HELD] = {};
    uint32_t image_index[MULTI_IMAGES_MAX_HELD] = {};
    // Both halves share this array, packed by m_num_images and not by the maximum. With 3 images,
    // the first half uses entries 0 to 2 and the second half entries 3 to 5.
    VkCommandBuffer cmdbuffer[2 * MULTI_IMAGES_MAX_HELD] = {};

    VkSemaphoreCreateInfo semaphore_info = {};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    semaphore_info.flags = 0;
    for (uint32_t half = 0; half < 2; ++half)
    {
        for (uint32_t i = 0; i < m_num_images; ++i)
        {
            VkResult result =
                pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &acquire_complete_sem[half][i]);
            VKTEST_CHECK_RESULT(result);
            result = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &render_complete_sem[half][i]);
            VKTEST_CHECK_RESULT(result);
        }
    }

    VkCommandPoolCreateInfo pool_info = {};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The reset flag lets each vkBeginCommandBuffer implicitly reset a buffer recorded in an
    // earlier iteration; without it, recording the same buffer again would be invalid.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult result = pfn_vkCreateCommandPool(m_device, &pool_info, nullptr, &pool);
    VKTEST_CHECK_RESULT(result);
    VkCommandBufferAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate_info.commandPool = pool;
    allocate_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate_info.commandBufferCount = 2 * m_num_images;
    result = pfn_vkAllocateCommandBuffers(m_device, &allocate_info, cmdbuffer);
    VKTEST_CHECK_RESULT(result);

    for (uint32_t iteration = 0; iteration < MULTI_IMAGES_ITERATIONS; ++iteration)
    {
        acquire_and_clear(acquire_complete_sem[0], image_index, render_complete_sem[0], cmdbuffer);
        present_images(render_complete_sem[0], image_index, false);
        // The second half reuses image_index, which is fine because the presents of the first half
        // have already read their values. Its command buffers and semaphores are separate, since
        // the first half's may still be in use by the queue.
        acquire_and_clear(acquire_complete_sem[1], image_index, render_complete_sem[1],
                          cmdbuffer + m_num_images);
        present_images(render_complete_sem[1], image_index, true);
        m_queue.wait_idle();
    }

    // The idle wait of the last iteration has finished the submitted work, so the semaphores and
    // command buffers can go. Slots from m_num_images upwards were never created and are not
    // visited.
    for (uint32_t half = 0; half < 2; ++half)
    {
        for (uint32_t i = 0; i < m_num_images; ++i)
        {
            pfn_vkDestroySemaphore(m_device, acquire_complete_sem[half][i], nullptr);
            pfn_vkDestroySemaphore(m_device, render_complete_sem[half][i], nullptr);
        }
    }
    pfn_vkFreeCommandBuffers(m_device, pool, 2 * m_num_images, cmdbuffer);
    pfn_vkDestroyCommandPool(m_device, pool, nullptr);
}

// Acquires m_num_images images without presenting any in between, so they are all held at once on
// return. Image i waits on acquire semaphore i and signals render semaphore i, which
// present_images must then wait on to leave both ready for reuse.
void swapchain_acquire_present_multi_images_test::acquire_and_clear(VkSemaphore *acquire_complete_sem,
                                                                    uint32_t *image_index,
                                                                    VkSemaphore *render_complete_sem,
                                                                    VkCommandBuffer *command_buffers)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (acquire_complete_sem));
    QARN_UTF_ASSERT_P(nullptr, !=, (image_index));
    for (uint32_t i = 0; i < m_num_images; ++i)
    {
        VkResult result = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX,
                                                    acquire_complete_sem[i], VK_NULL_HANDLE, &image_index[i]);
        VKTEST_CHECK_RESULT(result);

        VkCommandBufferBeginInfo begin = {};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = 0;
        result = pfn_vkBeginCommandBuffer(command_buffers[i], &begin);
        VKTEST_CHECK_RESULT(result);
        VkClearValue clears[2] = {};
        // The colour depends on the slot and not on the image. Slot 0 gives (1, 0.5, 0.25, 0.125)
        // and slot 1 gives (1, 1, 0.5, 0.25); from slot 2 on, green passes 1 and is clamped in an
        // unsigned normalised format.
        const float step = static_cast<float>(i + 1);
        clears[0].color.float32[0] = 1.0f;
        clears[0].color.float32[1] = 0.5f * step;
        clears[0].color.float32[2] = 0.25f * step;
        clears[0].color.float32[3] = 0.125f * step;
        clears[1].depthStencil = {1.0f, 0};
        VkRenderPassBeginInfo pass = {};
        pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        pass.renderPass = m_pipeline.m_renderpass;
        // Images may be acquired in any order, so the framebuffer is chosen by the returned index:
        // if slot 0 receives image 2, it uses framebuffer 2.
        pass.framebuffer = m_framebuffers[image_index[i]];
        pass.renderArea = {{0, 0}, m_window_rect.extent};
        pass.clearValueCount = 2;
        pass.pClearValues = clears;
        // Nothing is drawn between begin and end; the attachments are written only through the
        // pass's load and store operations.
        pfn_vkCmdBeginRenderPass(command_buffers[i], &pass, VK_SUBPASS_CONTENTS_INLINE);
        pfn_vkCmdEndRenderPass(command_buffers[i]);
        result = pfn_vkEndCommandBuffer(command_buffers[i]);
        VKTEST_CHECK_RESULT(result);

        // Only colour output has to wait for the acquire; earlier stages may start before the
        // image is available.
        const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submit = {};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &acquire_complete_sem[i];
        submit.pWaitDstStageMask = &wait_stage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &command_buffers[i];
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &render_complete_sem[i];
        result = pfn_vkQueueSubmit(m_queue.m_handle, 1, &submit, VK_NULL_HANDLE);
        VKTEST_CHECK_RESULT(result);
    }
}

void swapchain_acquire_present_multi_images_test::present_images(VkSemaphore *render_complete_sem,
                                                                 uint32_t *image_index, bool reverse)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (render_complete_sem));
    QARN_UTF_ASSERT_P(nullptr, !=, (image_index));
    for (uint32_t i = 0; i < m_num_images; ++i)
    {
        // With 3 images, reverse gives k = 2, 1, 0. The semaphore and the image index use the same
        // k, so each image still waits for its own clear. One present call per image fixes the
        // order in which they are queued.
        const uint32_t k = reverse ? m_num_images - 1 - i : i;
        VkPresentInfoKHR present = {};
        present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &render_complete_sem[k];
        present.swapchainCount = 1;
        present.pSwapchains = &m_swapchain.m_handle;
        present.pImageIndices = &image_index[k];
        const VkResult result = pfn_vkQueuePresentKHR(m_queue.m_handle, &present);
        VKTEST_CHECK_RESULT(result);
    }
}

void swapchain_acquire_present_multi_images(qarn_utf_suite *suite)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    swapchain_acquire_present_multi_images_test test(suite);
    test.setup_and_run();
}
