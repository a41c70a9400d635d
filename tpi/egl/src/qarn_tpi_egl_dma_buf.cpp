/* Plane layout of dma-bufs for the catalogue's formats: linear, block-linear (16x16 tiles),
 * AFBC (header plus body per plane) and AFRC (paging tiles of 64 coding units), all planes
 * in one exporter buffer. */

#include "qarn_tpi.h"
#include "qarn_tpi_dma_buf.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qarn_tpi_egl_internal.h"
#include "qarn_tpi_internal.h"
#include "qarn_tpi_egl_utils.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace
{

// Computes where each plane of an image lies in one buffer, then optionally allocates that buffer
// and later checks single pixels in it. qarn_tpi_create_dma_buf turns the format into a fourcc and
// modifier, looks up the block sizes in a table and lets one of four layout helpers size each
// plane, placing planes one after another. Arithmetic runs in 64 bits with a sticky flag, so a
// layout too large for the 32-bit plane fields is rejected instead of wrapping. The fourcc lists
// also answer the plane-count and YUV questions that other modules ask. Codes are packed with the
// first character in the lowest byte.
constexpr uint32_t qarn_tpip_dma_buf_fourcc(const char (&code)[5])
{
    return (uint32_t)(unsigned char)code[0] | (uint32_t)(unsigned char)code[1] << 8 |
           (uint32_t)(unsigned char)code[2] << 16 | (uint32_t)(unsigned char)code[3] << 24;
}

// The function behind it takes a reference to exactly five chars, so a literal that is not four
// characters long fails to compile. Short codes therefore need padding with spaces, as in "R8  ".
#define QARN_TPIP_DB_FOURCC(code) qarn_tpip_dma_buf_fourcc(code)

// Compared with the whole modifier, so a value that differs in any bit is not treated as
// block-linear.
const uint64_t qarn_tpip_modifier_block_linear = 0x0400000000000002ull;
// Compared with the top 12 bits of the modifier only, because the lower bits of an AFBC modifier
// carry options that do not affect the table lookup.
const uint64_t qarn_tpip_modifier_class_afbc = 0x080;

// Storage cost of each plane in units of blocks. A plane with 2 bytes per block and both log2
// values at 1 spends 2 bytes on every 2x2 pixels. Left-out planes are zero-initialised and so
// count as absent.
struct format_info
{
    struct
    {
        uint64_t bytes_per_block; /* 0: the plane does not exist */
        uint32_t log2_block_width;
        uint32_t log2_block_height;
    } plane[QARN_TPI_DMA_BUF_MAX_PLANES];
};

/* One column of the table: whether the fourcc is listed for that modifier family, and its
 * planes. */
struct qarn_tpip_info_column
{
    // Keeps an unsupported combination apart from a supported one; get_format_info asserts instead
    // of returning an unlisted column.
    bool listed;
    format_info info;
};

// The lookup stops at the first row with a matching fourcc, so a second row for the same code
// would never be reached. New layouts belong in the columns of the existing row.
struct qarn_tpip_info_row
{
    uint32_t fourcc;
    qarn_tpip_info_column linear; /* also AFRC */
    qarn_tpip_info_column block_linear;
    qarn_tpip_info_column afbc;
};

#define QARN_TPIP_NONE                                                                                       \
    {                                                                                                        \
        false, {}                                                                                            \
    }
// Takes one to QARN_TPI_DMA_BUF_MAX_PLANES block initialisers in plane order. It is variadic
// because the commas between planes would otherwise split them into separate macro arguments.
#define QARN_TPIP_COL(...)                                                                                   \
    {                                                                                                        \
        true,                                                                                                \
        {                                                                                                    \
            {                                                                                                \
                __VA_ARGS__                                                                                  \
            }                                                                                                \
        }                                                                                                    \
    }
// One pixel per block, so the argument is simply bytes per pixel.
#define QARN_TPIP_B(bytes)                                                                                   \
    {                                                                                                        \
        bytes, 0, 0                                                                                          \
    }
// One block spans 2 pixels in a row. YUYV uses 4 bytes for such a pair.
#define QARN_TPIP_B2X1(bytes)                                                                                \
    {                                                                                                        \
        bytes, 1, 0                                                                                          \
    }
// One block spans 2x2 pixels. The chroma plane of NV12 stores 2 bytes per block, one for each
// chroma component.
#define QARN_TPIP_B2X2(bytes)                                                                                \
    {                                                                                                        \
        bytes, 1, 1                                                                                          \
    }
// Four pixels share one block, which lets 10-bit samples pack without waste: 4 * 10 bits = 40 bits
// = 5 bytes for NV15 luma.
#define QARN_TPIP_B4X1(bytes)                                                                                \
    {                                                                                                        \
        bytes, 2, 0                                                                                          \
    }
// Like the 4x1 block but shared by two rows. NV15 chroma holds 2 sample pairs of 10 bits each
// here, 2 * 2 * 10 = 40 bits = 5 bytes.
#define QARN_TPIP_B4X2(bytes)                                                                                \
    {                                                                                                        \
        bytes, 2, 1                                                                                          \
    }
// The argument is the size of a whole tile. For NV12 luma 16 * 16 * 1 = 256 bytes; its chroma tile
// covers the same image area with 8 * 8 pairs of 2 bytes, hence 128.
#define QARN_TPIP_B16X16(bytes)                                                                              \
    {                                                                                                        \
        bytes, 4, 4                                                                                          \
    }
// Single-plane format offered in the linear column only; asking for it as block-linear or AFBC
// ends in the lookup's assertion.
#define QARN_TPIP_DB_RGB(code, bytes)                                                                        \
    {                                                                                                        \
        QARN_TPIP_DB_FOURCC(code), QARN_TPIP_COL(QARN_TPIP_B(bytes)), QARN_TPIP_NONE, QARN_TPIP_NONE         \
    }
// Same as above with AFBC added at the same number of bytes per pixel.
#define QARN_TPIP_DB_RGB_AFBC(code, bytes)                                                                   \
    {                                                                                                        \
        QARN_TPIP_DB_FOURCC(code), QARN_TPIP_COL(QARN_TPIP_B(bytes)), QARN_TPIP_NONE,                        \
            QARN_TPIP_COL(QARN_TPIP_B(bytes))                                                                \
    }

// clang-format off
const qarn_tpip_info_row qarn_tpip_info_rows[] = {
    QARN_TPIP_DB_RGB("R8  ", 1),
    QARN_TPIP_DB_RGB_AFBC("AB12", 2), QARN_TPIP_DB_RGB("AR12", 2), QARN_TPIP_DB_RGB("BA12", 2), QARN_TPIP_DB_RGB("RA12", 2),
    QARN_TPIP_DB_RGB_AFBC("AB15", 2), QARN_TPIP_DB_RGB("AR15", 2), QARN_TPIP_DB_RGB("BA15", 2), QARN_TPIP_DB_RGB("RA15", 2),
    QARN_TPIP_DB_RGB_AFBC("BG16", 2), QARN_TPIP_DB_RGB("RG16", 2),
    QARN_TPIP_DB_RGB_AFBC("BG24", 3), QARN_TPIP_DB_RGB("RG24", 3),
    QARN_TPIP_DB_RGB_AFBC("AB24", 4), QARN_TPIP_DB_RGB("AR24", 4), QARN_TPIP_DB_RGB("BA24", 4), QARN_TPIP_DB_RGB("RA24", 4),
    QARN_TPIP_DB_RGB_AFBC("XB24", 4), QARN_TPIP_DB_RGB("XR24", 4), QARN_TPIP_DB_RGB("BX24", 4), QARN_TPIP_DB_RGB("RX24", 4),
    QARN_TPIP_DB_RGB_AFBC("AB30", 4), QARN_TPIP_DB_RGB("AYUV", 4), QARN_TPIP_DB_RGB("Y410", 4),
    QARN_TPIP_DB_RGB_AFBC("AB4H", 8),
    {QARN_TPIP_DB_FOURCC("YUYV"), QARN_TPIP_COL(QARN_TPIP_B2X1(4)), QARN_TPIP_NONE, QARN_TPIP_COL(QARN_TPIP_B(4))},
    {QARN_TPIP_DB_FOURCC("Y210"), QARN_TPIP_COL(QARN_TPIP_B2X1(8)), QARN_TPIP_NONE, QARN_TPIP_COL(QARN_TPIP_B(8))},
    {QARN_TPIP_DB_FOURCC("Y0L2"), QARN_TPIP_COL(QARN_TPIP_B2X2(8)), QARN_TPIP_NONE, QARN_TPIP_NONE},
    {QARN_TPIP_DB_FOURCC("YU08"), QARN_TPIP_NONE, QARN_TPIP_NONE, QARN_TPIP_COL(QARN_TPIP_B(3))},
    {QARN_TPIP_DB_FOURCC("YU10"), QARN_TPIP_NONE, QARN_TPIP_NONE, QARN_TPIP_COL(QARN_TPIP_B(6))},
    {QARN_TPIP_DB_FOURCC("NV12"), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X2(2)),
     QARN_TPIP_COL(QARN_TPIP_B16X16(256), QARN_TPIP_B16X16(128)), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X2(2))},
    {QARN_TPIP_DB_FOURCC("NV21"), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X2(2)), QARN_TPIP_NONE, QARN_TPIP_NONE},
    {QARN_TPIP_DB_FOURCC("NV16"), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X1(2)),
     QARN_TPIP_COL(QARN_TPIP_B16X16(256), QARN_TPIP_B16X16(256)), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X1(2))},
    {QARN_TPIP_DB_FOURCC("P010"), QARN_TPIP_COL(QARN_TPIP_B(2), QARN_TPIP_B2X2(4)),
     QARN_TPIP_COL(QARN_TPIP_B16X16(512), QARN_TPIP_B16X16(256)), QARN_TPIP_COL(QARN_TPIP_B(5), QARN_TPIP_B2X2(5))},
    {QARN_TPIP_DB_FOURCC("P210"), QARN_TPIP_COL(QARN_TPIP_B(2), QARN_TPIP_B2X1(4)), QARN_TPIP_NONE,
     QARN_TPIP_COL(QARN_TPIP_B(5), QARN_TPIP_B2X1(5))},
    {QARN_TPIP_DB_FOURCC("NV15"), QARN_TPIP_COL(QARN_TPIP_B4X1(5), QARN_TPIP_B4X2(5)),
     QARN_TPIP_COL(QARN_TPIP_B16X16(320), QARN_TPIP_B16X16(160)), QARN_TPIP_NONE},
    {QARN_TPIP_DB_FOURCC("YU12"), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X2(1), QARN_TPIP_B2X2(1)), QARN_TPIP_NONE,
     QARN_TPIP_NONE},
    {QARN_TPIP_DB_FOURCC("YV12"), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B2X2(1), QARN_TPIP_B2X2(1)), QARN_TPIP_NONE,
     QARN_TPIP_NONE},
    {QARN_TPIP_DB_FOURCC("YU24"), QARN_TPIP_COL(QARN_TPIP_B(1), QARN_TPIP_B(1), QARN_TPIP_B(1)), QARN_TPIP_NONE,
     QARN_TPIP_NONE},
    {QARN_TPIP_DB_FOURCC("Q410"), QARN_TPIP_COL(QARN_TPIP_B(2), QARN_TPIP_B(2), QARN_TPIP_B(2)), QARN_TPIP_NONE,
     QARN_TPIP_NONE},
};

