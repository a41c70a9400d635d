/* GPU properties: reading the kernel's property stream into base_gpu_props, and the rule
 * that decides whether this build may drive the GPU. */
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include "qarn_base_internal.h"
#include "cdbg.h"

namespace
{

// Turns the kernel's packed key and value stream into the fixed properties record and decides
// whether the GPU matches this build. basep_gpuprops_read asks for the stream size, fetches the
// stream into a temporary buffer, decodes it through the key table and then counts the mask bits.
// Each table row gives a key, a byte offset in the record and the width to store, so a new
// property needs a record field and a row but no decoding code. The compatibility check reads the
// decoded record and must therefore run after a successful read.
struct basep_gpuprop_row
{
    uint32_t key;
    uint64_t position;
    uint32_t width;
};

// Takes offset and width from the field itself, so the record and not the stream decides how many
// bytes are stored.
#define BASEP_ROW(key, field)                                                                                \
    {                                                                                                        \
        key, offsetof(base_gpu_props, field), sizeof(((base_gpu_props *)0)->field)                           \
    }
// One element of an array field: key 10 is element 2 of key8_11, which starts at byte 16, so it is
// stored at 16 + 2 * 4 = 24 with width 4.
#define BASEP_ROW_AT(key, field, index)                                                                      \
    {                                                                                                        \
        key, offsetof(base_gpu_props, field) + (index) * sizeof(((base_gpu_props *)0)->field[0]),            \
            sizeof(((base_gpu_props *)0)->field[0])                                                          \
    }
// Covers only the 8-byte mask of a 16-byte element. Key 66 goes to 304 + 2 * 16 = 336, and the bit
// count at 344 is left for basep_gpuprops_count_masks.
#define BASEP_MASK_ROW(key)                                                                                  \
    {                                                                                                        \
        key, offsetof(base_gpu_props, key64_79) + ((key)-64) * sizeof(base_gpu_props_mask), sizeof(uint64_t) \
    }

/* The library's key table, in its own order. */
const basep_gpuprop_row basep_gpuprop_table[] = {
    BASEP_ROW(1, product_id),
    BASEP_ROW(2, version_status),
    BASEP_ROW(3, minor_revision),
    BASEP_ROW(4, major_revision),
    BASEP_ROW(6, key6),
    BASEP_ROW_AT(8, key8_11, 0),
    BASEP_ROW_AT(9, key8_11, 1),
    BASEP_ROW_AT(10, key8_11, 2),
    BASEP_ROW_AT(11, key8_11, 3),
    BASEP_ROW(80, key80),
    BASEP_ROW(12, key12),
    BASEP_ROW(82, key82),
    BASEP_ROW_AT(13, key13_15, 0),
    BASEP_ROW_AT(14, key13_15, 1),
    BASEP_ROW_AT(15, key13_15, 2),
    BASEP_ROW_AT(16, key16_20, 0),
    BASEP_ROW_AT(17, key16_20, 1),
    BASEP_ROW_AT(18, key16_20, 2),
    BASEP_ROW_AT(19, key16_20, 3),
    BASEP_ROW_AT(20, key16_20, 4),
    BASEP_ROW(21, key21),
    BASEP_ROW_AT(22, key22_24, 0),
    BASEP_ROW_AT(23, key22_24, 1),
    BASEP_ROW_AT(24, key22_24, 2),
    BASEP_ROW(84, key84),
    BASEP_ROW_AT(25, key25_28, 0),
    BASEP_ROW_AT(26, key25_28, 1),
    BASEP_ROW_AT(27, key25_28, 2),
    BASEP_ROW_AT(28, key25_28, 3),
    BASEP_ROW_AT(29, key29_54, 0),
    BASEP_ROW_AT(30, key29_54, 1),
    BASEP_ROW_AT(31, key29_54, 2),
    BASEP_ROW_AT(32, key29_54, 3),
    BASEP_ROW_AT(33, key29_54, 4),
    BASEP_ROW_AT(34, key29_54, 5),
    BASEP_ROW_AT(35, key29_54, 6),
    BASEP_ROW_AT(36, key29_54, 7),
    BASEP_ROW_AT(37, key29_54, 8),
    BASEP_ROW_AT(38, key29_54, 9),
    BASEP_ROW_AT(39, key29_54, 10),
    BASEP_ROW_AT(40, key29_54, 11),
    BASEP_ROW_AT(41, key29_54, 12),
    BASEP_ROW_AT(42, key29_54, 13),
    BASEP_ROW_AT(43, key29_54, 14),
    BASEP_ROW_AT(44, key29_54, 15),
    BASEP_ROW_AT(45, key29_54, 16),
    BASEP_ROW_AT(46, key29_54, 17),
    BASEP_ROW_AT(47, key29_54, 18),
    BASEP_ROW_AT(48, key29_54, 19),
    BASEP_ROW_AT(49, key29_54, 20),
    BASEP_ROW_AT(50, key29_54, 21),
    BASEP_ROW_AT(51, key29_54, 22),
    BASEP_ROW_AT(52, key29_54, 23),
    BASEP_ROW_AT(53, key29_54, 24),
    BASEP_ROW_AT(54, key29_54, 25),
    BASEP_ROW(81, key81),
    BASEP_ROW(55, key55),
    BASEP_ROW_AT(56, key56_59, 0),
    BASEP_ROW_AT(57, key56_59, 1),
    BASEP_ROW_AT(58, key56_59, 2),
    BASEP_ROW_AT(59, key56_59, 3),
    BASEP_ROW(83, key83),
    BASEP_ROW(60, key60),
    BASEP_ROW_AT(61, key61_63, 0),
    BASEP_ROW_AT(62, key61_63, 1),
    BASEP_ROW_AT(63, key61_63, 2),
    BASEP_MASK_ROW(64),
    BASEP_MASK_ROW(65),
    BASEP_MASK_ROW(66),
    BASEP_MASK_ROW(67),
    BASEP_MASK_ROW(68),
    BASEP_MASK_ROW(69),
    BASEP_MASK_ROW(70),
    BASEP_MASK_ROW(71),
    BASEP_MASK_ROW(72),
    BASEP_MASK_ROW(73),
    BASEP_MASK_ROW(74),
    BASEP_MASK_ROW(75),
    BASEP_MASK_ROW(76),
    BASEP_MASK_ROW(77),
    BASEP_MASK_ROW(78),
    BASEP_MASK_ROW(79),
};
// Keys 1 to 84 without 5 and 7. The assertion counts rows, so it catches a lost row but not a key
// entered twice in place of another.
static_assert(sizeof(basep_gpuprop_table) / sizeof(basep_gpuprop_table[0]) == 82, "82 keys");

/* Product and version this build drives: product identifier under the mask, revision r0p0,
 * version status up to 15. */
const uint32_t basep_ddk_product_id = 0x90010000u;
// Compared with the product identifier after masking; the longer constant above is used only in
// the error message.
const uint32_t basep_ddk_product_match = 0x9001u;
// Ignores the two middle hex digits of the low half and everything above it: 0x9231 masks to
// 0x9001 and matches, 0x9002 does not.
const uint32_t basep_ddk_product_mask = 0xf00fu;
const uint32_t basep_ddk_status_last = 15u;

// Builds the value byte by byte because stream entries are unaligned. Width is at most 8; the
// bytes 06 00 00 00 give 6, which is key 1 with a 4-byte value.
uint64_t basep_read_le(const uint8_t *bytes, uint32_t width)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; i++)
    {
        value |= (uint64_t)bytes[i] << (8 * i);
    }
    return value;
}

