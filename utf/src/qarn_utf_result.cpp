/* Result set: recording, console details, benchmark consolidation, summary and XML report. */

#include "qarn_utf_internal.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace
{
const uint64_t ns_per_ms = 1000000ull;
const uint64_t ns_per_second = 1000000000ull;

// Indexed by the consolidation method, so the order has to follow the numbering of the
// QARN_UTF_CONSOLIDATE_ constants: the same number picks the calculation in
// qarn_utf_benchmark_statistics and the label printed in front of its figure.
const char *const method_names[] = {"Mean", "Median", "Min", "Max", "Best"};

bool is_benchmark_kind(int32_t kind)
{
    return kind == QARN_UTF_RESULT_BENCHMARK || kind == QARN_UTF_RESULT_BENCHMARK_STATS;
}

/* Whether the message mask shows a result of this kind. */
bool kind_shown(int32_t kind, uint32_t mask)
{
    // Benchmark results are shown whatever the mask says.
    if (is_benchmark_kind(kind))
    {
        return true;
    }
    if (kind == QARN_UTF_RESULT_SKIP)
    {
        return (mask & QARN_UTF_MESSAGE_SKIP) != 0;
    }
    // The mask bit is derived from the kind's number, so the message bits for pass to abort must
    // sit at the positions given by the kinds. The range test also keeps negative or oversized
    // kinds out of the shift, where they would be undefined.
    if (kind >= QARN_UTF_RESULT_PASS && kind <= QARN_UTF_RESULT_ABORT)
    {
        return (mask & (1u << kind)) != 0;
    }
    return false;
}

// Guards the %s arguments and the strcmp, strchr and XML calls, none of which accept a null
// pointer.
const char *text_or_empty(const char *text)
{
    return text != NULL ? text : "";
}

int compare_floats(const void *left, const void *right)
{
    const float a = *static_cast<const float *>(left);
    const float b = *static_cast<const float *>(right);
    return (a > b) - (a < b);
}

/* ---- XML output ---- */

/* Buffers escaped text for the platform library's file output. */
struct xml_writer
{
    qarn_tpi_file *file;
    char buffer[256];
    size_t length;
};

// Must run before anything is written to the file directly, and once after the last put; text
// still in the buffer would otherwise land out of order or be missing.
void xml_flush(xml_writer *writer)
{
    writer->buffer[writer->length] = '\0';
    qarn_tpi_fputs(writer->buffer, writer->file);
    writer->length = 0;
}

void xml_put(xml_writer *writer, const char *text)
{
    for (; *text != '\0'; ++text)
    {
        // One byte stays reserved for the terminator that xml_flush writes at buffer[length]. With
        // 256 bytes, the flush comes once 255 characters are held.
        if (writer->length + 1 >= sizeof(writer->buffer))
        {
            xml_flush(writer);
        }
        writer->buffer[writer->length++] = *text;
    }
}

/* Characters that XML 1.0 does not allow anywhere become '?'. */
bool xml_forbidden(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Escapes both quote characters, so the value can stand between either kind. Tab, newline and
// carriage return are written as character references because an XML parser turns the literal
// characters into spaces inside attributes. Bytes from 0x80 up pass unchanged, which keeps UTF-8
// text intact.
void xml_put_attribute(xml_writer *writer, const char *text)
{
    char one[2] = {0, 0};
    for (; *text != '\0'; ++text)
    {
        const unsigned char c = static_cast<unsigned char>(*text);
        switch (c)
        {
        case '&':
            xml_put(writer, "&amp;");
            break;
        case '<':
            xml_put(writer, "&lt;");
            break;
        case '>':
            xml_put(writer, "&gt;");
            break;
        case '\'':
            xml_put(writer, "&apos;");
            break;
        case '"':
            xml_put(writer, "&quot;");
            break;
        case '\t':
            xml_put(writer, "&#9;");
            break;
        case '\n':
            xml_put(writer, "&#10;");
            break;
        case '\r':
            xml_put(writer, "&#13;");
            break;
        default:
            one[0] = xml_forbidden(c) ? '?' : static_cast<char>(c);
            xml_put(writer, one);
            break;
        }
    }
}

/* CDATA content; an embedded "]]>" is split over two sections. */
void xml_put_cdata(xml_writer *writer, const char *text)
{
    char one[2] = {0, 0};
    for (; *text != '\0'; ++text)
    {
        if (strncmp(text, "]]>", 3) == 0)
        {
            // The first section ends after "]]" and a new one opens before ">", so the terminator
            // never appears whole within the content. For "a]]>b" a reader gets the same text
            // back. Adding 2 here and 1 in the loop header skips the three characters consumed.
            xml_put(writer, "]]]]><![CDATA[>");
            text += 2;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*text);
        one[0] = xml_forbidden(c) ? '?' : static_cast<char>(c);
        xml_put(writer, one);
    }
}
} // namespace

const char *qarn_utf_result_kind_name(int32_t kind)
{
    switch (kind)
    {
    case QARN_UTF_RESULT_BENCHMARK:
    case QARN_UTF_RESULT_BENCHMARK_STATS:
        return "Benchmark";
    case QARN_UTF_RESULT_SKIP:
        return "Skip";
    case QARN_UTF_RESULT_PASS:
        return "Pass";
    case QARN_UTF_RESULT_DEBUG:
        return "Debug";
    case QARN_UTF_RESULT_INFO:
        return "Info";
    case QARN_UTF_RESULT_WARN:
        return "Warn";
    case QARN_UTF_RESULT_FAIL:
        return "Fail";
    case QARN_UTF_RESULT_FATAL:
        return "Fatal";
    case QARN_UTF_RESULT_ABORT:
        return "Abort";
    default:
        return "";
    }
}

// The set structure lives in the caller's pool, while its results, messages and fixture names go
// into a second pool inside the set. The set therefore has to be destroyed before the caller's
// pool ends. If the inner pool cannot be set up, the structure's memory simply stays with the
// caller's pool.
qarn_utf_result_set *qarn_utf_result_set_create(qarn_utf_mempool *pool)
{
    qarn_utf_result_set *set = static_cast<qarn_utf_result_set *>(qarn_utf_mempool_alloc(pool, sizeof(*set)));
    if (set == NULL)
    {
        qarn_utf_printf("Resultset mempool allocation failed\n");
        return NULL;
    }
    memset(set, 0, sizeof(*set));
    if (!qarn_utf_mempool_init(&set->pool, 1024))
    {
        qarn_utf_printf("Resultset mempool init failed\n");
        return NULL;
    }
    set->start_time = qarn_tpi_get_time_ns();
    set->fixture_name = "";
    return set;
}

// Ends only the inner pool, which invalidates every result and text taken from it; the structure
// itself goes when the pool given to create is ended.
void qarn_utf_result_set_destroy(qarn_utf_result_set *set)
{
    if (set != NULL)
    {
        qarn_utf_mempool_term(&set->pool);
    }
}

void qarn_utfp_print_result_line(const qarn_utf_result *result)
{
    qarn_utf_report_printf("%s: S:{%s} T:{%s [0x%.4x]} F:{%s [0x%.2x]} D:{%d} - %s\n",
                           qarn_utf_result_kind_name(result->kind), text_or_empty(result->suite_name),
                           text_or_empty(result->test_name), result->test_id,
                           text_or_empty(result->fixture_name), result->fixture_index,
                           static_cast<int>(result->duration), text_or_empty(result->message));
}

// The other add functions end up here. It takes a zeroed result from the set's pool, fills it,
// appends it to the list and updates the kind count. The suite and test names are stored as
// pointers, not copied, so they must stay valid until the set has been reported. A failed result
// allocation drops the result, and it is not counted either.
void qarn_utfp_result_add_at_v(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                               uint32_t fixture_index, int32_t kind, int32_t higher_is_better, uint64_t now,
                               const char *format, va_list args, float value)
{
    if (set == NULL)
    {
        return;
    }
    qarn_utf_result *result =
        static_cast<qarn_utf_result *>(qarn_utf_mempool_alloc(&set->pool, sizeof(*result)));
    if (result == NULL)
    {
        qarn_utf_printf("Result allocation failed\n");
        return;
    }
    memset(result, 0, sizeof(*result));
    result->suite = suite;
    result->suite_name = suite != NULL ? suite->name : "";
    result->test_name = test != NULL ? test->name : "";
    result->test_id = test != NULL ? test->id : 0;
    result->fixture_index = fixture_index;
    result->fixture_name = set->fixture_name;
    result->kind = kind;

    // The suite's own test_spec takes precedence; results without a suite, or with a suite that
    // has none, use the global one, and failing that the default mask.
    const qarn_utf_test_spec *spec =
        suite != NULL && suite->test_spec != NULL ? suite->test_spec : qarn_utf_current_test_spec;
    const uint32_t mask = spec != NULL ? spec->message_mask : QARN_UTF_MESSAGE_DEFAULT;
    result->message = "";
    // Formatting is skipped for kinds the mask hides, which saves pool memory. The text cannot be
    // recovered later: a report with a wider mask prints such a result with an empty message.
    if (format != NULL && kind_shown(kind, mask))
    {
        char *message = qarn_utf_mempool_vsprintf(&set->pool, format, args);
        if (message != NULL)
        {
            result->message = message;
        }
        else
        {
            qarn_utf_printf("Result message allocation failed\n");
        }
    }

    result->value = value;
    if (test != NULL)
    {
        // Whole milliseconds since the test began: a start of 2000000 ns and a reading of 5900000
        // ns give 3. A reading earlier than the start gives 0 instead of wrapping to a huge
        // unsigned value.
        result->duration =
            static_cast<uint32_t>(now >= test->start_time ? (now - test->start_time) / ns_per_ms : 0);
    }
    result->higher_is_better = higher_is_better;

    if (set->last_result != NULL)
    {
        set->last_result->next = result;
    }
    else
    {
        set->first_result = result;
    }
    set->last_result = result;
    // Counted whether or not the mask shows the kind, since the summary works from these counts.
    // The range test protects the array from unknown kinds.
    if (kind >= 0 && kind < QARN_UTF_KIND_COUNT)
    {
        set->kind_counts[kind]++;
    }

    // In unbuffered mode the line appears at once, so it is already out if the test crashes before
    // the report.
    if (spec != NULL && (spec->run_flags & QARN_UTF_RUN_FLAG_NO_BUFFER) != 0 && kind_shown(kind, mask))
    {
        qarn_utfp_print_result_line(result);
    }
}

void qarn_utf_result_add_v(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                           uint32_t fixture_index, int32_t kind, int32_t higher_is_better, const char *format,
                           va_list args, float value)
{
    /* Only a result of a test has a duration, measured from the test's start time. */
    const uint64_t now = test != NULL ? qarn_tpi_get_time_ns() : 0;
    qarn_utfp_result_add_at_v(set, suite, test, fixture_index, kind, higher_is_better, now, format, args,
                              value);
}

void qarn_utfp_result_add_at(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                             uint32_t fixture_index, int32_t kind, int32_t higher_is_better, uint64_t now,
                             const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utfp_result_add_at_v(set, suite, test, fixture_index, kind, higher_is_better, now, format, args,
                              0.0f);
    va_end(args);
}

void qarn_utf_result_add(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                         uint32_t fixture_index, int32_t kind, int32_t higher_is_better, float value,
                         const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_result_add_v(set, suite, test, fixture_index, kind, higher_is_better, format, args, value);
    va_end(args);
}

const char *qarn_utf_result_set_fixture_name(qarn_utf_result_set *set)
{
    return set != NULL && set->fixture_name != NULL ? set->fixture_name : "";
}

// Results store the name pointer that is current when they are recorded. A new name gets new pool
// memory and leaves the old text alone, so earlier results keep the name they were recorded under.
// On failure the name becomes empty rather than staying at the previous fixture's.
void qarn_utf_result_set_fixture_name_v(qarn_utf_result_set *set, const char *format, va_list args)
{
    if (set == NULL)
    {
        return;
    }
    char *name = qarn_utf_mempool_vsprintf(&set->pool, format, args);
    if (name == NULL)
    {
        qarn_utf_printf("Fixture name allocation failed\n");
        set->fixture_name = "";
        return;
    }
    set->fixture_name = name;
}

// The text belongs to the set's pool: callers must not free it, and it lasts until the set is
// destroyed.
char *qarn_utf_result_set_sprintf(qarn_utf_result_set *set, const char *format, ...)
{
    if (set == NULL)
    {
        return NULL;
    }
    va_list args;
    va_start(args, format);
    char *text = qarn_utf_mempool_vsprintf(&set->pool, format, args);
    va_end(args);
    return text;
}

// Sorts the caller's array in place, so the original order of the values is lost; minimum, maximum
// and median are then read by position. The result argument matters only for the best method,
// where it tells whether the highest or the lowest value wins; without one the lowest does. An
// empty array gives 0, and an unknown method gives the mean.
float qarn_utf_benchmark_statistics(float *values, uint32_t count, uint32_t method,
                                    const qarn_utf_result *result)
{
    if (values == NULL || count == 0)
    {
        return 0.0f;
    }
    qsort(values, count, sizeof(values[0]), compare_floats);
    switch (method)
    {
    case QARN_UTF_CONSOLIDATE_MEDIAN:
        if (count % 2 != 0)
        {
            return values[count / 2];
        }
        // An even count has two middle values: for 1, 2, 4, 9 these are at indices 1 and 2, giving
        // (2 + 4) / 2 = 3.
        return (values[count / 2 - 1] + values[count / 2]) / 2.0f;
    case QARN_UTF_CONSOLIDATE_MIN:
        return values[0];
    case QARN_UTF_CONSOLIDATE_MAX:
        return values[count - 1];
    case QARN_UTF_CONSOLIDATE_BEST:
        return result != NULL && result->higher_is_better ? values[count - 1] : values[0];
    case QARN_UTF_CONSOLIDATE_MEAN:
    default:
    {
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i)
        {
            sum += values[i];
        }
        return sum / static_cast<float>(count);
    }
    }
}

