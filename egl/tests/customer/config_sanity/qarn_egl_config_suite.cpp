/* egl_config_suite: what the driver's EGL advertises, judged without rendering, on the default
 * display: 10-bit and fp16 config exposure (ids 0 to 7), the consistency rules every EGLConfig
 * must keep (ids 8 to 41) and the extension strings (ids 42 to 68). */

#include "qarn_egl_config_suite_internal.h"
#include "qarn_egl_helpers.h"
#include "qarn_egl_suites.h"
#include "qarn_tpi_egl.h"
#include "qarn_utf_check.h"

namespace
{
// Builds the state the tests share: the platform layer comes up first, then the native display is
// taken from it, then the EGL display is made from that and initialized. Each step uses the result
// of the one before, so the order is fixed. egl_config_fixture_destroy undoes it in reverse.
void *egl_config_fixture_create(qarn_utf_suite *suite)
{
    egl_config_fixture *fix = static_cast<egl_config_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_config_fixture)));
    // Nothing has been started at this point, so returning null leaves nothing to undo.
    if (fix == NULL)
    {
        return NULL;
    }
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
    fix->native_dpy = qarn_tpi_egl_get_default_native_display();
    fix->dpy = eglGetDisplay(fix->native_dpy);
    QARN_UTF_ASSERT_P(fix->dpy, !=, EGL_NO_DISPLAY);
    // The two null arguments tell EGL that the caller does not want the version numbers.
    EGLBoolean res = eglInitialize(fix->dpy, NULL, NULL);
    QARN_UTF_ASSERT_U(res, ==, 1);
    return fix;
}

void egl_config_fixture_destroy(qarn_utf_suite *suite)
{
    egl_config_fixture *fix = static_cast<egl_config_fixture *>(suite->fixture);
    // Covers a suite without a fixture, such as after a failed allocation in
    // egl_config_fixture_create; there is no display to shut down then.
    if (fix == NULL)
    {
        return;
    }
    // Unbinding comes before eglTerminate because EGL keeps a context or surface alive for as long
    // as it is current to a thread, even after its display is terminated.
    EGLBoolean res = eglMakeCurrent(fix->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    QARN_UTF_ASSERT_U(res, ==, 1);
    res = eglTerminate(fix->dpy);
    QARN_UTF_ASSERT_U(res, ==, 1);
    // A successful return from eglTerminate is not taken as enough; the display must also report
    // itself as terminated. This has to be asked before the thread state and the platform layer
    // are released.
    QARN_UTF_ASSERT_U(1, ==, eglp_has_display_terminated(fix->dpy));
    res = eglReleaseThread();
    QARN_UTF_ASSERT_U(res, ==, 1);
    bool tpi_res = qarn_tpi_egl_term();
    QARN_UTF_ASSERT_I(tpi_res, ==, 1);
}

// Requires that the fixture exists, since the pointer is followed without a check.
EGLDisplay fixture_display(qarn_utf_suite *suite)
{
    return static_cast<const egl_config_fixture *>(suite->fixture)->dpy;
}

// Counts the configs that match a list without fetching them: with a null output array,
// eglChooseConfig only writes the number of matches. No match is a successful call that gives 0,
// so callers decide whether 0 is acceptable.
int config_sanity_count_configs(EGLDisplay dpy, const EGLint *attrib_list)
{
    EGLint n = 0;
    EGLBoolean res = eglChooseConfig(dpy, attrib_list, NULL, 0, &n);
    // Read straight after the call, because the error code describes the latest EGL call on this
    // thread and another one would replace it.
    EGLint err = eglGetError();
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    return n;
}

/* Every config of the display, in a list from the fixture pool. */
EGLConfig *config_sanity_get_configs(qarn_utf_suite *suite, EGLint *count)
{
    // Two passes: the first eglGetConfigs has a null array and yields only the count, the second
    // fills a list of that size. Callers get the list and its length together and do not free the
    // list, as its memory comes from the fixture pool.
    EGLDisplay dpy = fixture_display(suite);
    EGLint n = 0;
    EGLBoolean res = eglGetConfigs(dpy, NULL, 0, &n);
    EGLint err = eglGetError();
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    /* Room for one handle at least, so that a display without configs still gets a list. */
    const EGLint room = n > 0 ? n : 1;
    EGLConfig *configs = static_cast<EGLConfig *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(EGLConfig) * static_cast<uint64_t>(room)));
    // clang-format off
    QARN_UTF_ASSERT_P(configs, !=, ((void*)0));
    // clang-format on
    res = eglGetConfigs(dpy, configs, n, &n);
    err = eglGetError();
    QARN_UTF_ASSERT_U(res, ==, 1);
    QARN_UTF_ASSERT_I(err, ==, 0x3000);
    *count = n;
    return configs;
}

// Shortens the attribute queries of the rules below. The value comes back as the result, so
// callers can test or mask it in place.
EGLint attrib(qarn_utf_suite *suite, EGLConfig config, EGLint attribute)
{
    return egl_fixture_get_config_attrib(fixture_display(suite), config, attribute);
}

