#ifndef CDBG_H
#define CDBG_H

/* Settings and debug output of the kernel-driver libraries. Every entry point starts cdbg on
 * first use: the settings store (configuration file, then QARN_ environment variables),
 * the permission masks, the four debug channels and the failure state. */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* Source location text of a diagnostic, e.g. CDBGP_LOCATION("../base/src/qarn_base_kbase", 404). */
#define CDBGP_LOCATION(path, line) "In file: " path "  line: " #line

typedef enum
{
    CDBG_MODULE_UNKNOWN = 0,
    CDBG_MODULE_BASE = 1,
    CDBG_MODULE_CCTX = 2,
    CDBG_MODULE_CDBG = 3,
    CDBG_MODULE_CDEPS = 4,
    CDBG_MODULE_CDSB = 5,
    CDBG_MODULE_CFRAME = 6,
    CDBG_MODULE_CINSTR = 7,
    CDBG_MODULE_CMAR = 8,
    CDBG_MODULE_CMATH = 9,
    CDBG_MODULE_CMEM = 10,
    CDBG_MODULE_COBJ = 11,
    CDBG_MODULE_CPOM = 12,
    CDBG_MODULE_CSTATE = 13,
    CDBG_MODULE_CUTILS = 14,
    CDBG_MODULE_EGL = 15,
    CDBG_MODULE_GLES = 16,
    CDBG_MODULE_CL = 17,
    CDBG_MODULE_COMP = 18,
    CDBG_MODULE_GPU = 19,
    CDBG_MODULE_OSU = 20,
    CDBG_MODULE_STDLIB = 21,
    CDBG_MODULE_VG = 22,
    CDBG_MODULE_CMEMBASEALLOC = 23,
    CDBG_MODULE_VK = 24,
    CDBG_MODULE_VKPPLCACHE = 25,
    CDBG_MODULE_VKDRMMOD = 26,
    CDBG_MODULE_GFX = 27,
    CDBG_MODULE_GFXPROG = 28,
    CDBG_MODULE_GFXSHADERBINCACHE = 29,
    CDBG_MODULE_HAL = 30,
    CDBG_MODULE_CLPOM = 31,
    CDBG_MODULE_CONFIG = 32,
    CDBG_MODULE_QARNSW = 33,
    CDBG_MODULE_ALL = 34,
} cdbg_module_id;

#define CDBG_MODULE_COUNT 34 /* modules with a mask: 0 to 33 */

typedef enum
{
    CDBG_CHANNEL_OUT = 0,  /* "qarn.out", standard output */
    CDBG_CHANNEL_WARN = 1, /* "qarn.warn", standard error */
    CDBG_CHANNEL_ERR = 2,  /* "qarn.err", standard error */
    CDBG_CHANNEL_SPEW = 3, /* "qarn.spew", standard output */
} cdbg_channel_index;

#define CDBG_CHANNEL_COUNT 4

/* A setting's full value length (the "QARN_" prefix of the name is optional), copying at
 * most size - 1 characters and a NUL when size is not 0; -1 when absent or cdbg cannot
 * start. */
int cdbg_env_get(const char *name, char *buffer, size_t size);

/* The message alone on the error channel; a final newline is added. 0 or the first write
 * failure. */
int cdbg_print_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Header line "==>[kind] (process) module: location function", the message and a newline on
 * a channel. The fatal path is this on CDBG_CHANNEL_ERR with kind "ERROR", then
 * cdbgp_abort(). */
int cdbgp_print_header_message(unsigned channel, const char *kind, const char *module, const char *location,
                               const char *function, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

[[noreturn]] void cdbgp_abort(void);

#endif
