/* The external-memory tests' common object on the host's driver, under the validation layer:
 * coloured quads rendered into image layers and sampled back into the colour target, an image
 * filled by the host and taken over from a foreign queue family, the YCbCr path's descriptor
 * pool, and the pixel check's rules on a target the host writes. */

#include "vktest_test_support.h"

#include <string.h>
#include <string>
#include <vector>

#include "qarn_vulkan_wsi_external_memory_tests_common.h"

namespace
{
/* The pattern check_pixels expects, written by the host. */
void write_pattern(external_memory_common_test &test, uint32_t rotation, bool no_x_shift, bool no_y_shift)
{
    // The mapping starts at the subresource's offset, so bytes is already the first pixel and the
    // offset is not added again below.
    uint8_t *bytes = static_cast<uint8_t *>(test.m_color_image->map(test.m_color_subresource_layout.offset,
                                                                    test.m_color_subresource_layout.size));
    ASSERT_NE(bytes, nullptr);
    for (uint32_t y = 0; y < test.m_height; ++y)
    {
        for (uint32_t x = 0; x < test.m_width; ++x)
        {
            // The shift judges a pixel by its right or lower neighbour. At width 16 the right half
            // then starts at x = 7, since 7 + 1 reaches 16 / 2; without the shift it starts at x =
            // 8.
            const uint32_t sx = no_x_shift ? x : x + 1;
            const uint32_t sy = no_y_shift ? y : y + 1;
            // A target under 3 pixels wide or high has one colour, entry 2 (blue), whatever the
            // rotation and the shifts.
            uint32_t index = 2;
            if (test.m_width >= 3 && test.m_height >= 3)
            {
                // Quadrants count 0 and 1 along the top, 2 and 3 along the bottom, and the
                // rotation is added. Rotation 3 at the bottom right gives 6, which the modulo
                // below turns into entry 2.
                index = rotation + (sy < test.m_height / 2 ? 0 : 2) + (sx >= test.m_width / 2 ? 1 : 0);
            }
            // Rows lie rowPitch bytes apart, which in a linear image may be more than 4 * width.
            memcpy(bytes + y * test.m_color_subresource_layout.rowPitch + 4 * x,
                   external_memory_colors[index % 4], 4);
        }
    }
    test.m_color_image->unmap();
}

// Returns the address of the pixel's first channel byte. bytes must come from a mapping that
// starts at the subresource's offset, and the caller keeps x and y inside the target.
uint8_t *pixel(external_memory_common_test &test, uint8_t *bytes, uint32_t x, uint32_t y)
{
    return bytes + y * test.m_color_subresource_layout.rowPitch + 4 * x;
}

// Holds one object under the validation layer for each test. A test calls make_test first, since
// the other helpers use m_test, and passes only if the layer had nothing to report by the end.
class external_memory_common_object_test : public vk_suite_test
{
  protected:
    void TearDown() override
    {
        // Destroyed before the messages are read, so that what the layer says about the
        // destruction counts too, such as a Vulkan object that was left behind.
        m_test.reset();
        // Compared with an empty list instead of tested with empty(), so that gtest prints the
        // messages when there are some.
        EXPECT_EQ(take_validation_messages(), std::vector<std::string>());
        vk_suite_test::TearDown();
    }

    /* The object on the host's device with its pipelines, for a target of width x height. */
    void make_test(uint32_t width, uint32_t height)
    {
        m_test.reset(new external_memory_common_test(m_suite));
        // Has to precede init_instance_device, because Vulkan takes its layers when the instance
        // is created.
        use_validation(*m_test);
        static const char *const instance_extensions[] = {"VK_KHR_surface",
                                                          "VK_KHR_get_physical_device_properties2"};
        static const char *const device_extensions[] = {
            "VK_KHR_sampler_ycbcr_conversion", "VK_KHR_external_memory", "VK_EXT_queue_family_foreign"};
        bool ready = false;
        ASSERT_TRUE(run(
            [&]()
            {
                m_test->disable_logging();
                m_test->set_extensions(instance_extensions, 2, device_extensions, 3);
                ready = m_test->init_instance_device(&m_ycbcr_features);
                if (ready)
                {
                    // init_pipelines takes no size argument, so width and height must be in place
                    // before it runs.
                    m_test->m_width = width;
                    m_test->m_height = height;
                    m_test->init_pipelines(true, true, false);
                }
            }))
            << last_message();
        ASSERT_TRUE(ready) << last_message();
    }

