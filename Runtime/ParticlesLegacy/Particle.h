#pragma once
// The records of the legacy particle components: one live particle as the
// emitter keeps it, the form scripts exchange (angles in degrees, colour as
// floats), and the per-emitter record its animator, collider and renderer
// read and write. Main thread only.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// The most particles one emitter holds on any path (rate emission, explicit
// emission, script writes): 4 vertices each stay within one quad chunk of
// 16-bit indices (65,000 vertices).
enum { kMaxLegacyParticles = 16250 };

// Meta flags of the stored fields (the type trees keep them).
enum { kLegacyParticleHideInEditorMetaFlag = 1, kLegacyParticleNotEditableMetaFlag = 2048 };
// Scripts and stored settings give angles in degrees, particles keep radians.
const float kLegacyParticleDegreesToRadians = 2.0F * 3.14159265358979F / 360.0F;
const float kLegacyParticleRadiansToDegrees = 0.5F / 3.14159265358979F * 360.0F;

struct Particle
{
    Vector3f position;        // world space, or the emitter's space in local simulation
    Vector3f velocity;        // units per second, same space
    float size;               // full quad width
    float rotation;           // radians
    float angularVelocity;    // radians per second
    float energy;             // seconds of life left; dead at 0
    float startEnergy;        // life at birth
    ColorRGBA32 color;
};

// The script side's "Particle" element: 15 floats, no references, so arrays
// of it are copied as plain memory.
struct SimpleParticle
{
    Vector3f position;
    Vector3f velocity;
    float size;
    float rotation;           // degrees
    float angularVelocity;    // degrees per second
    float energy;
    float startEnergy;
    ColorRGBAf color;         // 0 .. 1 per channel
};
static_assert(sizeof(SimpleParticle) == 60, "scripts see the particle as 15 floats");

// Particles live in one contiguous array; removal swaps the last one in.
typedef dynamic_array<Particle, 16> ParticleArray;

struct PrivateParticleInfo
{
    MinMaxAABB aabb;                       // particle positions, in particle space
    float maxEmitterParticleSize = 0.0F;   // the emitter's maxSize this frame
    float maxParticleSize = 0.0F;          // the largest size a particle reaches
    float maxEnergy = 0.0F;                // the emitter's maxEnergy in 0 .. 1e20
    bool useWorldSpace = false;
    bool hadEverEmitted = false;           // emission was on during an update since activation
    bool isEmitting = false;               // emission on this frame
};

// Removes particle index by moving the last one into its slot.
inline void KillParticle(ParticleArray& particles, size_t index)
{
    particles[index] = particles[particles.size() - 1];
    particles.resize_uninitialized(particles.size() - 1);
}
