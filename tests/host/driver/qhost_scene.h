#ifndef QHOST_SCENE_H
#define QHOST_SCENE_H

/* A small scene drawn into a dummy window and the check of the display framebuffer that
 * must show it: background, a top half and a left stripe of three distinct colours, so that
 * flipped rows, exchanged channels and missing composition all show. */

#include <EGL/egl.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qarn_egl_private.h"

struct qhost_scene
{
    uint8_t background[3];
    uint8_t top[3];
    uint8_t stripe[3];
    int stripe_width;
};

/* OpenGL ES 2 (GLSL 1.00) or 3 (GLSL 3.00) program drawing the stripe; clears do the rest.
 * Returns an empty string on success, else what failed. */
std::string qhost_scene_draw(const qhost_scene &scene, int gles_version, int width, int height);

/* Clears to black and draws a white triangle over the lower-left half (OpenGL ES 2): its
 * diagonal edge runs through pixel centres, where multisampling leaves intermediate values. */
std::string qhost_scene_draw_diagonal(int width, int height);

/* Red, green and blue of framebuffer pixel (x, y); false for a fourcc it cannot read. */
bool qhost_scene_pixel(const qarn_tpip_dummy_display *display, int x, int y, uint8_t rgb[3]);

/* Compares the window's area of the framebuffer (window row 0 on top) with the scene;
 * returns an empty string when every pixel matches, else the first mismatch. */
std::string qhost_scene_check(const qhost_scene &scene, const qarn_tpip_dummy_display *display, int width,
                              int height);

/* Sets every framebuffer byte to 0. */
void qhost_scene_clear_display(const qarn_tpip_dummy_display *display);

/* An ES context of that version and a window surface of size x size on the native display,
 * both current; empty string on success. */
struct qhost_window_setup
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLNativeWindowType window = 0;
};

std::string qhost_window_open(EGLNativeDisplayType native, int gles_version, int size, EGLint samples,
                              qhost_window_setup *setup);
void qhost_window_close(EGLNativeDisplayType native, qhost_window_setup *setup);

/* A pixmap of the config's layout (made by the platform library), its surface and an
 * OpenGL ES 2 context, current; empty string on success. The display must be initialised. */
struct qhost_pixmap_setup
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLNativePixmapType pixmap = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

std::string qhost_pixmap_open(EGLNativeDisplayType native, EGLDisplay display, EGLConfig config, int width,
                              int height, qhost_pixmap_setup *setup);
void qhost_pixmap_close(EGLNativeDisplayType native, qhost_pixmap_setup *setup);

/* One pixmap-capable config of each channel layout on the display, in config order. */
std::vector<EGLConfig> qhost_pixmap_configs(EGLDisplay display);

/* Checks the scene in a pixmap with the platform library's pixmap pixel check (which prints
 * its messages), pixmap row 0 being OpenGL ES row 0: the corners and the edges of the stripe
 * and of the top half. Every point is checked; returns the first failure, or "". */
std::string qhost_scene_check_pixmap(const qhost_scene &scene, EGLNativeDisplayType native,
                                     EGLNativePixmapType pixmap, int width, int height);

extern const qhost_scene qhost_scene_gles2;
extern const qhost_scene qhost_scene_gles3;

#endif
