#ifndef QARN_GLES2_TEST_FRAMEWORK_H
#define QARN_GLES2_TEST_FRAMEWORK_H

/* Fixture callbacks and shared utilities of the OpenGL ES 2 and later suites: programs from
 * two shader texts, quads drawn from client arrays, texture verification through a private
 * framebuffer object, and the framebuffer status check. */

#include <GLES2/gl2.h>

#include "qarn_gles_test_framework.h"

/* A client-version-2 fixture on any surface type; color_sizes: red, green, blue, alpha. */
gles_api_fixture *gles2_api_fixture_create_sized(qarn_utf_suite *suite, int32_t width, int32_t height,
                                                 const int32_t color_sizes[4], int32_t depth_size,
                                                 int32_t stencil_size, int32_t samples);

void *gles2_api_fixture_create(qarn_utf_suite *suite);
/* 128x128 RGBA8888 without depth and stencil. */
void *gles2_api_large_fbo_fixture_create(qarn_utf_suite *suite);
void gles2_api_fixture_destroy(qarn_utf_suite *suite);

/* Four corners (x, y, z), in the order (-1, -1), (1, -1), (1, 1), (-1, 1) of a full-screen quad. */
typedef struct gles2_api_textured_quad
{
    float vertices[4][3];
} gles2_api_textured_quad;

/* Compiles, links and makes the program current; 0 (with the reason printed) on any failure. */
GLuint gles2_api_create_program(const char *vertex_shader, const char *fragment_shader);
void gles2_api_draw_quad(const float *positions);
void gles2_api_draw_fullscreen_quad(void);
void gles2_api_draw_textured_fullscreen_quad(void);
void gles2_api_draw_cube_face_quad(GLenum face);
void gles2_api_draw_textured_quad_unit(const gles2_api_textured_quad *quad, GLuint texture, GLenum unit,
                                       float dx, float dy);
void gles2_api_draw_textured_quad(const gles2_api_textured_quad *quad, GLuint texture, float dx, float dy);
/* Renders the texture bound to `target` (GL_TEXTURE_2D or a cube face) with the current program
 * and compares every pixel with `expected` (width x height, rows from the bottom). */
bool gles2_api_verify_texture(qarn_utf_suite *suite, GLenum target, int32_t width, int32_t height,
                              const gles_api_color *expected, bool compare_alpha, bool srgb, float epsilon);
void gles2_api_check_framebuffer_status(GLenum target, GLenum expected, const char *file, int line);

#endif
