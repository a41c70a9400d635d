/*
 * Builds the Vulkan objects a test needs to draw triangles, with or without a texture, and
 * destroys them again. The base class makes shader modules, a vertex buffer, a render pass,
 * framebuffers and the graphics pipeline; the derived class adds a sampled texture, descriptor
 * sets and the recording of a draw. The steps share state through member handles, so order
 * matters: the device handle comes first, then the render pass, shader stages and any descriptor
 * layout, and last the pipeline that reads them all. Work is only recorded here, never submitted,
 * so the caller must submit the texture barrier before a draw that samples the texture.
 */
#include "vktest_pipeline.h"

#include <string.h>

#include "qarn_utf_check.h"
#include "vktest_pool.h"

// Creates no Vulkan object: every handle starts null, which is what the destructor tests to tell
// what was really made. m_device is null too and has to be set before any of the create methods is
// called, since they all pass it on.
vktest_pipeline::vktest_pipeline(qarn_utf_suite *suite, vktest_target &target)
    : m_suite(suite), m_target(target), m_device(VK_NULL_HANDLE), m_renderpass(VK_NULL_HANDLE),
      m_vertex_shader_module(VK_NULL_HANDLE), m_fragment_shader_module(VK_NULL_HANDLE), m_stages(),
      m_vbo_buffer(VK_NULL_HANDLE), m_vbo_memory(VK_NULL_HANDLE), m_pipeline_layout(VK_NULL_HANDLE),
      m_pipeline_cache(VK_NULL_HANDLE), m_pipeline(VK_NULL_HANDLE), m_has_depth(false)
{
}

// Releases each object only if its handle is set, so an object whose setup stopped halfway can be
// destroyed too. For a textured pipeline this runs after the derived destructor body and after
// m_command_buffer is gone.
vktest_pipeline::~vktest_pipeline()
{
    /* The test object's own wait comes after its pipeline is gone: wait here. */
    if (m_device != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDeviceWaitIdle(m_device);
    }
    if (m_fragment_shader_module != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyShaderModule(m_device, m_fragment_shader_module, nullptr);
        m_fragment_shader_module = VK_NULL_HANDLE;
    }
    if (m_vertex_shader_module != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyShaderModule(m_device, m_vertex_shader_module, nullptr);
        m_vertex_shader_module = VK_NULL_HANDLE;
    }
    if (m_vbo_buffer != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyBuffer(m_device, m_vbo_buffer, nullptr);
        m_vbo_buffer = VK_NULL_HANDLE;
    }
    if (m_vbo_memory != VK_NULL_HANDLE)
    {
        m_target.pfn_vkFreeMemory(m_device, m_vbo_memory, nullptr);
        m_vbo_memory = VK_NULL_HANDLE;
    }
    if (m_renderpass != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyRenderPass(m_device, m_renderpass, nullptr);
        m_renderpass = VK_NULL_HANDLE;
    }
    // The pipeline, its cache and its layout go through the same method that tests can call
    // earlier; it nulls the handles, so nothing is destroyed twice.
    destroy_pipeline();
}

// Makes both modules and registers them as the two pipeline stages. The sizes are in bytes and
// must be multiples of 4, and the code must be aligned for uint32_t, because Vulkan reads SPIR-V
// as 32-bit words. The code itself can be released after the call; the modules stay until the
// destructor.
void vktest_pipeline::create_shader_modules(const void *vertex_code, size_t vertex_size,
                                            const void *fragment_code, size_t fragment_size)
{
    VkShaderModuleCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = vertex_size;
    info.pCode = static_cast<const uint32_t *>(vertex_code);
    VkResult result = m_target.pfn_vkCreateShaderModule(m_device, &info, nullptr, &m_vertex_shader_module);
    VKTEST_CHECK_RESULT(result);
    // The same structure serves the second module: only size and code differ, and the first call
    // no longer needs it.
    info.codeSize = fragment_size;
    info.pCode = static_cast<const uint32_t *>(fragment_code);
    result = m_target.pfn_vkCreateShaderModule(m_device, &info, nullptr, &m_fragment_shader_module);
    VKTEST_CHECK_RESULT(result);
    set_shader_stages(m_vertex_shader_module, m_fragment_shader_module);
}

