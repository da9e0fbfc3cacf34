#pragma once
// The client's timer query. When the client records, the real query lives on
// the render thread: creation, measures and deletion travel as commands
// naming a record shared with the worker, which polls the real query and
// stores its result in the record; asking for the result never blocks unless
// the caller asks to wait for the render thread. When the client forwards,
// every operation goes to the real device's query on the calling thread.
//
// Record: the worker writes the real query, the elapsed time and the pending
// flag; the client reads the elapsed time only when it sees the flag clear
// (the worker clears it, with release order, after storing the time). The
// worker frees the record when it handles the deletion, also when the record
// still waits in its pending queue.
#include <atomic>
#include <cstdint>
#include "Runtime/GfxDevice/GfxTimerQuery.h"

class GfxDeviceClient;

struct ClientDeviceTimerQuery
{
    GfxTimerQuery* query = nullptr;
    std::atomic<uint64_t> elapsed{ 0 };
    std::atomic<bool> pending{ false };
};

class ThreadedTimerQuery : public GfxTimerQuery
{
public:
    explicit ThreadedTimerQuery(GfxDeviceClient& client);
    ~ThreadedTimerQuery() override;

    void Measure() override;
    // Flags: GfxTimerQuery::GetElapsedFlags.
    uint64_t GetElapsed(unsigned int flags) override;
    // The last stored result, or kNotReady while a measure awaits its result.
    uint64_t GetElapsedIfReady() const;
    // The client's lockstep.
    void DoLockstep();

private:
    GfxDeviceClient& m_Client;
    ClientDeviceTimerQuery* m_Record;
};
