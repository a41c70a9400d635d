/* egl_damage_suite: the long runs that change what the driver must keep between frames: the
 * swap behaviour, the native window's size and the display prerotation it reads from
 * QARN_PREROTATE. The front buffer is checked after every frame, and the buffer age must
 * settle back to its steady value after each disturbance. */

#include <stdlib.h>
#include <string.h>

#include "qarn_egl_damage.h"
#include "qarn_tpi_egl.h"

namespace
{
// Disturbs a window surface through its swap behaviour, its size and QARN_PREROTATE, and checks
// that the buffer age recovers. Each test empties the shared damage history and draws starting
// frames before it judges any age. The age is read ahead of a frame because it describes the back
// buffer about to be drawn: 0 for undefined contents, n for the frame of n swaps ago. In the
// resize and rotation tests it decides whether the upper half must be painted, code 1 leaving a
// half alone, and the steady age measured first is what later ages are compared with.
const qarn_tpi_egl_simple_color *const T = damage_color_table;

void check_age_in_range(int32_t age)
{
    // Age 0 would mean undefined contents; by now the warm-up frames must have filled the buffers.
    QARN_UTF_ASSERT_I(age, >, 0);
    QARN_UTF_ASSERT_I(age, <=, 5);
}

void preserved_correct_usage(egl_damage_fixture *fix, bool gap)
{
    for (int i = 0; i < 10; i++)
    {
        damage_reset_history();
        // The round before can end with the surface preserving its buffer, so each round starts by
        // going back to destroyed.
        EGLBoolean res =
            eglSurfaceAttrib(fix->dpy, fix->current_surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED);
        QARN_UTF_ASSERT_U(res, ==, 1);
        static const qarn_tpi_egl_simple_color warm_up[] = {15, 5, 9, 3};
        for (qarn_tpi_egl_simple_color code : warm_up)
        {
            damage_draw_halves_and_swap(fix, code, code, false, EGL_BUFFER_DESTROYED);
        }
        for (int j = 7; j >= 4; j--)
        {
            check_age_in_range(damage_query_buffer_age(fix->dpy, fix->current_surface));
            // Without a gap the last of these four frames already asks for preservation; with a
            // gap the request first comes with the frame after the loop.
            const EGLint behavior = (j == 4 && !gap) ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
            damage_checked_half_frame(fix, T[j], 1, true, behavior);
        }
        // Round 5 has no preserved run, so the next round's switch back to destroyed follows
        // straight after these four frames.
        if (i == 5)
        {
            continue;
        }
        check_age_in_range(damage_query_buffer_age(fix->dpy, fix->current_surface));
        // After a gap the previous swap did not preserve the buffer, so both halves are painted;
        // without one the lower half can be left as it was.
        damage_checked_half_frame(fix, 15, gap ? 15 : 1, false, EGL_BUFFER_PRESERVED);
        // The run shrinks and grows again: 4 frames in round 0, none in rounds 4 and 6, 3 in round
        // 9.
        const int preserved_frames = abs(5 - i) - 1;
        for (int k = 1; k <= preserved_frames; k++)
        {
            int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
            check_age_in_range(age);
            // A preserving swap leaves the last frame in the back buffer, so the age must be
            // exactly 1, not just in range.
            QARN_UTF_ASSERT_I(age, ==, 1);
            damage_checked_half_frame(fix, T[k], 1, false, EGL_BUFFER_PRESERVED);
        }
    }
}

void resize_current_window(egl_damage_fixture *fix, int32_t width, int32_t height)
{
    // The fixture's size has to change together with the window, or the two would disagree in
    // later frames.
    fix->win_w = width;
    fix->win_h = height;
    bool tpi_res = qarn_tpi_egl_resize_window(fix->native_display, &fix->current_window, width, height);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}

/* A frame whose upper half is painted only while the buffer holds nothing known. */
void age_driven_frame(egl_damage_fixture *fix, int j, int32_t steady_state_age)
{
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    damage_checked_half_frame(fix, age < 1 ? T[j + 1] : 1, T[j], true, EGL_BUFFER_DESTROYED);
    // With a steady age of 2, frames 0 and 1 may report any age, while frames 2 to 5 must report
    // 2.
    if (j >= steady_state_age)
    {
        QARN_UTF_ASSERT_I(age, ==, steady_state_age);
    }
}

void age_driven_frames(egl_damage_fixture *fix, int32_t steady_state_age)
{
    for (int j = 0; j <= 5; j++)
    {
        age_driven_frame(fix, j, steady_state_age);
    }
}

void set_prerotate(const char *value)
{
    setenv("QARN_PREROTATE", value, 1);
}

/* The four frames after a rotation change; the age must be back at S by the third (S = 1)
 * or the fourth (S = 2) frame. */
void rotation_frames(egl_damage_fixture *fix, int32_t steady_state_age, bool compare)
{
    static const qarn_tpi_egl_simple_color codes[4][2] = {{5, 15}, {9, 5}, {3, 9}, {13, 3}};
    for (int k = 0; k < 4; k++)
    {
        int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
        damage_checked_half_frame(fix, age < 1 ? codes[k][0] : 1, codes[k][1], true, EGL_BUFFER_DESTROYED);
        if (!compare)
        {
            continue;
        }
        // With S = 1 the ages of both k = 2 and k = 3 are compared; with S = 3 or more neither is.
        if ((k == 2 && !(steady_state_age > 1)) || (k == 3 && !(steady_state_age > 2)))
        {
            QARN_UTF_ASSERT_I(age, ==, steady_state_age);
        }
    }
}

void rotation_block(egl_damage_fixture *fix, const char *value, int32_t steady_state_age)
{
    set_prerotate(value);
    rotation_frames(fix, steady_state_age, true);
}
} // namespace

