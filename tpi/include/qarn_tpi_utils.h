#ifndef QARN_TPI_UTILS_H
#define QARN_TPI_UTILS_H

/* The platform library's own printf-style engine and the print functions built on it.
 * Differences from the system printf: g prints like f, p always prints "0x" and sixteen
 * hexadecimal digits, and any unsupported conversion or length modifier fails the whole
 * call with -1. */

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

typedef FILE qarn_tpi_file;

#define QARN_TPI_PRINTF_FORMAT(fmt_index, args_index) __attribute__((format(printf, fmt_index, args_index)))

/* Receives every produced character; a negative return stops the engine with that value. */
typedef int (*qarn_tpi_char_callback)(int character, void *user);

long long qarn_tpi_format_string(qarn_tpi_char_callback callback, void *user, const char *format, va_list args);

int qarn_tpi_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
    QARN_TPI_PRINTF_FORMAT(3, 0);
int qarn_tpi_snprintf(char *buffer, size_t size, const char *format, ...) QARN_TPI_PRINTF_FORMAT(3, 4);
char *qarn_tpi_vasprintf(const char *format, va_list args) QARN_TPI_PRINTF_FORMAT(1, 0);
char *qarn_tpi_asprintf(const char *format, ...) QARN_TPI_PRINTF_FORMAT(1, 2);
int qarn_tpi_vfprintf(qarn_tpi_file *file, const char *format, va_list args) QARN_TPI_PRINTF_FORMAT(2, 0);
int qarn_tpi_fprintf(qarn_tpi_file *file, const char *format, ...) QARN_TPI_PRINTF_FORMAT(2, 3);
int qarn_tpi_printf(const char *format, ...) QARN_TPI_PRINTF_FORMAT(1, 2);
int qarn_tpi_puts(const char *text);

#endif
