#ifndef VKTEST_READBACK_H
#define VKTEST_READBACK_H

/* Read-back of images the host cannot map (presentable images, optimal-tiling render targets):
 * each is copied into a linear, host-readable image of the same format and size, whose mapped
 * texels a checker judges. */

#include <stdint.h>
#include <vector>

#include <vulkan/vulkan.h>

#include "vktest_target.h"

/* One image to read back, in the layout it is in and is returned to. */
struct readback_source
{
    VkImage image;
    VkExtent2D extent;
    VkImageLayout layout;
    VkImageAspectFlags aspect;
    VkFormat format;
};

struct readback_destination
{
    VkImage image;
    VkDeviceMemory memory;
};

struct readback_copy
{
    readback_source source;
    readback_destination destination;
    /* The memory is not host-coherent: it is invalidated before the host reads it. */
    bool needs_invalidate;
};

/* One read-back image as the checker sees it. A texel (x, y) of a 4-byte format is at
 * pixels + offset + y * row_pitch + x * 4. */
struct readback_data
{
    VkImage image;
    const void *pixels;
    VkExtent2D extent;
    VkDeviceSize size;
    VkDeviceSize row_pitch;
    VkDeviceSize offset;
};

/* The 32-bit texel (x, y) of a read-back image of a 4-byte format. */
uint32_t readback_texel(const readback_data &data, uint32_t x, uint32_t y);

class readback_checker
{
  public:
    virtual ~readback_checker();
    /* The read-back images in the order of their sources; true when they are right. */
    virtual bool check(const std::vector<readback_data> &images) = 0;
};

class vktest_readback
{
  public:
    explicit vktest_readback(vktest_target &target);
    ~vktest_readback();
    vktest_readback(const vktest_readback &) = delete;
    vktest_readback &operator=(const vktest_readback &) = delete;

    /* Copies every source into a destination of its own and returns once the queue is idle.
     * With a wait semaphore the copy waits on it; without, the queue is drained first. */
    VkResult copy_images(const std::vector<readback_source> &sources, VkCommandBuffer command_buffer,
                         VkQueue queue, VkSemaphore wait_semaphore);
    bool check_images(readback_checker &checker);
    void release_images();

    void create_destinations(const std::vector<readback_source> &sources);
    void record_copy_commands(VkCommandBuffer command_buffer);

    vktest_target &m_target;
    std::vector<readback_copy> m_copies;
};

#endif
