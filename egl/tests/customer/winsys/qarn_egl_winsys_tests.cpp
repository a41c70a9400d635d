/* The tests of egl_winsys_suite and its display-counting routines. Each test calls the
 * window-system table of the suite's fixture directly; EGL only creates and initialises
 * displays and chooses configs. */

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <errno.h>
#include <semaphore.h>

#include <atomic>

#include "qarn_egl_helpers.h"
#include "qarn_egl_winsys.h"
#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_utils.h"

namespace
{
/* ---- Display counting ------------------------------------------------------------------- */

/* Process-wide, used by the test thread only. The semaphore is live while counting is set. */
uint8_t counting = 0;
// Number of counts started since the last completed wait, and so the number of posts
// winsys_wait_buffers_displayed will consume. Zero also means that the semaphore has not been
// initialised, which is how the start functions know that they open a new batch.
int32_t num_buffers_to_display = 0;
sem_t display_sem;

// Opens a batch or extends the current one. The first call creates the semaphore and later calls
// only raise the number, so three calls before a wait mean one semaphore and three expected posts.
// It has to run before the display call it counts, because the display function posts only while
// counting is set.
void winsys_start_count(void)
{
    if (num_buffers_to_display == 0)
    {
        // Private to the process and starting at zero, so a wait gets through only on posts made
        // after this point.
        int res = sem_init(&display_sem, 0, 0);
        QARN_UTF_ASSERT_I(res, ==, 0);
        counting = 1;
    }
    num_buffers_to_display++;
}

// Displays a buffer and gives up the caller's reference to it. The post is made here, as soon as
// display_window_buffer has returned, so a later wait accounts for display calls that were
// accepted and does not itself prove that pixels are on screen. Post and release both depend on
// counting, so a count must have been started first, as both callers do.
void winsys_display_buffer_counted(const egl_winsys_interface *winsys, void *wdisplay, void *surface,
                                   egl_color_buffer *buffer, int32_t n_rects, const egl_winsys_rect *rects)
{
    EGLBoolean res = winsys->display_window_buffer(wdisplay, surface, buffer, n_rects, rects);
    QARN_UTF_ASSERT_U(res, ==, 1);
    if (counting)
    {
        // A post without a matching start would leave the semaphore with more posts than the wait
        // consumes, so the number has to be above zero here.
        QARN_UTF_ASSERT_I(num_buffers_to_display, >, 0);
        {
            int res = sem_post(&display_sem);
            QARN_UTF_ASSERT_I(res, ==, 0);
        }
        egl_color_buffer_release(buffer);
    }
}

/* A count started and a display made with non-fatal checks, for a test that must not leave
 * while a worker thread still uses its record. The buffer goes back and the post is made
 * whatever the display answered, so neither the worker nor the final wait is left blocked;
 * without a semaphore nothing is counted. */
void winsys_start_count_nonfatal(void)
{
    // Same batch rule as winsys_start_count, and both share the same state, so counts started by
    // either function add up and one wait serves them all.
    if (num_buffers_to_display == 0)
    {
        int res = sem_init(&display_sem, 0, 0);
        QARN_UTF_EXPECT_I(res, ==, 0);
        if (res != 0)
        {
            // Leaves counting and num_buffers_to_display at 0, so the next call tries the
            // initialisation again and a wait in between returns at once.
            return;
        }
        counting = 1;
    }
    num_buffers_to_display++;
}

void winsys_display_buffer_counted_nonfatal(const egl_winsys_interface *winsys, void *wdisplay, void *surface,
                                            egl_color_buffer *buffer, int32_t n_rects,
                                            const egl_winsys_rect *rects)
{
    EGLBoolean res = winsys->display_window_buffer(wdisplay, surface, buffer, n_rects, rects);
    QARN_UTF_EXPECT_U(res, ==, 1);
    if (counting)
    {
        // Only reported when it fails; the post below is still made, since a missing post could
        // block the final wait.
        QARN_UTF_EXPECT_I(num_buffers_to_display, >, 0);
        int res = sem_post(&display_sem);
        QARN_UTF_EXPECT_I(res, ==, 0);
    }
    // Outside the counting test, unlike in winsys_display_buffer_counted: even when no semaphore
    // could be created the buffer goes back, and a worker blocked for want of a free buffer can go
    // on.
    egl_color_buffer_release(buffer);
}

// Counts and displays in one step. The buffer's reference is consumed, so a caller that wants to
// look at the buffer afterwards must retain it first, as winsys_display_window_buffer_unmodified
// does.
void winsys_display_counted(const egl_winsys_interface *winsys, void *wdisplay, void *surface,
                            egl_color_buffer *buffer, int32_t n_rects, const egl_winsys_rect *rects)
{
    winsys_start_count();
    winsys_display_buffer_counted(winsys, wdisplay, surface, buffer, n_rects, rects);
}

// Consumes one post for each started count, then destroys the semaphore and closes the batch. With
// no count open it does nothing, so tests can call it again during cleanup: after a swap, a wait
// and a final release, the second wait finds 0 and returns immediately.
void winsys_wait_buffers_displayed(void)
{
    const int32_t count = num_buffers_to_display;
    for (int32_t i = 0; i < count; i++)
    {
        int res = 0;
        // A signal handler can interrupt sem_wait with EINTR before a post has been consumed. The
        // wait is repeated in that case; any other error falls through to the check below.
        do
        {
            res = sem_wait(&display_sem);
        } while (res != 0 && errno == EINTR);
        QARN_UTF_ASSERT_I(res, ==, 0);
    }
    // A semaphore exists only if at least one count was started, so nothing is destroyed for an
    // empty batch. Clearing both variables makes the next start create a new one.
    if (count != 0)
    {
        int res = sem_destroy(&display_sem);
        QARN_UTF_ASSERT_I(res, ==, 0);
        num_buffers_to_display = 0;
        counting = 0;
    }
}

// Gives one buffer to the window system and takes the next target buffer in exchange. The
// reference to the passed buffer is gone on return, while the returned one belongs to the caller,
// who must display or release it. The count stays open until winsys_wait_buffers_displayed is
// called.
egl_color_buffer *winsys_swap_buffer(const egl_winsys_interface *winsys, void *wdisplay, void *surface,
                                     egl_color_buffer *buffer, int32_t n_rects, const egl_winsys_rect *rects)
{
    winsys_start_count();
    winsys_display_buffer_counted(winsys, wdisplay, surface, buffer, n_rects, rects);
    egl_color_buffer *next_color_buffer = NULL;
    // Asked for only after the old buffer has been displayed and released, so the test holds a
    // single target buffer of the surface at a time.
    EGLint egl_res = winsys->get_window_target_buffer(wdisplay, surface, &next_color_buffer);
    QARN_UTF_ASSERT_I(egl_res, ==, 0x3000);
    WINSYS_ASSERT_NOT_NULL(next_color_buffer);
    egl_color_buffer_set_age(next_color_buffer, 1);
    return next_color_buffer;
}

/* ---- Standard set-ups ------------------------------------------------------------------- */

egl_winsys_fixture *fixture_of(qarn_utf_suite *suite)
{
    // The cast is unchecked: these tests work only in a suite whose fixture is an
    // egl_winsys_fixture.
    return static_cast<egl_winsys_fixture *>(suite->fixture);
}

// Two handles for one display. EGL calls take dpy, while the slots of the window-system table take
// winsys_display, so the two cannot be exchanged.
struct winsys_display
{
    EGLDisplay dpy;
    void *winsys_display;
};

// Brings up EGL on the fixture's native display and looks up the window-system display behind it.
// The output record is written only after all checks have passed. Each successful call is paired
// with display_end.
void display_up(egl_winsys_fixture *fix, winsys_display *display)
{
    EGLDisplay dpy = eglGetDisplay(fix->native_display);
    WINSYS_ASSERT_P_AS(dpy, !=, EGL_NO_DISPLAY, "((EGLDisplay) (0))");
    EGLBoolean res = eglInitialize(dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // Fetched after eglInitialize has succeeded. The tests only borrow this pointer: they end it
    // through eglTerminate in display_end and do not pass it to delete_display, which is used just
    // on displays made with new_display.
    void *winsys_display = egl_get_winsys_display(dpy);
    WINSYS_ASSERT_NOT_NULL(winsys_display);
    display->dpy = dpy;
    display->winsys_display = winsys_display;
}

// Has to come last in a test, because window_end and the surface and pixmap clean-up still use the
// window-system display or objects made from it.
void display_end(winsys_display *display)
{
    EGLBoolean res = eglTerminate(display->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
}

// A native window together with the window-system surface built on it. Both are made with the same
// config in window_up and taken down together in window_end.
struct winsys_window
{
    EGLConfig config;
    EGLNativeWindowType window;
    void *surface;
};

/* A width of 0 asks for a full-screen window. */
void window_up(egl_winsys_fixture *fix, const winsys_display *display, int width, int height,
               winsys_window *window)
{
    // Only window support is asked for; all other attributes keep their EGL defaults. Tests that
    // draw therefore cannot count on a particular colour format and have to handle a fill that is
    // refused.
    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
    EGLConfig config = NULL;
    EGLint num_configs = 0;
    EGLBoolean res = eglChooseConfig(display->dpy, attribs, &config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // eglChooseConfig also succeeds when nothing matches, so the number of configs is checked
    // separately before config is used.
    QARN_UTF_ASSERT_I(num_configs, >, 0);
    EGLNativeWindowType native_window = 0;
    // The height is ignored for a full-screen window, so callers pass 0, 0. Tests that need to
    // know the size of the window beforehand pass one, such as 70, 50 or 16, 16.
    bool tpi_res = width == 0 ? qarn_tpi_egl_create_fullscreen_window(fix->native_display, display->dpy,
                                                                      config, &native_window)
                              : qarn_tpi_egl_create_window(fix->native_display, width, height, display->dpy,
                                                           config, &native_window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    window->config = config;
    window->window = native_window;
    window->surface = NULL;
    void *new_surface = NULL;
    // Creates the surface through the table and not with eglCreateWindowSurface, so the slot
    // itself is under test and EGL knows nothing of this surface. That is why window_end has to
    // delete it through the table too.
    EGLint create_res =
        winsys_new_window_surface(fix->winsys_interface, display->winsys_display, native_window,
                                  reinterpret_cast<void *>(0x1234), config, &new_surface, 0, EGL_NONE);
    {
        EGLint res = create_res;
        QARN_UTF_ASSERT_I(res, ==, 0x3000);
    }
    WINSYS_ASSERT_NOT_NULL(new_surface);
    window->surface = new_surface;
}

// Takes down what window_up made, in reverse order: the surface refers to the native window and so
// goes first. Buffers taken from the surface should have been displayed or released by then.
void window_end(egl_winsys_fixture *fix, const winsys_display *display, winsys_window *window)
{
    fix->winsys_interface->delete_surface(display->winsys_display, window->surface);
    bool tpi_res = qarn_tpi_egl_destroy_window(fix->native_display, window->window);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}

/* The slots a window test calls, required so that none is called while NULL. */
void require_window_slots(const egl_winsys_interface *winsys)
{
    // The tests that use this helper call it before display_up, so a missing slot ends them while
    // there is no display or window to clean up.
    WINSYS_ASSERT_SLOT(winsys, new_window_surface);
    WINSYS_ASSERT_SLOT(winsys, delete_surface);
    WINSYS_ASSERT_SLOT(winsys, get_window_target_buffer);
    WINSYS_ASSERT_SLOT(winsys, display_window_buffer);
}

// A pixmap-capable config and a native pixmap made for it. It holds no surface; a test that
// creates one on the pixmap deletes it before the pixmap.
struct winsys_pixmap
{
    EGLConfig config;
    EGLNativePixmapType pixmap;
};

/* False when the display has no pixmap-capable config: the test then only ends the display. */
bool pixmap_up(egl_winsys_fixture *fix, const winsys_display *display, winsys_pixmap *pixmap)
{
    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
    EGLint count = 0;
    // Cleared first so that the record has defined values even when the function returns false.
    pixmap->config = NULL;
    pixmap->pixmap = 0;
    EGLBoolean res = eglChooseConfig(display->dpy, attribs, &pixmap->config, 1, &count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // The call may succeed with no match. No pixmap exists then, so the caller must not call
    // pixmap_destroy, and the test passes without having exercised the slot.
    if (count == 0)
    {
        return false;
    }
    bool tpi_res = qarn_tpi_egl_create_pixmap(fix->native_display, 16, 16, display->dpy, pixmap->config,
                                              &pixmap->pixmap);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    return true;
}

// Surfaces and buffers obtained from the pixmap have to be gone before this call, an order the
// tests keep.
void pixmap_destroy(egl_winsys_fixture *fix, EGLNativePixmapType pixmap)
{
    bool tpi_res = qarn_tpi_egl_destroy_pixmap(fix->native_display, pixmap);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}

/* ---- Displays, configs, extensions, interface presence ---------------------------------- */

const char *const validate_skip = "Validate_display not supported.";

// Lists the native displays in two calls, the first for the number and the second for the entries.
// The array comes from the suite's fixture pool, so callers do not free it.
EGLNativeDisplayType *native_display_list(qarn_utf_suite *suite, int *count)
{
    const int n = qarn_tpi_egl_get_native_displays(NULL, 0);
    // At least one element is requested, so that a platform reporting 0 displays does not turn
    // into a zero-sized allocation and a possible failure of the NULL check. The second call still
    // passes the real n.
    EGLNativeDisplayType *dpys = static_cast<EGLNativeDisplayType *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLNativeDisplayType) * (n > 0 ? n : 1)));
    WINSYS_ASSERT_NOT_NULL(dpys);
    *count = qarn_tpi_egl_get_native_displays(dpys, n);
    return dpys;
}

/* Neither 0 nor 1: a slot that never writes it fails every check on it. */
const uint32_t available_unwritten = 0xA5A5A5A5u;

// Each native display the platform lists must be reported as available. If the list is empty the
// loop does not run and the test passes.
void winsys_validate_native_display_valid(qarn_utf_suite *suite)
{
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    if (winsys->validate_native_display == NULL)
    {
        qarn_utf_test_skip("%s", validate_skip);
        return;
    }
    int count = 0;
    EGLNativeDisplayType *dpys = native_display_list(suite, &count);
    for (int i = 0; i < count; i++)
    {
        // Reset for each display; otherwise the 1 written for the previous display would satisfy
        // the check for a slot that wrote nothing this time.
        uint32_t available = available_unwritten;
        EGLint res = winsys->validate_native_display(dpys[i], NULL, &available);
        QARN_UTF_ASSERT_U(res, ==, 0x3000);
        QARN_UTF_ASSERT_U(available, ==, 1);
    }
}

// An invalid display is an answer, not an error: the slot must write 0 to available and still
// return 0x3000, the same status as for a valid display.
void winsys_validate_native_display_invalid(qarn_utf_suite *suite)
{
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    if (winsys->validate_native_display == NULL)
    {
        qarn_utf_test_skip("%s", validate_skip);
        return;
    }
    EGLNativeDisplayType invalid = NULL;
    qarn_tpi_egl_get_invalid_native_display(&invalid);
    uint32_t available = available_unwritten;
    EGLint res = winsys->validate_native_display(invalid, NULL, &available);
    QARN_UTF_ASSERT_U(available, ==, 0);
    QARN_UTF_ASSERT_U(res, ==, 0x3000);
}

// Covers EGL_DEFAULT_DISPLAY itself, which a slot may have to treat apart from the concrete
// handles that the valid-display test takes from the platform's list.
void winsys_validate_native_display_default(qarn_utf_suite *suite)
{
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    if (winsys->validate_native_display == NULL)
    {
        qarn_utf_test_skip("%s", validate_skip);
        return;
    }
    uint32_t available = available_unwritten;
    EGLint res = winsys->validate_native_display(EGL_DEFAULT_DISPLAY, NULL, &available);
    QARN_UTF_ASSERT_U(available, ==, 1);
    QARN_UTF_ASSERT_U(res, ==, 0x3000);
}

// Creates and deletes a window-system display for each native one, without going through EGL.
void winsys_display_new_native_display_valid(qarn_utf_suite *suite)
{
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    int count = 0;
    EGLNativeDisplayType *dpys = native_display_list(suite, &count);
    for (int i = 0; i < count; i++)
    {
        void *res = winsys->new_display(dpys[i], 1, NULL);
        // Non-fatal, so one display that cannot be opened does not keep the remaining ones from
        // being tried.
        WINSYS_EXPECT_NOT_NULL(res);
        // delete_display is optional in this test, which is about creation; id 6 and
        // winsys_get_implementation_valid require the slot.
        if (res != NULL && winsys->delete_display != NULL)
        {
            winsys->delete_display(res);
        }
    }
}

// new_display has no status result to compare here, so refusal of an invalid native display shows
// only as a NULL return.
void winsys_display_new_native_display_invalid(qarn_utf_suite *suite)
{
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    EGLNativeDisplayType invalid = NULL;
    qarn_tpi_egl_get_invalid_native_display(&invalid);
    void *res = winsys->new_display(invalid, 1, NULL);
    // Printed ahead of the check, because the check may end the test and the unexpected pointer
    // would then not reach the log.
    qarn_utf_printf("new_display on the invalid native display: %p\n", res);
    WINSYS_ASSERT_NULL(res);
}

/* Ids 5 and 6. */
void new_display_default(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    // Takes the platform's default display directly and not the one in the fixture, so the test
    // does not depend on display_up or an initialised EGL.
    void *res = winsys->new_display(qarn_tpi_egl_get_default_native_display(), 1, NULL);
    WINSYS_ASSERT_NOT_NULL(res);
    WINSYS_ASSERT_SLOT(winsys, delete_display);
    winsys->delete_display(res);
}

void winsys_display_new_native_display_default(qarn_utf_suite *suite)
{
    new_display_default(suite);
}

// Shares its body with id 5, since a display has to be created before it can be deleted. Nothing
// is returned by the delete that could be compared, so the test passes when both calls complete.
void winsys_display_delete_valid(qarn_utf_suite *suite)
{
    new_display_default(suite);
}

/* The config attribute lists of the display, each with EGL_SURFACE_TYPE preset, after slot 5
 * rewrote them. */
EGLint **updated_config_lists(qarn_utf_suite *suite, const winsys_display *display, EGLint surface_type,
                              EGLint *list_count)
{
    // Builds one attribute list per EGL config, lets update_configs change the lists in place and
    // returns them. The caller must already have checked that the slot is not NULL. All arrays
    // live in the fixture pool, so neither callers nor this function free them.
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    EGLint count = 0;
    // With a NULL array eglGetConfigs only reports how many configs there are. The second call
    // fills the array and sets count to the number it returned, and that number governs the loop
    // below.
    EGLBoolean res = eglGetConfigs(display->dpy, NULL, 0, &count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    EGLConfig *configs = static_cast<EGLConfig *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLConfig) * (count > 0 ? count : 1)));
    WINSYS_ASSERT_NOT_NULL(configs);
    res = eglGetConfigs(display->dpy, configs, count, &count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    EGLint **winsys_configs_attribs = static_cast<EGLint **>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLint *) * (count > 0 ? count : 1)));
    WINSYS_ASSERT_NOT_NULL(winsys_configs_attribs);
    static const EGLint queried[] = {EGL_RED_SIZE,   EGL_GREEN_SIZE,     EGL_BLUE_SIZE,
                                     EGL_ALPHA_SIZE, EGL_LUMINANCE_SIZE, EGL_BUFFER_SIZE};
    for (EGLint i = 0; i < count; i++)
    {
        // Room for ten attribute pairs and the terminator: six queried pairs take entries 0 to 11,
        // the four fixed pairs take 12 to 19, and EGL_NONE is entry 20, which makes 21.
        winsys_configs_attribs[i] =
            static_cast<EGLint *>(qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLint) * 21));
        WINSYS_ASSERT_NOT_NULL(winsys_configs_attribs[i]);
        EGLint *list = winsys_configs_attribs[i];
        // Lays out key and value alternately, so key k is at 2k and its value at 2k + 1.
        // EGL_BLUE_SIZE, with k = 2, is at entry 4 and its value at entry 5.
        for (int k = 0; k < 6; k++)
        {
            list[2 * k] = queried[k];
            list[2 * k + 1] = 0;
        }
        const EGLint fixed[] = {EGL_SURFACE_TYPE,
                                surface_type,
                                EGL_NATIVE_VISUAL_ID,
                                0,
                                EGL_NATIVE_VISUAL_TYPE,
                                0,
                                EGL_SAMPLES,
                                0,
                                EGL_NONE};
        // Starts right after the six queried pairs and copies nine entries, 12 to 20, ending with
        // the terminator. Adding a queried attribute means moving this offset and enlarging the
        // list, the loops over k and the bound in list_surface_type.
        memcpy(&list[12], fixed, sizeof(fixed));
        EGLBoolean res_bool = EGL_TRUE;
        // Stops at the first attribute that cannot be read, so the failing result is not
        // overwritten by a later success and the one check below covers all six queries.
        for (int k = 0; k < 6 && res_bool == EGL_TRUE; k++)
        {
            res_bool = eglGetConfigAttrib(display->dpy, configs[i], queried[k], &list[2 * k + 1]);
        }
        QARN_UTF_ASSERT_U(res_bool, ==, 1);
    }
    // The lists are input and output at once. Whatever surface type the caller preset can be
    // replaced or extended here, which is what the two calling tests look for.
    winsys->update_configs(display->winsys_display, winsys_configs_attribs, count);
    *list_count = count;
    return winsys_configs_attribs;
}

