#ifndef QARN_TPI_EGL_INTERNAL_H
#define QARN_TPI_EGL_INTERNAL_H

/* Internals of the EGL side of the test platform library. */

#include "qarn_tpi_egl_utils.h"

#include <EGL/egl.h>

#include <stdbool.h>
#include <stdint.h>

/* The dummy window system's YUV visual type. */
bool qarn_tpip_egl_visual_type_is_yuv(EGLint visual_type);

/* The pixel with its red, green and blue channels (found through their masks) converted from
 * sRGB to linear; every other bit, alpha included, stays as it is. */
uint64_t qarn_tpip_srgb_to_linear_pixel(uint64_t pixel, uint32_t bytes_per_pixel, uint32_t red_mask,
                                        uint32_t green_mask, uint32_t blue_mask);

/* Whether the YUV pixel (x, y) of the planes (each with its own stride in bytes) has the
 * colour's Y, U and V within the tolerance: the default one, or the three of
 * QARN_TPI_EGL_YUV_TOLERANCE when it holds three unsigned decimal numbers up to 1023 separated
 * by commas. The caller makes sure that every plane the format uses is there. */
bool qarn_tpip_check_framebuffer_yuv_pixel(const void *const planes[3], uint32_t x, uint32_t y,
                                           const int64_t strides[3], uint32_t height, qarn_tpi_format format,
                                           qarn_tpi_egl_simple_color color, uint32_t default_tolerance);

/* 0 <= x < width and 0 <= y < height. */
bool qarn_tpip_point_in_bounds(int x, int y, int width, int height);

#endif
