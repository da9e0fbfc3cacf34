#pragma once
// The stored blend-shape records of a mesh: per-vertex deltas, the shapes
// (ranges of deltas), the animated channels (ranges of shapes) and the full
// weight of every shape. Ranges and vertex indices are checked against the
// mesh when it is loaded (Mesh::ValidateLoadedMesh).
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

struct BlendShapeVertex
{
    Vector3f vertex = Vector3f::zero;
    Vector3f normal = Vector3f::zero;
    Vector3f tangent = Vector3f::zero;
    uint32_t index = 0;

    static const char* GetTypeString() { return "BlendShapeVertex"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertex, "vertex");
        transfer.Transfer(normal, "normal");
        transfer.Transfer(tangent, "tangent");
        transfer.Transfer(index, "index");
    }
};

struct BlendShape
{
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;

    // hasNormals / hasTangents from the frame's records of vertices.
    void UpdateFlags(const dynamic_array<BlendShapeVertex>& vertices);

    static const char* GetTypeString() { return "MeshBlendShape"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(hasNormals, "hasNormals");
        transfer.Transfer(hasTangents, "hasTangents");
        transfer.Align();
    }
};

struct BlendShapeChannel
{
    core::string name;
    uint32_t nameHash = 0;
    int32_t frameIndex = 0;
    int32_t frameCount = 0;

    BlendShapeChannel() {}

    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(nameHash, "nameHash");
        transfer.Transfer(frameIndex, "frameIndex");
        transfer.Transfer(frameCount, "frameCount");
    }
};

struct BlendShapeData
{
    dynamic_array<BlendShapeVertex> vertices;
    dynamic_array<BlendShape> shapes;
    dynamic_array<BlendShapeChannel> channels;
    dynamic_array<float> fullWeights;

    BlendShapeData() : vertices(kMemGeometry), shapes(kMemGeometry), channels(kMemGeometry), fullWeights(kMemGeometry) {}
    void Clear() { vertices.clear(); shapes.clear(); channels.clear(); fullWeights.clear(); }
    // Null when every record lies inside its arrays and every vertex index
    // below vertexCount; otherwise what is wrong.
    const char* FindBrokenInvariant(uint32_t vertexCount) const;

    static const char* GetTypeString() { return "BlendShapeData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(shapes, "shapes");
        transfer.Transfer(channels, "channels");
        transfer.Transfer(fullWeights, "fullWeights");
    }
};

static_assert(sizeof(BlendShapeVertex) == 40, "three deltas and an index");

struct SkinMeshInfo;

// A delta counts when its magnitude is above this; weights at or below
// kBlendShapeWeightEpsilon change nothing.
const float kBlendShapeDeltaEpsilon = 1e-5F;
const float kBlendShapeWeightEpsilon = 1e-4F;

// The channel's name, or "" for an index outside the channels.
const char* GetChannelName(const BlendShapeData& data, int index);
// Index of the first channel of that name (or name hash), or -1.
int GetChannelIndex(const BlendShapeData& data, const char* name);
int GetChannelIndex(const BlendShapeData& data, uint32_t nameHash);
// Name, its CRC-32 as nameHash, and the channel's frames.
void InitializeChannel(const char* name, int frameIndex, int frameCount, BlendShapeChannel& channel);
// Appends one frame's records of vertexCount dense deltas (normals and
// tangents may be null): a record for each vertex whose position, normal or
// tangent delta counts.
void SetBlendShapeVertices(const Vector3f* deltaVertices, const Vector3f* deltaNormals, const Vector3f* deltaTangents,
                           dynamic_array<BlendShapeVertex>& vertices, BlendShape& shape, uint32_t vertexCount);
// One frame as dense arrays of vertexCount deltas (zero where it has no
// record); outNormals and outTangents may be null. Records past vertexCount
// are skipped.
void GetBlendShapeVertices(Vector3f* outVertices, Vector3f* outNormals, Vector3f* outTangents,
                           const dynamic_array<BlendShapeVertex>& vertices, const BlendShape& shape, uint32_t vertexCount);
void ClearBlendShapes(BlendShapeData& data);
// destination = the record's source vertices plus every channel's weighted
// deltas. Records whose vertex is not below the record's vertex count and
// ranges outside the arrays are skipped, so no data can move a write.
void ApplyBlendShapes(const SkinMeshInfo& info, void* destination);
void ApplyBlendShape(const BlendShape& shape, const dynamic_array<BlendShapeVertex>& vertices, float weight,
                     const SkinMeshInfo& info, void* destination);
