/* EGL layer of the stand-in: displays, configs, contexts and surfaces of its own, each
 * forwarded to the Mesa display serving its config (surfaceless, or the software device for
 * multisampled windows). Handles from callers are looked up in the
 * display's lists before use, never dereferenced. Window surfaces go through the window-system
 * interface table, as a real driver's EGL layer would. */

#include "qhost_internal.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace
{
// Implements the EGL entry points over Mesa. A call takes the layer lock, checks the caller's
// handles against the display's lists, and forwards to the Mesa display that the config or context
// belongs to. Surfaces and contexts are records whose addresses serve as handles, while syncs and
// images keep Mesa's own handles. The calling thread's error and bindings live in a thread-local
// record, whose address also marks who owns a bound object. Destroying or terminating marks bound
// objects as pending, and the later unbinding destroys them and may finish the termination of
// their display.
struct qhost_context;
struct qhost_surface;

// What one thread has bound, plus its last error. Contexts and surfaces point back at this record
// through their owner field, so its address is the identity of the thread.
struct thread_state
{
    // Kept until eglGetError reads it; a successful call does not reset it.
    EGLint error = EGL_SUCCESS;
    // The display of the binding. Null while nothing is bound, and compared with a call's display
    // before the binding is used for fences or the swap interval.
    struct qhost_display *display = nullptr;
    qhost_context *context = nullptr;
    // Null together with read when a context is bound without surfaces. Both may name the same
    // surface, which unbind_current has to allow for.
    qhost_surface *draw = nullptr;
    qhost_surface *read = nullptr;
    int mesa_index = QHOST_MESA_SURFACELESS; /* Mesa display of the binding */
};

// Being thread-local, this is read and written without the layer lock by calls that touch nothing
// else, such as eglGetError and eglGetCurrentContext.
thread_local thread_state current;
} // namespace

// One per native display. eglGetDisplay adds the record and nothing here deletes it, so a display
// handle stays recognisable after eglTerminate and can be initialised again.
struct qhost_display
{
    // The key eglGetDisplay searches by: asking twice for the same native display yields the same
    // handle.
    EGLNativeDisplayType native;
    // False before eglInitialize and again from eglTerminate on. ready_display refuses the display
    // while it is false, and finish_termination does nothing while it is true.
    bool initialized;
    // Set by eglTerminate and cleared by the next eglInitialize, so that a terminated display can
    // be told from one that was never initialised.
    bool terminated;
    // The window system's own display, made by the table's new_display. It outlives eglTerminate
    // while objects are still bound, since destroying a window surface needs it;
    // finish_termination then sets it back to null.
    qhost_winsys_display *wdisplay;
    // Owned here. Surfaces and contexts hold plain pointers into this list, so the configs are
    // deleted only once both other lists are empty.
    std::vector<qhost_config *> configs;
    // Includes contexts that are destroyed but still bound to a thread; find_context hides those
    // from callers.
    std::vector<qhost_context *> contexts;
    // Includes destroyed surfaces still bound to a thread. An entry leaves the list in
    // destroy_surface, which is also where its memory goes.
    std::vector<qhost_surface *> surfaces;
    /* Mesa's syncs and images handed out, with the index of their Mesa display. */
    std::vector<std::pair<void *, int>> syncs;
    std::vector<std::pair<void *, int>> images;
    // Built by eglInitialize and handed out by eglQueryString as a pointer into this string, so
    // the text must not be changed while the display is initialised.
    std::string extensions;
};

namespace
{
/* A context with a config lives on its config's Mesa display. One without a config gets a
 * Mesa context on each Mesa display it is made current on, lazily; their GL objects are not
 * shared, as Mesa shares nothing across displays. So share groups stay on one Mesa display. */
struct qhost_context
{
    qhost_display *display;
    // Null for a context made without a config. That is what allows mesa_context_for to give it a
    // second Mesa context.
    qhost_config *config;
    // One slot for each Mesa display, EGL_NO_CONTEXT where none was made yet. destroy_context
    // walks all the slots.
    EGLContext mesa[QHOST_MESA_DISPLAYS];
    int last_index; /* Mesa display of its latest binding */
    // The creation attributes, kept with their EGL_NONE because a Mesa context made later on the
    // other display must be created with the same ones.
    std::vector<EGLint> attributes;
    // Set on both sides when a context is created sharing with another, and not cleared when one
    // of them goes. It pins the context to the Mesa display it already has.
    bool shared;
    // The thread the context is bound to, or null. Another thread's eglMakeCurrent is refused with
    // EGL_BAD_ACCESS while it is set.
    thread_state *owner;
    // Set when the caller destroys the context or terminates the display. The handle is invalid
    // from then on, but the record lives until owner is null.
    bool destroy_pending;
};

// Either a pbuffer or a window, told apart by type. A pbuffer uses the pbuffer field; a window
// uses window, native_window and buffer instead.
struct qhost_surface
{
    qhost_display *display;
    qhost_config *config;
    EGLint type; /* EGL_WINDOW_BIT or EGL_PBUFFER_BIT */
    // For pbuffer surfaces only. A window surface draws into the pbuffer of its current buffer,
    // which mesa_surface_of picks.
    EGLSurface pbuffer;
    // Made by the table's new_window_surface and given back through its delete_surface.
    qhost_window *window;
    // Kept so that a second surface for the same native window can be refused.
    EGLNativeWindowType native_window;
    // The surface holds one reference to it, taken by get_window_target_buffer and released at the
    // swap or when the surface is destroyed.
    egl_color_buffer *buffer; /* window: the buffer being drawn */
    // Set while the surface is bound as draw or read surface of a thread. A surface bound as both
    // has the one owner.
    thread_state *owner;
    bool destroy_pending;
};

/* Every EGL call of the layer holds this lock; GL calls never take it. */
pthread_mutex_t layer_lock = PTHREAD_MUTEX_INITIALIZER;
// Created by the first eglGetDisplay, hence null until then; find_display checks for that. Guarded
// by layer_lock.
std::vector<qhost_display *> *displays;

// Holds the layer lock for a scope, so each early return of an entry point releases it. The mutex
// is not recursive: code holding it must not call another entry point that locks, which is why the
// KHR and platform wrappers convert their lists without it.
struct locked
{
    locked()
    {
        pthread_mutex_lock(&layer_lock);
    }
    ~locked()
    {
        pthread_mutex_unlock(&layer_lock);
    }
};

// Sets the thread's error and passes the given failure value through, so an entry point can fail
// in one return statement. T is deduced from the value, so a bare nullptr has to be cast to the
// return type first.
template <typename T> T fail(EGLint error, T result)
{
    qhost_set_error(error);
    return result;
}

EGLBoolean fail_bool(EGLint error)
{
    qhost_set_error(error);
    return EGL_FALSE;
}

/* Takes Mesa's error of a failed forwarded call as ours. */
EGLint mesa_error(const qhost_mesa *mesa)
{
    // Reading the error also clears it in Mesa, so it cannot be mistaken for that of a later call.
    // A failure for which Mesa reports EGL_SUCCESS still has to give the caller an error, and
    // becomes EGL_BAD_ALLOC.
    EGLint error = mesa->GetError();
    return error == EGL_SUCCESS ? EGL_BAD_ALLOC : error;
}

// Compares addresses without dereferencing the caller's handle, so a stray value simply is not
// found. Sets no error and accepts uninitialised displays; ready_display adds both checks. The
// layer lock must be held.
qhost_display *find_display(EGLDisplay dpy)
{
    if (displays == nullptr || dpy == EGL_NO_DISPLAY)
    {
        return nullptr;
    }
    for (qhost_display *display : *displays)
    {
        if (display == dpy)
        {
            return display;
        }
    }
    return nullptr;
}

/* The display, when it is valid and initialised; else the error is set. */
qhost_display *ready_display(EGLDisplay dpy)
{
    // The order decides the error: an unknown handle gives EGL_BAD_DISPLAY, a known one that is
    // not initialised gives EGL_NOT_INITIALIZED.
    qhost_display *display = find_display(dpy);
    if (display == nullptr)
    {
        qhost_set_error(EGL_BAD_DISPLAY);
        return nullptr;
    }
    if (!display->initialized)
    {
        qhost_set_error(EGL_NOT_INITIALIZED);
        return nullptr;
    }
    return display;
}

// The handle is only compared, so it may be anything. The lists hold no null entries, hence a null
// handle such as EGL_NO_SURFACE is never found.
template <typename T> T *find_in(const std::vector<T *> &list, const void *handle)
{
    for (T *item : list)
    {
        if (item == handle)
        {
            return item;
        }
    }
    return nullptr;
}

qhost_config *find_config(qhost_display *display, EGLConfig config)
{
    return find_in(display->configs, config);
}

// A context waiting for its release is treated as unknown, so a destroyed handle fails at once
// even while the context is still bound to a thread.
qhost_context *find_context(qhost_display *display, EGLContext context)
{
    qhost_context *found = find_in(display->contexts, context);
    return found != nullptr && !found->destroy_pending ? found : nullptr;
}

// Like find_context, hides surfaces that were destroyed but are still bound.
qhost_surface *find_surface(qhost_display *display, EGLSurface surface)
{
    qhost_surface *found = find_in(display->surfaces, surface);
    return found != nullptr && !found->destroy_pending ? found : nullptr;
}

// The Mesa surface to bind for one of ours, EGL_NO_SURFACE for null. For a window the answer
// changes with each new target buffer, so Mesa must be bound again after surface->buffer was
// replaced.
EGLSurface mesa_surface_of(const qhost_surface *surface)
{
    if (surface == nullptr)
    {
        return EGL_NO_SURFACE;
    }
    return surface->type == EGL_WINDOW_BIT ? surface->buffer->pbuffer : surface->pbuffer;
}

// Surfaces follow their config's Mesa display. A handle made on one Mesa display must not be
// passed to the other.
EGLDisplay mesa_display_of(const qhost_config *config)
{
    return qhost_mesa_get()->displays[config->mesa_index];
}

/* The context's Mesa context on that Mesa display, created when it may have one; else
 * EGL_NO_CONTEXT with the error set. */
EGLContext mesa_context_for(qhost_context *context, int index)
{
    // The usual case: the context was created on this Mesa display or has been used there before.
    if (context->mesa[index] != EGL_NO_CONTEXT)
    {
        return context->mesa[index];
    }
    const qhost_mesa *mesa = qhost_mesa_get();
    // A second Mesa context is made only for a context with neither a config nor a share group,
    // and only where that Mesa display exists. The others cannot move, so binding them with such a
    // surface is a mismatch.
    if (context->config != nullptr || context->shared || mesa->displays[index] == EGL_NO_DISPLAY)
    {
        return fail(EGL_BAD_MATCH, EGL_NO_CONTEXT);
    }
    // Made without a config and without sharing, from the attributes recorded at creation. The
    // slot keeps it for the next binding and for destroy_context.
    context->mesa[index] = mesa->CreateContext(mesa->displays[index], EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                                               context->attributes.data());
    if (context->mesa[index] == EGL_NO_CONTEXT)
    {
        qhost_set_error(mesa_error(mesa));
    }
    return context->mesa[index];
}

/* The index of a Mesa sync or image this display handed out; -1 if none. */
int find_mesa_object(const std::vector<std::pair<void *, int>> &list, const void *handle)
{
    for (const auto &entry : list)
    {
        if (entry.first == handle)
        {
            // This is the index of the Mesa display the object was made on, not its place in the
            // list. The caller needs it to pass the handle to the right Mesa display.
            return entry.second;
        }
    }
    return -1;
}

// Removes each entry with that handle. Called once Mesa has destroyed the object, because Mesa may
// give out the same handle again.
void forget_mesa_object(std::vector<std::pair<void *, int>> &list, const void *handle)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [handle](const std::pair<void *, int> &entry)
                              { return entry.first == handle; }),
               list.end());
}

