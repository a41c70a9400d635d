/*
 * Answers that window-system integration is present for programs linking this definition.
 */
#include "vktest_platform.h"

bool platform_wsi_unavailable()
{
    return false;
}