// Fills m_stages, which create_graphics_pipeline later hands to Vulkan, so this must run before
// it. The modules are only referenced here: the destructor destroys those held in
// m_vertex_shader_module and m_fragment_shader_module, and a module passed in from elsewhere
// remains the caller's to destroy.
void vktest_pipeline::set_shader_stages(VkShaderModule vertex, VkShaderModule fragment)
{
    for (VkPipelineShaderStageCreateInfo &stage : m_stages)
    {
        // Clearing the whole entry first drops whatever an earlier call left, so the stages can be
        // set again for another pipeline.
        stage = {};
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        // Both shaders must have an entry point with exactly this name, or pipeline creation is
        // invalid.
        stage.pName = "main";
    }
    m_stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    m_stages[0].module = vertex;
    m_stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    m_stages[1].module = fragment;
}

// Creates the buffer, gives it memory of its own and copies size bytes of vertices in. data must
// hold at least size bytes. Both handles are overwritten without a look at their old values, so
// call this once per object.
void vktest_pipeline::create_vertex_buffer(uint32_t queue_family_index_count, const void *data,
                                           VkDeviceSize size)
{
    VkBufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.flags = 0;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // With exclusive sharing Vulkan ignores the family count and the family list, so the count
    // passed in does not change the buffer and the null list is valid.
    info.queueFamilyIndexCount = queue_family_index_count;
    info.pQueueFamilyIndices = nullptr;
    VkResult result = m_target.pfn_vkCreateBuffer(m_device, &info, nullptr, &m_vbo_buffer);
    VKTEST_CHECK_RESULT(result);

    VkMemoryRequirements requirements = {};
    m_target.pfn_vkGetBufferMemoryRequirements(m_device, m_vbo_buffer, &requirements);
    /* The host writes the vertices (and tests move them every frame) without flushing. */
    VkMemoryAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The allocation takes the required size, which may be larger than the buffer: a buffer of 100
    // bytes with an alignment of 64 may well need 128.
    allocate_info.allocationSize = requirements.size;
    allocate_info.memoryTypeIndex = m_target.find_memory_type_index(
        requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    result = m_target.pfn_vkAllocateMemory(m_device, &allocate_info, nullptr, &m_vbo_memory);
    VKTEST_CHECK_RESULT(result);
    result = m_target.pfn_vkBindBufferMemory(m_device, m_vbo_buffer, m_vbo_memory, 0);
    VKTEST_CHECK_RESULT(result);

    void *mapped = nullptr;
    // The mapping spans the whole allocation, while the copy below writes only the size bytes of
    // vertex data, so any padding at the end stays unwritten.
    result = m_target.pfn_vkMapMemory(m_device, m_vbo_memory, 0, requirements.size, 0, &mapped);
    VKTEST_CHECK_RESULT(result);
    memcpy(mapped, data, static_cast<size_t>(size));
    // Unmapping does not end the use of the memory: m_vbo_memory can be mapped again to change the
    // vertices, provided no submitted draw is still reading them.
    m_target.pfn_vkUnmapMemory(m_device, m_vbo_memory);
}

// Describes one subpass with a colour attachment and, if with_depth is set, a depth/stencil
// attachment. Must come before create_framebuffers and create_graphics_pipeline, which both use
// m_renderpass. Each attachment is cleared on load, so its old contents are never kept and an
// initial layout of VK_IMAGE_LAYOUT_UNDEFINED is acceptable. The final layouts are what the images
// are left in when the pass ends.
void vktest_pipeline::create_render_pass(VkImageLayout color_initial, VkImageLayout color_final,
                                         VkImageLayout depth_initial, VkImageLayout depth_final,
                                         VkFormat color_format, VkFormat depth_format, bool with_depth)
{
    // Remembered because create_framebuffers must supply exactly as many views as this render pass
    // has attachments.
    m_has_depth = with_depth;

    VkAttachmentDescription attachments[2] = {};
    attachments[0].flags = VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT;
    attachments[0].format = color_format;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].initialLayout = color_initial;
    attachments[0].finalLayout = color_final;
    // The depth entry is filled in either way; without depth the attachment count below is 1 and
    // Vulkan never reads it, so depth_format and the depth layouts do not matter then.
    attachments[1].flags = VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT;
    attachments[1].format = depth_format;
    attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[1].initialLayout = depth_initial;
    attachments[1].finalLayout = depth_final;

    // The first number is an index into attachments: 0 is colour and 1 is depth. The same order is
    // used for the framebuffer views and the clear values, so a change here must be made there as
    // well.
    const VkAttachmentReference color_reference = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth_reference = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color_reference;
    subpass.pDepthStencilAttachment = with_depth ? &depth_reference : nullptr;

    /* The attachments' layout transitions and clears must wait for whatever used the images
     * before (the presentation engine's read, whose semaphore the submission waits on at
     * COLOR_ATTACHMENT_OUTPUT, and the previous frame's depth writes). */
    VkSubpassDependency dependency = {};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // For colour this gives an execution dependency with no earlier writes to make available,
    // which is enough after a read. The destination access covers the clear and the drawing that
    // follow the layout transition.
    dependency.srcAccessMask = 0;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    if (with_depth)
    {
        // Depth is cleared in the early fragment test stage and stored in the late one, so the
        // previous frame's late writes must be finished and available before this frame's early
        // stage touches the same image.
        dependency.srcStageMask |= VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
        dependency.dstStageMask |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
        dependency.srcAccessMask |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        dependency.dstAccessMask |=
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    }

    VkRenderPassCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = with_depth ? 2 : 1;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    VkResult result = m_target.pfn_vkCreateRenderPass(m_device, &info, nullptr, &m_renderpass);
    VKTEST_CHECK_RESULT(result);
}

