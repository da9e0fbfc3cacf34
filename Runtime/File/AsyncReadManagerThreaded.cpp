#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Allocator/MemoryManager.h"

AsyncReadManagerThreaded::AsyncReadManagerThreaded()
    : m_Pending(kMemDynamicArray)
{
    m_Pending.reserve(16);
    m_Semaphore.Create();
    m_Thread.SetName("AsyncReadManager");
    m_Thread.Run(ThreadEntry, this);
}

AsyncReadManagerThreaded::~AsyncReadManagerThreaded()
{
    m_Thread.SignalQuit();
    m_Semaphore.Signal();
    m_Thread.WaitForExit(true);

    // Nobody will serve these any more; waiting on them must not last forever.
    {
        Mutex::AutoLock lock(m_Mutex);
        for (AsyncReadCommand* command : m_Pending)
        {
            SetStatusInternal(*command, AsyncReadCommand::kFailed);
            if (command->ownedByManager)
                KORVI_DELETE(command, kMemFile);
        }
        m_Pending.resize_uninitialized(0);
    }

    m_Cache.ForceCloseAll();
    m_Semaphore.Destroy();
}

void* AsyncReadManagerThreaded::ThreadEntry(void* self)
{
    static_cast<AsyncReadManagerThreaded*>(self)->ServeCommands();
    return nullptr;
}

void AsyncReadManagerThreaded::ServeCommands()
{
    dynamic_array<AsyncReadCommand*> batch(kMemFile);
    batch.reserve(16);
    // The quit request is tested only before blocking: a wake-up serves one
    // more batch, which is empty at shutdown unless requests came in.
    while (!m_Thread.IsQuitSignaled())
    {
        m_Semaphore.WaitForSignal();
        {
            Mutex::AutoLock lock(m_Mutex);
            batch.assign(m_Pending.begin(), m_Pending.end());
            m_Pending.resize_uninitialized(0);
        }
        for (AsyncReadCommand* command : batch)
        {
            // Read before serving: a served command of the caller's may be gone at once.
            const bool owned = command->ownedByManager != 0;
            Serve(*command);
            if (owned)
                KORVI_DELETE(command, kMemFile);
        }
        batch.resize_uninitialized(0);
    }
}

void AsyncReadManagerThreaded::Serve(AsyncReadCommand& command)
{
    switch (command.requestKind)
    {
        case AsyncReadCommand::kRead:
        {
            File* file = m_Cache.OpenCached(command.fileName);
            if (file == nullptr)
            {
                SetStatusInternal(command, AsyncReadCommand::kFailed);
                return;
            }
            uint64_t read = file->Read(static_cast<uint64_t>(command.offset), command.buffer, command.size);
            SetStatusInternal(command, read == command.size ? AsyncReadCommand::kCompleted : AsyncReadCommand::kFailed);
            return;
        }
        case AsyncReadCommand::kCloseFile:
            m_Cache.ForceClose(command.fileName);
            SetStatusInternal(command, AsyncReadCommand::kCompleted);
            return;
        case AsyncReadCommand::kCloseAllFiles:
            m_Cache.ForceCloseAll();
            SetStatusInternal(command, AsyncReadCommand::kCompleted);
            return;
        default:
            SetStatusInternal(command, AsyncReadCommand::kFailed);
            return;
    }
}

void AsyncReadManagerThreaded::SetStatusInternal(AsyncReadCommand& command, AsyncReadCommand::Status status)
{
    // Once the status leaves "in progress" the owner may destroy the command,
    // so the waiting flag is taken (and cleared for the waiter) before the
    // status is stored. A waiter blocks until the signal, so the command
    // outlives it; after waking the waiter touches neither the command's flag
    // nor this manager, which may itself be going away at shutdown.
    Mutex::AutoLock lock(m_Mutex);
    bool wake = command.waiting != 0;
    command.waiting = 0;
    command.status.store(status, std::memory_order_release);
    if (wake)
        command.semaphore.Signal();
}

