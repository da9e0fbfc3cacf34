/*
 * Keeps a record for each compute buffer id, moves data and counters in and out of its GL storage
 * and binds it for shaders. Writes are stamped with serials; a later use compares the stamp with
 * the last barrier of the needed kind and either queues a barrier or, for copies and maps, issues
 * it at once. DoMemoryBarriers issues the queued ones, so it has to follow the binding calls and
 * precede the draw. A counter lives in a slot of the shared pool while m_CounterPoolOwners names
 * its record there, and otherwise in the record's own four-byte buffer.
 */
#include "Runtime/GfxDevice/opengles/ComputeBuffersGLES.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TranslateGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

// Queues a barrier only when the write is newer than the last one of this kind: with lastIssued at
// 4, a write stamped 5 sets the bit and one stamped 4 is already covered. Nothing reaches GL until
// DoMemoryBarriers.
void MemoryBarrierBeforeDraw(MemoryBarrierStateGLES& state, uint64_t serial, gl::MemoryBarrierType kind)
{
    if (state.lastIssued[kind] < serial)
        state.pending |= TranslateGLES::MemoryBarrierBits(kind);
}

// For work that cannot wait for the next draw. With serial 7, lastIssued 3 and a write stamped 6,
// it issues the barrier, sets lastIssued to 7 and moves serial to 8; a second call with 6 then
// returns at once.
void MemoryBarrierImmediate(MemoryBarrierStateGLES& state, uint64_t serial, gl::MemoryBarrierType kind)
{
    if (state.lastIssued[kind] >= serial)
        return;
    const GLbitfield bit = TranslateGLES::MemoryBarrierBits(kind);
    if (gGL->glMemoryBarrier != nullptr)
        gGL->glMemoryBarrier(bit);
    state.lastIssued[kind] = state.serial;
    state.serial++;
    state.pending &= ~bit;
}

void SetBarrierMask(MemoryBarrierStateGLES& state, GLbitfield mask) { state.mask = mask; }

void DoMemoryBarriers(MemoryBarrierStateGLES& state)
{
    // The draw or dispatch that follows is a new point in the command
    // stream: its writes were stamped with the next serial, which a barrier
    // issued after it must reach, pending bits or not.
    if (state.pending == 0)
    {
        state.serial++;
        return;
    }
    // Bits outside the mask are held back rather than dropped: they stay in pending for a later
    // call.
    const GLbitfield issue = state.pending & state.mask;
    if (issue != 0)
    {
        if (gGL->glMemoryBarrier != nullptr)
            gGL->glMemoryBarrier(issue);
        for (int kind = 0; kind < gl::kBarrierTypeCount; kind++)
        {
            const GLbitfield bit = TranslateGLES::MemoryBarrierBits(kind);
            if ((issue & bit) != 0)
            {
                state.lastIssued[kind] = state.serial;
                state.pending &= ~bit;
            }
        }
    }
    state.serial++;
    state.mask = kBarrierMaskDrawGLES;
}

// Returns null for an unknown id. It uses find because operator[] would insert a null entry, which
// the release loops would then dereference.
ComputeBufferGLES* GfxDeviceGLES::FindComputeBuffer(ComputeBufferID id)
{
    std::map<uint32_t, ComputeBufferGLES*>::iterator it = m_ComputeBuffers.find(id.m_ID);
    return it == m_ComputeBuffers.end() ? nullptr : it->second;
}

void GfxDeviceGLES::CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int flags)
{
    if (!GetGraphicsCaps().supportsComputeShaders || !id.IsValid() || FindComputeBuffer(id) != nullptr)
        return;
    // Count and stride come from scripts: the product must fit the pool's sizes.
    const uint64_t size = static_cast<uint64_t>(count) * stride;
    // The product is taken in 64 bits: 65536 elements of 65536 bytes give 4294967296, which 32
    // bits would wrap to 0 and let through. The limit is the largest int, since AcquireBuffer is
    // given one.
    if (size > 0x7FFFFFFFu)
    {
        ErrorStringMsg("GLES: compute buffer of %u elements of %u bytes is too large", count, stride);
        return;
    }
    ComputeBufferGLES* record = KORVI_NEW(ComputeBufferGLES, kMemGfxDevice)();
    record->buffer = GetBufferManagerGLES()->AcquireBuffer(static_cast<int>(size), DataBufferGLES::kComputeBuffer, true);
    record->count = count;
    record->stride = stride;
    record->flags = flags;
    if ((flags & kComputeBufferCounterFlags) != 0)
        record->counter = GetBufferManagerGLES()->AcquireBuffer(4, DataBufferGLES::kComputeBuffer, true);
    m_ComputeBuffers[id.m_ID] = record;
}

