/* The formatting engine: a printf-style walker that hands each character to a callback. */

#include "cutils_cstr.h"
#include "cutilsp.h"

#include <limits.h>
#include <string.h>

namespace
{
constexpr int64_t width_limit = 2147483639;

enum length_modifier
{
    LENGTH_HH,
    LENGTH_H,
    LENGTH_NONE,
    LENGTH_L,
    LENGTH_LL,
    LENGTH_Z,
    LENGTH_T,
};

/* The result is an int: output that would pass this many characters is refused as the
 * format errors are, before any of the piece that does not fit is produced. */
constexpr int64_t count_limit = INT_MAX;
constexpr int overflow_status = -1;

const char decimal_pairs[] = "00010203040506070809"
                             "10111213141516171819"
                             "20212223242526272829"
                             "30313233343536373839"
                             "40414243444546474849"
                             "50515253545556575859"
                             "60616263646566676869"
                             "70717273747576777879"
                             "80818283848586878889"
                             "90919293949596979899";

/* Output through the sink's callback, one character at a time: what cutilsp_format callers
 * get. */
struct callback_out
{
    cutilsp_format_sink *sink;

    int64_t count() const
    {
        return sink->count;
    }
    int text(const char *text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            const int status = sink->callback(text[i], sink->user_data);
            if (status < 0)
            {
                return status;
            }
            ++sink->count;
        }
        return 0;
    }
    int repeated(char character, int64_t times)
    {
        for (int64_t i = 0; i < times; ++i)
        {
            const int status = sink->callback(character, sink->user_data);
            if (status < 0)
            {
                return status;
            }
            ++sink->count;
        }
        return 0;
    }
};

