/* The chain of the EGL program's five EGL suites, as its builder makes it. */

#include "qarn_egl_suites.h"

// Calls the creators in array order and hands each the suite made before it, which links them into
// one chain. The first suite is kept once set. If a creator gives NULL the walk stops with false;
// the last pointer is then not written, though the first may be.
bool egl_create_suite_chain(qarn_utf_mempool *pool, qarn_utf_result_set *result_set, qarn_utf_suite *previous,
                            qarn_utf_suite **first, qarn_utf_suite **last)
{
    typedef qarn_utf_suite *(*suite_creator)(qarn_utf_mempool *, qarn_utf_result_set *, qarn_utf_suite *);
    static const suite_creator creators[] = {egl_surface_suite_create, egl_winsys_suite_create,
                                             egl_config_suite_create, egl_image_suite_create,
                                             egl_damage_suite_create};
    *first = NULL;
    for (suite_creator create : creators)
    {
        qarn_utf_suite *suite = create(pool, result_set, previous);
        if (suite == NULL)
        {
            return false;
        }
        *first = *first != NULL ? *first : suite;
        previous = suite;
    }
    *last = previous;
    return true;
}
