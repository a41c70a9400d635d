/* Arena pools, the pool formatter, suite creation and test registration. */

#include "qarn_utf.h"
#include "qarn_test_capture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string.h>
#include <vector>

namespace
{
// Checks how a pool places requests in its block list, how text is formatted into pool memory, and
// how suites and tests are linked into lists built from a pool. A table of request sequences
// drives the allocation checks, which compare the returned address and the list head after each
// request. The formatting and registration fixtures give each test a fresh pool and terminate it
// afterwards, so nothing made from that pool may be used after the test. Printed messages are
// checked by capturing standard output around the call expected to print.
enum where
{
    HEAD,      /* served from the head block at the given offset */
    DEDICATED, /* a block of its own, right behind the head */
    NEW_HEAD,  /* a fresh default-size block in front */
};

// One allocation and the place it must come from. The offset is compared only for HEAD; rows for
// the other places just carry 0.
struct request
{
    uint64_t size;
    where place;
    uint64_t offset; /* for HEAD */
};

// A row starts from a new pool, makes its requests in order, then checks the end state. Rows share
// nothing, so one can be added or moved freely.
struct pool_case
{
    const char *name;
    uint64_t init_size;
    // Equals init_size except for a size of 0, which must give 4096.
    uint64_t expected_block_size;
    std::vector<request> requests;
    // Bytes taken in whichever block is the head at the end, not in the whole pool: after
    // seventeen requests of 256 it is 256, because the new head holds just the last one.
    uint64_t final_head_used;
    size_t final_blocks;
};

size_t block_count(const qarn_utf_mempool &pool)
{
    size_t count = 0;
    for (const qarn_utf_mempool_block *block = pool.head; block != NULL; block = block->next)
    {
        ++count;
    }
    return count;
}

// Builds requests that must all land in the head, at offsets growing by step: repeated(256, 16,
// 256) expects 0, 256 and so on up to 3840. A request that belongs elsewhere has to be appended by
// the caller.
std::vector<request> repeated(uint64_t size, int count, uint64_t step)
{
    std::vector<request> requests;
    for (int i = 0; i < count; ++i)
    {
        requests.push_back({size, HEAD, step * static_cast<uint64_t>(i)});
    }
    return requests;
}

std::vector<pool_case> pool_cases()
{
    // Sixteen times 256 fills the 4096-byte head exactly, so the seventeenth cannot fit. It is
    // smaller than the 4096 bytes used, which makes it open a new head instead of getting a block
    // of its own.
    std::vector<request> seventeen = repeated(256, 16, 256);
    seventeen.push_back({256, NEW_HEAD, 0});
    // A request that fits stays in the head. One that does not is compared with the bytes already
    // used there: 1020 against 16 used gets its own block and the head goes on serving, while 32
    // against 1008 used starts a new head. Space is taken in steps of 16, so 20 bytes use 32; a
    // request of 0 then answers offset 32 without advancing, and the next 16 bytes get the same
    // offset.
    return {
        {"zero_size_gives_4096_and_seventeenth_256_starts_new_head", 0, 4096, seventeen, 256, 2},
        {"large_request_gets_dedicated_block_head_still_serves",
         4096,
         4096,
         {{5000, DEDICATED, 0}, {16, HEAD, 0}},
         16,
         2},
        {"request_above_head_used_gets_dedicated_block",
         1024,
         1024,
         {{16, HEAD, 0}, {1020, DEDICATED, 0}},
         16,
         2},
        {"request_below_head_used_starts_new_head", 1024, 1024, {{1008, HEAD, 0}, {32, NEW_HEAD, 0}}, 32, 2},
        {"requests_are_aligned_to_16", 1024, 1024, {{1, HEAD, 0}, {1, HEAD, 16}, {1, HEAD, 32}}, 48, 1},
        {"zero_request_uses_nothing", 1024, 1024, {{20, HEAD, 0}, {0, HEAD, 32}, {16, HEAD, 32}}, 48, 1},
        {"exact_fit_stays_in_head", 256, 256, {{240, HEAD, 0}, {16, HEAD, 240}}, 256, 1},
    };
}

// googletest finds this overload by argument-dependent lookup and prints the row's name in
// failures instead of its raw bytes. It has to stay in the namespace of pool_case to be found.
void PrintTo(const pool_case &c, std::ostream *os)
{
    *os << c.name;
}

class pool_rules : public ::testing::TestWithParam<pool_case>
{
};

TEST_P(pool_rules, follow_the_allocation_rule)
{
    const pool_case &c = GetParam();
    qarn_utf_mempool pool;
    // An assertion that ends the test, because the next lines read through pool.head.
    ASSERT_TRUE(qarn_utf_mempool_init(&pool, c.init_size));
    EXPECT_EQ(pool.block_size, c.expected_block_size);
    EXPECT_EQ(pool.head->size, c.expected_block_size);
    for (size_t i = 0; i < c.requests.size(); ++i)
    {
        const request &r = c.requests[i];
        // Must be read before the allocation: comparing it with pool.head afterwards is how the
        // test tells whether the head was replaced.
        qarn_utf_mempool_block *old_head = pool.head;
        uint8_t *memory = static_cast<uint8_t *>(qarn_utf_mempool_alloc(&pool, r.size));
        ASSERT_NE(memory, nullptr) << "request " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u) << "request " << i;
        switch (r.place)
        {
        case HEAD:
            EXPECT_EQ(pool.head, old_head) << "request " << i;
            EXPECT_EQ(memory, pool.head->data + r.offset) << "request " << i;
            break;
        case DEDICATED:
            EXPECT_EQ(pool.head, old_head) << "request " << i;
            // The block is linked second, not first, so the partly used head stays in front for
            // later small requests: after the 5000-byte block, 16 bytes still come from offset 0
            // of the head.
            ASSERT_NE(pool.head->next, nullptr);
            EXPECT_EQ(memory, pool.head->next->data) << "request " << i;
            // The size is the request itself, not rounded up: 5000 stays 5000 although it is not a
            // multiple of 16.
            EXPECT_EQ(pool.head->next->size, r.size) << "request " << i;
            break;
        case NEW_HEAD:
            EXPECT_NE(pool.head, old_head) << "request " << i;
            // The former head must stay linked behind the new one, or its memory would be lost to
            // the list.
            EXPECT_EQ(pool.head->next, old_head) << "request " << i;
            EXPECT_EQ(memory, pool.head->data) << "request " << i;
            EXPECT_EQ(pool.head->size, c.expected_block_size) << "request " << i;
            break;
        }
        memset(memory, 0xA5, r.size); /* the memory is really there (sanitizers watch) */
    }
    EXPECT_EQ(pool.head->used, c.final_head_used);
    // Counts dedicated blocks too, so an extra block that no single request check noticed would
    // show here.
    EXPECT_EQ(block_count(pool), c.final_blocks);
    EXPECT_TRUE(qarn_utf_mempool_term(&pool));
    EXPECT_EQ(pool.head, nullptr);
}

