#pragma once
// The per-camera tree renderer of a terrain. Tree drawing is not built yet:
// a renderer knows its tree database and position, counts the changes its
// terrain tells it, and contributes no scene nodes.
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Camera;
class TreeDatabase;
class LODGroupManager;
struct TreeInstance;

class TreeRenderer
{
public:
    TreeRenderer(TreeDatabase& database, const Vector3f& position) : m_Database(&database), m_Position(position) {}

    void ReloadTrees() { m_ReloadTreesCount++; }
    void TreeUpdated(int) { m_TreeUpdatedCount++; }
    void InjectTree(const TreeInstance&) { m_InjectedCount++; }
    void RemoveTrees(const Vector3f&, float, int) { m_RemoveTreesCount++; }
    void Render(const Camera*, float treeDistance, float billboardDistance, float crossFadeLength, int maxFullLODCount, int layer)
    {
        (void)treeDistance, (void)billboardDistance, (void)crossFadeLength, (void)maxFullLODCount, (void)layer;
        m_RenderCount++;
    }
    // The LOD group manager of the renderer's trees; none until trees draw
    // (tests may give one).
    LODGroupManager* GetLODGroupManager() const { return m_LODGroupManager; }

    LODGroupManager* m_LODGroupManager = nullptr;
    int m_RenderCount = 0;
    TreeDatabase* m_Database;
    Vector3f m_Position;
    int m_ReloadTreesCount = 0;
    int m_TreeUpdatedCount = 0;
    int m_InjectedCount = 0;
    int m_RemoveTreesCount = 0;
};
