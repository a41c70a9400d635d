/* "link_program": a link without a fragment stage fails with a log; with both stages it
 * succeeds with an empty log. */

#include <GLES3/gl3.h>

#include "qarn_gles2_api_tests.h"
#include "qarn_gles3_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
// The two texcoord outputs have no matching input in fragment_text. GLSL ES permits a vertex
// output that the fragment stage never declares, so the second link can still succeed.
const char vertex_text[] =
    "#version 300 es\nin vec4 position;\nin vec4 in_tex1;\nin vec4 in_tex0;\n"
    "uniform mat4 mvp;\nout vec4 texcoord1;\nout vec4 texcoord0;\nvoid main()\n{\n"
    "   texcoord0 = in_tex0;\n   texcoord1 = in_tex1;\n   gl_Position = mvp*position;\n}";
const char fragment_text[] =
    "#version 300 es\nprecision highp float;\nuniform vec4 color;\nout vec4 fragColor;\n"
    "void main()\n{\n   fragColor = color;\n}";

const GLsizei info_log_size = 1000;

/* The shader's name, or 0 once a failed compile has deleted it. */
GLuint compile(GLuint shader, const char *text, char *buffer)
{
    glShaderSource(shader, 1, &text, NULL);
    glCompileShader(shader);
    GLint compileStatus = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compileStatus);
    QARN_UTF_EXPECT(1 == compileStatus);
    if (compileStatus == 0)
    {
        // An empty string goes in first, so a query that writes nothing prints as an empty log.
        // The buffer must hold info_log_size bytes, because the last one is written below.
        buffer[0] = '\0';
        glGetShaderInfoLog(shader, info_log_size - 1, NULL, buffer);
        buffer[info_log_size - 1] = '\0';
        qarn_utf_printf("Unable to compile shader: %s\n\n", buffer);
        // A shader already attached to a program is only marked for deletion here and lives on
        // until it is detached.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}
} // namespace

void gles3_api_test_link_program(qarn_utf_suite *suite)
{
    (void)suite;
    char buffer[info_log_size];
    buffer[0] = '\0';

    GLuint program = glCreateProgram();
    QARN_UTF_EXPECT_U(program, !=, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    QARN_UTF_EXPECT_U(vs, !=, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // Attaching before there is any source is allowed, since the link uses what the shader has
    // compiled to by then.
    glAttachShader(program, vs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    QARN_UTF_EXPECT_U(fs, !=, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    vs = compile(vs, vertex_text, buffer);
    fs = compile(fs, fragment_text, buffer);

    // A failed link shows in GL_LINK_STATUS and raises no GL error, so glGetError must still give
    // 0 here.
    glLinkProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // -1 is neither link result, so a query that leaves the variable untouched fails the check.
    GLint linkStatus = -1;
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    QARN_UTF_EXPECT_I(linkStatus, ==, 0);
    gles2_apip_check_program_info_log(program, buffer, info_log_size, "info log contains no data");

    // The same program object is linked again. Had fs failed to compile it would be 0, and
    // attaching it would raise an error for the next check.
    glAttachShader(program, fs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glLinkProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    linkStatus = -1;
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    QARN_UTF_EXPECT_I(linkStatus, ==, 1);
    GLsizei programInfoLogLength = 0;
    // The returned length leaves out the terminating zero, so an empty log gives 0.
    glGetProgramInfoLog(program, info_log_size, &programInfoLogLength, buffer);
    QARN_UTF_EXPECT(programInfoLogLength == 0, "info log contains data");

    // Detaching first lets the deletes below take effect at once. GL keeps an error until it is
    // read, so the one check at the end covers this whole clean-up.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
}