/* Most pieces are a few characters long: a loop beats a call for them. */
inline void copy(char *target, const char *source, size_t length)
{
    if (length > 16)
    {
        memcpy(target, source, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
    {
        target[i] = source[i];
    }
}

/* The end of a literal run: the next '%' or the terminator; short runs are looked at here
 * before the library call. */
inline const char *run_end_of(const char *cursor)
{
    for (int i = 0; i < 16; ++i, ++cursor)
    {
        if (*cursor == '%' || *cursor == '\0')
        {
            return cursor;
        }
    }
    return strchrnul(cursor, '%');
}

/* Output straight into a bounded buffer, as the buffer sink's callback would store it (at
 * most room - 1 characters), counting what does not fit. */
struct buffer_out
{
    char *position;
    size_t room;
    int64_t produced;

    int64_t count() const
    {
        return produced;
    }
    int text(const char *text, size_t length)
    {
        if (room > 1)
        {
            const size_t kept = length < room - 1 ? length : room - 1;
            copy(position, text, kept);
            position += kept;
            room -= kept;
        }
        produced += (int64_t)length;
        return 0;
    }
    int repeated(char character, int64_t times)
    {
        if (room > 1 && times > 0)
        {
            const size_t kept = (uint64_t)times < room - 1 ? (size_t)times : room - 1;
            memset(position, character, kept);
            position += kept;
            room -= kept;
        }
        produced += times > 0 ? times : 0;
        return 0;
    }
};

/* Gives 0 when length more characters keep the count within an int, else the overflow status. */
template <typename Out> int room_for(const Out &out, int64_t length)
{
    return length > count_limit - out.count() ? overflow_status : 0;
}

/* Characters and texts are padded with blanks only. */
template <typename Out>
int emit_blank_padded(Out &out, const char *text, size_t length, unsigned flags, int width)
{
    const int64_t padding = (int64_t)width > (int64_t)length ? (int64_t)width - (int64_t)length : 0;
    int status = room_for(out, (int64_t)length + padding);
    if (status == 0 && (flags & CUTILSP_FORMAT_FLAG_LEFT) == 0)
    {
        status = out.repeated(' ', padding);
    }
    if (status == 0)
    {
        status = out.text(text, length);
    }
    if (status == 0 && (flags & CUTILSP_FORMAT_FLAG_LEFT) != 0)
    {
        status = out.repeated(' ', padding);
    }
    return status;
}

/* Digits of value in the base, most significant first, into the end of buffer; gives the
 * start. Decimal takes two digits per division. */
char *format_unsigned(char *end, uint64_t value, unsigned base, bool upper)
{
    char *cursor = end;
    *cursor = '\0';
    if (base == 10)
    {
        while (value >= 100)
        {
            const unsigned pair = (unsigned)(value % 100) * 2;
            value /= 100;
            cursor -= 2;
            cursor[0] = decimal_pairs[pair];
            cursor[1] = decimal_pairs[pair + 1];
        }
        if (value >= 10)
        {
            const unsigned pair = (unsigned)value * 2;
            cursor -= 2;
            cursor[0] = decimal_pairs[pair];
            cursor[1] = decimal_pairs[pair + 1];
        }
        else
        {
            *--cursor = (char)('0' + value);
        }
        return cursor;
    }
    const char *digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    const unsigned mask = base - 1;
    do
    {
        *--cursor = digit_set[value & mask];
        value >>= shift;
    } while (value != 0);
    return cursor;
}

const char *sign_prefix(bool negative, unsigned flags)
{
    if (negative)
    {
        return "-";
    }
    if ((flags & CUTILSP_FORMAT_FLAG_SIGN) != 0)
    {
        return "+";
    }
    if ((flags & CUTILSP_FORMAT_FLAG_BLANK) != 0)
    {
        return " ";
    }
    return "";
}

/* The common emitter of numbers, with the lengths known. */
template <typename Out>
inline __attribute__((always_inline)) int emit_padded(Out &out, const char *prefix, size_t prefix_length,
                                                      const char *digits, size_t digit_length, unsigned flags,
                                                      int width, int precision, int64_t trailing_zeros)
{
    const int64_t minimum_digits = precision == CUTILSP_FORMAT_NO_PRECISION ? 1 : precision;
    int64_t zero_count = minimum_digits > (int64_t)digit_length ? minimum_digits - (int64_t)digit_length : 0;
    const int64_t used = (int64_t)prefix_length + zero_count + (int64_t)digit_length + trailing_zeros;
    int64_t blank_count = 0;
    if (used < width)
    {
        if ((flags & CUTILSP_FORMAT_FLAG_ZERO) != 0 && precision == CUTILSP_FORMAT_NO_PRECISION)
        {
            zero_count += width - used;
        }
        else
        {
            blank_count = width - used;
        }
    }

    int status = room_for(out, (int64_t)prefix_length + zero_count + (int64_t)digit_length + trailing_zeros +
                                   blank_count);
    if (status != 0)
    {
        return status;
    }
    const bool left = (flags & CUTILSP_FORMAT_FLAG_LEFT) != 0;
    if (!left)
    {
        status = out.repeated(' ', blank_count);
    }
    if (status == 0)
    {
        status = out.text(prefix, prefix_length);
    }
    if (status == 0)
    {
        status = out.repeated('0', zero_count);
    }
    if (status == 0)
    {
        status = out.text(digits, digit_length);
    }
    if (status == 0)
    {
        status = out.repeated('0', trailing_zeros);
    }
    if (status == 0 && left)
    {
        status = out.repeated(' ', blank_count);
    }
    return status;
}

/* Fixed-point digits of a finite, non-negative double. The integer part is exact for every
 * double; the fraction is exact while the value has at most 124 fraction bits, which covers
 * every value whose digits at a sensible precision are not all zero. */
struct fixed_digits
{
    char text[400]; /* up to 309 integer digits, the point and 64 fraction digits */
    int trailing_zeros;
};

void format_fixed(double value, int precision, bool keep_point, fixed_digits *out)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const int biased = (int)((bits >> 52) & 0x7ff);
    uint64_t mantissa = bits & ((1ull << 52) - 1);
    int exponent; /* value = mantissa * 2^exponent */
    if (biased == 0)
    {
        exponent = -1074;
    }
    else
    {
        mantissa |= 1ull << 52;
        exponent = biased - 1075;
    }

    /* Integer part as little-endian 32-bit words. */
    uint32_t words[34] = {};
    int word_count = 0;
    unsigned __int128 fraction = 0; /* numerator over 2^fraction_bits */
    int fraction_bits = 0;
    if (exponent >= 0)
    {
        const int word = exponent / 32;
        const int shift = exponent % 32;
        const unsigned __int128 shifted = (unsigned __int128)mantissa << shift;
        words[word] = (uint32_t)shifted;
        words[word + 1] = (uint32_t)(shifted >> 32);
        words[word + 2] = (uint32_t)(shifted >> 64);
        word_count = word + 3;
    }
    else
    {
        fraction_bits = -exponent;
        uint64_t integer = 0;
        if (fraction_bits < 64)
        {
            integer = mantissa >> fraction_bits;
            fraction = mantissa & ((1ull << fraction_bits) - 1);
        }
        else
        {
            fraction = mantissa;
        }
        if (fraction_bits > 124)
        {
            /* Digits this far down are left approximate. */
            const int dropped = fraction_bits - 124;
            fraction = dropped < 128 ? fraction >> dropped : 0;
            fraction_bits = 124;
        }
        words[0] = (uint32_t)integer;
        words[1] = (uint32_t)(integer >> 32);
        word_count = 2;
    }

    /* Integer digits by repeated division by 10^9. */
    char integer_digits[320];
    int integer_length = 0;
    while (word_count > 0 && words[word_count - 1] == 0)
    {
        --word_count;
    }
    char reversed[320];
    int reversed_length = 0;
    while (word_count > 0)
    {
        uint64_t remainder = 0;
        for (int i = word_count - 1; i >= 0; --i)
        {
            const uint64_t current = (remainder << 32) | words[i];
            words[i] = (uint32_t)(current / 1000000000u);
            remainder = current % 1000000000u;
        }
        while (word_count > 0 && words[word_count - 1] == 0)
        {
            --word_count;
        }
        for (int i = 0; i < 9 && (word_count > 0 || remainder != 0); ++i)
        {
            reversed[reversed_length++] = (char)('0' + remainder % 10);
            remainder /= 10;
        }
    }
    if (reversed_length == 0)
    {
        reversed[reversed_length++] = '0';
    }
    for (int i = 0; i < reversed_length; ++i)
    {
        integer_digits[i] = reversed[reversed_length - 1 - i];
    }
    integer_length = reversed_length;

    /* Fraction digits: exact while the expansion lasts, zeros after it. */
    char fraction_digits[64];
    const int exact = precision < fraction_bits ? precision : fraction_bits;
    const int generated = exact < (int)sizeof(fraction_digits) ? exact : (int)sizeof(fraction_digits);
    const unsigned __int128 fraction_mask =
        fraction_bits > 0 ? (((unsigned __int128)1 << fraction_bits) - 1) : (unsigned __int128)0;
    for (int i = 0; i < generated; ++i)
    {
        fraction *= 10;
        fraction_digits[i] = (char)('0' + (int)(fraction >> fraction_bits));
        fraction &= fraction_mask;
    }
    if (generated < exact)
    {
        fraction = 0; /* digits beyond 64 are not produced */
    }

    /* Round the last digit to the nearest value, ties to even. */
    bool round_up = false;
    if (fraction_bits > 0 && fraction != 0)
    {
        const unsigned __int128 half = (unsigned __int128)1 << (fraction_bits - 1);
        if (fraction > half)
        {
            round_up = true;
        }
        else if (fraction == half)
        {
            const char last =
                generated > 0 ? fraction_digits[generated - 1] : integer_digits[integer_length - 1];
            round_up = ((last - '0') & 1) != 0;
        }
    }
    if (round_up)
    {
        int i = generated - 1;
        for (; i >= 0; --i)
        {
            if (fraction_digits[i] == '9')
            {
                fraction_digits[i] = '0';
                continue;
            }
            ++fraction_digits[i];
            break;
        }
        if (i < 0)
        {
            int j = integer_length - 1;
            for (; j >= 0; --j)
            {
                if (integer_digits[j] == '9')
                {
                    integer_digits[j] = '0';
                    continue;
                }
                ++integer_digits[j];
                break;
            }
            if (j < 0)
            {
                memmove(integer_digits + 1, integer_digits, (size_t)integer_length);
                integer_digits[0] = '1';
                ++integer_length;
            }
        }
    }

    char *cursor = out->text;
    memcpy(cursor, integer_digits, (size_t)integer_length);
    cursor += integer_length;
    if (precision > 0 || keep_point)
    {
        *cursor++ = '.';
    }
    memcpy(cursor, fraction_digits, (size_t)generated);
    cursor += generated;
    *cursor = '\0';
    out->trailing_zeros = precision - generated;
}

struct conversion_directive
{
    unsigned flags;
    int width;
    int precision; /* CUTILSP_FORMAT_NO_PRECISION when none */
    length_modifier length;
};

/* Parses flags, width, precision and length; gives the conversion character's position or
 * NULL when the directive is invalid. */
const char *parse_directive(const char *cursor, va_list *args, conversion_directive *spec)
{
    spec->flags = 0;
    for (;; ++cursor)
    {
        if (*cursor == '-')
        {
            spec->flags |= CUTILSP_FORMAT_FLAG_LEFT;
        }
        else if (*cursor == '+')
        {
            spec->flags |= CUTILSP_FORMAT_FLAG_SIGN;
        }
        else if (*cursor == ' ')
        {
            spec->flags |= CUTILSP_FORMAT_FLAG_BLANK;
        }
        else if (*cursor == '#')
        {
            spec->flags |= CUTILSP_FORMAT_FLAG_ALTERNATE;
        }
        else if (*cursor == '0')
        {
            spec->flags |= CUTILSP_FORMAT_FLAG_ZERO;
        }
        else
        {
            break;
        }
    }

    int64_t width = 0;
    if (*cursor == '*')
    {
        width = va_arg(*args, int);
        if (width < 0)
        {
            spec->flags |= CUTILSP_FORMAT_FLAG_LEFT;
            width = -width;
        }
        ++cursor;
    }
    else
    {
        for (; *cursor >= '0' && *cursor <= '9'; ++cursor)
        {
            width = width * 10 + (*cursor - '0');
            if (width > width_limit)
            {
                return NULL;
            }
        }
    }
    if (width > width_limit)
    {
        return NULL;
    }
    spec->width = (int)width;

    spec->precision = CUTILSP_FORMAT_NO_PRECISION;
    if (*cursor == '.')
    {
        ++cursor;
        int64_t precision = 0;
        if (*cursor == '*')
        {
            precision = va_arg(*args, int);
            ++cursor;
        }
        else
        {
            const bool negative = (*cursor == '-');
            if (negative)
            {
                ++cursor;
            }
            for (; *cursor >= '0' && *cursor <= '9'; ++cursor)
            {
                precision = precision * 10 + (*cursor - '0');
                if (precision > width_limit)
                {
                    return NULL;
                }
            }
            if (negative)
            {
                precision = -precision;
            }
        }
        spec->precision = precision < 0 ? CUTILSP_FORMAT_NO_PRECISION : (int)precision;
    }

    spec->length = LENGTH_NONE;
    switch (*cursor)
    {
    case 'h':
        ++cursor;
        spec->length = LENGTH_H;
        if (*cursor == 'h')
        {
            ++cursor;
            spec->length = LENGTH_HH;
        }
        break;
    case 'l':
        ++cursor;
        spec->length = LENGTH_L;
        if (*cursor == 'l')
        {
            ++cursor;
            spec->length = LENGTH_LL;
        }
        break;
    case 'z':
        ++cursor;
        spec->length = LENGTH_Z;
        break;
    case 't':
        ++cursor;
        spec->length = LENGTH_T;
        break;
    default:
        break;
    }

    if ((spec->flags & CUTILSP_FORMAT_FLAG_SIGN) != 0)
    {
        spec->flags &= ~CUTILSP_FORMAT_FLAG_BLANK;
    }
    if ((spec->flags & CUTILSP_FORMAT_FLAG_LEFT) != 0)
    {
        spec->flags &= ~CUTILSP_FORMAT_FLAG_ZERO;
    }
    return cursor;
}

int64_t fetch_signed(va_list *args, length_modifier length)
{
    switch (length)
    {
    case LENGTH_HH:
        return (signed char)va_arg(*args, int);
    case LENGTH_H:
        return (short)va_arg(*args, int);
    case LENGTH_L:
    case LENGTH_LL:
        return va_arg(*args, long long);
    case LENGTH_T:
        return va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, int);
    }
}