/* The EGL_SURFACE_TYPE value of a list. */
EGLint list_surface_type(const EGLint *list)
{
    // Ten pairs of two entries, leaving out the terminator at entry 20. Searching instead of
    // reading a fixed position allows for a slot that has reordered the pairs; in the layout as
    // built the key is at 12 and its value at 13.
    const int count = 20;
    int index = 0;
    while (index < count && list[index] != EGL_SURFACE_TYPE)
    {
        // Steps over whole pairs, so a value that happens to equal EGL_SURFACE_TYPE is not taken
        // for the key.
        index += 2;
    }
    // Guards the read below: when the key is absent index ends at 20, and entry 21 would lie
    // beyond the list.
    QARN_UTF_ASSERT(index < count, "EGL_SURFACE_TYPE attribute not found from winsys config attributes list");
    return list[index + 1];
}

// Passes if at least one config comes out of update_configs able to render to a window; it does
// not ask this of each config.
void winsys_update_configs_valid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    if (fix->winsys_interface->update_configs == NULL)
    {
        qarn_utf_test_skip("update_configs is not supported.");
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    EGLint count = 0;
    // The preset is EGL_PBUFFER_BIT, without the window bit, so a window bit found afterwards can
    // only have been put there by the slot.
    EGLint **lists = updated_config_lists(suite, &display, EGL_PBUFFER_BIT, &count);
    int found = 0;
    for (EGLint i = 0; i < count; i++)
    {
        if ((list_surface_type(lists[i]) & EGL_WINDOW_BIT) != 0)
        {
            found = 1;
        }
    }
    {
        int res = found;
        QARN_UTF_ASSERT_I(res, ==, 1);
    }
    display_end(&display);
}