// Keeps the low bytes when the field is narrower than the value, so 0x12345 in a 2-byte field
// becomes 0x2345, and fills a wider field with zeros.
void basep_store_le(uint8_t *bytes, uint32_t width, uint64_t value)
{
    for (uint32_t i = 0; i < width; i++)
    {
        bytes[i] = (uint8_t)(value >> (8 * i));
    }
}

} // namespace

// Walks the entries in order and writes only fields whose keys occur. If a key occurs twice, the
// later value stays.
void basep_gpuprops_decode(base_gpu_props *props, const uint8_t *stream, size_t written, size_t buffer_size)
{
    /* The kernel's count is not trusted beyond the buffer it was given. */
    const size_t end = written < buffer_size ? written : buffer_size;
    uint8_t *record = reinterpret_cast<uint8_t *>(props);
    size_t position = 0;
    // The position never passes the end, so the unsigned difference cannot wrap; fewer than four
    // remaining bytes cannot hold a key word.
    while (end - position >= 4)
    {
        const uint32_t word = (uint32_t)basep_read_le(stream + position, 4);
        const uint32_t size = BASEP_GPUPROP_VALUE_SIZE(word);
        // With 10 bytes left, an 8-byte value has only 10 - 4 = 6 bytes available and is not read.
        if (end - position - 4 < size)
        {
            break; /* the last entry is cut short: dropped */
        }
        const uint64_t value = basep_read_le(stream + position + 4, size);
        const uint32_t key = BASEP_GPUPROP_KEY_OF(word);
        for (const basep_gpuprop_row &row : basep_gpuprop_table)
        {
            if (row.key == key)
            {
                basep_store_le(record + row.position, row.width, value);
            }
        }
        // Also advances past a key without a row, so properties unknown to the table do not
        // disturb the entries after them.
        position += 4 + size;
    }
}

