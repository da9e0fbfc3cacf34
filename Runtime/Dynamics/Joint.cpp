// Joint: the shared fields, the frames and the common creation tail.
#include "Runtime/Dynamics/Joint.h"
#include "Runtime/Dynamics/Collider.h"
#include <cfloat>
#include <cmath>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace Korvi
{
namespace
{
    const float kAxisEpsilon = 1e-5f;
    const float kBouncyContactDistance = 1e-5f;
    const float kMinContactDistance = 0.2f;

    // The list is built on first use, so it exists whenever the first joint links itself, whatever
    // the order of static initialization. It holds the joints that FinalizeCreate has linked and
    // CleanupPxJointInstance has not yet unlinked.
    List<ListNode<Joint>>& LiveJoints()
    {
        static List<ListNode<Joint>> s_LiveJoints;
        return s_LiveJoints;
    }

    // The rotation whose x axis is a and y axis n (both unit, orthogonal).
    Quaternionf FrameRotation(const Vector3f& a, const Vector3f& n)
    {
        Matrix3x3f m;
        // The third axis is the cross product of the first two, which keeps the basis
        // right-handed. A mirrored basis is no rotation and has no quaternion. For a = (1,0,0) and
        // n = (0,1,0) it is (0,0,1).
        m.SetBasis(a, n, Cross(a, n));
        Quaternionf q;
        MatrixToQuaternion(m, q);
        return NormalizeSafe(q);
    }
}

// Kit actor frames know nothing of transform scale, so this differs from InverseTransformPoint.
// With an unrotated transform at (1,0,0) and scale 2, the point (3,0,0) gives (2,0,0), not
// (1,0,0).
Vector3f GlobalToLocalUnscaledSpace(Transform& transform, const Vector3f& point)
{
    return RotateVectorByQuat(Conjugate(transform.GetRotation()), point - transform.GetPosition());
}

float ToNovodexInfinity(float value)
{
    return value > FLT_MAX ? FLT_MAX : value;
}

float FixLimitContactDistance(float bounciness, float givenDistance, float convertedDistance)
{
    if (bounciness > 0.0f)
        return kBouncyContactDistance;
    if (givenDistance > 0.0f)
        return std::max(convertedDistance, kMinContactDistance);
    return kMinContactDistance;
}

float FixAngularLimitContactDistance(float lower, float upper, float bounciness, float givenDistance, float convertedDistance)
{
    // A distance wider than the whole range is cut to it: with limits -0.5 and 0.5, a converted
    // 1.57 becomes 1.0. A reversed pair counts as range 0, which keeps the clamp bounds in order.
    return FixLimitContactDistance(bounciness, givenDistance, JointClamp(convertedDistance, 0.0f, std::max(upper - lower, 0.0f)));
}

float FixLimitConeContactDistance(float, float, float bounciness, float givenDistance, float convertedDistance)
{
    return FixLimitContactDistance(bounciness, givenDistance, convertedDistance);
}

Vector3f ClampVectorToFiniteRange(const Vector3f& v)
{
    // NaN is tested first because it fails every ordered comparison, so a clamp cannot be relied
    // on to replace it. Infinities keep their sign and become plus or minus kJointMaxValue.
    auto finite = [](float f) { return std::isnan(f) ? kJointMaxValue : JointClamp(f, -kJointMaxValue, kJointMaxValue); };
    return Vector3f(finite(v.x), finite(v.y), finite(v.z));
}

Joint::Joint(const MemLabelId& label, ObjectCreationMode mode)
    : Component(label, mode),
      m_Joint(nullptr),
      m_Anchor(Vector3f::zero),
      m_ConnectedAnchor(Vector3f::zero),
      m_Axis(1.0f, 0.0f, 0.0f),
      m_BreakForceMagnitude(0.0f),
      m_BreakForce(INFINITY),
      m_BreakTorque(INFINITY),
      m_EnableCollision(false),
      m_EnablePreprocessing(true),
      m_AutoConfigureConnectedAnchor(true),
      m_NeedsAxesSetup(true),
      m_ReportedMissingBody(false),
      m_FramesConnectedBodyID(0),
      m_LiveNode(this)
{
}

Joint::~Joint()
{
}

Transform& Joint::GetOwnTransform() const
{
    return GetGameObject().GetComponentTransform();
}

Rigidbody* Joint::GetOwnBody() const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<Rigidbody*>(gameObject->QueryComponentExactTypeImplementation(Rigidbody::GetClassIDStatic()));
}

