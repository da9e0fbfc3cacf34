#pragma once
// What the script class Random computes over the one script generator
// (GetScriptingRand); the binding rows call these. Main thread only.
#include "Runtime/Math/Random/Random.h"
#include "Runtime/Math/Vector2.h"

namespace RandomBindings
{
    // A point inside the unit sphere: a unit direction scaled by the cube root of a draw.
    Vector3f InsideUnitSphere();
    // A point inside the unit circle, written as the script's two-component vector.
    void GetRandomUnitCircle(Vector2f& output);
}
