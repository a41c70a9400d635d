/* egl_damage_suite: what a partial update puts on screen. After a known history of full
 * frames a region is set, drawn into and swapped; inside the region the window shows the new
 * colour, outside it the colour of the frame the buffer age points to. */

#include <stdint.h>

#include "qarn_egl_damage.h"

// Draws known colours into a window surface under a partial update region and compares the window
// with what the buffer age predicts. The usual path is five full frames, an age query, a region,
// clears, a swap and a pixel check, with the age turned into a colour through damage_color_table.
// The order within a frame matters: EGL_KHR_partial_update wants the age queried before the region
// is set. The fixture carries the current surface and the frame size between steps, and the size
// has to be cached before the swap for the check to use it.
#define REINTERPRET_CAST(type) reinterpret_cast<type>

namespace
{
// Code 11 is 8 + 2 + 1: red, blue and alpha. None of the five sequence colours (15, 5, 9, 3, 13)
// equals it, so a pixel drawn in the region cannot pass for one of an older frame.
const qarn_tpi_egl_simple_color magenta = 11;

/* Colour of the buffer after the five-frame sequence, for the age it reports. */
qarn_tpi_egl_simple_color aged_color(int32_t age)
{
    QARN_UTF_ASSERT_I(age, >=, 0);
    QARN_UTF_ASSERT_I(age, <=, 5);
    // The newest of the five frames has index 4 and age 1, so age 1 gives entry 4 (colour 13) and
    // age 5 gives entry 0 (colour 15).
    return damage_color_table[5 - age];
}

/* The sequence, the region, the rectangles in magenta, the swap and the check. */
void damage_pass(egl_damage_fixture *fix, EGLint *rects, EGLint count)
{
    damage_five_frame_sequence(fix);
    // Read before the swap, because the age describes the back buffer about to be drawn;
    // afterwards it would describe the next one.
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, rects, count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // damage_surface_swapped turns this size into the displayed size. Without the query the size
    // stays -1 and the front buffer check asserts.
    damage_query_surface_size(fix);
    damage_clear_rects(fix->dpy, fix->current_surface, rects, count, magenta);
    res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
    QARN_UTF_ASSERT_I(age, >, 0);
    QARN_UTF_ASSERT_I(age, <=, 5);
    damage_check_front_buffer(fix, rects, count, magenta, aged_color(age), false);
}

void overlapping_rectangles(egl_damage_fixture *fix)
{
    // The first two rectangles are identical and lie inside the third, which covers x 4..31 and y
    // 3..31. The fourth, x 16..20 and y 16..35, sticks out of the third only in rows 32..35.
    EGLint rects[] = {16, 16, 16, 16, 16, 16, 16, 16, 4, 3, 28, 29, 16, 16, 5, 20};
    damage_pass(fix, rects, 4);
}

void fill_block(uint8_t *block, qarn_tpi_egl_simple_color code)
{
    for (int i = 0; i < 64; i++)
    {
        // Four bytes a pixel in RGBA order, 64 pixels for an 8x8 block. Code 11 gives 255, 0, 255,
        // 255.
        block[4 * i + 0] = (code & 8) != 0 ? 255 : 0;
        block[4 * i + 1] = (code & 4) != 0 ? 255 : 0;
        block[4 * i + 2] = (code & 2) != 0 ? 255 : 0;
        block[4 * i + 3] = (code & 1) != 0 ? 255 : 0;
    }
}

/* Drawing inside the region reads back at once, before the swap; outside it the buffer still
 * holds the frame its age names. */
void read_back_between_draw_calls(egl_damage_fixture *fix)
{
    damage_five_frame_sequence(fix);
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    const int32_t i = 5;
    QARN_UTF_ASSERT_I(age, <=, i);
    EGLint rects[] = {0, 0, 8, 8, 16, 16, 8, 8, 25, 25, 8, 8};
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, rects, 3);
    QARN_UTF_ASSERT_U(res, ==, 1);
    uint8_t ref_color_in[256];
    fill_block(ref_color_in, magenta);
    uint8_t data_in[256];
    for (int r = 0; r < 3; r++)
    {
        if (r == 0)
        {
            damage_query_surface_size(fix);
        }
        damage_clear_rects(fix->dpy, fix->current_surface, &rects[4 * r], 1, magenta);
        egl_draw_read_pixels(rects[4 * r], rects[4 * r + 1], 8, 8, data_in);
        // clang-format off
        QARN_UTF_ASSERT_BYTES_EQ(REINTERPRET_CAST(const uint8_t *)(data_in), REINTERPRET_CAST(const uint8_t *)(ref_color_in), 256);
        // clang-format on
    }
    uint8_t ref_color_out[256];
    fill_block(ref_color_out, damage_color_table[5 - age]);
    uint8_t data_out[256];
    // Columns 10..17 and rows 32..39 touch none of the rectangles: the third covers 25..32 both
    // ways, so it shares row 32 but no column. The block ends exactly at the top edge of the
    // 40-pixel surface.
    egl_draw_read_pixels(10, 32, 8, 8, data_out);
    // clang-format off
    QARN_UTF_ASSERT_BYTES_EQ(REINTERPRET_CAST(const uint8_t *)(data_out), REINTERPRET_CAST(const uint8_t *)(ref_color_out), 256);
    // clang-format on
}
} // namespace

