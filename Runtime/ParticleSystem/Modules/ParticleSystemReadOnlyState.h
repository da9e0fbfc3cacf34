#pragma once
// The constant settings of a particle system: stored with the component
// (written flat at its level, not as a field of its own) and changed only by
// loading and by the script-facing setters.
#include <cstdint>
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"

enum ParticleSystemScalingMode
{
    kParticleScalingHierarchy = 0,
    kParticleScalingLocal = 1,
    kParticleScalingShape = 2
};

struct ParticleSystemReadOnlyState
{
    MinMaxCurve startDelay{0.0F};
    float lengthInSec = 5.0F;
    float speed = 1.0F;
    uint32_t randomSeed = 0;
    bool autoRandomSeed = true;
    bool looping = true;
    bool prewarm = false;
    bool playOnAwake = true;
    // True: particles live in the system's local space.
    bool moveWithTransform = true;
    int32_t scalingMode = kParticleScalingLocal;

    // Clamps in this order: the duration to [0.1, 100000], the start delay's
    // scalar to at least 0, the speed to at least 0, then the prewarm rule
    // (only looping systems prewarm, and a prewarmed one has no start delay).
    // Non-finite values take the defaults.
    void CheckConsistency();
    // time ÷ duration; 0 for a duration that is not a positive finite
    // number, which would make every normalised time NaN or infinite.
    float NormalizedTime(float time) const;

    static const char* GetTypeString() { return "ParticleSystemReadOnlyState"; }
    // Written flat into the particle system's own form, whose version the
    // old-form rules below read.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(lengthInSec, "lengthInSec");
        // Up to the first form the start delay was a plain number.
        const bool oldForm = transfer.IsVersionSmallerOrEqual(1);
        if (oldForm)
        {
            float delay = startDelay.GetScalar();
            transfer.Transfer(delay, "startDelay");
            startDelay.SetScalar(delay);
        }
        else
            transfer.Transfer(startDelay, "startDelay");
        transfer.Transfer(speed, "speed");
        transfer.Transfer(looping, "looping");
        transfer.Transfer(prewarm, "prewarm");
        transfer.Transfer(playOnAwake, "playOnAwake");
        transfer.Transfer(moveWithTransform, "moveWithTransform");
        transfer.Transfer(autoRandomSeed, "autoRandomSeed");
        transfer.Align();
        if (oldForm)
            scalingMode = kParticleScalingShape;
        else
            transfer.Transfer(scalingMode, "scalingMode");
        int32_t seed = int32_t(randomSeed);
        transfer.Transfer(seed, "randomSeed");
        randomSeed = uint32_t(seed);
        // Forms up to the third had no automatic-seed flag of their own: a
        // seed of 0 meant an automatic one.
        if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(3))
            autoRandomSeed = seed == 0;
    }
};
