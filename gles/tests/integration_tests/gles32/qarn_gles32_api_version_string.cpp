/* "version_string": GL_VERSION names OpenGL ES 3.2. */

#include <GLES3/gl32.h>
#include <stdio.h>

#include "qarn_gles32_api_version_string.h"
#include "qarn_utf_check.h"

// Parses a GL version string and checks its parts, with the test feeding in the driver's own
// string.
void gles32_apip_check_version_string(const char *version)
{
    int major = 0;
    int minor = 0;
    char word[100];
    word[0] = '\0';
    // "OpenGL ES 3.2" with no further word converts only two fields and fails; NULL counts as 0
    // matches. The width 99 leaves room for the terminator.
    const int matched = version != NULL ? sscanf(version, "OpenGL ES %d.%d %99s", &major, &minor, word) : 0;
    QARN_UTF_EXPECT_I(3, ==, matched, "OpenGL version string does not match expected pattern");
    QARN_UTF_EXPECT_I(3, ==, major, "OpenGL major version mismatch");
    QARN_UTF_EXPECT_I(2, ==, minor, "OpenGL minor version mismatch");
}

void gles32_api_test_version_string(qarn_utf_suite *suite)
{
    (void)suite;
    gles32_apip_check_version_string(reinterpret_cast<const char *>(glGetString(GL_VERSION)));
}
