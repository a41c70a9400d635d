/* The job-dispatch test's choice of descriptor cleaning from a handle's tags, and its reading
 * of an event's user data against the batch's atoms. */
#include <gtest/gtest.h>

#include "jd_test_checks.h"

namespace
{

TEST(jd_test_checks, CleaningFollowsTheHandleTags)
{
    const uint64_t address = 0x7f0000001000ull;
    const uint64_t mapped = address | 0x80e | 0x30; /* what an allocation mapped into the CPU has */
    const struct
    {
        uint64_t tags;
        jd_test_cleaning expected;
    } cases[] = {
        {0, JD_TEST_CLEAN_NOTHING},
        {BASE_MEM_HANDLE_NEEDS_SYNC, JD_TEST_CLEAN_NOTHING}, /* not CPU-cached */
        {BASE_MEM_HANDLE_CPU_CACHED, JD_TEST_CLEAN_CACHE_LINES},
        {BASE_MEM_HANDLE_CPU_CACHED | BASE_MEM_HANDLE_NEEDS_SYNC, JD_TEST_CLEAN_SYNC},
        {BASE_MEM_HANDLE_CPU_CACHED | BASE_MEM_HANDLE_COHERENT, JD_TEST_CLEAN_NOTHING},
        {BASE_MEM_HANDLE_CPU_CACHED | BASE_MEM_HANDLE_COHERENT | BASE_MEM_HANDLE_NEEDS_SYNC,
         JD_TEST_CLEAN_NOTHING},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.tags);
        EXPECT_EQ(jd_test_cleaning_for(mapped | c.tags), c.expected);
    }
}

TEST(jd_test_checks, UserDataMustNameAnAtomOfTheBatch)
{
    static base_jd_atom atoms[JD_TEST_ATOM_COUNT + 2];
    const base_jd_atom *batch = &atoms[1];
    const uint64_t first = (uint64_t)(uintptr_t)batch;
    EXPECT_EQ(jd_test_atom_of(first, batch), batch);
    EXPECT_EQ(jd_test_atom_of(first + 63 * sizeof(base_jd_atom), batch), batch + 63);

    const uint64_t bad[] = {
        0,
        first - sizeof(base_jd_atom), /* the atom before the array */
        first - 1,
        first + 64 * sizeof(base_jd_atom), /* just past the end */
        first + 8,                         /* inside an atom */
        first + 63 * sizeof(base_jd_atom) + 63,
    };
    for (uint64_t user_data : bad)
    {
        SCOPED_TRACE(user_data - first);
        EXPECT_EQ(jd_test_atom_of(user_data, batch), nullptr);
    }
    EXPECT_EQ(jd_test_atom_of(first, nullptr), nullptr) << "between batches no atom is valid";
}

} // namespace
