// Script playables on the real managed runtime: the callback table per class
// (none, all five, a generic class sharing its parent's entry), the frame
// struct as scripts read it, the callbacks of the time and play-state walks
// and of release, handles written into a script object or a boxed value at
// the runtime's offsets, and a script that destroys an input from inside the
// walk that is visiting it.
#include <gtest/gtest.h>
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    class PlayableScriptTest : public DirectorFixture
    {
    protected:
        // The managed runtime comes up first and the journal is emptied last, so a test starts
        // without entries from setup or from an earlier test.
        void SetUp() override
        {
            MonoTest::Manager();
            DirectorFixture::SetUp();
            MonoTest::TakeJournal();
        }
        static ScriptingClassPtr ClassOf(const char* method)
        {
            // The script side returns a System.Type object, which is converted to the native class
            // pointer the manager's calls take.
            return scripting_class_from_systemtypeinstance(ScriptApiTest::CallScript("DirectorScripts", method));
        }
        static Playable* Make(const char* name, const char* kind = "all")
        {
            MonoString* k = mono_string_new(mono_domain_get(), kind);
            MonoString* n = mono_string_new(mono_domain_get(), name);
            const HPlayable handle = ScriptApiTest::CallScriptValue<HPlayable>("DirectorScripts", "Make", {k, n});
            // A non-fatal check, since a fatal gtest assertion cannot be used in a function that
            // returns a value; a handle without a node then comes back as null for the caller to
            // test.
            EXPECT_TRUE(handle.IsValid()) << name;
            return handle.node != nullptr ? handle.node->target : nullptr;
        }
    };
}

TEST_F(PlayableScriptTest, TheCallbackTableKeepsOneEntryPerClassAndMinusOneForClassesWithoutCallbacks)
{
    DirectorManager& manager = GetDirectorManager();
    ScriptingClassPtr none = ClassOf("NoCallbacks");
    ScriptingClassPtr all = ClassOf("AllCallbacks");
    ScriptingClassPtr generic = ClassOf("Generic");
    ASSERT_TRUE(none != nullptr && all != nullptr && generic != nullptr);
    // Asked twice because the answer for a class without callbacks has to be remembered too;
    // neither call may use up an index, or the next class would not get 1.
    EXPECT_EQ(-1, manager.CacheScriptingMethodsForClass(none));
    EXPECT_EQ(-1, manager.CacheScriptingMethodsForClass(none)) << "remembered";
    EXPECT_EQ(1, manager.CacheScriptingMethodsForClass(all)) << "the -1 class kept no entry";
    EXPECT_EQ(1, manager.CacheScriptingMethodsForClass(generic)) << "a generic class shares its first non-generic parent's entry";
    const PlayableMethods& methods = manager.GetScriptMethods(1);
    for (int i = 0; i < PlayableMethods::kCount; i++)
        EXPECT_FALSE(methods.methods[i].IsNull()) << i;
    // Cleared on leaving play mode.
    manager.OnExitPlayMode();
    // The generic class is asked first here, without a new call for its parent: it makes the
    // shared entry itself, and numbering starts at 1 again.
    EXPECT_EQ(1, manager.CacheScriptingMethodsForClass(generic));
}

TEST_F(PlayableScriptTest, ScriptPlayablesRunOnTheMainThreadAndSeeTheFrameAsTheRuntimeLaysItOut)
{
    RecordingPlayer* player = RecordingPlayer::Make("p");
    player->m_UseBaseStages = true;
    Playable* root = Make("root");
    ASSERT_NE(nullptr, root);
    EXPECT_FALSE(root->IsMultithreadable());
    EXPECT_GE(root->GetScriptMethodsIndex(), 1);
    EXPECT_EQ(kDirectorPlayerTypeScript, root->GetPlayerType());
    ScriptingObjectPtr data = reinterpret_cast<ScriptingObjectPtr>(mono_string_new(mono_domain_get(), "data"));
    player->Play(root, data);
    EXPECT_EQ("root:PrepareFrame(0,0,0,1)", MonoTest::TakeJournal()) << "bound: prepared once at frame 0";
    EXPECT_EQ(1u, GetDirectorManager().GetPrepareJobs(kDirectorStageUpdate, false).size()) << "a main-thread prepare";
    EXPECT_EQ(0u, GetDirectorManager().GetPrepareJobs(kDirectorStageUpdate, true).size());
    // From frame 0, SetTime puts the clock at 1.5 and Tick(0.25) moves it to 1.75, keeps 1.5 as
    // the last time and raises the frame id to 1.
    player->GetController()->SetTime(1.5);
    player->GetController()->Tick(0.25f);
    // Set after Tick, which would overwrite it with the time manager's scale.
    player->GetController()->GetFrameData().timeScale = 0.5f;
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // Prepare runs before process within the stage, and the process callback receives the string
    // given to Play.
    EXPECT_EQ("root:PrepareFrame(1,1.75,1.5,0.5) root:ProcessFrame(1,data)", MonoTest::TakeJournal());
    player->Stop();
    DestroySingleObject(player);
    // The controller holds raw root pointers, so the stage runs once more to take the queued
    // removal before root is released.
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    Release(root);
    EXPECT_EQ("root:OnDestroy", MonoTest::TakeJournal());
}