// Folds the repeats of each benchmark into its first result. With 3 repeats, the list A1 B1 A2 B2
// A3 B3 becomes A1 B1, each with a message computed from its three values. The later results are
// unlinked, but their memory stays in the pool and the kind counts are not reduced. Only the
// message receives the figure; the value field keeps the first reading.
void qarn_utf_result_set_consolidate(qarn_utf_result_set *set)
{
    if (set == NULL || set->benchmark_repeats < 2)
    {
        return;
    }
    const uint32_t repeats = set->benchmark_repeats;
    float *values = static_cast<float *>(qarn_tpi_alloc(sizeof(float) * repeats));
    if (values == NULL)
    {
        qarn_utf_printf("UTF: Failed to allocate storage for benchmark result consolidation");
        return;
    }
    // Keeps the index inside method_names; an unknown method falls back to entry 0.
    const uint32_t method = set->consolidation_method < 5 ? set->consolidation_method : 0;

    for (qarn_utf_result *first = set->first_result; first != NULL; first = first->next)
    {
        if (!is_benchmark_kind(first->kind))
        {
            continue;
        }
        uint32_t gathered = 0;
        values[gathered++] = first->value;
        qarn_utf_result *previous = first;
        qarn_utf_result *candidate = first->next;
        // Stopping at the repeat count keeps writes inside the values array. Further matches stay
        // in the list and form a group of their own when the outer loop reaches them, so six
        // matches with 3 repeats leave two results.
        while (candidate != NULL && gathered < repeats)
        {
            const bool same =
                candidate->kind == first->kind && candidate->test_id == first->test_id &&
                candidate->fixture_index == first->fixture_index &&
                strcmp(text_or_empty(candidate->suite_name), text_or_empty(first->suite_name)) == 0;
            if (same)
            {
                values[gathered++] = candidate->value;
                // previous stays where it is after an unlink, because its next pointer already
                // leads to the following candidate. If the tail was removed, last_result has to
                // move back, or later additions would be chained to a result outside the list.
                previous->next = candidate->next;
                if (set->last_result == candidate)
                {
                    set->last_result = previous;
                }
            }
            else
            {
                previous = candidate;
            }
            candidate = previous->next;
        }

        const float figure = qarn_utf_benchmark_statistics(values, gathered, method, first);
        // Whatever follows the first comma of the old message is carried over: with the mean
        // method and a figure of 3, "2.5, ns" becomes "Mean: 3.000000, ns". The pointer refers to
        // the old text, which the pool keeps, so it is still valid while the new one is formatted.
        const char *comma = strchr(text_or_empty(first->message), ',');
        char *message = qarn_utf_result_set_sprintf(set, "%s: %1.6f%s", method_names[method],
                                                    static_cast<double>(figure), comma != NULL ? comma : "");
        if (message == NULL)
        {
            qarn_utf_printf("Result message allocation failed\n");
            first->message = "";
        }
        else
        {
            first->message = message;
        }
    }
    qarn_tpi_free(values);
}

