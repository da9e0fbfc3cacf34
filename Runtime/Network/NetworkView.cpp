/*
 * Synchronises one component's state between peers and carries script calls for its game object.
 * Send sorts the players in scope into those that had the initial state and those that did not,
 * and SendState packs once for each group. Pack and Unpack both go through SerializeObserved,
 * which picks a serializer by the observed component's class, so one routine defines the layout
 * for both directions. With delta compression the last sent and last received states are the
 * bases, and the two ends must advance them in step. Calls start with the view ID and mode,
 * followed by arguments that installed script handlers pack.
 */
#include "Runtime/Network/NetworkView.h"
#include "External/RakNet/GetTime.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Interfaces/IAnimationStateNetworkProvider.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Class IDs of the observed components this layer packs itself (their
    // areas stand above this one).
    const ClassIDType kRigidbodyClassID = 54;
    const ClassIDType kAnimationClassID = 111;

    // How far a value may drift before it is sent again.
    const float kPositionDelta = 0.00001f;
    const float kRotationDelta = 0.0001f;
    const float kScaleDelta = 0.00001f;
    const float kVelocityDelta = 0.00001f;
    // Used for both the weight and the time of an animation state.
    const float kAnimationDelta = 0.01f;

    // Null until the scripting layer installs it; until then SerializeMono reports that nothing
    // was written.
    ScriptStateSerializer s_ScriptStateSerializer = nullptr;
    RPCScriptHandlers s_RPCHandlers = {nullptr, nullptr, nullptr};
    // A mode holds the recipients in its low two bits and the buffered flag in the next one, so 6
    // is 4 + 2, buffered to all. The value 3 is the remaining low pattern and marks a call to one
    // player.
    const uint8_t kViewRPCModeTarget = 3;
    const int kViewRPCModeAll = 2;
}

NetworkView::NetworkView(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_OwnerAddress(0, 0), m_Node(this), m_AllNode(this)
{
}

NetworkView::~NetworkView()
{
    // The nodes are members of this view, so a list still holding one would point into freed
    // memory. MainThreadCleanup unlinks them as well, for views that go through it first.
    m_Node.RemoveFromList();
    m_AllNode.RemoveFromList();
}

template<class TransferFunction>
void NetworkView::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // These are the stored fields. Group, scope and owner are not among them, so a newly loaded
    // view starts in group 0 with an unknown owner.
    transfer.Transfer(m_StateSynchronization, "m_StateSynchronization");
    transfer.Transfer(m_Observed, "m_Observed");
    transfer.Transfer(m_ViewID, "m_ViewID");
}

IMPLEMENT_OBJECT_SERIALIZE(NetworkView)

void NetworkView::InitializeClass()
{
    Object::MarkDeprecated(GetClassIDStatic());
}

void RegisterClass_NetworkView()
{
    RegisterInitializeClassCallback(NetworkView::GetClassIDStatic(), &NetworkView::RegisterClass, &NetworkView::InitializeClass, nullptr,
                                    nullptr);
}

void NetworkView::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A stored kind this layer does not know synchronises as a new view does.
    if (m_StateSynchronization < kNoStateSynch || m_StateSynchronization > kUnreliableBruteForce)
        m_StateSynchronization = kReliableDeltaCompressed;
    // This method may run again on a view that is already listed; the check keeps its node from
    // being added twice.
    if (!m_AllNode.IsInList())
        GetNetworkManager().AddAllNetworkView(m_AllNode);
    // This comes before the level prefix is replaced below, so that step sees the ID the view ends
    // up with.
    if (GetGameObjectPtr() != nullptr && GetGameObjectPtr()->IsActive())
        SetupSceneViewID();
    // Scene view IDs are handed out and checked while the world is not
    // playing (when scenes are made); a player takes them as stored, with
    // the level prefix of the scene that loads them.
    if ((mode & kDidLoadFromDisk) != 0 && m_ViewID.IsSceneID())
        m_ViewID.ReplaceLevelPrefix(static_cast<uint32_t>(GetNetworkManager().GetLevelPrefix()));
}

