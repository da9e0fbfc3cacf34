/*
 * Times GPU work for the client, either by writing commands for the worker or by calling the real
 * query, as IsSerializing decides at the time of the call. Both routes go through one heap record
 * made in the constructor, whose address names the query in the command stream. When recording,
 * results come back through that record; otherwise they come straight from the real query.
 */
#include "Runtime/GfxDevice/threaded/ThreadedTimerQuery.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

ThreadedTimerQuery::ThreadedTimerQuery(GfxDeviceClient& client) : m_Client(client)
{
    m_Record = KORVI_NEW(ClientDeviceTimerQuery, kMemGfxThread)();
    if (m_Client.IsSerializing())
    {
        // A replayed list would make a query per call.
        m_Client.FailRecordingIfNeeded();
        m_Client.WriteCommand(kGfxCmd_CreateTimerQuery);
        WriteGfxItem(*m_Client.GetCurrentCommandQueue(), m_Record);
    }
    else if (m_Client.GetRealDevice() != nullptr)
    {
        m_Record->query = m_Client.GetRealDevice()->CreateTimerQuery();
    }
}

ThreadedTimerQuery::~ThreadedTimerQuery()
{
    if (m_Client.IsSerializing())
    {
        m_Client.FailRecordingIfNeeded();
        m_Client.WriteCommand(kGfxCmd_DeleteTimerQuery);
        // The record is not freed on this side, because commands written earlier may still name it
        // when the worker runs them.
        WriteGfxItem(*m_Client.GetCurrentCommandQueue(), m_Record);
    }
    else
    {
        if (m_Record->query != nullptr && m_Client.GetRealDevice() != nullptr)
            m_Client.GetRealDevice()->DeleteTimerQuery(m_Record->query);
        KORVI_DELETE(m_Record, kMemGfxThread);
    }
    m_Record = nullptr;
}

void ThreadedTimerQuery::Measure()
{
    if (m_Client.IsSerializing())
    {
        m_Client.WriteCommand(kGfxCmd_MeasureTimerQuery);
        WriteGfxItem(*m_Client.GetCurrentCommandQueue(), m_Record);
    }
    else if (m_Record->query != nullptr)
    {
        m_Record->query->Measure();
    }
}

uint64_t ThreadedTimerQuery::GetElapsedIfReady() const
{
    // The acquire load pairs with the worker's release store, so once the flag reads clear the
    // relaxed read below sees the matching time.
    if (m_Record->pending.load(std::memory_order_acquire))
        return kNotReady;
    return m_Record->elapsed.load(std::memory_order_relaxed);
}

uint64_t ThreadedTimerQuery::GetElapsed(unsigned int flags)
{
    if (!m_Client.IsSerializing())
        return m_Record->query != nullptr ? m_Record->query->GetElapsed(flags) : 0;
    // A caller that waits for the render thread also waits for measures the
    // worker has not reached yet: the stored result could be stale.
    const uint64_t stored = GetElapsedIfReady();
    // A query that was never measured has a clear flag and elapsed 0, so it returns 0 here and
    // sends nothing.
    if (stored != kNotReady && (flags & kWaitForRenderThread) == 0)
        return stored;
    ThreadedStreamBuffer& stream = *m_Client.GetCurrentCommandQueue();
    m_Client.WriteCommand(kGfxCmd_GetTimerQueryData);
    WriteGfxItem(stream, m_Record);
    stream.WriteValueType<uint32_t>(flags);
    if (flags & kWaitForRenderThread)
    {
        // Submit before waiting, or the worker could not reach the request it has to answer.
        m_Client.SubmitCommands();
        m_Client.WaitForSignal();
    }
    return GetElapsedIfReady();
}

void ThreadedTimerQuery::DoLockstep()
{
    m_Client.DoLockstep();
}
