/*
 * Repairs playback settings and turns a time into a share of the duration.
 */
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include <cfloat>
#include <cmath>
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Math/FloatConversion.h"

void ParticleSystemReadOnlyState::CheckConsistency()
{
    ParticleSettingClamp clamp("ParticleSystem");
    lengthInSec = clamp(lengthInSec, 0.1F, 100000.0F, 5.0F);
    startDelay.SetScalar(clamp(startDelay.GetScalar(), 0.0F, FLT_MAX, 0.0F));
    speed = clamp(speed, 0.0F, FLT_MAX, 1.0F);
    // A system that does not loop loses prewarm but keeps its start delay.
    if (!looping)
        prewarm = false;
    else if (prewarm)
    {
        startDelay.SetState(kMMCScalar);
        startDelay.SetScalar(0.0F);
    }
}

float ParticleSystemReadOnlyState::NormalizedTime(float time) const
{
    if (!(lengthInSec > 0.0F) || !std::isfinite(lengthInSec))
        return 0.0F;
    // Not clamped: a time of 7.5 with a duration of 5 gives 1.5.
    return time / lengthInSec;
}