void NetworkView::Reset()
{
    Super::Reset();
    // A reference that is already set survives a reset; otherwise the view observes its own
    // object's transform.
    if (m_Observed.GetInstanceID() == 0 && GetGameObjectPtr() != nullptr)
        m_Observed = GetGameObjectPtr()->QueryComponentTransform();
}

void NetworkView::MainThreadCleanup()
{
    // Both nodes go before the base class cleans up, so the manager's lists no longer reach the
    // view while it is being taken down.
    m_Node.RemoveFromList();
    m_AllNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void NetworkView::AddToManager()
{
    // Both lists take the same node, so a view is on one of them at a time and RemoveFromManager
    // need not know which.
    if (m_StateSynchronization != kNoStateSynch)
        GetNetworkManager().AddNetworkView(m_Node);
    else
        GetNetworkManager().AddNonSyncNetworkView(m_Node);
}

void NetworkView::RemoveFromManager()
{
    // Only this node leaves: a disabled view stays on the list of all views through m_AllNode.
    m_Node.RemoveFromList();
}

void NetworkView::SetViewID(const NetworkViewID& id)
{
    NetworkManager& manager = GetNetworkManager();
    manager.NetworkLog(this, "Assigning a view ID: old view ID '%s', new view ID '%s'\n", m_ViewID.ToString().c_str(),
                       id.ToString().c_str());
    // The owner follows from who allocated the ID. This peer's own IDs give its own address, a
    // server looks up the player the ID belongs to, and a client records 0, meaning unknown, for
    // IDs of others.
    if (manager.WasViewIdAllocatedByMe(id))
        m_OwnerAddress = manager.GetPlayerAddress();
    else if (manager.IsServer())
        m_OwnerAddress = manager.GetSystemAddressFromIndex(manager.GetNetworkViewIDOwner(id));
    else
        m_OwnerAddress.binaryAddress = 0;
    // Entries that exist keep their value and added ones start in scope: a scope of {false} with a
    // count of 3 becomes {false, true, true}.
    m_Scope.resize(manager.GetInitIndexCount(), true);
    m_ViewID = id;
}

Korvi::Component* NetworkView::GetObserved() const
{
    // A stored reference is checked: it may name an object of another class.
    return dynamic_pptr_cast<Korvi::Component*>(m_Observed);
}

void NetworkView::SetObserved(Korvi::Component* component)
{
    m_Observed = component;
}

void NetworkView::SetGroup(uint32_t group)
{
    // The group is unsigned, so a negative number passed by a caller arrives as a huge one and is
    // refused here too. A refused call leaves the old group in place.
    if (group > kMaxGroup)
    {
        ErrorStringObject("Groups must be between 0 and 31.", this);
        return;
    }
    m_Group = group;
}

void NetworkView::SetScope(unsigned initIndex, bool inScope)
{
    NetworkManager& manager = GetNetworkManager();
    if (initIndex < m_Scope.size())
    {
        m_Scope[initIndex] = inScope;
        manager.NetworkInfo(this, "Scope index %d is now %s scope for %s", static_cast<int>(initIndex), inScope ? "in" : "out of",
                            m_ViewID.ToString().c_str());
        return;
    }
    // Entries between the old end and initIndex are filled as out of scope, unlike in SetViewID.
    // With two entries, setting index 4 makes 2 and 3 false, and CheckScope then reports them so.
    m_Scope.resize(static_cast<size_t>(initIndex) + 1, false);
    m_Scope[initIndex] = inScope;
    manager.NetworkInfo(this, "New scope index %d is now %s scope for %s", static_cast<int>(initIndex), inScope ? "in" : "out of",
                        m_ViewID.ToString().c_str());
}

// Asking can change the view: an index past the end is recorded as in scope, so a player that
// turns up later receives state unless it was excluded before.
bool NetworkView::CheckScope(unsigned initIndex)
{
    if (initIndex < m_Scope.size())
        return m_Scope[initIndex];
    SetScope(initIndex, true);
    return true;
}

bool NetworkView::SetPlayerScope(int playerIndex, bool inScope)
{
    PlayerTable* player = GetNetworkManager().GetPlayerEntry(playerIndex);
    // An init index of -1 means the player has no slot. It must be refused before the cast below,
    // which would turn it into an enormous index for SetScope to resize to.
    if (player == nullptr || player->initIndex == -1)
    {
        ErrorStringMsg("Player index %d not found when setting scope in network view %s", playerIndex, m_ViewID.ToString().c_str());
        return false;
    }
    SetScope(static_cast<unsigned>(player->initIndex), inScope);
    return true;
}

bool NetworkView::GetInitStateStatus(unsigned initIndex) const
{
    // An index past the end counts as not sent, so a new player needs no entry before its first
    // state.
    return initIndex < m_InitStateSent.size() && m_InitStateSent[initIndex];
}

void NetworkView::SetInitState(unsigned initIndex, bool sent)
{
    if (initIndex < m_InitStateSent.size())
    {
        m_InitStateSent[initIndex] = sent;
        GetNetworkManager().NetworkInfo(this, "Initial state being sent to index %d", static_cast<int>(initIndex));
        return;
    }
    // A missing entry already reads as not sent, so there is nothing to store.
    if (!sent)
        return;
    m_InitStateSent.resize(static_cast<size_t>(initIndex) + 1, false);
    m_InitStateSent[initIndex] = true;
}

void NetworkView::SetupSceneViewID()
{
    // During play this does nothing, so a view with an unassigned ID stays unassigned here.
    if (IsWorldPlaying())
        return;
    NetworkManager& manager = GetNetworkManager();
    if (m_ViewID == NetworkViewID::GetUnassigned())
    {
        m_ViewID = manager.AllocateSceneViewID();
        if (manager.GetDebugLevel() > 0)
            DebugStringToFile("Allocating scene view ID to new object", 0, __FILE__, __LINE__, kLog, GetObjectInstanceID(this));
    }
    // An allocated ID (a network-instantiated clone's) is no scene ID to
    // check.
    else if (m_ViewID.IsSceneID())
        manager.ValidateSceneViewID(*this, m_ViewID);
}

void NetworkView::ClearInitStateAndOwner()
{
    // With the record empty, the next Send treats the players it reaches as new and gives them an
    // initial state. The scope settings are kept.
    m_InitStateSent.clear();
    m_OwnerAddress.binaryAddress = 0;
}

bool NetworkView::MayCallRPC(const std::string& function) const
{
    NetworkManager& manager = GetNetworkManager();
    if (manager.GetPeerType() == kDisconnected)
    {
        ErrorStringObject("Can't send RPC function since no connection was started.", this);
        return false;
    }
    // A disabled group drops the call with an information message, not an error as for a missing
    // connection.
    if (!manager.MaySend(static_cast<int>(m_Group)))
    {
        manager.NetworkInfo(this, "RPC %s is ignored since the group of its network view is disabled.", function.c_str());
        return false;
    }
    return true;
}

void NetworkView::SetRPCScriptHandlers(const RPCScriptHandlers& handlers)
{
    s_RPCHandlers = handlers;
}

void NetworkView::NetworkInstantiated(GameObject& root, const NetworkMessageInfo& info)
{
    if (s_RPCHandlers.networkInstantiated != nullptr)
        s_RPCHandlers.networkInstantiated(root, info);
}

bool NetworkView::InvokeRPC(const char* name, RakNet::BitStream& stream, const NetworkMessageInfo& info)
{
    GameObject* gameObject = GetGameObjectPtr();
    // Returns false without touching the stream when there is no object or no installed handler.
    // RPCCall uses this same path to run a call locally.
    if (gameObject == nullptr || s_RPCHandlers.unpackAndInvoke == nullptr)
        return false;
    return s_RPCHandlers.unpackAndInvoke(*gameObject, name, stream, info, this);
}

bool NetworkView::StartRPC(const std::string& function, int mode, RakNet::BitStream& stream) const
{
    // The object and the pack handler are checked here because both callers use them unchecked
    // once this returns true.
    if (!MayCallRPC(function) || GetGameObjectPtr() == nullptr || s_RPCHandlers.pack == nullptr)
        return false;
    m_ViewID.Write(stream);
    // Three bits hold every mode, including the buffered flag. The last argument of WriteBits says
    // the bits sit at the low end of the byte, which matters when fewer than eight are written.
    const uint8_t modeBits = static_cast<uint8_t>(mode & 7);
    stream.WriteBits(&modeBits, 3, true);
    return true;
}

void NetworkView::RPCCall(const std::string& function, int mode, ScriptingArrayPtr arguments)
{
    RakNet::BitStream stream;
    if (!StartRPC(function, mode, stream))
        return;
    NetworkManager& manager = GetNetworkManager();
    // Remembers where the header ends, so that a local call can read the arguments without the
    // view ID and mode before them.
    const size_t argumentsStart = stream.GetNumberOfBitsUsed();
    // When the handler refuses the arguments, the call is neither run locally nor sent.
    if (!s_RPCHandlers.pack(*GetGameObjectPtr(), function.c_str(), stream, arguments, this))
        return;
    // Masking with 3 ignores the buffered flag, so 2 and 6 both run the call here, while 5 becomes
    // 1 (others) and does not.
    if ((mode & 3) == kViewRPCModeAll)
    {
        stream.SetReadOffset(argumentsStart);
        NetworkMessageInfo info;
        // RakNet's clock counts milliseconds and scripts see seconds: 1500 becomes 1.5.
        info.timestamp = static_cast<double>(RakNet::GetTime()) / 1000.0;
        info.sender = manager.GetPlayerID();
        info.viewID = m_ViewID;
        InvokeRPC(function.c_str(), stream, info);
    }
    // The local call has already run at this point, so another RPC its script makes during that
    // call goes out before this one.
    manager.PerformRPC(function, mode, stream, m_ViewID, m_Group);
}

void NetworkView::RPCCallSpecificTarget(const std::string& function, int playerIndex, ScriptingArrayPtr arguments)
{
    RakNet::BitStream stream;
    if (!StartRPC(function, kViewRPCModeTarget, stream))
        return;
    NetworkManager& manager = GetNetworkManager();
    // One bit after the mode tells how to read the rest: 0 means the receiver is the target, 1
    // means a 32-bit player index follows and the message goes to the server for relaying.
    const PlayerTable* target = manager.GetPlayerEntry(playerIndex);
    if (target != nullptr)
        stream.Write0();
    else if (manager.IsClient() && (target = manager.GetPlayerEntry(manager.GetServerAddress())) != nullptr)
    {
        // The server relays it to the player it names.
        stream.Write1();
        stream.Write(static_cast<int32_t>(playerIndex));
    }
    else
    {
        // The header was written to a local stream only, so returning here sends nothing.
        ErrorStringObject("Can't send RPC function because the target is not connected to the server.", this);
        return;
    }
    // The entry is copied, so the send below does not depend on the player table staying unchanged
    // while the arguments are packed.
    const PlayerTable player = *target;
    if (!s_RPCHandlers.pack(*GetGameObjectPtr(), function.c_str(), stream, arguments, this))
        return;
    manager.PerformRPCSpecificTarget(function.c_str(), player, stream, m_Group);
}

void NetworkView::SetScriptStateSerializer(ScriptStateSerializer serializer)
{
    s_ScriptStateSerializer = serializer;
}

namespace
{
    // Local position, rotation and scale in that order; a reader sets all
    // three at once.
    bool SerializeTransform(Transform& transform, BitstreamPacker& packer)
    {
        Vector3f position = transform.GetLocalPosition();
        Quaternionf rotation = transform.GetLocalRotation();
        Vector3f scale = transform.GetLocalScale();
        // The order of these calls is the message layout. When reading, the packer replaces the
        // local copies, which start from the current values; when writing, the transform itself is
        // left alone.
        packer.Serialize(position, kPositionDelta);
        packer.Serialize(rotation, kRotationDelta);
        packer.Serialize(scale, kScaleDelta);
        if (packer.IsReading())
            transform.SetLocalTRS(position, rotation, scale);
        return packer.HasWrittenData();
    }
}

bool NetworkView::PackTransform(Transform& transform, BitstreamPacker& packer)
{
    // Packing and unpacking share one routine and the packer decides the direction, so the two
    // layouts cannot drift apart.
    return SerializeTransform(transform, packer);
}

bool NetworkView::UnpackTransform(Transform& transform, BitstreamPacker& packer)
{
    return SerializeTransform(transform, packer);
}

bool NetworkView::SerializeRigidbody(Rigidbody& rigidbody, BitstreamPacker& packer)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return false;
    IPhysics::RigidBodyState state;
    // Read too: values a short message does not carry stay as they are.
    physics->GetRigidBodyState(rigidbody, state);
    // Changing the order or number of these calls changes the message, so both peers must run the
    // same sequence.
    packer.Serialize(state.position, kPositionDelta);
    packer.Serialize(state.rotation, kRotationDelta);
    packer.Serialize(state.velocity, kVelocityDelta);
    packer.Serialize(state.avelocity, kVelocityDelta);
    if (packer.IsReading())
        physics->SetRigidBodyState(rigidbody, state);
    return packer.HasWrittenData();
}

