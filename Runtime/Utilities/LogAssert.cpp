/*
 * Takes log messages and delivers them to the global callbacks, the clean-log handlers, the
 * console and an optional sink, in that order. DebugStringToFile chooses the stack traces, if need
 * be through the registered preprocessor, and DebugStringToFilePostprocessedStacktrace does the
 * delivery. Its console text and that of the printf_console calls meet in printf_consolev, where
 * an entry handler can hold it back. Single hooks are atomic pointers; the handler list, the
 * cleaned log file and the log path share one lock, and the repeated messages have another. The
 * output files are opened on first use, which also registers the cleaned-log handler.
 */
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Threads/StaticLock.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/RuntimeStatic.h"
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <unistd.h>
#include <vector>

namespace
{
    // Any thread may log, also while static objects are built or torn down:
    // the state below is constant-initialised or made on first use and
    // never destroyed. Two locks: the repeated-message set is looked at
    // without waiting for a handler that is writing.
    struct LogHandlersTag;
    struct RepeatingMessagesTag;
    Mutex& LogHandlersMutex() { return StaticLock<LogHandlersTag>(); }
    Mutex& RepeatingMessagesMutex() { return StaticLock<RepeatingMessagesTag>(); }

    const ProfilerInformation gLogStringToConsole("LogStringToConsole");

    // Indexed by LogType, so the rows must keep the order of that enum.
    int s_StackTraceLogType[LogType_NumLevels] = {
        kStackTraceLogScriptOnly,  // error
        kStackTraceLogScriptOnly,  // assert
        kStackTraceLogScriptOnly,  // warning
        kStackTraceLogNone,        // log
        kStackTraceLogScriptOnly,  // exception
        kStackTraceLogScriptOnly   // plain console output
    };

    // Each hook is a single slot: registering replaces the previous one, and null means none.
    // Readers load with acquire to pair with the release stores, so what a thread prepared before
    // registering is visible to the thread that calls the hook.
    std::atomic<LogEntryHandler> s_LogEntryHandler{nullptr};
    std::atomic<LogPreprocessor> s_LogPreprocessor{nullptr};
    std::atomic<LogToConsoleSink> s_LogToConsole{nullptr};
    std::atomic<RemoveImportErrorFromConsoleHook> s_RemoveImportErrorFromConsole{nullptr};
    std::atomic<ShowErrorWithModeHook> s_ShowErrorWithMode{nullptr};

    // Guarded by LogHandlersMutex.
    typedef std::vector<CleanLogEntryHandler> CleanLogHandlerList;
    // Made by the first AddCleanLogEntryHandler; null means that no handler was ever added.
    CleanLogHandlerList* s_CleanLogHandlers = nullptr;
    FILE* s_CleanedLogFile = nullptr;
    char* s_ConsoleLogPath = nullptr;

    // A second message on a thread that is already inside the log path is
    // dropped: a listener that logs must not recurse.
    thread_local bool s_InsideLog = false;

    // Standard output as saved away by a redirection, -1 when none.
    int s_RealStdoutDescriptor = -1;
    // Read only while s_RealStdoutDescriptor is not -1.
    fpos_t s_RealStdoutPosition;

    struct RepeatingLogMessage
    {
        std::string message;
        int mode;
        int instanceID;
    };

    // The lookup form of RepeatingLogMessage. It borrows the text, which must outlive the search;
    // the field names must match, since the comparison is one template for both types.
    struct RepeatingLogMessageKey
    {
        const char* message;
        int mode;
        int instanceID;
    };

    // Ordered by instance ID, then mode, then text. Lookups take a key that
    // borrows the text, so a repeated message allocates nothing.
    struct RepeatingLogMessageLess
    {
        // Lets std::set::find accept a RepeatingLogMessageKey without first building a
        // RepeatingLogMessage.
        typedef void is_transparent;

