/* The clock-rate trace program's parts driven directly: reply parsers, the clock summary,
 * the portal protocol over a socket pair, draining, options and the frequency estimate;
 * and one sample against the simulated portal and GPU (the interposer is preloaded). */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clkrate.h"
#include "qhost_clk_query.h"

namespace
{

// The program keeps its flags, reply, failure text, sequence number and clock summary in globals.
// Resetting them on both sides of each test keeps the tests independent of their order; several
// expect the first command to be number 1.
class ClkRateTrace : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        clkrate_reset_state();
    }
    void TearDown() override
    {
        clkrate_reset_state();
    }
};

// Ends a capture begun with CaptureStdout, so each call needs its own CaptureStdout before it. The
// flush moves text still held in the stdio buffer into the capture.
std::string take_stdout()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

/* A reply in a heap block of exactly its size, so a read past its end is caught. */
struct exact_reply
{
    std::vector<char> block;
    explicit exact_reply(const std::string &text) : block(text.begin(), text.end())
    {
        // The terminator is the block's last byte, so a parser that steps over it leaves the
        // allocation, where a memory checker can see it. The spare capacity of a std::string could
        // hide such a read.
        block.push_back('\0');
    }
    const char *c_str() const
    {
        return block.data();
    }
};

/* A reply of exactly 1023 characters: the header, then "0x1, " repeated, cut to fit. */
std::string overlong(const std::string &header, const std::string &item)
{
    std::string text = header;
    while (text.size() + item.size() <= CLKRATE_REPLY_SIZE - 1)
    {
        text += item;
    }
    // Only whole items are added, and spaces make up the rest. With the 19-character rate header
    // and the 5-character item, 200 items fit into the remaining 1004 characters and 4 spaces
    // follow.
    text.resize(CLKRATE_REPLY_SIZE - 1, ' ');
    return text;
}

// The word is read up to the next blank or nine characters, so it carries the closing brace and
// quote with it. Comparing only the leading characters makes PV}" match PV, and it also makes PVT
// count as PV, while PT is too short to match PTM.
TEST_F(ClkRateTrace, PlatformWords)
{
    struct
    {
        const char *reply;
        int platform;
    } cases[] = {
        {"ACK=\"{SEQ:1, PLATFORM:PV}\"", CLKRATE_PLATFORM_PV}, /* the brace is read into the word */
        {"  ACK=\"{SEQ:12, PLATFORM:PTM}\"", CLKRATE_PLATFORM_PTM},
        {"ACK=\"{SEQ:3, PLATFORM:GPU}\"", CLKRATE_PLATFORM_GPU},
        {"ACK=\"{SEQ:3, PLATFORM:PVT}\"", CLKRATE_PLATFORM_PV}, /* compared by its first characters */
        {"ACK=\"{SEQ:4, PLATFORM:BOARD}\"", CLKRATE_PLATFORM_UNKNOWN},
        {"ACK=\"{SEQ:4, PLATFORM:PT}\"", CLKRATE_PLATFORM_UNKNOWN},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(clkrate_parse_platform(c.reply), c.platform) << c.reply;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(clkrate_parse_platform("NACK=\"{SEQ:1, MSG:no}\""), CLKRATE_PLATFORM_UNKNOWN);
    // The message quotes both the reply and the scanf format, and ends without a newline. The
    // format's leading blank is what lets the indented reply in the table match.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GET_PLATFORM: no match found in string\n\t'NACK=\"{SEQ:1, MSG:no}\"'\nfor sscanf format:\n\t' "
              "ACK=\"{SEQ:%d, PLATFORM:%9s}'");
}

// The clock list may be separated by blanks, by a comma, or by a comma with blanks around it, and
// the sequence number may be hexadecimal.
TEST_F(ClkRateTrace, RateRecords)
{
    clkrate_record record;
    ASSERT_TRUE(
        clkrate_parse_rate_record("ACK=\"{SEQ:2, RATE:[0x2dc6c00, 0x2dc6c00], GPU_IDLE:0}\"", &record));
    EXPECT_EQ(record.count, 2);
    // 0x2dc6c00 is 48,000,000, so rates are held in Hz.
    EXPECT_EQ(record.rate[0], 48000000u);
    EXPECT_EQ(record.rate[1], 48000000u);
    EXPECT_EQ(record.gpu_idle, 0);

    ASSERT_TRUE(
        clkrate_parse_rate_record("ACK=\"{SEQ:0x1f, RATE:[0x1 0x2,0x3 , 0x4, 0x5],GPU_IDLE:7}\"", &record));
    // The count can exceed the number of stored rates, so code that walks the rate array must
    // bound itself by CLKRATE_MAX_CLOCKS and not by the count alone.
    EXPECT_EQ(record.count, 5) << "every listed clock counts";
    EXPECT_EQ(record.rate[3], 4u) << "four are stored";
    // Any non-zero idle value is reduced to 1, here from 7.
    EXPECT_EQ(record.gpu_idle, 1);

    /* A second ',' ends the list. */
    ASSERT_TRUE(clkrate_parse_rate_record("ACK=\"{SEQ:2, RATE:[0x10,, 0x20], GPU_IDLE:0}\"", &record));
    // 0x20 is left out, yet GPU_IDLE after the bracket is still found and the record is accepted.
    EXPECT_EQ(record.count, 1);
}

