// The mesh's editing operations: channels, raw streams, sub-meshes and
// indices, read-back, bounds, clearing, transformed copies and instances.
// Everything that comes from a caller (counts, offsets, sub-mesh numbers,
// index values) is checked in 64-bit arithmetic before anything is copied.
#include "Runtime/Graphics/Mesh/Mesh.h"
#include <algorithm>
#include <cstring>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Mesh/MeshTriangles.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/NormalizeOrZero.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"

// Indexed by shader channel number, so the entries must stay in the order of the kShaderChannel
// values; SetChannelArray puts the entry into its size message.
const char* const kMeshComponentNamePluralForError[kShaderChannelCount] = {
    "vertices", "normals", "colors", "uv", "uv2", "uv3", "uv4", "tangents"
};

namespace
{
    const ProfilerInformation kProfileRecalculateNormals("Mesh.RecalculateNormals");
    const ProfilerInformation kProfileCopyTransformed("Mesh.CopyTransformed");

    inline uint32_t ChannelBit(int channel) { return 1u << channel; }

    // A caller array of count elements described as one channel, so the
    // channel converters can read into or write from it.
    VertexDataInfo CallerArray(void* data, uint32_t count, int channel, uint8_t format, uint8_t dimension)
    {
        VertexDataInfo info;
        info.SetAsSingleChannel(data, count, channel, MakeChannelFormatDimension(format, dimension));
        return info;
    }

    // Copies count elements of elementSize bytes into a channel made for
    // them: one copy when the channel has its stream to itself.
    void CopyIntoChannel(VertexData& data, int channel, const void* values, size_t elementSize, uint32_t count)
    {
        // The channel must already exist in the caller's element format, because the bytes are
        // copied without conversion.
        uint8_t* to = static_cast<uint8_t*>(data.MakeStrideIterator<uint8_t>(channel).GetPointer());
        if (to == nullptr)
            return;
        const size_t stride = data.GetStream(data.GetChannel(channel).stream).stride;
        const uint8_t* from = static_cast<const uint8_t*>(values);
        // Equal sizes mean the elements lie back to back. A 12-byte Vector3f in a stream of stride
        // 12 goes over in one block; in a stream of stride 24 shared with another channel, each
        // copy steps 24 bytes in the channel and 12 in the source, leaving the neighbour's bytes
        // alone.
        if (stride == elementSize)
        {
            memcpy(to, from, size_t(count) * elementSize);
            return;
        }
        for (uint32_t i = 0; i < count; i++, to += stride, from += elementSize)
            memcpy(to, from, elementSize);
    }
}

// ---------------------------------------------------------------- channels

void Mesh::ResizeVertices(uint32_t count, uint32_t channels)
{
    ResizeVertices(count, channels, 0, VertexLayouts::kVertexChannelsDefault);
}

// Picks the stream layout through CalculateStreamsLayout and passes the rest on to the overload
// that does the work.
void Mesh::ResizeVertices(uint32_t count, uint32_t channels, uint32_t forcedChannels, const VertexChannelsLayout& channelLayout)
{
    ResizeVertices(count, channels, forcedChannels, channelLayout, CalculateStreamsLayout());
}

void Mesh::ResizeVertices(uint32_t count, uint32_t channels, uint32_t forcedChannels, const VertexChannelsLayout& channelLayout,
                          const VertexStreamsLayout& streamLayout)
{
    // The mask tells which channels exist but not their formats, so a pure format change looks
    // like no change here. Callers name such a channel in forcedChannels to get past this return.
    if (count == GetVertexCount() && channels == GetVertexData().GetChannelMask() && forcedChannels == 0)
        return;
    // Unsharing can replace m_SharedMeshData with a private copy, so the reference to the vertex
    // data is taken after it. A reference taken earlier could still point into the record other
    // meshes use.
    UnshareMeshData();
    VertexData& data = m_SharedMeshData->m_VertexData;
    const uint32_t present = data.GetChannelMask();
    // A stored colour channel about to be rebuilt in another format is first brought out of device
    // order. This has to come before Resize, while the colours are still in their old format.
    if ((present & forcedChannels & ChannelBit(kShaderChannelColor)) != 0 &&
        channelLayout.channels[kShaderChannelColor].format != kChannelFormatColor)
        UnswizzleVertexColors(true);
    // The second argument lists channels to add, the third those to drop. With position and normal
    // present and position and colour wanted, colour is added and normal dropped. Forced channels
    // count as additions even when present, so they are made again in the format of channelLayout.
    data.Resize(count, forcedChannels | (channels & ~present), present & ~channels, streamLayout, channelLayout);
    // A skinned mesh keeps one influence per vertex, so the skin follows the new count and added
    // vertices get a default BoneInfluence. An empty skin stays empty, which leaves an unskinned
    // mesh unskinned.
    dynamic_array<BoneInfluence, 16>& skin = m_SharedMeshData->m_Skinning.m_Skin;
    if (!skin.empty())
        skin.resize_initialized(count, BoneInfluence());
    m_StateFlags |= kVerticesDirty;
    m_CollisionMesh.VertexDataHasChanged();
}

// Keeps the vertex count and resizes with the channel's bit taken out of the mask. An absent
// channel returns before any unsharing or dirty flag.
void Mesh::RemoveChannel(int channel)
{
    const uint32_t mask = GetVertexData().GetChannelMask();
    if ((mask & ChannelBit(channel)) == 0)
        return;
    ResizeVertices(GetVertexCount(), mask & ~ChannelBit(channel));
}

