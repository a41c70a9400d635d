/* Plane layouts in layout-only mode: no exporter device is involved. Expected values are
 * worked out by hand from the layout rules of each family. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qarn_tpi_test_util.h"
#include "qarn_test_capture.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <ostream>
#include <string>

namespace
{

// The stride counts bytes per pixel row for linear planes and bytes per row of tiles for
// block-linear and AFRC planes. It is 0 for AFBC. The offset is measured from the start of the
// buffer and includes the initial offset.
struct plane_expectation
{
    uint32_t stride;
    uint32_t size;
    uint32_t offset;
};

// One row of the table. The total size is the end of the last plane, so an initial offset counts
// towards it: 100 + 4480 = 4580. For AFBC at 64x64, 16 blocks need 256 header bytes, rounded to
// 1024, plus 64 * 64 * 4 = 16384 body bytes, giving 17408.
struct layout_case
{
    const char *what;
    // Block formats round the width up before the stride is computed. NV15 at 102 pixels becomes
    // 104, which is 130 bytes and rounds to 192; the unrounded 127.5 bytes would have ended at
    // 128.
    qarn_tpi_format format;
    int width;
    int height;
    // Matters most for AFRC, where the second plane is aligned by its own unit: 100 + 1024 = 1124
    // moves up to 2048 when that unit is 2048.
    size_t initial_offset;
    size_t total_size;
    plane_expectation planes[3]; /* unused planes: all 0 */
};

/* Keeps the test names readable in CTest. */
void PrintTo(const layout_case &c, std::ostream *os)
{
    *os << c.what;
}

// Shortens the table entries; the argument is pasted onto the common prefix, so it must be the
// rest of an enumerator's name.
#define F(name) QARN_TPI_FORMAT_##name

// clang-format off
const layout_case layout_cases[] = {
    /* Linear: row bytes rounded to 64, chroma planes as tall as the luma plane. */
    {"RGBA 400 row bytes", F(A8B8G8R8), 100, 10, 0, 4480, {{448, 4480, 0}}},
    {"RGBA after an initial offset", F(A8B8G8R8), 100, 10, 100, 4580, {{448, 4480, 100}}},
    {"NV12 two planes", F(NV12_BT601_NARROW), 100, 10, 0, 2560, {{128, 1280, 0}, {128, 1280, 1280}}},
    {"YU12 three planes, full-height chroma", F(YU12_BT601_NARROW), 100, 10, 0, 2560,
     {{128, 1280, 0}, {64, 640, 1280}, {64, 640, 1920}}},
    {"Y0L2 stride per pixel row", F(Y0L2), 64, 64, 0, 8192, {{128, 8192, 0}}},
    {"Y210 2x1 blocks", F(Y210), 100, 10, 0, 4480, {{448, 4480, 0}}},
    {"NV15 width rounded to its 4-pixel blocks", F(Y10_U10V10_420), 102, 10, 0, 3840,
     {{192, 1920, 0}, {192, 1920, 1920}}},
    /* Block-linear: rows of 16x16 tiles, no extra alignment. */
    {"NV12 block-linear", F(Y8_U8V8_BL_420_BT601_NARROW), 100, 10, 0, 2688, {{1792, 1792, 0}, {896, 896, 1792}}},
    /* AFBC: 16-byte header per 16x16 block (rounded to 1024, tiled 4096) plus the body. */
    {"AFBC 16x16", F(A8B8G8R8_AFBC), 64, 64, 0, 17408, {{0, 17408, 0}}},
    {"AFBC tiled 128x128", F(A8B8G8R8_AFBC_TILED), 64, 64, 0, 69632, {{0, 69632, 0}}},
    {"AFBC 32x8 superblocks", F(A8B8G8R8_AFBC_SPLITBLK_WIDEBLK), 100, 10, 0, 9216, {{0, 9216, 0}}},
    {"AFBC tiled 32x8 superblocks", F(A8B8G8R8_AFBC_SPLITBLK_WIDEBLK_TILED), 100, 10, 0, 69632, {{0, 69632, 0}}},
    {"AFBC YUV 64x4 both planes", F(YUV420_8BIT_BT601_NARROW_AFBC_64X4_64X4), 300, 10, 0, 57344,
     {{0, 20480, 0}, {0, 36864, 20480}}},
    {"AFBC YUV 32x8 luma, 64x4 chroma", F(YUV420_8BIT_BT601_NARROW_AFBC_32X8_64X4), 300, 10, 0, 73728,
     {{0, 36864, 0}, {0, 36864, 36864}}},
    /* AFRC: paging tiles of 64 coding units; the second plane's offset aligned by its unit. */
    {"AFRC RGB 32x32 tiles", F(A8B8G8R8_AFRC_CU16), 64, 64, 0, 4096, {{2048, 4096, 0}}},
    {"AFRC RGB scan 64x16 tiles", F(A8B8G8R8_AFRC_SCAN_CU16), 64, 64, 0, 4096, {{1024, 4096, 0}}},
    {"AFRC RGB partial tiles", F(A8B8G8R8_AFRC_CU32), 100, 10, 0, 8192, {{8192, 8192, 0}}},
    {"AFRC NV12 chroma already aligned", F(NV12_AFRC_CU16_CU24), 64, 64, 0, 2560,
     {{1024, 1024, 0}, {1536, 1536, 1024}}},
    {"AFRC NV12 chroma moved to 1024", F(NV12_AFRC_CU24_CU16), 64, 64, 0, 3072,
     {{1536, 1536, 0}, {1024, 1024, 2048}}},
    {"AFRC NV12 chroma moved to 2048 after an offset", F(NV12_AFRC_CU16_CU32), 64, 64, 100, 4096,
     {{1024, 1024, 100}, {2048, 2048, 2048}}},
    {"AFRC three planes, third not aligned", F(YU12_AFRC_CU16_CU16), 64, 64, 0, 3072,
     {{1024, 1024, 0}, {1024, 1024, 1024}, {1024, 1024, 2048}}},
};
// clang-format on

