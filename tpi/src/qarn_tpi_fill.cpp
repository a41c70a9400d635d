/* Image fills: the dispatcher, packed RGB, half float, block-linear tiles and every linear
 * YUV layout, with the colour transforms they share with the pixel checks. Colour maths
 * uses explicit fused multiply-adds so that every architecture produces the same bytes. */

#include "qarn_tpi_fill.h"

#include "qarn_tpi.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

/* ---- colour-mask table ---------------------------------------------------------------- */

struct color_mask_table
{
    // Indexed by format number. A row left all zero, with bits_per_pixel 0, marks a format that
    // has no colour masks, and the lookups below rely on that.
    qarn_tpip_egl_color_mask rows[QARN_TPI_FORMAT_COUNT];
};

// Each row gives the bits per pixel, then the red, green, blue and alpha masks. Formats not
// assigned here keep the zero row from the initialisation.
constexpr color_mask_table make_color_mask_table()
{
    color_mask_table t{};
    // Masks apply to the pixel taken as a little-endian integer. Red under 0xff000000 is therefore
    // the last of the four bytes in memory, and alpha under 0xff the first.
    t.rows[QARN_TPI_FORMAT_R8G8B8A8] = {32, 0xff000000, 0xff0000, 0xff00, 0xff};
    t.rows[QARN_TPI_FORMAT_B8G8R8A8] = {32, 0xff00, 0xff0000, 0xff000000, 0xff};
    t.rows[QARN_TPI_FORMAT_A8B8G8R8] = {32, 0xff, 0xff00, 0xff0000, 0xff000000};
    t.rows[QARN_TPI_FORMAT_A8R8G8B8] = {32, 0xff0000, 0xff00, 0xff, 0xff000000};
    // The X formats have an alpha mask of 0, so a fill leaves their spare byte at zero whatever
    // the colour's alpha bit says.
    t.rows[QARN_TPI_FORMAT_R8G8B8X8] = {32, 0xff000000, 0xff0000, 0xff00, 0};
    t.rows[QARN_TPI_FORMAT_B8G8R8X8] = {32, 0xff00, 0xff0000, 0xff000000, 0};
    t.rows[QARN_TPI_FORMAT_X8B8G8R8] = {32, 0xff, 0xff00, 0xff0000, 0};
    t.rows[QARN_TPI_FORMAT_X8R8G8B8] = {32, 0xff0000, 0xff00, 0xff, 0};
    t.rows[QARN_TPI_FORMAT_R8G8B8] = {24, 0xff0000, 0xff00, 0xff, 0};
    t.rows[QARN_TPI_FORMAT_B8G8R8] = {24, 0xff, 0xff00, 0xff0000, 0};
    t.rows[QARN_TPI_FORMAT_R5G6B5] = {16, 0xf800, 0x7e0, 0x1f, 0};
    t.rows[QARN_TPI_FORMAT_B5G6R5] = {16, 0x1f, 0x7e0, 0xf800, 0};
    t.rows[QARN_TPI_FORMAT_A4B4G4R4] = {16, 0xf, 0xf0, 0xf00, 0xf000};
    t.rows[QARN_TPI_FORMAT_A4R4G4B4] = {16, 0xf00, 0xf0, 0xf, 0xf000};
    t.rows[QARN_TPI_FORMAT_B4G4R4A4] = {16, 0xf0, 0xf00, 0xf000, 0xf};
    t.rows[QARN_TPI_FORMAT_R4G4B4A4] = {16, 0xf000, 0xf00, 0xf0, 0xf};
    t.rows[QARN_TPI_FORMAT_A1B5G5R5] = {16, 0x1f, 0x3e0, 0x7c00, 0x8000};
    t.rows[QARN_TPI_FORMAT_A1R5G5B5] = {16, 0x7c00, 0x3e0, 0x1f, 0x8000};
    t.rows[QARN_TPI_FORMAT_B5G5R5A1] = {16, 0x3e, 0x7c0, 0xf800, 0x1};
    t.rows[QARN_TPI_FORMAT_R5G5B5A1] = {16, 0xf800, 0x7c0, 0x3e, 0x1};
    /* R8's single byte holds four 2-bit fields, red on top and alpha at the bottom; the pixel
     * checks read it through the same masks. Red fills as 0xc0, white as 0xff. */
    t.rows[QARN_TPI_FORMAT_R8] = {8, 0xc0, 0x30, 0xc, 0x3};
    t.rows[QARN_TPI_FORMAT_A2B10G10R10] = {32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000};
    // These masks only locate the four 16-bit lanes. Setting a whole lane to ones does not give
    // 1.0 in half float, so fills of this format build their pixel separately.
    t.rows[QARN_TPI_FORMAT_A16B16G16R16_FLOAT] = {64, 0xffff, 0xffff0000, 0xffff00000000, 0xffff000000000000};
    return t;
}

constexpr color_mask_table color_masks = make_color_mask_table();