// Does nothing when the channel already has this format and dimension. Otherwise it edits a copy
// of the current layout in one entry, so the other channels keep their formats, and forces that
// channel through ResizeVertices. Pointers and iterators into the vertex data must be taken again
// afterwards.
void Mesh::CreateCustomFormatChannel(int channel, uint8_t format, uint8_t dimension)
{
    const ChannelInfo& info = GetVertexData().GetChannel(channel);
    if (info.IsValid() && info.format == format && info.dimension == dimension)
        return;
    VertexChannelsLayout layout = GetVertexData().GetChannelsLayout();
    layout.channels[channel] = VertexChannelsLayout::Channel(format, dimension);
    const uint32_t mask = GetVertexData().GetChannelMask() | ChannelBit(channel);
    ResizeVertices(GetVertexCount(), mask, ChannelBit(channel), layout);
}

// Code that reads or writes a channel as plain vectors, such as SetVertices and
// RecalculateNormals, calls this first to be sure of the element format.
void Mesh::CreateDefaultFormatChannel(int channel)
{
    const VertexChannelsLayout::Channel& c = VertexLayouts::kVertexChannelsDefault.channels[channel];
    CreateCustomFormatChannel(channel, c.format, c.dimension);
}

void Mesh::InitChannelsToDefaultValues(uint32_t firstVertex, uint32_t count, uint32_t channels)
{
    // The sum is 64-bit because two large 32-bit values could wrap to a small one and pass. A
    // range that goes past the last vertex is ignored without a message.
    if (uint64_t(firstVertex) + count > GetVertexCount())
        return;
    UnshareMeshData();
    ClearVertexDataChannels(firstVertex, count, channels, m_SharedMeshData->m_VertexData);
}

// Sets the vertex count as well as the positions, so it comes before the other channel setters,
// which need arrays of exactly this count. Both refusals happen before anything is changed.
void Mesh::SetVertices(const Vector3f* points, size_t count)
{
    if (count > kMeshMaxVertexCount)
    {
        ErrorStringObject("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.", this);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const uint32_t old = GetVertexCount();
    // Only shrinking can leave an index without its vertex, so the index buffer is scanned just in
    // that case. With a highest index of 9, 10 vertices are accepted and 9 are refused.
    if (n < old && !ValidateVertexCount(n))
    {
        ErrorStringObject("Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced by the triangles array.", this);
        return;
    }
    UnshareMeshData();
    if (n != old)
    {
        const uint32_t channels = GetVertexData().GetChannelMask();
        ResizeVertices(n, channels | ChannelBit(kShaderChannelVertex));
        const uint32_t others = channels & ~ChannelBit(kShaderChannelVertex);
        // When a mesh that had vertices grows, the new tail of the other channels gets default
        // values. Going from 4 to 6 vertices fills vertices 4 and 5; positions are left out
        // because they are written below.
        if (old != 0 && n > old && others != 0)
            InitChannelsToDefaultValues(old, n - old, others);
    }
    // The resize above returns early for an unchanged layout and keeps an existing position
    // format, so the format is made sure of here, before raw Vector3f bytes are copied in.
    CreateDefaultFormatChannel(kShaderChannelVertex);
    if (n > 0 && points != nullptr)
        CopyIntoChannel(m_SharedMeshData->m_VertexData, kShaderChannelVertex, points, sizeof(Vector3f), n);
    SetChannelsDirty(ChannelBit(kShaderChannelVertex), false);
    // The bounds are recalculated only when the count changes. Moving the same number of vertices
    // keeps the old box until RecalculateBounds is called.
    if (n != old)
        RecalculateBounds();
}

// A null or empty array removes the channel; a wrong count is refused and leaves the old values in
// place. The three results let SetColors tell a refusal, after which the old colours and their
// flag still belong together, from a change.
Mesh::ChannelArrayResult Mesh::SetChannelArray(int channel, uint8_t format, uint8_t dimension, const void* values, size_t count)
{
    UnshareMeshData();
    if (values == nullptr || count == 0)
    {
        RemoveChannel(channel);
        SetChannelsDirty(1u << channel, false);
        return kChannelArrayRemoved;
    }
    // The array must cover every vertex.
    if (count != GetVertexCount())
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(),
            "Mesh.%s is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.",
            kMeshComponentNamePluralForError[channel]);
        return kChannelArrayRefused;
    }
    CreateCustomFormatChannel(channel, format, dimension);
    // The element size is the component size times the dimension: three 4-byte floats make 12
    // bytes. It must match the caller's element type, since the copy steps through values by it.
    CopyIntoChannel(m_SharedMeshData->m_VertexData, channel, values, size_t(GetChannelFormatSize(format)) * dimension, GetVertexCount());
    SetChannelsDirty(1u << channel, false);
    return kChannelArraySet;
}

void Mesh::SetNormals(const Vector3f* normals, size_t count)
{
    SetChannelArray(kShaderChannelNormal, kChannelFormatFloat, 3, normals, count);
}

void Mesh::SetTangents(const Vector4f* tangents, size_t count)
{
    SetChannelArray(kShaderChannelTangent, kChannelFormatFloat, 4, tangents, count);
}

// values holds dimension floats per vertex and count is in vertices, not floats. An index outside
// 0 to 3 or an unsupported dimension is ignored without a message.
void Mesh::SetUv(int uvIndex, const float* values, int dimension, size_t count)
{
    if (uvIndex < 0 || uvIndex > 3 || dimension < 1 || dimension > kMaxChannelDimension)
        return;
    SetChannelArray(kShaderChannelTexCoord0 + uvIndex, kChannelFormatFloat, static_cast<uint8_t>(dimension), values, count);
}

