/*
 * Dumps of Vulkan properties, capabilities and lists that a caller has already queried, for
 * reading in a test's log.
 */
#ifndef VKTEST_PRINT_H
#define VKTEST_PRINT_H

/* The framework's verbose dumps; every line begins with the caller's prefix. */

#include <stdint.h>

#include <vulkan/vulkan.h>

void print_device_properties(const char *prefix, const VkPhysicalDeviceProperties &properties);
void print_memory_properties(const char *prefix, const VkPhysicalDeviceMemoryProperties &properties);
void print_device_features(const char *prefix, const VkPhysicalDeviceFeatures &features);
void print_surface_capabilities(const char *prefix, const VkSurfaceCapabilitiesKHR &capabilities);
/* For this and the other list dumps, count is the number of readable elements; with 0 only the
   heading is printed and the pointer is not read. */
void print_extension_list(const char *prefix, const VkExtensionProperties *extensions, uint32_t count);
void print_queue_families(const char *prefix, const VkQueueFamilyProperties *families, uint32_t count);
void print_present_modes(const char *prefix, const VkPresentModeKHR *modes, uint32_t count);
void print_surface_formats(const char *prefix, const VkSurfaceFormatKHR *formats, uint32_t count);

#endif
