// Collision filtering and reports: the filter shader's decision table and
// the wheel pre-filter's rules on hand-made filter words; recording of kit
// reports given to the manager directly (point cap, impulses, deleted actors
// and shapes); dispatch order and recipients seen by a recorder component;
// then bodies on the simulation back-end through fixed steps: resting
// contacts, triggers, ignored pairs and bouncy materials.
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Dynamics/PhysicsConversions.h"

using namespace korvipx;

namespace
{
// A component that logs the physics messages its game object receives:
// "<message> <object> <detail>", detail being the other collider's game
// object for triggers and "side<n> <count>" for collisions.
class ReportRecorder : public Korvi::Component
{
    // The number 308 is the class ID that ties the recorder together: the handler registrations
    // below and the environment's registration callback use the same number, so it must change in
    // all of them at once.
    REGISTER_DERIVED_CLASS(ReportRecorder, Korvi::Component, 308, false, false)
public:
    ReportRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    // As a script handling the collision messages would say (bit 0 stay,
    // bit 1 enter and exit, bit 9 trigger stay).
    int CalculateSupportedMessages() override { return s_Supported; }
    // One mask for all recorders, because it is static. Tests that want trigger stays set it to 3
    // | 0x200 before they add a recorder.
    static int s_Supported;

    // Two loops are needed because the payloads differ: trigger messages are registered with the
    // Collider class ID and contact messages with the Collision parameter. Each handler reads its
    // data as the type registered here, so pairing a message with the wrong handler would
    // reinterpret the pointer.
    static void InitializeClass()
    {
        for (const MessageIdentifier* m : {&kEnterTrigger, &kExitTrigger, &kStayTrigger})
            GameObject::RegisterMessageHandler(308, *m, &OnTrigger, Collider::GetClassIDStatic());
        for (const MessageIdentifier* m : {&kEnterContact, &kExitContact, &kStayContact})
            GameObject::RegisterMessageHandler(308, *m, &OnCollision, kMessageParameterCollision);
    }
    static void OnTrigger(void* receiver, int messageID, MessageData& data)
    {
        // The cast holds because the handler is registered under class 308 alone, so the receiver
        // is a recorder.
        ReportRecorder& self = *static_cast<ReportRecorder*>(receiver);
        Collider* other = data.GetData<Collider>();
        // The entry is written before the hook runs, so a hook that tries to destroy the object
        // can't lose the message that called it.
        s_Log.push_back(std::string(GameObject::GetMessageHandler().MessageIDToName(messageID)) + " " + self.GetGameObject().GetName() +
                        " " + (other != nullptr ? other->GetGameObject().GetName() : "null"));
        if (s_OnMessage)
            s_OnMessage(self);
    }
    static void OnCollision(void* receiver, int messageID, MessageData& data)
    {
        ReportRecorder& self = *static_cast<ReportRecorder*>(receiver);
        const Collision& collision = *data.GetData<Collision>();
        // The side is read from the record while it is being delivered. One record goes out to
        // both sides, so the same Collision gives "side0" in one entry and "side1" in the next.
        s_Log.push_back(std::string(GameObject::GetMessageHandler().MessageIDToName(messageID)) + " " + self.GetGameObject().GetName() +
                        " side" + std::to_string(collision.side ? 1 : 0) + " " + std::to_string(collision.contactCount));
        if (s_OnMessage)
            s_OnMessage(self);
    }
    // One log for all recorders, so the order of its entries is the order of dispatch across
    // objects, which tests compare as a whole.
    static std::vector<std::string> s_Log;
    // A plain function pointer, so a test can only install a lambda without captures; what it
    // needs must come from the recorder passed in.
    static void (*s_OnMessage)(ReportRecorder& self);
};
std::vector<std::string> ReportRecorder::s_Log;
int ReportRecorder::s_Supported = 3;
void (*ReportRecorder::s_OnMessage)(ReportRecorder&) = nullptr;

// Registers the recorder before the engine starts, so that its handlers are
// in the tables the physics tests build once.
class ReportRecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(308, &ReportRecorder::RegisterClass, &ReportRecorder::InitializeClass, nullptr, nullptr);
    }
};
// Runs during static initialisation, before the tests start. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
testing::Environment* const s_ReportRecorderEnvironment = testing::AddGlobalTestEnvironment(new ReportRecorderEnvironment);

// Matches by prefix, so the text given decides how wide the count is: "OnCollision" takes in
// enter, stay and exit, while "OnTriggerEnter Ball Zone" fixes both objects. Names that begin
// alike would be counted together.
size_t Count(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
}

// --- Filter shader and wheel pre-filter ---

PxFilterData Words(PxU32 word0, const Collider* collider, PxU32 word2)
{
    // Words 1 and 3 carry the collider's pointer in two parts; with no collider they stay zero.
    // Word 0 takes the layer in its low bits and word 2 the shape's kind and state bits.
    PxFilterData data(word0, 0, word2, 0);
    if (collider != nullptr)
        collider->SelfPointerToWords(data.word1, data.word3);
    return data;
}

using CollisionFilter = PhysicsTest;