// Only NULL is a failure. An empty string passes, and the contents are not examined.
void winsys_extensions_valid(qarn_utf_suite *suite)
{
    const egl_winsys_interface *winsys = fixture_of(suite)->winsys_interface;
    if (winsys->extensions_string == NULL)
    {
        qarn_utf_test_skip("extensions_string not supported.");
        return;
    }
    const char *extensions = winsys->extensions_string();
    WINSYS_ASSERT_NOT_NULL(extensions);
}

// Looks at the table returned by egl_winsys_get_implementation, not at the fixture's pointer. It
// checks only that the slots are present and calls none of them; slots left out here are treated
// as optional or conditional by the tests that use them.
void winsys_get_implementation_valid(qarn_utf_suite *suite)
{
    (void)suite;
    egl_winsys_interface *winsys_interface = egl_winsys_get_implementation();
    WINSYS_ASSERT_NOT_NULL(winsys_interface);
    WINSYS_ASSERT_SLOT(winsys_interface, new_display);
    WINSYS_ASSERT_SLOT(winsys_interface, delete_display);
    WINSYS_ASSERT_SLOT(winsys_interface, new_window_surface);
    WINSYS_ASSERT_SLOT(winsys_interface, delete_surface);
    WINSYS_ASSERT_SLOT(winsys_interface, get_window_target_buffer);
    WINSYS_ASSERT_SLOT(winsys_interface, display_window_buffer);
}

