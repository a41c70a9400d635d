/* Both formatting engines beside glibc's snprintf, class by class on the same formats and
 * arguments, all into a 512-byte buffer. Names: format/<class>/<engine>. The platform
 * engine's g prints like f, so its g row is timed against glibc's f of the same values (the
 * same text); neither engine has e, so e is measured for glibc alone. */

#include "cutils_cstr.h"
#include "qarn_tpi.h"

#include <benchmark/benchmark.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string>

namespace
{
// Times printf-style formatting by several engines on equal arguments. A static object registers
// the classes before main; register_class turns each into up to three rows, and register_row wraps
// one engine, format and argument list in a closure that formats into this shared buffer.
// Throughput is counted in characters of output, so rows of a class with equal text compare
// directly.
char buffer[512];
// Only its address is used, as a non-null value for the pointer conversions.
int pointee;

typedef int (*engine_func)(char *buffer, size_t size, const char *format, ...);

// Gives glibc the same variadic signature as the other engines, so all are called through one
// pointer type. Its time includes the forwarding of the argument list.
int glibc_snprintf(char *target, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vsnprintf(target, size, format, args);
    va_end(args);
    return result;
}

template <typename... Args>
void register_row(const char *row, engine_func engine, const char *name, const char *format, Args... args)
{
    const std::string title = std::string("format/") + row + "/" + name;
    // The arguments are copied into the closure, since it runs long after registration. Strings
    // are copied as pointers only, so they must outlive the run, as literals do.
    benchmark::RegisterBenchmark(title.c_str(),
                                 [engine, format, args...](benchmark::State &state)
                                 {
                                     int result = 0;
                                     for (auto _ : state)
                                     {
                                         result = engine(buffer, sizeof(buffer), format, args...);
                                         benchmark::DoNotOptimize(result);
                                         benchmark::ClobberMemory();
                                     }
                                     // Only the last result is tested, which is enough because
                                     // each iteration formats the same values.
                                     if (result < 0)
                                     {
                                         state.SkipWithError("the engine refused the format");
                                     }
                                     // The result is the length of the text: the d row prints "7
                                     // -42 123456 -2147483647", which counts as 24 bytes per
                                     // iteration.
                                     state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                                             result);
                                 });
}

/* One class: glibc with its format, then the two engines with theirs (NULL: not offered). */
template <typename... Args>
void register_class(const char *row, const char *glibc_format, const char *tpi_format,
                    const char *cutils_format, Args... args)
{
    // The glibc row is registered unconditionally, so each class has a reference to compare with.
    register_row(row, glibc_snprintf, "glibc", glibc_format, args...);
    if (tpi_format != NULL)
    {
        register_row(row, qarn_tpi_snprintf, "tpi", tpi_format, args...);
    }
    if (cutils_format != NULL)
    {
        register_row(row, cutils_cstr_snprintf, "cutils", cutils_format, args...);
    }
}

// For classes where all engines take the same format text, so none of the three rows is left out.
template <typename... Args> void register_same(const char *row, const char *format, Args... args)
{
    register_class(row, format, format, format, args...);
}

struct format_benchmarks
{
    format_benchmarks()
    {
        register_same("literal",
                      "Test pass: the quick brown fox jumps over the lazy dog, all of it, twice over.\n");
        register_same("d", "%d %d %d %d", 7, -42, 123456, INT_MIN + 1);
        register_same("u", "%u %u %u", 7u, 40000u, 4000000000u);
        register_same("llu", "%llu %llu", 18446744073709551615ull, 1234567890123456789ull);
        register_same("x", "%x %08x %#x %X", 0xbeefu, 0x1234u, 0xffffffffu, 0xabcdefu);
        register_same("p", "%p %p", static_cast<void *>(&pointee), static_cast<void *>(NULL));
        // Covers padding and truncation: "suite_name" is padded to 12, "truncated" is cut to
        // "trunc" and "right" is set to the right in 10, giving 34 characters.
        register_same("s", "%s %-12s|%.5s|%10s", "qarn", "suite_name", "truncated", "right");
        register_same("f", "%f %.2f %10.3f", 3.14159, -2.5, 1234.5678);
        register_class("g", "%f %.2f %10.3f", "%g %.2g %10.3g", NULL, 3.14159, -2.5, 1234.5678);
        register_class("e", "%e %.3e", NULL, NULL, 3.14159, -2.5e10);
        // The star takes 7 as the width for 99. In the first conversion the precision overrides
        // the zero flag, so standard output is 042 padded with blanks to 8.
        register_same("widths", "%08.3d|%-10s|%+5d|%.3x|%*d|%-6u", 42, "left", 17, 0xau, 7, 99, 5u);
        register_same("mix", "%s: %d/%u %llu %x %08x %p %c %5.2f %-8s %+d %.3u %#x %% %lld %i\n", "mix", -17,
                      42u, 123456789012ull, 0xcafeu, 0x77u, static_cast<void *>(&pointee), 'q', 2.75, "tail",
                      5, 7u, 0x10u, -1234567890123ll, 99);
    }
} format_benchmarks_registered;
} // namespace
