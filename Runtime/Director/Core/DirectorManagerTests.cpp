// Controllers and the director manager: binding and ticking, the nine
// player-loop slots, the order of a stage, controllers joining and leaving
// between stages, the clocks of the update modes, topology callbacks and
// stage groups, and the director player's Play, Stop and default processing,
// with a recording player standing in for the animator.
#include <gtest/gtest.h>
#include <algorithm>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Stage callbacks that log their stage and the roots they were given.
    template<int kStage>
    void LogStage(const dynamic_array<DirectorJob>& jobs)
    {
        // Two jobs with roots a and b give "stage2(ab)", and a call with an empty list gives
        // "stage2()", so a log entry shows both that the stage called back and what it was handed.
        // The cast is unchecked: every root played in these tests has to be a RecordingPlayable.
        std::string line = "stage" + std::to_string(kStage) + "(";
        for (const DirectorJob& job : jobs)
            line += static_cast<RecordingPlayable*>(job.root)->m_Name;
        DirectorLog().push_back(line + ")");
    }
    // A stage callback is a plain function pointer and gets no stage argument, so each stage needs
    // its own instantiation to know its number. The index is the stage's value. Two players given
    // the same stage also share the same pointer, which is what puts their jobs in one group.
    const DirectorStageCallback kLogStages[kDirectorStageCount] = {&LogStage<0>, &LogStage<1>, &LogStage<2>, &LogStage<3>,
                                                                  &LogStage<4>, &LogStage<5>, &LogStage<6>};

    // The fixture owns the players made through Player() and destroys them at the end. Playables
    // and directly made controllers are not tracked: each test releases those itself, after a
    // stage has removed the controllers that use them.
    class DirectorTest : public DirectorFixture
    {
    protected:
        void TearDown() override
        {
            // A test that destroys one of its players itself must first take it out of this list,
            // or it would be destroyed twice.
            for (RecordingPlayer* player : m_Players)
                DestroySingleObject(player);
            m_Players.clear();
            DirectorFixture::TearDown();
        }
        // The stages are given as numbers, so {2, 5} asks for LogStage<2> in stage 2 and
        // LogStage<5> in stage 5. With baseStage the player is switched to the default processing
        // of the base class instead of logging callbacks.
        RecordingPlayer* Player(const std::string& name, std::vector<int> stages = {}, bool baseStage = false)
        {
            RecordingPlayer* player = RecordingPlayer::Make(name);
            player->m_UseBaseStages = baseStage;
            for (int s : stages)
                player->m_Stages.push_back(StageDesc{kLogStages[s], static_cast<DirectorStage>(s)});
            m_Players.push_back(player);
            return player;
        }
        // Stops the players, lets a stage remove their controllers and
        // releases the graphs.
        void Finish(std::initializer_list<RecordingPlayer*> players, std::initializer_list<Playable*> roots)
        {
            // Stopping only queues the removal, because the manager's lists change at the start of
            // a stage. The jobs still point at the controllers and roots when this loop ends.
            for (RecordingPlayer* player : players)
                player->Stop();
            // This run takes the queued controllers out, so it has to sit between the stops and
            // the releases. It also runs the stage itself, so it may add lines to the log.
            GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
            for (Playable* root : roots)
                Release(root);
        }
        // A controller of game time, bound and played (the test destroys it).
        static PlayableController* PlayingController(Playable* root, RecordingPlayer* player, DirectorStage stage)
        {
            // It lives on the heap because Destroy() leads to its deletion when a later stage
            // starts. Controllers on the stack appear only in tests that never play them.
            PlayableController* controller = KORVI_NEW_ALIGNED(PlayableController, kMemDirector, 16)();
            controller->SetTimeUpdateMode(kDirectorUpdateModeGameTime);
            // The stage has to be set before Play(), since a playing controller keeps the one it
            // has. Binding also comes first, so that the controller has its root and player when
            // the manager takes it in.
            controller->SetPrepareStage(stage);
            controller->Bind(root, player, -1, nullptr);
            controller->Play();
            return controller;
        }
        std::vector<RecordingPlayer*> m_Players;
    };
}

// ---- Controllers

