/* The dma-buf test object's planes: the explicit LINEAR layout, the driver's layout, the
 * exporter's dma-bufs and the CPU fill, the import and the binding, and the precompressed
 * planes. */

#include "qarn_vulkan_wsi_external_memory_dmabuf_tests.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qarn_tpi.h"
#include "qarn_tpi_dma_buf.h"
#include "qarn_utf_check.h"
#include "qarn_vulkan_wsi_external_memory_dmabuf_fill.h"
#include "qarn_vulkan_wsi_external_memory_raw_textures.h"
#include "vktest_pool.h"

namespace
{
// Packs the characters with the first in the lowest byte, the order DRM codes use: 'N', 'V', '1',
// '2' gives 0x3231564E. Plain ASCII arguments keep each cast within one byte.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

const uint32_t fourcc_yv12 = fourcc('Y', 'V', '1', '2');
const uint32_t fourcc_nv12 = fourcc('N', 'V', '1', '2');
const uint32_t fourcc_nv16 = fourcc('N', 'V', '1', '6');
const uint32_t fourcc_yu24 = fourcc('Y', 'U', '2', '4');
const uint32_t fourcc_p010 = fourcc('P', '0', '1', '0');
const uint32_t fourcc_p210 = fourcc('P', '2', '1', '0');
const uint32_t fourcc_ab24 = fourcc('A', 'B', '2', '4');

/* Vulkan format and DRM fourcc of the fills. */
struct fill_format
{
    VkFormat format;
    uint32_t fourcc;
};
// Searched from both sides, by format in dmabuf_fill_fourcc and by code in fill_vulkan_format.
// Each format and each code stands here once, so the first match is the only one; a repeated entry
// would break the round trip.
const fill_format fill_formats[] = {
    {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, fourcc_yv12},
    {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, fourcc_nv12},
    {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, fourcc_nv16},
    {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, fourcc_yu24},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, fourcc_p010},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16, fourcc_p210},
    {VK_FORMAT_R8G8B8A8_UNORM, fourcc_ab24},
};

// Reverse of dmabuf_fill_fourcc. A code outside the table, including the 0 which that function
// returns for an unknown format, gives VK_FORMAT_UNDEFINED.
VkFormat fill_vulkan_format(uint32_t code)
{
    for (const fill_format &entry : fill_formats)
    {
        if (entry.fourcc == code)
        {
            return entry.format;
        }
    }
    return VK_FORMAT_UNDEFINED;
}

// Rounds up to a multiple of 64 with integer division: 65 becomes (65 + 63) / 64 * 64 = 128, while
// 0 and 64 stay as they are.
uint64_t align64(uint64_t value)
{
    return (value + 63) / 64 * 64;
}

// Indexed by memory plane, so an index must stay below 3. Images with DRM modifier tiling are
// queried and bound through these memory-plane aspects, not through the colour-plane aspects of
// the format.
const VkImageAspectFlagBits memory_plane_aspects[3] = {VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT,
                                                       VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT,
                                                       VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT};

/* The colour-standard selectors of find_tpi_format. */
const int standard_none = 1;
const int standard_bt709 = 2;
const int standard_bt2020 = 4;
// Zero is a real condition for find_tpi_format, asking for wide range, and does not mean that the
// range is left open.
const int range_wide = 0;
} // namespace

// Returns 0 for a format that has no entry, for example VK_FORMAT_R5G6B5_UNORM_PACK16.
uint32_t dmabuf_fill_fourcc(VkFormat format)
{
    for (const fill_format &entry : fill_formats)
    {
        if (entry.format == format)
        {
            return entry.fourcc;
        }
    }
    return 0;
}

// Counts plane 0 only, so a YUV format reports the size of one luma sample. The result 0 means
// that the format has no explicit layout here, and init_planar refuses it.
uint32_t dmabuf_plane0_bytes_per_pixel(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
        return 2;
    case VK_FORMAT_R8G8B8_UNORM:
        return 3;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return 8;
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
        return 1;
    // Each 10-bit luma sample is stored in a 16-bit word, hence two bytes.
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16:
        return 2;
    default:
        return 0;
    }
}

