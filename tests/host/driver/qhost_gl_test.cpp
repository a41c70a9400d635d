/* The stand-in's OpenGL ES 1.1 contexts and the GL entry points it serves itself, seen as the
 * OpenGL ES program sees them: fixed-function drawing through libGLESv1_CM, the ES 1.1 strings
 * and framebuffer extension, and the errors raised instead of Mesa's. */

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qarn_tpi_egl.h"

namespace
{
// Runs each test twice, on a window and on a pbuffer, through a fixture that owns one display, one
// config, one surface and a few contexts. A test gets its contexts from context_of and binds them
// with make_current, which creates the shared surface on first use; pixel then reads the drawing
// back as text. The tests look at ES 1.1 strings, framebuffer objects, fixed-function drawing and
// the order in which GL errors are reported. GL error flags are sticky, so one glGetError after
// several calls covers them all.
const int size = 16;

// The integer parameter is the surface kind, which make_surface reads. Handles start at EGL's null
// values so that TearDown can tell what a test created; googletest runs TearDown even when SetUp
// stops at a failed assertion.
class HostDriverGl : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        native = qarn_tpi_egl_get_default_native_display();
        dpy = eglGetDisplay(native);
        ASSERT_NE(EGL_NO_DISPLAY, dpy);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
        // Both surface bits are asked for so that one config serves either parameter. EGL treats
        // the channel, depth and stencil sizes as minimums.
        const EGLint attribs[] = {EGL_RED_SIZE,     8,
                                  EGL_GREEN_SIZE,   8,
                                  EGL_BLUE_SIZE,    8,
                                  EGL_ALPHA_SIZE,   8,
                                  EGL_DEPTH_SIZE,   24,
                                  EGL_STENCIL_SIZE, 8,
                                  EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT,
                                  EGL_NONE};
        EGLint count = 0;
        // Room for one config is offered, so count is 1 when anything matched and 0 when nothing
        // did.
        ASSERT_TRUE(eglChooseConfig(dpy, attribs, &config, 1, &count));
        ASSERT_EQ(1, count);
    }

    void TearDown() override
    {
        // Unbinding comes first: EGL only marks a current context or surface for deletion and
        // keeps it alive until it is no longer current.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (EGLContext context : contexts)
        {
            eglDestroyContext(dpy, context);
        }
        if (surface != EGL_NO_SURFACE)
        {
            eglDestroySurface(dpy, surface);
        }
        eglTerminate(dpy);
        // The native window goes after the EGL surface made on it. In a pbuffer run it is still 0
        // and there is nothing to destroy.
        if (window != 0)
        {
            qarn_tpi_egl_destroy_window(native, window);
        }
        // Drops this thread's EGL state, such as its bound API and last error, so the next test
        // starts from the defaults.
        eglReleaseThread();
        qarn_tpi_egl_term();
    }

    /* A context of that client version (0: no attribute, EGL's default of 1). */
    EGLContext context_of(int version)
    {
        // For version 0 this list is built but not used: a null list is passed, so EGL's own
        // default picks the version.
        const EGLint versioned[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        EGLContext context =
            eglCreateContext(dpy, config, EGL_NO_CONTEXT, version == 0 ? nullptr : versioned);
        // A failed creation is returned to the caller as EGL_NO_CONTEXT and takes no slot.
        if (context != EGL_NO_CONTEXT)
        {
            // There is no bounds check, so a test may create at most four contexts. The largest
            // user here makes three: versions 1, 0 and 2.
            contexts[n_contexts++] = context;
        }
        return context;
    }

    /* The parameter's surface kind: 0 a window, 1 a pbuffer. */
    void make_surface()
    {
        if (GetParam() == 0)
        {
            ASSERT_TRUE(qarn_tpi_egl_create_window(native, size, size, dpy, config, &window));
            surface = eglCreateWindowSurface(dpy, config, window, nullptr);
        }
        else
        {
            // A pbuffer takes its size from attributes, while the window above got the same 16x16
            // when it was created.
            const EGLint pbuffer[] = {EGL_WIDTH, size, EGL_HEIGHT, size, EGL_NONE};
            surface = eglCreatePbufferSurface(dpy, config, pbuffer);
        }
        ASSERT_NE(EGL_NO_SURFACE, surface);
    }

    // The surface is made by the first call and reused by later ones, so several contexts can draw
    // to the same one in turn. A test that binds nothing never creates a surface.
    void make_current(EGLContext context)
    {
        ASSERT_NE(EGL_NO_CONTEXT, context);
        if (surface == EGL_NO_SURFACE)
        {
            make_surface();
        }
        ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, context));
    }

    // Reads from the framebuffer bound at the time, with (0, 0) at the lower left. The text form,
    // such as "0,255,0,255", lets a failed comparison print the whole colour.
    std::string pixel(int x, int y)
    {
        GLubyte rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // The longest text, "255,255,255,255", needs 16 bytes with its terminator.
        char text[32];
        snprintf(text, sizeof(text), "%u,%u,%u,%u", rgba[0], rgba[1], rgba[2], rgba[3]);
        return text;
    }

    EGLNativeDisplayType native = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLNativeWindowType window = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext contexts[4] = {};
    int n_contexts = 0;
};