/* ---- Config exposure (ids 0 to 7) ------------------------------------------------------- */

void expect_configs_exposed(qarn_utf_suite *suite, EGLint size, EGLint component_type, EGLint surface_bit)
{
    // EGL treats the three sizes as minimums, so asking for 10 would also match a 16-bit float
    // config; the component type must match exactly and keeps the two apart. The surface type is a
    // mask: the requested bit must be set and others may be. Attributes left out take EGL's
    // defaults, which ask for an RGB buffer and OpenGL ES 1 support.
    const EGLint attribs[] = {EGL_RED_SIZE,
                              size,
                              EGL_GREEN_SIZE,
                              size,
                              EGL_BLUE_SIZE,
                              size,
                              EGL_COLOR_COMPONENT_TYPE_EXT,
                              component_type,
                              EGL_SURFACE_TYPE,
                              surface_bit,
                              EGL_NONE};
    int num_configs = config_sanity_count_configs(fixture_display(suite), attribs);
    QARN_UTF_ASSERT_I(num_configs, >, 0);
}

void config_sanity_u10_pbuffer_configs_exposed_always(qarn_utf_suite *suite)
{
    expect_configs_exposed(suite, 10, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, EGL_PBUFFER_BIT);
}

// Fails when no such config is found. The case of a GPU without float formats is the next test,
// which only skips.
void config_sanity_f16_pbuffer_configs_exposed_when_supported_by_gpu(qarn_utf_suite *suite)
{
    expect_configs_exposed(suite, 16, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT, EGL_PBUFFER_BIT);
}

// Always skips with a fixed reason and queries nothing, which is why the suite parameter has no
// name. The test still holds id 2, so the ids after it stay where they are.
void config_sanity_f16_configs_not_exposed_when_not_supported_by_gpu(qarn_utf_suite *)
{
    qarn_utf_test_skip("GPU supports 16 bit float color formats.");
}

// Same search as id 0 with the window bit in place of the pbuffer bit. A config that offers only
// one of the two kinds satisfies only one of these tests.
void config_sanity_u10_window_configs_exposed_when_supported_by_winsys(qarn_utf_suite *suite)
{
    expect_configs_exposed(suite, 10, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, EGL_WINDOW_BIT);
}

void config_sanity_u10_window_configs_not_exposed_when_not_supported_by_winsys(qarn_utf_suite *)
{
    qarn_utf_test_skip("Winsys supports 10 bit fixed window surfaces.");
}

// Needs float rendering and a window surface in the same config; a pbuffer-only float config
// satisfies id 1 but not this test.
void config_sanity_f16_window_configs_exposed_when_supported_by_winsys_and_gpu(qarn_utf_suite *suite)
{
    expect_configs_exposed(suite, 16, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT, EGL_WINDOW_BIT);
}

void config_sanity_f16_window_configs_not_exposed_when_supported_by_gpu_but_not_by_winsys(qarn_utf_suite *)
{
    qarn_utf_test_skip("Winsys supports 16 bit float window surfaces.");
}

void config_sanity_f16_window_configs_not_exposed_when_supported_by_winsys_but_not_by_gpu(qarn_utf_suite *)
{
    qarn_utf_test_skip("GPU supports 16 bit float color formats.");
}

/* ---- Attribute rules (ids 8 to 41) ------------------------------------------------------ */

/* Each rule walks every config in list order; its fatal checks end the test at the first
 * config that breaks it. */

void config_sanity_EGL_BUFFER_SIZE_sum(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint color_buffer_type = attrib(suite, config, EGL_COLOR_BUFFER_TYPE);
        EGLint r_size = attrib(suite, config, EGL_RED_SIZE);
        EGLint g_size = attrib(suite, config, EGL_GREEN_SIZE);
        EGLint b_size = attrib(suite, config, EGL_BLUE_SIZE);
        EGLint a_size = attrib(suite, config, EGL_ALPHA_SIZE);
        EGLint l_size = attrib(suite, config, EGL_LUMINANCE_SIZE);
        EGLint buf_size = attrib(suite, config, EGL_BUFFER_SIZE);
        // A YUV buffer has no red, green or blue channels, so the sum cannot give its size. The
        // three must be 0 and the buffer size only has to be positive.
        if (color_buffer_type == EGL_YUV_BUFFER_EXT)
        {
            QARN_UTF_ASSERT_I(r_size + g_size + b_size, ==, 0);
            QARN_UTF_ASSERT_I(buf_size, >, 0);
        }
        else
        {
            QARN_UTF_ASSERT_I(r_size + g_size + b_size + a_size + l_size, ==, buf_size);
        }
    }
}

