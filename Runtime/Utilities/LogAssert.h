#pragma once
// The one log path: every error, warning, assertion and log line of the engine
// goes through DebugStringToFile. It classifies the message by its mode bits,
// asks the scripting layer (when registered) for stack traces, tells the
// log-message listeners of GlobalCallbacks, feeds the cleaned-log handlers,
// prints one line to the console and forwards the message to the
// log-to-console sink. printf_console is the plain console print used for
// everything else. Any thread may log.
#include <cstdint>
#include <cstdio>
#include <cstdarg>
#include <string>

// Mode bits of a message (a bit set; LogModeToLogType derives the log type).
enum LogMessageFlags
{
    kError = 1 << 0,                        // an error of the engine
    kAssert = 1 << 1,                       // a failed assertion
    kLog = 1 << 2,                          // an information line
    kFatal = 1 << 4,                        // fatal: logged as an error (the engine's errors carry it)
    kAssetImportError = 1 << 6,             // an error while importing an asset
    kAssetImportWarning = 1 << 7,           // a warning while importing an asset
    kScriptingError = 1 << 8,               // an error of script code
    kScriptingWarning = 1 << 9,             // a warning (of script code or the engine)
    kScriptingLog = 1 << 10,                // a log line of script code
    kScriptCompileError = 1 << 11,          // a script failed to compile
    kScriptCompileWarning = 1 << 12,        // a script compiled with a warning
    kStickyError = 1 << 13,                 // an error meant to stay listed; logged as an error
    kMayIgnoreLineNumber = 1 << 14,         // the file and line are not essential to the message
    kReportBug = 1 << 15,                   // a fault worth a bug report (the out-of-memory report)
    kDisplayPreviousErrorInStatusBar = 1 << 16, // shows the previous error in the status line
    kScriptingException = 1 << 17,          // an exception thrown by script code
    kDontExtractStacktrace = 1 << 18,       // no stack trace is taken for it
    kGraphCompileError = 1 << 20,           // a visual graph failed to compile
    kScriptingAssertion = 1 << 21           // a failed assertion of script code
};

// The modes the engine's own messages use, named once.
enum LogMessageMode
{
    kLogModeError = kError | kFatal,                       // 0x11: an error the caller reports and goes on
    kLogModeWarning = kScriptingWarning,                   // 0x200: a warning
    kLogModeOutOfMemory = kReportBug | kFatal | kError     // 0x8011: the out-of-memory report
};

enum LogType
{
    LogType_Error = 0,
    LogType_Assert = 1,
    LogType_Warning = 2,
    LogType_Log = 3,
    LogType_Exception = 4,
    LogType_Debug = 5,  // plain console output (printf_console)
    LogType_NumLevels
};

// How a log type obtains its stack traces.
enum StackTraceLogType
{
    kStackTraceLogNone = 0,        // none
    kStackTraceLogScriptOnly = 1,  // through the registered preprocessor
    kStackTraceLogFull = 2,        // not supported on this platform
    kStackTraceLogTypeCount
};

struct CppLogEntry;
typedef void (*LogCallback)(const CppLogEntry& entry);

// Everything one message carries through the log path.
struct DebugStringToFileData
{
    const char* message = "";
    std::string strippedStacktrace;  // the first stack trace
    std::string stacktrace;          // the second stack trace
    int errorNum = 0;                // 0: none
    const char* file = "";
    int line = 0;
    int mode = 0;
    int instanceID = 0;              // 0: none
    int identifier = 0;
    LogCallback logCallback = nullptr;
};

void DebugStringToFile(const char* message, int errorNum, const char* file, int line, int mode,
                       int instanceID = 0, int identifier = 0, LogCallback logCallback = nullptr);
void DebugStringToFile(const DebugStringToFileData& data);
// The output stage, after the stack traces are known.
void DebugStringToFilePostprocessedStacktrace(const DebugStringToFileData& data);

LogType LogModeToLogType(int mode);
void SetStackTraceLogType(LogType logType, StackTraceLogType stackTraceType);
void SetStackTraceLogType(StackTraceLogType stackTraceType);  // all six types
StackTraceLogType GetStackTraceLogType(LogType logType);

// The plain console print used for everything that is not a log message.
void printf_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_consolev(LogType logType, const char* format, va_list args);
void printf_console_log(const char* format, va_list args);

// Sinks. Each handler gets the log type, the format and its arguments.
// A log entry handler answering false suppresses the console line.
typedef bool (*LogEntryHandler)(LogType logType, const char* format, va_list args);
typedef bool (*CleanLogEntryHandler)(LogType logType, const char* format, va_list args);
// Fills in the script stack traces; may rewrite the file and the line.
typedef void (*LogPreprocessor)(const char* message, std::string& strippedStacktrace, std::string& stacktrace, int errorNum,
                                std::string& file, int* line, int mode, int instanceID);
