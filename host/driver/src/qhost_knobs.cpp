/* Settings and fault switches of the stand-in. Each fault exists so that a test can show its
 * check failing. */

#include "qhost_internal.h"

#include <stdlib.h>
#include <string.h>

namespace
{
qhost_knobs knobs;
pthread_once_t knobs_once = PTHREAD_ONCE_INIT;

// A switch is on for any non-empty value other than exactly "0", so "1", "no" and "00" all turn it
// on.
bool flag(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

// Unset, empty, malformed and out-of-range values all give the fallback. The fallback itself is
// not range-checked: QHOST_WINSYS_NULL_SLOT accepts 1 to 16 and still yields 0 when unset.
int number(const char *name, int fallback, int low, int high)
{
    const char *value = getenv(name);
    if (value == nullptr || value[0] == '\0')
    {
        return fallback;
    }
    char *end = nullptr;
    long parsed = strtol(value, &end, 10);
    // strtol must have consumed the whole text, so "4x" falls back. A number too large for long
    // comes back clamped to the limit of long and then fails the range test.
    if (*end != '\0' || parsed < low || parsed > high)
    {
        return fallback;
    }
    return static_cast<int>(parsed);
}

/* A copy, so that later changes to the environment leave the knob alone. */
const char *text(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr ? strdup(value) : nullptr;
}

void knobs_read(void)
{
    knobs.null_slot = number("QHOST_WINSYS_NULL_SLOT", 0, 1, 16);
    knobs.skip_composition = flag("QHOST_SKIP_COMPOSITION");
    knobs.no_row_flip = flag("QHOST_NO_ROW_FLIP");
    knobs.swap_red_blue = flag("QHOST_SWAP_RED_BLUE");
    knobs.window_buffers = number("QHOST_WINDOW_BUFFERS", 3, 1, 16);
    knobs.fail_pbuffers = flag("QHOST_FAIL_PBUFFERS");
    knobs.skip_pixmap_copy = flag("QHOST_SKIP_PIXMAP_COPY");
    knobs.pixmap_swap_red_blue = flag("QHOST_PIXMAP_SWAP_RED_BLUE");
    knobs.extensions_add = text("QHOST_EXTENSIONS_ADD");
    knobs.extensions_drop = text("QHOST_EXTENSIONS_DROP");
    knobs.fp16_clamp = flag("QHOST_FP16_CLAMP");
    knobs.age_bias = number("QHOST_BUFFER_AGE_BIAS", 0, -16, 16);
    knobs.ignore_preserved = flag("QHOST_IGNORE_PRESERVED");
    knobs.accept_damage_misuse = flag("QHOST_ACCEPT_DAMAGE_MISUSE");
    knobs.ignore_resize = flag("QHOST_IGNORE_RESIZE");
    knobs.hide_partial_update = flag("QHOST_NO_PARTIAL_UPDATE");
    knobs.never_block = flag("QHOST_NEVER_BLOCK");
    knobs.wrong_y_inversion = flag("QHOST_WRONG_Y_INVERSION");
    knobs.refuse_map = flag("QHOST_REFUSE_MAP");
    knobs.fail_display_calls = number("QHOST_FAIL_DISPLAY_CALLS", 0, 0, 1000000);
    const char *field = getenv("QHOST_WRONG_CONFIG_FIELD");
    // Set before the name is compared, so an unset variable or an unknown field name leaves no
    // field wrong.
    knobs.wrong_config_field = QHOST_WRONG_FIELD_NONE;
    if (field != nullptr)
    {
        if (strcmp(field, "surface_format") == 0)
        {
            knobs.wrong_config_field = QHOST_WRONG_FIELD_SURFACE_FORMAT;
        }
    }
}
} // namespace

const qhost_knobs *qhost_knobs_get(void)
{
    // The first caller reads the environment while concurrent callers wait for it to finish. After
    // that the knobs no longer change, so a test has to set its variables before the first call
    // that reaches this point.
    pthread_once(&knobs_once, knobs_read);
    return &knobs;
}
