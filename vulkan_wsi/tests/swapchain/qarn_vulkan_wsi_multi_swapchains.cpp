/* Swapchains driven by hand: pairs in which the second retires the first, and what presenting
 * to a retired swapchain answers. */

#include "swapchain_render_tests.h"

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"
#include "vktest_pool.h"
#include "wsi_test_setup.h"

// FIFO is just a starting value: choose_format_and_mode() overwrites it with the first mode the
// surface reports.
multi_swapchains_test::multi_swapchains_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 64, 64), m_surface_caps(), m_surface_format(),
      m_present_mode(VK_PRESENT_MODE_FIFO_KHR), m_test_chains(), m_pipeline(suite, *this)
{
}

multi_swapchains_test::~multi_swapchains_test() {}

// Prepares what the chains share: device, surface, format, present mode and render pass. The order
// matters, since the surface queries need the device and surface, and the render pass needs the
// format they return. It creates no swapchain; the test bodies do that through create_chain().
// False means that no device could be set up, and the caller then stops.
bool multi_swapchains_test::init()
{
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
    set_preferred_formats(formats, 1);
    if (!init_instance_device(nullptr))
    {
        return false;
    }
    m_pipeline.init_command_buffer(m_device, false);
    create_surface(false);
    choose_format_and_mode();
    m_format = m_surface_format.format;
    // The framebuffers made in create_chain_views() carry a single colour view, so this render
    // pass has to have one attachment as well. Its final colour layout is PRESENT_SRC, which lets
    // clear_image() do without a separate barrier before the present.
    m_pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                  VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                  m_format, m_depth_format, m_swap_ds_images != nullptr);
    return true;
}

// Fills m_surface_format, m_surface_caps and m_present_mode, which chain_create_info() reads for
// both chains. It takes the first format and first present mode the driver lists rather than
// searching for a particular one.
void multi_swapchains_test::choose_format_and_mode()
{
    uint32_t formats_count = 0;
    QARN_UTF_ASSERT_I(
        VkResult::VK_SUCCESS, ==,
        (pfn_vkGetPhysicalDeviceSurfaceFormatsKHR(m_physical_device, m_surface, &formats_count, nullptr)));
    QARN_UTF_ASSERT(formats_count > 0);
    /* Only the first entry is wanted: VK_INCOMPLETE says there are more. */
    uint32_t one = 1;
    VkResult result =
        pfn_vkGetPhysicalDeviceSurfaceFormatsKHR(m_physical_device, m_surface, &one, &m_surface_format);
    QARN_UTF_ASSERT(result == VK_SUCCESS || result == VK_INCOMPLETE);
    qarn_tpi_printf("[SWAPCHAIN] using format %#x\n", static_cast<unsigned>(m_surface_format.format));

    QARN_UTF_ASSERT_I(
        VkResult::VK_SUCCESS, ==,
        (pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physical_device, m_surface, &m_surface_caps)));
    /* A surface of fixed size decides the extent, as for the framework's swapchains. */
    if (m_surface_caps.currentExtent.width != 0xFFFFFFFFu &&
        m_surface_caps.currentExtent.height != 0xFFFFFFFFu)
    {
        // A width or height of 0xFFFFFFFF means that the surface takes its size from the
        // swapchain, and the window rectangle then stays as it was. With a reported 800x600 the
        // rectangle becomes 800x600, and the swapchain, framebuffers and render area all follow
        // it.
        m_window_rect.extent = m_surface_caps.currentExtent;
    }

    uint32_t present_mode_count = 0;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkGetPhysicalDeviceSurfacePresentModesKHR(m_physical_device, m_surface,
                                                                     &present_mode_count, nullptr)));
    QARN_UTF_ASSERT(present_mode_count > 0);
    // The format query wrote its result count back into this variable, so the capacity is set
    // again before it is reused.
    one = 1;
    result =
        pfn_vkGetPhysicalDeviceSurfacePresentModesKHR(m_physical_device, m_surface, &one, &m_present_mode);
    QARN_UTF_ASSERT(result == VK_SUCCESS || result == VK_INCOMPLETE);
    qarn_tpi_printf("[SWAPCHAIN] using present mode %#x\n", static_cast<unsigned>(m_present_mode));
}

