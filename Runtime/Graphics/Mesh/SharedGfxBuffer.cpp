/*
 * Ties a device buffer's life to a reference count, and gives a writer its own buffer while other
 * holders keep the old one.
 */
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

SharedGfxBuffer* SharedGfxBuffer::Create(GfxBuffer* buffer)
{
    return KORVI_NEW(SharedGfxBuffer, kMemGeometry)(buffer);
}

SharedGfxBuffer::~SharedGfxBuffer()
{
    if (m_Buffer != nullptr)
        GetUncheckedGfxDevice().DeleteBuffer(m_Buffer);
}

SharedGfxBuffer* SharedGfxBuffer::Unshare(SharedGfxBuffer* buffer)
{
    if (buffer == nullptr || buffer->GetRefCount() == 1)
        return buffer;
    GfxDevice& device = GetUncheckedGfxDevice();
    GfxBuffer* old = buffer->GetBuffer();
    GfxBuffer* fresh = nullptr;
    // Only the target carries over, not contents; any target but index gives a vertex buffer.
    if (old != nullptr)
        fresh = old->GetTarget() == kGfxBufferTargetIndex ? device.CreateIndexBuffer() : device.CreateVertexBuffer();
    SharedGfxBuffer* result = Create(fresh);
    // Must follow the GetTarget call: other holders may have released since the count was read, so
    // this can delete the old buffer.
    buffer->Release(kMemGeometry);
    return result;
}
