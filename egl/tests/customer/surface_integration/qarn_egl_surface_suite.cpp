/* egl_surface_suite: one initialised display with a 16x16 window per native display of the
 * platform library, the registration of its sixteen tests, the config printer and the YUV
 * colour rule that its drawing tests share. */

#include "qarn_egl_surface_suite.h"

#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_formats.h"
#include "qarn_utf_check.h"

// Registration and fixture handling sit here next to helpers used by the drawing tests.
// egl_surface_suite_create hands the two fixture callbacks to the suite and adds the tests by
// index. The create callback starts the platform library, then initialises each display and gives
// it a config and a window; the destroy callback undoes this, ending with the platform library.
// Fixture data and config lists are allocated from the suite's fixture pool, and nothing here
// frees them one by one. The colour arrays are the RGB defaults that surface_get_colors replaces
// for YUV configs.
const GLfloat egl_surface_red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const GLfloat egl_surface_green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
const GLfloat egl_surface_blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
const GLfloat egl_surface_white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat egl_surface_yellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
// Requests an OpenGL ES 2 context; the list is shared by tests that create contexts directly.
const EGLint egl_surface_es2_context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};

// Logs a config before it is tested. NULL handles are only recorded as failures, while a failed
// query of the buffer type or the ID is fatal.
void surface_print_config(EGLDisplay dpy, EGLConfig cfg)
{
    QARN_UTF_EXPECT_P(dpy, !=, NULL);
    QARN_UTF_EXPECT_P(cfg, !=, NULL);
    EGLint color_buffer_type = 0;
    EGLBoolean res = eglGetConfigAttrib(dpy, cfg, EGL_COLOR_BUFFER_TYPE, &color_buffer_type);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    EGLint config_id = 0;
    res = eglGetConfigAttrib(dpy, cfg, EGL_CONFIG_ID, &config_id);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    qarn_utf_log_debug("Testing config #%d, \n", config_id);
    // A YUV config is described by its format name, so the channel sizes below are left out. An
    // unknown format simply prints no name here, while surface_get_colors treats it as a failure.
    if (color_buffer_type == EGL_SURFACE_YUV_BUFFER_EXT)
    {
        const qarn_tpi_format format = qarn_tpi_egl_get_tpi_format_from_yuv_config(dpy, cfg);
        if (format != QARN_TPI_FORMAT_INVALID)
        {
            qarn_utf_log_debug("YUV Config: %s\n", qarn_tpi_format_get_name(format));
        }
        return;
    }
    EGLint r = 0;
    EGLint g = 0;
    EGLint b = 0;
    EGLint a = 0;
    // These results are not asserted; a size that cannot be read is logged as 0.
    eglGetConfigAttrib(dpy, cfg, EGL_RED_SIZE, &r);
    eglGetConfigAttrib(dpy, cfg, EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(dpy, cfg, EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(dpy, cfg, EGL_ALPHA_SIZE, &a);
    qarn_utf_log_debug("RGB Config: R: %d, G: %d, B: %d, A: %d\n", r, g, b, a);
}

/* All configs of the display, in a list from the fixture pool. */
EGLConfig *surface_get_all_configs(qarn_utf_suite *suite, EGLDisplay dpy, EGLint *n)
{
    *n = 0;
    // The first call, with a NULL list, only counts; the second one fills the array.
    EGLBoolean res = eglGetConfigs(dpy, NULL, 0, n);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    // Asks for at least one element, so a display with no configs still yields a valid pointer and
    // the NULL check below means only that the allocation failed. The pool owns the list and
    // callers must not free it.
    EGLConfig *configs = static_cast<EGLConfig *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLConfig) * (size_t)(*n > 0 ? *n : 1)));
    SURFACE_ASSERT_NOT_NULL(configs, SURFACE_NULL_POINTER_TEXT);
    // The capacity is passed by value, then *n is overwritten with the number of configs actually
    // stored.
    res = eglGetConfigs(dpy, configs, *n, n);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    return configs;
}

namespace
{
// Turns a colour code into the YUV pixel of the given format and then into three normalised floats
// that can be used as a clear or draw colour. Alpha is always 1.
void yuv_color(qarn_tpi_egl_simple_color color, qarn_tpi_format format, GLfloat out[4])
{
    qarn_tpi_egl_yuv_pixel pixel;
    qarn_tpi_egl_get_yuv_pixel(&pixel, color, format);
    float normalized[3];
    qarn_tpi_yuv_normalize(normalized, pixel, format);
    out[0] = normalized[0];
    out[1] = normalized[1];
    out[2] = normalized[2];
    out[3] = 1.0f;
}

void copy_color(const GLfloat from[4], GLfloat to[4])
{
    for (int i = 0; i < 4; i++)
    {
        to[i] = from[i];
    }
}
} // namespace

