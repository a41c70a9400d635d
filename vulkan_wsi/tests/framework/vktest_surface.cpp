/* vktest_base: window, surface, swapchain and the per-image objects. */

#include "vktest_base.h"

#include "qarn_tpi_utils.h"
#include "vktest_pool.h"
#include "vktest_print.h"

namespace
{
// In these modes the application and the presentation engine share a single image, so
// create_swapchain uses this both to fix the image count at one and to skip the acquirable-count
// subtraction.
bool is_shared_present_mode(VkPresentModeKHR mode)
{
    return mode == VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR ||
           mode == VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR;
}
} // namespace

/* INHERIT leaves the choice to the platform, so it comes first; otherwise OPAQUE, which every
 * test's opaque rendering suits, else whatever the surface offers. */
VkCompositeAlphaFlagBitsKHR vktest_choose_composite_alpha(VkCompositeAlphaFlagsKHR supported)
{
    // An empty mask also ends here, which guarantees that the lowest-bit step at the end has a bit
    // to find.
    if ((supported & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) != 0 || supported == 0)
    {
        return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    }
    if ((supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) != 0)
    {
        return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    }
    // The create info takes exactly one bit, so this isolates the lowest one set: for 0x6 (pre-
    // and post-multiplied), 0x6 & (~0x6 + 1) leaves 0x2, pre-multiplied.
    return static_cast<VkCompositeAlphaFlagBitsKHR>(supported & (~supported + 1u));
}

// Makes the platform window first and then the surface on it, and ends with a check that the
// surface can be presented to. m_window_rect is the requested geometry on entry; with max_size its
// extent is replaced by what the window really got.
void vktest_base::create_surface(bool max_size)
{
    m_window = platform_create_appwindow(m_suite, m_physical_device, m_instance);
    if (m_verbose && !max_size)
    {
        qarn_tpi_printf("Creating window surface (size %dx%d)\n",
                        static_cast<int>(m_window_rect.extent.width),
                        static_cast<int>(m_window_rect.extent.height));
    }
    m_window->create_window(m_window_rect.offset.x, m_window_rect.offset.y, m_window_rect.extent.width,
                            m_window_rect.extent.height, max_size);
    if (max_size)
    {
        // Later steps size the swapchain and the depth images from m_window_rect, so the real size
        // has to be stored before they run.
        m_window_rect.extent = m_window->get_extent();
        if (m_verbose)
        {
            qarn_tpi_printf("Created maximum size window surface (size %dx%d)\n",
                            static_cast<int>(m_window_rect.extent.width),
                            static_cast<int>(m_window_rect.extent.height));
        }
    }
    m_window->create_surface(&m_surface);

    VkBool32 supported = VK_FALSE;
    // Support is asked for queue family 0 only. The call's result and its answer are folded into
    // one condition, so either one failing stops the test with the same message.
    const VkResult res =
        pfn_vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, 0, m_surface, &supported);
    const bool supports_present = res == VK_SUCCESS && supported == VK_TRUE;
    QARN_UTF_ASSERT(supports_present, "Lacking present support.");
}

