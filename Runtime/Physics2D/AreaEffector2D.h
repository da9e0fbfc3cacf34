/*
 * Declares an effector that acts through the per-step contact update alone. The begin and
 * pre-solve callbacks are empty, UseContactUpdate answers true, and the force and damping are left
 * to ContactUpdateCallback. The settings it stores are reached through plain getters; the float
 * setters are defined out of line, while the force target and the global-angle flag are stored
 * directly.
 */
#pragma once
// AreaEffector2D (class 249): pushes every dynamic body touching its
// colliders with a force of a given angle and magnitude, once per body and
// fixed step, and damps the body while it stays inside.
#include "Runtime/Physics2D/Effector2D.h"

class AreaEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(AreaEffector2D, Effector2D, 249, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };

    AreaEffector2D(const MemLabelId& label, ObjectCreationMode mode);
    ~AreaEffector2D() override;

    static void InitializeClass();
    void Reset() override;
    void CheckConsistency() override;

    // Contact begin and pre-solve change nothing, so entering a collider has no effect until the
    // next ContactUpdateCallback.
    void BeginContactCallback(EffectorContact&) override {}
    void PreSolveContactCallback(EffectorContact&) override {}
    void ContactUpdateCallback(float deltaTime) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return true; }
    bool DesignedForNonTrigger() const override { return false; }

    float GetForceAngle() const { return m_ForceAngle; }
    void SetForceAngle(float angle);
    float GetForceMagnitude() const { return m_ForceMagnitude; }
    void SetForceMagnitude(float magnitude);
    float GetForceVariation() const { return m_ForceVariation; }
    void SetForceVariation(float variation);
    float GetDrag() const { return m_Drag; }
    void SetDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    int GetForceTarget() const { return m_ForceTarget; }
    // Stored in eight bits, so a value reads back unchanged only from 0 to 255; 256 would come
    // back as 0.
    void SetForceTarget(int target) { m_ForceTarget = static_cast<uint8_t>(target); }
    bool GetUseGlobalAngle() const { return m_UseGlobalAngle; }
    void SetUseGlobalAngle(bool global) { m_UseGlobalAngle = global; }

private:
    float m_ForceAngle;
    float m_ForceMagnitude;
    float m_ForceVariation;
    float m_Drag;
    float m_AngularDrag;
    uint8_t m_ForceTarget;
    bool m_UseGlobalAngle;
};
