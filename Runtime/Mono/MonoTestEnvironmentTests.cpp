// The process-wide fixture of the Mono tests (see MonoTestEnvironment.h).
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Testing/ManagedTestFolder.h"

// The runtime's own allocations live until the process ends; the leak check
// would report them. Only this program starts the runtime. Without options
// of its own the program runs with the leak check off; where the test script
// turns it on, the runtime library's allocations are suppressed and the
// engine's own are still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // AddressSanitizer reads this text at start-up and parses ASAN_OPTIONS after it, so
    // detect_leaks=1 in the environment wins over this default.
    return "detect_leaks=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0\n";
}

namespace
{
    std::string s_StartupConsole;
    // Stays -1 until SetUp has awoken the manager and stored its reload result.
    int s_ReloadResult = -1;
    std::unique_ptr<ManagedTestFolder> s_Folder;
    MonoManager* s_Manager = nullptr;
    // One list for the whole process: RecordEntry appends to it and every LogSink reads it.
    std::vector<LoggedEntry> s_Entries;

    // Native calls as the bindings write them: nothing of the heap is alive
    // when they raise.
    void RaiseArgument(MonoString* text)
    {
        char copy[256];
        {
            // The inner scope destroys the std::string before the raise, because a managed
            // exception leaves this frame without running C++ destructors. The text survives in
            // the stack array, cut to 255 characters and the terminator.
            const std::string message = MonoStringToCpp(text);
            snprintf(copy, sizeof(copy), "%s", message.c_str());
        }
        // The text goes in as an argument, not as the format, so a percent sign in it is kept as
        // it is.
        Scripting::RaiseArgumentException("%s", copy);
    }

    void RaiseEngine(MonoString* text)
    {
        char copy[256];
        {
            const std::string message = MonoStringToCpp(text);
            snprintf(copy, sizeof(copy), "%s", message.c_str());
        }
        Scripting::RaiseMonoException("%s", copy);
    }

    // A native call with the test every script API call makes.
    void CheckedCall(MonoString* name, uint8_t alwaysRaise)
    {
        char copy[256];
        {
            const std::string text = MonoStringToCpp(name);
            snprintf(copy, sizeof(copy), "%s", text.c_str());
        }
        // The flags must equal the main-thread value exactly; any other combination is reported.
        // The text is already in the stack array by then, since the report may raise.
        if (ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread)
            ThreadAndSerializationSafeCheckReportError(copy, alwaysRaise != 0);
    }

    // An engine error logged from inside a native call, as bindings do.
    void LogFromNative(MonoString* text)
    {
        const std::string message = MonoStringToCpp(text);
        DebugStringToFile(message.c_str(), 0, "Runtime/Export/Native.cpp", 12, kError);
    }

    // Each raising function of the engine, by number.
    void RaiseKind(int kind)
    {
        // The cases need no break because a raising call does not come back; if one did, control
        // would fall into the next kind. Numbers outside 0 to 8 return normally to the script.
        switch (kind)
        {
            case 0: Scripting::RaiseNullException("null %d", kind);
            case 1: Scripting::RaiseOutOfRangeException("index %d", kind);
            case 2: Scripting::RaiseInvalidOperationException("invalid");
            case 3: Scripting::RaiseNotImplementedException("later");
            case 4: Scripting::RaiseInvalidCastException("cast");
            case 5: Scripting::RaiseSecurityException("secure");
            case 6: Scripting::RaiseManagedException("System.IO", "IOException", "io %s", "error");
            case 7: Scripting::RaiseArgumentNullException("value");
            case 8: Scripting::RaiseIfNull(static_cast<void*>(nullptr));
            default: break;
        }
    }

    void RegisterTestInternalCalls()
    {
        // Every call of the engine assembly, as the player registers them.
        RegisterAllInternalCalls();
        // Mono binds by namespace, class and method name. The cast drops the C++ signature, so
        // parameters must be kept in step with the managed declaration by hand; a mismatch is not
        // noticed at compile time.
        mono_add_internal_call("Korvi.Tests.NativeCalls::RaiseKind", reinterpret_cast<const void*>(&RaiseKind));
        mono_add_internal_call("Korvi.Tests.NativeCalls::LogFromNative", reinterpret_cast<const void*>(&LogFromNative));
        mono_add_internal_call("Korvi.Tests.NativeCalls::CheckedCall", reinterpret_cast<const void*>(&CheckedCall));
        mono_add_internal_call("Korvi.Tests.NativeCalls::RaiseArgument", reinterpret_cast<const void*>(&RaiseArgument));
        mono_add_internal_call("Korvi.Tests.NativeCalls::RaiseEngine", reinterpret_cast<const void*>(&RaiseEngine));
    }

