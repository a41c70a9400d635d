/* The stand-in's configs and windows beyond 8-bit channels: 10-bit and fp16 windows and what
 * their composition shows, multisampled configs that read back, the component-type attribute
 * of pbuffers and the swap intervals of window configs. */

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qarn_tpi_egl.h"
#include "qhost_scene.h"

namespace
{
// A failed query is a non-fatal failure that prints the attribute in hex and returns -1, so a loop
// over many configs carries on and shows every fault.
EGLint attrib(EGLDisplay dpy, EGLConfig config, EGLint attribute)
{
    EGLint value = -1;
    EXPECT_TRUE(eglGetConfigAttrib(dpy, config, attribute, &value)) << std::hex << attribute;
    return value;
}

// Each test starts with the first native display initialized and its complete config list loaded,
// and gives everything back in TearDown. A fatal failure in SetUp skips the test body but not
// TearDown.
class HostDriverWindowFormats : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        ASSERT_EQ(QARN_TPI_EGL_NUM_NATIVE_DISPLAYS,
                  qarn_tpi_egl_get_native_displays(natives, QARN_TPI_EGL_NUM_NATIVE_DISPLAYS));
        dpy = eglGetDisplay(natives[0]);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
        EGLint count = 0;
        // The first call has no array and asks for the number alone. The second fills an array of
        // exactly that size, so no config is cut off.
        ASSERT_TRUE(eglGetConfigs(dpy, nullptr, 0, &count));
        configs.resize(static_cast<size_t>(count));
        ASSERT_TRUE(eglGetConfigs(dpy, configs.data(), count, &count));
        ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    }

    void TearDown() override
    {
        // The context is released before eglTerminate because EGL keeps a current context and its
        // surfaces alive until they stop being current.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(dpy);
        eglReleaseThread();
        qarn_tpi_egl_term();
    }

    /* The first single-sample window config of these sizes and component type, or NULL. */
    EGLConfig window_config(EGLint red, EGLint alpha, EGLint component) const
    {
        const EGLint wanted[] = {EGL_SURFACE_TYPE,
                                 EGL_WINDOW_BIT,
                                 EGL_RED_SIZE,
                                 red,
                                 EGL_ALPHA_SIZE,
                                 alpha,
                                 EGL_COLOR_COMPONENT_TYPE_EXT,
                                 component,
                                 EGL_SAMPLES,
                                 0,
                                 EGL_NONE};
        // One slot per config of the display, so the longest possible match list fits and the
        // search below sees all of it.
        std::vector<EGLConfig> chosen(configs.size());
        EGLint count = 0;
        EXPECT_TRUE(eglChooseConfig(dpy, wanted, chosen.data(), static_cast<EGLint>(chosen.size()), &count));
        // EGL treats the requested sizes as minimums, so the sizes are compared again here. A
        // request for red 10 and alpha 0, for example, also admits a 10/2 config, which must not
        // be returned. EGL_SAMPLES 0 is a minimum too; among configs of equal depth EGL sorts
        // fewer samples first, so the first exact match is the single-sampled one.
        for (EGLint i = 0; i < count; i++)
        {
            if (attrib(dpy, chosen[i], EGL_RED_SIZE) == red &&
                attrib(dpy, chosen[i], EGL_ALPHA_SIZE) == alpha)
            {
                return chosen[i];
            }
        }
        return nullptr;
    }

    // The native display handle is a pointer to the dummy display's record, which the scene
    // helpers take to clear the framebuffer and read back what is shown.
    const qarn_tpip_dummy_display *record() const
    {
        return static_cast<const qarn_tpip_dummy_display *>(natives[0]);
    }

    EGLNativeDisplayType natives[QARN_TPI_EGL_NUM_NATIVE_DISPLAYS] = {};
    EGLDisplay dpy = EGL_NO_DISPLAY;
    // Kept in the order eglGetConfigs returned them, which the check of consecutive config ids
    // relies on.
    std::vector<EGLConfig> configs;
};

// Each layout goes the whole way from config choice through window, context, clear and swap to the
// display's framebuffer. Everything is created and destroyed inside the loop, so no layout
// inherits a surface from the one before.
TEST_F(HostDriverWindowFormats, WideWindowsAreOfferedAndComposed)
{
    struct layout
    {
        EGLint red;
        EGLint alpha;
        EGLint component;
        uint32_t fourcc;
    };
    // The codes hold their letters lowest byte first: 0x30334241 is 0x41 'A', 0x42 'B', 0x33 '3',
    // 0x30 '0'.
    const layout layouts[] = {
        {10, 2, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, 0x30334241},  /* AB30 */
        {10, 0, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, 0x30334258},  /* XB30 */
        {16, 16, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT, 0x48344241}, /* AB4H */
    };
    for (const layout &expected : layouts)
    {
        // Names the layout in failure output: 10/2 gives 1002, 10/0 gives 1000 and 16/16 gives
        // 1616.
        SCOPED_TRACE(expected.red * 100 + expected.alpha);
        EGLConfig config = window_config(expected.red, expected.alpha, expected.component);
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(static_cast<EGLint>(expected.fourcc), attrib(dpy, config, EGL_NATIVE_VISUAL_ID));
        EXPECT_EQ(egl_cobj_surface_format_create(expected.fourcc, 0, 0),
                  qarn_egl_config_surface_format(config));
        // The equality above would also hold if both sides were 0, so a non-zero format is asked
        // for separately.
        EXPECT_NE(0u, qarn_egl_config_surface_format(config));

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
        // Cleared for each layout so that the pixels checked below come from this swap and not
        // from the previous layout, which shows the same colour.
        qhost_scene_clear_display(record());
        /* Out of range on purpose: a float buffer keeps it, the framebuffer shows it clamped. */
        glClearColor(2.5f, -0.5f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Read before the swap, because EGL leaves the back buffer's content undefined afterwards
        // by default. Both 2.5 and -0.5 are exact in half floats, so plain equality holds.
        if (expected.component == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT)
        {
            GLfloat pixel[4] = {};
            glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, pixel);
            EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
            EXPECT_EQ(2.5f, pixel[0]);
            EXPECT_EQ(-0.5f, pixel[1]);
        }
        ASSERT_TRUE(eglSwapBuffers(dpy, setup.surface));
        // The last column of the first and last rows of the 8x8 window, so a frame composed short
        // or narrow is noticed. Clamping turns 2.5, -0.5 and 1.0 into 255, 0 and 255 for all three
        // layouts.
        for (int y : {0, 7})
        {
            uint8_t shown[3] = {};
            ASSERT_TRUE(qhost_scene_pixel(record(), 7, y, shown));
            EXPECT_EQ(255, shown[0]);
            EXPECT_EQ(0, shown[1]);
            EXPECT_EQ(255, shown[2]);
        }
        // Nothing may be current when the context and surface are destroyed, or EGL would defer
        // their release past the destruction of the native window.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, setup.context);
        eglDestroySurface(dpy, setup.surface);
        qarn_tpi_egl_destroy_window(natives[0], setup.window);
    }
}

