#pragma once
// The few navmesh walls nearest to an agent, refreshed only when the agent
// has moved far enough; avoidance treats them as walls. At most 8, nearest
// first.
#include "Runtime/AI/NavMeshQuery.h"

class dtLocalBoundary
{
public:
    static const int kMaxWalls = 8;
    struct Wall
    {
        float endpoints[6];
        // Squared x-z distance from the origin.
        float distance;
    };

    dtLocalBoundary() { reset(); }
    void reset();
    void addSegment(float distance, const float* wall);
    void update(dtPolyRef polygon, const float* position, float range, const dtNavMeshQuery* query, const dtQueryFilter* filter);

    const float* getCenter() const { return m_Origin; }
    int getSegmentCount() const { return m_WallCount; }
    const float* getSegment(int i) const { return m_Walls[i].endpoints; }
    const Wall& getWall(int i) const { return m_Walls[i]; }

private:
    static const int kMaxLocalPolygons = 16;
    static const int kMaxWallsPerPolygon = 18;
    float m_Origin[3];
    Wall m_Walls[kMaxWalls];
    int m_WallCount;
};
