/*
 * Runs the terrain part of culling for a camera and answers the engine's questions about terrains
 * through ITerrainManager. CullAllTerrains makes or reuses one renderer set per terrain for the
 * camera and takes the sets through three render steps. CollectTreeRenderers and
 * CollectLODGroupManagers look those sets up without making any, so they depend on the cull pass
 * having come first. CollectTreeRenderers also sizes the wind flags that AfterCullingOutputReady
 * passes on to the tree renderer. Lightmap indices travel packed in 32 bits, the static one in the
 * low half and the dynamic one in the high half. The two module functions at the end create,
 * publish, withdraw and destroy the instance the module owns.
 */
#include "Runtime/Terrain/TerrainManager.h"
#include <algorithm>
#include <cfloat>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/ITerrainPhysics.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Markers for the PROFILER_AUTO scopes below. A scope measures until its enclosing block ends,
    // so the braces around the measured calls decide what is counted.
    ProfilerInformation gFlushDirty("Terrain.FlushDirty", 0);
    ProfilerInformation gRenderStep1("Terrain.Heightmap.RenderStep1", 0);
    ProfilerInformation gRenderStep2("Terrain.Heightmap.RenderStep2", 0);
    ProfilerInformation gRenderStep3("Terrain.Heightmap.RenderStep3", 0);
    ProfilerInformation gDetailsRender("Terrain.Details.Render", 0);
    ProfilerInformation gTreesRender("Terrain.Trees.Render", 0);
    ProfilerInformation gTreesOnWillRender("Terrain.Trees.OnWillRender", 0);

    // The instance the module owns. It need not be the published one, since other code can call
    // SetITerrainManager; CleanupTerrainModule therefore compares the two before it withdraws
    // anything.
    TerrainManager* s_TerrainManager = nullptr;

    // A 16-bit lightmap index moved by an offset, wrapping within 16 bits;
    // 0xFFFE and 0xFFFF (none) never move.
    uint32_t OffsetIndex(uint32_t index, int32_t offset) { return (index + uint32_t(offset)) & 0xFFFFu; }

    // Moves the index in place when it lies at or above the first index of the remap. The check
    // for the two reserved values is made here, because OffsetIndex itself moves whatever it is
    // given. With firstIndex 3 and delta 2, index 5 becomes 7 and index 2 stays 2.
    void ApplyRemap(uint32_t& index, const RemapLightmapIndex& remap)
    {
        // Both sides are widened to 64 bits so that a negative firstIndex compares as below every
        // index; an unsigned comparison would turn it into a huge value and nothing would move.
        if (int64_t(index) >= int64_t(remap.firstIndex) && index <= 0xFFFDu)
            index = OffsetIndex(index, remap.delta);
    }
}

TerrainManager::TerrainManager() : m_TreeWindUpdated(kMemTerrain), m_MainTexName("_MainTex")
{
    // The registered function is static and carries no instance; it looks up the published manager
    // at the time it is called.
    RenderCallbacks::Get().afterCullingOutputReady.Register(&TerrainManager::AfterCullingOutputReady);
}

TerrainManager::~TerrainManager()
{
    // No later cull pass of this manager will free the dropped renderer sets, so true is passed
    // here, where CullAllTerrains passes false and leaves the sets of the current frame alone.
    Terrain::FreeRetiredRenderers(true);
    RenderCallbacks::Get().afterCullingOutputReady.Unregister(&TerrainManager::AfterCullingOutputReady);
}

korvipx::PxHeightField* TerrainManager::Heightmap_GetPxHeightField(Heightmap& heightmap)
{
    return heightmap.GetPxHeightField();
}

Vector3f TerrainManager::Heightmap_GetSize(Heightmap& heightmap)
{
    return heightmap.GetSize();
}

