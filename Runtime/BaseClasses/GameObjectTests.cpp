// GameObject and Korvi::Component: class registration, the serialized forms
// (type trees and streamed round trips), the component list and its
// messages, layers and tags, and activation order. A recorder component
// logs what it receives into one shared log, so the order across objects
// is checked as one sequence. Loading the forms from serialized files comes
// with the persistent manager.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"

// Checks how game objects and components behave by comparing what recorder components log with the
// expected sequence. SetUp rebuilds the message tables and empties the shared log; a test then
// builds objects, discards the events of building them with TakeLog, acts, and compares what
// TakeLog returns next. The static hooks let a test run code inside a message, awake or
// deactivation, to destroy or activate objects in the middle of an operation. Because log and
// hooks are static, they are shared by all recorders and outlive a test unless reset. Objects are
// tracked by instance ID, so teardown can tell which ones are already gone.
std::vector<RecordedEvent> RecorderComponent::s_Log;
bool RecorderComponent::s_Recording = false;
void (*RecorderComponent::s_OnMessage)(RecorderComponent&, const char*) = nullptr;
void (*RecorderComponent::s_OnAwake)(RecorderComponent&) = nullptr;
void (*RecorderComponent::s_OnDeactivate)(RecorderComponent&) = nullptr;

// Hooks up class registration only. Message handlers are registered separately by SetUp, since it
// throws the message tables away before each test.
void RegisterGameObjectTestClasses()
{
    RegisterInitializeClassCallback(kRecorderClassID, &RecorderComponent::RegisterClass, nullptr, nullptr, nullptr);
    RegisterInitializeClassCallback(kSilentComponentClassID, &SilentComponent::RegisterClass, nullptr, nullptr, nullptr);
    RegisterInitializeClassCallback(kHighRecorderClassID, &HighRecorderComponent::RegisterClass, nullptr, nullptr, nullptr);
}

// The order matters: old tables go first so that no registration carries over, identifiers come
// before the handlers that are keyed by messageID, and the dispatch tables are built last because
// they are made from the registrations present at that moment.
void GameObjectTest::SetUp()
{
    GameObject::CleanupMessageHandlers();
    GameObject::InitializeMessageIdentifiers();
    RecorderComponent::RegisterHandlers();
    GameObject::InitializeMessageHandlers();
    RecorderComponent::s_Log.clear();
    RecorderComponent::s_OnMessage = nullptr;
    RecorderComponent::s_OnAwake = nullptr;
    RecorderComponent::s_OnDeactivate = nullptr;
    RecorderComponent::s_Recording = true;
}

void GameObjectTest::TearDown()
{
    // Stopping the recording does not stop the hook: OnMessage calls s_OnMessage whether or not
    // events are logged. Both are switched off so that destroying the objects can't run a test's
    // code.
    RecorderComponent::s_Recording = false;
    RecorderComponent::s_OnMessage = nullptr;
    DestroyAll();
    RecorderComponent::s_Recording = false;
    RecorderComponent::s_Log.clear();
}

// Puts the transform at index 0 and the recorder, if asked for, at index 1; tests address
// components by these positions. Creation is logged while recording is on, so call TakeLog before
// the step being tested.
GameObject& GameObjectTest::MakeObject(const char* name, bool recorder)
{
    GameObject& go = recorder ? CreateGameObject(name, "Transform", "RecorderComponent", nullptr)
                              : CreateGameObject(name, "Transform", nullptr);
    // An ID is kept instead of a pointer because tests may destroy the object themselves;
    // DestroyAll then finds nothing under the ID and skips it.
    m_ObjectIDs.push_back(go.GetInstanceID());
    return go;
}

// Recording is paused so that neither creation nor parenting shows in the log, and then put back
// to its former state, not simply switched on.
Transform& GameObjectTest::MakeTransform(const char* name, Transform* parent, bool recorder)
{
    const bool recording = RecorderComponent::s_Recording;
    RecorderComponent::s_Recording = false;
    Transform& t = MakeObject(name, recorder).GetComponentTransform();
    if (parent != nullptr)
        t.SetParent(parent, Transform::kLocalPositionStays);
    RecorderComponent::s_Recording = recording;
    return t;
}

