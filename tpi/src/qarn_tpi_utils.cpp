/* The platform library's printf-style engine and the print functions built on it.
 * Nothing here allocates while formatting: digits are built right to left in a stack
 * buffer and padding is emitted directly, so the engine is safe in any thread. The walk is
 * one template over its output: the caller's callback, a bounded buffer (filled with memcpy
 * rather than a call per character) or a locked stream. */

#include "qarn_tpi.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

namespace
{
/* Conversion flags. */
constexpr unsigned qarn_tpip_flag_alternate = 0x1;
// Cleared again wherever zeros must not fill the width: beside the left flag, for integers with a
// precision, for pointers, characters and strings, and for infinities and NaNs.
constexpr unsigned qarn_tpip_flag_zero = 0x2;
constexpr unsigned qarn_tpip_flag_left = 0x4;
constexpr unsigned qarn_tpip_flag_space = 0x8;
constexpr unsigned qarn_tpip_flag_plus = 0x10;

enum qarn_tpip_length
{
    QARN_TPIP_LENGTH_NONE,
    QARN_TPIP_LENGTH_HH,
    QARN_TPIP_LENGTH_H,
    QARN_TPIP_LENGTH_L,
    QARN_TPIP_LENGTH_LL,
    QARN_TPIP_LENGTH_Z,
    QARN_TPIP_LENGTH_T,
};

/* Flags of the decimal form of a double. */
constexpr unsigned qarn_tpip_decimal_negative = 0x1;
// With this flag or the NaN flag set, the significand and exponent stay 0 and carry no meaning.
constexpr unsigned qarn_tpip_decimal_infinite = 0x2;
constexpr unsigned qarn_tpip_decimal_nan = 0x4;

/* Fixed notation stores at most the positions from the lowest decimal exponent up to the
 * units digit, plus the point. The exponent falls by at most one per halving (1074 for the
 * smallest subnormal) and climbs to about 310 for DBL_MAX, whose 309 integer digits must fit;
 * 64-bit octal needs 22. */
constexpr size_t qarn_tpip_digit_buffer_size = 1100;

/* Output through the caller's callback, one character at a time. */
struct qarn_tpip_engine
{
    qarn_tpi_char_callback callback;
    void *user;
    long long count;

    // A negative callback result ends the output at once and travels up unchanged; the refused
    // character is not counted. The cast to unsigned char hands bytes above 127 over as positive
    // numbers, as fputc would see them.
    int text(const char *text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            const int result = callback(static_cast<unsigned char>(text[i]), user);
            if (result < 0)
            {
                return result;
            }
            count++;
        }
        return 0;
    }
    int repeated(char character, long long times)
    {
        for (long long i = 0; i < times; ++i)
        {
            const int result = callback(static_cast<unsigned char>(character), user);
            if (result < 0)
            {
                return result;
            }
            count++;
        }
        return 0;
    }
};

/* Most pieces are a few characters long: a loop beats a call for them. */
inline void qarn_tpip_copy(char *target, const char *source, size_t length)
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

/* The end of a literal run: the next '%' or the terminator. Short runs are the rule between
 * directives, so the first characters are looked at here before the library call. */
inline const char *qarn_tpip_run_end(const char *cursor)
{
    // Checking for the terminator on each step keeps this loop inside the string. strchrnul yields
    // the terminator when no '%' follows, so both ways out give a usable end and the caller needs
    // no NULL check.
    for (int i = 0; i < 16; ++i, ++cursor)
    {
        if (*cursor == '%' || *cursor == '\0')
        {
            return cursor;
        }
    }
    return strchrnul(cursor, '%');
}

/* Output straight into a bounded buffer, stored as the buffer sink's callback stores it (while
 * more than one byte of room is left), counting what is dropped. */
struct qarn_tpip_buffer_out
{
    // The next free byte. It may be NULL as long as room is 0, which is how a walk that only
    // measures is set up.
    char *write;
    // Bytes left, including the one kept back for the terminator, which the caller of the walk
    // writes.
    size_t room;
    // The length the full output would have, whether or not it fitted.
    long long count;

    int text(const char *text, size_t length)
    {
        // Testing for more than one byte also keeps room - 1 from wrapping when room is 0. With a
        // buffer of 4, "hello" stores 3 characters, leaves room at 1 and still adds 5 to the
        // count.
        if (room > 1)
        {
            const size_t kept = length < room - 1 ? length : room - 1;
            qarn_tpip_copy(write, text, kept);
            write += kept;
            room -= kept;
        }
        count += static_cast<long long>(length);
        return 0;
    }
    int repeated(char character, long long times)
    {
        // Leaving early for a negative count matters, since the unsigned cast below would turn it
        // into a huge one.
        if (times <= 0)
        {
            return 0;
        }
        if (room > 1)
        {
            const size_t kept =
                static_cast<unsigned long long>(times) < room - 1 ? static_cast<size_t>(times) : room - 1;
            memset(write, character, kept);
            write += kept;
            room -= kept;
        }
        count += times;
        return 0;
    }
};

/* Output to a stream whose lock the caller holds: what fputc per character would write,
 * stopping with EOF at the first failed write. */
struct qarn_tpip_stream_out
{
    qarn_tpi_file *file;
    long long count;

