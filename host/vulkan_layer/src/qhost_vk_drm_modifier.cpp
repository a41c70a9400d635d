/* VK_EXT_image_drm_format_modifier with the LINEAR modifier only: every modifier image is the
 * driver's own linear image, and the layer translates the extension's queries, structures and
 * memory-plane aspects to and from it. Nothing else is offered: no other modifier, and no
 * feature the driver's linear images lack. */

#include "qhost_vk_chain.h"
#include "qhost_vk_layer.h"

#include <vector>

namespace
{
// Presents the driver's linear images as modifier images by editing what passes between
// application and driver. Format queries go down without the extension's lists, which are then
// filled from the linear tiling features. Creation swaps the tiling to linear and stores a record
// in the device's image map under images_mutex; that record is what later requests, layout, memory
// and bind calls look up, so an image without one goes to the driver unchanged. Binding sets a
// flag in the record that the layout query depends on, and destruction removes the record before
// the handle is released.
const uint64_t linear_modifier = 0;

/* Index i of VK_IMAGE_ASPECT_MEMORY_PLANE_i_BIT_EXT, or -1. */
int memory_plane_index(VkImageAspectFlags aspect)
{
    // The mask is compared whole, so one with two bits set gives -1 just like an ordinary colour
    // or plane aspect. Index 3 can come out of here although qhost_vk_format_plane_count returns
    // at most 3 planes, which is why callers compare the index with the record's plane count
    // before using it.
    switch (aspect)
    {
    case VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT:
        return 0;
    case VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT:
        return 1;
    case VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT:
        return 2;
    case VK_IMAGE_ASPECT_MEMORY_PLANE_3_BIT_EXT:
        return 3;
    default:
        return -1;
    }
}

/* The driver's aspect for memory plane i of a linear image: its format plane i, or the colour
 * aspect of a single-plane format. */
VkImageAspectFlagBits format_plane_aspect(uint32_t plane_count, int plane)
{
    // A single-plane format has no PLANE_0 aspect in Vulkan, so colour is the valid name for its
    // whole content.
    if (plane_count == 1)
    {
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
    // The three plane aspect bits are adjacent, so a shift selects one: 0x10 for plane 0, 0x20 for
    // plane 1 and 0x40 for plane 2. The plane must therefore be below 3.
    return static_cast<VkImageAspectFlagBits>(VK_IMAGE_ASPECT_PLANE_0_BIT << plane);
}

// Copies the record out, so the caller can go on without holding images_mutex during calls to the
// driver. Changes made to the copy do not reach the map; the bind functions look the entry up
// again to set its flag. On false, *out is left as it was.
bool find_image(qhost_vk_device *device, VkImage image, qhost_vk_image *out)
{
    std::lock_guard<std::mutex> lock(device->images_mutex);
    auto found = device->images.find(image);
    if (found == device->images.end())
    {
        return false;
    }
    *out = found->second;
    return true;
}

/* The list's count and array semantics: with no array the count, else at most count entries
 * and the number written. */
template <typename Entry, typename Flags>
void fill_modifier_list(uint32_t *count, Entry *entries, uint32_t plane_count, Flags features)
{
    // There is one modifier to offer, and it is offered when the format has some linear tiling
    // feature. With no features the list is empty, so both the count query and the fill report 0.
    const uint32_t available = features != 0 ? 1 : 0;
    if (entries == nullptr)
    {
        *count = available;
        return;
    }
    // Never writes past the caller's array: a capacity of 4 gives one entry and a count of 1, a
    // capacity of 0 writes nothing and leaves the count at 0.
    const uint32_t written = *count < available ? *count : available;
    if (written > 0)
    {
        entries[0].drmFormatModifier = linear_modifier;
        entries[0].drmFormatModifierPlaneCount = plane_count;
        entries[0].drmFormatModifierTilingFeatures = features;
    }
    *count = written;
}

/* Rewrites one plane structure of a copied chain for the driver: its memory-plane aspect
 * becomes the format plane, or the structure goes for a single-plane format (whose image is
 * bound and sized whole). False when the chain cannot be rebuilt. */
template <typename Plane>
bool translate_plane_struct(qhost_vk_chain &chain, const void *next, VkStructureType type,
                            const qhost_vk_image &record)
{
    // Plane must be the structure that belongs to type, since the cast relies on the caller
    // pairing them correctly. Both uses have a planeAspect member, which is all this template
    // needs.
    auto *plane = reinterpret_cast<const Plane *>(qhost_vk_find(next, type));
    if (plane == nullptr)
    {
        return false;
    }
    // An aspect that is no memory plane, or one beyond the format's planes, is not translated; the
    // caller then sends the application's own structure down. For a two-plane image, indexes 0 and
    // 1 pass and 2 is refused.
    const int index = memory_plane_index(plane->planeAspect);
    if (index < 0 || static_cast<uint32_t>(index) >= record.plane_count)
    {
        return false;
    }
    if (record.plane_count == 1)
    {
        return chain.rebuild(next, {type});
    }
    // Nothing is dropped here, but the structure has to be a copy before its aspect can be
    // altered, as the application's chain is const.
    if (!chain.rebuild(next, {}, type))
    {
        return false;
    }
    reinterpret_cast<Plane *>(chain.changed())->planeAspect = format_plane_aspect(record.plane_count, index);
    return true;
}

// Shared by the core and KHR entry points, which differ in the driver function given as next. The
// chain is a local of this function, so its copies stay alive until the driver has returned. Any
// image without a record, and any request without a translatable plane structure, takes the plain
// call at the end.
void memory_requirements2(PFN_vkGetImageMemoryRequirements2 next, VkDevice device,
                          const VkImageMemoryRequirementsInfo2 *info, VkMemoryRequirements2 *requirements)
{
    qhost_vk_device *data = qhost_vk_device_of(device);
    qhost_vk_image record;
    qhost_vk_chain chain;
    if (find_image(data, info->image, &record) &&
        translate_plane_struct<VkImagePlaneMemoryRequirementsInfo>(
            chain, info->pNext, VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO, record))
    {
        // Just the outer structure is copied and given another head; the image handle and the
        // application's output chain are used as they are.
        VkImageMemoryRequirementsInfo2 translated = *info;
        translated.pNext = chain.head();
        next(device, &translated, requirements);
        return;
    }
    next(device, info, requirements);
}

// Binds a whole batch with one driver call, so the array is copied and the entries that need it
// get a new chain. Entries of other images keep the application's values, and the order and count
// stay the same, as the driver sees one array.
VkResult bind_memory2(PFN_vkBindImageMemory2 next, VkDevice device, uint32_t count,
                      const VkBindImageMemoryInfo *infos)
{
    qhost_vk_device *data = qhost_vk_device_of(device);
    std::vector<VkBindImageMemoryInfo> translated(infos, infos + count);
    // One chain for each entry, kept until the function ends: translated[i].pNext may point into
    // the copies of chains[i] while the driver reads the batch.
    std::vector<qhost_vk_chain> chains(count);
    std::vector<VkImage> modifier_images;
    for (uint32_t i = 0; i < count; ++i)
    {
        qhost_vk_image record;
        if (!find_image(data, infos[i].image, &record))
        {
            continue;
        }
        // Noted even when no plane structure is translated, because a plain bind also changes what
        // offsets the driver reports afterwards.
        modifier_images.push_back(infos[i].image);
        if (translate_plane_struct<VkBindImagePlaneMemoryInfo>(
                chains[i], infos[i].pNext, VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO, record))
        {
            translated[i].pNext = chains[i].head();
        }
    }
    const VkResult result = next(device, count, translated.data());
    // The flag is set after the driver's success, not before, since it tells
    // qhost_vk_get_subresource_layout that the driver's offsets already include the plane bases.
    // The lock is taken here and not around the driver call.
    if (result == VK_SUCCESS && !modifier_images.empty())
    {
        std::lock_guard<std::mutex> lock(data->images_mutex);
        for (VkImage image : modifier_images)
        {
            // A lookup rather than operator[], which would add an empty record for an image no
            // longer in the map and make the layer treat it as its own.
            auto found = data->images.find(image);
            if (found != data->images.end())
            {
                found->second.bound = true;
            }
        }
    }
    return result;
}

/* Checks an explicit layout against the driver's linear layout of the new image (plane
 * offsets as they will be once bound). */
bool layout_matches(const VkImageCreateInfo *info,
                    const VkImageDrmFormatModifierExplicitCreateInfoEXT *explicit_info,
                    const VkSubresourceLayout *driver_layouts, const qhost_vk_image &record)
{
    // Reads plane_count entries of pPlaneLayouts, so the caller must have checked that the
    // application gave that many. The size member takes no part in the comparison.
    for (uint32_t k = 0; k < record.plane_count; ++k)
    {
        const VkSubresourceLayout &given = explicit_info->pPlaneLayouts[k];
        const VkSubresourceLayout &driver = driver_layouts[k];
        // The base is added because driver_layouts was read from an unbound image. If plane 0
        // takes 4096 bytes and the driver says offset 0 for plane 1, a non-disjoint image needs a
        // given offset of 4096 for plane 1.
        if (given.offset != driver.offset + record.plane_base[k] || given.rowPitch != driver.rowPitch)
        {
            return false;
        }
        // Array and depth pitch carry meaning only with more than one layer or slice, so a 2D
        // image with one layer is not refused for what stands in them.
        if (info->arrayLayers > 1 && given.arrayPitch != driver.arrayPitch)
        {
            return false;
        }
        if (info->extent.depth > 1 && given.depthPitch != driver.depthPitch)
        {
            return false;
        }
    }
    return true;
}
} // namespace

VKAPI_ATTR void VKAPI_CALL qhost_vk_get_format_properties2(VkPhysicalDevice physical_device, VkFormat format,
                                                           VkFormatProperties2 *properties)
{
    // Without the layer's extension for this physical device the query goes down as it came,
    // including modifier lists that a driver with its own support fills itself.
    qhost_vk_instance *instance = qhost_vk_instance_of(physical_device);
    if (!qhost_vk_adds_extension(instance, physical_device))
    {
        instance->format_properties2(physical_device, format, properties);
        return;
    }
    // Both lists must be out of the chain before the driver walks it. They are filled further down
    // while still detached, and the destructors relink them at return in the reverse order of
    // removal, which suits lists that were neighbours.
    qhost_vk_unlinked list(properties, VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT);
    qhost_vk_unlinked list2(properties, VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT);

    /* The 64-bit features of the second list come from VkFormatProperties3; a driver without it
     * leaves it zero, and the 32-bit flags are the same bits. */
    VkFormatProperties3 properties3 = {};
    properties3.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3;
    // The chain is the application's output, so its structures are writable; the cast removes the
    // const that qhost_vk_find adds.
    auto *app_properties3 = const_cast<VkFormatProperties3 *>(
        reinterpret_cast<const VkFormatProperties3 *>(qhost_vk_find(properties->pNext, properties3.sType)));
    // The layer adds its own structure only when the second list needs it and the application
    // brought none. A chain must not hold the same type twice.
    const bool own_properties3 = list2.taken() != nullptr && app_properties3 == nullptr;
    if (own_properties3)
    {
        // Inserted right behind the head, with the rest of the chain following it.
        properties3.pNext = properties->pNext;
        properties->pNext = &properties3;
    }
    instance->format_properties2(physical_device, format, properties);
    if (own_properties3)
    {
        // properties3 lives on this function's stack, so leaving it linked would hand the
        // application a dangling pointer. It has to come out before the list destructors run, as
        // they write to the same chain.
        properties->pNext = properties3.pNext;
    }

    const uint32_t plane_count = qhost_vk_format_plane_count(format);
    const VkFormatFeatureFlags features = properties->formatProperties.linearTilingFeatures;
    if (list.taken() != nullptr)
    {
        auto *modifiers = reinterpret_cast<VkDrmFormatModifierPropertiesListEXT *>(list.taken());
        fill_modifier_list(&modifiers->drmFormatModifierCount, modifiers->pDrmFormatModifierProperties,
                           plane_count, features);
    }
    if (list2.taken() != nullptr)
    {
        // app_properties3 is not null here: with the second list present, own_properties3 is false
        // only when the application supplied the structure.
        const VkFormatProperties3 &filled = own_properties3 ? properties3 : *app_properties3;
        const VkFormatFeatureFlags2 features2 =
            filled.linearTilingFeatures != 0 ? filled.linearTilingFeatures : VkFormatFeatureFlags2(features);
        auto *modifiers = reinterpret_cast<VkDrmFormatModifierPropertiesList2EXT *>(list2.taken());
        fill_modifier_list(&modifiers->drmFormatModifierCount, modifiers->pDrmFormatModifierProperties,
                           plane_count, features2);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_get_image_format_properties2(
    VkPhysicalDevice physical_device, const VkPhysicalDeviceImageFormatInfo2 *info,
    VkImageFormatProperties2 *properties)
{
    qhost_vk_instance *instance = qhost_vk_instance_of(physical_device);
    // Other tilings need no translation, and the cheap tiling test comes first so that they skip
    // the extension lookup.
    if (info->tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT ||
        !qhost_vk_adds_extension(instance, physical_device))
    {
        return instance->image_format_properties2(physical_device, info, properties);
    }
    const VkStructureType modifier_type =
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT;
    auto *modifier = reinterpret_cast<const VkPhysicalDeviceImageDrmFormatModifierInfoEXT *>(
        qhost_vk_find(info->pNext, modifier_type));
    // A query with this tiling has to name its modifier. Refusing any but LINEAR agrees with the
    // single entry the format lists report.
    if (modifier == nullptr || modifier->drmFormatModifier != linear_modifier)
    {
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    /* A chain the layer cannot copy keeps the modifier structure, which the driver ignores. */
    qhost_vk_chain chain;
    VkPhysicalDeviceImageFormatInfo2 linear = *info;
    // The tiling is replaced whether or not the chain can be rebuilt, because the driver is not
    // expected to know the modifier tiling.
    linear.tiling = VK_IMAGE_TILING_LINEAR;
    if (chain.rebuild(info->pNext, {modifier_type}))
    {
        linear.pNext = chain.head();
    }
    return instance->image_format_properties2(physical_device, &linear, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_create_image(VkDevice device, const VkImageCreateInfo *info,
                                                     const VkAllocationCallbacks *allocator, VkImage *image)
{
    qhost_vk_device *data = qhost_vk_device_of(device);
    // Images passed on here get no record, so every later function treats them as the driver's
    // own.
    if (!data->extension_enabled || info->tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
    {
        return data->create_image(device, info, allocator, image);
    }
    const VkStructureType list_type = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT;
    const VkStructureType explicit_type =
        VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT;
    auto *list = reinterpret_cast<const VkImageDrmFormatModifierListCreateInfoEXT *>(
        qhost_vk_find(info->pNext, list_type));
    auto *explicit_info = reinterpret_cast<const VkImageDrmFormatModifierExplicitCreateInfoEXT *>(
        qhost_vk_find(info->pNext, explicit_type));
    /* Exactly one of the two says which modifiers the image may have; LINEAR must be one. */
    if ((list == nullptr) == (explicit_info == nullptr))
    {
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    qhost_vk_image record;
    record.modifier = linear_modifier;
    // The plane count comes from the format, not from the application, and bounds the loops and
    // the index checks on this record from now on.
    record.plane_count = qhost_vk_format_plane_count(info->format);
    record.disjoint = (info->flags & VK_IMAGE_CREATE_DISJOINT_BIT) != 0;
    if (list != nullptr)
    {
        bool offers_linear = false;
        for (uint32_t i = 0; i < list->drmFormatModifierCount; ++i)
        {
            // The application lists the modifiers it accepts in any order and leaves the choice to
            // the implementation, so finding LINEAR at any position is enough.
            offers_linear = offers_linear || list->pDrmFormatModifiers[i] == linear_modifier;
        }
        if (!offers_linear)
        {
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        }
    }
    else if (explicit_info->drmFormatModifier != linear_modifier)
    {
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    else if (explicit_info->drmFormatModifierPlaneCount != record.plane_count)
    {
        return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
    }

    qhost_vk_chain chain;
    VkImageCreateInfo linear = *info;
    linear.tiling = VK_IMAGE_TILING_LINEAR;
    // Both types are named although just one of them is present; the same call then serves either
    // way of creating the image.
    if (chain.rebuild(info->pNext, {list_type, explicit_type}))
    {
        linear.pNext = chain.head();
    }
    const VkResult result = data->create_image(device, &linear, allocator, image);
    if (result != VK_SUCCESS)
    {
        return result;
    }

    /* Before the image is bound the driver places every plane at offset 0; once bound, plane k
     * follows the whole of planes 0 .. k-1 (all layers). A disjoint plane starts its own memory. */
    VkSubresourceLayout driver_layouts[3] = {};
    for (uint32_t k = 0; k < record.plane_count; ++k)
    {
        // Mip level 0 and array layer 0 give the start of each plane, which is what the plane
        // offsets are measured from.
        const VkImageSubresource subresource = {
            static_cast<VkImageAspectFlags>(format_plane_aspect(record.plane_count, k)), 0, 0};
        data->subresource_layout(device, *image, &subresource, &driver_layouts[k]);
        if (k > 0 && !record.disjoint)
        {
            // Sums the sizes as it goes: planes of 4096, 1024 and 1024 bytes get the bases 0, 4096
            // and 5120. Each step needs the layout read in the step before, so the planes must be
            // visited in order.
            record.plane_base[k] = record.plane_base[k - 1] + driver_layouts[k - 1].size;
        }
    }
    // The test can come no earlier, since the driver reports pitches and sizes for an existing
    // image only. The list form gives no layout, so there is nothing to compare.
    if (explicit_info != nullptr && !layout_matches(info, explicit_info, driver_layouts, record))
    {
        /* A driver refuses a layout it cannot honour. */
        data->destroy_image(device, *image, allocator);
        *image = VK_NULL_HANDLE;
        return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
    }
    // The record is stored as the last step, so no failed creation leaves an entry behind.
    // Assignment replaces whatever the map held for this handle value.
    std::lock_guard<std::mutex> lock(data->images_mutex);
    data->images[*image] = record;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL qhost_vk_destroy_image(VkDevice device, VkImage image,
                                                  const VkAllocationCallbacks *allocator)
{
    qhost_vk_device *data = qhost_vk_device_of(device);
    {
        // The record goes before the driver frees the handle. In the other order another thread
        // could create an image that gets the same handle value, and this erase would remove the
        // new image's record. The inner block releases the lock before the driver is called.
        std::lock_guard<std::mutex> lock(data->images_mutex);
        data->images.erase(image);
    }
    data->destroy_image(device, image, allocator);
}

VKAPI_ATTR void VKAPI_CALL qhost_vk_get_subresource_layout(VkDevice device, VkImage image,
                                                           const VkImageSubresource *subresource,
                                                           VkSubresourceLayout *layout)
{
    qhost_vk_device *data = qhost_vk_device_of(device);
    qhost_vk_image record;
    const int plane = memory_plane_index(subresource->aspectMask);
    // The record is read only after find_image succeeded, so the order of these tests matters.
    // Ordinary format-plane aspects also take this path and get the driver's answer without any
    // base added.
    if (!find_image(data, image, &record) || plane < 0 || static_cast<uint32_t>(plane) >= record.plane_count)
    {
        data->subresource_layout(device, image, subresource, layout);
        return;
    }
    // Mip level and array layer stay as the application asked; just the aspect is replaced.
    VkImageSubresource translated = *subresource;
    translated.aspectMask = format_plane_aspect(record.plane_count, plane);
    data->subresource_layout(device, image, &translated, layout);
    /* The same answer before and after binding. */
    if (!record.bound)
    {
        // With a plane base of 4096, an unbound plane 1 that the driver puts at 0 is reported at
        // 4096. Once bound, the driver gives 4096 by itself, and adding the base again would
        // wrongly give 8192.
        layout->offset += record.plane_base[plane];
    }
}

VKAPI_ATTR void VKAPI_CALL qhost_vk_get_memory_requirements2(VkDevice device,
                                                             const VkImageMemoryRequirementsInfo2 *info,
                                                             VkMemoryRequirements2 *requirements)
{
    // The core and KHR pointers are kept apart because a device may have just one of them.
    // get_device_proc_addr offers each entry point where the next layer has that same name.
    memory_requirements2(qhost_vk_device_of(device)->memory_requirements2, device, info, requirements);
}

VKAPI_ATTR void VKAPI_CALL qhost_vk_get_memory_requirements2_khr(VkDevice device,
                                                                 const VkImageMemoryRequirementsInfo2 *info,
                                                                 VkMemoryRequirements2 *requirements)
{
    memory_requirements2(qhost_vk_device_of(device)->memory_requirements2_khr, device, info, requirements);
}

VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_bind_memory(VkDevice device, VkImage image, VkDeviceMemory memory,
                                                    VkDeviceSize offset)
{
    qhost_vk_device *data = qhost_vk_device_of(device);
    // This older call has no pNext chain and therefore no plane structure to translate; what the
    // layer needs from it is the news that the image is bound.
    const VkResult result = data->bind_memory(device, image, memory, offset);
    if (result == VK_SUCCESS)
    {
        std::lock_guard<std::mutex> lock(data->images_mutex);
        auto found = data->images.find(image);
        if (found != data->images.end())
        {
            found->second.bound = true;
        }
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_bind_memory2(VkDevice device, uint32_t count,
                                                     const VkBindImageMemoryInfo *infos)
{
    // Same pairing as for the memory requirements: the core entry point calls the core function
    // below it.
    return bind_memory2(qhost_vk_device_of(device)->bind_memory2, device, count, infos);
}

VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_bind_memory2_khr(VkDevice device, uint32_t count,
                                                         const VkBindImageMemoryInfo *infos)
{
    return bind_memory2(qhost_vk_device_of(device)->bind_memory2_khr, device, count, infos);
}

VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_get_image_modifier_properties(
    VkDevice device, VkImage image, VkImageDrmFormatModifierPropertiesEXT *properties)
{
    qhost_vk_image record;
    if (!find_image(qhost_vk_device_of(device), image, &record))
    {
        /* Not an image with DRM-format-modifier tiling: there is no modifier to report. */
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The value was set to LINEAR at creation and is not taken from the driver, which knows the
    // image as a plain linear one.
    properties->drmFormatModifier = record.modifier;
    return VK_SUCCESS;
}
