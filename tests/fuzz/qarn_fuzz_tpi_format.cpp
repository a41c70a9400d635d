/* The platform library's formatting engine: its callback, bounded-buffer and heap outputs must
 * tell the same story for any format and arguments (same characters, same count or the same
 * error), the buffer always terminated within its size. */

#include "qarn_fuzz_format_args.h"
#include "qarn_tpi.h"

#include <limits.h>

/* The format is the fuzz input itself. */
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#include <stdarg.h>
#include <stdlib.h>

namespace
{
struct collected
{
    // Characters accepted so far, including any NUL a %c of 0 produces, so its size rather than
    // strlen is the true count.
    std::string text;
    size_t limit;
};

// Success is reported by returning the character itself, not 0. Refusal is -5, kept apart from the
// -1 that the checks expect for the engine's own errors.
int collect(int character, void *user)
{
    collected *sink = static_cast<collected *>(user);
    if (sink->text.size() >= sink->limit)
    {
        return -5;
    }
    sink->text.push_back(static_cast<char>(character));
    return character;
}

// The result stays a long long, so a count above INT_MAX would reach the checks without being
// narrowed.
long long through_callback(collected *sink, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const long long result = qarn_tpi_format_string(collect, sink, format, args);
    va_end(args);
    return result;
}

void check(bool condition)
{
    if (!condition)
    {
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qarn_fuzz::format_input input;
    // Passing true skips any input with ten digits in a row anywhere in its format, even in plain
    // text outside a directive.
    if (!qarn_fuzz::parse_format_input(data, size, &input, true))
    {
        return 0;
    }
    const char *format = input.format.c_str();

    collected sink = {std::string(), input.callback_limit};
    auto by_callback = [&](auto... args) { return through_callback(&sink, format, args...); };
    const long long by_callback_result = qarn_fuzz::call_with_args(by_callback, input, 0);

    char *buffer = static_cast<char *>(malloc(input.buffer_size + 1));
    memset(buffer, 'Z', input.buffer_size + 1);
    auto by_buffer = [&](auto... args)
    {
        // Size 0 goes with a NULL buffer, so counting without storing is exercised as well. The
        // real allocation then holds only its guard byte.
        return static_cast<long long>(
            qarn_tpi_snprintf(input.buffer_size != 0 ? buffer : NULL, input.buffer_size, format, args...));
    };
    const long long by_buffer_result = qarn_fuzz::call_with_args(by_buffer, input, 0);

    if (input.buffer_size != 0)
    {
        // strnlen gives the full size when no NUL lies inside the buffer, and the next check then
        // fails.
        const size_t stored = strnlen(buffer, input.buffer_size);
        check(stored < input.buffer_size || memchr(buffer, '\0', input.buffer_size) != NULL);
        /* What both kept agrees (a %c of 0 ends the stored text early, so compare up to it). */
        const size_t common = stored < sink.text.size() ? stored : sink.text.size();
        check(memcmp(buffer, sink.text.data(), common) == 0);
    }
    check(buffer[input.buffer_size] == 'Z');

    if (by_callback_result >= 0)
    {
        check(static_cast<size_t>(by_callback_result) == sink.text.size());
        // The bounded call reports a count too large for an int as -1, whereas the callback form
        // can return it whole.
        check(by_buffer_result == (by_callback_result > INT_MAX ? -1 : by_callback_result));
        if (by_callback_result <= 65536)
        {
            // Runs once more with the same arguments, for the heap form. The 0 it returns only
            // satisfies call_with_args, as the checks are made inside.
            auto by_heap = [&](auto... args)
            {
                char *text = qarn_tpi_asprintf(format, args...);
                check(text != NULL);
                // Compared by length, not as C strings: "a%cb" with a 0 argument gives three
                // characters with a NUL in the middle, and the terminator must be at index 3.
                check(memcmp(text, sink.text.data(), sink.text.size()) == 0 &&
                      text[sink.text.size()] == '\0');
                qarn_tpi_free(text);
                return 0LL;
            };
            qarn_fuzz::call_with_args(by_heap, input, 0);
        }
    }
    else if (by_callback_result == -5)
    {
        // Only collect produces -5, and it does so once the text is full, so exactly the limit
        // must have been kept.
        check(sink.text.size() == sink.limit);
    }
    else
    {
        check(by_callback_result == -1 && by_buffer_result == -1);
    }
    free(buffer);
    return 0;
}
