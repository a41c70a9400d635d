#ifndef QARN_TEST_UTF_SUITE_H
#define QARN_TEST_UTF_SUITE_H

/* A framework suite set up by hand, so that a GoogleTest test can call the framework's check
 * and reporting functions (and code built on them) as a running test would, and read back what
 * they recorded. Tests named by the constructor are registered in that order; the first one is
 * the current test. For tests linked with the framework (qarn_utf). */

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "qarn_tpi.h"
#include "qarn_utf.h"

class qarn_test_in_suite : public ::testing::Test
{
  protected:
    explicit qarn_test_in_suite(std::vector<std::pair<uint32_t, const char *>> tests = {{1, "first"}})
        : m_tests(std::move(tests))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_mutex_init(&qarn_utf_suite_mutex));
        memset(&m_spec, 0, sizeof(m_spec));
        m_spec.message_mask = 0xFFFFFFFFu;
        m_spec.run_flags = QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF;
        qarn_utf_current_test_spec = &m_spec;
        ASSERT_EQ(qarn_utf_test_init_pools(&m_result_pool, &m_suite_pool, &m_set), 0);
        m_suite = qarn_utf_suite_create(&m_suite_pool, "suite", 1, NULL, NULL, m_set, NULL);
        ASSERT_NE(m_suite, nullptr);
        for (const auto &test : m_tests)
        {
            qarn_utf_test_add(m_suite, test.first, test.second, NULL);
        }
        m_suite->this_test = m_suite->first_test;
        m_suite->test_spec = &m_spec;
        m_suite->thread_id = static_cast<int32_t>(qarn_tpi_get_thread_id());
        ASSERT_TRUE(qarn_utf_mempool_init(&m_suite->fixture_pool, 0));
        qarn_utf_current_suite = m_suite;
    }

    void TearDown() override
    {
        qarn_utf_current_suite = NULL;
        qarn_utf_mempool_term(&m_suite->fixture_pool);
        qarn_utf_mempool_term(&m_suite_pool);
        qarn_utf_result_set_destroy(m_set);
        qarn_utf_mempool_term(&m_result_pool);
        qarn_utf_current_test_spec = NULL;
        qarn_tpi_mutex_term(&qarn_utf_suite_mutex);
    }

    /* The messages recorded since the last call. */
    std::vector<std::string> take_messages()
    {
        std::vector<std::string> messages;
        const qarn_utf_result *r = m_seen != NULL ? m_seen->next : m_set->first_result;
        for (; r != NULL; r = r->next)
        {
            messages.push_back(r->message != NULL ? r->message : "");
            m_seen = r;
        }
        return messages;
    }

    size_t result_count() const
    {
        size_t count = 0;
        for (const qarn_utf_result *r = m_set->first_result; r != NULL; r = r->next)
        {
            ++count;
        }
        return count;
    }

    std::string last_message() const
    {
        return m_set->last_result != NULL ? m_set->last_result->message : "<none>";
    }

    int32_t last_kind() const
    {
        return m_set->last_result != NULL ? m_set->last_result->kind : -100;
    }

    std::vector<std::pair<uint32_t, const char *>> m_tests;
    qarn_utf_test_spec m_spec;
    qarn_utf_mempool m_result_pool;
    qarn_utf_mempool m_suite_pool;
    qarn_utf_result_set *m_set = NULL;
    qarn_utf_suite *m_suite = NULL;
    const qarn_utf_result *m_seen = NULL;
};

#endif
