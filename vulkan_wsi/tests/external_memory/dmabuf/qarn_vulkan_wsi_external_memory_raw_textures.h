#ifndef QARN_VULKAN_WSI_EXTERNAL_MEMORY_RAW_TEXTURES_H
#define QARN_VULKAN_WSI_EXTERNAL_MEMORY_RAW_TEXTURES_H

/* Ready-made compressed planes of the YUV tests' 64 x 64 quadrant picture, for images whose
 * driver chose an AFBC or AFRC modifier (the CPU cannot fill those), with the key by which a
 * row is found, and the info-log description of a DRM format modifier. */

#include <stdint.h>

#include <vulkan/vulkan.h>

/* One compressed plane; {nullptr, 0} beyond the row's plane count, and for every plane of a
 * row whose data this build does not carry. */
struct afbc_raw_plane
{
    const uint8_t *data;
    uint64_t length;
};

struct afbc_raw_texture
{
    VkFormat format;
    /* Masked as find_raw_texture_data masks its key. */
    uint64_t modifier;
    uint64_t plane_count;
    afbc_raw_plane planes[3];
    /* The YCbCr model the data was encoded with. */
    VkSamplerYcbcrModelConversion model;
};

/* Top 12 bits of a DRM format modifier tell its kind. */
bool drm_modifier_is_afbc(uint64_t modifier);
bool drm_modifier_is_afrc(uint64_t modifier);

/* Index of the first row whose format, masked modifier and plane count equal the key, or -1.
 * AFBC modifiers keep only their block size, SPLIT, SPARSE and TILED bits (0x16f); AFRC
 * modifiers keep the coding-unit nibble of each plane below plane_count and the SCAN bit
 * (0x100); any other modifier is compared unchanged. */
int find_raw_texture_data(uint64_t modifier, VkFormat format, uint64_t plane_count);

/* The row at an index find_raw_texture_data returned. */
const afbc_raw_texture &raw_texture_row(int index);

/* Info-log lines naming the modifier's kind and fields (qarn_utf_log_info). */
void print_drm_format_modifier(uint64_t modifier);

#endif
