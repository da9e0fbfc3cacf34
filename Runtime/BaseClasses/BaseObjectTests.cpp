/*
 * Drives engine objects through their whole life: production by class ID, entry into the ID table,
 * look-up, and destruction. A global environment starts the class registry and the ID table before
 * the first test and takes them down after the last, so the tests share one table, one run-time ID
 * counter and one set of profiler counts. Because of that, tests destroy what they make, and
 * several compare against a count taken at their start. The last test puts the table under load
 * from a second thread while the main thread looks up.
 */
#include <gtest/gtest.h>
#include "Runtime/Allocator/MemoryManager.h"
#include <atomic>
#include <thread>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/MemoryProfilerStats.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

// Both counters run on for the whole process, so a test has to compare them with a value it took
// beforehand, not with a fixed number.
int TestBaseObject::s_Destructed = 0;
int TestBaseObject::s_MainThreadCleanups = 0;

// Declared at global scope on purpose: inside the anonymous namespace below, the same line would
// declare a different function with internal linkage.
void RegisterGameCodeTestClasses();

namespace
{
    // Hands over one registration function per test class. The classes have to be known before
    // Object::InitializeAllClasses runs, so this is called ahead of it in SetUp.
    void RegisterTestClasses()
    {
        RegisterInitializeClassCallback(kTestBaseID, &TestBaseObject::RegisterClass, nullptr, nullptr, nullptr);
        RegisterInitializeClassCallback(kTestDerivedID, &TestDerivedObject::RegisterClass, nullptr, nullptr, nullptr);
        RegisterInitializeClassCallback(kTestAbstractID, &TestAbstractObject::RegisterClass, nullptr, nullptr, nullptr);
        RegisterInitializeClassCallback(kTestLeafID, &TestLeafObject::RegisterClass, nullptr, nullptr, nullptr);
        RegisterGameObjectTestClasses();
        RegisterGameCodeTestClasses();
    }

    // The engine's start-up steps that the object model depends on.
    class BaseClassesEnvironment : public testing::Environment
    {
    public:
        // The order matters. The main thread is named first because Object::IDToEntry chooses its
        // lock-free path by that identity. BaseObjectManager then makes the registry maps and the
        // ID table, which class registration and object creation rely on. Message identifiers for
        // GameObject come last, once the classes are initialized.
        void SetUp() override
        {
            Thread::SetMainThreadID();
            BaseObjectManager::StaticInitialize();
            MessageIdentifier::StaticInitialize();
            RegisterAllClasses();
            RegisterTestClasses();
            // Registered before its bases: they must come first by themselves.
            TestLeafObject::RegisterClass();
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            GameObject::InitializeMessageIdentifiers();
        }
        // The classes are cleaned up while the registry maps still exist;
        // BaseObjectManager::StaticDestroy takes those maps and the ID table away afterwards.
        void TearDown() override
        {
            GameObject::CleanupMessageHandlers();
            Object::CleanupAllClasses();
            BaseObjectManager::StaticDestroy();
            MessageIdentifier::StaticDestroy();
        }
    };
    // The variable exists to make this call during static initialization, since an environment has
    // to be added before RUN_ALL_TESTS starts. GoogleTest takes ownership of the pointer and
    // deletes it, so nothing here may delete it.
    testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new BaseClassesEnvironment);
}

// Must be the first test to make run-time objects in its process: the suite's
// name gives it a process of its own under ctest.
TEST(BaseObjectFreshProcessTest, RunTimeInstanceIDsCountDownFromMinusTwelveInStepsOfTwo)
{
    // The fresh table is sized so that loading a scene does not rehash.
    EXPECT_EQ(static_cast<size_t>(Object::kIDTableInitialBuckets), Object::GetIDTableBucketCount());
    // One counter serves all classes: the two base objects take -12 and -14, and the derived one
    // goes on with -16. Any run-time object made earlier in the process would shift these numbers.
    Object* a = NewTestObject<TestBaseObject>();
    Object* b = NewTestObject<TestBaseObject>();
    Object* c = NewTestObject<TestDerivedObject>();
    EXPECT_EQ(-12, a->GetInstanceID());
    EXPECT_EQ(-14, b->GetInstanceID());
    EXPECT_EQ(-16, c->GetInstanceID());
    EXPECT_EQ(kTestDerivedID, c->GetClassID());
    EXPECT_EQ(c, Object::IDToPointer(-16));
    DestroySingleObject(a);
    DestroySingleObject(b);
    DestroySingleObject(c);
    // IDs are never reused.
    Object* d = NewTestObject<TestBaseObject>();
    // Three objects were made and destroyed, yet the counter goes on from -16 to -18 and does not
    // return to the freed -12.
    EXPECT_EQ(-18, d->GetInstanceID());
    DestroySingleObject(d);
}