class LayoutTable : public ::testing::TestWithParam<layout_case>
{
};

// The fourcc, modifier and colour code are compared with what qarn_tpi_format_to_drm reports for
// the same format, so the table only has to carry the sizes.
TEST_P(LayoutTable, PlanesMatch)
{
    const layout_case &c = GetParam();
    tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(c.width, c.height, c.format, c.initial_offset, true);
    ASSERT_NE(dma_buf, nullptr);
    uint32_t fourcc = 0, colour = 0;
    uint64_t modifier = 0;
    ASSERT_TRUE(qarn_tpi_format_to_drm(c.format, &fourcc, &modifier, &colour));
    EXPECT_EQ(dma_buf->width, c.width);
    EXPECT_EQ(dma_buf->height, c.height);
    EXPECT_EQ(dma_buf->fourcc, fourcc);
    EXPECT_EQ(dma_buf->modifier, modifier);
    EXPECT_EQ(dma_buf->colour_code, colour);
    EXPECT_TRUE(dma_buf->layout_only);
    EXPECT_EQ(dma_buf->total_size, c.total_size);
    // Goes through all three planes, so that unused ones are also checked to be zero and without a
    // descriptor.
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE("plane " + std::to_string(i));
        EXPECT_EQ(dma_buf->planes[i].stride, c.planes[i].stride);
        EXPECT_EQ(dma_buf->planes[i].size, c.planes[i].size);
        EXPECT_EQ(dma_buf->planes[i].offset, c.planes[i].offset);
        EXPECT_EQ(dma_buf->planes[i].fd, -1);
    }
    qarn_tpi_destroy_dma_buf(dma_buf);
}

INSTANTIATE_TEST_SUITE_P(Families, LayoutTable, ::testing::ValuesIn(layout_cases),
                         [](const ::testing::TestParamInfo<layout_case> &info)
                         {
                             // GoogleTest needs unique parameter names, and some formats occur
                             // more than once in the table, so the index is appended.
                             std::string name = qarn_tpi_format_get_name(info.param.format);
                             // sizeof counts the terminating null as well, hence the minus one: 17
                             // - 1 = 16 characters of prefix are cut off.
                             return name.substr(sizeof("QARN_TPI_FORMAT_") - 1) + "_" +
                                    std::to_string(info.index);
                         });

