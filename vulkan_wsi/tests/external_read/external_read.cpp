/*
 * Clears one swapchain image in a render pass that draws nothing, then copies the image back and
 * compares its bytes with the clear colour. run() drives it all: init() prepares device, swapchain
 * and pipeline, then the image is acquired, cleared, brought to the present layout and read back.
 * The object passes itself to the readback as the checker, whose check() does the comparison. The
 * two functions at the end run the same path and differ only in who makes the last layout
 * transition.
 */
#include "external_read_tests.h"

#include "qarn_utf_check.h"
#include "wsi_test_setup.h"

// The three colour bytes differ from each other, so a swapped channel shows up as a mismatch.
const uint8_t reference_color[4] = {18, 52, 86, 255};

external_read_test::external_read_test(qarn_utf_suite *suite)
    : vktest_base(suite, 10, 10, 1, 1), m_pipeline(suite, *this), m_acquire_sem(VK_NULL_HANDLE),
      m_swap_image_index(0)
{
}

external_read_test::~external_read_test()
{
    // The device goes later, with the base classes, so the semaphore must go here. It is still
    // null when init() ended the test early.
    if (m_acquire_sem != VK_NULL_HANDLE)
    {
        pfn_vkDestroySemaphore(m_device, m_acquire_sem, nullptr);
    }
}

bool external_read_test::init(bool subpass_transition)
{
    wsi_setup_params params = {};
    params.extra_images = 0;
    params.present_mode = VK_PRESENT_MODE_FIFO_KHR;
    // The clear needs colour attachment usage, and the readback copies straight from the swapchain
    // image, which needs transfer source usage.
    params.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    params.depth_stencil = false;
    // Without the subpass transition the pass leaves the image in the layout that the barrier in
    // run() names as its old one; the two must agree.
    params.final_color_layout =
        subpass_transition ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    params.bgra_second_choice = true;
    params.create_command_buffer = true;
    params.create_render_pass = true;
    return wsi_standard_setup(*this, m_pipeline, params, nullptr) == WSI_SETUP_DONE;
}

void external_read_test::run(bool subpass_transition)
{
    if (!init(subpass_transition))
    {
        return;
    }

    VkSemaphoreCreateInfo semaphore_info = {};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkResult res = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &m_acquire_sem);
    VKTEST_CHECK_RESULT(res);
    res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, m_acquire_sem, VK_NULL_HANDLE,
                                    &m_swap_image_index);
    VKTEST_CHECK_RESULT(res);
    const VkImage image = m_swapchain_color_images[m_swap_image_index]->m_handle;

    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    VkClearValue clear = {};
    // Dividing by 255 makes the UNORM conversion give the byte back: 18 / 255 is about 0.0706,
    // which is stored as 18.
    clear.color.float32[0] = reference_color[0] / 255.0f;
    clear.color.float32[1] = reference_color[1] / 255.0f;
    clear.color.float32[2] = reference_color[2] / 255.0f;
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo pass = {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = m_pipeline.m_renderpass;
    pass.framebuffer = m_framebuffers[m_swap_image_index];
    pass.renderArea = {{0, 0}, m_window_rect.extent};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    pfn_vkCmdBeginRenderPass(m_command_buffer.m_handle, &pass, VK_SUBPASS_CONTENTS_INLINE);
    pfn_vkCmdEndRenderPass(m_command_buffer.m_handle);
    if (!subpass_transition)
    {
        // Makes the clear's writes available before the layout changes. Equal family indices mean
        // that no queue family ownership is transferred.
        VkImageMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        barrier.srcQueueFamilyIndex = 0;
        barrier.dstQueueFamilyIndex = 0;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        pfn_vkCmdPipelineBarrier(m_command_buffer.m_handle, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }
    m_command_buffer.end();
    // Colour output waits for the acquire semaphore, so nothing is written before the image is
    // handed over.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    m_queue.submit(m_command_buffer, &m_acquire_sem, 1, &wait_stage, nullptr, 0, VK_NULL_HANDLE);
    // The command buffer is passed on to the readback below, so its first submission must have
    // finished.
    m_queue.wait_idle();

    vktest_readback readback(*this);
    const std::vector<readback_source> sources = {
        {image, m_window_rect.extent, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT, m_format}};
    res = readback.copy_images(sources, m_command_buffer.m_handle, m_queue.m_handle, VK_NULL_HANDLE);
    VKTEST_CHECK_RESULT(res);
    const bool result = readback.check_images(*this);
    QARN_UTF_ASSERT(result);
    readback.release_images();
}

// Looks at the first pixel only. A wrong byte is reported by the expectations, not by the return
// value.
bool external_read_test::check(const std::vector<readback_data> &images)
{
    QARN_UTF_ASSERT(1 == images.size());
    const uint8_t *data = static_cast<const uint8_t *>(images[0].pixels) + images[0].offset;
    // In BGRA order blue comes first: 86 is expected in data[0] and 18 in data[2].
    if (m_format == VK_FORMAT_B8G8R8A8_UNORM)
    {
        QARN_UTF_EXPECT_U(reference_color[0], ==, data[2]);
        QARN_UTF_EXPECT_U(reference_color[1], ==, data[1]);
        QARN_UTF_EXPECT_U(reference_color[2], ==, data[0]);
    }
    else
    {
        QARN_UTF_ASSERT(m_format == VK_FORMAT_R8G8B8A8_UNORM);
        QARN_UTF_EXPECT_U(reference_color[0], ==, data[0]);
        QARN_UTF_EXPECT_U(reference_color[1], ==, data[1]);
        QARN_UTF_EXPECT_U(reference_color[2], ==, data[2]);
    }
    QARN_UTF_EXPECT_U(reference_color[3], ==, data[3]);
    return true;
}

void external_read_barrier_transition(qarn_utf_suite *suite)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    external_read_test test(suite);
    test.run(false);
}

void external_read_subpass_transition(qarn_utf_suite *suite)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    external_read_test test(suite);
    test.run(true);
}
