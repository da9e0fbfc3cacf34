#pragma once
// The one store of culling records (SceneNode) for every enabled component
// renderer, with parallel arrays of world bounds and visibility states.
// Cameras cull its arrays; renderers enter and leave as they are enabled
// and disabled. With baked occlusion data the nodes of the renderers known
// to it sit at the front, at the index the data uses for them (static
// nodes); all others follow (dynamic nodes).
//
// A node handle is the node's index; the scene tells a renderer every new
// handle it gets through a move (Renderer::NotifySceneHandleChange). While
// add/remove is prevented (a camera renders, scripts are called back) adds
// are refused and removals only disable the node until they are applied.
// Main thread only; culling jobs read the arrays while a camera culls.
#include <atomic>
#include <cstdint>
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer;
namespace Umbra { class Tome; }

// Visibility state bits of a node.
enum
{
    kVisibleCurrentFrame = 1 << 0,
    kVisiblePreviousFrame = 1 << 1,
    kBecameVisibleCalled = 1 << 2
};

// What the scene settings give of the baked occlusion data: the tome and the
// instance IDs of the renderers its objects' user IDs index. The occlusion
// module's scene settings register the provider; without one a scene has
// no occlusion data.
struct SceneOcclusionData
{
    const Umbra::Tome* tome = nullptr;
    const int32_t* rendererInstanceIDs = nullptr;
    int32_t rendererCount = 0;
};
typedef bool (*GetSceneOcclusionDataFunction)(SceneOcclusionData& data);
void SetSceneOcclusionDataFunction(GetSceneOcclusionDataFunction function);
GetSceneOcclusionDataFunction GetSceneOcclusionDataProvider();

class RendererScene
{
public:
    RendererScene();
    ~RendererScene();

    int AddRenderer(Renderer* renderer);
    int AddRendererInternal(Renderer* renderer, int layer, const AABB& bounds);
    Renderer* RemoveRenderer(int handle);
    void SetPreventAddRemoveRenderer(bool prevent);
    bool IsPreventAddRemoveRenderer() const { return m_PreventAddRemoveRenderer > 0; }
    void BeginCameraRender();
    void EndCameraRender();
    void ApplyPendingNodeRemoval();
    void RecalculateDirtyBounds();
    void SetDirtyAABB(int handle);

    void InitializeUmbra();
    void CleanupUmbra();
    void CleanupPVSAndRequestRebuild();
    void SetOcclusionPortalEnabled(unsigned portalIndex, bool enabled);

    void UpdatePreviousFrameMatrices();
    void NotifyInvisible();
    static void SceneAfterCullingOutputReady(const IndexList* visibleLists, const RendererCullData* renderers);

    int GetStaticObjectCount() const;
    int GetDynamicObjectCount() const { return int(m_RendererNodes.size()) - GetStaticObjectCount(); }
    int GetIntermediateObjectCount() const { return m_IntermediateRenderers.GetRendererCount(); }
    int GetNodeCount() const { return int(m_RendererNodes.size()); }
    SceneNode* GetStaticSceneNodes() { return m_RendererNodes.data(); }
    SceneNode* GetDynamicSceneNodes() { return m_RendererNodes.data() + GetStaticObjectCount(); }
    AABB* GetStaticBoundingBoxes() { return m_BoundingBoxes.data(); }
    AABB* GetDynamicBoundingBoxes() { return m_BoundingBoxes.data() + GetStaticObjectCount(); }
    SceneNode& GetRendererNode(int handle) { return m_RendererNodes[handle]; }
    AABB& GetRendererAABB(int handle) { return m_BoundingBoxes[handle]; }
    uint8_t GetVisibilityState(int handle) const { return m_VisibilityStates[handle]; }
    // The renderers every camera of this frame sees.
    IntermediateRenderers& GetIntermediateRenderers() { return m_IntermediateRenderers; }
    void ClearIntermediateRenderers() { m_IntermediateRenderers.Clear(0); }
    const Umbra::Tome* GetUmbraTome() const { return m_UmbraTome.load(); }
    void* GetUmbraGateState() const { return m_GateState; }

private:
    void SwapNodes(int a, int b);
    void RemoveNodeNoChecks(int handle);

    dynamic_array<int32_t> m_PendingRemoval;
    dynamic_array<SceneNode> m_RendererNodes;
    dynamic_array<AABB> m_BoundingBoxes;
    dynamic_array<uint8_t> m_VisibilityStates;
    dynamic_array<int32_t> m_DirtyRenderers;
    IntermediateRenderers m_IntermediateRenderers;
    void* m_GateState = nullptr;
    std::atomic<const Umbra::Tome*> m_UmbraTome{ nullptr };
    int32_t m_PreventAddRemoveRenderer = 0;
    bool m_RequestStaticPVSRebuild = false;
};

RendererScene& GetRendererScene();