// Computes one layer's linear layout from m_width and m_height, which must be set beforehand. An
// unsupported format or a layer index of 6 or more returns false before the layer's entry is
// touched. With separate allocations every plane offset stays 0, because each plane then starts
// its own buffer.
bool external_memory_dmabuf_test::init_planar(VkFormat format, bool single_allocation, uint32_t layer_index,
                                              uint32_t layer_count)
{
    const uint32_t bytes_per_pixel = dmabuf_plane0_bytes_per_pixel(format);
    if (bytes_per_pixel == 0 || layer_index >= 6)
    {
        return false;
    }
    planar_info &layer = m_planars_info[layer_index];
    // Widened to 64 bits so that the pitch and offset products below are computed in 64 bits too.
    const uint64_t width = m_width;
    const uint64_t height = m_height;
    layer.plane_count = 1;
    // Clears what an earlier layout left behind, since the cases below set only the planes they
    // use. The sizes stay 0 here; get_subresource_layouts later fills them with the driver's
    // values.
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        layer.offsets[plane] = 0;
        layer.sizes[plane] = 0;
        layer.array_pitches[plane] = 0;
        layer.row_pitches[plane] = 0;
        layer.plane_heights[plane] = 0;
    }
    layer.row_pitches[0] = align64(width * bytes_per_pixel);
    layer.plane_heights[0] = height;

    switch (format)
    {
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
        layer.plane_count = 3;
        // Each chroma plane has half the width and half the rows. At 64x64 the chroma pitch is
        // align64(32) = 64 with 32 rows, so in a single allocation plane 1 starts at 64 * 64 =
        // 4096 and plane 2 at 4096 + 64 * 32 = 6144.
        layer.row_pitches[1] = layer.row_pitches[2] = align64(width / 2);
        layer.plane_heights[1] = layer.plane_heights[2] = height / 2;
        if (single_allocation)
        {
            layer.offsets[1] = align64(layer.row_pitches[0] * height);
            layer.offsets[2] = layer.offsets[1] + align64(layer.row_pitches[1] * (height / 2));
        }
        break;
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16:
    {
        const bool ten_bit = format == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16 ||
                             format == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16;
        const bool subsampled_rows = format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM ||
                                     format == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16;
        layer.plane_count = 2;
        // Both subsamplings store one interleaved chroma pair for two pixels across, so a row
        // takes as many bytes as the luma row: 64 pixels need 64 bytes at 8 bits and 128 at 10
        // bits. 4:2:0 and 4:2:2 differ only in the number of rows.
        layer.row_pitches[1] = ten_bit ? align64(2 * width) : align64(width);
        layer.plane_heights[1] = subsampled_rows ? height / 2 : height;
        if (single_allocation)
        {
            layer.offsets[1] = align64(layer.row_pitches[0] * height);
        }
        break;
    }
    default:
        break;
    }
    // Only a layered image in the linear mode gets a distance between layers; otherwise it stays
    // 0. A 64x64 R8G8B8A8 layer has a row pitch of 256 and so an array pitch of 256 * 64 = 16384.
    if (layer_count > 1 && m_modifier_mode == 0)
    {
        layer.array_pitches[0] = align64(height * layer.row_pitches[0]);
    }
    return true;
}

// Replaces the computed layout with what the driver reports for the created image, so the image
// handle and m_drm_modifier must be valid. Layers past the sixth are ignored, matching the bound
// in init_planar.
void external_memory_dmabuf_test::get_subresource_layouts(vktest_image &image, bool single_allocation)
{
    const uint32_t planes = m_drm_modifier->drmFormatModifierPlaneCount;
    for (uint32_t layer_index = 0; layer_index < image.m_info.arrayLayers && layer_index < 6; ++layer_index)
    {
        planar_info &layer = m_planars_info[layer_index];
        // The number of memory planes belongs to the modifier and need not equal the number of
        // colour planes in the format, so the value set by init_planar is overwritten.
        layer.plane_count = static_cast<uint16_t>(planes);
        uint64_t total = 0;
        for (uint32_t plane = 0; plane < planes && plane < 3; ++plane)
        {
            const VkImageSubresource subresource = {
                static_cast<VkImageAspectFlags>(memory_plane_aspects[plane]), 0, layer_index};
            VkSubresourceLayout layout = {};
            pfn_vkGetImageSubresourceLayout(m_device, image.m_handle, &subresource, &layout);
            layer.offsets[plane] = layout.offset;
            layer.sizes[plane] = layout.size;
            layer.row_pitches[plane] = layout.rowPitch;
            layer.array_pitches[plane] = layout.arrayPitch;
            total += layout.size;
        }
        // Entry 0 then stands for the whole layer: planes of 4096 and 2048 bytes leave sizes[0] =
        // 6144 and sizes[1] = 2048. Code that reads sizes[0] must not take it for plane 0 alone in
        // this case.
        if (single_allocation && planes > 1)
        {
            layer.sizes[0] = total;
        }
    }
}

