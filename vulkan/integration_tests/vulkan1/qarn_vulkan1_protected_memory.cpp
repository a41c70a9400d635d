/* Protected-memory tests: a compute dispatch over protected resources in a protected submission,
 * and a copy from a protected image into an unprotected one that must not carry its contents. */

#include <math.h>
#include <string.h>

#include "qarn_utf_check.h"
#include "qarn_vulkan1_helpers.h"
#include "qarn_vulkan1_integration_suite.h"
#include "vulkan1_protected_memory_comp.h"

namespace
{
// Two tests check protected memory with the helpers in the unnamed namespace. Each starts through
// protected_memory_start, which either fills a protected_memory_setup or records a Skip and cleans
// up. The first clears a protected image, lets a compute shader read it and takes the fence as the
// verdict, because the CPU cannot map protected memory. The second clears a protected and a
// host-visible image, copies the first into the second from an unprotected submission and inspects
// the bytes through a mapping. Submissions go through protected_memory_submit, which resets the
// test's one fence, so the previous wait must have ended. The constant is the side length of the
// images.
constexpr uint32_t pm_size = 8;

// Creates a buffer, gives it an allocation of its own and points one binding of the descriptor set
// at it. The caller owns both returned handles and destroys them; the descriptor set only refers
// to the buffer. Call it before the set is bound in a command buffer, since updating a bound set
// would invalidate that recording.
void protected_memory_create_buffer(VkPhysicalDevice physical_device, VkDevice device, VkBuffer *buffer,
                                    VkDeviceMemory *memory, VkDeviceSize size, uint32_t binding,
                                    VkBufferUsageFlags usage, VkDescriptorSet descriptor_set,
                                    VkDescriptorType descriptor_type, bool is_protected)
{
    VkBufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // This flag and the memory property chosen below must agree: Vulkan lets a protected buffer be
    // bound only to protected memory, and an unprotected buffer only to unprotected memory.
    info.flags = is_protected ? VK_BUFFER_CREATE_PROTECTED_BIT : 0;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult result = vkCreateBuffer(device, &info, nullptr, buffer);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, *buffer, &requirements);
    VkPhysicalDeviceMemoryProperties mem_properties;
    vkGetPhysicalDeviceMemoryProperties(physical_device, &mem_properties);
    /* Unprotected buffers are written through a mapping. */
    const VkMemoryPropertyFlags required =
        is_protected ? VK_MEMORY_PROPERTY_PROTECTED_BIT
                     : VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const uint32_t memory_index =
        vulkan1_choose_memory_type(mem_properties, requirements.memoryTypeBits, required);
    // An index equal to memoryTypeCount is one past the last valid type, so it stands for no
    // suitable type. Allocating with it would be invalid.
    QARN_UTF_ASSERT_U(memory_index, !=, mem_properties.memoryTypeCount);

