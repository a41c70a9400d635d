#ifndef QARN_GLES2_TEST_FRAMEWORK_H
#define QARN_GLES2_TEST_FRAMEWORK_H

/* Fixture callbacks of the OpenGL ES 2 and later suites. */

#include "qarn_gles_test_framework.h"

/* A client-version-2 fixture on any surface type; color_sizes: red, green, blue, alpha. */
gles_api_fixture *gles2_api_fixture_create_sized(qarn_utf_suite *suite, int32_t width, int32_t height,
                                                 const int32_t color_sizes[4], int32_t depth_size,
                                                 int32_t stencil_size, int32_t samples);

void *gles2_api_fixture_create(qarn_utf_suite *suite);
/* 128x128 RGBA8888 without depth and stencil. */
void *gles2_api_large_fbo_fixture_create(qarn_utf_suite *suite);
void gles2_api_fixture_destroy(qarn_utf_suite *suite);

#endif
