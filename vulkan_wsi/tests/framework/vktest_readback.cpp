/*
 * Copies images on the GPU into linear images in host-visible memory and hands the mapped texels
 * to a checker. copy_images has to come first: it creates the destinations, records the copies and
 * submits them, returning when the queue is idle. check_images then maps what m_copies holds, runs
 * the checker and unmaps. m_copies ties the steps together, owning the destination images and
 * memory but not the sources, and it lasts until the next copy_images, release_images or the
 * destructor.
 */
#include "vktest_readback.h"

#include <string.h>

#include "qarn_utf_check.h"

namespace
{
/* The first allowed memory type with every wanted flag, or the type count. */
uint32_t find_type(const VkPhysicalDeviceMemoryProperties &mem_props, uint32_t allowed,
                   VkMemoryPropertyFlags wanted)
{
    uint32_t index = 0;
    for (; index < mem_props.memoryTypeCount && index < VK_MAX_MEMORY_TYPES; ++index)
    {
        // Bit i of allowed stands for memory type i, and a type may have more flags than wanted.
        // With allowed = 0x6, type 0 is skipped; if type 1 is only device-local and host-visible
        // memory is wanted, the search goes on to type 2.
        if ((allowed & (1u << index)) != 0 && (wanted & ~mem_props.memoryTypes[index].propertyFlags) == 0)
        {
            break;
        }
    }
    return index;
}

VkImageMemoryBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, VkAccessFlags src_access,
                                   VkAccessFlags dst_access, VkImageLayout old_layout,
                                   VkImageLayout new_layout)
{
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = old_layout;
    barrier.newLayout = new_layout;
    // Equal family indices mean that no queue family ownership transfer takes place.
    barrier.srcQueueFamilyIndex = 0;
    barrier.dstQueueFamilyIndex = 0;
    barrier.image = image;
    // One mip level and one array layer, the part of the image that is copied.
    barrier.subresourceRange = {aspect, 0, 1, 0, 1};
    return barrier;
}
} // namespace

// Rows are row_pitch bytes apart, which may be more than width * 4. With offset 0 and a pitch of
// 256, texel (3, 2) starts at byte 2 * 256 + 3 * 4 = 524. The memcpy reads it without requiring an
// aligned address. The coordinates are not checked against the extent.
uint32_t readback_texel(const readback_data &data, uint32_t x, uint32_t y)
{
    uint32_t texel = 0;
    memcpy(&texel,
           static_cast<const unsigned char *>(data.pixels) + data.offset + y * data.row_pitch + x * 4u,
           sizeof(texel));
    return texel;
}

readback_checker::~readback_checker() {}

vktest_readback::vktest_readback(vktest_target &target) : m_target(target) {}

// The device behind the target must still exist at this point, since the destinations are
// destroyed through it.
vktest_readback::~vktest_readback()
{
    release_images();
}

// Either handle can be null when a fatal check stopped create_destinations halfway, so each is
// tested on its own. Clearing the list makes a second call harmless. The GPU must have finished
// with the images.
void vktest_readback::release_images()
{
    for (readback_copy &copy : m_copies)
    {
        if (copy.destination.image != VK_NULL_HANDLE)
        {
            m_target.pfn_vkDestroyImage(m_target.device(), copy.destination.image, nullptr);
        }
        if (copy.destination.memory != VK_NULL_HANDLE)
        {
            m_target.pfn_vkFreeMemory(m_target.device(), copy.destination.memory, nullptr);
        }
    }
    m_copies.clear();
}

