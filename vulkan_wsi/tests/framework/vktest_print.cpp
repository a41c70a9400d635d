/*
 * Formats Vulkan query results as text through qarn_tpi_printf. The functions share no state and
 * make no Vulkan calls: each reads structures its caller has already filled. Lists print a heading
 * first and then one line per element, so an empty list still leaves a trace in the log.
 * Enumerations and flag masks appear as raw numbers, to be looked up in the Vulkan headers.
 */
#include "vktest_print.h"

#include "qarn_tpi_utils.h"

void print_device_properties(const char *prefix, const VkPhysicalDeviceProperties &properties)
{
    const uint32_t version = properties.apiVersion;
    qarn_tpi_printf("%s device name: %s\n", prefix, properties.deviceName);
    qarn_tpi_printf("%s device type: %i\n", prefix, static_cast<int>(properties.deviceType));
    // Unpacks the packed version: patch in the low 12 bits, minor in the next 10, major from bit
    // 22 up. For example 0x00402003 prints as 1.2.3.
    qarn_tpi_printf("%s api version: %u.%u.%u\n", prefix, version >> 22, (version >> 12) & 0x3FFu,
                    version & 0xFFFu);
    // Printed raw in hexadecimal because each vendor chooses its own packing for the driver
    // version.
    qarn_tpi_printf("%s driver version: %x\n", prefix, properties.driverVersion);
    qarn_tpi_printf("%s vendor id: %x\n", prefix, properties.vendorID);
    qarn_tpi_printf("%s device id: %x\n", prefix, properties.deviceID);
}

void print_memory_properties(const char *prefix, const VkPhysicalDeviceMemoryProperties &properties)
{
    // The second bound keeps the index inside the fixed-size array whatever count the structure
    // holds; the heap loop below does the same.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
    {
        // Flags are a decimal sum of bits: 7 is device-local (1) + host-visible (2) +
        // host-coherent (4).
        qarn_tpi_printf("%s[TYPE %i] property flags = %u, heap index = %u\n", prefix, static_cast<int>(i),
                        properties.memoryTypes[i].propertyFlags, properties.memoryTypes[i].heapIndex);
    }
    for (uint32_t i = 0; i < properties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
    {
        // The cast makes the 64-bit size match %llu on platforms where uint64_t is another type.
        qarn_tpi_printf("%s[HEAP %i] size = %llu, flags = %u\n", prefix, static_cast<int>(i),
                        static_cast<unsigned long long>(properties.memoryHeaps[i].size),
                        properties.memoryHeaps[i].flags);
    }
}

void print_device_features(const char *prefix, const VkPhysicalDeviceFeatures &features)
{
    // Only this feature is printed; the line of dots stands for the others.
    qarn_tpi_printf("%s\trobustBufferAccess %u\n", prefix, features.robustBufferAccess);
    qarn_tpi_printf("%s\t...\n", prefix);
}

void print_surface_capabilities(const char *prefix, const VkSurfaceCapabilitiesKHR &capabilities)
{
    // A maximum of 0 images means that the surface sets no upper limit.
    qarn_tpi_printf("%s surface capabilities: min images=%u, max images=%u\n", prefix,
                    capabilities.minImageCount, capabilities.maxImageCount);
    // The signed cast makes the special extent 0xFFFFFFFF, with which a surface leaves its size to
    // the swapchain, readable as {-1, -1}.
    qarn_tpi_printf("%s surface capabilities: current extent = {%i, %i}\n", prefix,
                    static_cast<int>(capabilities.currentExtent.width),
                    static_cast<int>(capabilities.currentExtent.height));
    qarn_tpi_printf("%s surface capabilities: min extent = {%i, %i}\n", prefix,
                    static_cast<int>(capabilities.minImageExtent.width),
                    static_cast<int>(capabilities.minImageExtent.height));
    qarn_tpi_printf("%s surface capabilities: max extent = {%i, %i}\n", prefix,
                    static_cast<int>(capabilities.maxImageExtent.width),
                    static_cast<int>(capabilities.maxImageExtent.height));
    qarn_tpi_printf("%s surface capabilities: supported transforms= %u\n", prefix,
                    capabilities.supportedTransforms);
    qarn_tpi_printf("%s surface capabilities: current transform= %u\n", prefix,
                    static_cast<unsigned>(capabilities.currentTransform));
    qarn_tpi_printf("%s surface capabilities: max image array size= %u\n", prefix,
                    capabilities.maxImageArrayLayers);
    qarn_tpi_printf("%s surface capabilities: supported usage flags= %u\n", prefix,
                    capabilities.supportedUsageFlags);
}

void print_extension_list(const char *prefix, const VkExtensionProperties *extensions, uint32_t count)
{
    qarn_tpi_printf("%s count %i\n", prefix, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        qarn_tpi_printf("%s\t[%i] '%s' version %u\n", prefix, static_cast<int>(i),
                        extensions[i].extensionName, extensions[i].specVersion);
    }
}

void print_queue_families(const char *prefix, const VkQueueFamilyProperties *families, uint32_t count)
{
    qarn_tpi_printf("%s count %i\n", prefix, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        // Queue flags are in hexadecimal: 0x7 is graphics, compute and transfer. Zero valid bits
        // mean the family has no timestamps.
        qarn_tpi_printf("%s\t[%i] flags = %#x, count = %u, timestamp valid bits = %u\n", prefix,
                        static_cast<int>(i), families[i].queueFlags, families[i].queueCount,
                        families[i].timestampValidBits);
    }
}

void print_present_modes(const char *prefix, const VkPresentModeKHR *modes, uint32_t count)
{
    qarn_tpi_printf("%s supported present modes: %i\n", prefix, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        // The first number is the position in the list, the second the VkPresentModeKHR value; 2,
        // for example, is FIFO.
        qarn_tpi_printf("%s   mode %i = %i\n", prefix, static_cast<int>(i), static_cast<int>(modes[i]));
    }
}

void print_surface_formats(const char *prefix, const VkSurfaceFormatKHR *formats, uint32_t count)
{
    qarn_tpi_printf("%s supported formats: %i\n", prefix, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i)
    {
        // Both are enumeration values: format=44 colorspace=0 is B8G8R8A8_UNORM in the nonlinear
        // sRGB color space.
        qarn_tpi_printf("%s format %i : format=%u colorspace=%u\n", prefix, static_cast<int>(i),
                        static_cast<unsigned>(formats[i].format),
                        static_cast<unsigned>(formats[i].colorSpace));
    }
}
