/*
 * Draws and checks a four-colour test pattern for Vulkan external memory tests. init_pipelines
 * builds the command buffers, the host-readable colour target and the shaders. render_layers then
 * paints the pattern into each layer of an image, draw_sampled_image samples one layer into the
 * colour target, and check_pixels compares that target with the same colour table. Layout changes
 * go through trackers and are submitted at once. Two command buffers are shared by all steps, and
 * each submission is followed by a queue idle wait, so they can be recorded again and per-draw
 * objects destroyed.
 */
#include "qarn_vulkan_wsi_external_memory_tests_common.h"

#include <stdlib.h>
#include <string.h>

#include "qarn_tpi.h"
#include "qarn_utf_check.h"
#include "vktest_pool.h"
#include "vktest_shaders.h"

/* Written by the build from shaders/ (glslangValidator, checked by spirv-val). */
#include "external_memory_quad_frag.h"
#include "external_memory_quad_vert.h"
#include "external_memory_validate_protected_frag.h"

// Quadrant colours in RGBA order, shared by the drawing and the checking side, so changing an
// entry changes both. A layer starts at its own index and wraps: layer 1 is green top-left, blue
// top-right, white bottom-left and red bottom-right.
const uint8_t external_memory_colors[4][4] = {
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {0, 0, 255, 255},
    {255, 255, 255, 255},
};

namespace
{
// Vertex of the coloured pattern: a 2D position, then the colour at byte 8. The attribute offsets
// in render_layer and draw_sampled_image depend on this order and on there being no padding.
struct quad_vertex
{
    float x, y;
    float r, g, b, a;
};

// Vertex of the textured rectangle: a four-component position, then texture coordinates at byte
// 16. It is 24 bytes like quad_vertex, which lets draw_sampled_image use one binding stride for
// both.
struct sample_vertex
{
    float x, y, z, w;
    float u, v;
};

const uint32_t quad_vertex_count = 24;
// The template must keep its vertices grouped by quadrant, because rotate_quad_vertices finds them
// as quadrant * 6 + v: quadrant 2 owns vertices 12 to 17.
const uint32_t quad_vertices_per_quadrant = 6;

/* Two triangles per quadrant: top-left, top-right, bottom-left, bottom-right (y = -1 is the
 * top row). Colours are written per layer. */
const quad_vertex quad_template[quad_vertex_count] = {
    {-1, -1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, 0},  {0, -1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},

    {0, -1, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0},  {1, -1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0},   {1, -1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0},

    {0, 0, 0, 0, 0, 0},   {-1, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},
    {-1, 1, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0},  {-1, 0, 0, 0, 0, 0},

    {0, 0, 0, 0, 0, 0},   {0, 1, 0, 0, 0, 0},  {1, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0},   {1, 1, 0, 0, 0, 0},  {1, 0, 0, 0, 0, 0},
};
// draw_sampled_image writes the stride as a plain 24, so a change in the vertex size has to be
// carried over there as well.
static_assert(sizeof(quad_template) == 576, "24 vertices of 24 bytes");

// Two triangles covering the whole target, with texture coordinates running from (0, 0) at the
// top-left to (1, 1) at the bottom-right, so the sampled layer appears unflipped.
const sample_vertex sample_quad[6] = {
    {-1, -1, 0, 1, 0, 0}, {1, -1, 0, 1, 1, 0}, {1, 1, 0, 1, 1, 1},
    {1, 1, 0, 1, 1, 1},   {-1, 1, 0, 1, 0, 1}, {-1, -1, 0, 1, 0, 0},
};
static_assert(sizeof(sample_quad) == 144, "6 vertices of 24 bytes");

/* The access a layout stands for in a barrier; false for a layout these tests never use. */
bool layout_access(VkImageLayout layout, VkAccessFlags *access)
{
    switch (layout)
    {
    // Leaving UNDEFINED discards the contents, so there are no earlier writes to make available.
    case VK_IMAGE_LAYOUT_UNDEFINED:
        *access = 0;
        return true;
    // GENERAL does not tell how the image was used, so the mask covers every memory read and
    // write.
    case VK_IMAGE_LAYOUT_GENERAL:
        *access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        return true;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        return true;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        *access = VK_ACCESS_TRANSFER_READ_BIT;
        return true;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        *access = VK_ACCESS_TRANSFER_WRITE_BIT;
        return true;
    default:
        return false;
    }
}

// Number of memory planes in a format. Whatever is not listed counts as one plane, and
// sampler_descriptor_count then skips the driver query, so a multi-planar format added to the
// tests must be added here too.
uint32_t format_plane_count(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
    case VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM:
    case VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM:
    case VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM:
    case VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM:
        return 3;
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16:
    case VK_FORMAT_G16_B16R16_2PLANE_420_UNORM:
    case VK_FORMAT_G16_B16R16_2PLANE_422_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_444_UNORM:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G12X4_B12X4R12X4_2PLANE_444_UNORM_3PACK16:
    case VK_FORMAT_G16_B16R16_2PLANE_444_UNORM:
        return 2;
    default:
        return 1;
    }
}

