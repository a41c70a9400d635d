/* The framework beside GoogleTest doing the same work in the same binary run: whole runs of
 * 10,000 trivial tests (100 suites of 100) and of tests with ten passing checks, per test; and
 * registration of 10 to 10,000 tests in one suite. Names: framework/<work>/<utf|gtest>. */

#include "qarn_bench.h"
#include "qarn_utf.h"
#include "qarn_utf_check.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Times two test frameworks on equal work: whole runs of 100 * 100 tests, and bare registration.
// The utf side rebuilds its suites inside each timed run through utf_runner, while the GoogleTest
// side runs tests that qarn_bench_register_gtest_tests must have registered beforehand and selects
// them by filter. Both take names from the same vectors, filled once by make_names, and both run
// with standard output redirected by the quiet guard.
constexpr int suites = 100;
constexpr int tests_per_suite = 100;
constexpr int registration_max = 10000;

// Filled once and not changed afterwards, so the character pointers handed to the frameworks stay
// valid for the rest of the process.
std::vector<std::string> suite_names;
std::vector<std::string> test_names;

void make_names()
{
    // Several benchmarks call this; a second fill would append duplicates and could move the
    // strings that earlier pointers refer to.
    if (!test_names.empty())
    {
        return;
    }
    for (int s = 0; s < suites; ++s)
    {
        suite_names.push_back("bench_suite_" + std::to_string(s));
    }
    // The largest registration row needs 10000 names; the whole runs use only the first 100, again
    // in every suite.
    for (int t = 0; t < registration_max; ++t)
    {
        test_names.push_back("bench_test_" + std::to_string(t));
    }
}

void utf_trivial(qarn_utf_suite *suite)
{
    (void)suite;
}

void utf_checks(qarn_utf_suite *suite)
{
    (void)suite;
    for (int i = 0; i < 10; ++i)
    {
        QARN_UTF_EXPECT_I(i, ==, i);
    }
}

// The runner's signature has no room for a test function, so utf_run leaves its choice here before
// starting the framework.
qarn_utf_test_func run_function = utf_trivial;

// Builds and runs the whole set on each call, so the timed work includes creating 100 suites and
// 10000 tests. Each suite is created with its predecessor to form a chain, and the run starts from
// the first. The value 5 reaches utf_run as a nonzero status and marks the row as failed.
int utf_runner(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *first = NULL;
    qarn_utf_suite *previous = NULL;
    for (int s = 0; s < suites; ++s)
    {
        qarn_utf_suite *suite =
            qarn_utf_suite_create(&suite_pool, suite_names[s].c_str(), 1, NULL, NULL, set, previous);
        if (suite == NULL)
        {
            return 5;
        }
        first = first != NULL ? first : suite;
        previous = suite;
        for (int t = 0; t < tests_per_suite; ++t)
        {
            qarn_utf_test_add(suite, static_cast<uint32_t>(t), test_names[t].c_str(), run_function);
        }
    }
    return qarn_utf_test_run_and_report(spec, first, &result_pool, &suite_pool, &set);
}

