// Scene loading through the preload manager on files made by the build
// writer and the game-folder writer: the first scene end to end, the three
// loading modes, don't-destroy-on-load objects surviving a single load, a
// held activation at 0.9, the world torn down and cleaned up after a single
// load only, the unloading rules, finding scenes and the build information
// of scenes.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/TerrainManagerTestSupport.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Tools/korvi-gamefolder/DemoAudio.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace
{
    // The classes and messages of the engine, as the player starts them.
    class SceneEnvironment : public testing::Environment
    {
    public:
        // Runs once, before the first test of the program, so the class registration that
        // CreateGameObject and Object::Produce depend on is there for all tests and is not
        // repeated by the fixture.
        void SetUp() override { InitializeEngineNoGraphics(); }
    };
    // Registered by a static initializer because googletest must know an environment before
    // RUN_ALL_TESTS starts. Googletest takes ownership of the object, so nothing here deletes it.
    testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new SceneEnvironment);

    // The integer argument of each OnLevelWasLoaded message in the order sent, which the tests
    // compare with build indices: 3 for a scene loaded as index 3, -1 for one loaded without an
    // index. SetUp empties it, so a test sees its own loads only.
    std::vector<int> s_LevelWasLoaded;

    void ObserveMessages(const MessageIdentifier& message, MessageData& data)
    {
        // The std::string makes this a comparison of characters; two plain char pointers would
        // compare as addresses.
        if (std::string(message.messageName) == "OnLevelWasLoaded")
            s_LevelWasLoaded.push_back(data.GetInt());
    }

    // Gives each test a persistent manager of its own, so the files of one test cannot be resolved
    // through the manager of another. The preload manager, the scene manager and the message
    // observer are shared by the whole process, which is why TearDown has to empty or reset them
    // in a fixed order.
    class SceneLoadingTest : public TemporaryFolderTest
    {
    protected:
        // The fixture's persistent manager has to be installed before a test loads anything, since
        // the load resolves its files and instance IDs through the global one. The former manager
        // is remembered so that TearDown can put it back.
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            m_Previous = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);
            s_LevelWasLoaded.clear();
            SetSendMessageToEveryoneObserver(ObserveMessages);
            // Instance IDs are stored rather than pointers, because an object may be destroyed
            // during the test and its pointer could then no longer be used. TearDown treats
            // whatever is missing from this set as brought in by the test.
            dynamic_array<Object*> alive(kMemTempAlloc);
            Object::FindObjectsOfType(Object::GetClassIDStatic(), alive);
            for (Object* object : alive)
                m_AliveAtStart.insert(object->GetInstanceID());
        }
        // Goes from the users of the objects down to their source: loading stops first, then scene
        // objects, scene records, kept objects and assets go, and the persistent manager is
        // deleted last. Deleting the manager earlier would leave objects alive that are still
        // persistent in it.
        void TearDown() override
        {
            // Comes first so that no load is still adding objects or scenes while the loops below
            // walk and destroy them.
            GetPreloadManager().Stop();
            RuntimeSceneManager& scenes = GetSceneManager();
            // UnloadSceneObjects destroys the game objects but leaves the scene record in the
            // list, so the index and the count stay valid during the loop. The records go in the
            // call after it.
            for (int i = 0; i < scenes.GetSceneCount(); i++)
                scenes.GetSceneAt(i)->UnloadSceneObjects();
            scenes.UnloadAllScenesWithoutDestroyingGameObjects();
            scenes.ClearGameObjectReferences();
            // DontDestroyOnLoad took these objects out of their scene's root list, so the loop
            // over the scenes does not reach them.
            for (GameObject* kept : m_Kept)
                DestroyObjectHighLevel(kept, true);
            // The assets the test's files brought go too: the next test's
            // manager hands out the same instance IDs, and a leftover object
            // would stand in for the next test's object of its ID. That
            // includes the assets of scene files, which are no longer
            // persistent once their scene has loaded.
            dynamic_array<Object*> loaded(kMemTempAlloc);
            Object::FindObjectsOfType(Object::GetClassIDStatic(), loaded);
            // An object goes when it is persistent or was not alive at SetUp. A texture from a
            // level file is no longer persistent after the load, but its ID is missing from
            // m_AliveAtStart, so it is caught by the second test; a non-persistent engine object
            // that was there at the start fails both and stays. Game objects and components are
            // left out, as they are destroyed through their game object and not one by one.
            for (Object* object : loaded)
                if ((object->IsPersistent() || m_AliveAtStart.count(object->GetInstanceID()) == 0) &&
                    dynamic_pptr_cast<GameObject*>(object) == nullptr && dynamic_pptr_cast<Korvi::Component*>(object) == nullptr)
                    DestroySingleObject(object);
            SetSendMessageToEveryoneObserver(nullptr);
            // The global pointer is switched back before the delete, so it does not point at a
            // destroyed manager in between.
            SetPersistentManager(m_Previous);
            delete m_Manager;
            TemporaryFolderTest::TearDown();
        }

        // A scene file of root game objects with transforms, named as given;
        // with lightmaps, also the scene's lightmap settings holding that
        // many lightmaps (1 x 1 textures of the file) in the given mode.
        // With static lightmap indices (one per name), each root also has a
        // mesh renderer storing its index.
        core::string WriteScene(const char* file, const std::vector<std::string>& names, int lightmaps = 0, int lightmapsMode = 0,
                                const std::vector<int>& lightmapIndices = {})
        {
            // Builds the scene from live engine objects, writes them to the file and destroys them
            // again, so that a later load is the only source of objects with these names. The
            // order of the names matters: the tests expect the loaded roots in the same order.
            SerializedFileWriter writer;
            std::vector<GameObject*> made;
            std::vector<Object*> assets;
            // Local IDs inside the file, handed out without gaps in the order of writing. For one
            // name with a renderer and one lightmap: game object 1, transform 2, renderer 3,
            // texture 4, lightmap settings 5.
            int64_t local = 1;
            // EXPECT is used throughout this helper because the ASSERT macros return without a
            // value and so do not compile in a function that returns a string.
            EXPECT_TRUE(lightmapIndices.empty() || lightmapIndices.size() == names.size());
            for (size_t n = 0; n < names.size(); n++)
            {
                const bool lit = n < lightmapIndices.size();
                // The nullptr ends the variable list of component names and must stay the last
                // argument.
                GameObject& go = lit ? CreateGameObject(names[n].c_str(), "Transform", "MeshRenderer", nullptr)
                                     : CreateGameObject(names[n].c_str(), "Transform", nullptr);
                writer.AddObject(go, local++);
                writer.AddObject(go.GetComponentTransform(), local++);
                if (lit)
                {
                    Renderer* renderer = go.QueryComponent<Renderer>();
                    EXPECT_NE(renderer, nullptr);
                    // The index written is relative to this scene's own lightmaps, as if the scene
                    // were loaded alone. The shift for the lightmaps of earlier scenes is added by
                    // an additive load, not by the file.
                    renderer->SetLightmapIndexInt(lightmapIndices[n], kStaticLightmap);
                    writer.AddObject(*renderer, local++);
                }
                made.push_back(&go);
            }
            // Without lightmaps no settings object is written at all, so the load also gets
            // exercised on files that lack this level manager.
            if (lightmaps > 0)
            {
                LightmapSettings* settings = static_cast<LightmapSettings*>(
                    Object::Produce(LightmapSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                settings->Reset();
                LightmapSettings::LightmapDataVector data(kMemTempAlloc);
                for (int i = 0; i < lightmaps; i++)
                {
                    Texture2D* texture =
                        static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                    texture->Reset();
                    EXPECT_TRUE(texture->InitTexture(1, 1, kTexFormatRGBA32, Texture2D::kNoMipmap));
                    // The texture goes into the same file as the settings that refer to it, so the
                    // reference can be resolved when the scene is loaded with no other asset file.
                    writer.AddObject(*texture, local++);
                    assets.push_back(texture);
                    LightmapData entry;
                    entry.m_Lightmap = texture;
                    data.push_back(entry);
                }
                settings->SetLightmaps(data);
                settings->SetLightmapsMode(lightmapsMode);
                writer.AddObject(*settings, local++);
                assets.push_back(settings);
            }
            const core::string path = Path(file);
            EXPECT_TRUE(writer.WriteToFile(path.c_str()));
            // Destroyed only after WriteToFile, as the writer was handed references to these
            // objects. They must not outlive the helper: one test counts all live game objects,
            // and FindLoadedRenderer searches by name and could return the original instead of the
            // loaded copy.
            for (GameObject* go : made)
                DestroyObjectHighLevel(go, true);
            for (Object* asset : assets)
                DestroySingleObject(asset);
            return path;
        }

        // Follows the scene's linked root list from front to back, so a comparison with the result
        // checks the order of the roots as well as their names. Children of a root do not appear.
        static std::vector<std::string> RootNames(KorviScene& scene)
        {
            std::vector<std::string> names;
            for (KorviScene::RootList::iterator i = scene.GetRoots().begin(); i != scene.GetRoots().end(); ++i)
                names.push_back(i->GetData()->GetGameObject().GetName());
            return names;
        }

        // Owned by the fixture: created in SetUp and deleted in TearDown, after the global pointer
        // has been set back to m_Previous.
        PathNamePersistentManager* m_Manager = nullptr;
        PersistentManager* m_Previous = nullptr;
        // Filled by a test with the game objects it hands to DontDestroyOnLoad; TearDown destroys
        // them. An object listed here must not also be destroyed by the test.
        std::vector<GameObject*> m_Kept;
        std::set<int> m_AliveAtStart;
    };
}

