/* The read-back's arithmetic and records without a GL context: the tolerant compare and the
 * quantising pack by bit depth, sRGB decoding, pixel sizes and buffer sizes, the texture-size
 * bisection, pixel access at the record's own pixel size, the PPM file and its dumps, and the
 * version-string grammar of the string tests. Checks that record results run inside a suite
 * set up by hand. */

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qarn_gles1_api_tests.h"
#include "qarn_gles_test_framework.h"
#include "qarn_test_scratch.h"
#include "qarn_test_utf_suite.h"
#include "qarn_utf.h"

namespace
{
TEST(GlesColorCompare, ChannelBoundsFollowTheBitDepth)
{
    const struct
    {
        int32_t bits;
        float expected;
        int lowest;  /* smallest byte accepted */
        int highest; /* largest byte accepted */
    } cases[] = {
        /* One bit: the tolerance rounds out to the whole range. */
        {1, 0.0f, 0, 255},    {1, 1.0f, 0, 255},    {5, 0.0f, 0, 9},      {5, 0.5f, 123, 132},
        {5, 1.0f, 246, 255},  {8, 0.5f, 127, 128},  {8, 1.0f, 254, 255},  {8, 0.0f, 0, 1},
        {10, 0.5f, 127, 128}, {16, 0.5f, 127, 128}, {16, 1.0f, 254, 255}, {32, 0.5f, 127, 128},
        {32, 0.0f, 0, 1},     {32, 1.0f, 254, 255},
    };
    for (const auto &c : cases)
    {
        for (int byte = 0; byte <= 255; byte++)
        {
            const bool wanted = byte >= c.lowest && byte <= c.highest;
            EXPECT_EQ(wanted,
                      gles_apip_channel_matches(static_cast<float>(byte) / 255.0f, c.expected, 1e-5f, c.bits))
                << c.bits << " bits, expected " << c.expected << ", byte " << byte;
        }
    }
}

TEST(GlesColorCompare, NoChannelPassesEverythingButWideChannelsDoNot)
{
    for (float actual : {0.0f, 0.3f, 1.0f, -5.0f, 7.0f})
    {
        EXPECT_TRUE(gles_apip_channel_matches(actual, 0.5f, 1e-5f, 0)) << actual;
    }
    /* 32 bits is a real channel, not the wrapped mask of none. */
    EXPECT_FALSE(gles_apip_channel_matches(0.0f, 0.5f, 1e-5f, 32));
    EXPECT_FALSE(gles_apip_channel_matches(1.0f, 0.5f, 1e-5f, 32));
    /* A NaN actual value never matches a real channel. */
    EXPECT_FALSE(gles_apip_channel_matches(NAN, 0.5f, 1e-5f, 8));
}

TEST(GlesColorPack, QuantisesToTheChannelDepth)
{
    const struct
    {
        int32_t bits;
        float value;
        uint32_t byte;
    } cases[] = {
        {0, 0.5f, 0},    {0, 1.0f, 0},    {1, 0.4f, 0},    {1, 0.5f, 255},  {1, 1.0f, 255},  {5, 0.5f, 131},
        {5, 1.0f, 255},  {8, 0.5f, 128},  {8, 1.0f, 255},  {8, 0.0f, 0},    {8, 0.1f, 26},   {8, 0.2f, 51},
        {8, 0.3f, 77},   {8, 0.4f, 102},  {8, 0.6f, 153},  {8, 0.69f, 176}, {8, 0.8f, 204},  {8, 0.89f, 227},
        {10, 0.5f, 127}, {10, 1.0f, 255}, {16, 0.5f, 127}, {16, 1.0f, 255}, {32, 0.5f, 127}, {32, 1.0f, 255},
        {32, 0.0f, 0},   {8, 2.0f, 255},  {8, -1.0f, 0},   {8, NAN, 0},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.byte, gles_apip_channel_quantise(c.value, c.bits))
            << c.bits << " bits, value " << c.value;
    }
}

