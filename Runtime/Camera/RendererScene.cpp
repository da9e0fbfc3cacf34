/*
 * Keeps culling records, bounds and visibility states in three parallel arrays that share one
 * index, the renderer's handle, so whatever adds, moves or drops an entry must do so in all three.
 * Removal fills the hole with the last entry and tells the moved renderer its new handle; while
 * removal is prevented, handles are queued and applied around a camera's render. Occlusion data
 * reorders the front of the arrays to match its own object indices. Culling results set bits in
 * the visibility states, which NotifyInvisible later ages by one frame.
 */
#include "Runtime/Camera/RendererScene.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    RuntimeStatic<RendererScene> s_RendererScene(kMemRenderer, 16, nullptr, "RendererScene", kRuntimeStaticCreateAtStartup);
    GetSceneOcclusionDataFunction gGetSceneOcclusionData = nullptr;
    const ProfilerInformation gRecalcBoundsMarker("Recalc Bounds");

    // Unchecked, but both add methods accept only a Renderer pointer, so a stored node holds a
    // Renderer or null.
    Renderer* AsRenderer(BaseRenderer* renderer) { return static_cast<Renderer*>(renderer); }
}

GetSceneOcclusionDataFunction GetSceneOcclusionDataProvider()
{
    return gGetSceneOcclusionData;
}

void SetSceneOcclusionDataFunction(GetSceneOcclusionDataFunction function)
{
    gGetSceneOcclusionData = function;
}

RendererScene& GetRendererScene()
{
    return *s_RendererScene.EnsureInitialized();
}

RendererScene::RendererScene()
    : m_PendingRemoval(kMemDynamicArray), m_RendererNodes(kMemDynamicArray), m_BoundingBoxes(kMemDynamicArray),
      m_VisibilityStates(kMemDynamicArray), m_DirtyRenderers(kMemDynamicArray), m_IntermediateRenderers(kMemDynamicArray)
{
    // The callback is a static function that finds the scene through GetRendererScene. The
    // destructor must unregister the same function.
    RenderCallbacks::Get().afterCullingOutputReady.Register(&RendererScene::SceneAfterCullingOutputReady);
}

RendererScene::~RendererScene()
{
    ClearIntermediateRenderers();
    CleanupUmbra();
    RenderCallbacks::Get().afterCullingOutputReady.Unregister(&RendererScene::SceneAfterCullingOutputReady);
}

// Nodes below this count sit at the index the occlusion data gives them. Without a loaded tome it
// is 0 and every node counts as dynamic. The minimum keeps the count inside the arrays.
int RendererScene::GetStaticObjectCount() const
{
    const Umbra::Tome* tome = m_UmbraTome.load();
    IUmbra* umbra = GetIUmbra();
    if (tome == nullptr || umbra == nullptr)
        return 0;
    return std::min(umbra->GetUmbraObjectCount(tome), int(m_RendererNodes.size()));
}

// Returns the new handle, or -1 if adding is prevented at the moment; the renderer then is not in
// the scene at all and is not queued for later.
int RendererScene::AddRenderer(Renderer* renderer)
{
    if (m_PreventAddRemoveRenderer > 0)
    {
        GameObject* gameObject = renderer->GetGameObjectPtr();
        const char* name = gameObject != nullptr ? gameObject->GetName() : "<null>";
        std::string text = "Enabling or adding a Renderer during rendering; this is not allowed. Renderer '";
        text += name;
        text += "' will not be added.";
        ErrorStringObject(text.c_str(), renderer);
        return -1;
    }
    AABB bounds;
    // The bounds are computed right here, so the new node does not need to enter the dirty list.
    renderer->GetWorldAABB(bounds);
    renderer->UpdatePreviousFrameData();
    return AddRendererInternal(renderer, renderer->GetLayer(), bounds);
}

// Appends to all three arrays and returns the last index. A null renderer is allowed and makes a
// placeholder for an occlusion object.
int RendererScene::AddRendererInternal(Renderer* renderer, int layer, const AABB& bounds)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    // dynamic_array grows by doubling from one element, as the scene's arrays should.
    m_RendererNodes.push_back(node);
    m_BoundingBoxes.push_back(bounds);
    m_VisibilityStates.push_back(uint8_t(0));
    return int(m_RendererNodes.size()) - 1;
}