TEST_F(CollisionFilter, IgnoredOrDisabledPairsAreSuppressedWithTheirFlagsUntouched)
{
    Collider& a = *MakeObject("A", "BoxCollider").QueryComponent<Collider>();
    Collider& b = *MakeObject("B", "BoxCollider").QueryComponent<Collider>();
    // Layers 3 and 4 serve the first row only. The second row puts both colliders on layer 0, so
    // that only their own ignore list can suppress the pair.
    manager->IgnoreCollision(3, 4, true);
    manager->IgnoreCollision(a, b, true);
    struct { PxFilterData d0, d1; } cases[] = {
        {Words(3, nullptr, 2), Words(4, nullptr, 1)},   // the layer matrix
        {Words(0, &a, 2), Words(0, &b, 1)},             // the colliders' lists
        {Words(0, nullptr, 2 | 16), Words(0, nullptr, 1)},  // disabled
        {Words(0, nullptr, 2), Words(0, nullptr, 1 | 16)},
    };
    for (auto& c : cases)
    {
        // Set anew for each row to a pattern the filter would not leave by chance, so any write to
        // the flags of a suppressed pair shows.
        PxPairFlags flags = 0x1234;
        EXPECT_EQ(_SimulationFilterShader(0, c.d0, 0, c.d1, flags, nullptr, 0), PxFilterFlag::eSUPPRESS);
        EXPECT_EQ(flags, 0x1234);
    }
}

TEST_F(CollisionFilter, PairFlagsComeFromTheReportWordsTheTriggerAndContinuousDetection)
{
    // The wanted report flags sit in word 0 above the low eight bits. 0x21C includes touch found
    // 4, persists 8 and lost 0x10; 0x214 is the same without persists, so it asks for no stays.
    const PxU32 stay = 0x21C << 8, enterExit = 0x214 << 8;
    const PxU32 trigger = PxFilterObjectFlag::eTRIGGER;
    // Each row gives attributes, word 0 and word 2 of both shapes, then the expected flags. In the
    // second row the requests are joined, 0x21C | 0x214 = 0x21C, and with 0x401 make 0x61D; the 7
    // in the low bits leaves no trace. A trigger pair gets its reports without 0x401. Word 2 ends
    // in 1 for a static shape and 2 for a dynamic one, and the last row puts the static shape
    // first to show that the order of the shapes does not matter.
    struct { PxU32 attr0, w00, w20, attr1, w01, w21, flags; } cases[] = {
        {0, 0, 2, 0, 0, 1, 0x401},
        {0, stay | 7, 2, 0, enterExit, 1, 0x21C | 0x401},
        {trigger, 0, 1, 0, enterExit, 2, 0x214 | 0x14},
        // Continuous mode 1 (bit 4) against a static shape, not a dynamic one.
        {0, 0, 4 | 2, 0, 0, 1, 0x401 | 0x801},
        {0, 0, 4 | 2, 0, 0, 2, 0x401},
        // Mode 2 (4 | 8) against both.
        {0, 0, 12 | 2, 0, 0, 2, 0x401 | 0x801},
        {0, 0, 2, 0, 0, 12 | 2, 0x401 | 0x801},
        {0, 0, 1, 0, 0, 4 | 2, 0x401 | 0x801},
    };
    for (auto& c : cases)
    {
        PxPairFlags flags = 0;
        // The constant block is null with size 0: the decision rests on the attributes and filter
        // words alone.
        EXPECT_EQ(_SimulationFilterShader(c.attr0, PxFilterData(c.w00, 0, c.w20, 0), c.attr1, PxFilterData(c.w01, 0, c.w21, 0), flags, nullptr, 0),
                  PxFilterFlag::eDEFAULT);
        EXPECT_EQ(flags, c.flags) << std::hex << c.w20 << " " << c.w21;
    }
}

TEST_F(CollisionFilter, TheWheelPreFilterFollowsItsFiveRulesInOrder)
{
    Collider& wheelOwner = *MakeObject("Car", "BoxCollider").QueryComponent<Collider>();
    Collider& ground = *MakeObject("Ground", "BoxCollider").QueryComponent<Collider>();
    Collider& trigger = *MakeObject("Zone", "BoxCollider").QueryComponent<Collider>();
    trigger.SetIsTrigger(true);
    Collider& ignored = *MakeObject("Ghost", "BoxCollider").QueryComponent<Collider>();
    // The wheel's collider and the ignored one share layer 0, so the row using them can only be
    // refused by the colliders' list, while layer 9 is used only by the row for the layer matrix.
    manager->IgnoreCollision(wheelOwner, ignored, true);
    manager->IgnoreCollision(0, 9, true);
    // The upper half of word 2 tells whose shape it is. The wheel carries 1 there: an object that
    // also carries 1 is passed over, and the last row, with 2, is the only one that blocks the
    // ray.
    const PxFilterData wheel = Words(0, &wheelOwner, 1u << 16);
    struct { PxFilterData query, object; PxQueryHitType::Enum hit; } cases[] = {
        {wheel, Words(0, &ground, 1u << 16), PxQueryHitType::eNONE},      // the vehicle's own shape
        {Words(0, nullptr, 0), Words(0, &ground, 0), PxQueryHitType::eNONE},  // no collider behind the ray
        {wheel, Words(0, &trigger, 0), PxQueryHitType::eNONE},
        {wheel, Words(9, &ground, 0), PxQueryHitType::eNONE},             // layers ignored
        {wheel, Words(0, &ignored, 0), PxQueryHitType::eNONE},            // colliders ignored
        {wheel, Words(0, &ground, 16), PxQueryHitType::eNONE},            // disabled
        {wheel, Words(0, &ground, 2u << 16), PxQueryHitType::eBLOCK},
    };
    for (auto& c : cases)
    {
        PxHitFlags flags = 0;
        // The actor is null, so the pre-filter has to decide from the two sets of filter words.
        EXPECT_EQ(WheelRaycastPreFilter(c.query, c.object, nullptr, 0, flags), c.hit);
    }
}

