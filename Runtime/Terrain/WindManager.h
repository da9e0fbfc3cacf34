#pragma once
// The wind manager: the process-wide list of wind zones that are enabled,
// in the order they were enabled. A zone joins when it is enabled and
// leaves when it is disabled or destroyed (WindZone::AddToManager and
// RemoveFromManager); readers walk the list from its head. Main thread.
#include "Runtime/Utilities/LinkedList.h"

class WindZone;

class WindManager
{
public:
    typedef List<ListNode<WindZone>> WindZoneList;

    static WindManager& GetInstance();
    WindZoneList& GetList() { return m_WindZones; }
    // Appends the zone's node (moving it to the end when already linked).
    void AddWindZone(ListNode<WindZone>& node) { m_WindZones.push_back(node); }

private:
    WindManager() {}
    WindZoneList m_WindZones;
};
