/* Private entry points that need no display: format words, window-format texts and the
 * native pixmap identifier mapping. */

#include "qhost_internal.h"

#include <stdio.h>
#include <string.h>

#include <map>

// The first character lands in the lowest byte, and short codes are padded with spaces: 'R', '8',
// ' ', ' ' gives 0x20203852.
#define QHOST_FOURCC(a, b, c, d)                                                                             \
    (static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |         \
     (static_cast<uint32_t>(d) << 24))

namespace
{
/* Format word: bits 23-26 the memory kind (2: linear, CPU-addressable), bits 12-19 the pixel
 * class (187: 32 bits of four 8-bit channels, 64: 16-bit 5-6-5, others below), low byte the
 * channel order. Orders up to 28 are single-plane RGB layouts that a CPU fill can write;
 * YUV words carry the order 0xE0 and their colour code in bits 32-40. */
const uint64_t word_linear = 2ull << 23;
// A class is shifted into place and combined with the memory kind and an order. For RA24 this is
// 0x1000000 | 0xBB000 | 0x08 = 0x10BB008.
const uint64_t class_8888 = 187ull << 12;
const uint64_t class_565 = 64ull << 12;
const uint64_t class_888 = 186ull << 12;
const uint64_t class_1555 = 65ull << 12;
const uint64_t class_4444 = 66ull << 12;
const uint64_t class_8 = 8ull << 12;
const uint64_t order_yuv = 0xE0;
// Added to the index in yuv_fourccs to form the class. The 15 entries take 120 to 134, which keeps
// them apart from the RGB classes and within the eight class bits.
const uint32_t yuv_class_base = 120;
/* Wider channels: 32 bits of 10-bit channels (2-bit or no alpha), 64 bits of half floats. */
const uint64_t class_1010102 = 205ull << 12;
const uint64_t class_fp16 = 211ull << 12;

// Ties a layout to its word. The lookups return pointers into this table, so callers neither free
// nor change them.
struct layout_entry
{
    qhost_rgb_layout layout;
    // Must be unique within the table, because the lookup by word returns the first match.
    uint64_t word;
};

/* Shifts and widths in the order red, green, blue, alpha. */
const layout_entry layouts[] = {
    {{QHOST_FOURCC('A', 'B', '2', '4'), 4, {0, 8, 16, 24}, {8, 8, 8, 8}}, word_linear | class_8888 | 0x00},
    {{QHOST_FOURCC('A', 'R', '2', '4'), 4, {16, 8, 0, 24}, {8, 8, 8, 8}}, word_linear | class_8888 | 0x04},
    {{QHOST_FOURCC('R', 'A', '2', '4'), 4, {24, 16, 8, 0}, {8, 8, 8, 8}}, word_linear | class_8888 | 0x08},
    {{QHOST_FOURCC('B', 'A', '2', '4'), 4, {8, 16, 24, 0}, {8, 8, 8, 8}}, word_linear | class_8888 | 0x0C},
    {{QHOST_FOURCC('X', 'B', '2', '4'), 4, {0, 8, 16, 0}, {8, 8, 8, 0}}, word_linear | class_8888 | 0x10},
    {{QHOST_FOURCC('X', 'R', '2', '4'), 4, {16, 8, 0, 0}, {8, 8, 8, 0}}, word_linear | class_8888 | 0x14},
    {{QHOST_FOURCC('R', 'X', '2', '4'), 4, {24, 16, 8, 0}, {8, 8, 8, 0}}, word_linear | class_8888 | 0x18},
    {{QHOST_FOURCC('B', 'X', '2', '4'), 4, {8, 16, 24, 0}, {8, 8, 8, 0}}, word_linear | class_8888 | 0x1C},
    {{QHOST_FOURCC('R', 'G', '1', '6'), 2, {11, 5, 0, 0}, {5, 6, 5, 0}}, word_linear | class_565 | 0x10},
    {{QHOST_FOURCC('B', 'G', '1', '6'), 2, {0, 5, 11, 0}, {5, 6, 5, 0}}, word_linear | class_565 | 0x14},
    /* Pixmap layouts: 24-bit B, G, R bytes; 1-5-5-5 with alpha on top; 4-4-4-4 with red on top. */
    {{QHOST_FOURCC('R', 'G', '2', '4'), 3, {16, 8, 0, 0}, {8, 8, 8, 0}}, word_linear | class_888 | 0x00},
    {{QHOST_FOURCC('A', 'R', '1', '5'), 2, {10, 5, 0, 15}, {5, 5, 5, 1}}, word_linear | class_1555 | 0x00},
    {{QHOST_FOURCC('R', 'A', '1', '2'), 2, {12, 8, 4, 0}, {4, 4, 4, 4}}, word_linear | class_4444 | 0x00},
    {{QHOST_FOURCC('A', 'B', '3', '0'), 4, {0, 10, 20, 30}, {10, 10, 10, 2}},
     word_linear | class_1010102 | 0x00},
    {{QHOST_FOURCC('A', 'R', '3', '0'), 4, {20, 10, 0, 30}, {10, 10, 10, 2}},
     word_linear | class_1010102 | 0x04},
    {{QHOST_FOURCC('X', 'B', '3', '0'), 4, {0, 10, 20, 0}, {10, 10, 10, 0}},
     word_linear | class_1010102 | 0x10},
    {{QHOST_FOURCC('X', 'R', '3', '0'), 4, {20, 10, 0, 0}, {10, 10, 10, 0}},
     word_linear | class_1010102 | 0x14},
    {{QHOST_FOURCC('A', 'B', '4', 'H'), 8, {0, 16, 32, 48}, {16, 16, 16, 16}},
     word_linear | class_fp16 | 0x00},
};

/* Layouts that pixmaps may have but that the window system neither shows nor renders to. */
const struct
{
    // These formats get a word but no qhost_rgb_layout, so both layout lookups return null for
    // them.
    uint32_t fourcc;
    uint64_t word;
} other_rgb_words[] = {
    {QHOST_FOURCC('R', '8', ' ', ' '), word_linear | class_8 | 0x00},
};

/* Linear YUV layouts; the index gives the class. */
const uint32_t yuv_fourccs[] = {
    QHOST_FOURCC('Y', 'V', '1', '2'), QHOST_FOURCC('Y', 'U', '1', '2'), QHOST_FOURCC('N', 'V', '1', '2'),
    QHOST_FOURCC('N', 'V', '2', '1'), QHOST_FOURCC('N', 'V', '1', '6'), QHOST_FOURCC('Y', 'U', 'Y', 'V'),
    QHOST_FOURCC('A', 'Y', 'U', 'V'), QHOST_FOURCC('Y', '0', 'L', '2'), QHOST_FOURCC('P', '0', '1', '0'),
    QHOST_FOURCC('P', '2', '1', '0'), QHOST_FOURCC('Y', '2', '1', '0'), QHOST_FOURCC('Y', '4', '1', '0'),
    QHOST_FOURCC('N', 'V', '1', '5'), QHOST_FOURCC('Y', 'U', '2', '4'), QHOST_FOURCC('Q', '4', '1', '0'),
};

// A flag on top of the standard's number: 0x10002 is standard 2 in full range.
const uint32_t colour_full_range = 0x10000;

/* BT.601, BT.709 or BT.2020, narrow or full range. */
bool yuv_colour_known(uint32_t color)
{
    // Only the range flag is masked out, so other high bits make the value too large and the code
    // is rejected. A bare 0x10000 leaves 0 and is rejected as well.
    uint32_t standard = color & ~colour_full_range;
    return standard >= 1 && standard <= 3;
}

// Guards both the map pointer, which is created and deleted on demand, and the identifier counter.
pthread_mutex_t pixmap_lock = PTHREAD_MUTEX_INITIALIZER;
// The map does not own the records: removing an identifier leaves its linux_pixmap to whoever
// registered it.
std::map<EGLNativePixmapType, linux_pixmap *> *pixmaps;
// Starts at 1 because the pixmap functions treat 0 as no pixmap. It keeps counting when the map is
// deleted, so a destroyed identifier is not soon given to another pixmap.
EGLNativePixmapType next_pixmap_id = 1;

const EGLNativePixmapType no_pixmap_id = static_cast<EGLNativePixmapType>(-1);

// Reads "0x" and exactly the given number of lower-case digits; upper-case digits are refused
// because printing would not reproduce them. What follows the digits is left to the caller, and
// the value is written only on success. Up to 16 digits fit.
bool parse_hex(const char *text, size_t digits, uint64_t *value)
{
    if (text[0] != '0' || text[1] != 'x')
    {
        return false;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < digits; i++)
    {
        char c = text[2 + i];
        uint64_t digit;
        if (c >= '0' && c <= '9')
        {
            digit = static_cast<uint64_t>(c - '0');
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        }
        else
        {
            return false;
        }
        result = (result << 4) | digit;
    }
    *value = result;
    return true;
}
} // namespace

