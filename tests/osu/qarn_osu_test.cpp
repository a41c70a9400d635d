/*
 * Checks the platform layer from number parsing and file opening to threads, fork handlers and
 * exit hooks, mostly in the test process itself. File tests work in a scratch directory that a
 * fixture enters and leaves, and environment tests point environ at a table of their own, so
 * neither disturbs what follows. Whatever ends a process or runs around fork happens in a child,
 * whose exit code and output are then compared. The fork handlers take no argument, so they report
 * through a pipe descriptor kept in a global: it must be set before a fork or the lock-holding
 * thread, and the pipe is read back only after the write end is closed.
 */
#include "osu.h"
#include "osup.h"
#include "qarn_test_child.h"
#include "qarn_test_scratch.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/* Wrapped fopen (see CMakeLists.txt): optionally leaves errno set after a successful open,
 * as some C libraries do. */
namespace
{
// Only osu_file_open_test uses this, and its TearDown clears it, so a test that turns it on does
// not affect later ones.
bool set_errno_after_success;
}

// With the linker's --wrap option for fopen, calls to fopen land in __wrap_fopen and __real_fopen
// reaches the C library. Both names are fixed by the linker and need C linkage.
extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode)
{
    FILE *file = __real_fopen(path, mode);
    // A failed open keeps its own errno; only a success is made to look suspicious.
    if (file != NULL && set_errno_after_success)
    {
        errno = ENOTTY;
    }
    return file;
}

extern char **environ;

namespace
{
TEST(osu_strtou32, parses_in_the_c_locale_and_reports_failures)
{
    struct row
    {
        const char *text;
        int base;
        int status;
        uint32_t value;
        ptrdiff_t end; /* characters consumed */
    };
    // Status and consumed length are separate answers. "abc" gives status 0 with nothing consumed,
    // so a caller must look at the end pointer to see that there was no number. "-1" gives status
    // 1 yet consumes 2 characters. 4294967296 is one more than 32 bits hold, so it gives status 1
    // and the largest value. "0x10" in base 16 stops after the "0" (value 0, 1 consumed), while
    // base 0 accepts the prefix and gives 16.
    const row rows[] = {
        {" 42", 10, 0, 42, 3},
        {"\t+7x", 10, 0, 7, 3},
        {"4294967295", 10, 0, 0xffffffffu, 10},
        {"-1", 10, 1, 0, 2},
        {" -0", 10, 1, 0, 3},
        {"4294967296", 10, 1, 0xffffffffu, 10},
        {"99999999999999999999999", 10, 1, 0xffffffffu, 23},
        {"NaN", 10, 0, 0, 0},
        {" -inf", 10, 0, 0, 0},
        {"abc", 10, 0, 0, 0},
        {"", 10, 0, 0, 0},
        {"0x10", 16, 0, 0, 1},
        {" 0X1f", 16, 0, 0, 2},
        {"ff", 16, 0, 255, 2},
        {"0x10", 0, 0, 16, 4},
        {"017", 0, 0, 15, 3},
    };
    for (const row &r : rows)
    {
        // No row expects 12345, so a call that leaves the output unwritten is noticed.
        uint32_t value = 12345;
        char *end = NULL;
        EXPECT_EQ(osu_strtou32(&value, r.text, &end, r.base), r.status) << "'" << r.text << "'";
        EXPECT_EQ(value, r.value) << "'" << r.text << "'";
        EXPECT_EQ(end - r.text, r.end) << "'" << r.text << "'";
    }
    uint32_t value = 0;
    // The end pointer is optional.
    EXPECT_EQ(osu_strtou32(&value, "12", NULL, 10), 0);
    EXPECT_EQ(value, 12u);
}

// Gives each test a fresh working directory that holds only the subdirectory "dir", so relative
// paths cannot touch the source or build tree.
class osu_file_open_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_dir = qarn_test_make_scratch_dir("osu");
        ASSERT_FALSE(m_dir.empty());
        ASSERT_NE(getcwd(m_old_cwd, sizeof(m_old_cwd)), nullptr);
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        ASSERT_EQ(mkdir("dir", 0700), 0);
    }
    void TearDown() override
    {
        set_errno_after_success = false;
        // The directory must be left before it is removed, and the next test has to start where
        // this one did.
        ASSERT_EQ(chdir(m_old_cwd), 0);
        ASSERT_TRUE(qarn_test_remove_tree(m_dir));
    }
    std::string m_dir;
    char m_old_cwd[4096];
};