bool NetworkView::SerializeAnimation(Animation& animation, BitstreamPacker& packer)
{
    IAnimationStateNetworkProvider* provider = GetIAnimationStateNetworkProvider();
    if (provider == nullptr)
        return false;
    // The count is not part of the message. Each end serializes as many states as its own
    // animation has, so sender and receiver need the same states in the same order.
    const int count = provider->GetNetworkAnimationStateCount(animation);
    if (count <= 0)
        return packer.HasWrittenData();
    std::vector<AnimationStateForNetwork> states(static_cast<size_t>(count));
    provider->GetNetworkAnimationState(animation, states.data(), count);
    for (AnimationStateForNetwork& state : states)
    {
        // A flag has no threshold. Each state adds three values, so two states make six, in the
        // order enabled, weight, time.
        packer.Serialize(state.enabled);
        packer.Serialize(state.weight, kAnimationDelta);
        packer.Serialize(state.time, kAnimationDelta);
    }
    if (packer.IsReading())
        provider->SetNetworkAnimationState(animation, states.data(), count);
    return packer.HasWrittenData();
}

bool NetworkView::SerializeMono(Korvi::Component& script, BitstreamPacker& packer, const NetworkMessageInfo& info)
{
    GameObject* gameObject = script.GetGameObjectPtr();
    // False means nothing written, so an inactive object's script causes no update to be sent.
    if (gameObject == nullptr || !gameObject->IsActive() || s_ScriptStateSerializer == nullptr)
        return false;
    return s_ScriptStateSerializer(script, packer, info);
}