TEST_F(DirectorTest, ATickAdvancesByTheWidenedFloatDeltaAndCountsTheFrame)
{
    TimeManager* time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
    // A scale other than 1 tells copying from applying: had the tick used it, the time would end
    // near 1.01 and not near 1.02.
    time->SetTimeScale(0.5f);
    PlayableController controller;
    controller.SetTime(1.0);
    // Set beforehand so that the zero flags checked below prove that the tick clears them.
    controller.GetFrameData().flags = FrameData::kTopologyChanged;
    const uint32_t frame = controller.GetFrameData().frameId;
    controller.Tick(0.02f);
    // The expected value goes through the same float. 0.02f widened to double is about
    // 0.01999999955, so an exact comparison with 1.02 would fail.
    EXPECT_EQ(1.0 + static_cast<double>(0.02f), controller.GetTime());
    EXPECT_EQ(1.0, controller.GetFrameData().previousTime.time);
    EXPECT_EQ(frame + 1, controller.GetFrameData().frameId);
    EXPECT_EQ(0u, controller.GetFrameData().flags);
    EXPECT_EQ(0.5f, controller.GetFrameData().timeScale) << "copied from the time manager, not applied";
    EXPECT_EQ(0u, controller.GetFrameData().currentTime.ticks);
    RemoveManager(ManagerContext::kTimeManager);
}

TEST_F(DirectorTest, BindingRefusesNullWithItsTextsAndPreparesTheGraphOnceAtFrameZero)
{
    RecordingPlayer* player = Player("p");
    RecordingPlayable* root = MakeRecording("root");
    PlayableController controller;
    struct Case { const char* what; Playable* root; DirectorPlayer* player; const char* text; };
    const Case cases[] = {{"null root", nullptr, player, "The playable you are trying to bind is null."},
                          {"null player", root, nullptr, "The player you are trying to bind is null."}};
    for (const Case& c : cases)
    {
        // The capture is made anew for each case, so the count of one covers that case's message
        // alone.
        LogCapture capture;
        controller.Bind(c.root, c.player, 0, nullptr);
        EXPECT_EQ(1u, CountText(capture.Text(), c.text)) << c.what;
        EXPECT_NE(std::string::npos, capture.Text().find("Runtime/Director/Core/PlayableController")) << c.what;
        // A refused bind must leave no half-made entry, or the valid bind below would not be the
        // first one and its port would not be at index 0.
        EXPECT_EQ(0u, controller.GetRoots().size()) << c.what;
    }
    // A value other than 0 makes the check on m_LastFrameId meaningful: the graph is prepared with
    // frame 0, whatever frame the controller has reached.
    controller.GetFrameData().frameId = 5;
    controller.Bind(root, player, -1, nullptr);
    ASSERT_EQ(1u, controller.GetPorts().size());
    EXPECT_EQ(0, controller.GetPorts()[0]) << "a negative port is the root's last output";
    EXPECT_EQ(1, root->m_Prepared);
    EXPECT_EQ(0u, root->m_LastFrameId);
    // The graph holds no script playable, so its prepare may run as a job.
    EXPECT_TRUE(controller.GetFrameData().multithreadable);
    EXPECT_TRUE(controller.DoesPlayableExists(root));
    EXPECT_FALSE(controller.DoesPlayableExists(nullptr));
    Release(root);
}

TEST_F(DirectorTest, ThePrepareStageChangesOnlyWhileNotPlayingAndManualModeLeavesTheManagerAtOnce)
{
    RecordingPlayer* player = Player("p");
    RecordingPlayable* root = MakeRecording("root");
    PlayableController* controller = PlayingController(root, player, kDirectorStagePreLateUpdate);
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(false).size()) << "outside a stage it joins at once";
    // The request is ignored without an effect on the lists, so the controller's stage keeps
    // matching the list that holds its job.
    controller->SetPrepareStage(kDirectorStageFixedUpdate);
    EXPECT_EQ(kDirectorStagePreLateUpdate, controller->GetPrepareStage());
    controller->SetTimeUpdateMode(kDirectorUpdateModeManual);
    // No stage has run since the mode change, so both the advance entry and the prepare job were
    // taken out by the call itself and not by the removal queue.
    EXPECT_EQ(0u, GetDirectorManager().GetAdvanceJobs(false).size());
    EXPECT_EQ(0u, GetDirectorManager().GetPrepareJobs(kDirectorStagePreLateUpdate, true).size());
    controller->Stop();
    controller->Play();
    EXPECT_EQ(0u, GetDirectorManager().GetAdvanceJobs(false).size()) << "manual controllers are never added";
    // The controller is deleted when the next stage starts, which is why a stage runs before its
    // root is released.
    controller->Destroy();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    Release(root);
}

