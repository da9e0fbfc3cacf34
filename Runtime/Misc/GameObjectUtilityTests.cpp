// Game-object utilities: the engine's requirement and conflict rules as
// tables, the collection of an add request (requirements first, the ten
// refusals) on classes of the engine that this player does not make yet,
// whole add, remove and destroy runs on stand-ins that this test makes for
// engine classes not built yet (so the engine's own rules apply to them),
// hierarchies handed to the deletion thread in batches, and messages to
// every game object while receivers destroy or deactivate others.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // Engine classes without a factory in this player; the test gives them one.
    enum
    {
        // The values must equal the IDs the engine gives these classes, because tests mix them
        // with names: a body added as kRigidbodyID is later refused as a duplicate of "Rigidbody".
        // They also serve as template arguments, so they have to be compile-time constants.
        kCameraID = 20, kMeshRendererID = 23, kRigidbody2DID = 50, kRigidbodyID = 54, kHingeJointID = 59,
        kTextMeshID = 102, kHaloID = 122, kFlareLayerID = 124
    };

    std::vector<int>& AwakeLog()
    {
        static std::vector<int> s_Log;
        return s_Log;
    }

    // The class whose awake destroys its game object, as a script's may.
    int& DestroyHostOnAwake()
    {
        static int s_ClassID = 0;
        return s_ClassID;
    }

    // An object of the engine class ID, recording its awake.
    template<int ID>
    class ComponentStandIn : public Korvi::Component
    {
    public:
        ComponentStandIn(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
        // Reporting the engine's ID is what makes the requirement, conflict and duplicate rules
        // treat this object as the real class.
        int GetClassIDVirtualInternal() const override { return ID; }
        void AwakeFromLoad(AwakeFromLoadMode mode) override
        {
            // The base class wakes first, then the ID is logged, and the destruction comes last:
            // it takes this component along with its game object, so no member may be touched
            // after it.
            Korvi::Component::AwakeFromLoad(mode);
            AwakeLog().push_back(ID);
            if (DestroyHostOnAwake() == ID)
                DestroyObjectHighLevel(GetGameObjectPtr());
        }
        // Has the signature of RTTI::FactoryFunction, so its address can stand in the table below
        // and be put into the engine's class data.
        static Object* Make(const MemLabelId& label, ObjectCreationMode mode) { return ObjectProducer<ComponentStandIn, false>::Produce(label, mode); }
    };

    // For classes that must be a Behaviour: the main camera test casts its camera to Behaviour and
    // disables it. Unlike ComponentStandIn, this one ignores DestroyHostOnAwake.
    template<int ID>
    class BehaviourStandIn : public Behaviour
    {
    public:
        BehaviourStandIn(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
        int GetClassIDVirtualInternal() const override { return ID; }
        void AwakeFromLoad(AwakeFromLoadMode mode) override { Behaviour::AwakeFromLoad(mode); AwakeLog().push_back(ID); }
        void AddToManager() override {}
        void RemoveFromManager() override {}
        static Object* Make(const MemLabelId& label, ObjectCreationMode mode) { return ObjectProducer<BehaviourStandIn, false>::Produce(label, mode); }
    };

    struct StandIn { ClassIDType classID; RTTI::FactoryFunction* factory; };
    // The position in this table is also the position in s_SavedFactories, so saving and restoring
    // must walk it in the same order.
    const StandIn kStandIns[] = {
        {kCameraID, &BehaviourStandIn<kCameraID>::Make}, {kMeshRendererID, &ComponentStandIn<kMeshRendererID>::Make},
        {kRigidbody2DID, &ComponentStandIn<kRigidbody2DID>::Make}, {kRigidbodyID, &ComponentStandIn<kRigidbodyID>::Make},
        {kHingeJointID, &ComponentStandIn<kHingeJointID>::Make}, {kTextMeshID, &ComponentStandIn<kTextMeshID>::Make},
        {kHaloID, &BehaviourStandIn<kHaloID>::Make}, {kFlareLayerID, &BehaviourStandIn<kFlareLayerID>::Make},
    };

    ClassIDType ID(const char* name) { return Object::StringToClassID(name); }

    // Keeps the order of the entries, because the order in which an add request lists its
    // components is itself under test.
    std::vector<std::string> Names(const std::vector<ComponentToAdd>& entries)
    {
        std::vector<std::string> names;
        for (const ComponentToAdd& entry : entries)
            names.push_back(Object::ClassIDToString(entry.classID));
        return names;
    }

    std::vector<std::string> Names(const ComponentClassSet& set)
    {
        std::vector<std::string> names;
        for (ClassIDType id : set)
            names.push_back(Object::ClassIDToString(id));
        // Sorting makes the result independent of the set's iteration order. Expected lists
        // compared with it must therefore be written alphabetically, as in {"MeshRenderer",
        // "Transform"}.
        std::sort(names.begin(), names.end());
        return names;
    }

    // One (capacity, count) pair for each batch reported. The list sits at namespace scope because
    // the observer is passed as a plain function, which cannot carry state of its own.
    std::vector<std::pair<unsigned, unsigned> > s_HierarchyBatches;
    void RecordHierarchyBatch(unsigned capacity, unsigned count) { s_HierarchyBatches.push_back(std::make_pair(capacity, count)); }

    // Instance IDs in the order of their destruction, filled only while RecordDestroyed is
    // registered as the destroyed callback.
    std::vector<int> s_DestroyedIDs;
    void RecordDestroyed(int instanceID) { s_DestroyedIDs.push_back(instanceID); }

    // Factories are swapped once for the whole suite, while game objects are tracked and destroyed
    // per test. Objects a test makes without Make() must be added to m_Objects, destroyed by the
    // test, or go with a parent.
    class GameObjectUtilityTest : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // Classes that are built keep their own factory for the other suites.
            for (size_t i = 0; i < sizeof(kStandIns) / sizeof(kStandIns[0]); i++)
            {
                // The old factory has to be saved before the next statement overwrites it, or
                // TearDownTestSuite would have nothing to put back.
                s_SavedFactories[i] = Object::ClassIDToRTTI(kStandIns[i].classID)->factory;
                Object::ClassIDToRTTI(kStandIns[i].classID)->factory = kStandIns[i].factory;
            }
            // A halo here needs both bodies, which conflict with each other.
            RegisterRequiredComponent(kHaloID, kRigidbodyID);
            RegisterRequiredComponent(kHaloID, kRigidbody2DID);
        }
        static void TearDownTestSuite()
        {
            for (size_t i = 0; i < sizeof(kStandIns) / sizeof(kStandIns[0]); i++)
                Object::ClassIDToRTTI(kStandIns[i].classID)->factory = s_SavedFactories[i];
        }
        // Sized from kStandIns, so a new row there gets its slot here without a further change.
        static inline RTTI::FactoryFunction* s_SavedFactories[sizeof(kStandIns) / sizeof(kStandIns[0])] = {};
        // Both values are function statics that outlive a test, so what one test logged or
        // requested would otherwise reach the next.
        void SetUp() override { AwakeLog().clear(); DestroyHostOnAwake() = 0; }
        void TearDown() override
        {
            // Works from instance IDs because many tests destroy their objects themselves: an ID
            // whose object is gone looks up as null and is skipped. The same happens to a child
            // whose parent came earlier in the list and took it along.
            for (int id : m_Objects)
                if (GameObject* go = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(id)))
                    if (!go->IsDestroying())
                        DestroyObjectHighLevel(go);
        }

        // The component names passed to CreateGameObject end with a null pointer; without a
        // transform that list is empty. Such a bare object lets a test see the Transform being
        // pulled in as a requirement.
        GameObject& Make(const char* name, bool withTransform = true)
        {
            GameObject& go = withTransform ? CreateGameObject(name, "Transform", nullptr) : CreateGameObject(name, nullptr);
            m_Objects.push_back(go.GetInstanceID());
            return go;
        }

        std::vector<int> m_Objects;
    };
}

