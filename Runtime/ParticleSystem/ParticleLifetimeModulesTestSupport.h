#pragma once
// A small particle set for the module tests: n particles at rest at the
// origin, each with its own seed, one age and one lifetime, white, size 1,
// with a read-only state (local simulation unless a test changes it) and a
// run-time state whose matrices are the identity. Channels a module needs
// are switched on by the test (SetUses…). The wind cache a test fills is
// its own array: the set lets go of it before the state frees its cache.
#include <gtest/gtest.h>
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

struct ParticleSet
{
    explicit ParticleSet(size_t n, float agePercent = 50.0F, float lifetime = 2.0F)
    {
        particles.array_resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            particles.position.assign(i, Vector3f::zero);
            particles.velocity.assign(i, Vector3f::zero);
            particles.animatedVelocity.assign(i, Vector3f::zero);
            particles.rotation[2][i] = 0.0F;
            particles.size[0][i] = 1.0F;
            particles.color[i] = ColorRGBA32(255, 255, 255, 255);
            particles.randomSeed[i] = uint32_t(i) * 2654435761u + 12345u;
            particles.agePercent[i] = agePercent;
            particles.invStartLifetime[i] = 1.0F / lifetime;
        }
        state.localToWorld = Matrix4x4f::identity;
        state.worldToLocal = Matrix4x4f::identity;
    }
    ~ParticleSet()
    {
        if (ownsNoWindCache)
            state.windCache = nullptr;
    }
    size_t size() const { return particles.array_size(); }
    // Each particle's speed (velocity plus animated velocity).
    void SetVelocity(const Vector3f& v)
    {
        for (size_t i = 0; i < size(); ++i)
            particles.velocity.assign(i, v);
    }

    ParticleSystemParticles particles;
    ParticleSystemReadOnlyState readOnly;
    ParticleSystemState state;
    bool ownsNoWindCache = true;
};

inline void ExpectVectorNear(const Vector3f& expected, const Vector3f& actual, float tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}
