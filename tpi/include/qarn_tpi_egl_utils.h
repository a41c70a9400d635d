#ifndef QARN_TPI_EGL_UTILS_H
#define QARN_TPI_EGL_UTILS_H

/* EGL configuration queries on top of the pixel-format catalogue: which configurations
 * are YUV, which catalogue format a YUV configuration stands for, whether a configuration
 * can hold a format, and exact-match configuration choice. Standard EGL calls only. */

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "qarn_tpi_fill.h"
#include "qarn_tpi_formats.h"

/* In: *config_count is the capacity of configs (ignored when configs is NULL).
 * Out: the number of YUV window configurations stored (or found, without an array). */
bool qarn_tpi_egl_get_yuv_configs(EGLDisplay display, EGLConfig *configs, int *config_count);

/* The catalogue format whose EGL_EXT_yuv_surface attributes the configuration has. */
qarn_tpi_format qarn_tpi_egl_get_tpi_format_from_yuv_config(EGLDisplay display, EGLConfig config);

bool qarn_tpi_egl_get_config_compatible_with_format(EGLDisplay display, EGLConfig config,
                                                    qarn_tpi_format format);

/* eglChooseConfig, then keep only the configurations whose attributes equal the
 * {attribute, value} pairs of exact_attribs (EGL_DONT_CARE values are skipped except for
 * EGL_LEVEL). *config_count receives the number kept, even when more than capacity. */
EGLBoolean qarn_tpi_egl_choose_exact_configs(EGLDisplay display, const EGLint *attribs,
                                             const EGLint *exact_attribs, EGLConfig *configs, EGLint capacity,
                                             EGLint *config_count);

/* ---- Pixel comparison ------------------------------------------------------------------- */

/* Whether the pixel at (x + x_offset, y + y_offset) of the image at pixel_base has the colour:
 * channel by channel through the masks within the tolerance (after sRGB linearisation of red,
 * green and blue when srgb is set), or exactly for 8-byte half-float RGBA pixels, where the
 * tolerance must be 0. The height is not used. */
bool qarn_tpi_egl_check_pixel(const void *pixel_base, uint32_t bytes_per_pixel, int x_offset, int y_offset,
                              uint32_t x, uint32_t y, uint32_t stride, uint32_t height, uint32_t red_mask,
                              uint32_t green_mask, uint32_t blue_mask, uint32_t alpha_mask, bool srgb,
                              qarn_tpi_egl_simple_color color, bool verbose, uint32_t tolerance);

/* The channel of the pixel under mask is at full (expected_full) or zero within the tolerance.
 * srgb_masks (red, green, blue) linearises those channels before the comparison; NULL compares
 * the stored values. A zero mask always matches. */
bool check_color_component(const void *pixel, uint32_t bytes_per_pixel, uint64_t mask, bool expected_full,
                           const uint32_t *srgb_masks, bool verbose, uint32_t tolerance);

#endif