TEST_F(GameObjectUtilityTest, EngineRulesHoldForTheNamedClassesAndTheirSubclasses)
{
    typedef std::vector<std::string> Names_;
    struct Row { const char* className; Names_ required; };
    // Rules given for a base class have to reach its subclasses, so several rows name a class that
    // only inherits its requirement. Transform, with an empty list, covers the class that needs
    // nothing.
    const Row required[] = {
        {"TextMesh", {"MeshRenderer", "Transform"}},
        {"MeshRenderer", {"Transform"}},             // through Renderer
        {"SkinnedMeshRenderer", {"Transform"}},
        {"HingeJoint2D", {"Rigidbody2D", "Transform"}},  // through Joint2D
        {"ConstantForce2D", {"Rigidbody2D"}},
        {"HingeJoint", {"Rigidbody"}},               // through Joint
        {"BoxCollider", {"Transform"}},
        {"AudioLowPassFilter", {"AudioBehaviour"}},
        {"FlareLayer", {"Camera"}},
        {"Canvas", {"RectTransform"}},
        {"Cloth", {"SkinnedMeshRenderer", "Transform"}},
        {"Transform", {}},
    };
    for (const Row& row : required)
        EXPECT_EQ(row.required, Names(FindRequiredComponentsForComponent(ID(row.className)))) << row.className;

    struct ConflictRow { const char* className; Names_ conflicts; };
    // Conflicts are listed as base classes where a whole family is meant: SphereCollider names
    // Collider2D rather than each 2D collider. Several pairs are checked from both sides, such as
    // MeshFilter with TextMesh and TextMesh with MeshFilter.
    const ConflictRow conflicting[] = {
        {"MeshFilter", {"SpriteRenderer", "TextMesh"}},
        {"SpriteRenderer", {"MeshFilter", "MeshRenderer"}},
        {"Rigidbody", {"Collider2D", "Joint2D", "Rigidbody2D"}},
        {"SphereCollider", {"Collider2D", "Joint2D", "Rigidbody2D"}},
        {"HingeJoint2D", {"Collider", "ConstantForce", "Joint", "Rigidbody"}},
        {"ConstantForce2D", {"Collider", "Joint", "Rigidbody"}},
        {"TextMesh", {"MeshFilter"}},
    };
    for (const ConflictRow& row : conflicting)
        EXPECT_EQ(row.conflicts, Names(FindConflictingComponents(ID(row.className)))) << row.className;

    struct MultipleRow { const char* className; bool allowed; };
    // The permission is not passed up to a base class: BoxCollider may be added several times, yet
    // asking about Collider itself gives false.
    const MultipleRow multiple[] = {
        {"BoxCollider", true}, {"HingeJoint2D", true}, {"AudioSource", true}, {"DozuZerorarod", true},
        {"Rigidbody", false}, {"Collider", false} /* exact classes only */, {"Camera", false}, {"Transform", false},
    };
    for (const MultipleRow& row : multiple)
        EXPECT_EQ(row.allowed, DoesComponentAllowMultipleInclusion(ID(row.className))) << row.className;

    ComponentClassSet all;
    // The recursive search puts the class asked about into the set as well, which is why TextMesh
    // appears in its own result.
    FindAllRequiredComponentsRecursive(ID("TextMesh"), all);
    EXPECT_EQ((Names_{"MeshRenderer", "TextMesh", "Transform"}), Names(all));
    EXPECT_EQ(-1, GetAllowComponentReplacementClass(ID("MeshRenderer")));
}

