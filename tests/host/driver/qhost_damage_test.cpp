/* Partial update, buffer age and swap behaviour of the stand-in's window surfaces (its chain
 * of 3 buffers by default): what egl_damage_suite does not pin down itself. */

#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "qarn_tpi_egl.h"
#include "qhost_scene.h"

namespace
{
const int size = 40;

// Each test draws on its own window, and a frame runs from the first age query to the swap. Since
// age() can begin a frame, where it stands among resizes, environment changes and swaps decides
// what that frame sees.
class HostDriverDamage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The tests share one process environment, so the variable is cleared before the driver
        // starts and again in TearDown.
        unsetenv("QARN_PREROTATE");
        ASSERT_TRUE(qarn_tpi_egl_init());
        native = qarn_tpi_egl_get_default_native_display();
        // The helper answers with text, and an empty string means the window is open.
        ASSERT_EQ("", qhost_window_open(native, 2, size, 0, &setup));
    }

    void TearDown() override
    {
        qhost_window_close(native, &setup);
        eglReleaseThread();
        qarn_tpi_egl_term();
        unsetenv("QARN_PREROTATE");
    }

    EGLint age()
    {
        EGLint value = -1;
        EXPECT_TRUE(eglQuerySurface(setup.display, setup.surface, EGL_BUFFER_AGE_KHR, &value));
        return value;
    }

    void frame(GLfloat red, GLfloat green, GLfloat blue)
    {
        glClearColor(red, green, blue, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // A failed ASSERT here returns from frame() only; the calling test goes on.
        ASSERT_TRUE(eglSwapBuffers(setup.display, setup.surface));
    }

    EGLNativeDisplayType native = 0;
    qhost_window_setup setup;
};

TEST_F(HostDriverDamage, AnnouncedAndHandedOut)
{
    std::string extensions = eglQueryString(setup.display, EGL_EXTENSIONS);
    EXPECT_NE(std::string::npos, extensions.find("EGL_KHR_partial_update"));
    EXPECT_NE(std::string::npos, extensions.find("EGL_EXT_buffer_age"));
    EXPECT_EQ(reinterpret_cast<void (*)(void)>(&eglSetDamageRegionKHR),
              eglGetProcAddress("eglSetDamageRegionKHR"));
    EGLint surface_type = 0;
    ASSERT_TRUE(eglGetConfigAttrib(setup.display, setup.config, EGL_SURFACE_TYPE, &surface_type));
    EXPECT_NE(0, surface_type & EGL_SWAP_BEHAVIOR_PRESERVED_BIT);
}

TEST_F(HostDriverDamage, AgeCountsTheChainFromNeverShown)
{
    // The first three frames each get a buffer never shown, so age 0. The fourth gets the first
    // buffer again, shown three displays earlier.
    const EGLint expected[] = {0, 0, 0, 3, 3};
    for (EGLint want : expected)
    {
        EXPECT_EQ(want, age());
        frame(1, 0, 0);
    }
}

