// ConfigurableJoint: motions, limits, drives and targets over a kit D6 joint.
#include "Runtime/Dynamics/ConfigurableJoint.h"
#include <cfloat>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"

using namespace korvipx;

namespace Korvi
{
namespace
{
    // The cone half-angle of a swing whose limit is 0 (the swing locks).
    const float kUnlimitedConeAngle = 1.5707964f;
    // Smallest non-zero linear limit that ClampLinearLimit asks for. Exactly 0 is a separate
    // setting, which SetupD6 turns into a lock.
    const float kMinLinearLimit = 0.001f;
    // Used for the swing cone and the twist pair. The linear limit sets its own threshold of 0.
    const float kLimitBounceThreshold = 0.5f;

    // Replaces non-finite numbers in a drive read from storage. Ranges are left to ClampDrive,
    // which Transfer reaches afterwards through ClampAll.
    JointDrive FiniteDrive(const JointDrive& d)
    {
        JointDrive r;
        r.positionSpring = JointFiniteOr(d.positionSpring, 0.0f);
        r.positionDamper = JointFiniteOr(d.positionDamper, 0.0f);
        // Infinity is a usable way to say "no force limit", so only NaN is replaced here.
        // Transfer's later ClampAll then brings either result into the range 0 to kJointMaxValue.
        r.maximumForce = std::isnan(d.maximumForce) ? FLT_MAX : d.maximumForce;
        return r;
    }

    // A stored motion the kit does not know reaches it as free.
    PxD6Motion::Enum KitMotion(int motion)
    {
        return motion == ConfigurableJoint::kLocked    ? PxD6Motion::eLOCKED
               : motion == ConfigurableJoint::kLimited ? PxD6Motion::eLIMITED
                                                       : PxD6Motion::eFREE;
    }

