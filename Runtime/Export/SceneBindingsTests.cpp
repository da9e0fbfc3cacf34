// Scenes and the scene manager from C#, over the real runtime: scenes by
// handle, index, name and path; the refusals of SetActiveScene, CreateScene,
// renaming, unloading, merging and moving, each with its text and in its
// order; asynchronous loads that find no scene; the root list filled into a
// script's list; and the three scene events reaching script handlers. The
// scenes a test makes are removed afterwards and the active scene and the
// level-manager slots are put back.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Testing/LogCapture.h"

namespace
{
    // Scenes live in a manager shared by the whole process, so the fixture remembers the ones it
    // makes and restores what it found. It keeps handles instead of pointers because a test may
    // unload or remove a scene itself; such a handle no longer resolves and TearDown skips it.
    class SceneBindingsTest : public ScriptObjectsTest
    {
    protected:
        SceneBindingsTest() : ScriptObjectsTest("SceneScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            RuntimeSceneManager& scenes = GetSceneManager();
            m_PreviousActive = scenes.GetActiveScene();
            // The level managers occupy kLevelManagerCount consecutive context slots starting at
            // kSceneSettings.
            for (int i = 0; i < KorviScene::kLevelManagerCount; i++)
                m_LevelManagers[i] = GetManagerPtrFromContext(ManagerContext::kSceneSettings + i);
        }
        void TearDown() override
        {
            // Runs before the scenes are removed, so the cleanup of the base fixture still finds
            // them in the manager.
            ScriptObjectsTest::TearDown();
            RuntimeSceneManager& scenes = GetSceneManager();
            for (int handle : m_Scenes)
                if (KorviScene* scene = scenes.GetScene(handle))
                {
                    // Done while the scene is still registered; after RemoveScene its handle no
                    // longer resolves.
                    scene->UnloadLevelGameManagers();
                    scenes.RemoveScene(scene);
                }
            // A test may have left one of its own scenes active. There may also have been no
            // active scene to begin with.
            if (m_PreviousActive != nullptr)
                scenes.SetActiveScene(*m_PreviousActive);
            // Written last, so whatever the steps above put into these slots is replaced by the
            // saved pointers.
            for (int i = 0; i < KorviScene::kLevelManagerCount; i++)
                SetManagerPtrInContext(ManagerContext::kSceneSettings + i, m_LevelManagers[i]);
        }

        // The loading state is set directly and no load takes place, which lets a test hold a
        // scene in the loading or unloaded state for as long as it needs.
        KorviScene& MakeScene(const char* name, int state = KorviScene::kLoaded)
        {
            KorviScene* scene = GetSceneManager().CreateScene();
            scene->SetName(name);
            scene->SetLoadingState(state);
            m_Scenes.push_back(scene->GetHandle());
            return *scene;
        }
        // The names CreateScene made from a script are removed too.
        void Forget(const char* name)
        {
            // A name that finds no scene is ignored, so a failed creation does not upset the
            // cleanup.
            if (KorviScene* scene = GetSceneManager().FindSceneByName(name))
                m_Scenes.push_back(scene->GetHandle());
        }
        // Takes the new object out of the scene it was created in before adding it to the given
        // one. The root counts checked by the merge and move tests rely on it being a root of one
        // scene only.
        GameObject& MakeRoot(const char* name, KorviScene& scene)
        {
            GameObject& gameObject = Make(name);
            Transform& transform = gameObject.GetComponentTransform();
            KorviScene::RemoveRootFromScene(transform, false);
            KorviScene::AddRootToScene(scene, transform);
            return gameObject;
        }
        // Value arguments reach the managed method by address, strings and objects as the
        // reference itself. That is why the tests copy handles and indices into local variables
        // before a call.
        std::string Describe(int handle) { return CallString("Describe", {&handle}); }

        std::vector<int> m_Scenes;
        KorviScene* m_PreviousActive = nullptr;
        Object* m_LevelManagers[KorviScene::kLevelManagerCount] = {};
    };
}

