/* "glGetString" of the OpenGL ES 1.1 suite: the driver's identification strings and the
 * grammar of its version string. */

#include <GLES/gl.h>
#include <ctype.h>
#include <string.h>

#include "qarn_gles1_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
// Queries the driver's identification strings with glGetString, reads glGetError after each call,
// and holds the results to fixed rules. The renderer must equal an entry of this table, while the
// version string is first searched for a prefix and then scanned character by character from an
// offset behind it. The renderer lookup, identification check and version scan have external
// linkage, so another test can call them with its own strings and offset.
const char *const renderer_names[] = {"Qarn-K10", "Qarn-K11", "Qarn-K12", "Qarn-K13", "Qarn-K14", "Qarn-K15",
                                      "Qarn-K16", "Qarn-K17", "Qarn-K18", "Qarn-K19", "Qarn-K20", "Qarn-K21",
                                      "Qarn-K22", "Qarn-K23", "Qarn-K24", "Qarn-K25", "Qarn-K26"};

const char gles1_version_prefix[] = "OpenGL ES-CM 1.1";

// The scan moves through these states in this order and never back; a dot ends each of the first
// two, and the end of the string ends the last.
enum scan_state
{
    scan_release,
    scan_revision,
    scan_hash,
};
} // namespace

bool gles_apip_renderer_name_known(const char *renderer)
{
    if (renderer == NULL)
    {
        return false;
    }
    for (const char *name : renderer_names)
    {
        // The whole name must match, case included: "Qarn-K1" and "Qarn-K100" are both unknown
        // although "Qarn-K10" is listed.
        if (strcmp(name, renderer) == 0)
        {
            return true;
        }
    }
    return false;
}

void gles_apip_check_identification_strings(void)
{
    const char *str = reinterpret_cast<const char *>(glGetString(0x1F0A));
    // glGetError returns the recorded error and clears it, so reading it straight after each query
    // ties the status to that query alone.
    GLenum status = glGetError();
    // clang-format off
    QARN_UTF_EXPECT_U(0x0500, ==, status);
    QARN_UTF_EXPECT_P(((void*)0), ==, str);
    // clang-format on

    str = reinterpret_cast<const char *>(glGetString(GL_VENDOR));
    status = glGetError();
    QARN_UTF_EXPECT_U(0, ==, status);
    QARN_UTF_EXPECT_STR_EQ("QOR", str);

    str = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    status = glGetError();
    QARN_UTF_EXPECT_U(0, ==, status);
    if (!gles_apip_renderer_name_known(str))
    {
        qarn_utf_test_fail("Unknown GL_RENDERER: %s", str != NULL ? str : "(null)");
    }
}

void gles_apip_check_version_grammar(const char *version, size_t offset)
{
    if (version == NULL)
    {
        return;
    }
    /* A string no longer than the offset meets its end at once, in the release state. */
    const size_t length = strlen(version);
    // Clamping keeps the start inside the string. The 16-character "OpenGL ES-CM 1.1" with offset
    // 17 starts at its terminator instead of one past it.
    const char *at = version + (offset < length ? offset : length);
    scan_state state = scan_release;
    uint32_t release_name_length = 0;
    uint32_t revision_length = 0;
    uint32_t build_hash_length = 0;
    for (;; at++)
    {
        // The ctype functions take only unsigned char values or EOF; a plain char above 127 could
        // be negative.
        const unsigned char c = static_cast<unsigned char>(*at);
        if (state == scan_release)
        {
            if (c == '.')
            {
                QARN_UTF_EXPECT_U(release_name_length, >, 0, "Release name isn't long enough.");
                state = scan_revision;
                continue;
            }
            // isgraph is false for the terminator, so a string ending before its first dot records
            // a failure here and then returns.
            QARN_UTF_EXPECT(isgraph(c), "Release name contains non graphical character.");
            if (c == '\0')
            {
                return;
            }
            release_name_length++;
        }
        else if (state == scan_revision)
        {
            if (c == '.')
            {
                QARN_UTF_EXPECT_U(revision_length, >, 0, "Revision string isn't long enough.");
                state = scan_hash;
                continue;
            }
            QARN_UTF_EXPECT(isgraph(c), "Revision string contains non graphical character.");
            if (c == '\0')
            {
                return;
            }
            revision_length++;
        }
        else
        {
            // Here the terminator is the legal end, so it is tested before isxdigit. "r1.2.0f"
            // ends with lengths 2, 1 and 2; a further dot would fail as a non-hex character.
            if (c == '\0')
            {
                QARN_UTF_EXPECT_U(build_hash_length, >, 0, "Build hash isn't long enough.");
                return;
            }
            QARN_UTF_EXPECT(isxdigit(c), "Build hash contains non hex character.");
            build_hash_length++;
        }
    }
}

void gles1_api_test_glgetstring(qarn_utf_suite *suite)
{
    (void)suite;
    gles_apip_check_identification_strings();

    const char *str = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    const GLenum status = glGetError();
    QARN_UTF_EXPECT_U(0, ==, status);
    // The NULL test must come first, since strstr needs a real string.
    const bool valid = str != NULL && strstr(str, gles1_version_prefix) != NULL;
    QARN_UTF_ASSERT(valid);
    /* From the start of the string, wherever the prefix was found: the prefix and one space. */
    gles_apip_check_version_grammar(str, sizeof(gles1_version_prefix));
}
