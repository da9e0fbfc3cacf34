// The client's compute, sparse-texture, texture-copy, marker, VR-event and
// asynchronous-upload operations. Each is recorded for the worker while the
// client serializes and forwarded to the real device otherwise; none may be
// left to the base device's empty default, which would drop it unseen.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxCommandRecords.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // Compute commands carry at most this many entries per list.
    unsigned int ClampComputeCount(unsigned int count)
    {
        // The limit itself passes unchanged and a larger count is cut to it, so entries past the
        // limit are dropped without a report. The result also bounds the loops over the local
        // arrays of kGfxMaxComputeBuffers entries below, which a raw count could overrun.
        return count < static_cast<unsigned int>(kGfxMaxComputeBuffers) ? count : static_cast<unsigned int>(kGfxMaxComputeBuffers);
    }
}

// Copies between whole elements and mip ranges. Whether to record is asked of
// ShouldRecordUploads(), as in the region overload, and not read from m_Serialize as in the
// compute calls; keep the two overloads on the same test.
void GfxDeviceClient::CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->CopyTexture(src, srcElement, srcMip, srcMipCount, dst, dstElement, dstMip, dstMipCount);
    // Comes before the command is written: a display list being recorded is failed, yet the code
    // goes on and writes the copy to the stream.
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_CopyTextureElement);
    // The values are given by position and most are plain ints, so two swapped neighbours would
    // still compile. Keep their order equal to the record's fields.
    WriteGfxItem(Stream(), GfxCmdCopyTextureElement{ src, srcElement, srcMip, srcMipCount, dst, dstElement, dstMip, dstMipCount });
}

// Width and height are given once, with the source corner; the destination has just its own
// corner. The items differ from the overload above, hence a command of its own.
void GfxDeviceClient::CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
    TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->CopyTexture(src, srcElement, srcMip, srcMipCount, srcX, srcY, srcWidth, srcHeight, dst, dstElement, dstMip, dstMipCount, dstX, dstY);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_CopyTextureRegion);
    WriteGfxItem(Stream(), GfxCmdCopyTextureRegion{ src, srcElement, srcMip, srcMipCount, srcX, srcY, srcWidth, srcHeight,
        dst, dstElement, dstMip, dstMipCount, dstX, dstY });
}

// Creation has a result, so the recorded path is a round trip: write the command, submit it, wait
// for the worker's signal and return what was put into reply.
GfxDevice::SparseTextureInfo GfxDeviceClient::CreateSparseTexture(TextureID texture, int width, int height, TextureFormat_t format, int mipCount,
    TextureColorSpace colorSpace)
{
    if (!m_Serialize)
        return m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount, colorSpace);
    // While a list records, the worker would answer only once the list is called, so waiting here
    // could not end. The caller gets a default SparseTextureInfo and nothing is written.
    if (RefuseWaitWhileRecording("CreateSparseTexture"))
        return SparseTextureInfo();
    // Lives on this thread's stack and its address goes into the record. That holds only because
    // the function does not return before the signal; without the wait the worker would write into
    // a dead frame.
    SparseTextureInfo reply;
    WriteCommand(kGfxCmd_CreateSparseTexture);
    WriteGfxItem(Stream(), GfxCmdCreateSparseTexture{ texture, width, height, static_cast<int32_t>(format), mipCount,
        static_cast<int32_t>(colorSpace), &reply });
    // The submit has to precede the wait, or this thread would wait for a command the worker
    // cannot see yet.
    SubmitCommands();
    WaitForSignal();
    return reply;
}

// Records the tile's position and pitch first and its bytes after them, so the caller's memory is
// not named in the record itself.
void GfxDeviceClient::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch)
{
    if (!m_Serialize)
        return m_RealDevice->UploadSparseTextureTile(texture, tileX, tileY, mip, srcData, srcSize, srcPitch);
    FailRecordingIfNeeded();
    // Null data or a srcSize of zero or less counts as no data. The sign is tested before the
    // cast, since -4 would otherwise become 4294967292.
    const uint32_t size = srcData != nullptr && srcSize > 0 ? static_cast<uint32_t>(srcSize) : 0;
    WriteCommand(kGfxCmd_UploadSparseTextureTile);
    WriteGfxItem(Stream(), GfxCmdUploadSparseTextureTile{ texture, tileX, tileY, mip, size, srcPitch });
    // The block follows only when there are bytes, and the size in the record is how the reader
    // can tell. Null data with a srcSize of 65536 gives size 0 and no block.
    if (size != 0)
        WriteBufferData(srcData, size, false);
}