VkResult vktest_readback::copy_images(const std::vector<readback_source> &sources,
                                      VkCommandBuffer command_buffer, VkQueue queue,
                                      VkSemaphore wait_semaphore)
{
    // Vulkan does not allow images of zero width or height. All sources are checked before the
    // earlier destinations are released.
    for (const readback_source &source : sources)
    {
        QARN_UTF_ASSERT(source.extent.width > 0 && source.extent.height > 0);
    }
    create_destinations(sources);
    record_copy_commands(command_buffer);

    VkResult result = VK_SUCCESS;
    if (wait_semaphore == VK_NULL_HANDLE)
    {
        // With no semaphore to order the copy after the rendering, work already submitted to this
        // queue is finished first.
        result = m_target.pfn_vkQueueWaitIdle(queue);
        VKTEST_CHECK_RESULT(result);
    }
    /* The copy is what must come after the semaphore's signal. */
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = wait_semaphore != VK_NULL_HANDLE ? 1u : 0u;
    submit.pWaitSemaphores = wait_semaphore != VK_NULL_HANDLE ? &wait_semaphore : nullptr;
    submit.pWaitDstStageMask = wait_semaphore != VK_NULL_HANDLE ? &wait_stage : nullptr;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command_buffer;
    result = m_target.pfn_vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    VKTEST_CHECK_RESULT(result);
    // No fence is used: the idle queue is what tells that the copies are done, so that the host
    // may map the results and the command buffer may be recorded again.
    result = m_target.pfn_vkQueueWaitIdle(queue);
    VKTEST_CHECK_RESULT(result);
    return VK_SUCCESS;
}

