/* egl_damage_suite: the rules of the partial-update and buffer-age interfaces: the extension
 * and its entry point, the errors of misuse, one region per frame and only after the age was
 * asked for, no region under EGL_BUFFER_PRESERVED or on surfaces that are not posted, the age
 * only of the current draw surface and constant within a frame, and YUV window surfaces. */

#include <stdint.h>

#include "qarn_egl_damage.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_utils.h"

namespace
{
/* The setting of the region twice and the preserved test begin with these half frames. */
const qarn_tpi_egl_simple_color split_frames[][2] = {{13, 15}, {3, 5}, {9, 9}, {5, 3}, {15, 13}};
// Each code fills both halves. The order equals the first five entries of damage_color_table and
// the lower codes of split_frames, so entry n is the lower colour of frame n in either sequence.
const qarn_tpi_egl_simple_color plain_frames[] = {15, 5, 9, 3, 13};

// Draws five checked frames, each with a damage region set. The upper codes run through the lower
// ones backwards, so the halves differ in all but the middle frame (9, 9) and a stale or swapped
// half shows up.
void split_half_frames(egl_damage_fixture *fix)
{
    for (const qarn_tpi_egl_simple_color *codes : split_frames)
    {
        damage_checked_half_frame(fix, codes[0], codes[1], true, EGL_BUFFER_DESTROYED);
    }
}

// Draws five single-colour checked frames without a damage region, which covers ordinary rendering
// next to the partial updates of split_half_frames.
void plain_half_frames(egl_damage_fixture *fix)
{
    for (qarn_tpi_egl_simple_color code : plain_frames)
    {
        damage_checked_half_frame(fix, code, code, false, EGL_BUFFER_DESTROYED);
    }
}

// Posts four frames before an age is compared. A new surface has age 0, meaning undefined
// contents, and comparing two zeros would prove little.
void four_full_frames(egl_damage_fixture *fix)
{
    for (int i = 0; i < 4; i++)
    {
        damage_full_frame(fix, damage_color_table[i], false);
    }
}

/* The window surface is left unbound, then read-only: neither makes it the draw surface. */
template <typename Call> void not_current_draw_surface(egl_damage_fixture *fix, Call call_under_test)
{
    // Draws into the window surface while it is still current, so the frame is already begun when
    // the binding is taken away.
    glClear(GL_COLOR_BUFFER_BIT);
    // EGL accepts EGL_NO_CONTEXT only together with two EGL_NO_SURFACE arguments. The first call
    // under test then runs with nothing current.
    EGLBoolean res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    call_under_test();
    const EGLint attribs[] = {EGL_WIDTH, fix->win_w, EGL_HEIGHT, fix->win_h, EGL_NONE};
    // Uses the config of the fixture's current context, because eglMakeCurrent rejects a surface
    // that isn't compatible with the context.
    EGLSurface other_surface = eglCreatePbufferSurface(fix->dpy, fix->current_config, attribs);
    // clang-format off
    QARN_UTF_ASSERT_P(other_surface, !=, ((EGLSurface) (0)));
    // clang-format on
    res = eglMakeCurrent(fix->dpy, other_surface, fix->current_surface, fix->current_context);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // Now a context is current and the window surface is bound, but only for reading. The callback
    // must expect the same error as in the unbound case, since it isn't told which case it is in.
    call_under_test();
    // The pbuffer is still the current draw surface here. EGL reports success and puts off the
    // real destruction until the surface is no longer current.
    res = eglDestroySurface(fix->dpy, other_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
}
} // namespace

void partial_update_string_procaddress(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    const char *extensions = eglQueryString(fix->dpy, EGL_EXTENSIONS);
    // clang-format off
    QARN_UTF_ASSERT_P(extensions, !=, ((void*)0), "NULL extensions string");
    // clang-format on
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    bool ret = egl_extension_supported("EGL_KHR_partial_update", extensions);
    QARN_UTF_ASSERT(ret, "EGL_KHR_partial_update not found from the EGL_EXTENSIONS (\"%s\")", extensions);
    // clang-format off
    QARN_UTF_ASSERT(((void*)0) != eglGetProcAddress("eglSetDamageRegionKHR"), "No entry point for eglSetDamageRegionKHR");
    // clang-format on
}

void partial_update_bad_display(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // Handle 0 equals EGL_NO_DISPLAY, while 1 is a non-null value that didn't come from
    // eglGetDisplay. The surface passed is the fixture's own, which leaves the display as the
    // wrong argument.
    static const uintptr_t displays[] = {0, 1};
    for (uintptr_t handle : displays)
    {
        EGLint rect[] = {0, 0, 1, 1};
        EGLBoolean res =
            damage_set_region(fix, reinterpret_cast<EGLDisplay>(handle), fix->current_surface, rect, 1);
        QARN_UTF_ASSERT_U(res, ==, 0);
        // EGL_BAD_DISPLAY. Reading the error also resets it to EGL_SUCCESS, so the second round
        // can't pass on the first round's error.
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3008);
    }
}