// Frees the record but leaves its map entry, which the caller has to remove. The slot is cleared
// first, because m_CounterPoolOwners holds plain pointers and SetComputeBuffer would otherwise
// follow one to a deleted record.
void GfxDeviceGLES::ReleaseComputeBuffer(ComputeBufferGLES* record)
{
    if (record->poolSlot >= 0 && m_CounterPoolOwners[record->poolSlot] == record)
        m_CounterPoolOwners[record->poolSlot] = nullptr;
    if (record->buffer != nullptr)
        record->buffer->Release();
    if (record->counter != nullptr)
        record->counter->Release();
    KORVI_DELETE(record, kMemGfxDevice);
}

void GfxDeviceGLES::DestroyComputeBuffer(ComputeBufferID id)
{
    std::map<uint32_t, ComputeBufferGLES*>::iterator it = m_ComputeBuffers.find(id.m_ID);
    if (it == m_ComputeBuffers.end())
        return;
    ReleaseComputeBuffer(it->second);
    m_ComputeBuffers.erase(it);
}

void GfxDeviceGLES::ReleaseAllComputeBuffers()
{
    for (std::map<uint32_t, ComputeBufferGLES*>::value_type& entry : m_ComputeBuffers)
        ReleaseComputeBuffer(entry.second);
    m_ComputeBuffers.clear();
    if (m_CounterPool != nullptr)
        m_CounterPool->Release();
    m_CounterPool = nullptr;
    std::memset(m_CounterPoolOwners, 0, sizeof(m_CounterPoolOwners));
}

// Count, stride and flags survive because RecreateComputeStorageAfterReload sizes the new storage
// from them. Until that has run the buffer pointers are null, and the methods that upload, read or
// bind expect them to be set, so none may be called in between.
void GfxDeviceGLES::ReleaseComputeStorageForReload()
{
    // The records stay; only their GL buffers go (their names died with the context).
    for (std::map<uint32_t, ComputeBufferGLES*>::value_type& entry : m_ComputeBuffers)
    {
        ComputeBufferGLES& record = *entry.second;
        for (DataBufferGLES** buffer : { &record.buffer, &record.counter })
            if (*buffer != nullptr)
            {
                (*buffer)->Release();
                *buffer = nullptr;
            }
        // The pool goes too, so no record may keep a slot in it; a counterBinding of -1 also makes
        // CopyComputeBufferCount return until the counter is bound again.
        record.poolSlot = -1;
        record.counterBinding = -1;
        record.counterOffset = -1;
    }
    if (m_CounterPool != nullptr)
        m_CounterPool->Release();
    m_CounterPool = nullptr;
    std::memset(m_CounterPoolOwners, 0, sizeof(m_CounterPoolOwners));
    for (std::map<uint32_t, ComputeConstantBufferGLES>::value_type& entry : m_ComputeConstantBuffers)
        if (entry.second.buffer != nullptr)
        {
            entry.second.buffer->Release();
            entry.second.buffer = nullptr;
        }
}

// Storage comes back at its created size, without its former contents. The pool is not remade
// here, since SetComputeBuffer acquires it when a counter is next bound.
void GfxDeviceGLES::RecreateComputeStorageAfterReload()
{
    for (std::map<uint32_t, ComputeBufferGLES*>::value_type& entry : m_ComputeBuffers)
    {
        ComputeBufferGLES& record = *entry.second;
        record.buffer = GetBufferManagerGLES()->AcquireBuffer(static_cast<int>(uint64_t(record.count) * record.stride),
            DataBufferGLES::kComputeBuffer, true);
        if ((record.flags & kComputeBufferCounterFlags) != 0)
            record.counter = GetBufferManagerGLES()->AcquireBuffer(4, DataBufferGLES::kComputeBuffer, true);
    }
    for (std::map<uint32_t, ComputeConstantBufferGLES>::value_type& entry : m_ComputeConstantBuffers)
        entry.second.buffer = GetBufferManagerGLES()->AcquireBuffer(entry.second.size, DataBufferGLES::kConstantBuffer, false);
}

