/*
 * Brings the engine up without a graphics device, in one fixed sequence: main thread and profiler,
 * class registration, managers, file reading, modules, and last the persistent manager. The
 * profiler gets callbacks that look up the device, preload manager and audio at each call, because
 * these may not exist yet. Two pieces of state outlive start-up: the application path for the
 * built-in resource file, and a pointer to the persistent manager made here, by which clean-up
 * knows what it owns.
 */
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Profiler/GPUProfiler.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/MemoryProfilerStats.h"
#include "Runtime/Profiler/ScriptingProfiler.h"
#include <cstring>
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    // The persistent manager start-up made (clean-up destroys only that one).
    PersistentManager* s_OwnedPersistentManager = nullptr;
}

namespace
{
    // The application folder the built-in resource file is found under (empty: none given).
    core::string& BuiltinResourcesAppPath()
    {
        // Function-local, so the string is constructed at the first call, however early in the
        // process that comes.
        static core::string s_Path;
        return s_Path;
    }

    void ApplyBuiltinResourceRemaps()
    {
        // Before the manager exists there is nothing to set; the path stays stored and the call at
        // the end of InitializeEngineNoGraphics applies it.
        if (GetPersistentManagerPtr() == nullptr)
            return;
        // A remap is only added while absent: the earlier one goes first.
        GetPersistentManager().SetPathRemap("library/korvi default resources", core::string());
        // With an empty path only the removal above takes place, so passing an empty path later
        // withdraws the remap.
        if (!BuiltinResourcesAppPath().empty())
            GetPersistentManager().SetPathRemap("library/korvi default resources",
                AppendPathName(BuiltinResourcesAppPath(), "resources/Data/Resources/korvi default resources"));
    }
}

void AddPathRemapsForBuiltinResources(const core::string& appPath)
{
    // "library/korvi default resources" -> appPath/resources/Data/Resources/korvi default resources,
    // now or once the persistent manager exists.
    BuiltinResourcesAppPath() = appPath;
    ApplyBuiltinResourceRemaps();
}

namespace
{
    void ProfileControlOnDevice(int control, unsigned param)
    {
        // Tested on each call because the hook is installed by a start-up that makes no device.
        if (IsGfxDevice())
            GetGfxDevice().ProfileControl(control, param);
    }

    void PreloadEndProfilerFrame(int frameIndex)
    {
        if (PreloadManager* preload = GetPreloadManagerPtr())
            preload->EndProfilerFrame(frameIndex);
    }

    void CaptureAudioChannels(ProfilerFrameData& frame)
    {
        IAudio* audio = GetIAudio();
        // Without audio the frame's channel data is left as it was.
        if (audio == nullptr)
            return;
        AudioProfilerInfoArray infos(kMemTempAlloc);
        dynamic_array<char> names(kMemTempAlloc);
        audio->CaptureFrame(infos, names);
        // The destination is sized in words and the copy below in bytes, so kAudioInfoWords must
        // cover the size of one AudioProfilerInfo; a field added there needs that constant raised,
        // or the copy runs past the end.
        frame.audioChannels.resize(infos.size() * ProfilerFrameData::kAudioInfoWords);
        // An empty array may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!infos.empty())
            memcpy(frame.audioChannels.data(), infos.data(), infos.size() * sizeof(AudioProfilerInfo));
        frame.audioNames.assign(names.begin(), names.end());
    }

    // The graphics device's frame counters in the stream's order.
    void CollectDrawStats(DrawStats& stats)
    {
        if (!IsGfxDevice())
            return;
        const GfxDeviceStats::DrawStats& draw = GetGfxDevice().GetFrameStats().GetDrawStats();
        // The index is the counter's place in the stream, so entries cannot be renumbered without
        // changing the reader. Words 13 and 18 are not written here and stay as the caller left
        // them.
        int32_t* w = stats.words;
        w[0] = draw.setPassCalls;
        w[1] = draw.calls; w[2] = draw.triangles; w[3] = draw.vertices; w[4] = draw.batches;
        w[5] = draw.dynamicBatchedVertices; w[6] = draw.dynamicBatches; w[7] = draw.dynamicBatchedCalls; w[8] = draw.dynamicBatchedPrimitives;
        w[9] = draw.staticBatchedVertices; w[10] = draw.staticBatches; w[11] = draw.staticBatchedCalls; w[12] = draw.staticBatchedPrimitives;
        w[14] = draw.instancedVertices; w[15] = draw.instancedBatches; w[16] = draw.instancedBatchedCalls; w[17] = draw.instancedPrimitives;
        w[19] = draw.usedTextureCount;
        // The byte count can exceed what a signed word holds: 3221225472 bytes are stored as
        // 2147483647 instead of turning negative.
        w[20] = draw.usedTextureBytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(draw.usedTextureBytes);
    }

    void InstallEngineProfilerHooks()
    {
        InstallMemoryProfilerStatsHooks();
        GPUProfiler::InstallProfilerHooks();
        // Read, changed and written back, so hooks set before in other members are kept.
        ProfilerHooks hooks = KorviProfiler::GetHooks();
        hooks.profileControl = &ProfileControlOnDevice;
        hooks.preloadEndFrame = &PreloadEndProfilerFrame;
        hooks.captureAudio = &CaptureAudioChannels;
        hooks.isWorldPlaying = &IsWorldPlaying;
        KorviProfiler::SetHooks(hooks);
        SetDrawStatsCollector(&CollectDrawStats);
        KorviProfiler::InitializeMemoryProfiler();
    }
}

bool InitializeEngineNoGraphics()
{
    Thread::SetMainThreadID();
    // The object counts first: every object made from here on is counted.
    InitializeMemoryProfilerStats();
    KorviProfiler::Initialize();
    InstallEngineProfilerHooks();
    // Registration comes before the class initialisation, which works on the registered classes.
    RegisterAllClasses();
    Object::InitializeAllClasses();
    ManagerContextInitializeClasses();
    InitRenderBufferManager();
    // Files (the global managers first of all) are read through it.
    InitializeAsyncReadManager();
    GameObject::InitializeMessageIdentifiers();
    // Load is handed the function that registers the linked modules; the initialise callbacks are
    // invoked after it, so that those modules can have added theirs.
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    ModuleManager::Get().m_InitializeCallbacks.Invoke();
    InitScreenManager();
    Object::CallInitializeClass();
    InitializeBatchDelete();
    // Scenes and assets are read through the persistent manager; one that a
    // host or test installed before is kept (and not destroyed at clean-up).
    if (GetPersistentManagerPtr() == nullptr)
    {
        InitializeAsyncReadManager();
        InitPathNamePersistentManager();
        // Set in this branch alone, so a manager found already installed is never recorded as
        // owned.
        s_OwnedPersistentManager = GetPersistentManagerPtr();
    }
    // The manager exists by now in either case, so a path given before start-up takes effect here,
    // also on a manager the host installed.
    ApplyBuiltinResourceRemaps();
    return true;
}


void CleanupOwnedPersistentManager()
{
    // Comparing with the current manager protects one that was installed after start-up. The
    // pointer is forgotten either way, so a second call does nothing.
    if (s_OwnedPersistentManager != nullptr && GetPersistentManagerPtr() == s_OwnedPersistentManager)
        CleanupPersistentManager();
    s_OwnedPersistentManager = nullptr;
}
