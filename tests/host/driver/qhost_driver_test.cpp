/* The host stand-in for the driver library, seen as the EGL and OpenGL ES programs see it. */

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qarn_test_child.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_formats.h"
#include "qhost_scene.h"

namespace
{
// Width and height in pixels of the windows opened through qhost_window_open. The multisampling
// test takes half of it, 20, as the least number of grey edge pixels.
const int window_size = 40;

/* Runs the window probe without the test's QHOST_ knobs and with the extra entries. */
qarn_test_child_result run_probe(const std::vector<std::string> &extra)
{
    qarn_test_child_options options;
    for (char **entry = environ; *entry != nullptr; entry++)
    {
        if (strncmp(*entry, "QHOST_", 6) == 0)
        {
            // A knob is listed by its bare name: "QHOST_NO_ROW_FLIP=1" gives "QHOST_NO_ROW_FLIP",
            // the form that takes it out of the child's environment. Without this, a knob set for
            // the test run itself would reach the probe and change its result.
            options.environment.push_back(std::string(*entry, strcspn(*entry, "=")));
        }
    }
    // The extra entries follow the bare names, so a knob the caller asks for stands later in the
    // list than its own removal.
    options.environment.insert(options.environment.end(), extra.begin(), extra.end());
    return qarn_test_run_program({QHOST_WINDOW_PROBE}, options);
}

TEST(HostDriverWindowProbe, ShowsBothScenesOnEveryDisplay)
{
    // The run without knobs is the baseline for the next test: an exit code of 1 under a fault
    // says something because the same program exits with 0 here.
    const qarn_test_child_result result = run_probe({});
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result << result.out;
}

TEST(HostDriverWindowProbe, EveryFaultKnobFailsThePixelCheck)
{
    // Each entry runs in a process of its own, so faults do not mix. The expected exit code is
    // exactly 1: a probe that ends in another way, or exits with another code, does not count as
    // having noticed the fault.
    const char *const knobs[] = {
        "QHOST_WINSYS_NULL_SLOT=11", /* display_window_buffer missing */
        "QHOST_SKIP_COMPOSITION=1",  "QHOST_NO_ROW_FLIP=1",
        "QHOST_SWAP_RED_BLUE=1",     "QHOST_WRONG_CONFIG_FIELD=surface_format",
    };
    for (const char *knob : knobs)
    {
        const qarn_test_child_result result = run_probe({knob});
        EXPECT_TRUE(result.exited && result.exit_code == 1) << knob << ": " << result << result.out;
    }
}

// Fixture for the tests that go through the public EGL entry points. SetUp fills natives, and a
// failed ASSERT there keeps the test body from running, so the bodies can index natives without
// checking it. GoogleTest still calls TearDown in that case.
class HostDriver : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        ASSERT_EQ(QARN_TPI_EGL_NUM_NATIVE_DISPLAYS,
                  qarn_tpi_egl_get_native_displays(natives, QARN_TPI_EGL_NUM_NATIVE_DISPLAYS));
    }

    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave its context current. Releasing the thread
        // drops that context and the thread's EGL error before the native displays go away, so the
        // next test starts clean.
        eglReleaseThread();
        qarn_tpi_egl_term();
    }

    // On this platform the native display handle is the address of the dummy display record, so a
    // cast is enough to reach the framebuffer that the scene helpers read. The index must be below
    // QARN_TPI_EGL_NUM_NATIVE_DISPLAYS.
    const qarn_tpip_dummy_display *record(int index) const
    {
        return static_cast<const qarn_tpip_dummy_display *>(natives[index]);
    }

    // Returns void because ASSERT macros leave the function with a plain return. It is a member so
    // that it can reach natives.
    void check_swap_keeps_gl_state(EGLint samples);

    EGLNativeDisplayType natives[QARN_TPI_EGL_NUM_NATIVE_DISPLAYS] = {};
};

/* Framebuffer pixels near the window's diagonal edge (see qhost_scene_draw_diagonal) that
 * are neither black nor white. */
int intermediate_edge_pixels(const qarn_tpip_dummy_display *display, int size)
{
    int count = 0;
    for (int x = 0; x < size; x++)
    {
        // Walks the pixels (x, x). One counts when its three channels are equal and strictly
        // between the extremes: (128, 128, 128) counts, while (0, 0, 0), (255, 255, 255) and the
        // coloured (128, 0, 0) do not. A pixel that cannot be read is left out.
        uint8_t rgb[3] = {};
        if (qhost_scene_pixel(display, x, x, rgb) && rgb[0] > 0 && rgb[0] < 255 && rgb[1] == rgb[0] &&
            rgb[2] == rgb[0])
        {
            count++;
        }
    }
    return count;
}

/* Fills the current surface with one colour, swaps and returns the window's top-left pixel in
 * the framebuffer, or "" and failure. */
std::string show_colour(const qhost_window_setup &setup, const qarn_tpip_dummy_display *record,
                        const uint8_t rgb[3])
{
    // The result is compared byte for byte, so callers should pass channels of 0 or 255, which
    // survive every layout. A value like 100 would be stored as 12 of 31 in a five-bit channel and
    // come back as about 99.
    glClearColor(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!eglSwapBuffers(setup.display, setup.surface))
    {
        return "eglSwapBuffers failed";
    }
    uint8_t shown[3] = {};
    qhost_scene_pixel(record, 0, 0, shown);
    // Success is the empty string, as with the qhost_scene and qhost_window helpers, so callers
    // compare with "" and GoogleTest prints the reason when it differs.
    return memcmp(shown, rgb, 3) == 0 ? "" : "framebuffer shows another colour";
}

TEST_F(HostDriver, DisplaysAreFoundByNativeRecordAndCheckedByLookup)
{
    // No eglInitialize comes first: the handle depends on the native record alone. Asking twice
    // for one record must give the same handle, and another record a different one.
    EGLDisplay first = eglGetDisplay(natives[0]);
    ASSERT_NE(EGL_NO_DISPLAY, first);
    EXPECT_EQ(first, eglGetDisplay(natives[0]));
    EXPECT_NE(first, eglGetDisplay(natives[1]));

    EGLNativeDisplayType invalid = nullptr;
    ASSERT_TRUE(qarn_tpi_egl_get_invalid_native_display(&invalid));
    EXPECT_EQ(EGL_NO_DISPLAY, eglGetDisplay(invalid));

    /* Handles that are no display are refused without being read. */
    int not_a_display = 0;
    // The address of a local int is readable memory but no display, so the refusal has to come
    // from looking the handle up among the known displays.
    EXPECT_FALSE(eglInitialize(&not_a_display, nullptr, nullptr));
    EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError());
    // eglGetError resets the error as it returns it, so the second call must find EGL_SUCCESS.
    EXPECT_EQ(EGL_SUCCESS, eglGetError());
    // The driver's private queries do the same lookup and answer with null or false for an unknown
    // handle.
    EXPECT_EQ(nullptr, egl_get_winsys_display(&not_a_display));
    EXPECT_FALSE(eglp_has_display_terminated(&not_a_display));
}

