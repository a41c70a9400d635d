/* Check forms and reporting calls inside a suite set up by hand: recorded kinds, state
 * changes and the exact failure message formats. */

#include "qarn_test_utf_suite.h"
#include "qarn_utf.h"
#include "qarn_utf_check.h"
#include "qarn_test_capture.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace
{
// Gives the tests a suite holding one test, id 7 and name "test", which later show up in the
// recorded results. `where` rebuilds the file and line part of a failure message, and works
// because the checks expand in this same file.
class in_suite : public qarn_test_in_suite
{
  protected:
    in_suite() : qarn_test_in_suite({{7, "test"}}) {}
    static std::string where(int line)
    {
        return std::string(__FILE__) + ":" + std::to_string(line);
    }
};

/* Runs a check and notes the line it was written on (both expand on the same line). */
#define AT_LINE(line_var, ...)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        line_var = __LINE__;                                                                                 \
        __VA_ARGS__;                                                                                         \
    } while (0)

// The non-fatal forms return to the caller after recording a failure, so one test can run six
// failing checks in a row. Each message holds the operands as written, then their values, then the
// location.
TEST_F(in_suite, non_fatal_comparisons_build_their_messages)
{
    int line = 0;
    long long a = 3, b = 4;
    AT_LINE(line, QARN_UTF_EXPECT_I(a, ==, b));
    // With no user message a single blank takes its place, so two spaces follow the bracket; with
    // one, as in "value 9 of nine", one space and the text follow.
    EXPECT_EQ(last_message(), "a==b fail [3==4] (" + where(line) + ")  ");
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
    EXPECT_EQ(m_suite->result_state, QARN_UTF_RESULT_FAIL);

    unsigned x = 5, y = 2;
    AT_LINE(line, QARN_UTF_EXPECT_U(x, <, y));
    EXPECT_EQ(last_message(), "x<y fail [5<2] (" + where(line) + ")  ");

    void *handle = NULL;
    AT_LINE(line, QARN_UTF_EXPECT_P(handle, !=, NULL));
    EXPECT_EQ(last_message(),
              "handle!=NULL fail [0x0000000000000000!=0x0000000000000000] (" + where(line) + ")  ");

    double f = 1.5;
    AT_LINE(line, QARN_UTF_EXPECT_F(f, >=, 2.5));
    EXPECT_EQ(last_message(), "f>=2.5 fail [1.500000>=2.500000] (" + where(line) + ")  ");

    AT_LINE(line, QARN_UTF_EXPECT_I(a, !=, 3, "value %d of %s", 9, "nine"));
    EXPECT_EQ(last_message(), "a!=3 fail [3!=3] (" + where(line) + ") value 9 of nine");

    // The operand text keeps its source spelling while the values print in decimal: 0x3001 appears
    // as 12289 and 0x3000 as 12288.
    const unsigned eglError = 0x3001;
    AT_LINE(line, QARN_UTF_EXPECT_U(eglError, ==, 0x3000));
    EXPECT_EQ(last_message(), "eglError==0x3000 fail [12289==12288] (" + where(line) + ")  ");

    EXPECT_EQ(result_count(), 6u);
}

TEST_F(in_suite, passing_checks_record_nothing_and_evaluate_operands_once)
{
    int calls = 0;
    // Counts its own calls, so a macro that expanded an operand twice would break the next
    // comparison and the final total of 3.
    auto next = [&calls]() { return ++calls; };
    QARN_UTF_EXPECT_I(next(), ==, 1);
    // No jump buffer is set here, which is fine while the fatal form passes, since it jumps just
    // on failure.
    QARN_UTF_ASSERT_I(next(), ==, 2);
    QARN_UTF_EXPECT(next() == 3);
    QARN_UTF_EXPECT_STR_EQ("same", "same");
    // Two null strings count as equal; a null on one side is a failure.
    QARN_UTF_EXPECT_STR_EQ(NULL, NULL);
    const unsigned char bytes[] = {1, 2, 3};
    QARN_UTF_ASSERT_BYTES_EQ(bytes, bytes, sizeof(bytes));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(result_count(), 0u);
    EXPECT_EQ(m_suite->result_state, QARN_UTF_RESULT_NONE);
}

TEST_F(in_suite, condition_and_fatal_report_forms)
{
    int line = 0;
    bool ready = false;
    AT_LINE(line, QARN_UTF_EXPECT(ready));
    EXPECT_EQ(last_message(), "Fail ready fail (" + where(line) + ")  ");
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);

    // The FATAL reports record the higher state and then return, unlike the ASSERT forms, so the
    // test goes on without a jump buffer.
    AT_LINE(line, QARN_UTF_FATAL_UNLESS(ready, "no %s", "device"));
    EXPECT_EQ(last_message(), "Fatal ready fail (" + where(line) + ") no device");
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FATAL);
    EXPECT_EQ(m_suite->result_state, QARN_UTF_RESULT_FATAL);

    AT_LINE(line, QARN_UTF_FATAL());
    // Without a condition to quote, the message shows 0 in its place.
    EXPECT_EQ(last_message(), "Fatal 0 fail (" + where(line) + ")  ");
}