/* ---- YUV colour transforms -------------------------------------------------------------- */

/* Indexed by standard (601, 709, 2020) and range (narrow, wide). */
const qarn_tpi_egl_yuv_transform yuv_transforms[3][2] = {
    {{{{0.256788224f, 0.50412941f, 0.0979058817f, 0.0627450943f},
       {-0.148222908f, -0.290992796f, 0.43921569f, 0.501960754f},
       {0.43921569f, -0.367788315f, -0.0714273751f, 0.501960754f}}},
     {{{0.299f, 0.587f, 0.114f, 0.0f},
       {-0.168735892f, -0.331264108f, 0.5f, 0.501960754f},
       {0.5f, -0.418687582f, -0.0813124105f, 0.501960754f}}}},
    {{{{0.18258588f, 0.614230573f, 0.0620070584f, 0.0627450943f},
       {-0.100643732f, -0.338571966f, 0.43921569f, 0.501960754f},
       {0.43921569f, -0.398942173f, -0.0402735248f, 0.501960754f}}},
     {{{0.2126f, 0.7152f, 0.0722f, 0.0f},
       {-0.114572108f, -0.385427892f, 0.5f, 0.501960754f},
       {0.5f, -0.454152912f, -0.0458470918f, 0.501960754f}}}},
    {{{{0.2256f, 0.5823f, 0.0509f, 0.0627f},
       {-0.1227f, -0.3166f, 0.4392f, 0.5019f},
       {0.4392f, -0.4039f, -0.0353f, 0.5019f}}},
     {{{0.2627f, 0.678f, 0.0593f, 0.0f},
       {-0.1396f, -0.3604f, 0.5f, 0.5019f},
       {0.5f, -0.4598f, -0.0402f, 0.5019f}}}},
};

/* Legal sample values, indexed by range (narrow first) and component (Y, U, V). */
const int yuv8_ranges[2][3][2] = {{{16, 235}, {16, 240}, {16, 240}}, {{0, 255}, {0, 255}, {0, 255}}};
const int yuv10_ranges[2][3][2] = {{{16, 940}, {16, 960}, {16, 960}}, {{0, 1020}, {0, 1020}, {0, 1020}}};

// The tag serves as both mask and value, so when several tags are combined the format must carry
// all of them, not just one.
bool has_tag(qarn_tpi_format format, qarn_tpi_tag tag)
{
    return qarn_tpi_format_has_tags_masked(format, tag, tag);
}

bool is_wide(qarn_tpi_format format)
{
    return has_tag(format, QARN_TPI_TAG_WIDE);
}

// Both tags are required, so a 10-bit format that is not YUV gives false.
bool is_10bit_yuv(qarn_tpi_format format)
{
    return has_tag(format, QARN_TPI_TAG_YUV | QARN_TPI_TAG_10BIT);
}

/* Y, U, V of the colour in 0..1. */
void color_to_yuv(float yuv[3], qarn_tpi_egl_simple_color color, qarn_tpi_format format)
{
    // Ends in an assertion unless the format names exactly one colour standard and one range, so
    // RGB formats must not get this far.
    const qarn_tpi_egl_yuv_transform *transform = qarn_tpi_egl_get_yuv_transform(format);
    // Channels are either 0 or 1. The alpha bit plays no part in the conversion.
    const float r = (color & QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT) ? 1.0f : 0.0f;
    const float g = (color & QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT) ? 1.0f : 0.0f;
    const float b = (color & QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT) ? 1.0f : 0.0f;
    for (int i = 0; i < 3; i++)
    {
        const float *row = transform->m[i];
        // The order red, green, blue, then a plain addition of the offset is part of the result,
        // since another order can round differently. For white in narrow BT.601 the Y row sums to
        // about 0.92157, which becomes 235 in 8 bits.
        float c = fmaf(row[2], b, fmaf(row[1], g, fmaf(row[0], r, 0.0f))) + row[3];
        // Full-range chroma can overshoot: blue in wide BT.601 gives U = 0.5 + 0.50196 = 1.00196.
        // Without the clamp that would quantise to 256 and no longer fit a byte.
        if (c <= 0.0f)
        {
            c = 0.0f;
        }
        else if (c > 1.0f)
        {
            c = 1.0f;
        }
        yuv[i] = c;
    }
}

void fill_pixel_yuv8(uint8_t out[3], qarn_tpi_egl_simple_color color, qarn_tpi_format format)
{
    QARN_TPI_ASSERT(qarn_tpi_egl_is_yuv_format(format));
    const bool wide = is_wide(format);
    float yuv[3];
    color_to_yuv(yuv, color, format);
    for (int i = 0; i < 3; i++)
    {
        // Adding one half and truncating rounds to nearest, which works because the clamped input
        // is never negative. Neutral chroma 0.50196 x 255 + 0.5 is about 128.5 and gives 128.
        const int value = (int)fmaf(yuv[i], 255.0f, 0.5f);
        // The bool picks the row of limits, 0 for narrow and 1 for wide. White in a narrow format
        // lands exactly on the upper luma limit of 235.
        QARN_TPI_ASSERT(value >= yuv8_ranges[wide][i][0] && value <= yuv8_ranges[wide][i][1]);
        out[i] = (uint8_t)value;
    }
}

