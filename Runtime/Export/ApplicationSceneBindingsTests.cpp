// Application from C#, over the real runtime: the values fixed on this
// platform, the settings scripts change (each put back afterwards), Quit and
// CancelQuit on the input manager's quit flag, the external-call log line,
// streaming queries over a build-settings fixture, engine arguments, where a
// script's screenshot may land, user authorization, the crash switch, the
// weak-listener calls and the forwarding of log entries to script handlers
// (registered once, no recursion, other threads delivered on the main
// thread in order).
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Utilities/SanitizerBuild.h"
#include "Runtime/Export/ApplicationSceneBindings.h"
#include "Runtime/Export/LogCallbackForwarder.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/ScriptingAsyncOperation.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/UserAuthorizationManager.h"
#include "Testing/LogCapture.h"

namespace
{
    // Arguments follow Mono's invoke convention: a bool or int is passed as the address of a
    // variable, which must live through the call, and a string as the object pointer itself.
    std::string CallApplicationScript(const char* method, std::vector<void*> args)
    {
        return ScriptApiTest::CallScriptString("ApplicationScripts", method, std::move(args));
    }

    // Allocates in the current domain, so MonoTest::Manager() has to run first. A null text
    // becomes a null managed string and not an empty one.
    void* String(const char* text) { return text != nullptr ? mono_string_new(mono_domain_get(), text) : nullptr; }
}

TEST(ApplicationBindings, TheFixedAnswersOfThisPlatform)
{
    MonoTest::Manager();
    // The 28 and the 2 are kRuntimePlatform and kInternetReachability from the header; changing
    // either constant changes this text.
    EXPECT_EQ("5.4.5p5 28 False 2 True [] False 0", CallApplicationScript("Fixed", {}));
}

TEST(ApplicationBindings, SettingsScriptsChangeReachTheEngineAndUnknownLogTypesAreHarmless)
{
    MonoTest::Manager();
    // These settings are shared by the whole process, so they are saved for the tests that run
    // later. The checks below are EXPECTs, which do not leave the function, so the restoring at
    // the end is reached even after a failure.
    const bool runInBackground = GetPlayerSettingsRunInBackground();
    const int frameRate = GetTargetFrameRateFromScripting();
    StackTraceLogType before[LogType_NumLevels];
    for (int i = 0; i < LogType_NumLevels; i++)
        before[i] = GetStackTraceLogType(static_cast<LogType>(i));

    // The opposite of the present value, so a write that takes effect would be visible.
    bool background = !runInBackground;
    int rate = 24;
    const std::string seen = CallApplicationScript("Settings", {&background, &rate});
    // Without player settings the switch stays off.
    EXPECT_EQ(std::string(GetPlayerSettingsRunInBackground() ? "True" : "False") + " 24 Full None ScriptOnly None", seen);
    // Asked again on the native side, so the test does not merely read back what the script layer
    // reported.
    EXPECT_EQ(24, GetTargetFrameRateFromScripting());
    EXPECT_EQ(kStackTraceLogFull, GetStackTraceLogType(LogType_Log)) << "the property is the setting of plain logs";
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(LogType_Error));

    // Everything saved at the start is put back, including the stack trace setting of each log
    // type.
    SetPlayerSettingsRunInBackground(runInBackground);
    SetTargetFrameRate(frameRate);
    for (int i = 0; i < LogType_NumLevels; i++)
        SetStackTraceLogType(static_cast<LogType>(i), before[i]);
}

TEST(ApplicationBindings, IdentityWithoutPlayerSettingsIsEmptyAndTheSplashIsReported)
{
    MonoTest::Manager();
    // No player settings, build settings or preload manager in this program.
    EXPECT_EQ("[||||||] Unknown Unknown False False False Normal", CallApplicationScript("Identity", {}));
    // The flag is switched on for one call, and the search covers just the part it changes: the
    // third value after the brackets, False above, must now read True.
    SetShowingSplashScreen(true);
    EXPECT_NE(std::string::npos, CallApplicationScript("Identity", {}).find("Unknown Unknown True"));
    SetShowingSplashScreen(false);
}

