#pragma once
// Normalising a direction that may have degenerated to nothing (a normal or
// tangent through a collapsing transform, the sum of opposing face normals).
#include "Runtime/Math/Vector3.h"

// The zero vector for lengths not above Vector3f::epsilon, where no
// direction is left to keep.
inline Vector3f NormalizeOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > Vector3f::epsilon ? v / length : Vector3f::zero;
}