// Must follow the decoding, which supplies the masks. A mask of 0xf0f gets the count 8.
void basep_gpuprops_count_masks(base_gpu_props *props)
{
    for (base_gpu_props_mask &mask : props->key64_79)
    {
        mask.popcount = (uint16_t)__builtin_popcountll(mask.mask);
    }
}

int basep_ioctl_read_gpu_props(basep_device *device, basep_ioctl_get_gpuprops *argument)
{
    return ioctl(device->fd, BASEP_IOCTL_GET_GPUPROPS, argument);
}

// Returns failure if either request or the allocation fails, and touches the record only after
// both requests succeeded.
int basep_gpuprops_read(base_context *context)
{
    basep_ioctl_get_gpuprops argument = {};
    // The zeroed argument offers no buffer, and the return value is taken as the size to allocate.
    const int size = basep_ioctl_read_gpu_props(&context->device, &argument);
    if (size < 0)
    {
        return BASE_ERROR_FAILURE;
    }
    /* At least one byte, so that an empty stream still gets a buffer of its own. */
    uint8_t *buffer = static_cast<uint8_t *>(malloc(size > 0 ? (size_t)size : 1));
    if (buffer == NULL)
    {
        return BASE_ERROR_FAILURE;
    }
    argument.buffer = (uint64_t)(uintptr_t)buffer;
    argument.size = (uint32_t)size;
    argument.flags = 0;
    // This second count may differ from the first, so both are passed on and the decoder stops at
    // the smaller.
    const int written = basep_ioctl_read_gpu_props(&context->device, &argument);
    if (written < 0)
    {
        free(buffer);
        return BASE_ERROR_FAILURE;
    }
    basep_gpuprops_decode(&context->gpu_props, buffer, (size_t)written, (size_t)size);
    free(buffer);
    basep_gpuprops_count_masks(&context->gpu_props);
    return BASE_OK;
}

// Needs the product and the exact revision r0p0 to match, with a status from 0 to 15; status 16 is
// refused. The answer does not depend on report, whose bit 0 only enables the message.
bool basep_ddk_compatibility_check(const base_context *context, uint32_t report, uint32_t instance)
{
    const base_gpu_props *props = &context->gpu_props;
    const bool compatible = (props->product_id & basep_ddk_product_mask) == basep_ddk_product_match &&
                            props->major_revision == 0 && props->minor_revision == 0 &&
                            props->version_status <= basep_ddk_status_last;
    if (!compatible && (report & 1u))
    {
        cdbg_print_error(
            "ERROR: The DDK (built for 0x%x r%dp%d status range [%d..%d]) is not compatible with "
            "this Qarn GPU device, %s%u detected as 0x%x r%dp%d status %d.",
            basep_ddk_product_id, 0, 0, 0, (int)basep_ddk_status_last, BASEP_DEVICE_NAME_PREFIX, instance,
            props->product_id, (int)props->major_revision, (int)props->minor_revision,
            (int)props->version_status);
    }
    return compatible;
}