void Mesh::SetUv(int uvIndex, const Vector2f* uv, size_t count)
{
    SetUv(uvIndex, reinterpret_cast<const float*>(uv), 2, count);
}

void Mesh::SetColors(const ColorRGBA32* colors, size_t count)
{
    // Colours are RGBA in memory whatever order the device wants: the
    // device-order conversion copies the bytes, only the flag follows it.
    if (SetChannelArray(kShaderChannelColor, kChannelFormatColor, 4, colors, count) == kChannelArrayRefused)
        return;
    m_StateFlags &= ~kColorsSwizzled;
    if (colors != nullptr && count != 0)
        SwizzleVertexColorsIfNeeded(false);
}

void Mesh::SetColors(const ColorRGBAf* colors, size_t count)
{
    // Float colours have no device order, so the flag is cleared both when they are set and when
    // the channel is removed. After a refusal it still describes the colours that stayed.
    if (SetChannelArray(kShaderChannelColor, kChannelFormatFloat, 4, colors, count) != kChannelArrayRefused)
        m_StateFlags &= ~kColorsSwizzled;
}

// Takes one influence per vertex, or none to make the mesh unskinned. A wrong count returns false
// with the old weights kept, though the skin cache has been cleared by then. The vertex format is
// updated on both accepted paths.
bool Mesh::SetBoneWeights(const BoneInfluence* influences, size_t count)
{
    UnshareMeshData();
    ClearSkinCache();
    dynamic_array<BoneInfluence, 16>& skin = m_SharedMeshData->m_Skinning.m_Skin;
    if (count == 0 || influences == nullptr)
        skin.clear();
    else
    {
        if (count != GetVertexCount())
        {
            ErrorStringObject("Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.", this);
            return false;
        }
        skin.assign(influences, influences + count);
        SetChannelsDirty(0, false);
    }
    UpdateVertexFormat();
    return true;
}

void Mesh::SetBindposes(const Matrix4x4f* poses, size_t count)
{
    UnshareMeshData();
    dynamic_array<Matrix4x4f, 16>& bindPose = m_SharedMeshData->m_Skinning.m_BindPose;
    // A null pointer forces the count to 0, so the assign below gets an empty range and clears the
    // poses whatever count was passed.
    if (poses == nullptr)
        count = 0;
    bindPose.assign(poses, poses + count);
    // The per-bone bounds are in bind-pose space.
    m_CachedBonesAABB.clear();
}

// ---------------------------------------------------------------- raw streams

bool Mesh::SetVertexData(const void* source, size_t elementSize, size_t count, size_t destOffset, int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams)
    {
        ErrorStringObject("Invalid stream index in SetVertexData", this);
        return false;
    }
    const StreamInfo& info = GetVertexData().GetStream(stream);
    // The data is copied as whole vertices of the stream, with its channels interleaved as stored,
    // so an element must be exactly one stride long.
    if (elementSize != info.stride)
    {
        ErrorStringMsg("Array in SetVertexData() has wrong element size. Got %zu but expected %d.", elementSize, int(info.stride));
        return false;
    }
    const uint64_t vertexCount = GetVertexCount();
    // This check comes first so that the subtraction below can't wrap. With 100 vertices and an
    // offset of 90, a count of 10 passes and 11 is refused.
    if (destOffset > vertexCount)
    {
        ErrorStringObject("Invalid destOffset in SetVertexDataRange()", this);
        return false;
    }
    if (count > vertexCount - destOffset || (count > 0 && source == nullptr))
    {
        ErrorStringObject("Invalid count in SetVertexDataRange()", this);
        return false;
    }
    UnshareMeshData();
    VertexData& data = m_SharedMeshData->m_VertexData;
    // The stream is looked up again because info refers to the record from before unsharing, which
    // may now belong to other meshes only.
    const StreamInfo& s = data.GetStream(stream);
    if (count > 0 && s.stride > 0)
        memcpy(data.GetDataPtr() + s.offset + destOffset * s.stride, source, count * s.stride);
    // The whole stream's channel mask is passed on, so a write to the stream that holds positions
    // also resets the collision mesh and the cached bone bounds.
    SetChannelsDirty(s.channelMask, false);
    return true;
}

// Copies one stream as raw interleaved vertices. Unlike SetVertexData it takes no partial range:
// count must equal the vertex count. A null destination passes the checks and copies nothing.
bool Mesh::GetVertexData(void* destination, size_t elementSize, size_t count, int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams)
    {
        ErrorStringObject("Invalid stream index in GetVertexData", this);
        return false;
    }
    const StreamInfo& s = GetVertexData().GetStream(stream);
    if (elementSize != s.stride)
    {
        ErrorStringMsg("Array in GetVertexData() has wrong element size. Got %zu but expected %d.", elementSize, int(s.stride));
        return false;
    }
    if (count != GetVertexCount())
    {
        ErrorStringMsg("Array in GetVertexData() has wrong size. Got %zu but expected %zu.", count, size_t(GetVertexCount()));
        return false;
    }
    if (count > 0 && s.stride > 0 && destination != nullptr)
        memcpy(destination, GetVertexData().GetDataPtr() + s.offset, count * s.stride);
    SetChannelsDirty(s.channelMask, false);
    return true;
}

// ---------------------------------------------------------------- extractors

