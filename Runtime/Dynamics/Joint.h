#pragma once
// Joint (class 57, abstract): ties the Rigidbody on its own game object to a
// connected body, or to the world when there is none, through one kit joint.
// The base keeps what every joint shares (anchors, axis, connected body,
// break limits, collision and preprocessing), computes the two local frames
// the kit places the joint by, and runs the common tail of every Create.
//
// Conventions:
// - Main thread only. Setters store first and write the kit only while the
//   kit joint exists and is not broken (IsJointWritable); stored values reach
//   a new kit joint at the next Create.
// - A joint whose game object has no Rigidbody is not created; it says so
//   once. The kit joint's user data is this component.
// - Stored joints are outside data: non-finite vectors and limits are
//   replaced as they are read, so nothing non-finite reaches the kit.
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/JointValues.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class Rigidbody;
class Transform;

namespace Korvi
{
class Joint : public Component
{
    REGISTER_DERIVED_CLASS_NAMED(Joint, "Joint", Component, 57, true, false)
public:
    // Frame parts SetupAxes writes.
    enum { kSetupRotations = 1, kSetupPositions = 2, kSetupAll = 3 };

    Joint(const MemLabelId& label, ObjectCreationMode mode);
    ~Joint() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;

    virtual void SetAxis(const Vector3f& axis);
    virtual void SetAnchor(const Vector3f& anchor);
    virtual void SetConnectedAnchor(const Vector3f& anchor);
    virtual void SetAutoConfigureConnectedAnchor(bool value);
    virtual void SetEnableCollision(bool value);
    // The joint frame in world space: anchor, unit axis and unit normal.
    virtual void CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const;
    // Builds or rebuilds the kit joint, always ending in FinalizeCreate.
    virtual void Create() = 0;
    // SetupAxes(flags) when the component is active and the joint writable.
    virtual void ApplySetupAxesToDesc(int flags);

    const Vector3f& GetAxis() const { return m_Axis; }
    const Vector3f& GetAnchor() const { return m_Anchor; }
    const Vector3f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    bool GetAutoConfigureConnectedAnchor() const { return m_AutoConfigureConnectedAnchor; }
    bool GetEnableCollision() const { return m_EnableCollision; }
    bool GetEnablePreprocessing() const { return m_EnablePreprocessing; }
    float GetBreakForce() const { return m_BreakForce; }
    float GetBreakTorque() const { return m_BreakTorque; }
    float GetBreakForceMagnitude() const { return m_BreakForceMagnitude; }
    void SetBreakForceMagnitude(float magnitude) { m_BreakForceMagnitude = magnitude; }
    // The connected body, null for none or a destroyed one.
    Rigidbody* GetConnectedBody() const;
    PPtr<Rigidbody> GetConnectedBodyPPtr() const { return m_ConnectedBody; }

    void SetBreakForce(float force);
    void SetBreakTorque(float torque);
    void SetEnablePreprocessing(bool enable);
    void SetConnectedBody(PPtr<Rigidbody> body);

    // The kit's current force and torque; zero without a kit joint.
    void GetCurrentForces(Vector3f& force, Vector3f& torque) const;
    // The world-space connected anchor; rewrites m_ConnectedAnchor from the
    // anchor when autoConfigure.
    Vector3f CalculateGlobalConnectedAnchor(bool autoConfigure);
    void SetupAxes(int flags);
    void FinalizeCreate(bool swapBodies);
    bool IsJointWritable() const;
    void CleanupPxJointInstance();
    void Cleanup();
    korvipx::PxJoint* GetPxJoint() const { return m_Joint; }
    // The body got a new kit actor in the scene (it was switched off and on):
    // every active joint connected to it builds its kit joint again, which
    // otherwise stays tied to the world where the released actor was.
    static void ReconnectJointsOf(const Rigidbody& body);

    template<class TransferFunction> void JointTransferPre(TransferFunction& transfer);
    template<class TransferFunction> void JointTransferPreNoAxis(TransferFunction& transfer);
    template<class TransferFunction> void JointTransferPost(TransferFunction& transfer);
    template<class TransferFunction> void JointTransferConnectedBodyOnly(TransferFunction& transfer);
    // The shared leading fields; the spring joint stores no axis.
    template<class TransferFunction> void JointTransferPreFields(TransferFunction& transfer, bool withAxis);

protected:
    // True when the kit joint's first actor is the connected body and its
    // second the own body; the frames follow their actors.
    virtual bool SwapsBodies() const { return false; }
    // The Rigidbody on the own game object (exact type), or null.
    Rigidbody* GetOwnBody() const;
    // The own body with its kit actor made, ready for a kit joint; null (and
    // one log line per joint) when the game object has none.
    Rigidbody* PrepareOwnBody();
    // The connected body's kit actor when it exists and is active, made if
    // needed; null for the world.
    korvipx::PxRigidDynamic* PrepareConnectedActor();
    // Both bodies prepared and a D6 kit joint in place: a broken one is
    // replaced, and a new one (identity frames, whatever its actors) has
    // its axes set up at FinalizeCreate. False without an own body or when
    // the kit refuses; `created` says whether the kit joint is new.
    bool PrepareD6Joint(bool& created);
    // Wakes both actors of the kit joint.
    void WakeJointActors() const;
    // The frames of the current kit joint, identity without one.
    void GetLocalFrames(korvipx::PxTransform& frame0, korvipx::PxTransform& frame1) const;
    Transform& GetOwnTransform() const;

