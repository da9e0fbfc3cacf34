#include "Runtime/Misc/Player.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Profiler/ProfilerConnection.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/MemoryProfilerStats.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/BatchDelete.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/File/File.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Misc/SceneUnloading.h"
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Shaders/GrabPasses.h"
#include "Runtime/Shaders/GraphicsSettingsShaderServices.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/VR/VRPlayerHooks.h"

// Steps of these sequences whose subsystems are not built in this player yet
// (the player connection, the profiler session and frame debugger, the
// persistent manager's remaps and cleanup, mounting the packaged data file,
// the job system, networking) join at their place below.

const char* const kPlayerDataBundleFilename = "data.korvi3d";
const char* const kGlobalGameManagersPath = "globalgamemanagers";
const char* const kGlobalGameManagersAssetPath = "globalgamemanagers.assets";

namespace
{
    // Hide flag of objects that survive the scene sweeps of CleanupAllObjects.
    const int kDontUnloadUnusedAsset = 4;
    const int kGameManagerClassID = 9;

    core::string* s_DataFolder = nullptr;
    bool s_EngineGraphicsInitialized = false;

    void FreeDataFolder(void*)
    {
        delete s_DataFolder;
        s_DataFolder = nullptr;
    }
    RegisterRuntimeInitializeAndCleanup s_DataFolderCleanup(nullptr, FreeDataFolder, 0);

    // What the VR device asks of the player: its pause on focus loss, and
    // the first scene's start (and the game scene's unload) for its splash.
    void VRSetPlayerPause(bool pause) { SetPlayerPause(pause ? kPlayerPausing : kPlayerRunning, true); }
    void InstallVRPlayerHooks(void*)
    {
        VRPlayerHooks hooks;
        hooks.setPlayerPause = &VRSetPlayerPause;
        hooks.startFirstScene = &PlayerStartFirstScene;
        hooks.unloadGameScene = &UnloadGameScene;
        SetVRPlayerHooks(hooks);
    }
    RegisterRuntimeInitializeAndCleanup s_VRPlayerHooks(InstallVRPlayerHooks, nullptr, 0);

    void ClearIntermediateRenderers()
    {
        GetRendererScene().ClearIntermediateRenderers();
    }

    // The current quality level applied again after a scene load, without
    // its expensive changes.
    void ReapplyQualitySettingsAfterSceneLoad()
    {
        if (QualitySettings* quality = GetQualitySettingsPtr())
            quality->ApplySettings(-1, false);
    }

    // A scene load changes state behind the device's back (textures, buffers
    // and programs made and freed while it loaded): the device stops
    // trusting what it cached.
    void InvalidateDeviceStateAfterSceneLoad()
    {
        // The temporary textures the old scene's cameras used are not wanted by the new one.
        if (RenderBufferManager* renderBuffers = GetRenderBufferManagerPtr())
            renderBuffers->GarbageCollect(0);
        if (IsGfxDevice())
            GetGfxDevice().InvalidateState();
    }

    bool IsProtected(const Object& object) { return (object.GetHideFlags() & kDontUnloadUnusedAsset) != 0; }

    // Destroys every live object the predicate picks, in ascending instance ID.
    template<class Predicate>
    void DestroyObjectsWhere(Predicate pick)
    {
        dynamic_array<int> ids(kMemTempAlloc);
        Object::FindInstanceIDsOfType(0, ids, true);
        for (int id : ids)
        {
            Object* object = Object::IDToPointer(id);
            if (object != nullptr && pick(*object))
                DestroySingleObject(object);
        }
    }
}

namespace
{
    // Destroys, with its hierarchy, every game object that no file backs and
    // that the predicate picks, in ascending instance ID. A hierarchy
    // destroyed earlier in the pass takes its children along: their IDs no
    // longer resolve and are skipped.
    template<class Predicate>
    void DestroyGameObjectsWhere(Predicate pick)
    {
        dynamic_array<int> ids(kMemTempAlloc);
        Object::FindInstanceIDsOfType(GameObject::GetClassIDStatic(), ids, true);
        for (int id : ids)
        {
            GameObject* gameObject = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(id));
            if (gameObject != nullptr && !gameObject->IsPersistent() && pick(*gameObject))
                DestroyObjectHighLevel(gameObject, false);
        }
    }
}

