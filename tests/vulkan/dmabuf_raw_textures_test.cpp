/* The dma-buf tests' precompressed-texture table and its key, the description of DRM format
 * modifiers in the info log, the choice of the platform format for a fourcc, and the quadrant
 * fill, checked by reading the planes back against the platform library's colour values. */

#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dmabuf/qarn_vulkan_wsi_external_memory_dmabuf_fill.h"
#include "dmabuf/qarn_vulkan_wsi_external_memory_raw_textures.h"
#include "qarn_test_capture.h"
#include "qarn_test_utf_suite.h"
#include "qarn_tpi_fill.h"

namespace
{
/* DRM format modifiers as a driver reports them: the kind in the top 12 bits. */
constexpr uint64_t afbc(uint64_t bits)
{
    // The ull suffix matters, since shifting a plain int by 52 is undefined. For example,
    // afbc(0x141) gives 0x0800000000000141.
    return (0x080ull << 52) | bits;
}
constexpr uint64_t afrc(uint64_t bits)
{
    // Differs from AFBC only in the low hex digit of the 12-bit kind: afrc(0x123) gives
    // 0x0820000000000123.
    return (0x082ull << 52) | bits;
}
constexpr uint64_t block_linear = 0x0400000000000002ull;

// These are codes in the low hex digit, not flags to combine: 0x3 means 64x4, not 16x16 together
// with 32x8.
constexpr uint64_t afbc_16x16 = 0x1, afbc_32x8 = 0x2, afbc_64x4 = 0x3, afbc_32x8_64x4 = 0x4;
// One bit each, above the block-size digit, so they can be ORed freely with one block size.
constexpr uint64_t afbc_ytr = 0x10, afbc_split = 0x20, afbc_sparse = 0x40, afbc_cbr = 0x80,
                   afbc_tiled = 0x100, afbc_sc = 0x200, afbc_usm = 0x1000;
// The unit sizes are codes of one hex digit per plane, while SCAN is bit 8. That bit lies in the
// digit where a third plane's unit would go.
constexpr uint64_t afrc_cu16 = 1, afrc_cu24 = 2, afrc_cu32 = 3, afrc_scan = 0x100;
constexpr uint64_t afrc_cu(uint64_t plane0, uint64_t plane1)
{
    // The shift binds tighter than the OR, so afrc_cu(afrc_cu32, afrc_cu24) is 3 | 2 << 4 = 0x23,
    // and adding afrc_scan gives 0x123.
    return plane0 | plane1 << 4;
}

const VkFormat nv12 = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
const VkFormat nv16 = VK_FORMAT_G8_B8R8_2PLANE_422_UNORM;
const VkFormat p010 = VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16;
const VkFormat p210 = VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16;
const VkFormat yv12 = VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM;
const VkFormat yuv444 = VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM;
const VkFormat yuv444_10 = VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16;

/* ---- the table and its key ---------------------------------------------------------------- */

struct expected_row
{
    VkFormat format;
    // The whole modifier including its kind bits, as passed to the lookup.
    uint64_t reported_modifier;
    // Part of the lookup key. The AFBC rows use 1 even for multi-plane formats, while the AFRC
    // rows use the format's own number of planes.
    uint64_t plane_count;
    // What the table itself stores: the low layout bits without the kind, such as 0x141 for the
    // reported 0x0800000000000141.
    uint64_t masked_modifier;
    VkSamplerYcbcrModelConversion model;
};

const VkSamplerYcbcrModelConversion bt601 = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601;
const VkSamplerYcbcrModelConversion bt709 = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
const VkSamplerYcbcrModelConversion bt2020 = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020;

/* Index = row; each with a modifier a driver could report for it. */
const expected_row expected_rows[] = {
    {nv12, afbc(afbc_16x16 | afbc_sparse | afbc_tiled), 1, 0x141, bt601},
    {nv16, afbc(afbc_16x16 | afbc_sparse | afbc_tiled), 1, 0x141, bt601},
    {p010, afbc(afbc_16x16 | afbc_sparse | afbc_tiled), 1, 0x141, bt601},
    {p210, afbc(afbc_16x16 | afbc_sparse | afbc_tiled), 1, 0x141, bt601},
    {yv12, afbc(afbc_16x16 | afbc_sparse | afbc_tiled), 1, 0x141, bt601},
    {nv12, afbc(afbc_16x16 | afbc_sparse), 1, 0x41, bt601},
    {nv16, afbc(afbc_16x16 | afbc_sparse), 1, 0x41, bt601},
    {p010, afbc(afbc_16x16 | afbc_sparse), 1, 0x41, bt601},
    {p210, afbc(afbc_16x16 | afbc_sparse), 1, 0x41, bt601},
    {yv12, afbc(afbc_16x16 | afbc_sparse), 1, 0x41, bt601},
    {yv12, afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan), 3, 0x123, bt709},
    {nv12, afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan), 2, 0x123, bt709},
    {nv16, afrc(afrc_cu(afrc_cu24, afrc_cu16)), 2, 0x12, bt709},
    {p010, afrc(afrc_cu(afrc_cu16, afrc_cu16) | afrc_scan), 2, 0x111, bt2020},
    {p210, afrc(afrc_cu(afrc_cu32, afrc_cu24)), 2, 0x23, bt2020},
    {yuv444, afrc(afrc_cu(afrc_cu32, afrc_cu32) | afrc_scan), 3, 0x133, bt709},
    {yuv444_10, afrc(afrc_cu(afrc_cu16, afrc_cu16)), 3, 0x11, bt2020},
};