// Converts the world position to fractions of the terrain's size and samples the heightmap there.
// The terrain's origin comes from the caller, not from a Terrain component. Returns false and
// leaves outHeight untouched when the object is no TerrainData or the point lies outside; both
// edges count as inside.
bool TerrainManager::GetInterpolatedHeight(const Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPosition,
                                           float& outHeight) const
{
    const TerrainData* data = dynamic_pptr_cast<TerrainData*>(const_cast<Object*>(terrainData));
    if (data == nullptr)
        return false;
    const Heightmap& heightmap = data->GetHeightmap();
    const Vector3f size = heightmap.GetSize();
    const float u = (worldPosition.x - terrainPosition.x) * (1.0f / size.x);
    // Written as a negated range test so that a NaN fails it as well, for example 0 times infinity
    // when size.x is 0. With an origin of 10 and a width of 32, x = 42 gives u = 1 and passes,
    // while 42.01 gives about 1.0003 and is refused.
    if (!(u <= 1.0f && u >= 0.0f))
        return false;
    const float v = (worldPosition.z - terrainPosition.z) * (1.0f / size.z);
    if (!(v <= 1.0f && v >= 0.0f))
        return false;
    // The sampled height is relative to the terrain, so its origin is added to give a world
    // height.
    outHeight = terrainPosition.y + heightmap.GetInterpolatedHeight(u, v);
    return true;
}

// Builds the patches with a temporary renderer that belongs to no camera and no Terrain, and that
// is destroyed on return. The caller gets an empty array when the object is null or of another
// type.
bool TerrainManager::CreateMeshPatches(const Object* terrainData, const Vector3f& position, dynamic_array<Mesh*>& out) const
{
    // Cleared before the type check, so that a refused object does not leave the entries of an
    // earlier call behind.
    out.clear();
    if (terrainData == nullptr || !terrainData->IsDerivedFrom(TerrainData::GetClassIDStatic()))
        return false;
    const TerrainData* data = static_cast<const TerrainData*>(terrainData);
    TerrainRenderer renderer(0, PPtr<TerrainData>(const_cast<TerrainData*>(data)), position);
    return renderer.CreateMeshPatches(out);
}

// Works like CreateMeshPatches, but the bounds are handed on to the temporary renderer along with
// the output array.
bool TerrainManager::CreateSharedMeshDataPatches(const Object* terrainData, const Vector3f& position, dynamic_array<SharedMeshData*>& out,
                                                  const AABB& bounds) const
{
    out.clear();
    if (terrainData == nullptr || !terrainData->IsDerivedFrom(TerrainData::GetClassIDStatic()))
        return false;
    const TerrainData* data = static_cast<const TerrainData*>(terrainData);
    TerrainRenderer renderer(0, PPtr<TerrainData>(const_cast<TerrainData*>(data)), position);
    return renderer.CreateSharedMeshDataPatches(out, bounds);
}

