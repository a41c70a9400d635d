/* Property stream decoding into base_gpu_props, and the compatibility rule. */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qarn_base_internal.h"
#include "qarn_test_capture.h"

namespace
{

// Builds a property stream in memory: entries sit back to back, each a four-byte key word followed
// by its value, both low byte first, with no padding. A U16 entry takes 6 bytes and a U64 entry
// 12.
struct stream_builder
{
    std::vector<uint8_t> bytes;
    // Returns the builder so that entries can be chained; their order in the stream is the order
    // of the calls. Value bits above the chosen size are dropped.
    stream_builder &put(uint32_t key, uint32_t size_code, uint64_t value)
    {
        const uint32_t word = BASEP_GPUPROP_KEY_WORD(key, size_code);
        for (int i = 0; i < 4; i++)
        {
            bytes.push_back((uint8_t)(word >> (8 * i)));
        }
        // The size code is the base-2 logarithm of the value's byte count, so it must not exceed
        // 3: a larger one would shift the 64-bit value by 64 or more.
        for (uint32_t i = 0; i < (1u << size_code); i++)
        {
            bytes.push_back((uint8_t)(value >> (8 * i)));
        }
        return *this;
    }
};

/* A record filled with a pattern, so that a field the stream does not reach shows it kept
 * what the caller's storage held. */
base_gpu_props patterned()
{
    base_gpu_props props;
    memset(&props, 0xa5, sizeof(props));
    return props;
}

// Passes the stream's size both as bytes written and as buffer size, so neither limit cuts
// anything. The test of those limits calls the decoder directly.
void decode(base_gpu_props *props, const std::vector<uint8_t> &stream)
{
    basep_gpuprops_decode(props, stream.data(), stream.size(), stream.size());
}

TEST(GpuPropsDecode, SizeCodesCutOrWidenToTheFieldWidth)
{
    base_gpu_props props = patterned();
    stream_builder stream;
    // The entry's size and the field's width differ in the first four entries. The last three
    // match their fields and are put out of key order, so the index must come from the key and not
    // from the place in the stream.
    stream
        .put(1, BASEP_GPUPROP_SIZE_U64, 0x1122334455667788ull) /* u32 field: low 32 bits */
        .put(2, BASEP_GPUPROP_SIZE_U8, 0x7f)                   /* u16 field widened */
        .put(82, BASEP_GPUPROP_SIZE_U32, 0xdeadbe42)           /* u8 field: low byte */
        .put(12, BASEP_GPUPROP_SIZE_U16, 0xbeef)               /* u64 field widened */
        .put(54, BASEP_GPUPROP_SIZE_U32, 0x54545454)
        .put(29, BASEP_GPUPROP_SIZE_U32, 0x29292929)
        .put(63, BASEP_GPUPROP_SIZE_U32, 0x63636363);
    decode(&props, stream.bytes);
    EXPECT_EQ(props.product_id, 0x55667788u);
    EXPECT_EQ(props.version_status, 0x7fu);
    EXPECT_EQ(props.key82, 0x42u);
    EXPECT_EQ(props.key12, 0xbeefu);
    EXPECT_EQ(props.key29_54[0], 0x29292929u);
    // Index 25 is 54 - 29: the array holds consecutive keys starting at 29. In the same way key 63
    // is index 2 of the array starting at 61.
    EXPECT_EQ(props.key29_54[25], 0x54545454u);
    EXPECT_EQ(props.key61_63[2], 0x63636363u);
    /* Neighbours of the written fields keep the pattern. */
    EXPECT_EQ(props.minor_revision, 0xa5a5u);
    EXPECT_EQ(props.pad2[0], 0xa5u);
    // Key 81 sits at position 240, directly after the last element of the key 29 to 54 array, so a
    // store running past that array would show here.
    EXPECT_EQ(props.key81, 0xa5a5a5a5u);
}

TEST(GpuPropsDecode, EveryKeyLandsAtItsPosition)
{
    /* Each key's value is its own number in every byte: the field at each position must show
     * the key of its row. */
    const struct
    {
        uint32_t key;
        size_t position;
        size_t width;
    } rows[] = {{1, 0, 4},    {2, 4, 2},    {3, 6, 2},    {4, 8, 2},    {6, 12, 4},   {8, 16, 4},
                {11, 28, 4},  {80, 32, 4},  {12, 40, 8},  {82, 48, 1},  {13, 56, 1},  {15, 58, 1},
                {16, 72, 4},  {20, 88, 4},  {21, 92, 2},  {22, 94, 1},  {24, 96, 1},  {84, 100, 4},
                {25, 104, 8}, {28, 128, 8}, {29, 136, 4}, {54, 236, 4}, {81, 240, 4}, {55, 244, 4},
                {56, 252, 4}, {59, 264, 4}, {60, 268, 4}, {83, 272, 4}, {61, 288, 4}, {63, 296, 4},
                {64, 304, 8}, {79, 544, 8}};
    base_gpu_props props;
    // Zeroed rather than patterned, because the gap check below expects untouched bytes to read 0.
    memset(&props, 0, sizeof(props));
    stream_builder stream;
    for (uint32_t key = 1; key <= 84; key++)
    {
        // Multiplying by the key gives eight equal bytes without a carry, as 84 still fits in one
        // byte: key 84 becomes 0x5454545454545454. Every value is sent as U64, so narrower fields
        // also have to cut it.
        stream.put(key, BASEP_GPUPROP_SIZE_U64, 0x0101010101010101ull * key);
    }
    decode(&props, stream.bytes);
    const uint8_t *record = reinterpret_cast<const uint8_t *>(&props);
    for (const auto &row : rows)
    {
        for (size_t i = 0; i < row.width; i++)
        {
            EXPECT_EQ(record[row.position + i], row.key) << "key " << row.key << " byte " << i;
        }
    }
    /* Keys 5 and 7 have no row; the popcount slots and the gaps stay untouched. */
    for (size_t gap : {10u, 36u, 49u, 59u, 248u, 276u, 300u, 312u, 552u})
    {
        EXPECT_EQ(record[gap], 0u) << "position " << gap;
    }
}

TEST(GpuPropsDecode, UnknownKeysAreSkippedAndTheLaterDuplicateWins)
{
    base_gpu_props props = patterned();
    const base_gpu_props before = props;
    stream_builder stream;
    stream.put(5, BASEP_GPUPROP_SIZE_U32, 1)
        .put(7, BASEP_GPUPROP_SIZE_U64, 2)
        .put(85, BASEP_GPUPROP_SIZE_U16, 3);
    decode(&props, stream.bytes);
    // Comparing the whole record shows that an unknown key changes nothing anywhere, not only in
    // the named fields.
    EXPECT_EQ(memcmp(&props, &before, sizeof(props)), 0);

    // The three unknown entries are still at the front of the stream, so key 1 is reached only if
    // each was skipped by its full size. Of its two values the later one, 0x9001, must remain.
    stream.put(1, BASEP_GPUPROP_SIZE_U32, 0x9004)
        .put(1000, BASEP_GPUPROP_SIZE_U8, 9)
        .put(1, BASEP_GPUPROP_SIZE_U32, 0x9001);
    decode(&props, stream.bytes);
    EXPECT_EQ(props.product_id, 0x9001u);
}

TEST(GpuPropsDecode, MaskPopcounts)
{
    base_gpu_props props = patterned();
    stream_builder stream;
    // 0xF0 has four bits set. Key 70 sends a single zero byte, which must clear all eight bytes of
    // its patterned mask for its count to be 0.
    stream.put(64, BASEP_GPUPROP_SIZE_U64, 0xF0)
        .put(79, BASEP_GPUPROP_SIZE_U64, ~0ull)
        .put(70, BASEP_GPUPROP_SIZE_U8, 0);
    decode(&props, stream.bytes);
    // Decoding leaves the counts alone, so this has to run after it.
    basep_gpuprops_count_masks(&props);
    uint16_t at_312;
    // Reads the count by raw position, right behind the eight-byte mask at 304, to pin the
    // record's layout as well as the value.
    memcpy(&at_312, reinterpret_cast<const uint8_t *>(&props) + 312, 2);
    EXPECT_EQ(at_312, 4u);
    EXPECT_EQ(props.key64_79[15].popcount, 64u);
    EXPECT_EQ(props.key64_79[6].popcount, 0u);
    /* A mask that did not come keeps the caller's bits, and is counted all the same. */
    EXPECT_EQ(props.key64_79[1].popcount, __builtin_popcountll(0xa5a5a5a5a5a5a5a5ull));
}

TEST(GpuPropsDecode, NeverReadsPastTheWrittenBytesOrTheBuffer)
{
    stream_builder stream;
    stream.put(2, BASEP_GPUPROP_SIZE_U16, 7).put(4, BASEP_GPUPROP_SIZE_U64, 1);
    /* Cut the last entry: its key word and 3 of its 8 value bytes. */
    const size_t cut = stream.bytes.size() - 5;
    /* Bytes beyond the end hold an entry that must not be seen. */
    stream.put(1, BASEP_GPUPROP_SIZE_U32, 0x1234);

    // The decoder must stop at the smaller of the two lengths. With a full stream of 26 bytes the
    // pairs are 13 and 26, 26 and 13, and 4122 and 13, so the limit is 13 each time.
    struct
    {
        size_t written;
        size_t buffer;
    } cases[] = {{cut, stream.bytes.size()}, {stream.bytes.size(), cut}, {stream.bytes.size() + 4096, cut}};
    for (const auto &c : cases)
    {
        base_gpu_props props = patterned();
        basep_gpuprops_decode(&props, stream.bytes.data(), c.written, c.buffer);
        EXPECT_EQ(props.version_status, 7u);
        EXPECT_EQ(props.major_revision, 0xa5a5u) << "the cut entry is dropped";
        EXPECT_EQ(props.product_id, 0xa5a5a5a5u) << "read past the end";
    }

    // Lengths 0 to 3 cannot hold even a key word, so the record must stay as it was.
    for (size_t length = 0; length < 4; length++)
    {
        base_gpu_props props = patterned();
        const base_gpu_props before = props;
        basep_gpuprops_decode(&props, stream.bytes.data(), length, length);
        EXPECT_EQ(memcmp(&props, &before, sizeof(props)), 0) << length;
    }
}

base_context context_with(uint32_t product, uint16_t major, uint16_t minor, uint16_t status)
{
    base_context context;
    memset(&context, 0, sizeof(context));
    context.gpu_props.product_id = product;
    context.gpu_props.major_revision = major;
    context.gpu_props.minor_revision = minor;
    context.gpu_props.version_status = status;
    return context;
}

TEST(DdkCompatibility, ProductMaskRevisionAndStatus)
{
    // The rows fit a product compared under the mask 0xf00f with 0x9001: 0x19001 and 0x9ff1 differ
    // only in ignored bits, 0x9004 and 0x8001 in compared ones. The revision must be r0p0 and the
    // status at most 15.
    const struct
    {
        uint32_t product;
        uint16_t major;
        uint16_t minor;
        uint16_t status;
        bool compatible;
    } cases[] = {
        {0x9001, 0, 0, 0, true},      {0x9001, 0, 0, 15, true}, {0x9001, 0, 0, 16, false},
        {0x19001, 0, 0, 3, true},     {0x9ff1, 0, 0, 0, true},  {0x9004, 0, 0, 0, false},
        {0x8001, 0, 0, 0, false},     {0x9001, 1, 0, 0, false}, {0x9001, 0, 1, 0, false},
        {0x90010000, 0, 0, 0, false},
    };
    for (const auto &c : cases)
    {
        const base_context context = context_with(c.product, c.major, c.minor, c.status);
        qarn_test_capture captured_err(STDERR_FILENO);
        EXPECT_EQ(basep_ddk_compatibility_check(&context, 0, 0), c.compatible) << std::hex << c.product;
        EXPECT_EQ(captured_err.finish(), "") << "printed without report";
    }
}

TEST(DdkCompatibility, RefusalMessage)
{
    // Both the product and the major revision are wrong here, yet a single message covers them.
    // The second argument of the check turns the message on.
    const base_context context = context_with(0x9002, 1, 0, 3);
    qarn_test_capture captured_err(STDERR_FILENO);
    EXPECT_FALSE(basep_ddk_compatibility_check(&context, 1, 0));
    EXPECT_EQ(
        captured_err.finish(),
        "ERROR: The DDK (built for 0x90010000 r0p0 status range [0..15]) is not compatible with this Qarn "
        "GPU device, /dev/qarn0 detected as 0x9002 r1p0 status 3.\n");

    const base_context good = context_with(0x9001, 0, 0, 0);
    qarn_test_capture captured_err_2(STDERR_FILENO);
    EXPECT_TRUE(basep_ddk_compatibility_check(&good, 1, 0));
    EXPECT_EQ(captured_err_2.finish(), "");
}

} // namespace
