/* Fixture callbacks and shared utilities of the OpenGL ES 2 and later suites. */

#include "qarn_gles2_test_framework.h"

#include <GLES2/gl2.h>
#include <stdlib.h>
#include <string.h>

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

// Builds client-version-2 fixtures and gives tests the drawing steps they share. The parts meet in
// the current GL context: gles2_api_create_program leaves its program current, and the quad
// functions look that program up again and feed its "position" and "in_tex0" attributes from
// arrays in client memory. gles2_api_verify_texture combines them: it draws the bound texture into
// a temporary framebuffer object, reads it back through gles_api_get_backbuffer and compares each
// pixel. A program must therefore be current before a quad is drawn, and the texture must be bound
// before it is verified.
gles_api_fixture *gles2_api_fixture_create_sized(qarn_utf_suite *suite, int32_t width, int32_t height,
                                                 const int32_t color_sizes[4], int32_t depth_size,
                                                 int32_t stencil_size, int32_t samples)
{
    return gles_api_fixture_create(suite, 2, EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_PBUFFER_BIT, width, height,
                                   color_sizes, depth_size, stencil_size, samples);
}

void *gles2_api_fixture_create(qarn_utf_suite *suite)
{
    return gles_api_fixture_create_default(suite, 2);
}

void *gles2_api_large_fbo_fixture_create(qarn_utf_suite *suite)
{
    static const int32_t rgba8888[4] = {8, 8, 8, 8};
    return gles2_api_fixture_create_sized(suite, 128, 128, rgba8888, 0, 0, 0);
}

void gles2_api_fixture_destroy(qarn_utf_suite *suite)
{
    /* An error a test left pending is named before the fixture goes. */
    const GLenum err = glGetError();
    // One glGetError call returns one recorded code, so a single pending error is named here; a
    // code outside the name table prints as "unknown enum".
    if (err != GL_NO_ERROR)
    {
        QARN_UTF_EXPECT_U(err, ==, 0, "%s", gles_api_enum_to_string(err));
    }
    gles_apip_fixture_destroy(suite);
}

/* ---- Programs --------------------------------------------------------------------------- */

namespace
{
const int32_t log_size = 4096;

/* The shader, compiled; 0 with the reason printed when it does not compile. */
GLuint compile_shader(GLenum kind, const char *text, char *log, const char *what)
{
    // If glCreateShader yields 0, the queries below fail and status keeps its initial 0, so this
    // too ends in the failure branch, where deleting shader 0 is a no-op.
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, NULL);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0)
    {
        // Terminating the buffer first keeps the message printable even if GL writes nothing into
        // it.
        log[0] = '\0';
        glGetShaderInfoLog(shader, log_size - 1, NULL, log);
        qarn_tpi_printf("gles2_api_create_program: Unable to compile %s shader - reason: \n%s\n", what, log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The corners run counter-clockwise from the bottom left at depth 0.5. quad_texcoords follows the
// same corner order, so texture coordinate (0, 0) lands at the bottom left and texel row 0 becomes
// the lowest row read back.
const float fullscreen_positions[12] = {-1, -1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f};
const float quad_texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
// Two triangles share the diagonal from corner 0 to corner 2. Position and coordinate arrays for
// these indices must therefore list the corners around the quad, not in strip order.
const GLushort quad_indices[6] = {0, 1, 2, 0, 2, 3};

/* Per cube face, the direction of each corner of the full-screen quad. */
const float cube_face_directions[6][12] = {
    {1, 1, 1, 1, 1, -1, 1, -1, -1, 1, -1, 1},     /* +X */
    {-1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1}, /* -X */
    {-1, 1, -1, 1, 1, -1, 1, 1, 1, -1, 1, 1},     /* +Y */
    {-1, -1, 1, 1, -1, 1, 1, -1, -1, -1, -1, -1}, /* -Y */
    {-1, 1, 1, 1, 1, 1, 1, -1, 1, -1, -1, 1},     /* +Z */
    {1, 1, -1, -1, 1, -1, -1, -1, -1, 1, -1, -1}, /* -Z */
};

GLuint current_program(void)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return static_cast<GLuint>(program);
}

// Buffer names as glGetIntegerv delivers them, signed; they are cast back to GLuint when bound
// again.
struct buffer_bindings
{
    GLint array;
    GLint element;
};

// While a buffer is bound, GL reads the pointer given to glVertexAttribPointer or glDrawElements
// as an offset into that buffer. Both targets are cleared so that the client arrays are read as
// memory, and the old names are returned for rebind_buffers.
buffer_bindings unbind_buffers(void)
{
    buffer_bindings saved = {0, 0};
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &saved.array);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &saved.element);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return saved;
}

