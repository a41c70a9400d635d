/* Native pixmaps of the dummy window system: dma-bufs described by registered records. A pixmap
 * surface is rendered by Mesa into a pbuffer of the EGL layer and copied into the pixmap's
 * planes in the pixmap's own fourcc and stride (Mesa refuses to import the 8888 and 888
 * layouts, so every layout takes the same CPU pack); a pixmap's native buffer is its memory. */

#include "qhost_internal.h"

#include <linux/dma-buf.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

// Puts the first character in the lowest byte: 'R', 'G', '2', '4' gives 0x34324752. The values are
// compared with those in qhost_private.cpp, so both definitions must stay the same.
#define QHOST_FOURCC(a, b, c, d)                                                                             \
    (static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |         \
     (static_cast<uint32_t>(d) << 24))

namespace
{
/* The layouts a pixmap surface can be stored in: never 10-bit or half-float ones. */
const struct
{
    // Channel widths in bits, matched exactly by qhost_pixmap_fourcc_for_sizes. Each fourcc here
    // also needs an entry in the layout table of qhost_private.cpp, or storable_layout finds no
    // layout for it.
    EGLint red, green, blue, alpha;
    uint32_t fourcc;
} storable[] = {
    {8, 8, 8, 8, QHOST_FOURCC('R', 'A', '2', '4')}, {8, 8, 8, 0, QHOST_FOURCC('R', 'G', '2', '4')},
    {5, 6, 5, 0, QHOST_FOURCC('R', 'G', '1', '6')}, {5, 5, 5, 1, QHOST_FOURCC('A', 'R', '1', '5')},
    {4, 4, 4, 4, QHOST_FOURCC('R', 'A', '1', '2')},
};

/* The layout a pixmap surface of this pixmap is stored in, or NULL. */
const qhost_rgb_layout *storable_layout(const qarn_tpip_drm_format &format)
{
    // A modifier other than 0 means a non-linear arrangement that the row-by-row copy cannot
    // address, and a colour code belongs to YUV formats.
    if (format.modifier != 0 || format.color != 0)
    {
        return nullptr;
    }
    for (const auto &entry : storable)
    {
        if (entry.fourcc == format.fourcc)
        {
            return qhost_rgb_layout_from_fourcc(entry.fourcc);
        }
    }
    return nullptr;
}

// Brackets CPU access to a dma-buf with START and END, which keeps caches coherent with devices
// using the buffer. The ioctl fails on descriptors that are not dma-bufs, and then mapping fails
// too.
bool sync(int fd, uint64_t flags)
{
    struct dma_buf_sync request = {};
    request.flags = flags;
    return ioctl(fd, DMA_BUF_IOCTL_SYNC, &request) == 0;
}

/* The plane count of a record: planes in use have a size and a descriptor. */
int planes_in_use(const linux_pixmap *record)
{
    int count = 0;
    while (count < 3 && record->planes[count].size != 0 && record->fds[count] >= 0)
    {
        count++;
    }
    return count;
}

// The new buffer takes over the opened memory, which holds its own duplicates of the record's
// descriptors. Returns null if the memory cannot be opened.
egl_color_buffer *native_buffer_create(const linux_pixmap *record, uint64_t word)
{
    qhost_pixmap_memory *memory = new qhost_pixmap_memory();
    if (!qhost_pixmap_memory_open(record, memory))
    {
        delete memory;
        return nullptr;
    }
    egl_color_buffer *buffer = new egl_color_buffer();
    buffer->window = nullptr;
    buffer->pbuffer = EGL_NO_SURFACE;
    buffer->width = record->width;
    buffer->height = record->height;
    buffer->format = word;
    buffer->age = 0;
    buffer->references = 1; /* the group's */
    buffer->pixmap = memory;
    return buffer;
}
} // namespace

// All four widths must match exactly: 8, 8, 8, 0 gives RG24, while 10, 10, 10, 2 gives 0 because
// no such layout is storable.
uint32_t qhost_pixmap_fourcc_for_sizes(EGLint red, EGLint green, EGLint blue, EGLint alpha)
{
    for (const auto &entry : storable)
    {
        if (entry.red == red && entry.green == green && entry.blue == blue && entry.alpha == alpha)
        {
            return entry.fourcc;
        }
    }
    return 0;
}

