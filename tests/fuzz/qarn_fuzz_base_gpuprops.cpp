/* The GPU property stream decoder: any stream, with a written count the kernel may overstate,
 * is read within the buffer; an entry cut short by the end is dropped, so trailing bytes too
 * few for their entry change nothing; and every popcount matches its mask. */

#include "qarn_base_internal.h"

#include <stdlib.h>
#include <string.h>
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 65536)
    {
        return 0;
    }
    uint32_t claimed;
    memcpy(&claimed, data, sizeof(claimed));
    /* The stream in a buffer of exactly its size, so reads past it are seen. */
    std::vector<uint8_t> stream(data + 4, data + size);
    const size_t written = claimed % (stream.size() + 64);

    base_gpu_props decoded;
    memset(&decoded, 0xA5, sizeof(decoded));
    basep_gpuprops_decode(&decoded, stream.data(), written, stream.size());
    basep_gpuprops_count_masks(&decoded);
    for (const base_gpu_props_mask &mask : decoded.key64_79)
    {
        check(mask.popcount == __builtin_popcountll(mask.mask));
    }

    /* Cutting the stream at its last whole entry gives the same record. */
    const size_t end = written < stream.size() ? written : stream.size();
    size_t whole = 0;
    while (end - whole >= 4)
    {
        const uint32_t size_code = stream[whole] & 3u;
        const size_t entry = 4 + (size_t{1} << size_code);
        if (end - whole < entry)
        {
            break;
        }
        whole += entry;
    }
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(whole));
    base_gpu_props again;
    memset(&again, 0xA5, sizeof(again));
    basep_gpuprops_decode(&again, cut.data(), cut.size(), cut.size());
    basep_gpuprops_count_masks(&again);
    check(memcmp(&decoded, &again, sizeof(decoded)) == 0);
    return 0;
}
