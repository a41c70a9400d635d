/* glGetProgramInfoLog, served so that QHOST_PROGRAM_LOG_LENGTH can make the length it reports
 * wrong: a number (which may lie outside the caller's buffer), or "none" for a length never
 * written. Without the knob the call is Mesa's. */

#include <GLES2/gl2.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
typedef void(GL_APIENTRY *get_program_info_log_func)(GLuint program, GLsizei size, GLsizei *length,
                                                     GLchar *log);

struct program_log_state
{
    get_program_info_log_func forward;
    bool override_length;
    bool write_length;
    GLsizei length;
};

program_log_state state;
pthread_once_t state_once = PTHREAD_ONCE_INIT;

void state_load(void)
{
    /* Already loaded as our dependency; its own symbol, not ours. */
    void *library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    void *symbol = library != nullptr ? dlsym(library, "glGetProgramInfoLog") : nullptr;
    if (symbol == nullptr)
    {
        fprintf(stderr, "qarn host driver: glGetProgramInfoLog missing in libGLESv2.so.2\n");
        abort();
    }
    state.forward = reinterpret_cast<get_program_info_log_func>(symbol);
    const char *knob = getenv("QHOST_PROGRAM_LOG_LENGTH");
    if (knob == nullptr || knob[0] == '\0')
    {
        return;
    }
    state.override_length = true;
    if (strcmp(knob, "none") == 0)
    {
        return;
    }
    state.write_length = true;
    state.length = static_cast<GLsizei>(strtol(knob, nullptr, 10));
}
} // namespace

extern "C" GL_APICALL void GL_APIENTRY glGetProgramInfoLog(GLuint program, GLsizei size, GLsizei *length,
                                                           GLchar *log)
{
    pthread_once(&state_once, state_load);
    if (!state.override_length)
    {
        state.forward(program, size, length, log);
        return;
    }
    state.forward(program, size, nullptr, log);
    if (length != nullptr && state.write_length)
    {
        *length = state.length;
    }
}
