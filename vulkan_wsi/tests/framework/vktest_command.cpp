/*
 * Carries recorded work from a command pool to a device queue. A command buffer goes through
 * create(), begin(), recording and end(); a queue needs fetch_handle() before submit() and
 * wait_idle(), because that call also loads their entry points. The two classes meet in submit(),
 * which reads the pool flags of the command buffer to choose between an ordinary and a protected
 * submission. Callers may change m_pool_info between construction and create(), and that is how a
 * pool becomes protected.
 */
#include "vktest_command.h"

vktest_command_buffer::vktest_command_buffer(vktest_target &target)
    : m_target(target), m_handle(VK_NULL_HANDLE), m_pool(VK_NULL_HANDLE), m_pool_info()
{
    m_pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The reset flag is what permits reset() on the single buffer, and also a repeated begin() on
    // a buffer that was already recorded. Without it the whole pool would have to be reset.
    m_pool_info.flags =
        VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    m_pool_info.queueFamilyIndex = 0;
}

vktest_command_buffer::~vktest_command_buffer()
{
    // The buffer goes back to its pool before the pool is destroyed. Neither may still be in use
    // by the device, so callers wait for the queue or a fence first.
    if (m_handle != VK_NULL_HANDLE)
    {
        m_target.pfn_vkFreeCommandBuffers(m_target.device(), m_pool, 1, &m_handle);
        m_handle = VK_NULL_HANDLE;
    }
    /* A pool whose buffer could not be allocated is released too. */
    if (m_pool != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyCommandPool(m_target.device(), m_pool, nullptr);
        m_pool = VK_NULL_HANDLE;
    }
}

void vktest_command_buffer::create()
{
    // The pool is stored in m_pool before the buffer is allocated, so the destructor can release
    // it even if the allocation below fails.
    VkResult result = m_target.pfn_vkCreateCommandPool(m_target.device(), &m_pool_info, nullptr, &m_pool);
    VKTEST_CHECK_RESULT(result);

    VkCommandBufferAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate_info.commandPool = m_pool;
    allocate_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate_info.commandBufferCount = 1;
    result = m_target.pfn_vkAllocateCommandBuffers(m_target.device(), &allocate_info, &m_handle);
    VKTEST_CHECK_RESULT(result);
    VKTEST_CHECK_ALLOC(m_handle);
}

void vktest_command_buffer::begin(VkCommandBufferUsageFlags flags)
{
    VkCommandBufferBeginInfo begin_info = {};
    begin_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin_info.flags = flags;
    // Inheritance info matters only for secondary command buffers; create() allocates a primary
    // one.
    begin_info.pInheritanceInfo = nullptr;
    VkResult result = m_target.pfn_vkBeginCommandBuffer(m_handle, &begin_info);
    VKTEST_CHECK_RESULT(result);
}

void vktest_command_buffer::end()
{
    VkResult result = m_target.pfn_vkEndCommandBuffer(m_handle);
    VKTEST_CHECK_RESULT(result);
}

void vktest_command_buffer::reset()
{
    // Besides clearing the recording, this flag returns the buffer's memory to the pool, so the
    // next recording has to acquire it again. The buffer must not be pending on a queue.
    VkResult result =
        m_target.pfn_vkResetCommandBuffer(m_handle, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT);
    VKTEST_CHECK_RESULT(result);
}

// No Vulkan call is made here, so a queue object can be constructed before the device exists. The
// handle and both function pointers stay null until fetch_handle().
vktest_queue::vktest_queue(vktest_target &target, uint32_t family, uint32_t index)
    : m_target(target), m_handle(VK_NULL_HANDLE), m_family_index(family), m_queue_index(index),
      pfn_vkQueueSubmit(nullptr), pfn_vkQueueWaitIdle(nullptr)
{
}

void vktest_queue::fetch_handle()
{
    pfn_vkQueueSubmit = reinterpret_cast<PFN_vkQueueSubmit>(get_device_proc(m_target, "vkQueueSubmit"));
    pfn_vkQueueWaitIdle = reinterpret_cast<PFN_vkQueueWaitIdle>(get_device_proc(m_target, "vkQueueWaitIdle"));
    if (m_target.is_protected())
    {
        // vkGetDeviceQueue may only return queues that were created without flags. A queue created
        // with the protected bit has to be fetched through vkGetDeviceQueue2 with the same flags,
        // family and index.
        PFN_vkGetDeviceQueue2 get_queue2 =
            reinterpret_cast<PFN_vkGetDeviceQueue2>(get_device_proc(m_target, "vkGetDeviceQueue2"));
        VkDeviceQueueInfo2 queue_info = {};
        queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
        queue_info.flags = VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT;
        queue_info.queueFamilyIndex = m_family_index;
        queue_info.queueIndex = m_queue_index;
        get_queue2(m_target.device(), &queue_info, &m_handle);
    }
    else
    {
        PFN_vkGetDeviceQueue get_queue =
            reinterpret_cast<PFN_vkGetDeviceQueue>(get_device_proc(m_target, "vkGetDeviceQueue"));
        get_queue(m_target.device(), m_family_index, m_queue_index, &m_handle);
    }
}

void vktest_queue::submit(const vktest_command_buffer &command_buffer, const VkSemaphore *wait_semaphores,
                          uint32_t wait_count, const VkPipelineStageFlags *wait_stages,
                          const VkSemaphore *signal_semaphores, uint32_t signal_count, VkFence fence)
{
    // Catches a submit() without an earlier fetch_handle(), which would also leave
    // pfn_vkQueueSubmit null.
    QARN_UTF_ASSERT_P(m_handle, !=, nullptr);

    // Declared outside the condition because submit_info may point to it until vkQueueSubmit
    // returns.
    VkProtectedSubmitInfo protected_info = {};
    protected_info.sType = VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO;
    protected_info.protectedSubmit = VK_TRUE;

    VkSubmitInfo submit_info = {};
    submit_info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    // The decision follows the command buffer's pool and not the target, so unprotected work can
    // still be submitted on a protected target.
    if ((command_buffer.m_pool_info.flags & VK_COMMAND_POOL_CREATE_PROTECTED_BIT) != 0)
    {
        submit_info.pNext = &protected_info;
    }
    // Each wait semaphore needs its own stage mask, so wait_stages must hold wait_count entries.
    // With a count of 0 the pointers may be null, as in the framework's blocking helpers.
    submit_info.waitSemaphoreCount = wait_count;
    submit_info.pWaitSemaphores = wait_semaphores;
    submit_info.pWaitDstStageMask = wait_stages;
    submit_info.commandBufferCount = 1;
    submit_info.pCommandBuffers = &command_buffer.m_handle;
    submit_info.signalSemaphoreCount = signal_count;
    submit_info.pSignalSemaphores = signal_semaphores;
    VkResult result = pfn_vkQueueSubmit(m_handle, 1, &submit_info, fence);
    VKTEST_CHECK_RESULT(result);
}

void vktest_queue::wait_idle()
{
    VkResult result = pfn_vkQueueWaitIdle(m_handle);
    VKTEST_CHECK_RESULT(result);
}
