/* Runs a fuzz target over files and directories of inputs without libFuzzer, so that every
 * build (any compiler, any sanitizer, under qemu) replays the corpus and its reproducers. */

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace
{
bool run_file(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL)
    {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    int c;
    while ((c = getc(file)) != EOF)
    {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    /* A copy of exactly the input's size, so a read past its end is seen by the sanitizers. */
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? NULL : exact.data(), exact.size());
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != NULL)
    {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        struct stat info;
        if (stat(argv[i], &info) != 0)
        {
            fprintf(stderr, "no such input: %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(info.st_mode))
        {
            inputs += run_file(argv[i]) ? 1 : 0;
            continue;
        }
        DIR *dir = opendir(argv[i]);
        if (dir == NULL)
        {
            return 1;
        }
        std::vector<std::string> names;
        while (const dirent *entry = readdir(dir))
        {
            if (entry->d_name[0] != '.')
            {
                names.push_back(std::string(argv[i]) + "/" + entry->d_name);
            }
        }
        closedir(dir);
        for (const std::string &name : names)
        {
            inputs += run_file(name) ? 1 : 0;
        }
    }
    printf("replayed %zu inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
