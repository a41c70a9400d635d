/*
 * Decides whether the GPU can use a pixel format, walks the formats by tag and support filters,
 * and converts between formats and DRM descriptions. The support check starts from the capability
 * check and adds limits per requested bit, and the walk applies it to tag matches. Conversion to
 * DRM indexes a constant table; the reverse searches that table through the walk.
 */
#include "qarn_tpi_formats.h"

#include "qarn_tpi_assert.h"
#include "qarn_tpi_internal.h"

namespace
{

struct drm_row
{
    uint32_t fourcc; /* 0: no DRM description */
    uint64_t modifier;
    uint32_t colour_code;
};

#define QARN_TPIP_X_DRM(name, tags, fourcc, modifier, colour) {(fourcc), (modifier), (colour)},
const drm_row drm_table[] = {QARN_TPIP_FORMAT_LIST(QARN_TPIP_X_DRM)};
#undef QARN_TPIP_X_DRM

// Rows are looked up by format value, so list order matters too; this checks only the count.
static_assert(sizeof(drm_table) / sizeof(drm_table[0]) == QARN_TPI_FORMAT_COUNT, "one DRM row per format");

bool has_any(qarn_tpi_tag tags, qarn_tpi_tag bits)
{
    return (tags & bits) != 0;
}

// Tags 0b01 against bits 0b11 fail here but pass has_any. With bits of 0 this is true and has_any
// is false.
bool has_all(qarn_tpi_tag tags, qarn_tpi_tag bits)
{
    return (tags & bits) == bits;
}

} // namespace

bool qarn_tpip_format_is_gpu_capable(qarn_tpi_format format)
{
    if (!qarn_tpi_format_is_valid(format))
    {
        return false;
    }
    const qarn_tpi_tag tags = qarn_tpi_format_get_tags(format);
    const qarn_tpi_tag never =
        QARN_TPI_TAG_AFBC_USM | QARN_TPI_TAG_YUV444_10BIT | QARN_TPI_TAG_AFRC | QARN_TPI_TAG_BLOCK_LINEAR;
    // Pins the combined mask, so a tag change that alters it stops the build.
    static_assert(never == 0x101100040ull, "formats the GPU never handles");
    if (has_any(tags, never) || has_any(tags, QARN_TPI_TAG_PACKED_10BIT))
    {
        return false;
    }
    /* Half-float AFBC and 10-bit block-linear. */
    if (has_all(tags, QARN_TPI_TAG_AFBC | QARN_TPI_TAG_FLOAT | QARN_TPI_TAG_16BIT) ||
        has_all(tags, QARN_TPI_TAG_BLOCK_LINEAR | QARN_TPI_TAG_10BIT))
    {
        return false;
    }
    return true;
}

// Requested bits add up: each tested bit brings its own restrictions, and one failure refuses the
// format.
bool qarn_tpi_format_is_supported(qarn_tpi_format format, qarn_tpi_support required_support)
{
    QARN_TPI_ASSERT((required_support & QARN_TPI_SUPPORT_GPU) != 0);
    const bool capable = qarn_tpip_format_is_gpu_capable(format);
    if ((required_support & QARN_TPI_SUPPORT_BIT0) != 0)
    {
        if (!capable ||
            qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_YUV444_8BIT, QARN_TPI_TAG_YUV444_8BIT))
        {
            return false;
        }
    }
    if ((required_support & QARN_TPI_SUPPORT_BIT1) != 0)
    {
        if (!capable)
        {
            return false;
        }
        const qarn_tpi_tag tags = qarn_tpi_format_get_tags(format);
        /* YUV AFBC with 32x8 superblocks. */
        if (has_all(tags, QARN_TPI_TAG_AFBC_WIDEBLK | QARN_TPI_TAG_AFBC | QARN_TPI_TAG_YUV) ||
            has_any(tags, QARN_TPI_TAG_BLOCK_LINEAR | QARN_TPI_TAG_BIT23))
        {
            return false;
        }
    }
    return true;
}

// *next is both cursor and result: the search starts one past it, so passing each result back in
// visits matches in ascending order. When none is left, *next stays unchanged.
bool qarn_tpi_format_find_next_masked(qarn_tpi_format *next, qarn_tpi_tag tag_mask, qarn_tpi_tag tag_value,
                                      qarn_tpi_support required_support)
{
    const qarn_tpi_format format = *next;
    QARN_TPI_ASSERT(QARN_TPI_FORMAT_INVALID == format || qarn_tpi_format_is_valid(format));
    for (int candidate = (int)format + 1; candidate < QARN_TPI_FORMAT_COUNT; candidate++)
    {
        const qarn_tpi_format f = (qarn_tpi_format)candidate;
        if (!qarn_tpi_format_has_tags_masked(f, tag_mask, tag_value))
        {
            continue;
        }
        // NONE bypasses the support check, which asserts that a GPU bit is requested.
        if (required_support != QARN_TPI_SUPPORT_NONE && !qarn_tpi_format_is_supported(f, required_support))
        {
            continue;
        }
        *next = f;
        return true;
    }
    return false;
}

bool qarn_tpi_format_to_drm(qarn_tpi_format format, uint32_t *fourcc, uint64_t *modifier,
                            uint32_t *colour_code)
{
    // Validity is tested first because format is the array index. On false the outputs stay
    // unwritten.
    if (!qarn_tpi_format_is_valid(format) || drm_table[format].fourcc == 0)
    {
        return false;
    }
    *fourcc = drm_table[format].fourcc;
    *modifier = drm_table[format].modifier;
    *colour_code = drm_table[format].colour_code;
    return true;
}

qarn_tpi_format qarn_tpi_format_from_drm(uint32_t fourcc, uint64_t modifier, uint32_t colour_code)
{
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    while (qarn_tpi_format_find_next_masked(&format, 0, 0, QARN_TPI_SUPPORT_NONE))
    {
        const drm_row &row = drm_table[format];
        // If rows share a description, the lowest format value wins. A fourcc of 0 finds nothing.
        if (row.fourcc != 0 && row.fourcc == fourcc && row.modifier == modifier &&
            row.colour_code == colour_code)
        {
            return format;
        }
    }
    return QARN_TPI_FORMAT_INVALID;
}
