/* Window layouts beyond 8-bit channels (10-bit fixed point and 16-bit floating point), the
 * floating-point read-back they need, the component-type attribute of pbuffers, the swap
 * intervals of window configs, and the fp16-clamp fault. */

#include "qhost_egl.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
const uint32_t fourcc_ab24 = 0x34324241;
const uint32_t fourcc_xb24 = 0x34324258;
const uint32_t fourcc_rg16 = 0x36314752;
const uint32_t fourcc_ab30 = 0x30334241;
const uint32_t fourcc_xb30 = 0x30334258;
const uint32_t fourcc_ab4h = 0x48344241;

// Asks Mesa for the config's component type. A query that fails counts as fixed point, so callers
// need no third case.
bool config_is_float(const qhost_config *config)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    EGLint component = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
    if (!mesa->GetConfigAttrib(qhost_mesa_display_of(config), config->mesa_config,
                               EGL_COLOR_COMPONENT_TYPE_EXT, &component))
    {
        // Taking the error clears it, so this probe does not show up in the next error query.
        mesa->GetError();
        return false;
    }
    return component == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT;
}

/* IEEE half floats of the 8-bit channel values the composition passes around. */
uint16_t half_from_unit(float value)
{
    // Written as a negated test so that NaN lands here too, together with zero and negative
    // values.
    if (!(value > 0.0f))
    {
        return 0;
    }
    if (value >= 1.0f)
    {
        return 0x3c00;
    }
    int exponent = 0;
    float mantissa = frexpf(value, &exponent); /* value = mantissa * 2^exponent, mantissa in [0.5, 1) */
    // A half stores its mantissa in [1, 2), so the exponent is one less than frexpf's, plus the
    // bias of 15. For 0.5 frexpf gives 0.5 and exponent 0, so biased is 14, the fraction is 0 and
    // the result is 0x3800.
    int biased = exponent - 1 + 15;
    if (biased <= 0)
    {
        return static_cast<uint16_t>(lrintf(value * 16777216.0f)); /* subnormal: units of 2^-24 */
    }
    uint32_t fraction = static_cast<uint32_t>(lrintf((mantissa * 2.0f - 1.0f) * 1024.0f));
    // Rounding can push the fraction up to 1024, which no longer fits in ten bits; the carry goes
    // into the exponent.
    if (fraction == 1024)
    {
        fraction = 0;
        biased++;
    }
    return static_cast<uint16_t>((static_cast<uint32_t>(biased) << 10) | fraction);
}

// Widens a half to a float with its sign. Exponent 0 means zero or a subnormal in units of 2^-24;
// NaN comes out as 0 and infinity stays infinite, which byte_from_unit then turns into 255 or, if
// negative, 0.
float unit_from_half(uint16_t half)
{
    uint32_t exponent = (half >> 10) & 0x1f;
    uint32_t fraction = half & 0x3ff;
    float magnitude;
    if (exponent == 0)
    {
        magnitude = ldexpf(static_cast<float>(fraction), -24);
    }
    else if (exponent == 31)
    {
        magnitude = fraction == 0 ? INFINITY : 0.0f;
    }
    else
    {
        magnitude = ldexpf(1.0f + static_cast<float>(fraction) / 1024.0f, static_cast<int>(exponent) - 15);
    }
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// Clamps to 0..1 and rounds to the nearest byte, with NaN as 0. For example 0.5 * 255 is 127.5,
// which lrintf rounds to the even 128 in the default rounding mode.
uint8_t byte_from_unit(float value)
{
    if (!(value > 0.0f))
    {
        return 0;
    }
    if (value >= 1.0f)
    {
        return 255;
    }
    return static_cast<uint8_t>(lrintf(value * 255.0f));
}

void(GL_APIENTRY *forward_clear_color)(GLfloat, GLfloat, GLfloat, GLfloat);
pthread_once_t forward_once = PTHREAD_ONCE_INIT;

// Runs once, from the first glClearColor. The symbol is looked up through the library's own
// handle, because a lookup in the global scope could find the glClearColor defined below and make
// it call itself.
void forward_load(void)
{
    void *library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    void *symbol = library != nullptr ? dlsym(library, "glClearColor") : nullptr;
    if (symbol == nullptr)
    {
        fprintf(stderr, "qarn host driver: glClearColor missing in libGLESv2.so.2\n");
        abort();
    }
    forward_clear_color = reinterpret_cast<void(GL_APIENTRY *)(GLfloat, GLfloat, GLfloat, GLfloat)>(symbol);
}

// NaN fails both comparisons and passes through unchanged, unlike in byte_from_unit.
float clamp_unit(float value)
{
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}
} // namespace

