/* A small graphics-style program for the tests of the expectations checker: one suite whose
 * tests pass, fail, skip or run "long" as built, unless EXPECT_FAKE_VERDICTS (name:Verdict,...)
 * tells a test to pass, fail, skip, end fatally or crash instead. */

#include <stdlib.h>
#include <string.h>

#include "qarn_tpi.h"
#include "qarn_utf.h"
#include "qarn_utf_check.h"

namespace
{
/* The verdict the environment asks of this test, or the given default. */
const char *verdict_for(const char *test, const char *fallback)
{
    const char *list = getenv("EXPECT_FAKE_VERDICTS");
    if (list == NULL)
    {
        return fallback;
    }
    const size_t length = strlen(test);
    for (const char *cursor = list; *cursor != '\0';)
    {
        // The cursor only stands at the start of an entry, and the colon must follow directly, so
        // neither a part of a longer name nor a mere prefix matches. For
        // "t_pass:Fail,t_skip:Crash", a lookup of t_skip fails on the first entry, moves past the
        // comma and returns Crash.
        if (strncmp(cursor, test, length) == 0 && cursor[length] == ':')
        {
            // Static because the pointer is returned. The next match overwrites it, which is
            // harmless while callers hand the result straight to act.
            static char verdict[16];
            const char *start = cursor + length + 1;
            size_t n = strcspn(start, ",");
            // Longer words are cut to 15 characters, leaving room for the terminator that memcpy
            // does not add.
            n = n < sizeof(verdict) - 1 ? n : sizeof(verdict) - 1;
            memcpy(verdict, start, n);
            verdict[n] = '\0';
            return verdict;
        }
        const char *comma = strchr(cursor, ',');
        // Without a further comma the cursor moves to the terminator, which ends the loop and
        // gives the fallback.
        cursor = comma != NULL ? comma + 1 : cursor + strlen(cursor);
    }
    return fallback;
}

// Any word not listed here, Pass included, does nothing, so the test ends without a failure.
void act(const char *verdict)
{
    if (strcmp(verdict, "Fail") == 0)
    {
        QARN_UTF_EXPECT_I(1, ==, 2, "fails on purpose");
    }
    else if (strcmp(verdict, "Skip") == 0)
    {
        qarn_utf_test_skip("skips on purpose");
    }
    else if (strcmp(verdict, "Fatal") == 0)
    {
        qarn_utf_test_fatal("ends on purpose");
    }
    else if (strcmp(verdict, "Crash") == 0)
    {
        // Takes down the whole process, so no later test of the run gets its turn.
        abort();
    }
}

void t_pass(qarn_utf_suite *)
{
    act(verdict_for("t_pass", "Pass"));
}
void t_fail(qarn_utf_suite *)
{
    act(verdict_for("t_fail", "Fail"));
}
void t_skip(qarn_utf_suite *)
{
    act(verdict_for("t_skip", "Skip"));
}
void t_long(qarn_utf_suite *)
{
    act(verdict_for("t_long", "Pass"));
}
void t_flagged_long(qarn_utf_suite *)
{
    act(verdict_for("t_flagged_long", "Pass"));
}
void t_blanks(qarn_utf_suite *)
{
    // The lookup uses the registered name with its blanks, not the function's name. Entries are
    // split only at commas and colons, so blanks are allowed.
    act(verdict_for("t with blanks", "Pass"));
}

int build(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *suite =
        qarn_utf_suite_create_with_flags(&suite_pool, "fake_suite", 2, NULL, NULL, result_set, NULL, 0x82);
    if (suite == NULL)
    {
        return 5;
    }
    qarn_utf_test_add(suite, 0, "t_pass", t_pass);
    qarn_utf_test_add(suite, 1, "t_fail", t_fail);
    qarn_utf_test_add(suite, 2, "t_skip", t_skip);
    qarn_utf_test_add(suite, 3, "t_long", t_long);
    // The flags are the suite's 0x82 with bit 0x100 added, whereas t_long is registered without
    // any of its own.
    qarn_utf_test_add_with_flags(suite, 4, "t_flagged_long", t_flagged_long, 0x182);
    qarn_utf_test_add(suite, 5, "t with blanks", t_blanks);
    return qarn_utf_test_run_and_report(spec, suite, &result_pool, &suite_pool, &result_set);
}
} // namespace

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
