#pragma once
// A node of a playable graph: input ports (a weight and the playable feeding
// it), output ports, its play state, its handle node and, for playables made
// from script code, the script object whose callbacks it calls.
//
// Ports live in a connection list taken from the director manager's pool, so
// wiring a graph does not allocate once the pool is warm. A port may hold the
// player marker (PlayerMarker()): connected to the player, never dereferenced.
// Playables are released only through scheduling (ScheduleForDestruction);
// the manager frees them at the start of its next stage. Main thread, except
// PrepareFrame of graphs without script playables, which may run in a job.
#include <atomic>
#include <cstdint>
#include "Runtime/Director/Core/DirectorTypes.h"
#include "Runtime/Director/Core/FrameData.h"
#include "Runtime/Director/Core/HPlayable.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/AtomicNode.h"
#include "Runtime/Utilities/dynamic_array.h"

class DirectorPlayer;
class Playable;

struct PortConnection
{
    float weight;
    Playable* playable;
};

// The reserved pointer value that stands for the player in a port.
inline Playable* PlayerMarker() { return reinterpret_cast<Playable*>(uintptr_t(2)); }
// A port holding a real playable (neither empty nor the player marker).
inline bool IsPlayable(const Playable* playable) { return playable != nullptr && playable != PlayerMarker(); }

struct ConnectionList
{
    // First member: the list lies in its bucket's free stack through it.
    AtomicNode link;
    dynamic_array<PortConnection> inputs;
    dynamic_array<PortConnection> outputs;
    int bucket;

    explicit ConnectionList(int bucketIndex);
};

class Playable
{
public:
    // Permission flags (set by derived playables; only the script calls read them).
    enum
    {
        kCannotChangeInputs = 1 << 0,
        kCannotSetWeights = 1 << 1,
        kCannotDestroy = 1 << 2
    };
    // State flags.
    enum
    {
        kScheduledForDestruction = 1 << 0,
        kDeleteOnDisconnect = 1 << 1
    };

    explicit Playable(DirectorPlayerType type);
    Playable(ScriptingClassPtr scriptClass, DirectorPlayerType type);
    Playable(ScriptingObjectPtr scriptObject, DirectorPlayerType type);
    Playable(const Playable&) = delete;
    Playable& operator=(const Playable&) = delete;

    // Virtual operations, in slot order.
    virtual ~Playable();
    virtual bool IsMultithreadable() const;
    virtual void PrepareFrame(const FrameData& frameData, Playable* output);
    virtual void SetDuration(double duration);
    virtual double GetDuration() const;
    // Propagates to the inputs (see ApplyTime).
    virtual void SetTime(double time);
    virtual double GetTime() const;
    // Propagates to the inputs (see ApplyPlayState).
    virtual void SetPlayState(PlayState state);
    virtual PlayState GetPlayState() const;
    virtual void SetData(uint64_t key, void* data);
    virtual void Process(int port, const FrameData& frameData, DirectorPlayer* player, void* userData);
    virtual ScriptingClassPtr GetType() const;
    virtual bool DerivesFrom(ScriptingClassPtr klass) const;
    virtual void DeallocateResources();
    virtual bool SetInputConnection(Playable* source, int port);
    virtual bool SetOutputConnection(Playable* target, int port);
    // What SetTime and SetPlayState do to one node of the walk; true when the
    // walk goes on into its inputs. Derived playables change their own node here.
    virtual bool ApplyTime(double time);
    virtual bool ApplyPlayState(PlayState state);

    HPlayable Handle();
    ScriptingObjectPtr GetTypeInstance() const;
    // A new script object of the class bound to this playable's handle, or
    // null when the playable does not derive from it.
    ScriptingObjectPtr CastTo(ScriptingClassPtr klass);
    // The script object; null for null and for the player marker.
    static ScriptingObjectPtr GetScriptInstance(const Playable* playable);
    ScriptingObjectPtr GetScriptObject() const { return m_ScriptObject; }
    int16_t GetScriptMethodsIndex() const { return m_ScriptMethodsIndex; }
    DirectorPlayerType GetPlayerType() const { return m_PlayerType; }
    HNode* GetHandleNode() const { return m_HandleNode; }