TEST_F(SceneLoadingTest, FirstSceneLoadsThroughThePreloadManagerAndItsObjectsAreAwakened)
{
    const core::string level = Path("level0"), shared = Path("sharedassets0.assets");
    std::string error;
    ASSERT_TRUE(WriteFirstSceneFiles(level.c_str(), shared.c_str(), &error)) << error;

    RuntimeSceneManager& scenes = GetSceneManager();
    // Provides a loaded, active scene before the first load, the state the first-scene mode is
    // meant to replace. The count of 1 after the load shows that the new record took its place and
    // was not added beside it.
    scenes.PrepareNewBootstrapScene();
    KorviScene* bootstrap = scenes.GetActiveScene();
    ASSERT_NE(bootstrap, nullptr);
    EXPECT_TRUE(bootstrap->IsLoaded());

    KorviScene* scene = scenes.LoadScene("Assets/Scenes/Demo.korvi", level, shared, KorviGUID(), 0, kLoadSceneFirstScene);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scenes.GetSceneCount(), 1) << "the bootstrap scene was replaced";
    EXPECT_EQ(scenes.GetActiveScene(), scene);
    EXPECT_TRUE(scene->IsLoaded());
    // The name is derived from the scene path, without folder and extension:
    // "Assets/Scenes/Demo.korvi" gives "Demo". The file actually read is "level0", which has no
    // influence on the name.
    EXPECT_EQ(scene->GetName(), core::string("Demo"));
    EXPECT_EQ(scene->GetBuildIndex(), 0);
    EXPECT_NE(scene->GetHandle(), 0);
    // The transform's awake put it into the integrating scene's roots.
    EXPECT_EQ(RootNames(*scene), (std::vector<std::string>{kFirstSceneCameraName, kDemoCubeName, kDemoSunName, kDemoLampName, kDemoSpeakerName}));
    EXPECT_TRUE(scene->GetRoots().begin()->GetData()->GetGameObject().IsActive());
    EXPECT_TRUE(s_LevelWasLoaded.empty()) << "the first scene receives no OnLevelWasLoaded";
    EXPECT_FALSE(GetPreloadManager().IsLoadingOrQueued());
    // The demo texture of the shared assets came with it, its pixels readable.
    dynamic_array<Object*> textures(kMemTempAlloc);
    // The search covers all live textures, including any the engine holds itself, so the demo
    // texture has to be picked out by name.
    Object::FindObjectsOfType(Texture2D::GetClassIDStatic(), textures);
    Texture2D* demo = nullptr;
    for (Object* t : textures)
        if (strcmp(t->GetName(), kDemoTextureName) == 0)
            demo = static_cast<Texture2D*>(t);
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->GetDataWidth(), int(kDemoTextureSize));
    // Seven levels make the full chain of a 64 pixel texture: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(demo->GetMipmapCount(), 7);
    // Samples (0, 63), (5, 58) and (40, 23) of the top mip level. The two coordinates differ at
    // each of them, so reading with x and y exchanged would fetch a different place.
    for (int at : {0, 5, 40})
    {
        const ColorRGBA32 expected = DemoTexturePixel(at, 63 - at);
        ColorRGBA32 read;
        ASSERT_TRUE(demo->GetPixels(at, 63 - at, 1, 1, 0, &read));
        EXPECT_EQ(expected, read) << at;
    }
}

