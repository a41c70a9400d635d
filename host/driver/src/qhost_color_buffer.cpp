/* Colour-buffer accessors of the window system. Buffers belong to their window surface;
 * references only count the holders, the surface frees its buffers. */

#include "qhost_internal.h"

extern "C"
{

    uint64_t egl_color_buffer_get_format(egl_color_buffer *buffer)
    {
        return buffer != nullptr ? buffer->format : 0;
    }

    int32_t egl_color_buffer_get_width(egl_color_buffer *buffer)
    {
        return buffer != nullptr ? buffer->width : 0;
    }

    int32_t egl_color_buffer_get_height(egl_color_buffer *buffer)
    {
        return buffer != nullptr ? buffer->height : 0;
    }

    uint32_t egl_color_buffer_get_rotation(egl_color_buffer *buffer)
    {
        (void)buffer;
        return 0;
    }

    uint32_t egl_color_buffer_get_y_inversion(egl_color_buffer *buffer)
    {
        return qhost_color_buffer_y_inversion(buffer);
    }

    uint32_t egl_color_buffer_get_num_planes(egl_color_buffer *buffer)
    {
        return buffer != nullptr ? 1 : 0;
    }

    EGLint egl_color_buffer_map(egl_color_buffer *buffer)
    {
        return qhost_color_buffer_map(buffer);
    }

    void egl_color_buffer_unmap(egl_color_buffer *buffer)
    {
        qhost_color_buffer_unmap(buffer);
    }

    void *egl_color_buffer_get_mapped_address(egl_color_buffer *buffer, uint32_t plane)
    {
        return qhost_color_buffer_mapped_address(buffer, plane);
    }

    int32_t egl_color_buffer_get_line_stride(egl_color_buffer *buffer, uint32_t plane)
    {
        if (buffer == nullptr || plane != 0)
        {
            return 0;
        }
        const qhost_rgb_layout *layout = qhost_rgb_layout_from_word(buffer->format);
        return layout != nullptr ? buffer->width * static_cast<int32_t>(layout->bytes_per_pixel) : 0;
    }

    void egl_color_buffer_set_age(egl_color_buffer *buffer, int32_t age)
    {
        if (buffer != nullptr)
        {
            buffer->age = age;
        }
    }

    void egl_color_buffer_retain(egl_color_buffer *buffer)
    {
        if (buffer != nullptr)
        {
            __atomic_add_fetch(&buffer->references, 1, __ATOMIC_RELAXED);
        }
    }

    void egl_color_buffer_release(egl_color_buffer *buffer)
    {
        qhost_window_buffer_released(buffer);
    }

    /* Native buffer groups come from get_native_buffer, which the window system does not offer
     * yet. */
    uint32_t egl_color_buffer_group_get_num_layers(egl_color_buffer_group *group)
    {
        (void)group;
        return 0;
    }

    egl_color_buffer *egl_color_buffer_group_get_layer(egl_color_buffer_group *group, uint32_t layer)
    {
        (void)group;
        (void)layer;
        return nullptr;
    }

    void egl_color_buffer_group_free(egl_color_buffer_group *group)
    {
        (void)group;
    }

} // extern "C"
