/*
 * Implements one node of the playable graph: its links to other nodes, its optional script object
 * and the calls that cross into script. Links live at both ends, in a connection list borrowed
 * from the manager's pool, so connecting and disconnecting edit the source's output and the
 * destination's input together. Script calls go through m_ScriptMethodsIndex, which selects the
 * cached methods of the object's class; 0 means there are none. SetTime and SetPlayState walk
 * upstream through the inputs, while the visitors at the end handle a single node for a walk
 * driven elsewhere. DeallocateResources has to run before the destructor, which does not free the
 * script object's handle.
 */
#include "Runtime/Director/Core/Playable.h"
#include <cstring>
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Director/Core/PlayableScriptFrame.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"

ConnectionList::ConnectionList(int bucketIndex)
    : inputs(kMemDirector), outputs(kMemDirector), bucket(bucketIndex)
{
    link._next = nullptr;
}

Playable::Playable(DirectorPlayerType type) { Construct(nullptr, nullptr, type); }
Playable::Playable(ScriptingClassPtr scriptClass, DirectorPlayerType type) { Construct(scriptClass, nullptr, type); }
Playable::Playable(ScriptingObjectPtr scriptObject, DirectorPlayerType type) { Construct(nullptr, scriptObject, type); }

// The fields are set before any script object is created, so a managed constructor that runs here
// meets a playable with valid connections. A given object wins over a class; with neither, the
// playable stays native and its method index stays 0.
void Playable::Construct(ScriptingClassPtr scriptClass, ScriptingObjectPtr scriptObject, DirectorPlayerType type)
{
    // The pool and the handle nodes are the manager's; it is made on first use.
    GetDirectorManager();
    m_ScriptObject = nullptr;
    m_PlayState = kPlayStatePlaying;
    m_PlayerType = type;
    m_HandleNode = nullptr;
    m_ScriptMethodsIndex = 0;
    m_ScriptObjectHandle = 0;
    // Construction does not say; zero is what a clip-less node lasts.
    m_Duration = 0.0;
    m_PermissionFlags = 0;
    m_StateFlags = 0;
    // Must start clear: Propagate takes a node with its bit set for one already on the path and
    // skips it.
    m_OnWalkPath = 0;
    m_Connections = DirectorManager::m_ConnectionPool.Allocate(0);
    // A new playable has one output port and no inputs. Without this port, Connect with source
    // port 0 or -1 would be refused.
    m_Connections->outputs.push_back(PortConnection{0.0f, nullptr});
    if (scriptObject == nullptr && scriptClass != nullptr)
        scriptObject = scripting_object_new(scriptClass);
    if (scriptObject != nullptr)
        AttachScriptObject(scriptObject);
}

// The handle keeps the managed object alive for as long as m_ScriptObject is used as a plain
// pointer.
void Playable::AttachScriptObject(ScriptingObjectPtr object)
{
    m_ScriptObject = object;
    m_ScriptObjectHandle = scripting_gchandle_new(object);
    m_ScriptMethodsIndex = GetDirectorManager().CacheScriptingMethodsForClass(scripting_object_get_class(object));
}

std::atomic<uint32_t> Playable::s_ConnectionEpoch{0};

// Does not unlink the neighbours. Their ports must already have been cleared, through
// DetachFromOutputs and one of the ClearInputs, or they would go on pointing at freed memory.
Playable::~Playable()
{
    NoteConnectionsChanged();
    DirectorManager::m_ConnectionPool.Free(m_Connections);
    m_Connections = nullptr;
    // Every handle made so far turns stale with the node's version; the node
    // goes back to the pool for the next playable.
    if (m_HandleNode != nullptr)
        DirectorManager::FreeNode(m_HandleNode);
    m_HandleNode = nullptr;
}

// With index 0 the base PrepareFrame returns before it reaches script. A playable with cached
// methods answers false even if its class has no prepare method.
bool Playable::IsMultithreadable() const { return m_ScriptMethodsIndex == 0; }

bool Playable::HasScriptMethod(int which) const
{
    return m_ScriptMethodsIndex >= 1 && !GetDirectorManager().GetScriptMethods(m_ScriptMethodsIndex).methods[which].IsNull();
}

