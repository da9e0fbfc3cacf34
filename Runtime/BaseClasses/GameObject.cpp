/*
 * Keeps a game object's component list, active state and message mask in step with each other.
 * m_IsActive is the object's own flag, while m_ActiveCached holds the result combined with its
 * parents. A change of either the flag or the parent leads to ActivateAwakeRecursively(), which
 * compares old and new state down the hierarchy, deactivates components on the way and awakes the
 * others at the end. Messages go through the shared handler to the components in list order.
 * InitializeClass() has to run before active objects can be entered in the manager's lists.
 */
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gActivateMarker("GameObject.Activate");
    const ProfilerInformation gDeactivateMarker("GameObject.Deactivate");

    enum { kComponentParameter = 2 };

    GameObjectManager* s_GameObjectManager = nullptr;
    // There is one slot for each callback: registering replaces the earlier one, and null turns it
    // off.
    GameObject::SetGONameCallback* s_SetGONameCallback = nullptr;
    GameObject::DestroyedCallback* s_DestroyedCallback = nullptr;
}

// Needs InitializeClass() to have run, as the pointer is not checked; GetGameObjectManagerPtr() is
// for callers that may come earlier.
GameObjectManager& GetGameObjectManager()
{
    return *s_GameObjectManager;
}

GameObjectManager* GetGameObjectManagerPtr()
{
    return s_GameObjectManager;
}

// --- Korvi::Component ---

namespace Korvi
{
const char* Component::GetName() const
{
    const GameObject* go = m_GameObject;
    return go != nullptr ? go->GetName() : GetClassName();
}

// Renames the whole game object, since the component has no name of its own. A detached component
// ignores the call.
void Component::SetName(const char* name)
{
    if (GameObject* go = m_GameObject)
        go->SetName(name);
}

void Component::SendMessageAny(const MessageIdentifier& message, MessageData& data)
{
    if (GameObject* go = m_GameObject)
        go->SendMessageAny(message, data);
}
}

IMPLEMENT_OBJECT_SERIALIZE(Korvi::Component)

// --- GameObject ---

GameObject::ComponentPair GameObject::ComponentPair::FromComponent(Korvi::Component* c)
{
    // The class ID is kept beside the pointer so that the queries below can test an entry without
    // touching the component. A null component gets ID 0.
    ComponentPair pair;
    pair.classID = c != nullptr ? c->GetClassID() : 0;
    pair.component = c;
    return pair;
}

template<class TransferFunction>
void GameObject::ComponentPair::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(classID, "first");
    transfer.Transfer(component, "second");
}

GameObject::GameObject(const MemLabelId& label, ObjectCreationMode mode)
    : Super(label, mode), m_Component(SetCurrentMemoryOwner(label)), m_Layer(0), m_Tag(0), m_IsActive(false),
      m_ActiveCached(-1), m_IsDestroying(false), m_IsActivating(false), m_SupportedMessages(0), m_ActiveGONode(this)
{
}

// Covers an object deleted without MainThreadCleanup(); after that call the node is already out of
// its list.
GameObject::~GameObject()
{
    m_ActiveGONode.RemoveFromList();
}

void GameObject::MainThreadCleanup()
{
    m_ActiveGONode.RemoveFromList();
    Super::MainThreadCleanup();
}

template<class TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    // A copy of the object does not take over the links, or it would list the components of its
    // source.
    if ((transfer.GetFlags() & kTransferForObjectCopy) == 0)
        transfer.Transfer(m_Component, "m_Component", kComponentLinkMetaFlags);
    transfer.Transfer(m_Layer, "m_Layer");
    // The name travels through a temporary string and is put back only when reading, so writing
    // leaves m_Name untouched.
    core::string name(m_Name.c_str(), kMemString);
    transfer.Transfer(name, "m_Name");
    if (transfer.IsReading())
        m_Name.assign(name.c_str(), kMemString);
    transfer.Transfer(m_Tag, "m_Tag");
    transfer.Transfer(m_IsActive, "m_IsActive");
    // Older layouts kept no active flag of assets: they were active.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(3) && IsPersistent())
        m_IsActive = true;
}

IMPLEMENT_OBJECT_SERIALIZE(GameObject)

void GameObject::Reset()
{
    Super::Reset();
    m_Layer = 0;
    m_Tag = 0;
}

