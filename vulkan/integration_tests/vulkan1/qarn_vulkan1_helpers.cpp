/*
 * Sets up the Vulkan objects a test needs, in a fixed order: instance, physical device, logical
 * device with its queue family, then images with bound memory. The routines that call Vulkan
 * gather properties and hand them to small choosing functions that work on plain arrays and flags,
 * so each choice can be checked without a GPU. Physical device selection also depends on the
 * global phy_device_index and on the configured vendor id. When selection or device creation
 * returns an error, the caller's instance is already destroyed and its handle set to null. The
 * median functions stand apart and judge measured ratios.
 */
#include "qarn_vulkan1_helpers.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "qarn_utf_check.h"

/* The build's GPU vendor id (shared with the Vulkan test framework). */
extern const uint32_t vktest_configured_vendor_id;

int phy_device_index = -1;

namespace
{
/* Layer and extension names of every instance the suites create: none. */
std::vector<const char *> vulkan1_layer_names;
// Used when a caller passes an extension count of 0; while the lists are empty, the create info
// gets count 0 and null pointers.
std::vector<const char *> vulkan1_extension_names;
} // namespace

int32_t vulkan1_choose_physical_device(const uint32_t *vendor_ids, uint32_t count,
                                       uint32_t configured_vendor_id, int32_t device_index)
{
    // An explicit index wins and the vendor ids are then ignored. With count 2, index 1 is
    // answered as it is, while index 2 gives -1. The cast is sound because negative values do not
    // reach it.
    if (device_index >= 0)
    {
        return static_cast<uint32_t>(device_index) < count ? device_index : -1;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (vendor_ids[i] == configured_vendor_id)
        {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// One family must hold all wanted bits; they are not gathered from several. For graphics, compute
// and transfer, wanted is 1 + 2 + 4 = 7: a family with flags 6 is passed over, since 6 & 7 is 6,
// and one with flags 15 is taken.
int32_t vulkan1_choose_queue_family(const VkQueueFamilyProperties *families, uint32_t count,
                                    VkQueueFlags wanted)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if ((families[i].queueFlags & wanted) == wanted)
        {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Both elements are filled even when the answer is 1, so priorities must hold two floats. The
// infos keep pointers into that array, which has to live until vkCreateDevice has returned.
uint32_t vulkan1_fill_queue_create_infos(uint32_t family, VkDeviceQueueCreateFlags flags,
                                         bool protected_memory, const float *priorities,
                                         VkDeviceQueueCreateInfo infos[2])
{
    for (uint32_t i = 0; i < 2; ++i)
    {
        infos[i] = {};
        infos[i].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        infos[i].queueFamilyIndex = family;
        infos[i].queueCount = 1;
        infos[i].pQueuePriorities = &priorities[i];
    }
    infos[0].flags = flags;
    infos[1].flags = 0;
    // Protected support with the protected flag gives 2; protected support with flags 0, as
    // clear_color asks, gives 1. The caller must pass on just this many infos.
    return protected_memory && (flags & VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT) != 0 ? 2 : 1;
}

// Bit i of type_bits stands for memory type i: with type_bits 6, type 0 is skipped and types 1 and
// 2 are tested in turn. Vulkan has at most 32 memory types, so the shift stays within 32 bits.
uint32_t vulkan1_choose_memory_type(const VkPhysicalDeviceMemoryProperties &mem_props, uint32_t type_bits,
                                    VkMemoryPropertyFlags required_flags)
{
    const bool want_protected = (required_flags & VK_MEMORY_PROPERTY_PROTECTED_BIT) != 0;
    for (uint32_t i = 0; i < mem_props.memoryTypeCount; ++i)
    {
        const VkMemoryPropertyFlags flags = mem_props.memoryTypes[i].propertyFlags;
        if ((type_bits & (1u << i)) == 0 || (flags & required_flags) != required_flags)
        {
            continue;
        }
        // The mask test alone would let a protected type through, because extra flags do not
        // matter to it; with required_flags 0 every type passes. Ordinary images therefore need
        // this separate exclusion.
        if (!want_protected && (flags & VK_MEMORY_PROPERTY_PROTECTED_BIT) != 0)
        {
            continue;
        }
        return i;
    }
    return mem_props.memoryTypeCount;
}

// The caller's array is reordered. Four ratios 1.2, 0.9, 1.0, 1.1 sort to 0.9, 1.0, 1.1, 1.2 and
// index 4 / 2 = 2 answers 1.1; three ratios answer index 1. An empty set gives 0.0, which
// vulkan1_median_acceptable rejects.
double vulkan1_median_ratio(double *ratios, size_t count)
{
    if (count == 0)
    {
        return 0.0;
    }
    std::sort(ratios, ratios + count);
    return ratios[count / 2];
}

bool vulkan1_median_acceptable(double median_ratio)
{
    // The bounds are float constants widened to double, so the edges are the nearest float values
    // and not the exact decimals. A NaN fails both comparisons and is rejected.
    return median_ratio > 0.985f && median_ratio < 1.015f;
}

VkResult vulkan1_create_instance(VkInstance *instance, const char *application_name, uint32_t extension_count,
                                 const char *const *extension_names)
{
    QARN_UTF_ASSERT_P(nullptr, !=, instance);

    VkApplicationInfo app_info = {};
    app_info.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app_info.pApplicationName =
        application_name != nullptr ? application_name : "Qarn Vulkan integration suite";
    app_info.applicationVersion = 1;
    app_info.pEngineName = "qarn utf";
    app_info.engineVersion = 1;
    // Version 1.1 makes vkGetPhysicalDeviceFeatures2 a core function, which
    // vulkan1_query_protected_memory looks up under its plain name.
    app_info.apiVersion = VK_API_VERSION_1_1;

    VkInstanceCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app_info;
    info.enabledLayerCount = static_cast<uint32_t>(vulkan1_layer_names.size());
    info.ppEnabledLayerNames = vulkan1_layer_names.empty() ? nullptr : vulkan1_layer_names.data();
    // A caller's list replaces the default list; the two are not merged.
    if (extension_count != 0)
    {
        info.enabledExtensionCount = extension_count;
        info.ppEnabledExtensionNames = extension_names;
    }
    else
    {
        info.enabledExtensionCount = static_cast<uint32_t>(vulkan1_extension_names.size());
        info.ppEnabledExtensionNames =
            vulkan1_extension_names.empty() ? nullptr : vulkan1_extension_names.data();
    }

    VkInstance created = VK_NULL_HANDLE;
    const VkResult result = vkCreateInstance(&info, nullptr, &created);
    // The caller's handle is written on success alone, so after a failure it keeps its former
    // value.
    if (result != VK_SUCCESS)
    {
        qarn_utf_test_fail("Failed to create VkInstance");
        return result;
    }
    *instance = created;
    return VK_SUCCESS;
}

void vulkan1_destroy_instance(VkInstance instance)
{
    // Error paths set the caller's handle to null after this call, so a later clean-up with that
    // handle does nothing. The argument is a copy: clearing the variable is the caller's part.
    if (instance != VK_NULL_HANDLE)
    {
        vkDestroyInstance(instance, nullptr);
    }
}

VkResult vulkan1_select_physical_device(qarn_utf_mempool *fixture_pool, VkInstance *instance,
                                        VkPhysicalDevice *physical_device)
{
    QARN_UTF_ASSERT_P(nullptr, !=, instance);
    QARN_UTF_ASSERT_P(nullptr, !=, fixture_pool);
    QARN_UTF_ASSERT_P(nullptr, !=, physical_device);

    uint32_t dev_count = 0;
    VkResult result = vkEnumeratePhysicalDevices(*instance, &dev_count, nullptr);
    if (result != VK_SUCCESS)
    {
        vulkan1_destroy_instance(*instance);
        *instance = VK_NULL_HANDLE;
        qarn_utf_test_fail("Failed to enumerate the physical devices of the fixture instance");
        return result;
    }
    if (dev_count == 0)
    {
        QARN_UTF_EXPECT_I(dev_count, >, 0);
    }

    // With no devices one slot is still requested, so the size is not zero. The vendor search then
    // finds nothing and ends in VK_ERROR_INITIALIZATION_FAILED. The array belongs to the fixture
    // pool and is not released here.
    VkPhysicalDevice *devices = static_cast<VkPhysicalDevice *>(
        qarn_utf_mempool_alloc(fixture_pool, sizeof(VkPhysicalDevice) * (dev_count != 0 ? dev_count : 1)));
    QARN_UTF_ASSERT_P(nullptr, !=, devices);
    memset(devices, 0, sizeof(VkPhysicalDevice) * (dev_count != 0 ? dev_count : 1));
    // The call updates dev_count to the number of handles written. If devices were added since the
    // first call, it answers VK_INCOMPLETE, which counts as a failure here.
    result = vkEnumeratePhysicalDevices(*instance, &dev_count, devices);
    if (result != VK_SUCCESS)
    {
        vulkan1_destroy_instance(*instance);
        *instance = VK_NULL_HANDLE;
        qarn_utf_test_fail("Failed to enumerate the physical devices of the fixture instance");
        return result;
    }

    if (phy_device_index < 0)
    {
        // vendor_ids keeps the order of devices, so the chosen index is valid for both.
        std::vector<uint32_t> vendor_ids(dev_count);
        for (uint32_t i = 0; i < dev_count; ++i)
        {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(devices[i], &properties);
            vendor_ids[i] = properties.vendorID;
        }
        const int32_t chosen =
            vulkan1_choose_physical_device(vendor_ids.data(), dev_count, vktest_configured_vendor_id, -1);
        if (chosen < 0)
        {
            qarn_utf_test_fatal_unless(false, "Failed to find qarn device");
            /* No device was chosen: the instance goes as on the other errors, and the caller's
             * fatal check on the answer ends the test. */
            vulkan1_destroy_instance(*instance);
            *instance = VK_NULL_HANDLE;
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        *physical_device = devices[chosen];
        return VK_SUCCESS;
    }

    QARN_UTF_ASSERT_U(phy_device_index, <, dev_count,
                      "There is no physical device with the selected index \n");
    *physical_device = devices[phy_device_index];
    return VK_SUCCESS;
}

// The driver writes its answer into the structure chained through pNext, which it recognises by
// sType. Zero initialisation makes the result false if the structure is left untouched.
bool vulkan1_query_protected_memory(VkInstance instance, VkPhysicalDevice physical_device)
{
    PFN_vkGetPhysicalDeviceFeatures2 fn_vkGetPhysicalDeviceFeatures2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(
            vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceFeatures2"));
    QARN_UTF_ASSERT(nullptr != (fn_vkGetPhysicalDeviceFeatures2));

    VkPhysicalDeviceProtectedMemoryFeatures protected_features = {};
    protected_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES;
    VkPhysicalDeviceFeatures2 features = {};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &protected_features;
    fn_vkGetPhysicalDeviceFeatures2(physical_device, &features);
    return protected_features.protectedMemory == VK_TRUE;
}

VkResult vulkan1_create_device(VkInstance *instance, VkPhysicalDevice *physical_device, VkDevice *device,
                               uint32_t *queue_family_index, VkDeviceQueueCreateFlags queue_create_flags,
                               uint32_t extension_count, const char *const *extension_names)
{
    QARN_UTF_ASSERT_P(nullptr, !=, instance);
    QARN_UTF_ASSERT_P(nullptr, !=, physical_device);
    QARN_UTF_ASSERT_P(nullptr, !=, queue_family_index);

    const bool protected_memory = vulkan1_query_protected_memory(*instance, *physical_device);

    // The protected bit joins the mask when the device supports it, so one family can serve both
    // the protected and the unprotected queue.
    VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    if (protected_memory)
    {
        wanted |= VK_QUEUE_PROTECTED_BIT;
    }
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(*physical_device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(*physical_device, &family_count, families.data());
    const int32_t family = vulkan1_choose_queue_family(families.data(), family_count, wanted);
    const bool found = family >= 0;
    QARN_UTF_EXPECT(found);
    if (found)
    {
        *queue_family_index = static_cast<uint32_t>(family);
    }

    const float priorities[2] = {1.0f, 0.5f};
    VkDeviceQueueCreateInfo queue_infos[2];
    const uint32_t queue_info_count = vulkan1_fill_queue_create_infos(
        *queue_family_index, queue_create_flags, protected_memory, priorities, queue_infos);

    // The structure used for the query now works as input and turns the feature on. It is chained
    // only where support was reported, because requesting an unsupported feature makes
    // vkCreateDevice fail.
    VkPhysicalDeviceProtectedMemoryFeatures protected_features = {};
    protected_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES;
    protected_features.protectedMemory = VK_TRUE;

    VkDeviceCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = protected_memory ? &protected_features : nullptr;
    info.queueCreateInfoCount = queue_info_count;
    info.pQueueCreateInfos = queue_infos;
    if (extension_count != 0)
    {
        info.enabledExtensionCount = extension_count;
        info.ppEnabledExtensionNames = extension_names;
    }

    VkDevice created = VK_NULL_HANDLE;
    const VkResult result = vkCreateDevice(*physical_device, &info, nullptr, &created);
    // The instance is destroyed here as well, so a caller that sees an error must not use the
    // handle it passed in.
    if (result != VK_SUCCESS)
    {
        qarn_utf_test_fail("Failed to create VkDevice");
        vulkan1_destroy_instance(*instance);
        *instance = VK_NULL_HANDLE;
        return result;
    }
    *device = created;
    return VK_SUCCESS;
}

// Vulkan fixes the order: the image must exist before its requirements are known, and these limit
// the memory type. Failures end in fatal checks, so a return means success. The caller owns both
// handles and destroys the image before freeing its memory.
VkResult vulkan1_create_image(VkImage *image, const VkImageCreateInfo *img_info, VkDeviceMemory *memory,
                              VkPhysicalDevice *physical_device, VkDevice *device,
                              VkMemoryPropertyFlags required_flags)
{
    QARN_UTF_ASSERT_P(nullptr, !=, image);
    QARN_UTF_ASSERT_P(nullptr, !=, img_info);
    QARN_UTF_ASSERT_P(nullptr, !=, physical_device);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateImage(*device, img_info, nullptr, image)));

    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(*device, *image, &requirements);
    VkPhysicalDeviceMemoryProperties mem_props;
    vkGetPhysicalDeviceMemoryProperties(*physical_device, &mem_props);
    const uint32_t mem_type_idx =
        vulkan1_choose_memory_type(mem_props, requirements.memoryTypeBits, required_flags);
    // An index equal to memoryTypeCount is one past the last type and means that none matched.
    QARN_UTF_ASSERT_U(mem_props.memoryTypeCount, !=, mem_type_idx);

    VkMemoryAllocateInfo mem_info = {};
    mem_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size may exceed the plain texel count, for instance 64 x 27 x 4 = 6912 bytes,
    // because of padding and alignment.
    mem_info.allocationSize = requirements.size;
    mem_info.memoryTypeIndex = mem_type_idx;
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkAllocateMemory(*device, &mem_info, nullptr, memory)));
    // Each image has an allocation of its own, and offset 0 meets any alignment.
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkBindImageMemory(*device, *image, *memory, 0)));
    return VK_SUCCESS;
}