// Destroys each descriptor of the layer once, although planes and layers of a single allocation
// share one. After a descriptor is destroyed, every entry with the same number in all layers
// becomes -1, so a later pass cannot close a number the system may have handed out again.
void external_memory_dmabuf_test::close_layer_descriptors(planar_info &layer)
{
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        // Copied by value because the inner loops overwrite this very entry while still comparing
        // against the number.
        const int fd = layer.dmabuf_fd[plane];
        if (fd < 0)
        {
            continue;
        }
        qarn_tpi_destroy_dma_buf_raw(fd);
        for (planar_info &other : m_planars_info)
        {
            for (int &other_fd : other.dmabuf_fd)
            {
                if (other_fd == fd)
                {
                    other_fd = -1;
                }
            }
        }
    }
}

// Creates the exporter's buffers for the image and, on request, writes the pattern through a
// temporary mapping. On success the descriptors and mapped sizes remain for the import and for
// upload_raw_planes, while all the mapped pointers are null again. False means that a buffer could
// not be created or mapped; descriptors stored for earlier layers are then left for
// release_planes.
bool external_memory_dmabuf_test::create_initialized_dmabuf(VkFormat format, vktest_image &image,
                                                            bool single_allocation, bool fill_buffer,
                                                            uint32_t layer_count, bool is_protected)
{
    get_subresource_layouts(image, single_allocation);
    // Without layers only the driver's layout is read, and no buffer is made.
    if (layer_count == 0)
    {
        return true;
    }
    const uint32_t planes = m_drm_modifier->drmFormatModifierPlaneCount;
    // Protected memory is not accessible to the CPU, so a fill request is dropped for it and no
    // mapping is attempted.
    const bool fill = fill_buffer && !is_protected;

    /* A single allocation's dma-buf holds every layer and plane, and at least what the image
     * requires; a disjoint plane's holds its offset and size, and at least what the plane
     * requires. Either is mapped from its start, a plane found at its offset. */
    uint8_t *single_base = nullptr;
    uint64_t single_size = 0;
    if (single_allocation)
    {
        // This sum is only a first lower bound. With several planes sizes[0] already includes the
        // others, so entries of 6144 and 2048 count as 8192 for each layer.
        uint64_t total = 0;
        for (uint32_t plane = 0; plane < planes && plane < 3; ++plane)
        {
            total += m_planars_info[0].sizes[plane];
        }
        single_size = total * layer_count;
        for (uint32_t layer_index = 0; layer_index < layer_count; ++layer_index)
        {
            const planar_info &layer = m_planars_info[layer_index];
            for (uint32_t plane = 0; plane < planes && plane < 3; ++plane)
            {
                // Padding can push a plane's end beyond the plain sum, so the furthest end wins: a
                // sum of 8192 and a plane of 2048 bytes at offset 8192 give 10240.
                const uint64_t end = layer.offsets[plane] + layer.sizes[plane];
                single_size = end > single_size ? end : single_size;
            }
        }
        const uint64_t required = image_memory_requirements(image, true, 0).size;
        single_size = required > single_size ? required : single_size;

        // The protected allocator is given a count of 4096-byte pages, rounded up, so 4097 bytes
        // become 2 pages; the ordinary one is given bytes.
        const int fd = is_protected ? qarn_tpi_create_protected_dma_buf_raw((single_size + 4095) / 4096)
                                    : qarn_tpi_create_dma_buf_raw(single_size);
        if (fd < 0)
        {
            return false;
        }
        // Stored before the mapping is tried, so that close_layer_descriptors can find and destroy
        // it if the mapping fails.
        m_planars_info[0].dmabuf_fd[0] = fd;
        if (fill)
        {
            void *mapped = qarn_tpi_map_dma_buf_raw(fd, single_size);
            if (mapped == MAP_FAILED)
            {
                qarn_tpi_printf("Error on mmap: %d\n", errno);
                close_layer_descriptors(m_planars_info[0]);
                return false;
            }
            single_base = static_cast<uint8_t *>(mapped);
        }
    }

    for (uint32_t layer_index = 0; layer_index < layer_count; ++layer_index)
    {
        planar_info &layer = m_planars_info[layer_index];
        for (uint32_t plane = 0; plane < planes && plane < 3; ++plane)
        {
            if (single_allocation)
            {
                // Every plane of every layer refers to the one buffer. The mapped size is that of
                // the whole buffer, because later mappings also begin at its start, and the
                // pointer is the shared base moved by the plane's offset.
                layer.dmabuf_fd[plane] = m_planars_info[0].dmabuf_fd[0];
                layer.mapped_size[plane] = single_size;
                layer.mapped[plane] = single_base != nullptr ? single_base + layer.offsets[plane] : nullptr;
                continue;
            }
            // The offset counts towards the size because a disjoint plane is addressed from the
            // start of its own buffer.
            const uint64_t end = layer.offsets[plane] + layer.sizes[plane];
            const uint64_t required = image_memory_requirements(image, false, plane).size;
            layer.mapped_size[plane] = required > end ? required : end;
            const int fd =
                is_protected ? qarn_tpi_create_protected_dma_buf_raw((layer.mapped_size[plane] + 4095) / 4096)
                             : qarn_tpi_create_dma_buf_raw(layer.mapped_size[plane]);
            if (fd < 0)
            {
                close_layer_descriptors(layer);
                return false;
            }
            layer.dmabuf_fd[plane] = fd;
            // Cleared first so that an unfilled or unmappable plane does not keep a pointer from
            // before.
            layer.mapped[plane] = nullptr;
            if (fill)
            {
                void *mapped = qarn_tpi_map_dma_buf_raw(fd, layer.mapped_size[plane]);
                if (mapped == MAP_FAILED)
                {
                    qarn_tpi_printf("Error on mmap: %d\n", errno);
                    // Only the earlier planes of this layer are still mapped here, as previous
                    // layers were unmapped right after their fill. They are unmapped before their
                    // descriptors are destroyed, since the unmap call takes the descriptor.
                    for (uint32_t made = 0; made < plane; ++made)
                    {
                        // The stored pointer includes the plane's offset, which is taken off again
                        // to get the address that the mapping returned.
                        qarn_tpi_unmap_dma_buf_raw(layer.dmabuf_fd[made],
                                                   static_cast<uint8_t *>(layer.mapped[made]) -
                                                       layer.offsets[made],
                                                   layer.mapped_size[made]);
                        layer.mapped[made] = nullptr;
                    }
                    close_layer_descriptors(layer);
                    return false;
                }
                layer.mapped[plane] = static_cast<uint8_t *>(mapped) + layer.offsets[plane];
            }
        }
        // Unused planes get -1, the value close_layer_descriptors skips; 0 would count there as a
        // real descriptor.
        for (uint32_t plane = planes; plane < 3; ++plane)
        {
            layer.dmabuf_fd[plane] = -1;
            layer.mapped[plane] = nullptr;
            layer.mapped_size[plane] = 0;
        }
        if (fill)
        {
            int pitches[3] = {static_cast<int>(layer.row_pitches[0]), static_cast<int>(layer.row_pitches[1]),
                              static_cast<int>(layer.row_pitches[2])};
            const uint32_t code = dmabuf_fill_fourcc(format);
            // The fourcc puts V before U while Vulkan plane 1 is U, so the two chroma pitches
            // trade places. fill_dmabuf_pattern swaps the plane pointers but takes these pitches
            // in the order given; swapping them there as well would undo this step.
            if (code == fourcc_yv12)
            {
                pitches[1] = static_cast<int>(layer.row_pitches[2]);
                pitches[2] = static_cast<int>(layer.row_pitches[1]);
            }
            fill_dmabuf_pattern(layer.mapped, code, m_width, m_height, pitches);
            /* The CPU access ends before the import. */
            if (!single_allocation)
            {
                // Disjoint planes have a mapping each, finished with once this layer is filled. A
                // single allocation has one mapping for all layers and must stay mapped until the
                // loop ends.
                for (uint32_t plane = 0; plane < planes && plane < 3; ++plane)
                {
                    qarn_tpi_unmap_dma_buf_raw(layer.dmabuf_fd[plane],
                                               static_cast<uint8_t *>(layer.mapped[plane]) -
                                                   layer.offsets[plane],
                                               layer.mapped_size[plane]);
                }
            }
        }
    }
    if (single_base != nullptr)
    {
        qarn_tpi_unmap_dma_buf_raw(m_planars_info[0].dmabuf_fd[0], single_base, single_size);
    }
    // The mappings are gone, so no pointer into them may stay behind. Descriptors and mapped sizes
    // are kept, as upload_raw_planes maps the buffers anew.
    for (uint32_t layer_index = 0; layer_index < layer_count; ++layer_index)
    {
        for (void *&mapped : m_planars_info[layer_index].mapped)
        {
            mapped = nullptr;
        }
    }
    return true;
}

