#pragma once
// Drawing meshes and render nodes straight on the device, for the render
// loops and for script-level draws. Main thread (the device's owner).
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Math/Matrix4x4.h"

class ChannelAssigns;
class Mesh;
class MeshVertexFormat;
struct Quaternionf;
class RenderNodeQueue;
struct Vector3f;
struct MeshBuffers;
struct RenderMultipleData;

// The side data of a line or trail node: where the geometry jobs wrote its
// strip of line vertices (24 bytes each) in a shared chunk.
struct LineStripNodeData
{
    DynamicVBOChunkHandle chunk;
    // Bytes before the strip in the chunk.
    int32_t byteOffset = 0;
    Matrix4x4f view;
    Matrix4x4f worldToClip;
    uint32_t cullingMask = 0;
    // Two per point.
    int32_t vertexCount = 0;
};

namespace DrawUtil
{
// One draw of sub-mesh subMeshIndex (past the last: the last) of mesh from
// buffers already taken from it; nothing for an empty range. drawInfo names
// the draw for the frame statistics.
void DrawMeshBuffersRaw(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssigns& channels, int subMeshIndex, int drawInfo);
// The same taking the buffers from mesh (and the streams of
// additionalStreamsMesh, may be null); nothing without an index buffer.
void DrawMeshRaw(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex, int drawInfo, Mesh* additionalStreamsMesh = nullptr);
// Draws sub-mesh subMeshIndex (-1: every sub-mesh) with the given object
// transform; the device's world matrix is as before afterwards.
void DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation, int subMeshIndex = -1);
void DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex = -1);
// A text mesh: sub-mesh 0 from its device buffers, or, on renderers that
// stream such meshes, its CPU vertices and 16-bit indices copied into a
// dynamic chunk of triangles drawn with vertexFormat's channels.
void DrawTextMeshRaw(const ChannelAssigns& channels, Mesh& mesh, MeshVertexFormat* vertexFormat);
// Geometry made by the programs alone: vertexCount vertices per instance.
// More than one instance needs instancing support (else an error).
void DrawProcedural(GfxPrimitiveType topology, int vertexCount, int instanceCount);
// The counts come from the arguments in buffer at byte argsOffset; needs
// instancing and compute support and a buffer (else an error).
void DrawProceduralIndirect(GfxPrimitiveType topology, ComputeBufferID buffer, uint32_t argsOffset);
// The render function of line and trail nodes (side data LineStripNodeData):
// nothing for a strip of fewer than 3 vertices.
void DrawLineOrTrailFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
// All listed line and trail nodes in one draw of the first node's chunk:
// the geometry jobs write every strip of one batch into that chunk.
void DrawLineOrTrailMultipleFromNodeQueue(const RenderNodeQueue& queue, const RenderMultipleData& multiple, const ChannelAssigns& channels);
// The render function of mesh nodes: sub-mesh subsetIndex (past the last:
// the last) of the node's MeshRenderingData, with the node's custom
// properties applied first.
void DrawMeshRawFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
// That function's draw with the buffers the caller extracted from the
// node's MeshRenderingData for channels' source mask (both flags false).
void DrawMeshBuffersFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex,
                                  const MeshBuffers& buffers);
// The same with the sub-mesh's range too (MeshRenderingData::GetDrawRange
// of subsetIndex under the active shaders), for callers drawing many nodes
// of one mesh.
void DrawMeshBuffersAndRangeFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex,
                                          const MeshBuffers& buffers, const DrawBuffersRange& range);
// The cleanup function of mesh nodes: lets go of the node's rendering data.
void CleanupDrawMeshRawFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex);
}
