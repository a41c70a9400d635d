#ifndef VKTEST_COMMAND_H
#define VKTEST_COMMAND_H

/* One command pool with one primary command buffer, and one device queue with its submit and
 * wait-idle entry points. Neither is copyable; each releases what it created. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vktest_target.h"

/* The queue family on which the framework's own queues and command buffers work. */
#define VKTEST_QUEUE_FAMILY 0u

class vktest_command_buffer
{
  public:
    explicit vktest_command_buffer(vktest_target &target);
    ~vktest_command_buffer();
    vktest_command_buffer(const vktest_command_buffer &) = delete;
    vktest_command_buffer &operator=(const vktest_command_buffer &) = delete;

    void create();
    void begin(VkCommandBufferUsageFlags flags);
    void end();
    void reset();

    vktest_target &m_target;
    VkCommandBuffer m_handle;
    VkCommandPool m_pool;
    VkCommandPoolCreateInfo m_pool_info;
};

class vktest_queue
{
  public:
    vktest_queue(vktest_target &target, uint32_t family, uint32_t index);
    ~vktest_queue() {}
    vktest_queue(const vktest_queue &) = delete;
    vktest_queue &operator=(const vktest_queue &) = delete;

    void fetch_handle();
    void submit(const vktest_command_buffer &command_buffer, const VkSemaphore *wait_semaphores,
                uint32_t wait_count, const VkPipelineStageFlags *wait_stages,
                const VkSemaphore *signal_semaphores, uint32_t signal_count, VkFence fence);
    void wait_idle();

    vktest_target &m_target;
    VkQueue m_handle;
    uint32_t m_family_index;
    uint32_t m_queue_index;
    PFN_vkQueueSubmit pfn_vkQueueSubmit;
    PFN_vkQueueWaitIdle pfn_vkQueueWaitIdle;
};

#endif
