/* "untextured triangle" and "textured triangle": triangles, strips and fans of a white quad
 * with the draw calls' error cases, and a red texture drawn from one level and from a mipmap
 * chain. */

#include <GLES2/gl2.h>

#include "qarn_gles2_api_tests.h"
#include "qarn_gles2_test_framework.h"
#include "qarn_utf_check.h"

namespace
{
// Draws quads with two small shader programs and compares pixels read back from the surface. The
// untextured test sends one white quad through three index lists, clearing and checking around
// each draw, then provokes draw errors one at a time. The textured test samples a single-level
// texture and then a three-level chain, both wholly red, so any other colour at a checked pixel
// points to a sampling or coverage problem.
const char untextured_vertex_text[] =
    "attribute vec4 position;\nattribute vec4 in_tex1;\nattribute vec4 in_tex0;\nuniform mat4 mvp;\n"
    "uniform float point_size;\nvarying vec4 texcoord1;\nvarying vec4 texcoord0;\nvoid main()\n{\n"
    "\ttexcoord0 = in_tex0;\n\ttexcoord1 = in_tex1;\n#ifdef GL_ES\n\tgl_Position = mvp*position;\n#else\n"
    "\tgl_Position = mvp*gl_Vertex;\n#endif\n\tgl_PointSize = point_size;\n}\n";
const char untextured_fragment_text[] = "void main()\n{\n\tgl_FragColor = vec4(1.0);\n}\n";
const char textured_vertex_text[] =
    "attribute vec4 position;\nattribute vec4 in_tex1;\nattribute vec4 in_tex0;\nuniform mat4 mvp;\n"
    "varying vec4 texcoord1;\nvarying vec4 texcoord0;\nvoid main()\n{\n\ttexcoord0 = in_tex0;\n"
    "\ttexcoord1 = in_tex1;\n\tgl_Position = mvp*position;\n}\n";
// GLSL ES gives fragment shaders no default float precision, so the varying needs this
// declaration; the guard leaves it out for desktop GLSL.
const char textured_fragment_text[] =
    "#ifdef GL_ES\nprecision mediump float;\n#endif\nvarying vec4 texcoord0;\n"
    "uniform sampler2D diffuse;\nvoid main()\n{\n"
    "\tgl_FragColor = texture2D(diffuse, texcoord0.xy);\n}\n";

/* The lower-left quarter of the surface: pixels 0..7 in x and y of 16 x 16. */
const GLfloat positions_a[] = {-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0};
const GLushort triangle_indices[] = {0, 1, 2, 0, 2, 3};
// A strip reuses the last two vertices, so this order gives triangles 0-1-3 and 1-3-2, which share
// the diagonal 1-3. The order 0, 1, 2, 3 would overlap them and leave the left side of the quad
// uncovered.
const GLushort strip_indices[] = {0, 1, 3, 2};
// Byte-sized to match GL_UNSIGNED_BYTE in the fan draws; the fan gives triangles 0-1-2 and 0-2-3.
const GLubyte fan_indices[] = {0, 1, 2, 3};

/* Corners and edges of the quad; (6, 7) is looked at twice. */
const int check_points[][2] = {{0, 0}, {7, 0}, {7, 7}, {0, 7}, {6, 7},
                               {6, 0}, {7, 6}, {0, 6}, {6, 1}, {6, 7}};

/* One pixel, then four by four pixels, of the 16 x 16 surface. */
const gles2_api_textured_quad one_pixel_quad = {
    {{-1, -1, 0}, {-0.875f, -1, 0}, {-0.875f, -0.875f, 0}, {-1, -0.875f, 0}}};
// Clip space is 2 units wide over 16 pixels, so an edge of 0.5 units covers 0.5 / 2 * 16 = 4
// pixels.
const gles2_api_textured_quad four_pixel_quad = {
    {{-1, -1, 0}, {-0.5f, -1, 0}, {-0.5f, -0.5f, 0}, {-1, -0.5f, 0}}};
} // namespace

// Reads the surface once and compares red, green and blue at each point, ignoring alpha. Call it
// after the draw and before the next clear, since it sees whatever the back buffer then holds.
void gles2_api_test_triangles_check(qarn_utf_suite *suite, gles_api_color expected)
{
    gles_api_backbuffer backbuffer;
    gles_api_get_whole_backbuffer(suite, &backbuffer);
    for (const int *point : check_points)
    {
        gles_api_check_backbuffer_pixel_3f(&backbuffer, point[0], point[1], __FILE__, __LINE__, expected.r,
                                           expected.g, expected.b, 1e-5f);
    }
}