namespace
{
    // Previous and next scene of each announced change, in order. The pointers are for comparison
    // only, since a recorded scene may have been removed by a later single load. The fixture does
    // not clear the list; the test does.
    std::vector<std::pair<KorviScene*, KorviScene*>> s_ActiveSceneChanges;
    void RecordActiveSceneChange(KorviScene* previous, KorviScene* next) { s_ActiveSceneChanges.emplace_back(previous, next); }
}

// Runs single, additive and single loads in a row on the same scene manager, so each step is
// checked against what the one before left: one scene, then two, then one again.
TEST_F(SceneLoadingTest, SingleLoadReplacesScenesAdditiveKeepsThemAndOnlySingleSendsLevelWasLoaded)
{
    const core::string first = WriteScene("first", {"A", "B"});
    const core::string second = WriteScene("second", {"C"});
    const core::string third = WriteScene("third", {"D"});
    RuntimeSceneManager& scenes = GetSceneManager();
    s_ActiveSceneChanges.clear();
    SceneCallbacks::Get().activeSceneChanged.Register(RecordActiveSceneChange);
    // A local object whose destructor unregisters the callback, because a failing ASSERT returns
    // from the test at once. Without it the callback would stay registered and record the scene
    // changes of later tests.
    struct Unregister
    {
        ~Unregister() { SceneCallbacks::Get().activeSceneChanged.Unregister(RecordActiveSceneChange); }
    } unregister;
    KorviScene* one = scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), 3, kLoadSceneSingle);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(RootNames(*one), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(s_LevelWasLoaded, (std::vector<int>{3}));
    // The loaded scene became the active one with the change announced (its
    // render settings take effect then).
    EXPECT_EQ(s_ActiveSceneChanges.size(), 1u);
    // Guards against an empty list, since the EXPECT before it does not stop the test and calling
    // back() on an empty vector is undefined.
    EXPECT_EQ(s_ActiveSceneChanges.empty() ? nullptr : s_ActiveSceneChanges.back().second, one);

    KorviScene* two = scenes.LoadScene("Assets/second.korvi", second, "", KorviGUID(), -1, kLoadSceneAdditive);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(scenes.GetLoadedSceneCount(), 2);
    EXPECT_EQ(scenes.GetActiveScene(), one) << "an additive load does not change the active scene";
    EXPECT_EQ(RootNames(*two), (std::vector<std::string>{"C"}));
    EXPECT_EQ(s_LevelWasLoaded.size(), 1u);

    KorviScene* three = scenes.LoadScene("Assets/third.korvi", third, "", KorviGUID(), -1, kLoadSceneSingle);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(scenes.GetSceneCount(), 1);
    EXPECT_EQ(scenes.GetActiveScene(), three);
    // The list grew from {3} to {3, -1}: the additive load in between added nothing, and a scene
    // loaded without a build index still sends the message, with -1 as its argument.
    EXPECT_EQ(s_LevelWasLoaded, (std::vector<int>{3, -1}));
    EXPECT_EQ(s_ActiveSceneChanges.size(), 2u) << "the additive load changed nothing, the second single load announced its scene";
    // The previous scene is reported as null, although scene one was active before the load. A
    // listener of this event must therefore accept a null previous scene.
    EXPECT_EQ(s_ActiveSceneChanges.back(), std::make_pair(static_cast<KorviScene*>(nullptr), three));
    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), gameObjects);
    // Counts the game objects of the whole process, not those of one scene. The result of 1, for
    // "D", also needs WriteScene and the earlier tests to have left none behind.
    EXPECT_EQ(gameObjects.size(), 1u) << "the single load destroyed the earlier scenes' objects";
}

