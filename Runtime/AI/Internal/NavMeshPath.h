#pragma once
// The value types of the manager's queries: a hit record (the script API
// sees the same 36-byte layout) and a polygon path.
#include <cstdint>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

struct NavMeshHit
{
    Vector3f position;
    Vector3f normal;
    float distance;
    uint32_t mask;
    int hit;
};
static_assert(sizeof(NavMeshHit) == 36, "the script API's layout");

void InvalidateNavMeshHit(NavMeshHit* hit);

enum NavMeshPathStatus
{
    kPathComplete = 0,
    kPathPartial = 1,
    kPathInvalid = 2
};

class NavMeshPath
{
public:
    NavMeshPath() : m_Polygons(kMemDynamicArray) {}

    // Capacity at least n, rounded up to a multiple of 32; never shrinks.
    void ReservePolygons(int n);
    int GetPolygonCount() const { return int(m_Polygons.size()); }
    int GetPolygonCapacity() const { return int(m_Polygons.capacity()); }
    const uint64_t* GetPolygonPath() const { return m_Polygons.data(); }
    uint64_t* GetPolygonPath() { return m_Polygons.data(); }
    void SetPolygonCount(int n) { m_Polygons.resize_uninitialized(size_t(n)); }
    void ClearCorners() { m_Polygons.resize_uninitialized(0); }

    int m_TimeStamp = 0;
    int m_PathStatus = kPathInvalid;
    Vector3f m_SourcePosition = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_TargetPosition = Vector3f(0.0f, 0.0f, 0.0f);

private:
    dynamic_array<uint64_t> m_Polygons;
};