core::string SelectDataFolder()
{
    if (s_DataFolder == nullptr)
        s_DataFolder = new core::string(AppendPathName(GetFileSystem().GetApplicationPath(), "resources/Data"));
    return *s_DataFolder;
}

namespace
{
    void QuitForPlayerConnection() { gAlreadyClosing.store(true, std::memory_order_release); }

    // Only a development build has the tools link (its settings say where it
    // listens and announces); a release player never opens it.
    void StartPlayerConnection(const core::string& dataFolder)
    {
        PlayerConnectionSettings& settings = GetPlayerConnectionSettings();
        settings.enabled = GetBuildSettings().isDebugBuild;
        if (!settings.enabled)
            return;
        ReadPlayerConnectionNetworkFile(dataFolder.c_str(), settings);
        PlayerConnection::SetQuitRequest(&QuitForPlayerConnection);
        PlayerConnection::Initialize(dataFolder.c_str(), false);
        if (PlayerConnection* connection = PlayerConnection::Get())
        {
            InstallPlayerConnectionLogging(true);
            ProfilerConnection::Initialize();
            FrameDebugger::Hooks frameDebuggerHooks;
            frameDebuggerHooks.renderFrozenFrame = &PlayerRenderFrozenFrame;
            FrameDebugger::SetHooks(frameDebuggerHooks);
            FrameDebugger::Initialize();
            connection->Poll();
        }
    }

    // Tells the tools the player quits and lets what is queued leave (for a
    // bounded time), before the log handlers and the engine go.
    void StopPlayerConnection()
    {
        PlayerConnection* connection = PlayerConnection::Get();
        if (connection == nullptr)
            return;
        connection->SendMessage(0, GeneralConnection::kApplicationQuitMessage, nullptr, 0);
        connection->WaitForFinish();
        connection->DisconnectAll();
        InstallPlayerConnectionLogging(false);
        FrameDebugger::Cleanup();
        ProfilerConnection::Cleanup();
        PlayerConnection::Cleanup();
    }
}

