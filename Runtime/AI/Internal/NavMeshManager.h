#pragma once
// The navigation manager: one per process, made by the scene settings'
// class initialisation. It holds the live navmesh built from the loaded
// NavMeshData assets, each loaded as one layer (its tiles tagged with the
// layer key), the query object every position and path question goes
// through, and the height query beside it. It remembers which scene brought
// which data, so a data shared by scenes is loaded once and goes with the
// last of them. Main thread only.
#include <cstdint>
#include <map>
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshPath.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"

class dtCrowd;
class dtNavMesh;
class dtNavMeshQuery;
class dtQueryFilter;
class GameObject;
class NavMeshAgent;
class NavMeshCarving;
class NavMeshObstacle;
class OffMeshLink;
class Transform;

// Which scene brought which data, in insertion order.
class NavMeshSceneDataRegistry
{
public:
    struct SceneData
    {
        int sceneHandle;
        const NavMeshData* data;
    };

    void AddScene(int sceneHandle, const NavMeshData* data) { m_Records.push_back(SceneData{sceneHandle, data}); }
    // Every record of the scene goes; the last record moves into each freed place.
    void RemoveScene(int sceneHandle);
    void GetScenes(dynamic_array<int>& out, const NavMeshData* data) const;
    bool HasData(const NavMeshData* data) const;
    const dynamic_array<SceneData>& GetRecords() const { return m_Records; }

private:
    dynamic_array<SceneData> m_Records{kMemAI};
};

struct TileLocation
{
    MinMaxAABB bounds;
    int x;
    int y;
    int layer;
};

// At most this many agent-transform jobs per frame.
enum { kMaxAgentTransformJobs = 16 };
// The agent-transform jobs for agentCount agents: min(agentCount / 10 + 1, 16)
// jobs, job i taking what is left divided by the jobs left. Writes each job's
// count and returns the number of jobs (0 without agents).
int SplitAgentTransformJobs(int agentCount, int counts[kMaxAgentTransformJobs]);

class NavMeshManager
{
public:
    // One registered obstacle: its handles in the carving system and in the
    // crowd (-1 while it is in neither), where its own manager handle is and
    // its place in the queue of obstacles the next update visits (-1 while
    // it waits for nothing).
    struct NavMeshObstacleInfo
    {
        NavMeshObstacle* obstacle;
        int carveHandle;
        int crowdHandle;
        int* managerHandle;
        int queueSlot;
    };
    // An agent standing on an off-mesh connection made by a link component,
    // found before the links are updated.
    struct AgentLinkState
    {
        int agentIndex;
        int linkInstanceID;
    };
    // What the crowd needs of an obstacle it avoids: shape 0 is a capsule,
    // 1 a box.
    struct CrowdObstacleShape
    {
        int shape = 0;
        Vector3f extents = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f velocity = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f center = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f xAxis = Vector3f(1.0f, 0.0f, 0.0f);
        Vector3f yAxis = Vector3f(0.0f, 1.0f, 0.0f);
        Vector3f zAxis = Vector3f(0.0f, 0.0f, 1.0f);
    };
    // Sampling of one obstacle-avoidance slot; the rest of the slot is a copy
    // of slot 0.
    struct AvoidanceSampling
    {
        uint8_t divisions;
        uint8_t rings;
        uint8_t depth;
    };

    // What the manager asks of the crowd and the carving system. They are
    // installed by those systems; while a hook is unset the manager runs
    // without that system: no crowd and no carving is made, set-up succeeds
    // and obstacles stay out of both.
    struct SystemHooks
    {
        // A crowd with room for capacity agents and obstacles; null when it
        // cannot be made or initialised.
        dtCrowd* (*createCrowd)(int capacity) = nullptr;
        void (*destroyCrowd)(dtCrowd* crowd) = nullptr;
        // Slot takes a copy of slot 0 with the given sampling.
        void (*setAvoidanceSampling)(dtCrowd& crowd, int slot, const AvoidanceSampling& sampling) = nullptr;
        void (*setCrowdSettings)(dtCrowd& crowd, float avoidancePredictionTime, int pathfindingIterationsPerFrame) = nullptr;
        bool (*setCrowdNavMesh)(dtCrowd& crowd, const dtNavMesh* navMesh, const HeightMeshQuery* heightMeshQuery, float extentBase,
                                int maxNodes) = nullptr;
        void (*updateCrowd)(dtCrowd& crowd, float deltaTime) = nullptr;
        void (*updateCrowdFilterCost)(dtCrowd& crowd, int area, float cost) = nullptr;
        void (*addCrowdObstacle)(dtCrowd& crowd, int& handle) = nullptr;
        void (*removeCrowdObstacle)(dtCrowd& crowd, int handle) = nullptr;
        void (*setCrowdObstacle)(dtCrowd& crowd, int handle, const CrowdObstacleShape& shape) = nullptr;

