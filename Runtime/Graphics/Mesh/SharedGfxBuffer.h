#pragma once
// One device buffer shared by a renderer and the render nodes that still
// draw from it. Created with one reference (the creator's); the last
// Release deletes the device buffer through the current device. A holder
// that wants to write first makes the buffer its own with Unshare: nodes in
// flight keep drawing the old one.
//
// Main thread for Create and Unshare; any thread may Release.
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Threads/ThreadSharedObject.h"

class GfxBuffer;

class SharedGfxBuffer : public ThreadSharedObject
{
public:
    // Wraps buffer (null is allowed: an empty wrapper) under the geometry label.
    static SharedGfxBuffer* Create(GfxBuffer* buffer);
    // The argument when only the caller holds it; else a new empty buffer of
    // the same kind, and the caller's reference on the argument is dropped.
    // Null stays null.
    static SharedGfxBuffer* Unshare(SharedGfxBuffer* buffer);

    GfxBuffer* GetBuffer() const { return m_Buffer; }

protected:
    ~SharedGfxBuffer() override;

private:
    explicit SharedGfxBuffer(GfxBuffer* buffer) : m_Buffer(buffer) {}
    GfxBuffer* m_Buffer;
};

// Drops one reference and clears the pointer; null is fine.
inline void ReleaseSharedGfxBuffer(SharedGfxBuffer*& buffer)
{
    if (buffer != nullptr)
        buffer->Release(kMemGeometry);
    buffer = nullptr;
}
