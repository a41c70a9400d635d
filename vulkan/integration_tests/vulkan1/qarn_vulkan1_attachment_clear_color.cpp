/* clear_color: a render pass clears a linear colour and an optimal depth-stencil attachment; the
 * colour image is read back on the CPU. */

#include "qarn_utf_check.h"
#include "qarn_vulkan1_helpers.h"
#include "qarn_vulkan1_integration_suite.h"

namespace
{
// Both images, the framebuffer and the render area take this size, and the read-back loop walks
// the same extent: 27 rows of 64 x 4 = 256 texel bytes.
constexpr uint32_t clear_width = 64;
constexpr uint32_t clear_height = 27;

/* Ends the test with a Skip when the device lacks an optional capability the test needs. */
bool clear_color_capabilities_present(VkPhysicalDevice physical_device)
{
    VkFormatProperties color_props;
    vkGetPhysicalDeviceFormatProperties(physical_device, VK_FORMAT_R8G8B8A8_UNORM, &color_props);
    // Vulkan reports linear and optimal tiling features separately, so support for the format in
    // optimal tiling says nothing here. The colour image must be linear because the CPU walks its
    // texels in place, without a copy to a buffer.
    if ((color_props.linearTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) == 0)
    {
        qarn_utf_test_skip(
            "Linear VK_FORMAT_R8G8B8A8_UNORM colour attachments are not supported - skipping test.");
        return false;
    }
    VkFormatProperties ds_props;
    vkGetPhysicalDeviceFormatProperties(physical_device, VK_FORMAT_D24_UNORM_S8_UINT, &ds_props);
    // Vulkan does not require every device to offer this depth-stencil format, so its absence is a
    // Skip and not a failure. Optimal tiling is enough because this image is not mapped.
    if ((ds_props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) == 0)
    {
        qarn_utf_test_skip("Optimal VK_FORMAT_D24_UNORM_S8_UINT depth-stencil attachments are not supported "
                           "- skipping test.");
        return false;
    }
    return true;
}
} // namespace

