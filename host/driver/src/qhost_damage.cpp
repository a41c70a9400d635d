/* Partial update, buffer age and swap behaviour of window surfaces. A window's buffers are
 * Mesa pbuffers that keep what was drawn into them, so the age a buffer reports describes
 * its real contents: the displays of the window since that buffer was last shown, plus one;
 * 0 for a buffer never shown. EGL_BUFFER_PRESERVED draws the next frame on into the buffer
 * just shown. */

#define EGL_EGLEXT_PROTOTYPES 1
#include "qhost_damage.h"

#include <stdlib.h>
#include <string.h>

namespace
{
/* The display prerotation the driver reads from the environment: 0, 90, 180 or 270. */
int32_t read_prerotation(void)
{
    const char *value = getenv("QARN_PREROTATE");
    if (value == nullptr)
    {
        return 0;
    }
    char *end = nullptr;
    long degrees = strtol(value, &end, 10);
    if (end == value || *end != '\0' || (degrees != 90 && degrees != 180 && degrees != 270))
    {
        return 0;
    }
    return static_cast<int32_t>(degrees);
}

int32_t buffer_age(const qhost_window *window, const egl_color_buffer *buffer)
{
    if (buffer->displayed_at == 0)
    {
        return 0;
    }
    return static_cast<int32_t>(window->displayed - buffer->displayed_at + 1);
}

void destroy_buffers(const qhost_mesa *mesa, EGLDisplay display, std::vector<egl_color_buffer *> &buffers)
{
    for (egl_color_buffer *buffer : buffers)
    {
        mesa->DestroySurface(display, buffer->pbuffer);
        delete buffer;
    }
    buffers.clear();
}

/* A new chain of the same length for the window's new size or rotation. The surface is the
 * calling thread's draw surface, so Mesa's binding moves to the new target buffer before the
 * old buffers go. On failure the old chain stays. */
void replace_chain(qhost_surface *surface, int32_t width, int32_t height)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    qhost_window *window = surface->window;
    EGLDisplay display = mesa->displays[window->config->mesa_index];
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    std::vector<egl_color_buffer *> fresh;
    for (size_t i = 0; i < window->buffers.size(); i++)
    {
        EGLSurface pbuffer = mesa->CreatePbufferSurface(display, window->config->mesa_config, attributes);
        if (pbuffer == EGL_NO_SURFACE)
        {
            mesa->GetError();
            destroy_buffers(mesa, display, fresh);
            return;
        }
        egl_color_buffer *buffer = new egl_color_buffer();
        buffer->window = window;
        buffer->pbuffer = pbuffer;
        buffer->width = width;
        buffer->height = height;
        buffer->format = window->format;
        fresh.push_back(buffer);
    }
    egl_color_buffer_release(surface->buffer);
    std::vector<egl_color_buffer *> old;
    old.swap(window->buffers);
    window->buffers = fresh;
    window->width = width;
    window->height = height;
    window->next = 0;
    egl_winsys_interface *table = egl_winsys_get_implementation();
    egl_color_buffer *next = nullptr;
    if (table->get_window_target_buffer == nullptr ||
        table->get_window_target_buffer(surface->display->wdisplay, window, &next) != EGL_SUCCESS)
    {
        next = window->buffers[0];
        egl_color_buffer_retain(next);
    }
    surface->buffer = next;
    if (qhost_current.context != nullptr)
    {
        mesa->MakeCurrent(mesa->displays[qhost_current.mesa_index], qhost_mesa_surface_of(qhost_current.draw),
                          qhost_mesa_surface_of(qhost_current.read),
                          qhost_current.context->mesa[qhost_current.mesa_index]);
    }
    destroy_buffers(mesa, display, old);
}
} // namespace

const char *qhost_damage_extensions(void)
{
    return qhost_knobs_get()->hide_partial_update ? "EGL_EXT_buffer_age"
                                                  : "EGL_EXT_buffer_age EGL_KHR_partial_update";
}

