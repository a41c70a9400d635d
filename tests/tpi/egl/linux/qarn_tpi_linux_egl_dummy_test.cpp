/* Dummy native displays and windows of the driver's dummy window system. The window format
 * text comes from the driver library the test links. */

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_formats.h"
#include "qarn_tpi_test_util.h"

namespace
{
// Window creation hands the YUV format text over through this environment variable, and the tests
// read it back with getenv.
const char window_format_variable[] = "QARN_EGL_DUMMY_WINDOW_FORMAT";

// Runs every test between one init and one term, with the format variable removed at both ends,
// because the environment is shared by the whole process and a text left by one test would be seen
// by the next.
class DummyEgl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Removed before init so that a value inherited from the shell cannot upset the check that
        // an RGB config publishes nothing.
        unsetenv(window_format_variable);
        ASSERT_TRUE(qarn_tpi_egl_init());
        // A zero yuv_format stands for an RGB config. Tests that want YUV windows overwrite that
        // field afterwards.
        memset(&config, 0, sizeof(config));
    }

    void TearDown() override
    {
        EXPECT_TRUE(qarn_tpi_egl_term());
        unsetenv(window_format_variable);
    }

    // Fetches the list anew on each call and returns the library's own record, so two calls can be
    // compared by address. The index must be 0 or 1.
    const qarn_tpip_dummy_display *display(int index)
    {
        EGLNativeDisplayType displays[2] = {};
        qarn_tpi_egl_get_native_displays(displays, 2);
        return static_cast<const qarn_tpip_dummy_display *>(displays[index]);
    }

    /* Any handle other than EGL_NO_DISPLAY will do: windows only check that one was given. */
    EGLDisplay egl_display = reinterpret_cast<EGLDisplay>(&config);
    // For YUV windows, yuv_format holds the bitwise complement of the format number, which leaves
    // 0 free to mean RGB. Only the address of this member is used for egl_display, so it does not
    // matter that the member is initialised later.
    qarn_egl_config_fields config;
};

TEST_F(DummyEgl, DisplayRecords)
{
    // The strides are four bytes per pixel without padding: 2560 * 4 = 10240 and 1280 * 4 = 5120.
    const struct
    {
        int width;
        int height;
        int64_t stride;
        const char *fourcc;
    } expected[] = {{2560, 1620, 10240, "AB24"}, {1280, 720, 5120, "AR24"}};
    for (int i = 0; i < 2; i++)
    {
        const qarn_tpip_dummy_display *record = display(i);
        EXPECT_EQ(expected[i].width, record->width);
        EXPECT_EQ(expected[i].height, record->height);
        EXPECT_EQ(expected[i].stride, record->planes[0].stride);
        EXPECT_NE(nullptr, record->planes[0].data);
        // Both formats have a single plane, so the other two entries must stay empty.
        for (int plane = 1; plane < 3; plane++)
        {
            EXPECT_EQ(0, record->planes[plane].stride);
            EXPECT_EQ(nullptr, record->planes[plane].data);
        }
        EXPECT_EQ(qarn_tpi_test_fourcc(expected[i].fourcc), record->format.fourcc);
        EXPECT_EQ(0u, record->format.modifier);
        EXPECT_EQ(0u, record->format.color);
        int width = 0;
        int height = 0;
        // The const_cast is needed because native display handles are non-const pointers, while
        // display() returns a const record.
        EXPECT_TRUE(
            qarn_tpi_egl_get_display_size(const_cast<qarn_tpip_dummy_display *>(record), &width, &height));
        EXPECT_EQ(expected[i].width, width);
        EXPECT_EQ(expected[i].height, height);
    }
    EXPECT_EQ(display(0), qarn_tpi_egl_get_default_native_display());

    EGLNativeDisplayType invalid = nullptr;
    EXPECT_TRUE(qarn_tpi_egl_get_invalid_native_display(&invalid));
    // The invalid display is a readable record, not a null pointer: its width is -1 and the memcmp
    // over the whole record demands zero in all other fields.
    qarn_tpip_dummy_display zero = {};
    zero.width = -1;
    EXPECT_EQ(0, memcmp(&zero, invalid, sizeof(zero)));
}