void GfxDeviceClient::InsertCustomMarkerCallback(void (*callback)(int), int eventId)
{
    if (!m_Serialize)
        return m_RealDevice->InsertCustomMarkerCallback(callback, eventId);
    WriteCommand(kGfxCmd_InsertCustomMarkerCallback);
    // The function pointer itself is the item, so the function has to stay loaded until the
    // command has been run. The id follows as a fixed 32-bit value.
    WriteGfxItem(Stream(), callback);
    WriteGfxItem<int32_t>(Stream(), eventId);
}

void GfxDeviceClient::SetComputeBufferData(ComputeBufferID id, const void* data, unsigned int size)
{
    if (!m_Serialize)
        return m_RealDevice->SetComputeBufferData(id, data, size);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_SetComputeBufferData);
    WriteGfxItem(Stream(), id);
    // Null data is recorded as length 0 whatever size says, so the copy below never reads through
    // a null pointer.
    const uint32_t length = data != nullptr ? size : 0;
    WriteGfxItem<uint32_t>(Stream(), length);
    // The streamed block starts with its own length, so the length is in the stream twice: 16
    // bytes give 16, 16 and then the chunk, and null data gives 0 and 0. A reader has to take
    // both.
    WriteGfxStreamedBlock(Stream(), data, length);
}

// The recorded path blocks until the worker has answered, which makes it a full synchronization
// with the render thread and costly to call in the middle of a frame.
void GfxDeviceClient::GetComputeBufferData(ComputeBufferID id, void* dest, unsigned int size)
{
    if (!m_Serialize)
        return m_RealDevice->GetComputeBufferData(id, dest, size);
    // On refusal dest is left as it was, and there is no return value to tell the caller so.
    if (RefuseWaitWhileRecording("GetComputeBufferData"))
        return;
    WriteCommand(kGfxCmd_GetComputeBufferData);
    WriteGfxItem(Stream(), id);
    WriteGfxItem<uint32_t>(Stream(), size);
    // The address of the caller's memory travels, not room in the stream. The wait below keeps the
    // caller from freeing or reading dest before it has been filled.
    WriteGfxItem(Stream(), dest);
    SubmitCommands();
    WaitForSignal();
}

void GfxDeviceClient::SetComputeBufferCounterValue(ComputeBufferID id, unsigned int value)
{
    if (!m_Serialize)
        return m_RealDevice->SetComputeBufferCounterValue(id, value);
    WriteCommand(kGfxCmd_SetComputeBufferCounterValue);
    WriteGfxItem(Stream(), id);
    WriteGfxItem<uint32_t>(Stream(), value);
}

// Nothing comes back to this thread, so unlike GetComputeBufferData this neither submits nor
// waits; two ids and the offset are enough.
void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID src, ComputeBufferID dst, unsigned int offset)
{
    if (!m_Serialize)
        return m_RealDevice->CopyComputeBufferCount(src, dst, offset);
    WriteCommand(kGfxCmd_CopyComputeBufferCount);
    WriteGfxItem(Stream(), src);
    WriteGfxItem(Stream(), dst);
    WriteGfxItem<uint32_t>(Stream(), offset);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID id)
{
    // Set ahead of the branch, so HasActiveRandomWriteTarget() gives the same answer whether the
    // call is recorded or forwarded.
    m_RandomWriteTargetSet = true;
    if (!m_Serialize)
        return m_RealDevice->SetRandomWriteTargetTexture(index, id);
    WriteCommand(kGfxCmd_SetRandomWriteTargetTexture);
    WriteGfxItem<int32_t>(Stream(), index);
    WriteGfxItem(Stream(), id);
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID id)
{
    // The same flag as for textures: it tells that some target was set, not which kind or at which
    // index.
    m_RandomWriteTargetSet = true;
    if (!m_Serialize)
        return m_RealDevice->SetRandomWriteTargetBuffer(index, id);
    WriteCommand(kGfxCmd_SetRandomWriteTargetBuffer);
    WriteGfxItem<int32_t>(Stream(), index);
    WriteGfxItem(Stream(), id);
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    // One flag stands for all indices, not a count: after a texture at 1 and a buffer at 2, a
    // single clear makes it false.
    m_RandomWriteTargetSet = false;
    if (!m_Serialize)
        return m_RealDevice->ClearRandomWriteTargets();
    WriteCommand(kGfxCmd_ClearRandomWriteTargets);
}

