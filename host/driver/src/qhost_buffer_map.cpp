/* Window-buffer flow and CPU access of the dummy window system.
 *
 * Flow: a buffer is held from get_window_target_buffer until it is displayed (composition
 * copies it at once) or its last reference is released; acquisition waits while every buffer
 * of the window is held, as a window system that rate-limits its client does.
 *
 * CPU access: map reads the buffer's pbuffer back into a CPU copy in the buffer's own pixel
 * layout, rows in GL order (row 0 is the window's last row, which is the buffer's natural
 * orientation, so y inversion is 0); unmap uploads the copy into the pbuffer. */

#include "qhost_internal.h"

#include <string.h>

namespace
{
pthread_mutex_t display_calls_lock = PTHREAD_MUTEX_INITIALIZER;
int display_calls = 0;

/* The layout that rendering writes: the config's own, else the format word's. */
const qhost_rgb_layout *rendered_layout(const egl_color_buffer *buffer)
{
    const qhost_rgb_layout *rendered =
        qhost_rgb_layout_from_fourcc(static_cast<uint32_t>(buffer->window->config->native_visual_id));
    return rendered != nullptr ? rendered : qhost_rgb_layout_from_word(buffer->format);
}

/* Whether CPU access to the buffer can be offered: a window buffer whose rendered layout has
 * the stored one's pixel size. A multisampled pbuffer cannot be written by a blit. */
bool mappable(const egl_color_buffer *buffer)
{
    if (buffer == nullptr || buffer->window == nullptr || buffer->window->config->samples > 1)
    {
        return false;
    }
    const qhost_rgb_layout *stored = qhost_rgb_layout_from_word(buffer->format);
    const qhost_rgb_layout *rendered = rendered_layout(buffer);
    return stored != nullptr && rendered != nullptr && stored->bytes_per_pixel == rendered->bytes_per_pixel;
}
} // namespace

void qhost_window_flow_init(qhost_window *window)
{
    pthread_mutex_init(&window->flow_lock, nullptr);
    pthread_cond_init(&window->buffer_freed, nullptr);
}

void qhost_window_flow_term(qhost_window *window)
{
    pthread_cond_destroy(&window->buffer_freed);
    pthread_mutex_destroy(&window->flow_lock);
}

egl_color_buffer *qhost_window_acquire_buffer(qhost_window *window)
{
    const bool never_block = qhost_knobs_get()->never_block;
    const size_t count = window->buffers.size();
    pthread_mutex_lock(&window->flow_lock);
    egl_color_buffer *found = nullptr;
    while (found == nullptr)
    {
        for (size_t i = 0; i < count; i++)
        {
            egl_color_buffer *candidate = window->buffers[(window->next + i) % count];
            if (!candidate->held || never_block)
            {
                found = candidate;
                window->next = (window->next + i + 1) % count;
                break;
            }
        }
        if (found == nullptr)
        {
            pthread_cond_wait(&window->buffer_freed, &window->flow_lock);
        }
    }
    found->held = true;
    __atomic_add_fetch(&found->references, 1, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&window->flow_lock);
    return found;
}

void qhost_window_buffer_displayed(egl_color_buffer *buffer)
{
    qhost_window *window = buffer->window;
    pthread_mutex_lock(&window->flow_lock);
    buffer->held = false;
    pthread_cond_broadcast(&window->buffer_freed);
    pthread_mutex_unlock(&window->flow_lock);
}

void qhost_window_buffer_released(egl_color_buffer *buffer)
{
    if (buffer == nullptr)
    {
        return;
    }
    if (__atomic_sub_fetch(&buffer->references, 1, __ATOMIC_RELAXED) > 0 || buffer->window == nullptr)
    {
        return;
    }
    qhost_window *window = buffer->window;
    pthread_mutex_lock(&window->flow_lock);
    buffer->held = false;
    pthread_cond_broadcast(&window->buffer_freed);
    pthread_mutex_unlock(&window->flow_lock);
}

bool qhost_display_call_fails(void)
{
    const int limit = qhost_knobs_get()->fail_display_calls;
    if (limit == 0)
    {
        return false;
    }
    pthread_mutex_lock(&display_calls_lock);
    const bool fails = display_calls < limit;
    display_calls++;
    pthread_mutex_unlock(&display_calls_lock);
    return fails;
}

EGLint qhost_color_buffer_map(egl_color_buffer *buffer)
{
    if (qhost_knobs_get()->refuse_map || !mappable(buffer) || buffer->mapped)
    {
        return EGL_BAD_ACCESS;
    }
    qhost_winsys_display *wdisplay = buffer->window->wdisplay;
    const qhost_rgb_layout *rendered = rendered_layout(buffer);
    const size_t pixels = static_cast<size_t>(buffer->width) * buffer->height;
    std::vector<uint8_t> rgba(pixels * 4);
    pthread_mutex_lock(&wdisplay->lock);
    bool ok = qhost_read_pbuffer(wdisplay, buffer->window->config, buffer->pbuffer, buffer->width,
                                 buffer->height, rgba.data());
    pthread_mutex_unlock(&wdisplay->lock);
    if (!ok)
    {
        return EGL_BAD_ACCESS;
    }
    /* The bits as rendering laid them out: the window system reads them as the format word
     * says, as composition does. */
    buffer->cpu_copy.assign(pixels * rendered->bytes_per_pixel, 0);
    for (size_t i = 0; i < pixels; i++)
    {
        uint64_t pixel = qhost_rgb_pack(rendered, &rgba[i * 4]);
        memcpy(&buffer->cpu_copy[i * rendered->bytes_per_pixel], &pixel, rendered->bytes_per_pixel);
    }
    buffer->mapped = true;
    return EGL_SUCCESS;
}

void qhost_color_buffer_unmap(egl_color_buffer *buffer)
{
    if (buffer == nullptr || !buffer->mapped)
    {
        return;
    }
    qhost_winsys_display *wdisplay = buffer->window->wdisplay;
    const qhost_rgb_layout *rendered = rendered_layout(buffer);
    const size_t pixels = static_cast<size_t>(buffer->width) * buffer->height;
    std::vector<uint8_t> rgba(pixels * 4);
    for (size_t i = 0; i < pixels; i++)
    {
        uint64_t pixel = 0;
        memcpy(&pixel, &buffer->cpu_copy[i * rendered->bytes_per_pixel], rendered->bytes_per_pixel);
        qhost_rgb_unpack(rendered, pixel, &rgba[i * 4]);
    }
    pthread_mutex_lock(&wdisplay->lock);
    qhost_write_pbuffer(wdisplay, buffer->window->config, buffer->pbuffer, buffer->width, buffer->height,
                        rgba.data());
    pthread_mutex_unlock(&wdisplay->lock);
    buffer->mapped = false;
    buffer->cpu_copy.clear();
    buffer->cpu_copy.shrink_to_fit();
}

void *qhost_color_buffer_mapped_address(egl_color_buffer *buffer, uint32_t plane)
{
    if (buffer == nullptr || plane != 0 || !buffer->mapped)
    {
        return nullptr;
    }
    return buffer->cpu_copy.data();
}

uint32_t qhost_color_buffer_y_inversion(egl_color_buffer *buffer)
{
    if (buffer == nullptr)
    {
        return 0;
    }
    return qhost_knobs_get()->wrong_y_inversion ? 1 : 0;
}
