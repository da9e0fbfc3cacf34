#pragma once
// The engine side of a GPU data buffer that compute kernels read and write:
// its shape (element count and stride), its type flags (handed to the
// device unchanged; 2 and 4 mark a hidden counter) and its device ID. The
// storage lives in the device; a buffer can drop it and make it again, empty,
// from its shape (UnloadFromGfxDevice, ReloadToGfxDevice). Data calls move
// whole elements only and never more than the buffer holds; while unloaded
// they do nothing.
//
// Every live buffer is listed in creation order (s_AllComputeBuffers). Main
// thread only: with a threaded device the data calls are recorded for the
// render thread, and only the ID comes straight from the real device. The
// one exception is Release: a script's finalizer releases its buffer on the
// runtime's finalizer thread, which must touch neither the list nor the
// device, so such a buffer waits in a locked queue until the main thread
// destroys it (DestroyReleasedBuffers, at the start of each frame).
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class ComputeBuffer
{
public:
    enum { kCounterFlags = 2 | 4 };

    ComputeBuffer(unsigned int count, unsigned int stride, unsigned int type);
    ~ComputeBuffer();

    void SetData(const void* data, unsigned int byteCount);
    void GetData(void* data, unsigned int byteCount);
    void SetCounterValue(unsigned int value);
    static void CopyCount(ComputeBuffer* source, ComputeBuffer* destination, unsigned int destinationOffset);

    void ReloadToGfxDevice();
    void UnloadFromGfxDevice();
    static void ReloadAllToGfxDevice();
    static void UnloadAllFromGfxDevice();
    // Whether the address is that of a live buffer: an address handed in
    // from outside (a script object's field) is looked up here before
    // anything reads through it.
    static bool IsLive(const ComputeBuffer* buffer);

    // The buffers of script objects (kMemGfxDevice). Release destroys one
    // at once on the main thread and queues it from any other thread.
    static ComputeBuffer* Create(unsigned int count, unsigned int stride, unsigned int type);
    static void Release(ComputeBuffer* buffer);
    // Main thread: destroys the buffers other threads released.
    static void DestroyReleasedBuffers();
    static size_t GetReleasedBufferCount();

    unsigned int GetCount() const { return m_Count; }
    unsigned int GetStride() const { return m_Stride; }
    unsigned int GetType() const { return m_Type; }
    ComputeBufferID GetBufferID() const { return m_BufferID; }

private:
    ComputeBuffer(const ComputeBuffer&) = delete;
    ComputeBuffer& operator=(const ComputeBuffer&) = delete;
    // The bytes a data call moves: whole elements within the buffer.
    unsigned int WholeElementBytes(unsigned int byteCount) const;

    unsigned int m_Count;
    unsigned int m_Stride;
    unsigned int m_Type;
    ComputeBufferID m_BufferID;
    ListNode<ComputeBuffer> m_ListNode;
};
