// Collision and trigger events reaching scripts (one message pair per
// receiver, destroyed receivers and systems, the readers' runs and stale
// indices, a handler ending particles), the storage carrying the trigger
// bits, and the sub-emitter module (references by occasion, accumulators per
// slot, the start delay and the sub-system's duration).
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// The same ID goes to the class registration, the message handlers, the initialise callback and
// the component lookup by ID. It must differ from every other registered class ID, and a change
// here reaches all four uses.
const int kRecorderClassID = 311;

// Logs the particle messages its game object receives: "<receiver> <other>"
// for a collision, "<receiver> trigger" for a trigger; may run a hook.
class ParticleMessageRecorder : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(ParticleMessageRecorder, Korvi::Component, kRecorderClassID, false, false)
public:
    ParticleMessageRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    // Registered as the class's initialise callback and also called directly by the fixture,
    // because the tables it has just detached take their registrations with them. The collision
    // message is declared with a game object as its payload and the trigger message with none,
    // which is why OnTrigger leaves its data unread.
    static void InitializeClass()
    {
        GameObject::RegisterMessageHandler(kRecorderClassID, kParticleCollisionEvent, &OnCollision, kGameObjectClassID);
        GameObject::RegisterMessageHandler(kRecorderClassID, kParticleTriggerEvent, &OnTrigger, 0);
    }
    // The entry is logged before the hook runs, so a hook can look at s_Log.back() to learn which
    // message it is in. The hook comes last because it may destroy game objects, the receiver
    // included; nothing may touch self after it.
    static void OnCollision(void* receiver, int, MessageData& data)
    {
        ParticleMessageRecorder& self = *static_cast<ParticleMessageRecorder*>(receiver);
        GameObject* other = data.GetData<GameObject>();
        s_Log.push_back(std::string(self.GetGameObject().GetName()) + " " + (other != nullptr ? other->GetName() : "null"));
        // Calling an empty std::function throws, and several tests install no hook, so it is
        // tested first.
        if (s_Hook)
            s_Hook();
    }
    static void OnTrigger(void* receiver, int, MessageData&)
    {
        s_Log.push_back(std::string(static_cast<ParticleMessageRecorder*>(receiver)->GetGameObject().GetName()) + " trigger");
        if (s_Hook)
            s_Hook();
    }
    // One log for all recorders, so the order of messages across different game objects can be
    // compared. Being static, the log and the hook outlive a test and have to be reset by the
    // fixture.
    static std::vector<std::string> s_Log;
    static std::function<void()> s_Hook;
};
std::vector<std::string> ParticleMessageRecorder::s_Log;
std::function<void()> ParticleMessageRecorder::s_Hook;

class RecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(kRecorderClassID, &ParticleMessageRecorder::RegisterClass, &ParticleMessageRecorder::InitializeClass,
                                        nullptr, nullptr);
    }
};
// The initialiser of this constant adds the environment before main starts; its SetUp then runs
// once, ahead of the first test. The framework takes ownership of the environment, so it must not
// be deleted here.
testing::Environment* const s_RecorderEnvironment = testing::AddGlobalTestEnvironment(new RecorderEnvironment);

