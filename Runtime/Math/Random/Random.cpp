/*
 * Turns uniform draws into directions and rotations. Each draw has its own statement, which fixes
 * their order; as arguments of one call their order would be unspecified.
 */
#include "Runtime/Math/Random/Random.h"
#include <cmath>

Vector3f RandomUnitVector(Rand& rand)
{
    // Equal steps in z cut equal areas from a sphere, so a uniform z favours no latitude.
    const float z = RangedRandom(rand, -1.0F, 1.0F);
    const float angle = RangedRandom(rand, 0.0F, kRandomTwoPi);
    // The circle's radius at that height: z = 0.6 gives 0.8.
    const float r = std::sqrt(1.0F - z * z);
    return Vector3f(r * std::cos(angle), r * std::sin(angle), z);
}

// The same rotation with w >= 0 (q and -q rotate alike).
static Quaternionf WithNonNegativeW(const Quaternionf& q)
{
    return q.w < 0.0F ? -q : q;
}

Quaternionf RandomQuaternion(Rand& rand)
{
    const float x = RangedRandom(rand, -1.0F, 1.0F);
    const float y = RangedRandom(rand, -1.0F, 1.0F);
    const float z = RangedRandom(rand, -1.0F, 1.0F);
    const float w = RangedRandom(rand, -1.0F, 1.0F);
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length < Vector3f::epsilon)
        return Quaternionf::identity();
    return WithNonNegativeW(Quaternionf(x / length, y / length, z / length, w / length));
}

Quaternionf RandomQuaternionUniformDistribution(Rand& rand)
{
    const float u = RangedRandom(rand, 0.0F, 1.0F);
    const float a1 = RangedRandom(rand, 0.0F, kRandomTwoPi);
    const float a2 = RangedRandom(rand, 0.0F, kRandomTwoPi);
    // The squares sum to (1 - u) + u, so the result has unit length without normalizing.
    const float s1 = std::sqrt(1.0F - u);
    const float s2 = std::sqrt(u);
    return WithNonNegativeW(Quaternionf(s1 * std::sin(a1), s1 * std::cos(a1), s2 * std::sin(a2), s2 * std::cos(a2)));
}
