/*
 * Advances the live particles of one emitter by a time step and decides when the finished effect
 * destroys its game object. UpdateAnimator is the entry: it handles the empty case, tracks the
 * autodestruct state, resets the bounds and then lets UpdateParticles age, colour, move and grow
 * the particles while it rebuilds those bounds. Random forces come from the shared
 * gParticleAnimatorRand, which is reseeded on a single scene load.
 */
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    // A delayed destruction that is already due.
    const float kDestroyNow = -100.0F;
    // Each mask keeps two channels with an empty byte between them, which gives a product with an
    // 8-bit weight room to grow.
    const uint32_t kLowMask = 0x00FF00FFu;
    const uint32_t kHighMask = 0xFF00FF00u;

    void ResetAnimatorRand() { gParticleAnimatorRand.SetSeed(2); }

    uint32_t ToWord(const ColorRGBA32& c)
    {
        uint32_t w;
        std::memcpy(&w, &c, sizeof(w));
        return w;
    }
    ColorRGBA32 FromWord(uint32_t w)
    {
        ColorRGBA32 c;
        std::memcpy(&c, &w, sizeof(c));
        return c;
    }

    void ClampDamping(float& damping)
    {
        // Written so that NaN fails the first test and becomes 0.
        damping = damping > 0.0F ? (damping < 1.0F ? damping : 1.0F) : 0.0F;
    }
}

// Differences may wrap below zero; unsigned arithmetic and the final mask still give the right
// byte. For one channel with a = 200, b = 100 and w = 128, the result is 150. The high pair is
// shifted down before the multiply, and the missing shift afterwards puts it back in place. A
// weight of 255 stops just short of b: from 0 to 255 it gives 254.
uint32_t BlendLegacyParticleColor(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t low = ((a & kLowMask) + ((((b & kLowMask) - (a & kLowMask)) * w) >> 8)) & kLowMask;
    const uint32_t high = ((a & kHighMask) + ((((b >> 8) & kLowMask) - ((a >> 8) & kLowMask)) * w)) & kHighMask;
    return low | high;
}

ParticleAnimator::ParticleAnimator(const MemLabelId& label, ObjectCreationMode mode) : Super(label, mode)
{
    // White that fades in to full alpha at the middle key and out again.
    const uint8_t alphas[kColorKeys] = { 10, 180, 255, 180, 10 };
    for (int i = 0; i < kColorKeys; ++i)
        colorAnimation[i] = ColorRGBA32(255, 255, 255, alphas[i]);
}

ParticleAnimator::~ParticleAnimator()
{
}

void ParticleAnimator::InitializeClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Register(&ResetAnimatorRand);
}

void ParticleAnimator::CleanupClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Unregister(&ResetAnimatorRand);
}

