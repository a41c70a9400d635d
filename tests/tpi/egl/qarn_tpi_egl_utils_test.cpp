/*
 * Checks how the EGL helpers list, translate and filter configurations, using a fake EGL in place
 * of a driver. A test builds attribute maps with rgb_config or yuv_config, installs them with
 * qarn_fake_egl_set_configs and then refers to one by its position in that list through
 * qarn_fake_egl_config, so installing has to come before the first query. The table-driven tests
 * lean on that position: case i uses configuration i, or the row names the index. An attribute
 * erased from a map stands for one that EGL does not report.
 */
#include "qarn_tpi_egl_utils.h"

#include "qarn_fake_egl.h"
#include "qarn_tpi_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

const EGLDisplay display = (EGLDisplay)0x1;

// Returns a full set of attributes, so that a test changes or erases just the one it is about.
// Unless changed, a configuration has fixed-point components, an RGB buffer, level 0 and native
// visual type 0, and supports both windows and pbuffers.
qarn_fake_egl_attribs rgb_config(EGLint red, EGLint green, EGLint blue, EGLint alpha,
                                 EGLint surfaces = EGL_WINDOW_BIT | EGL_PBUFFER_BIT)
{
    return {{EGL_RED_SIZE, red},
            {EGL_GREEN_SIZE, green},
            {EGL_BLUE_SIZE, blue},
            {EGL_ALPHA_SIZE, alpha},
            {EGL_SURFACE_TYPE, surfaces},
            {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT},
            {EGL_NATIVE_VISUAL_TYPE, 0},
            {EGL_NATIVE_VISUAL_ID, 0},
            {EGL_LEVEL, 0},
            {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT},
            {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER}};
}

struct yuv_attribs
{
    // The tables below fill these by position: {YUV, 2, S420, LIMITED, CSC709, BPP8} is two
    // planes, 4:2:0, limited range, BT.709, 8 bits per plane. All six share one type, so
    // reordering them would still compile and silently change the meaning of every row.
    EGLint order, planes, subsample, range, csc, bpp;
};

qarn_fake_egl_attribs yuv_config(const yuv_attribs &yuv, EGLint surfaces = EGL_WINDOW_BIT)
{
    // The overrides must follow this call, since they replace the visual type 0 and the RGB buffer
    // type that it stores. The channel sizes stay 0.
    qarn_fake_egl_attribs config = rgb_config(0, 0, 0, 0, surfaces);
    // The compatibility helper also treats a configuration of this visual type as YUV when its
    // buffer type is RGB; the yuv_visual case further down depends on that.
    config[EGL_NATIVE_VISUAL_TYPE] = 1;
    config[EGL_COLOR_BUFFER_TYPE] = EGL_YUV_BUFFER_EXT;
    config[EGL_YUV_ORDER_EXT] = yuv.order;
    config[EGL_YUV_NUMBER_OF_PLANES_EXT] = yuv.planes;
    config[EGL_YUV_SUBSAMPLE_EXT] = yuv.subsample;
    config[EGL_YUV_DEPTH_RANGE_EXT] = yuv.range;
    config[EGL_YUV_CSC_STANDARD_EXT] = yuv.csc;
    config[EGL_YUV_PLANE_BPP_EXT] = yuv.bpp;
    return config;
}

const EGLint LIMITED = EGL_YUV_DEPTH_RANGE_LIMITED_EXT;
const EGLint FULL = EGL_YUV_DEPTH_RANGE_FULL_EXT;
const EGLint CSC601 = EGL_YUV_CSC_STANDARD_601_EXT;
const EGLint CSC709 = EGL_YUV_CSC_STANDARD_709_EXT;
const EGLint CSC2020 = EGL_YUV_CSC_STANDARD_2020_EXT;
const EGLint S420 = EGL_YUV_SUBSAMPLE_4_2_0_EXT;
const EGLint S422 = EGL_YUV_SUBSAMPLE_4_2_2_EXT;
const EGLint S444 = EGL_YUV_SUBSAMPLE_4_4_4_EXT;
const EGLint BPP8 = EGL_YUV_PLANE_BPP_8_EXT;
const EGLint BPP10 = EGL_YUV_PLANE_BPP_10_EXT;
const EGLint YUV = EGL_YUV_ORDER_YUV_EXT;
const EGLint YVU = EGL_YUV_ORDER_YVU_EXT;
const EGLint AYUV = EGL_YUV_ORDER_AYUV_EXT;
const EGLint YUYV = EGL_YUV_ORDER_YUYV_EXT;

