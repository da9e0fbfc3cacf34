// The module binding frame on the real runtime: the main-thread check of
// module and core rows (a worker refused with the main-thread text, a
// constructor on the main thread logged once and performed, one on the
// loading thread refused every time and logged once, an unchecked row left
// alone), the frame's unwrapping of a receiver that has no engine object,
// the registration of the ten module callbacks (once; a full callback
// array refuses with its text), and the module script-class tables (built
// only when asked, rebuilt against a reloaded assembly, missing entries
// null with or without their log line, one callback pair whatever the
// number of reloads). Rows are called through the C# of
// ModuleBindingScripts.cs.
#include <gtest/gtest.h>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Audio/AudioScriptingClasses.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleBindingExports.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ManagedRecordCheck.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Testing/LogCapture.h"

namespace
{
    // The text starts right after the member's name, so tests put the name in front: "get_mass"
    // plus this.
    const char* const kMainThreadText =
        " can only be called from the main thread.\nConstructors and field initializers will be executed from the loading thread when "
        "loading a scene.\nDon't use this function in the constructor or field initializers, instead move initialization code to the "
        "Awake or Start function.";
    // Holds the class and game object names that FakeScript returns, so the two must change
    // together.
    const char* const kConstructorText =
        " is not allowed to be called from a DozuZerorarod constructor (or instance field initializer), call it in Awake or Start "
        "instead. Called from DozuZerorarod 'PlainUpdate' on game object 'Loader'.\nSee \"Script Serialization\" page in the Korvi "
        "Manual for further details.";

    // Takes the place of the script whose constructor is running. The check asks it for the names
    // that go into kConstructorText and for the instance ID 91, which a test looks for in the log
    // entry.
    class FakeScript : public ScriptingSafeCheckSubject
    {
    public:
        ScriptingClassPtr GetSafeCheckScriptClass() const override
        {
            return MonoTest::Manager().GetMonoClass("PlainUpdate", "Korvi.Tests.Slots");
        }
        int GetSafeCheckScriptType() const override { return 0; }
        std::string GetSafeCheckScriptClassName() const override { return "PlainUpdate"; }
        std::string GetSafeCheckGameObjectName() const override { return "Loader"; }
        int GetSafeCheckInstanceID() const override { return 91; }
    };

    // Calls ModuleBindingScripts.<method> with the arguments and returns its text.
    std::string Call(const char* method, ScriptingObjectPtr object = nullptr, const float* value = nullptr)
    {
        MonoClass* scripts = MonoTest::TestClass("ModuleBindingScripts");
        // The script method is looked up by name and parameter count: ReadTime with 0, ReadMass
        // with the object alone as 1, SetMass with object and value as 2. The arguments are then
        // added in that same order, object first.
        const int count = (object != nullptr ? 1 : 0) + (value != nullptr ? 1 : 0);
        ScriptingInvocation invocation(scripting_produce_method_from_backend(mono_class_get_method_from_name(scripts, method, count)));
        if (object != nullptr)
            invocation.arguments.AddObject(object);
        if (value != nullptr)
            invocation.arguments.AddFloat(*value);
        // The result is read as a managed string, so this fits methods that return one. A refusal
        // arrives here as text too, for example "ArgumentException: get_mass" and the rest, not as
        // a C++ failure.
        return MonoStringToCpp(reinterpret_cast<MonoString*>(invocation.Invoke()));
    }

    class ModuleBindingCheck : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            PhysicsTest::SetUp();
            // The check remembers which classes it has reported and stays silent about them
            // afterwards. Without this an earlier test's report for PlainUpdate would swallow the
            // log line a later test counts.
            ThreadAndSerializationSafeCheckClearReportedClasses();
        }
        void TearDown() override
        {
            // The script registered by a test is a local of that test, so its address must not
            // stay behind when the test ends.
            ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
            ThreadAndSerializationSafeCheckClearReportedClasses();
            PhysicsTest::TearDown();
        }

        ScriptingObjectPtr Body(Rigidbody& body) { return Scripting::ScriptingWrapperFor(&body); }

        // Runs the call twice on a thread attached to the runtime as the
        // loading thread is, inside a script constructor.
        std::pair<std::string, std::string> TwiceOnTheLoadingThreadInAConstructor(const char* method, ScriptingObjectPtr object,
                                                                                     const float* value)
        {
            std::pair<std::string, std::string> seen;
            // An ASSERT in the lambda leaves just the lambda. If attaching fails, both texts stay
            // empty and the caller's comparisons fail.
            std::thread loading([&]() {
                ASSERT_NE(AttachScriptingThread(mono_get_root_domain()), 0u);
                FakeScript script;
                // Set on the thread that makes the calls, and reset there before the script goes
                // out of scope and the thread detaches.
                ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&script);
                seen.first = Call(method, object, value);
                seen.second = Call(method, object, value);
                ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
                DetachScriptingThread(0);
            });
            // The lambda writes to locals of this function by reference, so the thread must end
            // before they are returned.
            loading.join();
            return seen;
        }
    };
}