// Clears a small pbuffer through each multisampled config and reads one pixel, which makes the
// driver resolve the samples. The same loop gathers the ids of all configs.
TEST_F(HostDriverWindowFormats, MultisampledConfigsAllReadBack)
{
    std::vector<EGLint> ids;
    int multisampled = 0;
    for (EGLConfig config : configs)
    {
        // Taken before the single-sample configs are skipped, since the id check at the end covers
        // the whole list.
        ids.push_back(attrib(dpy, config, EGL_CONFIG_ID));
        if (attrib(dpy, config, EGL_SAMPLES) <= 1)
        {
            continue;
        }
        multisampled++;
        /* fp16 multisampled buffers read back on neither Mesa display. */
        EXPECT_EQ(EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, attrib(dpy, config, EGL_COLOR_COMPONENT_TYPE_EXT));
        const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
        EGLSurface pbuffer = eglCreatePbufferSurface(dpy, config, size);
        ASSERT_NE(EGL_NO_SURFACE, pbuffer);
        const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
        ASSERT_NE(EGL_NO_CONTEXT, context);
        ASSERT_TRUE(eglMakeCurrent(dpy, pbuffer, pbuffer, context));
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        uint8_t pixel[4] = {};
        // Pixel (3, 3) is the far corner of the 4x4 pbuffer, so the clear and the resolve must
        // both reach the edge.
        glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError()) << "config " << ids.back();
        EXPECT_EQ(0, pixel[0]);
        EXPECT_EQ(255, pixel[1]);
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, context);
        eglDestroySurface(dpy, pbuffer);
    }
    // Without this the test would pass on a display that offers no multisampled config at all.
    EXPECT_GT(multisampled, 0);
    for (size_t i = 0; i < ids.size(); i++)
    {
        EXPECT_EQ(static_cast<EGLint>(i + 1), ids[i]) << "config ids count up without gaps";
    }
}

// Tries all four pairings of config type and requested type. The two equal pairings must give a
// surface, and the two mixed ones must fail with EGL_BAD_MATCH.
TEST_F(HostDriverWindowFormats, PbufferComponentTypeMustBeTheConfigs)
{
    const EGLint types[] = {EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT};
    for (EGLint config_type : types)
    {
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_COLOR_COMPONENT_TYPE_EXT, config_type,
                                 EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        ASSERT_TRUE(eglChooseConfig(dpy, wanted, &config, 1, &count));
        ASSERT_EQ(1, count);
        for (EGLint requested : types)
        {
            const EGLint list[] = {EGL_WIDTH, 4,       EGL_HEIGHT, 4, EGL_COLOR_COMPONENT_TYPE_EXT,
                                   requested, EGL_NONE};
            EGLSurface pbuffer = eglCreatePbufferSurface(dpy, config, list);
            // Fetched right after the creation, because each later EGL call replaces the thread's
            // error.
            const EGLint error = eglGetError();
            if (requested == config_type)
            {
                EXPECT_NE(EGL_NO_SURFACE, pbuffer);
                EXPECT_EQ(EGL_SUCCESS, error);
                EXPECT_TRUE(eglDestroySurface(dpy, pbuffer));
            }
            else
            {
                EXPECT_EQ(EGL_NO_SURFACE, pbuffer);
                EXPECT_EQ(EGL_BAD_MATCH, error);
            }
        }
    }
}

TEST_F(HostDriverWindowFormats, WindowConfigsTakeSwapIntervalZero)
{
    int windows = 0;
    for (EGLConfig config : configs)
    {
        // The surface type is a bit mask, so a config that also supports pbuffers still counts as
        // a window config.
        if ((attrib(dpy, config, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) == 0)
        {
            continue;
        }
        windows++;
        EXPECT_EQ(0, attrib(dpy, config, EGL_MIN_SWAP_INTERVAL));
        EXPECT_EQ(1, attrib(dpy, config, EGL_MAX_SWAP_INTERVAL));
    }
    // Guards against passing with no window config examined.
    EXPECT_GT(windows, 0);
}
} // namespace