// --- Recording and dispatch ---

class CollisionReports : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // The recorder's state is static and outlives a test, so it is reset on both ends: a test
        // that stops at a failed ASSERT still leaves nothing for the next one.
        ReportRecorder::s_Log.clear();
        ReportRecorder::s_OnMessage = nullptr;
        ReportRecorder::s_Supported = 3;
    }
    void TearDown() override
    {
        ReportRecorder::s_Supported = 3;
        // The hook goes before the base fixture tears down, so no message sent from there can run
        // a test's lambda.
        ReportRecorder::s_OnMessage = nullptr;
        ReportRecorder::s_Log.clear();
        PhysicsTest::TearDown();
    }
    // Makes an object with a collider and a recorder but no Rigidbody. Bodies made with MakeBody
    // have no recorder until a test adds one, which is how tests choose who is heard.
    Collider& MakeCollider(const char* name, const char* type = "BoxCollider")
    {
        GameObject& gameObject = MakeObject(name, type);
        std::string error;
        EXPECT_NE(AddComponent(gameObject, "ReportRecorder", &error), nullptr) << error;
        return *gameObject.QueryComponent<Collider>();
    }
    static const std::vector<std::string>& Log() { return ReportRecorder::s_Log; }
    // A listening trigger box "Zone" of the size at the origin.
    Collider& MakeTriggerZone(const Vector3f& size)
    {
        Collider& zone = MakeCollider("Zone");
        zone.SetIsTrigger(true);
        // The cast relies on MakeCollider's default type, BoxCollider.
        static_cast<BoxCollider&>(zone).SetSize(size);
        return zone;
    }
};

TEST_F(CollisionReports, ContactsKeepSixteenPointsAndSumImpulsesOnlyWhenDelivered)
{
    Rigidbody& body = MakeBody("Body", Vector3f(0, 3, 0), "BoxCollider");
    Collider& box = *body.GetGameObject().QueryComponent<Collider>();
    Collider& ground = MakeCollider("Ground");
    // Twenty points are four more than a Collision can hold, which forces the cap.
    std::vector<PxContactPairPoint> points(20);
    for (size_t i = 0; i < points.size(); i++)
    {
        points[i].position = PxVec3(float(i), 0, 0);
        points[i].impulse = PxVec3(0, 1, 0);
        points[i].separation = -0.01f;
    }
    PxContactPairHeader header;
    header.actors[0] = body.GetActor();
    // The ground has no Rigidbody, so its actor is reached through its shape, and the record's
    // owner1 is expected to be null.
    header.actors[1] = ground.GetShape()->getActor();
    PxContactPair pairs[2];
    for (PxContactPair& pair : pairs)
    {
        pair.shapes[0] = box.GetShape();
        pair.shapes[1] = ground.GetShape();
        pair.events = PxPairFlag::eNOTIFY_TOUCH_FOUND;
        // Both pairs borrow the same array, so the vector must outlive each onContact call that is
        // given them.
        pair.points = points.data();
        pair.contactCount = static_cast<PxU16>(points.size());
    }
    // Both pairs point at the same impulses, but only this one is flagged as having them; the
    // second must report zero rather than read values the kit did not announce.
    pairs[0].flags = PxContactPairFlag::eINTERNAL_HAS_IMPULSES;
    // Set before onContact, which records the relative velocity: (0, -2, 0) for the body minus
    // zero for the static ground.
    body.GetActor()->setLinearVelocity(PxVec3(0, -2, 0));
    manager->onContact(header, pairs, 2);
    const dynamic_array<Collision>& recorded = manager->GetRecordedCollisions();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].contactCount, 16u);
    // Slot 15 is the last, and holds the point made with i = 15; points 16 to 19 are dropped.
    EXPECT_EQ(recorded[0].contacts[15].point, Vector3f(15, 0, 0));
    // Each point pushes with (0, 1, 0), so 16 means that only the kept points are summed, not all
    // 20.
    EXPECT_EQ(recorded[0].impulse, Vector3f(0, 16, 0));
    EXPECT_EQ(recorded[1].impulse, Vector3f::zero);
    EXPECT_EQ(recorded[0].owner0, &body);
    EXPECT_EQ(recorded[0].owner1, nullptr);
    EXPECT_EQ(recorded[0].collider1, &ground);
    EXPECT_EQ(recorded[0].relativeVelocity, Vector3f(0, -2, 0));

    // Deleted actors drop the report; removed shapes drop the pair.
    header.flags = PxContactPairHeaderFlag::eREMOVED_ACTOR_1;
    manager->onContact(header, pairs, 1);
    // Cleared so that the next call can only be refused because of its removed shape, not because
    // of the removed actor.
    header.flags = 0;
    pairs[0].flags = PxContactPairFlag::eREMOVED_SHAPE_0;
    manager->onContact(header, pairs, 1);
    EXPECT_EQ(manager->GetRecordedCollisions().size(), 2u);

    // Dispatch also empties the records, so the two refused reports above have to be checked for
    // before it.
    manager->ProcessRecordedReports();
    EXPECT_TRUE(manager->GetRecordedCollisions().empty());
    // Both records: side 0 is the body (no recorder there), side 1 the ground.
    EXPECT_EQ(Log(), (std::vector<std::string>{"OnCollisionEnter Ground side1 16", "OnCollisionEnter Ground side1 16"}));
}

