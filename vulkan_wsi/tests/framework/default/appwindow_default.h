#ifndef APPWINDOW_DEFAULT_H
#define APPWINDOW_DEFAULT_H

/* The headless window: a surface of VK_EXT_headless_surface, of whatever size the test asks. */

#include <vulkan/vulkan.h>

#include "vktest_platform.h"

class appwindow_default : public appwindow
{
  public:
    appwindow_default(VkPhysicalDevice physical_device, VkInstance instance);
    ~appwindow_default() override;

    /* x and y mean nothing without a screen; max_size gives at most 1920 x 1080. */
    VkExtent2D create_window(int32_t x, int32_t y, uint32_t width, uint32_t height, bool max_size) override;
    VkExtent2D get_extent() override;
    void create_surface(VkSurfaceKHR *out) override;

    VkPhysicalDevice m_physical_device;
    VkInstance m_instance;
    VkExtent2D m_extent;
    PFN_vkCreateHeadlessSurfaceEXT pfn_vkCreateHeadlessSurfaceEXT;
};

#endif
