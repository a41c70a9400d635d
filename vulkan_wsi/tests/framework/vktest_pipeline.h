#ifndef VKTEST_PIPELINE_H
#define VKTEST_PIPELINE_H

/* Graphics pipelines of the framework: a render pass, shader modules, a vertex buffer, the
 * pipeline with its layout and cache, and framebuffers on that render pass; and the textured
 * pipeline, which adds a command buffer, a linear sampled texture with its sampler, descriptor
 * sets and a ready-made default pipeline drawing a textured full-window quad.
 *
 * Every pipeline shares one fixed state; callers choose the render pass, the attachments'
 * blend states, the vertex input, the dynamic state, the set layout and the viewport size. */

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_command.h"
#include "vktest_shaders.h"
#include "vktest_target.h"

class vktest_pipeline
{
  public:
    vktest_pipeline(qarn_utf_suite *suite, vktest_target &target);
    virtual ~vktest_pipeline();
    vktest_pipeline(const vktest_pipeline &) = delete;
    vktest_pipeline &operator=(const vktest_pipeline &) = delete;

    void set_device(VkDevice device)
    {
        m_device = device;
    }
    void create_shader_modules(const void *vertex_code, size_t vertex_size, const void *fragment_code,
                               size_t fragment_size);
    /* Stages of modules the caller owns. */
    void set_shader_stages(VkShaderModule vertex, VkShaderModule fragment);
    void create_vertex_buffer(uint32_t queue_family_index_count, const void *data, VkDeviceSize size);
    void create_render_pass(VkImageLayout color_initial, VkImageLayout color_final,
                            VkImageLayout depth_initial, VkImageLayout depth_final, VkFormat color_format,
                            VkFormat depth_format, bool with_depth);
    /* One framebuffer per view, in the suite's fixture pool. */
    VkFramebuffer *create_framebuffers(uint32_t width, uint32_t height, uint32_t count,
                                       const VkImageView *color_views, const VkImageView *depth_views);
    void create_graphics_pipeline(uint32_t color_attachment_count,
                                  const VkPipelineColorBlendAttachmentState *blend_states,
                                  const VkPipelineVertexInputStateCreateInfo *vertex_input,
                                  const VkPipelineDynamicStateCreateInfo *dynamic_state,
                                  VkDescriptorSetLayout set_layout, float width, float height);
    /* Destroys the pipeline, its cache and its layout, so that another can be created. */
    void destroy_pipeline();

    qarn_utf_suite *m_suite;
    vktest_target &m_target;
    VkDevice m_device;
    VkRenderPass m_renderpass;
    VkShaderModule m_vertex_shader_module;
    VkShaderModule m_fragment_shader_module;
    VkPipelineShaderStageCreateInfo m_stages[2];
    VkBuffer m_vbo_buffer;
    VkDeviceMemory m_vbo_memory;
    VkPipelineLayout m_pipeline_layout;
    VkPipelineCache m_pipeline_cache;
    VkPipeline m_pipeline;
    bool m_has_depth;
};

class vktest_textured_pipeline : public vktest_pipeline
{
  public:
    vktest_textured_pipeline(qarn_utf_suite *suite, vktest_target &target);
    ~vktest_textured_pipeline() override;

    void init_command_buffer(VkDevice device, bool protected_memory);
    void create_texture(uint32_t width, uint32_t height, VkFormat format, uint32_t bytes_per_texel,
                        const void *data);
    void create_sampler();
    void create_texture_and_sampler(uint32_t width, uint32_t height, VkFormat format,
                                    uint32_t bytes_per_texel, const void *data);
    void create_descriptor_sets(uint32_t count, VkShaderStageFlags stages, VkDescriptorType type);
    using vktest_pipeline::create_graphics_pipeline;
    void create_graphics_pipeline(uint32_t color_attachment_count,
                                  const VkPipelineColorBlendAttachmentState *blend_states,
                                  bool use_descriptor_layout,
                                  const VkPipelineVertexInputStateCreateInfo *vertex_input,
                                  const VkPipelineDynamicStateCreateInfo *dynamic_state, float width,
                                  float height);
    /* Records the texture's move from PREINITIALIZED to GENERAL into m_command_buffer; the
     * caller submits it. */
    void record_texture_barrier();
    /* Needs the render pass. Null shaders are the default ones. */
    void setup_default_pipeline(uint32_t width, uint32_t height, const vktest_blob *vertex_shader = nullptr,
                                const vktest_blob *fragment_shader = nullptr);
    /* Records one render pass on the framebuffer drawing vertex_count vertices instance_count
     * times; the caller submits it. */
    void record_draw(VkFramebuffer framebuffer, uint32_t width, uint32_t height, uint32_t vertex_count,
                     bool bind_descriptors, vktest_command_buffer &command_buffer, uint32_t instance_count);

    vktest_command_buffer m_command_buffer;
    VkImage m_tex_image;
    VkImageView m_tex_view;
    VkDeviceMemory m_tex_memory;
    VkSampler m_tex_sampler;
    VkDescriptorPool m_descr_pool;
    VkDescriptorSet *m_descr_sets;
    uint32_t m_descr_set_count;
    VkDescriptorSetLayout m_descr_layout;
    VkDescriptorSetLayout *m_descr_layouts;
};

#endif