namespace
{
    void ExtractChannel(const VertexData& data, int channel, void* out, uint8_t format, uint8_t dimension)
    {
        const uint32_t count = data.GetVertexCount();
        // This return comes before the memset, so for a channel the mesh lacks, the caller's array
        // keeps its earlier contents.
        if (out == nullptr || count == 0 || !data.HasChannel(channel))
            return;
        // Zeroed first, so a component the converter doesn't write reads as 0 rather than as
        // leftover memory.
        memset(out, 0, size_t(count) * GetChannelFormatSize(format) * dimension);
        VertexDataInfo to = CallerArray(out, count, channel, format, dimension);
        CopyVertexDataChannels(count, ChannelBit(channel), data, to);
    }
}

void Mesh::ExtractVertexArray(Vector3f* out) const
{
    ExtractChannel(GetVertexData(), kShaderChannelVertex, out, kChannelFormatFloat, 3);
}

void Mesh::ExtractNormalArray(Vector3f* out) const
{
    ExtractChannel(GetVertexData(), kShaderChannelNormal, out, kChannelFormatFloat, 3);
}

// out must have room for dimension floats per vertex. Bad arguments leave it untouched.
void Mesh::ExtractUvArray(int uvIndex, float* out, int dimension) const
{
    if (uvIndex < 0 || uvIndex > 3 || dimension < 1 || dimension > kMaxChannelDimension)
        return;
    ExtractChannel(GetVertexData(), kShaderChannelTexCoord0 + uvIndex, out, kChannelFormatFloat, static_cast<uint8_t>(dimension));
}

void Mesh::ExtractTangentArray(Vector4f* out) const
{
    ExtractChannel(GetVertexData(), kShaderChannelTangent, out, kChannelFormatFloat, 4);
}

void Mesh::ExtractColorArray(ColorRGBAf* out) const
{
    ExtractChannel(GetVertexData(), kShaderChannelColor, out, kChannelFormatFloat, 4);
}

void Mesh::ExtractColorArray(ColorRGBA32* out) const
{
    // Stored colours are in RGBA byte order even when kColorsSwizzled is
    // set (the device order is kept only as the flag), so no unswizzle.
    ExtractChannel(GetVertexData(), kShaderChannelColor, out, kChannelFormatColor, 4);
}

// ---------------------------------------------------------------- sub-meshes and indices

void Mesh::SetSubMeshCount(uint32_t count, bool recalculateBounds)
{
    UnshareMeshData();
    SharedMeshData& d = *m_SharedMeshData;
    const uint32_t current = static_cast<uint32_t>(d.m_SubMeshes.size());
    // An unchanged count ends here, without dirty flags or a notification to the mesh's users.
    if (count == current)
        return;
    if (count == 0)
    {
        d.m_IndexBuffer.clear();
        d.m_SubMeshes.clear();
    }
    else if (count < current)
    {
        // Sub-meshes lie one after the other in the index buffer, so the first dropped one marks
        // where the kept indices end. With starts at 0, 12 and 30 and a new count of 2, the buffer
        // is cut to 30 bytes.
        const uint32_t cut = d.m_SubMeshes[count].firstByte;
        if (cut < d.m_IndexBuffer.size())
            d.m_IndexBuffer.resize_uninitialized(cut);
        d.m_SubMeshes.resize_uninitialized(count);
    }
    else
    {
        // Added sub-meshes are empty and start at the end of the buffer, which keeps the starts in
        // ascending order. SetIndexData later fills them there.
        SubMesh added;
        added.firstByte = static_cast<uint32_t>(d.m_IndexBuffer.size());
        added.localAABB = AABB::zero;
        d.m_SubMeshes.resize_initialized(count, added);
        if (recalculateBounds)
            RecalculateBounds();
    }
    SetChannelsDirty(0, true);
}

// Checks everything first and changes indices only after the last check, so a false return leaves
// the old ones in place. A reserve-only call may pass null indices, since it sets up the range
// without filling it.
bool Mesh::SetIndicesComplex(const void* indices, size_t count, uint32_t subMesh, int topology, int options)
{
    UnshareMeshData();
    const bool reserveOnly = (options & kIndicesReserveOnly) != 0;
    if (indices == nullptr && count != 0 && !reserveOnly)
    {
        ErrorStringObject("failed setting triangles. triangles is NULL", this);
        return false;
    }
    if (subMesh >= GetSubMeshCount())
    {
        ErrorStringObject("Failed setting triangles. Submesh index is out of bounds.", this);
        return false;
    }
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        ErrorStringObject("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.", this);
        return false;
    }
    // The index buffer's byte size and every firstByte are 32-bit.
    const uint64_t otherBytes = m_SharedMeshData->m_IndexBuffer.size() - 2 * uint64_t(SubMeshIndexCountInBuffer(GetSubMesh(subMesh), m_SharedMeshData->m_IndexBuffer));
    // The sub-mesh's old bytes don't count because they are replaced. In a 600-byte buffer where
    // it holds 100 indices, the others take 400 bytes, and 300 new indices give 400 + 600 = 1000.
    if (otherBytes + 2 * uint64_t(count) > 0xFFFFFFFFull)
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Failed setting triangles. Too many indices: %zu.", count);
        return false;
    }
    if (!reserveOnly)
    {
        const uint32_t vertexCount = GetVertexCount();
        const bool source16 = (options & kIndicesSource16Bit) != 0;
        for (size_t i = 0; i < count; i++)
        {
            // The option must match the caller's element type, as it alone decides whether the
            // array is read in 2-byte or 4-byte steps.
            const uint32_t index = source16 ? static_cast<const uint16_t*>(indices)[i] : static_cast<const uint32_t*>(indices)[i];
            if (index >= vertexCount)
            {
                KORVI_LOG_FORMATTED(kError, GetInstanceID(),
                    "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: %d, VertexCount: %d",
                    int(count), int(vertexCount));
                return false;
            }
        }
    }
    SetIndexData(subMesh, static_cast<uint32_t>(count), indices, topology, options);
    SubMesh& s = m_SharedMeshData->m_SubMeshes[subMesh];
    // With this option the indices aren't scanned: the sub-mesh is given all vertices and the
    // mesh's box as it is now, so m_LocalAABB has to be up to date before the call.
    if (options & kIndicesWholeMeshRange)
    {
        s.firstVertex = 0;
        s.vertexCount = GetVertexCount();
        s.localAABB = m_LocalAABB;
    }
    else
    {
        UpdateSubMeshVertexRange(subMesh);
        if (!(options & kIndicesKeepSubMeshBounds))
            RecalculateSubmeshBounds(subMesh);
    }
    if (options & kIndicesRebuildCollision)
        m_CollisionMesh.VertexDataHasChanged();
    SetChannelsDirty(0, true);
    return true;
}