void fill_pixel_yuv10(uint16_t out[3], qarn_tpi_egl_simple_color color, qarn_tpi_format format)
{
    QARN_TPI_ASSERT(qarn_tpi_egl_is_yuv_format(format));
    const bool wide = is_wide(format);
    float yuv[3];
    color_to_yuv(yuv, color, format);
    for (int i = 0; i < 3; i++)
    {
        /* 10-bit full scale is 4 x 255, not 1023. */
        const int value = (int)fmaf(yuv[i], 1020.0f, 0.5f);
        // Narrow black gives Y = 64 and U = V = 512, four times the 8-bit values 16 and 128.
        QARN_TPI_ASSERT(value >= yuv10_ranges[wide][i][0] && value <= yuv10_ranges[wide][i][1]);
        out[i] = (uint16_t)value;
    }
}

/* ---- writing spans ---------------------------------------------------------------------- */

/* Little-endian bytes of value into unit[offset .. offset+count-1]. */
void put_le(uint8_t *unit, unsigned offset, uint64_t value, unsigned count)
{
    // Shifting out one byte at a time gives the same memory image on any host: 0x1234 with count 2
    // is stored as 0x34, 0x12. The count must not exceed 8, the width of value.
    for (unsigned i = 0; i < count; i++)
    {
        unit[offset + i] = (uint8_t)(value >> (8 * i));
    }
}

/* Writes unit into columns [col_first, col_end) of row row_first, then copies that span
 * into the rows up to row_end; row_step is the distance between rows in bytes. */
void write_span(void *plane, size_t row_step, unsigned row_first, unsigned row_end, unsigned col_first,
                unsigned col_end, const uint8_t *unit, unsigned unit_bytes)
{
    // The differences below are unsigned, so a reversed range would wrap to a huge span. An empty
    // one must not write even its first row.
    if (row_first >= row_end || col_first >= col_end)
    {
        return;
    }
    // Widening to size_t before multiplying keeps offsets in large images from wrapping at 32
    // bits.
    uint8_t *first = (uint8_t *)plane + (size_t)row_first * row_step + (size_t)col_first * unit_bytes;
    const size_t span = (size_t)(col_end - col_first) * unit_bytes;
    for (unsigned c = 0; c < col_end - col_first; c++)
    {
        memcpy(first + (size_t)c * unit_bytes, unit, unit_bytes);
    }
    // The finished first row is the source for the others. memcpy does not allow overlap, so
    // row_step must be at least as long as the span.
    for (unsigned r = row_first + 1; r < row_end; r++)
    {
        memcpy((uint8_t *)plane + (size_t)r * row_step + (size_t)col_first * unit_bytes, first, span);
    }
}

/* The rectangle, and the units a plane of it covers. */
struct fill_rect
{
    // In full-resolution pixels; bottom and right are exclusive.
    unsigned top, left, bottom, right;
};

enum span_kind
{
    FULL,     /* one unit per pixel, every row */
    HALF_W,   /* one unit per pixel pair, every row */
    HALF_WH,  /* one unit per 2x2 pixels */
    QUARTER_W /* one unit per four pixels, every row */
};

// Turns the pixel rectangle into unit columns and rows for one plane, rounding outwards so that a
// unit touched by any pixel of the rectangle is written whole.
void write_plane(void *plane, int stride, const fill_rect &rect, span_kind kind, const uint8_t *unit,
                 unsigned unit_bytes, bool half_height_rows)
{
    unsigned row_first = rect.top, row_end = rect.bottom;
    unsigned col_first = rect.left, col_end = rect.right;
    if (kind == HALF_W || kind == HALF_WH)
    {
        // Left 3 and right 6 become columns 1 and 2, which cover pixels 2 to 5. Pixel 2 lies
        // outside the rectangle but shares its unit with pixel 3, so it changes too.
        col_first = rect.left / 2;
        col_end = (rect.right + 1) / 2;
    }
    else if (kind == QUARTER_W)
    {
        // Left 5 and right 9 become units 1 and 2, covering pixels 4 to 11.
        col_first = rect.left / 4;
        col_end = (rect.right + 3) / 4;
    }
    // The flag halves the rows for a kind that does not do so itself; the packed 10-bit 4:2:0
    // chroma plane combines it with QUARTER_W.
    if (kind == HALF_WH || half_height_rows)
    {
        row_first = rect.top / 2;
        row_end = (rect.bottom + 1) / 2;
    }
    // A negative stride would turn into an enormous step in this cast. The public YUV entry point
    // asserts against that before any plane is written.
    write_span(plane, (size_t)stride, row_first, row_end, col_first, col_end, unit, unit_bytes);
}

