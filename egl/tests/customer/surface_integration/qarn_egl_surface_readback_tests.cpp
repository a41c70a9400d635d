/* egl_surface_suite read-back tests: two full-window quads on a 4x4 window leave the top two
 * rows green and the bottom two red only when the depth buffer, the stencil buffer or the
 * multisample resolve of the config behaved; all sixteen pixels are checked after the swap.
 * Every check is non-fatal, so one run reports each failed step. */

#include "qarn_egl_surface_suite.h"

#include "qarn_egl_private.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
// One body serves all three tests, and the kind chooses both the config request and the way the
// two quads are drawn. Control runs from config to window, surface, context and shader program,
// then through a full clear, a first quad, a second quad, the swap, a wait for display and the
// pixel checks on the native window. One of the two quads is scissored to the lower half, and the
// buffer state decides which colour survives there. The display is not initialised here, so it
// must already be initialised when a test starts.
enum readback_kind
{
    // The only kind that requests samples; the other two share one config request with depth and
    // stencil.
    READBACK_MULTISAMPLE = 0,
    READBACK_DEPTH = 1,
    READBACK_STENCIL = 2,
};

// Positions pass through unchanged, so the z handed to a quad is also its depth in normalised
// device coordinates.
const char vertex_shader[] = "attribute vec4 position;void main() {\tgl_Position = position;}";
const char fragment_shader[] =
    "precision highp float;uniform vec4 color;void main() {\tgl_FragColor = color;}";

// Draws with whatever program is current, looked up through GL, so glUseProgram must come first.
// Scissor, depth and stencil state are left to the caller.
void surface_draw_quad(const GLfloat color[4], GLfloat z)
{
    // Four corners of the full clip-space square, three components each. The attribute is a vec4,
    // and GL supplies 1 for the missing w.
    const GLfloat vertices[] = {-1.0f, -1.0f, z, 1.0f, -1.0f, z, 1.0f, 1.0f, z, -1.0f, 1.0f, z};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    static const GLushort indices[] = {0, 1, 2, 0, 2, 3};
    GLint prog = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    QARN_UTF_EXPECT(prog != 0);
    GLint loc = glGetUniformLocation((GLuint)prog, "color");
    QARN_UTF_EXPECT(loc != -1);
    glUniform4fv(loc, 1, color);
    GLint position = glGetAttribLocation((GLuint)prog, "position");
    glEnableVertexAttribArray((GLuint)position);
    glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, 0, vertices);
    // The vertices are a client-side array on the stack. GL reads them during this call, so they
    // need not outlive the function.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
}

