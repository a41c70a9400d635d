/* The WSI suite fixtures: backend selection, the fixture name, ENABLE_WSI_LAYER kept as it was
 * before the fixture run, and the failure paths of fixture creation. */

#include "vktest_test_support.h"

#include <stdlib.h>
#include <string.h>
#include <string>

#include "wsi_fixture.h"

namespace
{
const char env_name[] = "ENABLE_WSI_LAYER";

class wsi_fixture_test : public vk_suite_test
{
  protected:
    void TearDown() override
    {
        // The environment belongs to the whole process, so a value left behind would reach the
        // next test.
        unsetenv(env_name);
        vk_suite_test::TearDown();
    }

    /* Creates with the given callback, then destroys as the framework does. */
    void *create(void *(*fixture_create)(qarn_utf_suite *))
    {
        // Stays null if a fatal check jumps out of the callback, so callers can tell that creation
        // failed.
        void *fixture = nullptr;
        EXPECT_TRUE(run([&]() { fixture = fixture_create(m_suite); })) << last_message();
        // The framework would store the fixture in the suite; here it is done by hand, because
        // wsi_fixture_destroy receives only the suite and finds its data there.
        m_suite->fixture = fixture;
        return fixture;
    }
    void destroy()
    {
        EXPECT_TRUE(run([&]() { wsi_fixture_destroy(m_suite); })) << last_message();
    }
};

TEST_F(wsi_fixture_test, enable_wsi_layer_is_restored_whatever_the_test_did)
{
    // Long enough that a copy cut to a small fixed buffer would fail the comparison after the
    // restore.
    const std::string long_value(5000, 'x');
    struct
    {
        const char *what;
        const char *before; /* null: unset */
    } const starts[] = {
        {"unset", nullptr},
        {"empty", ""},
        {"short", "1"},
        {"long", long_value.c_str()},
    };
    struct
    {
        const char *what;
        const char *set_to; /* null: the test unsets it */
    } const actions[] = {
        {"set", "changed by the test"},
        {"unset", nullptr},
        {"emptied", ""},
    };
    // Every start is paired with every action, twelve runs in all. For example "unset/set" begins
    // without the variable, sets it during the run and expects it to be gone after destroy.
    for (const auto &start : starts)
    {
        for (const auto &action : actions)
        {
            // The starting state is set before create, because creation is when the fixture has to
            // record it.
            if (start.before != nullptr)
            {
                setenv(env_name, start.before, 1);
            }
            else
            {
                unsetenv(env_name);
            }
            ASSERT_NE(create(wsi_fixture_create), nullptr);
            if (action.set_to != nullptr)
            {
                setenv(env_name, action.set_to, 1);
            }
            else
            {
                unsetenv(env_name);
            }
            destroy();
            const char *after = getenv(env_name);
            // Unset and empty are different states: getenv gives null for the first and "" for the
            // second, and a restore must not turn one into the other.
            if (start.before == nullptr)
            {
                EXPECT_EQ(after, nullptr) << start.what << "/" << action.what;
            }
            else
            {
                // Asserted, since the next line builds a string from the pointer.
                ASSERT_NE(after, nullptr) << start.what << "/" << action.what;
                EXPECT_EQ(std::string(after), start.before) << start.what << "/" << action.what;
            }
        }
    }
}

TEST_F(wsi_fixture_test, each_callback_selects_its_backend_and_the_suite_fixture_names_it)
{
    EXPECT_STREQ(wsi_backend_list[0], "VK_EXT_headless_surface");
    struct
    {
        void *(*fixture_create)(qarn_utf_suite *);
        const char *backend;
        const char *fixture_name; /* null: the callback names nothing */
    } const cases[] = {
        {wsi_display_fixture_create, "VK_KHR_display", nullptr},
        {wsi_fixture_create, "VK_EXT_headless_surface", "VK_EXT_headless_surface"},
        {wsi_display_fixture_create, "VK_KHR_display", nullptr},
        /* A later suite's own fixture sets the headless backend again. */
        {wsi_fixture_create_headless, "VK_EXT_headless_surface", nullptr},
    };
    for (const auto &c : cases)
    {
        // Cleared on each round so that a name set by an earlier callback cannot be mistaken for
        // one set by this callback.
        m_set->fixture_name = "";
        void *fixture = create(c.fixture_create);
        ASSERT_NE(fixture, nullptr);
        EXPECT_STREQ(get_wsi_backend(), c.backend);
        const char *name = qarn_utf_result_set_fixture_name(m_set);
        EXPECT_STREQ(name, c.fixture_name != nullptr ? c.fixture_name : "") << c.backend;
        EXPECT_STREQ(static_cast<wsi_backend_fixture *>(fixture)->m_env_name, env_name);
        destroy();
        EXPECT_STREQ(get_wsi_backend(), c.backend) << "the backend outlives the fixture run";
    }
    EXPECT_EQ(result_count(), 0u) << last_message();
}

TEST_F(wsi_fixture_test, a_fixture_index_beyond_the_backend_list_fails_fatally)
{
    // The backend list has one entry, so 1 is the first index out of range, which gives the
    // "[1<1]" in the message.
    m_suite->fixture_index = 1;
    void *fixture = nullptr;
    EXPECT_FALSE(run([&]() { fixture = wsi_fixture_create(m_suite); }));
    EXPECT_TRUE(
        framed_by(last_message(),
                  "test_suite->fixture_index<(sizeof(wsi_backend_list)/sizeof((wsi_backend_list)[0])) fail "
                  "[1<1] (" +
                      framework_source("wsi_fixture.cpp:"),
                  ")  "))
        << last_message();
}

TEST_F(wsi_fixture_test, a_fixture_pool_that_cannot_allocate_records_fatal_and_selects_nothing)
{
    // Selects the display backend first. The two headless callbacks would change it, so finding it
    // unchanged below shows that a failed creation left the selection alone.
    ASSERT_NE(create(wsi_display_fixture_create), nullptr);
    destroy();
    // Ending the pool makes the fixture allocation in each callback fail.
    qarn_utf_mempool_term(&m_suite->fixture_pool);
    setenv(env_name, "kept", 1);
    struct
    {
        void *(*fixture_create)(qarn_utf_suite *);
    } const cases[] = {{wsi_fixture_create}, {wsi_fixture_create_headless}, {wsi_display_fixture_create}};
    for (const auto &c : cases)
    {
        const size_t before = result_count();
        // A non-null start value, so that null afterwards must have come from the callback.
        void *fixture = reinterpret_cast<void *>(1);
        // True is expected: this failure records a fatal result and returns null, without the jump
        // that a failed fatal check makes.
        EXPECT_TRUE(run([&]() { fixture = c.fixture_create(m_suite); }));
        EXPECT_EQ(fixture, nullptr);
        ASSERT_EQ(result_count(), before + 1);
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FATAL);
        EXPECT_EQ(last_message(), "Could not allocate memory for fixture");
        EXPECT_STREQ(get_wsi_backend(), "VK_KHR_display");
    }
    EXPECT_STREQ(getenv(env_name), "kept");
}