TEST(GlesColorSrgb, DecodesRgbAndLeavesAlpha)
{
    const struct
    {
        float in;
        float out;
    } cases[] = {
        {0.5f, 0.2140f}, {0.04045f, 0.04045f / 12.92f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {1.5f, 1.0f},
        {-0.2f, 0.0f},
    };
    for (const auto &c : cases)
    {
        gles_api_color color = gles_api_color_make_4f(c.in, c.in, c.in, 0.25f);
        gles_api_color_srgb_to_linear(&color);
        EXPECT_NEAR(c.out, color.r, 5e-5f) << c.in;
        EXPECT_EQ(color.r, color.g);
        EXPECT_EQ(color.r, color.b);
        EXPECT_EQ(0.25f, color.a);
    }
}

TEST(GlesReadback, PixelSizesAndBufferSizes)
{
    EXPECT_EQ(4u, gles_apip_bytes_per_pixel(GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_EQ(16u, gles_apip_bytes_per_pixel(GL_RGBA, GL_FLOAT));
    EXPECT_EQ(16u, gles_apip_bytes_per_pixel(GL_RGBA_INTEGER, GL_UNSIGNED_INT));
    EXPECT_EQ(6u, gles_apip_bytes_per_pixel(GL_RGB_INTEGER, GL_SHORT));
    EXPECT_EQ(2u, gles_apip_bytes_per_pixel(GL_RED, GL_HALF_FLOAT));
    EXPECT_EQ(0u, gles_apip_bytes_per_pixel(0, GL_SIGNED_NORMALIZED));
    EXPECT_EQ(0u, gles_apip_bytes_per_pixel(GL_RGBA_INTEGER, GL_FLOAT));

    size_t bytes = 1;
    ASSERT_TRUE(gles_apip_backbuffer_bytes(16, 16, 16, &bytes));
    EXPECT_EQ(4096u, bytes);
    ASSERT_TRUE(gles_apip_backbuffer_bytes(0, 16, 4, &bytes));
    EXPECT_EQ(0u, bytes);
    /* 2^34 bytes: a 32-bit product would wrap to 0. */
    ASSERT_TRUE(gles_apip_backbuffer_bytes(65536, 65536, 4, &bytes));
    EXPECT_EQ(size_t{1} << 34, bytes);
    EXPECT_FALSE(gles_apip_backbuffer_bytes(-1, 16, 4, &bytes));
    EXPECT_FALSE(gles_apip_backbuffer_bytes(16, -16, 4, &bytes));
    EXPECT_FALSE(gles_apip_backbuffer_bytes(INT32_MAX, INT32_MAX, 16, &bytes));
}

/* A texture level as glTexSubImage2D sees it: offsets up to its size are taken, unless the
 * upload's format is refused at every offset. */
struct fake_level
{
    int32_t size;
    bool format_refused;
    std::vector<int32_t> probed;
};

bool fake_accepts(void *context, int32_t offset)
{
    fake_level *level = static_cast<fake_level *>(context);
    level->probed.push_back(offset);
    return !level->format_refused && offset <= level->size;
}

TEST(GlesTextureProbe, BisectsToTheLevelSize)
{
    const struct
    {
        int32_t max_extent;
        int32_t size;
        bool format_refused;
        bool found;
        int32_t extent;
    } cases[] = {
        {16384, 16, false, true, 16}, {16384, 16384, false, true, 16384},
        {16384, 1, false, true, 1},   {16384, 0, false, true, 0},
        {17, 16, false, true, 16},    {1, 0, false, true, 0},
        {16384, 16, true, false, 0},  {1, 0, true, false, 0},
    };
    for (const auto &c : cases)
    {
        fake_level level = {c.size, c.format_refused, {}};
        int32_t extent = -1;
        EXPECT_EQ(c.found, gles_apip_probe_extent(c.max_extent, fake_accepts, &level, &extent))
            << c.max_extent << "/" << c.size;
        EXPECT_EQ(c.extent, extent) << c.max_extent << "/" << c.size;
        EXPECT_LE(level.probed.size(), 20u);
    }
}

/* ---- In a suite set up by hand ---------------------------------------------------------- */

class gles_in_suite : public qarn_test_in_suite
{
  protected:
    gles_in_suite() : qarn_test_in_suite({{1, "first"}, {2, "second"}}) {}
};

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(gles_in_suite, PixelAccessHonoursThePixelSize)
{
    /* 2 x 2 float pixels (16 bytes each) and 2 x 2 unsigned integer pixels. */
    float floats[4][4] = {{0, 0, 0, 1}, {0.25f, 0.5f, 0.75f, 1}, {1, 0, 0, 1}, {2.0f, -1.0f, 0.5f, 0.2f}};
    gles_api_backbuffer f = {2, 2, reinterpret_cast<uint8_t *>(floats), GL_RGBA, GL_FLOAT, 16};
    gles_api_color c = gles_api_get_backbuffer_pixel(&f, 1, 0);
    EXPECT_EQ(0.25f, c.r);
    EXPECT_EQ(0.75f, c.b);
    c = gles_api_get_backbuffer_pixel(&f, 1, 1);
    EXPECT_EQ(2.0f, c.r);
    EXPECT_EQ(0.2f, c.a);
    /* Scaled to bytes and clamped: 2.0 -> 255, -1.0 -> 0, 0.5 -> 128, 0.2 -> 51. */
    EXPECT_EQ(0x338000FFu, gles_api_get_backbuffer_pixel_raw(&f, 1, 1));
    EXPECT_EQ(0xFFBF8040u, gles_api_get_backbuffer_pixel_raw(&f, 1, 0));

    uint32_t words[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 70000, 3, 4000000000u}};
    gles_api_backbuffer u = {2, 2, reinterpret_cast<uint8_t *>(words), GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16};
    c = gles_api_get_backbuffer_pixel(&u, 1, 1);
    EXPECT_EQ(1.0f, c.r);
    EXPECT_EQ(70000.0f, c.g);
    EXPECT_EQ(4000000000.0f, c.a);
    EXPECT_EQ(0xFF03FF01u, gles_api_get_backbuffer_pixel_raw(&u, 1, 1));

    /* A record filled by hand is RGBA bytes. */
    uint8_t bytes[2 * 2 * 4] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 51, 102};
    gles_api_backbuffer b = {2, 2, bytes, 0, 0, 0};
    EXPECT_EQ(0x663300FFu, gles_api_get_backbuffer_pixel_raw(&b, 1, 1));
    c = gles_api_get_backbuffer_pixel(&b, 1, 1);
    EXPECT_EQ(0.2f, c.b);
    EXPECT_TRUE(take_messages().empty());

    /* Outside the image: each range check that fails is recorded, nothing is read. */
    EXPECT_EQ(0u, gles_api_get_backbuffer_pixel_raw(&f, 2, -1));
    const std::vector<std::string> failures = take_messages();
    ASSERT_EQ(2u, failures.size());
    EXPECT_TRUE(contains(failures[0], "x<img->width fail [2<2]")) << failures[0];
    EXPECT_TRUE(contains(failures[1], "y>=0 fail [-1>=0]")) << failures[1];
}

/* A scratch working directory for the PPM tests. */
class gles_ppm : public gles_in_suite
{
  protected:
    void SetUp() override
    {
        gles_in_suite::SetUp();
        m_dir = qarn_test_make_scratch_dir("gles_ppm");
        ASSERT_FALSE(m_dir.empty());
        ASSERT_NE(getcwd(m_old, sizeof(m_old)), nullptr);
        ASSERT_EQ(0, chdir(m_dir.c_str()));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, chdir(m_old));
        qarn_test_remove_tree(m_dir);
        gles_in_suite::TearDown();
    }
    static std::string read_file(const char *path)
    {
        FILE *file = fopen(path, "rb");
        if (file == NULL)
        {
            return "<missing>";
        }
        std::string text = qarn_test_read_stream(file);
        fclose(file);
        return text;
    }

    std::string m_dir;
    char m_old[4096];
};

