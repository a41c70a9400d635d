#ifndef QARN_EGL_DAMAGE_H
#define QARN_EGL_DAMAGE_H

/* egl_damage_suite: its fixture, the frame routines its tests share, and the tests. All
 * rectangles are {x, y, width, height} in OpenGL ES window coordinates of the surface (origin
 * at the bottom-left); colour codes are qarn_tpi_egl_simple_color, 1 meaning "not painted" for
 * a half frame and "not checked" for the front-buffer check. */

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "qarn_egl_helpers.h"
#include "qarn_tpi_fill.h"
#include "qarn_utf.h"
#include "qarn_utf_check.h"

typedef struct egl_damage_fixture
{
    EGLNativeDisplayType native_display;
    EGLNativeWindowType current_window;
    EGLDisplay dpy;
    EGLContext current_context;
    EGLSurface current_surface;
    EGLConfig current_config;
    EGLNativeWindowType ss_window;
    EGLContext ss_ctx;
    EGLSurface ss_surf;
    EGLConfig ss_config;
    EGLNativeWindowType ms_window;
    EGLContext ms_ctx;
    EGLSurface ms_surf;
    EGLConfig ms_config;
    int32_t win_w;
    int32_t win_h;
    int32_t surface_width;
    int32_t surface_height;
    int32_t last_displayed_w;
    int32_t last_displayed_h;
    /* eglSetDamageRegionKHR as the driver hands it out; NULL when it has none. */
    PFNEGLSETDAMAGEREGIONKHRPROC set_damage_region;
    /* QARN_PREROTATE when the fixture was made, given back when it is destroyed. */
    bool prerotate_was_set;
    const char *prerotate_saved;
} egl_damage_fixture;

/* White, green, red, blue, yellow, magenta, cyan, repeating. */
#define DAMAGE_COLOR_TABLE_SIZE 17
extern const qarn_tpi_egl_simple_color damage_color_table[DAMAGE_COLOR_TABLE_SIZE];

egl_damage_fixture *damage_fixture(qarn_utf_suite *suite);
void damage_make_current(egl_damage_fixture *fix, bool multisample);

/* eglSetDamageRegionKHR through the fetched entry point; a missing one fails the test. */
EGLBoolean damage_set_region(egl_damage_fixture *fix, EGLDisplay dpy, EGLSurface surface, EGLint *rects,
                             EGLint count);

/* Frame history of the half frames (process-wide; each test that draws them resets it). */
void damage_reset_history(void);
int32_t damage_get_frame_count(void);
/* Records a frame drawn by the test itself; the frame count grows by 1. */
void damage_record_frame(qarn_tpi_egl_simple_color upper, qarn_tpi_egl_simple_color lower);

void damage_query_surface_size(egl_damage_fixture *fix);
/* After a swap: the queried size becomes the last displayed size, the surface size -1. */
void damage_surface_swapped(egl_damage_fixture *fix);
int32_t damage_query_buffer_age(EGLDisplay dpy, EGLSurface surface);
void damage_clear_rects(EGLDisplay dpy, EGLSurface surface, const EGLint *rects, int32_t count,
                        qarn_tpi_egl_simple_color code);
/* Clears the whole surface in the colour and swaps; query_size first queries the size. */
void damage_full_frame(egl_damage_fixture *fix, qarn_tpi_egl_simple_color code, bool query_size);
/* Full frames in the first five colour-table colours: a buffer of age a then holds entry 5 - a. */
void damage_five_frame_sequence(egl_damage_fixture *fix);
void damage_draw_halves_and_swap(egl_damage_fixture *fix, qarn_tpi_egl_simple_color upper,
                                 qarn_tpi_egl_simple_color lower, bool set_region, EGLint swap_behavior);
/* The front-buffer check of the last half frame: its upper half against the recorded codes. */
void damage_check_last_frame(egl_damage_fixture *fix, bool sparse);
void damage_checked_half_frame(egl_damage_fixture *fix, qarn_tpi_egl_simple_color upper,
                               qarn_tpi_egl_simple_color lower, bool set_region, EGLint swap_behavior);
void damage_check_front_buffer(egl_damage_fixture *fix, const EGLint *rects, int32_t count,
                               qarn_tpi_egl_simple_color inside, qarn_tpi_egl_simple_color outside,
                               bool sparse);

/* Rendering tests. */
void partial_update_entire_surface(qarn_utf_suite *suite);
void partial_update_no_change(qarn_utf_suite *suite);
void partial_update_entire_surface_with_buffer_age_zero(qarn_utf_suite *suite);
void partial_update_disjoint_rectangles(qarn_utf_suite *suite);
void partial_update_overlapping_rectangles(qarn_utf_suite *suite);
void partial_update_overlapping_rectangles_ms(qarn_utf_suite *suite);
void partial_update_glReadPixel_in_damage_region_between_drawcalls(qarn_utf_suite *suite);
void partial_update_glReadPixel_in_damage_region_between_drawcalls_ms(qarn_utf_suite *suite);
void partial_update_outside_buffer(qarn_utf_suite *suite);
void partial_update_render_outside_damage_region_no_crash(qarn_utf_suite *suite);
void partial_update_set_region_after_drawcall(qarn_utf_suite *suite);

/* Swap-behaviour, resizing and prerotation tests. */
void partial_update_preserved_correct_usage_gap(qarn_utf_suite *suite);
void partial_update_preserved_correct_usage_no_gap(qarn_utf_suite *suite);
void partial_update_resizing_non_fullscreen(qarn_utf_suite *suite);
void partial_update_prerotate_non_fullscreen(qarn_utf_suite *suite);

/* API, error-code and buffer-age tests. */
void partial_update_string_procaddress(qarn_utf_suite *suite);
void partial_update_bad_display(qarn_utf_suite *suite);
void partial_update_bad_surface(qarn_utf_suite *suite);
void partial_update_eglSetDamageRegionKHR_twice(qarn_utf_suite *suite);
void partial_update_eglSetDamageRegionKHR_EGL_BUFFER_PRESERVED(qarn_utf_suite *suite);
void partial_update_not_postable_surface(qarn_utf_suite *suite);
void partial_update_set_region_no_age_query(qarn_utf_suite *suite);
void partial_update_set_region_negative_nrects(qarn_utf_suite *suite);
void partial_update_eglSetDamageRegionKHR_not_current_draw_surface(qarn_utf_suite *suite);
void partial_update_query_age_not_current_draw_surface(qarn_utf_suite *suite);
void partial_update_query_age_after_drawcall(qarn_utf_suite *suite);
void partial_update_query_age_twice(qarn_utf_suite *suite);
void partial_update_query_age_after_set_damage_region(qarn_utf_suite *suite);
void partial_update_yuv_surface_swap_and_age(qarn_utf_suite *suite);

#endif