void GfxDeviceGLES::SetComputeBufferData(ComputeBufferID id, const void* data, unsigned int size)
{
    ComputeBufferGLES* record = FindComputeBuffer(id);
    if (record == nullptr || size > 0x7FFFFFFFu)
        return;
    // Writing in place would stall or not fit, so the buffer is exchanged for another one. For 100
    // elements of 16 bytes, an upload of 400 bytes that would stall acquires 1600 bytes, not 400.
    if (BufferUpdateCausesStallGLES(record->buffer) || record->buffer->GetSize() < static_cast<int>(size))
    {
        // Never smaller than the buffer was made: shaders index it by its element count.
        const int bytes = static_cast<int>(std::max<uint64_t>(size, static_cast<uint64_t>(record->count) * record->stride));
        record->buffer->Release();
        record->buffer = GetBufferManagerGLES()->AcquireBuffer(bytes, DataBufferGLES::kComputeBuffer, false);
    }
    else
        MemoryBarrierImmediate(m_State.barriers, record->writeSerial, gl::kBarrierBufferUpdate);
    record->buffer->Upload(0, static_cast<int>(size), data);
    record->writeSerial = m_State.barriers.serial;
    // The next shader to read this data needs a barrier issued after the upload. If one was issued
    // just above at serial 7, serial is now 8, the write is stamped 8 and the bit is queued again.
    MemoryBarrierBeforeDraw(m_State.barriers, record->writeSerial, gl::kBarrierBufferUpdate);
}

void GfxDeviceGLES::GetComputeBufferData(ComputeBufferID id, void* dest, unsigned int size)
{
    ComputeBufferGLES* record = FindComputeBuffer(id);
    if (record == nullptr || dest == nullptr)
        return;
    // Never past the buffer's storage, whatever the caller asks for.
    const int bytes = static_cast<int>(std::min<int64_t>(size, record->buffer->GetSize()));
    if (bytes <= 0)
        return;
    // Shader writes have to be visible before the map reads them; a barrier queued for the next
    // draw would come too late.
    MemoryBarrierImmediate(m_State.barriers, record->writeSerial, gl::kBarrierBufferUpdate);
    const void* mapped = record->buffer->Map(0, bytes, GL_MAP_READ_BIT);
    if (mapped == nullptr)
        return;
    std::memcpy(dest, mapped, static_cast<size_t>(bytes));
    record->buffer->Unmap();
}

void GfxDeviceGLES::SetComputeBufferCounterValue(ComputeBufferID id, unsigned int value)
{
    ComputeBufferGLES* record = FindComputeBuffer(id);
    if (record == nullptr || record->counter == nullptr)
        return;
    // The record's own buffer is written even while the pool holds the live value, and the slot is
    // written as well, because shaders count in the pool as long as the record owns a slot. Slot 3
    // lies at byte 12.
    record->counter->Upload(0, 4, &value);
    if (record->poolSlot >= 0 && m_CounterPoolOwners[record->poolSlot] == record && m_CounterPool != nullptr)
        m_CounterPool->Upload(record->poolSlot * 4, 4, &value);
}

void GfxDeviceGLES::CopyComputeBufferCount(ComputeBufferID src, ComputeBufferID dst, unsigned int dstOffset)
{
    ComputeBufferGLES* source = FindComputeBuffer(src);
    ComputeBufferGLES* destination = FindComputeBuffer(dst);
    if (source == nullptr || destination == nullptr || source->counterBinding < 0 || m_CounterPool == nullptr)
        return;
    // The offset comes from scripts: the four bytes must lie inside the destination.
    if (uint64_t(dstOffset) + 4 > uint64_t(destination->buffer->GetSize()))
        return;
    MemoryBarrierImmediate(m_State.barriers, source->writeSerial, gl::kBarrierBufferUpdate);
    MemoryBarrierImmediate(m_State.barriers, source->writeSerial, gl::kBarrierAtomicCounter);
    MemoryBarrierImmediate(m_State.barriers, destination->writeSerial, gl::kBarrierBufferUpdate);
    // The slot holds the newest count while the record owns it; once another buffer has taken the
    // slot, the count is back in the record's own buffer.
    const bool inPool = source->poolSlot >= 0 && m_CounterPoolOwners[source->poolSlot] == source;
    if (inPool)
        destination->buffer->CopySubData(m_CounterPool, source->counterOffset, static_cast<int>(dstOffset), 4);
    else if (source->counter != nullptr)
        destination->buffer->CopySubData(source->counter, 0, static_cast<int>(dstOffset), 4);
}