// Returns the highest kind found, with pass as the floor, and counts hidden results too, so
// masking the output does not change the outcome. Repeats are consolidated before the walk, which
// therefore prints one line per benchmark group. A missing set is reported as fatal.
int32_t qarn_utf_result_set_print_details(qarn_utf_result_set *set, uint32_t message_mask)
{
    if (set == NULL)
    {
        return QARN_UTF_RESULT_FATAL;
    }
    qarn_utf_report_printf(QARN_UTFP_RULE);
    qarn_utf_report_printf("UTF: Result Details\n");
    qarn_utf_report_printf(QARN_UTFP_RULE);
    qarn_utf_result_set_consolidate(set);

    int32_t worst = QARN_UTF_RESULT_PASS;
    for (const qarn_utf_result *result = set->first_result; result != NULL; result = result->next)
    {
        if (kind_shown(result->kind, message_mask))
        {
            qarn_utfp_print_result_line(result);
        }
        if (result->kind > worst)
        {
            worst = result->kind;
        }
    }
    return worst;
}

void qarn_utf_result_set_print_summary(qarn_utf_result_set *set, uint32_t message_mask)
{
    if (set == NULL || (message_mask & QARN_UTF_MESSAGE_SUMMARY) == 0)
    {
        return;
    }
    qarn_utf_report_printf(QARN_UTFP_RULE);
    qarn_utf_report_printf("UTF: Result Summary\n");
    qarn_utf_report_printf(QARN_UTFP_RULE);
    const qarn_utf_test_spec *spec = qarn_utf_current_test_spec;
    if (spec != NULL && (spec->run_flags & QARN_UTF_RUN_FLAG_RESFAIL) != 0)
    {
        qarn_utf_report_printf(
            "WARNING: Resfail enabled, tests may fail but must not\ncrash or cause the program "
            "to otherwise lock up\n");
        qarn_utf_report_printf(QARN_UTFP_RULE);
    }

    const uint32_t *counts = set->kind_counts;
    const int32_t listed[] = {QARN_UTF_RESULT_FAIL, QARN_UTF_RESULT_FATAL, QARN_UTF_RESULT_ABORT};
    if (counts[QARN_UTF_RESULT_WARN] != 0)
    {
        qarn_utf_report_printf("  %-4d assertion%s %s\n", static_cast<int>(counts[QARN_UTF_RESULT_WARN]),
                               counts[QARN_UTF_RESULT_WARN] == 1 ? "" : "s", "Warn");
    }
    if (counts[QARN_UTF_RESULT_WARN] != 0 || counts[QARN_UTF_RESULT_FAIL] != 0 ||
        counts[QARN_UTF_RESULT_FATAL] != 0)
    {
        for (int32_t kind : listed)
        {
            if (counts[kind] != 0)
            {
                qarn_utf_report_printf("  %-4d assertion%s %s\n", static_cast<int>(counts[kind]),
                                       counts[kind] == 1 ? "" : "s", qarn_utf_result_kind_name(kind));
            }
        }
    }
    else
    {
        qarn_utf_report_printf("  All assertions passed\n");
    }
    qarn_utf_report_printf("\n");

    if (set->tests_considered == set->tests_passed)
    {
        qarn_utf_report_printf("  All %d tests passed\n", static_cast<int>(set->tests_considered));
    }
    else
    {
        qarn_utf_report_printf("  %-4u tests considered\n", set->tests_considered);
        qarn_utf_report_printf("  %-4u tests passed\n", set->tests_passed);
        qarn_utf_report_printf("  %-4u tests skipped\n", set->tests_skipped);
        qarn_utf_report_printf("  %-4u tests expected to fail\n", set->tests_expected_to_fail);
        // Failures are derived, not counted: 10 considered, 7 passed and 2 skipped leave 1. Passed
        // and skipped must not overlap or exceed the total, or the unsigned subtraction wraps.
        qarn_utf_report_printf("  %-4u tests failed\n",
                               set->tests_considered - set->tests_passed - set->tests_skipped);
    }
    qarn_utf_report_printf("\n");

    if (set->suites_considered == set->suites_passed)
    {
        qarn_utf_report_printf("  All %u suites passed\n", set->suites_considered);
    }
    else
    {
        qarn_utf_report_printf("  %-4u suites considered\n", set->suites_considered);
        qarn_utf_report_printf("  %-4u suites did not pass\n", set->suites_considered - set->suites_passed);
    }
    qarn_utf_report_printf("\n");

    const uint64_t seconds = (qarn_tpi_get_time_ns() - set->start_time) / ns_per_second;
    // Splits whole seconds, so 125 seconds are printed as 2m 5s.
    qarn_utf_report_printf("  Run time %lum %lus\n", static_cast<unsigned long>(seconds / 60),
                           static_cast<unsigned long>(seconds % 60));
    qarn_utf_report_printf(QARN_UTFP_RULE);
}

