/*
 * Mirrors shader constant blocks in CPU memory and copies the changed ones to GL uniform buffers
 * taken from the buffer manager. m_Keys and m_Buffers run in parallel, so one index names both
 * halves of an entry. UpdateCB creates entries, SetCBConstant edits them, and UpdateBuffers
 * uploads and binds. RecordRender then stamps the bound buffers with the current frame, which
 * tells the next UpdateBuffers that the GPU may still be reading them.
 */
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"

// A matching name alone is not enough: with {7, 64} stored, looking up {7, 128} gives -1.
int ConstantBuffersGLES::Find(int nameIndex, int size) const
{
    const ConstBufferKey key = { nameIndex, size };
    for (size_t i = 0; i < m_Keys.size(); i++)
        if (m_Keys[i] == key)
            return static_cast<int>(i);
    return -1;
}

void ConstantBuffersGLES::UpdateCB(int nameIndex, int size, const void* data)
{
    // A negative size would become a huge count in the size_t casts below.
    if (size < 0)
        return;
    const int index = Find(nameIndex, size);
    if (index >= 0)
    {
        if (data == nullptr)
            return;
        // Same key, same size: the copy always fits the shadow.
        std::memcpy(m_Buffers[index].data, data, static_cast<size_t>(size));
        m_Buffers[index].dirty = 1;
        return;
    }
    ConstBuffer entry;
    entry.data = static_cast<uint8_t*>(KORVI_MALLOC(kMemGfxDevice, size > 0 ? size : 1));
    if (data != nullptr)
        std::memcpy(entry.data, data, static_cast<size_t>(size));
    else
        std::memset(entry.data, 0, static_cast<size_t>(size));
    entry.bindIndex = -1;
    // Dirty from the start, because the pooled buffer is acquired uncleared and may hold another
    // user's bytes until the first upload.
    entry.dirty = 1;
    entry.buffer = GetBufferManagerGLES()->AcquireBuffer(size, DataBufferGLES::kConstantBuffer, false);
    m_Keys.push_back(ConstBufferKey{ nameIndex, size });
    m_Buffers.push_back(entry);
}

int ConstantBuffersGLES::FindAndBindCB(int nameIndex, int bindPoint, int size)
{
    const int index = Find(nameIndex, size);
    if (index >= 0 && bindPoint >= 0)
        m_Buffers[index].bindIndex = static_cast<int16_t>(bindPoint);
    return index;
}

void ConstantBuffersGLES::ResetBinds()
{
    for (ConstBuffer& entry : m_Buffers)
        entry.bindIndex = -1;
}

bool ConstantBuffersGLES::SetCBConstant(int index, int offset, const void* data, int size)
{
    if (index < 0 || index >= static_cast<int>(m_Buffers.size()))
        return false;
    // The sum is taken in 64 bits so a large offset cannot wrap past the check. In a 64-byte
    // shadow, 4 bytes at offset 60 fit, while at 61 they are refused.
    const int64_t shadowSize = m_Keys[index].size;
    if (offset < 0 || size < 0 || int64_t(offset) + size > shadowSize)
        return false;
    ConstBuffer& entry = m_Buffers[index];
    uint8_t* dst = entry.data + offset;
    if (size == 4)
    {
        // Copied through locals, since neither pointer has to be 4-byte aligned.
        uint32_t value;
        std::memcpy(&value, data, 4);
        uint32_t stored;
        std::memcpy(&stored, dst, 4);
        if (value != stored)
        {
            std::memcpy(dst, &value, 4);
            entry.dirty = 1;
        }
        return true;
    }
    if (std::memcmp(dst, data, static_cast<size_t>(size)) != 0)
    {
        std::memcpy(dst, data, static_cast<size_t>(size));
        entry.dirty = 1;
    }
    return true;
}

void ConstantBuffersGLES::UpdateBuffers()
{
    for (size_t i = 0; i < m_Buffers.size(); i++)
    {
        ConstBuffer& entry = m_Buffers[i];
        if (entry.dirty)
        {
            const int size = m_Keys[i].size;
            // Release comes first: a buffer the GPU may still read goes to the manager's pending
            // list, so AcquireBuffer cannot hand it straight back. The whole shadow is uploaded,
            // so the swap loses nothing.
            if (BufferUpdateCausesStallGLES(entry.buffer))
            {
                entry.buffer->Release();
                entry.buffer = GetBufferManagerGLES()->AcquireBuffer(size, DataBufferGLES::kConstantBuffer, false);
            }
            entry.buffer->Upload(0, size, entry.data);
        }
        // Clean entries are bound too, since a binding can change without a write.
        if (entry.bindIndex >= 0)
            gGL->BindUniformBuffer(entry.bindIndex, entry.buffer->GetBuffer());
        entry.dirty = 0;
    }
}

void ConstantBuffersGLES::RecordRender()
{
    for (ConstBuffer& entry : m_Buffers)
        if (entry.bindIndex >= 0)
            entry.buffer->RecordRender();
}

void ConstantBuffersGLES::Clear()
{
    for (ConstBuffer& entry : m_Buffers)
    {
        KORVI_FREE(kMemGfxDevice, entry.data);
        if (entry.buffer != nullptr)
            entry.buffer->Release();
    }
    m_Buffers.clear();
    m_Keys.clear();
}
