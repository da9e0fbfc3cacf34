#pragma once
// Collects what the log path prints, for tests that check messages. The
// console stays quiet while a capture is installed.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>
#include "Runtime/Utilities/LogAssert.h"

inline std::string& CapturedConsole()
{
    static std::string s_Text;
    return s_Text;
}

// Lines may arrive from any thread (a worker of the managed runtime, the
// loading thread): the capture is read and written under this lock.
inline std::mutex& CapturedConsoleLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}

inline std::vector<LogType>& CapturedLogTypes()
{
    static std::vector<LogType> s_Types;
    return s_Types;
}

// A log-entry handler that records the line and vetoes the console print.
inline bool CaptureConsoleLine(LogType type, const char* format, va_list args)
{
    char line[4096];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(CapturedConsoleLock());
    CapturedConsole() += line;
    CapturedLogTypes().push_back(type);
    return false;
}

// Installs the capture for its lifetime, starting empty.
// How many times a text appears in another, overlapping matches counted.
inline size_t CountText(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(CapturedConsoleLock());
        CapturedConsole().clear();
        CapturedLogTypes().clear();
        SetLogEntryHandler(CaptureConsoleLine);
    }
    ~LogCapture() { SetLogEntryHandler(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(CapturedConsoleLock());
        return CapturedConsole();
    }
    // How many times a text appears in the captured lines.
    size_t Count(const std::string& what) const
    {
        return CountText(Text(), what);
    }
};