// Corners in fan order as x, y, z. With the default matrices and a 16-pixel viewport, x = -1 maps
// to 0 and x = 0 maps to (0 + 1) * 8 = 8, so pixels 0 to 7 are covered and pixel 8 is the first
// one outside.
const GLfloat quad[] = {-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0}; /* the lower-left quarter */
// Two triangles sharing the diagonal from corner 0 to corner 2, which cover the same area as a
// four-vertex fan.
const GLubyte quad_indices[] = {0, 1, 2, 0, 2, 3};

TEST_P(HostDriverGl, Es1ContextsAreServedAndAnswerVersionOne)
{
    // Asking for version 1 and asking for nothing must give the same kind of context.
    for (int version : {1, 0})
    {
        EGLContext context = context_of(version);
        ASSERT_NE(EGL_NO_CONTEXT, context) << "client version " << version << ", error " << eglGetError();
        EGLint value = 0;
        EXPECT_TRUE(eglQueryContext(dpy, context, EGL_CONTEXT_CLIENT_VERSION, &value));
        EXPECT_EQ(1, value);
        EXPECT_TRUE(eglQueryContext(dpy, context, EGL_CONTEXT_CLIENT_TYPE, &value));
        EXPECT_EQ(EGL_OPENGL_ES_API, value);
    }
    EXPECT_EQ(static_cast<EGLenum>(EGL_OPENGL_ES_API), eglQueryAPI())
        << "the API bound around the call stays";
    EGLContext es2 = context_of(2);
    ASSERT_NE(EGL_NO_CONTEXT, es2);
    EGLint value = 0;
    EXPECT_TRUE(eglQueryContext(dpy, es2, EGL_CONTEXT_CLIENT_VERSION, &value));
    // Only version 1 is ruled out, because a context created for version 2 may report a later one;
    // the string test below expects OpenGL ES 3.x from it.
    EXPECT_NE(1, value);
}