/* DRM fourccs by plane count. */
const uint32_t qarn_tpip_drm_rgb[] = {
    QARN_TPIP_DB_FOURCC("C8  "), QARN_TPIP_DB_FOURCC("R8  "), QARN_TPIP_DB_FOURCC("R16 "), QARN_TPIP_DB_FOURCC("RG88"),
    QARN_TPIP_DB_FOURCC("GR88"), QARN_TPIP_DB_FOURCC("RG32"), QARN_TPIP_DB_FOURCC("GR32"), QARN_TPIP_DB_FOURCC("RGB8"),
    QARN_TPIP_DB_FOURCC("BGR8"), QARN_TPIP_DB_FOURCC("XR12"), QARN_TPIP_DB_FOURCC("XB12"), QARN_TPIP_DB_FOURCC("RX12"),
    QARN_TPIP_DB_FOURCC("BX12"), QARN_TPIP_DB_FOURCC("AR12"), QARN_TPIP_DB_FOURCC("AB12"), QARN_TPIP_DB_FOURCC("RA12"),
    QARN_TPIP_DB_FOURCC("BA12"), QARN_TPIP_DB_FOURCC("XR15"), QARN_TPIP_DB_FOURCC("XB15"), QARN_TPIP_DB_FOURCC("RX15"),
    QARN_TPIP_DB_FOURCC("BX15"), QARN_TPIP_DB_FOURCC("AR15"), QARN_TPIP_DB_FOURCC("AB15"), QARN_TPIP_DB_FOURCC("RA15"),
    QARN_TPIP_DB_FOURCC("BA15"), QARN_TPIP_DB_FOURCC("RG16"), QARN_TPIP_DB_FOURCC("BG16"), QARN_TPIP_DB_FOURCC("RG24"),
    QARN_TPIP_DB_FOURCC("BG24"), QARN_TPIP_DB_FOURCC("XR24"), QARN_TPIP_DB_FOURCC("XB24"), QARN_TPIP_DB_FOURCC("RX24"),
    QARN_TPIP_DB_FOURCC("BX24"), QARN_TPIP_DB_FOURCC("AR24"), QARN_TPIP_DB_FOURCC("AB24"), QARN_TPIP_DB_FOURCC("RA24"),
    QARN_TPIP_DB_FOURCC("BA24"), QARN_TPIP_DB_FOURCC("XR30"), QARN_TPIP_DB_FOURCC("XB30"), QARN_TPIP_DB_FOURCC("RX30"),
    QARN_TPIP_DB_FOURCC("BX30"), QARN_TPIP_DB_FOURCC("AR30"), QARN_TPIP_DB_FOURCC("AB30"), QARN_TPIP_DB_FOURCC("RA30"),
    QARN_TPIP_DB_FOURCC("BA30"), QARN_TPIP_DB_FOURCC("XR48"), QARN_TPIP_DB_FOURCC("XB48"), QARN_TPIP_DB_FOURCC("AR48"),
    QARN_TPIP_DB_FOURCC("AB48"), QARN_TPIP_DB_FOURCC("XR4H"), QARN_TPIP_DB_FOURCC("XB4H"), QARN_TPIP_DB_FOURCC("AR4H"),
    QARN_TPIP_DB_FOURCC("AB4H"),
};
// These hold luma and chroma together in a single plane, so they count as one plane and as YUV. A
// code must sit in just one of the four plane lists to get a consistent answer.
const uint32_t qarn_tpip_drm_packed_yuv[] = {
    QARN_TPIP_DB_FOURCC("YUYV"), QARN_TPIP_DB_FOURCC("YVYU"), QARN_TPIP_DB_FOURCC("UYVY"), QARN_TPIP_DB_FOURCC("VYUY"),
    QARN_TPIP_DB_FOURCC("AYUV"), QARN_TPIP_DB_FOURCC("XYUV"), QARN_TPIP_DB_FOURCC("VU24"), QARN_TPIP_DB_FOURCC("VU30"),
    QARN_TPIP_DB_FOURCC("Y210"), QARN_TPIP_DB_FOURCC("Y212"), QARN_TPIP_DB_FOURCC("Y216"), QARN_TPIP_DB_FOURCC("Y410"),
    QARN_TPIP_DB_FOURCC("Y412"), QARN_TPIP_DB_FOURCC("Y416"), QARN_TPIP_DB_FOURCC("XV30"), QARN_TPIP_DB_FOURCC("XV36"),
    QARN_TPIP_DB_FOURCC("XV48"), QARN_TPIP_DB_FOURCC("Y0L0"), QARN_TPIP_DB_FOURCC("X0L0"), QARN_TPIP_DB_FOURCC("Y0L2"),
    QARN_TPIP_DB_FOURCC("X0L2"), QARN_TPIP_DB_FOURCC("YU08"), QARN_TPIP_DB_FOURCC("YU10"),
};
// One luma plane followed by one plane of interleaved chroma.
const uint32_t qarn_tpip_drm_two_plane_yuv[] = {
    QARN_TPIP_DB_FOURCC("NV12"), QARN_TPIP_DB_FOURCC("NV21"), QARN_TPIP_DB_FOURCC("NV16"), QARN_TPIP_DB_FOURCC("NV61"),
    QARN_TPIP_DB_FOURCC("NV24"), QARN_TPIP_DB_FOURCC("NV42"), QARN_TPIP_DB_FOURCC("NV15"), QARN_TPIP_DB_FOURCC("NV20"),
    QARN_TPIP_DB_FOURCC("NV30"), QARN_TPIP_DB_FOURCC("P210"), QARN_TPIP_DB_FOURCC("P010"), QARN_TPIP_DB_FOURCC("P012"),
    QARN_TPIP_DB_FOURCC("P016"), QARN_TPIP_DB_FOURCC("P030"),
};
// Luma and the two chroma components each have their own plane.
const uint32_t qarn_tpip_drm_three_plane_yuv[] = {
    QARN_TPIP_DB_FOURCC("YUV9"), QARN_TPIP_DB_FOURCC("YVU9"), QARN_TPIP_DB_FOURCC("YU11"), QARN_TPIP_DB_FOURCC("YV11"),
    QARN_TPIP_DB_FOURCC("YU12"), QARN_TPIP_DB_FOURCC("YV12"), QARN_TPIP_DB_FOURCC("YU16"), QARN_TPIP_DB_FOURCC("YV16"),
    QARN_TPIP_DB_FOURCC("YU24"), QARN_TPIP_DB_FOURCC("YV24"), QARN_TPIP_DB_FOURCC("Q410"), QARN_TPIP_DB_FOURCC("Q401"),
};