    VkMemoryAllocateInfo mem_info = {};
    mem_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The required size can be larger than the requested one because of alignment, so a 4-byte
    // buffer may need more than 4 bytes of memory. Allocating only the requested size could make
    // the bind invalid.
    mem_info.allocationSize = requirements.size;
    mem_info.memoryTypeIndex = memory_index;
    result = vkAllocateMemory(device, &mem_info, nullptr, memory);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    result = vkBindBufferMemory(device, *buffer, *memory, 0);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    // VK_WHOLE_SIZE runs from offset 0 to the end of the buffer, not of the allocation: 16 bytes
    // for the colour buffer, whatever size its memory was rounded up to.
    VkDescriptorBufferInfo buffer_info = {*buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write = {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = descriptor_set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = descriptor_type;
    write.pBufferInfo = &buffer_info;
    // The descriptor data is consumed during the call, so pointing at the local buffer_info is
    // fine.
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

/* The protected queue (index 0 of the protected queue create info) or the unprotected one
 * (index 0 of the other info) of the chosen family. */
void protected_memory_submit(VkInstance instance, VkDevice device, uint32_t queue_family_index,
                             VkCommandBuffer cmd_buffer, VkFence fence, bool is_protected)
{
    // vkQueueSubmit needs an unsignalled fence that no pending submission uses. After an earlier
    // wait the fence is still signalled, and without this reset the next wait would return at
    // once, before the new work is done. Resetting a freshly created fence has no effect.
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkResetFences(device, 1, &fence)));
    VkQueue queue = VK_NULL_HANDLE;
    VkProtectedSubmitInfo protected_info = {};
    protected_info.sType = VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO;
    protected_info.protectedSubmit = VK_TRUE;
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd_buffer;
    if (is_protected)
    {
        // vkGetDeviceQueue returns only queues created without flags, so the protected queue has
        // to come from vkGetDeviceQueue2, which is looked up at run time through the instance.
        PFN_vkGetDeviceQueue2 fn_vkGetDeviceQueue2 =
            reinterpret_cast<PFN_vkGetDeviceQueue2>(vkGetInstanceProcAddr(instance, "vkGetDeviceQueue2"));
        QARN_UTF_ASSERT(nullptr != (fn_vkGetDeviceQueue2));
        VkDeviceQueueInfo2 queue_info = {};
        queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
        // The flags must equal those the queue was created with; protected_memory_start passes the
        // same bit to vulkan1_create_device.
        queue_info.flags = VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT;
        queue_info.queueFamilyIndex = queue_family_index;
        queue_info.queueIndex = 0;
        fn_vkGetDeviceQueue2(device, &queue_info, &queue);
        // Chained only on this branch. With protectedSubmit set, the command buffer must come from
        // a pool created with VK_COMMAND_POOL_CREATE_PROTECTED_BIT; without the chain it must come
        // from a pool lacking that bit. The caller therefore has to keep is_protected in step with
        // the pool it allocated from.
        submit.pNext = &protected_info;
    }
    else
    {
        vkGetDeviceQueue(device, queue_family_index, 0, &queue);
    }
    const VkResult result = vkQueueSubmit(queue, 1, &submit, fence);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
}

/* The expected byte of a colour channel. */
uint32_t protected_memory_channel_byte(float channel)
{
    // Adding 0.5 before the truncating cast rounds to the nearest byte: 0.2 gives 51.5 and so 51,
    // 0.5 gives 128.0 and so 128, and 1.0 gives 255.5 and so 255. The channel must lie between 0
    // and 1 for the result to fit a byte.
    return static_cast<uint32_t>(fmaf(channel, 255.0f, 0.5f));
}

// Compares each texel of a linear RGBA8 image of pm_size by pm_size with one colour, reading
// through a mapping. The memory must be host-visible and not mapped already, and the GPU work
// writing it must have been waited for. With must_equal false, a channel that matches the colour
// is a failure, even when the texel's other channels differ.
void protected_memory_check_image(VkDevice device, VkImage image, VkDeviceMemory image_memory,
                                  const float color[4], bool must_equal)
{
    VkMemoryRequirements memory_requirements;
    vkGetImageMemoryRequirements(device, image, &memory_requirements);
    uint8_t *data = nullptr;
    // The offsets used below count from the start of the image, so they are right for this mapping
    // only when the image is bound at offset 0 of the memory. No invalidate call follows, which
    // requires host-coherent memory.
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkMapMemory(device, image_memory, 0, memory_requirements.size, 0,
                                                         reinterpret_cast<void **>(&data))));
    QARN_UTF_ASSERT_P(nullptr, !=, data);

    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    // The layout query is defined for this image because its tiling is linear; an optimally tiled
    // image has no byte layout that the CPU could walk this way.
    vkGetImageSubresourceLayout(device, image, &subresource, &layout);
    const uint32_t r = protected_memory_channel_byte(color[0]);
    const uint32_t g = protected_memory_channel_byte(color[1]);
    const uint32_t b = protected_memory_channel_byte(color[2]);
    const uint32_t a = protected_memory_channel_byte(color[3]);
    for (uint32_t row = 0; row < pm_size; ++row)
    {
        for (uint32_t texel = 0; texel < pm_size; ++texel)
        {
            // Rows are rowPitch bytes apart, which may be more than the 8 * 4 = 32 bytes of texels
            // they hold. With a layout offset of 0 and a rowPitch of 64, row 2, texel 3 starts at
            // 2 * 64 + 3 * 4 = byte 140.
            const VkDeviceSize offset = layout.offset + row * layout.rowPitch + texel * 4;
            if (must_equal)
            {
                // VK_FORMAT_R8G8B8A8_UNORM fixes the byte order in memory as red, green, blue,
                // alpha, independent of the CPU's endianness.
                QARN_UTF_EXPECT_U(data[offset + 0], ==, r);
                QARN_UTF_EXPECT_U(data[offset + 1], ==, g);
                QARN_UTF_EXPECT_U(data[offset + 2], ==, b);
                QARN_UTF_EXPECT_U(data[offset + 3], ==, a);
            }
            else
            {
                // Checking channel by channel catches a partial leak too, but it only works when
                // the image's legitimate contents differ from the colour in all four channels.
                QARN_UTF_EXPECT_U(data[offset + 0], !=, r);
                QARN_UTF_EXPECT_U(data[offset + 1], !=, g);
                QARN_UTF_EXPECT_U(data[offset + 2], !=, b);
                QARN_UTF_EXPECT_U(data[offset + 3], !=, a);
            }
        }
    }
    // The access test maps the same memory again for its second check, and memory that is still
    // mapped must not be mapped twice.
    vkUnmapMemory(device, image_memory);
}

