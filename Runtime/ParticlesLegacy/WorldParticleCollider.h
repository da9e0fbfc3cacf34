#pragma once
// WorldParticleCollider (class 76): the particles of the legacy emitter on
// its game object bounce off the 3D physics world. One ray per moving
// particle along the distance it just travelled; a hit puts the particle
// back on the surface with its velocity reflected and scaled, costs it
// life and may kill it. "OnParticleCollision" messages are sent after the
// pass over the particles (a handler may change or destroy the emitter),
// in the order and number of the hits. Without 3D physics it does nothing.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/ParticlesLegacy/Particle.h"
#include "Runtime/Utilities/BitField.h"

class WorldParticleCollider : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(WorldParticleCollider, Korvi::Component, 76, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    WorldParticleCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~WorldParticleCollider() override;

    void Reset() override;
    void UpdateParticleCollider(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime);

    float m_MinKillVelocity = 0.0F;
    float m_BounceFactor = 0.5F;
    float m_CollisionEnergyLoss = 0.0F;
    BitField m_CollidesWith = BitField(0xFFFFFFFFu);
    bool m_SendCollisionMessage = false;

private:
    // The game objects hit this frame, by instance ID, in hit order.
    dynamic_array<int> m_HitObjects;
};

void RegisterClass_WorldParticleCollider();