bool NetworkView::SerializeObserved(BitstreamPacker& packer, const NetworkMessageInfo& info, bool receiving)
{
    Korvi::Component* observed = GetObserved();
    if (observed == nullptr)
    {
        // A missing component is logged on arrival only; a sender just gets false, which would
        // otherwise be logged at each attempt to send.
        if (receiving)
            ErrorStringObject("Receiving state for an object whose network view exists but the observed object no longer exists", this);
        return false;
    }
    // Both classes have the component as their first base, so the
    // component's address is theirs; their areas stand above this one and
    // the reference is only passed on to them.
    if (observed->IsDerivedFrom(kRigidbodyClassID))
        return SerializeRigidbody(reinterpret_cast<Rigidbody&>(*observed), packer);
    if (observed->IsDerivedFrom(kTransformClassID))
    {
        Transform& transform = *static_cast<Transform*>(observed);
        return receiving ? UnpackTransform(transform, packer) : PackTransform(transform, packer);
    }
    if (observed->IsDerivedFrom(kAnimationClassID))
        return SerializeAnimation(reinterpret_cast<Animation&>(*observed), packer);
    if (observed->IsDerivedFrom(kScriptComponentClassID))
        return SerializeMono(*observed, packer, info);
    if (receiving)
        ErrorStringObject("Network View synchronization error. Received packet but the observed class is not supported as a synchronization type",
                          this);
    else
        ErrorStringObject(Format("Network View synchronization of  %s is not supported. Pack the state manually from a script.",
                                 observed->GetClassName())
                              .c_str(),
                          this);
    return false;
}