// The pass runs as separate loops over the terrains because the terrains depend on one another:
// step 1 and the neighbour links must be finished for the whole list before step 2 starts on the
// first terrain. Renderer sets are created in the first loop and just looked up in the later ones.
void TerrainManager::CullAllTerrains(const Camera& camera, const CullingParameters& parameters)
{
    // Every camera of an earlier frame has drawn: the sets dropped then can go.
    Terrain::FreeRetiredRenderers(false);
    // Holds the terrains that passed the layer test and have a set for this camera. The later
    // loops walk this list, so a terrain skipped in the first loop is not drawn by them.
    std::vector<Terrain*> culled;
    culled.reserve(std::distance(m_ActiveTerrains.begin(), m_ActiveTerrains.end()));
    for (Terrain* terrain : m_ActiveTerrains)
    {
        GameObject* gameObject = terrain->GetGameObjectPtr();
        // This tests the mask of the pass. The camera's own mask is a separate matter: for a
        // camera that does not draw the layer, GetRenderer below gives null.
        if (gameObject == nullptr || (parameters.cullingMask & gameObject->GetLayerMask()) == 0)
            continue;
        const Vector3f position = terrain->GetPosition();
        const Vector3f& last = terrain->GetLastPosition();
        // The renderers were built for the old position, so a move in any axis drops them and
        // GetRenderer below builds a new set. The comparison is exact; even a tiny move rebuilds.
        if (position.x != last.x || position.y != last.y || position.z != last.z)
        {
            terrain->SetLastPosition(position);
            terrain->Flush();
        }
        // Old sets go first and collected changes are applied next, so that the set fetched below
        // is up to date before step 1 uses it.
        terrain->GarbageCollectRenderers();
        {
            PROFILER_AUTO(gFlushDirty, terrain);
            terrain->FlushDirty();
        }
        Terrain::Renderer* entry = terrain->GetRenderer(&camera, true);
        if (entry == nullptr)
            continue;
        culled.push_back(terrain);
        // The basemap is brought up to date before any step of this pass draws with it.
        if (TerrainData* data = terrain->GetTerrainData())
            data->GetSplatDatabase().RecalculateBasemapIfDirty();
        if (terrain->NeedRenderTerrainGeometry())
        {
            PROFILER_AUTO(gRenderStep1, nullptr);
            // The test is for equality, not for a bit: with just the heightmap flag set, the
            // basemap distance becomes the largest float, while heightmap plus trees or details
            // keeps the terrain's own distance.
            const float basemapDistance = terrain->m_EditorRenderFlags == Terrain::kRenderHeightmap ? FLT_MAX : terrain->m_SplatMapDistance;
            entry->terrain->RenderStep1(&camera, terrain->m_HeightmapMaximumLOD, terrain->m_HeightmapPixelError, basemapDistance);
        }
    }

    for (Terrain* terrain : culled)
    {
        if (!terrain->NeedRenderTerrainGeometry())
            continue;
        // Sides stay null where there is no neighbour, where the neighbour draws no heightmap, or
        // where it has no set for this camera. The indices follow the order of SetNeighbors: left,
        // top, right, bottom.
        TerrainRenderer* sides[4] = { nullptr, nullptr, nullptr, nullptr };
        for (int side = 0; side < 4; ++side)
        {
            Terrain* neighbour = terrain->GetNeighbor(side);
            if (neighbour == nullptr || !neighbour->NeedRenderTerrainGeometry())
                continue;
            // Passing false keeps this lookup from creating a set for a neighbour that the first
            // loop left out.
            if (Terrain::Renderer* other = neighbour->GetRenderer(&camera, false))
                sides[side] = other->terrain;
        }
        if (Terrain::Renderer* entry = terrain->GetRenderer(&camera, false))
            entry->terrain->SetNeighbors(sides[0], sides[1], sides[2], sides[3]);
    }

    // A loop of its own, since step 2 of one terrain may run only after its neighbours have done
    // step 1 and all links are set.
    for (Terrain* terrain : culled)
        if (terrain->NeedRenderTerrainGeometry())
            if (Terrain::Renderer* entry = terrain->GetRenderer(&camera, false))
            {
                PROFILER_AUTO(gRenderStep2, nullptr);
                entry->terrain->RenderStep2();
            }

    for (Terrain* terrain : culled)
    {
        Terrain::Renderer* entry = terrain->GetRenderer(&camera, false);
        if (entry == nullptr)
            continue;
        const int layer = int(terrain->GetGameObject().GetLayer());
        if (terrain->NeedRenderTerrainGeometry())
        {
            PROFILER_AUTO(gRenderStep3, nullptr);
            dynamic_array<Material*> splatMaterials(kMemTempAlloc);
            terrain->GetMaterials(splatMaterials);
            // The camera is const for this pass but not in the renderer's signature, hence the
            // cast. Step 3 takes the materials collected just above, which live in temporary
            // memory until this block ends.
            entry->terrain->RenderStep3(const_cast<Camera*>(&camera), layer, terrain->m_CastShadows, terrain->GetReflectionProbeUsage(),
                                        nullptr, splatMaterials, terrain->TryGetSplatBaseMaterial());
        }
        // Details do not depend on the heightmap being drawn, so they are tested separately. A
        // distance of 0.001 or less turns them off; 0.0011 draws them.
        if ((terrain->m_EditorRenderFlags & Terrain::kRenderDetails) != 0 && terrain->m_DrawTreesAndFoliage && terrain->m_DetailObjectDistance > 0.001f)
        {
            PROFILER_AUTO(gDetailsRender, nullptr);
            entry->details->Render(const_cast<Camera*>(&camera), terrain->m_DetailObjectDistance, layer, terrain->GetDetailObjectDensity(), terrain->m_CollectDetailPatches);
        }
        if (terrain->NeedRenderTrees())
        {
            PROFILER_AUTO(gTreesRender, nullptr);
            const std::pair<int, int> probes = GetTreeLightProbeRange(*terrain);
            // Updated on each pass, since baking or the scene's probes may have changed since the
            // last one; (-1, 0) tells the trees that they have no set of their own.
            entry->trees->UpdateProbeIndex(probes.first, probes.second);
            std::vector<Light*> lights;
            if (LightManager* lightManager = GetLightManager())
            {
                const LightManager::Lights directional = lightManager->GetLights(kLightDirectional, layer);
                lights.assign(directional.begin(), directional.end());
            }
            entry->trees->Render(camera, lights, terrain->m_TreeDistance, terrain->m_TreeBillboardDistance, terrain->m_TreeCrossFadeLength,
                                 terrain->m_TreeMaximumFullLODCount, layer);
        }
    }
}

