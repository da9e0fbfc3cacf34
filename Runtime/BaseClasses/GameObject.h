#pragma once
// GameObject, the scene entity (a name, a layer, a tag, an active flag and an
// ordered list of components), and Korvi::Component, the base of everything
// attached to one game object. Also the game-object manager's lists of the
// active game objects and the message tables of all components.
//
// Main thread only; loading threads only fill fields through Transfer.
// Component pointers in the list may be null only in data read from files
// before CheckConsistency repaired it. The first component is the transform
// once the list is consistent.
#include <cstdint>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/ConstantString.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;
class Transform;

// The meta flags of the component links ("m_Component", "m_GameObject").
enum { kComponentLinkMetaFlags = 0x10041 };

// Passed unchanged to each component's Deactivate.
enum DeactivateOperation
{
    kNormalDeactivate = 0,
    kDeprecatedDeactivateToggleForLevelLoad = 1,
    kWillDestroySingleComponentDeactivate = 2
};

namespace Korvi
{
class Component : public EditorExtension
{
    REGISTER_DERIVED_CLASS_NAMED(Component, "Component", EditorExtension, 2, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    Component(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode), m_GameObject(nullptr) {}
    ~Component() override {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override { Super::AwakeFromLoad(mode); }
    // Re-adds itself to a game object that does not list it.
    void CheckConsistency() override;
    // That repair alone, without what the subclasses check: a component read
    // from a file whose game object does not list it would otherwise outlive
    // that game object and keep its link to it.
    void CheckGameObjectLink();
    // The game object's name, or the class name when detached.
    const char* GetName() const override;
    void SetName(const char* name) override;

    virtual int CalculateSupportedMessages() { return 0; }
    virtual void SupportedMessagesDidChange(int mask) { (void)mask; }
    virtual void WillDestroyComponent() {}
    virtual void Deactivate(DeactivateOperation operation) { (void)operation; }

    GameObject* GetGameObjectPtr() const { return m_GameObject.GetPtr(); }
    GameObject& GetGameObject() const { return *m_GameObject; }
    int GetGameObjectInstanceID() const { return m_GameObject.GetInstanceID(); }
    bool IsActive() const;

    // The game object's SendMessageAny; nothing when detached.
    void SendMessageAny(const MessageIdentifier& message, MessageData& data);
    void SendMessage(const MessageIdentifier& message) { MessageData data; SendMessageAny(message, data); }

private:
    friend class ::GameObject;
    ImmediatePtr<GameObject> m_GameObject;
};
}

class GameObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(GameObject, EditorExtension, 1, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef MessageForwarder::MessageCallback MessageCallback;
    typedef MessageForwarder::CanHandleMessageCallback CanHandleMessageCallback;
    typedef void SetGONameCallback(GameObject* gameObject);
    typedef void DestroyedCallback(GameObject* gameObject);

    // One entry of the component list.
    struct ComponentPair
    {
        static const char* GetTypeString() { return "pair"; }
        ClassIDType classID;
        ImmediatePtr<Korvi::Component> component;

        ClassIDType GetClassID() const { return classID; }
        Korvi::Component* GetComponentPtr() const { return component.GetPtr(); }
        static ComponentPair FromComponent(Korvi::Component* c);
        template<class TransferFunction> void Transfer(TransferFunction& transfer);
    };
    typedef dynamic_array<ComponentPair> Container;

    enum { kMaxLayer = 31 };

    GameObject(const MemLabelId& label, ObjectCreationMode mode);
    ~GameObject() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    // Leaves the active lists, which belong to the main thread: the rest of
    // the destruction may run on the batch-deletion thread.
    void MainThreadCleanup() override;
    void Reset() override;
    const char* GetName() const override { return m_Name.c_str(); }
    void SetName(const char* name) override;
    void SetHideFlags(int flags) override;

    // --- component list ---
    int GetComponentCount() const { return static_cast<int>(m_Component.size()); }
    Korvi::Component& GetComponentAtIndex(int i) const { return *m_Component[i].component; }
    Korvi::Component* GetComponentPtrAtIndex(int i) const { return m_Component[i].component.GetPtr(); }
    ClassIDType GetComponentClassIDAtIndex(int i) const { return m_Component[i].classID; }
    // -1 when absent.
    int GetComponentIndex(const Korvi::Component* component) const;
    int CountDerivedComponents(ClassIDType classID) const;
    Korvi::Component* QueryComponentImplementation(ClassIDType classID) const;
    Korvi::Component* QueryComponentExactTypeImplementation(ClassIDType classID) const;
    // The first Transform or RectTransform.
    Transform* QueryComponentTransform() const;
    Transform& GetComponentTransform() const { return *QueryComponentTransform(); }
    template<class T> T* QueryComponent() const { return static_cast<T*>(QueryComponentImplementation(T::GetClassIDStatic())); }
    Korvi::Component* FindConflictingComponentPtr(ClassIDType classID) const;
    Container& GetComponentContainerInternal() { return m_Component; }
    const Container& GetComponentContainerInternal() const { return m_Component; }

    // Appends, links and awakes (mode 8 when active, else 0).
    void AddComponentInternal(Korvi::Component* component);
    // While loading: appends and links only.
    static void AddComponentInternal(GameObject& gameObject, Korvi::Component& component);
    // Erases the entry; the remaining components are told.
    void RemoveComponentAtIndex(int index);
    static void RemoveComponentFromGameObjectInternal(Korvi::Component& component);
    void SetComponentAtIndexInternal(PPtr<Korvi::Component> component, int index);
    void SwapComponents(int a, int b);

    // --- name, layer, tag ---
    uint32_t GetLayer() const { return m_Layer; }
    uint32_t GetLayerMask() const { return 1u << m_Layer; }
    void SetLayer(uint32_t layer);
    uint16_t GetTag() const { return m_Tag; }
    void SetTag(uint16_t tag);
    void CopyProperties(GameObject& other) const;
    bool GetIsStaticDeprecated() const { return false; }
    void SetIsStaticDeprecated(bool) {}
    bool IsStaticBatchable() const { return false; }
    static void RegisterSetGONameCallback(SetGONameCallback* callback);

    // --- activation ---
    // The cached state answers at once; it is worked out again (up the
    // parents) only after a change cleared it.
    bool IsActive() const { return m_ActiveCached != -1 ? m_ActiveCached != 0 : ComputeActive(); }
    bool IsSelfActive() const { return m_IsActive; }
    bool IsActiveIgnoreImplicitPrefab() const;
    void Activate();
    void Deactivate(DeactivateOperation operation = kNormalDeactivate);
    void SetSelfActive(bool active);
    void MarkActiveRecursively(bool active);
    void SetActiveRecursivelyDeprecated(bool active);
    void TransformParentHasChanged();
    void ActivateAwakeRecursively(DeactivateOperation operation = kNormalDeactivate);
    void UpdateActiveGONode();
    bool IsActivating() const { return m_IsActivating; }
    bool IsDestroying() const { return m_IsDestroying; }
    // -1 while not computed.
    int GetCachedActiveState() const { return m_ActiveCached; }

    // --- messages ---
    void SendMessageAny(const MessageIdentifier& message, MessageData& data);
    void SendMessage(const MessageIdentifier& message) { MessageData data; SendMessageAny(message, data); }
    bool WillHandleMessage(const MessageIdentifier& message);
    int GetSupportedMessages() const { return m_SupportedMessages; }
    void GetSupportedMessagesRecalculate();
    void SetSupportedMessagesDirty();
    void InvalidateSupportedMessages() { m_SupportedMessages = 0; }

    // --- lifecycle ---
    void WillDestroyGameObject();
    static void RegisterDestroyedCallback(DestroyedCallback* callback);
    static void InvokeDestroyedCallback(GameObject* gameObject);

    // --- consistency (loaded data) ---
    // Leaves exactly one transform at index 0; false when more than one was found.
    bool EnsureUniqueTransform(bool preferNew, bool allowPersistent);

    // --- class hooks ---
    static void InitializeClass();
    static void CleanupClass();
    // Engine start-up, right after the class registry is built: makes the
    // handler and the pending forwarders and assigns the message IDs.
    static void InitializeMessageIdentifiers();
    // Graphics start-up, after the classes' post-initialisation: inherits
    // handlers from the bases (nearest ancestor wins), fills the supported
    // bits and empties the pending forwarders.
    static void InitializeMessageHandlers();
    // Frees the handler and the pending forwarders.
    static void CleanupMessageHandlers();
    static void RegisterMessageHandler(ClassIDType classID, const MessageIdentifier& message, MessageCallback callback, int typeID);
    static void RegisterAllMessagesHandler(ClassIDType classID, MessageCallback callback, CanHandleMessageCallback canHandle);
    static MessageHandler& GetMessageHandler();
    // Null before InitializeMessageIdentifiers and after cleanup.
    static MessageHandler* GetMessageHandlerPtr();
    // Test support: the handler and the pending forwarders taken out (none
    // are left), so that a fixture builds tables of its own; putting them
    // back frees the fixture's tables.
    struct MessageTables
    {
        MessageHandler* handler = nullptr;
        MessageForwarders* forwarders = nullptr;
    };
    static MessageTables DetachMessageTables();
    static void RestoreMessageTables(const MessageTables& tables);

    ListNode<GameObject>& GetActiveGONode() { return m_ActiveGONode; }

private:
    void ActivateAwakeRecursivelyInternal(DeactivateOperation operation, class AwakeFromLoadQueue& queue);
    bool ComputeActive() const;

    Container m_Component;
    uint32_t m_Layer;
    uint16_t m_Tag;
    bool m_IsActive;
    mutable int8_t m_ActiveCached;
    bool m_IsDestroying;
    bool m_IsActivating;
    int m_SupportedMessages;
    ConstantString m_Name;
    ListNode<GameObject> m_ActiveGONode;
};

// Derived components transfer their base first, so this stays in the header.
template<class TransferFunction>
void Korvi::Component::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if ((transfer.GetFlags() & kTransferForObjectCopy) == 0)
        transfer.Transfer(m_GameObject, "m_GameObject", kComponentLinkMetaFlags);
}

inline bool Korvi::Component::IsActive() const
{
    const GameObject* go = m_GameObject.GetPtr();
    return go != nullptr && go->IsActive();
}

// The two lists of active game objects: tagged (tag not 0) and untagged.
class GameObjectManager
{
public:
    typedef List<ListNode<GameObject> > GameObjectList;
    GameObjectList m_TaggedNodes;
    GameObjectList m_ActiveNodes;
};
GameObjectManager& GetGameObjectManager();
GameObjectManager* GetGameObjectManagerPtr();

// Merges from into to (Transform.h documents the steps).
void MergeTransformComponents(Transform& from, Transform& to, bool keepLocalValues);
