/* Pixel comparison of the platform library: RGB channels through masks with a tolerance,
 * sRGB linearisation, half floats, and YUV pixels read back the way the fills write them. */

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qarn_test_capture.h"
#include "qarn_tpi.h"
#include "qarn_tpi_egl_internal.h"
#include "qarn_tpi_internal.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_fill.h"

namespace
{
// Each colour is a set of channel bits: 8 is red, 4 green, 2 blue and 1 alpha. So 9 is opaque red
// and 11, which is 8 + 2 + 1, is red plus blue; all four have the alpha bit set.
const qarn_tpi_egl_simple_color red = 9, green = 5, blue = 3, magenta = 11;

/* One pixel of a four-byte format, checked at (0, 0). */
bool check_one(const uint8_t (&bytes)[4], qarn_tpi_format format, qarn_tpi_egl_simple_color color, bool srgb,
               uint32_t tolerance, std::string *output = nullptr)
{
    // The format serves only to look up the masks. The check itself sees four bytes and where each
    // channel sits in them, so the same bytes can be read in another channel order.
    const qarn_tpip_egl_color_mask *masks = qarn_tpip_egl_get_color_mask(format);
    // The capture has to be open before the check runs and finished before the return, so that
    // text from the check lands in the string and a failure report from the calling test still
    // reaches the real output.
    qarn_test_capture stdout_capture(STDOUT_FILENO);
    const bool result =
        qarn_tpi_egl_check_pixel(bytes, 4, 0, 0, 0, 0, 4, 1, (uint32_t)masks->red, (uint32_t)masks->green,
                                 (uint32_t)masks->blue, (uint32_t)masks->alpha, srgb, color, true, tolerance);
    std::string text = stdout_capture.finish();
    if (output != nullptr)
    {
        *output = text;
    }
    return result;
}

TEST(PixelCheck, ChannelsThroughMasksAndTheFailureLines)
{
    const uint8_t pixel[4] = {0xff, 0x00, 0x00, 0xff}; /* A8B8G8R8: red, opaque */
    std::string output;
    // A match prints nothing, although check_one asks for verbose output.
    EXPECT_TRUE(check_one(pixel, QARN_TPI_FORMAT_A8B8G8R8, red, false, 0, &output));
    EXPECT_EQ("", output);
    // Magenta differs from red only in the blue bit, so one channel fails: the blue byte is 0
    // where the bit asks for full. The failure line shows the pixel as one little-endian number,
    // the blue mask, and the expected value as the bit 1, not as 255.
    EXPECT_FALSE(check_one(pixel, QARN_TPI_FORMAT_A8B8G8R8, magenta, false, 0, &output));
    EXPECT_EQ("check_color_component failed: pixel = 0x00000000ff0000ff, mask = 0x0000000000ff0000, "
              "expected = 0x00000001, tolerance = 0 and bpp = 4 \nPixel at (0, 0): expected magenta\n",
              output);

    /* The same pixel found at an offset and a stride. */
    uint8_t image[3 * 16] = {};
    // Row 1 times the stride of 16 plus column 2 times 4 bytes puts the pixel at byte 24. The two
    // coordinate pairs in the call below add up to the same place: (1, 1) plus (1, 0) is column 2,
    // row 1.
    memcpy(image + 1 * 16 + 2 * 4, pixel, 4);
    const qarn_tpip_egl_color_mask *masks = qarn_tpip_egl_get_color_mask(QARN_TPI_FORMAT_A8B8G8R8);
    qarn_test_capture stdout_capture(STDOUT_FILENO);
    EXPECT_TRUE(qarn_tpi_egl_check_pixel(image, 4, 1, 1, 1, 0, 16, 3, (uint32_t)masks->red,
                                         (uint32_t)masks->green, (uint32_t)masks->blue,
                                         (uint32_t)masks->alpha, false, red, true, 0));
    // With (0, 0) as the first pair the lookup lands on a zeroed pixel, which lacks both red and
    // alpha, so the check must fail.
    EXPECT_FALSE(qarn_tpi_egl_check_pixel(image, 4, 0, 0, 1, 0, 16, 3, (uint32_t)masks->red,
                                          (uint32_t)masks->green, (uint32_t)masks->blue,
                                          (uint32_t)masks->alpha, false, red, false, 0));
    EXPECT_EQ("", stdout_capture.finish()) << "nothing is printed unless verbose";
}

// The tolerance of 2 is inclusive at both ends of the range: 253 is 2 short of 255 and passes, 252
// is 3 short and fails. Where red should be off, 2 passes and 3 fails.
TEST(PixelCheck, ToleranceBoundariesOneStepInsideAndOutside)
{
    const struct
    {
        uint8_t red_byte;
        qarn_tpi_egl_simple_color color;
        bool passes;
    } cases[] = {
        {253, red, true},  {252, red, false}, {2, green, true},
        {3, green, false}, {255, red, true},  {0, green, true},
    };
    for (const auto &c : cases)
    {
        // The green byte follows the colour's own green bit (5 & 4 is 4, 9 & 4 is 0), so green,
        // blue and alpha match exactly and the red byte alone decides the result.
        const uint8_t pixel[4] = {c.red_byte, (uint8_t)((c.color & 4) ? 0xff : 0), 0, 0xff};
        EXPECT_EQ(c.passes, check_one(pixel, QARN_TPI_FORMAT_A8B8G8R8, c.color, false, 2))
            << "red byte " << (int)c.red_byte << " colour " << c.color;
    }
}

TEST(PixelCheck, SrgbLinearisesRedGreenBlueAndLeavesAlpha)
{
    /* 188 is linear 128: stored 188 is not full red once linearised. */
    const uint8_t dim[4] = {188, 0, 0, 0xff};
    // Stored 188 is 67 short of 255, so 67 is the smallest tolerance that accepts it unconverted.
    // Converted to 128 it is 127 short, which is why the last of these checks needs 127.
    EXPECT_TRUE(check_one(dim, QARN_TPI_FORMAT_A8B8G8R8, red, false, 67));
    EXPECT_FALSE(check_one(dim, QARN_TPI_FORMAT_A8B8G8R8, red, true, 0));
    EXPECT_TRUE(check_one(dim, QARN_TPI_FORMAT_A8B8G8R8, red, true, 127));

    /* Alpha 250 is within 5 of full as stored; linearising it (to 244) would fail. */
    const uint8_t alpha_250[4] = {0xff, 0, 0, 250};
    EXPECT_TRUE(check_one(alpha_250, QARN_TPI_FORMAT_A8B8G8R8, red, true, 5));
    /* R8G8B8A8 keeps alpha in byte 0 and red in byte 3. */
    const uint8_t alpha_first[4] = {250, 0, 0, 0xff};
    EXPECT_TRUE(check_one(alpha_first, QARN_TPI_FORMAT_R8G8B8A8, red, true, 5));
    // These are the bytes of alpha_250 again, yet in this format the 250 is red: it becomes 244,
    // 11 short of full, and a tolerance of 5 no longer covers it.
    const uint8_t red_250[4] = {0xff, 0, 0, 250};
    EXPECT_FALSE(check_one(red_250, QARN_TPI_FORMAT_R8G8B8A8, red, true, 5)) << "red 250 is linear 244";

    EXPECT_EQ(0xbcff00ffu, qarn_tpip_srgb_to_linear_pixel(0xbcff00ffu, 4, 0xff0000, 0xff00, 0xff))
        << "alpha (byte 3) stays 188";
    // Red sits in the low byte here, so 0xbc (188) becomes 0x80 (128), while the same value in the
    // top byte, which no mask covers, is carried over as it is.
    EXPECT_EQ(0xbc000080u, qarn_tpip_srgb_to_linear_pixel(0xbc0000bcu, 4, 0xff, 0xff00, 0xff0000));

    /* Only 3- and 4-byte pixels have an sRGB reading. */
    const uint8_t two[2] = {0, 0};
    qarn_test_capture stdout_capture(STDOUT_FILENO);
    // The vector is a temporary that lives until the whole expression ends, so the pointer from
    // data() stays valid during the call.
    EXPECT_FALSE(check_color_component(two, 2, 0xf800, false,
                                       std::vector<uint32_t>{0xf800, 0x7e0, 0x1f}.data(), true, 0));
    EXPECT_EQ("check_color_component failed: invalid color format for sRGB color space \n",
              stdout_capture.finish());
}

// The alpha mask of this format is 0, so the junk 0x12 cannot count as wrong: colour 9 with the
// alpha bit and colour 8 without it both match at tolerance 0.
TEST(PixelCheck, ZeroMaskAlwaysMatches)
{
    const uint8_t pixel[4] = {0xff, 0, 0, 0x12}; /* X8B8G8R8 with junk in X */
    EXPECT_TRUE(check_one(pixel, QARN_TPI_FORMAT_X8B8G8R8, red, false, 0));
    EXPECT_TRUE(check_one(pixel, QARN_TPI_FORMAT_X8B8G8R8, red & ~1u, false, 0));
}

// An 8-byte pixel is read as four half floats in red, green, blue, alpha order, and the masks play
// no part: all four are 0 here, yet blue is still refused. The failure line prints the decoded
// values instead of a pixel and a mask in hex.
TEST(PixelCheck, HalfFloatsExactly)
{
    uint8_t pixel[8];
    const f16 halves[4] = {qarn_tpi_f32_to_f16(1.0f), qarn_tpi_f32_to_f16(0.0f), qarn_tpi_f32_to_f16(0.0f),
                           qarn_tpi_f32_to_f16(1.0f)};
    memcpy(pixel, halves, sizeof(pixel));
    qarn_test_capture stdout_capture(STDOUT_FILENO);
    EXPECT_TRUE(qarn_tpi_egl_check_pixel(pixel, 8, 0, 0, 0, 0, 8, 1, 0, 0, 0, 0, false, red, true, 0));
    EXPECT_FALSE(qarn_tpi_egl_check_pixel(pixel, 8, 0, 0, 0, 0, 8, 1, 0, 0, 0, 0, false, blue, true, 0));
    EXPECT_EQ("check_color_component failed: pixel = 1.000000, 0.000000, 0.000000, 1.000000 \n"
              "Pixel at (0, 0): expected blue\n",
              stdout_capture.finish());
}

/* ---- YUV: what a fill writes, the check reads back ---------------------------------------- */

struct yuv_image
{
    // Each of the three planes gets the full stride times rows, more than subsampled chroma needs,
    // so one image can hold planar, semi-planar or packed layouts.
    std::vector<uint8_t> planes[3];
    // The same stride is kept in two widths, since the fill takes int and the check takes int64_t.
    int strides[3];
    int64_t strides64[3];
    // Both pointer arrays refer to the vectors above, one for the check to read and one for the
    // fill to write. A copy of this struct would still point into the source's buffers, so pass it
    // by reference.
    const void *pointers[3];
    void *writable[3];

