// Tearing down the world: which game objects count as the scene's (not
// persistent, not don't-save), roots destroyed with their hierarchies before
// the rest of the list, IDs already gone skipped, the scene records dropped
// but a loading one kept, and where the world-destroyed callbacks run in
// DestroyWorld and in the timed UnloadGameScene. The clean-up after a load:
// its callbacks first, then only the after-load delayed calls.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/SceneUnloading.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Testing/LogCapture.h"

namespace
{
    // What ran, in order: the callbacks, delayed calls and graphics steps each add a text.
    std::vector<std::string> s_UnloadingEvents;

    // What the world looked like when the world-destroyed callbacks ran.
    void RecordWorldDestroyed()
    {
        // The number of scenes at this moment shows whether the callbacks ran before or after the
        // records were dropped.
        s_UnloadingEvents.push_back("destroyed:" + std::to_string(GetSceneManager().GetSceneCount()) + " scenes");
    }

    void RecordSceneLoadCompleted() { s_UnloadingEvents.push_back("completed"); }

    CallObjectState RecordDelayedCall(Object*, void* userData)
    {
        // userData is the label to record, a C string that must live until the queued call runs;
        // the test passes static arrays for that reason.
        s_UnloadingEvents.push_back(static_cast<const char*>(userData));
        return kCallObjectStateNone;
    }

    // Starts each test with a bootstrap scene and the recorder hooked to the world-destroyed
    // callbacks, and afterwards removes the scenes and objects the test left.
    class SceneUnloadingTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            s_UnloadingEvents.clear();
            GlobalCallbacks::Get().didDestroyWorld.Register(RecordWorldDestroyed);
            GetSceneManager().PrepareNewBootstrapScene();
        }
        void TearDown() override
        {
            GlobalCallbacks::Get().didDestroyWorld.Unregister(RecordWorldDestroyed);
            RuntimeSceneManager& scenes = GetSceneManager();
            // A scene that is still loading survives the unload below, so each is marked loaded
            // first; otherwise a test's loading scene would stay for the next test.
            for (int i = 0; i < scenes.GetSceneCount(); i++)
                scenes.GetSceneAt(i)->SetLoadingState(KorviScene::kLoaded);
            scenes.UnloadAllScenesWithoutDestroyingGameObjects();
            // Lists everything Make created, including objects the test has already destroyed;
            // those IDs no longer resolve.
            for (int id : m_Leftovers)
                DestroyObjectHighLevel(Object::IDToPointer(id), true);
        }

        GameObject& Make(const char* name, GameObject* parent = nullptr, int hideFlags = 0, bool withTransform = true)
        {
            // The null ends the list of component names, so the second form creates an object
            // without a transform. Such an object cannot be given a parent here, because parenting
            // needs both transforms.
            GameObject& go = withTransform ? CreateGameObject(name, "Transform", nullptr) : CreateGameObject(name, nullptr);
            go.SetHideFlags(hideFlags);
            if (parent != nullptr)
                go.GetComponentTransform().SetParent(&parent->GetComponentTransform());
            // Kept in creation order, which is the order of names the tests expect when they pass
            // m_Leftovers to LiveNames.
            m_Leftovers.push_back(go.GetInstanceID());
            return go;
        }

        // Gives the names of those IDs that still resolve to a game object, in list order; an ID
        // listed twice gives its name twice while it lives.
        static std::vector<std::string> LiveNames(const std::vector<int>& ids)
        {
            std::vector<std::string> names;
            for (int id : ids)
                if (GameObject* go = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(id)))
                    names.push_back(go->GetName());
            return names;
        }

        std::vector<int> m_Leftovers;
    };
}