// Depends on the numbering of the catalogue: moving or inserting entries in the format list
// changes which layouts a range selects.
bool in_range(qarn_tpi_format format, qarn_tpi_format first, qarn_tpi_format last)
{
    return format >= first && format <= last;
}

void qarn_tpi_egl_fill_area_yuv8(void *const *buffers, const fill_rect &rect, const int *strides,
                                 qarn_tpi_format format, qarn_tpi_egl_simple_color color)
{
    uint8_t yuv[3];
    // The colour is flat, so it is converted once and the same samples are repeated over all the
    // planes.
    fill_pixel_yuv8(yuv, color, format);
    const uint8_t y = yuv[0], u = yuv[1], v = yuv[2];

    if (in_range(format, QARN_TPI_FORMAT_YV12_BT601_NARROW, QARN_TPI_FORMAT_YU12_BT2020_WIDE))
    {
        // YV12 and YU12 differ only in chroma plane order: V comes in plane 1 for YV12, and U for
        // YU12.
        const bool yv12 = format <= QARN_TPI_FORMAT_YV12_BT2020_WIDE;
        write_plane(buffers[0], strides[0], rect, FULL, &y, 1, false);
        write_plane(buffers[1], strides[1], rect, HALF_WH, yv12 ? &v : &u, 1, false);
        write_plane(buffers[2], strides[2], rect, HALF_WH, yv12 ? &u : &v, 1, false);
    }
    else if (in_range(format, QARN_TPI_FORMAT_NV12_BT601_NARROW, QARN_TPI_FORMAT_NV21_BT2020_WIDE))
    {
        const bool nv21 = format >= QARN_TPI_FORMAT_NV21_BT601_NARROW;
        // NV16 keeps full chroma height and halves only the width; the other layouts of this
        // branch halve both.
        const bool nv16 =
            in_range(format, QARN_TPI_FORMAT_NV16_BT601_NARROW, QARN_TPI_FORMAT_NV16_BT2020_WIDE);
        const uint8_t pair[2] = {nv21 ? v : u, nv21 ? u : v};
        write_plane(buffers[0], strides[0], rect, FULL, &y, 1, false);
        write_plane(buffers[1], strides[1], rect, nv16 ? HALF_W : HALF_WH, pair, 2, false);
    }
    else if (in_range(format, QARN_TPI_FORMAT_YUYV_BT601_NARROW, QARN_TPI_FORMAT_YUYV_BT2020_WIDE))
    {
        // One 4-byte unit holds two pixels with their shared chroma. A rectangle with an odd left
        // edge therefore also overwrites the luma of the pixel just before it.
        const uint8_t pair[4] = {y, u, y, v};
        write_plane(buffers[0], strides[0], rect, HALF_W, pair, 4, false);
    }
    else if (in_range(format, QARN_TPI_FORMAT_AYUV_BT601_NARROW, QARN_TPI_FORMAT_AYUV_BT2020_WIDE))
    {
        // The alpha byte is always full, even when the colour's alpha bit is clear.
        const uint8_t pixel[4] = {v, u, y, 0xff};
        write_plane(buffers[0], strides[0], rect, FULL, pixel, 4, false);
    }
    else if (in_range(format, QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE,
                      QARN_TPI_FORMAT_YUV444_8BIT_BT2020_NARROW))
    {
        write_plane(buffers[0], strides[0], rect, FULL, &y, 1, false);
        write_plane(buffers[1], strides[1], rect, FULL, &u, 1, false);
        write_plane(buffers[2], strides[2], rect, FULL, &v, 1, false);
    }
    else
    {
        // A format outside the ranges above stops here instead of being written in a guessed
        // layout.
        QARN_TPI_ASSERT(0);
    }
}

