#include "Runtime/Network/NetworkView.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

NetworkView::NetworkView(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_OwnerAddress(0, 0), m_Node(this), m_AllNode(this)
{
}

NetworkView::~NetworkView()
{
    m_Node.RemoveFromList();
    m_AllNode.RemoveFromList();
}

template<class TransferFunction>
void NetworkView::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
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
    if (!m_AllNode.IsInList())
        GetNetworkManager().AddAllNetworkView(m_AllNode);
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
    if (m_Observed.GetInstanceID() == 0 && GetGameObjectPtr() != nullptr)
        m_Observed = GetGameObjectPtr()->QueryComponentTransform();
}

void NetworkView::MainThreadCleanup()
{
    m_Node.RemoveFromList();
    m_AllNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void NetworkView::AddToManager()
{
    if (m_StateSynchronization != kNoStateSynch)
        GetNetworkManager().AddNetworkView(m_Node);
    else
        GetNetworkManager().AddNonSyncNetworkView(m_Node);
}

void NetworkView::RemoveFromManager()
{
    m_Node.RemoveFromList();
}

void NetworkView::SetViewID(const NetworkViewID& id)
{
    NetworkManager& manager = GetNetworkManager();
    manager.NetworkLog(this, "Assigning a view ID: old view ID '%s', new view ID '%s'\n", m_ViewID.ToString().c_str(),
                       id.ToString().c_str());
    if (manager.WasViewIdAllocatedByMe(id))
        m_OwnerAddress = manager.GetPlayerAddress();
    else if (manager.IsServer())
        m_OwnerAddress = manager.GetSystemAddressFromIndex(manager.GetNetworkViewIDOwner(id));
    else
        m_OwnerAddress.binaryAddress = 0;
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
    m_Scope.resize(static_cast<size_t>(initIndex) + 1, false);
    m_Scope[initIndex] = inScope;
    manager.NetworkInfo(this, "New scope index %d is now %s scope for %s", static_cast<int>(initIndex), inScope ? "in" : "out of",
                        m_ViewID.ToString().c_str());
}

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
    if (!sent)
        return;
    m_InitStateSent.resize(static_cast<size_t>(initIndex) + 1, false);
    m_InitStateSent[initIndex] = true;
}

void NetworkView::SetupSceneViewID()
{
    if (IsWorldPlaying())
        return;
    NetworkManager& manager = GetNetworkManager();
    if (m_ViewID == NetworkViewID::GetUnassigned())
    {
        m_ViewID = manager.AllocateSceneViewID();
        if (manager.GetDebugLevel() > 0)
            DebugStringToFile("Allocating scene view ID to new object", 0, __FILE__, __LINE__, kLog, GetObjectInstanceID(this));
    }
    else
        manager.ValidateSceneViewID(*this, m_ViewID);
}

void NetworkView::ClearInitStateAndOwner()
{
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
    if (!manager.MaySend(static_cast<int>(m_Group)))
    {
        manager.NetworkInfo(this, "RPC %s is ignored since the group of its network view is disabled.", function.c_str());
        return false;
    }
    return true;
}

void NetworkView::RPCCall(const std::string& function, int /*mode*/, ScriptingArrayPtr /*arguments*/)
{
    // Packing and sending follow for a connected peer, which needs the
    // transport (NetworkManager.h): without one nothing is connected.
    MayCallRPC(function);
}

void NetworkView::RPCCallSpecificTarget(const std::string& function, int /*playerIndex*/, ScriptingArrayPtr /*arguments*/)
{
    MayCallRPC(function);
}
