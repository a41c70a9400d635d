/* Loader interface of the layer: version negotiation, instance and device creation through the
 * loader's chain information, the dispatch of each entry point to the next layer, and the
 * device extension the layer adds. */

#include "qhost_vk_layer.h"

#include <memory>
#include <string.h>
#include <vector>

namespace
{
// Puts the layer between the loader and the driver. Creating an instance or device follows the
// loader's link to the next layer, then collects that layer's function pointers into an object
// stored in one of two maps, keyed by dispatch pointer. Every hook later gets its object back from
// those maps, and the two proc-address functions decide by name whether a caller receives a hook
// or the next layer's function. The mutex guards both maps and the per-instance cache of which
// physical devices need the extension; it is not held during calls to the next layer, and it must
// not be, as hooks take it themselves.
std::mutex objects_mutex;
std::map<const void *, std::unique_ptr<qhost_vk_instance>> instances;
std::map<const void *, std::unique_ptr<qhost_vk_device>> devices;

// The one entry the layer adds to device extension lists, in enumerate_device_extensions.
const VkExtensionProperties modifier_extension = {VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME,
                                                  VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_SPEC_VERSION};

/* The loader's dispatch table pointer: the same for an instance and its physical devices, and
 * for a device and its queues and command buffers. */
const void *dispatch_key(const void *dispatchable)
{
    // A dispatchable handle points to an object whose first word is that table pointer. The handle
    // must be non-null and still alive, so keys are read before an object is destroyed.
    return *static_cast<void *const *>(dispatchable);
}

// Walks the creation chain for the loader's link structure. Returns null when the loader passed
// none, which both creation functions treat as a failed initialization.
template <typename Info> Info *link_info(const void *chain, VkStructureType type)
{
    for (auto *s = static_cast<const VkBaseInStructure *>(chain); s != nullptr; s = s->pNext)
    {
        // The const is cast away because the creation functions advance the link inside the
        // loader's structure.
        auto *info = reinterpret_cast<Info *>(const_cast<VkBaseInStructure *>(s));
        // The loader uses the same sType for structures with different purposes, so the type alone
        // is not enough. The function member is read only after the type matched, as other
        // structures have no such member.
        if (s->sType == type && info->function == VK_LAYER_LINK_INFO)
        {
            return info;
        }
    }
    return nullptr;
}

// Compares names only; the version the driver reports for the extension makes no difference.
bool lists_extension(const std::vector<VkExtensionProperties> &extensions)
{
    for (const VkExtensionProperties &e : extensions)
    {
        if (strcmp(e.extensionName, VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME) == 0)
        {
            return true;
        }
    }
    return false;
}

// Asks the next layer directly, not through this layer's own hook, so the answer never contains
// the entry this layer adds. The usual two calls are made: one for the count, one for the entries.
std::vector<VkExtensionProperties> driver_extensions(qhost_vk_instance *instance,
                                                     VkPhysicalDevice physical_device)
{
    uint32_t count = 0;
    std::vector<VkExtensionProperties> extensions;
    if (instance->enumerate_device_extensions(physical_device, nullptr, &count, nullptr) != VK_SUCCESS)
    {
        return extensions;
    }
    extensions.resize(count);
    if (instance->enumerate_device_extensions(physical_device, nullptr, &count, extensions.data()) !=
        VK_SUCCESS)
    {
        extensions.clear();
    }
    extensions.resize(count);
    return extensions;
}

// Declared ahead because the intercept tables name these two functions, while the functions
// themselves search the tables.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance, const char *name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char *name);

// Called before any object of this instance exists, so all it has to work with is the loader's
// link. The order is fixed: take the next function from the link, advance the link, create, and
// then look up the rest with the new instance.
VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo *info,
                                               const VkAllocationCallbacks *allocator, VkInstance *instance)
{
    auto *link =
        link_info<VkLayerInstanceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (link == nullptr || link->u.pLayerInfo == nullptr)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // No instance exists yet, and the null handle is how commands that need none are looked up.
    auto next_create = reinterpret_cast<PFN_vkCreateInstance>(next_gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    if (next_create == nullptr)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    /* The next layer finds its own link. */
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // The application's info goes down unchanged; the layer asks for no instance extensions of its
    // own.
    const VkResult result = next_create(info, allocator, instance);
    if (result != VK_SUCCESS)
    {
        return result;
    }

    // Built after the next layer succeeded, so a failed creation leaves no entry in the map.
    std::unique_ptr<qhost_vk_instance> data(new qhost_vk_instance);
    data->handle = *instance;
    data->next_gipa = next_gipa;
    // All pointers come from the next layer rather than the loader, otherwise a call made by a
    // hook would come back into this layer.
    auto lookup = [&](const char *name) { return next_gipa(*instance, name); };
    data->destroy_instance = reinterpret_cast<PFN_vkDestroyInstance>(lookup("vkDestroyInstance"));
    data->enumerate_device_extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        lookup("vkEnumerateDeviceExtensionProperties"));
    /* The core names exist from Vulkan 1.1 on; older instances have the KHR ones. */
    data->format_properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties2>(
        lookup("vkGetPhysicalDeviceFormatProperties2"));
    // Both names have the same signature, so one field holds whichever exists. It can remain null
    // on an instance that has neither; the proc-address function then offers no hook for those
    // names either.
    if (data->format_properties2 == nullptr)
    {
        data->format_properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties2>(
            lookup("vkGetPhysicalDeviceFormatProperties2KHR"));
    }
    data->image_format_properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
        lookup("vkGetPhysicalDeviceImageFormatProperties2"));
    if (data->image_format_properties2 == nullptr)
    {
        data->image_format_properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
            lookup("vkGetPhysicalDeviceImageFormatProperties2KHR"));
    }
    std::lock_guard<std::mutex> lock(objects_mutex);
    // Keyed by dispatch pointer rather than by handle, so the same entry is found from a physical
    // device, for which the layer keeps no object.
    instances[dispatch_key(*instance)] = std::move(data);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroy_instance(VkInstance instance, const VkAllocationCallbacks *allocator)
{
    // Vulkan allows destroying a null handle, and dispatch_key would read through it.
    if (instance == VK_NULL_HANDLE)
    {
        return;
    }
    std::unique_ptr<qhost_vk_instance> data;
    {
        std::lock_guard<std::mutex> lock(objects_mutex);
        auto found = instances.find(dispatch_key(instance));
        if (found == instances.end())
        {
            return;
        }
        // Ownership moves out of the map, so the entry is gone before the next layer frees the
        // instance, while the object with the function pointer lives until the call below has
        // returned.
        data = std::move(found->second);
        instances.erase(found);
    }
    data->destroy_instance(instance, allocator);
}

