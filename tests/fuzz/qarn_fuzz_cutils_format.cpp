/* The kernel libraries' formatting engine: its callback and bounded-buffer outputs must agree
 * for any format and arguments (same characters, same count or the same error), the count
 * never passing INT_MAX and the buffer always terminated within its size. */

#include "cutils_cstr.h"
#include "cutilsp.h"
#include "qarn_fuzz_format_args.h"

#include <limits.h>

/* The format is the fuzz input itself. */
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#include <stdarg.h>
#include <stdlib.h>

namespace
{
// Gathers what the callback accepts. The limit is a multiple of 16 from 0 to 4080, so the sink may
// refuse even the first character.
struct collected
{
    std::string text;
    size_t limit;
};

// Returns 0 to let the engine go on. The refusal code -5 differs from the engine's own -1, so the
// caller can tell who stopped the run.
int collect(char character, void *user)
{
    collected *sink = static_cast<collected *>(user);
    if (sink->text.size() >= sink->limit)
    {
        return -5;
    }
    sink->text.push_back(character);
    return 0;
}

// Turns the unpacked arguments into the va_list the engine takes. The sink is passed by pointer so
// that its count can be read afterwards.
long long through_callback(cutilsp_format_sink *sink, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = cutilsp_format(sink, format, args);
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
    if (!qarn_fuzz::parse_format_input(data, size, &input, false))
    {
        return 0;
    }
    const char *format = input.format.c_str();

    collected text = {std::string(), input.callback_limit};
    cutilsp_format_sink sink = {collect, &text, 0};
    auto by_callback = [&](auto... args) { return through_callback(&sink, format, args...); };
    const long long by_callback_result = qarn_fuzz::call_with_args(by_callback, input, 0);
    // Holds after a failed run too: a character that collect refused must not be counted.
    check(sink.count == static_cast<int64_t>(text.text.size()));

    // One byte beyond the size given to the engine holds a 'Z' guard. With size 0 it is the whole
    // allocation and must stay untouched.
    char *buffer = static_cast<char *>(malloc(input.buffer_size + 1));
    memset(buffer, 'Z', input.buffer_size + 1);
    auto by_buffer = [&](auto... args)
    { return static_cast<long long>(cutils_cstr_snprintf(buffer, input.buffer_size, format, args...)); };
    const long long by_buffer_result = qarn_fuzz::call_with_args(by_buffer, input, 0);

    if (input.buffer_size != 0)
    {
        check(memchr(buffer, '\0', input.buffer_size) != NULL);
        const size_t stored = strnlen(buffer, input.buffer_size);
        // The shorter length is compared, since the buffer may truncate and a %c of 0 ends the
        // stored text early.
        const size_t common = stored < text.text.size() ? stored : text.text.size();
        check(memcmp(buffer, text.text.data(), common) == 0);
    }
    check(buffer[input.buffer_size] == 'Z');

    if (by_callback_result >= 0)
    {
        check(static_cast<size_t>(by_callback_result) == text.text.size());
        check(by_buffer_result == by_callback_result);
    }
    else if (by_callback_result == -5)
    {
        check(text.text.size() == text.limit);
        // The buffer run has no such limit, so it goes on to the full count or a later error. With
        // limit 16 and 40 plain characters, the callback run gives -5 and this one 40.
        check(by_buffer_result == -1 || by_buffer_result >= static_cast<long long>(text.limit));
    }
    else
    {
        check(by_callback_result == -1 && by_buffer_result == -1);
    }
    free(buffer);
    return 0;
}