void Playable::PrepareFrame(const FrameData& frameData, Playable*)
{
    if (!HasScriptMethod(PlayableMethods::kPrepareFrame))
        return;
    ScriptingMethodMono method = GetDirectorManager().GetScriptMethods(m_ScriptMethodsIndex).methods[PlayableMethods::kPrepareFrame];
    PlayableScriptFrame frame(method, frameData);
    ScriptingInvocation invocation(m_ScriptObject, method);
    invocation.arguments.AddStruct(frame.Data());
    invocation.Invoke();
}

void Playable::SetDuration(double duration) { m_Duration = duration; }
double Playable::GetDuration() const { return m_Duration; }
// The base keeps no time. SetTime hands its value to ApplyTime, which passes it to script without
// storing it, so this stays 0 afterwards.
double Playable::GetTime() const { return 0.0; }
PlayState Playable::GetPlayState() const { return m_PlayState; }

// The result tells Propagate whether to go on into this node's inputs. Native nodes let the walk
// through; a scripted node does so only if its class has the set-time method, otherwise the walk
// ends at it.
bool Playable::ApplyTime(double time)
{
    if (m_ScriptMethodsIndex < 1)
        return true;
    if (!HasScriptMethod(PlayableMethods::kOnSetTime))
        return false;
    ScriptingInvocation invocation(m_ScriptObject, GetDirectorManager().GetScriptMethods(m_ScriptMethodsIndex).methods[PlayableMethods::kOnSetTime]);
    // Script receives single precision, so large times lose detail: 16777217.0 arrives as
    // 16777216.0.
    invocation.arguments.AddFloat(static_cast<float>(time));
    invocation.Invoke();
    return true;
}

bool Playable::ApplyPlayState(PlayState state)
{
    // Stored before the script checks, so a node whose class lacks the callback still takes the
    // new state, although its inputs are then not visited.
    m_PlayState = state;
    if (m_ScriptMethodsIndex < 1)
        return true;
    if (!HasScriptMethod(PlayableMethods::kOnSetPlayState))
        return false;
    ScriptingInvocation invocation(m_ScriptObject, GetDirectorManager().GetScriptMethods(m_ScriptMethodsIndex).methods[PlayableMethods::kOnSetPlayState]);
    invocation.arguments.AddEnum(state);
    invocation.Invoke();
    return true;
}

// The walk of SetTime and SetPlayState: each node once per path, inputs by
// index with the count read again after every callback (a script may change
// the ports under us), a node already on the path is a cycle and is skipped,
// and nothing is released until the walk ends. Iterative, so a long chain
// cannot exhaust the stack.
template<class Apply>
void Playable::Propagate(Apply apply)
{
    struct Step
    {
        Playable* playable;
        // Index of the next input to visit, or -1 when apply refused and the inputs are to be left
        // out.
        int nextInput;
    };
    // The path holds plain pointers across script callbacks, and a callback may schedule one of
    // these nodes for destruction. The hold must be matched by the release at the end.
    DirectorManager::HoldDestruction();
    dynamic_array<Step> path(kMemTempAlloc);
    bool cycleLogged = false;
    m_OnWalkPath |= kWalkPropagate;
    path.push_back(Step{this, apply(this) ? 0 : -1});
    while (!path.empty())
    {
        // This reference is good only until the push_back below, which may move the array; the
        // index is therefore advanced before that.
        Step& top = path.back();
        Playable* node = top.playable;
        if (top.nextInput < 0 || top.nextInput >= node->GetInputCount())
        {
            // The bit marks only nodes on the current path, not every node visited. If A has
            // inputs B and C, and both have input D, D is applied under B, unmarked here, then
            // applied again under C. Leaving the bit set would report that shared input as a
            // cycle.
            node->m_OnWalkPath &= ~kWalkPropagate;
            path.pop_back();
            continue;
        }
        Playable* input = node->m_Connections->inputs[static_cast<size_t>(top.nextInput)].playable;
        top.nextInput++;
        if (!IsPlayable(input))
            continue;
        if (input->m_OnWalkPath & kWalkPropagate)
        {
            if (!cycleLogged)
                ErrorString("The playable graph has a cycle; the playable met again is skipped");
            cycleLogged = true;
            continue;
        }
        // Marked before its callback and before its inputs are read, so a link from further
        // upstream back to this node is recognised.
        input->m_OnWalkPath |= kWalkPropagate;
        const bool intoInputs = apply(input);
        path.push_back(Step{input, intoInputs ? 0 : -1});
    }
    DirectorManager::ReleaseDestruction();
}