// Each reply breaks one part: an empty list, a missing idle field, an idle value that is no
// number, and a wrong list name. The parser must return false and name the part, with the reply
// quoted.
TEST_F(ClkRateTrace, RateRecordFaults)
{
    struct
    {
        const char *reply;
        std::string message;
    } cases[] = {
        {"ACK=\"{SEQ:2, RATE:[], GPU_IDLE:0}\"",
         "RATE_RECORD: no clocks reported back:\n\t'ACK=\"{SEQ:2, RATE:[], GPU_IDLE:0}\"'\n"},
        {"ACK=\"{SEQ:2, RATE:[0x1]}\"",
         "RATE_RECORD: no GPU_IDLE field in:\n\t'ACK=\"{SEQ:2, RATE:[0x1]}\"'\n"},
        {"ACK=\"{SEQ:2, RATE:[0x1], GPU_IDLE:x}\"",
         "RATE_RECORD: no GPU_IDLE field in:\n\t'ACK=\"{SEQ:2, RATE:[0x1], GPU_IDLE:x}\"'\n"},
        {"ACK=\"{SEQ:2, SPEED:[0x1], GPU_IDLE:0}\"",
         "RATE_RECORD: no match found in string\n\t'ACK=\"{SEQ:2, SPEED:[0x1], GPU_IDLE:0}\"'\nfor sscanf "
         "format:\n\t' ACK=\"{SEQ:%*16[0-9a-fA-FxX], RATE%4m[[:]%n$'"},
    };
    for (const auto &c : cases)
    {
        clkrate_record record;
        // The capture is opened and closed within each round, so every message is compared whole
        // and on its own.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(clkrate_parse_rate_record(c.reply, &record)) << c.reply;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// A tuple holds the first rate, the second rate, the first count and the second count, in that
// order. Rates are read as hexadecimal, so 0x2faf080 is 50,000,000 Hz; counts are signed.
TEST_F(ClkRateTrace, SnapshotRecords)
{
    clkrate_record record;
    ASSERT_TRUE(clkrate_parse_snapshot_record(
        "ACK=\"{SEQ:3, SNAPSHOT_ARRAY:[(0x2dc6c00, 0x2faf080, 1, 2), (0x0, 0x2faf080, 0, -1)]}\"", &record));
    EXPECT_EQ(record.count, 2);
    EXPECT_EQ(record.snapshot[0].first_rate, 48000000u);
    EXPECT_EQ(record.snapshot[0].second_rate, 50000000u);
    EXPECT_EQ(record.snapshot[0].first_count, 1);
    EXPECT_EQ(record.snapshot[0].second_count, 2);
    EXPECT_EQ(record.snapshot[1].second_count, -1);

    /* A tuple without all four fields ends the list. */
    ASSERT_TRUE(clkrate_parse_snapshot_record(
        "ACK=\"{SEQ:3, SNAPSHOT_ARRAY:[(0x1, 0x2, 0, 0), (0x3, 0x4, 5)]}\"", &record));
    // The broken second tuple is dropped and the complete one before it is kept, so the reply as a
    // whole still succeeds.
    EXPECT_EQ(record.count, 1);

    // Here the only tuple is incomplete, which leaves no clocks, and that is a failure where a
    // shortened list was not.
    const char *none = "ACK=\"{SEQ:3, SNAPSHOT_ARRAY:[(0x1, 0x2, 3)]}\"";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(clkrate_parse_snapshot_record(none, &record));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("SNAPSHOT_RECORD: no clocks reported back:\n\t'") + none + "'\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(clkrate_parse_snapshot_record("ACK=\"{SEQ:3, RATE:[0x1], GPU_IDLE:0}\"", &record));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SNAPSHOT_RECORD: no match found in string"),
              std::string::npos);
}

