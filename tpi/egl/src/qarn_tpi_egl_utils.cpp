/*
 * Matches EGL configs with the library's formats and compares rendered pixels with simple test
 * colours. The config half queries attributes through EGL and looks them up in constant tables of
 * YUV layouts, fourccs and RGB channel sizes, either to name the format of a YUV config or to
 * decide whether a config suits a given format. The pixel half works out a byte address, unpacks
 * the channels and compares them with the expected colour: RGB through channel masks or half
 * floats, YUV through one reader that knows each layout. Nothing is remembered between calls. The
 * pixel checks do no bounds checking, so coordinates and strides must already fit the buffer.
 */
#include "qarn_tpi_egl_utils.h"

#include "qarn_tpi.h"
#include "qarn_tpi_egl_internal.h"
#include "qarn_tpi_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// The array reference of five accepts exactly four characters and the terminator, so a literal of
// another length does not compile. Being constexpr, it can fill the constant tables below as well
// as convert codes at run time.
constexpr uint32_t fourcc(const char (&code)[5])
{
    return qarn_tpip_fourcc(code);
}

/* How a group of rows of the YUV configuration table runs over colour standard and range. */
enum yuv_group_kind
{
    SIX_NARROW_FIRST, /* CSC 601, 709, 2020, each LIMITED then FULL: formats first..first+5 */
    SIX_WIDE_FIRST,   /* same rows, but the catalogue lists WIDE before NARROW */
    // Matches only BT.2020 with full range and yields the group's first format itself.
    ONE_2020_FULL,
};

// Folds rows that share one memory layout into a single entry. The nine groups of six and the five
// single ones add up to the 59 rows. No two groups have the same order, planes, subsampling and
// depth, so a config fits one group at most.
struct yuv_config_group
{
    // For the groups of six, the five formats after this one must directly follow it in the
    // enumeration, because the lookup adds 0 to 5 to it.
    qarn_tpi_format first;
    EGLint order;
    EGLint planes;
    EGLint subsample;
    EGLint plane_bpp;
    yuv_group_kind kind;
};

/* The 59 rows of the table, in row order. */
const yuv_config_group yuv_config_groups[] = {
    {QARN_TPI_FORMAT_AYUV_BT601_NARROW, EGL_YUV_ORDER_AYUV_EXT, 1, EGL_YUV_SUBSAMPLE_4_4_4_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_YUYV_BT601_NARROW, EGL_YUV_ORDER_YUYV_EXT, 1, EGL_YUV_SUBSAMPLE_4_2_2_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_NV12_BT601_NARROW, EGL_YUV_ORDER_YUV_EXT, 2, EGL_YUV_SUBSAMPLE_4_2_0_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_NV21_BT601_NARROW, EGL_YUV_ORDER_YVU_EXT, 2, EGL_YUV_SUBSAMPLE_4_2_0_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_NV16_BT601_NARROW, EGL_YUV_ORDER_YUV_EXT, 2, EGL_YUV_SUBSAMPLE_4_2_2_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_YV12_BT601_NARROW, EGL_YUV_ORDER_YVU_EXT, 3, EGL_YUV_SUBSAMPLE_4_2_0_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_YU12_BT601_NARROW, EGL_YUV_ORDER_YUV_EXT, 3, EGL_YUV_SUBSAMPLE_4_2_0_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_NARROW_FIRST},
    {QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE, EGL_YUV_ORDER_YUV_EXT, 3, EGL_YUV_SUBSAMPLE_4_4_4_EXT,
     EGL_YUV_PLANE_BPP_8_EXT, SIX_WIDE_FIRST},
    {QARN_TPI_FORMAT_Y410, EGL_YUV_ORDER_AYUV_EXT, 1, EGL_YUV_SUBSAMPLE_4_4_4_EXT, EGL_YUV_PLANE_BPP_10_EXT,
     ONE_2020_FULL},
    {QARN_TPI_FORMAT_Y210, EGL_YUV_ORDER_YUYV_EXT, 1, EGL_YUV_SUBSAMPLE_4_2_2_EXT, EGL_YUV_PLANE_BPP_10_EXT,
     ONE_2020_FULL},
    {QARN_TPI_FORMAT_Y0L2, EGL_YUV_ORDER_AYUV_EXT, 1, EGL_YUV_SUBSAMPLE_4_2_0_EXT, EGL_YUV_PLANE_BPP_10_EXT,
     ONE_2020_FULL},
    {QARN_TPI_FORMAT_P210, EGL_YUV_ORDER_YUV_EXT, 2, EGL_YUV_SUBSAMPLE_4_2_2_EXT, EGL_YUV_PLANE_BPP_10_EXT,
     ONE_2020_FULL},
    {QARN_TPI_FORMAT_P010, EGL_YUV_ORDER_YUV_EXT, 2, EGL_YUV_SUBSAMPLE_4_2_0_EXT, EGL_YUV_PLANE_BPP_10_EXT,
     ONE_2020_FULL},
    {QARN_TPI_FORMAT_YUV444_10BIT_BT601_WIDE, EGL_YUV_ORDER_YUV_EXT, 3, EGL_YUV_SUBSAMPLE_4_4_4_EXT,
     EGL_YUV_PLANE_BPP_10_EXT, SIX_WIDE_FIRST},
};

// Indexed by row / 2 in the format lookup, so the order has to stay the one in which the
// enumeration lists the standards.
const EGLint csc_standards[3] = {EGL_YUV_CSC_STANDARD_601_EXT, EGL_YUV_CSC_STANDARD_709_EXT,
                                 EGL_YUV_CSC_STANDARD_2020_EXT};

// One entry per fourcc. Being listed here is also what makes a fourcc count as YUV in the config
// check.
struct fourcc_subsample
{
    uint32_t fourcc;
    EGLint subsample;
    // Compared with the config's plane count for formats tagged AFRC only.
    EGLint planes;
};

