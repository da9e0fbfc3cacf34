/*
 * Draws random points inside the unit sphere and circle; each call advances the shared script
 * generator.
 */
#include "Runtime/Export/RandomBindings.h"
#include <cmath>

namespace RandomBindings
{
    Vector3f InsideUnitSphere()
    {
        Rand& rand = GetScriptingRand();
        const Vector3f direction = RandomUnitVector(rand);
        return direction * std::pow(rand.GetFloat(), 0.33333334F);
    }

    void GetRandomUnitCircle(Vector2f& output)
    {
        Rand& rand = GetScriptingRand();
        const float angle = RangedRandom(rand, 0.0F, kRandomTwoPi);
        // Area grows with the radius squared, so the square root stops points crowding the centre:
        // a draw of 0.25 gives radius 0.5.
        const float radius = std::pow(RangedRandom(rand, 0.0F, 1.0F), 0.5F);
        output = Vector2f(radius * std::cos(angle), radius * std::sin(angle));
    }
}
