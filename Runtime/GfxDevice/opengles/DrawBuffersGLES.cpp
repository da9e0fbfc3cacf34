/*
 * Backs an engine vertex or index buffer with one pooled GL buffer at a time. Update and the
 * BeginWrite/EndWrite pair get theirs through EnsureBuffer, which trades a buffer that is too
 * small or would stall for another from the manager. BeginWrite chooses between mapping and the
 * shadow copy and keeps the choice in m_Mapped and the offset in m_WriteOffset, which EndWrite
 * relies on. It takes size and mode from the description that Update sets, so Update comes first.
 */
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include <cstring>
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"

DrawBufferGLES::DrawBufferGLES(GfxBufferTarget target)
    : GfxBuffer(target), m_Usage(UsageForMode(target, kGfxBufferModeImmutable)), m_Shadow(kMemDynamicArray)
{
}

DrawBufferGLES::~DrawBufferGLES()
{
    ReleaseBuffer();
}

DataBufferGLES::BufferUsage DrawBufferGLES::UsageForMode(GfxBufferTarget target, GfxBufferMode mode)
{
    if (target == kGfxBufferTargetIndex)
    {
        switch (mode)
        {
            case kGfxBufferModeImmutable: return DataBufferGLES::kIndexStatic;
            case kGfxBufferModeStream: return DataBufferGLES::kIndexStream;
            default: return DataBufferGLES::kIndexDynamic;
        }
    }
    switch (static_cast<int>(mode))
    {
        case kGfxBufferModeImmutable: return DataBufferGLES::kVertexStatic;
        case kGfxBufferModeStream: return DataBufferGLES::kVertexStream;
        case 3: return DataBufferGLES::kVertexStaticCopy;
        default: return DataBufferGLES::kVertexDynamic;
    }
}

void DrawBufferGLES::ReleaseBuffer()
{
    if (m_Buffer != nullptr)
        m_Buffer->Release();
    m_Buffer = nullptr;
}

void DrawBufferGLES::EnsureBuffer(unsigned int size)
{
    // A buffer larger than needed is kept: 4096 bytes serve a request for 1000, while a request
    // for 5000 releases it.
    if (m_Buffer != nullptr && (static_cast<unsigned int>(m_Buffer->GetSize()) < size || m_Buffer->UpdateCausesStall()))
        ReleaseBuffer();
    if (m_Buffer == nullptr)
        m_Buffer = GetBufferManagerGLES()->AcquireBuffer(static_cast<int>(size), m_Usage, false);
    if (m_Usage == DataBufferGLES::kVertexStaticCopy)
        m_Buffer->EnsureStorage(static_cast<int>(size));
}

void DrawBufferGLES::Update(GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data)
{
    if (mode != GetMode())
    {
        // The usage follows from the mode, so a buffer of the old usage goes back before
        // EnsureBuffer acquires one of the new.
        m_Usage = UsageForMode(GetTarget(), mode);
        ReleaseBuffer();
    }
    SetDescription(mode, label, size);
    EnsureBuffer(size);
    m_Buffer->Upload(0, static_cast<int>(size), data);
    m_Lost = false;
}

void* DrawBufferGLES::BeginWrite(unsigned int offset, unsigned int size)
{
    const unsigned int bufferSize = GetBufferSize();
    if (offset > bufferSize)
        return nullptr;
    if (size == 0)
        size = bufferSize - offset;
    // Comparing with bufferSize - offset cannot wrap, since offset was checked above; offset +
    // size could. With 100 bytes and offset 60, a size of 41 is refused.
    if (size > bufferSize - offset)
        return nullptr;
    m_Mapped = GetGraphicsCaps().gles.hasMapBufferRange;
    m_WriteOffset = offset;
    if (!m_Mapped)
    {
        m_Shadow.resize_uninitialized(bufferSize);
        return m_Shadow.data() + offset;
    }
    unsigned int flags;
    if (GetMode() == kGfxBufferModeDynamic)
    {
        EnsureBuffer(offset + size);
        flags = kMapFlagsDynamic;
    }
    else if (GetMode() == kGfxBufferModeStream)
    {
        // A stream write at offset 0 starts over and may take another buffer. A later offset
        // appends, so the buffer must stay the same one: the earlier bytes are in it.
        if (offset == 0 || m_Buffer == nullptr)
            EnsureBuffer(bufferSize);
        flags = kMapFlagsStream;
    }
    else
    {
        m_Mapped = false;
        return nullptr;
    }
    void* pointer = m_Buffer->Map(static_cast<int>(offset), static_cast<int>(size), flags);
    // Nothing is mapped after a failure, so EndWrite must not take its flush and unmap path.
    if (pointer == nullptr)
        m_Mapped = false;
    return pointer;
}

void DrawBufferGLES::EndWrite(unsigned int bytesWritten)
{
    if (m_Mapped)
    {
        m_Buffer->FlushMappedRange(0, static_cast<int>(bytesWritten));
        m_Buffer->Unmap();
        m_Mapped = false;
        return;
    }
    // The shadow only exists after a BeginWrite without mapping; never read past it.
    if (m_WriteOffset > m_Shadow.size() || bytesWritten > m_Shadow.size() - m_WriteOffset)
        return;
    EnsureBuffer(m_WriteOffset + bytesWritten);
    m_Buffer->Upload(static_cast<int>(m_WriteOffset), static_cast<int>(bytesWritten), m_Shadow.data() + m_WriteOffset);
    if (GetMode() == kGfxBufferModeImmutable)
    {
        dynamic_array<uint8_t> empty(kMemDynamicArray);
        m_Shadow.swap(empty);
    }
}

void DrawBufferGLES::Reset()
{
    if (m_Buffer != nullptr)
    {
        m_Lost = true;
        CountBufferLost();
        m_Buffer->Disown();
        KORVI_DELETE(m_Buffer, kMemGfxDevice);
    }
    m_Mapped = false;
}