bool PlayerInitEngineNoGraphics(const core::string& dataFolder, const core::string& appPath)
{
    File::SetCurrentDirectory(dataFolder);
    AddPathRemapsForBuiltinResources(appPath);
    if (!InitializeEngineNoGraphics())
    {
        printf_console("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }
    const core::string globalManagers = AppendPathName(dataFolder, kGlobalGameManagersPath);
    if (!IsFileCreated(globalManagers))
    {
        printf_console("No GlobalGameManagers file was found, quitting player!\n");
        return false;
    }
    const std::string error = PlayerLoadSettingsAndInput(globalManagers.c_str());
    if (!error.empty())
    {
        printf_console("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }
    StartPlayerConnection(dataFolder);
    GlobalCallbacks::Get().initializedEngineNoGraphics.Invoke();
    return true;
}

bool InitializeEngineGraphics(bool)
{
    if (s_EngineGraphicsInitialized)
        return true;
    printf_console("Initialize engine version: %s\n", "5.4.5p5 (8c4c93a90556)");
    Object::CallPostInitializeClass();
    GameObject::InitializeMessageHandlers();
    Prismel::InitPrismel();
    Prismel::UpdateGlobalShaderProperties(-1);
    ShaderPassContextInitialize();
    InitializeAllResources();
    InitializeMeshVertexFormatManager();
    // Every failed shader draws with the error shader: without it nothing can stand in.
    if (!Shader::LoadDefaultShaders())
    {
        printf_console("PlayerInitEngineGraphics: the built-in error shader is missing from the built-in resources\n");
        return false;
    }
    GlobalCallbacks::Get().exitPlayMode.Register(&ClearIntermediateRenderers);
    GlobalCallbacks::Get().didCompleteSceneLoad.Register(&InvalidateDeviceStateAfterSceneLoad);
    SceneLoadGraphicsSteps sceneLoadSteps;
    sceneLoadSteps.updateRenderers = &RenderManager::UpdateAllRenderers;
    sceneLoadSteps.applyQualitySettings = &ReapplyQualitySettingsAfterSceneLoad;
    SetSceneLoadGraphicsSteps(sceneLoadSteps);
    InstallGraphicsSettingsShaderServices();
    if (GraphicsSettings* graphicsSettings = GetGraphicsSettingsPtr())
        graphicsSettings->WarmupPreloadedShaders();
    SetScreenshotFrameRenderer(&PlayerRenderScreenshotPass);
    s_EngineGraphicsInitialized = true;
    GlobalCallbacks::Get().initializedEngineGraphics.Invoke();
    return true;
}

bool CleanupEngineGraphics()
{
    if (!s_EngineGraphicsInitialized)
        return true;
    GlobalCallbacks::Get().exitPlayMode.Unregister(&ClearIntermediateRenderers);
    SetScreenshotFrameRenderer(nullptr);
    GlobalCallbacks::Get().didCompleteSceneLoad.Unregister(&InvalidateDeviceStateAfterSceneLoad);
    SetSceneLoadGraphicsSteps(SceneLoadGraphicsSteps());
    RemoveGraphicsSettingsShaderServices();
    GetBuiltinResourceManager().DestroyAllResources();
    SkyboxGenerator::ReleaseSkyboxVertexBuffers();
    ReleaseForwardRenderLoopBuffers();
    GetMeshVertexFormatManager().ReleaseAll();
    CleanupShaders();
    ShaderPassContextCleanup();
    s_EngineGraphicsInitialized = false;
    return true;
}

bool IsEngineGraphicsInitialized()
{
    return s_EngineGraphicsInitialized;
}

bool PlayerInitEngineGraphics(bool)
{
    if (!InitializeEngineGraphics())
    {
        printf_console("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
        return false;
    }
    const std::string gpuError = GetGraphicsCaps().CheckGPUSupported();
    if (!gpuError.empty())
    {
        printf_console("PlayerInitEngineGraphics: GPU not supported; %s\n", gpuError.c_str());
        return false;
    }
    const core::string dataFolder = SelectDataFolder();
    const std::string error = PlayerLoadGlobalManagers(AppendPathName(dataFolder, kGlobalGameManagersPath).c_str(),
                                                       AppendPathName(dataFolder, kGlobalGameManagersAssetPath).c_str(), ~0u);
    if (!error.empty())
    {
        printf_console("PlayerInitEngineGraphics: %s\n", error.c_str());
        return false;
    }
    GlobalCallbacks::Get().initializedPlayerGraphics.Invoke();
    return true;
}

void PlayerLoadFirstScene()
{
    GetSceneManager().PrepareNewBootstrapScene();
    GlobalCallbacks::Get().playerLoadFirstScenePreAwake.Invoke();
    // A VR device shows its own splash, which starts the first scene when it ends.
    IVRDevice* vr = GetIVRDevice();
    if (vr != nullptr && vr->GetShowVRSplashScreen())
        vr->CreateVRSplashScreen();
    else
        PlayerStartFirstScene(false);
}

AsyncOperation* PlayerStartFirstScene(bool async)
{
    RuntimeSceneManager& scenes = GetSceneManager();
    scenes.ClearGameObjectReferences();
    if (TimeManager* time = GetTimeManagerPtr())
        time->ResetTime(true);
    BuildSettings* build = GetBuildSettingsPtr();
    if (build == nullptr || build->GetSceneCount() == 0)
    {
        ErrorString("The build settings list no scene: there is no first scene to start");
        return nullptr;
    }
    const core::string dataFolder = SelectDataFolder();
    const core::string sceneFile = AppendPathName(dataFolder, "level0");
    const core::string sharedAssets = AppendPathName(dataFolder, "sharedassets0.assets");
    // In the background (behind the VR splash): the caller owns the operation
    // and decides when the scene may activate.
    if (async)
        return scenes.LoadSceneAsync(build->GetScenePath(0), sceneFile, sharedAssets, KorviGUID(), 0, kLoadSceneFirstScene, false, nullptr);
    // The main thread waits for the loading thread: the first scene is loaded
    // and integrated when this returns.
    KorviScene* scene = scenes.LoadScene(build->GetScenePath(0), sceneFile, sharedAssets, KorviGUID(), 0, kLoadSceneFirstScene);
    if (scene != nullptr)
    {
        // Roots join their scene in their transforms' awake: the count shows the scene was awakened.
        core::string roots;
        for (KorviScene::RootList::iterator i = scene->GetRoots().begin(); i != scene->GetRoots().end(); ++i)
        {
            GameObject* gameObject = i->GetData()->GetGameObjectPtr();
            roots += roots.empty() ? "" : ", ";
            roots += gameObject != nullptr ? gameObject->GetName() : "";
        }
        printf_console("Loaded the first scene '%s': %d root game objects awakened (%s)\n", scene->GetPath().c_str(),
                       scene->GetRootCount(), roots.c_str());
    }
    return nullptr;
}

bool NotifyPlayerQuit(bool forceQuit)
{
    if (GetPlayerSettingsPtr() == nullptr)
        return true;
    InputManager* input = GetInputManagerPtr();
    if (input != nullptr)
        input->QuitApplication();
    SendMessageToEveryone(kPlayerQuit, MessageData());
    // A script may cancel an unforced quit by clearing the flag in its quit
    // handler. A forced quit (the host's) is honoured whatever the scripts
    // did, so the teardown always runs when the host ends the game.
    if (!forceQuit && input != nullptr && !input->ShouldQuit())
        return false;
    if (NetworkManager* network = GetNetworkManagerPtr())
        network->NetworkOnApplicationQuit();
    if (MasterServerInterface* masterServer = GetMasterServerInterfacePtr())
        masterServer->NetworkOnApplicationQuit();
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        screen->SetShowCursor(true);
        screen->SetCursorInsideWindow(false);
        screen->SetLockCursor(false);
        screen->SetAllowCursorLock(false);
    }
    return true;
}

bool PlayerCleanup(bool forceQuit)
{
    SetPlayerPauseDirectly(kPlayerPaused);
    if (!NotifyPlayerQuit(forceQuit))
    {
        SetPlayerPauseDirectly(kPlayerRunning);
        return false;
    }
    GlobalCallbacks::Get().playerQuit.Invoke();
    ReleasePreloadManager();
    PlayerPrefs::Sync();
    CleanupEngine();
    // After the scene's objects went: what their scripts log on the way out
    // still reaches the tools.
    StopPlayerConnection();
    CleanupMono();
    // The runtime's last finalizers may have released compute buffers.
    ComputeBuffer::DestroyReleasedBuffers();
    InputShutdown();
    CleanupOwnedPersistentManager();
    return true;
}

void CleanupEngine()
{
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();
    // The held frames give their timer queries back while the device lives.
    KorviProfiler::CleanupGfx();
    CleanupAllObjects();
    CleanupBatchDelete();
    Object::CleanupAllClasses();
    ModuleManager::Get().m_CleanupCallbacks.Invoke();
    CleanupRenderBufferManager();
    CleanupEngineGraphics();
    ReleaseScreenManager();
    GameObject::CleanupMessageHandlers();
    CleanupAsyncReadManager();
    KorviProfiler::Cleanup();
    CleanupMemoryProfilerStats();
}

void CleanupAllObjects()
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    // 1.
    callbacks.beforeCleanupAllObjects.Invoke();
    // 2, 3: the scene hierarchies go as a script's destroy would take them,
    // so their scripts see OnDestroy while the managed runtime is still up:
    // unprotected roots (and game objects without a transform) first, then
    // the protected roots. Children go with their roots.
    DestroyGameObjectsWhere([](GameObject& gameObject) {
        return !IsProtected(gameObject) && (gameObject.QueryComponentTransform() == nullptr || IsRootGameObject(gameObject));
    });
    DestroyGameObjectsWhere([](GameObject& gameObject) { return IsRootGameObject(gameObject); });
    // 4.
    LockObjectCreation();
    if (RenderBufferManager* renderBuffers = GetRenderBufferManagerPtr())
        renderBuffers->Cleanup();
    Prismel::GrabPasses::DidClearAllTempRenderTextures();
    // 5.
    DestroyObjectsWhere([](const Object& object) { return !object.IsDerivedFrom(kGameManagerClassID) && !IsProtected(object); });
    // 6.
    callbacks.didDestroyUnflaggedObjects.Invoke();
    // 7.
    DestroyObjectsWhere([](const Object& object) { return !object.IsDerivedFrom(kGameManagerClassID); });
    // 8. The managers from the last slot down to slot 1.
    for (int slot = ManagerContext::kManagerCount - 1; slot >= 1; slot--)
    {
        Object* manager = GetManagerPtrFromContext(slot);
        if (manager == nullptr)
            continue;
        SetManagerPtrInContext(slot, nullptr);
        DestroySingleObject(manager);
    }
    // 9. Everything left, the player settings of slot 0 among them.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    DestroyObjectsWhere([](const Object&) { return true; });
    // 10.
    FinishAllCaptureScreenshot();
    UnlockObjectCreation();
}