    int text(const char *text, size_t length)
    {
        // The unlocked call relies on the caller holding the stream's lock. An empty piece writes
        // 0 of 0 bytes and so passes as success, and a short write still counts the bytes that
        // went out.
        const size_t written = fwrite_unlocked(text, 1, length, file);
        count += static_cast<long long>(written);
        return written == length ? 0 : EOF;
    }
    int repeated(char character, long long times)
    {
        // Padding goes out in blocks of up to 64 characters instead of one write per character:
        // 150 spaces take writes of 64, 64 and 22.
        char block[64];
        memset(block, character, sizeof(block));
        while (times > 0)
        {
            const size_t chunk =
                times < static_cast<long long>(sizeof(block)) ? static_cast<size_t>(times) : sizeof(block);
            const int result = text(block, chunk);
            if (result < 0)
            {
                return result;
            }
            times -= static_cast<long long>(chunk);
        }
        return 0;
    }
};

// One parsed conversion between its '%' and its letter. The width is 0 when none is given and is
// not negative after parsing, because a negative '*' argument becomes the left flag plus its
// magnitude.
struct qarn_tpip_directive
{
    unsigned flags;
    int width;
    int precision; /* negative: none given */
    qarn_tpip_length length;
};

// The magnitude is about significand * 10^exponent, with the sign kept in the flags: -1.5 at
// precision 1 becomes 15, -1 and the negative flag.
struct qarn_tpip_decimal
{
    uint64_t significand;
    int32_t exponent;
    unsigned flags;
};

template <typename Out> int qarn_tpip_emit_repeated(Out *engine, int character, long long times)
{
    return engine->repeated(static_cast<char>(character), times);
}

template <typename Out> int qarn_tpip_emit_text(Out *engine, const char *text, size_t length)
{
    return engine->text(text, length);
}

/* One padded body: leading spaces, prefix, zeros, digits, trailing zeros, suffix, trailing
 * spaces. The suffix only carries the exponent of the hexadecimal floating form. */
struct qarn_tpip_body
{
    const char *prefix;
    size_t prefix_length;
    long long zeros;
    const char *digits;
    size_t digits_length;
    long long trailing_zeros;
    const char *suffix;
    size_t suffix_length;
};

// Shared last step of the conversions that print something. Room missing from the width goes into
// exactly one place, and nothing is cut when the body is wider. Zeros land between prefix and
// digits, so %+06d of 42 has a natural length of 3, gains 3 zeros and prints +00042. The first
// piece that fails stops the rest, and its result is returned.
template <typename Out>
inline __attribute__((always_inline)) int qarn_tpip_emit_padded(Out *engine, unsigned flags, int width,
                                                                const qarn_tpip_body &body)
{
    long long zeros = body.zeros;
    const long long natural = static_cast<long long>(body.prefix_length) + body.zeros +
                              static_cast<long long>(body.digits_length) + body.trailing_zeros +
                              static_cast<long long>(body.suffix_length);
    long long leading_spaces = 0;
    long long trailing_spaces = 0;
    if (natural < width)
    {
        const long long missing = width - natural;
        // The zero flag is tested first and would win over the left flag, so it has to be cleared
        // beforehand when both are given; the walk and the width parser do that.
        if (flags & qarn_tpip_flag_zero)
        {
            zeros += missing;
        }
        else if (flags & qarn_tpip_flag_left)
        {
            trailing_spaces = missing;
        }
        else
        {
            leading_spaces = missing;
        }
    }
    int result = qarn_tpip_emit_repeated(engine, ' ', leading_spaces);
    if (result == 0)
    {
        result = qarn_tpip_emit_text(engine, body.prefix, body.prefix_length);
    }
    if (result == 0)
    {
        result = qarn_tpip_emit_repeated(engine, '0', zeros);
    }
    if (result == 0)
    {
        result = qarn_tpip_emit_text(engine, body.digits, body.digits_length);
    }
    if (result == 0)
    {
        result = qarn_tpip_emit_repeated(engine, '0', body.trailing_zeros);
    }
    if (result == 0)
    {
        result = qarn_tpip_emit_text(engine, body.suffix, body.suffix_length);
    }
    if (result == 0)
    {
        result = qarn_tpip_emit_repeated(engine, ' ', trailing_spaces);
    }
    return result;
}

// The two digits of n sit at offsets 2n and 2n + 1, so 42 is read from 84 and 85.
const char qarn_tpip_decimal_pairs[] = "00010203040506070809"
                                       "10111213141516171819"
                                       "20212223242526272829"
                                       "30313233343536373839"
                                       "40414243444546474849"
                                       "50515253545556575859"
                                       "60616263646566676869"
                                       "70717273747576777879"
                                       "80818283848586878889"
                                       "90919293949596979899";

/* Writes the digits of value right to left ending at end; zero writes nothing. Decimal takes
 * two digits per division, the power-of-two bases shift. */
