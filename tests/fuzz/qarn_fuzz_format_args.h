#ifndef QARN_FUZZ_FORMAT_ARGS_H
#define QARN_FUZZ_FORMAT_ARGS_H

/* Turns fuzz bytes into a format and the arguments its directives take, for both formatting
 * engines. Input: one byte choosing the buffer size, one choosing where the callback gives up,
 * eight 8-byte argument slots, then the format text. The format is scanned with the grammar
 * both engines share (flags, width or '*', precision or '.*', length, conversion) to learn what
 * each directive takes; integers and pointers travel as 64-bit values, which the calling
 * conventions of both architectures read back as any narrower integer or a pointer. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>

namespace qarn_fuzz
{
constexpr size_t max_args = 6;

struct format_input
{
    size_t buffer_size;
    size_t callback_limit;
    std::string format;
    bool is_double[max_args];
    uint64_t bits[max_args];
    double doubles[max_args];
    size_t count;
    char strings[max_args][24];
    int64_t stores[max_args];
};

inline uint64_t slot(const uint8_t *data, size_t index)
{
    uint64_t value;
    memcpy(&value, data + 8 * index, sizeof(value));
    return value;
}

/* False when the input is too short or the format asks for what the engines treat as a
 * programming error (a width with ten or more digits, which the platform engine asserts on). */
inline bool parse_format_input(const uint8_t *data, size_t size, format_input *input,
                               bool refuse_long_digit_runs)
{
    const size_t header = 2 + 8 * 8;
    if (size < header || size - header > 4096)
    {
        return false;
    }
    input->buffer_size = data[0];
    input->callback_limit = static_cast<size_t>(data[1]) * 16;
    input->format.assign(reinterpret_cast<const char *>(data + header), size - header);
    input->format = input->format.c_str(); /* up to the first NUL */
    const uint8_t *slots = data + 2;

    const std::string &f = input->format;
    size_t digits = 0;
    for (char c : f)
    {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (refuse_long_digit_runs && digits >= 10)
        {
            return false;
        }
    }

    input->count = 0;
    size_t i = 0;
    auto take = [&](bool is_double, char kind) -> bool
    {
        if (input->count == max_args)
        {
            return false;
        }
        const size_t n = input->count++;
        const uint64_t raw = slot(slots, n % 8);
        input->is_double[n] = is_double;
        memcpy(&input->doubles[n], &raw, sizeof(double));
        input->bits[n] = raw;
        if (kind == '*')
        {
            /* A '*' of INT_MIN is the platform engine's assertion; any other value is fair. */
            int32_t value = static_cast<int32_t>(raw);
            if (value == INT32_MIN)
            {
                value = 0;
            }
            input->bits[n] = static_cast<uint64_t>(static_cast<int64_t>(value));
        }
        else if (kind == 's')
        {
            if ((raw & 0xff) == 0)
            {
                input->bits[n] = 0; /* NULL now and then */
            }
            else
            {
                memcpy(input->strings[n], &raw, sizeof(raw));
                memcpy(input->strings[n] + 8, "0123456789abcde", 16);
                input->strings[n][(raw >> 8) % 24] = '\0';
                input->strings[n][23] = '\0';
                input->bits[n] = reinterpret_cast<uintptr_t>(input->strings[n]);
            }
        }
        else if (kind == 'n')
        {
            input->bits[n] = reinterpret_cast<uintptr_t>(&input->stores[n]);
        }
        return true;
    };
    while (i < f.size())
    {
        if (f[i] != '%')
        {
            ++i;
            continue;
        }
        const size_t start = i++;
        bool ok = true;
        while (i < f.size() && strchr(" #+-0", f[i]) != NULL)
        {
            ++i;
        }
        if (i < f.size() && f[i] == '*')
        {
            ok = take(false, '*');
            ++i;
        }
        while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        {
            ++i;
        }
        if (ok && i < f.size() && f[i] == '.')
        {
            ++i;
            if (i < f.size() && f[i] == '*')
            {
                ok = take(false, '*');
                ++i;
            }
            else
            {
                if (i < f.size() && f[i] == '-')
                {
                    ++i;
                }
                while (i < f.size() && f[i] >= '0' && f[i] <= '9')
                {
                    ++i;
                }
            }
        }
        while (i < f.size() && strchr("hlzt", f[i]) != NULL && f[i] != '\0')
        {
            ++i;
        }
        if (ok && i < f.size())
        {
            const char c = f[i++];
            if (strchr("diouxXcp", c) != NULL)
            {
                ok = take(false, 'i');
            }
            else if (c == 's' || c == 'n')
            {
                ok = take(false, c);
            }
            else if (strchr("fgaA", c) != NULL)
            {
                ok = take(true, 'f');
            }
        }
        if (!ok)
        {
            /* No room for more arguments: the format ends before this directive. */
            input->format.resize(start);
            break;
        }
    }
    memset(input->stores, 0, sizeof(input->stores));
    return true;
}

/* Calls f with the input's arguments appended, each as its kind. */
template <typename F, typename... A>
long long call_with_args(F &f, const format_input &input, size_t index, A... args)
{
    if constexpr (sizeof...(A) >= max_args)
    {
        return f(args...);
    }
    else
    {
        if (index == input.count)
        {
            return f(args...);
        }
        if (input.is_double[index])
        {
            return call_with_args(f, input, index + 1, args..., input.doubles[index]);
        }
        return call_with_args(f, input, index + 1, args..., input.bits[index]);
    }
}
} // namespace qarn_fuzz

#endif
