#pragma once
// Test helpers of the threaded device: a real device that records what the
// null device leaves out (profile names, constant-buffer bytes, upload
// checksums) and can be slowed down, and a decoder that reads a client's
// command stream on the test's thread and checks each item's alignment.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/threaded/GfxStreamItems.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/Thread.h"

class TestRealDevice : public GfxDeviceNull
{
public:
    void BeginProfileEvent(const char* name) override { Record("BeginProfileEvent", name); }
    void EndProfileEvent() override { Record("EndProfileEvent"); }
    void UpdateConstantBuffer(int id, unsigned int size, const void* data) override
    {
        Record("UpdateConstantBuffer", id, size, data);
        constants.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data != nullptr ? size : 0));
    }
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace) override
    {
        GfxDeviceNull::UploadTexture2D(texture, dimension, srcData, srcSize, width, height, format, mipCount, uploadFlags, usageMode, colorSpace);
        uint64_t sum = 0;
        for (int i = 0; i < srcSize; i++)
            sum = sum * 31 + srcData[i];
        Record("UploadChecksum", sum);
    }
    void UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
        int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) override
    {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < static_cast<uint64_t>(elementSize) * static_cast<uint64_t>(depth); i++)
            sum = sum * 31 + srcData[i];
        Record("UploadTexture2DArray", texture.m_ID, elementSize, width, height, depth, format, mipCount, uploadFlags, colorSpace, sum);
    }
    void PresentFrame() override
    {
        if (presentDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(presentDelayMs));
        GfxDeviceNull::PresentFrame();
    }
    void OnDeviceCreated(bool fromRenderThread) override { Record("OnDeviceCreated", fromRenderThread); }
    // Logged by content: a copied sheet arrives as a sheet rebuilt from its bytes.
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override
    {
        std::vector<uint8_t> bytes(properties.GetSerializeSize());
        properties.SerializeTo(bytes.data());
        uint32_t hash = 2166136261u;
        for (uint8_t b : bytes)
            hash = (hash ^ b) * 16777619u;
        Record("SetShaderPropertiesCopied", properties.GetPropertyCount(), hash);
    }
    void SetShaderPropertiesShared(const ShaderPropertySheet& properties) override
    {
        Record("SetShaderPropertiesShared", properties.GetPropertyCount(), properties.GetRefCount() > 1);
    }
    void AddBatchStats(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, unsigned long long nanoseconds) override
    {
        Record("AddBatchStats", type, primitives, vertices, batchedItems);
        GfxDeviceNull::AddBatchStats(type, primitives, vertices, batchedItems, nanoseconds);
    }
    void SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* buffers) override
    {
        GfxDeviceNull::SetShadersThreadable(programs, params, buffers);
        std::vector<std::vector<uint8_t> > stages(kShaderTypeCount);
        for (int stage = 0; stage < kShaderTypeCount; stage++)
            if (params[stage] != nullptr && buffers[stage] != nullptr)
                stages[stage].assign(buffers[stage], buffers[stage] + params[stage]->GetPreparedValuesSize(buffers[stage]));
        shaderValues.push_back(stages);
    }

    // Notes the thread that made it and the size of its code.
    GpuProgram* CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output) override;

    std::vector<std::vector<uint8_t> > constants;
    // Per SetShadersThreadable, each stage's prepared values.
    std::vector<std::vector<std::vector<uint8_t> > > shaderValues;
    int presentDelayMs = 0;
};

// A program that runs as the given stage type.
class TestGpuProgram : public GpuProgram
{
public:
    explicit TestGpuProgram(int implType) { m_ImplType = implType; }
};

inline GpuProgram* TestRealDevice::CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output)
{
    (void)output;
    Record("CreateGpuProgram", type, static_cast<unsigned int>(source.size()), Thread::CurrentThreadIsMainThread() ? "main" : "render");
    return KORVI_NEW(TestGpuProgram, kMemShader)(type);
}

// The real device the creation seam made last (tests make one at a time).
inline TestRealDevice*& LastTestRealDevice()
{
    static TestRealDevice* s_Last = nullptr;
    return s_Last;
}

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
    explicit GfxStreamDecoder(ThreadedStreamBuffer& stream) : m_Stream(stream) {}

    template<typename T>
    T Item()
    {
        const void* p = m_Stream.GetReadDataPointer(sizeof(T), GfxItemAlignment<T>());
        CheckAlignment(p, GfxItemAlignment<T>());
        T value;
        memcpy(&value, p, sizeof(T));
        return value;
    }
    uint32_t Command() { return Item<uint32_t>(); }
    bool Bool()
    {
        const uint32_t word = Item<uint32_t>();
        EXPECT_EQ(word & 0xFFFFFF00u, 0u) << "a lone bool's other bytes are zero";
        return (word & 0xFF) != 0;
    }
    std::vector<uint8_t> Inline(uint32_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(m_Stream.GetReadDataPointer(size, 4));
        CheckAlignment(p, 4);
        return std::vector<uint8_t>(p, p + size);
    }
    std::vector<uint8_t> Streamed(uint32_t size)
    {
        std::vector<uint8_t> data(size);
        m_Stream.ReadStreamingData(data.data(), size, 4, kGfxStreamChunkSize);
        return data;
    }
    std::string Text()
    {
        const uint32_t length = Item<uint32_t>();
        std::vector<uint8_t> bytes = Inline(length);
        EXPECT_EQ(bytes.back(), 0) << "a text ends with its NUL";
        return std::string(reinterpret_cast<const char*>(bytes.data()));
    }
    uint32_t Offset(const void* p) const { return static_cast<uint32_t>(static_cast<const char*>(p) - m_Stream.GetBuffer()); }
    bool AtEnd() const { return !m_Stream.HasDataToRead(); }

private:
    void CheckAlignment(const void* p, uint32_t alignment)
    {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Offset(p) % alignment, 0u) << "item at " << Offset(p);
    }
    ThreadedStreamBuffer& m_Stream;
};