TEST_F(osu_file_open_test, checked_locations_refuse_suspicious_paths)
{
    const char *refused[] = {"a/../b", "x:",  "dir/", "a\\b", "./a", "a//b", "a*",    "a?", "a\"b",
                             "a<b",    "a>b", "a|b",  "a^b",  "a[b", "a]",   "name.", "..", "a/./b"};
    for (const char *path : refused)
    {
        for (osu_file_location location : {OSU_FILE_LOCATION_CWD, OSU_FILE_LOCATION_CWD_ALT})
        {
            // A non-null marker: a refusal has to write null to the output, not merely leave it
            // alone.
            FILE *file = reinterpret_cast<FILE *>(1);
            EXPECT_EQ(osu_file_open(&file, location, path, OSU_FILE_MODE_WRITE), 1) << path;
            EXPECT_EQ(file, nullptr);
        }
    }
    FILE *file = NULL;
    // A slash by itself is no reason for refusal; a plain path into a subdirectory opens, and stat
    // shows that it was resolved against the working directory.
    ASSERT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_CWD_ALT, "dir/name.txt", OSU_FILE_MODE_WRITE), 0);
    fputs("x", file);
    fclose(file);
    struct stat info;
    EXPECT_EQ(stat("dir/name.txt", &info), 0);
}

TEST_F(osu_file_open_test, unchecked_locations_take_the_path_unchanged)
{
    // Contains "/./", which the checked locations refuse in "a/./b".
    const std::string absolute = m_dir + "/./plain";
    FILE *file = NULL;
    ASSERT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED, absolute.c_str(), OSU_FILE_MODE_WRITE), 0);
    fputs("abc", file);
    fclose(file);
    ASSERT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED_ALT, "./plain", OSU_FILE_MODE_APPEND), 0);
    fputs("def", file);
    fclose(file);
    ASSERT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED, "plain", OSU_FILE_MODE_READ), 0);
    char text[16] = {};
    // Three bytes written and three appended make 6. One byte of the zeroed array is held back, so
    // the text stays terminated for the comparison below.
    EXPECT_EQ(fread(text, 1, sizeof(text) - 1, file), 6u);
    fclose(file);
    EXPECT_STREQ(text, "abcdef");
    // The variable still holds the stream closed above, so the null expected next must come from
    // the failed open.
    EXPECT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED, "missing", OSU_FILE_MODE_READ), 1);
    EXPECT_EQ(file, nullptr);
}

TEST_F(osu_file_open_test, directories_are_refused_everywhere)
{
    const std::string absolute = m_dir + "/dir";
    for (osu_file_location location : {OSU_FILE_LOCATION_CWD, OSU_FILE_LOCATION_CWD_ALT,
                                       OSU_FILE_LOCATION_UNCHECKED, OSU_FILE_LOCATION_UNCHECKED_ALT})
    {
        FILE *file = NULL;
        // On Linux fopen opens a directory for reading without complaint, and only a later read
        // fails, so the refusal cannot be left to fopen.
        EXPECT_EQ(osu_file_open(&file, location, "dir", OSU_FILE_MODE_READ), 1) << location;
        EXPECT_EQ(osu_file_open(&file, location, absolute.c_str(), OSU_FILE_MODE_READ), 1) << location;
        EXPECT_EQ(file, nullptr);
    }
}

TEST_F(osu_file_open_test, long_paths_are_refused)
{
    const std::string longest(OSU_FILE_PATH_MAX - 2, 'n'); /* "./" makes it 511 */
    const std::string too_long(OSU_FILE_PATH_MAX - 1, 'n');
    FILE *file = NULL;
    /* A name this long is refused by the file system itself; only the length check is seen. */
    EXPECT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_CWD, too_long.c_str(), OSU_FILE_MODE_WRITE), 1);
    // The name alone is below the limit. The directory and the slash add at least 2 characters to
    // OSU_FILE_PATH_MAX - 2, so the whole path reaches it.
    EXPECT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED, (m_dir + "/" + longest).c_str(),
                            OSU_FILE_MODE_WRITE),
              1);
}

