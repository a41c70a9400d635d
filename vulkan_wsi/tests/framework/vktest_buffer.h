#ifndef VKTEST_BUFFER_H
#define VKTEST_BUFFER_H

/* One VkBuffer with its own memory: host-coherent for ordinary buffers (mappable), protected
 * for protected buffers (never mapped); a blocking copy into another buffer and a blocking
 * queue-family ownership transfer. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vktest_command.h"
#include "vktest_target.h"

class vktest_buffer
{
  public:
    vktest_buffer(vktest_target &target, VkDeviceSize size, VkBufferUsageFlags usage,
                  VkBufferCreateFlags flags);
    ~vktest_buffer();
    vktest_buffer(const vktest_buffer &) = delete;
    vktest_buffer &operator=(const vktest_buffer &) = delete;

    void create();
    /* Null without memory, and for protected buffers, whose memory the host cannot reach. */
    void *map(VkDeviceSize offset, VkDeviceSize size);
    void unmap();
    void copy_to(vktest_buffer &dst);
    void transfer_ownership(uint32_t family);

    bool is_protected() const
    {
        return (m_info.flags & VK_BUFFER_CREATE_PROTECTED_BIT) != 0;
    }

    vktest_target &m_target;
    VkBuffer m_handle;
    VkBufferCreateInfo m_info;
    VkDeviceMemory m_memory;
    VkMemoryRequirements m_memreqs;
    /* The family that owns the buffer: the framework's own family until a transfer (or an
     * import, which names the exporting family). */
    uint32_t m_owner_family;
};

#endif