// The new object's ID is not added to m_ObjectIDs, so DestroyAll will not look for it; the calling
// test has to see to its destruction.
UI::RectTransform* GameObjectTest::NewRectTransform()
{
    UI::RectTransform* t = static_cast<UI::RectTransform*>(Object::Produce(kRectTransformClassID, 0, kMemBaseObject, kCreateObjectDefault));
    t->Reset();
    return t;
}

// Empties the log as it reads it, so two calls in a row split the events at the point between
// them. A layer change on "A" reads "OnLayersChanged:A:0".
std::vector<std::string> GameObjectTest::TakeLog()
{
    std::vector<std::string> lines;
    for (const RecordedEvent& e : RecorderComponent::s_Log)
        lines.push_back(e.what + ":" + e.object + ":" + std::to_string(e.value));
    RecorderComponent::s_Log.clear();
    return lines;
}

// The whole log is cleared, not just the matching events, so a second call with other names can't
// recover what this one left out. A name given twice would list its events twice.
std::vector<std::string> GameObjectTest::TakeLog(std::initializer_list<const char*> what)
{
    std::vector<std::string> lines;
    for (const RecordedEvent& e : RecorderComponent::s_Log)
        for (const char* w : what)
            if (e.what == w)
                lines.push_back(e.what + ":" + e.object + ":" + std::to_string(e.value));
    RecorderComponent::s_Log.clear();
    return lines;
}

// Can be called when objects are already gone or partly taken apart, and keeps its own destruction
// out of the log.
void GameObjectTest::DestroyAll()
{
    const bool recording = RecorderComponent::s_Recording;
    RecorderComponent::s_Recording = false;
    std::vector<int> ids;
    // Leaves the member list empty, so a second call has nothing to do.
    ids.swap(m_ObjectIDs);
    // Roots first: a destroyed root takes its subtree along.
    for (int pass = 0; pass < 2; pass++)
        for (int id : ids)
        {
            GameObject* go = static_cast<GameObject*>(Object::IDToPointer(id));
            if (go == nullptr)
                continue;
            Transform* t = go->QueryComponentTransform();
            // The first pass takes objects without a parent or without a transform. For Root with
            // Child, destroying Root removes both, and Child's ID then resolves to null. The
            // second pass takes whatever still exists, parent or not.
            if (pass == 1 || t == nullptr || t->GetParent() == nullptr)
            {
                if (!go->IsDestroying())
                {
                    DestroyObjectHighLevel(go);
                    continue;
                }
                // A test left it half destroyed: finish by hand.
                if (t != nullptr)
                    t->SetParentInternal(nullptr);
                while (go->GetComponentCount() > 0)
                {
                    // Working from the end leaves the transform, which MakeObject puts at index 0,
                    // until last. Each component is detached before it is destroyed, which also
                    // shortens the list and lets the loop end.
                    Korvi::Component* c = go->GetComponentPtrAtIndex(go->GetComponentCount() - 1);
                    GameObject::RemoveComponentFromGameObjectInternal(*c);
                    DestroySingleObject(c);
                }
                DestroySingleObject(go);
            }
        }
    RecorderComponent::s_Recording = recording;
}

namespace
{
    typedef std::vector<std::string> Lines;

    // "name type metaflags" of the root's direct fields.
    Lines TopFields(Object& object)
    {
        TypeTree tree;
        GenerateTypeTree(object, tree, 0);
        Lines fields;
        for (TypeTreeIterator i = tree.Root().Children(); !i.IsNull(); i = i.Next())
        {
            char flags[16];
            snprintf(flags, sizeof(flags), "%x", i.GetNode()->m_MetaFlag);
            fields.push_back(std::string(i.Name().c_str()) + " " + i.Type().c_str() + " " + flags);
        }
        return fields;
    }

    // The object is not tracked in m_ObjectIDs; each test that calls this destroys the result
    // itself.
    template<class T>
    T* ProduceObject() { return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)); }
}

