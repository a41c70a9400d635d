/* Small services of the OpenGL ES test framework: GL enumeration names for messages, the
 * whole-word extension search and the system-time line of every fixture. */

#include <GLES2/gl2.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <iterator>

#include "qarn_gles_test_framework.h"

namespace
{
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
    if (name == NULL || extensions == NULL || name[0] == '\0' || extensions[0] == '\0')
    {
        return false;
    }
    const size_t length = strlen(name);
    /* Each occurrence is stepped past by one character, so overlapping ones are seen too. */
    for (const char *at = strstr(extensions, name); at != NULL; at = strstr(at + 1, name))
    {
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
    return gles_apip_extension_in_list(name, reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));
}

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
    char text[64];
    /* ctime's text, newline included, without its shared buffer. */
    if (ctime_r(&now, text) != NULL)
    {
        qarn_utf_log_info("System time: %s", text);
    }
}
