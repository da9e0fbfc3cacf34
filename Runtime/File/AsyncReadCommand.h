#pragma once
// One asynchronous read (or close) request. The caller owns the command and
// must keep it alive until it is no longer in progress; a served command may
// be requested again.
#include <atomic>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Threads/Posix/PlatformSemaphore.h"

struct AsyncReadCommand
{
    enum Status
    {
        kCompleted = 0,
        kInProgress = 1,
        kFailed = 2,
        kNotStarted = 3
    };

    enum RequestKind
    {
        kRead = 0,
        kCloseFile = 1,       // close every cached handle of fileName
        kCloseAllFiles = 2    // close the whole open-file cache
    };

    AsyncReadCommand() { semaphore.Create(); }
    ~AsyncReadCommand() { semaphore.Destroy(); }
    AsyncReadCommand(const AsyncReadCommand&) = delete;
    AsyncReadCommand& operator=(const AsyncReadCommand&) = delete;

    // Safe to poll from any thread; once it reads kCompleted the buffer holds
    // the data (the read thread writes the buffer before the status).
    Status GetStatus() const { return status.load(std::memory_order_acquire); }

    core::string fileName;
    void* buffer = nullptr;
    uint32_t size = 0;
    uint32_t offset = 0;
    std::atomic<Status> status{kNotStarted};
    int32_t requestKind = kRead;
    void* userData = nullptr;
    // Set under the manager's mutex while a thread waits on the semaphore;
    // cleared, under the same mutex, as the waiter is signalled.
    uint8_t waiting = 0;
    // Made by the manager for a request nobody waits for; it frees the
    // command once served (or failed at shutdown).
    uint8_t ownedByManager = 0;
    PlatformSemaphore semaphore;
};
