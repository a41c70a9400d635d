/* Displays and configs of the stand-in's EGL layer: one display per native display record,
 * its config records listed from Mesa's surfaceless configs (multisampled windows served by
 * their software-device twins), config selection, and termination. */

#include "qhost_damage.h"
#include "qhost_egl.h"

#include <string.h>

#include <algorithm>
#include <string>

// Hands out display records, builds their config records from Mesa and the window system, and
// answers the config and string queries made on them. eglGetDisplay finds or lists a record, and
// eglInitialize connects it to the window system, then builds its configs, then its extension
// string; config queries need that initialised state. eglTerminate ends it, but the configs and
// the window-system display stay until the last context and surface are gone, which
// qhost_finish_termination checks. Entry points that touch the display list or a record hold a
// qhost_locked throughout, and the internal helpers rely on their callers for it.
pthread_mutex_t qhost_layer_lock = PTHREAD_MUTEX_INITIALIZER;

namespace
{
// NULL until the first eglGetDisplay. Records are added and not taken out again, so a handle can
// still be found after termination and be initialised anew.
std::vector<qhost_display *> *displays;

/* The red/blue-exchanged twin of a layout, for the wrong-config-field fault. */
uint64_t exchanged_surface_format(uint32_t fourcc)
{
    static const uint32_t pairs[][2] = {{0x34324241, 0x34325241},  /* AB24, AR24 */
                                        {0x34324258, 0x34325258},  /* XB24, XR24 */
                                        {0x36314752, 0x36314742}}; /* RG16, BG16 */
    for (const auto &pair : pairs)
    {
        // The table is read both ways: 0x34324241 gives the format made from 0x34325241, and
        // 0x34325241 the one made from 0x34324241.
        if (pair[0] == fourcc || pair[1] == fourcc)
        {
            return egl_cobj_surface_format_create(pair[0] == fourcc ? pair[1] : pair[0], 0, 0);
        }
    }
    // A layout without a partner gives 0, so under the knob its record gets surface format 0.
    return 0;
}

// Asks for the count first and for the handles second. A missing display, a refused call and a
// count of zero all come back as an empty vector, so callers test just for that.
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
    // The second call writes count again, and the vector is cut to the number of handles really
    // filled in.
    configs.resize(static_cast<size_t>(count));
    return configs;
}

/* The device display's config that a surfaceless one shows itself as, apart from surface
 * types and native visuals; NULL when there is none. */
