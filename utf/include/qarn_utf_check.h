/*
 * Turns a failed relation, condition, byte comparison or string comparison into one formatted
 * report. The public comparison and condition forms choose a reporting function, a preliminary
 * step, a type and a conversion, then hand over to two shared bodies, QARN_UTFP_COMPARE and
 * QARN_UTFP_CONDITION; the byte and string checks have bodies of their own. Control runs through
 * the thread check (fatal forms only), then the in-suite check, then the operands, and reaches the
 * message arguments only on failure. Arguments of the optional message must therefore have no side
 * effects that the test relies on.
 */
#ifndef QARN_UTF_CHECK_H
#define QARN_UTF_CHECK_H

/* Check forms for test code. Each form evaluates its operands once and, on failure, reports
 * through qarn_utf_test_fail, qarn_utf_test_fail_throw or qarn_utf_test_fatal with a format
 * built here from the operand texts as written, the source path and the line.
 *
 *   QARN_UTF_EXPECT_I(a, op, b [, fmt, ...])  non-fatal comparison of signed values (%lld)
 *   QARN_UTF_EXPECT_U / _P / _F               unsigned (%llu), pointer or handle (%p),
 *                                             floating point (%f)
 *   QARN_UTF_ASSERT_I / _U / _P / _F          the same, fatal: a failure leaves the test
 *   QARN_UTF_EXPECT(cond [, fmt, ...])        non-fatal condition ("Fail %s fail (...)")
 *   QARN_UTF_ASSERT(cond [, fmt, ...])        fatal condition
 *   QARN_UTF_FATAL_UNLESS(cond [, fmt, ...])  records Fatal and goes on ("Fatal %s fail (...)")
 *   QARN_UTF_FATAL([fmt, ...])                unconditional Fatal report, goes on
 *   QARN_UTF_ASSERT_BYTES_EQ(a, b, n [, fmt, ...])  fatal equality of two byte arrays
 *   QARN_UTF_EXPECT_STR_EQ(expected, actual [, fmt, ...])  non-fatal string equality
 *
 * op is the relation the check requires: ==, !=, <, <=, > or >=. The optional message is
 * formatted into the fixture pool only when the check fails. Fatal forms belong on the thread
 * that runs the suite; worker threads use the EXPECT forms and FATAL_UNLESS. */

#include <string.h>

#include "qarn_utf.h"

/* The # operator stringizes its operand without expanding it, so two levels are needed:
   QARN_UTFP_STR expands __LINE__ to a number first and this one quotes the result. Used directly
   on __LINE__ it would give the text "__LINE__". */
#define QARN_UTFP_STR2(x) #x
#define QARN_UTFP_STR(x)  QARN_UTFP_STR2(x)
/* Adjacent string literals join at compile time, so this becomes part of the format itself, for
   example "demo.cpp:42". __LINE__ expands where the check is used, not here, which is why the
   reports name the test's own line. */
#define QARN_UTFP_WHERE   __FILE__ ":" QARN_UTFP_STR(__LINE__)

/* A formatting failure gives an empty user message rather than NULL for "%s". */
static inline const char *qarn_utfp_message_text(const char *message)
{
    return message != NULL ? message : "";
}

/* Picks the fallback format without leaving a stray comma. With no user arguments the __VA_OPT__
   parts vanish, this macro receives (" ", unused) and the call becomes qarn_utf_test_dsprintf("
   "). With ("n=%d", n) it receives (, " ", unused), whose first argument is empty, so the call is
   qarn_utf_test_dsprintf("n=%d", n). The word unused only gives the variadic part something to
   match; it is dropped during preprocessing and needs no declaration. */
#define QARN_UTFP_FIRST(first, ...) first
/* The user message: the check's own format and arguments, or a single space without them. */
#define QARN_UTFP_USER_MESSAGE(...)                                                                          \
    qarn_utfp_message_text(                                                                                  \
        qarn_utf_test_dsprintf(__VA_OPT__(__VA_ARGS__) QARN_UTFP_FIRST(__VA_OPT__(, ) " ", unused)))

/* Operand texts are taken by the public macros, before their operands are macro-expanded. */
#define QARN_UTFP_COMPARE(report, before, vtype, vconv, a, op, b, atext, optext, btext, ...)                 \
    do                                                                                                       \
    {                                                                                                        \
        before;                                                                                              \
        qarn_utf_test_check_in_suite();                                                                      \
        const vtype qarn_utfp_lhs = (vtype)(a);                                                              \
        const vtype qarn_utfp_rhs = (vtype)(b);                                                              \
        if (!(qarn_utfp_lhs op qarn_utfp_rhs))                                                               \
        {                                                                                                    \
            report("%s" optext "%s fail [" vconv optext vconv "] (" QARN_UTFP_WHERE ") %s", atext, btext,    \
                   qarn_utfp_lhs, qarn_utfp_rhs, QARN_UTFP_USER_MESSAGE(__VA_ARGS__));                       \
        }                                                                                                    \
    } while (0)

