/*
 * Draws a quad for a few frames into images that the test creates itself and binds to the
 * swapchain's memory, instead of the images the swapchain returns. run() builds everything in
 * dependency order and then calls draw_frame() repeatedly. The new images take the place of the
 * originals in the base class's list, so code that reads that list works on the bound images. Each
 * frame acquires an index, renders and presents it, and idles the queue between steps instead of
 * using semaphores.
 */
#include "qarn_vulkan_wsi_swapchain_image_tests.h"

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

namespace
{
const uint32_t create_and_bind_frames = 5;
}

swapchain_create_and_bind_images_test::swapchain_create_and_bind_images_test(qarn_utf_suite *suite)
    : vktest_base(suite, 128, 128, 512, 512), m_pipeline(suite, *this)
{
}

swapchain_create_and_bind_images_test::~swapchain_create_and_bind_images_test() {}

// Swaps every wrapper in the base class's list for a new image bound to the same swapchain memory.
// It must run before the image views are created, so that they can refer to the new images.
void swapchain_create_and_bind_images_test::create_and_bind_images()
{
    create_swapchain_images();
    std::vector<std::unique_ptr<vktest_swapchain_image>> &base_images = vktest_base::m_swapchain_color_images;
    // This vector belongs to the derived class and hides the base's member of the same name, hence
    // the qualified name above.
    m_swapchain_color_images.resize(base_images.size());
    for (size_t i = 0; i < base_images.size(); ++i)
    {
        // The original wrapper is kept rather than destroyed, and the base slot is left empty for
        // the new one.
        m_swapchain_color_images[i] = std::move(base_images[i]);
        base_images[i].reset(new vktest_swapchain_image(*this, m_swapchain, VK_NULL_HANDLE));
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (base_images[i]->create_handle()));
        // Position i in the list must match swapchain image i, because draw_frame() uses the
        // acquired index to pick both the image and the framebuffer.
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                          (base_images[i]->bind_swapchain_memory(get_swapchain(), static_cast<uint32_t>(i))));
    }
}

// Renders and presents one frame, strictly one step at a time. The CPU waits for the acquire fence
// and for every submission, so neither the submits nor the present need semaphores.
void swapchain_create_and_bind_images_test::draw_frame()
{
    VkFenceCreateInfo fence_info = {};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence acquire_fence = VK_NULL_HANDLE;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkCreateFence(m_device, &fence_info, nullptr, &acquire_fence)));
    uint32_t image_index = 0;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkAcquireNextImageKHR(m_device, get_swapchain().m_handle, UINT64_MAX,
                                                 VK_NULL_HANDLE, acquire_fence, &image_index)));
    // Rendering may start only when the image is really available, and the fence may be destroyed
    // only when it is no longer pending.
    vkWaitForFences(m_device, 1, &acquire_fence, VK_TRUE, UINT64_MAX);
    vkDestroyFence(m_device, acquire_fence, nullptr);

    // Starting from UNDEFINED in every frame means the previous contents are not kept; the render
    // pass also begins from UNDEFINED.
    vktest_image_layout tracker(vktest_base::m_swapchain_color_images[image_index]->m_handle,
                                VK_IMAGE_LAYOUT_UNDEFINED);
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    tracker.transition(VK_IMAGE_LAYOUT_GENERAL, m_command_buffer.m_handle,
                       VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0,
                       VK_IMAGE_ASPECT_COLOR_BIT, VKTEST_QUEUE_FAMILY, VKTEST_QUEUE_FAMILY);
    m_command_buffer.end();
    m_queue.submit(m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // The command buffer is reset and recorded again for the draw, which is allowed only after
    // this submission has finished.
    m_queue.wait_idle();
    m_command_buffer.reset();

    m_pipeline.record_draw(m_framebuffers[image_index], m_window_rect.extent.width,
                           m_window_rect.extent.height, VKTEST_QUAD_VERTEX_COUNT, true, m_command_buffer, 1);
    m_queue.submit(m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();
    m_command_buffer.reset();
    /* The render pass itself leaves the image ready to present. */
    tracker.m_current = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;

    VkPresentInfoKHR present = {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.swapchainCount = 1;
    present.pSwapchains = &get_swapchain().m_handle;
    present.pImageIndices = &image_index;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (pfn_vkQueuePresentKHR(m_queue.m_handle, &present)));
    m_queue.wait_idle();
}

void swapchain_create_and_bind_images_test::run()
{
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
    set_preferred_formats(formats, 1);
    if (!init_instance_device())
    {
        return;
    }
    m_pipeline.init_command_buffer(m_device, false);
    create_surface(false);
    // An unsupported usage ends the test without a failure.
    if (create_swapchain(1, VK_PRESENT_MODE_FIFO_KHR, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         VK_FORMAT_UNDEFINED, nullptr) == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    create_and_bind_images();
    create_depth_stencil_images(VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_D24_UNORM_S8_UINT);
    create_image_views(VK_FORMAT_D24_UNORM_S8_UINT);
    // Reset permission on the pool is needed because draw_frame() resets the buffer twice per
    // frame.
    create_command_buffer(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                          VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    m_pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                  VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                  m_format, m_depth_format, true);
    // Framebuffers combine the render pass with the colour and depth views, so both must exist by
    // now. They are indexed by swapchain image.
    m_framebuffers =
        m_pipeline.create_framebuffers(m_window_rect.extent.width, m_window_rect.extent.height,
                                       m_swap_chain_image_count, m_swap_color_views, m_swap_ds_views);
    m_pipeline.setup_default_pipeline(m_window_rect.extent.width, m_window_rect.extent.height);
    /* The quad samples the texture: it must leave PREINITIALIZED first. */
    m_pipeline.record_texture_barrier();
    m_queue.submit(m_pipeline.m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // The texture's layout change must be complete before the first frame samples it.
    m_queue.wait_idle();
    for (uint32_t i = 0; i < create_and_bind_frames; ++i)
    {
        qarn_tpi_printf("Iteration %d\n", static_cast<int>(i));
        draw_frame();
    }
}

void swapchain_create_and_bind_images(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    swapchain_create_and_bind_images_test test(suite);
    test.run();
}