Rigidbody* Joint::GetConnectedBody() const
{
    return m_ConnectedBody;
}

// Null has two causes: no Rigidbody, which is logged once per component, or a body whose Create
// left it without an actor, which is not logged here. Callers must stop in both cases.
Rigidbody* Joint::PrepareOwnBody()
{
    Rigidbody* body = GetOwnBody();
    if (body == nullptr)
    {
        if (!m_ReportedMissingBody)
            ErrorStringObject("A joint needs a Rigidbody on its own game object; this one has none and is not created.", this);
        m_ReportedMissingBody = true;
        return nullptr;
    }
    body->Create(true);
    return body->GetActor() != nullptr ? body : nullptr;
}

PxRigidDynamic* Joint::PrepareConnectedActor()
{
    // An inactive connected body counts as none, so the kit joint is tied to the world until that
    // body is active again and the joint is created anew.
    Rigidbody* connected = GetConnectedBody();
    if (connected == nullptr || !connected->IsActive())
        return nullptr;
    connected->Create(true);
    // The actor takes the transform's current pose, so that frames computed from the transform fit
    // where the kit believes the body to be.
    connected->FetchPoseFromTransform();
    return connected->GetActor();
}

bool Joint::PrepareD6Joint(bool& created)
{
    created = false;
    Rigidbody* own = PrepareOwnBody();
    if (own == nullptr)
        return false;
    PxRigidDynamic* connected = PrepareConnectedActor();
    // A broken kit joint cannot be revived, so it is released and the block below makes a fresh
    // one. A working joint is kept, and any change of its actors is left to FinalizeCreate.
    if (m_Joint != nullptr && !IsJointWritable())
        CleanupPxJointInstance();
    if (m_Joint == nullptr)
    {
        m_Joint = PxD6JointCreate(*GetDynamicsSDK(), own->GetActor(), PxTransform(), connected, PxTransform());
        if (m_Joint == nullptr)
            return false;
        created = true;
        // The new joint has placeholder frames. This flag makes FinalizeCreate compute them even
        // when its actor comparison finds nothing changed.
        m_NeedsAxesSetup = true;
    }
    return true;
}

void Joint::MainThreadCleanup()
{
    Cleanup();
    Super::MainThreadCleanup();
}

void Joint::Deactivate(DeactivateOperation operation)
{
    Cleanup();
    Super::Deactivate(operation);
}

void Joint::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Create also runs when an already active component is loaded again, so implementations must
    // cope with an existing kit joint.
    if (IsActive())
        Create();
    else
        Cleanup();
}

void Joint::CheckConsistency()
{
    Super::CheckConsistency();
    Rigidbody* connected = GetConnectedBody();
    // Stored data can name the joint's own body as the connected one, which SetConnectedBody
    // refuses. The reference is dropped here, leaving the joint tied to the world.
    if (connected != nullptr && connected == GetOwnBody())
        m_ConnectedBody = PPtr<Rigidbody>();
}

void Joint::Reset()
{
    Super::Reset();
    m_Anchor = Vector3f::zero;
    AABB bounds;
    // The anchor goes to the top of the collider bounds on the local y axis: centre y 0.5 and
    // extent y 1 give (0, 1.5, 0). Without a game object or bounds it stays at the origin.
    if (GetGameObjectPtr() != nullptr && Collider::CalculateLocalBounds(GetGameObject(), bounds))
        m_Anchor = Vector3f(0.0f, bounds.GetCenter().y + bounds.GetExtent().y, 0.0f);
    m_ConnectedAnchor = Vector3f::zero;
    m_AutoConfigureConnectedAnchor = true;
    m_Axis = Vector3f(1.0f, 0.0f, 0.0f);
}

// --- Setters ---

void Joint::SetAxis(const Vector3f& axis)
{
    m_Axis = axis;
    ApplySetupAxesToDesc(kSetupRotations);
}

void Joint::SetAnchor(const Vector3f& anchor)
{
    m_Anchor = anchor;
    ApplySetupAxesToDesc(kSetupPositions);
}

