#pragma once
// Shared by the director's tests: a fresh director manager per test (its
// first handle has version 11, its pool counts start at 0), playables made
// and released as the engine does, a playable that records what the walks
// did to it, and a director player that records the manager's calls.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Director/Core/DirectorPlayer.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/GameCode/BehaviourManager.h"

// Destroys the manager (with what it holds) and makes it anew.
void ResetDirectorManagerForTests();

// What the recording playables and players saw, in order.
inline std::vector<std::string>& DirectorLog()
{
    static std::vector<std::string> s_Log;
    return s_Log;
}

inline std::string JoinLog()
{
    std::string text;
    for (const std::string& line : DirectorLog())
        text += (text.empty() ? "" : " ") + line;
    return text;
}

// A native playable that logs its name for each prepare and process, with the
// weight its parent gave it.
class RecordingPlayable : public Playable
{
public:
    explicit RecordingPlayable(const std::string& name) : Playable(kDirectorPlayerTypeOther), m_Name(name) {}
    void PrepareFrame(const FrameData& frameData, Playable* output) override
    {
        DirectorLog().push_back("prepare:" + m_Name);
        m_Prepared++;
        m_LastFrameId = frameData.frameId;
        Playable::PrepareFrame(frameData, output);
    }
    void Process(int port, const FrameData& frameData, DirectorPlayer* player, void* userData) override
    {
        DirectorLog().push_back("process:" + m_Name);
        m_Processed++;
        Playable::Process(port, frameData, player, userData);
    }
    bool ApplyTime(double time) override
    {
        m_Time = time;
        if (m_OnApply)
            m_OnApply();
        return Playable::ApplyTime(time);
    }
    bool ApplyPlayState(PlayState state) override
    {
        m_StateCalls++;
        return Playable::ApplyPlayState(state);
    }
    ~RecordingPlayable() override { DirectorLog().push_back("freed:" + m_Name); }

    std::string m_Name;
    int m_Prepared = 0;
    int m_Processed = 0;
    int m_StateCalls = 0;
    uint32_t m_LastFrameId = 0xFFFFFFFFu;
    double m_Time = -1.0;
    std::function<void()> m_OnApply;
};

inline RecordingPlayable* MakeRecording(const std::string& name)
{
    return KORVI_NEW(RecordingPlayable, kMemDirector)(name);
}

inline Playable* MakePlayable()
{
    return KORVI_NEW(Playable, kMemDirector)(kDirectorPlayerTypeOther);
}

// A director player whose stages, clock and prepare stage a test chooses; it
// logs the manager's calls. It is also a behaviour with per-frame calls, so a
// test of the player loop sees script Update and FixedUpdate among them.
enum { kRecordingPlayerClassID = 306 };

class RecordingPlayer : public DirectorPlayer
{
    REGISTER_DERIVED_CLASS(RecordingPlayer, DirectorPlayer, kRecordingPlayerClassID, false, false)
public:
    RecordingPlayer(const MemLabelId& label, ObjectCreationMode mode) : DirectorPlayer(label, mode), m_UpdateNode(this), m_FixedNode(this) {}
    ~RecordingPlayer() override
    {
        m_UpdateNode.RemoveFromList();
        m_FixedNode.RemoveFromList();
    }

    void GetStages(dynamic_array<StageDesc>& stages) override
    {
        DirectorLog().push_back(m_Name + ".GetStages");
        if (m_UseBaseStages)
            DirectorPlayer::GetStages(stages);
        for (const StageDesc& desc : m_Stages)
            stages.push_back(desc);
    }
    void PostProcessTopologyChangeMultithreaded(const FrameData&, Playable*, int port) override
    {
        DirectorLog().push_back(m_Name + ".Topology:" + std::to_string(port));
        m_TopologyCalls++;
    }
    DirectorUpdateMode GetTimeUpdateMode() override { return m_Mode; }
    void SetPrepareStage() override
    {
        if (m_Controller != nullptr)
            m_Controller->SetPrepareStage(m_PrepareStage);
    }
    // With the frame count of its own graph.
    void Update() override { DirectorLog().push_back("Update@" + FrameCount()); }
    void FixedUpdate() override { DirectorLog().push_back("FixedUpdate@" + FrameCount()); }
    std::string FrameCount() const { return m_Controller != nullptr ? std::to_string(m_Controller->GetFrameData().frameId) : "-"; }
    // Joins the script update lists (the player-loop test only).
    void JoinBehaviourUpdates()
    {
        GetBehaviourManager().AddBehaviour(m_UpdateNode, 0);
        GetFixedBehaviourManager().AddBehaviour(m_FixedNode, 0);
    }

    static void Register()
    {
        if (Object::ClassIDToRTTI(kRecordingPlayerClassID) != nullptr)
            return;
        Object::RegisterClass(kRecordingPlayerClassID, &TypeInfoContainer<RecordingPlayer>::rtti, Object::ClassIDToRTTI(DirectorPlayer::GetClassIDStatic()),
                              GetClassStringStatic(), int(sizeof(RecordingPlayer)), &RecordingPlayer::PRODUCE, false, false);
        Object::IsDerivedFromImpl::Init();
    }

    static RecordingPlayer* Make(const std::string& name)
    {
        Register();
        RecordingPlayer* player = static_cast<RecordingPlayer*>(Object::Produce(kRecordingPlayerClassID, 0, kMemBaseObject, kCreateObjectDefault));
        player->m_Name = name;
        return player;
    }

    std::string m_Name;
    std::vector<StageDesc> m_Stages;
    bool m_UseBaseStages = true;
    DirectorUpdateMode m_Mode = kDirectorUpdateModeGameTime;
    DirectorStage m_PrepareStage = kDirectorStageUpdate;
    int m_TopologyCalls = 0;
    // What a test's stage callback may need at hand.
    void* m_Pending = nullptr;
    void* m_Other = nullptr;
    ListNode<Behaviour> m_UpdateNode;
    ListNode<Behaviour> m_FixedNode;
};

// Each test starts on a fresh manager and leaves nothing queued behind.
class DirectorFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        DirectorManager::DestroyPendingPlayables();
        ResetDirectorManagerForTests();
        DirectorLog().clear();
    }
    void TearDown() override
    {
        GetDirectorManager().ExecuteStage(kDirectorStageUnused);
        DirectorManager::DestroyPendingPlayables();
        DirectorLog().clear();
    }
    static void Release(Playable* playable)
    {
        DirectorManager::ScheduleForDestruction(playable);
        DirectorManager::DestroyPendingPlayables();
    }
};
