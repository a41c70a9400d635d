#ifndef QARN_TPI_EGL_INTERNAL_H
#define QARN_TPI_EGL_INTERNAL_H

/* Internals of the EGL side of the test platform library. */

#include <EGL/egl.h>

#include <stdbool.h>

/* The dummy window system's YUV visual type. */
bool qarn_tpip_egl_visual_type_is_yuv(EGLint visual_type);

#endif
