/*
 * Checks the pixel format catalogue against literal numbers: names, tag masks, support sets,
 * iteration order and the mapping to and from DRM values. Expected sets are written as inclusive
 * index ranges that expand() flattens, while walk() gathers what the library's iterator yields, so
 * a selection is compared as one ordered vector. Tables of cases pin sample rows, and loops up to
 * QARN_TPI_FORMAT_COUNT cover the catalogue as a whole. The tests share only a constant list of
 * ranges, so they can run in any order. The last test runs misuse in child processes and matches
 * the assertion text.
 */
#include "qarn_tpi_formats.h"
#include "qarn_tpi_internal.h"

#include "qarn_tpi_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Both ends of a range count, so {52, 52} gives one entry and a range whose end is below its start
// gives none. Nothing is sorted or merged: the ranges must be ascending and disjoint to compare
// equal with walk().
std::vector<int> expand(const std::vector<std::pair<int, int>> &ranges)
{
    std::vector<int> formats;
    for (const auto &range : ranges)
    {
        for (int f = range.first; f <= range.second; f++)
        {
            formats.push_back(f);
        }
    }
    return formats;
}

// Collects the formats that the iterator finds for a mask, value and support request, in the order
// it finds them.
std::vector<int> walk(qarn_tpi_tag mask, qarn_tpi_tag value, qarn_tpi_support support)
{
    std::vector<int> formats;
    // The variable is both cursor and result. INVALID makes the search begin at format 0, and
    // after that each call continues behind the previous match until it returns false.
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    while (qarn_tpi_format_find_next_masked(&format, mask, value, support))
    {
        formats.push_back(format);
    }
    return formats;
}

/* The RGB AFBC formats the GPU takes: everything but the half-float and USM ones. */
const std::vector<std::pair<int, int>> rgb_afbc_supported = {{65, 71}, {73, 77},  {79, 83},  {85, 91},
                                                             {93, 97}, {99, 102}, {104, 105}};

