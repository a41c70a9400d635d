/* Uses each of the three kernel-driver libraries, whichever of them the program names. */

#include "cdbg.h"
#include "cutils_cstr.h"
#include "osu.h"

#include <stdio.h>

int main(void)
{
    char copy[8];
    cutils_cstr_strncpy(copy, sizeof(copy), "qarn", 8);
    uint32_t value = 0;
    osu_strtou32(&value, "42", NULL, 10);
    char setting[4];
    const int length = cdbg_env_get("LINK_CHECK_UNSET", setting, sizeof(setting));
    char text[32];
    cutils_cstr_snprintf(text, sizeof(text), "%s %u %d", copy, value, length);
    puts(text);
    return 0;
}
