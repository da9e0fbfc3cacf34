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
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/CollisionMeshData.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/LinkedList.h"

class MessageIdentifier;
class GfxBuffer;
class SharedMeshRenderingData;
struct DrawBuffersRange;
struct MeshBuffers;
struct VertexBufferData;

// Primitives n indices of the topology make, a quad counting as its two
// triangles (0 for an unknown topology).
uint32_t GetMeshPrimitiveCount(uint32_t indexCount, int topology);

enum { kMeshMaxVertexCount = 65535 };
// Sub-meshes of more vertices are never batched dynamically.
enum { kMeshMaxDynamicBatchVertices = 300 };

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
    uint32_t GetInternalMeshID() const { return m_InternalMeshID; }

    // Objects that get this mesh's messages (renderers, colliders, ...): they
    // link their own node and unlink it before they go.
    typedef ListNode<Object> ObjectUserNode;
    void AddObjectUser(ObjectUserNode& node) { m_ObjectUsers.push_back(node); }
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
    uint32_t GetTopologyMask() const;
    bool HasTopology(int topology) const { return (GetTopologyMask() & (1u << topology)) != 0; }
    // The hot/cold split for skinned or shape-animated meshes, else one
    // stream 0 holding everything not in streams 1-3.
    VertexStreamsLayout CalculateStreamsLayout() const;
    ChannelFormatDimension GetChannelType(int channel) const;
    int GetPreferredTexCoordChannel(int channel) const;
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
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
    PhysicsMeshHandle GetSharedPxMesh() { return m_CollisionMesh.GetSharedNxMesh(*this); }
    PhysicsMeshHandle GetSharedPxConvexMesh() { return m_CollisionMesh.GetSharedNxConvexMesh(*this); }

    // Building blocks for loading and for tests; each unshares first.
    // Resizes the vertices in the default formats with the mesh's stream layout.
    void ResizeVertices(uint32_t count, uint32_t channels);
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
    // Deletes the device buffers and drops the rendering record.
    void ReleaseRenderingData();

    template<class TransferFunction>
    void TransferFields(TransferFunction& transfer);
    template<class TransferFunction>
    void TransferLegacyVertices(TransferFunction& transfer);

    SharedMeshData* m_SharedMeshData;
    SharedMeshRenderingData* m_SharedMeshRenderingData;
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
