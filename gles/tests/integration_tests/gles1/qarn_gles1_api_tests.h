#ifndef QARN_GLES1_API_TESTS_H
#define QARN_GLES1_API_TESTS_H

/* The tests of suite gles1_api_integration, and the driver-string rules the OpenGL ES 2 string
 * test shares with them. */

#include <stddef.h>

#include "qarn_gles_test_framework.h"
#include "qarn_utf.h"

void gles1_api_test_triangles(qarn_utf_suite *suite);
/* Reads the whole back buffer and checks the corners and edges of the drawn quad. */
void gles1_api_test_triangles_check(qarn_utf_suite *suite, gles_api_color expected);
void gles1_api_test_glgetstring(qarn_utf_suite *suite);
void gles1_api_test_gcc49_format_conversion(qarn_utf_suite *suite);
void gles1_api_test_gcc49_memory_allocation(qarn_utf_suite *suite);

/* Whether the name is one of the kit's renderer names. */
bool gles_apip_renderer_name_known(const char *renderer);
/* Checks the invalid name, the vendor and the renderer strings of the current context. */
void gles_apip_check_identification_strings(void);
/* Scans "release.revision.buildhash" from `offset` of the version string (counted from its
 * start), recording a failure for each rule broken. */
void gles_apip_check_version_grammar(const char *version, size_t offset);

#endif
