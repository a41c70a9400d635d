#ifndef QARN_TPI_FORMATS_H
#define QARN_TPI_FORMATS_H

/* The pixel-format catalogue: 391 formats with names, tag words and DRM descriptions,
 * iteration by tag mask and value, the GPU-support filter, and the mapping to and from
 * DRM descriptions (fourcc, format modifier, colour code). */

#include <stdint.h>

#include "qarn_tpi_format_list.h"

typedef enum
{
    QARN_TPI_FORMAT_INVALID = -1,
#define QARN_TPIP_X_ENUM(name, tags, fourcc, modifier, colour) QARN_TPI_FORMAT_##name,
    QARN_TPIP_FORMAT_LIST(QARN_TPIP_X_ENUM)
#undef QARN_TPIP_X_ENUM
} qarn_tpi_format;

/* Number of formats; valid formats are 0 to QARN_TPI_FORMAT_COUNT - 1. */
#define QARN_TPI_FORMAT_COUNT 391
static_assert(QARN_TPI_FORMAT_YV12_AFRC_SCAN_CU32_CU32 == QARN_TPI_FORMAT_COUNT - 1, "catalogue size");

/* Pixmaps use the same numbering. */
typedef qarn_tpi_format qarn_tpi_egl_pixmap_format;
#define QARN_TPI_EGL_PIXMAP_FORMAT_INVALID QARN_TPI_FORMAT_INVALID

typedef uint64_t qarn_tpi_tag;

#define QARN_TPI_TAG_UNCOMPRESSED   ((qarn_tpi_tag)QARN_TPIP_T_UNCOMPRESSED)
#define QARN_TPI_TAG_YUV            ((qarn_tpi_tag)QARN_TPIP_T_YUV)
#define QARN_TPI_TAG_BIT2           ((qarn_tpi_tag)QARN_TPIP_T_BIT2)
#define QARN_TPI_TAG_AFBC           ((qarn_tpi_tag)QARN_TPIP_T_AFBC)
#define QARN_TPI_TAG_AFBC_TILED     ((qarn_tpi_tag)QARN_TPIP_T_AFBC_TILED)
#define QARN_TPI_TAG_AFBC_BCH       ((qarn_tpi_tag)QARN_TPIP_T_AFBC_BCH)
#define QARN_TPI_TAG_AFBC_USM       ((qarn_tpi_tag)QARN_TPIP_T_AFBC_USM)
#define QARN_TPI_TAG_FLOAT          ((qarn_tpi_tag)QARN_TPIP_T_FLOAT)
#define QARN_TPI_TAG_BT601          ((qarn_tpi_tag)QARN_TPIP_T_BT601)
#define QARN_TPI_TAG_BT709          ((qarn_tpi_tag)QARN_TPIP_T_BT709)
#define QARN_TPI_TAG_BT2020         ((qarn_tpi_tag)QARN_TPIP_T_BT2020)
#define QARN_TPI_TAG_NARROW         ((qarn_tpi_tag)QARN_TPIP_T_NARROW)
#define QARN_TPI_TAG_WIDE           ((qarn_tpi_tag)QARN_TPIP_T_WIDE)
#define QARN_TPI_TAG_10BIT          ((qarn_tpi_tag)QARN_TPIP_T_10BIT)
#define QARN_TPI_TAG_16BIT          ((qarn_tpi_tag)QARN_TPIP_T_16BIT)
#define QARN_TPI_TAG_AFBC_WIDEBLK   ((qarn_tpi_tag)QARN_TPIP_T_AFBC_WIDEBLK)
#define QARN_TPI_TAG_AFBC_32X8_64X4 ((qarn_tpi_tag)QARN_TPIP_T_AFBC_32X8_64X4)
#define QARN_TPI_TAG_AFBC_64X4_64X4 ((qarn_tpi_tag)QARN_TPIP_T_AFBC_64X4_64X4)
#define QARN_TPI_TAG_AFBC_SPLITBLK  ((qarn_tpi_tag)QARN_TPIP_T_AFBC_SPLITBLK)
#define QARN_TPI_TAG_YUV444_8BIT    ((qarn_tpi_tag)QARN_TPIP_T_YUV444_8BIT)
#define QARN_TPI_TAG_YUV444_10BIT   ((qarn_tpi_tag)QARN_TPIP_T_YUV444_10BIT)
#define QARN_TPI_TAG_PACKED_10BIT   ((qarn_tpi_tag)QARN_TPIP_T_PACKED_10BIT)
#define QARN_TPI_TAG_BIT22          ((qarn_tpi_tag)QARN_TPIP_T_BIT22)
#define QARN_TPI_TAG_BIT23          ((qarn_tpi_tag)QARN_TPIP_T_BIT23)
#define QARN_TPI_TAG_AFRC           ((qarn_tpi_tag)QARN_TPIP_T_AFRC)
#define QARN_TPI_TAG_AFRC_P0_CU16   ((qarn_tpi_tag)QARN_TPIP_T_AFRC_P0_CU16)
#define QARN_TPI_TAG_AFRC_P0_CU24   ((qarn_tpi_tag)QARN_TPIP_T_AFRC_P0_CU24)
#define QARN_TPI_TAG_AFRC_P0_CU32   ((qarn_tpi_tag)QARN_TPIP_T_AFRC_P0_CU32)
#define QARN_TPI_TAG_AFRC_P1_CU16   ((qarn_tpi_tag)QARN_TPIP_T_AFRC_P1_CU16)
#define QARN_TPI_TAG_AFRC_P1_CU24   ((qarn_tpi_tag)QARN_TPIP_T_AFRC_P1_CU24)
#define QARN_TPI_TAG_AFRC_P1_CU32   ((qarn_tpi_tag)QARN_TPIP_T_AFRC_P1_CU32)
#define QARN_TPI_TAG_AFRC_SCAN      ((qarn_tpi_tag)QARN_TPIP_T_AFRC_SCAN)
#define QARN_TPI_TAG_BLOCK_LINEAR   ((qarn_tpi_tag)QARN_TPIP_T_BLOCK_LINEAR)