// Blend state that stores the shader output unchanged. With blending disabled the factors and
// operations are ignored; the full write mask still matters, since check_pixels compares alpha as
// well as colour.
VkPipelineColorBlendAttachmentState opaque_blend()
{
    VkPipelineColorBlendAttachmentState blend = {};
    blend.blendEnable = VK_FALSE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    return blend;
}
} // namespace

// Buffers start with size 0 and get their real size just before they are created. Handles start
// null so that the destructor can tell what was built, even if init_pipelines ran only in part or
// not at all.
external_memory_common_test::external_memory_common_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 512, 512), m_queue_family_index(0), m_height(16), m_width(16),
      m_color_subresource_layout(), m_color_framebuffer(VK_NULL_HANDLE), m_pipeline(suite, *this),
      m_quad_vert_shader(VK_NULL_HANDLE), m_quad_frag_shader(VK_NULL_HANDLE),
      m_quad_vertices(*this, 0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0),
      m_vert_shader_module_sample(VK_NULL_HANDLE), m_frag_shader_module_sample(VK_NULL_HANDLE),
      m_sample_vertices(*this, 0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0),
      m_frag_validate_protected(VK_NULL_HANDLE),
      m_zero_buffer(*this, 0, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0), m_pool_sampler_count(0)
{
}

external_memory_common_test::~external_memory_common_test()
{
    // The device is missing if setup failed early. Otherwise pending work must finish before the
    // objects it uses are destroyed.
    if (m_device != VK_NULL_HANDLE)
    {
        pfn_vkDeviceWaitIdle(m_device);
    }
    if (m_color_framebuffer != VK_NULL_HANDLE)
    {
        pfn_vkDestroyFramebuffer(m_device, m_color_framebuffer, nullptr);
        m_color_framebuffer = VK_NULL_HANDLE;
    }
    // The view goes before the image it refers to, and both go after the framebuffer that uses the
    // view.
    m_color_view.reset();
    m_color_image.reset();
    m_color_layout.reset();
    // These modules were created through m_pipeline and then moved into this object, so this loop
    // is their only release. Entries stay null for the parts that init_pipelines was not asked to
    // build.
    const VkShaderModule modules[] = {m_quad_vert_shader, m_quad_frag_shader, m_vert_shader_module_sample,
                                      m_frag_shader_module_sample, m_frag_validate_protected};
    for (const VkShaderModule module : modules)
    {
        if (module != VK_NULL_HANDLE)
        {
            pfn_vkDestroyShaderModule(m_device, module, nullptr);
        }
    }
    /* What this object took over or already freed is released once, here or by the buffers. */
    m_pipeline.m_vertex_shader_module = VK_NULL_HANDLE;
    m_pipeline.m_fragment_shader_module = VK_NULL_HANDLE;
    // The vertex buffer handle is borrowed from m_quad_vertices or m_sample_vertices, which own
    // the buffer and its memory.
    m_pipeline.m_vbo_buffer = VK_NULL_HANDLE;
    m_pipeline.m_vbo_memory = VK_NULL_HANDLE;
    m_pipeline.m_descr_sets = nullptr;
}

