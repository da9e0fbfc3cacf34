/*
 * Stands in for both ends of the threaded device in tests. One half takes graphics calls as a real
 * device would and turns them into log entries through Record, replacing addresses and bulk data
 * with null flags, running sums or creation-order numbers, so that two runs fed the same calls can
 * be compared. Bytes a test wants to inspect in full are copied into public vectors.
 * CreateTestRealDevice makes such a device and leaves it in LastTestRealDevice, where the test
 * finds it. The other half walks a command stream item by item, and must ask for the items in the
 * order and with the types they were written.
 */
#pragma once
// Test helpers of the threaded device: a real device that records what the
// null device leaves out (profile names, constant-buffer bytes, upload
// checksums) and can be slowed down, and a decoder that reads a client's
// command stream on the test's thread and checks each item's alignment.
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/threaded/GfxStreamItems.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/Thread.h"

// Some overrides replace the null device's method and just log; others also call it, so its own
// log entries and state stay in place. When adding one, log values that are equal between runs: a
// content sum or a null flag rather than an address.
class TestRealDevice : public GfxDeviceNull
{
public:
    void BeginProfileEvent(const char* name) override { Record("BeginProfileEvent", name); }
    void EndProfileEvent() override { Record("EndProfileEvent"); }
    void UpdateConstantBuffer(int id, unsigned int size, const void* data) override
    {
        Record("UpdateConstantBuffer", id, size, data);
        // The bytes are copied because the caller's block need not outlive the call. Null data
        // adds an empty entry instead of none, so entry n still belongs to call n, and the size
        // that was passed is found in the log.
        constants.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data != nullptr ? size : 0));
    }
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace) override
    {
        GfxDeviceNull::UploadTexture2D(texture, dimension, srcData, srcSize, width, height, format, mipCount, uploadFlags, usageMode, colorSpace);
        // The sum depends on order as well as content: bytes 1, 2 give 1 * 31 + 2 = 33, while 2, 1
        // give 63. Unsigned overflow wraps, so long uploads still give a repeatable value. A size
        // of zero leaves it at 0 without reading the source.
        uint64_t sum = 0;
        for (int i = 0; i < srcSize; i++)
            sum = sum * 31 + srcData[i];
        Record("UploadChecksum", sum);
    }
    void UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
        int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) override
    {
        uint64_t sum = 0;
        // Both factors are widened before multiplying, since 65536 bytes for each of 65536
        // elements would wrap to 0 in 32 bits and the loop would then sum nothing.
        for (uint64_t i = 0; i < static_cast<uint64_t>(elementSize) * static_cast<uint64_t>(depth); i++)
            sum = sum * 31 + srcData[i];
        Record("UploadTexture2DArray", texture.m_ID, elementSize, width, height, depth, format, mipCount, uploadFlags, colorSpace, sum);
    }
    void PresentFrame() override
    {
        // The delay comes before the base call, so a slow frame holds up the calling thread before
        // the present is handled. It lets a test make the device fall behind whoever feeds it.
        if (presentDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(presentDelayMs));
        GfxDeviceNull::PresentFrame();
    }
    void OnDeviceCreated(bool fromRenderThread) override { Record("OnDeviceCreated", fromRenderThread); }
    // With logDrawLayouts each draw also logs all it hands over, which the
    // null device leaves out: each stream's buffer (by its size) and stride,
    // every range, the declaration (by the layout the null device made it
    // for) and the channel assignments, into drawLayouts.
    void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override
    {
        // The null device handles the draw first, whatever the flag says, so switching the layouts
        // on adds to drawLayouts without changing what the base does.
        GfxDeviceNull::DrawBuffers(indexBuf, vertexStreams, vertexStreamCount, drawRanges, drawRangeCount, vertexDecl, channels);
        if (!logDrawLayouts)
            return;
        std::ostringstream out;
        // A missing buffer prints as -1, which can't be confused with an empty one of size 0. An
        // index buffer of 12 bytes and one stream of 96 bytes with stride 32 give "index 12 stream
        // 96/32".
        out << "index " << (indexBuf != nullptr ? static_cast<long long>(indexBuf->GetBufferSize()) : -1LL);
        for (int i = 0; i < vertexStreamCount; i++)
            out << " stream " << (vertexStreams[i].buffer != nullptr ? static_cast<long long>(vertexStreams[i].buffer->GetBufferSize()) : -1LL) << '/'
                << vertexStreams[i].stride;
        for (int i = 0; i < drawRangeCount; i++)
        {
            const DrawBuffersRange& r = drawRanges[i];
            out << " range " << static_cast<int>(r.topology) << ',' << r.firstIndexByte << ',' << r.indexCount << ',' << r.baseVertex << ','
                << r.firstVertex << ',' << r.vertexCount << ',' << r.instanceCount;
        }
        out << " decl";
        // The fields are cast to int because a byte-sized field would otherwise be printed as a
        // character. A null declaration prints "none" and is not looked up.
        if (vertexDecl == nullptr)
            out << " none";
        else
            for (const ChannelInfo& c : GfxDeviceNull::GetDeclarationChannels(vertexDecl).channels)
                out << ' ' << int(c.stream) << ':' << int(c.offset) << ':' << int(c.format) << ':' << int(c.dimension);
        out << " channels " << channels.GetTargetMap() << '/' << channels.GetSourceMap();
        // A source is printed for every target component, in component order, so the position in
        // the text tells which target a number belongs to.
        for (int component = 0; component < kVertexCompCount; component++)
            out << ' ' << static_cast<int>(channels.GetSourceForTarget(component));
        drawLayouts.push_back(out.str());
    }
    bool logDrawLayouts = false;
    std::vector<std::string> drawLayouts;
    // Logged by content: a copied sheet arrives as a sheet rebuilt from its bytes.
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override
    {
        // The vector has to be given the serialized size first, because SerializeTo writes into
        // storage the caller provides.
        std::vector<uint8_t> bytes(properties.GetSerializeSize());
        properties.SerializeTo(bytes.data());
        // This is a 32-bit FNV-1a hash: xor with the byte, then multiply. The start value is not
        // zero, so leading zero bytes change the result too, which the sums starting at 0
        // elsewhere in this class would miss.
        uint32_t hash = 2166136261u;
        for (uint8_t b : bytes)
            hash = (hash ^ b) * 16777619u;
        Record("SetShaderPropertiesCopied", properties.GetPropertyCount(), hash);
    }
    void SetShaderPropertiesShared(const ShaderPropertySheet& properties) override
    {
        // What is logged is whether somebody besides one holder has a reference to the sheet, not
        // the count itself, so further holders don't change the entry.
        Record("SetShaderPropertiesShared", properties.GetPropertyCount(), properties.GetRefCount() > 1);
    }
    void AddBatchStats(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, unsigned long long nanoseconds) override
    {
        // The nanoseconds are passed to the base but kept out of this entry, since a measured time
        // differs from run to run and would make equal call sequences look different.
        Record("AddBatchStats", type, primitives, vertices, batchedItems);
        GfxDeviceNull::AddBatchStats(type, primitives, vertices, batchedItems, nanoseconds);
    }
    void SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* buffers) override
    {
        GfxDeviceNull::SetShadersThreadable(programs, params, buffers);
        // There is one slot per shader stage even when a stage is unused, so the stage number is
        // the index. A stage without parameters or without a buffer keeps an empty vector. The
        // size comes from the parameters reading the prepared buffer, and the copy stays readable
        // after the caller reuses that buffer.
        std::vector<std::vector<uint8_t> > stages(kShaderTypeCount);
        for (int stage = 0; stage < kShaderTypeCount; stage++)
            if (params[stage] != nullptr && buffers[stage] != nullptr)
                stages[stage].assign(buffers[stage], buffers[stage] + params[stage]->GetPreparedValuesSize(buffers[stage]));
        shaderValues.push_back(stages);
    }

    // Texture copies, sparse textures, markers, VR events and asynchronous
    // uploads, which the null device leaves out of its log.
    void CopyTexture(TextureID src, TextureID dst) override { Record("CopyTexture", src.m_ID, dst.m_ID); }
    // The CopyTexture overloads are logged under different names, so a call that arrives through
    // the wrong overload shows up even if its leading arguments match.
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount) override
    {
        Record("CopyTextureElement", src.m_ID, srcElement, srcMip, srcMipCount, dst.m_ID, dstElement, dstMip, dstMipCount);
    }
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
        TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY) override
    {
        Record("CopyTextureRegion", src.m_ID, srcElement, srcMip, srcMipCount, srcX, srcY, srcWidth, srcHeight,
            dst.m_ID, dstElement, dstMip, dstMipCount, dstX, dstY);
    }
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, TextureFormat_t format, int mipCount,
        TextureColorSpace colorSpace) override
    {
        Record("CreateSparseTexture", texture.m_ID, width, height, format, mipCount, colorSpace);
        SparseTextureInfo info;
        // The tile size is derived from the arguments so that a test can check that the result
        // travels back to the caller: 256 by 256 gives tiles of 64 by 32. The divisors differ, so
        // swapped dimensions are noticed even for a square texture. The division truncates, so a
        // width below 4 gives 0.
        info.tileWidth = width / 4;
        info.tileHeight = height / 8;
        return info;
    }
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch) override
    {
        uint64_t sum = 0;
        // Null data skips the loop and gives a sum of 0, as zero bytes would; the null flag in the
        // entry keeps the two cases apart.
        for (int i = 0; srcData != nullptr && i < srcSize; i++)
            sum = sum * 31 + srcData[i];
        Record("UploadSparseTextureTile", texture.m_ID, tileX, tileY, mip, srcData != nullptr, srcSize, srcPitch, sum);
    }
    void InsertCustomMarker(int eventId) override { Record("InsertCustomMarker", eventId); }
    void InsertCustomMarkerCallback(void (*callback)(int), int eventId) override
    {
        Record("InsertCustomMarkerCallback", eventId);
        // The callback runs at once on the thread that called this method, after the entry is
        // logged. It is called unconditionally, so the caller must pass a valid function.
        callback(eventId);
    }
    void SendVRDeviceEvent(unsigned int eventID, unsigned int data) override { Record("SendVRDeviceEvent", eventID, data); }
    void AsyncResourceUpload(int timeSliceMs, int bufferSizeMB, TextureID texture) override
    {
        Record("AsyncResourceUpload", timeSliceMs, bufferSizeMB, texture.m_ID);
    }
    void SyncAsyncResourceUpload(TextureID texture, AsyncFence* fence, int timeSliceMs) override
    {
        // The fence is logged as present or absent, because its address would differ between runs.
        Record("SyncAsyncResourceUpload", texture.m_ID, fence != nullptr, timeSliceMs);
    }

    // Skin poses: a pose buffer of the test's own, the bones' bytes summed.
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override
    {
        Record("CreateGPUSkinPoseBuffer");
        // The buffer is allocated with plain new and must come back through
        // DeleteGPUSkinPoseBuffer, which uses the matching delete and accepts null.
        return new GPUSkinPoseBuffer();
    }
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override
    {
        Record("DeleteGPUSkinPoseBuffer", buffer != nullptr);
        delete buffer;
    }
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount) override
    {
        uint64_t sum = 0;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(poses);
        for (size_t i = 0; bytes != nullptr && i < sizeof(Matrix4x4f) * static_cast<size_t>(boneCount); i++)
            sum = sum * 31 + bytes[i];
        // The count is kept on the pose buffer because SkinOnGPU receives no bone count of its own
        // and asks the buffer for it. An update must therefore come before the skinning that
        // relies on it.
        if (buffer != nullptr)
            buffer->m_BoneCount = boneCount;
        Record("UpdateSkinPoseBuffer", buffer != nullptr, boneCount, sum);
    }
    void SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
        int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame) override
    {
        // A missing pose buffer logs -1 bones, distinct from a buffer holding 0 bones.
        Record("SkinOnGPU", source.buffer != nullptr, source.stride, skinBuffer != nullptr, poses != nullptr ? poses->GetBoneCount() : -1,
            dest != nullptr, vertexCount, bonesPerVertex, channelMask, lastThisFrame);
    }

    // Compute: programs and constant buffers are numbered handles in order
    // of creation, so two devices fed the same calls log the same handles.
    void SetComputeBufferData(ComputeBufferID id, const void* data, unsigned int size) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uint64_t sum = 0;
        for (unsigned int i = 0; bytes != nullptr && i < size; i++)
            sum = sum * 31 + bytes[i];
        Record("SetComputeBufferData", id.m_ID, size, sum);
    }
    void GetComputeBufferData(ComputeBufferID id, void* dest, unsigned int size) override
    {
        Record("GetComputeBufferData", id.m_ID, size);
        uint8_t* bytes = static_cast<uint8_t*>(dest);
        // The bytes count up from the buffer's id, so the caller can tell which buffer answered
        // and whether the whole range was filled: id 5 and size 4 give 5, 6, 7, 8. Values wrap at
        // 256, so id 254 gives 254, 255, 0, 1.
        for (unsigned int i = 0; i < size; i++)
            bytes[i] = static_cast<uint8_t>(id.m_ID + i);
    }
    void SetComputeBufferCounterValue(ComputeBufferID id, unsigned int value) override { Record("SetComputeBufferCounterValue", id.m_ID, value); }
    void CopyComputeBufferCount(ComputeBufferID src, ComputeBufferID dst, unsigned int offset) override
    {
        Record("CopyComputeBufferCount", src.m_ID, dst.m_ID, offset);
    }
    void SetRandomWriteTargetTexture(int index, TextureID id) override { Record("SetRandomWriteTargetTexture", index, id.m_ID); }
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID id) override { Record("SetRandomWriteTargetBuffer", index, id.m_ID); }
    void ClearRandomWriteTargets() override { Record("ClearRandomWriteTargets"); }
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, unsigned int size) override
    {
        uint64_t sum = 0;
        for (unsigned int i = 0; code != nullptr && i < size; i++)
            sum = sum * 31 + code[i];
        Record("CreateComputeProgram", size, sum);
        // The handle is a number stored in a pointer and must not be dereferenced. The counter is
        // raised before use, so the first handle is 1 and not null. Constant buffers draw from the
        // same counter: one program followed by two constant buffers get 1, 2 and 3.
        return ComputeProgramHandle(reinterpret_cast<void*>(static_cast<uintptr_t>(++computeHandles)));
    }
    void DestroyComputeProgram(ComputeProgramHandle& handle) override
    {
        // The entry is made before Reset, because the handle is the caller's own object and its
        // number has to be read while it is still there.
        Record("DestroyComputeProgram", reinterpret_cast<uintptr_t>(handle.object));
        handle.Reset();
    }
    void ResolveComputeProgramResources(ComputeProgramHandle handle, ComputeShaderKernel& kernel, std::vector<ComputeShaderCB>& constantBuffers,
        std::vector<ComputeShaderParam>& params, bool flag) override
    {
        (void)constantBuffers;
        (void)params;
        Record("ResolveComputeProgramResources", reinterpret_cast<uintptr_t>(handle.object), flag);
        // The kernel is opaque here: the caller hands an int to see it written.
        *reinterpret_cast<int*>(&kernel) = 77;
    }
    void CreateComputeConstantBuffers(unsigned int count, const unsigned int* sizes, ConstantBufferHandle* outHandles) override
    {
        // One entry per buffer, with its index, ties each size to the handle made for it. A count
        // of 0 logs nothing and touches neither array.
        for (unsigned int i = 0; i < count; i++)
        {
            Record("CreateComputeConstantBuffers", i, sizes[i]);
            outHandles[i] = ConstantBufferHandle(reinterpret_cast<void*>(static_cast<uintptr_t>(++computeHandles)));
        }
    }
    void DestroyComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles) override
    {
        // The handles are logged but left as they are, unlike in DestroyComputeProgram, which
        // resets the caller's handle.
        for (unsigned int i = 0; i < count; i++)
            Record("DestroyComputeConstantBuffers", i, reinterpret_cast<uintptr_t>(handles[i].object));
    }
    void CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int flags) override
    {
        Record("CreateComputeBuffer", id.m_ID, count, stride, flags);
    }
    void DestroyComputeBuffer(ComputeBufferID id) override { Record("DestroyComputeBuffer", id.m_ID); }
    void UpdateComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles, unsigned int dirtyMask, unsigned int dataSize,
        const uint8_t* data, const unsigned int* sizes, const unsigned int* offsets, const int* bindPoints) override
    {
        // The data of all the buffers is summed as one block of dataSize bytes. The entries that
        // follow give each buffer's size and offset, so a wrong split is visible even when the
        // block itself is right.
        uint64_t sum = 0;
        for (unsigned int i = 0; data != nullptr && i < dataSize; i++)
            sum = sum * 31 + data[i];
        Record("UpdateComputeConstantBuffers", count, dirtyMask, dataSize, sum);
        for (unsigned int i = 0; i < count; i++)
            Record("UpdateComputeConstantBuffer", reinterpret_cast<uintptr_t>(handles[i].object), sizes[i], offsets[i], bindPoints[i]);
    }
    void UpdateComputeResources(unsigned int textureCount, const TextureID* textures, const TextureDimension* textureDims, const int* textureBindings,
        unsigned int samplerCount, const unsigned int* samplers, unsigned int bufferCount, const ComputeBufferID* buffers, const int* bufferBindings,
        const ComputeBufferCounter* bufferCounters, unsigned int targetCount, const ComputeBufferID* targetBuffers, const TextureID* targetTextures,
        const TextureDimension* targetDims, const unsigned int* targetBindings, const ComputeBufferCounter* targetCounters) override
    {
        // The four counts go first, so a reader of the log knows how many entries of each kind
        // follow. The arrays of one kind run in parallel and must hold at least that many
        // elements; with a count of 0 they are not read.
        Record("UpdateComputeResources", textureCount, samplerCount, bufferCount, targetCount);
        for (unsigned int i = 0; i < textureCount; i++)
            Record("ComputeTexture", textures[i].m_ID, textureDims[i], textureBindings[i]);
        for (unsigned int i = 0; i < samplerCount; i++)
            Record("ComputeSampler", samplers[i]);
        for (unsigned int i = 0; i < bufferCount; i++)
            Record("ComputeBuffer", buffers[i].m_ID, bufferBindings[i], bufferCounters[i].bindIndex, bufferCounters[i].offset);
        for (unsigned int i = 0; i < targetCount; i++)
            Record("ComputeTarget", targetBuffers[i].m_ID, targetTextures[i].m_ID, targetDims[i], targetBindings[i],
                targetCounters[i].bindIndex, targetCounters[i].offset);
    }
    void SetComputeProgram(ComputeProgramHandle handle) override { Record("SetComputeProgram", reinterpret_cast<uintptr_t>(handle.object)); }
    void DispatchComputeProgram(ComputeProgramHandle handle, unsigned int x, unsigned int y, unsigned int z) override
    {
        Record("DispatchComputeProgram", reinterpret_cast<uintptr_t>(handle.object), x, y, z);
    }
    void DispatchComputeProgram(ComputeProgramHandle handle, ComputeBufferID arguments, unsigned int offset) override
    {
        Record("DispatchComputeProgramIndirect", reinterpret_cast<uintptr_t>(handle.object), arguments.m_ID, offset);
    }

    // Notes the thread that made it and the size of its code.
    GpuProgram* CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output) override;

    // One entry per UpdateConstantBuffer call, in call order.
    std::vector<std::vector<uint8_t> > constants;
    // Per SetShadersThreadable, each stage's prepared values.
    std::vector<std::vector<std::vector<uint8_t> > > shaderValues;
    // Milliseconds PresentFrame sleeps; zero or less means no sleep.
    int presentDelayMs = 0;
    // The last number handed out as a compute handle, shared by programs and constant buffers.
    uintptr_t computeHandles = 0;
};

