/* Contexts of the stand-in's EGL layer and the calling thread's bindings: each context
 * forwarded to Mesa contexts on the Mesa displays it is used on, and the thread's error. */

#include "qhost_egl.h"

#include <algorithm>

// Answers the context and binding calls of EGL by checking the caller's handles against the
// display's records, forwarding to Mesa, and then updating the records and this thread's state.
// The address of the thread's state doubles as its identity: a context or surface whose owner
// points to it is current on this thread. A destroyed context that is still owned only gets
// marked, and unbind_current finishes the job when the binding goes. Calls that change records or
// bindings hold the layer lock, while those that only read thread state do without it.
thread_local qhost_thread_state qhost_current;

// Overwrites whatever error was pending, so when several steps of one call fail, eglGetError
// reports the last one set.
void qhost_set_error(EGLint error)
{
    qhost_current.error = error;
}

// Frees the record for good, so no thread may still have it as its owner: eglDestroyContext calls
// this only for an unowned context, and unbind_current clears the owner first. It edits the
// display's list, so the caller must hold the layer lock.
void qhost_destroy_context(qhost_context *context)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    // Kept in a local because the display is still needed after the context that names it has been
    // deleted.
    qhost_display *display = context->display;
    for (int i = 0; i < QHOST_MESA_DISPLAYS; i++)
    {
        // A context without a config may have a Mesa context in several slots, while one with a
        // config has just the slot of its config's Mesa display.
        if (context->mesa[i] != EGL_NO_CONTEXT)
        {
            mesa->DestroyContext(mesa->displays[i], context->mesa[i]);
        }
    }
    // The context must be in the list, since erasing the end iterator that a failed search returns
    // is undefined behaviour.
    display->contexts.erase(std::find(display->contexts.begin(), display->contexts.end(), context));
    delete context;
    // Comes last so that the display's list no longer counts this context when the termination is
    // checked.
    qhost_finish_termination(display);
}

namespace
{
/* The OpenGL ES version a context asks for; EGL's default is 1. */
EGLint requested_version(const EGLint *attrib_list)
{
    // The list is name and value pairs, so the walk steps by two and tests only the names for
    // EGL_NONE; a null list counts as empty. With {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE} the
    // first pair matches and 3 is returned. The first match wins.
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        if (entry[0] == EGL_CONTEXT_CLIENT_VERSION)
        {
            return entry[1];
        }
    }
    return 1;
}

/* A Mesa context, or EGL_NO_CONTEXT with the error set. Mesa makes no OpenGL ES 1 context, so
 * one is a compatibility-profile context of the same config, created with Mesa's API bound to
 * OpenGL for the call. */
EGLContext create_mesa_context(int index, EGLConfig mesa_config, EGLContext share, bool es1,
                               const EGLint *attrib_list)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    EGLDisplay display = mesa->displays[index];
    if (!es1)
    {
        EGLContext created = mesa->CreateContext(display, mesa_config, share, attrib_list);
        if (created == EGL_NO_CONTEXT)
        {
            qhost_set_error(qhost_mesa_error(mesa));
        }
        return created;
    }
    std::vector<EGLint> desktop;
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        // The version attributes are dropped because with OpenGL bound they would ask for a
        // desktop version. A list of {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_CONTEXT_MINOR_VERSION, 1,
        // EGL_NONE} becomes just {EGL_NONE}; other pairs pass through in order.
        if (entry[0] != EGL_CONTEXT_CLIENT_VERSION && entry[0] != EGL_CONTEXT_MINOR_VERSION)
        {
            desktop.push_back(entry[0]);
            desktop.push_back(entry[1]);
        }
    }
    desktop.push_back(EGL_NONE);
    if (!mesa->BindAPI(EGL_OPENGL_API))
    {
        qhost_set_error(qhost_mesa_error(mesa));
        return EGL_NO_CONTEXT;
    }
    EGLContext created = mesa->CreateContext(display, mesa_config, share, desktop.data());
    // Mesa's error is read before the next Mesa call, because BindAPI would replace it with its
    // own result.
    EGLint error = created == EGL_NO_CONTEXT ? qhost_mesa_error(mesa) : EGL_SUCCESS;
    // Runs on success and failure alike. The bound API is state of the calling thread, and leaving
    // OpenGL bound would make later OpenGL ES context creation on this thread ask for the wrong
    // API.
    mesa->BindAPI(EGL_OPENGL_ES_API);
    if (created == EGL_NO_CONTEXT)
    {
        qhost_set_error(error);
    }
    return created;
}