// Picks configs by their luminance size and not by their buffer type, so a config of another type
// that claims luminance bits is held to the rule too.
void config_sanity_red_green_blue_are_zero_if_luminance(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, EGL_LUMINANCE_SIZE) <= 0)
        {
            continue;
        }
        EGLint r_size = attrib(suite, config, EGL_RED_SIZE);
        EGLint g_size = attrib(suite, config, EGL_GREEN_SIZE);
        EGLint b_size = attrib(suite, config, EGL_BLUE_SIZE);
        QARN_UTF_ASSERT_I(r_size, ==, 0);
        QARN_UTF_ASSERT_I(g_size, ==, 0);
        QARN_UTF_ASSERT_I(b_size, ==, 0);
    }
}

void config_sanity_red_green_blue_not_zero(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        // Both conditions are needed. A YUV config can have luminance size 0, and its red, green
        // and blue sizes must be 0 by the buffer size rule, so without the type test it would fail
        // here.
        if (attrib(suite, config, EGL_LUMINANCE_SIZE) != 0 ||
            attrib(suite, config, EGL_COLOR_BUFFER_TYPE) != EGL_RGB_BUFFER)
        {
            continue;
        }
        EGLint r_size = attrib(suite, config, EGL_RED_SIZE);
        EGLint g_size = attrib(suite, config, EGL_GREEN_SIZE);
        EGLint b_size = attrib(suite, config, EGL_BLUE_SIZE);
        QARN_UTF_ASSERT_I(r_size, >, 0);
        QARN_UTF_ASSERT_I(g_size, >, 0);
        QARN_UTF_ASSERT_I(b_size, >, 0);
    }
}

// The bound is 0 and not 1: a config without depth, alpha or multisampling reports 0 and passes,
// and only negative values fail.
void config_sanity_sizes_are_positive(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint r_size = attrib(suite, config, EGL_RED_SIZE);
        EGLint g_size = attrib(suite, config, EGL_GREEN_SIZE);
        EGLint b_size = attrib(suite, config, EGL_BLUE_SIZE);
        EGLint a_size = attrib(suite, config, EGL_ALPHA_SIZE);
        EGLint l_size = attrib(suite, config, EGL_LUMINANCE_SIZE);
        EGLint alpha_mask_size = attrib(suite, config, EGL_ALPHA_MASK_SIZE);
        EGLint depth_size = attrib(suite, config, EGL_DEPTH_SIZE);
        EGLint stencil_size = attrib(suite, config, EGL_STENCIL_SIZE);
        EGLint samples = attrib(suite, config, EGL_SAMPLES);
        EGLint sample_buffers = attrib(suite, config, EGL_SAMPLE_BUFFERS);
        QARN_UTF_ASSERT_I(r_size, >=, 0);
        QARN_UTF_ASSERT_I(g_size, >=, 0);
        QARN_UTF_ASSERT_I(b_size, >=, 0);
        QARN_UTF_ASSERT_I(a_size, >=, 0);
        QARN_UTF_ASSERT_I(l_size, >=, 0);
        QARN_UTF_ASSERT_I(alpha_mask_size, >=, 0);
        QARN_UTF_ASSERT_I(depth_size, >=, 0);
        QARN_UTF_ASSERT_I(stencil_size, >=, 0);
        QARN_UTF_ASSERT_I(samples, >=, 0);
        QARN_UTF_ASSERT_I(sample_buffers, >=, 0);
    }
}

/* Configs whose attribute `selector` is above 0 (or EGL_TRUE) must render OpenGL or OpenGL ES. */
void expect_gl_renderable_when(qarn_utf_suite *suite, EGLint selector)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, selector) <= 0)
        {
            continue;
        }
        // 0xD is 0x1 | 0x4 | 0x8, and one of these bits is enough. A renderable type of 0x2 alone
        // leaves 0 and fails, while 0x6 leaves 0x4 and passes.
        EGLint mask = attrib(suite, config, EGL_RENDERABLE_TYPE) & 0xD;
        QARN_UTF_ASSERT_I(mask, !=, 0);
    }
}

// A depth size of 16 or 24 selects a config here; a size of 0 leaves it out.
void config_sanity_depth_buffer_configs_support_gles(qarn_utf_suite *suite)
{
    expect_gl_renderable_when(suite, EGL_DEPTH_SIZE);
}

void config_sanity_stencil_buffer_configs_support_gles(qarn_utf_suite *suite)
{
    expect_gl_renderable_when(suite, EGL_STENCIL_SIZE);
}

// Accepts exactly two values, EGL_TRUE and 0. Other non-zero values such as 2 fail, which matters
// because later rules compare this attribute with EGL_TRUE and would silently pass over such a
// config.
void config_sanity_EGL_BIND_TO_TEXTURE_RGB(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint bind_to_texture_rgb = attrib(suite, config, EGL_BIND_TO_TEXTURE_RGB);
        if (bind_to_texture_rgb != EGL_TRUE)
        {
            QARN_UTF_ASSERT_I(bind_to_texture_rgb, ==, 0);
        }
    }
}