TEST_F(SceneBindingsTest, ScenesAreFoundByHandleIndexNameAndPath)
{
    RuntimeSceneManager& scenes = GetSceneManager();
    // Other scenes may exist already, so positions are counted from here: the next scene made gets
    // index "before".
    const int before = scenes.GetSceneCount();
    KorviScene& arena = MakeScene("Arena");
    int index = before;
    EXPECT_EQ("Arena same", CallString("SceneAt", {&index}));
    // With Arena added the valid indices run from 0 to "before", so these are the nearest values
    // outside on either side.
    for (int outside : {before + 1, -1})
        EXPECT_EQ("IndexOutOfRangeException: Scene index \"" + std::to_string(outside) + "\" is out of range.", CallString("SceneAt", {&outside}));

    // Compared with the answer for a missing scene below, only the first, second and fourth values
    // differ.
    EXPECT_EQ("True [Arena] [] True False -1 0", Describe(arena.GetHandle()));
    // Handle 0, and a handle no scene has, answer as nothing.
    for (int missing : {0, 0x7ffffff0})
        EXPECT_EQ("False [] [] False False -1 0", Describe(missing));

    KorviScene& saved = MakeScene("ignored");
    // Giving the scene a path replaces the name set above: it now answers to the file name without
    // folder or extension, "Cave".
    saved.SetPathAndGUID("Assets/Levels/Cave.korvi", KorviGUID());
    EXPECT_EQ("Cave", CallString("ByPath", {String("Assets/Levels/Cave.korvi")}));
    EXPECT_EQ("none", CallString("ByPath", {String("Assets/Levels/Nowhere.korvi")}));
    EXPECT_EQ(0, CallValue<int>("BuildSceneCount", {})) << "no build settings in this program";

    // Read before the removal, since the scene must not be used afterwards.
    const int handle = saved.GetHandle();
    scenes.RemoveScene(&saved);
    EXPECT_EQ("False [] [] False False -1 0", Describe(handle)) << "a removed scene's handle no longer resolves";
}

TEST_F(SceneBindingsTest, SetActiveSceneRefusesMissingAndUnloadedScenesAndAnswersFalseForLoadingOrActiveOnes)
{
    KorviScene& off = MakeScene("Off", KorviScene::kNotLoaded);
    KorviScene& loading = MakeScene("Loading", KorviScene::kLoading);
    KorviScene& ready = MakeScene("Ready");
    struct Case { int handle; const char* outcome; };
    // The rows run in order and share state: the first call on "Ready" activates it and answers
    // True, the second finds it already active and answers False. An unloaded scene raises, while
    // a loading one only answers False.
    const Case cases[] = {
        {0, "ArgumentException: SceneManager.SetActiveScene failed; invalid scene"},
        {0x7ffffff0, "ArgumentException: SceneManager.SetActiveScene failed; invalid scene"},
        {off.GetHandle(), "ArgumentException: SceneManager.SetActiveScene failed; scene 'Off' is not loaded and therefore cannot be set active"},
        {loading.GetHandle(), "False"},
        {ready.GetHandle(), "True"},
        {ready.GetHandle(), "False"},
    };
    for (const Case& c : cases)
    {
        int handle = c.handle;
        EXPECT_EQ(c.outcome, CallString("SetActive", {&handle})) << c.handle;
    }
    EXPECT_EQ(&ready, GetSceneManager().GetActiveScene());
}

TEST_F(SceneBindingsTest, CreateSceneRefusesNullEmptyAndTakenNamesIgnoringCase)
{
    MakeScene("Arena");
    EXPECT_EQ("Fresh", CallString("Create", {String("Fresh")}));
    // The script made this scene, not MakeScene, so its handle has to be recorded separately.
    Forget("Fresh");
    const std::string nullName = CallString("Create", {nullptr});
    // Only parts of the text are compared, because ArgumentNullException can add wording of its
    // own to the message.
    EXPECT_NE(std::string::npos, nullName.find("ArgumentNullException")) << nullName;
    EXPECT_NE(std::string::npos, nullName.find("The input scene name cannot be null")) << nullName;
    struct Case { const char* name; const char* outcome; };
    // "ARENA" collides with "Arena", and the message quotes the name as the caller wrote it.
    const Case cases[] = {
        {"", "ArgumentException: The input scene name cannot be empty"},
        {"Arena", "ArgumentException: Scene with name \"Arena\" already exists"},
        {"ARENA", "ArgumentException: Scene with name \"ARENA\" already exists"},
    };
    // Taken after "Fresh" was made, so the comparison below covers just the refusals in the table.
    const int count = GetSceneManager().GetSceneCount();
    for (const Case& c : cases)
        EXPECT_EQ(c.outcome, CallString("Create", {String(c.name)})) << c.name;
    EXPECT_EQ(count, GetSceneManager().GetSceneCount()) << "a refused name makes no scene";
}