char *qarn_tpip_unsigned_digits(char *end, uint64_t value, unsigned base, bool upper)
{
    // The result is the start of the digits, without a terminator, so callers take the length as
    // end minus start. The space before end has to fit the longest value. In decimal, 1234 stores
    // "34" first and then "12".
    char *cursor = end;
    if (base == 10)
    {
        while (value >= 100)
        {
            const unsigned pair = static_cast<unsigned>(value % 100) * 2;
            value /= 100;
            cursor -= 2;
            cursor[0] = qarn_tpip_decimal_pairs[pair];
            cursor[1] = qarn_tpip_decimal_pairs[pair + 1];
        }
        // What remains is below 100. A remainder under 10 gets a single character, so no leading
        // zero appears.
        if (value >= 10)
        {
            const unsigned pair = static_cast<unsigned>(value) * 2;
            cursor -= 2;
            cursor[0] = qarn_tpip_decimal_pairs[pair];
            cursor[1] = qarn_tpip_decimal_pairs[pair + 1];
        }
        else if (value != 0)
        {
            *--cursor = static_cast<char>('0' + value);
        }
        return cursor;
    }
    const char *digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Bases other than 10 and 16 are handled as octal here: three bits per digit, with a mask of 7
    // from base 8.
    const unsigned shift = base == 16 ? 4 : 3;
    const uint64_t mask = base - 1;
    while (value != 0)
    {
        *--cursor = digit_set[value & mask];
        value >>= shift;
    }
    return cursor;
}

template <typename Out>
int qarn_tpip_format_integer(Out *engine, const qarn_tpip_directive *directive, const char *prefix,
                             size_t prefix_length, uint64_t value, unsigned base, bool upper, int precision)
{
    // Large enough for 22 octal digits of a 64-bit value. Zeros demanded by the precision are
    // passed as a count and do not use this space.
    char buffer[32];
    char *end = buffer + sizeof(buffer);
    const char *digits = qarn_tpip_unsigned_digits(end, value, base, upper);
    const size_t digits_length = static_cast<size_t>(end - digits);
    // The precision is a minimum digit count: %.5d of 42 adds three zeros. A value of 0 has no
    // digits, so a precision of 1 yields the single "0" and a precision of 0 yields nothing.
    const long long zeros = precision > static_cast<long long>(digits_length)
                                ? precision - static_cast<long long>(digits_length)
                                : 0;
    return qarn_tpip_emit_padded(engine, directive->flags, directive->width,
                                 {prefix, prefix_length, zeros, digits, digits_length, 0, NULL, 0});
}

/* Sign prefix shared by d, i and the floating conversions; returns its length. */
size_t qarn_tpip_sign_prefix(char *prefix, bool negative, unsigned flags)
{
    // One character at most is stored, which is why callers can pass a one-byte array. The
    // floating conversions pass the sign bit, so negative zero also gets its minus.
    if (negative)
    {
        prefix[0] = '-';
    }
    else if (flags & qarn_tpip_flag_plus)
    {
        prefix[0] = '+';
    }
    else if (flags & qarn_tpip_flag_space)
    {
        prefix[0] = ' ';
    }
    else
    {
        return 0;
    }
    return 1;
}

int qarn_tpip_highest_bit(uint64_t value)
{
    // The value must not be 0, for which the builtin is undefined.
    return 63 - __builtin_clzll(value);
}

/* Decimal form of a double with 64-bit integers only: a significand S and exponent E with
 * value ~ S * 10^E, rounded so that no position below 10^-precision remains. */
qarn_tpip_decimal qarn_tpip_to_decimal(double value, int precision)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    qarn_tpip_decimal decimal = {0, 0, (bits >> 63) ? qarn_tpip_decimal_negative : 0u};
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((1ull << 52) - 1);

    if (field == 2047)
    {
        decimal.flags |= fraction == 0 ? qarn_tpip_decimal_infinite : qarn_tpip_decimal_nan;
        return decimal;
    }

    // From here the magnitude is m * 2^k. Subnormals lack the implied top bit and share the
    // exponent -1074; normal values add that bit and use field - 1075, which is the bias 1023 plus
    // the 52 fraction bits. For 1.0, m is 2^52 and k is -52.
    uint64_t m = fraction;
    int k = -1074;
    if (field != 0)
    {
        m |= 1ull << 52;
        k = field - 1075;
    }
    int32_t exponent = 0;
    int32_t error = 0;

    // The power of two is worked off one step at a time, with m * 10^exponent following the value.
    // Here m doubles k times; when its top bit is set, a division by ten comes first, since the
    // doubling would overflow 64 bits.
    if (k >= 0)
    {
        for (int i = 0; i < k; ++i)
        {
            if (m >= (1ull << 63))
            {
                // The division rounds to nearest and error collects what it lost: a remainder of 3
                // adds 3, while a remainder of 8 rounds up and adds -2.
                const uint64_t remainder = m % 10;
                m /= 10;
                if (remainder >= 5)
                {
                    m++;
                    error += static_cast<int32_t>(remainder) - 10;
                }
                else
                {
                    error += static_cast<int32_t>(remainder);
                }
                exponent++;
            }
            m <<= 1;
        }
    }
    else
    {
        for (int i = 0; i < -k; ++i)
        {
            // Halving an odd m would lose a half, so it is multiplied by ten first and the
            // exponent drops by one. For 0.5, m reaches 1 with one halving left, becomes 10 and
            // then 5, giving 5 * 10^-1. The bound is the first m whose tenfold no longer fits in
            // 64 bits.
            if (m & 1)
            {
                if (m < 0x199999999999999Aull)
                {
                    m *= 10;
                    exponent--;
                }
                else
                {
                    // Here m is too large to multiply, so the low bit is dropped and tallied
                    // instead. The highest bit of m lies between 60 and 63, which makes the weight
                    // 8 down to 1.
                    error += static_cast<int32_t>(1) << ((63 - qarn_tpip_highest_bit(m)) % 32);
                }
            }
            m >>= 1;
        }
    }

    /* Give back part of what the divisions and dropped bits lost. */
    const int32_t correction = (error * static_cast<int32_t>(m >> 48) * 3) >> 17;
    // A negative correction wraps in the unsigned addition and so subtracts. When nothing was
    // dropped along the way, error is 0 and m stays as it is.
    uint64_t significand = m + static_cast<int64_t>(correction);

    if (exponent < -precision)
    {
        const int64_t drop = static_cast<int64_t>(-precision) - exponent;
        // 10^20 does not fit in 64 bits, and the largest significand, about 1.8 * 10^19, is less
        // than half of it, so the value rounds to 0.
        if (drop >= 20)
        {
            significand = 0;
        }
        else
        {
            uint64_t divisor = 1;
            for (int64_t i = 0; i < drop; ++i)
            {
                divisor *= 10;
            }
            // Rounds to nearest with ties to even. At precision 0, 2.5 arrives as 25 * 10^-1:
            // remainder 5 equals half of 10 and the quotient 2 is even, so it stays 2, while 3.5
            // goes up to 4.
            const uint64_t remainder = significand % divisor;
            significand /= divisor;
            const uint64_t half = divisor / 2;
            if (remainder > half || (remainder == half && (significand & 1)))
            {
                significand++;
            }
        }
        /* Only a value that had finer positions is moved up; a coarser one keeps its
         * exponent and the positions below it print as zeros. */
        exponent = -precision;
    }
    decimal.significand = significand;
    decimal.exponent = exponent;
    return decimal;
}

