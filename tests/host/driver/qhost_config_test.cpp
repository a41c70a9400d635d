/* The host stand-in's configs, extension strings and pixmap images, as the EGL program's config
 * suite and pixmap users see them. */

#define EGL_EGLEXT_PROTOTYPES 1

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qarn_egl_private.h"
#include "qarn_tpi_egl.h"

namespace
{
// Gives each test a freshly initialised default display. The helpers wrap plain EGL queries and
// report failures with EXPECT, so a test goes on after a failed query with whatever value the
// helper returns.
class HostDriverConfigs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        native = qarn_tpi_egl_get_default_native_display();
        dpy = eglGetDisplay(native);
        ASSERT_NE(EGL_NO_DISPLAY, dpy);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    }

    void TearDown() override
    {
        // A context that is still current outlives eglTerminate, so it is unbound first. This also
        // covers a test that a fatal assertion ended before its own clean-up.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        EXPECT_TRUE(eglTerminate(dpy));
        eglReleaseThread();
        qarn_tpi_egl_term();
    }

    // Asks twice: a null list yields only the number of configs, then a list of that size is
    // filled.
    std::vector<EGLConfig> configs() const
    {
        EGLint count = 0;
        EXPECT_TRUE(eglGetConfigs(dpy, nullptr, 0, &count));
        std::vector<EGLConfig> list(static_cast<size_t>(count));
        EXPECT_TRUE(eglGetConfigs(dpy, list.data(), count, &count));
        return list;
    }

    EGLint attrib(EGLConfig config, EGLint attribute) const
    {
        // Starts at -1 so that a query that writes nothing is not taken for a real 0.
        EGLint value = -1;
        EXPECT_TRUE(eglGetConfigAttrib(dpy, config, attribute, &value)) << std::hex << attribute;
        return value;
    }

    // With no output list eglChooseConfig only counts the matches. The attribute list must end in
    // EGL_NONE, as EGL gets no length.
    EGLint count(const std::vector<EGLint> &attributes) const
    {
        EGLint n = -1;
        EXPECT_TRUE(eglChooseConfig(dpy, attributes.data(), nullptr, 0, &n));
        return n;
    }

    // Both the list and the name are padded with spaces so that whole words match: EGL_KHR_image
    // is not found inside EGL_KHR_image_pixmap, because an underscore follows it there instead of
    // a space.
    bool has_display_extension(const char *name) const
    {
        const std::string list = std::string(" ") + eglQueryString(dpy, EGL_EXTENSIONS) + " ";
        return list.find(std::string(" ") + name + " ") != std::string::npos;
    }

    EGLNativeDisplayType native = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;
};

TEST_F(HostDriverConfigs, OnlyOpenGlEsIsRenderableOrConformant)
{
    const std::vector<EGLConfig> list = configs();
    ASSERT_FALSE(list.empty());
    for (EGLConfig config : list)
    {
        const EGLint renderable = attrib(config, EGL_RENDERABLE_TYPE);
        EXPECT_EQ(0, renderable & EGL_OPENGL_BIT);
        EXPECT_NE(0, renderable & EGL_OPENGL_ES2_BIT);
        // Conformant bits must be a subset of the renderable ones. Conformant 5 with renderable 4,
        // for example, would leave 1 and fail.
        EXPECT_EQ(0, attrib(config, EGL_CONFORMANT) & ~renderable);
    }
    // The same rule seen through the chooser. The pbuffer bit is spelled out because EGL otherwise
    // asks for window configs by default.
    EXPECT_EQ(0, count({EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE}));
    EXPECT_EQ(0, count({EGL_CONFORMANT, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE}));
    // This positive count shows that the two zeros above come from the OpenGL bit and not from the
    // pbuffer filter.
    EXPECT_GT(count({EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE}),
              0);
}