// Finds the probe set through the hash that the realtime-GI mapping keeps for this terrain's
// instance ID. The early returns give the same (-1, 0) that the lookup gives for a terrain without
// a set, so callers have one case to handle.
std::pair<int, int> TerrainManager::GetTreeLightProbeRange(const Terrain& terrain)
{
    if (!terrain.m_BakeLightProbesForTrees || terrain.GetTerrainData() == nullptr)
        return std::make_pair(-1, 0);
    LightmapSettings* settings = GetLightmapSettingsPtr();
    const LightProbes* probes = GetLightProbes();
    if (settings == nullptr || probes == nullptr)
        return std::make_pair(-1, 0);
    return probes->GetNonTetrahedralizedProbeSetIndexOffsetAndSize(settings->GetEnlightenSceneMapping().GetTerrainInstanceHash(terrain.GetInstanceID()));
}

// Goes through the loaded Terrain objects rather than the active list, so disabled terrains are
// cleared too. Persistent ones belong to assets and keep their values.
void TerrainManager::ClearLightmapsOnAllTerrains()
{
    dynamic_array<Object*> all(kMemTempAlloc);
    Object::FindObjectsOfType(Terrain::GetClassIDStatic(), all);
    for (Object* object : all)
    {
        Terrain* terrain = static_cast<Terrain*>(object);
        if (terrain->IsPersistent())
            continue;
        // An index of -1 is stored as 0xFFFF, the value for no lightmap.
        terrain->SetLightmapIndex(-1, Terrain::kStaticLightmap);
        terrain->SetLightmapIndex(-1, Terrain::kDynamicLightmap);
        terrain->SetLightmapST(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Terrain::kStaticLightmap);
        terrain->SetLightmapST(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Terrain::kDynamicLightmap);
    }
}

void TerrainManager::AddTerrain(Terrain* terrain)
{
    // A terrain listed twice would be culled and drawn twice in a pass, so adding it again does
    // nothing.
    if (std::find(m_ActiveTerrains.begin(), m_ActiveTerrains.end(), terrain) == m_ActiveTerrains.end())
        m_ActiveTerrains.push_back(terrain);
}

void TerrainManager::RemoveTerrain(Terrain* terrain)
{
    TerrainList::iterator at = std::find(m_ActiveTerrains.begin(), m_ActiveTerrains.end(), terrain);
    if (at != m_ActiveTerrains.end())
        m_ActiveTerrains.erase(at);
}

Terrain* TerrainManager::GetActiveTerrain() const
{
    return m_ActiveTerrains.empty() ? nullptr : m_ActiveTerrains.front();
}

Material* TerrainManager::TryGetSplatBaseMaterial(Terrain* terrain)
{
    return terrain != nullptr ? terrain->TryGetSplatBaseMaterial() : nullptr;
}

AABB TerrainManager::GetWorldAABB(Terrain* terrain)
{
    return terrain != nullptr ? terrain->GetWorldAABB() : AABB();
}