// The class IDs are literals, so changing a class's ID fails here even if its constant changes
// along with it. The objects are produced bare, with no fixture or message tables set up.
TEST(GameObjectClasses, TheObjectModelClassesAreProducibleUnderTheirFileNames)
{
    struct Case { ClassIDType id; const char* name; ClassIDType base; };
    const Case cases[] = {{1, "GameObject", 18}, {2, "Component", 18}, {4, "Transform", 2}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.name, Object::ClassIDToString(c.id));
        EXPECT_EQ(c.base, Object::GetSuperClassID(c.id));
        Object* object = Object::Produce(c.id, 0, kMemBaseObject, kCreateObjectDefault);
        // Ends the test before the next line would dereference a null object.
        ASSERT_NE(nullptr, object) << c.name;
        EXPECT_EQ(c.id, object->GetClassID());
        DestroySingleObject(object);
    }
    EXPECT_TRUE(Object::IsDerivedFromClassID(224, 4)) << "RectTransform stays a transform";
}

TEST_F(GameObjectTest, SerializedFormsNameTheFileLayout)
{
    GameObject& go = MakeObject("Hero");
    EXPECT_EQ((Lines{"m_Component vector 10041", "m_Layer unsigned int 0", "m_Name string 8000", "m_Tag UInt16 0", "m_IsActive bool 0"}), TopFields(go));
    Transform& t = go.GetComponentTransform();
    EXPECT_EQ((Lines{"m_GameObject PPtr<GameObject> 10041", "m_LocalRotation Quaternionf 200800", "m_LocalPosition Vector3f 200800",
                     "m_LocalScale Vector3f 200800", "m_Children vector 10041", "m_Father PPtr<Transform> 10001"}),
              TopFields(t));

    TypeTree tree;
    GenerateTypeTree(go, tree, 0);
    // Steps from the root to its first field, m_Component, then down two levels and across to the
    // sibling there, which is the vector's element: a pair of class ID and component pointer.
    TypeTreeIterator pair = tree.Root().Children().Children().Children().Next();
    ASSERT_FALSE(pair.IsNull());
    EXPECT_STREQ("pair", pair.Type().c_str());
    EXPECT_STREQ("first", pair.Children().Name().c_str());
    EXPECT_STREQ("PPtr<Component>", pair.Children().Next().Type().c_str());
}

TEST_F(GameObjectTest, AClassPastTheStoredClassTableIsAComponentAndHearsItsBasesMessages)
{
    // Guards the premise: with an ID inside the table, the checks below would pass without testing
    // anything special.
    ASSERT_GE(int(kHighRecorderClassID), int(Object::kMaxClassIDTable));
    EXPECT_GT(Object::GetMaxClassID(), int(kHighRecorderClassID));
    EXPECT_TRUE(Object::IsClassIDRegistered(kHighRecorderClassID));
    EXPECT_TRUE(Object::IsDerivedFromClassID(kHighRecorderClassID, kComponentClassID));
    EXPECT_TRUE(Object::IsDerivedFromClassID(kHighRecorderClassID, kRecorderClassID));
    // No handler is registered for this class itself. The entry exists because
    // InitializeMessageHandlers adds the handlers of its base, the recorder.
    EXPECT_TRUE(GameObject::GetMessageHandler().HasMessageCallback(kHighRecorderClassID, kLayerChanged.messageID));

    GameObject& go = CreateGameObject("High", "Transform", "HighRecorderComponent", nullptr);
    // The object is not built by MakeObject, so its ID has to be added by hand for DestroyAll to
    // find it.
    m_ObjectIDs.push_back(go.GetInstanceID());
    ASSERT_EQ(2, go.GetComponentCount());
    EXPECT_EQ(int(kHighRecorderClassID), go.GetComponentAtIndex(1).GetClassID());
    TakeLog();
    go.SetLayer(4);
    // The payload is 0, not the layer 4: the handler is registered with parameter type 0, and
    // OnMessage reads a value only for int and object payloads.
    EXPECT_EQ(std::vector<std::string>{"OnLayersChanged:High:0"}, TakeLog({"OnLayersChanged"}));
}