// Makes count framebuffers, the i-th from color_views[i] and, with depth, depth_views[i], so both
// arrays need count entries. Call it after create_render_pass, which sets the render pass and
// m_has_depth. The handles are not kept in this object and the destructor does not destroy them:
// that is left to the caller, while the array itself comes from the suite's pool.
VkFramebuffer *vktest_pipeline::create_framebuffers(uint32_t width, uint32_t height, uint32_t count,
                                                    const VkImageView *color_views,
                                                    const VkImageView *depth_views)
{
    VkFramebuffer *framebuffers = vktest_pool_array<VkFramebuffer>(m_suite, count);
    QARN_UTF_ASSERT_P(nullptr, !=, (framebuffers));
    const VkImageView *depth_stencil_attachments = depth_views;
    if (m_has_depth)
    {
        // Without depth a null depth_views is allowed, because the loop then never reads it.
        QARN_UTF_ASSERT_P(nullptr, !=, (depth_stencil_attachments));
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // Colour sits at index 0 and depth at index 1, as in the render pass. The second entry is
        // null without depth, and the count of 1 below keeps Vulkan from looking at it.
        VkImageView views[2] = {color_views[i], m_has_depth ? depth_stencil_attachments[i] : VK_NULL_HANDLE};
        VkFramebufferCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = m_renderpass;
        info.attachmentCount = m_has_depth ? 2 : 1;
        info.pAttachments = views;
        info.width = width;
        info.height = height;
        info.layers = 1;
        VkResult result = m_target.pfn_vkCreateFramebuffer(m_device, &info, nullptr, &framebuffers[i]);
        VKTEST_CHECK_RESULT(result);
    }
    return framebuffers;
}

