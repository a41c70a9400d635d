#ifndef VKTEST_BASE_H
#define VKTEST_BASE_H

/* The base of every WSI and external-memory test object: the test's extension lists and
 * preferred formats, instance and device set-up, its queue and command buffer, window, surface,
 * swapchain and per-image objects, and the extension entry points fetched at run time.
 *
 * Arrays come from the fixture pool of the suite the object was built for and are never freed
 * one by one. A fatal check leaves the object behind (its destructor does not run). */

#include <memory>
#include <stdint.h>
#include <vector>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_command.h"
#include "vktest_image.h"
#include "vktest_platform.h"
#include "vktest_swapchain.h"
#include "vktest_target.h"

/* What create_swapchain answers when the surface lacks the requested image usage. */
#define VKTEST_USAGE_UNSUPPORTED VK_ERROR_FEATURE_NOT_PRESENT

/* The composite alpha of the framework's swapchains, from what the surface supports. */
VkCompositeAlphaFlagBitsKHR vktest_choose_composite_alpha(VkCompositeAlphaFlagsKHR supported);

class vktest_base : public vktest_target
{
  public:
    vktest_base(qarn_utf_suite *suite, int32_t x, int32_t y, uint32_t width, uint32_t height);
    ~vktest_base() override;

    void set_extensions(const char *const *instance_extensions, uint32_t instance_count,
                        const char *const *device_extensions, uint32_t device_count);
    void set_preferred_formats(const VkFormat *formats, uint32_t count);
    void disable_logging()
    {
        m_verbose = false;
    }
    void enable_skip_unsupported()
    {
        m_skip_unsupported = true;
    }
    /* True when the instance and the device exist; false after a recorded Skip or Fatal. */
    bool init_instance_device(const void *device_pnext = nullptr);
    bool check_protected_memory_support();
    void create_command_buffer(VkCommandPoolCreateFlags flags);
    void destroy_framebuffers();
    /* Surface, swapchain and per-image set-up, in this order after init_instance_device. */
    void create_surface(bool max_size);
    /* VK_SUCCESS, VK_SUBOPTIMAL_KHR when the requested present mode was not offered and
     * another was used, or VKTEST_USAGE_UNSUPPORTED (after a recorded Skip, no swapchain
     * created) when the surface does not support the usage. A format of VK_FORMAT_UNDEFINED
     * means "choose". */
    VkResult create_swapchain(uint32_t extra_images, VkPresentModeKHR mode, VkImageUsageFlags usage,
                              VkFormat format, const void *pnext);
    void create_swapchain_images();
    void create_depth_stencil_images(VkImageTiling tiling, VkFormat format);
    void create_image_views(VkFormat depth_stencil_format);

    vktest_swapchain &get_swapchain()
    {
        return m_swapchain;
    }

    qarn_utf_suite *m_suite;
    const char **m_instance_extensions;
    uint32_t m_instance_extension_count;
    const char **m_device_extensions;
    uint32_t m_device_extension_count;
    VkFormat *m_preferred_formats;
    uint32_t m_preferred_format_count;
    VkApplicationInfo m_app_info;
    vktest_queue m_queue;
    vktest_command_buffer m_command_buffer;
    VkFramebuffer *m_framebuffers;
    VkRect2D m_window_rect;
    appwindow *m_window;
    VkSurfaceKHR m_surface;
    vktest_swapchain m_swapchain;
    VkFormat m_format;
    VkFormat m_depth_format;
    uint32_t m_swap_chain_image_count;
    uint32_t m_acquirable_image_count;
    std::vector<std::unique_ptr<vktest_swapchain_image>> m_swapchain_color_images;
    VkImageView *m_swap_color_views;
    VkImage *m_swap_ds_images;
    VkImageView *m_swap_ds_views;
    VkDeviceMemory *m_swap_ds_memory;
    uint32_t m_num_draw_instances;

    /* Extension entry points, fetched for every extension named in either list. */
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR pfn_vkGetPhysicalDeviceSurfaceFormatsKHR;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR pfn_vkGetPhysicalDeviceSurfacePresentModesKHR;
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR pfn_vkGetPhysicalDeviceSurfaceSupportKHR;
    PFN_vkDestroySurfaceKHR pfn_vkDestroySurfaceKHR;
    PFN_vkCreateSwapchainKHR pfn_vkCreateSwapchainKHR;
    PFN_vkDestroySwapchainKHR pfn_vkDestroySwapchainKHR;
    PFN_vkGetSwapchainImagesKHR pfn_vkGetSwapchainImagesKHR;
    PFN_vkAcquireNextImageKHR pfn_vkAcquireNextImageKHR;
    PFN_vkQueuePresentKHR pfn_vkQueuePresentKHR;
    PFN_vkGetPhysicalDeviceDisplayPropertiesKHR pfn_vkGetPhysicalDeviceDisplayPropertiesKHR;
    PFN_vkGetDisplayModePropertiesKHR pfn_vkGetDisplayModePropertiesKHR;
    PFN_vkCreateDisplayModeKHR pfn_vkCreateDisplayModeKHR;
    PFN_vkGetPhysicalDeviceDisplayPlanePropertiesKHR pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR;
    PFN_vkGetDisplayPlaneSupportedDisplaysKHR pfn_vkGetDisplayPlaneSupportedDisplaysKHR;
    PFN_vkGetDisplayPlaneCapabilitiesKHR pfn_vkGetDisplayPlaneCapabilitiesKHR;
    PFN_vkCreateDisplayPlaneSurfaceKHR pfn_vkCreateDisplayPlaneSurfaceKHR;
    PFN_vkGetPhysicalDeviceExternalFencePropertiesKHR pfn_vkGetPhysicalDeviceExternalFencePropertiesKHR;
    PFN_vkImportFenceFdKHR pfn_vkImportFenceFdKHR;
    PFN_vkGetFenceFdKHR pfn_vkGetFenceFdKHR;
    PFN_vkGetPhysicalDeviceExternalSemaphorePropertiesKHR
        pfn_vkGetPhysicalDeviceExternalSemaphorePropertiesKHR;
    PFN_vkImportSemaphoreFdKHR pfn_vkImportSemaphoreFdKHR;
    PFN_vkGetSemaphoreFdKHR pfn_vkGetSemaphoreFdKHR;
    PFN_vkGetPhysicalDeviceExternalBufferPropertiesKHR pfn_vkGetPhysicalDeviceExternalBufferPropertiesKHR;
    PFN_vkCreateSamplerYcbcrConversionKHR pfn_vkCreateSamplerYcbcrConversionKHR;
    PFN_vkDestroySamplerYcbcrConversionKHR pfn_vkDestroySamplerYcbcrConversionKHR;
    PFN_vkGetPhysicalDeviceImageFormatProperties2KHR pfn_vkGetPhysicalDeviceImageFormatProperties2KHR;
    PFN_vkGetMemoryFdPropertiesKHR pfn_vkGetMemoryFdPropertiesKHR;
    PFN_vkBindImageMemory2KHR pfn_vkBindImageMemory2KHR;

    bool m_verbose;
    bool m_skip_unsupported;
    bool m_protected_memory;

  private:
    bool extension_requested(const char *name) const;
    void fetch_entry_points();
};

#endif