void partial_update_bad_surface(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // The same two handles as in the display test, this time as surfaces: 0 is EGL_NO_SURFACE and
    // 1 is a made-up non-null value. The expected error is EGL_BAD_SURFACE.
    static const uintptr_t surfaces[] = {0, 1};
    for (uintptr_t handle : surfaces)
    {
        EGLint rect[] = {0, 0, 1, 1};
        EGLBoolean res = damage_set_region(fix, fix->dpy, reinterpret_cast<EGLSurface>(handle), rect, 1);
        QARN_UTF_ASSERT_U(res, ==, 0);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x300D);
    }
}

void partial_update_eglSetDamageRegionKHR_twice(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // With the origin at the bottom-left, y = 20 and height 20 cover rows 20 to 39, the upper half
    // of a 40 by 40 area.
    EGLint upper[] = {0, 20, 40, 20};
    // The history must start empty, because the frame count is used further down as an index base
    // into damage_color_table.
    damage_reset_history();
    split_half_frames(fix);

    // The age has to be read before the region is set. It also tells which earlier frame the
    // untouched lower half will show.
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, upper, 1);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // The rectangle is the same as before, so the refusal with EGL_BAD_ACCESS comes from the
    // repetition and not from the argument. The first region stays in force for this frame.
    res = damage_set_region(fix, fix->dpy, fix->current_surface, upper, 1);
    QARN_UTF_ASSERT_U(res, ==, 0);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3002);

    // The size must be queried before the swap, since damage_surface_swapped takes the queried
    // size over as the last displayed size.
    damage_query_surface_size(fix);
    damage_clear_rects(fix->dpy, fix->current_surface, upper, 1, 15);
    /* The lower half keeps the frame the age names: it must be one the history holds. */
    const int32_t frame_count = damage_get_frame_count();
    // Age 0 would mean undefined contents, which can't be predicted. With 1 <= age <= frame_count
    // the index below stays between 0 and frame_count - 1.
    QARN_UTF_ASSERT_I(age, >=, 1);
    QARN_UTF_ASSERT_I(age, <=, frame_count);
    // After the five split frames, age 1 gives entry 5 - 1 = 4, yellow (13), the lower code of the
    // last frame {15, 13}. Age 2 gives entry 3, blue (3), from {5, 3}.
    const qarn_tpi_egl_simple_color lower = damage_color_table[frame_count - age];
    res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
    // This frame was drawn by hand, so its codes must be recorded before damage_check_last_frame
    // can compare the screen with them.
    damage_record_frame(15, lower);
    damage_check_last_frame(fix, false);

    // Further frames without and then with a region show that the refused second call leaves later
    // frames unaffected.
    plain_half_frames(fix);
    split_half_frames(fix);
}

void partial_update_eglSetDamageRegionKHR_EGL_BUFFER_PRESERVED(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    EGLint lower[] = {0, 0, 40, 20};
    damage_reset_history();
    split_half_frames(fix);
    EGLBoolean res =
        eglSurfaceAttrib(fix->dpy, fix->current_surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // No region is set, as none is allowed in this mode. The frame still checks that ordinary
    // drawing works after the change of swap behaviour.
    damage_checked_half_frame(fix, 15, 13, false, EGL_BUFFER_PRESERVED);
    int32_t age = damage_query_buffer_age(fix->dpy, fix->current_surface);
    // A preserved swap keeps the colour buffer, so the back buffer holds the frame just posted and
    // its age is exactly 1.
    QARN_UTF_ASSERT_I(age, ==, 1);
    // The age was queried and the rectangle is an ordinary lower half, which leaves the preserved
    // swap behaviour as the reason for EGL_BAD_MATCH.
    res = damage_set_region(fix, fix->dpy, fix->current_surface, lower, 1);
    QARN_UTF_ASSERT_U(res, ==, 0);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3009);
}