void vktest_readback::create_destinations(const std::vector<readback_source> &sources)
{
    // Only the latest set of copies is kept; pointers or handles from an earlier read-back end
    // here.
    release_images();
    const VkDevice device = m_target.device();
    for (const readback_source &source : sources)
    {
        readback_copy copy = {};
        copy.source = source;

        VkImageCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = source.format;
        info.extent = {source.extent.width, source.extent.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        // Linear tiling gives the texels a row layout that can be queried and that the host can
        // address directly.
        info.tiling = VK_IMAGE_TILING_LINEAR;
        info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkResult result = m_target.pfn_vkCreateImage(device, &info, nullptr, &copy.destination.image);
        VKTEST_CHECK_RESULT(result);
        /* Kept at once, so that a later fatal check still leaves it to release_images. */
        m_copies.push_back(copy);
        // The memory handle and the invalidation flag must go into the stored element, as the
        // local copy is dropped. The reference holds until the next push_back, which comes in the
        // next iteration.
        readback_copy &kept = m_copies.back();

        VkPhysicalDeviceMemoryProperties mem_props = {};
        m_target.pfn_vkGetPhysicalDeviceMemoryProperties(m_target.physical_device(), &mem_props);
        VkMemoryRequirements requirements = {};
        m_target.pfn_vkGetImageMemoryRequirements(device, kept.destination.image, &requirements);
        /* The host reads this memory: coherent memory needs no invalidation, any other
         * host-visible memory is invalidated before it is read. */
        uint32_t mem_type_idx =
            find_type(mem_props, requirements.memoryTypeBits,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        // The type count is find_type's answer for "none found". The second search then drops the
        // coherence requirement, and check_images makes up for it by invalidating.
        if (mem_type_idx == mem_props.memoryTypeCount)
        {
            mem_type_idx =
                find_type(mem_props, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
            kept.needs_invalidate = true;
        }
        QARN_UTF_ASSERT_U(mem_props.memoryTypeCount, !=, mem_type_idx);

        VkMemoryAllocateInfo allocate = {};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = mem_type_idx;
        result = m_target.pfn_vkAllocateMemory(device, &allocate, nullptr, &kept.destination.memory);
        VKTEST_CHECK_RESULT(result);
        // Each image has an allocation of its own, bound at offset 0, so offsets within the image
        // are also offsets within the mapped memory.
        result = m_target.pfn_vkBindImageMemory(device, kept.destination.image, kept.destination.memory, 0);
        VKTEST_CHECK_RESULT(result);
    }
}

// Records, for each pair, the move into copy layouts, the copy, and the barriers that give the
// source back and open the destination to the host. The command buffer must not be pending, and
// the sources need transfer-source usage.
void vktest_readback::record_copy_commands(VkCommandBuffer command_buffer)
{
    VkCommandBufferBeginInfo begin = {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = 0;
    VkResult result = m_target.pfn_vkBeginCommandBuffer(command_buffer, &begin);
    VKTEST_CHECK_RESULT(result);

    for (const readback_copy &copy : m_copies)
    {
        const readback_source &source = copy.source;
        const VkImage destination = copy.destination.image;

        // source.layout has to be the layout the image is really in, or its contents may be lost
        // in the transition.
        VkImageMemoryBarrier barrier =
            image_barrier(source.image, source.aspect, 0, VK_ACCESS_TRANSFER_READ_BIT, source.layout,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        m_target.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                          &barrier);
        // Starting from UNDEFINED discards the old contents, which costs nothing as the copy
        // overwrites the whole image.
        barrier = image_barrier(destination, source.aspect, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        m_target.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                          &barrier);

        VkImageCopy region = {};
        region.srcSubresource = {source.aspect, 0, 0, 1};
        region.srcOffset = {0, 0, 0};
        region.dstSubresource = {source.aspect, 0, 0, 1};
        region.dstOffset = {0, 0, 0};
        // The full extent at mip level 0, layer 0; source and destination have the same format, so
        // texels are copied without conversion.
        region.extent = {source.extent.width, source.extent.height, 1};
        m_target.pfn_vkCmdCopyImage(command_buffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                    destination, VK_IMAGE_LAYOUT_GENERAL, 1, &region);

        // Returns the source to the layout it came in, so its owner can go on using it as before.
        barrier = image_barrier(source.image, source.aspect, VK_ACCESS_TRANSFER_READ_BIT, 0,
                                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source.layout);
        m_target.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                          VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                          &barrier);
        // Makes the transfer writes visible to host reads. The layout stays GENERAL, in which the
        // host may access a linear image.
        barrier = image_barrier(destination, source.aspect, VK_ACCESS_TRANSFER_WRITE_BIT,
                                VK_ACCESS_HOST_READ_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
        m_target.pfn_vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                          VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }

    result = m_target.pfn_vkEndCommandBuffer(command_buffer);
    VKTEST_CHECK_RESULT(result);
}

// Maps every destination before calling the checker once with all of them, so that it can compare
// images with each other. With no copies it gets an empty list.
bool vktest_readback::check_images(readback_checker &checker)
{
    const VkDevice device = m_target.device();
    std::vector<readback_data> images;
    for (const readback_copy &copy : m_copies)
    {
        VkImageSubresource subresource = {copy.source.aspect, 0, 0};
        VkSubresourceLayout layout = {};
        // The driver chooses row pitch and offset, so they are asked for rather than computed from
        // the width.
        m_target.pfn_vkGetImageSubresourceLayout(device, copy.destination.image, &subresource, &layout);
        void *pixels = nullptr;
        VkResult result =
            m_target.pfn_vkMapMemory(device, copy.destination.memory, 0, VK_WHOLE_SIZE, 0, &pixels);
        VKTEST_CHECK_RESULT(result);
        if (copy.needs_invalidate)
        {
            // Offset 0 with VK_WHOLE_SIZE covers the mapping without rounding to the device's
            // non-coherent atom size.
            VkMappedMemoryRange range = {};
            range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
            range.memory = copy.destination.memory;
            range.offset = 0;
            range.size = VK_WHOLE_SIZE;
            result = m_target.pfn_vkInvalidateMappedMemoryRanges(device, 1, &range);
            VKTEST_CHECK_RESULT(result);
        }
        images.push_back({copy.destination.image, pixels, copy.source.extent, layout.size, layout.rowPitch,
                          layout.offset});
    }
    const bool valid = checker.check(images);
    // Unmapped whether the checker accepted the images or not. The pixels pointers are invalid
    // from here on, so a checker must not keep them.
    for (const readback_copy &copy : m_copies)
    {
        m_target.pfn_vkUnmapMemory(device, copy.destination.memory);
    }
    return valid;
}
