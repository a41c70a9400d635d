/* A presentable image used as a storage image by a fragment shader: loaded from an ordinary
 * image and stored to the swapchain image (pass A), and loaded from the swapchain image and
 * stored to an ordinary image (pass B). The shader doubles the last texel of its source. */

#include "swapchain_render_tests.h"

#include <string.h>

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"
#include "wsi_storage_frag.h"
#include "wsi_storage_vert.h"
#include "wsi_test_setup.h"

namespace
{
// These are pointers, so sizeof on them gives the size of a pointer. Code that needs the length of
// a shader must use the arrays themselves, as create_shader_stages does.
const uint32_t *const storage_vs_code = wsi_storage_vert_spv;
const uint32_t *const storage_fs_code = wsi_storage_frag_spv;
} // namespace

// The reference bytes are small enough to be doubled within 8 bits. Handles and pointers start out
// null so that the destructor can tell what was created when the setup stops early.
swapchain_image_load_store_usage_test::swapchain_image_load_store_usage_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 2, 2), m_reference_data{1, 2, 3, 4}, m_scratch_framebuffer_info(),
      m_scratch_framebuffer(VK_NULL_HANDLE), m_scratch_renderpass(VK_NULL_HANDLE), m_readback_image(nullptr),
      m_readback_image_view(nullptr), m_normal_image(nullptr), m_normal_image_view(nullptr),
      m_acquire_sem(VK_NULL_HANDLE), m_render_complete_sem(VK_NULL_HANDLE), m_pipeline(suite, *this)
{
}

// Cleans up after a run that ended early. In a complete run, pass B and setup_and_run have already
// released these objects and set them to null, which makes the checks and deletes here do nothing.
// Views go before the images they refer to.
swapchain_image_load_store_usage_test::~swapchain_image_load_store_usage_test()
{
    if (m_acquire_sem != VK_NULL_HANDLE)
    {
        pfn_vkDestroySemaphore(m_device, m_acquire_sem, nullptr);
    }
    if (m_render_complete_sem != VK_NULL_HANDLE)
    {
        pfn_vkDestroySemaphore(m_device, m_render_complete_sem, nullptr);
    }
    if (m_scratch_framebuffer != VK_NULL_HANDLE)
    {
        pfn_vkDestroyFramebuffer(m_device, m_scratch_framebuffer, nullptr);
    }
    if (m_scratch_renderpass != VK_NULL_HANDLE)
    {
        pfn_vkDestroyRenderPass(m_device, m_scratch_renderpass, nullptr);
    }
    delete m_normal_image_view;
    delete m_normal_image;
    delete m_readback_image_view;
    delete m_readback_image;
}

void swapchain_image_load_store_usage_test::setup_and_run()
{
    wsi_setup_params params = {};
    params.extra_images = 1;
    params.present_mode = VK_PRESENT_MODE_FIFO_KHR;
    /* Both passes bind the swapchain image as a storage image: a surface without storage
     * usage is a Skip from the swapchain's creation, before any swapchain exists. */
    params.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                   VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    params.depth_stencil = false;
    params.final_color_layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    params.bgra_second_choice = false;
    // The shared setup makes no command buffer or render pass, because this test creates its own
    // further down.
    params.create_command_buffer = false;
    params.create_render_pass = false;
    if (wsi_standard_setup(*this, m_pipeline, params, nullptr) != WSI_SETUP_DONE)
    {
        return;
    }
    VkPhysicalDeviceFeatures features = {};
    pfn_vkGetPhysicalDeviceFeatures(m_physical_device, &features);
    // The fragment shader writes through imageStore, which needs this feature. The query needs a
    // physical device, so it can come only after the standard setup.
    if (features.fragmentStoresAndAtomics != VK_TRUE)
    {
        qarn_utf_test_skip(
            "The device doesn't support fragmentStoresAndAtomics, needed for imageStore() in a "
            "fragment shader.");
        return;
    }

    create_readback_image();
    m_pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                  VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                  m_format, m_depth_format, false);
    m_framebuffers =
        m_pipeline.create_framebuffers(m_window_rect.extent.width, m_window_rect.extent.height,
                                       m_swap_chain_image_count, m_swap_color_views, m_swap_ds_views);
    // Two sets of one storage image each: run_pass puts the image to load from in set 0 and the
    // image to store to in set 1.
    m_pipeline.create_descriptor_sets(2, VK_SHADER_STAGE_ALL, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
    create_shader_stages(VK_IMAGE_VIEW_TYPE_2D);
    run();

    delete m_readback_image_view;
    // Clearing the pointers keeps the destructor from deleting the same objects again.
    m_readback_image_view = nullptr;
    delete m_readback_image;
    m_readback_image = nullptr;
}