// Expects a valid handle. A dynamic node is replaced by the last one: with five nodes, removing 2
// moves node 4 into slot 2 and leaves four. Since the last node is then dynamic as well, static
// nodes never shift.
void RendererScene::RemoveNodeNoChecks(int handle)
{
    const int last = int(m_RendererNodes.size()) - 1;
    if (handle < GetStaticObjectCount())
    {
        // The slot belongs to the occlusion data: it stays, empty.
        m_VisibilityStates[handle] = 0;
        m_RendererNodes[handle].renderer = nullptr;
        m_RendererNodes[handle].dirtyAABB = false;
        m_RendererNodes[handle].disable = false;
        return;
    }
    if (handle != last)
    {
        m_RendererNodes[handle] = m_RendererNodes[last];
        m_BoundingBoxes[handle] = m_BoundingBoxes[last];
        m_VisibilityStates[handle] = m_VisibilityStates[last] != 0 ? 1 : 0;
        // The dirty list still names the node by its old index, which is about to vanish, so it is
        // queued again under the new one. Without this its bounds would stay stale.
        if (m_RendererNodes[handle].dirtyAABB)
            m_DirtyRenderers.push_back(handle);
        if (BaseRenderer* moved = m_RendererNodes[handle].renderer)
            AsRenderer(moved)->NotifySceneHandleChange(handle);
    }
    m_RendererNodes.pop_back();
    m_BoundingBoxes.pop_back();
    m_VisibilityStates.pop_back();
}

// Returns the renderer even when the removal is only queued; an invalid handle logs an error and
// gives null.
Renderer* RendererScene::RemoveRenderer(int handle)
{
    if (handle < 0 || handle >= int(m_RendererNodes.size()))
    {
        ErrorString("Invalid SceneHandle");
        return nullptr;
    }
    Renderer* renderer = AsRenderer(m_RendererNodes[handle].renderer);
    if (m_PreventAddRemoveRenderer > 0)
    {
        // The node keeps its slot for now, so indices in use by the current render still name the
        // same nodes.
        m_PendingRemoval.push_back(handle);
        m_RendererNodes[handle].disable = true;
        return renderer;
    }
    RemoveNodeNoChecks(handle);
    return renderer;
}

// A counter, so prevention can nest; each call with true needs one with false. Dropping back to
// zero does not apply the queued removals by itself.
void RendererScene::SetPreventAddRemoveRenderer(bool prevent)
{
    m_PreventAddRemoveRenderer += prevent ? 1 : -1;
}

void RendererScene::ApplyPendingNodeRemoval()
{
    if (m_PendingRemoval.empty())
        return;
    // Sorting also puts equal handles side by side for the duplicate test. For 2, 5, 5 the loop
    // removes 5, skips the second 5 and then removes 2.
    std::sort(m_PendingRemoval.begin(), m_PendingRemoval.end());
    // Highest first, so a move never touches a handle still pending; a
    // handle listed twice is removed once.
    for (size_t i = m_PendingRemoval.size(); i-- > 0;)
    {
        const int handle = m_PendingRemoval[i];
        if (i + 1 < m_PendingRemoval.size() && m_PendingRemoval[i + 1] == handle)
            continue;
        if (handle < int(m_RendererNodes.size()))
            RemoveNodeNoChecks(handle);
    }
    m_PendingRemoval.clear();
}

void RendererScene::BeginCameraRender()
{
    // Queued handles are plain indices, and the rebuild below reorders nodes, so they must be
    // applied first or they would name other renderers.
    ApplyPendingNodeRemoval();
    if (m_RequestStaticPVSRebuild)
    {
        m_RequestStaticPVSRebuild = false;
        InitializeUmbra();
    }
}

void RendererScene::EndCameraRender()
{
    ApplyPendingNodeRemoval();
}

void RendererScene::SetDirtyAABB(int handle)
{
    if (handle < 0 || handle >= int(m_RendererNodes.size()))
        return;
    SceneNode& node = m_RendererNodes[handle];
    // The flag keeps a node from being queued again each time it is marked before the next
    // recalculation.
    if (node.dirtyAABB)
        return;
    node.dirtyAABB = true;
    m_DirtyRenderers.push_back(handle);
}