void qarn_tpi_egl_fill_area_yuv10(void *const *buffers, const fill_rect &rect, const int *strides,
                                  qarn_tpi_format format, qarn_tpi_egl_simple_color color)
{
    uint16_t yuv[3];
    fill_pixel_yuv10(yuv, color, format);
    // Held in 64 bits because the packing below shifts samples by as much as 52 bits, and the
    // 16-bit samples by 48.
    const uint64_t y = yuv[0], u = yuv[1], v = yuv[2];
    /* 16-bit containers hold the 10-bit value in their top bits. */
    const uint64_t y16 = y << 6, u16 = u << 6, v16 = v << 6;
    uint8_t unit[8];
    uint8_t chroma[8];

    switch (format)
    {
    // The word carries four luma samples at bits 0, 20, 32 and 52, U at 10 and V at 42. The two
    // 2-bit fields at 30 and 62 are set to ones.
    case QARN_TPI_FORMAT_Y0L2:
        /* One 64-bit word per 2x2 block; block rows are two pixel rows apart. */
        put_le(unit, 0, y | u << 10 | y << 20 | 3ull << 30 | y << 32 | v << 42 | y << 52 | 3ull << 62, 8);
        // HALF_WH counts rows in blocks while strides[0] is the distance between pixel rows, hence
        // the doubling. A rectangle starting at row 4 begins at block row 2, which is 4 strides
        // into the plane.
        write_plane(buffers[0], 2 * strides[0], rect, HALF_WH, unit, 8, false);
        break;
    case QARN_TPI_FORMAT_P010:
    case QARN_TPI_FORMAT_Y16_U16V16_420:
    case QARN_TPI_FORMAT_P210:
        // Y = 940 becomes 0xeb00, stored as the bytes 0x00, 0xeb.
        put_le(unit, 0, y16, 2);
        put_le(chroma, 0, u16 | v16 << 16, 4);
        write_plane(buffers[0], strides[0], rect, FULL, unit, 2, false);
        // P210 has a chroma row for each luma row; the other two have one for every two.
        write_plane(buffers[1], strides[1], rect, format == QARN_TPI_FORMAT_P210 ? HALF_W : HALF_WH, chroma,
                    4, false);
        break;
    case QARN_TPI_FORMAT_Y210:
        // Two pixels per unit, in the order Y, U, Y, V, with 16 bits for each sample.
        put_le(unit, 0, y16 | u16 << 16 | y16 << 32 | v16 << 48, 8);
        write_plane(buffers[0], strides[0], rect, HALF_W, unit, 8, false);
        break;
    case QARN_TPI_FORMAT_Y410:
        // U is lowest, then Y, then V. The two top bits are alpha, set to ones whatever the colour
        // says.
        put_le(unit, 0, u | y << 10 | v << 20 | 3ull << 30, 4);
        write_plane(buffers[0], strides[0], rect, FULL, unit, 4, false);
        break;
    case QARN_TPI_FORMAT_A2Y10U10V10:
        // Here alpha takes the two lowest bits, which moves each sample up by two.
        put_le(unit, 0, 3ull | y << 2 | u << 12 | v << 22, 4);
        write_plane(buffers[0], strides[0], rect, FULL, unit, 4, false);
        break;
    case QARN_TPI_FORMAT_Y10U10Y10V10:
        // Four 10-bit samples make 40 bits, so two pixels take 5 bytes with no padding. Units are
        // not aligned to a word, which the byte-wise writer can handle.
        put_le(unit, 0, y | u << 10 | y << 20 | v << 30, 5);
        write_plane(buffers[0], strides[0], rect, HALF_W, unit, 5, false);
        break;
    case QARN_TPI_FORMAT_V10Y10U10Y10:
        put_le(unit, 0, v | y << 10 | u << 20 | y << 30, 5);
        write_plane(buffers[0], strides[0], rect, HALF_W, unit, 5, false);
        break;
    case QARN_TPI_FORMAT_Y10_U10V10_422:
    case QARN_TPI_FORMAT_Y10_U10V10_420:
        // Four luma samples fill 5 bytes, and so do the two U, V pairs belonging to the same four
        // pixels. Both planes can therefore use the same unit columns.
        put_le(unit, 0, y | y << 10 | y << 20 | y << 30, 5);
        put_le(chroma, 0, u | v << 10 | u << 20 | v << 30, 5);
        write_plane(buffers[0], strides[0], rect, QUARTER_W, unit, 5, false);
        write_plane(buffers[1], strides[1], rect, QUARTER_W, chroma, 5,
                    format == QARN_TPI_FORMAT_Y10_U10V10_420);
        break;
    default:
        // This family is a range of formats rather than a single one, so it is tested here instead
        // of with a case label. Each of its three planes is full size with 16-bit samples.
        if (in_range(format, QARN_TPI_FORMAT_YUV444_10BIT_BT601_WIDE,
                     QARN_TPI_FORMAT_YUV444_10BIT_BT2020_NARROW))
        {
            const uint64_t samples[3] = {y16, u16, v16};
            for (int p = 0; p < 3; p++)
            {
                put_le(unit, 0, samples[p], 2);
                write_plane(buffers[p], strides[p], rect, FULL, unit, 2, false);
            }
            break;
        }
        QARN_TPI_ASSERT(0);
    }
}

/* ---- block-linear tiles ----------------------------------------------------------------- */

struct block_linear_format_info
{
    qarn_tpi_format linear_format; /* the layout inside one 16x16 tile */
    unsigned luma_row_bytes;       /* bytes of one 16-pixel luma row */
    // Bytes of one tile's interleaved chroma, which is also the distance between neighbouring
    // chroma tiles. NV12 has 8 rows of 16 bytes, making 128.
    unsigned chroma_tile_bytes;
};