TEST_F(CollisionReports, EnterGoesBeforeExitAndSideZeroBeforeSideOne)
{
    Collider& a = MakeCollider("A");
    Collider& b = MakeCollider("B");
    PxContactPairHeader header;
    header.actors[0] = a.GetShape()->getActor();
    header.actors[1] = b.GetShape()->getActor();
    PxContactPair pair;
    pair.shapes[0] = a.GetShape();
    pair.shapes[1] = b.GetShape();
    // One pair with all three touch bits gives one record and six messages. The expected order,
    // enter, exit, then stay, is thus the dispatcher's own and not that of the recording.
    pair.events = PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST | PxPairFlag::eNOTIFY_TOUCH_PERSISTS;
    manager->onContact(header, &pair, 1);
    manager->ProcessRecordedReports();
    // No points were given to the pair, hence the count of 0 in each entry.
    EXPECT_EQ(Log(), (std::vector<std::string>{"OnCollisionEnter A side0 0", "OnCollisionEnter B side1 0", "OnCollisionExit A side0 0",
                                               "OnCollisionExit B side1 0", "OnCollisionStay A side0 0", "OnCollisionStay B side1 0"}));
}

TEST_F(CollisionReports, TriggersGoFirstAndReachTheFourRecipients)
{
    // The trigger has a body on its parent; the other collider is a
    // non-trigger child of a body.
    Rigidbody& triggerBody = MakeBody("TriggerBody");
    AddComponent(triggerBody.GetGameObject(), "ReportRecorder");
    Collider& trigger = MakeCollider("Trigger");
    // Putting the collider under a body's transform makes it part of that body; the asserts below
    // check this first, since the expected recipients depend on it.
    trigger.GetComponentTransform().SetParent(&triggerBody.GetTransform());
    trigger.SetIsTrigger(true);
    Rigidbody& otherBody = MakeBody("OtherBody", Vector3f(5, 0, 0));
    AddComponent(otherBody.GetGameObject(), "ReportRecorder");
    Collider& other = MakeCollider("Other");
    other.GetComponentTransform().SetParent(&otherBody.GetTransform());
    ASSERT_EQ(trigger.GetRigidbody(), &triggerBody);
    ASSERT_EQ(other.GetRigidbody(), &otherBody);

    PxContactPairHeader header;
    header.actors[0] = otherBody.GetActor();
    header.actors[1] = triggerBody.GetActor();
    PxContactPair pair;
    pair.shapes[0] = other.GetShape();
    pair.shapes[1] = trigger.GetShape();
    pair.events = PxPairFlag::eNOTIFY_TOUCH_FOUND;
    // The contact is recorded before the trigger on purpose: the trigger messages still come first
    // in the log.
    manager->onContact(header, &pair, 1);
    PxTriggerPair enter;
    enter.triggerShape = trigger.GetShape();
    enter.otherShape = other.GetShape();
    enter.status = PxPairFlag::eNOTIFY_TOUCH_FOUND;
    manager->onTrigger(&enter, 1);
    manager->ProcessRecordedReports();
    // Three recipients for an enter: the trigger, the other collider's body and the trigger's
    // body. "Other" itself is left out because it is a non-trigger child of a body. Collision
    // messages go to the bodies and not to the child objects holding the colliders.
    EXPECT_EQ(Log(), (std::vector<std::string>{"OnTriggerEnter Trigger Other", "OnTriggerEnter OtherBody Trigger", "OnTriggerEnter TriggerBody Other",
                                               "OnCollisionEnter OtherBody side0 0", "OnCollisionEnter TriggerBody side1 0"}));
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 1u) << "nobody wants stays";

    // A trigger child is told too.
    ReportRecorder::s_Log.clear();
    // With the other collider a trigger too, it becomes the fourth recipient, so the exit below is
    // told four times where the enter was told three.
    other.SetIsTrigger(true);
    // Copied from the enter so that it names the same two shapes, the key under which the pair was
    // stored.
    PxTriggerPair exit = enter;
    exit.status = PxPairFlag::eNOTIFY_TOUCH_LOST;
    manager->onTrigger(&exit, 1);
    manager->ProcessRecordedReports();
    // Runs after dispatch, since the exit only marked the entry and the map may not lose it while
    // messages go out.
    manager->ExecuteDeferredTriggerErase();
    EXPECT_EQ(Count(Log(), "OnTriggerExit"), 4u);
    EXPECT_EQ(Count(Log(), "OnTriggerExit Other Trigger"), 1u);
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 0u);
}