void rebind_buffers(const buffer_bindings &saved)
{
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved.array));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(saved.element));
}

/* Enables "position" with the positions; its location, which a program without it makes -1. */
GLint set_positions(GLuint program, const float *positions)
{
    const GLint position = glGetAttribLocation(program, "position");
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    // GL keeps the pointer and reads the memory at the draw call, so the positions must stay alive
    // until then. Stride 0 means tightly packed triples.
    glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, positions);
    return position;
}

/* Draws with "in_tex0" fed from the coordinates when the program has it. */
void draw_with_texcoords(GLuint program, const float *texcoords, GLint components)
{
    // A location of -1 means the linked program has no active "in_tex0"; the quad is then drawn
    // from positions alone. The component count is 2 for flat coordinates and 3 for cube
    // directions.
    const GLint in_tex0 = glGetAttribLocation(program, "in_tex0");
    if (in_tex0 >= 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(in_tex0));
        glVertexAttribPointer(static_cast<GLuint>(in_tex0), components, GL_FLOAT, GL_FALSE, 0, texcoords);
    }
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quad_indices);
    if (in_tex0 >= 0)
    {
        glDisableVertexAttribArray(static_cast<GLuint>(in_tex0));
    }
}
} // namespace

// One log buffer serves both compile steps and the link step, and each exit after its allocation
// frees it. Since glUseProgram runs only after a successful link, a failure leaves the previously
// current program in place.
GLuint gles2_api_create_program(const char *vertex_shader, const char *fragment_shader)
{
    if (vertex_shader == NULL || fragment_shader == NULL)
    {
        qarn_tpi_printf("gles2_api_create_program: Invalid input parameters\n");
        return 0;
    }
    char *log = static_cast<char *>(malloc(log_size));
    if (log == NULL)
    {
        qarn_tpi_printf("gles2_api_create_program: Unable to allocate %i bytes.\n", log_size);
        return 0;
    }
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_shader, log, "vertex");
    if (vs == 0)
    {
        free(log);
        return 0;
    }
    const GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_shader, log, "fragment");
    if (fs == 0)
    {
        glDeleteShader(vs);
        free(log);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0)
    {
        log[0] = '\0';
        glGetProgramInfoLog(program, log_size - 1, NULL, log);
        qarn_tpi_printf("gles2_api_create_program: Unable to link program - reason: \n%s\n\n", log);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        free(log);
        return 0;
    }
    // glUniform calls act on the current program, so it must be made current before the defaults
    // are set. The identity "mvp" leaves positions unchanged and the white "color" leaves a
    // multiplied colour unchanged; a program lacking either uniform skips that step.
    glUseProgram(program);
    const GLint mvp = glGetUniformLocation(program, "mvp");
    if (mvp >= 0)
    {
        static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(mvp, 1, GL_FALSE, identity);
    }
    const GLint color = glGetUniformLocation(program, "color");
    if (color >= 0)
    {
        glUniform4f(color, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    free(log);
    return program;
}

/* ---- Quads ------------------------------------------------------------------------------- */

void gles2_api_draw_quad(const float *positions)
{
    // Saving and clearing the bindings has to precede set_positions, because the attribute
    // captures the array buffer binding at the moment its pointer is set.
    const buffer_bindings saved = unbind_buffers();
    set_positions(current_program(), positions);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quad_indices);
    rebind_buffers(saved);
}