void GfxDeviceGLES::SetComputeBuffer(ComputeBufferID id, int binding, const ComputeBufferCounter& counter, bool recordRender, bool written)
{
    ComputeBufferGLES* record = FindComputeBuffer(id);
    if (record == nullptr)
        return;
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    // Bindings come from the program: only those the context has. A
    // negative one (a counter without its block) binds no storage.
    if (binding != 0x7FFFFFFF && binding >= g.maxShaderStorageBufferBindings)
        return;
    if (binding != 0x7FFFFFFF && binding >= 0)
        m_Api.BindShaderStorageBuffer(binding, record->buffer->GetBuffer());
    if (recordRender)
        record->buffer->RecordRender();
    MemoryBarrierBeforeDraw(m_State.barriers, record->writeSerial, gl::kBarrierShaderStorage);
    if ((record->flags & kComputeBufferIndirectArgs) != 0)
        MemoryBarrierBeforeDraw(m_State.barriers, record->writeSerial, gl::kBarrierCommand);
    if (written)
    {
        // The coming draw does the writing, and DoMemoryBarriers raises serial by one before it:
        // at serial 7 the stamp is 8, so a barrier issued at 7 does not count for it and the next
        // use queues a new one.
        record->writeSerial = m_State.barriers.serial + 1;
        record->buffer->RecordUpdate();
    }
    // The pool holds 256 counters of 4 bytes; an offset outside it, unaligned
    // or with a binding the context lacks, names no counter.
    if (counter.bindIndex < 0 || counter.offset < 0 || record->counter == nullptr)
        return;
    if (counter.offset >= kCounterPoolBytesGLES || (counter.offset & 3) != 0 || counter.bindIndex >= g.maxAtomicCounterBufferBindings)
        return;
    record->counterBinding = counter.bindIndex;
    record->counterOffset = counter.offset;
    if (m_CounterPool == nullptr)
        m_CounterPool = GetBufferManagerGLES()->AcquireBuffer(kCounterPoolBytesGLES, DataBufferGLES::kAtomicCounterPool, true);
    const int slot = counter.offset / 4;
    ComputeBufferGLES* owner = m_CounterPoolOwners[slot];
    if (owner != nullptr && owner != record)
    {
        // The slot's value goes back to the buffer it belongs to.
        MemoryBarrierImmediate(m_State.barriers, owner->counterWriteSerial, gl::kBarrierAtomicCounter);
        if (owner->counter != nullptr)
            owner->counter->CopySubData(m_CounterPool, counter.offset, 0, 4);
        owner->poolSlot = -1;
        m_CounterPoolOwners[slot] = nullptr;
    }
    // The count is already in the slot, so no copy is needed and the barrier can wait for the
    // draw; the other branch copies now and needs it at once.
    if (owner == record)
        MemoryBarrierBeforeDraw(m_State.barriers, record->counterWriteSerial, gl::kBarrierAtomicCounter);
    else
    {
        MemoryBarrierImmediate(m_State.barriers, record->counterWriteSerial, gl::kBarrierAtomicCounter);
        // With an old slot the pool has the current value and the record's own buffer may be
        // behind. A counter moving from offset 0 to 8 is copied inside the pool, from bytes 0-3 to
        // bytes 8-11.
        const bool ownsOldSlot = record->poolSlot >= 0 && m_CounterPoolOwners[record->poolSlot] == record;
        if (ownsOldSlot)
            m_CounterPool->CopySubData(m_CounterPool, record->poolSlot * 4, counter.offset, 4);
        else
            m_CounterPool->CopySubData(record->counter, 0, counter.offset, 4);
    }
    record->counterWriteSerial = m_State.barriers.serial;
    // The old slot is given up only after its value has been copied out, and is kept when the
    // counter stays in the same one.
    if (record->poolSlot >= 0 && record->poolSlot != slot && m_CounterPoolOwners[record->poolSlot] == record)
        m_CounterPoolOwners[record->poolSlot] = nullptr;
    m_CounterPoolOwners[slot] = record;
    record->poolSlot = slot;
    m_Api.BindAtomicCounterBuffer(counter.bindIndex, m_CounterPool->GetBuffer());
}

