/* "HW SHA1 crypto extension": whether the processor reports its SHA1 instructions. */

#include <sys/auxv.h>

#include "qarn_gles2_api_tests.h"
#include "qarn_utf_check.h"

namespace
{
/* AArch64's HWCAP_SHA1; other architectures give the bit another meaning. */
const unsigned long hwcap_sha1 = 0x20;
} // namespace

void gles2_api_test_sha1(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT(suite);
    const unsigned long hw_cap = getauxval(AT_HWCAP);
    QARN_UTF_ASSERT_U(hw_cap, !=, 0);
    if ((hw_cap & hwcap_sha1) != 0)
    {
        qarn_utf_test_pass("GLES: SHA1 hardware support present.");
    }
    else
    {
        qarn_utf_test_fail("GLES: SHA1 hardware support NOT present!");
    }
}