    // The last argument, false, makes the kit treat the spring and damper as forces rather than
    // accelerations, so the same drive moves a heavy body more slowly than a light one.
    PxD6JointDrive KitDrive(const JointDrive& d)
    {
        return PxD6JointDrive(d.positionSpring, d.positionDamper, d.maximumForce, false);
    }
}

// Limits, limit springs and drives are not in the list and start from their own default
// constructors. Reset assigns the same defaults again, so a default changed here has to be changed
// there too.
ConfigurableJoint::ConfigurableJoint(const MemLabelId& label, ObjectCreationMode mode)
    : Joint(label, mode),
      m_XMotion(kFree),
      m_YMotion(kFree),
      m_ZMotion(kFree),
      m_AngularXMotion(kFree),
      m_AngularYMotion(kFree),
      m_AngularZMotion(kFree),
      m_ProjectionMode(0),
      m_ProjectionDistance(0.1f),
      m_ProjectionAngle(180.0f),
      m_RotationDriveMode(0),
      m_ConfiguredInWorldSpace(false),
      m_SwapBodies(false),
      m_TargetPosition(Vector3f::zero),
      m_TargetRotation(Quaternionf::identity()),
      m_TargetVelocity(Vector3f::zero),
      m_TargetAngularVelocity(Vector3f::zero),
      m_SecondaryAxis(0.0f, 1.0f, 0.0f)
{
}

ConfigurableJoint::~ConfigurableJoint()
{
}

// Reads or writes the stored form. The order of the calls is the layout of the data for any
// transfer that goes by position, so a field may not be moved or inserted without a new version
// and a branch for the old one.
template<class TransferFunction>
void ConfigurableJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    // JointTransferPre and JointTransferPost bracket this class's own fields, so the shared joint
    // data lies on both sides of them.
    JointTransferPre(transfer);
    transfer.Transfer(m_SecondaryAxis, "m_SecondaryAxis");
    transfer.Transfer(m_XMotion, "m_XMotion");
    transfer.Transfer(m_YMotion, "m_YMotion");
    transfer.Transfer(m_ZMotion, "m_ZMotion");
    transfer.Transfer(m_AngularXMotion, "m_AngularXMotion");
    transfer.Transfer(m_AngularYMotion, "m_AngularYMotion");
    transfer.Transfer(m_AngularZMotion, "m_AngularZMotion");
    // This branch has to stay between the motions and the target position, because both forms of
    // the limits occupy that place.
    if (transfer.IsOldVersion(1))
    {
        // The first form kept a spring in every limit.
        SoftJointLimit_Korvi4 linear, lowX, highX, y, z;
        // The old linear limit is read into a temporary and taken apart: the limit part goes to
        // m_LinearLimit, the spring and damper to the separate m_LinearLimitSpring.
        transfer.Transfer(linear, "m_LinearLimit");
        m_LinearLimit = linear.Limit();
        m_LinearLimitSpring.spring = linear.spring;
        m_LinearLimitSpring.damper = linear.damper;
        transfer.Transfer(lowX, "m_LowAngularXLimit");
        transfer.Transfer(highX, "m_HighAngularXLimit");
        // Two old limits each had a spring, but the current form has one spring for the pair. The
        // call fills both limits and returns that shared spring.
        m_AngularXLimitSpring = SplitOldLimitPair(lowX, highX, m_LowAngularXLimit, m_HighAngularXLimit);
        transfer.Transfer(y, "m_AngularYLimit");
        transfer.Transfer(z, "m_AngularZLimit");
        m_AngularYZLimitSpring = SplitOldLimitPair(y, z, m_AngularYLimit, m_AngularZLimit);
    }
    else
    {
        // In the current form each spring comes before the limit or pair it belongs to.
        transfer.Transfer(m_LinearLimitSpring, "m_LinearLimitSpring");
        transfer.Transfer(m_LinearLimit, "m_LinearLimit");
        transfer.Transfer(m_AngularXLimitSpring, "m_AngularXLimitSpring");
        transfer.Transfer(m_LowAngularXLimit, "m_LowAngularXLimit");
        transfer.Transfer(m_HighAngularXLimit, "m_HighAngularXLimit");
        transfer.Transfer(m_AngularYZLimitSpring, "m_AngularYZLimitSpring");
        transfer.Transfer(m_AngularYLimit, "m_AngularYLimit");
        transfer.Transfer(m_AngularZLimit, "m_AngularZLimit");
    }
    transfer.Transfer(m_TargetPosition, "m_TargetPosition");
    transfer.Transfer(m_TargetVelocity, "m_TargetVelocity");
    transfer.Transfer(m_XDrive, "m_XDrive");
    transfer.Transfer(m_YDrive, "m_YDrive");
    transfer.Transfer(m_ZDrive, "m_ZDrive");
    transfer.Transfer(m_TargetRotation, "m_TargetRotation", kTargetRotationMetaFlags);
    transfer.Transfer(m_TargetAngularVelocity, "m_TargetAngularVelocity");
    transfer.Transfer(m_RotationDriveMode, "m_RotationDriveMode");
    transfer.Transfer(m_AngularXDrive, "m_AngularXDrive");
    transfer.Transfer(m_AngularYZDrive, "m_AngularYZDrive");
    transfer.Transfer(m_SlerpDrive, "m_SlerpDrive");
    transfer.Transfer(m_ProjectionMode, "m_ProjectionMode");
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    transfer.Transfer(m_ConfiguredInWorldSpace, "m_ConfiguredInWorldSpace");
    transfer.Transfer(m_SwapBodies, "m_SwapBodies");
    // The two bools before this can end off the alignment boundary, so the stream is padded before
    // the shared joint data follows.
    transfer.Align();
    JointTransferPost(transfer);
    if (transfer.IsReading())
    {
        // Stored joints are outside data: nothing non-finite stays.
        m_SecondaryAxis = ClampVectorToFiniteRange(m_SecondaryAxis);
        // Non-finite values are replaced first and ranges are enforced last by ClampAll, so the
        // clamps compare real numbers. A NaN projection distance, for example, becomes 0.1, the
        // constructor's default, and then passes the clamp unchanged.
        for (SoftJointLimit* l : {&m_LinearLimit, &m_LowAngularXLimit, &m_HighAngularXLimit, &m_AngularYLimit, &m_AngularZLimit})
            *l = FiniteSoftJointLimit(*l);
        for (SoftJointLimitSpring* s : {&m_LinearLimitSpring, &m_AngularXLimitSpring, &m_AngularYZLimitSpring})
            *s = FiniteSoftJointLimitSpring(*s);
        for (JointDrive* d : {&m_XDrive, &m_YDrive, &m_ZDrive, &m_AngularXDrive, &m_AngularYZDrive, &m_SlerpDrive})
            *d = FiniteDrive(*d);
        m_ProjectionDistance = JointFiniteOr(m_ProjectionDistance, 0.1f);
        m_ProjectionAngle = JointFiniteOr(m_ProjectionAngle, 180.0f);
        ClampAll();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(ConfigurableJoint)

// --- Clamps ---

JointDrive ConfigurableJoint::ClampDrive(const JointDrive& drive)
{
    // Works on a copy, so the caller's drive stays as given. A spring of -5 is stored as 0, which
    // means no pull towards the target position.
    JointDrive d = drive;
    d.positionSpring = JointClamp(d.positionSpring, 0.0f, kJointMaxValue);
    d.positionDamper = JointClamp(d.positionDamper, 0.0f, kJointMaxValue);
    d.maximumForce = JointClamp(d.maximumForce, 0.0f, kJointMaxValue);
    return d;
}

SoftJointLimit ConfigurableJoint::ClampLinearLimit(const SoftJointLimit& limit)
{
    // Zero has a meaning of its own in SetupD6, where it locks the limited translations. A plain
    // clamp up to the minimum would lose that setting.
    return ClampNonZeroLimit(limit, kMinLinearLimit, kJointMaxValue);
}

Quaternionf ConfigurableJoint::FiniteRotationOrIdentity(const Quaternionf& rotation)
{
    // Length is not corrected here: the stored rotation stays as the caller gave it, and is
    // normalised only when written to the kit.
    return IsFiniteRotation(rotation) ? rotation : Quaternionf::identity();
}

// Brings the stored values into range without touching the kit joint. It runs after a read and in
// CheckConsistency; the setters apply the same clamps one field at a time.
void ConfigurableJoint::ClampAll()
{
    m_LinearLimit = ClampLinearLimit(m_LinearLimit);
    // The pair is clamped in two passes on copies. The first fits the low limit against the stored
    // high one and keeps only the low result; the second starts again from the stored high limit
    // and fits it against the new low. This matches calling SetLowAngularXLimit and then
    // SetHighAngularXLimit.
    SoftJointLimit low = m_LowAngularXLimit, high = m_HighAngularXLimit;
    ClampTwistLimitPair(low, high);
    m_LowAngularXLimit = low;
    high = m_HighAngularXLimit;
    ClampTwistLimitPair(low, high);
    m_HighAngularXLimit = high;
    m_AngularYLimit = ClampSwingLimit(m_AngularYLimit);
    m_AngularZLimit = ClampSwingLimit(m_AngularZLimit);
    m_LinearLimitSpring = ClampLimitSpring(m_LinearLimitSpring);
    m_AngularXLimitSpring = ClampLimitSpring(m_AngularXLimitSpring);
    m_AngularYZLimitSpring = ClampLimitSpring(m_AngularYZLimitSpring);
    for (JointDrive* d : {&m_XDrive, &m_YDrive, &m_ZDrive, &m_AngularXDrive, &m_AngularYZDrive, &m_SlerpDrive})
        *d = ClampDrive(*d);
    m_ProjectionDistance = JointClamp(m_ProjectionDistance, 0.0f, kJointMaxValue);
    m_ProjectionAngle = JointClamp(m_ProjectionAngle, 0.0f, 180.0f);
    m_TargetPosition = ClampVectorToFiniteRange(m_TargetPosition);
    m_TargetRotation = FiniteRotationOrIdentity(m_TargetRotation);
    m_TargetVelocity = ClampVectorToFiniteRange(m_TargetVelocity);
    m_TargetAngularVelocity = ClampVectorToFiniteRange(m_TargetAngularVelocity);
}

// Restores the constructor's defaults in the stored fields. Nothing in this body writes them to
// the kit; that takes a later SetupD6 or Create.
void ConfigurableJoint::Reset()
{
    Super::Reset();
    m_XMotion = m_YMotion = m_ZMotion = kFree;
    m_AngularXMotion = m_AngularYMotion = m_AngularZMotion = kFree;
    m_LinearLimitSpring = m_AngularXLimitSpring = m_AngularYZLimitSpring = SoftJointLimitSpring();
    m_LinearLimit = m_LowAngularXLimit = m_HighAngularXLimit = m_AngularYLimit = m_AngularZLimit = SoftJointLimit();
    m_XDrive = m_YDrive = m_ZDrive = m_AngularYZDrive = m_AngularXDrive = m_SlerpDrive = JointDrive();
    m_ProjectionMode = 0;
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 180.0f;
    m_RotationDriveMode = 0;
    m_ConfiguredInWorldSpace = false;
    m_SwapBodies = false;
    m_TargetPosition = Vector3f::zero;
    m_TargetRotation = Quaternionf::identity();
    m_TargetVelocity = Vector3f::zero;
    m_TargetAngularVelocity = Vector3f::zero;
    m_SecondaryAxis = Vector3f(0.0f, 1.0f, 0.0f);
}

// Motions and the two mode numbers are not clamped here, since SetupD6 gives a meaning to every
// integer they can hold.
void ConfigurableJoint::CheckConsistency()
{
    Super::CheckConsistency();
    ClampAll();
}

// --- Frame ---

void ConfigurableJoint::CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    Transform& transform = GetOwnTransform();
    // An axis too short to give a direction falls back to x, because a zero vector cannot be
    // normalised. m_Axis itself is not changed.
    axis = SqrMagnitude(m_Axis) < Vector3f::epsilon ? Vector3f(1.0f, 0.0f, 0.0f) : m_Axis;
    normal = m_SecondaryAxis;
    // The axis is the leading vector, and the normal is made perpendicular to it. With axis
    // (1,0,0) and secondary axis (1,1,0) the normal becomes (0,1,0).
    OrthoNormalize(&axis, &normal);
    anchor = transform.TransformPoint(m_Anchor);
    // Only the two directions depend on this option. The anchor is a point in the object's own
    // space in both cases, so it is transformed before the early return.
    if (m_ConfiguredInWorldSpace)
        return;
    axis = transform.TransformDirection(axis);
    normal = transform.TransformDirection(normal);
}

void ConfigurableJoint::SetSecondaryAxis(const Vector3f& axis)
{
    m_SecondaryAxis = axis;
    // The secondary axis turns the joint frame but does not move its anchor, so only the rotations
    // are set up again. On an inactive object the value is just stored. The pointer test comes
    // first so that IsActive is asked only when there is a game object.
    if (GetGameObjectPtr() != nullptr && IsActive() && IsJointWritable())
        SetupAxes(kSetupRotations);
}

// --- Setter kinds ---

void ConfigurableJoint::ApplyKeepConfigurationSpace()
{
    // SetupD6 uses the kit joint without checking it, so this test must come first. When it fails
    // the new value is not lost: the field is already set, and the next successful Create writes
    // it.
    if (IsJointWritable())
        SetupD6();
}

void ConfigurableJoint::ApplyRebuildConfigurationSpace()
{
    // Frame space and actor order are settled while the joint is created, so rewriting limits and
    // drives through SetupD6 would not apply them. Unlike the keep kind, this does not need a
    // writable joint beforehand.
    if (GetGameObjectPtr() != nullptr && IsActive())
        Create();
}

// Generates a setter that stores first and applies second; SetupD6 reads the fields, so the order
// matters. The clamp argument is an expression that may use the parameter name value.
#define KORVI_CONFIGURABLE_KEEP_SETTER(Name, Type, field, clamp) \
    void ConfigurableJoint::Name(Type value)                     \
    {                                                            \
        field = clamp;                                           \
        ApplyKeepConfigurationSpace();                           \
    }

// Motions and modes pass value through unclamped, while limits, springs, drives and projection
// tolerances are clamped before they are stored. Each call rewrites the whole kit state, so
// setting ten properties runs SetupD6 ten times on a writable joint.
KORVI_CONFIGURABLE_KEEP_SETTER(SetXMotion, int, m_XMotion, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetYMotion, int, m_YMotion, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetZMotion, int, m_ZMotion, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularXMotion, int, m_AngularXMotion, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularYMotion, int, m_AngularYMotion, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularZMotion, int, m_AngularZMotion, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetLinearLimit, const SoftJointLimit&, m_LinearLimit, ClampLinearLimit(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularYLimit, const SoftJointLimit&, m_AngularYLimit, ClampSwingLimit(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularZLimit, const SoftJointLimit&, m_AngularZLimit, ClampSwingLimit(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetLinearLimitSpring, const SoftJointLimitSpring&, m_LinearLimitSpring, ClampLimitSpring(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularXLimitSpring, const SoftJointLimitSpring&, m_AngularXLimitSpring, ClampLimitSpring(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularYZLimitSpring, const SoftJointLimitSpring&, m_AngularYZLimitSpring, ClampLimitSpring(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetXDrive, const JointDrive&, m_XDrive, ClampDrive(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetYDrive, const JointDrive&, m_YDrive, ClampDrive(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetZDrive, const JointDrive&, m_ZDrive, ClampDrive(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularXDrive, const JointDrive&, m_AngularXDrive, ClampDrive(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetAngularYZDrive, const JointDrive&, m_AngularYZDrive, ClampDrive(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetSlerpDrive, const JointDrive&, m_SlerpDrive, ClampDrive(value))
KORVI_CONFIGURABLE_KEEP_SETTER(SetRotationDriveMode, int, m_RotationDriveMode, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetProjectionMode, int, m_ProjectionMode, value)
KORVI_CONFIGURABLE_KEEP_SETTER(SetProjectionDistance, float, m_ProjectionDistance, JointClamp(value, 0.0f, kJointMaxValue))
KORVI_CONFIGURABLE_KEEP_SETTER(SetProjectionAngle, float, m_ProjectionAngle, JointClamp(value, 0.0f, 180.0f))
#undef KORVI_CONFIGURABLE_KEEP_SETTER

void ConfigurableJoint::SetLowAngularXLimit(const SoftJointLimit& limit)
{
    // The new low limit is fitted against the stored high one. Any change the clamp makes to the
    // local high is dropped, so this setter never alters m_HighAngularXLimit.
    SoftJointLimit low = limit, high = m_HighAngularXLimit;
    ClampTwistLimitPair(low, high);
    m_LowAngularXLimit = low;
    ApplyKeepConfigurationSpace();
}

void ConfigurableJoint::SetHighAngularXLimit(const SoftJointLimit& limit)
{
    // The mirror case: the stored low limit is only a partner for the clamp, and just the high
    // result is kept.
    SoftJointLimit low = m_LowAngularXLimit, high = limit;
    ClampTwistLimitPair(low, high);
    m_HighAngularXLimit = high;
    ApplyKeepConfigurationSpace();
}

void ConfigurableJoint::SetConfiguredInWorldSpace(bool value)
{
    // The field has to be set before the rebuild, because CalculateGlobalHingeSpace reads it to
    // decide whether the axes are transformed.
    m_ConfiguredInWorldSpace = value;
    ApplyRebuildConfigurationSpace();
}

void ConfigurableJoint::SetSwapBodies(bool value)
{
    // Stored before the rebuild, since FinalizeCreateD6 passes it on and SwapsBodies reports it
    // while the frames are set up.
    m_SwapBodies = value;
    ApplyRebuildConfigurationSpace();
}

void ConfigurableJoint::SetTargetPosition(const Vector3f& position)
{
    m_TargetPosition = ClampVectorToFiniteRange(position);
    if (!IsJointWritable())
        return;
    // The kit holds target position and rotation as one pose. Reading it back and replacing only p
    // keeps the current target rotation.
    PxTransform pose = D6()->getDrivePosition();
    pose.p = ToPx(m_TargetPosition);
    D6()->setDrivePosition(pose);
}

void ConfigurableJoint::SetTargetRotation(const Quaternionf& rotation)
{
    m_TargetRotation = FiniteRotationOrIdentity(rotation);
    if (!IsJointWritable())
        return;
    PxTransform pose = D6()->getDrivePosition();
    // The kit gets a unit rotation while the field keeps the given one, so GetTargetRotation can
    // return another length. A stored (0,0,0,2) reaches the kit as (0,0,0,1).
    pose.q = ToPx(NormalizeSafe(m_TargetRotation));
    D6()->setDrivePosition(pose);
}

void ConfigurableJoint::SetTargetVelocity(const Vector3f& velocity)
{
    m_TargetVelocity = ClampVectorToFiniteRange(velocity);
    if (!IsJointWritable())
        return;
    PxVec3 linear, angular;
    // Both velocities are set by a single kit call, so the angular one is fetched first and handed
    // back unchanged.
    D6()->getDriveVelocity(linear, angular);
    D6()->setDriveVelocity(ToPx(m_TargetVelocity), angular);
}

void ConfigurableJoint::SetTargetAngularVelocity(const Vector3f& velocity)
{
    m_TargetAngularVelocity = ClampVectorToFiniteRange(velocity);
    if (!IsJointWritable())
        return;
    PxVec3 linear, angular;
    // As in SetTargetVelocity, but here the linear part is the one preserved.
    D6()->getDriveVelocity(linear, angular);
    D6()->setDriveVelocity(linear, ToPx(m_TargetAngularVelocity));
}

// --- The kit joint ---

void ConfigurableJoint::SetupD6()
{
    // Requires an existing kit joint; callers check IsJointWritable or have just run
    // PrepareD6Joint.
    PxD6Joint* d6 = D6();
    // All six motions are written first from the stored values. The zero and equal limit cases
    // below then override some with a lock, so moving these calls to the end would undo those
    // locks.
    d6->setMotion(PxD6Axis::eX, KitMotion(m_XMotion));
    d6->setMotion(PxD6Axis::eY, KitMotion(m_YMotion));
    d6->setMotion(PxD6Axis::eZ, KitMotion(m_ZMotion));
    // The kit names rotations by swing and twist: swing1 turns about the frame's y axis, swing2
    // about z, and twist about x.
    d6->setMotion(PxD6Axis::eSWING1, KitMotion(m_AngularYMotion));
    d6->setMotion(PxD6Axis::eSWING2, KitMotion(m_AngularZMotion));
    d6->setMotion(PxD6Axis::eTWIST, KitMotion(m_AngularXMotion));

    // A linear limit of 0 locks the limited translations.
    if (m_LinearLimit.limit == 0.0f)
    {
        // Only axes stored as limited are locked. With a limit of 0 and motions limited, free,
        // locked, x becomes locked, y stays free and z stays locked. The loop relies on eX, eY and
        // eZ being consecutive. The stored motions do not change, so a later non-zero limit makes
        // x limited again.
        const int motions[3] = {m_XMotion, m_YMotion, m_ZMotion};
        for (int i = 0; i < 3; i++)
            if (motions[i] == kLimited)
                d6->setMotion(static_cast<PxD6Axis::Enum>(PxD6Axis::eX + i), PxD6Motion::eLOCKED);
    }
    else
    {
        PxJointLinearLimit linear(m_LinearLimit.limit);
        linear.restitution = m_LinearLimit.bounciness;
        // With a threshold of 0, even a slow arrival at the limit can bounce.
        linear.bounceThreshold = 0.0f;
        // With spring and damper both 0 the limit is hard. A value above 0 in either makes it
        // soft, and the kit then pulls back instead of stopping the body.
        linear.stiffness = m_LinearLimitSpring.spring;
        linear.damping = m_LinearLimitSpring.damper;
        // The contact distance is passed twice because a length needs no conversion. The cone and
        // twist calls below pass it in degrees and then in radians.
        linear.contactDistance = FixLimitContactDistance(m_LinearLimit.bounciness, m_LinearLimit.contactDistance, m_LinearLimit.contactDistance);
        d6->setLinearLimit(linear);
    }

    // The kit's cone needs angles above 0, so a zero limit is replaced by a quarter turn to keep
    // the cone valid for the other axis. With y at 0 and z at 30 degrees the cone gets about 1.571
    // and 0.524 radians, and y is locked below if it is limited.
    const float yAngle = m_AngularYLimit.limit == 0.0f ? kUnlimitedConeAngle : JointDegToRad(m_AngularYLimit.limit);
    const float zAngle = m_AngularZLimit.limit == 0.0f ? kUnlimitedConeAngle : JointDegToRad(m_AngularZLimit.limit);
    PxJointLimitCone cone(yAngle, zAngle);
    cone.bounceThreshold = kLimitBounceThreshold;
    // One cone has a single restitution and contact distance, and both come from the y limit. The
    // z limit contributes only its angle.
    cone.restitution = m_AngularYLimit.bounciness;
    cone.stiffness = m_AngularYZLimitSpring.spring;
    cone.damping = m_AngularYZLimitSpring.damper;
    cone.contactDistance = FixLimitConeContactDistance(yAngle, zAngle, m_AngularYLimit.bounciness, m_AngularYLimit.contactDistance,
                                                       JointDegToRad(m_AngularYLimit.contactDistance));
    d6->setSwingLimit(cone);
    // The lock applies only to a limited swing; a free one with a limit of 0 stays free.
    if (m_AngularYLimit.limit == 0.0f && m_AngularYMotion == kLimited)
        d6->setMotion(PxD6Axis::eSWING1, PxD6Motion::eLOCKED);
    if (m_AngularZLimit.limit == 0.0f && m_AngularZMotion == kLimited)
        d6->setMotion(PxD6Axis::eSWING2, PxD6Motion::eLOCKED);

    // Signs are kept: a low limit of -20 and a high limit of 70 degrees become about -0.349 and
    // 1.222 radians.
    PxJointAngularLimitPair twist(JointDegToRad(m_LowAngularXLimit.limit), JointDegToRad(m_HighAngularXLimit.limit));
    // Bounciness and contact distance for the whole pair come from the low limit; the high limit
    // gives only its angle.
    twist.restitution = m_LowAngularXLimit.bounciness;
    twist.bounceThreshold = kLimitBounceThreshold;
    twist.stiffness = m_AngularXLimitSpring.spring;
    twist.damping = m_AngularXLimitSpring.damper;
    twist.contactDistance = FixAngularLimitContactDistance(twist.lower, twist.upper, m_LowAngularXLimit.bounciness,
                                                           m_LowAngularXLimit.contactDistance, JointDegToRad(m_LowAngularXLimit.contactDistance));
    d6->setTwistLimit(twist);
    // Equal limits leave no range to turn in, so a limited twist is locked. This is the case for a
    // new joint, whose two limits start with the same default.
    if (m_LowAngularXLimit.limit == m_HighAngularXLimit.limit && m_AngularXMotion == kLimited)
        d6->setMotion(PxD6Axis::eTWIST, PxD6Motion::eLOCKED);

    d6->setDrive(PxD6Drive::eX, KitDrive(m_XDrive));
    d6->setDrive(PxD6Drive::eY, KitDrive(m_YDrive));
    d6->setDrive(PxD6Drive::eZ, KitDrive(m_ZDrive));
    // The mode not chosen gets empty drives: an active slerp drive takes
    // the rotations over from the twist and swing drives at the kit, and
    // those would still act beside an empty slerp drive.
    if (m_RotationDriveMode != 0)
    {
        d6->setDrive(PxD6Drive::eSLERP, KitDrive(m_SlerpDrive));
        d6->setDrive(PxD6Drive::eTWIST, PxD6JointDrive());
        d6->setDrive(PxD6Drive::eSWING, PxD6JointDrive());
    }
    else
    {
        d6->setDrive(PxD6Drive::eTWIST, KitDrive(m_AngularXDrive));
        d6->setDrive(PxD6Drive::eSWING, KitDrive(m_AngularYZDrive));
        d6->setDrive(PxD6Drive::eSLERP, PxD6JointDrive());
    }

    // The kit takes unit rotations only: a stored one of another length is
    // given as the rotation it stands for.
    d6->setDrivePosition(PxTransform(ToPx(m_TargetPosition), ToPx(NormalizeSafe(m_TargetRotation))));
    // Targets are written here as well as by their own setters, so values set while no joint was
    // writable take effect on creation.
    d6->setDriveVelocity(ToPx(m_TargetVelocity), ToPx(m_TargetAngularVelocity));
    d6->setProjectionLinearTolerance(m_ProjectionDistance);
    d6->setProjectionAngularTolerance(JointDegToRad(m_ProjectionAngle));
    // The tolerances above are written in every mode, but the kit uses them only while this flag
    // is on. A mode of 2 leaves projection off, just like 0.
    d6->setConstraintFlag(PxConstraintFlag::ePROJECTION, m_ProjectionMode == 1);
}

void ConfigurableJoint::Create()
{
    // Preparation comes first because SetupD6 needs the kit joint. If it fails, neither the
    // settings nor the frames are written and the stored fields stay ready for another attempt.
    bool created = false;
    if (!PrepareD6Joint(created))
        return;
    SetupD6();
    FinalizeCreateD6();
}

void ConfigurableJoint::FinalizeCreateD6()
{
    // FinalizeCreate puts the actors where m_SwapBodies wants them and sets
    // up the frames into their actors' slots (SwapsBodies): nothing is
    // exchanged afterwards, so a Create that finds the actors unchanged
    // leaves the frames as they are.
    FinalizeCreate(m_SwapBodies);
}
} // namespace Korvi

void RegisterClass_ConfigurableJoint()
{
    // Only the class registration callback is supplied; the other callback slots stay null. The
    // function lies outside the namespace, hence the full names.
    RegisterInitializeClassCallback(Korvi::ConfigurableJoint::GetClassIDStatic(), &Korvi::ConfigurableJoint::RegisterClass, nullptr, nullptr,
                                    nullptr);
}
