#pragma once
// Frame statistics of a device. The device layer resets, copies and adds to
// them; the concrete device and the profiler give the plain counters their
// meaning.
#include <cstdint>
#include <set>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDeviceStats
{
public:
    struct StateStats
    {
        int32_t counters[5] = {};
    };
    struct DrawStats
    {
        int32_t calls = 0, triangles = 0, vertices = 0, setPassCalls_unused = 0, batches = 0;
        int32_t dynamicBatches = 0, dynamicBatchedCalls = 0, dynamicBatchedPrimitives = 0, dynamicBatchedVertices = 0;
        int32_t staticBatches = 0, staticBatchedCalls = 0, staticBatchedPrimitives = 0, staticBatchedVertices = 0;
        int32_t instancedBatches = 0, instancedBatchedCalls = 0, instancedPrimitives = 0, instancedVertices = 0;
        int32_t setPassCalls = 0;
        int64_t reserved64 = 0;
        uint64_t dynamicBatchingTimeNs = 0;
        int32_t usedTextureCount = 0;
        int64_t usedTextureBytes = 0;
        std::set<TextureID> usedTextures;
    };
    struct ClientStats
    {
        int32_t commands = 0;
        int64_t bytes = 0, waits = 0;
    };
    struct ScreenParams
    {
        int width = 0, height = 0, frontBytesPerPixel = 0, backBytesPerPixel = 0, depthBytesPerPixel = 0, antiAliasing = 0;
        int64_t screenBytes = 0;
    };

    virtual ~GfxDeviceStats() {}

    void AddBatch(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, uint64_t nanoseconds);
    void AddSetPass() { m_Draw.setPassCalls++; }
    // One draw call; newBatch counts the first draw of a batch.
    void AddDrawCall(int primitives, int vertices, bool newBatch)
    {
        m_Draw.calls++;
        m_Draw.triangles += primitives;
        m_Draw.vertices += vertices;
        if (newBatch)
            m_Draw.batches++;
    }
    void AddUsedTexture(TextureID id);
    // Adds the used set to the counters and empties it.
    void AccumulateUsedTextureUsage();
    void SetScreenParams(int width, int height, int backBytes, int frontBytes, int depthBytes, int antiAliasing);

    void BeginFrameStats(double now);
    void EndClientFrameStats(double now);
    void EndRenderFrameStats(double now);
    void ResetFrame();
    void ResetClientStats() { m_Client = ClientStats(); }
    bool IsCollecting() const { return m_Collecting; }

    void CopyAllDrawStats(const GfxDeviceStats& other);
    void CopyClientStats(const GfxDeviceStats& other);
    // Draw and client statistics only (the saved set of a device).
    void CopyDrawAndClientStats(const GfxDeviceStats& other);

    const DrawStats& GetDrawStats() const { return m_Draw; }
    const StateStats& GetStateStats() const { return m_State; }
    const ClientStats& GetClientStats() const { return m_Client; }
    const ScreenParams& GetScreenParams() const { return m_Screen; }
    float GetClientFrameTime() const { return m_ClientFrameTime; }
    float GetRenderFrameTime() const { return m_RenderFrameTime; }

private:
    StateStats m_State;
    DrawStats m_Draw;
    ClientStats m_Client;
    ScreenParams m_Screen;
    int32_t m_FrameBlock[16] = {};
    double m_FrameStart = 0.0;
    float m_ClientFrameTime = 0.0f;
    float m_RenderFrameTime = 0.0f;
    bool m_Collecting = false;
};