// Resizes the sub-mesh's range inside the shared index buffer, moves the later sub-meshes and
// stores the indices as 16-bit values. It checks neither the sub-mesh number nor the index values;
// SetIndicesComplex does that before calling it.
void Mesh::SetIndexData(uint32_t subMesh, uint32_t count, const void* indices, int topology, int options)
{
    UnshareMeshData();
    SharedMeshData& d = *m_SharedMeshData;
    dynamic_array<uint8_t>& buffer = d.m_IndexBuffer;
    SubMesh& s = d.m_SubMeshes[subMesh];
    // The start is held to the buffer's size and the old length counts only indices really in the
    // buffer, so the moves below stay inside it even when the record claims more.
    const size_t first = std::min<size_t>(s.firstByte, buffer.size());
    const size_t oldBytes = 2 * size_t(SubMeshIndexCountInBuffer(s, buffer));
    const size_t newBytes = 2 * size_t(count);
    const size_t oldSize = buffer.size();
    if (newBytes > oldBytes)
    {
        // Zero bytes go in at the range's end.
        const size_t grow = newBytes - oldBytes;
        buffer.resize_uninitialized(oldSize + grow);
        // The address is taken after the resize, which may have moved the storage. If sub-mesh 0
        // grows from 6 to 9 indices, the tail at byte 12 moves to byte 18; memmove is needed
        // because the two ranges can overlap.
        uint8_t* at = buffer.data() + first + oldBytes;
        memmove(at + grow, at, oldSize - first - oldBytes);
        memset(at, 0, grow);
    }
    else if (newBytes < oldBytes)
    {
        // Bytes leave from the range's start.
        const size_t shrink = oldBytes - newBytes;
        uint8_t* at = buffer.data() + first;
        // Going from 9 to 6 indices removes bytes 0 to 5 of the range and pulls the rest forward.
        // The buffer is shortened only after the move, so the tail isn't lost.
        memmove(at, at + shrink, oldSize - first - shrink);
        buffer.resize_uninitialized(oldSize - shrink);
    }
    s.firstByte = static_cast<uint32_t>(first);
    s.topology = topology;
    s.indexCount = count;
    // Each later start is rebuilt from the one before it, restoring the back-to-back order that
    // SetSubMeshCount relies on. In the growing example, sub-mesh 1 goes from byte 12 to 18.
    for (size_t i = subMesh + 1; i < d.m_SubMeshes.size(); i++)
        d.m_SubMeshes[i].firstByte = d.m_SubMeshes[i - 1].firstByte + 2 * d.m_SubMeshes[i - 1].indexCount;
    // With reserve-only, the range keeps its surviving old indices, and zeros where it grew, until
    // someone writes to it.
    if (!(options & kIndicesReserveOnly) && count > 0 && indices != nullptr)
    {
        uint8_t* to = buffer.data() + first;
        if (options & kIndicesSource16Bit)
            memcpy(to, indices, newBytes);
        else
        {
            const uint32_t* from = static_cast<const uint32_t*>(indices);
            for (uint32_t i = 0; i < count; i++)
            {
                // Narrowing loses nothing while the mesh has at most 65,536 vertices, because
                // SetIndicesComplex has refused indices at or above the vertex count.
                const uint16_t value = static_cast<uint16_t>(from[i]);
                memcpy(to + 2 * size_t(i), &value, sizeof(value));
            }
        }
    }
    m_StateFlags |= kIndicesDirty;
}

// Without calculateBounds the sub-mesh keeps its earlier box, while its vertex range is still
// updated.
bool Mesh::SetIndices(const uint16_t* indices, size_t count, uint32_t subMesh, int topology, bool calculateBounds)
{
    return SetIndicesComplex(indices, count, subMesh, topology,
        kIndicesSource16Bit | kIndicesRebuildCollision | (calculateBounds ? 0 : kIndicesKeepSubMeshBounds));
}

bool Mesh::SetIndices(const uint32_t* indices, size_t count, uint32_t subMesh, int topology, bool calculateBounds)
{
    return SetIndicesComplex(indices, count, subMesh, topology,
        kIndicesRebuildCollision | (calculateBounds ? 0 : kIndicesKeepSubMeshBounds));
}

