#ifndef QARN_TPI_TEST_UTIL_H
#define QARN_TPI_TEST_UTIL_H

#include <stdint.h>
#include <string>

/* Regex (POSIX extended, as gtest death tests use) matching the platform library's
 * assertion line for an expression as written. */
inline std::string qarn_tpi_test_assert_regex(const std::string &expression)
{
    std::string quoted;
    for (char c : expression)
    {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos)
        {
            quoted += '\\';
        }
        quoted += c;
    }
    return "Assertion failed: \"" + quoted + "\"";
}

inline uint32_t qarn_tpi_test_fourcc(const char *code)
{
    return (uint32_t)(unsigned char)code[0] | (uint32_t)(unsigned char)code[1] << 8 |
           (uint32_t)(unsigned char)code[2] << 16 | (uint32_t)(unsigned char)code[3] << 24;
}

#endif