// Same two-value rule as for the RGB attribute. The two are tested apart, so a config may bind as
// one format and not as the other.
void config_sanity_EGL_BIND_TO_TEXTURE_RGBA(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint bind_to_texture_rgba = attrib(suite, config, EGL_BIND_TO_TEXTURE_RGBA);
        if (bind_to_texture_rgba != EGL_TRUE)
        {
            QARN_UTF_ASSERT_I(bind_to_texture_rgba, ==, 0);
        }
    }
}

// EGL binds a texture image from a pbuffer surface, so a config that claims to be bindable but
// cannot create pbuffers could not be used that way. The caller chooses between the RGB and the
// RGBA attribute.
void expect_pbuffers_when_bindable(qarn_utf_suite *suite, EGLint bind_attribute)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, bind_attribute) != EGL_TRUE)
        {
            continue;
        }
        EGLint mask = attrib(suite, config, EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT;
        QARN_UTF_ASSERT_I(mask, !=, 0);
    }
}

// Companion to expect_pbuffers_when_bindable that looks at the client APIs and not at the
// surfaces: a bindable config must have at least one of the bits in 0xD, the mask that
// expect_gl_renderable_when uses as well.
void expect_gl_when_bindable(qarn_utf_suite *suite, EGLint bind_attribute)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, bind_attribute) != EGL_TRUE)
        {
            continue;
        }
        EGLint mask = attrib(suite, config, EGL_RENDERABLE_TYPE) & 0xD;
        QARN_UTF_ASSERT_I(mask, !=, 0);
    }
}

void config_sanity_EGL_BIND_TO_TEXTURE_RGB_configs_support_pbuffers(qarn_utf_suite *suite)
{
    expect_pbuffers_when_bindable(suite, EGL_BIND_TO_TEXTURE_RGB);
}

void config_sanity_EGL_BIND_TO_TEXTURE_RGBA_configs_support_pbuffers(qarn_utf_suite *suite)
{
    expect_pbuffers_when_bindable(suite, EGL_BIND_TO_TEXTURE_RGBA);
}

void config_sanity_EGL_BIND_TO_TEXTURE_RGB_configs_support_gles(qarn_utf_suite *suite)
{
    expect_gl_when_bindable(suite, EGL_BIND_TO_TEXTURE_RGB);
}

void config_sanity_EGL_BIND_TO_TEXTURE_RGBA_configs_support_gles(qarn_utf_suite *suite)
{
    expect_gl_when_bindable(suite, EGL_BIND_TO_TEXTURE_RGBA);
}

// Three buffer types are allowed. The first two are filtered out by the condition, so the check
// inside is reached only by the third or by a value that must fail.
void config_sanity_EGL_COLOR_BUFFER_TYPE(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint color_buffer_type = attrib(suite, config, EGL_COLOR_BUFFER_TYPE);
        if (color_buffer_type != EGL_RGB_BUFFER && color_buffer_type != EGL_YUV_BUFFER_EXT)
        {
            QARN_UTF_ASSERT_I(color_buffer_type, ==, 0x308F);
        }
    }
}

// Complements the test that RGB configs have non-zero channels: a config that calls itself RGB
// must not report luminance bits.
void config_sanity_EGL_LUMINANCE_SIZE_zero_for_rgb_configs(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, EGL_COLOR_BUFFER_TYPE) != EGL_RGB_BUFFER)
        {
            continue;
        }
        EGLint luminance_size = attrib(suite, config, EGL_LUMINANCE_SIZE);
        QARN_UTF_ASSERT_I(luminance_size, ==, 0);
    }
}

// The opposite direction: a config typed as luminance must really have luminance bits. On a
// display without such configs each one is skipped and the test passes.
void config_sanity_EGL_LUMINANCE_SIZE_not_zero_for_luminance_configs(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, EGL_COLOR_BUFFER_TYPE) != EGL_LUMINANCE_BUFFER)
        {
            continue;
        }
        EGLint luminance_size = attrib(suite, config, EGL_LUMINANCE_SIZE);
        QARN_UTF_ASSERT_I(luminance_size, >, 0);
    }
}

// The caveat is an enumerated value and not a bit mask, so it is compared whole against the three
// accepted values.
void config_sanity_EGL_CONFIG_CAVEAT(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint config_caveat = attrib(suite, config, EGL_CONFIG_CAVEAT);
        if (config_caveat != EGL_NONE && config_caveat != EGL_SLOW_CONFIG)
        {
            QARN_UTF_ASSERT_I(config_caveat, ==, 0x3051);
        }
    }
}

void config_sanity_EGL_CONFORMANT_is_subset_of_EGL_RENDERABLE_TYPE(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint conformant = attrib(suite, config, EGL_CONFORMANT);
        EGLint renderable_type = attrib(suite, config, EGL_RENDERABLE_TYPE);
        // Leaves the bits that are claimed as conformant but not as renderable. With renderable
        // 0x45 and conformant 0x05 the result is 0; with conformant 0x07 it is 0x2 and the test
        // fails.
        EGLint mask = conformant & ~renderable_type;
        QARN_UTF_ASSERT_I(mask, ==, 0);
    }
}