/* A void expression rather than an empty macro, so the non-fatal forms can fill the same "before;"
   slot that holds the thread check in the fatal ones. */
#define QARN_UTFP_NOTHING      ((void)0)
#define QARN_UTFP_THREAD_CHECK qarn_utf_test_check_main_thread()

/* Both operands become long long before they are compared, which removes mixed-sign surprises:
   with int -1 and unsigned 1, the relation -1 < 1 holds here, while the plain C comparison would
   convert -1 to a large unsigned value and fail. The locals carry a qarn_utfp_ prefix because an
   operand that used the same name would refer to the new local instead of the test's variable. */
#define QARN_UTF_EXPECT_I(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail, QARN_UTFP_NOTHING, long long, "%lld", a, op, b, #a, #op, #b,       \
                      __VA_ARGS__)
/* A negative operand is converted modulo 2^64, so -1 compares and prints as 18446744073709551615.
   Use the _I form where a value may be below zero. */
#define QARN_UTF_EXPECT_U(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail, QARN_UTFP_NOTHING, unsigned long long, "%llu", a, op, b, #a, #op,  \
                      #b, __VA_ARGS__)
/* The cast drops const from an operand and also accepts integer handles, so one form serves both.
   Since the type is pasted after const, the locals are pointers to const void. */
#define QARN_UTF_EXPECT_P(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail, QARN_UTFP_NOTHING, void *, "%p", a, op, b, #a, #op, #b, __VA_ARGS__)
/* Operands are widened to double and compared exactly, with no tolerance: 0.1f == 0.1 fails. The
   %f conversion shows six decimals, so two values that differ by less may print alike, such as
   1.0000001 and 1.0. */
#define QARN_UTF_EXPECT_F(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail, QARN_UTFP_NOTHING, double, "%f", a, op, b, #a, #op, #b, __VA_ARGS__)

/* The user message is an argument of qarn_utf_test_fail_throw, so its formatting is complete
   before the test is left. Code after a failed fatal check does not run, which lets later lines
   rely on the relation. */
#define QARN_UTF_ASSERT_I(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, long long, "%lld", a, op, b, #a,     \
                      #op, #b, __VA_ARGS__)
#define QARN_UTF_ASSERT_U(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, unsigned long long, "%llu", a, op,   \
                      b, #a, #op, #b, __VA_ARGS__)
#define QARN_UTF_ASSERT_P(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, void *, "%p", a, op, b, #a, #op, #b, \
                      __VA_ARGS__)
/* The shared body tests !(a op b) instead of the opposite operator. That matters for NaN: NaN <
   1.0 is false, so the check fails, whereas testing a >= b for failure would let it pass. */
#define QARN_UTF_ASSERT_F(a, op, b, ...)                                                                     \
    QARN_UTFP_COMPARE(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, double, "%f", a, op, b, #a, #op, #b, \
                      __VA_ARGS__)

/* The do/while wrapper makes a check one statement that takes its own semicolon, so it can stand
   unbraced between if and else. The condition is used only for its truth value, so pointers and
   integers work as well as bool. */
#define QARN_UTFP_CONDITION(report, before, head, cond, condtext, ...)                                       \
    do                                                                                                       \
    {                                                                                                        \
        before;                                                                                              \
        qarn_utf_test_check_in_suite();                                                                      \
        if (!(cond))                                                                                         \
        {                                                                                                    \
            report(head " %s fail (" QARN_UTFP_WHERE ") %s", condtext, QARN_UTFP_USER_MESSAGE(__VA_ARGS__)); \
        }                                                                                                    \
    } while (0)

/* With LIMIT defined as 8, QARN_UTF_EXPECT(n < LIMIT) reports "n < LIMIT", because # sees the
   argument unexpanded. A condition with a comma outside parentheses would be split and its tail
   taken as the message format, so wrap such a condition in parentheses. */