// Writes the quadrants for the linear layout only: the chroma position comes from the linear
// modifier's features and the platform format is looked up with modifier 0. Plane pointers arrive
// in Vulkan order, but for YV12 the pitches must already be in the fourcc's order.
void external_memory_dmabuf_test::fill_dmabuf_pattern(void *const *planes, uint32_t code, uint32_t width,
                                                      uint32_t height, const int *pitches)
{
    const VkDrmFormatModifierPropertiesEXT *modifier =
        find_linear_modifier_properties(fill_vulkan_format(code));
    QARN_UTF_ASSERT_P(nullptr, !=, (modifier));
    const bool midpoint =
        (modifier->drmFormatModifierTilingFeatures & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT) != 0;

    // The third plane stays null with pitch 0 for the two-plane layouts; only the YV12 branch and
    // the last branch set it.
    void *fill_planes[3] = {planes[0], planes[1], nullptr};
    int fill_pitches[3] = {pitches[0], pitches[1], 0};
    /* Where the pixel check expects the colours to change: both 4:2:0 layouts move the
     * dividing row and column without midpoint chroma, 4:2:2 only the column. */
    bool midpoint_x = true;
    bool midpoint_y = true;
    int standard = standard_none;
    if (code == fourcc_nv12 || code == fourcc_p010 || code == fourcc_p210)
    {
        midpoint_x = midpoint_y = midpoint;
    }
    else if (code == fourcc_nv16)
    {
        midpoint_x = midpoint;
    }
    else if (code == fourcc_yv12)
    {
        /* The chroma planes in the fourcc's order: V (Vulkan plane 2), then U. */
        fill_planes[1] = planes[2];
        fill_planes[2] = planes[1];
        fill_pitches[1] = pitches[1];
        fill_pitches[2] = pitches[2];
        midpoint_x = midpoint_y = midpoint;
    }
    else
    {
        // YU24 and AB24 come here. They have no subsampled chroma, so both midpoints stay true and
        // the dividing lines do not move.
        fill_planes[2] = planes[2];
        fill_pitches[2] = pitches[2];
    }
    // For these formats the choice has to agree with dmabuf_linear_ycbcr_model, which samples the
    // 8-bit ones as BT.709 and the 10-bit ones as BT.2020. A mismatch would shift the sampled
    // colours away from the expected ones.
    if (code == fourcc_p010 || code == fourcc_p210)
    {
        standard = standard_bt2020;
    }
    else if (code == fourcc_nv12 || code == fourcc_yv12 || code == fourcc_nv16)
    {
        standard = standard_bt709;
    }
    // Modifier 0 is the linear one. A failed lookup comes back as -1 and stops the test before the
    // fill.
    const qarn_tpi_format tpi_format = find_tpi_format(code, 0, standard, range_wide);
    QARN_UTF_ASSERT(tpi_format != static_cast<qarn_tpi_format>(-1), "No platform format for fourcc %#x",
                    static_cast<unsigned>(code));
    fill_quadrants(fill_planes, width, height, fill_pitches, tpi_format, 0, midpoint_x, midpoint_y);
}

