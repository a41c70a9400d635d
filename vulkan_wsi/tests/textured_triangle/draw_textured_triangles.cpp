/*
 * Animates a textured quad and presents it for a fixed number of frames under one present mode.
 * The two entry points at the end differ only in the mode they hand to
 * run_draw_textured_triangles, which builds the test on the stack, sets it up with init and calls
 * draw_frames only after VK_SUCCESS. The animation state lives solely in the mapped vertex buffer:
 * each frame nudges the positions the previous frame left there. The queue is drained after every
 * present, so frames never overlap.
 */
#include "textured_triangle_tests.h"

#include "qarn_utf_check.h"
#include "wsi_test_setup.h"

namespace
{
const wsi_setup_params textured_triangle_setup(VkPresentModeKHR mode)
{
    wsi_setup_params params = {};
    params.extra_images = 1;
    params.present_mode = mode;
    params.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    params.depth_stencil = true;
    // The render pass leaves the image in the layout presentation requires, so draw_frames
    // presents straight after the draw without recording a layout barrier.
    params.final_color_layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    params.bgra_second_choice = false;
    params.create_command_buffer = true;
    params.create_render_pass = true;
    return params;
}

const float step = 0.01f;
} // namespace

draw_textured_triangles_test::draw_textured_triangles_test(qarn_utf_suite *suite)
    : vktest_base(suite, 128, 128, 512, 512), m_pipeline(suite, *this)
{
}

draw_textured_triangles_test::~draw_textured_triangles_test() {}

VkResult draw_textured_triangles_test::init(VkPresentModeKHR mode)
{
    VkResult swapchain_result = VK_SUCCESS;
    const wsi_setup_status status =
        wsi_standard_setup(*this, m_pipeline, textured_triangle_setup(mode), &swapchain_result);
    // swapchain_result starts as VK_SUCCESS, so a missing device needs its own error code;
    // otherwise the caller could go on to draw_frames without a device.
    if (status == WSI_SETUP_NO_DEVICE)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return swapchain_result;
}

void move_textured_triangle_vertices(float *vertices)
{
    float *v = vertices;
    const uint32_t stride = VKTEST_QUAD_VERTEX_FLOATS;
    /* vertex 0 */
    v[0] += step;
    if (v[0] >= 1.0f)
    {
        v[0] = -1.0f;
    }
    /* vertex 1 */
    v[stride + 1] += step;
    if (v[stride + 1] >= 1.0f)
    {
        v[stride + 1] = -1.0f;
    }
    /* vertex 2: y follows the new x, and keeps it when x wraps */
    v[2 * stride] -= step;
    // The copy comes before the wrap, so y lags one call behind: x = -0.995 gives y = -1.005 while
    // x wraps to 1.0, and the next call sets both to 0.99.
    v[2 * stride + 1] = v[2 * stride];
    if (v[2 * stride] <= -1.0f)
    {
        v[2 * stride] = 1.0f;
    }
    /* vertex 3 */
    v[3 * stride] -= step;
    if (v[3 * stride] <= -1.0f)
    {
        v[3 * stride] = 1.0f;
    }
    /* vertex 4 */
    v[4 * stride + 1] -= step;
    if (v[4 * stride + 1] <= -1.0f)
    {
        v[4 * stride + 1] = 1.0f;
    }
    /* vertex 5: y follows the new x, and keeps it when x wraps */
    v[5 * stride] += step;
    v[5 * stride + 1] = v[5 * stride];
    if (v[5 * stride] >= 1.0f)
    {
        v[5 * stride] = -1.0f;
    }
}

