/* Scenario program for egl_config_suite's rules: the suite as the program builds it, on the
 * driver's display, but with the configs and extension strings of a small fake driver that
 * keeps every rule, edited by the case named in CONFIG_SCENARIO so that one rule breaks. The
 * fake answers eglGetConfigs, eglGetConfigAttrib and eglQueryString(EGL_EXTENSIONS); this
 * program's own definitions take the place of the driver's for the suite linked into it. */

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi.h"

namespace
{
// One config as attribute and value pairs. An attribute left out of the map makes the fake
// eglGetConfigAttrib fail for it.
typedef std::map<EGLint, EGLint> fake_config;

// The state behind the three fake EGL functions. Config handles are the addresses of the elements
// of configs, so the vector must not change once a handle has been given out.
struct fake_driver
{
    std::vector<fake_config> configs;
    // Lets the display query return a null pointer, which an empty extension string cannot
    // express.
    bool display_null = false;
    std::string display_extensions;
    std::string client_extensions;
};

// The base that the other configs are copied from and then edited. Its numbers agree with one
// another: four channels of 8 bits make a buffer size of 32, and the pixel limit is width times
// height.
fake_config rgba8888(EGLint id)
{
    return {{EGL_CONFIG_ID, id},
            {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER},
            {EGL_RED_SIZE, 8},
            {EGL_GREEN_SIZE, 8},
            {EGL_BLUE_SIZE, 8},
            {EGL_ALPHA_SIZE, 8},
            {EGL_LUMINANCE_SIZE, 0},
            {EGL_BUFFER_SIZE, 32},
            {EGL_ALPHA_MASK_SIZE, 0},
            {EGL_DEPTH_SIZE, 24},
            {EGL_STENCIL_SIZE, 8},
            {EGL_SAMPLES, 0},
            {EGL_SAMPLE_BUFFERS, 0},
            {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT},
            {EGL_CONFORMANT, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT},
            {EGL_CONFIG_CAVEAT, EGL_NONE},
            {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT},
            {EGL_MAX_PBUFFER_WIDTH, 4096},
            {EGL_MAX_PBUFFER_HEIGHT, 4096},
            {EGL_MAX_PBUFFER_PIXELS, 4096 * 4096},
            {EGL_BIND_TO_TEXTURE_RGB, EGL_TRUE},
            {EGL_BIND_TO_TEXTURE_RGBA, EGL_TRUE},
            {EGL_MIN_SWAP_INTERVAL, 0},
            {EGL_MAX_SWAP_INTERVAL, 1},
            {EGL_NATIVE_RENDERABLE, EGL_TRUE},
            {EGL_TRANSPARENT_TYPE, EGL_NONE}};
}

/* A conforming driver: a pbuffer and window config, a 4-sample window-only 565 config, a
 * luminance pbuffer config and a YUV window config. */
fake_driver conforming_driver(void)
{
    // The cases edit configs by index, so the order here matters: 0 is RGBA, 1 is 565, 2 is
    // luminance and 3 is YUV. Each ID is the index plus one.
    fake_driver driver;
    driver.configs.push_back(rgba8888(1));

    fake_config rgb565 = rgba8888(2);
    rgb565[EGL_RED_SIZE] = 5;
    rgb565[EGL_GREEN_SIZE] = 6;
    rgb565[EGL_BLUE_SIZE] = 5;
    rgb565[EGL_ALPHA_SIZE] = 0;
    // 5 + 6 + 5 bits, with no alpha.
    rgb565[EGL_BUFFER_SIZE] = 16;
    rgb565[EGL_SAMPLES] = 4;
    rgb565[EGL_SAMPLE_BUFFERS] = 1;
    // Without the pbuffer bit, the pbuffer limits go to zero and texture binding is switched off
    // as well.
    rgb565[EGL_SURFACE_TYPE] = EGL_WINDOW_BIT;
    rgb565[EGL_MAX_PBUFFER_WIDTH] = 0;
    rgb565[EGL_MAX_PBUFFER_HEIGHT] = 0;
    rgb565[EGL_MAX_PBUFFER_PIXELS] = 0;
    rgb565[EGL_BIND_TO_TEXTURE_RGB] = EGL_FALSE;
    rgb565[EGL_BIND_TO_TEXTURE_RGBA] = EGL_FALSE;
    driver.configs.push_back(rgb565);

    fake_config luminance = rgba8888(3);
    luminance[EGL_COLOR_BUFFER_TYPE] = EGL_LUMINANCE_BUFFER;
    luminance[EGL_RED_SIZE] = 0;
    luminance[EGL_GREEN_SIZE] = 0;
    luminance[EGL_BLUE_SIZE] = 0;
    luminance[EGL_ALPHA_SIZE] = 0;
    // The colour channels are zero, so these 8 bits are the whole buffer size.
    luminance[EGL_LUMINANCE_SIZE] = 8;
    luminance[EGL_BUFFER_SIZE] = 8;
    luminance[EGL_DEPTH_SIZE] = 0;
    luminance[EGL_STENCIL_SIZE] = 0;
    luminance[EGL_SURFACE_TYPE] = EGL_PBUFFER_BIT;
    // The config has no window bit, and native rendering is turned off with it.
    luminance[EGL_NATIVE_RENDERABLE] = EGL_FALSE;
    luminance[EGL_CONFIG_CAVEAT] = EGL_SLOW_CONFIG;
    driver.configs.push_back(luminance);

    // Copied from the 565 config, so it inherits window-only surfaces, zero pbuffer limits and no
    // alpha. Colour sizes and multisampling have to be reset.
    fake_config yuv = rgb565;
    yuv[EGL_CONFIG_ID] = 4;
    yuv[EGL_COLOR_BUFFER_TYPE] = EGL_YUV_BUFFER_EXT;
    yuv[EGL_RED_SIZE] = 0;
    yuv[EGL_GREEN_SIZE] = 0;
    yuv[EGL_BLUE_SIZE] = 0;
    yuv[EGL_BUFFER_SIZE] = 12;
    yuv[EGL_SAMPLES] = 0;
    yuv[EGL_SAMPLE_BUFFERS] = 0;
    // The renderable type still includes OpenGL ES 1 from the base, so the two masks differ for
    // this config.
    yuv[EGL_CONFORMANT] = EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT;
    driver.configs.push_back(yuv);

    // The pieces are joined into one string. The space at the end of each piece but the last keeps
    // two names from running together.
    driver.display_extensions =
        "EGL_QOR_pixmap_multisample_discard EGL_KHR_gl_colorspace EGL_KHR_get_all_proc_addresses "
        "EGL_EXT_create_context_robustness EGL_KHR_config_attribs EGL_KHR_create_context EGL_KHR_fence_sync "
        "EGL_KHR_gl_texture_2D_image EGL_KHR_gl_renderbuffer_image EGL_KHR_gl_texture_cubemap_image "
        "EGL_KHR_image EGL_KHR_image_base EGL_KHR_surfaceless_context EGL_KHR_wait_sync "
        "EGL_KHR_image_pixmap EGL_EXT_image_dma_buf_import EGL_KHR_no_config_context";
    driver.client_extensions =
        "EGL_EXT_client_extensions EGL_EXT_platform_base EGL_KHR_client_get_all_proc_addresses";
    return driver;
}

/* OpenGL ES 2 configs of which `conformant` of `all` are conformant for it. */
void es2_share(fake_driver *driver, EGLint conformant, EGLint all)
{
    // Replaces all four configs. IDs run from 1, and the first ones are the conformant ones: 1 of
    // 3 gives conformant, not, not.
    driver->configs.clear();
    for (EGLint i = 0; i < all; i++)
    {
        fake_config config = rgba8888(i + 1);
        config[EGL_RENDERABLE_TYPE] = EGL_OPENGL_ES2_BIT;
        config[EGL_CONFORMANT] = i < conformant ? EGL_OPENGL_ES2_BIT : 0;
        driver->configs.push_back(config);
    }
}

/* The conforming driver with the case's edit. */
fake_driver driver_for_case(const std::string &name)
{
    // Starts from a fresh conforming driver, so just the named edit sets a case apart.
    fake_driver driver = conforming_driver();
    // A reference into the driver, so the edits below end up in the returned object.
    std::vector<fake_config> &c = driver.configs;
    if (name == "conforming")
    {
    }
    else if (name == "no_configs")
    {
        c.clear();
    }
    else if (name == "samples_2")
    {
        c[1][EGL_SAMPLES] = 2;
    }
    else if (name == "sample_buffers_2")
    {
        c[1][EGL_SAMPLE_BUFFERS] = 2;
    }
    else if (name == "conformant_without_es1")
    {
        // The renderable type keeps the OpenGL ES 1 bit that is dropped here.
        c[0][EGL_CONFORMANT] = EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT;
    }
    else if (name == "conformant_without_es2")
    {
        c[0][EGL_CONFORMANT] = EGL_OPENGL_ES_BIT | EGL_OPENGL_ES3_BIT;
    }
    else if (name == "duplicate_config_id")
    {
        // ID 2 already belongs to the 565 config.
        c[2][EGL_CONFIG_ID] = 2;
    }
    else if (name == "es2_one_of_three_conformant")
    {
        es2_share(&driver, 1, 3);
    }
    else if (name == "es2_two_of_four_conformant")
    {
        // Exactly half are conformant, where the case above has one third.
        es2_share(&driver, 2, 4);
    }
    else if (name == "buffer_size_short")
    {
        // The channels still add up to 32.
        c[0][EGL_BUFFER_SIZE] = 24;
    }
    else if (name == "yuv_with_red")
    {
        c[3][EGL_RED_SIZE] = 8;
    }
    else if (name == "no_pbuffer_pixels")
    {
        // Width and height stay at 4096, and the pbuffer bit stays set.
        c[0][EGL_MAX_PBUFFER_PIXELS] = 0;
    }
    else if (name == "pbuffer_limits_without_pbuffers")
    {
        // This config offers windows only, and its other two pbuffer limits stay zero.
        c[1][EGL_MAX_PBUFFER_WIDTH] = 64;
    }
    else if (name == "openvg_with_depth")
    {
        // Both masks change together so that they still agree. The depth of 24 and stencil of 8
        // remain from the base.
        c[0][EGL_RENDERABLE_TYPE] = EGL_OPENVG_BIT;
        c[0][EGL_CONFORMANT] = EGL_OPENVG_BIT;
    }
    else if (name == "unknown_renderable_bit")
    {
        // The bit is added to the known ones, so the API bits already there remain set. The next
        // case does the same for the surface type.
        c[0][EGL_RENDERABLE_TYPE] |= 0x80;
    }
    else if (name == "unknown_surface_bit")
    {
        c[0][EGL_SURFACE_TYPE] |= 0x8000;
    }
    else if (name == "preserved_pbuffer")
    {
        // This config has pbuffers but no windows, unlike the other holder of the preserved bit.
        c[2][EGL_SURFACE_TYPE] |= EGL_SWAP_BEHAVIOR_PRESERVED_BIT;
    }
    else if (name == "native_renderable_pbuffer")
    {
        c[2][EGL_NATIVE_RENDERABLE] = EGL_TRUE;
    }
    else if (name == "luminance_with_red")
    {
        c[2][EGL_RED_SIZE] = 1;
        // Raised to 9, 1 red and 8 luminance bits, so the sum still holds and red in a luminance
        // config is the only fault.
        c[2][EGL_BUFFER_SIZE] = 9;
    }
    else if (name == "swap_interval_inverted")
    {
        // The maximum stays 1, below the new minimum.
        c[0][EGL_MIN_SWAP_INTERVAL] = 2;
    }
    else if (name == "transparent_type_missing")
    {
        // A missing attribute makes the query itself fail, which differs from a wrong value.
        c[1].erase(EGL_TRANSPARENT_TYPE);
    }
    else if (name == "caveat_unknown")
    {
        c[1][EGL_CONFIG_CAVEAT] = 0x3052;
    }
    else if (name == "bind_to_texture_2")
    {
        // Neither EGL_TRUE, which is 1, nor EGL_FALSE, which is 0.
        c[0][EGL_BIND_TO_TEXTURE_RGBA] = 2;
    }
    else if (name == "gbm_platform")
    {
        driver.client_extensions = "EGL_EXT_platform_base EGL_KHR_platform_gbm";
    }
    else if (name == "no_platform_base")
    {
        // The first name merely begins with EGL_EXT_platform_base. A plain substring search would
        // find it, a comparison of whole names does not.
        driver.client_extensions =
            "EGL_EXT_platform_base_x EGL_EXT_platform_wayland EGL_KHR_platform_wayland";
    }
    else if (name == "image_base_only")
    {
        driver.display_extensions = "EGL_KHR_image_base";
    }
    else if (name == "display_empty")
    {
        driver.display_extensions = "";
    }
    else if (name == "display_null")
    {
        driver.display_null = true;
    }
    else if (name == "two_names")
    {
        driver.client_extensions = "EGL_A EGL_B";
        driver.display_extensions = "EGL_C EGL_D";
    }
    else if (name == "leading_space")
    {
        driver.display_extensions = " EGL_C EGL_D";
    }
    else if (name == "double_space")
    {
        // Splitting at single spaces yields an empty name between the two.
        driver.client_extensions = "EGL_A  EGL_B";
        driver.display_extensions = "EGL_C  EGL_D";
    }
    else if (name == "trailing_space")
    {
        driver.client_extensions = "EGL_A EGL_B ";
    }
    else
    {
        // A mistyped case name ends the program instead of passing as the conforming driver.
        fprintf(stderr, "egl_config_rules_scenario: no case '%s'\n", name.c_str());
        exit(2);
    }
    return driver;
}

// The fake EGL functions read this without a check, so main sets it before anything else can call
// them.
fake_driver *driver;

// Compares addresses only, so a handle from the real driver is never followed.
bool is_fake(EGLConfig config)
{
    for (fake_config &candidate : driver->configs)
    {
        if (config == static_cast<EGLConfig>(&candidate))
        {
            return true;
        }
    }
    return false;
}

// RTLD_NEXT skips this program's own definition and finds the one behind it. An ordinary lookup
// could find the fake again and recurse without end. T must be the pointer type of the named
// function.
template <typename T> T real(const char *name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// Returns 5 when the pools or the suite cannot be made. The pools live on this stack, and the run
// that uses them is started from here.
int build(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    if (qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set) != 0)
    {
        return 5;
    }
    qarn_utf_suite *suite = egl_config_suite_create(&suite_pool, result_set, NULL);
    if (suite == NULL)
    {
        return 5;
    }
    return qarn_utf_test_run_and_report(spec, suite, &result_pool, &suite_pool, &result_set);
}
} // namespace