TEST_F(GameObjectTest, StreamedRoundTripsKeepFieldsAndLinks)
{
    Transform& parent = MakeTransform("Parent");
    Transform& child = MakeTransform("Child", &parent);
    GameObject& go = child.GetGameObject();
    go.SetLayer(7);
    go.SetTag(3);
    child.SetLocalPosition(Vector3f(1, 2, 3));
    child.SetLocalScale(Vector3f(2, 2, 2));

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(go, bytes);
    GameObject* copy = ProduceObject<GameObject>();
    ReadObjectFromVector(*copy, bytes);
    EXPECT_STREQ("Child", copy->GetName());
    EXPECT_EQ(7u, copy->GetLayer());
    EXPECT_EQ(3, copy->GetTag());
    EXPECT_TRUE(copy->IsSelfActive());
    ASSERT_EQ(2, copy->GetComponentCount());
    // The copy's list resolves to the live components of the original, not to copies of them. That
    // is why the copy alone is destroyed below, with DestroySingleObject.
    EXPECT_EQ(&child, copy->GetComponentPtrAtIndex(0));
    EXPECT_EQ(4, copy->GetComponentClassIDAtIndex(0));
    EXPECT_EQ(kRecorderClassID, copy->GetComponentClassIDAtIndex(1));
    DestroySingleObject(copy);

    // The live values are written, not the stale serialized copies.
    WriteObjectToVector(child, bytes);
    Transform* transformCopy = ProduceObject<Transform>();
    ReadObjectFromVector(*transformCopy, bytes);
    EXPECT_EQ(Vector3f(1, 2, 3), transformCopy->GetSerializedLocalPosition());
    EXPECT_EQ(Vector3f(2, 2, 2), transformCopy->GetSerializedLocalScale());
    EXPECT_EQ(&parent, transformCopy->GetParent());
    EXPECT_EQ(&go, transformCopy->GetGameObjectPtr());
    // The copy still refers to the live parent, so that link is cleared before the copy is
    // destroyed.
    transformCopy->SetParentInternal(nullptr);
    DestroySingleObject(transformCopy);

    // Copying one live object onto another leaves the links alone.
    GameObject& other = MakeObject("Other");
    CopySerialized(go, other);
    EXPECT_STREQ("Child", other.GetName());
    EXPECT_EQ(2, other.GetComponentCount());
    // Unlike the streamed copy above, the target keeps its own components, and they still point
    // back to it.
    EXPECT_EQ(&other, other.GetComponentPtrAtIndex(0)->GetGameObjectPtr());
}

TEST_F(GameObjectTest, SetLayerRefusesLayersAbove31)
{
    GameObject& go = MakeObject("A");
    TakeLog();
    {
        // The scope limits the capture to the refused call, so the accepted one below runs without
        // it.
        ConsoleCapture console;
        go.SetLayer(32);
        EXPECT_TRUE(console.Contains("A game object can only be in one layer. The layer needs to be in the range [0...31]"));
    }
    // A refused layer changes nothing and sends no message; 32 is the first value refused and 31
    // the last accepted.
    EXPECT_EQ(0u, go.GetLayer());
    EXPECT_TRUE(TakeLog().empty());
    go.SetLayer(31);
    EXPECT_EQ(31u, go.GetLayer());
    EXPECT_EQ((Lines{"OnLayersChanged:A:0"}), TakeLog());
}

TEST_F(GameObjectTest, RemovalIsToldToTheRemainingComponentsOnly)
{
    GameObject& go = MakeObject("A");
    std::string error;
    // The object now holds the transform at 0 and recorders at 1 and 2. Removing index 1 leaves
    // two components, one of them a recorder that can report the removal.
    Korvi::Component* second = AddComponentUnchecked(go, kRecorderClassID, nullptr, &error);
    ASSERT_NE(nullptr, second) << error;
    Korvi::Component* first = go.GetComponentPtrAtIndex(1);
    TakeLog();
    const int removedID = first->GetInstanceID();
    go.RemoveComponentAtIndex(1);
    EXPECT_EQ(nullptr, first->GetGameObjectPtr());
    // Only the recorder left on the object hears it, with the removed one as payload.
    EXPECT_EQ((Lines{"OnDidRemoveComponent:A:" + std::to_string(removedID)}), TakeLog());
    EXPECT_EQ(2, go.GetComponentCount());
    // RemoveComponentAtIndex only detaches the component. It stays alive, which is why its owner
    // could be checked above, and the test must destroy it.
    DestroySingleObject(first);
}

