/*
 * Stands in for a window where there is no screen: create_window() only settles and remembers a
 * size, and create_surface() makes a headless surface, which carries no size of its own.
 */
#include "appwindow_default.h"

#include <algorithm>

#include "qarn_utf_check.h"

appwindow_default::appwindow_default(VkPhysicalDevice physical_device, VkInstance instance)
    : m_physical_device(physical_device), m_instance(instance), m_extent({0, 0}),
      pfn_vkCreateHeadlessSurfaceEXT(reinterpret_cast<PFN_vkCreateHeadlessSurfaceEXT>(
          vkGetInstanceProcAddr(instance, "vkCreateHeadlessSurfaceEXT")))
{
    // An extension command has to be looked up at run time; the lookup gives null when the
    // instance was created without the extension.
    QARN_UTF_ASSERT(pfn_vkCreateHeadlessSurfaceEXT,
                    "ERROR: vkGetInstanceProcAddr failed for vkCreateHeadlessSurfaceEXT");
}

appwindow_default::~appwindow_default() {}

VkExtent2D appwindow_default::create_window(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            bool max_size)
{
    (void)x;
    (void)y;
    VkPhysicalDeviceProperties properties = {};
    vkGetPhysicalDeviceProperties(m_physical_device, &properties);
    if (max_size)
    {
        const uint32_t limit = properties.limits.maxImageDimension2D;
        // Each side is capped separately: a device limit of 16384 gives 1920 x 1080, a limit of
        // 1024 gives 1024 x 1024.
        m_extent = {std::min(limit, 1920u), std::min(limit, 1080u)};
    }
    else
    {
        m_extent = {width, height};
    }
    return m_extent;
}

// Stays 0 x 0 until create_window() has run.
VkExtent2D appwindow_default::get_extent()
{
    return m_extent;
}

void appwindow_default::create_surface(VkSurfaceKHR *out)
{
    VkHeadlessSurfaceCreateInfoEXT info = {};
    info.sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT;
    info.flags = 0;
    VkResult res = pfn_vkCreateHeadlessSurfaceEXT(m_instance, &info, nullptr, out);
    QARN_UTF_ASSERT(res == VK_SUCCESS);
}
