#pragma once
// The one log path: every error, warning, assertion and log line of the engine
// goes through DebugStringToFile.
#include <cstdint>
#include <cstdio>
#include <cstdarg>

// Mode bits of a message (a bit set; LogModeToLogType derives the log type).
enum LogMessageFlags
{
    kError = 1 << 0,
    kAssert = 1 << 1,
    kLog = 1 << 2,
    kFatal = 1 << 4,
    kAssetImportError = 1 << 6,
    kAssetImportWarning = 1 << 7,
    kScriptingError = 1 << 8,
    kScriptingWarning = 1 << 9,
    kScriptingLog = 1 << 10,
    kScriptCompileError = 1 << 11,
    kScriptCompileWarning = 1 << 12,
    kStickyError = 1 << 13,
    kMayIgnoreLineNumber = 1 << 14,
    kReportBug = 1 << 15,
    kDisplayPreviousErrorInStatusBar = 1 << 16,
    kScriptingException = 1 << 17,
    kDontExtractStacktrace = 1 << 18,
    kGraphCompileError = 1 << 20,
    kScriptingAssertion = 1 << 21
};

enum LogType
{
    LogType_Error = 0,
    LogType_Assert = 1,
    LogType_Warning = 2,
    LogType_Log = 3,
    LogType_Exception = 4,
    LogType_Debug = 5,
    LogType_NumLevels
};

struct CppLogEntry;
typedef void (*LogCallback)(const CppLogEntry& entry);

void DebugStringToFile(const char* message, int errorNum, const char* file, int line, int mode,
                       int instanceID = 0, int identifier = 0, LogCallback logCallback = nullptr);

// The plain console print used for everything that is not a log message.
void printf_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_consolev(LogType logType, const char* format, va_list args);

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
