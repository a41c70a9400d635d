#ifndef CUTILS_CSTR_H
#define CUTILS_CSTR_H

/* Formatted output and bounded string functions of the kernel-driver libraries. */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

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
