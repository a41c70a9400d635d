#ifndef QARN_TPI_EGL_UTILS_H
#define QARN_TPI_EGL_UTILS_H

/* EGL configuration queries on top of the pixel-format catalogue: which configurations
 * are YUV, which catalogue format a YUV configuration stands for, whether a configuration
 * can hold a format, and exact-match configuration choice. Standard EGL calls only. */

#include <EGL/egl.h>
#include <EGL/eglext.h>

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

#endif
