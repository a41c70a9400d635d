#ifndef QARN_TPI_EGL_H
#define QARN_TPI_EGL_H

/* Dummy EGL native displays and windows of the driver's dummy window system. A native display
 * is a framebuffer record the driver composes windows into; a native window is a requested
 * size. YUV window configurations publish the window's format to the driver through
 * QARN_EGL_DUMMY_WINDOW_FORMAT. */

#include <EGL/egl.h>

#include "qarn_egl_private.h"
#include "qarn_tpi_fill.h"
#include "qarn_tpi_formats.h"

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

/* Pixmaps: dma-bufs registered with the driver; the identifier is the EGLNativePixmapType.
 * qarn_tpi_egl_create_pixmap takes the format that the configuration implies. */
bool qarn_tpi_egl_create_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                EGLDisplay display, EGLConfig config, EGLNativePixmapType *pixmap);
bool qarn_tpi_egl_create_linux_pixmap_with_offset(EGLNativeDisplayType native_display, int width, int height,
                                                  EGLDisplay display, qarn_tpi_format format,
                                                  size_t initial_offset, EGLNativePixmapType *pixmap);
bool qarn_tpi_egl_create_linux_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                      EGLDisplay display, qarn_tpi_format format,
                                      EGLNativePixmapType *pixmap);
/* An identifier that was never registered is left alone (true). */
bool qarn_tpi_egl_destroy_pixmap(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap);
/* EGL_NATIVE_PIXMAP_KHR: the target for an EGLImage of a native pixmap. */
EGLenum qarn_tpi_egl_get_native_pixmap_target(void);

/* Pixel checks of native windows (read from the display's framebuffer, row 0 on top) and
 * pixmaps (row 0 is OpenGL ES row 0). A mapping counts the checks that failed; releasing it
 * with failures dumps the window's pixels under "results/". */
typedef struct qarn_tpi_egl_win_mapping
{
    EGLNativeDisplayType native_display;
    EGLNativeWindowType native_window; /* 0: the whole display */
    uint32_t failed_pixel_checks;
} qarn_tpi_egl_win_mapping;

bool qarn_tpi_egl_map_window(EGLNativeDisplayType native_display, EGLNativeWindowType native_window,
                             qarn_tpi_egl_win_mapping **mapping);
void qarn_tpi_egl_unmap_window(qarn_tpi_egl_win_mapping *mapping);
/* True when the pixel could be examined, with the verdict in *matches. */
bool qarn_tpi_egl_check_mapped_window_pixel_fuzzy(qarn_tpi_egl_win_mapping *mapping, int x, int y,
                                                  qarn_tpi_egl_simple_color color, uint32_t tolerance,
                                                  bool *matches);
bool qarn_tpi_egl_check_window_pixel_fuzzy(EGLNativeDisplayType native_display,
                                           EGLNativeWindowType native_window, int x, int y,
                                           qarn_tpi_egl_simple_color color, uint32_t tolerance,
                                           bool *matches);
bool qarn_tpi_egl_check_pixmap_pixel(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap, int x,
                                     int y, qarn_tpi_egl_simple_color color, EGLDisplay display,
                                     EGLConfig config, bool *matches);
/* Writes NNNNNNNN.<tag>.<w>x<h>.raw (pixels as stored) and .rgb (16-bit channels) under
 * "results/", numbered by one counter for the whole process. */
void qarn_tpi_egl_dump_mapped_window_pixels(qarn_tpi_egl_win_mapping *mapping, uint32_t error_count,
                                            const char *tag);

#endif
