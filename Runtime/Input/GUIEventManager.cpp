/*
 * Keeps GUI input events in arrival order in one global queue, filtering unwanted types on entry
 * rather than when they are read.
 */
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    // Type 16 follows the last named type; it is dropped like kIgnore.
    const int kDroppedEventType = 16;

    RuntimeStatic<GUIEventManager> s_GUIEventManager(kMemInput, 16, nullptr, "GUIEventManager", kRuntimeStaticCreateAtStartup);
}

void GUIEventManager::QueueEvent(const InputEvent& event)
{
    if (event.type == InputEvent::kIgnore || event.type == kDroppedEventType)
        return;
    m_Events.push_back(event);
}

bool GUIEventManager::PopEvent(InputEvent& out)
{
    // front() on an empty deque is undefined, so this test has to come first.
    if (m_Events.empty())
        return false;
    out = m_Events.front();
    m_Events.pop_front();
    return true;
}

void GUIEventManager::RemoveEventAtIndex(int index)
{
    // Later events move down by one: after removing index 1 of three, the old index 2 is index 1.
    m_Events.erase(m_Events.begin() + index);
}

InputEvent* GUIEventManager::GetLastEventForDisplay(int display)
{
    // Walks from the newest event back, so the first match is the answer.
    for (auto it = m_Events.rbegin(); it != m_Events.rend(); ++it)
        if (it->displayIndex == display)
            return &*it;
    return nullptr;
}

GUIEventManager& GetGUIEventManager()
{
    return *s_GUIEventManager.EnsureInitialized();
}