void gles2_api_test_untextured_triangle(qarn_utf_suite *suite)
{
    const gles_api_color white = gles_api_color_make_3f(1.0f, 1.0f, 1.0f);
    gles2_api_create_program(untextured_vertex_text, untextured_fragment_text);
    GLint program = 0;
    // The program made by the helper is picked up from GL state, so this relies on the helper
    // leaving it current.
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint position = glGetAttribLocation(static_cast<GLuint>(program), "position");
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    // With no array buffer bound this is a client pointer that GL reads at each draw, so the array
    // must outlive the draws. Stride 0 means tightly packed vertices of 12 bytes.
    glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, positions_a);

    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, triangle_indices);
    gles2_api_test_triangles_check(suite, white);
    // Without this clear, a strip that draws nothing would pass on the white pixels left by the
    // triangles.
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, strip_indices);
    gles2_api_test_triangles_check(suite, white);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, fan_indices);
    gles2_api_test_triangles_check(suite, white);

    // Confirms that the draws above raised no error and leaves the flag clear, so that each code
    // read below belongs to the call just before it.
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    glDrawElements(0x0500, 4, GL_UNSIGNED_BYTE, fan_indices);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    glDrawElements(GL_TRIANGLE_FAN, 4, 0x0500, fan_indices);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    glDrawElements(GL_TRIANGLE_FAN, -4, GL_UNSIGNED_BYTE, fan_indices);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    // With no element array buffer bound, NULL is a missing index array rather than offset 0 into
    // a buffer; the test expects the same code as for a negative count.
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, NULL);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
}

void gles2_api_test_textured_triangle(qarn_utf_suite *suite)
{
    // 4 x 4 texels of 4 bytes make 64. The memory comes from the fixture's pool, and this test
    // does not release it itself.
    GLubyte *red_4x4_RGBA_data = static_cast<GLubyte *>(qarn_utf_mempool_alloc(&suite->fixture_pool, 64));
    // clang-format off
    QARN_UTF_ASSERT(((void*)0) != red_4x4_RGBA_data, "Could not allocate array");
    // clang-format on
    for (int i = 0; i < 64; i += 4)
    {
        red_4x4_RGBA_data[i] = 255;
        red_4x4_RGBA_data[i + 1] = 0;
        red_4x4_RGBA_data[i + 2] = 0;
        red_4x4_RGBA_data[i + 3] = 255;
    }
    static const GLubyte red_rgb[3] = {255, 0, 0};
    static const GLubyte red_rgba_2x2[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const gles_api_color red = gles_api_color_make_3f(1.0f, 0.0f, 0.0f);

    gles2_api_create_program(textured_vertex_text, textured_fragment_text);
    // Rows are then read without padding, so the 3-byte RGB row matches its array exactly.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // With depth testing and culling off, neither earlier depth values nor the winding of the quad
    // can discard its pixels.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter uses mipmaps, but a 1x1 base has no further levels, so this
    // single image is already complete.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, red_rgb);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gles2_api_draw_textured_quad(&one_pixel_quad, texture, 0.0f, 0.0f);
    gles_api_backbuffer backbuffer;
    gles_api_get_whole_backbuffer(suite, &backbuffer);
    gles_api_check_backbuffer_pixel_3f(&backbuffer, 0, 0, __FILE__, __LINE__, red.r, red.g, red.b, 1e-5f);
    // Deleting the bound texture also resets the binding to 0, so the second half starts from a
    // new object with default parameters.
    glDeleteTextures(1, &texture);

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, red_rgb);
    // Levels 1 and 2 do not fit the 1x1 RGB base just given; the chain becomes complete only when
    // level 0 is redefined as 4x4 RGBA.
    glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, red_rgba_2x2);
    // Only the first 4 bytes of the 2x2 array are read for this one texel.
    glTexImage2D(GL_TEXTURE_2D, 2, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red_rgba_2x2);
    /* Level 0 again, now the base of a complete 4x4 chain. */
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, red_4x4_RGBA_data);
    // This filter blends two levels. All of them are red, so the result is red whatever the
    // weights, while an incomplete chain would sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gles2_api_draw_textured_quad(&four_pixel_quad, texture, 0.0f, 0.0f);
    gles_api_get_whole_backbuffer(suite, &backbuffer);
    // All 16 pixels of the quad are compared, unlike the one-pixel case above.
    for (int x = 0; x < 4; x++)
    {
        for (int y = 0; y < 4; y++)
        {
            gles_api_check_backbuffer_pixel_3f(&backbuffer, x, y, __FILE__, __LINE__, red.r, red.g, red.b,
                                               1e-5f);
        }
    }
    glDeleteTextures(1, &texture);
}