/* Success is what fopen returns, not what it leaves in errno. */
TEST_F(osu_file_open_test, errno_left_by_a_successful_open_is_not_a_failure)
{
    set_errno_after_success = true;
    FILE *file = NULL;
    ASSERT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_CWD, "written", OSU_FILE_MODE_WRITE), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fputs("ok", file), 1);
    EXPECT_EQ(fclose(file), 0);
    ASSERT_EQ(osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED, "written", OSU_FILE_MODE_READ), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fclose(file), 0);
}

/* Replaces the environment for one test and puts the old one back. */
class osu_env_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = environ;
    }
    void TearDown() override
    {
        environ = m_saved;
    }
    // environ points straight into m_entries and the strings are not copied, so both must live as
    // long as the environment is in use. A second call replaces the first table.
    void use(std::vector<const char *> entries)
    {
        m_entries.clear();
        for (const char *entry : entries)
        {
            m_entries.push_back(const_cast<char *>(entry));
        }
        // The null entry ends the table; without it a reader would run past the array.
        m_entries.push_back(NULL);
        environ = m_entries.data();
    }
    struct entry
    {
        std::string key;
        size_t key_length;
        std::string value;
        size_t value_length;
    };
    // Collects what the iterator yields until it reports the end. The sizes are those told to
    // osu_env_next, so a small one shows how entries are cut.
    std::vector<entry> walk(size_t key_size, size_t value_size)
    {
        std::vector<entry> seen;
        osu_env_iter iter;
        EXPECT_TRUE(osu_env_iter_init(&iter));
        // The filling has no terminator in it, so the one that ends each string below must have
        // been written by osu_env_next.
        std::vector<char> key(key_size + 1, 'X');
        std::vector<char> value(value_size + 1, 'X');
        for (;;)
        {
            // The lengths go in as buffer sizes and come back as full entry lengths, so they are
            // set again on each turn. After "LONGKEY" with a size of 4 the variable holds 7, more
            // than the buffer has.
            size_t key_length = key_size;
            size_t value_length = value_size;
            if (!osu_env_next(&iter, key.data(), &key_length, value.data(), &value_length))
            {
                break;
            }
            seen.push_back({key.data(), key_length, value.data(), value_length});
        }
        return seen;
    }
    char **m_saved;
    std::vector<char *> m_entries;
};

TEST_F(osu_env_test, walks_every_entry_and_passes_over_empty_ones)
{
    use({"A=1", "", "B=two=2", "NOEQUALS", "", "C="});
    const std::vector<entry> seen = walk(16, 16);
    // Six strings less two empty ones. The first "=" splits an entry, so "B=two=2" has the value
    // "two=2"; an entry without "=" is still reported, with empty key and value.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].key, "A");
    EXPECT_EQ(seen[0].value, "1");
    EXPECT_EQ(seen[1].key, "B");
    EXPECT_EQ(seen[1].value, "two=2");
    EXPECT_EQ(seen[1].value_length, 5u);
    EXPECT_EQ(seen[2].key, "");
    EXPECT_EQ(seen[2].key_length, 0u);
    EXPECT_EQ(seen[2].value_length, 0u);
    EXPECT_EQ(seen[3].key, "C");
    EXPECT_EQ(seen[3].value, "");
}

TEST_F(osu_env_test, cuts_to_the_buffers_and_reports_full_lengths)
{
    use({"LONGKEY=longvalue"});
    // A size includes the terminator: 4 leaves room for "LON" and 5 for "long", while the reported
    // lengths stay 7 and 9.
    const std::vector<entry> seen = walk(4, 5);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "LON");
    EXPECT_EQ(seen[0].key_length, 7u);
    EXPECT_EQ(seen[0].value, "long");
    EXPECT_EQ(seen[0].value_length, 9u);
}

