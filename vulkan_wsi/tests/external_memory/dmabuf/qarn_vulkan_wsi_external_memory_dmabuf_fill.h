#ifndef QARN_VULKAN_WSI_EXTERNAL_MEMORY_DMABUF_FILL_H
#define QARN_VULKAN_WSI_EXTERNAL_MEMORY_DMABUF_FILL_H

/* The four-quadrant pattern written by the CPU into mapped dma-buf planes, through the
 * platform library's fill. */

#include <stdint.h>

#include "qarn_tpi_formats.h"

/* First catalogue format (supported or not) whose DRM description has this fourcc and
 * modifier and whose tags meet the condition, or (qarn_tpi_format)-1.
 * standard: 0 any (no tag condition at all), 1 none, 2 BT.709, 3 BT.601, 4 BT.2020;
 * range: 1 narrow, 0 wide, any other value no range condition. */
qarn_tpi_format find_tpi_format(uint32_t fourcc, uint64_t modifier, int standard, int range);

/* Four quadrants in colours {red, green, blue, white} rotated by `rotation` (quadrant k of
 * top-left, top-right, bottom-left, bottom-right gets colour (rotation + k) mod 4); images
 * narrower or lower than 3 pixels are all blue. For YUV formats the dividing row (column)
 * moves up (left) by one unless midpoint_y (midpoint_x) is set, matching where cosited chroma
 * samples fall. planes and pitches (int[3]) are as qarn_tpi_egl_fill_area takes them. */
void fill_quadrants(void *const *planes, uint32_t width, uint32_t height, const int *pitches,
                    qarn_tpi_format format, uint32_t rotation, bool midpoint_x, bool midpoint_y);

#endif
