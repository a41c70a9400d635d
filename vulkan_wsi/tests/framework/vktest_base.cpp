/*
 * Brings up the Vulkan objects a test builds on and releases them again. The setters come first:
 * they store the extension and format lists in arrays from the suite's pool.
 * init_instance_device() then checks the extension lists, creates the instance, picks the physical
 * device, creates the device with one queue and looks up the commands of the requested extensions.
 * Window, surface, swapchain and the per-image arrays start out null, and the destructor releases
 * whichever of them have been filled in by then. The device and instance handles belong to the
 * base class and outlive everything released here.
 */
#include "vktest_base.h"

#include <string.h>

#include "qarn_tpi_utils.h"
#include "vktest_pool.h"
#include "vktest_print.h"

namespace
{
// Nothing in the destructor frees such an array; its pointer is simply dropped. Callers check the
// result for null before they use it.
template <typename T> T *pool_array(qarn_utf_suite *suite, uint64_t count)
{
    return vktest_pool_array<T>(suite, count);
}

// With a count of 0 the list is not touched, so a null list is allowed. set_extensions() leaves
// exactly that when there are no device extensions.
bool list_has(const char *const *names, uint32_t count, const char *name)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (strcmp(names[i], name) == 0)
        {
            return true;
        }
    }
    return false;
}

// The same search over what Vulkan enumerates, where the name is an array inside each element.
bool enumerated_has(const VkExtensionProperties *extensions, uint32_t count, const char *name)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (strcmp(extensions[i].extensionName, name) == 0)
        {
            return true;
        }
    }
    return false;
}
} // namespace

// Makes no Vulkan calls of its own here. Every handle, array and command pointer starts null and
// the image count starts at 0, so the destructor can run after a setup that stopped at any step.
// The queue and the command buffer get a reference to this object while it is still being built.
vktest_base::vktest_base(qarn_utf_suite *suite, int32_t x, int32_t y, uint32_t width, uint32_t height)
    : vktest_target(), m_suite(suite), m_instance_extensions(nullptr), m_instance_extension_count(0),
      m_device_extensions(nullptr), m_device_extension_count(0), m_preferred_formats(nullptr),
      m_preferred_format_count(0), m_app_info(), m_queue(*this, 0, 0), m_command_buffer(*this),
      m_framebuffers(nullptr), m_window_rect(), m_window(nullptr), m_surface(VK_NULL_HANDLE), m_swapchain(),
      m_format(VK_FORMAT_R8G8B8A8_UNORM), m_depth_format(VK_FORMAT_D24_UNORM_S8_UINT),
      m_swap_chain_image_count(0), m_acquirable_image_count(0), m_swapchain_color_images(),
      m_swap_color_views(nullptr), m_swap_ds_images(nullptr), m_swap_ds_views(nullptr),
      m_swap_ds_memory(nullptr), m_num_draw_instances(1),
      pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(nullptr),
      pfn_vkGetPhysicalDeviceSurfaceFormatsKHR(nullptr),
      pfn_vkGetPhysicalDeviceSurfacePresentModesKHR(nullptr),
      pfn_vkGetPhysicalDeviceSurfaceSupportKHR(nullptr), pfn_vkDestroySurfaceKHR(nullptr),
      pfn_vkCreateSwapchainKHR(nullptr), pfn_vkDestroySwapchainKHR(nullptr),
      pfn_vkGetSwapchainImagesKHR(nullptr), pfn_vkAcquireNextImageKHR(nullptr),
      pfn_vkQueuePresentKHR(nullptr), pfn_vkGetPhysicalDeviceDisplayPropertiesKHR(nullptr),
      pfn_vkGetDisplayModePropertiesKHR(nullptr), pfn_vkCreateDisplayModeKHR(nullptr),
      pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR(nullptr),
      pfn_vkGetDisplayPlaneSupportedDisplaysKHR(nullptr), pfn_vkGetDisplayPlaneCapabilitiesKHR(nullptr),
      pfn_vkCreateDisplayPlaneSurfaceKHR(nullptr), pfn_vkGetPhysicalDeviceExternalFencePropertiesKHR(nullptr),
      pfn_vkImportFenceFdKHR(nullptr), pfn_vkGetFenceFdKHR(nullptr),
      pfn_vkGetPhysicalDeviceExternalSemaphorePropertiesKHR(nullptr), pfn_vkImportSemaphoreFdKHR(nullptr),
      pfn_vkGetSemaphoreFdKHR(nullptr), pfn_vkGetPhysicalDeviceExternalBufferPropertiesKHR(nullptr),
      pfn_vkCreateSamplerYcbcrConversionKHR(nullptr), pfn_vkDestroySamplerYcbcrConversionKHR(nullptr),
      pfn_vkGetPhysicalDeviceImageFormatProperties2KHR(nullptr), pfn_vkGetMemoryFdPropertiesKHR(nullptr),
      pfn_vkBindImageMemory2KHR(nullptr), m_verbose(true), m_skip_unsupported(false),
      m_protected_memory(false)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (m_suite));
    m_window_rect.offset = {x, y};
    m_window_rect.extent = {width, height};
}

