// Vertex welding: which pairs merge (tolerance, colour bytes, groups), the
// refusals with their messages, the order of the kept vertices, and random
// vertex sets against a plain reference that groups exactly equal vertices.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/WeldVertices.h"
#include "Testing/LogCapture.h"

namespace
{
    // Kept and Remap copy the engine's arrays into std::vector, so that EXPECT_EQ can compare them
    // with braced lists and print both sides when they differ.
    std::vector<uint32_t> Kept(const WeldVerticesOutput& out) { return std::vector<uint32_t>(out.vertices.begin(), out.vertices.end()); }
    std::vector<uint32_t> Remap(const WeldVerticesOutput& out) { return std::vector<uint32_t>(out.remap.begin(), out.remap.end()); }

    // The channel holds a bare pointer into p, so the vector has to outlive the channel and must
    // not grow before WeldVertices has run.
    WeldVerticesChannel PositionChannel(const std::vector<Vector3f>& p, float tolerance)
    {
        WeldVerticesChannel c;
        c.format = kChannelFormatFloat;
        c.dimension = 3;
        c.data = reinterpret_cast<const uint8_t*>(p.data());
        c.stride = sizeof(Vector3f);
        c.tolerance = tolerance;
        return c;
    }
}

// Each case builds a two-vertex mesh whose first vertex stays at (1, 2, 3) in red, and varies the
// second vertex, the tolerance or the groups. This goes through the VertexDataInfo overload, so it
// also covers collecting the channels from a mesh; most tests below hand over channels directly.
TEST(WeldVertices, PairsMergeOnlyWhenEveryChannelMatches)
{
    struct Case
    {
        const char* name;
        Vector3f second;
        // The colour case pairs a difference of one in the alpha byte with a tolerance of 1.0,
        // which shows that the tolerance applies to float channels and not to colour bytes.
        ColorRGBA32 secondColor;
        float tolerance;
        // One value per vertex, or empty for no grouping. The case with three values for two
        // vertices expects a merge although 7 and 8 differ, because the array is then not used at
        // all.
        std::vector<uint32_t> groups;
        bool merged;
    };
    const ColorRGBA32 red(255, 0, 0, 255);
    const Case cases[] = {
        {"identical vertices", Vector3f(1, 2, 3), red, 0.01F, {}, true},
        {"within the tolerance", Vector3f(1.005F, 2, 3), red, 0.01F, {}, true},
        {"just outside the tolerance", Vector3f(1.011F, 2, 3), red, 0.01F, {}, false},
        {"tolerance 0, equal floats", Vector3f(1, 2, 3), red, 0.0F, {}, true},
        {"tolerance 0, one step apart", Vector3f(1, 2, std::nextafter(3.0F, 4.0F)), red, 0.0F, {}, false},
        {"equal positions, colour bytes differ", Vector3f(1, 2, 3), ColorRGBA32(255, 0, 0, 254), 1.0F, {}, false},
        {"equal vertices in different groups", Vector3f(1, 2, 3), red, 0.01F, {7, 8}, false},
        {"equal vertices in one group", Vector3f(1, 2, 3), red, 0.01F, {7, 7}, true},
        {"a groups array of the wrong length is ignored", Vector3f(1, 2, 3), red, 0.01F, {7, 8, 9}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new mesh for each case, so no channel data carries over from the case before.
        MeshHolder m;
        const Vector3f points[] = {Vector3f(1, 2, 3), c.second};
        const ColorRGBA32 colors[] = {red, c.secondColor};
        m->SetVertices(points, 2);
        m->SetColors(colors, 2);
        dynamic_array<uint32_t> groups(kMemTempAlloc);
        groups.assign(c.groups.begin(), c.groups.end());
        WeldVerticesOutput out;
        WeldVertices(m->GetVertexData(), groups, c.tolerance, out);
        if (c.merged)
        {
            EXPECT_EQ(std::vector<uint32_t>{0}, Kept(out));
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments; a list of one element does without them.
            EXPECT_EQ((std::vector<uint32_t>{0, 0}), Remap(out));
        }
        else
        {
            EXPECT_EQ((std::vector<uint32_t>{0, 1}), Kept(out));
            EXPECT_EQ((std::vector<uint32_t>{0, 1}), Remap(out));
        }
    }
}

// Checks that the two output arrays count in different spaces: vertices holds input indices, remap
// holds output indices. C is input vertex 3 but the third place met, so it appears as 3 in the
// first list and as 2 in the second.
TEST(WeldVertices, KeptVerticesFollowTheirLowestSourceVertex)
{
    // Three places: B at 0 and 4, A at 1, 2 and 5, C at 3.
    const Vector3f a(5, 5, 5), b(-1, 0, 2), c(0, 9, -3);
    const std::vector<Vector3f> p = {b, a, a, c, b, a};
    WeldVerticesInput input;
    input.channels.push_back(PositionChannel(p, 0.0F));
    input.vertexCount = uint32_t(p.size());
    WeldVerticesOutput out;
    WeldVertices(input, out);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 3}), Kept(out));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 1, 2, 0, 1}), Remap(out));
}