TEST_F(CollisionReports, DeletedTriggerShapesTakeTheirCollidersFromTheSets)
{
    Collider& trigger = MakeCollider("Trigger");
    trigger.SetIsTrigger(true);
    Collider& other = MakeCollider("Other");
    PxTriggerPair pair;
    pair.triggerShape = trigger.GetShape();
    pair.otherShape = other.GetShape();
    // The colliders can't be read from a deleted shape, so they have to come from a stored pair.
    // With both sets empty there is nothing to look up, and the report is skipped.
    pair.flags = PxTriggerPairFlag::eREMOVED_SHAPE_OTHER;
    manager->onTrigger(&pair, 1);
    EXPECT_TRUE(manager->GetRecordedTriggers().empty()) << "in neither set: skipped";

    TriggerStayState state;
    state.trigger = &trigger;
    state.other = &other;
    // Stored by hand, as an enter would have left it; now the same removed shape can be traced
    // back to its collider.
    manager->GetTriggerPairStates().set(ShapePair(pair.triggerShape, pair.otherShape), state);
    pair.triggerShape = nullptr;  // the kit may hand over a shape it no longer knows
    pair.triggerShape = trigger.GetShape();
    pair.status = PxPairFlag::eNOTIFY_TOUCH_LOST;
    manager->onTrigger(&pair, 1);
    ASSERT_EQ(manager->GetRecordedTriggers().size(), 1u);
    EXPECT_EQ(manager->GetRecordedTriggers()[0].other, &other);
    // The size counts live entries, so it is 0 as soon as the entry is marked, though the entry
    // stays in the map until the deferred erase.
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 0u) << "marked for erasure";
    manager->ProcessRecordedReports();
    // Here "Other" is told itself, because it has no body to be told in its place.
    EXPECT_EQ(Log(), (std::vector<std::string>{"OnTriggerExit Trigger Other", "OnTriggerExit Other Trigger"}));
}

TEST_F(CollisionReports, ImmediateDestructionIsRefusedWhileReportsGoOut)
{
    Collider& trigger = MakeCollider("Trigger");
    trigger.SetIsTrigger(true);
    Collider& a = MakeCollider("A");
    Collider& b = MakeCollider("B");
    PxTriggerPair pairs[2];
    pairs[0].triggerShape = pairs[1].triggerShape = trigger.GetShape();
    pairs[0].otherShape = a.GetShape();
    pairs[1].otherShape = b.GetShape();
    // Runs for each recorder that gets a message, but only "Trigger" tries to destroy itself. Its
    // first message comes from the first record, so the second record would hold a dead collider
    // if the destruction went through.
    ReportRecorder::s_OnMessage = [](ReportRecorder& self) {
        EXPECT_TRUE(GetDisableImmediateDestruction());
        if (std::string(self.GetGameObject().GetName()) == "Trigger")
            DestroyObjectHighLevel(&self.GetGameObject());
    };
    LogCapture log;
    manager->onTrigger(pairs, 2);
    manager->ProcessRecordedReports();
    // Removed before the checks, so that nothing after the dispatch can run the lambda again.
    ReportRecorder::s_OnMessage = nullptr;
    // The ban covers only the dispatch; if it stayed on, later destruction in the process would be
    // refused too.
    EXPECT_FALSE(GetDisableImmediateDestruction());
    EXPECT_NE(log.Text().find("Destroying GameObjects immediately is not permitted during physics trigger/contact"), std::string::npos);
    // Two entries show that the trigger was alive for both records.
    EXPECT_EQ(Count(Log(), "OnTriggerEnter Trigger"), 2u) << "the second record still reached the trigger";
    EXPECT_EQ(Count(Log(), "OnTriggerEnter A"), 1u);
    EXPECT_EQ(Count(Log(), "OnTriggerEnter B"), 1u);
}

TEST_F(CollisionReports, DisabledOrDestroyedCollidersAndBodiesLeaveTheTriggerSets)
{
    Collider& trigger = MakeCollider("Trigger");
    trigger.SetIsTrigger(true);
    Collider& a = MakeCollider("A");
    Rigidbody& body = MakeBody("Body", Vector3f(3, 0, 0), "SphereCollider");
    Collider& b = *body.GetGameObject().QueryComponent<Collider>();
    for (Collider* other : {&a, &b})
    {
        TriggerStayState state;
        state.trigger = &trigger;
        state.other = other;
        manager->GetTriggerPairStates().set(ShapePair(trigger.GetShape(), other->GetShape()), state);
    }
    ASSERT_EQ(manager->GetTriggerPairStates().size(), 2u);
    // Switching a collider off marks the pairs it is part of, even as the other side of the
    // trigger, so the count falls from 2 to 1 without a step.
    a.SetEnabled(false);
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 1u);
    // The pointer is taken first, since the body goes with its game object and can't be asked for
    // it afterwards.
    GameObject* bodyObject = &body.GetGameObject();
    // The object leaves the fixture's list before it is destroyed here, so the list keeps no
    // dangling pointer.
    m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), bodyObject), m_Objects.end());
    DestroyObjectHighLevel(bodyObject, true);
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 0u);
    manager->ExecuteDeferredTriggerErase();
    // The list of marked pairs must be emptied along with the map, or it would grow and name
    // shapes that are gone.
    EXPECT_EQ(manager->GetTriggerPairStates().pendingEraseCount(), 0u);
}

// --- Through fixed steps on the simulation ---