// Builds what the requested draws need. Mind the flags: render_target prepares the colour target
// and shaders that draw_sampled_image uses, while sampling prepares the coloured quads that
// render_layers uses. A protected test gets both, plus the validation shader. The pipeline's
// command buffer must come first, because create_color_target records a layout change into it.
void external_memory_common_test::init_pipelines(bool render_target, bool sampling, bool is_protected)
{
    m_pipeline.init_command_buffer(m_device, is_protected);
    // The reset flag lets the same command buffer be begun again for each draw. In a protected
    // test the pool must carry the protected flag, since only protected command buffers may write
    // protected images.
    create_command_buffer(is_protected ? VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                                             VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT |
                                             VK_COMMAND_POOL_CREATE_PROTECTED_BIT
                                       : VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                                             VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    if (render_target || is_protected)
    {
        create_color_target(is_protected);
    }
    if (sampling || is_protected)
    {
        create_quad_shaders();
    }
    if (is_protected)
    {
        create_protected_validation();
    }
}

// Prepares the two things that only a draw with protected_validate uses: its fragment shader and a
// four-byte uniform buffer holding zero, bound at binding 1. Without it such a draw would have no
// shader module and no buffer to bind.
void external_memory_common_test::create_protected_validation()
{
    VkShaderModuleCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = sizeof(external_memory_validate_protected_frag_spv);
    info.pCode = external_memory_validate_protected_frag_spv;
    VkResult result = pfn_vkCreateShaderModule(m_device, &info, nullptr, &m_frag_validate_protected);
    VKTEST_CHECK_RESULT(result);

    m_zero_buffer.m_info.size = sizeof(uint32_t);
    m_zero_buffer.create();
    void *zero_data = m_zero_buffer.map(0, sizeof(uint32_t));
    VKTEST_CHECK_ALLOC(zero_data);
    memset(zero_data, 0, sizeof(uint32_t));
    m_zero_buffer.unmap();
}

// Sizes, creates and fills a buffer in one go. The size serves both as the allocation size and as
// the number of bytes copied, so data must hold at least that many.
void external_memory_common_test::fill_vertex_buffer(vktest_buffer &buffer, const void *data,
                                                     VkDeviceSize size)
{
    buffer.m_info.size = size;
    buffer.create();
    void *mapped = buffer.map(0, size);
    VKTEST_CHECK_ALLOC(mapped);
    memcpy(mapped, data, static_cast<size_t>(size));
    buffer.unmap();
}

// Replaces the descriptor pool with one that has room for a single set. Destroying a pool also
// frees its sets, so no set from the old pool may be in use; draw_sampled_image meets this by
// freeing its set before it returns.
void external_memory_common_test::create_descriptor_pool(uint32_t sampler_count)
{
    if (m_pipeline.m_descr_pool != VK_NULL_HANDLE)
    {
        pfn_vkDestroyDescriptorPool(m_device, m_pipeline.m_descr_pool, nullptr);
        m_pipeline.m_descr_pool = VK_NULL_HANDLE;
    }
    // The sampler entry counts descriptors, not bindings: one YCbCr sampler binding can consume
    // several. The uniform buffer entry is there for each pool, so the same pool serves draws with
    // and without validation.
    const VkDescriptorPoolSize sizes[2] = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sampler_count},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
    };
    VkDescriptorPoolCreateInfo dp_info = {};
    dp_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Needed because draw_sampled_image hands its set back with vkFreeDescriptorSets, which Vulkan
    // allows only for pools created with this flag.
    dp_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    dp_info.maxSets = 1;
    dp_info.poolSizeCount = 2;
    dp_info.pPoolSizes = sizes;
    VKTEST_CHECK_RESULT(vkCreateDescriptorPool(m_device, &dp_info, nullptr, &m_pipeline.m_descr_pool));
    // Remembered so that draw_sampled_image can tell when a format needs a larger pool.
    m_pool_sampler_count = sampler_count;
}