/* Chroma subsampling of the YUV fourccs, for the AFRC plane resolutions. */
const uint32_t qarn_tpip_yuv420[] = {
    QARN_TPIP_DB_FOURCC("NV12"), QARN_TPIP_DB_FOURCC("NV21"), QARN_TPIP_DB_FOURCC("YU12"), QARN_TPIP_DB_FOURCC("YV12"),
    QARN_TPIP_DB_FOURCC("P010"), QARN_TPIP_DB_FOURCC("NV15"), QARN_TPIP_DB_FOURCC("YU08"), QARN_TPIP_DB_FOURCC("YU10"),
    QARN_TPIP_DB_FOURCC("Y0L2"),
};
// Chroma is halved horizontally only.
const uint32_t qarn_tpip_yuv422[] = {
    QARN_TPIP_DB_FOURCC("NV16"), QARN_TPIP_DB_FOURCC("NV61"), QARN_TPIP_DB_FOURCC("P210"), QARN_TPIP_DB_FOURCC("Y210"),
    QARN_TPIP_DB_FOURCC("YU16"), QARN_TPIP_DB_FOURCC("YV16"), QARN_TPIP_DB_FOURCC("YUYV"), QARN_TPIP_DB_FOURCC("YVYU"),
    QARN_TPIP_DB_FOURCC("UYVY"), QARN_TPIP_DB_FOURCC("VYUY"),
};
// Chroma has full resolution. A multi-plane YUV code found in none of the three subsampling lists
// trips an assertion in qarn_tpip_afrc_plane_resolution.
const uint32_t qarn_tpip_yuv444[] = {
    QARN_TPIP_DB_FOURCC("YU24"), QARN_TPIP_DB_FOURCC("YV24"), QARN_TPIP_DB_FOURCC("NV24"), QARN_TPIP_DB_FOURCC("NV42"),
    QARN_TPIP_DB_FOURCC("Q410"), QARN_TPIP_DB_FOURCC("Q401"), QARN_TPIP_DB_FOURCC("Y410"), QARN_TPIP_DB_FOURCC("AYUV"),
};
// clang-format on

