/* Scenario program for egl_surface_suite on drivers that answer what the host's cannot: a YUV
 * config whose attributes name no known format, no config for a read-back test, and the
 * compression extension without a GPU-supported fixed-rate-compressed format. This program's own EGL entry
 * points stand in front of the driver's and change only what a case asks for. The suite is
 * built as the EGL program builds it; only the scenario's tests run (--include=performance). */

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "qarn_egl_suites.h"
#include "qarn_tpi.h"
#include "qarn_utf_check.h"
#include "surface_integration/qarn_egl_surface_suite.h"

namespace
{
enum scenario_case
{
    CASE_NONE,
    CASE_UNKNOWN_YUV,    /* every config is YUV with NV12 attributes but 10 bits per sample */
    CASE_NO_MULTISAMPLE, /* no config has 4 samples */
    CASE_COMPRESSION,    /* the compression extension is advertised */
};

scenario_case active = CASE_NONE;

template <typename T> T next_entry(const char *name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

bool asks_for_samples(const EGLint *attrib_list)
{
    for (const EGLint *entry = attrib_list; entry != NULL && entry[0] != EGL_NONE; entry += 2)
    {
        if (entry[0] == EGL_SAMPLES && entry[1] > 1)
        {
            return true;
        }
    }
    return false;
}

void unknown_yuv_config_fatal(qarn_utf_suite *suite)
{
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    GLfloat red[4];
    GLfloat green[4];
    GLfloat blue[4];
    active = CASE_UNKNOWN_YUV;
    surface_get_colors(entry->dpy, entry->config, EGL_SURFACE_YUV_BUFFER_EXT, true, red, green, blue);
    active = CASE_NONE;
    qarn_utf_test_pass("not reached after the fatal Fail");
}

void unknown_yuv_config_goes_on(qarn_utf_suite *suite)
{
    const egl_surface_display *entry = &egl_surface_get_fixture(suite)->displays[0];
    GLfloat red[4];
    GLfloat green[4];
    GLfloat blue[4];
    active = CASE_UNKNOWN_YUV;
    const bool ok =
        surface_get_colors(entry->dpy, entry->config, EGL_SURFACE_YUV_BUFFER_EXT, false, red, green, blue);
    active = CASE_NONE;
    QARN_UTF_EXPECT(!ok);
    qarn_utf_test_pass("went on with the colours refused");
}

void readback_without_config(qarn_utf_suite *suite)
{
    active = CASE_NO_MULTISAMPLE;
    surface_color_readback_valid_msaa_swap(suite);
    active = CASE_NONE;
    qarn_utf_test_pass("the body ended");
}

/* No format of the catalogue with fixed-rate compression is GPU supported, so every config is
 * passed over and the body records nothing. */
void compression_passes_over_every_config(qarn_utf_suite *suite)
{
    active = CASE_COMPRESSION;
    surface_EGL_SURFACE_COMPRESSION_QOR(suite);
    active = CASE_NONE;
}

const uint32_t scenario_id = 0x0FFFFFF0;
const qarn_utf_test_flags scenario_flags = (qarn_utf_test_flags)(0x82 | QARN_UTF_TEST_FLAG_PERFORMANCE);

int build(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *suite = egl_surface_suite_create(&suite_pool, result_set, NULL);
    if (suite == NULL)
    {
        return 5;
    }
    const struct
    {
        const char *name;
        qarn_utf_test_func function;
    } cases[] = {{"unknown_yuv_config_goes_on", unknown_yuv_config_goes_on},
                 {"readback_without_config", readback_without_config},
                 {"compression_passes_over_every_config", compression_passes_over_every_config},
                 /* Last: its case stays on after the fatal check has left the test. */
                 {"unknown_yuv_config_fatal", unknown_yuv_config_fatal}};
    uint32_t id = scenario_id;
    for (const auto &entry : cases)
    {
        qarn_utf_test_add_with_flags(suite, id++, entry.name, entry.function, scenario_flags);
    }
    return qarn_utf_test_run_and_report(spec, suite, &result_pool, &suite_pool, &result_set);
}
} // namespace

extern "C"
{
    EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                                              EGLint *value)
    {
        static const auto driver = next_entry<PFNEGLGETCONFIGATTRIBPROC>("eglGetConfigAttrib");
        if (active == CASE_UNKNOWN_YUV && value != NULL)
        {
            switch (attribute)
            {
            case EGL_COLOR_BUFFER_TYPE:
                *value = EGL_SURFACE_YUV_BUFFER_EXT;
                return EGL_TRUE;
            case EGL_YUV_ORDER_EXT:
                *value = EGL_YUV_ORDER_YUV_EXT;
                return EGL_TRUE;
            case EGL_YUV_NUMBER_OF_PLANES_EXT:
                *value = 2;
                return EGL_TRUE;
            case EGL_YUV_SUBSAMPLE_EXT:
                *value = EGL_YUV_SUBSAMPLE_4_2_0_EXT;
                return EGL_TRUE;
            case EGL_YUV_DEPTH_RANGE_EXT:
                *value = EGL_YUV_DEPTH_RANGE_LIMITED_EXT;
                return EGL_TRUE;
            case EGL_YUV_CSC_STANDARD_EXT:
                *value = EGL_YUV_CSC_STANDARD_709_EXT;
                return EGL_TRUE;
            case EGL_YUV_PLANE_BPP_EXT:
                *value = EGL_YUV_PLANE_BPP_10_EXT;
                return EGL_TRUE;
            default:
                break;
            }
        }
        return driver(dpy, config, attribute, value);
    }

    EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs,
                                           EGLint config_size, EGLint *num_config)
    {
        static const auto driver = next_entry<PFNEGLCHOOSECONFIGPROC>("eglChooseConfig");
        if (active == CASE_NO_MULTISAMPLE && asks_for_samples(attrib_list) && num_config != NULL)
        {
            *num_config = 0;
            return EGL_TRUE;
        }
        return driver(dpy, attrib_list, configs, config_size, num_config);
    }

    const char *EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name)
    {
        static const auto driver = next_entry<PFNEGLQUERYSTRINGPROC>("eglQueryString");
        static std::string with_compression;
        const char *answer = driver(dpy, name);
        if (active == CASE_COMPRESSION && name == EGL_EXTENSIONS && answer != NULL)
        {
            with_compression = std::string(answer) + " EGL_QOR_surface_compression";
            return with_compression.c_str();
        }
        return answer;
    }
}

int main(int argc, char **argv)
{
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
