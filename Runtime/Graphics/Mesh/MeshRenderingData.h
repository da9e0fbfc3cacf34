#pragma once
// What a render node holds to draw a mesh: counted references on the
// mesh's shared CPU record and its device buffers (and those of an
// additional-streams mesh), so the node stays drawable when the main thread
// changes or destroys the mesh before the frame's drawing is done.
//
// Init takes the references, Release drops exactly those; the record itself
// lives in the render-node queue's pages and is never freed one by one.
// A record built from prepared buffers (tools, tests, immediate draws)
// holds no references and hands out those buffers as they are, read where
// they live (they outlive the record).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexData.h"

class Mesh;
class SharedMeshData;
class SharedMeshRenderingData;
class SharedGfxBuffer;
struct SubMesh;
class VertexDeclaration;

// The device buffers of one mesh for one draw.
struct MeshBuffers
{
    // Made per draw: a provided constructor lets the compiler clear the
    // fields with a few vector stores where the implicit one clears the
    // whole object, padding too, with a slow string store.
    MeshBuffers() {}
    GfxBuffer* indexBuffer = nullptr;
    VertexStreamSource vertexStreams[kMaxVertexStreams];
    int vertexStreamCount = 0;
    VertexDeclaration* vertexDecl = nullptr;
};

// The buffers of a draw from uploaded records: main's index buffer and
// streams, then additional's streams (may be null), then default streams
// for what channelMask asks and neither has, and the declaration. Never
// more than the four streams MeshBuffers holds: the rest is dropped with
// one error against logInstanceID. With streamsOnly, only the streams are
// appended to what out already holds. False, with out cleared, when main
// has no format or there are no vertices.
bool ExtractMeshBuffersFromRenderingData(const SharedMeshRenderingData& main, uint32_t vertexCount,
                                         const SharedMeshRenderingData* additional, uint32_t channelMask,
                                         MeshBuffers& out, bool streamsOnly, int logInstanceID);

// The sub-mesh a draw of index takes among count sub-meshes: a negative
// index the first, an index past the end the last (0 when there are none).
inline uint32_t ClampSubMeshIndex(int index, size_t count)
{
    return (index <= 0 || count == 0) ? 0u : uint32_t(std::min(size_t(index), count - 1));
}

// The device range of a sub-mesh: quads without tessellation, and strips
// with it, draw their triangle-list copy.
DrawBuffersRange GetSubMeshDrawBuffersRange(const SubMesh& subMesh, bool tessellationActive);

class MeshRenderingData;

// The buffers of the last record extracted: consecutive draws of one mesh
// (many renderers, each with its own record) extract them once.
struct MeshBuffersRun
{
    const MeshRenderingData* rendering = nullptr;
    uint32_t channels = 0;
    bool extracted = false;
    MeshBuffers buffers;

    // ExtractMeshBuffers(channels, ..., false, false) of rendering, from the
    // last extraction when it gives the same buffers.
    bool Extract(const MeshRenderingData& record, uint32_t channelMask, MeshBuffers& out);
    void Reset() { rendering = nullptr; }
};

class MeshRenderingData
{
public:
    MeshRenderingData() = default;
    // Prepared buffers, read from where buffers points (they must outlive
    // the record); no references are taken or dropped.
    MeshRenderingData(SharedMeshData* shared, const MeshBuffers* buffers) : m_SharedMeshData(shared), m_PreparedBuffers(buffers) {}

    // One reference on each shared record of mesh (and additional when not
    // null). Main thread: the meshes must not change meanwhile.
    void Init(const Mesh& mesh, const Mesh* additional, int rendererInstanceID);
    // A skinned node: stream 0 is drawn from the skinned vertices, and a draw
    // with last position also binds the previous frame's (when there are
    // any) after the mesh's streams. Both are held until Release.
    void Init(const Mesh& mesh, const Mesh* additional, int rendererInstanceID, SharedGfxBuffer* skinned, SharedGfxBuffer* lastSkinned);
    // Drops what Init took; the record then draws nothing.
    void Release();

    // Null for a renderer without mesh.
    SharedMeshData* GetSharedMeshData() const { return m_SharedMeshData; }
    SharedMeshData* GetAdditionalSharedMeshData() const { return m_AdditionalMeshData; }
    SharedMeshRenderingData* GetSharedRenderingData() const { return m_RenderingData; }
    SharedMeshRenderingData* GetAdditionalRenderingData() const { return m_AdditionalRenderingData; }
    int GetRendererInstanceID() const { return m_RendererInstanceID; }
    int GetMeshInstanceID() const { return m_MeshInstanceID; }

    // The buffers for a pass reading channelMask; false when there is
    // nothing to draw. withLastPosition asks for the previous frame's
    // skinned positions, which only skinned nodes carry.
    bool ExtractMeshBuffers(unsigned int channelMask, MeshBuffers& out, bool streamsOnly, bool withLastPosition) const;
    // The same and the range of sub-mesh subMeshIndex (past the end: the
    // last one). Quads draw their triangle-list copy unless tessellation is
    // active, strips theirs only when it is.
    bool ExtractMeshBuffersAndDrawRange(unsigned int channelMask, int subMeshIndex, MeshBuffers& out, DrawBuffersRange& range,
                                        bool streamsOnly, bool withLastPosition) const;
    // That range alone, for buffers extracted before; false when the mesh
    // has no sub-meshes.
    bool GetDrawRange(int subMeshIndex, DrawBuffersRange& range) const;
    // Whether ExtractMeshBuffers of the two records gives the same buffers
    // for any channels: the same shared records (or, for prepared buffers,
    // the same record).
    bool ExtractsSameBuffersAs(const MeshRenderingData& other) const
    {
        if (this == &other)
            return true;
        return m_RenderingData != nullptr && m_RenderingData == other.m_RenderingData && m_SharedMeshData == other.m_SharedMeshData &&
               m_AdditionalRenderingData == other.m_AdditionalRenderingData && m_SkinnedVertices == other.m_SkinnedVertices &&
               m_LastSkinnedVertices == other.m_LastSkinnedVertices;
    }

private:
    SharedMeshData* m_SharedMeshData = nullptr;
    SharedMeshData* m_AdditionalMeshData = nullptr;
    SharedMeshRenderingData* m_RenderingData = nullptr;
    SharedMeshRenderingData* m_AdditionalRenderingData = nullptr;
    SharedGfxBuffer* m_SkinnedVertices = nullptr;
    SharedGfxBuffer* m_LastSkinnedVertices = nullptr;
    // Set by the prepared-buffers constructor only. A pointer, not the
    // buffers themselves: the records of a frame's nodes are written and
    // read once or twice a frame each, in one cache line.
    const MeshBuffers* m_PreparedBuffers = nullptr;
    int32_t m_RendererInstanceID = 0;
    int32_t m_MeshInstanceID = 0;
};