const yuv_attribs nv12_709_limited = {YUV, 2, S420, LIMITED, CSC709, BPP8};

// The YUV window configurations land on positions 1, 3, 5, 7 and 9, which is where the expected
// handles below come from. The count argument works both ways: capacity on the way in, a number of
// configurations on the way out.
TEST(qarn_tpi_egl_yuv_configs, capacity_versus_count)
{
    /* Five YUV window configurations among RGB ones, and one YUV pbuffer-only one that the
     * window request never returns. */
    std::vector<qarn_fake_egl_attribs> configs;
    configs.push_back(rgb_config(8, 8, 8, 8));
    for (int i = 0; i < 5; i++)
    {
        configs.push_back(yuv_config(nv12_709_limited));
        configs.push_back(rgb_config(5, 6, 5, 0));
    }
    configs.push_back(yuv_config(nv12_709_limited, EGL_PBUFFER_BIT));
    qarn_fake_egl_set_configs(configs);

    EGLConfig out[8] = {};
    // With room for 2 the call reports 2, not the 5 that exist, so a full array does not tell the
    // caller whether more were left out. The slot after the second must stay untouched.
    int count = 2;
    EXPECT_TRUE(qarn_tpi_egl_get_yuv_configs(display, out, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], qarn_fake_egl_config(1));
    EXPECT_EQ(out[1], qarn_fake_egl_config(3));
    EXPECT_EQ(out[2], (EGLConfig)NULL);

    // The null array selects counting, not the capacity of 0: the same 0 with a real array,
    // further down, reports 0 instead of 5.
    count = 0;
    EXPECT_TRUE(qarn_tpi_egl_get_yuv_configs(display, NULL, &count));
    EXPECT_EQ(count, 5);

    count = 8;
    EXPECT_TRUE(qarn_tpi_egl_get_yuv_configs(display, out, &count));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(out[4], qarn_fake_egl_config(9));

    count = 0;
    EXPECT_TRUE(qarn_tpi_egl_get_yuv_configs(display, out, &count));
    EXPECT_EQ(count, 0);

    qarn_fake_egl_fail_choose(true);
    // The count goes in as 8 and has to come back as 0 on failure, so a caller that ignores the
    // result does not walk over stale handles.
    count = 8;
    EXPECT_FALSE(qarn_tpi_egl_get_yuv_configs(display, out, &count));
    EXPECT_EQ(count, 0);
}

