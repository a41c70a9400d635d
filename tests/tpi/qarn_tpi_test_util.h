#ifndef QARN_TPI_TEST_UTIL_H
#define QARN_TPI_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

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

/* Inside a death test: what the library prints before it asserts lands on stderr too, in
 * order, where the death test can match it. */
inline void qarn_tpi_test_stdout_to_stderr()
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

inline uint32_t qarn_tpi_test_fourcc(const char *code)
{
    return (uint32_t)(unsigned char)code[0] | (uint32_t)(unsigned char)code[1] << 8 |
           (uint32_t)(unsigned char)code[2] << 16 | (uint32_t)(unsigned char)code[3] << 24;
}

#endif
