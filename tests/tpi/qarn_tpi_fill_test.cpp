/*
 * Checks solid-colour rectangle fills in RGB and YUV buffers, the colour and half-float
 * conversions that go with them, and the calls that must abort. The byte tests are driven by a
 * table: planes are filled with a sentinel, a copy is painted with the byte runs of the table row,
 * the real fill runs, and the two are compared whole, so a stray write shows up as well as a wrong
 * byte. The RGB sweep instead reads fills back through the channel masks. The refusals run in
 * child processes and are matched by their assertion text.
 */
#include "qarn_tpi_fill.h"

#include "qarn_tpi_test_util.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

/* ---- golden bytes ------------------------------------------------------------------------ */

struct plane_spec
{
    int stride; /* 0: the format does not use the plane */
    // Multiplied by the magnitude of the stride to give the plane's size in bytes. In the
    // block-linear cases one such row is a whole row of tiles, so a single row of 512 bytes holds
    // two 256-byte luma tiles.
    unsigned rows;
};

/* hex written at offset, then again every step bytes, repeat times in all. */
struct byte_run
{
    int plane;
    // Counted in bytes from the start of the plane. In the first case 2 * 32 + 12 means row 2
    // under a 32-byte stride, then column 3 at 4 bytes a pixel.
    size_t offset;
    // Bytes in memory order, so multi-byte values appear low byte first: P010 luma 268 is stored
    // shifted up six bits as 0x4300 and is written here as 0043.
    const char *hex;
    unsigned repeat;
    // Left at 0 where the run is written just once.
    size_t step;
};

// One fill and all that it may change. Bytes outside the runs must keep their sentinel, so a case
// with no runs states that the fill writes nothing.
struct golden_case
{
    const char *label;
    qarn_tpi_format format;
    // Four on/off channels: 8 is red, 4 green, 2 blue and 1 alpha. So 9 is opaque red, 15 opaque
    // white and 8 red without alpha.
    qarn_tpi_egl_simple_color color;
    // Top and left are included, bottom and right are not: 2, 3, 4, 5 covers rows 2 to 3 and
    // columns 3 to 4. Equal edges make an empty rectangle.
    unsigned top, left, bottom, right;
    plane_spec planes[3];
    std::vector<byte_run> runs;
};

