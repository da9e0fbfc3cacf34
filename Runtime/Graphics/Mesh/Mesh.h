#pragma once
// Mesh (class 43): the geometry asset. Its CPU geometry lives in one
// reference-counted SharedMeshData that other threads may hold; every change
// of the geometry first makes the record private (UnshareMeshData), so a held
// record never changes. Main thread, except AwakeFromLoadThreaded and readers
// holding an acquired record.
//
// Loading checks the invariants the geometry users rely on (ValidateLoadedMesh):
// sub-mesh ranges inside the index buffer, index values and vertex ranges
// inside the vertex count, at most 65,535 vertices, a skin of exactly the
// vertex count, blend-shape records inside their arrays. A mesh that breaks
// one is refused: one error against the mesh and it is left empty (one empty
// sub-mesh, no vertices, indices, skin or shapes), so it is never drawn,
// skinned or shape-applied out of bounds.
#include <cstdint>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Camera/IntermediateUsers.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/CollisionMeshData.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/LinkedList.h"

class MessageIdentifier;
class GfxBuffer;
class Matrix4x4f;
class SharedMeshRenderingData;
class GfxDevice;
struct DrawBuffersRange;
struct MeshBuffers;
struct VertexBufferData;

// Primitives n indices of the topology make, a quad counting as its two
// triangles (0 for an unknown topology).
uint32_t GetMeshPrimitiveCount(uint32_t indexCount, int topology);

enum { kMeshMaxVertexCount = 65535 };
// Sub-meshes of more vertices are never batched dynamically.
enum { kMeshMaxDynamicBatchVertices = 300 };

// The names the editing messages give the channels, indexed by ShaderChannel.
extern const char* const kMeshComponentNamePluralForError[kShaderChannelCount];

// Options of Mesh::SetIndicesComplex.
enum SetIndicesOptions
{
    kIndicesSource16Bit = 1,          // else 32-bit, stored truncated to 16 bits
    kIndicesRebuildCollision = 4,     // the cooked physics meshes go stale
    kIndicesReserveOnly = 8,          // no check, no copy: the range is only resized
    kIndicesWholeMeshRange = 0x10,    // the sub-mesh spans every vertex and the mesh bounds
    kIndicesKeepSubMeshBounds = 0x20  // the vertex range is rescanned, the bounds kept
};

// Appends to indices the triangle-list form of every quad and triangle-strip
// sub-mesh and points its trianglesFirstByte / trianglesIndexCount there:
// quads (a, b, c, d) become (a, b, c), (a, c, d); strip triples with a
// repeated index are dropped, odd ones have their first two swapped. Index
// ranges outside indices are left unconverted.
void ConvertSubMeshesToTriangles(dynamic_array<SubMesh>& subMeshes, dynamic_array<uint16_t>& indices);

