/*
 * Checks the VK_KHR_display entry points against a system that exposes one display plane. Each
 * exported test function builds a fresh fixture through a common runner, which initialises the
 * instance and device and then calls one fixture method. Those methods start from the physical
 * device's display or plane list, take element 0, and feed its handle to the mode, plane and
 * surface calls. A missing display ends a test as a skip, while any other unexpected count or
 * result is a failure. Arrays pass from the query helpers to their callers, which free them.
 */
#include "qarn_vulkan_wsi_display_tests.h"

#include <new>

#include "qarn_utf_check.h"

namespace
{
// Used for width, height and refresh rate alike: 0xDEAD is 57005, so the request is for a 57005 x
// 57005 region, which the display is expected not to offer.
const uint32_t bogus_mode_value = 0xDEAD;
}

display_test::display_test(qarn_utf_suite *suite) : vktest_base(suite, 0, 0, 16, 16) {}

display_test::~display_test() {}

bool display_test::init()
{
    static const char *const instance_extensions[] = {"VK_KHR_display", "VK_KHR_surface"};
    // The extensions have to be known before init_instance_device creates the instance.
    // VK_KHR_display depends on VK_KHR_surface, so both are listed, and the 2 must follow the
    // array's length. No device extensions are requested.
    set_extensions(instance_extensions, 2, nullptr, 0);
    return init_instance_device();
}

