/* "compute_shader": one work group of 1 x 2 x 3 invocations counts itself into a storage
 * buffer. */

#include <GLES3/gl31.h>
#include <stdint.h>

#include "qarn_gles31_api_compute_shader.h"
#include "qarn_utf_check.h"

namespace
{
// The addition is atomic because invocations of a group may run at the same time, and a plain
// increment could lose counts. The single uint sits at offset 0, which is where the test reads its
// 4 bytes.
const char compute_text[] =
    "#version 310 es\n\nlayout(local_size_x=1, local_size_y=2, local_size_z=3) in;\n\n"
    "layout(std430, binding=0) buffer OutputData\n{\n    uint invocations;\n};\n\n"
    "void main()\n{\n    atomicAdd(invocations, 1u);\n}";
} // namespace

void gles31_api_test_compute_shader(qarn_utf_suite *suite)
{
    (void)suite;
    const GLuint program = glCreateProgram();
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    const GLuint cs = glCreateShader(GL_COMPUTE_SHADER);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    const char *text = compute_text;
    glShaderSource(cs, 1, &text, NULL);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glCompileShader(cs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    GLint status = 0;
    glGetShaderiv(cs, GL_COMPILE_STATUS, &status);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    QARN_UTF_EXPECT_I(status, ==, 1);

    glAttachShader(program, cs);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    glLinkProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // Cleared so that the 1 left by the compile query cannot pass for a successful link.
    status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    QARN_UTF_EXPECT_I(status, ==, 1);
    glUseProgram(program);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // Index 0 matches binding=0 in the shader. The call also binds the buffer to the general
    // target, which glBufferData and glMapBufferRange below work on.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    const uint32_t zero = 0;
    // The shader only adds, so the count needs a known start; without initial data the contents
    // would be undefined.
    glBufferData(GL_SHADER_STORAGE_BUFFER, 4, &zero, GL_DYNAMIC_DRAW);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    // One group of 1 * 2 * 3 invocations adds 1 six times, taking the counter from 0 to 6.
    glDispatchCompute(1, 1, 1);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // Shader writes are not ordered with later buffer access by themselves; this bit makes them
    // visible through the mapping that follows.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    const uint32_t *result =
        static_cast<const uint32_t *>(glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, 4, GL_MAP_READ_BIT));
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
    // clang-format off
    QARN_UTF_ASSERT_P(result, !=, ((void*)0));
    // clang-format on
    QARN_UTF_EXPECT_U(*result, ==, (1 * 2 * 3));
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
}
