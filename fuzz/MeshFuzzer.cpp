// A stored mesh read into a mesh object. The first byte picks the byte order
// (bit 0) and the reader (bit 1: the safe reader against the mesh's own tree;
// otherwise the streamed reader); the rest is the object's bytes. Nothing may
// read or write outside them, and the mesh that comes out keeps every
// invariant its users rely on (or is empty). It is then uploaded to the
// recording null device and every sub-mesh's draw range is checked against
// the buffers the upload made, so loaded data can never make a draw read
// outside them. The mesh's blend shapes are then applied at full weight and
// it is skinned with identity poses (4, 2 and 1 bones), as a skinned renderer
// would, into a destination of exactly its vertices: stored data must not
// move any read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // A draw range must stay inside the buffers: its indices inside the
    // index buffer and every index (plus the base vertex) below the vertices
    // each stream holds; a range without indices inside the vertices.
    bool RangeInsideBuffers(const DrawBuffersRange& range, const MeshBuffers& buffers, uint32_t vertexCount)
    {
        for (int s = 0; s < buffers.vertexStreamCount; s++)
        {
            const VertexStreamSource& stream = buffers.vertexStreams[s];
            if (stream.buffer == nullptr || (stream.stride != 0 && stream.buffer->GetBufferSize() / stream.stride < vertexCount))
                return false;
        }
        if (range.indexCount == 0)
            return static_cast<uint64_t>(range.firstVertex) + range.vertexCount <= vertexCount || range.vertexCount == 0;
        if (buffers.indexBuffer == nullptr)
            return false;
        const std::vector<uint8_t>& bytes = static_cast<const GfxBufferNull*>(buffers.indexBuffer)->data;
        if (static_cast<uint64_t>(range.firstIndexByte) + 2ull * range.indexCount > bytes.size() || (range.firstIndexByte & 1) != 0)
            return false;
        for (uint32_t i = 0; i < range.indexCount; i++)
        {
            uint16_t index;
            memcpy(&index, &bytes[range.firstIndexByte + 2 * i], 2);
            if (static_cast<uint64_t>(index) + range.baseVertex >= vertexCount)
                return false;
        }
        return true;
    }

    void CheckUploadedRanges(Mesh& mesh)
    {
        MeshBuffers buffers;
        if (!mesh.GetMeshBuffers(buffers, kVertexChannelMaskAll))
            return;
        for (uint32_t s = 0; s < mesh.GetSubMeshCount(); s++)
            for (int tessellation = 0; tessellation < 2; tessellation++)
                if (!RangeInsideBuffers(mesh.GetSubMeshDrawBuffersRange(s, tessellation != 0), buffers, mesh.GetVertexCount()))
                    abort();
    }

    // The channel's byte offset inside the position's stream, or -1 when it
    // is not a float channel of at least minDimension there.
    int OffsetInPositionStream(const VertexData& data, int channel, int minDimension)
    {
        const ChannelInfo& position = data.GetChannel(kShaderChannelVertex);
        const ChannelInfo& c = data.GetChannel(channel);
        if (!c.IsValid() || c.stream != position.stream || c.format != kChannelFormatFloat || c.dimension < minDimension)
            return -1;
        return c.offset;
    }

    void DeformAsRendererWould(Mesh& mesh)
    {
        const VertexData& data = mesh.GetVertexData();
        const ChannelInfo& position = data.GetChannel(kShaderChannelVertex);
        if (data.GetVertexCount() == 0 || !position.IsValid() || position.format != kChannelFormatFloat || position.dimension < 3 ||
            position.offset != 0)
            return;
        const StreamInfo& stream = data.GetStream(position.stream);
        const int boneCount = static_cast<int>(mesh.GetSkinningData().m_BindPose.size());
        const bool bones = boneCount > 0 && !mesh.GetSkinningData().m_Skin.empty() && mesh.VerifyBoneIndices(boneCount);
        const BlendShapeData& shapes = mesh.GetBlendShapeData();
        const int weights = static_cast<int>(shapes.channels.size());
        const size_t bytes = size_t(stream.stride) * data.GetVertexCount();
        for (int bonesPerVertex : {4, 2, 1})
        {
            SkinMeshInfo* info = SkinMeshInfo::Allocate(bones ? boneCount : 0, weights, false);
            for (int b = 0; bones && b < boneCount; b++)
                info->cachedPose[b].SetIdentity();
            for (int w = 0; w < weights; w++)
                info->blendShapeWeights[w] = 100.0F;
            dynamic_array<uint8_t> destination(kMemTempAlloc);
            destination.resize_uninitialized(bytes);
            info->bonesPerVertex = bonesPerVertex;
            info->influences = bones ? mesh.GetSkinInfluence(bonesPerVertex) : nullptr;
            info->source = data.GetDataPtr() + stream.offset;
            info->destination = destination.data();
            info->sourceStride = info->destinationStride = stream.stride;
            info->normalOffset = OffsetInPositionStream(data, kShaderChannelNormal, 3);
            info->tangentOffset = OffsetInPositionStream(data, kShaderChannelTangent, 4);
            info->skinNormals = info->normalOffset >= 0;
            info->skinTangents = info->skinNormals && info->tangentOffset >= 0;
            info->vertexCount = static_cast<int32_t>(data.GetVertexCount());
            info->blendShapeData = &shapes;
            info->freeAfterJob = true;
            DeformSkinnedMeshJob(info);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Mesh* mesh = NewFuzzObject<Mesh>();
    FuzzReadObject(*mesh, bytes, FuzzObjectTree<Mesh>(), (data[0] & 2) != 0, swap);
    if (mesh->FindBrokenInvariant() != nullptr)
        abort();
    CheckUploadedRanges(*mesh);
    DeformAsRendererWould(*mesh);
    DestroySingleObject(mesh);
    return 0;
}