// Answers in two steps: the format query tells whether dma-buf memory for this modifier is
// dedicated-only, and only then is the image itself asked. Both must say so for the result to be
// true. The aspect matters only for separate allocations.
bool external_memory_dmabuf_test::requires_dedicated_allocation(const VkDrmFormatModifierPropertiesEXT *props,
                                                                vktest_image &image, bool single_allocation,
                                                                VkImageAspectFlagBits aspect)
{
    VkPhysicalDeviceExternalImageFormatInfo external_info = {};
    external_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
    external_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    VkPhysicalDeviceImageDrmFormatModifierInfoEXT modifier_info = {};
    modifier_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT;
    // The query is chained from the image info to the modifier and then to the handle type,
    // because the answer holds for that combination. Usage, flags and tiling are copied from the
    // image so that the query describes the same image.
    modifier_info.pNext = &external_info;
    modifier_info.drmFormatModifier = props->drmFormatModifier;
    modifier_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkPhysicalDeviceImageFormatInfo2 physical_device_image_info = {};
    physical_device_image_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
    physical_device_image_info.pNext = &modifier_info;
    physical_device_image_info.format = image.m_info.format;
    physical_device_image_info.type = image.m_info.imageType;
    physical_device_image_info.tiling = image.m_info.tiling;
    physical_device_image_info.usage = image.m_info.usage;
    physical_device_image_info.flags = image.m_info.flags;
    VkExternalImageFormatProperties external_props = {};
    external_props.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
    VkImageFormatProperties2 image_format_info = {};
    image_format_info.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
    image_format_info.pNext = &external_props;
    // clang-format off
    VKTEST_CHECK_RESULT(pfn_vkGetPhysicalDeviceImageFormatProperties2KHR(
        m_physical_device, &physical_device_image_info, &image_format_info));
    // clang-format on
    if ((external_props.externalMemoryProperties.externalMemoryFeatures &
         VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT) == 0)
    {
        return false;
    }
    VkImagePlaneMemoryRequirementsInfo plane_info = {};
    plane_info.sType = VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO;
    plane_info.planeAspect = aspect;
    VkImageMemoryRequirementsInfo2 info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
    // A plane may be named only for a disjoint image; for a single allocation the requirements are
    // those of the whole image.
    info.pNext = single_allocation ? nullptr : &plane_info;
    info.image = image.m_handle;
    VkMemoryDedicatedRequirements dedicated = {};
    dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    VkMemoryRequirements2 requirements = {};
    requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    requirements.pNext = &dedicated;
    pfn_vkGetImageMemoryRequirements2KHR(m_device, &info, &requirements);
    // Only a strict requirement counts; a driver that merely prefers a dedicated allocation gives
    // false.
    return dedicated.requiresDedicatedAllocation == VK_TRUE;
}

