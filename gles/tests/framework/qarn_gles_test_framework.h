#ifndef QARN_GLES_TEST_FRAMEWORK_H
#define QARN_GLES_TEST_FRAMEWORK_H

/* The OpenGL ES program's test framework: the EGL fixture every test runs in (a display, one
 * exactly matching config, a window, pbuffer or pixmap surface and a current context, with room
 * for a second context on a pbuffer), the size of the current draw target, GL enumeration
 * names, the extension search and the fixture's time line. */

#include <EGL/egl.h>
#include <stddef.h>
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

/* ---- Read-back, colour comparison and PPM dumps (qarn_gles_test_framework) ----------------- */

/* Pixels as glReadPixels returned them: rows bottom-up, no padding, in the suite's fixture
 * pool. format/type/bytes_per_pixel say how one pixel is laid out; a record with all three 0
 * (filled by hand) holds RGBA bytes. */
typedef struct gles_api_backbuffer
{
    int32_t width;
    int32_t height;
    uint8_t *pixels;
    uint32_t format;
    uint32_t type;
    uint32_t bytes_per_pixel;
} gles_api_backbuffer;

typedef struct gles_api_color
{
    float r;
    float g;
    float b;
    float a;
} gles_api_color;

void gles_api_get_backbuffer(qarn_utf_suite *suite, gles_api_backbuffer *out, uint32_t x, uint32_t y,
                             int32_t width, int32_t height);
void gles_api_get_whole_backbuffer(qarn_utf_suite *suite, gles_api_backbuffer *out);

gles_api_color gles_api_color_make_4f(float r, float g, float b, float a);
gles_api_color gles_api_color_make_3f(float r, float g, float b);
gles_api_color gles_api_color_make_4ub(uint32_t r, uint32_t g, uint32_t b, uint32_t a);

/* Normalised pixel (x, y); integer read-backs give their values unnormalised. */
gles_api_color gles_api_get_backbuffer_pixel(const gles_api_backbuffer *img, int32_t x, int32_t y);
/* The pixel as RGBA bytes in one little-endian word (byte 0 red). */
uint32_t gles_api_get_backbuffer_pixel_raw(const gles_api_backbuffer *img, int32_t x, int32_t y);

bool gles_api_color_compare(gles_api_color actual, gles_api_color expected, float epsilon);
bool gles_api_color_compare_rgb(gles_api_color actual, gles_api_color expected, float epsilon);
void gles_api_color_srgb_to_linear(gles_api_color *color);
uint32_t gles_api_color_pack_rgba8(gles_api_color color);

bool gles_api_check_backbuffer_pixel_4f(const gles_api_backbuffer *img, int32_t x, int32_t y,
                                        const char *file, int line, float r, float g, float b, float a,
                                        float epsilon);
bool gles_api_check_backbuffer_pixel_3f(const gles_api_backbuffer *img, int32_t x, int32_t y,
                                        const char *file, int line, float r, float g, float b, float epsilon);
void gles_api_check_backbuffer_pixel_packed(const gles_api_backbuffer *img, int32_t x, int32_t y,
                                            const char *file, int line, gles_api_color expected);
uint32_t gles_api_count_backbuffer_ref_color(const gles_api_backbuffer *img, float r, float g, float b);

void gles_api_dump_backbuffer(qarn_utf_suite *suite, const gles_api_backbuffer *buffer);
/* Binary PPM, upright; false when nothing or not all of it could be written. */
bool gles_api_write_backbuffer(const char *path, const gles_api_backbuffer *buffer);

/* The arithmetic behind the compare and the pack, for one channel of `bits` bits (0: the
 * framebuffer has no such channel). */
bool gles_apip_channel_matches(float actual, float expected, float epsilon, int32_t bits);
uint32_t gles_apip_channel_quantise(float value, int32_t bits);
/* Bytes one pixel of a glReadPixels format/type pair takes; 0 when the pair is unknown. */
uint32_t gles_apip_bytes_per_pixel(uint32_t format, uint32_t type);
/* Bytes of a width x height read of that pixel size; false for negative sizes or a size that
 * does not fit. */
bool gles_apip_backbuffer_bytes(int32_t width, int32_t height, uint32_t bytes_per_pixel, size_t *bytes);

/* Largest offset in [0, max_extent] that `accepted` takes, found by bisection between 0 and
 * max_extent; false when offset 0 itself is refused (nothing can be told then). */
bool gles_apip_probe_extent(int32_t max_extent, bool (*accepted)(void *context, int32_t offset),
                            void *context, int32_t *extent);

#endif