// A single attribute can change the answer. From NV12, the order YVU leads to NV21, three planes
// to YU12 or YV12, and 4:2:2 to NV16. With 10 bits per plane, the AYUV order is Y410 at 4:4:4 but
// Y0L2 at 4:2:0. A combination without a format of its own gives QARN_TPI_FORMAT_INVALID, not the
// nearest match.
TEST(qarn_tpi_egl_yuv_configs, format_of_a_yuv_config)
{
    struct
    {
        yuv_attribs yuv;
        int format;
    } cases[] = {
        {nv12_709_limited, QARN_TPI_FORMAT_NV12_BT709_NARROW},
        {{YUV, 2, S420, LIMITED, CSC709, BPP10}, QARN_TPI_FORMAT_INVALID},
        {{AYUV, 1, S444, LIMITED, CSC601, BPP8}, QARN_TPI_FORMAT_AYUV_BT601_NARROW},
        {{AYUV, 1, S444, FULL, CSC2020, BPP8}, QARN_TPI_FORMAT_AYUV_BT2020_WIDE},
        {{YUYV, 1, S422, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_YUYV_BT709_WIDE},
        {{YVU, 2, S420, FULL, CSC601, BPP8}, QARN_TPI_FORMAT_NV21_BT601_WIDE},
        {{YUV, 2, S422, LIMITED, CSC2020, BPP8}, QARN_TPI_FORMAT_NV16_BT2020_NARROW},
        {{YVU, 3, S420, LIMITED, CSC601, BPP8}, QARN_TPI_FORMAT_YV12_BT601_NARROW},
        {{YUV, 3, S420, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_YU12_BT709_WIDE},
        /* 4:4:4 rows list narrow first, while the catalogue lists wide first. */
        {{YUV, 3, S444, LIMITED, CSC601, BPP8}, QARN_TPI_FORMAT_YUV444_8BIT_BT601_NARROW},
        {{YUV, 3, S444, FULL, CSC601, BPP8}, QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE},
        {{YUV, 3, S444, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_YUV444_10BIT_BT2020_WIDE},
        {{YUV, 3, S444, LIMITED, CSC709, BPP10}, QARN_TPI_FORMAT_YUV444_10BIT_BT709_NARROW},
        {{AYUV, 1, S444, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_Y410},
        {{YUYV, 1, S422, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_Y210},
        {{AYUV, 1, S420, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_Y0L2},
        {{YUV, 2, S422, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_P210},
        {{YUV, 2, S420, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_P010},
        /* The single 10-bit rows exist only for BT.2020 full range. */
        {{YUV, 2, S420, LIMITED, CSC2020, BPP10}, QARN_TPI_FORMAT_INVALID},
        {{YUV, 2, S420, FULL, CSC601, BPP10}, QARN_TPI_FORMAT_INVALID},
    };
    std::vector<qarn_fake_egl_attribs> configs;
    // One configuration is pushed per case and in the same order, so that index i below means the
    // same row in both lists.
    for (const auto &c : cases)
    {
        configs.push_back(yuv_config(c.yuv));
    }
    qarn_fake_egl_set_configs(configs);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        EXPECT_EQ((int)qarn_tpi_egl_get_tpi_format_from_yuv_config(display, qarn_fake_egl_config(i)),
                  cases[i].format)
            << "case " << i;
    }
}

// Channel sizes must be equal, not merely large enough: an 8-8-8-8 configuration refuses X8B8G8R8,
// which has no alpha bits. Channel order and AFBC compression make no difference, so B8G8R8A8 and
// A8B8G8R8_AFBC both match that same configuration.
TEST(qarn_tpi_egl_config_compatible, rgb_and_float_configs)
{
    // This one still has to match A8B8G8R8, so a missing component type counts as fixed point and
    // is not an error.
    qarn_fake_egl_attribs no_component_type = rgb_config(8, 8, 8, 8);
    no_component_type.erase(EGL_COLOR_COMPONENT_TYPE_EXT);
    // Configurations 3 and 4 have the same 16-bit sizes and differ only in the component type. The
    // fixed-point one must refuse the half-float format, which shows that sizes alone are not
    // enough.
    qarn_fake_egl_attribs float_config = rgb_config(16, 16, 16, 16);
    float_config[EGL_COLOR_COMPONENT_TYPE_EXT] = EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT;
    // The sizes would suit X8B8G8R8 and the buffer type is still RGB, yet the visual type makes
    // this configuration accept YUV formats and refuse that one.
    qarn_fake_egl_attribs yuv_visual = rgb_config(8, 8, 8, 0);
    yuv_visual[EGL_NATIVE_VISUAL_TYPE] = 1;
    qarn_fake_egl_set_configs({rgb_config(8, 8, 8, 8), rgb_config(5, 6, 5, 0), no_component_type,
                               float_config, rgb_config(16, 16, 16, 16), yuv_visual,
                               rgb_config(10, 10, 10, 2)});

    struct
    {
        // An index into the list installed above; inserting a configuration there changes what the
        // later indices refer to.
        size_t config;
        qarn_tpi_format format;
        bool compatible;
    } cases[] = {
        {0, QARN_TPI_FORMAT_A8B8G8R8, true},
        {0, QARN_TPI_FORMAT_X8B8G8R8, false},
        {0, QARN_TPI_FORMAT_B8G8R8A8, true},
        {0, QARN_TPI_FORMAT_A8B8G8R8_AFBC, true},
        {0, QARN_TPI_FORMAT_R8, false},
        {1, QARN_TPI_FORMAT_R5G6B5, true},
        {1, QARN_TPI_FORMAT_B5G6R5_AFBC_TILED, true},
        {1, QARN_TPI_FORMAT_A8B8G8R8, false},
        {2, QARN_TPI_FORMAT_A8B8G8R8, true},
        {3, QARN_TPI_FORMAT_A16B16G16R16_FLOAT, true},
        {3, QARN_TPI_FORMAT_A8B8G8R8, false},
        {4, QARN_TPI_FORMAT_A16B16G16R16_FLOAT, false},
        {5, QARN_TPI_FORMAT_NV12_BT601_NARROW, true},
        {5, QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC, true},
        {5, QARN_TPI_FORMAT_X8B8G8R8, false},
        {6, QARN_TPI_FORMAT_A2B10G10R10, true},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(
            qarn_tpi_egl_get_config_compatible_with_format(display, qarn_fake_egl_config(c.config), c.format),
            c.compatible)
            << "config " << c.config << " " << qarn_tpi_format_get_name(c.format);
    }
}

// Subsampling, range, colour standard and depth must all agree with the format, and a depth of 0
// is refused rather than taken as a wildcard. The plane count is treated differently: a
// three-plane configuration is accepted for NV12_BT709_WIDE but refused for NV12_AFRC_CU16_CU16.
// Comparing planes for all formats would therefore break the first of these rows.
TEST(qarn_tpi_egl_config_compatible, yuv_buffer_configs)
{
    struct
    {
        yuv_attribs yuv;
        qarn_tpi_format format;
        bool compatible;
    } cases[] = {
        {nv12_709_limited, QARN_TPI_FORMAT_NV12_BT709_NARROW, true},
        {nv12_709_limited, QARN_TPI_FORMAT_NV12_BT709_WIDE, false},
        {nv12_709_limited, QARN_TPI_FORMAT_NV12_BT601_NARROW, false},
        {nv12_709_limited, QARN_TPI_FORMAT_NV16_BT709_NARROW, false},
        {nv12_709_limited, QARN_TPI_FORMAT_A8B8G8R8, false},
        {{YUV, 2, S420, LIMITED, CSC709, BPP10}, QARN_TPI_FORMAT_NV12_BT709_NARROW, false},
        {{YUV, 2, S420, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_P010, true},
        {{YUV, 2, S420, FULL, CSC2020, BPP8}, QARN_TPI_FORMAT_P010, false},
        {{YUV, 2, S420, FULL, CSC2020, 0}, QARN_TPI_FORMAT_P010, false},
        /* Half-float formats are never 8 bpp; none is YUV, so the fourcc refuses first. */
        {{YUV, 2, S420, FULL, CSC2020, BPP8}, QARN_TPI_FORMAT_A16B16G16R16_FLOAT, false},
        /* AFRC: the order and the plane count are checked too. */
        {{YUV, 2, S420, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_NV12_AFRC_CU16_CU16, true},
        {{YVU, 2, S420, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_NV12_AFRC_CU16_CU16, false},
        {{YUV, 3, S420, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_NV12_AFRC_CU16_CU16, false},
        {{YUV, 3, S420, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_NV12_BT709_WIDE, true},
        {{YUV, 3, S420, FULL, CSC709, BPP8}, QARN_TPI_FORMAT_YU12_AFRC_CU24_CU16, true},
        /* AYUV-ordered fourccs need the AYUV order. */
        {{AYUV, 1, S444, LIMITED, CSC601, BPP8}, QARN_TPI_FORMAT_AYUV_BT601_NARROW, true},
        {{YUV, 1, S444, LIMITED, CSC601, BPP8}, QARN_TPI_FORMAT_AYUV_BT601_NARROW, false},
        {{AYUV, 1, S420, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_Y0L2, true},
        {{YUYV, 1, S422, FULL, CSC2020, BPP10}, QARN_TPI_FORMAT_Y210, true},
        {{YUV, 3, S444, FULL, CSC601, BPP8}, QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE, true},
    };
    std::vector<qarn_fake_egl_attribs> configs;
    for (const auto &c : cases)
    {
        configs.push_back(yuv_config(c.yuv));
    }
    qarn_fake_egl_set_configs(configs);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        EXPECT_EQ(
            qarn_tpi_egl_get_config_compatible_with_format(display, qarn_fake_egl_config(i), cases[i].format),
            cases[i].compatible)
            << "case " << i << " " << qarn_tpi_format_get_name(cases[i].format);
    }
}

TEST(qarn_tpi_egl_choose_exact, exact_filter_capacity_and_count)
{
    /* Alpha 8, 0, 8, 0, 0: an at-least request for alpha 0 returns all five. */
    qarn_fake_egl_set_configs({rgb_config(8, 8, 8, 8), rgb_config(8, 8, 8, 0), rgb_config(8, 8, 8, 8),
                               rgb_config(8, 8, 8, 0), rgb_config(8, 8, 8, 0)});
    // Sizes in an EGL request are minimums, so alpha 0 here means 0 or more. The array no_alpha
    // below holds the same pair but is compared for equality, which leaves positions 1, 3 and 4.
    const EGLint attribs[] = {EGL_ALPHA_SIZE, 0, EGL_NONE};
    // A count of -1 is never a valid result, so a call that leaves it unwritten cannot pass.
    EGLint count = -1;
    EGLConfig out[8] = {};
    ASSERT_EQ(eglChooseConfig(display, attribs, out, 8, &count), EGL_TRUE);
    EXPECT_EQ(count, 5);

    const EGLint no_alpha[] = {EGL_ALPHA_SIZE, 0, EGL_NONE};
    count = -1;
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, no_alpha, out, 8, &count), EGL_TRUE);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out[0], qarn_fake_egl_config(1));
    EXPECT_EQ(out[1], qarn_fake_egl_config(3));
    EXPECT_EQ(out[2], qarn_fake_egl_config(4));

    /* Capacity 1: one copied, the number kept reported. */
    EGLConfig one[2] = {};
    // Unlike qarn_tpi_egl_get_yuv_configs, this reports how many passed the filter, 3, although
    // only 1 fits. A caller must not take it for the number of handles written, since one[1] stays
    // null.
    count = -1;
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, no_alpha, one, 1, &count), EGL_TRUE);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(one[0], qarn_fake_egl_config(1));
    EXPECT_EQ(one[1], (EGLConfig)NULL);

    /* No array: only the count. */
    count = -1;
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, no_alpha, NULL, 0, &count), EGL_TRUE);
    EXPECT_EQ(count, 3);

    /* No exact list, and EGL_DONT_CARE pairs, keep everything; a level is always compared. */
    count = -1;
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, NULL, out, 8, &count), EGL_TRUE);
    EXPECT_EQ(count, 5);
    const EGLint dont_care[] = {EGL_ALPHA_SIZE, EGL_DONT_CARE, EGL_NONE};
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, dont_care, out, 8, &count), EGL_TRUE);
    EXPECT_EQ(count, 5);
    // EGL_DONT_CARE is -1, which is also a possible level, so for EGL_LEVEL it is compared as a
    // number. The configurations are all at level 0, so none is kept.
    const EGLint level_dont_care[] = {EGL_LEVEL, EGL_DONT_CARE, EGL_NONE};
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, level_dont_care, out, 8, &count), EGL_TRUE);
    EXPECT_EQ(count, 0);
    // All pairs have to hold together: each configuration has level 0, but only positions 0 and 2
    // have alpha 8.
    const EGLint level_zero_alpha_8[] = {EGL_LEVEL, 0, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, level_zero_alpha_8, out, 8, &count),
              EGL_TRUE);
    EXPECT_EQ(count, 2);

    /* Nothing matches: true with a count of 0. */
    const EGLint too_deep[] = {EGL_RED_SIZE, 10, EGL_NONE};
    // An empty result still counts as success, so a caller has to look at the count before using a
    // handle. Red 10 exceeds the 8 bits of each configuration, so the at-least request already
    // finds nothing and the exact list has nothing left to filter.
    count = -1;
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, too_deep, no_alpha, out, 8, &count), EGL_TRUE);
    EXPECT_EQ(count, 0);
}

