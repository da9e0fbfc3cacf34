#pragma once
// The device buffers of an uploaded mesh: one index buffer, up to four vertex
// streams and the vertex format of the uploaded layout. Shared by the mesh
// and what draws it on other threads (reference counted like the CPU
// record); a holder never changes a record another may see: the mesh copies
// it first (Mesh::UnshareMeshRenderingData). The destructor deletes nothing:
// the owner unloads first. Buffers are made and deleted through the current
// device, on the main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Threads/ThreadSharedObject.h"

class GfxBuffer;
class MeshVertexFormat;

class SharedMeshRenderingData : public ThreadSharedObject
{
public:
    SharedMeshRenderingData() {}
    // A new record with the same buffer handles and format (count 1).
    explicit SharedMeshRenderingData(const SharedMeshRenderingData& other);

    GfxBuffer* m_IndexBuffer = nullptr;
    VertexStreamSource m_VertexStreams[kMaxVertexStreams];
    MeshVertexFormat* m_VertexFormat = nullptr;
    // The lost-buffer count (GfxBuffer::GetLostGeneration) at which none of
    // these buffers was lost; 0 (never a count) until the first look, and
    // not copied, since a copy is looked at on its own.
    uint32_t m_CheckedLostGeneration = 0;

    // Changes with every change of the buffers, streams or format, to a
    // number no record had before: what was made from a record at one
    // version holds while the version stays.
    uint32_t GetVersion() const { return m_Version; }
    void MarkChanged() { m_Version = s_NextVersion.fetch_add(1, std::memory_order_relaxed) + 1; }

    void CreateIndexBuffer();
    void UnloadIndexBuffer();
    void UnloadVertexStream(int stream);
    // Every buffer, and the format.
    void Unload();
    // The bytes the buffers hold now.
    size_t GetRuntimeMemorySize() const;

private:
    static inline std::atomic<uint32_t> s_NextVersion{0};
    uint32_t m_Version = s_NextVersion.fetch_add(1, std::memory_order_relaxed) + 1;
};