        template<typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            if (a.instanceID != b.instanceID)
                return a.instanceID < b.instanceID;
            if (a.mode != b.mode)
                return a.mode < b.mode;
            return strcmp(Text(a), Text(b)) < 0;
        }
        static const char* Text(const RepeatingLogMessage& m) { return m.message.c_str(); }
        static const char* Text(const RepeatingLogMessageKey& m) { return m.message; }
    };

    typedef std::set<RepeatingLogMessage, RepeatingLogMessageLess> RepeatingLogMessageSet;
    RuntimeStatic<RepeatingLogMessageSet> s_RepeatingLogMessages(kMemUtility, 16, "LogMessages", nullptr, kRuntimeStaticCreateAtStartup, 0);

    struct ConsoleStreams
    {
        FILE* console;
        FILE* logFile;  // a copy of every console line, when KORVI_LOG_FILE names one
    };

    // Runs inside the initialisation of the static in GetConsoleStreams. Failures therefore go
    // straight to stdout: printf_console would come back to the same static before it is ready. A
    // file that cannot be opened leaves the console working without that copy.
    ConsoleStreams OpenConsoleStreams()
    {
        ConsoleStreams streams = {stdout, nullptr};
        std::string logFile = GetCustomLogFile();
        if (!logFile.empty())
        {
            streams.logFile = fopen(logFile.c_str(), "w");
            if (streams.logFile == nullptr)
                fprintf(stdout, "Could not open the log file '%s' (%s).\n", logFile.c_str(), strerror(errno));
            else
                SetConsoleLogPath(logFile.c_str());
        }
        std::string cleanedLogFile = GetCleanedLogFile();
        if (!cleanedLogFile.empty())
        {
            FILE* file = fopen(cleanedLogFile.c_str(), "w");
            if (file == nullptr)
                fprintf(stdout, "Could not open the cleaned log file '%s' (%s).\n", cleanedLogFile.c_str(), strerror(errno));
            else
                InitializeCleanedLogFile(file);
        }
        fflush(stdout);
        return streams;
    }

    ConsoleStreams& GetConsoleStreams()
    {
        // A function-local static is initialised once even when several threads arrive together,
        // so the files are opened, and truncated by "w", a single time.
        static ConsoleStreams s_Streams = OpenConsoleStreams();
        return s_Streams;
    }

    void PrintConsoleType(LogType logType, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintConsoleType(LogType logType, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        printf_consolev(logType, format, args);
        va_end(args);
    }

    // Chooses the type under which the text is printed, which can differ from LogModeToLogType.
    // Log flags are tested first and the fallback is an error, so a mode with only
    // kScriptingException is printed as LogType_Error while the callbacks get LogType_Exception.
    LogType ConsolePrintType(int mode)
    {
        if (mode & (kLog | kScriptingLog))
            return LogType_Log;
        if (mode & (kAssetImportWarning | kScriptingWarning))
            return LogType_Warning;
        if (mode & (kAssert | kScriptingAssertion))
            return LogType_Assert;
        return LogType_Error;
    }
}

// The order of the tests is the precedence: a mode with both an error and a warning flag is an
// error, and an exception flag wins over both. A mode with none of these flags, 0 included, is a
// plain log.
LogType LogModeToLogType(int mode)
{
    if (mode & kScriptingException)
        return LogType_Exception;
    if (mode & (kError | kFatal | kAssetImportError | kScriptingError | kScriptCompileError | kStickyError | kGraphCompileError))
        return LogType_Error;
    if (mode & (kAssert | kScriptingAssertion))
        return LogType_Assert;
    if (mode & (kAssetImportWarning | kScriptingWarning | kScriptCompileWarning))
        return LogType_Warning;
    return LogType_Log;
}

// A type outside the table is ignored here, and GetStackTraceLogType answers kStackTraceLogNone
// for it.
void SetStackTraceLogType(LogType logType, StackTraceLogType stackTraceType)
{
    if (logType >= 0 && logType < LogType_NumLevels)
        s_StackTraceLogType[logType] = stackTraceType;
}

void SetStackTraceLogType(StackTraceLogType stackTraceType)
{
    for (int i = 0; i < LogType_NumLevels; i++)
        s_StackTraceLogType[i] = stackTraceType;
}