// Follows the number of lightmaps through the loads: 2 from the first file, 2 + 1 = 3 after the
// additive load, 2 again after its unload, and 1 once the single load has brought in the third
// file's own settings.
TEST_F(SceneLoadingTest, TheLoadedLightmapSettingsServeFirstAndSingleLoadsAndGainTheLightmapsOfAdditiveOnes)
{
    const core::string first = WriteScene("first", {"A", "B"}, 2, 1);
    const core::string second = WriteScene("second", {"C"}, 1, 1);
    const core::string third = WriteScene("third", {"D"}, 1, 2);
    RuntimeSceneManager& scenes = GetSceneManager();
    scenes.PrepareNewBootstrapScene();
    KorviScene* one = scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), 0, kLoadSceneFirstScene);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(RootNames(*one), (std::vector<std::string>{"A", "B"}));
    LightmapSettings* settings = GetLightmapSettingsPtr();
    ASSERT_NE(settings, nullptr);
    // The manager reached globally and the one in the scene's slot must be the same object. If the
    // load had created default settings beside those of the file, the lightmap count below would
    // not match.
    EXPECT_EQ(settings, one->GetLevelGameManager(ManagerContext::kLightmapSettings)) << "the file's own settings";
    EXPECT_EQ(2u, settings->GetLightmaps().size());
    EXPECT_EQ(1, settings->GetLightmapsMode());

    KorviScene* two = scenes.LoadScene("Assets/second.korvi", second, "", KorviGUID(), 1, kLoadSceneAdditive);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(settings, GetLightmapSettingsPtr()) << "an additive load keeps the active scene's settings";
    EXPECT_EQ(3u, settings->GetLightmaps().size()) << "and appends its lightmaps";
    EXPECT_TRUE(scenes.UnloadScene(two));
    EXPECT_EQ(2u, settings->GetLightmaps().size()) << "an unloaded scene takes its lightmaps along";

    KorviScene* three = scenes.LoadScene("Assets/third.korvi", third, "", KorviGUID(), 2, kLoadSceneSingle);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(RootNames(*three), (std::vector<std::string>{"D"}));
    // Fetched again because the single load replaced scene one, whose level manager the old
    // pointer referred to. The pointer must not be used across a single load, while an additive
    // load leaves it valid.
    settings = GetLightmapSettingsPtr();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings, three->GetLevelGameManager(ManagerContext::kLightmapSettings));
    EXPECT_EQ(1u, settings->GetLightmaps().size());
    EXPECT_EQ(2, settings->GetLightmapsMode());
}

namespace
{
    // The loaded renderer of the root game object of that name.
    Renderer* FindLoadedRenderer(const char* name)
    {
        // Looks through the game objects of all scenes and returns the renderer of the first one
        // with the name, so names must be unique across the scenes loaded together. The result is
        // null when no object has the name or when it has no renderer.
        dynamic_array<Object*> gameObjects(kMemTempAlloc);
        Object::FindObjectsOfType(GameObject::GetClassIDStatic(), gameObjects);
        for (Object* object : gameObjects)
            if (strcmp(object->GetName(), name) == 0)
                return static_cast<GameObject*>(object)->QueryComponent<Renderer>();
        return nullptr;
    }
    int StaticLightmapIndex(const char* name)
    {
        const Renderer* renderer = FindLoadedRenderer(name);
        EXPECT_NE(renderer, nullptr) << name;
        // The fallback value avoids a null dereference and lets the caller's comparison go on to
        // the next name; the missing renderer has already failed the test by then.
        return renderer != nullptr ? renderer->GetLightmapIndexInt(kStaticLightmap) : -100;
    }
}