TEST_F(ClkRateTrace, OverlongRepliesAreReadWithinTheirEnd)
{
    const exact_reply rates(overlong("ACK=\"{SEQ:1, RATE:[", "0x1, "));
    clkrate_record record;
    testing::internal::CaptureStderr();
    // The list fills the text to its end, so the search for the idle field runs up to the
    // terminator and has to stop there.
    EXPECT_FALSE(clkrate_parse_rate_record(rates.c_str(), &record)) << "no GPU_IDLE in the text";
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("no GPU_IDLE field"), std::string::npos);

    const exact_reply snapshots(overlong("ACK=\"{SEQ:1, SNAPSHOT_ARRAY:[", "(0x1, 0x2, 0, 0), "));
    ASSERT_TRUE(clkrate_parse_snapshot_record(snapshots.c_str(), &record));
    // The header takes 29 of the 1023 characters and each tuple 18, so 994 / 18 gives 55 whole
    // tuples. All are counted although far fewer are stored.
    EXPECT_EQ(record.count, (int)((CLKRATE_REPLY_SIZE - 1 - strlen("ACK=\"{SEQ:1, SNAPSHOT_ARRAY:[")) /
                                  strlen("(0x1, 0x2, 0, 0), ")));
}

// Every rate slot is filled whatever the count, so a merge that looked past the count would add
// rates to clocks it should leave alone.
clkrate_record trace_record(int count, uint64_t rate)
{
    clkrate_record record = {};
    record.kind = CLKRATE_RECORD_TRACE;
    record.count = count;
    for (int i = 0; i < CLKRATE_MAX_CLOCKS; i++)
    {
        record.rate[i] = rate;
    }
    return record;
}

// Five clocks are reported but only four have storage. The summary has to print the reported
// number while listing and counting events for the four recorded ones.
TEST_F(ClkRateTrace, SummaryOfFiveClocks)
{
    clkrate_record five = {};
    ASSERT_TRUE(clkrate_parse_rate_record(
        "ACK=\"{SEQ:2, RATE:[0x2dc6c00, 0x2dc6c00, 0x2dc6c00, 0x2dc6c00, 0x2dc6c00], GPU_IDLE:0}\"", &five));
    // Merging depends on the record's kind, so it is set before the record is handed over.
    five.kind = CLKRATE_RECORD_TRACE;
    update_trace_clk_number(&five);
    clkrate_record snapshot = {};
    snapshot.kind = CLKRATE_RECORD_SNAPSHOT;
    snapshot.count = 5;
    for (int i = 0; i < CLKRATE_MAX_CLOCKS; i++)
    {
        // Each clock's events are the sum of both counts, i + 1, which gives the 1, 2, 3, 4
        // expected below. The 48 MHz rate is already known from the trace record, so only 50 MHz
        // is new, and each list shows both in kHz.
        snapshot.snapshot[i] = {48000000, 50000000, i, 1};
    }
    update_trace_clk_number(&snapshot);
    testing::internal::CaptureStdout();
    clkrate_print_summary();
    EXPECT_EQ(take_stdout(), "\n====== Summary Info on Clock Trace Data =======\n"
                             "Number of clocks: 5\n"
                             "Observed rate (clock index, rate-kHz array in [ ])\n"
                             "    clock-0: [ 48000, 50000 ]\n"
                             "    clock-1: [ 48000, 50000 ]\n"
                             "    clock-2: [ 48000, 50000 ]\n"
                             "    clock-3: [ 48000, 50000 ]\n"
                             "Observed rate change events for 4 recorded-clocks in [ ]\n"
                             "    [ 1, 2, 3, 4 ]\n"
                             "========= End of Summary ==========\n\n");
}

TEST_F(ClkRateTrace, SummaryLimitsAndWarnings)
{
    /* Manager records are not merged. */
    clkrate_record manager = trace_record(3, 1000);
    manager.kind = CLKRATE_RECORD_MANAGER;
    update_trace_clk_number(&manager);
    EXPECT_FALSE(clkrate_clock_summary.count_seen);

    // Offers 40 different rates to one clock, more than its table holds. Entries stay in order of
    // arrival and later ones are dropped once it is full, so the last slot holds the 31st rate.
    for (uint64_t i = 1; i <= 40; i++)
    {
        clkrate_record record = trace_record(1, i * 1000);
        update_trace_clk_number(&record);
    }
    EXPECT_EQ(clkrate_clock_summary.clocks[0].rate_count, (uint32_t)CLKRATE_MAX_RATES);
    EXPECT_EQ(clkrate_clock_summary.clocks[0].rates[CLKRATE_MAX_RATES - 1], 31000u);

    clkrate_record snapshot = {};
    snapshot.kind = CLKRATE_RECORD_SNAPSHOT;
    snapshot.count = 2;
    // INT_MAX + 1 would overflow a signed int, so the sum has to stop at INT_MAX, and stay there
    // on the second merge.
    snapshot.snapshot[0] = {1000, 1000, INT_MAX, 1};
    snapshot.snapshot[1] = {1000, 2000, 2, 3};
    testing::internal::CaptureStderr();
    update_trace_clk_number(&snapshot);
    // The repeated merge brings no second warning, because the first one already moved the last
    // count from 1 to 2. It doubles the second clock's events: 2 + 3, twice, is 10.
    update_trace_clk_number(&snapshot);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "update_trace_clk_number-Warn: unexpected number of clocks change, 1 => 2");
    EXPECT_EQ(clkrate_clock_summary.clocks[0].events, INT_MAX) << "saturates";
    EXPECT_EQ(clkrate_clock_summary.clocks[1].events, 10);
    EXPECT_EQ(clkrate_clock_summary.recorded, 2);
    EXPECT_EQ(clkrate_clock_summary.last_count, 2);
}

