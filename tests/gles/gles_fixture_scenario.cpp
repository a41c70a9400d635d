/* Scenario program for the OpenGL ES program's EGL fixture on the driver: the program's own
 * fixture callbacks (client versions 1 and 2 and the 128x128 variant) with tests of what each
 * fixture made, the secondary context and the switch between the slots, QARN_PREROTATE across
 * teardowns, the fallbacks of a surface larger than the display, and OpenGL ES 1.1 drawing and
 * its errors. Run through the expectations checker (gles_fixture_scenario*.txt) and, for the
 * texts of its failures, run_and_match.cmake. */

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <stdlib.h>
#include <string.h>

#include "qarn_gles1_test_framework.h"
#include "qarn_gles2_test_framework.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
/* QARN_PREROTATE as the scenario started; NULL when unset. */
const char *initial_prerotate;

// The cast holds only while a fixture exists, so call this from a test body and not before the
// create callback has run or after the destroy callback.
gles_apip_winsys *winsys_of(qarn_utf_suite *suite)
{
    return static_cast<gles_api_fixture *>(suite->fixture)->gles_apip_winsys;
}

EGLint context_version(gles_apip_winsys *winsys, EGLContext context)
{
    // Starts at 0, a value neither caller accepts (one wants exactly 1, the other at least 2), so
    // a query that writes nothing also fails the caller's check.
    EGLint version = 0;
    EGLBoolean res = eglQueryContext(winsys->dpy, context, EGL_CONTEXT_CLIENT_VERSION, &version);
    QARN_UTF_EXPECT_U(res, ==, 1);
    return version;
}

// Packs one pixel with red in the lowest byte and alpha in the highest, so opaque green is
// 0xff00ff00 and opaque white 0xffffffff. The origin is the lower left corner, as in OpenGL ES.
uint32_t read_pixel(int x, int y)
{
    // Zeroed so that a read which fails gives 0 instead of stack contents.
    GLubyte rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Alpha is widened to unsigned before the shift: a GLubyte promotes to int, and 255 << 24 does
    // not fit a signed 32-bit int.
    return rgba[0] | rgba[1] << 8 | rgba[2] << 16 | static_cast<uint32_t>(rgba[3]) << 24;
}

/* ---- What the fixtures made --------------------------------------------------------------- */

void check_window_fixture(qarn_utf_suite *suite, int32_t size)
{
    // The one size stands for both width and height, so this suits square fixtures only. It runs
    // first in a test, while slot 0 is still the only one filled and is current on the calling
    // thread.
    gles_api_fixture *fix = static_cast<gles_api_fixture *>(suite->fixture);
    gles_apip_winsys *winsys = fix->gles_apip_winsys;
    QARN_UTF_EXPECT_I(fix->width, ==, size);
    QARN_UTF_EXPECT_U(winsys->current, ==, 0);
    // A window handle together with no pixmap handle tells that the window path was taken and not
    // one of the fallbacks, which oversized_surface_falls_back covers.
    QARN_UTF_EXPECT(winsys->context[0].native_window != 0);
    QARN_UTF_EXPECT_U(winsys->context[0].native_pixmap, ==, 0);
    // Slot 1 stays empty until a test calls gles_apip_secondary_context_create.
    QARN_UTF_EXPECT_P(winsys->context[1].context, ==, NULL);
    QARN_UTF_EXPECT_P(eglGetCurrentContext(), ==, winsys->context[0].context);
    QARN_UTF_EXPECT_P(eglGetCurrentSurface(EGL_DRAW), ==, winsys->context[0].surface);
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_width(suite), ==, size);
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_height(suite), ==, size);
    EGLint red = 0;
    // Starts at -1 because 0 is a valid depth size: a query that writes nothing must not pass for
    // a config without a depth buffer.
    EGLint depth = -1;
    eglGetConfigAttrib(winsys->dpy, winsys->config, EGL_RED_SIZE, &red);
    eglGetConfigAttrib(winsys->dpy, winsys->config, EGL_DEPTH_SIZE, &depth);
    QARN_UTF_EXPECT_I(red, ==, fix->red_size);
    QARN_UTF_EXPECT_I(depth, ==, fix->depth_size);
}