// Turns the first layer's descriptors into device memory, one memory for a single allocation and
// one for each plane otherwise. It needs the buffers from create_initialized_dmabuf and leaves the
// handles in associated_memory for bind_image_planes.
void external_memory_dmabuf_test::import_dmabuf_planes(vktest_image &image, uint32_t layer_count,
                                                       bool single_allocation, bool is_protected)
{
    const uint32_t planes = single_allocation ? 1 : m_drm_modifier->drmFormatModifierPlaneCount;
    for (uint32_t i = 0; i < planes; ++i)
    {
        if (i > 2)
        {
            QARN_UTF_ASSERT(false, "Plane number must be between 0 and 2");
        }
        /* A disjoint image's planes are bound to memories of their own: a dedicated
         * allocation, which names the whole image, cannot hold one. */
        const bool dedicated =
            single_allocation &&
            requires_dedicated_allocation(m_drm_modifier, image, single_allocation, memory_plane_aspects[i]);
        VkMemoryFdPropertiesKHR mem_prop = {};
        mem_prop.sType = VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR;
        /* The check's text keeps the call's line break. */
        // clang-format off
        VKTEST_CHECK_RESULT(pfn_vkGetMemoryFdPropertiesKHR(
            m_device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, m_planars_info[0].dmabuf_fd[i], &mem_prop));
        // clang-format on
        if (is_protected)
        {
            // Bit 3 alone is set, so a protected import can use memory type 3 only, whatever the
            // descriptor query reported.
            mem_prop.memoryTypeBits = 8;
        }
        /* The memory must suit both the dma-buf and what it is bound to. */
        VkMemoryRequirements requirements = image_memory_requirements(image, single_allocation, i);
        // Each bit stands for a memory type: image bits 0b1011 and dma-buf bits 0b0110 leave
        // 0b0010, which is type 1.
        requirements.memoryTypeBits &= mem_prop.memoryTypeBits;
        const uint32_t memory_type = find_memory_type_index(
            requirements,
            is_protected ? static_cast<VkMemoryPropertyFlags>(VK_MEMORY_PROPERTY_PROTECTED_BIT) : 0);

        /* The import takes the descriptor it is given: a duplicate, so that the exporter's
         * stays for CPU access and is given back to the exporter. */
        const int import_fd = dup(m_planars_info[0].dmabuf_fd[i]);
        // A failed dup gives -1, which must not reach the import. After a successful import the
        // duplicate belongs to the Vulkan memory, so it is not closed here.
        QARN_UTF_ASSERT_I(import_fd, >=, 0);
        VkMemoryDedicatedAllocateInfo dedicated_info = {};
        dedicated_info.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
        dedicated_info.image = image.m_handle;
        VkImportMemoryFdInfoKHR import_info = {};
        import_info.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
        import_info.pNext = dedicated ? &dedicated_info : nullptr;
        import_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
        import_info.fd = import_fd;
        VkMemoryAllocateInfo alloc_info = {};
        alloc_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc_info.pNext = &import_info;
        // This is the image's or plane's requirement, not the buffer's full size. The buffer was
        // created at least this large, so the import fits.
        alloc_info.allocationSize = requirements.size;
        alloc_info.memoryTypeIndex = memory_type;
        VKTEST_CHECK_RESULT(
            vkAllocateMemory(m_device, &alloc_info, nullptr, &m_planars_info[0].associated_memory[i]));
        // The other layers get a copy of the same handle, not a memory of their own;
        // release_planes relies on this when it frees each memory once.
        for (uint32_t layer_index = 1; layer_index < layer_count && layer_index < 6; ++layer_index)
        {
            m_planars_info[layer_index].associated_memory[i] = m_planars_info[0].associated_memory[i];
        }
    }
}