// Checks the header fields of a new object before anything has used them; -1 in the spare integer
// means that the profiler's statistics hold the object in no list.
TEST(BaseObject, HeaderStartsEmpty)
{
    TestBaseObject* object = NewTestObject<TestBaseObject>();
    EXPECT_EQ(-1, object->GetSpareInteger());
    EXPECT_EQ(kMemBaseObjectId, object->GetMemoryLabel().identifier);
    EXPECT_FALSE(object->IsPersistent());
    EXPECT_EQ(nullptr, object->GetCachedScriptingObject());
    // The hide flags have six bits in the header, so SetHideFlags masks its argument: 0xFF & 0x3F
    // leaves 0x3F. Without the mask the upper bits would be lost silently in the bit field.
    object->SetHideFlags(0xFF);
    EXPECT_EQ(0x3F, object->GetHideFlags());
    EXPECT_STREQ("TestBaseObject", object->GetClassName());
    EXPECT_EQ(0u, Object::GetOffsetOfInstanceIdMember() % 4);
    // Reads the ID as raw memory at the reported offset, the way code without access to the
    // private member has to. The check above on divisibility by 4 comes first because an int read
    // needs that alignment.
    int readThroughOffset = *reinterpret_cast<const int*>(reinterpret_cast<const char*>(object) + Object::GetOffsetOfInstanceIdMember());
    EXPECT_EQ(object->GetInstanceID(), readThroughOffset);
    DestroySingleObject(object);
}

TEST(BaseObject, ProduceRefusesAbstractUnknownAndUnbuiltClasses)
{
    size_t before = Object::GetLoadedObjectCount();
    struct Case { ClassIDType classID; const char* why; };
    // Covers the different ways to have no factory: abstract classes, an unregistered ID inside
    // the table's range, and IDs outside it on both sides. 0xFFFF lies far above the last table
    // index, 326, and -5 below the first, so an unchecked index would read out of bounds.
    const Case cases[] = {
        {130, "NamedObject is abstract"}, {kTestAbstractID, "abstract test class"}, {0, "Object"},
        {7, "no class 7"}, {0xFFFF, "ID from a file beyond the table"}, {-5, "negative"},
    };
    for (const Case& c : cases)
    {
        // Each class is tried with ID 0, which asks for a new run-time ID, and with a given ID in
        // the mode that skips registration. Both have to fail before an object exists, and the
        // unchanged object count afterwards shows that nothing entered the table.
        EXPECT_EQ(nullptr, Object::Produce(c.classID, 0, kMemBaseObject, kCreateObjectDefault)) << c.why;
        EXPECT_EQ(nullptr, Object::Produce(c.classID, 500, kMemBaseObject, kCreateObjectFromNonMainThread)) << c.why;
    }
    EXPECT_EQ(before, Object::GetLoadedObjectCount());
}