void surface_readback_valid_swap(qarn_utf_suite *suite, readback_kind kind)
{
    // Sizes are minimums for eglChooseConfig: at least 24 depth bits and 8 stencil bits.
    static const EGLint depth_stencil_attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                                   EGL_RED_SIZE,     8,
                                                   EGL_GREEN_SIZE,   8,
                                                   EGL_BLUE_SIZE,    8,
                                                   EGL_ALPHA_SIZE,   8,
                                                   EGL_DEPTH_SIZE,   24,
                                                   EGL_STENCIL_SIZE, 8,
                                                   EGL_NONE};
    static const EGLint multisample_attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                                 EGL_RED_SIZE,     8,
                                                 EGL_GREEN_SIZE,   8,
                                                 EGL_BLUE_SIZE,    8,
                                                 EGL_ALPHA_SIZE,   8,
                                                 EGL_SAMPLES,      4,
                                                 EGL_NONE};
    (void)suite;
    EGLNativeDisplayType native_dpy = qarn_tpi_egl_get_default_native_display();
    EGLDisplay dpy = eglGetDisplay(native_dpy);

    /* No config: nothing below could use one, so the body ends with that failure. */
    EGLConfig config = NULL;
    EGLint num_configs = 0;
    EGLBoolean res =
        eglChooseConfig(dpy, kind == READBACK_MULTISAMPLE ? multisample_attribs : depth_stencil_attribs,
                        &config, 1, &num_configs);
    QARN_UTF_EXPECT(res != 0);
    QARN_UTF_EXPECT(num_configs >= 1);
    if (res == EGL_FALSE || num_configs < 1)
    {
        return;
    }

    EGLNativeWindowType window = 0;
    bool tpi_res = qarn_tpi_egl_create_window(native_dpy, 4, 4, dpy, config, &window);
    QARN_UTF_EXPECT(tpi_res != 0);
    EGLSurface surf = eglCreateWindowSurface(dpy, config, window, NULL);
    SURFACE_EXPECT_CONDITION(surf != EGL_NO_SURFACE, "surf != " SURFACE_NULL_SURFACE_TEXT);
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
    SURFACE_EXPECT_CONDITION(ctx != EGL_NO_CONTEXT, "ctx != " SURFACE_NULL_CONTEXT_TEXT);
    res = eglMakeCurrent(dpy, surf, surf, ctx);
    QARN_UTF_EXPECT(res != 0);

    egl_draw_program program = {0, 0, 0};
    bool result = egl_draw_create_program(&program, vertex_shader, fragment_shader);
    QARN_UTF_EXPECT(result);
    glUseProgram(program.program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Transparent black matches neither expected colour, so a pixel that both quads missed fails
    // its check.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    // Depth 1.0 and stencil 0 are the starting values that the second quad is compared with in the
    // upper half.
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    switch (kind)
    {
    case READBACK_MULTISAMPLE:
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_SCISSOR_TEST);
        // With no depth, stencil or scissor test, green covers all 16 pixels. Red then overwrites
        // GL rows 0 and 1, so the result depends on drawing order and on the multisample resolve.
        surface_draw_quad(egl_surface_green, 0.0f);
        glFinish();
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 4, 2);
        surface_draw_quad(egl_surface_red, 0.0f);
        break;
    case READBACK_DEPTH:
        glDisable(GL_STENCIL_TEST);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 4, 2);
        // GL_ALWAYS still writes depth while the test is enabled. With the default depth range, z
        // = 0.5 is stored as (0.5 + 1) / 2 = 0.75 in GL rows 0 and 1.
        glDepthFunc(GL_ALWAYS);
        surface_draw_quad(egl_surface_red, 0.5f);
        glFinish();
        glDisable(GL_SCISSOR_TEST);
        // Green arrives with depth (0.7 + 1) / 2 = 0.85. In the lower rows 0.85 <= 0.75 is false
        // and red stays; in the upper rows 0.85 <= 1.0 is true and green is drawn. If the stored
        // depth were lost, green would cover everything.
        glDepthFunc(GL_LEQUAL);
        surface_draw_quad(egl_surface_green, 0.7f);
        break;
    case READBACK_STENCIL:
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(0xFF);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 4, 2);
        // Every fragment of the red quad passes and GL_REPLACE stores the reference 1, but only
        // inside the scissor box, GL rows 0 and 1.
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        surface_draw_quad(egl_surface_red, 0.0f);
        glFinish();
        glDisable(GL_SCISSOR_TEST);
        // The lower rows hold 1 and reject green; the upper rows still hold 0 from the clear and
        // accept it. GL_KEEP leaves the stencil values as they are.
        glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        surface_draw_quad(egl_surface_green, 0.0f);
        break;
    }

    res = eglSwapBuffers(dpy, surf);
    QARN_UTF_EXPECT(res != 0);
    // The pixel checks read the window itself, so they must not start before the swapped buffer is
    // displayed.
    tpi_res = eglp_wait_buffer_displayed(dpy, surf) != EGL_FALSE;
    QARN_UTF_EXPECT(tpi_res != 0);

    /* Window rows 2 and 3 are the bottom OpenGL ES rows, which the scissored quad reached. */
    for (int i = 0; i < 4; i++)
    {
        // Window rows count from the top: window row 1 is GL row 2, expected green (5), and window
        // row 2 is GL row 1, expected red (9).
        for (int row = 0; row < 4; row++)
        {
            bool check_res = false;
            tpi_res = qarn_tpi_egl_check_window_pixel_fuzzy(native_dpy, window, i, row, row < 2 ? 5 : 9, 0,
                                                            &check_res);
            QARN_UTF_EXPECT(tpi_res != 0);
            QARN_UTF_EXPECT(check_res != 0);
        }
    }

    // GL calls need a current context, so the program is deleted before the context is unbound.
    egl_draw_delete_program(&program);
    // Unbinding first lets the two destroy calls below take effect at once; the window follows
    // when no surface uses it any more.
    res = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_EXPECT(res != 0);
    res = eglDestroyContext(dpy, ctx);
    QARN_UTF_EXPECT(res != 0);
    res = eglDestroySurface(dpy, surf);
    QARN_UTF_EXPECT(res != 0);
    tpi_res = qarn_tpi_egl_destroy_window(native_dpy, window);
    QARN_UTF_EXPECT(tpi_res != 0);
}
} // namespace

void surface_depth_readback_valid_swap(qarn_utf_suite *suite)
{
    surface_readback_valid_swap(suite, READBACK_DEPTH);
}

void surface_stencil_readback_valid_swap(qarn_utf_suite *suite)
{
    surface_readback_valid_swap(suite, READBACK_STENCIL);
}

void surface_color_readback_valid_msaa_swap(qarn_utf_suite *suite)
{
    surface_readback_valid_swap(suite, READBACK_MULTISAMPLE);
}
