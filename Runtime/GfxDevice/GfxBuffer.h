#pragma once
// The device buffer base. Devices derive their vertex and index buffers from
// it; the base only carries what the live-buffer lists and their statistics
// read. A buffer is listed once a device passes it to OnCreateBuffer.
#include <atomic>
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxBuffer
{
public:
    GfxBuffer(GfxBufferTarget target) : m_Target(target) {}
    virtual ~GfxBuffer() {}
    virtual bool IsLost() const { return false; }
    // Counts every buffer that became lost (from 1 up), so that a holder of
    // buffers that found none lost at one count need not ask each of them
    // again until the count moves: losing a buffer is rare, drawing is not.
    static uint32_t GetLostGeneration() { return s_LostGeneration.load(std::memory_order_acquire); }
    // Drops the contents of a dynamic buffer (after a lost context).
    virtual void Reset() {}

    GfxBufferTarget GetTarget() const { return m_Target; }
    GfxBufferMode GetMode() const { return m_Mode; }
    GfxBufferLabel GetLabel() const { return m_Label; }
    uint32_t GetBufferSize() const { return m_Size; }
    void SetDescription(GfxBufferMode mode, GfxBufferLabel label, uint32_t size)
    {
        m_Mode = mode;
        m_Label = label;
        m_Size = size;
    }

protected:
    // Every IsLost override calls this when its buffer becomes lost.
    static void CountBufferLost() { s_LostGeneration.fetch_add(1, std::memory_order_acq_rel); }

private:
    friend class GfxDevice;
    static inline std::atomic<uint32_t> s_LostGeneration{1};
    GfxBuffer* m_Next = nullptr;
    GfxBuffer* m_Prev = nullptr;
    GfxBufferTarget m_Target;
    GfxBufferMode m_Mode = kGfxBufferModeImmutable;
    GfxBufferLabel m_Label = kGfxBufferLabelDefault;
    uint32_t m_Size = 0;
};
