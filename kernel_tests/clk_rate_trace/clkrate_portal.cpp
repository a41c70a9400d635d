/* Command line, test portal protocol, reply parsing and the clock summary. */
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "clkrate.h"

// Talks to a kernel test portal in text: a numbered command is written, one reply is read into
// clkrate_reply, and the parse functions turn reply text into a platform value or a
// clkrate_record. Records given to update_trace_clk_number add up in clkrate_clock_summary, which
// clkrate_print_summary prints. A failed send leaves its reason in clkrate_failure, while the
// parsers report on stderr. This state is global and unlocked, so one thread at a time may use it.
bool clkrate_verbose;
bool clkrate_no_override;
int clkrate_sequence = 1;
char clkrate_reply[CLKRATE_REPLY_SIZE];
char clkrate_failure[CLKRATE_FAILURE_SIZE];
clkrate_summary clkrate_clock_summary;

namespace
{

const char clkrate_platform_format[] = " ACK=\"{SEQ:%d, PLATFORM:%9s}";
// The sequence number is skipped with %* and so not counted, %4m[ allocates the run of '[' and ':'
// after RATE, and %n stores the offset where the list begins. The final '$' follows the last
// conversion and cannot change the result.
const char clkrate_rate_format[] = " ACK=\"{SEQ:%*16[0-9a-fA-FxX], RATE%4m[[:]%n$";
const char clkrate_snapshot_format[] = " ACK=\"{SEQ:%*16[0-9a-fA-FxX], SNAPSHOT_ARRAY%4m[:[]%n$";
const char clkrate_tuple_format[] = " (%lx, %lx, %i, %i)%n$";

/* Blanks and at most one ',' after an item of a list. */
const char *clkrate_skip_separator(const char *text)
{
    while (*text == ' ' || *text == '\t')
    {
        text++;
    }
    return *text == ',' ? text + 1 : text;
}

/* The offset just past the header, or -1 when the header does not match. */
int clkrate_header_end(const char *reply, const char *format)
{
    char *brackets = nullptr;
    int end = -1;
    const int matched = sscanf(reply, format, &brackets, &end);
    free(brackets);
    return matched == 1 && end >= 0 ? end : -1;
}

// The sum is made in 64 bits and then clamped, so a counter stops at the limit instead of
// wrapping: 2147483000 plus 1000 gives 2147483647.
int32_t clkrate_saturating_add(int32_t total, int64_t amount)
{
    const int64_t sum = (int64_t)total + amount;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

void clkrate_add_rate(clkrate_summary_clock *clock, uint64_t rate)
{
    for (uint32_t i = 0; i < clock->rate_count; i++)
    {
        if (clock->rates[i] == rate)
        {
            return;
        }
    }
    if (clock->rate_count < CLKRATE_MAX_RATES)
    {
        clock->rates[clock->rate_count++] = rate;
    }
}

/* ':' before any '=': a message of the portal rather than a reply. */
bool clkrate_is_message(const char *text)
{
    const char *colon = strchr(text, ':');
    const char *equals = strchr(text, '=');
    return colon != nullptr && (equals == nullptr || colon < equals);
}

} // namespace

void clkrate_reset_state(void)
{
    clkrate_verbose = false;
    clkrate_no_override = false;
    clkrate_sequence = 1;
    memset(clkrate_reply, 0, sizeof(clkrate_reply));
    memset(clkrate_failure, 0, sizeof(clkrate_failure));
    memset(&clkrate_clock_summary, 0, sizeof(clkrate_clock_summary));
    memset(&clkrate_rate_buckets, 0, sizeof(clkrate_rate_buckets));
}

// Replaces any earlier text and cuts what does not fit.
void clkrate_set_failure(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(clkrate_failure, sizeof(clkrate_failure), format, args);
    va_end(args);
}

void clkrate_print_usage(const char *program)
{
    printf("  Use case:\n\t%s [-hnvp] [full_path_for_rate_trace_portal]\n\t  -h\toption for printing this "
           "help\n\t  "
           "-n\toption config the app not use rate overide\n\t  -v\toption for verbose mode\n\t  -p "
           "full_path_for_rate_trace_portal\n  If no '-p', the first non-option argument is regarded as the "
           "path, otherwise\n  a default path is assumed: %s\n\n",
           program, CLKRATE_DEFAULT_PORTAL_PATH);
}

// Returns a pointer that the caller must not free. -h and an unusable path end the process here,
// so a returned path contained the end point and existed when checked.
const char *clkrate_get_portal_path(int argc, char **argv)
{
    const char *path = nullptr;
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, "hnvp:")) != -1)
    {
        switch (option)
        {
        case 'h':
            clkrate_print_usage(argv[0]);
            exit(0);
        case 'n':
            clkrate_no_override = true;
            break;
        case 'v':
            clkrate_verbose = true;
            break;
        case 'p':
            path = optarg;
            break;
        case '?':
            if (optopt == 'p')
            {
                clkrate_set_failure("\n\nCommand option -p requires a path argument.\n");
            }
            else
            {
                clkrate_set_failure("\n\nUnknown command option option `-%c'.\n", optopt);
            }
            break;
        default:
            clkrate_set_failure("\n\nUnexped command line parsing error.\n");
            break;
        }
    }
    if (path == nullptr)
    {
        // Only a single leftover argument counts as the path: '-v file' leaves argc 3 and optind
        // 2, so argv[2] is taken, while two leftovers select the default.
        path = argc - optind == 1 ? argv[optind] : CLKRATE_DEFAULT_PORTAL_PATH;
    }
    if (strstr(path, CLKRATE_PORTAL_END_POINT) == nullptr)
    {
        clkrate_set_failure("\n\nThe path: '%s' has no end-point '%s'\n", path, CLKRATE_PORTAL_END_POINT);
        clkrate_print_usage(argv[0]);
        fflush(stdout);
        fprintf(stderr, "TEST FAILED: %s\n", clkrate_failure);
        exit(1);
    }
    if (access(path, F_OK) != 0)
    {
        clkrate_set_failure(
            "Can't find the 'run' entry in : '%s'\nAre you sure the following modules have been "
            "loaded?\nkutf.ko, qarn_kutf_clk_rate_trace_test_portal.ko\n",
            path);
        fprintf(stderr, "TEST FAILED: %s\n", clkrate_failure);
        exit(1);
    }
    return path;
}