StackTraceLogType GetStackTraceLogType(LogType logType)
{
    if (logType < 0 || logType >= LogType_NumLevels)
        return kStackTraceLogNone;
    return static_cast<StackTraceLogType>(s_StackTraceLogType[logType]);
}

// Gathers the arguments for the overload below. Null texts become empty because they later reach
// std::string constructors and "%s", neither of which may be given null. The pointers are only
// borrowed for the call.
void DebugStringToFile(const char* message, int errorNum, const char* file, int line, int mode, int instanceID, int identifier, LogCallback logCallback)
{
    DebugStringToFileData data;
    data.message = message != nullptr ? message : "";
    data.errorNum = errorNum;
    data.file = file != nullptr ? file : "";
    data.line = line;
    data.mode = mode;
    data.instanceID = instanceID;
    data.identifier = identifier;
    data.logCallback = logCallback;
    DebugStringToFile(data);
}

void DebugStringToFile(const DebugStringToFileData& data)
{
    PROFILER_AUTO(gLogStringToConsole, nullptr);
    // What logging allocates belongs to no object's allocation root.
    AutoScopeRoot clearRoot(nullptr);

    LogType logType = LogModeToLogType(data.mode);
    // The caller's stack traces are passed on as they are, and the preprocessor is not asked.
    if (data.mode & kDontExtractStacktrace)
    {
        DebugStringToFilePostprocessedStacktrace(data);
        return;
    }

    switch (GetStackTraceLogType(logType))
    {
        case kStackTraceLogScriptOnly:
        {
            LogPreprocessor preprocessor = s_LogPreprocessor.load(std::memory_order_acquire);
            // Without a preprocessor the message still goes out, with whatever traces the caller
            // supplied.
            if (preprocessor == nullptr)
                break;
            DebugStringToFileData filled = data;
            // A local copy to hand to the preprocessor along with the line. The filled data points
            // into this string, so the delivery must happen before the string goes out of scope.
            std::string file(data.file);
            int line = data.line;
            preprocessor(data.message, filled.strippedStacktrace, filled.stacktrace, data.errorNum, file, &line, data.mode, data.instanceID);
            filled.file = file.c_str();
            filled.line = line;
            DebugStringToFilePostprocessedStacktrace(filled);
            return;
        }
        case kStackTraceLogFull:
        {
            DebugStringToFileData filled = data;
            // Both traces get this fixed text, so the notice reaches the console as well as the
            // callbacks and the sink.
            filled.strippedStacktrace = "Stacktrace is not supported on this platform.";
            filled.stacktrace = filled.strippedStacktrace;
            DebugStringToFilePostprocessedStacktrace(filled);
            return;
        }
        default:
            break;
    }
    DebugStringToFilePostprocessedStacktrace(data);
}

// Delivers one message to every output. The callbacks and the sink get the stripped stack trace,
// the console the other one.
void DebugStringToFilePostprocessedStacktrace(const DebugStringToFileData& data)
{
    if (s_InsideLog)
        return;
    // Per thread, so other threads keep logging meanwhile. A return added between here and the
    // reset at the end would silence this thread for good.
    s_InsideLog = true;
    // Must come before CleanLogHandler: opening the console is what registers the handler for the
    // cleaned log file, and the first message would otherwise be missing there.
    OpenConsole();

    LogType logType = LogModeToLogType(data.mode);
    GlobalCallbacks::Get().logMessage.Invoke(data.message, data.strippedStacktrace.c_str(), logType, Thread::CurrentThreadIsMainThread());

    if (data.errorNum != 0)
        CleanLogHandler(logType, "%s (Error: %d)\n\n", data.message, data.errorNum);
    else
        CleanLogHandler(logType, "%s\n\n", data.message);

    LogType printType = ConsolePrintType(data.mode);
    // Scripting errors and warnings get the long form with the location even when stack traces are
    // switched off for their type.
    if (GetStackTraceLogType(logType) != kStackTraceLogNone || (data.mode & (kScriptingError | kScriptingWarning)))
    {
        // Room for the longest case: "Error: ", an 11-character number, a space and the terminator
        // take 20 bytes.
        char errorText[32] = "";
        if (data.errorNum != 0)
            snprintf(errorText, sizeof(errorText), "Error: %i ", data.errorNum);
        // The message, a line feed and the second stack trace, then the
        // source location.
        PrintConsoleType(printType, "%s\n%s %s(%sFilename: %s Line: %i)%s", data.message, data.stacktrace.c_str(), "\n",
                         errorText, data.file, data.line, "\n\n");
    }
    else
        PrintConsoleType(printType, "%s\n", data.message);

    LogToConsoleSink sink = s_LogToConsole.load(std::memory_order_acquire);
    if (sink != nullptr)
    {
        std::string text = std::string(data.message) + "\n" + data.strippedStacktrace;
        sink(text, data.errorNum, data.file, data.line, data.mode, data.instanceID, data.identifier, data.logCallback);
    }

    s_InsideLog = false;
}

