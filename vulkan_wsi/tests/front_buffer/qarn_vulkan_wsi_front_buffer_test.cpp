/*
 * Clears a shared presentable image to red and then to green, and checks that the Vulkan calls on
 * the way succeed. Both test entry points go through run_front_buffer to front_buffer_test::run,
 * which calls init, acquires the image once and then renders with render_frame. The demand-refresh
 * path presents after both frames, while the continuous one presents the first and merely submits
 * the second. The image index, the command buffer and the two semaphores are shared by all frames,
 * so each frame must have finished on the queue before the next is recorded.
 */
#include "qarn_vulkan_wsi_front_buffer_test.h"

#include "qarn_utf_check.h"

// Works by subtracting the supported bits from the requested ones and looking for a remainder.
// With usage 0x10 (colour attachment) and supported 0x13, 0x10 & ~0x13 is 0 and the answer is
// true; with supported 0x3 the bit 0x10 is left over and the test is skipped. The surface and the
// physical device must already exist in base.
bool shared_present_usage_supported(vktest_base &base, VkImageUsageFlags usage)
{
    /* A shared presentable image supports only the usage the surface names for it. */
    PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR get_capabilities2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
            get_instance_proc(base, "vkGetPhysicalDeviceSurfaceCapabilities2KHR"));
    VkSharedPresentSurfaceCapabilitiesKHR shared_capabilities = {};
    shared_capabilities.sType = VK_STRUCTURE_TYPE_SHARED_PRESENT_SURFACE_CAPABILITIES_KHR;
    VkSurfaceCapabilities2KHR capabilities = {};
    capabilities.sType = VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR;
    // The shared-present flags are returned through this chained structure, so without the link
    // they would stay 0 and every non-zero usage would look unsupported.
    capabilities.pNext = &shared_capabilities;
    VkPhysicalDeviceSurfaceInfo2KHR surface_info = {};
    surface_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR;
    surface_info.surface = base.m_surface;
    const VkResult res = get_capabilities2(base.m_physical_device, &surface_info, &capabilities);
    VKTEST_CHECK_RESULT(res);
    if ((usage & ~shared_capabilities.sharedPresentSupportedUsageFlags) != 0)
    {
        qarn_utf_test_skip("Shared presentable images do not support the image usage %#x (supported: %#x).",
                           static_cast<unsigned>(usage),
                           static_cast<unsigned>(shared_capabilities.sharedPresentSupportedUsageFlags));
        return false;
    }
    return true;
}

front_buffer_test::front_buffer_test(qarn_utf_suite *suite)
    : vktest_base(suite, 128, 128, 512, 512), m_acquire_sem(VK_NULL_HANDLE),
      m_render_complete_sem(VK_NULL_HANDLE), m_swap_image_index(0), m_pipeline(suite, *this)
{
}

front_buffer_test::~front_buffer_test() {}

// The steps depend on each other: extensions and formats are chosen before the device exists, the
// usage query needs the surface, and the framebuffers need the image views and the render pass. On
// false nothing has been acquired and the two semaphores are still null.
bool front_buffer_test::init(bool demand_refresh)
{
    // VK_KHR_get_surface_capabilities2 provides the query in shared_present_usage_supported. The
    // counts given to set_extensions must be kept equal to the array lengths, 3 and 2.
    static const char *const instance_extensions[] = {
        "VK_KHR_surface", "VK_KHR_get_physical_device_properties2", "VK_KHR_get_surface_capabilities2"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain", "VK_KHR_shared_presentable_image"};
    set_extensions(instance_extensions, 3, device_extensions, 2);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM};
    set_preferred_formats(formats, 2);
    if (!init_instance_device())
    {
        return false;
    }
    m_pipeline.init_command_buffer(m_device, false);
    create_surface(false);

    const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (!shared_present_usage_supported(*this, usage))
    {
        return false;
    }

    const VkPresentModeKHR mode = demand_refresh ? VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR
                                                 : VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR;
    const VkResult swapchain_result = create_swapchain(0, mode, usage, VK_FORMAT_UNDEFINED, nullptr);
    if (swapchain_result == VKTEST_USAGE_UNSUPPORTED)
    {
        return false;
    }
    if (swapchain_result == VK_SUBOPTIMAL_KHR)
    {
        /* Another mode was used: its images are no front buffer. */
        qarn_utf_test_skip("The surface does not offer the present mode %d.", static_cast<int>(mode));
        return false;
    }
    create_swapchain_images();
    create_image_views(VK_FORMAT_D24_UNORM_S8_UINT);
    create_command_buffer(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                          VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    // The colour image leaves the pass in the shared-present layout, so render_frame needs no
    // barrier of its own before a present or a refresh.
    m_pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
                                  VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                  m_format, m_depth_format, false);
    // Only the colour views go in, and render_frame accordingly begins its pass with a single
    // clear value.
    m_framebuffers = m_pipeline.create_framebuffers(m_window_rect.extent.width, m_window_rect.extent.height,
                                                    m_swap_chain_image_count, m_swap_color_views, nullptr);
    return true;
}