// With nothing merged the headings are still printed, but the line of event counts in brackets is
// left out.
TEST_F(ClkRateTrace, SummaryWithoutClocks)
{
    testing::internal::CaptureStdout();
    clkrate_print_summary();
    EXPECT_EQ(take_stdout(), "\n====== Summary Info on Clock Trace Data =======\nNumber of clocks: 0\n"
                             "Observed rate (clock index, rate-kHz array in [ ])\n"
                             "Observed rate change events for 0 recorded-clocks in [ ]\n"
                             "========= End of Summary ==========\n\n");
}

/* The program's end of a socket pair; the test plays the portal on the other. */
class ClkRatePortal : public ClkRateTrace
{
  protected:
    int program = -1;
    int portal = -1;
    void SetUp() override
    {
        ClkRateTrace::SetUp();
        int ends[2];
        // SOCK_SEQPACKET keeps message boundaries, so each write is received as one reply even
        // when several are queued.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        program = ends[0];
        portal = ends[1];
    }
    void TearDown() override
    {
        close(program);
        close(portal);
        ClkRateTrace::TearDown();
    }
    // Tests queue the reply before the program sends its command. Everything runs on one thread,
    // so a send that waited for a reply not yet written would block for good.
    void reply(const std::string &text)
    {
        ASSERT_EQ(write(portal, text.data(), text.size()), (ssize_t)text.size());
    }
    // Takes one command the program has sent, waiting if there is none yet. An end of stream or an
    // error gives an empty string.
    std::string command()
    {
        char text[256];
        const ssize_t n = read(portal, text, sizeof(text));
        return n > 0 ? std::string(text, (size_t)n) : std::string();
    }
};

// Number 0 is skipped on wrapping; the CLOSE_PORTAL command is the one sent with 0. The 256th
// command therefore carries 1 again.
TEST_F(ClkRatePortal, SequenceNumbersWrapFrom255To1)
{
    for (int i = 1; i <= 256; i++)
    {
        // The reply's sequence field is not even a number, yet the send succeeds: it accepts an
        // ACK without comparing its sequence to the command's.
        reply("ACK=\"{SEQ:x}\"");
        ASSERT_TRUE(clkrate_portal_send(program, "GET_PLATFORM"));
        const int expected = i <= 255 ? i : 1;
        // Reading every command also empties the socket, so the 256 rounds do not fill its queue.
        ASSERT_EQ(command(), "GET_PLATFORM=" + std::to_string(expected)) << "command " << i;
    }
    EXPECT_STREQ(clkrate_reply, "ACK=\"{SEQ:x}\"");
}

TEST_F(ClkRatePortal, VerboseShowsCommandAndReply)
{
    clkrate_verbose = true;
    reply("ACK=\"{SEQ:1, PLATFORM:PV}\"");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(clkrate_portal_send(program, "GET_PLATFORM"));
    EXPECT_EQ(take_stdout(), "Send_cmd: GET_PLATFORM=1\nResponse: ACK=\"{SEQ:1, PLATFORM:PV}\"\n");
}

// Three ways for a send to fail: the portal refuses, the portal is at its end, and the command
// cannot be written. Each replaces the failure text of the one before.
TEST_F(ClkRatePortal, RefusedMissingAndUnsentReplies)
{
    reply("NACK=\"{SEQ:1, MSG:unknown}\"");
    EXPECT_FALSE(clkrate_portal_send(program, "GET_THING"));
    EXPECT_STREQ(clkrate_failure,
                 "Expecting a portal response (ACK for GET_THING)\nBut received NACK=\"{SEQ:1, "
                 "MSG:unknown}\".\n Aborting test ...");

    // Closes just the portal's sending direction. The program can still write its command, but its
    // read then meets the end of the stream.
    shutdown(portal, SHUT_WR);
    EXPECT_FALSE(clkrate_portal_send(program, "GET_PLATFORM"));
    EXPECT_STREQ(clkrate_failure, "Failed to receive a line (ACK/NACK for GET_PLATFORM)");
    // The earlier NACK must not linger, or a caller could take it for the answer to this command.
    EXPECT_STREQ(clkrate_reply, "");

    EXPECT_FALSE(clkrate_portal_send(-1, "GET_PLATFORM"));
    // The number is 3 because the two failed commands before it used up 1 and 2; a failure does
    // not give its number back.
    EXPECT_STREQ(clkrate_failure, "Failed to send 'GET_PLATFORM=3");
}