TEST_F(ModuleBindingCheck, AModuleRowOnTheMainThreadRunsWithoutAReport)
{
    Rigidbody& body = MakeBody("Ball");
    body.SetMass(2.5f);
    MonoTest::LogSink sink;
    EXPECT_EQ("2.5", Call("ReadMass", Body(body)));
    EXPECT_EQ("", sink.Text());
}

TEST_F(ModuleBindingCheck, AWorkerIsRefusedWithArgumentExceptionAndTheSameTextLoggedAsAnError)
{
    Rigidbody& body = MakeBody("Ball");
    MonoTest::LogSink sink;
    // No constructor is registered here, so the worker gets the main-thread text in an
    // ArgumentException; the loading-thread test below gets a KorviException instead.
    EXPECT_EQ(std::string("ArgumentException: get_mass") + kMainThreadText, Call("ReadMassOnWorker", Body(body)));
    ASSERT_EQ(1u, sink.Entries().size()) << sink.Text();
    // A find result of 0 means that the message begins with the text; whatever follows it in the
    // log is left open.
    EXPECT_EQ(0u, sink.Entries()[0].message.find(std::string("get_mass") + kMainThreadText)) << sink.Entries()[0].message;
    EXPECT_EQ(kError, sink.Entries()[0].mode);
}

// The mass is read after each setter: 2, then 3. If the second call were skipped along with its
// log line, the last check would still see 2.
TEST_F(ModuleBindingCheck, TwoCallsFromOneConstructorOnTheMainThreadLogOneErrorAndBothTakeEffect)
{
    Rigidbody& body = MakeBody("Ball");
    FakeScript script;
    MonoTest::LogSink sink;
    ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&script);
    const float two = 2.0f, three = 3.0f;
    EXPECT_EQ("ok", Call("SetMass", Body(body), &two));
    EXPECT_EQ(2.0f, body.GetMass());
    EXPECT_EQ("ok", Call("SetMass", Body(body), &three));
    ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
    EXPECT_EQ(3.0f, body.GetMass());
    // Both calls come from the same script class, which is reported once. This is an ASSERT
    // because entry 0 is read next.
    ASSERT_EQ(1u, sink.Entries().size()) << sink.Text();
    EXPECT_EQ(0u, sink.Entries()[0].message.find(std::string("set_mass") + kConstructorText)) << sink.Entries()[0].message;
    EXPECT_EQ(91, sink.Entries()[0].instanceID);
}