TEST_F(SceneUnloadingTest, SceneGameObjectsAreTheUnflaggedOnesNoFileBacks)
{
    GameObject& root = Make("Root");
    Make("Child", &root);
    Make("DontSave", nullptr, kHideFlagDontSave);
    // None of these bits is the don't-save flag, so the object still counts as the scene's and
    // appears in the expected names.
    Make("OtherFlags", nullptr, 1 | 2 | 8 | 16 | 32);
    GameObject& asset = Make("Asset");
    asset.SetIsPersistent(true);
    Make("NoTransform", nullptr, 0, false);

    dynamic_array<int> collected(kMemTempAlloc);
    CollectSceneGameObjects(collected);
    std::vector<std::string> names = LiveNames(std::vector<int>(collected.begin(), collected.end()));
    // Sorted so that the check does not depend on the order in which objects are found.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Child", "NoTransform", "OtherFlags", "Root"}));
    // The persistent mark is taken back before TearDown destroys the object.
    asset.SetIsPersistent(false);
}

TEST_F(SceneUnloadingTest, DestroyWorldObjectsTakesChildrenWithTheirRootsSkipsGoneIDsThenCallsBack)
{
    GameObject& root = Make("Root");
    GameObject& child = Make("Child", &root);
    GameObject& grandchild = Make("Grandchild", &child);
    GameObject& loner = Make("Loner", nullptr, 0, false);
    GameObject& gone = Make("Gone");
    // Read while the object still exists; after the next line the reference must not be used.
    const int goneID = gone.GetInstanceID();
    DestroyObjectHighLevel(&gone, true);
    // Children before their root, an ID that no longer resolves, an object
    // without a transform, and one listed twice.
    dynamic_array<int> list(kMemTempAlloc);
    // The first pass finds one root, Root, and takes Child and Grandchild with it. Loner has no
    // transform and so is no root; it goes in the second pass, where the other IDs no longer
    // resolve.
    for (int id : {grandchild.GetInstanceID(), child.GetInstanceID(), goneID, root.GetInstanceID(), loner.GetInstanceID(),
                   child.GetInstanceID()})
        list.push_back(id);
    const std::vector<int> ids(list.begin(), list.end());

    LogCapture log;
    DestroyWorldObjects(list);
    EXPECT_TRUE(LiveNames(ids).empty());
    EXPECT_EQ(log.Text(), "") << "nothing was destroyed twice or refused";
    EXPECT_EQ(s_UnloadingEvents, (std::vector<std::string>{"destroyed:1 scenes"})) << "the scenes are not touched";
}

TEST_F(SceneUnloadingTest, DestroyWorldCallsBackBeforeTheSceneRecordsGoAndKeepsALoadingScene)
{
    RuntimeSceneManager& scenes = GetSceneManager();
    KorviScene* loading = scenes.CreateScene();
    // This state is what makes the record survive the unload.
    loading->SetLoadingState(KorviScene::kLoading);
    GameObject& root = Make("Root");
    Make("Child", &root);
    GameObject& kept = Make("Kept", nullptr, kHideFlagDontSave);
    // The bootstrap scene from SetUp and the loading one.
    ASSERT_EQ(scenes.GetSceneCount(), 2);

    DestroyWorld();
    EXPECT_EQ(LiveNames(m_Leftovers), (std::vector<std::string>{"Kept"}));
    // Both records still exist when the callbacks run; the bootstrap scene goes only afterwards.
    EXPECT_EQ(s_UnloadingEvents, (std::vector<std::string>{"destroyed:2 scenes"}));
    ASSERT_EQ(scenes.GetSceneCount(), 1);
    EXPECT_EQ(scenes.GetSceneAt(0), loading);
    // The loading scene does not become active merely by being the last one left.
    EXPECT_EQ(scenes.GetActiveScene(), nullptr);
    EXPECT_FALSE(kept.GetComponentTransform().GetSceneRootNode().IsInList()) << "dropped from the old scene's roots";
}