const qhost_rgb_layout *qhost_rgb_layout_from_fourcc(uint32_t fourcc)
{
    for (const layout_entry &entry : layouts)
    {
        if (entry.layout.fourcc == fourcc)
        {
            return &entry.layout;
        }
    }
    return nullptr;
}

// Compares the whole word, so words of YUV formats and of R8 give null.
const qhost_rgb_layout *qhost_rgb_layout_from_word(uint64_t word)
{
    for (const layout_entry &entry : layouts)
    {
        if (entry.word == word)
        {
            return &entry.layout;
        }
    }
    return nullptr;
}

// Compares addresses, not contents. Only a pointer obtained from one of the two lookups above is
// recognised; a copy of a layout gives 0.
uint64_t qhost_rgb_layout_word(const qhost_rgb_layout *layout)
{
    for (const layout_entry &entry : layouts)
    {
        if (&entry.layout == layout)
        {
            return entry.word;
        }
    }
    return 0;
}

// Builds the word that stands for a format, or 0 if it is not supported. YUV formats require a
// known colour code and RGB formats require none, so a mismatch of the two also gives 0.
extern "C" uint64_t egl_cobj_surface_format_create(uint32_t fourcc, uint64_t modifier, uint32_t color)
{
    if (modifier != 0)
    {
        return 0;
    }
    for (size_t i = 0; i < sizeof(yuv_fourccs) / sizeof(yuv_fourccs[0]); i++)
    {
        if (yuv_fourccs[i] == fourcc)
        {
            if (!yuv_colour_known(color))
            {
                return 0;
            }
            uint64_t standard = color & ~colour_full_range;
            uint64_t full = (color & colour_full_range) != 0 ? 1 : 0;
            // For example, NV12 has index 2 and so class 122. With colour 0x10002 the standard 2
            // goes to bit 32 and the range flag to bit 40, giving 0x1020107A0E0.
            return word_linear | (static_cast<uint64_t>(yuv_class_base + i) << 12) | order_yuv |
                   (standard << 32) | (full << 40);
        }
    }
    if (color != 0)
    {
        return 0;
    }
    const qhost_rgb_layout *layout = qhost_rgb_layout_from_fourcc(fourcc);
    if (layout != nullptr)
    {
        return qhost_rgb_layout_word(layout);
    }
    for (const auto &entry : other_rgb_words)
    {
        if (entry.fourcc == fourcc)
        {
            return entry.word;
        }
    }
    return 0;
}

