/* Four colour attachments at once, one of them a presentable image, plus a depth-stencil
 * attachment: a first pass clears a border, a second draws inside it, and all four targets are
 * read back and checked. */

#include "swapchain_render_tests.h"

#include <algorithm>

#include "qarn_utf_check.h"
#include "vktest_pool.h"
#include "wsi_mrt_frag.h"
#include "wsi_mrt_vert.h"
#include "wsi_test_setup.h"

namespace
{
// Six vertices of four floats each, forming two triangles with the same winding that share the
// diagonal from (-1, -1) to (1, 1). Together they cover the whole of clip space, so the scissor
// alone decides which pixels are drawn.
const float mrt_vertices[24] = {
    -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, -1.0f, 0.0f, 1.0f, 1.0f,  1.0f, 0.0f, 1.0f,
    -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f,  0.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f,
};

/* The first pass's border, the same in both byte orders. */
const uint32_t border_color = 0xffff00ffu;

// Records a barrier for one image with one mip level and one layer. Despite the name it also
// serves depth-stencil images, for which the caller passes both of those aspects. An old layout of
// UNDEFINED lets the contents be discarded, so it is right only where the image is about to be
// cleared.
void color_barrier(vktest_target &target, VkCommandBuffer command_buffer, VkImage image,
                   VkImageLayout old_layout, VkImageLayout new_layout, VkAccessFlags src_access,
                   VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage,
                   VkImageAspectFlags aspect)
{
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = old_layout;
    barrier.newLayout = new_layout;
    // Equal source and destination families mean that no queue ownership transfer takes place.
    barrier.srcQueueFamilyIndex = 0;
    barrier.dstQueueFamilyIndex = 0;
    barrier.image = image;
    barrier.subresourceRange = {aspect, 0, 1, 0, 1};
    target.pfn_vkCmdPipelineBarrier(command_buffer, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1,
                                    &barrier);
}

// Logs a mismatch and returns false without asserting, so the caller can go on to the other texels
// and report all the wrong ones in a single run.
bool expect_texel(uint32_t target_index, const readback_data &image, uint32_t x, uint32_t y,
                  uint32_t expected)
{
    const uint32_t found = readback_texel(image, x, y);
    if (found == expected)
    {
        return true;
    }
    qarn_utf_log_info("RT#%u Pixel at (%u, %u): expected 0x%x, found 0x%x\n", target_index, x, y, expected,
                      found);
    return false;
}
} // namespace

mrt_swapchain_test::mrt_swapchain_test(qarn_utf_suite *suite, uint32_t width, uint32_t height)
    : vktest_base(suite, 0, 0, width, height), m_mrt_internal_images(nullptr),
      m_mrt_internal_image_views(nullptr), m_clear_by_transfer(false), m_pipeline(suite, *this),
      m_framebuffer_size({0, 0})
{
}

// The body runs before m_pipeline and the base class are destroyed, so the images and views go
// while the object they were constructed with is still whole.
mrt_swapchain_test::~mrt_swapchain_test()
{
    release_internal_images();
}

// Each view is deleted before the image it looks into. The null tests cover a test that ended
// before create_internal_images ran, and setting the entries back to null makes a second call
// harmless. The two pointer arrays come from the suite's pool and are not freed here.
void mrt_swapchain_test::release_internal_images()
{
    for (uint32_t i = 0; i < MRT_INTERNAL_IMAGE_COUNT; ++i)
    {
        if (m_mrt_internal_image_views != nullptr)
        {
            delete m_mrt_internal_image_views[i];
            m_mrt_internal_image_views[i] = nullptr;
        }
        if (m_mrt_internal_images != nullptr)
        {
            delete m_mrt_internal_images[i];
            m_mrt_internal_images[i] = nullptr;
        }
    }
}

bool mrt_swapchain_test::init_device()
{
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
    set_preferred_formats(formats, 1);
    if (!init_instance_device(nullptr))
    {
        return false;
    }
    // m_pipeline is constructed before any device exists, so it has to be given the handle here,
    // ahead of create_render_targets.
    m_pipeline.set_device(m_device);
    return true;
}

