// Engine start-up and shutdown: the order in which the global callbacks fire
// from start-up to teardown (run in a fresh process on a written game
// folder), the sweep order of CleanupAllObjects, the quit rules, the empty
// scene list and the global managers file refused when damaged. The modules
// and the render side come up with the engine and go with it; the built-in
// skin loads for a folder that draws a GUI.
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Interfaces/IRenderScripts.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Misc/SceneUnloading.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/BuiltinGameSkin.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

// The built-in skin's test starts the managed runtime as the player's main
// does, in a fresh process; the runtime's own allocations live until that
// process ends. The engine's are still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    // LeakSanitizer matches the text after "leak:" against the module, function and source file
    // names in a leak's stack, so a leak with this library in its stack is dropped and other leaks
    // still fail the run.
    return "leak:libmonosgen-2.0\n";
}

namespace
{
    // One list takes both callback numbers and instance IDs, so a single comparison shows how they
    // interleave. It lives as long as the process: a test that may share its process has to clear
    // it first.
    std::vector<int> s_Events;
    // The callbacks carry no argument that could tell them apart, so the number sits in the
    // function itself. Each N is a separate function with its own address, which is also what lets
    // Unregister(&Record<1>) find the entry again.
    template<int N> void Record() { s_Events.push_back(N); }
    void RecordDestroyedAtCleanup(int instanceID) { s_Events.push_back(instanceID); }
}

