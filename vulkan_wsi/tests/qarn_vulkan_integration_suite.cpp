/* qarn_vulkan_integration_suite: the program's entry and its suite builder. */

#include "qarn_tpi.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf.h"
#include "qarn_vulkan_suites.h"

// Builds one chain of suites by handing each registration the suite to follow. A failed
// registration ends the run before any test starts, with status 5, while a pool failure passes its
// own status on.
int build_suite_list(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    const int status = qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set);
    if (status != 0)
    {
        return status;
    }

    // Kept apart from suite because the run at the end starts from the head of the chain.
    qarn_utf_suite *first = register_vulkan1_integration_suite(&suite_pool, result_set, NULL);
    if (first == NULL)
    {
        return 5;
    }
    qarn_utf_suite *suite = register_vulkan11_integration_suite(&suite_pool, result_set, first);
    if (suite == NULL)
    {
        return 5;
    }
    suite = register_vulkan_wsi_suites(&suite_pool, result_set, suite);
    if (suite == NULL)
    {
        return 5;
    }
    suite = register_external_memory_suites(&suite_pool, result_set, suite);
    if (suite == NULL)
    {
        return 5;
    }
    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &result_set);
}

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    static const char rule[] = "=======================================================\n";
    // The size counts the newline and the terminating zero, so 57 - 2 leaves 55.
    static_assert(sizeof(rule) - 2 == 55, "the banner's rule is 55 characters");
    qarn_tpi_puts(rule);
    qarn_tpi_puts("  Qarn Vulkan module-level integration tests\n");
    qarn_tpi_puts(rule);
    qarn_tpi_puts("\n");
    // The status is held so that qarn_tpi_term runs before the program returns it.
    const int status = qarn_utf_test_main(build_suite_list, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