// Puts fixed state for plain filled triangles together with what the caller supplies: blending,
// vertex input, dynamic state and an optional descriptor set layout. It reads m_stages and
// m_renderpass, so both must be set first. Layout, cache and pipeline handles are overwritten, so
// call destroy_pipeline before building a second time on the same object.
void vktest_pipeline::create_graphics_pipeline(uint32_t color_attachment_count,
                                               const VkPipelineColorBlendAttachmentState *blend_states,
                                               const VkPipelineVertexInputStateCreateInfo *vertex_input,
                                               const VkPipelineDynamicStateCreateInfo *dynamic_state,
                                               VkDescriptorSetLayout set_layout, float width, float height)
{
    VkPipelineLayoutCreateInfo layout_info = {};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    // A null set_layout gives a pipeline layout with no descriptor sets, for shaders that read no
    // resources. Otherwise the layout has one set, bound as set 0.
    layout_info.setLayoutCount = set_layout != VK_NULL_HANDLE ? 1 : 0;
    layout_info.pSetLayouts = set_layout != VK_NULL_HANDLE ? &set_layout : nullptr;
    layout_info.pushConstantRangeCount = 0;
    VkResult result =
        m_target.pfn_vkCreatePipelineLayout(m_device, &layout_info, nullptr, &m_pipeline_layout);
    VKTEST_CHECK_RESULT(result);

    VkPipelineInputAssemblyStateCreateInfo input_assembly = {};
    input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    input_assembly.primitiveRestartEnable = VK_FALSE;

    // The viewport is baked into the pipeline unless dynamic_state lists it. After a change of
    // window size, say from 256 to 512 wide, a pipeline with a static viewport would still draw
    // into the left 256 pixels, so it has to be built anew.
    const VkViewport viewport = {0.0f, 0.0f, width, height, 0.0f, 1.0f};
    // Large enough not to cut anything from a framebuffer of up to 65535 pixels a side, so the
    // viewport and the render area decide where pixels land.
    const VkRect2D scissor = {{0, 0}, {65535, 65535}};
    VkPipelineViewportStateCreateInfo viewport_state = {};
    viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport_state.viewportCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.scissorCount = 1;
    viewport_state.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo rasterization = {};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterization.depthClampEnable = VK_FALSE;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    // Nothing is culled, so the winding order of the vertices has no effect on what is drawn.
    rasterization.cullMode = VK_CULL_MODE_NONE;
    rasterization.frontFace = VK_FRONT_FACE_CLOCKWISE;
    rasterization.depthBiasEnable = VK_FALSE;
    rasterization.lineWidth = 1.0f;

    const VkSampleMask sample_mask = 0xFFFFFFFFu;
    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    multisample.sampleShadingEnable = VK_FALSE;
    // One 32-bit word is enough for the mask, since there is a single sample per pixel.
    multisample.pSampleMask = &sample_mask;
    multisample.alphaToCoverageEnable = VK_FALSE;
    multisample.alphaToOneEnable = VK_FALSE;

    VkStencilOpState stencil = {};
    stencil.failOp = VK_STENCIL_OP_KEEP;
    stencil.passOp = VK_STENCIL_OP_KEEP;
    stencil.depthFailOp = VK_STENCIL_OP_KEEP;
    stencil.compareOp = VK_COMPARE_OP_ALWAYS;
    stencil.compareMask = 0;
    stencil.writeMask = 0;
    stencil.reference = 0;
    // Vulkan requires this state when the subpass has a depth attachment and ignores it otherwise,
    // so one description serves both kinds of render pass.
    VkPipelineDepthStencilStateCreateInfo depth_stencil = {};
    depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // With the test off no fragment is rejected for its depth, so where triangles overlap, the one
    // drawn last is seen.
    depth_stencil.depthTestEnable = VK_FALSE;
    depth_stencil.depthWriteEnable = VK_TRUE;
    depth_stencil.depthCompareOp = VK_COMPARE_OP_LESS;
    depth_stencil.depthBoundsTestEnable = VK_FALSE;
    depth_stencil.stencilTestEnable = VK_FALSE;
    depth_stencil.front = stencil;
    depth_stencil.back = stencil;
    depth_stencil.minDepthBounds = 0.0f;
    depth_stencil.maxDepthBounds = 0.0f;

    VkPipelineColorBlendStateCreateInfo color_blend = {};
    color_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    color_blend.logicOpEnable = VK_FALSE;
    color_blend.logicOp = VK_LOGIC_OP_SET;
    // Must equal the number of colour attachments in the subpass, which is 1 for a render pass
    // made by create_render_pass; blend_states needs that many entries.
    color_blend.attachmentCount = color_attachment_count;
    color_blend.pAttachments = blend_states;

    // The cache starts empty and is never saved; it lives and dies with the pipeline in
    // destroy_pipeline.
    VkPipelineCacheCreateInfo cache_info = {};
    cache_info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    result = m_target.pfn_vkCreatePipelineCache(m_device, &cache_info, nullptr, &m_pipeline_cache);
    VKTEST_CHECK_RESULT(result);

    VkGraphicsPipelineCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = m_stages;
    info.pVertexInputState = vertex_input;
    info.pInputAssemblyState = &input_assembly;
    info.pTessellationState = nullptr;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth_stencil;
    info.pColorBlendState = &color_blend;
    info.pDynamicState = dynamic_state;
    info.layout = m_pipeline_layout;
    info.renderPass = m_renderpass;
    info.subpass = 0;
    info.basePipelineHandle = VK_NULL_HANDLE;
    info.basePipelineIndex = -1;
    result =
        m_target.pfn_vkCreateGraphicsPipelines(m_device, m_pipeline_cache, 1, &info, nullptr, &m_pipeline);
    VKTEST_CHECK_RESULT(result);
}

// Destroys only what create_graphics_pipeline made. Shader modules, vertex buffer and render pass
// stay, so a new pipeline can be built from them, for example for another size. Null handles are
// skipped, so repeated calls do no harm. It does not wait for the device: a caller using it
// outside the destructor must first make sure that no submitted work still uses the pipeline.
void vktest_pipeline::destroy_pipeline()
{
    if (m_pipeline != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyPipeline(m_device, m_pipeline, nullptr);
        m_pipeline = VK_NULL_HANDLE;
    }
    if (m_pipeline_cache != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyPipelineCache(m_device, m_pipeline_cache, nullptr);
        m_pipeline_cache = VK_NULL_HANDLE;
    }
    if (m_pipeline_layout != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyPipelineLayout(m_device, m_pipeline_layout, nullptr);
        m_pipeline_layout = VK_NULL_HANDLE;
    }
}

