#ifndef QHOST_INTERNAL_H
#define QHOST_INTERNAL_H

/* Internals of the host stand-in for the driver library: an EGL layer of its own records
 * over Mesa's surfaceless platform (and its software device platform for multisampled
 * windows), and the dummy window system behind the interface table. */

#include "qarn_egl_private.h"

#include <pthread.h>
#include <stdint.h>

#include <vector>

/* Mesa's displays. Surfaceless serves every config except multisampled windows: its
 * multisampled pbuffers have no colour buffer to show. The software device display resolves
 * them but lacks the fp16 configs, so it serves those windows only. */
enum qhost_mesa_platform
{
    QHOST_MESA_SURFACELESS = 0,
    QHOST_MESA_DEVICE = 1,
    QHOST_MESA_DISPLAYS = 2,
};

/* Mesa's EGL, reached through the vendor-neutral libEGL.so.1. */
struct qhost_mesa
{
    EGLDisplay displays[QHOST_MESA_DISPLAYS]; /* the device one EGL_NO_DISPLAY when unavailable */
    PFNEGLGETPLATFORMDISPLAYPROC GetPlatformDisplay;
    PFNEGLINITIALIZEPROC Initialize;
    PFNEGLGETERRORPROC GetError;
    PFNEGLGETCONFIGSPROC GetConfigs;
    PFNEGLCHOOSECONFIGPROC ChooseConfig;
    PFNEGLGETCONFIGATTRIBPROC GetConfigAttrib;
    PFNEGLQUERYSTRINGPROC QueryString;
    PFNEGLBINDAPIPROC BindAPI;
    PFNEGLQUERYAPIPROC QueryAPI;
    PFNEGLCREATECONTEXTPROC CreateContext;
    PFNEGLDESTROYCONTEXTPROC DestroyContext;
    PFNEGLQUERYCONTEXTPROC QueryContext;
    PFNEGLMAKECURRENTPROC MakeCurrent;
    PFNEGLGETCURRENTCONTEXTPROC GetCurrentContext;
    PFNEGLGETCURRENTSURFACEPROC GetCurrentSurface;
    PFNEGLGETCURRENTDISPLAYPROC GetCurrentDisplay;
    PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface;
    PFNEGLDESTROYSURFACEPROC DestroySurface;
    PFNEGLQUERYSURFACEPROC QuerySurface;
    PFNEGLSURFACEATTRIBPROC SurfaceAttrib;
    PFNEGLBINDTEXIMAGEPROC BindTexImage;
    PFNEGLRELEASETEXIMAGEPROC ReleaseTexImage;
    PFNEGLSWAPBUFFERSPROC SwapBuffers;
    PFNEGLSWAPINTERVALPROC SwapInterval;
    PFNEGLWAITCLIENTPROC WaitClient;
    PFNEGLWAITGLPROC WaitGL;
    PFNEGLWAITNATIVEPROC WaitNative;
    PFNEGLRELEASETHREADPROC ReleaseThread;
    PFNEGLGETPROCADDRESSPROC GetProcAddress;
    PFNEGLCREATESYNCPROC CreateSync;
    PFNEGLDESTROYSYNCPROC DestroySync;
    PFNEGLCLIENTWAITSYNCPROC ClientWaitSync;
    PFNEGLGETSYNCATTRIBPROC GetSyncAttrib;
    PFNEGLWAITSYNCPROC WaitSync;
    PFNEGLCREATEIMAGEPROC CreateImage;
    PFNEGLDESTROYIMAGEPROC DestroyImage;
};

/* Loads Mesa and initialises its displays once per process; NULL when the surfaceless one is
 * impossible. Mesa's displays then stay initialised: each of our displays destroys its own
 * objects at eglTerminate. */
const qhost_mesa *qhost_mesa_get(void);