// Builds the creation parameters from the values choose_format_and_mode() stored, so init() must
// have run. Both chains of a pair get the same settings and differ only in oldSwapchain.
VkSwapchainCreateInfoKHR multi_swapchains_test::chain_create_info(VkSwapchainKHR old_swapchain)
{
    // One image above the minimum lets the application hold two at once, which
    // present_with_old_swapchain() relies on when it acquires twice before presenting.
    uint32_t image_count = m_surface_caps.minImageCount + 1;
    // A maxImageCount of 0 means there is no upper limit. With a minimum of 2, a maximum of 0
    // gives 3 images, a maximum of 8 also gives 3, and a maximum of 2 brings the count back to 2.
    if (m_surface_caps.maxImageCount != 0 && m_surface_caps.maxImageCount < image_count)
    {
        image_count = m_surface_caps.maxImageCount;
    }
    VkSwapchainCreateInfoKHR info = {};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = m_surface;
    info.minImageCount = image_count;
    info.imageFormat = m_surface_format.format;
    info.imageColorSpace = m_surface_format.colorSpace;
    info.imageExtent = m_window_rect.extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Exclusive sharing needs no list of queue families.
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = m_surface_caps.currentTransform;
    info.compositeAlpha = vktest_choose_composite_alpha(m_surface_caps.supportedCompositeAlpha);
    info.presentMode = m_present_mode;
    info.clipped = VK_TRUE;
    // A non-null handle here retires that swapchain. It can still present images acquired earlier
    // but can no longer acquire new ones, and its owner still has to destroy it.
    info.oldSwapchain = old_swapchain;
    return info;
}

// Stores the new handle in the given slot and leaves the result for the caller to check. The slot
// is overwritten, so a handle already in it must have been destroyed first or it is lost.
VkResult multi_swapchains_test::create_chain(uint32_t test_chain_index, VkSwapchainKHR old_swapchain)
{
    const VkSwapchainCreateInfoKHR info = chain_create_info(old_swapchain);
    qarn_tpi_printf(
        "[SWAPCHAIN] created swap chain with %u images of (%dx%d) dimension with present mode %u\n",
        info.minImageCount, static_cast<int>(info.imageExtent.width),
        static_cast<int>(info.imageExtent.height), static_cast<unsigned>(info.presentMode));
    return pfn_vkCreateSwapchainKHR(m_device, &info, nullptr, &m_test_chains[test_chain_index].chain);
}

// Uses the usual two calls: the first gets the count, the second fills an array of that size. It
// must run after create_chain() and before create_chain_views(), which sizes its arrays by
// image_count. The images belong to the swapchain, which is why destroy_chain_objects() leaves
// them alone.
void multi_swapchains_test::get_chain_images(uint32_t test_chain_index)
{
    test_chain &chain = m_test_chains[test_chain_index];
    QARN_UTF_ASSERT(m_test_chains[test_chain_index].chain != nullptr);
    // The count is asked for rather than taken from the creation parameters, because a driver may
    // create more images than the minimum requested.
    VkResult result = pfn_vkGetSwapchainImagesKHR(m_device, chain.chain, &chain.image_count, nullptr);
    VKTEST_CHECK_RESULT(result);
    chain.images = vktest_pool_array<VkImage>(m_suite, chain.image_count);
    VKTEST_CHECK_ALLOC(chain.images);
    result = pfn_vkGetSwapchainImagesKHR(m_device, chain.chain, &chain.image_count, chain.images);
    VKTEST_CHECK_RESULT(result);
}

