/*
 * Holds an axis angle, a motor and a translation range as settings and builds a Box2D prismatic
 * joint from them. Create reads the settings; while a joint exists, the motor and limit setters
 * also pass their changes straight to it, whereas a new angle rebuilds it. Cleanup hands the
 * joint's rest angle to m_Kept, and the next Create asks m_Kept for the angle to use. The axis
 * angle is kept in degrees and turned into radians for Box2D.
 */
#include "Runtime/Physics2D/SliderJoint2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kSliderAnimationAwake = 16;
    // Shortest step GetMotorForce accepts; it bounds the inverse at 10000.
    const float kSliderMinimumTimeStep = 0.0001f;
}

SliderJoint2D::SliderJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Angle(0.0f), m_UseMotor(false), m_UseLimits(false), m_AutoConfigureAngle(true)
{
}

SliderJoint2D::~SliderJoint2D() {}

template<class TransferFunction>
void SliderJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AutoConfigureAngle, "m_AutoConfigureAngle");
    transfer.Align();
    transfer.Transfer(m_Angle, "m_Angle");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_TranslationLimits, "m_TranslationLimits");
    if (!transfer.IsReading())
        return;
    // The oldest data measured the angle from the vertical and held no
    // auto-angle flag; data before version 4 kept its motor speed in other
    // units. Either way the stored angle is the one to use.
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Moves the zero direction: a stored 90 becomes 0, and a stored 0 becomes -90.
        m_Angle -= 90.0f;
        m_AutoConfigureAngle = false;
    }
    else if (transfer.IsVersionSmallerOrEqual(3))
    {
        m_AutoConfigureAngle = false;
        // A stored speed of 180 becomes about 3.14.
        m_Motor.m_MotorSpeed *= PhysicsUtility2D::kDegreesToRadians;
    }
    // Runs after the version changes so that the shifted and converted values are checked too. The
    // qualified name keeps the call on this class's own version.
    SliderJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(SliderJoint2D)

void SliderJoint2D::Reset()
{
    Super::Reset();
    // Set after the base reset, so this value stands whatever the base chose.
    m_AutoConfigureConnectedAnchor = false;
    m_Angle = 0.0f;
    m_Motor = JointMotor2D();
    m_TranslationLimits = JointTranslationLimits2D();
    m_UseMotor = false;
    m_UseLimits = false;
    m_AutoConfigureAngle = true;
}

void SliderJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.CheckConsistency();
    m_TranslationLimits.CheckConsistency();
    m_Angle = Clamped(m_Angle, -1000000.0f, 1000000.0f, 0.0f);
}

void SliderJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kSliderAnimationAwake) == 0)
        return;
    // SetMotor and SetLimits switch their features on as a side effect. The flags are copied first
    // and put back last, or a joint with its motor off would come out of this call with it on.
    const bool useMotor = m_UseMotor;
    const bool useLimits = m_UseLimits;
    SetMotor(m_Motor);
    SetLimits(m_TranslationLimits);
    SetUseMotor(useMotor);
    SetUseLimits(useLimits);
}

void SliderJoint2D::ConfigureAngle(const b2Vec2& localAnchorA, const b2Vec2& localAnchorB)
{
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return;
    // Both anchors are compared in world space, since each is local to a different body. Anchors
    // at (0, 0) and (1, 1) give 45 degrees; anchors that coincide give 0, because atan2(0, 0) is
    // 0.
    const b2Vec2 wA = b2Mul(bodyA->GetTransform(), localAnchorA);
    const b2Vec2 wB = b2Mul(bodyB->GetTransform(), localAnchorB);
    m_Angle = Clamped(std::atan2(wB.y - wA.y, wB.x - wA.x) * PhysicsUtility2D::kRadiansToDegrees, -1000000.0f, 1000000.0f, m_Angle);
}

void SliderJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return;
    b2PrismaticJointDef def;
    def.enableLimit = m_UseLimits;
    // Ordered here so that Box2D gets lower <= upper: a stored pair of 3 and -1 arrives as -1 and
    // 3.
    def.lowerTranslation = std::fmin(m_TranslationLimits.m_LowerTranslation, m_TranslationLimits.m_UpperTranslation);
    def.upperTranslation = std::fmax(m_TranslationLimits.m_LowerTranslation, m_TranslationLimits.m_UpperTranslation);
    def.enableMotor = m_UseMotor;
    def.maxMotorForce = m_Motor.m_MaximumMotorForce;
    def.motorSpeed = m_Motor.m_MotorSpeed;
    def.referenceAngle = m_Kept.ForCreate(*bodyA, *bodyB);
    // The anchors must be filled in before ConfigureAngle, which works from them, and the angle
    // must be settled before the axis is derived from it below.
    ConfigureAnchors(def.localAnchorA, def.localAnchorB);
    if (m_AutoConfigureAngle)
        ConfigureAngle(def.localAnchorA, def.localAnchorB);
    const float theta = m_Angle * PhysicsUtility2D::kDegreesToRadians;
    // A unit vector, so translation along it is in plain length units: 0 degrees gives (1, 0) and
    // 90 degrees gives (0, 1).
    def.localAxisA.Set(std::cos(theta), std::sin(theta));
    FinalizeCreateJoint(&def);
}

void SliderJoint2D::Cleanup(bool discard)
{
    // The rest angle is read before the base cleanup, while the joint can still be asked. The last
    // argument tells m_Kept whether there was a joint, as 0 is also a valid angle.
    m_Kept.OnCleanup(discard, m_Joint != nullptr ? Prismatic()->GetReferenceAngle() : 0.0f, m_Joint != nullptr);
    Super::Cleanup(discard);
}

void SliderJoint2D::SetAngle(float angle)
{
    m_Angle = Clamped(angle, -1000000.0f, 1000000.0f, m_Angle);
    if (m_Joint != nullptr)
        ReCreate(true);
}

void SliderJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (m_Joint != nullptr)
        Prismatic()->EnableMotor(use);
}

void SliderJoint2D::SetUseLimits(bool use)
{
    m_UseLimits = use;
    if (m_Joint != nullptr)
        Prismatic()->EnableLimit(use);
}

void SliderJoint2D::SetMotor(const JointMotor2D& motor)
{
    // Stored and switched on even without a joint, so that a later Create picks both up.
    m_Motor = m_Motor.Clamped(motor);
    SetUseMotor(true);
    if (m_Joint == nullptr)
        return;
    Prismatic()->SetMotorSpeed(m_Motor.m_MotorSpeed);
    Prismatic()->SetMaxMotorForce(m_Motor.m_MaximumMotorForce);
}

void SliderJoint2D::SetLimits(const JointTranslationLimits2D& limits)
{
    // The old range supplies a fallback for each bound, so the two are handled independently.
    const JointTranslationLimits2D old = m_TranslationLimits;
    m_TranslationLimits.m_LowerTranslation = Clamped(limits.m_LowerTranslation, -1000000.0f, 1000000.0f, old.m_LowerTranslation);
    m_TranslationLimits.m_UpperTranslation = Clamped(limits.m_UpperTranslation, -1000000.0f, 1000000.0f, old.m_UpperTranslation);
    m_TranslationLimits.CheckConsistency();
    SetUseLimits(true);
    if (m_Joint == nullptr)
        return;
    Prismatic()->SetLimits(m_TranslationLimits.m_LowerTranslation, m_TranslationLimits.m_UpperTranslation);
}

int SliderJoint2D::GetLimitState() const
{
    if (m_Joint == nullptr)
        return 0;
    // The slop is the tolerance handed in for comparing the translation with the bounds.
    return JointLimitState2D(Prismatic()->IsLimitEnabled(), Prismatic()->GetLowerLimit(), Prismatic()->GetUpperLimit(),
                             Prismatic()->GetJointTranslation(), b2_linearSlop);
}

float SliderJoint2D::GetReferenceAngle() const
{
    return m_Joint != nullptr ? Prismatic()->GetReferenceAngle() * PhysicsUtility2D::kRadiansToDegrees : 0.0f;
}

float SliderJoint2D::GetJointTranslation() const { return m_Joint != nullptr ? Prismatic()->GetJointTranslation() : 0.0f; }
float SliderJoint2D::GetJointSpeed() const { return m_Joint != nullptr ? Prismatic()->GetJointSpeed() : 0.0f; }

float SliderJoint2D::GetMotorForce(float timeStep) const
{
    // Written as a negated >= so that a NaN step is turned away as well; a plain < would let it
    // through.
    if (m_Joint == nullptr || !(timeStep >= kSliderMinimumTimeStep))
        return 0.0f;
    // Box2D wants the inverse step: 0.02 s is passed as 50.
    return Prismatic()->GetMotorForce(1.0f / timeStep);
}

void RegisterClass_SliderJoint2D()
{
    RegisterInitializeClassCallback(SliderJoint2D::GetClassIDStatic(), &SliderJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