// ---- The manager

TEST_F(DirectorTest, TheNineSlotsAdvanceTimeAndRunTheirStages)
{
    const PlayerLoopCallbacks& slots = gPlayerLoopCallbacks;
    struct Case { int slot; PlayerLoopCallbacks::Callback callback; int stage; };
    // Each row pairs a player-loop slot with the director stage it must run, for example slot 22
    // with stage 2. A callback wired to the wrong stage would log another number.
    const Case cases[] = {{11, slots.Director11, 0}, {16, slots.Director16, 1}, {22, slots.Director22, 2}, {24, slots.Director24, 3},
                          {26, slots.Director26, 4}, {32, slots.Director32, 5}, {37, slots.Director37, 6}};
    // Asking for all seven stages gives every slot a line to log, so a slot that does nothing
    // fails as clearly as one that runs the wrong stage.
    RecordingPlayer* player = Player("p", {0, 1, 2, 3, 4, 5, 6});
    RecordingPlayable* root = MakeRecording("r");
    player->Play(root, nullptr);
    for (const Case& c : cases)
    {
        ASSERT_NE(nullptr, c.callback) << c.slot;
        DirectorLog().clear();
        c.callback();
        const std::string stage = "stage" + std::to_string(c.stage) + "(r)";
        // Slot 11 must log just "stage0(r)", while slot 22 logs "prepare:r stage2(r)". The
        // player's prepare stage is left at its default, and a second prepare in any other slot
        // would show up here.
        EXPECT_EQ(c.stage == 2 ? "prepare:r " + stage : stage, JoinLog()) << "slot " << c.slot << " (prepared in stage 2)";
    }
    ASSERT_NE(nullptr, slots.Director8);
    ASSERT_NE(nullptr, slots.Director9);
    // The frame number is compared and not the time, because a tick raises it by one whatever the
    // delta is.
    const uint32_t frame = player->GetController()->GetFrameData().frameId;
    slots.Director8();
    EXPECT_EQ(frame + 1, player->GetController()->GetFrameData().frameId) << "slot 8 ticks the per-frame controllers";
    slots.Director9();
    EXPECT_EQ(frame + 1, player->GetController()->GetFrameData().frameId) << "slot 9 ticks only fixed-step ones";
    Finish({player}, {root});
}

TEST_F(DirectorTest, AStageAddsStopsAndReleasesFirstThenPreparesThenCallsItsGroupsInOrder)
{
    // Both players ask for stage 2 with the same callback pointer, so their jobs are gathered in
    // one group and reach the callback together.
    RecordingPlayer* first = Player("first", {2});
    RecordingPlayer* second = Player("second", {2});
    second->m_Stages.push_back(StageDesc{&LogStage<5>, kDirectorStagePostLateUpdate});
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    first->Play(a, nullptr);
    second->Play(b, nullptr);
    EXPECT_EQ(1u, GetDirectorManager().GetStageGroups(kDirectorStageUpdate).size()) << "one callback, one group";
    RecordingPlayable* doomed = MakeRecording("doomed");
    // Scheduling only queues the playable. It is freed when the next stage begins, before any
    // graph is prepared.
    DirectorManager::ScheduleForDestruction(doomed);
    DirectorLog().clear();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // Preparing is finished for both graphs before the group is called, so a callback can count on
    // every root it receives being up to date.
    EXPECT_EQ("freed:doomed prepare:a prepare:b stage2(ab)", JoinLog()) << "both players' jobs in one call";
    DirectorLog().clear();
    GetDirectorManager().ExecuteStage(kDirectorStagePostLateUpdate);
    EXPECT_EQ("stage5(b)", JoinLog()) << "prepared in stage 2 only";
    Finish({first, second}, {a, b});
}

