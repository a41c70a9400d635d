/* Fixture callbacks of the OpenGL ES 1.1 suite: the default fixture with a client-version-1
 * context. */

#include "qarn_gles1_test_framework.h"

#include <GLES/gl.h>

#include "qarn_utf_check.h"

void *gles1_api_fixture_create(qarn_utf_suite *suite)
{
    return gles_api_fixture_create_default(suite, 1);
}

void gles1_api_fixture_destroy(qarn_utf_suite *suite)
{
    /* An error a test left pending is named before the fixture goes. */
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR)
    {
        QARN_UTF_EXPECT_U(err, ==, 0, "%s", gles_api_enum_to_string(err));
    }
    gles_apip_fixture_destroy(suite);
}