    uint32_t GetPermissionFlags() const { return m_PermissionFlags; }
    void SetPermissionFlags(uint32_t flags) { m_PermissionFlags = flags; }
    uint8_t GetStateFlags() const { return m_StateFlags; }
    bool IsScheduledForDestruction() const { return (m_StateFlags & kScheduledForDestruction) != 0; }
    bool GetDeleteOnDisconnect() const { return (m_StateFlags & kDeleteOnDisconnect) != 0; }

    // Ports. The getters accept any index: a missing port reads as empty.
    int GetInputCount() const { return static_cast<int>(m_Connections->inputs.size()); }
    int GetOutputCount() const { return static_cast<int>(m_Connections->outputs.size()); }
    // The port's playable, the player marker included; null for a missing port.
    Playable* GetInputConnection(int port) const;
    Playable* GetOutputConnection(int port) const;
    const ConnectionList& GetConnections() const { return *m_Connections; }
    // Ignored for a missing port or a negative weight (NaN compares false and
    // is refused with the negatives). Inline: state machines set and read
    // weights port by port many times a frame.
    void SetInputWeight(int port, float weight)
    {
        if (port < 0 || port >= GetInputCount() || !(weight >= 0.0f))
            return;
        m_Connections->inputs[static_cast<size_t>(port)].weight = weight;
    }
    // -1 for a missing port.
    float GetInputWeight(int port) const
    {
        return port >= 0 && port < GetInputCount() ? m_Connections->inputs[static_cast<size_t>(port)].weight : -1.0f;
    }
    int IndexOfInput(const Playable* playable) const;
    // Disconnects every input and starts over with an empty bucket-0 list.
    void ClearInputs();
    // With destroyInputs, each input's own inputs go the same way and the input
    // is scheduled for destruction; then every port is disconnected and dropped.
    void ClearInputs(bool destroyInputs);

    // Moves on every change of any playable's input ports (connected, emptied,
    // cleared) and on every playable's destruction: what a walk found below a
    // node at one value still stands while the value stays, and no address it
    // kept can have been freed and reused.
    static uint32_t GetConnectionEpoch() { return s_ConnectionEpoch.load(std::memory_order_relaxed); }

    static bool Connect(Playable* source, Playable* destination, int sourcePort, int destinationPort);
    static void Disconnect(Playable* owner, int inputPort);
    static void SetPlayableDeleteOnDisconnect(Playable* playable, bool value);

    void ScheduleForDestruction();
    void MarkScheduledForDestruction() { m_StateFlags |= kScheduledForDestruction; }
    // Empties the input port (and the output port 0 of the playable that was
    // there) without scheduling anything; that playable, when there was one.
    Playable* DisconnectPort(int inputPort);
    // Empties every output port and the input port of the playable it fed.
    void DetachFromOutputs();
    // Empties the first output port that holds the target.
    void ForgetOutput(const Playable* target);
    // Script "OnDestroy" when the class has it.
    void Destroy();

    // The per-node visitors of the graph walk.
    static void PrepareFrameVisitor(FrameData& frameData, Playable* playable, Playable* parent, DirectorPlayer* player, int port, void* userData);
    static void ProcessVisitor(FrameData& frameData, Playable* playable, Playable* parent, DirectorPlayer* player, int port, void* userData);

private:
    friend struct RecursivePlayableTraverser;
    static void NoteConnectionsChanged() { s_ConnectionEpoch.fetch_add(1, std::memory_order_relaxed); }
    static std::atomic<uint32_t> s_ConnectionEpoch;
    // Which walk has this node on its current path (one bit per kind of walk),
    // so that a cycle is found without recursion.
    enum WalkKind
    {
        kWalkTraverse = 1 << 0,
        kWalkPropagate = 1 << 1
    };

    void Construct(ScriptingClassPtr scriptClass, ScriptingObjectPtr scriptObject, DirectorPlayerType type);
    void AttachScriptObject(ScriptingObjectPtr object);
    template<class Apply>
    void Propagate(Apply apply);
    // Script callbacks: the method of this playable's class, or null.
    bool HasScriptMethod(int which) const;

    ScriptingObjectPtr m_ScriptObject;
    ConnectionList* m_Connections;
    PlayState m_PlayState;
    DirectorPlayerType m_PlayerType;
    HNode* m_HandleNode;
    int16_t m_ScriptMethodsIndex;
    ScriptingGCHandle m_ScriptObjectHandle;
    double m_Duration;
    uint32_t m_PermissionFlags;
    uint8_t m_StateFlags;
    uint8_t m_OnWalkPath;
};