class ParticleEvents : public ParticleSystemTest
{
protected:
    void SetUp() override
    {
        ParticleSystemTest::SetUp();
        // The recorder's handlers in message tables of their own while the
        // test runs (test processes build no tables of their own).
        m_SavedTables = GameObject::DetachMessageTables();
        // The order is identifiers first, then the recorder's registrations, then the handler
        // tables built from what has been registered.
        GameObject::InitializeMessageIdentifiers();
        ParticleMessageRecorder::InitializeClass();
        GameObject::InitializeMessageHandlers();
        ParticleMessageRecorder::s_Log.clear();
        ParticleMessageRecorder::s_Hook = nullptr;
    }
    // The hook goes first: it may hold references to a test's locals, and the base teardown may
    // still cause messages. The saved tables return last, so the base teardown runs with the same
    // tables the test used.
    void TearDown() override
    {
        ParticleMessageRecorder::s_Hook = nullptr;
        ParticleSystemTest::TearDown();
        GameObject::RestoreMessageTables(m_SavedTables);
    }
    GameObject::MessageTables m_SavedTables;
    GameObject& MakeReceiver(const char* name)
    {
        GameObject& go = CreateGameObject(name, "Transform", "ParticleMessageRecorder", nullptr);
        m_Objects.push_back(&go);
        return go;
    }
    // The system's own game object gets a recorder too, so both halves of a message pair show up
    // in the log: what the system receives and what the object it hit receives.
    ParticleSystem& MakeListening(const char* name)
    {
        ParticleSystem& system = Make(name);
        AddComponent(system.GetGameObject(), "ParticleMessageRecorder");
        system.GetCollisionModule().SetEnabled(true);
        system.GetCollisionModule().collisionMessages = true;
        return system;
    }
    // Appends count events that differ in x position (0, 1, 2 and so on) and share one receiver,
    // then sorts. The senders and readers work on runs of equal receivers, so the list must be
    // sorted again after each addition. The receiver is a component's ID, not that of its game
    // object.
    static void AddEvents(ParticleSystem& system, int receiverID, int count, int colliderID = 9)
    {
        for (int i = 0; i < count; ++i)
            system.GetParticles().collisionEvents.events.push_back(
                ParticleCollisionEvent(Vector3f(float(i), 0, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0), colliderID, receiverID));
        system.GetParticles().collisionEvents.SortEvents();
    }
    // For a test that destroys a game object itself: it must leave the fixture's list, or a
    // dangling pointer stays there for the teardown. The object has to be in the list, since
    // erasing the end iterator is undefined.
    void Forget(GameObject* go) { m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), go)); }
};

// Forty events must collapse into one pair, the system's object hearing of the body first and the
// body of the system second. The three events of the destroyed receiver stay in the list but yield
// no message.
TEST_F(ParticleEvents, ManyHitsOnOneReceiverGiveOneMessagePairAndDestroyedReceiversNone)
{
    ParticleSystem& system = MakeListening("Spray");
    GameObject& body = MakeReceiver("Body");
    GameObject& gone = MakeReceiver("Gone");
    // Read while the object still exists; after the destruction the reference may not be used, but
    // the number can still stand in an event.
    const int goneID = gone.GetComponentTransform().GetInstanceID();
    Forget(&gone);
    DestroyObjectHighLevel(&gone);
    AddEvents(system, body.GetComponentTransform().GetInstanceID(), 40);
    AddEvents(system, goneID, 3);
    ParticleSystem::SendCollisionMessages(system);
    EXPECT_EQ((std::vector<std::string>{"Spray Body", "Body Spray"}), ParticleMessageRecorder::s_Log);

    MonoParticleCollisionEvent out[64];
    EXPECT_EQ(40, system.GetCollisionEventsExternal(body.GetInstanceID(), out, 64));
    // A receiver that no longer resolves must not be taken for a match with game object ID 0.
    EXPECT_EQ(0, system.GetCollisionEventsExternal(0, out, 64)) << "the destroyed receiver's events belong to no game object";

    // Messages off: nothing is sent.
    ParticleMessageRecorder::s_Log.clear();
    // The forty events are still listed, as the reads above show, so the silence that follows
    // comes from the flag and not from an empty list.
    system.GetCollisionModule().collisionMessages = false;
    ParticleSystem::SendCollisionMessages(system);
    EXPECT_TRUE(ParticleMessageRecorder::s_Log.empty());
}

// A game object with several receiving components has several runs in the sorted list, and the
// reader returns the first of them rather than joining them. With 3 events on the transform and 2
// on the recorder, the wall gives 3 or 2, not 5.
TEST_F(ParticleEvents, TheReaderCopiesTheFirstRunOfOneReceiverOfTheGameObject)
{
    ParticleSystem& system = MakeListening("Spray");
    GameObject& wall = MakeReceiver("Wall");
    GameObject& floor = MakeReceiver("Floor");
    // Two receivers on the wall's game object (its transform and its
    // recorder), one on the floor.
    const int wallTransform = wall.GetComponentTransform().GetInstanceID();
    // Which of the two IDs is lower is not fixed by the test, so the cases below choose their
    // expected count and collider by comparing them: the lower ID sorts first.
    const int wallRecorder = wall.QueryComponentImplementation(kRecorderClassID)->GetInstanceID();
    AddEvents(system, wallTransform, 3, 11);
    AddEvents(system, wallRecorder, 2, 12);
    AddEvents(system, floor.GetComponentTransform().GetInstanceID(), 5, 13);

    MonoParticleCollisionEvent out[16];
    struct Case { int gameObject, size, expected, collider; };
    const Case cases[] = {
        {wall.GetInstanceID(), 16, wallTransform < wallRecorder ? 3 : 2, wallTransform < wallRecorder ? 11 : 12},
        {wall.GetInstanceID(), 1, 1, wallTransform < wallRecorder ? 11 : 12},
        {wall.GetInstanceID(), 0, 0, 0},
        {floor.GetInstanceID(), 16, 5, 13},
        {system.GetGameObject().GetInstanceID(), 16, 0, 0},
    };
    // The caller's size caps the count: 1 gives one event and 0 gives none. The floor is found
    // wherever its run lies in the list, and the system's own game object, which received no hit,
    // gives 0.
    for (const Case& c : cases)
    {
        const int n = system.GetCollisionEventsExternal(c.gameObject, out, c.size);
        EXPECT_EQ(c.expected, n) << c.gameObject << " size " << c.size;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(c.collider, out[i].colliderInstanceID);
    }
    ASSERT_EQ(3, system.GetCollisionEventsExternal(floor.GetInstanceID(), out, 3));
    EXPECT_EQ(Vector3f(0, 1, 0), out[0].normal);
    EXPECT_EQ(Vector3f(0, -1, 0), out[0].velocity);
}