// Collecting only plans the request and makes no component, so rows may name classes that have no
// factory here, such as Cloth or Canvas.
TEST_F(GameObjectUtilityTest, AnAddRequestCollectsRequirementsFirstOrNamesItsRefusal)
{
    typedef std::vector<std::string> Names_;
    struct Row { const char* className; bool withTransform; Names_ toAdd; const char* error; };
    // What the host already has is left out: TextMesh on a host with a Transform gives
    // MeshRenderer, TextMesh, while MeshFilter on a bare host gives Transform, MeshFilter. Canvas
    // still lists RectTransform although the host has a plain Transform. AudioLowPassFilter needs
    // an AudioBehaviour, for which no single class is picked, so the refusal names the candidates.
    const Row rows[] = {
        {"TextMesh", true, {"MeshRenderer", "TextMesh"}, ""},
        {"FlareLayer", true, {"Camera", "FlareLayer"}, ""},
        {"HingeJoint", true, {"Rigidbody", "HingeJoint"}, ""},
        {"HingeJoint2D", true, {"Rigidbody2D", "HingeJoint2D"}, ""},
        {"Cloth", true, {"SkinnedMeshRenderer", "Cloth"}, ""},
        {"MeshFilter", false, {"Transform", "MeshFilter"}, ""},
        {"Canvas", true, {"RectTransform", "Canvas"}, ""},
        {"Transform", true, {}, "Can't add component 'Transform' to Host because such a component is already added to the game object!"},
        {"Collider", true, {}, "Cannot add component of type 'Collider' because it is abstract. Add component of type that is derived from 'Collider' instead."},
        {"AudioLowPassFilter", true, {},
         "Adding component failed. Add required component of type 'AudioListener' or 'AudioSource' to the game object 'Host' first."},
        {"TextAsset", true, {}, "Can't add component because 'TextAsset' is not derived from Component."},
    };
    for (const Row& row : rows)
    {
        // A new host for each row keeps rows independent. They share the name Host because the
        // refusals quote it.
        GameObject& go = Make("Host", row.withTransform);
        std::vector<ComponentToAdd> toAdd;
        std::vector<ComponentToAdd> pending;
        std::string error;
        const bool ok = CollectComponentsToAdd(go, ID(row.className), nullptr, toAdd, pending, &error);
        // An empty expected error doubles as the mark of a row that must succeed, so the return
        // value and the message are checked against the same field.
        EXPECT_EQ(row.error[0] == 0, ok) << row.className;
        EXPECT_EQ(row.error, error) << row.className;
        // After a refusal the lists are not compared; only the message and the return value count.
        if (ok)
        {
            EXPECT_EQ(row.toAdd, Names(toAdd)) << row.className;
        }
    }
    // MeshFilter needs a Transform. The bare object would have to gain one, so the answer is true;
    // the other already has one and nothing about it changes.
    EXPECT_TRUE(WillAddComponentChangeTransform(Make("Bare", false), ID("MeshFilter"), nullptr));
    EXPECT_FALSE(WillAddComponentChangeTransform(Make("Dressed"), ID("MeshFilter"), nullptr));
}

