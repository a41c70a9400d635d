/*
 * Creates or wraps images, makes views of them, clears one layer of a swapchain image, and tracks
 * an image's layout across barriers. The m_owns flag separates images made here, which destroy()
 * releases, from swapchain images, whose handles belong to the swapchain. A swapchain image can
 * also be replaced by one of its own: create_handle() makes it from the prepared create info, and
 * bind_swapchain_memory() then ties it to a swapchain slot. Layout tracking stands apart from the
 * image classes, so the caller has to give the tracker the right starting layout.
 */
#include "vktest_image.h"

#include "vktest_command.h"

vktest_image::vktest_image(vktest_target &target, VkFormat format, uint32_t width, uint32_t height,
                           uint32_t mip_levels, VkImageTiling tiling, VkImageUsageFlags usage,
                           uint32_t array_layers)
    : m_target(target), m_owns(false), m_handle(VK_NULL_HANDLE), m_info(), m_memory(VK_NULL_HANDLE),
      m_memreqs()
{
    m_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    m_info.flags = 0;
    m_info.imageType = VK_IMAGE_TYPE_2D;
    m_info.format = format;
    m_info.extent = {width, height, 1};
    m_info.mipLevels = mip_levels;
    m_info.arrayLayers = array_layers;
    m_info.samples = VK_SAMPLE_COUNT_1_BIT;
    m_info.tiling = tiling;
    m_info.usage = usage;
    m_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    m_info.queueFamilyIndexCount = 0;
    m_info.pQueueFamilyIndices = nullptr;
    // Preinitialized keeps data that the host writes into a linear image before its first
    // transition. A first barrier that started from the undefined layout could discard that data.
    m_info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
}

vktest_image::~vktest_image()
{
    destroy();
}

void vktest_image::destroy()
{
    // Memory exists only if create() allocated it, so a wrapped image skips this step.
    if (m_memory != VK_NULL_HANDLE)
    {
        m_target.pfn_vkFreeMemory(m_target.device(), m_memory, nullptr);
        m_memory = VK_NULL_HANDLE;
    }
    // A wrapped handle is neither destroyed nor cleared, so a swapchain image still refers to its
    // image after destroy(). Once an owned image is destroyed, the cleared fields make a second
    // call harmless.
    if (m_owns && m_handle != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyImage(m_target.device(), m_handle, nullptr);
        m_handle = VK_NULL_HANDLE;
        m_owns = false;
    }
}

VkResult vktest_image::create_handle()
{
    // Releases an earlier owned image and its memory first, so the method can be called
    // repeatedly, for example after a change to m_info. A wrapped handle is merely dropped, since
    // the swapchain keeps that image.
    destroy();
    VkImage created = VK_NULL_HANDLE;
    const VkResult result = m_target.pfn_vkCreateImage(m_target.device(), &m_info, nullptr, &created);
    m_owns = result == VK_SUCCESS;
    /* A failed creation leaves no handle behind, not even a wrapped one. */
    m_handle = m_owns ? created : VK_NULL_HANDLE;
    // The result is returned unchecked, so a caller can test for an expected failure. No memory is
    // bound yet.
    return result;
}

VkResult vktest_image::create()
{
    // An existing handle, whether wrapped or made by create_handle(), is left as it is. No memory
    // is allocated for it here, so after create_handle() the caller has to do the binding.
    if (m_handle != VK_NULL_HANDLE)
    {
        return VK_SUCCESS;
    }
    VkResult result = create_handle();
    VKTEST_CHECK_RESULT(result);
    m_target.pfn_vkGetImageMemoryRequirements(m_target.device(), m_handle, &m_memreqs);

    /* Linear images are the ones the host reads and writes through map. */
    const VkMemoryPropertyFlags wanted =
        m_info.tiling == VK_IMAGE_TILING_LINEAR
            ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
            : 0;
    // Optimal images pass no property wish, which leaves the choice to the types allowed by
    // m_memreqs. The allocation takes the size reported by the driver, which can exceed width
    // times height times texel size because of padding and alignment.
    VkMemoryAllocateInfo allocate_info = {};
    allocate_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate_info.allocationSize = m_memreqs.size;
    allocate_info.memoryTypeIndex = m_target.find_memory_type_index(m_memreqs, wanted);
    result = m_target.pfn_vkAllocateMemory(m_target.device(), &allocate_info, nullptr, &m_memory);
    VKTEST_CHECK_RESULT(result);
    result = m_target.pfn_vkBindImageMemory(m_target.device(), m_handle, m_memory, 0);
    VKTEST_CHECK_RESULT(result);
    return VK_SUCCESS;
}