// Makes the pixmap slots conditional: they are required only if update_configs marks some config
// as pixmap-capable. An implementation without pixmap support passes with all three slots NULL.
void winsys_get_implementation_valid_pixmap(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    if (fix->winsys_interface->update_configs == NULL)
    {
        qarn_utf_test_skip("update_configs is not supported.");
        return;
    }
    egl_winsys_interface *winsys_interface = egl_winsys_get_implementation();
    WINSYS_ASSERT_NOT_NULL(winsys_interface);
    winsys_display display;
    display_up(fix, &display);
    EGLint count = 0;
    // Presetting 0 means that any EGL_PIXMAP_BIT seen in the loop was added by the window system
    // itself, which is then held to providing the matching slots.
    EGLint **lists = updated_config_lists(suite, &display, 0, &count);
    for (EGLint i = 0; i < count; i++)
    {
        if ((list_surface_type(lists[i]) & EGL_PIXMAP_BIT) != 0)
        {
            WINSYS_ASSERT_SLOT(winsys_interface, new_pixmap_surface);
            WINSYS_ASSERT_SLOT(winsys_interface, get_pixmap_buffer_format);
            WINSYS_ASSERT_SLOT(winsys_interface, get_native_buffer);
        }
    }
    display_end(&display);
}

/* ---- Surfaces, pixmaps, native buffers, wait_native ------------------------------------- */

const char *const pixmap_skip = "Pixmap surface not supported.";
const char *const native_buffer_skip = "get_native_buffer not supported.";

/* Ids 9 and 10. */
void window_surface_new_delete(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    require_window_slots(fix->winsys_interface);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    // Full screen, so no window size has to be chosen; the size plays no part in creating and
    // deleting the surface.
    window_up(fix, &display, 0, 0, &window);
    window_end(fix, &display, &window);
    display_end(&display);
}

// Shares its body with id 10: a created surface has to be deleted anyway, and a deletion needs a
// surface to work on.
void winsys_window_surface_new_valid(qarn_utf_suite *suite)
{
    window_surface_new_delete(suite);
}

void winsys_surface_delete_window_valid(qarn_utf_suite *suite)
{
    window_surface_new_delete(suite);
}

// A native pixmap of 0 must be refused with 0x300A. Only the status is compared, so the test says
// nothing about what the slot does with the surface pointer.
void winsys_pixmap_surface_new_native_pixmap_null(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->new_pixmap_surface == NULL)
    {
        qarn_utf_test_skip("%s", pixmap_skip);
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    void *surface = NULL;
    EGLint res =
        winsys->new_pixmap_surface(display.winsys_display, 0, reinterpret_cast<void *>(0x1234), &surface);
    QARN_UTF_ASSERT_I(res, ==, 0x300A);
    display_end(&display);
}

/* Ids 12 and 13. */
void pixmap_surface_new_delete(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->new_pixmap_surface == NULL)
    {
        qarn_utf_test_skip("%s", pixmap_skip);
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    winsys_pixmap pixmap;
    // Without a pixmap-capable config this block is skipped and the test passes after bringing the
    // display up and down.
    if (pixmap_up(fix, &display, &pixmap))
    {
        void *surface = NULL;
        EGLint res = winsys->new_pixmap_surface(display.winsys_display, pixmap.pixmap,
                                                reinterpret_cast<void *>(0x1234), &surface);
        QARN_UTF_ASSERT_I(res, ==, 0x3000);
        WINSYS_ASSERT_SLOT(winsys, delete_surface);
        // Before the pixmap is destroyed, because the surface was created on it.
        winsys->delete_surface(display.winsys_display, surface);
        pixmap_destroy(fix, pixmap.pixmap);
    }
    display_end(&display);
}

void winsys_pixmap_surface_new_valid(qarn_utf_suite *suite)
{
    pixmap_surface_new_delete(suite);
}

void winsys_surface_delete_pixmap_valid(qarn_utf_suite *suite)
{
    pixmap_surface_new_delete(suite);
}

// This slot returns a format and no status, so its only way of reporting a bad pixmap is a format
// value that egl_cobj_surface_format_is_valid rejects.
void winsys_get_pixmap_buffer_format_native_pixmap_null(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->new_pixmap_surface == NULL)
    {
        qarn_utf_test_skip("%s", pixmap_skip);
        return;
    }
    // A failure and not a skip: once the table offers pixmap surfaces, it has to offer the format
    // query as well.
    WINSYS_ASSERT_SLOT(winsys, get_pixmap_buffer_format);
    winsys_display display;
    display_up(fix, &display);
    uint64_t format = winsys->get_pixmap_buffer_format(display.winsys_display, 0, NULL);
    QARN_UTF_ASSERT(!egl_cobj_surface_format_is_valid(format));
    display_end(&display);
}

// Counterpart of the null-pixmap test: for a real pixmap and the config it was made with, the
// returned format has to be a valid one.
void winsys_get_pixmap_buffer_format_valid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->new_pixmap_surface == NULL)
    {
        qarn_utf_test_skip("%s", pixmap_skip);
        return;
    }
    WINSYS_ASSERT_SLOT(winsys, get_pixmap_buffer_format);
    winsys_display display;
    display_up(fix, &display);
    winsys_pixmap pixmap;
    if (pixmap_up(fix, &display, &pixmap))
    {
        uint64_t format =
            winsys->get_pixmap_buffer_format(display.winsys_display, pixmap.pixmap, pixmap.config);
        QARN_UTF_ASSERT(egl_cobj_surface_format_is_valid(format));
        pixmap_destroy(fix, pixmap.pixmap);
    }
    display_end(&display);
}

