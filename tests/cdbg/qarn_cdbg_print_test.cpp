/*
 * Checks how cdbg formats messages, marks those that are cut or fail to format, and delivers them
 * through its channels. The channel tests print in a child and compare its two output streams with
 * the expected text. The message buffer, the newline expansion and the channel table are tested
 * directly in the test process. A channel message is begun, which hands out a slot, then written
 * into that slot and emitted with its length. Cut text and formatting errors end in fixed markers
 * of 25 and 24 characters, and much of the arithmetic below rests on those.
 */
#include "cdbg_test_support.h"
#include "cdbgp.h"

#include <pthread.h>
#include <set>
#include <stdint.h>
#include <string.h>

namespace
{
using cdbg_print_test = cdbg_child_test;

std::string header(const char *kind, const char *module, const char *location, const char *function)
{
    // The header is a line of its own and the message follows it. For "INFO", "OSU", "here" and
    // "f" it reads "==>[INFO] (name) OSU: here f".
    return std::string("==>[") + kind + "] (" + header_process_name() + ") " + module + ": " + location +
           " " + function + "\n";
}

TEST_F(cdbg_print_test, error_channel_prints_the_message_with_one_final_newline)
{
    const qarn_test_child_result result = run({},
                                              []
                                              {
                                                  // The three calls cover text without a newline,
                                                  // which gains one, text that has one, which gains
                                                  // none, and empty text, which becomes a lone
                                                  // newline.
                                                  cdbg_print_error("ERROR: code %d", 5);
                                                  cdbg_print_error("already ended\n");
                                                  cdbg_print_error("%s", "");
                                                  return 0;
                                              });
    EXPECT_EQ(result.err, "ERROR: code 5\nalready ended\n\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(cdbg_print_test, header_message_goes_to_its_channel)
{
    const qarn_test_child_result result =
        run({},
            []
            {
                cdbgp_print_header_message(
                    CDBG_CHANNEL_ERR, "ERROR", "BASE", CDBGP_LOCATION("../base/src/qarn_base_kbase", 404),
                    "base_jd_event_wait_v2", "Error polling for CMAR events, error no %d", 9);
                cdbgp_print_header_message(CDBG_CHANNEL_OUT, "INFO", "OSU", "here", "f", "on out");
                cdbgp_print_header_message(CDBG_CHANNEL_SPEW, "INFO", "OSU", "there", "g", "on spew");
                return 0;
            });
    // CDBGP_LOCATION() turns the file and the number 404 into the "In file: ...  line: 404" text.
    EXPECT_EQ(result.err, header("ERROR", "BASE", "In file: ../base/src/qarn_base_kbase  line: 404",
                                 "base_jd_event_wait_v2") +
                              "Error polling for CMAR events, error no 9\n");
    // The out and spew channels both end on standard output, in the order of the calls.
    EXPECT_EQ(result.out, header("INFO", "OSU", "here", "f") + "on out\n" +
                              header("INFO", "OSU", "there", "g") + "on spew\n");
}

TEST_F(cdbg_print_test, long_header_message_fills_the_slot_and_ends_with_the_truncation_marker)
{
    const qarn_test_child_result result =
        run({},
            []
            {
                // Longer than a whole 512-byte slot, so the message is cut whatever the length of
                // the process name in its header.
                const std::string long_text(600, 'm');
                cdbgp_print_header_message(CDBG_CHANNEL_ERR, "ERROR", "CDBG", "loc", "fn", "%s",
                                           long_text.c_str());
                return 0;
            });
    // The slot keeps one byte for the terminator, which leaves 511 characters. The marker takes
    // the last 25 of them, so the header at the front stays complete.
    ASSERT_EQ(result.err.size(), 511u);
    EXPECT_EQ(result.err.substr(0, header("ERROR", "CDBG", "loc", "fn").size()),
              header("ERROR", "CDBG", "loc", "fn"));
    EXPECT_EQ(result.err.substr(511 - 25), "\n***MESSAGE TRUNCATED***\n");
}

TEST_F(cdbg_print_test, formatting_error_prints_its_marker)
{
    const qarn_test_child_result result = run(
        {},
        []
        {
            // The formatter refuses %jd, which is how these tests provoke an error. The text after
            // it is not printed either, and the marker is all that comes out.
            cdbg_print_error("%jd after", (intmax_t)1);
            cdbgp_print_header_message(CDBG_CHANNEL_ERR, "ERROR", "CDBG", "loc", "fn", "%jd", (intmax_t)1);
            return 0;
        });
    /* The marker follows what the earlier appends stored. */
    EXPECT_EQ(result.err, "\n***FORMATTING ERROR***\n" + header("ERROR", "CDBG", "loc", "fn") +
                              "\n***FORMATTING ERROR***\n");
}

TEST_F(cdbg_print_test, seventeenth_message_reuses_the_first_slot)
{
    const qarn_test_child_result result =
        run({},
            []
            {
                char probe[4];
                // Starts cdbg before a channel is asked for, as the calls below bypass the print
                // functions.
                cdbg_env_get("START", probe, sizeof(probe));
                cdbgp_channel *channel = cdbgp_channel_get(CDBG_CHANNEL_OUT);
                std::vector<char *> slots;
                for (int i = 0; i < 17; ++i)
                {
                    cdbgp_message message = cdbgp_message_begin(channel);
                    slots.push_back(message.data);
                    const int length = snprintf(message.data, message.size, "message %d", i);
                    cdbgp_channel_emit(&message, length);
                }
                // Leaves out the seventeenth slot, so a size of 16 means that the first sixteen
                // messages each had a slot of their own.
                const std::set<char *> distinct(slots.begin(), slots.begin() + 16);
                // Written to standard error because standard output carries the messages
                // themselves.
                fprintf(stderr, "%zu %d %d\n", distinct.size(), slots[16] == slots[0], slots[16] == slots[1]);
                return 0;
            });
    EXPECT_EQ(result.err, "16 1 0\n");
    std::string expected;
    for (int i = 0; i < 17; ++i)
    {
        expected += "message " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(result.out, expected);
}

TEST_F(cdbg_print_test, emit_cuts_overlong_and_marks_failed_messages)
{
    const qarn_test_child_result result = run({},
                                              []
                                              {
                                                  char probe[4];
                                                  cdbg_env_get("START", probe, sizeof(probe));
                                                  cdbgp_channel *channel =
                                                      cdbgp_channel_get(CDBG_CHANNEL_WARN);
                                                  cdbgp_message message = cdbgp_message_begin(channel);
                                                  // Fills the slot to its last byte with no
                                                  // terminator. A length equal to the size tells emit
                                                  // that the text did not fit, so it keeps 511 - 25 =
                                                  // 486 letters and adds the marker.
                                                  memset(message.data, 'a', message.size);
                                                  cdbgp_channel_emit(&message, (int)message.size);
                                                  message = cdbgp_message_begin(channel);
                                                  strcpy(message.data, "partial");
                                                  // A negative length reports a formatting failure.
                                                  // What was already in the slot is kept, and the
                                                  // marker goes after it.
                                                  cdbgp_channel_emit(&message, -1);
                                                  message = cdbgp_message_begin(channel);
                                                  memset(message.data, 'b', message.size - 1);
                                                  message.data[message.size - 1] = '\0';
                                                  // 511 characters fit exactly, but the message still
                                                  // needs a final newline. The last letter gives way
                                                  // to it, leaving 510, and no truncation marker is
                                                  // added.
                                                  cdbgp_channel_emit(&message, (int)message.size - 1);
                                                  return 0;
                                              });
    const std::string truncated = std::string(511 - 25, 'a') + "\n***MESSAGE TRUNCATED***\n";
    const std::string failed = "partial\n***FORMATTING ERROR***\n";
    const std::string full = std::string(510, 'b') + "\n";
    EXPECT_EQ(result.err, truncated + failed + full);
}

struct printer
{
    int id;
};

void *print_lines(void *argument)
{
    // The id goes into every line, so the 200 lines of one thread differ from those of the others.
    const int id = static_cast<printer *>(argument)->id;
    for (int i = 0; i < 200; ++i)
    {
        cdbgp_print_header_message(CDBG_CHANNEL_OUT, "INFO", "CDBG", "loc", "fn", "thread %d line %d", id, i);
    }
    return NULL;
}

/* Several threads print on one channel: every message arrives whole. */
TEST_F(cdbg_print_test, concurrent_printers_keep_their_messages_whole)
{
    const qarn_test_child_result result =
        run({},
            []
            {
                pthread_t threads[4];
                // The threads read their id through a pointer into this array, so it has to
                // outlive them, and the join loop below sees to that.
                printer printers[4];
                for (int i = 0; i < 4; ++i)
                {
                    printers[i].id = i;
                    if (pthread_create(&threads[i], NULL, print_lines, &printers[i]) != 0)
                    {
                        return 2;
                    }
                }
                for (pthread_t thread : threads)
                {
                    pthread_join(thread, NULL);
                }
                return 0;
            });
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const std::string head = header("INFO", "CDBG", "loc", "fn");
    std::set<std::string> seen;
    size_t position = 0;
    // Takes the output apart one message at a time: the fixed header first, then the text up to
    // the newline. If two messages were mixed, the next comparison would not find a header at its
    // position.
    while (position < result.out.size())
    {
        ASSERT_EQ(result.out.compare(position, head.size(), head), 0) << "at " << position;
        position += head.size();
        const size_t end = result.out.find('\n', position);
        ASSERT_NE(end, std::string::npos);
        seen.insert(result.out.substr(position, end - position));
        position = end + 1;
    }
    // Four threads with 200 lines each make 800 different texts, so none was lost. The order
    // between threads is left open.
    EXPECT_EQ(seen.size(), 800u);
    EXPECT_EQ(seen.count("thread 3 line 199"), 1u);
}

TEST(cdbg_msgbuf, appends_until_full_and_marks_the_end)
{
    char buffer[64];
    cdbgp_msgbuf message;
    cdbgp_msgbuf_init(&message, buffer, sizeof(buffer));
    cdbgp_msgbuf_printf(&message, "%s-%d", "ab", 12);
    cdbgp_print_append(&message, "+");
    // Returns the stored length: five characters for "ab-12" and one for "+". No newline is added
    // here, unlike on a channel.
    EXPECT_EQ(cdbgp_msgbuf_finish(&message), 6);
    EXPECT_STREQ(buffer, "ab-12+");

    /* Exactly filling the buffer is not truncation. */
    cdbgp_msgbuf_init(&message, buffer, sizeof(buffer));
    // 63 characters and the terminator use all 64 bytes.
    cdbgp_msgbuf_printf(&message, "%s", std::string(63, 'f').c_str());
    EXPECT_EQ(cdbgp_msgbuf_finish(&message), 63);
    EXPECT_EQ(std::string(buffer), std::string(63, 'f'));

    cdbgp_msgbuf_init(&message, buffer, sizeof(buffer));
    cdbgp_msgbuf_printf(&message, "%s", std::string(40, 'x').c_str());
    cdbgp_msgbuf_printf(&message, "%s", std::string(40, 'y').c_str());
    // The result counts what the appends asked for, 40 + 40, and not the 63 characters that were
    // stored. That is how finish can tell that text was lost.
    EXPECT_EQ(message.result, 80);
    EXPECT_EQ(cdbgp_msgbuf_finish(&message), 63);
    // The marker takes the last 25 of 63 characters. That covers the 23 letters y that had fitted
    // and two of the x, leaving 38.
    EXPECT_EQ(std::string(buffer), std::string(63 - 25, 'x') + cdbgp_truncated_marker);
}

TEST(cdbg_msgbuf, formatting_error_sticks_and_gets_its_marker)
{
    char buffer[64];
    cdbgp_msgbuf message;
    cdbgp_msgbuf_init(&message, buffer, sizeof(buffer));
    cdbgp_msgbuf_printf(&message, "ok ");
    cdbgp_msgbuf_printf(&message, "%jd", (intmax_t)1);
    // An append after an error adds nothing, or the marker would not directly follow "ok ".
    cdbgp_msgbuf_printf(&message, "ignored");
    EXPECT_LT(message.result, 0);
    EXPECT_EQ(cdbgp_msgbuf_finish(&message), 3 + 24);
    EXPECT_EQ(std::string(buffer), std::string("ok ") + cdbgp_formatting_marker);

    /* With 24 or fewer characters of room left the marker goes over the tail. */
    cdbgp_msgbuf_init(&message, buffer, sizeof(buffer));
    cdbgp_msgbuf_printf(&message, "%s", std::string(50, 'z').c_str());
    cdbgp_msgbuf_printf(&message, "%jd", (intmax_t)1);
    // The 50 letters leave room for 13 more characters, too few for the marker. It is placed so
    // that it ends at 63, which keeps 63 - 24 = 39 letters.
    EXPECT_EQ(cdbgp_msgbuf_finish(&message), 63);
    EXPECT_EQ(std::string(buffer), std::string(63 - 24, 'z') + cdbgp_formatting_marker);
}

TEST(cdbg_expand_crlf, expands_within_its_buffer)
{
    char small[32];
    const char text[] = "a\nb\n";
    // The length 4 leaves out the terminator of the text. Each of the two newlines grows by one
    // character, which gives 6.
    EXPECT_EQ(cdbgp_expand_crlf(small, sizeof(small), text, 4), 6u);
    EXPECT_STREQ(small, "a\r\nb\r\n");

    /* A full slot of newlines would need twice its size: the expansion stops at the buffer's
     * end and still ends in "\r\n". */
    std::vector<char> buffer(CDBGP_LOCAL_ASSEMBLY_SIZE + 16, '#');
    const std::string newlines(512, '\n');
    const size_t length =
        cdbgp_expand_crlf(buffer.data(), CDBGP_LOCAL_ASSEMBLY_SIZE, newlines.data(), newlines.size());
    // An upper bound and not an exact length, since a "\r\n" pair that no longer fits whole may
    // leave a byte unused.
    EXPECT_LE(length, (size_t)CDBGP_LOCAL_ASSEMBLY_SIZE - 1);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(std::string(buffer.data() + length - 2, 2), "\r\n");
    // The 16 bytes behind the stated size were filled with '#' and must still be so, which shows
    // that the expansion kept within its limit.
    for (size_t i = CDBGP_LOCAL_ASSEMBLY_SIZE; i < buffer.size(); ++i)
    {
        ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }

    const std::string letters(600, 'q');
    const size_t cut =
        cdbgp_expand_crlf(buffer.data(), CDBGP_LOCAL_ASSEMBLY_SIZE, letters.data(), letters.size());
    EXPECT_EQ(cut, (size_t)CDBGP_LOCAL_ASSEMBLY_SIZE - 1);
    // The text has no newline at all, yet the cut result ends in one, so whatever is printed next
    // starts on a new line.
    EXPECT_EQ(std::string(buffer.data() + cut - 3, 3), "q\r\n");
}

TEST_F(cdbg_print_test, raw_diagnostics_go_straight_to_standard_error)
{
    const qarn_test_child_result result =
        run({},
            []
            {
                cdbgp_print_raw("INIT", "CDBG", "In file: x  line: 1", "fn", "value %d", 3);
                /* A key and a value of 1023 characters each do not fit the 1024-byte buffer. */
                const std::string long_text(2046, 'w');
                cdbgp_print_raw("INIT", "CDBG", "In file: x  line: 2", "fn", "%s", long_text.c_str());
                return 0;
            });
    const std::string first = header("INIT", "CDBG", "In file: x  line: 1", "fn") + "value 3\n";
    // The second message fills its 1024-byte buffer, header included, which gives 1023 characters
    // besides the terminator.
    ASSERT_EQ(result.err.size(), first.size() + 1023);
    EXPECT_EQ(result.err.substr(0, first.size()), first);
    const std::string second = result.err.substr(first.size());
    EXPECT_EQ(second.substr(0, header("INIT", "CDBG", "In file: x  line: 2", "fn").size()),
              header("INIT", "CDBG", "In file: x  line: 2", "fn"));
    // The marker is the last 25 of those characters, as in a channel slot, though this path uses
    // no channel.
    EXPECT_EQ(second.substr(1023 - 25), "\n***MESSAGE TRUNCATED***\n");
}

TEST(cdbg_channels, table_rows)
{
    const struct
    {
        uint32_t log2_slots, slot_size, assembly_size, dest_bits;
        const char *name;
    } expected[] = {{4, 512, 0, 1, "qarn.out"},
                    {4, 512, 0, 2, "qarn.warn"},
                    {4, 512, 0, 2, "qarn.err"},
                    {0, 2048, 2252, 1, "qarn.spew"}};
    // Rows are matched by position, so the expected table needs one row for each channel, in the
    // order of the ids. A log2_slots of 4 means 1 << 4 = 16 slots, the number after which the
    // seventeenth message wraps, and 0 means a single slot. A dest_bits of 1 goes with standard
    // output and 2 with standard error.
    for (unsigned i = 0; i < CDBG_CHANNEL_COUNT; ++i)
    {
        EXPECT_EQ(cdbgp_channel_table[i].log2_slots, expected[i].log2_slots);
        EXPECT_EQ(cdbgp_channel_table[i].slot_size, expected[i].slot_size);
        EXPECT_EQ(cdbgp_channel_table[i].assembly_size, expected[i].assembly_size);
        EXPECT_EQ(cdbgp_channel_table[i].dest_bits, expected[i].dest_bits);
        EXPECT_STREQ(cdbgp_channel_table[i].name, expected[i].name);
    }
}

TEST(cdbg_fatal, abort_ends_the_process)
{
    // The call runs in a process of its own, so the abort does not end the test program.
    EXPECT_EXIT(cdbgp_abort(), ::testing::KilledBySignal(SIGABRT), "");
}
} // namespace
