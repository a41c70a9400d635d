/* Compiled, not run: the print functions carry format checking, so a mismatched argument
 * is a compile-time error at the call site. QARN_CALL_SITE_OK builds the sound variant, which
 * shows the file itself compiles. */
#include "qarn_tpi.h"

void qarn_tpi_utils_call_site(void)
{
#ifdef QARN_CALL_SITE_OK
    qarn_tpi_printf("%d\n", 1);
#else
    qarn_tpi_printf("%d\n", "one");
#endif
}
