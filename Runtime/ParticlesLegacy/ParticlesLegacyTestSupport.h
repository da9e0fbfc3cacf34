#pragma once
// Legacy particle tests: the engine's classes started once per process, the
// components made on game objects in code, the four generators reseeded and
// the frame delta the emitters read set by the test, and a world of planes
// the raycast interface answers from. Quads go to a recording dynamic
// vertex buffer (Testing/RecordingDynamicVBO.h). Every game object a test
// made is destroyed at the end; the active-emitter list must then be empty.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/RecordingDynamicVBO.h"

class ParticlesLegacyTest : public testing::Test
{
protected:
    static float& Delta()
    {
        static float s_Delta = 0.02F;
        return s_Delta;
    }
    static float ReadDelta() { return Delta(); }

    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        // Built after every class (a test's recorder too) registered its handlers.
        static const bool s_Handlers = (GameObject::InitializeMessageHandlers(), true);
        (void)s_Handlers;
        ASSERT_TRUE(gActiveEmitters.empty()) << "a test before left emitters active";
        gEllipsoidEmitterRand.SetSeed(3);
        gMeshParticleEmitterRand.SetSeed(4);
        gParticleAnimatorRand.SetSeed(2);
        gParticleEmitterRand.SetSeed(5);
        Delta() = 0.02F;
        SetLegacyParticleFrameDeltaSourceForTests(&ReadDelta);
    }
    void TearDown() override
    {
        // By instance ID: a test (or an animator) may have destroyed some.
        for (int id : m_ObjectIDs)
            if (GameObject* go = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(id)))
                DestroyObjectHighLevel(go);
        m_ObjectIDs.clear();
        SetLegacyParticleFrameDeltaSourceForTests(nullptr);
        EXPECT_TRUE(gActiveEmitters.empty()) << "destroyed emitters leave the active list";
    }

    // A game object with a transform and the named components (null-ended).
    template<class... Names>
    GameObject& Make(const char* name, Names... components)
    {
        GameObject& go = CreateGameObject(name, "Transform", components..., nullptr);
        m_ObjectIDs.push_back(go.GetInstanceID());
        return go;
    }
    // An ellipsoid emitter of a point (ellipsoid 0), no start velocity.
    EllipsoidParticleEmitter& MakeEmitter(const char* name = "Emitter", float rate = 10.0F, float energy = 1.0F)
    {
        EllipsoidParticleEmitter& e = *Make(name, "EllipsoidParticleEmitter").template QueryComponent<EllipsoidParticleEmitter>();
        e.m_Ellipsoid = Vector3f::zero;
        e.SetMinEmission(rate);
        e.SetMaxEmission(rate);
        e.SetMinEnergy(energy);
        e.SetMaxEnergy(energy);
        return e;
    }
    static void Frame(float dt)
    {
        Delta() = dt;
        ParticleEmitter::UpdateAllParticleSystems(dt);
    }
    // Runs the delayed calls that are due (an animator's destruction).
    static void RunDueDelayedCalls() { GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFrame); }
    // A time manager and a delayed-call manager for the test's life, where
    // the process has none.
    struct DelayedCalls
    {
        Object* made[2] = {nullptr, nullptr};
        DelayedCalls()
        {
            const int slots[2] = {ManagerContext::kTimeManager, ManagerContext::kDelayedCallManager};
            const int classes[2] = {5, 98};
            for (int i = 0; i < 2; ++i)
                if (GetManagerPtrFromContext(slots[i]) == nullptr)
                {
                    made[i] = Object::Produce(classes[i], 0, kMemBaseObject, kCreateObjectDefault);
                    SetManagerPtrInContext(slots[i], made[i]);
                }
        }
        ~DelayedCalls()
        {
            for (int i = 1; i >= 0; --i)
                if (made[i] != nullptr)
                    DestroySingleObject(made[i]);
        }
    };
public:
    // A particle at p moving with v, full life e.
    static Particle P(const Vector3f& p, const Vector3f& v = Vector3f::zero, float e = 1.0F, float size = 1.0F)
    {
        Particle out;
        std::memset(&out, 0, sizeof(out));
        out.position = p;
        out.velocity = v;
        out.energy = e;
        out.startEnergy = e;
        out.size = size;
        out.color = ColorRGBA32(255, 255, 255, 255);
        return out;
    }

protected:
    std::vector<int> m_ObjectIDs;
};

// The world as horizontal or vertical planes (point, outward unit normal),
// each owned by a game object; installed as the raycast interface for the
// fixture's life. Hits are the plane crossings within the distance, from
// the front side.
class PlaneWorldRaycast : public IRaycast
{
public:
    struct Plane
    {
        Vector3f point, normal;
        GameObject* owner;
        uint32_t layer;
    };
    std::vector<Plane> planes;
    int casts = 0;

    PlaneWorldRaycast() : m_Previous(GetRaycastInterface()) { SetRaycastInterface(this); }
    ~PlaneWorldRaycast() override { SetRaycastInterface(m_Previous); }

    int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, uint32_t, bool, int, int, bool) override { return 0; }
    void BatchOverlap(dynamic_array<BatchedOverlap>&, Collider* const*, int) override {}
    bool Raycast(const Ray& ray, float maxDistance, int layerMask, int, RaycastHit& hit) override
    {
        ++casts;
        float best = maxDistance;
        bool found = false;
        for (size_t i = 0; i < planes.size(); ++i)
        {
            const Plane& plane = planes[i];
            if ((uint32_t(layerMask) & (1u << plane.layer)) == 0)
                continue;
            const float facing = Dot(ray.GetDirection(), plane.normal);
            if (facing >= 0.0F)
                continue;
            const float t = Dot(plane.point - ray.GetOrigin(), plane.normal) / facing;
            if (t < 0.0F || t > best)
                continue;
            best = t;
            found = true;
            hit.point = ray.GetPoint(t);
            hit.normal = plane.normal;
            hit.distance = t;
            hit.faceID = uint32_t(i);
        }
        return found;
    }
    void RaycastAll(const Ray&, float, int, int, dynamic_array<RaycastHit>&) override {}
    GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) override { return planes[hit.faceID].owner; }

private:
    IRaycast* m_Previous;
};
