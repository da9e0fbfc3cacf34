#pragma once
// The first-in, first-out queue of GUI input events of one frame. The TV
// input layer queues, the immediate-mode GUI pops or removes, the player loop
// clears what is left at the end of every frame. Main thread only.
#include <deque>
#include "Runtime/Misc/InputEvent.h"

class GUIEventManager
{
public:
    // Ignored events and type 16 are never queued.
    void QueueEvent(const InputEvent& event);
    // False (out untouched) when empty.
    bool PopEvent(InputEvent& out);
    int GetEventCount() const { return static_cast<int>(m_Events.size()); }
    // The caller keeps the index in range; 0 is the oldest.
    InputEvent* GetEventAtIndex(int index) { return &m_Events[index]; }
    void RemoveEventAtIndex(int index);
    // The newest event of the display, or null.
    InputEvent* GetLastEventForDisplay(int display);
    void ClearEvents() { m_Events.clear(); }

private:
    std::deque<InputEvent> m_Events;
};

GUIEventManager& GetGUIEventManager();