void partial_update_entire_surface(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // Three rectangles that tile the 40x40 surface without overlap: two 20x20 squares side by side
    // below one 40x20 strip.
    EGLint rects[] = {0, 0, 20, 20, 20, 0, 20, 20, 0, 20, 40, 20};
    for (int pass = 0; pass < 2; pass++)
    {
        damage_five_frame_sequence(fix);
        damage_query_buffer_age(fix->dpy, fix->current_surface);
        // Pass 0 gives no rectangles, which EGL takes as the whole surface; pass 1 names the same
        // area explicitly. Both must show the same full frame.
        EGLBoolean res = pass == 0 ? damage_set_region(fix, fix->dpy, fix->current_surface, NULL, 0)
                                   : damage_set_region(fix, fix->dpy, fix->current_surface, rects, 3);
        QARN_UTF_ASSERT_U(res, ==, 1);
        damage_full_frame(fix, magenta, true);
        damage_check_front_buffer(fix, rects, 3, magenta, 0, false);
    }
}

void partial_update_no_change(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // Each rectangle has zero width, zero height or both, so the region is empty and
    // damage_rects_contain matches no pixel. The window must therefore show the aged colour
    // everywhere, for example colour 3 for age 2.
    EGLint rects[] = {20, 0, 0, 20, 0, 20, 10, 0, 0, 0, 0, 0};
    damage_five_frame_sequence(fix);
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, rects, 3);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_query_surface_size(fix);
    res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
    QARN_UTF_ASSERT_I(age, >, 0);
    QARN_UTF_ASSERT_I(age, <=, 5);
    damage_check_front_buffer(fix, rects, 3, 0, aged_color(age), false);
}

void partial_update_entire_surface_with_buffer_age_zero(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    EGLint rects[] = {0, 0, 20, 20, 20, 0, 20, 20, 0, 20, 40, 20};
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    // Age 0 means the buffer content is undefined, so this test needs a surface whose back buffer
    // has not been through a swap yet.
    QARN_UTF_ASSERT_I(age, ==, 0);
    damage_full_frame(fix, 5, true);
    // The outside colour 1 tells the check to skip such pixels; the tiling leaves none on a 40x40
    // window.
    damage_check_front_buffer(fix, rects, 3, 5, 1, false);
    age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    // Age 1 if the same buffer comes back, 0 if the next one is still fresh. Both are valid after
    // a single frame.
    QARN_UTF_ASSERT_I(age, <=, 1);
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, NULL, 0);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_full_frame(fix, 9, true);
    damage_check_front_buffer(fix, rects, 3, 9, 1, false);
}