void gles2_api_draw_fullscreen_quad(void)
{
    gles2_api_draw_quad(fullscreen_positions);
}

void gles2_api_draw_textured_fullscreen_quad(void)
{
    const GLuint program = current_program();
    const buffer_bindings saved = unbind_buffers();
    const GLint position = set_positions(program, fullscreen_positions);
    draw_with_texcoords(program, quad_texcoords, 2);
    glDisableVertexAttribArray(static_cast<GLuint>(position));
    rebind_buffers(saved);
}

// The face doubles as a row selector, so it must be one of the six face enums, which are
// consecutive. The buffer bindings are not touched here: both must be 0 on entry for the client
// arrays to be read as memory.
void gles2_api_draw_cube_face_quad(GLenum face)
{
    QARN_UTF_ASSERT(face >= 0x8515 && face <= 0x851A);
    const GLuint program = current_program();
    const GLint position = set_positions(program, fullscreen_positions);
    // For example, 0x8518 minus 0x8515 gives row 3, the -Y face. Each row starts with the
    // direction that cube-map selection turns into s = 0, t = 0 of its face, so texel row 0 is
    // drawn at the bottom, as with a 2D texture.
    draw_with_texcoords(program, cube_face_directions[face - GL_TEXTURE_CUBE_MAP_POSITIVE_X], 3);
    glDisableVertexAttribArray(static_cast<GLuint>(position));
}

// Shifts the quad by (dx, dy) in the positions themselves, leaving depth and the caller's quad
// unchanged. It expects both buffer bindings to be 0, and on return the given unit is still active
// with the texture still bound to it.
void gles2_api_draw_textured_quad_unit(const gles2_api_textured_quad *quad, GLuint texture, GLenum unit,
                                       float dx, float dy)
{
    float positions[12];
    for (int i = 0; i < 4; i++)
    {
        positions[3 * i] = quad->vertices[i][0] + dx;
        positions[3 * i + 1] = quad->vertices[i][1] + dy;
        positions[3 * i + 2] = quad->vertices[i][2];
    }
    const GLuint program = current_program();
    const GLint position = set_positions(program, positions);
    const GLint in_tex0 = glGetAttribLocation(program, "in_tex0");
    if (in_tex0 >= 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(in_tex0));
        glVertexAttribPointer(static_cast<GLuint>(in_tex0), 2, GL_FLOAT, GL_FALSE, 0, quad_texcoords);
    }
    // A sampler uniform takes the unit's index, not its enum: GL_TEXTURE2 becomes 2. If the
    // program has no "diffuse", the location is -1 and GL ignores the call silently.
    glUniform1i(glGetUniformLocation(program, "diffuse"), static_cast<GLint>(unit - GL_TEXTURE0));
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quad_indices);
    if (in_tex0 >= 0)
    {
        glDisableVertexAttribArray(static_cast<GLuint>(in_tex0));
    }
    glDisableVertexAttribArray(static_cast<GLuint>(position));
}

void gles2_api_draw_textured_quad(const gles2_api_textured_quad *quad, GLuint texture, float dx, float dy)
{
    gles2_api_draw_textured_quad_unit(quad, texture, GL_TEXTURE0, dx, dy);
}

/* ---- Texture verification and framebuffer status ------------------------------------------ */

