/* The suites of qarn_gles_integration_suite, each on its EGL fixture, with their tests. */

#include "qarn_gles1_api_tests.h"
#include "qarn_gles1_test_framework.h"
#include "qarn_gles2_test_framework.h"
#include "qarn_gles_integration_suite.h"

namespace
{
struct gles_apip_test_entry
{
    uint32_t id;
    const char *name;
    qarn_utf_test_func function;
};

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

/* In run order. Tests join their suites as they land. */
const gles_apip_suite_entry gles_apip_suites[] = {
    {"gles1_api_integration", gles1_api_fixture_create, gles1_api_fixture_destroy, gles1_tests,
     sizeof(gles1_tests) / sizeof(gles1_tests[0])},
    {"gles2_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy, NULL, 0},
    {"gles2_api_integration_large_fbo", gles2_api_large_fbo_fixture_create, gles2_api_fixture_destroy, NULL,
     0},
    {"gles3_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy, NULL, 0},
    {"gles31_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy, NULL, 0},
    {"gles32_api_integration", gles2_api_fixture_create, gles2_api_fixture_destroy, NULL, 0},
};
} // namespace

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
        first = first != NULL ? first : suite;
        previous = suite;
    }
    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &result_set);
}
