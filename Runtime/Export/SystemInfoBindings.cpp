/*
 * Profiler calls from scripts are forwarded to the process's profiler or the calling thread's
 * recorder, and do nothing or give a neutral answer when there is none. The system-information
 * calls read the platform queries, the graphics capabilities and the build settings at the time of
 * each call, so a change in those shows in the next answer. Byte counts and floating-point sizes
 * are brought into range before they are narrowed, and format numbers are checked before they
 * index a capability table.
 */
#include "Runtime/Export/SystemInfoBindings.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kSystemInfoBindingsSource[] = "artifacts/generated/common/runtime/BaseClassBindings.gen";
}

namespace
{
    // The figures scripts read as 32-bit values saturate instead of wrapping.
    uint32_t Saturated32(size_t bytes)
    {
        // Five GiB reads as 4294967295, where a bare cast would have wrapped to one GiB.
        return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    }

    // The common path of both begin calls. A null name becomes an empty one instead of dropping
    // the sample, so the script's matching end still has a sample to close.
    void BeginNamedSample(ICallString name, int32_t instanceID)
    {
        KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
        if (recorder != nullptr)
            recorder->BeginSampleDynamic(name.IsNull() ? std::string() : std::string(name), instanceID);
    }

    // The format enumerations' ranges as the script API numbers them.
    const int kFirstTextureFormat = 1;
    // Inclusive, and used directly as an index into the capability table, so it may be raised only
    // if that table has an entry for the new last number.
    const int kLastTextureFormat = 61;
    const unsigned kLastRenderTextureFormat = 22;
    // Two-channel half float, what motion vectors are rendered into.
    const int kRenderTextureFormatRGHalf = 13;
}

namespace ProfilerBindings
{
    bool GetEnabled() { KorviProfiler* p = KorviProfiler::Get(); return p != nullptr && p->GetEnabled(); }
    void SetEnabled(bool enabled) { if (KorviProfiler* p = KorviProfiler::Get()) p->SetEnabled(enabled); }
    bool GetBinaryLog() { KorviProfiler* p = KorviProfiler::Get(); return p != nullptr && p->GetBinaryLog(); }
    void SetBinaryLog(bool binaryLog) { if (KorviProfiler* p = KorviProfiler::Get()) p->SetBinaryLog(binaryLog); }
    int GetMaxSamples() { KorviProfiler* p = KorviProfiler::Get(); return p != nullptr ? p->GetMaxProfilerSamples() : 0; }
    void SetMaxSamples(int samples) { if (KorviProfiler* p = KorviProfiler::Get()) p->SetMaxProfilerSamples(samples); }

    ScriptingStringPtr GetLogFile()
    {
        KorviProfiler* profiler = KorviProfiler::Get();
        // With no profiler the path reads as an empty string, not null.
        return scripting_string_new(profiler != nullptr ? profiler->GetLogPath().c_str() : "");
    }

    void SetLogFile(ICallString path, ScriptingExceptionRecord&)
    {
        // Null and empty set the same thing, an empty log path.
        if (KorviProfiler* profiler = KorviProfiler::Get())
            profiler->SetLogPath(path.IsNull() ? std::string() : std::string(path));
    }

    void AddFramesFromFile(ICallString path, ScriptingExceptionRecord&)
    {
        // Checked ahead of the profiler lookup, so a bad path is reported even when no profiler
        // exists. The report is a log entry; nothing is raised.
        if (path.IsNull() || path.Length() == 0)
        {
            KORVI_BINDING_ERROR(kSystemInfoBindingsSource, "%s", "AddFramesFromFile: Invalid empty path");
            return;
        }
        if (KorviProfiler* profiler = KorviProfiler::Get())
            profiler->AddFramesFromFile(path);
    }

    void BeginSample(ICallString name, ScriptingObjectOfType<Object> context, ScriptingExceptionRecord&)
    {
        const Object* object = context.GetPtr();
        // The ID is read only from an object that is still alive; 0 marks a sample without a
        // context.
        BeginNamedSample(name, object != nullptr ? object->GetInstanceID() : 0);
    }

    void BeginSampleOnly(ICallString name, ScriptingExceptionRecord&)
    {
        BeginNamedSample(name, 0);
    }

    void EndSample(ScriptingExceptionRecord&)
    {
        // Ends a sample on the calling thread's recorder, so a begin and its end must be made on
        // the same thread.
        if (KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get())
            recorder->EndSampleDynamic();
    }

    int GetRuntimeMemorySize(ScriptingObjectOfType<Object> object, ScriptingExceptionRecord& exception)
    {
        const Object* native = object.GetPtr();
        if (native == nullptr)
            return exception.NullObject(), 0;
        return static_cast<int>(Saturated32(native->GetRuntimeMemorySize()) & INT32_MAX);
    }