class Mesh : public NamedObject
{
    REGISTER_DERIVED_CLASS(Mesh, NamedObject, 43, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum StateFlags
    {
        kVerticesDirty = 1 << 0,
        kIndicesDirty = 1 << 1,
        kMarkedDynamic = 1 << 2,
        kBufferLabelSet = 1 << 3,
        kColorsSwizzled = 1 << 4
    };
    // Transfer option: the uncompressed fields travel whatever the level.
    enum { kTransferForceUncompressed = 0x4000 };

    Mesh(const MemLabelId& label, ObjectCreationMode mode);
    ~Mesh() override;
    void MainThreadCleanup() override;
    void AwakeFromLoadThreaded() override { m_CollisionMesh.AwakeFromLoadThreaded(*this); }
    // Uploads (when a device exists; else at the first draw) and takes a
    // mesh identifier when it has none.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The object with what its GPU buffers hold now.
    size_t GetRuntimeMemorySize() const override;
    uint32_t GetInternalMeshID() const { return m_InternalMeshID; }

    // Objects that get this mesh's messages (renderers, colliders, ...): they
    // link their own node and unlink it before they go.
    typedef ListNode<Object> ObjectUserNode;
    void AddObjectUser(ObjectUserNode& node) { m_ObjectUsers.push_back(node); }
    // The one-frame renderers drawing this mesh: told when it is deleted or its bounds change.
    IntermediateUsers& GetIntermediateUsers() { return m_IntermediateUsers; }
    // Sends the message to every user, with this mesh as its data.
    void NotifyObjectUsers(const MessageIdentifier& message);

    // Geometry record: AcquireSharedMeshData adds a reference the caller
    // releases (ThreadSharedObject::Release).
    SharedMeshData* AcquireSharedMeshData() const;
    const SharedMeshData& GetSharedMeshData() const { return *m_SharedMeshData; }
    void UnshareMeshData();

    uint32_t GetVertexCount() const { return m_SharedMeshData->GetVertexCount(); }
    const VertexData& GetVertexData() const { return m_SharedMeshData->m_VertexData; }
    uint32_t GetSubMeshCount() const { return static_cast<uint32_t>(m_SharedMeshData->m_SubMeshes.size()); }
    const SubMesh& GetSubMesh(uint32_t i) const { return m_SharedMeshData->m_SubMeshes[i]; }
    uint32_t GetTotalIndexCount() const { return m_SharedMeshData->GetIndexCount(); }
    const dynamic_array<uint8_t>& GetIndexBuffer() const { return m_SharedMeshData->m_IndexBuffer; }
    // Null when the buffer is empty or the sub-mesh starts at or past its end.
    const uint16_t* GetSubMeshBuffer16(uint32_t subMesh) const;
    uint32_t GetPrimitiveCount() const;
    // Triangles the sub-meshes draw: a third of a list's indices, a strip's
    // triangles without a repeated index; other topologies count none.
    uint32_t CalculateTriangleCount() const;
    uint32_t GetTopologyMask() const;
    bool HasTopology(int topology) const { return (GetTopologyMask() & (1u << topology)) != 0; }
    // The hot/cold split for skinned or shape-animated meshes, else one
    // stream 0 holding everything not in streams 1-3.
    VertexStreamsLayout CalculateStreamsLayout() const;
    ChannelFormatDimension GetChannelType(int channel) const;
    int GetPreferredTexCoordChannel(int channel) const;
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
    // Sends the bounds change to the users.
    void NotifyBoundsChanged();
    void SetLocalAABB(const AABB& box) { m_LocalAABB = box; }

    StrideIterator<Vector3f> GetVertexBegin() const { return GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3); }
    StrideIterator<Vector3f> GetVertexEnd() const { return GetChannelEnd<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3); }
    StrideIterator<Vector3f> GetNormalBegin() const { return GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3); }
    StrideIterator<Vector3f> GetNormalEnd() const { return GetChannelEnd<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3); }
    StrideIterator<Vector4f> GetTangentBegin() const { return GetChannelBegin<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4); }
    StrideIterator<Vector4f> GetTangentEnd() const { return GetChannelEnd<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4); }
    StrideIterator<ColorRGBA32> GetColorBegin() const { return GetChannelBegin<ColorRGBA32>(kShaderChannelColor, kChannelFormatColor, 4); }
    StrideIterator<ColorRGBA32> GetColorEnd() const { return GetChannelEnd<ColorRGBA32>(kShaderChannelColor, kChannelFormatColor, 4); }

    // Channel iterators, null (no elements) unless the channel has the format
    // and at least the dimension.
    template<class T>
    StrideIterator<T> GetChannelBegin(int channel, uint8_t format, uint8_t minDimension) const;
    template<class T>
    StrideIterator<T> GetChannelEnd(int channel, uint8_t format, uint8_t minDimension) const;

    const MeshSkinningData& GetSkinningData() const { return m_SharedMeshData->m_Skinning; }
    const void* GetSkinInfluence(int bonesPerVertex) { return m_SharedMeshData->m_Skinning.GetSkinInfluence(bonesPerVertex); }
    bool VerifyBoneIndices(int boneCount);
    // Per-bone bounds in bone space, one per bind pose, built on first use;
    // empty (with an error) when an influence names a bone that is not there.
    const dynamic_array<MinMaxAABB>& GetCachedBonesBounds();
    void ClearSkinCache();

    const BlendShapeData& GetBlendShapeData() const { return m_Shapes; }
    const dynamic_array<uint32_t>& GetBoneNameHashes() const { return m_BoneNameHashes; }
    uint32_t GetRootBoneNameHash() const { return m_RootBoneNameHash; }
    uint8_t GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(uint8_t level) { m_MeshCompression = level; }
    bool CanAccessFromScript() const { return m_IsReadable; }
    int32_t GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    uint8_t GetStateFlags() const { return m_StateFlags; }
    CollisionMeshData& GetCollisionMeshData() { return m_CollisionMesh; }
    PhysicsModuleMesh* GetSharedPxMesh() { return m_CollisionMesh.GetSharedNxMesh(*this); }
    PhysicsModuleMesh* GetSharedPxConvexMesh() { return m_CollisionMesh.GetSharedNxConvexMesh(*this); }

    // ---- Editing (scripts, terrain, text meshes, the engine). Main thread.
    // Counts and indices come from outside: each operation checks them
    // first and, when they do not fit, logs one error against the mesh and
    // leaves it as it was (UnshareMeshData may already have run). Changes
    // only mark the dirty bits (SetChannelsDirty); the next draw uploads.
    void SetVertices(const Vector3f* points, size_t count);
    void SetNormals(const Vector3f* normals, size_t count);
    void SetTangents(const Vector4f* tangents, size_t count);
    // Ignored for uvIndex above 3 or a dimension outside 1-4.
    void SetUv(int uvIndex, const float* values, int dimension, size_t count);
    void SetUv(int uvIndex, const Vector2f* uv, size_t count);
    void SetColors(const ColorRGBA32* colors, size_t count);
    void SetColors(const ColorRGBAf* colors, size_t count);
    bool SetBoneWeights(const BoneInfluence* influences, size_t count);
    void SetBindposes(const Matrix4x4f* poses, size_t count);

    // Resizes the vertices to exactly channels (the present ones keep their
    // formats, new ones take channelLayout's) in streamLayout; forced
    // channels are re-laid even when present. New vertices are zero.
    void ResizeVertices(uint32_t count, uint32_t channels);
    void ResizeVertices(uint32_t count, uint32_t channels, uint32_t forcedChannels, const VertexChannelsLayout& channelLayout);
    void ResizeVertices(uint32_t count, uint32_t channels, uint32_t forcedChannels, const VertexChannelsLayout& channelLayout,
                        const VertexStreamsLayout& streamLayout);
    void RemoveChannel(int channel);
    void CreateDefaultFormatChannel(int channel);
    void CreateCustomFormatChannel(int channel, uint8_t format, uint8_t dimension);
    // Zero, colours opaque white.
    void InitChannelsToDefaultValues(uint32_t firstVertex, uint32_t count, uint32_t channels);

    // Raw stream bytes; elementSize must be the stream's stride.
    bool SetVertexData(const void* source, size_t elementSize, size_t count, size_t destOffset, int stream);
    bool GetVertexData(void* destination, size_t elementSize, size_t count, int stream);

    // One channel into a caller array of GetVertexCount() elements, converted
    // from the stored format (nothing written when the channel is absent).
    void ExtractVertexArray(Vector3f* out) const;
    void ExtractNormalArray(Vector3f* out) const;
    void ExtractUvArray(int uvIndex, float* out, int dimension) const;
    void ExtractTangentArray(Vector4f* out) const;
    void ExtractColorArray(ColorRGBAf* out) const;
    void ExtractColorArray(ColorRGBA32* out) const;

    void SetSubMeshCount(uint32_t count, bool recalculateBounds);
    // indices are 16-bit with kIndicesSource16Bit, else 32-bit.
    bool SetIndicesComplex(const void* indices, size_t count, uint32_t subMesh, int topology, int options);
    void SetIndexData(uint32_t subMesh, uint32_t count, const void* indices, int topology, int options);
    bool SetIndices(const uint16_t* indices, size_t count, uint32_t subMesh, int topology, bool calculateBounds = true);
    bool SetIndices(const uint32_t* indices, size_t count, uint32_t subMesh, int topology, bool calculateBounds = true);
    void UpdateSubMeshVertexRange(uint32_t subMesh);
    void GetIndices(dynamic_array<uint32_t>& out, uint32_t subMesh) const;
    void AppendTriangles(dynamic_array<uint32_t>& out, uint32_t subMesh) const;
    void GetTriangles(dynamic_array<uint32_t>& out, uint32_t subMesh) const;
    void GetTriangles(dynamic_array<uint32_t>& out) const;
    bool ExtractTriangle(uint32_t triangleIndex, uint32_t out[3]) const;
    // Every given index (without an array: every stored one) below vertexCount.
    bool ValidateVertexCount(uint32_t vertexCount, const uint16_t* indices = nullptr, size_t count = 0) const;

    void SetBounds(const AABB& box);
    void SetBounds(uint32_t subMesh, const AABB& box);
    void RecalculateBounds();
    void RecalculateSubmeshBounds(uint32_t subMesh);

    void Clear(bool keepVertexLayout);
    void RecalculateNormals();
    void CopyTransformed(const Mesh& source, const Matrix4x4f& matrix);
    // The owner's own instance of mesh: mesh itself when the owner already
    // owns it, else a copy named "<name> Instance" (or a new empty mesh).
    static Mesh* GetInstantiatedMesh(Mesh* mesh, Object& owner);
    int32_t GetOwner() const { return m_Owner; }
    void SetChannelsDirty(uint32_t channels, bool indicesChanged);
    // The mesh's shapes become a copy of data.
    void SwapBlendShapeData(const BlendShapeData& data);

    // Building blocks for loading and for tests; each unshares first.
    VertexData& GetWritableVertexData()
    {
        UnshareMeshData();
        m_StateFlags |= kVerticesDirty;
        m_CollisionMesh.VertexDataHasChanged();
        return m_SharedMeshData->m_VertexData;
    }
    // Replaces indices and sub-meshes: each sub-mesh's range follows the last.
    void SetIndexBuffer(const uint16_t* indices, uint32_t count);
    dynamic_array<SubMesh>& GetWritableSubMeshes() { UnshareMeshData(); return m_SharedMeshData->m_SubMeshes; }
    MeshSkinningData& GetWritableSkinningData() { UnshareMeshData(); return m_SharedMeshData->m_Skinning; }
    BlendShapeData& GetWritableBlendShapeData() { return m_Shapes; }
    dynamic_array<uint32_t>& GetWritableBoneNameHashes() { return m_BoneNameHashes; }
    void SetRootBoneNameHash(uint32_t hash) { m_RootBoneNameHash = hash; }
    void SetMeshUsageFlags(int32_t flags) { m_MeshUsageFlags = flags; }
    void SetReadableAndKeepFlags(bool readable, bool keepVertices, bool keepIndices)
    {
        m_IsReadable = readable;
        m_KeepVertices = keepVertices;
        m_KeepIndices = keepIndices;
    }
    bool GetKeepVertices() const { return m_KeepVertices; }
    bool GetKeepIndices() const { return m_KeepIndices; }
    // Empties the geometry: one empty sub-mesh, no vertices, indices, skin or shapes.
    void ClearGeometry();

    // ---- Device buffers. Edits only set the dirty bits; the next draw (or
    // UploadMeshData) uploads what is dirty, and lost device buffers are
    // made again from the CPU copy, which an upload never frees. Main thread.
    void UploadMeshData(bool markNoLongerReadable);
    void CreateMeshIfNeeded();
    void CreateMesh();
    void CheckIfBuffersLost();
    // The buffers for a draw by a shader reading shaderChannels: the mesh's
    // streams, then additionalMesh's (may be null), then default streams for
    // what the shader reads and neither has, never more than four streams
    // (the rest is dropped with one error). False, with an empty
    // description, when there is nothing to draw.
    bool GetMeshBuffers(MeshBuffers& out, uint32_t shaderChannels, const Mesh* additionalMesh = nullptr, bool appendOnly = false);
    // Quads without tessellation, and strips with it, draw their triangle-list copy.
    DrawBuffersRange GetSubMeshDrawBuffersRange(uint32_t subMesh, bool tessellationActive) const;
    // Converts channels the device cannot read (half floats, signed bytes) to floats.
    void UpdateVertexFormat();
    void SwizzleVertexColorsIfNeeded(bool convert);
    void UnswizzleVertexColors(bool convert);
    void UnloadFromGfxDevice();
    void ReloadToGfxDevice();
    void MarkDynamic() { m_StateFlags |= kMarkedDynamic; }
    // Only the bookkeeping: the colours are not converted.
    void SetVertexColorsSwizzled(bool swizzled)
    {
        m_StateFlags = uint8_t(swizzled ? (m_StateFlags | kColorsSwizzled) : (m_StateFlags & ~kColorsSwizzled));
    }
    bool IsSuitableSizeForDynamicBatching() const;
    // The bone influences as a vertex buffer (1: indices, 2 or 4: influence
    // records), made on first request; null without skin or indices.
    GfxBuffer* QueryGpuSkinSourceBuffer(int bonesPerVertex);
    void InvalidateGpuSkinSourceBuffers();
    void GetVertexBufferData(VertexBufferData& out) const;
    // Adds a reference the caller releases.
    SharedMeshRenderingData* AcquireSharedMeshRenderingData() const;
    const SharedMeshRenderingData& GetSharedMeshRenderingData() const { return *m_SharedMeshRenderingData; }
    void UnshareMeshRenderingData();

    // Null when the geometry keeps every invariant; otherwise what is broken.
    const char* FindBrokenInvariant() const;
    // Refuses (logs and empties) a mesh that breaks an invariant; true when kept.
    bool ValidateLoadedMesh();