void GameObject::SetName(const char* name)
{
    // Null is stored as an empty name. The callback runs after the assignment, so it sees the new
    // name.
    m_Name.assign(name != nullptr ? name : "", GetMemoryLabel());
    if (s_SetGONameCallback != nullptr)
        s_SetGONameCallback(this);
}

void GameObject::RegisterSetGONameCallback(SetGONameCallback* callback)
{
    s_SetGONameCallback = callback;
}

void GameObject::SetHideFlags(int flags)
{
    // Components carry the same flags as their game object; AddComponentInternal(component) gives
    // them to later arrivals.
    Super::SetHideFlags(flags);
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Korvi::Component* c = m_Component[i].component)
            c->SetHideFlags(flags);
}

void GameObject::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Has to come before UpdateActiveGONode(), which asks IsActive() and would otherwise choose
    // the list from a state cached before integration.
    if (mode == static_cast<AwakeFromLoadMode>(kLoadedAndIntegratedAwakeFromLoad))
        m_ActiveCached = -1;
    SetSupportedMessagesDirty();
    UpdateActiveGONode();
    if (s_SetGONameCallback != nullptr)
        s_SetGONameCallback(this);
}

// --- component list ---

int GameObject::GetComponentIndex(const Korvi::Component* component) const
{
    for (size_t i = 0; i < m_Component.size(); i++)
        if (m_Component[i].component.GetPtr() == component)
            return static_cast<int>(i);
    return -1;
}

int GameObject::CountDerivedComponents(ClassIDType classID) const
{
    int count = 0;
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Object::IsDerivedFromClassID(m_Component[i].classID, classID))
            count++;
    return count;
}

// The first match in list order wins, derived classes included. The test uses the class ID stored
// in the entry.
Korvi::Component* GameObject::QueryComponentImplementation(ClassIDType classID) const
{
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Object::IsDerivedFromClassID(m_Component[i].classID, classID))
            return m_Component[i].component;
    return nullptr;
}

Korvi::Component* GameObject::QueryComponentExactTypeImplementation(ClassIDType classID) const
{
    for (size_t i = 0; i < m_Component.size(); i++)
        if (m_Component[i].classID == classID)
            return m_Component[i].component;
    return nullptr;
}

Transform* GameObject::QueryComponentTransform() const
{
    // The two IDs are compared exactly, so a class derived from either is not found here.
    for (size_t i = 0; i < m_Component.size(); i++)
        if (m_Component[i].classID == kTransformClassID || m_Component[i].classID == kRectTransformClassID)
            return static_cast<Transform*>(m_Component[i].component.GetPtr());
    return nullptr;
}

Korvi::Component* GameObject::FindConflictingComponentPtr(ClassIDType classID) const
{
    // The conflicts are tried in the order of the table, and a component derived from a
    // conflicting class counts too.
    for (ClassIDType conflict : FindConflictingComponents(classID))
        if (Korvi::Component* found = QueryComponentImplementation(conflict))
            return found;
    return nullptr;
}

// The entry and the back link are set before AwakeFromLoad(), so the component can reach its game
// object and siblings there. If the message mask changes, the new component also gets
// SupportedMessagesDidChange() before it awakes. The component must not be null.
void GameObject::AddComponentInternal(Korvi::Component* component)
{
    m_Component.push_back(ComponentPair::FromComponent(component));
    component->m_GameObject = this;
    component->SetHideFlags(GetHideFlags());
    SetSupportedMessagesDirty();
    component->AwakeFromLoad(IsActive() ? kActivateAwakeFromLoad : kDefaultAwakeFromLoad);
}

// Leaves hide flags and the message mask alone; the mask is worked out when the game object itself
// gets AwakeFromLoad().
void GameObject::AddComponentInternal(GameObject& gameObject, Korvi::Component& component)
{
    AutoScopeRoot root(&gameObject);
    gameObject.m_Component.push_back(ComponentPair::FromComponent(&component));
    component.m_GameObject = &gameObject;
}

// The entry goes first, so the removed component does not receive kDidRemoveComponent; the others
// get its pointer as message data. The index must be valid, as it is not checked.
void GameObject::RemoveComponentAtIndex(int index)
{
    Korvi::Component* component = m_Component[index].component;
    m_Component.erase(m_Component.begin() + index);
    if (component != nullptr)
        component->m_GameObject = nullptr;
    MessageData data;
    data.SetData(component, kComponentParameter);
    SendMessageAny(kDidRemoveComponent, data);
    SetSupportedMessagesDirty();
}

