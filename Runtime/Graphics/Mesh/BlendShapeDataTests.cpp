// Blend shapes: channel lookup, frames made from dense deltas and read back,
// and the weighted application over one or more frames (including frames of
// equal full weight and records naming vertices that are not there), on
// small packed position/normal/tangent vertices.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"

namespace
{
    struct PackedVertex
    {
        Vector3f position;
        Vector3f normal;
        Vector4f tangent;
    };
    static_assert(sizeof(PackedVertex) == 40, "packed skinned vertex");

    // A channel per entry of frameWeights, each frame moving vertex 1 by
    // (frame number, 0, 0) and its normal by (0, frame number, 0).
    BlendShapeData MakeShapes(const std::vector<std::vector<float>>& frameWeights, bool normals = true, bool tangents = false)
    {
        BlendShapeData data;
        int frame = 0;
        for (size_t c = 0; c < frameWeights.size(); c++)
        {
            BlendShapeChannel channel;
            InitializeChannel(("c" + std::to_string(c)).c_str(), frame, int(frameWeights[c].size()), channel);
            data.channels.push_back(channel);
            for (float full : frameWeights[c])
            {
                frame++;
                Vector3f dv[3] = {}, dn[3] = {}, dt[3] = {};
                dv[1] = Vector3f(float(frame), 0, 0);
                dn[1] = Vector3f(0, float(frame), 0);
                dt[1] = Vector3f(0, 0, float(frame));
                BlendShape shape;
                SetBlendShapeVertices(dv, normals ? dn : nullptr, tangents ? dt : nullptr, data.vertices, shape, 3);
                data.shapes.push_back(shape);
                data.fullWeights.push_back(full);
            }
        }
        return data;
    }

    struct Applied
    {
        std::vector<PackedVertex> out;
        Applied(const BlendShapeData& data, const std::vector<float>& weights, bool skinNormals = true, bool skinTangents = true,
                uint32_t vertexCount = 3)
        {
            std::vector<PackedVertex> in(vertexCount);
            for (uint32_t v = 0; v < vertexCount; v++)
                in[v] = PackedVertex{Vector3f(10.0F * v, 1, 2), Vector3f(0, 0, 1), Vector4f(1, 0, 0, -1)};
            out.resize(vertexCount);
            SkinMeshInfo* info = SkinMeshInfo::Allocate(0, int(weights.size()), false);
            std::memcpy(info->blendShapeWeights, weights.data(), weights.size() * sizeof(float));
            info->source = in.data();
            info->sourceStride = info->destinationStride = sizeof(PackedVertex);
            info->normalOffset = 12;
            info->tangentOffset = 24;
            info->skinNormals = skinNormals;
            info->skinTangents = skinTangents;
            info->vertexCount = int(vertexCount);
            info->blendShapeData = &data;
            ApplyBlendShapes(*info, out.data());
            SkinMeshInfo::Deallocate(info);
        }
        float dx() const { return out[1].position.x - 10.0F; }
        float dny() const { return out[1].normal.y; }
    };
}

TEST(BlendShape, ChannelsAreFoundByNameAndHash)
{
    BlendShapeData none;
    EXPECT_EQ(-1, GetChannelIndex(none, "smile"));
    EXPECT_EQ(-1, GetChannelIndex(none, 0u));
    BlendShapeData data = MakeShapes({{100}, {100}});
    EXPECT_EQ(1, GetChannelIndex(data, "c1"));
    EXPECT_EQ(-1, GetChannelIndex(data, "c"));
    EXPECT_EQ(1, GetChannelIndex(data, data.channels[1].nameHash));
    EXPECT_STREQ("c0", GetChannelName(data, 0));
    EXPECT_STREQ("", GetChannelName(data, 5));
    EXPECT_STREQ("", GetChannelName(data, -1));
    BlendShapeChannel check;
    InitializeChannel("123456789", 3, 2, check);
    EXPECT_EQ(0xCBF43926u, check.nameHash);   // the standard CRC-32 check value
    EXPECT_EQ(3, check.frameIndex);
    EXPECT_EQ(2, check.frameCount);
}

