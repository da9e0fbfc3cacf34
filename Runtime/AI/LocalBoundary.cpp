/*
 * Collects the walls near an agent's position and keeps the closest ones in a fixed array, nearest
 * first. An update finds the polygons around the position, asks each for its edges, and drops
 * those the filter lets the agent cross and those out of range. The rest are inserted in order of
 * distance. Distances are squared throughout, so they compare with each other and with the squared
 * range.
 */
#include "Runtime/AI/LocalBoundary.h"
#include <cfloat>
#include <cstring>
#include "Runtime/AI/NavMeshCommon.h"

void dtLocalBoundary::reset()
{
    dtVset(m_Origin, FLT_MAX, FLT_MAX, FLT_MAX);
    m_WallCount = 0;
}

void dtLocalBoundary::addSegment(float distance, const float* wall)
{
    Wall* slot = nullptr;
    if (m_WallCount == 0)
    {
        slot = &m_Walls[0];
    }
    else if (distance >= m_Walls[m_WallCount - 1].distance)
    {
        // The array is full and this wall is no nearer than the farthest one kept.
        if (m_WallCount >= kMaxWalls)
            return;
        slot = &m_Walls[m_WallCount];
    }
    else
    {
        int i = 0;
        while (i < m_WallCount && distance > m_Walls[i].distance)
            ++i;
        // In a full array this leaves out the last wall, which is overwritten; otherwise all walls
        // from i on move up one place.
        const int moved = dtMin(m_WallCount - i, kMaxWalls - i - 1);
        if (moved > 0)
            std::memmove(&m_Walls[i + 1], &m_Walls[i], sizeof(Wall) * size_t(moved));
        slot = &m_Walls[i];
    }
    slot->distance = distance;
    std::memcpy(slot->endpoints, wall, sizeof(float) * 6);
    if (m_WallCount < kMaxWalls)
        ++m_WallCount;
}

void dtLocalBoundary::update(dtPolyRef polygon, const float* position, float range, const dtNavMeshQuery* query, const dtQueryFilter* filter)
{
    if (!polygon)
    {
        reset();
        return;
    }
    dtVcopy(m_Origin, position);
    dtPolyRef polys[kMaxLocalPolygons];
    int polyCount = 0;
    // The neighbourhood search only reads through the query; its scratch
    // pool is the query's own small one.
    const_cast<dtNavMeshQuery*>(query)->findLocalNeighbourhood(polygon, position, range, filter, polys, nullptr, &polyCount, kMaxLocalPolygons);
    m_WallCount = 0;
    const float rangeSqr = range * range;
    float segments[kMaxWallsPerPolygon * 6];
    dtPolyRef neighbours[kMaxWallsPerPolygon];
    const dtNavMesh* nav = query->getAttachedNavMesh();
    for (int i = 0; i < polyCount; ++i)
    {
        int segmentCount = 0;
        // Every edge with its neighbour, so that portals into polygons the
        // agent may not enter can count as walls.
        query->getPolyWallSegments(polys[i], filter, segments, neighbours, &segmentCount, kMaxWallsPerPolygon);
        for (int k = 0; k < segmentCount; ++k)
        {
            // An edge with no neighbour is solid. One leading to a polygon the filter refuses
            // stays as a wall too.
            if (neighbours[k] && nav && filter->passFilter(nav->getPolyFlags(neighbours[k])))
                continue;
            const float* s = &segments[k * 6];
            float t;
            const float distSqr = dtDistancePtSegSqr2D(position, s, s + 3, t);
            if (distSqr > rangeSqr)
                continue;
            addSegment(distSqr, s);
        }
    }
}
