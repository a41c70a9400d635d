/* One binary for every benchmark; the framework's GoogleTest side registers its tests here,
 * before any benchmark runs. */

#include "qarn_bench.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qarn_bench_register_gtest_tests();
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
