/* Shared by the base tests that run on the simulated GPU driver: its knobs and what it
 * holds. */
#ifndef QARN_BASE_TEST_SUPPORT_H
#define QARN_BASE_TEST_SUPPORT_H

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qarn_base_internal.h"
#include "qhost_gpu_query.h"

inline qhost_gpu_stats base_test_gpu_stats()
{
    auto get = reinterpret_cast<qhost_gpu_get_stats_func>(dlsym(RTLD_DEFAULT, QHOST_GPU_GET_STATS_NAME));
    qhost_gpu_stats stats = {};
    if (get != nullptr)
    {
        get(&stats);
    }
    return stats;
}

/* Every QHOST_GPU knob cleared and the count of opens restarted, before and after each
 * test. */
class BaseOnSimulatedDriver : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(dlsym(RTLD_DEFAULT, QHOST_GPU_GET_STATS_NAME), nullptr) << "interposer not preloaded";
        reset();
        violations_before = base_test_gpu_stats().violations;
    }
    void TearDown() override
    {
        reset();
    }
    static void reset()
    {
        std::vector<std::string> names;
        for (char **entry = environ; *entry != nullptr; entry++)
        {
            if (strncmp(*entry, "QHOST_GPU", 9) == 0)
            {
                names.emplace_back(*entry, strchr(*entry, '=') - *entry);
            }
        }
        for (const std::string &name : names)
        {
            unsetenv(name.c_str());
        }
        reinterpret_cast<qhost_gpu_reset_opens_func>(dlsym(RTLD_DEFAULT, QHOST_GPU_RESET_OPENS_NAME))();
    }
    /* Nothing of a context is left: no descriptor, mapping or allocation. */
    static void expect_nothing_left()
    {
        const qhost_gpu_stats stats = base_test_gpu_stats();
        EXPECT_EQ(stats.devices_open, 0u);
        EXPECT_EQ(stats.tracking_mapped, 0u);
        EXPECT_EQ(stats.allocations, 0u);
        EXPECT_EQ(basep_fd_registry_count(), 0u);
    }
    unsigned new_violations() const
    {
        return base_test_gpu_stats().violations - violations_before;
    }
    unsigned violations_before = 0;
};

#endif
