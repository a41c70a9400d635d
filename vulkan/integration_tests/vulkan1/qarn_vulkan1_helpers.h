#ifndef QARN_VULKAN1_HELPERS_H
#define QARN_VULKAN1_HELPERS_H

/* Instance, device and image set-up of the module-level suites: plain Vulkan, core 1.0 entry
 * points from the loader and 1.1 entry points looked up by name. Each routine answers a VkResult;
 * callers end the test with a fatal check on any answer but VK_SUCCESS. */

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"

/* Negative: the first device whose vendor id is the build's GPU vendor id; otherwise an index. */
extern int phy_device_index;

VkResult vulkan1_create_instance(VkInstance *instance, const char *application_name, uint32_t extension_count,
                                 const char *const *extension_names);
void vulkan1_destroy_instance(VkInstance instance);
VkResult vulkan1_select_physical_device(qarn_utf_mempool *fixture_pool, VkInstance *instance,
                                        VkPhysicalDevice *physical_device);
bool vulkan1_query_protected_memory(VkInstance instance, VkPhysicalDevice physical_device);
VkResult vulkan1_create_device(VkInstance *instance, VkPhysicalDevice *physical_device, VkDevice *device,
                               uint32_t *queue_family_index, VkDeviceQueueCreateFlags queue_create_flags,
                               uint32_t extension_count, const char *const *extension_names);
/* Memory of the lowest allowed type with all required flags; an unprotected image never gets
 * protected memory. */
VkResult vulkan1_create_image(VkImage *image, const VkImageCreateInfo *img_info, VkDeviceMemory *memory,
                              VkPhysicalDevice *physical_device, VkDevice *device,
                              VkMemoryPropertyFlags required_flags);

/* ---- Choices made by the routines above, on plain data ----------------------------------- */

/* The device that vulkan1_select_physical_device chooses among devices with these vendor ids:
 * its index, or -1 when the vendor is absent or the index is out of range. */
int32_t vulkan1_choose_physical_device(const uint32_t *vendor_ids, uint32_t count,
                                       uint32_t configured_vendor_id, int32_t device_index);
/* The first family whose flags contain all wanted bits, or -1. */
int32_t vulkan1_choose_queue_family(const VkQueueFamilyProperties *families, uint32_t count,
                                    VkQueueFlags wanted);
/* Queue create infos for one family: the first with the given flags and, when the device gets
 * protected memory and that first one is protected, an unprotected one beside it (a family may
 * appear twice only as one protected and one unprotected info). Answers the count, 1 or 2. */
uint32_t vulkan1_fill_queue_create_infos(uint32_t family, VkDeviceQueueCreateFlags flags,
                                         bool protected_memory, const float *priorities,
                                         VkDeviceQueueCreateInfo infos[2]);
/* The lowest type allowed by type_bits that has all required flags and, unless protected
 * memory is required, is not protected; memory_type_count when there is none. */
uint32_t vulkan1_choose_memory_type(const VkPhysicalDeviceMemoryProperties &mem_props, uint32_t type_bits,
                                    VkMemoryPropertyFlags required_flags);

/* ---- Timestamp ratios ------------------------------------------------------------------- */

/* Sorts the ratios ascending and answers the upper of the two middle values. */
double vulkan1_median_ratio(double *ratios, size_t count);
/* Whether a median lies strictly inside the accepted band (0.985f, 1.015f). */
bool vulkan1_median_acceptable(double median_ratio);

#endif