// Tile sizes depend on the fourcc alone. The modifier is fetched only because the conversion
// returns it, and is not used to tell block-linear variants apart.
block_linear_format_info get_block_linear_format_info(qarn_tpi_format format)
{
    uint32_t fourcc = 0;
    uint64_t modifier = 0;
    uint32_t colour_code = 0;
    const bool ok = qarn_tpi_format_to_drm(format, &fourcc, &modifier, &colour_code);
    QARN_TPI_ASSERT(ok);

    block_linear_format_info info = {QARN_TPI_FORMAT_INVALID, 0, 0};
    if (fourcc == qarn_tpip_fourcc("NV12"))
    {
        info.luma_row_bytes = 16;
        info.chroma_tile_bytes = 128;
    }
    else if (fourcc == qarn_tpip_fourcc("NV16"))
    {
        // The row size is that of NV12, but with 16 chroma rows per tile instead of 8, hence 256
        // bytes.
        info.luma_row_bytes = 16;
        info.chroma_tile_bytes = 256;
    }
    else if (fourcc == qarn_tpip_fourcc("NV15"))
    {
        // Sixteen 10-bit samples are 160 bits, or 20 bytes a row, and 8 chroma rows make 160
        // bytes.
        info.luma_row_bytes = 20;
        info.chroma_tile_bytes = 160;
    }
    else if (fourcc == qarn_tpip_fourcc("P010"))
    {
        // Samples take two bytes each, so a row is 32 bytes and 8 chroma rows make 256.
        info.luma_row_bytes = 32;
        info.chroma_tile_bytes = 256;
    }
    else
    {
        QARN_TPI_ASSERT(0);
    }
    // Modifier 0 asks for the linear format with the same fourcc. Passing on the colour code keeps
    // the colour standard and range, so the samples come out the same as in a linear image.
    info.linear_format = qarn_tpi_format_from_drm(fourcc, 0, colour_code);
    QARN_TPI_ASSERT(info.linear_format != QARN_TPI_FORMAT_INVALID);
    return info;
}

// Converts an image coordinate to one inside the tile, limited to 0..16. An edge at 20 gives 16 in
// the tile at origin 0 and 4 in the tile at origin 16. The early return keeps the unsigned
// subtraction from wrapping.
unsigned clip_to_tile(unsigned edge, unsigned origin)
{
    if (edge <= origin)
    {
        return 0;
    }
    return edge - origin > 16 ? 16 : edge - origin;
}

// Treats each 16x16 tile as a small linear image and hands it to the linear YUV fill with the
// rectangle clipped to that tile.
void qarn_tpi_egl_fill_area_block_linear(void *const *buffers, const fill_rect &rect, const int *strides,
                                         qarn_tpi_format format, qarn_tpi_egl_simple_color color)
{
    const block_linear_format_info info = get_block_linear_format_info(format);
    const size_t luma_tile_bytes = 16u * info.luma_row_bytes;
    // Chroma rows are as long as luma rows, because half as many positions each hold two samples.
    // The third entry is unused by these two-plane layouts but must not be negative, since the YUV
    // fill checks all three strides.
    const int tile_strides[3] = {(int)info.luma_row_bytes, (int)info.luma_row_bytes, 0};

    // The end is rounded up so that partly covered tiles are visited: with bottom 20 the tile rows
    // are 0 and 1. An empty rectangle may still visit a tile, where the linear fill returns
    // without writing.
    for (unsigned tile_row = rect.top / 16; tile_row < (rect.bottom + 15) / 16; tile_row++)
    {
        for (unsigned tile_col = rect.left / 16; tile_col < (rect.right + 15) / 16; tile_col++)
        {
            // In this layout a stride steps over a whole row of tiles, not over one pixel row.
            // Tiles in the same row follow each other without gaps.
            void *const tile_planes[3] = {(uint8_t *)buffers[0] + (ptrdiff_t)tile_row * strides[0] +
                                              tile_col * luma_tile_bytes,
                                          (uint8_t *)buffers[1] + (ptrdiff_t)tile_row * strides[1] +
                                              (size_t)tile_col * info.chroma_tile_bytes,
                                          NULL};
            const unsigned y0 = tile_row * 16, x0 = tile_col * 16;
            // Goes through the public entry point so that the linear format's own depth decides
            // between the 8-bit and 10-bit writers.
            qarn_tpi_egl_fill_area_yuv(tile_planes, clip_to_tile(rect.top, y0), clip_to_tile(rect.left, x0),
                                       clip_to_tile(rect.bottom, y0), clip_to_tile(rect.right, x0),
                                       tile_strides, info.linear_format, color);
        }
    }
}

/* ---- RGB and half float ----------------------------------------------------------------- */

/* Writes the first row pixel by pixel and copies it to the others; rows are |stride| apart. */
void fill_rows(void *plane, int stride, const fill_rect &rect, const uint8_t *pixel, unsigned bytes_per_pixel)
{
    // The sign of the stride is dropped, so row 0 is at the plane pointer and later rows are at
    // higher addresses even when the stride is negative.
    write_span(plane, (size_t)abs(stride), rect.top, rect.bottom, rect.left, rect.right, pixel,
               bytes_per_pixel);
}

