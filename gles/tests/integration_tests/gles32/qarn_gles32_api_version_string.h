#ifndef QARN_GLES32_API_VERSION_STRING_H
#define QARN_GLES32_API_VERSION_STRING_H

/* The test of suite gles32_api_integration, and the check it makes of one version string. */

#include "qarn_utf.h"

void gles32_api_test_version_string(qarn_utf_suite *suite);
/* Checks that the string reads "OpenGL ES 3.2 <word>"; NULL matches nothing. */
void gles32_apip_check_version_string(const char *version);

#endif
