#ifndef QARN_GLES_INTEGRATION_SUITE_H
#define QARN_GLES_INTEGRATION_SUITE_H

/* The program's runner: its six suites, in run order, with their fixtures and tests. */

#include "qarn_utf.h"

int gles_integration_register_suites(qarn_utf_test_spec *spec);

#endif