TEST_F(GameObjectTest, ComponentQueriesFollowTheListAndDerivation)
{
    GameObject& go = MakeObject("A");
    AddComponentUnchecked(go, kSilentComponentClassID, nullptr, nullptr);
    EXPECT_EQ(go.GetComponentPtrAtIndex(0), go.QueryComponentTransform());
    EXPECT_EQ(go.GetComponentPtrAtIndex(1), go.QueryComponentImplementation(kRecorderClassID));
    // 2 is the ID of Component, the base of all three entries, so a query by derivation returns
    // the first in the list and the count is 3. The exact-type query finds none, as no entry is a
    // plain Component.
    EXPECT_EQ(go.GetComponentPtrAtIndex(0), go.QueryComponentImplementation(2)) << "the first component";
    EXPECT_EQ(3, go.CountDerivedComponents(2));
    EXPECT_EQ(nullptr, go.QueryComponentExactTypeImplementation(2));
    EXPECT_EQ(-1, go.GetComponentIndex(nullptr));
    std::string error;
    EXPECT_EQ(nullptr, AddComponentUnchecked(go, 4, nullptr, &error));
    EXPECT_EQ("Can't add a Transform component because one is already added.", error);
    EXPECT_EQ(nullptr, AddComponentUnchecked(go, 43, nullptr, &error));
    EXPECT_EQ("Can't add component because the component 'Mesh' can't be produced.", error);
    EXPECT_STREQ("A", go.GetComponentPtrAtIndex(2)->GetName());
    // A component has no name of its own: getting or setting it goes through to the game object,
    // so this renames the object.
    go.GetComponentPtrAtIndex(2)->SetName("B");
    EXPECT_STREQ("B", go.GetName());
}

TEST_F(GameObjectTest, DeactivationGoesDeepestFirstAndActivationAwakesOneBatch)
{
    Transform& root = MakeTransform("Root");
    Transform& child = MakeTransform("Child", &root);
    MakeTransform("Grandchild", &child);
    TakeLog();

    root.GetGameObject().Deactivate();
    EXPECT_EQ((Lines{"Deactivate:Grandchild:0", "Deactivate:Child:0", "Deactivate:Root:0"}), TakeLog({"Deactivate"}));
    // IsActive follows the parents while IsSelfActive is the object's own flag, so deactivating
    // Root changes only the first for Child.
    EXPECT_FALSE(child.GetGameObject().IsActive());
    EXPECT_TRUE(child.GetGameObject().IsSelfActive());

    // The awakes come from one queue after the recursion: at each awake the
    // whole subtree is already active and listed.
    static int s_Listed;
    // The counter is static because the hook is a plain function pointer and its lambda can't
    // capture. It is reset here since a static is initialized only once, even if the test is
    // repeated.
    s_Listed = 0;
    RecorderComponent::s_OnAwake = [](RecorderComponent&) {
        GameObjectManager& m = GetGameObjectManager();
        s_Listed += static_cast<int>(m.m_ActiveNodes.size_slow() + m.m_TaggedNodes.size_slow());
    };
    const int listedBefore = static_cast<int>(GetGameObjectManager().m_ActiveNodes.size_slow());
    root.GetGameObject().Activate();
    // TearDown clears only the message hook, so a test that sets this one takes it down itself.
    RecorderComponent::s_OnAwake = nullptr;
    EXPECT_EQ((Lines{"Awake:Grandchild:8", "Awake:Child:8", "Awake:Root:8"}), TakeLog({"Awake"}));
    // With nothing listed before, three awakes that each see three objects add up to 9. Listing
    // and awaking the objects one at a time would give 1 + 2 + 3 = 6.
    EXPECT_EQ(3 * (listedBefore + 3), s_Listed) << "every awake saw all three objects listed";
}

