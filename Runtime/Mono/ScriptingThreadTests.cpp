// Attaching engine threads to the runtime and the checks every native call
// makes, against the real runtime: nesting, the four-entry table, and the
// reports of calls made from constructors, during transfers and from other
// threads, with the exceptions C# receives.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Testing/LogCapture.h"

namespace
{
    // Lets a test mark a constructor or transfer as running without creating a real script. The
    // class name must exist in Korvi.Tests.Slots, since the class is looked up there by name. The
    // object name feeds the "on game object" part of a report, and an empty one leaves that part
    // out.
    class FakeScript : public ScriptingSafeCheckSubject
    {
    public:
        FakeScript(const char* className, const char* objectName, int scriptType = 0)
            : m_ClassName(className), m_ObjectName(objectName), m_ScriptType(scriptType) {}
        ScriptingClassPtr GetSafeCheckScriptClass() const override
        {
            return MonoTest::Manager().GetMonoClass(m_ClassName.c_str(), "Korvi.Tests.Slots");
        }
        int GetSafeCheckScriptType() const override { return m_ScriptType; }
        std::string GetSafeCheckScriptClassName() const override { return m_ClassName; }
        std::string GetSafeCheckGameObjectName() const override { return m_ObjectName; }
        // A fixed ID that the constructor test looks for in its log entry, which ties the report
        // to this subject.
        int GetSafeCheckInstanceID() const override { return 77; }

    private:
        std::string m_ClassName;
        std::string m_ObjectName;
        // Selects the wording of a report: 0 gives "DozuZerorarod 'PlainUpdate'" and 1 gives
        // "ScriptableObject 'MyScriptable'" in the texts expected below.
        int m_ScriptType;
    };

    MonoMethod* CatchChecked()
    {
        return mono_class_get_method_from_name(MonoTest::Manager().GetMonoClass("NativeCalls", "Korvi.Tests"), "CatchChecked", 2);
    }

    // Calls the checked native call through C# and returns what C# saw.
    std::string CallChecked(MonoMethod* method, const char* name, bool alwaysRaise)
    {
        ScriptingInvocation invocation(method);
        invocation.arguments.AddString(name);
        // With false, a constructor call on the main thread is logged and still goes ahead; with
        // true, the tests expect an exception instead. A call from a foreign thread raises even
        // with false.
        invocation.arguments.AddBoolean(alwaysRaise);
        // The string is "proceeded" when the native call returned, or the exception's type and
        // message joined by a colon when C# caught one. The cast relies on the method returning a
        // string.
        return MonoStringToCpp(reinterpret_cast<MonoString*>(invocation.Invoke()));
    }

    const char* const kNote = "\nSee \"Script Serialization\" page in the Korvi Manual for further details.";
}

TEST(MonoThreads, NestedAttachesCountAndTheTableHoldsFour)
{
    MonoDomain* domain = mono_get_root_domain();
    bool attachedInside = false;
    bool detachedAfter = false;
    std::thread nested([&]() {
        // Two attaches from one thread have to be paired with two detaches: the first detach
        // lowers the count, the second really detaches, and a third finds nothing left and returns
        // false.
        EXPECT_NE(AttachScriptingThread(domain), 0u);
        EXPECT_NE(AttachScriptingThread(domain), 0u);
        EXPECT_TRUE(DetachScriptingThread(0));
        // Recorded here because the current thread can only be asked about from inside the thread;
        // the test checks the value after the join.
        attachedInside = scripting_thread_current() != nullptr;
        EXPECT_TRUE(DetachScriptingThread(0));
        detachedAfter = scripting_thread_current() == nullptr;
        EXPECT_FALSE(DetachScriptingThread(0));
    });
    nested.join();
    EXPECT_TRUE(attachedInside) << "one detach of two leaves the thread attached";
    EXPECT_TRUE(detachedAfter);

    std::atomic<int> attached(0);
    std::atomic<bool> release(false);
    std::vector<std::thread> workers;
    for (int i = 0; i < kMaxAttachedScriptingThreads; i++)
        workers.emplace_back([&]() {
            if (AttachScriptingThread(domain) != 0)
                attached++;
            // Each worker keeps its table entry until release is set. If one detached early, the
            // fifth thread would find a free entry and its attach would succeed.
            while (!release)
                std::this_thread::yield();
            DetachScriptingThread(0);
        });
    // The fifth attach may start only once the table is full, so wait for every worker to report
    // success.
    while (attached.load() < kMaxAttachedScriptingThreads)
        std::this_thread::yield();
    // Both values start as the opposite of what is expected, so the checks fail if the extra
    // thread does not write them.
    ThreadId fifth = 1;
    bool fifthDetach = true;
    std::thread extra([&]() {
        fifth = AttachScriptingThread(domain);
        fifthDetach = DetachScriptingThread(0);
    });
    // Joined while the workers still hold their entries, so the refusal can't depend on timing.
    extra.join();
    EXPECT_EQ(fifth, 0u);
    EXPECT_FALSE(fifthDetach);
    // Must come before the joins, because the workers spin until they see it.
    release = true;
    for (std::thread& worker : workers)
        worker.join();
}