// Writes one formatted text to the console and, if open, to the log file. The entry handler sees
// it first, and a false answer keeps it out of both.
void printf_consolev(LogType logType, const char* format, va_list args)
{
    LogEntryHandler handler = s_LogEntryHandler.load(std::memory_order_acquire);
    if (handler != nullptr)
    {
        va_list copy;
        // Reading a va_list uses it up, so the handler and each vfprintf get a copy of their own
        // while args stays fresh.
        va_copy(copy, args);
        bool print = handler(logType, format, copy);
        va_end(copy);
        if (!print)
            return;
    }

    OpenConsole();
    ConsoleStreams& streams = GetConsoleStreams();
    va_list copy;
    va_copy(copy, args);
    vfprintf(streams.console, format, copy);
    va_end(copy);
    // Flushed on every call, so the text has left the stdio buffer if the process dies right
    // after.
    fflush(streams.console);
    if (streams.logFile != nullptr)
    {
        va_copy(copy, args);
        vfprintf(streams.logFile, format, copy);
        va_end(copy);
        fflush(streams.logFile);
    }
}

void printf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf_consolev(LogType_Debug, format, args);
    va_end(args);
}

void printf_console_log(const char* format, va_list args)
{
    printf_consolev(LogType_Log, format, args);
}

void SetLogEntryHandler(LogEntryHandler handler) { s_LogEntryHandler.store(handler, std::memory_order_release); }
void RegisterLogPreprocessor(LogPreprocessor preprocessor) { s_LogPreprocessor.store(preprocessor, std::memory_order_release); }
void RegisterLogToConsole(LogToConsoleSink sink) { s_LogToConsole.store(sink, std::memory_order_release); }