// Compares the exact class ID before the cast. The result is typed Terrain*, so the call below
// picks the other overload, which turns null into a default AABB.
AABB TerrainManager::GetWorldAABB(Korvi::Component* component)
{
    // Callers mean to pass terrains; anything else has no terrain bounds.
    Terrain* terrain = component != nullptr && component->GetClassID() == Terrain::GetClassIDStatic() ? static_cast<Terrain*>(component) : nullptr;
    return GetWorldAABB(terrain);
}

TerrainData* TerrainManager::GetTerrainData(Terrain* terrain)
{
    return terrain != nullptr ? terrain->GetTerrainData() : nullptr;
}

Vector3f TerrainManager::GetTerrainPosition(Terrain* terrain)
{
    return terrain != nullptr ? terrain->GetPosition() : Vector3f::zero;
}

// Gathers tree nodes and bounds from the sets this camera already has, then prepares the wind
// flags for exactly this collection. The flags belong to the camera collected last.
void TerrainManager::CollectTreeRenderers(const Camera& camera, dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds)
{
    for (Terrain* terrain : m_ActiveTerrains)
    {
        if (!terrain->NeedRenderTrees())
            continue;
        Terrain::Renderer* entry = terrain->GetRenderer(&camera, false);
        if (entry != nullptr && entry->trees != nullptr)
            entry->trees->CollectTreeRenderers(nodes, bounds);
    }
    // One flag per collected node: a tree seen by several culling passes of
    // the frame takes its wind once.
    m_TreeWindUpdated.resize_initialized(nodes.size(), false);
    // Flags left over from the previous camera must go back to false, or its trees would count as
    // already updated here.
    std::fill(m_TreeWindUpdated.begin(), m_TreeWindUpdated.end(), false);
}

// Being static, it finds its manager through GetITerrainManager and does nothing when none is
// published or when it is of another type.
void TerrainManager::AfterCullingOutputReady(const IndexList* visibleLists, const RendererCullData* cullData)
{
    TerrainManager* manager = dynamic_cast<TerrainManager*>(GetITerrainManager());
    if (manager == nullptr || visibleLists == nullptr || cullData == nullptr)
        return;
    PROFILER_AUTO(gTreesOnWillRender, nullptr);
    const RendererCullData& trees = cullData[kTreeRenderers];
    if (trees.nodes == nullptr || trees.rendererCount <= 0)
        return;
    // Visible indices past the flags the camera collected, or past the
    // list, name no tree renderer of ours: skipped.
    if (manager->m_TreeWindUpdated.size() > size_t(trees.rendererCount))
        manager->m_TreeWindUpdated.resize_initialized(size_t(trees.rendererCount), false);
    TreeRenderer::WillRenderTrees(visibleLists[kTreeRenderers], trees.nodes, manager->m_TreeWindUpdated);
}

// Files each tree LOD manager under its own ID in the caller's array. Slots without a manager are
// not written, so the caller must have cleared them. An ID equal to count or above is reported and
// skipped, as writing it would run past the array.
void TerrainManager::CollectLODGroupManagers(const Camera& camera, LODGroupManager** managers, size_t count)
{
    for (Terrain* terrain : m_ActiveTerrains)
    {
        if (!terrain->NeedRenderTrees())
            continue;
        Terrain::Renderer* entry = terrain->GetRenderer(&camera, false);
        if (entry == nullptr || entry->trees == nullptr)
            continue;
        LODGroupManager* manager = entry->trees->GetLODGroupManager();
        if (manager == nullptr)
            continue;
        const uint32_t slot = manager->GetManagerID();
        if (slot < count)
            managers[slot] = manager;
        else
            ErrorStringMsg("Terrain tree LOD group manager %u does not fit the camera's %u manager slots", unsigned(slot), unsigned(count));
    }
}