TEST_F(HostDriverConfigs, PbufferLimitsHoldTheLargestPbuffer)
{
    for (EGLConfig config : configs())
    {
        const EGLint width = attrib(config, EGL_MAX_PBUFFER_WIDTH);
        const EGLint height = attrib(config, EGL_MAX_PBUFFER_HEIGHT);
        const EGLint pixels = attrib(config, EGL_MAX_PBUFFER_PIXELS);
        if ((attrib(config, EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT) != 0)
        {
            EXPECT_GT(width, 0);
            EXPECT_GT(height, 0);
            // Widened before the multiplication, as the product of two EGLint limits may not fit:
            // 65536 * 65536 needs 33 bits.
            EXPECT_EQ(static_cast<int64_t>(width) * height, pixels);
        }
        else
        {
            // A config without pbuffers has to report zero limits.
            EXPECT_EQ(0, width + height + pixels);
        }
    }
}

TEST_F(HostDriverConfigs, ClientExtensionsOfferNoPlatform)
{
    // Client extensions are asked for without a display. The whole string is compared, so adding
    // or reordering a name means changing this test too.
    const std::string client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EXPECT_EQ("EGL_EXT_client_extensions EGL_EXT_platform_base EGL_KHR_client_get_all_proc_addresses",
              client);

    // The entry points have to exist although no platform is accepted, because
    // EGL_EXT_platform_base is announced.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    auto window_surface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
    auto pixmap_surface = reinterpret_cast<PFNEGLCREATEPLATFORMPIXMAPSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformPixmapSurfaceEXT"));
    ASSERT_NE(nullptr, get_platform_display);
    ASSERT_NE(nullptr, window_surface);
    ASSERT_NE(nullptr, pixmap_surface);
    for (EGLenum platform : {EGL_PLATFORM_GBM_KHR, EGL_PLATFORM_WAYLAND_KHR, EGL_PLATFORM_SURFACELESS_MESA})
    {
        EXPECT_EQ(EGL_NO_DISPLAY, get_platform_display(platform, nullptr, nullptr));
        // Reading the error also resets it, so each platform is judged by its own call.
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError()) << std::hex << platform;
    }
    EGLConfig config = configs().front();
    EXPECT_EQ(EGL_NO_SURFACE, window_surface(dpy, config, nullptr, nullptr));
    EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    EXPECT_EQ(EGL_NO_SURFACE, pixmap_surface(dpy, config, nullptr, nullptr));
    EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    // A non-null address that is no display. The window is null here too, so the expected
    // EGL_BAD_DISPLAY also fixes that the display is judged before the window.
    int not_a_display = 0;
    EXPECT_EQ(EGL_NO_SURFACE, window_surface(&not_a_display, config, nullptr, nullptr));
    EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError());
}

TEST_F(HostDriverConfigs, WindowsAreLinearLikeMesasPbuffers)
{
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    ASSERT_TRUE(eglChooseConfig(dpy, attributes, &config, 1, &n));
    ASSERT_EQ(1, n);
    EGLNativeWindowType window = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_window(native, 8, 8, dpy, config, &window));
    const EGLint srgb[] = {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE};
    // The same window gets a linear surface further down, so this refused call must not leave the
    // window claimed: EGL allows one surface per window.
    EXPECT_EQ(EGL_NO_SURFACE, eglCreateWindowSurface(dpy, config, window, srgb));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
    const EGLint srgb_pbuffer[] = {
        EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR, EGL_NONE};
    EXPECT_EQ(EGL_NO_SURFACE, eglCreatePbufferSurface(dpy, config, srgb_pbuffer));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError()) << "the same answer as Mesa's pbuffers";
    const EGLint linear[] = {EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_LINEAR_KHR, EGL_NONE};
    EGLSurface surface = eglCreateWindowSurface(dpy, config, window, linear);
    ASSERT_NE(EGL_NO_SURFACE, surface);
    EGLint colorspace = 0;
    EXPECT_TRUE(eglQuerySurface(dpy, surface, EGL_GL_COLORSPACE_KHR, &colorspace));
    EXPECT_EQ(EGL_GL_COLORSPACE_LINEAR_KHR, colorspace);
    // The surface goes before the window it draws to.
    EXPECT_TRUE(eglDestroySurface(dpy, surface));
    EXPECT_TRUE(qarn_tpi_egl_destroy_window(native, window));
}

/* A 4x4 single-plane pixmap of that fourcc in a memfd, registered with the driver. */
struct memfd_pixmap
{
    explicit memfd_pixmap(uint32_t fourcc)
    {
        fd = memfd_create("qhost_pixmap", MFD_CLOEXEC);
        EXPECT_GE(fd, 0);
        // A new memfd is empty, and touching mapped pages beyond its end would raise SIGBUS, so it
        // is given its 64 bytes first.
        EXPECT_EQ(0, ftruncate(fd, size));
        memset(&record, 0, sizeof(record));
        record.width = 4;
        record.height = 4;
        // 4 texels of 4 bytes make a 16-byte row, and 4 such rows make the 64 bytes of size.
        record.planes[0].stride = 16;
        record.planes[0].size = size;
        record.fds[0] = fd;
        // The unused planes need -1, since the 0 left by memset is a valid descriptor number.
        record.fds[1] = -1;
        record.fds[2] = -1;
        record.format.fourcc = fourcc;
        // The record is a member, so the address registered here stays valid until the destructor
        // removes the mapping.
        id = egl_create_pixmap_ID_mapping(&record);
    }

    ~memfd_pixmap()
    {
        // Unregistered before the close, so that the identifier never names a closed descriptor.
        egl_destroy_pixmap_ID_mapping(id);
        close(fd);
    }

    EGLClientBuffer buffer() const
    {
        // The identifier itself travels in the pointer-typed argument; it is not the address of
        // the record.
        return reinterpret_cast<EGLClientBuffer>(id);
    }

    static const int size = 64;
    int fd = -1;
    linux_pixmap record;
    EGLNativePixmapType id;
};

