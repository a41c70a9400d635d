/* Platform hooks of the library and of its EGL layer: nothing to do on Linux. */

#include "qarn_tpi.h"
#include "qarn_tpi_internal.h"

bool qarn_tpip_init(void)
{
    return true;
}

bool qarn_tpip_term(void)
{
    return true;
}

bool qarn_tpip_egl_platform_init(void)
{
    return true;
}

bool qarn_tpip_egl_platform_term(void)
{
    return true;
}