uint64_t fetch_unsigned(va_list *args, length_modifier length)
{
    switch (length)
    {
    case LENGTH_HH:
        return (unsigned char)va_arg(*args, unsigned int);
    case LENGTH_H:
        return (unsigned short)va_arg(*args, unsigned int);
    case LENGTH_L:
    case LENGTH_LL:
        return va_arg(*args, unsigned long long);
    case LENGTH_Z:
        return va_arg(*args, size_t);
    default:
        return va_arg(*args, unsigned int);
    }
}

/* One conversion; gives 0, -1 for an unsupported one or an overflowing count, or the
 * callback's status. */
template <typename Out> int convert(Out &out, char conversion, conversion_directive *spec, va_list *args)
{
    char digits_buffer[32];
    char *const digits_end = digits_buffer + sizeof(digits_buffer) - 1;
    unsigned flags = spec->flags;

    switch (conversion)
    {
    case '%':
        if (spec->length != LENGTH_NONE)
        {
            return -1;
        }
        return room_for(out, 1) != 0 ? overflow_status : out.text("%", 1);

    case 'd':
    case 'i':
    {
        if (spec->length == LENGTH_Z)
        {
            return -1;
        }
        const int64_t value = fetch_signed(args, spec->length);
        const bool negative = value < 0;
        const uint64_t magnitude = negative ? 0 - (uint64_t)value : (uint64_t)value;
        const char *digits = format_unsigned(digits_end, magnitude, 10, false);
        if (spec->precision == 0 && magnitude == 0)
        {
            digits = digits_end;
        }
        if (spec->precision != CUTILSP_FORMAT_NO_PRECISION)
        {
            flags &= ~CUTILSP_FORMAT_FLAG_ZERO;
        }
        const char *prefix = sign_prefix(negative, flags);
        return emit_padded(out, prefix, prefix[0] != '\0' ? 1 : 0, digits, (size_t)(digits_end - digits),
                           flags, spec->width, spec->precision, 0);
    }

    case 'u':
    case 'o':
    case 'x':
    case 'X':
    {
        if (spec->length == LENGTH_T)
        {
            return -1;
        }
        const uint64_t value = fetch_unsigned(args, spec->length);
        const unsigned base = conversion == 'u' ? 10u : conversion == 'o' ? 8u : 16u;
        const char *digits = format_unsigned(digits_end, value, base, conversion == 'X');
        int precision = spec->precision;
        if (precision == 0 && value == 0)
        {
            digits = digits_end;
        }
        if (precision != CUTILSP_FORMAT_NO_PRECISION)
        {
            flags &= ~CUTILSP_FORMAT_FLAG_ZERO;
        }
        const char *prefix = "";
        size_t prefix_length = 0;
        if ((flags & CUTILSP_FORMAT_FLAG_ALTERNATE) != 0)
        {
            if (conversion == 'o' && digits[0] != '0')
            {
                /* The "0" counts as one digit of a given precision. */
                prefix = "0";
                prefix_length = 1;
                if (precision > 0)
                {
                    --precision;
                }
            }
            else if (conversion == 'x' && value != 0)
            {
                prefix = "0x";
                prefix_length = 2;
            }
            else if (conversion == 'X' && value != 0)
            {
                prefix = "0X";
                prefix_length = 2;
            }
        }
        return emit_padded(out, prefix, prefix_length, digits, (size_t)(digits_end - digits), flags,
                           spec->width, precision, 0);
    }

    case 'c':
    {
        if (spec->length != LENGTH_NONE)
        {
            return -1;
        }
        const char character = (char)va_arg(*args, int);
        return emit_blank_padded(out, &character, 1, flags, spec->width);
    }

    case 's':
    {
        if (spec->length != LENGTH_NONE)
        {
            return -1;
        }
        const char *text = va_arg(*args, const char *);
        if (text == NULL)
        {
            text = "(null)";
        }
        const size_t length = spec->precision == CUTILSP_FORMAT_NO_PRECISION
                                  ? strlen(text)
                                  : cutils_cstr_strnlen(text, (size_t)spec->precision);
        return emit_blank_padded(out, text, length, flags, spec->width);
    }

    case 'p':
    {
        if (spec->length != LENGTH_NONE)
        {
            return -1;
        }
        const uintptr_t value = (uintptr_t)va_arg(*args, void *);
        const char *digits = format_unsigned(digits_end, value, 16, false);
        const int precision = spec->precision == CUTILSP_FORMAT_NO_PRECISION ? 16 : spec->precision;
        flags &= ~CUTILSP_FORMAT_FLAG_ZERO;
        return emit_padded(out, "0x", 2, digits, (size_t)(digits_end - digits), flags, spec->width, precision,
                           0);
    }

    case 'n':
        /* The count never passes INT_MAX, so the int store holds it. */
        switch (spec->length)
        {
        case LENGTH_NONE:
            *va_arg(*args, int *) = (int)out.count();
            return 0;
        case LENGTH_L:
        case LENGTH_LL:
        case LENGTH_Z:
        case LENGTH_T:
            *va_arg(*args, int64_t *) = out.count();
            return 0;
        default:
            return -1;
        }

    case 'f':
    {
        if (spec->length == LENGTH_Z)
        {
            return -1;
        }
        const double value = va_arg(*args, double);
        uint64_t bits;
        memcpy(&bits, &value, sizeof(bits));
        const bool negative = (bits >> 63) != 0;
        const uint64_t magnitude_bits = bits & ~(1ull << 63);
        double magnitude;
        memcpy(&magnitude, &magnitude_bits, sizeof(magnitude));
        const char *prefix = sign_prefix(negative, flags);
        const size_t prefix_length = prefix[0] != '\0' ? 1 : 0;
        if ((magnitude_bits >> 52) == 0x7ff)
        {
            const char *word = (magnitude_bits & ((1ull << 52) - 1)) != 0 ? "nan" : "inf";
            flags &= ~CUTILSP_FORMAT_FLAG_ZERO;
            return emit_padded(out, prefix, prefix_length, word, 3, flags, spec->width,
                               CUTILSP_FORMAT_NO_PRECISION, 0);
        }
        const int precision = spec->precision == CUTILSP_FORMAT_NO_PRECISION ? 6 : spec->precision;
        fixed_digits fixed;
        format_fixed(magnitude, precision, (flags & CUTILSP_FORMAT_FLAG_ALTERNATE) != 0, &fixed);
        return emit_padded(out, prefix, prefix_length, fixed.text, strlen(fixed.text), flags, spec->width,
                           CUTILSP_FORMAT_NO_PRECISION, fixed.trailing_zeros);
    }

    default:
        return -1;
    }
}