TEST(dmabuf_raw_textures, every_row_is_found_by_a_modifier_of_its_kind_and_carries_its_model)
{
    int index = 0;
    // The position in expected_rows is the expected return value, so inserting or reordering a
    // table row shifts every later index and must be mirrored here.
    for (const expected_row &expected : expected_rows)
    {
        SCOPED_TRACE("row " + std::to_string(index));
        EXPECT_EQ(find_raw_texture_data(expected.reported_modifier, expected.format, expected.plane_count),
                  index);
        const afbc_raw_texture &row = raw_texture_row(index);
        EXPECT_EQ(row.format, expected.format);
        EXPECT_EQ(row.modifier, expected.masked_modifier);
        EXPECT_EQ(row.plane_count, expected.plane_count);
        EXPECT_EQ(row.model, expected.model);
        /* This build carries no encoded planes: an upload must see "no data". */
        for (const afbc_raw_plane &plane : row.planes)
        {
            // Both fields are checked, so a row with a null pointer but a leftover length would
            // fail.
            EXPECT_EQ(plane.data, nullptr);
            EXPECT_EQ(plane.length, 0u);
        }
        ++index;
    }
}

// Each case changes one aspect of a modifier and checks whether the lookup still lands on the same
// row. For example, the CBR, SC and USM case is 0x12d1 in its low bits; dropping the ignored flags
// leaves 0x41, which with NV16 is row 6.
TEST(dmabuf_raw_textures, the_key_keeps_only_the_bits_that_change_the_layout)
{
    struct key_case
    {
        const char *what;
        uint64_t modifier;
        VkFormat format;
        uint64_t plane_count;
        // Expected index into the table, or -1 when no row matches.
        int row;
    };
    // The AFRC mask depends on the plane count. With two planes 0xa123 is cut to 0x123 and finds
    // row 11, whereas one plane cuts 0x123 to 0x103 and finds nothing. With three planes 0x333
    // must stay whole: losing bit 9 would turn it into 0x133 and wrongly match row 15.
    const key_case cases[] = {
        {"AFBC YTR is ignored", afbc(afbc_16x16 | afbc_ytr | afbc_sparse | afbc_tiled), nv12, 1, 0},
        {"AFBC CBR, SC and USM are ignored",
         afbc(afbc_16x16 | afbc_sparse | afbc_cbr | afbc_sc | afbc_usm | afbc_ytr), nv16, 1, 6},
        {"AFBC SPLIT is kept", afbc(afbc_16x16 | afbc_split | afbc_sparse), nv12, 1, -1},
        {"AFBC block size is kept", afbc(afbc_32x8 | afbc_sparse), nv12, 1, -1},
        {"AFBC SPARSE is kept", afbc(afbc_16x16 | afbc_tiled), nv12, 1, -1},
        {"AFBC plane count is part of the key", afbc(afbc_16x16 | afbc_sparse | afbc_tiled), nv12, 2, -1},
        {"AFBC first match in lookup order", afbc(afbc_16x16 | afbc_sparse), yv12, 1, 9},
        {"AFRC with two planes", afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan), nv12, 2, 11},
        {"AFRC with three planes", afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan), nv12, 3, -1},
        {"AFRC with one plane drops plane 1's unit", afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan), nv12, 1,
         -1},
        {"AFRC SCAN is kept", afrc(afrc_cu(afrc_cu16, afrc_cu16)), p010, 2, -1},
        {"AFRC bits above the planes' units are dropped",
         afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan | 0xa000), nv12, 2, 11},
        {"AFRC with three planes keeps plane 2's unit", afrc(afrc_cu(afrc_cu32, afrc_cu32) | 0x300), yuv444,
         3, -1},
        {"LINEAR", 0, nv12, 1, -1},
        {"LINEAR, two planes", 0, nv12, 2, -1},
        {"block-linear", block_linear, nv12, 2, -1},
        {"another vendor's modifier with the same low bits", (0x01ull << 56) | 0x141, nv12, 1, -1},
        {"another kind of the AFBC vendor", (0x081ull << 52) | 0x141, nv12, 1, -1},
        {"a format without rows", afbc(afbc_16x16 | afbc_sparse | afbc_tiled), VK_FORMAT_R8G8B8A8_UNORM, 1,
         -1},
    };
    for (const key_case &c : cases)
    {
        EXPECT_EQ(find_raw_texture_data(c.modifier, c.format, c.plane_count), c.row) << c.what;
    }
}