// Copies the geometry and duplicates the descriptor of each plane in use, so the memory stays
// usable after the owner of the record closes its own descriptors. Nothing is mapped yet.
bool qhost_pixmap_memory_open(const linux_pixmap *record, qhost_pixmap_memory *memory)
{
    memset(memory, 0, sizeof(*memory));
    memory->plane_count = planes_in_use(record);
    if (record->width < 1 || record->height < 1 || memory->plane_count == 0)
    {
        return false;
    }
    memory->width = record->width;
    memory->height = record->height;
    memory->format = record->format;
    // The -1 marks are set before the first dup. If a later dup fails, the close below then
    // touches only the planes already duplicated.
    for (int p = 0; p < 3; p++)
    {
        memory->fds[p] = -1;
    }
    for (int p = 0; p < memory->plane_count; p++)
    {
        memory->strides[p] = record->planes[p].stride;
        memory->offsets[p] = record->planes[p].offset;
        memory->sizes[p] = record->planes[p].size;
        memory->fds[p] = dup(record->fds[p]);
        if (memory->fds[p] < 0)
        {
            qhost_pixmap_memory_close(memory);
            return false;
        }
    }
    return true;
}

void qhost_pixmap_memory_close(qhost_pixmap_memory *memory)
{
    // Drops all outstanding maps, however deeply nested. This has to come before the descriptors
    // are closed and plane_count is cleared, because the final unmap uses both to end the CPU
    // access and release each plane.
    while (memory->map_count > 0)
    {
        qhost_pixmap_memory_unmap(memory);
    }
    for (int p = 0; p < 3; p++)
    {
        if (memory->fds[p] >= 0)
        {
            close(memory->fds[p]);
            memory->fds[p] = -1;
        }
    }
    memory->plane_count = 0;
}

// Maps nest: only the first call does the work, later ones just raise the count, and each
// successful call needs its own unmap. On failure the count stays 0 and no plane remains mapped.
bool qhost_pixmap_memory_map(qhost_pixmap_memory *memory)
{
    if (memory->map_count > 0)
    {
        memory->map_count++;
        return true;
    }
    int p = 0;
    for (; p < memory->plane_count; p++)
    {
        // mmap accepts only page-aligned offsets, so the mapping starts at byte 0 and covers the
        // offset as well. An offset of 256 with a size of 4096 maps 4352 bytes, and munmap must be
        // given the same length.
        size_t length = static_cast<size_t>(memory->offsets[p]) + memory->sizes[p];
        void *mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memory->fds[p], 0);
        if (mapping == MAP_FAILED)
        {
            break;
        }
        if (!sync(memory->fds[p], DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW))
        {
            // The cleanup loop below starts at the plane before this one, so this plane's mapping
            // has to be released here.
            munmap(mapping, length);
            break;
        }
        memory->mappings[p] = mapping;
    }
    if (p == memory->plane_count)
    {
        memory->map_count = 1;
        return true;
    }
    /* Only what was mapped is given back. */
    while (p-- > 0)
    {
        sync(memory->fds[p], DMA_BUF_SYNC_END | DMA_BUF_SYNC_RW);
        munmap(memory->mappings[p], static_cast<size_t>(memory->offsets[p]) + memory->sizes[p]);
        memory->mappings[p] = nullptr;
    }
    return false;
}

void qhost_pixmap_memory_unmap(qhost_pixmap_memory *memory)
{
    // An unmap without a map is ignored and does not push the count below zero. With a count of 2
    // the first call only lowers it to 1, and the second call releases the planes.
    if (memory->map_count == 0 || --memory->map_count > 0)
    {
        return;
    }
    for (int p = 0; p < memory->plane_count; p++)
    {
        sync(memory->fds[p], DMA_BUF_SYNC_END | DMA_BUF_SYNC_RW);
        munmap(memory->mappings[p], static_cast<size_t>(memory->offsets[p]) + memory->sizes[p]);
        memory->mappings[p] = nullptr;
    }
}

