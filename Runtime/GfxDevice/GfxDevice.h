#pragma once
// The graphics device as the player host drives it: frames, presenting,
// clearing, validity (a lost device) and the present mode. Main thread only.
//
// Until the GLES device exists, InitializeGfxDevice makes a NullGfxDevice: it
// draws nothing and records every call, with a settable present mode and
// validity, so the frame and shutdown sequences can be checked through it.
#include <string>
#include <vector>
#include "Runtime/Math/Color.h"

enum GfxClearFlags
{
    kGfxClearColor = 1,
    kGfxClearDepth = 2,
    kGfxClearStencil = 4,
    kGfxClearAll = kGfxClearColor | kGfxClearDepth | kGfxClearStencil
};

// 0: the frame drawn in one loop is presented at the start of the next (GLES);
// 1: presented right after drawing.
enum GfxPresentMode { kPresentBeforeUpdate = 0, kPresentAfterDraw = 1 };

class GfxDevice
{
public:
    virtual ~GfxDevice() {}

    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual bool IsInsideFrame() const = 0;
    virtual void PresentFrame() = 0;
    virtual bool IsValidState() const = 0;
    // Tries to recover a lost device; true when it is usable again.
    virtual bool HandleInvalidState() = 0;
    virtual void Clear(int flags, const ColorRGBAf& color, float depth, int stencil) = 0;
    virtual GfxPresentMode GetPresentMode() const = 0;
    virtual void FinishRendering() = 0;
    virtual void SetInvertProjectionMatrix(bool invert) = 0;
    virtual bool GetSRGBWrite() const = 0;
    virtual void SetSRGBWrite(bool enable) = 0;
    virtual void ResetFrameStats() = 0;
    virtual void EndGeometryJobFrame() = 0;
    virtual void EndAsyncJobFrame() = 0;
    virtual bool IsPureThreaded() const = 0;
};

class NullGfxDevice : public GfxDevice
{
public:
    void BeginFrame() override;
    void EndFrame() override;
    bool IsInsideFrame() const override { return m_InsideFrame; }
    void PresentFrame() override;
    bool IsValidState() const override { return m_Valid; }
    bool HandleInvalidState() override;
    void Clear(int flags, const ColorRGBAf& color, float depth, int stencil) override;
    GfxPresentMode GetPresentMode() const override { return m_PresentMode; }
    void FinishRendering() override { Record("FinishRendering"); }
    void SetInvertProjectionMatrix(bool invert) override { (void)invert; }
    bool GetSRGBWrite() const override { return m_SRGBWrite; }
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    void ResetFrameStats() override {}
    void EndGeometryJobFrame() override {}
    void EndAsyncJobFrame() override {}
    bool IsPureThreaded() const override { return false; }

    // Controls and what was recorded.
    void SetPresentMode(GfxPresentMode mode) { m_PresentMode = mode; }
    // A lost device; recover decides whether HandleInvalidState brings it back.
    void SetLost(bool lost, bool recover) { m_Valid = !lost; m_RecoverOnHandle = recover; }
    const std::vector<std::string>& GetCalls() const { return m_Calls; }
    void ClearCalls() { m_Calls.clear(); }
    // Off: calls are not recorded (counts still are), for measurements.
    void SetRecording(bool record) { m_Recording = record; }
    int GetPresentCount() const { return m_PresentCount; }

private:
    void Record(const char* call)
    {
        if (m_Recording)
            m_Calls.push_back(call);
    }

    std::vector<std::string> m_Calls;
    GfxPresentMode m_PresentMode = kPresentBeforeUpdate;
    bool m_Valid = true;
    bool m_RecoverOnHandle = true;
    bool m_InsideFrame = false;
    bool m_SRGBWrite = false;
    int m_PresentCount = 0;
    bool m_Recording = true;
};

// The platform's display context: made before the device, destroyed after it.
// Create answers false when no display could be set up.
struct GfxDisplayContext
{
    bool (*create)() = nullptr;
    void (*destroy)() = nullptr;
};
void SetGfxDisplayContext(const GfxDisplayContext& context);

// Invokes beforeInitializeEngineGraphics, creates the display context, then
// the device; false (nothing left behind) when the context cannot be made.
bool InitializeGfxDevice(unsigned flags);
void DestroyGfxDevice();
bool IsGfxDevice();
GfxDevice& GetGfxDevice();
// The device as the null device, or null when another device is in use.
NullGfxDevice* GetNullGfxDevice();
