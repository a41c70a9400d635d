/*
 * Checks how cdbg builds its settings from a config file and the environment, and how lookups,
 * sets and deletions then treat them. Most tests write a config file or pass environment entries,
 * run a body in a child, and compare what it printed with the expected text. Start-up happens at
 * the first lookup, so whatever a test wants start-up to see must be in place before that call.
 * Standard error is compared with complete diagnostics, or with nothing where cdbg has to stay
 * silent.
 */
#include "cdbg_test_support.h"
#include "cdbgp.h"

#include <pthread.h>
#include <string.h>

namespace
{
using cdbg_env_test = cdbg_child_test;

/* Prints every named setting as "NAME=value" or "NAME absent", one a line. */
int print_settings(std::vector<const char *> names)
{
    for (const char *name : names)
    {
        // Larger than the longest value that can be stored, 1023 characters, so a printed value is
        // not cut. A negative length means absent, while an empty value has length 0 and prints as
        // "NAME=".
        char value[1100];
        const int length = cdbg_env_get(name, value, sizeof(value));
        if (length < 0)
        {
            printf("%s absent\n", name);
        }
        else
        {
            printf("%s=%s\n", name, value);
        }
    }
    return 0;
}

std::string me()
{
    // The program name without its directory, at its full length. header_process_name() gives the
    // kernel's name for the thread, which holds at most 15 characters, so the two differ for a
    // longer program name and cannot replace each other.
    return program_invocation_short_name;
}

TEST_F(cdbg_env_test, config_file_named_by_qarn_config_or_the_default)
{
    // The two files hold different values, so the printed number tells which one was read.
    write_file(".qarn_config", "INSTANCE=1\n");
    write_file("other.cfg", "INSTANCE=7\n");
    struct row
    {
        std::vector<std::string> environment;
        const char *expected;
    };
    // An empty QARN_CONFIG counts as unset and leads to the default file. A relative name is found
    // from the child's working directory, the scratch directory. A named file that is missing does
    // not fall back to the default, or the last row would print 1.
    const row rows[] = {
        {{}, "INSTANCE=1\n"},
        {{"QARN_CONFIG="}, "INSTANCE=1\n"},
        {{"QARN_CONFIG=" + m_dir + "/other.cfg"}, "INSTANCE=7\n"},
        {{"QARN_CONFIG=other.cfg"}, "INSTANCE=7\n"},
        {{"QARN_CONFIG=missing.cfg"}, "INSTANCE absent\n"},
    };
    for (const row &r : rows)
    {
        const child_result result = run(r.environment, [] { return print_settings({"INSTANCE"}); });
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, r.expected);
        EXPECT_EQ(result.err, "") << "a missing file is silent";
    }
}

TEST_F(cdbg_env_test, process_lines_win_over_general_lines_in_either_order)
{
    struct row
    {
        std::string file;
        const char *expected;
    };
    // A line marked with this program's name wins wherever it stands, and a line for another
    // program is ignored. A second ':' before the key keeps the line from setting INSTANCE, even
    // when the name next to the key is this program's.
    const row rows[] = {
        {"INSTANCE=2\n" + me() + ":INSTANCE=3\n", "INSTANCE=3\n"},
        {me() + ":INSTANCE=3\nINSTANCE=2\n", "INSTANCE=3\n"},
        {"INSTANCE=2\nsomeone_else:INSTANCE=3\n", "INSTANCE=2\n"},
        {"a:b:INSTANCE=4\n", "INSTANCE absent\n"},
        {"x:y:" + me() + ":INSTANCE=5\n", "INSTANCE absent\n"},
        /* Later general lines replace earlier ones. */
        {"INSTANCE=1\nINSTANCE=6", "INSTANCE=6\n"},
    };
    for (const row &r : rows)
    {
        // Writing truncates the file, so a row does not see the lines of the row before it. Each
        // row also needs a new child, because a process reads its settings once.
        write_file(".qarn_config", r.file);
        const child_result result = run({}, [] { return print_settings({"INSTANCE"}); });
        EXPECT_EQ(result.out, r.expected) << r.file;
        EXPECT_EQ(result.err, "");
    }
    // Room for the longest process name and its terminator. The result has to equal me(), since
    // the rows above mark their lines with that name.
    char name[CDBGP_ENV_PROCESS_NAME_MAX + 1];
    cdbgp_process_name(name, sizeof(name));
    EXPECT_EQ(name, me());
}

