#pragma once
// The events of a session container, in order, each holding one reference
// taken by the queue. Written to the events file one per line: "(flags)text"
// when the flags are not 0, else the bare text. Reading the file back needs
// a buffer of the caller's and takes it in pieces of at most that size; the
// restored events are one block (their texts are the file's bytes), so a
// restore makes two allocations whatever the number of events. A last line
// without its newline is incomplete and not read; a file that cannot be read
// whole restores no events.
#include <cstdint>
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/CloudWebServices/CloudEventInfo.h"

class FileAccessor;

namespace KorviEngine { namespace CloudWebService {

class SessionEventQueue
{
public:
    typedef std::vector<CloudEventInfo*, stl_allocator<CloudEventInfo*, kMemCloudServiceId, 16> > Events;

    SessionEventQueue() {}
    ~SessionEventQueue() { PurgeQueue(); }
    SessionEventQueue(const SessionEventQueue&) = delete;
    SessionEventQueue& operator=(const SessionEventQueue&) = delete;

    // Takes one more reference.
    void AddEvent(CloudEventInfo* event);
    void PurgeQueue();
    // The first count events (all when fewer).
    void PurgeItems(unsigned count);

    unsigned GetSize() const { return static_cast<unsigned>(m_Events.size()); }
    bool IsEmpty() const { return m_Events.empty(); }
    // Events whose flag bit 0 is set.
    unsigned GetCompleteFlagCount() const { return m_CompleteFlagCount; }
    const Events& GetEvents() const { return m_Events; }

    // The texts of the first count events that are not empty, each followed
    // by "\n"; returns how many were written.
    unsigned GetEventsAsJsonData(unsigned count, KorviStr& out, unsigned* flagged) const;
    // The same texts separated by commas (the inside of a JSON array).
    unsigned GetEventsAsJsonArray(unsigned count, KorviStr& out, unsigned* flagged) const;

    // The events file's content.
    void GetFileText(KorviStr& out) const;
    // Writes the events from the accessor's position; true when the queue
    // was not empty and every byte was written.
    bool SaveToFile(FileAccessor& file) const;
    // A file larger than maxFileBytes is damaged and restores no events.
    bool RestoreFromFile(FileAccessor& file, void* buffer, unsigned long long bufferSize, uint64_t maxFileBytes = UINT64_MAX);

private:
    Events m_Events;
    unsigned m_CompleteFlagCount = 0;
};

}} // namespace KorviEngine::CloudWebService
