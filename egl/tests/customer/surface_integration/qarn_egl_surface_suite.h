#ifndef QARN_EGL_SURFACE_SUITE_H
#define QARN_EGL_SURFACE_SUITE_H

/* Shared by the files of egl_surface_suite: its fixture, the config printer, the YUV colour
 * rule and the tests that the registration table names. */

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "qarn_egl_helpers.h"
#include "qarn_utf.h"
#include "qarn_utf_check.h"

/* One initialised display per native display of the platform library, each with the config
 * that eglChooseConfig gives first for ES2 windows and a 16x16 window made with it. */
typedef struct egl_surface_display
{
    EGLDisplay dpy;
    EGLNativeDisplayType native_dpy;
    EGLNativeWindowType window;
    EGLConfig config;
} egl_surface_display;

typedef struct egl_surface_fixture
{
    egl_surface_display *displays;
    int n_displays;
} egl_surface_fixture;

#define EGL_SURFACE_YUV_BUFFER_EXT 0x3300

/* Handle checks against the null handle, reported with the null handle's text as the EGL
 * headers spell it. */
#define SURFACE_NULL_SURFACE_TEXT "((EGLSurface) (0))"
#define SURFACE_NULL_CONTEXT_TEXT "((EGLContext) (0))"
#define SURFACE_NULL_POINTER_TEXT "((void*)0)"
#define SURFACE_ASSERT_NOT_NULL(a, null_text)                                                                \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, void *, "%p", a, !=, NULL, #a,       \
                      "!=", null_text, )
#define SURFACE_EXPECT_CONDITION(cond, text)                                                                 \
    QARN_UTFP_CONDITION(qarn_utf_test_fail, QARN_UTFP_NOTHING, "Fail", cond, text, )
#define SURFACE_EXPECT_NOT_NULL(a, null_text)                                                                \
    QARN_UTFP_COMPARE(qarn_utf_test_fail, QARN_UTFP_NOTHING, void *, "%p", a, !=, NULL, #a, "!=", null_text, )

extern const GLfloat egl_surface_red[4];
extern const GLfloat egl_surface_green[4];
extern const GLfloat egl_surface_blue[4];
extern const GLfloat egl_surface_white[4];
extern const GLfloat egl_surface_yellow[4];
extern const EGLint egl_surface_es2_context_attribs[];

static inline egl_surface_fixture *egl_surface_get_fixture(qarn_utf_suite *suite)
{
    return (egl_surface_fixture *)suite->fixture;
}

/* Every config of the display (eglGetConfigs), in a list from the fixture pool. */
EGLConfig *surface_get_all_configs(qarn_utf_suite *suite, EGLDisplay dpy, EGLint *n);

/* Debug lines naming the config: its id, then its YUV format or its RGBA sizes. */
void surface_print_config(EGLDisplay dpy, EGLConfig config);

/* The red, green and blue clear colours for the config: the constants, or for a YUV colour
 * buffer their YUV pixels in the config's format scaled to [0,1] (alpha 1). A YUV config
 * whose attributes name no format of the platform library records a Fail (fatal when asked)
 * and answers false. */
bool surface_get_colors(EGLDisplay dpy, EGLConfig config, EGLint color_buffer_type, bool fatal,
                        GLfloat red[4], GLfloat green[4], GLfloat blue[4]);

/* The process-wide frame counter of the stability runs. */
extern uint32_t surface_stability_frame_counter;

void surface_eglCreateWindowSurface_defaults(qarn_utf_suite *suite);
void surface_drawing_to_window_surface_with_GLES(qarn_utf_suite *suite);
void surface_drawing_to_pbuffer_surface_with_GLES(qarn_utf_suite *suite);
void surface_drawing_to_pbuffer_surface_with_GLES_16bit_config(qarn_utf_suite *suite);
void surface_drawing_to_window_surface_with_GLES3_context(qarn_utf_suite *suite);
void surface_stability_simple_content_nonfs(qarn_utf_suite *suite);
void surface_stability_simple_content_nonfs_checked(qarn_utf_suite *suite);
void surface_swap_interval(qarn_utf_suite *suite);
void surface_drawing_to_pixmap_surface_with_GLES(qarn_utf_suite *suite);
void surface_shared_buffer_back_buffer_switch_flush(qarn_utf_suite *suite);
void surface_drawing_using_no_config_context(qarn_utf_suite *suite);
void surface_drawing_to_window_surface_with_fp16(qarn_utf_suite *suite);
void surface_depth_readback_valid_swap(qarn_utf_suite *suite);
void surface_stencil_readback_valid_swap(qarn_utf_suite *suite);
void surface_color_readback_valid_msaa_swap(qarn_utf_suite *suite);
void surface_EGL_SURFACE_COMPRESSION_QOR(qarn_utf_suite *suite);

#endif
