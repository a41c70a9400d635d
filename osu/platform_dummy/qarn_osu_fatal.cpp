/* Start-up failures of osu end the process after their diagnostic. */

#include "cdbg.h"
#include "osu.h"
#include "osup.h"

void osup_fatal(const char *location, const char *function, const char *message)
{
    cdbgp_print_header_message(CDBG_CHANNEL_ERR, "ERROR", "OSU", location, function, "%s", message);
    osu_abort();
}
