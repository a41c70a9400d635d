/* The memory-aliasing tests' texel check: the value a colour takes in each format, and the
 * search for the first differing texel through a linear image's own layout. */

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "qarn_vulkan_wsi_swapchain_image_tests.h"

namespace
{
TEST(aliasing_expected_texel, packs_each_channel_in_the_formats_byte_order)
{
    struct
    {
        VkFormat format;
        VkClearColorValue colour;
        uint32_t expected;
    } const cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, {{1.0f, 0.0f, 0.0f, 1.0f}}, 0xFF0000FFu},
        {VK_FORMAT_B8G8R8A8_UNORM, {{1.0f, 0.0f, 0.0f, 1.0f}}, 0xFFFF0000u},
        {VK_FORMAT_R8G8B8A8_UNORM, {{0.0f, 1.0f, 0.0f, 1.0f}}, 0xFF00FF00u},
        {VK_FORMAT_B8G8R8A8_UNORM, {{0.0f, 0.0f, 1.0f, 1.0f}}, 0xFF0000FFu},
        {VK_FORMAT_R8G8B8A8_UNORM, {{0.0f, 0.0f, 1.0f, 1.0f}}, 0xFFFF0000u},
        {VK_FORMAT_B8G8R8A8_UNORM, {{1.0f, 1.0f, 1.0f, 1.0f}}, 0xFFFFFFFFu},
        /* 0.5 * 255 truncates to 127 */
        {VK_FORMAT_R8G8B8A8_UNORM, {{0.5f, 0.0f, 0.0f, 0.0f}}, 0x0000007Fu},
    };
    for (const auto &c : cases)
    {
        uint32_t texel = 0;
        ASSERT_TRUE(aliasing_expected_texel(c.format, c.colour, &texel)) << c.format;
        EXPECT_EQ(texel, c.expected) << "format " << c.format;
    }
    uint32_t texel = 0x12345678u;
    EXPECT_FALSE(aliasing_expected_texel(VK_FORMAT_R5G6B5_UNORM_PACK16, {{1.0f, 0.0f, 0.0f, 1.0f}}, &texel));
}

/* A mapped linear image: rows of pitch bytes after an offset, texels set to fill, and the
 * padding between rows and before the first row set to a different value. */
struct mapped_image
{
    mapped_image(uint32_t w, uint32_t h, VkDeviceSize offset, VkDeviceSize pitch, uint32_t fill,
                 uint32_t padding)
        : width(w), height(h), bytes(offset + pitch * h)
    {
        layout.offset = offset;
        layout.rowPitch = pitch;
        layout.size = pitch * h;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        {
            memcpy(&bytes[i], &padding, 4);
        }
        for (uint32_t y = 0; y < h; ++y)
        {
            for (uint32_t x = 0; x < w; ++x)
            {
                set(x, y, fill);
            }
        }
    }
    void set(uint32_t x, uint32_t y, uint32_t value)
    {
        memcpy(&bytes[layout.offset + layout.rowPitch * y + x * 4], &value, 4);
    }

    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> bytes;
    VkSubresourceLayout layout = {};
};

TEST(aliasing_first_mismatch, reads_padded_rows_through_the_subresource_layout)
{
    /* 150 texels a row padded to 640 bytes, as lavapipe lays out such a linear image, after an
     * offset: reading rows as width words apart would land in the padding. */
    mapped_image image(150, 4, 64, 640, 0xFF0000FFu, 0xDEADBEEFu);
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t found = 0;
    EXPECT_FALSE(aliasing_first_mismatch(image.bytes.data(), image.layout, image.width, image.height,
                                         0xFF0000FFu, &x, &y, &found));
}

TEST(aliasing_first_mismatch, reports_the_first_difference_in_row_order)
{
    struct
    {
        uint32_t x;
        uint32_t y;
    } const wrong[] = {{0, 0}, {149, 0}, {0, 1}, {7, 3}, {149, 3}};
    for (const auto &w : wrong)
    {
        mapped_image image(150, 4, 16, 640, 0xFFFF0000u, 0xFFFF0000u);
        image.set(w.x, w.y, 0x11223344u);
        /* A later difference must not be the one reported. */
        image.set(149, 3, w.x == 149 && w.y == 3 ? 0x11223344u : 0x55667788u);
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t found = 0;
        ASSERT_TRUE(aliasing_first_mismatch(image.bytes.data(), image.layout, image.width, image.height,
                                            0xFFFF0000u, &x, &y, &found));
        EXPECT_EQ(x, w.x);
        EXPECT_EQ(y, w.y);
        EXPECT_EQ(found, 0x11223344u);
    }
}
} // namespace