void qarn_tpi_egl_fill_area_fp(void *const *buffers, const fill_rect &rect, const int *strides,
                               qarn_tpi_format format, qarn_tpi_egl_simple_color color)
{
    if (format != QARN_TPI_FORMAT_A16B16G16R16_FLOAT)
    {
        QARN_TPI_ASSERT(0);
    }
    // As half floats, 1.0 is 0x3c00 and 0.0 is 0.
    const f16 one = qarn_tpi_f32_to_f16(1.0f);
    const f16 zero = qarn_tpi_f32_to_f16(0.0f);
    // Listed in memory order: red takes bytes 0 and 1, alpha bytes 6 and 7, matching the lanes of
    // the mask table.
    const qarn_tpi_egl_simple_color bits[4] = {
        QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT, QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT,
        QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT, QARN_TPI_EGL_SIMPLE_COLOR_ALPHA_BIT};
    uint8_t pixel[8];
    for (int i = 0; i < 4; i++)
    {
        put_le(pixel, 2 * i, (color & bits[i]) ? one : zero, 2);
    }
    fill_rows(buffers[0], strides[0], rect, pixel, sizeof(pixel));
}

void qarn_tpi_egl_fill_area_rgb(void *const *buffers, const fill_rect &rect, const int *strides,
                                qarn_tpi_format format, qarn_tpi_egl_simple_color color)
{
    const unsigned bytes_per_pixel = qarn_tpi_format_bytes_per_pixel(format);
    // Zero means an invalid format or one without masks. Checking it first also guards the table
    // index on the next line.
    QARN_TPI_ASSERT(bytes_per_pixel);
    const qarn_tpip_egl_color_mask &masks = color_masks.rows[format];
    // Colour 13 (yellow) in R5G6B5 gives 0xf800 | 0x7e0 = 0xffe0, stored as 0xe0, 0xff. Its alpha
    // bit adds nothing there because that mask is 0.
    uint64_t value = 0;
    value |= (color & QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT) ? masks.red : 0;
    value |= (color & QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT) ? masks.green : 0;
    value |= (color & QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT) ? masks.blue : 0;
    value |= (color & QARN_TPI_EGL_SIMPLE_COLOR_ALPHA_BIT) ? masks.alpha : 0;
    uint8_t pixel[8];
    put_le(pixel, 0, value, bytes_per_pixel);
    fill_rows(buffers[0], strides[0], rect, pixel, bytes_per_pixel);
}

} // namespace

/* ---- public entry points ---------------------------------------------------------------- */

const qarn_tpip_egl_color_mask *qarn_tpip_egl_get_color_mask(qarn_tpi_format format)
{
    // The validity test comes first because INVALID is -1 and would index before the table. The
    // pointer returned refers to the constant table, so callers must not free it.
    if (!qarn_tpi_format_is_valid(format) || color_masks.rows[format].bits_per_pixel == 0)
    {
        return NULL;
    }
    return &color_masks.rows[format];
}

unsigned int qarn_tpi_format_bytes_per_pixel(qarn_tpi_format format)
{
    if (!qarn_tpi_format_is_valid(format))
    {
        return 0;
    }
    // Rounds up to whole bytes: 24 bits give 3. A zero row gives 7 / 8 = 0, the answer for formats
    // without masks.
    return (unsigned)((color_masks.rows[format].bits_per_pixel + 7) / 8);
}

uint64_t qarn_tpip_channel_value(uint64_t pixel, uint64_t mask)
{
    // __builtin_ctzll is undefined for 0, so an absent channel has to be handled before the shift.
    if (mask == 0)
    {
        return 0;
    }
    // For pixel 0xffe0 and green mask 0x7e0 this is 0x7e0 >> 5 = 63. The mask's bits must be
    // contiguous for the result to be the channel's number.
    return (pixel & mask) >> __builtin_ctzll(mask);
}

uint64_t qarn_tpip_channel_full(uint64_t mask)
{
    // Using the mask as its own pixel gives the largest value the channel can hold, such as 31 for
    // 0xf800.
    return qarn_tpip_channel_value(mask, mask);
}

const qarn_tpi_egl_yuv_transform *qarn_tpi_egl_get_yuv_transform(qarn_tpi_format format)
{
    const bool wide = has_tag(format, QARN_TPI_TAG_WIDE);
    const bool narrow = has_tag(format, QARN_TPI_TAG_NARROW);
    // Exactly one range tag must be present; both or neither fails.
    QARN_TPI_ASSERT(wide ^ narrow);
    const bool bt601 = has_tag(format, QARN_TPI_TAG_BT601);
    const bool bt709 = has_tag(format, QARN_TPI_TAG_BT709);
    const bool bt2020 = has_tag(format, QARN_TPI_TAG_BT2020);
    QARN_TPI_ASSERT((int)bt601 + (int)bt709 + (int)bt2020 == 1);
    // The last choice can stand for BT.2020 without a test because the assertion above has
    // established that exactly one standard is set.
    const int standard = bt601 ? 0 : (bt709 ? 1 : 2);
    return &yuv_transforms[standard][wide ? 1 : 0];
}