// With an array, the result is the number of entries written, and slots past it stay untouched.
// With a null array and capacity 0, the result is the number of displays available, so a caller
// can size its array first.
TEST_F(DummyEgl, NativeDisplayListHonoursCapacity)
{
    EGLNativeDisplayType displays[5] = {};
    EXPECT_EQ(1, qarn_tpi_egl_get_native_displays(displays, 1));
    EXPECT_EQ(qarn_tpi_egl_get_default_native_display(), displays[0]);
    EXPECT_EQ(nullptr, displays[1]);
    EXPECT_EQ(2, qarn_tpi_egl_get_native_displays(displays, 5));
    EXPECT_NE(displays[0], displays[1]);
    EXPECT_EQ(nullptr, displays[2]);
    EXPECT_EQ(2, qarn_tpi_egl_get_native_displays(nullptr, 0));
}

// A repeated init must neither reallocate nor clear the pixels. The marks sit on the first and
// last byte of the first row, whose stride is 5120. The single term in TearDown must still succeed
// after two inits.
TEST_F(DummyEgl, InitAgainKeepsTheFramebuffers)
{
    uint8_t *pixels = static_cast<uint8_t *>(display(1)->planes[0].data);
    pixels[0] = 0x5a;
    pixels[5119] = 0xa5;
    ASSERT_TRUE(qarn_tpi_egl_init());
    EXPECT_EQ(pixels, display(1)->planes[0].data);
    EXPECT_EQ(0x5a, pixels[0]);
    EXPECT_EQ(0xa5, pixels[5119]);
}

// Width and height must each lie between 1 and the display's own size, so 2560x1620 is accepted
// while 2561 or 1621 is refused.
TEST_F(DummyEgl, WindowSizeMustFitTheDisplay)
{
    EGLNativeDisplayType native = qarn_tpi_egl_get_default_native_display();
    EGLConfig egl_config = &config;
    const int refused[][2] = {{2561, 10}, {0, 10}, {10, 0}, {10, 1621}, {-1, 10}};
    for (const auto &size : refused)
    {
        // An arbitrary non-zero marker, which shows that a refused call leaves the caller's handle
        // unwritten.
        EGLNativeWindowType window = 77;
        EXPECT_FALSE(qarn_tpi_egl_create_window(native, size[0], size[1], egl_display, egl_config, &window))
            << size[0] << "x" << size[1];
        EXPECT_EQ(77u, window) << "nothing allocated";
    }
    EGLNativeWindowType window = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_window(native, 2560, 1620, egl_display, egl_config, &window));
    // The integer window handle is the address of the window record.
    const qarn_tpip_dummy_window *record = reinterpret_cast<const qarn_tpip_dummy_window *>(window);
    EXPECT_EQ(2560, record->width);
    EXPECT_EQ(1620, record->height);
    EXPECT_EQ(nullptr, getenv(window_format_variable)) << "RGB configs publish nothing";
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(native, window));

    EGLNativeDisplayType second = const_cast<qarn_tpip_dummy_display *>(display(1));
    // Passes if creation is refused, or if the window was created and could be destroyed again.
    // The && skips the destroy call when there is no window.
    EXPECT_FALSE(qarn_tpi_egl_create_fullscreen_window(native, egl_display, egl_config, &window) &&
                 !qarn_tpi_egl_destroy_window(native, window));
    ASSERT_TRUE(qarn_tpi_egl_create_fullscreen_window(second, egl_display, egl_config, &window));
    int width = 0;
    int height = 0;
    EXPECT_TRUE(qarn_tpi_egl_get_window_size(second, window, &width, &height));
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(second, window));
    // Window handle 0 is accepted here and reports the size of the display.
    EXPECT_TRUE(qarn_tpi_egl_get_window_size(second, 0, &width, &height));
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
}

// Resizing through a zero handle allocates a window, while resizing an existing one changes it in
// place and keeps its handle. The limits are those of creation, here 1280x720.
TEST_F(DummyEgl, ResizeAllocatesAndKeepsBounds)
{
    EGLNativeDisplayType native = const_cast<qarn_tpip_dummy_display *>(display(1));
    EGLNativeWindowType window = 0;
    EXPECT_FALSE(qarn_tpi_egl_resize_window(native, &window, 1281, 10));
    EXPECT_EQ(0u, window);
    ASSERT_TRUE(qarn_tpi_egl_resize_window(native, &window, 30, 20));
    ASSERT_NE(0u, window);
    EGLNativeWindowType same = window;
    ASSERT_TRUE(qarn_tpi_egl_resize_window(native, &window, 1280, 720));
    EXPECT_EQ(same, window);
    int width = 0;
    int height = 0;
    qarn_tpi_egl_get_window_size(native, window, &width, &height);
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    // The width of 5 would fit, but the zero height refuses the whole call, so neither dimension
    // may be stored.
    EXPECT_FALSE(qarn_tpi_egl_resize_window(native, &window, 5, 0));
    qarn_tpi_egl_get_window_size(native, window, &width, &height);
    EXPECT_EQ(1280, width) << "a refused resize changes nothing";
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(native, window));
}