EGLConfig device_twin(const qhost_mesa *mesa, const std::vector<EGLConfig> &device_configs,
                      EGLConfig surfaceless_config)
{
    // Config ids are left out as well, since each display numbers its own configs.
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
        EGLint surface_type = 0;
        // Only a device config with pbuffers qualifies, as the twin is wanted for its multisampled
        // pbuffers. From here the flag stays true just as long as each attribute read so far
        // agrees, and the loop stops at the first difference.
        bool same = mesa->GetConfigAttrib(device, candidate, EGL_SURFACE_TYPE, &surface_type) &&
                    (surface_type & EGL_PBUFFER_BIT) != 0;
        for (size_t i = 0; same && i < sizeof(compared) / sizeof(compared[0]); i++)
        {
            EGLint wanted = 0;
            EGLint value = 0;
            // A read that fails on either display counts as a difference, so two unreadable
            // attributes do not pass as equal.
            same = mesa->GetConfigAttrib(surfaceless, surfaceless_config, compared[i], &wanted) &&
                   mesa->GetConfigAttrib(device, candidate, compared[i], &value) && wanted == value;
        }
        // Reading Mesa's error also resets it, so a failed read in this search is not reported
        // later for an unrelated call.
        mesa->GetError();
        if (same)
        {
            // The first match wins: among device configs that compare equal, the device display's
            // order decides.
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
    // Without any surfaceless config there is nothing to list, and eglInitialize turns this into
    // EGL_NOT_INITIALIZED.
    if (mesa_configs.empty())
    {
        return false;
    }
    // May be empty when there is no device display. That is no failure here, but every
    // multisampled config is then dropped below for want of a twin.
    std::vector<EGLConfig> device_configs = all_mesa_configs(mesa, mesa->displays[QHOST_MESA_DEVICE]);

    const EGLint queried[] = {
        EGL_RED_SIZE, EGL_GREEN_SIZE,  EGL_BLUE_SIZE, EGL_ALPHA_SIZE, EGL_COLOR_COMPONENT_TYPE_EXT,
        EGL_SAMPLES,  EGL_SURFACE_TYPE};
    // Seven queried attributes and three native ones, each a key and a value, plus the closing
    // EGL_NONE: 2 * 10 + 1 = 21 entries. A new attribute must be counted here too, or its list
    // would run over into the next config's.
    const size_t list_length = 2 * (7 + 3) + 1;
    // One block holds all the lists, config i starting at i * 21, so config 2 starts at entry 42.
    // The vector must not be resized after this, because the pointers in lists point into it.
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
                // An attribute that cannot be read is handed on as 0, except the component type:
                // fixed point is the usual kind of colour, and 0 would not be a valid value for
                // it.
                value = attribute == EGL_COLOR_COMPONENT_TYPE_EXT ? EGL_COLOR_COMPONENT_TYPE_FIXED_EXT : 0;
            }
            if (attribute == EGL_SURFACE_TYPE)
            {
                /* Only the window system decides on windows and pixmaps, and this layer on
                 * preserved swaps of windows (below). */
                value &= ~(EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT);
            }
            list[n++] = attribute;
            list[n++] = value;
        }
        // Placeholders for the window system to overwrite. A config it leaves alone keeps visual
        // 0, type EGL_NONE and no native rendering.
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
        // The lists are edited in place and read back below. The call needs display->wdisplay,
        // which is why eglInitialize creates that before it builds the configs.
        table->update_configs(display->wdisplay, lists.data(), static_cast<int32_t>(lists.size()));
    }

    const qhost_knobs *knobs = qhost_knobs_get();
    for (size_t i = 0; i < mesa_configs.size(); i++)
    {
        qhost_config *config = new qhost_config();
        // All fields start as zero; further down only surface_format is filled in, and only for
        // configs that have windows.
        memset(&config->fields, 0, sizeof(config->fields));
        config->mesa_index = QHOST_MESA_SURFACELESS;
        config->mesa_config = mesa_configs[i];
        // mesa_config may be replaced by a device twin below, while listed_config stays the
        // surfaceless handle. eglChooseConfig needs it to find the record for a config that Mesa's
        // surfaceless display returns.
        config->listed_config = mesa_configs[i];
        config->display = display;
        EGLint sizes[4] = {};
        // Entries are found by key, not by position. Only the key places are tested for the end,
        // so the EGL_NONE that is a visual type's value does not stop the walk.
        for (EGLint *entry = lists[i]; entry[0] != EGL_NONE; entry += 2)
        {
            switch (entry[0])
            {
            case EGL_RED_SIZE:
                sizes[0] = entry[1];
                break;
            case EGL_GREEN_SIZE:
                sizes[1] = entry[1];
                break;
            case EGL_BLUE_SIZE:
                sizes[2] = entry[1];
                break;
            case EGL_ALPHA_SIZE:
                sizes[3] = entry[1];
                break;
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
            default:
                break;
            }
        }
        if ((config->surface_type & EGL_PIXMAP_BIT) != 0)
        {
            // The pixmap layout follows from the four channel sizes alone; 0 means that no layout
            // has them.
            config->pixmap_fourcc = qhost_pixmap_fourcc_for_sizes(sizes[0], sizes[1], sizes[2], sizes[3]);
            if (config->pixmap_fourcc == 0 || config->samples > 1)
            {
                /* The window system offered a pixmap the EGL layer cannot render to. */
                config->surface_type &= ~EGL_PIXMAP_BIT;
                // Cleared together with the bit, so a record never names a pixmap layout without
                // offering pixmaps.
                config->pixmap_fourcc = 0;
            }
        }
        /* The same config, window and all, from the display whose multisampled pbuffers
         * resolve; the record keeps its place and attributes. Without a twin (fp16: the device
         * display has none) nothing could read the config's colour, so it is not offered. */
        if (config->samples > 1)
        {
            EGLConfig twin = device_twin(mesa, device_configs, mesa_configs[i]);
            if (twin == nullptr)
            {
                // The record is not in display->configs yet, so it has to be freed here.
                delete config;
                continue;
            }
            // The index and the handle change together, because a config handle means something
            // only on the Mesa display it came from.
            config->mesa_index = QHOST_MESA_DEVICE;
            config->mesa_config = twin;
        }
        // Ids count the records kept, from 1 and without gaps: if the second of three configs was
        // skipped above, the third gets id 2. They are therefore not Mesa's ids.
        config->config_id = static_cast<EGLint>(display->configs.size() + 1);
        if ((config->surface_type & EGL_WINDOW_BIT) != 0)
        {
            config->surface_type |= EGL_SWAP_BEHAVIOR_PRESERVED_BIT; /* qhost_damage.cpp */
            uint32_t fourcc = static_cast<uint32_t>(config->native_visual_id);
            // The window system's native visual id is used as the fourcc of the window's layout.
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

// Finds whole names only: EGL_KHR_image is not found in a list that holds just EGL_KHR_image_base,
// because the character after the match is an underscore. The name must not be empty, since the
// search moves on by its length.
bool has_token(const char *list, const char *name)
{
    size_t length = strlen(name);
    for (const char *at = list; (at = strstr(at, name)) != nullptr; at += length)
    {
        // The test for the start of the list comes first, so at[-1] is not read in front of it.
        bool starts = at == list || at[-1] == ' ';
        bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
        {
            return true;
        }
    }
    return false;
}

/* The names of a knob's list that belong to one string: the client string's carry "client:". */
std::vector<std::string> knob_names(const char *list, bool client)
{
    std::vector<std::string> names;
    static const char client_prefix[] = "client:";
    const size_t prefix_length = sizeof(client_prefix) - 1;
    // A NULL or empty list gives no names. For the list "client:A B" the call with client true
    // returns A, and the one with client false returns B.
    for (const char *at = list; at != nullptr && *at != '\0';)
    {
        size_t length = strcspn(at, " ");
        std::string name(at, length);
        // Steps over the name and the whole run of blanks behind it, so several blanks in a row do
        // no harm.
        at += length + strspn(at + length, " ");
        const bool for_client = name.compare(0, prefix_length, client_prefix) == 0;
        if (for_client)
        {
            name.erase(0, prefix_length);
        }
        // The test for an empty name drops what leading blanks produce, and also a bare "client:"
        // with nothing behind it.
        if (for_client == client && !name.empty())
        {
            names.push_back(name);
        }
    }
    return names;
}

/* The extension string with the knobs' additions and removals. */
std::string apply_extension_knobs(const std::vector<std::string> &names, bool client)
{
    const qhost_knobs *knobs = qhost_knobs_get();
    std::vector<std::string> result;
    // Removals work on the given names only and come before the additions, so a name that is in
    // both knobs ends up in the string.
    std::vector<std::string> dropped = knob_names(knobs->extensions_drop, client);
    for (const std::string &name : names)
    {
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end())
        {
            result.push_back(name);
        }
    }
    for (const std::string &name : knob_names(knobs->extensions_add, client))
    {
        // A name that is already there is not added a second time.
        if (std::find(result.begin(), result.end(), name) == result.end())
        {
            result.push_back(name);
        }
    }
    std::string joined;
    for (const std::string &name : result)
    {
        // The blank goes in front of each name but the first, so the string has none at either
        // end.
        joined += joined.empty() ? "" : " ";
        joined += name;
    }
    return joined;
}

/* Appends the blank-separated names of a text (NULL: none). */
void append_names(std::vector<std::string> *names, const char *text)
{
    for (const char *at = text; at != nullptr && *at != '\0';)
    {
        size_t length = strcspn(at, " ");
        // Leading blanks give a length of 0, and the loop then only skips them.
        if (length > 0)
        {
            names->emplace_back(at, length);
        }
        at += length + strspn(at + length, " ");
    }
}

/* Mesa's extensions that this layer forwards with its own handles, its own, and the window
 * system's. */
std::string build_extensions(const qhost_mesa *mesa, egl_winsys_interface *table)
{
    /* EGL_KHR_gl_colorspace as Mesa has it: linear surfaces only, sRGB refused on every
     * config. */
    static const char *const forwarded[] = {
        "EGL_EXT_create_context_robustness",
        "EGL_EXT_image_dma_buf_import",
        "EGL_EXT_pixel_format_float",
        "EGL_KHR_config_attribs",
        "EGL_KHR_create_context",
        "EGL_KHR_create_context_no_error",
        "EGL_KHR_fence_sync",
        "EGL_KHR_get_all_proc_addresses",
        "EGL_KHR_gl_colorspace",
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
    std::vector<std::string> names;
    for (const char *name : forwarded)
    {
        // A name is offered only if Mesa's surfaceless display has it too. If Mesa gives no string
        // at all, just the layer's own names and the window system's are left.
        if (mesa_extensions != nullptr && has_token(mesa_extensions, name))
        {
            names.push_back(name);
        }
    }
    /* Pixmap images are Mesa's dma-buf imports of the pixmaps' buffers. */
    if (mesa_extensions != nullptr && has_token(mesa_extensions, "EGL_KHR_image_base") &&
        has_token(mesa_extensions, "EGL_EXT_image_dma_buf_import"))
    {
        // Neither name is looked up in Mesa's own string: this layer does the pixmap part itself
        // and needs only the two extensions tested above.
        names.push_back("EGL_KHR_image");
        names.push_back("EGL_KHR_image_pixmap");
    }
    /* Partial update and buffer age are the layer's own (qhost_damage.cpp). */
    append_names(&names, qhost_damage_extensions());
    append_names(&names, table->extensions_string != nullptr ? table->extensions_string() : nullptr);
    // The knobs come last, so they can also remove names that the layer or the window system
    // added.
    return apply_extension_knobs(names, false);
}

/* No platform display is offered: a platform surface is refused on any initialised display. */
EGLSurface refuse_platform_surface(EGLDisplay dpy)
{
    qhost_locked hold;
    if (qhost_ready_display(dpy) == nullptr)
    {
        // qhost_ready_display has already set the error, so an unknown or uninitialised display is
        // reported ahead of the refusal itself.
        return EGL_NO_SURFACE;
    }
    return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_SURFACE);
}

/* No platform display is offered, so the client string names none of the platforms. */
const char *client_extensions(void)
{
    // Built once, at the first query, so the knobs are applied as they stand then. Being static,
    // it also keeps the returned pointer valid for later use by the application.
    static const std::string extensions = apply_extension_knobs(
        {"EGL_EXT_client_extensions", "EGL_EXT_platform_base", "EGL_KHR_client_get_all_proc_addresses"},
        true);
    return extensions.c_str();
}

/* Attributes that the window system owns are matched here; Mesa matches the rest. */
struct selection
{
    // EGL's own default: a caller who does not name a surface type gets only configs with windows.
    EGLint surface_type = EGL_WINDOW_BIT;
    EGLint native_visual_type = EGL_DONT_CARE;
    EGLint native_renderable = EGL_DONT_CARE;
    EGLint config_id = EGL_DONT_CARE;
    // EGL_NONE stands for no pixmap asked for. Any other value is taken as a pixmap id, including
    // 0, which is then refused.
    EGLint match_native_pixmap = EGL_NONE;
    // Set when YUV buffers are asked for; eglChooseConfig then succeeds with no configs.
    bool yuv = false;
    bool desktop_gl = false; /* OpenGL asked for: no config renders it here */
    // The attribute pairs left for Mesa, closed with EGL_NONE by parse_selection.
    std::vector<EGLint> mesa_list;
};

// Splits the caller's list between this layer and Mesa. A NULL list leaves the defaults in place,
// and if one of the layer's own value attributes is repeated, its last value counts.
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
        case EGL_MATCH_NATIVE_PIXMAP:
            out->match_native_pixmap = entry[1];
            break;
        case EGL_RENDERABLE_TYPE:
        case EGL_CONFORMANT:
            // EGL_DONT_CARE is -1 and so has every bit set; without the first test it would look
            // like a request for OpenGL. Once set, the flag is not cleared by a later attribute.
            out->desktop_gl =
                out->desktop_gl || (entry[1] != EGL_DONT_CARE && (entry[1] & EGL_OPENGL_BIT) != 0);
            out->mesa_list.push_back(entry[0]);
            out->mesa_list.push_back(entry[1]);
            break;
        case EGL_COLOR_BUFFER_TYPE:
            if (entry[1] == EGL_YUV_BUFFER_EXT)
            {
                // Kept from Mesa's list, since the answer is already settled as no configs.
                out->yuv = true;
                break;
            }
            out->mesa_list.push_back(entry[0]);
            out->mesa_list.push_back(entry[1]);
            break;
        case EGL_YUV_ORDER_EXT:
        case EGL_YUV_NUMBER_OF_PLANES_EXT:
        case EGL_YUV_SUBSAMPLE_EXT:
        case EGL_YUV_DEPTH_RANGE_EXT:
        case EGL_YUV_CSC_STANDARD_EXT:
        case EGL_YUV_PLANE_BPP_EXT:
            // Not passed to Mesa, and without effect on the choice by themselves.
            break;
        default:
            out->mesa_list.push_back(entry[0]);
            out->mesa_list.push_back(entry[1]);
            break;
        }
    }
    // Asks Mesa for any surface type. Left out, EGL's default of windows would apply, and Mesa
    // would judge by its own surface types before selected() can go by the record's.
    out->mesa_list.push_back(EGL_SURFACE_TYPE);
    out->mesa_list.push_back(0);
    out->mesa_list.push_back(EGL_NONE);
    return true;
}