void utf_run(benchmark::State &state, qarn_utf_test_func function)
{
    make_names();
    run_function = function;
    char program[] = "qarn_benchmarks";
    char *argv[] = {program, NULL};
    int status = 0;
    {
        // The inner block ends the redirection before anything after it runs, so the benchmark's
        // own report is not lost. Setting up the guard is outside the timed loop.
        qarn_bench_quiet_stdout quiet;
        for (auto _ : state)
        {
            // Statuses are ORed together, so one failed run among many still shows after the loop.
            status |= qarn_utf_test_main(utf_runner, NULL, NULL, 1, argv);
        }
    }
    if (status != 0)
    {
        state.SkipWithError("the framework run failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * suites * tests_per_suite);
}

// GoogleTest creates a new object for each test it runs and deletes it afterwards, so that cost is
// part of the measured time per test.
class gtest_trivial : public ::testing::Test
{
    void TestBody() override {}
};

class gtest_checks : public ::testing::Test
{
    void TestBody() override
    {
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ(i, i);
        }
    }
};

void gtest_run(benchmark::State &state, const char *filter)
{
    // The first name is GoogleTest's flag, the second this function's parameter. The setting
    // persists, so each run sets its own. It is matched against the full name: trivial_* takes
    // trivial_bench_suite_0.bench_test_0 but neither the checks_ suites nor those added by
    // gtest_register.
    GTEST_FLAG_SET(filter, filter);
    int status = 0;
    {
        qarn_bench_quiet_stdout quiet;
        for (auto _ : state)
        {
            status |= RUN_ALL_TESTS();
        }
    }
    if (status != 0)
    {
        state.SkipWithError("the GoogleTest run failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * suites * tests_per_suite);
}

void utf_register(benchmark::State &state)
{
    make_names();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        // Creating and releasing the pool is inside the timed loop, so the small rows carry more
        // of that fixed cost per test. It also lets every iteration start from an empty suite.
        qarn_utf_mempool pool;
        qarn_utf_mempool_init(&pool, 1024);
        qarn_utf_suite *suite = qarn_utf_suite_create(&pool, "bench_register", 1, NULL, NULL, NULL, NULL);
        for (int t = 0; t < count; ++t)
        {
            qarn_utf_test_add(suite, static_cast<uint32_t>(t), test_names[t].c_str(), utf_trivial);
        }
        benchmark::DoNotOptimize(suite->last_test);
        qarn_utf_mempool_term(&pool);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

/* GoogleTest cannot take tests back, so each iteration registers into a suite of its own and
 * the iteration counts are fixed to keep the registry small. */
void gtest_register(benchmark::State &state)
{
    make_names();
    const int count = static_cast<int>(state.range(0));
    // Shared by all sizes and kept between calls, so no suite name comes up twice: the first
    // iteration for 10 tests uses bench_register_10_0.
    static int round = 0;
    for (auto _ : state)
    {
        // Building the suite name is kept out of the time; only the registrations count.
        state.PauseTiming();
        const std::string suite = "bench_register_" + std::to_string(count) + "_" + std::to_string(round++);
        state.ResumeTiming();
        for (int t = 0; t < count; ++t)
        {
            ::testing::RegisterTest(suite.c_str(), test_names[t].c_str(), nullptr, nullptr, __FILE__,
                                    __LINE__, []() -> ::testing::Test * { return new gtest_trivial; });
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

struct framework_benchmarks
{
    framework_benchmarks()
    {
        // By default the benchmarks run in the order of registration, so the whole runs finish
        // before gtest_register enlarges the registry, which GoogleTest walks when it applies a
        // filter.
        benchmark::RegisterBenchmark("framework/run_trivial/utf", utf_run, utf_trivial)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("framework/run_trivial/gtest", gtest_run, "trivial_*")
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("framework/run_checks/utf", utf_run, utf_checks)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("framework/run_checks/gtest", gtest_run, "checks_*")
            ->Unit(benchmark::kMillisecond);
        // Matched by position with the sizes below. They bound the tests left in the registry:
        // 2000 * 10 + 500 * 100 + 50 * 1000 + 5 * 10000 = 170000 per pass.
        const int iterations[] = {2000, 500, 50, 5};
        int row = 0;
        for (int count : {10, 100, 1000, 10000})
        {
            const std::string size = std::to_string(count);
            benchmark::RegisterBenchmark(("framework/register_" + size + "/utf").c_str(), utf_register)
                ->Arg(count)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("framework/register_" + size + "/gtest").c_str(), gtest_register)
                ->Arg(count)
                ->Iterations(iterations[row++])
                ->Unit(benchmark::kMicrosecond);
        }
    }
} framework_benchmarks_registered;
} // namespace

// Has to run before the gtest rows, or their filters find no tests. It registers 20000 tests, and
// the prefix of the suite name is what lets gtest_run choose between the trivial and the checking
// half.
void qarn_bench_register_gtest_tests(void)
{
    make_names();
    for (int s = 0; s < suites; ++s)
    {
        for (int t = 0; t < tests_per_suite; ++t)
        {
            ::testing::RegisterTest(("trivial_" + suite_names[s]).c_str(), test_names[t].c_str(), nullptr,
                                    nullptr, __FILE__, __LINE__,
                                    []() -> ::testing::Test * { return new gtest_trivial; });
            ::testing::RegisterTest(("checks_" + suite_names[s]).c_str(), test_names[t].c_str(), nullptr,
                                    nullptr, __FILE__, __LINE__,
                                    []() -> ::testing::Test * { return new gtest_checks; });
        }
    }
}

qarn_bench_quiet_stdout::qarn_bench_quiet_stdout()
{
    // Text already buffered belongs to the real output and must leave before the descriptor
    // changes.
    fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
    {
        // Standard output now refers to /dev/null by its own descriptor, so the extra one can be
        // closed. If the open fails, output simply stays where it was.
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

qarn_bench_quiet_stdout::~qarn_bench_quiet_stdout()
{
    // Flushed while the descriptor still points to /dev/null; after the restore, the buffered
    // framework text would appear on the real output.
    fflush(stdout);
    if (m_saved >= 0)
    {
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
}
