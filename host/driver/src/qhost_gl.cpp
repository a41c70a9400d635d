/* The few OpenGL ES entry points the stand-in serves itself; every other GL call reaches Mesa
 * through the vendor-neutral libraries. OpenGL ES 1.1 contexts are Mesa compatibility-profile
 * contexts, so their strings and the one draw check that desktop GL lacks are given here, and
 * a NULL index pointer without an element array buffer, which Mesa dereferences, is refused
 * with GL_INVALID_VALUE on every context. */

#include "qhost_egl.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{
struct gl_forward
{
    const GLubyte *(GL_APIENTRY *GetString)(GLenum name);
    void(GL_APIENTRY *DrawArrays)(GLenum mode, GLint first, GLsizei count);
    void(GL_APIENTRY *DrawElements)(GLenum mode, GLsizei count, GLenum type, const void *indices);
    GLenum(GL_APIENTRY *GetError)(void);
    void(GL_APIENTRY *GetIntegerv)(GLenum name, GLint *data);
};

gl_forward forward;
pthread_once_t forward_once = PTHREAD_ONCE_INIT;

template <typename T> void load(void *library, T &slot, const char *name)
{
    slot = reinterpret_cast<T>(dlsym(library, name));
    if (slot == nullptr)
    {
        fprintf(stderr, "qarn host driver: %s missing in libGLESv2.so.2\n", name);
        abort();
    }
}

void forward_load(void)
{
    /* Already loaded as our dependency; its own symbols, not ours. */
    void *library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        fprintf(stderr, "qarn host driver: cannot load libGLESv2.so.2: %s\n", dlerror());
        abort();
    }
    load(library, forward.GetString, "glGetString");
    load(library, forward.DrawArrays, "glDrawArrays");
    load(library, forward.DrawElements, "glDrawElements");
    load(library, forward.GetError, "glGetError");
    load(library, forward.GetIntegerv, "glGetIntegerv");
}

const gl_forward &gl(void)
{
    pthread_once(&forward_once, forward_load);
    return forward;
}

/* The calling thread's context, when Mesa has it current (not one of the stand-in's private
 * read-back contexts); else NULL. */
qhost_context *bound_context(void)
{
    qhost_context *context = qhost_current.context;
    if (context == nullptr)
    {
        return nullptr;
    }
    const qhost_mesa *mesa = qhost_mesa_get();
    return mesa->GetCurrentContext() == context->mesa[qhost_current.mesa_index] ? context : nullptr;
}

bool current_is_es1(void)
{
    return qhost_current.context != nullptr && qhost_current.context->es1;
}

/* Like a GL error flag: the first one is kept until glGetError reads it. */
void raise_error(GLenum error)
{
    qhost_context *context = bound_context();
    if (context != nullptr && context->gl_error == GL_NO_ERROR)
    {
        context->gl_error = error;
    }
}

/* Extensions of an OpenGL ES 1.1 context that its compatibility-profile context carries out;
 * the OES framebuffer entry points are Mesa's aliases of the core ones. */
const char es1_extensions[] = "GL_OES_framebuffer_object GL_OES_rgb8_rgba8 GL_OES_depth24 "
                              "GL_OES_packed_depth_stencil GL_OES_element_index_uint";

pthread_mutex_t version_lock = PTHREAD_MUTEX_INITIALIZER;
std::string es1_version;

/* "OpenGL ES-CM 1.1 " and Mesa's release text, from the desktop version string
 * ("4.5 (Compatibility Profile) Mesa 25.0.7"). */
const GLubyte *version_es1(void)
{
    const char *desktop = reinterpret_cast<const char *>(gl().GetString(GL_VERSION));
    if (desktop == nullptr)
    {
        return nullptr;
    }
    const char *release = strstr(desktop, "Mesa");
    if (release == nullptr)
    {
        const char *space = strchr(desktop, ' ');
        release = space != nullptr ? space + 1 : desktop;
    }
    pthread_mutex_lock(&version_lock);
    if (es1_version.empty())
    {
        es1_version = std::string("OpenGL ES-CM 1.1 ") + release;
    }
    const GLubyte *text = reinterpret_cast<const GLubyte *>(es1_version.c_str());
    pthread_mutex_unlock(&version_lock);
    return text;
}
} // namespace

extern "C"
{

    GL_APICALL const GLubyte *GL_APIENTRY glGetString(GLenum name)
    {
        if (current_is_es1())
        {
            if (name == GL_VERSION)
            {
                return version_es1();
            }
            if (name == GL_EXTENSIONS)
            {
                return reinterpret_cast<const GLubyte *>(es1_extensions);
            }
        }
        return gl().GetString(name);
    }

    GL_APICALL void GL_APIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
    {
        /* Desktop GL draws from a negative first; OpenGL ES 1.1 refuses it. */
        if (first < 0 && current_is_es1())
        {
            raise_error(GL_INVALID_VALUE);
            return;
        }
        gl().DrawArrays(mode, first, count);
    }

    GL_APICALL void GL_APIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices)
    {
        if (indices == nullptr && count > 0)
        {
            GLint element_buffer = 0;
            gl().GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
            if (element_buffer == 0)
            {
                /* Client memory at NULL: Mesa would read it. */
                raise_error(GL_INVALID_VALUE);
                return;
            }
        }
        gl().DrawElements(mode, count, type, indices);
    }

    GL_APICALL GLenum GL_APIENTRY glGetError(void)
    {
        qhost_context *context = qhost_current.context;
        if (context != nullptr && context->gl_error != GL_NO_ERROR && bound_context() == context)
        {
            GLenum error = context->gl_error;
            context->gl_error = GL_NO_ERROR;
            return error;
        }
        return gl().GetError();
    }

} // extern "C"
