/*
 * Checks what the device-group presentation queries report for a surface when the group is a
 * single device. Each entry point builds its own khr_device_group_test and runs its one check only
 * if init succeeded. Both checks rely on the instance, device and surface that init leaves in the
 * base class.
 */
#include "qarn_vulkan_wsi_khr_device_group.h"

#include "qarn_utf_check.h"

khr_device_group_test::khr_device_group_test(qarn_utf_suite *suite) : vktest_base(suite, 128, 128, 512, 512)
{
}

khr_device_group_test::~khr_device_group_test() {}

bool khr_device_group_test::init()
{
    // VK_KHR_device_group builds on VK_KHR_device_group_creation, so the instance has to enable
    // the latter before the device can use the former.
    static const char *const instance_extensions[] = {"VK_KHR_surface", "VK_KHR_device_group_creation"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain", "VK_KHR_device_group"};
    set_extensions(instance_extensions, 2, device_extensions, 2);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
    set_preferred_formats(formats, 1);
    if (!init_instance_device())
    {
        return false;
    }
    create_surface(false);
    return true;
}

void khr_device_group_test::check_present_modes()
{
    // The function is looked up by name and tested for null before the call, so a missing entry
    // point fails as an assertion and not as a crash.
    PFN_vkGetDeviceGroupSurfacePresentModesKHR fn_vkGetDeviceGroupSurfacePresentModesKHR =
        reinterpret_cast<PFN_vkGetDeviceGroupSurfacePresentModesKHR>(
            pfn_vkGetInstanceProcAddr(m_instance, "vkGetDeviceGroupSurfacePresentModesKHR"));
    QARN_UTF_ASSERT_P(nullptr, !=, reinterpret_cast<void *>(fn_vkGetDeviceGroupSurfacePresentModesKHR));
    VkDeviceGroupPresentModeFlagsKHR modes = 0;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (fn_vkGetDeviceGroupSurfacePresentModesKHR(m_device, m_surface, &modes)));
    /* One device presents only its own images. */
    QARN_UTF_ASSERT_U(VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR, ==, modes);
}

// Uses the usual two calls: the first, with a null array, yields the count, and the second fills
// the array. rect_count goes into the second call as the capacity, and the assertion that it is 1
// is what lets a single VkRect2D serve as the array. The origin must be (0, 0); the extent is not
// compared.
void khr_device_group_test::check_present_rectangles()
{
    PFN_vkGetPhysicalDevicePresentRectanglesKHR fn_vkGetPhysicalDevicePresentRectanglesKHR =
        reinterpret_cast<PFN_vkGetPhysicalDevicePresentRectanglesKHR>(
            pfn_vkGetInstanceProcAddr(m_instance, "vkGetPhysicalDevicePresentRectanglesKHR"));
    QARN_UTF_ASSERT_P(nullptr, !=, reinterpret_cast<void *>(fn_vkGetPhysicalDevicePresentRectanglesKHR));
    uint32_t rect_count = 0;
    QARN_UTF_ASSERT_I(
        VkResult::VK_SUCCESS, ==,
        (fn_vkGetPhysicalDevicePresentRectanglesKHR(m_physical_device, m_surface, &rect_count, nullptr)));
    QARN_UTF_ASSERT_U(1, ==, rect_count);
    VkRect2D rect = {};
    QARN_UTF_ASSERT_I(
        VkResult::VK_SUCCESS, ==,
        (fn_vkGetPhysicalDevicePresentRectanglesKHR(m_physical_device, m_surface, &rect_count, &rect)));
    QARN_UTF_ASSERT_I(0, ==, rect.offset.x);
    QARN_UTF_ASSERT_I(0, ==, rect.offset.y);
}

void device_group_present_modes(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    khr_device_group_test test(suite);
    if (test.init())
    {
        test.check_present_modes();
    }
}

void device_group_present_rectangles(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    khr_device_group_test test(suite);
    if (test.init())
    {
        test.check_present_rectangles();
    }
}
