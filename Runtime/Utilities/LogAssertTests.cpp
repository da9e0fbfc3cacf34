/*
 * Drives the log path through its public entry points and compares the exact text that reaches
 * each output. A fixture swaps in capturing handlers for the console and the cleaned log, so a
 * test logs something and then reads the shared strings those handlers appended to. Further hooks
 * stand in for the stack trace preprocessor, the console sink and the message listeners. Handlers
 * and stack trace settings are global to the process, so whatever a test registers must be undone
 * before the next one runs. The last test needs a new process, because the log files are opened at
 * the first console use.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Threads/Thread.h"

namespace
{
    // Expands the handler's arguments to text, since handlers get a format and a va_list instead
    // of a finished line. Text beyond 8191 characters is cut by vsnprintf.
    std::string Format(const char* format, va_list args)
    {
        char buffer[8192];
        vsnprintf(buffer, sizeof(buffer), format, args);
        return buffer;
    }

    std::string s_Console;
    std::vector<LogType> s_ConsoleTypes;
    std::string s_Cleaned;
    // The answer CaptureConsole gives. While it is false the captured lines stay off standard
    // output.
    bool s_PrintToStdout = false;

    // Appends to what is already there, so a test that logs several times sees all the lines
    // joined, or clears s_Console in between.
    bool CaptureConsole(LogType logType, const char* format, va_list args)
    {
        s_Console += Format(format, args);
        s_ConsoleTypes.push_back(logType);
        return s_PrintToStdout;
    }

    bool CaptureCleaned(LogType, const char* format, va_list args)
    {
        s_Cleaned += Format(format, args);
        return true;
    }

    // Routes both outputs into the capture strings for each test and puts the global log state
    // back afterwards. Listeners of GlobalCallbacks are not covered: a test that registers one has
    // to unregister it itself.
    class LogAssert : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // Makes the start-up singletons, the repeating-message set among them.
            RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        }
        void SetUp() override
        {
            s_Console.clear();
            s_ConsoleTypes.clear();
            s_Cleaned.clear();
            s_PrintToStdout = false;
            SetLogEntryHandler(CaptureConsole);
            AddCleanLogEntryHandler(CaptureCleaned);
        }
        void TearDown() override
        {
            SetLogEntryHandler(nullptr);
            RemoveCleanLogEntryHandler(CaptureCleaned);
            RegisterLogPreprocessor(nullptr);
            RegisterLogToConsole(nullptr);
            // This call sets all the log types, plain logs included, so the exception for
            // LogType_Log has to come after it. In the other order plain logs would ask for traces
            // as well.
            SetStackTraceLogType(kStackTraceLogScriptOnly);
            SetStackTraceLogType(LogType_Log, kStackTraceLogNone);
            ClearRepeatingLogMessageState();
        }
    };
}

TEST_F(LogAssert, ErrorWithNumberPrintsMessageLocationAndCleanedLine)
{
    DebugStringToFile("msg", 5, "a.cpp", 10, kError);
    // With no preprocessor registered the trace is empty, which leaves the line holding a single
    // space. The location form still appears, because errors have stack traces switched on here.
    EXPECT_EQ("msg\n \n(Error: 5 Filename: a.cpp Line: 10)\n\n", s_Console);
    EXPECT_EQ("msg (Error: 5)\n\n", s_Cleaned);
    ASSERT_EQ(1u, s_ConsoleTypes.size());
    EXPECT_EQ(LogType_Error, s_ConsoleTypes[0]);
}

TEST_F(LogAssert, PlainLogWritesMessageAndOneLineFeedToStandardOutput)
{
    // CaptureConsole would answer false and hold the line back from standard output, so it is
    // taken out first. The cleaned log handler stays and gets the same message with one more line
    // feed.
    SetLogEntryHandler(nullptr);
    testing::internal::CaptureStdout();
    DebugStringToFile("plain message", 0, "b.cpp", 3, kLog);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("plain message\n", out);
    EXPECT_EQ("plain message\n\n", s_Cleaned);
}

TEST_F(LogAssert, LogEntryHandlerVetoesTheConsoleLine)
{
    testing::internal::CaptureStdout();
    s_PrintToStdout = false;
    LogString("vetoed");
    s_PrintToStdout = true;
    printf_console("kept %d\n", 7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("kept 7\n", out);
    // The handler saw both; only the cleaned log is not subject to it.
    EXPECT_EQ("vetoed\nkept 7\n", s_Console);
    // printf_console passes through the log entry handler but not through the cleaned log, so
    // "kept 7" is missing here.
    EXPECT_EQ("vetoed\n\n", s_Cleaned);
}

TEST_F(LogAssert, ModeToTypeTable)
{
    // Modes with several bits fix the precedence: 0x20001 has exception and error and gives
    // exception, 0x102 has scripting error and assert and gives error, 0x202 has assert and
    // warning and gives assert. Modes with no deciding bit, such as 0 or 0x40000, fall to a plain
    // log.
    struct Case { int mode; LogType type; } cases[] = {
        {0x20000, LogType_Exception}, {0x20001, LogType_Exception},
        {0x1, LogType_Error}, {0x10, LogType_Error}, {0x40, LogType_Error}, {0x100, LogType_Error},
        {0x800, LogType_Error}, {0x2000, LogType_Error}, {0x100000, LogType_Error}, {0x8011, LogType_Error},
        {0x102, LogType_Error},
        {0x2, LogType_Assert}, {0x200000, LogType_Assert}, {0x202, LogType_Assert},
        {0x80, LogType_Warning}, {0x200, LogType_Warning}, {0x1000, LogType_Warning},
        {0x4, LogType_Log}, {0x0, LogType_Log}, {0x40000, LogType_Log}, {0x400, LogType_Log},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, LogModeToLogType(c.mode)) << std::hex << c.mode;
}

// The type handed to the console handler is not simply the result of LogModeToLogType. A scripting
// exception prints as an error here, while the table above gives LogType_Exception, and kLog
// combined with kError prints as a plain log.
TEST_F(LogAssert, ConsolePrintTypeFollowsTheModeBits)
{
    SetStackTraceLogType(kStackTraceLogNone);
    struct Case { int mode; LogType printType; } cases[] = {
        {kLog, LogType_Log}, {kScriptingLog, LogType_Log}, {kLog | kError, LogType_Log},
        {kScriptingWarning, LogType_Warning}, {kAssetImportWarning, LogType_Warning},
        {kAssert, LogType_Assert}, {kScriptingAssertion, LogType_Assert},
        {kError, LogType_Error}, {kScriptingException, LogType_Error},
    };
    for (const Case& c : cases)
    {
        s_ConsoleTypes.clear();
        DebugStringToFile("m", 0, "f", 1, c.mode);
        // Stops the test unless exactly one line came through, which also keeps the index below
        // within the vector.
        ASSERT_EQ(1u, s_ConsoleTypes.size());
        EXPECT_EQ(c.printType, s_ConsoleTypes[0]) << std::hex << c.mode;
    }
}

// With traces off for all types, a warning still prints its file and line because of its
// kScriptingWarning bit, whereas a kError message shrinks to the bare text.
TEST_F(LogAssert, ScriptingBitsForceTheLocationFormWithoutStackTraces)
{
    SetStackTraceLogType(kStackTraceLogNone);
    DebugStringToFile("w", 0, "c.cpp", 4, kScriptingWarning);
    EXPECT_EQ("w\n \n(Filename: c.cpp Line: 4)\n\n", s_Console);
    s_Console.clear();
    DebugStringToFile("e", 0, "c.cpp", 5, kError);
    EXPECT_EQ("e\n", s_Console);
}

namespace
{
    int s_PreprocessorCalls = 0;
    // Returns two different traces and a new location, so that each output shows which of the
    // values it was given.
    void FillTraces(const char*, std::string& first, std::string& second, int, std::string& file, int* line, int, int)
    {
        s_PreprocessorCalls++;
        first = "first trace";
        second = "second trace";
        file = "Assets/Script.cs";
        *line = 42;
    }

    std::string s_SinkText;
    int s_SinkLine;
    void Sink(const std::string& text, int, const char*, int line, int, int, int, LogCallback)
    {
        s_SinkText = text;
        s_SinkLine = line;
    }

    std::string s_ListenerTrace;
    void Listener(const char*, const char* trace, LogType, bool isMainThread)
    {
        s_ListenerTrace = std::string(trace) + (isMainThread ? " main" : " other");
    }
}

TEST_F(LogAssert, PreprocessorFillsTracesAndRewritesLocation)
{
    s_PreprocessorCalls = 0;
    RegisterLogPreprocessor(FillTraces);
    RegisterLogToConsole(Sink);
    // TearDown does not remove this listener, hence the Unregister at the end of the test.
    GlobalCallbacks::Get().logMessage.Register(Listener);

    DebugStringToFile("boom", 0, "x.cpp", 1, kError);
    EXPECT_EQ(1, s_PreprocessorCalls);
    EXPECT_EQ("boom\nsecond trace \n(Filename: Assets/Script.cs Line: 42)\n\n", s_Console);
    EXPECT_EQ("boom\nfirst trace", s_SinkText);
    EXPECT_EQ(42, s_SinkLine);
    EXPECT_EQ("first trace main", s_ListenerTrace);

    // Without stack traces the preprocessor is not asked, yet the location
    // form stays.
    s_Console.clear();
    DebugStringToFile("quiet", 0, "x.cpp", 2, kError | kDontExtractStacktrace);
    EXPECT_EQ(1, s_PreprocessorCalls);
    EXPECT_EQ("quiet\n \n(Filename: x.cpp Line: 2)\n\n", s_Console);

    // Full stack traces are not available here.
    s_Console.clear();
    // Changes errors only. The preprocessor is not called in this mode, so its count stays at 1
    // and a fixed sentence takes the place of the trace.
    SetStackTraceLogType(LogType_Error, kStackTraceLogFull);
    DebugStringToFile("full", 0, "x.cpp", 3, kError);
    EXPECT_EQ(1, s_PreprocessorCalls);
    EXPECT_EQ("full\nStacktrace is not supported on this platform. \n(Filename: x.cpp Line: 3)\n\n", s_Console);

    GlobalCallbacks::Get().logMessage.Unregister(Listener);
}

namespace
{
    int s_ListenerCalls = 0;
    // Logs from within the notification. Were the nested message passed on, it would call this
    // listener again without end.
    void LoggingListener(const char*, const char*, LogType, bool)
    {
        s_ListenerCalls++;
        ErrorString("from inside the listener");
    }
}

TEST_F(LogAssert, LogFromInsideAListenerOnTheSameThreadIsDropped)
{
    s_ListenerCalls = 0;
    GlobalCallbacks::Get().logMessage.Register(LoggingListener);
    LogString("outer");
    GlobalCallbacks::Get().logMessage.Unregister(LoggingListener);
    // One call and one console line show that the nested error was dropped entirely, not queued
    // for later.
    EXPECT_EQ(1, s_ListenerCalls);
    EXPECT_EQ("outer\n", s_Console);
    // The thread logs normally again afterwards.
    LogString("after");
    EXPECT_EQ("outer\nafter\n", s_Console);
}

TEST_F(LogAssert, RepeatingMessagesAreKeyedOnTextModeAndInstanceID)
{
    // The second, identical call prints nothing. Below, changing just one of text, mode or
    // instance ID makes a new key and prints once, and repeating a key seen earlier stays silent
    // even after others came between.
    LogRepeatingStringWithFlags("again", kLog, 1);
    LogRepeatingStringWithFlags("again", kLog, 1);
    EXPECT_EQ("again\n", s_Console);
    LogRepeatingStringWithFlags("again", kLog, 2);           // other instance
    LogRepeatingStringWithFlags("again", kScriptingLog, 1);  // other mode
    LogRepeatingStringWithFlags("again!", kLog, 1);          // other text
    EXPECT_EQ("again\nagain\nagain\nagain!\n", s_Console);
    LogRepeatingStringWithFlags("again", kLog, 2);
    EXPECT_EQ("again\nagain\nagain\nagain!\n", s_Console);

    ClearRepeatingLogMessageState();
    LogRepeatingStringWithFlags("again", kLog, 1);
    EXPECT_EQ("again\nagain\nagain\nagain!\nagain\n", s_Console);
}

TEST_F(LogAssert, CleanedLogFileReceivesEveryLineFlushed)
{
    char path[] = "/tmp/korvi-cleaned-log-XXXXXX";
    // Replaces the X characters in path with a unique name, so path is valid for fopen and unlink
    // only after this call.
    int fd = mkstemp(path);
    ASSERT_NE(-1, fd);
    FILE* file = fdopen(fd, "w");
    InitializeCleanedLogFile(file);
    DebugStringToFile("to file", 5, "a.cpp", 10, kError);
    LogString("second");

    // Read through a separate stream: the lines must already be flushed.
    FILE* reader = fopen(path, "r");
    ASSERT_NE(nullptr, reader);
    char buffer[256] = {};
    size_t read = fread(buffer, 1, sizeof(buffer) - 1, reader);
    fclose(reader);
    EXPECT_EQ("to file (Error: 5)\n\nsecond\n\n", std::string(buffer, read));

    // The handler is removed and the stream replaced by null before fclose, as a later log line
    // would otherwise write to a closed file.
    RemoveCleanLogEntryHandler(DefaultCleanLogHandlerv);
    InitializeCleanedLogFile(nullptr);
    RemoveCleanLogEntryHandler(DefaultCleanLogHandlerv);
    fclose(file);
    unlink(path);
}

namespace
{
    // Atomic because four workers raise it at the same time.
    std::atomic<int> s_CountedLines{0};
    bool CountLine(LogType, const char*, va_list) { s_CountedLines++; return true; }
    bool OtherCountLine(LogType, const char*, va_list) { return true; }
    bool Silence(LogType, const char*, va_list) { return false; }

    // The instance ID runs through 0 to 6, so the repeated message has seven distinct keys, shared
    // by all the workers.
    void* LogMany(void*)
    {
        for (int i = 0; i < 200; i++)
        {
            LogString("from a worker");
            LogRepeatingStringWithFlags("repeated from workers", kLog, i % 7);
        }
        return nullptr;
    }
}

TEST_F(LogAssert, HandlersAndRepeatSetSurviveLoggingFromManyThreads)
{
    SetLogEntryHandler(Silence);
    // Both capturing handlers append to plain strings without a lock, so they must be out of the
    // path before the workers start.
    RemoveCleanLogEntryHandler(CaptureCleaned);
    s_CountedLines = 0;
    AddCleanLogEntryHandler(CountLine);
    Thread workers[4];
    for (Thread& t : workers)
        t.Run(LogMany, nullptr);
    for (int i = 0; i < 200; i++)
    {
        // Changes the handler list over and over while the workers log through it. OtherCountLine
        // counts nothing, so the total does not depend on timing.
        AddCleanLogEntryHandler(OtherCountLine);
        RemoveCleanLogEntryHandler(OtherCountLine);
    }
    for (Thread& t : workers)
        t.WaitForExit(false);
    // CountLine may go only once the workers have ended, or their last lines would be missed. The
    // expected total is 4 * 200 + 7 = 807.
    RemoveCleanLogEntryHandler(CountLine);
    // Every plain line and the seven distinct repeated ones.
    EXPECT_EQ(4 * 200 + 7, s_CountedLines.load());
}

TEST_F(LogAssert, TextLineByLine)
{
    // Runs of line ends give no empty lines, and a limit of 4 cuts "abcdefghij" into pieces of 4,
    // 4 and 2. Empty text prints nothing.
    struct Case { const char* text; int maxLength; const char* expected; } cases[] = {
        {"a\r\n\r\nb", -1, "a\nb\n"},
        {"\n\nfirst\nsecond\n", -1, "first\nsecond\n"},
        {"abcdefghij\nk", 4, "abcd\nefgh\nij\nk\n"},
        {"", -1, ""},
    };
    for (const Case& c : cases)
    {
        s_Console.clear();
        DebugTextLineByLine(c.text, c.maxLength);
        EXPECT_EQ(c.expected, s_Console) << c.text;
    }
    std::string longLine(1500, 'x');
    s_Console.clear();
    DebugTextLineByLine(longLine.c_str());
    // The default limit splits 1500 characters into 1023 and the remaining 477.
    EXPECT_EQ(std::string(1023, 'x') + "\n" + std::string(477, 'x') + "\n", s_Console);
}

namespace
{
    // A file that cannot be opened yields a marker text, so a failed comparison tells a missing
    // file from an empty one.
    std::string ReadFile(const char* path)
    {
        FILE* file = fopen(path, "r");
        if (file == nullptr)
            return "<missing>";
        char buffer[512] = {};
        size_t read = fread(buffer, 1, sizeof(buffer) - 1, file);
        fclose(file);
        return std::string(buffer, read);
    }
}

TEST(LogAssertDeathTest, EnvironmentNamesTheLogAndCleanedLogFiles)
{
    // A fresh process, so the log files are opened from the environment at
    // its first console use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again from the start: it takes the parent's tag.
    if (getenv("KORVI_LOG_TEST_TAG") == nullptr)
        setenv("KORVI_LOG_TEST_TAG", std::to_string(getpid()).c_str(), 1);
    // Parent and child must agree on this path. Building it from getpid directly would give each
    // its own, hence the tag inherited through the environment.
    std::string logPath = std::string("/tmp/korvi-log-") + getenv("KORVI_LOG_TEST_TAG");
    std::string cleanedPath = logPath + "-cleaned";
    // The statement runs in the child alone, so its setenv calls do not reach the parent. It ends
    // with _exit, which does not flush stdio buffers: the lines read below must have been written
    // out as they were logged. Exit code 2 means the console log path differs from the requested
    // one.
    EXPECT_EXIT(
        {
            setenv("KORVI_LOG_FILE", logPath.c_str(), 1);
            setenv("KORVI_CLEANED_LOG_FILE", cleanedPath.c_str(), 1);
            DebugStringToFile("env error", 3, "e.cpp", 9, kError);
            printf_console("plain %s\n", "text");
            _exit(GetConsoleLogPath() == logPath ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ("env error\n \n(Error: 3 Filename: e.cpp Line: 9)\n\nplain text\n", ReadFile(logPath.c_str()));
    EXPECT_EQ("env error (Error: 3)\n\n", ReadFile(cleanedPath.c_str()));
    unlink(logPath.c_str());
    unlink(cleanedPath.c_str());

    unsetenv("KORVI_LOG_TEST_TAG");
    unsetenv("KORVI_LOG_FILE");
    EXPECT_EQ("", GetCustomLogFile());
    // A variable that is set but empty counts the same as one that is unset.
    setenv("KORVI_CLEANED_LOG_FILE", "", 1);
    EXPECT_EQ("", GetCleanedLogFile());
    unsetenv("KORVI_CLEANED_LOG_FILE");
}