// Does nothing unless the global test_spec names a report file, which is opened relative to the
// working directory and overwritten. Each result left in the list becomes a testcase element, so a
// test that recorded three results appears three times.
void qarn_utf_result_set_write_xml(qarn_utf_result_set *set)
{
    const qarn_utf_test_spec *spec = qarn_utf_current_test_spec;
    if (set == NULL || spec == NULL || spec->xml_report_name == NULL)
    {
        return;
    }
    qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_CWD, spec->xml_report_name, "w");
    if (file == NULL)
    {
        qarn_utf_printf("UTF: Failed to open XML report file \"%s\"\n", spec->xml_report_name);
        return;
    }

    const uint32_t errors = set->tests_considered - set->tests_passed - set->tests_skipped;
    const uint64_t seconds = (qarn_tpi_get_time_ns() - set->start_time) / ns_per_second;
    char timestamp[64] = "";
    const time_t now = time(NULL);
    struct tm local;
    // If the local time cannot be determined, the timestamp attribute stays empty.
    if (localtime_r(&now, &local) != NULL)
    {
        strftime(timestamp, sizeof(timestamp), "%Y-%m-%d %H:%M:%S", &local);
    }

    qarn_tpi_fprintf(file, "<testsuites>\n");
    qarn_tpi_fprintf(
        file, "   <testsuite name='%s' errors='%u' tests='%u' failures='%u' time='%f' timestamp='%s'>\n",
        "UTF", errors, set->tests_considered, errors, static_cast<double>(seconds), timestamp);
    qarn_tpi_fprintf(file, "      <properties>\n");
    qarn_tpi_fprintf(file, "         <property name='vendor' value='QOR' />\n");
    qarn_tpi_fprintf(file, "      </properties>\n");

    xml_writer writer;
    writer.file = file;
    writer.length = 0;
    for (const qarn_utf_result *result = set->first_result; result != NULL; result = result->next)
    {
        xml_put(&writer, "      <testcase classname='");
        xml_put_attribute(&writer, text_or_empty(result->suite_name));
        xml_put(&writer, "' name='");
        xml_put_attribute(&writer, text_or_empty(result->test_name));
        // The next line goes straight to the file, so the buffered start of the element has to be
        // written first.
        xml_flush(&writer);
        // Durations are held in milliseconds and written in seconds: 1500 becomes 1.500000.
        qarn_tpi_fprintf(file, "' time='%f'>", static_cast<double>(result->duration) / 1000.0);
        if (result->kind >= QARN_UTF_RESULT_FAIL && result->kind <= QARN_UTF_RESULT_ABORT)
        {
            xml_put(&writer, "         <failure message='Test Failure'> <![CDATA[ ");
            xml_put_cdata(&writer, text_or_empty(result->message));
            xml_put(&writer, " ]]> </failure>");
        }
        xml_put(&writer, "      </testcase>\n");
        xml_flush(&writer);
    }
    qarn_tpi_fprintf(file, "   </testsuite>\n");
    qarn_tpi_fprintf(file, "</testsuites>\n");
    qarn_tpi_fclose(file);
}

// The order matters: printing the details consolidates the benchmark repeats in the list, and the
// XML report then walks that shortened list. The summary and the XML writer both accept a null
// set, so in that case only the fatal result comes back.
int32_t qarn_utf_result_set_report(qarn_utf_result_set *set, uint32_t message_mask)
{
    const int32_t worst = qarn_utf_result_set_print_details(set, message_mask);
    qarn_utf_result_set_print_summary(set, message_mask);
    qarn_utf_result_set_write_xml(set);
    return worst;
}