// Makes the colour targets that are not presentable, each with its own view. The transfer-source
// usage is what allows them to be read back later. They start in the UNDEFINED layout, so
// init_internal_layouts must run before a render pass uses them.
void mrt_swapchain_test::create_internal_images(bool optimal, uint32_t width, uint32_t height)
{
    m_mrt_internal_images = vktest_pool_array<vktest_image *>(m_suite, MRT_INTERNAL_IMAGE_COUNT);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_mrt_internal_images));
    m_mrt_internal_image_views = vktest_pool_array<vktest_image_view *>(m_suite, MRT_INTERNAL_IMAGE_COUNT);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_mrt_internal_image_views));
    for (uint32_t i = 0; i < MRT_INTERNAL_IMAGE_COUNT; ++i)
    {
        m_mrt_internal_images[i] =
            new vktest_image(*this, VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                             optimal ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1);
        // The layout is part of the creation info, so it has to be set between the constructor and
        // create.
        m_mrt_internal_images[i]->m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        const VkResult result = m_mrt_internal_images[i]->create();
        VKTEST_CHECK_RESULT(result);
        m_mrt_internal_image_views[i] = new vktest_image_view(
            *this, m_mrt_internal_images[i]->m_handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
        m_mrt_internal_image_views[i]->create();
    }
}