TEST_F(HostDriver, TerminationAndReinitialisation)
{
    EGLDisplay dpy = eglGetDisplay(natives[0]);
    EXPECT_EQ(nullptr, egl_get_winsys_display(dpy)) << "no window-system display before eglInitialize";
    // The second round repeats everything on the handle that the first one terminated, which shows
    // that a display can be initialised again and still draws, swaps and terminates correctly.
    for (int round = 0; round < 2; round++)
    {
        qarn_tpip_dummy_display copy = *record(0);
        qhost_scene_clear_display(&copy);
        qhost_window_setup setup;
        ASSERT_EQ("", qhost_window_open(natives[0], 2, window_size, 0, &setup));
        EXPECT_EQ(dpy, setup.display);
        EXPECT_NE(nullptr, egl_get_winsys_display(dpy));
        EXPECT_FALSE(eglp_has_display_terminated(dpy));
        ASSERT_EQ("", qhost_scene_draw(qhost_scene_gles2, 2, window_size, window_size));
        ASSERT_TRUE(eglSwapBuffers(dpy, setup.surface));
        EXPECT_EQ("", qhost_scene_check(qhost_scene_gles2, record(0), window_size, window_size));

        /* Terminated while still current: the objects stay usable to this thread until it
         * releases them, and the display answers as terminated at once. */
        EGLConfig old_config = setup.config;
        ASSERT_TRUE(eglTerminate(dpy));
        EXPECT_TRUE(eglp_has_display_terminated(dpy));
        EXPECT_EQ(nullptr, egl_get_winsys_display(dpy));
        EGLint value = 0;
        // The error must be EGL_NOT_INITIALIZED and not EGL_BAD_CONFIG: the state of the display
        // is judged before the config handle, which belonged to the ended initialisation.
        EXPECT_FALSE(eglGetConfigAttrib(dpy, old_config, EGL_RED_SIZE, &value));
        EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());
        EXPECT_EQ(nullptr, eglQueryString(dpy, EGL_EXTENSIONS));
        EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
        // EGL allows this call on a terminated display when the context and both surfaces are the
        // "no" values. It has to succeed, as it is what lets go of the context and surface that
        // termination left alive.
        EXPECT_TRUE(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        // The native window outlives eglTerminate and is destroyed by hand. It goes after the
        // release above, because until then the current surface still refers to it.
        qarn_tpi_egl_destroy_window(natives[0], setup.window);
        EXPECT_EQ(dpy, eglGetDisplay(natives[0])) << "the same display after termination";
    }
}

TEST_F(HostDriver, ConfigRecordsCarryTheWindowSystemsFields)
{
    EGLDisplay dpy = eglGetDisplay(natives[0]);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLint count = 0;
    // With a null array eglGetConfigs reports just the number of configs. That number sizes the
    // vector for the second call, which fills it.
    ASSERT_TRUE(eglGetConfigs(dpy, nullptr, 0, &count));
    ASSERT_GT(count, 0);
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    ASSERT_TRUE(eglGetConfigs(dpy, configs.data(), count, &count));
    int windows = 0;
    int pixmaps = 0;
    std::vector<EGLint> ids;
    for (EGLConfig config : configs)
    {
        EGLint surface_type = 0;
        EGLint visual = 0;
        EGLint id = 0;
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_SURFACE_TYPE, &surface_type));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_NATIVE_VISUAL_ID, &visual));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_CONFIG_ID, &id));
        ids.push_back(id);
        // Pbuffers are expected of every config, whatever else it supports.
        EXPECT_NE(0, surface_type & EGL_PBUFFER_BIT);
        /* Pixmaps only where a single-sample rendering can be packed into the pixmap's
         * layout: never 10-bit, half-float or multisampled configs. */
        EGLint sizes[4] = {};
        EGLint samples = 0;
        EGLint component = 0;
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_RED_SIZE, &sizes[0]));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_GREEN_SIZE, &sizes[1]));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_BLUE_SIZE, &sizes[2]));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_ALPHA_SIZE, &sizes[3]));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_SAMPLES, &samples));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_COLOR_COMPONENT_TYPE_EXT, &component));
        // Red, green, blue and alpha sizes, in the order in which sizes is filled. A 10, 10, 10, 2
        // config matches no row, so it must not offer pixmaps.
        const EGLint storable[][4] = {{8, 8, 8, 8}, {8, 8, 8, 0}, {5, 6, 5, 0}, {5, 5, 5, 1}, {4, 4, 4, 4}};
        bool layout_stored = false;
        for (const auto &layout : storable)
        {
            layout_stored = layout_stored || std::equal(layout, layout + 4, sizes);
        }
        // A single-sample config may report 0 or 1 samples, hence the comparison with 1. An 8, 8,
        // 8, 8 fixed-point config with 0 samples is expected to have pixmaps; the same layout with
        // 4 samples is not.
        bool pixmap_expected =
            layout_stored && samples <= 1 && component == EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
        EXPECT_EQ(pixmap_expected, (surface_type & EGL_PIXMAP_BIT) != 0)
            << "config " << id << ": " << sizes[0] << sizes[1] << sizes[2] << sizes[3] << " samples "
            << samples;
        // Counted here and compared further down with the number that eglChooseConfig finds, so
        // that the attribute and the selection agree.
        pixmaps += (surface_type & EGL_PIXMAP_BIT) != 0 ? 1 : 0;
        EXPECT_EQ(0u, qarn_egl_config_yuv_format(config));
        if ((surface_type & EGL_WINDOW_BIT) != 0)
        {
            windows++;
            // The native visual of a window config serves as its DRM format code. Combined with
            // modifier 0 and colour 0 it must give the very word stored in the config record;
            // configs without windows store 0 instead.
            uint64_t word = egl_cobj_surface_format_create(static_cast<uint32_t>(visual), 0, 0);
            EXPECT_NE(0u, word) << "window configs show a layout the framebuffers can take";
            EXPECT_EQ(word, qarn_egl_config_surface_format(config));
        }
        else
        {
            EXPECT_EQ(0u, qarn_egl_config_surface_format(config));
        }
    }
    EXPECT_GT(windows, 0);
    EXPECT_GT(pixmaps, 0);
    // std::adjacent_find sees equal neighbours only, so the ids are sorted first: 3, 1, 3 would
    // pass unsorted, but 1, 3, 3 shows the duplicate.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end())) << "config ids are unique";

    /* eglChooseConfig selects windows by default, as EGL asks. */
    EGLConfig chosen = nullptr;
    const EGLint no_attributes[] = {EGL_NONE};
    // The capacity of 1 limits the count to one however many configs match, so a count of 1 means
    // that at least one was found.
    ASSERT_TRUE(eglChooseConfig(dpy, no_attributes, &chosen, 1, &count));
    ASSERT_EQ(1, count);
    EGLint surface_type = 0;
    ASSERT_TRUE(eglGetConfigAttrib(dpy, chosen, EGL_SURFACE_TYPE, &surface_type));
    EXPECT_NE(0, surface_type & EGL_WINDOW_BIT);
    const EGLint pixmap_configs[] = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
    // Without an array the call returns the number of all matching configs, which must equal the
    // pixmap configs counted in the loop.
    ASSERT_TRUE(eglChooseConfig(dpy, pixmap_configs, nullptr, 0, &count));
    EXPECT_EQ(pixmaps, count);

    int not_a_config = 0;
    EGLint value = 0;
    // The display is valid and initialised here, so the config handle alone is at fault and the
    // error is EGL_BAD_CONFIG.
    EXPECT_FALSE(eglGetConfigAttrib(dpy, &not_a_config, EGL_RED_SIZE, &value));
    EXPECT_EQ(EGL_BAD_CONFIG, eglGetError());
    EXPECT_TRUE(eglTerminate(dpy));
}