TEST(ApplicationBindings, QuitSetsTheQuitFlagAndCancelQuitClearsIt)
{
    MonoTest::Manager();
    // The test swaps in its own input manager and keeps the previous one, which may be null, to
    // put back afterwards.
    Object* previous = GetManagerPtrFromContext(ManagerContext::kInputManager);
    InputManager* input = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    input->Reset();
    SetManagerPtrInContext(ManagerContext::kInputManager, input);
    // With cancel true the script quits and then takes it back; with false it only quits. The
    // cancelled run comes first, while the flag is still clear from Reset.
    bool cancel = true;
    CallApplicationScript("Quit", {&cancel});
    EXPECT_FALSE(input->ShouldQuit()) << "quit then cancel in one frame keeps the player running";
    cancel = false;
    CallApplicationScript("Quit", {&cancel});
    EXPECT_TRUE(input->ShouldQuit());
    // The context gets its old pointer back before the object is destroyed, so it never points at
    // a dead manager.
    SetManagerPtrInContext(ManagerContext::kInputManager, previous);
    DestroySingleObject(input);

    // The capture begins after the quit checks, so the text searched comes from the external call
    // alone.
    LogCapture capture;
    CallApplicationScript("ExternalCall", {String("alert('hi')")});
    EXPECT_NE(std::string::npos, capture.Text().find("External Call: alert('hi')")) << capture.Text();
}