// Sends one command and reads one reply, which stays in clkrate_reply for the parsers until the
// next send. Only a reply starting with ACK= counts as success; any other reply is quoted in
// clkrate_failure.
bool clkrate_portal_send(int portal, const char *command)
{
    const int sequence = clkrate_sequence;
    // The number runs from 1 to 255 and then back to 1, and it moves on even when the write fails.
    clkrate_sequence = sequence >= 255 ? 1 : sequence + 1;
    // With '=', up to three digits and the terminator, 27 characters are left for the command;
    // snprintf would cut the end of a longer one.
    char text[32];
    snprintf(text, sizeof(text), "%s=%d", command, sequence);
    if (clkrate_verbose)
    {
        printf("Send_cmd: %s\n", text);
    }
    const size_t length = strlen(text);
    if (write(portal, text, length) != (ssize_t)length)
    {
        clkrate_set_failure("Failed to send '%s=%d", command, sequence);
        return false;
    }
    const ssize_t received = read(portal, clkrate_reply, CLKRATE_REPLY_SIZE - 1);
    if (received <= 0)
    {
        // Empties the buffer so that no caller takes the previous reply for the answer to this
        // command.
        clkrate_reply[0] = '\0';
        clkrate_set_failure("Failed to receive a line (%s%s)", "ACK/NACK for ", command);
        return false;
    }
    clkrate_reply[received] = '\0';
    if (clkrate_verbose)
    {
        printf("Response: %s\n", clkrate_reply);
    }
    if (strncmp(clkrate_reply, "ACK=", 4) == 0)
    {
        return true;
    }
    clkrate_set_failure("Expecting a portal response (ACK for %s)\nBut received %s.\n Aborting test ...",
                        command, clkrate_reply);
    return false;
}

int clkrate_parse_platform(const char *reply)
{
    int sequence = 0;
    char word[10] = {};
    if (sscanf(reply, clkrate_platform_format, &sequence, word) != 2)
    {
        fprintf(stderr, "GET_PLATFORM: no match found in string\n\t'%s'\nfor sscanf format:\n\t'%s'", reply,
                clkrate_platform_format);
        return CLKRATE_PLATFORM_UNKNOWN;
    }
    // %9s stops only at white space or after nine characters, so word can hold closing marks, as
    // in 'GPU}"'. Comparing prefixes ignores them, and an unlisted name gives
    // CLKRATE_PLATFORM_UNKNOWN just as an unreadable reply does.
    if (strncmp(word, "PV", 2) == 0)
    {
        return CLKRATE_PLATFORM_PV;
    }
    if (strncmp(word, "PTM", 3) == 0)
    {
        return CLKRATE_PLATFORM_PTM;
    }
    if (strncmp(word, "GPU", 3) == 0)
    {
        return CLKRATE_PLATFORM_GPU;
    }
    return CLKRATE_PLATFORM_UNKNOWN;
}

