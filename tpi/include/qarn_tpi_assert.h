#ifndef QARN_TPI_ASSERT_H
#define QARN_TPI_ASSERT_H

/* Programming errors in the platform library end the process here, naming the
 * expression as written, the source file, the line and the function. */
[[noreturn]] void qarn_tpip_assert_fail(const char *expression, const char *file, int line, const char *function);

#define QARN_TPI_ASSERT(expr)                                                                      \
    ((expr) ? (void)0 : qarn_tpip_assert_fail(#expr, __FILE__, __LINE__, __func__))

#endif
