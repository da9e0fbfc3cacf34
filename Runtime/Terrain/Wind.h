#pragma once
// The wind-zone manager: every enabled, active WindZone is listed here, in
// the order it became so. The tree wind reads zones one by one; legacy tree
// wind asks for the summed pulsing force on a box; the particles' external
// forces walk the list itself. Created at start-up (order 0) under the
// physics label; its destruction lets every remaining zone go. Main thread.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/LinkedList.h"

class WindZone;

class WindManager
{
public:
    typedef List<ListNode<WindZone> > WindZoneList;

    static WindManager& GetInstance();
    // Null before start-up and after shut-down.
    static WindManager* GetInstancePtr();
    WindZoneList& GetList() { return m_WindZones; }
    // Counts changes of the listed zones (settings, placement, listing), so
    // what was computed from them is kept until they change.
    void ZonesChanged() { ++m_Version; }
    uint32_t GetVersion() const { return m_Version; }

    // The sum of every listed zone's force at bounds, at the time since the
    // level was loaded; (0, 0, 0, 0) without zones.
    Vector4f ComputeWindForce(const AABB& bounds);
    // The same at a given time, for callers (and tests) that keep their own
    // clock. Inline (below), so a caller's loop over trees keeps the zones'
    // formula in its own loop.
    Vector4f ComputeWindForce(const AABB& bounds, float time);

private:
    WindZoneList m_WindZones;
    uint32_t m_Version = 0;
};

// The zone's formula is needed complete for the inline sum.
#include "Runtime/Terrain/WindZone.h"

inline Vector4f WindManager::ComputeWindForce(const AABB& bounds, float time)
{
    Vector4f sum(0.0f, 0.0f, 0.0f, 0.0f);
    for (WindZoneList::iterator it = m_WindZones.begin(); it != m_WindZones.end(); ++it)
    {
        const Vector4f force = (*it)->ComputeWindForce(bounds, time);
        sum.x += force.x, sum.y += force.y, sum.z += force.z, sum.w += force.w;
    }
    return sum;
}