// Handles three cases. Asked about this layer by name, it lists the one extension; asked without a
// name where the layer supplies the extension, it returns the driver's list plus that entry;
// everything else goes to the next layer.
VKAPI_ATTR VkResult VKAPI_CALL enumerate_device_extensions(VkPhysicalDevice physical_device,
                                                           const char *layer_name, uint32_t *count,
                                                           VkExtensionProperties *properties)
{
    // Asked for by layer name, the extension is listed whether or not the driver has it too, since
    // the question is what this layer implements.
    const bool ours = layer_name != nullptr && strcmp(layer_name, QHOST_VK_LAYER_NAME) == 0;
    qhost_vk_instance *instance = qhost_vk_instance_of(physical_device);
    if (instance == nullptr)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The order of the tests saves the driver lookup when a layer name is given. A driver that has
    // the extension itself also passes through here, which keeps it from being listed twice.
    if (!ours && (layer_name != nullptr || !qhost_vk_adds_extension(instance, physical_device)))
    {
        return instance->enumerate_device_extensions(physical_device, layer_name, count, properties);
    }
    std::vector<VkExtensionProperties> extensions;
    if (!ours)
    {
        extensions = driver_extensions(instance, physical_device);
    }
    extensions.push_back(modifier_extension);
    const uint32_t available = static_cast<uint32_t>(extensions.size());
    if (properties == nullptr)
    {
        *count = available;
        return VK_SUCCESS;
    }
    // With 100 driver extensions there are 101 to report: room for 50 gets 50 entries and
    // VK_INCOMPLETE, room for 200 gets 101 and VK_SUCCESS. The caller's count ends as the number
    // written.
    const uint32_t written = *count < available ? *count : available;
    memcpy(properties, extensions.data(), written * sizeof(VkExtensionProperties));
    *count = written;
    return written < available ? VK_INCOMPLETE : VK_SUCCESS;
}