TEST_F(DirectorTest, PlayingDuringAStageJoinsAtTheNextAndStopPlusDestroyLeavesThen)
{
    RecordingPlayer* host = Player("host", {2});
    RecordingPlayer* late = Player("late", {2});
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    // The late player starts from inside the stage callback.
    host->m_Stages[0].callback = [](const dynamic_array<DirectorJob>& jobs) {
        LogStage<2>(jobs);
        // The group outlives its jobs and is still called after the host has stopped, as in
        // Finish(). Without this test jobs[0] would then read past an empty list.
        if (jobs.empty())
            return;
        // A function pointer can't carry captures, so the callback reaches its data through the
        // player of the first job: m_Pending holds the root to play and m_Other the player to
        // start.
        RecordingPlayer* starter = static_cast<RecordingPlayer*>(jobs[0].player);
        if (starter->m_TopologyCalls == 0)
        {
            // The counter serves as a once-only mark here. Without it every later stage would call
            // Play again and replace the late player's controller each time.
            starter->m_TopologyCalls = 1;
            Playable* root = static_cast<Playable*>(starter->m_Pending);
            static_cast<RecordingPlayer*>(starter->m_Other)->Play(root, nullptr);
        }
    };
    host->m_Pending = b;
    host->m_Other = late;
    host->Play(a, nullptr);  // outside any stage: added at once
    DirectorLog().clear();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // The last "prepare:b" comes from the bind inside the callback, which is why it follows
    // stage2(a). No stage2(b) appears, because the controller is still waiting to be added.
    EXPECT_EQ("prepare:a stage2(a) prepare:b", JoinLog()) << "bound (and so prepared once), not added while the stage runs";
    DirectorLog().clear();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // The manager asks a player for its stages when the controller joins, so late.GetStages comes
    // first. The host was asked during Play(), before the log was cleared. Their callbacks differ,
    // so they form two groups and two calls.
    EXPECT_EQ("late.GetStages prepare:a prepare:b stage2(a) stage2(b)", JoinLog());
    // Stopped and destroyed in one frame: still there until the next stage starts.
    PlayableController* controller = late->GetController();
    late->Stop();
    // Both entries are still there, as the stop happened outside a stage but takes effect at the
    // start of the next one.
    EXPECT_EQ(2u, GetDirectorManager().GetAdvanceJobs(false).size());
    DirectorLog().clear();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ("prepare:a stage2(a) stage2()", JoinLog()) << "its group stays, without jobs";
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(false).size());
    // The old pointer is compared by address only. The controller may be gone by now and must not
    // be read through it.
    EXPECT_NE(controller, GetDirectorManager().GetAdvanceJobs(false)[0].controller);
    Finish({host}, {a, b});
}