// Passes a real pixmap with a buffer type of 0, so only the type can be the reason for the
// refusal. The slot must answer 0x300C and hand out no buffer group.
void winsys_get_native_buffer_type_invalid_buffer_native_pixmap_valid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->get_native_buffer == NULL)
    {
        qarn_utf_test_skip("%s", native_buffer_skip);
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
    EGLConfig config = NULL;
    EGLint count = 0;
    EGLBoolean res = eglChooseConfig(display.dpy, attribs, &config, 1, &count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    if (count != 0)
    {
        EGLNativePixmapType pixmap = 0;
        // Done here and not through pixmap_up, which treats a failed pixmap creation as a test
        // failure. This test ends EGL and skips instead.
        if (!qarn_tpi_egl_create_pixmap(fix->native_display, 16, 16, display.dpy, config, &pixmap))
        {
            eglTerminate(display.dpy);
            qarn_utf_test_skip("pixmap not supported.");
            return;
        }
        // Starts as NULL because the check below is on this variable: a slot that refuses the call
        // may leave it untouched or write NULL, but must not leave a group in it.
        egl_color_buffer_group *buffer_group = NULL;
        EGLint error =
            winsys->get_native_buffer(display.winsys_display, 0, NULL, pixmap, NULL, &buffer_group);
        WINSYS_ASSERT_NULL(buffer_group);
        QARN_UTF_ASSERT_I(error, ==, 0x300C);
        pixmap_destroy(fix, pixmap);
    }
    display_end(&display);
}

// Mirror image of the previous test: the buffer type is a supported one and the pixmap is 0, so
// the refusal has to come from the missing pixmap.
void winsys_get_native_buffer_client_type_valid_native_pixmap_null(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->get_native_buffer == NULL)
    {
        qarn_utf_test_skip("%s", native_buffer_skip);
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    egl_color_buffer_group *buffer_group = NULL;
    EGLint error = winsys->get_native_buffer(display.winsys_display, qarn_tpi_egl_get_native_pixmap_target(),
                                             NULL, 0, NULL, &buffer_group);
    WINSYS_ASSERT_NULL(buffer_group);
    QARN_UTF_ASSERT_I(error, ==, 0x300C);
    display_end(&display);
}

/* The native buffer of a 16x16 pixmap: one layer of that size whose format is the pixmap's. */
void winsys_check_native_buffer(const egl_winsys_interface *winsys, void *wdisplay,
                                EGLNativePixmapType pixmap)
{
    // This helper also destroys the pixmap at its end, on the path where all checks pass. Callers
    // hand the pixmap over and must neither use nor destroy it afterwards.
    WINSYS_ASSERT_SLOT(winsys, get_native_buffer);
    egl_color_buffer_group *buffer_group = NULL;
    EGLint error =
        winsys->get_native_buffer(wdisplay, EGL_NATIVE_PIXMAP_KHR, NULL, pixmap, NULL, &buffer_group);
    WINSYS_ASSERT_NOT_NULL(buffer_group);
    int32_t num_buffers = static_cast<int32_t>(egl_color_buffer_group_get_num_layers(buffer_group));
    QARN_UTF_ASSERT_I(num_buffers, ==, 1);
    egl_color_buffer *buffer = egl_color_buffer_group_get_layer(buffer_group, 0);
    WINSYS_ASSERT_NOT_NULL(buffer);
    QARN_UTF_ASSERT_I(error, ==, 0x3000);
    const int32_t width = 16;
    const int32_t height = 16;
    {
        int32_t value = winsys_color_buffer_unrotated_width(buffer);
        QARN_UTF_ASSERT_I(value, ==, width);
    }
    {
        int32_t value = winsys_color_buffer_unrotated_height(buffer);
        QARN_UTF_ASSERT_I(value, ==, height);
    }
    uint64_t format = egl_color_buffer_get_format(buffer);
    QARN_UTF_ASSERT(egl_cobj_surface_format_is_valid(format));
    // The format query is optional here. Where it exists, both ways of asking have to agree: the
    // format of the buffer and the one reported for the pixmap must compare as equal.
    if (winsys->get_pixmap_buffer_format != NULL)
    {
        uint64_t wformat = winsys->get_pixmap_buffer_format(wdisplay, pixmap, NULL);
        QARN_UTF_ASSERT(egl_cobj_surface_format_is_valid(wformat));
        QARN_UTF_ASSERT(cobj_surface_format_compare(&format, &wformat));
    }
    // The layer obtained from the group is released on its own, in addition to freeing the group.
    // Both go before the pixmap whose storage they describe.
    egl_color_buffer_release(buffer);
    egl_color_buffer_group_free(buffer_group);
    bool tpi_res = qarn_tpi_egl_destroy_pixmap(qarn_tpi_egl_get_default_native_display(), pixmap);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}

// Runs the native buffer check on a new 16x16 pixmap for each pixmap-capable config, and then on
// one YV12 pixmap if the platform can make it.
void winsys_get_native_buffer_buffer_native_pixmap_valid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->new_pixmap_surface == NULL)
    {
        qarn_utf_test_skip("%s", pixmap_skip);
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    EGLint count = 0;
    EGLBoolean res = eglGetConfigs(display.dpy, NULL, 0, &count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    EGLConfig *configs = static_cast<EGLConfig *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLConfig) * (count > 0 ? count : 1)));
    WINSYS_ASSERT_NOT_NULL(configs);
    res = eglGetConfigs(display.dpy, configs, count, &count);
    QARN_UTF_ASSERT_U(res, ==, 1);
    for (EGLint i = 0; i < count; i++)
    {
        EGLint surface_type = 0;
        res = eglGetConfigAttrib(display.dpy, configs[i], EGL_SURFACE_TYPE, &surface_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        // Configs without pixmap support are passed over, since a pixmap cannot be expected for
        // them.
        if ((surface_type & EGL_PIXMAP_BIT) == 0)
        {
            continue;
        }
        EGLNativePixmapType pixmap = 0;
        bool tpi_res =
            qarn_tpi_egl_create_pixmap(fix->native_display, 16, 16, display.dpy, configs[i], &pixmap);
        QARN_UTF_ASSERT_U(tpi_res, ==, 1);
        // Written before the check, so the last line in the log names the config at which a
        // failing run stopped.
        qarn_tpi_printf("Testing EGLConfig %d\n", i);
        winsys_check_native_buffer(winsys, display.winsys_display, pixmap);
    }
    EGLNativePixmapType yuv_pixmap = 0;
    // Failing to create the YUV pixmap is accepted without a skip or an error, whereas for an
    // advertised config above it is a failure.
    if (qarn_tpi_egl_create_linux_pixmap(fix->native_display, 16, 16, display.dpy,
                                         QARN_TPI_FORMAT_YV12_BT601_NARROW, &yuv_pixmap))
    {
        qarn_tpi_printf("Testing YUV format %2d\n", 0);
        winsys_check_native_buffer(winsys, display.winsys_display, yuv_pixmap);
    }
    display_end(&display);
}

// Follows a write from one side to the other: the colour is written through the window system's
// buffer, the slot is told about it, and the result is read back through the native pixmap.
void winsys_notify_pixmap_updated_valid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->notify_pixmap_updated == NULL)
    {
        qarn_utf_test_skip("notify_pixmap_updated not supported.");
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    winsys_pixmap pixmap;
    if (pixmap_up(fix, &display, &pixmap))
    {
        // Looked at only once a pixmap exists, so an implementation with no pixmap configs is not
        // failed for lacking these slots.
        WINSYS_ASSERT_SLOT(winsys, new_pixmap_surface);
        WINSYS_ASSERT_SLOT(winsys, get_native_buffer);
        WINSYS_ASSERT_SLOT(winsys, delete_surface);
        void *surface = NULL;
        EGLint res = winsys->new_pixmap_surface(display.winsys_display, pixmap.pixmap,
                                                reinterpret_cast<void *>(0x1234), &surface);
        QARN_UTF_ASSERT_I(res, ==, 0x3000);
        egl_color_buffer_group *buffer_group = NULL;
        EGLint error = winsys->get_native_buffer(display.winsys_display, EGL_NATIVE_PIXMAP_KHR, NULL,
                                                 pixmap.pixmap, NULL, &buffer_group);
        WINSYS_ASSERT_NOT_NULL(buffer_group);
        int32_t num_buffers = static_cast<int32_t>(egl_color_buffer_group_get_num_layers(buffer_group));
        QARN_UTF_ASSERT_I(num_buffers, ==, 1);
        egl_color_buffer *buffer = egl_color_buffer_group_get_layer(buffer_group, 0);
        WINSYS_ASSERT_NOT_NULL(buffer);
        QARN_UTF_ASSERT_I(error, ==, 0x3000);
        winsys_fill_color_buffer(buffer, 15, 0xF);
        // Has to stand between the write and the read-back. An implementation may keep the
        // pixmap's contents apart from the buffer until it is notified, and the native side could
        // then still show the old pixel.
        winsys->notify_pixmap_updated(display.winsys_display, surface);
        // Two separate outcomes: tpi_res tells whether the pixel could be read at all, and match
        // whether it had the expected colour. Starting with false means that a read which writes
        // nothing cannot pass.
        bool match = false;
        bool tpi_res =
            qarn_tpi_egl_check_pixmap_pixel(fix->native_display, pixmap.pixmap, 0, 0, 15, NULL, NULL, &match);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
        {
            bool tpi_pix_res = match;
            QARN_UTF_ASSERT_I(tpi_pix_res, ==, 1);
        }
        // Taken down in reverse order of creation: layer, group, surface, pixmap and finally the
        // display.
        egl_color_buffer_release(buffer);
        egl_color_buffer_group_free(buffer_group);
        winsys->delete_surface(display.winsys_display, surface);
        pixmap_destroy(fix, pixmap.pixmap);
    }
    display_end(&display);
}