void Mesh::UpdateSubMeshVertexRange(uint32_t subMesh)
{
    if (subMesh >= GetSubMeshCount())
        return;
    UnshareMeshData();
    SubMesh& s = m_SharedMeshData->m_SubMeshes[subMesh];
    const dynamic_array<uint8_t>& buffer = m_SharedMeshData->m_IndexBuffer;
    const uint32_t n = SubMeshIndexCountInBuffer(s, buffer);
    if (n == 0)
    {
        s.firstVertex = 0;
        s.vertexCount = 0;
        return;
    }
    // The lowest starts at the largest 16-bit value, so the first index read always replaces it or
    // equals it. Indices 4, 7 and 5 give firstVertex 4 and vertexCount 7 - 4 + 1 = 4, which
    // includes the unused vertex 6.
    uint32_t lowest = 0xFFFF, highest = 0;
    for (uint32_t i = 0; i < n; i++)
    {
        const uint32_t index = ReadIndex(buffer, s.firstByte + 2 * size_t(i));
        lowest = std::min(lowest, index);
        highest = std::max(highest, index);
    }
    s.firstVertex = lowest;
    s.vertexCount = highest - lowest + 1;
}

// Returns the indices as stored, whatever the topology; strips and quads aren't turned into
// triangles as in GetTriangles. A bad sub-mesh number leaves out empty.
void Mesh::GetIndices(dynamic_array<uint32_t>& out, uint32_t subMesh) const
{
    out.clear();
    if (subMesh >= GetSubMeshCount())
    {
        ErrorStringObject("Failed getting indices. Submesh index is out of bounds.", this);
        return;
    }
    const SubMesh& s = GetSubMesh(subMesh);
    const uint32_t n = SubMeshIndexCountInBuffer(s, GetIndexBuffer());
    out.resize_uninitialized(n);
    for (uint32_t i = 0; i < n; i++)
        out[i] = ReadIndex(GetIndexBuffer(), s.firstByte + 2 * size_t(i));
}

// Adds to the end of out without clearing it, which is how GetTriangles joins several sub-meshes.
// On an error out stays as it was.
void Mesh::AppendTriangles(dynamic_array<uint32_t>& out, uint32_t subMesh) const
{
    if (subMesh >= GetSubMeshCount())
    {
        ErrorStringObject("Failed getting triangles. Submesh index is out of bounds.", this);
        return;
    }
    const SubMesh& s = GetSubMesh(subMesh);
    if (s.topology != kPrimitiveTriangles && s.topology != kPrimitiveTriangleStrip && s.topology != kPrimitiveQuads)
    {
        ErrorStringObject("Failed getting triangles. Submesh topology is lines or points.", this);
        return;
    }
    AppendSubMeshTriangles(s, GetIndexBuffer(), [&out](uint16_t index) { out.push_back(index); });
}

void Mesh::GetTriangles(dynamic_array<uint32_t>& out, uint32_t subMesh) const
{
    out.clear();
    AppendTriangles(out, subMesh);
}

// Joins the triangles in sub-mesh order. A sub-mesh of lines or points logs its message and adds
// nothing, and the loop goes on.
void Mesh::GetTriangles(dynamic_array<uint32_t>& out) const
{
    out.clear();
    for (uint32_t s = 0; s < GetSubMeshCount(); s++)
        AppendTriangles(out, s);
}

// The number counts through the joined list of all sub-meshes: with 2 triangles in sub-mesh 0,
// triangle 3 is the second one of sub-mesh 1, at entries 9 to 11. Each call rebuilds that list, so
// loops over many triangles do better with GetTriangles.
bool Mesh::ExtractTriangle(uint32_t triangleIndex, uint32_t out[3]) const
{
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    GetTriangles(triangles);
    if (uint64_t(triangleIndex) >= triangles.size() / 3)
        return false;
    for (int k = 0; k < 3; k++)
        out[k] = triangles[size_t(triangleIndex) * 3 + k];
    return true;
}

bool Mesh::ValidateVertexCount(uint32_t vertexCount, const uint16_t* indices, size_t count) const
{
    // A given array is checked by itself; with null, the mesh's whole index buffer is checked and
    // count is ignored. An empty set of indices fits any vertex count.
    if (indices != nullptr)
    {
        for (size_t i = 0; i < count; i++)
            if (indices[i] >= vertexCount)
                return false;
        return true;
    }
    const dynamic_array<uint8_t>& buffer = GetIndexBuffer();
    for (size_t at = 0; at + 1 < buffer.size(); at += 2)
        if (ReadIndex(buffer, at) >= vertexCount)
            return false;
    return true;
}

// ---------------------------------------------------------------- bounds

void Mesh::NotifyBoundsChanged()
{
    NotifyObjectUsers(kDidModifyBounds);
}

void Mesh::SetBounds(const AABB& box)
{
    // The mesh's own box is a member of Mesh and not of the shared record, so no unsharing is
    // needed here. The sub-mesh boxes are not changed.
    m_LocalAABB = box;
    NotifyBoundsChanged();
}

void Mesh::SetBounds(uint32_t subMesh, const AABB& box)
{
    if (subMesh >= GetSubMeshCount())
        return;
    // Sub-mesh bounds are copied on write like the rest of the record.
    UnshareMeshData();
    m_SharedMeshData->m_SubMeshes[subMesh].localAABB = box;
    NotifyBoundsChanged();
}