// Settles each creation parameter from what the surface reports, then creates the swapchain and
// records its image counts. Returns VK_SUCCESS when the requested mode is used, VK_SUBOPTIMAL_KHR
// when another mode had to replace it, and VKTEST_USAGE_UNSUPPORTED when the test was skipped and
// no swapchain was made. The surface must exist already. m_format and m_window_rect.extent may
// change here, and the image and view methods below depend on both.
VkResult vktest_base::create_swapchain(uint32_t extra_images, VkPresentModeKHR mode, VkImageUsageFlags usage,
                                       VkFormat format, const void *pnext)
{
    /* 1. Format and colour space. */
    VkColorSpaceKHR color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    if (format != VK_FORMAT_UNDEFINED)
    {
        // A format given by the caller is taken without asking the surface, and is paired with the
        // sRGB nonlinear colour space set above.
        m_format = format;
    }
    else
    {
        // The usual Vulkan two-call pattern: the first call with a null array yields the count,
        // the second fills an array of that size.
        uint32_t formats_count = 0;
        VkResult result =
            pfn_vkGetPhysicalDeviceSurfaceFormatsKHR(m_physical_device, m_surface, &formats_count, nullptr);
        VKTEST_CHECK_RESULT(result);
        QARN_UTF_ASSERT(formats_count > 0);
        VkSurfaceFormatKHR *formats = vktest_pool_array<VkSurfaceFormatKHR>(m_suite, formats_count);
        VKTEST_CHECK_ALLOC(formats);
        result =
            pfn_vkGetPhysicalDeviceSurfaceFormatsKHR(m_physical_device, m_surface, &formats_count, formats);
        VKTEST_CHECK_RESULT(result);
        if (m_verbose)
        {
            print_surface_formats("[SWAPCHAIN]", formats, formats_count);
        }
        if (formats_count == 1)
        {
            // A lone undefined entry names no format that an image could be created with, so
            // neither the search nor the fallback to the first entry could give a usable result.
            QARN_UTF_ASSERT(formats[0].format != VK_FORMAT_UNDEFINED, "Only undefined format reported!");
        }

        bool found = false;
        // Preferences form the outer loop, so their order outranks the surface's: with preferences
        // {A, B} and a surface listing {B, A}, A is chosen. The break leaves only the inner loop;
        // found ends the outer one.
        for (uint32_t p = 0; p < m_preferred_format_count && !found; ++p)
        {
            for (uint32_t f = 0; f < formats_count; ++f)
            {
                if (formats[f].format == m_preferred_formats[p])
                {
                    m_format = formats[f].format;
                    // Surfaces report formats and colour spaces as pairs, so both must come from
                    // the same entry.
                    color_space = formats[f].colorSpace;
                    found = true;
                    break;
                }
            }
        }
        if (!found)
        {
            qarn_tpi_printf("Preferred format not found, defaulting to first.\n");
            // The earlier check that formats_count is above zero is what makes entry 0 valid here.
            m_format = formats[0].format;
            color_space = formats[0].colorSpace;
        }
    }
    if (m_verbose)
    {
        qarn_tpi_printf("[SWAPCHAIN] using format %#x\n", static_cast<unsigned>(m_format));
    }

    /* 2. Capabilities. */
    VkSurfaceCapabilitiesKHR capabilities = {};
    VkResult result =
        pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physical_device, m_surface, &capabilities);
    VKTEST_CHECK_RESULT(result);
    if (m_verbose)
    {
        print_surface_capabilities("[SWAPCHAIN]", capabilities);
    }
    /* A swapchain with usage the surface lacks is invalid: the test cannot run here. */
    if ((usage & ~capabilities.supportedUsageFlags) != 0)
    {
        // The condition keeps the requested bits that the surface lacks: usage 0x11 against
        // supported 0x10 leaves 0x1. This return comes before m_swapchain is written, so the
        // caller must not go on to the image methods after it.
        qarn_utf_test_skip("Surface does not support the image usage %#x (supported: %#x).",
                           static_cast<unsigned>(usage),
                           static_cast<unsigned>(capabilities.supportedUsageFlags));
        return VKTEST_USAGE_UNSUPPORTED;
    }

    /* 3. Present modes. */
    uint32_t present_mode_count = 0;
    result = pfn_vkGetPhysicalDeviceSurfacePresentModesKHR(m_physical_device, m_surface, &present_mode_count,
                                                           nullptr);
    VKTEST_CHECK_RESULT(result);
    VkPresentModeKHR *present_modes = vktest_pool_array<VkPresentModeKHR>(m_suite, present_mode_count);
    VKTEST_CHECK_ALLOC(present_modes);
    result = pfn_vkGetPhysicalDeviceSurfacePresentModesKHR(m_physical_device, m_surface, &present_mode_count,
                                                           present_modes);
    VKTEST_CHECK_RESULT(result);
    if (m_verbose)
    {
        print_present_modes("[SWAPCHAIN]", present_modes, present_mode_count);
    }

    /* 4. Extent: a surface of fixed size decides it. */
    if (capabilities.currentExtent.width != 0xFFFFFFFFu && capabilities.currentExtent.height != 0xFFFFFFFFu)
    {
        // A current extent of 0xFFFFFFFF means that the swapchain decides the size, and then the
        // window's own extent stays. Otherwise the value is stored in the member, not just used
        // locally, so that depth images created later match the colour images.
        m_window_rect.extent = capabilities.currentExtent;
    }
    const VkExtent2D extent = m_window_rect.extent;

    /* 5. Present mode. */
    VkResult mode_result = VK_SUCCESS;
    VkPresentModeKHR used_mode = mode;
    bool mode_offered = false;
    for (uint32_t i = 0; i < present_mode_count; ++i)
    {
        mode_offered = mode_offered || present_modes[i] == mode;
    }
    if (!mode_offered)
    {
        qarn_tpi_printf("[SWAPCHAIN] Requested mode not found.\n");
        QARN_UTF_ASSERT(present_mode_count > 0);
        // The first listed mode stands in for the missing one. VK_SUBOPTIMAL_KHR is set here to
        // tell the caller about the swap; it does not come from the driver.
        used_mode = present_modes[0];
        mode_result = VK_SUBOPTIMAL_KHR;
    }

    /* 6. Image count, by the mode actually used. */
    uint32_t image_count = 1;
    // The test is on used_mode, not mode, because a fallback may have moved into or out of the
    // shared modes, and those need exactly one image.
    if (!is_shared_present_mode(used_mode))
    {
        image_count = capabilities.minImageCount + extra_images;
        // A maximum of 0 means no upper limit. With a minimum of 2 and one extra image the request
        // is 3; a maximum of 2 cuts it to 2, while a maximum of 0 leaves it at 3.
        if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < image_count)
        {
            qarn_tpi_printf("[SWAPCHAIN] Swap chain maximum (%u) is less than requested number (%u) \n",
                            capabilities.maxImageCount, image_count);
            image_count = capabilities.maxImageCount;
        }
    }

    /* 7. */
    VkSwapchainCreateInfoKHR &info = m_swapchain.m_info;
    info = {};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.pNext = pnext;
    info.flags = 0;
    info.surface = m_surface;
    info.minImageCount = image_count;
    info.imageFormat = m_format;
    info.imageColorSpace = color_space;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.queueFamilyIndexCount = 0;
    info.pQueueFamilyIndices = nullptr;
    // Passing the current transform back asks the presentation engine for no extra rotation or
    // mirroring.
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = vktest_choose_composite_alpha(capabilities.supportedCompositeAlpha);
    info.presentMode = used_mode;
    // Clipping lets the implementation skip pixels hidden on screen, so the content of obscured
    // regions is not dependable.
    info.clipped = VK_TRUE;
    info.oldSwapchain = VK_NULL_HANDLE;

    /* 8. */
    result = pfn_vkCreateSwapchainKHR(m_device, &info, nullptr, &m_swapchain.m_handle);
    VKTEST_CHECK_RESULT(result);
    // The implementation may create more images than minImageCount asks for, so the real count is
    // read back. The handles themselves are fetched in create_swapchain_images.
    result = pfn_vkGetSwapchainImagesKHR(m_device, m_swapchain.m_handle, &m_swap_chain_image_count, nullptr);
    VKTEST_CHECK_RESULT(result);

    /* 9. A shared presentable image is always acquirable; the subtraction is for the others. */
    if (is_shared_present_mode(used_mode) || m_swap_chain_image_count < capabilities.minImageCount)
    {
        // The count comparison also guards the unsigned subtraction below, which would wrap if
        // there were fewer images than the surface minimum.
        m_acquirable_image_count = m_swap_chain_image_count > 0 ? 1 : 0;
    }
    else
    {
        // This is how many images can be held at once with acquisition still bound to make
        // progress: 3 images with a minimum of 2 give 3 - 2 + 1 = 2.
        m_acquirable_image_count = m_swap_chain_image_count - capabilities.minImageCount + 1;
    }

    /* 10. */
    if (m_verbose)
    {
        qarn_tpi_printf(
            "[SWAPCHAIN] created swap chain with %u images of (%dx%d) dimension with present mode %u\n",
            m_swap_chain_image_count, static_cast<int>(extent.width), static_cast<int>(extent.height),
            static_cast<unsigned>(used_mode));
    }
    return mode_result;
}