/* One image barrier on level 0, layer 0 of the colour aspect. */
void protected_memory_barrier(VkCommandBuffer cmd_buffer, VkImage image, VkImageLayout old_layout,
                              VkImageLayout new_layout, VkAccessFlags src_access, VkAccessFlags dst_access,
                              VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage)
{
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = old_layout;
    barrier.newLayout = new_layout;
    // No ownership moves between queue families. The zero left by the initialiser would be a real
    // family index, so both fields are set explicitly.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // One mip level and one layer cover the whole image, because protected_memory_image_info
    // creates images with exactly that many.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd_buffer, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

/* Transfer writes made visible to the host and to later transfers. */
void protected_memory_transfer_barrier(VkCommandBuffer cmd_buffer)
{
    // A global memory barrier names no image, so it covers the protected and the unprotected image
    // alike and leaves their layouts as they are.
    VkMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Waiting for a fence does not by itself make GPU writes visible to the CPU, so the host read
    // bit is needed before protected_memory_check_image maps the memory. The transfer bits order a
    // later copy or clear after this write.
    barrier.dstAccessMask =
        VK_ACCESS_HOST_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
}

// Handles that protected_memory_start hands to a test. After it returns true the test owns the
// device and the instance and destroys them in that order. After it returns false the instance
// handle refers to a destroyed object, so nothing in here may be used.
struct protected_memory_setup
{
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queue_family_index = 0;
};

/* The common start of both tests; false when the test has recorded its Skip. */
bool protected_memory_start(qarn_utf_suite *test_suite, protected_memory_setup &setup)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    VkResult result = vulkan1_create_instance(&setup.instance, nullptr, 0, nullptr);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    result =
        vulkan1_select_physical_device(&test_suite->fixture_pool, &setup.instance, &setup.physical_device);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    // Support has to be known before the device is created, because that step requests a protected
    // queue. Only the instance exists at this point, so it is the only thing to destroy on the way
    // out; a physical device belongs to its instance and is not destroyed.
    if (!vulkan1_query_protected_memory(setup.instance, setup.physical_device))
    {
        vulkan1_destroy_instance(setup.instance);
        qarn_utf_test_skip("No device with support for protected memory found - skipping test.");
        return false;
    }
    // The queue flag given here is the one protected_memory_submit must repeat when it fetches the
    // protected queue from the returned family.
    result =
        vulkan1_create_device(&setup.instance, &setup.physical_device, &setup.device,
                              &setup.queue_family_index, VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT, 0, nullptr);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    return true;
}