TEST_F(osu_env_test, refuses_a_wrong_tag_and_a_missing_environment)
{
    use({"A=1"});
    osu_env_iter iter;
    ASSERT_TRUE(osu_env_iter_init(&iter));
    // Makes the iterator look as if it was never initialised.
    iter.tag = 0;
    char key[8];
    char value[8];
    size_t key_size = sizeof(key);
    size_t value_size = sizeof(value);
    EXPECT_FALSE(osu_env_next(&iter, key, &key_size, value, &value_size));
    environ = NULL;
    EXPECT_FALSE(osu_env_iter_init(&iter));
    // A failed initialisation must not turn the refused iterator into a usable one.
    EXPECT_FALSE(osu_env_next(&iter, key, &key_size, value, &value_size));
}

TEST_F(osu_env_test, config_path_follows_qarn_config)
{
    use({"QARN_CONFIG=/etc/qarn.cfg"});
    EXPECT_STREQ(osup_config_file_path(), "/etc/qarn.cfg");
    // An empty value counts as unset and gives the default path.
    use({"QARN_CONFIG="});
    EXPECT_STREQ(osup_config_file_path(), "./.qarn_config");
    use({"OTHER=1"});
    EXPECT_STREQ(osup_config_file_path(), "./.qarn_config");
    EXPECT_EQ(osup_config_file_path_hook(), nullptr);
}

TEST(osu_static_mutex, every_numbered_mutex_locks_and_others_do_not_exist)
{
    for (unsigned i = 0; i < OSU_STATIC_MUTEX_COUNT; ++i)
    {
        pthread_mutex_t *mutex = osu_static_mutex(i);
        ASSERT_NE(mutex, nullptr);
        // Trylock fails instead of hanging if a mutex is already held. Each one is released in the
        // same turn.
        EXPECT_EQ(pthread_mutex_trylock(mutex), 0) << i;
        EXPECT_EQ(pthread_mutex_unlock(mutex), 0);
    }
    // The loop would also pass if every number gave the same mutex, so two are compared.
    EXPECT_NE(osu_static_mutex(1), osu_static_mutex(2));
    EXPECT_EQ(osu_static_mutex(OSU_STATIC_MUTEX_COUNT), nullptr);
}

int fork_log_fd = -1;
// The handlers use only write, which is allowed in the child of a threaded process. A handler that
// runs after the log is closed writes to descriptor -1, and the failure is ignored.
void note_prepare()
{
    (void)!write(fork_log_fd, "P", 1);
}
void note_parent()
{
    (void)!write(fork_log_fd, "A", 1);
}
void note_child()
{
    (void)!write(fork_log_fd, "C", 1);
}

/* Everything the handlers wrote, once the write end is closed. */
std::string read_fork_log(int pipe_fds[2])
{
    // read reports the end only when no write end is open; with this one left open the loop would
    // block forever.
    close(pipe_fds[1]);
    fork_log_fd = -1;
    std::string log;
    char chunk[16];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof(chunk))) > 0)
    {
        log.append(chunk, (size_t)got);
    }
    close(pipe_fds[0]);
    return log;
}

TEST(osu_register_atfork, handlers_run_around_fork_on_each_side)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fork_log_fd = pipe_fds[1];
    ASSERT_EQ(osu_register_atfork(note_prepare, note_parent, note_child), 0);
    const qarn_test_child_result result = qarn_test_run_function([]() -> int { _exit(0); });
    const std::string log = read_fork_log(pipe_fds);
    EXPECT_EQ(result.exit_code, 0) << result;
    /* Prepare first; the parent's and the child's handlers in either order. */
    ASSERT_EQ(log.size(), 3u) << log;
    EXPECT_EQ(log[0], 'P');
    EXPECT_NE(log.find('A'), std::string::npos);
    EXPECT_NE(log.find('C'), std::string::npos);
}

void *hold_static_mutex(void *argument)
{
    osu_sem *release = static_cast<osu_sem *>(argument);
    pthread_mutex_lock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_INIT));
    note_prepare(); /* tells the test the lock is held */
    // A signal may end the wait early; going on then would release the mutex before the test has
    // forked.
    while (osu_sem_wait(release) == OSU_SEM_WAIT_INTERRUPTED)
    {
    }
    pthread_mutex_unlock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_INIT));
    return NULL;
}

