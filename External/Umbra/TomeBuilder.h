#pragma once
// Makes tome bytes in the kit's stored form (see Umbra.h) from objects,
// clusters and gates: for tests, fuzz seeds and the build writer's demo
// scenes. A corruption damages one chosen part of the result, so tests and
// fuzzing can reach each of the loader's checks.
#include <cstdint>
#include <vector>
#include "External/Umbra/Umbra.h"

namespace Umbra
{
enum TomeCorruption
{
    kCorruptNone = 0,
    kCorruptMagic,
    kCorruptVersion,
    kCorruptSizeField,     // stated size one byte more than the bytes
    kCorruptTruncate,      // bytes cut short of the stated size
    kCorruptObjectOffset,  // the object section runs past the end
    kCorruptCountHuge,     // a gate count above the cap
    kCorruptGateCluster,   // a gate naming a cluster past the count
    kCorruptNaNBox,        // an object box with a NaN corner
    kCorruptInvertedBox,   // a cluster box with min > max
    kCorruptionCount
};

class TomeBuilder
{
public:
    int AddObject(uint32_t userID, const Vector3& min, const Vector3& max);
    int AddCluster(const Vector3& min, const Vector3& max);
    int AddGate(uint32_t userID, const Vector3& min, const Vector3& max, uint32_t clusterA, uint32_t clusterB);
    // The stored bytes; a corruption that needs a record the tome lacks
    // (a gate, an object, a cluster) adds one first.
    std::vector<uint8_t> Build(TomeCorruption corruption = kCorruptNone) const;

private:
    struct Box { Vector3 min, max; };
    struct Object { uint32_t userID; Box box; };
    struct Gate { uint32_t userID; Box box; uint32_t a, b; };
    std::vector<Object> m_Objects;
    std::vector<Box> m_Clusters;
    std::vector<Gate> m_Gates;
};
// A corridor of clusterCount cells along -z, each joined to the next by one
// gate, with a few objects spread along it, its gates stored in the order
// given: the data of the portal walk's cost cases. The camera of
// ChainCameraPosition (in cell 0, looking down the corridor through
// MakeTestCameraMatrix) sees every cell, as does one at the origin.
enum ChainOrder { kChainInOrder, kChainReversed, kChainShuffled };
std::vector<uint8_t> BuildChainTome(int clusterCount, ChainOrder order, int objectCount = 16);
Vector3 ChainCameraPosition();

// World to clip space (column-major, depth -1..1) of a square 90-degree
// camera at position looking down -z after turning yawDegrees about +y:
// the camera of tests and fixtures that look through a built tome.
Matrix4x4 MakeTestCameraMatrix(const Vector3& position, float yawDegrees = 0.0f);
} // namespace Umbra
