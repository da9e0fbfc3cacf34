/*
 * Builds, loads, empties and tears down a mesh asset, and answers questions about its geometry:
 * primitive counts, streams, skin bounds. Vertices, indices, sub-meshes and skin sit in one
 * reference-counted record, and the methods here that edit them first swap a shared record for a
 * private copy. A load goes through TransferFields, which reads the stored form, drops what was
 * derived from the old data, marks both buffers dirty and then checks the result; AwakeFromLoad
 * afterwards uploads it. Shutdown through MainThreadCleanup tells the users first and releases the
 * records last.
 */
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshTriangles.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include <algorithm>
#include <cstring>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/LogAssert.h"

// Integer division drops an incomplete primitive at the end: 9 quad indices give 9 / 4 = 2 quads,
// so 4 triangles. The strip cases test n first because it is unsigned, and 1 - 2 would wrap to a
// huge count.
uint32_t GetMeshPrimitiveCount(uint32_t n, int topology)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return n / 3;
        case kPrimitiveTriangleStrip: return n >= 2 ? n - 2 : 0;
        case kPrimitiveQuads: return (n / 4) * 2;
        case kPrimitiveLines: return n / 2;
        case kPrimitiveLineStrip: return n >= 1 ? n - 1 : 0;
        case kPrimitivePoints: return n;
        default: return 0;
    }
}

template<class TransferFunction>
void SubMesh::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(firstByte, "firstByte");
    transfer.Transfer(indexCount, "indexCount");
    // Version 1 data holds a strip flag where later versions hold the topology. It is read into a
    // local and translated, so the rest of the code deals with topology alone. The fields around
    // it keep their order in both versions.
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        uint32_t isTriStrip = 0;
        transfer.Transfer(isTriStrip, "isTriStrip");
        topology = isTriStrip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles;
    }
    else
        transfer.Transfer(topology, "topology");
    transfer.Transfer(firstVertex, "firstVertex");
    transfer.Transfer(vertexCount, "vertexCount");
    transfer.Transfer(localAABB, "localAABB");
}

// The base is default-constructed instead of copied, so the new record starts its own reference
// count and does not inherit the holders of the source. The vertex data is rebuilt with the
// source's channels, streams and formats.
SharedMeshData::SharedMeshData(const SharedMeshData& other)
    : ThreadSharedObject(),
      m_VertexData(other.m_VertexData, other.m_VertexData.GetChannelMask(), other.m_VertexData.GetStreamsLayout(),
                   other.m_VertexData.GetChannelsLayout()),
      m_IndexBuffer(other.m_IndexBuffer),
      m_SubMeshes(other.m_SubMeshes),
      m_Skinning(other.m_Skinning)
{
}

// ---------------------------------------------------------------- Mesh

namespace
{
    const ProfilerInformation kProfileAwakeFromLoad("Mesh.AwakeFromLoad");

    // Small numbers for meshes, made on first use, for the whole process.
    UniqueIDGenerator& MeshIDGenerator()
    {
        // The generator is allocated once and not deleted, so it still exists if a mesh is cleaned
        // up while the process's statics are being destroyed.
        static UniqueIDGenerator* s_Generator = new UniqueIDGenerator(kMemDynamicArray);
        return *s_Generator;
    }
}