TEST_F(gles_ppm, WritesHeaderAndRowsUpright)
{
    /* Row 0 (bottom) red, green, blue; row 1 (top) white, black, grey; alpha dropped. */
    uint8_t bytes[] = {255, 0,   0,   9, 0, 255, 0, 9, 0,   0,   255, 9,
                       255, 255, 255, 9, 0, 0,   0, 9, 128, 128, 128, 9};
    gles_api_backbuffer b = {3, 2, bytes, 0, 0, 0};
    ASSERT_TRUE(gles_api_write_backbuffer("small.ppm", &b));
    const std::string golden = std::string("P6 3 2 255\n") +
                               std::string("\xff\xff\xff\x00\x00\x00\x80\x80\x80", 9) +
                               std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9);
    EXPECT_EQ(golden, read_file("small.ppm"));

    /* 16-byte float pixels are written as bytes of their own pixel, not as 4-byte strides. */
    float floats[2][4] = {{1.0f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.2f, 1.0f, 1.0f}};
    gles_api_backbuffer f = {2, 1, reinterpret_cast<uint8_t *>(floats), GL_RGBA, GL_FLOAT, 16};
    ASSERT_TRUE(gles_api_write_backbuffer("float.ppm", &f));
    EXPECT_EQ(std::string("P6 2 1 255\n\xff\x80\x00\x00\x33\xff", 17), read_file("float.ppm"));
}

TEST_F(gles_ppm, ReportsFilesThatCannotBeWritten)
{
    uint8_t bytes[16 * 16 * 4] = {};
    gles_api_backbuffer b = {16, 16, bytes, 0, 0, 0};
    EXPECT_FALSE(gles_api_write_backbuffer("/dev/full", &b));
    EXPECT_FALSE(gles_api_write_backbuffer("no/such/dir.ppm", &b));
    EXPECT_FALSE(gles_api_write_backbuffer(NULL, &b));
    EXPECT_FALSE(gles_api_write_backbuffer("x.ppm", NULL));
    gles_api_backbuffer empty = {16, 16, NULL, 0, 0, 0};
    EXPECT_FALSE(gles_api_write_backbuffer("x.ppm", &empty));
    gles_api_backbuffer negative = {-1, 16, bytes, 0, 0, 0};
    EXPECT_FALSE(gles_api_write_backbuffer("x.ppm", &negative));
    EXPECT_TRUE(take_messages().empty());
}