TEST_F(HostDriver, SwapLeavesTheApplicationsGlStateAlone)
{
    /* Single-sample and multisampled windows are read back differently. */
    for (EGLint samples : {0, 4})
    {
        SCOPED_TRACE(samples);
        // A failed ASSERT in the helper returns from the helper only, so the other sample count is
        // still tried. The trace above names the count in the failure text.
        check_swap_keeps_gl_state(samples);
    }
}

// Sets GL state to values other than the defaults, swaps once and reads the state back. Nothing
// needs to be drawn, since the swap has to read the window through the same context and would
// disturb this state if it did not restore it.
void HostDriver::check_swap_keeps_gl_state(EGLint samples)
{
    qhost_window_setup setup;
    ASSERT_EQ("", qhost_window_open(natives[1], 3, window_size, samples, &setup));
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // The default pack alignment is 4, so a swap that put back the default instead of the saved
    // value would be noticed.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glEnable(GL_SCISSOR_TEST);
    // The eight numbers of the scissor box and the viewport are all different, so a value restored
    // to the wrong place cannot pass for the right one in the fields checked below.
    glScissor(1, 2, 3, 4);
    glViewport(5, 6, 7, 8);
    // 0.25, 0.5 and 0.75 are exact in binary floating point, which is why the value read back can
    // be compared for equality.
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    ASSERT_TRUE(eglSwapBuffers(setup.display, setup.surface));
    GLint value = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &value);
    EXPECT_EQ(2, value);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(1, box[0]);
    EXPECT_EQ(4, box[3]);
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(5, box[0]);
    EXPECT_EQ(8, box[3]);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(0.75f, clear[2]);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLint>(renderbuffer), value);
    // The application has bound no framebuffer object, so the read binding must be 0 again after
    // the swap.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(0, value);
    glDeleteRenderbuffers(1, &renderbuffer);
    // The context, surface and display must still be current too: a swap that switched to
    // something else for its work has to switch back.
    EXPECT_EQ(setup.context, eglGetCurrentContext());
    EXPECT_EQ(setup.surface, eglGetCurrentSurface(EGL_DRAW));
    EXPECT_EQ(setup.display, eglGetCurrentDisplay());
    qhost_window_close(natives[1], &setup);
}