TEST_F(ModuleBindingCheck, TheLoadingThreadRefusesEveryCallOfAConstructorAndLogsOnceOnModuleAndCoreRowsAlike)
{
    Rigidbody& body = MakeBody("Ball");
    // Set on the main thread before a constructor is registered. The refused setter tries 7, so 4
    // at the end shows that neither attempt got through.
    body.SetMass(4.0f);
    const float seven = 7.0f;
    struct Case
    {
        const char* what;
        const char* method;
        ScriptingObjectPtr object;
        const float* value;
        // The name that opens the refusal text, which differs from the script method that is
        // called: ReadMass reaches get_mass.
        const char* member;
    };
    const Case cases[] = {
        {"a module getter", "ReadMass", Body(body), nullptr, "get_mass"},
        {"a module setter", "SetMass", Body(body), &seven, "set_mass"},
        {"a core lenient getter", "ReadTime", nullptr, nullptr, "get_time"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // All the cases use the same script class. Without clearing, the second case would log
        // nothing and the count of one would fail.
        ThreadAndSerializationSafeCheckClearReportedClasses();
        MonoTest::LogSink sink;
        const std::pair<std::string, std::string> seen = TwiceOnTheLoadingThreadInAConstructor(c.method, c.object, c.value);
        const std::string refusal = std::string("KorviException: ") + c.member + kConstructorText;
        EXPECT_EQ(refusal, seen.first);
        EXPECT_EQ(refusal, seen.second) << "refused again, not performed off the main thread";
        ASSERT_EQ(1u, sink.Entries().size()) << sink.Text();
        EXPECT_EQ(0u, sink.Entries()[0].message.find(std::string(c.member) + kConstructorText));
    }
    EXPECT_EQ(4.0f, body.GetMass()) << "a refused call changes nothing";
}

TEST_F(ModuleBindingCheck, AnUncheckedRowOnAWorkerRunsWithoutAReport)
{
    MonoTest::LogSink sink;
    // The returned number shows that the call was carried out on the worker; a refusal would have
    // come back as exception text.
    EXPECT_EQ("15360", Call("HalfOfOneOnWorker"));
    EXPECT_EQ("", sink.Text());
}

TEST_F(ModuleBindingCheck, AReceiverNeverBoundAndOneWhoseObjectIsGoneRaiseTheSameEmptyNullReferenceException)
{
    ScriptingClassPtr rigidbody = MonoTest::Manager().GetMonoClass("Rigidbody", "KorviEngine");
    ASSERT_NE(nullptr, rigidbody);
    // Allocated straight from the class and tied to no engine object, unlike the wrapper below,
    // which had one and loses it.
    ScriptingObjectPtr unbound = scripting_object_new(rigidbody);
    Rigidbody& body = MakeBody("Ball");
    ScriptingObjectPtr wrapper = Body(body);
    // The handle keeps the wrapper alive once its body is destroyed, as the raw pointer is used
    // again after that.
    const ScriptingGCHandle keep = scripting_gchandle_new(wrapper);
    // From here body refers to a destroyed object; only the wrapper may be used.
    DestroyObjectHighLevel(body.GetGameObjectPtr(), true);
    MonoTest::LogSink sink;
    EXPECT_EQ("NullReferenceException: ", Call("ReadMass", unbound));
    EXPECT_EQ("NullReferenceException: ", Call("ReadMass", wrapper));
    // The dead setter of the cloth unwraps nothing: no exception either.
    ScriptingClassPtr cloth = MonoTest::Manager().GetMonoClass("Cloth", "KorviEngine");
    EXPECT_EQ("False", Call("SelfCollision", scripting_object_new(cloth)));
    EXPECT_EQ("", sink.Text());
    scripting_gchandle_free(keep);
}

TEST_F(ModuleBindingCheck, AnObjectResultThatHasAWrapperComesBackAsThatWrapper)
{
    Rigidbody& body = MakeBody("Ball", Vector3f::zero, "SphereCollider");
    Collider* collider = body.GetGameObject().QueryComponent<Collider>();
    ASSERT_NE(nullptr, collider);
    MonoClass* scripts = MonoTest::TestClass("ModuleBindingScripts");
    // The method returns a bool and not a string, so Call does not fit: the invocation is built by
    // hand and the boxed result unboxed.
    ScriptingInvocation invocation(scripting_produce_method_from_backend(mono_class_get_method_from_name(scripts, "SameColliderTwice", 1)));
    invocation.arguments.AddObject(Scripting::ScriptingWrapperFor(collider));
    MonoObject* result = invocation.Invoke();
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(*static_cast<bool*>(mono_object_unbox(result)));
}

TEST_F(ModuleBindingCheck, AnObjectArgumentBecomesTheInstanceIDTheEngineStoresAndZeroWithoutAnObject)
{
    Rigidbody& body = MakeBody("Ball");
    const int id = body.GetInstanceID();
    ScriptingObjectPtr wrapper = Body(body);
    const ScriptingGCHandle keep = scripting_gchandle_new(wrapper);
    EXPECT_EQ(id, static_cast<PPtr<Rigidbody>>(ScriptingObjectOfType<Rigidbody>(wrapper)).GetInstanceID());
    // A null argument and a wrapper whose body is destroyed both give ID 0, so the engine stores
    // "no object" rather than the number of something that is gone.
    EXPECT_EQ(0, static_cast<PPtr<Rigidbody>>(ScriptingObjectOfType<Rigidbody>(nullptr)).GetInstanceID());
    DestroyObjectHighLevel(&body, true);
    EXPECT_EQ(0, static_cast<PPtr<Rigidbody>>(ScriptingObjectOfType<Rigidbody>(wrapper)).GetInstanceID()) << "the object is gone";
    scripting_gchandle_free(keep);
}

TEST(ModuleBindingRegistration, EveryBindingModuleRegistersItsCallbackOnceAndASecondLoadAddsNothing)
{
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    CallbackArray& callbacks = ModuleManager::Get().m_ExportCallbacks;
    // Counted after a load, so it does not matter whether another test loaded the modules earlier
    // in the process.
    const int registered = callbacks.GetNumRegistered();
// Expanded for every module in the list, so a module added there is checked here without an edit.
// #MODULE names the one that fails.
#define KORVI_EXPECT_REGISTERED(MODULE) EXPECT_TRUE(callbacks.IsRegistered(&ExportModuleBindings_##MODULE)) << #MODULE;
    KORVI_BINDING_MODULES(KORVI_EXPECT_REGISTERED)
#undef KORVI_EXPECT_REGISTERED
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    EXPECT_EQ(registered, callbacks.GetNumRegistered());
}

namespace
{
    void FillerCallback() {}
}

TEST(ModuleBindingRegistration, ACallbackPastTheSixtyFourthIsRefusedWithItsText)
{
    // Loading first lets the real module callbacks take their slots before the fillers use up the
    // rest.
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    CallbackArray& callbacks = ModuleManager::Get().m_ExportCallbacks;
    const int before = callbacks.GetNumRegistered();
    LogCapture capture;
    int added = 0;
    // Fills what is left of the array: kMaxCallback minus before fillers go in, the same function
    // each time. added counts the successful ones, as exactly that many are taken out again below.
    while (callbacks.GetNumRegistered() < CallbackArray::kMaxCallback && callbacks.Register(&FillerCallback))
        added++;
    EXPECT_EQ("", capture.Text());
    EXPECT_FALSE(callbacks.Register(&FillerCallback));
    EXPECT_NE(std::string::npos, capture.Text().find("Callback registration failed. Increase kMaxCallback.")) << capture.Text();
    // The array outlives this test, and fillers left in it would make later registrations fail.
    // The checks above are EXPECTs, so this loop is reached even when one of them fails.
    for (int i = 0; i < added; i++)
        callbacks.Unregister(&FillerCallback);
    EXPECT_EQ(before, callbacks.GetNumRegistered());
}

// A table once asked for stays registered for the process, and one whose
// required entry the assembly lacks names it at every later reload: these
// tests have processes of their own.
TEST(ModuleBindingTablesFreshProcessTest, ATableNobodyAskedForAllocatesNothingAndRegistersNoCallbacks)
{
    MonoTest::Manager();
    // Nothing in the engine reads the legacy particles' table yet.
    EXPECT_FALSE(IsModuleScriptingClassesFillRegistered(&FillParticlesLegacyScriptingClasses));
    // Read before the getter is called, because that first call is what adds the pair.
    const int callbacks = GetModuleScriptingClassesCallbackCount();
    const ParticlesLegacyScriptingClasses& table = GetParticlesLegacyScriptingClasses();
    EXPECT_EQ(callbacks + 1, GetModuleScriptingClassesCallbackCount()) << "the first question registers the pair";
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&table) % 16) << "the record is 16-aligned";
    EXPECT_EQ(&table, GetParticlesLegacyScriptingClassesPtr());
}