TEST(BlendShape, FramesKeepOnlyDeltasThatCountAndReadBackDense)
{
    dynamic_array<BlendShapeVertex> records(kMemTempAlloc);
    BlendShape empty;
    const Vector3f zero[4] = {};
    SetBlendShapeVertices(zero, zero, zero, records, empty, 4);
    EXPECT_EQ(0u, empty.vertexCount);
    EXPECT_FALSE(empty.hasNormals);
    EXPECT_FALSE(empty.hasTangents);

    const Vector3f dv[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0.000001F, 0), Vector3f(0, 0, 0)};
    const Vector3f dt[4] = {Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0.5F, 0)};
    BlendShape shape;
    SetBlendShapeVertices(dv, nullptr, dt, records, shape, 4);
    EXPECT_EQ(0u, shape.firstVertex);
    ASSERT_EQ(2u, shape.vertexCount);
    EXPECT_EQ(1u, records[0].index);
    EXPECT_EQ(3u, records[1].index);
    EXPECT_FALSE(shape.hasNormals);
    EXPECT_TRUE(shape.hasTangents);
    shape.hasTangents = false;
    shape.UpdateFlags(records);
    EXPECT_TRUE(shape.hasTangents);

    Vector3f v[4], n[4], t[4];
    GetBlendShapeVertices(v, n, t, records, shape, 4);
    EXPECT_EQ(Vector3f(1, 0, 0), v[1]);
    EXPECT_EQ(Vector3f::zero, v[2]);
    EXPECT_EQ(Vector3f(0, 0.5F, 0), t[3]);
    EXPECT_EQ(Vector3f::zero, n[3]);
    // A shorter read-back skips the records past it.
    GetBlendShapeVertices(v, nullptr, nullptr, records, shape, 2);
    EXPECT_EQ(Vector3f(1, 0, 0), v[1]);
}

TEST(BlendShape, WeightsPickAndMixFrames)
{
    // Channel 0: one frame at 100. Channel 1: frames at 50 (delta 2) and 100 (delta 3).
    const BlendShapeData data = MakeShapes({{100}, {50, 100}});
    struct Case { float w0, w1, dx; };
    const Case cases[] = {
        {50, 0, 0.5F},              // half of the only frame
        {100, 0, 1.0F},
        {250, 0, 1.0F},             // above the full weight: clamped
        {0.00005F, 0, 0.0F},        // below the threshold
        {0, 75, 0.5F * 2 + 0.5F * 3},
        {0, 25, 0.5F * 2},          // below the first frame: that frame scaled
        {0, 150, 3.0F},             // above the last: the last fully
        {0, 100, 3.0F},
        {50, 25, 0.5F + 1.0F},
    };
    for (const Case& c : cases)
    {
        Applied a(data, {c.w0, c.w1});
        EXPECT_FLOAT_EQ(c.dx, a.dx()) << c.w0 << " " << c.w1;
        EXPECT_FLOAT_EQ(c.dx, a.dny()) << c.w0 << " " << c.w1;
        EXPECT_EQ(Vector3f(0, 1, 2), a.out[0].position);
    }
}

TEST(BlendShape, FramesOfEqualFullWeightNeverMakeNaN)
{
    // Frames 1 and 2 both apply fully at 50.
    const BlendShapeData data = MakeShapes({{50, 50, 100}});
    for (float w : {50.0F, 60.0F, 49.0F, 100.0F})
    {
        Applied a(data, {w});
        EXPECT_TRUE(std::isfinite(a.dx())) << w;
        EXPECT_TRUE(std::isfinite(a.dny())) << w;
    }
    EXPECT_FLOAT_EQ(2.0F, Applied(data, {50}).dx());
    EXPECT_FLOAT_EQ(2.5F, Applied(data, {75}).dx());
}

TEST(BlendShape, NormalsAndTangentsFollowTheRecordAndTheFrameFlags)
{
    // Tangent deltas without normal deltas never touch tangents.
    const BlendShapeData tangentsOnly = MakeShapes({{100}}, false, true);
    Applied a(tangentsOnly, {100});
    EXPECT_EQ(Vector4f(1, 0, 0, -1), a.out[1].tangent);
    EXPECT_EQ(Vector3f(0, 0, 1), a.out[1].normal);
    EXPECT_FLOAT_EQ(1.0F, a.dx());

    const BlendShapeData both = MakeShapes({{100}}, true, true);
    Applied b(both, {100});
    EXPECT_EQ(Vector4f(1, 0, 1, -1), b.out[1].tangent);   // w untouched
    Applied noNormals(both, {100}, false, true);
    EXPECT_EQ(Vector3f(0, 0, 1), noNormals.out[1].normal);
    EXPECT_EQ(Vector4f(1, 0, 0, -1), noNormals.out[1].tangent);
}

TEST(BlendShape, RecordsAndChannelsOutsideTheDataAreSkipped)
{
    BlendShapeData data = MakeShapes({{100}, {100}});
    // A record naming a vertex past the two the record describes, a
    // channel whose frames are not there, and more weights than channels.
    data.vertices[0].index = 2;
    data.channels[1].frameIndex = 7;
    Applied a(data, {100, 100, 100, 100}, true, true, 2);
    EXPECT_EQ(Vector3f(0, 1, 2), a.out[0].position);
    EXPECT_EQ(Vector3f(10, 1, 2), a.out[1].position);
}