// Stricter than the subset rule: conformance must equal the renderable type, or equal it with bit
// 0x1 taken out. The caveat attribute itself is not read.
void config_sanity_EGL_CONFORMANT_EGL_CONFIG_CAVEAT_consistency(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint conformant = attrib(suite, config, EGL_CONFORMANT);
        EGLint renderable_type = attrib(suite, config, EGL_RENDERABLE_TYPE);
        if (conformant != renderable_type)
        {
            // With renderable 0x4D, conformant 0x4D never gets here and 0x4C passes, but 0x48
            // fails because it also lacks bit 0x4.
            QARN_UTF_ASSERT_I(conformant, ==, (renderable_type & ~(0x0001)));
        }
    }
}

// Rules out 0 and negative ids only; that no two configs share an id is the next test's work.
void config_sanity_EGL_CONFIG_ID_greater_than_zero(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint config_id = attrib(suite, config, EGL_CONFIG_ID);
        QARN_UTF_ASSERT_I(config_id, >, 0);
    }
}

void config_sanity_EGL_CONFIG_ID_unique(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLint config_id1 = attrib(suite, configs[i], EGL_CONFIG_ID);
        // Starting at i + 1 compares each pair once and never a config with itself: 4 configs give
        // 6 comparisons. With none or one there is no pair and the test passes.
        for (EGLint j = i + 1; j < count; j++)
        {
            EGLint config_id2 = attrib(suite, configs[j], EGL_CONFIG_ID);
            QARN_UTF_ASSERT_I(config_id1, !=, config_id2);
        }
    }
}

void config_sanity_EGL_CONFORMANT(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        // 0x4F is 0x1 | 0x2 | 0x4 | 0x8 | 0x40, the same set that the EGL_RENDERABLE_TYPE test
        // spells out, so a new API bit has to be added in both places. A value of 0x10 would
        // remain after masking and fail.
        EGLint mask = attrib(suite, config, EGL_CONFORMANT) & ~0x4F;
        QARN_UTF_ASSERT_I(mask, ==, 0);
    }
}

/* At least half of the configs that render a client API must be conformant for it. */
void config_sanity_conformance_percentage(qarn_utf_suite *suite)
{
    // Two separate counters for each API let the checks at the end name the API that falls short,
    // while the table below lets a single loop update them all.
    int opengl_all_count = 0, opengl_conformant_count = 0;
    int opengl_es_all_count = 0, opengl_es_conformant_count = 0;
    int opengl_es2_all_count = 0, opengl_es2_conformant_count = 0;
    int opengl_es3_all_count = 0, opengl_es3_conformant_count = 0;
    int openvg_all_count = 0, openvg_conformant_count = 0;
    // Ties an API bit to its pair of counters. The pointers refer to local variables of this
    // function, so the table is of use only inside it.
    struct api_count
    {
        EGLint bit;
        int *all;
        int *conformant;
    };
    const api_count apis[] = {
        {EGL_OPENGL_BIT, &opengl_all_count, &opengl_conformant_count},
        {EGL_OPENGL_ES_BIT, &opengl_es_all_count, &opengl_es_conformant_count},
        {EGL_OPENGL_ES2_BIT, &opengl_es2_all_count, &opengl_es2_conformant_count},
        {EGL_OPENGL_ES3_BIT, &opengl_es3_all_count, &opengl_es3_conformant_count},
        {EGL_OPENVG_BIT, &openvg_all_count, &openvg_conformant_count},
    };
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint renderable_type = attrib(suite, config, EGL_RENDERABLE_TYPE);
        EGLint conformant = attrib(suite, config, EGL_CONFORMANT);
        for (const api_count &api : apis)
        {
            // One config can count for several APIs, so the totals of the different APIs may add
            // up to more than the number of configs.
            if ((renderable_type & api.bit) != 0)
            {
                ++*api.all;
                // Conformance is counted only where the API is also renderable, so a conformant
                // count never exceeds its total.
                if ((conformant & api.bit) != 0)
                {
                    ++*api.conformant;
                }
            }
        }
    }
    // Doubling the conformant count avoids an integer division that would round: 3 of 5 gives 6 >=
    // 5 and passes, 2 of 5 gives 4 and fails. An API that no config renders gives 0 >= 0 and
    // passes.
    QARN_UTF_ASSERT_I(opengl_conformant_count * 2, >=, opengl_all_count);
    QARN_UTF_ASSERT_I(opengl_es_conformant_count * 2, >=, opengl_es_all_count);
    QARN_UTF_ASSERT_I(opengl_es2_conformant_count * 2, >=, opengl_es2_all_count);
    QARN_UTF_ASSERT_I(openvg_conformant_count * 2, >=, openvg_all_count);
    QARN_UTF_ASSERT_I(opengl_es3_all_count, >=, opengl_es3_conformant_count);
    /* OpenGL ES 3 is held to the same share as the other APIs. */
    QARN_UTF_ASSERT_I(opengl_es3_conformant_count * 2, >=, opengl_es3_all_count);
}