TEST(ModuleBindingTablesFreshProcessTest, MissingEntriesAreNullAndOnlyARequiredOneIsNamed)
{
    MonoTest::Manager();
    {
        // Each block has its own capture, so a line logged by one table is not counted against the
        // next.
        LogCapture capture;
        // The font's one required method is found, so nothing is named.
        const TextRenderingScriptingClasses& text = GetTextRenderingScriptingClasses();
        EXPECT_FALSE(text.fontInvokeTextureRebuilt_Internal.IsNull());
        EXPECT_EQ(std::string::npos, capture.Text().find("Unable to find")) << capture.Text();
    }
    {
        LogCapture capture;
        EXPECT_EQ(nullptr, GetAudioScriptingClasses().webCamDevice);
        EXPECT_EQ("", capture.Text()) << "a missing optional class says nothing";
    }
    {
        LogCapture capture;
        // An outer class that exists with an inner class that does not.
        EXPECT_NE(nullptr, OptionalType(kEngineAssemblyName, kEngineNameSpace, "Rigidbody"));
        // The slash separates an outer class from a nested one. The outer one was just found, so
        // null here comes from the nested name.
        EXPECT_EQ(nullptr, OptionalType(kEngineAssemblyName, kEngineNameSpace, "Rigidbody/Particle"));
        EXPECT_EQ("", capture.Text());
        // The particle system's nested particle struct exists (its script calls copy particles).
        EXPECT_NE(nullptr, GetParticleSystemScriptingClasses().particleSystemParticle);
    }
    // The physics and audio tables find what the real assembly has.
    const PhysicsScriptingClasses& physics = GetPhysicsScriptingClasses();
    EXPECT_NE(nullptr, physics.collision);
    EXPECT_TRUE(physics.complete);
    EXPECT_TRUE(physics.raycastHitComplete);
    // The reference ends the record, with no padding after it: at offset 40 with 8-byte pointers,
    // for example, the size must be 48.
    EXPECT_EQ(physics.raycastHitElementSize, static_cast<int>(physics.hitCollider + sizeof(void*)));
    const AudioScriptingClasses& audio = GetAudioScriptingClasses();
    EXPECT_FALSE(audio.audioClipInvokePCMReaderCallback_Internal.IsNull());
    EXPECT_FALSE(audio.audioSettingsInvokeOnAudioConfigurationChanged.IsNull());
}

