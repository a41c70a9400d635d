/* "glGetString" of the OpenGL ES 2.0 suite: the identification strings, the version grammar
 * after "OpenGL ES 3.2" and the shading language version. */

#include <GLES2/gl2.h>
#include <string.h>

#include "qarn_gles1_api_tests.h"
#include "qarn_gles2_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
const char gles32_version_prefix[] = "OpenGL ES 3.2";
}

void gles2_api_test_glgetstring(qarn_utf_suite *suite)
{
    (void)suite;
    gles_apip_check_identification_strings();

    const char *str = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    GLenum status = glGetError();
    QARN_UTF_EXPECT_U(0, ==, status);
    const bool valid = str != NULL && strstr(str, gles32_version_prefix) != NULL;
    if (valid)
    {
        /* From the start of the string: the prefix and one space. */
        gles_apip_check_version_grammar(str, sizeof(gles32_version_prefix));
    }
    else
    {
        QARN_UTF_EXPECT(valid);
    }

    str = reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    status = glGetError();
    QARN_UTF_EXPECT_U(0, ==, status);
    QARN_UTF_EXPECT_STR_EQ("OpenGL ES GLSL ES 3.20", str);
}