private:
    enum ChannelArrayResult { kChannelArrayRemoved, kChannelArrayRefused, kChannelArraySet };
    // The channel setters' shared rule: no values remove the channel, a count
    // other than the vertex count is refused, else the channel is (re)made in
    // the format and the values copied.
    ChannelArrayResult SetChannelArray(int channel, uint8_t format, uint8_t dimension, const void* values, size_t count);
    // Deletes the device buffers and drops the rendering record.
    void ReleaseRenderingData();
    // CheckIfBuffersLost's look at each buffer, once the lost count moved.
    __attribute__((noinline)) void FindLostBuffers();
    // GetMeshBuffers past its common case (an upload or a lost-buffer check
    // due, an additional mesh, appending, or a kept answer that no longer holds).
    __attribute__((noinline)) bool ComputeMeshBuffers(MeshBuffers& out, uint32_t shaderChannels, const Mesh* additionalMesh,
        bool appendOnly);
    // Whether the kept answer was made from these inputs and the current
    // state of everything else it depends on.
    bool MeshBuffersMemoHolds(const SharedMeshRenderingData* additional, uint32_t shaderChannels, uint32_t lostGeneration) const;
    bool CopyMeshBuffersMemo(MeshBuffers& out) const;

    template<class TransferFunction>
    void TransferFields(TransferFunction& transfer);
    template<class TransferFunction>
    void TransferLegacyVertices(TransferFunction& transfer);

    SharedMeshData* m_SharedMeshData;
    SharedMeshRenderingData* m_SharedMeshRenderingData;
    // The last GetMeshBuffers answer and everything it was made from: a
    // mesh is drawn by the same passes frame after frame, and while none of
    // these changed the same buffers and declaration come out again. No
    // answer is kept while main is null (no record matches it).
    struct MeshBuffersMemo
    {
        MeshBuffers buffers;
        const SharedMeshRenderingData* main = nullptr;
        const SharedMeshRenderingData* additional = nullptr;
        // GetGfxDeviceGeneration at the answer (0: none).
        uint32_t deviceGeneration = 0;
        uint32_t mainVersion = 0;
        uint32_t additionalVersion = 0;
        uint32_t channels = 0;
        uint32_t vertexCount = 0;
        uint32_t lostGeneration = 0;
        uint32_t defaultStreamChannels = 0;
        uint32_t declarationEpoch = 0;
        bool result = false;
    };
    MeshBuffersMemo m_MeshBuffersMemo;
    // One-bone indices, two-bone and four-bone influence records.
    GfxBuffer* m_GpuSkinSourceBuffers[3];
    uint8_t m_MeshCompression;
    bool m_IsReadable;
    bool m_KeepVertices;
    bool m_KeepIndices;
    uint8_t m_StateFlags;
    AABB m_LocalAABB;
    BlendShapeData m_Shapes;
    dynamic_array<uint32_t> m_BoneNameHashes;
    uint32_t m_RootBoneNameHash;
    int32_t m_MaxBoneIndex;
    dynamic_array<MinMaxAABB> m_CachedBonesAABB;
    CollisionMeshData m_CollisionMesh;
    int32_t m_MeshUsageFlags;
    uint32_t m_InternalMeshID;
    List<ObjectUserNode> m_ObjectUsers;
    IntermediateUsers m_IntermediateUsers;
    // Instance ID of the object this mesh was instantiated for (0: shared).
    int32_t m_Owner = 0;
};

template<class T>
StrideIterator<T> Mesh::GetChannelBegin(int channel, uint8_t format, uint8_t minDimension) const
{
    const ChannelInfo& info = GetVertexData().GetChannel(channel);
    if (!info.IsValid() || info.format != format || info.dimension < minDimension)
        return StrideIterator<T>();
    return GetVertexData().MakeStrideIterator<T>(channel);
}

template<class T>
StrideIterator<T> Mesh::GetChannelEnd(int channel, uint8_t format, uint8_t minDimension) const
{
    StrideIterator<T> begin = GetChannelBegin<T>(channel, format, minDimension);
    if (begin.GetPointer() == nullptr)
        return begin;
    return begin + GetVertexCount();
}