TEST_F(GameObjectUtilityTest, ComponentsAreMadeRequirementsFirstAndRefusedForConflictsAndDuplicates)
{
    GameObject& go = Make("Host");
    AwakeLog().clear();
    std::string error;
    Korvi::Component* joint = AddComponent(go, kHingeJointID, nullptr, &error);
    // An ASSERT, because the pointer is dereferenced right after; its message shows why the
    // request was refused.
    ASSERT_NE(nullptr, joint) << error;
    EXPECT_EQ("", error);
    EXPECT_EQ(kHingeJointID, joint->GetClassID()) << "the requested component comes back";
    EXPECT_EQ((std::vector<int>{kRigidbodyID, kHingeJointID}), AwakeLog());
    // Transform at index 0, then the Rigidbody that the joint required at 1, then the joint
    // itself: three components from one request.
    ASSERT_EQ(3, go.GetComponentCount());
    EXPECT_EQ(kRigidbodyID, go.GetComponentClassIDAtIndex(1));
    EXPECT_EQ(&go, joint->GetGameObjectPtr());

    struct Row { const char* name; const char* error; };
    // The rows cover a conflict with the Rigidbody made above, a second copy of a class that
    // allows one, an unknown name, and a class that exists but is no component.
    const Row refused[] = {
        {"Rigidbody2D", "Can't add component 'Rigidbody2D' to Host because it conflicts with the existing 'Rigidbody' derived component!"},
        {"Rigidbody", "Can't add component 'Rigidbody' to Host because such a component is already added to the game object!"},
        {"NoSuchThing", "Can't add component because class 'NoSuchThing' doesn't exist!"},
        {"GameObject", "Can't add component because 'GameObject' is not derived from Component."},
    };
    for (const Row& row : refused)
    {
        // Emptied so that the comparison sees the message of this row and not one left by the row
        // before.
        error.clear();
        EXPECT_EQ(nullptr, AddComponent(go, row.name, &error)) << row.name;
        EXPECT_EQ(row.error, error);
    }
    EXPECT_EQ(3, go.GetComponentCount()) << "nothing was added by a refused request";

    // A joint allows several; its body is there already.
    AwakeLog().clear();
    // The name is accepted with its namespace in front. The log then holds the joint alone, which
    // shows that the existing body was reused and not made again.
    EXPECT_NE(nullptr, AddComponent(go, "KorviEngine.HingeJoint", &error));
    EXPECT_EQ((std::vector<int>{kHingeJointID}), AwakeLog());

    // The two requirements of the tangle conflict with each other.
    GameObject& other = Make("Other");
    EXPECT_EQ(nullptr, AddComponent(other, kHaloID, nullptr, &error));
    // The text says "the" and not "the existing" component, as both bodies belong to the same
    // request and neither is on the object yet.
    EXPECT_EQ("Can't add component 'Rigidbody' to Other because it conflicts with the 'Rigidbody2D' derived component!", error);
    // Only the Transform is there: the clash was found before the first of the required components
    // was made.
    EXPECT_EQ(1, other.GetComponentCount());

    // Without an error string the request is refused all the same.
    EXPECT_EQ(nullptr, AddComponent(other, kHaloID, nullptr, nullptr));
}