// The quiet counterpart of RemoveComponentAtIndex(): no message is sent and the mask stays as it
// was. The link is cleared even when the game object does not list the component.
void GameObject::RemoveComponentFromGameObjectInternal(Korvi::Component& component)
{
    GameObject* go = component.m_GameObject;
    if (go == nullptr)
        return;
    const int index = go->GetComponentIndex(&component);
    if (index >= 0)
        go->m_Component.erase(go->m_Component.begin() + index);
    component.m_GameObject = nullptr;
}

// Replaces the entry only: the component's back link and the message mask are left to the caller.
void GameObject::SetComponentAtIndexInternal(PPtr<Korvi::Component> component, int index)
{
    Korvi::Component* c = static_cast<Korvi::Component*>(InstanceIDToObject(component.GetInstanceID()));
    m_Component[index].classID = c != nullptr ? c->GetClassID() : 0;
    m_Component[index].component = c;
}

void GameObject::SwapComponents(int a, int b)
{
    std::swap(m_Component[a], m_Component[b]);
    // Enabled behaviours register again so their update order follows the
    // new order.
    for (int index : {a, b})
    {
        Korvi::Component* component = m_Component[index].component;
        if (component == nullptr || !component->IsDerivedFrom(Behaviour::GetClassIDStatic()))
            continue;
        Behaviour* behaviour = static_cast<Behaviour*>(component);
        // Disabled behaviours are passed over, so the toggle leaves both enabled flags as they
        // were.
        if (behaviour->GetEnabled())
        {
            behaviour->SetEnabled(false);
            behaviour->SetEnabled(true);
        }
    }
}

// --- layer, tag ---

void GameObject::SetLayer(uint32_t layer)
{
    // The limit keeps the shift in GetLayerMask() within 32 bits: layer 31 gives 0x80000000, while
    // 32 is refused and the old layer stays.
    if (layer > static_cast<uint32_t>(kMaxLayer))
    {
        ErrorStringObject("A game object can only be in one layer. The layer needs to be in the range [0...31]", this);
        return;
    }
    m_Layer = layer;
    SendMessage(kLayerChanged);
}

void GameObject::SetTag(uint16_t tag)
{
    m_Tag = tag;
    // The list depends on the tag: going from 0 to 5 moves an active object from m_ActiveNodes to
    // m_TaggedNodes. Handlers of kLayerChanged therefore hear of tag changes as well as layer
    // changes.
    UpdateActiveGONode();
    SendMessage(kLayerChanged);
}

// Copies no components and awakes none. Clearing the cache makes the other object work out its
// state from its own parents, and SetName() runs the name callback for it.
void GameObject::CopyProperties(GameObject& other) const
{
    other.m_Layer = m_Layer;
    other.m_Tag = m_Tag;
    other.m_IsActive = m_IsActive;
    other.SetName(m_Name.c_str());
    other.m_ActiveCached = -1;
}

// --- activation ---

bool GameObject::ComputeActive() const
{
    bool active = m_IsActive && !IsPersistent();
    if (active)
    {
        Transform* t = QueryComponentTransform();
        Transform* parent = t != nullptr ? t->GetParent() : nullptr;
        if (parent != nullptr && parent->GetGameObjectPtr() != nullptr)
            active = parent->GetGameObject().IsActive();
    }
    m_ActiveCached = active ? 1 : 0;
    return active;
}

// Climbs over the objects' own flags only, without the cache or the persistence test, so a
// persistent object can answer true here while IsActive() says false.
bool GameObject::IsActiveIgnoreImplicitPrefab() const
{
    const GameObject* go = this;
    for (;;)
    {
        Transform* t = go->QueryComponentTransform();
        Transform* parent = t != nullptr ? t->GetParent() : nullptr;
        if (parent == nullptr || parent->GetGameObjectPtr() == nullptr)
            return go->m_IsActive;
        if (!go->m_IsActive)
            return false;
        go = parent->GetGameObjectPtr();
    }
}

void GameObject::Activate()
{
    if (IsActive())
        return;
    if (m_IsDestroying)
    {
        ErrorStringObject("GameObjects can not be made active when they are being destroyed.", this);
        return;
    }
    PROFILER_AUTO(gActivateMarker, this);
    // Under an inactive parent only this flag changes: the state was 0 and is still 0, so the walk
    // awakes nothing until the parent becomes active.
    m_IsActive = true;
    ActivateAwakeRecursively(kNormalDeactivate);
}