namespace
{
    // Box of the positions a sub-mesh's indices name; zero when it names none.
    AABB SubMeshBounds(const SubMesh& s, const dynamic_array<uint8_t>& buffer, const StrideIterator<Vector3f>& positions, uint32_t vertexCount)
    {
        const uint32_t n = SubMeshIndexCountInBuffer(s, buffer);
        MinMaxAABB box;
        bool any = false;
        for (uint32_t i = 0; i < n && positions.GetPointer() != nullptr; i++)
        {
            const uint16_t index = ReadIndex(buffer, s.firstByte + 2 * size_t(i));
            // ResizeVertices can lower the vertex count without looking at the indices, so an
            // index past the end is left out instead of reading beyond the positions.
            if (index >= vertexCount)
                continue;
            box.Encapsulate(positions[index]);
            any = true;
        }
        return any ? AABB(box) : AABB::zero;
    }
}

void Mesh::RecalculateBounds()
{
    UnshareMeshData();
    const uint32_t vertexCount = GetVertexCount();
    StrideIterator<Vector3f> positions = GetVertexBegin();
    MinMaxAABB box;
    bool any = false;
    if (positions.GetPointer() != nullptr)
    {
        for (uint32_t v = 0; v < vertexCount; v++)
            box.Encapsulate(positions[v]);
        // Each blend shape offset is added to its base position, so a vertex at x = 1 with an
        // offset of 2 extends the box to x = 3. The sub-mesh boxes below use base positions only.
        for (const BlendShapeVertex& shape : m_Shapes.vertices)
            if (shape.index < vertexCount)
                box.Encapsulate(positions[shape.index] + shape.vertex);
        any = vertexCount > 0;
    }
    // A box that took in no point has no usable extent, so a mesh without vertices or positions
    // gets the zero box.
    m_LocalAABB = any ? AABB(box) : AABB::zero;
    for (SubMesh& s : m_SharedMeshData->m_SubMeshes)
        s.localAABB = SubMeshBounds(s, m_SharedMeshData->m_IndexBuffer, positions, vertexCount);
    NotifyBoundsChanged();
}

// Updates this sub-mesh's box alone; the mesh's own box stays as it was.
void Mesh::RecalculateSubmeshBounds(uint32_t subMesh)
{
    if (subMesh >= GetSubMeshCount())
        return;
    UnshareMeshData();
    SubMesh& s = m_SharedMeshData->m_SubMeshes[subMesh];
    s.localAABB = SubMeshBounds(s, m_SharedMeshData->m_IndexBuffer, GetVertexBegin(), GetVertexCount());
    NotifyBoundsChanged();
}

// ---------------------------------------------------------------- whole mesh

void Mesh::Clear(bool keepVertexLayout)
{
    UnshareMeshData();
    SharedMeshData& d = *m_SharedMeshData;
    // Read before the data is cleared, so that the notification at the end can still name the
    // channels that were lost.
    const uint32_t channelsBefore = d.m_VertexData.GetChannelMask();
    d.m_SubMeshes.clear();
    // One empty sub-mesh remains, so indices can be set on sub-mesh 0 without calling
    // SetSubMeshCount first.
    d.m_SubMeshes.push_back(SubMesh());
    ClearBlendShapes(m_Shapes);
    d.m_IndexBuffer.clear();
    if (GetVertexCount() > 0)
    {
        if (keepVertexLayout)
            ResizeVertices(0, channelsBefore);
        else
        {
            // This path bypasses ResizeVertices, so the dirty flag that it would set is set by
            // hand.
            d.m_VertexData.Clear();
            m_StateFlags |= kVerticesDirty;
        }
    }
    d.m_Skinning.m_Skin.clear();
    m_StateFlags &= ~kColorsSwizzled;
    ClearSkinCache();
    SetChannelsDirty(channelsBefore, true);
}

void Mesh::RecalculateNormals()
{
    PROFILER_AUTO(kProfileRecalculateNormals, this);
    UnshareMeshData();
    const uint32_t vertexCount = GetVertexCount();
    if (vertexCount == 0)
        return;
    // Both channels are put into their default format before any iterator is made: either call can
    // rebuild the vertex data, and the iterators below read and write plain Vector3f.
    CreateDefaultFormatChannel(kShaderChannelVertex);
    CreateDefaultFormatChannel(kShaderChannelNormal);
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    GetTriangles(triangles);
    VertexData& data = m_SharedMeshData->m_VertexData;
    CalculateNormals(data.MakeStrideIterator<Vector3f>(kShaderChannelVertex), triangles.data(), static_cast<int>(vertexCount),
                     static_cast<int>(triangles.size() / 3), data.MakeStrideIterator<Vector3f>(kShaderChannelNormal));
    SetChannelsDirty(ChannelBit(kShaderChannelNormal), false);
}

