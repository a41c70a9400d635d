#ifndef QARN_GLES_TEST_FRAMEWORK_H
#define QARN_GLES_TEST_FRAMEWORK_H

/* The OpenGL ES program's test framework: the EGL fixture every test runs in (a display, one
 * exactly matching config, a window, pbuffer or pixmap surface and a current context, with room
 * for a second context on a pbuffer), the size of the current draw target, GL enumeration
 * names, the extension search and the fixture's time line. */

#include <EGL/egl.h>
#include <stdint.h>

#include "qarn_utf.h"

/* One context slot: a surface, its context and the native objects behind the surface. */
typedef struct gles_apip_context
{
    EGLSurface surface;
    EGLContext context; /* NULL: the slot is empty */
    EGLNativeWindowType native_window;
    EGLNativePixmapType native_pixmap; /* 0 when none */
} gles_apip_context;

typedef struct gles_apip_winsys
{
    int32_t gles_version;
    EGLDisplay dpy;
    EGLConfig config;
    uint32_t current;             /* slot last made current through gles_api_make_context_current */
    gles_apip_context context[2]; /* 0: the fixture's own; 1: the secondary pbuffer context */
} gles_apip_winsys;

/* Lives in the suite's fixture pool for one fixture run. */
typedef struct gles_api_fixture
{
    int32_t width;
    int32_t height;
    int32_t red_size;
    int32_t green_size;
    int32_t blue_size;
    int32_t alpha_size;
    int32_t depth_size;
    int32_t stencil_size;
    int32_t samples;
    struct gles_apip_winsys *gles_apip_winsys;
    int32_t prerotate; /* QARN_PREROTATE when the fixture was made; 0 when unset */
} gles_api_fixture;

/* ---- EGL fixture (qarn_gles_test_framework_egl) -------------------------------------------- */

/* color_sizes: red, green, blue, alpha. NULL when any step fails (its Fail result recorded). */
gles_api_fixture *gles_apip_fixture_create(qarn_utf_suite *suite, int32_t gles_version,
                                           int32_t surface_type_mask, int32_t width, int32_t height,
                                           const int32_t color_sizes[4], int32_t depth_size,
                                           int32_t stencil_size, int32_t samples);
void gles_apip_fixture_destroy(qarn_utf_suite *suite);
gles_api_fixture *gles_api_fixture_create(qarn_utf_suite *suite, int32_t gles_version,
                                          int32_t surface_type_mask, int32_t width, int32_t height,
                                          const int32_t color_sizes[4], int32_t depth_size,
                                          int32_t stencil_size, int32_t samples);
/* The 16x16 RGBA8888, depth 24, stencil 8 fixture on any surface type; NULL for a fixture index
 * other than 0. */
gles_api_fixture *gles_api_fixture_create_default(qarn_utf_suite *suite, int32_t gles_version);

/* Fills slot 1 with a pbuffer and a context (sharing slot 0's objects when share is 1) without
 * making it current; its checks are fatal. */
void gles_apip_secondary_context_create(qarn_utf_suite *suite, int32_t width, int32_t height, int32_t share);
/* Makes slot `context` current on the calling thread; failures are recorded, not fatal. */
void gles_api_make_context_current(qarn_utf_suite *suite, uint32_t context);

/* Size of the current draw target: the calling thread's draw surface, or the read attachment
 * of the bound framebuffer object. */
uint32_t gles_api_get_backbuffer_width(qarn_utf_suite *suite);
uint32_t gles_api_get_backbuffer_height(qarn_utf_suite *suite);

/* ---- Small services (qarn_gles_test_framework) --------------------------------------------- */

const char *gles_api_enum_to_string(uint32_t value);
/* Whether the name is one whole word of GL_EXTENSIONS. */
bool gles_api_extension_supported(const char *name);
/* Whether a space-separated list holds the name as one whole word. */
bool gles_apip_extension_in_list(const char *name, const char *extensions);
void gles_api_print_system_time(qarn_utf_suite *suite);
/* --resfail: pixel verification is off. */
bool gles_api_resfail_mode(qarn_utf_suite *suite);

#endif