// Fills the three arrays with the colours to draw for a config. The RGB values are written first,
// so the arrays are defined even when false is returned. The fatal flag chooses between ending the
// test on an unknown YUV format and recording a failure and returning false, which lets the caller
// move on.
bool surface_get_colors(EGLDisplay dpy, EGLConfig config, EGLint color_buffer_type, bool fatal,
                        GLfloat red[4], GLfloat green[4], GLfloat blue[4])
{
    copy_color(egl_surface_red, red);
    copy_color(egl_surface_green, green);
    copy_color(egl_surface_blue, blue);
    if (color_buffer_type != EGL_SURFACE_YUV_BUFFER_EXT)
    {
        return true;
    }
    /* The transform asserts on a format it does not know; such a config fails here instead. */
    const qarn_tpi_format yuv_format = qarn_tpi_egl_get_tpi_format_from_yuv_config(dpy, config);
    if (fatal)
    {
        QARN_UTF_ASSERT_I(yuv_format, !=, QARN_TPI_FORMAT_INVALID, "YUV config matches no known format");
    }
    else
    {
        QARN_UTF_EXPECT_I(yuv_format, !=, QARN_TPI_FORMAT_INVALID, "YUV config matches no known format");
        // The non-fatal expectation does not stop execution, so this return is what keeps an
        // invalid format away from yuv_color.
        if (yuv_format == QARN_TPI_FORMAT_INVALID)
        {
            return false;
        }
    }
    // The codes match the RGB defaults they replace: 9 for red, 5 for green and 3 for blue.
    yuv_color(9, yuv_format, red);
    yuv_color(5, yuv_format, green);
    yuv_color(3, yuv_format, blue);
    return true;
}

namespace
{

// Returns NULL only when the fixture itself cannot be allocated; later failures are reported by
// assertions. The platform library must be started before native displays are listed.
void *egl_surface_fixture_create(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = static_cast<egl_surface_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_surface_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);

    // Called with no list it returns the number of native displays, which sizes both arrays. The
    // second call fills the list.
    const int num_ndpy = qarn_tpi_egl_get_native_displays(NULL, 0);
    fix->displays = static_cast<egl_surface_display *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_surface_display) * (size_t)num_ndpy));
    QARN_UTF_ASSERT_P(fix->displays, !=, NULL);
    EGLNativeDisplayType *native_dpy_list = static_cast<EGLNativeDisplayType *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLNativeDisplayType) * (size_t)num_ndpy));
    QARN_UTF_ASSERT_P(native_dpy_list, !=, NULL);
    fix->n_displays = qarn_tpi_egl_get_native_displays(native_dpy_list, num_ndpy);
    // Both calls must agree, otherwise the arrays would not fit the displays that were reported.
    QARN_UTF_ASSERT_I(num_ndpy, ==, fix->n_displays);

    // The fixture config must allow both window surfaces and OpenGL ES 2 rendering, because tests
    // use it for both.
    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
    for (int i = 0; i < fix->n_displays; i++)
    {
        egl_surface_display *curr = &fix->displays[i];
        curr->native_dpy = native_dpy_list[i];
        curr->dpy = eglGetDisplay(curr->native_dpy);
        QARN_UTF_ASSERT_P(curr->dpy, !=, EGL_NO_DISPLAY);
        // eglChooseConfig needs an initialised display, and the window below needs the chosen
        // config, which fixes the order in this loop.
        EGLBoolean res = eglInitialize(curr->dpy, NULL, NULL);
        QARN_UTF_ASSERT_U(res, ==, 1);
        EGLint num_configs = 0;
        // Takes only the first suitable config; finding none fails the fixture.
        res = eglChooseConfig(curr->dpy, attribs, &curr->config, 1, &num_configs);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(num_configs, ==, 1);
        // This window lives as long as the fixture. Tests may put a surface on it, but must not
        // destroy it.
        tpi_res =
            qarn_tpi_egl_create_window(curr->native_dpy, 16, 16, curr->dpy, curr->config, &curr->window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    }
    return fix;
}