// The last part of eglTerminate, tried again whenever a context or surface goes. It acts only once
// the display is uninitialised and both lists are empty, so it may be called at any time, and a
// second run finds nothing left to do.
void finish_termination(qhost_display *display)
{
    if (display->initialized || !display->contexts.empty() || !display->surfaces.empty())
    {
        return;
    }
    for (qhost_config *config : display->configs)
    {
        delete config;
    }
    // An empty list is also the sign for eglInitialize that the configs have to be built anew.
    display->configs.clear();
    if (display->wdisplay != nullptr)
    {
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->delete_display != nullptr)
        {
            table->delete_display(display->wdisplay);
        }
        // Null makes the next eglInitialize ask for a new window-system display.
        display->wdisplay = nullptr;
    }
}

// The context must no longer be bound to a thread. Frees its Mesa contexts, its list entry and its
// record, then lets a pending termination finish.
void destroy_context(qhost_context *context)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    // Taken out first, because the record is deleted before finish_termination needs the display.
    qhost_display *display = context->display;
    for (int i = 0; i < QHOST_MESA_DISPLAYS; i++)
    {
        // The slots are filled lazily, so either may be empty.
        if (context->mesa[i] != EGL_NO_CONTEXT)
        {
            mesa->DestroyContext(mesa->displays[i], context->mesa[i]);
        }
    }
    display->contexts.erase(std::find(display->contexts.begin(), display->contexts.end(), context));
    delete context;
    // Must come last: the termination waits for the list entry erased above, and may delete the
    // config this context referred to.
    finish_termination(display);
}

// The surface must no longer be bound to a thread. A window gives back its buffer reference and
// its window-system surface; a pbuffer surface destroys its Mesa surface.
void destroy_surface(qhost_surface *surface)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    qhost_display *display = surface->display;
    if (surface->type == EGL_WINDOW_BIT)
    {
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (surface->buffer != nullptr)
        {
            // The reference goes before the window it belongs to is deleted.
            egl_color_buffer_release(surface->buffer);
        }
        if (table->delete_surface != nullptr)
        {
            // The window-system display still exists here, since finish_termination keeps it while
            // this surface is in the list.
            table->delete_surface(display->wdisplay, surface->window);
        }
    }
    else
    {
        // Reads the surface's config, so it has to happen before finish_termination can delete the
        // configs.
        mesa->DestroySurface(mesa_display_of(surface->config), surface->pbuffer);
    }
    display->surfaces.erase(std::find(display->surfaces.begin(), display->surfaces.end(), surface));
    delete surface;
    // After the erase, since the surface counts as outstanding while it is in the list.
    finish_termination(display);
}

/* Drops the calling thread's bindings that the new ones do not keep, destroying what was
 * only waiting for release. */
void unbind_current(qhost_context *keep_context, qhost_surface *keep_draw, qhost_surface *keep_read)
{
    qhost_context *context = current.context;
    // A surface bound for both drawing and reading is listed once; otherwise the second round
    // would touch a record the first may have deleted.
    qhost_surface *surfaces[2] = {current.draw, current.read == current.draw ? nullptr : current.read};
    // The bindings are cleared before anything is destroyed, so the thread does not point at a
    // deleted record. The Mesa index is left to the callers, which set it themselves.
    current.display = nullptr;
    current.context = nullptr;
    current.draw = nullptr;
    current.read = nullptr;
    // A context that stays bound keeps its owner. The one being rebound must not be destroyed here
    // even if nothing else changes.
    if (context != nullptr && context != keep_context)
    {
        context->owner = nullptr;
        // Its handle was destroyed while it was bound; this release is what it was waiting for.
        if (context->destroy_pending)
        {
            destroy_context(context);
        }
    }
    for (qhost_surface *surface : surfaces)
    {
        // A surface may change its role between draw and read, so it is compared with both of the
        // new ones.
        if (surface != nullptr && surface != keep_draw && surface != keep_read)
        {
            surface->owner = nullptr;
            if (surface->destroy_pending)
            {
                destroy_surface(surface);
            }
        }
    }
}

// Unbinds everything from the calling thread, in Mesa first and then in the records. That order
// takes the objects out of use before unbind_current destroys those that are pending. Does no harm
// when nothing is bound.
void release_current(void)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    if (mesa != nullptr && current.context != nullptr)
    {
        mesa->MakeCurrent(mesa->displays[current.mesa_index], EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    unbind_current(nullptr, nullptr, nullptr);
    // Back to the default, so that a fence created with nothing bound goes to the surfaceless
    // display.
    current.mesa_index = QHOST_MESA_SURFACELESS;
}

/* The red/blue-exchanged twin of a layout, for the wrong-config-field fault. */
uint64_t exchanged_surface_format(uint32_t fourcc)
{
    static const uint32_t pairs[][2] = {{0x34324241, 0x34325241},  /* AB24, AR24 */
                                        {0x34324258, 0x34325258},  /* XB24, XR24 */
                                        {0x36314752, 0x36314742}}; /* RG16, BG16 */
    for (const auto &pair : pairs)
    {
        // Works in both directions: AB24 gives AR24 and AR24 gives AB24. A layout outside the
        // three pairs gives 0.
        if (pair[0] == fourcc || pair[1] == fourcc)
        {
            return egl_cobj_surface_format_create(pair[0] == fourcc ? pair[1] : pair[0], 0, 0);
        }
    }
    return 0;
}

// Asks for the number first and then for the handles. A missing Mesa display, a failed call or an
// empty list gives an empty vector, so callers need to test for that alone.
std::vector<EGLConfig> all_mesa_configs(const qhost_mesa *mesa, EGLDisplay mesa_display)
{
    EGLint count = 0;
    if (mesa_display == EGL_NO_DISPLAY || !mesa->GetConfigs(mesa_display, nullptr, 0, &count) || count <= 0)
    {
        return {};
    }
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!mesa->GetConfigs(mesa_display, configs.data(), count, &count))
    {
        return {};
    }
    // The second call reports how many it wrote, which is what counts.
    configs.resize(static_cast<size_t>(count));
    return configs;
}

/* The device display's config that a surfaceless one shows itself as, apart from surface
 * types and native visuals; NULL when there is none. */
EGLConfig device_twin(const qhost_mesa *mesa, const std::vector<EGLConfig> &device_configs,
                      EGLConfig surfaceless_config)
{
    // Everything that must agree for the two configs to pass as one. Surface types and native
    // visuals are left out, since the window system decides those for the record.
    static const EGLint compared[] = {EGL_BUFFER_SIZE,
                                      EGL_RED_SIZE,
                                      EGL_GREEN_SIZE,
                                      EGL_BLUE_SIZE,
                                      EGL_ALPHA_SIZE,
                                      EGL_LUMINANCE_SIZE,
                                      EGL_ALPHA_MASK_SIZE,
                                      EGL_COLOR_BUFFER_TYPE,
                                      EGL_COLOR_COMPONENT_TYPE_EXT,
                                      EGL_DEPTH_SIZE,
                                      EGL_STENCIL_SIZE,
                                      EGL_SAMPLES,
                                      EGL_SAMPLE_BUFFERS,
                                      EGL_RENDERABLE_TYPE,
                                      EGL_CONFORMANT,
                                      EGL_CONFIG_CAVEAT,
                                      EGL_LEVEL,
                                      EGL_TRANSPARENT_TYPE,
                                      EGL_BIND_TO_TEXTURE_RGB,
                                      EGL_BIND_TO_TEXTURE_RGBA,
                                      EGL_MIN_SWAP_INTERVAL,
                                      EGL_MAX_SWAP_INTERVAL};
    EGLDisplay surfaceless = mesa->displays[QHOST_MESA_SURFACELESS];
    EGLDisplay device = mesa->displays[QHOST_MESA_DEVICE];
    for (EGLConfig candidate : device_configs)
    {
        // The twin has to offer pbuffers, because window buffers are Mesa pbuffers.
        EGLint surface_type = 0;
        bool same = mesa->GetConfigAttrib(device, candidate, EGL_SURFACE_TYPE, &surface_type) &&
                    (surface_type & EGL_PBUFFER_BIT) != 0;
        // The loop ends at the first difference or failed query.
        for (size_t i = 0; same && i < sizeof(compared) / sizeof(compared[0]); i++)
        {
            EGLint wanted = 0;
            EGLint value = 0;
            same = mesa->GetConfigAttrib(surfaceless, surfaceless_config, compared[i], &wanted) &&
                   mesa->GetConfigAttrib(device, candidate, compared[i], &value) && wanted == value;
        }
        // Clears the error that a failed query may have left, so that it is not reported for a
        // later call.
        mesa->GetError();
        if (same)
        {
            // The first match wins, in the order Mesa lists the device's configs.
            return candidate;
        }
    }
    return nullptr;
}