// The row's name becomes the suffix of the test name. googletest requires these to be unique and
// made of letters, digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(table, pool_rules, ::testing::ValuesIn(pool_cases()),
                         [](const ::testing::TestParamInfo<pool_case> &info)
                         { return std::string(info.param.name); });

TEST(pool_lifecycle, init_term_and_misuse_answers)
{
    // A null pool is refused by init, while term answers true for it and an allocation answers
    // null.
    EXPECT_FALSE(qarn_utf_mempool_init(NULL, 64));
    EXPECT_TRUE(qarn_utf_mempool_term(NULL));
    EXPECT_EQ(qarn_utf_mempool_alloc(NULL, 16), nullptr);

    qarn_utf_mempool pool;
    ASSERT_TRUE(qarn_utf_mempool_init(&pool, 64));
    EXPECT_TRUE(qarn_utf_mempool_term(&pool));
    EXPECT_FALSE(qarn_utf_mempool_term(&pool)); /* already terminated: left alone */
    // A terminated pool answers null as well, rather than allocating a new block. Later tests rely
    // on this to provoke allocation failures.
    EXPECT_EQ(qarn_utf_mempool_alloc(&pool, 16), nullptr);
}

/* A block size that is not a granule multiple must not let a request overrun its block. */
TEST(pool_lifecycle, odd_block_size_never_overruns)
{
    qarn_utf_mempool pool;
    // 1000 is 62 granules of 16 plus 8 bytes, so rounding 999 up gives 1008, more than the whole
    // block.
    ASSERT_TRUE(qarn_utf_mempool_init(&pool, 1000));
    // Uses 16 bytes of the head, so that the 999-byte requests below find at most 984 left in it.
    ASSERT_NE(qarn_utf_mempool_alloc(&pool, 8), nullptr);
    for (int i = 0; i < 20; ++i)
    {
        void *memory = qarn_utf_mempool_alloc(&pool, 999);
        ASSERT_NE(memory, nullptr);
        memset(memory, 0x5A, 999);
        // The returned pointer does not tell its block, so the list is searched for the block
        // whose data range holds the start; the end must then lie within that same block.
        for (const qarn_utf_mempool_block *block = pool.head; block != NULL; block = block->next)
        {
            const uint8_t *end = static_cast<const uint8_t *>(memory) + 999;
            if (static_cast<const uint8_t *>(memory) >= block->data &&
                static_cast<const uint8_t *>(memory) < block->data + block->size)
            {
                EXPECT_LE(end, block->data + block->size);
            }
        }
    }
    EXPECT_TRUE(qarn_utf_mempool_term(&pool));
}

