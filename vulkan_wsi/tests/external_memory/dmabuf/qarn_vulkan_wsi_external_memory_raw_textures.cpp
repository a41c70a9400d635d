/* The precompressed-texture table, its key rule, and the description of DRM format
 * modifiers in the info log. */

#include "qarn_vulkan_wsi_external_memory_raw_textures.h"

#include "qarn_tpi_assert.h"
#include "qarn_utf.h"

namespace
{
// Matches a DRM format modifier to a row of precompressed planes and describes modifiers in the
// info log. A lookup first reduces the modifier to a key that keeps the bits its kind makes
// significant, then scans the table for a row with that key, the same format and the same plane
// count. The index it yields is what raw_texture_row takes. Both the key rule and the log text
// branch on the kind held in the top twelve bits. The table is constant, so the functions share no
// changing state and need no set-up.
const uint64_t modifier_kind_shift = 52;
// The kinds are compared after the shift, so they are twelve-bit values: 0x0800000000000141 >> 52
// is 0x080, an AFBC modifier.
const uint64_t kind_afbc = 0x080;
const uint64_t kind_afrc = 0x082;

/* Block size, SPLIT, SPARSE and TILED: what changes the layout of the data. */
const uint64_t afbc_key_bits = 0x16f;
// The same bit means TILED in an AFBC modifier, so it can be read as SCAN only once the kind is
// known.
const uint64_t afrc_scan_bit = 0x100;

const afbc_raw_plane no_plane = {nullptr, 0};

/* The encoded planes depend on the compressed layouts of the target GPU and are supplied with
 * the target's build; this build carries none, so every row's planes stay {nullptr, 0} and an
 * upload treats such a row as having no data. */
const afbc_raw_texture raw_textures[] = {
    {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
     0x141,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
     0x141,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16,
     0x141,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16,
     0x141,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    /* Shares its plane with the 2-plane 4:2:0 row above. */
    {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
     0x141,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
     0x41,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
     0x41,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16,
     0x41,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16,
     0x41,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    /* Shares its plane with the 2-plane 4:2:0 row above. */
    {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
     0x41,
     1,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601},
    {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
     0x123,
     3,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709},
    {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
     0x123,
     2,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709},
    {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
     0x12,
     2,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16,
     0x111,
     2,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020},
    {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16,
     0x23,
     2,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020},
    {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM,
     0x133,
     3,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709},
    {VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16,
     0x11,
     3,
     {no_plane, no_plane, no_plane},
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020},
};
const int raw_texture_count = (int)(sizeof(raw_textures) / sizeof(raw_textures[0]));
// A row added or removed has to change this number too. Its modifier must be stored already
// masked, or no key can equal it.
static_assert(sizeof(raw_textures) / sizeof(raw_textures[0]) == 17, "one row per precompressed texture");

uint64_t modifier_kind(uint64_t modifier)
{
    return modifier >> modifier_kind_shift;
}

// The kind bits are dropped from AFBC and AFRC keys, which is why the table rows hold small
// numbers. plane_count matters only for AFRC, where it decides how many nibbles are kept.
uint64_t masked_key(uint64_t modifier, uint64_t plane_count)
{
    if (drm_modifier_is_afbc(modifier))
    {
        // YTR, CBR and SC fall away here: low bits 0x151 (16x16, YTR, SPARSE, TILED) give 0x151 &
        // 0x16f = 0x141, the same key as without YTR.
        return modifier & afbc_key_bits;
    }
    if (drm_modifier_is_afrc(modifier))
    {
        uint64_t key = modifier & afrc_scan_bit;
        /* Plane i's nibble is bits 4i..4i+3; no row has more than 3 planes, so stopping at
         * 16 (where the shift would leave the word) changes no result. */
        for (uint64_t plane = 0; plane < plane_count && plane < 16; plane++)
        {
            // With two planes and low bits 0x123, SCAN gives 0x100, plane 0 adds 0x3 and plane 1
            // adds 0x20, so the key is 0x123.
            key |= modifier & (0xfull << (4 * plane));
        }
        return key;
    }
    // LINEAR (0) comes through here and finds nothing, because no row has the key 0.
    return modifier;
}

// A code outside 1 to 3 prints nothing, so a plane whose nibble is 0 leaves no line in the log.
void print_afrc_coding_unit(int plane, uint64_t code)
{
    switch (code)
    {
    case 1:
        qarn_utf_log_info("\tplane_%i_coding_unit_size = 16\n", plane);
        break;
    case 2:
        qarn_utf_log_info("\tplane_%i_coding_unit_size = 24\n", plane);
        break;
    case 3:
        qarn_utf_log_info("\tplane_%i_coding_unit_size = 32\n", plane);
        break;
    default:
        break;
    }
}
} // namespace

bool drm_modifier_is_afbc(uint64_t modifier)
{
    return modifier_kind(modifier) == kind_afbc;
}

bool drm_modifier_is_afrc(uint64_t modifier)
{
    return modifier_kind(modifier) == kind_afrc;
}

// Format, key and plane count must all match. No two rows share all three, so the row order does
// not affect the result. For VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, an AFBC key of 0x41 with one
// plane gives index 5, while the same key with two planes gives -1. A match does not promise data,
// since the row's planes may be null.
int find_raw_texture_data(uint64_t modifier, VkFormat format, uint64_t plane_count)
{
    const uint64_t key = masked_key(modifier, plane_count);
    for (int index = 0; index < raw_texture_count; index++)
    {
        const afbc_raw_texture &row = raw_textures[index];
        if (row.format == format && row.modifier == key && row.plane_count == plane_count)
        {
            return index;
        }
    }
    return -1;
}

const afbc_raw_texture &raw_texture_row(int index)
{
    // The -1 of a failed lookup is out of range, so callers test for it before they come here. The
    // reference points into the static table and stays valid for the whole run.
    QARN_TPI_ASSERT(index >= 0 && index < raw_texture_count);
    return raw_textures[index];
}

// A modifier that is neither LINEAR, AFRC nor AFBC gets the first line with its value and nothing
// more.
void print_drm_format_modifier(uint64_t modifier)
{
    qarn_utf_log_info("DRM format modifier %lx: \n", (unsigned long)modifier);
    if (modifier == 0)
    {
        qarn_utf_log_info("\ttype = LINEAR\n");
    }
    else if (drm_modifier_is_afrc(modifier))
    {
        qarn_utf_log_info("\ttype = AFRC\n");
        print_afrc_coding_unit(0, modifier & 0xf);
        print_afrc_coding_unit(1, (modifier >> 4) & 0xf);
        if ((modifier & afrc_scan_bit) != 0)
        {
            qarn_utf_log_info("\tAFRC_FORMAT_MOD_LAYOUT_SCAN\n");
        }
    }
    else if (drm_modifier_is_afbc(modifier))
    {
        qarn_utf_log_info("\ttype = AFBC\n");
        // The low nibble is a number and not a set of flags: 3 means 64x4, not 1 and 2 together.
        // It therefore needs a switch, unlike the single bits below.
        switch (modifier & 0xf)
        {
        case 1:
            qarn_utf_log_info("\tblock_size = 16x16\n");
            break;
        case 2:
            qarn_utf_log_info("\tblock_size = 32x8\n");
            break;
        case 3:
            qarn_utf_log_info("\tblock_size = 64x4\n");
            break;
        case 4:
            qarn_utf_log_info("\tblock_size = 32x8_64x4\n");
            break;
        default:
            break;
        }
        /* TILED is printed after SC although its bit is lower. */
        const struct
        {
            uint64_t bit;
            const char *line;
        } flags[] = {
            {0x10, "\tAFBC_FORMAT_MOD_YTR\n"},    {0x20, "\tAFBC_FORMAT_MOD_SPLIT\n"},
            {0x40, "\tAFBC_FORMAT_MOD_SPARSE\n"}, {0x80, "\tAFBC_FORMAT_MOD_CBR\n"},
            {0x200, "\tAFBC_FORMAT_MOD_SC\n"},    {0x100, "\tAFBC_FORMAT_MOD_TILED\n"},
        };
        // Each bit is tested on its own, so several lines can follow the block size: low bits
        // 0x141 print 16x16, then SPARSE, then TILED.
        for (const auto &flag : flags)
        {
            if ((modifier & flag.bit) != 0)
            {
                qarn_utf_log_info("%s", flag.line);
            }
        }
    }
}