void es1_context_on_a_window(qarn_utf_suite *suite)
{
    check_window_fixture(suite, 16);
    gles_apip_winsys *winsys = winsys_of(suite);
    QARN_UTF_EXPECT_I(winsys->gles_version, ==, 1);
    QARN_UTF_EXPECT_I(context_version(winsys, winsys->context[0].context), ==, 1);
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    QARN_UTF_ASSERT_P(version, !=, NULL);
    // strstr returning the string's own start means that the version begins with this text; a
    // match further in would give another pointer and fail.
    QARN_UTF_EXPECT_P(strstr(version, "OpenGL ES-CM 1.1"), ==, version, "%s", version);
    QARN_UTF_EXPECT(gles_api_extension_supported("GL_OES_framebuffer_object"));
    // This name is the beginning of the extension found just above, so a plain substring search
    // would report it as present. Only a whole-word search answers no.
    QARN_UTF_EXPECT(!gles_api_extension_supported("GL_OES_framebuffer"));
}

void es2_context_on_a_window(qarn_utf_suite *suite)
{
    check_window_fixture(suite, 16);
    gles_apip_winsys *winsys = winsys_of(suite);
    // A driver may answer a request for version 2 with a later compatible version, so this is a
    // lower bound. The version string below is what pins the driver to OpenGL ES 3.
    QARN_UTF_EXPECT_I(context_version(winsys, winsys->context[0].context), >=, 2);
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    QARN_UTF_ASSERT_P(version, !=, NULL);
    QARN_UTF_EXPECT_P(strstr(version, "OpenGL ES 3"), ==, version, "%s", version);
}

void large_fixture_on_a_window(qarn_utf_suite *suite)
{
    check_window_fixture(suite, 128);
}

/* ---- OpenGL ES 1.1 drawing through the fixture ------------------------------------------ */

void es1_triangles_draw_and_errors(qarn_utf_suite *)
{
    // A square from (-1,-1) to (0,0) in clip space. On the 16x16 surface, with the matrices and
    // viewport untouched, x = 0 lands at (0 + 1) * 8 = 8, so pixels 0 to 7 are covered in both
    // directions.
    static const GLfloat positions[] = {-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0};
    static const GLfloat colors[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    static const GLushort triangles[] = {0, 1, 2, 0, 2, 3};
    static const GLubyte fan[] = {0, 1, 2, 3};
    glClearColor(0, 0, 0, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, colors);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, triangles);
    // The two corners of the square, (0,0) and (7,7), must be white, and (8,8), the first pixel
    // beyond it on the diagonal, must still have the clear colour.
    QARN_UTF_EXPECT_U(read_pixel(0, 0), ==, 0xffffffffu);
    QARN_UTF_EXPECT_U(read_pixel(7, 7), ==, 0xffffffffu);
    QARN_UTF_EXPECT_U(read_pixel(8, 8), ==, 0);
    // Without this clear the white pixels of the first draw would satisfy the check on the fan.
    glClear(GL_COLOR_BUFFER_BIT);
    // The fan 0, 1, 2, 3 makes the triangles 0-1-2 and 0-2-3, the same two as the index list
    // above. Pixel (6,1) lies below the diagonal, in the first of them.
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, fan);
    QARN_UTF_EXPECT_U(read_pixel(6, 1), ==, 0xffffffffu);
    // Shows that no error is pending before the error cases start. glGetError clears what it
    // returns, so each later check answers for the one draw before it.
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    /* The error cases of the program's triangle test: none may reach a crash. */
    glDrawElements(0x0500, 4, GL_UNSIGNED_BYTE, fan);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    glDrawElements(GL_TRIANGLE_FAN, 4, 0x0500, fan);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    glDrawElements(GL_TRIANGLE_FAN, -4, GL_UNSIGNED_BYTE, fan);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    // No element array buffer is bound, so NULL is a client pointer and not offset 0 into a
    // buffer. The driver has to refuse it instead of reading through it.
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, NULL);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    glDrawArrays(0x0500, 0, 6);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    // Mode and count are both wrong here. The expected 0x0501 says that the count is judged first,
    // since the same mode with a valid count gave 0x0500 just above.
    glDrawArrays(0x0500, 0, -4);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    glDrawArrays(GL_TRIANGLES, -4, 6);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    // Nothing may stay behind, because the fixture's destroy callback reports a pending error as a
    // failure.
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
}

