/*
 * Selects the window-system backend for a test and restores one environment variable after it. The
 * three create functions go through create_fixture, which builds the object in the suite's pool
 * and then sets the file-wide backend name that get_wsi_backend returns. wsi_fixture_destroy puts
 * the variable back but leaves the backend name alone, so the last one chosen stays in force until
 * another fixture is created.
 */
#include "wsi_fixture.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "qarn_utf_check.h"

const char *const wsi_backend_list[1] = {"VK_EXT_headless_surface"};

namespace
{
const char *wsi_backend = "VK_EXT_headless_surface";

void *create_fixture(qarn_utf_suite *test_suite, const char *backend, bool check_index)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    void *memory = qarn_utf_mempool_alloc(&test_suite->fixture_pool, sizeof(wsi_backend_fixture));
    if (memory == nullptr)
    {
        qarn_utf_test_fatal("Could not allocate memory for fixture");
        return nullptr;
    }
    if (check_index)
    {
        /* The operand is spelt as the reports have always shown it. */
        // clang-format off
        QARN_UTF_ASSERT_U(test_suite->fixture_index, <, (sizeof(wsi_backend_list)/sizeof((wsi_backend_list)[0])));
        // clang-format on
        qarn_utf_test_set_fixture_name("%s", wsi_backend_list[test_suite->fixture_index]);
    }
    // The pool hands out raw memory, so the object is constructed in place; wsi_fixture_destroy
    // has to run the destructor explicitly instead of using delete.
    wsi_backend_fixture *fixture = new (memory) wsi_backend_fixture();
    wsi_backend = backend;
    return fixture;
}
} // namespace

const char *get_wsi_backend(void)
{
    return wsi_backend;
}

wsi_backend_fixture::wsi_backend_fixture() : m_env_name("ENABLE_WSI_LAYER"), m_saved_value(nullptr)
{
    const char *value = getenv(m_env_name);
    if (value != nullptr)
    {
        /* A failed copy is indistinguishable from an unset variable, so it must not pass. */
        m_saved_value = strdup(value);
        QARN_UTF_ASSERT_P(nullptr, !=, (m_saved_value));
    }
}

wsi_backend_fixture::~wsi_backend_fixture()
{
    if (m_saved_value != nullptr)
    {
        setenv(m_env_name, m_saved_value, 1);
        free(m_saved_value);
        m_saved_value = nullptr;
    }
    else
    {
        unsetenv(m_env_name);
    }
}

void *wsi_fixture_create(qarn_utf_suite *test_suite)
{
    // The list has one entry, so the index check in create_fixture admits only 0, and the reported
    // fixture name matches the backend passed here.
    return create_fixture(test_suite, wsi_backend_list[0], true);
}

void *wsi_display_fixture_create(qarn_utf_suite *test_suite)
{
    return create_fixture(test_suite, "VK_KHR_display", false);
}

void *wsi_fixture_create_headless(qarn_utf_suite *test_suite)
{
    return create_fixture(test_suite, "VK_EXT_headless_surface", false);
}

void wsi_fixture_destroy(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    if (test_suite->fixture != nullptr)
    {
        static_cast<wsi_backend_fixture *>(test_suite->fixture)->~wsi_backend_fixture();
    }
}