void Joint::SetConnectedAnchor(const Vector3f& anchor)
{
    m_ConnectedAnchor = anchor;
    ApplySetupAxesToDesc(kSetupPositions);
}

void Joint::SetAutoConfigureConnectedAnchor(bool value)
{
    m_AutoConfigureConnectedAnchor = value;
    ApplySetupAxesToDesc(kSetupAll);
}

void Joint::SetEnableCollision(bool value)
{
    m_EnableCollision = value;
    if (IsJointWritable())
        m_Joint->setConstraintFlag(PxConstraintFlag::eCOLLISION_ENABLED, value);
}

void Joint::SetBreakForce(float force)
{
    m_BreakForce = force;
    // The kit takes both limits in one call, so each of the two setters must pass the other's
    // stored value along with its own.
    if (IsJointWritable())
        m_Joint->setBreakForce(ToNovodexInfinity(m_BreakForce), ToNovodexInfinity(m_BreakTorque));
}

void Joint::SetBreakTorque(float torque)
{
    m_BreakTorque = torque;
    if (IsJointWritable())
        m_Joint->setBreakForce(ToNovodexInfinity(m_BreakForce), ToNovodexInfinity(m_BreakTorque));
}

void Joint::SetEnablePreprocessing(bool enable)
{
    m_EnablePreprocessing = enable;
    if (!IsJointWritable())
        return;
    m_Joint->setConstraintFlag(PxConstraintFlag::eDISABLE_PREPROCESSING, !enable);
    // With preprocessing off, the small threshold makes the solver ignore constraint rows with
    // almost no response, which could otherwise produce huge impulses. Turning it on again
    // restores 0.
    m_Joint->getConstraint()->setMinResponseThreshold(enable ? 0.0f : 1e-8f);
}

void Joint::SetConnectedBody(PPtr<Rigidbody> body)
{
    // A refused self-connection leaves the previous body in place. Create runs below even when the
    // reference did not change.
    if (body != m_ConnectedBody)
    {
        Rigidbody* target = body;
        if (target != nullptr && target == GetOwnBody())
            ErrorStringObject("It is illegal for a joint to connect a rigid body to itself.", this);
        else
            m_ConnectedBody = body;
    }
    if (IsActive())
        Create();
}

void Joint::ApplySetupAxesToDesc(int flags)
{
    // The game object is checked first because SetupAxes reaches its transform without a test of
    // its own.
    if (GetGameObjectPtr() != nullptr && IsActive() && IsJointWritable())
        SetupAxes(flags);
}

// --- Frames ---

void Joint::CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    Transform& transform = GetOwnTransform();
    // A near-zero axis has no direction to normalize, so x stands in for it. The stored m_Axis is
    // not altered.
    axis = SqrMagnitude(m_Axis) < Vector3f::epsilon ? Vector3f(1.0f, 0.0f, 0.0f) : m_Axis;
    anchor = transform.TransformPoint(m_Anchor);
    // The normal is derived in local space and turned to world space afterwards. Anchor (0,1,0)
    // with axis (1,0,0) gives (0,0,1). An anchor at the origin or along the axis gives a zero
    // product, and the choice of normal is then left to OrthoNormalize.
    normal = Cross(-m_Anchor, axis);
    OrthoNormalize(&axis, &normal);
    axis = transform.TransformDirection(axis);
    normal = transform.TransformDirection(normal);
}

// The space of m_ConnectedAnchor depends on the connection: local to the connected body, scale
// included, when there is one, and world space otherwise. Code that changes the body without auto
// configuration therefore also changes what the stored numbers mean.
Vector3f Joint::CalculateGlobalConnectedAnchor(bool autoConfigure)
{
    Rigidbody* connected = GetConnectedBody();
    Transform* connectedTransform = connected != nullptr && connected->GetGameObjectPtr() != nullptr ? &connected->GetTransform() : nullptr;
    if (autoConfigure)
    {
        const Vector3f worldAnchor = GetOwnTransform().TransformPoint(m_Anchor);
        if (connectedTransform == nullptr)
        {
            m_ConnectedAnchor = worldAnchor;
            return worldAnchor;
        }
        m_ConnectedAnchor = connectedTransform->InverseTransformPoint(worldAnchor);
    }
    return connectedTransform != nullptr ? connectedTransform->TransformPoint(m_ConnectedAnchor) : m_ConnectedAnchor;
}