TEST_F(SceneBindingsTest, OnlyScenesMadeAtRunTimeCanBeRenamed)
{
    KorviScene& made = MakeScene("Made");
    KorviScene& saved = MakeScene("x");
    // The path is what makes this scene count as saved; without it, renaming would be allowed as
    // for "Made".
    saved.SetPathAndGUID("Assets/Cave.korvi", KorviGUID());
    int handle = made.GetHandle();
    EXPECT_EQ("Renamed", CallString("Rename", {&handle, String("Renamed")}));
    handle = saved.GetHandle();
    EXPECT_EQ("InvalidOperationException: Setting a name on a saved scene is not allowed (the filename is used as name). Scene: 'Assets/Cave.korvi'",
              CallString("Rename", {&handle, String("Other")}));
    // The refusal must leave the name derived from the path in place.
    EXPECT_EQ("Cave", std::string(saved.GetName().c_str()));
    handle = 0x7ffffff0;
    EXPECT_EQ("", CallString("Rename", {&handle, String("Nobody")})) << "an unknown handle does nothing";
}

TEST_F(SceneBindingsTest, UnloadingByHandleRefusesUnknownScenesAndByNameAnswersFalseForThem)
{
    // Remains loaded while "Gone" is unloaded.
    MakeScene("Keep");
    KorviScene& gone = MakeScene("Gone");
    int handle = 0x7ffffff0;
    EXPECT_EQ("ArgumentException: Scene to unload is invalid", CallString("Unload", {&handle}));
    EXPECT_EQ("False", CallString("UnloadByName", {String("NoSuchScene")}));
    // Taken before the unload, after which the reference "gone" must not be used.
    handle = gone.GetHandle();
    // The lower-case name finds "Gone", so this lookup ignores case too.
    EXPECT_EQ("True", CallString("UnloadByName", {String("gone")}));
    EXPECT_EQ(nullptr, GetSceneManager().GetScene(handle));
}

TEST_F(SceneBindingsTest, MergeChecksDestinationThenSourceAndMergingIntoItselfChangesNothing)
{
    KorviScene& a = MakeScene("A");
    KorviScene& b = MakeScene("B");
    KorviScene& loading = MakeScene("Loading", KorviScene::kLoading);
    MakeRoot("InA", a);
    MakeRoot("InB", b);
    const int missing = 0x7ffffff0;
    struct Case { int source; int destination; const char* outcome; };
    // The first two rows have faults on both sides, so their message shows which check comes
    // first: destination valid, destination loaded, source valid, source loaded. The last row
    // merges a loaded scene into itself and succeeds.
    const Case cases[] = {
        {missing, missing, "ArgumentException: DestinationScene is invalid"},
        {missing, loading.GetHandle(), "ArgumentException: Destination scene is not loaded"},
        {missing, b.GetHandle(), "ArgumentException: Source scene is invalid"},
        {loading.GetHandle(), b.GetHandle(), "ArgumentException: Source scene is not loaded"},
        {b.GetHandle(), b.GetHandle(), "ok"},
    };
    for (const Case& c : cases)
    {
        int source = c.source, destination = c.destination;
        EXPECT_EQ(c.outcome, CallString("Merge", {&source, &destination}));
    }
    // Each scene still has its one root, so neither the refusals nor the merge into itself moved
    // anything.
    EXPECT_EQ(1, a.GetRootCount());
    EXPECT_EQ(1, b.GetRootCount());
    int source = a.GetHandle(), destination = b.GetHandle();
    EXPECT_EQ("ok", CallString("Merge", {&source, &destination}));
    EXPECT_EQ(nullptr, GetSceneManager().GetScene(source)) << "the source is unloaded and removed";
    // The destination keeps its own root first and the one from the source follows.
    EXPECT_EQ("InB InA", CallString("RootArray", {&destination}));
}

TEST_F(SceneBindingsTest, MovingNeedsALoadedOrLoadingSceneAndARootGameObject)
{
    KorviScene& from = MakeScene("From");
    KorviScene& off = MakeScene("Off", KorviScene::kNotLoaded);
    KorviScene& loading = MakeScene("Loading", KorviScene::kLoading);
    GameObject& root = MakeRoot("Root", from);
    GameObject& child = Make("Child", &root);
    struct Case { GameObject* gameObject; int handle; const char* outcome; };
    // A loading scene is accepted as destination here, unlike in a merge. The null and child rows
    // use that valid destination so that only the game object can be at fault.
    const Case cases[] = {
        {&root, 0x7ffffff0, "ArgumentException: Destination scene is not valid"},
        {&root, off.GetHandle(), "ArgumentException: Destination scene is not loaded"},
        {nullptr, loading.GetHandle(), "NullReferenceException"},
        {&child, loading.GetHandle(), "ArgumentException: Gameobject is not a root in a scene"},
        {&root, loading.GetHandle(), "ok"},
    };
    for (const Case& c : cases)
    {
        int handle = c.handle;
        // The null reference's message is the runtime's own.
        const std::string outcome = CallString("Move", {Wrap(c.gameObject), &handle});
        // For the null row the text is cut at the first colon, leaving the exception's type; the
        // other rows compare the full message.
        EXPECT_EQ(c.outcome, c.gameObject != nullptr ? outcome : outcome.substr(0, outcome.find(':')));
    }
    // The child went along under its parent, so the destination counts one root, not two.
    EXPECT_EQ(0, from.GetRootCount());
    EXPECT_EQ(1, loading.GetRootCount());
}