/* Fault and setting knobs (QHOST_ environment variables), read once. */
struct qhost_knobs
{
    int null_slot;             /* QHOST_WINSYS_NULL_SLOT: 1..16, that slot of the table is NULL; 0 none */
    bool skip_composition;     /* QHOST_SKIP_COMPOSITION: display_window_buffer shows nothing */
    bool no_row_flip;          /* QHOST_NO_ROW_FLIP: window rows composed bottom-up */
    bool swap_red_blue;        /* QHOST_SWAP_RED_BLUE: red and blue exchanged on composition */
    int wrong_config_field;    /* QHOST_WRONG_CONFIG_FIELD: see qhost_wrong_field */
    int window_buffers;        /* QHOST_WINDOW_BUFFERS: buffers per window surface (default 3) */
    bool skip_pixmap_copy;     /* QHOST_SKIP_PIXMAP_COPY: rendering never reaches the pixmap's memory */
    bool pixmap_swap_red_blue; /* QHOST_PIXMAP_SWAP_RED_BLUE: red and blue exchanged in that copy */
    bool fail_pbuffers;        /* QHOST_FAIL_PBUFFERS: eglCreatePbufferSurface fails (EGL_BAD_ALLOC) */
    /* QHOST_EXTENSIONS_ADD, QHOST_EXTENSIONS_DROP: blank-separated extension names added to or
     * dropped from the display's string, or with "client:" before them the client string's;
     * NULL when unset. */
    const char *extensions_add;
    const char *extensions_drop;
    bool fp16_clamp; /* QHOST_FP16_CLAMP: clear colours clamped to [0,1] */
    /* Partial update and buffer age (qhost_damage.cpp). */
    int age_bias;              /* QHOST_BUFFER_AGE_BIAS: added to every reported window age */
    bool ignore_preserved;     /* QHOST_IGNORE_PRESERVED: EGL_BUFFER_PRESERVED swaps as DESTROYED */
    bool accept_damage_misuse; /* QHOST_ACCEPT_DAMAGE_MISUSE: eglSetDamageRegionKHR skips its rules */
    bool ignore_resize;        /* QHOST_IGNORE_RESIZE: a resized native window keeps its chain */
    bool hide_partial_update;  /* QHOST_NO_PARTIAL_UPDATE: extension unannounced, no entry point */
    /* Window-buffer flow and CPU access (qhost_buffer_map.cpp). */
    bool never_block;       /* QHOST_NEVER_BLOCK: get_window_target_buffer never waits */
    bool wrong_y_inversion; /* QHOST_WRONG_Y_INVERSION: window buffers report the other row order */
    bool refuse_map;        /* QHOST_REFUSE_MAP: egl_color_buffer_map fails (EGL_BAD_ACCESS) */
    int fail_display_calls; /* QHOST_FAIL_DISPLAY_CALLS: the first n display_window_buffer fail */
};

enum qhost_wrong_field
{
    QHOST_WRONG_FIELD_NONE = 0,
    QHOST_WRONG_FIELD_SURFACE_FORMAT = 1, /* word at byte 192 names the red/blue-exchanged layout */
};

const qhost_knobs *qhost_knobs_get(void);

/* Thread-local EGL error of the EGL layer. */
void qhost_set_error(EGLint error);

/* Format words: 32-bit and 16-bit RGB layouts the window system can show. */
struct qhost_rgb_layout
{
    uint32_t fourcc;
    uint32_t bytes_per_pixel;
    /* Bit position and width of red, green, blue and alpha in the little-endian pixel. */
    uint8_t shift[4];
    uint8_t bits[4];
};

const qhost_rgb_layout *qhost_rgb_layout_from_fourcc(uint32_t fourcc);
const qhost_rgb_layout *qhost_rgb_layout_from_word(uint64_t word);
uint64_t qhost_rgb_layout_word(const qhost_rgb_layout *layout);

/* Driver config record: the fields callers read come first, at their fixed offsets. */
struct qhost_config
{
    qarn_egl_config_fields fields;
    int mesa_index;          /* qhost_mesa_platform of the Mesa display serving the config */
    EGLConfig mesa_config;   /* on that display */
    EGLConfig listed_config; /* Mesa's surfaceless config it was listed from: selection and order */
    EGLint samples;
    struct qhost_display *display;
    EGLint config_id;
    EGLint surface_type;
    EGLint native_visual_id;
    EGLint native_visual_type;
    EGLint native_renderable;
    uint32_t pixmap_fourcc; /* layout of the pixmaps it renders to; 0 without EGL_PIXMAP_BIT */
};

/* Window-system display (the wdisplay of the interface table). */
struct qhost_winsys_display
{
    const qarn_tpip_dummy_display *native;
    qarn_tpip_dummy_display own_native; /* for EGL_DEFAULT_DISPLAY */
    std::vector<uint8_t> own_framebuffer;
    pthread_mutex_t lock;
    /* Private, so the application's GL state stays untouched; one per Mesa display. */
    EGLContext readback_context[QHOST_MESA_DISPLAYS];
    uint64_t buffers_displayed;
};

