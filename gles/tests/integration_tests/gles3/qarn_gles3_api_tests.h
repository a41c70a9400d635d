#ifndef QARN_GLES3_API_TESTS_H
#define QARN_GLES3_API_TESTS_H

/* The tests of suite gles3_api_integration. */

#include <GLES3/gl3.h>
#include <stdint.h>

#include "qarn_gles_test_framework.h"
#include "qarn_utf.h"

void gles3_api_test_link_program(qarn_utf_suite *suite);
void gles3_api_test_sync(qarn_utf_suite *suite);
/* The worker of "sync"; its argument is the suite. */
void *gles3_api_test_sync_thread(void *test_suite);
void gles3_api_test_compressed_formats(qarn_utf_suite *suite);
/* Bytes of one 4x4 block of an ETC1/ETC2/EAC format; any other format ends the test. */
uint32_t gles3_api_test_etc2_compute_size(uint32_t format);
void gles3_api_test_mrt(qarn_utf_suite *suite);
/* Reads pixel (0, 0) of each of the four colour attachments and compares it, packed. */
void gles3_api_test_mrt_check(qarn_utf_suite *suite, const gles_api_color colors[4]);

#endif