/* Expected Fail: the destroy callback names the error left pending. */
void pending_error_is_named_at_destroy(qarn_utf_suite *)
{
    // 0x0500 is no capability, so the call only raises an error. The body must not call
    // glGetError, which would clear it before the teardown can find it.
    glEnable(0x0500);
}

/* ---- The secondary slot and the switch ------------------------------------------------------ */

struct worker_view
{
    // Carries the suite to the worker and the worker's findings back. The test reads the results
    // only after joining the thread, so no lock is needed.
    qarn_utf_suite *suite;
    uint32_t width;
    uint32_t height;
    EGLContext current;
};

// Switches to slot 1 on a thread of its own and notes what that thread sees. The checks are left
// to the test, which makes them after the join.
void *switch_on_worker(void *argument)
{
    worker_view *view = static_cast<worker_view *>(argument);
    gles_api_make_context_current(view->suite, 1);
    view->current = eglGetCurrentContext();
    view->width = gles_api_get_backbuffer_width(view->suite);
    view->height = gles_api_get_backbuffer_height(view->suite);
    // Gives up the context on this thread. EGL refuses a context that is current on another
    // thread, so without this the test's own switch to slot 1 further on could fail.
    eglReleaseThread();
    return NULL;
}

void secondary_context_on_another_thread(qarn_utf_suite *suite)
{
    gles_apip_winsys *winsys = winsys_of(suite);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // The bind is needed for the sharing check: glIsTexture answers true only for a name that has
    // been bound once, not for one that was merely generated.
    glBindTexture(GL_TEXTURE_2D, texture);
    gles_apip_secondary_context_create(suite, 4, 2, 1);
    QARN_UTF_ASSERT_P(winsys->context[1].context, !=, NULL);
    QARN_UTF_EXPECT(winsys->context[1].native_window == 0 && winsys->context[1].native_pixmap == 0);
    QARN_UTF_EXPECT_U(winsys->current, ==, 0, "creation does not switch");

    // The start values match none of the checks after the join, so a worker that did nothing would
    // be noticed.
    worker_view view = {suite, 0, 0, EGL_NO_CONTEXT};
    qarn_tpi_thread thread;
    QARN_UTF_ASSERT(qarn_tpi_thread_create(&thread, switch_on_worker, &view));
    // The worker writes into a variable on this stack, so it has to end before the values are read
    // and before the function returns.
    qarn_tpi_thread_wait(&thread, NULL);
    QARN_UTF_EXPECT_P(view.current, ==, winsys->context[1].context);
    QARN_UTF_EXPECT_U(view.width, ==, 4);
    QARN_UTF_EXPECT_U(view.height, ==, 2);
    // `current` belongs to the fixture and not to a thread: the worker's switch changed it for
    // everyone, while EGL's own current context is kept per thread and did not change here.
    QARN_UTF_EXPECT_U(winsys->current, ==, 1);

    /* This thread still draws into its own surface, whatever slot was switched to last. */
    QARN_UTF_EXPECT_P(eglGetCurrentContext(), ==, winsys->context[0].context);
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_width(suite), ==, 16);
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_height(suite), ==, 2 * 8);

    // Brings `current` back in line with the context this thread really has, before the switches
    // on this thread are checked.
    gles_api_make_context_current(suite, 0);
    QARN_UTF_EXPECT_U(winsys->current, ==, 0);
    gles_api_make_context_current(suite, 1);
    QARN_UTF_EXPECT_U(winsys->current, ==, 1);
    QARN_UTF_EXPECT_P(eglGetCurrentContext(), ==, winsys->context[1].context);
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_width(suite), ==, 4);
    // The texture was made with slot 0 current and is asked for with slot 1 current, so a true
    // answer can come only from shared objects.
    QARN_UTF_EXPECT(glIsTexture(texture), "the secondary context shares the fixture's objects");
    gles_api_make_context_current(suite, 0);
    QARN_UTF_EXPECT_P(eglGetCurrentContext(), ==, winsys->context[0].context);
}