// Both dirty bits start set, so the first upload treats vertices and indices as new. A bone index
// of -1 means the skin has not been scanned yet, and a mesh identifier of 0 means none has been
// taken.
Mesh::Mesh(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_SharedMeshData(KORVI_NEW(SharedMeshData, kMemVertexData)()),
      m_SharedMeshRenderingData(KORVI_NEW(SharedMeshRenderingData, kMemVertexData)()),
      m_GpuSkinSourceBuffers{ nullptr, nullptr, nullptr },
      m_MeshCompression(0),
      m_IsReadable(true),
      m_KeepVertices(false),
      m_KeepIndices(false),
      m_StateFlags(kVerticesDirty | kIndicesDirty),
      m_BoneNameHashes(kMemGeometry),
      m_RootBoneNameHash(0),
      m_MaxBoneIndex(-1),
      m_CachedBonesAABB(kMemGeometry),
      m_MeshUsageFlags(0),
      m_InternalMeshID(0)
{
    m_SharedMeshData->m_SubMeshes.push_back(SubMesh());
}

// MainThreadCleanup leaves both record pointers null, so after it the destructor releases neither
// a second time. Without that call, the records are released here.
Mesh::~Mesh()
{
    m_CollisionMesh.Cleanup();
    ReleaseRenderingData();
    if (m_SharedMeshData != nullptr)
        m_SharedMeshData->Release(kMemVertexData);
}

void Mesh::ReleaseRenderingData()
{
    if (m_SharedMeshRenderingData == nullptr)
        return;
    InvalidateGpuSkinSourceBuffers();
    // The mesh owns the buffers. A threaded device deletes them behind the
    // draws it has already recorded, so holders on the render thread finish first.
    m_SharedMeshRenderingData->Unload();
    // This gives up the mesh's own reference only; another holder can keep the record itself alive
    // after its buffers were unloaded. The null pointer set next turns a repeated call into a
    // no-op.
    m_SharedMeshRenderingData->Release(kMemVertexData);
    m_SharedMeshRenderingData = nullptr;
}

void Mesh::AwakeFromLoad(AwakeFromLoadMode mode)
{
    PROFILER_AUTO(kProfileAwakeFromLoad, this);
    Super::AwakeFromLoad(mode);
    m_CollisionMesh.AwakeFromLoad();
    if (IsGfxDevice())
        UploadMeshData(!m_IsReadable);
    // An identifier already taken is kept when the mesh awakes again, so a reload does not use up
    // a second one. MainThreadCleanup hands it back.
    if (m_InternalMeshID == 0)
        m_InternalMeshID = MeshIDGenerator().CreatePureIndex();
}

void Mesh::NotifyObjectUsers(const MessageIdentifier& message)
{
    MessageData data;
    data.SetData(this, Mesh::GetClassIDStatic());
    // A user may unlink itself while it handles the message.
    for (List<ObjectUserNode>::iterator i = m_ObjectUsers.begin(); i != m_ObjectUsers.end();)
    {
        Object* user = (*i).GetData();
        // The iterator moves on before the message is sent, so it no longer stands on the node
        // that the handler may unlink.
        ++i;
        SendMessageDirect(*user, message, data);
    }
}

void Mesh::MainThreadCleanup()
{
    // Users hear of the deletion while the geometry and the device buffers still exist, so a
    // handler can still look at the mesh. Their list is emptied only after that, and the releases
    // follow.
    NotifyObjectUsers(kDidDeleteMesh);
    m_ObjectUsers.clear();
    m_IntermediateUsers.Notify(kAssetDeleted);
    m_CollisionMesh.Cleanup();
    ReleaseRenderingData();
    if (m_SharedMeshData != nullptr)
        m_SharedMeshData->Release(kMemVertexData);
    m_SharedMeshData = nullptr;
    if (m_InternalMeshID != 0)
        MeshIDGenerator().DestroyPureIndex(m_InternalMeshID);
    m_InternalMeshID = 0;
    Super::MainThreadCleanup();
}

// The added reference also protects the contents: with the count above 1, the next edit through
// UnshareMeshData goes to a copy and the holder keeps reading the old record.
SharedMeshData* Mesh::AcquireSharedMeshData() const
{
    m_SharedMeshData->AddRef();
    return m_SharedMeshData;
}

// With a count of 1 the mesh is the sole holder and edits in place. With a count of 2, say the
// mesh and a reader, the record is copied, the old one drops to 1 and stays with the reader.
// References into the record taken before this call may therefore point to the old one, so take
// them afterwards.
void Mesh::UnshareMeshData()
{
    if (m_SharedMeshData->GetRefCount() == 1)
        return;
    SharedMeshData* copy = KORVI_NEW(SharedMeshData, kMemVertexData)(*m_SharedMeshData);
    m_SharedMeshData->Release(kMemVertexData);
    m_SharedMeshData = copy;
}

// Only the start of the range is checked here, not its end; that the range fits and that firstByte
// is even, as the 16-bit cast needs, are among the checks of FindBrokenInvariant. The subMesh
// number must be valid.
const uint16_t* Mesh::GetSubMeshBuffer16(uint32_t subMesh) const
{
    const dynamic_array<uint8_t>& buffer = m_SharedMeshData->m_IndexBuffer;
    const SubMesh& s = m_SharedMeshData->m_SubMeshes[subMesh];
    if (buffer.empty() || s.firstByte >= buffer.size())
        return nullptr;
    return reinterpret_cast<const uint16_t*>(buffer.data() + s.firstByte);
}

// Strips count by length alone, including triangles with a repeated index. A strip of 6 indices
// adds 4 here, while CalculateTriangleCount leaves out the degenerate ones.
uint32_t Mesh::GetPrimitiveCount() const
{
    uint32_t count = 0;
    for (const SubMesh& s : m_SharedMeshData->m_SubMeshes)
        count += GetMeshPrimitiveCount(s.indexCount, s.topology);
    return count;
}

uint32_t Mesh::CalculateTriangleCount() const
{
    uint32_t count = 0;
    for (const SubMesh& s : m_SharedMeshData->m_SubMeshes)
    {
        if (s.topology == kPrimitiveTriangles)
            count += s.indexCount / 3;
        else if (s.topology == kPrimitiveTriangleStrip)
        {
            // The strip's triangles as the editing read-back gives them.
            uint32_t indices = 0;
            // The callback runs once for each index of the resulting triangle list and only
            // counts, so no list is built; three calls make one triangle.
            AppendSubMeshTriangles(s, m_SharedMeshData->m_IndexBuffer, [&indices](uint16_t) { indices++; });
            count += indices / 3;
        }
    }
    return count;
}

size_t Mesh::GetRuntimeMemorySize() const
{
    size_t bytes = Super::GetRuntimeMemorySize();
    if (m_SharedMeshRenderingData != nullptr)
        bytes += m_SharedMeshRenderingData->GetRuntimeMemorySize();
    return bytes;
}

uint32_t Mesh::GetTopologyMask() const
{
    uint32_t mask = 0;
    for (const SubMesh& s : m_SharedMeshData->m_SubMeshes)
        if (s.topology >= 0 && s.topology < 32)
            mask |= 1u << s.topology;
    return mask;
}

VertexStreamsLayout Mesh::CalculateStreamsLayout() const
{
    if (!m_SharedMeshData->m_Skinning.m_Skin.empty() || !m_Shapes.vertices.empty())
        return VertexLayouts::kVertexStreamsSkinnedHotColdSplit;
    VertexStreamsLayout layout = GetVertexData().GetStreamsLayout();
    // Stream 0 takes every one of the eight channel bits that streams 1 to 3 do not claim, whether
    // or not the channel is present. If stream 1 holds 0x06 and the others are empty, stream 0
    // becomes 0xF9.
    layout.channelMasks[0] = 0xFF & ~(layout.channelMasks[1] | layout.channelMasks[2] | layout.channelMasks[3]);
    return layout;
}

ChannelFormatDimension Mesh::GetChannelType(int channel) const
{
    const ChannelInfo& info = GetVertexData().GetChannel(channel);
    return MakeChannelFormatDimension(info.format, info.dimension);
}

int Mesh::GetPreferredTexCoordChannel(int channel) const
{
    if (channel < kShaderChannelTexCoord0)
        return -1;
    // Requests past the last texture coordinate set are treated as a request for the last one. The
    // search then goes downwards: asking for set 2 on a mesh with only set 0 tries 2, 1 and 0 and
    // returns set 0.
    channel = std::min(channel, static_cast<int>(kShaderChannelTexCoord3));
    for (int c = channel; c >= kShaderChannelTexCoord0; c--)
        if (GetVertexData().HasChannel(c))
            return c;
    return -1;
}

// m_MaxBoneIndex caches the scan: -1 is not scanned, -2 is a negative index found, otherwise it is
// the largest index. With a largest index of 5, a count of 6 passes and 5 fails. Influences of
// zero weight count too, and an empty skin gives 0, so it still needs one bone. Code that changes
// the skin must reset the cache through ClearSkinCache.
bool Mesh::VerifyBoneIndices(int boneCount)
{
    if (m_MaxBoneIndex == -2)
        return false;
    if (m_MaxBoneIndex == -1)
    {
        // The failure value is stored before the scan, so the early return on a negative index
        // leaves it in place and later calls fail without scanning again.
        m_MaxBoneIndex = -2;
        int32_t maxIndex = 0;
        for (const BoneInfluence& influence : m_SharedMeshData->m_Skinning.m_Skin)
            for (int32_t index : influence.boneIndex)
            {
                if (index < 0)
                    return false;
                maxIndex = std::max(maxIndex, index);
            }
        m_MaxBoneIndex = maxIndex;
    }
    return m_MaxBoneIndex < boneCount;
}

const dynamic_array<MinMaxAABB>& Mesh::GetCachedBonesBounds()
{
    const MeshSkinningData& skinning = m_SharedMeshData->m_Skinning;
    const size_t boneCount = skinning.m_BindPose.size();
    // The number of boxes is the only test of whether the cache holds. Bind poses or vertices
    // changed without changing the bone count go unnoticed until ClearSkinCache empties it.
    if (m_CachedBonesAABB.size() == boneCount)
        return m_CachedBonesAABB;
    if (!VerifyBoneIndices(static_cast<int>(boneCount)))
    {
        ErrorStringObject("Bone influences index is not within the number of bones.", this);
        // The empty cache does not match the bone count, so the next call comes here again and
        // reports the error once more.
        m_CachedBonesAABB.clear();
        return m_CachedBonesAABB;
    }
    // The boxes are sized before the positions are looked at. Without float positions, or for a
    // bone that no vertex weighs on, the box keeps its initial value, and the full size still
    // marks the cache as built.
    m_CachedBonesAABB.resize_initialized(boneCount, MinMaxAABB());
    const VertexData& data = m_SharedMeshData->m_VertexData;
    StrideIterator<Vector3f> position = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    if (position.GetPointer() == nullptr || data.GetChannel(kShaderChannelVertex).format != kChannelFormatFloat)
        return m_CachedBonesAABB;
    // Skin and vertices can differ in length on a mesh edited since loading, so only vertices that
    // have both are visited.
    const size_t count = std::min<size_t>(skinning.m_Skin.size(), data.GetVertexCount());
    auto grow = [&](size_t v, const Vector3f& a, const Vector3f* b) {
        const BoneInfluence& influence = skinning.m_Skin[v];
        for (int k = 0; k < 4; k++)
        {
            // Written as a negated comparison so that a NaN weight is skipped along with zero and
            // negative ones.
            if (!(influence.weight[k] > 0.0F))
                continue;
            // The index needs no check here because VerifyBoneIndices has already ruled out
            // negative values and those at or above the bind pose count. The bind pose takes the
            // point from mesh space to the bone's space.
            const Matrix4x4f& pose = skinning.m_BindPose[influence.boneIndex[k]];
            m_CachedBonesAABB[influence.boneIndex[k]].Encapsulate(pose.MultiplyPoint3(a));
            if (b != nullptr)
                m_CachedBonesAABB[influence.boneIndex[k]].Encapsulate(pose.MultiplyPoint3(*b));
        }
    };
    if (m_Shapes.vertices.empty())
    {
        for (size_t v = 0; v < count; v++)
            grow(v, position[v], nullptr);
        return m_CachedBonesAABB;
    }
    // The corners of every position a vertex can take under its shapes.
    dynamic_array<Vector3f> minimum(data.GetVertexCount(), kMemTempAlloc), maximum(data.GetVertexCount(), kMemTempAlloc);
    // Both corners start at the unshaped position, so the range includes the vertex at rest.
    for (size_t v = 0; v < data.GetVertexCount(); v++)
        minimum[v] = maximum[v] = position[v];
    for (const BlendShapeVertex& shape : m_Shapes.vertices)
    {
        if (shape.index >= data.GetVertexCount())
            continue;
        // Shape records hold offsets from the base position, not positions. For a vertex at x = 1
        // with records of +2 and -3, the candidates are 3 and -2, and the range in x ends as -2 to
        // 3.
        const Vector3f p = position[shape.index] + shape.vertex;
        for (int i = 0; i < 3; i++)
        {
            minimum[shape.index][i] = std::min(minimum[shape.index][i], p[i]);
            maximum[shape.index][i] = std::max(maximum[shape.index][i], p[i]);
        }
    }
    for (size_t v = 0; v < count; v++)
        grow(v, minimum[v], &maximum[v]);
    return m_CachedBonesAABB;
}

// Drops together everything derived from the skin and the bind poses: the bone boxes, the record's
// converted influences, the bone index scan and the device copies. Call it after changing either,
// or the old results stay in use.
void Mesh::ClearSkinCache()
{
    m_CachedBonesAABB.clear();
    m_SharedMeshData->m_Skinning.ClearSkinCache();
    m_MaxBoneIndex = -1;
    InvalidateGpuSkinSourceBuffers();
}

// Replaces the whole index buffer, two bytes for each index. The sub-meshes are not touched, so
// their byte ranges must be set to match by the caller.
void Mesh::SetIndexBuffer(const uint16_t* indices, uint32_t count)
{
    UnshareMeshData();
    // The count is widened before doubling, since doubling it in 32 bits would wrap from
    // 0x80000000 upwards.
    m_SharedMeshData->m_IndexBuffer.resize_uninitialized(size_t(count) * 2);
    if (count > 0)
        memcpy(m_SharedMeshData->m_IndexBuffer.data(), indices, size_t(count) * 2);
    m_StateFlags |= kIndicesDirty;
    m_CollisionMesh.VertexDataHasChanged();
}

// Puts the geometry back to the state of a new mesh while the readable, keep and compression
// settings stay. The dirty bits make the next upload replace what the device still holds.
void Mesh::ClearGeometry()
{
    UnshareMeshData();
    SharedMeshData& d = *m_SharedMeshData;
    d.m_VertexData.Clear();
    d.m_IndexBuffer.clear();
    d.m_SubMeshes.clear();
    d.m_SubMeshes.push_back(SubMesh());
    d.m_Skinning.m_Skin.clear();
    d.m_Skinning.m_BindPose.clear();
    d.m_Skinning.ClearSkinCache();
    m_Shapes.Clear();
    m_BoneNameHashes.clear();
    m_MaxBoneIndex = -1;
    m_LocalAABB = AABB::zero;
    m_StateFlags |= kVerticesDirty | kIndicesDirty;
    m_CollisionMesh.VertexDataHasChanged();
}

// Checks run from the outside in: a sub-mesh's byte range is proven to lie in the buffer before
// its indices are read. The first broken rule is the one returned.
const char* Mesh::FindBrokenInvariant() const
{
    const SharedMeshData& d = *m_SharedMeshData;
    const uint32_t vertexCount = d.GetVertexCount();
    if (vertexCount > kMeshMaxVertexCount)
        return "more than 65535 vertices";
    const uint64_t indexBytes = d.m_IndexBuffer.size();
    for (const SubMesh& s : d.m_SubMeshes)
    {
        // Sums are made in 64 bits because stored values can be arbitrary: an indexCount of
        // 0x80000000 doubled in 32 bits would become 0 and seem to fit. An odd firstByte is
        // refused since indices are two bytes wide.
        if ((s.firstByte & 1) != 0 || uint64_t(s.firstByte) + 2 * uint64_t(s.indexCount) > indexBytes)
            return "sub-mesh indices outside the index buffer";
        if (uint64_t(s.firstVertex) + s.vertexCount > vertexCount)
            return "sub-mesh vertex range outside the vertices";
        // Without this, an empty sub-mesh would reach the test below with largest still 0, and a
        // mesh with no vertices would be refused because 0 >= 0.
        if (s.indexCount == 0)
            continue;
        // The largest index decides; a loop without an early exit vectorises.
        const uint8_t* bytes = d.m_IndexBuffer.data() + s.firstByte;
        uint16_t largest = 0;
        for (uint32_t i = 0; i < s.indexCount; i++)
        {
            uint16_t index;
            // Copying the two bytes avoids reading a byte array through a 16-bit pointer.
            memcpy(&index, bytes + 2 * size_t(i), 2);
            largest = index > largest ? index : largest;
        }
        if (largest >= vertexCount)
            return "index outside the vertices";
    }
    if (!d.m_Skinning.m_Skin.empty() && d.m_Skinning.m_Skin.size() != vertexCount)
        return "skin length differs from the vertex count";
    return m_Shapes.FindBrokenInvariant(vertexCount);
}

// The result is for callers that want to know; a refused mesh is already emptied when this
// returns, so it can be used as an ordinary empty one.
bool Mesh::ValidateLoadedMesh()
{
    const char* broken = FindBrokenInvariant();
    if (broken == nullptr)
        return true;
    KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Corrupt mesh data: %s. The mesh is left empty.", broken);
    ClearGeometry();
    return false;
}

// ---------------------------------------------------------------- stored form

namespace
{
    // Swapping twice restores the buffer, which TransferFields relies on when writing. The i + 1
    // test leaves a lone last byte alone and also copes with an empty buffer, where size() - 1
    // would wrap.
    void ByteSwapIndices(dynamic_array<uint8_t>& buffer)
    {
        for (size_t i = 0; i + 1 < buffer.size(); i += 2)
            std::swap(buffer[i], buffer[i + 1]);
    }

    // Copies as many elements as both sides have. A channel the mesh lacks gives a null iterator
    // and is skipped, so callers can pass each array without checking it; with a shorter array the
    // remaining vertices are left as they are.
    template<class T>
    void CopyIntoChannel(const dynamic_array<T>& from, VertexData& data, int channel)
    {
        StrideIterator<T> to = data.MakeStrideIterator<T>(channel);
        if (to.GetPointer() == nullptr)
            return;
        const size_t count = std::min<size_t>(from.size(), data.GetVertexCount());
        for (size_t i = 0; i < count; i++, ++to)
            *to = from[i];
    }
}

// Meshes stored before vertex data records kept one array per channel.
template<class TransferFunction>
void Mesh::TransferLegacyVertices(TransferFunction& transfer)
{
    dynamic_array<Vector3f> vertices(kMemTempAlloc), normals(kMemTempAlloc);
    dynamic_array<Vector2f> uv(kMemTempAlloc), uv1(kMemTempAlloc);
    dynamic_array<Vector4f> tangents(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    transfer.Transfer(vertices, "m_Vertices");
    transfer.Transfer(uv, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");

    // The positions alone set the vertex count. A longer array of another channel is cut to it,
    // and an empty array means the channel is not created.
    const uint32_t count = static_cast<uint32_t>(vertices.size());
    uint32_t mask = 0;
    if (!vertices.empty()) mask |= 1u << kShaderChannelVertex;
    if (!normals.empty()) mask |= 1u << kShaderChannelNormal;
    if (!colors.empty()) mask |= 1u << kShaderChannelColor;
    if (!uv.empty()) mask |= 1u << kShaderChannelTexCoord0;
    if (!uv1.empty()) mask |= 1u << kShaderChannelTexCoord1;
    if (!tangents.empty()) mask |= 1u << kShaderChannelTangent;
    // The resize comes before the copying since it makes the channels the iterators below walk. It
    // is skipped when count and channels already agree, and the copies then overwrite the present
    // values.
    if (count != GetVertexCount() || mask != GetVertexData().GetChannelMask())
        ResizeVertices(count, mask);
    VertexData& data = m_SharedMeshData->m_VertexData;
    CopyIntoChannel(vertices, data, kShaderChannelVertex);
    CopyIntoChannel(normals, data, kShaderChannelNormal);
    CopyIntoChannel(uv, data, kShaderChannelTexCoord0);
    CopyIntoChannel(uv1, data, kShaderChannelTexCoord1);
    CopyIntoChannel(tangents, data, kShaderChannelTangent);
    CopyIntoChannel(colors, data, kShaderChannelColor);
}

template<class TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    // A mesh (and its named base) references no objects.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
        TransferFields(transfer);
}

template<class TransferFunction>
void Mesh::TransferFields(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);

    // Needed for writing as well as reading: a write in the other byte order swaps the index and
    // vertex bytes in place for a moment, which a thread holding the record must not see.
    UnshareMeshData();
    // Vertex colours are kept in stored order (R, G, B, A) on this platform,
    // so the swizzle bracket around the fields has nothing to undo.
    SharedMeshData& d = *m_SharedMeshData;

    // Arrays take exactly the stored length; a safe read that finds no
    // field keeps what the mesh has (a new mesh's one empty sub-mesh).
    transfer.Transfer(d.m_SubMeshes, "m_SubMeshes");
    transfer.Transfer(m_Shapes, "m_Shapes");
    transfer.Transfer(d.m_Skinning.m_BindPose, "m_BindPose");
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes");
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash");
    transfer.Transfer(m_MeshCompression, "m_MeshCompression");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_KeepVertices, "m_KeepVertices");
    transfer.Transfer(m_KeepIndices, "m_KeepIndices");
    transfer.Align();

    const bool uncompressed = m_MeshCompression == 0 || (transfer.GetFlags() & kTransferForceUncompressed) != 0;
    // A writer for the other byte order (swapping itself, or writing natively
    // for a later swap by the type tree) gets index and vertex bytes in that order.
    const bool swapWrite = transfer.IsWriting() && (transfer.ConvertEndianess() || (transfer.GetFlags() & kTransferSwapEndianness) != 0);
    if (uncompressed)
    {
        // The buffer travels as plain bytes, so the transfer cannot swap the 16-bit values itself.
        // A swapped write swaps here and swaps back after the transfer, leaving memory unchanged;
        // a converting read swaps just once, afterwards.
        if (swapWrite)
            ByteSwapIndices(d.m_IndexBuffer);
        transfer.Transfer(d.m_IndexBuffer, "m_IndexBuffer");
        transfer.Align();
        if (swapWrite || (transfer.IsReading() && transfer.ConvertEndianess()))
            ByteSwapIndices(d.m_IndexBuffer);
        transfer.Transfer(d.m_Skinning.m_Skin, "m_Skin");
        // Stored versions up to 5 have separate channel arrays at this place in the stream, later
        // ones a single vertex record.
        if (transfer.IsVersionSmallerOrEqual(5))
            TransferLegacyVertices(transfer);
        else
        {
            // The same bracket as for the indices: two swaps around a write restore the mesh, one
            // swap after a converting read puts the values in native order.
            if (swapWrite)
                d.m_VertexData.SwapEndianess();
            transfer.Transfer(d.m_VertexData, "m_VertexData");
            if (swapWrite || (transfer.IsReading() && transfer.ConvertEndianess()))
                d.m_VertexData.SwapEndianess();
        }
    }
    else
    {
        // With compression these fields still occupy their place in the stream, so the layout is
        // the same in both cases. Empty temporaries are written, and whatever is read into them is
        // discarded; the real geometry travels in the compressed record below.
        dynamic_array<uint8_t> indices(kMemTempAlloc);
        dynamic_array<BoneInfluence, 16> skin(kMemTempAlloc);
        VertexData vertices;
        transfer.Transfer(indices, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(skin, "m_Skin");
        transfer.Transfer(vertices, "m_VertexData");
    }
    transfer.Align();

    // The record is transferred even for an uncompressed mesh, when it stays as constructed.
    // Compression has to precede the transfer and decompression has to follow it, as each uses the
    // record's contents.
    CompressedMesh compressed;
    if (transfer.IsWriting() && !uncompressed)
        compressed.Compress(*this, CompressedMesh::GetQuality(m_MeshCompression));
    transfer.Transfer(compressed, "m_CompressedMesh");
    if (transfer.IsReading() && !uncompressed)
        compressed.Decompress(*this);

    transfer.Transfer(m_LocalAABB, "m_LocalAABB");
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    m_CollisionMesh.Transfer(transfer);

    if (transfer.IsReading())
    {
        // Results cached from the previous skin go before the new data can be used. Validation
        // comes last, when arrays from either the compressed or the plain path are complete, and
        // may empty the mesh again.
        ClearSkinCache();
        m_StateFlags |= kVerticesDirty | kIndicesDirty;
        ValidateLoadedMesh();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Mesh)

void RegisterClass_Mesh()
{
    RegisterInitializeClassCallback(Mesh::GetClassIDStatic(), &Mesh::RegisterClass, nullptr, nullptr, nullptr);
}
