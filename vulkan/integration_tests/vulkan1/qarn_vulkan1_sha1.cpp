/* The CPU's SHA1 capability, as the kernel reports it in AT_HWCAP. */

#include <sys/auxv.h>

#include "qarn_utf_check.h"
#include "qarn_vulkan1_integration_suite.h"

void sha1_hardware(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
#if defined(__aarch64__)
    const unsigned long hw_cap = getauxval(AT_HWCAP);
    QARN_UTF_ASSERT_I(hw_cap, !=, 0);
    if ((hw_cap & 0x20ul) != 0)
    {
        qarn_utf_test_pass("SHA1 hardware support present.");
    }
    else
    {
        qarn_utf_test_fail("SHA1 hardware support NOT present!");
    }
#else
    /* Bit 5 of AT_HWCAP is the SHA1 bit only on AArch64; elsewhere it means something else. */
    qarn_utf_test_skip("The SHA1 capability bit is only defined on AArch64 - skipping test.");
#endif
}
