// The awake-from-load queue: the queue of each class, the order of the
// consistency checks and awake calls across queues, script execution order,
// and the persistent manager's pass in ascending instance ID. Objects stand
// in for classes this player does not build by reporting their class ID.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/ScriptExecutionOrder.h"
#include "Runtime/Scripting/SerializationSafeCheck.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

namespace
{
    std::vector<std::string> s_Events;

    // The script component a transfer on this thread is in.
    class TransferSubject : public ScriptingSafeCheckSubject
    {
    public:
        ScriptingClassPtr GetSafeCheckScriptClass() const override { return nullptr; }
        int GetSafeCheckScriptType() const override { return 0; }
        std::string GetSafeCheckScriptClassName() const override { return "Subject"; }
        std::string GetSafeCheckGameObjectName() const override { return "Subject"; }
        int GetSafeCheckInstanceID() const override { return 0; }
    };

    class QueueTestObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(QueueTestObject, EditorExtension, 309, false, false)
    public:
        QueueTestObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        void AwakeFromLoad(AwakeFromLoadMode) override { s_Events.push_back(std::string("awake ") + m_Label); }
        const char* m_Label = "";
    };

    // Reports the class it stands in for.
    class StandIn : public QueueTestObject
    {
    public:
        StandIn(ClassIDType classID, const char* name, int order)
            : QueueTestObject(kMemBaseObject, kCreateObjectDefault), m_StandInClassID(classID), m_Name(name), m_Order(order) {}
        int GetClassIDVirtualInternal() const override { return m_StandInClassID; }
        void CheckConsistency() override { s_Events.push_back(std::string("check ") + m_Name); }
        void AwakeFromLoad(AwakeFromLoadMode mode) override
        {
            s_Events.push_back(std::string("awake ") + m_Name);
            m_Mode = mode;
            m_SawTransfer = ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred() != nullptr;
            if (m_UnloadOnAwake != nullptr)
                UnloadObject(m_UnloadOnAwake);
        }

        ClassIDType m_StandInClassID;
        const char* m_Name;
        int m_Order;
        int m_Mode = -1;
        bool m_SawTransfer = true;
        Object* m_UnloadOnAwake = nullptr;
    };

    int OrderOfStandIn(Object& behaviour) { return static_cast<StandIn&>(behaviour).m_Order; }

    class AwakeFromLoadQueueTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            if (Object::ClassIDToRTTI(QueueTestObject::GetClassIDStatic()) == nullptr)
            {
                QueueTestObject::RegisterClass();
                Object::IsDerivedFromImpl::Init();
            }
            s_Events.clear();
            m_PreviousOrder = SetScriptExecutionOrderFunction(OrderOfStandIn);
        }
        void TearDown() override
        {
            SetScriptExecutionOrderFunction(m_PreviousOrder);
            for (Object* object : m_Objects)
                UnloadObject(object);
        }
        StandIn* Make(ClassIDType classID, const char* name, int order = 0)
        {
            StandIn* object = KORVI_NEW(StandIn, kMemBaseObject)(classID, name, order);
            AllocateAndAssignInstanceID(object);
            m_Objects.push_back(object);
            return object;
        }
        std::vector<Object*> m_Objects;
        ScriptExecutionOrderFunction* m_PreviousOrder = nullptr;
    };
}