TEST(dmabuf_raw_textures, the_kind_is_told_by_the_top_12_bits)
{
    struct kind_case
    {
        uint64_t modifier;
        bool is_afbc;
        bool is_afrc;
    };
    // The edges are covered from both sides: AFBC holds with all 52 low bits clear and with all of
    // them set, while the AFBC kind shifted down by one hex digit is neither kind.
    const kind_case cases[] = {
        {afbc(0), true, false},
        {afbc(0x000fffffffffffffull), true, false},
        {afrc(afrc_cu16), false, true},
        {0, false, false},
        {block_linear, false, false},
        {(0x081ull << 52) | 1, false, false},
        {0x0800000000000000ull >> 4, false, false},
    };
    for (const kind_case &c : cases)
    {
        EXPECT_EQ(drm_modifier_is_afbc(c.modifier), c.is_afbc) << std::hex << c.modifier;
        EXPECT_EQ(drm_modifier_is_afrc(c.modifier), c.is_afrc) << std::hex << c.modifier;
    }
}

/* ---- the modifier in the info log ----------------------------------------------------------- */

class dmabuf_modifier_print_test : public qarn_test_in_suite
{
  protected:
    // Returns what print_drm_format_modifier writes to standard output for one modifier. The
    // capture is local, so each call starts with empty text.
    std::string printed(uint64_t modifier)
    {
        qarn_test_capture out(STDOUT_FILENO);
        // Without this check a capture that failed to start would give an empty string, and the
        // test that expects no output would pass for the wrong reason.
        EXPECT_TRUE(out.capturing());
        print_drm_format_modifier(modifier);
        return out.finish();
    }
};

