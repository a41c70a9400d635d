/* Start-up failures of osu end the process after their diagnostic. */

#include "osu.h"
#include "osup_fatal.h"

void osup_fatal(const char *location, const char *function, const char *message)
{
    fprintf(stderr, "%s: %s: %s\n", location, function, message);
    osu_abort();
}