TEST(ModuleBindingTablesFreshProcessTest, AReloadRebuildsTheTablesFromTheNewAssemblyWithOneCallbackPairWhateverTheNumberOfReloads)
{
    MonoTest::Manager();
    // Both tables are asked for before the count is read, so their pairs are in it and later
    // questions should add nothing.
    GetPhysicsScriptingClasses();
    GetUIScriptingClasses();
    const int callbacks = GetModuleScriptingClassesCallbackCount();
    {
        MonoTest::SecondManager second;
        MonoManager& manager = second.Get();
        LogCapture capture;
        ASSERT_EQ(second.LoadTestAssemblies(), MonoManager::kReloadCompleted);
        // Compares the image the class lives in with the one just loaded. A table still holding
        // the class of the earlier assembly would fail here.
        EXPECT_EQ(scripting_class_get_image(GetPhysicsScriptingClasses().collision), manager.GetEngineImage());
        // A table asked for between a clear and the next fill is built
        // again, but its callbacks stay registered once.
        CommonScriptingClasses scratch = {};
        // If a round registered a pair again, twenty rounds would push the count well past the one
        // read at the start.
        for (int i = 0; i < 20; i++)
        {
            manager.ClearCommonScriptingClasses(scratch);
            EXPECT_NE(nullptr, GetUIScriptingClassesPtr());
            GetPhysicsScriptingClasses();
            manager.FillCommonScriptingClasses(scratch);
        }
        EXPECT_EQ(callbacks, GetModuleScriptingClassesCallbackCount());
        EXPECT_EQ(scripting_class_get_image(GetPhysicsScriptingClasses().collision), manager.GetEngineImage());
    }
    // Back on the first manager's assembly once it loads again.
    CommonScriptingClasses scratch = {};
    // The tables were last filled through the second manager, which is now out of scope. Clearing
    // and filling through the first one points them at its engine image again.
    MonoTest::Manager().ClearCommonScriptingClasses(scratch);
    MonoTest::Manager().FillCommonScriptingClasses(scratch);
    EXPECT_EQ(scripting_class_get_image(GetPhysicsScriptingClasses().collision), MonoTest::Manager().GetEngineImage());
    EXPECT_EQ(callbacks, GetModuleScriptingClassesCallbackCount());
}

namespace
{
    class ModuleBindingCollections : public ModuleBindingCheck
    {
    protected:
        // Colliders without managed objects yet: each wrapper is made while
        // its element is written.
        std::vector<Collider*> Colliders(int count)
        {
            std::vector<Collider*> colliders;
            for (int i = 0; i < count; i++)
            {
                const std::string name = "Probe" + std::to_string(i);
                Rigidbody& body = MakeBody(name.c_str(), Vector3f(float(i), 0, 0), "SphereCollider");
                colliders.push_back(body.GetGameObject().QueryComponent<Collider>());
                // A wrapper made this early would leave the write with nothing to allocate and the
                // test with nothing to prove.
                EXPECT_EQ(nullptr, colliders.back()->GetCachedScriptingObject());
            }
            return colliders;
        }
    };
}