void GameObject::Deactivate(DeactivateOperation operation)
{
    PROFILER_AUTO(gDeactivateMarker, this);
    // When a parent already keeps the object inactive, clearing the flag cannot change the
    // combined state, so no walk is needed.
    if (IsActive())
    {
        m_IsActive = false;
        ActivateAwakeRecursively(operation);
    }
    else
        m_IsActive = false;
}

void GameObject::SetSelfActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(kNormalDeactivate);
}

// Sets flags only and leaves the cached states old. The walk that has to follow compares against
// them to find what changed.
void GameObject::MarkActiveRecursively(bool active)
{
    if (Transform* t = QueryComponentTransform())
        for (int i = 0; i < t->GetChildrenCount(); i++)
            if (Transform* child = t->GetChildrenInternal()[i])
                if (GameObject* go = child->GetGameObjectPtr())
                    go->MarkActiveRecursively(active);
    m_IsActive = active;
}

void GameObject::SetActiveRecursivelyDeprecated(bool active)
{
    MarkActiveRecursively(active);
    ActivateAwakeRecursively(kNormalDeactivate);
}

void GameObject::TransformParentHasChanged()
{
    // With no state worked out yet, the walk would take the object as changed and awake its
    // components, so it is left alone.
    if (m_ActiveCached != -1)
        ActivateAwakeRecursively(kNormalDeactivate);
}

// Deactivation happens during the walk, but awaking waits in the queue until the walk is over.
// Code run by AwakeFromLoad() thus finds the new state throughout the hierarchy, and
// m_IsActivating already cleared.
void GameObject::ActivateAwakeRecursively(DeactivateOperation operation)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    ActivateAwakeRecursivelyInternal(operation, queue);
    queue.AwakeFromLoad(kActivateAwakeFromLoad, false);
}

void GameObject::ActivateAwakeRecursivelyInternal(DeactivateOperation operation, AwakeFromLoadQueue& queue)
{
    // Catches a component's Deactivate() that tries to switch this object or a parent still being
    // walked. The flag stays set, as it belongs to the outer call.
    if (m_IsActivating)
    {
        ErrorStringObject("GameObject is already being activated or deactivated.", this);
        return;
    }
    m_IsActivating = true;

    bool changed;
    bool state;
    // Without an earlier state there is nothing to compare with, so the object is treated as
    // changed.
    if (m_ActiveCached == -1)
    {
        state = IsActive();
        changed = true;
    }
    else
    {
        // The new state must be cached before the children are visited, because they ask this
        // object for it. If a parent goes from 1 to 0, a child with its own flag set also goes
        // from 1 to 0 and is deactivated; a child with its flag off stays at 0 and is passed over.
        const bool old = m_ActiveCached != 0;
        m_ActiveCached = -1;
        state = IsActive();
        changed = old != state;
    }

    // Children first: deactivation reaches the deepest objects first.
    if (Transform* t = QueryComponentTransform())
        for (int i = 0; i < t->GetChildrenCount(); i++)
            if (Transform* child = t->GetChildrenInternal()[i])
                if (GameObject* go = child->GetGameObjectPtr())
                    go->ActivateAwakeRecursivelyInternal(operation, queue);

    if (changed)
    {
        for (size_t i = 0; i < m_Component.size(); i++)
        {
            Korvi::Component* c = m_Component[i].component;
            if (c == nullptr)
                continue;
            if (state)
            {
                // Links the component again before it is queued, so that it awakes with its owner
                // even if only the list knew of it.
                c->m_GameObject = this;
                queue.Add(*c);
            }
            else
                c->Deactivate(operation);
        }
        if (state)
            UpdateActiveGONode();
        else
            m_ActiveGONode.RemoveFromList();
    }
    m_IsActivating = false;
}

void GameObject::UpdateActiveGONode()
{
    // Taking the node out first keeps it in one list at most, and makes repeated calls harmless.
    m_ActiveGONode.RemoveFromList();
    if (s_GameObjectManager == nullptr || !IsActive())
        return;
    if (m_Tag != 0)
        s_GameObjectManager->m_TaggedNodes.push_back(m_ActiveGONode);
    else
        s_GameObjectManager->m_ActiveNodes.push_back(m_ActiveGONode);
}

// --- messages ---