/* The memory of a native pixmap, reached through descriptors of its own (duplicates of the
 * record's), so that it stays valid whatever the record's owner closes. */
struct qhost_pixmap_memory
{
    int32_t width;
    int32_t height;
    qarn_tpip_drm_format format;
    int plane_count;
    int fds[3];
    uint32_t strides[3];
    uint32_t offsets[3];
    uint32_t sizes[3];
    void *mappings[3]; /* whole mapping from offset 0; NULL while unmapped */
    int map_count;
};

/* Duplicates the record's descriptors; false (nothing kept) when a plane is unusable. */
bool qhost_pixmap_memory_open(const linux_pixmap *record, qhost_pixmap_memory *memory);
void qhost_pixmap_memory_close(qhost_pixmap_memory *memory);
/* CPU access inside the dma-buf sync protocol; map and unmap pair up and may nest. */
bool qhost_pixmap_memory_map(qhost_pixmap_memory *memory);
void qhost_pixmap_memory_unmap(qhost_pixmap_memory *memory);
uint8_t *qhost_pixmap_memory_plane(const qhost_pixmap_memory *memory, int plane);

/* Colour buffer: a window surface's Mesa pbuffer, or the native buffer of a pixmap (its own
 * memory), which goes with its last reference. */
struct egl_color_buffer
{
    struct qhost_window *window;
    EGLSurface pbuffer;
    int32_t width;
    int32_t height;
    uint64_t format;
    int32_t age;
    int32_t references;
    qhost_pixmap_memory *pixmap; /* NULL for window buffers */
    uint64_t displayed_at;       /* the window's display count when it was last shown; 0 never */
    /* Flow and CPU access (qhost_buffer_map.cpp): held from acquisition until displayed or
     * released; the CPU copy exists while mapped. */
    bool held;
    bool mapped;
    std::vector<uint8_t> cpu_copy;
};

struct egl_color_buffer_group
{
    egl_color_buffer *layer;
};

/* Surfaces of the window system start with their kind, so delete_surface can tell them. */
enum qhost_winsys_surface_kind
{
    QHOST_WINSYS_WINDOW = 1,
    QHOST_WINSYS_PIXMAP = 2,
};

struct qhost_winsys_surface
{
    qhost_winsys_surface_kind kind;
};

/* Window surface of the window system: a chain of colour buffers. */
struct qhost_window : qhost_winsys_surface
{
    qhost_winsys_display *wdisplay;
    const qarn_tpip_dummy_window *native;
    void *egl_surface;
    qhost_config *config;
    uint64_t format;
    int32_t width;
    int32_t height;
    std::vector<egl_color_buffer *> buffers;
    size_t next;
    int32_t swap_interval;
    uint64_t displayed;
    /* Frame state of partial update (qhost_damage.cpp). */
    EGLint swap_behavior; /* 0 until set: EGL_BUFFER_DESTROYED */
    bool frame_begun;
    bool age_queried;
    bool damage_set;
    bool prerotation_known;
    int32_t prerotation;
    /* Guards the buffers' held flags; signalled when one is freed. */
    pthread_mutex_t flow_lock;
    pthread_cond_t buffer_freed;
};

/* Pixmap surface of the window system: the pixmap's memory, which the EGL layer's rendering
 * is copied into and taken from. */
struct qhost_pixmap_surface : qhost_winsys_surface
{
    qhost_winsys_display *wdisplay;
    EGLNativePixmapType native;
    void *egl_surface;
    const qhost_rgb_layout *layout;
    qhost_pixmap_memory memory;
};

/* The pixmap layout a config of these channel sizes renders to, 0 for none: 8888 RA24,
 * 888 RG24, 565 RG16, 5551 AR15, 4444 RA12. */
uint32_t qhost_pixmap_fourcc_for_sizes(EGLint red, EGLint green, EGLint blue, EGLint alpha);

/* Pixmap slots of the window-system table. */
EGLint qhost_new_pixmap_surface(void *wdisplay, EGLNativePixmapType native_pixmap, void *egl_surface,
                                void **surface);
