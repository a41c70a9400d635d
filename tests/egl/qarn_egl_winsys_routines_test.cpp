/* The pure steps of egl_winsys_suite's colour-buffer routines: which format words are filled,
 * where a quadrant lands for each y inversion and rotation, where a window pixel is read, and
 * which channel masks a format word gives the white check. */

#include <gtest/gtest.h>
#include <string.h>

#include "qarn_egl_winsys.h"

namespace
{
// A format word is built by OR from parts that do not overlap: this field starting at bit 23, the
// class starting at bit 12, and a channel order in the low bits. The class 187 needs 8 bits and so
// ends at bit 19.
const uint64_t linear = 2ull << 23;
const uint64_t class_8888 = 187ull << 12;
const uint64_t class_565 = 64ull << 12;

TEST(WinsysRoutines, FillableFormatWords)
{
    EXPECT_TRUE(winsys_format_fillable(linear | class_8888 | 0x00));
    EXPECT_TRUE(winsys_format_fillable(linear | class_565 | 28));
    // 28 is accepted in the line above and 29 is refused, which fixes the upper end of the order
    // values.
    EXPECT_FALSE(winsys_format_fillable(linear | class_8888 | 29));
    // Differs from the first accepted word only in the field at bit 23, so that field alone causes
    // the refusal.
    EXPECT_FALSE(winsys_format_fillable((3ull << 23) | class_8888));
    EXPECT_FALSE(winsys_format_fillable(0));
}

// Mask bits name quadrants in memory order: 0x1 upper left, 0x2 upper right, 0x4 lower left, 0x8
// lower right. Several bits may be set, and each is moved separately.
struct mask_case
{
    uint32_t mask;
    bool inverted;
    uint32_t rotation;
    uint32_t expected;
};

TEST(WinsysRoutines, QuadrantMaskForInversionAndRotation)
{
    // Inversion swaps the upper and lower pairs, so 0x3 becomes 0xC. The row with mask 0x4,
    // inverted, at 90 fixes the order of the steps: inverting first gives 0x1, which the rotation
    // turns into 0x4, whereas rotating first would give 0x8 and then 0x2. Angles other than 0, 90,
    // 180 and 270 yield an empty mask, even 360.
    const mask_case cases[] = {
        {0x1, false, 0, 0x1},   {0xF, false, 0, 0xF},   {0x4, true, 0, 0x1},    {0x3, true, 0, 0xC},
        {0x1, false, 90, 0x4},  {0x2, false, 90, 0x1},  {0x4, false, 90, 0x8},  {0x8, false, 90, 0x2},
        {0x1, false, 180, 0x8}, {0x6, false, 180, 0x6}, {0x1, false, 270, 0x2}, {0x2, false, 270, 0x8},
        {0x4, false, 270, 0x1}, {0x8, false, 270, 0x4}, {0x4, true, 90, 0x4},   {0xF, false, 45, 0},
        {0x1, false, 360, 0},
    };
    for (const mask_case &c : cases)
    {
        EXPECT_EQ(c.expected, winsys_map_quadrant_mask(c.mask, c.inverted, c.rotation))
            << "mask " << c.mask << " inverted " << c.inverted << " rotation " << c.rotation;
    }
}

/* Stored quadrant (memory order) of a stored position. */
uint32_t stored_quadrant(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const bool right = x >= width / 2;
    const bool lower = y >= height / 2;
    return lower ? (right ? 0x8u : 0x4u) : (right ? 0x2u : 0x1u);
}

/* The pixel check reads where the fill wrote: every window pixel of window quadrant q maps to
 * a stored position inside the stored quadrant the fill's mask mapping gives for q. */
TEST(WinsysRoutines, PixelPositionIsTheInverseOfTheQuadrantMapping)
{
    // The sides differ so that mixing up width and height shows. Both are even so that the halves
    // are equal: with a width of 7, column 3 counts as right and a half turn would leave it there,
    // against the mask mapping.
    const int32_t uw = 8;
    const int32_t uh = 6;
    for (uint32_t rotation : {0u, 90u, 180u, 270u})
    {
        // A quarter turn exchanges the sides, so the 8x6 window is stored as 6x8.
        const bool sideways = rotation == 90 || rotation == 270;
        const int32_t stored_width = sideways ? uh : uw;
        const int32_t stored_height = sideways ? uw : uh;
        for (int32_t y = 0; y < uh; y++)
        {
            for (int32_t x = 0; x < uw; x++)
            {
                int32_t bx = -1;
                int32_t by = -1;
                winsys_map_position(x, y, rotation, uw, uh, &bx, &by);
                ASSERT_TRUE(bx >= 0 && bx < stored_width && by >= 0 && by < stored_height)
                    << "rotation " << rotation << " (" << x << ", " << y << ") -> (" << bx << ", " << by
                    << ")";
                const uint32_t window_quadrant = stored_quadrant(x, y, uw, uh);
                // At rotation 180, window pixel (0, 0) lies in quadrant 0x1, which the mask
                // mapping sends to 0x8. The position maps to (7, 5), and that is in the lower
                // right quadrant, 0x8, as well.
                EXPECT_EQ(winsys_map_quadrant_mask(window_quadrant, false, rotation),
                          stored_quadrant(bx, by, stored_width, stored_height))
                    << "rotation " << rotation << " (" << x << ", " << y << ")";
            }
        }
    }
    // Comparing quadrants cannot notice a pixel that is misplaced within the right quadrant, so
    // one corner is checked exactly.
    int32_t bx = 0;
    int32_t by = 0;
    winsys_map_position(0, 0, 180, uw, uh, &bx, &by);
    EXPECT_EQ(uw - 1, bx);
    EXPECT_EQ(uh - 1, by);
}

struct masks_case
{
    uint64_t word;
    uint32_t bytes;
    uint32_t green;
    uint32_t other;
    const char *problem;
};

TEST(WinsysRoutines, ChannelMasksOfFormatWords)
{
    // Orders 0x10 and 0x14 leave the top byte out of both masks, and 0x18 and 0x1C leave out the
    // lowest byte. The size follows from the class alone: an unsupported order still gives 4 or 2
    // bytes with zero masks, while an unknown class gives 0.
    const masks_case cases[] = {
        {linear | class_8888 | 0x00, 4, 0x0000FF00u, 0xFFFF00FFu, nullptr},
        {linear | class_8888 | 0x04, 4, 0x0000FF00u, 0xFFFF00FFu, nullptr},
        {linear | class_8888 | 0x08, 4, 0x00FF0000u, 0xFF00FFFFu, nullptr},
        {linear | class_8888 | 0x0C, 4, 0x00FF0000u, 0xFF00FFFFu, nullptr},
        {linear | class_8888 | 0x10, 4, 0x0000FF00u, 0x00FF00FFu, nullptr},
        {linear | class_8888 | 0x14, 4, 0x0000FF00u, 0x00FF00FFu, nullptr},
        {linear | class_8888 | 0x18, 4, 0x00FF0000u, 0xFF00FF00u, nullptr},
        {linear | class_8888 | 0x1C, 4, 0x00FF0000u, 0xFF00FF00u, nullptr},
        {linear | class_8888 | 0x01, 4, 0, 0, "Unsupported order for R8G8B8A8 format"},
        {linear | class_565 | 0x10, 2, 0x07E0u, 0xF81Fu, nullptr},
        {linear | class_565 | 0x14, 2, 0x07E0u, 0xF81Fu, nullptr},
        {linear | class_565 | 0x00, 2, 0, 0, "Unsupported order for R5G6B5 format"},
        {linear | (99ull << 12), 0, 0, 0, "Unsupported format"},
    };
    for (const masks_case &c : cases)
    {
        // None of the three outputs starts at a value the table expects, so zero masks and a null
        // problem have to be written by the call.
        uint32_t green = 1;
        uint32_t other = 1;
        const char *problem = "unset";
        EXPECT_EQ(c.bytes, winsys_pixel_masks(c.word, &green, &other, &problem)) << std::hex << c.word;
        EXPECT_EQ(c.green, green) << std::hex << c.word;
        EXPECT_EQ(c.other, other) << std::hex << c.word;
        if (c.problem == nullptr)
        {
            EXPECT_EQ(nullptr, problem) << std::hex << c.word;
        }
        else
        {
            ASSERT_NE(nullptr, problem);
            EXPECT_STREQ(c.problem, problem);
        }
    }
}

TEST(WinsysRoutines, WhiteUnderTheMasks)
{
    /* Order 0x10 has no alpha: the top byte lies outside its masks. */
    EXPECT_TRUE(winsys_pixel_is_white(0x00FFFFFFu, 0x0000FF00u, 0x00FF00FFu));
    EXPECT_TRUE(winsys_pixel_is_white(0xFFFFFFFFu, 0x0000FF00u, 0x00FF00FFu));
    EXPECT_FALSE(winsys_pixel_is_white(0x00FF00FFu, 0x0000FF00u, 0x00FF00FFu));
    // Here the second mask includes the top byte, which is zero in the pixel, so the same value
    // that passed above is refused.
    EXPECT_FALSE(winsys_pixel_is_white(0x00FFFFFFu, 0x0000FF00u, 0xFFFF00FFu));
    EXPECT_TRUE(winsys_pixel_is_white(0xFFFFu, 0x07E0u, 0xF81Fu));
    // 0xFFDF lacks only bit 0x0020, the lowest bit of the green mask: every masked bit must be
    // set, with no tolerance.
    EXPECT_FALSE(winsys_pixel_is_white(0xFFDFu, 0x07E0u, 0xF81Fu));
    /* Nothing examined is no match. */
    EXPECT_FALSE(winsys_pixel_is_white(0u, 0u, 0u));
    EXPECT_FALSE(winsys_pixel_is_white(0xFFFFFFFFu, 0u, 0u));
}
} // namespace