// Two receivers are queued so that a second pair would follow if the walk went on, and the trigger
// module is enabled so that a trigger message would also leave a third entry in the log.
TEST_F(ParticleEvents, AHandlerDestroyingTheSystemEndsTheWalk)
{
    ParticleSystem& system = MakeListening("Spray");
    GameObject* spray = &system.GetGameObject();
    GameObject& a = MakeReceiver("A");
    GameObject& b = MakeReceiver("B");
    AddEvents(system, a.GetComponentTransform().GetInstanceID(), 2);
    AddEvents(system, b.GetComponentTransform().GetInstanceID(), 2);
    system.GetTriggerModule().SetEnabled(true);
    // The first receiver's handler destroys the system (destroying the game
    // object whose message is being dispatched is the dispatch's matter).
    const int sprayObjectID = spray->GetInstanceID();
    // Entries have the form receiver, space, other, so one that does not begin with "Spray " came
    // from the object that was hit. The system is therefore destroyed in the second message of the
    // first pair. The lookup by ID keeps a later call from using the dangling pointer.
    ParticleMessageRecorder::s_Hook = [spray, sprayObjectID]() {
        if (ParticleMessageRecorder::s_Log.back().compare(0, 6, "Spray ") != 0 && Object::IDToPointer(sprayObjectID) != nullptr)
            DestroyObjectHighLevel(spray);
    };
    const int sprayID = spray->GetInstanceID();
    Forget(spray);
    // From here on the system and its game object are gone; the checks may use the saved ID and
    // the log, but not the references.
    ParticleSystem::SendCollisionMessages(system);
    EXPECT_EQ(nullptr, Object::IDToPointer(sprayID));
    ASSERT_EQ(2u, ParticleMessageRecorder::s_Log.size()) << "nothing after the system is gone";
    // Either receiver may come first, so the two entries are compared with each other: the text
    // after the six characters of "Spray " names the object hit, and the next entry must begin
    // with that name.
    EXPECT_EQ(ParticleMessageRecorder::s_Log[0].substr(6), ParticleMessageRecorder::s_Log[1].substr(0, 1));
}

