#pragma once
// The per-graph state the director manager drives: which roots are bound to
// which players through which output port, the graphs' frame data and their
// topology hashes, the stage in which they are prepared and the clock that
// advances them. Made by a player's Play (kMemDirector, 16-byte aligned);
// after Destroy the manager deletes it when it processes the removal.
// Main thread; Tick and PrepareFrame also run in the manager's jobs, one
// controller per job.
#include <cstdint>
#include "Runtime/Director/Core/DirectorTypes.h"
#include "Runtime/Director/Core/FrameData.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class DirectorPlayer;
class Playable;

class alignas(16) PlayableController
{
public:
    PlayableController();
    ~PlayableController();
    PlayableController(const PlayableController&) = delete;
    PlayableController& operator=(const PlayableController&) = delete;

    // A negative port is the root's last output port. Prepares the graph once
    // (frame id 0) and records its hash and whether it may run in a job.
    void Bind(Playable* root, DirectorPlayer* player, int port, ScriptingObjectPtr playerData);
    void GetBindingInfo(dynamic_array<DirectorPlayer*>& players, dynamic_array<Playable*>& roots, dynamic_array<int>& ports) const;
    bool DoesPlayableExists(const Playable* playable) const;

    void Play();
    void Stop();
    // Marks it for deletion by the manager and stops it.
    void Destroy();
    void SetTime(double time);
    double GetTime() const { return m_FrameData.currentTime.time; }
    void Tick(float delta);
    // Walks the graph with the prepare visitor; its topology hash.
    void PrepareFrame(Playable* root, uint64_t& hash);
    FrameData& GetFrameData() { return m_FrameData; }
    const FrameData& GetFrameData() const { return m_FrameData; }

    // Only while not playing.
    void SetPrepareStage(DirectorStage stage);
    DirectorStage GetPrepareStage() const { return m_PrepareStage; }
    // Mode 3 (manual) takes the controller out of the manager at once.
    void SetTimeUpdateMode(DirectorUpdateMode mode);
    DirectorUpdateMode GetTimeUpdateMode() const { return m_UpdateMode; }
    bool IsPlaying() const { return m_Playing; }
    bool IsDestroyed() const { return m_Destroyed; }
    // The manager took it off its removal queue.
    void OnRemovalProcessed() { m_RemovalScheduled = false; }

    const dynamic_array<DirectorPlayer*>& GetPlayers() const { return m_Players; }
    const dynamic_array<Playable*>& GetRoots() const { return m_Roots; }
    const dynamic_array<int>& GetPorts() const { return m_Ports; }
    const dynamic_array<uint64_t, 8>& GetTopologyHashes() const { return m_TopologyHashes; }

private:
    void QueueRemoval();

    DirectorUpdateMode m_UpdateMode;
    dynamic_array<DirectorPlayer*> m_Players;
    dynamic_array<Playable*> m_Roots;
    dynamic_array<uint64_t, 8> m_TopologyHashes;
    dynamic_array<int> m_Ports;
    FrameData m_FrameData;
    DirectorStage m_PrepareStage;
    bool m_Playing;
    bool m_Destroyed;
    ScriptingGCHandle m_PlayerDataHandle;
    bool m_RemovalScheduled;
};