TEST_F(HostDriver, WindowIsAChainOfThreeBuffers)
{
    qhost_window_setup setup;
    ASSERT_EQ("", qhost_window_open(natives[0], 2, window_size, 0, &setup));
    // Each of the first three frames gets its own colour, so the one found in the fourth shows
    // which earlier frame used the same buffer.
    const GLfloat colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const GLfloat *colour : colours)
    {
        glClearColor(colour[0], colour[1], colour[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(eglSwapBuffers(setup.display, setup.surface));
    }
    /* The fourth frame draws into the first buffer again, which still holds red. */
    uint8_t pixel[4] = {};
    // The read comes before any drawing in this frame. With two buffers it would find green from
    // the second frame, so red pins the chain at three. EGL does not generally promise the old
    // content of a back buffer after a swap; this is a property of this driver.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(255, pixel[0]);
    EXPECT_EQ(0, pixel[1]);
    EXPECT_EQ(0, pixel[2]);
    qhost_window_close(natives[0], &setup);
}

TEST_F(HostDriver, MultisampledWindowShowsResolvedSamples)
{
    for (int d = 0; d < QARN_TPI_EGL_NUM_NATIVE_DISPLAYS; d++)
    {
        SCOPED_TRACE(d);
        qhost_window_setup setup;
        ASSERT_EQ("", qhost_window_open(natives[d], 2, window_size, 4, &setup));
        // Asks the config itself, since a window that quietly fell back to one sample could still
        // pass the scene check below.
        EGLint samples = 0;
        ASSERT_TRUE(eglGetConfigAttrib(setup.display, setup.config, EGL_SAMPLES, &samples));
        EXPECT_EQ(4, samples);

        // The framebuffer outlasts windows, so it is cleared first: the scene check must not pass
        // on pixels that an earlier window left there.
        qhost_scene_clear_display(record(d));
        ASSERT_EQ("", qhost_scene_draw(qhost_scene_gles2, 2, window_size, window_size));
        ASSERT_TRUE(eglSwapBuffers(setup.display, setup.surface));
        EXPECT_EQ("", qhost_scene_check(qhost_scene_gles2, record(d), window_size, window_size));

        /* Only a resolve of the samples gives grey on the edge. */
        ASSERT_EQ("", qhost_scene_draw_diagonal(window_size, window_size));
        ASSERT_TRUE(eglSwapBuffers(setup.display, setup.surface));
        // At least 20 of the 40 diagonal pixels must be grey. Half is enough, because a pixel
        // whose samples all lie on one side of the edge rightly stays black or white.
        EXPECT_GE(intermediate_edge_pixels(record(d), window_size), window_size / 2);
        qhost_window_close(natives[d], &setup);
    }

    /* The edge check itself: a single-sample window has no grey. */
    qhost_window_setup setup;
    // The same drawing with one sample per pixel must give a count of zero. Otherwise grey could
    // come from the drawing itself and would prove nothing about resolving.
    ASSERT_EQ("", qhost_window_open(natives[0], 2, window_size, 0, &setup));
    ASSERT_EQ("", qhost_scene_draw_diagonal(window_size, window_size));
    ASSERT_TRUE(eglSwapBuffers(setup.display, setup.surface));
    EXPECT_EQ(0, intermediate_edge_pixels(record(0), window_size));
    qhost_window_close(natives[0], &setup);
}

TEST_F(HostDriver, EveryWindowLayoutHasItsMultisampledTwin)
{
    EGLDisplay dpy = eglGetDisplay(natives[0]);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLint count = 0;
    ASSERT_TRUE(eglGetConfigs(dpy, nullptr, 0, &count));
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    ASSERT_TRUE(eglGetConfigs(dpy, configs.data(), count, &count));
    /* Visual, depth and stencil of the window configs, single-sample and multisampled. */
    std::vector<std::vector<EGLint>> single;
    std::vector<std::vector<EGLint>> multi;
    std::vector<EGLConfig> multisampled;
    for (EGLConfig config : configs)
    {
        EGLint surface_type = 0;
        EGLint samples = 0;
        // The key holds visual, depth and stencil in that order. Sample count is left out, since
        // it is the one property in which the twins may differ.
        std::vector<EGLint> key(3);
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_SURFACE_TYPE, &surface_type));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_SAMPLES, &samples));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_NATIVE_VISUAL_ID, &key[0]));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_DEPTH_SIZE, &key[1]));
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_STENCIL_SIZE, &key[2]));
        EGLint component = 0;
        ASSERT_TRUE(eglGetConfigAttrib(dpy, config, EGL_COLOR_COMPONENT_TYPE_EXT, &component));
        /* fp16 has no multisampled configs at all: neither Mesa display reads them back. */
        if ((surface_type & EGL_WINDOW_BIT) == 0 || component == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT)
        {
            // Left in, the single-sample fp16 configs would add keys to single that have no
            // partner in multi, and the comparison would fail.
            continue;
        }
        (samples > 1 ? multi : single).push_back(key);
        if (samples > 1)
        {
            multisampled.push_back(config);
        }
    }
    // Sorting makes the comparison independent of the order in which configs are listed but keeps
    // duplicates: a key that occurs twice among the single-sample configs must occur twice among
    // the multisampled ones.
    std::sort(single.begin(), single.end());
    std::sort(multi.begin(), multi.end());
    EXPECT_EQ(single, multi);

    /* Selection lists each of them once, in the same order every time. */
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_SAMPLES, 4, EGL_NONE};
    std::vector<EGLConfig> chosen(configs.size());
    std::vector<EGLConfig> again(configs.size());
    // count goes in as the capacity and comes back as the number found. The resize below then cuts
    // off the unused null entries, which would otherwise spoil the comparisons.
    ASSERT_TRUE(eglChooseConfig(dpy, wanted, chosen.data(), count, &count));
    chosen.resize(static_cast<size_t>(count));
    ASSERT_TRUE(eglChooseConfig(dpy, wanted, again.data(), count, &count));
    again.resize(static_cast<size_t>(count));
    EXPECT_EQ(chosen, again);
    // A sorted copy is compared with the configs gathered from the full list, and chosen keeps the
    // order of selection. Equality also shows that each multisampled window config offers at least
    // the 4 samples asked for.
    std::vector<EGLConfig> sorted = chosen;
    std::sort(sorted.begin(), sorted.end());
    std::sort(multisampled.begin(), multisampled.end());
    EXPECT_EQ(multisampled, sorted);

    /* Each layout resolves and shows: 8888, 8880 and 565. */
    for (EGLConfig config : chosen)
    {
        // qhost_window_open takes a sample count and not a config, so the window is put together
        // by hand to try each chosen config in turn.
        qhost_window_setup setup;
        setup.display = dpy;
        setup.config = config;
        ASSERT_TRUE(qarn_tpi_egl_create_window(natives[0], 8, 8, dpy, config, &setup.window));
        setup.surface = eglCreateWindowSurface(dpy, config, setup.window, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, setup.surface);
        const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
        setup.context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
        ASSERT_NE(EGL_NO_CONTEXT, setup.context);
        ASSERT_TRUE(eglMakeCurrent(dpy, setup.surface, setup.surface, setup.context));
        // Channels of 0 and 255 look the same in 8888, 8880 and 565, so one exact comparison
        // serves every layout.
        const uint8_t magenta[3] = {255, 0, 255};
        EXPECT_EQ("", show_colour(setup, record(0), magenta));
        // Objects that are current are destroyed only once they are released, so the release comes
        // first. The native window goes last, because the surface was made from it.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, setup.context);
        eglDestroySurface(dpy, setup.surface);
        qarn_tpi_egl_destroy_window(natives[0], setup.window);
    }
    EXPECT_TRUE(eglTerminate(dpy));
}

