#ifndef QARN_BENCH_H
#define QARN_BENCH_H

/* Registers the GoogleTest side of the framework benchmarks (trivial tests and tests with
 * passing checks). Both sides print what they print by default, to /dev/null. */
void qarn_bench_register_gtest_tests(void);

/* Sends the process's standard output to /dev/null until the guard ends, so that what the
 * framework prints does not count as terminal time. */
class qarn_bench_quiet_stdout
{
  public:
    qarn_bench_quiet_stdout();
    ~qarn_bench_quiet_stdout();
    qarn_bench_quiet_stdout(const qarn_bench_quiet_stdout &) = delete;
    qarn_bench_quiet_stdout &operator=(const qarn_bench_quiet_stdout &) = delete;

  private:
    int m_saved;
};

#endif