void *vktest_image::map(VkDeviceSize offset, VkDeviceSize size)
{
    // Also null for swapchain images, as their memory never passes through m_memory. For an
    // optimal image create() did not ask for host-visible memory, so mapping is only to be relied
    // on for linear ones. Rows may be padded, so a reader needs the row pitch from the subresource
    // layout.
    if (m_memory == VK_NULL_HANDLE)
    {
        return nullptr;
    }
    void *mapped = nullptr;
    VkResult result = m_target.pfn_vkMapMemory(m_target.device(), m_memory, offset, size, 0, &mapped);
    VKTEST_CHECK_RESULT(result);
    return mapped;
}

void vktest_image::unmap()
{
    if (m_memory != VK_NULL_HANDLE)
    {
        m_target.pfn_vkUnmapMemory(m_target.device(), m_memory);
    }
}

vktest_swapchain_image::vktest_swapchain_image(vktest_target &target, const vktest_swapchain &swapchain,
                                               VkImage handle)
    : vktest_image(target, swapchain.m_info.imageFormat, swapchain.m_info.imageExtent.width,
                   swapchain.m_info.imageExtent.height, 1, VK_IMAGE_TILING_OPTIMAL,
                   swapchain.m_info.imageUsage, swapchain.m_info.imageArrayLayers),
      m_swapchain_info()
{
    // Replaces the null handle left by the base constructor. With m_owns false, destroy() leaves
    // the image to the swapchain, which releases it when it is itself destroyed.
    m_handle = handle;
    m_owns = false;

    // Chained into m_info below, this tells vkCreateImage that the new image will be bound to
    // memory of this swapchain.
    m_swapchain_info.sType = VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR;
    m_swapchain_info.swapchain = swapchain.m_handle;

    const VkSwapchainCreateFlagsKHR swapchain_flags = swapchain.m_info.flags;
    // An image bound to swapchain memory must be created with the parameters the swapchain
    // implies, so its flags are translated one by one. A swapchain with the protected and
    // mutable-format bits gives three image bits: protected, mutable format and extended usage.
    VkImageCreateFlags flags = 0;
    if ((swapchain_flags & VK_SWAPCHAIN_CREATE_SPLIT_INSTANCE_BIND_REGIONS_BIT_KHR) != 0)
    {
        flags |= VK_IMAGE_CREATE_SPLIT_INSTANCE_BIND_REGIONS_BIT;
    }
    if ((swapchain_flags & VK_SWAPCHAIN_CREATE_PROTECTED_BIT_KHR) != 0)
    {
        flags |= VK_IMAGE_CREATE_PROTECTED_BIT;
    }
    if ((swapchain_flags & VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR) != 0)
    {
        flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    }
    // Points into this same object, so copying or moving the image would leave the copy chained to
    // the old one. Keep these objects at a fixed address, as the unique_ptr vector in vktest_base
    // does.
    m_info.pNext = &m_swapchain_info;
    m_info.flags = flags;
    m_info.sharingMode = swapchain.m_info.imageSharingMode;
    m_info.queueFamilyIndexCount = swapchain.m_info.queueFamilyIndexCount;
    // Only the pointer is taken over. The swapchain's index array must stay alive for as long as
    // create_handle() may be called.
    m_info.pQueueFamilyIndices = swapchain.m_info.pQueueFamilyIndices;
    // Overrides the preinitialized layout of the base class, which Vulkan does not accept for an
    // image tied to a swapchain.
    m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
}