template <typename Out>
int qarn_tpip_format_special(Out *engine, const qarn_tpip_directive *directive, bool negative, bool nan,
                             bool upper)
{
    char prefix[1];
    // The sign rules hold for NaN as well. The zero flag is masked out below, so %05f of infinity
    // is padded with two spaces instead of zeros.
    const size_t prefix_length = qarn_tpip_sign_prefix(prefix, negative, directive->flags);
    const char *text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    return qarn_tpip_emit_padded(engine, directive->flags & ~qarn_tpip_flag_zero, directive->width,
                                 {prefix, prefix_length, 0, text, 3, 0, NULL, 0});
}

template <typename Out>
int qarn_tpip_format_fixed(Out *engine, const qarn_tpip_directive *directive, double value)
{
    // Digits are stored right to left, starting at the lowest decimal position that has to be
    // stored and ending at the units digit or above. The position is a power of ten: -1 is tenths,
    // 0 is units.
    const int precision = directive->precision < 0 ? 6 : directive->precision;
    const qarn_tpip_decimal decimal = qarn_tpip_to_decimal(value, precision);
    const bool negative = decimal.flags & qarn_tpip_decimal_negative;
    if (decimal.flags & (qarn_tpip_decimal_infinite | qarn_tpip_decimal_nan))
    {
        return qarn_tpip_format_special(engine, directive, negative, decimal.flags & qarn_tpip_decimal_nan,
                                        false);
    }

    char buffer[qarn_tpip_digit_buffer_size];
    char *end = buffer + sizeof(buffer);
    char *cursor = end;
    long long trailing_zeros = 0;
    uint64_t significand = decimal.significand;
    const bool point = precision > 0 || (directive->flags & qarn_tpip_flag_alternate);
    /* Decimal positions below the exponent are zeros the padding routine emits itself. */
    long long position = -static_cast<long long>(precision);
    // Zeros beyond the known digits are counted, not stored, so a huge precision cannot fill the
    // buffer. For %.3f of 1.5 the decimal is 15 * 10^-1: storing starts at position -1 and two
    // trailing zeros complete 1.500.
    if (decimal.exponent > position)
    {
        const long long first_stored = decimal.exponent < 0 ? decimal.exponent : 0;
        trailing_zeros = first_stored - position;
        position = first_stored;
    }
    // Storing starts at the units digit here, so the loop will not pass position -1 and the point
    // has to be placed now. That happens when the fraction is all zeros, as for 3.0, or at
    // precision 0 with the '#' flag.
    if (point && position == 0)
    {
        *--cursor = '.';
    }
    for (;; ++position)
    {
        // Applies when the exponent is positive: the significand starts above the units digit and
        // the places below it are filled with zeros.
        if (position < decimal.exponent)
        {
            *--cursor = '0';
        }
        else
        {
            *--cursor = static_cast<char>('0' + significand % 10);
            significand /= 10;
        }
        if (position == -1)
        {
            *--cursor = '.';
        }
        // Going on to the units digit even when the significand has run out supplies the zero in
        // front of the point: 0.05 at precision 2 stores 5, 0, the point and then 0.
        if (position >= 0 && significand == 0)
        {
            break;
        }
    }

    char prefix[1];
    const size_t prefix_length = qarn_tpip_sign_prefix(prefix, negative, directive->flags);
    return qarn_tpip_emit_padded(
        engine, directive->flags, directive->width,
        {prefix, prefix_length, 0, cursor, static_cast<size_t>(end - cursor), trailing_zeros, NULL, 0});
}

