// Repairs of broken game objects: a table of damaged component lists, each
// repaired by CheckConsistency with its message, and the transform rule of
// EnsureUniqueTransform with Transform and RectTransform both ways. The
// damage is made in memory here (what a damaged file leaves after reading);
// the same objects read from files join with the persistent manager.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"

namespace
{
    // Builds game objects in the state loading leaves them in, damages them by editing the
    // component container directly, and checks what CheckConsistency or EnsureUniqueTransform
    // makes of them. Produce, LoadedObject and Attach make the parts and link them without an
    // awake. The tests then capture the console, run the repair, and compare messages, list
    // contents and owner links. DestroyLoaded takes the objects apart again, since they are made
    // here and not by the base fixture's MakeObject.
    template<class T>
    T* Produce(ClassIDType id = T::GetClassIDStatic())
    {
        return static_cast<T*>(Object::Produce(id, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // A game object as loading leaves it: components linked, nothing awoken.
    GameObject* LoadedObject(const char* name)
    {
        GameObject* go = Produce<GameObject>();
        go->Reset();
        go->SetName(name);
        go->SetSelfActive(false);
        return go;
    }

    void Attach(GameObject& go, Korvi::Component& c) { GameObject::AddComponentInternal(go, c); }

    // Empties the list from the back, so the transform at the front goes last. Null entries and
    // components owned by another game object are taken off the list but not destroyed, which
    // leaves a foreign component to its real owner.
    void DestroyLoaded(GameObject* go)
    {
        while (go->GetComponentCount() > 0)
        {
            Korvi::Component* c = go->GetComponentPtrAtIndex(go->GetComponentCount() - 1);
            // The entry is removed before the component is destroyed, so the list does not hold a
            // pointer to a dead object.
            go->GetComponentContainerInternal().pop_back();
            if (c != nullptr && c->GetGameObjectPtr() == go)
            {
                GameObject::RemoveComponentFromGameObjectInternal(*c);
                DestroySingleObject(c);
            }
        }
        DestroySingleObject(go);
    }
}

class GameObjectRepairTest : public GameObjectTest
{
};

// Each case starts from a transform and one silent component, adds one kind of damage, and expects
// the list to be whole again after a single round of checks.
TEST_F(GameObjectRepairTest, BrokenComponentListsAreRepairedWithTheirMessages)
{
    enum Damage { kDuplicate, kNullEntry, kNoBackLink, kForeignComponent, kNoTransform, kUnlistedComponent };
    struct Case
    {
        Damage damage;
        const char* message;
        int componentsAfter;  // transform included
    };
    // The counts follow from the start of two entries: a bad extra entry is dropped again (2), a
    // missing transform is added to the lone silent component (2), and an unlisted component joins
    // the other two (3).
    const Case cases[] = {
        {kDuplicate, "Object GameObject (named 'Broken') has multiple entries of the same SilentComponent component. Removing it!", 2},
        {kNullEntry, "Component SilentComponent could not be loaded when loading game object. Cleaning up!", 2},
        {kNoBackLink, "Component (SilentComponent) has a broken GameObject reference. Fixing!", 2},
        {kForeignComponent, "Failed to load component (SilentComponent)! Removing it!", 2},
        {kNoTransform, "Transform component could not be found on game object. Adding one!", 2},
        {kUnlistedComponent, "CheckConsistency: GameObject does not reference component SilentComponent. Fixing.", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        GameObject* go = LoadedObject("Broken");
        GameObject* other = LoadedObject("Other");
        Transform* transform = nullptr;
        if (c.damage != kNoTransform)
        {
            transform = Produce<Transform>();
            Attach(*go, *transform);
        }
        SilentComponent* silent = Produce<SilentComponent>();
        Attach(*go, *silent);
        SilentComponent* extra = nullptr;
        switch (c.damage)
        {
            case kDuplicate:
                go->GetComponentContainerInternal().push_back(GameObject::ComponentPair::FromComponent(silent));
                break;
            case kNullEntry:
            {
                GameObject::ComponentPair broken = GameObject::ComponentPair::FromComponent(nullptr);
                // A null component cannot tell its class, so the message can name SilentComponent
                // just because the entry stores the class ID.
                broken.classID = kSilentComponentClassID;
                go->GetComponentContainerInternal().push_back(broken);
                break;
            }
            case kNoBackLink:
                // Detaching clears the component's owner; the entry pushed next lists it again
                // without restoring that link.
                GameObject::RemoveComponentFromGameObjectInternal(*silent);
                go->GetComponentContainerInternal().push_back(GameObject::ComponentPair::FromComponent(silent));
                break;
            case kForeignComponent:
                extra = Produce<SilentComponent>();
                Attach(*other, *extra);
                go->GetComponentContainerInternal().push_back(GameObject::ComponentPair::FromComponent(extra));
                break;
            case kNoTransform:
                break;
            case kUnlistedComponent:
                extra = Produce<SilentComponent>();
                Attach(*go, *extra);
                // Attaching appended the entry at the end, so this removes exactly that one, while
                // the component still names the game object as its owner.
                go->GetComponentContainerInternal().pop_back();
                break;
        }

        // Capturing starts after the damage is done, so the text holds the messages of the checks
        // alone.
        ConsoleCapture console;
        // The order of the awake queue: game objects, then their components.
        go->CheckConsistency();
        for (int i = 0; i < go->GetComponentCount(); i++)
            go->GetComponentPtrAtIndex(i)->CheckConsistency();
        // The unlisted component is not in the list the loop walks, so its own check has to be
        // called directly. For the foreign component the call changes nothing, as its owner lists
        // it.
        if (extra != nullptr)
            extra->CheckConsistency();
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        EXPECT_FALSE(console.Contains("multiple Transform components"));
        EXPECT_EQ(c.componentsAfter, go->GetComponentCount());
        EXPECT_NE(nullptr, go->QueryComponentTransform());
        EXPECT_EQ(go->QueryComponentTransform(), go->GetComponentPtrAtIndex(0)) << "the transform comes first";
        for (int i = 0; i < go->GetComponentCount(); i++)
        {
            // Fatal on null, because the next lines dereference the entry.
            ASSERT_NE(nullptr, go->GetComponentPtrAtIndex(i));
            EXPECT_EQ(go, go->GetComponentPtrAtIndex(i)->GetGameObjectPtr());
            EXPECT_EQ(go->GetComponentPtrAtIndex(i)->GetClassID(), go->GetComponentClassIDAtIndex(i));
        }
        if (c.damage == kForeignComponent)
        {
            // The repair marks the foreign component with this value but leaves it with its owner.
            EXPECT_EQ(61, extra->GetHideFlags());
            EXPECT_EQ(other, extra->GetGameObjectPtr());
        }
        DestroyLoaded(go);
        DestroyLoaded(other);
    }
}

// Runs the four combinations of order and preferNew, and gives the transform that is due to lose a
// child and a pose that must survive it.
TEST_F(GameObjectRepairTest, OneTransformRemainsAtTheFront)
{
    struct Case
    {
        bool preferNew;
        bool rectFirst;
        bool expectRect;  // which class survives
    };
    // A Transform and a RectTransform: without preferNew the rect wins,
    // with it the later component wins.
    const Case cases[] = {
        {false, true, true}, {true, true, false}, {false, false, true}, {true, false, true},
    };
    // With the rect first and no preference, the plain transform merges into the rect at index 0.
    // In the other three cases the later component stays and the first one is removed.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.preferNew ? "preferNew " : "") + (c.rectFirst ? "rect first" : "transform first"));
        GameObject* go = LoadedObject("Two");
        Transform* plain = Produce<Transform>();
        UI::RectTransform* rect = NewRectTransform();
        // Sits between the two transforms. When the later one wins, it is at index 1 behind this
        // component once the first is gone, so the check for index 0 covers the move to the front.
        SilentComponent* silent = Produce<SilentComponent>();
        if (c.rectFirst)
        {
            Attach(*go, *rect);
            Attach(*go, *silent);
            Attach(*go, *plain);
        }
        else
        {
            Attach(*go, *plain);
            Attach(*go, *silent);
            Attach(*go, *rect);
        }
        Transform* child = Produce<Transform>();
        GameObject* childGO = LoadedObject("Child");
        Attach(*childGO, *child);
        // The loser holds a child and a pose: both move to the survivor.
        Transform* loser = c.expectRect ? plain : static_cast<Transform*>(rect);
        // Both directions of the link are set by hand, as they would be after reading.
        loser->GetChildrenInternal().push_back(ImmediatePtr<Transform>(child));
        child->SetParentInternal(loser);
        // Written as serialized values, since no hierarchy storage has been built for these
        // transforms yet; the merge creates it before it reads the pose.
        loser->SetSerializedLocalValues(Vector3f(4, 5, 6), Quaternionf::identity(), Vector3f(2, 2, 2));
        // Kept because the pointer may not be used after the merge; looking up the ID shows
        // whether the object is gone.
        const int loserID = loser->GetInstanceID();

        // False although the merge succeeds: the result tells that more than one transform was
        // found.
        EXPECT_FALSE(go->EnsureUniqueTransform(c.preferNew, true));
        ASSERT_EQ(2, go->GetComponentCount());
        Transform* kept = go->QueryComponentTransform();
        EXPECT_EQ(c.expectRect ? kRectTransformClassID : 4, kept->GetClassID());
        EXPECT_EQ(kept, go->GetComponentPtrAtIndex(0));
        EXPECT_EQ(silent, go->GetComponentPtrAtIndex(1));
        EXPECT_EQ(nullptr, Object::IDToPointer(loserID)) << "the other transform is destroyed";
        // The child must hang on the survivor from both sides, in its child list and by its own
        // parent link.
        ASSERT_EQ(1, kept->GetChildrenCount());
        EXPECT_EQ(kept, child->GetParent());
        // Merging across the two classes keeps the loser's local values.
        EXPECT_EQ(Vector3f(4, 5, 6), kept->GetLocalPosition());
        if (c.expectRect)
        {
            EXPECT_EQ(Vector2f(4, 5), static_cast<UI::RectTransform*>(kept)->GetAnchoredPosition()) << "a rect transform takes x and y as its anchored position";
        }
        EXPECT_EQ(Vector3f(2, 2, 2), kept->GetLocalScale());
        // Also checks the storage rebuilt for the survivor and the child it took over.
        EXPECT_TRUE(TransformInternal::ValidateHierarchy(*kept->GetTransformAccess().hierarchy, nullptr));
        DestroyLoaded(childGO);
        DestroyLoaded(go);
    }
}

// The same two plain transforms are checked once as a scene object and once as a persistent one,
// which differ in the message and in whether the list is changed.
TEST_F(GameObjectRepairTest, MultipleTransformsAreMergedUnlessTheObjectIsAnAsset)
{
    for (bool persistent : {false, true})
    {
        GameObject* go = LoadedObject("Many");
        Transform* a = Produce<Transform>();
        Transform* b = Produce<Transform>();
        Attach(*go, *a);
        Attach(*go, *b);
        // Set after attaching and before the check, which reads the flag to choose between merging
        // and refusing.
        go->SetIsPersistent(persistent);
        ConsoleCapture console;
        go->CheckConsistency();
        if (persistent)
        {
            EXPECT_TRUE(console.Contains("Prefab has multiple Transform components! Removing them automatically would not be safe."));
            EXPECT_EQ(2, go->GetComponentCount()) << "an asset is left as it is";
        }
        else
        {
            EXPECT_TRUE(console.Contains("GameObject has multiple Transform components! Merged into single one."));
            EXPECT_EQ(1, go->GetComponentCount());
            // Two transforms of one class: the first listed stays and the second is destroyed.
            EXPECT_EQ(a, go->GetComponentPtrAtIndex(0));
        }
        go->SetIsPersistent(false);
        DestroyLoaded(go);
    }
}
