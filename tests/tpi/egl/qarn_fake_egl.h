#ifndef QARN_FAKE_EGL_H
#define QARN_FAKE_EGL_H

/* A small stand-in for EGL's configuration calls, linked into unit tests in place of a real
 * EGL: each configuration is a map of attributes; an attribute missing from the map cannot
 * be queried. eglChooseConfig applies the usual rules (bit masks, at-least sizes, exact
 * otherwise) closely enough for the tests. */

#include <EGL/egl.h>

#include <stddef.h>

#include <map>
#include <vector>

typedef std::map<EGLint, EGLint> qarn_fake_egl_attribs;

/* Replaces the display's configurations; handles are stable until the next call. */
void qarn_fake_egl_set_configs(const std::vector<qarn_fake_egl_attribs> &configs);
EGLConfig qarn_fake_egl_config(size_t index);
/* Makes every eglChooseConfig fail. */
void qarn_fake_egl_fail_choose(bool fail);

#endif
