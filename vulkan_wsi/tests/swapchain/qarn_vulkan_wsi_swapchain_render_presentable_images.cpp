/*
 * Draws one frame into a swapchain image in a shared present mode and presents it. The entry
 * function works through the setup, leaving early when the platform, device, usage or present mode
 * is not available, and then hands over to run(). That method builds a colour-only render pass,
 * framebuffers and pipeline, acquires an image, moves it to the shared layout, draws and presents.
 * No semaphores are used: a fence wait after the acquire and an idle wait after each submission
 * keep the steps in order, so those waits can't be dropped or moved on their own.
 */
#include "qarn_vulkan_wsi_front_buffer_test.h"
#include "qarn_vulkan_wsi_swapchain_image_tests.h"

#include "qarn_utf_check.h"

swapchain_render_presentable_images_test::swapchain_render_presentable_images_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 64, 64), m_pipeline(suite, *this)
{
}

swapchain_render_presentable_images_test::~swapchain_render_presentable_images_test() {}

void swapchain_render_presentable_images_test::run()
{
    m_pipeline.init_command_buffer(m_device, false);
    const uint32_t image_width = m_window_rect.extent.width;
    const uint32_t image_height = m_window_rect.extent.height;
    // Vulkan doesn't allow a framebuffer with a zero width or height, so an empty window has to
    // stop the test here.
    QARN_UTF_ASSERT(image_width != 0 && image_height != 0);

    /* The pass keeps the shared image in the one layout it is presented from. */
    VkAttachmentDescription attachment = {};
    attachment.format = m_format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // LOAD and STORE keep the image's texels across the pass, so what the draw leaves uncovered is
    // not thrown away.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR;
    attachment.finalLayout = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR;
    // Index 0 points at the only attachment. Its layout equals initialLayout and finalLayout, so
    // the pass performs no layout change of its own and relies on the image being in that layout
    // already.
    VkAttachmentReference colour_reference = {0, VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_reference;
    VkRenderPassCreateInfo render_pass_info = {};
    render_pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    render_pass_info.attachmentCount = 1;
    render_pass_info.pAttachments = &attachment;
    render_pass_info.subpassCount = 1;
    render_pass_info.pSubpasses = &subpass;
    // The pass goes straight into m_pipeline and must exist before the framebuffers, which are
    // made for it. Having one attachment, it needs m_has_depth off and null depth views in the
    // calls that follow.
    VkResult res = pfn_vkCreateRenderPass(m_device, &render_pass_info, nullptr, &m_pipeline.m_renderpass);
    VKTEST_CHECK_RESULT(res);
    m_pipeline.m_has_depth = false;

    m_framebuffers = m_pipeline.create_framebuffers(image_width, image_height, m_swap_chain_image_count,
                                                    m_swap_color_views, nullptr);
    m_pipeline.setup_default_pipeline(image_width, image_height);
    m_pipeline.record_texture_barrier();
    m_queue.submit(m_pipeline.m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // Draining the queue ends the work in the pipeline's own command buffer before
    // m_command_buffer carries the layout change and the draw.
    m_queue.wait_idle();

    VkFenceCreateInfo fence_info = {};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence acquire_fence = VK_NULL_HANDLE;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkCreateFence(m_device, &fence_info, nullptr, &acquire_fence)));
    uint32_t image_index = 0;
    // The acquire signals a fence and no semaphore, so the host does the waiting and the later
    // submissions need no wait semaphores. Only VK_SUCCESS passes; a suboptimal result fails the
    // assertion.
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkAcquireNextImageKHR(m_device, get_swapchain().m_handle, UINT64_MAX,
                                                 VK_NULL_HANDLE, acquire_fence, &image_index)));
    vkWaitForFences(m_device, 1, &acquire_fence, VK_TRUE, UINT64_MAX);
    vkDestroyFence(m_device, acquire_fence, nullptr);

    // Starting from UNDEFINED tells the driver that the old contents need not survive. The image
    // must reach the shared layout before the draw, because the render pass names that layout as
    // its initial one.
    vktest_image_layout tracker(m_swapchain_color_images[image_index]->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    tracker.transition(VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR, m_command_buffer.m_handle,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0,
                       VK_IMAGE_ASPECT_COLOR_BIT, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED);
    m_command_buffer.end();
    m_queue.submit(m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // The transition has empty access masks, so this wait is what separates it from the draw. It
    // also makes the reset legal, since a command buffer may not be reset while it is pending.
    m_queue.wait_idle();
    m_command_buffer.reset();
    // Framebuffers are indexed by swapchain image, so the acquired index picks the one that wraps
    // this image.
    m_pipeline.record_draw(m_framebuffers[image_index], image_width, image_height, VKTEST_QUAD_VERTEX_COUNT,
                           true, m_command_buffer, 1);
    m_queue.submit(m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();

    VkPresentInfoKHR present = {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.swapchainCount = 1;
    present.pSwapchains = &get_swapchain().m_handle;
    present.pImageIndices = &image_index;
    // The present waits on no semaphore because the queue has already gone idle after the draw.
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (pfn_vkQueuePresentKHR(m_queue.m_handle, &present)));
    m_queue.wait_idle();
}

void maximum_size_image_presentable_render(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    swapchain_render_presentable_images_test test(suite);
    /* A shared present mode needs its extensions; a driver without them cannot run the test. */
    test.enable_skip_unsupported();
    static const char *const instance_extensions[] = {
        "VK_KHR_surface", "VK_KHR_get_physical_device_properties2", "VK_KHR_get_surface_capabilities2"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain", "VK_KHR_shared_presentable_image"};
    test.set_extensions(instance_extensions, 3, device_extensions, 2);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
    test.set_preferred_formats(formats, 1);
    if (!test.init_instance_device())
    {
        return;
    }
    test.create_surface(true);
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The usage is checked before the swapchain is made, with the same flags that create_swapchain
    // receives, so the two can't disagree.
    if (!shared_present_usage_supported(test, usage))
    {
        return;
    }
    const VkResult swapchain_result = test.create_swapchain(1, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR,
                                                            usage, VK_FORMAT_UNDEFINED, nullptr);
    if (swapchain_result == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    // Here VK_SUBOPTIMAL_KHR from create_swapchain is read as a missing present mode and turned
    // into a skip, not treated as a usable swapchain.
    if (swapchain_result == VK_SUBOPTIMAL_KHR)
    {
        qarn_utf_test_skip("The surface does not offer the present mode %d.",
                           static_cast<int>(VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR));
        return;
    }
    test.create_swapchain_images();
    test.create_depth_stencil_images(VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_D24_UNORM_S8_UINT);
    test.create_image_views(VK_FORMAT_D24_UNORM_S8_UINT);
    test.create_command_buffer(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                               VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    test.run();
}