// Covers two things that depend on order: reading a list whose indices may no longer fit the
// particles, and removing a particle that a handler has aged to its end. Each particle's x equals
// its first index, so a moved particle can be recognised.
TEST_F(ParticleEvents, TriggerHandlersEndParticlesInTheSameStepAndReadersSkipStaleIndices)
{
    ParticleSystem& system = MakeListening("Zone");
    // Switched off so that the log can hold nothing but the trigger message.
    system.GetCollisionModule().SetEnabled(false);
    system.GetTriggerModule().SetEnabled(true);
    ParticleSystemParticles& p = system.GetParticles();
    ParticleSet records(4, 10.0F);
    for (size_t i = 0; i < 4; ++i)
        records.particles.position.x[i] = float(i);
    ParticleSystemParticle aos[4];
    records.particles.CopyToArrayAOS(aos, 4, 0);
    system.SetParticlesExternal(aos, 4);
    ASSERT_EQ(4u, system.GetParticleCount());
    // Written by hand in place of a module step. The reader must keep the list's order, giving
    // particle 3 before particle 1, and must drop 7 because there are four particles.
    p.triggerEvents.lists[TriggerEvents::kEnter] = {3, 7, 1};

    ParticleSystemParticle out[8];
    EXPECT_EQ(2, system.GetTriggerParticlesExternal(TriggerEvents::kEnter, out, 8)) << "index 7 is past the particles";
    EXPECT_FLOAT_EQ(3.0F, out[0].position.x);
    EXPECT_FLOAT_EQ(1.0F, out[1].position.x);
    EXPECT_EQ(1, system.GetTriggerParticlesExternal(TriggerEvents::kEnter, out, 1));
    for (int type : {-1, 4, 7})
        EXPECT_EQ(0, system.GetTriggerParticlesExternal(type, out, 8)) << type;

    // Ageing to 100 % marks the particle; its removal follows the handler within the same call.
    // Four particles become three, and the last one, at x = 3, fills slot 1. One message is sent
    // although the list held three indices.
    ParticleMessageRecorder::s_Hook = [&p]() { p.agePercent[1] = 100.0F; };
    ParticleSystem::SendCollisionMessages(system);
    EXPECT_EQ((std::vector<std::string>{"Zone trigger"}), ParticleMessageRecorder::s_Log);
    ASSERT_EQ(3u, system.GetParticleCount()) << "removed in the same step";
    EXPECT_FLOAT_EQ(3.0F, p.position.x[1]) << "the last particle took its slot";
    EXPECT_TRUE(p.triggerEvents.lists[TriggerEvents::kEnter].empty()) << "the lists describe one frame";
}

// Runs the whole path from the frame update through the collision module to the messages, once
// with harmless handlers and once with one that destroys the system.
TEST_F(ParticleEvents, AFrameBouncesOffAPlaneAndItsHandlersMayDestroyImmediately)
{
    ParticleSystem& system = MakeListening("Spray");
    // With no emission of its own the system holds exactly the five particles set below, so the
    // count and the loop over them stay valid.
    system.GetEmissionModule().data.rate.SetScalar(0.0F);
    GameObject& floor = MakeReceiver("Floor");
    CollisionModule& collision = system.GetCollisionModule();
    collision.planes[0] = &floor.GetComponentTransform();
    system.Play();
    ParticleSet records(5, 0.0F, 5.0F);
    for (size_t i = 0; i < 5; ++i)
    {
        // At size 1 the radius is 0.5, so the particles start 0.05 above contact. Falling at 5,
        // they reach the plane in any step longer than 0.01 s.
        records.particles.position.assign(i, Vector3f(float(i), 0.55F, 0));
        records.particles.velocity.assign(i, Vector3f(0, -5, 0));
    }
    ParticleSystemParticle aos[5];
    records.particles.CopyToArrayAOS(aos, 5, 0);
    system.SetParticlesExternal(aos, 5);
    Frame();
    ASSERT_EQ(5u, system.GetParticleCount());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(5.0F, system.GetParticles().velocity.y[i]) << "reflected in the frame's post-simulation stage";
    EXPECT_EQ((std::vector<std::string>{"Spray Floor", "Floor Spray"}), ParticleMessageRecorder::s_Log);

    // The messages come after the update, with immediate destruction allowed.
    for (size_t i = 0; i < 5; ++i)
        records.particles.velocity.assign(i, Vector3f(0, -5, 0));
    // The records were not changed by the first frame, so copying them again puts the particles
    // back at height 0.55 and the second frame makes contact as the first did.
    records.particles.CopyToArrayAOS(aos, 5, 0);
    system.SetParticlesExternal(aos, 5);
    GameObject* spray = &system.GetGameObject();
    const int sprayID = spray->GetInstanceID();
    Forget(spray);
    // Waits for the second message of the pair, by which time both entries are logged. The lookup
    // by ID prevents a second destruction through a pointer that is no longer valid.
    ParticleMessageRecorder::s_Hook = [spray, sprayID]() {
        if (ParticleMessageRecorder::s_Log.back() == "Floor Spray" && Object::IDToPointer(sprayID) != nullptr)
            DestroyObjectHighLevel(spray);
    };
    ParticleMessageRecorder::s_Log.clear();
    Frame();
    EXPECT_EQ(nullptr, Object::IDToPointer(sprayID)) << "destroyed at once, not refused";
    EXPECT_EQ(2u, ParticleMessageRecorder::s_Log.size());
}