#define QARN_UTF_EXPECT(cond, ...)                                                                           \
    QARN_UTFP_CONDITION(qarn_utf_test_fail, QARN_UTFP_NOTHING, "Fail", cond, #cond, __VA_ARGS__)
#define QARN_UTF_ASSERT(cond, ...)                                                                           \
    QARN_UTFP_CONDITION(qarn_utf_test_fail_throw, QARN_UTFP_THREAD_CHECK, "Fail", cond, #cond, __VA_ARGS__)
#define QARN_UTF_FATAL_UNLESS(cond, ...)                                                                     \
    QARN_UTFP_CONDITION(qarn_utf_test_fatal, QARN_UTFP_NOTHING, "Fatal", cond, #cond, __VA_ARGS__)
/* The constant 0 makes the condition fail on each use, and its text is what # records, so the
   report reads "Fatal 0 fail (file:line)" followed by the message. With no arguments an empty
   variadic part is passed on, which __VA_OPT__ treats as absent. */
#define QARN_UTF_FATAL(...) QARN_UTF_FATAL_UNLESS(0, __VA_ARGS__)

/* Stops at the first difference, because the report leaves the test. A count of zero passes
   without reading either array. Going through unsigned char keeps a byte such as 0xff from
   printing sign-extended; %#.2x shows 5 as 0x05 and 0 as 00, without a prefix. Items are numbered
   from 0. */
#define QARN_UTF_ASSERT_BYTES_EQ(a, b, count, ...)                                                           \
    do                                                                                                       \
    {                                                                                                        \
        qarn_utf_test_check_main_thread();                                                                   \
        qarn_utf_test_check_in_suite();                                                                      \
        const unsigned char *qarn_utfp_lhs = (const unsigned char *)(a);                                     \
        const unsigned char *qarn_utfp_rhs = (const unsigned char *)(b);                                     \
        const size_t qarn_utfp_count = (size_t)(count);                                                      \
        for (size_t qarn_utfp_item = 0; qarn_utfp_item < qarn_utfp_count; ++qarn_utfp_item)                  \
        {                                                                                                    \
            if (qarn_utfp_lhs[qarn_utfp_item] != qarn_utfp_rhs[qarn_utfp_item])                              \
            {                                                                                                \
                qarn_utf_test_fail_throw(                                                                    \
                    #a "==" #b " fail [%#.2x==%#.2x @ item %zu] (" QARN_UTFP_WHERE ") %s",                   \
                    (unsigned)qarn_utfp_lhs[qarn_utfp_item], (unsigned)qarn_utfp_rhs[qarn_utfp_item],        \
                    qarn_utfp_item, QARN_UTFP_USER_MESSAGE(__VA_ARGS__));                                    \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

/* Two NULL strings are equal; a NULL expected string is shown as "NULL". */
static inline bool qarn_utfp_strings_equal(const char *expected, const char *actual)
{
    /* strcmp has undefined behaviour on NULL, so NULL is settled first. Inside this branch at
       least one side is NULL, and the pointers can match only if both are. */
    if (expected == NULL || actual == NULL)
    {
        return expected == actual;
    }
    return strcmp(expected, actual) == 0;
}

/* Two report calls are needed because a NULL actual string must not reach "%s": that branch writes
   NULL as fixed text in the format. In the other branch actual is known to be non-NULL and
   expected has already been replaced for display. The pointers are kept in locals so that an
   operand with side effects runs once. */
#define QARN_UTF_EXPECT_STR_EQ(expected, actual, ...)                                                        \
    do                                                                                                       \
    {                                                                                                        \
        qarn_utf_test_check_in_suite();                                                                      \
        const char *qarn_utfp_expected = (expected);                                                         \
        const char *qarn_utfp_actual = (actual);                                                             \
        if (!qarn_utfp_strings_equal(qarn_utfp_expected, qarn_utfp_actual))                                  \
        {                                                                                                    \
            const char *qarn_utfp_shown = qarn_utfp_expected != NULL ? qarn_utfp_expected : "NULL";          \
            if (qarn_utfp_actual == NULL)                                                                    \
            {                                                                                                \
                qarn_utf_test_fail("%s==%s fail [%s!=NULL] (" QARN_UTFP_WHERE ") %s", #expected, #actual,    \
                                   qarn_utfp_shown, QARN_UTFP_USER_MESSAGE(__VA_ARGS__));                    \
            }                                                                                                \
            else                                                                                             \
            {                                                                                                \
                qarn_utf_test_fail("%s==%s fail [%s!=%s] (" QARN_UTFP_WHERE " %s )", #expected, #actual,     \
                                   qarn_utfp_shown, qarn_utfp_actual, QARN_UTFP_USER_MESSAGE(__VA_ARGS__));  \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

#endif