TEST_F(ModuleBindingCollections, TheStructArrayWriterKeepsEveryReferenceWhenTheCollectorRunsAfterEachWrapper)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    ASSERT_TRUE(classes.raycastHitComplete);
    // The writer fills elements through the C++ struct, so its size and the place of the reference
    // must match the managed type before anything is written. A mismatch stops the test.
    ASSERT_EQ(static_cast<int>(sizeof(RaycastHitRecord)), classes.raycastHitElementSize);
    ASSERT_EQ(offsetof(RaycastHitRecord, collider), classes.hitCollider);
    const std::vector<Collider*> colliders = Colliders(6);
    ScriptingArrayPtr array = scripting_array_new(classes.raycastHit, classes.raycastHitElementSize, 8);
    const ScriptingGCHandle keep = scripting_gchandle_new(reinterpret_cast<ScriptingObjectPtr>(array));
    // Elements 1..6 from the hits; 0 and 7 stay as they were (zero).
    EXPECT_TRUE(WriteScriptingStructArray<RaycastHitRecord>(array, 1, 6, true, [&](RaycastHitRecord& record, int i) {
        record.distance = float(i);
        // i is the array index, 1 to 6, so element 1 takes colliders[0] and element 6 takes
        // colliders[5].
        record.collider = Scripting::ScriptingWrapperFor(colliders[size_t(i - 1)]);
        // Runs while the write is under way. A wrapper whose new reference sat only where the
        // collector does not look could be freed or moved, and the element would no longer match
        // the collider's own wrapper.
        mono_gc_collect(0);
    }));
    mono_gc_collect(mono_gc_max_generation());
    // The array is taken from the handle again after the collection, as the handle follows the
    // object if it has moved.
    array = reinterpret_cast<ScriptingArrayPtr>(scripting_gchandle_get_target(keep));
    for (int i = 0; i < 8; i++)
    {
        const RaycastHitRecord& element = *static_cast<RaycastHitRecord*>(scripting_array_element_ptr(array, i, sizeof(RaycastHitRecord)));
        const bool written = i >= 1 && i <= 6;
        EXPECT_EQ(written ? float(i) : 0.0f, element.distance) << i;
        EXPECT_EQ(written ? colliders[size_t(i - 1)]->GetCachedScriptingObject() : nullptr, element.collider) << i;
    }
    // An array of another element size is refused whole.
    ScriptingArrayPtr ints = scripting_array_new(mono_get_int32_class(), 4, 4);
    // Elements of 4 bytes do not fit the record, so the call returns false before the lambda runs;
    // its FAIL would show up if even one element were attempted. A null array is turned away the
    // same way.
    EXPECT_FALSE(WriteScriptingStructArray<RaycastHitRecord>(ints, 0, 4, true, [](RaycastHitRecord&, int) { FAIL(); }));
    EXPECT_FALSE(WriteScriptingStructArray<RaycastHitRecord>(nullptr, 0, 4, true, [](RaycastHitRecord&, int) { FAIL(); }));
    scripting_gchandle_free(keep);
}

