#ifndef VKTEST_READBACK_DOUBLES_H
#define VKTEST_READBACK_DOUBLES_H

/* A read-back checker for the framework's tests, built as the framework is, without run-time
 * type information (its virtual table is made in its own file). */

#include <stdint.h>
#include <vector>

#include "vktest_readback.h"

/* Keeps what it was handed, texels included (the mapping ends after check), and answers as
 * told. */
class recording_checker : public readback_checker
{
  public:
    ~recording_checker() override;
    bool check(const std::vector<readback_data> &images) override;

    bool answer = true;
    int calls = 0;
    std::vector<readback_data> seen;
    std::vector<std::vector<uint32_t>> texels;
};

#endif
