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

class NetworkView : public Behaviour
{
    REGISTER_DERIVED_CLASS(NetworkView, Behaviour, 148, false, false)
    DECLARE_OBJECT_SERIALIZE()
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

    static void InitializeClass();

private:
    // Whether an RPC may be sent now; logs why not.
    bool MayCallRPC(const std::string& function) const;

    NetworkViewID m_ViewID;
    PPtr<Korvi::Component> m_Observed;
    SystemAddress m_OwnerAddress;
    uint32_t m_Group = 0;
    int m_StateSynchronization = kReliableDeltaCompressed;
    std::vector<bool> m_InitStateSent;
    std::vector<bool> m_Scope;
    ListNode<NetworkView> m_Node;
    ListNode<NetworkView> m_AllNode;
};