// Like create_instance, but it also removes the extension from the request when the layer provides
// it, and remembers that the application asked for it.
VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice physical_device, const VkDeviceCreateInfo *info,
                                             const VkAllocationCallbacks *allocator, VkDevice *device)
{
    qhost_vk_instance *instance = qhost_vk_instance_of(physical_device);
    if (instance == nullptr)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto *link = link_info<VkLayerDeviceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (link == nullptr || link->u.pLayerInfo == nullptr)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // Two lookups are taken from the link: the instance one finds vkCreateDevice, the device one
    // finds everything called on the new device.
    PFN_vkGetDeviceProcAddr next_gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // vkCreateDevice is an instance-level command, so the lookup needs the handle saved by
    // create_instance.
    auto next_create = reinterpret_cast<PFN_vkCreateDevice>(next_gipa(instance->handle, "vkCreateDevice"));
    if (next_create == nullptr)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Has to happen before next_create, because the next layer reads its own link from this same
    // structure.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;

    /* The driver gets every extension but the one the layer provides. */
    const bool adds = qhost_vk_adds_extension(instance, physical_device);
    bool enabled = false;
    std::vector<const char *> names;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
    {
        // Where the driver has the extension itself, adds is false, the name stays in the list and
        // enabled remains false; the driver then does all of the work.
        if (adds &&
            strcmp(info->ppEnabledExtensionNames[i], VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME) == 0)
        {
            enabled = true;
            continue;
        }
        // Only the pointers are copied. The strings stay the application's, which is enough as
        // they are used during this call alone.
        names.push_back(info->ppEnabledExtensionNames[i]);
    }
    // A shallow copy with another extension list; queues, features and the pNext chain are the
    // application's. The names vector has to outlive next_create, since the copy points into it.
    VkDeviceCreateInfo stripped = *info;
    stripped.enabledExtensionCount = static_cast<uint32_t>(names.size());
    stripped.ppEnabledExtensionNames = names.empty() ? nullptr : names.data();
    const VkResult result = next_create(physical_device, &stripped, allocator, device);
    if (result != VK_SUCCESS)
    {
        return result;
    }

    std::unique_ptr<qhost_vk_device> data(new qhost_vk_device);
    data->handle = *device;
    // The switch for the whole device: while it is false, qhost_vk_create_image records no image,
    // so the other image hooks find nothing and pass their calls on, and
    // vkGetImageDrmFormatModifierPropertiesEXT is left to the next layer.
    data->extension_enabled = enabled;
    data->next_gdpa = next_gdpa;
    // Device-level lookups give functions for this device directly, without another dispatch
    // through the instance.
    auto lookup = [&](const char *name) { return next_gdpa(*device, name); };
    data->destroy_device = reinterpret_cast<PFN_vkDestroyDevice>(lookup("vkDestroyDevice"));
    data->create_image = reinterpret_cast<PFN_vkCreateImage>(lookup("vkCreateImage"));
    data->destroy_image = reinterpret_cast<PFN_vkDestroyImage>(lookup("vkDestroyImage"));
    data->subresource_layout =
        reinterpret_cast<PFN_vkGetImageSubresourceLayout>(lookup("vkGetImageSubresourceLayout"));
    // Unlike the instance functions, core and KHR variants are kept in separate fields, and either
    // may be null. Each hook calls the field of its own name, so a null one is not reached through
    // get_device_proc_addr.
    data->memory_requirements2 =
        reinterpret_cast<PFN_vkGetImageMemoryRequirements2>(lookup("vkGetImageMemoryRequirements2"));
    data->memory_requirements2_khr =
        reinterpret_cast<PFN_vkGetImageMemoryRequirements2>(lookup("vkGetImageMemoryRequirements2KHR"));
    data->bind_memory = reinterpret_cast<PFN_vkBindImageMemory>(lookup("vkBindImageMemory"));
    data->bind_memory2 = reinterpret_cast<PFN_vkBindImageMemory2>(lookup("vkBindImageMemory2"));
    data->bind_memory2_khr = reinterpret_cast<PFN_vkBindImageMemory2>(lookup("vkBindImageMemory2KHR"));
    std::lock_guard<std::mutex> lock(objects_mutex);
    // From here on the hooks can find the device. The application gets the handle after this
    // function returns, so no hook can look for it earlier.
    devices[dispatch_key(*device)] = std::move(data);
    return VK_SUCCESS;
}