/* osu puts no lock of its own on the fork path: a child handler runs and the child ends even
 * while another thread of the parent holds a static mutex. */
TEST(osu_register_atfork, child_handler_runs_while_another_thread_holds_a_lock)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fork_log_fd = pipe_fds[1];
    osu_sem release;
    ASSERT_EQ(osu_sem_init(&release, 0), 0);
    osu_thread holder;
    ASSERT_EQ(osu_thread_create(&holder, hold_static_mutex, &release), 0);
    char mark = 0;
    // Blocks until the holder has written its byte, so the fork below surely happens with the
    // mutex locked.
    ASSERT_EQ(read(pipe_fds[0], &mark, 1), 1);
    ASSERT_EQ(osu_register_atfork(NULL, NULL, note_child), 0);
    qarn_test_child_options options;
    // The child inherits a locked mutex but not the thread that would unlock it. If it waited for
    // that mutex it would never end, so the limit turns a hang into a failure.
    options.time_limit_ms = 5000;
    /* _exit: the child leaves at once, as a program that forks to exec would. */
    const qarn_test_child_result result = qarn_test_run_function([]() -> int { _exit(0); }, options);
    osu_sem_post(&release);
    // The holder may still be inside the semaphore, so it is joined before the semaphore is
    // destroyed.
    osu_thread_wait(holder, NULL);
    osu_sem_term(&release);
    const std::string log = read_fork_log(pipe_fds);
    EXPECT_FALSE(result.timed_out) << "the child did not end";
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result;
    // Only the letter is looked for, as handlers registered by another test in the same process
    // may write to this log too.
    EXPECT_NE(log.find('C'), std::string::npos);
}

struct handoff
{
    osu_sem ready;
    int value;
};

void *post_after_setting(void *argument)
{
    handoff *shared = static_cast<handoff *>(argument);
    // Set before the post: the semaphore is what makes the plain int visible to the waiting
    // thread.
    shared->value = 42;
    osu_sem_post(&shared->ready);
    // Points into the test's own struct, which outlives the thread, and lets the join show that
    // the result is passed through.
    return &shared->value;
}

TEST(osu_threads, thread_posts_a_semaphore_and_is_joined)
{
    handoff shared = {};
    ASSERT_EQ(osu_sem_init(&shared.ready, 0), 0);
    osu_thread thread;
    ASSERT_EQ(osu_thread_create(&thread, post_after_setting, &shared), 0);
    osu_sem_wait_status status;
    while ((status = osu_sem_wait(&shared.ready)) == OSU_SEM_WAIT_INTERRUPTED)
    {
    }
    EXPECT_EQ(status, OSU_SEM_WAIT_OK);
    EXPECT_EQ(shared.value, 42);
    void *result = NULL;
    ASSERT_EQ(osu_thread_wait(thread, &result), 0);
    EXPECT_EQ(result, &shared.value);
    EXPECT_EQ(osu_sem_term(&shared.ready), 0);
}

TEST(osu_platform, import_descriptor_is_absent_and_close_closes)
{
    EXPECT_EQ(osup_get_import_fd(), -1);
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(osu_close_fd(fd), 0);
    // F_GETFD fails on a descriptor that is not open, which shows that the close really happened.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

void print_hook(void *user_data)
{
    fputs(static_cast<const char *>(user_data), stdout);
}

TEST(osu_unload_hooks, run_at_exit_from_the_last_registered_to_the_first)
{
    const qarn_test_child_result result = qarn_test_run_function(
        []
        {
            // A failed registration gives exit code 2, apart from the 0 of a good run.
            if (osup_register_unload_hook(print_hook, (void *)"first\n") != 0 ||
                osup_register_unload_hook(print_hook, (void *)"second\n") != 0)
            {
                return 2;
            }
            fputs("main done\n", stdout);
            return 0;
        });
    EXPECT_EQ(result.exit_code, 0);
    // The hooks print after the body has returned, and what they leave in stdout's buffer must
    // still be flushed.
    EXPECT_EQ(result.out, "main done\nsecond\nfirst\n");
}

TEST(osu_abort, ends_the_process_with_abort)
{
    EXPECT_EXIT(osu_abort(), ::testing::KilledBySignal(SIGABRT), "");
}
} // namespace
