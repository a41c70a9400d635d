/*
 * Keeps a list of configurations in a global vector and answers EGL's choose and query calls from
 * it. A handle is the position in that vector plus one, so handles given out by eglChooseConfig
 * can be passed straight to eglGetConfigAttrib. A test sets the list first, since both calls read
 * whatever is stored at that moment, and the state carries over between tests in one process.
 */
#include "qarn_fake_egl.h"

#include <stdint.h>

namespace
{

std::vector<qarn_fake_egl_attribs> fake_configs;
bool choose_fails = false;

const qarn_fake_egl_attribs *lookup(EGLConfig config)
{
    const uintptr_t index = (uintptr_t)config;
    // Handle 0 is EGL_NO_CONFIG, so valid handles run from 1 to the vector's size.
    if (index == 0 || index > fake_configs.size())
    {
        return nullptr;
    }
    return &fake_configs[index - 1];
}

// Matching treats a missing attribute as 0, whereas eglGetConfigAttrib fails for it.
EGLint value_of(const qarn_fake_egl_attribs &config, EGLint attribute)
{
    const auto it = config.find(attribute);
    return it == config.end() ? 0 : it->second;
}

// A null list matches every configuration.
bool matches(const qarn_fake_egl_attribs &config, const EGLint *attribs)
{
    for (const EGLint *pair = attribs; pair != nullptr && pair[0] != EGL_NONE; pair += 2)
    {
        const EGLint wanted = pair[1];
        const EGLint have = value_of(config, pair[0]);
        if (wanted == EGL_DONT_CARE)
        {
            continue;
        }
        switch (pair[0])
        {
        case EGL_SURFACE_TYPE:
        case EGL_RENDERABLE_TYPE:
            // All wanted bits must be present: wanting 5 from a configuration that has 4 fails.
            if ((have & wanted) != wanted)
            {
                return false;
            }
            break;
        case EGL_RED_SIZE:
        case EGL_GREEN_SIZE:
        case EGL_BLUE_SIZE:
        case EGL_ALPHA_SIZE:
        case EGL_DEPTH_SIZE:
        case EGL_STENCIL_SIZE:
        case EGL_BUFFER_SIZE:
        case EGL_SAMPLES:
            if (have < wanted)
            {
                return false;
            }
            break;
        default:
            if (have != wanted)
            {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void qarn_fake_egl_set_configs(const std::vector<qarn_fake_egl_attribs> &configs)
{
    fake_configs = configs;
    // A new list also ends a failure requested earlier.
    choose_fails = false;
}

EGLConfig qarn_fake_egl_config(size_t index)
{
    return (EGLConfig)(uintptr_t)(index + 1);
}

void qarn_fake_egl_fail_choose(bool fail)
{
    choose_fails = fail;
}

extern "C" EGLBoolean eglChooseConfig(EGLDisplay, const EGLint *attrib_list, EGLConfig *configs,
                                      EGLint config_size, EGLint *num_config)
{
    if (choose_fails || num_config == nullptr)
    {
        return EGL_FALSE;
    }
    EGLint count = 0;
    for (size_t i = 0; i < fake_configs.size(); i++)
    {
        if (!matches(fake_configs[i], attrib_list))
        {
            continue;
        }
        if (configs != nullptr)
        {
            // With three matches and room for two, the reported count is 2; a null array counts
            // all three.
            if (count >= config_size)
            {
                break;
            }
            configs[count] = qarn_fake_egl_config(i);
        }
        count++;
    }
    *num_config = count;
    return EGL_TRUE;
}

extern "C" EGLBoolean eglGetConfigAttrib(EGLDisplay, EGLConfig config, EGLint attribute, EGLint *value)
{
    const qarn_fake_egl_attribs *attribs = lookup(config);
    if (attribs == nullptr)
    {
        return EGL_FALSE;
    }
    const auto it = attribs->find(attribute);
    if (it == attribs->end())
    {
        return EGL_FALSE;
    }
    *value = it->second;
    return EGL_TRUE;
}