// Both parts have to hold, so the answer stays false without compute shader support even after a
// target was set.
bool GfxDeviceClient::HasActiveRandomWriteTarget() const
{
    // Answered from the client's own flag: asking the real device would race the render thread.
    return m_RandomWriteTargetSet && GetGraphicsCaps().supportsComputeShaders;
}

// The handle returned wraps a client record, not the real program. The caller can therefore use it
// at once, in later commands too, before the worker has read this one.
ComputeProgramHandle GfxDeviceClient::CreateComputeProgram(const uint8_t* code, unsigned int size)
{
    ClientComputeProgram* record = KORVI_NEW(ClientComputeProgram, kMemGfxThread)();
    if (!m_Serialize)
    {
        // Without recording the real program is made now and kept in the record, where the other
        // direct paths look it up.
        record->realProgram = m_RealDevice->CreateComputeProgram(code, size);
        return ComputeProgramHandle(record);
    }
    FailRecordingIfNeeded();
    const uint32_t length = code != nullptr ? size : 0;
    WriteCommand(kGfxCmd_CreateComputeProgram);
    // The record's address identifies the program in the stream. Destroy, set and dispatch
    // commands write the same address, so the stream's order guarantees that creation is read
    // before use.
    WriteGfxItem(Stream(), record);
    WriteGfxItem<uint32_t>(Stream(), length);
    WriteGfxStreamedBlock(Stream(), code, length);
    return ComputeProgramHandle(record);
}

// Takes the handle by reference and empties it. Other copies of the handle still point at the
// record and must not be used afterwards.
void GfxDeviceClient::DestroyComputeProgram(ComputeProgramHandle& handle)
{
    ClientComputeProgram* record = AsClientComputeProgram(handle);
    if (record == nullptr)
        return;
    // Only after the record has been taken out, since the handle is the one way to it here.
    handle.Reset();
    if (!m_Serialize)
    {
        // The record may hold no valid real program; the real device is then not asked, but the
        // record is still deleted.
        if (record->realProgram.IsValid())
            m_RealDevice->DestroyComputeProgram(record->realProgram);
        KORVI_DELETE(record, kMemGfxThread);
        return;
    }
    WriteCommand(kGfxCmd_DestroyComputeProgram);
    // The record is not deleted on this path: commands queued earlier may still name it, so it has
    // to live until the worker has read this one.
    WriteGfxItem(Stream(), record);
}

void GfxDeviceClient::ResolveComputeProgramResources(ComputeProgramHandle handle, ComputeShaderKernel& kernel,
    std::vector<ComputeShaderCB>& constantBuffers, std::vector<ComputeShaderParam>& params, bool flag)
{
    ClientComputeProgram* record = AsClientComputeProgram(handle);
    if (!m_Serialize)
        return m_RealDevice->ResolveComputeProgramResources(GetRealComputeProgram(record), kernel, constantBuffers, params, flag);
    // Refused while a list records, because the results are needed on return. The kernel and both
    // vectors then keep what they held.
    if (RefuseWaitWhileRecording("ResolveComputeProgramResources"))
        return;
    WriteCommand(kGfxCmd_ResolveComputeProgramResources);
    // The record carries addresses of the caller's kernel and vectors, which the worker uses from
    // its own thread. They stay valid, and untouched by this thread, because of the wait below.
    WriteGfxItem(Stream(), GfxCmdResolveComputeProgramResources{ record, &kernel, &constantBuffers, &params, flag });
    SubmitCommands();
    WaitForSignal();
}

