#pragma once
// PointEffector2D (class 250): attracts or repels every dynamic body
// touching its colliders along the line from a source point, with a force
// that can fall off with distance, and damps the body.
#include "Runtime/Physics2D/Effector2D.h"

// Fall-off with distance.
enum EffectorForceMode2D
{
    kEffectorForceConstant = 0,
    kEffectorForceInverseLinear = 1,
    kEffectorForceInverseSquared = 2
};

class PointEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(PointEffector2D, Effector2D, 250, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    PointEffector2D(const MemLabelId& label, ObjectCreationMode mode);
    ~PointEffector2D() override;

    void Reset() override;
    void CheckConsistency() override;

    void BeginContactCallback(EffectorContact&) override {}
    void PreSolveContactCallback(EffectorContact&) override {}
    void ContactUpdateCallback(float deltaTime) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return true; }
    bool DesignedForNonTrigger() const override { return false; }

    float GetForceMagnitude() const { return m_ForceMagnitude; }
    void SetForceMagnitude(float magnitude);
    float GetForceVariation() const { return m_ForceVariation; }
    void SetForceVariation(float variation);
    float GetDistanceScale() const { return m_DistanceScale; }
    void SetDistanceScale(float scale);
    float GetDrag() const { return m_Drag; }
    void SetDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    int GetForceSource() const { return m_ForceSource; }
    void SetForceSource(int source) { m_ForceSource = static_cast<uint8_t>(source); }
    int GetForceTarget() const { return m_ForceTarget; }
    void SetForceTarget(int target) { m_ForceTarget = static_cast<uint8_t>(target); }
    // Modes above 2 act as 2 until the next consistency check stores 2.
    int GetForceMode() const { return m_ForceMode; }
    void SetForceMode(int mode) { m_ForceMode = static_cast<uint8_t>(mode); }

private:
    float m_ForceMagnitude;
    float m_ForceVariation;
    float m_DistanceScale;
    float m_Drag;
    float m_AngularDrag;
    uint8_t m_ForceSource;
    uint8_t m_ForceTarget;
    uint8_t m_ForceMode;
};