// An engine of -1 must be refused with a false result; a slot that ignores its engine argument and
// reports success fails here.
void winsys_wait_native_engine_invalid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    if (winsys->wait_native == NULL)
    {
        qarn_utf_test_skip("wait_native not supported.");
        return;
    }
    winsys_display display;
    display_up(fix, &display);
    EGLBoolean res = winsys->wait_native(display.winsys_display, -1);
    QARN_UTF_ASSERT_U(res, ==, 0);
    display_end(&display);
}

/* ---- Target buffers, buffer display, rate control, swap interval ------------------------ */

const qarn_tpi_egl_simple_color white = 15;
const qarn_tpi_egl_simple_color green_alpha = 5;

// Takes the next buffer of a window surface with fatal checks. The caller owns the returned
// reference and has to pass it to one of the counted display functions, which consume it, or
// release it.
egl_color_buffer *take_target_buffer(const egl_winsys_interface *winsys, const winsys_display *display,
                                     const winsys_window *window)
{
    egl_color_buffer *buffer = NULL;
    EGLint egl_res = winsys->get_window_target_buffer(display->winsys_display, window->surface, &buffer);
    QARN_UTF_ASSERT_I(egl_res, ==, 0x3000);
    WINSYS_ASSERT_NOT_NULL(buffer);
    egl_color_buffer_set_age(buffer, 1);
    return buffer;
}

// Compares the size of the buffer with that of the window. No display call is made: the buffer is
// handed back unused, which the surface has to cope with when it is deleted next.
void winsys_get_window_target_buffer_valid(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 0, 0, &window);
    int width = 0;
    int height = 0;
    // The size of a full-screen window depends on the screen, so it is read from the platform and
    // not assumed.
    bool tpi_res = qarn_tpi_egl_get_window_size(fix->native_display, window.window, &width, &height);
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    egl_color_buffer *color_buffer = NULL;
    EGLint egl_res = winsys->get_window_target_buffer(display.winsys_display, window.surface, &color_buffer);
    QARN_UTF_ASSERT_I(egl_res, ==, 0x3000);
    WINSYS_ASSERT_NOT_NULL(color_buffer);
    int32_t buf_width = winsys_color_buffer_unrotated_width(color_buffer);
    QARN_UTF_ASSERT_I(buf_width, ==, width);
    int32_t buf_height = winsys_color_buffer_unrotated_height(color_buffer);
    QARN_UTF_ASSERT_I(buf_height, ==, height);
    egl_color_buffer_release(color_buffer);
    window_end(fix, &display, &window);
    display_end(&display);
}

const int32_t rate_control_buffers = 15;

/* Shared by the rate-control test and its worker. count covers the buffer slots it has
 * filled (release on store, acquire on load). */
struct winsys_rate_control_data
{
    // Both the number of filled slots and the index of the next one to fill. Only the worker
    // raises it, so the worker may read it relaxed while the test thread needs acquire.
    std::atomic<int32_t> count;
    egl_color_buffer *buffers[rate_control_buffers];
    const egl_winsys_interface *table;
    void *wdisplay;
    void *surface;
    // A bare stop request. No other data is published through it, so relaxed accesses are enough;
    // the buffers are handed over through count.
    std::atomic<uint8_t> running;
};

// Takes target buffers one after another without giving any back, until all slots are full or
// running is cleared. With a window system that limits its buffers, it ends up blocked inside
// get_window_target_buffer, where it cannot see the stop request until a buffer comes free.
void *winsys_acquire_buffers_thread(void *argument)
{
    winsys_rate_control_data *data = static_cast<winsys_rate_control_data *>(argument);
    if (!data->running.load(std::memory_order_relaxed))
    {
        return 0;
    }
    int32_t count = data->count.load(std::memory_order_relaxed);
    // Allows indices 0 to 14, the whole of the 15-slot array and nothing beyond it.
    while (count <= rate_control_buffers - 1)
    {
        (void)data->table->get_window_target_buffer(data->wdisplay, data->surface, &data->buffers[count]);
        egl_color_buffer_set_age(data->buffers[count], 1);
        // Read after the call that may have blocked, so a stop request made in the meantime is
        // seen. It is acted on only after the new buffer has been published.
        const bool running = data->running.load(std::memory_order_relaxed) != 0;
        count++;
        // Publishes the slot just filled: the release pairs with the acquire loads in the test. It
        // comes before the break so that the last buffer is counted too and the test can give it
        // back after the join.
        data->count.store(count, std::memory_order_release);
        if (!running)
        {
            break;
        }
    }
    return 0;
}

// Checks that the window system does not hand out buffers without limit. Suppose it allows 3: the
// worker blocks at its fourth request and two equal polls settle on 3. The test displays those 3,
// the worker receives one more, sees the stop request and ends at 4, and the test then displays
// slot 3.
void winsys_get_window_target_buffer_rate_control(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 0, 0, &window);

    winsys_rate_control_data data;
    data.count.store(0, std::memory_order_relaxed);
    for (egl_color_buffer *&buffer : data.buffers)
    {
        buffer = NULL;
    }
    data.table = winsys;
    data.wdisplay = display.winsys_display;
    data.surface = window.surface;
    data.running.store(1, std::memory_order_relaxed);
    qarn_tpi_thread worker;
    const bool thread_res = qarn_tpi_thread_create(&worker, winsys_acquire_buffers_thread, &data);
    if (!thread_res)
    {
        /* No worker: nothing to wait for, and the surface is ours alone. */
        QARN_UTF_EXPECT_I(thread_res, ==, 1);
        window_end(fix, &display, &window);
        display_end(&display);
        return;
    }

    /* Until the worker is joined every check is non-fatal: leaving would take its record off
     * the stack and the surface from under it. */
    int32_t stable = 0;
    bool slept = true;
    for (;;)
    {
        // Polls every 0.2 seconds. Any status other than a failure counts as a finished sleep, so
        // an interrupted one merely makes the next comparison come sooner.
        const qarn_tpi_sleep_status sleep_status =
            qarn_tpi_sleep_ns(200000000ull, QARN_TPI_SLEEP_FLAG_INTERRUPTIBLE);
        if (sleep_status == QARN_TPI_SLEEP_STATUS_FAILED)
        {
            QARN_UTF_EXPECT_I(sleep_status, !=, QARN_TPI_SLEEP_STATUS_FAILED);
            slept = false;
            break;
        }
        const int32_t now = data.count.load(std::memory_order_acquire);
        // An unchanged number between two polls is taken to mean that the worker is blocked or has
        // finished. With polls of 2, 3 and 3 the loop ends at the third.
        if (now == stable)
        {
            break;
        }
        stable = now;
    }
    // Cleared before any buffer goes back. Otherwise the worker could wake up, miss the request
    // and carry on taking the buffers that are being returned.
    data.running.store(0, std::memory_order_relaxed);
    /* Hand back what the worker took so far (after a failed sleep the poll never settled);
     * the window system then gives it the buffer it waits for. */
    stable = data.count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < stable; i++)
    {
        winsys_start_count_nonfatal();
        winsys_display_buffer_counted_nonfatal(winsys, display.winsys_display, window.surface,
                                               data.buffers[i], 1, NULL);
    }
    // From here on the test thread is the only user of the record and the surface, so fatal checks
    // are possible again. Joining before the buffers were returned could wait without end for a
    // blocked worker.
    qarn_tpi_thread_wait(&worker, NULL);

    // After a failed sleep the poll did not run its course, so the number reached says nothing
    // about the limit and is not judged.
    if (slept)
    {
        // A count of 15 means that all slots were filled and no limit was seen. The number
        // includes the buffer the worker received after the hand-back, so a poll that settled at 3
        // normally leads to 4 here.
        QARN_UTF_ASSERT_I(data.count, <, 15);
    }
    const int32_t taken = data.count.load(std::memory_order_acquire);
    // The slots from stable onwards were filled after the hand-back loop had read its bound, so
    // they are still owned by the test. If the worker took nothing more, the loop does not run.
    for (int32_t i = stable; i < taken; i++)
    {
        winsys_display_counted(winsys, display.winsys_display, window.surface, data.buffers[i], 1, NULL);
    }
    // Covers both groups of displays, since the counts started before and after the join belong to
    // one batch: 3 and 1 make 4 posts.
    winsys_wait_buffers_displayed();
    window_end(fix, &display, &window);
    display_end(&display);
}