// The rule runs both ways: configs with pbuffer support must state limits above 0, and configs
// without it must report 0 for all three, so that leftover limits do not suggest support that is
// not there.
void config_sanity_EGL_MAX_PBUFFER_attribs(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint surface_type = attrib(suite, config, EGL_SURFACE_TYPE);
        EGLint max_pbuffer_width = attrib(suite, config, EGL_MAX_PBUFFER_WIDTH);
        EGLint max_pbuffer_height = attrib(suite, config, EGL_MAX_PBUFFER_HEIGHT);
        EGLint max_pbuffer_pixels = attrib(suite, config, EGL_MAX_PBUFFER_PIXELS);
        if ((surface_type & EGL_PBUFFER_BIT) != 0)
        {
            QARN_UTF_ASSERT_I(max_pbuffer_width, >, 0);
            QARN_UTF_ASSERT_I(max_pbuffer_height, >, 0);
            QARN_UTF_ASSERT_I(max_pbuffer_pixels, >, 0);
        }
        else
        {
            QARN_UTF_ASSERT_I(max_pbuffer_width, ==, 0);
            QARN_UTF_ASSERT_I(max_pbuffer_height, ==, 0);
            QARN_UTF_ASSERT_I(max_pbuffer_pixels, ==, 0);
        }
    }
}

// Checks only that neither bound is negative; 0 is allowed for both. How the two relate is left to
// the next test.
void config_sanity_SWAP_INTERVAL(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint max_swap_interval = attrib(suite, config, EGL_MAX_SWAP_INTERVAL);
        EGLint min_swap_interval = attrib(suite, config, EGL_MIN_SWAP_INTERVAL);
        QARN_UTF_ASSERT_I(max_swap_interval, >=, 0);
        QARN_UTF_ASSERT_I(min_swap_interval, >=, 0);
    }
}

// Equal values pass, so a config may offer a single interval, such as 1 for both bounds.
void config_sanity_MAX_SWAP_INTERVAL_not_smaller_than_MIN_SWAP_INTERVAL(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint max_swap_interval = attrib(suite, config, EGL_MAX_SWAP_INTERVAL);
        EGLint min_swap_interval = attrib(suite, config, EGL_MIN_SWAP_INTERVAL);
        QARN_UTF_ASSERT_I(max_swap_interval, >=, min_swap_interval);
    }
}

// Only EGL_TRUE and 0 are allowed. The next test picks its configs by comparing with EGL_TRUE, so
// another non-zero value has to be caught here.
void config_sanity_EGL_NATIVE_RENDERABLE(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint native_renderable = attrib(suite, config, EGL_NATIVE_RENDERABLE);
        if (native_renderable != EGL_TRUE)
        {
            QARN_UTF_ASSERT_I(native_renderable, ==, 0);
        }
    }
}

void config_sanity_EGL_NATIVE_RENDERABLE_window_pixmap_only(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        if (attrib(suite, config, EGL_NATIVE_RENDERABLE) != EGL_TRUE)
        {
            continue;
        }
        EGLint surface_type = attrib(suite, config, EGL_SURFACE_TYPE);
        // Either bit is enough. A surface type of 0x5 leaves 0x4 and passes; 0x1 alone leaves 0
        // and fails, since native rendering needs a window or a pixmap to draw on.
        QARN_UTF_ASSERT_I(surface_type & (0x0004 | 0x0002), !=, 0);
    }
}

// Looks only for bits outside the known set, so a renderable type of 0 passes. The mask is 0x4F,
// which makes 0x4D acceptable and 0x80 a failure.
void config_sanity_EGL_RENDERABLE_TYPE(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint renderable_type = attrib(suite, config, EGL_RENDERABLE_TYPE);
        QARN_UTF_ASSERT_I(renderable_type & (~(0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x00000040)), ==, 0);
    }
}

// The attribute works as a flag: 0 or 1, and the number of samples is a separate attribute. A
// value of 2 fails.
void config_sanity_EGL_SAMPLE_BUFFERS(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint sample_buffers = attrib(suite, config, EGL_SAMPLE_BUFFERS);
        if (sample_buffers != 1)
        {
            QARN_UTF_ASSERT_I(sample_buffers, ==, 0);
        }
    }
}

void config_sanity_EGL_SAMPLES(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint samples = attrib(suite, config, EGL_SAMPLES);
        // The accepted counts are 0, 4, 8 and 16. A config with 2 samples reaches the check and
        // fails, so support for another count means changing this list.
        if (samples != 0 && samples != 4 && samples != 8)
        {
            QARN_UTF_ASSERT_I(samples, ==, 16);
        }
    }
}