void Joint::SetupAxes(int flags)
{
    if (m_Joint == nullptr)
        return;
    Vector3f anchor, axis, normal;
    CalculateGlobalHingeSpace(anchor, axis, normal);
    const Vector3f connectedAnchor = CalculateGlobalConnectedAnchor(m_AutoConfigureConnectedAnchor);

    // Each frame goes into the slot of its own actor, so a joint that hands
    // its first slot to the connected body never needs its frames exchanged.
    const PxJointActorIndex::Enum ownSlot = SwapsBodies() ? PxJointActorIndex::eACTOR1 : PxJointActorIndex::eACTOR0;
    const PxJointActorIndex::Enum otherSlot = SwapsBodies() ? PxJointActorIndex::eACTOR0 : PxJointActorIndex::eACTOR1;
    Transform& own = GetOwnTransform();
    // The current pose is read back first, so the part whose flag is not set survives the write
    // below. Setting only an anchor must not disturb the frame's rotation.
    PxTransform frame0 = m_Joint->getLocalPose(ownSlot);
    if (flags & kSetupPositions)
        frame0.p = ToPx(GlobalToLocalUnscaledSpace(own, anchor));
    // Both frames are built from the same world axis and normal, so their rotations coincide at
    // this moment. The bodies' present relative rotation thus becomes the joint's zero, and a
    // later call with this flag moves that zero.
    if (flags & kSetupRotations)
        frame0.q = ToPx(FrameRotation(own.InverseTransformDirection(axis), own.InverseTransformDirection(normal)));
    m_Joint->setLocalPose(ownSlot, frame0);

    PxTransform frame1 = m_Joint->getLocalPose(otherSlot);
    Rigidbody* connected = GetConnectedBody();
    m_FramesConnectedBodyID = connected != nullptr ? connected->GetInstanceID() : 0;
    if (connected != nullptr && connected->GetGameObjectPtr() != nullptr)
    {
        Transform& other = connected->GetTransform();
        if (flags & kSetupPositions)
            frame1.p = ToPx(GlobalToLocalUnscaledSpace(other, connectedAnchor));
        if (flags & kSetupRotations)
            frame1.q = ToPx(FrameRotation(other.InverseTransformDirection(axis), other.InverseTransformDirection(normal)));
    }
    else
    {
        // A null actor stands for the world in the kit, so its frame takes world coordinates
        // unconverted.
        if (flags & kSetupPositions)
            frame1.p = ToPx(connectedAnchor);
        if (flags & kSetupRotations)
            frame1.q = ToPx(FrameRotation(axis, normal));
    }
    m_Joint->setLocalPose(otherSlot, frame1);
}

// --- Kit joint life ---

bool Joint::IsJointWritable() const
{
    // The kit sets the broken flag itself when a break limit is exceeded. The joint object remains
    // until it is released, so a non-null m_Joint alone does not mean the bodies are still tied.
    return m_Joint != nullptr && (m_Joint->getConstraintFlags() & PxConstraintFlag::eBROKEN) == 0;
}

void Joint::CleanupPxJointInstance()
{
    if (m_Joint == nullptr)
        return;
    // Neither the bodies are woken nor m_NeedsAxesSetup set here, unlike in Cleanup. A caller that
    // builds a replacement must see to the axes itself, as PrepareD6Joint does.
    m_Joint->release();
    m_Joint = nullptr;
    m_LiveNode.RemoveFromList();
}

void Joint::ReconnectJointsOf(const Rigidbody& body)
{
    // Gathered first: Create may unlink a joint and link it again.
    std::vector<Joint*> connected;
    // Broken joints are left out because Create would replace them with working ones, and
    // switching a body off and on must not mend what broke.
    for (ListNode<Joint>& node : LiveJoints())
        if (node->m_ConnectedBody.GetInstanceID() == body.GetInstanceID() && node->IsActive() && node->IsJointWritable())
            connected.push_back(node.GetData());
    for (Joint* joint : connected)
        joint->Create();
}

