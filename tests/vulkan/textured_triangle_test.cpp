/* The textured-triangle tests' animation: how one frame moves the quad's vertices, and where
 * they are after many frames. */

#include <gtest/gtest.h>

#include <string.h>

#include "textured_triangle_tests.h"
#include "vktest_shaders.h"

namespace
{
// Runs the vertex animation on a copy of the default quad and checks where the vertices land. The
// struct views the flat float array by vertex: x sits at vertex * VKTEST_QUAD_VERTEX_FLOATS and y
// is the float after it. One test places a single vertex by hand and advances one frame; the other
// lets 100 and then 110 more frames build up in the same array. Each quad is copied from the
// shared default, so no test changes the start of another.
struct quad
{
    float v[VKTEST_QUAD_VERTEX_COUNT * VKTEST_QUAD_VERTEX_FLOATS];
    float &x(int vertex)
    {
        return v[vertex * VKTEST_QUAD_VERTEX_FLOATS];
    }
    float &y(int vertex)
    {
        return v[vertex * VKTEST_QUAD_VERTEX_FLOATS + 1];
    }
};

quad default_quad()
{
    quad q;
    memcpy(q.v, vktest_default_quad, sizeof(q.v));
    return q;
}

TEST(textured_triangle_animation, one_frame_moves_each_vertex_by_its_rule)
{
    struct
    {
        const char *what;
        int vertex;
        float x0, y0;
        float x1, y1;
    } const cases[] = {
        {"vertex 0 moves right", 0, 0.5f, 0.2f, 0.51f, 0.2f},
        {"vertex 0 wraps to the left edge", 0, 0.995f, 0.2f, -1.0f, 0.2f},
        {"vertex 1 moves down", 1, 0.3f, 0.5f, 0.3f, 0.51f},
        {"vertex 1 wraps to the top", 1, 0.3f, 0.995f, 0.3f, -1.0f},
        {"vertex 2 moves left and takes x as y", 2, 0.5f, 0.9f, 0.49f, 0.49f},
        {"vertex 2 wraps, y keeps the new x", 2, -0.995f, 0.1f, 1.0f, -1.005f},
        {"vertex 3 moves left", 3, 0.5f, 0.4f, 0.49f, 0.4f},
        {"vertex 3 wraps to the right edge", 3, -0.995f, 0.4f, 1.0f, 0.4f},
        {"vertex 4 moves up", 4, 0.2f, 0.5f, 0.2f, 0.49f},
        {"vertex 4 wraps to the bottom", 4, 0.2f, -0.995f, 0.2f, 1.0f},
        {"vertex 5 moves right and takes x as y", 5, 0.5f, -0.3f, 0.51f, 0.51f},
        {"vertex 5 wraps, y keeps the new x", 5, 0.995f, 0.1f, -1.0f, 1.005f},
    };
    for (const auto &c : cases)
    {
        // A fresh copy keeps one case's movement out of the next. The other vertices move too, but
        // their x and y are not checked here. For vertex 2 at x -0.995, the step of 0.01 gives
        // -1.005; y takes that value before x wraps to 1.0.
        quad q = default_quad();
        q.x(c.vertex) = c.x0;
        q.y(c.vertex) = c.y0;
        const quad before = q;
        move_textured_triangle_vertices(q.v);
        EXPECT_NEAR(q.x(c.vertex), c.x1, 1e-5f) << c.what;
        EXPECT_NEAR(q.y(c.vertex), c.y1, 1e-5f) << c.what;
        for (size_t i = 0; i < VKTEST_QUAD_VERTEX_COUNT * VKTEST_QUAD_VERTEX_FLOATS; ++i)
        {
            const size_t vertex = i / VKTEST_QUAD_VERTEX_FLOATS;
            const size_t field = i % VKTEST_QUAD_VERTEX_FLOATS;
            if (field >= 2)
            {
                EXPECT_EQ(q.v[i], before.v[i])
                    << c.what << ": z, w, u and v never move (vertex " << vertex << ")";
            }
        }
    }
}

TEST(textured_triangle_animation, changes_accumulate_over_frames)
{
    quad q = default_quad();
    for (int frame = 0; frame < 100; ++frame)
    {
        move_textured_triangle_vertices(q.v);
    }
    EXPECT_NEAR(q.x(0), 0.0f, 1e-4f) << "from the left edge to the middle";
    EXPECT_NEAR(q.y(1), 0.0f, 1e-4f);
    EXPECT_NEAR(q.x(3), 0.0f, 1e-4f) << "from the right edge to the middle";
    EXPECT_NEAR(q.y(4), 0.0f, 1e-4f);

    /* Vertex 0 reaches the right edge at about frame 200 and starts again at the left. */
    int wraps = 0;
    float previous = q.x(0);
    // x normally grows by 0.01 a frame, so a drop from one frame to the next marks a wrap. After
    // the single wrap, the few frames left bring x to roughly -0.9, below the -0.85 limit.
    for (int frame = 100; frame < 210; ++frame)
    {
        move_textured_triangle_vertices(q.v);
        wraps += q.x(0) < previous ? 1 : 0;
        previous = q.x(0);
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_LT(q.x(0), -0.85f);
}
} // namespace