TEST_P(HostDriverGl, Es1StringsNameOpenGlEs11AndItsFramebufferExtension)
{
    make_current(context_of(1));
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    ASSERT_NE(nullptr, version);
    // The prefix is 22 characters long, and the length check after it demands that some version
    // text follows.
    EXPECT_EQ(0, strncmp(version, "OpenGL ES-CM 1.1 Mesa ", 22)) << version;
    EXPECT_GT(strlen(version), 22u) << version;
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(nullptr, extensions);
    EXPECT_NE(nullptr, strstr(extensions, "GL_OES_framebuffer_object")) << extensions;
    EXPECT_NE(nullptr, glGetString(GL_VENDOR));
    EXPECT_NE(nullptr, glGetString(GL_RENDERER));
    // An unknown name must give both a null string and an error.
    EXPECT_EQ(nullptr, glGetString(0x1F0A));
    EXPECT_EQ(static_cast<GLenum>(GL_INVALID_ENUM), glGetError());

    /* The OpenGL ES 2 context on the same thread answers Mesa's own strings again (3.2 from
     * llvmpipe, 3.1 from softpipe under qemu). */
    ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, context_of(2)));
    // The string is fetched again because it belongs to the context that is current when it is
    // asked for.
    version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(0, strncmp(version, "OpenGL ES 3.", 12)) << version;
}

TEST_P(HostDriverGl, Es1FramebufferObjectEntryPointsWork)
{
    make_current(context_of(1));
    auto gen_framebuffers =
        reinterpret_cast<PFNGLGENFRAMEBUFFERSOESPROC>(eglGetProcAddress("glGenFramebuffersOES"));
    auto bind_framebuffer =
        reinterpret_cast<PFNGLBINDFRAMEBUFFEROESPROC>(eglGetProcAddress("glBindFramebufferOES"));
    auto gen_renderbuffers =
        reinterpret_cast<PFNGLGENRENDERBUFFERSOESPROC>(eglGetProcAddress("glGenRenderbuffersOES"));
    auto bind_renderbuffer =
        reinterpret_cast<PFNGLBINDRENDERBUFFEROESPROC>(eglGetProcAddress("glBindRenderbufferOES"));
    auto storage =
        reinterpret_cast<PFNGLRENDERBUFFERSTORAGEOESPROC>(eglGetProcAddress("glRenderbufferStorageOES"));
    auto attach = reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFEROESPROC>(
        eglGetProcAddress("glFramebufferRenderbufferOES"));
    auto status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSOESPROC>(
        eglGetProcAddress("glCheckFramebufferStatusOES"));
    auto attachment_parameter = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVOESPROC>(
        eglGetProcAddress("glGetFramebufferAttachmentParameterivOES"));
    auto renderbuffer_parameter = reinterpret_cast<PFNGLGETRENDERBUFFERPARAMETERIVOESPROC>(
        eglGetProcAddress("glGetRenderbufferParameterivOES"));
    // The pointers are checked together before the first call through any of them.
    ASSERT_TRUE(gen_framebuffers && bind_framebuffer && gen_renderbuffers && bind_renderbuffer && storage &&
                attach && status && attachment_parameter && renderbuffer_parameter);

    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    gen_framebuffers(1, &framebuffer);
    bind_framebuffer(GL_FRAMEBUFFER_OES, framebuffer);
    gen_renderbuffers(1, &renderbuffer);
    bind_renderbuffer(GL_RENDERBUFFER_OES, renderbuffer);
    // The sides differ, so the width query below cannot pass by returning the height.
    storage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, 8, 4);
    attach(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, renderbuffer);
    EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_OES), status(GL_FRAMEBUFFER_OES));
    GLint value = 0;
    attachment_parameter(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES,
                         GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE_OES, &value);
    EXPECT_EQ(GL_RENDERBUFFER_OES, value);
    renderbuffer_parameter(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &value);
    EXPECT_EQ(8, value);
    // Clear and read-back both act on the bound framebuffer object, so the green comes from the
    // renderbuffer. Pixel (7, 3) is the far corner of its 8x4 area.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ("0,255,0,255", pixel(7, 3));
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST_P(HostDriverGl, Es1FixedFunctionTrianglesDraw)
{
    make_current(context_of(1));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Stride 0 means tightly packed, here three floats per corner, read from client memory at each
    // draw.
    glVertexPointer(3, GL_FLOAT, 0, quad);
    glColor4f(0, 0, 1, 1);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, quad_indices);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    EXPECT_EQ("0,0,255,255", pixel(0, 0));
    // (7, 7) is the last covered pixel on the diagonal and (8, 8) the first one outside, which
    // pins the quad's edge.
    EXPECT_EQ("0,0,255,255", pixel(7, 7));
    EXPECT_EQ("0,0,0,0", pixel(8, 8));

    // Clearing again means the blue read below can only come from the fan.
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    EXPECT_EQ("0,0,255,255", pixel(3, 3));
}