/* The config records: Mesa's surfaceless configs, in Mesa's order, with the surface types and
 * native visuals that the window system gives them through update_configs. */
bool build_configs(qhost_display *display, const qhost_mesa *mesa, egl_winsys_interface *table)
{
    EGLDisplay surfaceless = mesa->displays[QHOST_MESA_SURFACELESS];
    std::vector<EGLConfig> mesa_configs = all_mesa_configs(mesa, surfaceless);
    if (mesa_configs.empty())
    {
        // Nothing has been added to the display yet, so eglInitialize can fail and be tried again.
        return false;
    }
    std::vector<EGLConfig> device_configs = all_mesa_configs(mesa, mesa->displays[QHOST_MESA_DEVICE]);

    // The attributes put into each list for the window system to judge the config by. The three
    // native ones are appended separately below, because they do not come from Mesa.
    const EGLint queried[] = {
        EGL_RED_SIZE, EGL_GREEN_SIZE,  EGL_BLUE_SIZE, EGL_ALPHA_SIZE, EGL_COLOR_COMPONENT_TYPE_EXT,
        EGL_SAMPLES,  EGL_SURFACE_TYPE};
    // Seven queried attributes and three native ones, as pairs, plus the closing EGL_NONE: 2 * 10
    // + 1 = 21 entries. Adding an attribute below means raising this number, or a list runs into
    // the next one.
    const size_t list_length = 2 * (7 + 3) + 1;
    // One block for the lists of all configs; list i starts at i * 21. It must not grow after
    // this, since lists holds pointers into it.
    std::vector<EGLint> storage(list_length * mesa_configs.size());
    std::vector<EGLint *> lists(mesa_configs.size());
    for (size_t i = 0; i < mesa_configs.size(); i++)
    {
        EGLint *list = &storage[i * list_length];
        lists[i] = list;
        size_t n = 0;
        for (EGLint attribute : queried)
        {
            EGLint value = 0;
            if (!mesa->GetConfigAttrib(surfaceless, mesa_configs[i], attribute, &value))
            {
                mesa->GetError();
                // A config that does not know the component type counts as fixed point; another
                // attribute that cannot be read counts as 0.
                value = attribute == EGL_COLOR_COMPONENT_TYPE_EXT ? EGL_COLOR_COMPONENT_TYPE_FIXED_EXT : 0;
            }
            if (attribute == EGL_SURFACE_TYPE)
            {
                /* Only the window system decides on windows and pixmaps; a chain of window
                 * buffers preserves nothing. */
                value &= ~(EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT);
            }
            list[n++] = attribute;
            list[n++] = value;
        }
        // The native attributes start out as "no visual": id 0, type EGL_NONE, not renderable. A
        // config the window system leaves alone therefore has no window support.
        list[n++] = EGL_NATIVE_VISUAL_ID;
        list[n++] = 0;
        list[n++] = EGL_NATIVE_VISUAL_TYPE;
        list[n++] = EGL_NONE;
        list[n++] = EGL_NATIVE_RENDERABLE;
        list[n++] = EGL_FALSE;
        list[n++] = EGL_NONE;
    }
    if (table->update_configs != nullptr)
    {
        // Edits the lists in place. The results are read back from the same storage in the loop
        // that follows.
        table->update_configs(display->wdisplay, lists.data(), static_cast<int32_t>(lists.size()));
    }

    const qhost_knobs *knobs = qhost_knobs_get();
    for (size_t i = 0; i < mesa_configs.size(); i++)
    {
        qhost_config *config = new qhost_config();
        memset(&config->fields, 0, sizeof(config->fields));
        config->mesa_index = QHOST_MESA_SURFACELESS;
        config->mesa_config = mesa_configs[i];
        // Kept apart from mesa_config, which may be exchanged for a device twin below.
        // eglChooseConfig gets surfaceless handles from Mesa and finds the record by this one.
        config->listed_config = mesa_configs[i];
        config->display = display;
        // Ids count from 1 in Mesa's order, so the first config is 1. eglQueryContext can then use
        // 0 for a context without a config.
        config->config_id = static_cast<EGLint>(i + 1);
        // Tests only the attribute of each pair, so the value EGL_NONE of the native visual type
        // does not end the list early.
        for (EGLint *entry = lists[i]; entry[0] != EGL_NONE; entry += 2)
        {
            switch (entry[0])
            {
            case EGL_SURFACE_TYPE:
                config->surface_type = entry[1];
                break;
            case EGL_NATIVE_VISUAL_ID:
                config->native_visual_id = entry[1];
                break;
            case EGL_NATIVE_VISUAL_TYPE:
                config->native_visual_type = entry[1];
                break;
            case EGL_NATIVE_RENDERABLE:
                config->native_renderable = entry[1];
                break;
            case EGL_SAMPLES:
                config->samples = entry[1];
                break;
            // Sizes and component type were for the window system; eglGetConfigAttrib asks Mesa
            // for them when needed.
            default:
                break;
            }
        }
        /* The same config, window and all, from the display whose multisampled pbuffers
         * resolve; the record keeps its place, id and attributes. */
        if ((config->surface_type & EGL_WINDOW_BIT) != 0 && config->samples > 1)
        {
            EGLConfig twin = device_twin(mesa, device_configs, mesa_configs[i]);
            if (twin != nullptr)
            {
                // From here on, surfaces and contexts of this config are made on the device
                // display. The record is still found through listed_config, which stays the
                // surfaceless handle.
                config->mesa_index = QHOST_MESA_DEVICE;
                config->mesa_config = twin;
            }
            else
            {
                // Without a twin the config cannot serve windows, so it loses the window bit and
                // its visual. It remains usable for pbuffers if it offers them.
                config->surface_type &= ~EGL_WINDOW_BIT;
                config->native_visual_id = 0;
                config->native_visual_type = EGL_NONE;
            }
        }
        if ((config->surface_type & EGL_WINDOW_BIT) != 0)
        {
            // For a window config the native visual id is used as the fourcc of its buffers'
            // layout, and the surface format is derived from it.
            uint32_t fourcc = static_cast<uint32_t>(config->native_visual_id);
            config->fields.surface_format = egl_cobj_surface_format_create(fourcc, 0, 0);
            if (knobs->wrong_config_field == QHOST_WRONG_FIELD_SURFACE_FORMAT)
            {
                config->fields.surface_format = exchanged_surface_format(fourcc);
            }
        }
        display->configs.push_back(config);
    }
    return true;
}

// Looks for a whole name in a space-separated list. A hit has to start at the list's start or
// after a space and end at a space or the end: EGL_KHR_image is not found in "EGL_KHR_image_base",
// since an underscore follows.
bool has_token(const char *list, const char *name)
{
    size_t length = strlen(name);
    // After a partial hit the search goes on behind it, so a whole name later in the list is still
    // found.
    for (const char *at = list; (at = strstr(at, name)) != nullptr; at += length)
    {
        bool starts = at == list || at[-1] == ' ';
        bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
        {
            return true;
        }
    }
    return false;
}

/* Mesa's extensions that this layer forwards with its own handles, plus the window system's. */
std::string build_extensions(const qhost_mesa *mesa, egl_winsys_interface *table)
{
    // A name is listed if Mesa has it too. Extensions of Mesa outside this list stay hidden.
    static const char *const forwarded[] = {
        "EGL_EXT_create_context_robustness",
        "EGL_EXT_pixel_format_float",
        "EGL_KHR_config_attribs",
        "EGL_KHR_create_context",
        "EGL_KHR_create_context_no_error",
        "EGL_KHR_fence_sync",
        "EGL_KHR_get_all_proc_addresses",
        "EGL_KHR_gl_renderbuffer_image",
        "EGL_KHR_gl_texture_2D_image",
        "EGL_KHR_gl_texture_cubemap_image",
        "EGL_KHR_image_base",
        "EGL_KHR_no_config_context",
        "EGL_KHR_reusable_sync",
        "EGL_KHR_surfaceless_context",
        "EGL_KHR_wait_sync",
    };
    const char *mesa_extensions = mesa->QueryString(mesa->displays[QHOST_MESA_SURFACELESS], EGL_EXTENSIONS);
    std::string result;
    for (const char *name : forwarded)
    {
        if (mesa_extensions != nullptr && has_token(mesa_extensions, name))
        {
            // A space goes between names only, so the result neither starts nor ends with one.
            result += result.empty() ? "" : " ";
            result += name;
        }
    }
    const char *winsys = table->extensions_string != nullptr ? table->extensions_string() : nullptr;
    if (winsys != nullptr && winsys[0] != '\0')
    {
        result += result.empty() ? "" : " ";
        // Appended as the window system gives them, without comparing them with the names already
        // there.
        result += winsys;
    }
    return result;
}

/* Attributes that the window system owns are matched here; Mesa matches the rest. */
struct selection
{
    // The starting values stand for attributes missing from the caller's list. EGL's own default
    // for the surface type is a window, so a caller wanting pbuffers has to say so.
    EGLint surface_type = EGL_WINDOW_BIT;
    EGLint native_visual_type = EGL_DONT_CARE;
    EGLint native_renderable = EGL_DONT_CARE;
    // When given, eglChooseConfig ignores the other fields.
    EGLint config_id = EGL_DONT_CARE;
    // Set when a YUV colour buffer is asked for. There is no such config here, so eglChooseConfig
    // answers with an empty list.
    bool yuv = false;
    // What is left for Mesa to match, as pairs ending with EGL_NONE.
    std::vector<EGLint> mesa_list;
};

