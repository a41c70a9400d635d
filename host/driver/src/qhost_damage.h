#ifndef QHOST_DAMAGE_H
#define QHOST_DAMAGE_H

/* Partial update (EGL_KHR_partial_update), buffer age (EGL_EXT_buffer_age) and the swap
 * behaviour of window surfaces. Each call is made with the layer lock held. */

#include "qhost_egl.h"

/* The extensions these add to the display's string ("" when withheld by a knob). */
const char *qhost_damage_extensions(void);

/* The first EGL call of a frame on the calling thread's draw surface: a native window whose
 * size or prerotation changed gets a new chain (every buffer of age 0). */
void qhost_damage_begin_frame(qhost_surface *surface);

/* Called by the swap after its buffer was displayed, before the next target buffer is taken:
 * ends the frame; under EGL_BUFFER_PRESERVED the next target is the displayed buffer. */
void qhost_damage_end_frame(qhost_surface *surface);

/* eglQuerySurface of EGL_BUFFER_AGE_KHR and, for windows, EGL_SWAP_BEHAVIOR. */
bool qhost_damage_query(qhost_surface *surface, EGLint attribute, EGLint *value, EGLBoolean *result);

/* eglSurfaceAttrib of EGL_SWAP_BEHAVIOR on a window surface. */
EGLBoolean qhost_damage_set_swap_behavior(qhost_surface *surface, EGLint value);

#endif