TEST_F(HostDriverDamage, PreservedDrawsOnIntoTheShownBuffer)
{
    EGLint behavior = 0;
    ASSERT_TRUE(eglQuerySurface(setup.display, setup.surface, EGL_SWAP_BEHAVIOR, &behavior));
    EXPECT_EQ(EGL_BUFFER_DESTROYED, behavior);
    frame(1, 0, 0);
    frame(0, 1, 0);
    ASSERT_TRUE(eglSurfaceAttrib(setup.display, setup.surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
    ASSERT_TRUE(eglQuerySurface(setup.display, setup.surface, EGL_SWAP_BEHAVIOR, &behavior));
    EXPECT_EQ(EGL_BUFFER_PRESERVED, behavior);
    // The third buffer is drawn and shown, and the preserved mode then keeps it as the next back
    // buffer: its content is one display old, so the age is 1.
    frame(0, 0, 1);
    EXPECT_EQ(1, age());
    uint8_t pixel[4] = {};
    // Nothing has been drawn since the swap, so this reads what the buffer kept.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(255, pixel[2]) << "the blue frame just shown";
    /* Back to DESTROYED: the chain moves on to the buffer that has held red since the first of
     * the four displays. */
    ASSERT_TRUE(eglSurfaceAttrib(setup.display, setup.surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
    frame(0, 0, 1);
    // Red was display 1 and this is frame 5, hence 5 - 1 = 4; the third buffer was shown twice in
    // between.
    EXPECT_EQ(4, age());
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(255, pixel[0]) << "the red frame";

    // A valid EGL name but no swap behaviour, so the value itself is refused.
    EXPECT_FALSE(eglSurfaceAttrib(setup.display, setup.surface, EGL_SWAP_BEHAVIOR, EGL_BACK_BUFFER));
    EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
}

TEST_F(HostDriverDamage, RegionRulesWithinAFrame)
{
    EXPECT_EQ(0, age());
    EXPECT_FALSE(eglSetDamageRegionKHR(setup.display, setup.surface, nullptr, 1)) << "rectangles missing";
    EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    EGLint rect[] = {0, 0, 4, 4};
    // Succeeds after the refused call above, so a refusal does not use up the frame's one region.
    EXPECT_TRUE(eglSetDamageRegionKHR(setup.display, setup.surface, rect, 1));
    /* A new frame needs a new age query first, then takes one region again. */
    frame(1, 0, 0);
    // No age query has followed the swap, so even a well-formed rectangle is refused.
    EXPECT_FALSE(eglSetDamageRegionKHR(setup.display, setup.surface, rect, 1));
    EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
    age();
    EXPECT_TRUE(eglSetDamageRegionKHR(setup.display, setup.surface, rect, 1));
}

TEST_F(HostDriverDamage, ResizedOrRotatedWindowGetsANewChain)
{
    for (int i = 0; i < 3; i++)
    {
        frame(1, 0, 0);
    }
    EXPECT_EQ(3, age());
    /* The size is looked at when a frame begins: the query above began this one. */
    ASSERT_TRUE(qarn_tpi_egl_resize_window(native, &setup.window, 60, 30));
    EXPECT_EQ(3, age());
    // Ends the frame that began at the old size. The next query begins one at 60 by 30, whose
    // fresh buffers were never shown, hence age 0.
    frame(1, 0, 0);
    EXPECT_EQ(0, age());
    EGLint width = 0;
    EGLint height = 0;
    ASSERT_TRUE(eglQuerySurface(setup.display, setup.surface, EGL_WIDTH, &width));
    ASSERT_TRUE(eglQuerySurface(setup.display, setup.surface, EGL_HEIGHT, &height));
    EXPECT_EQ(60, width);
    EXPECT_EQ(30, height);
    /* Rendering goes to the new buffers. */
    frame(0, 1, 0);
    uint8_t shown[3] = {};
    // 59 and 29 are the last column and row of the new size, so the far corner proves that the
    // whole area is shown.
    ASSERT_TRUE(qhost_scene_pixel(static_cast<const qarn_tpip_dummy_display *>(native), 59, 29, shown));
    EXPECT_EQ(255, shown[1]);
    for (int i = 0; i < 3; i++)
    {
        frame(0, 1, 0);
    }
    EXPECT_EQ(3, age());

    /* The same prerotation written out again changes nothing; another one does. */
    setenv("QARN_PREROTATE", "0", 1);
    // This frame had begun before the variable was set; the query after it begins the first frame
    // that sees "0".
    frame(0, 1, 0);
    EXPECT_EQ(3, age());
    frame(0, 1, 0);
    // Set between a swap and the next query, so the very next frame already sees it and starts a
    // new chain.
    setenv("QARN_PREROTATE", "90", 1);
    EXPECT_EQ(0, age());
    ASSERT_TRUE(eglQuerySurface(setup.display, setup.surface, EGL_WIDTH, &width));
    EXPECT_EQ(60, width) << "the buffers stay unrotated";
}
} // namespace
