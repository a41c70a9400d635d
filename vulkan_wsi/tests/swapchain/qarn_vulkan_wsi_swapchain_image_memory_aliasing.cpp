/*
 * Checks that two images bound to the same swapchain memory show each other's contents. For each
 * acquired index, run() creates a second image on that memory, clears one of the pair to a known
 * colour, and reads either of them back through a linear copy. The expected texel is computed from
 * the colour and format and compared with every pixel. Layout trackers carry each image's current
 * layout from one step to the next, and the queue is idled after each submission so that clears
 * and copies happen in the written order.
 */
#include "qarn_vulkan_wsi_swapchain_image_tests.h"

#include <string.h>

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

namespace
{
const VkClearColorValue red = {{1.0f, 0.0f, 0.0f, 1.0f}};
const VkClearColorValue green = {{0.0f, 1.0f, 0.0f, 1.0f}};
const VkClearColorValue blue = {{0.0f, 0.0f, 1.0f, 1.0f}};
const VkClearColorValue white = {{1.0f, 1.0f, 1.0f, 1.0f}};

// Truncates instead of rounding: 0.5 would give 127. The colours above use only 0.0 and 1.0, which
// map exactly to 0 and 255.
uint32_t channel8(float value)
{
    return static_cast<uint32_t>(value * 255.0f);
}
} // namespace

// Packs a colour into the 32-bit value that aliasing_first_mismatch() reads from memory, with the
// texel's first byte in the lowest bits as on a little-endian host. Returns false and leaves texel
// unset for other formats, so callers must check the result.
bool aliasing_expected_texel(VkFormat format, const VkClearColorValue &colour, uint32_t *texel)
{
    const uint32_t r8 = channel8(colour.float32[0]);
    const uint32_t g8 = channel8(colour.float32[1]);
    const uint32_t b8 = channel8(colour.float32[2]);
    const uint32_t a8 = channel8(colour.float32[3]);
    switch (format)
    {
    // Red is the first byte here, so opaque red becomes 0xFF0000FF.
    case VK_FORMAT_R8G8B8A8_UNORM:
        *texel = r8 | g8 << 8 | b8 << 16 | a8 << 24;
        return true;
    // Blue is the first byte here, so the same opaque red becomes 0xFFFF0000.
    case VK_FORMAT_B8G8R8A8_UNORM:
        *texel = b8 | g8 << 8 | r8 << 16 | a8 << 24;
        return true;
    default:
        return false;
    }
}

// Scans row by row and stops at the first texel that differs, reporting its position and value. On
// a full match it returns false and leaves the three outputs unchanged. Texels are taken to be 4
// bytes wide, as in both formats aliasing_expected_texel() accepts.
bool aliasing_first_mismatch(const uint8_t *data, const VkSubresourceLayout &layout, uint32_t width,
                             uint32_t height, uint32_t expected, uint32_t *x, uint32_t *y, uint32_t *found)
{
    for (uint32_t row = 0; row < height; ++row)
    {
        // Rows are rowPitch bytes apart, which may exceed width * 4. With offset 0, width 100 and
        // a pitch of 512, texel (3, 2) lies at 2 * 512 + 3 * 4 = 1036, not at 812.
        const uint8_t *texels = data + layout.offset + layout.rowPitch * row;
        for (uint32_t column = 0; column < width; ++column)
        {
            uint32_t texel = 0;
            // Copying the bytes avoids any demand on the alignment of the mapped pointer.
            memcpy(&texel, texels + static_cast<size_t>(column) * 4, sizeof(texel));
            if (texel != expected)
            {
                *x = column;
                *y = row;
                *found = texel;
                return true;
            }
        }
    }
    return false;
}

swapchain_image_memory_aliasing_test::swapchain_image_memory_aliasing_test(qarn_utf_suite *suite)
    : vktest_base(suite, 128, 128, 512, 512)
{
}

swapchain_image_memory_aliasing_test::~swapchain_image_memory_aliasing_test() {}

// Returns the index of an image that is ready for use. Waiting on the fence here means that later
// submissions need no acquire semaphore.
uint32_t swapchain_image_memory_aliasing_test::acquire()
{
    VkFenceCreateInfo fence_info = {};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence acquire_fence = VK_NULL_HANDLE;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (vkCreateFence(m_device, &fence_info, nullptr, &acquire_fence)));
    uint32_t image_index = 0;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                      (pfn_vkAcquireNextImageKHR(m_device, get_swapchain().m_handle, UINT64_MAX,
                                                 VK_NULL_HANDLE, acquire_fence, &image_index)));
    vkWaitForFences(m_device, 1, &acquire_fence, VK_TRUE, UINT64_MAX);
    vkDestroyFence(m_device, acquire_fence, nullptr);
    return image_index;
}

