#ifndef QARN_EGL_WINSYS_H
#define QARN_EGL_WINSYS_H

/* Internals of egl_winsys_suite shared by its two source files: the fixture record, the
 * colour-buffer routines, the display-counting state and the test registration. */

#include <stdint.h>

#include "qarn_egl_private.h"
#include "qarn_tpi_fill.h"
#include "qarn_utf.h"
#include "qarn_utf_check.h"

typedef struct egl_winsys_fixture
{
    egl_winsys_interface *winsys_interface;
    EGLNativeDisplayType native_display;
} egl_winsys_fixture;

/* Checks whose right-hand text is the null pointer as the failure lines spell it. */
#define WINSYS_NULL_TEXT "((void*)0)"
#define WINSYS_ASSERT_P_AS(a, op, b, btext)                                                                  \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, void *, "%p", a, op, b, #a, #op,     \
                      btext)
#define WINSYS_ASSERT_NOT_NULL(a)                                                                            \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, void *, "%p", a, !=, NULL, #a,       \
                      "!=", WINSYS_NULL_TEXT)
#define WINSYS_ASSERT_NULL(a)                                                                                \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, void *, "%p", a, ==, NULL, #a,       \
                      "==", WINSYS_NULL_TEXT)
#define WINSYS_EXPECT_NOT_NULL(a)                                                                            \
    QARN_UTFP_COMPARE(qarn_utf_test_fail, QARN_UTFP_NOTHING, void *, "%p", a, !=, NULL, #a,                  \
                      "!=", WINSYS_NULL_TEXT)
/* A fatal condition on a slot of the table, with the slot spelt out in the failure line. */
#define WINSYS_ASSERT_SLOT(table, slot)                                                                      \
    QARN_UTFP_CONDITION(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, "Fail", (table)->slot != NULL,     \
                        #table "->" #slot " != " WINSYS_NULL_TEXT)

/* Format words: 0 is no format; whole words compare for equality. */
static inline bool egl_cobj_surface_format_is_valid(uint64_t format)
{
    return format != 0;
}

static inline bool cobj_surface_format_compare(const uint64_t *a, const uint64_t *b)
{
    return *a == *b;
}

/* Colour-buffer routines (qarn_egl_winsys_suite). */
int32_t winsys_color_buffer_unrotated_width(egl_color_buffer *buffer);
int32_t winsys_color_buffer_unrotated_height(egl_color_buffer *buffer);
void winsys_fill_quadrants(void *address, int32_t width, int32_t height, int32_t stride,
                           qarn_tpi_format format, qarn_tpi_egl_simple_color color, uint32_t quadrant_mask);
bool winsys_fill_color_buffer(egl_color_buffer *buffer, qarn_tpi_egl_simple_color color,
                              uint32_t quadrant_mask);
void winsys_check_color_buffer_pixel(egl_color_buffer *buffer, int32_t x, int32_t y,
                                     qarn_tpi_egl_simple_color color, bool *match);

/* The pure steps of those routines. */
bool winsys_format_fillable(uint64_t format);
/* The quadrant mask in memory order for a buffer's y inversion and rotation (0 for a rotation
 * other than 0, 90, 180 or 270). */
uint32_t winsys_map_quadrant_mask(uint32_t quadrant_mask, bool y_inverted, uint32_t rotation);
/* The stored position of window position (x, y); uw, uh the unrotated size. */
void winsys_map_position(int32_t x, int32_t y, uint32_t rotation, int32_t uw, int32_t uh, int32_t *buffer_x,
                         int32_t *buffer_y);
/* Bytes per pixel (4 or 2) and the green and other-channel masks of a format word; 0 bytes
 * for a pixel class the check cannot read. A known class with an unknown channel order gives
 * masks 0 and the failure text in *problem. */
uint32_t winsys_pixel_masks(uint64_t format, uint32_t *green_mask, uint32_t *other_mask,
                            const char **problem);
/* Whether the pixel shows white under the masks; never with both masks 0. */
bool winsys_pixel_is_white(uint32_t pixel, uint32_t green_mask, uint32_t other_mask);

/* Display counting (qarn_egl_winsys_tests): back to no count, a live semaphore destroyed. */
void winsys_display_count_reset(void);

/* Registers ids 0 to 26 and 29 to 32 (qarn_egl_winsys_tests). */
void egl_winsys_tests_add(qarn_utf_suite *suite);

#endif