// Fills rate, count and gpu_idle from a reply. The record is cleared first, so a value put in kind
// before the call is lost. On false it may be partly filled.
bool clkrate_parse_rate_record(const char *reply, clkrate_record *record)
{
    memset(record, 0, sizeof(*record));
    const int header = clkrate_header_end(reply, clkrate_rate_format);
    if (header < 0)
    {
        fprintf(stderr, "RATE_RECORD: no match found in string\n\t'%s'\nfor sscanf format:\n\t'%s'", reply,
                clkrate_rate_format);
        return false;
    }
    const char *text = reply + header;
    int count = 0;
    // For '0x1c9c380, 0x2faf080]' the first pass stores 30000000 and steps 9 characters and a
    // comma on, the second stores 50000000, and the third stops at ']'.
    for (;;)
    {
        unsigned long rate = 0;
        int used = 0;
        if (sscanf(text, " %lx%n", &rate, &used) != 1)
        {
            break;
        }
        // Clocks beyond the array are counted but not stored, so count can exceed
        // CLKRATE_MAX_CLOCKS and readers of rate must limit their index.
        if (count < CLKRATE_MAX_CLOCKS)
        {
            record->rate[count] = rate;
        }
        count++;
        text = clkrate_skip_separator(text + used);
    }
    if (count == 0)
    {
        fprintf(stderr, "RATE_RECORD: no clocks reported back:\n\t'%s'\n", reply);
        return false;
    }
    record->count = count;
    const char *idle = strstr(reply + header, "GPU_IDLE:");
    int idle_value = 0;
    if (idle == nullptr || sscanf(idle, "GPU_IDLE:%d", &idle_value) != 1)
    {
        fprintf(stderr, "RATE_RECORD: no GPU_IDLE field in:\n\t'%s'\n", reply);
        return false;
    }
    record->gpu_idle = idle_value > 0 ? 1 : 0;
    return true;
}

// Works like clkrate_parse_rate_record, also in clearing kind and counting surplus clocks, but
// each item is two hex rates and two counts in parentheses.
bool clkrate_parse_snapshot_record(const char *reply, clkrate_record *record)
{
    memset(record, 0, sizeof(*record));
    const int header = clkrate_header_end(reply, clkrate_snapshot_format);
    if (header < 0)
    {
        fprintf(stderr, "SNAPSHOT_RECORD: no match found in string\n\t'%s'\nfor sscanf format:\n\t'%s'",
                reply, clkrate_snapshot_format);
        return false;
    }
    const char *text = reply + header;
    int count = 0;
    for (;;)
    {
        unsigned long first = 0;
        unsigned long second = 0;
        int first_count = 0;
        int second_count = 0;
        // sscanf returns 4 even when the closing ')' is missing, as that comes after the last
        // counted conversion. %n is reached only past it, so a value still at -1 shows an
        // incomplete item.
        int used = -1;
        if (sscanf(text, clkrate_tuple_format, &first, &second, &first_count, &second_count, &used) != 4 ||
            used < 0)
        {
            break;
        }
        if (count < CLKRATE_MAX_CLOCKS)
        {
            record->snapshot[count] = {first, second, first_count, second_count};
        }
        count++;
        text = clkrate_skip_separator(text + used);
    }
    if (count == 0)
    {
        fprintf(stderr, "SNAPSHOT_RECORD: no clocks reported back:\n\t'%s'\n", reply);
        return false;
    }
    record->count = count;
    return true;
}