TEST_F(in_suite, string_equality_forms)
{
    int line = 0;
    const char *expected = "abc";
    const char *actual = NULL;
    AT_LINE(line, QARN_UTF_EXPECT_STR_EQ(expected, actual));
    // A null actual string puts the user text after the closing bracket. When the actual string is
    // present the text sits inside it, as in " m1 )", and a missing message leaves three blanks
    // there.
    EXPECT_EQ(last_message(), "expected==actual fail [abc!=NULL] (" + where(line) + ")  ");

    actual = "abd";
    AT_LINE(line, QARN_UTF_EXPECT_STR_EQ(expected, actual, "m%d", 1));
    EXPECT_EQ(last_message(), "expected==actual fail [abc!=abd] (" + where(line) + " m1 )");

    expected = NULL;
    AT_LINE(line, QARN_UTF_EXPECT_STR_EQ(expected, actual));
    EXPECT_EQ(last_message(), "expected==actual fail [NULL!=abd] (" + where(line) + "   )");
    EXPECT_EQ(m_suite->result_state, QARN_UTF_RESULT_FAIL);
}

TEST_F(in_suite, fatal_forms_record_one_fail_and_leave_by_the_jump_buffer)
{
    // Both locals change between setjmp and the jump back, and C leaves such locals indeterminate
    // unless they are volatile.
    volatile int line = 0;
    volatile int reached = 0;
    if (setjmp(m_suite->jump_buffer) == 0)
    {
        long long value = 1;
        // Stored before the check because control does not come back after it. The + 1 holds only
        // while the check stays on the very next line.
        line = __LINE__ + 1;
        QARN_UTF_ASSERT_I(value, ==, 2);
        reached = 1;
    }
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(result_count(), 1u);
    EXPECT_EQ(last_message(), "value==2 fail [1==2] (" + where(line) + ")  ");
    EXPECT_EQ(m_suite->result_state, QARN_UTF_RESULT_FAIL);

    // The buffer is armed again for each check; otherwise the jump would land in the earlier block
    // and run its expectations once more.
    if (setjmp(m_suite->jump_buffer) == 0)
    {
        const unsigned char x[] = {1, 2, 3};
        const unsigned char y[] = {1, 9, 3};
        line = __LINE__ + 1;
        QARN_UTF_ASSERT_BYTES_EQ(x, y, 3, "bytes");
        reached = 1;
    }
    EXPECT_EQ(reached, 0);
    // The bytes differ first at index 1, counted from zero, and the message shows that pair in
    // hex, 2 against 9.
    EXPECT_EQ(last_message(), "x==y fail [0x02==0x09 @ item 1] (" + where(line) + ") bytes");

    if (setjmp(m_suite->jump_buffer) == 0)
    {
        line = __LINE__ + 1;
        // `reached` is still 0 here, so the condition is false and the check jumps before the
        // assignment below.
        QARN_UTF_ASSERT(reached == 1);
        reached = 1;
    }
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(last_message(), "Fail reached == 1 fail (" + where(line) + ")  ");
    EXPECT_EQ(result_count(), 3u);
}

/* When the user message cannot be formatted the check still reports, with an empty text. */
TEST_F(in_suite, unformattable_user_message_becomes_empty)
{
    // Ending the pool takes away the memory the user text would be formatted into, which forces
    // the failure path.
    qarn_utf_mempool_term(&m_suite->fixture_pool);
    int line = 0;
    qarn_test_capture captured_out(STDOUT_FILENO);
    AT_LINE(line, QARN_UTF_EXPECT_I(1, ==, 2, "lost %d", 5));
    // The capture is finished before the expectations so that it holds just what the check
    // printed.
    const std::string printed = captured_out.finish();
    EXPECT_EQ(printed, "UTF: vsprintf memory allocation failed\n");
    EXPECT_EQ(last_message(), "1==2 fail [1==2] (" + where(line) + ") ");
    // Gives the suite a live pool again, so whatever uses the suite afterwards does not meet the
    // ended one.
    ASSERT_TRUE(qarn_utf_mempool_init(&m_suite->fixture_pool, 0));
}

enum call
{
    PASS,
    INFO,
    FAIL,
    FATAL,
    SKIP,
};

// `state` is kept as a raw number to pin the values themselves: -2 skip, -1 nothing recorded, 0
// pass, 2 info, 4 fail, 5 fatal.
struct state_case
{
    std::vector<call> calls;
    int32_t state;
};

