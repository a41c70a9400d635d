/* Fixture callbacks of the OpenGL ES 2 and later suites. */

#include "qarn_gles2_test_framework.h"

#include <GLES2/gl2.h>

#include "qarn_utf_check.h"

gles_api_fixture *gles2_api_fixture_create_sized(qarn_utf_suite *suite, int32_t width, int32_t height,
                                                 const int32_t color_sizes[4], int32_t depth_size,
                                                 int32_t stencil_size, int32_t samples)
{
    return gles_api_fixture_create(suite, 2, EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_PBUFFER_BIT, width, height,
                                   color_sizes, depth_size, stencil_size, samples);
}

void *gles2_api_fixture_create(qarn_utf_suite *suite)
{
    return gles_api_fixture_create_default(suite, 2);
}

void *gles2_api_large_fbo_fixture_create(qarn_utf_suite *suite)
{
    static const int32_t rgba8888[4] = {8, 8, 8, 8};
    return gles2_api_fixture_create_sized(suite, 128, 128, rgba8888, 0, 0, 0);
}

void gles2_api_fixture_destroy(qarn_utf_suite *suite)
{
    /* An error a test left pending is named before the fixture goes. */
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR)
    {
        QARN_UTF_EXPECT_U(err, ==, 0, "%s", gles_api_enum_to_string(err));
    }
    gles_apip_fixture_destroy(suite);
}
