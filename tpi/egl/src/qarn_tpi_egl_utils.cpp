#include "qarn_tpi_egl_utils.h"

#include "qarn_tpi.h"
#include "qarn_tpi_egl_internal.h"

#include <string.h>

namespace
{

constexpr uint32_t fourcc(const char (&code)[5])
{
    return qarn_tpip_fourcc(code);
}

/* How a group of rows of the YUV configuration table runs over colour standard and range. */
enum yuv_group_kind
{
    SIX_NARROW_FIRST, /* CSC 601, 709, 2020, each LIMITED then FULL: formats first..first+5 */
    SIX_WIDE_FIRST,   /* same rows, but the catalogue lists WIDE before NARROW */
    ONE_2020_FULL,
};

struct yuv_config_group
{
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

const EGLint csc_standards[3] = {EGL_YUV_CSC_STANDARD_601_EXT, EGL_YUV_CSC_STANDARD_709_EXT,
                                 EGL_YUV_CSC_STANDARD_2020_EXT};

struct fourcc_subsample
{
    uint32_t fourcc;
    EGLint subsample;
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

struct rgb_sizes
{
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

const rgb_sizes *find_rgb_sizes(uint32_t code)
{
    for (const rgb_sizes &entry : rgb_fourcc_sizes)
    {
        for (const char *p = entry.fourccs; *p != '\0'; p += 4)
        {
            const char quad[5] = {p[0], p[1], p[2], p[3], '\0'};
            if (fourcc(quad) == code)
            {
                return &entry;
            }
        }
    }
    return NULL;
}

bool is_afrc_modifier(uint64_t modifier)
{
    return (modifier >> 52) == 0x082;
}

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

bool qarn_tpi_egl_get_yuv_configs(EGLDisplay display, EGLConfig *configs, int *config_count)
{
    static const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
    const int capacity = *config_count;
    *config_count = 0;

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
        QARN_TPI_ASSERT(bres);
        if (!qarn_tpip_egl_visual_type_is_yuv(visual_type))
        {
            continue;
        }
        if (configs != NULL)
        {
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
            if (csc == EGL_YUV_CSC_STANDARD_2020_EXT && range == EGL_YUV_DEPTH_RANGE_FULL_EXT)
            {
                return group.first;
            }
            continue;
        }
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
            return (qarn_tpi_format)(group.first + offset);
        }
    }
    return QARN_TPI_FORMAT_INVALID;
}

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
    if (!res)
    {
        component_type = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
    }
    const EGLint buffer_type = get_attrib(display, config, EGL_COLOR_BUFFER_TYPE, &res);
    QARN_TPI_ASSERT(res);

    uint32_t code = 0;
    uint64_t modifier = 0;
    uint32_t colour_code = 0;
    const bool conv_res = qarn_tpi_format_to_drm(format, &code, &modifier, &colour_code);
    QARN_TPI_ASSERT(conv_res);

    const fourcc_subsample *yuv = find_yuv_fourcc(code);
    if (buffer_type != EGL_YUV_BUFFER_EXT)
    {
        if (qarn_tpip_egl_visual_type_is_yuv(visual_type))
        {
            return yuv != NULL;
        }
        if (component_type == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT)
        {
            return code == fourcc("AB4H") && red == 16 && green == 16 && blue == 16 && alpha == 16;
        }
        const rgb_sizes *sizes = find_rgb_sizes(code);
        return sizes != NULL && sizes->red == red && sizes->green == green && sizes->blue == blue &&
               sizes->alpha == alpha;
    }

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
    if (code == fourcc("Y410") || code == fourcc("Y0L2") || code == fourcc("AYUV"))
    {
        if (order != EGL_YUV_ORDER_AYUV_EXT)
        {
            return false;
        }
    }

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
    if (config_colour != colour_code)
    {
        return false;
    }

    if (qarn_tpi_format_has_tags_masked(format, QARN_TPI_TAG_AFRC, QARN_TPI_TAG_AFRC) &&
        planes != yuv->planes)
    {
        return false;
    }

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

EGLBoolean qarn_tpi_egl_choose_exact_configs(EGLDisplay display, const EGLint *attribs,
                                             const EGLint *exact_attribs, EGLConfig *configs, EGLint capacity,
                                             EGLint *config_count)
{
    if (config_count == NULL)
    {
        return eglChooseConfig(display, attribs, configs, capacity, NULL);
    }

    EGLint matches = 0;
    if (eglChooseConfig(display, attribs, NULL, 0, &matches) != EGL_TRUE)
    {
        return EGL_FALSE;
    }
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
        for (const EGLint *pair = exact_attribs; pair != NULL && pair[0] != EGL_NONE && exact; pair += 2)
        {
            /* EGL_DONT_CARE is a legal level, so the level is always compared. */
            if (pair[1] == EGL_DONT_CARE && pair[0] != EGL_LEVEL)
            {
                continue;
            }
            EGLint value = 0;
            if (eglGetConfigAttrib(display, all[i], pair[0], &value) != EGL_TRUE)
            {
                qarn_tpi_free(all);
                return EGL_FALSE;
            }
            exact = value == pair[1];
        }
        if (exact)
        {
            all[kept++] = all[i];
        }
    }

    if (configs != NULL && capacity > 0)
    {
        memcpy(configs, all, sizeof(EGLConfig) * (size_t)(kept < capacity ? kept : capacity));
    }
    *config_count = kept;
    qarn_tpi_free(all);
    return EGL_TRUE;
}