        NavMeshCarving* (*createCarving)(NavMeshManager& manager) = nullptr;
        void (*destroyCarving)(NavMeshCarving* carving) = nullptr;
        void (*addCarveObstacle)(NavMeshCarving& carving, NavMeshObstacle& obstacle, int& handle) = nullptr;
        void (*removeCarveObstacle)(NavMeshCarving& carving, int handle) = nullptr;
        void (*prepareCarving)(NavMeshCarving& carving) = nullptr;
        void (*carve)(NavMeshCarving& carving) = nullptr;
        void (*applyCarveResults)(NavMeshCarving& carving) = nullptr;
        // Tiles of a layer just loaded are cut by the obstacles already there.
        void (*setCarveDirtyLayer)(NavMeshCarving& carving, int layer) = nullptr;
        // A carving obstacle was just updated: its next round looks whether
        // its shape changed.
        void (*carveObstacleUpdated)(NavMeshCarving& carving, int handle) = nullptr;
    };
    static void SetSystemHooks(const SystemHooks& hooks);
    static const SystemHooks& GetSystemHooks();

    // What the manager asks of the agents, obstacles and link components it
    // drives; installed by those components (unset: nothing to ask, nothing
    // done).
    struct ComponentHooks
    {
        // The game object a component is on (the warning's context), and the
        // manager handle of the agent or obstacle on a game object (-1 when
        // it has none or that one is not registered).
        GameObject* (*agentGameObject)(NavMeshAgent& agent) = nullptr;
        GameObject* (*obstacleGameObject)(NavMeshObstacle& obstacle) = nullptr;
        int (*agentHandleOn)(GameObject& gameObject) = nullptr;
        int (*obstacleHandleOn)(GameObject& gameObject) = nullptr;

        // The off-mesh connection the agent traverses (0: none), and its
        // replacement after the link was made anew.
        uint64_t (*getInternalAnimationPolyRef)(NavMeshAgent& agent) = nullptr;
        void (*setInternalAnimationPolyRef)(NavMeshAgent& agent, uint64_t ref) = nullptr;
        // Writes the agent's new position and rotation into its transform;
        // the transform-changed bits it caused, and which transform.
        int (*updateTransformGetMessageMask)(NavMeshAgent& agent, float deltaTime, Transform*& transform) = nullptr;
        void (*removeAgentFromCrowd)(NavMeshAgent& agent) = nullptr;
        // A layer was loaded: agents outside the crowd try to join it.
        void (*agentNavMeshAdded)(NavMeshAgent& agent) = nullptr;

        // Moving or stationary, then whether it carves and whether it moves.
        void (*updateObstacleState)(NavMeshObstacle& obstacle) = nullptr;
        bool (*obstacleCarves)(NavMeshObstacle& obstacle) = nullptr;
        bool (*obstacleMoving)(NavMeshObstacle& obstacle) = nullptr;
        void (*getCrowdObstacleShape)(NavMeshObstacle& obstacle, CrowdObstacleShape& shape) = nullptr;
        void (*obstacleNavMeshCleanup)(NavMeshObstacle& obstacle) = nullptr;

        // Moved only: re-create the link only when its ends moved.
        void (*updateLinkPositions)(OffMeshLink& link, bool movedOnly) = nullptr;
        void (*linkNavMeshCleanup)(OffMeshLink& link) = nullptr;
        // The current connection of the link component with this instance
        // ID; 0 when there is no such link or it has no connection.
        uint64_t (*linkConnectionOf)(int instanceID) = nullptr;
    };
    static void SetComponentHooks(const ComponentHooks& hooks);
    static const ComponentHooks& GetComponentHooks();

    struct TilePosition
    {
        int x;
        int y;
    };
    struct LayerData
    {
        const NavMeshData* data = nullptr;
        dynamic_array<TilePosition> tiles{kMemAI};
        dynamic_array<uint64_t> offMeshConnections{kMemAI};
    };
    struct Triangulation
    {
        dynamic_array<int> areas{kMemDynamicArray};
        dynamic_array<int> indices{kMemDynamicArray};
        dynamic_array<Vector3f> vertices{kMemDynamicArray};
    };
    typedef std::map<int, LayerData> LayerMap;

