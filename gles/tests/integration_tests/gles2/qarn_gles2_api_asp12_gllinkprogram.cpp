/* "glLinkProgram": the link errors, links that must fail with an info log, and a link that
 * must succeed. */

#include <GLES2/gl2.h>

#include "qarn_gles2_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
// The two varyings written here are not declared by the fragment shader. GLSL ES allows a vertex
// output that the fragment stage never reads, so case 6 still links; the reverse, a fragment input
// with no vertex output behind it, would not.
const char vertex_shader_text[] =
    "attribute vec4 position;\nattribute vec4 in_tex1;\nattribute vec4 in_tex0;\n"
    "uniform mat4 mvp;\nvarying vec4 texcoord1;\nvarying vec4 texcoord0;\n"
    "void main()\n{\n   texcoord0 = in_tex0;\n   texcoord1 = in_tex1;\n"
    "   gl_Position = mvp*position;\n}";
const char fragment_shader_text[] =
    "precision highp float;\nuniform vec4 color;\nvoid main()\n{\n   gl_FragColor = color;\n}";

// Both the size of the test's stack buffer and the capacity the two helpers below assume, so any
// buffer handed to them must hold at least this many bytes.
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
        // Emptied first, so that the message prints as an empty string if the query writes
        // nothing.
        buffer[0] = '\0';
        // The size passed is 999 and includes the terminator, so the driver may store 998
        // characters and a NUL. The last byte, index 999, lies outside its reach and is set by
        // hand below.
        glGetShaderInfoLog(shader, info_log_size - 1, NULL, buffer);
        buffer[info_log_size - 1] = '\0';
        qarn_utf_printf("Unable to compile shader: %s\n\n", buffer);
        // Deleting a shader that is still attached to a program only flags it; GL frees it once it
        // is detached.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Links and expects failure through the link status alone: a program that does not link raises no
// GL error, so glGetError must still return 0. `buffer` must hold info_log_size bytes, and
// `message` is what gets reported when the log is empty.
void link_must_fail(GLuint program, char *buffer, const char *message)
{
    glLinkProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // Starts at neither 0 nor 1, so a query that writes nothing cannot pass for a failed link.
    GLint linkStatus = -1;
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    QARN_UTF_EXPECT_I(linkStatus, ==, 0);
    gles2_apip_check_program_info_log(program, buffer, info_log_size, message);
}
} // namespace

// The length GL returns leaves out the terminator, so buffer[length] is where the NUL must be.
// With a 1000-byte buffer the largest valid length is 999, which indexes the last byte; 1000 is
// refused before it can be used as an index.
void gles2_apip_check_program_info_log(GLuint program, char *buffer, GLsizei buffer_size, const char *message)
{
    /* A driver that writes no length leaves 0, which reads as an empty log. */
    GLsizei programInfoLogLength = 0;
    glGetProgramInfoLog(program, buffer_size, &programInfoLogLength, buffer);
    QARN_UTF_EXPECT((programInfoLogLength > 0), "%s", message);
    if (programInfoLogLength < 0 || programInfoLogLength >= buffer_size)
    {
        qarn_utf_test_fail("Info log length %d is outside the %d-byte buffer",
                           static_cast<int>(programInfoLogLength), static_cast<int>(buffer_size));
        return;
    }
    // clang-format off
    QARN_UTF_EXPECT_I((int)buffer[programInfoLogLength], ==, (int)('\0'));
    // clang-format on
}

// Goes from bad names, which raise GL errors, to programs that lack something, which fail by
// status and log, and ends with a complete program. Cases 3 to 6 each start from a fresh program,
// so no attachment or log carries over. As glGetError also clears the flag it returns, each check
// covers just the calls since the previous one.
void gles2_api_test_gllinkprogram(qarn_utf_suite *suite)
{
    (void)suite;
    char buffer[info_log_size];
    buffer[0] = '\0';

    // A name GL did not generate gives GL_INVALID_VALUE, 0x0501.
    glLinkProgram(100000);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);

    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    QARN_UTF_EXPECT_U(vs, !=, 0);
    // Shaders and programs share one name space, so this name exists but is of the wrong kind:
    // GL_INVALID_OPERATION, 0x0502, rather than the error above.
    glLinkProgram(vs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0502);
    glDeleteShader(vs);

    /* Case 3: nothing attached. */
    GLuint program = glCreateProgram();
    QARN_UTF_EXPECT_U(program, !=, 0);
    link_must_fail(program, buffer, "CASE #3 error: info log contains no data");

    /* Case 4: a vertex shader without source. */
    glDeleteProgram(program);
    program = glCreateProgram();
    QARN_UTF_EXPECT_U(program, !=, 0);
    vs = glCreateShader(GL_VERTEX_SHADER);
    QARN_UTF_EXPECT_U(vs, !=, 0);
    // Attaching a shader that has no source is legal; the fault surfaces only at the link, because
    // the shader was never compiled.
    glAttachShader(program, vs);
    link_must_fail(program, buffer, "CASE #4 error: info log contains no data");
    glDetachShader(program, vs);
    glDeleteShader(vs);

    /* Case 5: a compiled vertex shader and no fragment shader. */
    glDeleteProgram(program);
    program = glCreateProgram();
    QARN_UTF_EXPECT_U(program, !=, 0);
    vs = glCreateShader(GL_VERTEX_SHADER);
    QARN_UTF_EXPECT_U(vs, !=, 0);
    // An attachment refers to the shader object, not to its state at that moment, so compiling
    // afterwards still counts for the link. Case 6 uses the same order.
    glAttachShader(program, vs);
    vs = compile(vs, vertex_shader_text, buffer);
    // With the vertex shader compiled, the absent fragment stage is the one reason left for the
    // link to fail; OpenGL ES 2.0 needs both stages.
    link_must_fail(program, buffer, "CASE #5 error: info log contains no data");
    glDetachShader(program, vs);
    glDeleteShader(vs);

    /* Case 6: both stages; left to the context's destruction. */
    glDeleteProgram(program);
    program = glCreateProgram();
    QARN_UTF_EXPECT_U(program, !=, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    vs = glCreateShader(GL_VERTEX_SHADER);
    QARN_UTF_EXPECT_U(vs, !=, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    QARN_UTF_EXPECT_U(fs, !=, 0);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glAttachShader(program, vs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glAttachShader(program, fs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    vs = compile(vs, vertex_shader_text, buffer);
    fs = compile(fs, fragment_shader_text, buffer);
    glLinkProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    GLint linkStatus = -1;
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    QARN_UTF_EXPECT_I(linkStatus, ==, 1);
}