void partial_update_not_postable_surface(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    const EGLint attribs[] = {EGL_WIDTH, 40, EGL_HEIGHT, 40, EGL_NONE};
    EGLSurface pbuffer = eglCreatePbufferSurface(fix->dpy, fix->current_config, attribs);
    // clang-format off
    QARN_UTF_ASSERT_P(pbuffer, !=, ((EGLSurface) (0)));
    // clang-format on
    EGLBoolean res = eglMakeCurrent(fix->dpy, pbuffer, pbuffer, fix->current_context);
    QARN_UTF_ASSERT_U(res, ==, 1);
    EGLint age = -1;
    // Starting from -1 proves that the query writes the value. Asking here also rules out a
    // missing age query as the cause of the refusal below.
    res = eglQuerySurface(fix->dpy, pbuffer, EGL_BUFFER_AGE_KHR, &age);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(age, ==, 0);
    // The pbuffer is the current draw surface and no rectangle is passed, so the expected
    // EGL_BAD_MATCH is down to the kind of surface.
    res = damage_set_region(fix, fix->dpy, pbuffer, NULL, 0);
    QARN_UTF_ASSERT_U(res, ==, 0);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3009);
    res = eglDestroySurface(fix->dpy, pbuffer);
    QARN_UTF_ASSERT_U(res, ==, 1);
}

void partial_update_set_region_no_age_query(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    damage_reset_history();
    // No age has been asked for in this frame, so even a call without rectangles must fail with
    // EGL_BAD_ACCESS.
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, NULL, 0);
    QARN_UTF_ASSERT_U(res, ==, 0);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3002);
    res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
    // Tried again in a new frame: having swapped once doesn't replace the age query.
    res = damage_set_region(fix, fix->dpy, fix->current_surface, NULL, 0);
    QARN_UTF_ASSERT_U(res, ==, 0);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3002);
    plain_half_frames(fix);
    split_half_frames(fix);
}

void partial_update_set_region_negative_nrects(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // The result isn't needed. The query meets the precondition for setting a region, so that the
    // negative count is what gets refused.
    damage_query_buffer_age(fix->dpy, fix->current_surface);
    EGLint rect[] = {0, 0, 1, 1};
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, rect, -1);
    QARN_UTF_ASSERT_U(res, ==, 0);
    // Any error other than EGL_SUCCESS will do; the test doesn't insist on a particular code.
    QARN_UTF_ASSERT_I(eglGetError(), !=, 0x3000);
}

void partial_update_eglSetDamageRegionKHR_not_current_draw_surface(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    // The callback runs twice, first with nothing current and then with the surface bound for
    // reading only. Both runs must give EGL_BAD_MATCH.
    not_current_draw_surface(fix,
                             [fix]()
                             {
                                 EGLint rect[] = {0, 0, 1, 1};
                                 EGLBoolean res =
                                     damage_set_region(fix, fix->dpy, fix->current_surface, rect, 1);
                                 QARN_UTF_ASSERT_U(res, ==, 0);
                                 QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3009);
                             });
}

void partial_update_query_age_not_current_draw_surface(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    not_current_draw_surface(fix,
                             [fix]()
                             {
                                 EGLint age = -1;
                                 EGLBoolean res = eglQuerySurface(fix->dpy, fix->current_surface,
                                                                  EGL_BUFFER_AGE_KHR, &age);
                                 QARN_UTF_ASSERT_U(res, ==, 0);
                                 // EGL_BAD_SURFACE, unlike the EGL_BAD_MATCH expected when a
                                 // region is set on the same surface in the same two states.
                                 QARN_UTF_ASSERT_I(eglGetError(), ==, 0x300D);
                             });
}

