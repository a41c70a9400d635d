#ifndef QARN_GLES2_API_TESTS_H
#define QARN_GLES2_API_TESTS_H

/* The tests of suites gles2_api_integration and gles2_api_integration_large_fbo. */

#include <GLES2/gl2.h>

#include "qarn_gles_test_framework.h"
#include "qarn_utf.h"

void gles2_api_test_glgetstring(qarn_utf_suite *suite);
void gles2_api_test_glclearcolor_basic(qarn_utf_suite *suite);
void gles2_api_test_gllinkprogram(qarn_utf_suite *suite);
void gles2_api_test_untextured_triangle(qarn_utf_suite *suite);
/* Reads the whole back buffer and checks the corners and edges of the drawn quad. */
void gles2_api_test_triangles_check(qarn_utf_suite *suite, gles_api_color expected);
void gles2_api_test_textured_triangle(qarn_utf_suite *suite);
void gles2_api_test_sha1(qarn_utf_suite *suite);
void gles2_api_test_glreadpixels_partial(qarn_utf_suite *suite);

/* Checks a program's info log after a link that must fail: some text, terminated where the
 * driver says it ends. `length` is preset here and trusted only inside the buffer. */
void gles2_apip_check_program_info_log(GLuint program, char *buffer, GLsizei buffer_size,
                                       const char *message);

#endif
