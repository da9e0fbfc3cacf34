/*
 * Packs dense per-vertex deltas into sparse records, unpacks them again, and adds them by weight
 * onto a copy of a mesh's vertices. A channel is a run of shapes, a shape is a run of the shared
 * record array, and fullWeights runs parallel to the shapes. ApplyBlendShapes chooses one or two
 * frames per channel, ApplyBlendShape settles the record range and which attributes take part, and
 * AddRecords does the writes. The applying code checks ranges and indices itself and does not
 * depend on FindBrokenInvariant having run.
 */
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Utilities/CRC.h"

const char* BlendShapeData::FindBrokenInvariant(uint32_t vertexCount) const
{
    for (const BlendShapeVertex& v : vertices)
        if (v.index >= vertexCount)
            return "blend-shape vertex index outside the vertices";
    // The sum is taken in 64 bits because in 32 bits a first record of 0xFFFFFFFF plus a count of
    // 2 would wrap to 1 and pass.
    for (const BlendShape& s : shapes)
        if (uint64_t(s.firstVertex) + s.vertexCount > vertices.size())
            return "blend shape outside its vertex records";
    // A channel must fit both arrays, since applying reads a shape and its full weight at the same
    // index. A channel with no frames passes here and is skipped when applied.
    for (const BlendShapeChannel& c : channels)
        if (c.frameIndex < 0 || c.frameCount < 0 || int64_t(c.frameIndex) + c.frameCount > int64_t(shapes.size()) ||
            int64_t(c.frameIndex) + c.frameCount > int64_t(fullWeights.size()))
            return "blend-shape channel outside its shapes";
    return nullptr;
}

// ---------------------------------------------------------------- channels and frames

const char* GetChannelName(const BlendShapeData& data, int index)
{
    if (index < 0 || size_t(index) >= data.channels.size())
        return "";
    // The pointer belongs to the channel's string and lasts only while that name is unchanged.
    return data.channels[index].name.c_str();
}

