#pragma once
// Particle system tests: the engine's classes started once per process (the
// particle module among them), systems made on game objects in code, the
// automatic-seed generator seeded by the test and the update phases driven on
// the test's own frame delta. Every system a test made is destroyed at the
// end; the manager's list must then be empty.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "Testing/EngineTestSupport.h"

class ParticleSystemTest : public testing::Test
{
protected:
    static float& FrameDelta()
    {
        static float s_Delta = 0.02F;
        return s_Delta;
    }
    static float ReadFrameDelta() { return FrameDelta(); }

    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        ASSERT_NE(nullptr, gParticleSystemManager) << "the particle class is initialised";
        ASSERT_TRUE(gParticleSystemManager->activeEmitters.empty()) << "a test before left systems in the manager";
        gParticleSystemManager->random.SetSeed(1234);
        FrameDelta() = 0.02F;
        SetParticleFrameDeltaSourceForTests(&ReadFrameDelta);
    }
    void TearDown() override
    {
        for (GameObject* go : m_Objects)
            DestroyObjectHighLevel(go);
        m_Objects.clear();
        SetParticleFrameDeltaSourceForTests(nullptr);
        gParticleSystemManager->updateJobsPending = false;
        gParticleSystemManager->geometryJobsFence = 0;
        EXPECT_TRUE(gParticleSystemManager->activeEmitters.empty()) << "destroyed systems leave the manager";
    }

    // A looping system with the given rate and lifetime, start speed 3, no
    // bursts, a fixed seed, not playing.
    ParticleSystem& Make(const char* name = "Particles", float rate = 10.0F, float lifetime = 2.0F)
    {
        GameObject& go = CreateGameObject(name, "Transform", "ParticleSystem", nullptr);
        m_Objects.push_back(&go);
        ParticleSystem& system = *go.QueryComponent<ParticleSystem>();
        system.SetRandomSeed(99);
        system.GetEmissionModule().data.rate.SetScalar(rate);
        system.GetInitialModule().startLifetime.SetScalar(lifetime);
        system.GetInitialModule().startSpeed.SetScalar(3.0F);
        return system;
    }

    static void Frame()
    {
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
    }

    static const dynamic_array<ParticleSystem*>& Active() { return gParticleSystemManager->activeEmitters; }

    std::vector<GameObject*> m_Objects;
};
