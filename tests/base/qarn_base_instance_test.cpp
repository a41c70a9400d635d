/* The QARN_INSTANCE setting. The settings store reads the environment once per process, so
 * each case runs base_context_init in a child of its own; this parent never starts the
 * store. */
#include "qarn_base_test_support.h"

namespace
{

std::string exactly(const std::string &text)
{
    std::string pattern = "^";
    for (char c : text)
    {
        if (strchr("\\.^$|()[]{}*+?", c) != nullptr)
        {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "$";
}

/* Exit status of the child: 0 created, 1 not created, 2 something was left open. */
[[noreturn]] void create_with_instance(const char *instance)
{
    setenv("QARN_INSTANCE", instance, 1);
    base_context context;
    memset(&context, 0, sizeof(context));
    const bool created = base_context_init(&context, 0);
    if (created)
    {
        base_context_term(&context);
    }
    const qhost_gpu_stats stats = qhost_gpu_query();
    if (stats.devices_open != 0 || stats.tracking_mapped != 0 || basep_fd_registry_count() != 0)
    {
        exit(2);
    }
    exit(created ? 0 : 1);
}

[[noreturn]] void create_with_instance_expecting_no_open(const char *instance)
{
    setenv("QARN_INSTANCE", instance, 1);
    const uint64_t opens_before = qhost_gpu_query().opens;
    base_context context;
    memset(&context, 0, sizeof(context));
    const bool created = base_context_init(&context, 0);
    exit(created ? 0 : qhost_gpu_query().opens == opens_before ? 1 : 2);
}

using BaseInstance = BaseOnSimulatedDriver;

TEST_F(BaseInstance, NamedInstanceIsTheOnlyOneTried)
{
    setenv("QHOST_GPU_COUNT", "2", 1);
    EXPECT_EXIT(create_with_instance("1"), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(create_with_instance("0"), testing::ExitedWithCode(0), "^$");

    /* Instance 1 refused: instance 0, which is good, is not tried instead. */
    setenv("QHOST_GPU1_PRODUCT", "0x9002", 1);
    EXPECT_EXIT(
        create_with_instance("1"), testing::ExitedWithCode(1),
        exactly("ERROR: The DDK (built for 0x90010000 r0p0 status range [0..15]) is not compatible with "
                "this Qarn GPU device, /dev/qarn1 detected as 0x9002 r0p0 status 0.\n"
                "Failed creating base context during DDK compatibility check.\n"));

    /* A missing instance other than 0 fails silently. */
    setenv("QHOST_GPU_COUNT", "1", 1);
    EXPECT_EXIT(create_with_instance("1"), testing::ExitedWithCode(1), "^$");
}

TEST_F(BaseInstance, ValueThatIsNotAWholeNumberIsRefused)
{
    const char *const values[] = {"abc",        "",    "1x", "12345678901", "00000000001", "-1",
                                  "4294967296", "nan", "+"};
    for (const char *value : values)
    {
        SCOPED_TRACE(value);
        EXPECT_EXIT(create_with_instance_expecting_no_open(value), testing::ExitedWithCode(1),
                    exactly("Invalid value for environment variable QARN_INSTANCE\n"));
    }
    EXPECT_EXIT(create_with_instance_expecting_no_open("4294967295"), testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(create_with_instance_expecting_no_open("0000000000"), testing::ExitedWithCode(0), "^$");
}

} // namespace