TEST_F(GameObjectTest, ActivationRulesOfParentsAndAssets)
{
    Transform& root = MakeTransform("Root");
    Transform& child = MakeTransform("Child", &root);
    root.GetGameObject().Deactivate();
    // Root is already inactive, so this only clears Child's own flag, which the activation below
    // sets again.
    child.GetGameObject().Deactivate();
    TakeLog();
    // Under an inactive parent: the flag is set, nothing awakes.
    child.GetGameObject().Activate();
    EXPECT_TRUE(child.GetGameObject().IsSelfActive());
    EXPECT_FALSE(child.GetGameObject().IsActive());
    EXPECT_TRUE(TakeLog({"Awake"}).empty());

    // Objects of asset files are never active.
    GameObject* asset = ProduceObject<GameObject>();
    asset->SetIsPersistent(true);
    asset->SetSelfActive(true);
    EXPECT_TRUE(asset->IsSelfActive());
    EXPECT_FALSE(asset->IsActive());
    EXPECT_TRUE(asset->IsActiveIgnoreImplicitPrefab()) << "the persistent flag is ignored there";
    asset->SetIsPersistent(false);
    DestroySingleObject(asset);

    // Being destroyed blocks activation.
    GameObject& doomed = MakeObject("Doomed");
    doomed.Deactivate();
    doomed.WillDestroyGameObject();
    ConsoleCapture console;
    doomed.Activate();
    EXPECT_TRUE(console.Contains("GameObjects can not be made active when they are being destroyed."));
    EXPECT_FALSE(doomed.IsActive());
    // Its destruction is under way: finish it by hand.
    while (doomed.GetComponentCount() > 0)
    {
        // Same steps as the end of DestroyAll. The ID stays in m_ObjectIDs, but it no longer
        // resolves at teardown and is skipped.
        Korvi::Component* c = doomed.GetComponentPtrAtIndex(doomed.GetComponentCount() - 1);
        GameObject::RemoveComponentFromGameObjectInternal(*c);
        DestroySingleObject(c);
    }
    DestroySingleObject(&doomed);
}

TEST_F(GameObjectTest, ReentrantActivationIsRefused)
{
    GameObject& go = MakeObject("A");
    // A component that, while being deactivated, asks for the same work again.
    RecorderComponent::s_OnDeactivate = [](RecorderComponent& self) { self.GetGameObject().ActivateAwakeRecursively(); };
    ConsoleCapture console;
    go.Deactivate();
    RecorderComponent::s_OnDeactivate = nullptr;
    EXPECT_TRUE(console.Contains("GameObject is already being activated or deactivated."));
    EXPECT_FALSE(go.IsActive());
    EXPECT_FALSE(go.IsActivating());
    // A single event shows that the nested request was turned away before it reached the
    // components again.
    EXPECT_EQ(1u, TakeLog({"Deactivate"}).size());
}

TEST_F(GameObjectTest, ActiveListsFollowTagAndActivity)
{
    GameObject& tagged = MakeObject("Tagged");
    GameObject& plain = MakeObject("Plain");
    GameObjectManager& manager = GetGameObjectManager();
    tagged.SetTag(5);
    // Compares object pointers along the whole list, so it tells which list holds an object, not
    // merely that it is in one.
    auto contains = [](GameObjectManager::GameObjectList& list, GameObject* go) {
        for (GameObjectManager::GameObjectList::iterator i = list.begin(); i != list.end(); ++i)
            if (i->GetData() == go)
                return true;
        return false;
    };
    EXPECT_TRUE(contains(manager.m_TaggedNodes, &tagged));
    EXPECT_FALSE(contains(manager.m_ActiveNodes, &tagged));
    EXPECT_TRUE(contains(manager.m_ActiveNodes, &plain));
    plain.Deactivate();
    // An inactive object is in neither list, and activating it again puts it back into the one its
    // tag calls for.
    EXPECT_FALSE(plain.GetActiveGONode().IsInList());
    plain.Activate();
    EXPECT_TRUE(contains(manager.m_ActiveNodes, &plain));
}

TEST_F(GameObjectTest, SupportedMessagesFollowTheComponents)
{
    GameObject& quiet = MakeObject("Quiet", false);
    Transform& t = quiet.GetComponentTransform();
    // Fetched once and used for every check below, which works because nothing in this test
    // reparents the object or changes its hierarchy.
    const TransformAccess access = t.GetTransformAccess();
    EXPECT_FALSE(TransformInternal::GetMessageInterest(*access.hierarchy, access.index));
    EXPECT_FALSE(quiet.WillHandleMessage(kTransformChanged));
    AddComponentUnchecked(quiet, kRecorderClassID, nullptr, nullptr);
    EXPECT_TRUE(quiet.WillHandleMessage(kTransformChanged));
    EXPECT_EQ(8, quiet.GetSupportedMessages());
    EXPECT_TRUE(TransformInternal::GetMessageInterest(*access.hierarchy, access.index)) << "the slot learns of the new listener";
    Korvi::Component* recorder = quiet.GetComponentPtrAtIndex(1);
    quiet.RemoveComponentAtIndex(1);
    DestroySingleObject(recorder);
    // The mask drops back to 0 with the last listener, so it follows the present components
    // instead of collecting bits.
    EXPECT_EQ(0, quiet.GetSupportedMessages());
    EXPECT_FALSE(TransformInternal::GetMessageInterest(*access.hierarchy, access.index));
}

