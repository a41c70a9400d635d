#ifndef VKTEST_POOL_H
#define VKTEST_POOL_H

/* Arrays of the framework come from the running suite's fixture pool and are never freed one
 * by one. They start zeroed, so handle arrays read as "nothing created yet". */

#include <stdint.h>
#include <string.h>

#include "qarn_utf.h"

template <typename T> T *vktest_pool_array(qarn_utf_suite *suite, uint64_t count)
{
    T *array = static_cast<T *>(qarn_utf_mempool_alloc(&suite->fixture_pool, count * sizeof(T)));
    if (array != nullptr)
    {
        memset(static_cast<void *>(array), 0, count * sizeof(T));
    }
    return array;
}

#endif
