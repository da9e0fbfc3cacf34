#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include <cmath>

void ParticleSystemReadOnlyState::CheckConsistency()
{
    // Values are kept as stored; users of the duration guard their divisions
    // (NormalizedTime).
}

float ParticleSystemReadOnlyState::NormalizedTime(float time) const
{
    if (!(lengthInSec > 0.0F) || !std::isfinite(lengthInSec))
        return 0.0F;
    return time / lengthInSec;
}
