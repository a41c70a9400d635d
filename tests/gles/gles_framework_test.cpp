/* The OpenGL ES framework's services that need no GL context: enumeration names and the
 * whole-word extension search. */

#include <gtest/gtest.h>

#include "qarn_gles_test_framework.h"

namespace
{
// Checks listed values against their exact names, and unlisted ones against the fallback text
// "unknown enum".
TEST(GlesEnumToString, NamesTheListedValueAndNothingElse)
{
    // The last rows guard the edges of the lookup: 0x10502 has the low 16 bits of a real error
    // code, so a lookup that cut the value to 16 bits would name it.
    const struct
    {
        uint32_t value;
        const char *name;
    } cases[] = {
        {0x0000, "GL_NO_ERROR"},
        {0x0001, "GL_ONE"},
        {0x0500, "GL_INVALID_ENUM"},
        {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {0x1903, "GL_RED_EXT"},
        {0x8227, "GL_RG_EXT"},
        {0x8058, "GL_RGBA8_OES"},
        {0x8CD5, "GL_FRAMEBUFFER_COMPLETE_OES"},
        {0x8D00, "GL_DEPTH_ATTACHMENT"},
        {0x0DE1, "GL_TEXTURE_2D"},
        {0x93D0, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR"},
        {0x93DD, "GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12_KHR"},
        {0x8CDF, "unknown enum"}, /* GL_MAX_COLOR_ATTACHMENTS */
        {0x821A, "unknown enum"}, /* GL_DEPTH_STENCIL_ATTACHMENT */
        {0x0502 | 0x10000, "unknown enum"},
        {0xFFFFFFFFu, "unknown enum"},
    };
    for (const auto &c : cases)
    {
        // The value is printed in hexadecimal so that a failing row can be found in the table.
        EXPECT_STREQ(c.name, gles_api_enum_to_string(c.value)) << std::hex << c.value;
    }
}

TEST(GlesExtensionSearch, WholeWordsOnly)
{
    // A rejected occurrence must not end the search. In "aaa aa" the matches at 0 and 1 touch
    // another letter, and only the one at 4 stands alone. A NULL list counts as empty.
    const struct
    {
        const char *name;
        const char *extensions;
        bool found;
    } cases[] = {
        {"GL_OES_framebuffer_object", "GL_OES_framebuffer_object_x GL_OES_framebuffer_object", true},
        {"GL_OES_framebuffer_object", "GL_OES_framebuffer_object GL_OES_depth24", true},
        {"GL_OES_framebuffer_object", "XGL_OES_framebuffer_object", false},
        {"GL_OES_framebuffer_object", "GL_OES_framebuffer_objects", false},
        {"GL_OES_framebuffer_object", "", false},
        {"GL_OES_framebuffer_object", NULL, false},
        {"gl_oes_framebuffer_object", "GL_OES_framebuffer_object", false},
        /* Occurrences overlapping the previous one are found too. */
        {"GL_A GL_A", "GL_A GL_A GL_A", true},
        {"aa", "aaa aa", true},
        {"aa", "aaa", false},
        /* An empty name is no extension, even where the string has blanks around nothing. */
        {"", "GL_A  GL_B", false},
        {"", "", false},
    };
    for (const auto &c : cases)
    {
        // A NULL list is replaced in the message, because streaming a null character pointer is
        // undefined.
        EXPECT_EQ(c.found, gles_apip_extension_in_list(c.name, c.extensions))
            << "'" << c.name << "' in '" << (c.extensions != NULL ? c.extensions : "(null)") << "'";
    }
}
} // namespace
