/* The stand-in's window buffers through the window-system table: acquisition waits while
 * every buffer is held, and CPU mapping reads a buffer back and uploads what was written. */

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "qarn_tpi_egl.h"
#include "qhost_scene.h"

namespace
{
// At 4 bytes a pixel one row of this window is 64 bytes, which the mapping test expects as the
// exact stride, with no padding.
const int window_size = 16;

// Talks to the window-system table directly: there is no context and no eglSwapBuffers here, so a
// test acquires, displays and releases buffers itself. SetUp builds display, window and surface in
// that order, and TearDown takes them down in reverse.
class HostBufferFlow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        native = qarn_tpi_egl_get_default_native_display();
        table = egl_winsys_get_implementation();
        ASSERT_NE(nullptr, table);
        dpy = eglGetDisplay(native);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
        wdisplay = egl_get_winsys_display(dpy);
        ASSERT_NE(nullptr, wdisplay);
        /* 8888 with alpha: the default display's own layout, so bytes show unchanged. */
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                     EGL_RED_SIZE,     8,
                                     EGL_GREEN_SIZE,   8,
                                     EGL_BLUE_SIZE,    8,
                                     EGL_ALPHA_SIZE,   8,
                                     EGL_SAMPLES,      0,
                                     EGL_NONE};
        EGLint count = 0;
        ASSERT_TRUE(eglChooseConfig(dpy, attributes, &config, 1, &count));
        ASSERT_EQ(1, count);
        ASSERT_TRUE(qarn_tpi_egl_create_window(native, window_size, window_size, dpy, config, &window));
        // The surface comes from the table and not from eglCreateWindowSurface, so EGL holds no
        // handle for it and TearDown has to delete it through the table as well.
        ASSERT_EQ(EGL_SUCCESS,
                  table->new_window_surface(wdisplay, window, nullptr, config,
                                            qarn_egl_config_surface_format(config), &surface, 0, EGL_NONE));
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when a fatal assertion ended SetUp early, so the surface
        // may not exist yet.
        if (surface != nullptr)
        {
            table->delete_surface(wdisplay, surface);
        }
        qarn_tpi_egl_destroy_window(native, window);
        eglTerminate(dpy);
        eglReleaseThread();
        qarn_tpi_egl_term();
    }

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value; callers
    // therefore check the result for null before they use it.
    egl_color_buffer *acquire()
    {
        egl_color_buffer *buffer = nullptr;
        EXPECT_EQ(EGL_SUCCESS, table->get_window_target_buffer(wdisplay, surface, &buffer));
        return buffer;
    }

    EGLNativeDisplayType native = nullptr;
    egl_winsys_interface *table = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    void *wdisplay = nullptr;
    EGLConfig config = nullptr;
    EGLNativeWindowType window = 0;
    void *surface = nullptr;
};

// Shared by the test thread and one helper thread. The plain buffer field is written by the helper
// before done is set, and read by the test after the join.
struct waiting_acquire
{
    egl_winsys_interface *table;
    void *wdisplay;
    void *surface;
    egl_color_buffer *buffer;
    std::atomic<bool> done;
};

void *acquire_in_thread(void *argument)
{
    waiting_acquire *job = static_cast<waiting_acquire *>(argument);
    job->table->get_window_target_buffer(job->wdisplay, job->surface, &job->buffer);
    // The release store pairs with the acquire loads in the checker, so whoever sees true also
    // sees the buffer written before it.
    job->done.store(true, std::memory_order_release);
    return nullptr;
}

/* The window's three buffers are all handed out; the fourth request waits until one comes back,
 * by display or by release, and then gets that one: a client that takes k buffers without
 * giving any back gets the (k + 1)-th only after its first display. */
void check_fourth_acquire_waits(egl_winsys_interface *table, void *wdisplay, void *surface, bool by_display)
{
    egl_color_buffer *held[3] = {};
    for (egl_color_buffer *&buffer : held)
    {
        ASSERT_EQ(EGL_SUCCESS, table->get_window_target_buffer(wdisplay, surface, &buffer));
        ASSERT_NE(nullptr, buffer);
    }
    // All three pairs are compared, because one buffer handed out twice would leave another free
    // and the fourth request would have no reason to wait.
    EXPECT_NE(held[0], held[1]);
    EXPECT_NE(held[1], held[2]);
    EXPECT_NE(held[0], held[2]);

    // The helper thread writes into this stack object, so the function must not return before the
    // join. The checks in between are EXPECT for that reason: an ASSERT would return at once.
    waiting_acquire job{table, wdisplay, surface, nullptr, {false}};
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, nullptr, acquire_in_thread, &job));
    // 200000000 ns is 0.2 s, time for the helper to start and block. A slow start cannot fail a
    // driver that waits properly, since done is then still false.
    const struct timespec pause = {0, 200000000};
    nanosleep(&pause, nullptr);
    EXPECT_FALSE(job.done.load(std::memory_order_acquire))
        << "a fourth buffer was handed out while all three were held";

    // The middle buffer goes back, so the match below cannot come from a driver that simply hands
    // out its first or last one.
    if (by_display)
    {
        EXPECT_TRUE(table->display_window_buffer(wdisplay, surface, held[1], 0, nullptr));
    }
    // Runs in both variants: displaying a buffer does not replace the release of this function's
    // own hold on it.
    egl_color_buffer_release(held[1]);
    // The join has no time limit, so a waiter that is never woken shows as a hanging test.
    pthread_join(thread, nullptr);
    EXPECT_TRUE(job.done.load(std::memory_order_acquire));
    EXPECT_EQ(held[1], job.buffer);

    // This is held[1] again, but under the new hold the helper acquired, so it needs a release of
    // its own.
    egl_color_buffer_release(job.buffer);
    egl_color_buffer_release(held[0]);
    egl_color_buffer_release(held[2]);
}