// Sorts the caller's attributes into those matched by selected and those passed to Mesa. A null
// list is allowed and leaves the defaults. If an attribute decided here is repeated, the last
// value counts.
bool parse_selection(const EGLint *attrib_list, selection *out)
{
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        switch (entry[0])
        {
        case EGL_SURFACE_TYPE:
            out->surface_type = entry[1];
            break;
        case EGL_NATIVE_VISUAL_TYPE:
            out->native_visual_type = entry[1];
            break;
        case EGL_NATIVE_RENDERABLE:
            out->native_renderable = entry[1];
            break;
        case EGL_CONFIG_ID:
            out->config_id = entry[1];
            break;
        // Dropped, along with its value: it neither restricts the choice nor reaches Mesa.
        case EGL_MATCH_NATIVE_PIXMAP:
            break;
        case EGL_COLOR_BUFFER_TYPE:
            if (entry[1] == EGL_YUV_BUFFER_EXT)
            {
                // Kept from Mesa; the flag alone decides the outcome.
                out->yuv = true;
                break;
            }
            out->mesa_list.push_back(entry[0]);
            out->mesa_list.push_back(entry[1]);
            break;
        // The details of a YUV request are dropped, so on their own they do not narrow the choice.
        case EGL_YUV_ORDER_EXT:
        case EGL_YUV_NUMBER_OF_PLANES_EXT:
        case EGL_YUV_SUBSAMPLE_EXT:
        case EGL_YUV_DEPTH_RANGE_EXT:
        case EGL_YUV_CSC_STANDARD_EXT:
        case EGL_YUV_PLANE_BPP_EXT:
            break;
        default:
            out->mesa_list.push_back(entry[0]);
            out->mesa_list.push_back(entry[1]);
            break;
        }
    }
    // Mesa would otherwise apply its default of EGL_WINDOW_BIT and leave out configs that get
    // windows only from the window system. A mask of 0 asks for nothing, and selected does the
    // real test.
    out->mesa_list.push_back(EGL_SURFACE_TYPE);
    out->mesa_list.push_back(0);
    out->mesa_list.push_back(EGL_NONE);
    return true;
}

// Checks the attributes that were held back from Mesa against the record, whose values come from
// the window system.
bool selected(const qhost_config *config, const selection &want)
{
    // The config must have each requested bit and may have more. Asking for window and pbuffer
    // refuses a config with only one of them.
    if (want.surface_type != EGL_DONT_CARE && (config->surface_type & want.surface_type) != want.surface_type)
    {
        return false;
    }
    if (want.native_visual_type != EGL_DONT_CARE && config->native_visual_type != want.native_visual_type)
    {
        return false;
    }
    return want.native_renderable == EGL_DONT_CARE || config->native_renderable == want.native_renderable;
}

// Shared ending of eglGetConfigs and eglChooseConfig. Without an array it reports how many there
// are; with one it writes what fits and reports how many were written.
EGLBoolean output_configs(const std::vector<qhost_config *> &chosen, EGLConfig *configs, EGLint config_size,
                          EGLint *num_config)
{
    EGLint n = static_cast<EGLint>(chosen.size());
    if (configs != nullptr)
    {
        // With 10 chosen and room for 4, four are written and reported. A negative size counts as
        // 0.
        n = std::min(n, std::max(config_size, 0));
        for (EGLint i = 0; i < n; i++)
        {
            configs[i] = chosen[static_cast<size_t>(i)];
        }
    }
    *num_config = n;
    return EGL_TRUE;
}

// The caller holds the lock and has checked the display and config. The surface joins the
// display's list only when the window system has given both a window and a first buffer, so a
// failure on the way leaves nothing behind.
EGLSurface create_window_surface(qhost_display *display, qhost_config *config,
                                 EGLNativeWindowType native_window, const EGLint *attrib_list)
{
    if ((config->surface_type & EGL_WINDOW_BIT) == 0)
    {
        return fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    // Tested after the config, so a config without windows gives EGL_BAD_MATCH even for a null
    // window.
    if (native_window == 0)
    {
        return fail(EGL_BAD_NATIVE_WINDOW, EGL_NO_SURFACE);
    }
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        // The render buffer is the one attribute accepted. Asking for a single buffer is allowed,
        // but eglQuerySurface reports EGL_BACK_BUFFER for a window either way.
        if (entry[0] != EGL_RENDER_BUFFER || (entry[1] != EGL_BACK_BUFFER && entry[1] != EGL_SINGLE_BUFFER))
        {
            return fail(EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE);
        }
    }
    for (qhost_surface *other : display->surfaces)
    {
        // One live surface per native window. A destroyed surface that is still bound does not
        // count, so the window can be given a new one before the old is released.
        if (other->type == EGL_WINDOW_BIT && other->native_window == native_window && !other->destroy_pending)
        {
            return fail(EGL_BAD_ALLOC, EGL_NO_SURFACE);
        }
    }
    egl_winsys_interface *table = egl_winsys_get_implementation();
    // Both are needed to make a usable surface, so this is checked before anything is allocated.
    if (table->new_window_surface == nullptr || table->get_window_target_buffer == nullptr)
    {
        return fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    qhost_surface *surface = new qhost_surface();
    surface->display = display;
    surface->config = config;
    surface->type = EGL_WINDOW_BIT;
    surface->native_window = native_window;
    void *window = nullptr;
    // The unfinished record is passed along, with its display, config, type and native window
    // already set.
    EGLint error = table->new_window_surface(display->wdisplay, native_window, surface, config,
                                             config->fields.surface_format, &window, 0, EGL_NONE);
    if (error != EGL_SUCCESS)
    {
        // No window was made, so the record is all there is to free.
        delete surface;
        return fail(error, EGL_NO_SURFACE);
    }
    surface->window = static_cast<qhost_window *>(window);
    // mesa_surface_of and eglQuerySurface read surface->buffer without a test, so a window surface
    // must have a buffer from the start. The reference belongs to the surface.
    error = table->get_window_target_buffer(display->wdisplay, surface->window, &surface->buffer);
    if (error != EGL_SUCCESS)
    {
        if (table->delete_surface != nullptr)
        {
            // The window exists but has no target buffer, so it is given back before the record
            // goes.
            table->delete_surface(display->wdisplay, surface->window);
        }
        delete surface;
        return fail(error, EGL_NO_SURFACE);
    }
    display->surfaces.push_back(surface);
    return surface;
}

// Converts the EGLAttrib lists of the platform calls for the older entry points. A null list
// becomes one holding just EGL_NONE, so the result can be passed on without a test. Values are
// narrowed to EGLint.
std::vector<EGLint> attribs_to_int(const EGLAttrib *attrib_list)
{
    std::vector<EGLint> list;
    for (const EGLAttrib *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        list.push_back(static_cast<EGLint>(entry[0]));
        list.push_back(static_cast<EGLint>(entry[1]));
    }
    list.push_back(EGL_NONE);
    return list;
}

// The opposite of attribs_to_int, for KHR calls that forward to the core 1.5 ones. The result must
// stay alive until the forwarded call returns.
std::vector<EGLAttrib> attribs_to_attrib(const EGLint *attrib_list)
{
    std::vector<EGLAttrib> list;
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        list.push_back(entry[0]);
        list.push_back(entry[1]);
    }
    list.push_back(EGL_NONE);
    return list;
}
} // namespace

// Has external linkage, unlike the helpers above, so other sources of the driver can set the error
// too. It concerns the calling thread alone and needs no lock.
void qhost_set_error(EGLint error)
{
    current.error = error;
}