    void RecordEntry(const std::string& message, int, const char* file, int line, int mode, int instanceID, int identifier, LogCallback)
    {
        // A null file becomes an empty string, since a std::string must not be built from a null
        // pointer.
        s_Entries.push_back(LoggedEntry{message, file != nullptr ? file : "", line, mode, instanceID, identifier});
    }

    class MonoEnvironment : public testing::Environment
    {
    public:
        void SetUp() override
        {
            // The class library's native helpers, where the runtime's config
            // maps them: the target's own (the cross build's unpacked packages).
            s_Folder.reset(new ManagedTestFolder("korvi-mono", KORVI_MANAGED_BUILD_DIR, KORVI_MONO_NATIVE_DIR));
            ASSERT_TRUE(s_Folder->IsReady());
            // Tests run this program again as a child that is meant to die
            // (a death test's, a crash on purpose): such a child ends without
            // tearing this environment down, so its own folder goes in here.
            s_Folder->HoldChildProcessFolders();
            // A run over a variant of the engine assembly (one built without
            // a class) loads that one instead.
            if (const char* variant = getenv("KORVI_TEST_ENGINE_ASSEMBLY"))
            {
                for (const char* suffix : {"", ".mdb"})
                {
                    std::ifstream in(std::string(variant) + suffix, std::ios::binary);
                    std::ofstream out(s_Folder->Managed() + "/KorviEngine.dll" + suffix, std::ios::binary | std::ios::trunc);
                    ASSERT_TRUE(in && out) << variant << suffix;
                    out << in.rdbuf();
                }
            }

            ThreadAndSerializationSafeCheckInitFromMainThread();
            unsetenv("MONO_ARGUMENTS");
            setenv("MONO_DEBUG", "something-else", 1);
            SetRegisterAllInternalCallsFunction(RegisterTestInternalCalls);
            {
                LogCapture capture;
                std::vector<core::string> paths(1, s_Folder->Managed().c_str());
                const char* argv[1] = {"korvi-test"};
                ASSERT_TRUE(InitializeMonoFromMain(paths, paths[0], 1, argv, false));
                // The player registers the engine's classes after the runtime is up.
                MessageIdentifier::StaticInitialize();
                RegisterAllClasses();
                Object::InitializeAllClasses();
                Object::CallInitializeClass();
                ClassesStartedForTests() = true;
                GameObject::InitializeMessageIdentifiers();
                GameObject::InitializeMessageHandlers();
                s_Manager = static_cast<MonoManager*>(Object::Produce(MonoManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                s_Manager->SetAssemblyNames({"KorviEngine.dll", "", "TestScripts.dll", "Missing.dll"});
                // The first manager awoken takes slot 5, as the global managers' load does.
                s_Manager->AwakeFromLoad(kDidLoadFromDisk);
                s_ReloadResult = s_Manager->GetLastReloadResult();
                s_StartupConsole = capture.Text();
            }
        }

        void TearDown() override
        {
            // As the player does: the loading thread, attached to the runtime
            // once it loaded scripts, ends before the runtime's last
            // collection, which would wait for it forever.
            StopPreloadManager();
            // The teardown runs against the order of SetUp: the manager goes while its class is
            // still initialized, the classes go before the runtime, and the folder goes last
            // because the runtime loaded its assemblies from there.
            DestroySingleObject(s_Manager);
            s_Manager = nullptr;
            GameObject::CleanupMessageHandlers();
            Object::CleanupAllClasses();
            ClassesStartedForTests() = false;
            CleanupMono();
            s_Folder.reset();
        }
    };

    // The initializer runs before main, so the environment is registered by the time the tests
    // start. Googletest takes ownership of the object, so it is not deleted here.
    testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new MonoEnvironment);
}

namespace MonoTest
{
    const std::string& StartupConsole() { return s_StartupConsole; }
    int StartupReloadResult() { return s_ReloadResult; }
    const std::string& ManagedFolder() { return s_Folder->Managed(); }
    // Valid only between SetUp and TearDown; outside them the pointer is null.
    MonoManager& Manager() { return *s_Manager; }

