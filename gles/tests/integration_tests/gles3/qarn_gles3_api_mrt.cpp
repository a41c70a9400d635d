/* "mrt": four colour attachments written at once, by clears and by one draw. */

#include <GLES3/gl3.h>

#include "qarn_gles2_test_framework.h"
#include "qarn_gles3_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
const char vertex_text[] =
    "#version 300 es\nin vec4 position;\nvoid main()\n{\n   gl_Position = position;\n}";
// Each output's location selects the draw buffer of the same index, so colors[i] ends up in colour
// attachment i.
const char fragment_text[] =
    "#version 300 es\nprecision highp float;\nuniform vec4 colors[4];\n"
    "layout( location = 0 ) out vec4 out0;\nlayout( location = 1 ) out vec4 out1;\n"
    "layout( location = 2 ) out vec4 out2;\nlayout( location = 3 ) out vec4 out3;\n"
    "void main()\n{\n   out0 = colors[0];\n   out1 = colors[1];\n   out2 = colors[2];\n"
    "   out3 = colors[3];\n}";
} // namespace

// Reads one attachment at a time and compares the pixel at 0, 0 with the colour of the same index.
// glReadBuffer changes the bound framebuffer, so the caller must keep the one under test bound; it
// is left reading from attachment 3.
void gles3_api_test_mrt_check(qarn_utf_suite *suite, const gles_api_color colors[4])
{
    for (GLenum i = 0; i < 4; i++)
    {
        glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        gles_api_backbuffer backbuffer;
        gles_api_get_whole_backbuffer(suite, &backbuffer);
        gles_api_check_backbuffer_pixel_packed(&backbuffer, 0, 0, __FILE__, __LINE__, colors[i]);
    }
}

// Writes the four attachments twice, first by clears and then by a draw with other colours, and
// checks after each, so the second check cannot pass on leftovers of the first.
void gles3_api_test_mrt(qarn_utf_suite *suite)
{
    const GLuint program = gles2_api_create_program(vertex_text, fragment_text);
    QARN_UTF_ASSERT_U(0, !=, program);
    QARN_UTF_ASSERT_U(glGetError(), ==, 0);

    static const GLfloat uniform_values[16] = {0.1f,  0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.69f, 0.8f,
                                               0.89f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f,  0.69f};
    const GLint loc = glGetUniformLocation(program, "colors");
    QARN_UTF_EXPECT_I(-1, !=, loc);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // Loads all four array elements from 16 floats. glUniform4fv writes to the current program and
    // no glUseProgram comes before it here, so this relies on gles2_api_create_program leaving the
    // new program current.
    glUniform4fv(loc, 4, uniform_values);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    GLuint renderbuffers[5] = {0, 0, 0, 0, 0};
    // The order matters twice: index 4 gets the depth-stencil storage in the loop, and the first
    // four entries serve as the draw buffer list, where GL requires entry i to be colour
    // attachment i.
    static const GLenum attachments[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                          GL_COLOR_ATTACHMENT3, GL_DEPTH_STENCIL_ATTACHMENT};
    for (int i = 0; i < 5; i++)
    {
        glGenRenderbuffers(1, &renderbuffers[i]);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        glRenderbufferStorage(GL_RENDERBUFFER, i < 4 ? GL_RGBA8 : GL_DEPTH24_STENCIL8, 16, 16);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachments[i], GL_RENDERBUFFER, renderbuffers[i]);
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    }
    gles2_api_check_framebuffer_status(GL_FRAMEBUFFER, GL_FRAMEBUFFER_COMPLETE, __FILE__, __LINE__);

    // A new framebuffer object draws to attachment 0 only. Without this call the clears and shader
    // outputs for 1 to 3 would be dropped.
    glDrawBuffers(4, attachments);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glViewport(0, 0, 16, 16);
    glColorMask(1, 1, 1, 1);

    const gles_api_color clear_colors[4] = {
        gles_api_color_make_4f(1, 0, 0, 1), gles_api_color_make_4f(0, 1, 0, 1),
        gles_api_color_make_4f(0, 0, 1, 1), gles_api_color_make_4f(1, 0, 1, 1)};
    for (GLint i = 0; i < 4; i++)
    {
        // Takes a draw buffer index, not an attachment enum, and reads four floats starting at r,
        // so the colour's components must lie in memory as r, g, b, a.
        glClearBufferfv(GL_COLOR, i, &clear_colors[i].r);
    }
    gles3_api_test_mrt_check(suite, clear_colors);

    gles2_api_draw_fullscreen_quad();
    gles_api_color drawn_colors[4];
    for (int i = 0; i < 4; i++)
    {
        // Regroups the uniform data by attachment: for i = 2 it takes elements 8 to 11, giving
        // 0.89, 0.1, 0.2, 0.3.
        drawn_colors[i] = gles_api_color_make_4f(uniform_values[i * 4], uniform_values[i * 4 + 1],
                                                 uniform_values[i * 4 + 2], uniform_values[i * 4 + 3]);
    }
    gles3_api_test_mrt_check(suite, drawn_colors);

    // A program in use is only flagged for deletion here; it goes away once glUseProgram(0) below
    // stops using it.
    glDeleteProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glUseProgram(0);
}
