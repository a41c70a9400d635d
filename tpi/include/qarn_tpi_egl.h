#ifndef QARN_TPI_EGL_H
#define QARN_TPI_EGL_H

/* Dummy EGL native displays and windows of the driver's dummy window system. A native display
 * is a framebuffer record the driver composes windows into; a native window is a requested
 * size. YUV window configurations publish the window's format to the driver through
 * QARN_EGL_DUMMY_WINDOW_FORMAT. */

#include <EGL/egl.h>

#include "qarn_egl_private.h"

#define QARN_TPI_EGL_NUM_NATIVE_DISPLAYS 2

/* Displays. qarn_tpi_egl_init may be called again: it refills the records and keeps the
 * framebuffer contents. */
bool qarn_tpi_egl_init(void);
bool qarn_tpi_egl_term(void);
EGLNativeDisplayType qarn_tpi_egl_get_default_native_display(void);
/* Copies the first min(2, capacity) valid displays; without an array returns 2. */
int qarn_tpi_egl_get_native_displays(EGLNativeDisplayType *displays, int capacity);
/* A display record that the driver must refuse. */
bool qarn_tpi_egl_get_invalid_native_display(EGLNativeDisplayType *display);
bool qarn_tpi_egl_get_display_size(EGLNativeDisplayType display, int *width, int *height);

/* Windows. */
bool qarn_tpi_egl_create_window(EGLNativeDisplayType native_display, int width, int height,
                                EGLDisplay display, EGLConfig config, EGLNativeWindowType *window);
bool qarn_tpi_egl_create_fullscreen_window(EGLNativeDisplayType native_display, EGLDisplay display,
                                           EGLConfig config, EGLNativeWindowType *window);
/* Allocates the window record when *window is 0. */
bool qarn_tpi_egl_resize_window(EGLNativeDisplayType native_display, EGLNativeWindowType *window, int width,
                                int height);
/* A window of 0 reports the display's size. */
bool qarn_tpi_egl_get_window_size(EGLNativeDisplayType native_display, EGLNativeWindowType window, int *width,
                                  int *height);
/* Unsets QARN_EGL_DUMMY_WINDOW_FORMAT and frees the record (0 allowed). */
bool qarn_tpi_egl_destroy_window(EGLNativeDisplayType native_display, EGLNativeWindowType window);

#endif