// Turns pairs of hex digits into bytes. Spaces may stand between bytes but not inside one, and the
// digits must come in pairs, since each step consumes two characters. Text that is not hex makes
// stoul throw.
std::vector<uint8_t> from_hex(const char *hex)
{
    std::vector<uint8_t> bytes;
    for (const char *p = hex; *p != '\0';)
    {
        if (*p == ' ')
        {
            p++;
            continue;
        }
        bytes.push_back((uint8_t)std::stoul(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return bytes;
}

// The unit may hold several bytes: "5af0" four times gives the 8 bytes of four chroma pairs, which
// cover the same 8 columns as 8 luma bytes.
std::string repeat_hex(const char *unit, unsigned count)
{
    std::string hex;
    for (unsigned i = 0; i < count; i++)
    {
        hex += unit;
    }
    return hex;
}

/* Strings built once, so the table can point at them. */
const std::string bl_luma8 = repeat_hex("51", 8);
// These strings must stay above the table. Objects in one source file are initialised in the order
// of their definitions, and the table stores pointers from c_str(), which stay valid because the
// strings are constant and live as long as the program.
const std::string bl_chroma8 = repeat_hex("5af0", 4);

// One whole 2x2 block in 8 bytes. Its case asks only for the pixel at row 2, column 1, yet the
// complete block is rewritten. Block rows lie two strides apart, so with a stride of 8 the second
// one starts at byte 16.
const char *const RED_Y0L2 = "0cc9c5d00cf1cfd0";

// clang-format off
const std::vector<golden_case> golden_cases = {
    /* Packed RGB */
    {"A8B8G8R8 red, rows 2-3 cols 3-4", QARN_TPI_FORMAT_A8B8G8R8, 9, 2, 3, 4, 5, {{32, 6}},
     {{0, 2 * 32 + 12, "ff0000ff ff0000ff", 2, 32}}},
    {"A8B8G8R8 red without alpha", QARN_TPI_FORMAT_A8B8G8R8, 8, 0, 0, 1, 1, {{4, 1}}, {{0, 0, "ff000000", 1, 0}}},
    {"A8B8G8R8 white", QARN_TPI_FORMAT_A8B8G8R8, 15, 0, 0, 1, 1, {{8, 1}}, {{0, 0, "ffffffff", 1, 0}}},
    {"A8B8G8R8 black", QARN_TPI_FORMAT_A8B8G8R8, 1, 0, 1, 1, 2, {{8, 1}}, {{0, 4, "000000ff", 1, 0}}},
    {"R5G6B5 green", QARN_TPI_FORMAT_R5G6B5, 5, 0, 0, 1, 2, {{4, 1}}, {{0, 0, "e007e007", 1, 0}}},
    {"R8G8B8 blue", QARN_TPI_FORMAT_R8G8B8, 3, 1, 1, 2, 2, {{9, 2}}, {{0, 9 + 3, "ff0000", 1, 0}}},
    {"R8G8B8 red", QARN_TPI_FORMAT_R8G8B8, 9, 0, 0, 1, 1, {{3, 1}}, {{0, 0, "0000ff", 1, 0}}},
    /* R8 holds four 2-bit fields: red in the top two bits, alpha in the bottom two. */
    {"R8 red is its top two bits", QARN_TPI_FORMAT_R8, 8, 0, 0, 1, 3, {{4, 1}}, {{0, 0, "c0c0c0", 1, 0}}},
    {"R8 opaque red", QARN_TPI_FORMAT_R8, 9, 0, 0, 1, 1, {{1, 1}}, {{0, 0, "c3", 1, 0}}},
    {"R8 white", QARN_TPI_FORMAT_R8, 15, 0, 0, 1, 1, {{1, 1}}, {{0, 0, "ff", 1, 0}}},
    {"R8 green", QARN_TPI_FORMAT_R8, 4, 0, 0, 1, 1, {{1, 1}}, {{0, 0, "30", 1, 0}}},
    {"R8 blue", QARN_TPI_FORMAT_R8, 2, 1, 0, 2, 1, {{1, 2}}, {{0, 1, "0c", 1, 0}}},
    {"R8 black is alpha alone", QARN_TPI_FORMAT_R8, 1, 0, 0, 1, 1, {{1, 1}}, {{0, 0, "03", 1, 0}}},
    {"A1R5G5B5 yellow", QARN_TPI_FORMAT_A1R5G5B5, 13, 0, 0, 1, 1, {{2, 1}}, {{0, 0, "e0ff", 1, 0}}},
    {"R5G5B5A1 blue", QARN_TPI_FORMAT_R5G5B5A1, 3, 0, 0, 1, 1, {{2, 1}}, {{0, 0, "3f00", 1, 0}}},
    {"B4G4R4A4 green", QARN_TPI_FORMAT_B4G4R4A4, 5, 0, 0, 1, 1, {{2, 1}}, {{0, 0, "0f0f", 1, 0}}},
    {"A2B10G10R10 cyan", QARN_TPI_FORMAT_A2B10G10R10, 7, 0, 0, 1, 1, {{4, 1}}, {{0, 0, "00fcffff", 1, 0}}},
    {"X8R8G8B8 white leaves X at 0", QARN_TPI_FORMAT_X8R8G8B8, 15, 0, 0, 1, 1, {{4, 1}}, {{0, 0, "ffffff00", 1, 0}}},
    {"A16B16G16R16_FLOAT magenta", QARN_TPI_FORMAT_A16B16G16R16_FLOAT, 11, 1, 0, 2, 1, {{8, 2}},
     {{0, 8, "003c0000003c003c", 1, 0}}},
    {"negative stride addresses rows like its magnitude", QARN_TPI_FORMAT_A8B8G8R8, 5, 1, 0, 2, 1, {{-8, 2}},
     {{0, 8, "00ff00ff", 1, 0}}},
    {"empty RGB rectangle", QARN_TPI_FORMAT_A8B8G8R8, 9, 2, 1, 2, 3, {{16, 4}}, {}},

    /* 8-bit YUV: odd edges rewrite the chroma neighbours */
    {"NV12 709 narrow red, rows 1-2 cols 1-2", QARN_TPI_FORMAT_NV12_BT709_NARROW, 9, 1, 1, 3, 3, {{4, 4}, {4, 2}},
     {{0, 5, "3f3f", 2, 4}, {1, 0, "66f066f0", 2, 4}}},
    {"NV12 601 wide red, one pixel", QARN_TPI_FORMAT_NV12_BT601_WIDE, 9, 1, 1, 2, 2, {{4, 4}, {4, 2}},
     {{0, 5, "4c", 1, 0}, {1, 0, "55ff", 1, 0}}},
    {"empty NV12 rectangle writes no chroma", QARN_TPI_FORMAT_NV12_BT601_WIDE, 9, 1, 1, 1, 3, {{4, 4}, {4, 2}}, {}},
    {"YV12 601 wide red: V before U", QARN_TPI_FORMAT_YV12_BT601_WIDE, 9, 0, 1, 2, 3, {{4, 4}, {2, 2}, {2, 2}},
     {{0, 1, "4c4c", 2, 4}, {1, 0, "ffff", 1, 0}, {2, 0, "5555", 1, 0}}},
    {"YU12 601 wide red: U before V", QARN_TPI_FORMAT_YU12_BT601_WIDE, 9, 0, 1, 2, 3, {{4, 4}, {2, 2}, {2, 2}},
     {{0, 1, "4c4c", 2, 4}, {1, 0, "5555", 1, 0}, {2, 0, "ffff", 1, 0}}},
    {"NV21 601 wide red", QARN_TPI_FORMAT_NV21_BT601_WIDE, 9, 2, 2, 4, 4, {{4, 4}, {4, 2}},
     {{0, 10, "4c4c", 2, 4}, {1, 6, "ff55", 1, 0}}},
    {"NV16 709 wide blue: chroma at full height", QARN_TPI_FORMAT_NV16_BT709_WIDE, 3, 1, 1, 3, 2, {{4, 4}, {4, 4}},
     {{0, 5, "12", 2, 4}, {1, 4, "ff74", 2, 4}}},
    {"YUYV 601 narrow green: whole pairs", QARN_TPI_FORMAT_YUYV_BT601_NARROW, 5, 0, 1, 1, 3, {{8, 1}},
     {{0, 0, "91369122 91369122", 1, 0}}},
    {"AYUV 2020 wide magenta", QARN_TPI_FORMAT_AYUV_BT2020_WIDE, 11, 0, 1, 1, 2, {{12, 1}},
     {{0, 4, "f5dc52ff", 1, 0}}},
    {"YUV444 8-bit 709 narrow cyan", QARN_TPI_FORMAT_YUV444_8BIT_BT709_NARROW, 7, 1, 0, 2, 2, {{2, 2}, {2, 2}, {2, 2}},
     {{0, 2, "bcbc", 1, 0}, {1, 2, "9a9a", 1, 0}, {2, 2, "1010", 1, 0}}},
    {"BT.2020 wide white chroma is 128", QARN_TPI_FORMAT_NV12_BT2020_WIDE, 15, 0, 0, 2, 2, {{2, 2}, {2, 1}},
     {{0, 0, "ffff", 2, 2}, {1, 0, "8080", 1, 0}}},

    /* 10-bit YUV (BT.2020 wide red: Y 268, U 370, V 1020) */
    {"Y0L2 red: 2x2 blocks, block rows two strides apart", QARN_TPI_FORMAT_Y0L2, 9, 2, 1, 3, 2, {{8, 4}},
     {{0, 16, RED_Y0L2, 1, 0}}},
    {"P010 red", QARN_TPI_FORMAT_P010, 9, 0, 1, 2, 2, {{8, 2}, {8, 1}},
     {{0, 2, "0043", 2, 8}, {1, 0, "805c00ff", 1, 0}}},
    {"Y16_U16V16_420 red is laid out as P010", QARN_TPI_FORMAT_Y16_U16V16_420, 9, 0, 1, 2, 2, {{8, 2}, {8, 1}},
     {{0, 2, "0043", 2, 8}, {1, 0, "805c00ff", 1, 0}}},
    {"P210 red: chroma at full height", QARN_TPI_FORMAT_P210, 9, 0, 1, 2, 2, {{8, 2}, {8, 2}},
     {{0, 2, "0043", 2, 8}, {1, 0, "805c00ff", 2, 8}}},
    {"Y210 red", QARN_TPI_FORMAT_Y210, 9, 0, 1, 1, 2, {{16, 1}}, {{0, 0, "0043805c004300ff", 1, 0}}},
    {"Y410 red", QARN_TPI_FORMAT_Y410, 9, 0, 1, 1, 2, {{8, 1}}, {{0, 4, "7231c4ff", 1, 0}}},
    {"A2Y10U10V10 red", QARN_TPI_FORMAT_A2Y10U10V10, 9, 0, 0, 1, 1, {{4, 1}}, {{0, 0, "332417ff", 1, 0}}},
    {"Y10U10Y10V10 red: 5-byte pairs", QARN_TPI_FORMAT_Y10U10Y10V10, 9, 0, 2, 1, 3, {{10, 1}},
     {{0, 5, "0cc9c510ff", 1, 0}}},
    {"V10Y10U10Y10 red", QARN_TPI_FORMAT_V10Y10U10Y10, 9, 0, 0, 1, 1, {{10, 1}}, {{0, 0, "fc33241743", 1, 0}}},
    {"Y10_U10V10_420 red, cols 0-4: two groups per row", QARN_TPI_FORMAT_Y10_U10V10_420, 9, 0, 0, 2, 5,
     {{10, 2}, {10, 1}}, {{0, 0, "0c31c41043 0c31c41043", 2, 10}, {1, 0, "72f12f17ff 72f12f17ff", 1, 0}}},
    {"Y10_U10V10_422 red: chroma at full height", QARN_TPI_FORMAT_Y10_U10V10_422, 9, 1, 4, 3, 5, {{10, 4}, {10, 4}},
     {{0, 15, "0c31c41043", 2, 10}, {1, 15, "72f12f17ff", 2, 10}}},
    {"YUV444 10-bit 601 wide red", QARN_TPI_FORMAT_YUV444_10BIT_BT601_WIDE, 9, 0, 0, 1, 2, {{4, 1}, {4, 1}, {4, 1}},
     {{0, 0, "404c404c", 1, 0}, {1, 0, "00550055", 1, 0}, {2, 0, "00ff00ff", 1, 0}}},

    /* Block-linear: 16x16 tiles, strides are the distances between tile rows */
    {"block-linear NV12 rows 0-15 cols 8-23 spans the tile seam", QARN_TPI_FORMAT_Y8_U8V8_BL_420_BT601_NARROW, 9,
     0, 8, 16, 24, {{512, 1}, {256, 1}},
     {{0, 8, bl_luma8.c_str(), 16, 16}, {0, 256, bl_luma8.c_str(), 16, 16},
      {1, 8, bl_chroma8.c_str(), 8, 16}, {1, 128, bl_chroma8.c_str(), 8, 16}}},
    {"block-linear NV15 seam at column 16", QARN_TPI_FORMAT_Y10_U10V10_BL_420, 9, 0, 15, 2, 17, {{640, 1}, {320, 1}},
     {{0, 15, "0c31c41043", 2, 20}, {0, 320, "0c31c41043", 2, 20}, {1, 15, "72f12f17ff", 1, 0},
      {1, 160, "72f12f17ff", 1, 0}}},
    {"block-linear P010 last row of a tile", QARN_TPI_FORMAT_Y10X6_U10X6V10X6_BL_420, 9, 15, 0, 16, 1,
     {{512, 1}, {256, 1}}, {{0, 15 * 32, "0043", 1, 0}, {1, 7 * 32, "805c00ff", 1, 0}}},
};
// clang-format on

std::string hex_of(const std::vector<uint8_t> &bytes)
{
    std::string text;
    // Room for two digits and the terminator, with one byte to spare.
    char digits[4];
    for (uint8_t b : bytes)
    {
        snprintf(digits, sizeof(digits), "%02x", b);
        text += digits;
    }
    return text;
}

// Runs one table row with the given sentinel. The expected planes are built from the table alone
// and never from the fill's output.
void run_golden(const golden_case &c, uint8_t sentinel)
{
    std::vector<uint8_t> planes[3], expected[3];
    void *buffers[3] = {};
    int strides[3] = {};
    for (int p = 0; p < 3; p++)
    {
        const plane_spec &spec = c.planes[p];
        // An unused plane keeps a null pointer and a zero stride for the fill, and its two empty
        // vectors compare equal at the end.
        if (spec.stride == 0)
        {
            continue;
        }
        // The magnitude is used because a stride may be negative. The fill still gets a pointer to
        // the start of the memory, and the negative-stride case expects row 1 at byte 8 after it,
        // just as with a stride of 8.
        planes[p].assign((size_t)abs(spec.stride) * spec.rows, sentinel);
        expected[p] = planes[p];
        buffers[p] = planes[p].data();
        strides[p] = spec.stride;
    }
    for (const byte_run &run : c.runs)
    {
        const std::vector<uint8_t> bytes = from_hex(run.hex);
        for (unsigned i = 0; i < run.repeat; i++)
        {
            const size_t at = run.offset + i * run.step;
            // Protects the copy below from an offset in the table that runs past the plane. The
            // assertion leaves only this helper, so the remaining cases still run.
            ASSERT_LE(at + bytes.size(), expected[run.plane].size()) << c.label;
            memcpy(&expected[run.plane][at], bytes.data(), bytes.size());
        }
    }
    qarn_tpi_egl_fill_area(buffers, c.top, c.left, c.bottom, c.right, strides, c.format, c.color);
    for (int p = 0; p < 3; p++)
    {
        // Compared as hex text so that a mismatch prints both planes in the same notation as the
        // table. The whole plane is compared, padding included.
        EXPECT_EQ(hex_of(planes[p]), hex_of(expected[p])) << c.label << ", plane " << p;
    }
}

TEST(qarn_tpi_fill, golden_bytes)
{
    /* Two sentinels, so that a written byte equal to one of them is still seen. */
    for (const golden_case &c : golden_cases)
    {
        // The two values are bitwise complements, so no byte can match both. The block-linear
        // chroma contains 5a, for example: if that write were missing, the first run would not
        // notice, but the second would.
        run_golden(c, 0x5a);
        run_golden(c, 0xa5);
    }
}

/* ---- colour values ----------------------------------------------------------------------- */

TEST(qarn_tpi_fill_yuv, colour_transform_values)
{
    // Expected components are in the format's own depth. Ten-bit values are scaled to 1020, not
    // 1023, and rounded at that depth: BT.601 red has Y = 0.299 * 1020 = 304.98, giving 305, while
    // four times the 8-bit result 76 would give 304.
    struct
    {
        qarn_tpi_format format;
        qarn_tpi_egl_simple_color color;
        uint16_t y, u, v;
    } cases[] = {
        {QARN_TPI_FORMAT_NV12_BT709_NARROW, 15, 235, 128, 128},
        {QARN_TPI_FORMAT_YUV444_10BIT_BT709_NARROW, 15, 940, 512, 512},
        {QARN_TPI_FORMAT_NV12_BT709_NARROW, 1, 16, 128, 128},
        {QARN_TPI_FORMAT_YUV444_10BIT_BT709_NARROW, 1, 64, 512, 512},
        {QARN_TPI_FORMAT_NV12_BT601_WIDE, 9, 76, 85, 255},
        {QARN_TPI_FORMAT_YUV444_10BIT_BT601_WIDE, 9, 305, 340, 1020},
        {QARN_TPI_FORMAT_NV12_BT2020_WIDE, 15, 255, 128, 128},
        {QARN_TPI_FORMAT_YUYV_BT2020_NARROW, 3, 29, 240, 119},
        /* Alpha plays no part. */
        {QARN_TPI_FORMAT_NV12_BT601_WIDE, 8, 76, 85, 255},
        /* P010 is 10-bit; clamping at 0 keeps yellow's U at the bottom of the range. */
        {QARN_TPI_FORMAT_P010, 13, 960, 2, 553},
        {QARN_TPI_FORMAT_NV16_BT601_WIDE, 13, 226, 0, 149},
    };
    for (const auto &c : cases)
    {
        // Starts from a value that no case expects, so a component the call fails to write is
        // noticed.
        qarn_tpi_egl_yuv_pixel pixel = {0xffff, 0xffff, 0xffff};
        qarn_tpi_egl_get_yuv_pixel(&pixel, c.color, c.format);
        EXPECT_EQ(pixel.y, c.y) << qarn_tpi_format_get_name(c.format) << " colour " << c.color;
        EXPECT_EQ(pixel.u, c.u) << qarn_tpi_format_get_name(c.format) << " colour " << c.color;
        EXPECT_EQ(pixel.v, c.v) << qarn_tpi_format_get_name(c.format) << " colour " << c.color;
    }

    // Normalising divides by the full scale of the format: 510 / 1020 is 0.5 at ten bits and,
    // below, 51 / 255 is 0.2 at eight. Exact comparison is intended.
    float normalized[3];
    qarn_tpi_yuv_normalize(normalized, {1020, 510, 0}, QARN_TPI_FORMAT_P010);
    EXPECT_EQ(normalized[0], 1.0f);
    EXPECT_EQ(normalized[1], 0.5f);
    EXPECT_EQ(normalized[2], 0.0f);
    qarn_tpi_yuv_normalize(normalized, {255, 51, 0}, QARN_TPI_FORMAT_NV12_BT709_WIDE);
    EXPECT_EQ(normalized[0], 1.0f);
    EXPECT_EQ(normalized[1], 0.2f);

    /* The BT.2020 offsets are the four-decimal values, not 128/255. */
    EXPECT_EQ(qarn_tpi_egl_get_yuv_transform(QARN_TPI_FORMAT_P010)->m[1][3], 0.5019f);
    // The last column of the matrix holds the offsets, with luma in row 0 and U in row 1. This one
    // is 16 / 255, the black level of narrow range.
    EXPECT_EQ(qarn_tpi_egl_get_yuv_transform(QARN_TPI_FORMAT_NV12_BT709_NARROW)->m[0][3], 0.0627450943f);
}

TEST(qarn_tpi_fill_rgb, masks_and_bytes_per_pixel)
{
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_R8G8B8), 3u);
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_R5G6B5), 2u);
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_R8), 1u);
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_A16B16G16R16_FLOAT), 8u);
    // From here on the formats have no bytes-per-pixel value to give. YUV, compressed, unknown and
    // invalid ones all answer 0 instead of aborting, so a caller has to check for 0 before using
    // the result as a size.
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_NV12_BT601_NARROW), 0u);
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_A8B8G8R8_AFBC), 0u);
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel((qarn_tpi_format)391), 0u);
    EXPECT_EQ(qarn_tpi_format_bytes_per_pixel(QARN_TPI_FORMAT_INVALID), 0u);
    // The mask query answers such formats with a null pointer, which callers must test before
    // reading a mask.
    EXPECT_EQ(qarn_tpip_egl_get_color_mask(QARN_TPI_FORMAT_A8B8G8R8_AFBC), nullptr);
    EXPECT_EQ(qarn_tpip_egl_get_color_mask(QARN_TPI_FORMAT_INVALID), nullptr);
    ASSERT_NE(qarn_tpip_egl_get_color_mask(QARN_TPI_FORMAT_B5G6R5), nullptr);
    // The channel named first sits highest in the pixel, so blue takes the top five of the 16
    // bits.
    EXPECT_EQ(qarn_tpip_egl_get_color_mask(QARN_TPI_FORMAT_B5G6R5)->blue, 0xf800u);

    /* Channels a format lacks read as 0 and are never full. */
    EXPECT_EQ(qarn_tpip_channel_value(0x12345678, 0xff00), 0x56u);
    EXPECT_EQ(qarn_tpip_channel_value(0xffffffff, 0), 0u);
    // The full value is the mask moved down to bit 0, so it depends only on the width of the
    // channel: six bits give 0x3f, the two bits below give 3.
    EXPECT_EQ(qarn_tpip_channel_full(0x7e0), 0x3fu);
    EXPECT_EQ(qarn_tpip_channel_full(0xc0000000), 3u);
    EXPECT_EQ(qarn_tpip_channel_full(0), 0u);
    // The mask lies wholly above bit 31, so this fails if the arithmetic is ever narrowed to 32
    // bits.
    EXPECT_EQ(qarn_tpip_channel_full(0xffff000000000000ull), 0xffffu);
}