// The render pass holds no draw: the colour reaches the image through the clear at its start. A
// null wait_semaphore submits without any wait. Each call signals m_render_complete_sem, so an
// earlier signal must have been consumed by a present before the next call.
void front_buffer_test::render_frame(const VkClearColorValue &colour, const VkSemaphore *wait_semaphore)
{
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    VkClearValue clear = {};
    clear.color = colour;
    VkRenderPassBeginInfo begin_info = {};
    begin_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin_info.renderPass = m_pipeline.m_renderpass;
    begin_info.framebuffer = m_framebuffers[m_swap_image_index];
    begin_info.renderArea = {{0, 0}, m_window_rect.extent};
    begin_info.clearValueCount = 1;
    begin_info.pClearValues = &clear;
    pfn_vkCmdBeginRenderPass(m_command_buffer.m_handle, &begin_info, VK_SUBPASS_CONTENTS_INLINE);
    pfn_vkCmdEndRenderPass(m_command_buffer.m_handle);
    m_command_buffer.end();
    // Holds back just the colour output until the image is acquired, since nothing before that
    // stage touches it.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    m_queue.submit(m_command_buffer, wait_semaphore, wait_semaphore != nullptr ? 1 : 0,
                   wait_semaphore != nullptr ? &wait_stage : nullptr, &m_render_complete_sem, 1,
                   VK_NULL_HANDLE);
}

void front_buffer_test::present_frame()
{
    VkPresentInfoKHR present = {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &m_render_complete_sem;
    present.swapchainCount = 1;
    present.pSwapchains = &m_swapchain.m_handle;
    present.pImageIndices = &m_swap_image_index;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (pfn_vkQueuePresentKHR(m_queue.m_handle, &present)));
    // The next render_frame records into the same command buffer, which must no longer be in use
    // by the queue.
    m_queue.wait_idle();
}

void front_buffer_test::run(bool demand_refresh)
{
    if (!init(demand_refresh))
    {
        return;
    }
    VkSemaphoreCreateInfo sem_info = {};
    sem_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkCreateSemaphore(m_device, &sem_info, nullptr, &m_acquire_sem)));
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkCreateSemaphore(m_device, &sem_info, nullptr, &m_render_complete_sem)));
    // One acquire serves the whole test, because a shared presentable image stays with the
    // application after it is presented.
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, m_acquire_sem,
                                                 VK_NULL_HANDLE, &m_swap_image_index)));

    // The acquire signals its semaphore once, so the first frame alone waits on it; the later
    // frames pass null, as a second wait would never be satisfied.
    render_frame({{1.0f, 0.0f, 0.0f, 1.0f}}, &m_acquire_sem);
    present_frame();

    const VkClearColorValue green = {{0.0f, 1.0f, 0.0f, 1.0f}};
    if (demand_refresh)
    {
        /* The front buffer stays usable after a present, and each later frame needs its own. */
        PFN_vkGetSwapchainStatusKHR get_swapchain_status =
            reinterpret_cast<PFN_vkGetSwapchainStatusKHR>(get_device_proc(*this, "vkGetSwapchainStatusKHR"));
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (get_swapchain_status(m_device, m_swapchain.m_handle)));
        render_frame(green, nullptr);
        present_frame();
    }
    else
    {
        // In continuous refresh the first present is enough to start the display reading the
        // image, so this frame is submitted without one. Its semaphore signal is left unconsumed,
        // which is fine because no further frame follows.
        render_frame(green, nullptr);
        m_queue.wait_idle();
    }
    // Both branches end with an idle queue, so no submission still uses the semaphores.
    pfn_vkDestroySemaphore(m_device, m_acquire_sem, nullptr);
    pfn_vkDestroySemaphore(m_device, m_render_complete_sem, nullptr);
}

namespace
{
void run_front_buffer(qarn_utf_suite *suite, bool demand_refresh)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    front_buffer_test test(suite);
    // Has to come before run, which creates the device and the swapchain.
    test.enable_skip_unsupported();
    test.run(demand_refresh);
}
} // namespace

void front_buffer_demand_refresh(qarn_utf_suite *suite)
{
    run_front_buffer(suite, true);
}

void front_buffer_continuous_refresh(qarn_utf_suite *suite)
{
    run_front_buffer(suite, false);
}
