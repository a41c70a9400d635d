#ifndef APPWINDOW_DISPLAY_H
#define APPWINDOW_DISPLAY_H

/* A window on plane 0 of the only connected display (VK_KHR_display), in the display's first
 * mode. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vktest_platform.h"

class appwindow_display : public appwindow
{
  public:
    appwindow_display(VkPhysicalDevice physical_device, VkInstance instance);
    ~appwindow_display() override;

    /* x and y are ignored: the plane's source and destination start at 0. */
    VkExtent2D create_window(int32_t x, int32_t y, uint32_t width, uint32_t height, bool max_size) override;
    VkExtent2D get_extent() override;
    /* The surface always covers the plane's maximum destination extent. */
    void create_surface(VkSurfaceKHR *out) override;

    VkPhysicalDevice m_physical_device;
    VkInstance m_instance;
    VkDisplayModeKHR m_mode;
    uint32_t m_plane_index;
    VkExtent2D m_extent;
    VkExtent2D m_image_extent;
    PFN_vkGetPhysicalDeviceDisplayPlanePropertiesKHR pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR;
    PFN_vkGetDisplayPlaneSupportedDisplaysKHR pfn_vkGetDisplayPlaneSupportedDisplaysKHR;
    PFN_vkGetDisplayModePropertiesKHR pfn_vkGetDisplayModePropertiesKHR;
    PFN_vkGetDisplayPlaneCapabilitiesKHR pfn_vkGetDisplayPlaneCapabilitiesKHR;
    PFN_vkCreateDisplayPlaneSurfaceKHR pfn_vkCreateDisplayPlaneSurfaceKHR;
};

#endif