// Users go before what they use: framebuffers before the views they refer to, the swapchain before
// its surface. The device handle is null when the setup ended before the device was created.
vktest_base::~vktest_base()
{
    /* Nothing may be released while the device still works on it. */
    if (m_device != VK_NULL_HANDLE)
    {
        pfn_vkDeviceWaitIdle(m_device);
    }

    // Needs m_swap_chain_image_count unchanged, as does the loop below.
    destroy_framebuffers();
    for (uint32_t i = 0; i < m_swap_chain_image_count; ++i)
    {
        // Array and entry are both tested: a test without depth images has no such arrays, and a
        // single entry can still be null.
        if (m_swap_color_views != nullptr && m_swap_color_views[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroyImageView(m_device, m_swap_color_views[i], nullptr);
        }
        if (m_swap_ds_images != nullptr && m_swap_ds_images[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroyImage(m_device, m_swap_ds_images[i], nullptr);
        }
        if (m_swap_ds_views != nullptr && m_swap_ds_views[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroyImageView(m_device, m_swap_ds_views[i], nullptr);
        }
        if (m_swap_ds_memory != nullptr && m_swap_ds_memory[i] != VK_NULL_HANDLE)
        {
            pfn_vkFreeMemory(m_device, m_swap_ds_memory[i], nullptr);
        }
    }
    // The presentable images belong to the swapchain and disappear with it, so their wrappers are
    // dropped before it is destroyed.
    m_swapchain_color_images.clear();
    if (m_window != nullptr)
    {
        // Ends the window's lifetime without freeing its memory, so the window has to be
        // constructed in storage that something else owns.
        m_window->~appwindow();
        m_window = nullptr;
    }
    if (m_swapchain.m_handle != VK_NULL_HANDLE)
    {
        pfn_vkDestroySwapchainKHR(m_device, m_swapchain.m_handle, nullptr);
        m_swapchain.m_handle = VK_NULL_HANDLE;
    }
    // Vulkan requires the swapchain of a surface to be gone before the surface. The instance is
    // still alive here, because the base class is destroyed later.
    if (m_surface != VK_NULL_HANDLE)
    {
        pfn_vkDestroySurfaceKHR(m_instance, m_surface, nullptr);
        m_surface = VK_NULL_HANDLE;
    }
    /* m_command_buffer, then m_queue, then the target part (device, instance) follow as members
     * and base. */
}

// Joins the caller's instance extensions with those the platform needs. Only the pointers are
// copied, not the strings, so the names must stay valid as long as the lists are read, which
// includes the lookups at the end of init_instance_device(). It has to run before that method,
// which creates instance and device from these lists.
void vktest_base::set_extensions(const char *const *instance_extensions, uint32_t instance_count,
                                 const char *const *device_extensions, uint32_t device_count)
{
    // The first call only asks for the number of platform extensions, which sizes the array.
    uint32_t platform_count = 0;
    platform_get_instance_extensions(&platform_count, nullptr);

    m_instance_extensions = pool_array<const char *>(m_suite, instance_count + platform_count);
    VKTEST_CHECK_ALLOC(m_instance_extensions);
    for (uint32_t i = 0; i < instance_count; ++i)
    {
        m_instance_extensions[i] = instance_extensions[i];
    }
    // The platform's names go behind the caller's: with 2 from the caller and 3 from the platform
    // they fill entries 2 to 4 and the total is 5.
    platform_get_instance_extensions(&platform_count, m_instance_extensions + instance_count);
    m_instance_extension_count = instance_count + platform_count;

    m_device_extension_count = device_count;
    // Returns before the allocation check, since there is nothing to allocate. A null list with a
    // count of 0 is valid for vkCreateDevice too.
    if (device_count == 0)
    {
        m_device_extensions = nullptr;
        return;
    }
    m_device_extensions = pool_array<const char *>(m_suite, device_count);
    VKTEST_CHECK_ALLOC(m_device_extensions);
    for (uint32_t i = 0; i < device_count; ++i)
    {
        m_device_extensions[i] = device_extensions[i];
    }
}

// Copies the values, so the caller's array may go away afterwards. A further call replaces the
// list, and a count of 0 clears it.
void vktest_base::set_preferred_formats(const VkFormat *formats, uint32_t count)
{
    if (count == 0)
    {
        m_preferred_formats = nullptr;
        m_preferred_format_count = 0;
        return;
    }
    m_preferred_formats = pool_array<VkFormat>(m_suite, count);
    VKTEST_CHECK_ALLOC(m_preferred_formats);
    memcpy(m_preferred_formats, formats, count * sizeof(VkFormat));
    m_preferred_format_count = count;
}

// Says that an extension was asked for. Once init_instance_device() has created the device this
// also means enabled, because a missing extension ends the setup there. Searching both lists
// spares callers from knowing whether it is an instance or a device extension.
bool vktest_base::extension_requested(const char *name) const
{
    return list_has(m_device_extensions, m_device_extension_count, name) ||
           list_has(m_instance_extensions, m_instance_extension_count, name);
}

// Returns true with device, queue and command pointers ready, and false when the test was skipped
// or no matching device was found; the caller must then stop. A missing extension skips the test
// if m_skip_unsupported is set and fails an assertion otherwise. device_pnext is chained into the
// device creation and may be null.
bool vktest_base::init_instance_device(const void *device_pnext)
{
    /* 1. Application info; Vulkan 1.1 when the loader offers it, because the framework uses
     * 1.1 entry points and structures. */
    uint32_t instance_version = VK_API_VERSION_1_0;
    // A Vulkan 1.0 loader does not have this command, so the pointer can be null. A failed call
    // puts the version back to 1.0 rather than relying on what it may have written.
    if (pfn_vkEnumerateInstanceVersion != nullptr &&
        pfn_vkEnumerateInstanceVersion(&instance_version) != VK_SUCCESS)
    {
        instance_version = VK_API_VERSION_1_0;
    }
    m_app_info = {};
    m_app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    m_app_info.pApplicationName = "qarn vulkan integration suite";
    m_app_info.applicationVersion = 1;
    m_app_info.pEngineName = "qarn utf";
    m_app_info.engineVersion = 1;
    // Never asks for more than 1.1: a 1.3 loader gives 1.1 and a 1.0 loader gives 1.0. A 1.0
    // implementation may refuse to create an instance for a higher version.
    m_app_info.apiVersion =
        instance_version >= VK_API_VERSION_1_1 ? VK_API_VERSION_1_1 : VK_MAKE_VERSION(1, 0, 0);

    // The usual pair of calls: the first gets the count for the array, the second fills it.
    uint32_t instance_extension_count = 0;
    VkResult result = pfn_vkEnumerateInstanceExtensionProperties(nullptr, &instance_extension_count, nullptr);
    VKTEST_CHECK_RESULT(result);
    VkExtensionProperties *instance_extensions =
        pool_array<VkExtensionProperties>(m_suite, instance_extension_count);
    VKTEST_CHECK_ALLOC(instance_extensions);
    result =
        pfn_vkEnumerateInstanceExtensionProperties(nullptr, &instance_extension_count, instance_extensions);
    VKTEST_CHECK_RESULT(result);

    /* 2. Every requested instance extension must be offered. */
    for (uint32_t i = 0; i < m_instance_extension_count; ++i)
    {
        // Checked ahead of vkCreateInstance so that the message can name the extension; the call
        // itself would only return an error code.
        const bool instance_extension_supported =
            enumerated_has(instance_extensions, instance_extension_count, m_instance_extensions[i]);
        if (!instance_extension_supported)
        {
            const char *message = qarn_utf_test_dsprintf("Requested Instance Extension not found: %s",
                                                         m_instance_extensions[i]);
            if (m_skip_unsupported)
            {
                // No Vulkan object exists yet on this path, so the destructor finds null handles.
                qarn_utf_test_skip("%s", message);
                return false;
            }
            QARN_UTF_ASSERT(instance_extension_supported, "%s", message);
        }
    }

    /* 3. */
    VkInstanceCreateInfo instance_info = {};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &m_app_info;
    instance_info.enabledLayerCount = 0;
    instance_info.ppEnabledLayerNames = nullptr;
    instance_info.enabledExtensionCount = m_instance_extension_count;
    instance_info.ppEnabledExtensionNames = m_instance_extensions;
    result = pfn_vkCreateInstance(&instance_info, nullptr, &m_instance);
    VKTEST_CHECK_RESULT(result);

    /* 4. */
    uint32_t physical_device_count = 0;
    result = pfn_vkEnumeratePhysicalDevices(m_instance, &physical_device_count, nullptr);
    VKTEST_CHECK_RESULT(result);
    if (m_verbose)
    {
        qarn_tpi_printf("Found %i device(s)\n", static_cast<int>(physical_device_count));
    }
    // The enumeration can succeed and still report no device at all.
    QARN_UTF_ASSERT(physical_device_count);
    VkPhysicalDevice *physical_devices = pool_array<VkPhysicalDevice>(m_suite, physical_device_count);
    VKTEST_CHECK_ALLOC(physical_devices);
    result = pfn_vkEnumeratePhysicalDevices(m_instance, &physical_device_count, physical_devices);
    // VK_INCOMPLETE means that more devices exist than were counted before; the ones that were
    // returned are still usable.
    QARN_UTF_ASSERT(VK_SUCCESS == result || VK_INCOMPLETE == result);

    /* 5. The configured vendor's first device. */
    VkPhysicalDeviceProperties properties = {};
    bool found = false;
    for (uint32_t i = 0; i < physical_device_count && !found; ++i)
    {
        pfn_vkGetPhysicalDeviceProperties(physical_devices[i], &properties);
        if (properties.vendorID == vktest_configured_vendor_id)
        {
            m_physical_device = physical_devices[i];
            found = true;
        }
    }
    // Without a match m_physical_device is not set here, and everything below depends on it.
    if (!found)
    {
        qarn_utf_test_fatal_unless(false, "Failed to find qarn device");
        return false;
    }

    /* 6. */
    pfn_vkGetPhysicalDeviceProperties(m_physical_device, &properties);
    pfn_vkGetPhysicalDeviceMemoryProperties(m_physical_device, &m_memory_properties);
    VkPhysicalDeviceFeatures features = {};
    // Printed in step 7 and handed over unchanged in step 11, so it must hold just what the device
    // reports: asking for an unsupported feature makes vkCreateDevice fail.
    pfn_vkGetPhysicalDeviceFeatures(m_physical_device, &features);
    uint32_t device_extension_count = 0;
    result = pfn_vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &device_extension_count,
                                                      nullptr);
    VKTEST_CHECK_RESULT(result);
    VkExtensionProperties *device_extensions =
        pool_array<VkExtensionProperties>(m_suite, device_extension_count);
    VKTEST_CHECK_ALLOC(device_extensions);
    result = pfn_vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &device_extension_count,
                                                      device_extensions);
    VKTEST_CHECK_RESULT(result);

    /* 7. */
    if (m_verbose)
    {
        print_device_properties("[DEVICE PROPERTIES]", properties);
        print_memory_properties("[DEVICE MEMORY]", m_memory_properties);
        print_device_features("[DEVICE FEATURES]", features);
        print_extension_list("[DEVICE EXTENSION]", device_extensions, device_extension_count);
        print_extension_list("[INSTANCE EXTENSION]", instance_extensions, instance_extension_count);
    }

    /* 8. */
    for (uint32_t i = 0; i < m_device_extension_count; ++i)
    {
        const bool device_extension_supported =
            enumerated_has(device_extensions, device_extension_count, m_device_extensions[i]);
        if (!device_extension_supported)
        {
            const char *message =
                qarn_utf_test_dsprintf("Requested Device Extension not found: %s", m_device_extensions[i]);
            if (m_skip_unsupported)
            {
                // Unlike the skip in step 2, the instance already exists here; it is left to the
                // base class, while the device is still null.
                qarn_utf_test_skip("%s", message);
                return false;
            }
            QARN_UTF_ASSERT(device_extension_supported, "%s", message);
        }
    }

    /* 9. */
    uint32_t queue_family_count = 0;
    pfn_vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count, nullptr);
    /* Family 0 is read below: a device without families must not pass. */
    QARN_UTF_ASSERT(queue_family_count);
    VkQueueFamilyProperties *device_queue_properties =
        pool_array<VkQueueFamilyProperties>(m_suite, queue_family_count);
    VKTEST_CHECK_ALLOC(device_queue_properties);
    pfn_vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &queue_family_count,
                                                 device_queue_properties);
    if (m_verbose)
    {
        print_queue_families("[DEVICE QUEUE]", device_queue_properties, queue_family_count);
    }
    // The only queue is created from family 0, so this family itself must support graphics; a
    // later family that does is not considered.
    QARN_UTF_ASSERT(device_queue_properties[0].queueFlags & VK_QUEUE_GRAPHICS_BIT,
                    "Queue does not support graphics operations.");

    /* 10. */
    m_protected_memory = check_protected_memory_support();
    // Decides both the queue flag and the feature chain below. The two go together, because a
    // protected queue is valid only with the protectedMemory feature enabled.
    m_protected = m_protected_memory;

    /* 11. Every supported core feature is enabled. */
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info = {};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.flags = m_protected ? VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT : 0;
    queue_info.queueFamilyIndex = 0;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    VkPhysicalDeviceProtectedMemoryFeatures protected_features = {};
    protected_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES;
    // Puts this structure in front of the caller's chain, giving device_info, protected_features,
    // device_pnext. The caller's chain must then not hold the same structure type again, since a
    // type may occur only once in a chain. The cast is needed because pNext is not const here.
    protected_features.pNext = const_cast<void *>(device_pnext);
    protected_features.protectedMemory = VK_TRUE;

    VkDeviceCreateInfo device_info = {};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.pNext = m_protected ? static_cast<const void *>(&protected_features) : device_pnext;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledLayerCount = 0;
    device_info.ppEnabledLayerNames = nullptr;
    device_info.enabledExtensionCount = m_device_extension_count;
    device_info.ppEnabledExtensionNames = m_device_extensions;
    // As this pointer is set, the caller's chain may not contain a VkPhysicalDeviceFeatures2;
    // Vulkan allows only one of the two ways.
    device_info.pEnabledFeatures = &features;
    result = pfn_vkCreateDevice(m_physical_device, &device_info, nullptr, &m_device);
    VKTEST_CHECK_RESULT(result);

    /* 12. */
    m_queue.fetch_handle();

    /* 13. */
    fetch_entry_points();
    return true;
}