bool NetworkView::Pack(RakNet::BitStream& stream, std::vector<char>* newState, const char* deltaBase, int deltaBaseSize,
                       unsigned char identifier)
{
    NetworkManager& manager = GetNetworkManager();
    // SendState passes in one stream shared by all views, so the bits of the previous message must
    // go first.
    stream.Reset();
    // The relay byte has to stand in front of everything else, as it tells the proxy to pass the
    // message on to the server.
    if (manager.IsClient() && manager.m_UseProxy)
        stream.Write(static_cast<uint8_t>(kRelayToServer));
    // RakNet's timestamp layout is this marker, the time, then the real message identifier, so
    // these three writes must stay in this order.
    stream.Write(static_cast<uint8_t>(ID_TIMESTAMP));
    stream.Write(static_cast<uint64_t>(RakNet::GetTime()));
    stream.Write(static_cast<uint8_t>(identifier));
    m_ViewID.Write(stream);
    // The final false selects writing; Unpack passes true. A null newState means no state is
    // collected for a later delta.
    BitstreamPacker packer(stream, newState, deltaBase, deltaBaseSize, false);
    // Timestamp and sender keep their default of -1, which is what a script's serializer sees
    // while it is sending.
    NetworkMessageInfo info;
    info.viewID = m_ViewID;
    return SerializeObserved(packer, info, false);
}

