#pragma once
// Thread identity and the engine's worker thread. Every Thread runs its entry
// function inside a wrapper that gives it its own temporary allocator.
#include <pthread.h>
#include <atomic>
#include <cstdint>
#include "Runtime/Threads/Posix/PlatformThread.h"

typedef pthread_t ThreadId;

enum ThreadPriority
{
    kLowestPriority = 0,
    kBelowNormalPriority = 1,
    kNormalPriority = 2,
    kUnusedPriority = 3,  // treated as lowest
    kHighestPriority = 4
};

class Thread
{
public:
    typedef void* (*EntryFunction)(void* userData);
    enum { kDefaultTempAllocatorSize = 0x10000 };

    Thread();
    // Joins a thread that is still running.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread. A stack size of 0 keeps the system default;
    // processor -1 leaves the thread unpinned. Returns 0, or the system's
    // error code when the thread could not be created.
    int Run(EntryFunction entry, void* userData, uint32_t stackSize = 0, int processor = -1);
    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    // The entry function polls this to learn that it should end.
    bool IsQuitSignaled() const { return m_QuitSignaled.load(std::memory_order_acquire); }
    void SignalQuit() { m_QuitSignaled.store(true, std::memory_order_release); }
    void WaitForExit(bool signalQuit = true);

    void SetPriority(ThreadPriority priority);
    ThreadPriority GetPriority() const { return m_Priority; }
    // Name shown by the system (cut to what it accepts). The text must live
    // as long as the thread.
    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }
    void SetTempAllocatorSize(uint32_t size) { m_TempAllocatorSize = size; }
    uint32_t GetTempAllocatorSize() const { return m_TempAllocatorSize; }
    // The entry function's result once the thread has been joined.
    void* GetExitResult() const { return m_Result; }

    // Set while the library's static objects are built and again by RuntimeInitialize.
    static ThreadId mainThreadId;

    static ThreadId GetCurrentThreadID() { return PlatformThread::GetCurrentThreadID(); }
    // Every object lookup asks this: the thread pointer is one register read
    // (where asking the thread library is a call), and no two live threads
    // share it. It is set with mainThreadId.
    static bool CurrentThreadIsMainThread() { return CurrentThreadPointer() == s_MainThreadPointer; }
    static bool EqualThreadID(ThreadId a, ThreadId b) { return pthread_equal(a, b) != 0; }
    // Makes the calling thread the main thread. Naming the main thread again
    // (each engine start does) writes nothing, so threads reading it at that
    // moment read an unchanged value.
    static void SetMainThreadID()
    {
        const uintptr_t pointer = CurrentThreadPointer();
        if (pointer == s_MainThreadPointer)
            return;
        mainThreadId = GetCurrentThreadID();
        s_MainThreadPointer = pointer;
    }
    static void Sleep(double seconds);
    static void SetCurrentThreadProcessor(int processor);
    static double GetThreadRunningTime(ThreadId thread);

private:
    static uintptr_t CurrentThreadPointer() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    static uintptr_t s_MainThreadPointer;

    friend class PlatformThread;
    static void* RunThreadWrapper(void* self);

    PlatformThread m_Thread;
    std::atomic<bool> m_Running;
    std::atomic<bool> m_QuitSignaled;
    EntryFunction m_EntryPoint;
    void* m_UserData;
    void* m_Result;
    ThreadPriority m_Priority;
    uint32_t m_TempAllocatorSize;
    const char* m_Name;
};
