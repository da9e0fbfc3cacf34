#pragma once
// Reads files without blocking the caller: one worker thread serves the
// requested commands strictly in request order, each batch taken whole, through
// a small cache of open files. Any thread may request and wait; one mutex
// guards the pending list and every command's status and waiting flag, and
// each command has its own semaphore, so a waiter wakes only for its command.
#include "Runtime/File/AsyncReadCommand.h"
#include "Runtime/File/OpenFileCache.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"

class AsyncReadManagerThreaded
{
public:
    // Starts the read thread.
    AsyncReadManagerThreaded();
    // Stops the read thread after the batch it serves. Commands still pending
    // then are not read: they end failed and their waiters wake.
    ~AsyncReadManagerThreaded();
    AsyncReadManagerThreaded(const AsyncReadManagerThreaded&) = delete;
    AsyncReadManagerThreaded& operator=(const AsyncReadManagerThreaded&) = delete;

    // Marks the command in progress and queues it; returns at once.
    void Request(AsyncReadCommand& command);
    // Blocks while the command is in progress; returns at once otherwise.
    void WaitDone(AsyncReadCommand& command);
    // Closes every cached handle of the file (or all files) before returning.
    void ForceCloseFile(const core::string& path);
    void ForceCloseAllFiles();
    // Queues the closing of every cached handle of the file and returns at
    // once: commands requested after it that read the file open it again.
    void RequestCloseFile(const core::string& path);
    // The destructor has begun: the read thread is asked to stop.
    bool IsStopping() const { return m_Thread.IsQuitSignaled(); }
    // Requests the read thread has not taken into a batch yet.
    size_t GetPendingCount();

private:
    static void* ThreadEntry(void* self);
    void ServeCommands();
    void Serve(AsyncReadCommand& command);
    void SetStatusInternal(AsyncReadCommand& command, AsyncReadCommand::Status status);

    dynamic_array<AsyncReadCommand*> m_Pending;
    Mutex m_Mutex;
    Thread m_Thread;
    PlatformSemaphore m_Semaphore;
    OpenFileCache m_Cache;
};

// The one manager, from engine start-up to the persistent manager's cleanup.
void InitializeAsyncReadManager();
void CleanupAsyncReadManager();
// Null outside that time.
AsyncReadManagerThreaded* GetAsyncReadManager();

// Without a manager a request fails at once.
void AsyncReadRequest(AsyncReadCommand& command);
void AsyncReadWaitDone(AsyncReadCommand& command);
void AsyncReadForceCloseFile(const core::string& path);
void AsyncReadForceCloseAllFiles();
void AsyncReadRequestCloseFile(const core::string& path);