void RendererScene::RecalculateDirtyBounds()
{
    PROFILER_AUTO(gRecalcBoundsMarker, nullptr);
    for (int32_t handle : m_DirtyRenderers)
    {
        // Nodes may have gone since the handle was queued, so entries past the end are skipped. An
        // entry that appears twice does no work the second time, because the flag is already
        // cleared.
        if (handle >= int(m_RendererNodes.size()))
            continue;
        SceneNode& node = m_RendererNodes[handle];
        if (!node.dirtyAABB || node.renderer == nullptr)
            continue;
        node.renderer->GetWorldAABB(m_BoundingBoxes[handle]);
        node.dirtyAABB = false;
    }
    m_DirtyRenderers.clear();
}

// Swaps the entries in all three arrays and tells both renderers their new handles. The dirty list
// is not adjusted, so it should be empty of live entries before nodes are swapped.
void RendererScene::SwapNodes(int a, int b)
{
    std::swap(m_RendererNodes[a], m_RendererNodes[b]);
    std::swap(m_BoundingBoxes[a], m_BoundingBoxes[b]);
    std::swap(m_VisibilityStates[a], m_VisibilityStates[b]);
    if (BaseRenderer* r = m_RendererNodes[a].renderer)
        AsRenderer(r)->NotifySceneHandleChange(a);
    if (BaseRenderer* r = m_RendererNodes[b].renderer)
        AsRenderer(r)->NotifySceneHandleChange(b);
}

// Gives every occlusion object a node, either its renderer's or a placeholder, then sorts those
// nodes to the front at their object index. If there is no provider, library or data, the scene is
// left without occlusion and all nodes are dynamic.
void RendererScene::InitializeUmbra()
{
    // Empties the dirty list while its indices are still right; the cleanup and the swaps below
    // move nodes.
    RecalculateDirtyBounds();
    CleanupUmbra();
    SceneOcclusionData data;
    IUmbra* umbra = GetIUmbra();
    if (gGetSceneOcclusionData == nullptr || umbra == nullptr || !gGetSceneOcclusionData(data) || data.tome == nullptr)
        return;

    const int objectCount = umbra->GetUmbraObjectCount(data.tome);
    for (int i = 0; i < objectCount; ++i)
    {
        // The user ID is an index into the provider's list of instance IDs. One outside the list
        // leaves the renderer null, and the object gets a placeholder.
        const int user = umbra->GetObjectUserID(data.tome, i);
        Renderer* renderer = nullptr;
        if (user >= 0 && user < data.rendererCount)
            renderer = dynamic_pptr_cast<Renderer*>(InstanceIDToObjectPartiallyLoadedThreadSafe(data.rendererInstanceIDs[user], false));
        const int handle = renderer != nullptr ? renderer->GetSceneHandle() : -1;
        // A renderer named twice keeps its first object; later ones get a
        // placeholder so every object index stays occupied.
        if (handle >= 0 && handle < int(m_RendererNodes.size()) && m_RendererNodes[handle].occlusionIndex == -1)
        {
            m_RendererNodes[handle].occlusionIndex = i;
            continue;
        }
        const int placeholder = AddRendererInternal(nullptr, 0, AABB::zero);
        m_RendererNodes[placeholder].occlusionIndex = i;
    }

    // Every object index must name one node inside the arrays before nodes
    // are moved there; data that does not fit is dropped, not trusted.
    const int nodeCount = int(m_RendererNodes.size());
    bool valid = nodeCount >= objectCount;
    for (int i = 0; valid && i < nodeCount; ++i)
        if (m_RendererNodes[i].occlusionIndex >= nodeCount || m_RendererNodes[i].occlusionIndex >= objectCount)
            valid = false;
    if (!valid)
    {
        WarningString("The occlusion data does not match the scene's renderers; occlusion culling is off for this scene.");
        CleanupUmbra();
        return;
    }
    // Follows each cycle of misplaced nodes until slot i holds its own node or one unknown to the
    // data. With indices 2, 0, 1, swapping slots 0 and 2 gives 1, 0, 2, and swapping 0 and 1 gives
    // 0, 1, 2. Every swap settles one node for good, which ends the loop because no two nodes
    // share an index.
    for (int i = 0; i < nodeCount; ++i)
    {
        int k = m_RendererNodes[i].occlusionIndex;
        while (k != -1 && k != i)
        {
            SwapNodes(i, k);
            k = m_RendererNodes[i].occlusionIndex;
        }
    }
    // Published only once the nodes are in place, since from here on the static count is no longer
    // 0 and the front of the arrays is read as static.
    m_UmbraTome.store(data.tome);
    m_GateState = umbra->SetupPortals();
}