TEST(BaseObject, ProduceWithAnIDRegistersPerCreationMode)
{
    // In this mode the object already carries ID 1001 and its cached class, but look-ups cannot
    // find it until RegisterInstanceID runs. A loader can therefore fill the object before others
    // see it.
    Object* loaded = Object::Produce(kTestBaseID, 1001, kMemBaseObject, kCreateObjectFromNonMainThread);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(1001, loaded->GetInstanceID());
    EXPECT_EQ(kTestBaseID, loaded->GetClassID());
    EXPECT_EQ(nullptr, Object::IDToPointer(1001)) << "mode 1 leaves registration to the loader";
    RegisterInstanceID(loaded);
    EXPECT_EQ(loaded, Object::IDToPointer(1001));

    Object* locked = Object::Produce(kTestBaseID, 1002, kMemBaseObject, kCreateObjectDefault);
    EXPECT_EQ(locked, Object::IDToPointer(1002));

    // The NoLock mode does not take the creation lock itself, so the caller must hold it around
    // both the given-ID and the new-ID case.
    LockObjectCreation();
    Object* noLock = Object::Produce(kTestDerivedID, 1003, kMemBaseObject, kCreateObjectDefaultNoLock);
    Object* noLockNewID = Object::Produce(kTestDerivedID, 0, kMemBaseObject, kCreateObjectDefaultNoLock);
    UnlockObjectCreation();
    EXPECT_EQ(noLock, Object::IDToPointer(1003));
    EXPECT_LT(noLockNewID->GetInstanceID(), 0);
    EXPECT_EQ(noLockNewID, Object::IDToPointer(noLockNewID->GetInstanceID()));

    for (Object* object : {loaded, locked, noLock, noLockNewID})
        DestroySingleObject(object);
    EXPECT_EQ(nullptr, Object::IDToPointer(1001));
}

// Entries are never replaced, so the second object exists with ID 2001 but cannot be found by ID
// or by class. The search for the derived class comes back empty only if no earlier test left such
// an object behind.
TEST(BaseObject, DuplicateIDKeepsTheFirstObject)
{
    Object* first = Object::Produce(kTestBaseID, 2001, kMemBaseObject, kCreateObjectDefault);
    Object* second = Object::Produce(kTestDerivedID, 2001, kMemBaseObject, kCreateObjectDefault);
    EXPECT_EQ(first, Object::IDToPointer(2001));
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindObjectsOfType(kTestDerivedID, found);
    EXPECT_TRUE(found.empty()) << "the second object never entered the table";
    // Destroying the object that lost keeps the winner's entry.
    DestroySingleObject(second);
    // Erasing compares the entry's object with the one being destroyed, not just the ID. If it
    // went by ID alone, destroying the loser would make the first object unreachable while it is
    // still alive.
    EXPECT_EQ(first, Object::IDToPointer(2001));
    DestroySingleObject(first);
    EXPECT_EQ(nullptr, Object::IDToPointer(2001));
}

// What a load hands over in one batch: each object enters the table with its
// class, an ID already present (resident, or earlier in the batch) keeps its
// first object, and the profiler counts only the objects that entered.
TEST(BaseObject, ABatchRegistrationEntersEachNewIDOnceAndKeepsTheFirstObjectOfAnID)
{
    // Enters the table before the batch, so that 3001 in the batch meets an ID that is already
    // taken; the repeated 3007 covers a clash within the batch itself.
    Object* resident = Object::Produce(kTestBaseID, 3001, kMemBaseObject, kCreateObjectDefault);
    std::vector<Object*> batch;
    for (int id : {3003, 3001, 3005, 3007, 3007})
        batch.push_back(Object::Produce(id == 3005 ? kTestDerivedID : kTestBaseID, id, kMemBaseObject, kCreateObjectFromNonMainThread));
    InitializeMemoryProfilerStats();
    MemoryProfilerStats* profiler = GetMemoryProfilerStats();
    const int dynamicBefore = profiler != nullptr ? profiler->GetSceneObjectCount() : 0;
    const size_t loadedBefore = Object::GetLoadedObjectCount();
    dynamic_array<Object*> derived(kMemTempAlloc);
    Object::FindObjectsOfType(kTestDerivedID, derived);
    const size_t derivedBefore = derived.size();

    // RegisterInstanceIDsNoLock expects its caller to hold the creation lock for the whole batch.
    LockObjectCreation();
    RegisterInstanceIDsNoLock(batch.data(), batch.size());
    UnlockObjectCreation();

    // Five objects are handed over and three enter: 3003, 3005 and the first 3007. The losers are
    // batch[1], beaten by the resident object, and batch[4], beaten by batch[3].
    EXPECT_EQ(loadedBefore + 3, Object::GetLoadedObjectCount());
    EXPECT_EQ(batch[0], Object::IDToPointer(3003));
    EXPECT_EQ(resident, Object::IDToPointer(3001));
    EXPECT_EQ(batch[2], Object::IDToPointer(3005));
    EXPECT_EQ(batch[3], Object::IDToPointer(3007));
    EXPECT_EQ(kTestDerivedID, batch[2]->GetClassID());
    derived.clear();
    Object::FindObjectsOfType(kTestDerivedID, derived);
    EXPECT_EQ(derivedBefore + 1, derived.size()) << "found by its class through the table";
    // The statistics may be absent, in which case the count is skipped here; the table checks
    // above hold either way.
    if (profiler != nullptr)
    {
        EXPECT_EQ(dynamicBefore + 3, profiler->GetSceneObjectCount());
    }

    // The objects that lost keep the winners' entries when they go.
    DestroySingleObject(batch[1]);
    DestroySingleObject(batch[4]);
    EXPECT_EQ(resident, Object::IDToPointer(3001));
    EXPECT_EQ(batch[3], Object::IDToPointer(3007));
    for (Object* object : {resident, batch[0], batch[2], batch[3]})
        DestroySingleObject(object);
    // loadedBefore was taken with the resident object already in the table. The three that entered
    // have gone again and so has the resident one, which leaves one fewer than before.
    EXPECT_EQ(loadedBefore - 1, Object::GetLoadedObjectCount());
}

