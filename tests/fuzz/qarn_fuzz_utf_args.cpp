/* The framework's command line: NUL-separated words from the input, parsed with a program
 * parser that takes every word the framework does not know (so no word ends the process).
 * Words that end it on purpose (help) or act outside the process (crash handlers, files) are
 * left out. The last list option's count must be its '|' count plus one. */

#include "qarn_utf.h"
#include "qarn_utf_internal.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
void check(bool condition)
{
    if (!condition)
    {
        abort();
    }
}

bool take_every_word(qarn_utf_test_spec *spec, qarn_utf_mempool *pool, const char *word)
{
    (void)spec;
    if (word != NULL)
    {
        /* Programs keep what they accept in the argument pool. */
        check(qarn_utf_mempool_alloc(pool, strlen(word) % 300) != NULL);
    }
    return true;
}

bool left_out(const std::string &word)
{
    if (word.empty() || word == "--help" || word.compare(0, 12, "--backtrace=") == 0 ||
        word.compare(0, 10, "--csv-out=") == 0)
    {
        return true;
    }
    return word[0] == '-' && word[1] != '-' && word.find('h') != std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
    {
        return 0;
    }
    std::vector<std::string> words = {"qarn_fuzz_utf_args"};
    std::string current;
    for (size_t i = 0; i <= size; ++i)
    {
        if (i == size || data[i] == '\0')
        {
            if (!left_out(current) && words.size() < 64)
            {
                words.push_back(current);
            }
            current.clear();
        }
        else
        {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<char *> argv;
    for (std::string &word : words)
    {
        argv.push_back(&word[0]);
    }
    argv.push_back(NULL);

    /* Lists are split in place: what the last --suite-list= should give, measured first. */
    int64_t expected_suites = -1;
    for (const std::string &word : words)
    {
        if (word.compare(0, 13, "--suite-list=") == 0 && word.size() > 13)
        {
            expected_suites = 1;
            for (char c : word.substr(13))
            {
                expected_suites += c == '|';
            }
        }
    }

    qarn_utf_test_spec spec;
    memset(&spec, 0, sizeof(spec));
    spec.argc = static_cast<int32_t>(words.size());
    spec.argv = argv.data();
    qarn_utf_current_test_spec = &spec;
    check(qarn_utf_mempool_init(&spec.arg_pool, 256));
    check(qarn_utfp_parse_arguments(&spec, take_every_word, NULL));
    if (expected_suites >= 0)
    {
        check(spec.suite_list_count == static_cast<uint32_t>(expected_suites));
        for (uint32_t i = 0; spec.suite_list != NULL && i < spec.suite_list_count; ++i)
        {
            check(spec.suite_list[i] != NULL);
        }
    }
    check(spec.list_mode >= 0 && spec.list_mode <= 3);
    qarn_utfp_free_lists(&spec);
    qarn_utf_mempool_term(&spec.arg_pool);
    qarn_utf_current_test_spec = NULL;
    return 0;
}
