#ifndef CDBG_TEST_SUPPORT_H
#define CDBG_TEST_SUPPORT_H

/* cdbg reads its settings once per process, so every test of it runs in a child with an
 * environment and a working directory of its own. */

#include "qarn_test_child.h"
#include "qarn_test_scratch.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

/* The name the header lines carry. */
inline std::string header_process_name()
{
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

class cdbg_child_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_dir = qarn_test_make_scratch_dir("cdbg");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override
    {
        ASSERT_TRUE(qarn_test_remove_tree(m_dir));
    }

    void write_file(const std::string &name, const std::string &text)
    {
        FILE *file = fopen((m_dir + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
        fclose(file);
    }

    /* Runs the body in a child whose environment is exactly the entries and whose working
     * directory is the scratch directory. */
    qarn_test_child_result run(const std::vector<std::string> &entries, const std::function<int()> &body)
    {
        qarn_test_child_options options;
        options.environment = entries;
        options.exact_environment = true;
        options.directory = m_dir;
        return qarn_test_run_function(body, options);
    }

    std::string m_dir;
};

#endif
