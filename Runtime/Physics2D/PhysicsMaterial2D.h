#pragma once
// PhysicsMaterial2D (class 62): the friction and bounciness a 2D
// collider's fixtures take. Colliders read it when they build their
// fixtures; a change patches the fixtures of colliders built later only
// (existing fixtures keep what they were given). Main thread only.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class PhysicsMaterial2D : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicsMaterial2D, NamedObject, 62, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr float kDefaultFriction = 0.4f;
    static constexpr float kDefaultBounciness = 0.0f;
    static constexpr float kMaxValue = 100000.0f;

    PhysicsMaterial2D(const MemLabelId& label, ObjectCreationMode mode);
    ~PhysicsMaterial2D() override;

    void Reset() override;
    void CheckConsistency() override;

    float GetFriction() const { return m_Friction; }
    float GetBounciness() const { return m_Bounciness; }
    // Clamped to [0, 100000]; a non-finite value keeps the old one.
    void SetFriction(float friction);
    void SetBounciness(float bounciness);

private:
    float m_Friction;
    float m_Bounciness;
};