const uint32_t fourcc_ab24 = 0x34324241; /* bytes R, G, B, A */
// Also four bytes a texel, so the record's stride and size fit it and the format alone is the
// reason for the refusal.
const uint32_t fourcc_ra24 = 0x34324152;

/* Only where Mesa imports dma-bufs; the host's config suite run requires the extension. */
#define SKIP_WITHOUT_PIXMAP_IMAGES()                                                                         \
    if (!has_display_extension("EGL_KHR_image_pixmap"))                                                      \
    GTEST_SKIP() << "no EGL_KHR_image_pixmap here"

TEST_F(HostDriverConfigs, PixmapImagesShowThePixmapsMemory)
{
    // GTEST_SKIP returns from the function it stands in, so the check is a macro in the test body;
    // from a helper the test would simply carry on.
    SKIP_WITHOUT_PIXMAP_IMAGES();
    memfd_pixmap pixmap(fourcc_ab24);
    // MAP_SHARED lets these writes reach the memfd's own pages, which the driver imports; a
    // private mapping would keep them in a copy.
    uint8_t *pixels = static_cast<uint8_t *>(
        mmap(nullptr, memfd_pixmap::size, PROT_READ | PROT_WRITE, MAP_SHARED, pixmap.fd, 0));
    ASSERT_NE(MAP_FAILED, pixels);
    for (int i = 0; i < 16; i++)
    {
        // Red differs in every texel, from 0 through 16 for texel 1 to 240 for texel 15, so a
        // wrong stride or row order shows. The three other channels differ from each other, so
        // swapped channels show as well.
        const uint8_t texel[4] = {static_cast<uint8_t>(16 * i), 0x40, 0x80, 0xFF};
        memcpy(pixels + 4 * i, texel, 4);
    }

    const EGLint pbuffer_config[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    ASSERT_TRUE(eglChooseConfig(dpy, pbuffer_config, &config, 1, &n));
    const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    // The pbuffer serves only to make the context current; the pixels are read through the
    // framebuffer object below.
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
    ASSERT_NE(EGL_NO_SURFACE, surface);
    const EGLint es2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    eglBindAPI(EGL_OPENGL_ES_API);
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, es2);
    ASSERT_NE(EGL_NO_CONTEXT, context);
    ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, context));

    // Without this attribute EGL may leave the pixmap's contents undefined once the image is made,
    // and the comparison needs them.
    const EGLint preserved[] = {EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    EGLImageKHR image =
        eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, pixmap.buffer(), preserved);
    ASSERT_NE(EGL_NO_IMAGE_KHR, image) << std::hex << eglGetError();

    auto target_texture = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
        eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    ASSERT_NE(nullptr, target_texture);
    GLuint texture = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Makes the image the texture's storage, with no upload, so what is read back is the pixmap's
    // memory.
    target_texture(GL_TEXTURE_2D, image);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    uint8_t read[64] = {};
    // RGBA bytes match the memory order of this fourcc, and row 0 of the texture is row 0 of the
    // memory, so both blocks compare directly without a flip.
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, read);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    EXPECT_EQ(0, memcmp(pixels, read, sizeof(read)))
        << "texel 1 reads " << int(read[4]) << "," << int(read[5]);

    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    EXPECT_TRUE(eglDestroyImageKHR(dpy, image));
    munmap(pixels, memfd_pixmap::size);
    // Unbound first, so that destroying the context and surface takes effect at once.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_TRUE(eglDestroyContext(dpy, context));
    EXPECT_TRUE(eglDestroySurface(dpy, surface));
}

TEST_F(HostDriverConfigs, PixmapImagesRefuseWhatCannotBeImported)
{
    SKIP_WITHOUT_PIXMAP_IMAGES();
    memfd_pixmap refused(fourcc_ra24);
    EXPECT_EQ(EGL_NO_IMAGE_KHR,
              eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, refused.buffer(), nullptr));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError()) << "Mesa's answer for a fourcc it does not import";

    memfd_pixmap pixmap(fourcc_ab24);
    // EGL_WIDTH is no image attribute. The pixmap itself is one that can be imported, which leaves
    // the list as the only thing to refuse.
    const EGLint unknown_attribute[] = {EGL_WIDTH, 4, EGL_NONE};
    EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, pixmap.buffer(),
                                                  unknown_attribute));
    EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR,
                                                  reinterpret_cast<EGLClientBuffer>(12345), nullptr));
    EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError()) << "no pixmap has that identifier";
    int not_a_context = 0;
    EXPECT_EQ(EGL_NO_IMAGE_KHR,
              eglCreateImageKHR(dpy, &not_a_context, EGL_NATIVE_PIXMAP_KHR, pixmap.buffer(), nullptr));
    // Only the refusal is fixed here; which error goes with it is left open.
    EXPECT_NE(EGL_SUCCESS, eglGetError());
}
} // namespace