int GetChannelIndex(const BlendShapeData& data, const char* name)
{
    for (size_t i = 0; i < data.channels.size(); i++)
        if (data.channels[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Names are not compared, so of two channels with equal hashes only the first can be found this
// way.
int GetChannelIndex(const BlendShapeData& data, uint32_t nameHash)
{
    for (size_t i = 0; i < data.channels.size(); i++)
        if (data.channels[i].nameHash == nameHash)
            return static_cast<int>(i);
    return -1;
}

// Records only the range: the caller appends the matching shapes and full weights. name must not
// be null, as strlen reads it.
void InitializeChannel(const char* name, int frameIndex, int frameCount, BlendShapeChannel& channel)
{
    channel.name = name;
    channel.nameHash = CRCDone(CRCFeed(CRCBegin(), name, strlen(name)));
    channel.frameIndex = frameIndex;
    channel.frameCount = frameCount;
}

namespace
{
    // The test is on the length of the delta, and a NaN length does not count.
    bool Counts(const Vector3f& delta) { return Magnitude(delta) > kBlendShapeDeltaEpsilon; }
}

void BlendShape::UpdateFlags(const dynamic_array<BlendShapeVertex>& vertices)
{
    hasNormals = hasTangents = false;
    // Clamping to the stored records means a range wholly past the end leaves both flags false.
    const uint64_t end = std::min<uint64_t>(uint64_t(firstVertex) + vertexCount, vertices.size());
    for (uint64_t i = firstVertex; i < end; i++)
    {
        hasNormals = hasNormals || Counts(vertices[i].normal);
        hasTangents = hasTangents || Counts(vertices[i].tangent);
    }
}

void SetBlendShapeVertices(const Vector3f* deltaVertices, const Vector3f* deltaNormals, const Vector3f* deltaTangents,
                           dynamic_array<BlendShapeVertex>& vertices, BlendShape& shape, uint32_t vertexCount)
{
    shape.firstVertex = static_cast<uint32_t>(vertices.size());
    shape.hasNormals = shape.hasTangents = false;
    vertices.reserve(vertices.size() + vertexCount);
    for (uint32_t i = 0; i < vertexCount; i++)
    {
        const bool normal = deltaNormals != nullptr && Counts(deltaNormals[i]);
        const bool tangent = deltaTangents != nullptr && Counts(deltaTangents[i]);
        shape.hasNormals = shape.hasNormals || normal;
        shape.hasTangents = shape.hasTangents || tangent;
        // One delta that counts keeps the whole record, including the other deltas of that vertex
        // that are too small to count alone.
        if (!Counts(deltaVertices[i]) && !normal && !tangent)
            continue;
        BlendShapeVertex record;
        record.vertex = deltaVertices[i];
        record.normal = deltaNormals != nullptr ? deltaNormals[i] : Vector3f::zero;
        record.tangent = deltaTangents != nullptr ? deltaTangents[i] : Vector3f::zero;
        record.index = i;
        vertices.push_back(record);
    }
    // With 10 records already stored and 2 added, firstVertex is 10 and the count is 12 - 10 = 2.
    shape.vertexCount = static_cast<uint32_t>(vertices.size()) - shape.firstVertex;
}

void GetBlendShapeVertices(Vector3f* outVertices, Vector3f* outNormals, Vector3f* outTangents,
                           const dynamic_array<BlendShapeVertex>& vertices, const BlendShape& shape, uint32_t vertexCount)
{
    for (uint32_t i = 0; i < vertexCount; i++)
    {
        // Vertices without a record must read as zero, so the outputs are cleared before the
        // sparse records are written.
        outVertices[i] = Vector3f::zero;
        if (outNormals != nullptr)
            outNormals[i] = Vector3f::zero;
        if (outTangents != nullptr)
            outTangents[i] = Vector3f::zero;
    }
    const uint64_t end = std::min<uint64_t>(uint64_t(shape.firstVertex) + shape.vertexCount, vertices.size());
    for (uint64_t r = shape.firstVertex; r < end; r++)
    {
        const BlendShapeVertex& record = vertices[r];
        if (record.index >= vertexCount)
            continue;
        // This assigns rather than adds: if two records name one vertex, the later one wins here,
        // whereas applying the shape adds both.
        outVertices[record.index] = record.vertex;
        if (outNormals != nullptr && shape.hasNormals)
            outNormals[record.index] = record.normal;
        if (outTangents != nullptr && shape.hasTangents)
            outTangents[record.index] = record.tangent;
    }
}

// The four arrays are emptied together because channels index shapes and full weights, and shapes
// index vertices.
void ClearBlendShapes(BlendShapeData& data)
{
    data.vertices.clear();
    data.shapes.clear();
    data.channels.clear();
    data.fullWeights.clear();
}

// ---------------------------------------------------------------- applying

namespace
{
    void AddScaled(uint8_t* at, const Vector3f& delta, float weight)
    {
        Vector3f value;
        // Copying through a local avoids assuming that the byte address is aligned for Vector3f.
        // Only three floats are written, so the w of a four-component tangent keeps its value.
        memcpy(&value, at, sizeof(value));
        value = value + delta * weight;
        memcpy(at, &value, sizeof(value));
    }

    // The per-record loop, without per-record branches on the channels.
    template<bool kNormals, bool kTangents>
    void AddRecords(const BlendShapeVertex* first, const BlendShapeVertex* last, float weight, uint8_t* base, const SkinMeshInfo& info,
                    uint32_t vertexCount)
    {
        // The source stride also steps through the destination, which therefore has the source's
        // vertex layout, with the position at offset 0.
        const size_t stride = size_t(info.sourceStride);
        const size_t normalOffset = size_t(info.normalOffset), tangentOffset = size_t(info.tangentOffset);
        for (const BlendShapeVertex* record = first; record != last; ++record)
        {
            if (record->index >= vertexCount)
                continue;
            uint8_t* vertex = base + size_t(record->index) * stride;
            AddScaled(vertex, record->vertex, weight);
            if (kNormals)
                AddScaled(vertex + normalOffset, record->normal, weight);
            if (kTangents)
                AddScaled(vertex + tangentOffset, record->tangent, weight);
        }
    }
}

void ApplyBlendShape(const BlendShape& shape, const dynamic_array<BlendShapeVertex>& vertices, float weight,
                     const SkinMeshInfo& info, void* destination)
{
    // Written so that a NaN weight also changes nothing.
    if (!(weight > kBlendShapeWeightEpsilon))
        return;
    // The weight is a fraction of the frame, so 2.5 from a channel weight of 250 over a full
    // weight of 100 is applied as 1.
    weight = std::min(weight, 1.0F);
    const bool normals = info.skinNormals && shape.hasNormals;
    // Tangents follow only together with normals: a frame that has tangent deltas but no normal
    // deltas leaves the tangents as they were.
    const bool tangents = info.skinNormals && info.skinTangents && shape.hasNormals && shape.hasTangents;
    const uint32_t vertexCount = info.vertexCount > 0 ? uint32_t(info.vertexCount) : 0;
    const uint64_t end = std::min<uint64_t>(uint64_t(shape.firstVertex) + shape.vertexCount, vertices.size());
    // Catches an empty shape and a start past the array before any pointer is formed from them.
    if (uint64_t(shape.firstVertex) >= end)
        return;
    const BlendShapeVertex* first = vertices.data() + shape.firstVertex;
    const BlendShapeVertex* last = vertices.data() + end;
    uint8_t* base = static_cast<uint8_t*>(destination);
    if (tangents)
        AddRecords<true, true>(first, last, weight, base, info, vertexCount);
    else if (normals)
        AddRecords<true, false>(first, last, weight, base, info, vertexCount);
    else
        AddRecords<false, false>(first, last, weight, base, info, vertexCount);
}

void ApplyBlendShapes(const SkinMeshInfo& info, void* destination)
{
    // A negative count would become a huge size in the copy below.
    if (info.vertexCount <= 0)
        return;
    // The copy comes before the blend-shape checks, so a mesh without shapes or weights still gets
    // its plain vertices. The two buffers must not overlap.
    memcpy(destination, info.source, size_t(info.sourceStride) * size_t(info.vertexCount));
    const BlendShapeData* data = info.blendShapeData;
    if (data == nullptr || info.blendShapeWeights == nullptr)
        return;
    // Surplus weights are ignored, and channels beyond the supplied weights are not applied.
    const size_t channelCount = std::min<size_t>(info.blendShapeCount > 0 ? size_t(info.blendShapeCount) : 0, data->channels.size());
    for (size_t c = 0; c < channelCount; c++)
    {
        const float w = info.blendShapeWeights[c];
        if (!(w > kBlendShapeWeightEpsilon))
            continue;
        const BlendShapeChannel& channel = data->channels[c];
        const int64_t f0 = channel.frameIndex;
        const int64_t n = channel.frameCount;
        if (f0 < 0 || n <= 0 || f0 + n > int64_t(data->shapes.size()) || f0 + n > int64_t(data->fullWeights.size()))
            continue;
        const float* full = data->fullWeights.data() + f0;
        const BlendShape* frames = data->shapes.data() + f0;
        // Below the first full weight that frame is scaled towards zero: 25 against 50 gives 0.5.
        // A single frame also comes here for larger weights and relies on the clamp in
        // ApplyBlendShape, which also turns the infinity from a full weight of 0 into 1.
        if (w < full[0] || n == 1)
        {
            ApplyBlendShape(frames[0], data->vertices, w / full[0], info, destination);
            continue;
        }
        // k stays n - 1 when the weight lies above the last full weight; otherwise it is the first
        // pair whose upper end reaches the weight. With full weights 50, 50 and 100, a weight of
        // 60 passes over the first pair and gives k = 1.
        int64_t k = n - 1;
        for (int64_t j = 0; j + 1 < n; j++)
            if (w <= full[j + 1])
            {
                k = j;
                break;
            }
        if (k == n - 1)
        {
            ApplyBlendShape(frames[n - 1], data->vertices, 1.0F, info, destination);
            continue;
        }
        const float span = full[k + 1] - full[k];
        // Two frames at the same full weight: the later one applies fully
        // (a zero span would make every weight NaN or infinite).
        if (!(span > 0.0F))
        {
            ApplyBlendShape(frames[k + 1], data->vertices, 1.0F, info, destination);
            continue;
        }
        // Here w lies between the two full weights, so t is between 0 and 1. For 50 and 100, a
        // weight of 75 gives t = 0.5 and half of each frame; a weight of 100 gives t = 1, and the
        // earlier frame's share of 0 is dropped by the threshold.
        const float t = (w - full[k]) / span;
        ApplyBlendShape(frames[k], data->vertices, 1.0F - t, info, destination);
        ApplyBlendShape(frames[k + 1], data->vertices, t, info, destination);
    }
}