TEST_F(DirectorTest, AControllerStoppedAndPlayedAgainInOneFrameIsInTheManagerOnceAndPrepared)
{
    // Played again outside a stage (added at once) and from inside a stage
    // callback (added when the next stage starts): either way one advance
    // entry, one prepare job and one job in its group, as a fresh play.
    RecordingPlayer* player = Player("p", {2});
    // Once armed, the stage callback stops and plays the controller again.
    static PlayableController* s_Replayed;
    // A lambda can use a static local without capturing it, which keeps it convertible to a
    // function pointer. The value survives between repeated runs of the test, hence the reset.
    s_Replayed = nullptr;
    player->m_Stages[0].callback = [](const dynamic_array<DirectorJob>& jobs) {
        LogStage<2>(jobs);
        // Null means unarmed. The callback disarms itself after one replay, so the runs that
        // follow show the settled state.
        if (s_Replayed == nullptr)
            return;
        s_Replayed->Stop();
        s_Replayed->Play();
        s_Replayed = nullptr;
    };
    RecordingPlayable* root = MakeRecording("root");
    PlayableController* controller = PlayingController(root, player, kDirectorStageUpdate);
    DirectorManager& manager = GetDirectorManager();
    // Each call checks the lists, runs one stage and compares the whole log, so it also moves the
    // test on by one frame. The jobs of both prepare lists are summed because a graph belongs in
    // just one of them: a duplicate split across the two still counts as 2.
    const auto expectOnce = [&](const char* what, const char* log) {
        EXPECT_EQ(1u, manager.GetAdvanceJobs(false).size()) << what;
        EXPECT_EQ(1u, manager.GetPrepareJobs(kDirectorStageUpdate, true).size() + manager.GetPrepareJobs(kDirectorStageUpdate, false).size())
            << what;
        ASSERT_EQ(1u, manager.GetStageGroups(kDirectorStageUpdate).size()) << what;
        EXPECT_EQ(1u, manager.GetStageGroups(kDirectorStageUpdate)[0].jobs.size()) << what;
        DirectorLog().clear();
        manager.ExecuteStage(kDirectorStageUpdate);
        EXPECT_EQ(log, JoinLog()) << what;
        // Checked again after the stage, because a removal left over from the earlier Stop() would
        // act at the stage's start and take out the controller that was played again.
        EXPECT_EQ(1u, manager.GetAdvanceJobs(false).size()) << what;
    };
    // This first stage lets the fresh play settle, so the replay below starts from a controller
    // that is already in the lists.
    manager.ExecuteStage(kDirectorStageUpdate);

    controller->Stop();
    controller->Play();
    expectOnce("outside a stage", "prepare:root stage2(root)");
    expectOnce("the frame after", "prepare:root stage2(root)");

    // Armed just before the run: the callback stops and replays the controller while the lists
    // must not change, so both requests wait for the stage that expectOnce runs.
    s_Replayed = controller;
    manager.ExecuteStage(kDirectorStageUpdate);
    // Added back as the next stage starts, asking its player anew.
    expectOnce("inside a stage", "p.GetStages prepare:root stage2(root)");

    // Stopped, moved to another prepare stage and played again: prepared
    // only in the new one.
    controller->Stop();
    // The change is accepted because the controller is stopped, although its old job may still be
    // listed under the update stage.
    controller->SetPrepareStage(kDirectorStagePreLateUpdate);
    controller->Play();
    // Play() must have cleared the old stage's job before adding the new one, or the graph would
    // be prepared twice a frame.
    EXPECT_EQ(0u, manager.GetPrepareJobs(kDirectorStageUpdate, true).size() + manager.GetPrepareJobs(kDirectorStageUpdate, false).size());
    EXPECT_EQ(1u, manager.GetPrepareJobs(kDirectorStagePreLateUpdate, true).size() +
                      manager.GetPrepareJobs(kDirectorStagePreLateUpdate, false).size());
    EXPECT_EQ(1u, manager.GetAdvanceJobs(false).size());
    DirectorLog().clear();
    manager.ExecuteStage(kDirectorStageUpdate);
    // Where a graph is prepared and where its player is called back are independent. The prepare
    // moved to another stage, while the callback stays in stage 2 because the player still asks
    // for it.
    EXPECT_EQ("stage2(root)", JoinLog());
    controller->Stop();
    controller->SetPrepareStage(kDirectorStageUpdate);
    controller->Play();

    // Stopped, played and stopped again: it leaves.
    controller->Stop();
    controller->Play();
    // The last request decides: the play in between must not cancel this stop.
    controller->Stop();
    manager.ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ(0u, manager.GetAdvanceJobs(false).size());
    EXPECT_EQ(0u, manager.GetPrepareJobs(kDirectorStageUpdate, true).size() + manager.GetPrepareJobs(kDirectorStageUpdate, false).size());
    controller->Destroy();
    manager.ExecuteStage(kDirectorStageUpdate);
    Release(root);
}

TEST_F(DirectorTest, AControllerStoppedMovedToAnotherStageAndDestroyedLeavesNoJobBehind)
{
    RecordingPlayer* player = Player("p", {2});
    RecordingPlayable* root = MakeRecording("root");
    PlayableController* controller = PlayingController(root, player, kDirectorStageUpdate);
    controller->Stop();
    // The controller now names a stage whose list does not hold its job. Removal therefore can't
    // rely on the current prepare stage to find the job and has to reach the one under the update
    // stage too.
    controller->SetPrepareStage(kDirectorStagePreLateUpdate);
    controller->Destroy();
    DirectorManager& manager = GetDirectorManager();
    manager.ExecuteStage(kDirectorStagePreLateUpdate);  // deletes it
    // A job left here would keep a pointer to the deleted controller, and the next update stage
    // would follow it.
    EXPECT_EQ(0u, manager.GetPrepareJobs(kDirectorStageUpdate, true).size() + manager.GetPrepareJobs(kDirectorStageUpdate, false).size());
    // Under the address checker a prepare of the deleted controller stops here.
    DirectorLog().clear();
    manager.ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ("stage2()", JoinLog());
    Release(root);
}