/* Support requests; at least one bit must be set when a request is made. */
typedef enum
{
    QARN_TPI_SUPPORT_NONE = 0, /* no support filter (iteration only) */
    QARN_TPI_SUPPORT_BIT0 = 0x1,
    QARN_TPI_SUPPORT_BIT1 = 0x2,
    QARN_TPI_SUPPORT_GPU = 0x3,
} qarn_tpi_support;

/* Colour codes of the DRM description. */
#define QARN_TPI_COLOUR_BT601  1u
#define QARN_TPI_COLOUR_BT709  2u
#define QARN_TPI_COLOUR_BT2020 3u
#define QARN_TPI_COLOUR_WIDE   0x10000u

bool qarn_tpi_format_is_valid(qarn_tpi_format format);
/* The enumerator name, or "<invalid qarn_tpi_format>". */
const char *qarn_tpi_format_get_name(qarn_tpi_format format);
qarn_tpi_tag qarn_tpi_format_get_tags(qarn_tpi_format format);
/* (tags & tag_mask) == tag_value; tag_value must lie within tag_mask. */
bool qarn_tpi_format_has_tags_masked(qarn_tpi_format format, qarn_tpi_tag tag_mask, qarn_tpi_tag tag_value);
bool qarn_tpi_egl_is_yuv_format(qarn_tpi_format format);

/* Walks the catalogue: start with *format = QARN_TPI_FORMAT_INVALID; each true result has
 * stored the next match. At the end the result is false and *format is left unchanged.
 * required_support QARN_TPI_SUPPORT_NONE means no support filter. */
bool qarn_tpi_format_find_next_masked(qarn_tpi_format *format, qarn_tpi_tag tag_mask, qarn_tpi_tag tag_value,
                                      qarn_tpi_support required_support);
bool qarn_tpi_format_is_supported(qarn_tpi_format format, qarn_tpi_support required_support);

/* False, outputs untouched, for formats out of range or without a DRM description. */
bool qarn_tpi_format_to_drm(qarn_tpi_format format, uint32_t *fourcc, uint64_t *modifier,
                            uint32_t *colour_code);
/* The lowest-numbered format with exactly this description, else QARN_TPI_FORMAT_INVALID. */
qarn_tpi_format qarn_tpi_format_from_drm(uint32_t fourcc, uint64_t modifier, uint32_t colour_code);

#endif
