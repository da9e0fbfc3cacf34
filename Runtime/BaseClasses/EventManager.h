#pragma once
// Per-object callback lists. An object keeps only the head of its list; the
// entries live in the one process-wide EventManager, which hands them out of
// a pool of fixed blocks. A list may be changed by its own callbacks while it
// is being invoked: every entry is reference counted, and an invocation holds
// a reference to each entry it is going to visit.
#include <atomic>
#include "Runtime/Utilities/MemoryPool.h"

struct EventEntry
{
    typedef void EventCallback(void* userData, void* sender, int eventCode);

    void* userData;
    EventEntry* next;
    EventCallback* callback;
    // 1 while linked into a list; raised by 1 while an invocation walks over it.
    std::atomic<int> referenceCount;

    // Drops one reference; the entry returns to the pool when the last one goes.
    void Destroy(MemoryPool& pool);
};

class EventManager
{
public:
    typedef EventEntry::EventCallback EventCallback;

    EventManager();
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Every list operation takes the current head and returns the new one;
    // the owner stores it. New entries go in front and are invoked first.
    EventEntry* AddEvent(EventCallback* callback, void* userData, EventEntry* head);
    // Unlinks and releases the first entry with this callback and user data;
    // head unchanged when there is none.
    EventEntry* RemoveEvent(EventEntry* head, EventCallback* callback, void* userData);
    // Releases every entry of the list.
    void RemoveEvent(EventEntry* head);
    static bool HasEvent(const EventEntry* head, EventCallback* callback, const void* userData);

    // Calls every entry of the list as it stands at the call, newest first.
    // Entries removed meanwhile are skipped; entries added meanwhile are not called.
    static void InvokeEvent(EventEntry* head, void* sender, int eventCode);
    void InvokeEventNonStatic(EventEntry* head, void* sender, int eventCode);

    const MemoryPool& GetPool() const { return m_EventPool; }

private:
    MemoryPool m_EventPool;
};

// The process-wide manager (made by the start-up registry).
EventManager& GetEventManager();