TEST_F(HostDriver, ContextsFollowTheirSurfacesAcrossMultisampling)
{
    /* A single-sample and a multisampled window on one display. */
    qhost_window_setup plain;
    ASSERT_EQ("", qhost_window_open(natives[0], 3, window_size, 0, &plain));
    qhost_window_setup multi;
    ASSERT_EQ("", qhost_window_open(natives[0], 3, window_size, 4, &multi));
    EGLDisplay dpy = plain.display;

    /* A config's context cannot draw into the other kind of window. */
    EXPECT_FALSE(eglMakeCurrent(dpy, multi.surface, multi.surface, plain.context));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
    // Here the draw surface does match the context and only the read surface is of the other kind.
    // That must be refused as well, so both surfaces need checking.
    EXPECT_FALSE(eglMakeCurrent(dpy, plain.surface, multi.surface, plain.context));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());

    /* A context without a config draws into both; fences follow it. */
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext any = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
    ASSERT_NE(EGL_NO_CONTEXT, any);
    // Both windows show on the same framebuffer, so they get different colours: the red left by
    // the first cannot satisfy the check for the second, which expects blue.
    const uint8_t colours[2][3] = {{255, 0, 0}, {0, 0, 255}};
    const qhost_window_setup *windows[2] = {&plain, &multi};
    for (int i = 0; i < 2; i++)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(eglMakeCurrent(dpy, windows[i]->surface, windows[i]->surface, any));
        EXPECT_EQ("", show_colour(*windows[i], record(0), colours[i]));
        EGLSync fence = eglCreateSync(dpy, EGL_SYNC_FENCE, nullptr);
        ASSERT_NE(EGL_NO_SYNC, fence);
        // The flush flag sends the pending commands on their way. Without it, the endless wait
        // could be for a fence that was not yet submitted.
        EXPECT_EQ(EGL_CONDITION_SATISFIED,
                  eglClientWaitSync(dpy, fence, EGL_SYNC_FLUSH_COMMANDS_BIT, EGL_FOREVER));
        EXPECT_TRUE(eglWaitSync(dpy, fence, 0));
        EXPECT_TRUE(eglDestroySync(dpy, fence));
        // Destroying the fence must also make its handle unknown, so the second attempt gets
        // EGL_BAD_PARAMETER. The image below is held to the same rule.
        EXPECT_FALSE(eglDestroySync(dpy, fence));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());

        /* So do images of its objects. */
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const uint8_t texel[4] = {colours[i][0], colours[i][1], colours[i][2], 255};
        // The texture needs an image at level 0 before an EGLImage can be made of it; a name that
        // was merely generated and bound has nothing to share.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        // The texture name travels as a pointer-typed EGLClientBuffer. Widening it to uintptr_t
        // first keeps the conversion free of a size mismatch.
        EGLImage image =
            eglCreateImage(dpy, any, EGL_GL_TEXTURE_2D,
                           reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)), nullptr);
        EXPECT_NE(EGL_NO_IMAGE, image) << std::hex << eglGetError();
        EXPECT_TRUE(eglDestroyImage(dpy, image));
        EXPECT_FALSE(eglDestroyImage(dpy, image));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        glDeleteTextures(1, &texture);
    }
    EXPECT_TRUE(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, any)) << "stays on its last Mesa display";

    /* Share groups stay on one Mesa display. */
    EXPECT_EQ(EGL_NO_CONTEXT, eglCreateContext(dpy, EGL_NO_CONFIG_KHR, any, version));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
    // This context has no config either, but sharing with plain.context ties it to the
    // single-sample side. It can be created, yet it must not become current on the multisampled
    // window, unlike the unshared one above.
    EGLContext sharing = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, plain.context, version);
    ASSERT_NE(EGL_NO_CONTEXT, sharing);
    EXPECT_FALSE(eglMakeCurrent(dpy, multi.surface, multi.surface, sharing));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
    // The config is single-sample and the share context belongs to the multisampled window, so the
    // two sides contradict each other and creation must fail.
    EXPECT_EQ(EGL_NO_CONTEXT, eglCreateContext(dpy, plain.config, multi.context, nullptr));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());

    // With nothing current, destroying the two contexts takes effect at once instead of waiting
    // for a release.
    EXPECT_TRUE(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglDestroyContext(dpy, sharing));
    EXPECT_TRUE(eglDestroyContext(dpy, any));
    qhost_window_close(natives[0], &multi);
    qhost_window_close(natives[0], &plain);
}

// Carries one thread's work and results. The main thread fills in the first four members; the
// worker writes the other three. They need no lock, because the main thread reads them after
// joining.
struct thread_job
{
    EGLNativeDisplayType native;
    const qhost_scene *scene;
    int version;
    pthread_barrier_t *barrier;
    std::string failure;
    EGLContext context;
    bool own_context_current;
};

// Results are stored in the job instead of being asserted, since ASSERT cannot be used in a
// function that returns a value. Both barriers have to be reached on every path: a thread that
// returned early would leave the other one waiting for good.
void *draw_on_thread(void *argument)
{
    thread_job *job = static_cast<thread_job *>(argument);
    qhost_window_setup setup;
    job->failure = qhost_window_open(job->native, job->version, window_size, 0, &setup);
    // Both windows are opened, or have failed to open, before either thread draws. This makes the
    // frames of the two threads overlap.
    pthread_barrier_wait(job->barrier);
    job->own_context_current = true;
    // A failure ends the loop but not the function, so the thread still arrives at the second
    // barrier.
    for (int frame = 0; frame < 5 && job->failure.empty(); frame++)
    {
        job->failure = qhost_scene_draw(*job->scene, job->version, window_size, window_size);
        if (job->failure.empty() && !eglSwapBuffers(setup.display, setup.surface))
        {
            job->failure = "eglSwapBuffers failed";
        }
        // The result is accumulated, so one frame with the wrong current context is remembered
        // even if later frames are right.
        job->own_context_current = job->own_context_current && eglGetCurrentContext() == setup.context;
    }
    job->context = setup.context;
    // Neither thread closes its window until both have finished drawing. The two contexts
    // therefore exist at the same time, and their handles can be compared; after an early close, a
    // new context might get the same handle again.
    pthread_barrier_wait(job->barrier);
    qhost_window_close(job->native, &setup);
    // EGL keeps state for each thread, which is given up here before the thread ends.
    eglReleaseThread();
    return nullptr;
}

TEST_F(HostDriver, TwoContextsOnTwoThreads)
{
    qhost_scene_clear_display(record(0));
    qhost_scene_clear_display(record(1));
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, 2);
    // Thread i draws on display i with its own scene and GL ES version, so output that lands on
    // the wrong display fails the scene check.
    thread_job jobs[2] = {{natives[0], &qhost_scene_gles2, 2, &barrier, "", EGL_NO_CONTEXT, false},
                          {natives[1], &qhost_scene_gles3, 3, &barrier, "", EGL_NO_CONTEXT, false}};
    pthread_t threads[2];
    for (int i = 0; i < 2; i++)
    {
        ASSERT_EQ(0, pthread_create(&threads[i], nullptr, draw_on_thread, &jobs[i]));
    }
    // After the joins no thread uses the barrier or writes to a job, so the barrier can be
    // destroyed and the results read.
    for (pthread_t thread : threads)
    {
        pthread_join(thread, nullptr);
    }
    pthread_barrier_destroy(&barrier);
    for (int i = 0; i < 2; i++)
    {
        EXPECT_EQ("", jobs[i].failure) << "thread " << i;
        EXPECT_TRUE(jobs[i].own_context_current) << "thread " << i;
        // Both threads have closed their windows by now, so the check also relies on the
        // framebuffer keeping the last frame shown.
        EXPECT_EQ("", qhost_scene_check(*jobs[i].scene, record(i), window_size, window_size))
            << "display " << i;
    }
    EXPECT_NE(jobs[0].context, jobs[1].context);
    EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext()) << "this thread made nothing current";
}