// Same order as destroy_instance: read the key while the handle is alive, take the object out of
// the map, then call down. Image records still in the object go with it.
VKAPI_ATTR void VKAPI_CALL destroy_device(VkDevice device, const VkAllocationCallbacks *allocator)
{
    if (device == VK_NULL_HANDLE)
    {
        return;
    }
    std::unique_ptr<qhost_vk_device> data;
    {
        std::lock_guard<std::mutex> lock(objects_mutex);
        auto found = devices.find(dispatch_key(device));
        if (found == devices.end())
        {
            return;
        }
        data = std::move(found->second);
        devices.erase(found);
    }
    data->destroy_device(device, allocator);
}

// One row of a dispatch table: the Vulkan name asked for and the hook handed out for it. Functions
// of different signatures share the generic pointer type, and the caller casts back to the type
// that belongs to the name.
struct intercept
{
    const char *name;
    PFN_vkVoidFunction function;
};

// The cast discards the signature, so the compiler cannot notice a hook paired with the wrong
// name; each row has to be checked by hand.
#define QHOST_VK_INTERCEPT(name, function)                                                                   \
    {                                                                                                        \
        name, reinterpret_cast<PFN_vkVoidFunction>(function)                                                 \
    }

/* Physical-device and instance entry points the layer answers or watches. */
const intercept instance_intercepts[] = {
    QHOST_VK_INTERCEPT("vkGetInstanceProcAddr", get_instance_proc_addr),
    QHOST_VK_INTERCEPT("vkCreateInstance", create_instance),
    QHOST_VK_INTERCEPT("vkDestroyInstance", destroy_instance),
    QHOST_VK_INTERCEPT("vkEnumerateDeviceExtensionProperties", enumerate_device_extensions),
    QHOST_VK_INTERCEPT("vkCreateDevice", create_device),
    QHOST_VK_INTERCEPT("vkGetPhysicalDeviceFormatProperties2", qhost_vk_get_format_properties2),
    QHOST_VK_INTERCEPT("vkGetPhysicalDeviceFormatProperties2KHR", qhost_vk_get_format_properties2),
    QHOST_VK_INTERCEPT("vkGetPhysicalDeviceImageFormatProperties2", qhost_vk_get_image_format_properties2),
    QHOST_VK_INTERCEPT("vkGetPhysicalDeviceImageFormatProperties2KHR", qhost_vk_get_image_format_properties2),
};

/* Device entry points; each is offered only where the next layer has it, except the
 * extension's own. */
