/* Scenario program for the OpenGL ES read-back and the OpenGL ES 2 utilities on the driver:
 * read-backs of 8-bit, sRGB, half-float and unsigned-integer attachments with their real pixel
 * sizes, a read-back that starts with an error pending, texture verification with a matching
 * and a wrong texture (plain and sRGB), the cube-face, framebuffer-status and program-building
 * failures. Run through the expectations checker (gles_readback_scenario.txt) and, for the
 * texts of its failures, run_and_match.cmake. */

#include <GLES3/gl3.h>
#include <stdlib.h>
#include <string.h>

#include "qarn_gles2_test_framework.h"
#include "qarn_tpi.h"
#include "qarn_utf_check.h"

namespace
{
/* A framebuffer object with one renderbuffer of that format, bound for drawing and reading. */
struct target
{
    GLuint framebuffer;
    GLuint renderbuffer;
};

// Leaves the new framebuffer bound, so the clears and read-backs that follow work on it and most
// callers can ignore the returned names.
target make_target(GLenum internal_format, GLsizei width, GLsizei height)
{
    target t = {0, 0};
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glGenRenderbuffers(1, &t.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, t.renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, internal_format, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.renderbuffer);
    // Fatal, because a format the driver cannot render to would make every later check in the test
    // meaningless.
    QARN_UTF_ASSERT_U(glCheckFramebufferStatus(GL_FRAMEBUFFER), ==, GL_FRAMEBUFFER_COMPLETE);
    QARN_UTF_ASSERT_U(glGetError(), ==, GL_NO_ERROR);
    // The viewport is context state and does not follow a framebuffer binding; without this it
    // would keep the size of the surface.
    glViewport(0, 0, width, height);
    return t;
}

void expect_layout(const gles_api_backbuffer &img, int32_t width, int32_t height, GLenum format, GLenum type,
                   uint32_t bytes)
{
    QARN_UTF_EXPECT_I(img.width, ==, width);
    QARN_UTF_EXPECT_I(img.height, ==, height);
    QARN_UTF_EXPECT_U(img.format, ==, format);
    QARN_UTF_EXPECT_U(img.type, ==, type);
    QARN_UTF_EXPECT_U(img.bytes_per_pixel, ==, bytes);
}

// Reads back a plain 8-bit target and runs the pixel helpers over it. The clear gives all pixels
// the same colour, so position matters only for staying inside the image.
void rgba8_renderbuffer(qarn_utf_suite *suite)
{
    make_target(GL_RGBA8, 8, 4);
    glClearColor(1.0f, 0.5f, 0.0f, 0.2f);
    glClear(GL_COLOR_BUFFER_BIT);
    gles_api_backbuffer img;
    gles_api_get_whole_backbuffer(suite, &img);
    expect_layout(img, 8, 4, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    QARN_UTF_EXPECT(
        gles_api_check_backbuffer_pixel_4f(&img, 7, 3, __FILE__, __LINE__, 1.0f, 0.5f, 0.0f, 0.2f, 1e-5f));
    QARN_UTF_EXPECT(
        gles_api_check_backbuffer_pixel_3f(&img, 0, 0, __FILE__, __LINE__, 1.0f, 0.5f, 0.0f, 1e-5f));
    gles_api_check_backbuffer_pixel_packed(&img, 3, 2, __FILE__, __LINE__,
                                           gles_api_color_make_4f(1.0f, 0.5f, 0.0f, 0.2f));
    // All 8 * 4 = 32 pixels match the reference colour, and a reference with another green matches
    // none.
    QARN_UTF_EXPECT_U(gles_api_count_backbuffer_ref_color(&img, 1.0f, 0.5f, 0.0f), ==, 32);
    QARN_UTF_EXPECT_U(gles_api_count_backbuffer_ref_color(&img, 1.0f, 0.0f, 0.0f), ==, 0);
    /* A wrong colour is told apart. */
    QARN_UTF_EXPECT(!gles_api_color_compare(gles_api_get_backbuffer_pixel(&img, 1, 1),
                                            gles_api_color_make_4f(1.0f, 0.5f, 0.0f, 0.3f), 1e-5f));
}

void srgb_renderbuffer(qarn_utf_suite *suite)
{
    // The clear colour is linear and the driver encodes it on write, while the read-back returns
    // the stored bytes as they are. That is why 0.214 is compared as 0.5 first and as 0.214 only
    // after decoding.
    make_target(GL_SRGB8_ALPHA8, 4, 4);
    /* Linear 0.214 is stored as sRGB 0.5 (byte 127 or 128). */
    glClearColor(0.2140f, 0.2140f, 0.2140f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    gles_api_backbuffer img;
    gles_api_get_whole_backbuffer(suite, &img);
    expect_layout(img, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    QARN_UTF_EXPECT(
        gles_api_check_backbuffer_pixel_3f(&img, 3, 3, __FILE__, __LINE__, 0.5f, 0.5f, 0.5f, 1e-5f));
    gles_api_color decoded = gles_api_get_backbuffer_pixel(&img, 2, 1);
    // Converts in place. Byte 127 decodes to about 0.212 and byte 128 to about 0.216, so the
    // tolerance of 0.005 accepts either rounding.
    gles_api_color_srgb_to_linear(&decoded);
    QARN_UTF_EXPECT(
        gles_api_color_compare_rgb(decoded, gles_api_color_make_3f(0.214f, 0.214f, 0.214f), 0.005f),
        "decoded %f", decoded.r);
}

void rgba16f_renderbuffer(qarn_utf_suite *suite)
{
    make_target(GL_RGBA16F, 6, 3);
    // 2.0 and -1.0 lie outside 0 to 1, so a read-back through a normalized 8-bit format would
    // clamp them and be noticed. All four values are exact in half precision, which allows the
    // comparisons with == below.
    glClearColor(0.25f, 2.0f, -1.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    gles_api_backbuffer img;
    gles_api_get_whole_backbuffer(suite, &img);
    // Half floats are read as full floats: four components of 4 bytes make 16 bytes a pixel.
    expect_layout(img, 6, 3, GL_RGBA, GL_FLOAT, 16);
    QARN_UTF_EXPECT_U(glGetError(), ==, GL_NO_ERROR, "the read-back's own glReadPixels");
    /* The last pixel, found at 16 bytes a pixel. */
    const gles_api_color c = gles_api_get_backbuffer_pixel(&img, 5, 2);
    // Pixel (5,2) is number 2 * 6 + 5 = 17. Counted at 4 bytes a pixel it would start at byte 68,
    // the green of pixel 4, and red would come out as 2.0.
    QARN_UTF_EXPECT_F(c.r, ==, 0.25f);
    QARN_UTF_EXPECT_F(c.g, ==, 2.0f);
    QARN_UTF_EXPECT_F(c.b, ==, -1.0f);
    QARN_UTF_EXPECT_F(c.a, ==, 0.5f);
    // The packed form clamps to 0 to 1 and scales to a byte, with red lowest: 0.25 gives 0x40, 2.0
    // gives 0xFF, -1.0 gives 0x00 and 0.5 gives 0x80.
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_pixel_raw(&img, 5, 2), ==, 0x8000FF40u);
}

void rgba32ui_renderbuffer(qarn_utf_suite *suite)
{
    make_target(GL_RGBA32UI, 5, 2);
    // 70000 does not fit 16 bits and 4000000000 does not fit a signed 32-bit integer, so a
    // narrower or signed read would change them. Both are exact as a float, so == is fair.
    const GLuint value[4] = {1, 70000, 3, 4000000000u};
    // An integer attachment needs the unsigned form of the clear; glClear with a float colour is
    // undefined for it.
    glClearBufferuiv(GL_COLOR, 0, value);
    gles_api_backbuffer img;
    gles_api_get_whole_backbuffer(suite, &img);
    expect_layout(img, 5, 2, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16);
    QARN_UTF_EXPECT_U(glGetError(), ==, GL_NO_ERROR, "the read-back's own glReadPixels");
    const gles_api_color c = gles_api_get_backbuffer_pixel(&img, 4, 1);
    QARN_UTF_EXPECT_F(c.r, ==, 1.0f);
    QARN_UTF_EXPECT_F(c.g, ==, 70000.0f);
    QARN_UTF_EXPECT_F(c.a, ==, 4000000000.0f);
    // Integers are not scaled when packed but limited to a byte: 1 and 3 stay, while 70000 and
    // 4000000000 become 0xFF.
    QARN_UTF_EXPECT_U(gles_api_get_backbuffer_pixel_raw(&img, 4, 1), ==, 0xFF03FF01u);
}

/* Expected Fail: the clean-state check names the pending error, and the integer attachment is
 * still read as integers. */
void pending_error_keeps_the_format(qarn_utf_suite *suite)
{
    make_target(GL_RGBA32UI, 2, 2);
    const GLuint value[4] = {7, 8, 9, 10};
    glClearBufferuiv(GL_COLOR, 0, value);
    // Raised after the clear and left unread, so the read-back begins with an error that is not
    // its own and must not take it for a failed format query.
    glEnable(0x0500);
    gles_api_backbuffer img;
    // Zeroed so that the report prints defined values even if the read-back fills nothing in.
    memset(&img, 0, sizeof(img));
    gles_api_get_backbuffer(suite, &img, 0, 0, 2, 2);
    const GLenum after = glGetError();
    // Read as integers, the texel 7, 8, 9, 10 packs to 0x0A090807, which prints as 168364039.
    qarn_utf_printf("pending error read-back: format %#x, error after %#x, pixel %u\n", img.format, after,
                    gles_api_get_backbuffer_pixel_raw(&img, 1, 1));
}

/* Expected Fail: a negative size is refused before any memory is asked for. */
void negative_size_is_refused(qarn_utf_suite *suite)
{
    gles_api_backbuffer img;
    memset(&img, 0, sizeof(img));
    // The call is expected to end the test, so the failure after it is reached only if a negative
    // width was accepted.
    gles_api_get_backbuffer(suite, &img, 0, 0, -4, 4);
    qarn_utf_test_fail("the read-back came back");
}

/* ---- Texture verification ----------------------------------------------------------------- */

const char textured_vs[] = "attribute vec3 position;\nattribute vec2 in_tex0;\nvarying vec2 tc;\n"
                           "void main()\n{\n\ttc = in_tex0;\n\tgl_Position = vec4(position, 1.0);\n}\n";
// A sampler uniform starts at 0, which is texture unit 0, the unit active by default and so the
// one texture_2x2 binds to.
const char textured_fs[] = "precision mediump float;\nvarying vec2 tc;\nuniform sampler2D diffuse;\n"
                           "void main()\n{\n\tgl_FragColor = texture2D(diffuse, tc);\n}\n";

// The texture stays bound on return, which the callers rely on: gles2_api_verify_texture is given
// a target and not a name.
GLuint texture_2x2(const GLubyte texels[16])
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The default minifying filter wants mipmaps, and with level 0 alone the texture would be
    // incomplete. Nearest filtering also returns the texels unmixed, so they can be compared one
    // by one.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

// Texels go by row from t = 0: (0,0) red, (1,0) green, (0,1) blue and (1,1) white. expected_colors
// lists the same order, so change the two together.
const GLubyte good_texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

void expected_colors(gles_api_color colors[4])
{
    colors[0] = gles_api_color_make_4f(1, 0, 0, 1);
    colors[1] = gles_api_color_make_4f(0, 1, 0, 1);
    colors[2] = gles_api_color_make_4f(0, 0, 1, 1);
    colors[3] = gles_api_color_make_4f(1, 1, 1, 1);
}

void verify_texture_matches(qarn_utf_suite *suite)
{
    // No test here calls glUseProgram, so the draws depend on gles2_api_create_program leaving the
    // new program in use.
    QARN_UTF_ASSERT_U(gles2_api_create_program(textured_vs, textured_fs), !=, 0);
    texture_2x2(good_texels);
    gles_api_color colors[4];
    expected_colors(colors);
    QARN_UTF_EXPECT(gles2_api_verify_texture(suite, GL_TEXTURE_2D, 2, 2, colors, true, false, 1e-5f));

    /* Texels of linear 0.214 match sRGB 0.5 when the sRGB flag is set, and only then. */
    const GLubyte dark[16] = {55, 55, 55, 255, 55, 55, 55, 255, 55, 55, 55, 255, 55, 55, 55, 255};
    // Byte 55 is 55 / 255 = 0.216 in linear terms, which encodes to about 0.502 and so lies within
    // 0.005 of the expected 0.5.
    texture_2x2(dark);
    gles_api_color half[4];
    for (gles_api_color &c : half)
    {
        c = gles_api_color_make_3f(0.5f, 0.5f, 0.5f);
    }
    QARN_UTF_EXPECT(gles2_api_verify_texture(suite, GL_TEXTURE_2D, 2, 2, half, false, true, 0.005f));
    QARN_UTF_EXPECT_U(glGetError(), ==, GL_NO_ERROR);
}

/* Expected Fail: one wrong texel gives one pixel message and the count; the state comes back. */
void verify_texture_one_wrong_pixel(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_U(gles2_api_create_program(textured_vs, textured_fs), !=, 0);
    GLubyte texels[16];
    memcpy(texels, good_texels, sizeof(texels));
    // Index 4 is the red byte of the second texel, at 4 bytes a texel. The other three texels stay
    // right, so exactly one pixel may be reported.
    texels[4] = 128; /* texel (1, 0): green becomes yellowish */
    texture_2x2(texels);
    gles_api_color colors[4];
    expected_colors(colors);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // A framebuffer other than the default is bound on purpose: restoring to 0 instead of the
    // earlier binding would then show in the report.
    target outer = make_target(GL_RGBA8, 16, 16);
    // An odd viewport that fits neither the 16x16 target nor the 2x2 texture, so it can come back
    // only by being saved and restored.
    glViewport(1, 2, 3, 4);
    const bool result = gles2_api_verify_texture(suite, GL_TEXTURE_2D, 2, 2, colors, true, false, 1e-5f);
    GLint bound = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    qarn_utf_printf("verify state: result %d, framebuffer restored %s, viewport %d %d %d %d\n",
                    result ? 1 : 0, static_cast<GLuint>(bound) == outer.framebuffer ? "yes" : "no",
                    viewport[0], viewport[1], viewport[2], viewport[3]);
}

/* Expected Fail: a face that is not a cube face ends the test. */
void cube_face_refused(qarn_utf_suite *)
{
    // A working program is made first, so that the refusal can be put down to the face alone.
    QARN_UTF_ASSERT_U(gles2_api_create_program(textured_vs, textured_fs), !=, 0);
    gles2_api_draw_cube_face_quad(GL_TEXTURE_2D);
    qarn_utf_test_fail("the draw came back");
}

/* Expected Fail: an object without attachments is not complete. */
void framebuffer_status_mismatch(qarn_utf_suite *)
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // The bind turns the generated name into a framebuffer object; with nothing attached, its
    // status cannot be complete.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // A fixed file name and line are passed in place of __FILE__ and __LINE__, so the reported
    // place does not move when this file is edited.
    gles2_api_check_framebuffer_status(GL_FRAMEBUFFER, GL_FRAMEBUFFER_COMPLETE, "here.cpp", 42);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Covers each stage that can fail: a NULL source, a fragment shader and then a vertex shader using
// an undeclared name, and a link. In the last pair both shaders compile, but `v` is a float in one
// and a vec4 in the other. Each must return 0.
void programs_that_do_not_build(qarn_utf_suite *)
{
    QARN_UTF_EXPECT_U(gles2_api_create_program(NULL, textured_fs), ==, 0);
    QARN_UTF_EXPECT_U(gles2_api_create_program(textured_vs, "void main() { gl_FragColor = nothing; }"), ==,
                      0);
    QARN_UTF_EXPECT_U(gles2_api_create_program("void main() { gl_Position = nothing; }", textured_fs), ==, 0);
    /* The varying has no writer in this vertex shader's twin: linking fails. */
    QARN_UTF_EXPECT_U(gles2_api_create_program("varying float v;\nvoid main() { gl_Position = vec4(0.0); }",
                                               "precision mediump float;\nvarying vec4 v;\n"
                                               "void main() { gl_FragColor = v; }"),
                      ==, 0);
    // Failures to compile or link are read from the objects' status, so they must leave no GL
    // error for the teardown to find.
    QARN_UTF_EXPECT_U(glGetError(), ==, GL_NO_ERROR);
}

/* The quad helpers leave the buffer bindings as they found them and draw where they should. */
void quads_draw_and_restore(qarn_utf_suite *suite)
{
    static const char plain_vs[] =
        "attribute vec3 position;\nvoid main()\n{\n\tgl_Position = vec4(position, 1.0);\n}\n";
    static const char plain_fs[] = "precision mediump float;\nuniform vec4 color;\n"
                                   "void main()\n{\n\tgl_FragColor = color;\n}\n";
    QARN_UTF_ASSERT_U(gles2_api_create_program(plain_vs, plain_fs), !=, 0);
    GLuint buffers[2] = {0, 0};
    // Real buffer names are bound because a helper that simply reset the bindings to 0 would
    // otherwise look right.
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    /* The left half of the surface; "color" was set to white. */
    static const float left_half[12] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0};
    // The corners span x from -1 to 0 over the full height, so on the 16x16 surface columns 0 to 7
    // are filled. The positions are client memory, which GL would read as a buffer offset while an
    // array buffer is bound, so the helper has to change that binding and put it back.
    gles2_api_draw_quad(left_half);
    GLint array = 0;
    GLint element = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
    QARN_UTF_EXPECT_U(array, ==, buffers[0]);
    QARN_UTF_EXPECT_U(element, ==, buffers[1]);
    gles_api_backbuffer img;
    gles_api_get_whole_backbuffer(suite, &img);
    QARN_UTF_EXPECT_U(gles_api_count_backbuffer_ref_color(&img, 1, 1, 1), ==, 8 * 16);
    // Columns 7 and 8 are the two sides of the edge: the last white one and the first that keeps
    // the black clear colour.
    QARN_UTF_EXPECT(gles_api_check_backbuffer_pixel_3f(&img, 7, 15, __FILE__, __LINE__, 1, 1, 1, 1e-5f));
    QARN_UTF_EXPECT(gles_api_check_backbuffer_pixel_3f(&img, 8, 0, __FILE__, __LINE__, 0, 0, 0, 1e-5f));
    gles2_api_draw_fullscreen_quad();
    gles_api_get_whole_backbuffer(suite, &img);
    QARN_UTF_EXPECT_U(gles_api_count_backbuffer_ref_color(&img, 1, 1, 1), ==, 16 * 16);
}

struct scenario_test
{
    const char *name;
    qarn_utf_test_func function;
};

// Tests get their ids from their place in this table, starting at 1, so a new entry in the middle
// renumbers those after it.
const scenario_test tests[] = {
    {"rgba8_renderbuffer", rgba8_renderbuffer},
    {"srgb_renderbuffer", srgb_renderbuffer},
    {"rgba16f_renderbuffer", rgba16f_renderbuffer},
    {"rgba32ui_renderbuffer", rgba32ui_renderbuffer},
    {"pending_error_keeps_the_format", pending_error_keeps_the_format},
    {"negative_size_is_refused", negative_size_is_refused},
    {"verify_texture_matches", verify_texture_matches},
    {"verify_texture_one_wrong_pixel", verify_texture_one_wrong_pixel},
    {"cube_face_refused", cube_face_refused},
    {"framebuffer_status_mismatch", framebuffer_status_mismatch},
    {"programs_that_do_not_build", programs_that_do_not_build},
    {"quads_draw_and_restore", quads_draw_and_restore},
};

int build(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    // A single suite, so there is no previous one to chain to, and it is itself the head that the
    // run starts from.
    qarn_utf_suite *suite =
        qarn_utf_suite_create_with_flags(&suite_pool, "gles_readback", 1, gles2_api_fixture_create,
                                         gles2_api_fixture_destroy, result_set, NULL, 0x2);
    if (suite == NULL)
    {
        return 5;
    }
    uint32_t id = 1;
    for (const scenario_test &test : tests)
    {
        qarn_utf_test_add(suite, id++, test.name, test.function);
    }
    return qarn_utf_test_run_and_report(spec, suite, &result_pool, &suite_pool, &result_set);
}
} // namespace

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    // The status is kept until the platform layer has been shut down, and then becomes the exit
    // code.
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