template <size_t N> bool qarn_tpip_listed(const uint32_t (&list)[N], uint32_t fourcc)
{
    for (uint32_t entry : list)
    {
        if (entry == fourcc)
        {
            return true;
        }
    }
    return false;
}

// Returns the block description by value for a fourcc and modifier. A combination the table does
// not list is treated as a programming error, not as a failure the caller can handle.
format_info get_format_info(uint32_t fourcc, uint64_t modifier)
{
    for (const qarn_tpip_info_row &row : qarn_tpip_info_rows)
    {
        if (row.fourcc != fourcc)
        {
            continue;
        }
        // AFBC is tested by class and block-linear by exact value; whatever remains, AFRC
        // included, takes the linear column. For AFRC that column serves to tell which planes
        // exist, since its sizes come from tiles.
        const qarn_tpip_info_column &column = (modifier >> 52) == qarn_tpip_modifier_class_afbc ? row.afbc
                                              : modifier == qarn_tpip_modifier_block_linear ? row.block_linear
                                                                                            : row.linear;
        if (column.listed)
        {
            return column.info;
        }
        // No other row can match, so the search ends and falls through to the assertion.
        break;
    }
    QARN_TPI_ASSERT(0);
}

// Works for any non-zero multiple, not just powers of two: 100 rounded to 64 gives 128, and 128
// stays 128. Zero stays zero. The addition can wrap only for values near the 64-bit limit.
uint64_t qarn_tpip_round_up(uint64_t value, uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

/* One plane's stride and size before they are stored in the 32-bit fields; `fits` turns
 * false as soon as any step leaves 32 bits. */
struct qarn_tpip_plane_layout
{
    // Stays 0 for AFBC, which has no meaningful bytes-per-row figure here.
    uint64_t stride;
    uint64_t size;
    bool fits;
};

// Multiplies and records overflow in the layout instead of returning an error, so several steps
// can be chained and tested once at the end. The flag is only ever cleared here, never set back to
// true.
uint64_t qarn_tpip_mul(qarn_tpip_plane_layout *layout, uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    // Two limits are tested: a product that wraps 64 bits and one that merely exceeds 32 bits. The
    // returned product may be wrapped in the first case, so it has no meaning once fits is false.
    if (__builtin_mul_overflow(a, b, &product) || product > UINT32_MAX)
    {
        layout->fits = false;
    }
    return product;
}

// Row-by-row layout with strides rounded up to 64 bytes. The luma plane of NV12 at 100x50 has 100
// bytes per row, so the stride is 128 and the size 128 * 50 = 6400.
qarn_tpip_plane_layout qarn_tpip_linear_plane(const format_info &info, int plane_index, size_t width_aligned,
                                              size_t height_aligned)
{
    qarn_tpip_plane_layout layout = {0, 0, true};
    size_t blocks_x = width_aligned >> info.plane[plane_index].log2_block_width;
    size_t blocks_y = height_aligned >> info.plane[plane_index].log2_block_height;
    // A zero width or height is stopped here; it would also make the divisions in the next
    // assertions divide by zero.
    QARN_TPI_ASSERT(blocks_x != 0);
    QARN_TPI_ASSERT(blocks_y != 0);
    QARN_TPI_ASSERT(info.plane[plane_index].bytes_per_block < (SIZE_MAX / blocks_x));
    size_t block_stride = info.plane[plane_index].bytes_per_block * blocks_x;
    // Block_stride cannot be 0 at this point, because the caller skips planes with 0 bytes per
    // block and blocks_x was checked.
    QARN_TPI_ASSERT(blocks_y < (SIZE_MAX / block_stride));
    // Rounding happens on the full row of blocks, before any division into pixel rows. Y0L2 at
    // width 100 has 50 blocks of 8 bytes, 400 rounded to 448, which gives a stride of 224 per
    // pixel row.
    uint64_t row_bytes = qarn_tpip_round_up(block_stride, 64);
    /* Plane 0's blocks may cover several pixel rows (Y0L2): its stride is per pixel row. */
    layout.stride = plane_index == 0 ? row_bytes >> info.plane[0].log2_block_height : row_bytes;
    layout.size = qarn_tpip_round_up(qarn_tpip_mul(&layout, layout.stride, height_aligned), 64);
    // The stride did not go through a checked multiplication, and rounding the size can push it
    // past the limit, so both are compared again.
    layout.fits = layout.fits && layout.stride <= UINT32_MAX && layout.size <= UINT32_MAX;
    return layout;
}

// The stride is the bytes in one row of tiles, not one row of pixels. NV12 luma at 1920x1080 is
// aligned to 1920x1088, so 120 tiles of 256 bytes give a stride of 30720, and 68 tile rows give
// 2088960 bytes.
qarn_tpip_plane_layout qarn_tpip_block_linear_plane(const format_info &info, int plane_index,
                                                    size_t width_aligned, size_t height_aligned)
{
    qarn_tpip_plane_layout layout = {0, 0, true};
    size_t blocks_x = width_aligned >> info.plane[plane_index].log2_block_width;
    size_t blocks_y = height_aligned >> info.plane[plane_index].log2_block_height;
    layout.stride = qarn_tpip_mul(&layout, info.plane[plane_index].bytes_per_block, blocks_x);
    layout.size = qarn_tpip_mul(&layout, layout.stride, blocks_y);
    return layout;
}

// Sizes a plane as a header area followed by a body area. The dimensions are first rounded up to
// an alignment that depends on the superblock shape and on whether the header is tiled.
qarn_tpip_plane_layout qarn_tpip_afbc_plane(const format_info &info, qarn_tpi_format format, int plane_index,
                                            size_t width_aligned, size_t height_aligned)
{
    const qarn_tpi_tag yuv = QARN_TPI_TAG_YUV, afbc = QARN_TPI_TAG_AFBC, tiled = QARN_TPI_TAG_AFBC_TILED;
    const qarn_tpi_tag wide = QARN_TPI_TAG_AFBC_WIDEBLK;
    // True only if the format carries all of the given tags. The tests below therefore run from
    // the most specific set to the least; a tiled wide-block format would also pass the plain
    // tiled test.
    auto has = [format](qarn_tpi_tag tags) { return qarn_tpi_format_has_tags_masked(format, tags, tags); };
    uint64_t align_w = 16, align_h = 16;
    // Tiled headers group 8x8 superblocks. With 64x4 superblocks in both planes that makes 8 * 64
    // = 512 by 8 * 4 = 32.
    if (has(yuv | afbc | tiled | QARN_TPI_TAG_AFBC_64X4_64X4))
    {
        QARN_TPI_ASSERT(plane_index <= 1);
        align_w = 512;
        align_h = 32;
    }
    else if (has(yuv | afbc | tiled | QARN_TPI_TAG_AFBC_32X8_64X4))
    {
        // The planes differ in shape: 32x8 superblocks for luma give 256x64, while 64x4 for chroma
        // gives 512x32.
        if (plane_index == 0)
        {
            align_w = 256;
            align_h = 64;
        }
        else if (plane_index == 1)
        {
            align_w = 512;
            align_h = 32;
        }
        else
        {
            QARN_TPI_ASSERT(0);
        }
    }
    else
    {
        // Formats without the two-plane tags are expected to have a single plane, so a second one
        // is a mistake in the table or the tags.
        QARN_TPI_ASSERT(plane_index == 0);
        // Wide superblocks are 32x8 and the default is 16x16, so tiling turns them into 256x64 and
        // 128x128. Untagged formats keep the initial 16x16.
        if (has(afbc | tiled | wide))
        {
            align_w = 256;
            align_h = 64;
        }
        else if (has(afbc | tiled))
        {
            align_w = 128;
            align_h = 128;
        }
        else if (has(afbc | wide))
        {
            align_w = 32;
            align_h = 16;
        }
    }
    qarn_tpip_plane_layout layout = {0, 0, true};
    uint64_t area = qarn_tpip_mul(&layout, qarn_tpip_round_up(width_aligned, align_w),
                                  qarn_tpip_round_up(height_aligned, align_h));
    // Each superblock covers 256 pixels and costs 16 header bytes. An untiled 1920x1088 area has
    // 8160 superblocks and 130560 header bytes, rounded to 131072 so that the body starts aligned;
    // tiled headers need 4096-byte alignment.
    uint64_t header = qarn_tpip_round_up(area / 256 * 16, has(tiled) ? 4096 : 1024);
    uint64_t body = qarn_tpip_mul(&layout, info.plane[plane_index].bytes_per_block, area);
    layout.size = header + body;
    // Area and body were checked separately, but their sum with the header can still pass 32 bits.
    layout.fits = layout.fits && layout.size <= UINT32_MAX;
    return layout;
}

// Gives the pixels covered by one AFRC coding unit. Single-plane formats use 4x4 whether or not
// scan is set, and the second plane of a two-plane format uses 8x4. The remaining planes use 16x4
// with scan and 8x8 without, both 64 pixels.
void qarn_tpi_get_afrc_block_dimensions(int plane_count, int plane_index, bool scan, uint32_t *width,
                                        uint32_t *height)
{
    if (plane_count == 1)
    {
        *width = 4;
        *height = 4;
    }
    else if (plane_count == 2 || plane_count == 3)
    {
        if (plane_count == 2 && plane_index == 1)
        {
            *width = 8;
            *height = 4;
        }
        else
        {
            *width = scan ? 16 : 8;
            *height = scan ? 4 : 8;
        }
    }
    else
    {
        QARN_TPI_ASSERT(0);
    }
}

/* Alignment of the second plane's offset, by the chroma coding unit. */
uint64_t qarn_tpip_afrc_chroma_alignment(qarn_tpi_format format)
{
    // The chroma plane must start on this boundary. The value is not always the page size: 24-byte
    // units have pages of 1536 bytes, which is 3 * 512, and align to 512.
    qarn_tpi_tag tags = qarn_tpi_format_get_tags(format);
    if ((tags & QARN_TPI_TAG_AFRC_P1_CU16) != 0)
    {
        return 1024;
    }
    if ((tags & QARN_TPI_TAG_AFRC_P1_CU24) != 0)
    {
        return 512;
    }
    if ((tags & QARN_TPI_TAG_AFRC_P1_CU32) != 0)
    {
        return 2048;
    }
    QARN_TPI_ASSERT(0);
}

// Gives the plane's size in its own samples. A 1920x1080 image has a 960x540 chroma plane at 420,
// 960x1080 at 422 and 1920x1080 at 444. Luma and non-YUV planes keep the full size.
void qarn_tpip_afrc_plane_resolution(uint32_t fourcc, int plane_index, uint64_t width_aligned,
                                     uint64_t height_aligned, uint64_t *width, uint64_t *height)
{
    *width = width_aligned;
    *height = height_aligned;
    if (plane_index == 0 || !drm_fourcc_format_is_yuv(fourcc))
    {
        return;
    }
    /* Horizontal and vertical chroma divisors. */
    int subsampling = qarn_tpip_listed(qarn_tpip_yuv420, fourcc)   ? 420
                      : qarn_tpip_listed(qarn_tpip_yuv422, fourcc) ? 422
                      : qarn_tpip_listed(qarn_tpip_yuv444, fourcc) ? 444
                                                                   : 0;
    QARN_TPI_ASSERT(subsampling != 0);
    if (subsampling != 444)
    {
        *width = width_aligned / 2;
    }
    if (subsampling == 420)
    {
        *height = height_aligned / 2;
    }
}

// Counts paging tiles, each of which takes one page. The stride is the bytes in one row of tiles,
// and the size covers partly used tiles at the right and bottom edges in full.
qarn_tpip_plane_layout qarn_tpip_afrc_plane(qarn_tpi_format format, uint32_t fourcc, int plane_index,
                                            size_t width_aligned, size_t height_aligned)
{
    bool scan = qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_AFRC_SCAN, QARN_TPI_TAG_AFRC_SCAN);
    uint32_t block_width = 0, block_height = 0;
    qarn_tpi_get_afrc_block_dimensions(drm_fourcc_format_get_num_planes(fourcc), plane_index, scan,
                                       &block_width, &block_height);
    /* A paging tile is 64 coding units. */
    uint64_t tile_width = (scan ? 16 : 8) * block_width;
    // The tile is 16x4 units with scan and 8x8 without, 64 either way. For NV12 chroma with scan
    // the unit is 8x4 pixels, so the tile is 128x16.
    uint64_t tile_height = (scan ? 4 : 8) * block_height;
    uint64_t page = qarn_tpi_get_afrc_page_stride(format, plane_index);
    uint64_t plane_width = 0, plane_height = 0;
    qarn_tpip_afrc_plane_resolution(fourcc, plane_index, width_aligned, height_aligned, &plane_width,
                                    &plane_height);
    // Rounds up to whole tiles. NV12 chroma of 960x540 with scan needs 8 by 34 tiles of 128x16;
    // with 1024-byte pages the stride is 8192 and the size 278528.
    uint64_t tiles_x = (plane_width + tile_width - 1) / tile_width;
    uint64_t tiles_y = (plane_height + tile_height - 1) / tile_height;
    qarn_tpip_plane_layout layout = {0, 0, true};
    layout.stride = qarn_tpip_mul(&layout, tiles_x, page);
    layout.size = qarn_tpip_mul(&layout, layout.stride, tiles_y);
    return layout;
}