TEST_F(HostDriver, ContextCurrentOnAnotherThreadIsRefused)
{
    qhost_window_setup setup;
    // The opened window's context is current on this thread, which is what makes the attempt from
    // the other thread a conflict.
    ASSERT_EQ("", qhost_window_open(natives[0], 2, window_size, 0, &setup));
    // Result and error start as success, the opposite of what is expected, so they must have been
    // written by the thread for the test to pass.
    struct attempt
    {
        qhost_window_setup *setup;
        EGLBoolean result;
        EGLint error;
    } other = {&setup, EGL_TRUE, EGL_SUCCESS};
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes.
    // That is why the data goes through the argument and not a capture.
    ASSERT_EQ(0, pthread_create(
                     &thread, nullptr,
                     [](void *argument) -> void *
                     {
                         attempt *job = static_cast<attempt *>(argument);
                         job->result = eglMakeCurrent(job->setup->display, job->setup->surface,
                                                      job->setup->surface, job->setup->context);
                         // The error belongs to this thread and has to be read before
                         // eglReleaseThread, which resets it.
                         job->error = eglGetError();
                         eglReleaseThread();
                         return nullptr;
                     },
                     &other));
    pthread_join(thread, nullptr);
    EXPECT_FALSE(other.result);
    EXPECT_EQ(EGL_BAD_ACCESS, other.error);
    EXPECT_EQ(EGL_SUCCESS, eglGetError()) << "errors are kept per thread";
    qhost_window_close(natives[0], &setup);
}

TEST_F(HostDriver, ErrorsOfMesaAndOfTheLayer)
{
    EGLDisplay dpy = eglGetDisplay(natives[0]);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    EGLint count = 0;
    // Without an explicit EGL_DONT_CARE, the component type defaults to fixed point and the
    // floating-point configs that this test looks for would be filtered out.
    const EGLint pbuffers[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_ES2_BIT,
                               EGL_COLOR_COMPONENT_TYPE_EXT,
                               EGL_DONT_CARE,
                               EGL_NONE};
    // The capacity passed to eglChooseConfig is the array's size, so count is at most 128 and the
    // loop below stays inside the array.
    EGLConfig configs[128];
    ASSERT_TRUE(eglChooseConfig(dpy, pbuffers, configs, 128, &count));
    /* A config without windows (fp16 without alpha). */
    EGLConfig config = nullptr;
    for (EGLint i = 0; i < count && config == nullptr; i++)
    {
        EGLint surface_type = 0;
        ASSERT_TRUE(eglGetConfigAttrib(dpy, configs[i], EGL_SURFACE_TYPE, &surface_type));
        // A config with windows sets config back to null, which keeps the loop going; it ends at
        // the first config that lacks the window bit.
        config = (surface_type & EGL_WINDOW_BIT) == 0 ? configs[i] : nullptr;
    }
    ASSERT_NE(nullptr, config);
    const EGLint bad_attribute[] = {0x7fff, 1, EGL_NONE};
    EXPECT_EQ(EGL_NO_CONTEXT, eglCreateContext(dpy, config, EGL_NO_CONTEXT, bad_attribute));
    EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError()) << "Mesa's error comes through";

    const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    EGLSurface pbuffer = eglCreatePbufferSurface(dpy, config, size);
    ASSERT_NE(EGL_NO_SURFACE, pbuffer);
    // The pbuffer exists but was not made current, and eglSwapBuffers accepts only a surface bound
    // to the calling thread's current context.
    EXPECT_FALSE(eglSwapBuffers(dpy, pbuffer)) << "not current to this thread";
    EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
    // The native window is 0 as well, yet the error must be EGL_BAD_MATCH: the config is found
    // unsuitable before the window is judged.
    EXPECT_FALSE(eglCreateWindowSurface(dpy, config, 0, nullptr));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError()) << "a pbuffer-only config has no windows";
    int not_a_surface = 0;
    EXPECT_FALSE(eglDestroySurface(dpy, &not_a_surface));
    EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
    EXPECT_TRUE(eglDestroySurface(dpy, pbuffer));
    EXPECT_TRUE(eglTerminate(dpy));
}

TEST_F(HostDriver, ExtensionsAndProcAddresses)
{
    EGLDisplay dpy = eglGetDisplay(natives[0]);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    // The display must be initialised first. On an uninitialised one eglQueryString returns null,
    // and a std::string cannot be built from that.
    std::string extensions = eglQueryString(dpy, EGL_EXTENSIONS);
    EXPECT_NE(std::string::npos, extensions.find("EGL_KHR_surfaceless_context"));
    EXPECT_NE(std::string::npos, extensions.find("EGL_KHR_no_config_context"));
    EXPECT_EQ(std::string::npos, extensions.find("EGL_MESA_")) << "only what the layer forwards";
    // The address must be the one the program is linked to, so calls through either route reach
    // the same function and share its state.
    EXPECT_EQ(reinterpret_cast<void (*)(void)>(&eglMakeCurrent), eglGetProcAddress("eglMakeCurrent"));
    EXPECT_NE(nullptr, eglGetProcAddress("eglCreateSyncKHR"));
    EXPECT_EQ(nullptr, eglGetProcAddress("eglQueryDisplayAttribEXT")) << "no Mesa entry point leaks out";
    EXPECT_NE(nullptr, eglGetProcAddress("glBindRenderbufferOES"));
    EXPECT_TRUE(eglTerminate(dpy));
}

