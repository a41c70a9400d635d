/* "compressed_formats": one 2x2 image of each ETC1, ETC2 and EAC format, decoded by the
 * driver and compared with its expected colour. */

#include <GLES3/gl3.h>
/* After gl3.h, which defines what it needs. */
#include <GLES2/gl2ext.h>
#include <stdint.h>

#include "qarn_gles2_test_framework.h"
#include "qarn_gles3_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
const char vertex_text[] = "#version 300 es\nin vec4 position;\nin vec4 in_tex0;\nout vec4 texcoord0;\n"
                           "void main()\n{\n   texcoord0 = in_tex0;\n   gl_Position = position;\n}";
const char plain_fragment_text[] = "#version 300 es\nprecision highp float;\nin vec4 texcoord0;\n"
                                   "uniform highp sampler2D diffuse;\nout vec4 fragColor;\nvoid main()\n{\n"
                                   "   fragColor = texture(diffuse, texcoord0.xy);\n}";
// Signed formats sample in -1 to 1, while the expected bytes stand for 0 to 1, so red is remapped:
// -1 becomes 0, 0 becomes 0.5 and 1 stays 1. An expected 76 is 76 / 255 = 0.298, which corresponds
// to a sample of about -0.404.
const char signed_r_fragment_text[] =
    "#version 300 es\nprecision highp float;\nin vec4 texcoord0;\n"
    "uniform highp sampler2D diffuse;\nout vec4 fragColor;\nvoid main()\n{\n"
    "   fragColor = texture(diffuse, texcoord0.xy);\n"
    "   fragColor.x = fragColor.x * 0.5 + 0.5;\n}";
// Remaps green as well as red. Without it an expected green of 0 could not be told from a negative
// sample clamped to 0; here it takes a sample of -1, as -1 * 0.5 + 0.5 = 0.
const char signed_rg_fragment_text[] =
    "#version 300 es\nprecision highp float;\nin vec4 texcoord0;\n"
    "uniform highp sampler2D diffuse;\nout vec4 fragColor;\nvoid main()\n{\n"
    "   fragColor = texture(diffuse, texcoord0.xy);\n"
    "   fragColor.x = fragColor.x * 0.5 + 0.5;\n"
    "   fragColor.y = fragColor.y * 0.5 + 0.5;\n}";

// One row of the table: the compressed image, the colour it must decode to, and how the test draws
// and compares it.
struct compressed_format_case
{
    uint32_t format;
    uint8_t srgb;
    uint8_t compare_alpha;
    // Large enough for the 16-byte formats. The 8-byte ones fill the first half and leave the rest
    // zero; the upload passes the computed size, so GL does not read that tail.
    uint8_t data[16];
    // Red, green, blue and alpha as bytes, after any remapping by the fragment shader.
    uint8_t expected[4];
    float epsilon;
    const char *fragment;
};

