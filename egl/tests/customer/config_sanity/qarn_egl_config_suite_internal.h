/*
 * Gives separately compiled sources one view of a pair of display handles and of 27 test
 * functions. Each function takes just the suite pointer and returns nothing, so a test can't hand
 * a result back to its caller. No signature mentions the fixture struct, so a caller can't pass it
 * directly either. The two includes supply the EGL handle types and the suite type that these
 * declarations need.
 */
#ifndef QARN_EGL_CONFIG_SUITE_INTERNAL_H
#define QARN_EGL_CONFIG_SUITE_INTERNAL_H

/* egl_config_suite's fixture and the extension-string tests, shared by its two sources. */

#include <EGL/egl.h>

#include "qarn_utf.h"

/* Pairs the EGL handle with the platform handle, as the two have different types and can't stand
   in for each other. */
typedef struct egl_config_fixture
{
    /* Opaque EGL handle: compare it with EGL_NO_DISPLAY and never dereference it. */
    EGLDisplay dpy;
    /* EGL lets each platform choose this type, which may be a pointer or an integer, so code here
       shouldn't assume either. */
    EGLNativeDisplayType native_dpy;
} egl_config_fixture;

/* Ids 42 to 68: the extension strings. */
void config_sanity_negative_EGL_ANDROID_framebuffer_target_extensions_string(qarn_utf_suite *suite);
/* With the prototype above, the list runs to 27 entries, which agrees with the id range: 68 - 42 +
   1 = 27. */
void config_sanity_EGL_QOR_pixmap_multisample_discard_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_gl_colorspace_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_get_all_proc_addresses(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_client_get_all_proc_addresses(qarn_utf_suite *suite);
void config_sanity_EGL_EXT_create_context_robustness_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_config_attribs_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_create_context_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_fence_sync_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_gl_texture_2D_image_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_gl_renderbuffer_image_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_gl_texture_cubemap_image_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_image_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_image_base_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_surfaceless_context_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_wait_sync_extensions_string(qarn_utf_suite *suite);
void config_sanity_negative_EGL_ANDROID_blob_cache_extensions_string(qarn_utf_suite *suite);
void config_sanity_negative_EGL_ANDROID_image_crop_extensions_string(qarn_utf_suite *suite);
void config_sanity_negative_EGL_ANDROID_recordable_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_image_pixmap_extensions_string(qarn_utf_suite *suite);
void config_sanity_negative_EGL_WL_bind_wayland_display_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_EXT_platform_base_extensions_string(qarn_utf_suite *suite);
void config_sanity_extension_string_format(qarn_utf_suite *suite);
void config_sanity_negative_EGL_KHR_mutable_render_buffer_extensions_string(qarn_utf_suite *suite);
void config_sanity_negative_EGL_QOR_image_format_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_EXT_image_dma_buf_import_extensions_string(qarn_utf_suite *suite);
void config_sanity_EGL_KHR_no_config_context_extensions_string(qarn_utf_suite *suite);

#endif