TEST_F(GameObjectTest, AHandlerDestroyingItsObjectEndsTheMessageWalk)
{
    GameObject& go = MakeObject("Doomed");
    AddComponentUnchecked(go, kRecorderClassID, nullptr, nullptr);
    ASSERT_EQ(3, go.GetComponentCount());
    // Saved beforehand because go refers to a destroyed object once SetLayer returns.
    const int id = go.GetInstanceID();
    // OnMessage logs the event before it calls the hook, so the entry survives even though the
    // recorder is destroyed inside. The name check keeps other messages from starting the
    // destruction again.
    RecorderComponent::s_OnMessage = [](RecorderComponent& self, const char* message) {
        if (strcmp(message, kLayerChanged.messageName) == 0)
            DestroyObjectHighLevel(self.GetGameObjectPtr());
    };
    TakeLog();
    go.SetLayer(3);
    RecorderComponent::s_OnMessage = nullptr;
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    // The first recorder heard the message and destroyed the object; the
    // second, destroyed with it, was never reached.
    EXPECT_EQ(1u, TakeLog({"OnLayersChanged"}).size());
}

// Objects other than the receiver may go while a message is handled: the
// walk looks the receiver up again and, finding it, goes on to its other
// handlers.
TEST_F(GameObjectTest, AHandlerDestroyingAnotherObjectLeavesTheMessageWalkGoing)
{
    GameObject& go = MakeObject("Survivor");
    AddComponentUnchecked(go, kRecorderClassID, nullptr, nullptr);
    ASSERT_EQ(3, go.GetComponentCount());
    static int s_Bystander;
    s_Bystander = MakeObject("Bystander").GetInstanceID();
    // Runs once per recorder. The first call destroys the bystander; the second gets null from the
    // lookup and does nothing.
    RecorderComponent::s_OnMessage = [](RecorderComponent&, const char* message) {
        if (strcmp(message, kLayerChanged.messageName) == 0)
            if (Object* other = Object::IDToPointer(s_Bystander))
                DestroyObjectHighLevel(other);
    };
    TakeLog();
    go.SetLayer(3);
    RecorderComponent::s_OnMessage = nullptr;
    EXPECT_EQ(nullptr, Object::IDToPointer(s_Bystander));
    EXPECT_EQ(2u, TakeLog({"OnLayersChanged"}).size()) << "both recorders heard the message";
}

TEST_F(GameObjectTest, BuildingTheMessageTablesAgainKeepsEveryHandler)
{
    GameObject& go = MakeObject("Twice");
    GameObject::InitializeMessageHandlers();
    GameObject::InitializeMessageHandlers();
    TakeLog();
    go.SetLayer(4);
    // Exactly one entry is expected: had the earlier builds added to the registrations, the
    // handler could be in the table more than once and the change be logged repeatedly.
    EXPECT_EQ((std::vector<std::string>{"OnLayersChanged:Twice:0"}), TakeLog({"OnLayersChanged"}));
    EXPECT_TRUE(go.WillHandleMessage(kTransformChanged)) << "the transform's handlers reach the recorder as before";
    // A handler registered after the first build joins at the next one.
    GameObject::RegisterMessageHandler(kSilentComponentClassID, kLayerChanged, RecorderComponent::OnMessage, 0);
    // The new entry is only looked up, never called: OnMessage casts its receiver to
    // RecorderComponent, so a SilentComponent must not be sent this message. The next SetUp
    // discards the registration along with the tables.
    GameObject::InitializeMessageHandlers();
    EXPECT_TRUE(GameObject::GetMessageHandler().HasMessageCallback(kSilentComponentClassID, kLayerChanged.messageID));
    EXPECT_TRUE(GameObject::GetMessageHandler().HasMessageCallback(kRecorderClassID, kLayerChanged.messageID));
}
