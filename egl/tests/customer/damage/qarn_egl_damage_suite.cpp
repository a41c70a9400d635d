/* egl_damage_suite: partial update (EGL_KHR_partial_update) with buffer age and the swap
 * behaviour, on one display with a single-sample and a 4-sample 40x40 window surface, each
 * with its OpenGL ES 2 context. The fixture, its frame routines and the registration; the
 * tests are in the files beside it. */

#include <stdlib.h>
#include <string.h>

#include "qarn_egl_damage.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"

namespace
{
// Builds the display, two windows, their surfaces and contexts, and provides the steps from which
// the damage tests compose frames. A frame caches the surface size, optionally queries the age and
// sets a region, clears rectangles, swaps, and then moves the cached size to the displayed size
// that the front buffer check reads. Colours are four-bit codes, and code 1 doubles as a marker
// for a half that is not drawn or a pixel that is not checked. Half frames are also logged in a
// history shared through file-level variables, so a test resets it before drawing them. The
// fixture's current_* fields select the surface that drawing and checking act on.
const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};

/* Frame history of the half frames, reset by each test that draws them. */
const int32_t damage_history_size = 50;
// Number of recorded frames and also the index of the next free entry, so the last frame is at
// damage_frame_count - 1. It must stay below damage_history_size when a frame is added.
int32_t damage_frame_count;
qarn_tpi_egl_simple_color damage_upper_history[damage_history_size];
qarn_tpi_egl_simple_color damage_lower_history[damage_history_size];

/* Copy of QARN_PREROTATE as the fixture found it: the prerotation test changes it, and every
 * way out of a test must give it back. */
void damage_save_prerotate(qarn_utf_suite *suite, egl_damage_fixture *fix)
{
    const char *value = getenv("QARN_PREROTATE");
    fix->prerotate_was_set = value != NULL;
    fix->prerotate_saved = NULL;
    if (value != NULL)
    {
        // One more byte for the terminating zero, which memcpy then copies along. A copy is needed
        // because a later setenv may change or invalidate the string getenv returned.
        size_t length = strlen(value) + 1;
        char *copy = static_cast<char *>(qarn_utf_mempool_alloc(&suite->fixture_pool, length));
        QARN_UTF_ASSERT_P(copy, !=, NULL);
        memcpy(copy, value, length);
        fix->prerotate_saved = copy;
    }
}

// A variable that was absent is removed rather than set to an empty string, since getenv tells the
// two apart.
void damage_restore_prerotate(const egl_damage_fixture *fix)
{
    if (fix->prerotate_was_set && fix->prerotate_saved != NULL)
    {
        setenv("QARN_PREROTATE", fix->prerotate_saved, 1);
    }
    else
    {
        unsetenv("QARN_PREROTATE");
    }
}