/* The layout that EGL_MATCH_NATIVE_PIXMAP asks for: the pixmap's, or 0 for a pixmap that no
 * config renders to. */
uint32_t pixmap_layout_wanted(const linux_pixmap *record)
{
    // Only a pixmap with modifier 0 and color 0 keeps its fourcc. The 0 given for others matches
    // nothing, because selected() also turns down records whose pixmap_fourcc is 0.
    return record->format.modifier == 0 && record->format.color == 0 ? record->format.fourcc : 0;
}

// Applies what Mesa was not asked about. A NULL match_pixmap means that no pixmap was named.
bool selected(const qhost_config *config, const selection &want, const linux_pixmap *match_pixmap)
{
    if (match_pixmap != nullptr &&
        ((config->surface_type & EGL_PIXMAP_BIT) == 0 || config->pixmap_fourcc == 0 ||
         config->pixmap_fourcc != pixmap_layout_wanted(match_pixmap)))
    {
        return false;
    }
    // Every bit asked for must be present: window and pbuffer together are 4 | 1 = 5, and a record
    // with windows only gives 5 & 4 = 4, so it is refused. Asking for 0 accepts any record.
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

// Without an array the full number is reported; with one, the number written. Twelve chosen
// configs and room for five give five handles and a count of 5.
EGLBoolean output_configs(const std::vector<qhost_config *> &chosen, EGLConfig *configs, EGLint config_size,
                          EGLint *num_config)
{
    EGLint n = static_cast<EGLint>(chosen.size());
    if (configs != nullptr)
    {
        // A negative size counts as 0, so nothing is written.
        n = std::min(n, std::max(config_size, 0));
        for (EGLint i = 0; i < n; i++)
        {
            // The handle an application gets is the address of the record, not Mesa's handle.
            configs[i] = chosen[static_cast<size_t>(i)];
        }
    }
    *num_config = n;
    return EGL_TRUE;
}
} // namespace