// Presents without a wait semaphore, which relies on earlier work having been waited for and on
// the image already being in PRESENT_SRC. Idling the queue afterwards also lets run() drop the
// second image at the end of its iteration.
void swapchain_image_memory_aliasing_test::present(uint32_t image_index)
{
    vktest_queue queue(*this, VKTEST_QUEUE_FAMILY, 0);
    queue.fetch_handle();
    VkPresentInfoKHR present = {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.swapchainCount = 1;
    present.pSwapchains = &get_swapchain().m_handle;
    present.pImageIndices = &image_index;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (pfn_vkQueuePresentKHR(queue.m_handle, &present)));
    queue.wait_idle();
}

// Runs one layout change in its own command buffer and waits for it. The tracker supplies the old
// layout, so the same tracker must be used for an image throughout; a new one would start from
// UNDEFINED and could lose the contents.
void swapchain_image_memory_aliasing_test::transition_layout(vktest_image_layout &tracker,
                                                             VkImageLayout new_layout,
                                                             VkPipelineStageFlags src_stage,
                                                             VkPipelineStageFlags dst_stage)
{
    vktest_command_buffer command_buffer(*this);
    command_buffer.create();
    command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    tracker.transition(new_layout, command_buffer.m_handle, src_stage, dst_stage, 0, 0,
                       VK_IMAGE_ASPECT_COLOR_BIT, VKTEST_QUEUE_FAMILY, VKTEST_QUEUE_FAMILY);
    command_buffer.end();
    vktest_queue queue(*this, VKTEST_QUEUE_FAMILY, 0);
    queue.fetch_handle();
    queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    // The command buffer is local to this call, so the GPU must be finished with it before it goes
    // out of scope.
    queue.wait_idle();
}

// Clears through a render pass in the image's current layout. The tracker is const because the
// clear is expected to leave that layout as it is.
void swapchain_image_memory_aliasing_test::clear(vktest_swapchain_image &image,
                                                 const vktest_image_layout &tracker,
                                                 const VkClearColorValue &colour)
{
    VkClearValue clear_value = {};
    clear_value.color = colour;
    image.clear_with_render_pass(m_window_rect, &clear_value, 0, tracker.current());
}