void partial_update_disjoint_rectangles(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    EGLint passes[3][12] = {{4, 36, 1, 1, 6, 36, 2, 1, 4, 38, 4, 1},
                            {30, 36, 2, 1, 33, 36, 2, 2, 32, 38, 4, 1},
                            {5, 10, 10, 15, 33, 33, 6, 6, 33, 1, 1, 1}};
    for (EGLint *rects : passes)
    {
        // Each pass redraws the five-frame sequence first, so an age of 1 to 5 points into that
        // sequence and not at the magenta frame of the pass before.
        damage_pass(fix, rects, 3);
    }
}

void partial_update_overlapping_rectangles(qarn_utf_suite *suite)
{
    overlapping_rectangles(damage_fixture(suite));
}

void partial_update_overlapping_rectangles_ms(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    damage_make_current(fix, true);
    overlapping_rectangles(fix);
    // Makes the single-sample surface current again, the state the fixture sets up.
    damage_make_current(fix, false);
}

void partial_update_glReadPixel_in_damage_region_between_drawcalls(qarn_utf_suite *suite)
{
    read_back_between_draw_calls(damage_fixture(suite));
}

void partial_update_glReadPixel_in_damage_region_between_drawcalls_ms(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    damage_make_current(fix, true);
    read_back_between_draw_calls(fix);
    damage_make_current(fix, false);
}

void partial_update_outside_buffer(qarn_utf_suite *suite)
{
    // The first four rectangles hang over the corners and leave 5x5 pixels each on the surface: -5
    // with width 10 covers 0..4, and 35 covers 35..39. The last four miss the surface completely.
    // The region must still be accepted, and the check can use the rectangles unclipped because it
    // visits only real pixels.
    EGLint rects[] = {-5,  -5,  10, 10, 35, -5, 10, 10, -5, 35, 10, 10, 35, 35, 10, 10,
                      -10, -10, 5,  5,  45, 45, 5,  5,  45, 5,  5,  5,  5,  45, 5,  5};
    damage_pass(damage_fixture(suite), rects, 8);
}

void partial_update_render_outside_damage_region_no_crash(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    for (int i = 0; i < 5; i++)
    {
        // No size query is needed, since this test never reads the window back.
        damage_full_frame(fix, damage_color_table[i], false);
    }
    damage_query_buffer_age(fix->dpy, fix->current_surface);
    EGLint region[] = {0, 0, 4, 4, 8, 8, 4, 4, 31, 31, 4, 4};
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, region, 3);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // The second and third rectangles lie wholly outside the region. The first covers 5..9 and
    // shares the 2x2 corner 8..9 with the region's 8..11. Only the success of the swap is
    // asserted, not the resulting pixels.
    const EGLint outside[] = {5, 5, 5, 5, 15, 15, 5, 5, 25, 25, 5, 5};
    damage_clear_rects(fix->dpy, fix->current_surface, outside, 3, magenta);
    res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
}

void partial_update_set_region_after_drawcall(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    const EGLint lower[] = {0, 0, 40, 20};
    damage_reset_history();
    for (int i = 0; i < 2; i++)
    {
        /* The region of the half frame is set after this draw call and must be accepted. */
        damage_clear_rects(fix->dpy, fix->current_surface, lower, 1, 15);
        // Lower code 1 means that half is not drawn here, so the region is the upper half alone,
        // {0, 20, 40, 20}, while the lower half was cleared before the age query.
        damage_draw_halves_and_swap(fix, 15, 1, true, EGL_BUFFER_DESTROYED);
    }
    static const qarn_tpi_egl_simple_color plain[] = {15, 5, 9, 3, 13};
    for (qarn_tpi_egl_simple_color code : plain)
    {
        damage_checked_half_frame(fix, code, code, false, EGL_BUFFER_DESTROYED);
    }
    // Where the codes differ, both halves are drawn and the region is the whole surface. {9, 9}
    // has equal halves, so that frame sets no region at all.
    static const qarn_tpi_egl_simple_color split[][2] = {{13, 15}, {3, 5}, {9, 9}, {5, 3}, {15, 13}};
    for (const qarn_tpi_egl_simple_color *codes : split)
    {
        damage_checked_half_frame(fix, codes[0], codes[1], true, EGL_BUFFER_DESTROYED);
    }
}