/* POSIX-style hexadecimal floating form, taken straight from the bits. */
template <typename Out>
int qarn_tpip_format_hex_float(Out *engine, const qarn_tpip_directive *directive, double value, bool upper)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const bool negative = bits >> 63;
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t fraction = bits & ((1ull << 52) - 1);
    if (field == 2047)
    {
        return qarn_tpip_format_special(engine, directive, negative, fraction != 0, upper);
    }

    // Normal values print a leading 1. Subnormals print a leading 0 with the fixed exponent -1022,
    // and zero gets exponent 0.
    unsigned leading = field != 0 ? 1 : 0;
    int exponent = field != 0 ? field - 1023 : (fraction != 0 ? -1022 : 0);
    int fraction_digits = 13;
    long long trailing_zeros = 0;
    if (directive->precision < 0)
    {
        // Without a precision, zero hex digits at the end are stripped, so 1.5 keeps the single
        // digit 8 and prints 0x1.8p+0.
        while (fraction_digits > 0 && (fraction & 0xf) == 0)
        {
            fraction >>= 4;
            fraction_digits--;
        }
    }
    else if (directive->precision < 13)
    {
        fraction_digits = directive->precision;
        // The shift keeps one bit below the wanted digits, and adding that bit rounds halves up.
        // If the sum outgrows the digits, the carry goes into the leading digit: %.0a of 1.5
        // becomes 0x2p+0.
        const uint64_t shifted = fraction >> (51 - 4 * fraction_digits);
        fraction = (shifted >> 1) + (shifted & 1);
        if (fraction >> (4 * fraction_digits))
        {
            leading++;
            fraction = 0;
        }
    }
    else
    {
        // Thirteen hex digits hold all 52 fraction bits, so a larger precision adds nothing but
        // zeros between the digits and the exponent.
        trailing_zeros = directive->precision - 13;
    }

    char digits[20];
    size_t digits_length = 0;
    digits[digits_length++] = static_cast<char>('0' + leading);
    if (fraction_digits > 0 || trailing_zeros > 0 || (directive->flags & qarn_tpip_flag_alternate))
    {
        digits[digits_length++] = '.';
    }
    const char *digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = fraction_digits - 1; i >= 0; --i)
    {
        digits[digits_length++] = digit_set[(fraction >> (4 * i)) & 0xf];
    }

    // Built right to left: up to four exponent digits, the sign and the letter take 6 of the 8
    // bytes. The digit writer stores nothing for 0, so that digit is added by hand.
    char suffix[8];
    char *suffix_end = suffix + sizeof(suffix);
    char *suffix_start = qarn_tpip_unsigned_digits(
        suffix_end, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent), 10, false);
    if (exponent == 0)
    {
        *--suffix_start = '0';
    }
    *--suffix_start = exponent < 0 ? '-' : '+';
    *--suffix_start = upper ? 'P' : 'p';

    // Sign and 0x form one prefix of up to three characters, so zero padding falls behind the 0x.
    char prefix[3];
    size_t prefix_length = qarn_tpip_sign_prefix(prefix, negative, directive->flags);
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';
    return qarn_tpip_emit_padded(engine, directive->flags, directive->width,
                                 {prefix, prefix_length, 0, digits, digits_length, trailing_zeros,
                                  suffix_start, static_cast<size_t>(suffix_end - suffix_start)});
}

template <typename Out>
int qarn_tpip_format_string_arg(Out *engine, const qarn_tpip_directive *directive, const char *text)
{
    if (text == NULL)
    {
        /* As the system printf does: too short a precision shows nothing. */
        text = (directive->precision >= 0 && directive->precision < 6) ? "" : "(null)";
    }
    // With a precision, strnlen reads no further than that many bytes, so the text may lack a
    // terminator if it is at least that long.
    const size_t length =
        directive->precision >= 0 ? strnlen(text, static_cast<size_t>(directive->precision)) : strlen(text);
    return qarn_tpip_emit_padded(engine, directive->flags & ~qarn_tpip_flag_zero, directive->width,
                                 {NULL, 0, 0, text, length, 0, NULL, 0});
}

int64_t qarn_tpip_signed_arg(qarn_tpip_length length, va_list *args)
{
    // Arguments narrower than int arrive promoted and are cut back here: %hhd of 300 prints 44.
    // The list comes by pointer so that the caller's position moves on with the read.
    switch (length)
    {
    case QARN_TPIP_LENGTH_HH:
        return static_cast<signed char>(va_arg(*args, int));
    case QARN_TPIP_LENGTH_H:
        return static_cast<short>(va_arg(*args, int));
    case QARN_TPIP_LENGTH_L:
        return va_arg(*args, long);
    case QARN_TPIP_LENGTH_LL:
        return va_arg(*args, long long);
    case QARN_TPIP_LENGTH_Z:
        return va_arg(*args, ssize_t);
    case QARN_TPIP_LENGTH_T:
        return va_arg(*args, ptrdiff_t);
    case QARN_TPIP_LENGTH_NONE:
        break;
    }
    return va_arg(*args, int);
}

uint64_t qarn_tpip_unsigned_arg(qarn_tpip_length length, va_list *args)
{
    switch (length)
    {
    case QARN_TPIP_LENGTH_HH:
        return static_cast<unsigned char>(va_arg(*args, unsigned int));
    case QARN_TPIP_LENGTH_H:
        return static_cast<unsigned short>(va_arg(*args, unsigned int));
    case QARN_TPIP_LENGTH_L:
        return va_arg(*args, unsigned long);
    case QARN_TPIP_LENGTH_LL:
        return va_arg(*args, unsigned long long);
    case QARN_TPIP_LENGTH_Z:
        return va_arg(*args, size_t);
    // This length shares the plain case to complete the switch; the conversion step turns it away
    // before calling here.
    case QARN_TPIP_LENGTH_T:
    case QARN_TPIP_LENGTH_NONE:
        break;
    }
    return va_arg(*args, unsigned int);
}