TEST(ApplicationBindings, StreamingQueriesFollowTheBuildSettings)
{
    MonoTest::Manager();
    int count = 0;
    // With count 0 and no build settings the index and name queries all fail, yet the sixth value,
    // progress by name, is 1 here as well as in the second run.
    EXPECT_EQ("False False False 0 0 1 False False", CallApplicationScript("Streaming", {&count, String("Menu")})) << "no build settings";

    BuildSettings* build = static_cast<BuildSettings*>(Object::Produce(BuildSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // Two scenes, whose paths are never passed to the script: "Menu" must be recognized from
    // "Assets/Menu.korvi" by its name without folder and extension.
    build->scenes = {"Assets/Menu.korvi", "Assets/Level.korvi"};
    Object* previous = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    SetManagerPtrInContext(ManagerContext::kBuildSettings, build);
    // Equal to the number of scenes, which makes count the first index out of range and count - 1
    // the last valid one: progress is 1 for index 1 and 0 for index 2.
    count = 2;
    // -1, 0, count, progress of count - 1, of count, by name, a known name, an unknown one.
    EXPECT_EQ("False True False 1 0 1 True False", CallApplicationScript("Streaming", {&count, String("Menu")}));
    // Restored before the fixture is destroyed, so the context does not keep a dangling pointer.
    SetManagerPtrInContext(ManagerContext::kBuildSettings, previous);
    DestroySingleObject(build);
}

TEST(ApplicationBindings, EngineArgumentsAreFoundIgnoringCaseWithTheirFirstValue)
{
    MonoTest::Manager();
    // The engine's arguments are global, so count and array are saved and set back at the end,
    // before the local array goes out of scope.
    const int previousCount = GetArgc();
    const char** previous = GetArgv();
    // Covers an option followed directly by another option, one with two values, and one at the
    // very end.
    const char* arguments[] = {"player", "-Flag", "-key", "first", "second", "-other"};
    SetupArgv(6, arguments);
    struct Case { const char* name; const char* seen; };
    // Names are given without the dash and in another case: "KEY" finds "-key" and returns
    // "first", not "second". The word "first" is itself a value and not an option, so it is not
    // found.
    const Case cases[] = {{"flag", "True []"}, {"KEY", "True [first]"}, {"other", "True []"}, {"missing", "False []"}, {"first", "False []"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.seen, CallApplicationScript("Arguments", {String(c.name)})) << c.name;
    SetupArgv(previousCount, previous);
}

// Points the persistent data path at a temporary folder for the length of a test, so that a
// script's screenshot request resolves below it, and starts and ends with an empty screenshot
// queue.
class ApplicationScreenshotTest : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because m_Root is used as the new path below.
        TemporaryFolderTest::SetUp();
        MonoTest::Manager();
        m_PreviousPersistent = systeminfo::GetPersistentDataPath();
        m_PreviousCache = systeminfo::GetTemporaryCachePath();
        systeminfo::SetPersistentDataPath(m_Root);
        // A request left over from earlier would make the queue queries in the test answer for the
        // wrong screenshot.
        FinishAllCaptureScreenshot();
    }
    void TearDown() override
    {
        // Undone in reverse: the queue is emptied, the paths are put back, and the base class
        // comes last.
        FinishAllCaptureScreenshot();
        systeminfo::SetPersistentDataPath(m_PreviousPersistent);
        systeminfo::SetTemporaryCachePath(m_PreviousCache);
        TemporaryFolderTest::TearDown();
    }
    core::string m_PreviousPersistent, m_PreviousCache;
};

TEST_F(ApplicationScreenshotTest, AScriptsScreenshotLandsBelowThePersistentDataPathOrIsRefused)
{
    ScriptApiTest::CallScript("ApplicationScripts", "Screenshot", {String("shots/title.png")});
    // The request is only queued, so the test looks at the resolved path and not at a file. The
    // expected folder comes from the same getter the binding uses.
    EXPECT_EQ(std::string(GetPersistentDataPathApplicationSpecific().c_str()) + "/shots/title.png", GetQueuedScreenshotPath(nullptr));

    // One name climbs out with "..", the other is absolute; both must be refused.
    for (const char* escaping : {"../../etc/title.png", "/tmp/title.png"})
    {
        // Clears the accepted request from above, so that IsScreenshotQueued speaks for this name
        // alone.
        FinishAllCaptureScreenshot();
        LogCapture capture;
        ScriptApiTest::CallScript("ApplicationScripts", "Screenshot", {String(escaping)});
        EXPECT_FALSE(IsScreenshotQueued()) << escaping;
        EXPECT_NE(std::string::npos, capture.Text().find("the name must stay inside")) << capture.Text();
    }
}

TEST(ApplicationBindings, UserAuthorizationRequestsGiveAnOperationAndRepliesGrantThePendingModes)
{
    MonoTest::Manager();
    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    // The manager is shared by the process; grants or a pending request from elsewhere would
    // change the answers below.
    manager.Reset();
    int microphone = UserAuthorizationManager::kMicrophone;
    MonoObject* operation = ScriptApiTest::CallScript("ApplicationScripts", "RequestAuthorization", {&microphone});
    // ASSERT and not EXPECT, because the pointer is used right after; the same goes for the native
    // operation.
    ASSERT_NE(nullptr, operation);
    AsyncOperation* native = GetAsyncOperationOfScriptingObject(operation);
    ASSERT_NE(nullptr, native);
    // The operation stays open until the reply arrives further down, and meanwhile the requested
    // mode is listed as pending.
    EXPECT_FALSE(native->IsDone());
    EXPECT_EQ(microphone, manager.GetPendingModes());
    {
        // The block limits the capture to the second request, whose warning is looked for.
        LogCapture capture;
        // A second request while one is pending; nothing is granted yet, and no modes are always granted.
        EXPECT_EQ("True True False 2", CallApplicationScript("Authorization", {&microphone}));
        EXPECT_NE(std::string::npos, capture.Text().find("A RequestUserAuthorization is already pending.")) << capture.Text();
    }
    bool granted = true;
    // The reply settles the pending request: the last number falls from 2 to 0, and the operation
    // the first request returned is now done.
    EXPECT_EQ("True 0", CallApplicationScript("Reply", {&granted, &microphone}));
    EXPECT_TRUE(native->IsDone());
    // The managed objects' references, which no finalizer gives back yet.
    native->Release();
    manager.Reset();
}

TEST(ApplicationBindings, ForceCrashLogsTheFatalErrorForKindOneAndIgnoresUnknownKinds)
{
    MonoTest::Manager();
    LogCapture capture;
    int kind = 1;
    ScriptApiTest::CallScript("ApplicationScripts", "Crash", {&kind});
    EXPECT_NE(std::string::npos, capture.Text().find("Intentionally caused fatal error")) << capture.Text();
    // The log after kind 1 serves as the reference: kinds 3 and -1 must add nothing to it, so the
    // final comparison is for equality.
    const std::string afterOne = capture.Text();
    for (int other : {3, -1})
    {
        kind = other;
        ScriptApiTest::CallScript("ApplicationScripts", "Crash", {&kind});
    }
    EXPECT_EQ(afterOne, capture.Text());
}

TEST(ApplicationBindingsDeathTest, ForceCrashKindsZeroAndTwoEndTheProcess)
{
#if defined(KORVI_THREAD_SANITIZER)
    // The managed runtime's crash handler attaches gdb to the crashing
    // process for a native backtrace; under the thread sanitizer that attach
    // can wait forever on the sanitizer's stopped threads. The crash kinds
    // are checked in the other builds.
    GTEST_SKIP() << "the runtime's crash handler hangs in gdb under the thread sanitizer";
#endif
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters in a program that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any output, so what counts is that the process dies. The binding
    // is called directly here, without going through a script.
    EXPECT_DEATH(ApplicationBindings::ForceCrash(0), "");
    EXPECT_DEATH(ApplicationBindings::ForceCrash(2), "");
}

TEST(ApplicationBindings, WeakListenerCallbacksAllRunWhenOneThrowsAndOnlyMethodHandlesAreTaken)
{
    MonoTest::Manager();
    struct Case { bool nullTarget; bool wrongHandleTarget; const char* journal; int exceptions; };
    // In the first case the second of three listeners throws: the first and third still write to
    // the journal, and one exception is logged. A null target or a handle to the wrong kind of
    // object runs no listener and logs nothing.
    const Case cases[] = {{false, false, "first7 third7", 1}, {true, false, "", 0}, {false, true, "", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.journal);
        // A new sink for each case, so the entries counted below belong to that case.
        MonoTest::LogSink sink;
        // Copied because the arguments are passed as addresses of non-const variables, and the
        // table is const.
        bool nullTarget = c.nullTarget, wrong = c.wrongHandleTarget;
        EXPECT_EQ(c.journal, CallApplicationScript("InvokeListeners", {&nullTarget, &wrong}));
        int logged = 0;
        for (const LoggedEntry& entry : sink.Entries())
            if (entry.message.find("Error Invoking KorviEvent") != std::string::npos)
            {
                logged++;
                // The logged entry must carry the message of the listener that threw, not just the
                // general prefix.
                EXPECT_NE(std::string::npos, entry.message.find("second failed")) << entry.message;
            }
        EXPECT_EQ(c.exceptions, logged) << sink.Text();
    }
}

// Starts each test with the script handler listening and checks at the end that the number of
// registered log callbacks is back where it began.
class LogForwardingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        MonoTest::Manager();
        // Counted before Listen, which adds the forwarder; later checks compare against this
        // number.
        m_Registered = GlobalCallbacks::Get().logMessage.GetNumRegistered();
        ScriptApiTest::CallScript("ApplicationScripts", "Listen");
    }
    void TearDown() override
    {
        ScriptApiTest::CallScript("ApplicationScripts", "StopListening");
        // Removes the forwarder whatever state the test left it in; it must come before the count
        // is compared.
        SetLogCallbackDefined(false);
        EXPECT_EQ(m_Registered, GlobalCallbacks::Get().logMessage.GetNumRegistered());
    }
    // Reading also empties the record: a later call returns just what arrived since the previous
    // one, and the tests below depend on that.
    std::string Heard() { return CallApplicationScript("Heard", {}); }
    int m_Registered = 0;
};