    SecondManager::SecondManager()
        : m_Manager(static_cast<MonoManager*>(Object::Produce(MonoManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
    {
    }
    // The manager is destroyed with the scope, so pointers taken from Get must not outlive it.
    SecondManager::~SecondManager() { DestroySingleObject(m_Manager); }

    int SecondManager::LoadTestAssemblies()
    {
        // As in SetUp, the names come before the awakening that loads them.
        m_Manager->SetAssemblyNames({"KorviEngine.dll", "", "TestScripts.dll"});
        m_Manager->AwakeFromLoad(kDidLoadFromDisk);
        RegisterLogPreprocessor(ExtractStackTraceLogPreprocessor);
        return m_Manager->GetLastReloadResult();
    }

    LogSink::LogSink()
    {
        // Emptying the shared list gives each sink a fresh start, but it also wipes what an
        // earlier sink recorded. Two sinks must therefore not be alive at once.
        s_Entries.clear();
        SetLogEntryHandler(CaptureConsoleLine);
        RegisterLogToConsole(RecordEntry);
    }

    LogSink::~LogSink()
    {
        UnregisterLogToConsole(RecordEntry);
        // The handler is set to null, not to whatever was installed before the sink.
        SetLogEntryHandler(nullptr);
    }

    // Refers to the shared list itself, so the contents change with the next logged entry and
    // vanish when another LogSink is built; copy them to keep them.
    const std::vector<LoggedEntry>& LogSink::Entries() const { return s_Entries; }

    std::string LogSink::Text() const
    {
        std::string text;
        // Every message gets its own newline, the last one too: entries "a" and "b" give two ended
        // lines, and no entries give an empty text.
        for (const LoggedEntry& entry : s_Entries)
            text += entry.message + "\n";
        return text;
    }
}

MonoClass* MonoTest::TestClass(const char* name)
{
    // The search goes through the environment's manager, even while a SecondManager exists.
    return Manager().GetMonoClass(name, "Korvi.Tests");
}

MonoObject* MonoTest::TypeOf(MonoClass* klass)
{
    // The type object belongs to the calling thread's current domain. The cast holds because a
    // reflection type is itself a managed object.
    return reinterpret_cast<MonoObject*>(mono_type_get_object(mono_domain_get(), mono_class_get_type(klass)));
}

MonoObject* MonoTest::NewObject(MonoClass* klass)
{
    // mono_object_new only allocates zeroed storage; the next call runs the constructor without
    // parameters, which the class must have. The plain pointer is no GC handle, so the object
    // lives only while the stack or another root refers to it.
    MonoObject* object = mono_object_new(mono_domain_get(), klass);
    mono_runtime_object_init(object);
    return object;
}

MonoClassField* MonoTest::FindField(MonoClass* klass, const char* name)
{
    // Starts at the class itself and climbs, so a field that hides one of the same name in a base
    // is the one found.
    for (MonoClass* c = klass; c != nullptr; c = mono_class_get_parent(c))
        if (MonoClassField* field = mono_class_get_field_from_name(c, name))
            return field;
    // ADD_FAILURE marks the test as failed without leaving it, so the null still reaches the
    // caller.
    ADD_FAILURE() << "no field " << name;
    return nullptr;
}

std::string MonoTest::Describe(const char* className, MonoObject* object)
{
    MonoClass* klass = TestClass(className);
    // The 1 is the parameter count, so an overload of Describe with another count is not taken. A
    // missing class and a missing method both end in the same "<no ...>" text.
    MonoMethod* method = klass != nullptr ? mono_class_get_method_from_name(klass, "Describe", 1) : nullptr;
    if (method == nullptr)
        return std::string("<no ") + className + ".Describe>";
    // A reference argument is passed as the object pointer itself; only value types are passed by
    // address. The null in the call below stands for the instance, which a static method does not
    // have.
    void* arguments[1] = {object};
    MonoObject* exception = nullptr;
    MonoObject* result = mono_runtime_invoke(method, nullptr, arguments, &exception);
    // A null string returned without an exception reads as "<exception>" too, unlike in
    // InvokeText.
    if (exception != nullptr || result == nullptr)
        return "<exception>";
    return MonoStringToCpp(reinterpret_cast<MonoString*>(result));
}

std::string MonoTest::InvokeText(const char* className, const char* method, void** arguments, int count)
{
    MonoClass* klass = TestClass(className);
    MonoMethod* target = klass != nullptr ? mono_class_get_method_from_name(klass, method, count) : nullptr;
    // EXPECT_NE lets the test go on, so the null target is handled separately below and never
    // reaches the runtime.
    EXPECT_NE(target, nullptr) << className << "." << method;
    if (target == nullptr)
        return "<no method>";
    MonoObject* exception = nullptr;
    // Given a place for the exception, the runtime stores it there rather than letting it pass
    // through this native frame.
    MonoObject* result = mono_runtime_invoke(target, nullptr, arguments, &exception);
    // The class name comes without its namespace: a System.ArgumentException gives
    // "<ArgumentException>".
    if (exception != nullptr)
        return "<" + std::string(mono_class_get_name(mono_object_get_class(exception))) + ">";
    return result != nullptr ? MonoStringToCpp(reinterpret_cast<MonoString*>(result)) : std::string("<null>");
}

std::string MonoTest::TakeJournal()
{
    ScriptingInvocation take(TestClass("Journal"), "Take");
    ScriptingExceptionPtr exception = nullptr;
    MonoObject* text = take.Invoke(&exception);
    // Only the result is looked at: a call that raised and one that returned null both give
    // "<failed>", while an empty journal text stays empty.
    return text != nullptr ? MonoStringToCpp(reinterpret_cast<MonoString*>(text)) : std::string("<failed>");
}