void swapchain_image_load_store_usage_test::create_readback_image()
{
    // Linear tiling lets the host find texels through the subresource layout. Transfer destination
    // usage serves the copy in pass A and the clear in pass B, and storage usage serves the
    // shader's store in pass B.
    m_readback_image = new vktest_image(*this, VK_FORMAT_R8G8B8A8_UNORM, m_window_rect.extent.width,
                                        m_window_rect.extent.height, 1, VK_IMAGE_TILING_LINEAR,
                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT, 1);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_readback_image));
    VkResult result = m_readback_image->create();
    VKTEST_CHECK_RESULT(result);
    void *data = m_readback_image->map(0, VK_WHOLE_SIZE);
    QARN_UTF_ASSERT_P(nullptr, !=, (data));
    // The size comes from the memory requirements and not from width * height * 4, because a
    // linear image may have padding after its rows.
    memset(data, 0, static_cast<size_t>(m_readback_image->m_memreqs.size));
    m_readback_image->unmap();
    m_readback_image_view = new vktest_image_view(*this, m_readback_image->m_handle, VK_FORMAT_R8G8B8A8_UNORM,
                                                  VK_IMAGE_VIEW_TYPE_2D);
    QARN_UTF_ASSERT_P(nullptr, !=, (m_readback_image_view));
    m_readback_image_view->create();
}

// Makes the ordinary source image and fills every texel with the reference bytes from the host.
// Pass A loads from it in the shader; pass B copies one of its texels into the swapchain image.
void swapchain_image_load_store_usage_test::create_normal_image()
{
    m_normal_image = new vktest_image(*this, VK_FORMAT_R8G8B8A8_UNORM, m_window_rect.extent.width,
                                      m_window_rect.extent.height, 1, VK_IMAGE_TILING_LINEAR,
                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                      1);
    // This must be set before create(). An image that starts as PREINITIALIZED keeps its
    // host-written texels through the first layout transition, while one that starts as UNDEFINED
    // may lose them.
    m_normal_image->m_info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    VkResult result = m_normal_image->create();
    VKTEST_CHECK_RESULT(result);
    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    pfn_vkGetImageSubresourceLayout(m_device, m_normal_image->m_handle, &subresource, &layout);
    uint8_t *data = static_cast<uint8_t *>(m_normal_image->map(0, VK_WHOLE_SIZE));
    QARN_UTF_ASSERT_P(nullptr, !=, (data));
    for (uint32_t y = 0; y < m_window_rect.extent.height; ++y)
    {
        // Rows are rowPitch bytes apart, which can be more than the texels fill. A row of 2 texels
        // has 8 bytes of data, but with a pitch of 64 row 1 would begin 64 bytes after row 0.
        uint8_t *row = data + layout.offset + y * layout.rowPitch;
        for (uint32_t x = 0; x < m_window_rect.extent.width; ++x)
        {
            memcpy(row + x * 4u, m_reference_data, 4);
        }
    }
    m_normal_image->unmap();
    m_normal_image_view = new vktest_image_view(*this, m_normal_image->m_handle, VK_FORMAT_R8G8B8A8_UNORM,
                                                VK_IMAGE_VIEW_TYPE_2D);
    m_normal_image_view->create();
}

