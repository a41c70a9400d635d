/* IEEE 754 half-float conversions shared by the fills and the pixel checks. */

#include "qarn_tpi_fill.h"

#include "qarn_tpi_assert.h"

#include <string.h>

namespace
{

enum f16_case : uint8_t
{
    F16_ZERO,      /* too small even for a rounded subnormal */
    F16_SUBNORMAL, /* rounds to a half subnormal (or, by carry, the smallest normal) */
    F16_NORMAL,    /* rounds to a normal half (or, by carry, infinity) */
    F16_OVERFLOW,  /* beyond the largest half */
    F16_INF_NAN,
};

struct f16_case_table
{
    uint8_t entry[512]; /* indexed by sign and the float's 8-bit exponent */
};

constexpr f16_case_table make_f16_case_table()
{
    f16_case_table table{};
    for (int i = 0; i < 512; i++)
    {
        const int exponent = i & 0xff;
        f16_case c = F16_ZERO;
        if (exponent == 255)
        {
            c = F16_INF_NAN;
        }
        else if (exponent >= 143)
        {
            c = F16_OVERFLOW;
        }
        else if (exponent >= 113)
        {
            c = F16_NORMAL;
        }
        else if (exponent >= 101)
        {
            c = F16_SUBNORMAL;
        }
        table.entry[i] = c;
    }
    return table;
}

constexpr f16_case_table f16_cases = make_f16_case_table();

/* value >> shift, rounded to nearest with ties to even. */
uint32_t shift_round_even(uint32_t value, unsigned shift)
{
    const uint32_t kept = value >> shift;
    const uint32_t rest = value & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1u);
    return kept + ((rest > half || (rest == half && (kept & 1u) != 0)) ? 1u : 0u);
}

} // namespace

f16 qarn_tpi_f32_to_f16(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t mantissa = bits & 0x7fffffu;

    switch (f16_cases.entry[bits >> 23])
    {
    case F16_ZERO:
        return (f16)sign;
    case F16_SUBNORMAL:
        /* 1.m x 2^(e-127) in units of 2^-24. */
        return (f16)(sign | shift_round_even(mantissa | 0x800000u, 126u - exponent));
    case F16_NORMAL:
        /* A carry out of the mantissa moves into the exponent, up to infinity. */
        return (f16)(sign | shift_round_even(((exponent - 112u) << 23) | mantissa, 13u));
    case F16_OVERFLOW:
        return (f16)(sign | 0x7c00u);
    case F16_INF_NAN:
        if (mantissa == 0)
        {
            return (f16)(sign | 0x7c00u);
        }
        return (f16)(sign | 0x7c00u | 0x200u | (mantissa >> 13));
    }
    QARN_TPI_ASSERT(0);
}

float qarn_tpi_f16_to_f32(f16 value)
{
    const uint32_t sign = (uint32_t)(value & 0x8000u) << 16;
    const uint32_t exponent = (value >> 10) & 0x1fu;
    const uint32_t mantissa = value & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f)
    {
        bits = sign | 0x7f800000u | (mantissa << 13);
    }
    else if (exponent != 0)
    {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    else if (mantissa == 0)
    {
        bits = sign;
    }
    else
    {
        /* A half subnormal is a normal float: shift the leading one up to bit 10. */
        uint32_t m = mantissa;
        uint32_t e = 113;
        while ((m & 0x400u) == 0)
        {
            m <<= 1;
            e--;
        }
        bits = sign | (e << 23) | ((m & 0x3ffu) << 13);
    }
    float result;
    memcpy(&result, &bits, sizeof(result));
    return result;
}