void partial_update_query_age_after_drawcall(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    four_full_frames(fix);
    int32_t age_before = damage_query_buffer_age(fix->dpy, fix->current_surface);
    const EGLint lower[] = {0, 0, 40, 20};
    // Clearing half the surface puts drawing between the two queries without a swap, so both
    // belong to one frame and must agree.
    damage_clear_rects(fix->dpy, fix->current_surface, lower, 1, 15);
    int32_t age_after = damage_query_buffer_age(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_I(age_after, ==, age_before);
}

void partial_update_query_age_twice(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    four_full_frames(fix);
    int32_t age_first_query = damage_query_buffer_age(fix->dpy, fix->current_surface);
    int32_t age_second_query = damage_query_buffer_age(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_I(age_first_query, ==, age_second_query);
}

void partial_update_query_age_after_set_damage_region(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    four_full_frames(fix);
    int32_t age_before = damage_query_buffer_age(fix->dpy, fix->current_surface);
    EGLint lower[] = {0, 0, 40, 20};
    // Setting the region must succeed here, because the age was queried just before. It mustn't
    // change the age reported for the rest of the frame.
    EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, lower, 1);
    QARN_UTF_ASSERT_U(res, ==, 1);
    int32_t age_after = damage_query_buffer_age(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_I(age_after, ==, age_before);
}

void partial_update_yuv_surface_swap_and_age(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = damage_fixture(suite);
    EGLConfig configs[40];
    // Holds the array's capacity on the way in and the number of configs to test on the way out.
    int count = 40;
    if (!qarn_tpi_egl_get_yuv_configs(fix->dpy, configs, &count) || count == 0)
    {
        qarn_utf_test_skip("No YUV EGLConfig found");
        return;
    }
    for (int i = 0; i < count; i++)
    {
        EGLint config_id = 0;
        EGLBoolean res = eglGetConfigAttrib(fix->dpy, configs[i], EGL_CONFIG_ID, &config_id);
        QARN_UTF_EXPECT_U(res, ==, 1);
        qarn_tpi_printf("Testing YUV EGL config %d\n", i);
        EGLContext ctx = egl_draw_create_gles2_context(fix->dpy, configs[i]);
        // clang-format off
        QARN_UTF_EXPECT_P(ctx, !=, ((EGLContext) (0)));
        // clang-format on
        EGLNativeWindowType window = 0;
        bool tpi_res = qarn_tpi_egl_create_window(fix->native_display, fix->win_w, fix->win_h, fix->dpy,
                                                  configs[i], &window);
        QARN_UTF_EXPECT_I(tpi_res, ==, 1);
        // A window that couldn't be created gives EGL_NO_SURFACE, which skips the drawing but
        // still reaches the clean-up for this config.
        EGLSurface surf =
            tpi_res ? eglCreateWindowSurface(fix->dpy, configs[i], window, NULL) : EGL_NO_SURFACE;
        bool ok = true;
        if (surf != EGL_NO_SURFACE)
        {
            // Preserved swaps must be refused with EGL_BAD_MATCH, the error EGL defines for a
            // config without EGL_SWAP_BEHAVIOR_PRESERVED_BIT in its surface type.
            res = eglSurfaceAttrib(fix->dpy, surf, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
            EGLint eglerr = eglGetError();
            QARN_UTF_EXPECT_U(res, ==, 0);
            QARN_UTF_EXPECT_I(eglerr, ==, 0x3009);
            res = eglMakeCurrent(fix->dpy, surf, surf, ctx);
            QARN_UTF_EXPECT_U(res, ==, 1);
            const int32_t swap_iterations = 5;
            for (int32_t frame = 0; frame < swap_iterations; frame++)
            {
                const qarn_tpi_egl_simple_color code = damage_color_table[frame];
                // A clear is limited by the scissor box, so the test is switched off to colour the
                // whole surface.
                glDisable(GL_SCISSOR_TEST);
                // Bit 8 is red, 4 green and 2 blue. Code 13 = 8 + 4 + 1 therefore clears to red
                // plus green, which is yellow; the lowest bit has no effect here.
                glClearColor((code & 8) != 0 ? 1.0f : 0.0f, (code & 4) != 0 ? 1.0f : 0.0f,
                             (code & 2) != 0 ? 1.0f : 0.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glEnable(GL_SCISSOR_TEST);
                res = eglSwapBuffers(fix->dpy, surf);
                QARN_UTF_EXPECT_U(res, ==, 1);
                EGLint age = -1;
                // Asked after the swap, the age describes the buffer of the next frame. It may be
                // 0 for a buffer not used yet, and the upper limit is the loop's five swaps
                // whatever the number of buffers.
                res = eglQuerySurface(fix->dpy, surf, EGL_BUFFER_AGE_KHR, &age);
                QARN_UTF_EXPECT_U(res, ==, 1);
                QARN_UTF_EXPECT_I(age, >=, 0);
                QARN_UTF_EXPECT_I(age, <=, swap_iterations);
            }
        }
        else
        {
            // clang-format off
            QARN_UTF_EXPECT_P(surf, !=, ((EGLSurface) (0)));
            // clang-format on
            ok = false;
        }
        // Unbinding first lets the context and surface be destroyed at once; while current they
        // would merely be marked for deletion.
        res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        QARN_UTF_EXPECT_U(res, ==, 1);
        if (ctx != EGL_NO_CONTEXT)
        {
            res = eglDestroyContext(fix->dpy, ctx);
            QARN_UTF_EXPECT_U(res, ==, 1);
        }
        if (surf != EGL_NO_SURFACE)
        {
            res = eglDestroySurface(fix->dpy, surf);
            QARN_UTF_EXPECT_U(res, ==, 1);
        }
        // The native window goes last, after the EGL surface that was created on it.
        tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, window);
        QARN_UTF_EXPECT_I(tpi_res, ==, 1);
        if (!ok)
        {
            QARN_UTF_EXPECT_I(ok, ==, 1);
        }
    }
}