    /* A linear R8G8B8A8 image the size of the target, starting UNDEFINED. */
    std::unique_ptr<vktest_image> make_image(uint32_t layers)
    {
        // Linear tiling lets the host write texels at computed addresses. The two usages let one
        // helper serve images that are rendered into and images that are only filled by the host
        // and sampled.
        std::unique_ptr<vktest_image> image(new vktest_image(
            *m_test, VK_FORMAT_R8G8B8A8_UNORM, m_test->m_width, m_test->m_height, 1, VK_IMAGE_TILING_LINEAR,
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, layers));
        // Changed before create(), so that the image really starts in the layout the tests give
        // their trackers.
        image->m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        EXPECT_TRUE(run([&]() { image->create(); })) << last_message();
        // The caller owns the image and keeps it in a local of the test body, so it is gone before
        // TearDown destroys the device it was made on.
        return image;
    }

    /* The image moved to GENERAL before the host writes it, so that its contents are kept. */
    void make_host_writable(vktest_image_layout &tracker)
    {
        ASSERT_TRUE(run(
            [&]()
            {
                // A transition out of UNDEFINED may discard the contents, hence the order. Nothing
                // has used the image yet, so the barrier waits for the top of the pipe, and the
                // host stage is what it makes ready.
                m_test->transition_layout(tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                          VK_PIPELINE_STAGE_HOST_BIT);
            }))
            << last_message();
    }

    std::unique_ptr<external_memory_common_test> m_test;
    // Switches on samplerYcbcrConversion at device creation. The feature has to be enabled there
    // for the conversion that the YCbCr test creates.
    VkPhysicalDeviceSamplerYcbcrConversionFeatures m_ycbcr_features = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES, nullptr, VK_TRUE};
};