// Half-float positions have the right dimension but the wrong format. The output is filled with
// marker values beforehand, so a refusal that cleared or resized either array would show.
TEST(WeldVertices, RefusesPositionsThatAreNotThreeFloatsAndLeavesTheOutput)
{
    VertexChannelsLayout layout;
    layout.channels[kShaderChannelVertex] = VertexChannelsLayout::Channel(kChannelFormatFloat16, 3);
    VertexData halfPositions;
    halfPositions.Resize(2, MeshTestMasks::kPos, 0, VertexLayouts::kVertexStreamsDefault, layout);
    // Makes sure that the requested layout was really taken; with 32-bit positions the weld would
    // go ahead and the checks below would fail for an unrelated reason.
    ASSERT_EQ(kChannelFormatFloat16, halfPositions.GetChannel(kShaderChannelVertex).format);
    WeldVerticesOutput out;
    out.vertices.push_back(42);
    out.remap.push_back(43);
    LogCapture log;
    WeldVertices(halfPositions, dynamic_array<uint32_t>(kMemTempAlloc), 0.1F, out);
    EXPECT_NE(std::string::npos, log.Text().find("WeldVertices expects float3 positions as first channel"));
    // Braces make this a vector holding the single value 42, not one of 42 elements.
    EXPECT_EQ(std::vector<uint32_t>{42}, Kept(out));
    EXPECT_EQ(std::vector<uint32_t>{43}, Remap(out));

    // With no channels at all there is no first channel to look at, and this has to be refused in
    // the same way, leaving the markers in place.
    WeldVerticesInput empty;
    WeldVertices(empty, out);
    EXPECT_EQ(std::vector<uint32_t>{42}, Kept(out));
}

// The three half values differ while the positions agree, so the vertices can merge only if the
// unsupported channel takes no part in the comparison.
TEST(WeldVertices, AnUnsupportedChannelFormatIsReportedOnceAndCountsAsEqual)
{
    const std::vector<Vector3f> p = {Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0)};
    const uint16_t halves[] = {1, 2, 3};
    WeldVerticesInput input;
    input.channels.push_back(PositionChannel(p, 0.0F));
    WeldVerticesChannel half;
    half.format = kChannelFormatFloat16;
    half.dimension = 1;
    half.data = reinterpret_cast<const uint8_t*>(halves);
    half.stride = 2;
    input.channels.push_back(half);
    input.vertexCount = 3;
    WeldVerticesOutput out;
    LogCapture log;
    WeldVertices(input, out);
    EXPECT_EQ(std::vector<uint32_t>{0}, Kept(out));
    const std::string text = log.Text();
    const size_t first = text.find("Unsupported channel type in WeldVertices");
    ASSERT_NE(std::string::npos, first);
    // Searching again from one past the first hit finds a second message if there is one, for
    // instance one logged per compared pair.
    EXPECT_EQ(std::string::npos, text.find("Unsupported channel type in WeldVertices", first + 1));
}

// The seed is fixed, so a failing round comes back on the next run, and the trace names the round.
// Tolerance 0 makes welding the same as exact equality, which a map lookup can reproduce.
TEST(WeldVertices, RandomVertexSetsMatchAPlainExactReference)
{
    std::mt19937 random(73);
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE(round);
        const uint32_t n = 1 + random() % 400;
        // Few distinct places and colours, so many exact duplicates, some
        // sharing a position with another colour.
        std::vector<Vector3f> p(n);
        std::vector<uint32_t> color(n);
        for (uint32_t v = 0; v < n; v++)
        {
            // 4 x 3 x 5 places and two colours give at most 120 different vertices for up to 400
            // inputs.
            p[v] = Vector3f(float(random() % 4) * 0.25F, float(random() % 3) - 1.0F, float(random() % 5) * 0.1F);
            color[v] = random() % 2 == 0 ? 0xFF0000FFu : 0xFF00FF00u;
        }
        WeldVerticesInput input;
        input.channels.push_back(PositionChannel(p, 0.0F));
        WeldVerticesChannel c;
        c.format = kChannelFormatColor;
        c.dimension = 4;
        c.data = reinterpret_cast<const uint8_t*>(color.data());
        c.stride = 4;
        input.channels.push_back(c);
        input.vertexCount = n;
        WeldVerticesOutput out;
        WeldVertices(input, out);

        // Maps a whole vertex to its output index. That index is the size of kept just before the
        // vertex is appended, so outputs are numbered in order of first appearance, the order
        // WeldVertices promises.
        std::map<std::tuple<float, float, float, uint32_t>, uint32_t> firstOf;
        std::vector<uint32_t> kept, remap(n);
        for (uint32_t v = 0; v < n; v++)
        {
            const auto key = std::make_tuple(p[v].x, p[v].y, p[v].z, color[v]);
            auto found = firstOf.find(key);
            if (found == firstOf.end())
            {
                found = firstOf.emplace(key, uint32_t(kept.size())).first;
                kept.push_back(v);
            }
            remap[v] = found->second;
        }
        EXPECT_EQ(kept, Kept(out));
        EXPECT_EQ(remap, Remap(out));
    }
}