/* What a fill writes, read back through the same masks, is exactly the colour, for every
 * linear RGB format. */
TEST(qarn_tpi_fill_rgb, fills_and_mask_reads_agree)
{
    // The invalid format is the starting point of the search; each call then moves this variable
    // on to the next match until none is left.
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    int formats = 0;
    // The first tag set names the tags to look at and the second the ones that must be set, so
    // this selects uncompressed formats that are neither YUV nor float. Float formats cannot take
    // part because their full channel is 1.0, stored as 0x3c00, and not a field of all ones.
    while (qarn_tpi_format_find_next_masked(&format,
                                            QARN_TPI_TAG_UNCOMPRESSED | QARN_TPI_TAG_YUV | QARN_TPI_TAG_FLOAT,
                                            QARN_TPI_TAG_UNCOMPRESSED, QARN_TPI_SUPPORT_NONE))
    {
        formats++;
        const qarn_tpip_egl_color_mask *masks = qarn_tpip_egl_get_color_mask(format);
        ASSERT_NE(masks, nullptr) << qarn_tpi_format_get_name(format);
        const unsigned bpp = qarn_tpi_format_bytes_per_pixel(format);
        for (qarn_tpi_egl_simple_color color = 0; color < 16; color++)
        {
            // Eight zero bytes are enough for one pixel of the widest format, and they are cleared
            // anew for each colour so that nothing carries over.
            uint8_t pixel[8] = {};
            void *buffers[1] = {pixel};
            const int strides[1] = {8};
            qarn_tpi_egl_fill_area(buffers, 0, 0, 1, 1, strides, format, color);
            uint64_t value = 0;
            for (unsigned i = 0; i < bpp; i++)
            {
                // Puts the bytes together low byte first, whatever the byte order of the host. The
                // cast must come before the shift, because a byte shifted as a plain int could
                // overflow from the fourth byte on.
                value |= (uint64_t)pixel[i] << (8 * i);
            }
            const uint64_t channel_masks[4] = {masks->red, masks->green, masks->blue, masks->alpha};
            for (int ch = 0; ch < 4; ch++)
            {
                // Walks the colour bits in the order of the mask array: 8 for red, 4 for green, 2
                // for blue, 1 for alpha. Colour 9 therefore expects full red and alpha and zero in
                // the other two.
                const bool full = (color & (8u >> ch)) != 0;
                // For a channel the format lacks, the mask is 0 and both sides are 0, so the check
                // holds for either state of the colour bit.
                EXPECT_EQ(qarn_tpip_channel_value(value, channel_masks[ch]),
                          full ? qarn_tpip_channel_full(channel_masks[ch]) : 0u)
                    << qarn_tpi_format_get_name(format) << " colour " << color << " channel " << ch;
            }
        }
    }
    // Guards the loop itself: if the search matched nothing, the checks above would pass without
    // running. The number must be updated when a linear RGB format is added or removed.
    EXPECT_EQ(formats, 22);
}