void GfxDeviceGLES::SetImageTexture(TextureID id, int unit)
{
    if (!id.IsValid() || m_Api.glBindImageTexture == nullptr)
        return;
    GLESTexture* texture = TextureIdMapGLES_Query(id);
    if (texture == nullptr || texture->texture == 0)
        return;
    MemoryBarrierBeforeDraw(m_State.barriers, texture->imageWriteSerial, gl::kBarrierShaderImageAccess);
    texture->imageWriteSerial = m_State.barriers.serial + 1;
    // Binds level 0 with all its layers and for writing only, so a shader cannot read the image
    // through this unit.
    m_Api.glBindImageTexture(static_cast<GLuint>(unit), texture->texture, 0, GL_TRUE, 0, GL_WRITE_ONLY, texture->internalFormat);
}

// Only notes the target; binding is left to BindRandomWriteTargets. A slot holds a texture or a
// buffer, so setting one resets the other.
void GfxDeviceGLES::SetRandomWriteTargetTexture(int index, TextureID id)
{
    if (index < 0 || index >= kMaxRandomWriteTargetsGLES)
    {
        WarningString("Random write target index out of bounds");
        return;
    }
    m_State.randomWriteTargets[index].texture = id;
    m_State.randomWriteTargets[index].buffer = ComputeBufferID();
    m_State.randomWriteTargetMax = std::max(m_State.randomWriteTargetMax, index);
}

void GfxDeviceGLES::SetRandomWriteTargetBuffer(int index, ComputeBufferID id)
{
    if (index < 0 || index >= kMaxRandomWriteTargetsGLES)
    {
        WarningString("Random write target index out of bounds");
        return;
    }
    m_State.randomWriteTargets[index].texture = TextureID();
    m_State.randomWriteTargets[index].buffer = id;
    m_State.randomWriteTargetMax = std::max(m_State.randomWriteTargetMax, index);
}

void GfxDeviceGLES::ClearRandomWriteTargets()
{
    // The maximum only grows between clears, so slots 0 to randomWriteTargetMax cover all that
    // were set; at -1 the loop does not run.
    for (int i = 0; i <= m_State.randomWriteTargetMax; i++)
        m_State.randomWriteTargets[i] = RandomWriteTargetGLES();
    m_State.randomWriteTargetMax = -1;
}

bool GfxDeviceGLES::HasActiveRandomWriteTarget() const { return m_State.randomWriteTargetMax != -1; }

void GfxDeviceGLES::BindRandomWriteTargets()
{
    // Slot i is an image on unit i, or a storage buffer on binding i with
    // the counter of the program's buffer parameter i.
    const int buffers = m_ActiveParams != nullptr ? static_cast<int>(m_ActiveParams->GetBufferParams().size()) : 0;
    for (int i = 0; i <= m_State.randomWriteTargetMax; i++)
    {
        const RandomWriteTargetGLES& target = m_State.randomWriteTargets[i];
        if (target.texture.IsValid())
            SetImageTexture(target.texture, i);
        else if (target.buffer.IsValid() && i < buffers)
        {
            const GpuProgramParameters::BufferParameter& param = m_ActiveParams->GetBufferParams()[i];
            ComputeBufferCounter counter;
            counter.bindIndex = param.extra0;
            counter.offset = param.extra1;
            SetComputeBuffer(target.buffer, i, counter, false, true);
        }
    }
    // Comes after the loop, because the binds queue barriers and stamp their writes for the serial
    // this call moves to.
    DoMemoryBarriers(m_State.barriers);
}

// Sixteen bytes of arguments have to fit behind the offset: a 32-byte buffer takes offset 16 but
// refuses 20.
void GfxDeviceGLES::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, unsigned int bufferOffset)
{
    ComputeBufferGLES* record = FindComputeBuffer(bufferHandle);
    if (record == nullptr || !GetGraphicsCaps().gles.hasDrawIndirect)
        return;
    // The arguments are four 32-bit words: they must lie inside the buffer, aligned.
    if ((bufferOffset & 3) != 0 || static_cast<int64_t>(bufferOffset) + 16 > record->buffer->GetSize())
        return;
    // Arguments a shader wrote must be visible to the command read.
    MemoryBarrierBeforeDraw(m_State.barriers, record->writeSerial, gl::kBarrierCommand);
    // DoMemoryBarriers issues only what the mask lets through, so the mask has to be in place
    // before the draw is prepared.
    SetBarrierMask(m_State.barriers, kBarrierMaskDrawIndirectGLES);
    BeforeDrawCall();
    m_Api.BindDrawIndirectBuffer(record->buffer->GetBuffer());
    m_Api.DrawIndirect(topology, static_cast<intptr_t>(bufferOffset));
    m_State.constantBuffers.RecordRender();
}