void partial_update_preserved_correct_usage_gap(qarn_utf_suite *suite)
{
    preserved_correct_usage(damage_fixture(suite), true);
}

void partial_update_preserved_correct_usage_no_gap(qarn_utf_suite *suite)
{
    preserved_correct_usage(damage_fixture(suite), false);
}

void partial_update_resizing_non_fullscreen(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    damage_reset_history();
    static const qarn_tpi_egl_simple_color start[][2] = {{15, 7}, {5, 11}, {9, 13}, {3, 3}, {13, 9}, {11, 5}};
    for (const qarn_tpi_egl_simple_color *codes : start)
    {
        damage_checked_half_frame(fix, codes[0], codes[1], false, EGL_BUFFER_DESTROYED);
    }
    int32_t steady_state_age = 0;
    for (int i = 6; i >= 1; i--)
    {
        int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
        QARN_UTF_ASSERT_I(age, >=, 1);
        // Overwritten in each pass, so the age seen before the sixth frame is the one kept.
        steady_state_age = age;
        damage_checked_half_frame(fix, T[i], 1, true, EGL_BUFFER_DESTROYED);
    }

    resize_current_window(fix, 60, 70);
    for (int j = 0; j <= 5; j++)
    {
        int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
        // The resized buffer may hold nothing known, and then both halves need paint; otherwise
        // only the lower one is redrawn.
        if (age < 1)
        {
            damage_draw_halves_and_swap(fix, T[j + 1], T[j], true, EGL_BUFFER_DESTROYED);
        }
        else
        {
            damage_draw_halves_and_swap(fix, 1, T[j + 2], true, EGL_BUFFER_DESTROYED);
        }
        damage_check_last_frame(fix, true);
        if (j >= steady_state_age)
        {
            QARN_UTF_ASSERT_I(age, ==, steady_state_age);
        }
    }

    resize_current_window(fix, 40, 40);
    age_driven_frames(fix, steady_state_age);

    resize_current_window(fix, 90, 70);
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    // Nothing has been drawn at 90x70 yet, so the age must be 0 and the single frame at this size
    // paints both halves.
    QARN_UTF_ASSERT_I(age, ==, 0);
    damage_draw_halves_and_swap(fix, 7, 15, true, EGL_BUFFER_DESTROYED);
    damage_check_last_frame(fix, true);

    resize_current_window(fix, 40, 40);
    age_driven_frames(fix, steady_state_age);

    // Two resizes with no frame between them: the window is back at 40x40 before anything is drawn
    // at 30x30.
    resize_current_window(fix, 30, 30);
    resize_current_window(fix, 40, 40);
    age_driven_frames(fix, steady_state_age);
}

void partial_update_prerotate_non_fullscreen(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    resize_current_window(fix, 130, 70);
    // This swap is not a recorded frame, which is why the history is reset only after it.
    EGLBoolean res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);

    /* The fixture gives the variable back too, whichever way the test ends. */
    const char *kept = getenv("QARN_PREROTATE");
    // The pointer from getenv may go stale once the variable is set again, so the text is copied,
    // with one byte more for the terminator.
    char *saved = kept != NULL
                      ? static_cast<char *>(qarn_utf_mempool_alloc(&suite->fixture_pool, strlen(kept) + 1))
                      : NULL;
    if (saved != NULL)
    {
        strcpy(saved, kept);
    }
    damage_reset_history();
    set_prerotate("0");

    static const qarn_tpi_egl_simple_color start[][2] = {{15, 13}, {5, 3}, {9, 9}, {3, 5}};
    for (const qarn_tpi_egl_simple_color *codes : start)
    {
        damage_checked_half_frame(fix, codes[0], codes[1], false, EGL_BUFFER_DESTROYED);
    }
    static const qarn_tpi_egl_simple_color settle[] = {13, 3, 9, 5};
    int32_t steady_state_age = 0;
    for (qarn_tpi_egl_simple_color code : settle)
    {
        int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
        QARN_UTF_ASSERT_I(age, >=, 1);
        steady_state_age = age;
        damage_checked_half_frame(fix, code, 1, true, EGL_BUFFER_DESTROYED);
    }

    rotation_block(fix, "90", steady_state_age);
    rotation_block(fix, "0", steady_state_age);

    set_prerotate("270");
    // One full frame goes ahead of the usual four, so the ages are compared one frame later than
    // in the other rotations.
    damage_checked_half_frame(fix, 13, 11, true, EGL_BUFFER_DESTROYED);
    rotation_frames(fix, steady_state_age, true);

    rotation_block(fix, "0", steady_state_age);

    set_prerotate("180");
    // These frames paint both halves and never ask for the age.
    for (int k = 0; k < 4; k++)
    {
        damage_checked_half_frame(fix, 13, 11, true, EGL_BUFFER_DESTROYED);
    }

    set_prerotate("0");
    // Here the ages only choose what to paint; none is compared with the steady one.
    rotation_frames(fix, steady_state_age, false);

    // Unset first, so a variable that did not exist before the test is gone again after it.
    unsetenv("QARN_PREROTATE");
    if (saved != NULL)
    {
        set_prerotate(saved);
    }
}
