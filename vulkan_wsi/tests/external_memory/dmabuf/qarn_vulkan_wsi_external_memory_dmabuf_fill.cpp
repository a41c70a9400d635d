/* The dma-buf tests' CPU fill: the platform format for a fourcc, and the quadrant pattern. */

#include "qarn_vulkan_wsi_external_memory_dmabuf_fill.h"

#include "qarn_tpi_fill.h"

namespace
{
/* Red, green, blue and white, all opaque. */
const qarn_tpi_egl_simple_color quadrant_colors[4] = {9, 5, 3, 15};
const qarn_tpi_egl_simple_color small_image_color = 3;

qarn_tpi_tag standard_tag(int standard)
{
    switch (standard)
    {
    case 2:
        return QARN_TPI_TAG_BT709;
    case 3:
        return QARN_TPI_TAG_BT601;
    case 4:
        return QARN_TPI_TAG_BT2020;
    default:
        return 0;
    }
}

qarn_tpi_tag range_tag(int range)
{
    switch (range)
    {
    case 1:
        return QARN_TPI_TAG_NARROW;
    case 0:
        return QARN_TPI_TAG_WIDE;
    default:
        return 0;
    }
}
} // namespace

qarn_tpi_format find_tpi_format(uint32_t fourcc, uint64_t modifier, int standard, int range)
{
    const qarn_tpi_tag tags = standard == 0 ? 0 : standard_tag(standard) | range_tag(range);
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    while (qarn_tpi_format_find_next_masked(&format, tags, tags, QARN_TPI_SUPPORT_NONE))
    {
        uint32_t format_fourcc = 0;
        uint64_t format_modifier = 0;
        uint32_t colour_code = 0;
        if (qarn_tpi_format_to_drm(format, &format_fourcc, &format_modifier, &colour_code) &&
            format_fourcc == fourcc && format_modifier == modifier)
        {
            return format;
        }
    }
    return QARN_TPI_FORMAT_INVALID;
}

void fill_quadrants(void *const *planes, uint32_t width, uint32_t height, const int *pitches,
                    qarn_tpi_format format, uint32_t rotation, bool midpoint_x, bool midpoint_y)
{
    if (width < 3 || height < 3)
    {
        qarn_tpi_egl_fill_area(planes, 0, 0, height, width, pitches, format, small_image_color);
        return;
    }
    uint32_t top = height / 2;
    uint32_t left = width / 2;
    if (qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_YUV, QARN_TPI_TAG_YUV))
    {
        /* Without midpoint chroma the halves start one row (column) earlier, where the
         * pixel check of the sampled image expects them; the upper and left fills come last,
         * so a chroma sample that both halves touch keeps their colour. */
        top = midpoint_y ? height / 2 : height / 2 - 1;
        left = midpoint_x ? width / 2 : width / 2 - 1;
    }
    qarn_tpi_egl_fill_area(planes, top, left, height, width, pitches, format,
                           quadrant_colors[(rotation + 3) % 4]);
    qarn_tpi_egl_fill_area(planes, top, 0, height, left, pitches, format,
                           quadrant_colors[(rotation + 2) % 4]);
    qarn_tpi_egl_fill_area(planes, 0, left, top, width, pitches, format, quadrant_colors[(rotation + 1) % 4]);
    qarn_tpi_egl_fill_area(planes, 0, 0, top, left, pitches, format, quadrant_colors[rotation % 4]);
}