TEST_F(HostBufferFlow, FourthAcquireWaitsForADisplay)
{
    check_fourth_acquire_waits(table, wdisplay, surface, true);
}

TEST_F(HostBufferFlow, FourthAcquireWaitsForARelease)
{
    check_fourth_acquire_waits(table, wdisplay, surface, false);
}

/* A displayed buffer that its holder keeps is free for the window system again. */
TEST_F(HostBufferFlow, DisplayedBuffersComeBackInTurn)
{
    // Ten frames outnumber the three buffers and nothing is released here, so from the fourth turn
    // on acquire() can return only because a display freed an earlier buffer.
    for (int frame = 0; frame < 10; frame++)
    {
        egl_color_buffer *buffer = acquire();
        ASSERT_NE(nullptr, buffer);
        EXPECT_TRUE(table->display_window_buffer(wdisplay, surface, buffer, 0, nullptr));
    }
}

TEST_F(HostBufferFlow, MapReadsBackAndUnmapUploadsInGlRowOrder)
{
    egl_color_buffer *buffer = acquire();
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(0u, egl_color_buffer_get_y_inversion(buffer));
    EXPECT_EQ(nullptr, egl_color_buffer_get_mapped_address(buffer, 0));
    ASSERT_EQ(EGL_SUCCESS, egl_color_buffer_map(buffer));
    uint8_t *address = static_cast<uint8_t *>(egl_color_buffer_get_mapped_address(buffer, 0));
    ASSERT_NE(nullptr, address);
    const int32_t stride = egl_color_buffer_get_line_stride(buffer, 0);
    ASSERT_EQ(window_size * 4, stride);
    EXPECT_EQ(nullptr, egl_color_buffer_get_mapped_address(buffer, 1));
    // The refused second map must leave the first one intact, as the writes below still go through
    // its address.
    EXPECT_EQ(EGL_BAD_ACCESS, egl_color_buffer_map(buffer)) << "mapped twice";

    /* Rows in memory: the first half red, the second blue (bytes R, G, B, A). */
    const uint8_t red[4] = {255, 0, 0, 255};
    const uint8_t blue[4] = {0, 0, 255, 255};
    for (int row = 0; row < window_size; row++)
    {
        for (int x = 0; x < window_size; x++)
        {
            // Row 8, x 0 lands at byte 8 * 64 = 512, the first blue pixel, because 8 is no longer
            // below 16 / 2.
            memcpy(address + row * stride + x * 4, row < window_size / 2 ? red : blue, 4);
        }
    }
    // Copied while still mapped, since the address is gone after the unmap: 64 * 16 = 1024 bytes.
    std::vector<uint8_t> written(address, address + stride * window_size);
    egl_color_buffer_unmap(buffer);
    EXPECT_EQ(nullptr, egl_color_buffer_get_mapped_address(buffer, 0));

    // A second mapping reads the buffer back, which shows whether the unmap stored the bytes; the
    // address is fetched anew because the old one has ended.
    ASSERT_EQ(EGL_SUCCESS, egl_color_buffer_map(buffer));
    address = static_cast<uint8_t *>(egl_color_buffer_get_mapped_address(buffer, 0));
    ASSERT_NE(nullptr, address);
    EXPECT_EQ(0, memcmp(written.data(), address, written.size())) << "the upload did not reach the buffer";
    egl_color_buffer_unmap(buffer);

    /* Memory row 0 is the window's last row. */
    ASSERT_TRUE(table->display_window_buffer(wdisplay, surface, buffer, 0, nullptr));
    const qarn_tpip_dummy_display *record = static_cast<const qarn_tpip_dummy_display *>(native);
    uint8_t top[3] = {};
    uint8_t bottom[3] = {};
    ASSERT_TRUE(qhost_scene_pixel(record, 0, 0, top));
    ASSERT_TRUE(qhost_scene_pixel(record, 0, window_size - 1, bottom));
    // Memory row 15 is blue and is shown at y = 0, while red memory row 0 is shown at y = 15. Only
    // three bytes are compared, so alpha plays no part.
    EXPECT_EQ(0, memcmp(top, blue, 3))
        << "top row " << int(top[0]) << "," << int(top[1]) << "," << int(top[2]);
    EXPECT_EQ(0, memcmp(bottom, red, 3))
        << "bottom row " << int(bottom[0]) << "," << int(bottom[1]) << "," << int(bottom[2]);
    egl_color_buffer_release(buffer);
}
} // namespace
