#include "Runtime/Threads/Thread.h"
#include "Runtime/Threads/ThreadHelper.h"
#include "Runtime/Allocator/MemoryManager.h"

// The thread that builds the library's static objects is the main thread until
// RuntimeInitialize says otherwise.
ThreadId Thread::mainThreadId = pthread_self();
uintptr_t Thread::s_MainThreadPointer = Thread::CurrentThreadPointer();

// Each thread gets its own temporary allocator for exactly as long as its
// wrapper runs. The memory manager provides the per-thread allocators; these
// two calls are where they are made and released.
static void ThreadMemoryInitialize(uint32_t tempAllocatorSize)
{
    GetMemoryManager().ThreadInitialize(tempAllocatorSize);
}

static void ThreadMemoryCleanup()
{
    GetMemoryManager().ThreadCleanup();
}

Thread::Thread()
    : m_Running(false), m_QuitSignaled(false), m_EntryPoint(nullptr), m_UserData(nullptr), m_Result(nullptr),
      m_Priority(kNormalPriority), m_TempAllocatorSize(kDefaultTempAllocatorSize), m_Name(nullptr)
{
}

Thread::~Thread()
{
    if (m_Thread.HasThread())
        WaitForExit(true);
}

int Thread::Run(EntryFunction entry, void* userData, uint32_t stackSize, int processor)
{
    m_EntryPoint = entry;
    m_UserData = userData;
    m_Result = nullptr;
    m_QuitSignaled.store(false, std::memory_order_release);
    m_Running.store(true, std::memory_order_release);
    int error = m_Thread.Create(this, stackSize, processor);
    if (error != 0)
        m_Running.store(false, std::memory_order_release);
    return error;
}

void* Thread::RunThreadWrapper(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    ThreadMemoryInitialize(thread->m_TempAllocatorSize);
    thread->m_Thread.Enter(thread);
    ThreadHelper::SetThreadName(thread);
    void* result = thread->m_EntryPoint(thread->m_UserData);
    thread->m_Result = result;
    thread->m_Running.store(false, std::memory_order_release);
    ThreadMemoryCleanup();
    thread->m_Thread.Exit(thread, result);
    return result;
}

void Thread::WaitForExit(bool signalQuit)
{
    if (IsRunning() && signalQuit)
        SignalQuit();
    m_Thread.Join(this);
    m_Running.store(false, std::memory_order_release);
}

void Thread::SetPriority(ThreadPriority priority)
{
    m_Priority = priority;
    if (IsRunning())
        m_Thread.UpdatePriority(this);
}

void Thread::Sleep(double seconds) { ThreadHelper::Sleep(seconds); }
void Thread::SetCurrentThreadProcessor(int) {}
double Thread::GetThreadRunningTime(ThreadId thread) { return ThreadHelper::GetThreadRunningTime(thread); }