    uint32_t GetTotalAllocatedMemory() { return Saturated32(GetMemoryManager().GetTotalAllocatedMemory()); }
    uint32_t GetTotalReservedMemory() { return Saturated32(GetMemoryManager().GetTotalReservedMemory()); }
    uint32_t GetTotalUnusedReservedMemory() { return Saturated32(GetMemoryManager().GetTotalUnusedReservedMemory()); }
    // The two garbage collector figures are returned in 64 bits and so need no clamping.
    int64_t GetMonoHeapSize() { return scripting_gc_get_heap_size(); }
    int64_t GetMonoUsedSize() { return scripting_gc_get_used_size(); }
    // The leading :: is essential: without it the name would find this very function, which would
    // then call itself without end.
    uint32_t GetUsedHeapSize() { return Saturated32(::GetUsedHeapSize()); }
}

namespace SystemInfoBindings
{
    ScriptingStringPtr GetOperatingSystem() { return scripting_string_new(systeminfo::GetOperatingSystem().c_str()); }
    ScriptingStringPtr GetProcessorType() { return scripting_string_new(systeminfo::GetProcessorType().c_str()); }
    ScriptingStringPtr GetDeviceModel() { return scripting_string_new(systeminfo::GetDeviceModel().c_str()); }
    ScriptingStringPtr GetDeviceName() { return scripting_string_new(systeminfo::GetDeviceName().c_str()); }
    ScriptingStringPtr GetDeviceUniqueIdentifier() { return scripting_string_new(systeminfo::GetDeviceUniqueIdentifier().c_str()); }
    ScriptingStringPtr GetGraphicsDeviceName() { return scripting_string_new(GetGraphicsCaps().rendererString.c_str()); }
    ScriptingStringPtr GetGraphicsDeviceVendor() { return scripting_string_new(GetGraphicsCaps().vendorString.c_str()); }
    ScriptingStringPtr GetGraphicsDeviceVersion() { return scripting_string_new(GetGraphicsCaps().fixedVersionString.c_str()); }

    int GetGraphicsMemorySize()
    {
        // The fraction is dropped, so 511.9 reads as 511. NaN fails the greater-than-zero test
        // below and gives 0. The upper limit, written as a float, rounds to 2147483648, so the >=
        // catches exactly the values an int cannot hold.
        const float megabytes = GetGraphicsCaps().videoMemoryMB;
        // NaN and out-of-range values must not reach the undefined conversion.
        if (!(megabytes > 0.0f))
            return 0;
        return megabytes >= 2147483647.0f ? INT32_MAX : static_cast<int>(megabytes);
    }

    int GetGraphicsDeviceType()
    {
        // The device is asked only once it is known to exist; before that scripts get the null
        // renderer's type.
        return IsGfxDevice() ? static_cast<int>(GetGfxDevice().GetRenderer()) : static_cast<int>(kGfxRendererNull);
    }

    bool GetGraphicsMultiThreaded()
    {
        return GetGfxThreadingMode() == kGfxThreadingModeThreaded;
    }

    int GetSupportedRenderTargetCount()
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        // The target count means nothing without render textures, so a maximum of 4 then reads as
        // 0.
        return caps.supportsRenderTextures ? caps.maxMRTs : 0;
    }

    bool GetSupportsRenderToCubemap()
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        return caps.supportsRenderTextures && caps.supportsRenderToCubemap;
    }

    bool GetSupportsImageEffects()
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        // Depends on whether render textures may have sizes that are not powers of two.
        return caps.SupportsNPOTRenderTextures();
    }

    bool GetSupportsShadows()
    {
        const BuildSettings* build = GetBuildSettingsPtr();
        // The null test has to stay ahead of the hasShadows read: with no build settings loaded,
        // the answer is simply no.
        return GetGraphicsCaps().supportsRenderTextures && build != nullptr && build->hasShadows && CheckPlatformSupportsShadows();
    }

    bool GetSupportsRawShadowDepthSampling()
    {
        // Builds on the full shadow answer, so this can never be true while shadows themselves are
        // reported as unsupported.
        return GetGraphicsCaps().hasRawShadowDepthSampling && GetSupportsShadows();
    }

    bool SupportsMotionVectors()
    {
        const bool hasMotionVectorShader = false;
        // The constant settles the result: the format is not looked up and the answer is false on
        // every device.
        return hasMotionVectorShader && GetGraphicsCaps().SupportsRenderTextureFormat(kRenderTextureFormatRGHalf);
    }

    bool SupportsTextureFormat(int format, ScriptingExceptionRecord& exception)
    {
        // Must come before the table lookup, which has no bounds check of its own. Format 0 is
        // refused, as the numbering starts at 1.
        if (format < kFirstTextureFormat || format > kLastTextureFormat)
            return exception.Argument("Failed SupportsTextureFormat; format is not a valid TextureFormat");
        return GetGraphicsCaps().supportsTextureFormat[format];
    }

    bool SupportsRenderTextureFormat(int format, ScriptingExceptionRecord& exception)
    {
        // A format of -1 turns into 4294967295 here, so the one comparison covers both ends.
        if (static_cast<unsigned>(format) > kLastRenderTextureFormat)
            return exception.Argument("Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat");
        const GraphicsCaps& caps = GetGraphicsCaps();
        // A format's own flag is not enough: with render textures off, even a format marked as
        // supported reads false.
        return caps.supportsRenderTextures && caps.supportsRenderTextureFormat[format];
    }
}