// The numbers are parameter positions counted from 1: the format is the second, and its arguments
// begin at the third.
char *pool_sprintf(qarn_utf_mempool *pool, const char *format, ...) QARN_UTF_PRINTF_FORMAT(2, 3);
// Turns ordinary arguments into the va_list that the pool formatter takes. The list is started and
// ended here, around the one call that uses it.
char *pool_sprintf(qarn_utf_mempool *pool, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = qarn_utf_mempool_vsprintf(pool, format, args);
    va_end(args);
    return text;
}

class pool_format : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Size 0 gives blocks of 4096 bytes, room enough for the longest text formatted here.
        ASSERT_TRUE(qarn_utf_mempool_init(&m_pool, 0));
    }
    void TearDown() override
    {
        qarn_utf_mempool_term(&m_pool);
    }
    qarn_utf_mempool m_pool;
};

/* Measuring and formatting each need the arguments: a reused argument list would format
 * garbage here. */
TEST_F(pool_format, formats_every_argument_after_measuring)
{
    // Mixes pointers, an int and a 64-bit value, so an argument read from the wrong position or
    // with the wrong width changes the text.
    char *text = pool_sprintf(&m_pool, "%s-%d-%s-%llu", "abc", 42, "xyz", 1234567890123ull);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc-42-xyz-1234567890123");
}

TEST_F(pool_format, long_text_is_cut_to_1023_characters_with_a_message)
{
    const std::string long_text(2000, 'q');
    qarn_test_capture captured_out(STDOUT_FILENO);
    char *text = pool_sprintf(&m_pool, "%s", long_text.c_str());
    // Finished before the checks, so that a failure report from googletest goes to the real output
    // and not into the capture.
    const std::string printed = captured_out.finish();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), long_text.substr(0, 1023));
    // The %s is meant literally: the message quotes the format string, not the text that was cut.
    EXPECT_EQ(printed, "UTF: Truncated vsprintf message %s\n");

    qarn_test_capture captured_out_2(STDOUT_FILENO);
    // The boundary case: 1023 characters are the longest text that passes whole and without a
    // message.
    const std::string fits(1023, 'w');
    text = pool_sprintf(&m_pool, "%s", fits.c_str());
    EXPECT_EQ(captured_out_2.finish(), "");
    EXPECT_EQ(std::string(text), fits);
}

TEST_F(pool_format, failures_print_their_message_and_answer_null)
{
    qarn_test_capture captured_out(STDOUT_FILENO);
    EXPECT_EQ(pool_sprintf(NULL, "%d", 1), nullptr);
    EXPECT_EQ(captured_out.finish(), "UTF: No memory pool in vsprintf\n");

    qarn_test_capture captured_out_2(STDOUT_FILENO);
    /* e is not a conversion of the engine: the format is refused */
    const char *bad = "%e";
    EXPECT_EQ(pool_sprintf(&m_pool, bad, 1.0), nullptr);
    EXPECT_EQ(captured_out_2.finish(), "UTF: Bad format vsprintf format %e\n");

    // A terminated pool gets past the null check and the format check, so the failure comes from
    // the allocation itself.
    qarn_utf_mempool dead;
    ASSERT_TRUE(qarn_utf_mempool_init(&dead, 0));
    qarn_utf_mempool_term(&dead);
    qarn_test_capture captured_out_3(STDOUT_FILENO);
    EXPECT_EQ(pool_sprintf(&dead, "%d", 1), nullptr);
    EXPECT_EQ(captured_out_3.finish(), "UTF: vsprintf memory allocation failed\n");
}

class registration : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_utf_mempool_init(&m_pool, 1024));
    }
    void TearDown() override
    {
        // One test points this global at a spec on its own stack. Clearing it here keeps the next
        // test from reading a spec that no longer exists.
        qarn_utf_current_test_spec = NULL;
        qarn_utf_mempool_term(&m_pool);
    }
    // Gives the registrations a valid function; these tests register it without running it.
    static void body(qarn_utf_suite *) {}
    // Follows the links from first_test, so the result shows both which registrations were
    // accepted and their order.
    std::vector<std::string> test_names(const qarn_utf_suite *suite)
    {
        std::vector<std::string> names;
        for (const qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
        {
            names.push_back(test->name);
        }
        return names;
    }
    qarn_utf_mempool m_pool;
};