// Frees the record only. Its callers run before a file descriptor exists or after creating one
// failed, so there is nothing else to release.
void qarn_tpip_free_failed(tpi_dma_buf *dma_buf, const char *message)
{
    qarn_tpi_printf("%s", message);
    qarn_tpi_free(dma_buf);
}

/* Channel masks of a linear RGB format; compressed, YUV and block-linear layouts have none. */
const qarn_tpip_egl_color_mask *get_tpi_format_mask(qarn_tpi_format format)
{
    // Reached only for non-YUV formats in the pixel check. A missing mask is asserted, because the
    // comparison cannot work without channel positions.
    const qarn_tpip_egl_color_mask *masks = qarn_tpip_egl_get_color_mask(format);
    if (masks == NULL)
    {
        QARN_TPI_ASSERT(0);
    }
    return masks;
}

} // namespace

// Returns 0 for a fourcc in none of the lists, so callers that loop over the planes do nothing for
// it.
int drm_fourcc_format_get_num_planes(uint32_t fourcc)
{
    if (qarn_tpip_listed(qarn_tpip_drm_rgb, fourcc) || qarn_tpip_listed(qarn_tpip_drm_packed_yuv, fourcc))
    {
        return 1;
    }
    if (qarn_tpip_listed(qarn_tpip_drm_two_plane_yuv, fourcc))
    {
        return 2;
    }
    if (qarn_tpip_listed(qarn_tpip_drm_three_plane_yuv, fourcc))
    {
        return 3;
    }
    return 0;
}