TEST(qarn_tpi_egl_choose_exact, failures)
{
    qarn_fake_egl_set_configs({rgb_config(8, 8, 8, 8), rgb_config(8, 8, 8, 0)});
    const EGLint attribs[] = {EGL_NONE};
    EGLConfig out[4];
    EGLint count = -1;
    /* An attribute no configuration has cannot be compared. */
    const EGLint unknown[] = {EGL_TRANSPARENT_RED_VALUE, 0, EGL_NONE};
    // rgb_config stores no transparent red value, so the comparison has nothing to read. The whole
    // call fails; the configuration is not just dropped from the result.
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, unknown, out, 4, &count), EGL_FALSE);
    qarn_fake_egl_fail_choose(true);
    // Without an exact list no attribute is compared, so this failure can come only from the step
    // that chooses the configurations.
    EXPECT_EQ(qarn_tpi_egl_choose_exact_configs(display, attribs, NULL, out, 4, &count), EGL_FALSE);
}

// The suite name ends in DeathTest because gtest runs such suites before the others. Each
// EXPECT_DEATH makes its call in a child process, so the abort leaves the list installed here
// intact for the next one.
TEST(qarn_tpi_egl_utils_DeathTest, unreadable_attributes_assert)
{
    // Each broken configuration lacks a single attribute and is otherwise complete, so the
    // assertion that fires can be tied to that attribute.
    qarn_fake_egl_attribs no_visual_id = yuv_config(nv12_709_limited);
    no_visual_id.erase(EGL_NATIVE_VISUAL_ID);
    qarn_fake_egl_attribs no_order = yuv_config(nv12_709_limited);
    no_order.erase(EGL_YUV_ORDER_EXT);
    qarn_fake_egl_set_configs({no_visual_id, no_order, rgb_config(8, 8, 8, 8)});
    int count = 4;
    EGLConfig out[4];
    // An incomplete configuration stops the whole listing; it is not skipped in favour of the
    // complete ones.
    EXPECT_DEATH(qarn_tpi_egl_get_yuv_configs(display, out, &count), qarn_tpi_test_assert_regex("bres"));
    EXPECT_DEATH(qarn_tpi_egl_get_tpi_format_from_yuv_config(display, qarn_fake_egl_config(1)),
                 qarn_tpi_test_assert_regex("res") + ", file ../tpi/egl/src/qarn_tpi_egl_utils.cpp");
    // Configuration 2 is complete, and one like it answers true or false for other formats in the
    // tests above, so here it is the format that trips the assertion.
    EXPECT_DEATH(qarn_tpi_egl_get_config_compatible_with_format(display, qarn_fake_egl_config(2),
                                                                QARN_TPI_FORMAT_A2Y10U10V10),
                 qarn_tpi_test_assert_regex("conv_res"));
}