// Like the base constructor, this creates nothing on the device; the command buffer member is only
// tied to the target until init_command_buffer sets it up.
vktest_textured_pipeline::vktest_textured_pipeline(qarn_utf_suite *suite, vktest_target &target)
    : vktest_pipeline(suite, target), m_command_buffer(target), m_tex_image(VK_NULL_HANDLE),
      m_tex_view(VK_NULL_HANDLE), m_tex_memory(VK_NULL_HANDLE), m_tex_sampler(VK_NULL_HANDLE),
      m_descr_pool(VK_NULL_HANDLE), m_descr_sets(nullptr), m_descr_set_count(0),
      m_descr_layout(VK_NULL_HANDLE), m_descr_layouts(nullptr)
{
}

// Waits for the device itself, because this body runs before the base destructor and its wait, and
// submitted draws may still be reading the texture and the descriptor set.
vktest_textured_pipeline::~vktest_textured_pipeline()
{
    if (m_device != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDeviceWaitIdle(m_device);
    }
    if (m_tex_view != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyImageView(m_device, m_tex_view, nullptr);
        m_tex_view = VK_NULL_HANDLE;
    }
    if (m_tex_image != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyImage(m_device, m_tex_image, nullptr);
        m_tex_image = VK_NULL_HANDLE;
    }
    if (m_tex_memory != VK_NULL_HANDLE)
    {
        m_target.pfn_vkFreeMemory(m_device, m_tex_memory, nullptr);
        m_tex_memory = VK_NULL_HANDLE;
    }
    if (m_tex_sampler != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroySampler(m_device, m_tex_sampler, nullptr);
        m_tex_sampler = VK_NULL_HANDLE;
    }
    // The sets must be freed while their pool still exists, so this comes before the pool is
    // destroyed. Freeing single sets is allowed only because the pool was made with the flag for
    // it. The array of handles belongs to the suite's pool, so only the pointer is dropped.
    if (m_descr_pool != VK_NULL_HANDLE && m_descr_sets != nullptr)
    {
        VkResult result =
            m_target.pfn_vkFreeDescriptorSets(m_device, m_descr_pool, m_descr_set_count, m_descr_sets);
        VKTEST_CHECK_RESULT(result);
        m_descr_sets = nullptr;
    }
    if (m_descr_layout != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyDescriptorSetLayout(m_device, m_descr_layout, nullptr);
        m_descr_layout = VK_NULL_HANDLE;
    }
    if (m_descr_pool != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyDescriptorPool(m_device, m_descr_pool, nullptr);
        m_descr_pool = VK_NULL_HANDLE;
    }
    /* m_command_buffer, then the vktest_pipeline part, follow as member and base. */
}

// Stores the device that every other create method of this object and its base uses, so it has to
// run before them. The pool flags must be set before create.
void vktest_textured_pipeline::init_command_buffer(VkDevice device, bool protected_memory)
{
    m_device = device;
    // The reset flag lets a command buffer from the pool be recorded again through begin without
    // resetting the whole pool. The protected flag is added only on request, as it needs a device
    // with protected memory enabled.
    m_command_buffer.m_pool_info.flags =
        protected_memory
            ? VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT |
                  VK_COMMAND_POOL_CREATE_PROTECTED_BIT
            : VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    m_command_buffer.create();
}