void Joint::Cleanup()
{
    if (m_Joint != nullptr)
    {
        CleanupPxJointInstance();
        m_NeedsAxesSetup = true;
        // A sleeping body would go on resting where the joint held it, so both are woken once the
        // joint is gone.
        if (Rigidbody* connected = GetConnectedBody())
            connected->WakeUp();
        if (Rigidbody* own = GetOwnBody())
            own->WakeUp();
    }
    m_BreakForceMagnitude = 0.0f;
}

void Joint::GetCurrentForces(Vector3f& force, Vector3f& torque) const
{
    force = torque = Vector3f::zero;
    if (m_Joint == nullptr)
        return;
    PxVec3 linear, angular;
    m_Joint->getConstraint()->getForce(linear, angular);
    force = FromPx(linear);
    torque = FromPx(angular);
}

void Joint::GetLocalFrames(PxTransform& frame0, PxTransform& frame1) const
{
    frame0 = frame1 = PxTransform();
    if (m_Joint == nullptr)
        return;
    // The frames come by kit slot, not by owner: for a joint that swaps its bodies, frame0 belongs
    // to the connected body.
    frame0 = m_Joint->getLocalPose(PxJointActorIndex::eACTOR0);
    frame1 = m_Joint->getLocalPose(PxJointActorIndex::eACTOR1);
}

void Joint::WakeJointActors() const
{
    if (m_Joint == nullptr)
        return;
    PxRigidActor* actor0 = nullptr;
    PxRigidActor* actor1 = nullptr;
    m_Joint->getActors(actor0, actor1);
    Rigidbody::WakeupPxActorIfPossible(actor0);
    Rigidbody::WakeupPxActorIfPossible(actor1);
}

// swapBodies must agree with SwapsBodies(). This method orders the actors by the argument, while
// SetupAxes chooses the frame slots by the virtual method, so a mismatch would put each frame on
// the wrong body.
void Joint::FinalizeCreate(bool swapBodies)
{
    if (!IsJointWritable())
        return;
    m_Joint->setBreakForce(ToNovodexInfinity(m_BreakForce), ToNovodexInfinity(m_BreakTorque));
    m_Joint->userData = this;
    // Create may run many times on one kit joint, so the node is linked only if it is not in the
    // list yet.
    if (!m_LiveNode.IsInList())
        LiveJoints().push_back(m_LiveNode);
    SetEnablePreprocessing(m_EnablePreprocessing);
    m_Joint->setConstraintFlag(PxConstraintFlag::eCOLLISION_ENABLED, m_EnableCollision);
    m_Joint->setConstraintFlag(PxConstraintFlag::eVISUALIZATION, PhysicsManager::GetPvdConnectionEnabled());

    Rigidbody* own = GetOwnBody();
    if (own == nullptr)
        return;
    own->Create(true);
    own->FetchPoseFromTransform();
    PxRigidActor* actors[2] = {nullptr, nullptr};
    m_Joint->getActors(actors[0], actors[1]);
    const int ownIndex = swapBodies ? 1 : 0;
    const int otherIndex = 1 - ownIndex;
    bool changed = false;
    if (actors[ownIndex] != own->GetActor())
    {
        actors[ownIndex] = own->GetActor();
        changed = true;
    }
    PxRigidActor* wanted = PrepareConnectedActor();
    if (actors[otherIndex] != wanted)
    {
        actors[otherIndex] = wanted;
        changed = true;
    }
    Rigidbody* connected = GetConnectedBody();
    // After a connected body with id 42 is destroyed, the kit's slot and the wanted actor can both
    // be null and look unchanged. The ids 0 and 42 still differ, so the frame is recomputed in
    // world space.
    if ((connected != nullptr ? connected->GetInstanceID() : 0) != m_FramesConnectedBodyID)
        changed = true;
    if (changed)
    {
        m_Joint->setActors(actors[0], actors[1]);
        // Local frames are relative to their actors, so new actors make the old frames meaningless
        // and both parts are rebuilt.
        SetupAxes(kSetupAll);
    }
    if (m_NeedsAxesSetup)
    {
        SetupAxes(kSetupAll);
        m_NeedsAxesSetup = false;
    }
}

} // namespace Korvi

void RegisterClass_Joint()
{
    RegisterInitializeClassCallback(Korvi::Joint::GetClassIDStatic(), &Korvi::Joint::RegisterClass, nullptr, nullptr, nullptr);
}