void GameObject::SendMessageAny(const MessageIdentifier& message, MessageData& data)
{
    MessageHandler* handler = GetMessageHandlerPtr();
    if (handler == nullptr)
        return;
    // The list is read again at every step: components added by a handler are reached.
    // A handler may destroy this object: when any object has left the ID
    // table since the walk last knew this one alive, it is looked up again
    // by its ID, and the walk ends when it is gone.
    const int instanceID = GetInstanceID();
    uint64_t removals = Object::GetIDTableRemovalCount();
    for (size_t i = 0; i < m_Component.size(); i++)
    {
        const ClassIDType classID = m_Component[i].classID;
        if (!handler->HasMessageCallback(classID, message.messageID))
            continue;
        if (Korvi::Component* c = m_Component[i].component)
        {
            handler->HandleMessage(c, classID, message.messageID, data);
            // Has to follow the call directly: the loop condition reads m_Component, which is gone
            // if the handler destroyed this object. Comparing the counter saves the ID lookup
            // while nothing was removed.
            const uint64_t now = Object::GetIDTableRemovalCount();
            if (now != removals)
            {
                if (Object::IDToPointer(instanceID) != this)
                    return;
                removals = now;
            }
        }
    }
}

// Sends nothing. A registered callback is not enough: the handler must also confirm for that
// component, and the first yes ends the search.
bool GameObject::WillHandleMessage(const MessageIdentifier& message)
{
    MessageHandler* handler = GetMessageHandlerPtr();
    if (handler == nullptr)
        return false;
    for (size_t i = 0; i < m_Component.size(); i++)
    {
        const ClassIDType classID = m_Component[i].classID;
        Korvi::Component* c = m_Component[i].component;
        if (c != nullptr && handler->HasMessageCallback(classID, message.messageID) &&
            handler->WillHandleMessage(c, classID, message.messageID))
            return true;
    }
    return false;
}

// Joins the components' masks bit by bit, so 0x1 and 0x4 give 0x5. Nobody is told of the result;
// SetSupportedMessagesDirty() does that.
void GameObject::GetSupportedMessagesRecalculate()
{
    int mask = 0;
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Korvi::Component* c = m_Component[i].component)
            mask |= c->CalculateSupportedMessages();
    m_SupportedMessages = mask;
}

// Components are told only when the joined mask differs from the old one. If it was 0x5 and a new
// component adds 0x4, it stays 0x5 and no component is called, the new one included. During
// destruction the mask just stays 0.
void GameObject::SetSupportedMessagesDirty()
{
    const int old = m_SupportedMessages;
    m_SupportedMessages = 0;
    if (m_IsDestroying)
        return;
    GetSupportedMessagesRecalculate();
    if (old == m_SupportedMessages)
        return;
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Korvi::Component* c = m_Component[i].component)
            c->SupportedMessagesDidChange(m_SupportedMessages);
}

// --- lifecycle ---

void GameObject::WillDestroyGameObject()
{
    // Set before the components are called, so an attempt to activate the object from
    // WillDestroyComponent() is refused.
    m_IsDestroying = true;
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Korvi::Component* c = m_Component[i].component)
            c->WillDestroyComponent();
}

void GameObject::RegisterDestroyedCallback(DestroyedCallback* callback)
{
    s_DestroyedCallback = callback;
}

void GameObject::InvokeDestroyedCallback(GameObject* gameObject)
{
    if (s_DestroyedCallback != nullptr)
        s_DestroyedCallback(gameObject);
}

void GameObject::InitializeClass()
{
    // A second call keeps the existing manager and the nodes in its lists.
    if (s_GameObjectManager == nullptr)
        s_GameObjectManager = KORVI_NEW(GameObjectManager, kMemBaseObject)();
}

void GameObject::CleanupClass()
{
    KORVI_DELETE(s_GameObjectManager, kMemBaseObject);
    CleanupMessageHandlers();
}

// Hands the registry the hooks that create the manager and later free it together with the message
// tables.
void RegisterClass_GameObject()
{
    RegisterInitializeClassCallback(GameObject::GetClassIDStatic(), &GameObject::RegisterClass,
                                    &GameObject::InitializeClass, nullptr, &GameObject::CleanupClass);
}

void RegisterClass_Component()
{
    RegisterInitializeClassCallback(Korvi::Component::GetClassIDStatic(), &Korvi::Component::RegisterClass, nullptr, nullptr, nullptr);
}