void Playable::SetTime(double time)
{
    Propagate([time](Playable* node) { return node->ApplyTime(time); });
}

void Playable::SetPlayState(PlayState state)
{
    Propagate([state](Playable* node) { return node->ApplyPlayState(state); });
}

// Stores nothing itself and only passes the pair upstream. An input connected at two ports
// receives it twice.
void Playable::SetData(uint64_t key, void* data)
{
    for (int i = 0; i < GetInputCount(); i++)
    {
        Playable* input = m_Connections->inputs[static_cast<size_t>(i)].playable;
        if (IsPlayable(input))
            input->SetData(key, data);
    }
}

void Playable::Process(int, const FrameData& frameData, DirectorPlayer*, void*)
{
    // Tries the lookup again when a script object is present but no methods are cached. Success
    // also turns IsMultithreadable to false.
    if (m_ScriptMethodsIndex == 0 && m_ScriptObject != nullptr)
        m_ScriptMethodsIndex = GetDirectorManager().CacheScriptingMethodsForClass(scripting_object_get_class(m_ScriptObject));
    if (!HasScriptMethod(PlayableMethods::kProcessFrame))
        return;
    ScriptingMethodMono method = GetDirectorManager().GetScriptMethods(m_ScriptMethodsIndex).methods[PlayableMethods::kProcessFrame];
    PlayableScriptFrame frame(method, frameData);
    ScriptingInvocation invocation(m_ScriptObject, method);
    invocation.arguments.AddStruct(frame.Data());
    invocation.arguments.AddObject(frameData.playerData);
    invocation.Invoke();
}

// A native playable reports the core playable class, or null while the core classes are not
// available.
ScriptingClassPtr Playable::GetType() const
{
    if (m_ScriptObject != nullptr)
        return scripting_object_get_class(m_ScriptObject);
    const CoreScriptingClasses* classes = GetCoreScriptingClassesPtr();
    return classes != nullptr ? classes->playable : nullptr;
}

// True only for exactly the class GetType returns. Its base classes do not match, and null never
// does, even when GetType is null as well.
bool Playable::DerivesFrom(ScriptingClassPtr klass) const { return klass != nullptr && GetType() == klass; }

ScriptingObjectPtr Playable::GetTypeInstance() const
{
    ScriptingClassPtr klass = GetType();
    return klass != nullptr ? scripting_class_get_system_type_object(klass) : nullptr;
}

// Yields a new managed object bound to this playable's handle, not the script instance held in
// m_ScriptObject.
ScriptingObjectPtr Playable::CastTo(ScriptingClassPtr klass)
{
    if (!DerivesFrom(klass))
        return nullptr;
    return DirectorManager::FinishConstruction(scripting_object_new(klass), Handle());
}

ScriptingObjectPtr Playable::GetScriptInstance(const Playable* playable)
{
    return IsPlayable(playable) ? playable->m_ScriptObject : nullptr;
}

void Playable::Destroy()
{
    if (!HasScriptMethod(PlayableMethods::kOnDestroy))
        return;
    ScriptingInvocation invocation(m_ScriptObject, GetDirectorManager().GetScriptMethods(m_ScriptMethodsIndex).methods[PlayableMethods::kOnDestroy]);
    invocation.Invoke();
}

void Playable::DeallocateResources()
{
    // The callback runs first, while the handle still keeps the script object alive.
    Destroy();
    if (m_ScriptObjectHandle != 0)
        scripting_gchandle_free(m_ScriptObjectHandle);
    // Zero marks the handle as gone, so a later call cannot free it twice.
    m_ScriptObjectHandle = 0;
}

// The node is acquired on first request and kept until destruction, so repeated calls return equal
// handles and playables never asked for one use no node.
HPlayable Playable::Handle()
{
    if (m_HandleNode == nullptr)
        m_HandleNode = DirectorManager::AcquireNode();
    m_HandleNode->target = this;
    return HPlayable{m_HandleNode, m_HandleNode->version};
}