TEST(HostDriverPrivate, WindowFormatTextsRoundTrip)
{
    // Besides ordinary values, the rows hold all zeros and all ones in every member, which shows
    // that each field is written at full width and does not spill into its neighbour.
    const struct
    {
        uint32_t fourcc;
        uint64_t modifier;
        uint32_t color;
    } cases[] = {{0x3231564e, 0, 2},
                 {0x30313050, 0, 0x10003},
                 {0, 0, 0},
                 {0xffffffffu, ~0ull, 0xffffffffu},
                 {0x3231564e, 0x0820000000000021ull, 0x10002}};
    for (const auto &c : cases)
    {
        std::string text = qarn_dummy_drm_format_to_env_string(c.fourcc, c.modifier, c.color);
        // The outputs start at 1, a value that no row uses, so a parser that left one of them
        // unset would be caught.
        uint32_t fourcc = 1;
        uint64_t modifier = 1;
        uint32_t color = 1;
        ASSERT_TRUE(qarn_dummy_drm_format_from_env_string(text.c_str(), &fourcc, &modifier, &color)) << text;
        EXPECT_EQ(c.fourcc, fourcc);
        EXPECT_EQ(c.modifier, modifier);
        EXPECT_EQ(c.color, color);
        // Formatting the parsed values must give the same text again, so each description has one
        // spelling.
        EXPECT_EQ(text, qarn_dummy_drm_format_to_env_string(fourcc, modifier, color));
    }
    uint32_t fourcc = 7;
    uint64_t modifier = 7;
    uint32_t color = 7;
    // Most of the bad texts are a good one with a single change: a trailing space, a missing last
    // character, a capital X in the prefix, or a semicolon at index 10. The parser must take the
    // whole text exactly and not just a usable beginning.
    std::string good = qarn_dummy_drm_format_to_env_string(1, 2, 3);
    const std::string bad[] = {"",
                               "NV12",
                               good + " ",
                               good.substr(0, good.size() - 1),
                               "0X" + good.substr(2),
                               good.substr(0, 10) + ";" + good.substr(11)};
    for (const std::string &text : bad)
    {
        EXPECT_FALSE(qarn_dummy_drm_format_from_env_string(text.c_str(), &fourcc, &modifier, &color)) << text;
    }
    EXPECT_FALSE(qarn_dummy_drm_format_from_env_string(nullptr, &fourcc, &modifier, &color));
    // good encodes 1 as its first value and fourcc starts at 7. A parser that stored the first
    // field before finding an error further on would leave 1 here.
    EXPECT_EQ(7u, fourcc) << "outputs untouched on failure";
}

/* The window-system suite finds a buffer's catalogue format as the first one whose word equals
 * the buffer's, and fills single-plane words only: so a word names one DRM description, every
 * pixmap layout and linear YUV layout has one, and only the RGB ones are fillable. */
TEST(HostDriverPrivate, FormatWordsNameOneDrmDescriptionEach)
{
    struct drm
    {
        uint32_t fourcc;
        uint64_t modifier;
        uint32_t color;
    };
    std::vector<std::pair<uint64_t, drm>> seen;
    // The search starts from the invalid format. Each call moves format on to the next one found,
    // and the loop ends when there is none left.
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    int yuv_words = 0;
    while (qarn_tpi_format_find_next_masked(&format, 0, 0, QARN_TPI_SUPPORT_NONE))
    {
        drm description = {};
        if (!qarn_tpi_format_to_drm(format, &description.fourcc, &description.modifier, &description.color))
        {
            // Formats without a DRM description have no word to check.
            continue;
        }
        uint64_t word =
            egl_cobj_surface_format_create(description.fourcc, description.modifier, description.color);
        bool yuv = qarn_tpi_egl_is_yuv_format(format);
        if (yuv && description.modifier == 0)
        {
            EXPECT_NE(0u, word) << qarn_tpi_format_get_name(format);
            // The count is tested after the loop. If no linear YUV format were found at all, the
            // checks in this branch would pass without having run.
            yuv_words++;
        }
        if (description.modifier != 0)
        {
            EXPECT_EQ(0u, word) << qarn_tpi_format_get_name(format) << ": only linear memory has a word";
        }
        if (word == 0)
        {
            // Zero stands for "no word" and may be shared by many formats, so it must not enter
            // the search for duplicates.
            continue;
        }
        // A word is fillable when the four bits from bit 23 up hold 2 and its low byte is at most
        // 28. For 0x01000005 the shift gives 2 and the low byte is 5, so it is fillable;
        // 0x0100001d has 29 in the low byte and is not.
        bool fillable = ((word >> 23) & 0xF) == 2 && (word & 0xFF) <= 28;
        EXPECT_EQ(!yuv, fillable) << qarn_tpi_format_get_name(format);
        for (const auto &entry : seen)
        {
            if (entry.first == word)
            {
                // Two catalogue formats may share a word if they also share format code and
                // colour. The modifier need not be compared, because a description with a nonzero
                // modifier is required above to have no word.
                EXPECT_TRUE(entry.second.fourcc == description.fourcc &&
                            entry.second.color == description.color)
                    << qarn_tpi_format_get_name(format) << " shares a word with another description";
            }
        }
        seen.push_back({word, description});
    }
    EXPECT_GT(yuv_words, 0);
    // The loop above skips formats that lack a description or a word, so it would not notice if
    // one of these lost either. They are therefore checked by name.
    const qarn_tpi_format pixmap_formats[] = {
        QARN_TPI_FORMAT_R5G6B5,      QARN_TPI_FORMAT_A1R5G5B5,
        QARN_TPI_FORMAT_R4G4B4A4,    QARN_TPI_FORMAT_R8G8B8A8,
        QARN_TPI_FORMAT_R8G8B8,      QARN_TPI_FORMAT_R8,
        QARN_TPI_FORMAT_A2B10G10R10, QARN_TPI_FORMAT_A16B16G16R16_FLOAT};
    for (qarn_tpi_format pixmap_format : pixmap_formats)
    {
        drm description = {};
        ASSERT_TRUE(qarn_tpi_format_to_drm(pixmap_format, &description.fourcc, &description.modifier,
                                           &description.color));
        EXPECT_NE(0u,
                  egl_cobj_surface_format_create(description.fourcc, description.modifier, description.color))
            << qarn_tpi_format_get_name(pixmap_format);
    }
    /* A YUV layout without a known colour code has no word. */
    EXPECT_EQ(0u, egl_cobj_surface_format_create(0x32315659 /* YV12 */, 0, 0));
    EXPECT_EQ(0u, egl_cobj_surface_format_create(0x32315659, 0, 4));
    // An RGB layout combined with a colour code has no word either.
    EXPECT_EQ(0u, egl_cobj_surface_format_create(0x34324152 /* RA24 */, 0, 1));
}