    NavMeshManager();
    ~NavMeshManager();

    // Per frame: before script Update, and after it and the animation.
    void Update();
    void UpdatePostScript();

    // Scene level.
    void LoadNavMeshData(int sceneHandle, const NavMeshData* data);
    void UnloadNavMeshData(int sceneHandle);

    // Data level.
    int LoadData(const NavMeshData* data);
    void UnloadData(int layer);
    void PurgeData(const NavMeshData* data);
    bool TileDataConforms(const NavMeshData* data) const;
    static bool CompareNavMeshParams(const NavMeshParams& a, const NavMeshParams& b);
    void Cleanup();
    void CleanupWithError(const char* reason);

    // Tile access for carving.
    const NavMeshTileData* GetSourceTileDataAt(int layer, int x, int y) const;
    void GetSourceTileDataBounds(dynamic_array<TileLocation>& out) const;
    void AddTile(unsigned char* data, int dataSize, int layer);
    void RemoveTileAt(int layer, int x, int y);
    void RestoreTileAt(int layer, int x, int y);
    int GetNavMeshDataInstanceID(int index) const;
    int GetLoadedDataCount() const { return int(m_Layers.size()); }

    // Registries. The handle is the entry's index, written through the
    // reference (and kept up to date when entries move); -1 when not
    // registered. Unordered: removal moves the last entry into the gap,
    // except while the manager walks a registry, when the gap stays empty
    // until the walk is over, so no entry is skipped or visited twice.
    void RegisterAgent(NavMeshAgent& agent, int& handle);
    void UnregisterAgent(int& handle);
    void RegisterObstacle(NavMeshObstacle& obstacle, int& handle);
    void UnregisterObstacle(int& handle);
    // An obstacle whose transform, shape, settings or velocity changed asks
    // to be visited by the next post-script update; one visited that is
    // still moving stays queued. Idle obstacles cost a frame nothing.
    void QueueObstacleUpdate(int handle);
    bool IsObstacleQueued(int handle) const { return size_t(handle) < m_Obstacles.size() && m_Obstacles[handle].queueSlot != -1; }
    void RegisterOffMeshLink(OffMeshLink& link, int& handle);
    void UnregisterOffMeshLink(int& handle);
    // Registered entries (the walk's empty places not counted).
    int GetAgentCount() const { return m_AgentCount; }
    int GetObstacleCount() const { return m_ObstacleCount; }
    int GetOffMeshLinkCount() const { return m_LinkCount; }
    NavMeshAgent* GetAgent(int handle) const { return size_t(handle) < m_Agents.size() ? m_Agents[handle].agent : nullptr; }
    const NavMeshObstacleInfo* GetObstacleInfo(int handle) const { return size_t(handle) < m_Obstacles.size() ? &m_Obstacles[handle] : nullptr; }
    OffMeshLink* GetOffMeshLink(int handle) const { return size_t(handle) < m_Links.size() ? m_Links[handle].link : nullptr; }

    dtCrowd* GetCrowdSystem() const { return m_CrowdSystem; }
    NavMeshCarving* GetCarvingSystem() const { return m_CarvingSystem; }

    // Settings.
    void SetAvoidancePredictionTime(float t);
    float GetAvoidancePredictionTime() const { return m_AvoidancePredictionTime; }
    void SetPathfindingIterationsPerFrame(int n);
    int GetPathfindingIterationsPerFrame() const { return m_PathfindingIterationsPerFrame; }
    void UpdateAllNavMeshAgentCosts(int area, float cost);

    // Queries.
    bool MapPosition(uint64_t* ref, Vector3f* mapped, const Vector3f& position, const Vector3f& extents,
                     const dtQueryFilter& filter) const;
    bool SamplePosition(NavMeshHit* hit, const Vector3f& position, const dtQueryFilter& filter, float maxDistance);
    bool DistanceToEdge(NavMeshHit* hit, const Vector3f& position, const dtQueryFilter& filter);
    bool Raycast(NavMeshHit* hit, const Vector3f& source, const Vector3f& target, const dtQueryFilter& filter);
    int CalculatePolygonPath(NavMeshPath* path, const Vector3f& source, const Vector3f& target, const dtQueryFilter& filter);
    int CalculatePathCorners(Vector3f* corners, int maxCorners, const NavMeshPath& path);
    void Triangulate(Triangulation& out) const;