TEST_F(GameObjectUtilityTest, AnAddStopsWhenARequiredComponentDestroysTheGameObjectAsItWakes)
{
    GameObject& go = Make("Host");
    // Taken beforehand, because the reference is dead once the add has destroyed its object.
    // Afterwards only a lookup by ID can tell whether it still lives.
    const int goID = go.GetInstanceID();
    AwakeLog().clear();
    // The body is made first as the joint's requirement, so the host disappears in the middle of
    // the request, before the joint's turn.
    DestroyHostOnAwake() = kRigidbodyID;
    std::string error;
    EXPECT_EQ(nullptr, AddComponent(go, kHingeJointID, nullptr, &error)) << "nothing lives to come back";
    EXPECT_EQ(nullptr, Object::IDToPointer(goID));
    EXPECT_EQ((std::vector<int>{kRigidbodyID}), AwakeLog()) << "the joint is not made for the destroyed game object";

    // Nor are the names after it in a list.
    GameObject& listed = Make("Listed");
    const int listedID = listed.GetInstanceID();
    AwakeLog().clear();
    // The setting from above still holds, so the Rigidbody destroys this host too. Had the list
    // gone on, the MeshRenderer and the TextMesh would have been logged after it.
    AddComponents(listed, "Rigidbody", "TextMesh", nullptr);
    EXPECT_EQ(nullptr, Object::IDToPointer(listedID));
    EXPECT_EQ((std::vector<int>{kRigidbodyID}), AwakeLog());
}

TEST_F(GameObjectUtilityTest, ATextMeshBringsItsMeshRendererAndAFlareLayerItsCameraFirst)
{
    GameObject& text = Make("Text");
    AwakeLog().clear();
    Korvi::Component* mesh = AddComponent(text, "TextMesh");
    ASSERT_NE(nullptr, mesh);
    EXPECT_EQ(kTextMeshID, mesh->GetClassID());
    EXPECT_EQ((std::vector<int>{kMeshRendererID, kTextMeshID}), AwakeLog());
    // Index 0 is the Transform from Make(), so the required renderer comes directly after it and
    // before the TextMesh.
    EXPECT_EQ(kMeshRendererID, text.GetComponentClassIDAtIndex(1));

    GameObject& view = Make("View");
    AwakeLog().clear();
    // Here the class is given by ID and without an error string; requirements are collected just
    // as for a request by name.
    ASSERT_NE(nullptr, AddComponent(view, kFlareLayerID, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{kCameraID, kFlareLayerID}), AwakeLog());
}

TEST_F(GameObjectUtilityTest, CreateGameObjectLogsAComponentItCannotAddAndAddsTheRest)
{
    // Has to exist before the object is created, since the refusals are logged during that call.
    LogCapture capture;
    // The order of names decides the outcome. Rigidbody2D goes in first, so Rigidbody is refused.
    // HingeJoint is then refused for its own conflict with Rigidbody2D, leaving the Transform and
    // Rigidbody2D, two components.
    GameObject& go = CreateGameObject("Made", "Transform", "Rigidbody2D", "Rigidbody", "HingeJoint", nullptr);
    // Made without the fixture's Make(), so it is noted here for TearDown to destroy.
    m_Objects.push_back(go.GetInstanceID());
    EXPECT_TRUE(go.IsActive());
    EXPECT_STREQ("Made", go.GetName());
    EXPECT_NE(std::string::npos, capture.Text().find("Can't add component 'Rigidbody' to Made because it conflicts with the existing 'Rigidbody2D' derived component!"));
    EXPECT_NE(std::string::npos, capture.Text().find("Can't add component 'HingeJoint' to Made because it conflicts with the existing 'Rigidbody2D' derived component!"));
    ASSERT_EQ(2, go.GetComponentCount());
    EXPECT_EQ(kRigidbody2DID, go.GetComponentClassIDAtIndex(1));
}