TEST_F(ClkRatePortal, LongReplyIsCutAt1023Bytes)
{
    reply("ACK=" + std::string(3000, 'a'));
    EXPECT_TRUE(clkrate_portal_send(program, "GET_CLK_RATE_MGR"));
    // The rest of a long packet is discarded by the socket, so the next read begins with the next
    // reply and not with leftover bytes.
    EXPECT_EQ(strlen(clkrate_reply), (size_t)CLKRATE_REPLY_SIZE - 1);

    /* The failure text holds the reply and more, cut at 2047 characters. */
    reply("NACK=" + std::string(3000, 'b'));
    EXPECT_FALSE(clkrate_portal_send(program, "GET_CLK_RATE_MGR"));
    const size_t length = strlen(clkrate_failure);
    // The reply is already cut to 1023 characters when it is inserted, so the failure text still
    // has room for its closing words.
    EXPECT_EQ(length, strlen("Expecting a portal response (ACK for GET_CLK_RATE_MGR)\nBut received ") + 1023 +
                          strlen(".\n Aborting test ..."));
    EXPECT_LT(length, (size_t)CLKRATE_FAILURE_SIZE);
}

// The second argument of the drain says whether the run failed. With 0, plain messages go to
// standard output, while ACK, NACK and the line whose equals sign comes before its colon are
// passed over silently.
TEST_F(ClkRatePortal, DrainAfterSuccessPrintsMessages)
{
    reply("ACK=\"{SEQ:9}\"");
    reply("KUTF_RESULT_PASS:done");
    reply("NOTE=with: colon after equals");
    reply("NACK=\"{SEQ:1}\"");
    // Gives the drain an end of stream to stop at once the queued messages are read.
    shutdown(portal, SHUT_WR);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clkrate_drain_portal(program, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(take_stdout(), "\nPortal message: KUTF_RESULT_PASS:done\n");
}

// With a failure already set, closing sorts the remaining messages: a refusal goes to standard
// error, a passing result is dropped, and a failing result is added to the failure text.
TEST_F(ClkRatePortal, CloseAfterFailureAppendsMessages)
{
    clkrate_verbose = true;
    clkrate_set_failure("Reason");
    reply("ACK=\"{SEQ:0, CLOSED:1}\"");
    reply("NACK=\"{SEQ:4, MSG:refused}\"");
    reply("KUTF_RESULT_PASS:ok");
    reply("KUTF_RESULT_FAIL:bad");
    shutdown(portal, SHUT_WR);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clkrate_close_portal(program);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NACK=\"{SEQ:4, MSG:refused}\"\n");
    EXPECT_EQ(take_stdout(), "Send_cmd: CLOSE_PORTAL=0\n");
    // The command still arrives, since the shutdown above closed only the opposite direction.
    // CLOSE_PORTAL carries number 0 and not the next one in the sequence.
    EXPECT_EQ(command(), "CLOSE_PORTAL=0");
    EXPECT_STREQ(clkrate_failure, "Reason\nPortal message: KUTF_RESULT_FAIL:bad");
}

TEST_F(ClkRatePortal, AppendedMessagesNeverOverflowTheFailureText)
{
    // 2040 characters leave room for seven more before the terminator, exactly the newline and
    // "Portal" expected at the end.
    clkrate_set_failure("%s", std::string(2040, 'r').c_str());
    reply("KUTF_RESULT_FAIL:" + std::string(900, 'm'));
    reply("KUTF_RESULT_FAIL:second");
    shutdown(portal, SHUT_WR);
    testing::internal::CaptureStderr();
    clkrate_drain_portal(program, 1);
    /* The first fills the text to 2047 characters; the second, finding it full, is printed. */
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nPortal message: KUTF_RESULT_FAIL:second\n");
    EXPECT_EQ(strlen(clkrate_failure), (size_t)CLKRATE_FAILURE_SIZE - 1);
    EXPECT_EQ(std::string(clkrate_failure).substr(2040), "\nPortal");
}

