// Cloning: the island of a game object (its subtree and every component),
// references remapped inside the copy and kept outside it, "(Clone)" names,
// placement under a parent with one children-changed message after the
// awake, world placement kept or not, and the storage invariants of the
// hierarchies the copies land in.
#include "Runtime/GameCode/GameCodeTestSupport.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Misc/GameObjectUtility.h"

namespace
{
    // Reports the validator's message as a non-fatal failure, so the test goes on and can show
    // further mismatches.
    bool Valid(const TransformHierarchy& h)
    {
        const char* error = nullptr;
        bool valid = TransformInternal::ValidateHierarchy(h, &error);
        EXPECT_TRUE(valid) << (error != nullptr ? error : "");
        return valid;
    }

    // Builds small hierarchies and destroys their roots after each test. A test must Track any
    // clone that has no parent; a clone under a tracked parent goes with it.
    class CloneObjectTest : public ManagersFixture
    {
    protected:
        void TearDown() override
        {
            // A root may already be gone, so its saved instance ID is looked up first and the
            // pointer serves only as a map key until the object is known to exist.
            for (GameObject* go : m_Roots)
                if (Object::IDToPointer(m_RootIDs[go]) != nullptr)
                    DestroyObjectHighLevel(go);
            ManagersFixture::TearDown();
        }

        // Only nodes without a parent are tracked, since children are destroyed with their root.
        // Behaviour() dereferences the component it finds, so it may be called only on nodes made
        // with withBehaviour left true.
        GameObject& Node(const char* name, GameObject* parent, bool withBehaviour = true)
        {
            GameObject& go = withBehaviour ? CreateGameObject(name, "Transform", "LoggingBehaviour", nullptr)
                                           : CreateGameObject(name, "Transform", nullptr);
            if (parent != nullptr)
                go.GetComponentTransform().SetParent(&parent->GetComponentTransform());
            else
                Track(go);
            return go;
        }
        void Track(GameObject& go)
        {
            m_Roots.push_back(&go);
            m_RootIDs[&go] = go.GetInstanceID();
        }
        static LoggingBehaviour& Behaviour(GameObject& go) { return *go.QueryComponent<LoggingBehaviour>(); }

        std::vector<GameObject*> m_Roots;
        std::map<GameObject*, int> m_RootIDs;
    };
}

TEST_F(CloneObjectTest, ReferencesInsideTheIslandNameTheCopiesAndOutsideOnesAreKept)
{
    // The references cover three cases: a names b's game object, b names a's component, and root
    // names an object outside the island. The first two also point at each other, so neither order
    // of copying could work without all copies existing first.
    GameObject& outside = Node("outside", nullptr, false);
    GameObject& root = Node("root", nullptr);
    GameObject& a = Node("a", &root);
    GameObject& b = Node("b", &root);
    Behaviour(a).m_Target = &b;
    Behaviour(b).m_Target = &Behaviour(a);
    Behaviour(root).m_Target = &outside;
    Behaviour(a).m_Number = 7;

    GameObject* copy = dynamic_pptr_cast<GameObject*>(CloneObject(root));
    ASSERT_NE(nullptr, copy);
    Track(*copy);
    EXPECT_STREQ("root(Clone)", copy->GetName());
    Transform& t = copy->GetComponentTransform();
    ASSERT_EQ(2, t.GetChildrenCount());
    GameObject& ca = t.GetChild(0).GetGameObject();
    GameObject& cb = t.GetChild(1).GetGameObject();
    EXPECT_STREQ("a", ca.GetName());
    EXPECT_NE(&a, &ca);
    // The target must be the copy's game object in one case and the copy's component in the next,
    // so both kinds of table entry are checked.
    EXPECT_EQ(cb.GetInstanceID(), Behaviour(ca).m_Target.GetInstanceID());
    EXPECT_EQ(Behaviour(ca).GetInstanceID(), Behaviour(cb).m_Target.GetInstanceID());
    EXPECT_EQ(outside.GetInstanceID(), Behaviour(*copy).m_Target.GetInstanceID());
    EXPECT_EQ(7, Behaviour(ca).m_Number);
    // The sources are untouched.
    EXPECT_EQ(b.GetInstanceID(), Behaviour(a).m_Target.GetInstanceID());
    // A root without a parent gets a hierarchy of its own, and the copies are
    // awoken once and registered with their managers.
    EXPECT_NE(root.GetComponentTransform().GetTransformAccess().hierarchy, t.GetTransformAccess().hierarchy);
    // A clone without a parent starts its own storage, so its root is in slot 0.
    EXPECT_EQ(0, t.GetTransformAccess().index);
    EXPECT_TRUE(Valid(*t.GetTransformAccess().hierarchy));
    EXPECT_TRUE(Valid(*root.GetComponentTransform().GetTransformAccess().hierarchy));
    EXPECT_EQ(1, Behaviour(ca).m_Awakes);
    EXPECT_TRUE(Behaviour(ca).IsAddedToManager());
    EXPECT_TRUE(copy->IsActive());
}

