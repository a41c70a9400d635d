/* The framework's globals, suite creation and test registration. */

#include "qarn_utf_internal.h"

#include <string.h>

qarn_utf_suite *qarn_utf_current_suite = NULL;
qarn_tpi_mutex qarn_utf_suite_mutex;
qarn_utf_test_spec *qarn_utf_current_test_spec = NULL;

/* Registration checks every earlier test of the suite for the same id and name; an index of
 * both keeps that linear in the number of tests. Each key maps to its one test (duplicates are
 * never added) and its position in registration order, so the first clash in list order is
 * the one reported, as a walk of the list would find it. */
struct qarn_utfp_index_entry
{
    const qarn_utf_test *test; /* NULL: empty slot */
    uint64_t order;
    uint64_t hash; /* of the key, kept so that growing the index hashes no name again */
};

struct qarn_utfp_test_index
{
    qarn_utfp_index_entry *by_id;
    qarn_utfp_index_entry *by_name;
    uint64_t capacity; /* power of two, at least twice the tests indexed */
    uint64_t count;
    const qarn_utf_test *last; /* the suite's last test when the index was brought up to date */
};

namespace
{
const char resfail_suffix[] = "_resfail";
const uint32_t first_reserved_id = 0xF0000000u;
const uint64_t not_found = UINT64_MAX;

uint64_t hash_id(uint32_t id)
{
    return (static_cast<uint64_t>(id) + 1) * 0x9E3779B97F4A7C15ull;
}

uint64_t hash_name(const char *name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (; *name != '\0'; ++name)
    {
        hash = (hash ^ static_cast<unsigned char>(*name)) * 0x100000001b3ull;
    }
    return hash;
}

void table_put(qarn_utfp_index_entry *table, uint64_t mask, const qarn_utfp_index_entry &entry)
{
    uint64_t slot = entry.hash & mask;
    while (table[slot].test != NULL)
    {
        slot = (slot + 1) & mask;
    }
    table[slot] = entry;
}

void index_insert(qarn_utfp_test_index *index, const qarn_utf_test *test, uint64_t order, uint64_t name_hash)
{
    const uint64_t mask = index->capacity - 1;
    table_put(index->by_id, mask, {test, order, hash_id(test->id)});
    table_put(index->by_name, mask, {test, order, name_hash});
    index->count++;
    index->last = test;
}

/* Position of the test with this id, or not_found. */
uint64_t index_find_id(const qarn_utfp_test_index *index, uint32_t id)
{
    const uint64_t mask = index->capacity - 1;
    for (uint64_t slot = hash_id(id) & mask; index->by_id[slot].test != NULL; slot = (slot + 1) & mask)
    {
        if (index->by_id[slot].test->id == id)
        {
            return index->by_id[slot].order;
        }
    }
    return not_found;
}

uint64_t index_find_name(const qarn_utfp_test_index *index, const char *name, uint64_t hash)
{
    const uint64_t mask = index->capacity - 1;
    for (uint64_t slot = hash & mask; index->by_name[slot].test != NULL; slot = (slot + 1) & mask)
    {
        const qarn_utfp_index_entry &entry = index->by_name[slot];
        if (entry.hash == hash && strcmp(entry.test->name, name) == 0)
        {
            return entry.order;
        }
    }
    return not_found;
}

/* The suite's index with room for one more test, rebuilt from the list when it has grown too
 * full or the list was changed behind its back; NULL when the pool has no memory for it. */
qarn_utfp_test_index *index_for_one_more(qarn_utf_suite *suite)
{
    qarn_utfp_test_index *index = suite->test_index;
    const bool current = index != NULL && index->last == suite->last_test;
    if (current && (index->count + 1) * 2 <= index->capacity)
    {
        return index;
    }
    uint64_t tests = 0;
    if (current)
    {
        tests = index->count;
    }
    else
    {
        for (const qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
        {
            tests++;
        }
    }
    uint64_t capacity = 16;
    while (capacity < (tests + 1) * 4)
    {
        capacity *= 2;
    }
    /* The old tables stay in the pool; doubling keeps what they waste below the live size. */
    if (index == NULL)
    {
        index = static_cast<qarn_utfp_test_index *>(qarn_utf_mempool_alloc(suite->pool, sizeof(*index)));
    }
    qarn_utfp_index_entry *tables =
        index != NULL ? static_cast<qarn_utfp_index_entry *>(
                            qarn_utf_mempool_alloc(suite->pool, 2 * capacity * sizeof(qarn_utfp_index_entry)))
                      : NULL;
    if (tables == NULL)
    {
        suite->test_index = NULL;
        return NULL;
    }
    memset(tables, 0, 2 * capacity * sizeof(qarn_utfp_index_entry));
    if (current)
    {
        /* Only too full: its entries move over with their hashes and positions. */
        const qarn_utfp_index_entry *old_tables = index->by_id;
        const uint64_t old_slots = 2 * index->capacity;
        index->by_id = tables;
        index->by_name = tables + capacity;
        index->capacity = capacity;
        for (uint64_t slot = 0; slot < old_slots; ++slot)
        {
            if (old_tables[slot].test != NULL)
            {
                table_put(slot < old_slots / 2 ? index->by_id : index->by_name, capacity - 1,
                          old_tables[slot]);
            }
        }
        return index;
    }
    index->by_id = tables;
    index->by_name = tables + capacity;
    index->capacity = capacity;
    index->count = 0;
    index->last = NULL;
    uint64_t order = 0;
    for (const qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
    {
        index_insert(index, test, order++, hash_name(test->name));
    }
    index->last = suite->last_test;
    suite->test_index = index;
    return index;
}

/* The clash a walk of the list in order would report first: 1 for the id, 2 for the name, 0
 * for none. */
int first_clash(qarn_utf_suite *suite, uint32_t id, const char *name, uint64_t name_hash)
{
    const qarn_utfp_test_index *index = index_for_one_more(suite);
    if (index == NULL)
    {
        for (const qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
        {
            if (test->id == id)
            {
                return 1;
            }
            if (strcmp(test->name, name) == 0)
            {
                return 2;
            }
        }
        return 0;
    }
    const uint64_t id_at = index_find_id(index, id);
    const uint64_t name_at = index_find_name(index, name, name_hash);
    if (id_at == not_found && name_at == not_found)
    {
        return 0;
    }
    return id_at <= name_at ? 1 : 2;
}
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
    const uint64_t name_hash = hash_name(name);
    const int clash = first_clash(suite, id, name, name_hash);
    if (clash == 1)
    {
        qarn_utf_printf("UTF: Duplicate Test ID %d / %#08x\n", static_cast<int>(id), id);
        return;
    }
    if (clash == 2)
    {
        qarn_utf_printf("UTF: Duplicate Test Name %s\n", name);
        return;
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
    const qarn_utf_test *previous_last = suite->last_test;
    if (suite->last_test != NULL)
    {
        suite->last_test->next = test;
    }
    else
    {
        suite->first_test = test;
    }
    suite->last_test = test;
    /* first_clash left room for this one test in an index that was current. */
    qarn_utfp_test_index *index = suite->test_index;
    if (index != NULL && index->last == previous_last)
    {
        index_insert(index, test, index->count, name_hash);
    }
}
