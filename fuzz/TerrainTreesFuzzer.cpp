// A stored TerrainData whose tree prototypes and instances come from the
// bytes, read into a fresh object through the streamed or the safe reader,
// then used as a camera uses its trees: the trees validated, the
// prototypes refreshed, every prototype then taken as a legacy mesh tree of
// the input's bounds (its prefab rarely resolves), the partition built, a
// tree added to it, and one tree render pass on the null device from a
// camera above the terrain.
//
// The first byte is the mode: bit 0 the other byte order; bit 3 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead. The rest is the object's bytes.
//
// Whatever the bytes (positions and scales that are not numbers, prototype
// indices of any value, more instances than prototypes): after validation
// every tree names a prototype and lies in the unit cube, nothing reads or
// writes outside the arrays, and no billboard mesh holds more vertices than
// 16-bit indices reach.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // More trees than this would make one run take seconds.
    const size_t kLargestForest = 20000;

    void CheckValidated(const TreeDatabase& trees)
    {
        for (const TreeInstance& tree : trees.GetInstances())
        {
            if (tree.index < 0 || size_t(tree.index) >= trees.GetTreePrototypes().size())
                abort();
            const Vector3f& p = tree.position;
            if (!(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f && p.z >= 0.0f && p.z <= 1.0f))
                abort();
            if (!std::isfinite(tree.widthScale) || !std::isfinite(tree.heightScale))
                abort();
        }
    }

    void ExerciseTrees(TerrainData& data, Camera& camera)
    {
        data.CheckConsistency();
        TreeDatabase& trees = data.GetTreeDatabase();
        CheckValidated(trees);
        trees.RefreshPrototypes();
        if (trees.GetInstances().size() > kLargestForest)
            return;
        // Every prototype a legacy tree with bounds from its bend factor.
        for (TreeDatabase::Prototype& prototype : trees.GetPrototypes())
        {
            if (prototype.kind != TreeDatabase::kTreeKindNone)
                continue;
            const float b = std::isfinite(prototype.bendFactor) ? std::fabs(prototype.bendFactor) : 1.0f;
            prototype.kind = TreeDatabase::kTreeKindLegacyMesh;
            prototype.bounds = AABB(Vector3f(0.0f, b, 0.0f), Vector3f(b * 0.5f, b, b * 0.5f));
        }
        const Vector3f size = data.GetHeightmap().GetSize();
        TreeBinaryTree* root = TreeBinaryTreeBuilder::Build(trees, Vector3f::zero, size, TreeRenderer::kMaxTreesPerLeaf);
        if (root != nullptr && !trees.GetInstances().empty())
            (void)TreeBinaryTreeBuilder::AddLastTree(*root, Vector3f::zero, size, TreeRenderer::kMaxTreesPerLeaf);
        KORVI_DELETE(root, kMemTerrain);

        TreeRenderer* renderer = KORVI_NEW(TreeRenderer, kMemTerrain)(trees, Vector3f::zero);
        renderer->Render(camera, std::vector<Light*>(), 500.0f, 20.0f, 5.0f, 50, 0);
        for (Mesh* mesh : renderer->m_NearBillboardMeshes)
            if (mesh->GetVertexCount() > 65536u)
                abort();
        for (TreeBinaryTree* node : renderer->m_BatchedNodes)
            if (node->batchMesh != nullptr && node->batchMesh->GetVertexCount() > 65536u)
                abort();
        KORVI_DELETE(renderer, kMemTerrain);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    // The render pass draws: a quiet null device takes its calls.
    static GfxDeviceNull* s_Device = FuzzStartEngineOnce(kFuzzQuietNullDevice);
    static const bool s_Started =
        s_Device != nullptr && (GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), ShaderPassContextInitialize(), true);
    (void)s_Started;
    if (GetTimeManagerPtr() == nullptr)
        SetManagerPtrInContext(ManagerContext::kTimeManager, NewFuzzObject<TimeManager>());
    if (size < 1)
        return 0;
    FuzzTreeInput read;
    if (!read.Read(data, size, FuzzObjectTree<TerrainData>()))
        return 0;
    const bool safe = (read.mode & 8) != 0 || (read.mode & 0x80) != 0;
    TerrainData* terrainData = NewFuzzObject<TerrainData>();
    FuzzReadObject(*terrainData, read.bytes, *read.tree, safe, read.swap);
    const int levels = terrainData->GetHeightmap().GetLevels();
    if (levels >= 0 && levels <= 6)
    {
        GameObject& viewer = CreateGameObject("Viewer", "Transform", "Camera", nullptr);
        viewer.GetComponentTransform().SetPosition(Vector3f(10.0f, 30.0f, -5.0f));
        viewer.GetComponentTransform().SetLocalEulerAngles(Vector3f(40.0f, 20.0f, 0.0f));
        ExerciseTrees(*terrainData, *viewer.QueryComponent<Camera>());
        DestroyObjectHighLevel(&viewer, true);
    }
    DestroySingleObject(terrainData);
    return 0;
}
