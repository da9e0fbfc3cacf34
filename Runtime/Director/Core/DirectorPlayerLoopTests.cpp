// The director in the running player loop: with the real slots filled by the
// manager, a recording player shows the time advance before the fixed steps,
// stage 0 after script FixedUpdate and stage 2 right after script Update.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"

namespace
{
    void LogStageZero(const dynamic_array<DirectorJob>& jobs)
    {
        std::string line = "stage0(";
        for (const DirectorJob& job : jobs)
            line += static_cast<RecordingPlayable*>(job.root)->m_Name;
        DirectorLog().push_back(line + ")");
    }

    class DirectorPlayerLoopTest : public DirectorFixture
    {
    };
}

TEST_F(DirectorPlayerLoopTest, TheAdvanceComesFirstStageZeroFollowsFixedUpdateAndStageTwoFollowsUpdate)
{
    ResetPlayerLoopState();
    SetIsWorldPlaying(true);
    TimeManager* time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
    ManualClock clock;
    clock.now = 10.0;
    time->SetClock(clock.Get());
    time->ResetTime(true);
    RecordingPlayer* fixed = RecordingPlayer::Make("fixed");
    fixed->m_UseBaseStages = false;
    fixed->m_Stages.push_back(StageDesc{&LogStageZero, kDirectorStageFixedUpdate});
    fixed->m_PrepareStage = kDirectorStageFixedUpdate;
    RecordingPlayer* frame = RecordingPlayer::Make("frame");
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    fixed->Play(a, nullptr);
    frame->Play(b, nullptr);
    frame->JoinBehaviourUpdates();
    PlayerLoop(false, false, nullptr);
    DirectorLog().clear();
    PlayerLoop(false, false, nullptr);  // one fixed step
    // "@2": the frame's controller was ticked (slot 8) before the fixed step.
    EXPECT_EQ(2u, frame->GetController()->GetFrameData().frameId);
    EXPECT_EQ("FixedUpdate@2 prepare:a stage0(a) Update@2 prepare:b process:b", JoinLog());
    DestroySingleObject(fixed);
    DestroySingleObject(frame);
    GetDirectorManager().ExecuteStage(kDirectorStageUpdate);
    Release(a);
    Release(b);
    RemoveManager(ManagerContext::kTimeManager);
    SetIsWorldPlaying(false);
    ResetPlayerLoopState();
}
