/*
 * Stands in for a Vulkan device so that framework code can be run without a driver. The
 * constructor of fake_target points the target's function pointers at local functions that hand
 * out made-up handles, report success and note chosen arguments in the global fake, which a test
 * can then inspect. Queue functions take another path: they are looked up by name through
 * fake_device_proc. The record is shared by the whole process and runs on from one target to the
 * next, so a test that checks totals needs to assign a fresh fake_record first.
 */
#include "vktest_test_doubles.h"

#include <string.h>

fake_record fake;

bare_target::~bare_target() {}

uint64_t next_fake_handle()
{
    // The counter is raised before it is returned, so the first handle is 0x1010 and the next
    // 0x1020. Starting above zero keeps a handle from looking like VK_NULL_HANDLE.
    static uint64_t next_handle = 0x1000;
    return next_handle += 0x10;
}

namespace
{

VKAPI_ATTR VkResult VKAPI_CALL fake_create_buffer(VkDevice, const VkBufferCreateInfo *,
                                                  const VkAllocationCallbacks *, VkBuffer *buffer)
{
    *buffer = fake_handle<VkBuffer>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_buffer(VkDevice, VkBuffer, const VkAllocationCallbacks *) {}
VKAPI_ATTR void VKAPI_CALL fake_buffer_requirements(VkDevice, VkBuffer, VkMemoryRequirements *requirements)
{
    // The answer is the same whatever size the buffer was created with. Bits 0x3 allow memory
    // types 0 and 1, the two that fake_target declares, so the wanted property flags alone decide
    // between them.
    requirements->size = 256;
    requirements->alignment = 16;
    requirements->memoryTypeBits = 0x3;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_allocate(VkDevice, const VkMemoryAllocateInfo *info,
                                             const VkAllocationCallbacks *, VkDeviceMemory *memory)
{
    fake.allocated_types.push_back(info->memoryTypeIndex);
    *memory = fake_handle<VkDeviceMemory>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_free(VkDevice, VkDeviceMemory, const VkAllocationCallbacks *)
{
    // The handle is not looked at, so a call with a null handle counts too.
    ++fake.freed_memory;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_bind_buffer(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize)
{
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_map(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize,
                                        VkMemoryMapFlags, void **data)
{
    // One static array backs each mapping, and the offset is ignored: what is written through one
    // mapping is still there in the next. Its 256 bytes match the size given by
    // fake_buffer_requirements; keep the two equal.
    static unsigned char bytes[256];
    ++fake.map_calls;
    *data = bytes;
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_unmap(VkDevice, VkDeviceMemory) {}
VKAPI_ATTR VkResult VKAPI_CALL fake_create_pool(VkDevice, const VkCommandPoolCreateInfo *info,
                                                const VkAllocationCallbacks *, VkCommandPool *pool)
{
    fake.pool_flags.push_back(info->flags);
    *pool = fake_handle<VkCommandPool>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_pool(VkDevice, VkCommandPool, const VkAllocationCallbacks *) {}
VKAPI_ATTR VkResult VKAPI_CALL fake_allocate_command_buffers(VkDevice, const VkCommandBufferAllocateInfo *,
                                                             VkCommandBuffer *buffers)
{
    // Only the first element is written, whatever count the allocate info holds, so callers should
    // ask for a single command buffer.
    buffers[0] = fake_handle<VkCommandBuffer>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_free_command_buffers(VkDevice, VkCommandPool, uint32_t,
                                                     const VkCommandBuffer *)
{
}
VKAPI_ATTR VkResult VKAPI_CALL fake_begin(VkCommandBuffer, const VkCommandBufferBeginInfo *)
{
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_end(VkCommandBuffer)
{
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_copy_buffer(VkCommandBuffer, VkBuffer, VkBuffer, uint32_t,
                                            const VkBufferCopy *region)
{
    ++fake.copies;
    // Holds the size of the first region of the latest copy only, while copies counts the calls.
    fake.copied = region->size;
}
VKAPI_ATTR void VKAPI_CALL fake_barrier(VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                        VkDependencyFlags, uint32_t, const VkMemoryBarrier *,
                                        uint32_t buffer_count, const VkBufferMemoryBarrier *buffer_barriers,
                                        uint32_t, const VkImageMemoryBarrier *)
{
    // Each call adds two entries, so call n (from 0) has its source stage at 2n and its
    // destination at 2n + 1. The buffer barriers of all calls run together in one list, with no
    // mark of where a call ends.
    fake.barrier_stages.push_back(src);
    fake.barrier_stages.push_back(dst);
    fake.buffer_barriers.insert(fake.buffer_barriers.end(), buffer_barriers, buffer_barriers + buffer_count);
}
VKAPI_ATTR VkResult VKAPI_CALL fake_submit(VkQueue, uint32_t, const VkSubmitInfo *submits, VkFence)
{
    // Only the first submit and the first structure of its pNext chain are examined. The sType
    // test comes before protectedSubmit is read, because the cast alone does not prove what the
    // structure is; one of another type is noted as false.
    const auto *next = static_cast<const VkProtectedSubmitInfo *>(submits[0].pNext);
    fake.protected_submits.push_back(next != nullptr &&
                                     next->sType == VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO &&
                                     next->protectedSubmit == VK_TRUE);
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_wait_idle(VkQueue)
{
    return VK_SUCCESS;
}
// Each call makes a new handle, so asking twice for the same family and index gives two different
// queues.
VKAPI_ATTR void VKAPI_CALL fake_get_queue(VkDevice, uint32_t, uint32_t, VkQueue *queue)
{
    *queue = fake_handle<VkQueue>();
}
VKAPI_ATTR void VKAPI_CALL fake_get_queue2(VkDevice, const VkDeviceQueueInfo2 *, VkQueue *queue)
{
    ++fake.queue2_calls;
    *queue = fake_handle<VkQueue>();
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL fake_device_proc(VkDevice, const char *name)
{
    struct
    {
        const char *name;
        PFN_vkVoidFunction function;
    } const table[] = {
        {"vkQueueSubmit", reinterpret_cast<PFN_vkVoidFunction>(fake_submit)},
        {"vkQueueWaitIdle", reinterpret_cast<PFN_vkVoidFunction>(fake_wait_idle)},
        {"vkGetDeviceQueue", reinterpret_cast<PFN_vkVoidFunction>(fake_get_queue)},
        {"vkGetDeviceQueue2", reinterpret_cast<PFN_vkVoidFunction>(fake_get_queue2)},
    };
    // The functions are stored under a common pointer type, and the caller must cast back to the
    // real one before calling. A name missing from the table gives null, as for an unknown command
    // in Vulkan, so a further function fetched by name needs its own entry here.
    for (const auto &entry : table)
    {
        if (strcmp(entry.name, name) == 0)
        {
            return entry.function;
        }
    }
    return nullptr;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_image(VkDevice, VkImage, const VkAllocationCallbacks *)
{
    ++fake.destroyed_images;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_device(VkDevice, const VkAllocationCallbacks *) {}
VKAPI_ATTR void VKAPI_CALL fake_destroy_instance(VkInstance, const VkAllocationCallbacks *) {}
} // namespace

fake_target::fake_target(bool protected_device)
{
    // No device is created; a non-null handle is enough, since the functions set below ignore it.
    // It must not reach the real loader, which would follow it as a pointer.
    m_device = fake_handle<VkDevice>();
    m_protected = protected_device;
    // This count has to agree with the memoryTypeBits in fake_buffer_requirements, where bit i
    // stands for memoryTypes[i].
    m_memory_properties.memoryTypeCount = 2;
    m_memory_properties.memoryTypes[0].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    m_memory_properties.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_PROTECTED_BIT;
    pfn_vkCreateBuffer = fake_create_buffer;
    pfn_vkDestroyBuffer = fake_destroy_buffer;
    pfn_vkGetBufferMemoryRequirements = fake_buffer_requirements;
    pfn_vkAllocateMemory = fake_allocate;
    pfn_vkFreeMemory = fake_free;
    pfn_vkBindBufferMemory = fake_bind_buffer;
    pfn_vkMapMemory = fake_map;
    pfn_vkUnmapMemory = fake_unmap;
    pfn_vkCreateCommandPool = fake_create_pool;
    pfn_vkDestroyCommandPool = fake_destroy_pool;
    pfn_vkAllocateCommandBuffers = fake_allocate_command_buffers;
    pfn_vkFreeCommandBuffers = fake_free_command_buffers;
    pfn_vkBeginCommandBuffer = fake_begin;
    pfn_vkEndCommandBuffer = fake_end;
    pfn_vkCmdCopyBuffer = fake_copy_buffer;
    pfn_vkCmdPipelineBarrier = fake_barrier;
    pfn_vkGetDeviceProcAddr = fake_device_proc;
    pfn_vkDestroyImage = fake_destroy_image;
    pfn_vkDestroyDevice = fake_destroy_device;
    pfn_vkDestroyInstance = fake_destroy_instance;
}

fake_target::~fake_target() {}

noting_base::~noting_base() {}

uint32_t noting_base::find_memory_type_index(VkMemoryRequirements requirements, VkMemoryPropertyFlags wanted)
{
    // The flags are noted before the search, so a request that finds no memory type is recorded as
    // well.
    wanted_flags.push_back(wanted);
    return vktest_base::find_memory_type_index(requirements, wanted);
}
