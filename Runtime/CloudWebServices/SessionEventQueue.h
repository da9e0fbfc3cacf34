#pragma once
// The events of a session container, in order, each holding one reference
// taken by the queue. Written to the events file one per line: "(flags)text"
// when the flags are not 0, else the bare text, its own line breaks written
// as blanks (as in the line form of a block). The restored events are one
// block whose texts are the file's bytes, read straight into that block and
// split in place, so a restore makes two allocations and one copy (the
// read) whatever the number of events. A last line without its newline is
// incomplete and not read; a file that cannot be read whole restores no
// events.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/CloudWebServices/CloudEventInfo.h"

class FileAccessor;

namespace KorviEngine { namespace CloudWebService {

// An event or header is one line on disk and in the line form: the line
// breaks of its JSON text (whitespace between tokens, as a JSON string holds
// no raw line break) become blanks, or a pretty-printed text would come back
// as several texts that are not JSON.
void PutJsonOnOneLine(char* text, size_t length);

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
    // Makes the file hold exactly the events (an empty queue empties it);
    // true when the queue was not empty and every byte was written.
    bool SaveToFile(FileAccessor& file) const;
    // A file larger than maxFileBytes is damaged and restores no events.
    // The caller's buffer is asked for (no buffer, no restore) but the file
    // goes straight into the events' own block.
    bool RestoreFromFile(FileAccessor& file, void* buffer, unsigned long long bufferSize, uint64_t maxFileBytes = UINT64_MAX);

private:
    Events m_Events;
    unsigned m_CompleteFlagCount = 0;
};

}} // namespace KorviEngine::CloudWebService