// Sets things up in dependency order: display, config, window, context, surface, first
// single-sample and then multisample. The result becomes suite->fixture, which teardown reads
// back; NULL means the fixture memory could not be allocated.
void *egl_damage_fixture_create(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = static_cast<egl_damage_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_damage_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    // Handles not yet created read as zero, which is also the value of EGL_NO_SURFACE and
    // EGL_NO_CONTEXT.
    memset(fix, 0, sizeof(*fix));
    damage_save_prerotate(suite, fix);
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    fix->native_display = qarn_tpi_egl_get_default_native_display();
    fix->dpy = eglGetDisplay(fix->native_display);
    QARN_UTF_ASSERT_P(fix->dpy, !=, EGL_NO_DISPLAY);
    EGLBoolean res = eglInitialize(fix->dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);
    /* Fetched once; a driver without it fails each test that sets a region, not the run. */
    fix->set_damage_region =
        reinterpret_cast<PFNEGLSETDAMAGEREGIONKHRPROC>(eglGetProcAddress("eglSetDamageRegionKHR"));

    static const EGLint ss_attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint num_configs = 0;
    res = eglChooseConfig(fix->dpy, ss_attribs, &fix->ss_config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // eglChooseConfig succeeds even when nothing matches, so the count has to be checked as well
    // as the result.
    QARN_UTF_ASSERT_I(num_configs, ==, 1);

    fix->win_w = 40;
    fix->win_h = 40;
    // -1 marks a size as unknown: surface_* until it is queried for the current frame,
    // last_displayed_* until a frame with a queried size has been swapped.
    fix->surface_width = fix->surface_height = -1;
    fix->last_displayed_w = fix->last_displayed_h = -1;

    tpi_res =
        qarn_tpi_egl_create_window(fix->native_display, 40, 40, fix->dpy, fix->ss_config, &fix->ss_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    // eglCreateContext makes a context for the API bound to the calling thread, so the binding
    // comes first.
    eglBindAPI(EGL_OPENGL_ES_API);
    fix->ss_ctx = eglCreateContext(fix->dpy, fix->ss_config, EGL_NO_CONTEXT, context_attribs);
    QARN_UTF_ASSERT_P(fix->ss_ctx, !=, EGL_NO_CONTEXT);
    fix->ss_surf = eglCreateWindowSurface(fix->dpy, fix->ss_config, fix->ss_window, NULL);
    QARN_UTF_ASSERT_P(fix->ss_surf, !=, EGL_NO_SURFACE);

    /* The native window is made with the single-sample config. */
    tpi_res = qarn_tpi_egl_create_window(fix->native_display, fix->win_w, fix->win_h, fix->dpy,
                                         fix->ss_config, &fix->ms_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    // EGL_SAMPLES is a minimum in eglChooseConfig, so a config with more than 4 samples can also
    // match.
    static const EGLint ms_attribs[] = {
        EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SAMPLES, 4, EGL_NONE};
    res = eglChooseConfig(fix->dpy, ms_attribs, &fix->ms_config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(num_configs, ==, 1);
    eglBindAPI(EGL_OPENGL_ES_API);
    fix->ms_ctx = eglCreateContext(fix->dpy, fix->ms_config, EGL_NO_CONTEXT, context_attribs);
    QARN_UTF_ASSERT_P(fix->ms_ctx, !=, EGL_NO_CONTEXT);
    fix->ms_surf = eglCreateWindowSurface(fix->dpy, fix->ms_config, fix->ms_window, NULL);
    QARN_UTF_ASSERT_P(fix->ms_surf, !=, EGL_NO_SURFACE);

    // The setup ends with the single-sample surface current; multisample tests switch and switch
    // back themselves.
    damage_make_current(fix, false);
    // Acts on the single-sample context only, as GL state belongs to a context. The drawing
    // helpers do not depend on it: they set the scissor test themselves before each clear.
    glEnable(GL_SCISSOR_TEST);
    return fix;
}

// Undoes the setup from the inside out: contexts and surfaces go before the display is terminated,
// and native windows go only after the surfaces made on them. The platform layer is shut down
// last.
void egl_damage_fixture_destroy(qarn_utf_suite *suite)
{
    egl_damage_fixture *fix = static_cast<egl_damage_fixture *>(suite->fixture);
    if (fix == NULL)
    {
        return;
    }
    // Done ahead of the asserts below, so that a failing EGL call does not keep the changed
    // variable in the environment.
    damage_restore_prerotate(fix);
    // A context or surface that is still current is only marked for deletion by the destroy calls,
    // so both are released first.
    EGLBoolean res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroyContext(fix->dpy, fix->ms_ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroySurface(fix->dpy, fix->ms_surf);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroyContext(fix->dpy, fix->ss_ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglDestroySurface(fix->dpy, fix->ss_surf);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglTerminate(fix->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
    egl_fixture_check_display_terminated(fix->dpy);
    bool tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, fix->ms_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, fix->ss_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}

// Bits 8, 4, 2 and 1 are red, green, blue and alpha, each fully on or off. Code 13 is 8 + 4 + 1
// and gives (1, 1, 0, 1), opaque yellow.
void damage_set_clear_color(qarn_tpi_egl_simple_color code)
{
    glClearColor((code & 8) != 0 ? 1.0f : 0.0f, (code & 4) != 0 ? 1.0f : 0.0f, (code & 2) != 0 ? 1.0f : 0.0f,
                 (code & 1) != 0 ? 1.0f : 0.0f);
}

bool damage_rects_contain(const EGLint *rects, int32_t count, int32_t x, int32_t y)
{
    for (int32_t i = 0; i < count; i++)
    {
        const EGLint *rect = &rects[4 * i];
        if (rect[0] <= x && x < rect[0] + rect[2] && rect[1] <= y && y < rect[1] + rect[3])
        {
            return true;
        }
    }
    return false;
}
} // namespace

// Seven colours, repeated to fill 17 entries. The first five, used by the five-frame sequence,
// differ from one another, so a wrong buffer age shows up as a wrong colour. No entry is 1,
// because the front buffer check would skip it.
const qarn_tpi_egl_simple_color damage_color_table[DAMAGE_COLOR_TABLE_SIZE] = {
    15, 5, 9, 3, 13, 11, 7, 15, 5, 9, 3, 13, 11, 7, 15, 5, 9};

egl_damage_fixture *damage_fixture(qarn_utf_suite *suite)
{
    return static_cast<egl_damage_fixture *>(suite->fixture);
}

// The four current_* fields change together, so that the drawing, the swap and the mapped window
// belong to the same surface. The cached sizes are not touched: after a switch they still describe
// the other surface until a size query and a swap replace them.
void damage_make_current(egl_damage_fixture *fix, bool multisample)
{
    fix->current_window = multisample ? fix->ms_window : fix->ss_window;
    fix->current_context = multisample ? fix->ms_ctx : fix->ss_ctx;
    fix->current_surface = multisample ? fix->ms_surf : fix->ss_surf;
    fix->current_config = multisample ? fix->ms_config : fix->ss_config;
    EGLBoolean res =
        eglMakeCurrent(fix->dpy, fix->current_surface, fix->current_surface, fix->current_context);
    QARN_UTF_ASSERT_U(res, ==, 1);
}

// Hands the driver's result back without asserting it, so a test can also expect a refusal. NULL
// with count 0 stands for the whole surface. The extension accepts one region per frame, and only
// after the age of that frame's buffer has been queried.
EGLBoolean damage_set_region(egl_damage_fixture *fix, EGLDisplay dpy, EGLSurface surface, EGLint *rects,
                             EGLint count)
{
    QARN_UTF_ASSERT(fix->set_damage_region != NULL, "No entry point for eglSetDamageRegionKHR");
    return fix->set_damage_region(dpy, surface, rects, count);
}

void damage_reset_history(void)
{
    // Only the counter is reset. Old entries stay in the arrays but are overwritten as new frames
    // are recorded.
    damage_frame_count = 0;
}

int32_t damage_get_frame_count(void)
{
    return damage_frame_count;
}

// Logs a frame without drawing it, for a frame that did not go through
// damage_draw_halves_and_swap, which writes its own entry. The bound is checked before the arrays
// are written.
void damage_record_frame(qarn_tpi_egl_simple_color upper, qarn_tpi_egl_simple_color lower)
{
    QARN_UTF_ASSERT_I(damage_frame_count, <, damage_history_size);
    damage_upper_history[damage_frame_count] = upper;
    damage_lower_history[damage_frame_count] = lower;
    damage_frame_count++;
}

// Call this before the swap. A resized window can give the surface a new size at the swap, and the
// check needs the size of the frame that was drawn.
void damage_query_surface_size(egl_damage_fixture *fix)
{
    EGLBoolean res = eglQuerySurface(fix->dpy, fix->current_surface, EGL_WIDTH, &fix->surface_width);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglQuerySurface(fix->dpy, fix->current_surface, EGL_HEIGHT, &fix->surface_height);
    QARN_UTF_ASSERT_U(res, ==, 1);
}

// Moves the cached size to the displayed size and marks the cache unknown again. A frame swapped
// without a new query thus ends with a displayed size of -1, which damage_check_front_buffer
// rejects instead of using a stale size.
void damage_surface_swapped(egl_damage_fixture *fix)
{
    fix->last_displayed_w = fix->surface_width;
    fix->last_displayed_h = fix->surface_height;
    fix->surface_width = -1;
    fix->surface_height = -1;
}

int32_t damage_query_buffer_age(EGLDisplay dpy, EGLSurface surface)
{
    // Starts at -1 so that a query that succeeds without writing a value fails the assert below.
    // Age 0 means undefined content, 1 the frame swapped last.
    EGLint age = -1;
    EGLBoolean res = eglQuerySurface(dpy, surface, EGL_BUFFER_AGE_KHR, &age);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(age, >=, 0);
    return age;
}

// Clears each rectangle through the scissor box. The clears go to whatever surface is current; dpy
// and surface serve only the height query, so the caller must pass the current one. Scissor boxes
// and damage rectangles share the bottom-left origin, so no flip is needed. A zero-sized rectangle
// is legal and clears nothing, while a negative width or height is a GL error.
void damage_clear_rects(EGLDisplay dpy, EGLSurface surface, const EGLint *rects, int32_t count,
                        qarn_tpi_egl_simple_color code)
{
    EGLint height = 0;
    EGLBoolean res = eglQuerySurface(dpy, surface, EGL_HEIGHT, &height);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_set_clear_color(code);
    for (int32_t i = 0; i < count; i++)
    {
        const EGLint *rect = &rects[4 * i];
        glScissor(rect[0], rect[1], rect[2], rect[3]);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        // On for this clear only, since glClear ignores the box while the test is disabled. The
        // function therefore returns with the scissor test off, unlike damage_full_frame, which
        // leaves it on.
        glEnable(GL_SCISSOR_TEST);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        glDisable(GL_SCISSOR_TEST);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    }
}

// Clears and swaps a whole frame. With query_size false the displayed size normally becomes -1, so
// such a frame cannot be followed by damage_check_front_buffer.
void damage_full_frame(egl_damage_fixture *fix, qarn_tpi_egl_simple_color code, bool query_size)
{
    if (query_size)
    {
        damage_query_surface_size(fix);
    }
    // A scissor box left by an earlier damage_clear_rects would otherwise limit the clear to that
    // rectangle.
    glDisable(GL_SCISSOR_TEST);
    damage_set_clear_color(code);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    EGLBoolean res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
}

void damage_five_frame_sequence(egl_damage_fixture *fix)
{
    for (int i = 0; i < 5; i++)
    {
        // Whole buffers with no region set, so whichever of these frames a buffer last held, its
        // content is one uniform, known colour.
        damage_full_frame(fix, damage_color_table[i], true);
    }
}

// Draws the two halves of a frame, records them and swaps. Code 1 for a half means leave it
// undrawn. The size is queried here, so the halves follow a resized surface.
void damage_draw_halves_and_swap(egl_damage_fixture *fix, qarn_tpi_egl_simple_color upper,
                                 qarn_tpi_egl_simple_color lower, bool set_region, EGLint swap_behavior)
{
    QARN_UTF_ASSERT_I(damage_frame_count, <, damage_history_size);
    damage_query_surface_size(fix);
    const EGLint w = fix->surface_width;
    const EGLint h = fix->surface_height;
    EGLint lower_rect[4] = {0, 0, w, h / 2};
    // The upper half takes the odd row: for a height of 41 the lower half has 20 rows and the
    // upper 21.
    EGLint upper_rect[4] = {0, h / 2, w, h - h / 2};
    // Equal codes never set a region, even when one is asked for; this includes the frame where
    // both halves are left undrawn.
    if (set_region && upper != lower)
    {
        damage_query_buffer_age(fix->dpy, fix->current_surface);
        EGLint *rects = NULL;
        EGLint count = 0;
        // The region is the half that gets drawn: (15, 1) on a 40x40 surface gives {0, 20, 40,
        // 20}. When both halves are drawn in different colours, as with (13, 15), rects stays NULL
        // and the region is the whole surface.
        if (upper != 1 && lower == 1)
        {
            rects = upper_rect;
            count = 1;
        }
        else if (upper == 1 && lower != 1)
        {
            rects = lower_rect;
            count = 1;
        }
        EGLBoolean res = damage_set_region(fix, fix->dpy, fix->current_surface, rects, count);
        QARN_UTF_ASSERT_U(res, ==, 1);
    }
    if (upper != 1)
    {
        damage_clear_rects(fix->dpy, fix->current_surface, upper_rect, 1, upper);
    }
    damage_upper_history[damage_frame_count] = upper;
    if (lower != 1)
    {
        damage_clear_rects(fix->dpy, fix->current_surface, lower_rect, 1, lower);
    }
    damage_lower_history[damage_frame_count] = lower;
    // Set before eglSwapBuffers because the attribute decides whether this swap keeps the colour
    // buffer.
    EGLBoolean res = eglSurfaceAttrib(fix->dpy, fix->current_surface, EGL_SWAP_BEHAVIOR, swap_behavior);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglSwapBuffers(fix->dpy, fix->current_surface);
    QARN_UTF_ASSERT_U(res, ==, 1);
    damage_surface_swapped(fix);
    // Counted only after the swap, so the entries written above become the last frame once it has
    // been presented.
    damage_frame_count++;
}

// Rebuilds the upper half from the displayed size, not from the current surface size, which is
// unknown after a swap. Only the upper half is passed as a rectangle, so the lower colour is the
// outside colour. A half recorded as 1 is not compared.
void damage_check_last_frame(egl_damage_fixture *fix, bool sparse)
{
    QARN_UTF_ASSERT_I(damage_frame_count, >, 0);
    const int32_t w = fix->last_displayed_w;
    const int32_t h = fix->last_displayed_h;
    EGLint upper_rect[4] = {0, h / 2, w, h - h / 2};
    damage_check_front_buffer(fix, upper_rect, 1, damage_upper_history[damage_frame_count - 1],
                              damage_lower_history[damage_frame_count - 1], sparse);
}

void damage_checked_half_frame(egl_damage_fixture *fix, qarn_tpi_egl_simple_color upper,
                               qarn_tpi_egl_simple_color lower, bool set_region, EGLint swap_behavior)
{
    damage_draw_halves_and_swap(fix, upper, lower, set_region, swap_behavior);
    // Not sparse: each pixel of a drawn half is compared.
    damage_check_last_frame(fix, false);
}

// Maps the native window and compares its pixels with the inside colour where a rectangle covers
// them and with the outside colour elsewhere. Rectangles use surface coordinates and need no
// clipping, since only pixels common to the window and the last frame are visited. The caller must
// have swapped a frame whose size was queried.
void damage_check_front_buffer(egl_damage_fixture *fix, const EGLint *rects, int32_t count,
                               qarn_tpi_egl_simple_color inside, qarn_tpi_egl_simple_color outside,
                               bool sparse)
{
    // Fails if the last frame was swapped without a size query, which leaves -1 here.
    QARN_UTF_ASSERT_I(fix->last_displayed_w, >=, 0);
    QARN_UTF_ASSERT_I(fix->last_displayed_h, >=, 0);
    QARN_UTF_ASSERT_I(fix->win_w, >=, 0);
    QARN_UTF_ASSERT_I(fix->win_h, >=, 0);
    // eglSwapBuffers may return before the frame is on screen, so mapping at once could read the
    // previous one.
    QARN_UTF_ASSERT(eglp_wait_buffer_displayed(fix->dpy, fix->current_surface));
    qarn_tpi_egl_win_mapping *mapping = NULL;
    bool tpi_res = qarn_tpi_egl_map_window(fix->native_display, fix->current_window, &mapping);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1, "Failed to map native window front buffer");

    const int32_t columns = fix->last_displayed_w < fix->win_w ? fix->last_displayed_w : fix->win_w;
    // Rows by which the window is taller than the last frame. The loop then runs for the smaller
    // of the two heights: window 60 and frame 40 give 20, and counted goes from 20 to 59 while row
    // goes from 0 to 39.
    const int32_t f = fix->win_h > fix->last_displayed_h ? fix->win_h - fix->last_displayed_h : 0;
    for (int32_t counted = f; counted < fix->win_h; counted++)
    {
        const int32_t row = counted - f;
        // Mapped rows count from the top and surface rows from the bottom. In a 40-row frame, row
        // 0 is surface row 39 and row 39 is surface row 0.
        const int32_t surface_y = fix->last_displayed_h - 1 - row;
        // Sparse checking takes one pixel in 16 both ways: on a 40x40 window, rows and columns 0,
        // 16 and 32, nine pixels in place of 1600.
        if (sparse && counted % 16 != 0)
        {
            continue;
        }
        for (int32_t column = 0; column < columns; column++)
        {
            if (sparse && column % 16 != 0)
            {
                continue;
            }
            qarn_tpi_egl_simple_color expected = outside;
            if (count >= 1 && damage_rects_contain(rects, count, column, surface_y))
            {
                expected = inside;
            }
            // Code 1 means the content is not predicted, such as a half that was never drawn, so
            // the pixel is passed over.
            if (expected == 1)
            {
                continue;
            }
            bool check_res = false;
            tpi_res =
                qarn_tpi_egl_check_mapped_window_pixel_fuzzy(mapping, column, row, expected, 0, &check_res);
            if (!tpi_res)
            {
                // Unmapped before the assert, so that a failing assert does not leave the window
                // mapped. The mismatch branch below keeps the same order.
                qarn_tpi_egl_unmap_window(mapping);
                QARN_UTF_ASSERT_I(tpi_res, ==, 1);
            }
            if (!check_res)
            {
                qarn_tpi_egl_unmap_window(mapping);
                QARN_UTF_ASSERT_I(check_res, ==, 1);
            }
        }
    }
    qarn_tpi_egl_unmap_window(mapping);
}

// Creates the suite with its fixture callbacks and registers the tests from one table. Returns
// NULL if the suite cannot be created, before any test is added.
qarn_utf_suite *egl_damage_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
        pool, "egl_damage_suite", 1, egl_damage_fixture_create, egl_damage_fixture_destroy, result_set,
        previous, QARN_EGL_DEFAULT_TEST_FLAGS);
    if (suite == NULL)
    {
        return NULL;
    }
    const qarn_utf_test_flags long_flags = QARN_UTF_TEST_FLAG_NOT_RESFAIL;
    struct registration
    {
        uint32_t id;
        const char *name;
        qarn_utf_test_func function;
        bool long_run;
    };
    // Ids run from 0 to 28 without gaps or repeats. The last field selects how a test is
    // registered: true for the four tests 9 to 12, which get long_flags, while the others are
    // added without explicit flags.
    static const registration tests[] = {
        {0, "partial_update_entire_surface", partial_update_entire_surface, false},
        {1, "partial_update_no_change", partial_update_no_change, false},
        {2, "partial_update_entire_surface_with_buffer_age_zero",
         partial_update_entire_surface_with_buffer_age_zero, false},
        {3, "partial_update_disjoint_rectangles", partial_update_disjoint_rectangles, false},
        {4, "partial_update_overlapping_rectangles", partial_update_overlapping_rectangles, false},
        {5, "partial_update_overlapping_rectangles_ms", partial_update_overlapping_rectangles_ms, false},
        {6, "partial_update_glReadPixel_in_damage_region_between_drawcalls",
         partial_update_glReadPixel_in_damage_region_between_drawcalls, false},
        {7, "partial_update_glReadPixel_in_damage_region_between_drawcalls_ms",
         partial_update_glReadPixel_in_damage_region_between_drawcalls_ms, false},
        {8, "partial_update_outside_buffer", partial_update_outside_buffer, false},
        {9, "partial_update_preserved_correct_usage_gap", partial_update_preserved_correct_usage_gap, true},
        {10, "partial_update_preserved_correct_usage_no_gap", partial_update_preserved_correct_usage_no_gap,
         true},
        {11, "partial_update_resizing_non_fullscreen", partial_update_resizing_non_fullscreen, true},
        {12, "partial_update_prerotate_non_fullscreen", partial_update_prerotate_non_fullscreen, true},
        {13, "partial_update_render_outside_damage_region_no_crash",
         partial_update_render_outside_damage_region_no_crash, false},
        {14, "partial_update_string_procaddress", partial_update_string_procaddress, false},
        {15, "partial_update_bad_display", partial_update_bad_display, false},
        {16, "partial_update_bad_surface", partial_update_bad_surface, false},
        {17, "partial_update_eglSetDamageRegionKHR_twice", partial_update_eglSetDamageRegionKHR_twice, false},
        {18, "partial_update_eglSetDamageRegionKHR_EGL_BUFFER_PRESERVED",
         partial_update_eglSetDamageRegionKHR_EGL_BUFFER_PRESERVED, false},
        {19, "partial_update_not_postable_surface", partial_update_not_postable_surface, false},
        {20, "partial_update_set_region_after_drawcall", partial_update_set_region_after_drawcall, false},
        {21, "partial_update_set_region_no_age_query", partial_update_set_region_no_age_query, false},
        {22, "partial_update_set_region_negative_nrects", partial_update_set_region_negative_nrects, false},
        {23, "partial_update_eglSetDamageRegionKHR_not_current_draw_surface",
         partial_update_eglSetDamageRegionKHR_not_current_draw_surface, false},
        {24, "partial_update_query_age_not_current_draw_surface",
         partial_update_query_age_not_current_draw_surface, false},
        {25, "partial_update_query_age_after_drawcall", partial_update_query_age_after_drawcall, false},
        {26, "partial_update_query_age_twice", partial_update_query_age_twice, false},
        {27, "partial_update_query_age_after_set_damage_region",
         partial_update_query_age_after_set_damage_region, false},
        {28, "partial_update_yuv_surface_swap_and_age", partial_update_yuv_surface_swap_and_age, false},
    };
    for (const registration &test : tests)
    {
        if (test.long_run)
        {
            qarn_utf_test_add_with_flags(suite, test.id, test.name, test.function, long_flags);
        }
        else
        {
            qarn_utf_test_add(suite, test.id, test.name, test.function);
        }
    }
    return suite;
}