/* The YUV fourccs with their subsampling and plane count. */
const fourcc_subsample yuv_fourccs[] = {
    {fourcc("P010"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 2}, {fourcc("YU10"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 1},
    {fourcc("NV21"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 2}, {fourcc("YV12"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 3},
    {fourcc("YU12"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 3}, {fourcc("NV12"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 2},
    {fourcc("YU08"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 1}, {fourcc("Y0L2"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 1},
    {fourcc("NV15"), EGL_YUV_SUBSAMPLE_4_2_0_EXT, 2}, {fourcc("P210"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 2},
    {fourcc("Y210"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 1}, {fourcc("NV61"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 2},
    {fourcc("YV16"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 3}, {fourcc("YVYU"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 1},
    {fourcc("UYVY"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 1}, {fourcc("VYUY"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 1},
    {fourcc("YUYV"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 1}, {fourcc("YU16"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 3},
    {fourcc("NV16"), EGL_YUV_SUBSAMPLE_4_2_2_EXT, 2}, {fourcc("Q410"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 3},
    {fourcc("Y410"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 1}, {fourcc("Q401"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 3},
    {fourcc("NV42"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 2}, {fourcc("AYUV"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 1},
    {fourcc("YU24"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 3}, {fourcc("NV24"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 2},
    {fourcc("YV24"), EGL_YUV_SUBSAMPLE_4_4_4_EXT, 3},
};

// Returns a pointer into the constant table, which the caller must not free, or NULL, which
// callers read as "not a YUV fourcc".
const fourcc_subsample *find_yuv_fourcc(uint32_t code)
{
    for (const fourcc_subsample &entry : yuv_fourccs)
    {
        if (entry.fourcc == code)
        {
            return &entry;
        }
    }
    return NULL;
}

// Groups the fourccs that share the same bits per channel, since channel order plays no part in
// the comparison with a config.
struct rgb_sizes
{
    // The length must be a multiple of four: the search steps by whole codes and looks for the
    // terminator only where a code would start.
    const char *fourccs; /* four-character codes, back to back */
    EGLint red, green, blue, alpha;
};

const rgb_sizes rgb_fourcc_sizes[] = {
    {"AR15AB15BA15RA15", 5, 5, 5, 1},
    {"XR15XB15BX15RX15", 5, 5, 5, 0},
    {"BG16RG16", 5, 6, 5, 0},
    {"RGB8BGR8", 3, 3, 2, 0},
    {"XB24BG24RG24XR24BX24RX24", 8, 8, 8, 0},
    {"AR24AB24BA24RA24", 8, 8, 8, 8},
    {"BA30RA30AB30AR30", 10, 10, 10, 2},
    {"XB30BX30RX30XR30", 10, 10, 10, 0},
    {"RA12AB12AR12BA12", 4, 4, 4, 4},
    {"XB12XR12BX12RX12", 4, 4, 4, 0},
};

// Returns the first group holding the code, or NULL for a code without listed sizes, which the
// caller treats as incompatible.
const rgb_sizes *find_rgb_sizes(uint32_t code)
{
    for (const rgb_sizes &entry : rgb_fourcc_sizes)
    {
        for (const char *p = entry.fourccs; *p != '\0'; p += 4)
        {
            // The codes in the string have no terminator of their own, so each is copied into the
            // five-character array that fourcc() requires.
            const char quad[5] = {p[0], p[1], p[2], p[3], '\0'};
            if (fourcc(quad) == code)
            {
                return &entry;
            }
        }
    }
    return NULL;
}

// Looks at the top twelve bits alone, so the options in the lower 52 bits do not matter:
// 0x0820000000000012 is accepted just like 0x0820000000000000.
bool is_afrc_modifier(uint64_t modifier)
{
    return (modifier >> 52) == 0x082;
}

// Returns the attribute's value and reports success through ok. Each call overwrites ok, so a
// caller that shares one flag between queries has to test it before the next one.
EGLint get_attrib(EGLDisplay display, EGLConfig config, EGLint attribute, bool *ok)
{
    EGLint value = 0;
    *ok = eglGetConfigAttrib(display, config, attribute, &value) == EGL_TRUE;
    return value;
}

} // namespace

bool qarn_tpip_egl_visual_type_is_yuv(EGLint visual_type)
{
    return visual_type == 1;
}

// On entry config_count holds the capacity of configs, on return the number of YUV configs found.
// With configs NULL the capacity is ignored and the configs are only counted, so a caller can ask
// for the number first and fetch afterwards.
bool qarn_tpi_egl_get_yuv_configs(EGLDisplay display, EGLConfig *configs, int *config_count)
{
    // Both values are bit masks to EGL, so configs that support further surface types or client
    // APIs pass as well.
    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
    // The capacity has to be saved first, because the same variable becomes the counter on the
    // next line. Zeroing it early also means that a failed eglChooseConfig leaves a count of 0.
    const int capacity = *config_count;
    *config_count = 0;

    // Limits the search to 100 configs. The limit applies before the YUV filter, so RGB configs
    // use up places too.
    EGLConfig all[100];
    EGLint found = 0;
    if (eglChooseConfig(display, attribs, all, 100, &found) != EGL_TRUE)
    {
        return false;
    }
    for (EGLint i = 0; i < found; i++)
    {
        bool bres = false;
        const EGLint visual_type = get_attrib(display, all[i], EGL_NATIVE_VISUAL_TYPE, &bres);
        QARN_TPI_ASSERT(bres);
        (void)get_attrib(display, all[i], EGL_NATIVE_VISUAL_ID, &bres);
        // The visual ID itself is not needed; the query only establishes that the config has one.
        QARN_TPI_ASSERT(bres);
        if (!qarn_tpip_egl_visual_type_is_yuv(visual_type))
        {
            continue;
        }
        if (configs != NULL)
        {
            // Tested before the store, so nothing is written past the array. A full array still
            // counts as success, with config_count equal to the capacity, so the caller cannot
            // tell from the result whether more configs exist.
            if (*config_count >= capacity)
            {
                return true;
            }
            configs[*config_count] = all[i];
        }
        (*config_count)++;
    }
    return true;
}

// Reads the six YUV attributes, finds the group with the same layout, then turns colour standard
// and range into an offset from the group's first format. Each query is asserted, so the config
// must come from a display that knows the YUV attributes.
qarn_tpi_format qarn_tpi_egl_get_tpi_format_from_yuv_config(EGLDisplay display, EGLConfig config)
{
    bool res = false;
    const EGLint order = get_attrib(display, config, EGL_YUV_ORDER_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint planes = get_attrib(display, config, EGL_YUV_NUMBER_OF_PLANES_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint subsample = get_attrib(display, config, EGL_YUV_SUBSAMPLE_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint range = get_attrib(display, config, EGL_YUV_DEPTH_RANGE_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint csc = get_attrib(display, config, EGL_YUV_CSC_STANDARD_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint plane_bpp = get_attrib(display, config, EGL_YUV_PLANE_BPP_EXT, &res);
    QARN_TPI_ASSERT(res);

    for (const yuv_config_group &group : yuv_config_groups)
    {
        if (group.order != order || group.planes != planes || group.subsample != subsample ||
            group.plane_bpp != plane_bpp)
        {
            continue;
        }
        if (group.kind == ONE_2020_FULL)
        {
            // These layouts have a single format, so any other standard or range finds nothing
            // here and the search ends in the invalid format.
            if (csc == EGL_YUV_CSC_STANDARD_2020_EXT && range == EGL_YUV_DEPTH_RANGE_FULL_EXT)
            {
                return group.first;
            }
            continue;
        }
        // Rows 0 and 1 are BT.601, 2 and 3 BT.709, 4 and 5 BT.2020, with the even row of each pair
        // limited and the odd one full.
        for (int row = 0; row < 6; row++)
        {
            const bool full = (row & 1) != 0;
            if (csc_standards[row / 2] != csc ||
                (full ? EGL_YUV_DEPTH_RANGE_FULL_EXT : EGL_YUV_DEPTH_RANGE_LIMITED_EXT) != range)
            {
                continue;
            }
            /* The catalogue's own order within the standard: narrow first, or wide first. */
            const int offset = group.kind == SIX_NARROW_FIRST ? row : (row ^ 1);
            // For BT.709 limited the row is 2: a narrow-first group returns first + 2, while a
            // wide-first group flips the lowest bit and returns first + 3.
            return (qarn_tpi_format)(group.first + offset);
        }
    }
    return QARN_TPI_FORMAT_INVALID;
}

// Follows one of two paths. A config without a YUV buffer is judged by its visual type, float
// component type or channel sizes; one with a YUV buffer must agree with the format in order,
// subsampling, colour and depth, and for AFRC in plane count too.
bool qarn_tpi_egl_get_config_compatible_with_format(EGLDisplay display, EGLConfig config,
                                                    qarn_tpi_format format)
{
    bool res = false;
    const EGLint red = get_attrib(display, config, EGL_RED_SIZE, &res);
    QARN_TPI_ASSERT(res);
    const EGLint blue = get_attrib(display, config, EGL_BLUE_SIZE, &res);
    QARN_TPI_ASSERT(res);
    const EGLint green = get_attrib(display, config, EGL_GREEN_SIZE, &res);
    QARN_TPI_ASSERT(res);
    const EGLint alpha = get_attrib(display, config, EGL_ALPHA_SIZE, &res);
    QARN_TPI_ASSERT(res);
    const EGLint visual_type = get_attrib(display, config, EGL_NATIVE_VISUAL_TYPE, &res);
    QARN_TPI_ASSERT(res);
    (void)get_attrib(display, config, EGL_NATIVE_VISUAL_ID, &res);
    QARN_TPI_ASSERT(res);
    EGLint component_type = get_attrib(display, config, EGL_COLOR_COMPONENT_TYPE_EXT, &res);
    // The component type belongs to an extension. Where the query fails, the config is taken as
    // fixed point instead of tripping an assertion as the other attributes do.
    if (!res)
    {
        component_type = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
    }
    const EGLint buffer_type = get_attrib(display, config, EGL_COLOR_BUFFER_TYPE, &res);
    QARN_TPI_ASSERT(res);

    uint32_t code = 0;
    uint64_t modifier = 0;
    uint32_t colour_code = 0;
    // The format must have a fourcc equivalent. The conversion also supplies the modifier, used
    // for the AFRC order rule, and the colour code, compared as a whole further down.
    const bool conv_res = qarn_tpi_format_to_drm(format, &code, &modifier, &colour_code);
    QARN_TPI_ASSERT(conv_res);

    const fourcc_subsample *yuv = find_yuv_fourcc(code);
    if (buffer_type != EGL_YUV_BUFFER_EXT)
    {
        // Here the window system's visual type marks the config as YUV although EGL reports
        // another buffer type. No YUV attributes are consulted, so any listed YUV fourcc is
        // accepted.
        if (qarn_tpip_egl_visual_type_is_yuv(visual_type))
        {
            return yuv != NULL;
        }
        if (component_type == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT)
        {
            // Only one fourcc is accepted for float configs, with exactly 16 bits in each of the
            // four channels.
            return code == fourcc("AB4H") && red == 16 && green == 16 && blue == 16 && alpha == 16;
        }
        // All four sizes must be equal, alpha included. XR24 expects 8, 8, 8, 0, so a config with
        // 8 bits of alpha is refused even though its colour channels fit.
        const rgb_sizes *sizes = find_rgb_sizes(code);
        return sizes != NULL && sizes->red == red && sizes->green == green && sizes->blue == blue &&
               sizes->alpha == alpha;
    }

    // A YUV buffer cannot hold a format whose fourcc is not in the YUV table. Past this point yuv
    // is safe to dereference.
    if (yuv == NULL)
    {
        return false;
    }
    const EGLint subsample = get_attrib(display, config, EGL_YUV_SUBSAMPLE_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint order = get_attrib(display, config, EGL_YUV_ORDER_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint plane_bpp = get_attrib(display, config, EGL_YUV_PLANE_BPP_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint csc = get_attrib(display, config, EGL_YUV_CSC_STANDARD_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint range = get_attrib(display, config, EGL_YUV_DEPTH_RANGE_EXT, &res);
    QARN_TPI_ASSERT(res);
    const EGLint planes = get_attrib(display, config, EGL_YUV_NUMBER_OF_PLANES_EXT, &res);
    QARN_TPI_ASSERT(res);

    // The order is checked only for these fourccs, and only with an AFRC modifier. The same fourcc
    // with another modifier passes on whatever order the config reports.
    if (is_afrc_modifier(modifier) &&
        (code == fourcc("Q410") || code == fourcc("YU12") || code == fourcc("P010") ||
         code == fourcc("P210") || code == fourcc("NV12") || code == fourcc("YU24") ||
         code == fourcc("NV16")))
    {
        if (order != EGL_YUV_ORDER_YUV_EXT)
        {
            return false;
        }
    }
    // These single-plane fourccs need the AYUV order with any modifier.
    if (code == fourcc("Y410") || code == fourcc("Y0L2") || code == fourcc("AYUV"))
    {
        if (order != EGL_YUV_ORDER_AYUV_EXT)
        {
            return false;
        }
    }

    // A value outside the three known ones means the config does not describe itself properly, so
    // it is reported and asserted on, not quietly counted as a mismatch.
    if (subsample != EGL_YUV_SUBSAMPLE_4_2_0_EXT && subsample != EGL_YUV_SUBSAMPLE_4_2_2_EXT &&
        subsample != EGL_YUV_SUBSAMPLE_4_4_4_EXT)
    {
        qarn_tpi_printf("Missing EGL_YUV_SUBSAMPLE_EXT config attribute for EGL_YUV_BUFFER_EXT buffer\n");
        QARN_TPI_ASSERT(0);
    }
    if (subsample != yuv->subsample)
    {
        return false;
    }

    // Rebuilds the format's colour code from the config: the standard gives the base value, full
    // range adds the wide flag, and limited range adds nothing. BT.709 with full range becomes
    // QARN_TPI_COLOUR_BT709 | QARN_TPI_COLOUR_WIDE.
    uint32_t config_colour = 0;
    switch (csc)
    {
    case EGL_YUV_CSC_STANDARD_601_EXT:
        config_colour = QARN_TPI_COLOUR_BT601;
        break;
    case EGL_YUV_CSC_STANDARD_709_EXT:
        config_colour = QARN_TPI_COLOUR_BT709;
        break;
    case EGL_YUV_CSC_STANDARD_2020_EXT:
        config_colour = QARN_TPI_COLOUR_BT2020;
        break;
    default:
        qarn_tpi_printf("Missing EGL_YUV_CSC_STANDARD_EXT config attribute for EGL_YUV_BUFFER_EXT buffer\n");
        QARN_TPI_ASSERT(0);
    }
    if (range == EGL_YUV_DEPTH_RANGE_FULL_EXT)
    {
        config_colour |= QARN_TPI_COLOUR_WIDE;
    }
    else if (range != EGL_YUV_DEPTH_RANGE_LIMITED_EXT)
    {
        qarn_tpi_printf("Missing EGL_YUV_DEPTH_RANGE_EXT config attribute for EGL_YUV_BUFFER_EXT buffer\n");
        QARN_TPI_ASSERT(0);
    }
    // Standard and range are compared together, so a difference in either one rules the config
    // out.
    if (config_colour != colour_code)
    {
        return false;
    }

    // For formats without the AFRC tag a different plane count is deliberately no obstacle to a
    // match.
    if (qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_AFRC, QARN_TPI_TAG_AFRC) &&
        planes != yuv->planes)
    {
        return false;
    }

    // The depth comes from the format's tags. A 10-bit config needs the 10-bit tag, an 8-bit
    // config needs both the 10-bit and the 16-bit tag to be absent, and any other plane depth
    // matches nothing.
    const qarn_tpi_tag tags = qarn_tpi_format_get_tags(format);
    switch (plane_bpp)
    {
    case EGL_YUV_PLANE_BPP_10_EXT:
        return (tags & QARN_TPI_TAG_10BIT) != 0;
    case EGL_YUV_PLANE_BPP_8_EXT:
        return (tags & (QARN_TPI_TAG_10BIT | QARN_TPI_TAG_16BIT)) == 0;
    default:
        return false;
    }
}

// eglChooseConfig treats many attributes, channel sizes among them, as minimums. This fetches all
// its matches and keeps those whose values equal exact_attribs, a list of pairs ended by EGL_NONE;
// NULL keeps them all. On failure config_count is left untouched.
EGLBoolean qarn_tpi_egl_choose_exact_configs(EGLDisplay display, const EGLint *attribs,
                                             const EGLint *exact_attribs, EGLConfig *configs, EGLint capacity,
                                             EGLint *config_count)
{
    if (config_count == NULL)
    {
        // EGL requires a place for the count, so the NULL is passed on and EGL itself raises the
        // error. The exact attributes play no part on this path.
        return eglChooseConfig(display, attribs, configs, capacity, NULL);
    }

    EGLint matches = 0;
    // The first call passes no array and only asks for the number, which sizes the allocation for
    // the second.
    if (eglChooseConfig(display, attribs, NULL, 0, &matches) != EGL_TRUE)
    {
        return EGL_FALSE;
    }
    // No match is a success with a count of 0, and returning here avoids an allocation of zero
    // bytes.
    if (matches <= 0)
    {
        *config_count = 0;
        return EGL_TRUE;
    }
    EGLConfig *all = static_cast<EGLConfig *>(qarn_tpi_alloc(sizeof(EGLConfig) * (size_t)matches));
    if (all == NULL)
    {
        return EGL_FALSE;
    }
    EGLint fetched = 0;
    if (eglChooseConfig(display, attribs, all, matches, &fetched) != EGL_TRUE)
    {
        qarn_tpi_free(all);
        return EGL_FALSE;
    }

    EGLint kept = 0;
    for (EGLint i = 0; i < fetched; i++)
    {
        bool exact = true;
        // The loop stops at the first attribute that differs, so later pairs are not queried for a
        // config that is already ruled out.
        for (const EGLint *pair = exact_attribs; pair != NULL && pair[0] != EGL_NONE && exact; pair += 2)
        {
            /* EGL_DONT_CARE is a legal level, so the level is always compared. */
            if (pair[1] == EGL_DONT_CARE && pair[0] != EGL_LEVEL)
            {
                continue;
            }
            EGLint value = 0;
            // An attribute that cannot be read fails the whole call instead of skipping the
            // config; the list has to be freed on this way out as well.
            if (eglGetConfigAttrib(display, all[i], pair[0], &value) != EGL_TRUE)
            {
                qarn_tpi_free(all);
                return EGL_FALSE;
            }
            exact = value == pair[1];
        }
        if (exact)
        {
            // Compacts the list in place. kept never exceeds i, so an entry is overwritten only
            // after it has been examined, and EGL's sorting order is preserved.
            all[kept++] = all[i];
        }
    }

    // The test for a positive capacity also keeps a negative one from turning into a huge size in
    // the cast. With 7 configs kept and a capacity of 4, four are copied but the count says 7, so
    // the caller can see that its array was too short.
    if (configs != NULL && capacity > 0)
    {
        memcpy(configs, all, sizeof(EGLConfig) * (size_t)(kept < capacity ? kept : capacity));
    }
    *config_count = kept;
    qarn_tpi_free(all);
    return EGL_TRUE;
}

/* ---- Pixel comparison ------------------------------------------------------------------- */

namespace
{

// Indexed by the colour value itself. The names sit at odd indexes and combine bitwise: red is 9
// and blue is 3, which gives magenta at 11.
const char *const color_names[16] = {"undefined", "black",  "undefined", "blue", "undefined", "green",
                                     "undefined", "cyan",   "undefined", "red",  "undefined", "magenta",
                                     "undefined", "yellow", "undefined", "white"};

// Works on true arrays only; on a pointer it would divide the pointer's size by the element's.
#define NELEMS(array) (sizeof(array) / sizeof((array)[0]))

// Assembles the value byte by byte, so neither the address's alignment nor the host's byte order
// matters: the bytes 0x34, 0x12 give 0x1234. count must not exceed 8, or the shift would reach the
// width of the result.
uint64_t read_le(const uint8_t *bytes, unsigned count)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < count; i++)
    {
        value |= (uint64_t)bytes[i] << (8 * i);
    }
    return value;
}

// Expects a value from 0 to 1. It has a linear piece near black and a power curve above; 0 and 1
// map to themselves, so fully off and fully on channels survive the conversion unchanged.
double srgb_to_linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// Converts one channel and leaves the bits outside the mask alone. The mask must be one unbroken
// run of bits, as its shifted value serves as the channel's maximum. With mask 0xff00 and a
// channel value of 128, 128/255 becomes about 0.216 and is stored as 55.
uint64_t linearise_channel(uint64_t pixel, uint64_t mask)
{
    // A channel the format lacks has nothing to convert, and __builtin_ctzll is undefined for
    // zero.
    if (mask == 0)
    {
        return pixel;
    }
    const unsigned shift = (unsigned)__builtin_ctzll(mask);
    const uint64_t full = mask >> shift;
    const uint64_t value = (pixel & mask) >> shift;
    const double linear = srgb_to_linear((double)value / (double)full);
    // Adding 0.5 before floor rounds to the nearest step. The clamp after it keeps the result
    // within the mask, so it cannot spill into a neighbouring channel.
    uint64_t quantised = (uint64_t)floor(linear * (double)full + 0.5);
    quantised = quantised > full ? full : quantised;
    return (pixel & ~mask) | (quantised << shift);
}

} // namespace

uint64_t qarn_tpip_srgb_to_linear_pixel(uint64_t pixel, uint32_t bytes_per_pixel, uint32_t red_mask,
                                        uint32_t green_mask, uint32_t blue_mask)
{
    (void)bytes_per_pixel;
    // Each step changes only the bits under its own mask, so with separate masks the order of the
    // three makes no difference.
    pixel = linearise_channel(pixel, red_mask);
    pixel = linearise_channel(pixel, green_mask);
    return linearise_channel(pixel, blue_mask);
}

// Reads the pixel, converts it to linear if srgb_masks is given, extracts the channel under mask
// and compares it with zero or the channel's maximum. The tolerance counts steps of that channel,
// so one step weighs more in a 5-bit channel than in an 8-bit one.
bool check_color_component(const void *pixel_address, uint32_t bytes_per_pixel, uint64_t mask,
                           bool expected_full, const uint32_t *srgb_masks, bool verbose, uint32_t tolerance)
{
    uint64_t pixel = 0;
    // The pixel is gathered in a 64-bit integer, so more than eight bytes would not fit.
    QARN_TPI_ASSERT((unsigned int)bytes_per_pixel <= sizeof(pixel));
    pixel = read_le(static_cast<const uint8_t *>(pixel_address), bytes_per_pixel);
    if (srgb_masks != NULL)
    {
        // sRGB is handled for 3 and 4 bytes per pixel only. This message is printed even when
        // verbose is false.
        if (bytes_per_pixel != 3 && bytes_per_pixel != 4)
        {
            qarn_tpi_printf("check_color_component failed: invalid color format for sRGB color space \n");
            return false;
        }
        pixel = qarn_tpip_srgb_to_linear_pixel(pixel, bytes_per_pixel, srgb_masks[0], srgb_masks[1],
                                               srgb_masks[2]);
    }
    const uint64_t value = qarn_tpip_channel_value(pixel, mask);
    const uint64_t expected = expected_full ? qarn_tpip_channel_full(mask) : 0;
    // The values are unsigned, so the smaller is subtracted from the larger; the other way round
    // would wrap to a huge difference.
    const uint64_t difference = value > expected ? value - expected : expected - value;
    if (difference <= tolerance)
    {
        return true;
    }
    if (verbose)
    {
        qarn_tpi_printf("check_color_component failed: pixel = 0x%016lx, mask = 0x%016lx, expected = 0x%08x, "
                        "tolerance = %u and bpp = %d \n",
                        (unsigned long)pixel, (unsigned long)mask, expected_full ? 1u : 0u, tolerance,
                        (int)bytes_per_pixel);
    }
    return false;
}

// Compares one pixel with a simple colour in which every channel is either zero or full.
// Eight-byte pixels are read as four half floats, and all other sizes go through the channel
// masks.
bool qarn_tpi_egl_check_pixel(const void *pixel_base, uint32_t bytes_per_pixel, int x_offset, int y_offset,
                              uint32_t x, uint32_t y, uint32_t stride, uint32_t height, uint32_t red_mask,
                              uint32_t green_mask, uint32_t blue_mask, uint32_t alpha_mask, bool srgb,
                              qarn_tpi_egl_simple_color color, bool verbose, uint32_t tolerance)
{
    (void)height;
    // The arithmetic is signed and 64 bits wide, so negative offsets work and large buffers do not
    // wrap. With x 3, x_offset -1, y 2, no y_offset, stride 256 and 4 bytes per pixel, the address
    // is 2 * 256 + 2 * 4 = 520 bytes in.
    const uint8_t *pixel = static_cast<const uint8_t *>(pixel_base) +
                           ((int64_t)y + y_offset) * (int64_t)stride +
                           ((int64_t)x + x_offset) * (int64_t)bytes_per_pixel;
    bool match = true;
    if (bytes_per_pixel == 8)
    {
        // Half floats are compared for equality, so a tolerance could not be honoured. The masks
        // and the srgb flag are not used on this path either.
        QARN_TPI_ASSERT(tolerance == 0);
        const f16 one = qarn_tpi_f32_to_f16(1.0f);
        const f16 zero = qarn_tpi_f32_to_f16(0.0f);
        const qarn_tpi_egl_simple_color bits[4] = {
            QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT, QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT,
            QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT, QARN_TPI_EGL_SIMPLE_COLOR_ALPHA_BIT};
        f16 halves[4];
        for (int i = 0; i < 4; i++)
        {
            // The read stands outside the short-circuit, so all four halves are filled even after
            // a mismatch and the message below can print them.
            halves[i] = (f16)read_le(pixel + 2 * i, 2);
            match = match && halves[i] == ((color & bits[i]) ? one : zero);
        }
        if (!match)
        {
            qarn_tpi_printf("check_color_component failed: pixel = %f, %f, %f, %f \n",
                            (double)qarn_tpi_f16_to_f32(halves[0]), (double)qarn_tpi_f16_to_f32(halves[1]),
                            (double)qarn_tpi_f16_to_f32(halves[2]), (double)qarn_tpi_f16_to_f32(halves[3]));
        }
    }
    else
    {
        const uint32_t rgb_masks[3] = {red_mask, green_mask, blue_mask};
        const uint32_t *srgb_masks = srgb ? rgb_masks : NULL;
        // Evaluation ends at the first channel that fails, so at most one channel is reported.
        // Alpha also gets the sRGB masks, but the conversion leaves its bits as they are.
        match = check_color_component(pixel, bytes_per_pixel, red_mask,
                                      (color & QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT) != 0, srgb_masks, verbose,
                                      tolerance) &&
                check_color_component(pixel, bytes_per_pixel, green_mask,
                                      (color & QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT) != 0, srgb_masks, verbose,
                                      tolerance) &&
                check_color_component(pixel, bytes_per_pixel, blue_mask,
                                      (color & QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT) != 0, srgb_masks, verbose,
                                      tolerance) &&
                check_color_component(pixel, bytes_per_pixel, alpha_mask,
                                      (color & QARN_TPI_EGL_SIMPLE_COLOR_ALPHA_BIT) != 0, srgb_masks, verbose,
                                      tolerance);
    }
    if (match)
    {
        return true;
    }
    // The colour indexes the name table, so it is checked before use. The check runs on every
    // mismatch, verbose or not.
    QARN_TPI_ASSERT(color < NELEMS(color_names));
    if (verbose)
    {
        // Prints the caller's x and y, without the offsets that went into the address.
        qarn_tpi_printf("Pixel at (%d, %d): expected %s\n", (int)x, (int)y, color_names[color]);
    }
    return false;
}

bool qarn_tpip_point_in_bounds(int x, int y, int width, int height)
{
    return x >= 0 && x < width && y >= 0 && y < height;
}

/* ---- YUV pixels ------------------------------------------------------------------------- */

namespace
{

// Both ends are included. The test relies on the numeric order of the enumeration, so a format
// inserted between two bounds is silently taken into that range.
bool format_between(qarn_tpi_format format, qarn_tpi_format first, qarn_tpi_format last)
{
    return format >= first && format <= last;
}

/* Three unsigned decimal numbers up to 1023, separated by commas, and nothing else. */
bool parse_yuv_tolerance(const char *text, unsigned tolerances[3])
{
    const char *cursor = text;
    for (int i = 0; i < 3; i++)
    {
        // Requires at least one digit per number, so an empty text, a sign, a leading space or two
        // commas in a row are refused.
        if (*cursor < '0' || *cursor > '9')
        {
            return false;
        }
        unsigned value = 0;
        while (*cursor >= '0' && *cursor <= '9')
        {
            value = value * 10 + (unsigned)(*cursor - '0');
            // Checking after each digit stops a long run of digits before value can overflow.
            if (value > 1023)
            {
                return false;
            }
            cursor++;
        }
        // Stored at once, so a text that fails later leaves the earlier numbers in the array; the
        // caller has to restore its defaults.
        tolerances[i] = value;
        // The comma is consumed only after the first two numbers. After the third, the cursor
        // stays put for the end-of-text test, which refuses "1,2,3,".
        if (i < 2 && *cursor++ != ',')
        {
            return false;
        }
    }
    return *cursor == '\0';
}

const uint8_t *at(const void *plane, int64_t offset)
{
    return static_cast<const uint8_t *>(plane) + offset;
}

/* Y, U and V of pixel (x, y) as the fills write them. */
void get_framebuffer_yuv_pixel(const void *const planes[3], uint32_t x, uint32_t y, const int64_t strides[3],
                               qarn_tpi_format format, int yuv[3])
{
    const int64_t s0 = strides[0], s1 = strides[1], s2 = strides[2];
    // Subsampled chroma is shared by two neighbouring columns, and in 4:2:0 by two rows as well,
    // so pixels 4 and 5 both have half_x 2.
    const int64_t half_x = x / 2, half_y = y / 2;
    if (format_between(format, QARN_TPI_FORMAT_YV12_BT601_NARROW, QARN_TPI_FORMAT_YU12_BT2020_WIDE))
    {
        // YV12 keeps V in the second plane and U in the third, YU12 the reverse, so the two
        // samples are swapped for YV12.
        const bool yv12 = format <= QARN_TPI_FORMAT_YV12_BT2020_WIDE;
        const int first = *at(planes[1], half_y * s1 + half_x);
        const int second = *at(planes[2], half_y * s2 + half_x);
        yuv[0] = *at(planes[0], y * s0 + x);
        yuv[1] = yv12 ? second : first;
        yuv[2] = yv12 ? first : second;
    }
    else if (format_between(format, QARN_TPI_FORMAT_NV12_BT601_NARROW, QARN_TPI_FORMAT_NV21_BT2020_WIDE))
    {
        const bool nv21 = format >= QARN_TPI_FORMAT_NV21_BT601_NARROW;
        const bool nv16 =
            format_between(format, QARN_TPI_FORMAT_NV16_BT601_NARROW, QARN_TPI_FORMAT_NV16_BT2020_WIDE);
        // Each chroma pair takes two bytes and serves two columns. NV16 has a chroma row for every
        // luma row, the others one for two: pixel (5, 3) reads byte 4 of chroma row 3 in NV16 and
        // of row 1 in NV12.
        const uint8_t *pair = at(planes[1], (nv16 ? (int64_t)y : half_y) * s1 + half_x * 2);
        yuv[0] = *at(planes[0], y * s0 + x);
        yuv[1] = nv21 ? pair[1] : pair[0];
        yuv[2] = nv21 ? pair[0] : pair[1];
    }
    else if (format_between(format, QARN_TPI_FORMAT_YUYV_BT601_NARROW, QARN_TPI_FORMAT_YUYV_BT2020_WIDE))
    {
        // Four bytes hold two pixels as Y, U, Y, V. The odd pixel takes the second Y, and both
        // share U and V.
        const uint8_t *pair = at(planes[0], y * s0 + half_x * 4);
        yuv[0] = pair[(x & 1) ? 2 : 0];
        yuv[1] = pair[1];
        yuv[2] = pair[3];
    }
    else if (format_between(format, QARN_TPI_FORMAT_AYUV_BT601_NARROW, QARN_TPI_FORMAT_AYUV_BT2020_WIDE))
    {
        // The bytes in memory run V, U, Y and then alpha, which is not read.
        const uint8_t *pixel = at(planes[0], y * s0 + (int64_t)x * 4);
        yuv[0] = pixel[2];
        yuv[1] = pixel[1];
        yuv[2] = pixel[0];
    }
    else if (format_between(format, QARN_TPI_FORMAT_YUV444_8BIT_BT601_WIDE,
                            QARN_TPI_FORMAT_YUV444_8BIT_BT2020_NARROW))
    {
        for (int p = 0; p < 3; p++)
        {
            yuv[p] = *at(planes[p], y * strides[p] + x);
        }
    }
    else if (format_between(format, QARN_TPI_FORMAT_YUV444_10BIT_BT601_WIDE,
                            QARN_TPI_FORMAT_YUV444_10BIT_BT2020_NARROW))
    {
        for (int p = 0; p < 3; p++)
        {
            // Each sample fills the upper ten bits of a 16-bit word, so 0xffc0 reads as 1023.
            yuv[p] = (int)(read_le(at(planes[p], y * strides[p] + (int64_t)x * 2), 2) >> 6);
        }
    }
    else if (format == QARN_TPI_FORMAT_P010 || format == QARN_TPI_FORMAT_P210)
    {
        const int64_t chroma_row = format == QARN_TPI_FORMAT_P210 ? (int64_t)y : half_y;
        // A chroma pair is two 16-bit words, four bytes in all, shared by two columns. P210 has
        // one chroma row per luma row, P010 one for two.
        const uint8_t *chroma = at(planes[1], chroma_row * s1 + half_x * 4);
        yuv[0] = (int)(read_le(at(planes[0], y * s0 + (int64_t)x * 2), 2) >> 6);
        yuv[1] = (int)(read_le(chroma, 2) >> 6);
        yuv[2] = (int)(read_le(chroma + 2, 2) >> 6);
    }
    else if (format == QARN_TPI_FORMAT_Y210)
    {
        // Eight bytes hold two pixels as four 16-bit words: Y, U, Y, V, each with its ten bits at
        // the top.
        const uint64_t unit = read_le(at(planes[0], y * s0 + half_x * 8), 8);
        yuv[0] = (int)(((unit >> ((x & 1) ? 32 : 0)) & 0xffff) >> 6);
        yuv[1] = (int)(((unit >> 16) & 0xffff) >> 6);
        yuv[2] = (int)(((unit >> 48) & 0xffff) >> 6);
    }
    else if (format == QARN_TPI_FORMAT_Y410)
    {
        const uint64_t unit = read_le(at(planes[0], y * s0 + (int64_t)x * 4), 4);
        // The two-bit alpha scales all three values: 3 leaves them whole, 0 makes them zero, and a
        // stored 600 with alpha 1 reads as 200. Expected values must follow the same scaling.
        const int alpha = (int)((unit >> 30) & 3);
        yuv[0] = (int)((unit >> 10) & 0x3ff) * alpha / 3;
        yuv[1] = (int)(unit & 0x3ff) * alpha / 3;
        yuv[2] = (int)((unit >> 20) & 0x3ff) * alpha / 3;
    }
    else if (format == QARN_TPI_FORMAT_A2Y10U10V10)
    {
        // Same scaling as for Y410, but alpha sits in the lowest two bits and the samples follow
        // in the order Y, U, V.
        const uint64_t unit = read_le(at(planes[0], y * s0 + (int64_t)x * 4), 4);
        const int alpha = (int)(unit & 3);
        yuv[0] = (int)((unit >> 2) & 0x3ff) * alpha / 3;
        yuv[1] = (int)((unit >> 12) & 0x3ff) * alpha / 3;
        yuv[2] = (int)((unit >> 22) & 0x3ff) * alpha / 3;
    }
    else if (format == QARN_TPI_FORMAT_Y10U10Y10V10 || format == QARN_TPI_FORMAT_V10Y10U10Y10)
    {
        // Two pixels share 40 bits, that is four 10-bit fields in five bytes. From the lowest bit
        // they run Y, U, Y, V in one format and V, Y, U, Y in the other.
        const uint64_t unit = read_le(at(planes[0], y * s0 + half_x * 5), 5);
        const bool yuyv = format == QARN_TPI_FORMAT_Y10U10Y10V10;
        const unsigned y_bit = yuyv ? ((x & 1) ? 20 : 0) : ((x & 1) ? 30 : 10);
        yuv[0] = (int)((unit >> y_bit) & 0x3ff);
        yuv[1] = (int)((unit >> (yuyv ? 10 : 20)) & 0x3ff);
        yuv[2] = (int)((unit >> (yuyv ? 30 : 0)) & 0x3ff);
    }
    else if (format == QARN_TPI_FORMAT_Y10_U10V10_422 || format == QARN_TPI_FORMAT_Y10_U10V10_420)
    {
        const int64_t chroma_row = format == QARN_TPI_FORMAT_Y10_U10V10_420 ? half_y : (int64_t)y;
        // Five bytes hold four luma samples, or two chroma pairs for the same four columns. For x
        // 6 both reads start at byte 5 of the row, luma comes from bit 20, and the second pair
        // gives U at bit 20 and V at bit 30.
        const uint64_t luma = read_le(at(planes[0], y * s0 + (int64_t)(x / 4) * 5), 5);
        const uint64_t chroma = read_le(at(planes[1], chroma_row * s1 + (int64_t)(x / 4) * 5), 5);
        const bool second_pair = (x % 4) >= 2;
        yuv[0] = (int)((luma >> (10 * (x % 4))) & 0x3ff);
        yuv[1] = (int)((chroma >> (second_pair ? 20 : 0)) & 0x3ff);
        yuv[2] = (int)((chroma >> (second_pair ? 30 : 10)) & 0x3ff);
    }
    else if (format == QARN_TPI_FORMAT_Y0L2)
    {
        // One 64-bit word covers a block of 2x2 pixels. The stride counts a single pixel row, so
        // rows of blocks lie two strides apart.
        const uint64_t block = read_le(at(planes[0], half_y * 2 * s0 + half_x * 8), 8);
        static const unsigned y_bits[4] = {0, 20, 32, 52};
        static const unsigned alpha_bits[4] = {30, 31, 62, 63};
        const unsigned corner = (x & 1) * 2 + (y & 1);
        // Every pixel of the block has its own one-bit alpha. When it is clear, Y, U and V all
        // read as zero, although U and V are stored once for the block.
        const bool opaque = ((block >> alpha_bits[corner]) & 1) != 0;
        yuv[0] = opaque ? (int)((block >> y_bits[corner]) & 0x3ff) : 0;
        yuv[1] = opaque ? (int)((block >> 10) & 0x3ff) : 0;
        yuv[2] = opaque ? (int)((block >> 42) & 0x3ff) : 0;
    }
    else if (format_between(format, QARN_TPI_FORMAT_Y8_U8V8_BL_420_BT601_NARROW,
                            QARN_TPI_FORMAT_Y8_U8V8_BL_422_BT2020_WIDE))
    {
        const bool is_422 = format >= QARN_TPI_FORMAT_Y8_U8V8_BL_422_BT601_NARROW;
        // Pixels are stored in tiles of 16x16, and the stride spans a whole row of tiles. Pixel
        // (20, 18) lies in tile (1, 1) at (4, 2), so its luma byte is at s0 + 256 + 2 * 16 + 4, or
        // s0 + 292.
        const int64_t tile_x = x / 16, tile_y = y / 16, in_x = x % 16, in_y = y % 16;
        // 4:2:0 chroma has eight rows of 16 bytes per tile, 4:2:2 has sixteen. For the same pixel
        // in 4:2:0 the pair starts at s1 + 128 + 16 + 4, or s1 + 148.
        const int64_t chroma_tile = is_422 ? 256 : 128;
        const uint8_t *chroma = at(planes[1], tile_y * s1 + tile_x * chroma_tile +
                                                  (is_422 ? in_y : in_y / 2) * 16 + (in_x / 2) * 2);
        yuv[0] = *at(planes[0], tile_y * s0 + tile_x * 256 + in_y * 16 + in_x);
        yuv[1] = chroma[0];
        yuv[2] = chroma[1];
    }
    else if (format == QARN_TPI_FORMAT_Y10X6_U10X6V10X6_BL_420)
    {
        const int64_t tile_x = x / 16, tile_y = y / 16, in_x = x % 16, in_y = y % 16;
        // The same tiling with two bytes per sample, so the row and tile sizes double: 32 bytes
        // per row, 512 per luma tile and 256 per chroma tile.
        const uint8_t *chroma = at(planes[1], tile_y * s1 + tile_x * 256 + (in_y / 2) * 32 + (in_x / 2) * 4);
        yuv[0] = (int)(read_le(at(planes[0], tile_y * s0 + tile_x * 512 + in_y * 32 + in_x * 2), 2) >> 6);
        yuv[1] = (int)(read_le(chroma, 2) >> 6);
        yuv[2] = (int)(read_le(chroma + 2, 2) >> 6);
    }
    else if (format == QARN_TPI_FORMAT_Y10_U10V10_BL_420)
    {
        QARN_TPI_ASSERT(0); /* no reader for this layout */
    }
    else
    {
        QARN_TPI_ASSERT(0);
    }
}

} // namespace

bool qarn_tpip_check_framebuffer_yuv_pixel(const void *const planes[3], uint32_t x, uint32_t y,
                                           const int64_t strides[3], uint32_t height, qarn_tpi_format format,
                                           qarn_tpi_egl_simple_color color, uint32_t default_tolerance)
{
    (void)height;
    qarn_tpi_egl_yuv_pixel expected_pixel;
    qarn_tpi_egl_get_yuv_pixel(&expected_pixel, color, format);
    const int expected[3] = {expected_pixel.y, expected_pixel.u, expected_pixel.v};
    // Starts at zero because the reader's last two branches assert without storing a value.
    int read[3] = {0, 0, 0};
    get_framebuffer_yuv_pixel(planes, x, y, strides, format, read);

    unsigned tolerances[3] = {default_tolerance, default_tolerance, default_tolerance};
    // Looked up on every call, so a change of the variable takes effect with the next pixel.
    const char *variable = getenv("QARN_TPI_EGL_YUV_TOLERANCE");
    if (variable != NULL && !parse_yuv_tolerance(variable, tolerances))
    {
        // A text such as "5,x" has already stored its first number when it is refused, so all
        // three are set back and a malformed variable counts as none.
        tolerances[0] = tolerances[1] = tolerances[2] = default_tolerance;
    }
    int difference[3];
    bool match = true;
    bool beyond_default = false;
    for (int i = 0; i < 3; i++)
    {
        difference[i] = abs(read[i] - expected[i]);
        match = match && (unsigned)difference[i] <= tolerances[i];
        // Measured against the default even when the variable sets other limits. With a default of
        // 2, limits of 8,8,8 and a difference of 5 the pixel matches, yet the message below still
        // appears, marked as a note.
        beyond_default = beyond_default || (unsigned)difference[i] > default_tolerance;
    }
    if (!match || beyond_default)
    {
        qarn_tpi_printf("%sPixel at (%d, %d): read YUV(%d, %d, %d), expected YUV(%d, %d, %d), difference "
                        "YUV(%d, %d, %d)\n",
                        match ? "Note! " : "", (int)x, (int)y, read[0], read[1], read[2], expected[0],
                        expected[1], expected[2], difference[0], difference[1], difference[2]);
    }
    return match;
}
