#ifndef CUTILSP_H
#define CUTILSP_H

/* The formatting engine behind cutils_cstr_vsnprintf. It hands every produced character to a
 * callback, so the same code can fill plain buffers and other sinks. */

#include <stdarg.h>
#include <stdint.h>

/* Negative status from the callback stops the formatting and becomes the result. */
typedef int (*cutilsp_format_callback)(char character, void *user_data);

typedef struct
{
    cutilsp_format_callback callback;
    void *user_data;
    int64_t count; /* characters produced so far; the result stops at INT_MAX */
} cutilsp_format_sink;

/* Conversion flags as parsed from a conversion directive. */
#define CUTILSP_FORMAT_FLAG_LEFT      (1u << 0) /* '-' */
#define CUTILSP_FORMAT_FLAG_SIGN      (1u << 1) /* '+' */
#define CUTILSP_FORMAT_FLAG_BLANK     (1u << 2) /* ' ' */
#define CUTILSP_FORMAT_FLAG_ALTERNATE (1u << 3) /* '#' */
#define CUTILSP_FORMAT_FLAG_ZERO      (1u << 4) /* '0' */

/* No precision given. */
#define CUTILSP_FORMAT_NO_PRECISION (-1)

/* Characters produced, -1 for an unsupported conversion or length or for output that would
 * pass INT_MAX characters (output stops there), or the callback's negative status. */
int cutilsp_format(cutilsp_format_sink *sink, const char *format, va_list args);

/* Emits one number: blanks, prefix, zeros, digits, trailing zeros, blanks. Status as the
 * callback's: 0 or negative. */
int cutilsp_format_emit_padded(cutilsp_format_sink *sink, const char *prefix, const char *digits,
                               unsigned flags, int width, int precision, int trailing_zeros);

#endif