// The GPU work is one submission: an empty render pass whose load operations do the clearing, then
// a barrier towards the host. A fence wait separates it from the byte compare through a mapping.
// Set-up results go through fatal checks, so the code after each check relies on its handle being
// valid.
void clear_color(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queue_family_index = 0;

    VkResult result = vulkan1_create_instance(&instance, nullptr, 0, nullptr);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    result = vulkan1_select_physical_device(&test_suite->fixture_pool, &instance, &physical_device);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    // The format query needs just a physical device, so it runs before the logical device exists
    // and a Skip has only the instance to undo.
    if (!clear_color_capabilities_present(physical_device))
    {
        vulkan1_destroy_instance(instance);
        return;
    }
    // Create flags 0 ask for an unprotected queue, the kind vkGetDeviceQueue can fetch; a queue
    // made with flags needs vkGetDeviceQueue2. The family index written here also serves the
    // command pool and the barrier.
    result = vulkan1_create_device(&instance, &physical_device, &device, &queue_family_index, 0, 0, nullptr);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    /* Images: the colour image is read by the CPU, so its memory must be host-visible and coherent. */
    VkImageCreateInfo img_info = {};
    img_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    img_info.imageType = VK_IMAGE_TYPE_2D;
    img_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    img_info.extent = {clear_width, clear_height, 1};
    img_info.mipLevels = 1;
    img_info.arrayLayers = 1;
    img_info.samples = VK_SAMPLE_COUNT_1_BIT;
    // The read-back computes byte positions from vkGetImageSubresourceLayout, which suits a linear
    // image; with optimal tiling the place of a texel is up to the driver.
    img_info.tiling = VK_IMAGE_TILING_LINEAR;
    img_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    img_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    img_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage color_image = VK_NULL_HANDLE;
    VkDeviceMemory color_memory = VK_NULL_HANDLE;
    // Coherent memory lets the test read without vkInvalidateMappedMemoryRanges; a type that is
    // merely host-visible would need that call after mapping.
    result = vulkan1_create_image(&color_image, &img_info, &color_memory, &physical_device, &device,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    // The structure is reused, so extent, mip, layer and sample settings carry over and both
    // images fit one framebuffer. Required flags 0 accept any allowed unprotected memory type,
    // since the CPU does not touch this image.
    img_info.format = VK_FORMAT_D24_UNORM_S8_UINT;
    img_info.tiling = VK_IMAGE_TILING_OPTIMAL;
    img_info.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    VkImage ds_image = VK_NULL_HANDLE;
    VkDeviceMemory ds_memory = VK_NULL_HANDLE;
    result = vulkan1_create_image(&ds_image, &img_info, &ds_memory, &physical_device, &device, 0);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    VkCommandPool cmdpool = VK_NULL_HANDLE;
    {
        VkCommandPoolCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        info.queueFamilyIndex = queue_family_index;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateCommandPool(device, &info, nullptr, &cmdpool)));
    }
    VkCommandBuffer cmdbuffer = VK_NULL_HANDLE;
    {
        VkCommandBufferAllocateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        info.commandPool = cmdpool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkAllocateCommandBuffers(device, &info, &cmdbuffer)));
    }

    VkImageView color_view = VK_NULL_HANDLE;
    VkImageView ds_view = VK_NULL_HANDLE;
    {
        VkImageViewCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = color_image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        // Views used as framebuffer attachments must have identity swizzles.
        info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateImageView(device, &info, nullptr, &color_view)));
        // Image, format and aspect change for the second view; the rest carries over. Both aspects
        // are named because the pass clears depth and stencil.
        info.image = ds_image;
        info.format = VK_FORMAT_D24_UNORM_S8_UINT;
        info.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateImageView(device, &info, nullptr, &ds_view)));
    }

    VkRenderPass renderpass = VK_NULL_HANDLE;
    {
        VkAttachmentDescription attachments[2] = {};
        attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
        attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
        // No draw is recorded, so this load operation alone produces the colour that is checked,
        // and STORE keeps it readable after the pass.
        attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // UNDEFINED matches a freshly created image and lets the driver drop old contents, which
        // costs nothing because the clear covers the full area.
        attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The barrier after the pass names this layout as its oldLayout; if one changes, the other
        // must follow.
        attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments[1].format = VK_FORMAT_D24_UNORM_S8_UINT;
        attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
        attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // In a combined format loadOp and storeOp cover depth alone; stencil is cleared and kept
        // by its own pair.
        attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // The first member is an index into attachments: 0 is colour, 1 is depth-stencil. The
        // framebuffer's views and the clear values follow the same numbering, so reordering one
        // means reordering all.
        const VkAttachmentReference color_ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference ds_ref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass = {};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &color_ref;
        subpass.pDepthStencilAttachment = &ds_ref;
        VkRenderPassCreateInfo rp_info = {};
        rp_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rp_info.attachmentCount = 2;
        rp_info.pAttachments = attachments;
        rp_info.subpassCount = 1;
        rp_info.pSubpasses = &subpass;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateRenderPass(device, &rp_info, nullptr, &renderpass)));
    }

    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    {
        const VkImageView views[2] = {color_view, ds_view};
        VkFramebufferCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = renderpass;
        info.attachmentCount = 2;
        info.pAttachments = views;
        info.width = clear_width;
        info.height = clear_height;
        info.layers = 1;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateFramebuffer(device, &info, nullptr, &framebuffer)));
    }

    {
        VkCommandBufferBeginInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkBeginCommandBuffer(cmdbuffer, &info)));
    }
    VkClearValue clear_values[2] = {};
    // UNORM conversion multiplies by 255: 1.0 gives 255, 0.5 gives 127.5, 0.25 gives 63.75 and
    // 0.125 gives 31.875. Rounded to nearest, with the half going up, these are the 255, 128, 64
    // and 32 compared below, so edit both places together.
    clear_values[0].color = {{1.0f, 0.5f, 0.25f, 0.125f}};
    clear_values[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo rp_begin = {};
    rp_begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp_begin.renderPass = renderpass;
    rp_begin.framebuffer = framebuffer;
    rp_begin.renderArea = {{0, 0}, {clear_width, clear_height}};
    rp_begin.clearValueCount = 2;
    rp_begin.pClearValues = clear_values;
    // Beginning the pass runs the load operations and ending it runs the store operations, so no
    // pipeline or draw is needed in between.
    vkCmdBeginRenderPass(cmdbuffer, &rp_begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdEndRenderPass(cmdbuffer);

    // Makes the colour writes visible to host reads and moves the image to GENERAL, a layout in
    // which the host may read a linear image. Equal family indices mean that no queue ownership is
    // transferred.
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = queue_family_index;
    barrier.dstQueueFamilyIndex = queue_family_index;
    barrier.image = color_image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmdbuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &barrier);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkEndCommandBuffer(cmdbuffer)));

    VkFence fence = VK_NULL_HANDLE;
    {
        // With no flags the fence starts unsignalled; a signalled one would let the wait return
        // before the GPU is done.
        VkFenceCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateFence(device, &info, nullptr, &fence)));
    }
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, queue_family_index, 0, &queue);
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmdbuffer;
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkQueueSubmit(queue, 1, &submit, fence)));
    // The timeout is the largest 64-bit value, so in effect the wait has no limit. It must succeed
    // before the mapping is read and before the objects used by the submission are destroyed.
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkWaitForFences(device, 1, &fence, 1, ~0ULL)));

    VkMemoryRequirements memory_requirements;
    // The size is the one vulkan1_create_image allocated, and the image is bound at offset 0, so
    // the mapping covers the whole image and layout.offset counts from data.
    vkGetImageMemoryRequirements(device, color_image, &memory_requirements);
    uint8_t *data = nullptr;
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkMapMemory(device, color_memory, 0, memory_requirements.size, 0,
                                                         reinterpret_cast<void **>(&data))));
    QARN_UTF_ASSERT_P(nullptr, !=, data);

    /* Rows may be padded: every row starts at offset + y x rowPitch. */
    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    vkGetImageSubresourceLayout(device, color_image, &subresource, &layout);
    const uint32_t r = 255, g = 128, b = 64, a = 32;
    for (uint32_t y = 0; y < clear_height; ++y)
    {
        // The start is recomputed for each row instead of letting idx run on. With a rowPitch of
        // 320, row 2 starts at offset + 640 and its texels end at offset + 896, leaving 64 bytes
        // of padding to jump over.
        VkDeviceSize idx = layout.offset + y * layout.rowPitch;
        for (uint32_t x = 0; x < clear_width; ++x)
        {
            // The format stores its channels as bytes in R, G, B, A order, so four increments
            // consume one texel.
            QARN_UTF_EXPECT_U(data[idx++], ==, r);
            QARN_UTF_EXPECT_U(data[idx++], ==, g);
            QARN_UTF_EXPECT_U(data[idx++], ==, b);
            QARN_UTF_EXPECT_U(data[idx++], ==, a);
        }
    }

    // Teardown relies on the finished fence wait. The framebuffer goes before the views it refers
    // to, the views before their images and the images before the memory bound to them; the device
    // follows its child objects, and the instance comes last.
    vkUnmapMemory(device, color_memory);
    vkDestroyFence(device, fence, nullptr);
    vkDestroyRenderPass(device, renderpass, nullptr);
    vkDestroyFramebuffer(device, framebuffer, nullptr);
    vkDestroyImageView(device, color_view, nullptr);
    vkDestroyImageView(device, ds_view, nullptr);
    vkFreeCommandBuffers(device, cmdpool, 1, &cmdbuffer);
    vkDestroyCommandPool(device, cmdpool, nullptr);
    vkDestroyImage(device, color_image, nullptr);
    vkDestroyImage(device, ds_image, nullptr);
    vkFreeMemory(device, color_memory, nullptr);
    vkFreeMemory(device, ds_memory, nullptr);
    vkDestroyDevice(device, nullptr);
    vulkan1_destroy_instance(instance);
}
