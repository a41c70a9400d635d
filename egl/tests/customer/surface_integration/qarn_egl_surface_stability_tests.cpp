/* egl_surface_suite fixed-time runs: two-colour frames swapped on a 16x16 window for 30 s on
 * every display (checked after each swap for 300 s on display 0), and a white frame swapped
 * for 20 s at each of the swap intervals 0, 1 and 0, with frame-rate lines on standard output. */

#include "qarn_egl_surface_suite.h"

#include "qarn_egl_private.h"
#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

// Frames are drawn and swapped in a loop until a fixed time has passed, and the rate is computed
// from the measured time. The two stability tests share one run function, which creates a window
// of its own and draws two halves whose colours depend on the parity of this counter. The counter
// goes up after each of those frames and is not reset between displays or tests, so the colours
// keep alternating from run to run. The swap-interval test neither reads nor changes it and draws
// on the window of the suite fixture instead.
uint32_t surface_stability_frame_counter = 0;

namespace
{
const uint64_t ns_per_s = 1000000000ull;
// Minimum time between two progress lines of an unchecked run.
const uint64_t report_interval_ns = 5 * ns_per_s;

// One timed run on one display. The checked flag selects the duration, turns on the pixel checks
// and turns off the progress lines.
void surface_stability_run(const egl_surface_display *entry, int width, int height, bool checked)
{
    // The product is computed in 64 bits; 300 s is 300000000000 ns, far beyond a 32-bit range.
    const uint64_t duration = (checked ? 300 : 30) * ns_per_s;
    qarn_tpi_file *out = qarn_tpi_get_stdout();
    EGLDisplay dpy = entry->dpy;
    EGLNativeWindowType window = 0;
    bool tpi_res = qarn_tpi_egl_create_window(entry->native_dpy, width, height, dpy, entry->config, &window);
    QARN_UTF_ASSERT(tpi_res);
    EGLSurface surf = eglCreateWindowSurface(dpy, entry->config, window, NULL);
    SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
    EGLContext ctx = egl_fixture_create_context(dpy, entry->config, EGL_NONE);
    SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
    EGLBoolean res = eglMakeCurrent(dpy, surf, surf, ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);

    const int w = width;
    const int h = height;
    const uint64_t start = qarn_tpi_get_time_ns();
    uint64_t last = start;
    uint64_t now = start;
    uint32_t frames = 0;
    uint32_t total = 0;
    // Grows by one second in nanoseconds per frame, so dividing it by the elapsed nanoseconds
    // gives frames per second: 600 frames in 30 s give 600e9 / 30e9 = 20.
    uint64_t sum = 0;
    do
    {
        // Consecutive frames have opposite parity and so swapped halves, which makes a repeated
        // old frame visible to the checks.
        const bool even = (surface_stability_frame_counter & 1u) == 0;
        egl_fixture_clear_rect(0, 0, w, h / 2, even ? egl_surface_red : egl_surface_green);
        egl_fixture_clear_rect(0, h / 2, w, h / 2, even ? egl_surface_green : egl_surface_red);
        res = eglSwapBuffers(dpy, surf);
        // A failed swap is recorded but does not end the run, unlike a failed pixel check below.
        QARN_UTF_EXPECT_U(res, ==, 1);
        EGLint err = eglGetError();
        QARN_UTF_EXPECT_I(err, ==, 0x3000);
        if (checked)
        {
            tpi_res = eglp_wait_buffer_displayed(dpy, surf) != EGL_FALSE;
            QARN_UTF_ASSERT(tpi_res);
            /* Window row 0 is the top, which this frame painted green when even. */
            const qarn_tpi_egl_simple_color top = even ? 5 : 9;
            const qarn_tpi_egl_simple_color bottom = even ? 9 : 5;
            bool check_res = false;
            // Samples one pixel in the top row and one in the bottom row of the middle column: (8,
            // 0) and (8, 15) for a 16x16 window.
            tpi_res = qarn_tpi_egl_check_window_pixel_fuzzy(entry->native_dpy, window, w / 2, 0, top, 0,
                                                            &check_res);
            QARN_UTF_ASSERT(tpi_res);
            QARN_UTF_ASSERT(check_res);
            tpi_res = qarn_tpi_egl_check_window_pixel_fuzzy(entry->native_dpy, window, w / 2, h - 1, bottom,
                                                            0, &check_res);
            QARN_UTF_ASSERT(tpi_res);
            QARN_UTF_ASSERT(check_res);
        }
        surface_stability_frame_counter++;
        frames++;
        total++;
        sum += ns_per_s;
        now = qarn_tpi_get_time_ns();
        if (!checked && now > last + report_interval_ns)
        {
            // Uses the time really elapsed, not the nominal 5 s: 330 frames in 5.5 s give 60 fps.
            const float fps = (float)((uint64_t)frames * ns_per_s) / (float)(now - last);
            qarn_tpi_fprintf(
                out, "surface_stability_simple_content: Swapped %d frames in %lu nanosecs (%.3f fps)\n",
                (int)frames, (unsigned long)(now - last), (double)fps);
            // Starts a new interval; total and sum go on, because the closing line covers the
            // whole run.
            last = now;
            frames = 0;
        }
    } while (now < start + duration);
    // The loop tests the time after each frame, so at least one frame is counted and the last one
    // may end past the deadline. Dividing by the real time keeps the rate right.
    const float fps = (float)sum / (float)(now - start);
    qarn_tpi_fprintf(out,
                     "surface_stability_simple_content: Total swapped %d frames in %lu nanosecs (%.3f fps)\n",
                     (int)total, (unsigned long)(now - start), (double)fps);

    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(dpy, surf);
    eglDestroyContext(dpy, ctx);
    tpi_res = qarn_tpi_egl_destroy_window(entry->native_dpy, window);
    QARN_UTF_ASSERT(tpi_res);
}
} // namespace