TEST_F(CollisionReports, ADroppedCubeEntersOnceStaysWhileRestingAndExitsWhenLifted)
{
    Collider& ground = MakeCollider("Ground");
    static_cast<BoxCollider&>(ground).SetSize(Vector3f(20, 1, 20));
    // The box is 1 high and centred at -0.5, which puts its top at y = 0. A cube of half height
    // 0.5 therefore rests at y = 0.5.
    ground.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
    Rigidbody& cube = MakeBody("Cube", Vector3f(0, 3, 0), "BoxCollider");
    AddComponent(cube.GetGameObject(), "ReportRecorder");
    int steps = 0;
    // Ends early once the body sleeps. 150 steps stand for 3 s, so a step is 0.02 s.
    for (; steps < 150 && !cube.IsSleeping(); steps++)
        FixedStep();
    EXPECT_LT(steps, 150) << "asleep within 3 s";
    EXPECT_NEAR(cube.GetTransform().GetPosition().y, 0.5f, 0.01f);
    // Counted over the whole fall and rest: a contact that flickered while the cube settled would
    // give a second enter.
    EXPECT_EQ(Count(Log(), "OnCollisionEnter Cube"), 1u);
    EXPECT_EQ(Count(Log(), "OnCollisionEnter Ground"), 1u);
    EXPECT_GT(Count(Log(), "OnCollisionStay Cube"), 5u);
    EXPECT_EQ(Count(Log(), "OnCollisionExit"), 0u);

    // Moves the cube far off the ground and stops it, so the pair must end by itself; two steps
    // are allowed for the exit to arrive.
    cube.SetPosition(Vector3f(0, 5, 0));
    cube.SetVelocity(Vector3f(0, 0, 0));
    FixedStep();
    FixedStep();
    EXPECT_EQ(Count(Log(), "OnCollisionExit Cube"), 1u);
    EXPECT_EQ(Count(Log(), "OnCollisionExit Ground"), 1u);
}

TEST_F(CollisionReports, ABodyFallingThroughATriggerGetsEnterStaysAndExit)
{
    // Adds bit 9, trigger stay, which puts the pair in the stay set instead of the pair set.
    ReportRecorder::s_Supported = 3 | 0x200;
    MakeTriggerZone(Vector3f(4, 1, 4));
    Rigidbody& ball = MakeBody("Ball", Vector3f(0, 2, 0), "SphereCollider");
    AddComponent(ball.GetGameObject(), "ReportRecorder");
    for (int i = 0; i < 60; i++)
        FixedStep();
    EXPECT_LT(ball.GetTransform().GetPosition().y, -2.0f) << "a trigger does not hold the ball";
    EXPECT_EQ(Count(Log(), "OnTriggerEnter Ball Zone"), 1u);
    EXPECT_EQ(Count(Log(), "OnTriggerEnter Zone Ball"), 1u);
    EXPECT_GE(Count(Log(), "OnTriggerStay Ball Zone"), 1u);
    EXPECT_EQ(Count(Log(), "OnTriggerExit Ball Zone"), 1u);
    const auto enter = std::find(Log().begin(), Log().end(), "OnTriggerEnter Ball Zone");
    const auto exit = std::find(Log().begin(), Log().end(), "OnTriggerExit Ball Zone");
    // Both iterators come from the same unchanged log. A missing exit would give end() and still
    // pass this line, so the counts above are what prove that it is there.
    EXPECT_LT(enter, exit);
    EXPECT_EQ(manager->GetTriggerStayStates().size(), 0u);
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 0u);
}

TEST_F(CollisionReports, IgnoredLayersAndCollidersLetABodyPassThrough)
{
    for (int byLayer = 0; byLayer < 2; byLayer++)
    {
        Collider& floor = MakeCollider("Floor");
        static_cast<BoxCollider&>(floor).SetSize(Vector3f(10, 1, 10));
        // The second pass works 20 units away, because the first pass's floor and body are still
        // in the scene.
        floor.GetComponentTransform().SetPosition(Vector3f(20.0f * byLayer, -0.5f, 0));
        Rigidbody& body = MakeBody("Body", Vector3f(20.0f * byLayer, 2, 0), "BoxCollider");
        Collider& box = *body.GetGameObject().QueryComponent<Collider>();
        if (byLayer)
        {
            body.GetGameObject().SetLayer(8);
            box.SetupLayer();
            // The floor stays on layer 0, so layers 0 and 8 are exactly the pair being tested.
            manager->IgnoreCollision(0, 8, true);
        }
        else
            manager->IgnoreCollision(box, floor, true);
        for (int i = 0; i < 60; i++)
            FixedStep();
        // The floor reaches from y = 0 down to -1, so a body below -3 has passed right through it.
        EXPECT_LT(body.GetTransform().GetPosition().y, -3.0f) << byLayer;
        EXPECT_EQ(Count(Log(), "OnCollision"), 0u);
        manager->IgnoreCollision(0, 8, false);
    }
}

TEST_F(CollisionReports, IgnoringTheColliderABodySleepsOnWakesItAndItFalls)
{
    Collider& floor = MakeCollider("Floor");
    static_cast<BoxCollider&>(floor).SetSize(Vector3f(10, 1, 10));
    floor.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
    Rigidbody& ball = MakeBody("Ball", Vector3f(0, 0.5f, 0), "SphereCollider");
    int steps = 0;
    for (; steps < 500 && !ball.IsSleeping(); steps++)
        FixedStep();
    // A fatal check: if the ball were still awake it would fall anyway, and the test would say
    // nothing about waking.
    ASSERT_TRUE(ball.IsSleeping());
    manager->IgnoreCollision(*ball.GetGameObject().QueryComponent<Collider>(), floor, true);
    for (int i = 0; i < 5; i++)
        FixedStep();
    // The ball rests at 0.5, and five steps are enough to drop it by more than the 0.05 asked for.
    EXPECT_LT(ball.GetTransform().GetPosition().y, 0.45f) << "the ball stayed asleep on the floor it ignores";
}