// Gives out handles to client records on both paths; the real buffers are attached to the records
// afterwards, at once when forwarding and otherwise by way of the recorded command.
void GfxDeviceClient::CreateComputeConstantBuffers(unsigned int count, const unsigned int* sizes, ConstantBufferHandle* outHandles)
{
    count = ClampComputeCount(count);
    ClientComputeConstantBuffer* records[kGfxMaxComputeBuffers];
    for (unsigned int i = 0; i < count; i++)
    {
        records[i] = KORVI_NEW(ClientComputeConstantBuffer, kMemGfxThread)();
        // The size is kept on the client's side as well, since the recorded command carries just
        // the records and no sizes.
        records[i]->size = sizes[i];
        outHandles[i] = ConstantBufferHandle(records[i]);
    }
    if (!m_Serialize)
    {
        ConstantBufferHandle real[kGfxMaxComputeBuffers];
        m_RealDevice->CreateComputeConstantBuffers(count, sizes, real);
        // The real device fills its array by index, so real[i] belongs to records[i] and to the
        // handle already given out at i.
        for (unsigned int i = 0; i < count; i++)
            records[i]->realBuffer = real[i];
        return;
    }
    WriteCommand(kGfxCmd_CreateComputeConstantBuffers);
    // The count goes first, as it tells the reader how many record pointers follow.
    WriteGfxItem<uint32_t>(Stream(), count);
    for (unsigned int i = 0; i < count; i++)
        WriteGfxItem(Stream(), records[i]);
}

void GfxDeviceClient::DestroyComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles)
{
    count = ClampComputeCount(count);
    ClientComputeConstantBuffer* records[kGfxMaxComputeBuffers];
    for (unsigned int i = 0; i < count; i++)
    {
        // The record has to be taken before the reset on the next line, which empties the caller's
        // handle.
        records[i] = AsClientConstantBuffer(handles[i]);
        handles[i].Reset();
    }
    if (!m_Serialize)
    {
        ConstantBufferHandle real[kGfxMaxComputeBuffers];
        // An empty handle becomes an empty real handle instead of being skipped, so the array
        // keeps its count. With handles {A, empty, B} the device gets three entries, the middle
        // one empty.
        for (unsigned int i = 0; i < count; i++)
            real[i] = records[i] != nullptr ? records[i]->realBuffer : ConstantBufferHandle();
        m_RealDevice->DestroyComputeConstantBuffers(count, real);
        for (unsigned int i = 0; i < count; i++)
            if (records[i] != nullptr)
                KORVI_DELETE(records[i], kMemGfxThread);
        return;
    }
    WriteCommand(kGfxCmd_DestroyComputeConstantBuffers);
    // Null records are counted and written too, so the reader has to accept a null pointer among
    // them. The records themselves are left for the worker.
    WriteGfxItem<uint32_t>(Stream(), count);
    for (unsigned int i = 0; i < count; i++)
        WriteGfxItem(Stream(), records[i]);
}

// The caller supplies the id, so there is no proxy to allocate and no answer to wait for; later
// commands name the buffer by the same id.
void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int flags)
{
    if (!m_Serialize)
        return m_RealDevice->CreateComputeBuffer(id, count, stride, flags);
    WriteCommand(kGfxCmd_CreateComputeBuffer);
    WriteGfxItem(Stream(), id);
    WriteGfxItem<uint32_t>(Stream(), count);
    WriteGfxItem<uint32_t>(Stream(), stride);
    WriteGfxItem<uint32_t>(Stream(), flags);
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID id)
{
    if (!m_Serialize)
        return m_RealDevice->DestroyComputeBuffer(id);
    WriteCommand(kGfxCmd_DestroyComputeBuffer);
    WriteGfxItem(Stream(), id);
}

