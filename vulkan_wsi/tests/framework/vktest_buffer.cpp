/*
 * Makes a Vulkan buffer in two steps and moves its contents or ownership through short synchronous
 * submissions. The constructor makes no Vulkan call; create() then makes the handle, allocates
 * memory and binds it, and the copy and transfer need both. The protected bit in m_info.flags
 * decides the memory type, whether the host may map, and the kind of command pool used. copy_to
 * and transfer_ownership pass a recording lambda to run_blocking, so their GPU work has finished
 * when they return.
 */
#include "vktest_buffer.h"

#include "vktest_command.h"

namespace
{
/* Runs recorded work on a temporary command buffer and queue of the framework's family and
 * waits until the queue is idle. */
template <typename Record> void run_blocking(vktest_target &target, bool protected_work, Record record)
{
    // Both wrappers are locals, so the pool and its command buffer are released on return. That is
    // valid only because wait_idle has already drained the queue; releasing them while the work is
    // pending would break Vulkan's rules.
    vktest_command_buffer command_buffer(target);
    if (protected_work)
    {
        // The flag has to be added before create(), which passes m_pool_info to Vulkan. submit()
        // later reads the same flag to decide whether to mark the submission as protected.
        command_buffer.m_pool_info.flags |= VK_COMMAND_POOL_CREATE_PROTECTED_BIT;
    }
    command_buffer.create();
    vktest_queue queue(target, VKTEST_QUEUE_FAMILY, 0);
    queue.fetch_handle();
    command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    record(command_buffer.m_handle);
    command_buffer.end();
    queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    queue.wait_idle();
}
} // namespace

vktest_buffer::vktest_buffer(vktest_target &target, VkDeviceSize size, VkBufferUsageFlags usage,
                             VkBufferCreateFlags flags)
    : m_target(target), m_handle(VK_NULL_HANDLE), m_info(), m_memory(VK_NULL_HANDLE), m_memreqs(),
      m_owner_family(VKTEST_QUEUE_FAMILY)
{
    // The info stays editable until create() reads it. Exclusive sharing means that a different
    // queue family may rely on the contents only after an ownership transfer, which is why
    // m_owner_family is tracked.
    m_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    m_info.flags = flags;
    m_info.size = size;
    m_info.usage = usage;
    m_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    m_info.queueFamilyIndexCount = 0;
    m_info.pQueueFamilyIndices = nullptr;
}

vktest_buffer::~vktest_buffer()
{
    // Vulkan lets bound memory be freed before its buffer, provided that no pending work uses
    // either. The target must outlive the buffer, since both calls go through it.
    if (m_memory != VK_NULL_HANDLE)
    {
        m_target.pfn_vkFreeMemory(m_target.device(), m_memory, nullptr);
        m_memory = VK_NULL_HANDLE;
    }
    if (m_handle != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyBuffer(m_target.device(), m_handle, nullptr);
        m_handle = VK_NULL_HANDLE;
    }
}

void vktest_buffer::create()
{
    // A second create() would overwrite the handle and lose the first buffer, so it is refused
    // here.
    QARN_UTF_ASSERT(nullptr == m_handle);
    VkResult result = m_target.pfn_vkCreateBuffer(m_target.device(), &m_info, nullptr, &m_handle);
    VKTEST_CHECK_RESULT(result);
    m_target.pfn_vkGetBufferMemoryRequirements(m_target.device(), m_handle, &m_memreqs);

    // Protected memory cannot be host-visible, so the two wishes exclude each other. Coherent
    // memory spares callers of map() explicit flushes and invalidates.
    const VkMemoryPropertyFlags wanted =
        is_protected() ? VK_MEMORY_PROPERTY_PROTECTED_BIT : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkMemoryAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The required size can exceed the requested one because of alignment: a 100-byte buffer may
    // report 256, and then 256 bytes are allocated.
    allocate_info.allocationSize = m_memreqs.size;
    allocate_info.memoryTypeIndex = m_target.find_memory_type_index(m_memreqs, wanted);
    result = m_target.pfn_vkAllocateMemory(m_target.device(), &allocate_info, nullptr, &m_memory);
    VKTEST_CHECK_RESULT(result);
    // Binding at offset 0 makes offsets in the memory equal to offsets in the buffer, so map() can
    // pass its offset straight on.
    result = m_target.pfn_vkBindBufferMemory(m_target.device(), m_handle, m_memory, 0);
    VKTEST_CHECK_RESULT(result);
}

void *vktest_buffer::map(VkDeviceSize offset, VkDeviceSize size)
{
    if (m_memory == VK_NULL_HANDLE || is_protected())
    {
        return nullptr;
    }
    void *mapped = nullptr;
    VkResult result = m_target.pfn_vkMapMemory(m_target.device(), m_memory, offset, size, 0, &mapped);
    VKTEST_CHECK_RESULT(result);
    return mapped;
}

void vktest_buffer::unmap()
{
    // The same condition as in map(), so an unmap() after a null map() does nothing.
    if (m_memory != VK_NULL_HANDLE && !is_protected())
    {
        m_target.pfn_vkUnmapMemory(m_target.device(), m_memory);
    }
}

void vktest_buffer::copy_to(vktest_buffer &dst)
{
    // The whole source is copied, so the destination must be at least as large: 256 bytes fit into
    // 1024 and fill bytes 0 to 255, while the rest of the destination keeps its contents.
    QARN_UTF_ASSERT_U(m_info.size, <=, dst.m_info.size);
    vktest_target &target = m_target;
    const VkBuffer source = m_handle;
    const VkDeviceSize size = m_info.size;
    run_blocking(m_target, is_protected(),
                 [&target, source, size, &dst](VkCommandBuffer command_buffer)
                 {
                     VkBufferCopy region = {};
                     region.srcOffset = 0;
                     region.dstOffset = 0;
                     region.size = size;
                     target.pfn_vkCmdCopyBuffer(command_buffer, source, dst.m_handle, 1, &region);

                     // Waiting for the queue does not by itself make transfer writes visible to
                     // the host. This barrier does, so the caller can map the destination and read
                     // the copy once copy_to returns.
                     VkBufferMemoryBarrier barrier = {};
                     barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
                     barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                     barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
                     barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                     barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                     barrier.buffer = dst.m_handle;
                     barrier.offset = 0;
                     barrier.size = VK_WHOLE_SIZE;
                     target.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                     VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier,
                                                     0, nullptr);
                 });
}

void vktest_buffer::transfer_ownership(uint32_t family)
{
    vktest_target &target = m_target;
    const VkBuffer buffer = m_handle;
    // The current owner is the source family of the barrier. A new buffer starts with
    // VKTEST_QUEUE_FAMILY, so a first transfer to family 1 records 0 to 1 and leaves 1 as the
    // owner.
    const uint32_t owner = m_owner_family;
    run_blocking(m_target, is_protected(),
                 [&target, buffer, owner, family](VkCommandBuffer command_buffer)
                 {
                     VkBufferMemoryBarrier barrier = {};
                     barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
                     barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
                     barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
                     barrier.srcQueueFamilyIndex = owner;
                     barrier.dstQueueFamilyIndex = family;
                     barrier.buffer = buffer;
                     barrier.offset = 0;
                     barrier.size = VK_WHOLE_SIZE;
                     target.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0, nullptr, 1,
                                                     &barrier, 0, nullptr);
                 });
    // Updated only after the blocking run has returned, so that the next transfer names this
    // family as its source.
    m_owner_family = family;
}
