#ifndef VKTEST_IMAGE_H
#define VKTEST_IMAGE_H

/* Images with their own memory, presentable images (owned by the swapchain, or created to
 * alias its memory), image views, and a tracker of one image's layout. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vktest_swapchain.h"
#include "vktest_target.h"

class vktest_image
{
  public:
    vktest_image(vktest_target &target, VkFormat format, uint32_t width, uint32_t height, uint32_t mip_levels,
                 VkImageTiling tiling, VkImageUsageFlags usage, uint32_t array_layers);
    virtual ~vktest_image();
    vktest_image(const vktest_image &) = delete;
    vktest_image &operator=(const vktest_image &) = delete;

    /* Releases what the object holds, then creates an image from m_info (unchecked). */
    VkResult create_handle();
    /* Image, memory and binding, unless the image exists already. */
    VkResult create();
    void *map(VkDeviceSize offset, VkDeviceSize size);
    void unmap();
    /* Frees the memory and destroys an owned image, forgetting both; safe to repeat. */
    void destroy();

    vktest_target &m_target;
    bool m_owns;
    VkImage m_handle;
    VkImageCreateInfo m_info;
    VkDeviceMemory m_memory;
    VkMemoryRequirements m_memreqs;
};

class vktest_swapchain_image : public vktest_image
{
  public:
    /* Wraps a presentable image of the swapchain (not owned); m_info describes an image that
     * can alias the swapchain's memory. */
    vktest_swapchain_image(vktest_target &target, const vktest_swapchain &swapchain, VkImage handle);
    ~vktest_swapchain_image() override;

    VkResult bind_swapchain_memory(const vktest_swapchain &swapchain, uint32_t image_index);
    void clear_with_render_pass(const VkRect2D &area, const VkClearValue *clear, uint32_t layer,
                                VkImageLayout layout);

    VkImageSwapchainCreateInfoKHR m_swapchain_info;
};

class vktest_image_view
{
  public:
    vktest_image_view(vktest_target &target, VkImage image, VkFormat format, VkImageViewType type);
    ~vktest_image_view();
    vktest_image_view(const vktest_image_view &) = delete;
    vktest_image_view &operator=(const vktest_image_view &) = delete;

    void create();

    vktest_target &m_target;
    VkImageView m_handle;
    VkImageViewCreateInfo m_info;
};

class vktest_image_layout
{
  public:
    vktest_image_layout(VkImage image, VkImageLayout initial);

    /* Records one barrier from the current layout to the new one over every layer of mip 0. */
    void transition(VkImageLayout new_layout, VkCommandBuffer command_buffer, VkPipelineStageFlags src_stage,
                    VkPipelineStageFlags dst_stage, VkAccessFlags src_access, VkAccessFlags dst_access,
                    VkImageAspectFlags aspect, uint32_t src_family, uint32_t dst_family);
    VkImageLayout current() const
    {
        return m_current;
    }

    VkImage m_image;
    VkImageLayout m_current;
    PFN_vkCmdPipelineBarrier pfn_vkCmdPipelineBarrier;
};

#endif
