// Repairs of game objects read from damaged files or older layouts, and the
// rule that a game object ends with exactly one transform at the front of its
// component list. Every repair logs an error with the game object's instance
// ID and carries on: nothing here stops loading.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Makes a game object's component list and the owner links of its components agree. The game
    // object's check drops duplicate, unavailable and foreign entries, adopts components without
    // an owner, and then has EnsureUniqueTransform leave one transform at index 0. The component's
    // check covers the opposite gap, where a component names a game object that does not list it.
    // MergeTransformComponents moves tree links, and on request the pose, out of a transform that
    // its caller destroys right afterwards.
    enum { kUnloadSilentlyClassID = 17 };
    // The hide flags of a component that belongs to another game object.
    enum { kBrokenComponentHideFlags = 61 };

    bool IsTransformClass(ClassIDType classID) { return classID == kTransformClassID || classID == kRectTransformClassID; }

    const char* ClassName(ClassIDType classID)
    {
        const char* name = Object::ClassIDToString(classID);
        return name != nullptr ? name : "";
    }
}

// Returns true if the list held at most one transform, which includes the case where none was
// found and one was added. False means there were several: either they were merged, or the object
// is persistent, allowPersistent is false and nothing was changed.
bool GameObject::EnsureUniqueTransform(bool preferNew, bool allowPersistent)
{
    Transform* kept = nullptr;
    int keptIndex = -1;
    int found = 0;
    bool merged = false;
    for (int i = 0; i < static_cast<int>(m_Component.size());)
    {
        Korvi::Component* c = m_Component[i].component;
        if (c == nullptr || !IsTransformClass(c->GetClassID()))
        {
            i++;
            continue;
        }
        Transform* extra = static_cast<Transform*>(c);
        found++;
        if (kept == nullptr)
        {
            kept = extra;
            keptIndex = i;
            i++;
            continue;
        }
        // This is reached at the second transform, before any merge or move, so a refused
        // persistent object keeps its list exactly as it was.
        if (!allowPersistent && IsPersistent())
            return false;
        // Between two transforms of one class the first keeps its own pose. After a merge across
        // classes the survivor already holds the pose it took over, so a further transform hands
        // over its links but not its values.
        if (extra->GetClassID() == kept->GetClassID() || merged)
        {
            MergeTransformComponents(*extra, *kept, false);
            RemoveComponentAtIndex(i);
            DestroySingleObject(extra);
        }
        else if (preferNew || kept->GetClassID() != kRectTransformClassID)
        {
            // The later component stays; the kept one's values move into it.
            MergeTransformComponents(*kept, *extra, true);
            Transform* old = kept;
            RemoveComponentAtIndex(keptIndex);
            DestroySingleObject(old);
            kept = extra;
            // Removing the earlier entry shifts the later one down by one. With the kept transform
            // at 0 and the new one at 2, the new one is now at 1 and the scan goes on at 2.
            keptIndex = i - 1;
            i = keptIndex + 1;
        }
        else
        {
            MergeTransformComponents(*extra, *kept, true);
            RemoveComponentAtIndex(i);
            DestroySingleObject(extra);
        }
        merged = true;
    }

    if (kept == nullptr)
    {
        ErrorStringObject("Transform component could not be found on game object. Adding one!", this);
        AddComponentUnchecked(*this, kTransformClassID, nullptr, nullptr);
        kept = QueryComponentTransform();
        // The index is looked up because the new component need not be at the front yet.
        keptIndex = kept != nullptr ? GetComponentIndex(kept) : -1;
    }
    if (keptIndex > 0)
    {
        // The entry is copied before the erase, which would invalidate a reference to it. The
        // other components keep their relative order: [silent, transform] becomes [transform,
        // silent].
        const ComponentPair entry = m_Component[keptIndex];
        m_Component.erase(m_Component.begin() + keptIndex);
        m_Component.insert(m_Component.begin(), entry);
    }
    return found <= 1;
}

