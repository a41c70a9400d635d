/* qarn_gles_integration_suite: the program's entry. */

#include "qarn_gles_integration_suite.h"
#include "qarn_tpi.h"
#include "qarn_tpi_utils.h"

// Prints a banner, runs the registered suites between platform set-up and tear-down, and returns
// their status as the exit code.
int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    static const char rule[] = "=======================================================\n";
    // The 2 covers the newline and the terminating zero.
    static_assert(sizeof(rule) == 55 + 2, "the banner's rule is 55 characters wide");
    qarn_tpi_puts(rule);
    qarn_tpi_puts("  Qarn GLES integration tests\n");
    qarn_tpi_puts(rule);
    qarn_tpi_puts("\n");
    const int status = qarn_utf_test_main(gles_integration_register_suites, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