const intercept device_intercepts[] = {
    QHOST_VK_INTERCEPT("vkGetDeviceProcAddr", get_device_proc_addr),
    QHOST_VK_INTERCEPT("vkDestroyDevice", destroy_device),
    QHOST_VK_INTERCEPT("vkCreateImage", qhost_vk_create_image),
    QHOST_VK_INTERCEPT("vkDestroyImage", qhost_vk_destroy_image),
    QHOST_VK_INTERCEPT("vkGetImageSubresourceLayout", qhost_vk_get_subresource_layout),
    QHOST_VK_INTERCEPT("vkGetImageMemoryRequirements2", qhost_vk_get_memory_requirements2),
    QHOST_VK_INTERCEPT("vkGetImageMemoryRequirements2KHR", qhost_vk_get_memory_requirements2_khr),
    QHOST_VK_INTERCEPT("vkBindImageMemory", qhost_vk_bind_memory),
    QHOST_VK_INTERCEPT("vkBindImageMemory2", qhost_vk_bind_memory2),
    QHOST_VK_INTERCEPT("vkBindImageMemory2KHR", qhost_vk_bind_memory2_khr),
};

// Kept out of device_intercepts because those rows need the next layer to have the function too,
// and a driver without the extension does not.
const char modifier_entry_point[] = "vkGetImageDrmFormatModifierPropertiesEXT";

// The count is passed in because an array loses its size as a pointer argument. Names must match
// exactly, so a KHR alias needs its own row. Null means the layer has no hook for the name.
PFN_vkVoidFunction find_intercept(const intercept *table, size_t count, const char *name)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (strcmp(table[i].name, name) == 0)
        {
            return table[i].function;
        }
    }
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char *name)
{
    if (name == nullptr || device == VK_NULL_HANDLE)
    {
        return nullptr;
    }
    qhost_vk_device *data = qhost_vk_device_of(device);
    if (data == nullptr)
    {
        return nullptr;
    }
    // Answered before the next layer is asked. With the extension not enabled through this layer,
    // the name falls through and the next layer's answer counts.
    if (strcmp(name, modifier_entry_point) == 0 && data->extension_enabled)
    {
        return reinterpret_cast<PFN_vkVoidFunction>(qhost_vk_get_image_modifier_properties);
    }
    // Asked even for names the layer hooks: a null answer means the device lacks the command, and
    // offering a hook would promise a function that has nothing to call.
    PFN_vkVoidFunction next = data->next_gdpa(device, name);
    if (next == nullptr)
    {
        return nullptr;
    }
    PFN_vkVoidFunction own =
        find_intercept(device_intercepts, sizeof(device_intercepts) / sizeof(device_intercepts[0]), name);
    return own != nullptr ? own : next;
}

// Serves instance, physical-device and device commands, since Vulkan lets an application fetch
// device functions through the instance as well.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance, const char *name)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    PFN_vkVoidFunction own = find_intercept(
        instance_intercepts, sizeof(instance_intercepts) / sizeof(instance_intercepts[0]), name);
    // Without an instance there is no next layer to ask, so just the two commands that this layer
    // can answer alone are given out and other names get null.
    if (instance == VK_NULL_HANDLE)
    {
        return strcmp(name, "vkCreateInstance") == 0 || strcmp(name, "vkGetInstanceProcAddr") == 0 ? own
                                                                                                   : nullptr;
    }
    qhost_vk_instance *data = qhost_vk_instance_of(instance);
    if (data == nullptr)
    {
        return nullptr;
    }
    // Returned without asking the next layer, which may not know the name. No device is given
    // here, so extension_enabled cannot be consulted; the function itself looks up the image's
    // record and reports an error when there is none.
    if (strcmp(name, modifier_entry_point) == 0)
    {
        return reinterpret_cast<PFN_vkVoidFunction>(qhost_vk_get_image_modifier_properties);
    }
    PFN_vkVoidFunction next = data->next_gipa(instance, name);
    // The device table is searched second, for names such as vkCreateImage that the instance table
    // does not have.
    if (own == nullptr)
    {
        own =
            find_intercept(device_intercepts, sizeof(device_intercepts) / sizeof(device_intercepts[0]), name);
    }
    // A hook needs a next function behind it, as in get_device_proc_addr. For a name like
    // vkQueueSubmit, which neither table holds, the next layer's pointer is returned and the layer
    // takes no part in those calls.
    return own != nullptr && next != nullptr ? own : next;
}
} // namespace