void qhost_damage_begin_frame(qhost_surface *surface)
{
    if (surface == nullptr || surface->type != EGL_WINDOW_BIT || qhost_current.draw != surface)
    {
        return;
    }
    qhost_window *window = surface->window;
    if (window->frame_begun)
    {
        return;
    }
    window->frame_begun = true;
    int32_t rotation = read_prerotation();
    bool rotated = window->prerotation_known && rotation != window->prerotation;
    window->prerotation_known = true;
    window->prerotation = rotation;
    int32_t width = window->width;
    int32_t height = window->height;
    if (!qhost_knobs_get()->ignore_resize)
    {
        width = window->native->width;
        height = window->native->height;
    }
    /* The buffers stay unrotated: rendering goes straight to Mesa, which cannot rotate it. */
    if (rotated || width != window->width || height != window->height)
    {
        replace_chain(surface, width, height);
    }
}

void qhost_damage_end_frame(qhost_surface *surface)
{
    qhost_window *window = surface->window;
    window->frame_begun = false;
    window->age_queried = false;
    window->damage_set = false;
    if (window->swap_behavior != EGL_BUFFER_PRESERVED || qhost_knobs_get()->ignore_preserved)
    {
        return;
    }
    for (size_t i = 0; i < window->buffers.size(); i++)
    {
        if (window->buffers[i] == surface->buffer)
        {
            window->next = i;
        }
    }
}

bool qhost_damage_query(qhost_surface *surface, EGLint attribute, EGLint *value, EGLBoolean *result)
{
    if (attribute == EGL_BUFFER_AGE_KHR)
    {
        if (qhost_current.draw != surface)
        {
            *result = qhost_fail_bool(EGL_BAD_SURFACE);
            return true;
        }
        *result = EGL_TRUE;
        if (surface->type != EGL_WINDOW_BIT)
        {
            *value = 0;
            return true;
        }
        qhost_window *window = surface->window;
        window->age_queried = true;
        int32_t age = buffer_age(window, surface->buffer) + qhost_knobs_get()->age_bias;
        *value = age < 0 ? 0 : age;
        return true;
    }
    if (attribute == EGL_SWAP_BEHAVIOR && surface->type == EGL_WINDOW_BIT)
    {
        EGLint behavior = surface->window->swap_behavior;
        *value = behavior == 0 ? EGL_BUFFER_DESTROYED : behavior;
        *result = EGL_TRUE;
        return true;
    }
    return false;
}

EGLBoolean qhost_damage_set_swap_behavior(qhost_surface *surface, EGLint value)
{
    if (value != EGL_BUFFER_DESTROYED && value != EGL_BUFFER_PRESERVED)
    {
        return qhost_fail_bool(EGL_BAD_PARAMETER);
    }
    if (value == EGL_BUFFER_PRESERVED &&
        (surface->config->surface_type & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) == 0)
    {
        return qhost_fail_bool(EGL_BAD_MATCH);
    }
    surface->window->swap_behavior = value;
    return EGL_TRUE;
}

extern "C" EGLBoolean EGLAPIENTRY eglSetDamageRegionKHR(EGLDisplay dpy, EGLSurface surface_handle,
                                                        EGLint *rects, EGLint n_rects)
{
    qhost_locked hold;
    qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
    if (surface == nullptr)
    {
        return EGL_FALSE;
    }
    const bool strict = !qhost_knobs_get()->accept_damage_misuse;
    if (surface->type != EGL_WINDOW_BIT || qhost_current.draw != surface)
    {
        /* Only the current draw surface of a posting kind has a frame to damage. */
        return strict ? qhost_fail_bool(EGL_BAD_MATCH) : EGL_TRUE;
    }
    qhost_damage_begin_frame(surface);
    qhost_window *window = surface->window;
    if (strict)
    {
        if (window->swap_behavior == EGL_BUFFER_PRESERVED)
        {
            return qhost_fail_bool(EGL_BAD_MATCH);
        }
        if (n_rects < 0 || (n_rects > 0 && rects == nullptr))
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        /* Once per frame, and only once the age of the buffer was asked for. */
        if (window->damage_set || !window->age_queried)
        {
            return qhost_fail_bool(EGL_BAD_ACCESS);
        }
    }
    /* The whole buffer is composed at the swap: what lies outside the region is what the
     * buffer holds, which its age describes. */
    window->damage_set = true;
    return EGL_TRUE;
}
