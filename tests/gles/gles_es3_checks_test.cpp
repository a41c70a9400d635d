/* Checks of the OpenGL ES 3 suites that need no GL context: the version-string pattern of
 * "version_string" and the block sizes of "compressed_formats". Results are recorded in a suite
 * set up by hand. */

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <string.h>

#include <string>
#include <vector>

#include "qarn_gles32_api_version_string.h"
#include "qarn_gles3_api_tests.h"
#include "qarn_test_utf_suite.h"
#include "qarn_utf.h"

namespace
{
// Supplies the suite, its jump buffer and the recorded messages through the base class; the tests
// read messages back with take_messages.
class gles_es3_in_suite : public qarn_test_in_suite
{
};

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Runs each version string through the check and compares the recorded failures by number, order
// and content.
TEST_F(gles_es3_in_suite, VersionStringFailsExactlyTheBrokenParts)
{
    const struct
    {
        const char *version;
        // Each entry is the failed expression followed by its two values: "2==minor fail [2==1] "
        // means 2 was required and 1 was parsed. "OpenGL ES 2.0 x" matches all three fields, so
        // only major and minor fail.
        std::vector<const char *> failures; /* in check order */
    } cases[] = {
        {"OpenGL ES 3.2 Mesa 25.0.7", {}},
        {"OpenGL ES 3.2 r1p0-00dev0.abc123", {}},
        {"OpenGL ES 3.1 Mesa 25.0.7", {"2==minor fail [2==1] "}},
        {"OpenGL ES 2.0 x", {"3==major fail [3==2] ", "2==minor fail [2==0] "}},
        /* No word after the numbers: two fields matched. */
        {"OpenGL ES 3.2", {"3==matched fail [3==2] "}},
        /* Not the pattern's fixed words: nothing matched, the numbers stay 0. */
        {"OpenGL 4.6 (Core Profile)",
         {"3==matched fail [3==0] ", "3==major fail [3==0] ", "2==minor fail [2==0] "}},
        {NULL, {"3==matched fail [3==0] ", "3==major fail [3==0] ", "2==minor fail [2==0] "}},
    };
    // A failure must carry one of these texts, but which one belongs to which expression is not
    // checked.
    static const char *const messages[] = {"OpenGL version string does not match expected pattern",
                                           "OpenGL major version mismatch", "OpenGL minor version mismatch"};
    for (const auto &c : cases)
    {
        gles32_apip_check_version_string(c.version);
        // Taken once per case, so the count covers this version alone; the expected counts rely on
        // nothing carrying over from the case before.
        const std::vector<std::string> seen = take_messages();
        const char *shown = c.version != NULL ? c.version : "(null)";
        // Has to be an assertion that stops the test, because the loop below indexes both lists
        // with the same i.
        ASSERT_EQ(c.failures.size(), seen.size()) << shown;
        for (size_t i = 0; i < seen.size(); i++)
        {
            EXPECT_TRUE(contains(seen[i], c.failures[i])) << shown << ": " << seen[i];
            bool has_message = false;
            for (const char *message : messages)
            {
                has_message = has_message || contains(seen[i], message);
            }
            EXPECT_TRUE(has_message) << seen[i];
        }
    }
}

// Sizes are bytes per compressed block. Formats with two EAC channels, or colour plus full EAC
// alpha, take 16; the others, punchthrough alpha included, take 8.
TEST_F(gles_es3_in_suite, BlockSizesOfTheEtcFormats)
{
    const struct
    {
        uint32_t format;
        uint32_t bytes;
    } cases[] = {
        {GL_COMPRESSED_R11_EAC, 8},
        {GL_COMPRESSED_SIGNED_R11_EAC, 8},
        {GL_COMPRESSED_RG11_EAC, 16},
        {GL_COMPRESSED_SIGNED_RG11_EAC, 16},
        {GL_COMPRESSED_RGB8_ETC2, 8},
        {GL_COMPRESSED_SRGB8_ETC2, 8},
        {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8},
        {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8},
        {GL_COMPRESSED_RGBA8_ETC2_EAC, 16},
        {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 16},
        {0x8D64 /* GL_ETC1_RGB8_OES */, 8},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.bytes, gles3_api_test_etc2_compute_size(c.format)) << std::hex << c.format;
    }
    // Messages from the whole loop would pile up to here, so one check shows that no listed format
    // recorded a failure.
    EXPECT_TRUE(take_messages().empty());
}

TEST_F(gles_es3_in_suite, UnknownFormatEndsTheTest)
{
    /* The fatal check leaves through the suite's jump buffer. */
    volatile bool returned = false;
    // setjmp gives 0 on the direct call and non-zero when the fatal check jumps back, which skips
    // the block. The flag is volatile because a plain local changed after setjmp has no dependable
    // value after the jump.
    if (setjmp(m_suite->jump_buffer) == 0)
    {
        // GL_RGBA8 is an uncompressed format, so no block size applies; the line after it runs
        // only if the call wrongly returns.
        gles3_api_test_etc2_compute_size(GL_RGBA8);
        returned = true;
    }
    EXPECT_FALSE(returned);
    const std::vector<std::string> seen = take_messages();
    ASSERT_EQ(1u, seen.size());
    // The size is still 0 for an unknown format, hence both the failed "bpb>0" and the value 0 in
    // the message.
    EXPECT_TRUE(contains(seen[0], "bpb>0 fail [0>0]")) << seen[0];
    EXPECT_TRUE(contains(seen[0], "Invalid ETC1/ETC2 format in gles3_api_test_etc2_compute_size")) << seen[0];
}
} // namespace