// The counterpart of the frame test: the same handler is harmless to the caller here because the
// destruction is refused and logged. The system therefore stays in the fixture's list and needs no
// Forget.
TEST_F(ParticleEvents, WithinSimulateAHandlerCannotDestroyTheSystemUnderItsCaller)
{
    ParticleSystem& system = MakeListening("Spray");
    system.GetEmissionModule().data.rate.SetScalar(0.0F);
    GameObject& floor = MakeReceiver("Floor");
    system.GetCollisionModule().planes[0] = &floor.GetComponentTransform();
    ParticleSet records(2, 0.0F, 5.0F);
    for (size_t i = 0; i < 2; ++i)
    {
        records.particles.position.assign(i, Vector3f(float(i), 0.55F, 0));
        records.particles.velocity.assign(i, Vector3f(0, -5, 0));
    }
    ParticleSystemParticle aos[2];
    records.particles.CopyToArrayAOS(aos, 2, 0);
    system.SetParticlesExternal(aos, 2);
    GameObject* spray = &system.GetGameObject();
    ParticleMessageRecorder::s_Hook = [spray]() { DestroyObjectHighLevel(spray); };
    LogCapture log;
    // The step moves the particles by 5 × 0.02 = 0.1, from 0.55 to 0.45, which is below the
    // contact height of 0.5, so a collision and its messages are certain to occur.
    system.Simulate(0.02F, false, false);
    EXPECT_NE(nullptr, Object::IDToPointer(spray->GetInstanceID())) << "Simulate goes on with the system";
    EXPECT_GE(log.Count("not permitted"), 1u);
    EXPECT_FALSE(ParticleMessageRecorder::s_Log.empty());
    ParticleMessageRecorder::s_Hook = nullptr;
}

// Per-particle data kept beside the main arrays has to follow the same moves and resizes. If it
// did not, a particle moved into a freed slot would take on the inside state or the emission
// fraction of the one that died there.
TEST(ParticleEventsStorage, KillsAndResizesCarryTheInsideBitsAndAccumulators)
{
    ParticleSet set(5);
    ParticleSystemParticles& p = set.particles;
    p.SetUsesTriggerEvents(true);
    p.SetUsesEmitAccumulator(2);
    ASSERT_EQ(5u, p.triggerEvents.particleBits.size());
    p.triggerEvents.particleBits.set_(4);
    p.emitAccumulator[1][4] = 0.75F;
    // The destination comes first: slot 1 takes over everything from slot 4, as when a killed
    // particle's place is filled by the last one.
    p.element_assign(1, 4);
    EXPECT_TRUE(p.triggerEvents.particleBits.test_(1)) << "the moved particle keeps its inside bit";
    EXPECT_FLOAT_EQ(0.75F, p.emitAccumulator[1][1]);
    // The source's bit is clear here, so the copy must also clear a set bit and not merely add set
    // ones.
    p.element_assign(4, 0);
    EXPECT_FALSE(p.triggerEvents.particleBits.test_(4));
    p.triggerEvents.particleBits.set_(4);
    // Slot 4 is cut off with its bit set. When the array grows again, the bit must not reappear,
    // while slot 1, which was kept throughout, retains its own.
    p.array_resize(3);
    EXPECT_EQ(3u, p.triggerEvents.particleBits.size());
    p.array_resize(5);
    EXPECT_FALSE(p.triggerEvents.particleBits.test_(4)) << "a refilled slot starts outside";
    EXPECT_TRUE(p.triggerEvents.particleBits.test_(1));
    p.SetUsesTriggerEvents(false);
    EXPECT_EQ(0u, p.triggerEvents.particleBits.size());
}

// ---- Sub-emitters -------------------------------------------------------------

class ParticleSubEmitter : public ParticleSystemTest
{
protected:
    // A command buffer of the given room on the set's state (freed with it).
    static void GiveCommandRoom(ParticleSet& set, int room)
    {
        set.state.commands = static_cast<SubEmitterEmitCommand*>(
            KORVI_MALLOC_ALIGNED(kMemTempAlloc, sizeof(SubEmitterEmitCommand) * size_t(room), 16));
        set.state.commandCapacity = room;
        // The memory is raw, so commands are valid only below this count. Use the helper once per
        // set: a second call would overwrite the pointer to the first buffer.
        set.state.commandCount = 0;
    }
};