Playable* Playable::GetInputConnection(int port) const
{
    return port >= 0 && port < GetInputCount() ? m_Connections->inputs[static_cast<size_t>(port)].playable : nullptr;
}

Playable* Playable::GetOutputConnection(int port) const
{
    return port >= 0 && port < GetOutputCount() ? m_Connections->outputs[static_cast<size_t>(port)].playable : nullptr;
}

// Finds the lowest matching port; -1 means the playable feeds none.
int Playable::IndexOfInput(const Playable* playable) const
{
    for (int i = 0; i < GetInputCount(); i++)
        if (m_Connections->inputs[static_cast<size_t>(i)].playable == playable)
            return i;
    return -1;
}

bool Playable::SetOutputConnection(Playable* target, int port)
{
    // Here -1 means the first output, whereas SetInputConnection takes it as a request for a new
    // port.
    if (port == -1)
        port = 0;
    if (port < 0 || port >= GetOutputCount())
    {
        ErrorString("attempting to explicitely set an output connection to a non-existing port");
        return false;
    }
    PortConnection& connection = m_Connections->outputs[static_cast<size_t>(port)];
    if (IsPlayable(connection.playable))
    {
        ErrorStringMsg("Cannot connect output %d, it is already connected, the tree topology will be invalid. Disconnect it first", port);
        return false;
    }
    connection.playable = target;
    return true;
}

bool Playable::SetInputConnection(Playable* source, int port)
{
    NoteConnectionsChanged();
    if (port == -1)
    {
        // Moves to another list one port early: with capacity 4 and 3 inputs, 3 + 1 >= 4 already
        // switches. References into the old list must not be used past this point.
        if (m_Connections->inputs.size() + 1 >= m_Connections->inputs.capacity())
            m_Connections = DirectorManager::m_ConnectionPool.SwitchBucket(m_Connections);
        m_Connections->inputs.push_back(PortConnection{1.0f, source});
        return true;
    }
    if (port < -1 || port >= GetInputCount())
        return false;
    PortConnection& connection = m_Connections->inputs[static_cast<size_t>(port)];
    if (connection.playable == PlayerMarker())
        return false;
    // The playable pushed out of the port no longer feeds this one: its output
    // would otherwise keep pointing here, past this playable's release.
    Playable* previous = connection.playable;
    // When the same source is set again, its output was possibly just filled by Connect, and
    // forgetting it would erase the new link.
    if (IsPlayable(previous) && previous != source)
        previous->ForgetOutput(this);
    connection.playable = source;
    return true;
}

void Playable::ForgetOutput(const Playable* target)
{
    for (PortConnection& output : m_Connections->outputs)
        if (output.playable == target)
        {
            output.playable = nullptr;
            // One match is enough, since one input port corresponds to one output; other outputs
            // leading to the same target stay connected.
            return;
        }
}

bool Playable::Connect(Playable* source, Playable* destination, int sourcePort, int destinationPort)
{
    if (destination == nullptr || destination == PlayerMarker())
        return true;
    const bool sourceSet = source != nullptr && source != PlayerMarker();
    // The output side goes first because it can refuse before the destination is touched. Only a
    // refusal by the input side needs undoing.
    if (sourceSet && !source->SetOutputConnection(destination, sourcePort))
        return false;
    if (destination->SetInputConnection(source, destinationPort))
        return true;
    if (sourceSet)
    {
        // Undo without the checks: the port was just filled by us.
        const int port = sourcePort == -1 ? 0 : sourcePort;
        source->m_Connections->outputs[static_cast<size_t>(port)].playable = nullptr;
    }
    return false;
}

// The caller must pass an existing port, as no range check is made. The port is emptied but not
// removed, so the other inputs keep their indices. Returns the playable that was there, so the
// caller can decide on its destruction.
Playable* Playable::DisconnectPort(int inputPort)
{
    NoteConnectionsChanged();
    PortConnection& connection = m_Connections->inputs[static_cast<size_t>(inputPort)];
    Playable* input = connection.playable;
    connection.playable = nullptr;
    if (!IsPlayable(input))
        return nullptr;
    if (input->GetOutputCount() > 0)
        input->m_Connections->outputs[0].playable = nullptr;
    return input;
}