TEST_F(gles_ppm, DumpsNumberFramesPerTest)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    gles_api_backbuffer b = {1, 1, bytes, 0, 0, 0};
    gles_api_dump_backbuffer(m_suite, &b);
    EXPECT_EQ("<missing>", read_file("first_fix00_frame0000.ppm")) << "dumped without --store_results";

    m_spec.run_flags |= QARN_UTF_RUN_FLAG_STORE_RESULTS;
    m_suite->fixture_index = 3;
    /* A directory in the way: that frame cannot be written, and the count goes on. */
    ASSERT_EQ(0, mkdir("first_fix03_frame0000.ppm", 0700));
    gles_api_dump_backbuffer(m_suite, &b);
    std::vector<std::string> messages = take_messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(QARN_UTF_RESULT_FATAL, m_set->last_result->kind);
    EXPECT_TRUE(contains(
        messages[0], "Fatal gles_api_write_backbuffer(qarn_utf_test_dsprintf(\"%s_fix%02d_frame%04d.ppm\", "
                     "suite->this_test->name, suite->fixture_index, dump_count), buffer) fail"))
        << messages[0];
    gles_api_dump_backbuffer(m_suite, &b);
    gles_api_dump_backbuffer(m_suite, &b);
    EXPECT_EQ(std::string("P6 1 1 255\n\x01\x02\x03", 14), read_file("first_fix03_frame0001.ppm"));
    EXPECT_NE("<missing>", read_file("first_fix03_frame0002.ppm"));

    m_suite->this_test = m_suite->first_test->next;
    gles_api_dump_backbuffer(m_suite, &b);
    EXPECT_NE("<missing>", read_file("second_fix03_frame0000.ppm"));
    EXPECT_EQ("<missing>", read_file("second_fix03_frame0003.ppm"));
    EXPECT_TRUE(take_messages().empty());
}

TEST_F(gles_in_suite, VersionGrammar)
{
    const char prefix[] = "OpenGL ES-CM 1.1 ";
    const struct
    {
        std::string version;
        std::vector<const char *> failures;
    } cases[] = {
        {std::string(prefix) + "rel.r2p0.0123abcd", {}},
        {std::string(prefix) + "rel..0123abcd", {"Revision string isn't long enough."}},
        {std::string(prefix) + "rel.r2.01x3", {"Build hash contains non hex character."}},
        {std::string(prefix) + "rel", {"Release name contains non graphical character."}},
        {std::string(prefix) + "rel.r2", {"Revision string contains non graphical character."}},
        {std::string(prefix) + "rel.r2.", {"Build hash isn't long enough."}},
        {std::string(prefix) + ".r2.ab", {"Release name isn't long enough."}},
        /* One character before the prefix: offset 17 is the space after it. */
        {std::string("X") + prefix + "rel.r2.ab", {"Release name contains non graphical character."}},
        /* Exactly the prefix, with and without its space: the end is met in the release state. */
        {std::string(prefix), {"Release name contains non graphical character."}},
        {std::string("OpenGL ES-CM 1.1"), {"Release name contains non graphical character."}},
        {std::string(prefix) + "r l.r2.ab", {"Release name contains non graphical character."}},
    };
    for (const auto &c : cases)
    {
        /* A copy of exactly its own length, so reading past the end is seen by the sanitizers. */
        std::vector<char> text(c.version.begin(), c.version.end());
        text.push_back('\0');
        gles_apip_check_version_grammar(text.data(), 17);
        const std::vector<std::string> got = take_messages();
        ASSERT_EQ(c.failures.size(), got.size()) << c.version;
        for (size_t i = 0; i < got.size(); i++)
        {
            EXPECT_TRUE(contains(got[i], c.failures[i])) << c.version << ": " << got[i];
        }
    }
    /* The OpenGL ES 2 test's offset. */
    gles_apip_check_version_grammar("OpenGL ES 3.2 rel.r1p0.cafe", 14);
    EXPECT_TRUE(take_messages().empty());
    gles_apip_check_version_grammar("OpenGL ES 3.2", 14);
    EXPECT_EQ(1u, take_messages().size());
}

TEST(GlesRendererNames, TheKitsNamesOnly)
{
    for (int i = 10; i <= 26; i++)
    {
        const std::string name = "Qarn-K" + std::to_string(i);
        EXPECT_TRUE(gles_apip_renderer_name_known(name.c_str())) << name;
    }
    for (const char *name : {"Qarn-K9", "Qarn-K27", "Qarn-K1", "qarn-K10", "Qarn-K10 ", "", "llvmpipe"})
    {
        EXPECT_FALSE(gles_apip_renderer_name_known(name)) << name;
    }
    EXPECT_FALSE(gles_apip_renderer_name_known(NULL));
}
} // namespace