// Displays with a rectangle count of 1 but no rectangle array, a combination the slot has to
// accept. The pixel at 0, 0 of the window then shows whether the contents arrived.
void winsys_display_window_buffer_count_one_rects_null(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 0, 0, &window);
    egl_color_buffer *color_buffer = NULL;
    EGLint egl_res = winsys->get_window_target_buffer(display.winsys_display, window.surface, &color_buffer);
    QARN_UTF_ASSERT_I(egl_res, ==, 0x3000);
    WINSYS_ASSERT_NOT_NULL(color_buffer);
    egl_color_buffer_set_age(color_buffer, 1);
    // Names whichever buffer the test owns at the moment, so the single release at the end is
    // right both after a swap and after a skipped fill.
    egl_color_buffer *current = color_buffer;
    if (!winsys_fill_color_buffer(color_buffer, white, 0xF))
    {
        qarn_utf_test_skip("Cannot fill the window buffer - unsupported format");
    }
    else
    {
        current = winsys_swap_buffer(winsys, display.winsys_display, window.surface, color_buffer, 1, NULL);
        bool match = false;
        bool tpi_res =
            qarn_tpi_egl_check_window_pixel_fuzzy(fix->native_display, window.window, 0, 0, white, 0, &match);
        // Non-fatal, like the colour check below, so a wrong pixel still leads through the
        // release, the wait and the clean-up.
        QARN_UTF_EXPECT_I(tpi_res, ==, 1);
        bool col_res = match;
        QARN_UTF_EXPECT_I(col_res, ==, 1);
    }
    egl_color_buffer_release(current);
    // Returns at once if the fill was refused, since no count was started on that path.
    winsys_wait_buffers_displayed();
    window_end(fix, &display, &window);
    display_end(&display);
}

// Shows a white frame, then a second one in another colour along with three update rectangles, and
// checks that the pixels inside those rectangles have changed. Pixels outside them are not looked
// at, so a window system that updates the whole window passes as well.
void winsys_display_window_buffer_rects(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 70, 50, &window);
    egl_color_buffer *buffer = take_target_buffer(winsys, &display, &window);
    egl_color_buffer *current = buffer;
    if (!winsys_fill_color_buffer(buffer, white, 0xF))
    {
        qarn_utf_test_skip("Test skipped - window surface format cannot be filled.");
    }
    else
    {
        current = winsys_swap_buffer(winsys, display.winsys_display, window.surface, current, 1, NULL);
        winsys_wait_buffers_displayed();
        // The complete buffer is filled, not just the rectangles, so each of their pixels has the
        // new colour whatever the window system does with the rest.
        bool tpi_res = winsys_fill_color_buffer(current, green_alpha, 0xF);
        QARN_UTF_EXPECT(tpi_res);
        // All three lie within the 70x50 window and two reach its edges: the first ends at 64 + 6
        // = 70 and 16 + 34 = 50, the second at 48 + 2 = 50. An update that cuts off the last
        // column or row would be noticed.
        static const egl_winsys_rect rects[3] = {{64, 16, 6, 34}, {16, 48, 16, 2}, {32, 16, 16, 16}};
        current = winsys_swap_buffer(winsys, display.winsys_display, window.surface, current, 3, rects);
        winsys_wait_buffers_displayed();
        bool all_pixels_valid = true;
        for (int r = 0; r < 3 && all_pixels_valid; r++)
        {
            for (int32_t y = rects[r].y; y < rects[r].y + rects[r].height && all_pixels_valid; y++)
            {
                for (int32_t x = rects[r].x; x < rects[r].x + rects[r].width; x++)
                {
                    bool match = false;
                    // The rectangles count y from the opposite edge to the pixel check, so the row
                    // is mirrored within the height of 50: row 48 of a rectangle is read at 1, and
                    // row 16 at 33.
                    bool valid_idx = qarn_tpi_egl_check_window_pixel_fuzzy(fix->native_display, window.window,
                                                                           x, 49 - y, green_alpha, 0, &match);
                    QARN_UTF_ASSERT(valid_idx);
                    if (!match)
                    {
                        // Gives y as the rectangle counts it, before mirroring.
                        qarn_utf_printf("[%u,%u] is not of the color expected\n", static_cast<unsigned>(x),
                                        static_cast<unsigned>(y));
                        // Ends the two outer loops through their conditions while the break leaves
                        // the inner one. Only the first wrong pixel is reported, and the check
                        // that follows records the failure without skipping the clean-up.
                        all_pixels_valid = false;
                        QARN_UTF_EXPECT_U(all_pixels_valid, ==, 1);
                        break;
                    }
                }
            }
        }
    }
    egl_color_buffer_release(current);
    winsys_wait_buffers_displayed();
    window_end(fix, &display, &window);
    display_end(&display);
}

// A display with no rectangles at all has to be accepted and the surface has to go on delivering
// buffers. The contents are left undefined, since the buffer is not filled, so no pixel is
// checked.
void winsys_display_window_buffer_count_zero_rects_null(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 70, 50, &window);
    egl_color_buffer *buffer = take_target_buffer(winsys, &display, &window);
    egl_color_buffer *next =
        winsys_swap_buffer(winsys, display.winsys_display, window.surface, buffer, 0, NULL);
    winsys_wait_buffers_displayed();
    egl_color_buffer_release(next);
    // The batch was already closed by the wait above and no count has been started since, so this
    // call has nothing to wait for.
    winsys_wait_buffers_displayed();
    window_end(fix, &display, &window);
    display_end(&display);
}

// Finds out whether a buffer reaches the window the right way up: one part of it is marked white
// on a background of another colour, and that part must turn up at pixel 0, 0 of the window.
void winsys_display_window_buffer_orientation(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 0, 0, &window);
    egl_color_buffer *buffer = take_target_buffer(winsys, &display, &window);
    const bool background = winsys_fill_color_buffer(buffer, green_alpha, 0xF);
    // Has to follow the background: mask 0xF includes the bit of mask 0x4, so in the opposite
    // order the background would cover the marker.
    const bool marked = winsys_fill_color_buffer(buffer, white, 0x4);
    if (background && marked)
    {
        // Consumes the buffer, and no next one is requested. Only the branch that does not display
        // it therefore has a release of its own.
        winsys_display_counted(winsys, display.winsys_display, window.surface, buffer, 1, NULL);
        winsys_wait_buffers_displayed();
        bool match = false;
        bool tpi_res =
            qarn_tpi_egl_check_window_pixel_fuzzy(fix->native_display, window.window, 0, 0, white, 0, &match);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
        bool tpi_pix_res = match;
        QARN_UTF_EXPECT_I(tpi_pix_res, ==, 1);
    }
    else
    {
        qarn_utf_test_skip("Unable to fill window buffer due to unsupported format.");
        egl_color_buffer_release(buffer);
    }
    window_end(fix, &display, &window);
    display_end(&display);
}