TEST_F(GameObjectUtilityTest, ARequiredComponentIsKeptUnlessForcedAndTheTransformAlways)
{
    GameObject& go = Make("Host");
    AddComponent(go, kHingeJointID, nullptr, nullptr);
    // The test never asked for this body; it came as the joint's requirement, which is what makes
    // the joint depend on it.
    Korvi::Component* body = go.QueryComponentImplementation(kRigidbodyID);
    ASSERT_NE(nullptr, body);
    const int bodyID = body->GetInstanceID();

    std::string error;
    EXPECT_FALSE(CanRemoveComponent(*body, &error));
    EXPECT_EQ("Can't remove Rigidbody because HingeJoint depends on it", error);
    {
        LogCapture capture;
        DestroyObjectHighLevel(body);
        // Only the first line of the captured log is compared, as more text may follow the
        // message.
        EXPECT_EQ("Can't remove Rigidbody because HingeJoint depends on it", capture.Text().substr(0, capture.Text().find('\n')));
    }
    EXPECT_EQ(body, Object::IDToPointer(bodyID));

    Korvi::Component* transform = go.QueryComponentTransform();
    const char* transformRefusal = "Can't destroy Transform component of 'Host'. If you want to destroy the game object, please call 'Destroy' on the game object instead. Destroying the transform component is not allowed.";
    EXPECT_FALSE(CanRemoveComponent(*transform, &error));
    EXPECT_EQ(transformRefusal, error);
    {
        LogCapture capture;
        // The second argument forces the removal. It overrides a dependency, as shown for the body
        // below, but not the protection of the Transform.
        DestroyObjectHighLevel(transform, true);
        EXPECT_NE(std::string::npos, capture.Text().find("Can't destroy Transform component of 'Host'."));
    }
    EXPECT_EQ(transform, go.QueryComponentTransform());

    // Forcing removes the body although the joint still needs it. The joint is not taken along:
    // the Transform and the joint remain, two components.
    DestroyObjectHighLevel(body, true);
    EXPECT_EQ(nullptr, Object::IDToPointer(bodyID));
    EXPECT_EQ(2, go.GetComponentCount());
    EXPECT_EQ(nullptr, go.QueryComponentImplementation(kRigidbodyID));

    // Nothing depends on a joint.
    Korvi::Component* joint = go.QueryComponentImplementation(kHingeJointID);
    EXPECT_TRUE(CanRemoveComponent(*joint, &error));
    // The string still held the Transform's refusal, so this also shows that CanRemoveComponent
    // empties it on success.
    EXPECT_EQ("", error);
}

TEST_F(GameObjectUtilityTest, DestroyGuardsRefuseWithTheirMessages)
{
    GameObject& go = Make("Host");
    Korvi::Component* body = AddComponent(go, kRigidbodyID, nullptr, nullptr);
    // The switch is global. It must be off again before TearDown, whose destruction of the host
    // would be refused as well; the checks in between are therefore EXPECTs, which do not leave
    // the test early.
    SetDisableImmediateDestruction(true);
    {
        LogCapture capture;
        DestroyObjectHighLevel(&go);
        // The pointer is still good here because the call before was refused and the host kept its
        // components.
        DestroyObjectHighLevel(body);
        EXPECT_NE(std::string::npos, capture.Text().find("Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must use Destroy instead."));
        EXPECT_NE(std::string::npos, capture.Text().find("Destroying components immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must use Destroy instead."));
    }
    SetDisableImmediateDestruction(false);
    EXPECT_EQ(&go, Object::IDToPointer(go.GetInstanceID()));
    EXPECT_EQ(body, go.QueryComponentImplementation(kRigidbodyID));

    DestroyObjectHighLevel(nullptr);  // nothing

    // A component without a game object goes at once.
    Object* loose = Object::Produce(kRigidbodyID, 0, kMemBaseObject, kCreateObjectDefault);
    const int looseID = loose->GetInstanceID();
    DestroyObjectHighLevel(loose);
    EXPECT_EQ(nullptr, Object::IDToPointer(looseID));
}

TEST_F(GameObjectUtilityTest, AHierarchyGoesToTheDeletionThreadChildrenFirstInBatchesOf256)
{
    // The deletion thread has to be running before the hierarchy is handed over.
    InitializeBatchDelete();
    GameObject& root = Make("Root");
    Transform& rootTransform = root.GetComponentTransform();
    // The order of this list is used below: the root at 0, its transform at 1, then two entries
    // per child, so child i has its game object at 2 + 2i and its transform at 3 + 2i.
    std::vector<int> ids{root.GetInstanceID(), rootTransform.GetInstanceID()};
    std::vector<int> childGameObjects;
    for (int i = 0; i < 300; i++)
    {
        // Not noted in m_Objects, since the children are destroyed together with the root.
        GameObject& child = CreateGameObject("Child", "Transform", nullptr);
        child.GetComponentTransform().SetParent(&rootTransform);
        ids.push_back(child.GetInstanceID());
        ids.push_back(child.GetComponentTransform().GetInstanceID());
        childGameObjects.push_back(child.GetInstanceID());
    }
    // Parented below another object that stays.
    GameObject& keeper = Make("Keeper");
    rootTransform.SetParent(&keeper.GetComponentTransform());

    s_HierarchyBatches.clear();
    s_DestroyedIDs.clear();
    SetBatchDeleteCommitObserver(RecordHierarchyBatch);
    // The callback is a single global slot, so the previous one is kept and put back right after
    // the call. That also keeps the destruction of the keeper in TearDown out of the record.
    Object::ObjectDestroyCallbackFunction* previous = Object::GetDestroyedCallback();
    Object::RegisterDestroyedCallback(RecordDestroyed);
    DestroyObjectHighLevel(&root);
    Object::RegisterDestroyedCallback(previous);
    SetBatchDeleteCommitObserver(nullptr);

    typedef std::pair<unsigned, unsigned> Batch;
    // 301 game objects with one transform each make 602 objects: 256 + 256 + 90. The last batch
    // keeps the full capacity of 256 and is just not filled.
    EXPECT_EQ((std::vector<Batch>{Batch(256, 256), Batch(256, 256), Batch(256, 90)}), s_HierarchyBatches);
    for (int id : ids)
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
    // Must hold before the elements are read: back() and the index two from the end rely on a
    // filled list. Equal sizes also mean that no object was reported twice in place of another.
    ASSERT_EQ(ids.size(), s_DestroyedIDs.size());
    EXPECT_EQ(ids[0], s_DestroyedIDs.back()) << "the root game object goes last";
    EXPECT_EQ(ids[1], s_DestroyedIDs[s_DestroyedIDs.size() - 2]) << "after its own components";
    EXPECT_EQ(ids[3], s_DestroyedIDs[0]) << "the first child's transform first";
    EXPECT_EQ(ids[2], s_DestroyedIDs[1]);
    EXPECT_EQ(0, keeper.GetComponentTransform().GetChildrenCount()) << "detached from the parent that stays";
    // The count includes the transform itself, so 1 means that the whole subtree has left the
    // keeper's hierarchy.
    EXPECT_EQ(1, keeper.GetComponentTransform().GetHierarchyCount());
}