TEST_F(SceneBindingsTest, AsynchronousLoadsOfNoSceneGiveNullAndOnlyTheUnknownNameLogs)
{
    {
        // Limited to this block, so that the second capture starts empty and can prove silence.
        LogCapture capture;
        // This index is the number shown in parentheses in the expected message.
        int byName = -1;
        EXPECT_EQ("null", CallString("LoadAsync", {String("NoSuchScene"), &byName}));
        EXPECT_NE(std::string::npos, capture.Text().find("Scene 'NoSuchScene' (-1) couldn't be loaded because it has not been added to the build "
                                                         "settings or the AssetBundle has not been loaded."))
            << capture.Text();
    }
    LogCapture capture;
    // Far beyond the build list, which is empty in this program.
    int index = 1000;
    EXPECT_EQ("null", CallString("LoadAsyncByIndex", {&index}));
    EXPECT_EQ("", capture.Text()) << "an index beyond the build list fails silently";
}

TEST_F(SceneBindingsTest, RootGameObjectsFillTheListGrowingItsArrayOnlyWhenTooShort)
{
    KorviScene& scene = MakeScene("Rooms");
    MakeRoot("Hall", scene);
    MakeRoot("Kitchen", scene);
    MakeRoot("Cellar", scene);
    int handle = scene.GetHandle();
    struct Case { int capacity; const char* outcome; };
    // There are three roots. Capacity 1 is too short and forces a new array; 3 fits exactly and 8
    // has room to spare, so both keep theirs. The reported count is 3 even with capacity 8.
    const Case cases[] = {{1, "Hall Kitchen Cellar 3 grown"}, {3, "Hall Kitchen Cellar 3 kept"}, {8, "Hall Kitchen Cellar 3 kept"}};
    for (const Case& c : cases)
    {
        int capacity = c.capacity;
        EXPECT_EQ(c.outcome, CallString("Roots", {&handle, &capacity})) << c.capacity;
    }
    EXPECT_EQ("Hall Kitchen Cellar", CallString("RootArray", {&handle}));
    // The result is an empty list in its old array, with no exception.
    int missing = 0x7ffffff0, capacity = 2;
    EXPECT_EQ("0 kept", CallString("Roots", {&missing, &capacity})) << "an unknown scene has no roots";
    // A list of another element type is refused and left as it was.
    EXPECT_EQ("ArgumentException: The list given for the root game objects is not a List<GameObject>. 2 1 2",
              CallString("RootsIntoWrongList", {&handle}));
}

TEST_F(SceneBindingsTest, TheSceneEventsReachTheScriptHandlers)
{
    KorviScene& first = MakeScene("First");
    KorviScene& second = MakeScene("Second");
    // The handlers are attached after both scenes exist, so the record starts with the first
    // change of active scene.
    Call("Listen", {});
    GetSceneManager().SetActiveScene(first);
    GetSceneManager().SetActiveScene(second);
    AwakeFromLoadQueue queue(kMemSceneManager);
    // The event is invoked directly with an empty queue, so no scene file is loaded. The mode
    // given here is what the handler reports: additive as "Additive", the first-scene mode below
    // as "Single".
    SceneCallbacks::Get().afterSceneAwake.Invoke(second.GetHandle(), queue, kLoadSceneAdditive);
    SceneCallbacks::Get().afterSceneAwake.Invoke(first.GetHandle(), queue, kLoadSceneFirstScene);
    // Read before the unload because the unloaded event is expected to report this number, and the
    // scene is gone by then.
    const int handle = first.GetHandle();
    ASSERT_TRUE(GetSceneManager().UnloadScene(&first));
    // With no active scene before the test, the first event is expected to show an empty name.
    const std::string previous = m_PreviousActive != nullptr ? m_PreviousActive->GetName().c_str() : "";
    EXPECT_EQ("active " + previous + ">First;active First>Second;loaded Second Additive;loaded First Single;unloaded " + std::to_string(handle) + ";",
              CallString("StopListening", {}));
}