// Accepts an instance or one of its physical devices. The returned pointer stays valid after the
// lock is released, because the map owns the object until destroy_instance takes it out; callers
// must not keep it beyond that. Null means the handle is unknown here.
qhost_vk_instance *qhost_vk_instance_of(const void *dispatchable)
{
    std::lock_guard<std::mutex> lock(objects_mutex);
    auto found = instances.find(dispatch_key(dispatchable));
    return found != instances.end() ? found->second.get() : nullptr;
}

// The same for devices: the object belongs to the map until destroy_device, and the caller does
// not free it.
qhost_vk_device *qhost_vk_device_of(const void *dispatchable)
{
    std::lock_guard<std::mutex> lock(objects_mutex);
    auto found = devices.find(dispatch_key(dispatchable));
    return found != devices.end() ? found->second.get() : nullptr;
}

// Tells whether the layer has to supply the extension for this physical device. The driver is
// asked once and the answer is kept in the instance, because the format queries call this often. A
// physical device is looked at on its own, so two GPUs in one instance can get different answers.
bool qhost_vk_adds_extension(qhost_vk_instance *instance, VkPhysicalDevice physical_device)
{
    {
        // The lock covers the cache lookup and is dropped before the driver is queried. Two
        // threads may then both ask for the same device, which does no harm: they store the same
        // answer.
        std::lock_guard<std::mutex> lock(objects_mutex);
        auto found = instance->adds_extension.find(physical_device);
        if (found != instance->adds_extension.end())
        {
            return found->second;
        }
    }
    /* A driver with the extension of its own answers for itself. */
    const bool adds = !lists_extension(driver_extensions(instance, physical_device));
    std::lock_guard<std::mutex> lock(objects_mutex);
    instance->adds_extension[physical_device] = adds;
    return adds;
}

uint32_t qhost_vk_format_plane_count(VkFormat format)
{
    // Formats not listed count as one plane, including packed 4:2:2 ones whose chroma shares a
    // plane with luma. The result sizes the work in qhost_vk_create_image, where driver_layouts
    // has room for 3 planes, so a larger value here would need a larger array there.
    switch (format)
    {
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_444_UNORM:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G16_B16R16_2PLANE_420_UNORM:
    case VK_FORMAT_G16_B16R16_2PLANE_422_UNORM:
    case VK_FORMAT_G16_B16R16_2PLANE_444_UNORM:
        return 2;
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
    case VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM:
    case VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM:
    case VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM:
    case VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM:
        return 3;
    default:
        return 1;
    }
}

// The loader looks this function up by name in the library, hence the C linkage and default
// visibility; the other entry points are reached through the pointers it returns.
extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface *version)
{
    // The structure type is checked before any other member is read or written.
    if (version == nullptr || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT)
    {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Settles on the lower of the two versions: a newer loader is brought down to what this layer
    // was built for, and an older loader's number is left as it is.
    if (version->loaderLayerInterfaceVersion > CURRENT_LOADER_LAYER_INTERFACE_VERSION)
    {
        version->loaderLayerInterfaceVersion = CURRENT_LOADER_LAYER_INTERFACE_VERSION;
    }
    version->pfnGetInstanceProcAddr = get_instance_proc_addr;
    version->pfnGetDeviceProcAddr = get_device_proc_addr;
    // Null says the layer has no separate lookup for physical-device commands;
    // get_instance_proc_addr answers for those.
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