// The island is the same as when the game object is cloned; only the returned object differs. The
// suffix is set through the component, yet it is the game object's name that must show it.
TEST_F(CloneObjectTest, CloningAComponentClonesItsGameObjectAndReturnsTheComponentsCopy)
{
    GameObject& root = Node("thing", nullptr);
    Node("child", &root);
    Object* copy = CloneObject(Behaviour(root));
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(kLoggingBehaviourClassID, copy->GetClassID());
    GameObject& go = static_cast<LoggingBehaviour*>(copy)->GetGameObject();
    Track(go);
    EXPECT_NE(&root, &go);
    EXPECT_STREQ("thing(Clone)", go.GetName());
    EXPECT_EQ(1, go.GetComponentTransform().GetChildrenCount());
}

TEST_F(CloneObjectTest, CloningAChildClonesOnlyItsSubtree)
{
    GameObject& root = Node("root", nullptr);
    GameObject& child = Node("child", &root);
    Node("grandchild", &child);
    GameObject* copy = dynamic_pptr_cast<GameObject*>(CloneObject(child));
    ASSERT_NE(nullptr, copy);
    Track(*copy);
    Transform& t = copy->GetComponentTransform();
    EXPECT_EQ(nullptr, t.GetParent());
    // The count includes the transform itself: the child and the grandchild make 2. Slot 0 can be
    // read directly because the copy owns its hierarchy.
    EXPECT_EQ(2, t.GetTransformAccess().hierarchy->deepChildCount[0]);
    EXPECT_EQ(1, root.GetComponentTransform().GetChildrenCount());
}

TEST_F(CloneObjectTest, CloneUnderAParentIsAppendedLastWithOneChildrenChangedAfterTheAwake)
{
    // The message tables are rebuilt with the recorder's handlers registered between the two
    // initialisation steps, so that the parent's recorder receives the children-changed message.
    GameObject::CleanupMessageHandlers();
    GameObject::InitializeMessageIdentifiers();
    RecorderComponent::RegisterHandlers();
    GameObject::InitializeMessageHandlers();

    GameObject& parent = Node("parent", nullptr, false);
    AddComponentUnchecked(parent, kRecorderClassID, nullptr, nullptr);
    Node("existing", &parent, false);
    GameObject& source = Node("source", nullptr);
    Node("sub", &source);
    source.GetComponentTransform().SetLocalPosition(Vector3f(1, 2, 3));
    parent.GetComponentTransform().SetLocalPosition(Vector3f(10, 0, 0));

    RecorderComponent::s_Log.clear();
    // Recording covers just the clone call, so attaching "existing" and "sub" during setup does
    // not add to the count.
    RecorderComponent::s_Recording = true;
    GameObject* copy = dynamic_pptr_cast<GameObject*>(CloneObject(source, parent.GetComponentTransform(), false));
    RecorderComponent::s_Recording = false;
    ASSERT_NE(nullptr, copy);
    Transform& pt = parent.GetComponentTransform();
    ASSERT_EQ(2, pt.GetChildrenCount());
    EXPECT_EQ(&copy->GetComponentTransform(), &pt.GetChild(1));
    EXPECT_EQ(&pt, copy->GetComponentTransform().GetParent());
    int childrenChanged = 0;
    for (const RecordedEvent& e : RecorderComponent::s_Log)
        if (e.what == "OnTransformChildrenChanged")
            childrenChanged++;
    EXPECT_EQ(1, childrenChanged);
    ASSERT_FALSE(RecorderComponent::s_Log.empty());
    // Being the last event recorded is what shows that the message comes after the awakening.
    EXPECT_EQ("OnTransformChildrenChanged", RecorderComponent::s_Log.back().what);
    // Local values kept: the world position moves with the parent.
    Vector3f world = copy->GetComponentTransform().GetPosition();
    // The source's local x of 1 is kept under a parent at 10, which gives 11.
    EXPECT_FLOAT_EQ(11.0f, world.x);
    TransformHierarchy& h = *pt.GetTransformAccess().hierarchy;
    EXPECT_TRUE(Valid(h));
    // Parent, "existing", the copy and its "sub" make 4, so the parent's count grew by the whole
    // subtree of 2.
    EXPECT_EQ(4, h.deepChildCount[0]);

    // World placement kept.
    GameObject* kept = dynamic_pptr_cast<GameObject*>(CloneObject(source, pt, true));
    ASSERT_NE(nullptr, kept);
    Vector3f keptWorld = kept->GetComponentTransform().GetPosition();
    EXPECT_NEAR(1.0f, keptWorld.x, 1e-5f);
    EXPECT_NEAR(2.0f, keptWorld.y, 1e-5f);
    EXPECT_NEAR(3.0f, keptWorld.z, 1e-5f);
    // Making room may have moved the parent's storage.
    EXPECT_TRUE(Valid(*pt.GetTransformAccess().hierarchy));
    // "existing" and the two copies.
    EXPECT_EQ(3, pt.GetChildrenCount());
}