void report_switch_state(gles_apip_winsys *winsys)
{
    // Prints the fixture's record next to EGL's own answer, since the two can differ: one is a
    // field, the other is the calling thread's state.
    qarn_utf_printf("switch state: current %u, slot 0 current %s\n", winsys->current,
                    eglGetCurrentContext() == winsys->context[0].context ? "yes" : "no");
}

/* Expected Fail: an index out of range and an empty slot are refused and nothing switches. */
void switch_edge_cases(qarn_utf_suite *suite)
{
    // Slot 2 is beyond the two slots, while slot 1 exists but was never filled in this test. Both
    // calls must leave slot 0 as it was, which the report then shows.
    gles_api_make_context_current(suite, 2);
    gles_api_make_context_current(suite, 1);
    report_switch_state(winsys_of(suite));
}

// The handshake between switch_failure_keeps_current and its worker: the worker posts `held` once
// it has the context, and the test posts `release` once its switch has been tried.
struct holder
{
    gles_apip_winsys *winsys;
    qarn_tpi_sem held;
    qarn_tpi_sem release;
};

void *hold_secondary(void *argument)
{
    holder *hold = static_cast<holder *>(argument);
    gles_apip_context *entry = &hold->winsys->context[1];
    // Calls EGL directly and not gles_api_make_context_current, because that would set `current`
    // to 1 and spoil what the test is about to report.
    eglMakeCurrent(hold->winsys->dpy, entry->surface, entry->surface, entry->context);
    qarn_tpi_sem_post(&hold->held);
    qarn_tpi_sem_wait(&hold->release, 0);
    eglReleaseThread();
    return NULL;
}

/* Expected Fail: the secondary context is current on another thread, so the switch fails and
 * `current` still names slot 0. */
void switch_failure_keeps_current(qarn_utf_suite *suite)
{
    gles_apip_winsys *winsys = winsys_of(suite);
    gles_apip_secondary_context_create(suite, 4, 4, 0);
    holder hold;
    hold.winsys = winsys;
    qarn_tpi_sem_init(&hold.held, 0);
    qarn_tpi_sem_init(&hold.release, 0);
    qarn_tpi_thread thread;
    QARN_UTF_ASSERT(qarn_tpi_thread_create(&thread, hold_secondary, &hold));
    // The switch may be tried only once the worker has the context; earlier, it could simply
    // succeed.
    qarn_tpi_sem_wait(&hold.held, 0);
    gles_api_make_context_current(suite, 1);
    report_switch_state(winsys);
    qarn_tpi_sem_post(&hold.release);
    // The semaphores live on this stack and the worker waits on one of them, so the order is
    // release, join and only then destroy.
    qarn_tpi_thread_wait(&thread, NULL);
    qarn_tpi_sem_term(&hold.held);
    qarn_tpi_sem_term(&hold.release);
}