TEST(qarn_tpi_egl_utils_DeathTest, meaningless_yuv_attributes_print_then_assert)
{
    // The attributes are present but 0, which is none of their EGL values, so reading them
    // succeeds and the check on the value has to catch them. Row i zeroes the attribute that
    // messages[i] names, so the two lists must keep the same order.
    qarn_fake_egl_set_configs({yuv_config({YUV, 2, 0, LIMITED, CSC709, BPP8}),
                               yuv_config({YUV, 2, S420, LIMITED, 0, BPP8}),
                               yuv_config({YUV, 2, S420, 0, CSC709, BPP8})});
    const char *messages[] = {
        "Missing EGL_YUV_SUBSAMPLE_EXT config attribute for EGL_YUV_BUFFER_EXT buffer\n",
        "Missing EGL_YUV_CSC_STANDARD_EXT config attribute for EGL_YUV_BUFFER_EXT buffer\n",
        "Missing EGL_YUV_DEPTH_RANGE_EXT config attribute for EGL_YUV_BUFFER_EXT buffer\n"};
    for (size_t i = 0; i < 3; i++)
    {
        // A death test matches what the child writes to stderr, while the message is printed to
        // stdout, so the redirect has to come before the call. The line number is matched as
        // digits only, which lets the source shift without breaking the test; the file and
        // function names are expected as written.
        EXPECT_DEATH(
            {
                qarn_tpi_test_stdout_to_stderr();
                qarn_tpi_egl_get_config_compatible_with_format(display, qarn_fake_egl_config(i),
                                                               QARN_TPI_FORMAT_NV12_BT709_NARROW);
            },
            std::string(messages[i]) + qarn_tpi_test_assert_regex("0") +
                ", file ../tpi/egl/src/qarn_tpi_egl_utils.cpp, line [0-9]+, function "
                "qarn_tpi_egl_get_config_compatible_with_format")
            << i;
    }
}

} // namespace