// An unknown fourcc also gives false, so false does not prove that the format is RGB.
bool drm_fourcc_format_is_yuv(uint32_t fourcc)
{
    return qarn_tpip_listed(qarn_tpip_drm_packed_yuv, fourcc) ||
           qarn_tpip_listed(qarn_tpip_drm_two_plane_yuv, fourcc) ||
           qarn_tpip_listed(qarn_tpip_drm_three_plane_yuv, fourcc);
}

// Bytes in one paging tile: 64 coding units of 16, 24 or 32 bytes make 1024, 1536 or 2048. Planes
// after the first share the P1 tags, so the third plane uses the second plane's unit size.
uint32_t qarn_tpi_get_afrc_page_stride(qarn_tpi_format format, int plane_index)
{
    qarn_tpi_tag tags = qarn_tpi_format_get_tags(format);
    qarn_tpi_tag cu16 = plane_index == 0 ? QARN_TPI_TAG_AFRC_P0_CU16 : QARN_TPI_TAG_AFRC_P1_CU16;
    qarn_tpi_tag cu24 = plane_index == 0 ? QARN_TPI_TAG_AFRC_P0_CU24 : QARN_TPI_TAG_AFRC_P1_CU24;
    qarn_tpi_tag cu32 = plane_index == 0 ? QARN_TPI_TAG_AFRC_P0_CU32 : QARN_TPI_TAG_AFRC_P1_CU32;
    if ((tags & cu16) != 0)
    {
        return 1024;
    }
    if ((tags & cu24) != 0)
    {
        return 1536;
    }
    if ((tags & cu32) != 0)
    {
        return 2048;
    }
    QARN_TPI_ASSERT(0);
}