// Builds the render pass, framebuffers, vertex buffer, command buffer and pipeline. It needs the
// swapchain's colour and depth views as well as the internal images, so it comes after all of
// those have been created. The attachment order is fixed here and relied on elsewhere: 0 is the
// presentable image, 1 to 3 are the internal ones and 4 is depth-stencil.
void mrt_swapchain_test::create_render_targets()
{
    destroy_framebuffers();

    VkAttachmentDescription attachments[5] = {};
    for (uint32_t i = 0; i < 4; ++i)
    {
        attachments[i].flags = VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT;
        // Attachment 0 takes the format the swapchain ended up with, while the others must match
        // the format fixed in create_internal_images.
        attachments[i].format = i == 0 ? m_format : VK_FORMAT_R8G8B8A8_UNORM;
        attachments[i].samples = VK_SAMPLE_COUNT_1_BIT;
        attachments[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // The stencil operations have no effect on a colour format.
        attachments[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachments[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Initial and final layouts are equal, so the pass itself changes no layout. The image
        // must already be in this layout when a pass begins, which is the job of
        // init_internal_layouts and clear_targets.
        attachments[i].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments[i].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    attachments[4].flags = 0;
    attachments[4].format = m_depth_format;
    attachments[4].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[4].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[4].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[4].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[4].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[4].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[4].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

    VkAttachmentReference color_refs[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
    {
        // Reference i names attachment i, so the fragment output at location i lands in image i
        // and the checker can use the same index.
        color_refs[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    const VkAttachmentReference depth_ref = {4, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 4;
    subpass.pColorAttachments = color_refs;
    subpass.pDepthStencilAttachment = &depth_ref;
    VkRenderPassCreateInfo pass_info = {};
    pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    pass_info.attachmentCount = 5;
    pass_info.pAttachments = attachments;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    VkResult result = pfn_vkCreateRenderPass(m_device, &pass_info, nullptr, &m_pipeline.m_renderpass);
    VKTEST_CHECK_RESULT(result);

    // A framebuffer may not be larger than any of its attachments, so the smaller size wins in
    // each direction. With a 48 pixel window and 24 pixel internal images the result is 24 by 24,
    // and the rest of the presentable image lies outside every render pass.
    const VkExtent3D internal = m_mrt_internal_images[0]->m_info.extent;
    m_framebuffer_size = {std::min(m_window_rect.extent.width, internal.width),
                          std::min(m_window_rect.extent.height, internal.height)};
    m_framebuffers = vktest_pool_array<VkFramebuffer>(m_suite, m_swap_chain_image_count);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_framebuffers));
    // One framebuffer per swapchain image, because the acquire decides which one is drawn. The
    // internal views are the same in all of them.
    for (uint32_t i = 0; i < m_swap_chain_image_count; ++i)
    {
        const VkImageView views[5] = {m_swap_color_views[i], m_mrt_internal_image_views[0]->m_handle,
                                      m_mrt_internal_image_views[1]->m_handle,
                                      m_mrt_internal_image_views[2]->m_handle, m_swap_ds_views[i]};
        VkFramebufferCreateInfo fb_info = {};
        fb_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb_info.renderPass = m_pipeline.m_renderpass;
        fb_info.attachmentCount = 5;
        fb_info.pAttachments = views;
        fb_info.width = m_framebuffer_size.width;
        fb_info.height = m_framebuffer_size.height;
        fb_info.layers = 1;
        result = pfn_vkCreateFramebuffer(m_device, &fb_info, nullptr, &m_framebuffers[i]);
        VKTEST_CHECK_RESULT(result);
    }

    m_pipeline.create_shader_modules(wsi_mrt_vert_spv, sizeof(wsi_mrt_vert_spv), wsi_mrt_frag_spv,
                                     sizeof(wsi_mrt_frag_spv));
    m_pipeline.create_vertex_buffer(1, mrt_vertices, sizeof(mrt_vertices));
    create_command_buffer(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                          VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);

    VkPipelineColorBlendAttachmentState blend_states[4] = {};
    // One state is needed for each of the four colour attachments. Blending is off, so the factors
    // are not used and the shader's output is stored unchanged, which lets the checker compare
    // exact values.
    for (VkPipelineColorBlendAttachmentState &blend : blend_states)
    {
        blend.blendEnable = VK_FALSE;
        blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
        blend.colorBlendOp = VK_BLEND_OP_ADD;
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        blend.alphaBlendOp = VK_BLEND_OP_ADD;
        blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    }
    // The stride of 16 bytes is one vertex of four 32-bit floats, matching the layout of
    // mrt_vertices.
    const VkVertexInputBindingDescription binding = {0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription attribute = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo vertex_input = {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = 1;
    vertex_input.pVertexAttributeDescriptions = &attribute;
    // The viewport is fixed at the framebuffer size but the scissor is left open, so
    // draw_and_check must set it after binding the pipeline and before drawing.
    const VkDynamicState dynamic = VK_DYNAMIC_STATE_SCISSOR;
    VkPipelineDynamicStateCreateInfo dynamic_state = {};
    dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic_state.dynamicStateCount = 1;
    dynamic_state.pDynamicStates = &dynamic;
    m_pipeline.create_graphics_pipeline(4, blend_states, &vertex_input, &dynamic_state, VK_NULL_HANDLE,
                                        static_cast<float>(m_framebuffer_size.width),
                                        static_cast<float>(m_framebuffer_size.height));
}

// Brings the internal and depth-stencil images into the layouts that the render pass expects at
// its start. It uses the same command buffer as draw_and_check, so it waits for the queue to go
// idle before returning. The swapchain's colour images are left out because none has been acquired
// yet; clear_targets handles the acquired one.
void mrt_swapchain_test::init_internal_layouts()
{
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    for (uint32_t i = 0; i < MRT_INTERNAL_IMAGE_COUNT; ++i)
    {
        color_barrier(*this, m_command_buffer.m_handle, m_mrt_internal_images[i]->m_handle,
                      VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    }
    for (uint32_t i = 0; i < m_swap_chain_image_count; ++i)
    {
        color_barrier(*this, m_command_buffer.m_handle, m_swap_ds_images[i], VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0,
                      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    }
    m_command_buffer.end();
    m_queue.submit(m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();
}

// Takes the acquired image from UNDEFINED to the colour attachment layout, with or without a clear
// on the way. The command buffer must be recording and outside a render pass.
void mrt_swapchain_test::clear_targets(uint32_t image_index)
{
    const VkImage image = m_swapchain_color_images[image_index]->m_handle;
    const VkCommandBuffer cmd = m_command_buffer.m_handle;
    // This clear fills the whole image with blue, including what lies beyond the framebuffer.
    // check_corners looks for that colour later. It needs a swapchain created with the
    // transfer-destination usage.
    if (m_clear_by_transfer)
    {
        color_barrier(*this, cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
        VkClearColorValue blue = {};
        blue.float32[2] = 1.0f;
        blue.float32[3] = 1.0f;
        const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        pfn_vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &blue, 1, &range);
        // Makes the render pass wait for the clear. Without this dependency the clear could land
        // after the border pass and overwrite it.
        color_barrier(*this, cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    }
    else
    {
        color_barrier(*this, cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    }
}

// The layout stays the same; the barrier is there for ordering. Both passes write the same colour
// images, and without it the second pass could overtake the clear of the first and lose its pixels
// to the border colour.
void mrt_swapchain_test::transition_to_attachment(uint32_t image_index)
{
    const VkCommandBuffer cmd = m_command_buffer.m_handle;
    // The presentable image takes slot 0 and the loop below fills the remaining slots.
    VkImage images[1 + MRT_INTERNAL_IMAGE_COUNT] = {m_swapchain_color_images[image_index]->m_handle};
    for (uint32_t i = 0; i < MRT_INTERNAL_IMAGE_COUNT; ++i)
    {
        images[1 + i] = m_mrt_internal_images[i]->m_handle;
    }
    for (VkImage image : images)
    {
        color_barrier(*this, cmd, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    }
}

// Does more than the transition: it also ends the command buffer, submits it and waits until the
// queue is idle. After it returns, nothing more may be recorded without a new begin. The wait
// parameter is the acquire semaphore, or null for no wait.
void mrt_swapchain_test::transition_to_present(const VkSemaphore *wait, uint32_t image_index)
{
    color_barrier(*this, m_command_buffer.m_handle, m_swapchain_color_images[image_index]->m_handle,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    m_command_buffer.end();
    // Holds the whole submission back until the image is acquired, including the layout change
    // that clear_targets records first at the top of the pipe.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    m_queue.submit(m_command_buffer, wait, wait != nullptr ? 1 : 0, &wait_stage, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();
}

// Draws one frame, checks it and then presents it. The two passes go into one command buffer, and
// the read back reuses that buffer, which is allowed because transition_to_present has waited for
// the queue. The checks come before the present, since after it the image belongs to the
// presentation engine again.
void mrt_swapchain_test::draw_and_check()
{
    VkSemaphoreCreateInfo semaphore_info = {};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VkResult result = pfn_vkCreateSemaphore(m_device, &semaphore_info, nullptr, &semaphore);
    VKTEST_CHECK_RESULT(result);
    uint32_t image_index = 0;
    result = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, semaphore, VK_NULL_HANDLE,
                                       &image_index);
    VKTEST_CHECK_RESULT(result);

    const VkCommandBuffer cmd = m_command_buffer.m_handle;
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    clear_targets(image_index);

    const VkRect2D first_area = {{0, 0}, m_framebuffer_size};
    // Entries follow the attachment order: four colours, then depth-stencil. The colour is
    // magenta, full red and blue with no green, which reads back as border_color.
    VkClearValue clears[5] = {};
    for (uint32_t i = 0; i < 4; ++i)
    {
        clears[i].color.float32[0] = 1.0f;
        clears[i].color.float32[1] = 0.0f;
        clears[i].color.float32[2] = 1.0f;
        clears[i].color.float32[3] = 1.0f;
    }
    clears[4].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo pass = {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = m_pipeline.m_renderpass;
    pass.framebuffer = m_framebuffers[image_index];
    pass.renderArea = first_area;
    pass.clearValueCount = 5;
    pass.pClearValues = clears;
    pfn_vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    pfn_vkCmdEndRenderPass(cmd);

    transition_to_attachment(image_index);

    // Leaves out a frame one pixel wide on each side: for 24 by 24 the area starts at (1, 1) and
    // is 22 by 22, so it ends at pixel 22. Both sides must therefore be larger than 2, or the
    // unsigned subtraction would give an empty or a huge area.
    const VkRect2D inner_area = {{1, 1}, {m_framebuffer_size.width - 2, m_framebuffer_size.height - 2}};
    for (uint32_t i = 0; i < 4; ++i)
    {
        // Raising green turns the clear from magenta to white. A pixel inside that the draw fails
        // to cover then shows white, which matches neither the border nor any of the expected
        // inner colours. The pass structure points at this array, so the change applies to the
        // second begin.
        clears[i].color.float32[1] = 1.0f;
    }
    pass.renderArea = inner_area;
    pfn_vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    pfn_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline.m_pipeline);
    const VkDeviceSize vertex_offset = 0;
    pfn_vkCmdBindVertexBuffers(cmd, 0, 1, &m_pipeline.m_vbo_buffer, &vertex_offset);
    // The vertices span the whole viewport, so this scissor keeps the draw inside the render area
    // and off the border.
    pfn_vkCmdSetScissor(cmd, 0, 1, &inner_area);
    pfn_vkCmdDraw(cmd, 6, 1, 0, 0);
    pfn_vkCmdEndRenderPass(cmd);

    transition_to_present(&semaphore, image_index);

    // The order matters, as the checker picks its expected colour by index: the presentable image
    // first, then the internal ones. Each entry also states the layout the image is in now, which
    // is PRESENT_SRC for the first and still the attachment layout for the others.
    std::vector<readback_source> sources;
    sources.push_back({m_swapchain_color_images[image_index]->m_handle, m_window_rect.extent,
                       VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT, m_format});
    for (uint32_t i = 0; i < MRT_INTERNAL_IMAGE_COUNT; ++i)
    {
        QARN_UTF_ASSERT(m_mrt_internal_images[i]);
        const VkExtent3D extent = m_mrt_internal_images[i]->m_info.extent;
        sources.push_back({m_mrt_internal_images[i]->m_handle,
                           {extent.width, extent.height},
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_IMAGE_ASPECT_COLOR_BIT,
                           m_format});
    }
    vktest_readback readback(*this);
    result = readback.copy_images(sources, cmd, m_queue.m_handle, VK_NULL_HANDLE);
    VKTEST_CHECK_RESULT(result);
    // The checker gets the area of the first pass, from which it works out where the border and
    // the inside begin.
    mrt_readback_checker checker(m_format, first_area);
    const bool valid = readback.check_images(checker);
    QARN_UTF_ASSERT(valid);
    readback.release_images();

    // No wait semaphore is given, because the drawing was already waited for on the CPU in
    // transition_to_present.
    VkPresentInfoKHR present = {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.swapchainCount = 1;
    present.pSwapchains = &m_swapchain.m_handle;
    present.pImageIndices = &image_index;
    result = pfn_vkQueuePresentKHR(m_queue.m_handle, &present);
    VKTEST_CHECK_RESULT(result);
    pfn_vkDestroySemaphore(m_device, semaphore, nullptr);
}

mrt_readback_checker::~mrt_readback_checker() {}

// Looks at three corners of the presentable image for the blue of the transfer clear. The fourth,
// at (0, 0), belongs to the rendered area and is covered by check. For a 48 pixel image the probes
// are (47, 0), (0, 47) and (47, 47).
bool mrt_readback_checker::check_corners(const readback_data &image)
{
    uint32_t expected = 0;
    if (m_format == VK_FORMAT_R8G8B8A8_UNORM)
    {
        // Blue with full alpha. The third byte of an RGBA texel is blue, giving 0xffff0000; in
        // BGRA blue is the first byte, giving 0xff0000ff.
        expected = 0xffff0000u;
    }
    else
    {
        const VkFormat format = m_format;
        QARN_UTF_ASSERT(format == VK_FORMAT_B8G8R8A8_UNORM);
        expected = 0xff0000ffu;
    }
    const uint32_t w = image.extent.width;
    const uint32_t h = image.extent.height;
    bool result = expect_texel(0, image, w - 1, 0, expected);
    // The comparison stands before && so that it still runs, and logs, after an earlier mismatch.
    // The same order is used in check.
    result = expect_texel(0, image, 0, h - 1, expected) && result;
    result = expect_texel(0, image, w - 1, h - 1, expected) && result;
    return result;
}

// Samples six texels in each image: the four corners of the area must have the border colour, and
// the first and last pixel inside it the image's own colour. The list must not be empty, as the
// first image is read at once.
bool mrt_readback_checker::check(const std::vector<readback_data> &images)
{
    bool result = true;
    // Equal widths mean that the passes covered the presentable image, so no blue is left to look
    // for.
    if (m_area.extent.width != images[0].extent.width)
    {
        result = check_corners(images[0]);
    }
    // Red, green, blue and yellow, one for each target, with red in the lowest byte: 0xff00ffff
    // has red and green set and is yellow. Different colours reveal outputs that land in the wrong
    // target.
    uint32_t inside[4] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xff00ffffu};
    if (m_format != VK_FORMAT_R8G8B8A8_UNORM)
    {
        const VkFormat format = m_format;
        QARN_UTF_ASSERT(format == VK_FORMAT_B8G8R8A8_UNORM);
        // Only the presentable image can be BGRA, so just its entry changes; red then sits in the
        // third byte.
        inside[0] = 0xffff0000u;
    }
    const uint32_t x0 = static_cast<uint32_t>(m_area.offset.x);
    const uint32_t y0 = static_cast<uint32_t>(m_area.offset.y);
    const uint32_t w = m_area.extent.width;
    const uint32_t h = m_area.extent.height;
    // The second bound keeps k within the four expected colours.
    for (uint32_t k = 0; k < images.size() && k < 4; ++k)
    {
        const readback_data &image = images[k];
        result = expect_texel(k, image, x0, y0, border_color) && result;
        result = expect_texel(k, image, x0 + w - 1, y0, border_color) && result;
        result = expect_texel(k, image, x0, y0 + h - 1, border_color) && result;
        result = expect_texel(k, image, x0 + w - 1, y0 + h - 1, border_color) && result;
        // These two probes lie exactly on the edge of the second pass. With an area of 24 they are
        // (1, 1) and (22, 22), directly next to the border pixels (0, 0) and (23, 23), so an area
        // or scissor that is off by one shows up.
        result = expect_texel(k, image, x0 + 1, y0 + 1, inside[k]) && result;
        result = expect_texel(k, image, x0 + w - 2, y0 + h - 2, inside[k]) && result;
    }
    return result;
}

namespace
{
// The settings in which the tests differ. If clear_by_transfer is set, usage has to include the
// transfer-destination bit, since the clear writes the swapchain image as a transfer.
struct mrt_variant
{
    // Used for both the width and the height.
    uint32_t window;
    VkImageUsageFlags usage;
    // When false the internal images are 24 by 24, whatever the window's size.
    bool internal_window_size;
    bool optimal_internal;
    bool clear_by_transfer;
};

// Runs the steps in the one order they allow: device, surface, swapchain, images and views,
// internal images, render targets, layouts, then the draw. The test object lives on the stack, so
// each return also cleans up through its destructor.
void run_mrt(qarn_utf_suite *suite, const mrt_variant &variant)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    mrt_swapchain_test test(suite, variant.window, variant.window);
    if (!test.init_device())
    {
        return;
    }
    test.create_surface(false);
    const VkResult result =
        test.create_swapchain(1, VK_PRESENT_MODE_FIFO_KHR, variant.usage, VK_FORMAT_UNDEFINED, nullptr);
    // An unsupported usage ends the test here, before anything is built on the swapchain.
    if (result == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    test.create_swapchain_images();
    test.create_depth_stencil_images(VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_D24_UNORM_S8_UINT);
    test.create_image_views(VK_FORMAT_D24_UNORM_S8_UINT);
    // The size is taken from the test object and not from the variant, so it is whatever the
    // window rectangle holds after the swapchain has been created.
    const uint32_t width = variant.internal_window_size ? test.m_window_rect.extent.width : 24;
    const uint32_t height = variant.internal_window_size ? test.m_window_rect.extent.height : 24;
    test.create_internal_images(variant.optimal_internal, width, height);
    test.create_render_targets();
    test.init_internal_layouts();
    test.m_clear_by_transfer = variant.clear_by_transfer;
    test.draw_and_check();
}
} // namespace

// The variant with internal images smaller than the window. It is the one that clears by transfer,
// so the part of the presentable image outside the passes has a known colour for check_corners.
void mrt_swapchain(qarn_utf_suite *suite)
{
    run_mrt(suite, {48,
                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    false, true, true});
}

// Internal images and window have the same size in these variants, so there is no uncovered part
// and no transfer clear is needed.
void run_mrt_swapchain_variant(qarn_utf_suite *suite, bool optimal_internal, bool optimal_swapchain)
{
    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // No tiling is requested for the swapchain: the flag acts solely by adding the storage usage,
    // and a surface that refuses this usage ends the test in run_mrt.
    if (!optimal_swapchain)
    {
        usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    }
    run_mrt(suite, {150, usage, true, optimal_internal, false});
}

// In the four functions from here on, the first flag picks the tiling of the internal images and
// the second the swapchain's usage.
void mrt_swapchain_optimal_internal_linear_swapchain(qarn_utf_suite *suite)
{
    run_mrt_swapchain_variant(suite, true, false);
}

void mrt_swapchain_optimal_internal_optimal_swapchain(qarn_utf_suite *suite)
{
    run_mrt_swapchain_variant(suite, true, true);
}

void mrt_swapchain_linear_internal_optimal_swapchain(qarn_utf_suite *suite)
{
    run_mrt_swapchain_variant(suite, false, true);
}

void mrt_swapchain_linear_internal_linear_swapchain(qarn_utf_suite *suite)
{
    run_mrt_swapchain_variant(suite, false, false);
}
