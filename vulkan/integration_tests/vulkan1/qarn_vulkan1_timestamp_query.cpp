/* timestamp_query: GPU timestamps around 15 full-size attachment clears, scaled by the device's
 * timestampPeriod, against the CPU's monotonic clock around submit and wait. */

#include <stdlib.h>
#include <string.h>

#include "qarn_tpi.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"
#include "qarn_vulkan1_helpers.h"
#include "qarn_vulkan1_integration_suite.h"

namespace
{
// Compares GPU timestamps with the CPU clock for the same work. timestamp_query first checks that
// timestamps and the large image are supported, then builds one set of Vulkan objects that all
// runs share. Each run records a timestamp, a render pass full of clears and a second timestamp,
// submits, waits and stores the ratio of GPU to CPU time. The command buffer and the fence are
// reused, so both are reset after the wait and before the next run. The median of the stored
// ratios decides the result. The constant is the image's side length in texels.
constexpr uint32_t ts_size = 8192;
constexpr int ts_runs = 10;
// One run asks for 15 * 8192 * 8192, about one billion, texel clears. The longer the GPU works,
// the smaller the share of submit and wake-up time in the CPU's measurement, and the closer the
// ratio can come to 1.
constexpr int ts_clears = 15;

/* The 8192x8192 linear colour attachment is optional: ends the test with a Skip without it. */
bool timestamp_image_supported(VkPhysicalDevice physical_device, const VkPhysicalDeviceProperties &properties)
{
    // The format, type, tiling, usage and flags asked about must stay the same as those in
    // img_info further down; otherwise the answer would describe a different image.
    VkImageFormatProperties format_props = {};
    const VkResult result = vkGetPhysicalDeviceImageFormatProperties(
        physical_device, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &format_props);
    // An unsupported combination comes back as an error code. The framebuffer limits are separate
    // from the image limits, so an image of this size can be possible while a framebuffer of this
    // size is not.
    if (result != VK_SUCCESS || format_props.maxExtent.width < ts_size ||
        format_props.maxExtent.height < ts_size || properties.limits.maxFramebufferWidth < ts_size ||
        properties.limits.maxFramebufferHeight < ts_size)
    {
        qarn_utf_test_skip("8192x8192 linear VK_FORMAT_R8G8B8A8_UNORM colour attachments are not supported - "
                           "skipping test.");
        return false;
    }
    return true;
}
} // namespace