/* The context's Mesa context on that Mesa display, created when it may have one; else
 * EGL_NO_CONTEXT with the error set. */
EGLContext mesa_context_for(qhost_context *context, int index)
{
    // Covers every repeated binding, and the first one on the Mesa display where eglCreateContext
    // already made a context.
    if (context->mesa[index] != EGL_NO_CONTEXT)
    {
        return context->mesa[index];
    }
    const qhost_mesa *mesa = qhost_mesa_get();
    // Only a context with neither config nor share group may spread to a second Mesa display. For
    // example, a context whose config has index 0 has an empty slot 1, so binding it to a surface
    // of index 1 ends here with EGL_BAD_MATCH.
    if (context->config != nullptr || context->shared || mesa->displays[index] == EGL_NO_DISPLAY)
    {
        return qhost_fail(EGL_BAD_MATCH, EGL_NO_CONTEXT);
    }
    // The stored attributes make this context match the one created first. On failure the slot
    // receives EGL_NO_CONTEXT and so stays empty, and a later binding tries again.
    context->mesa[index] = create_mesa_context(index, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context->es1,
                                               context->attributes.data());
    return context->mesa[index];
}

/* Drops the calling thread's bindings that the new ones do not keep, destroying what was
 * only waiting for release. */
void unbind_current(qhost_context *keep_context, qhost_surface *keep_draw, qhost_surface *keep_read)
{
    qhost_context *context = qhost_current.context;
    // A surface bound for both drawing and reading is listed once; otherwise the loop would touch
    // it again after it may have been destroyed.
    qhost_surface *surfaces[2] = {qhost_current.draw,
                                  qhost_current.read == qhost_current.draw ? nullptr : qhost_current.read};
    // The locals above hold the old bindings, so the thread's state is emptied before anything is
    // destroyed and never points to a deleted record.
    qhost_current.display = nullptr;
    qhost_current.context = nullptr;
    qhost_current.draw = nullptr;
    qhost_current.read = nullptr;
    if (context != nullptr && context != keep_context)
    {
        context->owner = nullptr;
        if (context->destroy_pending)
        {
            qhost_destroy_context(context);
        }
    }
    for (qhost_surface *surface : surfaces)
    {
        if (surface != nullptr && surface != keep_draw && surface != keep_read)
        {
            // Called before the owner is cleared and before a pending destruction, while the
            // surface record is still whole.
            qhost_surface_released(surface);
            surface->owner = nullptr;
            if (surface->destroy_pending)
            {
                qhost_destroy_surface(surface);
            }
        }
    }
}

// Detaches Mesa first, so that Mesa no longer has the context and surfaces current when their
// records are dropped and perhaps destroyed. With nothing bound, Mesa is not called and the rest
// has no effect. The caller holds the layer lock.
void release_current(void)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    if (mesa != nullptr && qhost_current.context != nullptr)
    {
        mesa->MakeCurrent(mesa->displays[qhost_current.mesa_index], EGL_NO_SURFACE, EGL_NO_SURFACE,
                          EGL_NO_CONTEXT);
    }
    unbind_current(nullptr, nullptr, nullptr);
    // Reset after the unbinding, so the index still names the old binding's Mesa display while its
    // surfaces are being released.
    qhost_current.mesa_index = QHOST_MESA_SURFACELESS;
}
} // namespace