extern "C"
{

    // Returns the calling thread's last error and resets it, so a second call gives EGL_SUCCESS.
    EGLint EGLAPIENTRY eglGetError(void)
    {
        EGLint error = current.error;
        current.error = EGL_SUCCESS;
        return error;
    }

    EGLDisplay EGLAPIENTRY eglGetDisplay(EGLNativeDisplayType display_id)
    {
        locked hold;
        // Without Mesa there is nothing to forward to. No error is set, as with the native display
        // refused below.
        if (qhost_mesa_get() == nullptr)
        {
            return EGL_NO_DISPLAY;
        }
        if (displays == nullptr)
        {
            displays = new std::vector<qhost_display *>;
        }
        // Finds terminated displays as well, so a program that terminates and asks again gets the
        // same handle back.
        for (qhost_display *display : *displays)
        {
            if (display->native == display_id)
            {
                return display;
            }
        }
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->validate_native_display != nullptr)
        {
            uint32_t available = 0;
            // Both the call and its answer count: a check that succeeds but reports the display as
            // unavailable refuses it too.
            if (table->validate_native_display(display_id, nullptr, &available) != EGL_SUCCESS ||
                available == 0)
            {
                return EGL_NO_DISPLAY;
            }
        }
        // Starts uninitialised, with null pointers and empty lists; eglInitialize does the rest.
        qhost_display *display = new qhost_display();
        display->native = display_id;
        displays->push_back(display);
        return display;
    }

    // Refuses each request, so displays come from eglGetDisplay.
    EGLDisplay EGLAPIENTRY eglGetPlatformDisplay(EGLenum platform, void *native_display,
                                                 const EGLAttrib *attrib_list)
    {
        (void)platform;
        (void)native_display;
        (void)attrib_list;
        return fail(EGL_BAD_PARAMETER, EGL_NO_DISPLAY);
    }

    // On an initialised display it only reports the version. Otherwise it gets the window-system
    // display, the configs, the window system's last step and the extension string, in that order.
    // A step that fails leaves the display uninitialised and what was made in place, so a later
    // call carries on from there.
    EGLBoolean EGLAPIENTRY eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor)
    {
        locked hold;
        // Not ready_display, since an uninitialised display is the normal case here.
        qhost_display *display = find_display(dpy);
        if (display == nullptr)
        {
            return fail_bool(EGL_BAD_DISPLAY);
        }
        if (!display->initialized)
        {
            const qhost_mesa *mesa = qhost_mesa_get();
            egl_winsys_interface *table = egl_winsys_get_implementation();
            // new_display is the one table entry that initialising cannot do without; the others
            // used here are tested and skipped if absent.
            if (mesa == nullptr || table->new_display == nullptr)
            {
                return fail_bool(EGL_NOT_INITIALIZED);
            }
            /* A display still winding down from its last termination keeps its window-system
             * display until its last object is released. */
            if (display->wdisplay == nullptr)
            {
                display->wdisplay =
                    static_cast<qhost_winsys_display *>(table->new_display(display->native, 1, nullptr));
                if (display->wdisplay == nullptr)
                {
                    return fail_bool(EGL_NOT_INITIALIZED);
                }
            }
            // Configs still in use after a termination are kept as they are. Surfaces and contexts
            // waiting for release point at them.
            if (display->configs.empty() && !build_configs(display, mesa, table))
            {
                return fail_bool(EGL_NOT_INITIALIZED);
            }
            if (table->display_post_init != nullptr && !table->display_post_init(display->wdisplay))
            {
                return fail_bool(EGL_NOT_INITIALIZED);
            }
            display->extensions = build_extensions(mesa, table);
            // Set last, once nothing can fail any more.
            display->initialized = true;
            display->terminated = false;
        }
        // Written on a repeated call as well; either pointer may be null.
        if (major != nullptr)
        {
            *major = 1;
        }
        if (minor != nullptr)
        {
            *minor = 5;
        }
        return EGL_TRUE;
    }

    // Marks the display uninitialised, destroys what no thread has bound and leaves the rest for
    // unbind_current. The configs and the window-system display go with the last object, which may
    // be long after this call.
    EGLBoolean EGLAPIENTRY eglTerminate(EGLDisplay dpy)
    {
        locked hold;
        qhost_display *display = find_display(dpy);
        if (display == nullptr)
        {
            return fail_bool(EGL_BAD_DISPLAY);
        }
        if (!display->initialized)
        {
            // Terminating a display that is not initialised counts as success.
            return EGL_TRUE;
        }
        // Cleared before the objects go, because destroy_surface and destroy_context call
        // finish_termination, which does nothing while the display is initialised.
        display->initialized = false;
        display->terminated = true;
        /* Objects current to some thread go once they are released. */
        std::vector<qhost_surface *> surfaces = display->surfaces;
        // Walks a copy, since destroy_surface erases from the display's own list.
        for (qhost_surface *surface : surfaces)
        {
            // Marked even if bound, so the handle stays invalid should the display be initialised
            // again before the thread lets go.
            surface->destroy_pending = true;
            if (surface->owner == nullptr)
            {
                destroy_surface(surface);
            }
        }
        std::vector<qhost_context *> contexts = display->contexts;
        // A copy again, as destroy_context erases from the list.
        for (qhost_context *context : contexts)
        {
            context->destroy_pending = true;
            if (context->owner == nullptr)
            {
                destroy_context(context);
            }
        }
        // Needed for a display that had no objects. If the last object has already finished the
        // termination, this changes nothing.
        finish_termination(display);
        return EGL_TRUE;
    }

    const char *EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name)
    {
        locked hold;
        if (dpy == EGL_NO_DISPLAY)
        {
            // Without a display, only the client extensions and the version can be asked for.
            if (name == EGL_EXTENSIONS)
            {
                return "EGL_EXT_client_extensions";
            }
            if (name == EGL_VERSION)
            {
                return "1.5";
            }
            // The cast gives fail its return type, which a plain nullptr would not.
            return fail(EGL_BAD_DISPLAY, static_cast<const char *>(nullptr));
        }
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return nullptr;
        }
        switch (name)
        {
        case EGL_VENDOR:
            return "qarn host reference driver";
        case EGL_VERSION:
            return "1.5 qarn host reference driver";
        case EGL_CLIENT_APIS:
            return "OpenGL_ES";
        case EGL_EXTENSIONS:
            // Points into the display's own string, which is replaced when the display is
            // initialised again after a termination.
            return display->extensions.c_str();
        default:
            return fail(EGL_BAD_PARAMETER, static_cast<const char *>(nullptr));
        }
    }

    // Lists the configs in the order of their ids. The handles are the addresses of the records
    // and end with the termination of the display.
    EGLBoolean EGLAPIENTRY eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size,
                                         EGLint *num_config)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        if (num_config == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        return output_configs(display->configs, configs, config_size, num_config);
    }

    // The work is split: Mesa matches and sorts by the attributes it knows, then selected drops
    // what the window system does not allow. What is left keeps Mesa's order.
    EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs,
                                           EGLint config_size, EGLint *num_config)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        if (num_config == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        selection want;
        parse_selection(attrib_list, &want);
        std::vector<qhost_config *> chosen;
        if (want.config_id != EGL_DONT_CARE)
        {
            /* A config id selects that config whatever else is asked. */
            for (qhost_config *config : display->configs)
            {
                if (config->config_id == want.config_id)
                {
                    chosen.push_back(config);
                }
            }
            // An unknown id gives an empty list, and the call still succeeds.
            return output_configs(chosen, configs, config_size, num_config);
        }
        if (want.yuv)
        {
            // Nothing has been chosen yet, so this reports success with no configs.
            return output_configs(chosen, configs, config_size, num_config);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLint count = 0;
        /* Selection and order are Mesa's surfaceless ones, which list every config. */
        EGLDisplay surfaceless = mesa->displays[QHOST_MESA_SURFACELESS];
        // Asks for the number only.
        if (!mesa->ChooseConfig(surfaceless, want.mesa_list.data(), nullptr, 0, &count))
        {
            return fail_bool(mesa_error(mesa));
        }
        // At least one element, so that data() is not null even with no match. A null array would
        // turn the second call into another count.
        std::vector<EGLConfig> mesa_configs(static_cast<size_t>(std::max(count, 1)));
        if (!mesa->ChooseConfig(surfaceless, want.mesa_list.data(), mesa_configs.data(), count, &count))
        {
            return fail_bool(mesa_error(mesa));
        }
        // Mesa's order is the outer loop, since the caller relies on the best match coming first.
        for (EGLint i = 0; i < count; i++)
        {
            for (qhost_config *config : display->configs)
            {
                // Compares the surfaceless handle, because mesa_config of a multisampled window
                // config belongs to the other Mesa display.
                if (config->listed_config == mesa_configs[static_cast<size_t>(i)] && selected(config, want))
                {
                    chosen.push_back(config);
                }
            }
        }
        return output_configs(chosen, configs, config_size, num_config);
    }

    // Attributes the record owns are answered from it, since the window system may have changed
    // them or Mesa numbers them differently. The rest is asked of the Mesa config that actually
    // serves the record.
    EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config_handle, EGLint attribute,
                                              EGLint *value)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_config *config = find_config(display, config_handle);
        if (config == nullptr)
        {
            return fail_bool(EGL_BAD_CONFIG);
        }
        if (value == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        switch (attribute)
        {
        case EGL_CONFIG_ID:
            *value = config->config_id;
            return EGL_TRUE;
        case EGL_SURFACE_TYPE:
            *value = config->surface_type;
            return EGL_TRUE;
        case EGL_NATIVE_VISUAL_ID:
            *value = config->native_visual_id;
            return EGL_TRUE;
        case EGL_NATIVE_VISUAL_TYPE:
            *value = config->native_visual_type;
            return EGL_TRUE;
        case EGL_NATIVE_RENDERABLE:
            *value = config->native_renderable;
            return EGL_TRUE;
        default:
            break;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->GetConfigAttrib(mesa_display_of(config), config->mesa_config, attribute, value))
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    // The bound API is Mesa's state, not the layer's, so neither the lock nor a display is needed.
    EGLBoolean EGLAPIENTRY eglBindAPI(EGLenum api)
    {
        const qhost_mesa *mesa = qhost_mesa_get();
        if (mesa == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        if (api != EGL_OPENGL_ES_API)
        {
            /* OpenGL ES is the only client API of the driver. */
            return fail_bool(EGL_BAD_PARAMETER);
        }
        if (!mesa->BindAPI(api))
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLenum EGLAPIENTRY eglQueryAPI(void)
    {
        const qhost_mesa *mesa = qhost_mesa_get();
        // Without Mesa it answers with the one API that eglBindAPI accepts.
        return mesa == nullptr ? EGL_OPENGL_ES_API : mesa->QueryAPI();
    }

    // Creates the Mesa context on the display of the config, or on the surfaceless one without a
    // config. The attributes go to Mesa unchanged, and Mesa's error for bad ones becomes the
    // caller's.
    EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay dpy, EGLConfig config_handle, EGLContext share_handle,
                                            const EGLint *attrib_list)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_CONTEXT;
        }
        qhost_config *config = nullptr;
        // A missing config is allowed and means that the context may later be used with surfaces
        // of either Mesa display.
        if (config_handle != EGL_NO_CONFIG_KHR)
        {
            config = find_config(display, config_handle);
            if (config == nullptr)
            {
                return fail(EGL_BAD_CONFIG, EGL_NO_CONTEXT);
            }
        }
        qhost_context *share = nullptr;
        if (share_handle != EGL_NO_CONTEXT)
        {
            share = find_context(display, share_handle);
            if (share == nullptr)
            {
                return fail(EGL_BAD_CONTEXT, EGL_NO_CONTEXT);
            }
        }
        int index = config != nullptr ? config->mesa_index : QHOST_MESA_SURFACELESS;
        EGLContext share_mesa = EGL_NO_CONTEXT;
        if (share != nullptr)
        {
            /* A share group lives on one Mesa display: the share context's only one. */
            share_mesa = share->mesa[index];
            // The share context must exist on the chosen Mesa display and on no other. 1 - index
            // is the other display, which relies on there being two, numbered 0 and 1. A
            // config-less context already used on both can no longer be shared with.
            if (share_mesa == EGL_NO_CONTEXT || share->mesa[1 - index] != EGL_NO_CONTEXT)
            {
                return fail(EGL_BAD_MATCH, EGL_NO_CONTEXT);
            }
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLContext created = mesa->CreateContext(mesa->displays[index],
                                                 config != nullptr ? config->mesa_config : EGL_NO_CONFIG_KHR,
                                                 share_mesa, attrib_list);
        if (created == EGL_NO_CONTEXT)
        {
            return fail(mesa_error(mesa), EGL_NO_CONTEXT);
        }
        qhost_context *context = new qhost_context();
        context->display = display;
        context->config = config;
        // The other slot stays EGL_NO_CONTEXT.
        context->mesa[index] = created;
        context->last_index = index;
        // Copied because the caller's list need not outlive this call, while mesa_context_for may
        // need it much later.
        for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
        {
            context->attributes.push_back(entry[0]);
            context->attributes.push_back(entry[1]);
        }
        context->attributes.push_back(EGL_NONE);
        if (share != nullptr)
        {
            // Marks the older context as well, or it could still spread to the second Mesa
            // display, where its objects are not shared.
            share->shared = true;
            context->shared = true;
        }
        display->contexts.push_back(context);
        return context;
    }

    EGLBoolean EGLAPIENTRY eglDestroyContext(EGLDisplay dpy, EGLContext context_handle)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_context *context = find_context(display, context_handle);
        if (context == nullptr)
        {
            return fail_bool(EGL_BAD_CONTEXT);
        }
        // Set before the test, so a context bound to some thread is left to the unbind_current of
        // that thread. The call succeeds in both cases.
        context->destroy_pending = true;
        if (context->owner == nullptr)
        {
            destroy_context(context);
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglQueryContext(EGLDisplay dpy, EGLContext context_handle, EGLint attribute,
                                           EGLint *value)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_context *context = find_context(display, context_handle);
        if (context == nullptr)
        {
            return fail_bool(EGL_BAD_CONTEXT);
        }
        if (value == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        // Answered here because Mesa would report its own config's id, not the record's.
        if (attribute == EGL_CONFIG_ID)
        {
            *value = context->config != nullptr ? context->config->config_id : 0;
            return EGL_TRUE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // A context may have two Mesa contexts; the one bound last answers, or the first one made
        // if it was never bound.
        EGLDisplay mesa_display = mesa->displays[context->last_index];
        if (!mesa->QueryContext(mesa_display, context->mesa[context->last_index], attribute, value))
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    // Checks the handles, picks the Mesa display, binds in Mesa, and only then changes the
    // records. A failure at any of these steps leaves the thread's recorded binding as it was.
    EGLBoolean EGLAPIENTRY eglMakeCurrent(EGLDisplay dpy, EGLSurface draw_handle, EGLSurface read_handle,
                                          EGLContext context_handle)
    {
        locked hold;
        // All three empty means release. A missing context with surfaces given goes on and fails
        // as EGL_BAD_CONTEXT.
        if (context_handle == EGL_NO_CONTEXT && draw_handle == EGL_NO_SURFACE &&
            read_handle == EGL_NO_SURFACE)
        {
            /* Releasing is allowed on a valid display even after its termination. */
            if (find_display(dpy) == nullptr)
            {
                return fail_bool(EGL_BAD_DISPLAY);
            }
            release_current();
            return EGL_TRUE;
        }
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_context *context = find_context(display, context_handle);
        if (context == nullptr)
        {
            return fail_bool(EGL_BAD_CONTEXT);
        }
        qhost_surface *draw = nullptr;
        qhost_surface *read = nullptr;
        // Both surfaces or neither: if just one is given, the lookup of the other finds nothing
        // and the call fails. With neither, the context is bound without surfaces.
        if (draw_handle != EGL_NO_SURFACE || read_handle != EGL_NO_SURFACE)
        {
            draw = find_surface(display, draw_handle);
            read = find_surface(display, read_handle);
            if (draw == nullptr || read == nullptr)
            {
                return fail_bool(EGL_BAD_SURFACE);
            }
        }
        // Each object may already be bound to this thread, but not to another. Until that thread
        // releases it, the call is refused.
        if ((context->owner != nullptr && context->owner != &current) ||
            (draw != nullptr && draw->owner != nullptr && draw->owner != &current) ||
            (read != nullptr && read->owner != nullptr && read->owner != &current))
        {
            return fail_bool(EGL_BAD_ACCESS);
        }
        /* Without surfaces a context stays on the Mesa display it was last used on. */
        int index = draw != nullptr ? draw->config->mesa_index : context->last_index;
        // Draw and read surface are bound in one Mesa call, so they must be on the same Mesa
        // display. A multisampled window served by the device display does not go with a
        // surfaceless pbuffer.
        if (read != nullptr && read->config->mesa_index != index)
        {
            return fail_bool(EGL_BAD_MATCH);
        }
        // May create the context on this Mesa display now. On failure the error has already been
        // set.
        EGLContext mesa_context = mesa_context_for(context, index);
        if (mesa_context == EGL_NO_CONTEXT)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // Mesa goes first, as it may still refuse. The old objects are then out of use when
        // unbind_current destroys those that are pending.
        if (!mesa->MakeCurrent(mesa->displays[index], mesa_surface_of(draw), mesa_surface_of(read),
                               mesa_context))
        {
            return fail_bool(mesa_error(mesa));
        }
        // Clears the thread's bindings and frees what the new ones do not include; the lines below
        // fill them in again. Objects in both bindings are passed so that they survive.
        unbind_current(context, draw, read);
        context->last_index = index;
        current.mesa_index = index;
        context->owner = &current;
        if (draw != nullptr)
        {
            // Reads and draws are both set here, which is fine if they are the same surface; the
            // checks above made sure that neither is null without the other.
            draw->owner = &current;
            read->owner = &current;
        }
        current.display = display;
        current.context = context;
        current.draw = draw;
        current.read = read;
        return EGL_TRUE;
    }

    // Answers from the thread's own record, without the lock. A context destroyed while bound is
    // still returned, until it is released.
    EGLContext EGLAPIENTRY eglGetCurrentContext(void)
    {
        return current.context != nullptr ? current.context : EGL_NO_CONTEXT;
    }

    EGLSurface EGLAPIENTRY eglGetCurrentSurface(EGLint readdraw)
    {
        if (readdraw == EGL_DRAW)
        {
            return current.draw != nullptr ? current.draw : EGL_NO_SURFACE;
        }
        if (readdraw == EGL_READ)
        {
            return current.read != nullptr ? current.read : EGL_NO_SURFACE;
        }
        return fail(EGL_BAD_PARAMETER, EGL_NO_SURFACE);
    }

    EGLDisplay EGLAPIENTRY eglGetCurrentDisplay(void)
    {
        return current.display != nullptr ? current.display : EGL_NO_DISPLAY;
    }

    // Returns the thread to its first state. Our bindings go first, while Mesa still has them,
    // then Mesa's own state for the thread, and the error last, so that nothing from the release
    // remains in it.
    EGLBoolean EGLAPIENTRY eglReleaseThread(void)
    {
        locked hold;
        release_current();
        const qhost_mesa *mesa = qhost_mesa_get();
        if (mesa != nullptr)
        {
            mesa->ReleaseThread();
        }
        current.error = EGL_SUCCESS;
        return EGL_TRUE;
    }

    EGLSurface EGLAPIENTRY eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config_handle,
                                                  EGLNativeWindowType win, const EGLint *attrib_list)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        qhost_config *config = find_config(display, config_handle);
        if (config == nullptr)
        {
            return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
        }
        return create_window_surface(display, config, win, attrib_list);
    }

    // Converts the list and forwards before any lock is taken, as the called function takes it.
    // The pointer itself is used as the native window, not what it points to.
    EGLSurface EGLAPIENTRY eglCreatePlatformWindowSurface(EGLDisplay dpy, EGLConfig config,
                                                          void *native_window, const EGLAttrib *attrib_list)
    {
        std::vector<EGLint> list = attribs_to_int(attrib_list);
        return eglCreateWindowSurface(dpy, config, reinterpret_cast<EGLNativeWindowType>(native_window),
                                      list.data());
    }

    EGLSurface EGLAPIENTRY eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config_handle,
                                                   const EGLint *attrib_list)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        qhost_config *config = find_config(display, config_handle);
        if (config == nullptr)
        {
            return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
        }
        // The record's surface types are tested, not Mesa's, so the caller gets the same answer as
        // from eglGetConfigAttrib.
        if ((config->surface_type & EGL_PBUFFER_BIT) == 0)
        {
            return fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLSurface pbuffer =
            mesa->CreatePbufferSurface(mesa_display_of(config), config->mesa_config, attrib_list);
        if (pbuffer == EGL_NO_SURFACE)
        {
            return fail(mesa_error(mesa), EGL_NO_SURFACE);
        }
        // Made after Mesa has succeeded, so there is nothing to undo on failure.
        qhost_surface *surface = new qhost_surface();
        surface->display = display;
        surface->config = config;
        surface->type = EGL_PBUFFER_BIT;
        surface->pbuffer = pbuffer;
        display->surfaces.push_back(surface);
        return surface;
    }

    // Not supported: a ready display gives EGL_BAD_PARAMETER whatever the buffer is.
    EGLSurface EGLAPIENTRY eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                                            EGLClientBuffer buffer, EGLConfig config,
                                                            const EGLint *attrib_list)
    {
        (void)buftype;
        (void)buffer;
        (void)config;
        (void)attrib_list;
        locked hold;
        if (ready_display(dpy) == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        return fail(EGL_BAD_PARAMETER, EGL_NO_SURFACE);
    }

    // Creates no surface in any case. The checks only pick the error: a config without pixmaps is
    // a mismatch, and with one that has them the pixmap itself is refused.
    EGLSurface EGLAPIENTRY eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config_handle,
                                                  EGLNativePixmapType pixmap, const EGLint *attrib_list)
    {
        (void)attrib_list;
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        qhost_config *config = find_config(display, config_handle);
        if (config == nullptr)
        {
            return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
        }
        if ((config->surface_type & EGL_PIXMAP_BIT) == 0)
        {
            return fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
        }
        (void)pixmap;
        return fail(EGL_BAD_NATIVE_PIXMAP, EGL_NO_SURFACE);
    }

    EGLSurface EGLAPIENTRY eglCreatePlatformPixmapSurface(EGLDisplay dpy, EGLConfig config,
                                                          void *native_pixmap, const EGLAttrib *attrib_list)
    {
        std::vector<EGLint> list = attribs_to_int(attrib_list);
        return eglCreatePixmapSurface(dpy, config, reinterpret_cast<EGLNativePixmapType>(native_pixmap),
                                      list.data());
    }

    EGLBoolean EGLAPIENTRY eglDestroySurface(EGLDisplay dpy, EGLSurface surface_handle)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        // Finds no surface that is already pending, so destroying the same handle twice gives
        // EGL_BAD_SURFACE the second time.
        qhost_surface *surface = find_surface(display, surface_handle);
        if (surface == nullptr)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        surface->destroy_pending = true;
        // While bound, the surface can still be drawn to; unbind_current destroys it later.
        if (surface->owner == nullptr)
        {
            destroy_surface(surface);
        }
        return EGL_TRUE;
    }

    // The config id and, for windows, the size and render buffer come from the records. The rest
    // is asked of the Mesa surface that stands for this one at the moment.
    EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                           EGLint *value)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = find_surface(display, surface_handle);
        if (surface == nullptr)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        if (value == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        if (attribute == EGL_CONFIG_ID)
        {
            *value = surface->config->config_id;
            return EGL_TRUE;
        }
        if (surface->type == EGL_WINDOW_BIT)
        {
            switch (attribute)
            {
            case EGL_WIDTH:
                *value = surface->buffer->width;
                return EGL_TRUE;
            case EGL_HEIGHT:
                *value = surface->buffer->height;
                return EGL_TRUE;
            case EGL_RENDER_BUFFER:
                *value = EGL_BACK_BUFFER;
                return EGL_TRUE;
            default:
                break;
            }
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->QuerySurface(mesa_display_of(surface->config), mesa_surface_of(surface), attribute, value))
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                            EGLint value)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = find_surface(display, surface_handle);
        if (surface == nullptr)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (surface->type != EGL_WINDOW_BIT)
        {
            if (!mesa->SurfaceAttrib(mesa_display_of(surface->config), surface->pbuffer, attribute, value))
            {
                return fail_bool(mesa_error(mesa));
            }
            return EGL_TRUE;
        }
        // A window has a Mesa surface per buffer, and each may be the next target, so the
        // attribute is set on all of them. The first refusal ends the call with Mesa's error.
        for (egl_color_buffer *buffer : surface->window->buffers)
        {
            if (!mesa->SurfaceAttrib(mesa_display_of(surface->config), buffer->pbuffer, attribute, value))
            {
                return fail_bool(mesa_error(mesa));
            }
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglBindTexImage(EGLDisplay dpy, EGLSurface surface_handle, EGLint buffer)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = find_surface(display, surface_handle);
        // Only pbuffer surfaces can be bound as textures; a window gives the same error as an
        // unknown handle.
        if (surface == nullptr || surface->type != EGL_PBUFFER_BIT)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->BindTexImage(mesa_display_of(surface->config), surface->pbuffer, buffer))
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface_handle, EGLint buffer)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = find_surface(display, surface_handle);
        if (surface == nullptr || surface->type != EGL_PBUFFER_BIT)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->ReleaseTexImage(mesa_display_of(surface->config), surface->pbuffer, buffer))
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    // Shows the current buffer, takes the next one and binds Mesa to it. The order matters: the
    // old buffer is released only once the next is held, and the binding must move before the
    // caller's next GL call, or it would draw into the buffer just shown.
    EGLBoolean EGLAPIENTRY eglSwapBuffers(EGLDisplay dpy, EGLSurface surface_handle)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = find_surface(display, surface_handle);
        // Only the calling thread's draw surface can be swapped, which also ensures that there is
        // a current context for the binding below.
        if (surface == nullptr || current.draw != surface)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        if (surface->type != EGL_WINDOW_BIT)
        {
            // A pbuffer has nothing to show, so the swap succeeds without doing anything.
            return EGL_TRUE;
        }
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->display_window_buffer == nullptr || table->get_window_target_buffer == nullptr)
        {
            return fail_bool(EGL_BAD_NATIVE_WINDOW);
        }
        /* Composition reads the buffer with a private context; switching to it flushes ours. */
        EGLBoolean shown =
            table->display_window_buffer(display->wdisplay, surface->window, surface->buffer, 0, nullptr);
        egl_color_buffer *next = nullptr;
        // Asked for even if showing failed, so the surface can go on with the next frame. The
        // reference that comes with it passes to the surface.
        EGLint error = table->get_window_target_buffer(display->wdisplay, surface->window, &next);
        if (error != EGL_SUCCESS)
        {
            // The surface keeps its old buffer and Mesa's binding has not changed, so both still
            // agree.
            return fail_bool(error);
        }
        egl_color_buffer_release(surface->buffer);
        surface->buffer = next;
        const qhost_mesa *mesa = qhost_mesa_get();
        // mesa_surface_of now gives the new buffer's pbuffer. The read surface is worked out again
        // too, since it is often the same window.
        if (!mesa->MakeCurrent(mesa->displays[current.mesa_index], mesa_surface_of(current.draw),
                               mesa_surface_of(current.read), current.context->mesa[current.mesa_index]))
        {
            return fail_bool(mesa_error(mesa));
        }
        // A failed display is reported only now, after the surface has been set up for the next
        // frame.
        return shown ? EGL_TRUE : fail_bool(EGL_BAD_NATIVE_WINDOW);
    }

    EGLBoolean EGLAPIENTRY eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target)
    {
        (void)surface;
        (void)target;
        locked hold;
        if (ready_display(dpy) == nullptr)
        {
            return EGL_FALSE;
        }
        return fail_bool(EGL_BAD_NATIVE_PIXMAP);
    }

    EGLBoolean EGLAPIENTRY eglSwapInterval(EGLDisplay dpy, EGLint interval)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        // The interval applies to the current draw surface, so a context of this very display has
        // to be bound.
        if (current.context == nullptr || current.display != display)
        {
            return fail_bool(EGL_BAD_CONTEXT);
        }
        if (current.draw == nullptr)
        {
            return fail_bool(EGL_BAD_SURFACE);
        }
        if (current.draw->type == EGL_WINDOW_BIT)
        {
            egl_winsys_interface *table = egl_winsys_get_implementation();
            // Optional for the window system; without it the interval is accepted and has no
            // effect.
            if (table->set_swap_interval != nullptr)
            {
                // Limited to 0 or 1: an interval of 5 becomes 1 and -2 becomes 0. The caller is
                // not told.
                table->set_swap_interval(display->wdisplay, current.draw->window,
                                         std::min(std::max(interval, 0), 1));
            }
        }
        return EGL_TRUE;
    }

    // Concerns the calling thread's own context, so it takes no lock and a long wait does not hold
    // up other threads. Without a context it succeeds at once.
    EGLBoolean EGLAPIENTRY eglWaitClient(void)
    {
        const qhost_mesa *mesa = qhost_mesa_get();
        if (mesa != nullptr && current.context != nullptr && !mesa->WaitClient())
        {
            return fail_bool(mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglWaitGL(void)
    {
        return eglWaitClient();
    }

    EGLBoolean EGLAPIENTRY eglWaitNative(EGLint engine)
    {
        locked hold;
        // Nothing is bound, so there is nothing to wait for. The test also ensures that
        // current.display is set for the call below.
        if (current.context == nullptr)
        {
            return EGL_TRUE;
        }
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->wait_native != nullptr && !table->wait_native(current.display->wdisplay, engine))
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        return EGL_TRUE;
    }

    EGLSync EGLAPIENTRY eglCreateSync(EGLDisplay dpy, EGLenum type, const EGLAttrib *attrib_list)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_SYNC;
        }
        /* Fences belong to the Mesa display of the current context. */
        int index = current.display == display ? current.mesa_index : QHOST_MESA_SURFACELESS;
        const qhost_mesa *mesa = qhost_mesa_get();
        // Mesa's own handle is returned to the caller; the list is what lets later calls check it
        // and find its Mesa display.
        EGLSync sync = mesa->CreateSync(mesa->displays[index], type, attrib_list);
        if (sync == EGL_NO_SYNC)
        {
            return fail(mesa_error(mesa), EGL_NO_SYNC);
        }
        // Recorded with its index, as the thread may be bound to the other Mesa display by the
        // time the sync is used.
        display->syncs.emplace_back(sync, index);
        return sync;
    }

    EGLBoolean EGLAPIENTRY eglDestroySync(EGLDisplay dpy, EGLSync sync)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        int index = find_mesa_object(display->syncs, sync);
        if (index < 0)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->DestroySync(mesa->displays[index], sync))
        {
            return fail_bool(mesa_error(mesa));
        }
        // Forgotten only when Mesa has destroyed it; after a failure the handle remains valid.
        forget_mesa_object(display->syncs, sync);
        return EGL_TRUE;
    }

    EGLint EGLAPIENTRY eglClientWaitSync(EGLDisplay dpy, EGLSync sync, EGLint flags, EGLTime timeout)
    {
        int index = 0;
        {
            // The lock is held for this block alone: long enough to check the handle and copy the
            // index out.
            locked hold;
            qhost_display *display = ready_display(dpy);
            if (display == nullptr)
            {
                return EGL_FALSE;
            }
            index = find_mesa_object(display->syncs, sync);
            if (index < 0)
            {
                return fail(EGL_BAD_PARAMETER, EGL_FALSE);
            }
        }
        /* Waiting happens outside the layer's lock so other threads go on. */
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLint result = mesa->ClientWaitSync(mesa->displays[index], sync, flags, timeout);
        // EGL_FALSE means an error. A timeout and a satisfied condition have values of their own
        // and are passed on as results.
        return result == EGL_FALSE ? fail(mesa_error(mesa), EGL_FALSE) : result;
    }

    EGLBoolean EGLAPIENTRY eglGetSyncAttrib(EGLDisplay dpy, EGLSync sync, EGLint attribute, EGLAttrib *value)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        int index = find_mesa_object(display->syncs, sync);
        if (index < 0)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        return mesa->GetSyncAttrib(mesa->displays[index], sync, attribute, value)
                   ? EGL_TRUE
                   : fail_bool(mesa_error(mesa));
    }

    // Keeps the lock, unlike eglClientWaitSync: the wait is queued for the GL server and does not
    // block the calling thread.
    EGLBoolean EGLAPIENTRY eglWaitSync(EGLDisplay dpy, EGLSync sync, EGLint flags)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        int index = find_mesa_object(display->syncs, sync);
        if (index < 0)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        return mesa->WaitSync(mesa->displays[index], sync, flags) ? EGL_TRUE : fail_bool(mesa_error(mesa));
    }

    EGLSyncKHR EGLAPIENTRY eglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list)
    {
        std::vector<EGLAttrib> list = attribs_to_attrib(attrib_list);
        return eglCreateSync(dpy, type, list.data());
    }

    EGLBoolean EGLAPIENTRY eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync)
    {
        return eglDestroySync(dpy, sync);
    }

    EGLint EGLAPIENTRY eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout)
    {
        return eglClientWaitSync(dpy, sync, flags, timeout);
    }

    EGLBoolean EGLAPIENTRY eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute,
                                               EGLint *value)
    {
        // Has to be checked here, because the core call gets the address of a local and would not
        // notice a null pointer.
        if (value == nullptr)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        // The core call writes an EGLAttrib, which may be wider than the caller's EGLint, so it
        // must not write there directly.
        EGLAttrib wide = 0;
        if (!eglGetSyncAttrib(dpy, sync, attribute, &wide))
        {
            return EGL_FALSE;
        }
        *value = static_cast<EGLint>(wide);
        return EGL_TRUE;
    }

    EGLint EGLAPIENTRY eglWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags)
    {
        return eglWaitSync(dpy, sync, flags);
    }

    EGLImage EGLAPIENTRY eglCreateImage(EGLDisplay dpy, EGLContext context_handle, EGLenum target,
                                        EGLClientBuffer buffer, const EGLAttrib *attrib_list)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_IMAGE;
        }
        /* An image of a context's object belongs to that context's Mesa display. */
        EGLContext mesa_context = EGL_NO_CONTEXT;
        int index = QHOST_MESA_SURFACELESS;
        if (context_handle != EGL_NO_CONTEXT)
        {
            qhost_context *context = find_context(display, context_handle);
            if (context == nullptr)
            {
                return fail(EGL_BAD_CONTEXT, EGL_NO_IMAGE);
            }
            // A context with two Mesa contexts is taken on the display where it was bound last, as
            // its GL objects are not shared between the two.
            index = context->last_index;
            mesa_context = context->mesa[index];
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLImage image = mesa->CreateImage(mesa->displays[index], mesa_context, target, buffer, attrib_list);
        if (image == EGL_NO_IMAGE)
        {
            return fail(mesa_error(mesa), EGL_NO_IMAGE);
        }
        // Like syncs, images keep Mesa's handle, and their display's index is noted for
        // eglDestroyImage.
        display->images.emplace_back(image, index);
        return image;
    }

    EGLBoolean EGLAPIENTRY eglDestroyImage(EGLDisplay dpy, EGLImage image)
    {
        locked hold;
        qhost_display *display = ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        int index = find_mesa_object(display->images, image);
        if (index < 0)
        {
            return fail_bool(EGL_BAD_PARAMETER);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->DestroyImage(mesa->displays[index], image))
        {
            return fail_bool(mesa_error(mesa));
        }
        forget_mesa_object(display->images, image);
        return EGL_TRUE;
    }

    // The converted list lives until the forwarded call returns. The lock is left to that call.
    EGLImageKHR EGLAPIENTRY eglCreateImageKHR(EGLDisplay dpy, EGLContext context, EGLenum target,
                                              EGLClientBuffer buffer, const EGLint *attrib_list)
    {
        std::vector<EGLAttrib> list = attribs_to_attrib(attrib_list);
        return eglCreateImage(dpy, context, target, buffer, list.data());
    }

    EGLBoolean EGLAPIENTRY eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image)
    {
        return eglDestroyImage(dpy, image);
    }

    /* Private queries. */

    void *egl_get_winsys_display(EGLDisplay dpy)
    {
        locked hold;
        qhost_display *display = find_display(dpy);
        // Also null between eglTerminate and the release of the last object, although the
        // window-system display still exists then.
        return display != nullptr && display->initialized ? display->wdisplay : nullptr;
    }

    EGLBoolean eglp_has_display_terminated(EGLDisplay dpy)
    {
        locked hold;
        qhost_display *display = find_display(dpy);
        // A display that was never initialised gives EGL_FALSE, and so does an unknown handle. No
        // error is set.
        return display != nullptr && display->terminated && !display->initialized ? EGL_TRUE : EGL_FALSE;
    }

    EGLBoolean eglp_wait_buffer_displayed(EGLDisplay dpy, EGLSurface surface_handle)
    {
        locked hold;
        qhost_display *display = find_display(dpy);
        // Like the other private queries, answers with EGL_FALSE and leaves the thread's error
        // alone, hence no ready_display.
        if (display == nullptr || !display->initialized)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = find_surface(display, surface_handle);
        /* Composition happens within the swap, so a displayed window has nothing outstanding. */
        return surface != nullptr && surface->type == EGL_WINDOW_BIT ? EGL_TRUE : EGL_FALSE;
    }

} // extern "C"

