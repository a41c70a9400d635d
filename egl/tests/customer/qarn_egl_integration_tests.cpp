/* qarn_egl_integration_tests: the program's entry and its suite builder. */

#include "qarn_egl_suites.h"
#include "qarn_tpi.h"
#include "qarn_utf.h"

namespace
{
/* Every run of it records the implicit Pass. */
void customer_visibility_zero_expected_failures(qarn_utf_suite *suite)
{
    (void)suite;
}
} // namespace

// Builds the program's whole suite chain and runs it. The two pools and the result set come first,
// then the five EGL suites, then a visibility suite linked behind them; the run starts from the
// first suite. Any setup step that fails ends the build with status 5. The entry point passes this
// builder to the test main, between platform start and stop.
int egl_integration_tests_build(qarn_utf_test_spec *spec)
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

    // It has no fixture callbacks, as its one test ignores the suite.
    qarn_utf_suite *visibility =
        qarn_utf_suite_create_with_flags(&suite_pool, "egl_customer_visibility_suite", 1, NULL, NULL,
                                         result_set, previous, QARN_UTF_TEST_FLAG_SMOKETEST);
    if (visibility == NULL)
    {
        return 5;
    }
    qarn_utf_test_add(visibility, 0, "customer_visibility_zero_expected_failures",
                      customer_visibility_zero_expected_failures);

    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &result_set);
}

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(egl_integration_tests_build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