// Runs after the import, which supplies the memories. A single allocation is bound as a whole from
// offset 0, and the plane offsets within it come from the image's layout.
void external_memory_dmabuf_test::bind_image_planes(VkImage image, bool single_allocation)
{
    if (single_allocation)
    {
        VKTEST_CHECK_RESULT(vkBindImageMemory(m_device, image, *m_planars_info[0].associated_memory, 0));
        return;
    }
    const uint32_t planes = m_drm_modifier->drmFormatModifierPlaneCount;
    if (planes < 1 || planes > 3)
    {
        QARN_UTF_ASSERT(false, "Plane count must be between 1 and 3");
    }
    VkBindImageMemoryInfo *bind_info = vktest_pool_array<VkBindImageMemoryInfo>(m_suite, planes);
    QARN_UTF_ASSERT_P(nullptr, !=, (bind_info));
    VkBindImagePlaneMemoryInfo *plane_info = vktest_pool_array<VkBindImagePlaneMemoryInfo>(m_suite, planes);
    QARN_UTF_ASSERT_P(nullptr, !=, (plane_info));
    // One entry is built for each plane, all naming the same image, and they go to the driver in a
    // single call because a disjoint image needs all its planes bound together.
    for (uint32_t plane = 0; plane < planes; ++plane)
    {
        plane_info[plane].sType = VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO;
        plane_info[plane].planeAspect = memory_plane_aspects[plane];
        bind_info[plane].sType = VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO;
        bind_info[plane].pNext = &plane_info[plane];
        bind_info[plane].image = image;
        bind_info[plane].memory = m_planars_info[0].associated_memory[plane];
        /* A disjoint plane's layout offset counts from the start of its binding. */
        bind_info[plane].memoryOffset = 0;
    }
    VKTEST_CHECK_RESULT(
        pfn_vkBindImageMemory2KHR(m_device, m_drm_modifier->drmFormatModifierPlaneCount, bind_info));
}