TEST(MonoThreads, AConstructorOnTheMainThreadIsReportedOncePerClassAndProceeds)
{
    MonoMethod* method = CatchChecked();
    // Reports are made once per class, so a PlainUpdate report left by an earlier test would
    // silence the one expected here.
    ThreadAndSerializationSafeCheckClearReportedClasses();
    FakeScript first("PlainUpdate", "Player");
    // Same class as first but another object: its call proceeds too, yet adds no second log entry,
    // which leaves one entry that names Player.
    FakeScript second("PlainUpdate", "Enemy");
    MonoTest::LogSink sink;
    ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&first);
    EXPECT_EQ(CallChecked(method, "get_time", false), "proceeded");
    ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&second);
    EXPECT_EQ(CallChecked(method, "get_time", false), "proceeded");
    ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
    // Clearing the marker leaves just the main thread flag, so no constructor state leaks into
    // later calls.
    EXPECT_EQ(ThreadAndSerializationSafeCheckGetFlags(), kThreadAndSerializationSafeCheckMainThread);
    ASSERT_EQ(sink.Entries().size(), 1u) << sink.Text();
    // Comparing find with 0 means the message has to start with this text; whatever follows it is
    // not compared.
    EXPECT_EQ(sink.Entries()[0].message.find(std::string(
                  "get_time is not allowed to be called from a DozuZerorarod constructor (or instance field initializer), call it in Awake or "
                  "Start instead. Called from DozuZerorarod 'PlainUpdate' on game object 'Player'.") + kNote), 0u) << sink.Entries()[0].message;
    EXPECT_EQ(sink.Entries()[0].instanceID, 77);
}

TEST(MonoThreads, AConstructorOnTheLoadingThreadRaisesIntoTheScript)
{
    MonoMethod* method = CatchChecked();
    ThreadAndSerializationSafeCheckClearReportedClasses();
    std::string seen;
    std::thread loading([&]() {
        LogCapture quiet;
        // A failed ASSERT leaves just this lambda. The text in seen then stays empty, and the
        // comparison after the join fails as well.
        ASSERT_NE(AttachScriptingThread(mono_get_root_domain()), 0u);
        FakeScript script("PlainUpdate", "");
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(&script);
        seen = CallChecked(method, "GetComponent", true);
        // The marker was given the address of a local, so it is cleared before script goes out of
        // scope.
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
        DetachScriptingThread(0);
    });
    loading.join();
    EXPECT_EQ(seen, std::string("KorviException:GetComponent is not allowed to be called from a DozuZerorarod constructor (or instance field "
                                "initializer), call it in Awake or Start instead. Called from DozuZerorarod 'PlainUpdate'.") + kNote);
}

TEST(MonoThreads, ATransferAndAForeignThreadAreReportedWithTheirTexts)
{
    MonoMethod* method = CatchChecked();
    ThreadAndSerializationSafeCheckClearReportedClasses();
    {
        LogCapture quiet;
        FakeScript scriptable("MyScriptable", "", 1);
        ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(&scriptable);
        // The marker has to be visible as thread state as well as through the refused call below.
        EXPECT_TRUE(IsDozuZerorarodBeingTransferredInCurrentThread());
        EXPECT_EQ(CallChecked(method, "Find", true), std::string("KorviException:Find is not allowed to be called during serialization, call it "
                                                                 "from OnEnable instead. Called from ScriptableObject 'MyScriptable'.") + kNote);
        ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(nullptr);
    }
    std::string seen;
    std::thread foreign([&]() {
        LogCapture quiet;
        AttachScriptingThread(mono_get_root_domain());
        // No constructor or transfer is marked on this thread, so the thread itself is the reason
        // for the refusal. That is why an ArgumentException arrives here and not a KorviException.
        seen = CallChecked(method, "get_time", false);
        DetachScriptingThread(0);
    });
    foreign.join();
    EXPECT_EQ(seen.find("ArgumentException:get_time can only be called from the main thread.\nConstructors and field initializers will be "
                        "executed from the loading thread when loading a scene."), 0u) << seen;

    ThreadAndSerializationSafeCheckAllowRecursiveTransfer(false);
    EXPECT_FALSE(ThreadAndSerializationSafeCheckIsRecursiveTransferAllowed());
    // Allowing recursion again has to restore the flags exactly: the comparison below would fail
    // if a bit from the disallowed state stayed behind.
    ThreadAndSerializationSafeCheckAllowRecursiveTransfer(true);
    EXPECT_EQ(ThreadAndSerializationSafeCheckGetFlags(), kThreadAndSerializationSafeCheckMainThread);
}