// The profiler counts the objects in the ID table, each by the flag it has
// while there: an object read but never integrated, or the loser of a
// duplicate ID, must leave the counts as they were.
TEST(BaseObject, TheProfilersObjectCountsFollowTheIDTable)
{
    InitializeMemoryProfilerStats();
    MemoryProfilerStats* profiler = GetMemoryProfilerStats();
    ASSERT_NE(nullptr, profiler);
    struct Counts
    {
        int dynamic, persistent;
        bool operator==(const Counts& o) const { return dynamic == o.dynamic && persistent == o.persistent; }
    };
    // Samples both counts together, so a change of the persistent flag shows up as one count
    // falling while the other rises.
    auto now = [profiler] { return Counts{profiler->GetSceneObjectCount(), profiler->GetAssetCount()}; };
    struct Case
    {
        const char* what;
        bool persistentBeforeRegistering;
        bool registered;
        bool persistentWhileRegistered;
        Counts whileRegistered;  // relative to before
    };
    // The third case shows the move between counts: the object enters as persistent for {0, 1},
    // then clearing the flag takes it out of that count and into the other for {1, 0}. The last
    // two cases never register, so their flag for the registered state is not used.
    const Case cases[] = {
        {"read as persistent, then integrated", true, true, true, {0, 1}},
        {"integrated, then made persistent", false, true, true, {0, 1}},
        {"integrated as persistent, then made dynamic", true, true, false, {1, 0}},
        {"read as persistent and destroyed before integration", true, false, true, {0, 0}},
        {"made and destroyed without registration", false, false, false, {0, 0}},
    };
    for (const Case& c : cases)
    {
        const Counts before = now();
        // ID 4001 can serve every case because the object of the previous case is destroyed at the
        // end of its round.
        Object* object = Object::Produce(kTestBaseID, 4001, kMemBaseObject, kCreateObjectFromNonMainThread);
        object->SetIsPersistent(c.persistentBeforeRegistering);
        EXPECT_TRUE(before == now()) << c.what << ": not counted before it enters the table";
        if (c.registered)
        {
            RegisterInstanceID(object);
            object->SetIsPersistent(c.persistentWhileRegistered);
            const Counts expected{before.dynamic + c.whileRegistered.dynamic, before.persistent + c.whileRegistered.persistent};
            EXPECT_TRUE(expected == now()) << c.what << ": dynamic " << now().dynamic - before.dynamic << ", persistent "
                                           << now().persistent - before.persistent;
        }
        // For an unregistered object this must not subtract anything, even though its persistent
        // flag may be set: the counts never included it.
        DestroySingleObject(object);
        EXPECT_TRUE(before == now()) << c.what << ": dynamic " << now().dynamic - before.dynamic << ", persistent "
                                     << now().persistent - before.persistent;
    }

    // The loser of a duplicate ID goes without taking the winner's count along.
    const Counts before = now();
    Object* first = Object::Produce(kTestBaseID, 4003, kMemBaseObject, kCreateObjectDefault);
    Object* second = Object::Produce(kTestBaseID, 4003, kMemBaseObject, kCreateObjectDefault);
    EXPECT_TRUE((Counts{before.dynamic + 1, before.persistent}) == now());
    DestroySingleObject(second);
    EXPECT_TRUE((Counts{before.dynamic + 1, before.persistent}) == now());
    DestroySingleObject(first);
    EXPECT_TRUE(before == now());
}