// A program that runs as the given stage type.
class TestGpuProgram : public GpuProgram
{
public:
    explicit TestGpuProgram(int implType) { m_ImplType = implType; }
};

// Defined outside the class because it constructs TestGpuProgram, which is declared after the
// device.
inline GpuProgram* TestRealDevice::CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output)
{
    (void)output;
    // The thread is logged because creation may be carried out on either side of the threaded
    // device. "render" stands for whichever thread is not the main one.
    Record("CreateGpuProgram", type, static_cast<unsigned int>(source.size()), Thread::CurrentThreadIsMainThread() ? "main" : "render");
    // The source is not compiled: the program just takes on the requested type, so arbitrary bytes
    // can serve as code in a test.
    return KORVI_NEW(TestGpuProgram, kMemShader)(type);
}

// The real device the creation seam made last (tests make one at a time).
inline TestRealDevice*& LastTestRealDevice()
{
    // The function returns a reference to this pointer, so the same call serves for reading and
    // for assigning. It is null until the first device is made and does not own the device, so it
    // must not be used once that device is destroyed.
    static TestRealDevice* s_Last = nullptr;
    return s_Last;
}

// Neither argument changes what is made. A second call overwrites the stored pointer, and the
// earlier device can then no longer be reached through it.
inline GfxDevice* CreateTestRealDevice(GfxDeviceRenderer renderer, unsigned int flags)
{
    (void)renderer;
    (void)flags;
    LastTestRealDevice() = KORVI_NEW(TestRealDevice, kMemGfxDevice)();
    return LastTestRealDevice();
}