// Ties the two attributes together: 0 buffers go with 0 samples, and 1 buffer goes with more than
// 0. Thus 1 and 4 pass, while 0 and 4 or 1 and 0 fail.
void config_sanity_EGL_SAMPLES_EGL_SAMPLE_BUFFERS_consistency(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint samples = attrib(suite, config, EGL_SAMPLES);
        EGLint sample_buffers = attrib(suite, config, EGL_SAMPLE_BUFFERS);
        if (sample_buffers == 0)
        {
            QARN_UTF_ASSERT_I(samples, ==, 0);
        }
        else if (sample_buffers == 1)
        {
            QARN_UTF_ASSERT_I(samples, >, 0);
        }
        else
        {
            // Reached only when the value is neither 0 nor 1, so this check fails and stops the
            // test at that config.
            QARN_UTF_ASSERT_I(sample_buffers, ==, 1);
        }
    }
}

void config_sanity_EGL_SURFACE_TYPE(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        // 0x1667 is 0x1000 | 0x400 | 0x200 | 0x40 | 0x20 | 0x4 | 0x2 | 0x1. A surface type made
        // only of these bits leaves 0; 0x85 leaves 0x80 and fails. A surface bit that EGL gains
        // later must be added here before a config may carry it.
        EGLint mask = attrib(suite, config, EGL_SURFACE_TYPE) & ~0x1667;
        QARN_UTF_ASSERT_I(mask, ==, 0);
    }
}

void config_sanity_EGL_SWAP_BEHAVIOR_PRESERVED_BIT_only_window(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint surface_type = attrib(suite, config, EGL_SURFACE_TYPE);
        if ((surface_type & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) == 0)
        {
            continue;
        }
        // The window bit must be set next to the preserved bit, though other surface kinds may be
        // there as well: 0x405 passes and 0x401 fails.
        QARN_UTF_ASSERT_I(surface_type & 0x0004, !=, 0);
    }
}

// Besides EGL_NONE exactly one other value is accepted. Like the caveat this is an enumerated
// value, so it is compared whole.
void config_sanity_EGL_TRANSPARENT_TYPE(qarn_utf_suite *suite)
{
    EGLint count = 0;
    EGLConfig *configs = config_sanity_get_configs(suite, &count);
    for (EGLint i = 0; i < count; i++)
    {
        EGLConfig config = configs[i];
        EGLint transparent_type = attrib(suite, config, EGL_TRANSPARENT_TYPE);
        if (transparent_type != EGL_NONE)
        {
            QARN_UTF_ASSERT_I(transparent_type, ==, 0x3052);
        }
    }
}

// One row of the table the suite is registered from. The function may come from this file or, for
// ids 42 to 68, from the extension tests, which have external linkage so that they can be listed
// here.
struct config_test
{
    const char *name;
    qarn_utf_test_func function;
};

// Makes the reported name and the function pointer from the same token, so a renamed test cannot
// keep its old name in the results.
#define CONFIG_TEST(name)                                                                                    \
    {                                                                                                        \
#name, name                                                                                          \
    }