void qhost_delete_pixmap_surface(qhost_pixmap_surface *surface);
uint64_t qhost_get_pixmap_buffer_format(void *wdisplay, EGLNativePixmapType native_pixmap, EGLConfig config);
EGLint qhost_get_native_buffer(void *wdisplay, EGLenum buffer_type, void *reserved0,
                               EGLNativePixmapType native_pixmap, void *reserved1,
                               egl_color_buffer_group **group);
void qhost_notify_pixmap_updated(void *wdisplay, void *surface);

/* Packs rendered RGBA rows (GL row 0 first) into the pixmap, row 0 to row 0; unpacks the
 * pixmap into such rows. False when its memory cannot be reached. */
bool qhost_pixmap_store(qhost_pixmap_surface *surface, const uint8_t *rgba);
bool qhost_pixmap_load(qhost_pixmap_surface *surface, uint8_t *rgba);

/* Channel conversions of the window system's layouts (8-bit channels red, green, blue,
 * alpha; a missing channel unpacks as 255). */
uint64_t qhost_rgb_pack(const qhost_rgb_layout *layout, const uint8_t channels[4]);
void qhost_rgb_unpack(const qhost_rgb_layout *layout, uint64_t pixel, uint8_t channels[4]);

/* Composes a colour buffer into the window system's framebuffer (top-left corner = window
 * row 0). Called with the winsys display lock held. */
bool qhost_compose(qhost_winsys_display *wdisplay, qhost_window *window, egl_color_buffer *buffer,
                   int32_t n_rects, const egl_winsys_rect *rects);

/* Runs a read-back of a pbuffer of that config with the display's private context (resolving
 * multisampled ones) and restores the calling thread's Mesa bindings afterwards. */
bool qhost_read_pbuffer(qhost_winsys_display *wdisplay, const qhost_config *config, EGLSurface pbuffer,
                        int32_t width, int32_t height, uint8_t *rgba);

/* Writes RGBA rows (GL row 0 first) into a single-sample pbuffer of that config the same way. */
bool qhost_write_pbuffer(qhost_winsys_display *wdisplay, const qhost_config *config, EGLSurface pbuffer,
                         int32_t width, int32_t height, const uint8_t *rgba);
/* Window layouts, floating-point read-back, pbuffer attributes and window config attributes
 * (qhost_window_formats.cpp). */
uint32_t qhost_window_fourcc(EGLint red, EGLint green, EGLint blue, EGLint alpha, EGLint component);
bool qhost_layout_is_float(const qhost_rgb_layout *layout);
/* A channel's field in the layout from an 8-bit value, and back. */
uint64_t qhost_layout_channel(const qhost_rgb_layout *layout, int channel, uint8_t value);
uint8_t qhost_layout_channel_byte(const qhost_rgb_layout *layout, int channel, uint64_t field);
/* glReadPixels of the current read surface as RGBA bytes, floats clamped for float configs. */
bool qhost_read_current_rgba(const qhost_config *config, int32_t width, int32_t height, uint8_t *rgba);
/* The pbuffer attribute list for Mesa; false with the error for a list the config refuses. */
bool qhost_pbuffer_attributes(const qhost_config *config, const EGLint *attrib_list, std::vector<EGLint> *out,
                              EGLint *error);
/* Attributes of window configs that the window system answers; false for the others. */
bool qhost_window_config_attrib(const qhost_config *config, EGLint attribute, EGLint *value);
/* Window-buffer flow (qhost_buffer_map.cpp): acquisition blocks while every buffer of the
 * window is held; a display or the last release frees a buffer and wakes it. */
void qhost_window_flow_init(qhost_window *window);
void qhost_window_flow_term(qhost_window *window);
egl_color_buffer *qhost_window_acquire_buffer(qhost_window *window);
void qhost_window_buffer_displayed(egl_color_buffer *buffer);
void qhost_window_buffer_released(egl_color_buffer *buffer);
/* Whether this display_window_buffer call is one that QHOST_FAIL_DISPLAY_CALLS fails. */
bool qhost_display_call_fails(void);

/* CPU access to window buffers: map reads the buffer back into a CPU copy in its format, rows
 * in the order egl_color_buffer_get_y_inversion reports; unmap uploads the copy. */
EGLint qhost_color_buffer_map(egl_color_buffer *buffer);
void qhost_color_buffer_unmap(egl_color_buffer *buffer);
void *qhost_color_buffer_mapped_address(egl_color_buffer *buffer, uint32_t plane);
uint32_t qhost_color_buffer_y_inversion(egl_color_buffer *buffer);

#endif