// The displays run one after the other, so the time adds up: two displays take about 60 s.
void surface_stability_simple_content_nonfs(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = egl_surface_get_fixture(suite);
    for (int i = 0; i < fix->n_displays; i++)
    {
        surface_stability_run(&fix->displays[i], 16, 16, false);
    }
}

void surface_stability_simple_content_nonfs_checked(qarn_utf_suite *suite)
{
    surface_stability_run(&egl_surface_get_fixture(suite)->displays[0], 16, 16, true);
}

// Creates its own surface on the fixture's window. A native window can carry only one EGL surface
// at a time, so the surface must be destroyed at the end while the window stays.
void surface_swap_interval(qarn_utf_suite *suite)
{
    // The second 0 covers the change back from 1.
    static const EGLint intervals[] = {0, 1, 0};
    const uint64_t duration = 20 * ns_per_s;
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;
    qarn_tpi_file *out = qarn_tpi_get_stdout();

    EGLSurface surf = eglCreateWindowSurface(dpy, entry->config, entry->window, NULL);
    SURFACE_ASSERT_NOT_NULL(surf, SURFACE_NULL_SURFACE_TEXT);
    int w = 0;
    int h = 0;
    bool tpi_res = qarn_tpi_egl_get_window_size(entry->native_dpy, entry->window, &w, &h);
    QARN_UTF_ASSERT(tpi_res);
    EGLContext ctx = egl_fixture_create_context(dpy, entry->config, EGL_NONE);
    SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
    EGLBoolean res = eglMakeCurrent(dpy, surf, surf, ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);

    for (EGLint interval : intervals)
    {
        // The interval applies to the draw surface of the current context, so this must come after
        // eglMakeCurrent. EGL may clamp the value to the config's limits; the line printed below
        // shows the requested one.
        res = eglSwapInterval(dpy, interval);
        QARN_UTF_ASSERT_U(res, ==, 1);
        // Each interval is timed on its own, with frames and sum starting again from zero.
        const uint64_t start = qarn_tpi_get_time_ns();
        uint64_t now = start;
        uint32_t frames = 0;
        uint64_t sum = 0;
        do
        {
            egl_fixture_clear_rect(0, 0, w, h, egl_surface_white);
            res = eglSwapBuffers(dpy, surf);
            QARN_UTF_EXPECT_U(res, ==, 1);
            QARN_UTF_EXPECT_I(eglGetError(), ==, 0x3000);
            now = qarn_tpi_get_time_ns();
            frames++;
            sum += ns_per_s;
        } while (now < start + duration);
        const float fps = (float)sum / (float)(now - start);
        qarn_tpi_fprintf(
            out,
            "surface_swap_interval : (Swap interval = %d) Swapped %d frames in %lu nanosecs (%.3f fps)\n",
            interval, (int)frames, (unsigned long)(now - start), (double)fps);
    }

    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(dpy, surf);
    eglDestroyContext(dpy, ctx);
}