typedef void (*LogToConsoleSink)(const std::string& message, int errorNum, const char* file, int line, int mode,
                                 int instanceID, int identifier, LogCallback logCallback);
typedef void (*RemoveImportErrorFromConsoleHook)(int identifier);
typedef void (*ShowErrorWithModeHook)(int mode);

void SetLogEntryHandler(LogEntryHandler handler);
void RegisterLogPreprocessor(LogPreprocessor preprocessor);
void RegisterLogToConsole(LogToConsoleSink sink);
void UnregisterLogToConsole(LogToConsoleSink sink);
void RegisterRemoveImportErrorFromConsole(RemoveImportErrorFromConsoleHook hook);
void RemoveErrorWithIdentifierFromConsole(int identifier);
void RegisterShowErrorWithMode(ShowErrorWithModeHook hook);
void ShowErrorWithMode(int mode);

// The cleaned log: every message once more, without file and line, to each
// handler of the list in order.
void CleanLogHandler(LogType logType, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Duplicates are allowed; Remove drops every equal entry.
void AddCleanLogEntryHandler(CleanLogEntryHandler handler);
void RemoveCleanLogEntryHandler(CleanLogEntryHandler handler);
// Frees the handler list and clears the console log path (end of RuntimeCleanup).
void ReleaseLogHandlers();
// Writes the cleaned log to file (which stays the caller's) through
// DefaultCleanLogHandlerv.
void InitializeCleanedLogFile(FILE* file);
bool DefaultCleanLogHandlerv(LogType logType, const char* format, va_list args);

// Logs the message only the first time this text, mode and instance ID come.
void LogRepeatingStringWithFlags(const char* message, int mode, int instanceID = 0);
inline void LogRepeatingStringWithFlags(const std::string& message, int mode, int instanceID = 0) { LogRepeatingStringWithFlags(message.c_str(), mode, instanceID); }
void ClearRepeatingLogMessageState();

void SetConsoleLogPath(const char* path);
const char* GetConsoleLogPath();  // "" when none
void ClearConsoleLogPath();
bool IsConsoleLogPathSet();
// The environment variables KORVI_LOG_FILE and KORVI_CLEANED_LOG_FILE (empty
// when unset or empty). A log file named by the first gets a copy of every
// console line; the second gets the cleaned log.
std::string GetCustomLogFile();
std::string GetCleanedLogFile();
std::string GetStringFromEnv(const char* name);

void OpenConsole();
void print_realstdout(const char* text, size_t length);
void ResetStdout();
// Prints the text line by line (CR and LF both end a line), each piece cut
// to at most maxLineLength characters (1023 for -1).
void DebugTextLineByLine(const char* text, int maxLineLength = -1);
void DumpCallstackConsole(const char* prefix, const char* file, int line);
void DeveloperConsole_OpenConsoleFile();
extern "C" void __msl_assertion_failed(const char* message, const char* file, const char* function, int line);
void CheckBatchModeErrorString(const std::string& error);

// The instance ID of an object that has one (0 for null).
template<typename T>
inline int GetObjectInstanceID(const T* object) { return object != nullptr ? object->GetInstanceID() : 0; }
inline int GetObjectInstanceID(std::nullptr_t) { return 0; }

// Formats into a bounded stack buffer: logging must not depend on the heap
// that may be what is failing.
#define KORVI_LOG_FORMATTED(mode, instanceID, ...) \
    do { char korviLogBuffer_[4096]; snprintf(korviLogBuffer_, sizeof(korviLogBuffer_), __VA_ARGS__); \
         DebugStringToFile(korviLogBuffer_, 0, __FILE__, __LINE__, mode, instanceID); } while (0)

#define ErrorString(message) DebugStringToFile(message, 0, __FILE__, __LINE__, kError)
#define WarningString(message) DebugStringToFile(message, 0, __FILE__, __LINE__, kScriptingWarning)
#define LogString(message) DebugStringToFile(message, 0, __FILE__, __LINE__, kLog)
#define AssertString(message) DebugStringToFile(message, 0, __FILE__, __LINE__, kAssert)
#define ErrorStringObject(message, object) DebugStringToFile(message, 0, __FILE__, __LINE__, kError, GetObjectInstanceID(object))
#define ErrorStringMsg(...) KORVI_LOG_FORMATTED(kError, 0, __VA_ARGS__)
#define WarningStringMsg(...) KORVI_LOG_FORMATTED(kScriptingWarning, 0, __VA_ARGS__)
#define LogStringMsg(...) KORVI_LOG_FORMATTED(kLog, 0, __VA_ARGS__)
#define AssertMsg(condition, ...) do { if (!(condition)) KORVI_LOG_FORMATTED(kAssert, 0, __VA_ARGS__); } while (0)
#define Assert(condition) do { if (!(condition)) AssertString("Assertion failed on expression: '" #condition "'"); } while (0)
#define ErrorIf(condition) do { if (condition) ErrorString("Error: '" #condition "'"); } while (0)
