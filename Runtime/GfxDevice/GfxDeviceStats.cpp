/*
 * Gathers a device's frame counters and passes them between GfxDeviceStats objects. Batches and
 * used textures count only between BeginFrameStats and one of the two End calls, which stops
 * collecting and adds the elapsed time to the client or the render total. ResetFrame clears
 * counters and times but keeps the screen parameters, the frame start and the collecting state.
 */
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include <algorithm>
#include "Runtime/Profiler/MemoryProfiler.h"

void GfxDeviceStats::AddBatch(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, uint64_t nanoseconds)
{
    if (!m_Collecting)
        return;
    // The time goes into the dynamic counters only; for the other types it is ignored. A type
    // without a case changes nothing.
    switch (type)
    {
        case kGfxBatchStatic:
            m_Draw.staticBatches++;
            m_Draw.staticBatchedCalls += batchedItems;
            m_Draw.staticBatchedPrimitives += primitives;
            m_Draw.staticBatchedVertices += vertices;
            break;
        case kGfxBatchDynamic:
            m_Draw.dynamicBatches++;
            m_Draw.dynamicBatchedCalls += batchedItems;
            m_Draw.dynamicBatchingTimeNs += nanoseconds;
            m_Draw.dynamicBatchedPrimitives += primitives;
            m_Draw.dynamicBatchedVertices += vertices;
            break;
        case kGfxBatchInstanced:
            m_Draw.instancedBatches++;
            m_Draw.instancedBatchedCalls += batchedItems;
            m_Draw.instancedPrimitives += primitives;
            m_Draw.instancedVertices += vertices;
            break;
    }
}

void GfxDeviceStats::AddUsedTexture(TextureID id)
{
    // A set, so a texture used by many draws counts once until the next
    // AccumulateUsedTextureUsage.
    if (m_Collecting)
        m_Draw.usedTextures.insert(id);
}

void GfxDeviceStats::AccumulateUsedTextureUsage()
{
    // Since the set is emptied below, a texture used both before and after this call counts twice.
    // Without a memory profiler the count still grows while the bytes stay put.
    m_Draw.usedTextureCount += static_cast<int32_t>(m_Draw.usedTextures.size());
    if (MemoryProfiler::s_MemoryProfiler != nullptr)
        for (TextureID id : m_Draw.usedTextures)
            m_Draw.usedTextureBytes += static_cast<int64_t>(MemoryProfiler::s_MemoryProfiler->GetRelatedIDMemorySize(id.m_ID));
    m_Draw.usedTextures.clear();
}

void GfxDeviceStats::SetScreenParams(int width, int height, int backBytes, int frontBytes, int depthBytes, int antiAliasing)
{
    m_Screen.width = width;
    m_Screen.height = height;
    // A negative value keeps the earlier one; width and height are taken as given.
    if (backBytes >= 0)
        m_Screen.backBytesPerPixel = backBytes;
    if (frontBytes >= 0)
        m_Screen.frontBytesPerPixel = frontBytes;
    if (depthBytes >= 0)
        m_Screen.depthBytesPerPixel = depthBytes;
    if (antiAliasing >= 0)
        m_Screen.antiAliasing = antiAliasing;
    // 64-bit: a 4K back buffer with 8x samples passes 32 bits.
    const int64_t samples = std::max(m_Screen.antiAliasing, 1);
    // The front buffer counts once, back and depth once per sample: 100 x 10 with front 2, back 4,
    // depth 4 and 4 samples is 1000 * (2 + 8 * 4) = 34000 bytes.
    m_Screen.screenBytes = static_cast<int64_t>(width) * height *
        (m_Screen.frontBytesPerPixel + (m_Screen.backBytesPerPixel + m_Screen.depthBytesPerPixel) * samples);
}

void GfxDeviceStats::BeginFrameStats(double now)
{
    m_Collecting = true;
    m_FrameStart = now;
}

void GfxDeviceStats::EndClientFrameStats(double now)
{
    m_Collecting = false;
    // Subtracted as double and narrowed afterwards, so a large clock value does not swallow a
    // short frame.
    m_ClientFrameTime += static_cast<float>(now - m_FrameStart);
}

void GfxDeviceStats::EndRenderFrameStats(double now)
{
    m_Collecting = false;
    m_RenderFrameTime += static_cast<float>(now - m_FrameStart);
}

void GfxDeviceStats::ResetFrame()
{
    m_State = StateStats();
    m_Draw = DrawStats();
    m_Client = ClientStats();
    for (int32_t& v : m_FrameBlock)
        v = 0;
    m_ClientFrameTime = 0.0f;
    m_RenderFrameTime = 0.0f;
}

void GfxDeviceStats::CopyAllDrawStats(const GfxDeviceStats& other)
{
    m_Draw = other.m_Draw;
    m_State = other.m_State;
    m_RenderFrameTime = other.m_RenderFrameTime;
    for (int i = 0; i < 16; i++)
        m_FrameBlock[i] = other.m_FrameBlock[i];
}

void GfxDeviceStats::CopyClientStats(const GfxDeviceStats& other)
{
    m_Client = other.m_Client;
    m_ClientFrameTime = other.m_ClientFrameTime;
}

void GfxDeviceStats::CopyDrawAndClientStats(const GfxDeviceStats& other)
{
    // Unlike CopyAllDrawStats, this leaves the state counters, the frame block and the times
    // alone.
    m_Draw = other.m_Draw;
    m_Client = other.m_Client;
}