TEST_F(PlayableScriptTest, TimeAndPlayStateReachEveryInputThroughItsCallback)
{
    Playable* root = Make("root");
    Playable* a = Make("a");
    Playable* b = Make("b");
    ASSERT_TRUE(Playable::Connect(a, root, 0, -1));
    ASSERT_TRUE(Playable::Connect(b, a, 0, -1));
    // The chain runs from root through a to b, and a node's own callback comes before those of its
    // inputs.
    root->SetTime(2.5);
    EXPECT_EQ("root:OnSetTime(2.5) a:OnSetTime(2.5) b:OnSetTime(2.5)", MonoTest::TakeJournal());
    root->SetPlayState(kPlayStatePaused);
    EXPECT_EQ("root:OnSetPlayState(Paused) a:OnSetPlayState(Paused) b:OnSetPlayState(Paused)", MonoTest::TakeJournal());
    EXPECT_EQ(kPlayStatePaused, b->GetPlayState());
    // Releasing root takes the playables below it along: one OnDestroy for each of the three.
    Release(root);
    EXPECT_EQ(3u, CountText(MonoTest::TakeJournal(), "OnDestroy"));
}

TEST_F(PlayableScriptTest, AScriptDestroyingAnInputDuringThePlayStateWalkIsSafe)
{
    Playable* root = Make("root", "destroying");
    Playable* a = Make("a");
    Playable* b = Make("b");
    // Taken before the walk, since a is released further down and its pointer can no longer be
    // asked for a handle then.
    const HPlayable aHandle = a->Handle();
    ASSERT_TRUE(Playable::Connect(a, root, 0, -1));
    ASSERT_TRUE(Playable::Connect(b, a, 0, -1));
    root->SetPlayState(kPlayStatePaused);
    // The destroyed input left the root's port before the walk reached it.
    EXPECT_EQ("root:OnSetPlayState(Paused)", MonoTest::TakeJournal());
    EXPECT_FALSE(aHandle.IsValid()) << "the script destroy turns its handles stale at once";
    EXPECT_EQ(nullptr, root->GetInputConnection(0));
    // The destroy call during the walk only scheduled a; the OnDestroy callbacks run here, and b
    // goes with a because it was its input.
    DirectorManager::DestroyPendingPlayables();
    EXPECT_EQ("a:OnDestroy b:OnDestroy", MonoTest::TakeJournal());
    Release(root);
}

TEST_F(PlayableScriptTest, NothingIsReleasedWhileAWalkCallsScripts)
{
    // A node whose callback releases itself and what is pending, as a nested
    // stage would: the walk still stands on it, so the release waits for the
    // walk's end (under the address checker an early release stops here).
    RecordingPlayable* root = MakeRecording("root");
    RecordingPlayable* a = MakeRecording("a");
    ASSERT_TRUE(Playable::Connect(a, root, 0, -1));
    root->m_OnApply = [root] {
        DirectorManager::ScheduleForDestruction(root);
        DirectorManager::DestroyPendingPlayables();
    };
    root->SetTime(1.0);
    EXPECT_EQ(0u, CountText(JoinLog(), "freed:")) << "held during the walk";
    // This is the value a had before the walk; had the walk reached it, 1.0 would stand here.
    EXPECT_EQ(-1.0, a->m_Time) << "a left the root's port before the walk reached it";
    // The same call as in the callback, now with no walk under way, frees both root and a.
    DirectorManager::DestroyPendingPlayables();
    EXPECT_EQ(2u, CountText(JoinLog(), "freed:"));
}

TEST_F(PlayableScriptTest, HandlesReachScriptObjectsAndBoxedValuesWhereTheRuntimePutsTheirFields)
{
    Playable* native = MakePlayable();
    const HPlayable handle = native->Handle();
    ScriptingObjectPtr boxed = scripting_object_new(ClassOf("Shaped"));
    ASSERT_EQ(boxed, DirectorManager::FinishConstruction(boxed, handle));
    EXPECT_EQ(static_cast<void*>(handle.node), MonoTest::FieldOf<void*>(boxed, "m_Node"));
    EXPECT_EQ(static_cast<int>(handle.version), MonoTest::FieldOf<int>(boxed, "m_Version"));
    // A null object comes back as null instead of being written to.
    EXPECT_EQ(nullptr, DirectorManager::FinishConstruction(nullptr, handle));

    Playable* script = Make("cast");
    ScriptingObjectPtr cast = script->CastTo(ClassOf("AllCallbacks"));
    ASSERT_NE(nullptr, cast);
    EXPECT_NE(script->GetScriptObject(), cast) << "a new object on the same handle";
    // The name reads "?" rather than "cast" because the new object does not copy the fields of the
    // existing script object.
    EXPECT_EQ("?,True", ScriptApiTest::CallScriptString("DirectorScripts", "NameOf", {cast})) << "constructed anew, handle set";
    EXPECT_EQ(nullptr, script->CastTo(ClassOf("Base"))) << "only the playable's own class";
    // The marker is the address 2, so it has to be sorted out before anything is read through the
    // pointer.
    EXPECT_EQ(nullptr, Playable::GetScriptInstance(PlayerMarker()));
    EXPECT_EQ(nullptr, Playable::GetScriptInstance(nullptr));
    EXPECT_EQ(script->GetScriptObject(), Playable::GetScriptInstance(script));
    Release(native);
    Release(script);
}