// Maps channel sizes to the fourcc of a window layout, or to 0 when windows have none, which makes
// update_configs withhold the window bit. Sizes 10, 10, 10 with alpha 2 give AB30; 5, 5, 5 with
// alpha 1 give 0.
uint32_t qhost_window_fourcc(EGLint red, EGLint green, EGLint blue, EGLint alpha, EGLint component)
{
    if (component == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT)
    {
        return red == 16 && green == 16 && blue == 16 && alpha == 16 ? fourcc_ab4h : 0;
    }
    if (red == 8 && green == 8 && blue == 8)
    {
        return alpha == 8 ? fourcc_ab24 : (alpha == 0 ? fourcc_xb24 : 0);
    }
    if (red == 10 && green == 10 && blue == 10)
    {
        return alpha == 2 ? fourcc_ab30 : (alpha == 0 ? fourcc_xb30 : 0);
    }
    if (red == 5 && green == 6 && blue == 5 && alpha == 0)
    {
        return fourcc_rg16;
    }
    return 0;
}

bool qhost_layout_is_float(const qhost_rgb_layout *layout)
{
    return layout != nullptr && layout->fourcc == fourcc_ab4h;
}

// Scales a byte to the channel's width, rounding to nearest. For 5 bits max is 31, so 128 becomes
// (128 * 31 + 127) / 255 = 16.
uint64_t qhost_layout_channel(const qhost_rgb_layout *layout, int channel, uint8_t value)
{
    if (qhost_layout_is_float(layout))
    {
        return half_from_unit(static_cast<float>(value) / 255.0f);
    }
    uint32_t max = (1u << layout->bits[channel]) - 1;
    return (static_cast<uint64_t>(value) * max + 127) / 255;
}

// The inverse of qhost_layout_channel: 16 in 5 bits becomes (16 * 255 + 15) / 31 = 132, so narrow
// channels do not return the exact byte. The channel must have at least one bit, or max is 0 and
// the division fails.
uint8_t qhost_layout_channel_byte(const qhost_rgb_layout *layout, int channel, uint64_t field)
{
    if (qhost_layout_is_float(layout))
    {
        return byte_from_unit(unit_from_half(static_cast<uint16_t>(field)));
    }
    uint64_t max = (1ull << layout->bits[channel]) - 1;
    return static_cast<uint8_t>((field * 255 + max / 2) / max);
}

// Reads from whatever context and read framebuffer are current, so the caller binds them first.
// The array rgba takes width * height * 4 bytes, bottom row first; if the float read fails it is
// left untouched.
bool qhost_read_current_rgba(const qhost_config *config, int32_t width, int32_t height, uint8_t *rgba)
{
    if (!config_is_float(config))
    {
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return glGetError() == GL_NO_ERROR;
    }
    /* A floating-point buffer reads as floats only; a byte read is refused. */
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    float *values = new float[count];
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, values);
    bool ok = glGetError() == GL_NO_ERROR;
    for (size_t i = 0; ok && i < count; i++)
    {
        rgba[i] = byte_from_unit(values[i]);
    }
    delete[] values;
    return ok;
}

// Copies the attribute list for Mesa without the component type, which is checked here instead. A
// null list gives just EGL_NONE. On a mismatch out is left without its terminator and must not be
// used.
bool qhost_pbuffer_attributes(const qhost_config *config, const EGLint *attrib_list, std::vector<EGLint> *out,
                              EGLint *error)
{
    out->clear();
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        if (entry[0] == EGL_COLOR_COMPONENT_TYPE_EXT)
        {
            /* Mesa takes no such surface attribute; it may only repeat the config's type. */
            EGLint own = config_is_float(config) ? EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT
                                                 : EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
            if (entry[1] != own)
            {
                *error = EGL_BAD_MATCH;
                return false;
            }
            continue;
        }
        out->push_back(entry[0]);
        out->push_back(entry[1]);
    }
    out->push_back(EGL_NONE);
    return true;
}

// Returns false when the attribute is not answered here, leaving value unwritten, so that the
// caller can get it elsewhere.
bool qhost_window_config_attrib(const qhost_config *config, EGLint attribute, EGLint *value)
{
    /* The window system takes swap interval 0 (no wait) as well as 1. */
    if ((config->surface_type & EGL_WINDOW_BIT) == 0)
    {
        return false;
    }
    if (attribute == EGL_MIN_SWAP_INTERVAL)
    {
        *value = 0;
        return true;
    }
    if (attribute == EGL_MAX_SWAP_INTERVAL)
    {
        *value = 1;
        return true;
    }
    return false;
}

// Defines the GL entry point itself, so calls that bind to this symbol pass through here before
// they reach the real function. With the knob set, a red of 2.5 arrives there as 1.0.
extern "C" GL_APICALL void GL_APIENTRY glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    pthread_once(&forward_once, forward_load);
    if (qhost_knobs_get()->fp16_clamp)
    {
        /* The fault: floating-point colour buffers cleared as if they were normalised. */
        red = clamp_unit(red);
        green = clamp_unit(green);
        blue = clamp_unit(blue);
        alpha = clamp_unit(alpha);
    }
    forward_clear_color(red, green, blue, alpha);
}