// Closing can come after a failure, so its own write error goes to standard error and is not
// reported through the failure text.
TEST_F(ClkRateTrace, CloseReportsAShortWrite)
{
    testing::internal::CaptureStderr();
    clkrate_close_portal(-1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to send 'CLOSE_PORTAL=0'\n");
}

/* argv as getopt wants it: writable strings. */
struct arguments
{
    std::vector<std::string> words;
    std::vector<char *> pointers;
    // The pointers refer to the strings inside words, which must not change afterwards. A copied
    // object would still point into the original.
    explicit arguments(std::initializer_list<const char *> list) : words(list.begin(), list.end())
    {
        for (std::string &word : words)
        {
            pointers.push_back(&word[0]);
        }
        // argv ends with a null pointer by convention; argc leaves it out because it counts the
        // words.
        pointers.push_back(nullptr);
    }
    int argc() const
    {
        return (int)words.size();
    }
    char **argv()
    {
        return pointers.data();
    }
};

// The portal path is the default in every case, also after a bad option, where the failure text
// alone tells the caller. A path given with -p wins over a leftover argument, and flags read
// before the bad option keep their effect.
TEST_F(ClkRateTrace, OptionsAndPathChoice)
{
    const std::string portal = CLKRATE_DEFAULT_PORTAL_PATH;
    struct
    {
        std::initializer_list<const char *> words;
        std::string path;
        bool verbose;
        bool no_override;
        std::string failure;
    } cases[] = {
        {{"prog"}, portal, false, false, ""},
        {{"prog", "-v", "-n"}, portal, true, true, ""},
        {{"prog", "-p", CLKRATE_DEFAULT_PORTAL_PATH, "/other"}, portal, false, false, ""},
        {{"prog", CLKRATE_DEFAULT_PORTAL_PATH}, portal, false, false, ""},
        /* Two leftover arguments: neither is taken. */
        {{"prog", "/a/clk_rate_trace/rate_trace/portal/0/run", "/b"}, portal, false, false, ""},
        {{"prog", "-q"}, portal, false, false, "\n\nUnknown command option option `-q'.\n"},
        {{"prog", "-v", "-p"}, portal, true, false, "\n\nCommand option -p requires a path argument.\n"},
    };
    for (const auto &c : cases)
    {
        clkrate_reset_state();
        // Zero makes glibc's getopt restart completely. Otherwise it would resume with the
        // position left by the previous case's argument list.
        optind = 0;
        arguments args(c.words);
        EXPECT_EQ(clkrate_get_portal_path(args.argc(), args.argv()), c.path);
        EXPECT_EQ(clkrate_verbose, c.verbose);
        EXPECT_EQ(clkrate_no_override, c.no_override);
        EXPECT_EQ(clkrate_failure, c.failure);
    }
}

// Builds two samples a given time apart, with a cycle count that matches the wanted frequency. MHz
// times nanoseconds over 1000 gives cycles: 50 MHz for 200,000,000 ns is 10,000,000 cycles. Adding
// 0.5 rounds to the nearest cycle.
clkrate_sample_pair pair_at(uint64_t start_ns, uint64_t duration_ns, double mhz)
{
    clkrate_sample_pair pair = {};
    const uint64_t end_ns = start_ns + duration_ns;
    pair.a.info.sec = start_ns / 1000000000;
    pair.a.info.nsec = (uint32_t)(start_ns % 1000000000);
    pair.b.info.sec = end_ns / 1000000000;
    pair.b.info.nsec = (uint32_t)(end_ns % 1000000000);
    pair.a.info.gpu_cycles = 1000000;
    pair.b.info.gpu_cycles = 1000000 + (uint64_t)(mhz * (double)duration_ns / 1000.0 + 0.5);
    return pair;
}

// A single bucket whose pairs all measure the same frequency over two seconds each. The number of
// pairs must not exceed CLKRATE_PAIRS_PER_BUCKET, the size the default fills.
clkrate_buckets one_bucket(uint64_t rate, double mhz, int pairs = CLKRATE_PAIRS_PER_BUCKET)
{
    clkrate_buckets buckets = {};
    buckets.used = 1;
    buckets.bucket[0].rate = rate;
    buckets.bucket[0].count = pairs;
    for (int i = 0; i < pairs; i++)
    {
        /* Start times whose nanoseconds wrap inside each pair. */
        buckets.bucket[0].pairs[i] = pair_at(5000000000ull * (i + 1) + 900000000, 2000000000, mhz);
    }
    return buckets;
}

TEST_F(ClkRateTrace, PairFrequency)
{
    int64_t duration = 0;
    double mhz = 0;
    // The pair runs from 1.9 s to 2.1 s. The seconds differ by 1 and the nanoseconds by
    // -800,000,000, which together make 200,000,000.
    const clkrate_sample_pair pair = pair_at(1900000000, 200000000, 50.0);
    ASSERT_TRUE(clkrate_pair_frequency(&pair, &duration, &mhz));
    EXPECT_EQ(duration, 200000000) << "nanoseconds borrow from the seconds";
    EXPECT_DOUBLE_EQ(mhz, 50.0);

    const clkrate_sample_pair fine = pair_at(0, 1000000000, 500.9);
    ASSERT_TRUE(clkrate_pair_frequency(&fine, &duration, &mhz));
    EXPECT_NEAR(mhz, 500.9, 1e-9) << "not rounded to whole MHz";

    // Both samples have the same time, so there is nothing to divide by. The call fails and also
    // overwrites the 500.9 left in mhz with 0.
    const clkrate_sample_pair still = pair_at(7000000000, 0, 50.0);
    EXPECT_FALSE(clkrate_pair_frequency(&still, &duration, &mhz));
    EXPECT_EQ(mhz, 0);
}

// The deviation is the distance from the nominal clock in millionths of it: 0.9 of 500 MHz is
// 1800, on either side. Exactly 2000 already fails. A nominal 450 MHz is judged as 50 MHz unless
// the override is off, when 400 of 450 gives 888888.89.
TEST_F(ClkRateTrace, EstimateAgainstTheLimit)
{
    struct
    {
        uint64_t rate;
        double measured;
        bool no_override;
        bool passes;
        std::string line;
    } cases[] = {
        {500000000, 500.9, false, true, "Est freq: 500.9000(MHz), Clk: 500.0000(MHz), ppm: 1800.00\n"},
        {500000000, 501.0, false, false, "Est freq: 501.0000(MHz), Clk: 500.0000(MHz), ppm: 2000.00\n"},
        {500000000, 499.1, false, true, "Est freq: 499.1000(MHz), Clk: 500.0000(MHz), ppm: 1800.00\n"},
        {450000000, 50.0, false, true, "Est freq: 50.0000(MHz), Clk: 50.0000(MHz), ppm: 0.00\n"},
        {450000000, 50.0, true, false, "Est freq: 50.0000(MHz), Clk: 450.0000(MHz), ppm: 888888.89\n"},
    };
    for (const auto &c : cases)
    {
        clkrate_reset_state();
        // Set after the reset, which would otherwise clear it.
        clkrate_no_override = c.no_override;
        const clkrate_buckets buckets = one_bucket(c.rate, c.measured);
        testing::internal::CaptureStdout();
        EXPECT_EQ(clkrate_evaluate_buckets(&buckets), c.passes) << c.line;
        const std::string out = take_stdout();
        // A search is used because the data record of the bucket is printed ahead of the estimate.
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (c.passes)
        {
            EXPECT_NE(out.find("test_trace_rate_match_gpu: test run successfully completed\n"),
                      std::string::npos);
        }
        else
        {
            EXPECT_STREQ(clkrate_failure,
                         "test_trace_rate_match_gpu: test sees estimated freq deviation exceeds 2000-PPM\n");
        }
    }
}

// The bucket with the most pairs is chosen, and a tie goes to the lower index: with 3, 5 and 5
// pairs it is the second bucket.
TEST_F(ClkRateTrace, RecordOfTheFullestBucket)
{
    clkrate_buckets buckets = one_bucket(100000000, 100.0, 3);
    buckets.used = 3;
    buckets.bucket[1] = one_bucket(200000000, 200.0, 5).bucket[0];
    buckets.bucket[2] = one_bucket(300000000, 300.0, 5).bucket[0];
    // One pair gets a distinct value so that the TICKS row can be told apart from a row of zeros.
    buckets.bucket[1].pairs[0].extensions = 7;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(clkrate_evaluate_buckets(&buckets));
    const std::string out = take_stdout();
    EXPECT_EQ(out.find("Clk_rate: 100.000000"), std::string::npos) << "only the chosen bucket without -v";
    EXPECT_EQ(out.find("Clk_rate: 300.000000"), std::string::npos) << "the earliest of the fullest";
    // The counters start at 0xf4240, which is 1,000,000. 200 MHz over two seconds adds
    // 400,000,000, which makes 401,000,000 or 0x17e6c640.
    EXPECT_EQ(out, "\n  ======= Data Record For Clk_rate: 200.000000 (MHz) =======\n"
                   "  CC0: [ 0xf4240, 0xf4240, 0xf4240, 0xf4240, 0xf4240,]\n"
                   "  CC1: [ 0x17e6c640, 0x17e6c640, 0x17e6c640, 0x17e6c640, 0x17e6c640,]\n"
                   "  DIFF: [ 400000000, 400000000, 400000000, 400000000, 400000000,]\n"
                   "  TICKS: [ 7, 0, 0, 0, 0,]\n"
                   "  dur(ms): [ 2000.000, 2000.000, 2000.000, 2000.000, 2000.000,]\n"
                   "  freq(MHz): [ 200.000000, 200.000000, 200.000000, 200.000000, 200.000000,]\n\n"
                   "Est freq: 200.0000(MHz), Clk: 200.0000(MHz), ppm: 0.00\n"
                   "test_trace_rate_match_gpu: test run successfully completed\n");

    clkrate_verbose = true;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(clkrate_evaluate_buckets(&buckets));
    const std::string verbose = take_stdout();
    EXPECT_NE(verbose.find("Clk_rate: 100.000000"), std::string::npos);
    EXPECT_NE(verbose.find("Clk_rate: 300.000000"), std::string::npos);
    // Verbose output lists the other buckets as well but does not change which one the estimate
    // uses.
    EXPECT_NE(verbose.find("Clk: 200.0000(MHz)"), std::string::npos);
}

// Two separate failures: no bucket holds anything, or the chosen bucket has pairs but none of them
// spans any time.
TEST_F(ClkRateTrace, NoUsableSamples)
{
    clkrate_buckets none = {};
    EXPECT_FALSE(clkrate_evaluate_buckets(&none));
    EXPECT_STREQ(clkrate_failure,
                 "test_trace_rate_match_gpu: no sample pairs were collected at a steady, non-zero "
                 "rate\n");

    clkrate_buckets still = one_bucket(50000000, 50.0, 2);
    // Copying the first sample over the second makes both the duration and the cycle difference
    // zero.
    still.bucket[0].pairs[0].b.info = still.bucket[0].pairs[0].a.info;
    still.bucket[0].pairs[1].b.info = still.bucket[0].pairs[1].a.info;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(clkrate_evaluate_buckets(&still)) << "no division by a zero duration";
    take_stdout();
    EXPECT_STREQ(clkrate_failure, "test_trace_rate_match_gpu: no sample pair spans a positive time\n");
}

/* Against the simulated portal and GPU. */
class ClkRateSampling : public ClkRateTrace
{
  protected:
    base_context context = {};
    int portal = -1;
    void SetUp() override
    {
        ClkRateTrace::SetUp();
        // The variable may come from the environment of the whole run; it is cleared before the
        // simulation is reset so that tests start with settled snapshots.
        unsetenv("QHOST_CLK_UNSETTLED");
        qhost_clk_query_reset();
        ASSERT_TRUE(base_context_init(&context, 0));
        portal = open(CLKRATE_DEFAULT_PORTAL_PATH, O_RDWR);
        ASSERT_GE(portal, 0) << strerror(errno);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, and then the portal may not have been
        // opened.
        if (portal >= 0)
        {
            close(portal);
        }
        base_context_term(&context);
        unsetenv("QHOST_CLK_UNSETTLED");
        ClkRateTrace::TearDown();
    }
};

// Adds the nanoseconds first and then carries whole seconds: 900,000,000 plus 0.3 s is
// 1,200,000,000, so one second is carried and 200,000,000 stays. Zero gives the present time; a
// negative value could leave tv_nsec negative.
struct timespec seconds_from_now(double seconds)
{
    struct timespec when = {};
    clock_gettime(CLOCK_MONOTONIC_RAW, &when);
    const long long ns = (long long)when.tv_nsec + (long long)(seconds * 1e9);
    when.tv_sec += ns / 1000000000;
    when.tv_nsec = ns % 1000000000;
    return when;
}

// Goes through one complete sample, from the portal's snapshots to the GPU's time and cycle
// counters, with a deadline far enough away not to matter.
TEST_F(ClkRateSampling, SampleTakesTheSettledRate)
{
    ASSERT_TRUE(clkrate_portal_send(portal, "INC_PM_CTX_CNT"));
    const struct timespec deadline = seconds_from_now(10);
    clkrate_sample sample;
    ASSERT_TRUE(clkrate_sample_cycles_with_snapshots(&context, portal, &sample, &deadline))
        << clkrate_failure;
    EXPECT_EQ(sample.rate, 100000000u);
    EXPECT_EQ(sample.changes, 1) << "the power-up since the portal opened";
    EXPECT_NE(sample.info.gpu_cycles, 0u);
    EXPECT_NE(sample.info.sec, 0u);
    EXPECT_EQ(sample.info.gpu_timestamp, 0u) << "only time and cycles are asked for";
    // Sampling feeds the global clock summary as a side effect, and the simulated portal reports
    // two clocks.
    EXPECT_EQ(clkrate_clock_summary.last_count, 2) << "the first snapshot is merged";
}

TEST_F(ClkRateSampling, UnsettledSnapshotsEndAtTheDeadline)
{
    // Has to follow SetUp, which removes the variable. TearDown removes it again for the next
    // test.
    setenv("QHOST_CLK_UNSETTLED", "1", 1);
    const struct timespec deadline = seconds_from_now(0.3);
    clkrate_sample sample;
    EXPECT_FALSE(clkrate_sample_cycles_with_snapshots(&context, portal, &sample, &deadline));
    const struct timespec now = seconds_from_now(0);
    // Compares whole seconds with generous slack, so a busy machine does not fail the test while a
    // sampler that ignores the deadline does.
    EXPECT_LT(now.tv_sec - deadline.tv_sec, 5) << "ended near the deadline";
    // The 30 seconds are fixed wording; the limit that applies is the deadline passed in, here 0.3
    // seconds.
    EXPECT_STREQ(clkrate_failure,
                 "Trace snapshots kept reporting clock-0 rate changes until the 30-second sampling "
                 "limit\nAborting test");
    // The sample keeps the changes it counted even though the call failed.
    EXPECT_GT(sample.changes, 0);
}

} // namespace