void NetworkView::Unpack(RakNet::BitStream& stream, const NetworkMessageInfo& info, unsigned char identifier)
{
    // An initial state is packed against nothing, so the old base must be dropped before it is
    // read.
    if (identifier == kInitialState)
    {
        m_HasReceivedInitialState = true;
        m_LastReceivedState.clear();
    }
    else if (m_StateSynchronization == kReliableDeltaCompressed && !m_HasReceivedInitialState)
    {
        // A delta leaves out unchanged values, which cannot be filled in without a base. The
        // unreliable kind has no such need and goes on.
        ErrorStringObject(Format("Received state update for view ID %s but no initial state has ever been sent. Ignoring message.\n",
                                 m_ViewID.ToString().c_str())
                              .c_str(),
                          this);
        return;
    }
    const bool delta = m_StateSynchronization == kReliableDeltaCompressed;
    std::vector<char> newState;
    if (delta)
        newState.reserve(m_LastReceivedState.size());
    // The packer reads against the old state while it builds the new one, so the two need separate
    // buffers.
    BitstreamPacker packer(stream, delta ? &newState : nullptr, m_LastReceivedState.data(), static_cast<int>(m_LastReceivedState.size()),
                           true);
    SerializeObserved(packer, info, true);
    GetNetworkManager().NetworkLog(this, "Received state update for view ID %s\n", m_ViewID.ToString().c_str());
    // What was just read becomes the base for the next message, matching the swap of
    // m_LastSentState at the sender.
    if (delta)
        m_LastReceivedState.swap(newState);
}

