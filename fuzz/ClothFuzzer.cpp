// A stored Cloth read into a fresh component through the streamed or the
// safe reader, joined to a game object with a skinned mesh renderer of a
// fixed 6 x 6 grid, woken as a scene load wakes it (which builds the kit
// cloth) and run for a few frames as the player runs them: the late update,
// then the cloth slot (skinning, the clothing scene's step, the read-back).
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead; bit 2 the renderer's mesh is replaced by a 5 x 5 grid after the
// first frame (the cloth is made again and its coefficients no longer fit);
// bit 3 the cloth fades out at once after the second frame. The rest is the
// cloth's bytes.
//
// Stored collider references are instance IDs in this form; 1 to 4 name
// the fixed colliders (two spheres, a capsule and a box, which is of
// neither listed class), so the seeds reach them whatever the process's
// instance IDs; any other value is kept as read and usually names nothing.
//
// Whatever the bytes (coefficient lists of any length, NaN or infinite
// settings and coefficients, references to missing or foreign objects):
// nothing reads or writes outside the arrays and no particle, drawn vertex
// or normal is ever non-finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

using Korvi::Cloth;
using Korvi::ClothSphereColliderPair;

namespace
{
    struct FixedScene
    {
        Mesh* grid;
        Mesh* smallGrid;
        int colliders[4];
    };