TEST_F(registration, reserved_and_duplicate_ids_and_names)
{
    qarn_utf_suite *suite = qarn_utf_suite_create(&m_pool, "s", 1, NULL, NULL, NULL, NULL);
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite->default_test_flags, QARN_UTF_TEST_FLAG_GENERIC);
    EXPECT_EQ(suite->result_state, QARN_UTF_RESULT_NONE);

    struct step
    {
        uint32_t id;
        const char *name;
        const char *message;
    };
    // The steps build on each other. 0xEFFFFFFF is the last ID accepted and 0xF0000000 the first
    // refused. A name starting with QA_ gets a message, yet QA without the underscore does not.
    // IDs 1 and name QA are then taken, so their second use is reported.
    const step steps[] = {
        {0xEFFFFFFFu, "highest", ""},
        {0xF0000000u, "reserved", "UTF: Test ID in reserved range [0xf0000000]\n"},
        {1, "QA_name", "UTF: Test Name in reserved space [QA_name]\n"},
        {2, "QA", ""},
        {1, "other_name", "UTF: Duplicate Test ID 1 / 0x000001\n"},
        {3, "QA", "UTF: Duplicate Test Name QA\n"},
        {4, "plain", ""},
    };
    for (const step &s : steps)
    {
        qarn_test_capture captured_out(STDOUT_FILENO);
        qarn_utf_test_add(suite, s.id, s.name, body);
        EXPECT_EQ(captured_out.finish(), s.message) << s.name;
    }
    // QA_name is in the list although it was reported: a reserved name is only a warning, while a
    // reserved ID or a duplicate keeps the test out.
    EXPECT_EQ(test_names(suite), (std::vector<std::string>{"highest", "QA_name", "QA", "plain"}));
    EXPECT_EQ(suite->last_test->flags, QARN_UTF_TEST_FLAG_GENERIC);

    // Flags given explicitly replace the suite's default instead of being added to it.
    qarn_utf_test_add_with_flags(suite, 9, "flagged", body, QARN_UTF_TEST_FLAG_SMOKETEST);
    EXPECT_EQ(suite->last_test->flags, QARN_UTF_TEST_FLAG_SMOKETEST);
    EXPECT_EQ(suite->last_test->id, 9u);
    EXPECT_EQ(suite->last_test->duration, 0u);
}

/* The clash reported is the first one in registration order, whichever key it is; a suite
 * whose list was rebuilt by hand is still checked against every test it holds. */
TEST_F(registration, first_clash_in_registration_order_wins_in_large_suites)
{
    qarn_utf_suite *suite = qarn_utf_suite_create(&m_pool, "s", 1, NULL, NULL, NULL, NULL);
    ASSERT_NE(suite, nullptr);
    std::vector<std::string> names;
    // The names are complete before the first c_str() is handed out, since a growing vector could
    // move its strings and leave such pointers dangling.
    for (int i = 0; i < 3000; ++i)
    {
        names.push_back("t" + std::to_string(i));
    }
    {
        qarn_test_capture captured_out(STDOUT_FILENO);
        for (int i = 0; i < 3000; ++i)
        {
            qarn_utf_test_add(suite, static_cast<uint32_t>(i) * 7, names[i].c_str(), body);
        }
        EXPECT_EQ(captured_out.finish(), "");
    }
    struct step
    {
        uint32_t id;
        const char *name;
        const char *message;
    };
    // The first step clashes by ID with test 2999 and by name with test 5, and test 5 comes first,
    // so the name is reported. The second is the reverse. The third hits test 10 with both keys,
    // and then the ID is named. In the last, 1 is no multiple of 7 and the name is new, so it is
    // accepted.
    const step steps[] = {
        {2999 * 7, "t5", "UTF: Duplicate Test Name t5\n"},
        {5 * 7, "t2999", "UTF: Duplicate Test ID 35 / 0x000023\n"},
        {10 * 7, "t10", "UTF: Duplicate Test ID 70 / 0x000046\n"},
        {1, "t2998x", ""},
    };
    for (const step &s : steps)
    {
        qarn_test_capture captured_out(STDOUT_FILENO);
        qarn_utf_test_add(suite, s.id, s.name, body);
        EXPECT_EQ(captured_out.finish(), s.message) << s.name;
    }
    EXPECT_STREQ(suite->last_test->name, "t2998x");

    /* Hand-made list: the last three tests dropped, then one of their names registered again. */
    qarn_utf_test *keep = suite->first_test;
    // Moves 2997 links from test 0 to t2997. Behind it are t2998, t2999 and the t2998x added
    // above, the three that are cut off.
    for (int i = 0; i < 2997; ++i)
    {
        keep = keep->next;
    }
    keep->next = NULL;
    // Has to move together with the cut, since it would otherwise still point at a dropped test.
    suite->last_test = keep;
    qarn_test_capture captured_out(STDOUT_FILENO);
    // Accepted, as the earlier t2998x is gone. The next call reuses its ID 99999, and the one
    // after that the ID of t2996, which survived the cut; both are refused.
    qarn_utf_test_add(suite, 99999, "t2998x", body);
    qarn_utf_test_add(suite, 99999, "again", body);
    qarn_utf_test_add(suite, 2996 * 7, "t2996_other", body);
    EXPECT_EQ(captured_out.finish(), "UTF: Duplicate Test ID 99999 / 0x01869f\n"
                                     "UTF: Duplicate Test ID 20972 / 0x0051ec\n");
    EXPECT_STREQ(suite->last_test->name, "t2998x");
}