// Each occasion has two slots. The getters pack the ones in use to the front, and the combined
// getter lists birth, collision and death in that order, fills the rest of the six with null and
// keeps repeats, so the first system appears twice.
TEST_F(ParticleSubEmitter, ReferencesResolveByOccasionSkippingNulls)
{
    ParticleSystem& parent = Make("Parent");
    ParticleSystem& a = Make("A");
    ParticleSystem& b = Make("B");
    SubModule& sub = parent.GetSubModule();
    sub.subEmitterBirth1 = &a;
    sub.subEmitterDeath = &b;
    sub.subEmitterDeath1 = &a;
    ParticleSystem* out[6];
    ASSERT_EQ(1, sub.GetSubEmitterPtrsBirth(out));
    EXPECT_EQ(&a, out[0]) << "the second slot moves up to index 0";
    EXPECT_EQ(0, sub.GetSubEmitterPtrsCollision(out));
    ASSERT_EQ(2, sub.GetSubEmitterPtrsDeath(out));
    EXPECT_EQ(&b, out[0]);
    EXPECT_EQ(&a, out[1]);
    ASSERT_EQ(3, sub.GetSubEmitterPtrs(out));
    EXPECT_EQ((std::vector<ParticleSystem*>{&a, &b, &a, nullptr, nullptr, nullptr}), std::vector<ParticleSystem*>(out, out + 6));
    EXPECT_TRUE(SubModule::IsUsingSubEmitter(&a));
    EXPECT_FALSE(SubModule::IsUsingSubEmitter(nullptr));

    ParticleSet set(1);
    // The results go into the set's state rather than the parent's: one birth and two death
    // entries make the 3 returned. The sub-emitters themselves are also marked, in their own
    // state.
    EXPECT_EQ(3, ParticleSystem::SetupSubEmitters(parent, set.state));
    ASSERT_EQ(1, set.state.numBirthSubEmitters);
    EXPECT_EQ(&a, set.state.subEmittersBirth[0].emitter);
    EXPECT_FLOAT_EQ(FLT_MAX, set.state.subEmittersBirth[0].duration) << "a looping sub-emitter never stops";
    EXPECT_EQ(2, set.state.numDeathSubEmitters);
    EXPECT_TRUE(a.GetState().isSubEmitter);
}

// Accumulators belong to a slot, not to the system in it. A shared one would mix the two
// fractions, and the slots could not emit independently of each other.
TEST_F(ParticleSubEmitter, OneSystemInBothBirthSlotsEmitsTwiceWithItsOwnAccumulators)
{
    ParticleSystem& parent = Make("Parent");
    ParticleSystem& child = Make("Child", 10.0F);
    parent.GetSubModule().subEmitterBirth = &child;
    parent.GetSubModule().subEmitterBirth1 = &child;
    ParticleSet set(1, 50.0F, 2.0F);
    ASSERT_EQ(2, ParticleSystem::SetupSubEmitters(parent, set.state));
    set.particles.SetUsesEmitAccumulator(2);
    set.particles.emitAccumulator[0][0] = 0.5F;
    set.particles.emitAccumulator[1][0] = 0.0F;
    GiveCommandRoom(set, 8);
    // Rate 10 over 0.05 s is half a particle: only the slot already holding
    // half of one emits.
    parent.GetSubModule().Update(set.readOnly, set.state, set.particles, 0, 1, 0.05F);
    ASSERT_EQ(1, set.state.commandCount);
    EXPECT_EQ(0, set.state.commands[0].subEmitterIndex);
    EXPECT_EQ(SubEmitterEmitCommand::kBirth, set.state.commands[0].subEmitterType);
    EXPECT_NEAR(0.0F, set.particles.emitAccumulator[0][0], 1e-4F);
    EXPECT_NEAR(0.5F, set.particles.emitAccumulator[1][0], 1e-4F);
    // The first slot rises from 0 to 0.5 and stays silent, while the second goes from 0.5 to 1 and
    // emits. Its command is appended after the earlier one, which is why it is looked up at index
    // 1.
    parent.GetSubModule().Update(set.readOnly, set.state, set.particles, 0, 1, 0.05F);
    ASSERT_EQ(2, set.state.commandCount);
    EXPECT_EQ(1, set.state.commands[1].subEmitterIndex);
}

