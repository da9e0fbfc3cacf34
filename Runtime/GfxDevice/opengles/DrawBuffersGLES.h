#pragma once
// The device's vertex and index buffers (GfxBuffer) over pooled GL buffers.
// A buffer holds at most one DataBufferGLES at a time; an update that would
// make the driver wait for the GPU swaps it for a free one from the pool.
// Writes go through an unsynchronised mapping where the context can map
// ranges, else through a CPU shadow copy that is uploaded when the write
// ends. Render (GL-owning) thread only.
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/Utilities/dynamic_array.h"

class DrawBufferGLES : public GfxBuffer
{
public:
    // The map flags of a write: write, invalidate the buffer, explicit flush,
    // unsynchronised (dynamic), and the same without invalidation (stream).
    enum { kMapFlagsDynamic = 0x3A, kMapFlagsStream = 0x32 };

    explicit DrawBufferGLES(GfxBufferTarget target);
    ~DrawBufferGLES() override;

    // The pool usage of a buffer mode for this buffer's target.
    static DataBufferGLES::BufferUsage UsageForMode(GfxBufferTarget target, GfxBufferMode mode);

    void Update(GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data);
    // size 0 means the rest of the buffer. Null for a static buffer when ranges can be mapped.
    void* BeginWrite(unsigned int offset, unsigned int size);
    void EndWrite(unsigned int bytesWritten);
    // Drops the GL buffer of a lost context without deleting its name; the
    // buffer then reports itself lost until it is updated again.
    void Reset() override;
    bool IsLost() const override { return m_Lost; }

    // The GL buffer to draw from (null before the first update).
    DataBufferGLES* GetBuffer() const { return m_Buffer; }
    GLuint GetGLName() const { return m_Buffer != nullptr ? m_Buffer->GetBuffer() : 0; }
    // Marks the buffer as read by this frame's draws.
    void RecordRender() { if (m_Buffer != nullptr) m_Buffer->RecordRender(); }
    DataBufferGLES::BufferUsage GetUsage() const { return m_Usage; }
    // Holds a GL buffer of at least size bytes that can be written without
    // waiting for the GPU (a smaller or busy one is swapped for a free one).
    void EnsureBuffer(unsigned int size);

private:
    void ReleaseBuffer();

    DataBufferGLES* m_Buffer = nullptr;
    DataBufferGLES::BufferUsage m_Usage;
    dynamic_array<uint8_t> m_Shadow;
    bool m_Mapped = false;
    bool m_Lost = false;
    unsigned int m_WriteOffset = 0;
};

// The engine's names for the two kinds.
typedef DrawBufferGLES VertexBufferGLES;
typedef DrawBufferGLES IndexBufferGLES;
