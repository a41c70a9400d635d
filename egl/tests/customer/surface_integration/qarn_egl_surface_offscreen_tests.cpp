/* egl_surface_suite off-screen tests on display 0: a 10x10 pbuffer cleared in two halves and
 * read back, for every fixed-point or floating-point pbuffer config; and fifteen frames of
 * two-colour content checked in the memory of a native pixmap of every pixmap config. */

#include "qarn_egl_surface_suite.h"

#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"

namespace
{
// The two surface kinds are checked by different routes: pbuffers through glReadPixels on the
// current surface, pixmaps through the platform library, which reads the native memory behind the
// surface. Both pbuffer tests are thin wrappers around one body that takes the wanted component
// type. Each config that passes the filters gets its own surface and context, which are made
// current, drawn to, checked and torn down before the next config, so no GL state carries over.
// Config lists come from the suite's fixture pool and are not freed here, while the pixmap test
// frees its own match list and pixmap on each path.
union readback_pixel
{
    // Filled when the read type is GL_FLOAT, one float for each of R, G, B and A.
    GLfloat fval[4];
    // Filled when the read type is GL_UNSIGNED_BYTE. It overlays the first four bytes of fval, so
    // only the member that fits the read type holds meaningful values.
    GLubyte bval[4];
};

// Walks every config of display 0 and draws only on those whose component type equals the
// argument. If none qualifies, the loop ends without a draw and the test passes.
void surface_draw_pbuffer_with_gles(qarn_utf_suite *suite, EGLint component_type)
{
    // The two literals are the values of EGL_COLOR_COMPONENT_TYPE_FIXED_EXT and
    // EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT. Any other type would be treated as float below, because
    // fixed is a plain two-way choice.
    QARN_UTF_ASSERT(0x333A == component_type || 0x333B == component_type,
                    "Invalid color component type (0x%x) specified", (unsigned)component_type);
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;
    const bool fixed = component_type == EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
    const GLenum read_type = fixed ? GL_UNSIGNED_BYTE : GL_FLOAT;
    const EGLint pbuffer_attribs[] = {EGL_WIDTH,      10,      EGL_HEIGHT, 10, EGL_COLOR_COMPONENT_TYPE_EXT,
                                      component_type, EGL_NONE};

    EGLBoolean res = eglBindAPI(EGL_OPENGL_ES_API);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // 0x3000 is EGL_SUCCESS. eglGetError reports on the most recent EGL call of this thread and
    // resets the state, so each of these checks must directly follow the call it covers.
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    EGLint n = 0;
    EGLConfig *configs = surface_get_all_configs(suite, dpy, &n);
    for (EGLint i = 0; i < n; i++)
    {
        EGLConfig config = configs[i];
        EGLint renderable_type = 0;
        EGLint surface_type = 0;
        EGLint color_buffer_type = 0;
        EGLint config_component_type = -1;
        res = eglGetConfigAttrib(dpy, config, EGL_RENDERABLE_TYPE, &renderable_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglGetConfigAttrib(dpy, config, EGL_SURFACE_TYPE, &surface_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglGetConfigAttrib(dpy, config, EGL_COLOR_BUFFER_TYPE, &color_buffer_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglGetConfigAttrib(dpy, config, EGL_COLOR_COMPONENT_TYPE_EXT, &config_component_type);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        // All three conditions must hold: ES rendering, pbuffer support and the exact component
        // type. The skip comes before anything is created, so there is nothing to release.
        if ((renderable_type & EGL_OPENGL_ES_BIT) == 0 || (surface_type & EGL_PBUFFER_BIT) == 0 ||
            config_component_type != component_type)
        {
            continue;
        }
        surface_print_config(dpy, config);
        EGLSurface pbuffer = eglCreatePbufferSurface(dpy, config, pbuffer_attribs);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        EGLint w = 0;
        EGLint h = 0;
        // The size is read back from the surface, and the rectangles and read positions are
        // derived from it. For 10x10 the halves are 5 rows each and the far corner is (9, 9).
        res = eglQuerySurface(dpy, pbuffer, EGL_WIDTH, &w);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglQuerySurface(dpy, pbuffer, EGL_HEIGHT, &h);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglMakeCurrent(dpy, pbuffer, pbuffer, ctx);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);

        // OpenGL ES counts rows from the bottom, so red fills rows 0 to 4 and blue rows 5 to 9.
        // The height must be even: with 11 rows, h / 2 is 5 and row 10, which is read below, would
        // stay uncleared.
        egl_fixture_clear_rect(0, 0, w, h / 2, egl_surface_red);
        egl_fixture_clear_rect(0, h / 2, w, h / 2, egl_surface_blue);

        readback_pixel pixel;
        // Reads the top right corner, inside the blue half. glReadPixels returns only once the
        // earlier drawing is reflected in its result, so no swap or explicit wait is needed.
        glReadPixels(w - 1, h - 1, 1, 1, GL_RGBA, read_type, &pixel);
        if (fixed)
        {
            QARN_UTF_ASSERT_I(pixel.bval[0], ==, 0);
            QARN_UTF_ASSERT_I(pixel.bval[1], ==, 0);
            QARN_UTF_ASSERT_I(pixel.bval[2], ==, 255);
            QARN_UTF_ASSERT_I(pixel.bval[3], ==, 255);
        }
        else
        {
            // Exact comparison works because 0.0 and 1.0 are represented without rounding in
            // floating-point colour buffers as well as in GLfloat.
            QARN_UTF_ASSERT_F(pixel.fval[0], ==, 0.0);
            QARN_UTF_ASSERT_F(pixel.fval[1], ==, 0.0);
            QARN_UTF_ASSERT_F(pixel.fval[2], ==, 1.0);
            QARN_UTF_ASSERT_F(pixel.fval[3], ==, 1.0);
        }
        // Reads the bottom left corner, inside the red half, into the same union. Together the two
        // corners prove that the second clear left the first half alone.
        glReadPixels(0, 0, 1, 1, GL_RGBA, read_type, &pixel);
        if (fixed)
        {
            QARN_UTF_ASSERT_I(pixel.bval[0], ==, 255);
            QARN_UTF_ASSERT_I(pixel.bval[1], ==, 0);
            QARN_UTF_ASSERT_I(pixel.bval[2], ==, 0);
            QARN_UTF_ASSERT_I(pixel.bval[3], ==, 255);
        }
        else
        {
            QARN_UTF_ASSERT_F(pixel.fval[0], ==, 1.0);
            QARN_UTF_ASSERT_F(pixel.fval[1], ==, 0.0);
            QARN_UTF_ASSERT_F(pixel.fval[2], ==, 0.0);
            QARN_UTF_ASSERT_F(pixel.fval[3], ==, 1.0);
        }

        // Surface and context are still current here, so EGL only marks them for deletion. They
        // are really released when eglMakeCurrent unbinds them below, which must therefore happen
        // before the next config.
        res = eglDestroySurface(dpy, pbuffer);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglDestroyContext(dpy, ctx);
        QARN_UTF_ASSERT_U(res, ==, 1);
        res = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        QARN_UTF_ASSERT_U(res, ==, 1);
    }
}

/* The colours of pixmap rows 0..7 and 8..15 in frame k. */
void pixmap_frame_colors(int k, const GLfloat **low, qarn_tpi_egl_simple_color *low_code,
                         const GLfloat **high, qarn_tpi_egl_simple_color *high_code)
{
    // Both halves change colour in every frame: low runs green, blue, red and high runs blue, red,
    // green. A frame that never reached the pixmap therefore fails all its checks. For k = 4, 4 %
    // 3 is 1, giving blue in rows 0..7 and red in rows 8..15. The float colour is what gets drawn
    // and the code is what the pixel check expects, so the two must be changed together.
    switch (k % 3)
    {
    case 0:
        *low = egl_surface_green;
        *low_code = 5;
        *high = egl_surface_blue;
        *high_code = 3;
        break;
    case 1:
        *low = egl_surface_blue;
        *low_code = 3;
        *high = egl_surface_red;
        *high_code = 9;
        break;
    // Reached for k % 3 == 2, since k is never negative. It also keeps all four outputs assigned
    // on every path.
    default:
        *low = egl_surface_red;
        *low_code = 9;
        *high = egl_surface_green;
        *high_code = 5;
        break;
    }
}

const char pixmap_test_name[] = "surface_drawing_to_pixmap_surface_with_GLES";
} // namespace

// Selects byte read-back, where the expected channel values are exactly 0 or 255.
void surface_drawing_to_pbuffer_surface_with_GLES(qarn_utf_suite *suite)
{
    surface_draw_pbuffer_with_gles(suite, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT);
}

// Selects float read-back. The filter looks only at the component type, so floating-point configs
// of any channel size are drawn, not just 16-bit ones.
void surface_drawing_to_pbuffer_surface_with_GLES_16bit_config(qarn_utf_suite *suite)
{
    surface_draw_pbuffer_with_gles(suite, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT);
}

// For each pixmap-capable config, creates a native pixmap, asks EGL which configs can render to
// it, picks the one with the same channel sizes and draws all frames with that one.
void surface_drawing_to_pixmap_surface_with_GLES(qarn_utf_suite *suite)
{
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    EGLDisplay dpy = entry->dpy;
    qarn_tpi_file *out = qarn_tpi_get_stdout();

    EGLBoolean res = eglBindAPI(EGL_OPENGL_ES_API);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    static const EGLint pixmap_attribs[] = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
    EGLint n = 0;
    // With a NULL list and size 0, eglChooseConfig only counts the matches. A count of zero means
    // that no config supports pixmaps, and the test is reported as skipped.
    res = eglChooseConfig(dpy, pixmap_attribs, NULL, 0, &n);
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
    if (n == 0)
    {
        qarn_utf_test_skip("Pixmap surface not supported.");
        return;
    }
    // Overwrites n with the count of all configs, not just the pixmap ones, which is why the loop
    // tests the surface type again.
    EGLConfig *configs = surface_get_all_configs(suite, dpy, &n);
    if (n == 0)
    {
        return;
    }
    for (EGLint i = 0; i < n; i++)
    {
        EGLConfig config = configs[i];
        EGLint red_size = 0;
        EGLint green_size = 0;
        EGLint blue_size = 0;
        EGLint alpha_size = 0;
        // The queries below are not asserted. Where one fails, the initial value stands, so a
        // config whose component type cannot be read counts as fixed-point.
        EGLint component_type = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
        EGLint surface_type = EGL_PIXMAP_BIT;
        eglGetConfigAttrib(dpy, config, EGL_RED_SIZE, &red_size);
        eglGetConfigAttrib(dpy, config, EGL_GREEN_SIZE, &green_size);
        eglGetConfigAttrib(dpy, config, EGL_BLUE_SIZE, &blue_size);
        eglGetConfigAttrib(dpy, config, EGL_ALPHA_SIZE, &alpha_size);
        eglGetConfigAttrib(dpy, config, EGL_COLOR_COMPONENT_TYPE_EXT, &component_type);
        eglGetConfigAttrib(dpy, config, EGL_SURFACE_TYPE, &surface_type);
        surface_print_config(dpy, config);
        if ((surface_type & EGL_PIXMAP_BIT) == 0)
        {
            qarn_tpi_fprintf(out, "%s: Pixmap surface is not supported, skipping\n", pixmap_test_name);
            continue;
        }
        // A match list can never be longer than the full config list, so n entries are enough.
        // Unlike configs, this array is not from the pool and must be freed before each way out of
        // the iteration.
        EGLConfig *matched_configs = static_cast<EGLConfig *>(qarn_tpi_alloc(sizeof(EGLConfig) * (size_t)n));
        SURFACE_ASSERT_NOT_NULL(matched_configs, SURFACE_NULL_POINTER_TEXT);
        EGLNativePixmapType pixmap = 0;
        bool tpi_res = qarn_tpi_egl_create_pixmap(entry->native_dpy, 16, 16, dpy, config, &pixmap);
        QARN_UTF_ASSERT_I(1, ==, tpi_res);
        // EGL_MATCH_NATIVE_PIXMAP restricts the result to configs that can create a surface on
        // this very pixmap, so the pixmap has to exist before the query.
        const EGLint match_attribs[] = {EGL_MATCH_NATIVE_PIXMAP, (EGLint)pixmap, EGL_SURFACE_TYPE,
                                        EGL_PIXMAP_BIT, EGL_NONE};
        EGLint num_matched_configs = 0;
        res = eglChooseConfig(dpy, match_attribs, matched_configs, n, &num_matched_configs);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);

        // Wide colour means 10/10/10/2 of either component type, or 16 bits in all four channels
        // with float components. A fixed-point 16/16/16/16 config does not count and goes on to
        // the drawing part.
        const bool wide_color = (red_size == 10 && green_size == 10 && blue_size == 10 && alpha_size == 2) ||
                                (red_size == 16 && green_size == 16 && blue_size == 16 && alpha_size == 16 &&
                                 component_type == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT);
        if (wide_color)
        {
            // The skip is itself checked: EGL must offer no config at all for a wide-colour
            // pixmap.
            QARN_UTF_ASSERT_I(num_matched_configs, ==, 0);
            qarn_tpi_fprintf(out, "%s: Pixmap surface for WCG is not supported, skipping\n",
                             pixmap_test_name);
            // The continue below bypasses the clean-up at the end of the loop, so the pixmap and
            // the list are released here.
            qarn_tpi_egl_destroy_pixmap(entry->native_dpy, pixmap);
            qarn_tpi_free(matched_configs);
            continue;
        }
        QARN_UTF_ASSERT_I(num_matched_configs, >, 0);
        EGLConfig matched_config = NULL;
        // A match on the pixmap does not by itself promise equal channel sizes, so all four are
        // compared: 8/8/8/8 does not accept 8/8/8/0. The first equal config wins and ends the loop
        // through its condition.
        for (EGLint m = 0; m < num_matched_configs && matched_config == NULL; m++)
        {
            EGLint r = 0;
            EGLint g = 0;
            EGLint b = 0;
            EGLint a = 0;
            eglGetConfigAttrib(dpy, matched_configs[m], EGL_RED_SIZE, &r);
            eglGetConfigAttrib(dpy, matched_configs[m], EGL_GREEN_SIZE, &g);
            eglGetConfigAttrib(dpy, matched_configs[m], EGL_BLUE_SIZE, &b);
            eglGetConfigAttrib(dpy, matched_configs[m], EGL_ALPHA_SIZE, &a);
            if (r == red_size && g == green_size && b == blue_size && a == alpha_size)
            {
                matched_config = matched_configs[m];
            }
        }
        SURFACE_ASSERT_NOT_NULL(matched_config, SURFACE_NULL_POINTER_TEXT);
        qarn_tpi_fprintf(out, "%s: Actual matched config r=%d, g=%d, b=%d, a=%d...\n", pixmap_test_name,
                         red_size, green_size, blue_size, alpha_size);

        // From here on matched_config replaces config for the surface, the context and the pixel
        // check, so that all three agree on the format.
        EGLSurface pixmap_surf = eglCreatePixmapSurface(dpy, matched_config, pixmap, NULL);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        SURFACE_ASSERT_NOT_NULL(pixmap_surf, SURFACE_NULL_SURFACE_TEXT);
        EGLContext ctx =
            eglCreateContext(dpy, matched_config, EGL_NO_CONTEXT, egl_surface_es2_context_attribs);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        SURFACE_ASSERT_NOT_NULL(ctx, SURFACE_NULL_CONTEXT_TEXT);
        res = eglMakeCurrent(dpy, pixmap_surf, pixmap_surf, ctx);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);

        for (int k = 0; k < 15; k++)
        {
            const GLfloat *low = NULL;
            const GLfloat *high = NULL;
            qarn_tpi_egl_simple_color low_code = 0;
            qarn_tpi_egl_simple_color high_code = 0;
            pixmap_frame_colors(k, &low, &low_code, &high, &high_code);
            egl_fixture_clear_rect(0, 0, 16, 8, low);
            egl_fixture_clear_rect(0, 8, 16, 8, high);
            // Pixmap surfaces are not swapped. eglWaitClient makes the rendering complete before
            // the memory is read; without it the checks could see an unfinished frame.
            eglWaitClient();
            // First and last pixel of each half, so a boundary shifted by one row is noticed at
            // (15, 7) or (0, 8). Row 0 of the pixmap is the row cleared at GL y = 0, with no
            // vertical flip.
            const struct
            {
                int x;
                int y;
                qarn_tpi_egl_simple_color color;
            } checks[] = {{0, 0, low_code}, {15, 7, low_code}, {0, 8, high_code}, {15, 15, high_code}};
            for (const auto &check : checks)
            {
                bool check_res = false;
                tpi_res = qarn_tpi_egl_check_pixmap_pixel(entry->native_dpy, pixmap, check.x, check.y,
                                                          check.color, dpy, matched_config, &check_res);
                // Two separate results: tpi_res says that the pixel could be examined, check_res
                // that it had the expected colour.
                QARN_UTF_ASSERT_I(1, ==, tpi_res);
                QARN_UTF_ASSERT_I(1, ==, check_res);
            }
        }

        res = eglDestroySurface(dpy, pixmap_surf);
        QARN_UTF_ASSERT_U(res, ==, 1);
        QARN_UTF_ASSERT_I(eglGetError(), ==, 0x3000);
        res = eglDestroyContext(dpy, ctx);
        QARN_UTF_ASSERT_U(res, ==, 1);
        res = eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        QARN_UTF_ASSERT_U(res, ==, 1);
        // The pixmap goes last, because the surface stays bound to it until eglMakeCurrent has
        // released the surface.
        tpi_res = qarn_tpi_egl_destroy_pixmap(entry->native_dpy, pixmap);
        QARN_UTF_ASSERT_I(tpi_res, ==, 1);
        qarn_tpi_free(matched_configs);
        qarn_tpi_fprintf(out, "%s: ...passed!\n", pixmap_test_name);
    }
}
