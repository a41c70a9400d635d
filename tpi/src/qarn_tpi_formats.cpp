/*
 * Answers questions about a pixel format from one constant table that holds a printable name and a
 * tag set per format. The format list expands into the table rows, so a format value doubles as
 * its row index and the list order has to equal the enum order; the compile-time checks pin the
 * row count and the values at family borders. A range check guards both lookups: the name getter
 * turns a bad value into a fixed string, while the tag getter asserts. The tag predicates are
 * built on that getter and inherit its precondition.
 */
#include "qarn_tpi_formats.h"

#include "qarn_tpi_assert.h"

namespace
{

struct format_table_entry
{
    const char *name;
    qarn_tpi_tag tags;
};

#define QARN_TPIP_X_ROW(name, tags, fourcc, modifier, colour) {"QARN_TPI_FORMAT_" #name, (tags)},
const format_table_entry format_table[] = {QARN_TPIP_FORMAT_LIST(QARN_TPIP_X_ROW)};
#undef QARN_TPIP_X_ROW

static_assert(sizeof(format_table) / sizeof(format_table[0]) == QARN_TPI_FORMAT_COUNT, "one row per format");

/* Family boundaries, so that a slip in the generated list shows at compile time. */
static_assert(QARN_TPI_FORMAT_YUYV_BT2020_WIDE == 35, "linear 8-bit YUV");
static_assert(QARN_TPI_FORMAT_AYUV_BT601_NARROW == 36, "AYUV");
static_assert(QARN_TPI_FORMAT_Y0L2 == 42 && QARN_TPI_FORMAT_A2Y10U10V10 == 47, "10-bit YUV");
static_assert(QARN_TPI_FORMAT_Y16_U16V16_420 == 52, "16-bit YUV");
static_assert(QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE == 53 && QARN_TPI_FORMAT_YUV444_10BIT_BT601_WIDE == 59,
              "4:4:4");
static_assert(QARN_TPI_FORMAT_A8B8G8R8_AFBC == 65 && QARN_TPI_FORMAT_A2B10G10R10_AFBC_USM == 111, "RGB AFBC");
static_assert(QARN_TPI_FORMAT_YUV420_8BIT_BT601_NARROW_AFBC == 112 &&
                  QARN_TPI_FORMAT_YUV422_10BIT_AFBC == 121,
              "YUV AFBC");
static_assert(QARN_TPI_FORMAT_YUV422_10BIT_AFBC_WIDEBLK == 135 &&
                  QARN_TPI_FORMAT_YUV422_10BIT_AFBC_WIDEBLK_TILED == 159,
              "YUV AFBC");
static_assert(QARN_TPI_FORMAT_YUV420_10BIT_AFBC_64X4_64X4 == 160 &&
                  QARN_TPI_FORMAT_YUV422_8BIT_BT709_WIDE_AFBC_32X8_64X4 == 179,
              "multi-plane YUV AFBC");
static_assert(QARN_TPI_FORMAT_R8G8B8A8 == 180 && QARN_TPI_FORMAT_A16B16G16R16_FLOAT == 202, "linear RGB");
static_assert(QARN_TPI_FORMAT_Y8_U8V8_BL_420_BT601_NARROW == 203 &&
                  QARN_TPI_FORMAT_Y10X6_U10X6V10X6_BL_420 == 216,
              "block-linear YUV");
static_assert(QARN_TPI_FORMAT_B8G8R8_AFRC_CU16 == 217 && QARN_TPI_FORMAT_A8B8G8R8_AFRC_SCAN_CU32 == 228,
              "RGB AFRC");
static_assert(QARN_TPI_FORMAT_NV12_AFRC_CU16_CU16 == 229, "YUV AFRC");

} // namespace

bool qarn_tpi_format_is_valid(qarn_tpi_format format)
{
    // The unsigned cast turns a negative value into a huge one, so this single comparison rejects
    // both ends of the range.
    return (unsigned)format < (unsigned)QARN_TPI_FORMAT_COUNT;
}

const char *qarn_tpi_format_get_name(qarn_tpi_format format)
{
    if (!qarn_tpi_format_is_valid(format))
    {
        return "<invalid qarn_tpi_format>";
    }
    return format_table[format].name;
}

qarn_tpi_tag qarn_tpi_format_get_tags(qarn_tpi_format format)
{
    QARN_TPI_ASSERT(qarn_tpi_format_is_valid(format));
    return format_table[format].tags;
}

bool qarn_tpi_format_has_tags_masked(qarn_tpi_format format, qarn_tpi_tag tag_mask, qarn_tpi_tag tag_value)
{
    // A value bit outside the mask could not match, because masking clears it in the format's
    // tags, so such a call counts as a caller error.
    QARN_TPI_ASSERT((tag_value & ~tag_mask) == 0);
    return (qarn_tpi_format_get_tags(format) & tag_mask) == tag_value;
}

bool qarn_tpi_egl_is_yuv_format(qarn_tpi_format format)
{
    return qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_YUV, QARN_TPI_TAG_YUV);
}
