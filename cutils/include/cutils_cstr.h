#ifndef CUTILS_CSTR_H
#define CUTILS_CSTR_H

/* Formatting engine of the kernel-driver libraries and their bounded string functions.
 * The engine hands every produced character to a callback, so the same code fills plain
 * buffers and the debug channels' message buffers. */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* Negative status from the callback stops the formatting and becomes the result. */
typedef int (*cutilsp_format_callback)(char character, void *user_data);

typedef struct
{
    cutilsp_format_callback callback;
    void *user_data;
    int count; /* characters produced so far */
} cutilsp_format_sink;

/* Conversion flags as parsed from a conversion directive. */
#define CUTILSP_FORMAT_FLAG_LEFT      (1u << 0) /* '-' */
#define CUTILSP_FORMAT_FLAG_SIGN      (1u << 1) /* '+' */
#define CUTILSP_FORMAT_FLAG_BLANK     (1u << 2) /* ' ' */
#define CUTILSP_FORMAT_FLAG_ALTERNATE (1u << 3) /* '#' */
#define CUTILSP_FORMAT_FLAG_ZERO      (1u << 4) /* '0' */

/* No precision given. */
#define CUTILSP_FORMAT_NO_PRECISION (-1)

/* Characters produced, -1 for an unsupported conversion or length (output stops there),
 * or the callback's negative status. */
int cutilsp_format(cutilsp_format_sink *sink, const char *format, va_list args);

/* Emits one number: blanks, prefix, zeros, digits, trailing zeros, blanks. Status as the
 * callback's: 0 or negative. */
int cutilsp_format_emit_padded(cutilsp_format_sink *sink, const char *prefix, const char *digits,
                               unsigned flags, int width, int precision, int trailing_zeros);

/* Store at most size - 1 characters and, when size is not 0, a NUL. The result is the length
 * the whole text wanted, or -1. */
int cutils_cstr_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int cutils_cstr_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* -1, 0 or 1 over at most n bytes taken as unsigned. */
int cutils_cstr_strncmp(const char *a, const char *b, size_t n);
size_t cutils_cstr_strnlen(const char *text, size_t n);
/* Copies the source up to n bytes (with its NUL when it ends before n). A destination too
 * small for that ends the process with a diagnostic. */
char *cutils_cstr_strncpy(char *destination, size_t destination_size, const char *source, size_t n);
/* First position of the character; for 0 the terminator; NULL when absent. */
char *cutils_cstr_strchr(const char *text, int character);

#endif