TEST_F(SceneUnloadingTest, UnloadGameSceneKeepsDontSaveObjectsCallsBackAfterTheScenesAndPrintsItsTime)
{
    RuntimeSceneManager& scenes = GetSceneManager();
    KorviScene* loading = scenes.CreateScene();
    loading->SetLoadingState(KorviScene::kLoading);
    GameObject& keeper = Make("Keeper", nullptr, kHideFlagDontSave);
    // The child needs the flag itself, since its parent's flag does not cover it.
    Make("KeepersChild", &keeper, kHideFlagDontSave);
    GameObject& root = Make("Root");
    Make("Child", &root);
    GameObject& asset = Make("Asset");
    asset.SetIsPersistent(true);

    // Starts right before the unload, because the test expects the time line at the very start of
    // the captured text.
    LogCapture log;
    UnloadGameScene();
    EXPECT_EQ(LiveNames(m_Leftovers), (std::vector<std::string>{"Keeper", "KeepersChild", "Asset"}));
    EXPECT_EQ(keeper.GetComponentTransform().GetChildrenCount(), 1);
    // One scene where DestroyWorld reports two: the bootstrap record is dropped before the
    // callbacks run, and the loading one remains.
    EXPECT_EQ(s_UnloadingEvents, (std::vector<std::string>{"destroyed:1 scenes"}));
    EXPECT_EQ(scenes.GetSceneAt(0), loading);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(log.Text().rfind("UnloadTime: ", 0), 0u) << log.Text();
    EXPECT_NE(log.Text().find(" ms\n"), std::string::npos) << log.Text();
    asset.SetIsPersistent(false);
}

TEST_F(SceneUnloadingTest, CleanupAfterLoadRunsItsCallbacksFirstThenOnlyTheAfterLoadDelayedCalls)
{
    ManagerContextInitializeClasses();
    Object* time = Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault);
    DelayedCallManager* calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kTimeManager, time);
    // CleanupAfterLoad finds the delayed-call manager through this slot and would skip the calls
    // without it.
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager, calls);
    GameObject& target = Make("Target");
    static const char kAfterLoad[] = "after load", kFrame[] = "frame";
    // The two calls share target and zero delay and differ in label and mode, so the mode alone
    // decides which of them the clean-up runs.
    calls->CallDelayed(RecordDelayedCall, PPtr<Object>(&target), 0.0f, const_cast<char*>(kAfterLoad), 0.0f, nullptr,
                       DelayedCallManager::kDelayedCallAfterLoad);
    calls->CallDelayed(RecordDelayedCall, PPtr<Object>(&target), 0.0f, const_cast<char*>(kFrame), 0.0f, nullptr,
                       DelayedCallManager::kDelayedCallFrame);
    GlobalCallbacks::Get().didCompleteSceneLoad.Register(RecordSceneLoadCompleted);
    // The steps are global state, so whatever was installed is saved here and put back at the end.
    const SceneLoadGraphicsSteps savedSteps = GetSceneLoadGraphicsSteps();

    // Without graphics the load runs neither graphics step.
    SetSceneLoadGraphicsSteps(SceneLoadGraphicsSteps());
    CleanupAfterLoad();
    EXPECT_EQ(s_UnloadingEvents, (std::vector<std::string>{"completed", "after load"}));
    EXPECT_EQ(calls->GetQueuedCallCount(), 1u) << "the frame call waits for the frame";

    // With them: the renderers' update after the collection and before the
    // after-load calls, the quality level last.
    s_UnloadingEvents.clear();
    SceneLoadGraphicsSteps steps;
    // Lambdas without captures convert to the plain function pointers the struct holds; they can
    // reach s_UnloadingEvents because it is not a local variable.
    steps.updateRenderers = [] { s_UnloadingEvents.push_back("renderers"); };
    steps.applyQualitySettings = [] { s_UnloadingEvents.push_back("quality"); };
    SetSceneLoadGraphicsSteps(steps);
    // The first after-load call was used up by the earlier clean-up, so another is queued; the
    // frame call is still waiting and must again stay out of the record.
    calls->CallDelayed(RecordDelayedCall, PPtr<Object>(&target), 0.0f, const_cast<char*>(kAfterLoad), 0.0f, nullptr,
                       DelayedCallManager::kDelayedCallAfterLoad);
    CleanupAfterLoad();
    EXPECT_EQ(s_UnloadingEvents, (std::vector<std::string>{"completed", "renderers", "after load", "quality"}));

    SetSceneLoadGraphicsSteps(savedSteps);
    GlobalCallbacks::Get().didCompleteSceneLoad.Unregister(RecordSceneLoadCompleted);
    DestroySingleObject(calls);
    DestroySingleObject(time);
}