TEST_F(DirectorTest, APlayerPlayedAndDestroyedWithinOneStageIsNeverAsked)
{
    RecordingPlayer* host = Player("host", {2});
    RecordingPlayer* brief = Player("brief", {2});
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    host->m_Pending = b;
    host->m_Other = brief;
    host->m_Stages[0].callback = [](const dynamic_array<DirectorJob>& jobs) {
        if (jobs.empty())
            return;
        RecordingPlayer* starter = static_cast<RecordingPlayer*>(jobs[0].player);
        // A null m_Other means the callback has done its work. Later runs return here and never
        // reach the destroyed player.
        if (starter->m_Other == nullptr)
            return;
        RecordingPlayer* other = static_cast<RecordingPlayer*>(starter->m_Other);
        other->Play(static_cast<Playable*>(starter->m_Pending), nullptr);
        // The controller is already queued for adding when its player goes away. Adding it at the
        // next stage would mean asking a freed player for its stages.
        DestroySingleObject(other);
        starter->m_Other = nullptr;
    };
    // The stage callback destroys this player, so it leaves the fixture's list first and
    // TearDown() does not destroy it again.
    m_Players.erase(std::find(m_Players.begin(), m_Players.end(), brief));
    host->Play(a, nullptr);
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ(nullptr, host->m_Other) << "the stage played and destroyed it";
    DirectorLog().clear();
    // Under the address checker a call on the freed player would stop here.
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // No player at all may be asked in this run: the host answered when it was played, so any
    // GetStages line would have to come from the destroyed one.
    EXPECT_EQ(0u, CountText(JoinLog(), "GetStages")) << JoinLog();
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(false).size());
    Finish({host}, {a, b});
}

TEST_F(DirectorTest, PrepareStageZeroIsTickedPerFixedStepAndOtherStagesPerFrame)
{
    TimeManager* time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
    RecordingPlayer* fixed = Player("fixed", {0});
    RecordingPlayer* frame = Player("frame", {3});
    // Set before Play(), which hands the prepare stage on to the controller it makes.
    fixed->m_PrepareStage = kDirectorStageFixedUpdate;
    frame->m_PrepareStage = kDirectorStagePreLateUpdate;
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    fixed->Play(a, nullptr);
    frame->Play(b, nullptr);
    // The prepare stage alone picks the clock: stage 0 puts a controller in the fixed-step list,
    // and any other stage puts it in the per-frame list.
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(true).size());
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(false).size());
    EXPECT_EQ(1u, GetDirectorManager().GetPrepareJobs(kDirectorStageFixedUpdate, true).size());
    EXPECT_EQ(1u, GetDirectorManager().GetPrepareJobs(kDirectorStagePreLateUpdate, true).size());
    GetDirectorManager().OnFixedAdvanceTime();
    // A single fixed step from 0 lands exactly on the step's length, and the per-frame player must
    // not have moved.
    EXPECT_EQ(static_cast<double>(time->GetFixedDeltaTime()), fixed->GetTime());
    EXPECT_EQ(0.0, frame->GetTime());
    GetDirectorManager().OnAdvanceTime();
    EXPECT_EQ(static_cast<double>(time->GetFixedDeltaTime()), fixed->GetTime());
    // The bind left the frame at 0, so 1 proves a single tick without depending on the length of
    // the frame.
    EXPECT_EQ(1u, frame->GetController()->GetFrameData().frameId);
    Finish({fixed, frame}, {a, b});
    RemoveManager(ManagerContext::kTimeManager);
}