void draw_textured_triangles_test::draw_frames()
{
    VkPhysicalDeviceFeatures features = {};
    pfn_vkGetPhysicalDeviceFeatures(m_physical_device, &features);
    // Tested before any pipeline setup or submission, so a skip draws nothing.
    if (features.samplerAnisotropy != VK_TRUE)
    {
        qarn_utf_test_skip("Current device doesn't support anisotropy feature!");
        return;
    }

    const uint32_t width = m_window_rect.extent.width;
    const uint32_t height = m_window_rect.extent.height;
    m_pipeline.setup_default_pipeline(width, height);
    m_pipeline.record_texture_barrier();
    m_queue.submit(m_pipeline.m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // The texture barrier must finish before the frame loop starts its own submissions.
    m_queue.wait_idle();

    VkSemaphoreCreateInfo semaphore_info = {};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    semaphore_info.flags = 0;
    for (uint32_t frame = 0; frame < DRAW_TEXTURED_TRIANGLES_FRAMES; ++frame)
    {
        VkSemaphore acquire_complete_sem = VK_NULL_HANDLE;
        VkSemaphore render_complete_sem = VK_NULL_HANDLE;
        VkResult res = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &acquire_complete_sem);
        VKTEST_CHECK_RESULT(res);
        res = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &render_complete_sem);
        VKTEST_CHECK_RESULT(res);

        uint32_t current_buffer = 0;
        // The index can come back before the image is ready for rendering, so the draw has to wait
        // on acquire_complete_sem.
        res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, acquire_complete_sem,
                                        VK_NULL_HANDLE, &current_buffer);
        VKTEST_CHECK_RESULT(res);

        void *mapped = nullptr;
        res = pfn_vkMapMemory(m_device, m_pipeline.m_vbo_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        VKTEST_CHECK_RESULT(res);
        // Writing here cannot race with the previous draw, because that frame ended with an idle
        // queue.
        move_textured_triangle_vertices(static_cast<float *>(mapped));
        pfn_vkUnmapMemory(m_device, m_pipeline.m_vbo_memory);

        m_pipeline.record_draw(m_framebuffers[current_buffer], width, height, VKTEST_QUAD_VERTEX_COUNT, true,
                               m_command_buffer, m_num_draw_instances);

        // Only colour output waits for the acquired image; vertex work may start earlier.
        const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        m_queue.submit(m_command_buffer, &acquire_complete_sem, 1, &wait_stage, &render_complete_sem, 1,
                       VK_NULL_HANDLE);

        VkPresentInfoKHR present = {};
        present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &render_complete_sem;
        present.swapchainCount = 1;
        present.pSwapchains = &m_swapchain.m_handle;
        present.pImageIndices = &current_buffer;
        present.pResults = nullptr;
        res = pfn_vkQueuePresentKHR(m_queue.m_handle, &present);
        VKTEST_CHECK_RESULT(res);

        // Draining the queue lets the next frame re-record the same command buffer and rewrite the
        // vertices, and comes before this frame's semaphores are destroyed.
        m_queue.wait_idle();
        pfn_vkDestroySemaphore(m_device, acquire_complete_sem, nullptr);
        pfn_vkDestroySemaphore(m_device, render_complete_sem, nullptr);
    }
}

void run_draw_textured_triangles(qarn_utf_suite *suite, VkPresentModeKHR mode)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    draw_textured_triangles_test test(suite);
    const VkResult result = test.init(mode);
    if (result == VK_SUCCESS)
    {
        test.draw_frames();
        return;
    }
    // Ends the run without reporting a skip or failure here.
    if (result == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    // Vulkan makes mailbox optional but requires FIFO wherever a surface can be presented to, so
    // the same setup error is a skip for one and a failure for the other. The missing-device error
    // from init takes this route too.
    if (mode == VK_PRESENT_MODE_MAILBOX_KHR)
    {
        qarn_utf_test_skip("VK_PRESENT_MODE_MAILBOX_KHR is unsupported.");
    }
    else if (mode == VK_PRESENT_MODE_FIFO_KHR)
    {
        qarn_utf_test_fail("Could not create a swap chain with VK_PRESENT_MODE_FIFO_KHR.");
    }
    else
    {
        qarn_utf_test_fail("Unsupported present mode.");
    }
}

void draw_textured_triangles_fifo(qarn_utf_suite *suite)
{
    run_draw_textured_triangles(suite, VK_PRESENT_MODE_FIFO_KHR);
}

void draw_textured_triangles_mailbox(qarn_utf_suite *suite)
{
    run_draw_textured_triangles(suite, VK_PRESENT_MODE_MAILBOX_KHR);
}