namespace
{
    // The defaults are the failing answers, so a callback that never runs cannot pass the checks
    // by accident.
    struct DestroyWatch
    {
        int calls = 0;
        int lastCode = -1;
        bool wasFindable = false;
        bool seesOwnID = false;
        int instanceID = 0;
    };

    // Runs inside the destruction of the sender and records what is still true at that moment. The
    // expected ID comes from the watch rather than the object, so that the object's own ID can be
    // checked against it.
    void WatchDestruction(void* userData, void* sender, int eventCode)
    {
        DestroyWatch& watch = *static_cast<DestroyWatch*>(userData);
        Object* object = static_cast<Object*>(sender);
        watch.calls++;
        watch.lastCode = eventCode;
        watch.wasFindable = Object::IDToPointer(watch.instanceID) == object;
        watch.seesOwnID = object->GetInstanceID() == watch.instanceID;
    }

    int s_DestroyedCallbackID = 0;
    // Starts as true, the wrong answer, so the test fails if the callback is never called.
    bool s_DestroyedCallbackFoundObject = true;
    void RecordDestroyed(int instanceID)
    {
        s_DestroyedCallbackID = instanceID;
        s_DestroyedCallbackFoundObject = Object::IDToPointer(instanceID) != nullptr;
    }
}

TEST(BaseObject, DestructionFiresEventsFirstThenLeavesTheTable)
{
    TestBaseObject* object = NewTestObject<TestBaseObject>();
    DestroyWatch one, two;
    one.instanceID = two.instanceID = object->GetInstanceID();
    object->AddEvent(WatchDestruction, &one);
    object->AddEvent(WatchDestruction, &two);
    // Taken after both events were added, so it includes whatever the pool needed for them;
    // destruction has to leave this number as it is.
    size_t blocksBefore = GetEventManager().GetPool().GetBubbleCount();
    int destructedBefore = TestBaseObject::s_Destructed;
    int cleanupsBefore = TestBaseObject::s_MainThreadCleanups;
    Object::RegisterDestroyedCallback(RecordDestroyed);

    // The ID is copied out first, because the object may not be read once it is destroyed.
    int id = object->GetInstanceID();
    DestroySingleObject(object);
    // The callback is one process-wide pointer. Clearing it keeps later destructions, in this test
    // and others, from overwriting the recorded values.
    Object::RegisterDestroyedCallback(nullptr);

    for (const DestroyWatch* watch : {&one, &two})
    {
        EXPECT_EQ(1, watch->calls);
        EXPECT_EQ(kWillDestroyEvent, watch->lastCode);
        EXPECT_TRUE(watch->wasFindable) << "events run before the object leaves the table";
        EXPECT_TRUE(watch->seesOwnID);
    }
    EXPECT_EQ(id, s_DestroyedCallbackID);
    EXPECT_FALSE(s_DestroyedCallbackFoundObject);
    EXPECT_EQ(destructedBefore + 1, TestBaseObject::s_Destructed);
    EXPECT_EQ(cleanupsBefore + 1, TestBaseObject::s_MainThreadCleanups);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    EXPECT_FALSE(IsObjectAvailable(id));
    EXPECT_EQ(blocksBefore, GetEventManager().GetPool().GetBubbleCount());

    // Null is ignored by every destruction path.
    delete_object_internal(nullptr);
    UnloadObject(nullptr);
    DestroySingleObject(nullptr);
}

TEST(BaseObject, CheckInstanceIDsLoadedClearsResidentIDs)
{
    Object* a = NewTestObject<TestBaseObject>();
    Object* b = NewTestObject<TestBaseObject>();
    int ids[] = {a->GetInstanceID(), 777777, b->GetInstanceID()};
    // IDs found in the table are set to 0 in place and the others stay, so the array ends as {0,
    // 777777, 0} and what remains non-zero is what still has to be loaded.
    Object::CheckInstanceIDsLoaded(ids, 3);
    EXPECT_EQ(0, ids[0]);
    EXPECT_EQ(777777, ids[1]);
    EXPECT_EQ(0, ids[2]);
    DestroySingleObject(a);
    DestroySingleObject(b);
}