// A kinematic mover through a static trigger, and a kinematic trigger
// through a static collider, are told as a falling body is.
TEST_F(CollisionReports, KinematicBodiesEnterAndLeaveStaticTriggers)
{
    for (int moverIsTrigger = 0; moverIsTrigger < 2; moverIsTrigger++)
    {
        ReportRecorder::s_Log.clear();
        Collider& zone = MakeCollider("Zone");
        zone.SetIsTrigger(moverIsTrigger == 0);
        zone.GetComponentTransform().SetPosition(Vector3f(40.0f * moverIsTrigger, 0, 0));
        Rigidbody& mover = MakeBody("Mover", Vector3f(40.0f * moverIsTrigger - 4, 0, 0), "SphereCollider");
        AddComponent(mover.GetGameObject(), "ReportRecorder");
        mover.SetIsKinematic(true);
        // Exactly one of the two is a trigger in each pass: the zone in the first, the mover in
        // the second.
        mover.GetGameObject().QueryComponent<Collider>()->SetIsTrigger(moverIsTrigger == 1);
        for (int i = 1; i <= 80; i++)
        {
            // The target is worked out from the start each time, not added up. In the first pass
            // it runs from -3.9 to 4, so a ball of radius 0.5 touches the zone, which reaches from
            // -0.5 to 0.5, between about x = -1 and x = 1, well inside the 80 steps.
            mover.MovePosition(Vector3f(40.0f * moverIsTrigger - 4 + 0.1f * float(i), 0, 0));
            FixedStep();
        }
        SCOPED_TRACE(moverIsTrigger ? "a kinematic trigger through a static collider" : "a kinematic mover through a static trigger");
        EXPECT_EQ(Count(Log(), "OnTriggerEnter Mover Zone"), 1u);
        EXPECT_EQ(Count(Log(), "OnTriggerEnter Zone Mover"), 1u);
        EXPECT_EQ(Count(Log(), "OnTriggerExit Mover Zone"), 1u);
        // A pair with a trigger in it sends trigger messages only, whichever side the trigger is
        // on.
        EXPECT_EQ(Count(Log(), "OnCollision"), 0u);
    }
}

TEST_F(CollisionReports, ABouncyBallWithCombineMaxReboundsHigher)
{
    Collider& floor = MakeCollider("Floor");
    static_cast<BoxCollider&>(floor).SetSize(Vector3f(40, 1, 10));
    floor.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
    float peaks[2] = {0, 0};
    PhysicMaterial* materials[2] = {};
    Rigidbody* balls[2] = {};
    for (int i = 0; i < 2; i++)
    {
        materials[i] = static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        materials[i]->Reset();
        materials[i]->AwakeFromLoad(kDefaultAwakeFromLoad);
        materials[i]->SetBounciness(i == 0 ? 1.0f : 0.0f);
        // Mode 3 takes the larger of the two bounciness values, so the bouncy ball's 1 counts in
        // full whatever the floor has.
        materials[i]->SetBounceCombine(3);
        balls[i] = &MakeBody(i == 0 ? "Bouncy" : "Dull", Vector3f(-5.0f + 10.0f * i, 3, 0), "SphereCollider");
        balls[i]->GetGameObject().QueryComponent<Collider>()->SetMaterial(PPtr<PhysicMaterial>(materials[i]));
    }
    bool landed[2] = {false, false};
    for (int step = 0; step < 150; step++)
    {
        FixedStep();
        for (int i = 0; i < 2; i++)
        {
            const float y = balls[i]->GetTransform().GetPosition().y;
            // The centre rests at 0.5, so below 0.7 counts as landed. Heights are kept only after
            // that, or the starting height of 3 would be taken for the rebound. A ball that never
            // rises past 0.7 again keeps a peak of 0.
            if (y < 0.7f)
                landed[i] = true;
            else if (landed[i])
                peaks[i] = std::max(peaks[i], y);
        }
    }
    EXPECT_GT(peaks[0], 1.5f);
    EXPECT_GT(peaks[0], peaks[1] + 1.0f);
    // The materials were produced directly, not through the fixture, so the test destroys them
    // itself.
    for (PhysicMaterial* material : materials)
        DestroySingleObject(material);
}
// A collider whose shape is made again inside a trigger (its body changed
// detection mode) leaves once and enters again, so enters and exits stay in
// step; one switched off or destroyed there is not told it left.
TEST_F(CollisionReports, AShapeMadeAgainInsideATriggerExitsBeforeItEntersAgain)
{
    ReportRecorder::s_Supported = 3 | 0x200;
    MakeTriggerZone(Vector3f(4, 4, 4));
    Rigidbody& ball = MakeBody("Ball", Vector3f(0, 0, 0), "SphereCollider");
    // Kinematic and wholly inside the zone, the ball can't move out, so any exit below comes from
    // the new shape and not from motion.
    ball.SetIsKinematic(true);
    AddComponent(ball.GetGameObject(), "ReportRecorder");
    FixedStep();
    FixedStep();
    ReportRecorder::s_Log.clear();
    ball.SetCollisionDetectionMode(kContinuousCollisionDetection);
    FixedStep();
    // One step holds the whole exchange: the old shape's exit, the new shape's enter, then a stay
    // for the pair just entered. The zone comes before the ball each time because it is the
    // trigger.
    EXPECT_EQ(Log(), (std::vector<std::string>{"OnTriggerExit Zone Ball", "OnTriggerExit Ball Zone", "OnTriggerEnter Zone Ball",
                                               "OnTriggerEnter Ball Zone", "OnTriggerStay Zone Ball", "OnTriggerStay Ball Zone"}));
    FixedStep();
    // The log was not cleared, so the two are the stay of the step before and the one of this
    // step.
    EXPECT_EQ(Count(Log(), "OnTriggerStay Ball Zone"), 2u) << "still inside";
    // One entry and not two: the old shape's pair has left the set, and only the new shape's
    // remains.
    EXPECT_EQ(manager->GetTriggerStayStates().size(), 1u);

    Collider& sphere = *ball.GetGameObject().QueryComponent<Collider>();
    sphere.SetEnabled(false);
    ReportRecorder::s_Log.clear();
    FixedStep();
    EXPECT_TRUE(Log().empty()) << "a collider switched off is not told it left";
    EXPECT_EQ(manager->GetTriggerStayStates().size(), 0u);
    sphere.SetEnabled(true);
    FixedStep();
    // One enter for the zone and one for the ball: the pair starts afresh, since switching off had
    // removed it from the set.
    EXPECT_EQ(Count(Log(), "OnTriggerEnter"), 2u);

    GameObject* ballObject = &ball.GetGameObject();
    m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), ballObject), m_Objects.end());
    DestroyObjectHighLevel(ballObject, true);
    ReportRecorder::s_Log.clear();
    FixedStep();
    EXPECT_TRUE(Log().empty()) << "nor is a destroyed one's trigger";
    EXPECT_EQ(manager->GetTriggerStayStates().size(), 0u);
    EXPECT_EQ(manager->GetTriggerPairStates().size(), 0u);
}

