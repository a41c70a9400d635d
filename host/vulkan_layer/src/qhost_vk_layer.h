#ifndef QHOST_VK_LAYER_H
#define QHOST_VK_LAYER_H

/* The host's DRM-format-modifier layer: VK_EXT_image_drm_format_modifier with the LINEAR
 * modifier only, over a driver that has linear images but not the extension. Shared state of
 * the loader plumbing (qhost_vk_layer.cpp) and the extension's entry points
 * (qhost_vk_drm_modifier.cpp). */

#include <vulkan/vulkan.h>
#include <vulkan/vk_layer.h>

#include <map>
#include <mutex>
#include <stdint.h>

/* The layer's name, as its manifest gives it (set by the build). */
#define QHOST_VK_LAYER_NAME QHOST_VK_LAYER_NAME_TEXT

/* The next layer's (or the driver's) instance-level entry points. */
struct qhost_vk_instance
{
    VkInstance handle = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr next_gipa = nullptr;
    PFN_vkDestroyInstance destroy_instance = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerate_device_extensions = nullptr;
    PFN_vkGetPhysicalDeviceFormatProperties2 format_properties2 = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties2 image_format_properties2 = nullptr;
    /* Physical devices whose driver lacks the extension (the layer adds it), by handle. */
    std::map<VkPhysicalDevice, bool> adds_extension;
};

/* What the layer remembers of an image created with DRM-format-modifier tiling. */
struct qhost_vk_image
{
    uint64_t modifier = 0;
    uint32_t plane_count = 1;
    bool disjoint = false;
    bool bound = false;
    /* Where each plane starts in the image's memory once bound (non-disjoint images). */
    VkDeviceSize plane_base[3] = {0, 0, 0};
};

/* The next layer's device-level entry points and the device's modifier images. */
struct qhost_vk_device
{
    VkDevice handle = VK_NULL_HANDLE;
    bool extension_enabled = false;
    PFN_vkGetDeviceProcAddr next_gdpa = nullptr;
    PFN_vkDestroyDevice destroy_device = nullptr;
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    PFN_vkGetImageSubresourceLayout subresource_layout = nullptr;
    PFN_vkGetImageMemoryRequirements2 memory_requirements2 = nullptr;
    PFN_vkGetImageMemoryRequirements2 memory_requirements2_khr = nullptr;
    PFN_vkBindImageMemory bind_memory = nullptr;
    PFN_vkBindImageMemory2 bind_memory2 = nullptr;
    PFN_vkBindImageMemory2 bind_memory2_khr = nullptr;
    std::mutex images_mutex;
    std::map<VkImage, qhost_vk_image> images;
};

/* Layer state of the dispatchable object's instance or device (looked up by dispatch key). */
qhost_vk_instance *qhost_vk_instance_of(const void *dispatchable);
qhost_vk_device *qhost_vk_device_of(const void *dispatchable);

/* Whether the driver of a physical device lacks the extension, so that the layer adds it. */
bool qhost_vk_adds_extension(qhost_vk_instance *instance, VkPhysicalDevice physical_device);

/* Memory planes of a format with LINEAR tiling: its format planes. */
uint32_t qhost_vk_format_plane_count(VkFormat format);

/* The extension's entry points (qhost_vk_drm_modifier.cpp). */
VKAPI_ATTR void VKAPI_CALL qhost_vk_get_format_properties2(VkPhysicalDevice physical_device, VkFormat format,
                                                           VkFormatProperties2 *properties);
VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_get_image_format_properties2(
    VkPhysicalDevice physical_device, const VkPhysicalDeviceImageFormatInfo2 *info,
    VkImageFormatProperties2 *properties);
VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_create_image(VkDevice device, const VkImageCreateInfo *info,
                                                     const VkAllocationCallbacks *allocator, VkImage *image);
VKAPI_ATTR void VKAPI_CALL qhost_vk_destroy_image(VkDevice device, VkImage image,
                                                  const VkAllocationCallbacks *allocator);
VKAPI_ATTR void VKAPI_CALL qhost_vk_get_subresource_layout(VkDevice device, VkImage image,
                                                           const VkImageSubresource *subresource,
                                                           VkSubresourceLayout *layout);
VKAPI_ATTR void VKAPI_CALL qhost_vk_get_memory_requirements2(VkDevice device,
                                                             const VkImageMemoryRequirementsInfo2 *info,
                                                             VkMemoryRequirements2 *requirements);
VKAPI_ATTR void VKAPI_CALL qhost_vk_get_memory_requirements2_khr(VkDevice device,
                                                                 const VkImageMemoryRequirementsInfo2 *info,
                                                                 VkMemoryRequirements2 *requirements);
VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_bind_memory(VkDevice device, VkImage image, VkDeviceMemory memory,
                                                    VkDeviceSize offset);
VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_bind_memory2(VkDevice device, uint32_t count,
                                                     const VkBindImageMemoryInfo *infos);
VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_bind_memory2_khr(VkDevice device, uint32_t count,
                                                         const VkBindImageMemoryInfo *infos);
VKAPI_ATTR VkResult VKAPI_CALL qhost_vk_get_image_modifier_properties(
    VkDevice device, VkImage image, VkImageDrmFormatModifierPropertiesEXT *properties);

#endif
