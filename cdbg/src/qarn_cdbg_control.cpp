/* Permission masks from QARN_CDBG_PERMISSIONS. Nothing in this system gates printing on them. */

#include "cdbgp.h"
#include "cutils_cstr.h"

#include <stdlib.h>
#include <string.h>

namespace
{
// Keeps one permission mask per module and fills the masks at start-up from the
// QARN_CDBG_PERMISSIONS setting. cdbgp_control_init creates the lock, clears the masks and fetches
// the text, then process_permissions splits it into MODULE_LEVEL items and ORs each item's bits in
// through cdbgp_permission_add. The settings store must already be running, because the text comes
// from there. Diagnostics go straight to standard error, since the channels are started after this
// part.
const char module_names[CDBG_MODULE_COUNT + 1][32] = {
    "UNKNOWN", "BASE",       "CCTX",     "CDBG",   "CDEPS",   "CDSB",
    "CFRAME",  "CINSTR",     "CMAR",     "CMATH",  "CMEM",    "COBJ",
    "CPOM",    "CSTATE",     "CUTILS",   "EGL",    "GLES",    "CL",
    "COMP",    "GPU",        "OSU",      "STDLIB", "VG",      "CMEMBASEALLOC",
    "VK",      "VKPPLCACHE", "VKDRMMOD", "GFX",    "GFXPROG", "GFXSHADERBINCACHE",
    "HAL",     "CLPOM",      "CONFIG",   "QARNSW", "ALL",
};

// Table row for one level word. Order in the table matters, because the parser takes the first
// name that the word begins.
struct level
{
    uint32_t bits;
    const char *name;
};

// ALL is 7, so it sets INFO, WARN and ERROR but not FAIL (8), which has to be named itself. The
// initials differ, so one letter is enough: "W" selects WARN.
const level levels[] = {
    {CDBGP_PERMISSION_INFO, "INFO"}, {CDBGP_PERMISSION_WARN, "WARN"}, {CDBGP_PERMISSION_ERROR, "ERROR"},
    {CDBGP_PERMISSION_FAIL, "FAIL"}, {CDBGP_PERMISSION_ALL, "ALL"},
};

// Indexed by module id, 0 to 33. ALL (34) has no mask of its own and is spread over the others
// when bits are added.
uint32_t masks[CDBG_MODULE_COUNT];
pthread_mutex_t masks_mutex;

const char parser[] = "process_permissions";
// The number is turned into text by the preprocessor, so it is a fixed part of the message and
// does not follow the position of the call.
#define PERMISSIONS_LOCATION(line) CDBGP_LOCATION("../cdbg/src/qarn_cdbg_control", line)

bool is_blank(char character)
{
    return character == ' ' || character == '\t';
}
} // namespace

// The name table has one more row than there are masks, so id 34 gives "ALL"; larger ids give
// NULL.
const char *cdbgp_module_name(unsigned id)
{
    return id <= CDBG_MODULE_ALL ? module_names[id] : NULL;
}

// Bits are only ever added here; going back to zero takes a new cdbgp_control_init. A module id
// above 34 is ignored without a message.
void cdbgp_permission_add(unsigned module, uint32_t bits)
{
    pthread_mutex_lock(&masks_mutex);
    if (module == CDBG_MODULE_ALL)
    {
        for (uint32_t &mask : masks)
        {
            mask |= bits;
        }
    }
    else if (module < CDBG_MODULE_COUNT)
    {
        masks[module] |= bits;
    }
    pthread_mutex_unlock(&masks_mutex);
}

uint32_t cdbgp_permission_get(unsigned module)
{
    pthread_mutex_lock(&masks_mutex);
    const uint32_t bits = module < CDBG_MODULE_COUNT ? masks[module] : 0;
    pthread_mutex_unlock(&masks_mutex);
    return bits;
}

