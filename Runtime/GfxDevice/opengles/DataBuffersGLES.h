#pragma once
// GL buffer objects of the device and the pool they come from.
//
// Every GL buffer the device makes (vertex, index, uniform, compute, counter
// and bone buffers) is a DataBufferGLES taken from the one BufferManagerGLES.
// The pool knows, per frame, which buffers the GPU may still read: a writer
// that would make the driver wait (UpdateCausesStall) returns its buffer and
// takes a free one instead, so a buffer the GPU reads is never re-specified.
// Frames are tracked with fences where the context has them, else with a
// fixed delay of four frames; idle buffers are pruned every tenth frame.
//
// Render (GL-owning) thread only; no locks. Sizes are in bytes and non-negative.
#include <cstdint>
#include <map>
#include <vector>
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

class BufferManagerGLES;

class DataBufferGLES
{
public:
    // The usage fixes the GL usage hint; the values are the engine's own.
    enum BufferUsage
    {
        kVertexStatic = 0, kVertexDynamic = 1, kVertexStream = 2, kVertexStaticCopy = 3,
        kIndexStatic = 4, kIndexDynamic = 5, kIndexStream = 6, kUnused7 = 7,
        kConstantBuffer = 8, kComputeBuffer = 9, kAtomicCounterPool = 10,
        kBufferUsageCount = 11
    };

    // With clear the storage is allocated at once and zero-filled.
    DataBufferGLES(BufferManagerGLES& manager, int size, BufferUsage usage, bool clear);
    ~DataBufferGLES();

    void RecreateWithData(int size, const void* data);
    void RecreateStorage(int size) { RecreateWithData(size, nullptr); }
    // Recreates unless the storage exists and holds at least size bytes.
    void EnsureStorage(int size);
    // A whole-buffer upload into a buffer without storage specifies the
    // storage with the data in one call.
    void Upload(int offset, int size, const void* data);
    void* Map(int offset, int size, unsigned int flags);
    void Unmap();
    void FlushMappedRange(int offset, int size);
    void CopySubData(const DataBufferGLES* src, int srcOffset, int dstOffset, int size);

    void RecordUpdate();
    void RecordRender();
    uint32_t GetRecreateAge() const;
    uint32_t GetUpdateAge() const;
    uint32_t GetRenderAge() const;
    // True when writing now would wait for the GPU (it may still read the buffer).
    bool UpdateCausesStall() const;

    // Forgets the GL name without deleting it (after the context was lost).
    void Disown();
    // Back to the pool.
    void Release();

    GLuint GetBuffer() const { return m_Buffer; }
    int GetSize() const { return m_Size; }
    BufferUsage GetUsage() const { return m_Usage; }
    GLenum GetUsageHint() const { return m_UsageHint; }
    bool HasStorage() const { return m_StorageAllocated; }

private:
    friend class BufferManagerGLES;
    void RecordRecreate(int size);
    void UnregisterStorage();

    BufferManagerGLES& m_Manager;
    GLuint m_Buffer = 0;
    int m_Size = 0;
    BufferUsage m_Usage;
    GLenum m_UsageHint;
    bool m_StorageAllocated = false;
    bool m_ReadOnlyMapping = false;
    uint32_t m_RecreateFrame = 0;
    uint32_t m_UpdateFrame = 0;
    uint32_t m_RenderFrame = 0;
};

// The GL target a buffer of that usage is bound to for uploads; 0xDEADDEAD
// for a value that is no usage.
gl::BufferTarget translateToBufferTarget(DataBufferGLES::BufferUsage usage);
bool BufferUpdateCausesStallGLES(const DataBufferGLES* buffer);

class BufferManagerGLES
{
public:
    enum { kFirstFrame = 4, kPruneInterval = 10 };

    BufferManagerGLES();
    ~BufferManagerGLES();

    // A buffer of at least size bytes: a free one up to half again as large,
    // else a new one.
    DataBufferGLES* AcquireBuffer(int size, DataBufferGLES::BufferUsage usage, bool clear);
    void ReleaseBuffer(DataBufferGLES* buffer);
    // Once per frame, after the frame's commands were issued.
    void AdvanceFrame();
    // Deletes the pool's buffers without deleting their GL names (context lost).
    void InvalidateAll();
    // Deletes the pool's buffers and their GL names.
    void Clear();
    int64_t GetTotalFreeSize() const;

    uint32_t GetFrame() const { return m_CurrentFrame; }
    uint32_t GetLastCompletedFrame() const { return m_LastCompletedFrame; }
    size_t GetPendingCount() const { return m_PendingBuffers.size(); }
    size_t GetFreeCount() const;

private:
    typedef std::multimap<int, DataBufferGLES*> BufferMap;
    struct Fence { GLsync sync; uint32_t frame; };

    void InsertIntoLive(DataBufferGLES* buffer);
    void PruneFreeBuffers();

    uint32_t m_CurrentFrame = kFirstFrame;
    std::vector<DataBufferGLES*> m_PendingBuffers;
    BufferMap m_LiveBuffers[DataBufferGLES::kBufferUsageCount];
    std::vector<Fence> m_Fences;
    uint32_t m_LastCompletedFrame = 0;
};

// Every draw marks its buffers: kept out of a call.
inline void DataBufferGLES::RecordRender() { m_RenderFrame = m_Manager.GetFrame(); }

// The process-wide pool, made on first use.
BufferManagerGLES* GetBufferManagerGLES();
void ReleaseBufferManagerGLES();
