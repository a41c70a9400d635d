#ifndef QARN_EGL_HELPERS_H
#define QARN_EGL_HELPERS_H

/* Routines shared by the EGL suites: fixture steps (a verified config query, the
 * display-terminated check of every fixture destruction, an OpenGL ES 2 context, a scissored
 * clear), GLES drawing (programs, clears, read-back), the extension-name search and the call
 * into the window-system table that creates a window surface. All report through the
 * framework's checks. */

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "qarn_egl_private.h"
#include "qarn_utf.h"

/* GL object names held by the caller; all 0 when nothing is held. */
typedef struct egl_draw_program
{
    GLuint program;
    GLuint vertex_shader;
    GLuint fragment_shader;
} egl_draw_program;

/* qarn_egl_fixtures */
EGLint egl_fixture_get_config_attrib(EGLDisplay dpy, EGLConfig config, EGLint attribute);
void egl_fixture_check_display_terminated(EGLDisplay dpy);
EGLContext egl_fixture_create_context(EGLDisplay dpy, EGLConfig config, EGLenum client_api);
void egl_fixture_clear_rect(GLint x, GLint y, GLsizei width, GLsizei height, const GLfloat color[4]);

/* qarn_egl_draw_helpers */
bool egl_draw_create_program(egl_draw_program *program, const char *vertex_source,
                             const char *fragment_source);
void egl_draw_print_shader_log(GLuint shader);
void egl_draw_delete_program(egl_draw_program *program);
EGLContext egl_draw_create_gles2_context(EGLDisplay dpy, EGLConfig config);
void egl_draw_clear_rect(GLint x, GLint y, GLsizei width, GLsizei height, const GLfloat color[4]);
void egl_draw_read_pixels(GLint x, GLint y, GLsizei width, GLsizei height, void *buffer);
void egl_draw_read_pixel(GLint x, GLint y, uint8_t *red, uint8_t *green, uint8_t *blue, uint8_t *alpha);

/* Whether the name is one whole word of the blank-separated extension string. */
bool egl_extension_supported(const char *name, const char *extensions);

/* Slot 7 of the window-system table, given the config record's surface format word. */
EGLint winsys_new_window_surface(const egl_winsys_interface *winsys_interface, void *display,
                                 EGLNativeWindowType native_window, void *egl_surface, EGLConfig config,
                                 void **surface, EGLint flags, EGLenum colorspace);

#endif