    yuv_image(int stride, int rows)
    {
        for (int p = 0; p < 3; p++)
        {
            planes[p].assign((size_t)stride * rows, 0);
            strides[p] = stride;
            strides64[p] = stride;
            pointers[p] = planes[p].data();
            writable[p] = planes[p].data();
        }
    }
};

// The arguments 32 and 3 are the same for every caller, whatever the size of its image; only the
// point, format and colour vary.
bool check_yuv(const yuv_image &image, qarn_tpi_format format, uint32_t x, uint32_t y,
               qarn_tpi_egl_simple_color color, std::string *output = nullptr)
{
    qarn_test_capture stdout_capture(STDOUT_FILENO);
    const bool result =
        qarn_tpip_check_framebuffer_yuv_pixel(image.pointers, x, y, image.strides64, 32, format, color, 3);
    std::string text = stdout_capture.finish();
    if (output != nullptr)
    {
        *output = text;
    }
    return result;
}

// The variable belongs to the whole process. It is cleared before each test so that an inherited
// value cannot widen the tolerance, and afterwards so that one set by a test does not leak into
// the next.
class YuvCheck : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("QARN_TPI_EGL_YUV_TOLERANCE");
    }
    void TearDown() override
    {
        unsetenv("QARN_TPI_EGL_YUV_TOLERANCE");
    }
};