/* Expected Fatal, alone in its run: a second secondary context ends the test. */
void secondary_called_twice(qarn_utf_suite *suite)
{
    // The first call fills slot 1 and the second finds it taken. The line after them is reached
    // only if the second call returns.
    gles_apip_secondary_context_create(suite, 1, 1, 0);
    gles_apip_secondary_context_create(suite, 1, 1, 0);
    qarn_utf_test_fail("the second call came back");
}

/* ---- QARN_PREROTATE across teardowns (the tests run in this order) ----------------------- */

void prerotate_set_by_test(qarn_utf_suite *suite)
{
    gles_api_fixture *fix = static_cast<gles_api_fixture *>(suite->fixture);
    // The fixture is expected to hold the variable as a decimal number, with 0 for unset: "90"
    // gives 90.
    QARN_UTF_EXPECT_I(fix->prerotate, ==,
                      initial_prerotate != NULL ? strtol(initial_prerotate, NULL, 10) : 0);
    // Set after the fixture was made, so it is this test's teardown that has to undo it. The next
    // test looks at the result.
    setenv("QARN_PREROTATE", "45", 1);
}

void prerotate_restored(qarn_utf_suite *)
{
    const char *value = getenv("QARN_PREROTATE");
    qarn_utf_printf("QARN_PREROTATE after teardown: %s\n", value != NULL ? value : "(unset)");
    /* Set again after the run: the saved value, which is 0 when it was unset. */
    char expected[32];
    // The expected text passes through a number as the saved value does, so a start value of "090"
    // is expected back as "90".
    snprintf(expected, sizeof(expected), "%ld",
             initial_prerotate != NULL ? strtol(initial_prerotate, NULL, 10) : 0L);
    QARN_UTF_EXPECT_STR_EQ(expected, value);
    // Teardown leaves "0" where there was no variable. Removing it gives the remaining tests the
    // environment the scenario started with.
    if (initial_prerotate == NULL)
    {
        unsetenv("QARN_PREROTATE");
    }
}

// The body is empty because the subject is the fixture itself: one create and destroy with the
// variable left alone, whose effect prerotate_stays then checks.
void prerotate_untouched(qarn_utf_suite *) {}

void prerotate_stays(qarn_utf_suite *)
{
    // Both sides are NULL if the variable was unset at the start, so a teardown that created it
    // shows up here.
    QARN_UTF_EXPECT_STR_EQ(initial_prerotate, getenv("QARN_PREROTATE"));
}

/* ---- Fallbacks -------------------------------------------------------------------------------- */

/* Larger than the dummy display, so no native window. */
void *oversized_fixture_create(qarn_utf_suite *suite)
{
    static const int32_t rgba8888[4] = {8, 8, 8, 8};
    return gles2_api_fixture_create_sized(suite, 4096, 4096, rgba8888, 0, 0, 0);
}

void oversized_surface_falls_back(qarn_utf_suite *suite)
{
    gles_apip_winsys *winsys = winsys_of(suite);
    QARN_UTF_EXPECT(winsys->context[0].native_window == 0);
    EGLint surface_type = 0;
    eglGetConfigAttrib(winsys->dpy, winsys->config, EGL_SURFACE_TYPE, &surface_type);
    // Either fallback is acceptable, so the kind is printed and not checked. A pixmap handle tells
    // them apart, since a pbuffer has no native handle.
    qarn_utf_printf("oversized surface: %s\n", winsys->context[0].native_pixmap != 0 ? "pixmap" : "pbuffer");
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_width(suite), ==, 4096);
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_height(suite), ==, 4096);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The far corner proves that the surface really has the full size and was not cut down to the
    // display.
    QARN_UTF_EXPECT_U(read_pixel(4095, 4095), ==, 0xff00ff00u);
}

/* A surface-type mask no config answers to (only a colour-space bit). */
void *no_surface_type_fixture_create(qarn_utf_suite *suite)
{
    static const int32_t rgba8888[4] = {8, 8, 8, 8};
    return gles_api_fixture_create(suite, 2, EGL_VG_COLORSPACE_LINEAR_BIT, 16, 16, rgba8888, 24, 8, 0);
}

