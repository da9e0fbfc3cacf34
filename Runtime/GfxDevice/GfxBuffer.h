#pragma once
// The device buffer base. Devices derive their vertex and index buffers from
// it; the base only carries what the live-buffer lists and their statistics
// read. A buffer is listed once a device passes it to OnCreateBuffer.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxBuffer
{
public:
    GfxBuffer(GfxBufferTarget target) : m_Target(target) {}
    virtual ~GfxBuffer() {}
    virtual bool IsLost() const { return false; }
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

private:
    friend class GfxDevice;
    GfxBuffer* m_Next = nullptr;
    GfxBuffer* m_Prev = nullptr;
    GfxBufferTarget m_Target;
    GfxBufferMode m_Mode = kGfxBufferModeImmutable;
    GfxBufferLabel m_Label = kGfxBufferLabelDefault;
    uint32_t m_Size = 0;
};