// Returns a record the caller must release with qarn_tpi_destroy_dma_buf, or null if allocation,
// format conversion or the 32-bit limit fails. Combinations missing from the table assert instead.
// With layout_only the offsets and sizes are computed but no memory is created.
tpi_dma_buf *qarn_tpi_create_dma_buf(int width, int height, qarn_tpi_format format, size_t initial_offset,
                                     bool layout_only)
{
    tpi_dma_buf *dma_buf = static_cast<tpi_dma_buf *>(qarn_tpi_alloc(sizeof(tpi_dma_buf)));
    if (dma_buf == NULL)
    {
        qarn_tpi_printf("Failed to alloc dma_buf struct!\n");
        return NULL;
    }
    // Absent planes are skipped later without being written, so their zero fields come from here.
    memset(dma_buf, 0, sizeof(*dma_buf));
    dma_buf->width = width;
    dma_buf->height = height;
    dma_buf->layout_only = layout_only;
    if (!qarn_tpi_format_to_drm(format, &dma_buf->fourcc, &dma_buf->modifier, &dma_buf->colour_code))
    {
        qarn_tpip_free_failed(dma_buf, "Failed to get DRM format!\n");
        return NULL;
    }
    format_info info = get_format_info(dma_buf->fourcc, dma_buf->modifier);

    // Finds the largest block in any plane, so that the aligned size is a whole number of blocks
    // in each of them. NV15 gives 2 and 1, meaning multiples of 4 by 2 pixels, so a width of 101
    // becomes 104.
    unsigned width_quantum = 0, height_quantum = 0;
    for (const auto &plane : info.plane)
    {
        width_quantum = plane.log2_block_width > width_quantum ? plane.log2_block_width : width_quantum;
        height_quantum = plane.log2_block_height > height_quantum ? plane.log2_block_height : height_quantum;
    }
    // The log2 values are used as shift counts just below, so they must stay under the bit width.
    QARN_TPI_ASSERT(width_quantum < CHAR_BIT * sizeof(unsigned int));
    QARN_TPI_ASSERT(height_quantum < CHAR_BIT * sizeof(unsigned int));
    /* Negative sizes come out huge here and fail the 32-bit checks below. */
    size_t width_aligned = qarn_tpip_round_up(static_cast<uint32_t>(width), uint64_t(1) << width_quantum);
    size_t height_aligned = qarn_tpip_round_up(static_cast<uint32_t>(height), uint64_t(1) << height_quantum);

    bool afbc = qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_AFBC, QARN_TPI_TAG_AFBC);
    bool afrc = qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_AFRC, QARN_TPI_TAG_AFRC);
    const qarn_tpi_tag block_linear_tags =
        QARN_TPI_TAG_BLOCK_LINEAR | QARN_TPI_TAG_YUV | QARN_TPI_TAG_UNCOMPRESSED;
    // All three tags are required; a format with only some of them is laid out as linear.
    bool block_linear = qarn_tpi_format_has_tags_masked(format, block_linear_tags, block_linear_tags);

    // Running end of the data laid out so far. Starting at initial_offset leaves that many bytes
    // free before plane 0, and they are part of the total size.
    size_t cumulative_size = initial_offset;
    for (int plane_index = 0; plane_index < QARN_TPI_DMA_BUF_MAX_PLANES; ++plane_index)
    {
        tpi_dma_buf_plane *plane = &dma_buf->planes[plane_index];
        if (info.plane[plane_index].bytes_per_block == 0)
        {
            continue; /* stride, size and offset stay 0 */
        }
        // Begins as not fitting if the offset has already left 32 bits, which skips the helpers
        // and leads straight to the failure path.
        qarn_tpip_plane_layout layout = {0, 0, cumulative_size <= UINT32_MAX};
        if (layout.fits)
        {
            // Must come before the offset is stored. Only the second plane is aligned; the first
            // starts at the caller's offset as given.
            if (afrc && plane_index == 1)
            {
                cumulative_size =
                    qarn_tpip_round_up(cumulative_size, qarn_tpip_afrc_chroma_alignment(format));
            }
            if (afbc)
            {
                layout = qarn_tpip_afbc_plane(info, format, plane_index, width_aligned, height_aligned);
            }
            else if (afrc)
            {
                layout =
                    qarn_tpip_afrc_plane(format, dma_buf->fourcc, plane_index, width_aligned, height_aligned);
            }
            else if (block_linear)
            {
                layout = qarn_tpip_block_linear_plane(info, plane_index, width_aligned, height_aligned);
            }
            else
            {
                layout = qarn_tpip_linear_plane(info, plane_index, width_aligned, height_aligned);
            }
        }
        /* The plane fields are 32 bits wide: a layout that leaves them must not wrap. */
        if (!layout.fits || cumulative_size > UINT32_MAX)
        {
            qarn_tpip_free_failed(dma_buf, "dma_buf plane layout does not fit in 32 bits!\n");
            return NULL;
        }
        plane->offset = static_cast<uint32_t>(cumulative_size);
        plane->stride = static_cast<uint32_t>(layout.stride);
        plane->size = static_cast<uint32_t>(layout.size);
        QARN_TPI_ASSERT(dma_buf->planes[plane_index].size < SIZE_MAX - cumulative_size);
        // The next plane starts right after this one. Linear NV12 at 64x64 has 64 * 64 = 4096 luma
        // bytes, so with no initial offset chroma starts at 4096.
        cumulative_size += plane->size;
    }
    dma_buf->total_size = cumulative_size;

    // Stays -1 for a layout-only record, so none of its planes refers to a buffer.
    int fd = -1;
    if (!layout_only)
    {
        fd = qarn_tpi_create_dma_buf_raw(dma_buf->total_size);
        if (fd < 0)
        {
            qarn_tpip_free_failed(dma_buf, "Failed to get alloc the memory of dma_buf planes!\n");
            return NULL;
        }
    }
    for (int plane_index = 0; plane_index < QARN_TPI_DMA_BUF_MAX_PLANES; ++plane_index)
    {
        // Planes share one descriptor and differ only by offset. Absent planes get -1, since the 0
        // left by memset would be a valid descriptor number.
        dma_buf->planes[plane_index].fd = info.plane[plane_index].bytes_per_block != 0 ? fd : -1;
    }
    return dma_buf;
}