// The files hold 1, 2 and 3 lightmaps, different numbers so that a wrong offset cannot pass by
// chance. Each scene's indices are shifted by the lightmaps loaded before it: 1 for the second
// scene, 1 + 2 = 3 for the third. The special indices for no lightmap must come through unshifted.
TEST_F(SceneLoadingTest, AdditiveLoadsOffsetTheirRenderersLightmapIndicesAndUnloadsMoveTheLaterScenesBack)
{
    const core::string first = WriteScene("first", {"A"}, 1, kLightmapsModeCombinedDirectional, {0});
    const core::string second = WriteScene("second", {"B0", "B1"}, 2, kLightmapsModeCombinedDirectional, {1, kLightmapIndexNone});
    const core::string third = WriteScene("third", {"C0", "C1"}, 3, kLightmapsModeSeparateDirectional, {1, kLightmapIndexNotLightmapped});
    // Constructed before the first load so that it records the calls of all loads and unloads; the
    // list is compared at the very end. The +1 and +3 expected there are the same offsets that the
    // renderers get.
    RecordingTerrainManagerForTests terrains;
    RuntimeSceneManager& scenes = GetSceneManager();
    scenes.PrepareNewBootstrapScene();
    KorviScene* one = scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), 0, kLoadSceneFirstScene);
    ASSERT_NE(one, nullptr);
    KorviScene* two = scenes.LoadScene("Assets/second.korvi", second, "", KorviGUID(), 1, kLoadSceneAdditive);
    ASSERT_NE(two, nullptr);
    // Started only now, so the message about the modes must come from the third load. The second
    // file has the same mode as the first, and the third differs.
    LogCapture log;
    KorviScene* three = scenes.LoadScene("Assets/third.korvi", third, "", KorviGUID(), 2, kLoadSceneAdditive);
    ASSERT_NE(three, nullptr);
    EXPECT_NE(std::string::npos, log.Text().find("The loaded level has a different lightmaps mode than the current one. Current: "
                                                 "Directional. Loaded: Directional Specular. Will use: Directional."))
        << log.Text();

    LightmapSettings* settings = GetLightmapSettingsPtr();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings, one->GetLevelGameManager(ManagerContext::kLightmapSettings));
    // 1 + 2 + 3 lightmaps. The settings and their shared data are both counted, since the two
    // lists have to stay the same length after an additive load.
    EXPECT_EQ(6u, settings->GetLightmaps().size());
    EXPECT_EQ(6u, settings->GetSharedData().lightmaps.size());
    EXPECT_EQ(kLightmapsModeCombinedDirectional, settings->GetLightmapsMode());
    struct Expected { const char* name; int index; };
    // B0 is stored as 1 and shifted by 1 to 2; C0 is stored as 1 and shifted by 3 to 4. B1 and C1
    // hold special values, and adding an offset to those would turn them into an ordinary index or
    // another special value.
    const Expected merged[] = { {"A", 0}, {"B0", 2}, {"B1", -1}, {"C0", 4}, {"C1", kLightmapIndexNotLightmapped} };
    for (const Expected& e : merged)
        EXPECT_EQ(e.index, StaticLightmapIndex(e.name)) << e.name;
    const dynamic_array<SceneRange>& ranges = settings->GetLightmapSceneRanges();
    ASSERT_EQ(3u, ranges.size());
    // Scene handle, first index and count. Each range starts where the one before ends: 0, then 0
    // + 1 = 1, then 1 + 2 = 3.
    const int expectedRanges[3][3] = { {one->GetHandle(), 0, 1}, {two->GetHandle(), 1, 2}, {three->GetHandle(), 3, 3} };
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(expectedRanges[i][0], ranges[i].sceneHandle) << i;
        EXPECT_EQ(expectedRanges[i][1], ranges[i].firstIndex) << i;
        EXPECT_EQ(expectedRanges[i][2], ranges[i].count) << i;
    }

    // Unloading the middle scene moves the last scene's renderers down by its two lightmaps.
    EXPECT_TRUE(scenes.UnloadScene(two));
    // 6 - 2 = 4 lightmaps remain. Scene three's range moves from 3 to 1 and C0 from 4 to 2, while
    // A lies before the removed range and keeps 0.
    EXPECT_EQ(4u, settings->GetLightmaps().size());
    const Expected afterMiddle[] = { {"A", 0}, {"C0", 2}, {"C1", kLightmapIndexNotLightmapped} };
    for (const Expected& e : afterMiddle)
        EXPECT_EQ(e.index, StaticLightmapIndex(e.name)) << e.name;
    ASSERT_EQ(2u, settings->GetLightmapSceneRanges().size());
    // Scene three was the third range and is now the second, as the range of the unloaded scene is
    // taken out of the list and not left empty.
    EXPECT_EQ(three->GetHandle(), settings->GetLightmapSceneRanges()[1].sceneHandle);
    EXPECT_EQ(1, settings->GetLightmapSceneRanges()[1].firstIndex);

    // Unloading the last scene leaves the first scene's lightmap and index.
    EXPECT_TRUE(scenes.UnloadScene(three));
    EXPECT_EQ(1u, settings->GetLightmaps().size());
    EXPECT_EQ(1u, settings->GetLightmapSceneRanges().size());
    EXPECT_EQ(0, StaticLightmapIndex("A"));

    // Terrains are handed the renderers' moves: each additive load's offsets
    // (the lightmaps before it), the middle unload's remap; the last unload
    // moves nothing.
    EXPECT_EQ(terrains.calls, (std::vector<std::string>{"load +1 +0", "load +3 +0", "unload 3 -2 -1 0"}));
}

namespace
{
    // Both callbacks write to the one list, so the order between the two events can be checked and
    // not just that each occurred.
    std::vector<std::string> s_TeardownCallbacks;
    void RecordTeardownWorldDestroyed() { s_TeardownCallbacks.push_back("world destroyed"); }
    void RecordTeardownLoadCompleted() { s_TeardownCallbacks.push_back("load completed"); }
}