/* The walk: literal runs go out whole, each directive through convert. */
template <typename Out> int format_walk(Out &out, const char *format, va_list args)
{
    va_list walk;
    va_copy(walk, args);
    int result = 0;
    const char *cursor = format;
    while (*cursor != '\0')
    {
        if (*cursor != '%')
        {
            const char *run_end = run_end_of(cursor);
            const size_t length = (size_t)(run_end - cursor);
            result = room_for(out, (int64_t)length);
            if (result == 0)
            {
                result = out.text(cursor, length);
            }
            if (result < 0)
            {
                break;
            }
            cursor = run_end;
            continue;
        }
        conversion_directive spec;
        const char *conversion = parse_directive(cursor + 1, &walk, &spec);
        if (conversion == NULL || *conversion == '\0')
        {
            result = -1;
            break;
        }
        result = convert(out, *conversion, &spec, &walk);
        if (result < 0)
        {
            break;
        }
        cursor = conversion + 1;
    }
    va_end(walk);
    return result < 0 ? result : (int)out.count();
}
} // namespace

int cutilsp_format_emit_padded(cutilsp_format_sink *sink, const char *prefix, const char *digits,
                               unsigned flags, int width, int precision, int trailing_zeros)
{
    callback_out out = {sink};
    return emit_padded(out, prefix, strlen(prefix), digits, strlen(digits), flags, width, precision,
                       trailing_zeros);
}

int cutilsp_format(cutilsp_format_sink *sink, const char *format, va_list args)
{
    callback_out out = {sink};
    return format_walk(out, format, args);
}

int cutils_cstr_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
    /* Stored as the buffer sink's callback would store it, without a call per character. */
    buffer_out out = {buffer, size, 0};
    const int result = format_walk(out, format, args);
    if (size != 0)
    {
        *out.position = '\0';
    }
    return result;
}

int cutils_cstr_snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = cutils_cstr_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}