TEST(HostDriverPrivate, PixmapIdentifiersStartAtOne)
{
    linux_pixmap first = {};
    linux_pixmap second = {};
    // The test expects the identifiers 1 and 2 exactly, so no other mapping may be alive in the
    // process when it runs.
    EGLNativePixmapType a = egl_create_pixmap_ID_mapping(&first);
    EGLNativePixmapType b = egl_create_pixmap_ID_mapping(&second);
    EXPECT_EQ(1u, a);
    EXPECT_EQ(2u, b);
    // A null pixmap is answered with -1 and not 0, though 0 is no identifier either, as the lookup
    // below shows.
    EXPECT_EQ(static_cast<EGLNativePixmapType>(-1), egl_create_pixmap_ID_mapping(nullptr));
    // The lookup returns the very address that was mapped, so the table refers to the caller's
    // pixmap, which must live as long as its mapping.
    EXPECT_EQ(&first, egl_lookup_pixmap_ID_mapping(a));
    EXPECT_EQ(&second, egl_lookup_pixmap_ID_mapping(b));
    EXPECT_EQ(nullptr, egl_lookup_pixmap_ID_mapping(0));
    EXPECT_EQ(nullptr, egl_lookup_pixmap_ID_mapping(99));
    EXPECT_EQ(static_cast<EGLBoolean>(EGL_TRUE), egl_destroy_pixmap_ID_mapping(a));
    // Once destroyed, an identifier is unknown to the lookup and to a second destroy. The other
    // mapping is unaffected and can still be destroyed afterwards.
    EXPECT_EQ(nullptr, egl_lookup_pixmap_ID_mapping(a));
    EXPECT_EQ(static_cast<EGLBoolean>(EGL_FALSE), egl_destroy_pixmap_ID_mapping(a));
    EXPECT_EQ(static_cast<EGLBoolean>(EGL_TRUE), egl_destroy_pixmap_ID_mapping(b));
}

TEST(HostDriverPrivate, WindowSystemTable)
{
    egl_winsys_interface *table = egl_winsys_get_implementation();
    ASSERT_NE(nullptr, table);
    ASSERT_NE(nullptr, table->new_display);
    EXPECT_NE(nullptr, table->extensions_string());
    // Starts at 7, which is neither of the two answers, so the slot must really write its result.
    uint32_t available = 7;
    EXPECT_EQ(EGL_SUCCESS, table->validate_native_display(EGL_DEFAULT_DISPLAY, nullptr, &available));
    EXPECT_EQ(1u, available);
    qarn_tpip_dummy_display broken = {};
    broken.width = -1;
    // The call itself succeeds even for an unusable display. The verdict is in available, and a
    // caller that looked at the return value alone would miss it.
    EXPECT_EQ(EGL_SUCCESS, table->validate_native_display(&broken, nullptr, &available));
    EXPECT_EQ(0u, available);
    // A record that fails validation must not yield a display either, so new_display does not
    // depend on its caller having validated first.
    EXPECT_EQ(nullptr, table->new_display(&broken, 1, nullptr));
    EXPECT_EQ(static_cast<EGLBoolean>(EGL_TRUE), table->wait_native(nullptr, EGL_CORE_NATIVE_ENGINE));
    EXPECT_EQ(static_cast<EGLBoolean>(EGL_FALSE), table->wait_native(nullptr, -1));
}

/* The pixmap slots' answers where no pixmap exists: what their callers expect of a NULL or
 * unknown pixmap. Real pixmaps need the dma-buf exporter (qhost_pixmap_test). */
TEST(HostDriverPrivate, PixmapSlotsRefuseMissingPixmaps)
{
    egl_winsys_interface *table = egl_winsys_get_implementation();
    ASSERT_NE(nullptr, table->new_pixmap_surface);
    ASSERT_NE(nullptr, table->get_pixmap_buffer_format);
    ASSERT_NE(nullptr, table->get_native_buffer);
    ASSERT_NE(nullptr, table->notify_pixmap_updated);
    // The slots need a real window-system display, so that a refusal can be put down to the
    // pixmap. It is given back at the end of the test.
    void *wdisplay = table->new_display(EGL_DEFAULT_DISPLAY, 1, nullptr);
    ASSERT_NE(nullptr, wdisplay);
    // A value without a mapping. Together with 0, which is no identifier at all, it covers both
    // kinds of missing pixmap.
    const EGLNativePixmapType unknown = 0x7fff0000;
    for (EGLNativePixmapType pixmap : {static_cast<EGLNativePixmapType>(0), unknown})
    {
        SCOPED_TRACE(pixmap);
        void *surface = nullptr;
        // The third argument points to nothing usable, so the pixmap has to be refused before that
        // pointer is followed.
        EXPECT_EQ(EGL_BAD_NATIVE_PIXMAP,
                  table->new_pixmap_surface(wdisplay, pixmap, (void *)0x1234, &surface));
        EXPECT_EQ(nullptr, surface);
        EXPECT_EQ(0u, table->get_pixmap_buffer_format(wdisplay, pixmap, nullptr));
    }
    // group starts as a non-null value, so finding null afterwards proves that the slot clears its
    // output on failure. It is set again before the second call, because the first one has cleared
    // it.
    egl_color_buffer_group *group = reinterpret_cast<egl_color_buffer_group *>(0x1);
    EXPECT_EQ(EGL_BAD_PARAMETER,
              table->get_native_buffer(wdisplay, EGL_NATIVE_PIXMAP_KHR, nullptr, 0, nullptr, &group));
    EXPECT_EQ(nullptr, group);
    group = reinterpret_cast<egl_color_buffer_group *>(0x1);
    // The two causes of EGL_BAD_PARAMETER are tried apart: first the right target with pixmap 0,
    // now a wrong target with a nonzero pixmap. The right target with an unknown pixmap gives
    // EGL_BAD_NATIVE_PIXMAP instead.
    EXPECT_EQ(EGL_BAD_PARAMETER, table->get_native_buffer(wdisplay, 0, nullptr, unknown, nullptr, &group));
    EXPECT_EQ(nullptr, group);
    EXPECT_EQ(EGL_BAD_NATIVE_PIXMAP,
              table->get_native_buffer(wdisplay, EGL_NATIVE_PIXMAP_KHR, nullptr, unknown, nullptr, &group));
    EXPECT_EQ(nullptr, group);
    table->delete_display(wdisplay);
}
} // namespace
