/*
 * Times the present call of one frame against the queue's idle wait that follows, to show that
 * presenting does not block until rendering is done. queue_present_khr sets the test object up
 * once, then calls time_present_frame repeatedly, doubling the instance count held in that object
 * until a frame lasts long enough to judge. Swapchain, framebuffers and command buffer are reused
 * between frames, while each frame makes its own pair of semaphores.
 */
#include "textured_triangle_tests.h"

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"
#include "wsi_test_setup.h"

namespace
{
/* A frame must last this long (present and idle wait together) before it is judged. */
const int64_t measurable_frame_ns = 2000000000ll;
} // namespace

queue_present_khr_test::queue_present_khr_test(qarn_utf_suite *suite)
    : vktest_base(suite, 128, 128, 512, 512), m_pipeline(suite, *this)
{
}

queue_present_khr_test::~queue_present_khr_test() {}

bool queue_present_khr_test::init()
{
    wsi_setup_params params = {};
    params.extra_images = 1;
    params.present_mode = VK_PRESENT_MODE_FIFO_KHR;
    params.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    params.depth_stencil = true;
    // The render pass leaves the image in the present layout, so time_present_frame can present it
    // without a barrier of its own.
    params.final_color_layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    params.create_command_buffer = true;
    params.create_render_pass = true;
    if (wsi_standard_setup(*this, m_pipeline, params, nullptr) != WSI_SETUP_DONE)
    {
        return false;
    }
    m_pipeline.setup_default_pipeline(m_window_rect.extent.width, m_window_rect.extent.height);
    // The barrier is recorded into the pipeline's own command buffer and waited for here, so none
    // of its work falls into a timed frame.
    m_pipeline.record_texture_barrier();
    m_queue.submit(m_pipeline.m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();
    return true;
}

bool queue_present_khr_test::time_present_frame()
{
    VkSemaphoreCreateInfo semaphore_info = {};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquire_complete_sem = VK_NULL_HANDLE;
    VkSemaphore render_complete_sem = VK_NULL_HANDLE;
    VkResult res = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &acquire_complete_sem);
    VKTEST_CHECK_RESULT(res);
    res = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &render_complete_sem);
    VKTEST_CHECK_RESULT(res);

    uint32_t current_buffer = 0;
    res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, acquire_complete_sem,
                                    VK_NULL_HANDLE, &current_buffer);
    VKTEST_CHECK_RESULT(res);

    const uint32_t width = m_window_rect.extent.width;
    const uint32_t height = m_window_rect.extent.height;
    m_pipeline.record_draw(m_framebuffers[current_buffer], width, height, VKTEST_QUAD_VERTEX_COUNT, true,
                           m_command_buffer, m_num_draw_instances);
    // Colour output waits for the acquired image; earlier stages such as vertex work may start
    // before it is available.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    m_queue.submit(m_command_buffer, &acquire_complete_sem, 1, &wait_stage, &render_complete_sem, 1,
                   VK_NULL_HANDLE);

    // Starts as a non-success value, so the check after the present fails if the call leaves the
    // result unwritten.
    VkResult results[1] = {static_cast<VkResult>(-1)};
    VkPresentInfoKHR present = {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &render_complete_sem;
    present.swapchainCount = 1;
    present.pSwapchains = &m_swapchain.m_handle;
    present.pImageIndices = &current_buffer;
    present.pResults = results;

    const int64_t t0 = static_cast<int64_t>(qarn_tpi_get_time_ns());
    res = pfn_vkQueuePresentKHR(m_queue.m_handle, &present);
    const int64_t t1 = static_cast<int64_t>(qarn_tpi_get_time_ns());
    VKTEST_CHECK_RESULT(res);
    for (uint32_t i = 0; i < present.swapchainCount; ++i)
    {
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (present.pResults[i]));
    }

    // A fresh start time keeps the result checks above out of both intervals.
    const int64_t t2 = static_cast<int64_t>(qarn_tpi_get_time_ns());
    m_queue.wait_idle();
    const int64_t t3 = static_cast<int64_t>(qarn_tpi_get_time_ns());
    pfn_vkDestroySemaphore(m_device, acquire_complete_sem, nullptr);
    pfn_vkDestroySemaphore(m_device, render_complete_sem, nullptr);

    const int64_t queue_present_khr_time = t1 - t0;
    const int64_t queue_wait_idle_time = t3 - t2;
    if (queue_present_khr_time + queue_wait_idle_time < measurable_frame_ns)
    {
        return false;
    }
    // The present may take at most half the idle wait: 0.6 s against 1.6 s passes (0.6 <= 0.8),
    // 0.9 s against 1.2 s fails (0.9 > 0.6).
    QARN_UTF_ASSERT_I(queue_present_khr_time, <=, queue_wait_idle_time / 2LL);
    return true;
}

void queue_present_khr(qarn_utf_suite *suite)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    queue_present_khr_test test(suite);
    if (!test.init())
    {
        return;
    }
    while (!test.time_present_frame())
    {
        // The limit is tested after doubling: 65536 may grow to 131072, but 131072 would become
        // 262144 and fail.
        test.m_num_draw_instances *= 2;
        QARN_UTF_ASSERT(test.m_num_draw_instances < 200000);
    }
}