TEST_F(ModuleBindingCollections, TheListFillKeepsEveryReferenceAndReusesABackingArrayLongEnough)
{
    const std::vector<Collider*> colliders = Colliders(5);
    MonoClass* scripts = MonoTest::TestClass("ModuleBindingScripts");
    MonoObject* list = mono_runtime_invoke(mono_class_get_method_from_name(scripts, "NewColliderList", 0), nullptr, nullptr, nullptr);
    const ScriptingGCHandle keep = scripting_gchandle_new(reinterpret_cast<ScriptingObjectPtr>(list));
    ScriptingClassPtr colliderClass = MonoTest::Manager().GetMonoClass("Collider", "KorviEngine");
    // The fill has three steps: get a backing array with room for the count, store the elements,
    // then set the list's count. Setting the count last keeps the list from naming elements not
    // yet stored.
    ScriptingArrayPtr items = PrepareScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), colliderClass, 5);
    ASSERT_NE(nullptr, items);
    for (int i = 0; i < 5; i++)
    {
        Scripting::SetScriptingArrayObjectElementImpl(items, i, Scripting::ScriptingWrapperFor(colliders[size_t(i)]));
        mono_gc_collect(0);
    }
    SetScriptingListCount(reinterpret_cast<ScriptingObjectPtr>(list), 5);
    mono_gc_collect(mono_gc_max_generation());
    list = reinterpret_cast<MonoObject*>(scripting_gchandle_get_target(keep));
    // Captures list by reference, so it uses the pointer just read back from the handle. The
    // script returns the count followed by the collider names.
    auto summary = [&]() {
        ScriptingInvocation invocation(
            scripting_produce_method_from_backend(mono_class_get_method_from_name(scripts, "ColliderListSummary", 1)));
        invocation.arguments.AddObject(reinterpret_cast<ScriptingObjectPtr>(list));
        return MonoStringToCpp(reinterpret_cast<MonoString*>(invocation.Invoke()));
    };
    EXPECT_EQ("5 Probe0 Probe1 Probe2 Probe3 Probe4", summary());

    // Fewer elements keep the array (its tail as it was) and move the version on.
    const int32_t versionBefore = MonoTest::FieldOf<int32_t>(list, "_version");
    EXPECT_EQ(items, PrepareScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), colliderClass, 2));
    SetScriptingListCount(reinterpret_cast<ScriptingObjectPtr>(list), 2);
    EXPECT_EQ("2 Probe0 Probe1", summary());
    // One refill moves _version by exactly one, across both calls. A List enumerator compares this
    // number to notice a change during iteration.
    EXPECT_EQ(versionBefore + 1, MonoTest::FieldOf<int32_t>(list, "_version"));
    int count = 0;
    EXPECT_EQ(items, GetScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), count));
    EXPECT_EQ(2, count);
    // A size past the array is read as the array's length, never beyond.
    MonoTest::FieldOf<int32_t>(list, "_size") = 1000;
    GetScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), count);
    EXPECT_EQ(static_cast<int>(scripting_array_length(items)), count);
    // FieldOf gives a reference to the private field, so the list is put in a state its own
    // methods would not produce. A negative size counts as no elements.
    MonoTest::FieldOf<int32_t>(list, "_size") = -3;
    GetScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), count);
    EXPECT_EQ(0, count);
    // Replaces the forced -3 with a valid size before the list is let go.
    SetScriptingListCount(reinterpret_cast<ScriptingObjectPtr>(list), 0);
    scripting_gchandle_free(keep);
}

TEST(ModuleBindingTables, TheRecordsTheBindingsWriteByPositionHaveTheirMirrorsSizeInTheRuntime)
{
    MonoImage* engine = MonoTest::Manager().GetEngineImage();
    ASSERT_NE(nullptr, engine);
    LogCapture capture;
    // A C++ mirror whose size differs from the managed record would put fields in the wrong place
    // when written by position, so the result must be 0 and nothing logged.
    EXPECT_EQ(0, CheckManagedRecordSizes(engine));
    EXPECT_EQ("", capture.Text());
    // The hit record holds a reference: 44 bytes on the 32-bit target, the
    // word size's on this one.
    EXPECT_EQ(sizeof(RaycastHitRecord), ManagedRecordDataSize(GetPhysicsScriptingClasses().raycastHit));
    EXPECT_EQ(0u, ManagedRecordDataSize(nullptr));
}

TEST(ModuleBindingTables, EngineCodeSkipsAMissingRequiredMethodAndSaysSoOnce)
{
    MonoTest::Manager();
    // The flag belongs to the caller and lasts across calls: the first miss sets it and logs, the
    // second finds it set and is silent. Both return false, so the engine skips the call each
    // time.
    std::atomic<bool> reported(false);
    LogCapture capture;
    EXPECT_FALSE(IsModuleScriptingMethodAvailable(ScriptingMethodMono::Null, reported, "Canvas.SendWillRenderCanvases is missing."));
    EXPECT_FALSE(IsModuleScriptingMethodAvailable(ScriptingMethodMono::Null, reported, "Canvas.SendWillRenderCanvases is missing."));
    size_t lines = 0;
    // Searching on from at + 1 finds the next occurrence and not the same one again, so lines
    // counts how often the text was logged.
    for (size_t at = capture.Text().find("SendWillRenderCanvases is missing."); at != std::string::npos;
         at = capture.Text().find("SendWillRenderCanvases is missing.", at + 1))
        lines++;
    EXPECT_EQ(1u, lines) << capture.Text();
    const AudioScriptingClasses& audio = GetAudioScriptingClasses();
    std::atomic<bool> quiet(false);
    // A method that exists returns true and leaves the flag unset, so a later miss with the same
    // flag could still be reported.
    EXPECT_TRUE(IsModuleScriptingMethodAvailable(audio.audioClipInvokePCMReaderCallback_Internal, quiet, "never"));
    EXPECT_FALSE(quiet.load());
}
