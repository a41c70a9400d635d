/* Colour-buffer accessors of the window system. A window's buffers belong to their window
 * surface: references only count the holders, the surface frees its buffers. A pixmap's
 * native buffer is the pixmap's memory and goes with its last reference. */

#include "qhost_internal.h"

namespace
{
void native_buffer_free(egl_color_buffer *buffer)
{
    qhost_pixmap_memory_close(buffer->pixmap);
    delete buffer->pixmap;
    delete buffer;
}
} // namespace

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

    /* Window buffers report the row order their mapping has (qhost_buffer_map.cpp); a pixmap's
     * memory is stored top-down. */
    uint32_t egl_color_buffer_get_y_inversion(egl_color_buffer *buffer)
    {
        return buffer != nullptr && buffer->pixmap != nullptr ? 0 : qhost_color_buffer_y_inversion(buffer);
    }

    uint32_t egl_color_buffer_get_num_planes(egl_color_buffer *buffer)
    {
        if (buffer == nullptr)
        {
            return 0;
        }
        return buffer->pixmap != nullptr ? static_cast<uint32_t>(buffer->pixmap->plane_count) : 1;
    }

    /* A pixmap's memory is mapped in place; a window buffer through a CPU copy that unmap
     * uploads (qhost_buffer_map.cpp). */
    EGLint egl_color_buffer_map(egl_color_buffer *buffer)
    {
        if (buffer != nullptr && buffer->pixmap != nullptr)
        {
            return qhost_pixmap_memory_map(buffer->pixmap) ? EGL_SUCCESS : EGL_BAD_ACCESS;
        }
        return qhost_color_buffer_map(buffer);
    }

    void egl_color_buffer_unmap(egl_color_buffer *buffer)
    {
        if (buffer != nullptr && buffer->pixmap != nullptr)
        {
            qhost_pixmap_memory_unmap(buffer->pixmap);
            return;
        }
        qhost_color_buffer_unmap(buffer);
    }

    void *egl_color_buffer_get_mapped_address(egl_color_buffer *buffer, uint32_t plane)
    {
        if (buffer != nullptr && buffer->pixmap != nullptr)
        {
            return qhost_pixmap_memory_plane(buffer->pixmap, static_cast<int>(plane));
        }
        return qhost_color_buffer_mapped_address(buffer, plane);
    }

    int32_t egl_color_buffer_get_line_stride(egl_color_buffer *buffer, uint32_t plane)
    {
        if (buffer != nullptr && buffer->pixmap != nullptr)
        {
            return plane < static_cast<uint32_t>(buffer->pixmap->plane_count)
                       ? static_cast<int32_t>(buffer->pixmap->strides[plane])
                       : 0;
        }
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
        if (buffer != nullptr && buffer->pixmap != nullptr)
        {
            if (__atomic_sub_fetch(&buffer->references, 1, __ATOMIC_ACQ_REL) == 0)
            {
                native_buffer_free(buffer);
            }
            return;
        }
        qhost_window_buffer_released(buffer);
    }

    /* Groups come from get_native_buffer: one layer, the pixmap's native buffer. The group
     * holds a reference; each layer handed out holds another, released by its taker. */
    uint32_t egl_color_buffer_group_get_num_layers(egl_color_buffer_group *group)
    {
        return group != nullptr && group->layer != nullptr ? 1 : 0;
    }

    egl_color_buffer *egl_color_buffer_group_get_layer(egl_color_buffer_group *group, uint32_t layer)
    {
        if (group == nullptr || group->layer == nullptr || layer != 0)
        {
            return nullptr;
        }
        egl_color_buffer_retain(group->layer);
        return group->layer;
    }

    void egl_color_buffer_group_free(egl_color_buffer_group *group)
    {
        if (group == nullptr)
        {
            return;
        }
        egl_color_buffer_release(group->layer);
        delete group;
    }

} // extern "C"