TEST(BaseObject, FindObjectsOfTypeFollowsDerivationAndSortsByID)
{
    // The positive ID 40 sorts after all run-time IDs. The leaf is made after the derived object
    // and so has the lower ID: with -100 for the derived object the leaf would get -102, giving
    // the order -102, -100, 40.
    Object* loadedBase = Object::Produce(kTestBaseID, 40, kMemBaseObject, kCreateObjectDefault);
    Object* runtimeDerived = NewTestObject<TestDerivedObject>();
    Object* runtimeLeaf = NewTestObject<TestLeafObject>();
    Object* plain = NewTestObject<EditorExtension>();

    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindObjectsOfType(kTestBaseID, objects, true);
    ASSERT_EQ(3u, objects.size());
    EXPECT_EQ(runtimeLeaf, objects[0]);
    EXPECT_EQ(runtimeDerived, objects[1]);
    EXPECT_EQ(loadedBase, objects[2]) << "loaded objects after run-time ones";

    dynamic_array<int> ids(kMemTempAlloc);
    // Class 0 is Object, the root of every class, so this lists the whole table. Exactly four
    // entries means that no earlier test in the process left an object alive.
    Object::FindInstanceIDsOfType(0, ids, true);
    ASSERT_EQ(4u, ids.size());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    dynamic_array<Object*> either(kMemTempAlloc);
    // The -1 ends the variable argument list; without it the call would read past its arguments.
    // The leaf matches both its own class and 18, yet it must be listed once.
    Object::FindObjectsOfTypes(either, kTestLeafID, kTestDerivedID, 18, -1);
    EXPECT_EQ(4u, either.size()) << "each object once even when it matches several classes";
    dynamic_array<int> eitherIDs(kMemTempAlloc);
    Object::FindInstanceIDsOfTypes(eitherIDs, kTestLeafID, -1);
    ASSERT_EQ(1u, eitherIDs.size());
    EXPECT_EQ(runtimeLeaf->GetInstanceID(), eitherIDs[0]);

    EXPECT_TRUE(Object::FindAnyObjectOfType(kTestLeafID));
    EXPECT_FALSE(Object::FindAnyObjectOfType(130));
    for (Object* object : {loadedBase, runtimeDerived, runtimeLeaf, plain})
        DestroySingleObject(object);
    EXPECT_FALSE(Object::FindAnyObjectOfType(kTestBaseID));
}

TEST(BaseObject, NamedObjectKeepsItsStringForTheSameName)
{
    // NamedObject is abstract; a concrete test subclass shows its naming.
    class TestNamed : public NamedObject
    {
    public:
        TestNamed() : NamedObject(kMemBaseObject, kCreateObjectDefault) {}
    };
    // Built directly on the stack instead of through Object::Produce, so this local class needs no
    // class ID and no registration.
    TestNamed named;
    EXPECT_STREQ("", named.GetName());
    named.SetName("Some unusual test name");
    const char* stored = named.GetName();
    EXPECT_STREQ("Some unusual test name", stored);
    named.SetName("Some unusual test name");
    // Compares addresses, not text: an equal pointer shows that the stored string was kept. The
    // old pointer must not be read after the next SetName, which may replace the string.
    EXPECT_EQ(stored, named.GetName()) << "no new string for the same text";
    named.SetName("Another");
    EXPECT_STREQ("Another", named.GetName());
}