// The flags decide what the pool's command buffers may do: with the protected bit they are
// protected command buffers and may only go into protected submissions. The caller destroys the
// pool.
VkCommandPool protected_memory_command_pool(VkDevice device, uint32_t queue_family_index,
                                            VkCommandPoolCreateFlags flags)
{
    VkCommandPoolCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = flags;
    info.queueFamilyIndex = queue_family_index;
    VkCommandPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateCommandPool(device, &info, nullptr, &pool);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    return pool;
}

// Describes the single-level, single-layer RGBA8 image used throughout, leaving protection,
// tiling, usage and initial layout to the caller. Linear tiling is only guaranteed for simple 2D
// images like this one, so adding levels, layers or samples could make the unprotected image
// impossible to create. The initial layout must be UNDEFINED or PREINITIALIZED, the two Vulkan
// accepts here.
VkImageCreateInfo protected_memory_image_info(VkImageCreateFlags flags, VkImageTiling tiling,
                                              VkImageUsageFlags usage, VkImageLayout initial_layout)
{
    VkImageCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.flags = flags;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {pm_size, pm_size, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = tiling;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = initial_layout;
    return info;
}
} // namespace

// Clears a protected image, has a compute shader read it in a protected submission and passes when
// the fence signals in time. Nothing is read back. On a Skip the start helper has already cleaned
// up, so the early return releases nothing.
void protected_memory(qarn_utf_suite *test_suite)
{
    protected_memory_setup setup;
    if (!protected_memory_start(test_suite, setup))
    {
        return;
    }
    VkDevice device = setup.device;
    VkResult result;

    /* 1. The protected image, moved to GENERAL by the first command of the protected buffer. */
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory image_memory = VK_NULL_HANDLE;
    {
        // The transfer usage is for the clear and the storage usage for the shader's access;
        // dropping either makes the matching command or descriptor invalid.
        const VkImageCreateInfo info =
            protected_memory_image_info(VK_IMAGE_CREATE_PROTECTED_BIT, VK_IMAGE_TILING_OPTIMAL,
                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                        VK_IMAGE_LAYOUT_UNDEFINED);
        result = vulkan1_create_image(&image, &info, &image_memory, &setup.physical_device, &device,
                                      VK_MEMORY_PROPERTY_PROTECTED_BIT);
        QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    }

    /* 2. */
    VkShaderModule shader_module = VK_NULL_HANDLE;
    {
        VkShaderModuleCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // The size is in bytes and must be a multiple of 4. sizeof gives it only because the
        // SPIR-V words are visible here as an array, not as a pointer.
        info.codeSize = sizeof(vulkan1_protected_memory_comp_spv);
        info.pCode = vulkan1_protected_memory_comp_spv;
        result = vkCreateShaderModule(device, &info, nullptr, &shader_module);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    {
        // The array index is the binding number: the image is 0, the uniform buffers are 1 to 3
        // and the storage buffer is 4. The shader, the pool sizes and the descriptor writes below
        // all have to follow this order.
        const VkDescriptorType types[5] = {
            VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
            VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
        VkDescriptorSetLayoutBinding bindings[5] = {};
        for (uint32_t i = 0; i < 5; ++i)
        {
            bindings[i].binding = i;
            bindings[i].descriptorType = types[i];
            bindings[i].descriptorCount = 1;
            bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = 5;
        info.pBindings = bindings;
        result = vkCreateDescriptorSetLayout(device, &info, nullptr, &set_layout);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    /* The set is released with its pool, which has no free flag. */
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    {
        // The counts must cover one set of the layout above: one image, three uniform buffers and
        // one storage buffer. If a binding is added there, the pool must grow too or the
        // allocation can fail.
        const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                               {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
        VkDescriptorPoolCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        info.maxSets = 1;
        info.poolSizeCount = 3;
        info.pPoolSizes = sizes;
        result = vkCreateDescriptorPool(device, &info, nullptr, &descriptor_pool);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    VkDescriptorSet descriptor_set = VK_NULL_HANDLE;
    {
        VkDescriptorSetAllocateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        info.descriptorPool = descriptor_pool;
        info.descriptorSetCount = 1;
        info.pSetLayouts = &set_layout;
        result = vkAllocateDescriptorSets(device, &info, &descriptor_set);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    VkImageView view = VK_NULL_HANDLE;
    {
        VkImageViewCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        result = vkCreateImageView(device, &info, nullptr, &view);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    {
        // Storage images are accessed in the GENERAL layout, and the layout given here must be the
        // one the image is in when the dispatch runs. A storage image uses no sampler, hence the
        // null handle.
        VkDescriptorImageInfo image_info = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
        VkWriteDescriptorSet write = {};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = descriptor_set;
        write.dstBinding = 0;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        write.pImageInfo = &image_info;
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    }

    /* 3. */
    const float epsilon = 1.0f / 255.0f;
    // These four values are also the clear colour recorded in step 6, so the two must be changed
    // together.
    const float expected[4] = {1.0f, 0.6f, 0.1f, 1.0f};
    const int32_t zero = 0;
    // Three entries are enough for four buffers: the fourth is protected and is not filled by the
    // CPU, so index 3 is never read here.
    const void *contents[3] = {&epsilon, expected, &zero};
    const VkDeviceSize sizes[4] = {4, 16, 4, 4};
    VkBuffer buffers[4] = {};
    VkDeviceMemory buffer_memories[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
    {
        // A protected dispatch may read unprotected memory but must not write to it. The storage
        // buffer, which a shader can write, is therefore protected, while the read-only uniform
        // buffers can stay host-visible and be filled below.
        const bool is_storage = i == 3;
        // Binding 0 belongs to the image, so buffer i goes to binding i + 1: epsilon to 1, the
        // expected colour to 2, zero to 3 and the storage buffer to 4.
        protected_memory_create_buffer(
            setup.physical_device, device, &buffers[i], &buffer_memories[i], sizes[i], i + 1,
            is_storage ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
            descriptor_set,
            is_storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, is_storage);
        if (!is_storage)
        {
            void *mapped = nullptr;
            result = vkMapMemory(device, buffer_memories[i], 0, sizes[i], 0, &mapped);
            QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
            // No flush is needed, since the helper asked for host-coherent memory, and a queue
            // submission makes earlier host writes visible to the device.
            memcpy(mapped, contents[i], static_cast<size_t>(sizes[i]));
            vkUnmapMemory(device, buffer_memories[i]);
        }
    }

    /* 4. */
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    {
        VkPipelineLayoutCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        info.setLayoutCount = 1;
        // The pipeline layout is built from the same set layout the descriptor set was allocated
        // with, which keeps the two compatible when the set is bound.
        info.pSetLayouts = &set_layout;
        result = vkCreatePipelineLayout(device, &info, nullptr, &pipeline_layout);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    VkPipeline pipeline = VK_NULL_HANDLE;
    {
        VkComputePipelineCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = shader_module;
        info.stage.pName = "main";
        info.layout = pipeline_layout;
        result = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }

    /* 5. */
    VkCommandPool cmd_pool = protected_memory_command_pool(device, setup.queue_family_index,
                                                           VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                                                               VK_COMMAND_POOL_CREATE_PROTECTED_BIT);
    VkCommandBuffer cmd_buffer = VK_NULL_HANDLE;
    {
        VkCommandBufferAllocateInfo cmd_buffer_alloc_info = {};
        cmd_buffer_alloc_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cmd_buffer_alloc_info.commandPool = cmd_pool;
        cmd_buffer_alloc_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cmd_buffer_alloc_info.commandBufferCount = 1;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS ==
                        (vkAllocateCommandBuffers(device, &cmd_buffer_alloc_info, &cmd_buffer)));
        VkCommandBufferBeginInfo cmd_buffer_info = {};
        cmd_buffer_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkBeginCommandBuffer(cmd_buffer, &cmd_buffer_info)));
    }

    /* 6. The clear is made visible to the shader in the layout its descriptor names. */
    protected_memory_barrier(cmd_buffer, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue clear = {{1.0f, 0.6f, 0.1f, 1.0f}};
    const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                         VK_REMAINING_ARRAY_LAYERS};
    // GENERAL is a valid layout for a clear, so the image can stay in one layout for both the
    // clear and the shader.
    vkCmdClearColorImage(cmd_buffer, image, VK_IMAGE_LAYOUT_GENERAL, &clear, 1, &all);
    // The layout does not change; this barrier exists for ordering alone. Without it the dispatch
    // could read texels before the clear has reached them.
    protected_memory_barrier(cmd_buffer, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vkCmdBindPipeline(cmd_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1,
                            &descriptor_set, 0, nullptr);
    // The arguments count workgroups, here 8 * 8 * 1 = 64, and not shader invocations; the
    // invocations per group come from the local size declared in the shader.
    vkCmdDispatch(cmd_buffer, pm_size, pm_size, 1);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkEndCommandBuffer(cmd_buffer)));

    /* 7. A texel of the wrong colour keeps the dispatch from finishing: the wait then times out. */
    VkFence fence = VK_NULL_HANDLE;
    {
        VkFenceCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        result = vkCreateFence(device, &info, nullptr, &fence);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    protected_memory_submit(setup.instance, device, setup.queue_family_index, cmd_buffer, fence, true);
    // The timeout is in nanoseconds, so this waits at most 10 seconds. It must stay finite: a
    // dispatch that does not finish yields VK_TIMEOUT, which the next check turns into a failure,
    // whereas an endless wait would hang the test run.
    result = vkWaitForFences(device, 1, &fence, VK_TRUE, 10000000000ULL);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));

    /* 8. */
    vkDestroyShaderModule(device, shader_module, nullptr);
    // Destruction may start here because the successful wait shows that the GPU has finished with
    // these objects. The view goes before its image, and the image before the memory it is bound
    // to.
    vkDestroyFence(device, fence, nullptr);
    vkDestroyImageView(device, view, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkFreeCommandBuffers(device, cmd_pool, 1, &cmd_buffer);
    vkDestroyCommandPool(device, cmd_pool, nullptr);
    vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
    vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    vkFreeMemory(device, image_memory, nullptr);
    for (uint32_t i = 0; i < 4; ++i)
    {
        // The buffer is destroyed before its memory is freed, so it is never left bound to
        // released memory.
        vkDestroyBuffer(device, buffers[i], nullptr);
        vkFreeMemory(device, buffer_memories[i], nullptr);
    }
    // The device goes after the objects created from it, and the instance after the device.
    vkDestroyDevice(device, nullptr);
    vulkan1_destroy_instance(setup.instance);
}

// Shows first that U holds its own colour, which proves that the clear and the readback work, and
// then that an unprotected copy from P does not bring P's colour across. P is cleared first so
// that there is something to leak. The last part runs only where the device reports
// protectedNoFault.
void protected_memory_access(qarn_utf_suite *test_suite)
{
    protected_memory_setup setup;
    if (!protected_memory_start(test_suite, setup))
    {
        return;
    }
    VkDevice device = setup.device;
    VkResult result;

    /* 1. P lives in protected memory; U is read by the CPU, so its memory is host-visible. */
    const float p_color[4] = {0.2f, 0.9f, 0.5f, 1.0f};
    // Differs from p_color in every channel once converted to bytes: U is (204, 26, 191, 230) and
    // P is (51, 230, 128, 255). If the copy leaves U unchanged, the final check therefore passes
    // in all four channels; one shared channel would make it fail.
    const float u_color[4] = {0.8f, 0.1f, 0.75f, 0.9f};
    VkImage p_image = VK_NULL_HANDLE, u_image = VK_NULL_HANDLE;
    VkDeviceMemory p_memory = VK_NULL_HANDLE, u_memory = VK_NULL_HANDLE;
    {
        // P is the target of a clear and later the source of a copy, so it needs both transfer
        // usages.
        const VkImageCreateInfo p_info = protected_memory_image_info(
            VK_IMAGE_CREATE_PROTECTED_BIT, VK_IMAGE_TILING_OPTIMAL,
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_LAYOUT_UNDEFINED);
        result = vulkan1_create_image(&p_image, &p_info, &p_memory, &setup.physical_device, &device,
                                      VK_MEMORY_PROPERTY_PROTECTED_BIT);
        QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
        // Linear tiling lets the CPU locate texels in the mapping. The protected flag is absent,
        // so the image can live in host-visible memory.
        const VkImageCreateInfo u_info = protected_memory_image_info(
            0, VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_LAYOUT_PREINITIALIZED);
        result =
            vulkan1_create_image(&u_image, &u_info, &u_memory, &setup.physical_device, &device,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);
    }
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

    /* 2. */
    VkCommandPool protected_pool = protected_memory_command_pool(device, setup.queue_family_index,
                                                                 VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                                                                     VK_COMMAND_POOL_CREATE_PROTECTED_BIT);
    VkCommandBuffer protected_cmd_buffer = VK_NULL_HANDLE;
    {
        VkCommandBufferAllocateInfo cmd_buffer_alloc_info = {};
        cmd_buffer_alloc_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cmd_buffer_alloc_info.commandPool = protected_pool;
        cmd_buffer_alloc_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cmd_buffer_alloc_info.commandBufferCount = 1;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS ==
                        (vkAllocateCommandBuffers(device, &cmd_buffer_alloc_info, &protected_cmd_buffer)));
    }
    VkCommandBufferBeginInfo begin_info = {};
    begin_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    result = vkBeginCommandBuffer(protected_cmd_buffer, &begin_info);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    // A transition from UNDEFINED may discard the old contents, which is harmless because the
    // clear overwrites the whole image. P stays in GENERAL from here until the copy.
    protected_memory_barrier(protected_cmd_buffer, p_image, VK_IMAGE_LAYOUT_UNDEFINED,
                             VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue p_clear = {{p_color[0], p_color[1], p_color[2], p_color[3]}};
    vkCmdClearColorImage(protected_cmd_buffer, p_image, VK_IMAGE_LAYOUT_GENERAL, &p_clear, 1, &range);
    // The copy that later reads P runs on another queue of the same family. No ownership transfer
    // is needed, and the fence wait below puts the two submissions in order.
    protected_memory_transfer_barrier(protected_cmd_buffer);
    result = vkEndCommandBuffer(protected_cmd_buffer);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));

    /* 3. */
    VkFence fence = VK_NULL_HANDLE;
    {
        VkFenceCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        result = vkCreateFence(device, &info, nullptr, &fence);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    }
    protected_memory_submit(setup.instance, device, setup.queue_family_index, protected_cmd_buffer, fence,
                            true);
    // The largest 64-bit value makes the wait practically unlimited. The work is only a clear,
    // with no shader that could fail to end.
    result = vkWaitForFences(device, 1, &fence, VK_TRUE, ~0ULL);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));

    /* 4. */
    VkCommandPool pool = protected_memory_command_pool(device, setup.queue_family_index,
                                                       VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                                                           VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    // This command buffer is recorded twice, first for the clear of U and then for the copy, so
    // its pool carries the reset flag. The pool lacks the protected bit, which makes this an
    // unprotected command buffer.
    VkCommandBuffer cmd_buffer = VK_NULL_HANDLE;
    {
        VkCommandBufferAllocateInfo cmd_buf_info = {};
        cmd_buf_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cmd_buf_info.commandPool = pool;
        cmd_buf_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cmd_buf_info.commandBufferCount = 1;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS ==
                        (vkAllocateCommandBuffers(device, &cmd_buf_info, &cmd_buffer)));
    }
    result = vkBeginCommandBuffer(cmd_buffer, &begin_info);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    // The old layout must match the initial layout U was created with, PREINITIALIZED, since this
    // is the image's first transition.
    protected_memory_barrier(cmd_buffer, u_image, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL, 0,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue u_clear = {{u_color[0], u_color[1], u_color[2], u_color[3]}};
    vkCmdClearColorImage(cmd_buffer, u_image, VK_IMAGE_LAYOUT_GENERAL, &u_clear, 1, &range);
    // The host read part of this barrier is what lets the check in step 5 see the cleared bytes.
    protected_memory_transfer_barrier(cmd_buffer);
    result = vkEndCommandBuffer(cmd_buffer);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
    protected_memory_submit(setup.instance, device, setup.queue_family_index, cmd_buffer, fence, false);
    result = vkWaitForFences(device, 1, &fence, VK_TRUE, ~0ULL);
    QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));

    /* 5. */
    protected_memory_check_image(device, u_image, u_memory, u_color, true);

    /* 6. Reading protected memory from an unprotected command buffer is allowed only with
     * protectedNoFault; without it the copy is not issued. */
    PFN_vkGetPhysicalDeviceProperties2 fn_vkGetPhysicalDeviceProperties2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
            vkGetInstanceProcAddr(setup.instance, "vkGetPhysicalDeviceProperties2"));
    QARN_UTF_ASSERT(nullptr != (fn_vkGetPhysicalDeviceProperties2));
    VkPhysicalDeviceProtectedMemoryProperties protected_props = {};
    protected_props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_PROPERTIES;
    VkPhysicalDeviceProperties2 properties = {};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // The protected-memory structure is filled by being chained here. Both sType fields must be
    // set before the call, because the driver recognises the structures by them.
    properties.pNext = &protected_props;
    fn_vkGetPhysicalDeviceProperties2(setup.physical_device, &properties);
    if (protected_props.protectedNoFault == VK_TRUE)
    {
        // Resetting is legal because the previous wait succeeded, so the buffer is no longer
        // pending, and because its pool allows individual resets.
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkResetCommandBuffer(cmd_buffer, 0)));
        result = vkBeginCommandBuffer(cmd_buffer, &begin_info);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
        // Orders the copy's write to U after the earlier clear of U; the barrier also reaches
        // commands submitted before it on the same queue.
        protected_memory_transfer_barrier(cmd_buffer);
        VkImageCopy region = {};
        // The fields here are aspect, mip level, first layer and layer count.
        // VkImageSubresourceRange has a level count in third place instead, so its initialiser
        // cannot be reused.
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.extent = {pm_size, pm_size, 1};
        vkCmdCopyImage(cmd_buffer, p_image, VK_IMAGE_LAYOUT_GENERAL, u_image, VK_IMAGE_LAYOUT_GENERAL, 1,
                       &region);
        // Makes whatever the copy wrote visible to the CPU; otherwise the mapping could show old
        // bytes and hide a leak.
        protected_memory_transfer_barrier(cmd_buffer);
        result = vkEndCommandBuffer(cmd_buffer);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));
        protected_memory_submit(setup.instance, device, setup.queue_family_index, cmd_buffer, fence, false);
        /* A failed wait would leave U untouched and let the must-differ check pass. */
        result = vkWaitForFences(device, 1, &fence, VK_TRUE, ~0ULL);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (result));

        /* 7. */
        protected_memory_check_image(device, u_image, u_memory, p_color, false);
    }
    else
    {
        // There is no return here: the images, pools and device still have to be released by step
        // 8.
        qarn_utf_test_skip("The device does not report protectedNoFault: the copy from protected memory into "
                           "unprotected memory is not issued - skipping the rest of the test.");
    }

    /* 8. */
    vkDestroyFence(device, fence, nullptr);
    // Both images are destroyed before their memory is freed further down. The GPU is idle on both
    // paths, as each submission above was waited for.
    vkDestroyImage(device, p_image, nullptr);
    vkDestroyImage(device, u_image, nullptr);
    vkFreeCommandBuffers(device, protected_pool, 1, &protected_cmd_buffer);
    vkFreeCommandBuffers(device, pool, 1, &cmd_buffer);
    vkDestroyCommandPool(device, protected_pool, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    vkFreeMemory(device, p_memory, nullptr);
    vkFreeMemory(device, u_memory, nullptr);
    vkDestroyDevice(device, nullptr);
    vulkan1_destroy_instance(setup.instance);
}
