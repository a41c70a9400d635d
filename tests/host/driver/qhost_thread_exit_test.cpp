/* A thread that ends with its context current: the stand-in releases the context as the
 * thread ends, so another thread can make it current. */

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "qarn_tpi_egl.h"
#include "qhost_scene.h"

namespace
{
const int window_size = 16;

struct thread_job
{
    qhost_window_setup *setup;
    EGLBoolean made;
};

/* Makes the window's context current and ends without releasing it. */
void *bind_and_end(void *argument)
{
    thread_job *job = static_cast<thread_job *>(argument);
    job->made =
        eglMakeCurrent(job->setup->display, job->setup->surface, job->setup->surface, job->setup->context);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return nullptr;
}

class HostDriverThreadExit : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        ASSERT_EQ(QARN_TPI_EGL_NUM_NATIVE_DISPLAYS,
                  qarn_tpi_egl_get_native_displays(natives, QARN_TPI_EGL_NUM_NATIVE_DISPLAYS));
        ASSERT_EQ("", qhost_window_open(natives[0], 2, window_size, 0, &setup));
        ASSERT_TRUE(eglMakeCurrent(setup.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        thread_job job = {&setup, EGL_FALSE};
        pthread_t thread;
        ASSERT_EQ(0, pthread_create(&thread, nullptr, bind_and_end, &job));
        ASSERT_EQ(0, pthread_join(thread, nullptr));
        ASSERT_TRUE(job.made);
    }

    void TearDown() override
    {
        eglReleaseThread();
        qhost_window_close(natives[0], &setup);
        qarn_tpi_egl_term();
    }

    EGLNativeDisplayType natives[QARN_TPI_EGL_NUM_NATIVE_DISPLAYS] = {};
    qhost_window_setup setup;
};

TEST_F(HostDriverThreadExit, ContextCanBeMadeCurrentAfterItsThreadEnded)
{
    EXPECT_TRUE(eglMakeCurrent(setup.display, setup.surface, setup.surface, setup.context)) << eglGetError();
    /* The ended thread's clear is in the surface. */
    GLubyte pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(0, pixel[0]);
    EXPECT_EQ(255, pixel[1]);
}
} // namespace