// Makes a linear image the host can write directly, with no staging buffer or copy command. data
// holds height rows of width * bytes_per_texel bytes with no padding, and bytes_per_texel must
// agree with format. The image is left in the preinitialized layout; record_texture_barrier moves
// it to one that shaders can read.
void vktest_textured_pipeline::create_texture(uint32_t width, uint32_t height, VkFormat format,
                                              uint32_t bytes_per_texel, const void *data)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (data));

    VkImageCreateInfo image_info = {};
    image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    image_info.imageType = VK_IMAGE_TYPE_2D;
    image_info.format = format;
    image_info.extent = {width, height, 1};
    image_info.mipLevels = 1;
    image_info.arrayLayers = 1;
    image_info.samples = VK_SAMPLE_COUNT_1_BIT;
    image_info.tiling = VK_IMAGE_TILING_LINEAR;
    image_info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // With this initial layout the texels written by the host survive the first layout transition;
    // starting from the undefined layout would allow them to be discarded.
    image_info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    VkResult result = m_target.pfn_vkCreateImage(m_device, &image_info, nullptr, &m_tex_image);
    VKTEST_CHECK_RESULT(result);

    VkMemoryRequirements requirements = {};
    m_target.pfn_vkGetImageMemoryRequirements(m_device, m_tex_image, &requirements);
    /* The host writes the texels straight after allocation, without flushing. */
    VkMemoryAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate_info.allocationSize = requirements.size;
    allocate_info.memoryTypeIndex = m_target.find_memory_type_index(
        requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    result = m_target.pfn_vkAllocateMemory(m_device, &allocate_info, nullptr, &m_tex_memory);
    VKTEST_CHECK_RESULT(result);
    result = m_target.pfn_vkBindImageMemory(m_device, m_tex_image, m_tex_memory, 0);
    VKTEST_CHECK_RESULT(result);

    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    // The driver chooses where the texels start and how far apart the rows are. This query is
    // valid because the image has linear tiling.
    m_target.pfn_vkGetImageSubresourceLayout(m_device, m_tex_image, &subresource, &layout);
    void *mapped = nullptr;
    result = m_target.pfn_vkMapMemory(m_device, m_tex_memory, 0, requirements.size, 0, &mapped);
    VKTEST_CHECK_RESULT(result);
    const size_t row_size = static_cast<size_t>(width) * bytes_per_texel;
    for (uint32_t row = 0; row < height; ++row)
    {
        // Source rows are packed while image rows are rowPitch apart, so they are copied one at a
        // time. With a width of 3 and 4 bytes per texel, row_size is 12; if rowPitch is 16, row 2
        // goes from byte 24 of data to byte offset + 32. A single copy of the whole block would
        // shear the picture.
        memcpy(static_cast<uint8_t *>(mapped) + layout.offset + row * layout.rowPitch,
               static_cast<const uint8_t *>(data) + row * row_size, row_size);
    }
    m_target.pfn_vkUnmapMemory(m_device, m_tex_memory);

    VkImageViewCreateInfo view_info = {};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = m_tex_image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                            VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    result = m_target.pfn_vkCreateImageView(m_device, &view_info, nullptr, &m_tex_view);
    VKTEST_CHECK_RESULT(result);
}

// Makes a linearly filtered, repeating sampler, stored in m_tex_sampler for use in a descriptor
// write.
void vktest_textured_pipeline::create_sampler()
{
    /* The framework's devices enable every feature they support; anisotropy may only be
     * asked for where the feature is there. */
    VkPhysicalDeviceFeatures features = {};
    m_target.pfn_vkGetPhysicalDeviceFeatures(m_target.physical_device(), &features);

    VkSamplerCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.mipLodBias = 0.0f;
    info.anisotropyEnable = features.samplerAnisotropy == VK_TRUE ? VK_TRUE : VK_FALSE;
    // The value 1 is the lowest allowed when anisotropy is on, so the filtering adds no extra
    // samples even where the feature exists.
    info.maxAnisotropy = 1.0f;
    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    // The wide range leaves the level of detail practically unclamped. The texture from
    // create_texture has one mip level, so level 0 is read whatever the computed value is.
    info.minLod = -1000.0f;
    info.maxLod = 1000.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    VkResult result = m_target.pfn_vkCreateSampler(m_device, &info, nullptr, &m_tex_sampler);
    VKTEST_CHECK_RESULT(result);
}

void vktest_textured_pipeline::create_texture_and_sampler(uint32_t width, uint32_t height, VkFormat format,
                                                          uint32_t bytes_per_texel, const void *data)
{
    create_texture(width, height, format, bytes_per_texel, data);
    create_sampler();
}

