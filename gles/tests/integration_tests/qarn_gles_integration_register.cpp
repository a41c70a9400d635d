/* The suites of qarn_gles_integration_suite, each on its EGL fixture, with their tests. */

#include "qarn_gles1_api_tests.h"
#include "qarn_gles1_test_framework.h"
#include "qarn_gles2_api_tests.h"
#include "qarn_gles2_test_framework.h"
#include "qarn_gles31_api_compute_shader.h"
#include "qarn_gles32_api_version_string.h"
#include "qarn_gles3_api_tests.h"
#include "qarn_gles_integration_suite.h"

namespace
{
// One test as a table row; the loop in gles_integration_register_suites passes its fields to
// qarn_utf_test_add. Ids start from 1 again in each table.
struct gles_apip_test_entry
{
    uint32_t id;
    const char *name;
    qarn_utf_test_func function;
};

// One suite as a table row: its fixture pair and a pointer to its tests with their count. The row
// does not own the tests, which are static tables above. Suites may share fixture functions, as
// the GLES 3.x ones do with those of GLES 2.
struct gles_apip_suite_entry
{
    const char *name;
    qarn_utf_fixture_create_func create;
    qarn_utf_fixture_destroy_func destroy;
    const gles_apip_test_entry *tests;
    size_t test_count;
};

const gles_apip_test_entry gles1_tests[] = {
    {1, "Triangles", gles1_api_test_triangles},
    {2, "glGetString", gles1_api_test_glgetstring},
    {3, "gcc49_format_conversion", gles1_api_test_gcc49_format_conversion},
    {4, "gcc49_memory_allocation", gles1_api_test_gcc49_memory_allocation},
};

const gles_apip_test_entry gles2_tests[] = {
    {1, "glGetString", gles2_api_test_glgetstring},
    {2, "glClearColor_basic", gles2_api_test_glclearcolor_basic},
    {3, "glLinkProgram", gles2_api_test_gllinkprogram},
    {4, "untextured triangle", gles2_api_test_untextured_triangle},
    {5, "textured triangle", gles2_api_test_textured_triangle},
#if defined(__aarch64__)
    /* It reads an AArch64 capability bit, which other processors use for something else. */
    {6, "HW SHA1 crypto extension", gles2_api_test_sha1},
#endif
};

// Kept apart from gles2_tests because a fixture belongs to a whole suite, and this test runs on
// the large-framebuffer one.
const gles_apip_test_entry gles2_large_fbo_tests[] = {
    {1, "glReadPixels_partial", gles2_api_test_glreadpixels_partial},
};

const gles_apip_test_entry gles3_tests[] = {
    {1, "link_program", gles3_api_test_link_program},
    {2, "sync", gles3_api_test_sync},
    {3, "compressed_formats", gles3_api_test_compressed_formats},
    {4, "mrt", gles3_api_test_mrt},
};

const gles_apip_test_entry gles31_tests[] = {
    {1, "compute_shader", gles31_api_test_compute_shader},
};

const gles_apip_test_entry gles32_tests[] = {
    {1, "version_string", gles32_api_test_version_string},
};

// Expands to two initialisers, filling tests and test_count together. The argument must be a real
// array, since a pointer would give a wrong count. For gles2_tests it yields 6 on AArch64 and 5
// elsewhere, so a new row needs no other change.
#define GLES_APIP_TESTS(tests) tests, sizeof(tests) / sizeof(tests[0])

/* In run order. */
const gles_apip_suite_entry gles_apip_suites[] = {
    {"gles1_api_integration", gles1_api_fixture_create, gles1_api_fixture_destroy,
     GLES_APIP_TESTS(gles1_tests)},
    {"gles2_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy,
     GLES_APIP_TESTS(gles2_tests)},
    {"gles2_api_integration_large_fbo", gles2_api_large_fbo_fixture_create, gles2_api_fixture_destroy,
     GLES_APIP_TESTS(gles2_large_fbo_tests)},
    {"gles3_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy,
     GLES_APIP_TESTS(gles3_tests)},
    {"gles31_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy,
     GLES_APIP_TESTS(gles31_tests)},
    {"gles32_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy,
     GLES_APIP_TESTS(gles32_tests)},
};
} // namespace

// Builds the suites from the tables, runs them and returns the resulting status; main hands it to
// qarn_utf_test_main as a callback. A non-zero status from setting up the pools is returned before
// any suite is made.
int gles_integration_register_suites(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    const int status = qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set);
    if (status != 0)
    {
        return status;
    }
    qarn_utf_suite *first = NULL;
    qarn_utf_suite *previous = NULL;
    for (const gles_apip_suite_entry &entry : gles_apip_suites)
    {
        // Each suite is given the one created before it, so table order is kept. The first,
        // gles1_api_integration, gets NULL, and gles2_api_integration then gets the gles1 suite.
        qarn_utf_suite *suite =
            qarn_utf_suite_create_with_flags(&suite_pool, entry.name, 1, entry.create, entry.destroy,
                                             result_set, previous, QARN_UTF_TEST_FLAG_SMOKETEST);
        if (suite == NULL)
        {
            return 5;
        }
        for (size_t i = 0; i < entry.test_count; i++)
        {
            qarn_utf_test_add(suite, entry.tests[i].id, entry.tests[i].name, entry.tests[i].function);
        }
        // Set on the first pass only; later passes keep it, because the runner is handed just this
        // suite as its starting point.
        first = first != NULL ? first : suite;
        previous = suite;
    }
    // The pools and the result set pointer are locals of this function, so the run has to finish
    // before it returns.
    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &result_set);
}
