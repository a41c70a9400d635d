#include "qarn_tpi_assert.h"

#include <stdio.h>
#include <stdlib.h>

void qarn_tpip_assert_fail(const char *expression, const char *file, int line, const char *function)
{
    /* The system's own stdio, not the library's formatter: the formatter asserts too. */
    fprintf(stderr, "Assertion failed: \"%s\", file %s, line %d, function %s\n", expression, file, line, function);
    fflush(stderr);
    abort();
}