// Makes count sets of the same shape, each with one descriptor of the given type at binding 0. The
// contents are still undefined afterwards: the caller must write each set before a draw uses it.
// Run this before create_graphics_pipeline if the pipeline is to use the layout.
void vktest_textured_pipeline::create_descriptor_sets(uint32_t count, VkShaderStageFlags stages,
                                                      VkDescriptorType type)
{
    // Each set holds one descriptor, so the pool needs as many descriptors as sets: for a count of
    // 3, three of each.
    const VkDescriptorPoolSize pool_size = {type, count};
    VkDescriptorPoolCreateInfo pool_info = {};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = count;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    VkResult result = m_target.pfn_vkCreateDescriptorPool(m_device, &pool_info, nullptr, &m_descr_pool);
    VKTEST_CHECK_RESULT(result);

    VkDescriptorSetLayoutBinding binding = {};
    binding.binding = 0;
    binding.descriptorType = type;
    binding.descriptorCount = 1;
    binding.stageFlags = stages;
    VkDescriptorSetLayoutCreateInfo layout_info = {};
    layout_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layout_info.bindingCount = 1;
    layout_info.pBindings = &binding;
    result = m_target.pfn_vkCreateDescriptorSetLayout(m_device, &layout_info, nullptr, &m_descr_layout);
    VKTEST_CHECK_RESULT(result);

    m_descr_set_count = count;
    m_descr_sets = vktest_pool_array<VkDescriptorSet>(m_suite, count);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_descr_sets));
    m_descr_layouts = vktest_pool_array<VkDescriptorSetLayout>(m_suite, count);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_descr_layouts));
    for (uint32_t i = 0; i < count; ++i)
    {
        // Vulkan wants one layout per set to allocate, so the single layout handle is repeated
        // count times; only m_descr_layout is ever destroyed.
        m_descr_layouts[i] = m_descr_layout;
    }

    VkDescriptorSetAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate_info.descriptorPool = m_descr_pool;
    allocate_info.descriptorSetCount = count;
    allocate_info.pSetLayouts = m_descr_layouts;
    result = m_target.pfn_vkAllocateDescriptorSets(m_device, &allocate_info, m_descr_sets);
    VKTEST_CHECK_RESULT(result);
}

// Hides the base method of the same name and calls it with this object's descriptor layout or with
// none. When use_descriptor_layout is true, create_descriptor_sets must have run already:
// otherwise m_descr_layout is still null and the pipeline silently gets a layout with no sets.
void vktest_textured_pipeline::create_graphics_pipeline(
    uint32_t color_attachment_count, const VkPipelineColorBlendAttachmentState *blend_states,
    bool use_descriptor_layout, const VkPipelineVertexInputStateCreateInfo *vertex_input,
    const VkPipelineDynamicStateCreateInfo *dynamic_state, float width, float height)
{
    vktest_pipeline::create_graphics_pipeline(
        color_attachment_count, blend_states, vertex_input, dynamic_state,
        use_descriptor_layout ? m_descr_layout : VK_NULL_HANDLE, width, height);
}

// Records, in the object's own command buffer, the transition that makes the texture readable by
// fragment shaders. The caller must submit it once, after create_texture and before or together
// with the first draw that samples. The old layout is fixed, so submitting it again for the same
// image would no longer match the layout the image is in.
void vktest_textured_pipeline::record_texture_barrier()
{
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    QARN_UTF_ASSERT_P(m_tex_image, !=, nullptr);
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // Makes the host's texel writes available and then visible to shader reads; the stages in the
    // call below are the ones that belong to these accesses.
    barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    // Must stay the same as the imageLayout written to the descriptor in setup_default_pipeline,
    // since the shader reads the image in the layout named there.
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Equal family indices mean that no queue family ownership changes hands, so the barrier does
    // nothing but the memory dependency and the layout transition.
    barrier.srcQueueFamilyIndex = 0;
    barrier.dstQueueFamilyIndex = 0;
    barrier.image = m_tex_image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    m_target.pfn_vkCmdPipelineBarrier(m_command_buffer.m_handle, VK_PIPELINE_STAGE_HOST_BIT,
                                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                      &barrier);
    m_command_buffer.end();
}