void make_call(call c)
{
    switch (c)
    {
    case PASS:
        qarn_utf_test_pass("p");
        break;
    case INFO:
        qarn_utf_test_info("i");
        break;
    case FAIL:
        qarn_utf_test_fail("f");
        break;
    case FATAL:
        qarn_utf_test_fatal("x");
        break;
    case SKIP:
        qarn_utf_test_skip("s");
        break;
    }
}

// The state rises to the highest kind reported and does not fall back on a lower one, so FAIL then
// INFO stays 4. Skip is the exception: it replaces pass or info with -2, yet leaves 4 and 5 alone,
// and a later pass lifts -2 to 0.
TEST_F(in_suite, call_sequences_give_the_result_state)
{
    const state_case cases[] = {
        {{}, -1},
        {{PASS}, 0},
        {{INFO}, 2},
        {{FAIL}, 4},
        {{FATAL}, 5},
        {{SKIP}, -2},
        {{PASS, SKIP}, -2},
        {{INFO, SKIP}, -2},
        {{SKIP, PASS}, 0},
        {{SKIP, FAIL}, 4},
        {{FAIL, INFO}, 4},
        {{FAIL, FATAL}, 5},
        {{FATAL, FAIL}, 5},
        {{FATAL, PASS}, 5},
        /* a skip after a failure does not hide it */
        {{FAIL, SKIP}, 4},
        {{FATAL, SKIP}, 5},
    };
    for (const state_case &c : cases)
    {
        // The rows share one suite, so the state is reset by hand; without this a fatal row would
        // hold the following rows at 5.
        m_suite->result_state = QARN_UTF_RESULT_NONE;
        // Counts pile up across rows, so the difference from this starting value is compared.
        const uint32_t before = m_set->kind_counts[QARN_UTF_RESULT_FAIL];
        for (call each : c.calls)
        {
            make_call(each);
        }
        EXPECT_EQ(m_suite->result_state, c.state) << "sequence of " << c.calls.size();
        uint32_t fails = 0;
        for (call each : c.calls)
        {
            // Fatal calls are left out because they have their own counter: FAIL then FATAL must
            // add one failure while the state ends at 5.
            fails += each == FAIL ? 1 : 0;
        }
        EXPECT_EQ(m_set->kind_counts[QARN_UTF_RESULT_FAIL] - before, fails);
    }
}

TEST_F(in_suite, explicit_pass_fixture_name_and_dsprintf)
{
    // A null format is allowed for a pass and is replaced by a fixed text.
    qarn_utf_test_pass(NULL);
    EXPECT_EQ(last_message(), "(explicit pass)");
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_PASS);

    // The name is stored on the suite side and stamped on results reported afterwards.
    qarn_utf_test_set_fixture_name("%s", "backend");
    qarn_utf_test_fail("named");
    EXPECT_STREQ(m_set->last_result->fixture_name, "backend");
    EXPECT_STREQ(m_set->last_result->suite_name, "suite");
    EXPECT_STREQ(m_set->last_result->test_name, "test");
    EXPECT_EQ(m_set->last_result->test_id, 7u);
    EXPECT_EQ(m_set->last_result->higher_is_better, 1);

    char *text = qarn_utf_test_dsprintf("%d-%s", 12, "ab");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "12-ab");
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    bool in_fixture_pool = false;
    // The text must lie within one of the pool's blocks, from `data` up to but excluding `data +
    // size`. It belongs to the pool, so the test does not free it.
    for (const qarn_utf_mempool_block *b = m_suite->fixture_pool.head; b != NULL; b = b->next)
    {
        in_fixture_pool = in_fixture_pool || (p >= b->data && p < b->data + b->size);
    }
    EXPECT_TRUE(in_fixture_pool);
}

TEST_F(in_suite, hidden_kinds_keep_an_empty_message)
{
    // The mask hides message text only: the hidden failure is still recorded and counted, with an
    // empty message.
    m_spec.message_mask = QARN_UTF_MESSAGE_FATAL;
    qarn_utf_test_fail("hidden %d", 1);
    EXPECT_EQ(last_message(), "");
    qarn_utf_test_fatal("shown %d", 2);
    EXPECT_EQ(last_message(), "shown 2");
    EXPECT_EQ(m_set->kind_counts[QARN_UTF_RESULT_FAIL], 1u);
    EXPECT_EQ(m_set->kind_counts[QARN_UTF_RESULT_FATAL], 1u);
}

using in_suite_death = in_suite;

TEST_F(in_suite_death, throw_after_only_pass_results_exits_1)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-executing the binary fails under an emulator */
    // The throw ends the process, so the statement runs in a child and the test binary survives.
    // The exit code must be 1 even though the one result before it was a pass.
    EXPECT_EXIT(
        {
            qarn_utf_test_pass("ok");
            qarn_utf_test_throw();
        },
        ::testing::ExitedWithCode(1), "");
}
} // namespace
