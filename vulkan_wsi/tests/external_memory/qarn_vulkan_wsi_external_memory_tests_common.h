#ifndef QARN_VULKAN_WSI_EXTERNAL_MEMORY_TESTS_COMMON_H
#define QARN_VULKAN_WSI_EXTERNAL_MEMORY_TESTS_COMMON_H

/* The base of the dma-buf test objects: a host-readable R8G8B8A8 colour target, coloured quads
 * rendered into an image layer by layer, a textured quad sampling an image into the target,
 * layout transitions (also taking an image over from a foreign queue family) and the pixel
 * check of the target against a four-quadrant pattern. It draws without window or swapchain. */

#include <memory>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_buffer.h"
#include "vktest_image.h"
#include "vktest_pipeline.h"

/* The pattern's colours, as RGBA8 bytes: red, green, blue, white. */
extern const uint8_t external_memory_colors[4][4];

class external_memory_common_test : public vktest_base
{
  public:
    explicit external_memory_common_test(qarn_utf_suite *suite);
    ~external_memory_common_test() override;

    /* Needs the device; m_width and m_height are set before. */
    void init_pipelines(bool render_target, bool sampling, bool is_protected);
    void create_color_target(bool is_protected);
    void create_quad_shaders();
    /* The protected variant's checking shader and its zero-word uniform buffer. */
    void create_protected_validation();
    /* Colour (layer + k) mod 4 for quadrant k (top-left, top-right, bottom-left, bottom-right). */
    void rotate_quad_vertices(uint32_t layer);
    void transition_layout(vktest_image_layout &tracker, VkImageLayout new_layout,
                           VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage);
    void acquire_from_foreign(vktest_image_layout &tracker, uint32_t src_family, uint32_t dst_family);
    /* The coloured quads into every layer of the image, rotated by the layer. */
    void render_layers(vktest_image &image, vktest_image_layout &tracker);
    void render_layer(vktest_image &image, uint32_t layer);
    /* Layer `layer` of the image sampled over the whole colour target. */
    void draw_sampled_image(VkImage image, vktest_image_layout &tracker, VkFormat format, uint32_t layer,
                            const void *view_pnext, bool protected_validate);
    void create_sampler(VkSamplerYcbcrConversion conversion, VkFilter filter);
    void destroy_sampler();
    /* Non-fatal: reports the first pixel of the target that differs from the pattern. */
    void check_pixels(uint32_t rotation, int max_diff, bool no_x_shift, bool no_y_shift);

    /* Combined image samplers one descriptor of the format takes (several for some
     * multi-planar formats). */
    uint32_t sampler_descriptor_count(VkFormat format);

    uint32_t m_queue_family_index;
    uint32_t m_height;
    uint32_t m_width;
    std::unique_ptr<vktest_image> m_color_image;
    std::unique_ptr<vktest_image_view> m_color_view;
    std::unique_ptr<vktest_image_layout> m_color_layout;
    VkSubresourceLayout m_color_subresource_layout;
    VkFramebuffer m_color_framebuffer;
    vktest_textured_pipeline m_pipeline;
    VkShaderModule m_quad_vert_shader;
    VkShaderModule m_quad_frag_shader;
    vktest_buffer m_quad_vertices;
    VkShaderModule m_vert_shader_module_sample;
    VkShaderModule m_frag_shader_module_sample;
    vktest_buffer m_sample_vertices;
    VkShaderModule m_frag_validate_protected;
    vktest_buffer m_zero_buffer;
    /* Combined image samplers the descriptor pool holds. */
    uint32_t m_pool_sampler_count;

  private:
    void transition(vktest_image_layout &tracker, VkImageLayout new_layout, VkPipelineStageFlags src_stage,
                    VkPipelineStageFlags dst_stage, VkAccessFlags dst_access, uint32_t src_family,
                    uint32_t dst_family);
    void create_descriptor_pool(uint32_t sampler_count);
    void create_sampler_descriptor_set(bool protected_validate);
    /* Submits the recorded draw and makes its writes visible to the host. */
    void submit_draw();
    void fill_vertex_buffer(vktest_buffer &buffer, const void *data, VkDeviceSize size);
};

#endif