// Prepares all that record_draw needs to draw a textured quad, except the render pass and
// framebuffer. init_command_buffer and create_render_pass must have run before, because the
// pipeline is built against m_renderpass. A null shader argument selects the built-in blob for
// that stage, and each can be replaced on its own. The texture barrier is not recorded here.
void vktest_textured_pipeline::setup_default_pipeline(uint32_t width, uint32_t height,
                                                      const vktest_blob *vertex_shader,
                                                      const vktest_blob *fragment_shader)
{
    const vktest_blob &vertex =
        vertex_shader != nullptr ? *vertex_shader : vktest_default_blobs[VKTEST_BLOB_DEFAULT_VERTEX_SHADER];
    const vktest_blob &fragment = fragment_shader != nullptr
                                      ? *fragment_shader
                                      : vktest_default_blobs[VKTEST_BLOB_DEFAULT_FRAGMENT_SHADER];
    create_shader_modules(vertex.data, vertex.size, fragment.data, fragment.size);
    create_texture_and_sampler(VKTEST_DEFAULT_TEXTURE_WIDTH, VKTEST_DEFAULT_TEXTURE_HEIGHT,
                               VK_FORMAT_R8G8B8A8_UNORM, VKTEST_DEFAULT_TEXTURE_TEXEL_SIZE,
                               vktest_default_blobs[VKTEST_BLOB_DEFAULT_TEXTURE].data);
    // One set with a combined image and sampler at binding 0, visible to the fragment stage only;
    // a replacement fragment shader has to declare its texture the same way.
    create_descriptor_sets(1, VK_SHADER_STAGE_FRAGMENT_BIT, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);

    // This write needs the sampler, the view and the set, so it follows the three creation steps
    // above. Until it is done the set must not be used in a draw.
    VkDescriptorImageInfo image_info = {};
    image_info.sampler = m_tex_sampler;
    image_info.imageView = m_tex_view;
    image_info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkWriteDescriptorSet write = {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = m_descr_sets[0];
    write.dstBinding = 0;
    write.dstArrayElement = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image_info;
    m_target.pfn_vkUpdateDescriptorSets(m_device, 1, &write, 0, nullptr);

    create_vertex_buffer(0, vktest_default_quad, sizeof(vktest_default_quad));

    VkPipelineColorBlendAttachmentState blend = {};
    // With blending off, the fragment colour replaces what is in the attachment, and the factors
    // below have no effect.
    blend.blendEnable = VK_FALSE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;

    // The stride is in bytes: the number of floats per vertex times the size of a float. It must
    // match the layout of vktest_default_quad, which is copied unchanged into the vertex buffer.
    const VkVertexInputBindingDescription binding = {0, VKTEST_QUAD_VERTEX_FLOATS * sizeof(float),
                                                     VK_VERTEX_INPUT_RATE_VERTEX};
    // Location 0 takes four floats from byte 0 of each vertex and location 1 two floats from byte
    // 4 * 4 = 16, so the attributes reach up to byte 24. A replacement vertex shader must take its
    // inputs from these locations.
    const VkVertexInputAttributeDescription attributes[2] = {
        {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, 4 * sizeof(float)},
    };
    VkPipelineVertexInputStateCreateInfo vertex_input = {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = 2;
    vertex_input.pVertexAttributeDescriptions = attributes;

    // With no dynamic state the viewport is fixed to width and height, so another size needs
    // destroy_pipeline and a new pipeline.
    create_graphics_pipeline(1, &blend, true, &vertex_input, nullptr, static_cast<float>(width),
                             static_cast<float>(height));
}

// Records one complete frame into the command buffer passed in, not into m_command_buffer, so a
// test can keep one per swapchain image. begin and end are both called here, so the caller only
// submits. The pipeline, render pass and vertex buffer must exist, and the framebuffer must be
// compatible with the render pass and at least width by height in size.
void vktest_textured_pipeline::record_draw(VkFramebuffer framebuffer, uint32_t width, uint32_t height,
                                           uint32_t vertex_count, bool bind_descriptors,
                                           vktest_command_buffer &command_buffer, uint32_t instance_count)
{
    command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    const VkCommandBuffer handle = command_buffer.m_handle;
    if (bind_descriptors)
    {
        // Binds the first set only, as set 0. This can come before the pipeline is bound because
        // it refers to the layout, which must have been created with the descriptor layout. Pass
        // false for a pipeline built without one.
        m_target.pfn_vkCmdBindDescriptorSets(handle, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline_layout, 0, 1,
                                             &m_descr_sets[0], 0, nullptr);
    }

    // Clear values are looked up by attachment index: transparent black for colour at 0, and the
    // far depth 1.0 with stencil 0 at 1. Passing two is also valid for a render pass without
    // depth, where the second is ignored.
    VkClearValue clear_values[2] = {};
    clear_values[0].color = {{0.0f, 0.0f, 0.0f, 0.0f}};
    clear_values[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo begin_info = {};
    begin_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin_info.renderPass = m_renderpass;
    begin_info.framebuffer = framebuffer;
    begin_info.renderArea = {{0, 0}, {width, height}};
    begin_info.clearValueCount = 2;
    begin_info.pClearValues = clear_values;
    m_target.pfn_vkCmdBeginRenderPass(handle, &begin_info, VK_SUBPASS_CONTENTS_INLINE);

    const VkDeviceSize offset = 0;
    // Binding 0 is the one the vertex input state describes. The buffer must hold at least
    // vertex_count vertices from offset 0, as the draw starts at vertex 0.
    m_target.pfn_vkCmdBindVertexBuffers(handle, 0, 1, &m_vbo_buffer, &offset);
    m_target.pfn_vkCmdBindPipeline(handle, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline);
    m_target.pfn_vkCmdDraw(handle, vertex_count, instance_count, 0, 0);

    // Ending the pass also moves the attachments to the final layouts given to create_render_pass,
    // so no separate barrier is recorded here for them.
    m_target.pfn_vkCmdEndRenderPass(handle);
    command_buffer.end();
}