TEST_F(DirectorTest, EachUpdateModeTicksByItsClockAndTheUnscaledOneIgnoresAStoppedTimeScale)
{
    TimeManager* time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
    ManualClock clock;
    clock.now = 10.0;
    time->SetClock(clock.Get());
    time->ResetTime(true);
    // A scale of zero separates the clocks: scaled time stands still while unscaled time goes on.
    // At scale 1 a mode reading the wrong clock could go unnoticed.
    time->SetTimeScale(0.0f);
    for (int frame = 0; frame < 2; frame++)
    {
        clock.now += 0.05;
        time->Update();
    }
    // These two conditions carry the test. If both deltas were equal, the table below could not
    // tell the modes apart.
    ASSERT_EQ(0.0f, time->GetDeltaTime());
    ASSERT_GT(time->GetUnscaledDeltaTime(), 0.0);
    struct Case { DirectorUpdateMode mode; double expected; };
    // The DSP and game time rows both expect the scaled delta, here 0, so only the unscaled row
    // may move. That delta is narrowed to float first, because the manager stores its deltas as
    // floats and the tick widens them again.
    const Case cases[] = {{kDirectorUpdateModeDSPClock, time->GetDeltaTime()},
                          {kDirectorUpdateModeGameTime, time->GetDeltaTime()},
                          {kDirectorUpdateModeUnscaledGameTime, static_cast<float>(time->GetUnscaledDeltaTime())}};
    std::vector<RecordingPlayable*> roots;
    for (const Case& c : cases)
    {
        // Player() appends to m_Players, so m_Players[i] belongs to cases[i] in the check below.
        RecordingPlayer* player = Player("p");
        player->m_Mode = c.mode;
        roots.push_back(MakeRecording("r"));
        player->Play(roots.back(), nullptr);
    }
    GetDirectorManager().OnAdvanceTime();
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(cases[i].expected, m_Players[i]->GetTime()) << cases[i].mode;
    // Any other mode ticks by nothing.
    PlayableController odd;
    // The value 7 is none of the modes in the table. This controller is never played, so a
    // hand-made job passes it straight to the advance function and nothing has to be removed
    // afterwards.
    odd.SetTimeUpdateMode(static_cast<DirectorUpdateMode>(7));
    odd.SetTime(1.0);
    AdvanceTimeJob job = {&odd};
    DirectorManager::AdvanceTimeFunc(&job, 0);
    EXPECT_EQ(1.0, odd.GetTime());
    // The same order as Finish(), written out because the players and roots are in vectors: stop,
    // run a stage, then release.
    for (RecordingPlayer* player : m_Players)
        player->Stop();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    for (Playable* p : roots)
        Release(p);
    RemoveManager(ManagerContext::kTimeManager);
}

TEST_F(DirectorTest, ATopologyChangeIsReportedOnceInTheNextPrepare)
{
    RecordingPlayer* player = Player("p");
    RecordingPlayable* root = MakeRecording("root");
    RecordingPlayable* input = MakeRecording("input");
    player->Play(root, nullptr);
    // Three runs without a change set the baseline: the first prepare after binding must not count
    // as a change.
    for (int frame = 0; frame < 3; frame++)
        GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ(0, player->m_TopologyCalls) << "unchanged since binding";
    ASSERT_TRUE(Playable::Connect(input, root, 0, -1));
    for (int frame = 0; frame < 3; frame++)
        GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // The new input is noticed in the first of the three runs. The other two see the same graph
    // again and must stay silent, so the count is 1 and not 3.
    EXPECT_EQ(1, player->m_TopologyCalls);
    // Stages do not clear the flag. None of the runs above ticked the controller, so the mark from
    // the first one is still set.
    EXPECT_NE(0u, player->GetController()->GetFrameData().flags & FrameData::kTopologyChanged) << "marked until the next tick";
    player->GetController()->Tick(0.0f);
    EXPECT_EQ(0u, player->GetController()->GetFrameData().flags);
    Finish({player}, {root});
}

TEST_F(DirectorTest, RemovingAPlayerTakesOnlyItsOwnPerFrameControllers)
{
    RecordingPlayer* one = Player("one");
    RecordingPlayer* two = Player("two");
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    RecordingPlayable* c = MakeRecording("c");
    // Own per-frame, shared per-frame, own fixed-step.
    PlayableController* own = KORVI_NEW_ALIGNED(PlayableController, kMemDirector, 16)();
    own->Bind(a, one, -1, nullptr);
    PlayableController* shared = KORVI_NEW_ALIGNED(PlayableController, kMemDirector, 16)();
    shared->Bind(b, one, -1, nullptr);
    // A second bind adds another root and player pair to the controller and does not replace the
    // first, so this controller serves both players.
    shared->Bind(b, two, -1, nullptr);
    PlayableController* fixed = KORVI_NEW_ALIGNED(PlayableController, kMemDirector, 16)();
    fixed->SetPrepareStage(kDirectorStageFixedUpdate);
    fixed->Bind(c, one, -1, nullptr);
    for (PlayableController* controller : {own, shared, fixed})
        controller->Play();
    GetDirectorManager().RemoveFromManager(one);
    // Only the controller whose sole player is "one" has gone. The shared one stays because "two"
    // still needs it, and the fixed-step one stays because this call leaves that list alone.
    ASSERT_EQ(1u, GetDirectorManager().GetAdvanceJobs(false).size());
    EXPECT_EQ(shared, GetDirectorManager().GetAdvanceJobs(false)[0].controller);
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(true).size());
    // The first controller has already left the manager, so Destroy() also has to work for one
    // that is no longer in any list.
    for (PlayableController* controller : {own, shared, fixed})
        controller->Destroy();
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ(0u, GetDirectorManager().GetAdvanceJobs(false).size());
    EXPECT_EQ(0u, GetDirectorManager().GetAdvanceJobs(true).size());
    for (Playable* p : {a, b, c})
        Release(p);
}