TEST_F(SceneLoadingTest, ASingleLoadDestroysTheWorldThenCleansUpAfterTheLoadAndAnAdditiveLoadDoesNeither)
{
    const core::string first = WriteScene("first", {"A"});
    const core::string second = WriteScene("second", {"B"});
    s_TeardownCallbacks.clear();
    GlobalCallbacks::Get().didDestroyWorld.Register(RecordTeardownWorldDestroyed);
    GlobalCallbacks::Get().didCompleteSceneLoad.Register(RecordTeardownLoadCompleted);
    RuntimeSceneManager& scenes = GetSceneManager();
    // EXPECT and not ASSERT: the test must reach the Unregister calls at its end even when a load
    // fails, or the callbacks would stay registered for later tests.
    EXPECT_NE(scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), -1, kLoadSceneSingle), nullptr);
    EXPECT_EQ(s_TeardownCallbacks, (std::vector<std::string>{"world destroyed", "load completed"}));
    EXPECT_NE(scenes.LoadScene("Assets/second.korvi", second, "", KorviGUID(), -1, kLoadSceneAdditive), nullptr);
    // Still the two entries of the single load; the additive load added neither of them.
    EXPECT_EQ(s_TeardownCallbacks.size(), 2u);
    GlobalCallbacks::Get().didDestroyWorld.Unregister(RecordTeardownWorldDestroyed);
    GlobalCallbacks::Get().didCompleteSceneLoad.Unregister(RecordTeardownLoadCompleted);
}

namespace
{
    int s_SingleLoadsSeen = 0;
    // Atomic because this callback is raised by the loading thread while the test reads the count
    // on the main thread. The counter for single loads is a plain integer.
    std::atomic<int> s_LoadingThreadWakeUps{0};
    void CountSingleLoad() { s_SingleLoadsSeen++; }
    void CountLoadingThreadWakeUp() { s_LoadingThreadWakeUps++; }
}

TEST_F(SceneLoadingTest, TheSingleLoadEventFiresAfterSingleAndFirstSceneLoadsButNotAdditiveOnes)
{
    const core::string first = WriteScene("first", {"A"});
    const core::string second = WriteScene("second", {"B"});
    const core::string third = WriteScene("third", {"C"});
    s_SingleLoadsSeen = 0;
    s_LoadingThreadWakeUps = 0;
    GlobalCallbacks::Get().didLoadSingleScene.Register(CountSingleLoad);
    GlobalCallbacks::Get().loadingThreadWakeUp.Register(CountLoadingThreadWakeUp);
    RuntimeSceneManager& scenes = GetSceneManager();
    // The first-scene mode counts as a single load for this event, although it sends no
    // OnLevelWasLoaded message.
    EXPECT_NE(scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), -1, kLoadSceneFirstScene), nullptr);
    EXPECT_EQ(s_SingleLoadsSeen, 1);
    EXPECT_NE(scenes.LoadScene("Assets/second.korvi", second, "", KorviGUID(), -1, kLoadSceneAdditive), nullptr);
    EXPECT_EQ(s_SingleLoadsSeen, 1) << "an additive load is not a single load";
    EXPECT_NE(scenes.LoadScene("Assets/third.korvi", third, "", KorviGUID(), -1, kLoadSceneSingle), nullptr);
    EXPECT_EQ(s_SingleLoadsSeen, 2);
    // A lower bound only: three loads were queued, but the number of times the thread wakes is not
    // fixed, so an exact count would make the test depend on timing.
    EXPECT_GE(s_LoadingThreadWakeUps.load(), 3) << "the loading thread woke for each queued load";
    GlobalCallbacks::Get().didLoadSingleScene.Unregister(CountSingleLoad);
    GlobalCallbacks::Get().loadingThreadWakeUp.Unregister(CountLoadingThreadWakeUp);
}

// A single load sets hide flag 4 on the kept objects for its duration and clears it afterwards.
// The test therefore uses two objects: one without the flag, which must end without it, and one
// that had it before, which must still have it.
TEST_F(SceneLoadingTest, DontDestroyOnLoadObjectsSurviveASingleLoadAndLoseTheTemporaryDontSaveFlag)
{
    const core::string first = WriteScene("first", {"Keeper", "Other"});
    const core::string second = WriteScene("second", {"New"});
    RuntimeSceneManager& scenes = GetSceneManager();
    KorviScene* one = scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), -1, kLoadSceneSingle);
    ASSERT_NE(one, nullptr);
    // The first root is "Keeper" because the roots come in the order of the file. Transform and
    // game object are used again after the single load, which is valid only because the object
    // survives it.
    Transform* keeperTransform = one->GetRoots().begin()->GetData();
    GameObject& keeper = keeperTransform->GetGameObject();
    GameObject& flagged = CreateGameObject("Flagged", "Transform", nullptr);
    flagged.SetHideFlags(4);
    // Set before the DontDestroyOnLoad calls, which take the objects out of the scene; from then
    // on only TearDown's loop over m_Kept destroys them.
    m_Kept = {&keeper, &flagged};
    EXPECT_TRUE(scenes.DontDestroyOnLoad(keeper));
    // Passes the transform instead of the game object: a component stands for the game object it
    // is on, as long as that is a root.
    EXPECT_TRUE(scenes.DontDestroyOnLoad(flagged.GetComponentTransform()));
    EXPECT_EQ(RootNames(*one), (std::vector<std::string>{"Other"}));

    GameObject& child = CreateGameObject("Child", "Transform", nullptr);
    // Parenting makes the child a non-root, so the request below is refused. It still survives the
    // load, because it hangs below an object that is kept.
    child.GetComponentTransform().SetParent(keeperTransform);
    {
        // Only around the refusal: the capture is not for the loading thread's lines.
        LogCapture log;
        EXPECT_FALSE(scenes.DontDestroyOnLoad(child));
        EXPECT_NE(log.Text().find("DontDestroyOnLoad only work for root GameObjects or components on root GameObjects."),
                  std::string::npos);
    }

    // The IDs are taken before the load, since a pointer alone cannot tell whether its object is
    // still alive. The ASSERTs on them below must come before keeper is dereferenced again.
    const int keeperID = keeper.GetInstanceID(), childID = child.GetInstanceID();
    KorviScene* two = scenes.LoadScene("Assets/second.korvi", second, "", KorviGUID(), -1, kLoadSceneSingle);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(Object::IDToPointer(keeperID), nullptr);
    ASSERT_NE(Object::IDToPointer(childID), nullptr) << "what the kept object references survives too";
    EXPECT_EQ(keeper.GetHideFlags() & 4, 0) << "the temporary flag is cleared";
    EXPECT_EQ(flagged.GetHideFlags() & 4, 4) << "a flag the object had stays";
    EXPECT_EQ(RootNames(*two), (std::vector<std::string>{"New"}));
}