// Each sRGB entry reuses the data and expected colour of its linear counterpart. That works
// because 0 and 255 are the same in both encodings; a mid-range colour would need separate
// expectations. Alpha is compared just for the formats that store it, and only the two signed
// formats need a remapping shader.
const compressed_format_case cases[] = {
    {GL_COMPRESSED_R11_EAC,
     0,
     0,
     {0x4a, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     {76, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_SIGNED_R11_EAC,
     0,
     0,
     {0xcb, 0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     {76, 0, 0, 255},
     1e-5f,
     signed_r_fragment_text},
    {GL_COMPRESSED_RG11_EAC,
     0,
     0,
     {0x2e, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_SIGNED_RG11_EAC,
     0,
     0,
     {0xae, 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0x00, 0x49, 0x24, 0x92, 0x49, 0x24, 0x92},
     {255, 0, 0, 255},
     1e-5f,
     signed_rg_fragment_text},
    {GL_COMPRESSED_RGB8_ETC2,
     0,
     0,
     {0x7e, 0x80, 0x04, 0x7f, 0x00, 0x07, 0xe0, 0x00},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_SRGB8_ETC2,
     1,
     0,
     {0x7e, 0x80, 0x04, 0x7f, 0x00, 0x07, 0xe0, 0x00},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2,
     0,
     1,
     {0xf8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2,
     1,
     1,
     {0xf8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_RGBA8_ETC2_EAC,
     0,
     1,
     {0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7e, 0x80, 0x04, 0x7f, 0x00, 0x07, 0xe0, 0x00},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC,
     1,
     1,
     {0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7e, 0x80, 0x04, 0x7f, 0x00, 0x07, 0xe0, 0x00},
     {255, 0, 0, 255},
     1e-5f,
     plain_fragment_text},
    {GL_ETC1_RGB8_OES,
     0,
     0,
     {0xf8, 0x00, 0x00, 0x02, 0xff, 0xff, 0x00, 0x00},
     {255, 0, 0, 255},
     0.005f,
     plain_fragment_text},
};
} // namespace

// Returns the bytes of a single 4x4 block, not of an image of arbitrary size, as it takes no
// dimensions. A 2x2 image still occupies one whole block, so the result is right here; an 8x8
// image would need four times as much.
uint32_t gles3_api_test_etc2_compute_size(uint32_t format)
{
    int32_t bpb = 0;
    switch (format)
    {
    // One 64-bit block: a single EAC channel, or RGB colour. The punch-through formats belong here
    // too, since their alpha is coded inside the colour block.
    case GL_COMPRESSED_R11_EAC:
    case GL_COMPRESSED_SIGNED_R11_EAC:
    case GL_COMPRESSED_RGB8_ETC2:
    case GL_COMPRESSED_SRGB8_ETC2:
    case GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2:
    case GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2:
    case GL_ETC1_RGB8_OES:
        bpb = 8;
        break;
    // Two 64-bit blocks per 4x4 texels: one for each EAC channel, or one for alpha followed by one
    // for colour.
    case GL_COMPRESSED_RG11_EAC:
    case GL_COMPRESSED_SIGNED_RG11_EAC:
    case GL_COMPRESSED_RGBA8_ETC2_EAC:
    case GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC:
        bpb = 16;
        break;
    // Leaves 0, which the assertion below rejects, so a format added to the table must be added to
    // this switch too.
    default:
        break;
    }
    QARN_UTF_ASSERT_I(bpb, >, 0, "Invalid ETC1/ETC2 format in gles3_api_test_etc2_compute_size");
    return static_cast<uint32_t>(bpb);
}

// A single texture object serves every case: each pass replaces its level 0 with another format,
// while the binding and sampling parameters set before the loop stay in force. The program is
// built anew per pass because the fragment shader depends on the format.
void gles3_api_test_compressed_formats(qarn_utf_suite *suite)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    QARN_UTF_EXPECT_U(0, ==, glGetError());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Needed for more than exact texels: the default minification filter uses mipmaps, and with
    // only level 0 uploaded the texture would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    for (const compressed_format_case &entry : cases)
    {
        const GLuint program = gles2_api_create_program(vertex_text, entry.fragment);
        QARN_UTF_ASSERT_U(0, !=, program);
        QARN_UTF_ASSERT_U(glGetError(), ==, 0);

        /* Every pixel of the 2x2 image decodes to the same colour. */
        gles_api_color colors[4];
        for (gles_api_color &color : colors)
        {
            color = gles_api_color_make_4ub(entry.expected[0], entry.expected[1], entry.expected[2],
                                            entry.expected[3]);
        }
        const uint32_t bytes = gles3_api_test_etc2_compute_size(entry.format);
        // Width and height are the real 2x2 size, not rounded up to the block, but the byte count
        // must be that of the whole block; GL answers any other size with GL_INVALID_VALUE.
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, entry.format, 2, 2, 0, static_cast<GLsizei>(bytes),
                               entry.data);
        // Also catches a driver that does not accept the format, which matters for ETC1 because
        // its enum comes from an extension.
        QARN_UTF_EXPECT_U(glGetError(), ==, 0);
        gles2_api_verify_texture(suite, GL_TEXTURE_2D, 2, 2, colors, entry.compare_alpha != 0,
                                 entry.srgb != 0, entry.epsilon);
        glDeleteProgram(program);
    }
    QARN_UTF_EXPECT_U(glGetError(), ==, 0);
}