TEST(BaseObject, ScriptWrapperIsDetachedWhenTheObjectGoes)
{
    // A plain structure on the stack stands in for the managed object, so the test needs no script
    // runtime object. It has to outlive the engine object, whose destruction writes to it.
    ScriptingWrapperLayout wrapper = {};
    TestBaseObject* object = NewTestObject<TestBaseObject>();
    ScriptingObjectPtr managed = reinterpret_cast<ScriptingObjectPtr>(&wrapper);
    wrapper.cachedPtr = object;
    object->SetCachedScriptingObject(managed);
    EXPECT_EQ(managed, object->GetCachedScriptingObject());
    ASSERT_NE(0u, object->GetScriptingGCHandle());

    // The weak form hides the wrapper from the engine object without forgetting it: the cached
    // pointer reads null until RevertWeakHandle brings the same wrapper back.
    object->SetupWeakHandle();
    EXPECT_EQ(nullptr, object->GetCachedScriptingObject());
    EXPECT_EQ(nullptr, wrapper.cachedPtr) << "the weak form detaches the wrapper";
    EXPECT_TRUE(object->RevertWeakHandle());
    EXPECT_EQ(managed, object->GetCachedScriptingObject());

    // SetupWeakHandle cleared this field. It is filled again so that the final null check proves
    // that destruction detached the wrapper.
    wrapper.cachedPtr = object;
    DestroySingleObject(object);
    EXPECT_EQ(nullptr, wrapper.cachedPtr);
}

namespace
{
    // A loading thread registers objects (enough to make the table grow)
    // while the main thread keeps looking IDs up.
    const int kLoadedObjectCount = 70000;
    // The loader uses even offsets from here, so the IDs run from 1000000 to 1139998 and stay
    // clear of the small IDs used by the other tests.
    const int kFirstLoadedID = 1000000;
}

TEST(BaseObject, LoadingThreadRegistersWhileMainThreadLooksUp)
{
    std::atomic<bool> done{false};
    std::atomic<int> produced{0};
    std::thread loader([&] {
        // As every engine thread does, so the thread's allocation roots are released.
        GetMemoryManager().ThreadInitialize(64 * 1024);
        for (int i = 0; i < kLoadedObjectCount; i++)
        {
            // The default mode takes the creation lock and registers on this thread, so each pass
            // is a table change made by a thread other than the main one.
            Object::Produce(kTestBaseID, kFirstLoadedID + 2 * i, kMemBaseObject, kCreateObjectDefault);
            // Published after Produce has returned. The release store pairs with the acquire load
            // in the main thread, so a reader that sees i + 1 can count on objects 0 to i being in
            // the table.
            produced.store(i + 1, std::memory_order_release);
        }
        GetMemoryManager().ThreadCleanup();
        done.store(true);
    });

    int mismatches = 0;
    unsigned probe = 1;
    while (!done.load())
    {
        // Read before the look-ups. Were it read after them, an object entered in between would
        // count as known although its look-up had rightly found nothing.
        int known = produced.load(std::memory_order_acquire);
        for (int n = 0; n < 64; n++)
        {
            // A simple repeatable number sequence; unsigned overflow wraps and is well defined.
            // From the start value 1 the first result is 1103527590, which modulo 70000 gives
            // index 47590 and so ID 1095180.
            probe = probe * 1103515245u + 12345u;
            int index = static_cast<int>(probe % static_cast<unsigned>(kLoadedObjectCount));
            int id = kFirstLoadedID + 2 * index;
            Object* object = PPtr<Object>(id);
            // An object with another ID would mean that the look-up read the table in the middle
            // of a change. Null is accepted here, since the loader may not have reached this ID
            // yet.
            if (object != nullptr && object->GetInstanceID() != id)
                mismatches++;
            if (index < known && object == nullptr)
                mismatches++;
        }
    }
    // The thread's lambda captures the local atomics by reference, so it has to end before they go
    // out of scope.
    loader.join();
    EXPECT_EQ(0, mismatches);
    // Shows that the run really covered a rehash. dense_hash_map by default grows when half full,
    // which for 131072 buckets is 65536 entries, fewer than the 70000 loaded.
    EXPECT_GT(Object::GetIDTableBucketCount(), static_cast<size_t>(Object::kIDTableInitialBuckets)) << "the table grew during the run";

    // Destroyed here because the main thread is the one that destroys objects; leaving them would
    // upset tests that count the whole table.
    for (int i = 0; i < kLoadedObjectCount; i++)
        DestroySingleObject(Object::IDToPointer(kFirstLoadedID + 2 * i));
    EXPECT_EQ(nullptr, Object::IDToPointer(kFirstLoadedID));
}