void RendererScene::CleanupUmbra()
{
    // Must come first: with no tome the static count is 0, so the removals below really drop the
    // empty nodes instead of keeping their slots.
    m_UmbraTome.store(nullptr);
    if (m_GateState != nullptr)
        free_alloc_internal(m_GateState, kMemCulling);
    m_GateState = nullptr;
    for (SceneNode& node : m_RendererNodes)
        node.occlusionIndex = -1;
    for (int i = 0; i < int(m_RendererNodes.size());)
    {
        if (m_RendererNodes[i].renderer == nullptr)
            RemoveNodeNoChecks(i);  // refills slot i; look at it again
        else
            ++i;
    }
}

void RendererScene::CleanupPVSAndRequestRebuild()
{
    // The old data is dropped at once, but the new data is loaded only at the next
    // BeginCameraRender. Until then all nodes are dynamic.
    CleanupUmbra();
    m_RequestStaticPVSRebuild = true;
}

void RendererScene::SetOcclusionPortalEnabled(unsigned portalIndex, bool enabled)
{
    IUmbra* umbra = GetIUmbra();
    if (umbra != nullptr)
        umbra->SetOcclusionPortalEnabled(m_UmbraTome.load(), m_GateState, int(portalIndex), enabled);
}

void RendererScene::UpdatePreviousFrameMatrices()
{
    // Static slots whose renderer was removed, and placeholders, have no renderer to update.
    for (SceneNode& node : m_RendererNodes)
        if (node.renderer != nullptr)
            node.renderer->UpdatePreviousFrameData();
}

// A state of exactly kVisiblePreviousFrame means seen last frame but not in this one. A renderer
// in view goes from 1 to 5 once it has been told, and here to 2; seen again it becomes 3 and
// returns to 2, with no further call. Unseen it stays 2, is told it became invisible and drops to
// 0.
void RendererScene::NotifyInvisible()
{
    // The callbacks may disable renderers. Queueing those removals keeps the loop's indices valid
    // until they are applied at the end.
    SetPreventAddRemoveRenderer(true);
    for (size_t i = 0; i < m_RendererNodes.size(); ++i)
        if (m_VisibilityStates[i] == kVisiblePreviousFrame && m_RendererNodes[i].renderer != nullptr)
            m_RendererNodes[i].renderer->RendererBecameInvisible();
    for (uint8_t& state : m_VisibilityStates)
        state = (state & kVisibleCurrentFrame) ? kVisiblePreviousFrame : 0;
    SetPreventAddRemoveRenderer(false);
    ApplyPendingNodeRemoval();
}

void RendererScene::SceneAfterCullingOutputReady(const IndexList* visibleLists, const RendererCullData*)
{
    RendererScene& scene = GetRendererScene();
    const int staticCount = scene.GetStaticObjectCount();
    const int nodeCount = scene.GetNodeCount();
    const IndexList& statics = visibleLists[kStaticRenderers];
    for (int i = 0; i < statics.size; ++i)
        if (int(statics[i]) < nodeCount)
            scene.m_VisibilityStates[statics[i]] |= kVisibleCurrentFrame;
    // Indices in this list count from the first dynamic node: with 10 static nodes, entry 3 means
    // node 13.
    const IndexList& dynamics = visibleLists[kDynamicRenderers];
    for (int i = 0; i < dynamics.size; ++i)
        if (staticCount + int(dynamics[i]) < nodeCount)
            scene.m_VisibilityStates[staticCount + dynamics[i]] |= kVisibleCurrentFrame;

    scene.SetPreventAddRemoveRenderer(true);
    // Equality rather than a bit test: a renderer seen last frame, or already told by an earlier
    // camera this frame, has more bits set and is not called again.
    for (int i = 0; i < nodeCount; ++i)
        if (scene.m_VisibilityStates[i] == kVisibleCurrentFrame && scene.m_RendererNodes[i].renderer != nullptr)
        {
            scene.m_RendererNodes[i].renderer->RendererBecameVisible();
            scene.m_VisibilityStates[i] |= kBecameVisibleCalled;
        }
    // Removals asked for by the callbacks stay queued here, so the culling output just produced
    // still matches the arrays.
    scene.SetPreventAddRemoveRenderer(false);
}