// Walks the whole catalogue, so a format added with a DRM description is covered without a new
// table entry. Formats lacking one are skipped here.
TEST(Layout, EveryCatalogueFormatWithADrmDescriptionLaysOut)
{
    /* Planes follow one another without gaps except for the AFRC chroma alignment. */
    for (int i = 0; i < QARN_TPI_FORMAT_COUNT; ++i)
    {
        qarn_tpi_format format = static_cast<qarn_tpi_format>(i);
        uint32_t fourcc = 0, colour = 0;
        uint64_t modifier = 0;
        if (!qarn_tpi_format_to_drm(format, &fourcc, &modifier, &colour))
        {
            continue;
        }
        SCOPED_TRACE(qarn_tpi_format_get_name(format));
        tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(48, 32, format, 0, true);
        ASSERT_NE(dma_buf, nullptr);
        int planes = 0;
        size_t end = 0;
        for (const tpi_dma_buf_plane &plane : dma_buf->planes)
        {
            // A size of 0 marks an unused plane.
            if (plane.size == 0)
            {
                continue;
            }
            ++planes;
            EXPECT_GE(plane.offset, end);
            end = plane.offset + plane.size;
        }
        // Nothing is added after the last plane, so the total is exactly its end.
        EXPECT_EQ(dma_buf->total_size, end);
        EXPECT_EQ(planes, drm_fourcc_format_get_num_planes(fourcc));
        // Checked in one direction only: a format tagged YUV must have a YUV fourcc, but an
        // untagged format is not examined.
        if (qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_YUV, QARN_TPI_TAG_YUV))
        {
            EXPECT_TRUE(drm_fourcc_format_is_yuv(fourcc));
        }
        qarn_tpi_destroy_dma_buf(dma_buf);
    }
}

// Strides, plane sizes and offsets are 32-bit fields, so a layout that needs more must return null
// with a message instead of storing truncated values.
TEST(Layout, SizesBeyond32BitsFailInsteadOfWrapping)
{
    struct big_case
    {
        const char *what;
        qarn_tpi_format format;
        int width;
        int height;
        size_t initial_offset;
        bool fits;
    };
    // The first two cases straddle the limit. The stride is 32768 * 4 = 131072, and 32767 rows
    // give 4294836224, which fits, while one more row gives exactly 2^32, which would wrap to 0.
    // In the second-plane case the initial offset still fits, but adding the 4096 bytes of the
    // first plane does not.
    const big_case cases[] = {
        {"linear plane just below 4 GiB", F(A8B8G8R8), 32768, 32767, 0, true},
        {"linear plane of exactly 4 GiB", F(A8B8G8R8), 32768, 32768, 0, false},
        {"linear stride beyond 32 bits", F(A8B8G8R8), 1 << 30, 1, 0, false},
        {"AFBC body of 4 GiB", F(A8B8G8R8_AFBC), 32768, 32768, 0, false},
        {"AFRC plane of 4 GiB", F(A8B8G8R8_AFRC_CU16), 65536, 65536, 0, false},
        {"block-linear plane beyond 4 GiB", F(Y8_U8V8_BL_420_BT601_NARROW), 65536, 65536, 0, false},
        {"plane offset beyond 32 bits", F(A8B8G8R8), 16, 16, size_t(UINT32_MAX) + 1, false},
        {"second plane offset beyond 32 bits", F(NV12_BT601_NARROW), 64, 64, size_t(UINT32_MAX) - 64, false},
        {"negative width", F(A8B8G8R8), -64, 16, 0, false},
    };
    for (const big_case &c : cases)
    {
        SCOPED_TRACE(c.what);
        qarn_test_capture captured_out(STDOUT_FILENO);
        tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(c.width, c.height, c.format, c.initial_offset, true);
        std::string printed = captured_out.finish();
        if (c.fits)
        {
            ASSERT_NE(dma_buf, nullptr);
            // The stride is widened to size_t before multiplying, so the expected value cannot
            // itself wrap in 32 bits.
            EXPECT_EQ(dma_buf->total_size, size_t(dma_buf->planes[0].stride) * uint32_t(c.height));
            qarn_tpi_destroy_dma_buf(dma_buf);
            EXPECT_EQ(printed, "");
        }
        else
        {
            EXPECT_EQ(dma_buf, nullptr);
            EXPECT_EQ(printed, "dma_buf plane layout does not fit in 32 bits!\n");
        }
    }
}

