#pragma once
// The script-facing particle: 30 consecutive 32-bit words in a fixed order,
// the same on every host, because scripts copy arrays of it in and out of a
// system's structure-of-arrays storage (ParticleSystemParticles) as plain
// memory.
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

struct ParticleSystemParticle
{
    Vector3f position;          // words 0-2
    Vector3f velocity;          // 3-5
    Vector3f animatedVelocity;  // 6-8
    Vector3f initialVelocity;   // 9-11
    Vector3f axisOfRotation;    // 12-14
    Vector3f rotation;          // 15-17, radians
    Vector3f angularVelocity;   // 18-20, radians per second
    Vector3f startSize;         // 21-23
    ColorRGBA32 color;          // 24
    uint32_t randomSeed;        // 25
    float remainingLifetime;    // 26
    float startLifetime;        // 27
    float emitAccumulator[2];   // 28-29
};
static_assert(sizeof(ParticleSystemParticle) == 120, "scripts copy particles as 30 words");

// A script's emission template: the particle, then which of its values the
// script supplies (the initial module fills the others,
// InitialModule::StartExternal) and whether the shape module still moves a
// supplied position. Scripts pass it by reference: the particle's 120 bytes,
// then the ten flag bytes.
struct ParticleSystemEmitParams
{
    ParticleSystemParticle particle = {};
    bool positionSet = false;
    bool velocitySet = false;
    bool axisOfRotationSet = false;
    bool rotationSet = false;
    bool angularVelocitySet = false;
    bool startSizeSet = false;
    bool startColorSet = false;
    bool randomSeedSet = false;
    bool startLifetimeSet = false;
    bool applyShapeToPosition = false;
};
static_assert(offsetof(ParticleSystemEmitParams, positionSet) == 120 && offsetof(ParticleSystemEmitParams, applyShapeToPosition) == 129,
              "scripts pass the flags as the ten bytes after the particle");
