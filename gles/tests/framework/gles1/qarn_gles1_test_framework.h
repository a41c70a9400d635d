#ifndef QARN_GLES1_TEST_FRAMEWORK_H
#define QARN_GLES1_TEST_FRAMEWORK_H

/* Fixture callbacks of the OpenGL ES 1.1 suite. */

#include "qarn_gles_test_framework.h"

void *gles1_api_fixture_create(qarn_utf_suite *suite);
void gles1_api_fixture_destroy(qarn_utf_suite *suite);

#endif