void UnregisterLogToConsole(LogToConsoleSink sink)
{
    // Clears the slot only while it still holds this sink; one registered later by someone else
    // stays in place.
    LogToConsoleSink expected = sink;
    s_LogToConsole.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void RegisterRemoveImportErrorFromConsole(RemoveImportErrorFromConsoleHook hook) { s_RemoveImportErrorFromConsole.store(hook, std::memory_order_release); }

void RemoveErrorWithIdentifierFromConsole(int identifier)
{
    if (RemoveImportErrorFromConsoleHook hook = s_RemoveImportErrorFromConsole.load(std::memory_order_acquire))
        hook(identifier);
}

void RegisterShowErrorWithMode(ShowErrorWithModeHook hook) { s_ShowErrorWithMode.store(hook, std::memory_order_release); }

void ShowErrorWithMode(int mode)
{
    if (ShowErrorWithModeHook hook = s_ShowErrorWithMode.load(std::memory_order_acquire))
        hook(mode);
}

// Formats nothing itself: every handler gets the format and the arguments. The lock is held during
// the calls, and DefaultCleanLogHandlerv takes it again on the same thread, so Mutex has to be
// recursive.
void CleanLogHandler(LogType logType, const char* format, ...)
{
    Mutex::AutoLock lock(LogHandlersMutex());
    if (s_CleanLogHandlers == nullptr)
        return;
    // By index: a handler may add another one while the list is walked.
    for (size_t i = 0; i < s_CleanLogHandlers->size(); i++)
    {
        // Restarted for each handler, because the previous one has used up its list. The size is
        // read again on each pass, so a handler added during the walk gets this message too.
        va_list args;
        va_start(args, format);
        (*s_CleanLogHandlers)[i](logType, format, args);
        va_end(args);
    }
}

// Duplicates are not filtered: a handler added twice is called twice per message.
void AddCleanLogEntryHandler(CleanLogEntryHandler handler)
{
    Mutex::AutoLock lock(LogHandlersMutex());
    if (s_CleanLogHandlers == nullptr)
        s_CleanLogHandlers = KORVI_NEW(CleanLogHandlerList, kMemLog)();
    s_CleanLogHandlers->push_back(handler);
}

void RemoveCleanLogEntryHandler(CleanLogEntryHandler handler)
{
    Mutex::AutoLock lock(LogHandlersMutex());
    if (s_CleanLogHandlers == nullptr)
        return;
    CleanLogHandlerList& list = *s_CleanLogHandlers;
    // Moves the handlers to keep to the front, in their order, and cuts off the rest. Removing A
    // from A, B, A leaves B, so one call undoes repeated adds.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] != handler)
            list[kept++] = list[i];
    list.resize(kept);
}

void ReleaseLogHandlers()
{
    {
        Mutex::AutoLock lock(LogHandlersMutex());
        KORVI_DELETE(s_CleanLogHandlers, kMemLog);
    }
    ClearConsoleLogPath();
}

void InitializeCleanedLogFile(FILE* file)
{
    {
        Mutex::AutoLock lock(LogHandlersMutex());
        // Stored before the handler is registered, so the handler has a file from its first
        // message on.
        s_CleanedLogFile = file;
    }
    AddCleanLogEntryHandler(DefaultCleanLogHandlerv);
}

bool DefaultCleanLogHandlerv(LogType, const char* format, va_list args)
{
    Mutex::AutoLock lock(LogHandlersMutex());
    if (s_CleanedLogFile == nullptr)
        return true;
    vfprintf(s_CleanedLogFile, format, args);
    fflush(s_CleanedLogFile);
    return true;
}

// Logs a message once for each combination of text, mode and instance ID, until
// ClearRepeatingLogMessageState forgets them. The same text for another instance is logged again.
void LogRepeatingStringWithFlags(const char* message, int mode, int instanceID)
{
    if (message == nullptr)
        message = "";
    {
        Mutex::AutoLock lock(RepeatingMessagesMutex());
        // While the set does not exist yet, nothing can be remembered and every call is logged.
        if (s_RepeatingLogMessages.IsInitialized())
        {
            RepeatingLogMessageSet& set = *s_RepeatingLogMessages;
            RepeatingLogMessageKey key = {message, mode, instanceID};
            if (set.find(key) != set.end())
                return;
            set.insert(RepeatingLogMessage{message, mode, instanceID});
        }
    }
    // Runs after the lock is released, so that handlers called from here do not hold up other
    // threads at the set.
    DebugStringToFile(message, 0, "", 0, mode, instanceID, 0, nullptr);
}

void ClearRepeatingLogMessageState()
{
    Mutex::AutoLock lock(RepeatingMessagesMutex());
    if (s_RepeatingLogMessages.IsInitialized())
        s_RepeatingLogMessages->clear();
}

// Copies the path before taking the lock, which keeps the allocation outside it. A null path is
// stored as an empty text, so IsConsoleLogPathSet then answers true, unlike after
// ClearConsoleLogPath.
void SetConsoleLogPath(const char* path)
{
    size_t length = path != nullptr ? strlen(path) : 0;
    char* copy = static_cast<char*>(KORVI_MALLOC(kMemLog, length + 1));
    if (copy != nullptr)
    {
        memcpy(copy, path != nullptr ? path : "", length);
        copy[length] = '\0';
    }
    Mutex::AutoLock lock(LogHandlersMutex());
    KORVI_FREE(kMemLog, s_ConsoleLogPath);
    s_ConsoleLogPath = copy;
}

const char* GetConsoleLogPath()
{
    Mutex::AutoLock lock(LogHandlersMutex());
    return s_ConsoleLogPath != nullptr ? s_ConsoleLogPath : "";
}

void ClearConsoleLogPath()
{
    Mutex::AutoLock lock(LogHandlersMutex());
    KORVI_FREE(kMemLog, s_ConsoleLogPath);
    s_ConsoleLogPath = nullptr;
}

bool IsConsoleLogPathSet()
{
    Mutex::AutoLock lock(LogHandlersMutex());
    return s_ConsoleLogPath != nullptr;
}

// An unset variable and an empty one both give an empty string, which callers take to mean no
// file.
std::string GetStringFromEnv(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string GetCustomLogFile() { return GetStringFromEnv("KORVI_LOG_FILE"); }
std::string GetCleanedLogFile() { return GetStringFromEnv("KORVI_CLEANED_LOG_FILE"); }

void OpenConsole()
{
    GetConsoleStreams();
}

// While stdout is redirected, writes to the saved descriptor and so past both stdio and the
// redirection; otherwise prints to stdout as usual.
void print_realstdout(const char* text, size_t length)
{
    if (s_RealStdoutDescriptor != -1)
    {
        ssize_t written = write(s_RealStdoutDescriptor, text, length);
        (void)written;
        return;
    }
    fwrite(text, 1, length, stdout);
    fflush(stdout);
}

void ResetStdout()
{
    // Flushing first sends text still buffered to the redirection target; after dup2 it would land
    // in the real output.
    fflush(stdout);
    if (s_RealStdoutDescriptor == -1)
        return;
    dup2(s_RealStdoutDescriptor, fileno(stdout));
    close(s_RealStdoutDescriptor);
    clearerr(stdout);
    fsetpos(stdout, &s_RealStdoutPosition);
    // Marks the redirection as over, so another call only flushes and does not close the
    // descriptor twice.
    s_RealStdoutDescriptor = -1;
}

// Prints a long text in pieces, one per line and each at most maxLineLength characters. With a
// limit of 4, "\nabcdef\n\ngh" gives "abcd", "ef" and "gh": long lines are split, and empty lines
// disappear because a run of line ends is skipped as one.
void DebugTextLineByLine(const char* text, int maxLineLength)
{
    if (text == nullptr)
        return;
    // A length of 0 could never make progress.
    if (maxLineLength <= 0)
        maxLineLength = 1023;
    const char* p = text;
    while (*p == '\r' || *p == '\n')
        p++;
    while (*p != '\0')
    {
        const char* end = p;
        while (*end != '\0' && *end != '\r' && *end != '\n' && end - p < maxLineLength)
            end++;
        // The precision is needed because a piece has no terminator of its own. Passing the text
        // as an argument keeps percent signs in it from being read as formats.
        printf_console("%.*s\n", (int)(end - p), p);
        p = end;
        if (*p == '\r' || *p == '\n')
        {
            while (*p == '\r' || *p == '\n')
                p++;
        }
    }
}

void DumpCallstackConsole(const char*, const char*, int) {}

void DeveloperConsole_OpenConsoleFile()
{
    DebugStringToFile("Opening Console File is not supported on this platform.", 0, __FILE__, __LINE__, kError);
}

// C linkage keeps the symbol name unmangled. The third argument is accepted but not logged.
extern "C" void __msl_assertion_failed(const char* message, const char* file, const char*, int line)
{
    DebugStringToFile(message, 0, file, line, kAssert);
}

// Does nothing for an empty text. Otherwise logs the error first, so it reaches all outputs, and
// then ends the process with status 1 if "batchmode" was given; without it the call returns.
void CheckBatchModeErrorString(const std::string& error)
{
    if (error.empty())
        return;
    DebugStringToFile(error.c_str(), 0, __FILE__, __LINE__, kError);
    if (HasARGV("batchmode"))
    {
        printf_console("\nAborting batchmode due to failure:\n%s\n\n", error.c_str());
        exit(1);
    }
}
