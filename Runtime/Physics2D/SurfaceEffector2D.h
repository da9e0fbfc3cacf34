#pragma once
// SurfaceEffector2D (class 252): the surface of its colliders moves like a
// conveyor belt, driving every dynamic body in contact along the surface
// tangent towards a target speed, once per recorded contact and fixed step.
#include "Runtime/Physics2D/Effector2D.h"

class SurfaceEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(SurfaceEffector2D, Effector2D, 252, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    SurfaceEffector2D(const MemLabelId& label, ObjectCreationMode mode);
    ~SurfaceEffector2D() override;

    void Reset() override;
    void CheckConsistency() override;

    void BeginContactCallback(EffectorContact& contact) override;
    void PreSolveContactCallback(EffectorContact&) override {}
    void ContactUpdateCallback(float deltaTime) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return false; }
    bool DesignedForNonTrigger() const override { return true; }

    // The recorded contacts take the mixed or zero friction and bounce now.
    void UpdateFrictionBounceContacts();

    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed);
    float GetSpeedVariation() const { return m_SpeedVariation; }
    void SetSpeedVariation(float variation);
    float GetForceScale() const { return m_ForceScale; }
    void SetForceScale(float scale);
    bool GetUseContactForce() const { return m_UseContactForce; }
    void SetUseContactForce(bool use) { m_UseContactForce = use; }
    bool GetUseFriction() const { return m_UseFriction; }
    void SetUseFriction(bool use);
    bool GetUseBounce() const { return m_UseBounce; }
    void SetUseBounce(bool use);

private:
    float m_Speed;
    float m_SpeedVariation;
    float m_ForceScale;
    bool m_UseContactForce;
    bool m_UseFriction;
    bool m_UseBounce;
};