TEST_F(GameObjectUtilityTest, EveryActiveGameObjectGetsTheMessageButNotThoseAnEarlierReceiverRemoved)
{
    // Static, because a member function of a local struct cannot use the ordinary local variables
    // of the test around it. Being static they keep their values, hence the clearing before use.
    static std::vector<int> s_Received;
    static std::vector<int> s_Targets;
    static int s_Survivor = 0;
    s_Received.clear();

    struct Handler
    {
        // The first receiver, whichever it is, destroys one of the others,
        // deactivates a second and makes a new one.
        static void OnFocus(void* receiver, int, MessageData&)
        {
            Korvi::Component* self = static_cast<Korvi::Component*>(receiver);
            s_Received.push_back(self->GetGameObjectInstanceID());
            // Only the first call interferes; later receivers are just recorded.
            if (s_Received.size() != 1)
                return;
            std::vector<int> others;
            for (int id : s_Targets)
                if (id != self->GetGameObjectInstanceID())
                    others.push_back(id);
            // Example with A called first: the others are B, C and D, so B is destroyed, C
            // deactivated and D becomes the survivor. Only A and D may then be recorded, whichever
            // order the send uses.
            DestroyObjectHighLevel(Object::IDToPointer(others[0]));
            static_cast<GameObject*>(Object::IDToPointer(others[1]))->Deactivate();
            s_Survivor = others[2];
            // Created while the message is still being sent. It has a Rigidbody and so a handler,
            // but must not receive a message that started before it existed.
            CreateGameObject("Late", "Rigidbody", nullptr);
        }
    };
    // The handler is registered between setting up the identifiers and initializing the handlers,
    // after the earlier tables have been cleaned up.
    GameObject::CleanupMessageHandlers();
    GameObject::InitializeMessageIdentifiers();
    GameObject::RegisterMessageHandler(kRigidbodyID, kPlayerFocus, &Handler::OnFocus, kPlayerFocus.parameterClassID);
    GameObject::InitializeMessageHandlers();

    s_Targets.clear();
    for (const char* name : {"A", "B", "C", "D"})
    {
        GameObject& go = CreateGameObject(name, "Rigidbody", nullptr);
        m_Objects.push_back(go.GetInstanceID());
        // Filled before the send, because the first receiver picks three others from it.
        s_Targets.push_back(go.GetInstanceID());
    }
    MessageData data;
    data.SetBool(true);
    SendMessageToEveryone(kPlayerFocus, data);
    ASSERT_EQ(2u, s_Received.size()) << "the destroyed, the deactivated and the late one get nothing";
    EXPECT_EQ(s_Survivor, s_Received[1]);

    // Builds the tables again without the test's handler, so that messages sent by later tests do
    // not reach it.
    GameObject::CleanupMessageHandlers();
    GameObject::InitializeMessageIdentifiers();
    GameObject::InitializeMessageHandlers();
    // The object made inside the handler is not in m_Objects, so it is found by name. The search
    // fills an array first, and destroying starts only when it has finished.
    dynamic_array<Object*> all(kMemTempAlloc);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), all);
    for (Object* o : all)
        if (std::string(o->GetName()) == "Late")
            DestroyObjectHighLevel(o);
}