namespace
{
// One name that eglGetProcAddress knows, with its function in the generic pointer type. Callers
// cast it back to the real type.
struct proc_entry
{
    const char *name;
    __eglMustCastToProperFunctionPointerType function;
};

// Makes the string and the pointer from the same token, so a name cannot be paired with another
// function.
#define QHOST_PROC(name)                                                                                     \
    {                                                                                                        \
#name, reinterpret_cast < __eglMustCastToProperFunctionPointerType>(name)                            \
    }
// A new EGL entry point must be added here, since eglGetProcAddress returns null for an "egl" name
// outside this table. The order does not matter, as the search is linear.
const proc_entry procs[] = {
    QHOST_PROC(eglBindAPI),
    QHOST_PROC(eglBindTexImage),
    QHOST_PROC(eglChooseConfig),
    QHOST_PROC(eglClientWaitSync),
    QHOST_PROC(eglClientWaitSyncKHR),
    QHOST_PROC(eglCopyBuffers),
    QHOST_PROC(eglCreateContext),
    QHOST_PROC(eglCreateImage),
    QHOST_PROC(eglCreateImageKHR),
    QHOST_PROC(eglCreatePbufferFromClientBuffer),
    QHOST_PROC(eglCreatePbufferSurface),
    QHOST_PROC(eglCreatePixmapSurface),
    QHOST_PROC(eglCreatePlatformPixmapSurface),
    QHOST_PROC(eglCreatePlatformWindowSurface),
    QHOST_PROC(eglCreateSync),
    QHOST_PROC(eglCreateSyncKHR),
    QHOST_PROC(eglCreateWindowSurface),
    QHOST_PROC(eglDestroyContext),
    QHOST_PROC(eglDestroyImage),
    QHOST_PROC(eglDestroyImageKHR),
    QHOST_PROC(eglDestroySurface),
    QHOST_PROC(eglDestroySync),
    QHOST_PROC(eglDestroySyncKHR),
    QHOST_PROC(eglGetConfigAttrib),
    QHOST_PROC(eglGetConfigs),
    QHOST_PROC(eglGetCurrentContext),
    QHOST_PROC(eglGetCurrentDisplay),
    QHOST_PROC(eglGetCurrentSurface),
    QHOST_PROC(eglGetDisplay),
    QHOST_PROC(eglGetError),
    QHOST_PROC(eglGetPlatformDisplay),
    QHOST_PROC(eglGetProcAddress),
    QHOST_PROC(eglGetSyncAttrib),
    QHOST_PROC(eglGetSyncAttribKHR),
    QHOST_PROC(eglInitialize),
    QHOST_PROC(eglMakeCurrent),
    QHOST_PROC(eglQueryAPI),
    QHOST_PROC(eglQueryContext),
    QHOST_PROC(eglQueryString),
    QHOST_PROC(eglQuerySurface),
    QHOST_PROC(eglReleaseTexImage),
    QHOST_PROC(eglReleaseThread),
    QHOST_PROC(eglSurfaceAttrib),
    QHOST_PROC(eglSwapBuffers),
    QHOST_PROC(eglSwapInterval),
    QHOST_PROC(eglTerminate),
    QHOST_PROC(eglWaitClient),
    QHOST_PROC(eglWaitGL),
    QHOST_PROC(eglWaitNative),
    QHOST_PROC(eglWaitSync),
    QHOST_PROC(eglWaitSyncKHR),
};
#undef QHOST_PROC
} // namespace

// Our own table comes first; names starting with "egl" end there, and all others, such as GL
// functions, are asked of Mesa. Needs neither a display nor the lock, as the table is constant.
extern "C" __eglMustCastToProperFunctionPointerType EGLAPIENTRY eglGetProcAddress(const char *procname)
{
    if (procname == nullptr)
    {
        return nullptr;
    }
    for (const proc_entry &entry : procs)
    {
        if (strcmp(entry.name, procname) == 0)
        {
            return entry.function;
        }
    }
    if (strncmp(procname, "egl", 3) == 0)
    {
        /* Mesa's EGL entry points would see our handles: never hand them out. */
        return nullptr;
    }
    const qhost_mesa *mesa = qhost_mesa_get();
    // GL calls go straight to Mesa, which works because eglMakeCurrent binds a real Mesa context
    // to the thread.
    return mesa == nullptr ? nullptr : mesa->GetProcAddress(procname);
}