TEST_F(SceneLoadingTest, HeldActivationStopsAtNinetyPercentUntilAllowed)
{
    const core::string first = WriteScene("first", {"A"});
    RuntimeSceneManager& scenes = GetSceneManager();
    KorviScene* scene = nullptr;
    LoadSceneOperation* operation =
        scenes.LoadSceneAsync("Assets/first.korvi", first, "", KorviGUID(), -1, kLoadSceneAdditive, false, &scene);
    // Has to happen before the first UpdatePreloading, otherwise the load could be integrated
    // before the hold takes effect.
    operation->SetAllowSceneActivation(false);
    PreloadManager& preload = GetPreloadManager();
    // Frames until the loading thread has performed the load (however long it
    // takes), then a few more frames that must not take it further.
    ASSERT_TRUE(WaitUntil([&] {
        // Stands in for one frame of the player. The loading thread performs the load on its own,
        // but integration happens only inside this call on the main thread.
        preload.UpdatePreloading();
        return operation->GetStatus() == PreloadManagerOperation::kPerformed;
    }));
    for (int frame = 0; frame < 10; frame++)
        preload.UpdatePreloading();
    // Performing the load brings the progress to 0.9 and the rest comes with integration, so a
    // held operation rests here. Code that waits for 1.0 before it allows activation would wait
    // forever.
    EXPECT_FLOAT_EQ(operation->GetProgress(), 0.9f);
    EXPECT_FALSE(operation->IsDone());
    // The caller gets the scene record as soon as the load is requested, but until integration it
    // is in the loading state and has no roots.
    EXPECT_EQ(scene->GetLoadingState(), KorviScene::kLoading);
    EXPECT_TRUE(scene->IsEmpty());
    operation->SetAllowSceneActivation(true);
    EXPECT_TRUE(WaitUntil([&] {
        preload.UpdatePreloading();
        return operation->IsDone();
    }));
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    EXPECT_TRUE(scene->IsLoaded());
    EXPECT_EQ(RootNames(*scene), (std::vector<std::string>{"A"}));
    // LoadSceneAsync hands its initial reference to the caller, so each test that calls it has to
    // release the operation, and only after its last use of it.
    operation->Release();
}

TEST_F(SceneLoadingTest, AsynchronousLoadIntegratesNoEarlierThanTheFrameAfterPerforming)
{
    const core::string first = WriteScene("first", {"A"});
    KorviScene* scene = nullptr;
    LoadSceneOperation* operation =
        GetSceneManager().LoadSceneAsync("Assets/first.korvi", first, "", KorviGUID(), -1, kLoadSceneAdditive, false, &scene);
    PreloadManager& preload = GetPreloadManager();
    // The frame that integrates must have begun with the load already
    // performed: a load the loading thread finishes during a frame waits for
    // the next one, however far its time-sliced part got meanwhile.
    int statusBeforeIntegratingFrame = -1;
    ASSERT_TRUE(WaitUntil([&] {
        // Sampled before the update, as the loading thread can finish at any moment during it. If
        // a load were performed and integrated within one frame, this value would be an earlier
        // status than kPerformed. The wait ends at the first frame that is done, so the recorded
        // status belongs to exactly that frame.
        const int before = operation->GetStatus();
        preload.UpdatePreloading();
        if (operation->IsDone())
            statusBeforeIntegratingFrame = before;
        return operation->IsDone();
    }));
    EXPECT_EQ(PreloadManagerOperation::kPerformed, statusBeforeIntegratingFrame);
    operation->Release();
}