// Layer n is rendered with its colours rotated by n, so drawing layer n and checking with rotation
// n must pass. A last check with the wrong rotation shows that the passes mean something.
TEST_F(external_memory_common_object_test, rendered_layers_sample_back_as_their_rotated_quadrants)
{
    make_test(64, 64);
    std::unique_ptr<vktest_image> image = make_image(3);
    vktest_image_layout tracker(image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    // Taken before the rendering, so that a failure recorded there would also show in the
    // comparisons below.
    const size_t before = result_count();
    ASSERT_TRUE(run(
        [&]()
        {
            m_test->render_layers(*image, tracker);
            m_test->m_pipeline.create_sampler();
        }))
        << last_message();
    // The tracker must name the image's real layout here, because the draws below take it as their
    // starting point.
    EXPECT_EQ(tracker.current(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    for (uint32_t layer = 0; layer < 3; ++layer)
    {
        ASSERT_TRUE(run(
            [&]()
            {
                // The null conversion selects plain RGBA sampling, and the final false leaves out
                // the draw that compares colours in the shader.
                m_test->draw_sampled_image(image->m_handle, tracker, VK_FORMAT_R8G8B8A8_UNORM, layer, nullptr,
                                           false);
                m_test->check_pixels(layer, 0, true, true);
            }))
            << last_message();
        EXPECT_EQ(result_count(), before) << "layer " << layer << ": " << last_message();
    }

    /* Layer 2 is in the target now: rotation 3 puts white where green is expected at (0, 0). */
    stdout_capture capture;
    // The pixel's values go to standard output and not into the recorded message, so the output
    // has to be captured. stop() comes before the assertions, which keeps gtest's own output out
    // of the capture.
    capture.start();
    // run() still returns true: a bad pixel records a failure but does not end the body, unlike a
    // fatal check.
    EXPECT_TRUE(run([&]() { m_test->check_pixels(3, 0, true, true); }));
    const std::string console = capture.stop();
    // With the rotation off by one every quadrant is wrong, yet a single failure is recorded.
    ASSERT_EQ(result_count(), before + 1);
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
    EXPECT_NE(last_message().find("Fail comp_res fail ("), std::string::npos) << last_message();
    // The target shows layer 2, whose first quadrant is entry 2 (blue, found), while rotation 3
    // asks for entry 3 (white, expected).
    EXPECT_NE(
        console.find("Pixel check error expected {255, 255, 255, 255} found {0, 0, 255, 255} max_diff=0\n"),
        std::string::npos)
        << console;
    EXPECT_NE(console.find("Failed on pixel (0, 0)\n"), std::string::npos) << console;
}

// Compares raw bytes with the colour table, so the orientation of the pattern is proved without
// relying on check_pixels.
TEST_F(external_memory_common_object_test, target_corners_follow_the_rotation)
{
    make_test(64, 64);
    std::unique_ptr<vktest_image> image = make_image(2);
    vktest_image_layout tracker(image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    ASSERT_TRUE(run(
        [&]()
        {
            m_test->render_layers(*image, tracker);
            m_test->m_pipeline.create_sampler();
        }))
        << last_message();
    const struct
    {
        // The expected entry is (layer + quadrant) % 4. Pixel (63, 63) is in quadrant 3, so layer
        // 0 shows entry 3 and layer 1 shows 4 % 4 = 0.
        uint32_t x, y;
        uint32_t colour[2]; /* per layer */
    } corners[] = {{0, 0, {0, 1}}, {63, 0, {1, 2}}, {0, 63, {2, 3}}, {63, 63, {3, 0}}};
    for (uint32_t layer = 0; layer < 2; ++layer)
    {
        ASSERT_TRUE(run(
            [&]() {
                m_test->draw_sampled_image(image->m_handle, tracker, VK_FORMAT_R8G8B8A8_UNORM, layer, nullptr,
                                           false);
            }))
            << last_message();
        uint8_t *bytes = static_cast<uint8_t *>(m_test->m_color_image->map(
            m_test->m_color_subresource_layout.offset, m_test->m_color_subresource_layout.size));
        ASSERT_NE(bytes, nullptr);
        for (const auto &c : corners)
        {
            EXPECT_EQ(0, memcmp(pixel(*m_test, bytes, c.x, c.y), external_memory_colors[c.colour[layer]], 4))
                << "layer " << layer << " pixel " << c.x << "," << c.y;
        }
        // Released before the next pass draws into the same target.
        m_test->m_color_image->unmap();
    }
}

TEST_F(external_memory_common_object_test, host_filled_image_taken_from_a_foreign_family_samples_correctly)
{
    make_test(32, 32);
    std::unique_ptr<vktest_image> image = make_image(1);
    /* The host writes the pattern of rotation 2 into the image, as a foreign producer would. */
    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    // The driver chooses the offset and row pitch of a linear image, so they are asked for and not
    // computed from the width.
    m_test->pfn_vkGetImageSubresourceLayout(m_test->m_device, image->m_handle, &subresource, &layout);
    vktest_image_layout tracker(image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    make_host_writable(tracker);
    uint8_t *bytes = static_cast<uint8_t *>(image->map(0, VK_WHOLE_SIZE));
    ASSERT_NE(bytes, nullptr);
    for (uint32_t y = 0; y < 32; ++y)
    {
        for (uint32_t x = 0; x < 32; ++x)
        {
            // Rotation 2 gives entries 2 and 3 in the top half and 4 and 5 in the bottom half,
            // which wrap to 0 and 1.
            const uint32_t index = 2 + (y < 16 ? 0 : 2) + (x >= 16 ? 1 : 0);
            // This mapping starts at byte 0 of the memory, so layout.offset is added here, unlike
            // in write_pattern.
            memcpy(bytes + layout.offset + y * layout.rowPitch + 4 * x, external_memory_colors[index % 4], 4);
        }
    }
    image->unmap();

    const size_t before = result_count();
    ASSERT_TRUE(run(
        [&]()
        {
            // Moves ownership from the foreign family to the test's own queue family. It must come
            // before the draw, and it has to keep the contents the host has just written.
            m_test->acquire_from_foreign(tracker, VK_QUEUE_FAMILY_FOREIGN_EXT, m_test->m_queue_family_index);
            m_test->m_pipeline.create_sampler();
            m_test->draw_sampled_image(image->m_handle, tracker, VK_FORMAT_R8G8B8A8_UNORM, 0, nullptr, false);
            // The image has a single layer, drawn as layer 0; the 2 is the rotation the host
            // wrote.
            m_test->check_pixels(2, 0, true, true);
        }))
        << last_message();
    // Neither the acquire nor the draw changes the layout, so the image was sampled in GENERAL.
    EXPECT_EQ(tracker.current(), VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(result_count(), before) << last_message();
}

TEST_F(external_memory_common_object_test,
       protected_variant_shader_keeps_matching_quadrants_and_blacks_out_others)
{
    /* The checking draw on ordinary memory: the host has no protected memory. */
    make_test(32, 32);
    std::unique_ptr<vktest_image> image = make_image(2);
    vktest_image_layout tracker(image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    const size_t before = result_count();
    ASSERT_TRUE(run(
        [&]()
        {
            // Needed before a draw whose last argument is true, since that draw compares the
            // sampled colours in its shader.
            m_test->create_protected_validation();
            m_test->render_layers(*image, tracker);
            m_test->m_pipeline.create_sampler();
            // The layer number also selects the expected pattern, so layer 1 with its rotation 1
            // matches everywhere and comes through unchanged.
            m_test->draw_sampled_image(image->m_handle, tracker, VK_FORMAT_R8G8B8A8_UNORM, 1, nullptr, true);
            m_test->check_pixels(1, 0, true, true);
        }))
        << last_message();
    EXPECT_EQ(result_count(), before) << last_message();

    /* An all-green image: only the top-right quadrant (green at rotation 0) matches. */
    std::unique_ptr<vktest_image> green = make_image(1);
    vktest_image_layout green_tracker(green->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    make_host_writable(green_tracker);
    uint8_t *texels = static_cast<uint8_t *>(green->map(0, VK_WHOLE_SIZE));
    ASSERT_NE(texels, nullptr);
    // Fills the whole allocation, row padding included, so no layout is needed. The bound i + 4 <=
    // size keeps the last copy inside the mapping.
    for (VkDeviceSize i = 0; i + 4 <= green->m_memreqs.size; i += 4)
    {
        memcpy(texels + i, external_memory_colors[1], 4);
    }
    green->unmap();
    ASSERT_TRUE(run(
        [&]() {
            // Uses the sampler made above again. Layer 0 stands for rotation 0, so the shader
            // expects entries 0 to 3 in the four quadrants and finds entry 1 in each.
            m_test->draw_sampled_image(green->m_handle, green_tracker, VK_FORMAT_R8G8B8A8_UNORM, 0, nullptr,
                                       true);
        }))
        << last_message();
    uint8_t *bytes = static_cast<uint8_t *>(m_test->m_color_image->map(
        m_test->m_color_subresource_layout.offset, m_test->m_color_subresource_layout.size));
    ASSERT_NE(bytes, nullptr);
    // The shader's answer to a mismatch: the colour goes to zero but alpha stays 255.
    const uint8_t black[4] = {0, 0, 0, 255};
    // One corner stands for each quadrant. Only (31, 0), at the top right, may keep the image's
    // green.
    EXPECT_EQ(0, memcmp(pixel(*m_test, bytes, 0, 0), black, 4));
    EXPECT_EQ(0, memcmp(pixel(*m_test, bytes, 31, 0), external_memory_colors[1], 4));
    EXPECT_EQ(0, memcmp(pixel(*m_test, bytes, 0, 31), black, 4));
    EXPECT_EQ(0, memcmp(pixel(*m_test, bytes, 31, 31), black, 4));
    m_test->m_color_image->unmap();
}

// A sampler with a YCbCr conversion may use several descriptors for one binding. The test asks for
// that number, draws through such a sampler, and checks that the pool was made for it.
TEST_F(external_memory_common_object_test, ycbcr_sampler_descriptor_pool_holds_what_the_format_takes)
{
    make_test(16, 16);
    const VkFormat format = VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM;
    uint32_t count = 0;
    ASSERT_TRUE(run([&]() { count = m_test->sampler_descriptor_count(format); })) << last_message();
    // The number is the driver's choice, so only a range is tested: at least one, and at most one
    // for each of the three planes.
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 3u);

    /* A 3-plane image the host fills with mid grey (Y, Cb and Cr all 128). */
    vktest_image image(*m_test, format, 16, 16, 1, VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkSamplerYcbcrConversion conversion = VK_NULL_HANDLE;
    // The image has no handle before create(), so the tracker starts with a null one and is given
    // the real one inside the body.
    vktest_image_layout tracker(VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED);
    ASSERT_TRUE(run(
        [&]()
        {
            image.create();
            tracker.m_image = image.m_handle;
            m_test->transition_layout(tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                      VK_PIPELINE_STAGE_HOST_BIT);
            void *bytes = image.map(0, VK_WHOLE_SIZE);
            ASSERT_NE(bytes, nullptr);
            // One value for every byte covers all three planes and their padding, so the plane
            // offsets do not matter.
            memset(bytes, 128, static_cast<size_t>(image.m_memreqs.size));
            image.unmap();
            VkSamplerYcbcrConversionCreateInfo info = {};
            info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
            info.format = format;
            // Cb and Cr at 128 are neutral, so the matrix adds nothing to luma and R, G and B all
            // come out as Y. The 709 coefficients therefore do not affect the expected colour.
            info.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
            // Full range keeps luma 128 at 128, where a narrow range would stretch it to about
            // 130.
            info.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
            info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                               VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
            info.xChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
            info.yChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
            // The same filter as the sampler created below; Vulkan lets the two differ only for
            // formats with a separate reconstruction filter.
            info.chromaFilter = VK_FILTER_NEAREST;
            VKTEST_CHECK_RESULT(
                m_test->pfn_vkCreateSamplerYcbcrConversionKHR(m_test->m_device, &info, nullptr, &conversion));
            m_test->create_sampler(conversion, VK_FILTER_NEAREST);
            VkSamplerYcbcrConversionInfo view_conversion = {};
            view_conversion.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
            // Vulkan requires the view and the sampler to use the same conversion, so the view
            // gets the handle that create_sampler was given.
            view_conversion.conversion = conversion;
            m_test->draw_sampled_image(image.m_handle, tracker, format, 0, &view_conversion, false);
            // The sampler refers to the conversion, so it goes first; the conversion is destroyed
            // at the end of the test.
            m_test->destroy_sampler();
        }))
        << last_message();
    EXPECT_EQ(m_test->m_pool_sampler_count, count);
    // destroy_sampler must also clear the handle, so that no later step uses or destroys the old
    // sampler.
    EXPECT_EQ(m_test->m_pipeline.m_tex_sampler, VK_NULL_HANDLE);

    /* Grey everywhere: (128, 128, 128) give or take the conversion's rounding. */
    uint8_t *bytes = static_cast<uint8_t *>(m_test->m_color_image->map(
        m_test->m_color_subresource_layout.offset, m_test->m_color_subresource_layout.size));
    ASSERT_NE(bytes, nullptr);
    // Red, green and blue only; alpha does not come from the YCbCr planes. One pixel is enough,
    // since the whole image is a single grey.
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(pixel(*m_test, bytes, 5, 9)[c], 128, 2) << c;
    }
    m_test->m_color_image->unmap();
    // The test created the conversion itself, so it destroys it while the device still exists;
    // TearDown would otherwise find it reported by the layer.
    m_test->pfn_vkDestroySamplerYcbcrConversionKHR(m_test->m_device, conversion, nullptr);
}

// Tries an unlisted layout on each side of the transition: first as the old one, then as the new
// one.
TEST_F(external_memory_common_object_test, layout_outside_the_table_is_a_fatal_check)
{
    make_test(16, 16);
    std::unique_ptr<vktest_image> image = make_image(1);
    // The tracker only claims this layout, as the image is still UNDEFINED. That does no harm
    // because the check ends the body before any barrier reaches the driver.
    vktest_image_layout tracker(image->m_handle, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_FALSE(run(
        [&]()
        {
            m_test->transition_layout(tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        }));
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
    EXPECT_NE(last_message().find("Unsupported layout!"), std::string::npos) << last_message();
    // The failed transition must leave the tracker alone, or it would name a layout the image
    // never reached.
    EXPECT_EQ(tracker.current(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);

    // UNDEFINED is accepted as an old layout, as make_host_writable shows, so the failure here
    // comes from the new layout.
    vktest_image_layout tracker2(image->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_FALSE(run(
        [&]()
        {
            m_test->transition_layout(tracker2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                      VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        }));
    EXPECT_NE(last_message().find("Unsupported layout!"), std::string::npos) << last_message();
}

// The host writes a known pattern straight into the target, so check_pixels is tested without any
// drawing. Each case writes with one set of parameters and checks with another.
TEST_F(external_memory_common_object_test, pixel_check_rules)
{
    const struct
    {
        const char *what;
        uint32_t width, height;
        // How the pattern is written; the second group, from rotation to no_y_shift, is what
        // check_pixels is told to expect.
        uint32_t written_rotation;
        bool written_no_x_shift, written_no_y_shift;
        /* A pixel changed after writing (x < 0: none): channel, new value. */
        int x, y, channel, value;
        uint32_t rotation;
        // Largest accepted difference in a colour channel: 252 against 255 differs by 3, which
        // passes with 3 and fails with 2. Alpha does not get this allowance.
        int max_diff;
        bool no_x_shift, no_y_shift;
        bool passes;
    } cases[] = {
        {"exact pattern", 16, 16, 1, true, true, -1, 0, 0, 0, 1, 0, true, true, true},
        {"other rotation", 16, 16, 1, true, true, -1, 0, 0, 0, 2, 0, true, true, false},
        {"shifted pattern", 16, 16, 0, false, false, -1, 0, 0, 0, 0, 0, false, false, true},
        /* With the shift, column 7 of 16 belongs to the right half: an unshifted pattern fails. */
        {"x shift moves the dividing column", 16, 16, 0, true, false, -1, 0, 0, 0, 0, 0, false, false, false},
        {"y shift moves the dividing row", 16, 16, 0, false, true, -1, 0, 0, 0, 0, 0, false, false, false},
        {"narrow target is blue", 2, 16, 3, true, true, -1, 0, 0, 0, 0, 0, true, true, true},
        {"low target is blue", 16, 1, 0, true, true, -1, 0, 0, 0, 1, 0, false, false, true},
        {"colour within max_diff", 16, 16, 0, true, true, 3, 3, 0, 252, 0, 3, true, true, true},
        {"colour beyond max_diff", 16, 16, 0, true, true, 3, 3, 0, 252, 0, 2, true, true, false},
        {"alpha 254 fails whatever max_diff", 16, 16, 0, true, true, 15, 15, 3, 254, 0, 255, true, true,
         false},
    };
    for (const auto &c : cases)
    {
        // The size is fixed when the pipelines are made, so each case needs an object of its own.
        make_test(c.width, c.height);
        ASSERT_TRUE(m_test) << c.what;
        write_pattern(*m_test, c.written_rotation, c.written_no_x_shift, c.written_no_y_shift);
        if (c.x >= 0)
        {
            uint8_t *bytes = static_cast<uint8_t *>(m_test->m_color_image->map(
                m_test->m_color_subresource_layout.offset, m_test->m_color_subresource_layout.size));
            // Changes one byte of one pixel, so a failure can only come from that channel.
            pixel(*m_test, bytes, static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y))[c.channel] =
                static_cast<uint8_t>(c.value);
            m_test->m_color_image->unmap();
        }
        const size_t before = result_count();
        stdout_capture capture;
        capture.start();
        // The body finishes even for the cases that must fail, so the verdict is read from the
        // number of results and not from run().
        EXPECT_TRUE(run([&]() { m_test->check_pixels(c.rotation, c.max_diff, c.no_x_shift, c.no_y_shift); }))
            << c.what;
        const std::string console = capture.stop();
        /* Only the first bad pixel is reported. */
        EXPECT_EQ(result_count(), before + (c.passes ? 0 : 1)) << c.what << ": " << console;
        // Only a case with a changed pixel names the exact spot where the check must stop; the
        // others fail through the pattern as a whole.
        if (c.x >= 0 && !c.passes)
        {
            EXPECT_NE(
                console.find("Failed on pixel (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")"),
                std::string::npos)
                << c.what << ": " << console;
        }
        // Ends this device before the next case creates its own. Without it, make_test would build
        // the new object while the old one still existed.
        m_test.reset();
    }
}
} // namespace