TEST_F(wsi_fixture_test, a_null_suite_fails_fatally_in_every_callback)
{
    void *(*const creators[])(qarn_utf_suite *) = {wsi_fixture_create, wsi_display_fixture_create,
                                                   wsi_fixture_create_headless};
    for (auto fixture_create : creators)
    {
        EXPECT_FALSE(run([&]() { fixture_create(nullptr); }));
        // rfind with position 0 matches at the start only, so it tests a prefix; the source
        // location that follows is not compared.
        EXPECT_EQ(
            last_message().rfind("nullptr!=test_suite fail [0x0000000000000000!=0x0000000000000000] (", 0),
            0u)
            << last_message();
    }
    EXPECT_FALSE(run([&]() { wsi_fixture_destroy(nullptr); }));
    EXPECT_EQ(last_message().rfind("nullptr!=test_suite fail [", 0), 0u) << last_message();
}

TEST_F(wsi_fixture_test, destroy_without_fixture_data_leaves_the_variable_alone)
{
    setenv(env_name, "untouched", 1);
    // With no fixture there is no saved value to restore, so destroy must return normally and
    // leave the variable neither changed nor unset.
    m_suite->fixture = nullptr;
    destroy();
    EXPECT_STREQ(getenv(env_name), "untouched");
}
} // namespace