// Creates a view, a framebuffer and a render semaphore per swapchain image, all indexed by image
// index. It needs the images from get_chain_images() and the render pass from init();
// destroy_chain_objects() releases the results.
void multi_swapchains_test::create_chain_views(uint32_t test_swapchain_index)
{
    test_chain &chain = m_test_chains[test_swapchain_index];
    chain.views = vktest_pool_array<VkImageView>(m_suite, chain.image_count);
    VKTEST_CHECK_ALLOC(chain.views);
    chain.framebuffers = vktest_pool_array<VkFramebuffer>(m_suite, chain.image_count);
    VKTEST_CHECK_ALLOC(chain.framebuffers);
    chain.acquire_semaphores = vktest_pool_array<VkSemaphore>(m_suite, chain.image_count);
    VKTEST_CHECK_ALLOC(chain.acquire_semaphores);
    chain.render_semaphores = vktest_pool_array<VkSemaphore>(m_suite, chain.image_count);
    VKTEST_CHECK_ALLOC(chain.render_semaphores);
    for (uint32_t i = 0; i < chain.image_count; ++i)
    {
        VkImageViewCreateInfo view_info = {};
        view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view_info.image = chain.images[i];
        view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view_info.format = m_surface_format.format;
        view_info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                                VK_COMPONENT_SWIZZLE_A};
        view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                          (vkCreateImageView(m_device, &view_info, nullptr,
                                             &m_test_chains[test_swapchain_index].views[i])));
        VkFramebufferCreateInfo fb_info = {};
        fb_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb_info.renderPass = m_pipeline.m_renderpass;
        fb_info.attachmentCount = 1;
        fb_info.pAttachments = &chain.views[i];
        fb_info.width = m_window_rect.extent.width;
        fb_info.height = m_window_rect.extent.height;
        fb_info.layers = 1;
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                          (vkCreateFramebuffer(m_device, &fb_info, nullptr,
                                               &m_test_chains[test_swapchain_index].framebuffers[i])));
        // Acquire semaphores are not created here, because the index an acquire will return is not
        // known beforehand. The null marks the slot as empty for acquire_image() and
        // destroy_chain_objects().
        chain.acquire_semaphores[i] = VK_NULL_HANDLE;
        VkSemaphoreCreateInfo sem_create_info = {};
        sem_create_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkResult result =
            pfn_vkCreateSemaphore(m_device, &sem_create_info, nullptr, &chain.render_semaphores[i]);
        VKTEST_CHECK_RESULT(result);
    }
}

// Acquires with a fresh semaphore and files it under the index that comes back, where
// clear_image() looks it up. On success the chain owns the semaphore; on failure it is destroyed
// here and the result is passed on. create_chain_views() must have run, since it allocates and
// clears the slots.
VkResult multi_swapchains_test::acquire_image(uint32_t test_chain_index, uint32_t *image_index)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (image_index));
    test_chain &chain = m_test_chains[test_chain_index];
    VkSemaphore sem = VK_NULL_HANDLE;
    VkSemaphoreCreateInfo sem_create_info = {};
    sem_create_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkCreateSemaphore(m_device, &sem_create_info, nullptr, &sem)));
    // The wait has no time limit, so a caller must not hold so many images that the driver can
    // give out no more.
    const VkResult result =
        pfn_vkAcquireNextImageKHR(m_device, chain.chain, UINT64_MAX, sem, VK_NULL_HANDLE, image_index);
    /* A failed acquire gives no index to file the semaphore under. */
    if ((result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) || *image_index >= chain.image_count)
    {
        pfn_vkDestroySemaphore(m_device, sem, nullptr);
        return result;
    }
    // A repeated acquire of the same index replaces the semaphore of the previous one, which would
    // otherwise leak.
    if (chain.acquire_semaphores[*image_index] != VK_NULL_HANDLE)
    {
        pfn_vkDestroySemaphore(m_device, chain.acquire_semaphores[*image_index], nullptr);
    }
    chain.acquire_semaphores[*image_index] = sem;
    return result;
}