void qarn_tpi_egl_get_yuv_pixel(qarn_tpi_egl_yuv_pixel *pixel, qarn_tpi_egl_simple_color color,
                                qarn_tpi_format format)
{
    // Uses the same converters as the fills, so a pixel check that starts from these values
    // expects what a fill writes.
    if (is_10bit_yuv(format))
    {
        uint16_t yuv[3];
        fill_pixel_yuv10(yuv, color, format);
        *pixel = {yuv[0], yuv[1], yuv[2]};
    }
    else
    {
        uint8_t yuv[3];
        fill_pixel_yuv8(yuv, color, format);
        *pixel = {yuv[0], yuv[1], yuv[2]};
    }
}

void qarn_tpi_yuv_normalize(float *normalized, qarn_tpi_egl_yuv_pixel pixel, qarn_tpi_format format)
{
    QARN_TPI_ASSERT(normalized != NULL);
    // The divisor matches the scale used when quantising, so both depths normalise alike: 940 /
    // 1020 and 235 / 255 are both about 0.9216.
    const float scale = is_10bit_yuv(format) ? 1020.0f : 255.0f;
    normalized[0] = (float)pixel.y / scale;
    normalized[1] = (float)pixel.u / scale;
    normalized[2] = (float)pixel.v / scale;
}

void qarn_tpi_egl_fill_area_yuv(void *const *buffers, unsigned int top, unsigned int left,
                                unsigned int bottom, unsigned int right, const int *strides,
                                qarn_tpi_egl_pixmap_format format, qarn_tpi_egl_simple_color color)
{
    // clang-format off
    QARN_TPI_ASSERT(!(strides[0]<0 || strides[1]<0 || strides[2]<0));
    // clang-format on
    /* An empty rectangle writes nothing, not even the chroma its edges round out to. */
    if (top >= bottom || left >= right)
    {
        return;
    }
    const fill_rect rect = {top, left, bottom, right};
    // Depth is decided from tags here, while the two writers select the exact layout from the
    // format number.
    if (is_10bit_yuv(format))
    {
        qarn_tpi_egl_fill_area_yuv10(buffers, rect, strides, format, color);
    }
    else
    {
        qarn_tpi_egl_fill_area_yuv8(buffers, rect, strides, format, color);
    }
}

void qarn_tpi_egl_fill_area(void *const *buffers, unsigned int top, unsigned int left, unsigned int bottom,
                            unsigned int right, const int *strides, qarn_tpi_egl_pixmap_format format,
                            qarn_tpi_egl_simple_color color)
{
    QARN_TPI_ASSERT(buffers);
    QARN_TPI_ASSERT(strides);
    // Equal edges are accepted and mean an empty rectangle; only reversed ones fail.
    QARN_TPI_ASSERT(bottom >= top);
    QARN_TPI_ASSERT(right >= left);
    QARN_TPI_ASSERT(QARN_TPI_EGL_PIXMAP_FORMAT_INVALID != format);
    const fill_rect rect = {top, left, bottom, right};

    // Must precede the general YUV branch, which would otherwise take these formats too and treat
    // their planes as linear.
    if (has_tag(format, QARN_TPI_TAG_BLOCK_LINEAR | QARN_TPI_TAG_YUV | QARN_TPI_TAG_UNCOMPRESSED))
    {
        qarn_tpi_egl_fill_area_block_linear(buffers, rect, strides, format, color);
        return;
    }
    /* Before the YUV dispatch: compressed YUV layouts must get the same refusal as RGB ones. */
    if (has_tag(format, QARN_TPI_TAG_AFBC) || has_tag(format, QARN_TPI_TAG_AFRC))
    {
        qarn_tpi_printf("qarn_tpi_egl_fill_area() Partially filling an AFBC/AFRC buffer is not possible.\n"
                        "Please use qarn_tpi_egl_load_pixmap_from_file() instead.\n");
        QARN_TPI_ASSERT(0);
    }
    if (qarn_tpi_egl_is_yuv_format(format))
    {
        // This path rejects negative strides, unlike the RGB and half-float paths below, which use
        // their absolute value.
        qarn_tpi_egl_fill_area_yuv(buffers, top, left, bottom, right, strides, format, color);
        return;
    }
    // Must come before the RGB fill. The half-float format has a mask row as well, so that fill
    // would accept it and store 0xffff, a NaN, for each full channel.
    if (has_tag(format, QARN_TPI_TAG_FLOAT))
    {
        qarn_tpi_egl_fill_area_fp(buffers, rect, strides, format, color);
        return;
    }
    // Whatever remains must have a mask row, or the assertion on bytes per pixel ends the process.
    qarn_tpi_egl_fill_area_rgb(buffers, rect, strides, format, color);
}