/* Registered with ids 0 to 68 in this order. */
const config_test config_tests[] = {
    CONFIG_TEST(config_sanity_u10_pbuffer_configs_exposed_always),
    CONFIG_TEST(config_sanity_f16_pbuffer_configs_exposed_when_supported_by_gpu),
    CONFIG_TEST(config_sanity_f16_configs_not_exposed_when_not_supported_by_gpu),
    CONFIG_TEST(config_sanity_u10_window_configs_exposed_when_supported_by_winsys),
    CONFIG_TEST(config_sanity_u10_window_configs_not_exposed_when_not_supported_by_winsys),
    CONFIG_TEST(config_sanity_f16_window_configs_exposed_when_supported_by_winsys_and_gpu),
    CONFIG_TEST(config_sanity_f16_window_configs_not_exposed_when_supported_by_gpu_but_not_by_winsys),
    CONFIG_TEST(config_sanity_f16_window_configs_not_exposed_when_supported_by_winsys_but_not_by_gpu),
    CONFIG_TEST(config_sanity_EGL_BUFFER_SIZE_sum),
    CONFIG_TEST(config_sanity_red_green_blue_are_zero_if_luminance),
    CONFIG_TEST(config_sanity_red_green_blue_not_zero),
    CONFIG_TEST(config_sanity_sizes_are_positive),
    CONFIG_TEST(config_sanity_depth_buffer_configs_support_gles),
    CONFIG_TEST(config_sanity_stencil_buffer_configs_support_gles),
    CONFIG_TEST(config_sanity_EGL_BIND_TO_TEXTURE_RGB),
    CONFIG_TEST(config_sanity_EGL_BIND_TO_TEXTURE_RGBA),
    CONFIG_TEST(config_sanity_EGL_BIND_TO_TEXTURE_RGB_configs_support_pbuffers),
    CONFIG_TEST(config_sanity_EGL_BIND_TO_TEXTURE_RGBA_configs_support_pbuffers),
    CONFIG_TEST(config_sanity_EGL_BIND_TO_TEXTURE_RGB_configs_support_gles),
    CONFIG_TEST(config_sanity_EGL_BIND_TO_TEXTURE_RGBA_configs_support_gles),
    CONFIG_TEST(config_sanity_EGL_COLOR_BUFFER_TYPE),
    CONFIG_TEST(config_sanity_EGL_LUMINANCE_SIZE_zero_for_rgb_configs),
    CONFIG_TEST(config_sanity_EGL_LUMINANCE_SIZE_not_zero_for_luminance_configs),
    CONFIG_TEST(config_sanity_EGL_CONFIG_CAVEAT),
    CONFIG_TEST(config_sanity_EGL_CONFORMANT_is_subset_of_EGL_RENDERABLE_TYPE),
    CONFIG_TEST(config_sanity_EGL_CONFORMANT_EGL_CONFIG_CAVEAT_consistency),
    CONFIG_TEST(config_sanity_EGL_CONFIG_ID_greater_than_zero),
    CONFIG_TEST(config_sanity_EGL_CONFIG_ID_unique),
    CONFIG_TEST(config_sanity_EGL_CONFORMANT),
    CONFIG_TEST(config_sanity_conformance_percentage),
    CONFIG_TEST(config_sanity_EGL_MAX_PBUFFER_attribs),
    CONFIG_TEST(config_sanity_SWAP_INTERVAL),
    CONFIG_TEST(config_sanity_MAX_SWAP_INTERVAL_not_smaller_than_MIN_SWAP_INTERVAL),
    CONFIG_TEST(config_sanity_EGL_NATIVE_RENDERABLE),
    CONFIG_TEST(config_sanity_EGL_NATIVE_RENDERABLE_window_pixmap_only),
    CONFIG_TEST(config_sanity_EGL_RENDERABLE_TYPE),
    CONFIG_TEST(config_sanity_EGL_SAMPLE_BUFFERS),
    CONFIG_TEST(config_sanity_EGL_SAMPLES),
    CONFIG_TEST(config_sanity_EGL_SAMPLES_EGL_SAMPLE_BUFFERS_consistency),
    CONFIG_TEST(config_sanity_EGL_SURFACE_TYPE),
    CONFIG_TEST(config_sanity_EGL_SWAP_BEHAVIOR_PRESERVED_BIT_only_window),
    CONFIG_TEST(config_sanity_EGL_TRANSPARENT_TYPE),
    CONFIG_TEST(config_sanity_negative_EGL_ANDROID_framebuffer_target_extensions_string),
    CONFIG_TEST(config_sanity_EGL_QOR_pixmap_multisample_discard_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_gl_colorspace_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_get_all_proc_addresses),
    CONFIG_TEST(config_sanity_EGL_KHR_client_get_all_proc_addresses),
    CONFIG_TEST(config_sanity_EGL_EXT_create_context_robustness_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_config_attribs_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_create_context_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_fence_sync_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_gl_texture_2D_image_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_gl_renderbuffer_image_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_gl_texture_cubemap_image_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_image_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_image_base_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_surfaceless_context_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_wait_sync_extensions_string),
    CONFIG_TEST(config_sanity_negative_EGL_ANDROID_blob_cache_extensions_string),
    CONFIG_TEST(config_sanity_negative_EGL_ANDROID_image_crop_extensions_string),
    CONFIG_TEST(config_sanity_negative_EGL_ANDROID_recordable_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_image_pixmap_extensions_string),
    CONFIG_TEST(config_sanity_negative_EGL_WL_bind_wayland_display_extensions_string),
    CONFIG_TEST(config_sanity_EGL_EXT_platform_base_extensions_string),
    CONFIG_TEST(config_sanity_extension_string_format),
    CONFIG_TEST(config_sanity_negative_EGL_KHR_mutable_render_buffer_extensions_string),
    CONFIG_TEST(config_sanity_negative_EGL_QOR_image_format_extensions_string),
    CONFIG_TEST(config_sanity_EGL_EXT_image_dma_buf_import_extensions_string),
    CONFIG_TEST(config_sanity_EGL_KHR_no_config_context_extensions_string),
};
#undef CONFIG_TEST
// The number comes from 8 exposure tests, 34 attribute rules and 27 extension tests. It catches a
// row that was added or dropped, but not two rows that changed places.
static_assert(sizeof(config_tests) / sizeof(config_tests[0]) == 69, "ids 0 to 68");
} // namespace

// Creates the suite with the fixture callbacks above, then adds every row of config_tests. Memory,
// results and the link to the previous suite come from the caller, and the returned suite is what
// the caller passes on or runs.
qarn_utf_suite *egl_config_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
        pool, "egl_config_suite", 1, egl_config_fixture_create, egl_config_fixture_destroy, result_set,
        previous, QARN_EGL_DEFAULT_TEST_FLAGS);
    // Without a suite there is nothing to add tests to, so null goes back to the caller, who must
    // check for it.
    if (suite == NULL)
    {
        return NULL;
    }
    uint32_t id = 0;
    for (const config_test &test : config_tests)
    {
        // The id is the row's position in the table, starting at 0, so inserting a row in the
        // middle shifts the ids of all rows after it, and with them the ranges quoted in the
        // comments of both files.
        qarn_utf_test_add(suite, id++, test.name, test.function);
    }
    return suite;
}