// Records and submits a render pass over one acquired image, and does not wait for it. The
// submission waits on the semaphore from acquire_image() and signals the image's render semaphore,
// on which the later present waits. The command buffer must stay untouched until the queue has
// finished.
void multi_swapchains_test::clear_image(uint32_t test_chain_index, uint32_t image_index,
                                        VkCommandBuffer cmdbuffer)
{
    test_chain &chain = m_test_chains[test_chain_index];
    VkCommandBufferBeginInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (vkBeginCommandBuffer(cmdbuffer, &info)));
    VkClearValue clear = {};
    clear.color.float32[0] = 1.0f;
    clear.color.float32[1] = 0.5f;
    clear.color.float32[2] = 0.25f;
    clear.color.float32[3] = 0.125f;
    VkRenderPassBeginInfo pass = {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = m_pipeline.m_renderpass;
    pass.framebuffer = chain.framebuffers[image_index];
    pass.renderArea = {{0, 0}, m_window_rect.extent};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    // Nothing is drawn between begin and end. The pass is there to apply the clear value and to
    // take the image from UNDEFINED to PRESENT_SRC.
    pfn_vkCmdBeginRenderPass(cmdbuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    pfn_vkCmdEndRenderPass(cmdbuffer);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (vkEndCommandBuffer(cmdbuffer)));

    // Only colour output has to wait for the acquire; earlier stages may start sooner.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &chain.acquire_semaphores[image_index];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmdbuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &chain.render_semaphores[image_index];
    const VkFence null_fence = VK_NULL_HANDLE;
    // No fence is passed, so the CPU learns of completion only through the wait_idle() in
    // present_with_old_swapchain().
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (vkQueueSubmit(m_queue.m_handle, 1, &submit, null_fence)));
}