void no_surface_type(qarn_utf_suite *)
{
    // A test body runs only after its fixture was created, so getting here is already the failure.
    qarn_utf_test_fail("the fixture was made");
}

struct scenario_test
{
    const char *name;
    qarn_utf_test_func function;
};

struct scenario_suite
{
    const char *name;
    qarn_utf_fixture_create_func create;
    qarn_utf_fixture_destroy_func destroy;
    // Entries left out of the table are zero, and a NULL name ends the list. One suite fills all
    // eight, so a ninth test needs this size and the loop bound in build() raised together.
    scenario_test tests[8];
};

const scenario_suite suites[] = {
    {"gles1_api_integration",
     gles1_api_fixture_create,
     gles1_api_fixture_destroy,
     {{"es1_context_on_a_window", es1_context_on_a_window},
      {"es1_triangles_draw_and_errors", es1_triangles_draw_and_errors},
      {"pending_error_is_named_at_destroy", pending_error_is_named_at_destroy}}},
    {"gles2_api_integration",
     gles2_api_fixture_create,
     gles2_api_fixture_destroy,
     {{"es2_context_on_a_window", es2_context_on_a_window},
      {"secondary_context_on_another_thread", secondary_context_on_another_thread},
      {"switch_edge_cases", switch_edge_cases},
      {"switch_failure_keeps_current", switch_failure_keeps_current},
      {"prerotate_set_by_test", prerotate_set_by_test},
      {"prerotate_restored", prerotate_restored},
      {"prerotate_untouched", prerotate_untouched},
      {"prerotate_stays", prerotate_stays}}},
    {"gles2_api_integration_large_fbo",
     gles2_api_large_fbo_fixture_create,
     gles2_api_fixture_destroy,
     {{"large_fixture_on_a_window", large_fixture_on_a_window}}},
    {"gles_oversized_surface",
     oversized_fixture_create,
     gles2_api_fixture_destroy,
     {{"oversized_surface_falls_back", oversized_surface_falls_back}}},
    {"gles_twice",
     gles2_api_fixture_create,
     gles2_api_fixture_destroy,
     {{"secondary_called_twice", secondary_called_twice}}},
    /* Last: its fixture fails, which skips every later fixture run. */
    {"gles_no_surface_type",
     no_surface_type_fixture_create,
     gles2_api_fixture_destroy,
     {{"no_surface_type", no_surface_type}}},
};

int build(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *first = NULL;
    qarn_utf_suite *previous = NULL;
    for (const scenario_suite &entry : suites)
    {
        // Each suite is given the one before it, which chains them in table order. The first is
        // kept, as the run starts from the head of the chain.
        qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(&suite_pool, entry.name, 1, entry.create,
                                                                 entry.destroy, result_set, previous, 0x2);
        if (suite == NULL)
        {
            return 5;
        }
        // The bound is tested before the name, because a full list has no NULL entry to stop at.
        // Ids start at 1 in each suite.
        for (uint32_t i = 0; i < 8 && entry.tests[i].name != NULL; i++)
        {
            qarn_utf_test_add(suite, i + 1, entry.tests[i].name, entry.tests[i].function);
        }
        first = first != NULL ? first : suite;
        previous = suite;
    }
    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &result_set);
}
} // namespace

int main(int argc, char **argv)
{
    const char *prerotate = getenv("QARN_PREROTATE");
    // Copied before any test runs, because setenv and unsetenv may invalidate the pointer getenv
    // returned, and the prerotate tests change this very variable.
    initial_prerotate = prerotate != NULL ? strdup(prerotate) : NULL;
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    // Only after the run, since the prerotate tests read the copy. For an unset variable this
    // frees NULL, which does nothing.
    free(const_cast<char *>(initial_prerotate));
    return status;
}
