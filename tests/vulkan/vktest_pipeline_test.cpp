/* Graphics pipelines of the framework: the render pass and its external dependency,
 * framebuffers, the textured default pipeline drawn for real on lavapipe (its fragment loop
 * leaves a known factor in the alpha channel), rebuilding a pipeline, the sampler's anisotropy,
 * and the host copies of the texture and the vertex buffer on a fake device whose row pitch
 * and memory sizes are chosen by the test. */

#include "vktest_test_support.h"

#include <math.h>
#include <string.h>
#include <vector>

#include "vktest_image.h"
#include "vktest_pipeline.h"
#include "vktest_test_doubles.h"

namespace
{
/* ---- Recorders that forward to lavapipe ---------------------------------------------------------- */

struct pipeline_record
{
    // Both lists are deep enough copies to outlive the call: the create info and its arrays need
    // only stay valid while the Vulkan function runs, but the tests read the values afterwards.
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkSubpassDependency> dependencies;
    // True when subpass 0 names a depth attachment, which is separate from merely listing one in
    // attachments.
    bool depth_reference = false;
    int framebuffers = 0;
    int samplers = 0;
    VkBool32 anisotropy = VK_FALSE;
    float max_anisotropy = 0.0f;
};
// Vulkan entry points are plain function pointers with no room for user data, so the recorders
// report through this global. Lists and flags hold the latest call, while the two counters add up
// over a whole test unless it clears them.
pipeline_record seen;
// Read by features_as_asked on each query, so a test has to set it before the code under test asks
// for the features.
bool hide_anisotropy = false;

// Everything is copied before the call is forwarded, so a pass the driver refuses is recorded as
// well. The list counts may be zero, which leaves an empty vector, but at least one subpass must
// be present because the first is read without a check.
VKAPI_ATTR VkResult VKAPI_CALL record_render_pass(VkDevice device, const VkRenderPassCreateInfo *info,
                                                  const VkAllocationCallbacks *allocator, VkRenderPass *out)
{
    seen.attachments.assign(info->pAttachments, info->pAttachments + info->attachmentCount);
    seen.dependencies.assign(info->pDependencies, info->pDependencies + info->dependencyCount);
    seen.depth_reference = info->pSubpasses[0].pDepthStencilAttachment != nullptr;
    return vkCreateRenderPass(device, info, allocator, out);
}
// The count goes up before the driver is called, so it counts attempts. A count of 0 therefore
// proves that creation was not even tried.
VKAPI_ATTR VkResult VKAPI_CALL record_framebuffer(VkDevice device, const VkFramebufferCreateInfo *info,
                                                  const VkAllocationCallbacks *allocator, VkFramebuffer *out)
{
    ++seen.framebuffers;
    return vkCreateFramebuffer(device, info, allocator, out);
}
VKAPI_ATTR VkResult VKAPI_CALL record_sampler(VkDevice device, const VkSamplerCreateInfo *info,
                                              const VkAllocationCallbacks *allocator, VkSampler *out)
{
    ++seen.samplers;
    seen.anisotropy = info->anisotropyEnable;
    seen.max_anisotropy = info->maxAnisotropy;
    return vkCreateSampler(device, info, allocator, out);
}
// The real answer is fetched first and then one feature is cleared. This can take anisotropy away
// from a device but cannot grant it to one that lacks it.
VKAPI_ATTR void VKAPI_CALL features_as_asked(VkPhysicalDevice physical_device, VkPhysicalDeviceFeatures *out)
{
    vkGetPhysicalDeviceFeatures(physical_device, out);
    if (hide_anisotropy)
    {
        out->samplerAnisotropy = VK_FALSE;
    }
}

class pipeline_test : public vk_suite_test
{
  protected:
    // The recorder state is global and would otherwise carry over from one test to the next in the
    // same process, including a hidden feature left switched on.
    void SetUp() override
    {
        vk_suite_test::SetUp();
        seen = pipeline_record();
        hide_anisotropy = false;
    }

    // Swaps four entries of the device's function table for the recorders. These forward to the
    // global Vulkan functions and not through the table, so they cannot call themselves. The swap
    // comes after make_device, hence nothing done while the device is being made is recorded. The
    // caller owns the device and must keep it alive longer than the objects built on it.
    std::unique_ptr<vktest_base> recorded_device()
    {
        std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {});
        base->pfn_vkCreateRenderPass = record_render_pass;
        base->pfn_vkCreateFramebuffer = record_framebuffer;
        base->pfn_vkCreateSampler = record_sampler;
        base->pfn_vkGetPhysicalDeviceFeatures = features_as_asked;
        return base;
    }
};