// Destroys the views, framebuffers and semaphores of a chain but not the swapchain itself. Null
// arrays and null entries are skipped, which covers images that were never acquired and so have no
// acquire semaphore. The GPU must be done with these objects before the call.
void multi_swapchains_test::destroy_chain_objects(uint32_t test_chain_index)
{
    test_chain &chain = m_test_chains[test_chain_index];
    for (uint32_t i = 0; i < chain.image_count; ++i)
    {
        if (chain.views != nullptr && chain.views[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroyImageView(m_device, chain.views[i], nullptr);
        }
        if (chain.framebuffers != nullptr && chain.framebuffers[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroyFramebuffer(m_device, chain.framebuffers[i], nullptr);
        }
        if (chain.acquire_semaphores != nullptr && chain.acquire_semaphores[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroySemaphore(m_device, chain.acquire_semaphores[i], nullptr);
        }
        if (chain.render_semaphores != nullptr && chain.render_semaphores[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroySemaphore(m_device, chain.render_semaphores[i], nullptr);
        }
    }
    // With the pointers cleared, a second call finds nothing to destroy even though image_count
    // keeps its value.
    chain.views = nullptr;
    chain.framebuffers = nullptr;
    chain.acquire_semaphores = nullptr;
    chain.render_semaphores = nullptr;
}

// Repeatedly creates a chain, replaces it with a second one that names it as oldSwapchain, and
// destroys both. No image is acquired, so there is no queue work to wait for.
void multi_swapchains_test::create_destroy()
{
    for (uint32_t round = 0; round < MULTI_SWAPCHAINS_CREATE_DESTROY_ROUNDS; ++round)
    {
        VkResult result = create_chain(0, VK_NULL_HANDLE);
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
        result = create_chain(1, m_test_chains[0].chain);
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
        // The old chain is destroyed only now because its handle had to be valid while the second
        // was created. Being retired does not free it.
        pfn_vkDestroySwapchainKHR(m_device, m_test_chains[0].chain, nullptr);
        m_test_chains[0].chain = VK_NULL_HANDLE;
        pfn_vkDestroySwapchainKHR(m_device, m_test_chains[1].chain, nullptr);
        m_test_chains[1].chain = VK_NULL_HANDLE;
    }
}

// Checks when a retired swapchain stops accepting presents. Two images of chain 0 are acquired and
// rendered before chain 1 replaces it, and two of chain 1 afterwards. The presents then alternate:
// old chain, new chain, old chain again, and only the last is expected to be refused.
void multi_swapchains_test::present_with_old_swapchain()
{
    VkResult result = create_chain(0, VK_NULL_HANDLE);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    get_chain_images(0);
    create_chain_views(0);
    uint32_t i0 = 0;
    uint32_t i1 = 0;
    // Both images must be acquired while chain 0 is still current, since a retired swapchain
    // cannot acquire.
    result = acquire_image(0, &i0);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    result = acquire_image(0, &i1);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));

    VkCommandPoolCreateInfo cmd_pool_create_info = {};
    cmd_pool_create_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    cmd_pool_create_info.queueFamilyIndex = 0;
    VkCommandPool cmdpool = VK_NULL_HANDLE;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkCreateCommandPool(m_device, &cmd_pool_create_info, nullptr, &cmdpool)));
    VkCommandBufferAllocateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = cmdpool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // Two buffers per chain, one for each acquired image, because the submissions may still be
    // running when the next one is recorded. The same structure is used again for chain 1.
    info.commandBufferCount = 2;
    VkCommandBuffer cmdbuffer_swapchain_0[2] = {};
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkAllocateCommandBuffers(m_device, &info, cmdbuffer_swapchain_0)));
    clear_image(0, i0, cmdbuffer_swapchain_0[0]);
    clear_image(0, i1, cmdbuffer_swapchain_0[1]);

    // Chain 0 is retired from here on, though i0 and i1 remain acquired and can still be
    // presented.
    result = create_chain(1, m_test_chains[0].chain);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    get_chain_images(1);
    create_chain_views(1);
    uint32_t j0 = 0;
    uint32_t j1 = 0;
    result = acquire_image(1, &j0);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    result = acquire_image(1, &j1);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    VkCommandBuffer cmdbuffer_swapchain_1[2] = {};
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkAllocateCommandBuffers(m_device, &info, cmdbuffer_swapchain_1)));
    clear_image(1, j0, cmdbuffer_swapchain_1[0]);
    clear_image(1, j1, cmdbuffer_swapchain_1[1]);

    // Presents one image once its rendering has signalled the render semaphore, and returns the
    // raw result because one of the calls below is meant to fail.
    const auto present = [&](uint32_t chain_index, uint32_t image_index)
    {
        VkPresentInfoKHR present_info = {};
        present_info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        present_info.waitSemaphoreCount = 1;
        present_info.pWaitSemaphores = &m_test_chains[chain_index].render_semaphores[image_index];
        present_info.swapchainCount = 1;
        present_info.pSwapchains = &m_test_chains[chain_index].chain;
        present_info.pImageIndices = &image_index;
        return pfn_vkQueuePresentKHR(m_queue.m_handle, &present_info);
    };
    // Chain 0 is already retired, but chain 1 has not presented yet, so this image is still
    // expected to be accepted.
    result = present(0, i0);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    // The first present from chain 1 is the turning point: the surface now shows the new chain.
    result = present(1, j0);
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result));
    // The same kind of present that succeeded for i0 must now answer out of date. If chain 0 held
    // images 0 and 1, image 0 went through before chain 1 presented, and image 1 comes too late.
    result = present(0, i1);
    QARN_UTF_ASSERT(result == VK_ERROR_OUT_OF_DATE_KHR);

    // Four command buffers were submitted without fences, so the queue has to drain before their
    // semaphores, framebuffers and pool go away.
    m_queue.wait_idle();
    destroy_chain_objects(0);
    destroy_chain_objects(1);
    pfn_vkFreeCommandBuffers(m_device, cmdpool, 2, cmdbuffer_swapchain_0);
    pfn_vkFreeCommandBuffers(m_device, cmdpool, 2, cmdbuffer_swapchain_1);
    pfn_vkDestroyCommandPool(m_device, cmdpool, nullptr);
    // The swapchains go last, after the views and framebuffers that refer to their images.
    pfn_vkDestroySwapchainKHR(m_device, m_test_chains[0].chain, nullptr);
    m_test_chains[0].chain = VK_NULL_HANDLE;
    pfn_vkDestroySwapchainKHR(m_device, m_test_chains[1].chain, nullptr);
    m_test_chains[1].chain = VK_NULL_HANDLE;
}

namespace
{
// Shared body of the two entry points below; the flag selects the scenario. If presentation is
// unavailable or init() returns false, it returns without running either.
void run_multi_swapchains(qarn_utf_suite *suite, bool with_old_swapchain)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    multi_swapchains_test test(suite);
    if (!test.init())
    {
        return;
    }
    if (with_old_swapchain)
    {
        test.present_with_old_swapchain();
    }
    else
    {
        test.create_destroy();
    }
}
} // namespace

void swapchain_create_destroy_multi_swapchains(qarn_utf_suite *suite)
{
    run_multi_swapchains(suite, false);
}

void swapchain_queue_present_with_old_swapchain(qarn_utf_suite *suite)
{
    run_multi_swapchains(suite, true);
}