// Adds the plane's offset, since the mapping begins at the start of the buffer. The pointer is
// valid only until the last unmap; null is returned while unmapped or for a plane that is not in
// use.
uint8_t *qhost_pixmap_memory_plane(const qhost_pixmap_memory *memory, int plane)
{
    if (memory->map_count == 0 || plane < 0 || plane >= memory->plane_count)
    {
        return nullptr;
    }
    return static_cast<uint8_t *>(memory->mappings[plane]) + memory->offsets[plane];
}

/* ---- Slots of the window-system table ---------------------------------------------------- */

EGLint qhost_new_pixmap_surface(void *wdisplay, EGLNativePixmapType native_pixmap, void *egl_surface,
                                void **surface)
{
    if (surface == nullptr)
    {
        return EGL_BAD_PARAMETER;
    }
    // The record is needed only during this call. The surface keeps copies of the geometry and
    // duplicated descriptors, so destroying the identifier later does not affect it.
    const linux_pixmap *record = native_pixmap != 0 ? egl_lookup_pixmap_ID_mapping(native_pixmap) : nullptr;
    if (record == nullptr)
    {
        return EGL_BAD_NATIVE_PIXMAP;
    }
    const qhost_rgb_layout *layout = storable_layout(record->format);
    if (layout == nullptr)
    {
        return EGL_BAD_MATCH;
    }
    qhost_pixmap_surface *pixmap = new qhost_pixmap_surface();
    pixmap->kind = QHOST_WINSYS_PIXMAP;
    pixmap->wdisplay = static_cast<qhost_winsys_display *>(wdisplay);
    pixmap->native = native_pixmap;
    pixmap->egl_surface = egl_surface;
    pixmap->layout = layout;
    // The open comes first because it rejects widths and heights below 1, which the size
    // calculation relies on. The last row needs no padding: a 100x10 RG24 pixmap with a stride of
    // 320 needs 320 * 9 + 100 * 3 = 3180 bytes. These checks keep the copy loops within the plane.
    if (!qhost_pixmap_memory_open(record, &pixmap->memory) ||
        pixmap->memory.strides[0] < static_cast<uint32_t>(record->width) * layout->bytes_per_pixel ||
        pixmap->memory.sizes[0] < static_cast<uint64_t>(pixmap->memory.strides[0]) * (record->height - 1) +
                                      static_cast<uint64_t>(record->width) * layout->bytes_per_pixel)
    {
        qhost_pixmap_memory_close(&pixmap->memory);
        delete pixmap;
        return EGL_BAD_NATIVE_PIXMAP;
    }
    *surface = pixmap;
    return EGL_SUCCESS;
}

// Releases a surface made by qhost_new_pixmap_surface, including any maps still held on its
// memory.
void qhost_delete_pixmap_surface(qhost_pixmap_surface *surface)
{
    qhost_pixmap_memory_close(&surface->memory);
    delete surface;
}

// Answers for more formats than a pixmap surface can have, such as YUV and 10-bit ones. The result
// is 0 for an unknown pixmap or a format without a word.
uint64_t qhost_get_pixmap_buffer_format(void *wdisplay, EGLNativePixmapType native_pixmap, EGLConfig config)
{
    (void)wdisplay;
    (void)config;
    const linux_pixmap *record = native_pixmap != 0 ? egl_lookup_pixmap_ID_mapping(native_pixmap) : nullptr;
    if (record == nullptr)
    {
        return 0;
    }
    return egl_cobj_surface_format_create(record->format.fourcc, record->format.modifier,
                                          record->format.color);
}

EGLint qhost_get_native_buffer(void *wdisplay, EGLenum buffer_type, void *reserved0,
                               EGLNativePixmapType native_pixmap, void *reserved1,
                               egl_color_buffer_group **group)
{
    (void)wdisplay;
    (void)reserved0;
    (void)reserved1;
    if (group == nullptr)
    {
        return EGL_BAD_PARAMETER;
    }
    *group = nullptr;
    // The group pointer has been cleared by now, so from here on a failing call leaves the caller
    // with null instead of a stale pointer.
    if (buffer_type != EGL_NATIVE_PIXMAP_KHR || native_pixmap == 0)
    {
        return EGL_BAD_PARAMETER;
    }
    const linux_pixmap *record = egl_lookup_pixmap_ID_mapping(native_pixmap);
    if (record == nullptr)
    {
        return EGL_BAD_NATIVE_PIXMAP;
    }
    uint64_t word =
        egl_cobj_surface_format_create(record->format.fourcc, record->format.modifier, record->format.color);
    // Checked before the buffer is created, so an unsupported format is reported as a mismatch and
    // no descriptors are duplicated for it.
    if (word == 0)
    {
        return EGL_BAD_MATCH;
    }
    egl_color_buffer *buffer = native_buffer_create(record, word);
    if (buffer == nullptr)
    {
        return EGL_BAD_NATIVE_PIXMAP;
    }
    *group = new egl_color_buffer_group{buffer};
    return EGL_SUCCESS;
}