// Needs the instance and m_physical_device, so it runs between choosing the physical device and
// creating the logical one. Lack of support is no error: the test goes on with ordinary memory.
bool vktest_base::check_protected_memory_support()
{
    /* An instance extension: only the instance list can have enabled it. */
    if (!list_has(m_instance_extensions, m_instance_extension_count,
                  "VK_KHR_get_physical_device_properties2"))
    {
        return false;
    }
    // The KHR name matches the extension tested above and is available on a 1.0 instance too.
    PFN_vkGetPhysicalDeviceFeatures2KHR get_features2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2KHR>(
        get_instance_proc(*this, "vkGetPhysicalDeviceFeatures2KHR"));
    VkPhysicalDeviceProtectedMemoryFeatures protected_features = {};
    protected_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES;
    VkPhysicalDeviceFeatures2 features2 = {};
    features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // The answer is written into the chained structure; the core features in features2 are not
    // looked at.
    features2.pNext = &protected_features;
    get_features2(m_physical_device, &features2);
    if (protected_features.protectedMemory != VK_TRUE)
    {
        qarn_tpi_printf(
            "Cannot enable the protected memory feature since the physical device does not support it\n");
        return false;
    }
    return true;
}

void vktest_base::create_command_buffer(VkCommandPoolCreateFlags flags)
{
    // Set before create(), so that the pool is made with these flags.
    m_command_buffer.m_pool_info.flags = flags;
    m_command_buffer.create();
}

