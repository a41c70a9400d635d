#include "vktest_platform.h"

#include "qarn_utf_check.h"
#include "wsi_fixture.h"

appwindow::~appwindow() {}

void platform_get_instance_extensions(uint32_t *n_extensions, const char **out)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (n_extensions));
    if (out == nullptr)
    {
        *n_extensions = 1;
        return;
    }
    if (*n_extensions == 0)
    {
        return;
    }
    out[0] = get_wsi_backend();
    *n_extensions = 1;
}
