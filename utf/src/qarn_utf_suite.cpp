/* The framework's globals, suite creation and test registration. */

#include "qarn_utf_internal.h"

#include <string.h>

qarn_utf_suite *qarn_utf_current_suite = NULL;
qarn_tpi_mutex qarn_utf_suite_mutex;
qarn_utf_test_spec *qarn_utf_current_test_spec = NULL;

namespace
{
const char resfail_suffix[] = "_resfail";
const uint32_t first_reserved_id = 0xF0000000u;
} // namespace

qarn_utf_suite *qarn_utf_suite_create(qarn_utf_mempool *suite_pool, const char *name, uint32_t fixture_count,
                                      qarn_utf_fixture_create_func fixture_create,
                                      qarn_utf_fixture_destroy_func fixture_destroy,
                                      qarn_utf_result_set *result_set, qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = static_cast<qarn_utf_suite *>(qarn_utf_mempool_alloc(suite_pool, sizeof(*suite)));
    if (suite == NULL)
    {
        qarn_utf_printf("Create suite mempool allocation failed\n");
        return NULL;
    }

    const qarn_utf_test_spec *spec = qarn_utf_current_test_spec;
    if (spec != NULL && (spec->run_flags & QARN_UTF_RUN_FLAG_RESFAIL) != 0)
    {
        const size_t length = strlen(name);
        char *copy = static_cast<char *>(qarn_utf_mempool_alloc(suite_pool, length + sizeof(resfail_suffix)));
        if (copy == NULL)
        {
            qarn_utf_printf("Create suite name allocation failed\n");
            return NULL;
        }
        memcpy(copy, name, length);
        memcpy(copy + length, resfail_suffix, sizeof(resfail_suffix));
        name = copy;
    }

    /* Suites run in creation order, whichever suite of the chain the caller passes. */
    if (previous != NULL)
    {
        while (previous->next != NULL)
        {
            previous = previous->next;
        }
        previous->next = suite;
    }

    memset(suite, 0, sizeof(*suite));
    suite->name = name;
    suite->fixture_create = fixture_create;
    suite->fixture_destroy = fixture_destroy;
    suite->pool = suite_pool;
    suite->result_set = result_set;
    suite->fixture_count = fixture_count;
    suite->default_test_flags = QARN_UTF_TEST_FLAG_GENERIC;
    suite->result_state = QARN_UTF_RESULT_NONE;
    return suite;
}

qarn_utf_suite *qarn_utf_suite_create_with_flags(qarn_utf_mempool *suite_pool, const char *name,
                                                 uint32_t fixture_count,
                                                 qarn_utf_fixture_create_func fixture_create,
                                                 qarn_utf_fixture_destroy_func fixture_destroy,
                                                 qarn_utf_result_set *result_set, qarn_utf_suite *previous,
                                                 qarn_utf_test_flags default_test_flags)
{
    qarn_utf_suite *suite = qarn_utf_suite_create(suite_pool, name, fixture_count, fixture_create,
                                                  fixture_destroy, result_set, previous);
    if (suite != NULL)
    {
        suite->default_test_flags = default_test_flags;
    }
    return suite;
}

void qarn_utf_test_add(qarn_utf_suite *suite, uint32_t id, const char *name, qarn_utf_test_func function)
{
    qarn_utf_test_add_full(suite, id, name, function, suite != NULL ? suite->default_test_flags : 0);
}

void qarn_utf_test_add_with_flags(qarn_utf_suite *suite, uint32_t id, const char *name,
                                  qarn_utf_test_func function, qarn_utf_test_flags flags)
{
    qarn_utf_test_add_full(suite, id, name, function, flags);
}

void qarn_utf_test_add_full(qarn_utf_suite *suite, uint32_t id, const char *name, qarn_utf_test_func function,
                            qarn_utf_test_flags flags)
{
    if (suite == NULL || name == NULL)
    {
        return;
    }
    if (id >= first_reserved_id)
    {
        qarn_utf_printf("UTF: Test ID in reserved range [%#08x]\n", id);
        return;
    }
    if (strlen(name) > 2 && strncmp(name, "QA_", 3) == 0)
    {
        qarn_utf_printf("UTF: Test Name in reserved space [%s]\n", name);
    }
    for (const qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
    {
        if (test->id == id)
        {
            qarn_utf_printf("UTF: Duplicate Test ID %d / %#08x\n", static_cast<int>(id), id);
            return;
        }
        if (strcmp(test->name, name) == 0)
        {
            qarn_utf_printf("UTF: Duplicate Test Name %s\n", name);
            return;
        }
    }

    qarn_utf_test *test = static_cast<qarn_utf_test *>(qarn_utf_mempool_alloc(suite->pool, sizeof(*test)));
    if (test == NULL)
    {
        qarn_utf_printf("UTF: Create test mempool allocation failed\n");
        return;
    }
    memset(test, 0, sizeof(*test));
    test->id = id;
    test->name = name;
    test->function = function;
    test->flags = flags;
    if (suite->last_test != NULL)
    {
        suite->last_test->next = test;
    }
    else
    {
        suite->first_test = test;
    }
    suite->last_test = test;
}