bool gles2_api_verify_texture(qarn_utf_suite *suite, GLenum target, int32_t width, int32_t height,
                              const gles_api_color *expected, bool compare_alpha, bool srgb, float epsilon)
{
    // The read-back further down also expects a clean error state, so an error left by the caller
    // is reported here under its own message.
    QARN_UTF_EXPECT_U(0, ==, glGetError(), "GL error on entry to gles2_api_verify_texture");
    GLint viewport[4] = {0, 0, 0, 0};
    GLfloat clear_color[4] = {0, 0, 0, 0};
    GLint framebuffer_binding = 0;
    GLint renderbuffer_binding = 0;
    // The viewport, clear colour and both object bindings are saved because the steps below change
    // them; they are put back at the end.
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_binding);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_binding);

    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // Eight bits per channel set the comparison's tolerance, since gles_api_color_compare asks the
    // bound framebuffer for its channel sizes.
    glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* GL_RGBA8 */, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);

    glClearColor(0.83f, 0.12f, 0.67f, 0.9f);
    // Pixels the quad fails to cover keep this clear colour and are compared like the others. The
    // clear does not depend on the viewport, so it may come before glViewport.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glViewport(0, 0, width, height);
    if (target == GL_TEXTURE_2D)
    {
        gles2_api_draw_textured_fullscreen_quad();
    }
    else
    {
        gles2_api_draw_cube_face_quad(target);
    }

    gles_api_backbuffer image;
    memset(&image, 0, sizeof(image));
    gles_api_get_backbuffer(suite, &image, 0, 0, width, height);
    bool result = true;
    // In this mode neither the GL error nor the pixels are checked and the result stays true. The
    // comparison has to run while the temporary framebuffer is still bound, as it queries that
    // framebuffer's channel sizes.
    if (!gles_api_resfail_mode(suite))
    {
        QARN_UTF_EXPECT_U(0, ==, glGetError(), "GL error inside gles2_api_verify_texture");
        uint32_t mismatches = 0;
        for (int32_t y = 0; y < height && width > 0; y++)
        {
            for (int32_t x = 0; x < width; x++)
            {
                // This is a copy, so the sRGB conversion leaves the caller's array unchanged. At
                // width 4, pixel (1, 2) uses entry 2 * 4 + 1 = 9.
                gles_api_color wanted =
                    expected[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                if (srgb)
                {
                    gles_api_color_srgb_to_linear(&wanted);
                }
                const gles_api_color actual = gles_api_get_backbuffer_pixel(&image, x, y);
                const bool matched = compare_alpha ? gles_api_color_compare(actual, wanted, epsilon)
                                                   : gles_api_color_compare_rgb(actual, wanted, epsilon);
                if (matched)
                {
                    continue;
                }
                // The first mismatch is reported with its position and both colours; later ones
                // are merely counted, so a wholly wrong image gives one detailed message and one
                // total.
                if (mismatches == 0)
                {
                    if (compare_alpha)
                    {
                        gles_api_check_backbuffer_pixel_4f(&image, x, y, __FILE__, __LINE__, wanted.r,
                                                           wanted.g, wanted.b, wanted.a, epsilon);
                    }
                    else
                    {
                        gles_api_check_backbuffer_pixel_3f(&image, x, y, __FILE__, __LINE__, wanted.r,
                                                           wanted.g, wanted.b, epsilon);
                    }
                }
                mismatches++;
            }
        }
        if (mismatches != 0)
        {
            qarn_utf_test_fail("%d pixels did not match in %s", static_cast<int>(mismatches),
                               gles_api_enum_to_string(target));
            result = false;
        }
    }

    // Deleting a bound framebuffer or renderbuffer resets its binding to 0, so the saved names are
    // bound again after the deletions.
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer_binding));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer_binding));
    QARN_UTF_EXPECT_U(0, ==, glGetError(), "GL error at end of gles2_api_verify_texture");
    return result;
}

// The caller passes its own file and line so that the message points at the test. The GL error is
// collected separately, because a bad target makes glCheckFramebufferStatus return 0 and record an
// error.
void gles2_api_check_framebuffer_status(GLenum target, GLenum expected, const char *file, int line)
{
    const GLenum status = glCheckFramebufferStatus(target);
    const GLenum err = glGetError();
    QARN_UTF_EXPECT_U(0, ==, err);
    qarn_utf_test_fail_unless(status == expected,
                              "Framebuffer status %s not expected (%04X != %04X), in %s:%d",
                              gles_api_enum_to_string(status), status, expected, file, line);
}
