/* Scenario program for the EGL program's shared routines and suite fixtures: the five EGL
 * suites as the program builds them, each given one empty test so that its fixture is made
 * and destroyed on the driver (only these run, not the suites' own tests), and a suite of
 * checks of the fixture and drawing routines.
 * Run through the expectations checker with egl_routines_scenario.txt. */

#include <string.h>

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
void fixture_runs(qarn_utf_suite *) {}

/* A current OpenGL ES 2 context on a 16x16 pbuffer of the default display. */
struct gl_scene
{
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext ctx = EGL_NO_CONTEXT;
    EGLConfig config = NULL;
};

// Each step needs the handle from the step before: display, config, surface, context, then the
// binding. A test calls this before any drawing and pairs it with scene_down, which releases the
// same handles.
void scene_up(gl_scene *scene)
{
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    scene->dpy = eglGetDisplay(qarn_tpi_egl_get_default_native_display());
    QARN_UTF_ASSERT_P(scene->dpy, !=, EGL_NO_DISPLAY);
    EGLBoolean res = eglInitialize(scene->dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // The sizes are minimums, not exact values. Asking for 8 bits of alpha also rules out configs
    // with 10 bits per colour and 2 of alpha, which matters because clears_and_reads_back expects
    // a red size of exactly 8.
    static const EGLint attribs[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_NONE};
    EGLint num_configs = 0;
    res = eglChooseConfig(scene->dpy, attribs, &scene->config, 1, &num_configs);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // eglChooseConfig returns EGL_TRUE even when nothing matches, so success alone does not mean
    // that config was filled. With room for one config the count can only be 0 or 1 here.
    QARN_UTF_ASSERT_I(num_configs, ==, 1);
    static const EGLint pbuffer[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    scene->surface = eglCreatePbufferSurface(scene->dpy, scene->config, pbuffer);
    QARN_UTF_ASSERT_P(scene->surface, !=, EGL_NO_SURFACE);
    scene->ctx = egl_draw_create_gles2_context(scene->dpy, scene->config);
    QARN_UTF_ASSERT_P(scene->ctx, !=, EGL_NO_CONTEXT);
    // GL calls act on the thread's current context, so the clears, read-backs and shader builds of
    // the tests depend on this binding.
    res = eglMakeCurrent(scene->dpy, scene->surface, scene->surface, scene->ctx);
    QARN_UTF_ASSERT_U(res, ==, 1);
}

// Undoes scene_up in reverse. The context and surface are unbound first because EGL only defers
// the destruction of objects that are still current. The display check has to follow eglTerminate,
// and qarn_tpi_egl_term comes last because the native display was obtained through that layer.
void scene_down(gl_scene *scene)
{
    eglMakeCurrent(scene->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(scene->dpy, scene->ctx);
    eglDestroySurface(scene->dpy, scene->surface);
    EGLBoolean res = eglTerminate(scene->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
    egl_fixture_check_display_terminated(scene->dpy);
    eglReleaseThread();
    qarn_tpi_egl_term();
}

void extension_names_are_whole_words(qarn_utf_suite *)
{
    // The match is the last word, so it must be accepted at the end of the string with no space
    // after it.
    QARN_UTF_EXPECT(
        egl_extension_supported("EGL_KHR_partial_update", "EGL_KHR_image EGL_KHR_partial_update"));
    // The name is a prefix of the only word in the list, which a plain substring search would
    // wrongly accept.
    QARN_UTF_EXPECT(!egl_extension_supported("EGL_KHR_image", "EGL_KHR_image_base"));
    QARN_UTF_EXPECT(!egl_extension_supported("EGL_KHR_image", ""));
    // The two adjacent literals join into "EGL_KHR_image EGL_KHR_partial_update", so EGL_KHR
    // begins both words but is never a word by itself.
    QARN_UTF_EXPECT(!egl_extension_supported("EGL_KHR", "EGL_KHR_image EGL_KHR"
                                                        "_partial_update"));
    // Double and trailing blanks must not hide a word or count as one.
    QARN_UTF_EXPECT(egl_extension_supported("EGL_B", "EGL_A  EGL_B "));
}

void clears_and_reads_back(qarn_utf_suite *)
{
    gl_scene scene;
    scene_up(&scene);
    const GLfloat red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    egl_draw_clear_rect(0, 0, 16, 16, red);
    // Covers columns 8 to 15 over the full height, leaving columns 0 to 7 red. The pixel at x = 2
    // therefore shows that the second clear kept to its rectangle, and the one at x = 12 that it
    // took effect. Both halves span all rows, so the result does not depend on which end row 3 is
    // counted from.
    egl_fixture_clear_rect(8, 0, 8, 16, blue);
    uint8_t r = 0, g = 0, b = 0, a = 0;
    egl_draw_read_pixel(2, 3, &r, &g, &b, &a);
    QARN_UTF_EXPECT_U(r, ==, 255);
    QARN_UTF_EXPECT_U(g, ==, 0);
    QARN_UTF_EXPECT_U(b, ==, 0);
    QARN_UTF_EXPECT_U(a, ==, 255);
    egl_draw_read_pixel(12, 3, &r, &g, &b, &a);
    QARN_UTF_EXPECT_U(r, ==, 0);
    QARN_UTF_EXPECT_U(b, ==, 255);
    const EGLint red_size = egl_fixture_get_config_attrib(scene.dpy, scene.config, EGL_RED_SIZE);
    QARN_UTF_EXPECT_I(red_size, ==, 8);
    scene_down(&scene);
}

void programs_build_and_bad_shaders_leave_nothing(qarn_utf_suite *)
{
    gl_scene scene;
    scene_up(&scene);
    static const char vertex[] = "attribute vec4 pos; void main() { gl_Position = pos; }";
    static const char fragment[] = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    egl_draw_program program = {1, 2, 3};
    const bool built = egl_draw_create_program(&program, vertex, fragment);
    QARN_UTF_EXPECT(built);
    QARN_UTF_EXPECT_U(program.program, !=, 0);
    // GL keeps a deleted program alive while it is in use, and GL_CURRENT_PROGRAM goes on naming
    // it. Making it current here means the later query gives 0 only if egl_draw_delete_program
    // also unbinds it.
    glUseProgram(program.program);
    egl_draw_delete_program(&program);
    QARN_UTF_EXPECT_U(program.program, ==, 0);
    // Starts at a value other than 0, so a query that writes nothing cannot pass for an unbound
    // program.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    QARN_UTF_EXPECT_I(current, ==, 0);
    scene_down(&scene);
}

/* Expected to fail: the failed compile records its checks, prints the log and answers false. */
void broken_vertex_shader(qarn_utf_suite *)
{
    gl_scene scene;
    scene_up(&scene);
    static const char fragment[] = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    // The members start nonzero so that the zeros tested below must have been written by
    // egl_draw_create_program. The fragment source is the valid one used above, which leaves the
    // vertex shader as the only cause of failure.
    egl_draw_program program = {1, 2, 3};
    const bool built = egl_draw_create_program(&program, "this is not a shader", fragment);
    // The scene is taken down before the outcome is judged, so the display is released whichever
    // way the condition goes.
    scene_down(&scene);
    if (!built && program.program == 0 && program.vertex_shader == 0 && program.fragment_shader == 0)
    {
        qarn_utf_test_skip("create_program gave false and held nothing");
    }
}

/* Expected Fatal: only OpenGL ES contexts are made by the fixture routine. */
void openvg_context_is_refused(qarn_utf_suite *)
{
    // Neither a display nor a config is set up, since the refusal has to rest on the API argument
    // alone. The line after it is reached only if the call returns, and then records a failure.
    egl_fixture_create_context(EGL_NO_DISPLAY, NULL, EGL_OPENVG_API);
    qarn_utf_test_fail("egl_fixture_create_context came back");
}

const uint32_t scenario_fixture_test_id = 0x0FFFFFF0;
const qarn_utf_test_flags scenario_test_flags = (qarn_utf_test_flags)(0x82 | QARN_UTF_TEST_FLAG_PERFORMANCE);

// Both pools are locals of this function and the suites are allocated from one of them, so the run
// has to finish before build returns. A setup step that fails gives 5 without running anything.
int build(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *first = NULL;
    qarn_utf_suite *previous = NULL;
    if (!egl_create_suite_chain(&suite_pool, result_set, NULL, &first, &previous))
    {
        return 5;
    }
    // previous holds the last suite of the chain, so its next pointer is the end mark. With a
    // single suite, first equals previous and the body runs once.
    for (qarn_utf_suite *suite = first; suite != previous->next; suite = suite->next)
    {
        /* An id and a flag of its own: the suites' real tests stay out of the scenario's run
         * (--include=performance). */
        qarn_utf_test_add_with_flags(suite, scenario_fixture_test_id, "fixture_runs", fixture_runs,
                                     scenario_test_flags);
    }
    // Passing previous links this suite behind the chain, which is how a run that starts at first
    // reaches it. The flags go to the suite because qarn_utf_test_add takes none for the single
    // tests below.
    qarn_utf_suite *routines = qarn_utf_suite_create_with_flags(&suite_pool, "egl_routines", 1, NULL, NULL,
                                                                result_set, previous, scenario_test_flags);
    if (routines == NULL)
    {
        return 5;
    }
    qarn_utf_test_add(routines, 0, "extension_names_are_whole_words", extension_names_are_whole_words);
    qarn_utf_test_add(routines, 1, "clears_and_reads_back", clears_and_reads_back);
    qarn_utf_test_add(routines, 2, "programs_build_and_bad_shaders_leave_nothing",
                      programs_build_and_bad_shaders_leave_nothing);
    qarn_utf_test_add(routines, 3, "broken_vertex_shader", broken_vertex_shader);
    qarn_utf_test_add(routines, 4, "openvg_context_is_refused", openvg_context_is_refused);
    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &result_set);
}
} // namespace

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