TEST_F(AwakeFromLoadQueueTest, EachClassGoesToTheQueueOfItsGroup)
{
    StandIn* any = Make(43, "any");
    struct Case { ClassIDType classID; int queue; const char* what; } cases[] = {
        {129, 0, "PlayerSettings (a game manager)"},
        {1, 1, "GameObject"},
        {4, 2, "Transform"},
        {224, 2, "RectTransform"},
        {89, 3, "Cubemap (a texture)"},
        {48, 4, "Shader"},
        {21, 5, "Material"},
        {156, 6, "TerrainData"},
        {43, 7, "Mesh"},
        {QueueTestObject::GetClassIDStatic(), 7, "an asset of a class unknown to the table"},
        {223, 8, "Canvas (although a component)"},
        {50, 9, "Rigidbody2D"},
        {54, 9, "Rigidbody"},
        {61, 10, "BoxCollider2D"},
        {23, 11, "MeshRenderer"},
        {95, 12, "Animator"},
        {114, 13, "DozuZerorarod"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.queue, AwakeFromLoadQueue::DetermineQueueIndex(c.classID, *any)) << c.what;
}

TEST_F(AwakeFromLoadQueueTest, GameObjectsAndTransformsAreCheckedBeforeAnythingIsAwoken)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    // Added in reverse of the processing order.
    queue.Add(*Make(43, "mesh"));
    queue.Add(*Make(4, "transform"));
    queue.Add(*Make(1, "gameobject"));
    queue.Add(*Make(129, "manager"));
    queue.AwakeFromLoad(kDidLoadFromDisk, true);
    const std::vector<std::string> expected = {
        "check gameobject", "check transform",
        "check manager", "awake manager", "awake gameobject", "awake transform",
        "check mesh", "awake mesh"};
    EXPECT_EQ(expected, s_Events);

    s_Events.clear();
    queue.AwakeFromLoad(kDidLoadFromDisk, false);
    EXPECT_EQ((std::vector<std::string>{"awake manager", "awake gameobject", "awake transform", "awake mesh"}), s_Events);
}

TEST_F(AwakeFromLoadQueueTest, ScriptComponentsAwakeInExecutionOrderThenHigherInstanceIDFirst)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    StandIn* early = Make(114, "late-made order -100", -100);
    StandIn* firstZero = Make(114, "first order 0", 0);
    StandIn* secondZero = Make(114, "second order 0", 0);  // lower (more negative) instance ID
    ASSERT_LT(secondZero->GetInstanceID(), firstZero->GetInstanceID());
    queue.Add(*secondZero);
    queue.Add(*firstZero);
    queue.Add(*early);
    queue.AwakeFromLoad(kDidLoadFromDisk, false);
    EXPECT_EQ((std::vector<std::string>{"awake late-made order -100", "awake first order 0", "awake second order 0"}), s_Events);
}

TEST_F(AwakeFromLoadQueueTest, ThePersistentManagersPassAwakesByAscendingInstanceIDAndSkipsVanishedObjects)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    StandIn* a = Make(43, "a");
    StandIn* b = Make(43, "b");
    StandIn* c = Make(43, "c");
    StandIn* gone = Make(43, "gone");
    StandIn* gameObject = Make(1, "gameobject");
    queue.Add(*a);
    queue.Add(*c);
    queue.Add(*gone);
    queue.Add(*b);
    queue.Add(*gameObject);
    EXPECT_TRUE(queue.IsInQueue(*b));
    EXPECT_FALSE(queue.IsInQueue(*Make(43, "other")));

    dynamic_array<PPtr<Object> > all(kMemTempAlloc);
    queue.ExtractAllObjects(all);
    ASSERT_EQ(5u, all.size());
    EXPECT_EQ(gameObject->GetInstanceID(), all[0].GetInstanceID());  // queue 1 before queue 7
    EXPECT_EQ(a->GetInstanceID(), all[1].GetInstanceID());            // then in item order

    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), gone));
    UnloadObject(gone);
    // Awake calls are not part of a transfer that may be running on the thread.
    TransferSubject subject;
    ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(&subject);
    queue.PersistentManagerAwakeFromLoad();
    EXPECT_EQ(&subject, ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred());
    ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(nullptr);
    EXPECT_FALSE(a->m_SawTransfer);
    // Run-time IDs fall as objects are made: ascending ID is the reverse of
    // making. Game objects (and transforms) read from files are checked
    // before anything awakes.
    EXPECT_EQ((std::vector<std::string>{"check gameobject", "awake gameobject", "awake c", "awake b", "awake a"}), s_Events);
    EXPECT_EQ(AwakeFromLoadQueue::kPersistentManagerAwakeMode, a->m_Mode);
    EXPECT_EQ(3, a->m_Mode);

    queue.Clear();
    all.clear();
    queue.ExtractAllObjects(all);
    EXPECT_TRUE(all.empty());
}