TEST_F(cdbg_env_test, environment_replaces_the_file_and_keeps_its_process_mark)
{
    // One general line and one marked line, so that the flags can show whether a replaced value
    // keeps the mark of its key. INSTANCE is written with the prefix here and is still found
    // without it.
    write_file(".qarn_config", "QARN_INSTANCE=4\n" + me() + ":MARKED=1\n");
    const child_result result = run({"QARN_INSTANCE=5", "QARN_MARKED=2", "PATH=/bin"},
                                    []
                                    {
                                        print_settings({"INSTANCE", "QARN_INSTANCE", "MARKED"});
                                        // The flags are 0 for a general value and 1 for one from a
                                        // process line. MARKED shows 1 although its value 2 came
                                        // from the environment, because replacing a value leaves
                                        // the mark alone.
                                        printf("flags %lld %lld\n", (long long)cdbgp_env_flags("INSTANCE"),
                                               (long long)cdbgp_env_flags("MARKED"));
                                        return 0;
                                    });
    EXPECT_EQ(result.out, "INSTANCE=5\nQARN_INSTANCE=5\nMARKED=2\nflags 0 1\n");
}

/* A key loses "QARN_" once, on set and lookup alike: "QARN_QARN_A" is the key "QARN_A", not
 * "A". Replacing its value must replace that key's value and no other (under ASan a wrong
 * one shows as a use after free, a double free or a leak in the child). */
TEST_F(cdbg_env_test, doubled_prefix_is_stripped_once_everywhere)
{
    struct row
    {
        std::string file;
        std::vector<std::string> environment;
        const char *expected;
    };
    // Two keys are in play: INSTANCE, which the first two lookups both reach, and QARN_INSTANCE,
    // which the third reaches after losing one prefix. In the first row the values 0 and 1
    // therefore stay apart, and the second row swaps the entries to show that their order does not
    // matter. Where INSTANCE was not set, its flags are -1.
    const row rows[] = {
        {"",
         {"QARN_INSTANCE=0", "QARN_QARN_INSTANCE=1"},
         "INSTANCE=0\nQARN_INSTANCE=0\nQARN_QARN_INSTANCE=1\nflags 0 0\n"},
        {"",
         {"QARN_QARN_INSTANCE=1", "QARN_INSTANCE=0"},
         "INSTANCE=0\nQARN_INSTANCE=0\nQARN_QARN_INSTANCE=1\nflags 0 0\n"},
        {"INSTANCE=1\nQARN_QARN_INSTANCE=2\n",
         {},
         "INSTANCE=1\nQARN_INSTANCE=1\nQARN_QARN_INSTANCE=2\nflags 0 0\n"},
        {"QARN_QARN_INSTANCE=1\nQARN_QARN_INSTANCE=2\n",
         {},
         "INSTANCE absent\nQARN_INSTANCE absent\nQARN_QARN_INSTANCE=2\nflags -1 0\n"},
        {"QARN_QARN_INSTANCE=1\n",
         {"QARN_QARN_INSTANCE=2"},
         "INSTANCE absent\nQARN_INSTANCE absent\nQARN_QARN_INSTANCE=2\nflags -1 0\n"},
        /* The replaced value's process mark is its own key's, not another's. */
        {"INSTANCE=1\n" + me() + ":QARN_QARN_INSTANCE=2\n",
         {"QARN_QARN_INSTANCE=3"},
         "INSTANCE=1\nQARN_INSTANCE=1\nQARN_QARN_INSTANCE=3\nflags 0 1\n"},
        {me() + ":INSTANCE=1\n",
         {"QARN_QARN_INSTANCE=3"},
         "INSTANCE=1\nQARN_INSTANCE=1\nQARN_QARN_INSTANCE=3\nflags 1 0\n"},
    };
    for (const row &r : rows)
    {
        write_file(".qarn_config", r.file);
        const child_result result =
            run(r.environment,
                []
                {
                    print_settings({"INSTANCE", "QARN_INSTANCE", "QARN_QARN_INSTANCE"});
                    // The flags lookup strips one prefix as well, so the second number belongs to
                    // the key QARN_INSTANCE.
                    printf("flags %lld %lld\n", (long long)cdbgp_env_flags("INSTANCE"),
                           (long long)cdbgp_env_flags("QARN_QARN_INSTANCE"));
                    return 0;
                });
        EXPECT_EQ(result.exit_code, 0) << r.file << result.err;
        EXPECT_EQ(result.out, r.expected) << r.file;
        EXPECT_EQ(result.err, "") << r.file;
    }
}