// Clears the array pointer at the end, so a test may call this early and the destructor's own call
// then does nothing. The image count must still be the one the array was filled with.
void vktest_base::destroy_framebuffers()
{
    if (m_framebuffers == nullptr)
    {
        return;
    }
    for (uint32_t i = 0; i < m_swap_chain_image_count; ++i)
    {
        if (m_framebuffers[i] != VK_NULL_HANDLE)
        {
            pfn_vkDestroyFramebuffer(m_device, m_framebuffers[i], nullptr);
        }
    }
    m_framebuffers = nullptr;
}

// VKTEST_FETCH(vkCreateSwapchainKHR), for example, looks up "vkCreateSwapchainKHR" and stores it
// in pfn_vkCreateSwapchainKHR with the matching type.
#define VKTEST_FETCH(name) pfn_##name = reinterpret_cast<PFN_##name>(get_instance_proc(*this, #name))

// Looks up commands only for extensions in the request lists. The pointers of the others stay
// null, so a test must request an extension before it calls one of its commands.
void vktest_base::fetch_entry_points()
{
    if (extension_requested("VK_KHR_surface"))
    {
        // The destructor relies on this group for vkDestroySurfaceKHR, and on the next one for
        // vkDestroySwapchainKHR.
        VKTEST_FETCH(vkGetPhysicalDeviceSurfaceCapabilitiesKHR);
        VKTEST_FETCH(vkGetPhysicalDeviceSurfaceFormatsKHR);
        VKTEST_FETCH(vkGetPhysicalDeviceSurfacePresentModesKHR);
        VKTEST_FETCH(vkGetPhysicalDeviceSurfaceSupportKHR);
        VKTEST_FETCH(vkDestroySurfaceKHR);
    }
    if (extension_requested("VK_KHR_swapchain"))
    {
        VKTEST_FETCH(vkCreateSwapchainKHR);
        VKTEST_FETCH(vkDestroySwapchainKHR);
        VKTEST_FETCH(vkGetSwapchainImagesKHR);
        VKTEST_FETCH(vkAcquireNextImageKHR);
        VKTEST_FETCH(vkQueuePresentKHR);
    }
    if (extension_requested("VK_KHR_display"))
    {
        VKTEST_FETCH(vkGetPhysicalDeviceDisplayPropertiesKHR);
        VKTEST_FETCH(vkGetDisplayModePropertiesKHR);
        VKTEST_FETCH(vkCreateDisplayModeKHR);
        VKTEST_FETCH(vkGetPhysicalDeviceDisplayPlanePropertiesKHR);
        VKTEST_FETCH(vkGetDisplayPlaneSupportedDisplaysKHR);
        VKTEST_FETCH(vkGetDisplayPlaneCapabilitiesKHR);
        VKTEST_FETCH(vkCreateDisplayPlaneSurfaceKHR);
    }
    if (extension_requested("VK_KHR_external_fence_capabilities"))
    {
        // The capability queries belong to an instance extension and the fd commands below to a
        // device extension, so a test can have one group without the other.
        VKTEST_FETCH(vkGetPhysicalDeviceExternalFencePropertiesKHR);
    }
    if (extension_requested("VK_KHR_external_fence_fd"))
    {
        VKTEST_FETCH(vkImportFenceFdKHR);
        VKTEST_FETCH(vkGetFenceFdKHR);
    }
    if (extension_requested("VK_KHR_external_semaphore_capabilities"))
    {
        VKTEST_FETCH(vkGetPhysicalDeviceExternalSemaphorePropertiesKHR);
    }
    if (extension_requested("VK_KHR_external_semaphore_fd"))
    {
        VKTEST_FETCH(vkImportSemaphoreFdKHR);
        VKTEST_FETCH(vkGetSemaphoreFdKHR);
    }
    if (extension_requested("VK_KHR_external_memory_capabilities"))
    {
        VKTEST_FETCH(vkGetPhysicalDeviceExternalBufferPropertiesKHR);
    }
    if (extension_requested("VK_KHR_sampler_ycbcr_conversion"))
    {
        VKTEST_FETCH(vkCreateSamplerYcbcrConversionKHR);
        VKTEST_FETCH(vkDestroySamplerYcbcrConversionKHR);
    }
    if (extension_requested("VK_KHR_get_physical_device_properties2"))
    {
        // check_protected_memory_support() depends on the same extension but looks up its own
        // command, because it runs before this method.
        VKTEST_FETCH(vkGetPhysicalDeviceImageFormatProperties2KHR);
    }
    if (extension_requested("VK_KHR_external_memory_fd"))
    {
        VKTEST_FETCH(vkGetMemoryFdPropertiesKHR);
    }
    if (extension_requested("VK_KHR_bind_memory2"))
    {
        VKTEST_FETCH(vkBindImageMemory2KHR);
    }
}

#undef VKTEST_FETCH