/* Out of line, so that the class's virtual table is made here, without type information. */
vktest_swapchain_image::~vktest_swapchain_image() {}

VkResult vktest_swapchain_image::bind_swapchain_memory(const vktest_swapchain &swapchain,
                                                       uint32_t image_index)
{
    // Fetched at each call, since binding with a swapchain chained in needs the second form of the
    // bind function.
    PFN_vkBindImageMemory2 bind_image_memory2 =
        reinterpret_cast<PFN_vkBindImageMemory2>(get_device_proc(m_target, "vkBindImageMemory2"));

    VkBindImageMemorySwapchainInfoKHR swapchain_info = {};
    swapchain_info.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR;
    swapchain_info.swapchain = swapchain.m_handle;
    // Selects which of the swapchain's images provides the memory, so it must be below the number
    // of images the swapchain returned. This image then aliases that one.
    swapchain_info.imageIndex = image_index;

    VkBindImageMemoryInfo bind_info = {};
    bind_info.sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO;
    bind_info.pNext = &swapchain_info;
    bind_info.image = m_handle;
    // The memory must be null when swapchain info is chained; the swapchain and the index name it
    // instead. The result goes back to the caller unchecked.
    bind_info.memory = VK_NULL_HANDLE;
    bind_info.memoryOffset = 0;
    return bind_image_memory2(m_target.device(), 1, &bind_info);
}

void vktest_swapchain_image::clear_with_render_pass(const VkRect2D &area, const VkClearValue *clear,
                                                    uint32_t layer, VkImageLayout layout)
{
    const VkDevice device = m_target.device();

    VkImageViewCreateInfo view_info = {};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = m_handle;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = m_info.format;
    view_info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                            VK_COMPONENT_SWIZZLE_A};
    // The view covers mip level 0 and one array layer. With layer 1 the range starts at array
    // layer 1 and has a count of 1, so the other layers stay untouched and the framebuffer below
    // needs just one layer.
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, layer, 1};
    VkImageView view = VK_NULL_HANDLE;
    VkResult res = m_target.pfn_vkCreateImageView(device, &view_info, nullptr, &view);
    VKTEST_CHECK_RESULT(res);

    VkAttachmentDescription attachment = {};
    attachment.format = m_info.format;
    attachment.samples = m_info.samples;
    // The load operation does the whole clear, so the render pass needs no draw call or pipeline.
    // It affects only the render area; pixels outside it keep their contents.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Equal initial and final layouts mean that the pass makes no lasting transition. The image
    // must already be in this layout, which must also be valid for a colour attachment, and it is
    // still in it afterwards.
    attachment.initialLayout = layout;
    attachment.finalLayout = layout;
    // Index 0 refers to the single entry in pAttachments and also to the first clear value.
    VkAttachmentReference colour_reference = {0, layout};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_reference;
    VkRenderPassCreateInfo render_pass_info = {};
    render_pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    render_pass_info.attachmentCount = 1;
    render_pass_info.pAttachments = &attachment;
    render_pass_info.subpassCount = 1;
    render_pass_info.pSubpasses = &subpass;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    res = m_target.pfn_vkCreateRenderPass(device, &render_pass_info, nullptr, &render_pass);
    VKTEST_CHECK_RESULT(res);

    VkFramebufferCreateInfo framebuffer_info = {};
    framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer_info.renderPass = render_pass;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &view;
    framebuffer_info.width = m_info.extent.width;
    framebuffer_info.height = m_info.extent.height;
    framebuffer_info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    res = m_target.pfn_vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer);
    VKTEST_CHECK_RESULT(res);

    {
        vktest_command_buffer command_buffer(m_target);
        command_buffer.create();
        vktest_queue queue(m_target, VKTEST_QUEUE_FAMILY, 0);
        queue.fetch_handle();
        command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);

        VkRenderPassBeginInfo begin_info = {};
        begin_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin_info.renderPass = render_pass;
        begin_info.framebuffer = framebuffer;
        // The area must lie within the framebuffer, which has the full size of the image. For a
        // 640 by 480 image, an offset of 320, 0 with an extent of 320, 480 clears the right half.
        begin_info.renderArea = area;
        begin_info.clearValueCount = 1;
        begin_info.pClearValues = clear;
        m_target.pfn_vkCmdBeginRenderPass(command_buffer.m_handle, &begin_info, VK_SUBPASS_CONTENTS_INLINE);
        m_target.pfn_vkCmdEndRenderPass(command_buffer.m_handle);

        command_buffer.end();
        queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
        // The framebuffer, render pass and view are in use until the queue is idle, so they may be
        // destroyed only after this wait. The command buffer itself goes at the end of the block.
        queue.wait_idle();

        m_target.pfn_vkDestroyFramebuffer(device, framebuffer, nullptr);
        m_target.pfn_vkDestroyRenderPass(device, render_pass, nullptr);
    }
    m_target.pfn_vkDestroyImageView(device, view, nullptr);
}