void GfxDeviceClient::UpdateComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles, unsigned int dirtyMask, unsigned int dataSize,
    const uint8_t* data, const unsigned int* sizes, const unsigned int* offsets, const int* bindPoints)
{
    count = ClampComputeCount(count);
    if (!m_Serialize)
    {
        // The real device knows nothing of client records, so the handles are translated into a
        // local array first; an empty handle stays empty at its index.
        ConstantBufferHandle real[kGfxMaxComputeBuffers];
        for (unsigned int i = 0; i < count; i++)
        {
            ClientComputeConstantBuffer* record = AsClientConstantBuffer(handles[i]);
            real[i] = record != nullptr ? record->realBuffer : ConstantBufferHandle();
        }
        return m_RealDevice->UpdateComputeConstantBuffers(count, real, dirtyMask, dataSize, data, sizes, offsets, bindPoints);
    }
    WriteCommand(kGfxCmd_UpdateComputeConstantBuffers);
    WriteGfxItem<uint32_t>(Stream(), count);
    // The mask is passed on unread. Entries are written for the full count below, whatever bits
    // are set, so the reader finds entry i by its position.
    WriteGfxItem<uint32_t>(Stream(), dirtyMask);
    for (unsigned int i = 0; i < count; i++)
    {
        // The record goes into the stream and not its realBuffer, which the worker may not have
        // made yet at this point.
        WriteGfxItem(Stream(), AsClientConstantBuffer(handles[i]));
        WriteGfxItem<uint32_t>(Stream(), sizes[i]);
        WriteGfxItem<uint32_t>(Stream(), offsets[i]);
        WriteGfxItem<int32_t>(Stream(), bindPoints[i]);
    }
    // One data block serves all the buffers and comes after their entries. Without data its length
    // is 0, while the sizes and offsets above are still sent.
    const uint32_t length = data != nullptr ? dataSize : 0;
    WriteGfxItem<uint32_t>(Stream(), length);
    WriteGfxStreamedBlock(Stream(), data, length);
}

void GfxDeviceClient::UpdateComputeResources(unsigned int textureCount, const TextureID* textures, const TextureDimension* textureDims,
    const int* textureBindings, unsigned int samplerCount, const unsigned int* samplers, unsigned int bufferCount, const ComputeBufferID* buffers,
    const int* bufferBindings, const ComputeBufferCounter* bufferCounters, unsigned int targetCount, const ComputeBufferID* targetBuffers,
    const TextureID* targetTextures, const TextureDimension* targetDims, const unsigned int* targetBindings, const ComputeBufferCounter* targetCounters)
{
    // The four counts are limited separately and before the branch, so the real device gets the
    // same limits as the stream.
    textureCount = ClampComputeCount(textureCount);
    samplerCount = ClampComputeCount(samplerCount);
    bufferCount = ClampComputeCount(bufferCount);
    targetCount = ClampComputeCount(targetCount);
    if (!m_Serialize)
        return m_RealDevice->UpdateComputeResources(textureCount, textures, textureDims, textureBindings, samplerCount, samplers, bufferCount,
            buffers, bufferBindings, bufferCounters, targetCount, targetBuffers, targetTextures, targetDims, targetBindings, targetCounters);
    ThreadedStreamBuffer& stream = Stream();
    WriteCommand(kGfxCmd_UpdateComputeResources);
    // Each list is its count followed by its entries, field by field. Two textures, no sampler,
    // one buffer and no target give 2, two texture entries, 0, 1, one buffer entry, 0; a zero
    // count is still written, or the reader would lose its place.
    WriteGfxItem<uint32_t>(stream, textureCount);
    for (unsigned int i = 0; i < textureCount; i++)
    {
        WriteGfxItem(stream, textures[i]);
        WriteGfxItem<int32_t>(stream, textureDims[i]);
        WriteGfxItem<int32_t>(stream, textureBindings[i]);
    }
    WriteGfxItem<uint32_t>(stream, samplerCount);
    for (unsigned int i = 0; i < samplerCount; i++)
        WriteGfxItem<uint32_t>(stream, samplers[i]);
    WriteGfxItem<uint32_t>(stream, bufferCount);
    for (unsigned int i = 0; i < bufferCount; i++)
    {
        WriteGfxItem(stream, buffers[i]);
        WriteGfxItem<int32_t>(stream, bufferBindings[i]);
        WriteGfxItem(stream, bufferCounters[i]);
    }
    WriteGfxItem<uint32_t>(stream, targetCount);
    for (unsigned int i = 0; i < targetCount; i++)
    {
        // A target entry carries both a buffer id and a texture id, so both arrays need
        // targetCount elements even where one of the two is not used.
        WriteGfxItem(stream, targetBuffers[i]);
        WriteGfxItem(stream, targetTextures[i]);
        WriteGfxItem<int32_t>(stream, targetDims[i]);
        WriteGfxItem<uint32_t>(stream, targetBindings[i]);
        WriteGfxItem(stream, targetCounters[i]);
    }
}