TEST_F(YuvCheck, EveryReaderReadsWhatTheFillWrote)
{
    const qarn_tpi_format formats[] = {
        QARN_TPI_FORMAT_YV12_BT601_NARROW,
        QARN_TPI_FORMAT_YU12_BT709_WIDE,
        QARN_TPI_FORMAT_NV12_BT709_NARROW,
        QARN_TPI_FORMAT_NV16_BT2020_WIDE,
        QARN_TPI_FORMAT_NV21_BT601_WIDE,
        QARN_TPI_FORMAT_YUYV_BT709_NARROW,
        QARN_TPI_FORMAT_AYUV_BT2020_NARROW,
        QARN_TPI_FORMAT_YUV444_8BIT_BT601_NARROW,
        QARN_TPI_FORMAT_YUV444_10BIT_BT709_WIDE,
        QARN_TPI_FORMAT_P010,
        QARN_TPI_FORMAT_P210,
        QARN_TPI_FORMAT_Y210,
        QARN_TPI_FORMAT_Y410,
        QARN_TPI_FORMAT_A2Y10U10V10,
        QARN_TPI_FORMAT_Y0L2,
        QARN_TPI_FORMAT_Y10U10Y10V10,
        QARN_TPI_FORMAT_V10Y10U10Y10,
        QARN_TPI_FORMAT_Y10_U10V10_422,
        QARN_TPI_FORMAT_Y10_U10V10_420,
        QARN_TPI_FORMAT_Y8_U8V8_BL_420_BT601_NARROW,
        QARN_TPI_FORMAT_Y8_U8V8_BL_422_BT709_WIDE,
        QARN_TPI_FORMAT_Y10X6_U10X6V10X6_BL_420,
    };
    for (qarn_tpi_format format : formats)
    {
        SCOPED_TRACE(qarn_tpi_format_get_name(format));
        /* Two 16x16 tiles per row are enough room for every layout at 32x32. */
        yuv_image image(1024, 64);
        /* Green on the left half, blue on the right, red in the bottom-left quarter. */
        qarn_tpi_egl_fill_area(image.writable, 0, 0, 32, 16, image.strides, format, green);
        // The fill takes top, left, bottom, right with the ends excluded, while the check takes x
        // before y. So (0, 16, 32, 32) is columns 16 to 31 of all rows, and (16, 0, 32, 16) is the
        // lower left. Green has already covered the whole left half, so red must be written after
        // it.
        qarn_tpi_egl_fill_area(image.writable, 0, 16, 32, 32, image.strides, format, blue);
        qarn_tpi_egl_fill_area(image.writable, 16, 0, 32, 16, image.strides, format, red);
        // The points lie on both sides of the seams at 16, and some have odd coordinates, where a
        // subsampled format must find the chroma sample shared with a neighbour. The seams are on
        // even coordinates, so no shared sample has to hold two colours.
        const struct
        {
            uint32_t x, y;
            qarn_tpi_egl_simple_color color;
        } points[] = {{0, 0, green},  {5, 3, green}, {15, 15, green}, {16, 0, blue}, {31, 7, blue},
                      {17, 30, blue}, {0, 16, red},  {3, 21, red},    {14, 31, red}};
        for (const auto &point : points)
        {
            std::string output;
            EXPECT_TRUE(check_yuv(image, format, point.x, point.y, point.color, &output))
                << point.x << "," << point.y << ": " << output;
            // Asking for a colour that was never drawn catches a reader that accepts everything.
            EXPECT_FALSE(check_yuv(image, format, point.x, point.y, magenta)) << point.x << "," << point.y;
        }
    }
}

