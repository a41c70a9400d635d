/* Decisions of the job-dispatch test that its output does not show. */
#ifndef JD_TEST_CHECKS_H
#define JD_TEST_CHECKS_H

#include <stddef.h>
#include <stdint.h>

#include "qarn_base.h"

#define JD_TEST_ATOM_COUNT 64

/* How a job descriptor written by the CPU reaches the GPU. */
enum jd_test_cleaning
{
    JD_TEST_CLEAN_NOTHING,     /* the memory needs no cache maintenance */
    JD_TEST_CLEAN_SYNC,        /* base_mem_sync */
    JD_TEST_CLEAN_CACHE_LINES, /* DC CVAC over the descriptor, then DSB SY */
};

/* Maintenance is needed for CPU-cached memory that is not coherent; the kernel then does it
 * when the handle asks for sync requests, else the CPU cleans the lines itself. */
static inline enum jd_test_cleaning jd_test_cleaning_for(uint64_t handle)
{
    if ((handle & (BASE_MEM_HANDLE_CPU_CACHED | BASE_MEM_HANDLE_COHERENT)) != BASE_MEM_HANDLE_CPU_CACHED)
    {
        return JD_TEST_CLEAN_NOTHING;
    }
    return (handle & BASE_MEM_HANDLE_NEEDS_SYNC) ? JD_TEST_CLEAN_SYNC : JD_TEST_CLEAN_CACHE_LINES;
}

/* The atom of the batch that an event's user data names, or NULL when it names none: 0, an
 * address outside the array, or one inside that is not the start of an atom. */
static inline const struct base_jd_atom *jd_test_atom_of(uint64_t user_data, const struct base_jd_atom *atoms)
{
    const uintptr_t first = (uintptr_t)atoms;
    if (atoms == NULL || user_data < first)
    {
        return NULL;
    }
    const uint64_t offset = user_data - first;
    if (offset >= JD_TEST_ATOM_COUNT * sizeof(struct base_jd_atom) ||
        offset % sizeof(struct base_jd_atom) != 0)
    {
        return NULL;
    }
    return atoms + offset / sizeof(struct base_jd_atom);
}

#endif