TEST_F(dmabuf_modifier_print_test, prints_the_kind_and_its_fields)
{
    struct print_case
    {
        uint64_t modifier;
        // The exact text, including the blank before the first line break. The modifier is in hex
        // without leading zeros, so 0x0820000000000123 appears as 820000000000123.
        const char *lines;
    };
    // Unknown fields are left out without ending the output: block code 5 gives no block_size line
    // but its CBR flag is still printed, and USM gets no line at all. A modifier that is neither
    // LINEAR, AFBC nor AFRC prints the heading alone, with no type.
    const print_case cases[] = {
        {0, "DRM format modifier 0: \n\ttype = LINEAR\n"},
        {afrc(afrc_cu(afrc_cu32, afrc_cu24) | afrc_scan),
         "DRM format modifier 820000000000123: \n\ttype = AFRC\n\tplane_0_coding_unit_size = 32\n"
         "\tplane_1_coding_unit_size = 24\n\tAFRC_FORMAT_MOD_LAYOUT_SCAN\n"},
        {afrc(afrc_cu(afrc_cu24, afrc_cu16)),
         "DRM format modifier 820000000000012: \n\ttype = AFRC\n\tplane_0_coding_unit_size = 24\n"
         "\tplane_1_coding_unit_size = 16\n"},
        /* Unit codes other than 1 to 3 print nothing. */
        {afrc(afrc_cu(0, afrc_cu16)),
         "DRM format modifier 820000000000010: \n\ttype = AFRC\n\tplane_1_coding_unit_size = 16\n"},
        {afrc(afrc_cu(4, 0xf) | afrc_scan),
         "DRM format modifier 8200000000001f4: \n\ttype = AFRC\n\tAFRC_FORMAT_MOD_LAYOUT_SCAN\n"},
        {afbc(afbc_16x16 | afbc_ytr | afbc_split | afbc_sparse | afbc_tiled),
         "DRM format modifier 800000000000171: \n\ttype = AFBC\n\tblock_size = 16x16\n\tAFBC_FORMAT_MOD_YTR\n"
         "\tAFBC_FORMAT_MOD_SPLIT\n\tAFBC_FORMAT_MOD_SPARSE\n\tAFBC_FORMAT_MOD_TILED\n"},
        /* Every flag, TILED after SC. */
        {afbc(afbc_32x8_64x4 | afbc_ytr | afbc_split | afbc_sparse | afbc_cbr | afbc_tiled | afbc_sc),
         "DRM format modifier 8000000000003f4: \n\ttype = AFBC\n\tblock_size = "
         "32x8_64x4\n\tAFBC_FORMAT_MOD_YTR\n"
         "\tAFBC_FORMAT_MOD_SPLIT\n\tAFBC_FORMAT_MOD_SPARSE\n\tAFBC_FORMAT_MOD_CBR\n\tAFBC_FORMAT_MOD_SC\n"
         "\tAFBC_FORMAT_MOD_TILED\n"},
        {afbc(afbc_32x8), "DRM format modifier 800000000000002: \n\ttype = AFBC\n\tblock_size = 32x8\n"},
        {afbc(afbc_64x4 | afbc_usm),
         "DRM format modifier 800000000001003: \n\ttype = AFBC\n\tblock_size = 64x4\n"},
        {afbc(0x5 | afbc_cbr),
         "DRM format modifier 800000000000085: \n\ttype = AFBC\n\tAFBC_FORMAT_MOD_CBR\n"},
        {block_linear, "DRM format modifier 400000000000002: \n"},
        {(0x081ull << 52) | 0x171, "DRM format modifier 810000000000171: \n"},
    };
    for (const print_case &c : cases)
    {
        EXPECT_EQ(printed(c.modifier), c.lines) << std::hex << c.modifier;
    }
}

TEST_F(dmabuf_modifier_print_test, prints_nothing_when_the_info_log_is_off)
{
    // Clearing the mask turns every message kind off. The modifier used below would otherwise
    // print a heading, a type and a block size.
    m_spec.message_mask = 0;
    EXPECT_EQ(printed(afbc(afbc_16x16)), "");
}

/* ---- the platform format for a fourcc ------------------------------------------------------- */

/* A DRM fourcc: the first character in the lowest byte. */
uint32_t fourcc(const char *code)
{
    // Each char goes through uint8_t first, because a negative char would otherwise spread its
    // sign into the higher bytes. "NV12" becomes 0x3231564e. Exactly four characters are read, so
    // the string must have at least that many.
    return (uint32_t)(uint8_t)code[0] | (uint32_t)(uint8_t)code[1] << 8 | (uint32_t)(uint8_t)code[2] << 16 |
           (uint32_t)(uint8_t)code[3] << 24;
}

/* Standard and range selectors. */
const int any_standard = 0, no_standard = 1, std_bt709 = 2, std_bt601 = 3, std_bt2020 = 4;
// Wide is 0, so a zero range argument asks for wide range and not for either one.
const int range_narrow = 1, range_wide = 0, range_either = 2;