void AsyncReadManagerThreaded::Request(AsyncReadCommand& command)
{
    {
        Mutex::AutoLock lock(m_Mutex);
        command.status.store(AsyncReadCommand::kInProgress, std::memory_order_release);
        m_Pending.push_back(&command);
    }
    m_Semaphore.Signal();
}

size_t AsyncReadManagerThreaded::GetPendingCount()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Pending.size();
}

void AsyncReadManagerThreaded::WaitDone(AsyncReadCommand& command)
{
    if (command.GetStatus() != AsyncReadCommand::kInProgress)
        return;
    m_Mutex.Lock();
    if (command.GetStatus() != AsyncReadCommand::kInProgress)
    {
        m_Mutex.Unlock();
        return;
    }
    command.waiting = 1;
    m_Mutex.Unlock();
    // The flag is cleared by the signalling side (SetStatusInternal).
    command.semaphore.WaitForSignal();
}

void AsyncReadManagerThreaded::ForceCloseFile(const core::string& path)
{
    AsyncReadCommand command;
    command.fileName = path;
    command.requestKind = AsyncReadCommand::kCloseFile;
    Request(command);
    WaitDone(command);
}

void AsyncReadManagerThreaded::RequestCloseFile(const core::string& path)
{
    AsyncReadCommand* command = KORVI_NEW(AsyncReadCommand, kMemFile)();
    command->fileName = path;
    command->requestKind = AsyncReadCommand::kCloseFile;
    command->ownedByManager = 1;
    Request(*command);
}

void AsyncReadManagerThreaded::ForceCloseAllFiles()
{
    AsyncReadCommand command;
    command.requestKind = AsyncReadCommand::kCloseAllFiles;
    Request(command);
    WaitDone(command);
}

static AsyncReadManagerThreaded* s_AsyncReadManager = nullptr;

void InitializeAsyncReadManager()
{
    if (s_AsyncReadManager == nullptr)
        s_AsyncReadManager = KORVI_NEW(AsyncReadManagerThreaded, kMemFile)();
}

void CleanupAsyncReadManager()
{
    KORVI_DELETE(s_AsyncReadManager, kMemFile);
}

namespace
{
    // A start-up that fails after the reader was started ends without the
    // engine's cleanup: the run-time cleanup still stops its thread before
    // the memory manager goes. Its open files belong to the file systems, so
    // it is cleaned up before them (a higher order is cleaned up earlier).
    void CleanupAsyncReadManagerAtRuntimeCleanup(void*) { CleanupAsyncReadManager(); }
    RegisterRuntimeInitializeAndCleanup s_AsyncReadManagerCleanup(nullptr, CleanupAsyncReadManagerAtRuntimeCleanup, 1);
}

AsyncReadManagerThreaded* GetAsyncReadManager()
{
    return s_AsyncReadManager;
}

void AsyncReadRequest(AsyncReadCommand& command)
{
    if (s_AsyncReadManager == nullptr)
    {
        command.status.store(AsyncReadCommand::kFailed, std::memory_order_release);
        return;
    }
    s_AsyncReadManager->Request(command);
}

void AsyncReadWaitDone(AsyncReadCommand& command)
{
    if (s_AsyncReadManager != nullptr)
        s_AsyncReadManager->WaitDone(command);
}

void AsyncReadForceCloseFile(const core::string& path)
{
    if (s_AsyncReadManager != nullptr)
        s_AsyncReadManager->ForceCloseFile(path);
}

void AsyncReadRequestCloseFile(const core::string& path)
{
    if (s_AsyncReadManager != nullptr)
        s_AsyncReadManager->RequestCloseFile(path);
}

void AsyncReadForceCloseAllFiles()
{
    if (s_AsyncReadManager != nullptr)
        s_AsyncReadManager->ForceCloseAllFiles();
}
