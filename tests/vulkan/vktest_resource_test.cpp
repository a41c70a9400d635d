/* Buffers, images, views and the layout tracker: on the host's Vulkan driver where it can show
 * the behaviour, and on a recording fake device for what it cannot (protected memory, the exact
 * barriers and memory choices). */

#include "vktest_test_support.h"

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "vktest_buffer.h"
#include "vktest_image.h"
#include "vktest_test_doubles.h"

namespace
{

// fake collects what the fake device was asked to do; a fresh record keeps the calls of one test
// out of the exact counts and lists checked in the next.
class resource_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        fake = fake_record();
    }
};

/* ---- Buffers -------------------------------------------------------------------------------- */

TEST_F(resource_test, copy_to_a_larger_buffer_copies_the_source_size_and_leaves_the_rest)
{
    std::unique_ptr<vktest_base> base = make_device();
    vktest_buffer source(*base, 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
    vktest_buffer destination(*base, 128, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    std::vector<unsigned char> seen(128);
    ASSERT_TRUE(run(
        [&]()
        {
            source.create();
            destination.create();
            // Two fill values tell copied bytes from untouched ones: afterwards bytes 0 to 63 must
            // read 0xA5 and bytes 64 to 127 must still read 0x11.
            memset(source.map(0, VK_WHOLE_SIZE), 0xA5, 64);
            source.unmap();
            memset(destination.map(0, VK_WHOLE_SIZE), 0x11, 128);
            // Each map is closed before the next one on the same buffer, since Vulkan does not
            // allow mapping memory that is already mapped.
            destination.unmap();
            source.copy_to(destination);
            memcpy(seen.data(), destination.map(0, VK_WHOLE_SIZE), 128);
            destination.unmap();
        }))
        << last_message();
    EXPECT_EQ(std::vector<unsigned char>(seen.begin(), seen.begin() + 64),
              std::vector<unsigned char>(64, 0xA5));
    EXPECT_EQ(std::vector<unsigned char>(seen.begin() + 64, seen.end()),
              std::vector<unsigned char>(64, 0x11));
    EXPECT_EQ(result_count(), 0u) << last_message();
}

TEST_F(resource_test, copy_to_a_smaller_buffer_fails_before_anything_is_recorded)
{
    fake_target target(false);
    vktest_buffer source(target, 128, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
    vktest_buffer destination(target, 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    ASSERT_TRUE(run(
        [&]()
        {
            source.create();
            destination.create();
        }));
    EXPECT_FALSE(run([&]() { source.copy_to(destination); }));
    // The values of both sides, 128 and 64, are part of the message. The line number after the
    // file name falls between the two compared parts, so moving the check within its file does not
    // break this test.
    EXPECT_TRUE(framed_by(last_message(),
                          "m_info.size<=dst.m_info.size fail [128<=64] (" +
                              framework_source("framework/vktest_buffer.cpp:"),
                          ")  "))
        << last_message();
    // Neither a command pool nor a copy exists, so the size is checked before any recording
    // starts.
    EXPECT_TRUE(fake.pool_flags.empty());
    EXPECT_EQ(fake.copies, 0);
}

TEST_F(resource_test, a_second_create_fails_fatally)
{
    fake_target target(false);
    vktest_buffer buffer(target, 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
    ASSERT_TRUE(run([&]() { buffer.create(); }));
    // A buffer refuses a second create, where an image answers it with success and keeps what it
    // has.
    EXPECT_FALSE(run([&]() { buffer.create(); }));
    EXPECT_TRUE(framed_by(last_message(), "Fail nullptr == m_handle fail (", ")  ")) << last_message();
    EXPECT_EQ(fake.allocated_types.size(), 1u);
}

TEST_F(resource_test, plain_and_protected_buffers_get_their_memory_pools_and_submits)
{
    // A protected buffer differs from a plain one in each step: another memory type, no host
    // mapping, the protected bit added to the same pool flags, and a protected submit.
    struct
    {
        const char *what;
        VkBufferCreateFlags flags;
        uint32_t memory_type;
        bool mappable;
        VkCommandPoolCreateFlags pool_flags;
        bool protected_submit;
    } const cases[] = {
        {"plain", 0, 0, true, 3, false},
        {"protected", VK_BUFFER_CREATE_PROTECTED_BIT, 1, false, 3 | VK_COMMAND_POOL_CREATE_PROTECTED_BIT,
         true},
    };
    for (const auto &c : cases)
    {
        // Cleared in each pass, because the lists below are compared whole and would otherwise
        // still hold the calls of the plain case.
        fake = fake_record();
        fake_target target(c.flags != 0);
        vktest_buffer source(target, 64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, c.flags);
        vktest_buffer destination(target, 64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, c.flags);
        void *mapped = nullptr;
        ASSERT_TRUE(run(
            [&]()
            {
                source.create();
                destination.create();
                // For the protected buffer map gives null without failing the run and without
                // reaching the device, so map_calls stays 0. The unmap that follows has to cope
                // with nothing being mapped.
                mapped = source.map(0, VK_WHOLE_SIZE);
                source.unmap();
                source.copy_to(destination);
            }))
            << c.what << ": " << last_message();
        EXPECT_EQ(fake.allocated_types, (std::vector<uint32_t>{c.memory_type, c.memory_type})) << c.what;
        EXPECT_EQ(mapped != nullptr, c.mappable) << c.what;
        EXPECT_EQ(fake.map_calls, c.mappable ? 1 : 0) << c.what;
        EXPECT_EQ(fake.pool_flags, (std::vector<VkCommandPoolCreateFlags>{c.pool_flags})) << c.what;
        EXPECT_EQ(fake.protected_submits, (std::vector<bool>{c.protected_submit})) << c.what;
        // Vulkan hands out a queue created with the protected flag through vkGetDeviceQueue2
        // alone, so that call is expected in the protected case and not in the plain one.
        EXPECT_EQ(fake.queue2_calls, c.protected_submit ? 1 : 0) << c.what;
        EXPECT_EQ(fake.copied, 64u);
        // copy_to records one barrier on the destination. It makes the transfer write visible to
        // host reads, without which a later map could show old bytes.
        ASSERT_EQ(fake.buffer_barriers.size(), 1u);
        const VkBufferMemoryBarrier &barrier = fake.buffer_barriers[0];
        EXPECT_EQ(barrier.buffer, destination.m_handle);
        EXPECT_EQ(barrier.srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
        EXPECT_EQ(barrier.dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_HOST_READ_BIT));
        EXPECT_EQ(barrier.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
        EXPECT_EQ(barrier.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
        EXPECT_EQ(barrier.size, VK_WHOLE_SIZE);
        EXPECT_EQ(fake.barrier_stages, (std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                                          VK_PIPELINE_STAGE_HOST_BIT}));
    }
}

/* Records the buffer barriers, then lets the driver record them too. */
std::vector<VkBufferMemoryBarrier> recorded_buffer_barriers;
std::vector<VkPipelineStageFlags> recorded_stages;
// Unlike the fake device, this runs on a real command buffer, so the call has to be forwarded with
// its arguments unchanged. Memory and image barriers pass through without being kept. The buffer
// barriers are copied because the caller's array need not outlive the call.
VKAPI_ATTR void VKAPI_CALL record_barrier(VkCommandBuffer command_buffer, VkPipelineStageFlags src,
                                          VkPipelineStageFlags dst, VkDependencyFlags flags,
                                          uint32_t memory_count, const VkMemoryBarrier *memory,
                                          uint32_t buffer_count, const VkBufferMemoryBarrier *buffers,
                                          uint32_t image_count, const VkImageMemoryBarrier *images)
{
    recorded_stages.push_back(src);
    recorded_stages.push_back(dst);
    recorded_buffer_barriers.insert(recorded_buffer_barriers.end(), buffers, buffers + buffer_count);
    vkCmdPipelineBarrier(command_buffer, src, dst, flags, memory_count, memory, buffer_count, buffers,
                         image_count, images);
}

TEST_F(resource_test, transfer_ownership_releases_from_the_current_owner)
{
    // VK_QUEUE_FAMILY_FOREIGN_EXT may be used as a family index when the device has
    // VK_EXT_queue_family_foreign enabled, so the test asks for it.
    std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_EXT_queue_family_foreign"});
    base->pfn_vkCmdPipelineBarrier = record_barrier;
    recorded_buffer_barriers.clear();
    recorded_stages.clear();
    vktest_buffer buffer(*base, 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    ASSERT_TRUE(run(
        [&]()
        {
            buffer.create();
            // Neither call names the present owner: the buffer remembers it. The first barrier
            // goes from family 0 to the foreign one, and the second can go back from there only if
            // m_owner_family was updated in between.
            buffer.transfer_ownership(VK_QUEUE_FAMILY_FOREIGN_EXT);
            buffer.transfer_ownership(0);
        }))
        << last_message();
    ASSERT_EQ(recorded_buffer_barriers.size(), 2u);
    const uint32_t expected_families[2][2] = {{0, VK_QUEUE_FAMILY_FOREIGN_EXT},
                                              {VK_QUEUE_FAMILY_FOREIGN_EXT, 0}};
    for (size_t i = 0; i < 2; ++i)
    {
        const VkBufferMemoryBarrier &barrier = recorded_buffer_barriers[i];
        EXPECT_EQ(barrier.srcQueueFamilyIndex, expected_families[i][0]) << i;
        EXPECT_EQ(barrier.dstQueueFamilyIndex, expected_families[i][1]) << i;
        EXPECT_EQ(barrier.srcAccessMask,
                  static_cast<VkAccessFlags>(VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT));
        EXPECT_EQ(barrier.dstAccessMask, barrier.srcAccessMask);
        EXPECT_EQ(barrier.buffer, buffer.m_handle);
        EXPECT_EQ(barrier.offset, 0u);
        EXPECT_EQ(barrier.size, VK_WHOLE_SIZE);
    }
    EXPECT_EQ(recorded_stages, (std::vector<VkPipelineStageFlags>(4, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)));
    EXPECT_EQ(buffer.m_owner_family, 0u);
}

/* ---- Images --------------------------------------------------------------------------------- */

/* Counts the calls that create and release images and memory, forwarding to the driver. */
int images_created = 0, images_destroyed = 0, memory_allocated = 0, memory_freed = 0;
VKAPI_ATTR VkResult VKAPI_CALL count_create_image(VkDevice device, const VkImageCreateInfo *info,
                                                  const VkAllocationCallbacks *a, VkImage *image)
{
    ++images_created;
    return vkCreateImage(device, info, a, image);
}
VKAPI_ATTR void VKAPI_CALL count_destroy_image(VkDevice device, VkImage image, const VkAllocationCallbacks *a)
{
    // A call with a null handle would count too, so an exact total also shows that no needless
    // destroy is issued.
    ++images_destroyed;
    vkDestroyImage(device, image, a);
}
VKAPI_ATTR VkResult VKAPI_CALL count_allocate(VkDevice device, const VkMemoryAllocateInfo *info,
                                              const VkAllocationCallbacks *a, VkDeviceMemory *memory)
{
    ++memory_allocated;
    return vkAllocateMemory(device, info, a, memory);
}
VKAPI_ATTR void VKAPI_CALL count_free(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks *a)
{
    ++memory_freed;
    vkFreeMemory(device, memory, a);
}

// Runs on a real device whose image and memory calls go through the counters above. noting_base
// also keeps, in wanted_flags, the property flags asked for when a memory type is looked up.
class image_test : public resource_test
{
  protected:
    void SetUp() override
    {
        resource_test::SetUp();
        // The counters are globals shared by the tests, which compare absolute totals, so they
        // start from 0 here.
        images_created = images_destroyed = memory_allocated = memory_freed = 0;
        m_base.reset(new noting_base(m_suite, 0, 0, 64, 64));
        use_validation(*m_base);
        const char *instance_extensions[] = {"VK_KHR_surface"};
        const char *device_extensions[] = {"VK_KHR_swapchain"};
        bool ready = false;
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // rely on a working m_base.
        ASSERT_TRUE(run(
            [&]()
            {
                m_base->disable_logging();
                m_base->set_extensions(instance_extensions, 1, device_extensions, 1);
                ready = m_base->init_instance_device();
            }))
            << last_message();
        ASSERT_TRUE(ready);
        // Swapped in after initialisation, so the totals cover just what the test does.
        m_base->pfn_vkCreateImage = count_create_image;
        m_base->pfn_vkDestroyImage = count_destroy_image;
        m_base->pfn_vkAllocateMemory = count_allocate;
        m_base->pfn_vkFreeMemory = count_free;
    }
    void TearDown() override
    {
        m_base.reset();
        resource_test::TearDown();
    }
    std::unique_ptr<noting_base> m_base;
};

TEST_F(image_test, create_makes_image_and_memory_once)
{
    vktest_image image(*m_base, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, VK_IMAGE_TILING_OPTIMAL,
                       VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    EXPECT_EQ(image.m_info.initialLayout, VK_IMAGE_LAYOUT_PREINITIALIZED);
    // Called outside run, and before create: map answers null here and raises no fatal failure.
    EXPECT_EQ(image.map(0, VK_WHOLE_SIZE), nullptr) << "no memory yet";
    image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult first = VK_ERROR_UNKNOWN, second = VK_ERROR_UNKNOWN;
    VkImage handle = VK_NULL_HANDLE;
    ASSERT_TRUE(run(
        [&]()
        {
            first = image.create();
            handle = image.m_handle;
            // The second create finds the image there and reports success without making anything:
            // the handle is unchanged, and both counters stay at 1.
            second = image.create();
        }))
        << last_message();
    EXPECT_EQ(first, VK_SUCCESS);
    EXPECT_EQ(second, VK_SUCCESS);
    EXPECT_NE(handle, VK_NULL_HANDLE);
    EXPECT_EQ(image.m_handle, handle);
    EXPECT_TRUE(image.m_owns);
    EXPECT_NE(image.m_memory, VK_NULL_HANDLE);
    EXPECT_GT(image.m_memreqs.size, 0u);
    EXPECT_EQ(images_created, 1);
    EXPECT_EQ(memory_allocated, 1);
}

TEST_F(image_test, create_handle_releases_what_it_held_and_destroy_is_safe_to_repeat)
{
    vktest_image image(*m_base, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, VK_IMAGE_TILING_OPTIMAL,
                       VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult recreated = VK_ERROR_UNKNOWN;
    ASSERT_TRUE(run(
        [&]()
        {
            image.create();
            // On an image that already has a handle, create_handle first lets go of the image and
            // its memory and then makes a bare image without memory. Hence 2 created, 1 destroyed,
            // 1 freed, and a null m_memory.
            recreated = image.create_handle();
        }))
        << last_message();
    EXPECT_EQ(recreated, VK_SUCCESS);
    EXPECT_EQ(images_created, 2);
    EXPECT_EQ(images_destroyed, 1) << "the first image is destroyed before the second is made";
    EXPECT_EQ(memory_freed, 1);
    EXPECT_EQ(image.m_memory, VK_NULL_HANDLE) << "freed memory is forgotten";
    EXPECT_TRUE(image.m_owns);

    // The first destroy releases the bare second image, taking the destroyed total from 1 to 2;
    // there is no memory to free, so that total stays 1. The second destroy finds a null handle
    // and calls nothing.
    image.destroy();
    image.destroy();
    EXPECT_EQ(images_destroyed, 2);
    EXPECT_EQ(memory_freed, 1);
    EXPECT_EQ(image.m_handle, VK_NULL_HANDLE);
    EXPECT_FALSE(image.m_owns);

    /* Released early, the object can be created again. */
    ASSERT_TRUE(run([&]() { image.create(); })) << last_message();
    // The images come from create, create_handle and this create, which makes 3. Memory comes with
    // create alone, which makes 2.
    EXPECT_EQ(images_created, 3);
    EXPECT_EQ(memory_allocated, 2);
}

TEST_F(image_test, a_failed_create_handle_leaves_no_handle)
{
    vktest_image image(*m_base, VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, VK_IMAGE_TILING_OPTIMAL,
                       VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    m_base->pfn_vkCreateImage = [](VkDevice, const VkImageCreateInfo *, const VkAllocationCallbacks *,
                                   VkImage *) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
    EXPECT_EQ(image.create_handle(), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_FALSE(image.m_owns);
    EXPECT_EQ(image.m_handle, VK_NULL_HANDLE);
    // create turns the same error into a fatal failure. The message prints both codes: 0 is
    // VK_SUCCESS and -2 is VK_ERROR_OUT_OF_DEVICE_MEMORY.
    EXPECT_FALSE(run([&]() { image.create(); }));
    EXPECT_TRUE(framed_by(last_message(), "VkResult::VK_SUCCESS==(result) fail [0==-2] (", ")  "))
        << last_message();
}

TEST_F(image_test, linear_images_ask_for_host_visible_coherent_memory)
{
    // wanted is what create asks for, not what the chosen type offers. A linear image is meant to
    // be mapped, and coherent memory spares it explicit flushes; 0 for an optimal image accepts
    // any type its requirements allow.
    struct
    {
        VkImageTiling tiling;
        VkMemoryPropertyFlags wanted;
    } const cases[] = {
        {VK_IMAGE_TILING_LINEAR, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT},
        {VK_IMAGE_TILING_OPTIMAL, 0},
    };
    for (const auto &c : cases)
    {
        m_base->wanted_flags.clear();
        vktest_image image(*m_base, VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, c.tiling,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1);
        void *mapped = nullptr;
        ASSERT_TRUE(run(
            [&]()
            {
                image.create();
                if (c.tiling == VK_IMAGE_TILING_LINEAR)
                {
                    mapped = image.map(0, VK_WHOLE_SIZE);
                    // One row of 8 texels at 4 bytes, 32 bytes, which fits whatever row pitch the
                    // driver picks.
                    memset(mapped, 0x5A, 8 * 4);
                    image.unmap();
                }
            }))
            << last_message();
        EXPECT_EQ(m_base->wanted_flags, (std::vector<VkMemoryPropertyFlags>{c.wanted})) << c.tiling;
        EXPECT_EQ(mapped != nullptr, c.tiling == VK_IMAGE_TILING_LINEAR);
    }
}

/* ---- Presentable images ------------------------------------------------------------------- */

vktest_swapchain swapchain_record(VkSwapchainCreateFlagsKHR flags)
{
    // Static because the returned record keeps a pointer to it; a local array would be gone by the
    // time the caller reads the families.
    static const uint32_t families[] = {0, 1};
    vktest_swapchain record = {};
    record.m_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    record.m_info.flags = flags;
    record.m_info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    record.m_info.imageExtent = {40, 30};
    // Two layers and concurrent sharing are not what a simple image would have, so a wrapper with
    // fixed values instead of the record's would be caught.
    record.m_info.imageArrayLayers = 2;
    record.m_info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    record.m_info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
    record.m_info.queueFamilyIndexCount = 2;
    record.m_info.pQueueFamilyIndices = families;
    record.m_handle = reinterpret_cast<VkSwapchainKHR>(static_cast<uintptr_t>(0x5000));
    return record;
}

TEST_F(resource_test, a_presentable_image_describes_an_image_that_can_alias_the_swapchain)
{
    // An image that aliases swapchain memory must be created with matching parameters, so each
    // swapchain flag maps to its image counterpart. A mutable-format swapchain brings two image
    // flags, mutable format and extended usage. The last case checks that the mappings add up
    // instead of replacing each other.
    struct
    {
        VkSwapchainCreateFlagsKHR swapchain_flags;
        VkImageCreateFlags image_flags;
    } const cases[] = {
        {0, 0},
        {VK_SWAPCHAIN_CREATE_SPLIT_INSTANCE_BIND_REGIONS_BIT_KHR,
         VK_IMAGE_CREATE_SPLIT_INSTANCE_BIND_REGIONS_BIT},
        {VK_SWAPCHAIN_CREATE_PROTECTED_BIT_KHR, VK_IMAGE_CREATE_PROTECTED_BIT},
        {VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR,
         VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT},
        {VK_SWAPCHAIN_CREATE_PROTECTED_BIT_KHR | VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR,
         VK_IMAGE_CREATE_PROTECTED_BIT | VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT |
             VK_IMAGE_CREATE_EXTENDED_USAGE_BIT},
    };
    fake_target target(false);
    const VkImage presentable = reinterpret_cast<VkImage>(static_cast<uintptr_t>(0x6000));
    for (const auto &c : cases)
    {
        const vktest_swapchain record = swapchain_record(c.swapchain_flags);
        vktest_swapchain_image image(target, record, presentable);
        EXPECT_EQ(image.m_info.flags, c.image_flags) << c.swapchain_flags;
        EXPECT_EQ(image.m_handle, presentable);
        EXPECT_FALSE(image.m_owns);
        EXPECT_EQ(image.m_memory, VK_NULL_HANDLE);
        // pNext points into the wrapper itself, so a bytewise copy of the object would still refer
        // to the original's m_swapchain_info.
        EXPECT_EQ(image.m_info.pNext, &image.m_swapchain_info);
        EXPECT_EQ(image.m_swapchain_info.sType, VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR);
        EXPECT_EQ(image.m_swapchain_info.swapchain, record.m_handle);
        EXPECT_EQ(image.m_info.imageType, VK_IMAGE_TYPE_2D);
        EXPECT_EQ(image.m_info.format, VK_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(image.m_info.extent.width, 40u);
        EXPECT_EQ(image.m_info.extent.height, 30u);
        EXPECT_EQ(image.m_info.extent.depth, 1u);
        EXPECT_EQ(image.m_info.mipLevels, 1u);
        EXPECT_EQ(image.m_info.arrayLayers, 2u);
        EXPECT_EQ(image.m_info.samples, VK_SAMPLE_COUNT_1_BIT);
        EXPECT_EQ(image.m_info.tiling, VK_IMAGE_TILING_OPTIMAL);
        EXPECT_EQ(image.m_info.usage, record.m_info.imageUsage);
        EXPECT_EQ(image.m_info.sharingMode, VK_SHARING_MODE_CONCURRENT);
        EXPECT_EQ(image.m_info.queueFamilyIndexCount, 2u);
        // The pointer is passed on rather than the array copied, so the family list has to outlive
        // the image.
        EXPECT_EQ(image.m_info.pQueueFamilyIndices, record.m_info.pQueueFamilyIndices);
        EXPECT_EQ(image.m_info.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    }
    /* The swapchain's image is never destroyed by its wrapper, released early or not. */
    {
        const vktest_swapchain record = swapchain_record(0);
        vktest_swapchain_image image(target, record, presentable);
        // With m_owns false, destroy leaves even the handle in place, whereas an owned image has
        // its handle set to null.
        image.destroy();
        EXPECT_EQ(image.m_handle, presentable);
    }
    // By this point the five wrappers of the loop and the one in the block above have also gone
    // out of scope, so the zeros cover their destructors too.
    EXPECT_EQ(fake.destroyed_images, 0);
    EXPECT_EQ(fake.freed_memory, 0);
}

/* ---- Views, layout tracking and a render-pass clear on the driver ------------------------ */

TEST_F(image_test, clear_with_render_pass_clears_an_image_created_for_swapchain_memory)
{
    /* No swapchain: an image described as presentable, backed by memory of its own. */
    vktest_swapchain record = {};
    // m_handle stays null from the initialiser, which Vulkan accepts as the swapchain in
    // VkImageSwapchainCreateInfoKHR.
    record.m_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    record.m_info.imageFormat = VK_FORMAT_R8G8B8A8_UNORM;
    record.m_info.imageExtent = {8, 4};
    record.m_info.imageArrayLayers = 1;
    record.m_info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    record.m_info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // A null presentable image leaves the handle empty, so create_handle below makes one from the
    // description.
    vktest_swapchain_image image(*m_base, record, VK_NULL_HANDLE);
    vktest_buffer readback(*m_base, 8 * 4 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::vector<uint32_t> pixels(8 * 4);
    ASSERT_TRUE(run(
        [&]()
        {
            // create_handle rather than create, because create would also allocate memory; here
            // the memory is allocated and bound by hand.
            VkResult result = image.create_handle();
            VKTEST_CHECK_RESULT(result);
            VkMemoryRequirements requirements = {};
            m_base->pfn_vkGetImageMemoryRequirements(m_base->m_device, image.m_handle, &requirements);
            VkMemoryAllocateInfo allocate = {};
            allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize = requirements.size;
            // No property flags are asked for: the image is never mapped, and its texels leave
            // through the buffer.
            allocate.memoryTypeIndex = m_base->find_memory_type_index(requirements, 0);
            result = m_base->pfn_vkAllocateMemory(m_base->m_device, &allocate, nullptr, &memory);
            VKTEST_CHECK_RESULT(result);
            result = m_base->pfn_vkBindImageMemory(m_base->m_device, image.m_handle, memory, 0);
            VKTEST_CHECK_RESULT(result);
            readback.create();

            vktest_image_layout layout(image.m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
            m_base->create_command_buffer(3);
            m_base->m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
            // The render pass is told below that the image is in COLOR_ATTACHMENT_OPTIMAL, so it
            // is brought there first and the submit is waited for: clear_with_render_pass takes no
            // command buffer that could carry this barrier.
            layout.transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, m_base->m_command_buffer.m_handle,
                              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                              VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED);
            m_base->m_command_buffer.end();
            m_base->m_queue.submit(m_base->m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
            m_base->m_queue.wait_idle();

            const VkRect2D area = {{0, 0}, {8, 4}};
            VkClearValue clear = {};
            // Green and blue stay 0 from the initialiser. The stored bytes are ff 00 00 ff, which
            // read as the little-endian word 0xFF0000FF expected below.
            clear.color.float32[0] = 1.0f;
            clear.color.float32[3] = 1.0f;
            image.clear_with_render_pass(area, &clear, 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

            m_base->m_command_buffer.reset();
            m_base->m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
            // The tracker has not seen the clear and still names COLOR_ATTACHMENT_OPTIMAL as the
            // old layout, which is right as long as the render pass leaves the image in that
            // layout.
            layout.transition(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_base->m_command_buffer.m_handle,
                              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED);
            // Row length and image height in the buffer stay 0, which means tightly packed: 32
            // bytes per row, 4 rows, filling the 128 bytes exactly.
            VkBufferImageCopy region = {};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {8, 4, 1};
            vkCmdCopyImageToBuffer(m_base->m_command_buffer.m_handle, image.m_handle,
                                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.m_handle, 1, &region);
            // This copy is recorded by hand, so the barrier to the host that copy_to would add has
            // to be written out as well.
            VkBufferMemoryBarrier to_host = {};
            to_host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
            to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            to_host.buffer = readback.m_handle;
            to_host.size = VK_WHOLE_SIZE;
            vkCmdPipelineBarrier(m_base->m_command_buffer.m_handle, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &to_host, 0, nullptr);
            m_base->m_command_buffer.end();
            m_base->m_queue.submit(m_base->m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
            m_base->m_queue.wait_idle();
            memcpy(pixels.data(), readback.map(0, VK_WHOLE_SIZE), pixels.size() * 4);
            readback.unmap();
            EXPECT_EQ(layout.current(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        }))
        << last_message();
    EXPECT_EQ(pixels, std::vector<uint32_t>(8 * 4, 0xFF0000FFu)) << "opaque red everywhere";
    EXPECT_EQ(image.m_memory, VK_NULL_HANDLE) << "memory bound from outside is not the image's own";
    image.destroy();
    // The image does not know this memory and will not free it; it is released here once the image
    // bound to it is gone.
    m_base->pfn_vkFreeMemory(m_base->m_device, memory, nullptr);
    EXPECT_EQ(result_count(), 0u) << last_message();
}

TEST_F(image_test, an_image_view_covers_one_colour_level_and_layer)
{
    vktest_image image(*m_base, VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, VK_IMAGE_TILING_OPTIMAL,
                       VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ASSERT_TRUE(run([&]() { image.create(); })) << last_message();
    // Declared after the image, so at the end of the test the view is destroyed before the image
    // it refers to.
    vktest_image_view view(*m_base, image.m_handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(view.m_info.image, image.m_handle);
    EXPECT_EQ(view.m_info.components.r, VK_COMPONENT_SWIZZLE_R);
    EXPECT_EQ(view.m_info.components.a, VK_COMPONENT_SWIZZLE_A);
    EXPECT_EQ(view.m_info.subresourceRange.aspectMask,
              static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(view.m_info.subresourceRange.levelCount, 1u);
    EXPECT_EQ(view.m_info.subresourceRange.layerCount, 1u);
    ASSERT_TRUE(run([&]() { view.create(); })) << last_message();
    EXPECT_NE(view.m_handle, VK_NULL_HANDLE);
}

// These three globals are filled by record_image_barrier and are cleared by the test that reads
// them, as SetUp leaves them alone.
std::vector<VkImageMemoryBarrier> image_barriers;
std::vector<uint32_t> barrier_call_shape; /* dependency flags, memory, buffer, image counts */
std::vector<VkPipelineStageFlags> image_barrier_stages;
// Records without forwarding, unlike record_barrier: the test passes a made-up command buffer that
// the driver could not use.
VKAPI_ATTR void VKAPI_CALL record_image_barrier(VkCommandBuffer, VkPipelineStageFlags src,
                                                VkPipelineStageFlags dst, VkDependencyFlags flags,
                                                uint32_t memory_count, const VkMemoryBarrier *,
                                                uint32_t buffer_count, const VkBufferMemoryBarrier *,
                                                uint32_t image_count, const VkImageMemoryBarrier *images)
{
    image_barrier_stages.push_back(src);
    image_barrier_stages.push_back(dst);
    barrier_call_shape.insert(barrier_call_shape.end(), {flags, memory_count, buffer_count, image_count});
    image_barriers.insert(image_barriers.end(), images, images + image_count);
}

TEST_F(resource_test, the_layout_tracker_records_each_barrier_from_the_layout_it_left)
{
    image_barriers.clear();
    barrier_call_shape.clear();
    image_barrier_stages.clear();
    const VkImage image = reinterpret_cast<VkImage>(static_cast<uintptr_t>(0x7000));
    const VkCommandBuffer command_buffer = reinterpret_cast<VkCommandBuffer>(static_cast<uintptr_t>(0x7100));
    vktest_image_layout layout(image, VK_IMAGE_LAYOUT_UNDEFINED);
    // The tracker carries its own barrier pointer and needs no device; it is replaced before the
    // first transition, which would otherwise go to the driver with a made-up handle.
    layout.pfn_vkCmdPipelineBarrier = record_image_barrier;
    EXPECT_EQ(layout.current(), VK_IMAGE_LAYOUT_UNDEFINED);

    layout.transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, command_buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_IMAGE_ASPECT_COLOR_BIT, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(layout.current(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The call names just the new layout; the old one has to come from the tracker. The depth and
    // stencil aspect and the real family pair differ from the first call, so a value fixed inside
    // the tracker would show.
    layout.transition(
        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
        VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, VK_QUEUE_FAMILY_FOREIGN_EXT);
    EXPECT_EQ(layout.current(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    ASSERT_EQ(image_barriers.size(), 2u);
    // Each call shows as 0, 0, 0, 1: no dependency flags, no memory or buffer barriers, one image
    // barrier.
    EXPECT_EQ(barrier_call_shape, (std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(image_barrier_stages,
              (std::vector<VkPipelineStageFlags>{
                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT}));
    // The old layout in the second row is the new layout of the first: that link is what the
    // tracker is for.
    struct
    {
        VkImageLayout old_layout, new_layout;
        VkAccessFlags src_access, dst_access;
        VkImageAspectFlags aspect;
        uint32_t src_family, dst_family;
    } const expected[] = {
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
         VK_IMAGE_ASPECT_COLOR_BIT, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
         VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
         VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, VK_QUEUE_FAMILY_FOREIGN_EXT},
    };
    for (size_t i = 0; i < 2; ++i)
    {
        const VkImageMemoryBarrier &b = image_barriers[i];
        EXPECT_EQ(b.sType, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        EXPECT_EQ(b.oldLayout, expected[i].old_layout) << i;
        EXPECT_EQ(b.newLayout, expected[i].new_layout) << i;
        EXPECT_EQ(b.srcAccessMask, expected[i].src_access) << i;
        EXPECT_EQ(b.dstAccessMask, expected[i].dst_access) << i;
        EXPECT_EQ(b.srcQueueFamilyIndex, expected[i].src_family) << i;
        EXPECT_EQ(b.dstQueueFamilyIndex, expected[i].dst_family) << i;
        EXPECT_EQ(b.image, image);
        EXPECT_EQ(b.subresourceRange.aspectMask, expected[i].aspect) << i;
        EXPECT_EQ(b.subresourceRange.baseMipLevel, 0u);
        EXPECT_EQ(b.subresourceRange.levelCount, 1u);
        EXPECT_EQ(b.subresourceRange.baseArrayLayer, 0u);
        // One mip level, but the layers run to the last one, so an image with 2 layers changes
        // layout as a whole.
        EXPECT_EQ(b.subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
    }
}
} // namespace
