/*
 * Keeps the lifetime of a Vulkan instance and device and gives the framework its shared helpers.
 * The target starts with null handles, and its destructor destroys whatever they hold by then.
 * Memory types are picked from the stored memory properties, so those must be filled in before the
 * first allocation. Function lookups come in two kinds, through the loader directly or through a
 * target's replaceable entry points, and both end in the same null checks.
 */
#include "vktest_target.h"

#include "qarn_tpi_utils.h"

// The lookup uses a null instance because this function is callable before any instance exists.
// The core pfn_ members get their values from the initialisers in the class.
vktest_target::vktest_target()
    : m_instance(VK_NULL_HANDLE), m_physical_device(VK_NULL_HANDLE), m_device(VK_NULL_HANDLE),
      m_memory_properties(), m_protected(false),
      pfn_vkEnumerateInstanceVersion(reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
          vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion")))
{
}

// Declared pure virtual, yet the body is required because every derived destructor calls it. The
// device goes first, as it must be destroyed before its instance.
vktest_target::~vktest_target()
{
    /* Made with whatever handle is held: both calls accept a null one. */
    pfn_vkDestroyDevice(m_device, nullptr);
    m_device = VK_NULL_HANDLE;
    pfn_vkDestroyInstance(m_instance, nullptr);
    m_instance = VK_NULL_HANDLE;
}

uint32_t vktest_target::find_memory_type_index(VkMemoryRequirements requirements,
                                               VkMemoryPropertyFlags wanted)
{
    uint32_t mem_type_idx = 0;
    for (; mem_type_idx < m_memory_properties.memoryTypeCount && mem_type_idx < VK_MAX_MEMORY_TYPES;
         ++mem_type_idx)
    {
        const VkMemoryPropertyFlags flags = m_memory_properties.memoryTypes[mem_type_idx].propertyFlags;
        // wanted & ~flags leaves the flags this type lacks: for wanted 0x6, a type with 0x1 leaves
        // 0x6 and is passed over, while one with 0x7 leaves 0 and is taken.
        if ((requirements.memoryTypeBits & (1u << mem_type_idx)) != 0 && (wanted & ~flags) == 0)
        {
            break;
        }
    }
    // A search without a match runs to the end, so an index equal to the count means that nothing
    // was found.
    QARN_UTF_ASSERT_U(m_memory_properties.memoryTypeCount, !=, mem_type_idx);
    return mem_type_idx;
}

namespace
{
PFN_vkVoidFunction checked_instance_proc(PFN_vkVoidFunction func, const char *name)
{
    QARN_UTF_ASSERT(nullptr != func, "ERROR: vkGetInstanceProcAddr failed for %s", name);
    return func;
}

PFN_vkVoidFunction checked_device_proc(PFN_vkVoidFunction func, const char *name)
{
    QARN_UTF_ASSERT(nullptr != func, "ERROR: vkGetDeviceProcAddr failed for %s", name);
    return func;
}
} // namespace

PFN_vkVoidFunction get_instance_proc(VkInstance instance, const char *name)
{
    // Calls the loader's function itself, so an entry point replaced in a target has no effect
    // here.
    return checked_instance_proc(vkGetInstanceProcAddr(instance, name), name);
}

PFN_vkVoidFunction get_device_proc(VkDevice device, const char *name)
{
    return checked_device_proc(vkGetDeviceProcAddr(device, name), name);
}

PFN_vkVoidFunction get_instance_proc(const vktest_target &target, const char *name)
{
    return checked_instance_proc(target.pfn_vkGetInstanceProcAddr(target.m_instance, name), name);
}

PFN_vkVoidFunction get_device_proc(const vktest_target &target, const char *name)
{
    // The device comes from the virtual device(), so a derived target can supply another one than
    // m_device.
    return checked_device_proc(target.pfn_vkGetDeviceProcAddr(target.device(), name), name);
}

void print_vk_error(VkResult result)
{
    switch (result)
    {
    case VK_ERROR_SURFACE_LOST_KHR:
        qarn_tpi_printf("Error: surface lost!");
        break;
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        qarn_tpi_printf("Error: extension not present!");
        break;
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        qarn_tpi_printf("Error: out of device memory!");
        break;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
        qarn_tpi_printf("Error: out of host memory");
        break;
    // Results without a case of their own, VK_SUCCESS included, print the generic text.
    default:
        qarn_tpi_printf("Error: Generic error!");
        break;
    }
}

bool is_yuv420_format(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM:
    case VK_FORMAT_G16_B16R16_2PLANE_420_UNORM:
        // The list is 8, 10, 12 and 16 bits, each with three planes and with two; 4:2:2 and 4:4:4
        // formats give false.
        return true;
    default:
        return false;
    }
}