TEST_F(registration, suites_chain_in_creation_order_from_any_link)
{
    qarn_utf_suite *s1 = qarn_utf_suite_create(&m_pool, "S1", 1, NULL, NULL, NULL, NULL);
    qarn_utf_suite *s2 = qarn_utf_suite_create(&m_pool, "S2", 1, NULL, NULL, NULL, s1);
    // Passes s1 although s1 already has a successor. The new suite must go to the end of the
    // chain, behind s2, and not replace it.
    qarn_utf_suite *s3 = qarn_utf_suite_create_with_flags(&m_pool, "S3", 2, NULL, NULL, NULL, s1, 0x4);
    ASSERT_NE(s3, nullptr);
    EXPECT_EQ(s1->next, s2);
    EXPECT_EQ(s2->next, s3);
    EXPECT_EQ(s3->next, nullptr);
    EXPECT_EQ(s3->default_test_flags, 0x4u);
    EXPECT_EQ(s3->fixture_count, 2u);
    EXPECT_EQ(s3->pool, &m_pool);

    qarn_utf_test_add(s3, 1, "uses_suite_default", body);
    EXPECT_EQ(s3->first_test->flags, 0x4u);
}

TEST_F(registration, resfail_mode_appends_suffix_to_a_pool_copy)
{
    qarn_utf_test_spec spec;
    memset(&spec, 0, sizeof(spec));
    // Must be in place before the suite is created, because the suffix is added at creation.
    spec.run_flags = QARN_UTF_RUN_FLAG_RESFAIL;
    qarn_utf_current_test_spec = &spec;
    const char name[] = "egl_damage_suite";
    qarn_utf_suite *suite = qarn_utf_suite_create(&m_pool, name, 1, NULL, NULL, NULL, NULL);
    ASSERT_NE(suite, nullptr);
    EXPECT_STREQ(suite->name, "egl_damage_suite_resfail");
    EXPECT_NE(suite->name, name);
}

TEST_F(registration, exhausted_pool_reports_and_answers_null)
{
    qarn_utf_mempool dead;
    ASSERT_TRUE(qarn_utf_mempool_init(&dead, 0));
    qarn_utf_mempool_term(&dead);
    qarn_test_capture captured_out(STDOUT_FILENO);
    EXPECT_EQ(qarn_utf_suite_create(&dead, "s", 1, NULL, NULL, NULL, NULL), nullptr);
    EXPECT_EQ(captured_out.finish(), "Create suite mempool allocation failed\n");

    qarn_utf_suite *suite = qarn_utf_suite_create(&m_pool, "s", 1, NULL, NULL, NULL, NULL);
    // Swaps the pool under an existing suite, so creating the suite succeeds and only the
    // allocation for the test fails.
    suite->pool = &dead;
    qarn_test_capture captured_out_2(STDOUT_FILENO);
    qarn_utf_test_add(suite, 1, "t", body);
    EXPECT_EQ(captured_out_2.finish(), "UTF: Create test mempool allocation failed\n");
    // A failed registration must leave the list untouched, with no half-made test in it.
    EXPECT_EQ(suite->first_test, nullptr);
}
} // namespace