/* Parses the width and returns the position behind it. */
const char *qarn_tpip_parse_width(const char *cursor, qarn_tpip_directive *directive, va_list *args)
{
    if (*cursor == '*')
    {
        int width = va_arg(*args, int);
        // The most negative int has no positive counterpart, so the negation below could not
        // represent it.
        QARN_TPI_ASSERT(width > INT_MIN);
        if (width < 0)
        {
            // A negative width acts as the '-' flag plus its magnitude. The zero flag has to be
            // cleared again because the walk settled the flags before the width was read.
            directive->flags |= qarn_tpip_flag_left;
            directive->flags &= ~qarn_tpip_flag_zero;
            width = -width;
        }
        directive->width = width;
        return cursor + 1;
    }
    // Without digits the width stays 0, which asks for no padding. The assertion in the loop holds
    // w low enough that w * 10 plus a digit still fits in an int.
    int w = 0;
    while (*cursor >= '0' && *cursor <= '9')
    {
        // clang-format off
        QARN_TPI_ASSERT(w < ( INT_MAX / 10 ));
        // clang-format on
        w = w * 10 + (*cursor - '0');
        cursor++;
    }
    directive->width = w;
    return cursor;
}

const char *qarn_tpip_parse_precision(const char *cursor, qarn_tpip_directive *directive, va_list *args)
{
    // No '.' leaves -1, which lets each conversion choose its own default, while a bare '.' means
    // 0. A negative '*' argument counts as none given.
    directive->precision = -1;
    if (*cursor != '.')
    {
        return cursor;
    }
    cursor++;
    if (*cursor == '*')
    {
        directive->precision = va_arg(*args, int);
        if (directive->precision < 0)
        {
            directive->precision = -1;
        }
        return cursor + 1;
    }
    const bool negative = *cursor == '-';
    if (negative)
    {
        cursor++;
    }
    int precision = 0;
    while (*cursor >= '0' && *cursor <= '9')
    {
        /* Saturates rather than overflowing; no output gets that long anyway. */
        const int digit = *cursor - '0';
        precision = precision > (INT_MAX - digit) / 10 ? INT_MAX : precision * 10 + digit;
        cursor++;
    }
    // A written negative number is treated as absent, but "-0" is still a precision of 0.
    directive->precision = (negative && precision != 0) ? -1 : precision;
    return cursor;
}

const char *qarn_tpip_parse_length(const char *cursor, qarn_tpip_directive *directive)
{
    directive->length = QARN_TPIP_LENGTH_NONE;
    // The doubled letters are tested before the single ones, or the second letter would be taken
    // for the conversion. An unknown modifier is left in place and then fails as an unknown
    // conversion.
    switch (*cursor)
    {
    case 'h':
        if (cursor[1] == 'h')
        {
            directive->length = QARN_TPIP_LENGTH_HH;
            return cursor + 2;
        }
        directive->length = QARN_TPIP_LENGTH_H;
        return cursor + 1;
    case 'l':
        if (cursor[1] == 'l')
        {
            directive->length = QARN_TPIP_LENGTH_LL;
            return cursor + 2;
        }
        directive->length = QARN_TPIP_LENGTH_L;
        return cursor + 1;
    case 'z':
        directive->length = QARN_TPIP_LENGTH_Z;
        return cursor + 1;
    case 't':
        directive->length = QARN_TPIP_LENGTH_T;
        return cursor + 1;
    default:
        return cursor;
    }
}

/* Formats one conversion; returns 0, -1 for a bad conversion or modifier, or a callback's
 * negative result. */
