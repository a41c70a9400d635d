/* The settings store: a configuration file and QARN_ environment variables from the input
 * (file text, a NUL, then NAME=value entries one a line), read by a fresh store each time.
 * Every lookup must give a length within the limits and a terminated copy of what fits, and a
 * key must read the same with and without its prefix. */

#include "cdbgp.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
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

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    return lines;
}

/* The keys a line could have set: after the last ':' before the '=', and as written. */
void keys_of(const std::string &line, std::vector<std::string> *keys)
{
    const size_t equals = line.find('=');
    std::string key = line.substr(0, equals);
    const size_t colon = key.rfind(':');
    if (colon != std::string::npos)
    {
        key = key.substr(colon + 1);
    }
    if (!key.empty() && key.size() < 1100)
    {
        keys->push_back(key);
    }
}

void check_lookup(const std::string &key, size_t size)
{
    std::vector<char> buffer(size + 1, 'Z');
    const int length = cdbgp_env_get(key.c_str(), size != 0 ? buffer.data() : NULL, size);
    check(length >= -1 && length <= CDBGP_ENV_VALUE_MAX);
    check(buffer[size] == 'Z');
    if (length >= 0 && size != 0)
    {
        const size_t kept = static_cast<size_t>(length) < size - 1 ? static_cast<size_t>(length) : size - 1;
        check(buffer[kept] == '\0');
        check(strlen(buffer.data()) == kept);
    }
    if (key.compare(0, 5, "QARN_") != 0)
    {
        std::vector<char> prefixed(1100);
        check(cdbgp_env_get(("QARN_" + key).c_str(), prefixed.data(), prefixed.size()) ==
              cdbgp_env_get(key.c_str(), NULL, 0));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
    {
        return 0;
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string file_text = input.substr(0, split);
    const std::string environment = split == std::string::npos ? std::string() : input.substr(split + 1);

    const int fd = memfd_create("qarn_fuzz_config", MFD_CLOEXEC);
    check(fd >= 0);
    check(write(fd, file_text.data(), file_text.size()) == static_cast<ssize_t>(file_text.size()));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    setenv("QARN_CONFIG", path.c_str(), 1);

    std::vector<std::string> keys = {"INSTANCE", "QARN_INSTANCE", "CONFIG", "CDBG_PERMISSIONS"};
    std::vector<std::string> set_names;
    for (const std::string &line : split_lines(file_text))
    {
        keys_of(line, &keys);
    }
    for (const std::string &line : split_lines(environment))
    {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0 || line.find('\0') != std::string::npos ||
            set_names.size() >= 8)
        {
            continue;
        }
        const std::string name = "QARN_" + line.substr(0, equals);
        if (setenv(name.c_str(), line.c_str() + equals + 1, 1) == 0)
        {
            set_names.push_back(name);
            keys.push_back(name);
            keys.push_back(name.substr(5));
        }
    }

    check(cdbgp_env_init() == CDBGP_OK);
    size_t round = 0;
    for (const std::string &key : keys)
    {
        const size_t sizes[] = {0, 1, 2, 11, 1024};
        check_lookup(key, sizes[round++ % 5]);
    }
    cdbgp_env_term();

    for (const std::string &name : set_names)
    {
        unsetenv(name.c_str());
    }
    unsetenv("QARN_CONFIG");
    close(fd);
    return 0;
}
