#include "Runtime/GfxDevice/GfxDevice.h"
#include <cstdlib>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    NullGfxDevice* s_Device = nullptr;
    GfxDisplayContext s_DisplayContext;
}

void NullGfxDevice::BeginFrame()
{
    Record("BeginFrame");
    m_InsideFrame = true;
}

void NullGfxDevice::EndFrame()
{
    Record("EndFrame");
    m_InsideFrame = false;
}

void NullGfxDevice::PresentFrame()
{
    Record("PresentFrame");
    m_PresentCount++;
}

bool NullGfxDevice::HandleInvalidState()
{
    Record("HandleInvalidState");
    if (m_RecoverOnHandle)
        m_Valid = true;
    return m_Valid;
}

void NullGfxDevice::Clear(int flags, const ColorRGBAf& color, float depth, int stencil)
{
    (void)flags;
    (void)color;
    (void)depth;
    (void)stencil;
    Record("Clear");
}

void SetGfxDisplayContext(const GfxDisplayContext& context)
{
    s_DisplayContext = context;
}

bool InitializeGfxDevice(unsigned flags)
{
    (void)flags;
    GlobalCallbacks::Get().beforeInitializeEngineGraphics.Invoke();
    if (s_DisplayContext.create != nullptr && !s_DisplayContext.create())
        return false;
    s_Device = new NullGfxDevice();
    return true;
}

void DestroyGfxDevice()
{
    delete s_Device;
    s_Device = nullptr;
    if (s_DisplayContext.destroy != nullptr)
        s_DisplayContext.destroy();
}

bool IsGfxDevice()
{
    return s_Device != nullptr;
}

GfxDevice& GetGfxDevice()
{
    if (s_Device == nullptr)
    {
        printf_console("No graphics device\n");
        abort();
    }
    return *s_Device;
}

NullGfxDevice* GetNullGfxDevice()
{
    return s_Device;
}