/* Text form "0x%08x,0x%016llx,0x%08x": fixed width, lower-case hexadecimal, so that parsing
 * and printing again gives the same text. */
extern "C" const char *qarn_dummy_drm_format_to_env_string(uint32_t fourcc, uint64_t modifier, uint32_t color)
{
    // Each thread has its own buffer, and the next call on the same thread overwrites it, so a
    // caller that needs the text for longer must copy it. The text takes 10 + 1 + 18 + 1 + 10 = 40
    // characters plus the terminator.
    static thread_local char text[48];
    snprintf(text, sizeof(text), "0x%08x,0x%016llx,0x%08x", fourcc, static_cast<unsigned long long>(modifier),
             color);
    return text;
}

extern "C" bool qarn_dummy_drm_format_from_env_string(const char *text, uint32_t *fourcc, uint64_t *modifier,
                                                      uint32_t *color)
{
    // The length is checked after the null test and before the fixed positions are read. With
    // commas at 10 and 29, the fields start at 0, 11 and 30.
    if (text == nullptr || fourcc == nullptr || modifier == nullptr || color == nullptr ||
        strlen(text) != 40 || text[10] != ',' || text[29] != ',')
    {
        return false;
    }
    // Parsed into locals first, so the caller's three values are either all set or all left
    // untouched.
    uint64_t parsed_fourcc;
    uint64_t parsed_modifier;
    uint64_t parsed_color;
    if (!parse_hex(text, 8, &parsed_fourcc) || !parse_hex(text + 11, 16, &parsed_modifier) ||
        !parse_hex(text + 30, 8, &parsed_color))
    {
        return false;
    }
    *fourcc = static_cast<uint32_t>(parsed_fourcc);
    *modifier = parsed_modifier;
    *color = static_cast<uint32_t>(parsed_color);
    return true;
}