void GameObject::CheckConsistency()
{
    Super::CheckConsistency();

    // The same component listed twice keeps its first entry.
    for (size_t i = 0; i < m_Component.size(); i++)
    {
        Korvi::Component* c = m_Component[i].component;
        if (c == nullptr)
            continue;
        // After an erase the next entry slides into position j, so j stays put; three equal
        // entries lose both later ones.
        for (size_t j = i + 1; j < m_Component.size();)
        {
            if (m_Component[j].component.GetInstanceID() == c->GetInstanceID())
            {
                KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Object %s (named '%s') has multiple entries of the same %s component. Removing it!",
                                    GetClassName(), GetName(), c->GetClassName());
                m_Component.erase(m_Component.begin() + j);
            }
            else
                j++;
        }
    }

    // Works from instance IDs, as there may be no object behind an entry. For the same reason the
    // message takes the class name from the stored class ID.
    for (size_t i = 0; i < m_Component.size();)
    {
        const int instanceID = m_Component[i].component.GetInstanceID();
        if (instanceID != 0 && IsObjectAvailable(instanceID))
        {
            i++;
            continue;
        }
        const ClassIDType classID = m_Component[i].classID;
        // Entries stored with this class are dropped without an error message.
        if (classID == kUnloadSilentlyClassID)
            DestroyWithoutLoadingButDontDestroyFromFile(instanceID);
        else
            KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Component %s could not be loaded when loading game object. Cleaning up!", ClassName(classID));
        m_Component.erase(m_Component.begin() + i);
    }

    // The object's real class replaces the stored one, without a message. Null entries keep their
    // stored class, which the next pass needs for its error text.
    for (size_t i = 0; i < m_Component.size(); i++)
        if (Korvi::Component* c = m_Component[i].component)
            m_Component[i].classID = c->GetClassID();

    for (size_t i = 0; i < m_Component.size();)
    {
        Korvi::Component* c = m_Component[i].component;
        if (c == nullptr)
        {
            KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Failed to load component (%s)! Removing it!", ClassName(m_Component[i].classID));
            m_Component.erase(m_Component.begin() + i);
            continue;
        }
        GameObject* owner = c->GetGameObjectPtr();
        if (owner == nullptr)
        {
            // A component without an owner is adopted by the game object that lists it.
            c->m_GameObject = this;
            KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Component (%s) has a broken GameObject reference. Fixing!", c->GetClassName());
        }
        else if (owner != this)
        {
            KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Failed to load component (%s)! Removing it!", c->GetClassName());
            // The foreign component is marked but not destroyed, and it keeps its link to its real
            // owner; just the entry in this list goes.
            c->SetHideFlags(kBrokenComponentHideFlags);
            m_Component.erase(m_Component.begin() + i);
            continue;
        }
        i++;
    }

    // Comes after the passes above, so that a transform belonging to another game object is not
    // merged into this one and destroyed.
    if (!EnsureUniqueTransform(false, false))
    {
        if (IsPersistent())
            ErrorStringObject("Prefab has multiple Transform components! Removing them automatically would not be safe.", this);
        else
            ErrorStringObject("GameObject has multiple Transform components! Merged into single one.", this);
    }
}

void Korvi::Component::CheckConsistency()
{
    Super::CheckConsistency();
    CheckGameObjectLink();
}

// A component without a game object is left alone here; the check of the game object that lists it
// sets the missing link.
void Korvi::Component::CheckGameObjectLink()
{
    GameObject* go = m_GameObject;
    if (go == nullptr || go->GetComponentIndex(this) >= 0)
        return;
    KORVI_LOG_FORMATTED(kError, go->GetInstanceID(), "CheckConsistency: GameObject does not reference component %s. Fixing.", GetClassName());
    GameObject::AddComponentInternal(*go, *this);
}

// Leaves from without parent, children or hierarchy storage. With keepLocalValues false, to keeps
// its own pose and takes over just the links.
void MergeTransformComponents(Transform& from, Transform& to, bool keepLocalValues)
{
    from.EnsureTransformHierarchyExists();
    to.EnsureTransformHierarchyExists();
    // The pose is read while from still has its storage, which is cleared a few lines below.
    const Vector3f position = from.GetLocalPosition();
    const Quaternionf rotation = from.GetLocalRotation();
    const Vector3f scale = from.GetLocalScale();
    from.ClearTransformHierarchyAndApplyToSerializedData();

    // Null unless from is itself a scene root; in that case to becomes a root of the same scene.
    KorviScene* fromScene = from.GetSceneRootNode().IsInList() ? from.GetScene() : nullptr;
    if (fromScene != nullptr && to.GetScene() != fromScene)
    {
        if (to.GetSceneRootNode().IsInList())
            KorviScene::RemoveRootFromScene(to, false);
        KorviScene::AddRootToScene(*fromScene, to);
    }

    Transform* parent = from.GetParent();
    if (parent != nullptr)
    {
        from.SetParentInternal(nullptr);
        Transform::iterator entry = parent->Find(&from);
        if (entry != parent->end())
        {
            // A survivor that already has a parent stays there, and from's slot is removed.
            // Otherwise to takes over the very slot of from, so the order of the siblings does not
            // change, and it leaves the scene's root list because it now has a parent.
            if (to.GetParent() != nullptr)
                parent->GetChildrenInternal().erase(entry);
            else
            {
                if (to.GetSceneRootNode().IsInList())
                    KorviScene::RemoveRootFromScene(to, false);
                *entry = ImmediatePtr<Transform>(&to);
                to.SetParentInternal(parent);
            }
        }
    }

    Transform::TransformComList& children = from.GetChildrenInternal();
    for (size_t i = 0; i < children.size(); i++)
    {
        Transform* child = children[i];
        // A child that to already lists is skipped, so it cannot appear twice; null entries vanish
        // with the clear below.
        if (child == nullptr || to.Find(child) != to.end())
            continue;
        to.GetChildrenInternal().push_back(ImmediatePtr<Transform>(child));
        child->SetParentInternal(&to);
    }
    children.clear();

    // Runs after the links are final, so that the new storage covers the children taken over.
    to.RebuildTransformHierarchy();
    // A tree that lost from but not to has lost its storage with the clear.
    if (parent != nullptr && !parent->HasHierarchy())
        parent->RebuildTransformHierarchy();

    if (keepLocalValues)
    {
        to.SetLocalPositionWithoutNotification(position);
        to.SetLocalRotationWithoutNotification(rotation);
        to.SetLocalScaleWithoutNotification(scale);
        // A rect transform also takes x and y as its anchored position: (4, 5, 6) gives (4, 5).
        if (to.IsDerivedFrom(UI::RectTransform::GetClassIDStatic()))
            static_cast<UI::RectTransform&>(to).SetAnchoredPositionWithoutNotification(Vector2f(position.x, position.y));
    }
}