void GfxDeviceClient::SetComputeProgram(ComputeProgramHandle handle)
{
    ClientComputeProgram* record = AsClientComputeProgram(handle);
    // The real program is looked up only when forwarding; a recorded command names the record,
    // because the real one may not exist yet.
    if (!m_Serialize)
        return m_RealDevice->SetComputeProgram(GetRealComputeProgram(record));
    WriteCommand(kGfxCmd_SetComputeProgram);
    WriteGfxItem(Stream(), record);
}

void GfxDeviceClient::DispatchComputeProgram(ComputeProgramHandle handle, unsigned int x, unsigned int y, unsigned int z)
{
    ClientComputeProgram* record = AsClientComputeProgram(handle);
    if (!m_Serialize)
        return m_RealDevice->DispatchComputeProgram(GetRealComputeProgram(record), x, y, z);
    WriteCommand(kGfxCmd_DispatchComputeProgram);
    WriteGfxItem(Stream(), record);
    WriteGfxItem<uint32_t>(Stream(), x);
    WriteGfxItem<uint32_t>(Stream(), y);
    WriteGfxItem<uint32_t>(Stream(), z);
}

void GfxDeviceClient::DispatchComputeProgram(ComputeProgramHandle handle, ComputeBufferID arguments, unsigned int offset)
{
    ClientComputeProgram* record = AsClientComputeProgram(handle);
    if (!m_Serialize)
        return m_RealDevice->DispatchComputeProgram(GetRealComputeProgram(record), arguments, offset);
    // The group counts come from a buffer here, so the items differ from the direct dispatch and
    // the reader needs another command to tell them apart.
    WriteCommand(kGfxCmd_DispatchComputeProgramIndirect);
    WriteGfxItem(Stream(), record);
    WriteGfxItem(Stream(), arguments);
    WriteGfxItem<uint32_t>(Stream(), offset);
}

void GfxDeviceClient::SendVRDeviceEvent(unsigned int eventID, unsigned int data)
{
    if (!m_Serialize)
        return m_RealDevice->SendVRDeviceEvent(eventID, data);
    WriteCommand(kGfxCmd_SendVRDeviceEvent);
    WriteGfxItem(Stream(), GfxCmdSendVRDeviceEvent{ eventID, data });
}

void GfxDeviceClient::AsyncResourceUpload(int timeSliceMs, int bufferSizeMB, TextureID texture)
{
    if (!m_Serialize)
        return m_RealDevice->AsyncResourceUpload(timeSliceMs, bufferSizeMB, texture);
    WriteCommand(kGfxCmd_AsyncResourceUpload);
    WriteGfxItem<int32_t>(Stream(), timeSliceMs);
    WriteGfxItem<int32_t>(Stream(), bufferSizeMB);
    WriteGfxItem(Stream(), texture);
    // Submitted at once so that the worker can begin the upload without waiting for a later
    // submit; this thread does not wait.
    SubmitCommands();
}

void GfxDeviceClient::SyncAsyncResourceUpload(TextureID texture, AsyncFence* fence, int timeSliceMs)
{
    if (!m_Serialize)
        return m_RealDevice->SyncAsyncResourceUpload(texture, fence, timeSliceMs);
    // The fence travels by value: it lives in the texture, which may be gone
    // before the render thread reads the command; (instruction, generation)
    // still names the upload then, and a recycled record reads completed.
    WriteCommand(kGfxCmd_SyncAsyncResourceUpload);
    WriteGfxItem(Stream(), texture);
    WriteGfxItem<uint8_t>(Stream(), fence != nullptr ? 1 : 0);
    // An empty fence is written even when there is none, so the item layout stays the same and the
    // byte before it tells whether the fence counts.
    WriteGfxItem(Stream(), fence != nullptr ? *fence : AsyncFence());
    WriteGfxItem<int32_t>(Stream(), timeSliceMs);
    // Submits but does not wait for a signal: the wait on the upload is left to the render thread.
    SubmitCommands();
}

