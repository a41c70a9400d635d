/* OpenGL ES drawing routines shared by the EGL suites. Failed GL calls are non-fatal checks,
 * so a routine runs to its end and leaves nothing half made. */

#include "qarn_egl_helpers.h"
#include "qarn_utf_check.h"

namespace
{
/* The compile steps of one shader; 0 when any of them failed (the log is printed). */
GLuint compile_shader(GLenum type, const char *source, const char *create_failure)
{
    // The name made here belongs to this function until it is returned; the failure path below
    // deletes it, so a caller that gets 0 has nothing to release.
    GLuint shader = glCreateShader(type);
    if (shader == 0)
    {
        qarn_utf_test_fail("%s", create_failure);
        return 0;
    }
    // The checks don't stop the routine, so ok gathers the result of each step. A source that GL
    // accepts but can't compile leaves both error codes at 0 and is caught only by the compile
    // status.
    bool ok = true;
    glShaderSource(shader, 1, &source, NULL);
    GLenum err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    ok = ok && err == 0;
    glCompileShader(shader);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    ok = ok && err == 0;
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    QARN_UTF_EXPECT_I(status, ==, 1);
    ok = ok && status == 1;
    if (!ok)
    {
        // The log has to be printed before the delete, while the shader name is still valid.
        egl_draw_print_shader_log(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}
} // namespace

// Builds the program in stages, each run only if the one before gave a nonzero name. On success
// the struct owns the program and both shaders until egl_draw_delete_program; on failure all three
// fields are 0 again. The fields are overwritten without being released, so don't pass a struct
// that still holds live objects.
bool egl_draw_create_program(egl_draw_program *program, const char *vertex_source,
                             const char *fragment_source)
{
    program->program = 0;
    program->vertex_shader = 0;
    program->fragment_shader = 0;

    program->vertex_shader =
        compile_shader(GL_VERTEX_SHADER, vertex_source, "Failed to create vertex shader");
    if (program->vertex_shader != 0)
    {
        program->fragment_shader =
            compile_shader(GL_FRAGMENT_SHADER, fragment_source, "Failed to create fragment shader");
    }
    if (program->fragment_shader != 0)
    {
        program->program = glCreateProgram();
        if (program->program == 0)
        {
            qarn_utf_test_fail("Failed to create shading program");
        }
    }
    if (program->program != 0)
    {
        glAttachShader(program->program, program->vertex_shader);
        glAttachShader(program->program, program->fragment_shader);
        glLinkProgram(program->program);
        // This one error read covers both attach calls and the link, so a failed attach rejects
        // the program whatever the link status says.
        GLenum err = glGetError();
        QARN_UTF_EXPECT_U(err, ==, 0);
        GLint status = 0;
        glGetProgramiv(program->program, GL_LINK_STATUS, &status);
        QARN_UTF_EXPECT_I(status, ==, 1);
        if (err == 0 && status == 1)
        {
            return true;
        }
        GLint length = 0;
        glGetProgramiv(program->program, GL_INFO_LOG_LENGTH, &length);
        if (glGetError() == 0 && length > 0)
        {
            char *log = static_cast<char *>(qarn_tpi_alloc((size_t)length));
            QARN_UTF_EXPECT_P(log, !=, NULL);
            if (log != NULL)
            {
                glGetProgramInfoLog(program->program, length - 1, NULL, log);
                log[length - 1] = '\0';
                qarn_tpi_printf("Program linker errors:\n%s\n", log);
                qarn_tpi_free(log);
            }
        }
    }
    // Reached from any failed stage. Fields may still be 0 here, which the GL delete calls
    // silently ignore.
    egl_draw_delete_program(program);
    return false;
}

void egl_draw_print_shader_log(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // A length below 1 means there is no log to print.
    if (glGetError() != 0 || length < 1)
    {
        return;
    }
    char *log = static_cast<char *>(qarn_tpi_alloc((size_t)length));
    QARN_UTF_EXPECT_P(log, !=, NULL);
    if (log == NULL)
    {
        return;
    }
    glGetShaderInfoLog(shader, length - 1, NULL, log);
    // With a length of 1, GL is given a size of 0 and writes nothing; this terminator then makes
    // the log an empty string.
    log[length - 1] = '\0';
    qarn_tpi_printf("Shader compilation errors:\n%s\n", log);
    qarn_tpi_free(log);
}

// Works on partly built structs as well as complete ones, and zeroes the fields so that a second
// call deletes nothing.
void egl_draw_delete_program(egl_draw_program *program)
{
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // GL only marks a program for deletion while it is current, so it is unbound first. Another
    // program that happens to be current stays bound.
    if (program->program != 0 && (GLuint)current == program->program)
    {
        glUseProgram(0);
    }
    glDeleteProgram(program->program);
    GLenum err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    // Deleting the program has detached its shaders, so these deletes can take effect at once.
    glDeleteShader(program->vertex_shader);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    glDeleteShader(program->fragment_shader);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    program->program = 0;
    program->vertex_shader = 0;
    program->fragment_shader = 0;
}

EGLContext egl_draw_create_gles2_context(EGLDisplay dpy, EGLConfig config)
{
    static const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // eglCreateContext makes a context for the API bound to the calling thread, so the bind must
    // come first. It stays in force after the return.
    eglBindAPI(EGL_OPENGL_ES_API);
    return eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
}

// Clears colour, depth and stencil inside the rectangle only. The scissor box and clear colour
// stay changed afterwards, and the scissor test ends up disabled even if it was enabled before.
void egl_draw_clear_rect(GLint x, GLint y, GLsizei width, GLsizei height, const GLfloat color[4])
{
    glScissor(x, y, width, height);
    GLenum err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    glEnable(GL_SCISSOR_TEST);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    glClearColor(color[0], color[1], color[2], color[3]);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
    glDisable(GL_SCISSOR_TEST);
    err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
}

// The buffer must hold four bytes per pixel, so a 3 by 2 read needs 24 bytes. Rows start at the
// bottom, as y counts upwards in GL.
void egl_draw_read_pixels(GLint x, GLint y, GLsizei width, GLsizei height, void *buffer)
{
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    GLenum err = glGetError();
    QARN_UTF_EXPECT_U(err, ==, 0);
}

void egl_draw_read_pixel(GLint x, GLint y, uint8_t *red, uint8_t *green, uint8_t *blue, uint8_t *alpha)
{
    // Zeroed so that a failed read, which is a non-fatal check, yields zeros and not stack
    // contents.
    uint8_t pixel[4] = {0, 0, 0, 0};
    egl_draw_read_pixels(x, y, 1, 1, pixel);
    *red = pixel[0];
    *green = pixel[1];
    *blue = pixel[2];
    *alpha = pixel[3];
}
