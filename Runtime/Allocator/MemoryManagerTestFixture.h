#pragma once
// Test helpers: a fixture that starts the memory manager (as RuntimeInitialize
// will) and a capture of the console, where the log path prints.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

inline bool IsAligned(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

class ActiveMemoryManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        if (!MemoryProfiler::s_MemoryProfiler)
            MemoryProfiler::StaticInitialize();
    }
    MemoryManager& Manager() { return GetMemoryManager(); }
};

// Everything printed to the console while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture() { testing::internal::CaptureStdout(); }
    ~ConsoleCapture() { if (!m_Done) Text(); }
    const std::string& Text()
    {
        if (!m_Done)
        {
            m_Text = testing::internal::GetCapturedStdout();
            m_Done = true;
        }
        return m_Text;
    }
private:
    std::string m_Text;
    bool m_Done = false;
};

inline int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}
