#pragma once
// The events of one part of a play session, with its session header and
// group key, and their folder on disk below the base path:
//   <basePath>/<folderTime>.<hash>/e   the events, one per line
//                                 /s   the session header text
//                                 /g   the group key (only when not empty)
//                                 /d   empty: sent, but its deletion failed
// folderTime is the first event's time() seconds * 100000 + a process-wide
// counter; hash is the low 32 bits of the first word of the 128-bit hash of
// the session header (seed 305419896, both halves), in 8 hex digits.
//
// Folders on disk are outside data: Restore refuses a folder whose files
// are oversized or unreadable and never reads past them; whether its texts
// are JSON (they go into requests as they are) is HoldsJsonTexts, which the
// dispatcher asks of every restored folder before any of it is posted, so
// that what is posted is what this code wrote. One thread uses a container
// at a time.
#include <cstdint>
#include "Runtime/CloudWebServices/SessionEventQueue.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/CloudWebServices/SessionHeader.h"

namespace KorviEngine { namespace CloudWebService {

class SessionEventManager;

class SessionContainer
{
public:
    // Both seeds of the folder-name hash.
    static const uint64_t kFolderHashSeed = 305419896;
    // folderTime = seconds * kFolderTimeScale + counter.
    static const uint64_t kFolderTimeScale = 100000;

    SessionContainer();
    SessionContainer(const SessionContainer&) = delete;
    SessionContainer& operator=(const SessionContainer&) = delete;

    void ResetData();
    void AddEvent(CloudEventInfo* event);
    void PurgeAllEvents();
    void PurgeEvents(unsigned count);

    // Writes the folder; true when the events or the session header were
    // written (then no longer dirty).
    bool Archive();
    bool Restore(const KorviStr& folderName, void* buffer, unsigned long long bufferSize);
    bool IsDispatched(const KorviStr& folderName) const;
    bool MarkAsDispatched(const KorviStr& folderName) const;
    bool DeleteArchive(const KorviStr& folderName);

    // Line form: {"H":S}\n (when S is not empty), then each event text and
    // "\n". Returns the events written; count 0 leaves out unchanged.
    unsigned GetJsonDataBlock(unsigned count, const KorviStr& headerKey, KorviStr& out, unsigned* flagged) const;
    // Object form: {"H":S,"E":[T1,...]} ("H":S left out when S is empty).
    unsigned GetJsonArrayDataBlock(unsigned count, const KorviStr& headerKey, const KorviStr& eventsKey, KorviStr& out,
                                   unsigned* flagged) const;
    // The report of the last failed deletion, as one "delete_failed" error
    // event in the object form; returns 1.
    unsigned GetDeleteErrorJsonDataBlock(const KorviStr& headerKey, const KorviStr& eventsKey, KorviStr& out) const;
    uint64_t GetLastModifiedSecondsSinceEpoch(const KorviStr& name) const;

    static uint64_t ConvertToFolderTime(uint32_t seconds, uint16_t counter);
    static void ConvertFromFolderTime(uint64_t folderTime, uint32_t& seconds, uint32_t& counter);
    // The leading decimal number of a folder name (0 when there is none).
    static void ConvertFromFolderTime(const KorviStr& folderName, uint32_t& seconds, uint32_t& counter);
    static uint64_t ParseFolderTime(const KorviStr& folderName);
    static uint16_t GetIndexFromDataId(uint64_t dataId) { return static_cast<uint16_t>(dataId & 0xffff); }
    void UpdateFirstAddEventTime();

    // Index in the low 16 bits, first-event time in the high 32.
    uint64_t GetDataId() const { return static_cast<uint64_t>(m_FirstEventTime) << 32 | m_Index; }

    const KorviStr& GetBasePath() const { return m_BasePath; }
    void SetBasePath(const KorviStr& path) { m_BasePath = path; }
    const KorviStr& GetFolderName() const { return m_FolderName; }
    SessionHeader& GetSessionHeader() { return m_SessionHeader; }
    SessionHeader& GetGroupHeader() { return m_GroupHeader; }
    const SessionHeader& GetSessionHeader() const { return m_SessionHeader; }
    const SessionHeader& GetGroupHeader() const { return m_GroupHeader; }
    const SessionEventQueue& GetQueue() const { return m_Queue; }
    unsigned GetEventCount() const { return m_Queue.GetSize(); }
    SessionEventManager* GetManager() const { return m_Manager; }
    void SetManager(SessionEventManager* manager) { m_Manager = manager; }
    uint16_t GetIndex() const { return m_Index; }
    void SetIndex(uint16_t index) { m_Index = index; }
    uint64_t GetFolderTime() const { return m_FolderTime; }
    uint32_t GetFirstEventTime() const { return m_FirstEventTime; }

    bool IsInUse() const { return m_InUse; }
    void SetInUse(bool inUse) { m_InUse = inUse; }
    bool IsDirty() const { return m_Dirty; }
    bool IsBeingDispatched() const { return m_BeingDispatched; }
    void SetBeingDispatched(bool value) { m_BeingDispatched = value; }
    bool IsTimerRunning() const { return m_TimerRunning; }
    void SetTimerRunning(bool value) { m_TimerRunning = value; }
    bool IsTimerExpired() const { return m_TimerExpired; }
    void SetTimerExpired(bool value) { m_TimerExpired = value; }

    // Outcomes of the last DeleteArchive that failed.
    bool IsFolderLocked() const { return m_FolderLocked; }
    bool WereEventsDeleted() const { return m_EventsDeleted; }
    bool WasHeaderDeleted() const { return m_HeaderDeleted; }

    // Folder names this code makes: digits, a dot and 8 lowercase hex digits.
    static bool IsSessionFolderName(const char* name);

    // True when the session header and every event text are each empty or
    // one JSON value, as Archive writes them.
    bool HoldsJsonTexts() const;

private:
    core::string FolderPath(const KorviStr& folderName) const;

    KorviStr m_BasePath;
    KorviStr m_FolderName;
    SessionEventManager* m_Manager;
    SessionHeader m_GroupHeader;
    SessionHeader m_SessionHeader;
    SessionEventQueue m_Queue;
    bool m_InUse;
    bool m_Dirty;
    bool m_BeingDispatched;
    bool m_TimerRunning;
    bool m_TimerExpired;
    uint64_t m_FolderTime;
    uint16_t m_Index;
    uint32_t m_FirstEventTime;
    uint16_t m_FolderCounter;
    bool m_FolderLocked;
    bool m_EventsDeleted;
    bool m_EventsLocked;
    bool m_HeaderDeleted;
    bool m_HeaderLocked;
};

}} // namespace KorviEngine::CloudWebService
