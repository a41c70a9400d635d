/* Scenario program for egl_damage_suite's fixture: whichever way a test ends, the fixture gives
 * QARN_PREROTATE back as it found it. The damage suite keeps its prerotation test and gains
 * one that changes the variable and then fails a fatal check; a later suite compares the
 * variable with what the process started with. Run through the expectations checker. */

#include <stdlib.h>
#include <string.h>

#include "damage/qarn_egl_damage.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi.h"

namespace
{
bool started_set;
char started_value[256];

void prerotate_changed_then_failed(qarn_utf_suite *)
{
    setenv("QARN_PREROTATE", "270", 1);
    QARN_UTF_ASSERT(getenv("QARN_PREROTATE") == NULL, "leaves the test with QARN_PREROTATE set");
}

void prerotate_as_started(qarn_utf_suite *)
{
    const char *now = getenv("QARN_PREROTATE");
    QARN_UTF_ASSERT_I(now != NULL, ==, started_set);
    if (started_set)
    {
        QARN_UTF_EXPECT_STR_EQ(started_value, now);
    }
}

int build(qarn_utf_test_spec *spec)
{
    const char *value = getenv("QARN_PREROTATE");
    started_set = value != NULL;
    if (value != NULL)
    {
        strncpy(started_value, value, sizeof(started_value) - 1);
    }
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *damage = egl_damage_suite_create(&suite_pool, result_set, NULL);
    if (damage == NULL)
    {
        return 5;
    }
    /* Only the prerotation test of the suite's own. */
    qarn_utf_test *prerotate = NULL;
    for (qarn_utf_test *test = damage->first_test; test != NULL; test = test->next)
    {
        if (strcmp(test->name, "partial_update_prerotate_non_fullscreen") == 0)
        {
            prerotate = test;
        }
    }
    if (prerotate == NULL)
    {
        return 5;
    }
    prerotate->next = NULL;
    damage->first_test = damage->last_test = prerotate;
    qarn_utf_test_add(damage, 100, "prerotate_changed_then_failed", prerotate_changed_then_failed);

    qarn_utf_suite *environment = qarn_utf_suite_create_with_flags(&suite_pool, "damage_environment", 1, NULL,
                                                                   NULL, result_set, damage, 0x82);
    if (environment == NULL)
    {
        return 5;
    }
    qarn_utf_test_add(environment, 0, "prerotate_as_started", prerotate_as_started);
    return qarn_utf_test_run_and_report(spec, damage, &result_pool, &suite_pool, &result_set);
}
} // namespace

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