// Tears down in the opposite direction. A NULL fixture means that creation gave up before the
// platform library was started, so there is nothing to undo.
void egl_surface_fixture_destroy(qarn_utf_suite *suite)
{
    egl_surface_fixture *fix = static_cast<egl_surface_fixture *>(suite->fixture);
    if (fix == NULL)
    {
        return;
    }
    // Drops whatever a test left current on this thread. EGL defers deleting a context or surface
    // that is still current, so eglTerminate could not release it at once.
    EGLBoolean res = eglMakeCurrent(fix->displays[0].dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    for (int i = 0; i < fix->n_displays; i++)
    {
        egl_surface_display *curr = &fix->displays[i];
        // The display is terminated before its window is destroyed, so no EGL surface is left on
        // the window.
        res = eglTerminate(curr->dpy);
        QARN_UTF_ASSERT_U(res, ==, 1);
        egl_fixture_check_display_terminated(curr->dpy);
        bool tpi_res = qarn_tpi_egl_destroy_window(curr->native_dpy, curr->window);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    }
    // Releases EGL's per-thread state once all displays are terminated.
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    // Comes last, because destroying the windows above still needs the platform library.
    bool tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}
} // namespace

// Returns NULL if the suite cannot be created, before any test is added. The tests are numbered 0
// to 15 without gaps, each index used once.
qarn_utf_suite *egl_surface_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                         qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
        pool, "egl_surface_suite", 1, egl_surface_fixture_create, egl_surface_fixture_destroy, result_set,
        previous, QARN_EGL_DEFAULT_TEST_FLAGS);
    if (suite == NULL)
    {
        return NULL;
    }
    // Given to tests 6 and 7 in place of the suite's default flags. Test 5 also runs for a fixed
    // time but keeps the defaults. The cast is needed because combining enum values with | yields
    // an integer.
    const qarn_utf_test_flags long_run =
        (qarn_utf_test_flags)(QARN_UTF_TEST_FLAG_GENERIC | QARN_UTF_TEST_FLAG_NOT_RESFAIL);
    qarn_utf_test_add(suite, 0, "surface_eglCreateWindowSurface_defaults",
                      surface_eglCreateWindowSurface_defaults);
    qarn_utf_test_add(suite, 1, "surface_drawing_to_window_surface_with_GLES",
                      surface_drawing_to_window_surface_with_GLES);
    qarn_utf_test_add(suite, 2, "surface_drawing_to_pbuffer_surface_with_GLES",
                      surface_drawing_to_pbuffer_surface_with_GLES);
    qarn_utf_test_add(suite, 3, "surface_drawing_to_pbuffer_surface_with_GLES_16bit_config",
                      surface_drawing_to_pbuffer_surface_with_GLES_16bit_config);
    qarn_utf_test_add(suite, 4, "surface_drawing_to_window_surface_with_GLES3_context",
                      surface_drawing_to_window_surface_with_GLES3_context);
    qarn_utf_test_add(suite, 5, "surface_stability_simple_content_nonfs",
                      surface_stability_simple_content_nonfs);
    qarn_utf_test_add_with_flags(suite, 6, "surface_stability_simple_content_nonfs_checked",
                                 surface_stability_simple_content_nonfs_checked, long_run);
    qarn_utf_test_add_with_flags(suite, 7, "surface_swap_interval", surface_swap_interval, long_run);
    qarn_utf_test_add(suite, 8, "surface_drawing_to_pixmap_surface_with_GLES",
                      surface_drawing_to_pixmap_surface_with_GLES);
    qarn_utf_test_add(suite, 9, "surface_shared_buffer_back_buffer_switch_flush",
                      surface_shared_buffer_back_buffer_switch_flush);
    qarn_utf_test_add(suite, 10, "surface_drawing_using_no_config_context",
                      surface_drawing_using_no_config_context);
    qarn_utf_test_add(suite, 11, "surface_drawing_to_window_surface_with_fp16",
                      surface_drawing_to_window_surface_with_fp16);
    qarn_utf_test_add(suite, 12, "surface_depth_readback_valid_swap", surface_depth_readback_valid_swap);
    qarn_utf_test_add(suite, 13, "surface_stencil_readback_valid_swap", surface_stencil_readback_valid_swap);
    qarn_utf_test_add(suite, 14, "surface_color_readback_valid_msaa_swap",
                      surface_color_readback_valid_msaa_swap);
    /* Flags 0: registered, never selected. */
    qarn_utf_test_add_with_flags(suite, 15, "surface_EGL_SURFACE_COMPRESSION_QOR",
                                 surface_EGL_SURFACE_COMPRESSION_QOR, QARN_UTF_TEST_FLAG_NONE);
    return suite;
}
