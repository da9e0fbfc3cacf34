#pragma once
// The small stored value types of the 2D joints: a motor, angle and
// translation ranges and a wheel's suspension. Their consistency checks
// clamp each field to its range; a non-finite field takes its default,
// since stored data is outside data.
#include <cmath>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

// Hinge and wheel: degrees per second and a torque; slider: units per
// second and a force.
struct JointMotor2D
{
    DECLARE_SERIALIZE(JointMotor2D)
public:
    float m_MotorSpeed = 0.0f;
    float m_MaximumMotorForce = 10000.0f;

    void CheckConsistency()
    {
        m_MotorSpeed = ClampFinite(m_MotorSpeed, -1000000.0f, 1000000.0f, 0.0f);
        m_MaximumMotorForce = ClampFinite(m_MaximumMotorForce, 0.0f, 1000000.0f, 10000.0f);
    }
    // A setter's new motor: clamped, a non-finite field keeping this one's.
    JointMotor2D Clamped(const JointMotor2D& motor) const
    {
        JointMotor2D result;
        result.m_MotorSpeed = ClampFinite(motor.m_MotorSpeed, -1000000.0f, 1000000.0f, m_MotorSpeed);
        result.m_MaximumMotorForce = ClampFinite(motor.m_MaximumMotorForce, 0.0f, 1000000.0f, m_MaximumMotorForce);
        return result;
    }
};

template<class TransferFunction>
void JointMotor2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_MotorSpeed, "m_MotorSpeed");
    transfer.Transfer(m_MaximumMotorForce, "m_MaximumMotorForce");
}

// Degrees, in either order: the smaller is the lower limit in Box2D.
struct JointAngleLimits2D
{
    DECLARE_SERIALIZE(JointAngleLimits2D)
public:
    float m_LowerAngle = 0.0f;
    float m_UpperAngle = 359.0f;

    void CheckConsistency()
    {
        m_LowerAngle = ClampFinite(m_LowerAngle, -1000000.0f, 1000000.0f, 0.0f);
        m_UpperAngle = ClampFinite(m_UpperAngle, -1000000.0f, 1000000.0f, 0.0f);
    }
};

template<class TransferFunction>
void JointAngleLimits2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_LowerAngle, "m_LowerAngle");
    transfer.Transfer(m_UpperAngle, "m_UpperAngle");
}

// Along the slider's axis; the upper end never below the lower one.
struct JointTranslationLimits2D
{
    DECLARE_SERIALIZE(JointTranslationLimits2D)
public:
    float m_LowerTranslation = 0.0f;
    float m_UpperTranslation = 0.0f;

    void CheckConsistency()
    {
        m_LowerTranslation = ClampFinite(m_LowerTranslation, -1000000.0f, 1000000.0f, 0.0f);
        m_UpperTranslation = ClampFinite(m_UpperTranslation, -1000000.0f, 1000000.0f, m_LowerTranslation);
        if (m_UpperTranslation < m_LowerTranslation)
            m_UpperTranslation = m_LowerTranslation;
    }
};

template<class TransferFunction>
void JointTranslationLimits2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_LowerTranslation, "m_LowerTranslation");
    transfer.Transfer(m_UpperTranslation, "m_UpperTranslation");
}

// A wheel's suspension spring along the direction m_Angle (degrees).
struct JointSuspension2D
{
    DECLARE_SERIALIZE(JointSuspension2D)
public:
    float m_DampingRatio = 0.7f;
    float m_Frequency = 2.0f;
    float m_Angle = 90.0f;

    void CheckConsistency()
    {
        m_DampingRatio = ClampFinite(m_DampingRatio, 0.0f, 1.0f, 0.7f);
        m_Frequency = ClampFinite(m_Frequency, 0.0f, 1000000.0f, 2.0f);
        m_Angle = ClampFinite(m_Angle, -1000000.0f, 1000000.0f, 90.0f);
    }
};

// Older data stored the axis as a vector "m_LocalAxis": its presence, not
// the version (both forms are version 1), says which form was stored. A
// form with neither field keeps the default upright axis.
template<class TransferFunction>
void JointSuspension2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_Angle, "m_Angle");
}

template<>
inline void JointSuspension2D::Transfer(SafeBinaryRead& transfer)
{
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_Angle, "m_Angle");
    if (transfer.DidReadLastProperty())
        return;
    Vector2f axis(NAN, NAN);
    transfer.Transfer(axis, "m_LocalAxis");
    const bool usable = transfer.DidReadLastProperty() && std::isfinite(axis.x) && std::isfinite(axis.y);
    m_Angle = usable ? std::atan2(axis.y, axis.x) * 57.29578f : 90.0f;
}