// Prepares a view of the first mip level and first array layer with the colour aspect. For a depth
// or stencil format, or for more layers, m_info.subresourceRange has to be changed before create()
// reads it.
vktest_image_view::vktest_image_view(vktest_target &target, VkImage image, VkFormat format,
                                     VkImageViewType type)
    : m_target(target), m_handle(VK_NULL_HANDLE), m_info()
{
    m_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    m_info.flags = 0;
    m_info.image = image;
    m_info.viewType = type;
    m_info.format = format;
    m_info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                         VK_COMPONENT_SWIZZLE_A};
    m_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
}

vktest_image_view::~vktest_image_view()
{
    if (m_handle != VK_NULL_HANDLE)
    {
        m_target.pfn_vkDestroyImageView(m_target.device(), m_handle, nullptr);
        m_handle = VK_NULL_HANDLE;
    }
}

void vktest_image_view::create()
{
    VkResult result = m_target.pfn_vkCreateImageView(m_target.device(), &m_info, nullptr, &m_handle);
    VKTEST_CHECK_RESULT(result);
}

// The tracker neither owns nor queries the image, so the initial layout must match the real one.
// The barrier function defaults to the directly linked one, as no target is passed here.
vktest_image_layout::vktest_image_layout(VkImage image, VkImageLayout initial)
    : m_image(image), m_current(initial), pfn_vkCmdPipelineBarrier(vkCmdPipelineBarrier)
{
}

void vktest_image_layout::transition(VkImageLayout new_layout, VkCommandBuffer command_buffer,
                                     VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage,
                                     VkAccessFlags src_access, VkAccessFlags dst_access,
                                     VkImageAspectFlags aspect, uint32_t src_family, uint32_t dst_family)
{
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    // The old layout comes from the previous transition. Starting from undefined, a move to
    // transfer destination and then to present source records undefined to transfer destination,
    // then transfer destination to present source.
    barrier.oldLayout = m_current;
    barrier.newLayout = new_layout;
    // Equal families, or VK_QUEUE_FAMILY_IGNORED for both, give a plain layout change; different
    // ones also make the barrier part of an ownership transfer.
    barrier.srcQueueFamilyIndex = src_family;
    barrier.dstQueueFamilyIndex = dst_family;
    barrier.image = m_image;
    // Covers all array layers but only mip level 0. One layout is tracked for the image, so every
    // transition should name the same aspects.
    barrier.subresourceRange = {aspect, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
    pfn_vkCmdPipelineBarrier(command_buffer, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    // Changes when the barrier is recorded, not when it runs. Command buffers must therefore
    // execute in the order they were recorded, and one that is dropped leaves this value ahead of
    // the image's real layout.
    m_current = new_layout;
}