void update_trace_clk_number(const clkrate_record *record)
{
    clkrate_summary *summary = &clkrate_clock_summary;
    if (record->kind != CLKRATE_RECORD_TRACE && record->kind != CLKRATE_RECORD_SNAPSHOT)
    {
        return;
    }
    const int clocks = record->count < CLKRATE_MAX_CLOCKS ? record->count : CLKRATE_MAX_CLOCKS;
    for (int i = 0; i < clocks; i++)
    {
        clkrate_summary_clock *clock = &summary->clocks[i];
        if (record->kind == CLKRATE_RECORD_TRACE)
        {
            clkrate_add_rate(clock, record->rate[i]);
            continue;
        }
        const clkrate_snapshot_clock &snapshot = record->snapshot[i];
        clkrate_add_rate(clock, snapshot.first_rate);
        clkrate_add_rate(clock, snapshot.second_rate);
        clock->events =
            clkrate_saturating_add(clock->events, (int64_t)snapshot.first_count + snapshot.second_count);
    }
    if (summary->count_seen && summary->last_count != record->count)
    {
        fprintf(stderr, "%s-Warn: unexpected number of clocks change, %d => %d", "update_trace_clk_number",
                summary->last_count, record->count);
    }
    summary->count_seen = true;
    summary->last_count = record->count;
    // recorded follows the latest count, downwards too, until it reaches CLKRATE_MAX_CLOCKS, and
    // from then on it stays there. The limit keeps the loops in clkrate_print_summary inside the
    // clocks array.
    if (summary->recorded < CLKRATE_MAX_CLOCKS && summary->recorded != record->count)
    {
        summary->recorded = record->count < CLKRATE_MAX_CLOCKS ? record->count : CLKRATE_MAX_CLOCKS;
    }
}

// Reads until end of file or an error. Mode 0 prints messages to stdout and drops replies; any
// other mode prints NACKs to stderr and appends messages other than passes to clkrate_failure.
void clkrate_drain_portal(int portal, int mode)
{
    char text[CLKRATE_REPLY_SIZE];
    for (;;)
    {
        const ssize_t received = read(portal, text, CLKRATE_REPLY_SIZE - 1);
        if (received <= 0)
        {
            return;
        }
        text[received] = '\0';
        if (mode == 0)
        {
            if (clkrate_is_message(text))
            {
                printf("\nPortal message: %s\n", text);
            }
            continue;
        }
        if (strncmp(text, "NACK=", 5) == 0)
        {
            fprintf(stderr, "%s\n", text);
        }
        else if (clkrate_is_message(text) && strncmp(text, "KUTF_RESULT_PASS:", 17) != 0)
        {
            const size_t length = strlen(clkrate_failure);
            if (length >= CLKRATE_FAILURE_SIZE - 1)
            {
                fprintf(stderr, "\nPortal message: %s\n", text);
            }
            else
            {
                /* What does not fit is cut; the text stays terminated. */
                snprintf(clkrate_failure + length, CLKRATE_FAILURE_SIZE - length, "\nPortal message: %s",
                         text);
            }
        }
    }
}

// Does not go through clkrate_portal_send, whose own errors would replace the reason already in
// clkrate_failure. The acknowledgement is not checked, and the drain adds late messages to that
// reason.
void clkrate_close_portal(int portal)
{
    const char command[] = "CLOSE_PORTAL=0";
    if (clkrate_verbose)
    {
        printf("Send_cmd: %s\n", command);
    }
    if (write(portal, command, strlen(command)) != (ssize_t)strlen(command))
    {
        fprintf(stderr, "Failed to send 'CLOSE_PORTAL=0'\n");
    }
    clkrate_drain_portal(portal, 1);
}

void clkrate_print_summary(void)
{
    const clkrate_summary *summary = &clkrate_clock_summary;
    printf("\n====== Summary Info on Clock Trace Data =======\n");
    printf("Number of clocks: %d\n", summary->last_count);
    printf("Observed rate (clock index, rate-kHz array in [ ])\n");
    for (int i = 0; i < summary->recorded; i++)
    {
        const clkrate_summary_clock *clock = &summary->clocks[i];
        printf("    clock-%d: [", i);
        if (clock->rate_count == 0)
        {
            printf(" ]\n");
        }
        for (uint32_t r = 0; r < clock->rate_count; r++)
        {
            // Whole kHz, remainder dropped: 30000000 prints as 30000. The last rate gets the
            // bracket instead of a comma.
            printf(r + 1 < clock->rate_count ? " %lu," : " %lu ]\n", (unsigned long)(clock->rates[r] / 1000));
        }
    }
    printf("Observed rate change events for %d recorded-clocks in [ ]\n", summary->recorded);
    // The closing bracket is printed with the last item, so with no clocks the opening one has to
    // be left out.
    if (summary->recorded > 0)
    {
        printf("    [");
        for (int i = 0; i < summary->recorded; i++)
        {
            printf(i + 1 < summary->recorded ? " %d," : " %d ]\n", summary->clocks[i].events);
        }
    }
    printf("========= End of Summary ==========\n\n");
}
