#ifndef QARN_TEST_SCRATCH_H
#define QARN_TEST_SCRATCH_H

/* Private temporary directories for tests, and whole-stream reads. */

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

/* Creates /tmp/qarn_<tag>_XXXXXX; an empty path when it cannot. */
inline std::string qarn_test_make_scratch_dir(const char *tag)
{
    std::string pattern = std::string("/tmp/qarn_") + tag + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == NULL)
    {
        return std::string();
    }
    return pattern;
}

/* Removes the directory and everything below it; true when all of it went. */
inline bool qarn_test_remove_tree(const std::string &path)
{
    auto remove_entry = [](const char *entry, const struct stat *, int, struct FTW *) -> int
    { return remove(entry) == 0 ? 0 : -1; };
    return nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

/* Everything in the stream from its start, as text. The stream stays open. */
inline std::string qarn_test_read_stream(FILE *file)
{
    std::string text;
    rewind(file);
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
    {
        text.append(chunk, got);
    }
    return text;
}

#endif
