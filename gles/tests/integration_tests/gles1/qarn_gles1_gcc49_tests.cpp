/* Regression tests of the OpenGL ES 1.1 suite: float state read back exactly, and a config
 * choice with a pbuffer made beside the fixture's own. */

#include <EGL/egl.h>
#include <GLES/gl.h>

#include "qarn_gles1_api_tests.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
// Returns one float of GL state. A query that raises an error leaves the result at 0, which
// differs from the values the caller expects, so a rejected name shows up as a mismatch.
float float_state(GLenum name)
{
    GLfloat result = 0.0f;
    glGetFloatv(name, &result);
    return result;
}
} // namespace

void gles1_api_test_gcc49_format_conversion(qarn_utf_suite *suite)
{
    (void)suite;
    float result = 0.0f;
    // Small whole numbers are exact in a float, which is what makes comparing with == sound. Point
    // size and line width start at 1, so reading back 2 also shows that the setter took effect.
    glPointSize(2.0f);
    result = float_state(GL_POINT_SIZE);
    QARN_UTF_EXPECT_F(result, ==, 2.0f, "Data is not the same");
    glPointParameterf(GL_POINT_SIZE_MIN, 3.0f);
    result = float_state(GL_POINT_SIZE_MIN);
    QARN_UTF_EXPECT_F(result, ==, 3.0f, "Data is not the same");
    glPointParameterf(GL_POINT_SIZE_MAX, 10.0f);
    result = float_state(GL_POINT_SIZE_MAX);
    QARN_UTF_EXPECT_F(result, ==, 10.0f, "Data is not the same");
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 5.0f);
    result = float_state(GL_POINT_FADE_THRESHOLD_SIZE);
    QARN_UTF_EXPECT_F(result, ==, 5.0f, "Data is not the same");
    glLineWidth(2.0f);
    result = float_state(GL_LINE_WIDTH);
    QARN_UTF_EXPECT_F(result, ==, 2.0f, "Data is not the same");
}

void gles1_api_test_gcc49_memory_allocation(qarn_utf_suite *suite)
{
    (void)suite;
    EGLDisplay display = eglGetDisplay(qarn_tpi_egl_get_default_native_display());
    if (display == EGL_NO_DISPLAY)
    {
        qarn_utf_test_fail("Could not get EGL display.");
    }
    // Name and value pairs ended by EGL_NONE. The colour, depth and stencil sizes are minimums, so
    // the chosen config may have more bits than asked for.
    static const EGLint config_attribs[] = {EGL_RED_SIZE,   8, EGL_GREEN_SIZE, 8,  EGL_BLUE_SIZE,    8,
                                            EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                            EGL_SAMPLES,    0, EGL_NONE};
    EGLConfig config = NULL;
    EGLint count = 0;
    (void)eglChooseConfig(display, config_attribs, &config, 1, &count);
    // EGL_WIDTH and EGL_HEIGHT default to 0, so the one-pixel size has to be given explicitly.
    static const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    /* Left to the fixture's eglTerminate. */
    (void)eglCreatePbufferSurface(display, config, pbuffer_attribs);
}
