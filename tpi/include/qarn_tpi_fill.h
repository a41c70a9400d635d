#ifndef QARN_TPI_FILL_H
#define QARN_TPI_FILL_H

/* Filling rectangles of CPU-visible images with flat colours, in every uncompressed layout
 * of the catalogue (packed RGB, half float, linear and block-linear YUV), and what the fills
 * share with the pixel checks: the colour-mask table, bytes per pixel, the YUV colour
 * transforms and the half-float conversions. */

#include <stdint.h>

#include "qarn_tpi_formats.h"

/* A 4-bit colour: each set bit is its channel at full value, each clear bit at zero.
 * The odd values are the opaque colours: black 1, blue 3, green 5, cyan 7, red 9,
 * magenta 11, yellow 13, white 15. */
typedef unsigned int qarn_tpi_egl_simple_color;
#define QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT   0x8u
#define QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT 0x4u
#define QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT  0x2u
#define QARN_TPI_EGL_SIMPLE_COLOR_ALPHA_BIT 0x1u

/* Fills rows top to bottom-1 and columns left to right-1 (full-resolution pixels) of the
 * image whose planes and row strides (bytes) are given; only the planes that the format
 * uses are read. Compressed layouts are refused. Misuse ends the process. */
void qarn_tpi_egl_fill_area(void *const *buffers, unsigned int top, unsigned int left, unsigned int bottom,
                            unsigned int right, const int *strides, qarn_tpi_egl_pixmap_format format,
                            qarn_tpi_egl_simple_color color);

/* The YUV half of qarn_tpi_egl_fill_area (strides must not be negative). */
void qarn_tpi_egl_fill_area_yuv(void *const *buffers, unsigned int top, unsigned int left,
                                unsigned int bottom, unsigned int right, const int *strides,
                                qarn_tpi_egl_pixmap_format format, qarn_tpi_egl_simple_color color);

/* (bits per pixel + 7) / 8 from the mask table; 0 without masks. */
unsigned int qarn_tpi_format_bytes_per_pixel(qarn_tpi_format format);

/* YUV sample values of a colour; 8-bit values are stored widened. */
typedef struct
{
    uint16_t y;
    uint16_t u;
    uint16_t v;
} qarn_tpi_egl_yuv_pixel;

/* RGB-to-YUV matrix: rows Y, U, V; columns red, green, blue, offset. */
typedef struct
{
    float m[3][4];
} qarn_tpi_egl_yuv_transform;

/* The matrix of the format's colour standard and range. */
const qarn_tpi_egl_yuv_transform *qarn_tpi_egl_get_yuv_transform(qarn_tpi_format format);
/* The colour's quantised Y, U, V in the format (10 bits for 10-bit YUV formats, else 8). */
void qarn_tpi_egl_get_yuv_pixel(qarn_tpi_egl_yuv_pixel *pixel, qarn_tpi_egl_simple_color color,
                                qarn_tpi_format format);
/* Y, U, V scaled to 0..1: divided by 1020 for 10-bit formats, by 255 otherwise. */
void qarn_tpi_yuv_normalize(float *normalized, qarn_tpi_egl_yuv_pixel pixel, qarn_tpi_format format);

/* IEEE 754 half floats, as unsigned 16-bit values; rounding to nearest, ties to even. */
typedef uint16_t f16;
f16 qarn_tpi_f32_to_f16(float value);
float qarn_tpi_f16_to_f32(f16 value);

#endif