// Wraps each image of the swapchain in an object of its own. It needs the handle and the count
// left by create_swapchain.
void vktest_base::create_swapchain_images()
{
    uint32_t count = m_swap_chain_image_count;
    VkImage *images = vktest_pool_array<VkImage>(m_suite, count);
    VKTEST_CHECK_ALLOC(images);
    // VKTEST_CHECK_RESULT accepts VK_SUCCESS alone, so VK_INCOMPLETE, the answer to an array that
    // is too small, fails the test as well.
    VkResult result = pfn_vkGetSwapchainImagesKHR(m_device, m_swapchain.m_handle, &count, images);
    VKTEST_CHECK_RESULT(result);
    m_swapchain_color_images.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The array of raw handles is only a staging area; from here on the images are reached
        // through the wrappers, in swapchain order.
        m_swapchain_color_images[i].reset(new vktest_swapchain_image(*this, m_swapchain, images[i]));
    }
}

// Gives every swapchain image a depth-stencil image with memory of its own, at the same index in
// both arrays. Run it after create_swapchain, which settles the image count and the extent used
// here.
void vktest_base::create_depth_stencil_images(VkImageTiling tiling, VkFormat format)
{
    m_swap_ds_images = vktest_pool_array<VkImage>(m_suite, m_swap_chain_image_count);
    VKTEST_CHECK_ALLOC(m_swap_ds_images);
    m_swap_ds_memory = vktest_pool_array<VkDeviceMemory>(m_suite, m_swap_chain_image_count);
    VKTEST_CHECK_ALLOC(m_swap_ds_memory);
    m_depth_format = format;
    for (uint32_t i = 0; i < m_swap_chain_image_count; ++i)
    {
        VkImageCreateInfo image_info = {};
        image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        image_info.imageType = VK_IMAGE_TYPE_2D;
        image_info.format = format;
        // Attachments of one framebuffer must each be at least as large as it is, so the size
        // follows the colour images.
        image_info.extent = {m_window_rect.extent.width, m_window_rect.extent.height, 1};
        image_info.mipLevels = 1;
        image_info.arrayLayers = 1;
        image_info.samples = VK_SAMPLE_COUNT_1_BIT;
        image_info.tiling = tiling;
        // Transfer source usage is what allows the depth or stencil content to be copied out after
        // rendering.
        image_info.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkResult result = pfn_vkCreateImage(m_device, &image_info, nullptr, &m_swap_ds_images[i]);
        VKTEST_CHECK_RESULT(result);

        VkMemoryRequirements requirements = {};
        pfn_vkGetImageMemoryRequirements(m_device, m_swap_ds_images[i], &requirements);
        VkMemoryAllocateInfo allocate_info = {};
        allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate_info.allocationSize = requirements.size;
        // No property flags are demanded, so the first memory type that the image allows is taken,
        // whether the host can map it or not.
        allocate_info.memoryTypeIndex = find_memory_type_index(requirements, 0);
        result = pfn_vkAllocateMemory(m_device, &allocate_info, nullptr, &m_swap_ds_memory[i]);
        VKTEST_CHECK_RESULT(result);
        // Offset 0 fits because the allocation serves this image alone. Binding must come before
        // create_image_views, since a view needs an image backed by memory.
        result = pfn_vkBindImageMemory(m_device, m_swap_ds_images[i], m_swap_ds_memory[i], 0);
        VKTEST_CHECK_RESULT(result);
    }
}