/* A pixmap's native buffer is the pixmap's own memory, so what was written into it is in the
 * pixmap already; its surface takes the pixmap's content at eglWaitNative. */
void qhost_notify_pixmap_updated(void *wdisplay, void *surface)
{
    (void)wdisplay;
    (void)surface;
}

/* ---- Copies between rendering and the pixmap ------------------------------------------- */

bool qhost_pixmap_store(qhost_pixmap_surface *surface, const uint8_t *rgba)
{
    const qhost_knobs *knobs = qhost_knobs_get();
    if (knobs->skip_pixmap_copy)
    {
        // Reports success although the pixmap keeps its old content, so the fault shows only when
        // the pixels are checked.
        return true;
    }
    qhost_pixmap_memory *memory = &surface->memory;
    if (!qhost_pixmap_memory_map(memory))
    {
        return false;
    }
    uint8_t *plane = qhost_pixmap_memory_plane(memory, 0);
    const qhost_rgb_layout *layout = surface->layout;
    for (int32_t y = 0; y < memory->height; y++)
    {
        /* GL row 0 is pixmap row 0. */
        uint8_t *line = plane + static_cast<size_t>(y) * memory->strides[0];
        for (int32_t x = 0; x < memory->width; x++)
        {
            uint8_t channels[4];
            // Source rows are width * 4 bytes apart and pixmap rows are a stride apart: with a
            // width of 100, pixel x = 5, y = 2 is read from byte (2 * 100 + 5) * 4 = 820. Working
            // on a copy lets the swap below leave the caller's image unchanged.
            memcpy(channels, &rgba[(static_cast<size_t>(y) * memory->width + x) * 4], 4);
            if (knobs->pixmap_swap_red_blue)
            {
                uint8_t red = channels[0];
                channels[0] = channels[2];
                channels[2] = red;
            }
            uint64_t pixel = qhost_rgb_pack(layout, channels);
            // Copies only the bytes the layout uses, which on a little-endian machine are the low
            // ones. For RG24 that is 3, so the next pixel and the padding after the row are not
            // overwritten.
            memcpy(line + static_cast<size_t>(x) * layout->bytes_per_pixel, &pixel, layout->bytes_per_pixel);
        }
    }
    qhost_pixmap_memory_unmap(memory);
    return true;
}

// The reverse of qhost_pixmap_store: expands plane 0 into tightly packed four-byte pixels. The
// copy and swap knobs are not consulted here, so those faults affect only the way into the pixmap.
bool qhost_pixmap_load(qhost_pixmap_surface *surface, uint8_t *rgba)
{
    qhost_pixmap_memory *memory = &surface->memory;
    if (!qhost_pixmap_memory_map(memory))
    {
        return false;
    }
    const uint8_t *plane = qhost_pixmap_memory_plane(memory, 0);
    const qhost_rgb_layout *layout = surface->layout;
    for (int32_t y = 0; y < memory->height; y++)
    {
        const uint8_t *line = plane + static_cast<size_t>(y) * memory->strides[0];
        for (int32_t x = 0; x < memory->width; x++)
        {
            // Cleared for each pixel because layouts of 2 or 3 bytes fill only part of it. Four
            // bytes suffice for the storable layouts; the 8-byte half-float layout would not fit.
            uint32_t pixel = 0;
            memcpy(&pixel, line + static_cast<size_t>(x) * layout->bytes_per_pixel, layout->bytes_per_pixel);
            qhost_rgb_unpack(layout, pixel, &rgba[(static_cast<size_t>(y) * memory->width + x) * 4]);
        }
    }
    qhost_pixmap_memory_unmap(memory);
    return true;
}