TEST_F(cdbg_env_test, replacing_and_deleting_a_doubled_prefix_key_leaves_the_other_key)
{
    const child_result result =
        run({"QARN_A=keep"},
            []
            {
                char buffer[8];
                // Brings start-up forward, so that QARN_A=keep is already stored when the sets
                // below replace it.
                cdbg_env_get("START", buffer, sizeof(buffer));
                // Calls in a braced list run from left to right. The doubled key is created with 1
                // and replaced by 2, and then A goes from "keep" to 3.
                const int statuses[] = {cdbgp_env_set("QARN_QARN_A", "1"), cdbgp_env_set("QARN_QARN_A", "2"),
                                        cdbgp_env_set("QARN_A", "3")};
                printf("%d %d %d\n", statuses[0], statuses[1], statuses[2]);
                print_settings({"A", "QARN_QARN_A"});
                // A NULL value deletes the key. A is printed again afterwards to show that it
                // still holds 3.
                printf("%d\n", cdbgp_env_set("QARN_QARN_A", NULL));
                return print_settings({"A", "QARN_QARN_A"});
            });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "0 0 0\nA=3\nQARN_QARN_A=2\n0\nA=3\nQARN_QARN_A absent\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(cdbg_env_test, only_variables_with_the_exact_prefix_are_taken)
{
    const child_result result =
        run({"QARNX=1", "qarn_instance=2", "QARN_instance=3", "XQARN_A=4"},
            [] {
                // Each name is asked for as it was written and as it would look with the prefix
                // gone. QARN_instance is taken because the prefix matches exactly, and the rest of
                // its name keeps its lower case. QARNX lacks the underscore, and XQARN_A has the
                // prefix in the wrong place.
                return print_settings({"QARNX", "X", "qarn_instance", "instance", "XQARN_A", "A"});
            });
    EXPECT_EQ(result.out,
              "QARNX absent\nX absent\nqarn_instance absent\ninstance=3\nXQARN_A absent\nA absent\n");
}

TEST_F(cdbg_env_test, comments_blanks_and_a_last_line_without_newline)
{
    // A '#' starts a comment in the first column alone. The second line begins with a space, so it
    // is an ordinary setting whose key is " #INSTANCE": leading blanks are part of the key. LAST
    // has no newline after it and still counts.
    write_file(".qarn_config", "#INSTANCE=1\n #INSTANCE=2\n\n\nLAST=yes");
    const child_result result =
        run({},
            [] {
                return print_settings({"INSTANCE", " #INSTANCE", "QARN_ #INSTANCE", "LAST"});
            });
    EXPECT_EQ(result.out, "INSTANCE absent\n #INSTANCE=2\nQARN_ #INSTANCE=2\nLAST=yes\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(cdbg_env_test, lookup_cuts_to_the_buffer_and_gives_the_full_length)
{
    const child_result result = run({"QARN_INSTANCE=123456789012"},
                                    []
                                    {
                                        char buffer[11];
                                        // Filled without a terminator, so the string printed below
                                        // ends where it should because the lookup wrote one. Of
                                        // the 12 characters, 10 fit beside it in the 11 bytes.
                                        memset(buffer, 'x', sizeof(buffer));
                                        const int length = cdbg_env_get("INSTANCE", buffer, sizeof(buffer));
                                        char untouched = 'u';
                                        // With size 0 nothing may be written, not even a
                                        // terminator, yet the full length 12 still comes back.
                                        const int sized_zero = cdbg_env_get("QARN_INSTANCE", &untouched, 0);
                                        // The lookup of NONE runs before printf reads the buffer,
                                        // so the output also shows that a failed lookup leaves the
                                        // earlier text in place.
                                        printf("%d %s %d %c %d\n", length, buffer, sized_zero, untouched,
                                               cdbg_env_get("NONE", buffer, 11));
                                        return 0;
                                    });
    EXPECT_EQ(result.out, "12 1234567890 12 u -1\n");
}

std::string diagnostic(const std::string &line, const std::string &function, const std::string &message)
{
    // The number after "line:" is part of the compared text, so a test fails if cdbg reports
    // another one for the same message.
    return "==>[INIT] (" + header_process_name() +
           ") CDBG: In file: ../cdbg/src/qarn_cdbg_env  line: " + line + " " + function + "\n" + message +
           "\n";
}

TEST_F(cdbg_env_test, malformed_lines_are_reported_and_skipped)
{
    // With 1024 characters the name, the key and the value are each too long.
    const std::string long_name(1024, 'p');
    const std::string long_key(1024, 'k');
    const std::string long_value(1024, 'v');
    write_file(".qarn_config", "GOOD=1\n"
                               "no delimiter\n" +
                                   long_name + ":KEY=1\n" + long_key + "=1\n" + "KEY=" + long_value + "\n" +
                                   "=empty key\n"
                                   "QARN_=prefix only\n"
                                   "ALSO_GOOD=2\n");
    const child_result result = run({}, [] { return print_settings({"GOOD", "ALSO_GOOD", "KEY"}); });
    EXPECT_EQ(result.out, "GOOD=1\nALSO_GOOD=2\nKEY absent\n");
    const std::string path = "./.qarn_config";
    const std::string reader = "cdbgp_env_read_in_default_environment";
    EXPECT_EQ(
        result.err,
        diagnostic("907", reader, "Parse error on line 2 of " + path + ": Key delimiter not found.") +
            diagnostic("907", reader, "Parse error on line 3 of " + path + ": Process name too long.") +
            diagnostic("907", reader, "Parse error on line 4 of " + path + ": Key too long.") +
            diagnostic("907", reader, "Parse error on line 5 of " + path + ": Value too long.") +
            diagnostic("882", reader,
                       "Error on line 6 of " + path + ": Could not set environment variable =empty key.") +
            diagnostic("882", reader,
                       "Error on line 7 of " + path +
                           ": Could not set environment variable QARN_=prefix only."));
}

TEST_F(cdbg_env_test, longest_line_is_processed_and_one_more_is_too_long)
{
    /* Both lines are too long in their value; only the first gets that far. */
    const std::string longest = "K=" + std::string(3069, 'v');
    // Without their newlines the two lines are 3071 and 3072 characters long, one on each side of
    // the limit.
    const std::string too_long = "K=" + std::string(3070, 'v');
    write_file(".qarn_config", longest + "\n" + too_long + "\nAFTER=1\n");
    const child_result result = run({}, [] { return print_settings({"AFTER"}); });
    // AFTER is found, so the rest of the overlong line was dropped and not taken for a line of its
    // own.
    EXPECT_EQ(result.out, "AFTER=1\n");
    const std::string reader = "cdbgp_env_read_in_default_environment";
    EXPECT_EQ(result.err,
              diagnostic("907", reader, "Parse error on line 1 of ./.qarn_config: Value too long.") +
                  diagnostic("825", reader,
                             "Parse error on line 2 of ./.qarn_config: Line too long to be processed."));
}

/* A file that opens but cannot be read (reading /proc/self/mem at offset 0 fails) ends the
 * file with a diagnostic; the environment is still taken. */
TEST_F(cdbg_env_test, read_error_ends_the_file_but_not_the_environment)
{
    const child_result result =
        run({"QARN_CONFIG=/proc/self/mem", "QARN_INSTANCE=4"}, [] { return print_settings({"INSTANCE"}); });
    EXPECT_EQ(result.out, "INSTANCE=4\n");
    EXPECT_EQ(result.err, diagnostic("841", "cdbgp_env_read_in_default_environment",
                                     "Unknown read error on line 1 of /proc/self/mem."));
}

/* A variable that cannot be stored is reported, and the walk goes on to the later ones; an
 * empty entry does not end it either. */
TEST_F(cdbg_env_test, a_bad_or_empty_entry_does_not_end_the_environment_walk)
{
    // The good entries stand behind the bad ones: LATER follows an empty and a refused entry, and
    // LAST follows another empty one. A walk that stopped early would lose one of them.
    const child_result result = run({"QARN_FIRST=1", "", "QARN_=x", "QARN_LATER=2", "", "QARN_LAST=3"},
                                    [] {
                                        return print_settings({"FIRST", "LATER", "LAST"});
                                    });
    EXPECT_EQ(result.out, "FIRST=1\nLATER=2\nLAST=3\n");
    // A single diagnostic is expected, as the two empty entries are passed over in silence.
    EXPECT_EQ(result.err, diagnostic("746", "cdbgp_populate_from_system_environment",
                                     "Failed to set variable QARN_=x from environment"));
}

TEST_F(cdbg_env_test, over_long_environment_entries_are_passed_over)
{
    // A value of 1024 characters is one too many. SMALL gets the same text less its first
    // character, 1023, and is stored.
    const std::string long_value(1024, 'v');
    // The prefix and 1019 letters make a name of 1024 characters.
    const std::string long_name = "QARN_" + std::string(1019, 'n');
    const child_result result =
        run({"QARN_BIG=" + long_value, long_name + "=1", "QARN_SMALL=" + long_value.substr(1)},
            []
            {
                char buffer[2048];
                printf("%d %d\n", cdbg_env_get("BIG", buffer, sizeof(buffer)),
                       cdbg_env_get("SMALL", buffer, sizeof(buffer)));
                return 0;
            });
    EXPECT_EQ(result.out, "-1 1023\n");
    // Unlike an overlong line in the config file, an overlong variable is skipped without a
    // diagnostic.
    EXPECT_EQ(result.err, "");
}

TEST_F(cdbg_env_test, no_environment_at_all_is_reported)
{
    write_file(".qarn_config", "INSTANCE=9\n");
    const child_result result = run({},
                                    []
                                    {
                                        // Must come before the first lookup, since start-up walks
                                        // the environment then. With no environment there is no
                                        // QARN_CONFIG either, so the default file is read and its
                                        // value survives the failed walk.
                                        environ = NULL;
                                        return print_settings({"INSTANCE"});
                                    });
    EXPECT_EQ(result.out, "INSTANCE=9\n");
    EXPECT_EQ(result.err, diagnostic("723", "cdbgp_populate_from_system_environment",
                                     "Initialization of a handle to the system environment failed (3)"));
}

TEST_F(cdbg_env_test, set_limits_and_deletion)
{
    const child_result result =
        run({"QARN_GONE=1"},
            []
            {
                char buffer[8];
                // Starts cdbg first, so that GONE is stored from the environment before it is
                // deleted.
                cdbg_env_get("START", buffer, sizeof(buffer));
                const std::string longest(1023, 'v');
                const std::string too_long(1024, 'v');
                // The longest value is accepted with status 0. The other three return 3: a value
                // one character too long, a name that is nothing but the prefix, and an empty
                // name.
                const int statuses[] = {cdbgp_env_set("QARN_A", longest.c_str()),
                                        cdbgp_env_set("B", too_long.c_str()), cdbgp_env_set("QARN_", "x"),
                                        cdbgp_env_set("", "x")};
                printf("%d %d %d %d\n", statuses[0], statuses[1], statuses[2], statuses[3]);
                const int deleted = cdbgp_env_set("GONE", NULL);
                // Looked up with the prefix although it was deleted without it, since both
                // spellings reach the same key.
                printf("%d %d\n", deleted, cdbg_env_get("QARN_GONE", buffer, sizeof(buffer)));
                // A NULL buffer of size 0 asks for the length alone. B gives -1, so the refused
                // value was not stored in a shortened form.
                printf("%d %d\n", cdbg_env_get("A", NULL, 0), cdbg_env_get("B", NULL, 0));
                return 0;
            });
    EXPECT_EQ(result.out, "0 3 3 3\n0 -1\n1023 -1\n");
}

void *look_up(void *)
{
    char buffer[8];
    // The length travels back through the thread's result pointer, and the join loop reverses the
    // cast. The buffer is local, so the threads share nothing here but cdbg itself.
    return reinterpret_cast<void *>((intptr_t)cdbg_env_get("INSTANCE", buffer, sizeof(buffer)));
}

TEST_F(cdbg_env_test, first_lookups_from_several_threads_start_once)
{
    const child_result result = run({"QARN_INSTANCE=3"},
                                    []
                                    {
                                        pthread_t threads[4];
                                        // The child makes no lookup before this, so the threads
                                        // compete to be the one that starts cdbg. A thread that
                                        // cannot be created gives exit code 2, which the parent
                                        // tells apart from a wrong length.
                                        for (pthread_t &thread : threads)
                                        {
                                            if (pthread_create(&thread, NULL, look_up, NULL) != 0)
                                            {
                                                return 2;
                                            }
                                        }
                                        for (pthread_t thread : threads)
                                        {
                                            void *length = NULL;
                                            pthread_join(thread, &length);
                                            printf("%d\n", (int)(intptr_t)length);
                                        }
                                        return 0;
                                    });
    EXPECT_EQ(result.exit_code, 0);
    // The value "3" has length 1, and every thread must see it, including those that arrive while
    // another is still starting cdbg.
    EXPECT_EQ(result.out, "1\n1\n1\n1\n");
    EXPECT_EQ(result.err, "");
}
} // namespace