template <typename Out>
int qarn_tpip_convert(Out *engine, qarn_tpip_directive *directive, char conversion, va_list *args)
{
    const bool integer = conversion == 'd' || conversion == 'i' || conversion == 'o' || conversion == 'u' ||
                         conversion == 'x' || conversion == 'X';
    // An explicit precision already settles the number of zeros, so the width is filled with
    // spaces: %05.3d of 7 prints two spaces and 007.
    if (integer && directive->precision >= 0)
    {
        directive->flags &= ~qarn_tpip_flag_zero;
    }
    // The default of 1 is what makes 0 print as "0"; an explicit precision of 0 prints no digit
    // for it.
    const int integer_precision = directive->precision >= 0 ? directive->precision : 1;

    switch (conversion)
    {
    case 'd':
    case 'i':
    {
        const int64_t value = qarn_tpip_signed_arg(directive->length, args);
        /* Negating in unsigned arithmetic keeps the most negative value exact. */
        const uint64_t magnitude =
            value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        char prefix[1];
        const size_t prefix_length = qarn_tpip_sign_prefix(prefix, value < 0, directive->flags);
        return qarn_tpip_format_integer(engine, directive, prefix, prefix_length, magnitude, 10, false,
                                        integer_precision);
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    {
        // Rejected before the argument is read, so the unsigned reader does not see this length.
        if (directive->length == QARN_TPIP_LENGTH_T)
        {
            return -1;
        }
        const uint64_t value = qarn_tpip_unsigned_arg(directive->length, args);
        const bool alternate = directive->flags & qarn_tpip_flag_alternate;
        if (conversion == 'u')
        {
            return qarn_tpip_format_integer(engine, directive, NULL, 0, value, 10, false, integer_precision);
        }
        if (conversion == 'o')
        {
            if (!alternate)
            {
                return qarn_tpip_format_integer(engine, directive, NULL, 0, value, 8, false,
                                                integer_precision);
            }
            /* The prefix zero counts towards the precision. */
            const int precision = directive->precision > 0 ? directive->precision - 1 : 0;
            // The prefix alone already shows a value of 0, hence the default precision of 0. For
            // %#.3o of 8 the digits "10" fill the remaining two places and the result is 010.
            return qarn_tpip_format_integer(engine, directive, "0", 1, value, 8, false, precision);
        }
        const bool upper = conversion == 'X';
        // Zero gets no 0x, so %#x of 0 prints a plain 0.
        const bool prefixed = alternate && value != 0;
        return qarn_tpip_format_integer(engine, directive, upper ? "0X" : "0x", prefixed ? 2 : 0, value, 16,
                                        upper, integer_precision);
    }
    case 'p':
    {
        if (directive->length != QARN_TPIP_LENGTH_NONE)
        {
            return -1;
        }
        const uint64_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void *));
        directive->flags &= ~qarn_tpip_flag_zero;
        // Pointers are padded to 16 digits unless a precision is given, so a null pointer prints
        // 0x and sixteen zeros.
        return qarn_tpip_format_integer(engine, directive, "0x", 2, value, 16, false,
                                        directive->precision >= 0 ? directive->precision : 16);
    }
    case 'c':
    {
        if (directive->length != QARN_TPIP_LENGTH_NONE)
        {
            return -1;
        }
        const char character = static_cast<char>(va_arg(*args, int));
        // The length is fixed at 1, so a zero character is put out like the others.
        return qarn_tpip_emit_padded(engine, directive->flags & ~qarn_tpip_flag_zero, directive->width,
                                     {NULL, 0, 0, &character, 1, 0, NULL, 0});
    }
    case 's':
        if (directive->length != QARN_TPIP_LENGTH_NONE)
        {
            return -1;
        }
        return qarn_tpip_format_string_arg(engine, directive, va_arg(*args, const char *));
    case 'n':
        // Stores the count so far and prints nothing. For a bounded buffer the count includes
        // characters that were dropped. The pointer type follows the length, and the two short
        // forms are rejected.
        switch (directive->length)
        {
        case QARN_TPIP_LENGTH_NONE:
            *va_arg(*args, int *) = static_cast<int>(engine->count);
            return 0;
        case QARN_TPIP_LENGTH_L:
            *va_arg(*args, long *) = engine->count;
            return 0;
        case QARN_TPIP_LENGTH_LL:
            *va_arg(*args, long long *) = engine->count;
            return 0;
        case QARN_TPIP_LENGTH_Z:
            *va_arg(*args, ssize_t *) = engine->count;
            return 0;
        case QARN_TPIP_LENGTH_T:
            *va_arg(*args, ptrdiff_t *) = engine->count;
            return 0;
        case QARN_TPIP_LENGTH_HH:
        case QARN_TPIP_LENGTH_H:
            break;
        }
        return -1;
    case 'f':
    case 'g':
        // Both letters take the fixed path with six decimals by default, so %g of 1.5 prints
        // 1.500000. The length modifier is not consulted, which makes %lf the same as %f.
        return qarn_tpip_format_fixed(engine, directive, va_arg(*args, double));
    case 'a':
    case 'A':
        return qarn_tpip_format_hex_float(engine, directive, va_arg(*args, double), conversion == 'A');
    default:
        return -1;
    }
}

// The core loop: literal runs go straight to the output, and a directive is parsed from left to
// right and then converted. The first negative result ends the walk and is returned; otherwise the
// output's count is. What was put out before a failure stays out.
template <typename Out> long long qarn_tpip_walk(Out *engine, const char *format, va_list args)
{
    va_list walk;
    // Works on a copy, so the caller's list is not advanced. The copy is also a true local
    // va_list, whose address can be handed to the parsers; a va_list parameter may have decayed to
    // a pointer.
    va_copy(walk, args);
    long long result = 0;
    const char *cursor = format;
    while (*cursor != '\0')
    {
        if (*cursor != '%')
        {
            /* Literal text goes out as one run up to the next directive. */
            const char *run_end = qarn_tpip_run_end(cursor);
            result = engine->text(cursor, static_cast<size_t>(run_end - cursor));
            if (result < 0)
            {
                break;
            }
            cursor = run_end;
            continue;
        }
        cursor++;
        // This covers a '%' directly behind the first one. With flags or a width in between, as in
        // %5%, the second '%' reaches the conversion step and fails.
        if (*cursor == '%')
        {
            cursor++;
            result = engine->text("%", 1);
            if (result < 0)
            {
                break;
            }
            continue;
        }

        qarn_tpip_directive directive = {0, 0, -1, QARN_TPIP_LENGTH_NONE};
        // Flags may come in any order and repeat. A '0' here is a flag, so the width starts at the
        // first digit from 1 to 9.
        for (;; cursor++)
        {
            if (*cursor == ' ')
            {
                directive.flags |= qarn_tpip_flag_space;
            }
            else if (*cursor == '#')
            {
                directive.flags |= qarn_tpip_flag_alternate;
            }
            else if (*cursor == '+')
            {
                directive.flags |= qarn_tpip_flag_plus;
            }
            else if (*cursor == '-')
            {
                directive.flags |= qarn_tpip_flag_left;
            }
            else if (*cursor == '0')
            {
                directive.flags |= qarn_tpip_flag_zero;
            }
            else
            {
                break;
            }
        }
        // Plus wins over space and left wins over zero. The padding step relies on the second
        // rule, because it looks at the zero flag first.
        if (directive.flags & qarn_tpip_flag_plus)
        {
            directive.flags &= ~qarn_tpip_flag_space;
        }
        if (directive.flags & qarn_tpip_flag_left)
        {
            directive.flags &= ~qarn_tpip_flag_zero;
        }
        // The order of these calls is the order of the arguments: a '*' width is read before a '*'
        // precision, and both before the value itself.
        cursor = qarn_tpip_parse_width(cursor, &directive, &walk);
        cursor = qarn_tpip_parse_precision(cursor, &directive, &walk);
        cursor = qarn_tpip_parse_length(cursor, &directive);
        const char conversion = *cursor;
        // A format that ends inside a directive, such as "%5", is an error. Leaving before the
        // cursor advances keeps it from stepping past the terminator.
        if (conversion == '\0')
        {
            result = -1;
            break;
        }
        cursor++;
        result = qarn_tpip_convert(engine, &directive, conversion, &walk);
        if (result < 0)
        {
            break;
        }
    }
    va_end(walk);
    return result < 0 ? result : engine->count;
}