// Registers a numbered recorder for each global callback, walks the player through its whole life
// and compares the recorded order at the end. The list is not cleared here, as the fresh process
// starts with an empty one.
TEST(PlayerStartup, GlobalCallbacksFireInStartupAndShutdownOrder)
{
    // True ends the test here, so the start-up below runs only where this returns false. There the
    // environment variable holds the path of the game folder, not just a flag.
    if (RanInFreshProcessOverGameFolder(GameFolderOptions()))
        return;
    const std::string folder = getenv(kFreshPlayerProcessVariable);
    // Registered before the first start-up call, or the earliest callbacks would fire unrecorded.
    // The numbers are labels and not ranks: 30 is expected before 25.
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    callbacks.initializedEngineNoGraphics.Register(&Record<10>);
    callbacks.beforeInitializeEngineGraphics.Register(&Record<11>);
    callbacks.initializedEngineGraphics.Register(&Record<12>);
    callbacks.initializedPlayerGraphics.Register(&Record<13>);
    callbacks.beforeCleanupAllObjects.Register(&Record<15>);
    callbacks.didDestroyUnflaggedObjects.Register(&Record<16>);
    callbacks.playerQuit.Register(&Record<25>);
    callbacks.playerLoadFirstScenePreAwake.Register(&Record<30>);

    const core::string app = (folder + "/app").c_str();
    // The application path has to be set before SelectDataFolder, which derives the data folder
    // from it: "/first/app" gives "/first/app/resources/Data".
    GetFileSystem().SetApplicationPath(app);
    const core::string data = SelectDataFolder();
    ASSERT_TRUE(PlayerInitEngineNoGraphics(data, app));
    ASSERT_NE(GetPlayerSettingsPtr(), nullptr);
    EXPECT_EQ(GetPlayerSettings().productName, core::string("Korvi Demo"));
    EXPECT_NE(GetBuildSettingsPtr(), nullptr);  // loaded with the settings and input
    EXPECT_EQ(GetTimeManagerPtr(), nullptr);    // the second half loads it
    EXPECT_NE(GetIIMGUI(), nullptr) << "the modules start with the engine";
    EXPECT_NE(GetIAudio(), nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.RenderGUI44, nullptr) << "the GUI repaints in the player loop";
    EXPECT_NE(GetRenderScriptsInterface(), nullptr) << "the render manager starts with the graphics settings' class";
    // The device comes up between the two halves of the engine start: the first half runs without
    // graphics, the second one needs it.
    ASSERT_TRUE(InitializeGfxDevice(0));
    ASSERT_TRUE(PlayerInitEngineGraphics());
    EXPECT_NE(GetRenderScriptsInterface(), nullptr);
    ASSERT_NE(GetBuildSettingsPtr(), nullptr);
    ASSERT_NE(GetTimeManagerPtr(), nullptr);
    PlayerLoadFirstScene();
    EXPECT_EQ(GetSceneManager().GetLoadedSceneCount(), 1);
    EXPECT_EQ(GetSceneManager().GetActiveScenePath(), core::string("Assets/Scenes/Demo.korvi"));
    ASSERT_TRUE(PlayerCleanup(true));
    EXPECT_EQ(GetPlayerSettingsPtr(), nullptr);
    // 10 to 13 come from the start-up, 30 from the first scene and 25 from the quit, which is told
    // before the clean-up starts. 15 and 16 then enclose the sweep of the unflagged objects.
    EXPECT_EQ(s_Events, (std::vector<int>{10, 11, 12, 13, 30, 25, 15, 16}));
    EXPECT_FALSE(IsEngineGraphicsInitialized());
    EXPECT_EQ(GetIIMGUI(), nullptr);
    EXPECT_EQ(GetIAudio(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.RenderGUI44, nullptr);
    EXPECT_EQ(GetRenderScriptsInterface(), nullptr);
    // The device was created outside the engine's two start-up halves, so it is also destroyed
    // outside PlayerCleanup, and after it, once the objects are gone.
    DestroyGfxDevice();
}

// In the background the first scene's load is handed back (the VR splash
// holds its activation); it loads and integrates like the synchronous one.
TEST(PlayerStartup, TheFirstSceneStartedInTheBackgroundReturnsItsLoadOperation)
{
    if (RanInFreshProcessOverGameFolder(GameFolderOptions()))
        return;
    // A failed ASSERT in a helper function returns only from that helper. The macro makes such a
    // failure end this test as well, so it doesn't go on with a half-started engine.
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    // This test calls PlayerStartFirstScene directly, so it prepares the bootstrap scene by
    // itself. The tests that go through PlayerLoadFirstScene have no such step.
    GetSceneManager().PrepareNewBootstrapScene();
    AsyncOperation* operation = PlayerStartFirstScene(true);
    ASSERT_NE(operation, nullptr);
    // The load runs in the background, so neither IsDone nor the scene count can be relied on
    // until this wait returns.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(operation->IsDone());
    // The caller gives back its reference to the operation. IsDone is read before this, because
    // the pointer must not be used afterwards.
    operation->Release();
    EXPECT_EQ(GetSceneManager().GetLoadedSceneCount(), 1);
    EXPECT_EQ(GetSceneManager().GetActiveScenePath(), core::string("Assets/Scenes/Demo.korvi"));
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// The first half of the start-up has to fail here with a message. No graphics device exists yet at
// that point, so the test has none to destroy.
TEST(PlayerStartup, ADataFolderWithoutGlobalManagersStopsAfterTheEngineStarted)
{
    GameFolderOptions options;
    options.writeGlobalManagers = false;
    if (RanInFreshProcessOverGameFolder(options))
        return;
    const core::string app = (std::string(getenv(kFreshPlayerProcessVariable)) + "/app").c_str();
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineNoGraphics(AppendPathName(app, "resources/Data"), app));
    EXPECT_NE(log.Text().find("No GlobalGameManagers file was found, quitting player!\n"), std::string::npos);
    EXPECT_NE(Object::ClassIDToRTTI(129), nullptr);  // the classes were registered first
}

// The built-in shaders come from the game folder's resource file and the
// shader table names them.
TEST(PlayerStartup, TheBuiltinShadersLoadAndAreFoundByName)
{
    if (RanInFreshProcessOverGameFolder(GameFolderOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    // The default shader is the error shader, and it reports itself as unsupported even though it
    // loaded. The coloured shader below shows the opposite case, so IsSupported is not simply
    // false for every built-in shader.
    ASSERT_NE(Shader::GetDefault(), nullptr);
    EXPECT_STREQ(Shader::GetDefault()->GetName(), "Hidden/InternalErrorShader");
    EXPECT_FALSE(Shader::GetDefault()->IsSupported());
    ASSERT_NE(GetScriptMapperPtr(), nullptr);
    Shader* colored = GetScriptMapper().FindShader("Hidden/Internal-Colored");
    ASSERT_NE(colored, nullptr);
    EXPECT_STREQ(colored->GetName(), "Hidden/Internal-Colored");
    EXPECT_TRUE(colored->IsSupported());
    ASSERT_NE(Shader::GetScreenClearShader(), nullptr);
    // Counts the valid passes of the first subshader, so a pass that did not survive loading shows
    // up as a number below 8 although the shader itself was found.
    EXPECT_EQ(Shader::GetScreenClearShader()->GetRuntimeShader()->GetSubShader(0).GetValidPassCount(), 8);
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// The built-in "Soft.psd" texture loads from the resource file with its
// pixels, and the first scene's render settings take it as the default
// spot cookie.
TEST(PlayerStartup, TheBuiltinSoftTextureLoadsAndIsTheDefaultSpotCookie)
{
    if (RanInFreshProcessOverGameFolder(GameFolderOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    // The cast gives null both for a resource that was not found and for one of another class, so
    // the assertion that follows covers the two cases.
    Texture2D* soft = dynamic_cast<Texture2D*>(GetBuiltinResourceManager().GetResource(Texture2D::GetClassIDStatic(), "Soft.psd"));
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->GetDataWidth(), kBuiltinSoftTextureSize);
    EXPECT_EQ(soft->GetDataHeight(), kBuiltinSoftTextureSize);
    EXPECT_GT(soft->GetMipmapCount(), 1);
    // Each point is compared with the function the resource writer takes its pixels from. (8, 20)
    // has unequal coordinates, unlike the two points on the diagonal.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{ { 0, 0 }, { 16, 16 }, { 8, 20 }, { 31, 0 } })
    {
        ColorRGBA32 pixel;
        ASSERT_TRUE(soft->GetPixels(x, y, 1, 1, 0, &pixel)) << x << "," << y;
        EXPECT_EQ(pixel, BuiltinSoftTexturePixel(x, y)) << x << "," << y;
    }
    // The loop above would also pass if the writer's function gave the same value everywhere.
    // These two pixels are therefore checked against fixed numbers: nearly opaque in the middle
    // and fully transparent in the corner.
    ColorRGBA32 centre, corner;
    ASSERT_TRUE(soft->GetPixels(16, 16, 1, 1, 0, &centre));
    ASSERT_TRUE(soft->GetPixels(0, 0, 1, 1, 0, &corner));
    EXPECT_GT(centre.a, 200);
    EXPECT_EQ(corner.a, 0);
    PlayerLoadFirstScene();
    ASSERT_NE(GetRenderSettingsPtr(), nullptr);
    // Equal instance IDs mean that the render settings refer to the very object loaded above, not
    // to a second texture with the same pixels.
    EXPECT_EQ(GetRenderSettingsPtr()->GetDefaultSpotCookie().GetInstanceID(), soft->GetInstanceID());
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// The first scene's shared assets bring the demo's material, on the
// built-in coloured shader of the resource file, built on the main thread.
TEST(PlayerStartup, TheFirstSceneLoadsTheDemoMaterialOnTheBuiltinColoredShader)
{
    if (RanInFreshProcessOverGameFolder(GameFolderOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    PlayerLoadFirstScene();
    dynamic_array<Object*> materials(kMemTempAlloc);
    // This returns the loaded materials of the whole process, not just those of the scene, so the
    // demo's one is picked by name. The loop does not stop at a match: if two had the name, the
    // last would be taken.
    Object::FindObjectsOfType(Material::GetClassIDStatic(), materials);
    Material* demo = nullptr;
    for (Object* o : materials)
        if (strcmp(o->GetName(), kDemoMaterialName) == 0)
            demo = static_cast<Material*>(o);
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(demo->GetShader(), nullptr);
    EXPECT_STREQ(demo->GetShader()->GetName(), "Hidden/Internal-Colored");
    ASSERT_NE(demo->GetSharedMaterialData(), nullptr);
    EXPECT_TRUE(demo->GetSharedMaterialData()->PropertiesValid());
    EXPECT_EQ(demo->GetColor(Prismel::FastPropertyName("_Color")), kDemoMaterialColor);
    EXPECT_EQ(demo->GetPassCount(), 1);
    dynamic_array<Object*> collections(kMemTempAlloc);
    Object::FindObjectsOfType(ShaderVariantCollection::GetClassIDStatic(), collections);
    ShaderVariantCollection* variants = nullptr;
    for (Object* o : collections)
        if (strcmp(o->GetName(), kDemoVariantCollectionName) == 0)
            variants = static_cast<ShaderVariantCollection*>(o);
    ASSERT_NE(variants, nullptr);
    // An empty keyword set asks for the variant that has no keyword switched on.
    EXPECT_TRUE(variants->ContainsVariant(demo->GetShader(), 0, ShaderKeywordSet()));
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// Only the built-in resource file is left out, so the engine's first half and the device still
// come up and the failure belongs to the graphics half alone.
TEST(PlayerStartup, WithoutTheBuiltinErrorShaderTheGraphicsStartupFails)
{
    GameFolderOptions options;
    options.writeBuiltinResources = false;
    if (RanInFreshProcessOverGameFolder(options))
        return;
    const core::string app = (std::string(getenv(kFreshPlayerProcessVariable)) + "/app").c_str();
    GetFileSystem().SetApplicationPath(app);
    ASSERT_TRUE(PlayerInitEngineNoGraphics(SelectDataFolder(), app));
    ASSERT_TRUE(InitializeGfxDevice(0));
    // Starts after the steps that succeed, so the captured text holds only what the graphics
    // start-up logged.
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineGraphics());
    EXPECT_NE(log.Text().find("the built-in error shader is missing"), std::string::npos) << log.Text();
    DestroyGfxDevice();
}

// The clean-up destroys every object of the process, those the engine made at
// start-up (built-in textures and resources) too, and the order expected
// here holds only for this test's objects: a process of its own.
TEST(PlayerShutdownFreshProcessTest, CleanupAllObjectsSweepsAssetsThenProtectedThenManagersDownToSlotZero)
{
    // Both objects are of the same class and made the same way. The hide flags set on the second
    // are the only difference, so they alone decide that it outlives the first sweep.
    Object* asset = Object::Produce(18, 0, kMemTempAlloc, kCreateObjectDefault);
    Object* kept = Object::Produce(18, 0, kMemTempAlloc, kCreateObjectDefault);
    kept->SetHideFlags(4);
    // The IDs are taken now because CleanupAllObjects destroys the managers and the other two
    // objects. Reading an ID through a pointer after that would touch freed memory.
    const int settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings)->GetInstanceID();
    const int input = InstallManager<InputManager>(ManagerContext::kInputManager)->GetInstanceID();
    const int time = InstallManager<TimeManager>(ManagerContext::kTimeManager)->GetInstanceID();
    const int build = InstallManager<BuildSettings>(ManagerContext::kBuildSettings)->GetInstanceID();
    const int assetID = asset->GetInstanceID();
    const int keptID = kept->GetInstanceID();

    s_Events.clear();
    GlobalCallbacks::Get().beforeCleanupAllObjects.Register(&Record<1>);
    GlobalCallbacks::Get().didDestroyUnflaggedObjects.Register(&Record<2>);
    // Set last, just before the clean-up, and taken away right after it, so that objects destroyed
    // by later tests don't add to the list.
    Object::RegisterDestroyedCallback(&RecordDestroyedAtCleanup);
    CleanupAllObjects();
    Object::RegisterDestroyedCallback(nullptr);
    GlobalCallbacks::Get().beforeCleanupAllObjects.Unregister(&Record<1>);
    GlobalCallbacks::Get().didDestroyUnflaggedObjects.Unregister(&Record<2>);

    // Read in order: 1 opens the clean-up, the unflagged asset goes, 2 marks the end of that
    // sweep, then the flagged object goes. The managers follow from the highest slot down, so
    // build settings, in the highest of the four slots, go first and player settings, in slot 0,
    // last.
    EXPECT_EQ(s_Events, (std::vector<int>{1, assetID, 2, keptID, build, time, input, settings}));
    EXPECT_EQ(Object::GetLoadedObjectCount(), 0u);
    // Destroying a manager is not enough: a slot that kept its pointer would hand out a dead
    // object to the next caller.
    for (int slot = 0; slot < ManagerContext::kManagerCount; slot++)
        EXPECT_EQ(GetManagerPtrFromContext(slot), nullptr);
}

namespace
{
    // Plays a script that refuses to quit, by cancelling from inside the quit message. Other
    // messages pass through without effect.
    void CancelQuit(const MessageIdentifier& message, MessageData&)
    {
        // Messages are told apart by address. This works because the identifier is passed by
        // reference; a copy would never match.
        if (&message == &kPlayerQuit)
            GetInputManager().CancelQuitApplication();
    }
}

TEST(PlayerShutdown, OnlyAnUnforcedQuitCanBeCancelled)
{
    // Has to run before the managers are installed below, since it covers the case without them.
    EXPECT_TRUE(NotifyPlayerQuit(false));  // no player settings: nothing to ask
    InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    InputManager* input = InstallManager<InputManager>(ManagerContext::kInputManager);
    InstallManager<BuildSettings>(ManagerContext::kBuildSettings);

    EXPECT_TRUE(NotifyPlayerQuit(false));
    // An accepted quit leaves the input manager's quit request set, which is why it is taken back
    // before the next case.
    EXPECT_TRUE(input->ShouldQuit());

    SetSendMessageToEveryoneObserver(&CancelQuit);
    // Withdraws the request left by the accepted quit above. The next call then begins without
    // one, and its refusal comes from the observer alone.
    input->CancelQuitApplication();
    EXPECT_FALSE(NotifyPlayerQuit(false));
    // Cancelled: the engine keeps running, unpaused.
    EXPECT_FALSE(PlayerCleanup(false));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    // The host's quit is forced and honoured whatever the scripts do.
    EXPECT_TRUE(NotifyPlayerQuit(true));
    // The observer is global. Left in place, it would cancel quits in later tests of this process
    // and ask for an input manager that is removed just below.
    SetSendMessageToEveryoneObserver(nullptr);

    // The slots are shared by the whole process, so each installed manager is removed again. This
    // test's own first check depends on finding no player settings.
    RemoveManager(ManagerContext::kPlayerSettings);
    RemoveManager(ManagerContext::kInputManager);
    RemoveManager(ManagerContext::kBuildSettings);
}

// Freshly made build settings list no scenes, which is all this case needs. The log is checked
// next to the null result because null alone does not say why there was nothing to start.
TEST(PlayerStartup, AnEmptySceneListFailsTheFirstSceneWithAMessage)
{
    InstallManager<BuildSettings>(ManagerContext::kBuildSettings);
    LogCapture log;
    EXPECT_EQ(PlayerStartFirstScene(false), nullptr);
    EXPECT_NE(log.Text().find("The build settings list no scene: there is no first scene to start"), std::string::npos);
    EXPECT_EQ(GetSceneManager().GetLoadedSceneCount(), 0);
    RemoveManager(ManagerContext::kBuildSettings);
}

// Writes one good file from live managers, damages copies of its bytes and loads each copy. The
// undamaged file is loaded last, which shows that the refusals before it do not stand in the way
// of a later load.
TEST(PlayerStartup, DamagedGlobalManagersFilesAreRefused)
{
    ScopedTemporaryFolder made("korvi-player");  // goes with the test, also when it fails
    const std::string folder = made.Path();
    PlayerSettings* settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    InputManager* input = InstallManager<InputManager>(ManagerContext::kInputManager);
    BuildSettings* build = InstallManager<BuildSettings>(ManagerContext::kBuildSettings);
    RuntimeInitializeOnLoadManager* runOnLoad =
        InstallManager<RuntimeInitializeOnLoadManager>(ManagerContext::kRuntimeInitializeOnLoadManager);
    GraphicsSettings* graphics = InstallManager<GraphicsSettings>(ManagerContext::kGraphicsSettings);
    QualitySettings* quality = InstallManager<QualitySettings>(ManagerContext::kQualitySettings);
    std::string error;
    // An object's ID in the file is its manager slot plus one, so the player settings in slot 0
    // are stored under ID 1. The files must be written before the managers are removed, as the
    // live objects are their source.
    ASSERT_TRUE(WriteSerializedObjectFile(folder + "/good",
                                          {{ManagerContext::kPlayerSettings + 1, settings}, {ManagerContext::kInputManager + 1, input},
                                           {ManagerContext::kBuildSettings + 1, build},
                                           {ManagerContext::kGraphicsSettings + 1, graphics},
                                           {ManagerContext::kQualitySettings + 1, quality},
                                           {ManagerContext::kRuntimeInitializeOnLoadManager + 1, runOnLoad}},
                                          &error))
        << error;
    // This file is intact but holds no player settings, so it tests a missing object where the
    // cases below test damaged bytes.
    ASSERT_TRUE(WriteSerializedObjectFile(folder + "/noSettings", {{ManagerContext::kInputManager + 1, input}}, &error)) << error;
    // The slots are emptied so that a manager found later can only have come from a load.
    RemoveManager(ManagerContext::kPlayerSettings);
    RemoveManager(ManagerContext::kInputManager);
    RemoveManager(ManagerContext::kBuildSettings);
    RemoveManager(ManagerContext::kRuntimeInitializeOnLoadManager);
    RemoveManager(ManagerContext::kGraphicsSettings);
    RemoveManager(ManagerContext::kQualitySettings);
    std::string good;
    {
        FILE* file = fopen((folder + "/good").c_str(), "rb");
        char buffer[4096];
        size_t n;
        // fread returns how much it got, and appending by that length keeps zero bytes, which a C
        // string would stop at. A file of 5000 bytes arrives as 4096, then 904, and the following
        // 0 ends the loop.
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            good.append(buffer, n);
        fclose(file);
    }

    // Only the beginning of the message is fixed. The checks ask for it at position 0, so further
    // detail may follow it.
    const std::string failed = "Failed to load PlayerSettings (internal index #0).";
    struct Case { std::string bytes; const char* what; };
    // The first copy ends after 10 bytes. The second has the right length but no valid content, so
    // its size gives nothing away. The third keeps the first half: 1000 bytes would become 500.
    const Case cases[] = {
        {good.substr(0, 10), "a header cut short"},
        {std::string(good.size(), 'x'), "not a serialized file"},
        {good.substr(0, good.size() / 2), "objects cut short"},
    };
    for (const Case& c : cases)
    {
        const std::string path = folder + "/case";
        // The cases share one path, and "wb" empties the file first. Without that, the half-length
        // third case would still end in the x's of the second one.
        FILE* file = fopen(path.c_str(), "wb");
        fwrite(c.bytes.data(), 1, c.bytes.size(), file);
        fclose(file);
        // The result is an error text, and an empty string means success, as the good file shows
        // below.
        const std::string result = PlayerLoadSettingsAndInput(path);
        EXPECT_EQ(result.find(failed), 0u) << c.what << ": " << result;
        // A refused file must not leave half-loaded player settings in the slot.
        EXPECT_EQ(GetPlayerSettingsPtr(), nullptr) << c.what;
    }
    EXPECT_EQ(PlayerLoadSettingsAndInput(folder + "/noSettings").find(failed), 0u);
    EXPECT_EQ(PlayerLoadSettingsAndInput(folder + "/good"), std::string());
    EXPECT_NE(GetPlayerSettingsPtr(), nullptr);
    EXPECT_NE(GetRuntimeInitializeOnLoadManagerPtr(), nullptr);
    EXPECT_NE(GetQualitySettingsPtr(), nullptr);
    RemoveManager(ManagerContext::kPlayerSettings);
    RemoveManager(ManagerContext::kInputManager);
    RemoveManager(ManagerContext::kBuildSettings);
    RemoveManager(ManagerContext::kRuntimeInitializeOnLoadManager);
    RemoveManager(ManagerContext::kGraphicsSettings);
    RemoveManager(ManagerContext::kQualitySettings);
}

TEST(PlayerStartup, TheDataFolderIsChosenOnceAndTheGraphicsStartupRunsOnce)
{
    // The choice holds for the rest of the process, so this has to be the first use of
    // SelectDataFolder in it. The other tests here that call it do so after their fresh-process
    // check.
    GetFileSystem().SetApplicationPath("/first/app");
    EXPECT_EQ(SelectDataFolder(), core::string("/first/app/resources/Data"));
    GetFileSystem().SetApplicationPath("/second/app");
    EXPECT_EQ(SelectDataFolder(), core::string("/first/app/resources/Data"));

    // The graphics start-up needs the built-in error shader.
    ScopedTemporaryFolder made("korvi-player");  // goes with the test, also when it fails
    const std::string folder = made.Path();
    std::string error;
    // create_directories returns true only if it made a directory, which holds here because the
    // temporary folder is new.
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/resources/Data/Resources"));
    ASSERT_TRUE(WriteBuiltinResourceFile(folder + "/" + kBuiltinResourceFileInAppFolder, DefaultBuiltinResourceRows(), &error)) << error;
    // Points the built-in resource paths at the folder just written. It must come before the
    // graphics start-up, which loads the error shader from there.
    AddPathRemapsForBuiltinResources(folder.c_str());
    LogCapture log;
    // Both calls report success, but the second must not run the start-up again. The return value
    // can't show that, so the version line in the log is counted: two calls, one line.
    EXPECT_TRUE(InitializeEngineGraphics());
    EXPECT_TRUE(InitializeEngineGraphics());
    EXPECT_TRUE(IsEngineGraphicsInitialized());
    size_t count = 0;
    for (size_t at = log.Text().find("Initialize engine version: "); at != std::string::npos; at = log.Text().find("Initialize engine version: ", at + 1))
        count++;
    EXPECT_EQ(count, 1u);
    // A completed scene load updates the renderers and applies the quality
    // level again only while graphics runs.
    EXPECT_NE(GetSceneLoadGraphicsSteps().updateRenderers, nullptr);
    EXPECT_NE(GetSceneLoadGraphicsSteps().applyQualitySettings, nullptr);
    EXPECT_TRUE(CleanupEngineGraphics());
    EXPECT_FALSE(IsEngineGraphicsInitialized());
    EXPECT_EQ(GetSceneLoadGraphicsSteps().updateRenderers, nullptr);
    EXPECT_EQ(GetSceneLoadGraphicsSteps().applyQualitySettings, nullptr);
    // The clean-up destroyed the built-in objects; the file they came from is
    // closed too, or later tests of the process would load them from it.
    const core::string resources = GetBuiltinResourceManager().GetResourcePath();
    GetPersistentManager().UnloadStream(resources);
    EXPECT_FALSE(GetPersistentManager().IsStreamLoaded(resources));
    AddPathRemapsForBuiltinResources("");
}

// A folder whose demo draws a GUI carries the built-in skin: its 26
// textures load from the resource file at the engine table's rows with the
// pixels the writer made, the skin loads as a GUISkin script object whose
// stored styles land in the managed fields of the same names (each style
// keeping its own name and backgrounds), and GUI.skin, unset, is that skin.
TEST(PlayerStartup, TheBuiltinSkinLoadsWithItsTexturesAndIsTheGUIsDefaultSkin)
{
    GameFolderOptions options;
    options.demoGUI = true;
    if (RanInFreshProcessOverGameFolder(options))
        return;
    // The managed runtime as the player's main starts it, over the folder's assemblies.
    const core::string managed = (std::string(getenv(kFreshPlayerProcessVariable)) + "/app/resources/Data/Managed").c_str();
    const char* argv[] = {"player"};
    // Set before the managed runtime starts, so that the function is in place when the runtime
    // comes to register the internal calls.
    SetRegisterAllInternalCallsFunction(&RegisterAllInternalCalls);
    ASSERT_TRUE(InitializeMonoFromMain(std::vector<core::string>(1, managed), managed, 1, argv, false));
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    // The file IDs form one unbroken range that starts at the first texture's ID. Each ID is
    // turned into a name, and the texture is then looked up by that name.
    for (int64_t fileID = kBuiltinGameSkinFirstTextureFileID; fileID < kBuiltinGameSkinFirstTextureFileID + kBuiltinGameSkinTextureCount; fileID++)
    {
        const char* name = BuiltinGameSkinTextureName(fileID);
        // Adds the texture's name to each failure inside this loop pass; the assertions themselves
        // would not tell which texture failed.
        SCOPED_TRACE(name);
        Texture2D* texture = dynamic_cast<Texture2D*>(GetBuiltinResourceManager().GetResource(Texture2D::GetClassIDStatic(), name));
        ASSERT_NE(texture, nullptr);
        int width = 0, height = 0;
        ASSERT_TRUE(BuiltinGameSkinTextureSize(fileID, &width, &height));
        EXPECT_EQ(texture->GetDataWidth(), width);
        EXPECT_EQ(texture->GetDataHeight(), height);
        // The points are scaled to the texture: two near the first corner, the middle, and one
        // three rows before the end. A 12 by 12 texture is read at (0,0), (1,1), (6,6) and (6,9).
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{ { 0, 0 }, { 1, 1 }, { width / 2, height / 2 }, { width / 2, height - 3 } })
        {
            ColorRGBA32 pixel;
            ASSERT_TRUE(texture->GetPixels(x, y, 1, 1, 0, &pixel)) << x << "," << y;
            EXPECT_EQ(pixel, BuiltinGameSkinTexturePixel(fileID, x, y)) << x << "," << y;
        }
    }

    // The scripts are loaded with the first scene.
    PlayerLoadFirstScene();
    DozuZerorarod* skin = GetBuiltinSkin(0);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(GetDefaultSkin(0), skin);
    ASSERT_NE(skin->GetInstance(), nullptr);
    MonoObject* instance = skin->GetInstance();
    MonoClass* klass = mono_object_get_class(instance);
    EXPECT_STREQ(mono_class_get_name(klass), "GUISkin");
    // Follows two links: from the skin's field to the managed style object, and from its m_Ptr
    // field to the native GUIStyle. A missing field or an unset style gives null, so the caller
    // can report which name failed.
    auto styleOf = [&](const char* field) -> GUIStyle* {
        MonoClassField* f = mono_class_get_field_from_name(klass, field);
        if (f == nullptr)
            return nullptr;
        MonoObject* style = nullptr;
        // For a field of a reference type, Mono writes the object pointer itself to the address it
        // is given, hence the pointer to a pointer.
        mono_field_get_value(instance, f, &style);
        if (style == nullptr)
            return nullptr;
        void* native = nullptr;
        // Copies the field's raw value into a local of pointer size, so the result is the engine's
        // own style object and not a copy of it.
        mono_field_get_value(style, mono_class_get_field_from_name(mono_object_get_class(style), "m_Ptr"), &native);
        return static_cast<GUIStyle*>(native);
    };
    // Field name and style name are stored separately. The field name finds the style, and the
    // style must then carry its own stored name.
    for (const BuiltinGameSkinStyle& stored : BuiltinGameSkinStyles())
    {
        GUIStyle* style = styleOf(stored.fieldName);
        ASSERT_NE(style, nullptr) << stored.fieldName;
        EXPECT_STREQ(style->m_Name.c_str(), stored.styleName) << stored.fieldName;
    }
    auto textureName = [](const PPtr<Object>& background) -> std::string {
        // The assignment resolves the reference to an object, and null stands for a style without
        // a background, as with the label below.
        Object* texture = background;
        return texture != nullptr ? texture->GetName() : "(none)";
    };
    GUIStyle& window = *styleOf("m_window");
    EXPECT_EQ(textureName(window.m_Normal.m_Background), "window");
    EXPECT_EQ(textureName(window.m_OnNormal.m_Background), "window on");
    EXPECT_EQ(window.m_Border.m_Top, int(kBuiltinGameSkinWindowTitleRows));
    GUIStyle& button = *styleOf("m_button");
    EXPECT_EQ(textureName(button.m_Normal.m_Background), "button");
    EXPECT_EQ(textureName(button.m_Hover.m_Background), "button hover");
    // The button's on state takes the plain active picture, while the window and the toggle have
    // pictures of their own for it.
    EXPECT_EQ(textureName(button.m_OnActive.m_Background), "button active");
    EXPECT_EQ(textureName(styleOf("m_label")->m_Normal.m_Background), "(none)");
    EXPECT_EQ(textureName(styleOf("m_toggle")->m_OnHover.m_Background), "toggle on hover");

    MonoClass* gui = mono_class_from_name(mono_class_get_image(klass), "KorviEngine", "GUI");
    ASSERT_NE(gui, nullptr);
    // A C# property getter is an ordinary method with the prefix get_, here with no parameters. It
    // is static, so the invocation passes null for both the object and the arguments.
    MonoMethod* getSkin = mono_class_get_method_from_name(gui, "get_skin", 0);
    ASSERT_NE(getSkin, nullptr);
    MonoObject* exception = nullptr;
    // A managed exception does not pass through this call as a C++ one. It is handed back in the
    // last argument, so that is checked before the result.
    MonoObject* current = mono_runtime_invoke(getSkin, nullptr, nullptr, &exception);
    EXPECT_EQ(exception, nullptr);
    // Compares object references: the getter must return the same managed skin, not another one
    // with equal styles.
    EXPECT_EQ(current, instance) << "GUI.skin falls back to the built-in skin";
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}

// Every OnGUI call asks for the default skin: a folder without one reports
// it once, and once more after the GUI's resources went and came back.
TEST(PlayerStartup, ABuiltinSkinMissingFromTheFolderIsReportedOnce)
{
    if (RanInFreshProcessOverGameFolder(GameFolderOptions()))
        return;
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    const std::string missing = "The resource GameSkin/GameSkin.guiskin could not be loaded from the resource file!";
    // Counts over the whole text captured so far, so the numbers below add up: 1 after three
    // calls, then 2 after the one that follows the clean-up.
    auto reports = [&](const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find(missing); at != std::string::npos; at = text.find(missing, at + 1))
            count++;
        return count;
    };
    {
        LogCapture log;
        // Three requests stand for repeated OnGUI calls. Each gives null, but only the first may
        // log.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(GetDefaultSkin(0), nullptr);
        EXPECT_EQ(reports(log.Text()), 1u);
        // Makes the GUI forget that it already looked for the skin, so the next request tries
        // again and reports again.
        GUIStyle::CleanupGUIStyleResources();
        EXPECT_EQ(GetBuiltinSkin(0), nullptr);
        EXPECT_EQ(reports(log.Text()), 2u);
    }
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
}