// Compares the handle with the listed records and does not read through it, so an arbitrary
// pointer is simply not found. No error is set here; callers choose their own, as
// eglp_has_display_terminated wants none.
qhost_display *qhost_find_display(EGLDisplay dpy)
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

// For calls that need an initialised display. It sets EGL_BAD_DISPLAY for an unknown handle and
// EGL_NOT_INITIALIZED for a known one, so callers only return their failure value.
qhost_display *qhost_ready_display(EGLDisplay dpy)
{
    qhost_display *display = qhost_find_display(dpy);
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

// Releases what a terminated display still holds, once nothing uses it. It does nothing while a
// context or surface is left, so it has to be called again after the last of them has gone.
void qhost_finish_termination(qhost_display *display)
{
    // A display can be initialised again while old objects keep it alive. Its configs and
    // window-system display are in use once more then and must stay.
    if (display->initialized || !display->contexts.empty() || !display->surfaces.empty())
    {
        return;
    }
    for (qhost_config *config : display->configs)
    {
        delete config;
    }
    // An empty list is also what makes the next eglInitialize build the configs again.
    display->configs.clear();
    if (display->wdisplay != nullptr)
    {
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->delete_display != nullptr)
        {
            table->delete_display(display->wdisplay);
        }
        // Tells the next eglInitialize to create a new window-system display instead of using the
        // deleted one.
        display->wdisplay = nullptr;
    }
}