// A missing DRM description is an ordinary failure with a message and a null result, not an
// assertion, and the same holds for the invalid format.
TEST(Layout, FormatWithoutDrmDescriptionFails)
{
    for (qarn_tpi_format format : {F(A2Y10U10V10), QARN_TPI_FORMAT_INVALID})
    {
        qarn_test_capture captured_out(STDOUT_FILENO);
        EXPECT_EQ(qarn_tpi_create_dma_buf(16, 16, format, 0, true), nullptr);
        EXPECT_EQ(captured_out.finish(), "Failed to get DRM format!\n");
    }
}

// The result is 64 times the coding unit: 16 gives 1024, 24 gives 1536 and 32 gives 2048. Plane 0
// uses the first unit in the format's name and the later planes use the second, so plane 2 of
// CU32_CU24 gives 1536.
TEST(Layout, AfrcPageStrideFollowsTheCodingUnitOfEachPlane)
{
    EXPECT_EQ(qarn_tpi_get_afrc_page_stride(F(A8B8G8R8_AFRC_CU16), 0), 1024u);
    EXPECT_EQ(qarn_tpi_get_afrc_page_stride(F(A8B8G8R8_AFRC_CU24), 0), 1536u);
    EXPECT_EQ(qarn_tpi_get_afrc_page_stride(F(A8B8G8R8_AFRC_CU32), 0), 2048u);
    EXPECT_EQ(qarn_tpi_get_afrc_page_stride(F(NV12_AFRC_CU16_CU32), 0), 1024u);
    EXPECT_EQ(qarn_tpi_get_afrc_page_stride(F(NV12_AFRC_CU16_CU32), 1), 2048u);
    EXPECT_EQ(qarn_tpi_get_afrc_page_stride(F(YU12_AFRC_CU32_CU24), 2), 1536u);
}

TEST(Layout, DrmFourccFacts)
{
    struct fourcc_case
    {
        const char *code;
        int planes;
        bool yuv;
    };
    // A fourcc has four characters, so shorter codes are padded with spaces. Unknown codes report
    // 0 planes and not YUV instead of failing.
    const fourcc_case cases[] = {
        {"AB24", 1, false}, {"R8  ", 1, false}, {"AB4H", 1, false},     {"YUYV", 1, true}, {"Y0L2", 1, true},
        {"YU08", 1, true},  {"NV12", 2, true},  {"P010", 2, true},      {"NV15", 2, true}, {"YU12", 3, true},
        {"Q410", 3, true},  {"ZZZZ", 0, false}, {"\0\0\0\0", 0, false},
    };
    for (const fourcc_case &c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(drm_fourcc_format_get_num_planes(qarn_tpi_test_fourcc(c.code)), c.planes);
        EXPECT_EQ(drm_fourcc_format_is_yuv(qarn_tpi_test_fourcc(c.code)), c.yuv);
    }
}

// A zero width or height trips an assertion on the block count, unlike a negative width, which is
// reported as a layout that does not fit.
TEST(LayoutDeathTest, RulesAFormatCannotMeetAreAssertions)
{
    EXPECT_DEATH(qarn_tpi_create_dma_buf(0, 16, F(NV12_BT601_NARROW), 0, true),
                 qarn_tpi_test_assert_regex("blocks_x != 0"));
    EXPECT_DEATH(qarn_tpi_create_dma_buf(16, 0, F(A8B8G8R8), 0, true),
                 qarn_tpi_test_assert_regex("blocks_y != 0"));
    // Asking for the page stride of a format that is not AFRC is a caller error. The asserted
    // expression is a plain 0, so that is all the pattern can name.
    EXPECT_DEATH(qarn_tpi_get_afrc_page_stride(F(A8B8G8R8), 0), qarn_tpi_test_assert_regex("0"));
    // Destroying null is not a no-op, so callers must check the result of a failed creation first.
    EXPECT_DEATH(qarn_tpi_destroy_dma_buf(nullptr), qarn_tpi_test_assert_regex("dma_buf != NULL"));
}

} // namespace
