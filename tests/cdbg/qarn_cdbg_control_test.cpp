/*
 * Starts cdbg in a child under one permission setting and checks the mask that each module ends up
 * with. The masks live in the child, so it prints them, parse_masks() turns the text back into a
 * vector and masks_with() builds the vector to compare with. The table test also compares standard
 * error with the exact diagnostic. Module names depend on no setting here and are checked in the
 * test process itself.
 */
#include "cdbg_test_support.h"
#include "cdbgp.h"

namespace
{
using cdbg_permissions_test = cdbg_child_test;

/* Starts cdbg under the permission setting and prints the 34 masks, one a line. */
qarn_test_child_result masks_for(cdbg_child_test *test, const std::vector<std::string> &environment)
{
    (void)test;
    qarn_test_child_options options;
    options.environment = environment;
    options.exact_environment = true;
    return qarn_test_run_function(
        []()
        {
            // The value is ignored: this first lookup is what makes cdbg start and parse the
            // permission setting before the masks are read.
            char buffer[4];
            cdbg_env_get("START", buffer, sizeof(buffer));
            for (unsigned id = 0; id < CDBG_MODULE_COUNT; ++id)
            {
                printf("%u\n", cdbgp_permission_get(id));
            }
            return 0;
        },
        options);
}

std::vector<unsigned> parse_masks(const std::string &out)
{
    std::vector<unsigned> masks;
    size_t start = 0;
    while (start < out.size())
    {
        const size_t end = out.find('\n', start);
        // Relies on each number ending in a newline, as the child prints them. For "6\n8\n" the
        // starts are 0, 2 and then 4, which is the size and ends the loop.
        masks.push_back((unsigned)std::stoul(out.substr(start, end - start)));
        start = end + 1;
    }
    return masks;
}

std::vector<unsigned> masks_with(unsigned everywhere, std::vector<std::pair<unsigned, unsigned>> set)
{
    std::vector<unsigned> masks(CDBG_MODULE_COUNT, everywhere);
    for (const auto &entry : set)
    {
        // Replaces the common mask instead of adding to it, so a caller passes the complete value,
        // such as 9 for 8 | 1.
        masks[entry.first] = entry.second;
    }
    return masks;
}

std::string diagnostic(int line, const std::string &message)
{
    return "==>[INIT] (" + header_process_name() +
           ") CDBG: In file: ../cdbg/src/qarn_cdbg_control  line: " + std::to_string(line) +
           " process_permissions\n" + message + "\n";
}

TEST_F(cdbg_permissions_test, setting_fills_the_masks)
{
    struct row
    {
        const char *setting; /* NULL: not set */
        std::vector<unsigned> masks;
        std::string err;
    };
    const std::string trailing = "BASE_WARN,";
    // The levels are bits: INFO 1, WARN 2, ERROR 4, FAIL 8. Entries add up, so "ALL_FAIL,
    // BASE_INFO" gives 8 everywhere and 8 | 1 = 9 for module 1. A bad entry ends the parse but
    // keeps what came before it: in the XYZ row module 20 holds 1 while the later BASE_INFO leaves
    // module 1 at 0.
    const row rows[] = {
        {NULL, masks_with(6, {}), ""},
        /* Read through the internal lookup during start-up, not defaulted. */
        {"BASE_INFO,CUTILS_FAIL", masks_with(0, {{1, 1}, {14, 8}}), ""},
        {"ALL_ALL", masks_with(7, {}), ""},
        {"ALL_FAIL, BASE_INFO", masks_with(8, {{1, 9}}), ""},
        {"C_WARN", masks_with(0, {{2, 2}}), ""},
        {"BASE_W", masks_with(0, {{1, 2}}), ""},
        {"BASE_", masks_with(0, {{1, 1}}), ""},
        {"BASE_ERROR trailing words", masks_with(0, {{1, 4}}), ""},
        {"", masks_with(0, {}), ""},
        {"BASE_WARN,", masks_with(0, {{1, 2}}),
         diagnostic(223, "Trailing ',' at end of permissions 'BASE_WARN,'")},
        {"BASEWARN", masks_with(0, {}), diagnostic(219, "Missing '_' in permissions 'BASEWARN'")},
        {"BASE_INFO,,OSU_WARN", masks_with(0, {{1, 1}}),
         diagnostic(229, "Unexpected ',' in permissions 'BASE_INFO,,OSU_WARN'")},
        {"OSU_INFO,XYZ_WARN,BASE_INFO", masks_with(0, {{20, 1}}),
         diagnostic(266, "Unrecognized module ID 'XYZ' in permissions 'OSU_INFO,XYZ_WARN,BASE_INFO'")},
        {"BASE_NOPE", masks_with(0, {}),
         diagnostic(253, "Unrecognized feature name 'NOPE' in permissions 'BASE_NOPE'")},
    };
    for (const row &r : rows)
    {
        std::vector<std::string> environment = {"PATH=/bin"};
        // Unset and empty are separate cases: without the variable each mask is 6, with an empty
        // one each is 0.
        if (r.setting != NULL)
        {
            environment.push_back(std::string("QARN_CDBG_PERMISSIONS=") + r.setting);
        }
        const qarn_test_child_result result = masks_for(this, environment);
        ASSERT_EQ(result.exit_code, 0) << (r.setting ? r.setting : "(unset)");
        EXPECT_EQ(parse_masks(result.out), r.masks) << (r.setting ? r.setting : "(unset)");
        EXPECT_EQ(result.err, r.err);
    }
}

TEST_F(cdbg_permissions_test, a_long_setting_is_read_whole)
{
    std::string setting = "BASE_INFO";
    // Each pass adds 11 characters to the first 9, so the loop stops at 306. CUTILS_FAIL then lies
    // beyond that, and mask 14 would stay 0 if the tail were lost. Repeating BASE_INFO leaves mask
    // 1 at 1.
    while (setting.size() < 300)
    {
        setting += ", BASE_INFO";
    }
    setting += ",CUTILS_FAIL";
    const qarn_test_child_result result = masks_for(this, {"QARN_CDBG_PERMISSIONS=" + setting});
    EXPECT_EQ(parse_masks(result.out), masks_with(0, {{1, 1}, {14, 8}}));
    EXPECT_EQ(result.err, "");
}

TEST(cdbg_modules, names_by_id)
{
    EXPECT_STREQ(cdbgp_module_name(CDBG_MODULE_UNKNOWN), "UNKNOWN");
    EXPECT_STREQ(cdbgp_module_name(CDBG_MODULE_CUTILS), "CUTILS");
    EXPECT_STREQ(cdbgp_module_name(CDBG_MODULE_OSU), "OSU");
    EXPECT_STREQ(cdbgp_module_name(CDBG_MODULE_GFXSHADERBINCACHE), "GFXSHADERBINCACHE");
    EXPECT_STREQ(cdbgp_module_name(CDBG_MODULE_QARNSW), "QARNSW");
    EXPECT_STREQ(cdbgp_module_name(CDBG_MODULE_ALL), "ALL");
    EXPECT_EQ(cdbgp_module_name(CDBG_MODULE_ALL + 1), nullptr);
}
} // namespace