// ---- The director player

TEST_F(DirectorTest, PlayMakesOneBoundPlayingControllerAndReplacesThePreviousOne)
{
    RecordingPlayer* player = Player("p", {}, true);
    RecordingPlayable* root = MakeRecording("root");
    EXPECT_EQ(0.0, player->GetTime()) << "no controller";
    // There is no controller to hold a time yet, so this call must do no harm.
    player->SetTime(3.0);
    player->m_Mode = kDirectorUpdateModeUnscaledGameTime;
    player->m_PrepareStage = kDirectorStagePostLateUpdate;
    player->Play(root, nullptr);
    PlayableController* controller = player->GetController();
    ASSERT_NE(nullptr, controller);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(controller) % 16);
    EXPECT_EQ(kDirectorUpdateModeUnscaledGameTime, controller->GetTimeUpdateMode());
    EXPECT_EQ(kDirectorStagePostLateUpdate, controller->GetPrepareStage());
    EXPECT_TRUE(controller->IsPlaying());
    ASSERT_EQ(1u, controller->GetPorts().size());
    EXPECT_EQ(0, controller->GetPorts()[0]);
    player->SetTime(2.0);
    EXPECT_EQ(2.0, player->GetTime());
    player->Play(root, nullptr);
    // The first controller stays allocated until the next stage starts, so the new one can't have
    // reused its address and the comparison is reliable.
    EXPECT_NE(controller, player->GetController());
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    EXPECT_EQ(1u, GetDirectorManager().GetAdvanceJobs(false).size()) << "the first one left at the stage start";
    EXPECT_EQ(player->GetController(), GetDirectorManager().GetAdvanceJobs(false)[0].controller);
    player->Stop();
    EXPECT_EQ(nullptr, player->GetController());
    EXPECT_EQ(0.0, player->GetTime());
    // The stopped controller is still listed until this stage starts, so the root is released only
    // after it.
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    Release(root);
}

TEST_F(DirectorTest, TheBasePlayerProcessesInStageTwoOnlyWhatWeighsSomething)
{
    RecordingPlayer* player = Player("p", {}, true);
    RecordingPlayable* root = MakeRecording("root");
    RecordingPlayable* heavy = MakeRecording("heavy");
    RecordingPlayable* light = MakeRecording("light");
    ASSERT_TRUE(Playable::Connect(heavy, root, 0, -1));
    ASSERT_TRUE(Playable::Connect(light, root, 0, -1));
    // Input 1 is the light playable, as it was connected second. The heavy one keeps the weight it
    // got on connecting.
    root->SetInputWeight(1, 0.0f);
    player->Play(root, nullptr);
    DirectorLog().clear();
    // None of these is the prepare stage or the base player's processing stage, so they must leave
    // the log empty.
    for (DirectorStage stage : {kDirectorStageFixedUpdate, kDirectorStagePreLateUpdate, kDirectorStagePostLateUpdate})
        GetDirectorManager().ExecuteStage(stage);
    EXPECT_EQ("", JoinLog());
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    // The light playable is missing from both halves: an input of weight 0 is neither prepared nor
    // processed. The whole graph is prepared before processing starts, and each pass visits the
    // root before its input.
    EXPECT_EQ("prepare:root prepare:heavy process:root process:heavy", JoinLog());
    Finish({player}, {root});
}