    Mesh* MakeGrid(int n, float spacing)
    {
        dynamic_array<Vector3f> positions(kMemTempAlloc), normals(kMemTempAlloc);
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
            {
                positions.push_back(Vector3f(i * spacing, -j * spacing, 0));
                normals.push_back(Vector3f(0, 0, 1));
            }
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++)
            {
                const uint16_t a = uint16_t(i + j * n), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(a + n + 1);
                for (uint16_t v : {a, c, b, b, c, d})
                    indices.push_back(v);
            }
        Mesh* mesh = NewFuzzObject<Mesh>();
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetNormals(normals.data(), normals.size());
        mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        return mesh;
    }

    int MakeCollider(const char* className, const Vector3f& position)
    {
        GameObject& gameObject = CreateGameObject("Collider", "Transform", className, nullptr);
        gameObject.GetComponentTransform().SetPosition(position);
        return gameObject.QueryComponent<Collider>()->GetInstanceID();
    }

    const FixedScene& Scene()
    {
        static FixedScene* s_Scene = nullptr;
        if (s_Scene == nullptr)
        {
            s_Scene = new FixedScene;
            s_Scene->grid = MakeGrid(6, 0.1f);
            s_Scene->smallGrid = MakeGrid(5, 0.1f);
            s_Scene->colliders[0] = MakeCollider("SphereCollider", Vector3f(0.2f, -0.3f, 0.2f));
            s_Scene->colliders[1] = MakeCollider("SphereCollider", Vector3f(0.3f, -0.3f, 0.2f));
            s_Scene->colliders[2] = MakeCollider("CapsuleCollider", Vector3f(0.25f, -0.5f, -0.2f));
            s_Scene->colliders[3] = MakeCollider("BoxCollider", Vector3f(0, -1, 0));
        }
        return *s_Scene;
    }

    PhysicsManager& SteppingManager()
    {
        if (GetTimeManagerPtr() == nullptr)
            SetManagerPtrInContext(ManagerContext::kTimeManager, NewFuzzObject<TimeManager>());
        if (GetPhysicsManagerPtr() == nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kPhysicsManager, NewFuzzObject<PhysicsManager>());
            GetPhysicsManagerPtr()->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        return *GetPhysicsManagerPtr();
    }

    template<class T>
    PPtr<T> Fixed(const PPtr<T>& stored)
    {
        const int id = stored.GetInstanceID();
        return id >= 1 && id <= 4 ? PPtr<T>(Scene().colliders[id - 1]) : stored;
    }

    void MapReferences(Cloth& cloth)
    {
        dynamic_array<ClothSphereColliderPair> spheres(kMemTempAlloc);
        spheres.assign(cloth.GetSphereColliders().begin(), cloth.GetSphereColliders().end());
        for (ClothSphereColliderPair& pair : spheres)
            pair = ClothSphereColliderPair(Fixed(pair.first), Fixed(pair.second));
        cloth.SetSphereColliders(spheres);
        dynamic_array<PPtr<CapsuleCollider>> capsules(kMemTempAlloc);
        capsules.assign(cloth.GetCapsuleColliders().begin(), cloth.GetCapsuleColliders().end());
        for (PPtr<CapsuleCollider>& capsule : capsules)
            capsule = Fixed(capsule);
        cloth.SetCapsuleColliders(capsules);
    }

    void CheckFinite(const Vector3f& v)
    {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            abort();
    }

    void CheckCloth(const Cloth& cloth)
    {
        for (const Vector3f& v : cloth.GetVertices())
            CheckFinite(v);
        for (const Vector3f& n : cloth.GetNormals())
            CheckFinite(n);
        korvipx::PxCloth* kit = cloth.GetPxCloth();
        if (kit == nullptr)
            return;
        if (korvipx::PxClothParticleData* data = kit->lockParticleData())
        {
            for (korvipx::PxU32 i = 0; i < kit->getNbParticles(); i++)
                if (!data->particles[i].pos.isFinite())
                    abort();
            data->unlock();
        }
    }

    void CheckDrawn(const SkinnedMeshRenderer& renderer)
    {
        // Positions and normals, as the renderer skins a cloth's mesh.
        const dynamic_array<uint8_t>& bytes = renderer.GetClothVertices();
        const size_t floats = bytes.size() / sizeof(float);
        for (size_t i = 0; i < floats; i++)
        {
            float f;
            memcpy(&f, bytes.data() + i * sizeof f, sizeof f);
            if (!std::isfinite(f))
                abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr &&
                                  (InitializeMeshVertexFormatManager(), SkinnedMeshRenderer::InitializeClass(),
                                   GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), true);
    if (!s_Started)
        return 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<Cloth>()))
        return 0;
    const bool safe = input.Safe();
    const bool swapMesh = (input.mode & 4) != 0;
    const bool fadeOut = (input.mode & 8) != 0;
    const FixedScene& scene = Scene();
    PhysicsManager& manager = SteppingManager();

    // Read before it joins the game object: the stored form carries the
    // component's own game-object reference, which joining sets.
    Cloth* cloth = NewFuzzObject<Cloth>();
    FuzzReadObject(*cloth, input.bytes, *input.tree, safe, input.swap);
    MapReferences(*cloth);
    GameObject& gameObject = CreateGameObject("Flag", "Transform", "SkinnedMeshRenderer", nullptr);
    SkinnedMeshRenderer& renderer = *gameObject.QueryComponent<SkinnedMeshRenderer>();
    renderer.SetMesh(scene.grid);
    renderer.BecameVisible();
    GameObject::AddComponentInternal(gameObject, *cloth);
    cloth->AwakeFromLoad(kDidLoadFromDisk);
    CheckCloth(*cloth);

    for (int frame = 0; frame < 4; frame++)
    {
        GetTimeManager().SetDeltaTimeHack(1.0f / 60.0f);
        if (frame == 1 && swapMesh)
            renderer.SetMesh(scene.smallGrid);
        if (frame == 2 && fadeOut)
            cloth->SetEnabledFading(false, 0.0f);
        if (cloth->GetEnabled())
            cloth->LateUpdate();
        manager.SkinnedClothUpdate();
        CheckCloth(*cloth);
        CheckDrawn(renderer);
        if (cloth->GetPxCloth() != nullptr && cloth->GetCoefficients().size() != cloth->GetNumParticles())
            abort();
    }
    DestroyObjectHighLevel(&gameObject, true);
    return 0;
}