template<class TransferFunction>
void ParticleAnimator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(doesAnimateColor, "Does Animate Color?");
    transfer.Align();
    static const char* const kColorNames[kColorKeys] = {
        "colorAnimation[0]", "colorAnimation[1]", "colorAnimation[2]", "colorAnimation[3]", "colorAnimation[4]"
    };
    for (int i = 0; i < kColorKeys; ++i)
        transfer.Transfer(colorAnimation[i], kColorNames[i], kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(worldRotationAxis, "worldRotationAxis");
    transfer.Transfer(localRotationAxis, "localRotationAxis");
    transfer.Transfer(sizeGrow, "sizeGrow", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(rndForce, "rndForce", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(force, "force", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(damping, "damping", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(stopSimulation, "stopSimulation", kLegacyParticleHideInEditorMetaFlag);
    // Only on or off is stored. Reading "on" keeps a state that is already on, so an animator that
    // has seen particles does not fall back to armed.
    bool autodestruct = m_Autodestruct != kAutodestructOff;
    transfer.Transfer(autodestruct, "autodestruct");
    if (transfer.IsReading())
    {
        if (!autodestruct)
            m_Autodestruct = kAutodestructOff;
        else if (m_Autodestruct == kAutodestructOff)
            m_Autodestruct = kAutodestructArmed;
    }
    ClampDamping(damping);
}

IMPLEMENT_OBJECT_SERIALIZE(ParticleAnimator)

bool ParticleAnimator::WillAutoDestructIfNoParticles(const PrivateParticleInfo& info) const
{
    if (m_Autodestruct == kAutodestructOff || !IsWorldPlaying())
        return false;
    // Once particles have existed, an empty array is enough. Before that, emission must have run
    // and be off now, or an effect that has yet to start would be destroyed.
    return m_Autodestruct == kAutodestructSeenParticles || (info.hadEverEmitted && !info.isEmitting);
}

void ParticleAnimator::UpdateAnimator(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime)
{
    if (particles.empty())
    {
        if (WillAutoDestructIfNoParticles(info))
            DestroyObjectDelayed(GetGameObjectPtr(), kDestroyNow);
        return;
    }
    // Comes before the stopSimulation test, so particles count as seen even while the simulation
    // is stopped.
    if (m_Autodestruct == kAutodestructArmed)
        m_Autodestruct = kAutodestructSeenParticles;
    if (stopSimulation)
        return;
    // UpdateParticles only widens the bounds it is given, so last frame's must be cleared first.
    info.aabb.Init();
    UpdateParticles(particles, info, deltaTime);
    // An upper limit from growth over the longest life: sizeGrow 0.5 and maxEnergy 2 give 2.25
    // times the emitted size. Shrinking particles are largest at birth.
    info.maxParticleSize = sizeGrow >= 0.0F ? info.maxEmitterParticleSize * std::pow(1.0F + sizeGrow, info.maxEnergy)
                                            : info.maxEmitterParticleSize;
}

void ParticleAnimator::UpdateParticles(ParticleArray& particles, PrivateParticleInfo& info, float dt)
{
    const Vector3f forceStep = force * dt;
    Transform& transform = GetGameObject().GetComponentTransform();
    // Both axes are summed in the space the particles are simulated in.
    const Vector3f axis = info.useWorldSpace ? worldRotationAxis + transform.TransformDirection(localRotationAxis)
                                             : localRotationAxis + transform.InverseTransformDirection(worldRotationAxis);
    const Vector3f axisStep = axis * dt;
    // Powers of dt make damping and growth independent of the frame rate: damping 0.25 over 0.5
    // seconds gives 0.5, and two such steps give 0.25.
    const float dampFactor = std::pow(damping, dt);
    const float growFactor = std::pow(1.0F + sizeGrow, dt);
    const Vector3f rndStep = rndForce * dt;
    uint32_t keys[kColorKeys];
    // Reversed because t below falls with the remaining energy: a new particle is near keys[4],
    // which is colorAnimation[0].
    for (int i = 0; i < kColorKeys; ++i)
        keys[i] = ToWord(colorAnimation[kColorKeys - 1 - i]);
    // The generator works on a copy in the loop and is written back after:
    // the colour's byte stores could alias the shared one's state as far as
    // the compiler knows, which would reload and store it for every draw.
    Rand rand = gParticleAnimatorRand;
    // The bounds grow in locals (one call per particle otherwise); the same
    // comparisons as MinMaxAABB::Encapsulate.
    Vector3f lo = info.aabb.GetMin(), hi = info.aabb.GetMax();

    size_t i = 0;
    while (i < particles.size())
    {
        Particle& p = particles[i];
        p.energy -= dt;
        // The negated test also removes NaN energy. The index stays, since the slot now holds the
        // former last particle, which has not been updated yet.
        if (!(p.energy > 0.0F))
        {
            KillParticle(particles, i);
            continue;
        }
        if (doesAnimateColor)
        {
            // With startEnergy 4 and energy 2.5, t is 2.5, so k = 2 and w = 128, halfway between
            // keys[2] and keys[3]. The upper limit keeps k at 3 or less, so that keys[k + 1]
            // exists.
            float t = p.energy * 4.0F / p.startEnergy;
            if (!(t <= 4.0F - 0.00001F))
                t = 4.0F - 0.00001F;
            else if (!(t >= 0.0F))
                t = 0.0F;
            // t lies in [0, 4) here (NaN included, by the tests above), so
            // the key and the weight (at most 255.5) convert directly.
            const int k = int(t);
            const uint32_t w = uint32_t((t - float(k)) * 255.0F + 0.5F);
            p.color = FromWord(BlendLegacyParticleColor(keys[k], keys[k + 1], w));
        }
        p.velocity *= dampFactor;
        p.velocity += forceStep;
        const float u1 = rand.GetFloat();
        const float u2 = rand.GetFloat();
        const float u3 = rand.GetFloat();
        // Each component equals rndStep * (1 - 2u), between -rndStep and +rndStep; u = 0.25 gives
        // half of rndStep.
        p.velocity += Vector3f((1.0F - u1) * rndStep.x - rndStep.x * u1, (1.0F - u2) * rndStep.y - rndStep.y * u2,
                               (1.0F - u3) * rndStep.z - rndStep.z * u3);
        // A small-angle turn around the axis, accurate only for short steps. The position below
        // then moves with the new velocity.
        p.velocity += Cross(axisStep, p.velocity);
        p.position += p.velocity * dt;
        p.size *= growFactor;
        for (int axis = 0; axis < 3; ++axis)
        {
            if (p.position[axis] < lo[axis])
                lo[axis] = p.position[axis];
            if (p.position[axis] > hi[axis])
                hi[axis] = p.position[axis];
        }
        p.rotation += p.angularVelocity * dt;
        ++i;
    }
    gParticleAnimatorRand = rand;
    // If every particle died, the bounds are still as Init left them.
    info.aabb = MinMaxAABB(lo, hi);
}

void ParticleAnimator::GetColorAnimation(ColorRGBAf out[kColorKeys]) const
{
    for (int i = 0; i < kColorKeys; ++i)
    {
        const ColorRGBA32& c = colorAnimation[i];
        out[i] = ColorRGBAf(c.r / 255.0F, c.g / 255.0F, c.b / 255.0F, c.a / 255.0F);
    }
}

void ParticleAnimator::SetColorAnimation(const ColorRGBAf in[kColorKeys])
{
    for (int i = 0; i < kColorKeys; ++i)
        colorAnimation[i] = ColorRGBA32(in[i]);
}

void RegisterClass_ParticleAnimator()
{
    RegisterInitializeClassCallback(ParticleAnimator::GetClassIDStatic(), &ParticleAnimator::RegisterClass,
                                    &ParticleAnimator::InitializeClass, nullptr, &ParticleAnimator::CleanupClass);
}