// Reads items such as "BASE_WARN, CMEM_ERROR" from left to right and applies each one before
// looking at the next. A bad item ends the parse with a diagnostic, and the items before it stay
// in force. The text is not modified.
void process_permissions(const char *text)
{
    if (text[0] == '\0')
    {
        return;
    }
    const char *item = text;
    for (;;)
    {
        while (is_blank(*item))
        {
            ++item;
        }
        const char *comma = cutils_cstr_strchr(item, ',');
        if (comma == NULL)
        {
            // The last item has no comma, so its end is the closing NUL; the test at the bottom of
            // the loop uses this to stop.
            comma = item + strlen(item);
        }
        // This search runs to the end of the whole text, not of the item. An underscore found
        // beyond the comma therefore belongs to a later item, which the order check below detects:
        // in "BASE,CMEM_WARN" the first item has none.
        const char *underscore = cutils_cstr_strchr(item, '_');
        if (underscore == NULL)
        {
            // With no underscore left, an empty rest means the text ended in a comma, as in
            // "BASE_WARN,"; otherwise a word such as "BASE" stands without a level.
            if (item != comma)
            {
                cdbgp_print_raw("INIT", "CDBG", PERMISSIONS_LOCATION(219), parser,
                                "Missing '%c' in permissions '%s'", '_', text);
            }
            else
            {
                cdbgp_print_raw("INIT", "CDBG", PERMISSIONS_LOCATION(223), parser,
                                "Trailing '%c' at end of permissions '%s'", ',', text);
            }
            return;
        }
        if (underscore > comma)
        {
            cdbgp_print_raw("INIT", "CDBG", PERMISSIONS_LOCATION(229), parser,
                            "Unexpected '%c' in permissions '%s'", ',', text);
            return;
        }

        /* Words are compared over their own length: a leading part selects the first name it
         * begins. */
        const char *level_word = underscore + 1;
        size_t level_length = 0;
        // The level word ends at a blank or at the comma, so "BASE_WARN ,CMEM_ERROR" gives a word
        // of length 4. Anything between that blank and the comma is passed over.
        while (level_word + level_length < comma && !is_blank(level_word[level_length]))
        {
            ++level_length;
        }
        uint32_t bits = 0;
        bool level_found = false;
        for (const level &candidate : levels)
        {
            if (cutils_cstr_strncmp(level_word, candidate.name, level_length) == 0)
            {
                bits = candidate.bits;
                level_found = true;
                break;
            }
        }
        if (!level_found)
        {
            cdbgp_print_raw("INIT", "CDBG", PERMISSIONS_LOCATION(253), parser,
                            "Unrecognized feature name '%.*s' in permissions '%s'", (int)level_length,
                            level_word, text);
            return;
        }

        const size_t module_length = (size_t)(underscore - item);
        unsigned module = CDBG_MODULE_ALL;
        // Three characters decide this, so an item that starts with "ALL" addresses the whole set
        // of modules. The loop below stops before the "ALL" row, which is why "AL_WARN" is
        // reported as unrecognized.
        if (cutils_cstr_strncmp(item, "ALL", 3) != 0)
        {
            unsigned id = 0;
            for (; id < CDBG_MODULE_COUNT; ++id)
            {
                // The lowest id wins for a shortened name: "CM_WARN" selects CMAR (8), while
                // "CMEM_WARN" selects CMEM (10) because it stands before CMEMBASEALLOC (23).
                if (cutils_cstr_strncmp(item, module_names[id], module_length) == 0)
                {
                    break;
                }
            }
            if (id == CDBG_MODULE_COUNT)
            {
                cdbgp_print_raw("INIT", "CDBG", PERMISSIONS_LOCATION(266), parser,
                                "Unrecognized module ID '%.*s' in permissions '%s'", (int)module_length, item,
                                text);
                return;
            }
            module = id;
        }
        cdbgp_permission_add(module, bits);

        if (*comma == '\0')
        {
            return;
        }
        item = comma + 1;
    }
}

int cdbgp_control_init(void)
{
    if (pthread_mutex_init(&masks_mutex, NULL) != 0)
    {
        cdbgp_print_raw("INIT", "CDBG", CDBGP_LOCATION("../cdbg/src/qarn_cdbg_control", 298),
                        "cdbgp_control_init", "Initialization of spin lock failed (%d)", 1);
        return CDBGP_FAILED;
    }
    pthread_mutex_lock(&masks_mutex);
    memset(masks, 0, sizeof(masks));
    pthread_mutex_unlock(&masks_mutex);

    /* The internal lookup: the public one would see a start-up under way and find nothing. */
    char value[128];
    const int length = cdbgp_env_get("QARN_CDBG_PERMISSIONS", value, sizeof(value));
    if (length < 0)
    {
        // An absent setting gives each module WARN and ERROR, 2 | 4 = 6. A setting that is present
        // but empty takes the last branch instead and leaves the masks at zero.
        process_permissions("ALL_WARN,ALL_ERROR");
    }
    else if ((size_t)length >= sizeof(value))
    {
        char *whole = static_cast<char *>(malloc((size_t)length + 1));
        if (whole == NULL)
        {
            cdbgp_print_raw(
                "INIT", "CDBG", CDBGP_LOCATION("../cdbg/src/qarn_cdbg_control", 320), "cdbgp_control_init",
                "Failed to allocate %zu bytes for environment variable value", (size_t)length + 1);
            // A failed start must leave nothing behind, because cdbgp_init can run this function
            // again on the next call.
            pthread_mutex_destroy(&masks_mutex);
            return CDBGP_NO_MEMORY;
        }
        cdbgp_env_get("QARN_CDBG_PERMISSIONS", whole, (size_t)length + 1);
        process_permissions(whole);
        free(whole);
    }
    else
    {
        process_permissions(value);
    }
    return CDBGP_OK;
}

void cdbgp_control_term(void)
{
    pthread_mutex_destroy(&masks_mutex);
}
