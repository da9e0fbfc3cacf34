/*
 * Keeps callback lists whose entries come from one pool, and invokes them so that a callback may
 * change the list it was called from. Adding links a new entry in front with one reference, and
 * removing unlinks an entry and drops that reference. Invoking first takes a reference on each
 * entry, then calls and releases them one by one, so an entry's block returns to the pool only
 * when neither list nor invocation needs it.
 */
#include "Runtime/BaseClasses/EventManager.h"
#include <new>
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    RuntimeStatic<EventManager> s_EventManager(kMemManager, 16, "Managers", "EventManager");
}

EventManager& GetEventManager()
{
    return *s_EventManager;
}

void EventEntry::Destroy(MemoryPool& pool)
{
    // fetch_sub is sequentially consistent: a full barrier on both sides.
    if (referenceCount.fetch_sub(1) == 1)
    {
        // The entry was built by placement new in a pool block, so its destructor is called by
        // hand before the block goes back.
        this->~EventEntry();
        pool.Deallocate(this);
    }
}

EventManager::EventManager()
    : m_EventPool(false, "EventManager", sizeof(EventEntry) <= 16 ? 16 : sizeof(EventEntry), 4096, kMemPoolAlloc, 16)
{
}

EventManager::~EventManager()
{
    m_EventPool.DeallocateAll();
}

EventEntry* EventManager::AddEvent(EventCallback* callback, void* userData, EventEntry* head)
{
    void* block = m_EventPool.Allocate();
    // Without a block the old head is returned, so the caller can store the result either way.
    if (block == nullptr)
        return head;
    EventEntry* entry = new (block) EventEntry();
    entry->userData = userData;
    entry->next = head;
    entry->callback = callback;
    entry->referenceCount.store(1);
    return entry;
}

EventEntry* EventManager::RemoveEvent(EventEntry* head, EventCallback* callback, void* userData)
{
    EventEntry* previous = nullptr;
    for (EventEntry* entry = head; entry != nullptr; previous = entry, entry = entry->next)
    {
        if (entry->callback != callback || entry->userData != userData)
            continue;
        EventEntry* next = entry->next;
        if (previous != nullptr)
            previous->next = next;
        else
            head = next;
        // During an invocation the count only falls from 2 to 1 here, so the block and its next
        // pointer stay valid for the walk.
        entry->Destroy(m_EventPool);
        return head;
    }
    return head;
}

void EventManager::RemoveEvent(EventEntry* head)
{
    while (head != nullptr)
    {
        EventEntry* next = head->next;
        head->Destroy(m_EventPool);
        head = next;
    }
}

bool EventManager::HasEvent(const EventEntry* head, EventCallback* callback, const void* userData)
{
    for (const EventEntry* entry = head; entry != nullptr; entry = entry->next)
        if (entry->callback == callback && entry->userData == userData)
            return true;
    return false;
}

void EventManager::InvokeEvent(EventEntry* head, void* sender, int eventCode)
{
    GetEventManager().InvokeEventNonStatic(head, sender, eventCode);
}

void EventManager::InvokeEventNonStatic(EventEntry* head, void* sender, int eventCode)
{
    // This pass must finish before the first callback runs, because that callback may remove
    // entries further down.
    for (EventEntry* entry = head; entry != nullptr; entry = entry->next)
        entry->referenceCount.fetch_add(1);

    EventEntry* entry = head;
    while (entry != nullptr)
    {
        // A count of 1 means the list let go of the entry after the first walk.
        if (entry->referenceCount.load() > 1)
            entry->callback(entry->userData, sender, eventCode);
        // Read before Destroy, which may give the block back.
        EventEntry* next = entry->next;
        entry->Destroy(m_EventPool);
        entry = next;
    }
}
