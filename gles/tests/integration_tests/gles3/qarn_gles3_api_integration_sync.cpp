/* "sync": a second thread renders into a shared renderbuffer through its own context and
 * fences the work; the main thread waits on the fence before it reads. */

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include "qarn_gles2_test_framework.h"
#include "qarn_gles3_api_tests.h"
#include "qarn_tpi.h"
#include "qarn_utf_check.h"

namespace
{
const char vertex_text[] =
    "#version 300 es\nin vec4 position;\n\nvoid main()\n{\n    gl_Position = position;\n}\n";
const char fragment_text[] = "#version 300 es\nprecision highp float;\nout vec4 fragColor;\nvoid "
                             "main()\n{\n\tfragColor = vec4(1.0);\n}\n";

/* Far beyond the few tens of milliseconds the worker takes, well short of the run's monitor. */
const uint64_t worker_timeout_ns = 10ull * 1000 * 1000 * 1000;

GLuint sync_renderbuffer;
GLsync sync_fence;
qarn_tpi_sem sync_semaphore;

/* The count of pixels matching the colour's red, green and blue. */
uint32_t gles_api_count_backbuffer_ref_color(const gles_api_backbuffer *img, gles_api_color color)
{
    return ::gles_api_count_backbuffer_ref_color(img, color.r, color.g, color.b);
}
} // namespace

void *gles3_api_test_sync_thread(void *test_suite)
{
    // clang-format off
    QARN_UTF_EXPECT_P(test_suite, !=, ((void*)0));
    // clang-format on
    if (test_suite == NULL)
    {
        return NULL;
    }
    qarn_utf_suite *suite = static_cast<qarn_utf_suite *>(test_suite);
    gles_api_make_context_current(suite, 1);

    const GLuint prog = gles2_api_create_program(vertex_text, fragment_text);
    QARN_UTF_EXPECT_U(prog, !=, 0);
    glUseProgram(prog);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    /* Framebuffer objects are not shared: the worker attaches the renderbuffer to its own. */
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, sync_renderbuffer);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glViewport(0, 0, 16, 16);
    gles2_api_draw_fullscreen_quad();
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    sync_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glFlush();
    /* A thread that ends with its context current leaves the context bound to it for good:
     * released here, the fixture's teardown can destroy it. */
    eglReleaseThread();
    qarn_tpi_sem_post(&sync_semaphore);
    return NULL;
}

void gles3_api_test_sync(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT(qarn_tpi_sem_init(&sync_semaphore, 0), "Could not create the semaphore");
    gles_apip_secondary_context_create(suite, 1, 1, 1);

    glGenRenderbuffers(1, &sync_renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, sync_renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, sync_renderbuffer);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    sync_fence = NULL;
    qarn_tpi_thread thread;
    const bool started = qarn_tpi_thread_create(&thread, gles3_api_test_sync_thread, suite);
    if (!started)
    {
        qarn_tpi_sem_term(&sync_semaphore);
    }
    QARN_UTF_ASSERT(started, "Could not start the worker thread");
    const bool posted = qarn_tpi_sem_wait(&sync_semaphore, worker_timeout_ns);
    /* A worker that never posts may still be running: its semaphore and thread are left alone. */
    QARN_UTF_ASSERT(posted, "The worker thread did not finish within 10 s");
    qarn_tpi_thread_wait(&thread, NULL);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glWaitSync(sync_fence, 0, GL_TIMEOUT_IGNORED);

    gles_api_backbuffer img;
    gles_api_get_backbuffer(suite, &img, 0, 0, 16, 16);
    QARN_UTF_EXPECT_U(16 * 16, ==,
                      gles_api_count_backbuffer_ref_color(&img, gles_api_color_make_4f(1.f, 1.f, 1.f, 1.f)));

    GLsizei length = -1;
    GLint value = -1;
    glGetSynciv(sync_fence, GL_OBJECT_TYPE, 1, &length, &value);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    QARN_UTF_EXPECT_I(length, ==, 1);
    QARN_UTF_EXPECT_U((GLuint)value, ==, 0x9116);
    value = -1;
    glGetSynciv(sync_fence, GL_SYNC_CONDITION, 1, NULL, &value);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    QARN_UTF_EXPECT_U((GLuint)value, ==, 0x9117);
    value = -1;
    glGetSynciv(sync_fence, GL_SYNC_FLAGS, 1, NULL, &value);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    QARN_UTF_EXPECT_I(value, ==, 0);
    value = -1;
    glGetSynciv(sync_fence, GL_SYNC_STATUS, 1, NULL, &value);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    QARN_UTF_EXPECT_U((GLuint)value, ==, 0x9119);

    glDeleteSync(sync_fence);
    sync_fence = NULL;
    qarn_tpi_sem_term(&sync_semaphore);
}
