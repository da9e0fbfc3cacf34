#pragma once
// The hand-written bodies of the script API's profiler and system-information
// calls. Main thread (the thunks check), except that the sample calls reach
// the calling thread's own recorder. A body never raises: it records the
// exception and returns.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class Object;

namespace ProfilerBindings
{
    // Without a profiler the switches read as off and setting them does nothing.
    bool GetEnabled();
    void SetEnabled(bool enabled);
    bool GetBinaryLog();
    void SetBinaryLog(bool binaryLog);
    int GetMaxSamples();
    void SetMaxSamples(int samples);
    ScriptingStringPtr GetLogFile();
    void SetLogFile(ICallString path, ScriptingExceptionRecord& exception);
    // An empty or null path logs an error and loads nothing.
    void AddFramesFromFile(ICallString path, ScriptingExceptionRecord& exception);
    // A context that is null or gone is recorded as instance ID 0.
    void BeginSample(ICallString name, ScriptingObjectOfType<Object> context, ScriptingExceptionRecord& exception);
    void BeginSampleOnly(ICallString name, ScriptingExceptionRecord& exception);
    void EndSample(ScriptingExceptionRecord& exception);
    // A null or destroyed object records the null reference.
    int GetRuntimeMemorySize(ScriptingObjectOfType<Object> object, ScriptingExceptionRecord& exception);
    uint32_t GetTotalAllocatedMemory();
    uint32_t GetTotalReservedMemory();
    uint32_t GetTotalUnusedReservedMemory();
    int64_t GetMonoHeapSize();
    int64_t GetMonoUsedSize();
    uint32_t GetUsedHeapSize();
}

namespace SystemInfoBindings
{
    // The device type scripts have always read from this player (the
    // script enumeration's value 1), kept so their branches do not change.
    enum { kThisPlayerDeviceType = 1 };

    ScriptingStringPtr GetOperatingSystem();
    ScriptingStringPtr GetProcessorType();
    ScriptingStringPtr GetDeviceModel();
    ScriptingStringPtr GetDeviceName();
    ScriptingStringPtr GetDeviceUniqueIdentifier();
    ScriptingStringPtr GetGraphicsDeviceName();
    ScriptingStringPtr GetGraphicsDeviceVendor();
    ScriptingStringPtr GetGraphicsDeviceVersion();
    int GetGraphicsMemorySize();
    int GetGraphicsDeviceType();
    bool GetGraphicsMultiThreaded();
    int GetSupportedRenderTargetCount();
    bool GetSupportsRenderToCubemap();
    bool GetSupportsImageEffects();
    // Render textures, a build with shadows, and a platform that can draw them.
    bool GetSupportsShadows();
    bool GetSupportsRawShadowDepthSampling();
    // Motion vectors need the built-in motion-vector shader, which this
    // player does not carry, and two-channel half-float render targets.
    bool SupportsMotionVectors();
    // 1 to 61; anything else records the argument exception.
    bool SupportsTextureFormat(int format, ScriptingExceptionRecord& exception);
    // 0 to 22, tested unsigned so negatives are refused too.
    bool SupportsRenderTextureFormat(int format, ScriptingExceptionRecord& exception);
}