// Chooses the shaders by view type. A type other than 2D leaves both pointers null, so after the
// two reports the assertions stop the test before any module is created.
void swapchain_image_load_store_usage_test::create_shader_stages(VkImageViewType view_type)
{
    const uint32_t *vs_code = nullptr;
    const uint32_t *fs_code = nullptr;
    if (view_type == VK_IMAGE_VIEW_TYPE_2D)
    {
        vs_code = storage_vs_code;
        fs_code = storage_fs_code;
    }
    else
    {
        /* Only 2D shaders exist: one report per shader. */
        QARN_UTF_EXPECT(VK_IMAGE_VIEW_TYPE_2D == view_type);
        QARN_UTF_EXPECT(VK_IMAGE_VIEW_TYPE_2D == view_type);
    }
    QARN_UTF_ASSERT_P(nullptr, !=, (vs_code));
    QARN_UTF_ASSERT_P(nullptr, !=, (fs_code));
    // The sizes are taken from the SPIR-V arrays because vs_code and fs_code are only pointers.
    m_pipeline.create_shader_modules(vs_code, sizeof(wsi_storage_vert_spv), fs_code,
                                     sizeof(wsi_storage_frag_spv));
}

// Builds the pipeline for the draws in run_pass. The shader stages, both descriptor set layouts
// and m_scratch_renderpass must exist before the call.
void swapchain_image_load_store_usage_test::create_pipeline()
{
    VkPipelineCacheCreateInfo cache_info = {};
    cache_info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkResult result = pfn_vkCreatePipelineCache(m_device, &cache_info, nullptr, &m_pipeline.m_pipeline_cache);
    VKTEST_CHECK_RESULT(result);

    QARN_UTF_EXPECT(nullptr != m_pipeline.m_descr_layouts[0]);
    QARN_UTF_EXPECT(nullptr != m_pipeline.m_descr_layouts[1]);
    VkPipelineLayoutCreateInfo layout_info = {};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    // The order of the layouts gives the set numbers used at bind time: 0 for the source and 1 for
    // the target.
    layout_info.setLayoutCount = 2;
    layout_info.pSetLayouts = m_pipeline.m_descr_layouts;
    result = pfn_vkCreatePipelineLayout(m_device, &layout_info, nullptr, &m_pipeline.m_pipeline_layout);
    VKTEST_CHECK_RESULT(result);
    QARN_UTF_EXPECT(nullptr != m_pipeline.m_renderpass);

    // There are no vertex bindings or attributes, so the vertex shader has to produce its three
    // positions without vertex buffers.
    VkPipelineVertexInputStateCreateInfo vertex_input = {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly = {};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport = {0.0f,
                                 0.0f,
                                 static_cast<float>(m_window_rect.extent.width),
                                 static_cast<float>(m_window_rect.extent.height),
                                 0.0f,
                                 1.0f};
    // This matches the 2x2 window passed to the constructor and has to change together with that
    // size, as fragments outside it are dropped and store nothing.
    const VkRect2D scissor = {{0, 0}, {2, 2}};
    VkPipelineViewportStateCreateInfo viewport_state = {};
    viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport_state.viewportCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.scissorCount = 1;
    viewport_state.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster = {};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    const VkSampleMask sample_mask = 0xFFFFFFFFu;
    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    multisample.pSampleMask = &sample_mask;
    VkPipelineDepthStencilStateCreateInfo depth = {};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // With the depth test off, Vulkan performs no depth writes either, so depthWriteEnable has no
    // effect here.
    depth.depthTestEnable = VK_FALSE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_LESS;
    depth.front.compareOp = VK_COMPARE_OP_ALWAYS;
    depth.back.compareOp = VK_COMPARE_OP_ALWAYS;
    VkPipelineColorBlendStateCreateInfo blend = {};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // The count must match the subpass, which has no colour attachments. The shader's output
    // leaves only through the storage image.
    blend.attachmentCount = 0;

    VkGraphicsPipelineCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = m_pipeline.m_stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.layout = m_pipeline.m_pipeline_layout;
    // The draws happen inside the scratch pass, so the pipeline is built against that one and not
    // against m_pipeline.m_renderpass.
    info.renderPass = m_scratch_renderpass;
    info.subpass = 0;
    info.basePipelineIndex = 0;
    result = pfn_vkCreateGraphicsPipelines(m_device, m_pipeline.m_pipeline_cache, 1, &info, nullptr,
                                           &m_pipeline.m_pipeline);
    VKTEST_CHECK_RESULT(result);
}

// One pair of semaphores serves both passes. Pass B can acquire with the same semaphore because
// pass A has waited on it and drained the queue by then.
void swapchain_image_load_store_usage_test::create_semaphores()
{
    VkSemaphoreCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkResult result = pfn_vkCreateSemaphore(m_device, &info, nullptr, &m_acquire_sem);
    VKTEST_CHECK_RESULT(result);
    result = pfn_vkCreateSemaphore(m_device, &info, nullptr, &m_render_complete_sem);
    VKTEST_CHECK_RESULT(result);
}

// Expects the four bytes at br to be the reference doubled: 1, 2, 3, 4 must have become 2, 4, 6,
// 8. Both passes end here, since each gives the shader a last texel that holds the reference.
void swapchain_image_load_store_usage_test::check_bottom_right(const uint8_t *br)
{
    QARN_UTF_EXPECT_U(br[0], ==, m_reference_data[0] * 2);
    QARN_UTF_EXPECT_U(br[1], ==, m_reference_data[1] * 2);
    QARN_UTF_EXPECT_U(br[2], ==, m_reference_data[2] * 2);
    QARN_UTF_EXPECT_U(br[3], ==, m_reference_data[3] * 2);
}

void swapchain_image_load_store_usage_test::run()
{
    create_normal_image();

    // The subpass has no attachments at all, so rasterisation serves only to start fragment shader
    // invocations.
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    VkRenderPassCreateInfo pass_info = {};
    pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    VkResult result = pfn_vkCreateRenderPass(m_device, &pass_info, nullptr, &m_scratch_renderpass);
    VKTEST_CHECK_RESULT(result);
    m_scratch_framebuffer_info = {};
    m_scratch_framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    m_scratch_framebuffer_info.renderPass = m_scratch_renderpass;
    // Without attachments, these dimensions alone bound the area that can be rasterised, so they
    // have to be given explicitly.
    m_scratch_framebuffer_info.width = m_window_rect.extent.width;
    m_scratch_framebuffer_info.height = m_window_rect.extent.height;
    m_scratch_framebuffer_info.layers = 1;
    result = pfn_vkCreateFramebuffer(m_device, &m_scratch_framebuffer_info, nullptr, &m_scratch_framebuffer);
    VKTEST_CHECK_RESULT(result);
    // The pipeline names m_scratch_renderpass, so this can't be moved above the creation of the
    // pass.
    create_pipeline();
    create_semaphores();

    vktest_queue queue(*this, 0, 0);
    queue.fetch_handle();
    vktest_command_buffer command_buffer(*this);
    command_buffer.create();
    vktest_image_layout readback_layout(m_readback_image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    // The tracker must start from the layout the image was created with. Starting it at UNDEFINED
    // would let the driver discard the reference texels.
    vktest_image_layout normal_layout(m_normal_image->m_handle, VK_IMAGE_LAYOUT_PREINITIALIZED);

    command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    normal_layout.transition(
        VK_IMAGE_LAYOUT_GENERAL, command_buffer.m_handle, VK_PIPELINE_STAGE_HOST_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_ACCESS_HOST_WRITE_BIT,
        VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    readback_layout.transition(VK_IMAGE_LAYOUT_GENERAL, command_buffer.m_handle,
                               VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                               VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    command_buffer.end();
    queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // From here on both ordinary images are in GENERAL, which the copies, descriptors and barriers
    // in run_pass take for granted.
    queue.wait_idle();

    // The result is ignored, but the structure starts zeroed: if the query fails and writes
    // nothing, the usage flags read as 0 and pass A is left out.
    VkSurfaceCapabilitiesKHR capabilities = {};
    (void)pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physical_device, m_surface, &capabilities);
    if ((capabilities.supportedUsageFlags & VK_IMAGE_USAGE_STORAGE_BIT) != 0)
    {
        qarn_tpi_printf("Swapchain supports VK_IMAGE_USAGE_STORAGE_BIT.\n");
        run_pass(true, command_buffer, queue);
    }
    else
    {
        qarn_tpi_printf("The swapchain implementation doesn't support VK_IMAGE_USAGE_STORAGE_BIT, hence not "
                        "testing imageStore() targeting a swapchain image\n");
    }
    // This pass must come last because it destroys the semaphores, the scratch objects and the
    // ordinary image that pass A also needs.
    run_pass(false, command_buffer, queue);
}

// Runs one pass in two submissions, with the queue drained after each. The first prepares the
// swapchain image for pass B and is empty for pass A. The second clears the target, draws, and
// makes the result readable by the host. The last texel is then checked; pass A goes on to present
// its image, and pass B releases the shared objects.
void swapchain_image_load_store_usage_test::run_pass(bool store_to_swapchain,
                                                     vktest_command_buffer &command_buffer,
                                                     vktest_queue &queue)
{
    const uint32_t width = m_window_rect.extent.width;
    const uint32_t height = m_window_rect.extent.height;
    qarn_tpi_printf("  Testing: imageLoad from %s image, imageStore to %s image\n\n",
                    store_to_swapchain ? "normal" : "swapchain", store_to_swapchain ? "swapchain" : "normal");

    command_buffer.reset();
    command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    uint32_t image_index = 0;
    // The index is needed while recording, because it decides which image and view the commands
    // refer to.
    VkResult result = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, UINT64_MAX, m_acquire_sem,
                                                VK_NULL_HANDLE, &image_index);
    VKTEST_CHECK_RESULT(result);
    const VkImage swap_image = m_swapchain_color_images[image_index]->m_handle;
    const VkCommandBuffer cmd = command_buffer.m_handle;
    const VkImageSubresourceLayers layers = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};

    if (!store_to_swapchain)
    {
        /* The copy is the first write of the acquired image: it waits on the acquire, and the
         * layout change is chained to that wait. */
        vktest_image_layout swap_layout(swap_image, VK_IMAGE_LAYOUT_UNDEFINED);
        swap_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
        VkImageCopy region = {};
        region.srcSubresource = layers;
        region.srcOffset = {0, 0, 0};
        region.dstSubresource = layers;
        // Only the last texel of the swapchain image is filled, (1, 1) for a 2x2 window, as that
        // is the one checked later. Any source texel would do, since they all hold the reference.
        region.dstOffset = {static_cast<int32_t>(width - 1), static_cast<int32_t>(height - 1), 0};
        region.extent = {1, 1, 1};
        pfn_vkCmdCopyImage(cmd, m_normal_image->m_handle, VK_IMAGE_LAYOUT_GENERAL, swap_image,
                           VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        // The layout stays GENERAL, so this acts as a memory barrier that makes the copied texel
        // visible to the shader's load.
        swap_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    }
    command_buffer.end();
    if (store_to_swapchain)
    {
        // Pass A leaves the acquire semaphore alone here. A binary semaphore can be waited on once
        // per signal, and its second submission is the one that touches the swapchain image.
        queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    }
    else
    {
        const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        queue.submit(command_buffer, &m_acquire_sem, 1, &wait_stage, nullptr, 0, VK_NULL_HANDLE);
    }
    // The command buffer is about to be reset and the descriptor sets rewritten, and neither may
    // happen while the queue still uses them.
    queue.wait_idle();
    command_buffer.reset();
    command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);

    // Pass B stores straight into the readback image and so needs no copy afterwards; pass A
    // stores into the swapchain image and copies the result out.
    const VkImage store_image = store_to_swapchain ? swap_image : m_readback_image->m_handle;
    const VkImageView load_view =
        store_to_swapchain ? m_normal_image_view->m_handle : m_swap_color_views[image_index];
    const VkImageView store_view =
        store_to_swapchain ? m_swap_color_views[image_index] : m_readback_image_view->m_handle;
    // Old contents may be dropped here because the clear below overwrites the whole image.
    vktest_image_layout store_layout(store_image, VK_IMAGE_LAYOUT_UNDEFINED);
    store_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    // The fill differs from the expected result, so a store that never happened is noticed: in an
    // 8-bit normalised format alpha 1.0 becomes 255, while the check wants 8.
    VkClearColorValue clear = {};
    clear.float32[0] = 0.0f;
    clear.float32[1] = 0.25f;
    clear.float32[2] = 0.5f;
    clear.float32[3] = 1.0f;
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    pfn_vkCmdClearColorImage(cmd, store_image, VK_IMAGE_LAYOUT_GENERAL, &clear, 1, &range);
    store_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);

    VkDescriptorImageInfo image_infos[2] = {};
    // The positions are fixed by the loop below: entry 0 goes to set 0, which the shader loads
    // from, and entry 1 to set 1, which it stores to. Storage images are accessed in GENERAL, so
    // both images must be in that layout at the draw.
    image_infos[0] = {VK_NULL_HANDLE, load_view, VK_IMAGE_LAYOUT_GENERAL};
    image_infos[1] = {VK_NULL_HANDLE, store_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[2] = {};
    for (uint32_t i = 0; i < 2; ++i)
    {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = m_pipeline.m_descr_sets[i];
        writes[i].dstBinding = 0;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[i].pImageInfo = &image_infos[i];
    }
    pfn_vkUpdateDescriptorSets(m_device, 2, writes, 0, nullptr);

    VkRenderPassBeginInfo pass = {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = m_scratch_renderpass;
    pass.framebuffer = m_scratch_framebuffer;
    pass.renderArea = {{0, 0}, {width, height}};
    pfn_vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    pfn_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline.m_pipeline);
    pfn_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline.m_pipeline_layout, 0, 1,
                                &m_pipeline.m_descr_sets[0], 0, nullptr);
    pfn_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline.m_pipeline_layout, 1, 1,
                                &m_pipeline.m_descr_sets[1], 0, nullptr);
    pfn_vkCmdDraw(cmd, 3, 1, 0, 0);
    pfn_vkCmdEndRenderPass(cmd);

    if (!store_to_swapchain)
    {
        // The target is the readback image itself, so the shader's writes are made visible to the
        // host directly.
        store_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                                VK_ACCESS_HOST_READ_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    }
    else
    {
        store_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                                VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
        VkImageCopy region = {};
        region.srcSubresource = layers;
        // Copies the bottom right 2x2 block to the same place in the readback image. For a 2x2
        // window the offset is (0, 0); a side below 2 would make it negative.
        region.srcOffset = {static_cast<int32_t>(width - 2), static_cast<int32_t>(height - 2), 0};
        region.dstSubresource = layers;
        region.dstOffset = region.srcOffset;
        region.extent = {2, 2, 1};
        pfn_vkCmdCopyImage(cmd, swap_image, VK_IMAGE_LAYOUT_GENERAL, m_readback_image->m_handle,
                           VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        // The image must be in this layout when it is presented, and the change has to follow the
        // copy, which reads it in GENERAL.
        store_layout.transition(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0,
                                VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
        // run() left this image in GENERAL. A tracker started at UNDEFINED would allow the barrier
        // to throw away the texels just copied.
        vktest_image_layout readback_layout(m_readback_image->m_handle, VK_IMAGE_LAYOUT_GENERAL);
        readback_layout.transition(VK_IMAGE_LAYOUT_GENERAL, cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                   VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                                   VK_ACCESS_HOST_READ_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
    }
    command_buffer.end();
    if (store_to_swapchain)
    {
        // The first barrier on the swapchain image also starts at TOP_OF_PIPE. Waiting at that
        // stage holds back its layout change until the acquire has signalled.
        const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        queue.submit(command_buffer, &m_acquire_sem, 1, &wait_stage, &m_render_complete_sem, 1,
                     VK_NULL_HANDLE);
    }
    else
    {
        /* The acquire was waited on by the copy's submission. */
        queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    }
    queue.wait_idle();

    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    pfn_vkGetImageSubresourceLayout(m_device, m_readback_image->m_handle, &subresource, &layout);
    // The mapping begins at layout.offset, so the texel addresses below leave the offset out,
    // unlike in create_normal_image, which maps from 0 and adds it.
    const uint8_t *pixels = static_cast<const uint8_t *>(m_readback_image->map(layout.offset, layout.size));
    QARN_UTF_ASSERT(pixels);
    uint32_t texels[4] = {};
    // Together with ys this lists the last 2x2 block row by row: (0, 0), (1, 0), (0, 1), (1, 1)
    // for a 2x2 window.
    const uint32_t xs[4] = {width - 2, width - 1, width - 2, width - 1};
    const uint32_t ys[4] = {height - 2, height - 2, height - 1, height - 1};
    for (uint32_t i = 0; i < 4; ++i)
    {
        memcpy(&texels[i], pixels + ys[i] * layout.rowPitch + xs[i] * 4u, 4);
    }
    // Each texel prints as one 32-bit number in host byte order, so on a little-endian host the
    // expected bytes 2, 4, 6, 8 appear as 08060402.
    qarn_tpi_printf("    R0: %08x %08x\n    R1: %08x %08x\n\n", texels[0], texels[1], texels[2], texels[3]);
    // Only the last texel decides the result; the other three are just printed.
    check_bottom_right(pixels + (height - 1) * layout.rowPitch + (width - 1) * 4u);
    m_readback_image->unmap();

    if (store_to_swapchain)
    {
        VkPresentInfoKHR present = {};
        present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &m_render_complete_sem;
        present.swapchainCount = 1;
        present.pSwapchains = &m_swapchain.m_handle;
        present.pImageIndices = &image_index;
        result = pfn_vkQueuePresentKHR(queue.m_handle, &present);
        VKTEST_CHECK_RESULT(result);
        queue.wait_idle();
        // Returning here keeps the semaphores, scratch objects and ordinary image alive for pass
        // B.
        return;
    }
    queue.wait_idle();
    // The queue is idle, so nothing still refers to these objects. Each handle or pointer is set
    // to null after its release so that the destructor skips it.
    pfn_vkDestroySemaphore(m_device, m_acquire_sem, nullptr);
    m_acquire_sem = VK_NULL_HANDLE;
    pfn_vkDestroySemaphore(m_device, m_render_complete_sem, nullptr);
    m_render_complete_sem = VK_NULL_HANDLE;
    pfn_vkDestroyFramebuffer(m_device, m_scratch_framebuffer, nullptr);
    m_scratch_framebuffer = VK_NULL_HANDLE;
    pfn_vkDestroyRenderPass(m_device, m_scratch_renderpass, nullptr);
    m_scratch_renderpass = VK_NULL_HANDLE;
    delete m_normal_image_view;
    m_normal_image_view = nullptr;
    delete m_normal_image;
    m_normal_image = nullptr;
}

void swapchain_image_load_store_usage(qarn_utf_suite *suite)
{
    if (wsi_skip_if_unavailable())
    {
        return;
    }
    swapchain_image_load_store_usage_test test(suite);
    test.setup_and_run();
}