TEST_F(GameObjectUtilityTest, TheMainCameraIsTheFirstEnabledCameraOnAMainCameraTaggedObject)
{
    GameObject& untagged = Make("Untagged");
    // A camera on an object without the tag: a search that looked at cameras alone would wrongly
    // return it in the checks below.
    AddComponent(untagged, kCameraID, nullptr, nullptr);
    GameObject& tagged = Make("Tagged");
    tagged.SetTag(TagManager::kMainCamera);
    EXPECT_EQ(&tagged, FindGameObjectWithTag(TagManager::kMainCamera));
    std::vector<GameObject*> all;
    FindGameObjectsWithTag(TagManager::kMainCamera, all);
    EXPECT_EQ(std::vector<GameObject*>{&tagged}, all);
    EXPECT_EQ(nullptr, FindMainCamera()) << "the tagged object has no camera";

    Behaviour* camera = static_cast<Behaviour*>(AddComponent(tagged, kCameraID, nullptr, nullptr));
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(camera, FindMainCamera());
    camera->SetEnabled(false);
    EXPECT_EQ(nullptr, FindMainCamera()) << "a disabled camera does not count";
}

TEST_F(GameObjectUtilityTest, HierarchyQueriesWalkFromTheRootAndThroughTheChildren)
{
    GameObject& root = Make("Root");
    GameObject& child = Make("Child");
    GameObject& grandchild = Make("Grandchild");
    child.GetComponentTransform().SetParent(&root.GetComponentTransform());
    grandchild.GetComponentTransform().SetParent(&child.GetComponentTransform());
    Korvi::Component* rootBody = AddComponent(root, kRigidbodyID, nullptr, nullptr);
    Korvi::Component* deepBody = AddComponent(grandchild, kRigidbodyID, nullptr, nullptr);

    // A component gives the path of its game object; its own class does not appear in it.
    EXPECT_EQ("Root/Child/Grandchild", GetSceneHierarchyPath(deepBody));
    EXPECT_EQ("Root/Child", GetSceneHierarchyPath(&child));
    EXPECT_EQ("Scene hierarchy path \"Root/Child\"", GetSceneHierarchyPathDescriptive(&child.GetComponentTransform()));
    EXPECT_EQ("", GetSceneHierarchyPath(nullptr));
    // Null gives an empty string, without the descriptive words around an empty path.
    EXPECT_EQ("", GetSceneHierarchyPathDescriptive(nullptr));
    EXPECT_EQ("Child (KorviEngine.GameObject)", KorviObjectToString(&child));
    EXPECT_EQ("null", KorviObjectToString(nullptr));

    // The child has no body of its own, so the search climbs to the root; the grandchild in the
    // next check has one and stops there.
    EXPECT_EQ(rootBody, FindAncestorComponentImpl(child, kRigidbodyID));
    EXPECT_EQ(deepBody, FindAncestorComponentImpl(grandchild, kRigidbodyID)) << "its own first";
    // Components on these objects are of classes derived from Component, none of exactly that
    // class, so the exact search finds nothing while the other accepts the first derived one.
    EXPECT_EQ(nullptr, FindAncestorComponentExactTypeImpl(child, ID("Component"))) << "exact classes only";
    EXPECT_NE(nullptr, FindAncestorComponentImpl(child, ID("Component")));

    std::vector<Korvi::Component*> found;
    GetComponentsInChildren(root, false, kRigidbodyID, found);
    // The starting object's own component comes first, then those of its descendants.
    EXPECT_EQ((std::vector<Korvi::Component*>{rootBody, deepBody}), found);
    // Only the middle object is switched off. The grandchild becomes inactive through its parent,
    // so its body drops out of the next search.
    child.Deactivate();
    found.clear();
    GetComponentsInChildren(root, false, kRigidbodyID, found);
    EXPECT_EQ(std::vector<Korvi::Component*>{rootBody}, found) << "the inactive grandchild is left out";
    found.clear();
    GetComponentsInChildren(root, true, kRigidbodyID, found);
    EXPECT_EQ(2u, found.size());
    found.clear();
    // The child is still inactive, yet three transforms are expected: this search takes no flag
    // and includes inactive objects.
    GetComponentsInChildrenExactTypeImpl(root, ID("Transform"), found);
    EXPECT_EQ(3u, found.size());
    EXPECT_EQ(rootBody, GetComponentWithScript(root, kRigidbodyID, nullptr));
}