// Checks that displaying a buffer leaves its contents alone, by reading all 16x16 pixels from the
// buffer itself and not from the window.
void winsys_display_window_buffer_unmodified(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    const egl_winsys_interface *winsys = fix->winsys_interface;
    require_window_slots(winsys);
    winsys_display display;
    display_up(fix, &display);
    winsys_window window;
    window_up(fix, &display, 16, 16, &window);
    egl_color_buffer *buffer = take_target_buffer(winsys, &display, &window);
    // A second reference, because the counted display gives up the first. Without it the test
    // would read a buffer it no longer owns.
    egl_color_buffer_retain(buffer);
    if (winsys_fill_color_buffer(buffer, white, 0xF))
    {
        winsys_display_counted(winsys, display.winsys_display, window.surface, buffer, 1, NULL);
        winsys_wait_buffers_displayed();
        bool stop = false;
        for (int32_t y = 0; y < 16 && !stop; y++)
        {
            for (int32_t x = 0; x < 16; x++)
            {
                bool match = false;
                // The result is judged through match alone. Since match starts as false, a pixel
                // that could not be read counts as changed.
                winsys_check_color_buffer_pixel(buffer, x, y, white, &match);
                if (!match)
                {
                    bool tpi_pix_res = false;
                    // The constant false makes this check fail on purpose, recording the mismatch
                    // and letting the test go on to its clean-up.
                    QARN_UTF_EXPECT_I(tpi_pix_res, ==, 1);
                    stop = true;
                    break;
                }
            }
        }
    }
    else
    {
        qarn_utf_test_skip("Unable to fill window buffer due to unsupported format.");
        // Stands in for the release that the display would have made. The one after the branches
        // returns the retained reference, so two references are given up on either path.
        egl_color_buffer_release(buffer);
    }
    egl_color_buffer_release(buffer);
    window_end(fix, &display, &window);
    display_end(&display);
}

// Measures how many frames per second get through at each swap interval and prints the figures. No
// rate is checked, so apart from failing calls the outcome has to be judged from the log.
void winsys_swap_interval(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = fixture_of(suite);
    egl_winsys_interface *winsys = fix->winsys_interface;
    winsys_display display;
    display_up(fix, &display);
    WINSYS_ASSERT_SLOT(winsys, new_window_surface);
    winsys_window window;
    window_up(fix, &display, 0, 0, &window);
    // Going back to 0 at the end shows whether the interval can also be lowered again after it has
    // been 1.
    static const int32_t intervals[3] = {0, 1, 0};
    for (int32_t interval : intervals)
    {
        // Without this slot the three runs still take place, all at whatever interval the surface
        // has by default.
        if (winsys->set_swap_interval != NULL)
        {
            winsys->set_swap_interval(display.winsys_display, window.surface, interval);
        }
        WINSYS_ASSERT_SLOT(winsys, get_window_target_buffer);
        WINSYS_ASSERT_SLOT(winsys, display_window_buffer);
        const uint64_t start = qarn_tpi_get_time_ns();
        uint64_t now = start;
        int32_t frames = 0;
        // Each run lasts at least 20 seconds and so the test at least a minute. The condition is
        // checked after a frame, so there is at least one and elapsed is not zero when the rate is
        // computed.
        do
        {
            egl_color_buffer *buffer = take_target_buffer(winsys, &display, &window);
            // The counts of all three runs go into one batch that is waited for after the last
            // run, so waiting does not disturb the timing.
            winsys_display_counted(winsys, display.winsys_display, window.surface, buffer, 1, NULL);
            frames++;
            now = qarn_tpi_get_time_ns();
        } while (now < start + 20000000000ull);
        const uint64_t elapsed = now - start;
        // Frames per nanosecond scaled to seconds: 1200 frames in 20000000000 ns give 60 fps.
        const float fps = static_cast<float>(frames) * 1000000000.0f / static_cast<float>(elapsed);
        qarn_tpi_fprintf(
            qarn_tpi_get_stdout(),
            "winsys_swap_interval : (Swap interval = %d) Swapped %d frames in %lu nanosecs (%.3f fps)\n",
            interval, frames, static_cast<unsigned long>(elapsed), static_cast<double>(fps));
    }
    winsys_wait_buffers_displayed();
    WINSYS_ASSERT_SLOT(winsys, delete_surface);
    window_end(fix, &display, &window);
    display_end(&display);
}
} // namespace

// Drops an unfinished batch without waiting for it. A fatal check can leave a test between a start
// and its wait; unless the state is cleared, the next test would add its counts to the old ones
// and wait for posts belonging to both. It has no checks and can be called with no batch open.
void winsys_display_count_reset(void)
{
    if (counting)
    {
        sem_destroy(&display_sem);
    }
    counting = 0;
    num_buffers_to_display = 0;
}

// Registers the tests with their fixed ids. The ids are written out and not derived from the
// position in the table, so 27 and 28 can stay unassigned and an entry can be moved without
// renumbering others.
void egl_winsys_tests_add(qarn_utf_suite *suite)
{
    // The macro below fills the members by position, so their order here and there must stay the
    // same.
    struct entry
    {
        uint32_t id;
        const char *name;
        qarn_utf_test_func function;
    };
// Makes the reported name from the function's own identifier, so renaming a test function renames
// the test as well.
#define WINSYS_TEST(id, name)                                                                                \
    {                                                                                                        \
        id, #name, name                                                                                      \
    }
    static const entry tests[] = {
        WINSYS_TEST(0, winsys_validate_native_display_valid),
        WINSYS_TEST(1, winsys_validate_native_display_invalid),
        WINSYS_TEST(2, winsys_validate_native_display_default),
        WINSYS_TEST(3, winsys_display_new_native_display_valid),
        WINSYS_TEST(4, winsys_display_new_native_display_invalid),
        WINSYS_TEST(5, winsys_display_new_native_display_default),
        WINSYS_TEST(6, winsys_display_delete_valid),
        WINSYS_TEST(7, winsys_update_configs_valid),
        WINSYS_TEST(8, winsys_extensions_valid),
        WINSYS_TEST(9, winsys_window_surface_new_valid),
        WINSYS_TEST(10, winsys_surface_delete_window_valid),
        WINSYS_TEST(11, winsys_pixmap_surface_new_native_pixmap_null),
        WINSYS_TEST(12, winsys_pixmap_surface_new_valid),
        WINSYS_TEST(13, winsys_surface_delete_pixmap_valid),
        WINSYS_TEST(14, winsys_get_window_target_buffer_valid),
        WINSYS_TEST(15, winsys_get_window_target_buffer_rate_control),
        WINSYS_TEST(16, winsys_display_window_buffer_count_one_rects_null),
        WINSYS_TEST(17, winsys_display_window_buffer_rects),
        WINSYS_TEST(18, winsys_display_window_buffer_count_zero_rects_null),
        WINSYS_TEST(19, winsys_display_window_buffer_orientation),
        WINSYS_TEST(20, winsys_display_window_buffer_unmodified),
        WINSYS_TEST(21, winsys_get_pixmap_buffer_format_native_pixmap_null),
        WINSYS_TEST(22, winsys_get_pixmap_buffer_format_valid),
        WINSYS_TEST(23, winsys_get_native_buffer_type_invalid_buffer_native_pixmap_valid),
        WINSYS_TEST(24, winsys_get_native_buffer_client_type_valid_native_pixmap_null),
        WINSYS_TEST(25, winsys_get_native_buffer_buffer_native_pixmap_valid),
        WINSYS_TEST(26, winsys_notify_pixmap_updated_valid),
        WINSYS_TEST(29, winsys_wait_native_engine_invalid),
        WINSYS_TEST(30, winsys_get_implementation_valid),
        WINSYS_TEST(31, winsys_get_implementation_valid_pixmap),
    };
#undef WINSYS_TEST
    for (const entry &test : tests)
    {
        qarn_utf_test_add(suite, test.id, test.name, test.function);
    }
    // Kept out of the table because it is the only test registered with a flag, for which the
    // entries have no member.
    qarn_utf_test_add_with_flags(suite, 32, "winsys_swap_interval", winsys_swap_interval,
                                 QARN_UTF_TEST_FLAG_NOT_RESFAIL);
}
