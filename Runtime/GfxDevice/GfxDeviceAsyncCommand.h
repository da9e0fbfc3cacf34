#pragma once
// Arguments of asynchronous device jobs: a shared header that the device
// releases when the job has run, and per-job scratch records that the
// caller owns (the render loops).
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Threads/ThreadSharedObject.h"

struct GfxDeviceAsyncCommand::Arg : public ThreadSharedObject
{
};

struct GfxDeviceAsyncCommand::ArgScratch
{
    virtual ~ArgScratch() {}
    // Runs after the job on the thread that ran it.
    virtual void ThreadedCleanup() {}
    GfxDevice* device = nullptr;
};
