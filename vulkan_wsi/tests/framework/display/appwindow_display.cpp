/*
 * Shows images directly on a display plane, without a window system. The constructor looks up the
 * display commands, create_window() picks display and mode and checks the wanted size against the
 * plane's limits, and create_surface() builds the surface from what was picked. create_window()
 * must therefore run first: until then the mode is null and the image extent is 0 x 0.
 */
#include "appwindow_display.h"

#include "qarn_utf_check.h"
#include "vktest_target.h"

// Builds the member name, the pointer type and the looked-up string from one command name. The
// do/while wrapper makes the two statements behave as one.
#define APPWINDOW_DISPLAY_FETCH(name)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        pfn_##name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(m_instance, #name));                 \
        QARN_UTF_ASSERT(pfn_##name, "ERROR: vkGetInstanceProcAddr failed for " #name);                       \
    } while (0)

appwindow_display::appwindow_display(VkPhysicalDevice physical_device, VkInstance instance)
    : m_physical_device(physical_device), m_instance(instance), m_mode(VK_NULL_HANDLE), m_plane_index(0),
      m_extent({0, 0}), m_image_extent({0, 0}), pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR(nullptr),
      pfn_vkGetDisplayPlaneSupportedDisplaysKHR(nullptr), pfn_vkGetDisplayModePropertiesKHR(nullptr),
      pfn_vkGetDisplayPlaneCapabilitiesKHR(nullptr), pfn_vkCreateDisplayPlaneSurfaceKHR(nullptr)
{
    APPWINDOW_DISPLAY_FETCH(vkGetPhysicalDeviceDisplayPlanePropertiesKHR);
    APPWINDOW_DISPLAY_FETCH(vkGetDisplayPlaneSupportedDisplaysKHR);
    APPWINDOW_DISPLAY_FETCH(vkGetDisplayModePropertiesKHR);
    APPWINDOW_DISPLAY_FETCH(vkGetDisplayPlaneCapabilitiesKHR);
    APPWINDOW_DISPLAY_FETCH(vkCreateDisplayPlaneSurfaceKHR);
}

#undef APPWINDOW_DISPLAY_FETCH

appwindow_display::~appwindow_display() {}

VkExtent2D appwindow_display::create_window(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            bool max_size)
{
    (void)x;
    (void)y;
    // Only the number of planes is wanted, so no array is passed; plane 0 exists when there is at
    // least one.
    uint32_t plane_count = 0;
    VkResult res = pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR(m_physical_device, &plane_count, nullptr);
    QARN_UTF_ASSERT(res == VK_SUCCESS);
    QARN_UTF_ASSERT(plane_count >= 1);

    m_plane_index = 0;
    // Room for one display only: with more of them the call returns VK_INCOMPLETE and still fills
    // in the first. A plane without a display sets the count to 0, which the second assertion
    // catches.
    uint32_t dpy_count = 1;
    VkDisplayKHR display = VK_NULL_HANDLE;
    res = pfn_vkGetDisplayPlaneSupportedDisplaysKHR(m_physical_device, m_plane_index, &dpy_count, &display);
    QARN_UTF_ASSERT(res == VK_SUCCESS || res == VK_INCOMPLETE);
    QARN_UTF_ASSERT(dpy_count == 1);

    // The same one-element query, here for the display's first mode.
    uint32_t mode_count = 1;
    VkDisplayModePropertiesKHR mode_properties = {};
    res = pfn_vkGetDisplayModePropertiesKHR(m_physical_device, display, &mode_count, &mode_properties);
    QARN_UTF_ASSERT(res == VK_SUCCESS || res == VK_INCOMPLETE);
    QARN_UTF_ASSERT(mode_count == 1);
    m_mode = mode_properties.displayMode;

    VkDisplayPlaneCapabilitiesKHR capabilities = {};
    res = pfn_vkGetDisplayPlaneCapabilitiesKHR(m_physical_device, m_mode, m_plane_index, &capabilities);
    QARN_UTF_ASSERT(res == VK_SUCCESS);

    // The maximum replaces the caller's size but still has to pass the source limits below.
    if (max_size)
    {
        width = capabilities.maxDstExtent.width;
        height = capabilities.maxDstExtent.height;
    }
    // The size has to fit the source and the destination range: with a maximum of 1920 x 1080 for
    // both, 1280 x 720 passes and 2560 x 1440 stops at the width.
    QARN_UTF_ASSERT(capabilities.minSrcExtent.width <= width);
    QARN_UTF_ASSERT(capabilities.minSrcExtent.height <= height);
    QARN_UTF_ASSERT(capabilities.maxSrcExtent.width >= width);
    QARN_UTF_ASSERT(capabilities.maxSrcExtent.height >= height);
    QARN_UTF_ASSERT(capabilities.maxDstExtent.width >= width);
    QARN_UTF_ASSERT(capabilities.maxDstExtent.height >= height);

    // The two sizes can differ: asking for 640 x 480 on a 1920 x 1080 plane reports 640 x 480,
    // while the surface is created with 1920 x 1080.
    m_extent = {width, height};
    m_image_extent = capabilities.maxDstExtent;

    QARN_UTF_ASSERT(capabilities.minSrcPosition.x == 0);
    QARN_UTF_ASSERT(capabilities.minSrcPosition.y == 0);
    QARN_UTF_ASSERT(capabilities.minDstPosition.x == 0);
    QARN_UTF_ASSERT(capabilities.minDstPosition.y == 0);
    return m_extent;
}

VkExtent2D appwindow_display::get_extent()
{
    return m_extent;
}

void appwindow_display::create_surface(VkSurfaceKHR *out)
{
    VkDisplaySurfaceCreateInfoKHR info = {};
    info.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR;
    info.flags = 0;
    info.displayMode = m_mode;
    info.planeIndex = m_plane_index;
    info.planeStackIndex = 0;
    info.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    // Read only in the global alpha mode, so it has no effect with the opaque mode chosen below.
    info.globalAlpha = 0.0f;
    info.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
    info.imageExtent = m_image_extent;
    VkResult res = pfn_vkCreateDisplayPlaneSurfaceKHR(m_instance, &info, nullptr, out);
    // Printed first, so that the log holds the error code before the assertion ends the test.
    if (res != VK_SUCCESS)
    {
        print_vk_error(res);
    }
    QARN_UTF_ASSERT(res == VK_SUCCESS);
}
