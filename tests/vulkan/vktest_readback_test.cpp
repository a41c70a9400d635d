/* Read-back of images the host cannot map: on the host's Vulkan driver, with the validation
 * layer watching the layouts, and with faked memory properties and queue calls where the
 * driver cannot show the behaviour (memory that is not coherent, none host-visible). */

#include "vktest_test_support.h"

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "vktest_image.h"
#include "vktest_readback.h"
#include "vktest_readback_doubles.h"

namespace
{
/* What the faked queue calls saw, in order: 'W' for a wait-idle, 'S' for a submit. */
struct queue_record
{
    std::string calls;
    std::vector<uint32_t> wait_counts;
    // Flattened over the submits: one entry per wait semaphore, and none for a submit that waits
    // for nothing.
    std::vector<VkPipelineStageFlags> wait_stages;
    // Counts memory ranges, not calls: one call with two ranges adds 2, the same as two calls with
    // one range each.
    int invalidations = 0;
};
// The fakes are plain functions without a context argument, so they report through this global,
// which SetUp empties.
queue_record queue_calls;

// Notes the submit, then forwards it to the driver, so the copy really runs and its texels can be
// checked afterwards. The arrays are read during the call because the caller's structures need not
// outlive it.
VkResult VKAPI_CALL recording_queue_submit(VkQueue queue, uint32_t count, const VkSubmitInfo *submits,
                                           VkFence fence)
{
    queue_calls.calls += 'S';
    for (uint32_t i = 0; i < count; ++i)
    {
        queue_calls.wait_counts.push_back(submits[i].waitSemaphoreCount);
        for (uint32_t w = 0; w < submits[i].waitSemaphoreCount; ++w)
        {
            queue_calls.wait_stages.push_back(submits[i].pWaitDstStageMask[w]);
        }
    }
    return vkQueueSubmit(queue, count, submits, fence);
}

VkResult VKAPI_CALL recording_queue_wait_idle(VkQueue queue)
{
    queue_calls.calls += 'W';
    return vkQueueWaitIdle(queue);
}

VkResult VKAPI_CALL recording_invalidate(VkDevice device, uint32_t count, const VkMappedMemoryRange *ranges)
{
    queue_calls.invalidations += static_cast<int>(count);
    return vkInvalidateMappedMemoryRanges(device, count, ranges);
}

/* lavapipe's one memory type, with the coherence or the host visibility taken away. */
VkMemoryPropertyFlags faked_memory_flags = 0;
// Lets the driver fill in the structure first, so the type count and heap indices stay real, then
// gives each type the same flags. A search for a property missing from faked_memory_flags
// therefore finds no type at all. The flags must be set before the reader asks for the memory
// properties.
void VKAPI_CALL faked_memory_properties(VkPhysicalDevice device, VkPhysicalDeviceMemoryProperties *properties)
{
    vkGetPhysicalDeviceMemoryProperties(device, properties);
    for (uint32_t i = 0; i < properties->memoryTypeCount; ++i)
    {
        properties->memoryTypes[i].propertyFlags = faked_memory_flags;
    }
}

// Gives each test its own device in base. Tests swap function pointers on it for the fakes above,
// and make the command buffer themselves before calling cleared_image or use_from, which both
// record into it.
class readback_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        queue_calls = queue_record();
        base = make_device();
    }
    /* The device goes before the suite's pools and the layer's last word. */
    void TearDown() override
    {
        base.reset();
        vk_suite_test::TearDown();
    }

    /* An optimal image cleared to colour and left in layout. */
    std::unique_ptr<vktest_image> cleared_image(uint32_t width, uint32_t height, const float *colour,
                                                VkImageLayout layout)
    {
        std::unique_ptr<vktest_image> image(
            new vktest_image(*base, VK_FORMAT_R8G8B8A8_UNORM, width, height, 1, VK_IMAGE_TILING_OPTIMAL,
                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                             1));
        // An ASSERT cannot be used in a function that returns a value, so a failure here is
        // recorded and the image is still handed back.
        EXPECT_TRUE(run(
            [&]()
            {
                // The constructor sets PREINITIALIZED, so this is changed before create reads it;
                // the tracker below starts from the same UNDEFINED.
                image->m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                image->create();
                // No reset comes first: begin resets the buffer implicitly, which Vulkan permits
                // when its pool was made with RESET_COMMAND_BUFFER. That is why each test passes
                // that flag when it creates the command buffer.
                base->m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
                vktest_image_layout tracker(image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
                // Leaving UNDEFINED discards the contents, which costs nothing since the clear
                // overwrites them. There is no earlier write to wait for, hence the zero source
                // access. Equal queue families, 0 and 0, mean no ownership transfer.
                tracker.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, base->m_command_buffer.m_handle,
                                   VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
                VkClearColorValue value = {};
                memcpy(value.float32, colour, sizeof(value.float32));
                const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                vkCmdClearColorImage(base->m_command_buffer.m_handle, image->m_handle,
                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
                // Makes the clear's write visible to later transfer reads, which is how the
                // read-back gets at the image, and leaves it in the layout asked for, even one
                // such as PRESENT_SRC_KHR that no swapchain stands behind.
                tracker.transition(layout, base->m_command_buffer.m_handle, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                   VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                                   VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
                base->m_command_buffer.end();
                base->m_queue.submit(base->m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
                base->m_queue.wait_idle();
            }))
            << last_message();
        return image;
    }

    /* Records one barrier from layout to GENERAL on the image and runs it: the layer reports
     * a mismatch when the image is not in layout. */
    void use_from(const vktest_image &image, VkImageLayout layout)
    {
        EXPECT_TRUE(run(
            [&]()
            {
                base->m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
                // The tracker takes the caller's word for the layout and puts it in the barrier as
                // oldLayout. The image ends in GENERAL, so a second call with the same layout
                // would itself be a mismatch.
                vktest_image_layout tracker(image.m_handle, layout);
                tracker.transition(VK_IMAGE_LAYOUT_GENERAL, base->m_command_buffer.m_handle,
                                   VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                   VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                   VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
                base->m_command_buffer.end();
                base->m_queue.submit(base->m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
                base->m_queue.wait_idle();
            }))
            << last_message();
    }

    // layout is the caller's statement and is not compared with the image's real one, so a test
    // can state a wrong layout on purpose. The format is fixed to the one cleared_image uses.
    readback_source source_of(const vktest_image &image, VkImageLayout layout) const
    {
        return {image.m_handle,
                {image.m_info.extent.width, image.m_info.extent.height},
                layout,
                VK_IMAGE_ASPECT_COLOR_BIT,
                VK_FORMAT_R8G8B8A8_UNORM};
    }

    std::unique_ptr<vktest_base> base;
};

const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const float teal[4] = {0.0f, 0.5f, 0.5f, 1.0f};
// The bytes R, G, B, A are ff 00 00 ff; read as a little-endian word they give 0xff0000ff.
const uint32_t red_texel = 0xff0000ffu;
// 0.5 x 255 is 127.5, stored here as 128 or 0x80, so the bytes 00 80 80 ff read as 0xff808000.
const uint32_t teal_texel = 0xff808000u;

TEST_F(readback_test, two_sources_arrive_in_order_with_their_sizes_and_the_linear_row_pitch)
{
    ASSERT_TRUE(run([&]() { base->create_command_buffer(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT); }));
    /* 150 texels wide: lavapipe pads the linear rows beyond 600 bytes. */
    std::unique_ptr<vktest_image> wide = cleared_image(150, 3, red, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Differs from the first in size, colour and layout, so swapped results or a pitch shared
    // between the two would show below.
    std::unique_ptr<vktest_image> small = cleared_image(2, 2, teal, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vktest_readback readback(*base);
    recording_checker checker;
    bool valid = false;
    ASSERT_TRUE(run(
        [&]()
        {
            readback.copy_images({source_of(*wide, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
                                  source_of(*small, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)},
                                 base->m_command_buffer.m_handle, base->m_queue.m_handle, VK_NULL_HANDLE);
            valid = readback.check_images(checker);
        }))
        << last_message();
    EXPECT_TRUE(valid);
    ASSERT_EQ(checker.seen.size(), 2u);
    EXPECT_EQ(checker.seen[0].image, readback.m_copies[0].destination.image);
    EXPECT_EQ(checker.seen[0].extent.width, 150u);
    EXPECT_EQ(checker.seen[0].extent.height, 3u);
    EXPECT_EQ(checker.seen[1].extent.width, 2u);
    EXPECT_EQ(checker.seen[1].extent.height, 2u);
    // 150 texels of 4 bytes are 600 bytes. The strict comparison needs a driver that pads the
    // rows; with a pitch of exactly 600, a reader that ignored the pitch would pass the texel
    // checks too.
    EXPECT_GT(checker.seen[0].row_pitch, 150u * 4u) << "the destination's own pitch, not width x 4";
    EXPECT_GE(checker.seen[0].size, checker.seen[0].row_pitch * 3u);
    EXPECT_EQ(checker.texels[0], std::vector<uint32_t>(150 * 3, red_texel));
    EXPECT_EQ(checker.texels[1], std::vector<uint32_t>(2 * 2, teal_texel));

    /* Each source is back in its own layout: using it from there draws no report. */
    use_from(*wide, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    use_from(*small, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);

    /* The checker's answer is check_images' answer, every time it is asked. */
    checker.answer = false;
    ASSERT_TRUE(run([&]() { valid = readback.check_images(checker); }));
    EXPECT_FALSE(valid);
    EXPECT_EQ(checker.calls, 2);
    readback.release_images();
    EXPECT_TRUE(readback.m_copies.empty());
}

TEST_F(readback_test, a_source_in_another_layout_than_stated_is_reported_by_the_layer)
{
    // Drivers are not required to notice a wrong layout, so without the layer there would be no
    // report to look for.
    if (!validation_layer_enabled())
    {
        GTEST_SKIP() << "needs the validation layer";
    }
    ASSERT_TRUE(run([&]() { base->create_command_buffer(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT); }));
    std::unique_ptr<vktest_image> image = cleared_image(4, 4, red, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vktest_readback readback(*base);
    ASSERT_TRUE(run(
        [&]()
        {
            // The image was left in TRANSFER_SRC_OPTIMAL but is stated to be in PRESENT_SRC_KHR.
            // run must still succeed: the mismatch shows up as a layer message, not as a failed
            // call.
            readback.copy_images({source_of(*image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)},
                                 base->m_command_buffer.m_handle, base->m_queue.m_handle, VK_NULL_HANDLE);
        }))
        << last_message();
    const std::vector<std::string> reports = take_validation_messages();
    ASSERT_FALSE(reports.empty()) << "an image left in the wrong layout must not pass unnoticed";
    bool names_layout = false;
    for (const std::string &report : reports)
    {
        names_layout = names_layout || report.find("LAYOUT_PRESENT_SRC_KHR") != std::string::npos ||
                       report.find("layout") != std::string::npos;
    }
    EXPECT_TRUE(names_layout) << reports[0];
}

TEST_F(readback_test, without_a_semaphore_the_queue_is_drained_first_with_one_the_copy_waits_at_transfer)
{
    ASSERT_TRUE(run([&]() { base->create_command_buffer(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT); }));
    std::unique_ptr<vktest_image> image = cleared_image(4, 4, teal, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Swapped in after cleared_image, which keeps the submit and wait of the clear out of the
    // record.
    base->pfn_vkQueueSubmit = recording_queue_submit;
    base->pfn_vkQueueWaitIdle = recording_queue_wait_idle;
    vktest_readback readback(*base);
    recording_checker checker;
    ASSERT_TRUE(run(
        [&]()
        {
            readback.copy_images({source_of(*image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)},
                                 base->m_command_buffer.m_handle, base->m_queue.m_handle, VK_NULL_HANDLE);
        }))
        << last_message();
    // With no semaphore to order the copy after earlier work, the first W drains the queue. S is
    // the copy, and the last W waits until it is finished.
    EXPECT_EQ(queue_calls.calls, "WSW");
    EXPECT_EQ(queue_calls.wait_counts, std::vector<uint32_t>{0u});

    /* A signal submitted beforehand; the copy waits for it without draining the queue. */
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VkSemaphoreCreateInfo semaphore_info = {};
    semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    ASSERT_EQ(vkCreateSemaphore(base->m_device, &semaphore_info, nullptr, &semaphore), VK_SUCCESS);
    VkSubmitInfo signal = {};
    signal.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    signal.signalSemaphoreCount = 1;
    signal.pSignalSemaphores = &semaphore;
    // Submitted straight to the driver, so it does not appear in the record. A batch without
    // command buffers is valid and just signals; the signal has to be submitted before the copy's
    // wait on the same semaphore.
    ASSERT_EQ(vkQueueSubmit(base->m_queue.m_handle, 1, &signal, VK_NULL_HANDLE), VK_SUCCESS);
    queue_calls = queue_record();
    ASSERT_TRUE(run(
        [&]()
        {
            readback.copy_images({source_of(*image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)},
                                 base->m_command_buffer.m_handle, base->m_queue.m_handle, semaphore);
            readback.check_images(checker);
        }))
        << last_message();
    // The semaphore takes the place of the leading W. The trailing one stays, because the host
    // must not read before the copy has finished.
    EXPECT_EQ(queue_calls.calls, "SW");
    EXPECT_EQ(queue_calls.wait_stages, std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_TRANSFER_BIT})
        << "the copy is what must wait";
    ASSERT_EQ(checker.texels.size(), 1u);
    EXPECT_EQ(checker.texels[0], std::vector<uint32_t>(16, teal_texel));
    vkDestroySemaphore(base->m_device, semaphore, nullptr);
}

TEST_F(readback_test, memory_that_is_not_coherent_is_invalidated_before_the_checker_reads_it)
{
    ASSERT_TRUE(run([&]() { base->create_command_buffer(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT); }));
    std::unique_ptr<vktest_image> image = cleared_image(3, 3, red, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Coherent memory needs no invalidation, so 0 ranges are expected. Cached memory without the
    // coherent bit needs one range per destination, and two sources make that 2.
    struct
    {
        VkMemoryPropertyFlags flags;
        int invalidations;
    } const cases[] = {
        {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0},
        {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 2},
    };
    for (const auto &c : cases)
    {
        faked_memory_flags = c.flags | VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        base->pfn_vkGetPhysicalDeviceMemoryProperties = faked_memory_properties;
        base->pfn_vkInvalidateMappedMemoryRanges = recording_invalidate;
        queue_calls = queue_record();
        // Made anew in each pass, so its destinations are allocated under the flags faked for that
        // case.
        vktest_readback readback(*base);
        recording_checker checker;
        ASSERT_TRUE(run(
            [&]()
            {
                readback.copy_images({source_of(*image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
                                      source_of(*image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)},
                                     base->m_command_buffer.m_handle, base->m_queue.m_handle, VK_NULL_HANDLE);
                readback.check_images(checker);
            }))
            << last_message();
        EXPECT_EQ(queue_calls.invalidations, c.invalidations) << std::hex << c.flags;
        ASSERT_EQ(checker.texels.size(), 2u);
        EXPECT_EQ(checker.texels[1], std::vector<uint32_t>(9, red_texel));
    }
}

TEST_F(readback_test, no_host_visible_memory_and_an_empty_source_fail_fatally)
{
    ASSERT_TRUE(run([&]() { base->create_command_buffer(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT); }));
    std::unique_ptr<vktest_image> image = cleared_image(2, 2, red, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    {
        vktest_readback readback(*base);
        readback_source empty = source_of(*image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        empty.extent.height = 0;
        /* Objects outside the body: a fatal check leaves it by a long jump. */
        const std::vector<readback_source> sources = {empty};
        EXPECT_FALSE(run(
            [&]() {
                readback.copy_images(sources, base->m_command_buffer.m_handle, base->m_queue.m_handle,
                                     VK_NULL_HANDLE);
            }));
        EXPECT_NE(last_message().find("source.extent.width > 0 && source.extent.height > 0"),
                  std::string::npos)
            << last_message();
        EXPECT_TRUE(readback.m_copies.empty()) << "nothing is made for it";
    }
    {
        faked_memory_flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        base->pfn_vkGetPhysicalDeviceMemoryProperties = faked_memory_properties;
        vktest_readback readback(*base);
        const std::vector<readback_source> sources = {
            source_of(*image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)};
        EXPECT_FALSE(run(
            [&]() {
                readback.copy_images(sources, base->m_command_buffer.m_handle, base->m_queue.m_handle,
                                     VK_NULL_HANDLE);
            }));
        // The search ran to the end: with the driver's single type the index stops at 1, equal to
        // the type count, which gives 1!=1. A driver with more types would print other numbers.
        EXPECT_TRUE(framed_by(last_message(), "mem_props.memoryTypeCount!=mem_type_idx fail [1!=1] (", ")  "))
            << last_message();
        /* The destination made before the failure is still released with the reader. */
        EXPECT_EQ(readback.m_copies.size(), 1u);
    }
}
} // namespace