// Creates the image that sampled draws render into and the host reads back, along with its render
// pass, view, framebuffer, sampling shaders and textured rectangle. Each step feeds a later one:
// the render pass must exist before the framebuffer, and the image before its layout change and
// view.
void external_memory_common_test::create_color_target(bool is_protected)
{
    const vktest_blob &vertex = vktest_default_blobs[VKTEST_BLOB_DEFAULT_VERTEX_SHADER];
    const vktest_blob &fragment = vktest_default_blobs[VKTEST_BLOB_SAMPLING_FRAGMENT_SHADER];
    m_pipeline.create_shader_modules(vertex.data, vertex.size, fragment.data, fragment.size);
    m_vert_shader_module_sample = m_pipeline.m_vertex_shader_module;
    m_frag_shader_module_sample = m_pipeline.m_fragment_shader_module;
    // Ownership has moved to the test members. The pipeline's copies are cleared because
    // create_quad_shaders fills the same fields again, and because each module must be destroyed
    // once.
    m_pipeline.m_vertex_shader_module = VK_NULL_HANDLE;
    m_pipeline.m_fragment_shader_module = VK_NULL_HANDLE;

    create_descriptor_pool(1);
    // One-element arrays: the set and its layout are made anew for each sampled draw and stored in
    // element 0.
    m_pipeline.m_descr_sets = vktest_pool_array<VkDescriptorSet>(m_suite, 1);
    VKTEST_CHECK_ALLOC(m_pipeline.m_descr_sets);
    m_pipeline.m_descr_layouts = vktest_pool_array<VkDescriptorSetLayout>(m_suite, 1);
    VKTEST_CHECK_ALLOC(m_pipeline.m_descr_layouts);
    m_pipeline.m_descr_set_count = 1;

    m_format = VK_FORMAT_R8G8B8A8_UNORM;
    // The target stays in GENERAL for its whole life, so attachment writes and host reads need no
    // layout change between draws.
    m_pipeline.create_render_pass(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_UNDEFINED,
                                  VK_IMAGE_LAYOUT_UNDEFINED, m_format, m_depth_format, false);

    // Linear tiling gives the texels a defined row layout, which check_pixels needs to read them
    // through a mapping.
    m_color_image.reset(new vktest_image(
        *this, VK_FORMAT_R8G8B8A8_UNORM, m_width, m_height, 1, VK_IMAGE_TILING_LINEAR,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        1));
    if (is_protected)
    {
        // Creation flags have to be in place before create() is called.
        m_color_image->m_info.flags |= VK_IMAGE_CREATE_PROTECTED_BIT;
    }
    m_color_image->create();
    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    // Keeps the offset, size and row pitch for check_pixels. A row may be longer than its texels:
    // 16 pixels take 64 bytes, but the driver may choose a larger pitch.
    pfn_vkGetImageSubresourceLayout(m_device, m_color_image->m_handle, &subresource,
                                    &m_color_subresource_layout);

    m_color_layout.reset(new vktest_image_layout(m_color_image->m_handle, VK_IMAGE_LAYOUT_PREINITIALIZED));
    VKTEST_CHECK_ALLOC(m_color_layout.get());
    m_color_layout->pfn_vkCmdPipelineBarrier = pfn_vkCmdPipelineBarrier;
    m_color_view.reset(new vktest_image_view(*this, m_color_image->m_handle, VK_FORMAT_R8G8B8A8_UNORM,
                                             VK_IMAGE_VIEW_TYPE_2D));

    vktest_command_buffer &one_time = m_pipeline.m_command_buffer;
    one_time.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    // Recorded directly and not through transition(), because layout_access has no entry for
    // PREINITIALIZED and the helper would assert. The masks cover a possible host write before,
    // and attachment writes and host reads after.
    m_color_layout->transition(VK_IMAGE_LAYOUT_GENERAL, one_time.m_handle, VK_PIPELINE_STAGE_HOST_BIT,
                               VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                               VK_ACCESS_HOST_WRITE_BIT,
                               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_HOST_READ_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED);
    one_time.end();
    m_queue.submit(one_time, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // The wait lets the next helper begin this command buffer again.
    m_queue.wait_idle();

    m_color_view->create();
    m_framebuffers = m_pipeline.create_framebuffers(m_width, m_height, 1, &m_color_view->m_handle, nullptr);
    // Only one view was passed, so there is one framebuffer, and the destructor destroys it
    // through this handle.
    m_color_framebuffer = m_framebuffers[0];
    m_window_rect.extent = {m_width, m_height};

    fill_vertex_buffer(m_sample_vertices, sample_quad, sizeof(sample_quad));

    QARN_UTF_ASSERT(m_vert_shader_module_sample != nullptr);
    QARN_UTF_ASSERT(m_frag_shader_module_sample != nullptr);
    QARN_UTF_ASSERT(m_color_framebuffer != nullptr);
}

// Loads the shaders for the coloured quads and creates their vertex buffer. It must run before
// rotate_quad_vertices, which only maps that buffer and relies on its size. The template has no
// colours yet; they are filled in per layer.
void external_memory_common_test::create_quad_shaders()
{
    m_pipeline.create_shader_modules(external_memory_quad_vert_spv, sizeof(external_memory_quad_vert_spv),
                                     external_memory_quad_frag_spv, sizeof(external_memory_quad_frag_spv));
    QARN_UTF_ASSERT(m_pipeline.m_vertex_shader_module != nullptr);
    QARN_UTF_ASSERT(m_pipeline.m_fragment_shader_module != nullptr);
    m_quad_vert_shader = m_pipeline.m_vertex_shader_module;
    m_quad_frag_shader = m_pipeline.m_fragment_shader_module;
    m_pipeline.m_vertex_shader_module = VK_NULL_HANDLE;
    m_pipeline.m_fragment_shader_module = VK_NULL_HANDLE;
    fill_vertex_buffer(m_quad_vertices, quad_template, sizeof(quad_template));
}

// Rewrites the vertex buffer with the colours of one layer. For layer 3 the quadrants get entries
// 3, 0, 1 and 2: white, red, green and blue. The host overwrites the buffer in place, so no draw
// may still be reading it; the idle wait in submit_draw sees to that.
void external_memory_common_test::rotate_quad_vertices(uint32_t layer)
{
    quad_vertex vertices[quad_vertex_count];
    memcpy(vertices, quad_template, sizeof(vertices));
    for (uint32_t quadrant = 0; quadrant < 4; ++quadrant)
    {
        const uint8_t *color = external_memory_colors[(layer + quadrant) % 4];
        for (uint32_t v = 0; v < quad_vertices_per_quadrant; ++v)
        {
            quad_vertex &vertex = vertices[quadrant * quad_vertices_per_quadrant + v];
            // Maps 0 to 255 onto 0.0 to 1.0, so a full channel is stored as 255 again in an 8-bit
            // normalised target.
            vertex.r = color[0] / 255.0f;
            vertex.g = color[1] / 255.0f;
            vertex.b = color[2] / 255.0f;
            vertex.a = color[3] / 255.0f;
        }
    }
    void *mapped = m_quad_vertices.map(0, sizeof(vertices));
    VKTEST_CHECK_ALLOC(mapped);
    memcpy(mapped, vertices, sizeof(vertices));
    m_quad_vertices.unmap();
}

// Records one image barrier, submits it and waits. The source access follows from the tracker's
// current layout, so the tracker must match the image's real state. The caller's src_stage has to
// support that access: UNDEFINED yields 0, which fits any stage, while COLOR_ATTACHMENT_OPTIMAL
// needs the attachment output stage.
void external_memory_common_test::transition(vktest_image_layout &tracker, VkImageLayout new_layout,
                                             VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage,
                                             VkAccessFlags dst_access, uint32_t src_family,
                                             uint32_t dst_family)
{
    VkAccessFlags src_access = 0;
    if (!layout_access(tracker.current(), &src_access))
    {
        QARN_UTF_ASSERT(0, "Unsupported layout!");
    }
    vktest_command_buffer &one_time = m_pipeline.m_command_buffer;
    one_time.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    // Trackers are handed in by the caller, so the barrier entry point is set here before use.
    tracker.pfn_vkCmdPipelineBarrier = pfn_vkCmdPipelineBarrier;
    tracker.transition(new_layout, one_time.m_handle, src_stage, dst_stage, src_access, dst_access,
                       VK_IMAGE_ASPECT_COLOR_BIT, src_family, dst_family);
    one_time.end();
    m_queue.submit(one_time, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();
}

// Layout change without a queue family transfer, with the destination access derived from the new
// layout. UNDEFINED passes the lookup, but Vulkan does not allow it as the layout to change to.
void external_memory_common_test::transition_layout(vktest_image_layout &tracker, VkImageLayout new_layout,
                                                    VkPipelineStageFlags src_stage,
                                                    VkPipelineStageFlags dst_stage)
{
    VkAccessFlags dst_access = 0;
    if (!layout_access(new_layout, &dst_access))
    {
        QARN_UTF_ASSERT(0, "Unsupported layout!");
    }
    transition(tracker, new_layout, src_stage, dst_stage, dst_access, VK_QUEUE_FAMILY_IGNORED,
               VK_QUEUE_FAMILY_IGNORED);
}

// Acquire half of a queue family ownership transfer. Vulkan wants a matching release that names
// the same two families. Here the destination access is given explicitly, as GENERAL alone would
// not tell which uses follow.
void external_memory_common_test::acquire_from_foreign(vktest_image_layout &tracker, uint32_t src_family,
                                                       uint32_t dst_family)
{
    /* What acquires the image next samples it or renders into it: both wait for the transfer. */
    transition(tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
               VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
               src_family, dst_family);
}

// Submits what record_draw put into m_command_buffer and returns once the queue is idle. Callers
// rely on that wait: straight afterwards they destroy the pipeline, view or framebuffer and
// overwrite the vertex buffer.
void external_memory_common_test::submit_draw()
{
    m_queue.submit(m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    /* The host reads what was drawn: make the attachment writes visible to it (earlier
     * submissions are in this barrier's first scope). */
    vktest_command_buffer &one_time = m_pipeline.m_command_buffer;
    one_time.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    // A global barrier names no image, so it serves both the colour target and an image drawn by
    // render_layers.
    VkMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    pfn_vkCmdPipelineBarrier(one_time.m_handle, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    one_time.end();
    m_queue.submit(one_time, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();
}

// Paints every array layer of an image with its rotated pattern and leaves the tracker in
// COLOR_ATTACHMENT_OPTIMAL. The image format may differ from the colour target's, so a temporary
// render pass takes the place of the usual one. Drawing uses m_width and m_height, so the image
// must be at least that large.
void external_memory_common_test::render_layers(vktest_image &image, vktest_image_layout &tracker)
{
    const VkRenderPass kept_render_pass = m_pipeline.m_renderpass;
    const VkFormat kept_format = m_format;
    m_pipeline.m_renderpass = VK_NULL_HANDLE;
    m_format = image.m_info.format;
    m_pipeline.create_render_pass(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_UNDEFINED,
                                  VK_IMAGE_LAYOUT_UNDEFINED, m_format, m_depth_format, false);

    // TOP_OF_PIPE as source waits for no earlier work, which suits an image this queue has not
    // used yet.
    transition_layout(tracker, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    for (uint32_t layer = 0; layer < image.m_info.arrayLayers; ++layer)
    {
        render_layer(image, layer);
    }

    // Each render_layer call ended with an idle queue, so nothing uses the temporary pass any
    // more. The old pass and format must come back, because later sampled draws render with them
    // into the colour target.
    pfn_vkDestroyRenderPass(m_device, m_pipeline.m_renderpass, nullptr);
    m_pipeline.m_renderpass = kept_render_pass;
    m_format = kept_format;
}

// Draws the 24 coloured vertices into one layer. View, framebuffer and pipeline live only for this
// call.
void external_memory_common_test::render_layer(vktest_image &image, uint32_t layer)
{
    vktest_image_view view(*this, image.m_handle, image.m_info.format, VK_IMAGE_VIEW_TYPE_2D);
    // Must be set before create(), which bakes the range into the view.
    view.m_info.subresourceRange.baseArrayLayer = layer;
    view.create();
    rotate_quad_vertices(layer);
    VkFramebuffer *framebuffer =
        m_pipeline.create_framebuffers(m_width, m_height, 1, &view.m_handle, nullptr);

    m_pipeline.set_shader_stages(m_quad_vert_shader, m_quad_frag_shader);
    m_pipeline.m_vbo_buffer = m_quad_vertices.m_handle;
    const VkVertexInputBindingDescription binding = {0, sizeof(quad_vertex), VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription attributes[2] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 2 * sizeof(float)},
    };
    VkPipelineVertexInputStateCreateInfo vertex_input = {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = 2;
    vertex_input.pVertexAttributeDescriptions = attributes;
    const VkPipelineColorBlendAttachmentState blend = opaque_blend();
    // The qualified name picks the vktest_pipeline version of this function, which does not take
    // the extra flag that draw_sampled_image passes.
    m_pipeline.vktest_pipeline::create_graphics_pipeline(1, &blend, &vertex_input, nullptr, VK_NULL_HANDLE,
                                                         static_cast<float>(m_width),
                                                         static_cast<float>(m_height));
    m_pipeline.record_draw(framebuffer[0], m_width, m_height, quad_vertex_count, false, m_command_buffer, 1);
    submit_draw();

    // The queue is idle by now. The framebuffer is destroyed before the local view it refers to,
    // which goes at the end of the scope.
    pfn_vkDestroyFramebuffer(m_device, framebuffer[0], nullptr);
    m_pipeline.destroy_pipeline();
    m_pipeline.m_vbo_buffer = VK_NULL_HANDLE;
}

// Tells how many pool descriptors one combined image sampler of this format consumes. Single-plane
// formats take one without a query. For a three-plane format the driver may answer 1, and the
// result is 1; if it gives no answer, the result is 3.
uint32_t external_memory_common_test::sampler_descriptor_count(VkFormat format)
{
    const uint32_t planes = format_plane_count(format);
    if (planes == 1)
    {
        return 1;
    }
    PFN_vkGetPhysicalDeviceImageFormatProperties2KHR get_properties =
        pfn_vkGetPhysicalDeviceImageFormatProperties2KHR;
    // The test's own table may lack this extension entry point, so it is then looked up through
    // the instance.
    if (get_properties == nullptr)
    {
        get_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties2KHR>(
            get_instance_proc(*this, "vkGetPhysicalDeviceImageFormatProperties2KHR"));
    }
    // A format may be supported in only one tiling, so a failed linear query is followed by an
    // optimal one, and the first usable answer wins.
    for (const VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL})
    {
        VkPhysicalDeviceImageFormatInfo2 info = {};
        info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
        info.format = format;
        info.type = VK_IMAGE_TYPE_2D;
        info.tiling = tiling;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
        VkSamplerYcbcrConversionImageFormatProperties ycbcr = {};
        ycbcr.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES;
        VkImageFormatProperties2 properties = {};
        properties.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
        properties.pNext = &ycbcr;
        // The structure starts zeroed, so a count of 0 means the driver did not fill it in and is
        // treated as no answer.
        if (get_properties(m_physical_device, &info, &properties) == VK_SUCCESS &&
            ycbcr.combinedImageSamplerDescriptorCount != 0)
        {
            return ycbcr.combinedImageSamplerDescriptorCount;
        }
    }
    /* No answer: one descriptor per plane is the most a format may take. */
    return planes;
}

// Creates the set layout and allocates the one set for a draw. It needs the sampler from
// create_sampler and a pool with its single slot free. The caller destroys both layout and set
// after the draw.
void external_memory_common_test::create_sampler_descriptor_set(bool protected_validate)
{
    VkDescriptorSetLayoutBinding bindings[2] = {};
    bindings[0].binding = 0;
    bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    // Stays 1 even for a YCbCr format that consumes several descriptors; the extra ones are
    // charged to the pool only.
    bindings[0].descriptorCount = 1;
    bindings[0].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    // Vulkan requires a sampler with a YCbCr conversion to be immutable, that is, fixed in the set
    // layout.
    bindings[0].pImmutableSamplers = &m_pipeline.m_tex_sampler;
    bindings[1].binding = 1;
    bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    bindings[1].descriptorCount = 1;
    bindings[1].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo dsl_info = {};
    dsl_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    // Binding 1 is filled in above in either case but becomes part of the layout only for a
    // validation draw.
    dsl_info.bindingCount = protected_validate ? 2 : 1;
    dsl_info.pBindings = bindings;
    VKTEST_CHECK_RESULT(
        vkCreateDescriptorSetLayout(m_device, &dsl_info, nullptr, &m_pipeline.m_descr_layout));
    m_pipeline.m_descr_layouts[0] = m_pipeline.m_descr_layout;

    VkDescriptorSetAllocateInfo alloc_info = {};
    alloc_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc_info.descriptorPool = m_pipeline.m_descr_pool;
    alloc_info.descriptorSetCount = 1;
    alloc_info.pSetLayouts = m_pipeline.m_descr_layouts;
    VKTEST_CHECK_RESULT(vkAllocateDescriptorSets(m_device, &alloc_info, m_pipeline.m_descr_sets));
}

// Samples one layer of an image into the colour target, where check_pixels can read the result.
// Needs init_pipelines with the colour target and a sampler from create_sampler. It builds a view,
// set layout, descriptor set and pipeline, moves the image to GENERAL, draws, waits, and releases
// them all, so it can be called again for the next layer.
void external_memory_common_test::draw_sampled_image(VkImage image, vktest_image_layout &tracker,
                                                     VkFormat format, uint32_t layer, const void *view_pnext,
                                                     bool protected_validate)
{
    QARN_UTF_ASSERT(m_pipeline.m_tex_sampler != nullptr);

    if (protected_validate)
    {
        // The validation shader gets the layer's expected colours as vertex data, the same ones
        // render_layer uses for that layer number.
        rotate_quad_vertices(layer);
        m_pipeline.set_shader_stages(m_quad_vert_shader, m_frag_validate_protected);
        m_pipeline.m_vbo_buffer = m_quad_vertices.m_handle;
    }
    else
    {
        m_pipeline.set_shader_stages(m_vert_shader_module_sample, m_frag_shader_module_sample);
        m_pipeline.m_vbo_buffer = m_sample_vertices.m_handle;
    }

    VkImageViewCreateInfo imported_img_view_info = {};
    imported_img_view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    // With a YCbCr sampler, Vulkan requires the view to carry a matching conversion, which the
    // caller supplies through this chain.
    imported_img_view_info.pNext = view_pnext;
    imported_img_view_info.image = image;
    imported_img_view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    imported_img_view_info.format = format;
    // Identity swizzles are mandatory for a view with a YCbCr conversion.
    imported_img_view_info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                         VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    imported_img_view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, layer, 1};
    VkImageView imported_img_view = VK_NULL_HANDLE;
    VKTEST_CHECK_RESULT(vkCreateImageView(m_device, &imported_img_view_info, nullptr, &imported_img_view));

    /* A YCbCr sampler may take several descriptors of the pool. */
    const uint32_t sampler_count = sampler_descriptor_count(format);
    // The pool only grows. If it holds 1 and a format needs 3, it is rebuilt with 3; a later
    // format that needs 1 keeps using it.
    if (sampler_count > m_pool_sampler_count)
    {
        create_descriptor_pool(sampler_count);
    }
    create_sampler_descriptor_set(protected_validate);

    // Both vertex types are 24 bytes, so only the attribute formats and offsets differ between the
    // two kinds of draw.
    const VkVertexInputBindingDescription binding = {0, 24, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription sample_attributes[2] = {
        {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, 16},
    };
    const VkVertexInputAttributeDescription quad_attributes[2] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8},
    };
    VkPipelineVertexInputStateCreateInfo vertex_input = {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = 2;
    vertex_input.pVertexAttributeDescriptions = protected_validate ? quad_attributes : sample_attributes;
    const VkPipelineColorBlendAttachmentState blend = opaque_blend();
    m_pipeline.create_graphics_pipeline(1, &blend, true, &vertex_input, nullptr, static_cast<float>(m_width),
                                        static_cast<float>(m_height));

    VkDescriptorImageInfo image_info = {};
    // Ignored by Vulkan here, as the layout already holds the sampler as immutable.
    image_info.sampler = m_pipeline.m_tex_sampler;
    image_info.imageView = imported_img_view;
    // Must name the layout the image has when the draw runs, which is what the transition below
    // puts it in.
    image_info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkDescriptorBufferInfo buffer_info = {};
    buffer_info.buffer = m_zero_buffer.m_handle;
    buffer_info.offset = 0;
    buffer_info.range = sizeof(uint32_t);
    VkWriteDescriptorSet writes[2] = {};
    writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = m_pipeline.m_descr_sets[0];
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &image_info;
    writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[1].dstSet = m_pipeline.m_descr_sets[0];
    writes[1].dstBinding = 1;
    writes[1].descriptorCount = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[1].pBufferInfo = &buffer_info;
    // The second write may only be used when the set layout has binding 1, so this count has to
    // follow bindingCount in create_sampler_descriptor_set.
    pfn_vkUpdateDescriptorSets(m_device, protected_validate ? 2 : 1, writes, 0, nullptr);

    /* The fragment shader samples the image: the transition must come before it. */
    transition(tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_QUEUE_FAMILY_IGNORED,
               VK_QUEUE_FAMILY_IGNORED);

    m_pipeline.record_draw(m_color_framebuffer, m_width, m_height, protected_validate ? quad_vertex_count : 6,
                           true, m_command_buffer, 1);
    submit_draw();

    // submit_draw left the queue idle, so the set can be freed. That empties the pool's only slot
    // for the next call.
    VKTEST_CHECK_RESULT(vkFreeDescriptorSets(m_device, m_pipeline.m_descr_pool, 1, m_pipeline.m_descr_sets));
    pfn_vkDestroyDescriptorSetLayout(m_device, m_pipeline.m_descr_layout, nullptr);
    m_pipeline.m_descr_layout = VK_NULL_HANDLE;
    m_pipeline.destroy_pipeline();
    m_pipeline.m_vbo_buffer = VK_NULL_HANDLE;
    pfn_vkDestroyImageView(m_device, imported_img_view, nullptr);
}

// Creates the sampler that draw_sampled_image uses, with the conversion attached. Clamp to edge,
// no anisotropy and normalised coordinates are what Vulkan demands of a sampler with a YCbCr
// conversion. The handle is overwritten, so an earlier sampler must go through destroy_sampler
// first.
void external_memory_common_test::create_sampler(VkSamplerYcbcrConversion conversion, VkFilter filter)
{
    VkSamplerYcbcrConversionInfo conversion_info = {};
    conversion_info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
    conversion_info.conversion = conversion;
    VkSamplerCreateInfo sampler_info = {};
    sampler_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler_info.pNext = &conversion_info;
    sampler_info.magFilter = filter;
    sampler_info.minFilter = filter;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.mipLodBias = 0.0f;
    sampler_info.anisotropyEnable = VK_FALSE;
    sampler_info.maxAnisotropy = 1.0f;
    sampler_info.compareEnable = VK_FALSE;
    sampler_info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    // The range is wide enough to clamp nothing, and the views drawn here have a single mip level
    // anyway.
    sampler_info.minLod = -1000.0f;
    sampler_info.maxLod = 1000.0f;
    sampler_info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    sampler_info.unnormalizedCoordinates = VK_FALSE;
    VKTEST_CHECK_RESULT(vkCreateSampler(m_device, &sampler_info, nullptr, &m_pipeline.m_tex_sampler));
}

// Does nothing without a sampler, so it may be called repeatedly. Call it between draws: the set
// layout of a running draw refers to the sampler.
void external_memory_common_test::destroy_sampler()
{
    if (m_pipeline.m_tex_sampler != VK_NULL_HANDLE)
    {
        pfn_vkDestroySampler(m_device, m_pipeline.m_tex_sampler, nullptr);
        m_pipeline.m_tex_sampler = VK_NULL_HANDLE;
    }
}

// Compares the colour target with the pattern whose top-left colour has index rotation. Unless
// switched off, the shifts move the colour borders one pixel left and up. At 16x16 with rotation
// 1, pixel (7, 0) counts as x = 8, so it lies in quadrant 1 and index 2 expects blue; with
// no_x_shift it stays in quadrant 0 and expects green.
void external_memory_common_test::check_pixels(uint32_t rotation, int max_diff, bool no_x_shift,
                                               bool no_y_shift)
{
    const uint8_t *raw_out = static_cast<const uint8_t *>(
        m_color_image->map(m_color_subresource_layout.offset, m_color_subresource_layout.size));
    VKTEST_CHECK_ALLOC(raw_out);
    /* The target's memory is host-coherent (the framework's linear images are): nothing to
     * invalidate after the draws' host barrier. */
    const bool tiny = m_width < 3 || m_height < 3;
    bool comp_res = true;
    // Stops at the first wrong pixel, so a bad image gives one report and not hundreds. The loops
    // are left without returning, so the unmap below still runs.
    for (uint32_t y = 0; y < m_height && comp_res; ++y)
    {
        // Rows are stepped by the driver's pitch, not by 4 * m_width, as there may be padding
        // between them.
        const uint8_t *row = raw_out + y * m_color_subresource_layout.rowPitch;
        const uint32_t shifted_y = no_y_shift ? y : y + 1;
        for (uint32_t x = 0; x < m_width; ++x)
        {
            const uint32_t shifted_x = no_x_shift ? x : x + 1;
            uint32_t index = 2;
            if (!tiny)
            {
                const uint32_t quadrant =
                    (shifted_y < m_height / 2 ? 0u : 2u) + (shifted_x >= m_width / 2 ? 1u : 0u);
                index = rotation + quadrant;
            }
            const uint8_t *expected = external_memory_colors[index % 4];
            const uint8_t *found = row + 4 * x;
            // Alpha has to match exactly, while each colour channel may be off by max_diff: with
            // 5, a found 250 passes for 255 and 249 fails.
            comp_res = found[3] == expected[3];
            for (int c = 0; c < 3 && comp_res; ++c)
            {
                comp_res = abs(static_cast<int>(found[c]) - static_cast<int>(expected[c])) <= max_diff;
            }
            if (!comp_res)
            {
                qarn_tpi_printf(
                    "Pixel check error expected {%u, %u, %u, %u} found {%u, %u, %u, %u} max_diff=%d\n",
                    expected[0], expected[1], expected[2], expected[3], found[0], found[1], found[2],
                    found[3], max_diff);
                QARN_UTF_EXPECT(comp_res);
                qarn_tpi_printf("Failed on pixel (%u, %u)\n", x, y);
                break;
            }
        }
    }
    m_color_image->unmap();
}
