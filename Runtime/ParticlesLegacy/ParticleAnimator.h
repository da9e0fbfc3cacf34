#pragma once
// ParticleAnimator (class 12): ages, colours, moves and grows the particles
// of the legacy emitter on its game object, called by the emitter each
// frame after emission; it can destroy its game object once the effect has
// finished (autodestruct). damping stays in 0 .. 1 after every transfer.
// Main thread only.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/ParticlesLegacy/Particle.h"

class ParticleAnimator : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(ParticleAnimator, Korvi::Component, 12, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kColorKeys = 5 };
    // autodestruct states: off; on with no particle seen yet; on, particles existed.
    enum { kAutodestructOff = 0, kAutodestructArmed = 1, kAutodestructSeenParticles = 2 };

    ParticleAnimator(const MemLabelId& label, ObjectCreationMode mode);
    ~ParticleAnimator() override;

    static void InitializeClass();
    static void CleanupClass();

    void UpdateAnimator(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime);
    void UpdateParticles(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime);
    bool WillAutoDestructIfNoParticles(const PrivateParticleInfo& info) const;

    void GetColorAnimation(ColorRGBAf out[kColorKeys]) const;
    void SetColorAnimation(const ColorRGBAf in[kColorKeys]);

    bool GetAutodestruct() const { return m_Autodestruct != kAutodestructOff; }
    void SetAutodestruct(bool on) { m_Autodestruct = on ? kAutodestructArmed : kAutodestructOff; }
    int GetAutodestructState() const { return m_Autodestruct; }

    Vector3f worldRotationAxis = Vector3f::zero;
    Vector3f localRotationAxis = Vector3f::zero;
    Vector3f rndForce = Vector3f::zero;
    Vector3f force = Vector3f::zero;
    float damping = 1.0F;
    float sizeGrow = 0.0F;
    ColorRGBA32 colorAnimation[kColorKeys];
    bool doesAnimateColor = true;
    bool stopSimulation = false;

private:
    int32_t m_Autodestruct = kAutodestructOff;
};

// Blends two colours (as little-endian words r, g, b, a) by w / 256, two
// channels per multiply.
uint32_t BlendLegacyParticleColor(uint32_t a, uint32_t b, uint32_t w);

void RegisterClass_ParticleAnimator();
