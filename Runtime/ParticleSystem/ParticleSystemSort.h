#pragma once
// Orders a system's particles for drawing, in their storage: farthest from
// the camera first (behind the camera last), or by age. The sort is by
// 8-byte records, then the storage is permuted in place along the cycles of
// the permutation, one particle swap per move.
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"

class ParticleSystemParticles;

enum ParticleSystemSortMode
{
    kParticleSortNone = 0,
    kParticleSortByDistance = 1,
    kParticleSortOldestInFront = 2,
    kParticleSortYoungestInFront = 3
};

struct ParticleSort
{
    uint32_t index;
    // A float's bits, compared as an unsigned integer (descending).
    uint32_t key;
};
static_assert(sizeof(ParticleSort) == 8, "a sort record is 8 bytes");

inline bool CompareValue(const ParticleSort& a, const ParticleSort& b)
{
    return a.key > b.key;
}

// Records of the count particles for the mode (none for kParticleSortNone).
void GenerateSortIndices(ParticleSort* out, const Matrix4x4f& simulationToCamera, const ParticleSystemParticles& particles, int mode);
// Sorts records descending by key: introsort with insertion sort below 16.
void IntroSortParticles(ParticleSort* records, size_t count);
// Sorts the storage by the mode; false when nothing had to move.
bool Sort(const Matrix4x4f& simulationToCamera, ParticleSystemParticles& particles, int mode);