// The variable belongs to the process and not to a window: the latest YUV window overwrites it and
// any destroy removes it, even while another YUV window is alive.
TEST_F(DummyEgl, YuvWindowPublishesItsFormatUntilAnyWindowIsDestroyed)
{
    EGLNativeDisplayType native = qarn_tpi_egl_get_default_native_display();
    config.yuv_format = ~static_cast<uint32_t>(QARN_TPI_FORMAT_NV12_BT709_NARROW);
    EGLNativeWindowType window = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_window(native, 64, 32, egl_display, &config, &window));
    // This pointer refers to the environment's own storage, so it is used only before the next
    // window replaces the variable.
    const char *text = getenv(window_format_variable);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(std::string(qarn_dummy_drm_format_to_env_string(qarn_tpi_test_fourcc("NV12"), 0, 2)), text);
    uint32_t fourcc = 0;
    // Starts at 1 so that the expected 0 proves the parser wrote the modifier.
    uint64_t modifier = 1;
    uint32_t color = 0;
    ASSERT_TRUE(qarn_dummy_drm_format_from_env_string(text, &fourcc, &modifier, &color));
    EXPECT_EQ(qarn_tpi_test_fourcc("NV12"), fourcc);
    EXPECT_EQ(0u, modifier);
    EXPECT_EQ(2u, color);

    /* A later YUV window replaces the text. */
    config.yuv_format = ~static_cast<uint32_t>(QARN_TPI_FORMAT_P010);
    EGLNativeWindowType second = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_window(native, 64, 32, egl_display, &config, &second));
    EXPECT_EQ(std::string(qarn_dummy_drm_format_to_env_string(qarn_tpi_test_fourcc("P010"), 0, 0x10003)),
              getenv(window_format_variable));
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(native, second));
    // The first window still exists, yet its text is not put back.
    EXPECT_EQ(nullptr, getenv(window_format_variable));
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(native, window));

    // Destroying handle 0 succeeds and clears the variable too, even when the text did not come
    // from a window.
    setenv(window_format_variable, "left over", 1);
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(native, 0));
    EXPECT_EQ(nullptr, getenv(window_format_variable));
}

// This format has no DRM description, but that does not stop window creation: the text is
// published with fourcc, modifier and color all 0.
TEST_F(DummyEgl, YuvFormatWithoutDrmDescriptionPublishesZeros)
{
    config.yuv_format = ~static_cast<uint32_t>(QARN_TPI_FORMAT_A2Y10U10V10);
    EGLNativeWindowType window = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_window(qarn_tpi_egl_get_default_native_display(), 8, 8, egl_display,
                                           &config, &window));
    EXPECT_EQ(std::string(qarn_dummy_drm_format_to_env_string(0, 0, 0)), getenv(window_format_variable));
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(qarn_tpi_egl_get_default_native_display(), window));
}

// Each EXPECT_DEATH statement runs in a child process, so the aborted calls leave the fixture's
// state in this process unchanged.
TEST_F(DummyEgl, MisuseIsAnAssertion)
{
    EGLNativeDisplayType native = qarn_tpi_egl_get_default_native_display();
    EXPECT_DEATH(qarn_tpi_egl_create_window(native, 8, 8, egl_display, &config, nullptr),
                 qarn_tpi_test_assert_regex("window != NULL"));
    EGLNativeWindowType window = 0;
    EXPECT_DEATH(qarn_tpi_egl_create_window(native, 8, 8, EGL_NO_DISPLAY, &config, &window),
                 qarn_tpi_test_assert_regex("display != EGL_NO_DISPLAY"));
    // A non-zero yuv_format must decode to a YUV format, and this one decodes to an RGB format.
    config.yuv_format = ~static_cast<uint32_t>(QARN_TPI_FORMAT_A8B8G8R8);
    // The file name is part of the expected text because this check sits in the common Linux
    // source. The path must match what the assertion prints, so moving that source or changing how
    // it is compiled affects this line.
    EXPECT_DEATH(qarn_tpi_egl_create_window(native, 8, 8, egl_display, &config, &window),
                 qarn_tpi_test_assert_regex("qarn_tpi_egl_is_yuv_format(tpi_format)") +
                     ", file ../tpi/egl/src/linux/qarn_tpi_linux_egl_common.cpp");
}
} // namespace
