#pragma once
// DirectorPlayer (class 320, abstract): the component that plays one
// playable graph on its game object through a PlayableController. Subclasses
// (the animator) choose the clock, the prepare stage and the stage callbacks;
// the base prepares in stage 2 and processes every playable of positive
// effective weight right after script Update. Main thread.
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Playable;
class PlayableController;

class DirectorPlayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(DirectorPlayer, Behaviour, 320, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    DirectorPlayer(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Controller(nullptr) {}
    ~DirectorPlayer() override { ThreadedCleanup(); }

    void MainThreadCleanup() override;
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Added operations, in slot order.
    virtual void GetStages(dynamic_array<StageDesc>& stages);
    virtual void PostProcessTopologyChangeMultithreaded(const FrameData& frameData, Playable* root, int port);
    virtual void SetTimeUpdateMode(DirectorUpdateMode mode);
    virtual DirectorUpdateMode GetTimeUpdateMode();
    virtual void SetTime(double time);
    virtual double GetTime();
    // Stops what plays and plays the root through a new controller.
    virtual void Play(Playable* root, ScriptingObjectPtr playerData);
    virtual void Stop();
    virtual void SetPrepareStage();

    // The default stage callback: processes each job's graph.
    static void OnProcessStage(const dynamic_array<DirectorJob>& jobs);

    void ThreadedCleanup() {}
    PlayableController* GetController() const { return m_Controller; }

protected:
    PlayableController* m_Controller;
};

// In the header: derived players transfer their base part through every
// transfer function.
template<class TransferFunction>
void DirectorPlayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
