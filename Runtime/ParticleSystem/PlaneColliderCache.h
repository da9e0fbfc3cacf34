#pragma once
// The collision module's cache of surfaces found by raycasts: each hit is
// kept as a plane under a key made from the particle's quantised position
// (cells cellSize wide and 4·cellSize tall) and the dominant axis and sign of
// its movement, so a later particle in the same cell moving the same way is
// collided against the plane instead of casting a ray.
//
// Positions come from the simulation and may be huge or NaN: cells are
// converted with saturation (NaN → 0), and a key that equals one of the
// hash map's two marker keys is treated as a miss and never stored. A cell
// size that is not a positive finite number disables the cache (every Find
// misses, every Replace is refused). Entries are never erased one by one;
// Clear empties the whole cache. Main thread or the owning system's job.
#include <cstdint>
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"

struct PlaneData
{
    Plane plane;
    int value0;
    int value1;
};

// The key of (position, direction) for the given cell size.
uint64_t ComputeHash(const Vector3f& position, const Vector3f& direction, float cellSize);

class PlaneColliderCache_dense_hashmap
{
public:
    PlaneColliderCache_dense_hashmap();
    ~PlaneColliderCache_dense_hashmap();
    PlaneColliderCache_dense_hashmap(const PlaneColliderCache_dense_hashmap&) = delete;
    PlaneColliderCache_dense_hashmap& operator=(const PlaneColliderCache_dense_hashmap&) = delete;

    // True with the stored plane and integers when present; outputs untouched otherwise.
    bool Find(const Vector3f& position, const Vector3f& direction, Plane& plane, int& value0, int& value1, float cellSize) const;
    // Stores (or overwrites) the entry; false when the key cannot be stored.
    bool Replace(const Vector3f& position, const Vector3f& direction, const Plane& plane, int value0, int value1, float cellSize);
    // Back to the initial bucket count, every entry gone.
    void Clear();
    size_t Size() const;

    static uint64_t EmptyKey();
    static uint64_t DeletedKey();

private:
    struct Map;
    Map* m_Map;  // kMemParticles, owned
};