// Registers the pointer itself, not a copy, so the record must stay alive as long as the
// identifier may be looked up. Registering the same record twice gives two independent
// identifiers.
extern "C" EGLNativePixmapType egl_create_pixmap_ID_mapping(linux_pixmap *pixmap)
{
    if (pixmap == nullptr)
    {
        return no_pixmap_id;
    }
    pthread_mutex_lock(&pixmap_lock);
    if (pixmaps == nullptr)
    {
        pixmaps = new std::map<EGLNativePixmapType, linux_pixmap *>;
    }
    // Taken under the lock, so two threads registering at the same time get different identifiers.
    EGLNativePixmapType id = next_pixmap_id++;
    (*pixmaps)[id] = pixmap;
    pthread_mutex_unlock(&pixmap_lock);
    return id;
}

// Returns null for an unknown identifier. The lock covers the map and not the record, so the
// caller must make sure the record is not freed while the returned pointer is in use.
extern "C" linux_pixmap *egl_lookup_pixmap_ID_mapping(EGLNativePixmapType id)
{
    linux_pixmap *pixmap = nullptr;
    pthread_mutex_lock(&pixmap_lock);
    if (pixmaps != nullptr)
    {
        auto found = pixmaps->find(id);
        if (found != pixmaps->end())
        {
            pixmap = found->second;
        }
    }
    pthread_mutex_unlock(&pixmap_lock);
    return pixmap;
}

extern "C" EGLBoolean egl_destroy_pixmap_ID_mapping(EGLNativePixmapType id)
{
    EGLBoolean removed = EGL_FALSE;
    pthread_mutex_lock(&pixmap_lock);
    // erase reports how many entries it removed, so an unknown or already destroyed identifier
    // gives EGL_FALSE.
    if (pixmaps != nullptr && pixmaps->erase(id) == 1)
    {
        removed = EGL_TRUE;
        if (pixmaps->empty())
        {
            // Deleting the map with its last entry leaves no allocation behind once all pixmaps
            // are unregistered. The pointer must be cleared so that the next registration creates
            // a new map.
            delete pixmaps;
            pixmaps = nullptr;
        }
    }
    pthread_mutex_unlock(&pixmap_lock);
    return removed;
}