// Reads a stream written on the same thread, checking what each item is.
class GfxStreamDecoder
{
public:
    // Keeps a reference, so the stream must outlive the decoder. Reading consumes the stream: an
    // item can't be decoded twice.
    explicit GfxStreamDecoder(ThreadedStreamBuffer& stream) : m_Stream(stream) {}

    template<typename T>
    T Item()
    {
        // The alignment comes from the same function the writer uses, so both skip the same
        // padding. After a 4-byte item at offset 0, an 8-aligned item is looked for at offset 8,
        // not 4.
        const void* p = m_Stream.GetReadDataPointer(sizeof(T), GfxItemAlignment<T>());
        CheckAlignment(p, GfxItemAlignment<T>());
        T value;
        // The value is copied out, so it stays valid after the stream's space is reused.
        memcpy(&value, p, sizeof(T));
        return value;
    }
    uint32_t Command() { return Item<uint32_t>(); }
    bool Bool()
    {
        const uint32_t word = Item<uint32_t>();
        // The reader in production looks at the low byte alone, so this stricter check catches
        // leftovers that it would ignore: a word of 0x100 reads as false but fails here.
        EXPECT_EQ(word & 0xFFFFFF00u, 0u) << "a lone bool's other bytes are zero";
        return (word & 0xFF) != 0;
    }
    std::vector<uint8_t> Inline(uint32_t size)
    {
        // The size must be exactly the one written, since the stream holds nothing to check it
        // against and the next item starts after it, rounded up to 4: a block of 5 bytes takes up
        // 8.
        const uint8_t* p = static_cast<const uint8_t*>(m_Stream.GetReadDataPointer(size, 4));
        CheckAlignment(p, 4);
        return std::vector<uint8_t>(p, p + size);
    }
    std::vector<uint8_t> Streamed(uint32_t size)
    {
        std::vector<uint8_t> data(size);
        // The chunk size has to equal the writer's, or the reads fall out of step with the chunks:
        // 10000 bytes come as 4096, 4096 and 1808.
        m_Stream.ReadStreamingData(data.data(), size, 4, kGfxStreamChunkSize);
        return data;
    }
    std::string Text()
    {
        // The length includes the NUL: "abc" is stored as 4 and four bytes, an empty text as 1 and
        // a single NUL. The string built below stops at the first NUL.
        const uint32_t length = Item<uint32_t>();
        std::vector<uint8_t> bytes = Inline(length);
        EXPECT_EQ(bytes.back(), 0) << "a text ends with its NUL";
        return std::string(reinterpret_cast<const char*>(bytes.data()));
    }
    // Distance from the start of the ring, so the pointer must lie inside the stream's buffer.
    uint32_t Offset(const void* p) const { return static_cast<uint32_t>(static_cast<const char*>(p) - m_Stream.GetBuffer()); }
    // Checked after the last expected command, this shows that the test read as many items as the
    // client wrote.
    bool AtEnd() const { return !m_Stream.HasDataToRead(); }

private:
    // Alignment is measured from the start of the ring, not from address 0, because that is how
    // the stream places items: offset 12 passes for 4 but fails for 8. The helper must return
    // void, since ASSERT_NE leaves the function with a plain return.
    void CheckAlignment(const void* p, uint32_t alignment)
    {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Offset(p) % alignment, 0u) << "item at " << Offset(p);
    }
    ThreadedStreamBuffer& m_Stream;
};