// A queue that has just entered its objects in the ID table knows what their
// IDs name, but only until an entry leaves the table, and only for IDs it
// entered itself: an ID another object holds resolves to that object.
TEST_F(AwakeFromLoadQueueTest, AfterEnteringItsObjectsTheQueueStillMeetsWhatTheirIDsNameNow)
{
    // Made first: the highest ID, awoken after the one that unloads it.
    StandIn* victim = Make(43, "victim");
    StandIn* unloader = Make(43, "unloader");
    StandIn* other = Make(1, "gameobject");
    unloader->m_UnloadOnAwake = victim;
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), victim));
    AwakeFromLoadQueue queue(kMemTempAlloc);
    for (StandIn* object : {victim, unloader, other})
    {
        Object::EraseObjectFromMap(object);
        queue.Add(*object);
    }
    queue.RegisterObjectInstanceIDs();
    ASSERT_EQ(static_cast<Object*>(victim), Object::IDToPointer(victim->GetInstanceID()));
    queue.PersistentManagerAwakeFromLoad();
    EXPECT_EQ((std::vector<std::string>{"check gameobject", "awake gameobject", "awake unloader"}), s_Events);

    // An ID that another object holds in the table.
    s_Events.clear();
    const int id = 0x7FFF0001;
    QueueTestObject* holder = static_cast<QueueTestObject*>(
        Object::Produce(QueueTestObject::GetClassIDStatic(), id, kMemBaseObject, kCreateObjectDefault));
    QueueTestObject* late = static_cast<QueueTestObject*>(
        Object::Produce(QueueTestObject::GetClassIDStatic(), id, kMemBaseObject, kCreateObjectFromNonMainThread));
    ASSERT_NE(nullptr, holder);
    ASSERT_NE(nullptr, late);
    holder->m_Label = "holder";
    late->m_Label = "late";
    m_Objects.push_back(holder);
    AwakeFromLoadQueue taken(kMemTempAlloc);
    taken.Add(*late);
    taken.RegisterObjectInstanceIDs();
    taken.PersistentManagerAwakeFromLoad();
    EXPECT_EQ((std::vector<std::string>{"awake holder"}), s_Events);
    delete_object_internal(late);
}

TEST_F(AwakeFromLoadQueueTest, ObjectsAddedTogetherGoToTheirGroupsQueuesInTheOrderGiven)
{
    // Runs of one class and classes mixed: each object lands where adding it
    // alone puts it, in the order the batch gave.
    std::vector<Object*> batch = {Make(43, "mesh 1"), Make(43, "mesh 2"), Make(1, "gameobject"), Make(4, "transform"),
                                  Make(43, "mesh 3"), Make(129, "manager"), Make(4, "transform 2")};
    AwakeFromLoadQueue together(kMemTempAlloc);
    together.Add(batch.data(), batch.size());
    AwakeFromLoadQueue alone(kMemTempAlloc);
    for (Object* object : batch)
        alone.Add(*object);
    for (int q = 0; q < AwakeFromLoadQueue::kMaxQueues; q++)
    {
        std::vector<int> expected, actual;
        for (const AwakeFromLoadQueue::Item& item : alone.GetQueue(q))
            expected.push_back(item.objectPPtr.GetInstanceID());
        for (const AwakeFromLoadQueue::Item& item : together.GetQueue(q))
        {
            actual.push_back(item.objectPPtr.GetInstanceID());
            EXPECT_EQ(item.objectPPtr.GetInstanceID(), item.registerObjectPtr->GetInstanceID());
            EXPECT_EQ(item.registerObjectPtr->GetClassID(), item.classID);
        }
        EXPECT_EQ(expected, actual) << "queue " << q;
    }
    EXPECT_EQ(3u, together.GetQueue(AwakeFromLoadQueue::kAssetQueue).size());
    together.Add(batch.data(), 0);
    EXPECT_EQ(3u, together.GetQueue(AwakeFromLoadQueue::kAssetQueue).size());
}
