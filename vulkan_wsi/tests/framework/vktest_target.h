#ifndef VKTEST_TARGET_H
#define VKTEST_TARGET_H

/* The owner of one Vulkan instance, physical device and logical device, which every resource
 * wrapper of the framework asks for the device; the framework's check forms and free helpers.
 *
 * Every Vulkan call of the framework goes through a public pfn_ member. The core 1.0 members
 * start as the loader's own functions; a test may replace any of them with a fake to reach
 * what a driver cannot be made to do (a failing allocation, a device that refuses). */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "qarn_utf_check.h"

/* A Vulkan result that must be VK_SUCCESS; the caller's variable name is part of the report. */
#define VKTEST_CHECK_RESULT(result) QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (result))
/* A pool or heap allocation that must have succeeded. */
#define VKTEST_CHECK_ALLOC(pointer) QARN_UTF_ASSERT_P(nullptr, !=, (pointer))

/* The core entry points the framework calls, each becoming a member pfn_<name>. */
#define VKTEST_CORE_ENTRY_POINTS(X)                                                                          \
    X(vkGetInstanceProcAddr)                                                                                 \
    X(vkGetDeviceProcAddr)                                                                                   \
    X(vkCreateInstance)                                                                                      \
    X(vkDestroyInstance)                                                                                     \
    X(vkEnumerateInstanceExtensionProperties)                                                                \
    X(vkEnumeratePhysicalDevices)                                                                            \
    X(vkGetPhysicalDeviceProperties)                                                                         \
    X(vkGetPhysicalDeviceMemoryProperties)                                                                   \
    X(vkGetPhysicalDeviceFeatures)                                                                           \
    X(vkEnumerateDeviceExtensionProperties)                                                                  \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                              \
    X(vkCreateDevice)                                                                                        \
    X(vkDestroyDevice)                                                                                       \
    X(vkDeviceWaitIdle)                                                                                      \
    X(vkCreateCommandPool)                                                                                   \
    X(vkDestroyCommandPool)                                                                                  \
    X(vkAllocateCommandBuffers)                                                                              \
    X(vkFreeCommandBuffers)                                                                                  \
    X(vkBeginCommandBuffer)                                                                                  \
    X(vkEndCommandBuffer)                                                                                    \
    X(vkResetCommandBuffer)                                                                                  \
    X(vkCreateBuffer)                                                                                        \
    X(vkDestroyBuffer)                                                                                       \
    X(vkGetBufferMemoryRequirements)                                                                         \
    X(vkBindBufferMemory)                                                                                    \
    X(vkAllocateMemory)                                                                                      \
    X(vkFreeMemory)                                                                                          \
    X(vkMapMemory)                                                                                           \
    X(vkUnmapMemory)                                                                                         \
    X(vkCreateImage)                                                                                         \
    X(vkDestroyImage)                                                                                        \
    X(vkGetImageMemoryRequirements)                                                                          \
    X(vkBindImageMemory)                                                                                     \
    X(vkCreateImageView)                                                                                     \
    X(vkDestroyImageView)                                                                                    \
    X(vkCreateRenderPass)                                                                                    \
    X(vkDestroyRenderPass)                                                                                   \
    X(vkCreateFramebuffer)                                                                                   \
    X(vkDestroyFramebuffer)                                                                                  \
    X(vkCmdCopyBuffer)                                                                                       \
    X(vkCmdCopyImage)                                                                                        \
    X(vkCmdClearColorImage)                                                                                  \
    X(vkInvalidateMappedMemoryRanges)                                                                        \
    X(vkQueueSubmit)                                                                                         \
    X(vkQueueWaitIdle)                                                                                       \
    X(vkCmdSetScissor)                                                                                       \
    X(vkCmdPipelineBarrier)                                                                                  \
    X(vkCmdBeginRenderPass)                                                                                  \
    X(vkCmdEndRenderPass)                                                                                    \
    X(vkGetImageSubresourceLayout)                                                                           \
    X(vkCreateShaderModule)                                                                                  \
    X(vkDestroyShaderModule)                                                                                 \
    X(vkCreatePipelineLayout)                                                                                \
    X(vkDestroyPipelineLayout)                                                                               \
    X(vkCreatePipelineCache)                                                                                 \
    X(vkDestroyPipelineCache)                                                                                \
    X(vkCreateGraphicsPipelines)                                                                             \
    X(vkDestroyPipeline)                                                                                     \
    X(vkCreateSampler)                                                                                       \
    X(vkDestroySampler)                                                                                      \
    X(vkCreateDescriptorPool)                                                                                \
    X(vkDestroyDescriptorPool)                                                                               \
    X(vkCreateDescriptorSetLayout)                                                                           \
    X(vkDestroyDescriptorSetLayout)                                                                          \
    X(vkAllocateDescriptorSets)                                                                              \
    X(vkFreeDescriptorSets)                                                                                  \
    X(vkUpdateDescriptorSets)                                                                                \
    X(vkCreateSemaphore)                                                                                     \
    X(vkDestroySemaphore)                                                                                    \
    X(vkCmdBindDescriptorSets)                                                                               \
    X(vkCmdBindVertexBuffers)                                                                                \
    X(vkCmdBindPipeline)                                                                                     \
    X(vkCmdDraw)

/* The GPU vendor whose device the framework takes (a build setting). */
extern const uint32_t vktest_configured_vendor_id;

class vktest_target
{
  public:
    vktest_target();
    virtual ~vktest_target() = 0;
    vktest_target(const vktest_target &) = delete;
    vktest_target &operator=(const vktest_target &) = delete;

    virtual VkDevice device() const
    {
        return m_device;
    }
    virtual VkPhysicalDevice physical_device() const
    {
        return m_physical_device;
    }
    /* The first memory type allowed by the requirements that has every wanted flag; none is
     * a fatal check failure. */
    virtual uint32_t find_memory_type_index(VkMemoryRequirements requirements, VkMemoryPropertyFlags wanted);
    virtual bool is_protected() const
    {
        return m_protected;
    }

    VkInstance m_instance;
    VkPhysicalDevice m_physical_device;
    VkDevice m_device;
    VkPhysicalDeviceMemoryProperties m_memory_properties;
    bool m_protected;

#define VKTEST_DECLARE_ENTRY_POINT(name) PFN_##name pfn_##name = name;
    VKTEST_CORE_ENTRY_POINTS(VKTEST_DECLARE_ENTRY_POINT)
#undef VKTEST_DECLARE_ENTRY_POINT
    /* A Vulkan 1.1 loader function; null when the loader predates it. */
    PFN_vkEnumerateInstanceVersion pfn_vkEnumerateInstanceVersion;
};

/* vkGetInstanceProcAddr and vkGetDeviceProcAddr; a null answer is a fatal check failure. */
PFN_vkVoidFunction get_instance_proc(VkInstance instance, const char *name);
PFN_vkVoidFunction get_device_proc(VkDevice device, const char *name);
/* The same lookups through a target's own entry points, on its instance or device. */
PFN_vkVoidFunction get_instance_proc(const vktest_target &target, const char *name);
PFN_vkVoidFunction get_device_proc(const vktest_target &target, const char *name);

/* Prints a short text for a failed result (no newline). */
void print_vk_error(VkResult result);
/* True exactly for the eight 4:2:0 multi-planar formats. */
bool is_yuv420_format(VkFormat format);

#endif