void Playable::DetachFromOutputs()
{
    NoteConnectionsChanged();
    for (int o = 0; o < GetOutputCount(); o++)
    {
        Playable* target = m_Connections->outputs[static_cast<size_t>(o)].playable;
        m_Connections->outputs[static_cast<size_t>(o)].playable = nullptr;
        if (!IsPlayable(target))
            continue;
        // Each output clears one input port. If two outputs feed ports 0 and 2 of one target, the
        // first pass empties port 0, and the second then finds port 2.
        const int port = target->IndexOfInput(this);
        if (port >= 0)
            target->m_Connections->inputs[static_cast<size_t>(port)].playable = nullptr;
    }
}

// A null owner is ignored silently, while a bad port is logged. The input is scheduled only after
// it is unlinked, and only if it carries the delete-on-disconnect flag.
void Playable::Disconnect(Playable* owner, int inputPort)
{
    if (owner == nullptr)
        return;
    if (inputPort < 0 || inputPort >= owner->GetInputCount())
    {
        ErrorStringMsg("Attempt to disconnect invalid input (%d)", inputPort);
        return;
    }
    Playable* input = owner->DisconnectPort(inputPort);
    if (input != nullptr && input->GetDeleteOnDisconnect())
        DirectorManager::ScheduleForDestruction(input);
}

void Playable::SetPlayableDeleteOnDisconnect(Playable* playable, bool value)
{
    if (playable == nullptr)
        return;
    if (value)
        playable->m_StateFlags |= kDeleteOnDisconnect;
    else
        playable->m_StateFlags &= ~kDeleteOnDisconnect;
}

void Playable::ClearInputs()
{
    NoteConnectionsChanged();
    // Unlinks each source before the ports go; dropping the ports alone would leave the sources'
    // outputs pointing here.
    for (int i = 0; i < GetInputCount(); i++)
        DisconnectPort(i);
    // A bucket-0 list would come straight back from its free stack (it is
    // last in, first out): keep it and spare the two locked stack operations.
    if (m_Connections->bucket == 0)
    {
        m_Connections->inputs.resize_uninitialized(0);
        return;
    }
    // The fresh list keeps the output ports: without them the playable could
    // never be connected again, and the port downstream that still holds it
    // would not be let go when it is released.
    ConnectionList* fresh = DirectorManager::m_ConnectionPool.Allocate(0);
    fresh->outputs.assign(m_Connections->outputs.begin(), m_Connections->outputs.end());
    // Freed only after its outputs have been copied.
    DirectorManager::m_ConnectionPool.Free(m_Connections);
    m_Connections = fresh;
}

void Playable::ClearInputs(bool destroyInputs)
{
    NoteConnectionsChanged();
    if (destroyInputs)
    {
        // Scheduling takes the whole upstream graph with it, each input's own
        // inputs first, without recursion.
        for (int i = 0; i < GetInputCount(); i++)
        {
            // Unlinked before scheduling, so this playable no longer refers to an input that is
            // about to be released.
            Playable* input = DisconnectPort(i);
            if (input != nullptr)
                DirectorManager::ScheduleForDestruction(input);
        }
    }
    // Does the unlinking when the inputs are to survive; after the loop above it finds only empty
    // ports. Unlike the other overload, this one keeps its list whatever the bucket.
    for (int i = 0; i < GetInputCount(); i++)
        DisconnectPort(i);
    m_Connections->inputs.resize_uninitialized(0);
}

void Playable::ScheduleForDestruction() { DirectorManager::ScheduleForDestruction(this); }

// Shares its signature with ProcessVisitor, so one walk can take either. The parent is passed on
// as the output that the playable is prepared for.
void Playable::PrepareFrameVisitor(FrameData& frameData, Playable* playable, Playable* parent, DirectorPlayer*, int, void*)
{
    playable->PrepareFrame(frameData, parent);
}

void Playable::ProcessVisitor(FrameData& frameData, Playable* playable, Playable*, DirectorPlayer* player, int port, void* userData)
{
    playable->Process(port, frameData, player, userData);
}
