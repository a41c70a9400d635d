#ifndef QHOST_EGL_H
#define QHOST_EGL_H

/* Records of the stand-in's EGL layer, shared by its parts: displays and configs, contexts
 * and the calling thread's bindings, surfaces, syncs and images. Each record is forwarded to
 * the Mesa display serving its config (surfaceless, or the software device for multisampled
 * windows). Handles from callers are looked up in the display's lists before use, never
 * dereferenced. */

#include "qhost_internal.h"

#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

struct qhost_context;
struct qhost_surface;

/* The calling thread's error and bindings. */
struct qhost_thread_state
{
    EGLint error = EGL_SUCCESS;
    struct qhost_display *display = nullptr;
    qhost_context *context = nullptr;
    qhost_surface *draw = nullptr;
    qhost_surface *read = nullptr;
    int mesa_index = QHOST_MESA_SURFACELESS; /* Mesa display of the binding */
};

extern thread_local qhost_thread_state qhost_current;
/* Makes the calling thread release its bindings when it ends (qhost_thread_exit.cpp). */
void qhost_thread_exit_arm(void);

struct qhost_display
{
    EGLNativeDisplayType native;
    bool initialized;
    bool terminated;
    qhost_winsys_display *wdisplay;
    std::vector<qhost_config *> configs;
    std::vector<qhost_context *> contexts;
    std::vector<qhost_surface *> surfaces;
    /* Mesa's syncs and images handed out, with the index of their Mesa display. */
    std::vector<std::pair<void *, int>> syncs;
    std::vector<std::pair<void *, int>> images;
    std::string extensions;
};

/* A context with a config lives on its config's Mesa display. One without a config gets a
 * Mesa context on each Mesa display it is made current on, lazily; their GL objects are not
 * shared, as Mesa shares nothing across displays. So share groups stay on one Mesa display. */
struct qhost_context
{
    qhost_display *display;
    qhost_config *config;
    EGLContext mesa[QHOST_MESA_DISPLAYS];
    int last_index; /* Mesa display of its latest binding */
    std::vector<EGLint> attributes;
    bool shared;
    qhost_thread_state *owner;
    bool destroy_pending;
    /* OpenGL ES 1.1, which Mesa cannot create, is served by its compatibility profile. */
    bool es1;
    /* An error the GL layer raised instead of Mesa (0 none); glGetError answers it first. */
    uint32_t gl_error;
};

struct qhost_surface
{
    qhost_display *display;
    qhost_config *config;
    EGLint type;        /* EGL_WINDOW_BIT, EGL_PBUFFER_BIT or EGL_PIXMAP_BIT */
    EGLSurface pbuffer; /* pbuffers, and the rendering of pixmaps */
    qhost_window *window;
    qhost_pixmap_surface *pixmap;
    EGLNativePixmapType native_pixmap;
    EGLNativeWindowType native_window;
    egl_color_buffer *buffer; /* window: the buffer being drawn */
    qhost_thread_state *owner;
    bool destroy_pending;
};

/* Every EGL call of the layer holds this lock; GL calls never take it. */
extern pthread_mutex_t qhost_layer_lock;

struct qhost_locked
{
    qhost_locked()
    {
        pthread_mutex_lock(&qhost_layer_lock);
    }
    ~qhost_locked()
    {
        pthread_mutex_unlock(&qhost_layer_lock);
    }
    qhost_locked(const qhost_locked &) = delete;
    qhost_locked &operator=(const qhost_locked &) = delete;
};

template <typename T> T qhost_fail(EGLint error, T result)
{
    qhost_set_error(error);
    return result;
}

inline EGLBoolean qhost_fail_bool(EGLint error)
{
    qhost_set_error(error);
    return EGL_FALSE;
}

/* Takes Mesa's error of a failed forwarded call as ours. */
inline EGLint qhost_mesa_error(const qhost_mesa *mesa)
{
    EGLint error = mesa->GetError();
    return error == EGL_SUCCESS ? EGL_BAD_ALLOC : error;
}

inline EGLDisplay qhost_mesa_display_of(const qhost_config *config)
{
    return qhost_mesa_get()->displays[config->mesa_index];
}

/* The Mesa surface being drawn for a surface: a window's current buffer, or the pbuffer. */
EGLSurface qhost_mesa_surface_of(const qhost_surface *surface);

/* One of our displays, or NULL; no error is set. */
qhost_display *qhost_find_display(EGLDisplay dpy);

/* The display, when it is valid and initialised; else NULL with the error set. */
qhost_display *qhost_ready_display(EGLDisplay dpy);

/* Where a display keeps each kind of record, and the error that names a missing one. */
template <typename T> struct qhost_record_kind;

template <> struct qhost_record_kind<qhost_config>
{
    static constexpr EGLint missing = EGL_BAD_CONFIG;
    static const std::vector<qhost_config *> &list(const qhost_display *display)
    {
        return display->configs;
    }
    static bool live(const qhost_config *)
    {
        return true;
    }
};

template <> struct qhost_record_kind<qhost_context>
{
    static constexpr EGLint missing = EGL_BAD_CONTEXT;
    static const std::vector<qhost_context *> &list(const qhost_display *display)
    {
        return display->contexts;
    }
    static bool live(const qhost_context *context)
    {
        return !context->destroy_pending;
    }
};

template <> struct qhost_record_kind<qhost_surface>
{
    static constexpr EGLint missing = EGL_BAD_SURFACE;
    static const std::vector<qhost_surface *> &list(const qhost_display *display)
    {
        return display->surfaces;
    }
    static bool live(const qhost_surface *surface)
    {
        return !surface->destroy_pending;
    }
};

/* The config, context or surface that a handle names on the display, unless it only waits
 * for its destruction; NULL otherwise, with no error set. */
template <typename T> T *qhost_find(const qhost_display *display, const void *handle)
{
    for (T *record : qhost_record_kind<T>::list(display))
    {
        if (record == handle)
        {
            return qhost_record_kind<T>::live(record) ? record : nullptr;
        }
    }
    return nullptr;
}

/* The prologue of the entry points that name a record: the record that the handle names on
 * the display, or NULL with the kind's error set (EGL_BAD_CONFIG, EGL_BAD_CONTEXT or
 * EGL_BAD_SURFACE). */
template <typename T> T *qhost_look_up(qhost_display *display, const void *handle)
{
    T *record = qhost_find<T>(display, handle);
    if (record == nullptr)
    {
        qhost_set_error(qhost_record_kind<T>::missing);
    }
    return record;
}

/* The same on the display of a caller's handle, which must be valid and initialised first
 * (else EGL_BAD_DISPLAY or EGL_NOT_INITIALIZED). The record's display is its own. */
template <typename T> T *qhost_look_up(EGLDisplay dpy, const void *handle)
{
    qhost_display *display = qhost_ready_display(dpy);
    return display == nullptr ? nullptr : qhost_look_up<T>(display, handle);
}

/* A terminated display lets its configs and window-system display go with its last object. */
void qhost_finish_termination(qhost_display *display);
void qhost_destroy_context(qhost_context *context);
void qhost_destroy_surface(qhost_surface *surface);

/* A pixmap surface's rendering reaches its pixmap when the calling thread waits for the
 * client API and when the surface is released from its thread; eglWaitNative takes the
 * pixmap's content into the surface. False when the pixmap's memory cannot be reached. */
bool qhost_pixmap_surface_store(qhost_surface *surface);
bool qhost_pixmap_surface_upload(qhost_surface *surface);

/* Called with each surface that the calling thread's bindings drop. */
void qhost_surface_released(qhost_surface *surface);

#endif