TEST_F(LogForwardingTest, DefiningTheCallbackTwiceRegistersTheForwarderOnceAndFalseRemovesIt)
{
    EXPECT_TRUE(IsLogCallbackDefined());
    // SetUp has already listened once, so this is the second definition; the count must stay at
    // one more than before.
    ScriptApiTest::CallScript("ApplicationScripts", "Listen");
    EXPECT_EQ(m_Registered + 1, GlobalCallbacks::Get().logMessage.GetNumRegistered());
    SetLogCallbackDefined(false);
    EXPECT_FALSE(IsLogCallbackDefined());
    EXPECT_EQ(m_Registered, GlobalCallbacks::Get().logMessage.GetNumRegistered());
    LogCapture quiet;
    ScriptApiTest::CallScript("ApplicationScripts", "Log", {String("unheard")});
    // With the forwarder gone the script's entry is logged but does not reach the handler.
    EXPECT_EQ("", Heard());
}

TEST_F(LogForwardingTest, HandlersHearEachEntryOnceWithItsTypeAndTheirOwnLogsGoNoFurther)
{
    LogCapture quiet;
    ScriptApiTest::CallScript("ApplicationScripts", "Log", {String("hello")});
    ScriptApiTest::CallScript("ApplicationScripts", "LogWarning", {String("careful")});
    // This entry comes from native code, so the test covers the engine's own logging as well as
    // the script's.
    ErrorString("engine trouble");
    // The handler logs "heard ..." each time: that never comes back to it.
    EXPECT_EQ("hello/Log;careful/Warning;engine trouble/Error;", Heard());
}

TEST_F(LogForwardingTest, EntriesOfOtherThreadsWaitForTheMainThreadAndKeepTheirOrder)
{
    LogCapture quiet;
    std::thread worker([] {
        LogString("worker one");
        LogString("worker two");
    });
    // Joined before the check, so both entries have surely been logged and an empty answer means
    // they are waiting, not late.
    worker.join();
    EXPECT_EQ("", Heard()) << "nothing managed runs on the worker";
    // A log on the main thread first delivers what is waiting and then itself, so the worker's
    // entries come out ahead of it.
    LogString("main three");
    EXPECT_EQ("worker one/Log;worker two/Log;main three/Log;", Heard());

    std::thread later([] { WarningString("worker four"); });
    later.join();
    // Delivered on its own (as the player loop's main-thread jobs do), the
    // handler's own log line must not set off another delivery.
    DeliverQueuedLogMessages();
    EXPECT_EQ("worker four/Warning;", Heard());
    // A second delivery must find nothing; had the handler's own line been queued during the
    // first, it would turn up here.
    DeliverQueuedLogMessages();
    EXPECT_EQ("", Heard());
}
