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

/* Every QHOST_GPU knob cleared and the count of opens restarted, before and after each
 * test. */
class BaseOnSimulatedDriver : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qhost_gpu_preloaded()) << "interposer not preloaded";
        reset();
        violations_before = qhost_gpu_query().violations;
    }
    void TearDown() override
    {
        reset();
    }
    static void reset()
    {
        qhost_gpu_clear_knobs();
        qhost_gpu_query_reset_opens();
    }
    /* Nothing of a context is left: no descriptor, mapping or allocation. */
    static void expect_nothing_left()
    {
        const qhost_gpu_stats stats = qhost_gpu_query();
        EXPECT_EQ(stats.devices_open, 0u);
        EXPECT_EQ(stats.tracking_mapped, 0u);
        EXPECT_EQ(stats.allocations, 0u);
        EXPECT_EQ(basep_fd_registry_count(), 0u);
    }
    unsigned new_violations() const
    {
        return qhost_gpu_query().violations - violations_before;
    }
    unsigned violations_before = 0;
};

#endif
