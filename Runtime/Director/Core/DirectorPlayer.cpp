/*
 * Plays one playable graph at a time: Play stops what runs, makes a controller, configures it and
 * binds the root to it, while Stop destroys that controller and drops the pointer. The time calls
 * are passed on to the controller while there is one. The stage callback is static and works from
 * its jobs alone, each of which names its own controller, root, player and port.
 */
#include "Runtime/Director/Core/DirectorPlayer.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Director/Core/RecursivePlayableTraverser.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

void DirectorPlayer::GetStages(dynamic_array<StageDesc>& stages)
{
    stages.push_back(StageDesc{&DirectorPlayer::OnProcessStage, kDirectorStageUpdate});
}

void DirectorPlayer::PostProcessTopologyChangeMultithreaded(const FrameData&, Playable*, int) {}
void DirectorPlayer::SetTimeUpdateMode(DirectorUpdateMode) {}
DirectorUpdateMode DirectorPlayer::GetTimeUpdateMode() { return kDirectorUpdateModeGameTime; }

void DirectorPlayer::SetTime(double time)
{
    if (m_Controller != nullptr)
        m_Controller->SetTime(time);
}

double DirectorPlayer::GetTime() { return m_Controller != nullptr ? m_Controller->GetTime() : 0.0; }

void DirectorPlayer::Play(Playable* root, ScriptingObjectPtr playerData)
{
    Stop();
    m_Controller = KORVI_NEW_ALIGNED(PlayableController, kMemDirector, 16)();
    m_Controller->SetTimeUpdateMode(GetTimeUpdateMode());
    // The clock and the stage are set before Bind, because binding already prepares the graph
    // once. SetPrepareStage works on m_Controller, so it must also follow the assignment above.
    SetPrepareStage();
    m_Controller->Bind(root, this, -1, playerData);
    m_Controller->Play();
}

void DirectorPlayer::Stop()
{
    if (m_Controller == nullptr)
        return;
    // The manager deletes it when it processes the removal.
    m_Controller->Destroy();
    // With the pointer cleared, a second Stop does nothing, as when MainThreadCleanup follows an
    // explicit Stop.
    m_Controller = nullptr;
}

void DirectorPlayer::SetPrepareStage()
{
    if (m_Controller != nullptr)
        m_Controller->SetPrepareStage(kDirectorStageUpdate);
}

void DirectorPlayer::OnProcessStage(const dynamic_array<DirectorJob>& jobs)
{
    for (const DirectorJob& job : jobs)
    {
        RecursivePlayableTraverser traverser(&Playable::ProcessVisitor, false);
        traverser.Traverse(job.controller->GetFrameData(), job.root, nullptr, job.player, job.port, nullptr, 1.0f);
    }
}

void DirectorPlayer::MainThreadCleanup()
{
    GetDirectorManager().RemoveFromManager(this);
    Stop();
    Super::MainThreadCleanup();
}

IMPLEMENT_OBJECT_SERIALIZE(DirectorPlayer)

void RegisterClass_DirectorPlayer()
{
    RegisterInitializeClassCallback(DirectorPlayer::GetClassIDStatic(), &DirectorPlayer::RegisterClass, nullptr, nullptr, nullptr);
}