/* ---- half floats ------------------------------------------------------------------------- */

float from_bits(uint32_t bits)
{
    float value;
    // Copying the bytes is the defined way to reinterpret them; reading through a cast pointer
    // would break the aliasing rules.
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// Needed where comparing floats says too little: -0.0f equals 0.0f, and a NaN does not even equal
// itself.
uint32_t to_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

TEST(qarn_tpi_half_float, rounding_and_special_values)
{
    // Ties go to the even neighbour. Halves just above 1.0 are 2^-10 apart, so 1 + 1.5 * 2^-10
    // lies midway between 0x3c01 and 0x3c02 and becomes 0x3c02. Likewise 65520 is midway between
    // 65504 and 65536, and so becomes infinity. Values too small for a half keep their sign: -1e-9
    // becomes 0x8000.
    struct
    {
        float value;
        f16 half;
    } cases[] = {
        {65520.0f, 0x7c00},                 /* tie rounds to even: into infinity */
        {65504.0f, 0x7bff},                 /* largest half */
        {ldexpf(1.0f, -25), 0x0000},        /* tie between 0 and the smallest subnormal */
        {3.0f * ldexpf(1.0f, -25), 0x0002}, /* tie rounds up to even */
        {1.0f + 1.5f * ldexpf(1.0f, -10), 0x3c02},
        {from_bits(0x7fc00000), 0x7e00}, /* quiet NaN */
        {from_bits(0x7f802000), 0x7e01}, /* signalling NaN: quietened, top bits kept */
        {from_bits(0xff800000), 0xfc00},
        {1.0f, 0x3c00},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {-2.0f, 0xc000},
        {ldexpf(1.0f, -24), 0x0001},
        {ldexpf(1.0f, -14), 0x0400},
        {ldexpf(1.0f, -14) - ldexpf(1.0f, -25), 0x0400}, /* subnormal rounding carries into the exponent */
        {1e-9f, 0x0000},
        {-1e-9f, 0x8000},
        {65536.0f, 0x7c00},
        {-1e10f, 0xfc00},
        {0.333333343f, 0x3555},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(qarn_tpi_f32_to_f16(c.value), c.half) << std::hexfloat << c.value;
    }

    // Widening is exact, since a float can hold every half. Subnormal halves count in steps of
    // 2^-24, so 0x03ff is 1023 of them.
    EXPECT_EQ(qarn_tpi_f16_to_f32(0x0001), ldexpf(1.0f, -24));
    EXPECT_EQ(qarn_tpi_f16_to_f32(0x03ff), ldexpf(1023.0f, -24));
    EXPECT_EQ(qarn_tpi_f16_to_f32(0x7bff), 65504.0f);
    EXPECT_EQ(to_bits(qarn_tpi_f16_to_f32(0x8000)), 0x80000000u);
    EXPECT_EQ(to_bits(qarn_tpi_f16_to_f32(0xfc00)), 0xff800000u);
    EXPECT_EQ(to_bits(qarn_tpi_f16_to_f32(0x7e00)), 0x7fc00000u);
}

TEST(qarn_tpi_half_float, every_half_survives_widening_and_narrowing)
{
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xffff to 0 and
    // the loop would never end.
    for (uint32_t h = 0; h <= 0xffff; h++)
    {
        // An exponent of all ones means NaN only if the mantissa is not zero; with a zero mantissa
        // it is an infinity, which must come back unchanged.
        const bool nan = (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
        // The trip sets the quiet bit of a NaN and keeps the rest, so 0x7c01 is expected back as
        // 0x7e01, while 0x7e01 stays as it is.
        const f16 expected = (f16)(nan ? (h | 0x200) : h);
        ASSERT_EQ(qarn_tpi_f32_to_f16(qarn_tpi_f16_to_f32((f16)h)), expected) << std::hex << h;
    }
}

/* ---- refusals ---------------------------------------------------------------------------- */

std::string afbc_refusal()
{
    // A regular expression, hence the escaped parentheses. The line number is left open so that
    // edits to the fill source do not break the tests, but the file path and function name are
    // matched and must follow any move or rename.
    return "qarn_tpi_egl_fill_area\\(\\) Partially filling an AFBC/AFRC buffer is not possible.\n"
           "Please use qarn_tpi_egl_load_pixmap_from_file\\(\\) instead.\n" +
           qarn_tpi_test_assert_regex("0") +
           ", file ../tpi/src/qarn_tpi_fill.cpp, line [0-9]+, function "
           "qarn_tpi_egl_fill_area\n";
}

// Makes a valid 2x2 white fill apart from the format or stride under test, so that an abort can
// only come from those. The three planes are separate and much larger than the rectangle needs.
void fill_small(qarn_tpi_format format, int stride = 64)
{
    static uint8_t memory[3][4096];
    void *buffers[3] = {memory[0], memory[1], memory[2]};
    const int strides[3] = {stride, stride, stride};
    qarn_tpi_egl_fill_area(buffers, 0, 0, 2, 2, strides, format, 15);
}

TEST(qarn_tpi_fill_DeathTest, compressed_formats_get_the_refusal_message)
{
    /* YUV AFBC and AFRC formats included: they carry the YUV tag, but must not reach the
     * YUV fill's bare assertion. */
    const qarn_tpi_format compressed[] = {QARN_TPI_FORMAT_A8B8G8R8_AFBC,
                                          QARN_TPI_FORMAT_A16B16G16R16_FLOAT_AFBC,
                                          QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC,
                                          QARN_TPI_FORMAT_YUV420_10BIT_AFBC_64X4_64X4,
                                          QARN_TPI_FORMAT_B8G8R8_AFRC_CU16,
                                          QARN_TPI_FORMAT_NV12_AFRC_CU16_CU24,
                                          QARN_TPI_FORMAT_Q410_AFRC_SCAN_CU32_CU16};
    for (qarn_tpi_format format : compressed)
    {
        // EXPECT_DEATH matches only what the child writes to standard error, so the child first
        // sends its standard output there. The redirection ends with the child and leaves the
        // parent's output alone.
        EXPECT_DEATH(
            {
                qarn_tpi_test_stdout_to_stderr();
                fill_small(format);
            },
            afbc_refusal())
            << qarn_tpi_format_get_name(format);
    }
}

TEST(qarn_tpi_fill_DeathTest, argument_checks)
{
    uint8_t memory[64];
    void *buffers[3] = {memory, memory, memory};
    const int strides[3] = {8, 8, 8};
    // Each call in this test breaks one argument and keeps the others valid, so the assertion text
    // shows which check fired.
    EXPECT_DEATH(qarn_tpi_egl_fill_area(NULL, 0, 0, 1, 1, strides, QARN_TPI_FORMAT_R8, 9),
                 qarn_tpi_test_assert_regex("buffers"));
    EXPECT_DEATH(qarn_tpi_egl_fill_area(buffers, 0, 0, 1, 1, NULL, QARN_TPI_FORMAT_R8, 9),
                 qarn_tpi_test_assert_regex("strides"));
    // Only a bottom above the top is refused, here 1 against 2. Equal edges are allowed and write
    // nothing, as the empty rectangles in the table show.
    EXPECT_DEATH(qarn_tpi_egl_fill_area(buffers, 2, 0, 1, 1, strides, QARN_TPI_FORMAT_R8, 9),
                 qarn_tpi_test_assert_regex("bottom >= top"));
    EXPECT_DEATH(qarn_tpi_egl_fill_area(buffers, 0, 2, 1, 1, strides, QARN_TPI_FORMAT_R8, 9),
                 qarn_tpi_test_assert_regex("right >= left"));
    EXPECT_DEATH(qarn_tpi_egl_fill_area(buffers, 0, 0, 1, 1, strides, QARN_TPI_EGL_PIXMAP_FORMAT_INVALID, 9),
                 qarn_tpi_test_assert_regex("QARN_TPI_EGL_PIXMAP_FORMAT_INVALID != format"));
    /* A YUV fill refuses a negative stride that the RGB fills accept. */
    EXPECT_DEATH(fill_small(QARN_TPI_FORMAT_NV12_BT601_NARROW, -8),
                 qarn_tpi_test_assert_regex("!(strides[0]<0 || strides[1]<0 || strides[2]<0)") +
                     ", file ../tpi/src/qarn_tpi_fill.cpp, line [0-9]+, function qarn_tpi_egl_fill_area_yuv");
}

TEST(qarn_tpi_fill_DeathTest, yuv_queries_of_rgb_formats)
{
    qarn_tpi_egl_yuv_pixel pixel;
    // An RGB format is tagged neither wide nor narrow, so the exclusive-or is false. A YUV format
    // must carry exactly one of the two to have a transform.
    EXPECT_DEATH(qarn_tpi_egl_get_yuv_transform(QARN_TPI_FORMAT_A8B8G8R8),
                 qarn_tpi_test_assert_regex("wide ^ narrow"));
    // The text also names the helper in which the check fires, so moving the check to another
    // function means changing this expectation.
    EXPECT_DEATH(qarn_tpi_egl_get_yuv_pixel(&pixel, 9, QARN_TPI_FORMAT_A8B8G8R8),
                 qarn_tpi_test_assert_regex("qarn_tpi_egl_is_yuv_format(format)") +
                     ", file ../tpi/src/qarn_tpi_fill.cpp, line [0-9]+, function fill_pixel_yuv8");
    EXPECT_DEATH(qarn_tpi_yuv_normalize(NULL, pixel, QARN_TPI_FORMAT_P010),
                 qarn_tpi_test_assert_regex("normalized != NULL"));
}

} // namespace