// The delay of 0.5 s shifts the sub-system's 2 s of emission, so births fall between the ages of
// 0.5 and 2.5 s: 2.4 still emits and 2.6 does not.
TEST_F(ParticleSubEmitter, BirthEmissionWaitsForTheDelayAndEndsWithTheSubSystemsDuration)
{
    ParticleSystem& parent = Make("Parent");
    ParticleSystem& child = Make("Child", 10.0F);
    child.GetReadOnlyState().startDelay.SetScalar(0.5F);
    // The duration is taken from the length only for a system that does not loop; a looping one
    // would get FLT_MAX and emit at 2.6 s as well.
    child.GetReadOnlyState().looping = false;
    child.GetReadOnlyState().lengthInSec = 2.0F;
    parent.GetSubModule().subEmitterBirth = &child;
    struct Case { float age; bool emits; };
    const Case cases[] = {{0.3F, false}, {0.49F, false}, {0.8F, true}, {2.4F, true}, {2.6F, false}, {3.0F, false}};
    for (const Case& c : cases)
    {
        // The set takes age as a percentage of its 10 s lifetime, so 0.3 s becomes 3 %. A fresh
        // set for each case keeps fractions and commands from carrying over.
        ParticleSet set(1, c.age * 10.0F, 10.0F);
        ASSERT_EQ(1, ParticleSystem::SetupSubEmitters(parent, set.state));
        EXPECT_FLOAT_EQ(0.5F, set.state.subEmittersBirth[0].startDelay);
        EXPECT_FLOAT_EQ(2.0F, set.state.subEmittersBirth[0].duration);
        set.particles.SetUsesEmitAccumulator(1);
        set.particles.emitAccumulator[0][0] = 0.0F;
        GiveCommandRoom(set, 8);
        // At rate 10 a step of 0.15 s is worth 1.5 particles, enough for a command from an empty
        // accumulator. Inside the window, a missing command thus cannot be put down to a fraction.
        parent.GetSubModule().Update(set.readOnly, set.state, set.particles, 0, 1, 0.15F);
        EXPECT_EQ(c.emits ? 1 : 0, set.state.commandCount) << "age " << c.age;
    }
}
}

namespace
{
TEST_F(ParticleSubEmitter, AnIdleLocalChildMovedSinceItsLastUpdateEmitsWhereTheCommandSays)
{
    // A child out of the update (it had no particles) keeps the matrices of
    // its last update; moved since (with a moving parent), its particles must
    // still start at the command's world position once drawn through the
    // matrices its next update takes.
    ParticleSystem& child = Make("IdleChild", 10.0F, 2.0F);
    // Without a shape offset or a start speed, the particles begin exactly at the command's
    // position, which can then be compared directly.
    child.GetShapeModule().SetEnabled(false);
    child.GetInitialModule().startSpeed.SetScalar(0.0F);
    ASSERT_TRUE(child.GetReadOnlyState().moveWithTransform) << "simulates locally";
    ASSERT_LT(child.GetManagerIndex(), 0);
    // Moved after the child's matrices were taken. The command at world x = 20 must now be stored
    // as local 15; a conversion with matrices from the origin would store 20 and the particle
    // would be drawn at 25.
    child.GetGameObject().GetComponentTransform().SetPosition(Vector3f(5.0F, 0.0F, 0.0F));
    SubEmitterEmitCommand command = {};
    command.position = Vector3f(20.0F, 0.0F, 0.0F);
    command.velocity = Vector3f(0.0F, 0.0F, 1.0F);
    command.subEmitterType = SubEmitterEmitCommand::kDeath;
    command.particlesToEmit = 3;
    // So short a step that the command's velocity of 1 shifts a particle by no more than 0.0001,
    // well within the tolerance of 0.001 used below.
    command.deltaTime = 0.0001F;
    command.time = 0.0001F;
    ParticleSystem::Emit(child, command);
    ASSERT_EQ(3u, child.GetParticleCount());
    Matrix4x4f localToWorld;
    Vector3f emitterScale, particleScale;
    ParticleSystem::UpdateLocalToWorldMatrixAndScales(child, localToWorld, emitterScale, particleScale);
    for (size_t i = 0; i < 3; ++i)
    {
        const Vector3f world = localToWorld.MultiplyPoint3(child.GetParticles().position.xyz(i));
        EXPECT_TRUE(CompareApproximately(command.position, world, 1e-3F)) << "particle " << i << " at " << world.x << ", " << world.y << ", "
                                                                          << world.z;
    }
    // The child was outside the manager when the test began, so it is emptied and taken out again
    // before the fixture cleans up.
    child.Stop();
    child.Clear();
    child.RemoveFromManager();
}
}
