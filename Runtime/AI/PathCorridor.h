#pragma once
// The polygon path an agent follows: its position on the first polygon, its
// destination on the last. Movement, target moves and shortcuts change only
// the near ends of the path by merging the polygons a walk or a ray visited,
// so the path stays consistent without a new search. The buffer grows only in
// setCorridor; every other operation clamps to the capacity it has.
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"

class dtPathCorridor
{
public:
    enum StateFlags
    {
        kPathValid = 1 << 0,
        kPathPartial = 1 << 1
    };

    dtPathCorridor();
    ~dtPathCorridor();

    bool init(const dtNavMesh* navMesh, int capacity);
    void freePath();

    void reset(dtPolyRef ref, const float* position);
    void invalidate();
    void setToEnd();
    // count must be at least 1. When the buffer cannot grow, the path is cut
    // to the capacity and marked partial.
    void setCorridor(const float* target, const dtNavMeshQuery* query, const dtPolyRef* polygons, int count, bool partial);

    void movePosition(const float* newPosition, dtNavMeshQuery* query, const dtQueryFilter* filter);
    void moveTargetPosition(const float* newPosition, dtNavMeshQuery* query, const dtQueryFilter* filter);
    bool updateTargetPosition(dtPolyRef ref, const float* position);

    // Asked again for the same corridor over an unchanged mesh (and at most
    // kKeptCorners corners), findCorners hands back the corners and status
    // it found last instead of walking the path again; every method that
    // can change the position, the target or the path drops them. Entries
    // past the returned count are left undefined either way.
    dtStatus findCorners(float* positions, unsigned char* types, dtPolyRef* polygons, int* count, int limit,
        const dtNavMeshQuery* query) const;
    static const int kKeptCorners = 4;
    // Off, every findCorners walks the path (the reference the kept corners
    // are checked against).
    static void setCornerReuse(bool on) { s_ReuseCorners = on; }
    void optimizePathVisibility(const float* nextCorner, float range, const dtNavMeshQuery* query, const dtQueryFilter* filter);
    void optimizePathVisibilitySimple(const float* target, const dtNavMeshQuery* query, const dtQueryFilter* filter);
    // optimizePathVisibilitySimple with its ray already cast, by the caller,
    // from the position in the first polygon with at most
    // kMaxShortcutPolygons polygons collected (a ray is the same whether or
    // not it collects them).
    static const int kMaxShortcutPolygons = 32;
    void applyVisibilityShortcut(const dtRaycastResult& hit, const dtPolyRef* visited, int visitedCount);
    bool optimizePathTopology(dtNavMeshQuery* query, const dtQueryFilter* filter);
    bool moveOverOffmeshConnection(dtPolyRef offMeshRef, float* linkStart, float* linkEnd, const dtNavMeshQuery* query);
    bool containsPolyByRef(dtPolyRef ref) const;

    void setStateFlag(bool on, unsigned char bit)
    {
        if (on)
            m_StateFlags |= bit;
        else
            m_StateFlags &= (unsigned char)~bit;
    }
    void SetPathValid(bool valid) { setStateFlag(valid, kPathValid); }
    void SetPathPartial(bool partial) { setStateFlag(partial, kPathPartial); }
    bool isPathValid() const { return (m_StateFlags & kPathValid) != 0; }
    bool isPathPartial() const { return (m_StateFlags & kPathPartial) != 0; }
    void SetPathStale(bool stale);
    bool isPathStale() const;
    void setTimeStamp(unsigned int stamp) { m_TimeStamp = stamp; }
    unsigned int getTimeStamp() const { return m_TimeStamp; }

    const float* getPos() const { return m_Position; }
    const float* getTarget() const { return m_Target; }
    void setPos(const float* position)
    {
        dropCorners();
        dtVcopy(m_Position, position);
    }
    void setTarget(const float* target)
    {
        dropCorners();
        dtVcopy(m_Target, target);
    }
    dtPolyRef getFirstPoly() const { return m_PolygonCount ? m_Polygons[0] : 0; }
    dtPolyRef getLastPoly() const { return m_PolygonCount ? m_Polygons[m_PolygonCount - 1] : 0; }
    const dtPolyRef* getPath() const { return m_Polygons; }
    // The caller may write the path through it: the kept corners go.
    dtPolyRef* getPathMutable()
    {
        dropCorners();
        return m_Polygons;
    }
    int getPathCount() const { return m_PolygonCount; }
    int getCapacity() const { return m_Capacity; }
    const dtNavMesh* getNavMesh() const { return m_NavMesh; }

private:
    dtPathCorridor(const dtPathCorridor&);
    dtPathCorridor& operator=(const dtPathCorridor&);
    unsigned int navMeshStamp() const;
    void applyShortcut(const dtRaycastResult& hit, const dtPolyRef* visited, int visitedCount);
    void dropCorners() { m_Corners.valid = false; }
    dtStatus walkCorners(float* positions, unsigned char* types, dtPolyRef* polygons, int* count, int limit, const dtNavMeshQuery* query) const;

    // What the last findCorners returned, for which limit, and the mesh
    // state it read.
    struct KeptCorners
    {
        bool valid;
        int limit;
        int count;
        dtStatus status;
        const dtNavMesh* mesh;
        unsigned int meshVersion;
        float positions[kKeptCorners * 3];
        unsigned char types[kKeptCorners];
        dtPolyRef polygons[kKeptCorners];
    };
    mutable KeptCorners m_Corners;
    static bool s_ReuseCorners;

    float m_Position[3];
    float m_Target[3];
    const dtNavMesh* m_NavMesh;
    dtPolyRef* m_Polygons;
    int m_PolygonCount;
    int m_Capacity;
    int m_CapacityStep;
    unsigned char m_StateFlags;
    unsigned int m_TimeStamp;
};

// Merges over a path buffer; each returns the new count.
int dtMergeCorridorStartMoved(dtPolyRef* polys, int count, int capacity, const dtPolyRef* walked, int walkedCount);
int dtMergeCorridorEndMoved(dtPolyRef* polys, int count, int capacity, const dtPolyRef* walked, int walkedCount);
int dtMergeCorridorStartShortcut(dtPolyRef* polys, int count, int capacity, const dtPolyRef* walked, int walkedCount);