// C linkage gives these functions the plain names the suite calls, which is how they take the
// driver's place.
extern "C"
{
    EGLBoolean EGLAPIENTRY eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size,
                                         EGLint *num_config)
    {
        (void)dpy;
        EGLint n = static_cast<EGLint>(driver->configs.size());
        // A null array asks for the total number. Otherwise at most config_size handles are
        // written and counted: with four configs and room for two, both the array and the count
        // stop at two.
        if (configs != NULL)
        {
            n = n < config_size ? n : config_size;
            for (EGLint i = 0; i < n; i++)
            {
                configs[i] = &driver->configs[static_cast<size_t>(i)];
            }
        }
        *num_config = n;
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                                              EGLint *value)
    {
        // Handles that are not from the fake list go to the real driver. The cast below is valid
        // only after this check.
        if (!is_fake(config))
        {
            return real<PFNEGLGETCONFIGATTRIBPROC>("eglGetConfigAttrib")(dpy, config, attribute, value);
        }
        const fake_config &attribs = *static_cast<const fake_config *>(config);
        auto found = attribs.find(attribute);
        // The output is left untouched when the attribute is absent.
        if (found == attribs.end())
        {
            return EGL_FALSE;
        }
        *value = found->second;
        return EGL_TRUE;
    }

    const char *EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name)
    {
        // Vendor, version and other strings still come from the real driver.
        if (name != EGL_EXTENSIONS)
        {
            return real<PFNEGLQUERYSTRINGPROC>("eglQueryString")(dpy, name);
        }
        // Without a display EGL is asked for client extensions. The returned pointer stays valid
        // because the chosen driver is not modified after main has built it.
        if (dpy == EGL_NO_DISPLAY)
        {
            return driver->client_extensions.c_str();
        }
        return driver->display_null ? NULL : driver->display_extensions.c_str();
    }
}

int main(int argc, char **argv)
{
    const char *name = getenv("CONFIG_SCENARIO");
    // Static storage keeps the configs, and so the handles, at fixed addresses until the program
    // exits. An unset variable selects the conforming driver, and an unknown name exits with 2
    // before any test is set up.
    static fake_driver chosen = driver_for_case(name != NULL ? name : "conforming");
    driver = &chosen;
    (void)qarn_tpi_init();
    const int status = qarn_utf_test_main(build, NULL, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