// Runs the whole measurement in one function. The two early exits come before the image and the
// other objects are created, so they release only the device and the instance; anything created
// ahead of those checks must be released there too.
void timestamp_query(qarn_utf_suite *test_suite)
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
    result = vulkan1_create_device(&instance, &physical_device, &device, &queue_family_index, 0, 0, nullptr);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical_device, &properties);
    // VK_TRUE guarantees timestamp support on all graphics and compute queues, so the chosen
    // family needs no check of its own.
    if (properties.limits.timestampComputeAndGraphics == VK_FALSE)
    {
        qarn_utf_test_skip("Support for timestamps not enabled during driver build - skipping test.");
        vkDestroyDevice(device, nullptr);
        vulkan1_destroy_instance(instance);
        return;
    }
    if (!timestamp_image_supported(physical_device, properties))
    {
        vkDestroyDevice(device, nullptr);
        vulkan1_destroy_instance(instance);
        return;
    }

    VkImageCreateInfo img_info = {};
    img_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    img_info.imageType = VK_IMAGE_TYPE_2D;
    img_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    img_info.extent = {ts_size, ts_size, 1};
    img_info.mipLevels = 1;
    img_info.arrayLayers = 1;
    img_info.samples = VK_SAMPLE_COUNT_1_BIT;
    img_info.tiling = VK_IMAGE_TILING_LINEAR;
    img_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    img_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    img_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage color_image = VK_NULL_HANDLE;
    VkDeviceMemory color_memory = VK_NULL_HANDLE;
    // No memory property is requested, because the CPU never maps this image; only the time taken
    // to clear it matters.
    result = vulkan1_create_image(&color_image, &img_info, &color_memory, &physical_device, &device, 0);
    QARN_UTF_ASSERT_I(result, ==, VK_SUCCESS);

    /* The command buffer is reset after every run, which its pool must allow. */
    VkCommandPool cmdpool = VK_NULL_HANDLE;
    {
        VkCommandPoolCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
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
    {
        VkImageViewCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = color_image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateImageView(device, &info, nullptr, &color_view)));
    }
    VkRenderPass renderpass = VK_NULL_HANDLE;
    {
        /* The image starts UNDEFINED and its contents are never loaded. */
        VkAttachmentDescription attachment = {};
        attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // UNDEFINED is valid as the starting layout on every run, even though the previous run
        // left the image in the attachment layout, because the old contents are not needed.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        const VkAttachmentReference color_ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass = {};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &color_ref;
        VkRenderPassCreateInfo rp_info = {};
        rp_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rp_info.attachmentCount = 1;
        rp_info.pAttachments = &attachment;
        rp_info.subpassCount = 1;
        rp_info.pSubpasses = &subpass;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateRenderPass(device, &rp_info, nullptr, &renderpass)));
    }
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    {
        VkFramebufferCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        // The framebuffer can only be used with a compatible render pass, so its attachment must
        // keep the format and sample count described above.
        info.renderPass = renderpass;
        info.attachmentCount = 1;
        info.pAttachments = &color_view;
        info.width = ts_size;
        info.height = ts_size;
        info.layers = 1;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateFramebuffer(device, &info, nullptr, &framebuffer)));
    }
    VkQueryPool query_pool = VK_NULL_HANDLE;
    {
        VkQueryPoolCreateInfo qp_create_info = {};
        qp_create_info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qp_create_info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        // Query 0 holds the timestamp before the clears and query 1 the one after them.
        qp_create_info.queryCount = 2;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS ==
                        (vkCreateQueryPool(device, &qp_create_info, nullptr, &query_pool)));
    }
    VkFence fence = VK_NULL_HANDLE;
    {
        VkFenceCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkCreateFence(device, &info, nullptr, &fence)));
    }
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, queue_family_index, 0, &queue);

    VkClearValue clear_value = {};
    clear_value.color = {{0.8f, 0.8f, 0.8f, 1.0f}};
    VkClearAttachment clear = {};
    clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    clear.colorAttachment = 0;
    clear.clearValue.color = {{1.0f, 0.5f, 0.25f, 0.125f}};
    // The trailing numbers are the first layer and the layer count. The rectangle must lie within
    // the render area, which uses the same size.
    const VkClearRect clear_rect = {{{0, 0}, {ts_size, ts_size}}, 0, 1};

    // One ratio per run; the array is freed at the end of the function.
    double *results = static_cast<double *>(calloc(ts_runs, sizeof(double)));
    QARN_UTF_ASSERT_P(nullptr, !=, results);

    qarn_tpi_printf(
        "Measuring execution duration of vkCmdClearAttachments using timestamps and comparing with "
        "application side timing.\n");
    qarn_tpi_printf(
        "The printed ratio should be close to 1.0. Constant higher or lower values indicate issues with "
        "the pre-set timestampPeriod.\n");

    for (int i = 0; i < ts_runs; ++i)
    {
        {
            VkCommandBufferBeginInfo info = {};
            info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkBeginCommandBuffer(cmdbuffer, &info)));
        }
        // A query must be reset before it is written again, so this is repeated in each run. The
        // reset is not allowed inside a render pass and therefore comes before it begins.
        vkCmdResetQueryPool(cmdbuffer, query_pool, 0, 2);
        // The top-of-pipe stage lets the first timestamp be taken without waiting for any work of
        // this command buffer to finish, so it marks the start.
        vkCmdWriteTimestamp(cmdbuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query_pool, 0);
        VkRenderPassBeginInfo rp_begin = {};
        rp_begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rp_begin.renderPass = renderpass;
        rp_begin.framebuffer = framebuffer;
        rp_begin.renderArea = {{0, 0}, {ts_size, ts_size}};
        rp_begin.clearValueCount = 1;
        rp_begin.pClearValues = &clear_value;
        vkCmdBeginRenderPass(cmdbuffer, &rp_begin, VK_SUBPASS_CONTENTS_INLINE);
        for (int c = 0; c < ts_clears; ++c)
        {
            vkCmdClearAttachments(cmdbuffer, 1, &clear, 1, &clear_rect);
        }
        vkCmdEndRenderPass(cmdbuffer);
        // Recorded after the render pass ends and tied to all commands, so the second timestamp
        // waits until the clears and the attachment store are complete. An earlier stage could cut
        // part of the work out of the measurement.
        vkCmdWriteTimestamp(cmdbuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, query_pool, 1);
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkEndCommandBuffer(cmdbuffer)));

        VkSubmitInfo submit = {};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmdbuffer;
        // The clock starts after recording, so only the submit, the GPU work and the wait are
        // counted. The CPU span encloses the GPU span, so with a correct period the ratio should
        // come out slightly below 1.
        const uint64_t cpu_start = qarn_tpi_get_time_ns();
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkQueueSubmit(queue, 1, &submit, fence)));
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkWaitForFences(device, 1, &fence, 1, ~0ULL)));
        const uint64_t cpu_end = qarn_tpi_get_time_ns();

        // Legal only now that the wait has finished; a pending command buffer or fence must not be
        // reset.
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkResetCommandBuffer(cmdbuffer, 0)));
        QARN_UTF_ASSERT(VkResult::VK_SUCCESS == (vkResetFences(device, 1, &fence)));

        uint64_t query_data[4];
        // With zeros in place, a failed query read leaves the availability words at 0, and the
        // check at the end of the run reports it.
        memset(query_data, 0, sizeof(query_data));
        const uint32_t first_query = 0;
        const uint32_t query_count = 2;
        const size_t data_size = sizeof(query_data);
        // Each query returns two 64-bit words, the timestamp and then its availability, which is
        // 16 bytes. The array thus holds the first timestamp at 0, its availability at 1, the
        // second timestamp at 2 and its availability at 3.
        const VkDeviceSize tightly_packed_stride = 2 * sizeof(uint64_t);
        const VkQueryResultFlags res_flags =
            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
        QARN_UTF_EXPECT(VK_SUCCESS == vkGetQueryPoolResults(device, query_pool, first_query, query_count,
                                                            data_size, query_data, tightly_packed_stride,
                                                            res_flags));

        const uint64_t t0 = query_data[0];
        const uint64_t t1 = query_data[2];
        // timestampPeriod is the number of nanoseconds per tick: 1,000,000 ticks with a period of
        // 10 give 10,000,000 ns. The inner cast drops the fraction of a nanosecond.
        const double gpu_ns = static_cast<double>(static_cast<uint64_t>(
            static_cast<double>(t1 - t0) * static_cast<double>(properties.limits.timestampPeriod)));
        const double cpu_ns = static_cast<double>(cpu_end - cpu_start);
        // If the GPU reports 49 ms and the CPU 50 ms, the ratio is 0.98. A period that is set
        // twice too large would roughly double it.
        const double ratio = gpu_ns / cpu_ns;
        results[i] = ratio;
        qarn_tpi_printf("%i) Results\t GPU: %3.2f CPU: %3.2f Ratio: %f\n", i + 1, gpu_ns, cpu_ns, ratio);

        // The order of the timestamps is checked because the unsigned difference above would wrap
        // to a huge number if the second were smaller. An availability word of 1 says that the
        // query's result was really written.
        const bool pass = t1 >= t0 && query_data[1] == 1 && query_data[3] == 1;
        QARN_UTF_EXPECT(
            pass, "Timestamps are not working reliably on this hardware. The QOR generic timer is likely "
                  "not connected to the GPU. To build a compliant driver disable support for timestamps "
                  "via 'VULKAN_TIMESTAMPS=n' on the build command");
    }

    double sum = 0.0;
    for (int i = 0; i < ts_runs; ++i)
    {
        sum += results[i];
    }
    const double median_ratio = vulkan1_median_ratio(results, ts_runs);
    qarn_tpi_printf("Median Ratio : %f\n", median_ratio);
    // The second figure is half the distance between the last and first entries, which is the
    // spread only if the array is in ascending order by now. Between the loops and this line only
    // vulkan1_median_ratio is handed the array, so keep that call first.
    qarn_tpi_printf("Medium Value: (%f +- %f)\n", sum / ts_runs, (results[ts_runs - 1] - results[0]) / 2.0);
    // A median passes if the helper accepts it or, failing that, if it lies strictly between 0.985
    // and 1.015: here 1.01 would still pass and 0.98 would not.
    if (!vulkan1_median_acceptable(median_ratio))
    {
        QARN_UTF_EXPECT(
            (median_ratio > 0.985f && median_ratio < 1.015f),
            "Timestamps are not reliable, median ratio %3.2f. Please check whether the timestampPeriod "
            "was setup correctly and re-build the driver.",
            median_ratio);
    }

    // Each run waited for its fence, so the GPU no longer uses any of these objects. The
    // framebuffer goes before its view, the view before the image, and the image before its
    // memory.
    vkDestroyFence(device, fence, nullptr);
    vkDestroyQueryPool(device, query_pool, nullptr);
    vkDestroyRenderPass(device, renderpass, nullptr);
    vkDestroyFramebuffer(device, framebuffer, nullptr);
    vkDestroyImageView(device, color_view, nullptr);
    vkFreeCommandBuffers(device, cmdpool, 1, &cmdbuffer);
    vkDestroyCommandPool(device, cmdpool, nullptr);
    vkDestroyImage(device, color_image, nullptr);
    vkFreeMemory(device, color_memory, nullptr);
    vkDestroyDevice(device, nullptr);
    vulkan1_destroy_instance(instance);
    free(results);
}