/* The int results of the wrappers: a count that an int cannot hold is an error, not a
 * wrapped length. */
int qarn_tpip_int_result(long long result)
{
    // Negative results pass through the cast as they are.
    return result > INT_MAX ? -1 : static_cast<int>(result);
}
} // namespace

long long qarn_tpi_format_string(qarn_tpi_char_callback callback, void *user, const char *format,
                                 va_list args)
{
    // Returns the full count as a long long, or the callback's own negative value, so callers can
    // tell their stop code from a count if they avoid -1.
    qarn_tpip_engine engine = {callback, user, 0};
    return qarn_tpip_walk(&engine, format, args);
}

int qarn_tpi_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
    // A NULL buffer gets no room whatever the size says, so the walk then just measures.
    qarn_tpip_buffer_out sink = {buffer, buffer != NULL ? size : 0, 0};
    const long long result = qarn_tpip_walk(&sink, format, args);
    // Done after a failed walk too, so the buffer holds a terminated string either way. A result
    // of size or more tells the caller that the text was cut.
    if (buffer != NULL && size != 0)
    {
        *sink.write = '\0';
    }
    return qarn_tpip_int_result(result);
}

int qarn_tpi_snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = qarn_tpi_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

char *qarn_tpi_vasprintf(const char *format, va_list args)
{
    /* The list is walked twice, once to measure and once to store. */
    va_list measure_args;
    va_copy(measure_args, args);
    // No room at all: this pass stores nothing and yields the length, or a negative result for a
    // bad format, before memory is requested.
    qarn_tpip_buffer_out measure = {NULL, 0, 0};
    const long long string_length = qarn_tpip_walk(&measure, format, measure_args);
    va_end(measure_args);
    if (string_length < 0)
    {
        return NULL;
    }
    // The caller owns the returned string, which comes from the library's own allocator. NULL
    // stands for a failed allocation as well as for a bad format.
    char *string = static_cast<char *>(qarn_tpi_alloc(static_cast<size_t>(string_length) + 1));
    if (string == NULL)
    {
        return NULL;
    }
    va_list store_args;
    va_copy(store_args, args);
    // Room for the measured length plus the terminator, so nothing is dropped and write ends on
    // the last byte.
    qarn_tpip_buffer_out store = {string, static_cast<size_t>(string_length) + 1, 0};
    const long long chars_written = qarn_tpip_walk(&store, format, store_args);
    va_end(store_args);
    QARN_TPI_ASSERT(chars_written == string_length);
    *store.write = '\0';
    return string;
}

char *qarn_tpi_asprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *string = qarn_tpi_vasprintf(format, args);
    va_end(args);
    return string;
}

int qarn_tpi_vfprintf(qarn_tpi_file *file, const char *format, va_list args)
{
    /* One lock for the whole output, so concurrent lines do not interleave. */
    flockfile(file);
    qarn_tpip_stream_out out = {file, 0};
    const long long result = qarn_tpip_walk(&out, format, args);
    // Errors inside the walk come back as results, so this unlock is reached after a failed write
    // as well.
    funlockfile(file);
    return qarn_tpip_int_result(result);
}

int qarn_tpi_fprintf(qarn_tpi_file *file, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = qarn_tpi_vfprintf(file, format, args);
    va_end(args);
    return result;
}

int qarn_tpi_printf(const char *format, ...)
{
    qarn_tpi_file *qarn_stdout = qarn_tpi_get_stdout();
    QARN_TPI_ASSERT(NULL != qarn_stdout);
    va_list args;
    va_start(args, format);
    const int result = qarn_tpi_vfprintf(qarn_stdout, format, args);
    va_end(args);
    // Flushing is skipped after an error or empty output. When the flush fails, the call reports
    // -1 even though the text had been accepted by the stream.
    if (result >= 1 && qarn_tpi_fflush(qarn_stdout) != 0)
    {
        return -1;
    }
    return result;
}

int qarn_tpi_puts(const char *text)
{
    // Unlike the standard puts, this adds no newline; the result is that of fputs.
    return qarn_tpi_fputs(text, qarn_tpi_get_stdout());
}