// Moving a resting body, or the ground under it, onto a layer the matrix
// keeps apart from the other's lets the body fall through at once, as a
// new pair of those layers would; the pair is told it ended.
TEST_F(CollisionReports, ALayerChangeOntoAnIgnoredLayerEndsATouchingPair)
{
    for (int groundMoves = 0; groundMoves < 2; groundMoves++)
    {
        SCOPED_TRACE(groundMoves ? "the ground changes layer" : "the body changes layer");
        ReportRecorder::s_Log.clear();
        const float x = 30.0f * float(groundMoves);
        Collider& ground = MakeCollider("Ground");
        static_cast<BoxCollider&>(ground).SetSize(Vector3f(4, 1, 4));
        ground.GetComponentTransform().SetPosition(Vector3f(x, -0.5f, 0));
        Rigidbody& cube = MakeBody("Cube", Vector3f(x, 0.5f, 0), "BoxCollider");
        // Set while both objects are still on layer 0, so it does not disturb the contact; only
        // the layer change that follows makes it apply.
        manager->IgnoreCollision(0, 4, true);
        for (int i = 0; i < 100 && !cube.IsSleeping(); i++)
            FixedStep();
        // A fatal check that the cube really rests on the ground, since the test is about ending a
        // pair that already touches.
        ASSERT_NEAR(cube.GetPosition().y, 0.5f, 0.02f);
        (groundMoves ? ground.GetGameObject() : cube.GetGameObject()).SetLayer(4);
        for (int i = 0; i < 20; i++)
            FixedStep();
        EXPECT_LT(cube.GetPosition().y, 0.0f) << "falling through";
        // Only the ground has a recorder, so one enter and one exit are the whole story of the
        // pair: it ends once and does not start again on the way down.
        EXPECT_EQ(Count(Log(), "OnCollisionEnter Ground"), 1u);
        EXPECT_EQ(Count(Log(), "OnCollisionExit Ground"), 1u);
        manager->IgnoreCollision(0, 4, false);
    }
}

// A script handling the collision messages, added to a body resting on the
// ground or to the ground under it, hears of the contact from the next
// step on: the pair is asked for its reports again.
TEST_F(CollisionReports, AScriptAddedToATouchingObjectHearsThePairItIsIn)
{
    ReportRecorder::s_Supported = 1 | 2;
    for (int toGround = 0; toGround < 2; toGround++)
    {
        SCOPED_TRACE(toGround ? "added to the ground" : "added to the body");
        ReportRecorder::s_Log.clear();
        const float x = 30.0f * float(toGround);
        // Made without MakeCollider, which would add a recorder at once; here nobody may listen
        // until the pair is already touching.
        GameObject& groundObject = MakeObject("Ground", "BoxCollider");
        BoxCollider& ground = *groundObject.QueryComponent<BoxCollider>();
        ground.SetSize(Vector3f(4, 1, 4));
        ground.GetComponentTransform().SetPosition(Vector3f(x, -0.5f, 0));
        Rigidbody& cube = MakeBody("Cube", Vector3f(x, 0.5f, 0), "BoxCollider");
        // The touch begins and settles during these steps with no listener, so the enter is over
        // before the recorder exists.
        for (int i = 0; i < 10; i++)
            FixedStep();
        AddComponent(toGround ? groundObject : cube.GetGameObject(), "ReportRecorder");
        FixedStep();
        FixedStep();
        const std::string listener = toGround ? "Ground" : "Cube";
        // A stay is what the late listener can hear. The name is the recorder's own object,
        // "Ground" or "Cube", so the check fits both passes.
        EXPECT_GE(Count(Log(), "OnCollisionStay " + listener), 1u);
        // Asking for the reports again must not look like the contact ending.
        EXPECT_EQ(Count(Log(), "OnCollisionExit"), 0u);
        EXPECT_NEAR(cube.GetPosition().y, 0.5f, 0.02f) << "still resting";
    }
}

} // namespace