// Uses Vulkan's two-call pattern: a null array yields the count, then a second call fills an array
// of that size. The count is not handed back, so callers may rely on element 0 only.
VkDisplayPropertiesKHR *display_test::get_display_properties()
{
    uint32_t propertyCount = 0;
    VkResult res = pfn_vkGetPhysicalDeviceDisplayPropertiesKHR(m_physical_device, &propertyCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    if (propertyCount == 0)
    {
        qarn_utf_test_skip("No display connected.");
        return nullptr;
    }
    // The nothrow form turns an allocation failure into a null pointer that the next check can
    // see, and the trailing () zeroes the elements before the driver writes them.
    VkDisplayPropertiesKHR *properties = new (std::nothrow) VkDisplayPropertiesKHR[propertyCount]();
    VKTEST_CHECK_ALLOC(properties);
    res = pfn_vkGetPhysicalDeviceDisplayPropertiesKHR(m_physical_device, &propertyCount, properties);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(propertyCount > 0);
    return properties;
}

// Unlike get_mode_properties, this takes a display the caller already holds and reports the count,
// so that a caller can loop over the modes. It has no skip path: a display without modes fails the
// test.
VkDisplayModePropertiesKHR *display_test::query_modes(VkDisplayKHR display, uint32_t *count)
{
    uint32_t modePropertyCount = 0;
    VkResult res = pfn_vkGetDisplayModePropertiesKHR(m_physical_device, display, &modePropertyCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(modePropertyCount > 0);
    VkDisplayModePropertiesKHR *modes = new (std::nothrow) VkDisplayModePropertiesKHR[modePropertyCount]();
    VKTEST_CHECK_ALLOC(modes);
    res = pfn_vkGetDisplayModePropertiesKHR(m_physical_device, display, &modePropertyCount, modes);
    VKTEST_CHECK_RESULT(res);
    *count = modePropertyCount;
    return modes;
}

// Besides fetching the modes of the first display, this exercises the short-array case of the
// query.
VkDisplayModePropertiesKHR *display_test::get_mode_properties()
{
    VkDisplayPropertiesKHR *displayProperties = get_display_properties();
    if (displayProperties == nullptr)
    {
        return nullptr;
    }
    const VkDisplayKHR display = displayProperties[0].display;
    uint32_t modePropertyCount = 0;
    VkResult res = pfn_vkGetDisplayModePropertiesKHR(m_physical_device, display, &modePropertyCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(modePropertyCount > 0);
    VkDisplayModePropertiesKHR *modes = new (std::nothrow) VkDisplayModePropertiesKHR[modePropertyCount]();
    VKTEST_CHECK_ALLOC(modes);
    // The count passed in is the array's capacity. With 3 modes, say, it is lowered to 1, the
    // driver must write one entry, leave the count at 1 and answer VK_INCOMPLETE. A single mode
    // cannot be truncated this way, so the step is left out then.
    if (modePropertyCount > 1)
    {
        const uint32_t full_count = modePropertyCount;
        modePropertyCount = 1;
        res = pfn_vkGetDisplayModePropertiesKHR(m_physical_device, display, &modePropertyCount, modes);
        QARN_UTF_ASSERT(res == VK_INCOMPLETE);
        QARN_UTF_ASSERT(modePropertyCount == 1);
        // Restores the real capacity; otherwise the query below would again be offered room for
        // one mode and come back incomplete.
        modePropertyCount = full_count;
    }
    res = pfn_vkGetDisplayModePropertiesKHR(m_physical_device, display, &modePropertyCount, modes);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(modePropertyCount > 0);
    delete[] displayProperties;
    return modes;
}

// Tries a mode that must be refused, then one that must be accepted because its parameters come
// from the display's own list.
void display_test::create_mode()
{
    VkDisplayPropertiesKHR *displayProperties = get_display_properties();
    if (displayProperties == nullptr)
    {
        return;
    }
    VkDisplayModeCreateInfoKHR create_info = {};
    create_info.sType = VK_STRUCTURE_TYPE_DISPLAY_MODE_CREATE_INFO_KHR;
    create_info.parameters.visibleRegion = {bogus_mode_value, bogus_mode_value};
    create_info.parameters.refreshRate = bogus_mode_value;
    VkDisplayModeKHR mode = VK_NULL_HANDLE;
    VkResult res = pfn_vkCreateDisplayModeKHR(m_physical_device, displayProperties[0].display, &create_info,
                                              nullptr, &mode);
    // The exact error code is required here, not just any failure.
    QARN_UTF_ASSERT(res == VK_ERROR_INITIALIZATION_FAILED);

    VkDisplayModePropertiesKHR *modeProperties = get_mode_properties();
    QARN_UTF_ASSERT(modeProperties != nullptr);
    // Only the parameters change; the structure type set above is still needed. Both calls address
    // the same display, since get_mode_properties also reads the modes of element 0.
    create_info.parameters = modeProperties[0].parameters;
    res = pfn_vkCreateDisplayModeKHR(m_physical_device, displayProperties[0].display, &create_info, nullptr,
                                     &mode);
    // VK_KHR_display has no call for destroying a mode, so the handle needs no release.
    QARN_UTF_ASSERT(res == VK_SUCCESS);
    delete[] modeProperties;
    delete[] displayProperties;
}

void display_test::get_plane_properties()
{
    uint32_t propertyCount = 0;
    VkResult res =
        pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR(m_physical_device, &propertyCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    if (propertyCount == 0)
    {
        qarn_utf_test_skip("No display connected.");
        return;
    }
    // Must hold before the second query, whose array has room for exactly one plane.
    QARN_UTF_ASSERT(propertyCount == 1);
    VkDisplayPlanePropertiesKHR planeProperties[1] = {};
    res =
        pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR(m_physical_device, &propertyCount, planeProperties);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(propertyCount == 1);
    // With a single plane, the only possible position in the stack is 0.
    QARN_UTF_ASSERT(planeProperties[0].currentStackIndex == 0);

    VkDisplayPropertiesKHR *displayProperties = get_display_properties();
    // A plane was reported above, so here a missing display is a failure and no longer just a
    // reason to skip.
    QARN_UTF_ASSERT(displayProperties != nullptr);
    QARN_UTF_ASSERT(planeProperties[0].currentDisplay == displayProperties[0].display);
    delete[] displayProperties;
}

// Run before plane index 0 is used in capability or surface calls, because Vulkan requires the
// index to be below the reported plane count.
void display_test::check_single_plane(VkDisplayKHR display)
{
    uint32_t displayCount = 0;
    VkResult res =
        pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR(m_physical_device, &displayCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(displayCount == 1);
    // The variable held the number of planes until now; from here on it counts the displays plane
    // 0 supports.
    displayCount = 0;
    res = pfn_vkGetDisplayPlaneSupportedDisplaysKHR(m_physical_device, 0, &displayCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(displayCount == 1);
    VkDisplayKHR displays[1] = {};
    res = pfn_vkGetDisplayPlaneSupportedDisplaysKHR(m_physical_device, 0, &displayCount, displays);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(displayCount == 1);
    QARN_UTF_ASSERT(displays[0] == display);
}

void display_test::get_plane_supported_displays()
{
    VkDisplayPropertiesKHR *displayProperties = get_display_properties();
    if (displayProperties == nullptr)
    {
        return;
    }
    uint32_t displayCount = 0;
    VkResult res = pfn_vkGetDisplayPlaneSupportedDisplaysKHR(m_physical_device, 0, &displayCount, nullptr);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(displayCount == 1);
    VkDisplayKHR displays[1] = {};
    res = pfn_vkGetDisplayPlaneSupportedDisplaysKHR(m_physical_device, 0, &displayCount, displays);
    VKTEST_CHECK_RESULT(res);
    QARN_UTF_ASSERT(displayCount == 1);
    QARN_UTF_ASSERT(displays[0] == displayProperties[0].display);
    delete[] displayProperties;
}

void display_test::get_plane_capabilities()
{
    VkDisplayPropertiesKHR *displayProperties = get_display_properties();
    if (displayProperties == nullptr)
    {
        return;
    }
    uint32_t modePropertyCount = 0;
    VkDisplayModePropertiesKHR *modes = query_modes(displayProperties[0].display, &modePropertyCount);
    check_single_plane(displayProperties[0].display);
    // Capabilities belong to a pairing of mode and plane, so each mode is queried with plane 0.
    // Only the result code is checked, not the values returned.
    for (uint32_t i = 0; i < modePropertyCount; ++i)
    {
        VkDisplayPlaneCapabilitiesKHR capabilities = {};
        const VkResult res =
            pfn_vkGetDisplayPlaneCapabilitiesKHR(m_physical_device, modes[i].displayMode, 0, &capabilities);
        VKTEST_CHECK_RESULT(res);
    }
    delete[] modes;
    delete[] displayProperties;
}

// Gathers a mode and its plane capabilities first, since the surface description is built from
// both.
void display_test::create_plane_surface()
{
    VkDisplayPropertiesKHR *displayProperties = get_display_properties();
    if (displayProperties == nullptr)
    {
        return;
    }
    check_single_plane(displayProperties[0].display);
    uint32_t modePropertyCount = 0;
    VkDisplayModePropertiesKHR *modes = query_modes(displayProperties[0].display, &modePropertyCount);
    VkDisplayPlaneCapabilitiesKHR capabilities = {};
    VkResult res =
        pfn_vkGetDisplayPlaneCapabilitiesKHR(m_physical_device, modes[0].displayMode, 0, &capabilities);
    VKTEST_CHECK_RESULT(res);

    VkDisplaySurfaceCreateInfoKHR surface_info = {};
    surface_info.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR;
    surface_info.displayMode = modes[0].displayMode;
    surface_info.planeIndex = 0;
    surface_info.planeStackIndex = 0;
    surface_info.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    // Vulkan reads globalAlpha only in the global alpha mode, so with the opaque mode below 0.0
    // does not make the plane transparent.
    surface_info.globalAlpha = 0.0f;
    surface_info.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
    // The smallest source size reported for this mode and plane, and so an extent within the
    // supported range.
    surface_info.imageExtent = capabilities.minSrcExtent;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    res = pfn_vkCreateDisplayPlaneSurfaceKHR(m_instance, &surface_info, nullptr, &surface);
    VKTEST_CHECK_RESULT(res);
    // A surface is a child of the instance and must be destroyed before it, so this happens while
    // the fixture is still alive.
    pfn_vkDestroySurfaceKHR(m_instance, surface, nullptr);
    delete[] modes;
    delete[] displayProperties;
}

namespace
{
// The operation runs only if initialisation succeeded, and the fixture is destroyed on return, so
// no state carries over between tests. The lambdas passed in must capture nothing, or they would
// not convert to this plain function pointer.
void run_display_test(qarn_utf_suite *suite, void (*operation)(display_test &))
{
    display_test test(suite);
    if (test.init())
    {
        operation(test);
    }
}
} // namespace

void get_physical_device_display_properties(qarn_utf_suite *suite)
{
    // The checks happen inside the query; the result is merely freed. After a skip it is null,
    // which delete[] accepts.
    run_display_test(suite, [](display_test &test) { delete[] test.get_display_properties(); });
}

void get_display_mode_properties(qarn_utf_suite *suite)
{
    run_display_test(suite, [](display_test &test) { delete[] test.get_mode_properties(); });
}

void create_display_mode(qarn_utf_suite *suite)
{
    run_display_test(suite, [](display_test &test) { test.create_mode(); });
}

void get_physical_device_display_plane_properties(qarn_utf_suite *suite)
{
    run_display_test(suite, [](display_test &test) { test.get_plane_properties(); });
}

void get_display_plane_supported_displays(qarn_utf_suite *suite)
{
    run_display_test(suite, [](display_test &test) { test.get_plane_supported_displays(); });
}

void get_display_plane_capabilities(qarn_utf_suite *suite)
{
    run_display_test(suite, [](display_test &test) { test.get_plane_capabilities(); });
}

void create_display_plane_surface(qarn_utf_suite *suite)
{
    run_display_test(suite, [](display_test &test) { test.create_plane_surface(); });
}