void qarn_tpi_destroy_dma_buf(tpi_dma_buf *dma_buf)
{
    QARN_TPI_ASSERT(dma_buf != NULL);
    // The descriptor is shared, so it is released once through plane 0; doing it per plane would
    // close the same number repeatedly. A layout-only record has none to release.
    if (!dma_buf->layout_only)
    {
        qarn_tpi_destroy_dma_buf_raw(dma_buf->planes[0].fd);
    }
    qarn_tpi_free(dma_buf);
}

// Covers the non-YUV fourccs. Unlisted ones, YUV included, return 0, which callers must rule out
// before using the result as a pixel size.
uint32_t drm_fourcc_format_get_bits_per_pixel(uint32_t fourcc)
{
    static const struct
    {
        const char *fourccs; /* four-character codes, back to back */
        uint32_t bits;
    } groups[] = {
        {"C8  R8  RGB8BGR8", 8},
        {"R16 RG88GR88XR12XB12RX12BX12AR12AB12RA12BA12XR15XB15RX15BX15AR15AB15RA15BA15RG16BG16", 16},
        {"RG24BG24", 24},
        {"RG32GR32XR24XB24RX24BX24AR24AB24RA24BA24XR30XB30RX30BX30AR30AB30RA30BA30", 32},
        {"XR48XB48AR48AB48", 48},
        {"XR4HXB4HAR4HAB4H", 64},
    };
    for (const auto &group : groups)
    {
        // Steps by four characters, so each string's length must be a multiple of 4; a code
        // without its padding spaces would shift the ones after it and carry the pointer past the
        // terminator.
        for (const char *p = group.fourccs; *p != '\0'; p += 4)
        {
            const char code[5] = {p[0], p[1], p[2], p[3], '\0'};
            if (qarn_tpip_dma_buf_fourcc(code) == fourcc)
            {
                return group.bits;
            }
        }
    }
    return 0;
}

// Maps the planes, compares one pixel and unmaps again. False means that the pixel could not be
// examined, and *matches is then untouched; a wrong colour returns true with *matches false.
bool check_dma_buf_pixel(const tpi_dma_buf *dma_buf, int x, int y, qarn_tpi_egl_simple_color color, bool srgb,
                         bool *matches)
{
    QARN_TPI_ASSERT(dma_buf != NULL);
    const int plane_count = drm_fourcc_format_get_num_planes(dma_buf->fourcc);
    // A null entry means not mapped, which lets the cleanup loop run the same way after success
    // and after a failure halfway.
    void *mappings[QARN_TPI_DMA_BUF_MAX_PLANES] = {NULL, NULL, NULL};
    const void *planes[QARN_TPI_DMA_BUF_MAX_PLANES] = {NULL, NULL, NULL};
    int64_t strides[QARN_TPI_DMA_BUF_MAX_PLANES] = {0, 0, 0};
    bool result = true;

    for (int p = 0; p < plane_count && p < QARN_TPI_DMA_BUF_MAX_PLANES && result; p++)
    {
        const tpi_dma_buf_plane &plane = dma_buf->planes[p];
        if (plane.size == 0)
        {
            result = false;
            break;
        }
        // The mapping starts at the beginning of the buffer and the plane offset is added to the
        // pointer afterwards, so the length must include the offset. Widening to size_t first
        // keeps the sum from wrapping in 32 bits.
        void *mapping = qarn_tpi_map_dma_buf_raw(plane.fd, (size_t)plane.size + plane.offset);
        // Failure is reported as MAP_FAILED, not null. It is not stored in mappings, so the
        // cleanup does not try to unmap it.
        if (mapping == MAP_FAILED)
        {
            result = false;
            break;
        }
        mappings[p] = mapping;
        planes[p] = static_cast<const uint8_t *>(mapping) + plane.offset;
        strides[p] = plane.stride;
    }

    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    if (result)
    {
        format = qarn_tpi_format_from_drm(dma_buf->fourcc, dma_buf->modifier, dma_buf->colour_code);
        // The bounds are the image's real width and height, so pixels in the alignment padding are
        // refused.
        result = format != QARN_TPI_FORMAT_INVALID &&
                 qarn_tpip_point_in_bounds(x, y, dma_buf->width, dma_buf->height);
    }
    if (result)
    {
        // YUV values are compared with a tolerance of 3, RGB values with 0, so RGB has to match
        // exactly.
        if (drm_fourcc_format_is_yuv(dma_buf->fourcc))
        {
            *matches = qarn_tpip_check_framebuffer_yuv_pixel(planes, (uint32_t)x, (uint32_t)y, strides,
                                                             (uint32_t)dma_buf->height, format, color, 3);
        }
        else
        {
            const uint32_t bytes_per_pixel = drm_fourcc_format_get_bits_per_pixel(dma_buf->fourcc) / 8;
            QARN_TPI_ASSERT(bytes_per_pixel != 0);
            const qarn_tpip_egl_color_mask *masks = get_tpi_format_mask(format);
            *matches = qarn_tpi_egl_check_pixel(
                planes[0], bytes_per_pixel, 0, 0, (uint32_t)x, (uint32_t)y, dma_buf->planes[0].stride,
                (uint32_t)dma_buf->height, (uint32_t)masks->red, (uint32_t)masks->green,
                (uint32_t)masks->blue, (uint32_t)masks->alpha, srgb, color, true, 0);
        }
    }

    // Runs on failure too, so early exits above use break rather than return. The length passed is
    // the same sum that was used for mapping.
    for (int p = 0; p < QARN_TPI_DMA_BUF_MAX_PLANES; p++)
    {
        if (mappings[p] != NULL)
        {
            qarn_tpi_unmap_dma_buf_raw(dma_buf->planes[p].fd, mappings[p],
                                       (size_t)dma_buf->planes[p].size + dma_buf->planes[p].offset);
        }
    }
    return result;
}

// Public form that compares the stored values without sRGB handling.
bool qarn_tpi_check_dma_buf_pixel(const tpi_dma_buf *dma_buf, int x, int y, qarn_tpi_egl_simple_color color,
                                  bool *matches)
{
    return check_dma_buf_pixel(dma_buf, x, y, color, false, matches);
}