// Copies the image into a temporary linear image, maps that, and fails the test if a texel differs
// from the colour. The source must be in GENERAL, the layout named in the copy command. It is only
// read, so run() can check both images of a pair one after the other.
void swapchain_image_memory_aliasing_test::copy_and_check(vktest_image &image,
                                                          const VkClearColorValue &colour)
{
    const uint32_t width = image.m_info.extent.width;
    const uint32_t height = image.m_info.extent.height;
    const VkFormat format = image.m_info.format;

    // Linear tiling gives the copy a layout the CPU can address; the source's own arrangement in
    // memory need not be known.
    vktest_image image_copy(*this, format, width, height, 1, VK_IMAGE_TILING_LINEAR,
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 1);
    VkResult res = image_copy.create();
    VKTEST_CHECK_RESULT(res);
    vktest_image_layout copy_tracker(image_copy.m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    transition_layout(copy_tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);

    {
        vktest_command_buffer command_buffer(*this);
        command_buffer.create();
        command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
        VkImageCopy region = {};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.extent = {width, height, 1};
        vkCmdCopyImage(command_buffer.m_handle, image.m_handle, VK_IMAGE_LAYOUT_GENERAL, image_copy.m_handle,
                       VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        command_buffer.end();
        vktest_queue queue(*this, VKTEST_QUEUE_FAMILY, 0);
        queue.fetch_handle();
        queue.submit(command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
        // The copy has to be finished before the memory is mapped and read below.
        queue.wait_idle();
    }

    const uint8_t *data = static_cast<const uint8_t *>(image_copy.map(0, VK_WHOLE_SIZE));
    VKTEST_CHECK_ALLOC(data);
    const VkDeviceSize image_size = static_cast<VkDeviceSize>(width) * height * 4;
    QARN_UTF_ASSERT_U(image_size, <=, image_copy.m_memreqs.size);

    /* A linear image's rows may be padded: address texels through its own layout. */
    VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    pfn_vkGetImageSubresourceLayout(m_device, image_copy.m_handle, &subresource, &layout);
    // Makes sure that the last texel lies inside the allocation before anything is read. For width
    // 100, height 4, pitch 512 and offset 0, the end is 512 * 3 + 400 = 1936 bytes, more than the
    // 1600 of the unpadded size checked above.
    QARN_UTF_ASSERT_U(layout.offset + layout.rowPitch * (height - 1) + static_cast<VkDeviceSize>(width) * 4,
                      <=, image_copy.m_memreqs.size);

    uint32_t expected = 0;
    if (!aliasing_expected_texel(format, colour, &expected))
    {
        qarn_utf_test_fail("Unsupported image format %d", static_cast<int>(format));
    }
    else
    {
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t texel = 0;
        if (aliasing_first_mismatch(data, layout, width, height, expected, &x, &y, &texel))
        {
            // The offset printed is a pixel count without row padding, not a byte offset into the
            // mapping.
            qarn_utf_test_fail("Pixel check failed at offset %d (%d, %d) expected: 0x%x, got 0x%x",
                               static_cast<int>(y * width + x), static_cast<int>(x), static_cast<int>(y),
                               expected, texel);
        }
    }
    image_copy.unmap();
}

// Acquires, tests and presents one image per iteration. With crc set, the clears are done in
// COLOR_ATTACHMENT_OPTIMAL and checked at the end; otherwise both images stay in GENERAL and are
// checked after each clear.
void swapchain_image_memory_aliasing_test::run(bool crc)
{
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM};
    set_preferred_formats(formats, 2);
    if (!init_instance_device())
    {
        return;
    }
    create_surface(false);
    // Transfer source usage is needed because copy_and_check() copies straight from the swapchain
    // image.
    if (create_swapchain(1, VK_PRESENT_MODE_FIFO_KHR,
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         VK_FORMAT_UNDEFINED, nullptr) == VKTEST_USAGE_UNSUPPORTED)
    {
        return;
    }
    create_swapchain_images();
    const uint32_t count = m_swap_chain_image_count;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The driver chooses the index, so it may differ from i; everything below uses
        // image_index.
        const uint32_t image_index = acquire();
        qarn_tpi_printf("Iteration %d: test for swapchain index %u\n", static_cast<int>(i), image_index);
        vktest_swapchain_image image0(*this, get_swapchain(), VK_NULL_HANDLE);
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (image0.create_handle()));
        // From here image0 and the swapchain's own image share memory, so a write through one
        // should be visible through the other.
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                          (image0.bind_swapchain_memory(get_swapchain(), image_index)));
        vktest_swapchain_image &swapchain_image = *m_swapchain_color_images[image_index];
        // The two images have separate layouts despite the shared memory, so each needs its own
        // tracker. Both leave UNDEFINED before the first clear, because that transition may
        // discard contents.
        vktest_image_layout tracker0(image0.m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
        vktest_image_layout swapchain_tracker(swapchain_image.m_handle, VK_IMAGE_LAYOUT_UNDEFINED);

        if (crc)
        {
            transition_layout(tracker0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            transition_layout(swapchain_tracker, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            clear(image0, tracker0, red);
            clear(swapchain_image, swapchain_tracker, green);
            // The final red goes through image0, after green was written through the swapchain
            // image, so a correct read of the latter depends on the shared memory.
            clear(image0, tracker0, red);
            transition_layout(tracker0, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            transition_layout(swapchain_tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            // If the swapchain image still held its own green, an RGBA copy would read 0xFF00FF00
            // where 0xFF0000FF is expected, and the check would fail at (0, 0).
            copy_and_check(swapchain_image, red);
            copy_and_check(image0, red);
        }
        else
        {
            transition_layout(tracker0, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            transition_layout(swapchain_tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            clear(image0, tracker0, green);
            copy_and_check(image0, green);
            // Now the write goes the other way: red is written through the swapchain image and
            // must also replace the green seen through image0.
            clear(swapchain_image, swapchain_tracker, red);
            copy_and_check(swapchain_image, red);
            copy_and_check(image0, red);
            clear(swapchain_image, swapchain_tracker, white);
            copy_and_check(swapchain_image, white);
            // White was last written through the swapchain image, so finding blue there shows that
            // this clear of image0 reached it.
            clear(image0, tracker0, blue);
            copy_and_check(image0, blue);
            copy_and_check(swapchain_image, blue);
        }
        // Only the swapchain's own image is presented, so only its tracker moves to PRESENT_SRC.
        transition_layout(swapchain_tracker, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                          VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
        present(image_index);
    }
}

void swapchain_image_memory_aliasing(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    swapchain_image_memory_aliasing_test test(suite);
    test.run(false);
}

void swapchain_image_memory_aliasing_crc(qarn_utf_suite *suite)
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    swapchain_image_memory_aliasing_test test(suite);
    test.run(true);
}
