/* Fixture steps shared by the EGL suites. */

#include "qarn_egl_helpers.h"
#include "qarn_utf_check.h"

EGLint egl_fixture_get_config_attrib(EGLDisplay dpy, EGLConfig config, EGLint attribute)
{
    EGLint value = 0;
    EGLBoolean res = eglGetConfigAttrib(dpy, config, attribute, &value);
    // The error is fetched before the asserts so that it belongs to the query above and no other
    // EGL call comes between.
    EGLint err = eglGetError();
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    return value;
}

void egl_fixture_check_display_terminated(EGLDisplay dpy)
{
    // With no display there is nothing to look up, so this case passes without a check.
    if (dpy == EGL_NO_DISPLAY)
    {
        return;
    }
    QARN_UTF_ASSERT_U(1, ==, eglp_has_display_terminated(dpy));
}

EGLContext egl_fixture_create_context(EGLDisplay dpy, EGLConfig config, EGLenum client_api)
{
    static const EGLint es2_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint *attribs = NULL;
    // EGL_NONE, meaning no client API was named, is treated as OpenGL ES; any other API goes on to
    // the fatal check below.
    if (client_api == EGL_NONE || client_api == EGL_OPENGL_ES_API)
    {
        eglBindAPI(EGL_OPENGL_ES_API);
        return eglCreateContext(dpy, config, EGL_NO_CONTEXT, es2_attribs);
    }
    /* Only OpenGL ES contexts are made here. */
    QARN_UTF_FATAL_UNLESS(0);
    QARN_UTF_ASSERT_P(attribs, !=, NULL);
    return EGL_NO_CONTEXT;
}

// Needs a current display and context. Unlike egl_draw_clear_rect it clears colour only and reads
// no GL errors.
void egl_fixture_clear_rect(GLint x, GLint y, GLsizei width, GLsizei height, const GLfloat color[4])
{
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    QARN_UTF_ASSERT_P(display, !=, EGL_NO_DISPLAY);
    QARN_UTF_ASSERT_P(context, !=, EGL_NO_CONTEXT);
    EGLint client_type = EGL_NONE;
    EGLBoolean res = eglQueryContext(display, context, EGL_CONTEXT_CLIENT_TYPE, &client_type);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // The calls below are meant for OpenGL ES, so with a context of another client API nothing is
    // drawn and no check fails.
    if (client_type != EGL_OPENGL_ES_API)
    {
        return;
    }
    glScissor(x, y, width, height);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(color[0], color[1], color[2], color[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Compares whole space-separated names, so "EGL_KHR_image" isn't found in a list holding only
// "EGL_KHR_image_base", where a substring search would match. A null argument or a failed
// allocation also gives false.
bool egl_extension_supported(const char *name, const char *extensions)
{
    if (name == NULL || extensions == NULL)
    {
        return false;
    }
    const size_t length = strlen(extensions);
    char *copy = static_cast<char *>(qarn_tpi_alloc(length + 1));
    if (copy == NULL)
    {
        return false;
    }
    // strtok_r writes terminators into the string it splits, so it works on a copy; the extra byte
    // carries the terminating null.
    memcpy(copy, extensions, length + 1);
    bool found = false;
    char *state = NULL;
    for (char *token = strtok_r(copy, " ", &state); token != NULL && !found;
         token = strtok_r(NULL, " ", &state))
    {
        found = strcmp(token, name) == 0;
    }
    qarn_tpi_free(copy);
    return found;
}

// Forwards to the window system's hook and returns its result unchanged. The surface format isn't
// a parameter: it is derived from config, so the two can't disagree.
EGLint winsys_new_window_surface(const egl_winsys_interface *winsys_interface, void *display,
                                 EGLNativeWindowType native_window, void *egl_surface, EGLConfig config,
                                 void **surface, EGLint flags, EGLenum colorspace)
{
    return winsys_interface->new_window_surface(display, native_window, egl_surface, config,
                                                qarn_egl_config_surface_format(config), surface, flags,
                                                colorspace);
}