void Mesh::CopyTransformed(const Mesh& source, const Matrix4x4f& matrix)
{
    PROFILER_AUTO(kProfileCopyTransformed, this);
    // Held so that copying a mesh onto itself reads an unchanged record.
    SharedMeshData* from = source.AcquireSharedMeshData();
    UnshareMeshData();
    const VertexData& in = from->m_VertexData;
    const uint32_t sourceChannels = in.GetChannelMask();
    SharedMeshData& d = *m_SharedMeshData;
    {
        // Copies all channels in the source's own layout and swaps them in; the old data goes when
        // the block ends. The steps below then overwrite positions, normals and tangents, reading
        // from the source, while other channels stay as copied.
        VertexData copy(in, in.GetChannelMask(), in.GetStreamsLayout(), in.GetChannelsLayout());
        d.m_VertexData.Swap(copy);
    }
    VertexData& out = d.m_VertexData;
    const int count = static_cast<int>(in.GetVertexCount());
    if (in.GetChannel(kShaderChannelVertex).format == kChannelFormatFloat && in.HasChannel(kShaderChannelVertex))
    {
        StrideIterator<Vector3f> p = in.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        StrideIterator<Vector3f> q = out.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        TransformPoints3x4(matrix, &*p, p.GetStride(), &*q, q.GetStride(), count);
    }
    if (in.HasChannel(kShaderChannelNormal) && in.GetChannel(kShaderChannelNormal).format == kChannelFormatFloat)
    {
        // Normals need the inverse transpose to stay at right angles to the surface. Scaling x by
        // 2 turns the surface direction (1, -1, 0) into (2, -1, 0); the normal (1, 1, 0) becomes
        // (0.5, 1, 0), and their dot product is still 0.
        Matrix3x3f normalMatrix(matrix);
        normalMatrix.InvertTranspose();
        StrideIterator<Vector3f> n = in.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        StrideIterator<Vector3f> m = out.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        for (int i = 0; i < count; i++)
            m[i] = NormalizeOrZero(normalMatrix.MultiplyVector3(n[i]));
    }
    if (in.HasChannel(kShaderChannelTangent) && in.GetChannel(kShaderChannelTangent).format == kChannelFormatFloat &&
        in.GetChannel(kShaderChannelTangent).dimension == 4)
    {
        StrideIterator<Vector4f> t = in.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
        StrideIterator<Vector4f> u = out.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
        for (int i = 0; i < count; i++)
        {
            // Tangents lie along the surface, so they take the matrix itself and not its inverse
            // transpose. The w component is carried over unchanged.
            const Vector3f xyz = NormalizeOrZero(matrix.MultiplyVector3(Vector3f(t[i].x, t[i].y, t[i].z)));
            u[i] = Vector4f(xyz.x, xyz.y, xyz.z, t[i].w);
        }
    }
    if (from != m_SharedMeshData)
    {
        d.m_IndexBuffer = from->m_IndexBuffer;
        d.m_SubMeshes = from->m_SubMeshes;
        d.m_Skinning.m_Skin = from->m_Skinning.m_Skin;
    }
    // The colours were copied byte for byte, so the flag that describes their order has to come
    // from the source too.
    m_StateFlags = static_cast<uint8_t>((m_StateFlags & ~kColorsSwizzled) | (source.GetStateFlags() & kColorsSwizzled));
    m_LocalAABB = source.GetLocalAABB();
    // Released only after the last read through from and in, since this reference may be the one
    // keeping the old record alive.
    from->Release(kMemVertexData);
    m_CollisionMesh.VertexDataHasChanged();
    SetChannelsDirty(sourceChannels, true);
    ClearSkinCache();
}

// Gives owner a mesh of its own. A mesh it already owns comes back as it is, so repeated calls
// make one copy. A mesh with vertices is copied; a null one is replaced by a new mesh, and an
// empty one is itself reset, renamed and taken over.
Mesh* Mesh::GetInstantiatedMesh(Mesh* mesh, Object& owner)
{
    if (mesh != nullptr && mesh->m_Owner == owner.GetInstanceID())
        return mesh;
    // This only logs; the instance is still made.
    if (!IsWorldPlaying())
        ErrorStringObject("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. Please use MeshFilter.sharedMesh instead.", &owner);
    if (mesh != nullptr && mesh->GetVertexCount() > 0)
    {
        Mesh* copy = static_cast<Mesh*>(Object::Produce(GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        CopySerialized(*mesh, *copy);
        copy->SetName((std::string(mesh->GetName()) + " Instance").c_str());
        // The stored owner ID is what the first test compares, so it makes the next call return
        // this copy instead of copying again.
        copy->m_Owner = owner.GetInstanceID();
        return copy;
    }
    if (mesh == nullptr)
        mesh = static_cast<Mesh*>(Object::Produce(GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    mesh->SetName(owner.GetName());
    mesh->m_Owner = owner.GetInstanceID();
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return mesh;
}

// The common last step of the edits. It notifies the mesh's users even when called with no
// channels and no index change, as SetBoneWeights does.
void Mesh::SetChannelsDirty(uint32_t channels, bool indicesChanged)
{
    if (channels != 0)
        m_StateFlags |= kVerticesDirty;
    if (indicesChanged)
        m_StateFlags |= kIndicesDirty;
    // Collision shape and bone bounds depend on positions and triangles, so a change to normals,
    // colours or uvs alone keeps them.
    if ((channels & ChannelBit(kShaderChannelVertex)) != 0 || indicesChanged)
    {
        m_CollisionMesh.VertexDataHasChanged();
        m_CachedBonesAABB.clear();
    }
    NotifyObjectUsers(kDidModifyMesh);
}

// Copies the four arrays in despite the name: data is const and stays as it was, and the mesh's
// former shapes are overwritten. The bounds are not recalculated here, though RecalculateBounds
// takes the shapes into account.
void Mesh::SwapBlendShapeData(const BlendShapeData& data)
{
    UnshareMeshData();
    m_Shapes.vertices = data.vertices;
    m_Shapes.shapes = data.shapes;
    m_Shapes.channels = data.channels;
    m_Shapes.fullWeights = data.fullWeights;
    NotifyObjectUsers(kDidModifyMesh);
}