TEST_F(YuvCheck, ToleranceVariableWidensAndNotesTheMatch)
{
    const qarn_tpi_format format = QARN_TPI_FORMAT_NV12_BT709_NARROW;
    yuv_image image(64, 16);
    qarn_tpi_egl_fill_area(image.writable, 0, 0, 16, 16, image.strides, format, green);
    qarn_tpi_egl_yuv_pixel expected;
    qarn_tpi_egl_get_yuv_pixel(&expected, green, format);
    // The sum has to stay below 256: the stored byte would wrap, while the expected line below
    // prints the sum unwrapped.
    image.planes[1][0] = (uint8_t)(expected.u + 6); /* U of pixels (0..1, 0..1) */

    std::string output;
    EXPECT_FALSE(check_yuv(image, format, 1, 1, green, &output));
    char line[256];
    snprintf(line, sizeof(line),
             "Pixel at (1, 1): read YUV(%d, %d, %d), expected YUV(%d, %d, %d), difference YUV(0, 6, 0)\n",
             expected.y, expected.u + 6, expected.v, expected.y, expected.u, expected.v);
    EXPECT_EQ(line, output);

    // With 8 allowed for U the difference of 6 passes, and the same line comes back with a prefix.
    // The check has to read the variable on each call, since it changes here between calls.
    setenv("QARN_TPI_EGL_YUV_TOLERANCE", "4,8,8", 1);
    EXPECT_TRUE(check_yuv(image, format, 1, 1, green, &output));
    EXPECT_EQ(std::string("Note! ") + line, output);
    // Pixel (4, 4) takes its chroma from a sample that was left as filled, so there is no
    // difference to report.
    EXPECT_TRUE(check_yuv(image, format, 4, 4, green, &output));
    EXPECT_EQ("", output) << "a match within the default tolerance is not noted";

    /* Anything but three unsigned decimal numbers up to 1023 keeps the default. */
    for (const char *text :
         {"-1,0,0", "4,8", "4,8,8,1", "1024,8,8", " 4,8,8", "4,8,8 ", "0x4,8,8", "4,,8", "", "a,b,c"})
    {
        // A bad value is dropped as a whole. In "4,8" and "1024,8,8" the U part is 8, which would
        // let the difference of 6 through, so the refusal shows that no part of the text was used.
        setenv("QARN_TPI_EGL_YUV_TOLERANCE", text, 1);
        EXPECT_FALSE(check_yuv(image, format, 1, 1, green)) << "'" << text << "'";
    }
    // Eight-bit samples differ by at most 255, so the largest accepted tolerance lets even magenta
    // match a green pixel.
    setenv("QARN_TPI_EGL_YUV_TOLERANCE", "1023,1023,1023", 1);
    EXPECT_TRUE(check_yuv(image, format, 1, 1, magenta));
}

// The area is half open: with a size of 40 the last column and row are 39. Each refused point is
// wrong in one coordinate only, so each axis is tested on both sides.
TEST(PointInBounds, EdgesOfTheArea)
{
    EXPECT_TRUE(qarn_tpip_point_in_bounds(0, 0, 40, 40));
    EXPECT_TRUE(qarn_tpip_point_in_bounds(39, 39, 40, 40));
    EXPECT_FALSE(qarn_tpip_point_in_bounds(40, 0, 40, 40));
    EXPECT_FALSE(qarn_tpip_point_in_bounds(0, 40, 40, 40));
    EXPECT_FALSE(qarn_tpip_point_in_bounds(-1, 0, 40, 40));
    EXPECT_FALSE(qarn_tpip_point_in_bounds(0, -1, 40, 40));
}

} // namespace