void NetworkView::SendState(const std::vector<const PlayerTable*>& players, unsigned char identifier, bool broadcast)
{
    NetworkManager& manager = GetNetworkManager();
    const bool delta = m_StateSynchronization == kReliableDeltaCompressed;
    const bool initial = identifier == kInitialState;
    // Every view of a tick packs into the same stream and the view's own
    // spare state buffer: an unchanged view allocates nothing.
    static RakNet::BitStream s_Stream;
    // A transform that has not moved since its last delta pack packs to no
    // change against the base that pack left (a sent value became the base,
    // an unsent one is within its threshold of it), so it is not packed.
    float packed[10];
    // The shortcut is for delta packing only. With the unreliable kind observed stays null, which
    // also invalidates the remembered transform further down.
    Korvi::Component* observed = delta ? GetObserved() : nullptr;
    const bool transform = observed != nullptr && observed->IsDerivedFrom(kTransformClassID);
    if (transform)
    {
        const Transform& t = static_cast<const Transform&>(*observed);
        const Vector3f position = t.GetLocalPosition(), scale = t.GetLocalScale();
        const Quaternionf rotation = t.GetLocalRotation();
        const float values[10] = {position.x, position.y, position.z, rotation.x, rotation.y, rotation.z, rotation.w, scale.x, scale.y, scale.z};
        // An initial state is packed even for an unmoved transform, because its receivers have
        // nothing yet.
        bool same = m_PackedTransformValid && !initial;
        for (int i = 0; i < 10; i++)
        {
            packed[i] = values[i];
            // The comparison is exact, without thresholds: the smallest drift still reaches the
            // packer, which then decides whether it is worth sending.
            same = same && values[i] == m_PackedTransform[i];
        }
        if (same)
            return;
    }
    std::vector<char>& newState = m_SpareState;
    newState.clear();
    // An initial state is a delta against nothing with kind 1 (every value
    // carries its change bit), the full state with kind 2.
    const bool changed = initial ? Pack(s_Stream, delta ? &newState : nullptr, nullptr, 0, identifier)
                                 : Pack(s_Stream, delta ? &newState : nullptr, m_LastSentState.data(), static_cast<int>(m_LastSentState.size()),
                                        identifier);
    // Recorded even if nothing is sent below, since the base still lies within the thresholds of
    // these values. For another kind of component the record becomes invalid, so a later transform
    // is not compared with stale numbers.
    m_PackedTransformValid = transform;
    if (transform)
        memcpy(m_PackedTransform, packed, sizeof(packed));
    // Returning before the swap keeps the base equal to what receivers last got. Small drifts
    // therefore add up against it until one passes its threshold.
    if (!changed && !initial)
        return;
    // Each delta builds on the one before, so none may be lost or reordered. A full unreliable
    // state is replaced by the next one, so losing it is harmless and late ones can be dropped.
    const PacketReliability reliability = initial || delta ? RELIABLE_ORDERED : UNRELIABLE_SEQUENCED;
    for (const PlayerTable* player : players)
        manager.SendStateMessage(*player, s_Stream, reliability, initial);
    // Testing the level first avoids building the view ID text on each send when it would not be
    // logged.
    if (manager.GetDebugLevel() >= 2)
        manager.NetworkLog(this,
                           initial ? "Sending generic initial state update, broadcast %s, view ID '%s'\n"
                                   : "Sending generic state update, broadcast %s, view ID '%s'\n",
                           broadcast ? "on" : "off", m_ViewID.ToString().c_str());
    // The old base lands in m_SpareState, whose memory the next send reuses.
    if (delta)
        m_LastSentState.swap(newState);
}

void NetworkView::Send(const SystemAddress& target, bool broadcast)
{
    NetworkManager& manager = GetNetworkManager();
    // Sending changes nothing in the player table, so it is walked as it is.
    const std::vector<PlayerTable>& players = manager.GetPlayers();
    const bool client = manager.IsClient();
    // Both lists are shared by all views to reuse their memory. They hold pointers into the
    // manager's player table that are good for this call only, so they are cleared at the start.
    static std::vector<const PlayerTable*> s_Updates;
    static std::vector<const PlayerTable*> s_Initials;
    s_Updates.clear();
    s_Initials.clear();
    for (const PlayerTable& player : players)
    {
        if (player.initIndex < 0 || player.isDisconnected)
            continue;
        // On a client, target, broadcast and the group test select nobody: state goes to each
        // connected entry of its table that is in scope.
        if (!client)
        {
            // Broadcast turns the meaning of target round: the one player to leave out instead of
            // the one to reach.
            const bool addressed = broadcast ? player.playerAddress != target : player.playerAddress == target;
            if (!addressed || !manager.MaySendToPlayer(player.playerAddress, static_cast<int>(m_Group)))
                continue;
        }
        const unsigned index = static_cast<unsigned>(player.initIndex);
        if (!CheckScope(index))
            continue;
        if (GetInitStateStatus(index))
            s_Updates.push_back(&player);
        else
        {
            s_Initials.push_back(&player);
            // Marking before the send is correct because SendState does not skip an initial state,
            // even when nothing was written.
            SetInitState(index, true);
        }
    }
    // Updates must go before initial states, since SendState makes what it packs the new base. The
    // other way round, the older players would get a delta against a state they did not receive,
    // and an unmoved transform would be skipped for them altogether.
    if (!s_Updates.empty())
        SendState(s_Updates, kStateUpdate, broadcast);
    if (!s_Initials.empty())
        SendState(s_Initials, kInitialState, broadcast);
}

void NetworkView::SendToAllButOwner()
{
    // The owner is left out because the state came from it. An unknown owner, address 0, matches
    // no real player, so nobody is left out then.
    Send(m_OwnerAddress, true);
}