TEST_P(HostDriverGl, Es1RefusesANegativeFirstAndDrawsNothing)
{
    make_current(context_of(1));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, quad);
    glColor4f(1, 1, 1, 1);
    // Without the refusal, this would read vertices from before the start of the array.
    glDrawArrays(GL_TRIANGLE_FAN, -4, 4);
    EXPECT_EQ(static_cast<GLenum>(GL_INVALID_VALUE), glGetError());
    // The second read shows that the refusal raised one error and not two.
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    EXPECT_EQ("0,0,0,0", pixel(3, 3));
    /* Mesa's own order of checks: the negative count wins over the bad mode. */
    glDrawArrays(0x0500, 0, -4);
    EXPECT_EQ(static_cast<GLenum>(GL_INVALID_VALUE), glGetError());
    // The same bad mode with a valid count gives the other error, which shows that the count
    // decided the case above.
    glDrawArrays(0x0500, 0, 4);
    EXPECT_EQ(static_cast<GLenum>(GL_INVALID_ENUM), glGetError());
}

/* NULL indices without an element array buffer on each client version: the error comes first,
 * before one Mesa raised earlier, and the draw never reaches Mesa. */
TEST_P(HostDriverGl, NullIndicesWithoutElementBufferGiveInvalidValue)
{
    for (int version : {1, 2})
    {
        SCOPED_TRACE(version);
        // The second pass binds a new context to the surface that the first pass made.
        make_current(context_of(version));
        glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, nullptr);
        EXPECT_EQ(static_cast<GLenum>(GL_INVALID_VALUE), glGetError());
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr); /* the flag keeps the first */
        // Raises a different error after the two refused draws. INVALID_VALUE must be read first
        // and INVALID_ENUM second, each one once.
        glEnable(0x0500);
        EXPECT_EQ(static_cast<GLenum>(GL_INVALID_VALUE), glGetError());
        EXPECT_EQ(static_cast<GLenum>(GL_INVALID_ENUM), glGetError());
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

        /* Nothing to read at NULL: an empty draw is Mesa's to judge. */
        glDrawElements(GL_TRIANGLES, 0, GL_UNSIGNED_SHORT, nullptr);
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    }
}

TEST_P(HostDriverGl, NullIndicesIntoAnElementBufferDraw)
{
    make_current(context_of(1));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, quad);
    glColor4f(1, 0, 0, 1);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quad_indices), quad_indices, GL_STATIC_DRAW);
    // With an element buffer bound, the last argument is a byte offset into it, so null means the
    // first index and must not be refused.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    EXPECT_EQ("255,0,0,255", pixel(4, 4));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

/* A pending error belongs to its context: switching contexts does not hand it on. */
TEST_P(HostDriverGl, PendingErrorStaysWithItsContext)
{
    EGLContext es1 = context_of(1);
    make_current(es1);
    // The error is left unread on purpose, so that it is still pending when the context changes.
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_BYTE, nullptr);
    ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, context_of(2)));
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, es1));
    EXPECT_EQ(static_cast<GLenum>(GL_INVALID_VALUE), glGetError());
}

// The generator turns the parameter into a readable suffix, so tests end in /Window or /Pbuffer
// instead of /0 or /1.
INSTANTIATE_TEST_SUITE_P(Surfaces, HostDriverGl, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info)
                         { return std::string(info.param == 0 ? "Window" : "Pbuffer"); });
} // namespace