// The order of the catalogue decides between several matches: NV12 with BT.709 and either range
// gives the narrow format, although the wide one fits as well. With any_standard the first NV12
// entry wins, which is BT.601 narrow even when wide range was asked for.
TEST(dmabuf_fill, find_tpi_format_takes_the_first_format_with_the_description_and_tags)
{
    struct format_case
    {
        const char *fourcc;
        uint64_t modifier;
        int standard;
        int range;
        // QARN_TPI_FORMAT_INVALID stands for a search that matches nothing, whether the fourcc,
        // the modifier or the tags rule the formats out.
        qarn_tpi_format expected;
    };
    const format_case cases[] = {
        /* What the dma-buf fill asks for. */
        {"NV12", 0, std_bt709, range_wide, QARN_TPI_FORMAT_NV12_BT709_WIDE},
        {"NV16", 0, std_bt709, range_wide, QARN_TPI_FORMAT_NV16_BT709_WIDE},
        {"YV12", 0, std_bt709, range_wide, QARN_TPI_FORMAT_YV12_BT709_WIDE},
        /* P010 also describes a 16-bit layout later in the catalogue. */
        {"P010", 0, std_bt2020, range_wide, QARN_TPI_FORMAT_P010},
        {"P210", 0, std_bt2020, range_wide, QARN_TPI_FORMAT_P210},
        {"YU24", 0, no_standard, range_wide, QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE},
        /* The RGB layout carries no range tag, so asking for wide range finds nothing. */
        {"AB24", 0, no_standard, range_wide, QARN_TPI_FORMAT_INVALID},
        {"AB24", 0, no_standard, range_either, QARN_TPI_FORMAT_A8B8G8R8},
        {"AB24", 0, any_standard, range_wide, QARN_TPI_FORMAT_A8B8G8R8},
        /* Standard 0 sets no condition, not even the range. */
        {"NV12", 0, any_standard, range_wide, QARN_TPI_FORMAT_NV12_BT601_NARROW},
        {"NV12", 0, std_bt601, range_narrow, QARN_TPI_FORMAT_NV12_BT601_NARROW},
        {"NV12", 0, std_bt709, range_either, QARN_TPI_FORMAT_NV12_BT709_NARROW},
        {"NV12", 0, std_bt2020, range_wide, QARN_TPI_FORMAT_NV12_BT2020_WIDE},
        /* The modifier must match too. */
        {"NV12", afbc(afbc_64x4 | afbc_sparse | afbc_tiled), std_bt709, range_wide,
         QARN_TPI_FORMAT_YUV420_8BIT_BT709_WIDE_AFBC_64X4_64X4},
        {"NV12", afbc(afbc_16x16), std_bt709, range_wide, QARN_TPI_FORMAT_INVALID},
        {"P010", 0, std_bt709, range_wide, QARN_TPI_FORMAT_INVALID},
        {"QQQQ", 0, any_standard, range_wide, QARN_TPI_FORMAT_INVALID},
    };
    for (const format_case &c : cases)
    {
        const qarn_tpi_format found = find_tpi_format(fourcc(c.fourcc), c.modifier, c.standard, c.range);
        // An expectation that does not stop the loop, so one run reports every wrong row, with
        // both formats given by name.
        EXPECT_EQ(found, c.expected) << c.fourcc << " standard " << c.standard << " range " << c.range
                                     << ": found " << qarn_tpi_format_get_name(found) << ", expected "
                                     << qarn_tpi_format_get_name(c.expected);
    }
}

/* ---- the quadrant fill ---------------------------------------------------------------------- */

const qarn_tpi_egl_simple_color red = 9, green = 5, blue = 3, white = 15;
/* Quadrants top-left, top-right, bottom-left, bottom-right at rotation 0. */
const qarn_tpi_egl_simple_color quadrant_order[4] = {red, green, blue, white};
// Prefilled into every buffer so that bytes the fill misses can show up. In the RGB tests the
// expected bytes are only 0 or 255, so a missed byte is sure to fail.
const uint8_t unwritten = 0xa5;

// Expected values come from the platform library, so these tests check where colours land and in
// which channel order, not the colour conversion itself.
qarn_tpi_egl_yuv_pixel yuv_of(qarn_tpi_egl_simple_color color, qarn_tpi_format format)
{
    qarn_tpi_egl_yuv_pixel pixel;
    qarn_tpi_egl_get_yuv_pixel(&pixel, color, format);
    return pixel;
}

/* The colour expected at (x, y) when the right half starts at column split_x and the lower
 * half at row split_y. */
qarn_tpi_egl_simple_color quadrant_color(uint32_t x, uint32_t y, uint32_t split_x, uint32_t split_y,
                                         uint32_t rotation)
{
    // Quadrants are numbered 0 to 3 in reading order and the rotation is added modulo 4. With
    // rotation 1 the top-left pixel gets entry 1, green, and the bottom-right gets (3 + 1) % 4 =
    // 0, red.
    const uint32_t quadrant = (y >= split_y ? 2 : 0) + (x >= split_x ? 1 : 0);
    return quadrant_order[(quadrant + rotation) % 4];
}

