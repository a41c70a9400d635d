#ifndef QARN_VULKAN_WSI_SWAPCHAIN_IMAGE_TESTS_H
#define QARN_VULKAN_WSI_SWAPCHAIN_IMAGE_TESTS_H

/* Swapchain images as ordinary images: layout transitions out of UNDEFINED, images of the test's
 * own bound to the swapchain's memory, memory aliasing seen through both images, and one frame
 * into a shared presentable image of the largest surface. */

#include <memory>
#include <stdint.h>
#include <vector>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_image.h"
#include "vktest_pipeline.h"

/* How long an acquire of these tests may wait for an image. */
#define SWAPCHAIN_IMAGE_ACQUIRE_TIMEOUT_NS 10000000000ull

class layout_transition_test : public vktest_base
{
  public:
    explicit layout_transition_test(qarn_utf_suite *suite);
    ~layout_transition_test() override;

    void init();
    void run();
};

class swapchain_create_and_bind_images_test : public vktest_base
{
  public:
    explicit swapchain_create_and_bind_images_test(qarn_utf_suite *suite);
    ~swapchain_create_and_bind_images_test() override;

    void run();
    void create_and_bind_images();
    void draw_frame();

    /* The swapchain's own image wrappers, kept while the bound images stand in for them. */
    std::vector<std::unique_ptr<vktest_swapchain_image>> m_swapchain_color_images;
    vktest_textured_pipeline m_pipeline;
};

class swapchain_image_memory_aliasing_test : public vktest_base
{
  public:
    explicit swapchain_image_memory_aliasing_test(qarn_utf_suite *suite);
    ~swapchain_image_memory_aliasing_test() override;

    void run(bool crc);
    uint32_t acquire();
    void present(uint32_t image_index);
    void transition_layout(vktest_image_layout &tracker, VkImageLayout new_layout,
                           VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage);
    void copy_and_check(vktest_image &image, const VkClearColorValue &colour);
    void clear(vktest_swapchain_image &image, const vktest_image_layout &tracker,
               const VkClearColorValue &colour);
};

/* The 32-bit texel of a colour in an 8-bit RGBA or BGRA format; false for any other format. */
bool aliasing_expected_texel(VkFormat format, const VkClearColorValue &colour, uint32_t *texel);

/* The first texel (rows, then columns) of a mapped 32-bit image that differs from expected,
 * addressed through its subresource layout; false when every texel matches. */
bool aliasing_first_mismatch(const uint8_t *data, const VkSubresourceLayout &layout, uint32_t width,
                             uint32_t height, uint32_t expected, uint32_t *x, uint32_t *y, uint32_t *found);

class swapchain_render_presentable_images_test : public vktest_base
{
  public:
    explicit swapchain_render_presentable_images_test(qarn_utf_suite *suite);
    ~swapchain_render_presentable_images_test() override;

    void run();

    vktest_textured_pipeline m_pipeline;
};

void layout_transition(qarn_utf_suite *suite);
void swapchain_create_and_bind_images(qarn_utf_suite *suite);
void swapchain_image_memory_aliasing(qarn_utf_suite *suite);
void swapchain_image_memory_aliasing_crc(qarn_utf_suite *suite);
void maximum_size_image_presentable_render(qarn_utf_suite *suite);

#endif
