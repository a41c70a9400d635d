#ifndef QARN_EGL_PRIVATE_H
#define QARN_EGL_PRIVATE_H

/* Private interface of the driver library libqarn.so.0 as the EGL and OpenGL ES programs and
 * the platform library's dummy window system use it: the records of the dummy window system
 * that the driver reads, the two words of the driver's EGLConfig record that callers read,
 * the window-system interface table and the private entry points. */

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* DRM description of a pixel layout: fourcc, format modifier and colour code (1 BT.601,
     * 2 BT.709, 3 BT.2020, plus 0x10000 for full range; 0 for RGB). */
    typedef struct qarn_tpip_drm_format
    {
        uint32_t fourcc;
        uint64_t modifier;
        uint32_t color;
    } qarn_tpip_drm_format;

    typedef struct qarn_tpip_dummy_display_plane
    {
        int64_t stride; /* bytes */
        void *data;
    } qarn_tpip_dummy_display_plane;

    /* A native display of the dummy window system (the EGLNativeDisplayType): a framebuffer
     * into which the driver composes window contents. A width below 1 marks a record the
     * driver must refuse. */
    typedef struct qarn_tpip_dummy_display
    {
        int32_t width;
        int32_t height;
        qarn_tpip_dummy_display_plane planes[3];
        qarn_tpip_drm_format format;
    } qarn_tpip_dummy_display;

    /* A native window of the dummy window system (EGLNativeWindowType is its address). */
    typedef struct qarn_tpip_dummy_window
    {
        uint16_t width;
        uint16_t height;
    } qarn_tpip_dummy_window;

    typedef struct linux_pixmap_plane
    {
        uint32_t stride;
        uint32_t size;
        uint32_t offset;
    } linux_pixmap_plane;

    struct tpi_dma_buf;

    /* A native pixmap: a dma-buf registered with the driver; its identifier from
     * egl_create_pixmap_ID_mapping is the EGLNativePixmapType. */
    typedef struct linux_pixmap
    {
        int32_t width;
        int32_t height;
        linux_pixmap_plane planes[3];
        uint64_t reserved; /* always 0 */
        int32_t fds[3];
        qarn_tpip_drm_format format;
        struct tpi_dma_buf *dma_buf; /* owner of the memory */
    } linux_pixmap;

    /* The words of the driver's EGLConfig record that callers read: an EGLConfig handle is the
     * record's address. */
    typedef struct qarn_egl_config_fields
    {
        uint8_t driver_private0[152];
        uint32_t yuv_format; /* 0, or the complement of the qarn_tpi_format of a YUV config */
        uint8_t driver_private1[36];
        uint64_t surface_format; /* format word that new_window_surface receives */
    } qarn_egl_config_fields;