// Owns the plane buffers and hands out raw pointers into them, so it must outlive the fill. A copy
// would keep pointing at the buffers of the object it was copied from.
struct yuv_planes
{
    // Must stay declared before planes: members are initialised in declaration order, and planes
    // takes the data pointers of these vectors.
    std::vector<uint8_t> luma, chroma_1, chroma_2;
    void *planes[3];
    int pitches[3];
    // Rows are packed, with a luma pitch equal to the width. chroma_pitch is in bytes, so
    // interleaved chroma needs two per sample. With two planes the third vector is empty, its
    // pointer null and its pitch 0.
    yuv_planes(uint32_t width, uint32_t height, int chroma_pitch, uint32_t chroma_rows, bool three_planes)
        : luma((size_t)width * height, unwritten), chroma_1((size_t)chroma_pitch * chroma_rows, unwritten),
          chroma_2(three_planes ? (size_t)chroma_pitch * chroma_rows : 0, unwritten),
          planes{luma.data(), chroma_1.data(), three_planes ? chroma_2.data() : nullptr},
          pitches{(int)width, chroma_pitch, three_planes ? chroma_pitch : 0}
    {
    }
};

TEST(dmabuf_fill, nv12_halves_move_up_and_left_without_midpoint_chroma)
{
    const uint32_t size = 64;
    const qarn_tpi_format format = QARN_TPI_FORMAT_NV12_BT709_WIDE;
    struct split_case
    {
        bool midpoint;
        uint32_t split;
    };
    // Without midpoint chroma the luma split moves from 64 / 2 = 32 to 31, so column and row 31
    // already belong to the right and lower halves.
    for (const split_case &c : {split_case{false, 31}, split_case{true, 32}})
    {
        SCOPED_TRACE(c.midpoint ? "midpoint chroma" : "cosited chroma");
        yuv_planes image(size, size, (int)size, size / 2, false);
        // The same value goes to both chroma flags, so the horizontal and vertical splits move
        // together.
        fill_quadrants(image.planes, size, size, image.pitches, format, 0, c.midpoint, c.midpoint);
        for (uint32_t y = 0; y < size; ++y)
        {
            for (uint32_t x = 0; x < size; ++x)
            {
                const int expected = yuv_of(quadrant_color(x, y, c.split, c.split, 0), format).y;
                // Stops at the first wrong pixel; otherwise a shifted edge would report a failure
                // for each pixel along it.
                ASSERT_EQ(image.luma[y * size + x], expected) << "Y at " << x << ", " << y;
            }
        }
        /* Chroma sample 15 covers rows (columns) 30 and 31: in both cases it belongs to the
         * upper (left) half, which is filled last. */
        for (uint32_t cy = 0; cy < size / 2; ++cy)
        {
            for (uint32_t cx = 0; cx < size / 2; ++cx)
            {
                // The chroma split stays at 16 in both cases. With cosited chroma, luma column 31
                // therefore has the right half's brightness while its chroma sample, 15, still has
                // the left half's colour.
                const qarn_tpi_egl_yuv_pixel expected = yuv_of(quadrant_color(cx, cy, 16, 16, 0), format);
                // U and V alternate in one plane, so a sample takes two bytes and a row of 32
                // samples fills the 64-byte pitch.
                const uint8_t *pair = &image.chroma_1[cy * size + 2 * cx];
                ASSERT_EQ(pair[0], expected.u) << "U at " << cx << ", " << cy;
                ASSERT_EQ(pair[1], expected.v) << "V at " << cx << ", " << cy;
            }
        }
    }
}