// The refusals come first and the successful unload last, because each refused call must leave
// scene one loaded and active for the next step.
TEST_F(SceneLoadingTest, UnloadSceneRules)
{
    const core::string first = WriteScene("first", {"A"});
    const core::string second = WriteScene("second", {"B"});
    RuntimeSceneManager& scenes = GetSceneManager();
    KorviScene* one = scenes.LoadScene("Assets/first.korvi", first, "", KorviGUID(), -1, kLoadSceneSingle);
    ASSERT_NE(one, nullptr);
    {
        LogCapture log;
        EXPECT_FALSE(scenes.UnloadScene(one));
        EXPECT_NE(log.Text().find("Unloading the last scene Assets/first.korvi(build index: -1), is not supported."),
                  std::string::npos);
    }
    // Not made by the scene manager and so not in its list; the unload has to refuse it by looking
    // for the record, whatever its state.
    KorviScene stray;
    EXPECT_FALSE(scenes.UnloadScene(&stray)) << "a scene not in the list";

    KorviScene* loading = nullptr;
    LoadSceneOperation* operation =
        scenes.LoadSceneAsync("Assets/second.korvi", second, "", KorviGUID(), -1, kLoadSceneAdditive, false, &loading);
    // No frame has been updated since the request, so the scene is in the list but not integrated.
    // The wait below then makes it a second loaded scene, without which scene one could not be
    // unloaded.
    EXPECT_FALSE(scenes.UnloadScene(loading)) << "a loading scene";
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    operation->Release();

    ASSERT_EQ(scenes.GetActiveScene(), one);
    EXPECT_TRUE(scenes.UnloadScene(one));
    EXPECT_EQ(scenes.GetActiveScene(), loading) << "the next loaded scene becomes active";
    // The pointer may still be read here because unloading keeps the record in the list. Only
    // RemoveScene takes it out, and the test does not use the pointer after that.
    EXPECT_EQ(one->GetLoadingState(), KorviScene::kNotLoaded);
    EXPECT_TRUE(one->IsEmpty());
    EXPECT_TRUE(scenes.UnloadScene(one)) << "an unloaded scene: nothing to do";
    EXPECT_EQ(scenes.GetSceneCount(), 2) << "the record stays";
    EXPECT_TRUE(scenes.RemoveScene(one));
    EXPECT_EQ(scenes.GetSceneCount(), 1);
}

// The three searches differ in how they compare: the path with case and in full, the name without
// case, and the build index as a number.
TEST_F(SceneLoadingTest, FindingScenesByPathNameAndBuildIndex)
{
    RuntimeSceneManager& scenes = GetSceneManager();
    const core::string first = WriteScene("first", {"A"});
    KorviScene* scene = scenes.LoadScene("Assets/Levels/Forest.korvi", first, "", KorviGUID(), 2, kLoadSceneSingle);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scenes.FindSceneByPath("Assets/Levels/Forest.korvi"), scene);
    EXPECT_EQ(scenes.FindSceneByPath("assets/levels/forest.korvi"), nullptr) << "paths compare with case";
    EXPECT_EQ(scenes.FindSceneByName("FOREST"), scene);
    EXPECT_EQ(scenes.FindSceneByName("Levels/Forest"), nullptr) << "a name with a folder compares with the whole name";
    EXPECT_EQ(scenes.FindSceneByBuildIndex(2), scene);
    EXPECT_EQ(scenes.GetScene(scene->GetHandle()), scene);
    // Handle 0 means no scene, so looking it up gives null even while a scene is loaded.
    EXPECT_EQ(scenes.GetScene(0), nullptr);
}

// Puts build settings of its own into the manager context, so that the scene list is known. The
// previous manager goes back into the context before these settings are destroyed, or the slot
// would refer to a dead object.
TEST_F(SceneLoadingTest, SceneBuildInfoByIndexAndByName)
{
    BuildSettings* build =
        static_cast<BuildSettings*>(Object::Produce(BuildSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    build->scenes = {"Assets/Menu.korvi", "Assets/Levels/Forest.korvi"};
    Object* before = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    SetManagerPtrInContext(ManagerContext::kBuildSettings, build);
    SceneBuildInfo info;
    ASSERT_TRUE(GetSceneBuildInfo("", 1, info));
    EXPECT_EQ(info.scenePath, core::string("Assets/Levels/Forest.korvi"));
    // The file names come from the position in the scene list and not from the scene's name: index
    // 1 gives "level1" and "sharedassets1.assets".
    EXPECT_EQ(info.sceneFilePath, core::string("level1"));
    EXPECT_EQ(info.sharedAssetsPath, core::string("sharedassets1.assets"));
    EXPECT_EQ(info.buildIndex, 1);
    // The search by name ignores case, folder and extension, so "menu" finds "Assets/Menu.korvi",
    // and the index of the match, 0, replaces the -1 passed in.
    ASSERT_TRUE(GetSceneBuildInfo("menu", -1, info));
    EXPECT_EQ(info.sceneFilePath, core::string("level0"));
    EXPECT_EQ(info.buildIndex, 0);
    {
        // One capture serves both failures, so the check for an empty log has to stand between the
        // two calls. With two scenes in the list, index 2 is the first one past the end and fails
        // silently, while an unknown name logs the error.
        LogCapture log;
        EXPECT_FALSE(GetSceneBuildInfo("", 2, info)) << "past the list: false, nothing logged";
        EXPECT_TRUE(log.Text().empty());
        EXPECT_FALSE(GetSceneBuildInfo("Missing", -1, info));
        EXPECT_NE(log.Text().find("Scene 'Missing' (-1) couldn't be loaded because it has not been added to the build settings"),
                  std::string::npos);
    }
    SetManagerPtrInContext(ManagerContext::kBuildSettings, before);
    DestroySingleObject(build);
}
