#ifndef QARN_GLES31_API_COMPUTE_SHADER_H
#define QARN_GLES31_API_COMPUTE_SHADER_H

/* The test of suite gles31_api_integration. */

#include "qarn_utf.h"

void gles31_api_test_compute_shader(qarn_utf_suite *suite);

#endif