extern "C"
{

    // Reading the error also clears it, so a second call in a row returns EGL_SUCCESS.
    EGLint EGLAPIENTRY eglGetError(void)
    {
        EGLint error = qhost_current.error;
        qhost_current.error = EGL_SUCCESS;
        return error;
    }

    EGLBoolean EGLAPIENTRY eglBindAPI(EGLenum api)
    {
        const qhost_mesa *mesa = qhost_mesa_get();
        if (mesa == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        if (api != EGL_OPENGL_ES_API)
        {
            /* OpenGL ES is the only client API of the driver. */
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        if (!mesa->BindAPI(api))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLenum EGLAPIENTRY eglQueryAPI(void)
    {
        const qhost_mesa *mesa = qhost_mesa_get();
        // Without Mesa the answer is OpenGL ES, the API that EGL has bound by default.
        return mesa == nullptr ? EGL_OPENGL_ES_API : mesa->QueryAPI();
    }

    EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay dpy, EGLConfig config_handle, EGLContext share_handle,
                                            const EGLint *attrib_list)
    {
        qhost_locked hold;
        qhost_display *display = qhost_ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_CONTEXT;
        }
        qhost_config *config = nullptr;
        // EGL_NO_CONFIG_KHR is accepted and leaves the config null, while any other handle must
        // name a config of this display.
        if (config_handle != EGL_NO_CONFIG_KHR &&
            (config = qhost_look_up<qhost_config>(display, config_handle)) == nullptr)
        {
            return EGL_NO_CONTEXT;
        }
        qhost_context *share = nullptr;
        if (share_handle != EGL_NO_CONTEXT &&
            (share = qhost_look_up<qhost_context>(display, share_handle)) == nullptr)
        {
            return EGL_NO_CONTEXT;
        }
        int index = config != nullptr ? config->mesa_index : QHOST_MESA_SURFACELESS;
        EGLContext share_mesa = EGL_NO_CONTEXT;
        if (share != nullptr)
        {
            /* A share group lives on one Mesa display: the share context's only one. */
            share_mesa = share->mesa[index];
            // The share context must exist on the new context's Mesa display and nowhere else. If
            // it was created for index 1 and the new one needs index 0, its slot 0 is empty and
            // the call fails with EGL_BAD_MATCH; if it has been bound on both, the second test
            // fails it. Writing 1 - index for the other slot assumes exactly two Mesa displays.
            if (share_mesa == EGL_NO_CONTEXT || share->mesa[1 - index] != EGL_NO_CONTEXT)
            {
                return qhost_fail(EGL_BAD_MATCH, EGL_NO_CONTEXT);
            }
        }
        const bool es1 = requested_version(attrib_list) == 1;
        EGLContext created = create_mesa_context(
            index, config != nullptr ? config->mesa_config : EGL_NO_CONFIG_KHR, share_mesa, es1, attrib_list);
        if (created == EGL_NO_CONTEXT)
        {
            return EGL_NO_CONTEXT;
        }
        // The parentheses zero the record, so the other Mesa slot starts as EGL_NO_CONTEXT and the
        // context starts unowned. It is allocated only after Mesa succeeded, so a failed creation
        // leaves nothing to undo.
        qhost_context *context = new qhost_context();
        context->display = display;
        context->config = config;
        context->es1 = es1;
        context->mesa[index] = created;
        context->last_index = index;
        // The caller's list need not outlive this call, yet mesa_context_for may need it at a
        // later binding, so the pairs are copied. A null list is stored as {EGL_NONE}.
        for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
        {
            context->attributes.push_back(entry[0]);
            context->attributes.push_back(entry[1]);
        }
        context->attributes.push_back(EGL_NONE);
        if (share != nullptr)
        {
            // Both sides are marked, because the older context must from now on also stay off the
            // other Mesa display, even if it has no config.
            share->shared = true;
            context->shared = true;
        }
        display->contexts.push_back(context);
        return context;
    }

    EGLBoolean EGLAPIENTRY eglDestroyContext(EGLDisplay dpy, EGLContext context_handle)
    {
        qhost_locked hold;
        qhost_context *context = qhost_look_up<qhost_context>(dpy, context_handle);
        if (context == nullptr)
        {
            return EGL_FALSE;
        }
        // From here on lookups no longer find the context, so a second destroy fails with
        // EGL_BAD_CONTEXT even while it is still current somewhere.
        context->destroy_pending = true;
        if (context->owner == nullptr)
        {
            qhost_destroy_context(context);
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglQueryContext(EGLDisplay dpy, EGLContext context_handle, EGLint attribute,
                                           EGLint *value)
    {
        qhost_locked hold;
        qhost_context *context = qhost_look_up<qhost_context>(dpy, context_handle);
        if (context == nullptr)
        {
            return EGL_FALSE;
        }
        if (value == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        // Answered from our own config record, since Mesa knows only its own config ids; a context
        // without a config reports 0.
        if (attribute == EGL_CONFIG_ID)
        {
            *value = context->config != nullptr ? context->config->config_id : 0;
            return EGL_TRUE;
        }
        // Mesa holds a desktop OpenGL context here and would describe it as such, so the caller is
        // told what it asked for.
        if (context->es1 && (attribute == EGL_CONTEXT_CLIENT_VERSION || attribute == EGL_CONTEXT_CLIENT_TYPE))
        {
            *value = attribute == EGL_CONTEXT_CLIENT_VERSION ? 1 : EGL_OPENGL_ES_API;
            return EGL_TRUE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // The slot at last_index is always filled: creation sets both together, and eglMakeCurrent
        // moves the index only once a Mesa context exists there.
        EGLDisplay mesa_display = mesa->displays[context->last_index];
        if (!mesa->QueryContext(mesa_display, context->mesa[context->last_index], attribute, value))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglMakeCurrent(EGLDisplay dpy, EGLSurface draw_handle, EGLSurface read_handle,
                                          EGLContext context_handle)
    {
        qhost_locked hold;
        if (context_handle == EGL_NO_CONTEXT && draw_handle == EGL_NO_SURFACE &&
            read_handle == EGL_NO_SURFACE)
        {
            /* Releasing is allowed on a valid display even after its termination. */
            if (qhost_find_display(dpy) == nullptr)
            {
                return qhost_fail_bool(EGL_BAD_DISPLAY);
            }
            release_current();
            return EGL_TRUE;
        }
        qhost_context *context = qhost_look_up<qhost_context>(dpy, context_handle);
        if (context == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_display *display = context->display;
        qhost_surface *draw = nullptr;
        qhost_surface *read = nullptr;
        // Surfaces come both or not at all. If just one handle is given, the lookup of the other
        // finds nothing and the call fails with EGL_BAD_SURFACE.
        if (draw_handle != EGL_NO_SURFACE || read_handle != EGL_NO_SURFACE)
        {
            draw = qhost_find<qhost_surface>(display, draw_handle);
            read = qhost_find<qhost_surface>(display, read_handle);
            if (draw == nullptr || read == nullptr)
            {
                return qhost_fail_bool(EGL_BAD_SURFACE);
            }
        }
        // An object that is current on this same thread may be bound again; only another thread's
        // ownership is refused.
        if ((context->owner != nullptr && context->owner != &qhost_current) ||
            (draw != nullptr && draw->owner != nullptr && draw->owner != &qhost_current) ||
            (read != nullptr && read->owner != nullptr && read->owner != &qhost_current))
        {
            return qhost_fail_bool(EGL_BAD_ACCESS);
        }
        /* Without surfaces a context stays on the Mesa display it was last used on. */
        int index = draw != nullptr ? draw->config->mesa_index : context->last_index;
        // One Mesa context is bound to both surfaces, so they must live on the same Mesa display.
        if (read != nullptr && read->config->mesa_index != index)
        {
            return qhost_fail_bool(EGL_BAD_MATCH);
        }
        EGLContext mesa_context = mesa_context_for(context, index);
        if (mesa_context == EGL_NO_CONTEXT)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // Mesa switches before any record changes, so if it refuses, the thread's previous
        // bindings and owners stay as they were.
        if (!mesa->MakeCurrent(mesa->displays[index], qhost_mesa_surface_of(draw),
                               qhost_mesa_surface_of(read), mesa_context))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        // Must precede the assignments below, because it empties the thread's state. The kept
        // objects are passed in so that they are neither released nor destroyed.
        unbind_current(context, draw, read);
        context->last_index = index;
        qhost_current.mesa_index = index;
        context->owner = &qhost_current;
        if (draw != nullptr)
        {
            draw->owner = &qhost_current;
            read->owner = &qhost_current;
        }
        qhost_current.display = display;
        qhost_current.context = context;
        qhost_current.draw = draw;
        qhost_current.read = read;
        qhost_thread_exit_arm();
        return EGL_TRUE;
    }

    EGLContext EGLAPIENTRY eglGetCurrentContext(void)
    {
        // Returns our record, not Mesa's context, and does so even when the context has been
        // destroyed but is still current.
        return qhost_current.context != nullptr ? qhost_current.context : EGL_NO_CONTEXT;
    }

    EGLSurface EGLAPIENTRY eglGetCurrentSurface(EGLint readdraw)
    {
        if (readdraw == EGL_DRAW)
        {
            return qhost_current.draw != nullptr ? qhost_current.draw : EGL_NO_SURFACE;
        }
        if (readdraw == EGL_READ)
        {
            return qhost_current.read != nullptr ? qhost_current.read : EGL_NO_SURFACE;
        }
        return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_SURFACE);
    }

    EGLDisplay EGLAPIENTRY eglGetCurrentDisplay(void)
    {
        return qhost_current.display != nullptr ? qhost_current.display : EGL_NO_DISPLAY;
    }

    EGLBoolean EGLAPIENTRY eglReleaseThread(void)
    {
        qhost_locked hold;
        release_current();
        const qhost_mesa *mesa = qhost_mesa_get();
        if (mesa != nullptr)
        {
            mesa->ReleaseThread();
        }
        // Cleared last, so that errors set while releasing do not survive the call.
        qhost_current.error = EGL_SUCCESS;
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglWaitClient(void)
    {
        qhost_locked hold;
        const qhost_mesa *mesa = qhost_mesa_get();
        // Mesa finishes the rendering first, so the copy to the pixmap below has the complete
        // image. Without a current context there is nothing to wait for.
        if (mesa != nullptr && qhost_current.context != nullptr && !mesa->WaitClient())
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        if (qhost_current.draw != nullptr && qhost_current.draw->type == EGL_PIXMAP_BIT &&
            !qhost_pixmap_surface_store(qhost_current.draw))
        {
            return qhost_fail_bool(EGL_BAD_NATIVE_PIXMAP);
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglWaitGL(void)
    {
        // Takes no lock of its own, as eglWaitClient does so.
        return eglWaitClient();
    }

    EGLBoolean EGLAPIENTRY eglWaitNative(EGLint engine)
    {
        qhost_locked hold;
        if (qhost_current.context == nullptr)
        {
            return EGL_TRUE;
        }
        egl_winsys_interface *table = egl_winsys_get_implementation();
        // The window system may leave this hook out, in which case there is no native wait. The
        // display can be used unchecked, since it is set and cleared together with the context
        // tested above.
        if (table->wait_native != nullptr && !table->wait_native(qhost_current.display->wdisplay, engine))
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        // The reverse of eglWaitClient: once native drawing has finished, the pixmap's content is
        // taken into the surface. Only the draw surface is refreshed.
        if (qhost_current.draw != nullptr && qhost_current.draw->type == EGL_PIXMAP_BIT &&
            !qhost_pixmap_surface_upload(qhost_current.draw))
        {
            return qhost_fail_bool(EGL_BAD_NATIVE_PIXMAP);
        }
        return EGL_TRUE;
    }

} // extern "C"
