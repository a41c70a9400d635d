/* "Triangles" of the OpenGL ES 1.1 suite: fixed-function triangles, strips and fans from client
 * arrays, untextured and textured, with the draw calls' error cases. */

#include <GLES/gl.h>

#include "qarn_gles1_api_tests.h"
#include "qarn_gles_test_framework.h"
#include "qarn_utf_check.h"

namespace
{
/* The lower-left quarter of the surface: pixels 0..7 in x and y of 16 x 16. */
const GLfloat positions_a[] = {-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0};
const GLfloat colors_a[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const GLfloat texcoords_a[] = {0, 0, 1, 0, 1, 1, 0, 1};
const GLushort triangle_indices[] = {0, 1, 2, 0, 2, 3};
const GLushort strip_indices[] = {0, 1, 3, 2};
const GLubyte fan_indices[] = {0, 1, 2, 3};
const GLfloat positions_b[] = {-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, -1, 0, 0};
const GLfloat colors_b[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const GLfloat texcoords_b[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};

/* Corners and edges of the quad; (6, 7) is looked at twice. */
const int check_points[][2] = {{0, 0}, {7, 0}, {7, 7}, {0, 7}, {6, 7},
                               {6, 0}, {7, 6}, {0, 6}, {6, 1}, {6, 7}};

void draw_three_ways(qarn_utf_suite *suite, gles_api_color expected)
{
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, triangle_indices);
    gles1_api_test_triangles_check(suite, expected);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, strip_indices);
    gles1_api_test_triangles_check(suite, expected);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, fan_indices);
    gles1_api_test_triangles_check(suite, expected);
}
} // namespace

void gles1_api_test_triangles_check(qarn_utf_suite *suite, gles_api_color expected)
{
    gles_api_backbuffer backbuffer;
    /* Read (and dumped under --store_results) even when pixels are not verified. */
    gles_api_get_whole_backbuffer(suite, &backbuffer);
    if (gles_api_resfail_mode(suite))
    {
        return;
    }
    for (const int *point : check_points)
    {
        gles_api_check_backbuffer_pixel_3f(&backbuffer, point[0], point[1], __FILE__, __LINE__, expected.r,
                                           expected.g, expected.b, 1e-5f);
    }
}

void gles1_api_test_triangles(qarn_utf_suite *suite)
{
    const gles_api_color white = gles_api_color_make_3f(1.0f, 1.0f, 1.0f);
    const gles_api_color blue = gles_api_color_make_3f(0.0f, 0.0f, 1.0f);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions_a);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, colors_a);
    draw_three_ways(suite, white);

    static GLubyte blue_texels[16 * 16 * 3];
    for (size_t i = 0; i < sizeof(blue_texels); i += 3)
    {
        blue_texels[i] = 0;
        blue_texels[i + 1] = 0;
        blue_texels[i + 2] = 255;
    }
    glEnable(GL_TEXTURE_2D);
    /* Name 1 without glGenTextures, as ES 1.1 allows. */
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 16, 16, 0, GL_RGB, GL_UNSIGNED_BYTE, blue_texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texcoords_a);
    /* The default environment modulates the white vertices by the blue texels. */
    draw_three_ways(suite, blue);

    QARN_UTF_EXPECT_U(glGetError(), ==, 0);

    glDrawElements(0x0500, 4, GL_UNSIGNED_BYTE, fan_indices);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    glDrawElements(GL_TRIANGLE_FAN, 4, 0x0500, fan_indices);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    glDrawElements(GL_TRIANGLE_FAN, -4, GL_UNSIGNED_BYTE, fan_indices);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, NULL);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);

    glVertexPointer(3, GL_FLOAT, 0, positions_b);
    glColorPointer(4, GL_FLOAT, 0, colors_b);
    glTexCoordPointer(2, GL_FLOAT, 0, texcoords_b);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    gles1_api_test_triangles_check(suite, blue);

    glDrawArrays(0x0500, 0, 6);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0500);
    /* The negative count wins over the bad mode. */
    glDrawArrays(0x0500, 0, -4);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
    glDrawArrays(GL_TRIANGLES, -4, 6);
    QARN_UTF_EXPECT_U(glGetError(), ==, 0x0501);
}
