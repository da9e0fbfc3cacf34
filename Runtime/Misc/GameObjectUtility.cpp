#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <cstdarg>
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{

    void DestroyGameObjectRecursive(GameObject& go)
    {
        if (Transform* t = go.QueryComponentTransform())
        {
            // Children first; each destruction takes the child out of the list.
            while (t->GetChildrenCount() > 0)
            {
                Transform* child = t->GetChildrenInternal()[t->GetChildrenCount() - 1];
                GameObject* childGO = child != nullptr ? child->GetGameObjectPtr() : nullptr;
                if (childGO == nullptr)
                {
                    t->GetChildrenInternal().pop_back();
                    continue;
                }
                DestroyGameObjectRecursive(*childGO);
            }
        }
        // Components in reverse order, the transform last.
        while (go.GetComponentCount() > 0)
        {
            const int last = go.GetComponentCount() - 1;
            Korvi::Component* c = go.GetComponentPtrAtIndex(last);
            go.GetComponentContainerInternal().erase(go.GetComponentContainerInternal().begin() + last);
            if (c != nullptr)
            {
                GameObject::RemoveComponentFromGameObjectInternal(*c);
                DestroySingleObject(c);
            }
        }
        GameObject::InvokeDestroyedCallback(&go);
        DestroySingleObject(&go);
    }
}

Korvi::Component* AddComponentUnchecked(GameObject& gameObject, ClassIDType classID, void* scriptClass, std::string* error)
{
    (void)scriptClass;
    if (classID == kTransformClassID && gameObject.QueryComponentExactTypeImplementation(kTransformClassID) != nullptr)
    {
        if (error != nullptr)
            *error = Format("Can't add a %s component because one is already added.", Object::ClassIDToString(classID));
        return nullptr;
    }
    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(object);
    if (component == nullptr)
    {
        if (object != nullptr)
            DestroySingleObject(object);
        if (error != nullptr)
        {
            const char* name = Object::ClassIDToString(classID);
            *error = Format("Can't add component because the component '%s' can't be produced.", name != nullptr ? name : "");
        }
        return nullptr;
    }
    component->Reset();
    // Appended and linked without an awake of its own: the one awake (mode 4)
    // comes last, after the transform rule and the add message.
    GameObject::AddComponentInternal(gameObject, *component);
    component->SetHideFlags(gameObject.GetHideFlags());
    gameObject.SetSupportedMessagesDirty();
    component->Reset();
    component->SmartReset();
    if (classID == kTransformClassID || classID == kRectTransformClassID)
        gameObject.EnsureUniqueTransform(classID == kTransformClassID, true);
    MessageData data;
    data.SetData(component, 2);
    gameObject.SendMessageAny(kDidAddComponent, data);
    component->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return component;
}

GameObject& CreateGameObject(const char* name, const char* componentName, ...)
{
    GameObject* go = static_cast<GameObject*>(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    go->Reset();
    go->SetName(name);
    go->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    go->Activate();
    va_list args;
    va_start(args, componentName);
    for (const char* c = componentName; c != nullptr; c = va_arg(args, const char*))
    {
        std::string error;
        if (AddComponentUnchecked(*go, Object::StringToClassID(c), nullptr, &error) == nullptr)
            ErrorStringObject(error.c_str(), go);
    }
    va_end(args);
    return *go;
}

void DestroyObjectHighLevel(Object* object, bool force)
{
    (void)force;
    if (object == nullptr)
        return;
    if (GameObject* go = dynamic_pptr_cast<GameObject*>(object))
    {
        if (go->IsDestroying())
        {
            ErrorStringObject("Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.", go);
            return;
        }
        if (Transform* t = go->QueryComponentTransform())
        {
            // Detached first, so that the parent's tree and its messages stay whole.
            if (t->GetParent() != nullptr)
                t->SetParent(nullptr, Transform::kLocalPositionStays);
            dynamic_array<Transform*> subtree(kMemTempAlloc);
            dynamic_array<Transform*> pending(kMemTempAlloc);
            pending.push_back(t);
            while (!pending.empty())
            {
                Transform* n = pending.back();
                pending.pop_back();
                subtree.push_back(n);
                for (int i = 0; i < n->GetChildrenCount(); i++)
                    if (Transform* c = n->GetChildrenInternal()[i])
                        pending.push_back(c);
            }
            for (size_t i = 0; i < subtree.size(); i++)
                if (GameObject* g = subtree[i]->GetGameObjectPtr())
                    g->WillDestroyGameObject();
        }
        else
            go->WillDestroyGameObject();
        go->Deactivate(kWillDestroySingleComponentDeactivate);
        DestroyGameObjectRecursive(*go);
        return;
    }
    if (Korvi::Component* c = dynamic_pptr_cast<Korvi::Component*>(object))
    {
        if (GameObject* owner = c->GetGameObjectPtr())
        {
            c->WillDestroyComponent();
            const int index = owner->GetComponentIndex(c);
            if (index >= 0)
                owner->RemoveComponentAtIndex(index);
        }
        DestroySingleObject(c);
        return;
    }
    DestroySingleObject(object);
}

Transform* GetTransformFromComponentOrGameObject(Object* object)
{
    if (GameObject* go = dynamic_pptr_cast<GameObject*>(object))
        return go->QueryComponentTransform();
    if (Korvi::Component* c = dynamic_pptr_cast<Korvi::Component*>(object))
        return c->GetGameObjectPtr() != nullptr ? c->GetGameObject().QueryComponentTransform() : nullptr;
    return nullptr;
}

void FindConflictingComponents(ClassIDType classID, dynamic_array<ClassIDType>& out)
{
    // The component-requirement rules come with the components that declare
    // them; none of the classes built so far conflicts with another.
    (void)classID;
    out.clear();
}

namespace
{
    SendMessageToEveryoneObserver* s_SendMessageObserver = nullptr;
}

void SendMessageToEveryone(const MessageIdentifier& message, MessageData data)
{
    if (s_SendMessageObserver != nullptr)
        s_SendMessageObserver(message, data);
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), objects);
    for (size_t i = 0; i < objects.size(); ++i)
        static_cast<GameObject*>(objects[i])->SendMessageAny(message, data);
}

void SetSendMessageToEveryoneObserver(SendMessageToEveryoneObserver* observer)
{
    s_SendMessageObserver = observer;
}
