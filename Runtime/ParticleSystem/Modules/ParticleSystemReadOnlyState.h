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

    // Stored values are kept as read, whatever they are.
    void CheckConsistency();
    // time ÷ duration; 0 for a duration that is not a positive finite
    // number, which would make every normalised time NaN or infinite.
    float NormalizedTime(float time) const;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(lengthInSec, "lengthInSec");
        transfer.Transfer(startDelay, "startDelay");
        transfer.Transfer(speed, "speed");
        transfer.Transfer(looping, "looping");
        transfer.Transfer(prewarm, "prewarm");
        transfer.Transfer(playOnAwake, "playOnAwake");
        transfer.Transfer(moveWithTransform, "moveWithTransform");
        transfer.Transfer(autoRandomSeed, "autoRandomSeed");
        transfer.Align();
        transfer.Transfer(scalingMode, "scalingMode");
        int32_t seed = int32_t(randomSeed);
        transfer.Transfer(seed, "randomSeed");
        randomSeed = uint32_t(seed);
    }
};