    // Off-mesh connections of link components (0 or false without a navmesh).
    // Flags are 1 << area, so an area of 32 or more makes no connection.
    uint64_t AddOffMeshConnection(const Vector3f& start, const Vector3f& end, int userID, bool bidirectional, unsigned char area);
    void RemoveOffMeshConnection(uint64_t ref);
    // Inactive connections have flags 0, which no query filter passes.
    void SetOffMeshConnectionActive(uint64_t ref, bool active);
    void SetOffMeshConnectionCostOverride(uint64_t ref, float cost);
    // The ends as they were given (not snapped) and the radius.
    bool GetOffMeshConnection(uint64_t ref, Vector3f* start, Vector3f* end, float* radius) const;
    bool IsOffMeshConnectionOccupied(uint64_t ref) const;

    dtNavMesh* GetInternalNavMesh() const { return m_NavMesh; }
    dtNavMeshQuery* GetInternalNavMeshQuery() const { return m_NavMeshQuery; }
    const HeightMeshQuery* GetHeightMeshQuery() const { return m_HeightMeshQuery; }
    const LayerMap& GetLayers() const { return m_Layers; }
    const NavMeshSceneDataRegistry& GetSceneDataRegistry() const { return *m_SceneDataRegistry; }
    const NavMeshParams& GetNavMeshParams() const { return m_NavMeshParams; }
    const Vector3f& GetQueryExtents() const { return m_QueryExtents; }

    // Set-up of the crowd and the carving system, called when a navmesh is
    // made; both stay for the manager's life once made.
    bool InitializeCrowdSystem(float extentBase);
    void InitializeCarvingSystem();
    void NotifyNavMeshCleanup();
    // The steps of the two per-frame updates.
    void UpdateCarvingResults();
    void UpdateCarving();
    void UpdateOffMeshLinks();
    void UpdateCrowdSystem();
    void UpdateNavMeshObstacles();

private:
    struct AgentEntry
    {
        NavMeshAgent* agent;
        int* managerHandle;
    };
    struct LinkEntry
    {
        OffMeshLink* link;
        int* managerHandle;
    };
    // Marks the registries as walked: removals leave empty places, filled
    // when the outermost walk ends.
    class RegistryWalk
    {
    public:
        explicit RegistryWalk(NavMeshManager& manager) : m_Manager(manager) { ++m_Manager.m_WalkDepth; }
        ~RegistryWalk();
        RegistryWalk(const RegistryWalk&) = delete;
        RegistryWalk& operator=(const RegistryWalk&) = delete;

    private:
        NavMeshManager& m_Manager;
    };
    void CompactRegistries();
    void RelinkObstacleQueue();
    void QueueAllObstacles();
    void WarnAgentAndObstacle(GameObject* gameObject);

    int LoadDataInternal(const NavMeshData* data);
    void InitializeNavMeshSystems(const NavMeshData* data);

    NavMeshParams m_NavMeshParams;
    Vector3f m_QueryExtents = Vector3f(0.0f, 0.0f, 0.0f);
    float m_AvoidancePredictionTime = 2.0f;
    int m_PathfindingIterationsPerFrame = 100;
    dynamic_array<AgentEntry> m_Agents{kMemDynamicArray};
    dynamic_array<NavMeshObstacleInfo> m_Obstacles{kMemDynamicArray};
    // Indices into m_Obstacles; -1 where a queued obstacle left.
    dynamic_array<int> m_ObstacleQueue{kMemDynamicArray};
    dynamic_array<LinkEntry> m_Links{kMemDynamicArray};
    int m_AgentCount = 0;
    int m_ObstacleCount = 0;
    int m_LinkCount = 0;
    int m_WalkDepth = 0;
    bool m_RegistryHoles = false;
    dtCrowd* m_CrowdSystem = nullptr;
    NavMeshCarving* m_CarvingSystem = nullptr;
    dtNavMesh* m_NavMesh = nullptr;
    dtNavMeshQuery* m_NavMeshQuery = nullptr;
    HeightMeshQuery* m_HeightMeshQuery = nullptr;
    int m_NextLayerID = 0;
    LayerMap m_Layers;
    NavMeshSceneDataRegistry* m_SceneDataRegistry = nullptr;
};

// The manager's life: made and published by the scene settings' class
// initialisation (with the two player-loop slots), gone at its cleanup.
NavMeshManager& InitializeNavMeshManager();
void CleanupNavMeshManager();
NavMeshManager& GetNavMeshManager();
NavMeshManager* GetNavMeshManagerPtr();