// Width and height of the square render targets in pixels. The draw test also divides by it to
// turn a pixel centre into a texture coordinate.
const uint32_t target_size = 32;

// The returned structure points into binding and attributes, so the caller must keep both alive
// until the pipeline has been created, and attributes needs room for two entries. Location 0 takes
// four floats at byte 0 for the position, and location 1 takes two floats at byte 16 for the
// texture coordinate.
VkPipelineVertexInputStateCreateInfo quad_vertex_input(VkVertexInputBindingDescription &binding,
                                                       VkVertexInputAttributeDescription *attributes)
{
    binding = {0, VKTEST_QUAD_VERTEX_FLOATS * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX};
    attributes[0] = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    attributes[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 4 * sizeof(float)};
    VkPipelineVertexInputStateCreateInfo input = {};
    input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = 2;
    input.pVertexAttributeDescriptions = attributes;
    return input;
}

/* ---- Render pass and framebuffers ---------------------------------------------------------------- */

TEST_F(pipeline_test, the_render_pass_waits_for_earlier_use_of_its_attachments)
{
    // The masks are the least that each case must contain. The depth case adds late fragment tests
    // on the source side and early fragment tests on the destination side, because depth is last
    // written in the former and first touched in the latter.
    struct
    {
        bool depth;
        VkPipelineStageFlags src_stages, dst_stages;
        VkAccessFlags dst_access;
    } const cases[] = {
        {false, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
        {true, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
    };
    std::unique_ptr<vktest_base> base = recorded_device();
    for (const auto &c : cases)
    {
        // Built anew for each case and destroyed at the end of the round, before the device that
        // both rounds share.
        vktest_pipeline pipeline(m_suite, *base);
        pipeline.set_device(base->m_device);
        ASSERT_TRUE(run(
            [&]()
            {
                pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                            VK_IMAGE_LAYOUT_UNDEFINED,
                                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                            VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D24_UNORM_S8_UINT, c.depth);
            }))
            << last_message();
        EXPECT_NE(pipeline.m_renderpass, VK_NULL_HANDLE);
        EXPECT_EQ(pipeline.m_has_depth, c.depth);
        // Has to be an ASSERT, since element 0 is read below and would not exist in an empty list.
        ASSERT_EQ(seen.attachments.size(), c.depth ? 2u : 1u);
        EXPECT_EQ(seen.depth_reference, c.depth);
        for (const VkAttachmentDescription &attachment : seen.attachments)
        {
            EXPECT_EQ(attachment.flags, VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT);
            EXPECT_EQ(attachment.loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
            EXPECT_EQ(attachment.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
        }
        EXPECT_EQ(seen.attachments[0].finalLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        ASSERT_EQ(seen.dependencies.size(), 1u);
        const VkSubpassDependency &dependency = seen.dependencies[0];
        EXPECT_EQ(dependency.srcSubpass, VK_SUBPASS_EXTERNAL);
        EXPECT_EQ(dependency.dstSubpass, 0u);
        // Masking with the wanted bits before comparing accepts extra stages in the dependency and
        // fails only when a wanted one is missing. The attachment flags above are compared exactly
        // instead.
        EXPECT_EQ(dependency.srcStageMask & c.src_stages, c.src_stages);
        EXPECT_EQ(dependency.dstStageMask & c.dst_stages, c.dst_stages);
        EXPECT_EQ(dependency.dstAccessMask & c.dst_access, c.dst_access);
    }
}

TEST_F(pipeline_test, framebuffers_take_depth_views_only_with_a_depth_attachment)
{
    std::unique_ptr<vktest_base> base = recorded_device();
    vktest_image image(*base, VK_FORMAT_R8G8B8A8_UNORM, target_size, target_size, 1, VK_IMAGE_TILING_OPTIMAL,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 1);
    image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The view starts without an image because the image handle exists only after image.create().
    // The handle is filled in between the two create calls below, and that order must stay.
    vktest_image_view view(*base, VK_NULL_HANDLE, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    ASSERT_TRUE(run(
        [&]()
        {
            image.create();
            view.m_info.image = image.m_handle;
            view.create();
        }))
        << last_message();

    struct
    {
        // Both cases pass a null list of depth views. This is fine for a pass without depth, but
        // must be refused for a pass with depth, where a framebuffer needs a second attachment.
        bool depth;
        bool created;
    } const cases[] = {{false, true}, {true, false}};
    for (const auto &c : cases)
    {
        // Without this reset the framebuffer from the first case would still be counted in the
        // second, which expects 0.
        seen.framebuffers = 0;
        vktest_pipeline pipeline(m_suite, *base);
        pipeline.set_device(base->m_device);
        // Declared outside the lambda so that it can be checked after run returns. When the check
        // inside create_framebuffers fails, the assignment is never reached and it stays null.
        VkFramebuffer *framebuffers = nullptr;
        const bool ended = run(
            [&]()
            {
                pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                                            VK_IMAGE_LAYOUT_UNDEFINED,
                                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                            VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D24_UNORM_S8_UINT, c.depth);
                framebuffers =
                    pipeline.create_framebuffers(target_size, target_size, 1, &view.m_handle, nullptr);
            });
        EXPECT_EQ(ended, c.created) << last_message();
        if (c.created)
        {
            ASSERT_NE(framebuffers, nullptr);
            EXPECT_NE(framebuffers[0], VK_NULL_HANDLE);
            EXPECT_EQ(seen.framebuffers, 1);
            // The test destroys this framebuffer itself, while the view it refers to and the
            // device still exist.
            vkDestroyFramebuffer(base->m_device, framebuffers[0], nullptr);
        }
        else
        {
            EXPECT_TRUE(framed_by(last_message(), "nullptr!=(depth_stencil_attachments) fail [", ")  "))
                << last_message();
            EXPECT_EQ(seen.framebuffers, 0) << "nothing is created before the check";
        }
    }
}

/* ---- The default pipeline, drawn ------------------------------------------------------------------ */

TEST_F(pipeline_test, the_default_pipeline_draws_the_textured_quad_with_its_loop_factor)
{
    std::unique_ptr<vktest_base> base = recorded_device();
    /* A linear target the host can read: the default fragment shader's alpha is the texture's
     * (opaque) times sum / 100, which the 512-step loop makes about 1.0039 x (u + v) / 2. */
    vktest_image target(*base, VK_FORMAT_R8G8B8A8_UNORM, target_size, target_size, 1, VK_IMAGE_TILING_LINEAR,
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 1);
    target.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    vktest_image_view view(*base, VK_NULL_HANDLE, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    // The target, its view, the command buffer and the queue are declared outside the inner block,
    // so they outlive the pipeline. The pixels are read once the pipeline is gone.
    vktest_command_buffer commands(*base);
    vktest_queue queue(*base, 0, 0);
    {
        vktest_textured_pipeline pipeline(m_suite, *base);
        const bool ended = run(
            [&]()
            {
                target.create();
                view.m_info.image = target.m_handle;
                view.create();
                commands.create();
                queue.fetch_handle();
                // Takes the device handle as well, which is why this test has no separate
                // set_device call. It comes first because the later steps create objects on that
                // device.
                pipeline.init_command_buffer(base->m_device, false);
                pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                                            VK_IMAGE_LAYOUT_UNDEFINED,
                                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                            VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D24_UNORM_S8_UINT, false);
                VkFramebuffer *framebuffers =
                    pipeline.create_framebuffers(target_size, target_size, 1, &view.m_handle, nullptr);
                pipeline.setup_default_pipeline(target_size, target_size);
                // The barrier goes into the pipeline's own command buffer, while the draw is
                // recorded into commands. The barrier has to be submitted and finished first, so
                // that the texture is ready when the fragment shader samples it.
                pipeline.record_texture_barrier();
                queue.submit(pipeline.m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
                queue.wait_idle();
                pipeline.record_draw(framebuffers[0], target_size, target_size, VKTEST_QUAD_VERTEX_COUNT,
                                     true, commands, 3);
                queue.submit(commands, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
                // Waiting here is needed twice over: a framebuffer must not be destroyed while
                // submitted work uses it, and the host must not read the target before the draw
                // has ended.
                queue.wait_idle();
                vkDestroyFramebuffer(base->m_device, framebuffers[0], nullptr);
            });
        ASSERT_TRUE(ended) << last_message();
        EXPECT_NE(pipeline.m_descr_sets[0], VK_NULL_HANDLE);
        EXPECT_EQ(pipeline.m_descr_set_count, 1u);
        EXPECT_EQ(pipeline.m_descr_layouts[0], pipeline.m_descr_layout);
    }

    // The driver chooses where the rows of a linear image lie. The pitch may exceed the 32 * 4 =
    // 128 bytes that a row of pixels fills, so it has to be asked for and not computed.
    VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    vkGetImageSubresourceLayout(base->m_device, target.m_handle, &subresource, &layout);
    const uint8_t *pixels = nullptr;
    ASSERT_TRUE(run([&]() { pixels = static_cast<const uint8_t *>(target.map(0, VK_WHOLE_SIZE)); }));
    ASSERT_NE(pixels, nullptr);
    // The two opposite corners give the lowest and highest alpha, and the others lie in between,
    // two of them off the diagonal.
    const uint32_t points[][2] = {{0, 0}, {8, 24}, {24, 24}, {31, 31}, {16, 3}};
    for (const auto &p : points)
    {
        // Pixel (8, 24) lies 24 row pitches plus 8 * 4 = 32 bytes past the start of the image.
        const uint8_t *texel = pixels + layout.offset + p[1] * layout.rowPitch + p[0] * 4;
        const double u = (p[0] + 0.5) / target_size;
        const double v = (p[1] + 0.5) / target_size;
        // Closed form of the sum of 512 terms 1, 1/1.01, 1/1.01^2 and so on, divided by 100, which
        // gives about 1.004. At (24, 24) both coordinates are 24.5 / 32 = 0.765625, so the
        // expected alpha is 0.765625 * 1.004 * 255, about 196. At (31, 31) it is about 252, still
        // below 255, so clamping does not come into play. The tolerance of 2 leaves room for
        // rounding to 8 bits and for the shader's float arithmetic.
        const double factor = (1.0 - pow(1.0 / 1.01, 512)) / (1.0 - 1.0 / 1.01) / 100.0;
        const double expected = (u + v) / 2.0 * factor * 255.0;
        EXPECT_NEAR(texel[3], expected, 2.0) << "alpha at " << p[0] << "," << p[1];
    }
    target.unmap();
}

TEST_F(pipeline_test, a_destroyed_pipeline_can_be_created_again_on_the_same_pass_and_shaders)
{
    std::unique_ptr<vktest_base> base = recorded_device();
    vktest_textured_pipeline pipeline(m_suite, *base);
    // Used only to show that the setup made a pipeline. It is not compared with the second one,
    // because a driver may hand out the same handle value again after a destroy.
    VkPipeline first = VK_NULL_HANDLE;
    ASSERT_TRUE(run(
        [&]()
        {
            pipeline.init_command_buffer(base->m_device, false);
            pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                                        VK_IMAGE_LAYOUT_UNDEFINED,
                                        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                        VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D24_UNORM_S8_UINT, true);
            pipeline.setup_default_pipeline(target_size, target_size);
            first = pipeline.m_pipeline;
        }))
        << last_message();
    ASSERT_NE(first, VK_NULL_HANDLE);
    // Remembered so that the end of the test can tell that these objects were kept and not
    // replaced by equal new ones.
    const VkRenderPass render_pass = pipeline.m_renderpass;
    const VkShaderModule vertex = pipeline.m_vertex_shader_module;

    // Removes the pipeline, its cache and its layout, and resets their handles to null. The render
    // pass and the shader modules remain, and the rebuild below relies on them.
    pipeline.destroy_pipeline();
    EXPECT_EQ(pipeline.m_pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(pipeline.m_pipeline_cache, VK_NULL_HANDLE);
    EXPECT_EQ(pipeline.m_pipeline_layout, VK_NULL_HANDLE);

    VkVertexInputBindingDescription binding;
    VkVertexInputAttributeDescription attributes[2];
    // binding and attributes are locals of the test and not of the lambda, since input still
    // points to them when the pipeline is created.
    const VkPipelineVertexInputStateCreateInfo input = quad_vertex_input(binding, attributes);
    VkPipelineColorBlendAttachmentState blend = {};
    // Enables writes to all four channels. The zeroed structure turns blending off but would also
    // mask out every channel, so nothing would reach the target.
    blend.colorWriteMask = 0xF;
    ASSERT_TRUE(run(
        [&]()
        {
            pipeline.create_graphics_pipeline(1, &blend, true, &input, nullptr,
                                              static_cast<float>(target_size),
                                              static_cast<float>(target_size));
        }))
        << last_message();
    EXPECT_NE(pipeline.m_pipeline, VK_NULL_HANDLE);
    EXPECT_NE(pipeline.m_pipeline_cache, VK_NULL_HANDLE);
    EXPECT_NE(pipeline.m_pipeline_layout, VK_NULL_HANDLE);
    EXPECT_EQ(pipeline.m_renderpass, render_pass);
    EXPECT_EQ(pipeline.m_vertex_shader_module, vertex);
}

TEST_F(pipeline_test, the_sampler_asks_for_anisotropy_only_where_the_device_has_it)
{
    // The first round needs a device that really offers anisotropy, as it expects the sampler to
    // enable it. The second round runs on the same device with the feature masked out.
    const bool hidden[] = {false, true};
    std::unique_ptr<vktest_base> base = recorded_device();
    // Sixteen texels of four bytes. Their values do not matter here, as only the sampler's
    // settings are checked.
    const uint8_t texels[4 * 4 * 4] = {};
    for (bool hide : hidden)
    {
        hide_anisotropy = hide;
        vktest_textured_pipeline pipeline(m_suite, *base);
        ASSERT_TRUE(run(
            [&]()
            {
                pipeline.set_device(base->m_device);
                pipeline.create_texture_and_sampler(4, 4, VK_FORMAT_R8G8B8A8_UNORM, 4, texels);
            }))
            << last_message();
        EXPECT_NE(pipeline.m_tex_sampler, VK_NULL_HANDLE);
        EXPECT_EQ(seen.anisotropy, hide ? VK_FALSE : VK_TRUE) << "feature hidden: " << hide;
        // Expected in both rounds: 1.0 is the smallest value that Vulkan accepts when anisotropy
        // is enabled, and the field is ignored when it is not.
        EXPECT_EQ(seen.max_anisotropy, 1.0f);
    }
}

TEST_F(pipeline_test, a_texture_barrier_needs_a_texture)
{
    std::unique_ptr<vktest_base> base = recorded_device();
    vktest_textured_pipeline pipeline(m_suite, *base);
    EXPECT_FALSE(run(
        [&]()
        {
            // Only the command buffer is set up and no texture is created, so m_tex_image is still
            // null when the barrier is asked for.
            pipeline.init_command_buffer(base->m_device, false);
            pipeline.record_texture_barrier();
        }));
    EXPECT_TRUE(framed_by(last_message(), "m_tex_image!=nullptr fail [", ")  ")) << last_message();
    /* The command buffer was left recording by the jump; a reset brings it back. */
    vkResetCommandBuffer(pipeline.m_command_buffer.m_handle, 0);
}

/* ---- Host copies, on a fake device ------------------------------------------------------------- */

unsigned char mapped_bytes[1024];
// Wider than the 8 * 4 = 32 bytes of a row in the texture test, which leaves 16 bytes of padding
// after each row. With the offset of 16 the rows start at bytes 16, 64 and 112. Code that ignored
// the pitch or the offset would write to other places.
const VkDeviceSize fake_row_pitch = 48;
const VkDeviceSize fake_offset = 16;

// Each mapping returns the start of the same static array, whatever memory or offset was asked
// for. The bytes therefore stay readable after unmapping and after the pipeline is gone, but two
// allocations mapped in one test would overwrite each other.
VKAPI_ATTR VkResult VKAPI_CALL map_prefilled(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize,
                                             VkMemoryMapFlags, void **data)
{
    *data = mapped_bytes;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_create_image(VkDevice, const VkImageCreateInfo *,
                                                 const VkAllocationCallbacks *, VkImage *image)
{
    *image = fake_handle<VkImage>();
    return VK_SUCCESS;
}
// The size equals that of the array behind map_prefilled, so a write that stays within the
// allocation also stays within the array. The type mask has only bit 0 set, which allows memory
// type 0 alone.
VKAPI_ATTR void VKAPI_CALL fake_image_requirements(VkDevice, VkImage, VkMemoryRequirements *requirements)
{
    requirements->size = sizeof(mapped_bytes);
    requirements->alignment = 16;
    requirements->memoryTypeBits = 0x1;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_bind_image(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize)
{
    return VK_SUCCESS;
}
// Gives the same answer for any subresource. The size is what is left of the array after the
// offset, 1024 - 16 = 1008 bytes.
VKAPI_ATTR void VKAPI_CALL fake_subresource_layout(VkDevice, VkImage, const VkImageSubresource *,
                                                   VkSubresourceLayout *layout)
{
    layout->offset = fake_offset;
    layout->rowPitch = fake_row_pitch;
    layout->size = sizeof(mapped_bytes) - fake_offset;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_create_view(VkDevice, const VkImageViewCreateInfo *,
                                                const VkAllocationCallbacks *, VkImageView *view)
{
    *view = fake_handle<VkImageView>();
    return VK_SUCCESS;
}
// Does nothing, because the view handle was made up by fake_create_view and has nothing behind it
// to release.
VKAPI_ATTR void VKAPI_CALL fake_destroy_view(VkDevice, VkImageView, const VkAllocationCallbacks *) {}
VKAPI_ATTR VkResult VKAPI_CALL fake_device_idle(VkDevice)
{
    return VK_SUCCESS;
}

// Must run before a pipeline uses the target, so that no made-up image or view handle reaches a
// real driver. The vertex buffer test calls it too, for the sake of map_prefilled.
void use_fake_images(fake_target &target)
{
    target.pfn_vkMapMemory = map_prefilled;
    target.pfn_vkCreateImage = fake_create_image;
    target.pfn_vkGetImageMemoryRequirements = fake_image_requirements;
    target.pfn_vkBindImageMemory = fake_bind_image;
    target.pfn_vkGetImageSubresourceLayout = fake_subresource_layout;
    target.pfn_vkCreateImageView = fake_create_view;
    target.pfn_vkDestroyImageView = fake_destroy_view;
    target.pfn_vkDeviceWaitIdle = fake_device_idle;
}

TEST_F(pipeline_test, texture_rows_go_to_the_row_pitch_and_leave_the_padding_alone)
{
    fake_target target(false);
    use_fake_images(target);
    // Fills the array with a marker before the copy, so that a byte the copy did not touch can be
    // recognised later.
    memset(mapped_bytes, 0xAA, sizeof(mapped_bytes));
    const uint32_t width = 8, height = 3, texel_size = 4;
    std::vector<uint8_t> texels(width * height * texel_size);
    for (size_t i = 0; i < texels.size(); ++i)
    {
        // The 8 * 3 * 4 = 96 bytes get the values 1 to 96. These are all different and all below
        // the marker 0xAA (170), so neither a misplaced byte nor a skipped one can pass unnoticed.
        texels[i] = static_cast<uint8_t>(i + 1);
    }
    {
        vktest_textured_pipeline pipeline(m_suite, target);
        pipeline.set_device(target.m_device);
        ASSERT_TRUE(run(
            [&]()
            { pipeline.create_texture(width, height, VK_FORMAT_R8G8B8A8_UNORM, texel_size, texels.data()); }))
            << last_message();
    }
    const size_t row_size = width * texel_size;
    for (size_t byte = 0; byte < sizeof(mapped_bytes); ++byte)
    {
        // A byte belongs to the texture if it lies in one of the three pitches after the offset
        // and in the first 32 bytes of its pitch. Byte 70 is 54 past the offset, so it is row 1,
        // column 6, and must equal texels[38], which is 39. Byte 50 is 34 past the offset and
        // therefore padding. From byte 160 on, everything must still hold the marker.
        const bool inside = byte >= fake_offset && byte < fake_offset + height * fake_row_pitch &&
                            (byte - fake_offset) % fake_row_pitch < row_size;
        if (inside)
        {
            const size_t row = (byte - fake_offset) / fake_row_pitch;
            const size_t column = (byte - fake_offset) % fake_row_pitch;
            ASSERT_EQ(mapped_bytes[byte], texels[row * row_size + column]) << "byte " << byte;
        }
        else
        {
            ASSERT_EQ(mapped_bytes[byte], 0xAA) << "byte " << byte << " is not the texture's";
        }
    }

    vktest_textured_pipeline empty(m_suite, target);
    empty.set_device(target.m_device);
    EXPECT_FALSE(
        run([&]() { empty.create_texture(width, height, VK_FORMAT_R8G8B8A8_UNORM, texel_size, nullptr); }));
    EXPECT_TRUE(framed_by(last_message(), "nullptr!=(data) fail [", ")  ")) << last_message();
    // The null data is refused before an image is created, so nothing is left half built.
    EXPECT_EQ(empty.m_tex_image, VK_NULL_HANDLE);
}

TEST_F(pipeline_test, the_vertex_buffer_gets_exactly_the_given_bytes)
{
    fake_target target(false);
    use_fake_images(target);
    memset(mapped_bytes, 0xAA, sizeof(mapped_bytes));
    // The remaining 97 bytes are zero, which differs from the marker, so a copy that stopped early
    // would show up in the comparison.
    const uint8_t data[100] = {1, 2, 3};
    {
        vktest_pipeline pipeline(m_suite, target);
        pipeline.set_device(target.m_device);
        // Drops what was recorded before, so that the list then holds just the allocation made for
        // the vertex buffer.
        fake.allocated_types.clear();
        ASSERT_TRUE(run([&]() { pipeline.create_vertex_buffer(0, data, sizeof(data)); })) << last_message();
        EXPECT_NE(pipeline.m_vbo_buffer, VK_NULL_HANDLE);
        ASSERT_EQ(fake.allocated_types.size(), 1u);
        EXPECT_EQ(fake.allocated_types[0], 0u) << "host-visible, coherent memory";
    }
    // Read after the pipeline's destruction, which works because the mapped memory is the static
    // array.
    EXPECT_EQ(memcmp(mapped_bytes, data, sizeof(data)), 0);
    /* The fake buffer needs 256 bytes: the rest stays as it was. */
    for (size_t byte = sizeof(data); byte < 256; ++byte)
    {
        ASSERT_EQ(mapped_bytes[byte], 0xAA) << "byte " << byte;
    }
}

/* ---- Built-in data --------------------------------------------------------------------------------- */

TEST(builtin_data, shaders_are_spirv_and_the_texture_is_opaque)
{
    const vktest_blob_index shaders[] = {VKTEST_BLOB_DEFAULT_FRAGMENT_SHADER,
                                         VKTEST_BLOB_DEFAULT_VERTEX_SHADER,
                                         VKTEST_BLOB_SAMPLING_FRAGMENT_SHADER};
    for (vktest_blob_index index : shaders)
    {
        const vktest_blob &blob = vktest_default_blobs[index];
        // A SPIR-V module begins with a header of five 32-bit words, 20 bytes, so a valid one must
        // be longer. The whole module is made of such words, hence the check for a multiple of 4.
        ASSERT_GT(blob.size, 20u);
        EXPECT_EQ(blob.size % 4, 0u);
        // Compared as a host word, so a blob stored in the other byte order would fail.
        EXPECT_EQ(static_cast<const uint32_t *>(blob.data)[0], 0x07230203u)
            << "SPIR-V magic of blob " << index;
    }
    const vktest_blob &texture = vktest_default_blobs[VKTEST_BLOB_DEFAULT_TEXTURE];
    ASSERT_EQ(texture.size, VKTEST_DEFAULT_TEXTURE_WIDTH * VKTEST_DEFAULT_TEXTURE_HEIGHT * 4u);
    // Starts at byte 3 and steps by 4 to visit the alpha of each texel. The draw test depends on
    // it being 255, since it takes the alpha it reads back to be the shader's factor alone.
    for (size_t i = 3; i < texture.size; i += 4)
    {
        ASSERT_EQ(static_cast<const uint8_t *>(texture.data)[i], 255) << "texel " << i / 4;
    }
    /* Two triangles covering the window, all at z 0 and w 1. */
    const float corners[6][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1},
                                 {1, 1, 1, 1},   {-1, 1, 0, 1}, {-1, -1, 0, 0}};
    for (int v = 0; v < 6; ++v)
    {
        // Each vertex holds x, y, z, w, u, v in this order, which matches the offsets in
        // quad_vertex_input. The corner table leaves out z and w, so its columns 2 and 3 are
        // compared with floats 4 and 5. Position (-1, -1) carries texture coordinate (0, 0) and
        // (1, 1) carries (1, 1), which is why the draw test can derive u and v from the pixel
        // position.
        const float *vertex = vktest_default_quad + v * VKTEST_QUAD_VERTEX_FLOATS;
        EXPECT_EQ(vertex[0], corners[v][0]);
        EXPECT_EQ(vertex[1], corners[v][1]);
        EXPECT_EQ(vertex[2], 0.0f);
        EXPECT_EQ(vertex[3], 1.0f);
        EXPECT_EQ(vertex[4], corners[v][2]);
        EXPECT_EQ(vertex[5], corners[v][3]);
    }
}
} // namespace
