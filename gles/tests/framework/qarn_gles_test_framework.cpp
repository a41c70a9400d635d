/* Services of the OpenGL ES test framework: GL enumeration names for messages, the whole-word
 * extension search, the system-time line of every fixture, and the read-back of the current
 * read target with its colour comparison, pixel checks and PPM dumps. */

#include <GLES3/gl3.h>
#include <math.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <iterator>

#include "qarn_gles_test_framework.h"
#include "qarn_tpi.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

namespace
{
// Turns GL state and pixels into checks and messages. A read-back first asks the framebuffer for
// its component type, picks a matching glReadPixels pair, allocates from the suite's fixture pool
// and, when results are to be stored, writes a PPM dump. Later queries decode pixels through the
// layout kept in the record, as floats or as RGBA bytes. Comparisons take their tolerance from the
// channel sizes of the framebuffer bound at that moment, so compare before changing the binding.
// The dump numbering is held in two variables shared by successive read-backs.
struct gles_apip_enum_name
{
    uint32_t value;
    const char *name;
};

/* Ascending by value; where the headers give one value several names, the one listed here. */
const gles_apip_enum_name gles_apip_enum_names[] = {
    {0x0000, "GL_NO_ERROR"},
    {0x0001, "GL_ONE"},
    {0x0300, "GL_SRC_COLOR"},
    {0x0301, "GL_ONE_MINUS_SRC_COLOR"},
    {0x0302, "GL_SRC_ALPHA"},
    {0x0303, "GL_ONE_MINUS_SRC_ALPHA"},
    {0x0304, "GL_DST_ALPHA"},
    {0x0305, "GL_ONE_MINUS_DST_ALPHA"},
    {0x0306, "GL_DST_COLOR"},
    {0x0307, "GL_ONE_MINUS_DST_COLOR"},
    {0x0308, "GL_SRC_ALPHA_SATURATE"},
    {0x0500, "GL_INVALID_ENUM"},
    {0x0501, "GL_INVALID_VALUE"},
    {0x0502, "GL_INVALID_OPERATION"},
    {0x0505, "GL_OUT_OF_MEMORY"},
    {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
    {0x0900, "GL_CW"},
    {0x0901, "GL_CCW"},
    {0x0B12, "GL_SMOOTH_POINT_SIZE_RANGE"},
    {0x0D33, "GL_MAX_TEXTURE_SIZE"},
    {0x0D3A, "GL_MAX_VIEWPORT_DIMS"},
    {0x0DE1, "GL_TEXTURE_2D"},
    {0x1400, "GL_BYTE"},
    {0x1401, "GL_UNSIGNED_BYTE"},
    {0x1402, "GL_SHORT"},
    {0x1403, "GL_UNSIGNED_SHORT"},
    {0x1404, "GL_INT"},
    {0x1405, "GL_UNSIGNED_INT"},
    {0x1406, "GL_FLOAT"},
    {0x140B, "GL_HALF_FLOAT"},
    {0x1902, "GL_DEPTH_COMPONENT"},
    {0x1903, "GL_RED_EXT"},
    {0x1906, "GL_ALPHA"},
    {0x1907, "GL_RGB"},
    {0x1908, "GL_RGBA"},
    {0x1909, "GL_LUMINANCE"},
    {0x190A, "GL_LUMINANCE_ALPHA"},
    {0x2600, "GL_NEAREST"},
    {0x2601, "GL_LINEAR"},
    {0x2700, "GL_NEAREST_MIPMAP_NEAREST"},
    {0x2701, "GL_LINEAR_MIPMAP_NEAREST"},
    {0x2702, "GL_NEAREST_MIPMAP_LINEAR"},
    {0x2703, "GL_LINEAR_MIPMAP_LINEAR"},
    {0x2901, "GL_REPEAT"},
    {0x8001, "GL_CONSTANT_COLOR"},
    {0x8002, "GL_ONE_MINUS_CONSTANT_COLOR"},
    {0x8003, "GL_CONSTANT_ALPHA"},
    {0x8004, "GL_ONE_MINUS_CONSTANT_ALPHA"},
    {0x8006, "GL_FUNC_ADD"},
    {0x8007, "GL_MIN"},
    {0x8008, "GL_MAX"},
    {0x800A, "GL_FUNC_SUBTRACT"},
    {0x800B, "GL_FUNC_REVERSE_SUBTRACT"},
    {0x8033, "GL_UNSIGNED_SHORT_4_4_4_4"},
    {0x8034, "GL_UNSIGNED_SHORT_5_5_5_1"},
    {0x803C, "GL_ALPHA8_EXT"},
    {0x8040, "GL_LUMINANCE8_EXT"},
    {0x8045, "GL_LUMINANCE8_ALPHA8_EXT"},
    {0x8051, "GL_RGB8_OES"},
    {0x8052, "GL_RGB10_EXT"},
    {0x8056, "GL_RGBA4"},
    {0x8057, "GL_RGB5_A1"},
    {0x8058, "GL_RGBA8_OES"},
    {0x8059, "GL_RGB10_A2"},
    {0x806F, "GL_TEXTURE_3D_OES"},
    {0x8073, "GL_MAX_3D_TEXTURE_SIZE"},
    {0x80E1, "GL_BGRA_EXT"},
    {0x812F, "GL_CLAMP_TO_EDGE"},
    {0x81A5, "GL_DEPTH_COMPONENT16"},
    {0x81A6, "GL_DEPTH_COMPONENT24_OES"},
    {0x81A7, "GL_DEPTH_COMPONENT32_OES"},
    {0x8219, "GL_FRAMEBUFFER_UNDEFINED"},
    {0x8227, "GL_RG_EXT"},
    {0x8228, "GL_RG_INTEGER"},
    {0x8229, "GL_R8_EXT"},
    {0x822B, "GL_RG8_EXT"},
    {0x822D, "GL_R16F"},
    {0x822E, "GL_R32F"},
    {0x822F, "GL_RG16F"},
    {0x8230, "GL_RG32F"},
    {0x8231, "GL_R8I"},
    {0x8232, "GL_R8UI"},
    {0x8233, "GL_R16I"},
    {0x8234, "GL_R16UI"},
    {0x8235, "GL_R32I"},
    {0x8236, "GL_R32UI"},
    {0x8237, "GL_RG8I"},
    {0x8238, "GL_RG8UI"},
    {0x8239, "GL_RG16I"},
    {0x823A, "GL_RG16UI"},
    {0x823B, "GL_RG32I"},
    {0x823C, "GL_RG32UI"},
    {0x8363, "GL_UNSIGNED_SHORT_5_6_5"},
    {0x8368, "GL_UNSIGNED_INT_2_10_10_10_REV_EXT"},
    {0x8370, "GL_MIRRORED_REPEAT"},
    {0x83F0, "GL_COMPRESSED_RGB_S3TC_DXT1_EXT"},
    {0x83F1, "GL_COMPRESSED_RGBA_S3TC_DXT1_EXT"},
    {0x83F2, "GL_COMPRESSED_RGBA_S3TC_DXT3_ANGLE"},
    {0x83F3, "GL_COMPRESSED_RGBA_S3TC_DXT5_ANGLE"},
    {0x846D, "GL_ALIASED_POINT_SIZE_RANGE"},
    {0x84E8, "GL_MAX_RENDERBUFFER_SIZE"},
    {0x84F9, "GL_DEPTH_STENCIL_OES"},
    {0x84FA, "GL_UNSIGNED_INT_24_8_OES"},
    {0x8513, "GL_TEXTURE_CUBE_MAP"},
    {0x8515, "GL_TEXTURE_CUBE_MAP_POSITIVE_X"},
    {0x8516, "GL_TEXTURE_CUBE_MAP_NEGATIVE_X"},
    {0x8517, "GL_TEXTURE_CUBE_MAP_POSITIVE_Y"},
    {0x8518, "GL_TEXTURE_CUBE_MAP_NEGATIVE_Y"},
    {0x8519, "GL_TEXTURE_CUBE_MAP_POSITIVE_Z"},
    {0x851A, "GL_TEXTURE_CUBE_MAP_NEGATIVE_Z"},
    {0x8814, "GL_RGBA32F"},
    {0x8815, "GL_RGB32F"},
    {0x881A, "GL_RGBA16F"},
    {0x881B, "GL_RGB16F"},
    {0x8892, "GL_ARRAY_BUFFER"},
    {0x8893, "GL_ELEMENT_ARRAY_BUFFER"},
    {0x88EB, "GL_PIXEL_PACK_BUFFER"},
    {0x88EC, "GL_PIXEL_UNPACK_BUFFER"},
    {0x88F0, "GL_DEPTH24_STENCIL8_OES"},
    {0x8A11, "GL_UNIFORM_BUFFER"},
    {0x8C17, "GL_UNSIGNED_NORMALIZED"},
    {0x8C1A, "GL_TEXTURE_2D_ARRAY"},
    {0x8C3A, "GL_R11F_G11F_B10F"},
    {0x8C3B, "GL_UNSIGNED_INT_10F_11F_11F_REV"},
    {0x8C3D, "GL_RGB9_E5"},
    {0x8C3E, "GL_UNSIGNED_INT_5_9_9_9_REV"},
    {0x8C40, "GL_SRGB"},
    {0x8C41, "GL_SRGB8"},
    {0x8C43, "GL_SRGB8_ALPHA8"},
    {0x8C8E, "GL_TRANSFORM_FEEDBACK_BUFFER"},
    {0x8CAC, "GL_DEPTH_COMPONENT32F"},
    {0x8CAD, "GL_DEPTH32F_STENCIL8"},
    {0x8CD5, "GL_FRAMEBUFFER_COMPLETE_OES"},
    {0x8CD6, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_OES"},
    {0x8CD7, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_OES"},
    {0x8CD9, "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_OES"},
    {0x8CDA, "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_OES"},
    {0x8CDD, "GL_FRAMEBUFFER_UNSUPPORTED_OES"},
    {0x8CE0, "GL_COLOR_ATTACHMENT0"},
    {0x8CE1, "GL_COLOR_ATTACHMENT1"},
    {0x8CE2, "GL_COLOR_ATTACHMENT2"},
    {0x8CE3, "GL_COLOR_ATTACHMENT3"},
    {0x8D00, "GL_DEPTH_ATTACHMENT"},
    {0x8D20, "GL_STENCIL_ATTACHMENT"},
    {0x8D41, "GL_RENDERBUFFER"},
    {0x8D46, "GL_STENCIL_INDEX1_OES"},
    {0x8D47, "GL_STENCIL_INDEX4_OES"},
    {0x8D48, "GL_STENCIL_INDEX8"},
    {0x8D56, "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE"},
    {0x8D62, "GL_RGB565"},
    {0x8D64, "GL_ETC1_RGB8_OES"},
    {0x8D70, "GL_RGBA32UI"},
    {0x8D71, "GL_RGB32UI"},
    {0x8D76, "GL_RGBA16UI"},
    {0x8D77, "GL_RGB16UI"},
    {0x8D7C, "GL_RGBA8UI"},
    {0x8D7D, "GL_RGB8UI"},
    {0x8D82, "GL_RGBA32I"},
    {0x8D83, "GL_RGB32I"},
    {0x8D88, "GL_RGBA16I"},
    {0x8D89, "GL_RGB16I"},
    {0x8D8E, "GL_RGBA8I"},
    {0x8D8F, "GL_RGB8I"},
    {0x8D94, "GL_RED_INTEGER"},
    {0x8D98, "GL_RGB_INTEGER"},
    {0x8D99, "GL_RGBA_INTEGER"},
    {0x8DAD, "GL_FLOAT_32_UNSIGNED_INT_24_8_REV"},
    {0x8F36, "GL_COPY_READ_BUFFER"},
    {0x8F37, "GL_COPY_WRITE_BUFFER"},
    {0x8F94, "GL_R8_SNORM"},
    {0x8F95, "GL_RG8_SNORM"},
    {0x8F96, "GL_RGB8_SNORM"},
    {0x8F97, "GL_RGBA8_SNORM"},
    {0x8F9C, "GL_SIGNED_NORMALIZED"},
    {0x8FBD, "GL_SR8_EXT"},
    {0x8FBE, "GL_SRG8_EXT"},
    {0x906F, "GL_RGB10_A2UI"},
    {0x9270, "GL_COMPRESSED_R11_EAC"},
    {0x9271, "GL_COMPRESSED_SIGNED_R11_EAC"},
    {0x9272, "GL_COMPRESSED_RG11_EAC"},
    {0x9273, "GL_COMPRESSED_SIGNED_RG11_EAC"},
    {0x9274, "GL_COMPRESSED_RGB8_ETC2"},
    {0x9275, "GL_COMPRESSED_SRGB8_ETC2"},
    {0x9276, "GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2"},
    {0x9277, "GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2"},
    {0x9278, "GL_COMPRESSED_RGBA8_ETC2_EAC"},
    {0x9279, "GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC"},
    {0x9294, "GL_MULTIPLY_KHR"},
    {0x9295, "GL_SCREEN_KHR"},
    {0x9296, "GL_OVERLAY_KHR"},
    {0x9297, "GL_DARKEN_KHR"},
    {0x9298, "GL_LIGHTEN_KHR"},
    {0x9299, "GL_COLORDODGE_KHR"},
    {0x929A, "GL_COLORBURN_KHR"},
    {0x929B, "GL_HARDLIGHT_KHR"},
    {0x929C, "GL_SOFTLIGHT_KHR"},
    {0x929E, "GL_DIFFERENCE_KHR"},
    {0x92A0, "GL_EXCLUSION_KHR"},
    {0x92AD, "GL_HSL_HUE_KHR"},
    {0x92AE, "GL_HSL_SATURATION_KHR"},
    {0x92AF, "GL_HSL_COLOR_KHR"},
    {0x92B0, "GL_HSL_LUMINOSITY_KHR"},
    {0x93A1, "GL_BGRA8_EXT"},
    {0x93B0, "GL_COMPRESSED_RGBA_ASTC_4x4_KHR"},
    {0x93B1, "GL_COMPRESSED_RGBA_ASTC_5x4_KHR"},
    {0x93B2, "GL_COMPRESSED_RGBA_ASTC_5x5_KHR"},
    {0x93B3, "GL_COMPRESSED_RGBA_ASTC_6x5_KHR"},
    {0x93B4, "GL_COMPRESSED_RGBA_ASTC_6x6_KHR"},
    {0x93B5, "GL_COMPRESSED_RGBA_ASTC_8x5_KHR"},
    {0x93B6, "GL_COMPRESSED_RGBA_ASTC_8x6_KHR"},
    {0x93B7, "GL_COMPRESSED_RGBA_ASTC_8x8_KHR"},
    {0x93B8, "GL_COMPRESSED_RGBA_ASTC_10x5_KHR"},
    {0x93B9, "GL_COMPRESSED_RGBA_ASTC_10x6_KHR"},
    {0x93BA, "GL_COMPRESSED_RGBA_ASTC_10x8_KHR"},
    {0x93BB, "GL_COMPRESSED_RGBA_ASTC_10x10_KHR"},
    {0x93BC, "GL_COMPRESSED_RGBA_ASTC_12x10_KHR"},
    {0x93BD, "GL_COMPRESSED_RGBA_ASTC_12x12_KHR"},
    {0x93D0, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR"},
    {0x93D1, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x4_KHR"},
    {0x93D2, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5_KHR"},
    {0x93D3, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x5_KHR"},
    {0x93D4, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6_KHR"},
    {0x93D5, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x5_KHR"},
    {0x93D6, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x6_KHR"},
    {0x93D7, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x8_KHR"},
    {0x93D8, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x5_KHR"},
    {0x93D9, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x6_KHR"},
    {0x93DA, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x8_KHR"},
    {0x93DB, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x10_KHR"},
    {0x93DC, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x10_KHR"},
    {0x93DD, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12_KHR"},
};
} // namespace

// A binary search, so a new row must keep the table ascending. For 0x0503, which has no row, the
// search stops at 0x0505 and the inequality gives "unknown enum". A value shared by several
// meanings gets its single listed name: 0 prints as "GL_NO_ERROR" whatever it stood for.
const char *gles_api_enum_to_string(uint32_t value)
{
    const gles_apip_enum_name *end = std::end(gles_apip_enum_names);
    const gles_apip_enum_name *found = std::lower_bound(std::begin(gles_apip_enum_names), end, value,
                                                        [](const gles_apip_enum_name &entry, uint32_t wanted)
                                                        { return entry.value < wanted; });
    return found != end && found->value == value ? found->name : "unknown enum";
}

bool gles_apip_extension_in_list(const char *name, const char *extensions)
{
    // An empty name must be refused here, since strstr finds an empty string at every position.
    // NULL lists, such as a failed glGetString returns, count as holding no extensions.
    if (name == NULL || extensions == NULL || name[0] == '\0' || extensions[0] == '\0')
    {
        return false;
    }
    const size_t length = strlen(name);
    /* Each occurrence is stepped past by one character, so overlapping ones are seen too. */
    for (const char *at = strstr(extensions, name); at != NULL; at = strstr(at + 1, name))
    {
        // at[-1] is read only when the match is not at the start of the list. Searching "GL_a" in
        // "GL_a_b GL_a" rejects the first hit, which is followed by '_', and accepts the second,
        // which has a blank before it and the terminator after it.
        const bool starts_word = at == extensions || at[-1] == ' ';
        const bool ends_word = at[length] == ' ' || at[length] == '\0';
        if (starts_word && ends_word)
        {
            return true;
        }
    }
    return false;
}

bool gles_api_extension_supported(const char *name)
{
    // glGetString needs a current context; without one it yields NULL, which the search answers
    // with false.
    return gles_apip_extension_in_list(name, reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));
}

// A missing suite or test specification counts as the mode being off, so callers need no null
// checks of their own.
bool gles_api_resfail_mode(qarn_utf_suite *suite)
{
    return suite != NULL && suite->test_spec != NULL &&
           (suite->test_spec->run_flags & QARN_UTF_RUN_FLAG_RESFAIL) != 0;
}

void gles_api_print_system_time(qarn_utf_suite *suite)
{
    if (gles_api_resfail_mode(suite))
    {
        return;
    }
    const time_t now = time(NULL);
    // ctime_r needs room for at least 26 characters.
    char text[64];
    /* ctime's text, newline included, without its shared buffer. */
    if (ctime_r(&now, text) != NULL)
    {
        qarn_utf_log_info("System time: %s", text);
    }
}

/* ---- Read-back, colour comparison and PPM dumps ------------------------------------------- */

namespace
{
// One accepted format and type pair with its pixel size; gles_apip_bytes_per_pixel searches these
// rows.
struct gles_apip_format_entry
{
    uint32_t format;
    uint32_t type;
    uint32_t bytes_per_pixel;
};

/* The glReadPixels pairs the read-back knows, with the bytes of one pixel. */
const gles_apip_format_entry gles_api_format_table[] = {
    {GL_RGB, GL_UNSIGNED_BYTE, 3},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
    {GL_RGB, GL_UNSIGNED_INT_2_10_10_10_REV, 4},
    {GL_RGB, GL_FLOAT, 12},
    {GL_RGB, GL_HALF_FLOAT, 6},
    {GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, 4},
    {GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2},
    {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2},
    {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4},
    {GL_RGBA, GL_FLOAT, 16},
    {GL_RGBA, GL_HALF_FLOAT, 8},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2},
    {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1},
    {GL_ALPHA, GL_UNSIGNED_BYTE, 1},
    {0x80E1 /* GL_BGRA_EXT */, GL_UNSIGNED_BYTE, 4},
    {GL_RG, GL_UNSIGNED_BYTE, 2},
    {GL_RG, GL_FLOAT, 8},
    {GL_RG, GL_HALF_FLOAT, 4},
    {GL_RED, GL_UNSIGNED_BYTE, 1},
    {GL_RED, GL_FLOAT, 4},
    {GL_RED, GL_HALF_FLOAT, 2},
    {GL_RGBA_INTEGER, GL_INT, 16},
    {GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16},
    {GL_RGBA_INTEGER, GL_SHORT, 8},
    {GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8},
    {GL_RGBA_INTEGER, GL_BYTE, 4},
    {GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4},
    {GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4},
    {GL_RGB_INTEGER, GL_INT, 12},
    {GL_RGB_INTEGER, GL_UNSIGNED_INT, 12},
    {GL_RGB_INTEGER, GL_SHORT, 6},
    {GL_RGB_INTEGER, GL_UNSIGNED_SHORT, 6},
    {GL_RGB_INTEGER, GL_BYTE, 3},
    {GL_RGB_INTEGER, GL_UNSIGNED_BYTE, 3},
    {GL_RG_INTEGER, GL_INT, 8},
    {GL_RG_INTEGER, GL_UNSIGNED_INT, 8},
    {GL_RG_INTEGER, GL_SHORT, 4},
    {GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4},
    {GL_RG_INTEGER, GL_BYTE, 2},
    {GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2},
    {GL_RED_INTEGER, GL_INT, 4},
    {GL_RED_INTEGER, GL_UNSIGNED_INT, 4},
    {GL_RED_INTEGER, GL_SHORT, 2},
    {GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2},
    {GL_RED_INTEGER, GL_BYTE, 1},
    {GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1},
};
// Adding or removing a row means changing this count too, otherwise the build stops.
static_assert(sizeof(gles_api_format_table) / sizeof(gles_api_format_table[0]) == 47,
              "one row per known glReadPixels pair");

/* The test last dumped and how many dumps it has made; touched by the test thread only. */
const qarn_utf_test *dump_test;
// Goes into the dump's file name and returns to 0 when a different test makes a dump.
unsigned dump_count;

/* The record's layout; a hand-filled record (all 0) holds RGBA bytes. */
void pixel_layout(const gles_api_backbuffer *img, uint32_t *format, uint32_t *type, uint32_t *bytes)
{
    if (img->format == 0 && img->type == 0 && img->bytes_per_pixel == 0)
    {
        *format = GL_RGBA;
        *type = GL_UNSIGNED_BYTE;
        *bytes = 4;
        return;
    }
    *format = img->format;
    *type = img->type;
    *bytes = img->bytes_per_pixel;
}

// Rows are tightly packed and row 0 is the lowest one read. With width 4 and 4 bytes per pixel,
// (1, 2) lies at (2 * 4 + 1) * 4 = 36. Nothing is range-checked here; the callers do that first.
// The size_t arithmetic keeps large images from overflowing int.
const uint8_t *pixel_at(const gles_api_backbuffer *img, int32_t x, int32_t y, uint32_t bytes)
{
    return img->pixels +
           (static_cast<size_t>(y) * static_cast<size_t>(img->width) + static_cast<size_t>(x)) * bytes;
}

float unit_to_byte_scale(float value)
{
    // Written as a negated comparison so that NaN also becomes 0; converting NaN to an integer
    // later would be undefined.
    if (!(value > 0.0f))
    {
        return 0.0f;
    }
    // Rounds to the nearest byte: 0.5 gives floor(127.5 + 0.5) = 128.
    return value >= 1.0f ? 255.0f : floorf(value * 255.0f + 0.5f);
}

/* One pixel as RGBA floats: normalised for byte and float reads, the values themselves for
 * integer reads. Channels the layout lacks read 0 (alpha 1). */
gles_api_color decode_pixel(const gles_api_backbuffer *img, const uint8_t *p)
{
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t bytes = 0;
    pixel_layout(img, &format, &type, &bytes);
    // These defaults remain for layouts of fewer than four bytes that no branch below decodes:
    // they read as opaque black.
    gles_api_color c = {0.0f, 0.0f, 0.0f, 1.0f};
    if (format == GL_RGBA && type == GL_UNSIGNED_BYTE)
    {
        c = gles_api_color_make_4ub(p[0], p[1], p[2], p[3]);
    }
    else if (format == GL_RGBA && type == GL_FLOAT)
    {
        // Relies on gles_api_color being four floats in the order r, g, b, a, matching the 16
        // bytes of this layout. Values are neither clamped nor scaled.
        memcpy(&c, p, sizeof(c));
    }
    else if (format == GL_RGBA_INTEGER && (type == GL_UNSIGNED_INT || type == GL_INT))
    {
        float *channels[4] = {&c.r, &c.g, &c.b, &c.a};
        for (int i = 0; i < 4; i++)
        {
            // Copying into a word avoids unaligned access, and the type then decides the sign:
            // 0xFFFFFFFF becomes -1 for GL_INT and about 4.29e9 for GL_UNSIGNED_INT. Above 2^24 a
            // float can no longer hold each integer exactly.
            uint32_t word = 0;
            memcpy(&word, p + 4 * i, sizeof(word));
            *channels[i] =
                type == GL_INT ? static_cast<float>(static_cast<int32_t>(word)) : static_cast<float>(word);
        }
    }
    else if (bytes >= 4)
    {
        /* Other layouts of the table: the first four bytes, as RGBA bytes. */
        c = gles_api_color_make_4ub(p[0], p[1], p[2], p[3]);
    }
    return c;
}

/* The pixel as RGBA bytes: byte reads as they are, float reads scaled, integer values clamped. */
void pixel_bytes(const gles_api_backbuffer *img, const uint8_t *p, uint8_t out[4])
{
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t bytes = 0;
    pixel_layout(img, &format, &type, &bytes);
    // Bytes are copied directly, so the common layout needs no trip through floats.
    if (format == GL_RGBA && type == GL_UNSIGNED_BYTE)
    {
        memcpy(out, p, 4);
        return;
    }
    const gles_api_color c = decode_pixel(img, p);
    const float channels[4] = {c.r, c.g, c.b, c.a};
    const bool integer = format == GL_RGBA_INTEGER;
    for (int i = 0; i < 4; i++)
    {
        const float v = channels[i];
        // Integer values are limited rather than scaled: 300 becomes 255, -5 becomes 0 and 7 stays
        // 7. Both branches stay within 0 to 255, which the cast to uint8_t requires.
        out[i] = static_cast<uint8_t>(integer ? (v > 255.0f ? 255.0f : (v > 0.0f ? v : 0.0f))
                                              : unit_to_byte_scale(v));
    }
}

// Each bound has its own check so that the report shows which one failed; the returned flag then
// keeps callers from touching memory outside the buffer. A record without pixels gives false as
// well.
bool pixel_in_range(const gles_api_backbuffer *img, int32_t x, int32_t y)
{
    QARN_UTF_EXPECT_I(x, >=, 0);
    QARN_UTF_EXPECT_I(x, <, img->width);
    QARN_UTF_EXPECT_I(y, >=, 0);
    QARN_UTF_EXPECT_I(y, <, img->height);
    return img->pixels != NULL && x >= 0 && x < img->width && y >= 0 && y < img->height;
}

GLint framebuffer_bits(GLenum name)
{
    // Stays 0 if GL rejects the query, which the comparison code treats as a channel that does not
    // exist.
    GLint bits = 0;
    glGetIntegerv(name, &bits);
    return bits;
}

/* 2^bits - 1; wide channels keep their full range rather than wrapping to no channel. */
float channel_max(int32_t bits)
{
    // A maximum of 0 makes the callers divide 0 by 0; they recognise the resulting NaN as an
    // absent channel.
    if (bits <= 0)
    {
        return 0.0f;
    }
    // Shifting a 32-bit value by 32 or more is undefined, so these widths are answered before the
    // shift.
    if (bits >= 32)
    {
        return 4294967295.0f;
    }
    // 5 bits give 31 and 8 bits give 255.
    return static_cast<float>(~(~0u << bits));
}

// Selects the glReadPixels pair that suits the attachment's component type. A type with no case
// here, such as GL_SIGNED_NORMALIZED, is signalled by format 0 rather than by the return value;
// gles_apip_bytes_per_pixel then finds no row and the read-back reports the failure.
bool reads_components(GLenum component_type, GLenum *format, GLenum *type)
{
    if (component_type == 0 || component_type == GL_UNSIGNED_NORMALIZED)
    {
        *format = GL_RGBA;
        *type = GL_UNSIGNED_BYTE;
    }
    else if (component_type == GL_INT || component_type == GL_UNSIGNED_INT)
    {
        *format = GL_RGBA_INTEGER;
        *type = component_type;
    }
    else if (component_type == GL_FLOAT)
    {
        *format = GL_RGBA;
        *type = GL_FLOAT;
    }
    else
    {
        *format = 0;
        *type = component_type;
    }
    return true;
}
} // namespace

uint32_t gles_apip_bytes_per_pixel(uint32_t format, uint32_t type)
{
    for (const gles_apip_format_entry &entry : gles_api_format_table)
    {
        if (entry.format == format && entry.type == type)
        {
            return entry.bytes_per_pixel;
        }
    }
    // No row has a size of 0, so 0 unambiguously means an unknown pair.
    return 0;
}

// Computes the buffer size with overflow checks. On false, *bytes is left untouched; a width or
// height of 0 is valid and gives 0 bytes.
bool gles_apip_backbuffer_bytes(int32_t width, int32_t height, uint32_t bytes_per_pixel, size_t *bytes)
{
    // Must come before the casts: a negative extent converted to size_t would turn into a huge
    // positive one.
    if (width < 0 || height < 0)
    {
        return false;
    }
    size_t pixels = 0;
    size_t total = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<size_t>(bytes_per_pixel), &total))
    {
        return false;
    }
    *bytes = total;
    return true;
}

// Fills the record from the framebuffer currently bound, with (x, y) as the lower left corner. The
// pixels come from the suite's fixture_pool, so the record does not own them and nothing here
// frees them. It needs a suite with a live fixture and a clean GL error state.
void gles_api_get_backbuffer(qarn_utf_suite *suite, gles_api_backbuffer *out, uint32_t x, uint32_t y,
                             int32_t width, int32_t height)
{
    qarn_utf_suite *test_suite = suite;
    QARN_UTF_ASSERT(test_suite);
    const void *fix = suite->fixture;
    QARN_UTF_ASSERT(fix);
    /* The probe's glGetError below would otherwise swallow an error the test left pending. */
    QARN_UTF_EXPECT_U(glGetError(), ==, GL_NO_ERROR, "Only call with a clean error state");

    GLint read_buffer = 0;
    GLint component_type = 0;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, static_cast<GLenum>(read_buffer),
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &component_type);
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    // The two queries above need OpenGL ES 3. On an ES 2 context they raise an error, this call
    // clears it, and the RGBA byte defaults stay in force.
    if (glGetError() == GL_NO_ERROR)
    {
        reads_components(static_cast<GLenum>(component_type), &format, &type);
    }

    out->width = width;
    out->height = height;
    out->pixels = NULL;
    out->format = format;
    out->type = type;
    out->bytes_per_pixel = gles_apip_bytes_per_pixel(format, type);
    // The record is already filled in except for its pixels, which stay NULL on this path and on a
    // failed size calculation, so the assertion below catches both.
    if (out->bytes_per_pixel == 0)
    {
        qarn_utf_test_fail("Unknown pixel format/type %#x/%#x", format, type);
    }
    else
    {
        size_t bytes = 0;
        if (!gles_apip_backbuffer_bytes(width, height, out->bytes_per_pixel, &bytes))
        {
            qarn_utf_test_fail("gles_api_get_backbuffer: no buffer for %d x %d pixels of %u bytes", width,
                               height, out->bytes_per_pixel);
        }
        else
        {
            /* A pool hands out nothing for 0 bytes; an empty read still gets a buffer. */
            out->pixels =
                static_cast<uint8_t *>(qarn_utf_mempool_alloc(&suite->fixture_pool, bytes > 0 ? bytes : 1));
            if (out->pixels != NULL)
            {
                // The buffer starts zeroed, so a glReadPixels that fails leaves zeros rather than
                // old pool contents.
                memset(out->pixels, 0, bytes > 0 ? bytes : 1);
            }
        }
    }
    QARN_UTF_ASSERT(out->pixels != NULL, "gles_api_get_backbuffer: out of memory while allocating buffer");
    // The pairs chosen above take 4 or 16 bytes per pixel, so with the default pack alignment of 4
    // the rows have no padding, which pixel_at depends on.
    glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), width, height, format, type, out->pixels);
    // The dump comes after the read because it decodes the pixels through the finished record.
    gles_api_dump_backbuffer(suite, out);
}

void gles_api_get_whole_backbuffer(qarn_utf_suite *suite, gles_api_backbuffer *out)
{
    // Clears the record before the suite's size queries, so it holds no stale pointer if one of
    // them stops the test.
    memset(out, 0, sizeof(*out));
    const uint32_t width = gles_api_get_backbuffer_width(suite);
    const uint32_t height = gles_api_get_backbuffer_height(suite);
    gles_api_get_backbuffer(suite, out, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

gles_api_color gles_api_color_make_4f(float r, float g, float b, float a)
{
    gles_api_color c = {r, g, b, a};
    return c;
}

gles_api_color gles_api_color_make_3f(float r, float g, float b)
{
    return gles_api_color_make_4f(r, g, b, 1.0f);
}

// Only the low eight bits of each argument count: 0x1FF is taken as 0xFF and gives 1.0.
gles_api_color gles_api_color_make_4ub(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return gles_api_color_make_4f(
        static_cast<float>(r & 0xFF) / 255.0f, static_cast<float>(g & 0xFF) / 255.0f,
        static_cast<float>(b & 0xFF) / 255.0f, static_cast<float>(a & 0xFF) / 255.0f);
}

gles_api_color gles_api_get_backbuffer_pixel(const gles_api_backbuffer *img, int32_t x, int32_t y)
{
    // A position outside the image has already been reported by pixel_in_range; the caller gets
    // transparent black instead of a read beyond the buffer.
    if (!pixel_in_range(img, x, y))
    {
        return gles_api_color_make_4f(0.0f, 0.0f, 0.0f, 0.0f);
    }
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t bytes = 0;
    pixel_layout(img, &format, &type, &bytes);
    return decode_pixel(img, pixel_at(img, x, y, bytes));
}

uint32_t gles_api_get_backbuffer_pixel_raw(const gles_api_backbuffer *img, int32_t x, int32_t y)
{
    if (!pixel_in_range(img, x, y))
    {
        return 0;
    }
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t bytes = 0;
    pixel_layout(img, &format, &type, &bytes);
    uint8_t rgba[4];
    pixel_bytes(img, pixel_at(img, x, y, bytes), rgba);
    // Red sits in the lowest byte: bytes 1, 2, 3, 4 pack to 0x04030201. Alpha is widened to
    // unsigned first, since shifting a value of 128 or more by 24 would overflow a signed int.
    return rgba[0] | rgba[1] << 8 | rgba[2] << 16 | static_cast<uint32_t>(rgba[3]) << 24;
}

// Widens the expected value by epsilon, then outward to the neighbouring levels a channel of that
// many bits can hold, and compares on the byte scale. With 5 bits, expected 0.5 and epsilon 0,
// 15.5 widens to levels 15 and 16, so the limits are floor(123.4) = 123 and ceil(131.6) = 132.
bool gles_apip_channel_matches(float actual, float expected, float epsilon, int32_t bits)
{
    const float m = channel_max(bits);
    const float hi = ceilf(ceilf((expected + epsilon) * m) / m * 255.0f);
    const float lo = floorf(floorf((expected - epsilon) * m) / m * 255.0f);
    // With 0 bits the maximum is 0 and both limits become 0/0, so a channel the framebuffer lacks
    // matches whatever was read.
    if (isnan(hi) || isnan(lo))
    {
        return true;
    }
    // Taking the floor against the upper limit and the ceiling against the lower one absorbs small
    // float errors in a byte that was divided by 255 and multiplied back.
    return floorf(actual * 255.0f) <= hi && ceilf(actual * 255.0f) >= lo;
}

// Rounds the value to the nearest level of the channel, then expresses that level as a byte,
// rounding down. With 5 bits, 0.5 becomes level 16 of 31, and 16 / 31 * 255 = 131.6 gives 131. An
// absent channel produces NaN and yields 0.
uint32_t gles_apip_channel_quantise(float value, int32_t bits)
{
    const float m = channel_max(bits);
    const float q = floorf(floorf(value * m + 0.5f) / m * 255.0f);
    if (isnan(q) || q <= 0.0f)
    {
        return 0;
    }
    /* Out-of-range colours stay in their own byte of the packed word. */
    return q >= 255.0f ? 255u : static_cast<uint32_t>(q);
}

// Needs a current context, because the channel sizes are queried on each call. They belong to the
// framebuffer bound now, not to the one the pixels were read from, so the binding must not change
// between reading and comparing.
bool gles_api_color_compare(gles_api_color actual, gles_api_color expected, float epsilon)
{
    const int32_t red = framebuffer_bits(GL_RED_BITS);
    const int32_t green = framebuffer_bits(GL_GREEN_BITS);
    const int32_t blue = framebuffer_bits(GL_BLUE_BITS);
    const int32_t alpha = framebuffer_bits(GL_ALPHA_BITS);
    if (!gles_apip_channel_matches(actual.r, expected.r, epsilon, red) ||
        !gles_apip_channel_matches(actual.g, expected.g, epsilon, green) ||
        !gles_apip_channel_matches(actual.b, expected.b, epsilon, blue))
    {
        return false;
    }
    // Without an alpha channel the expected alpha is ignored.
    return alpha < 1 || gles_apip_channel_matches(actual.a, expected.a, epsilon, alpha);
}

bool gles_api_color_compare_rgb(gles_api_color actual, gles_api_color expected, float epsilon)
{
    // Equal alphas of 1 pass the alpha test for any epsilon of 0 or more, so the three colour
    // channels decide. Both parameters are copies, so the caller's colours keep their alpha.
    actual.a = 1.0f;
    expected.a = 1.0f;
    return gles_api_color_compare(actual, expected, epsilon);
}

// Applies the sRGB decoding curve in place and leaves alpha alone, as sRGB formats store alpha
// linearly. Values are first limited to 0 to 1; up to 0.04045 the curve is a straight line, above
// it a power: 0.5 becomes about 0.214.
void gles_api_color_srgb_to_linear(gles_api_color *color)
{
    float *channels[3] = {&color->r, &color->g, &color->b};
    for (float *c : channels)
    {
        if (*c > 1.0f)
        {
            *c = 1.0f;
        }
        else if (*c < 0.0f)
        {
            *c = 0.0f;
        }
        else if (*c <= 0.04045f)
        {
            *c = *c / 12.92f;
        }
        else
        {
            *c = powf((*c + 0.055f) / 1.055f, 2.4f);
        }
    }
}

// Produces the same byte order as gles_api_get_backbuffer_pixel_raw, so the two words can be
// compared directly. Each channel is first reduced to the precision of the bound framebuffer.
uint32_t gles_api_color_pack_rgba8(gles_api_color color)
{
    const uint32_t r = gles_apip_channel_quantise(color.r, framebuffer_bits(GL_RED_BITS));
    const uint32_t g = gles_apip_channel_quantise(color.g, framebuffer_bits(GL_GREEN_BITS));
    const uint32_t b = gles_apip_channel_quantise(color.b, framebuffer_bits(GL_BLUE_BITS));
    const uint32_t a = gles_apip_channel_quantise(color.a, framebuffer_bits(GL_ALPHA_BITS));
    return r | g << 8 | b << 16 | a << 24;
}

// The tolerance applies to alpha too, unless the framebuffer has none. The caller's file and line
// go into the message, and the result is returned so that a test can stop after a failure.
bool gles_api_check_backbuffer_pixel_4f(const gles_api_backbuffer *img, int32_t x, int32_t y,
                                        const char *file, int line, float r, float g, float b, float a,
                                        float epsilon)
{
    const gles_api_color actual = gles_api_get_backbuffer_pixel(img, x, y);
    const bool matched = gles_api_color_compare(actual, gles_api_color_make_4f(r, g, b, a), epsilon);
    qarn_utf_test_fail_unless(matched,
                              "Pixel at <%d, %d> is <%.3f, %.3f, %.3f, %.3f>, expected <%.3f, %.3f, %.3f, "
                              "%.3f>, epsilon %f (%s:%d)",
                              x, y, actual.r, actual.g, actual.b, actual.a, r, g, b, a, epsilon, file, line);
    return matched;
}

// Alpha takes no part in the comparison and is left out of the message.
bool gles_api_check_backbuffer_pixel_3f(const gles_api_backbuffer *img, int32_t x, int32_t y,
                                        const char *file, int line, float r, float g, float b, float epsilon)
{
    const gles_api_color actual = gles_api_get_backbuffer_pixel(img, x, y);
    const bool matched = gles_api_color_compare_rgb(actual, gles_api_color_make_3f(r, g, b), epsilon);
    qarn_utf_test_fail_unless(
        matched,
        "Pixel at <%d, %d> is <%.3f, %.3f, %.3f>,expected <%.3f, %.3f, %.3f>, epsilon %f "
        "(%s:%d)",
        x, y, actual.r, actual.g, actual.b, r, g, b, epsilon, file, line);
    return matched;
}

// Compares bytes exactly, with no epsilon; the framebuffer's precision enters only through the
// packing of the expected colour.
void gles_api_check_backbuffer_pixel_packed(const gles_api_backbuffer *img, int32_t x, int32_t y,
                                            const char *file, int line, gles_api_color expected)
{
    const uint32_t actual = gles_api_get_backbuffer_pixel_raw(img, x, y);
    const uint32_t wanted = gles_api_color_pack_rgba8(expected);
    // The colour bytes must agree, while the top byte matters only if the framebuffer has alpha
    // bits.
    const bool matched = (actual & 0xFFFFFFu) == (wanted & 0xFFFFFFu) &&
                         (framebuffer_bits(GL_ALPHA_BITS) <= 0 || (actual >> 24) == (wanted >> 24));
    qarn_utf_test_fail_unless(
        matched, "Pixel at <%d, %d> is <%d, %d, %d, %d>, expected <%d, %d, %d, %d>, (%s:%d)", x, y,
        static_cast<int>(actual & 0xFF), static_cast<int>(actual >> 8 & 0xFF),
        static_cast<int>(actual >> 16 & 0xFF), static_cast<int>(actual >> 24),
        static_cast<int>(wanted & 0xFF), static_cast<int>(wanted >> 8 & 0xFF),
        static_cast<int>(wanted >> 16 & 0xFF), static_cast<int>(wanted >> 24), file, line);
}

uint32_t gles_api_count_backbuffer_ref_color(const gles_api_backbuffer *img, float r, float g, float b)
{
    // An empty record is answered here, before the per-pixel range checks could report a missing
    // buffer.
    if (img->pixels == NULL || img->width <= 0 || img->height <= 0)
    {
        return 0;
    }
    const gles_api_color wanted = gles_api_color_make_3f(r, g, b);
    uint32_t count = 0;
    for (int32_t y = 0; y < img->height; y++)
    {
        for (int32_t x = 0; x < img->width; x++)
        {
            // Even this small epsilon admits the neighbouring level: with 8 bits, expected 0 has
            // an upper limit of one step, so bytes 0 and 1 both count. Each comparison queries the
            // channel sizes again, which makes large images slow.
            if (gles_api_color_compare_rgb(gles_api_get_backbuffer_pixel(img, x, y), wanted, 1e-5f))
            {
                count++;
            }
        }
    }
    return count;
}

// Does nothing unless the test specification asks for stored results. File names combine the test,
// the fixture index and a running number, so repeated read-backs of one test do not overwrite each
// other.
void gles_api_dump_backbuffer(qarn_utf_suite *suite, const gles_api_backbuffer *buffer)
{
    QARN_UTF_EXPECT(suite->test_spec);
    if (suite->test_spec == NULL || (suite->test_spec->run_flags & QARN_UTF_RUN_FLAG_STORE_RESULTS) == 0)
    {
        return;
    }
    // Numbering restarts when the test pointer changes, so the first dump of a test ends in
    // frame0000 and the next in frame0001.
    if (suite->this_test != dump_test)
    {
        dump_test = suite->this_test;
        dump_count = 0;
    }
    QARN_UTF_FATAL_UNLESS(
        gles_api_write_backbuffer(qarn_utf_test_dsprintf("%s_fix%02d_frame%04d.ppm", suite->this_test->name,
                                                         suite->fixture_index, dump_count),
                                  buffer));
    dump_count++;
}

// Writes a binary PPM with three bytes per pixel, converting each supported layout through
// pixel_bytes; alpha is dropped. It returns true only if the header, the rows and the close all
// succeeded.
bool gles_api_write_backbuffer(const char *path, const gles_api_backbuffer *buffer)
{
    if (path == NULL || buffer == NULL || buffer->pixels == NULL || buffer->width < 0 || buffer->height < 0)
    {
        return false;
    }
    qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_CWD, path, "wb");
    if (file == NULL)
    {
        return false;
    }
    bool written = qarn_tpi_fprintf(file, "P6 %u %u 255\n", static_cast<unsigned>(buffer->width),
                                    static_cast<unsigned>(buffer->height)) > 0;
    uint32_t format = 0;
    uint32_t type = 0;
    uint32_t bytes = 0;
    pixel_layout(buffer, &format, &type, &bytes);
    const size_t row_bytes = static_cast<size_t>(buffer->width) * 3;
    // One row is converted at a time, so the extra memory does not grow with the height. At width
    // 0 no row is allocated and the file consists of the header alone.
    uint8_t *row = row_bytes > 0 ? static_cast<uint8_t *>(qarn_tpi_alloc(row_bytes)) : NULL;
    if (row_bytes > 0 && row == NULL)
    {
        written = false;
    }
    /* OpenGL rows run bottom-up: the last one is the top of the image. */
    for (int32_t y = buffer->height - 1; written && row != NULL && y >= 0; y--)
    {
        for (int32_t x = 0; x < buffer->width; x++)
        {
            uint8_t rgba[4];
            pixel_bytes(buffer, pixel_at(buffer, x, y, bytes), rgba);
            memcpy(row + 3 * static_cast<size_t>(x), rgba, 3);
        }
        // A failed write ends the loop through its condition, and the row and the file are still
        // released below.
        written = qarn_tpi_fwrite(row, row_bytes, 1, file) == 1;
    }
    qarn_tpi_free(row);
    /* Buffered bytes meet a full disk only here. */
    const bool closed = qarn_tpi_fclose(file) == 0;
    return written && closed;
}

// Finds the largest accepted offset from 0 to max_extent by bisection, trying the maximum first so
// that the full range costs one call. The callback must accept each offset up to some limit and
// refuse those beyond it, otherwise the result is merely one such boundary. On false, *extent is
// 0.
bool gles_apip_probe_extent(int32_t max_extent, bool (*accepted)(void *context, int32_t offset),
                            void *context, int32_t *extent)
{
    *extent = 0;
    if (accepted(context, max_extent))
    {
        *extent = max_extent;
        return true;
    }
    /* The bisection takes offset 0 as accepted: a refused 0 says the probe itself is wrong. */
    if (!accepted(context, 0))
    {
        return false;
    }
    // Here 0 is accepted and the maximum refused, so nothing lies between them to test and the
    // extent stays 0.
    if (max_extent < 2)
    {
        return true;
    }
    int32_t lo = 0;
    int32_t hi = max_extent;
    // Throughout, lo is accepted and hi refused, so the loop ends with them adjacent and lo as the
    // answer. With a maximum of 10 and a limit of 6, it tries 5 (accepted), 7 (refused) and 6
    // (accepted), then stops at lo = 6, hi = 7.
    while (hi - lo > 1)
    {
        // Halving the difference instead of the sum keeps large extents from overflowing.
        const int32_t mid = lo + (hi - lo) / 2;
        if (accepted(context, mid))
        {
            lo = mid;
        }
        else
        {
            hi = mid;
        }
    }
    *extent = lo;
    return true;
}