// Creates views for whichever image sets exist, so it must follow the methods that make them. The
// depth images are created without the mutable-format flag, so depth_stencil_format must equal the
// format they were created with.
void vktest_base::create_image_views(VkFormat depth_stencil_format)
{
    if (m_swapchain_color_images.empty() && m_swap_ds_images == nullptr)
    {
        // This is only a warning: both blocks below are then skipped and no view is created.
        qarn_tpi_printf("[Warning]: Both color and depth stencil are null\n");
    }
    if (!m_swapchain_color_images.empty())
    {
        m_swap_color_views = vktest_pool_array<VkImageView>(m_suite, m_swap_chain_image_count);
        QARN_UTF_ASSERT_P(nullptr, !=, (m_swap_color_views));
        // The array is sized by the member count while the wrappers follow the count returned by
        // their own query; testing both keeps each index inside both.
        for (uint32_t i = 0; i < m_swap_chain_image_count && i < m_swapchain_color_images.size(); ++i)
        {
            VkImageViewCreateInfo view_info = {};
            view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            view_info.image = m_swapchain_color_images[i]->m_handle;
            view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
            view_info.format = m_format;
            view_info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                                    VK_COMPONENT_SWIZZLE_A};
            // The view covers mip level 0 and array layer 0, which is all these images have.
            view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkResult result = pfn_vkCreateImageView(m_device, &view_info, nullptr, &m_swap_color_views[i]);
            VKTEST_CHECK_RESULT(result);
        }
    }
    if (m_swap_ds_images != nullptr)
    {
        m_swap_ds_views = vktest_pool_array<VkImageView>(m_suite, m_swap_chain_image_count);
        QARN_UTF_ASSERT_P(nullptr, !=, (m_swap_ds_views));
        for (uint32_t i = 0; i < m_swap_chain_image_count; ++i)
        {
            VkImageViewCreateInfo view_info = {};
            view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            view_info.image = m_swap_ds_images[i];
            view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
            view_info.format = depth_stencil_format;
            view_info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
            // Both aspects are named, so the format has to be one that holds depth and stencil
            // together.
            view_info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0,
                                          1};
            VkResult result = pfn_vkCreateImageView(m_device, &view_info, nullptr, &m_swap_ds_views[i]);
            VKTEST_CHECK_RESULT(result);
        }
    }
}