TEST(dmabuf_fill, yv12_rotated_quadrants_with_chroma_in_the_order_the_planes_are_given)
{
    // Width and height differ so that a mix-up of the two shows, and the rotation is not 0 so that
    // the order of the colours is tested as well.
    const uint32_t width = 32, height = 16, rotation = 1;
    const qarn_tpi_format format = QARN_TPI_FORMAT_YV12_BT709_WIDE;
    // Each chroma plane has 16 bytes per row and 8 rows, one byte per sample.
    yuv_planes image(width, height, (int)(width / 2), height / 2, true);
    fill_quadrants(image.planes, width, height, image.pitches, format, rotation, true, true);
    // The four corners are checked against colours written out by hand, so the rotation does not
    // rest on quadrant_color alone. Rotation 1 gives green, blue, white, red in reading order.
    EXPECT_EQ(yuv_of(green, format).y, image.luma[0]);
    EXPECT_EQ(yuv_of(blue, format).y, image.luma[width - 1]);
    EXPECT_EQ(yuv_of(white, format).y, image.luma[(height - 1) * width]);
    EXPECT_EQ(yuv_of(red, format).y, image.luma[height * width - 1]);
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            const int expected = yuv_of(quadrant_color(x, y, width / 2, height / 2, rotation), format).y;
            ASSERT_EQ(image.luma[y * width + x], expected) << "Y at " << x << ", " << y;
        }
    }
    /* YV12 keeps V in the plane after luma and U in the last one. */
    for (uint32_t cy = 0; cy < height / 2; ++cy)
    {
        for (uint32_t cx = 0; cx < width / 2; ++cx)
        {
            // Chroma has half the resolution in both directions, so its split is at column 8 and
            // row 4 where luma splits at column 16 and row 8.
            const qarn_tpi_egl_yuv_pixel expected =
                yuv_of(quadrant_color(cx, cy, width / 4, height / 4, rotation), format);
            ASSERT_EQ(image.chroma_1[cy * (width / 2) + cx], expected.v) << "V at " << cx << ", " << cy;
            ASSERT_EQ(image.chroma_2[cy * (width / 2) + cx], expected.u) << "U at " << cx << ", " << cy;
        }
    }
}

TEST(dmabuf_fill, yv12_without_midpoint_chroma_moves_its_luma_halves_too)
{
    const uint32_t size = 16;
    const qarn_tpi_format format = QARN_TPI_FORMAT_YV12_BT709_WIDE;
    yuv_planes image(size, size, (int)(size / 2), size / 2, true);
    // Both flags are false, so the split moves from 8 to 7 in each direction. The four pixels read
    // below surround that corner, one in each quadrant.
    fill_quadrants(image.planes, size, size, image.pitches, format, 0, false, false);
    /* Row and column 7 belong to the lower and right halves. */
    EXPECT_EQ(image.luma[6 * size + 6], yuv_of(red, format).y);
    EXPECT_EQ(image.luma[6 * size + 7], yuv_of(green, format).y);
    EXPECT_EQ(image.luma[7 * size + 6], yuv_of(blue, format).y);
    EXPECT_EQ(image.luma[7 * size + 7], yuv_of(white, format).y);
}

TEST(dmabuf_fill, rgba_quadrants_split_at_the_halves_whatever_the_chroma_flags)
{
    /* AB24: bytes R, G, B, A in memory. */
    struct rgba
    {
        uint8_t r, g, b, a;
    };
    // Turns the colour bits into memory bytes: red, 9, has bits 8 and 1 set and becomes 255, 0, 0,
    // 255.
    const auto bytes_of = [](qarn_tpi_egl_simple_color color)
    {
        return rgba{(uint8_t)(color & 8 ? 255 : 0), (uint8_t)(color & 4 ? 255 : 0),
                    (uint8_t)(color & 2 ? 255 : 0), (uint8_t)(color & 1 ? 255 : 0)};
    };
    struct rotation_case
    {
        uint32_t rotation;
        qarn_tpi_egl_simple_color top_left, top_right, bottom_left, bottom_right;
    };
    // The expected colours are spelled out rather than computed. Rotation 5 must act as 5 % 4 = 1,
    // and rotation 3 starts with white and wraps round to red.
    const rotation_case cases[] = {
        {0, red, green, blue, white},
        {3, white, red, green, blue},
        {5, green, blue, white, red},
    };
    // Odd sizes show which way the halves round: 7 / 2 = 3 and 5 / 2 = 2, so the right and lower
    // parts get the extra column and row.
    const uint32_t width = 7, height = 5;
    for (const rotation_case &c : cases)
    {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation));
        std::vector<uint8_t> pixels((size_t)width * height * 4, unwritten);
        void *planes[3] = {pixels.data(), nullptr, nullptr};
        const int pitches[3] = {(int)width * 4, 0, 0};
        // Both flags are false, the setting that moves the split of a YUV image. Here it must
        // remain at column 3 and row 2.
        fill_quadrants(planes, width, height, pitches, QARN_TPI_FORMAT_A8B8G8R8, c.rotation, false, false);
        for (uint32_t y = 0; y < height; ++y)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                /* Halves at column 3 and row 2. */
                const qarn_tpi_egl_simple_color color =
                    y < 2 ? (x < 3 ? c.top_left : c.top_right) : (x < 3 ? c.bottom_left : c.bottom_right);
                const rgba expected = bytes_of(color);
                // Four bytes per pixel with no row padding: the pixel at column 3, row 2 starts at
                // byte (2 * 7 + 3) * 4 = 68.
                const uint8_t *pixel = &pixels[(y * width + x) * 4];
                ASSERT_EQ(pixel[0], expected.r) << x << ", " << y;
                ASSERT_EQ(pixel[1], expected.g) << x << ", " << y;
                ASSERT_EQ(pixel[2], expected.b) << x << ", " << y;
                ASSERT_EQ(pixel[3], expected.a) << x << ", " << y;
            }
        }
    }
}