    korvipx::PxJoint* m_Joint;
    PPtr<Rigidbody> m_ConnectedBody;
    Vector3f m_Anchor;
    Vector3f m_ConnectedAnchor;
    Vector3f m_Axis;
    float m_BreakForceMagnitude;
    float m_BreakForce;
    float m_BreakTorque;
    bool m_EnableCollision;
    bool m_EnablePreprocessing;
    bool m_AutoConfigureConnectedAnchor;
    bool m_NeedsAxesSetup;
    bool m_ReportedMissingBody;
    // The connected body the frames were last set up for (0: the world). The
    // kit lets go of a released actor on its own, so a destroyed body is
    // noticed here rather than by the kit joint's actors.
    int m_FramesConnectedBodyID;
    // Linked while the joint has a kit joint: the joints a body re-created
    // in the scene must find again.
    ListNode<Joint> m_LiveNode;
};

// The point relative to the transform's world position, turned into its
// rotation's frame (scale not applied).
Vector3f GlobalToLocalUnscaledSpace(Transform& transform, const Vector3f& point);
// FLT_MAX for anything greater (that is, +infinity); the value otherwise.
float ToNovodexInfinity(float value);
// Degrees to the kit's radians, as value / 360 * 2 * pi.
inline float JointDegToRad(float degrees) { return degrees / 360.0f * 2.0f * 3.1415927f; }
// The contact distance a limit reaches the kit with: 1e-5 for a bouncy
// limit, else the converted given distance raised to 0.2 when one is given,
// else 0.2.
float FixLimitContactDistance(float bounciness, float givenDistance, float convertedDistance);
// The same for an angle pair: the converted distance is clamped to the pair's range.
float FixAngularLimitContactDistance(float lower, float upper, float bounciness, float givenDistance, float convertedDistance);
float FixLimitConeContactDistance(float yAngle, float zAngle, float bounciness, float givenDistance, float convertedDistance);
// A stored vector's non-finite components become the largest finite value
// the clamps allow (so the frames stay computable).
Vector3f ClampVectorToFiniteRange(const Vector3f& v);

template<class TransferFunction>
void Joint::JointTransferPreNoAxis(TransferFunction& transfer)
{
    JointTransferPreFields(transfer, false);
}

template<class TransferFunction>
void Joint::JointTransferPre(TransferFunction& transfer)
{
    JointTransferPreFields(transfer, true);
}

template<class TransferFunction>
void Joint::JointTransferPreFields(TransferFunction& transfer, bool withAxis)
{
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kJointHideInInspector);
    transfer.Transfer(m_Anchor, "m_Anchor", kJointHideInInspector);
    if (withAxis)
        transfer.Transfer(m_Axis, "m_Axis", kJointHideInInspector);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor", kJointHideInInspector);
    transfer.Align();
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor", kJointHideInInspector);
    if (transfer.IsReading())
    {
        m_Anchor = ClampVectorToFiniteRange(m_Anchor);
        m_ConnectedAnchor = ClampVectorToFiniteRange(m_ConnectedAnchor);
        m_Axis = ClampVectorToFiniteRange(m_Axis);
    }
}

template<class TransferFunction>
void Joint::JointTransferPost(TransferFunction& transfer)
{
    transfer.Transfer(m_BreakForce, "m_BreakForce");
    transfer.Transfer(m_BreakTorque, "m_BreakTorque");
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
    transfer.Transfer(m_EnablePreprocessing, "m_EnablePreprocessing");
    if (transfer.IsReading())
    {
        // +infinity is the stored "never breaks"; a NaN or negative limit means the same.
        if (!(m_BreakForce >= 0))
            m_BreakForce = INFINITY;
        if (!(m_BreakTorque >= 0))
            m_BreakTorque = INFINITY;
    }
}

template<class TransferFunction>
void Joint::JointTransferConnectedBodyOnly(TransferFunction& transfer)
{
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kJointHideInInspector);
}
} // namespace Korvi
