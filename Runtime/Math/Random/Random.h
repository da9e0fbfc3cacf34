#pragma once
// Directions and rotations drawn from a Rand. The draws happen in a fixed
// order, so a seeded generator always gives the same results (up to the
// platform's sine, cosine and square root).
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector3.h"

// 2 pi as the float the draws use.
const float kRandomTwoPi = 6.2831855F;

// A point on the unit sphere: z in -1..1, then an angle around z.
Vector3f RandomUnitVector(Rand& rand);
// Four components in -1..1, normalized (identity when too short), w >= 0.
Quaternionf RandomQuaternion(Rand& rand);
// A rotation uniform over all rotations, w >= 0.
Quaternionf RandomQuaternionUniformDistribution(Rand& rand);
