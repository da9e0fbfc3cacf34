/*
 * Binds playable graphs to players and moves their shared frame data through time. Bind adds one
 * entry each to the player, root, port and hash lists, so an index names the same binding in all
 * four, and it walks the graph once at frame 0. Play then hands the controller to the director
 * manager unless the mode is manual; Tick advances the frame data and PrepareFrame carries it
 * through one root's graph. Stop and Destroy queue a removal, which the manager carries out later.
 */
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Director/Core/RecursivePlayableTraverser.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Utilities/LogAssert.h"

PlayableController::PlayableController()
    : m_UpdateMode(kDirectorUpdateModeDSPClock), m_Players(kMemDynamicArray), m_Roots(kMemDynamicArray), m_TopologyHashes(kMemDynamicArray),
      m_Ports(kMemDynamicArray), m_PrepareStage(kDirectorStageUpdate), m_Playing(false), m_Destroyed(false), m_PlayerDataHandle(0), m_RemovalScheduled(false)
{
}

PlayableController::~PlayableController()
{
    if (m_PlayerDataHandle != 0)
        scripting_gchandle_free(m_PlayerDataHandle);
}

void PlayableController::Bind(Playable* root, DirectorPlayer* player, int port, ScriptingObjectPtr playerData)
{
    if (root == nullptr)
    {
        ErrorString("The playable you are trying to bind is null.");
        return;
    }
    if (player == nullptr)
    {
        ErrorString("The player you are trying to bind is null.");
        return;
    }
    m_Players.push_back(player);
    // A root with three outputs and port -1 is bound through output 2; a root without outputs
    // keeps -1.
    m_Ports.push_back(port < 0 ? root->GetOutputCount() - 1 : port);
    m_Roots.push_back(root);
    m_FrameData.frameId = 0;
    // The handle belongs to the controller: the old one is freed before the new one replaces it,
    // and null data leaves 0, the value for no handle.
    if (m_PlayerDataHandle != 0)
        scripting_gchandle_free(m_PlayerDataHandle);
    m_PlayerDataHandle = playerData != nullptr ? scripting_gchandle_new(playerData) : 0;
    RecursivePlayableTraverser traverser(&Playable::PrepareFrameVisitor, true);
    traverser.Traverse(m_FrameData, root, nullptr, player, m_Ports.back(), nullptr, 1.0f);
    m_FrameData.multithreadable = traverser.allMultithreadable;
    m_TopologyHashes.push_back(traverser.topologyHash);
}

void PlayableController::GetBindingInfo(dynamic_array<DirectorPlayer*>& players, dynamic_array<Playable*>& roots, dynamic_array<int>& ports) const
{
    if (&players != &m_Players)
        players.assign(m_Players.begin(), m_Players.end());
    if (&roots != &m_Roots)
        roots.assign(m_Roots.begin(), m_Roots.end());
    if (&ports != &m_Ports)
        ports.assign(m_Ports.begin(), m_Ports.end());
}

bool PlayableController::DoesPlayableExists(const Playable* playable) const
{
    for (Playable* root : m_Roots)
        if (root == playable)
            return true;
    return false;
}

void PlayableController::Play()
{
    if (m_Playing)
        return;
    m_FrameData.playerData = m_PlayerDataHandle != 0 ? scripting_gchandle_get_target(m_PlayerDataHandle) : nullptr;
    if (m_UpdateMode != kDirectorUpdateModeManual)
        GetDirectorManager().ScheduleForAdd(this);
    m_Playing = true;
}

void PlayableController::Stop()
{
    if (!m_Playing)
        return;
    QueueRemoval();
    m_Playing = false;
}

void PlayableController::QueueRemoval()
{
    // Once in the queue until the manager takes it out: a controller stopped,
    // played and stopped again in one frame, or destroyed after a stop, is
    // still removed (and deleted) once.
    if (m_RemovalScheduled)
        return;
    m_RemovalScheduled = true;
    GetDirectorManager().ScheduleForRemoval(this);
}

void PlayableController::Destroy()
{
    m_Destroyed = true;
    if (m_PlayerDataHandle != 0)
        scripting_gchandle_free(m_PlayerDataHandle);
    // Zeroed so that the destructor, which frees a nonzero handle, does not free it a second time.
    m_PlayerDataHandle = 0;
    if (m_Playing)
        Stop();
    else
        // Not playing: queued anyway, or nothing would ever delete it.
        QueueRemoval();
}

void PlayableController::SetTime(double time)
{
    m_FrameData.currentTime.time = time;
    // Ticks are derived from the same value to keep both forms in step: 1.5 at a rate of 1000
    // gives 1500, with a fraction of a tick cut off.
    m_FrameData.currentTime.ticks = static_cast<uint64_t>(time * m_FrameData.currentTime.rate);
}

void PlayableController::Tick(float delta)
{
    m_FrameData.flags = 0;
    // Without a time manager the scale already in the frame data stays in force.
    if (TimeManager* time = GetTimeManagerPtr())
        m_FrameData.timeScale = time->GetTimeScale();
    PlayableTime step;
    step.time = delta;
    m_FrameData.Tick(m_FrameData.currentTime, step);
}

void PlayableController::PrepareFrame(Playable* root, uint64_t& hash)
{
    RecursivePlayableTraverser traverser(&Playable::PrepareFrameVisitor, true);
    // Port 0 stands for a playable that is not a bound root; for a root bound more than once the
    // last binding's port wins.
    int port = 0;
    for (size_t i = 0; i < m_Roots.size(); i++)
        if (m_Roots[i] == root)
            port = m_Ports[i];
    traverser.Traverse(m_FrameData, root, nullptr, nullptr, port, nullptr, 1.0f);
    hash = traverser.topologyHash;
}

void PlayableController::SetPrepareStage(DirectorStage stage)
{
    if (!m_Playing)
        m_PrepareStage = stage;
}

void PlayableController::SetTimeUpdateMode(DirectorUpdateMode mode)
{
    // The removal comes first, so the controller still reports its old mode while the manager
    // takes it out.
    if (mode == kDirectorUpdateModeManual)
        GetDirectorManager().RemoveFromManager(this);
    m_UpdateMode = mode;
}
