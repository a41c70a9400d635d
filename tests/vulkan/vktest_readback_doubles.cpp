/*
 * Reads each image's texels out, row by row, while its memory is still mapped, so a test can
 * compare them after the check has returned its preset answer.
 */
#include "vktest_readback_doubles.h"

recording_checker::~recording_checker() {}

bool recording_checker::check(const std::vector<readback_data> &images)
{
    ++calls;
    seen = images;
    texels.clear();
    for (const readback_data &image : images)
    {
        std::vector<uint32_t> all;
        for (uint32_t y = 0; y < image.extent.height; ++y)
        {
            for (uint32_t x = 0; x < image.extent.width; ++x)
            {
                all.push_back(readback_texel(image, x, y));
            }
        }
        texels.push_back(all);
    }
    return answer;
}