// Moves the indices of the terrains in an additive load's queues, so that they point behind the
// lightmaps already present. With offsets 4 and 0xFFFF, the pair (1, 2) becomes (5, 1), the second
// by wrapping.
void TerrainManager::OffsetLightmapIndices(AwakeFromLoadQueue& queue, uint32_t lightmapOffset, uint32_t realtimeOffset)
{
    for (int q = 0; q < AwakeFromLoadQueue::kMaxQueues; ++q)
    {
        const AwakeFromLoadQueue::ItemArray& items = queue.GetQueue(q);
        for (const AwakeFromLoadQueue::Item& item : items)
        {
            // Resident objects only: nothing is loaded for this.
            Terrain* terrain = dynamic_pptr_cast<Terrain*>(Object::IDToPointer(item.objectPPtr.GetInstanceID()));
            // The queues hold objects of other types too, such as game objects; the cast gives
            // null for them.
            if (terrain == nullptr)
                continue;
            uint32_t indices = terrain->GetLightmapIndices();
            uint32_t staticIndex = indices & 0xFFFF, dynamicIndex = indices >> 16;
            if (staticIndex <= 0xFFFD)
                staticIndex = OffsetIndex(staticIndex, int32_t(lightmapOffset));
            if (dynamicIndex <= 0xFFFD)
                dynamicIndex = OffsetIndex(dynamicIndex, int32_t(realtimeOffset));
            terrain->SetLightmapIndices(staticIndex | (dynamicIndex << 16));
        }
    }
}

// Applies one remap to the static half and one to the dynamic half of the active terrains; the
// reserved values are left alone by ApplyRemap.
void TerrainManager::OffsetLightmapIndices(const RemapLightmapIndex& staticRemap, const RemapLightmapIndex& realtimeRemap)
{
    for (Terrain* terrain : m_ActiveTerrains)
    {
        const uint32_t indices = terrain->GetLightmapIndices();
        uint32_t staticIndex = indices & 0xFFFF, dynamicIndex = indices >> 16;
        ApplyRemap(staticIndex, staticRemap);
        ApplyRemap(dynamicIndex, realtimeRemap);
        terrain->SetLightmapIndices(staticIndex | (dynamicIndex << 16));
    }
}

// Makes the object with its Terrain and, where a physics module is present, a collider on the same
// data. Without physics the terrain is still created and returned.
GameObject* TerrainManager::CreateTerrainGameObject(TerrainData* terrainData)
{
    GameObject& gameObject = CreateGameObject("Terrain", "Transform", "Terrain", nullptr);
    gameObject.SetIsStaticDeprecated(true);
    if (Terrain* terrain = gameObject.QueryComponent<Terrain>())
        terrain->SetTerrainData(PPtr<TerrainData>(terrainData));
    if (ITerrainPhysics* physics = GetITerrainPhysics())
        physics->AttachTerrainCollider(gameObject, terrainData);
    return &gameObject;
}

// Registers terrains again whose data no longer lists their game object as a user. Terrains
// without data, or still known to it, are left as they are.
void TerrainManager::ReconnectTerrainData()
{
    // A copy is walked because leaving and rejoining the manager changes m_ActiveTerrains, which
    // would upset a loop over the list itself.
    std::vector<Terrain*> terrains(m_ActiveTerrains.begin(), m_ActiveTerrains.end());
    for (Terrain* terrain : terrains)
    {
        TerrainData* data = terrain->GetTerrainData();
        if (data == nullptr || data->HasUser(terrain->GetGameObjectPtr()))
            continue;
        terrain->RemoveFromManager();
        terrain->AddToManager();
    }
}

// --- The module ---

void InitializeTerrainModule()
{
    // A second call makes no second manager; it just publishes the existing one again.
    if (s_TerrainManager == nullptr)
    {
        s_TerrainManager = NewAsNamedRoot<TerrainManager>(kMemTerrain, "TerrainModuleInterface", "TerrainManager", __FILE__, __LINE__);
    }
    SetITerrainManager(s_TerrainManager);
}

void CleanupTerrainModule()
{
    // Withdrawn before it is destroyed, so that nobody can fetch a dangling pointer. A manager
    // published by someone else stays in place.
    if (GetITerrainManager() == s_TerrainManager)
        SetITerrainManager(nullptr);
    if (s_TerrainManager != nullptr)
    {
        // KORVI_FREE gives back memory without running a destructor, so the destructor is called
        // by hand first; it also unhooks the culling callback.
        s_TerrainManager->~TerrainManager();
        KORVI_FREE(kMemTerrain, s_TerrainManager);
    }
    // Cleared so that a later InitializeTerrainModule makes a new manager.
    s_TerrainManager = nullptr;
}