TEST(dmabuf_fill, images_narrower_or_lower_than_3_pixels_are_all_blue)
{
    struct small_case
    {
        qarn_tpi_format format;
        uint32_t width, height;
    };
    // One short side is enough: 8x2, 2x8 and 6x1 must be filled with blue just like 2x2, although
    // their other side could be split.
    const small_case cases[] = {
        {QARN_TPI_FORMAT_NV12_BT709_WIDE, 2, 2}, {QARN_TPI_FORMAT_NV12_BT709_WIDE, 8, 2},
        {QARN_TPI_FORMAT_YV12_BT709_WIDE, 2, 8}, {QARN_TPI_FORMAT_A8B8G8R8, 2, 6},
        {QARN_TPI_FORMAT_A8B8G8R8, 6, 1},
    };
    for (const small_case &c : cases)
    {
        SCOPED_TRACE(std::string(qarn_tpi_format_get_name(c.format)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        if (c.format == QARN_TPI_FORMAT_A8B8G8R8)
        {
            std::vector<uint8_t> pixels((size_t)c.width * c.height * 4, unwritten);
            void *planes[3] = {pixels.data(), nullptr, nullptr};
            const int pitches[3] = {(int)c.width * 4, 0, 0};
            fill_quadrants(planes, c.width, c.height, pitches, c.format, 0, true, true);
            // Steps by whole pixels, and the failure message divides by 4 to name the pixel
            // instead of the byte. Opaque blue is 0, 0, 255, 255.
            for (size_t i = 0; i < pixels.size(); i += 4)
            {
                ASSERT_EQ(pixels[i], 0) << i / 4;
                ASSERT_EQ(pixels[i + 1], 0) << i / 4;
                ASSERT_EQ(pixels[i + 2], 255) << i / 4;
                ASSERT_EQ(pixels[i + 3], 255) << i / 4;
            }
            // The RGB layout has a single plane, so the chroma sizes and checks below do not apply
            // to it.
            continue;
        }
        const bool three_planes = c.format == QARN_TPI_FORMAT_YV12_BT709_WIDE;
        // Rounded up so that an odd side would still get a chroma sample for its last column or
        // row. The 8x2 case has 4 by 1 samples and the 2x8 case has 1 by 4.
        const uint32_t chroma_width = (c.width + 1) / 2, chroma_rows = (c.height + 1) / 2;
        const int chroma_pitch = (int)(three_planes ? chroma_width : 2 * chroma_width);
        yuv_planes image(c.width, c.height, chroma_pitch, chroma_rows, three_planes);
        // Chroma flags that move the split in larger images must make no difference at this size.
        fill_quadrants(image.planes, c.width, c.height, image.pitches, c.format, 0, false, false);
        const qarn_tpi_egl_yuv_pixel expected = yuv_of(blue, c.format);
        for (size_t i = 0; i < image.luma.size(); ++i)
        {
            ASSERT_EQ(image.luma[i], expected.y) << "Y " << i;
        }
        for (size_t i = 0; i < image.chroma_1.size(); ++i)
        {
            // In YV12 this whole plane is V. In NV12 it holds pairs, with U at even bytes and V at
            // odd ones.
            const int want = three_planes ? expected.v : (i % 2 == 0 ? expected.u : expected.v);
            ASSERT_EQ(image.chroma_1[i], want) << "chroma " << i;
        }
        // For NV12 this vector is empty and the loop does nothing; only YV12 has a separate U
        // plane.
        for (size_t i = 0; i < image.chroma_2.size(); ++i)
        {
            ASSERT_EQ(image.chroma_2[i], expected.u) << "U " << i;
        }
    }
}
} // namespace