extern "C"
{

    EGLDisplay EGLAPIENTRY eglGetDisplay(EGLNativeDisplayType display_id)
    {
        qhost_locked hold;
        if (qhost_mesa_get() == nullptr)
        {
            return EGL_NO_DISPLAY;
        }
        if (displays == nullptr)
        {
            displays = new std::vector<qhost_display *>;
        }
        for (qhost_display *display : *displays)
        {
            // The same native display always gives the same handle, as EGL requires, whatever
            // state its record is in.
            if (display->native == display_id)
            {
                return display;
            }
        }
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->validate_native_display != nullptr)
        {
            uint32_t available = 0;
            // The native display must pass on both counts: the call succeeds and available is not
            // 0.
            if (table->validate_native_display(display_id, nullptr, &available) != EGL_SUCCESS ||
                available == 0)
            {
                return EGL_NO_DISPLAY;
            }
        }
        // The record is only listed here; nothing is opened in the window system until
        // eglInitialize.
        qhost_display *display = new qhost_display();
        display->native = display_id;
        displays->push_back(display);
        return display;
    }

    EGLDisplay EGLAPIENTRY eglGetPlatformDisplay(EGLenum platform, void *native_display,
                                                 const EGLAttrib *attrib_list)
    {
        (void)platform;
        (void)native_display;
        (void)attrib_list;
        return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_DISPLAY);
    }

    /* EGL_EXT_platform_base: no platform is offered, so every platform is refused, and no
     * display can take a platform's windows or pixmaps. */
    EGLDisplay EGLAPIENTRY eglGetPlatformDisplayEXT(EGLenum platform, void *native_display,
                                                    const EGLint *attrib_list)
    {
        (void)platform;
        (void)native_display;
        (void)attrib_list;
        return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_DISPLAY);
    }

    EGLSurface EGLAPIENTRY eglCreatePlatformWindowSurfaceEXT(EGLDisplay dpy, EGLConfig config,
                                                             void *native_window, const EGLint *attrib_list)
    {
        (void)config;
        (void)native_window;
        (void)attrib_list;
        // The config and the window are not looked at, so the outcome depends on the display
        // alone.
        return refuse_platform_surface(dpy);
    }

    EGLSurface EGLAPIENTRY eglCreatePlatformPixmapSurfaceEXT(EGLDisplay dpy, EGLConfig config,
                                                             void *native_pixmap, const EGLint *attrib_list)
    {
        (void)config;
        (void)native_pixmap;
        (void)attrib_list;
        return refuse_platform_surface(dpy);
    }

    EGLBoolean EGLAPIENTRY eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor)
    {
        qhost_locked hold;
        qhost_display *display = qhost_find_display(dpy);
        if (display == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_DISPLAY);
        }
        // A display that is already initialised is left as it is, and the call only reports the
        // version.
        if (!display->initialized)
        {
            const qhost_mesa *mesa = qhost_mesa_get();
            egl_winsys_interface *table = egl_winsys_get_implementation();
            // new_display is the one hook that must exist; the others used in this function are
            // tested before they are called or, for build_extensions, before they are asked for a
            // string.
            if (mesa == nullptr || table->new_display == nullptr)
            {
                return qhost_fail_bool(EGL_NOT_INITIALIZED);
            }
            /* A display still winding down from its last termination keeps its window-system
             * display until its last object is released. */
            if (display->wdisplay == nullptr)
            {
                // The pointer is stored in the record at once, so if a later step fails, the next
                // attempt goes on with this window-system display.
                display->wdisplay =
                    static_cast<qhost_winsys_display *>(table->new_display(display->native, 1, nullptr));
                if (display->wdisplay == nullptr)
                {
                    return qhost_fail_bool(EGL_NOT_INITIALIZED);
                }
            }
            // Configs that survived an unfinished termination are kept rather than rebuilt, so the
            // handles to them stay valid.
            if (display->configs.empty() && !build_configs(display, mesa, table))
            {
                return qhost_fail_bool(EGL_NOT_INITIALIZED);
            }
            if (table->display_post_init != nullptr && !table->display_post_init(display->wdisplay))
            {
                return qhost_fail_bool(EGL_NOT_INITIALIZED);
            }
            display->extensions = build_extensions(mesa, table);
            // Set only after every step that can fail, so a failed call leaves the display
            // uninitialised.
            display->initialized = true;
            display->terminated = false;
        }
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

    EGLBoolean EGLAPIENTRY eglTerminate(EGLDisplay dpy)
    {
        qhost_locked hold;
        qhost_display *display = qhost_find_display(dpy);
        if (display == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_DISPLAY);
        }
        if (!display->initialized)
        {
            // Terminating a display that is not initialised succeeds and changes nothing.
            return EGL_TRUE;
        }
        // Must come before the clean-up, because qhost_finish_termination returns at once while
        // the flag is set.
        display->initialized = false;
        display->terminated = true;
        /* Objects current to some thread go once they are released. */
        std::vector<qhost_surface *> surfaces = display->surfaces;
        // Walks a copy, so display->surfaces may change while surfaces are being destroyed; the
        // contexts below are handled the same way.
        for (qhost_surface *surface : surfaces)
        {
            surface->destroy_pending = true;
            // A surface with an owner is only marked here, and its display keeps its configs until
            // that surface is gone.
            if (surface->owner == nullptr)
            {
                qhost_destroy_surface(surface);
            }
        }
        std::vector<qhost_context *> contexts = display->contexts;
        for (qhost_context *context : contexts)
        {
            context->destroy_pending = true;
            if (context->owner == nullptr)
            {
                qhost_destroy_context(context);
            }
        }
        // Finishes at once if no object is left. Otherwise it returns without effect, and the
        // records wait for the last release.
        qhost_finish_termination(display);
        return EGL_TRUE;
    }

    const char *EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name)
    {
        qhost_locked hold;
        // Without a display only the client extensions and the version can be asked for; other
        // names are an error.
        if (dpy == EGL_NO_DISPLAY)
        {
            if (name == EGL_EXTENSIONS)
            {
                return client_extensions();
            }
            if (name == EGL_VERSION)
            {
                return "1.5";
            }
            return qhost_fail(EGL_BAD_DISPLAY, static_cast<const char *>(nullptr));
        }
        qhost_display *display = qhost_ready_display(dpy);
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
            // In line with eglGetConfigAttrib, which takes the desktop OpenGL bit out of what Mesa
            // reports.
            return "OpenGL_ES";
        case EGL_EXTENSIONS:
            // Points into the record's own string, which a later eglInitialize replaces after a
            // termination.
            return display->extensions.c_str();
        default:
            return qhost_fail(EGL_BAD_PARAMETER, static_cast<const char *>(nullptr));
        }
    }

    EGLBoolean EGLAPIENTRY eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size,
                                         EGLint *num_config)
    {
        qhost_locked hold;
        qhost_display *display = qhost_ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        if (num_config == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        // The order is that of the records, so the config ids come out as 1, 2, 3 and so on.
        return output_configs(display->configs, configs, config_size, num_config);
    }

    EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs,
                                           EGLint config_size, EGLint *num_config)
    {
        qhost_locked hold;
        qhost_display *display = qhost_ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        if (num_config == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        selection want;
        parse_selection(attrib_list, &want);
        const linux_pixmap *match_pixmap = nullptr;
        if (want.match_native_pixmap != EGL_NONE)
        {
            /* Only configs that can render to that pixmap match it. */
            EGLNativePixmapType native =
                static_cast<EGLNativePixmapType>(static_cast<uint32_t>(want.match_native_pixmap));
            // The attribute is a signed 32-bit value; going through uint32_t above keeps an id
            // with its top bit set from being sign-extended in a wider type. Id 0 is refused
            // without a lookup.
            match_pixmap = native != 0 ? egl_lookup_pixmap_ID_mapping(native) : nullptr;
            if (match_pixmap == nullptr)
            {
                // Checked ahead of the config id, so an unknown pixmap fails the call even when an
                // id is given as well.
                return qhost_fail_bool(EGL_BAD_NATIVE_PIXMAP);
            }
        }
        std::vector<qhost_config *> chosen;
        if (want.config_id != EGL_DONT_CARE)
        {
            /* A config id selects that config whatever else is asked. */
            for (qhost_config *config : display->configs)
            {
                if (config->config_id == want.config_id)
                {
                    // Ids are unique within a display, so at most one record is added.
                    chosen.push_back(config);
                }
            }
            return output_configs(chosen, configs, config_size, num_config);
        }
        if (want.yuv || want.desktop_gl)
        {
            // Still empty at this point: the call succeeds and reports 0 configs.
            return output_configs(chosen, configs, config_size, num_config);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLint count = 0;
        /* Selection and order are Mesa's surfaceless ones, which list every config. */
        EGLDisplay surfaceless = mesa->displays[QHOST_MESA_SURFACELESS];
        // Counts first and fetches all matches, not just config_size of them, since selected() may
        // still refuse some and the caller's limit applies to what is left.
        if (!mesa->ChooseConfig(surfaceless, want.mesa_list.data(), nullptr, 0, &count))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        // At least one element, so that data() is not NULL when count is 0; a NULL array would
        // mean a request for the count only.
        std::vector<EGLConfig> mesa_configs(static_cast<size_t>(std::max(count, 1)));
        if (!mesa->ChooseConfig(surfaceless, want.mesa_list.data(), mesa_configs.data(), count, &count))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        for (EGLint i = 0; i < count; i++)
        {
            // The outer loop keeps Mesa's order. A Mesa config that build_configs skipped has no
            // record and drops out here.
            for (qhost_config *config : display->configs)
            {
                if (config->listed_config == mesa_configs[static_cast<size_t>(i)] &&
                    selected(config, want, match_pixmap))
                {
                    chosen.push_back(config);
                }
            }
        }
        return output_configs(chosen, configs, config_size, num_config);
    }

    EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config_handle, EGLint attribute,
                                              EGLint *value)
    {
        qhost_locked hold;
        qhost_config *config = qhost_look_up<qhost_config>(dpy, config_handle);
        if (config == nullptr)
        {
            return EGL_FALSE;
        }
        if (value == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        // These come from the record, because the window system or this layer has set them and
        // Mesa's answers would differ.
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
        // Gets its turn before Mesa; when it returns true, it has answered and Mesa is not asked.
        if (qhost_window_config_attrib(config, attribute, value))
        {
            return EGL_TRUE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // A multisampled config lives on the device display, so the display must be the one that
        // belongs to config->mesa_config.
        EGLDisplay mesa_display = qhost_mesa_display_of(config);
        const bool pbuffers = (config->surface_type & EGL_PBUFFER_BIT) != 0;
        switch (attribute)
        {
        case EGL_MAX_PBUFFER_WIDTH:
        case EGL_MAX_PBUFFER_HEIGHT:
            // A config without pbuffers reports a largest width and height of 0 instead of Mesa's
            // limits.
            if (!pbuffers)
            {
                *value = 0;
                return EGL_TRUE;
            }
            break;
        case EGL_MAX_PBUFFER_PIXELS:
        {
            /* Mesa answers 0; the largest pbuffer it hands out within its limits is this big. */
            EGLint width = 0;
            EGLint height = 0;
            // Without pbuffers neither size is read; both stay 0, and so does the product.
            if (pbuffers &&
                (!mesa->GetConfigAttrib(mesa_display, config->mesa_config, EGL_MAX_PBUFFER_WIDTH, &width) ||
                 !mesa->GetConfigAttrib(mesa_display, config->mesa_config, EGL_MAX_PBUFFER_HEIGHT, &height)))
            {
                return qhost_fail_bool(qhost_mesa_error(mesa));
            }
            // Multiplied in 64 bits, then capped to what an EGLint holds: 65536 by 65536 is
            // 4294967296 and is reported as 2147483647.
            const int64_t pixels = static_cast<int64_t>(width) * height;
            *value = static_cast<EGLint>(std::min<int64_t>(pixels, INT32_MAX));
            return EGL_TRUE;
        }
        default:
            break;
        }
        if (!mesa->GetConfigAttrib(mesa_display, config->mesa_config, attribute, value))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        if (attribute == EGL_RENDERABLE_TYPE || attribute == EGL_CONFORMANT)
        {
            /* OpenGL ES only: Mesa's desktop OpenGL is not offered to applications. */
            *value &= ~EGL_OPENGL_BIT;
        }
        return EGL_TRUE;
    }

    /* Private queries. */

    void *egl_get_winsys_display(EGLDisplay dpy)
    {
        qhost_locked hold;
        qhost_display *display = qhost_find_display(dpy);
        // A terminated display gives NULL even while its last objects still keep the window-system
        // display alive.
        return display != nullptr && display->initialized ? display->wdisplay : nullptr;
    }

    EGLBoolean eglp_has_display_terminated(EGLDisplay dpy)
    {
        qhost_locked hold;
        qhost_display *display = qhost_find_display(dpy);
        // False for an unknown display, for one never initialised, and for one that has been
        // initialised again since its termination.
        return display != nullptr && display->terminated && !display->initialized ? EGL_TRUE : EGL_FALSE;
    }

} // extern "C"
