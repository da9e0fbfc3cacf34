#pragma once
// NetworkView (class 148): makes its game object take part in the legacy
// multiplayer layer. It carries the object's network-wide identity, the
// group its traffic belongs to (0-31), which component's state is
// synchronised and how (0 off, 1 reliable delta-compressed, 2 unreliable),
// the players it is in scope for and the address of its owner (binary
// address 0 when unknown).
//
// Every loaded view is on the network manager's list of all views; an
// enabled one is also on its synchronised or unsynchronised list, chosen by
// its state synchronisation when it joins. Main thread.
#include <string>
#include <vector>
#include "External/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Network/NetworkViewID.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class Animation;
class BitstreamPacker;
class GameObject;
class Rigidbody;
namespace RakNet { class BitStream; }
class Transform;

// What the receiver of a state update or a call learns of it (the layout
// scripts see: time in seconds, the sender's player index, the view).
struct NetworkMessageInfo
{
    double timestamp = -1.0;
    int sender = -1;
    NetworkViewID viewID;
};

// Runs a script's "OnSerializeNetworkView" over the packer; the scripting
// layer installs it (the view itself never calls managed code). Returns the
// packer's written flag.
typedef bool (*ScriptStateSerializer)(Korvi::Component& script, BitstreamPacker& packer, const NetworkMessageInfo& info);

// The scripting layer's side of remote procedure calls on a game object's
// scripts: packing the arguments of a call (false: refused, logged) and
// unpacking and invoking an arrived one (false: no script took it).
struct RPCScriptHandlers
{
    bool (*pack)(GameObject& gameObject, const char* name, RakNet::BitStream& stream, ScriptingArrayPtr arguments, Object* context);
    bool (*unpackAndInvoke)(GameObject& gameObject, const char* name, RakNet::BitStream& stream, const NetworkMessageInfo& info,
                            Object* context);
    // "OnNetworkInstantiate" on every script of a new hierarchy.
    void (*networkInstantiated)(GameObject& root, const NetworkMessageInfo& info);
};

struct PlayerTable;

class NetworkView : public Behaviour
{
    REGISTER_DERIVED_CLASS(NetworkView, Behaviour, 148, false, false)
    DECLARE_OBJECT_SERIALIZE()
    friend struct NetworkManagerTestAccess;

public:
    enum
    {
        kNoStateSynch = 0,
        kReliableDeltaCompressed = 1,
        kUnreliableBruteForce = 2
    };
    enum
    {
        kMaxGroup = 31
    };

    NetworkView(const MemLabelId& label, ObjectCreationMode mode);
    ~NetworkView() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void MainThreadCleanup() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    const NetworkViewID& GetViewID() const { return m_ViewID; }
    void SetViewID(const NetworkViewID& id);
    Korvi::Component* GetObserved() const;
    void SetObserved(Korvi::Component* component);
    int GetStateSynchronization() const { return m_StateSynchronization; }
    // Takes effect on the manager's lists the next time the view joins them.
    void SetStateSynchronization(int kind) { m_StateSynchronization = kind; }
    uint32_t GetGroup() const { return m_Group; }
    void SetGroup(uint32_t group);

    void SetScope(unsigned initIndex, bool inScope);
    bool CheckScope(unsigned initIndex);
    bool SetPlayerScope(int playerIndex, bool inScope);
    void ClearInitStateAndOwner();
    // Whether the initial state went to the player with this init index.
    bool GetInitStateStatus(unsigned initIndex) const;
    void SetInitState(unsigned initIndex, bool sent);
    // While the world is not playing: an unassigned view gets a new scene
    // ID, an assigned one is checked (and replaced when another view has it).
    void SetupSceneViewID();
    const SystemAddress& GetOwnerAddress() const { return m_OwnerAddress; }

    // Remote procedure calls of a script method of this game object, with
    // a mode (0 server, 1 others, 2 all, 5 and 6 buffered) or to one player.
    void RPCCall(const std::string& function, int mode, ScriptingArrayPtr arguments);
    void RPCCallSpecificTarget(const std::string& function, int playerIndex, ScriptingArrayPtr arguments);

    // State synchronisation: the owner sends to the server, a server to
    // every other player in scope. Send packs once for the players that had
    // the initial state (127, delta against the last sent state with kind 1)
    // and once for the ones that had not (128).
    void Send(const SystemAddress& target, bool broadcast);
    void SendToAllButOwner();
    // Writes the message header and the observed component's state; whether
    // any value went out in full (else nothing needs sending).
    bool Pack(RakNet::BitStream& stream, std::vector<char>* newState, const char* deltaBase, int deltaBaseSize, unsigned char identifier);
    // Reads one state message positioned after its view ID.
    void Unpack(RakNet::BitStream& stream, const NetworkMessageInfo& info, unsigned char identifier);
    bool HasReceivedInitialState() const { return m_HasReceivedInitialState; }
    const std::vector<char>& GetLastSentState() const { return m_LastSentState; }
    const std::vector<char>& GetLastReceivedState() const { return m_LastReceivedState; }

    // The serializers of the observed components; each returns the
    // packer's written flag.
    static bool PackTransform(Transform& transform, BitstreamPacker& packer);
    static bool UnpackTransform(Transform& transform, BitstreamPacker& packer);
    static bool SerializeRigidbody(Rigidbody& rigidbody, BitstreamPacker& packer);
    static bool SerializeAnimation(Animation& animation, BitstreamPacker& packer);
    static bool SerializeMono(Korvi::Component& script, BitstreamPacker& packer, const NetworkMessageInfo& info);
    static void SetScriptStateSerializer(ScriptStateSerializer serializer);
    static void SetRPCScriptHandlers(const RPCScriptHandlers& handlers);
    static void NetworkInstantiated(GameObject& root, const NetworkMessageInfo& info);
    // An arrived call, the stream at its arguments.
    bool InvokeRPC(const char* name, RakNet::BitStream& stream, const NetworkMessageInfo& info);

    static void InitializeClass();

private:
    // Runs the observed component's serializer; false (and logs) for an
    // unsupported or missing one.
    bool SerializeObserved(BitstreamPacker& packer, const NetworkMessageInfo& info, bool receiving);
    void SendState(const std::vector<const PlayerTable*>& players, unsigned char identifier, bool broadcast);

    // Whether an RPC may be sent now; logs why not.
    bool MayCallRPC(const std::string& function) const;
    // The view ID and mode a call starts with; false (logged) when the call
    // may not be made.
    bool StartRPC(const std::string& function, int mode, RakNet::BitStream& stream) const;

    NetworkViewID m_ViewID;
    PPtr<Korvi::Component> m_Observed;
    SystemAddress m_OwnerAddress;
    uint32_t m_Group = 0;
    int m_StateSynchronization = kReliableDeltaCompressed;
    std::vector<bool> m_InitStateSent;
    std::vector<bool> m_Scope;
    std::vector<char> m_LastSentState;
    std::vector<char> m_LastReceivedState;
    // The buffer the next send packs into (the last one's old state).
    std::vector<char> m_SpareState;
    bool m_HasReceivedInitialState = false;
    // The observed transform's local position, rotation and scale at the
    // last delta pack, when that pack was of a transform: the same values
    // against the base it left pack to "nothing changed".
    float m_PackedTransform[10] = {};
    bool m_PackedTransformValid = false;
    ListNode<NetworkView> m_Node;
    ListNode<NetworkView> m_AllNode;
};