// Puts the shared RGB AFBC ranges between two lists. They cover 65 to 105, so the ranges in before
// must end below 65 and those in after must start above 105, or the expanded list is no longer
// ascending.
std::vector<std::pair<int, int>> with_rgb_afbc(std::vector<std::pair<int, int>> before,
                                               const std::vector<std::pair<int, int>> &after)
{
    // The first list was passed by value, so it can grow here without changing the caller's
    // ranges.
    before.insert(before.end(), rgb_afbc_supported.begin(), rgb_afbc_supported.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

// Ties names to numeric positions in the enum. An insertion or a swap in the catalogue shifts
// later numbers and shows up here even if the name table moves along with it.
TEST(qarn_tpi_format_names, edges_and_families)
{
    // The last valid index is 390. Numbers outside 0 to 390 give a fixed text rather than a null
    // pointer, so a name can be printed without checking the format first.
    const std::vector<std::pair<int, const char *>> cases = {
        {0, "QARN_TPI_FORMAT_YV12_BT601_NARROW"},
        {35, "QARN_TPI_FORMAT_YUYV_BT2020_WIDE"},
        {42, "QARN_TPI_FORMAT_Y0L2"},
        {53, "QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE"},
        {65, "QARN_TPI_FORMAT_A8B8G8R8_AFBC"},
        {112, "QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC"},
        {162, "QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC_64X4_64X4"},
        {163, "QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC_32X8_64X4"},
        {200, "QARN_TPI_FORMAT_R8"},
        {217, "QARN_TPI_FORMAT_B8G8R8_AFRC_CU16"},
        {230, "QARN_TPI_FORMAT_NV12_AFRC_CU16_CU24"},
        {390, "QARN_TPI_FORMAT_YV12_AFRC_SCAN_CU32_CU32"},
        {391, "<invalid qarn_tpi_format>"},
        {-1, "<invalid qarn_tpi_format>"},
        {-2, "<invalid qarn_tpi_format>"},
    };
    for (const auto &c : cases)
    {
        // The cast lets the table hold numbers that are no enumerator, such as 391 and -2.
        EXPECT_STREQ(qarn_tpi_format_get_name((qarn_tpi_format)c.first), c.second) << c.first;
    }
    EXPECT_FALSE(qarn_tpi_format_is_valid(QARN_TPI_FORMAT_INVALID));
    EXPECT_FALSE(qarn_tpi_format_is_valid((qarn_tpi_format)391));
    EXPECT_TRUE(qarn_tpi_format_is_valid((qarn_tpi_format)390));
    EXPECT_TRUE(qarn_tpi_format_is_valid((qarn_tpi_format)0));
}

// A set drops repeated strings, so two formats with the same name leave fewer entries than
// QARN_TPI_FORMAT_COUNT.
TEST(qarn_tpi_format_names, all_distinct)
{
    std::set<std::string> names;
    for (int f = 0; f < QARN_TPI_FORMAT_COUNT; f++)
    {
        names.insert(qarn_tpi_format_get_name((qarn_tpi_format)f));
    }
    EXPECT_EQ(names.size(), (size_t)QARN_TPI_FORMAT_COUNT);
}

// Masks are compared as a whole, so a bit too many fails just like a missing one.
TEST(qarn_tpi_format_tags, one_row_of_each_family)
{
    // Some rows are close relatives with different masks: Y10_U10V10_420 has 0xe03407 but
    // Y16_U16V16_420 has 0x3407. The block linear rows, such as 0x100001403, set bit 32, so a tag
    // type of 32 bits would lose part of them.
    const std::vector<std::pair<qarn_tpi_format, qarn_tpi_tag>> cases = {
        {QARN_TPI_FORMAT_YV12_BT601_NARROW, 0x903},
        {QARN_TPI_FORMAT_YUYV_BT2020_WIDE, 0x1403},
        {QARN_TPI_FORMAT_AYUV_BT709_NARROW, 0xa07},
        {QARN_TPI_FORMAT_Y410, 0x3407},
        {QARN_TPI_FORMAT_A2Y10U10V10, 0xe03407},
        {QARN_TPI_FORMAT_Y10_U10V10_420, 0xe03407},
        {QARN_TPI_FORMAT_Y16_U16V16_420, 0x3407},
        {QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE, 0x81103},
        {QARN_TPI_FORMAT_YUV444_10BIT_BT2020_NARROW, 0x102c03},
        {QARN_TPI_FORMAT_A16B16G16R16_FLOAT_AFBC, 0x4088},
        {QARN_TPI_FORMAT_B5G6R5_AFBC_WIDEBLK, 0x8008},
        {QARN_TPI_FORMAT_A8B8G8R8_AFBC_SPLITBLK_WIDEBLK_TILED, 0x48018},
        {QARN_TPI_FORMAT_A8B8G8R8_AFBC_BCH, 0x28},
        {QARN_TPI_FORMAT_A2B10G10R10_AFBC_USM, 0x48},
        {QARN_TPI_FORMAT_YUV420_8BIT_BT709_WIDE_AFBC_SPLITBLK, 0x4120a},
        {QARN_TPI_FORMAT_YUV422_10BIT_AFBC, 0x40340e},
        {QARN_TPI_FORMAT_YUV422_10BIT_AFBC_WIDEBLK, 0x40b40e},
        {QARN_TPI_FORMAT_YUV422_10BIT_AFBC_TILED, 0x341e},
        {QARN_TPI_FORMAT_YUV420_10BIT_AFBC_64X4_64X4, 0x82141a},
        {QARN_TPI_FORMAT_YUV422_8BIT_BT709_WIDE_AFBC_32X8_64X4, 0x81121a},
        {QARN_TPI_FORMAT_R8, 0x1},
        {QARN_TPI_FORMAT_A2B10G10R10, 0x2001},
        {QARN_TPI_FORMAT_A16B16G16R16_FLOAT, 0x4081},
        {QARN_TPI_FORMAT_Y8_U8V8_BL_422_BT2020_WIDE, 0x100001403},
        {QARN_TPI_FORMAT_Y10_U10V10_BL_420, 0x100803403},
        {QARN_TPI_FORMAT_Y10X6_U10X6V10X6_BL_420, 0x100003403},
        {QARN_TPI_FORMAT_A8B8G8R8_AFRC_SCAN_CU24, 0x85000000},
        {QARN_TPI_FORMAT_NV21_AFRC_CU24_CU32, 0x45001202},
        {QARN_TPI_FORMAT_YUV444_AFRC_CU16_CU16, 0x13081202},
        {QARN_TPI_FORMAT_Q410_AFRC_SCAN_CU32_CU16, 0x99103402},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(qarn_tpi_format_get_tags(c.first), c.second) << qarn_tpi_format_get_name(c.first);
    }
    // The rows above go by enumerator name and would not notice a shifted enum, so one number deep
    // in the catalogue is pinned as well.
    EXPECT_EQ((int)QARN_TPI_FORMAT_Q410_AFRC_SCAN_CU32_CU16, 352);
    EXPECT_TRUE(qarn_tpi_egl_is_yuv_format(QARN_TPI_FORMAT_NV12_BT709_NARROW));
    EXPECT_FALSE(qarn_tpi_egl_is_yuv_format(QARN_TPI_FORMAT_A8B8G8R8));
    // The mask selects the bits to look at and the value says how they must stand. With both
    // equal, every named tag has to be present.
    EXPECT_TRUE(qarn_tpi_format_has_tags_masked(QARN_TPI_FORMAT_P010, QARN_TPI_TAG_YUV | QARN_TPI_TAG_10BIT,
                                                QARN_TPI_TAG_YUV | QARN_TPI_TAG_10BIT));
    // P010 has the YUV tag but not the AFBC one, and one match out of two is not enough.
    EXPECT_FALSE(qarn_tpi_format_has_tags_masked(QARN_TPI_FORMAT_P010, QARN_TPI_TAG_YUV | QARN_TPI_TAG_AFBC,
                                                 QARN_TPI_TAG_YUV | QARN_TPI_TAG_AFBC));
}

// Compares the full result for three support requests, so a format that is wrongly added fails as
// surely as one that is lost.
TEST(qarn_tpi_format_support, exact_sets_per_request)
{
    // The third set is exactly what the first two have in common. Format 53 is only in the second
    // and 126 only in the first, so neither is in the third: the GPU request takes a format only
    // if both single-bit requests do.
    const std::vector<int> request1 = expand(with_rgb_afbc({{0, 46}, {52, 52}}, {{112, 202}}));
    const std::vector<int> request2 =
        expand(with_rgb_afbc({{0, 46}, {52, 58}}, {{112, 125}, {136, 149}, {180, 202}}));
    const std::vector<int> request3 =
        expand(with_rgb_afbc({{0, 46}, {52, 52}}, {{112, 125}, {136, 149}, {180, 202}}));
    EXPECT_EQ(walk(0, 0, QARN_TPI_SUPPORT_BIT0), request1);
    EXPECT_EQ(walk(0, 0, QARN_TPI_SUPPORT_BIT1), request2);
    EXPECT_EQ(walk(0, 0, QARN_TPI_SUPPORT_GPU), request3);

    /* The plain query agrees with the filtered walk, and refuses what is out of range. */
    for (int f = 0; f < QARN_TPI_FORMAT_COUNT; f++)
    {
        // The expected set is reused as a yes or no answer for each format, which ties the single
        // query to the walk.
        const bool in3 = std::find(request3.begin(), request3.end(), f) != request3.end();
        EXPECT_EQ(qarn_tpi_format_is_supported((qarn_tpi_format)f, QARN_TPI_SUPPORT_GPU), in3) << f;
    }
    // Numbers outside the catalogue get false here, whereas qarn_tpi_format_get_tags asserts on
    // them.
    EXPECT_FALSE(qarn_tpi_format_is_supported(QARN_TPI_FORMAT_INVALID, QARN_TPI_SUPPORT_GPU));
    EXPECT_FALSE(qarn_tpi_format_is_supported((qarn_tpi_format)391, QARN_TPI_SUPPORT_BIT0));
    EXPECT_FALSE(qarn_tpip_format_is_gpu_capable(QARN_TPI_FORMAT_INVALID));
    // This is format 53, which the GPU support request above leaves out. Being GPU capable and
    // being supported for the GPU are separate questions, and one call cannot stand in for the
    // other.
    EXPECT_TRUE(qarn_tpip_format_is_gpu_capable(QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE));
    EXPECT_FALSE(qarn_tpip_format_is_gpu_capable(QARN_TPI_FORMAT_Y8_U8V8_BL_420_BT601_NARROW));
}

// QARN_TPI_SUPPORT_NONE switches the support filter off in a walk, and a mask of 0 accepts any
// tags, so both together visit 0 to 390.
TEST(qarn_tpi_format_iteration, whole_catalogue_and_tag_selections)
{
    EXPECT_EQ(walk(0, 0, QARN_TPI_SUPPORT_NONE), expand({{0, 390}}));
    EXPECT_EQ(walk(QARN_TPI_TAG_AFRC, QARN_TPI_TAG_AFRC, QARN_TPI_SUPPORT_NONE), expand({{217, 390}}));
    // AFRC formats start at 217 while the GPU set ends at 202, so the two filters together leave
    // nothing and the first call already returns false.
    EXPECT_EQ(walk(QARN_TPI_TAG_AFRC, QARN_TPI_TAG_AFRC, QARN_TPI_SUPPORT_GPU), std::vector<int>());
    EXPECT_EQ(walk(QARN_TPI_TAG_BLOCK_LINEAR, QARN_TPI_TAG_BLOCK_LINEAR, QARN_TPI_SUPPORT_NONE),
              expand({{203, 216}}));
    /* Uncompressed but not YUV: the linear RGB formats only. */
    EXPECT_EQ(
        walk(QARN_TPI_TAG_UNCOMPRESSED | QARN_TPI_TAG_YUV, QARN_TPI_TAG_UNCOMPRESSED, QARN_TPI_SUPPORT_NONE),
        expand({{180, 202}}));

    /* At the end the variable keeps the last match. */
    qarn_tpi_format format = (qarn_tpi_format)389;
    // The search starts behind the cursor, so 389 itself is not returned again. After the last
    // match the call returns false and keeps 390, which means that only the return value tells a
    // caller to stop.
    EXPECT_TRUE(qarn_tpi_format_find_next_masked(&format, 0, 0, QARN_TPI_SUPPORT_NONE));
    EXPECT_EQ((int)format, 390);
    EXPECT_FALSE(qarn_tpi_format_find_next_masked(&format, 0, 0, QARN_TPI_SUPPORT_NONE));
    EXPECT_EQ((int)format, 390);
    format = QARN_TPI_FORMAT_A8B8G8R8_AFRC_SCAN_CU32;
    // The block linear formats are 203 to 216, all before this cursor. The search runs forward
    // only and does not wrap round to them.
    EXPECT_FALSE(qarn_tpi_format_find_next_masked(&format, QARN_TPI_TAG_BLOCK_LINEAR,
                                                  QARN_TPI_TAG_BLOCK_LINEAR, QARN_TPI_SUPPORT_NONE));
    EXPECT_EQ(format, QARN_TPI_FORMAT_A8B8G8R8_AFRC_SCAN_CU32);
}

// One expected DRM description: the three values together stand for a format.
struct drm_case
{
    qarn_tpi_format format;
    // Must hold four characters, because qarn_tpi_test_fourcc reads four. Shorter codes are filled
    // up with blanks, as in "R8  ".
    const char *fourcc;
    uint64_t modifier;
    // RGB rows have 0. In the YUV rows that name a colour space, BT601, BT709 and BT2020 give 1, 2
    // and 3, and WIDE adds 0x10000, so BT709_WIDE is 0x10002.
    uint32_t colour;
};

TEST(qarn_tpi_format_drm, rows_of_each_family)
{
    const std::vector<drm_case> cases = {
        {QARN_TPI_FORMAT_YV12_BT601_NARROW, "YV12", 0, 1},
        {QARN_TPI_FORMAT_YUYV_BT2020_WIDE, "YUYV", 0, 0x10003},
        {QARN_TPI_FORMAT_AYUV_BT709_NARROW, "AYUV", 0, 2},
        {QARN_TPI_FORMAT_Y10_U10V10_420, "NV15", 0, 0x10003},
        {QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE, "YU24", 0, 0x10001},
        {QARN_TPI_FORMAT_YUV444_10BIT_BT709_NARROW, "Q410", 0, 2},
        {QARN_TPI_FORMAT_A8B8G8R8_AFBC, "AB24", 0x0800000000000051, 0},
        {QARN_TPI_FORMAT_B5G6R5_AFBC_WIDEBLK, "BG16", 0x0800000000000052, 0},
        {QARN_TPI_FORMAT_A8B8G8R8_AFBC_SPLITBLK_WIDEBLK_TILED, "AB24", 0x0800000000000172, 0},
        {QARN_TPI_FORMAT_A8B8G8R8_AFBC_BCH, "AB24", 0x0800000000000851, 0},
        {QARN_TPI_FORMAT_A2B10G10R10_AFBC_USM, "AB30", 0x0800000000001041, 0},
        {QARN_TPI_FORMAT_A16B16G16R16_FLOAT_AFBC_TILED, "AB4H", 0x0800000000000151, 0},
        {QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC, "YU08", 0x0800000000000041, 1},
        {QARN_TPI_FORMAT_YUV422_8BIT_BT709_WIDE_AFBC_WIDEBLK_TILED, "YUYV", 0x0800000000000142, 0x10002},
        {QARN_TPI_FORMAT_YUV422_10BIT_AFBC, "Y210", 0x0800000000000041, 0x10003},
        {QARN_TPI_FORMAT_YUV420_8BIT_BT601_WIDE_AFBC_SPLITBLK, "YU08", 0x0800000000000061, 0x10001},
        {QARN_TPI_FORMAT_YUV420_10BIT_AFBC_64X4_64X4, "P010", 0x0800000000000143, 0x10003},
        {QARN_TPI_FORMAT_YUV422_8BIT_BT709_WIDE_AFBC_32X8_64X4, "NV16", 0x0800000000000144, 0x10002},
        {QARN_TPI_FORMAT_R8, "R8  ", 0, 0},
        {QARN_TPI_FORMAT_Y8_U8V8_BL_420_BT601_NARROW, "NV12", 0x0400000000000002, 1},
        {QARN_TPI_FORMAT_Y10X6_U10X6V10X6_BL_420, "P010", 0x0400000000000002, 0x10003},
        {QARN_TPI_FORMAT_A8B8G8R8_AFRC_SCAN_CU24, "AB24", 0x0820000000000102, 0},
        {QARN_TPI_FORMAT_NV12_AFRC_CU16_CU24, "NV12", 0x0820000000000021, 0x10002},
        {QARN_TPI_FORMAT_YUV444_AFRC_CU16_CU16, "YU24", 0x0820000000000011, 0x10002},
        {QARN_TPI_FORMAT_Q410_AFRC_SCAN_CU32_CU16, "Q410", 0x0820000000000113, 0x10003},
    };
    for (const drm_case &c : cases)
    {
        uint32_t fourcc = 0, colour = 0;
        uint64_t modifier = 0;
        // Stops the test at a row without a description, because the outputs are not written then
        // and the comparisons below would only see the zeros.
        ASSERT_TRUE(qarn_tpi_format_to_drm(c.format, &fourcc, &modifier, &colour)) << c.format;
        EXPECT_EQ(fourcc, qarn_tpi_test_fourcc(c.fourcc)) << c.format;
        EXPECT_EQ(modifier, c.modifier) << c.format;
        EXPECT_EQ(colour, c.colour) << c.format;
    }
}

TEST(qarn_tpi_format_drm, failures_leave_outputs_untouched)
{
    // 47 to 50 are valid formats that have no DRM description, while -1 and 391 are no formats at
    // all. Both kinds fail in the same way.
    for (int f : {47, 48, 49, 50, -1, 391})
    {
        // Nonzero start values make any store visible, even a store of 0.
        uint32_t fourcc = 0xdead, colour = 0xbeef;
        uint64_t modifier = 0x1234;
        EXPECT_FALSE(qarn_tpi_format_to_drm((qarn_tpi_format)f, &fourcc, &modifier, &colour)) << f;
        EXPECT_EQ(fourcc, 0xdeadu);
        EXPECT_EQ(modifier, 0x1234u);
        EXPECT_EQ(colour, 0xbeefu);
    }
    EXPECT_EQ(qarn_tpi_format_from_drm(0, 0, 0), QARN_TPI_FORMAT_INVALID);
}

// Looks up single triples first, then sends each describable format to DRM values and back.
TEST(qarn_tpi_format_drm, lookups_and_round_trips)
{
    EXPECT_EQ(qarn_tpi_format_from_drm(qarn_tpi_test_fourcc("AB24"), 0x0800000000000051, 0),
              QARN_TPI_FORMAT_A8B8G8R8_AFBC);
    // The colour takes part in the match: the same fourcc and modifier with colour 1 find nothing,
    // since this RGB format is described with colour 0.
    EXPECT_EQ(qarn_tpi_format_from_drm(qarn_tpi_test_fourcc("AB24"), 0x0800000000000051, 1),
              QARN_TPI_FORMAT_INVALID);
    // With modifier 0 the same fourcc leads to the linear format instead of the AFBC one.
    EXPECT_EQ(qarn_tpi_format_from_drm(qarn_tpi_test_fourcc("AB24"), 0, 0), QARN_TPI_FORMAT_A8B8G8R8);
    EXPECT_EQ(qarn_tpi_format_from_drm(qarn_tpi_test_fourcc("P010"), 0, 0x10003), QARN_TPI_FORMAT_P010);

    int described = 0;
    for (int f = 0; f < QARN_TPI_FORMAT_COUNT; f++)
    {
        const qarn_tpi_format format = (qarn_tpi_format)f;
        uint32_t fourcc, colour;
        uint64_t modifier;
        // The three outputs are uninitialised up to here and may be read only after a true result.
        if (!qarn_tpi_format_to_drm(format, &fourcc, &modifier, &colour))
        {
            continue;
        }
        described++;
        const qarn_tpi_format back = qarn_tpi_format_from_drm(fourcc, modifier, colour);
        // This format has the same DRM triple as P010, and the lookup can return just one of them.
        // It is the one exception to the round trip.
        if (format == QARN_TPI_FORMAT_Y16_U16V16_420)
        {
            EXPECT_EQ(back, QARN_TPI_FORMAT_P010);
        }
        else
        {
            EXPECT_EQ(back, format) << qarn_tpi_format_get_name(format) << " came back as "
                                    << qarn_tpi_format_get_name(back);
        }
    }
    /* Only 47 to 50 have no DRM description. */
    EXPECT_EQ(described, QARN_TPI_FORMAT_COUNT - 4);
}

// EXPECT_DEATH runs its statement in a child process and matches that child's stderr, so an abort
// does not end the test program.
TEST(qarn_tpi_format_DeathTest, misuse_asserts)
{
    // A value bit outside the mask could never match, so the call treats it as misuse instead of
    // returning false.
    EXPECT_DEATH(qarn_tpi_format_has_tags_masked(QARN_TPI_FORMAT_R8, QARN_TPI_TAG_YUV, QARN_TPI_TAG_AFBC),
                 qarn_tpi_test_assert_regex("(tag_value & ~tag_mask) == 0"));
    // Only the expression is quoted by the helper. The text appended to it is a regex of its own,
    // which leaves the line number open.
    EXPECT_DEATH(qarn_tpi_format_get_tags((qarn_tpi_format)391),
                 qarn_tpi_test_assert_regex("qarn_tpi_format_is_valid(format)") +
                     ", file ../tpi/src/qarn_tpi_formats.cpp, line [0-9]+, function qarn_tpi_format_get_tags");
    // INVALID is refused even with an empty mask, although the iterator accepts it as its start
    // value.
    EXPECT_DEATH(qarn_tpi_format_has_tags_masked(QARN_TPI_FORMAT_INVALID, 0, 0),
                 qarn_tpi_test_assert_regex("qarn_tpi_format_is_valid(format)"));
    qarn_tpi_format bad = (qarn_tpi_format)391;
    EXPECT_DEATH(
        qarn_tpi_format_find_next_masked(&bad, 0, 0, QARN_TPI_SUPPORT_NONE),
        qarn_tpi_test_assert_regex("QARN_TPI_FORMAT_INVALID == format || qarn_tpi_format_is_valid(format)"));
    // NONE means no filter in a walk, but the single query requires at least one GPU support bit.
    EXPECT_DEATH(qarn_tpi_format_is_supported(QARN_TPI_FORMAT_R8, QARN_TPI_SUPPORT_NONE),
                 qarn_tpi_test_assert_regex("(required_support & QARN_TPI_SUPPORT_GPU) != 0"));
}

} // namespace