// Skin poses are recorded whenever the client is threaded, also while the
// main thread holds the device: the worker made the real buffers.
GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    ThreadedGPUSkinPoseBuffer* proxy = KORVI_NEW(ThreadedGPUSkinPoseBuffer, kMemGfxThread)();
    // Tests m_Threaded where the compute calls test m_Serialize; the other skinning functions
    // below have to use the same test, or a buffer made on one path would be used on the other.
    if (!m_Threaded)
    {
        proxy->realBuffer = m_RealDevice->CreateGPUSkinPoseBuffer();
        return proxy;
    }
    WriteCommand(kGfxCmd_CreateGPUSkinPoseBuffer);
    WriteGfxItem(Stream(), proxy);
    SubmitCommands();
    return proxy;
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(buffer);
    if (!m_Threaded)
    {
        // A proxy whose real buffer was never made is still deleted, without a call to the real
        // device.
        if (proxy->realBuffer != nullptr)
            m_RealDevice->DeleteGPUSkinPoseBuffer(proxy->realBuffer);
        KORVI_DELETE(proxy, kMemGfxThread);
        return;
    }
    WriteCommand(kGfxCmd_DeleteGPUSkinPoseBuffer);
    // Ownership of the proxy passes on with the command; earlier skinning commands may still refer
    // to it, so it is not deleted here.
    WriteGfxItem(Stream(), proxy);
    SubmitCommands();
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount)
{
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(buffer);
    // Null poses or a count of zero or less become 0: five bones with null poses are treated as
    // none, so nothing is read through the pointer.
    const int count = boneCount > 0 && poses != nullptr ? boneCount : 0;
    // Kept on the proxy on both paths, so the client knows the bone count without asking the
    // worker.
    proxy->m_BoneCount = count;
    if (!m_Threaded)
        return m_RealDevice->UpdateSkinPoseBuffer(proxy->realBuffer, poses, count);
    WriteCommand(kGfxCmd_UpdateSkinPoseBuffer);
    WriteGfxItem(Stream(), proxy);
    WriteGfxItem<int32_t>(Stream(), count);
    // The matrices go into the stream here, after the count that tells the reader their size,
    // which is count times sizeof(Matrix4x4f).
    WriteBufferData(poses, static_cast<unsigned int>(count) * sizeof(Matrix4x4f), false);
    SubmitCommands();
}

void GfxDeviceClient::SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
    int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame)
{
    ThreadedBuffer* sourceProxy = static_cast<ThreadedBuffer*>(source.buffer);
    ThreadedBuffer* skinProxy = static_cast<ThreadedBuffer*>(skinBuffer);
    ThreadedGPUSkinPoseBuffer* poseProxy = static_cast<ThreadedGPUSkinPoseBuffer*>(poses);
    ThreadedBuffer* destProxy = static_cast<ThreadedBuffer*>(dest);
    if (!m_Threaded)
    {
        // The source holds a proxy, which the real device cannot use, so a second one is built
        // with the real buffer and the same stride. Null proxies are passed on as null.
        VertexStreamSource real;
        real.buffer = sourceProxy != nullptr ? sourceProxy->realBuffer : nullptr;
        real.stride = source.stride;
        return m_RealDevice->SkinOnGPU(real, skinProxy != nullptr ? skinProxy->realBuffer : nullptr,
            poseProxy != nullptr ? poseProxy->realBuffer : nullptr, destProxy != nullptr ? destProxy->realBuffer : nullptr,
            vertexCount, bonesPerVertex, channelMask, lastThisFrame);
    }
    WriteCommand(kGfxCmd_SkinOnGPU);
    // The source is copied with its proxy still inside, so whoever reads the record has to turn it
    // into the real buffer, as the branch above does.
    WriteGfxItem(Stream(), GfxCmdSkinOnGPU{ source, skinProxy, poseProxy, destProxy, vertexCount, bonesPerVertex, channelMask, lastThisFrame });
    SubmitCommands();
}