#ifdef __cplusplus
#define QARN_EGL_STATIC_ASSERT static_assert
#else
#define QARN_EGL_STATIC_ASSERT _Static_assert
#endif
    QARN_EGL_STATIC_ASSERT(sizeof(qarn_tpip_drm_format) == 24, "DRM format record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_drm_format, modifier) == 8, "DRM format record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_drm_format, color) == 16, "DRM format record");
    QARN_EGL_STATIC_ASSERT(sizeof(qarn_tpip_dummy_display) == 80, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, height) == 4, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, planes[0].stride) == 8, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, planes[0].data) == 16, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, planes[1].stride) == 24, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, planes[1].data) == 32, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, planes[2].stride) == 40, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, planes[2].data) == 48, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, format.fourcc) == 56, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, format.modifier) == 64, "dummy display record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_tpip_dummy_display, format.color) == 72, "dummy display record");
    QARN_EGL_STATIC_ASSERT(sizeof(qarn_tpip_dummy_window) == 4, "dummy window record");
    QARN_EGL_STATIC_ASSERT(sizeof(linux_pixmap) == 104, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, planes[0]) == 8, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, planes[1]) == 20, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, planes[2]) == 32, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, reserved) == 48, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, fds[0]) == 56, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, fds[2]) == 64, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, format.fourcc) == 72, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, format.modifier) == 80, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, format.color) == 88, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(linux_pixmap, dma_buf) == 96, "pixmap record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_egl_config_fields, yuv_format) == 152, "config record");
    QARN_EGL_STATIC_ASSERT(offsetof(qarn_egl_config_fields, surface_format) == 192, "config record");
    QARN_EGL_STATIC_ASSERT(sizeof(qarn_egl_config_fields) == 200, "config record");

    static inline uint32_t qarn_egl_config_yuv_format(EGLConfig config)
    {
        return ((const qarn_egl_config_fields *)config)->yuv_format;
    }

    static inline uint64_t qarn_egl_config_surface_format(EGLConfig config)
    {
        return ((const qarn_egl_config_fields *)config)->surface_format;
    }

    /* Colour buffers of the window system and groups of them (native buffers). */
    typedef struct egl_color_buffer egl_color_buffer;
    typedef struct egl_color_buffer_group egl_color_buffer_group;

    /* Rectangles handed to display_window_buffer: {x, y, width, height}, y counted upwards from
     * the window's last row. */
    typedef struct egl_winsys_rect
    {
        int32_t x;
        int32_t y;
        int32_t width;
        int32_t height;
    } egl_winsys_rect;

    /* The driver's window-system interface: 16 slots in this order; a NULL slot means the window
     * system lacks the operation. wdisplay is the window-system display from new_display. */
    typedef struct egl_winsys_interface
    {
        EGLint (*validate_native_display)(EGLNativeDisplayType native_display, void *reserved,
                                          uint32_t *available);
        void *(*new_display)(EGLNativeDisplayType native_display, EGLint flags, void *reserved);
        EGLBoolean (*display_post_init)(void *wdisplay);
        void (*delete_display)(void *wdisplay);
        void (*update_configs)(void *wdisplay, EGLint **attrib_lists, int32_t count);
        const char *(*extensions_string)(void);
        EGLint (*new_window_surface)(void *wdisplay, EGLNativeWindowType native_window, void *egl_surface,
                                     EGLConfig config, uint64_t surface_format, void **surface, EGLint flags,
                                     EGLenum colorspace);
        EGLint (*new_pixmap_surface)(void *wdisplay, EGLNativePixmapType native_pixmap, void *egl_surface,
                                     void **surface);
        void (*delete_surface)(void *wdisplay, void *surface);
        EGLint (*get_window_target_buffer)(void *wdisplay, void *surface, egl_color_buffer **buffer);
        EGLBoolean (*display_window_buffer)(void *wdisplay, void *surface, egl_color_buffer *buffer,
                                            int32_t n_rects, const egl_winsys_rect *rects);
        uint64_t (*get_pixmap_buffer_format)(void *wdisplay, EGLNativePixmapType native_pixmap,
                                             EGLConfig config);
        EGLint (*get_native_buffer)(void *wdisplay, EGLenum buffer_type, void *reserved0,
                                    EGLNativePixmapType native_pixmap, void *reserved1,
                                    egl_color_buffer_group **group);
        void (*notify_pixmap_updated)(void *wdisplay, void *surface);
        EGLBoolean (*wait_native)(void *wdisplay, int32_t engine);
        void (*set_swap_interval)(void *wdisplay, void *surface, int32_t interval);
    } egl_winsys_interface;

    QARN_EGL_STATIC_ASSERT(sizeof(egl_winsys_interface) == 16 * sizeof(void (*)(void)), "16 slots");
    QARN_EGL_STATIC_ASSERT(offsetof(egl_winsys_interface, update_configs) == 4 * sizeof(void (*)(void)),
                           "slot 5");
    QARN_EGL_STATIC_ASSERT(offsetof(egl_winsys_interface, new_window_surface) == 6 * sizeof(void (*)(void)),
                           "slot 7");
    QARN_EGL_STATIC_ASSERT(offsetof(egl_winsys_interface, display_window_buffer) ==
                               10 * sizeof(void (*)(void)),
                           "slot 11");
    QARN_EGL_STATIC_ASSERT(offsetof(egl_winsys_interface, set_swap_interval) == 15 * sizeof(void (*)(void)),
                           "slot 16");

    /* Window system. */
    egl_winsys_interface *egl_winsys_get_implementation(void);
    void *egl_get_winsys_display(EGLDisplay dpy);

    /* Display state. */
    EGLBoolean eglp_wait_buffer_displayed(EGLDisplay dpy, EGLSurface surface);
    EGLBoolean eglp_has_display_terminated(EGLDisplay dpy);

    /* Colour buffers. The format word is what egl_cobj_surface_format_create gives for the
     * buffer's DRM description; 0 is no format. */
    uint64_t egl_cobj_surface_format_create(uint32_t fourcc, uint64_t modifier, uint32_t color);
    uint64_t egl_color_buffer_get_format(egl_color_buffer *buffer);
    int32_t egl_color_buffer_get_width(egl_color_buffer *buffer);
    int32_t egl_color_buffer_get_height(egl_color_buffer *buffer);
    uint32_t egl_color_buffer_get_rotation(egl_color_buffer *buffer);
    uint32_t egl_color_buffer_get_y_inversion(egl_color_buffer *buffer);
    uint32_t egl_color_buffer_get_num_planes(egl_color_buffer *buffer);
    EGLint egl_color_buffer_map(egl_color_buffer *buffer);
    void egl_color_buffer_unmap(egl_color_buffer *buffer);
    void *egl_color_buffer_get_mapped_address(egl_color_buffer *buffer, uint32_t plane);
    int32_t egl_color_buffer_get_line_stride(egl_color_buffer *buffer, uint32_t plane);
    void egl_color_buffer_set_age(egl_color_buffer *buffer, int32_t age);
    void egl_color_buffer_retain(egl_color_buffer *buffer);
    void egl_color_buffer_release(egl_color_buffer *buffer);
    uint32_t egl_color_buffer_group_get_num_layers(egl_color_buffer_group *group);
    egl_color_buffer *egl_color_buffer_group_get_layer(egl_color_buffer_group *group, uint32_t layer);
    void egl_color_buffer_group_free(egl_color_buffer_group *group);

    /* Native pixmaps: identifiers start at 1; -1 reports a failure. */
    EGLNativePixmapType egl_create_pixmap_ID_mapping(linux_pixmap *pixmap);
    linux_pixmap *egl_lookup_pixmap_ID_mapping(EGLNativePixmapType id);
    EGLBoolean egl_destroy_pixmap_ID_mapping(EGLNativePixmapType id);

    /* Window formats published through QARN_EGL_DUMMY_WINDOW_FORMAT. The text lives in storage of
     * the calling thread until its next call. */
    const char *qarn_dummy_drm_format_to_env_string(uint32_t fourcc, uint64_t modifier, uint32_t color);
    bool qarn_dummy_drm_format_from_env_string(const char *text, uint32_t *fourcc, uint64_t *modifier,
                                               uint32_t *color);

#ifdef __cplusplus
}
#endif

#endif