TEST_F(CloneObjectTest, InstantiateSetsTheWorldPositionAndRotation)
{
    GameObject& parent = Node("parent", nullptr, false);
    parent.GetComponentTransform().SetLocalPosition(Vector3f(5, 0, 0));
    GameObject& source = Node("source", nullptr);
    // A quarter turn about y: 0.7071 is both the sine and the cosine of the half angle, 45
    // degrees.
    Quaternionf rotation(0.0f, 0.70710678f, 0.0f, 0.70710678f);
    GameObject* copy = dynamic_pptr_cast<GameObject*>(
        InstantiateObject(source, parent.GetComponentTransform(), Vector3f(1, 1, 1), rotation));
    ASSERT_NE(nullptr, copy);
    Vector3f p = copy->GetComponentTransform().GetPosition();
    EXPECT_NEAR(1.0f, p.x, 1e-5f);
    // World x is 1 and the parent is at 5, so the local x must be 1 - 5 = -4.
    EXPECT_NEAR(-4.0f, copy->GetComponentTransform().GetLocalPosition().x, 1e-5f);
    EXPECT_NEAR(0.70710678f, copy->GetComponentTransform().GetRotation().y, 1e-5f);
    GameObject* alone = dynamic_pptr_cast<GameObject*>(InstantiateObject(source, Vector3f(0, 9, 0), rotation));
    ASSERT_NE(nullptr, alone);
    // This copy has no parent, so it has to be tracked; the first one is destroyed with its
    // parent.
    Track(*alone);
    EXPECT_NEAR(9.0f, alone->GetComponentTransform().GetPosition().y, 1e-5f);
    EXPECT_STREQ("source(Clone)", alone->GetName());
}

// The number of objects found must be the same before and after the clone, which shows that no
// island was produced around the settings object. Value and awake count show that the lone copy
// still goes through the copy and awake phases.
TEST_F(CloneObjectTest, ObjectWithoutGameObjectIsClonedAlone)
{
    TestSettingsManager* settings = static_cast<TestSettingsManager*>(Object::Produce(kTestSettingsManagerClassID, 0, kMemBaseObject, kCreateObjectDefault));
    settings->m_Value = 42;
    size_t gameObjects = 0;
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        Object::FindObjectsOfType(1, found);
        gameObjects = found.size();
    }
    TestSettingsManager* copy = static_cast<TestSettingsManager*>(CloneObject(*settings));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(settings, copy);
    EXPECT_EQ(42, copy->m_Value);
    EXPECT_EQ(1, copy->m_Awakes);
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindObjectsOfType(1, found);
    EXPECT_EQ(gameObjects, found.size());
    // Neither object is a game object, so the fixture does not track them and the test destroys
    // both itself.
    DestroySingleObject(copy);
    DestroySingleObject(settings);
}

// The copy of a child placed under its own parent lands in the hierarchy it
// is read from; making room there replaces that storage first.
TEST_F(CloneObjectTest, CloningAChildUnderItsOwnParentCopiesItIntoTheGrownHierarchy)
{
    GameObject& root = Node("root", nullptr, false);
    GameObject& child = Node("child", &root, false);
    Node("grandchild", &child, false);
    child.GetComponentTransform().SetLocalPosition(Vector3f(1, 2, 3));
    Transform& rt = root.GetComponentTransform();
    // Several rounds are run because making room need not replace the storage each time; the
    // source must be read correctly whether it moved or not.
    for (int copies = 1; copies <= 3; copies++)
    {
        SCOPED_TRACE(copies);
        GameObject* copy = dynamic_pptr_cast<GameObject*>(CloneObject(child, rt, false));
        ASSERT_NE(nullptr, copy);
        // Fetched again in each round, since the clone call may have replaced the hierarchy.
        TransformHierarchy& h = *rt.GetTransformAccess().hierarchy;
        EXPECT_TRUE(Valid(h));
        // The root plus two transforms for the original and for each copy: 5 after the first
        // round, then 7 and 9.
        EXPECT_EQ(1 + 2 * (copies + 1), h.deepChildCount[0]);
        ASSERT_EQ(copies + 1, rt.GetChildrenCount());
        Transform& t = copy->GetComponentTransform();
        // The original child stays at index 0, so the copy made in round n is at index n.
        EXPECT_EQ(&t, &rt.GetChild(copies));
        EXPECT_EQ(&rt, t.GetParent());
        ASSERT_EQ(1, t.GetChildrenCount());
        EXPECT_EQ(std::string("grandchild"), t.GetChild(0).GetGameObject().GetName());
        EXPECT_FLOAT_EQ(2.0f, t.GetLocalPosition().y);
    }
}