// Provides the content for a modifier the CPU fill cannot write. The table row is found by
// modifier, format and plane count, and the caller's model is replaced by the one the row was
// encoded with. A missing row fails the test.
void external_memory_dmabuf_test::upload_raw_texture_data(VkFormat format,
                                                          VkSamplerYcbcrModelConversion *model)
{
    const int raw_texture_data_index = find_raw_texture_data(m_drm_modifier->drmFormatModifier, format,
                                                             m_drm_modifier->drmFormatModifierPlaneCount);
    QARN_UTF_ASSERT(raw_texture_data_index != -1,
                    "No data found. Generate new textures with the needed AFBC configuration.");
    const afbc_raw_texture &row = raw_texture_row(raw_texture_data_index);
    /* A row of the table may come without its encoded planes. */
    bool has_data = true;
    for (uint32_t plane = 0; plane < row.plane_count && plane < 3; ++plane)
    {
        // Accumulated over the planes, so one plane with no data or zero length is enough to
        // reject the row.
        has_data &= row.planes[plane].data != nullptr && row.planes[plane].length != 0;
    }
    QARN_UTF_ASSERT(has_data, "No data found. Generate new textures with the needed AFBC configuration.");
    *model = row.model;
    upload_raw_planes(row);
}

// Copies the encoded planes of one row into the first layer's buffers, which must exist and be
// accessible to the CPU. With a single allocation the same buffer is mapped and unmapped once for
// each plane.
void external_memory_dmabuf_test::upload_raw_planes(const afbc_raw_texture &row)
{
    planar_info &layer = m_planars_info[0];
    for (uint32_t plane = 0; plane < layer.plane_count && plane < 3; ++plane)
    {
        const afbc_raw_plane &data = row.planes[plane];
        /* Checked before the mapping, which a fatal check would leave open. */
        QARN_UTF_ASSERT_U(layer.offsets[plane] + data.length, <=, layer.mapped_size[plane],
                          "plane %u of the precompressed texture does not fit its dma-buf", plane);
        void *plane_map = qarn_tpi_map_dma_buf_raw(layer.dmabuf_fd[plane], layer.mapped_size[plane]);
        QARN_UTF_ASSERT(plane_map != MAP_FAILED, "plane %u", plane);
        // The mapping starts at the beginning of the buffer, so the offset is added only for the
        // copy and the unmap below gets the unchanged start address.
        memcpy(static_cast<uint8_t *>(plane_map) + layer.offsets[plane], data.data, data.length);
        qarn_tpi_unmap_dma_buf_raw(layer.dmabuf_fd[plane], plane_map, layer.mapped_size[plane]);
    }
}

// Releases in order of dependence: the image first, then the memory bound to it, then the
// descriptors. The handle is set to null so that destroy() does not find it again. It also serves
// a partly built image after a failed setup, since null memories and negative descriptors are
// skipped.
void external_memory_dmabuf_test::release_dmabuf_image(vktest_image &image)
{
    if (image.m_handle != VK_NULL_HANDLE)
    {
        pfn_vkDestroyImage(m_device, image.m_handle, nullptr);
        image.m_handle = VK_NULL_HANDLE;
    }
    release_planes();
    image.destroy();
}

// Frees each imported memory once through the first layer and clears its copies in the other
// layers. As handles become null and descriptors -1, a second call does nothing.
void external_memory_dmabuf_test::release_planes()
{
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const VkDeviceMemory memory = m_planars_info[0].associated_memory[plane];
        if (memory == VK_NULL_HANDLE)
        {
            continue;
        }
        pfn_vkFreeMemory(m_device, memory, nullptr);
        for (planar_info &layer : m_planars_info)
        {
            if (layer.associated_memory[plane] == memory)
            {
                layer.associated_memory[plane] = VK_NULL_HANDLE;
            }
        }
    }
    // In a single allocation the first layer's pass destroys the shared descriptor and resets it
    // everywhere, so the later layers find nothing left to close.
    for (planar_info &layer : m_planars_info)
    {
        close_layer_descriptors(layer);
    }
}
