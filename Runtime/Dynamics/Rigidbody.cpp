// Rigidbody: stored state, the kit actor's life cycle, mass properties,
// constraints and the synchronisation with the Transform.
#include "Runtime/Dynamics/Rigidbody.h"
#include <cfloat>
#include <cmath>
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/Joint.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace
{
    // Also the fallback when a loaded angular drag is negative or not finite, whereas a bad linear
    // drag falls back to 0.
    const float kDefaultAngularDrag = 0.05f;
    // Used only while there is no PhysicsManager to ask for the project's threshold.
    const float kDefaultSleepThreshold = 0.005f;
    // Loaded constraints are masked with this, so unknown bits in stored data never reach the
    // freeze logic.
    const int kStoredConstraintBits = kFreezePosition | kFreezeRotation;
    // Contact-report pair flags a body's shapes ask for, by the scripts'
    // collision messages (supported-message bits 0 and 1).
    const PxU32 kReportStay = PxPairFlag::eNOTIFY_CONTACT_POINTS | PxPairFlag::eNOTIFY_TOUCH_FOUND |
                              PxPairFlag::eNOTIFY_TOUCH_PERSISTS | PxPairFlag::eNOTIFY_TOUCH_LOST;
    // The stay set above holds these flags plus the persists flag, so a body that wants both kinds
    // of message needs only the stay set.
    const PxU32 kReportEnterExit = PxPairFlag::eNOTIFY_CONTACT_POINTS | PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST;
    enum
    {
        kSupportsCollisionStay = 1 << 0,
        kSupportsCollisionEnterExit = 1 << 1
    };
    // Bits of the change mask that TransformChanged receives. They combine: 3 is a move and a turn
    // together, 0x41 is a move made by animation in the physics step.
    enum
    {
        kTransformPositionChanged = 1,
        kTransformRotationChanged = 2,
        kTransformScaleChanged = 8,
        kTransformAnimatedPhysics = 0x40
    };

    // Message handlers are plain functions that get the receiver as void*, so these two cast it
    // back to the body and forward the payload.
    void OnTransformChanged(void* receiver, int, MessageData& data)
    {
        static_cast<Rigidbody*>(receiver)->TransformChanged(data.GetInt());
    }
    void OnAnimatorMoveBuiltin(void* receiver, int, MessageData& data)
    {
        static_cast<Rigidbody*>(receiver)->ApplyRootMotionBuiltin(data.GetData<RootMotionData>());
    }
}

// Sets stored defaults only. The kit actor is made later by Create, so until then the setters just
// record values and the getters answer from the fields or with fixed defaults. A vehicle index of
// -1 means the body drives no vehicle.
Rigidbody::Rigidbody(const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode),
      m_SortedNode(this),
      m_Actor(nullptr),
      m_Vehicle(nullptr),
      m_WheelQueryResults(nullptr),
      m_VehicleIndex(-1),
      m_Mass(1.0f),
      m_Drag(0.0f),
      m_AngularDrag(kDefaultAngularDrag),
      m_ActorInScene(false),
      m_ImplicitInertiaTensor(true),
      m_ImplicitCenterOfMass(true),
      m_UseGravity(true),
      m_IsKinematic(false),
      m_Constraints(0),
      m_CollisionDetection(0),
      m_AppliedCollisionDetection(0),
      m_DetectCollisions(true),
      m_AppliedDetectCollisions(true),
      m_Interpolate(kNoInterpolation),
      m_KinematicPoseFromTransform(false),
      m_ReportedNonFiniteMass(false),
      m_InterpolationInfo(nullptr)
{
}

Rigidbody::~Rigidbody()
{
    // MainThreadCleanup normally released everything; an object destroyed
    // without it must not leave the kit pointing at it.
    CleanupInternal(false);
}

// Reads and writes the stored fields. The order of the calls is the binary layout, so a field that
// is added or moved needs a new version and a branch for the old data, as the constraints have
// below.
template<class TransferFunction>
void Rigidbody::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    const int kHideInInspector = 2048;
    const int kConstraintsMetaFlags = 0x400001;
    transfer.Transfer(m_Mass, "m_Mass", kHideInInspector);
    transfer.Transfer(m_Drag, "m_Drag", kHideInInspector);
    transfer.Transfer(m_AngularDrag, "m_AngularDrag", kHideInInspector);
    transfer.Transfer(m_UseGravity, "m_UseGravity", kHideInInspector);
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    // The flags and the interpolation choice before this are small values; the padding brings the
    // stream back to alignment for the constraints.
    transfer.Align();
    // Version 1 data held a single freeze-rotation bool instead of the mask: true becomes all
    // three rotation bits, false becomes no constraint. Position freezes did not exist there.
    if (transfer.IsOldVersion(1))
    {
        bool freezeRotation = false;
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
        m_Constraints = freezeRotation ? kFreezeRotation : kFreezeNone;
    }
    else
        transfer.Transfer(m_Constraints, "m_Constraints", kConstraintsMetaFlags);
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");

    if (transfer.IsReading())
    {
        // Stored bodies are outside data: nothing non-finite or out of range
        // reaches the kit.
        if (!std::isfinite(m_Mass))
            m_Mass = 1.0f;
        // The finite check above has to come first: NaN compares false with everything, so
        // std::max and std::min would hand it through this clamp unchanged. A stored infinity
        // becomes 1, while SetMass clamps a positive infinity to kMaxMass.
        m_Mass = std::min(std::max(m_Mass, kMinMass), kMaxMass);
        if (!std::isfinite(m_Drag) || m_Drag < 0.0f)
            m_Drag = 0.0f;
        if (!std::isfinite(m_AngularDrag) || m_AngularDrag < 0.0f)
            m_AngularDrag = kDefaultAngularDrag;
        if (m_Interpolate > kExtrapolate)
            m_Interpolate = kNoInterpolation;
        m_Constraints &= kStoredConstraintBits;
        if (m_CollisionDetection < kDiscreteCollisionDetection || m_CollisionDetection > kContinuousDynamicCollisionDetection)
            m_CollisionDetection = kDiscreteCollisionDetection;
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Rigidbody)

void Rigidbody::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &OnTransformChanged, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kAnimatorMoveBuiltin, &OnAnimatorMoveBuiltin, kMessageParameterAnimatorMoveBuiltin);
}

Transform& Rigidbody::GetTransform() const
{
    return GetGameObject().GetComponentTransform();
}

void Rigidbody::CheckConsistency()
{
    Super::CheckConsistency();
    m_Mass = std::max(m_Mass, kMinMass);
}

// Restores the defaults. Without an actor the fields are written directly; with one the setters
// run, so that the simulated body changes along with the fields.
void Rigidbody::Reset()
{
    Super::Reset();
    if (m_Actor == nullptr)
    {
        m_Constraints = 0;
        m_Mass = 1.0f;
        m_IsKinematic = false;
        m_UseGravity = true;
        m_AngularDrag = kDefaultAngularDrag;
        m_CollisionDetection = 0;
        m_AppliedCollisionDetection = 0;
        m_DetectCollisions = true;
        m_Drag = 0.0f;
        m_AppliedDetectCollisions = true;
    }
    else
    {
        SetMass(1.0f);
        SetAngularDrag(kDefaultAngularDrag);
        SetDrag(0.0f);
        SetConstraints(0);
        SetIsKinematic(false);
        SetUseGravity(true);
        SetCollisionDetectionMode(0);
    }
    m_Interpolate = kNoInterpolation;
}

// --- Actor life cycle ---

void Rigidbody::ApplyStoredState()
{
    SetIsKinematic(m_IsKinematic);
    SetMass(m_Mass);
    SetDrag(m_Drag);
    SetAngularDrag(m_AngularDrag);
    SetUseGravity(m_UseGravity);
    SetCollisionDetectionMode(m_CollisionDetection);
    SetDetectCollisions(m_DetectCollisions);
    SetConstraints(m_Constraints);
}

// Makes sure an actor exists and is inside or outside the scene as asked. An actor on the wrong
// side is not moved but replaced: a new one is built, the state is read from the old one, the old
// one is released and the state is written to the new one. Calling it again with the same argument
// does nothing.
void Rigidbody::Create(bool addToScene)
{
    if (m_Actor != nullptr && m_ActorInScene == addToScene)
        return;
    PxPhysics* sdk = GetDynamicsSDK();
    if (sdk == nullptr)
        return;
    int iterations = PhysicsManager::kDefaultSolverIterations, velocityIterations = PhysicsManager::kDefaultSolverVelocityIterations;
    float sleepThreshold = kDefaultSleepThreshold;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
    {
        iterations = manager->GetDefaultSolverIterations();
        velocityIterations = manager->GetDefaultSolverVelocityIterations();
        sleepThreshold = manager->GetSleepThreshold();
    }
    // The new actor is made before the old one is touched, so when the kit returns null the body
    // keeps the actor it had.
    PxRigidDynamic* actor = sdk->createRigidDynamic(PxTransform(PxVec3(0, 0, 0), PxQuat(0, 0, 0, 1)));
    if (actor == nullptr)
        return;
    actor->setSolverIterationCounts(static_cast<PxU32>(iterations), static_cast<PxU32>(velocityIterations));
    actor->setSleepThreshold(sleepThreshold);
    // Links the kit actor back to its component, in the same way as each shape's userData leads to
    // its Collider.
    actor->userData = this;

    const bool recreated = m_Actor != nullptr;
    if (recreated)
    {
        // Everything the kit actor alone knows must be read here, since CleanupInternal releases
        // the actor.
        const PxTransform massPose = m_Actor->getCMassLocalPose();
        const PxVec3 inertia = m_Actor->getMassSpaceInertiaTensor();
        const PxVec3 velocity = m_Actor->getLinearVelocity();
        const PxVec3 angularVelocity = m_Actor->getAngularVelocity();
        PxU32 oldIterations = 0, oldVelocityIterations = 0;
        m_Actor->getSolverIterationCounts(oldIterations, oldVelocityIterations);
        const float oldSleepThreshold = m_Actor->getSleepThreshold();
        const float oldMaxAngularVelocity = m_Actor->getMaxAngularVelocity();
        const float oldMaxDepenetrationVelocity = m_Actor->getMaxDepenetrationVelocity();

        CleanupInternal(true);
        // Both members are set before the setters below run, because those write to the kit only
        // through m_Actor.
        m_ActorInScene = addToScene;
        m_Actor = actor;
        // Only values set by a script are carried over. An implicit tensor or centre is left to
        // UpdateMassDistribution, which derives it from the shapes.
        if (!m_ImplicitInertiaTensor)
        {
            // The old actor's tensor as it was, axes zeroed by a freeze
            // included: those are not a script's invalid tensor.
            SetInertiaTensorRotation(FromPx(massPose.q));
            m_Actor->setMassSpaceInertiaTensor(inertia);
        }
        if (!m_ImplicitCenterOfMass)
            SetCenterOfMass(FromPx(massPose.p));
        SetVelocity(FromPx(velocity));
        SetAngularVelocity(FromPx(angularVelocity));
        SetSolverIterations(static_cast<int>(oldIterations));
        SetSolverVelocityIterations(static_cast<int>(oldVelocityIterations));
        SetSleepThreshold(oldSleepThreshold);
        // Held by the kit actor alone, as the counts and threshold above.
        SetMaxAngularVelocity(oldMaxAngularVelocity);
        SetMaxDepenetrationVelocity(oldMaxDepenetrationVelocity);
        // The applied copies were reset by the cleanup: these re-apply.
        SetIsKinematic(m_IsKinematic);
        SetMass(m_Mass);
        SetDrag(m_Drag);
        SetAngularDrag(m_AngularDrag);
        SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        SetDetectCollisions(m_DetectCollisions);
        SetConstraints(m_Constraints);
    }
    else
    {
        m_Actor = actor;
        m_ActorInScene = addToScene;
        // A first actor has no shapes yet, so it starts with the same unit tensor that
        // UpdateMassDistribution gives a body without simulated shapes. The values are written
        // straight to the kit, since there is no earlier state to compare with.
        actor->setMassSpaceInertiaTensor(PxVec3(1, 1, 1));
        actor->setMass(m_Mass);
        actor->setLinearDamping(m_Drag);
        actor->setAngularDamping(m_AngularDrag);
        actor->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, !m_UseGravity);
        actor->setRigidDynamicFlag(PxRigidBodyFlag::eKINEMATIC, m_IsKinematic);
    }

    if (addToScene)
    {
        if (PxScene* scene = GetDynamicsScene())
            scene->addActor(*actor);
        // The report flags live in the shapes' filter data, so they are worked out again for an
        // actor that has just joined the scene.
        if (GetGameObjectPtr() != nullptr)
            SupportedMessagesDidChange(GetGameObject().GetSupportedMessages());
    }
    // Interpolation runs only for bodies in the scene: this drops the record when the actor left
    // it and makes one when it entered with interpolation on.
    UpdateInterpolationNode();
    // The joints connected to this body held the released actor.
    if (recreated && addToScene)
        Korvi::Joint::ReconnectJointsOf(*this);
}

// Takes the body apart in a fixed order: shapes, wheels, scene, actor, then the interpolation
// record. With recreateColliders the colliders and wheels are built again afterwards; without it
// they stay released. With no actor it only takes the body out of the sorted list.
void Rigidbody::CleanupInternal(bool recreateColliders)
{
    if (m_Actor != nullptr)
    {
        // The colliders' shapes leave the actor first; with recreation each
        // collider looks for another body (or goes static).
        const PxU32 count = m_Actor->getNbShapes();
        // The pointers are copied out first because each Collider::Cleanup changes the actor's
        // shape list, which would upset a walk over the live list.
        PhysicsPointerList<PxShape> shapes(count);
        const PxU32 got = m_Actor->getShapes(shapes.data, count);
        PhysicsPointerList<Collider> colliders(got);
        for (PxU32 i = 0; i < got; i++)
        {
            colliders.data[i] = static_cast<Collider*>(shapes.data[i]->userData);
            if (colliders.data[i] != nullptr)
                colliders.data[i]->Cleanup();
        }
        // The wheels leave the vehicle (the last one frees it).
        PhysicsPointerList<WheelCollider> wheels(m_Vehicle != nullptr ? m_Vehicle->getNbWheels() : 0);
        // Gathered before any wheel is cleaned up, since cleaning the last one frees the vehicle
        // being read. Slots without a wheel are skipped, so wheelCount can be smaller than the
        // number of slots.
        PxU32 wheelCount = 0;
        if (m_Vehicle != nullptr)
        {
            const PxU32 slots = m_Vehicle->getNbWheels();
            for (PxU32 i = 0; i < slots; i++)
                if (WheelCollider* wheel = static_cast<WheelCollider*>(m_Vehicle->mWheelsDynData.getUserData(i)))
                    wheels.data[wheelCount++] = wheel;
            for (PxU32 i = 0; i < wheelCount; i++)
                wheels.data[i]->Cleanup();
        }
        // The true argument wakes the bodies that were touching this one, so that something
        // resting on it does not stay asleep in mid-air.
        if (m_ActorInScene)
            if (PxScene* scene = m_Actor->getScene())
                scene->removeActor(*m_Actor, true);
        // The physics object may be gone already (class cleanup released
        // everything it owned).
        if (GetDynamicsSDK() != nullptr)
            m_Actor->release();
        // Cleared before the colliders are rebuilt, so that none of them can attach to the
        // released actor through this body.
        m_Actor = nullptr;
        delete m_InterpolationInfo;
        m_InterpolationInfo = nullptr;
        m_AppliedCollisionDetection = m_CollisionDetection;
        m_AppliedDetectCollisions = m_DetectCollisions;
        if (recreateColliders)
            for (PxU32 i = 0; i < got; i++)
                if (colliders.data[i] != nullptr)
                    colliders.data[i]->RecreateCollider(this);
        if (recreateColliders)
            for (PxU32 i = 0; i < wheelCount; i++)
                wheels.data[i]->RecreateCollider(this);
    }
    m_SortedNode.RemoveFromList();
}

// Makes the shapes of all attached colliders again, for settings that are only read when a shape
// is created. The colliders are listed first and rebuilt in a second loop, because rebuilding
// replaces shapes on the actor being listed.
void Rigidbody::RecreateAttachedColliders()
{
    if (m_Actor == nullptr)
        return;
    const PxU32 count = m_Actor->getNbShapes();
    PhysicsPointerList<PxShape> shapes(count);
    const PxU32 got = m_Actor->getShapes(shapes.data, count);
    PhysicsPointerList<Collider> colliders(got);
    for (PxU32 i = 0; i < got; i++)
        colliders.data[i] = static_cast<Collider*>(shapes.data[i]->userData);
    for (PxU32 i = 0; i < got; i++)
        if (colliders.data[i] != nullptr)
            colliders.data[i]->ReCreate();
}

// True when any shape is a triangle mesh. A convex mesh has a different geometry type and does not
// count, so it needs no special care when the body switches between kinematic and dynamic.
bool Rigidbody::HasConcaveMeshCollider() const
{
    if (m_Actor == nullptr)
        return false;
    const PxU32 count = m_Actor->getNbShapes();
    PhysicsPointerList<PxShape> shapes(count);
    const PxU32 got = m_Actor->getShapes(shapes.data, count);
    for (PxU32 i = 0; i < got; i++)
        if (shapes.data[i]->getGeometryType() == PxGeometryType::eTRIANGLEMESH)
            return true;
    return false;
}

void Rigidbody::MainThreadCleanup()
{
    CleanupInternal(false);
    Super::MainThreadCleanup();
}

// Takes the body out of the simulation but keeps its state, by swapping the actor for one outside
// the scene. When just this component is being destroyed the swap is skipped, since the cleanup
// that follows releases the actor anyway.
void Rigidbody::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->RemoveFromTriggerEnterCacheIfRequired(this);
    if (operation != kWillDestroySingleComponentDeactivate)
        Create(false);
    m_SortedNode.RemoveFromList();
}

// Brings the actor in line with the stored fields and the object's active state. The actor comes
// first, then its values, then the pose, and only then the colliders, which need a finished actor
// to attach to.
void Rigidbody::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    const bool active = GetGameObjectPtr() != nullptr && IsActive();
    Create(active);
    // After a load from disk the values Create wrote into the new actor are relied on; in the
    // other modes the actor may already exist, so the fields are pushed into it.
    if ((mode & kDidLoadFromDisk) == 0)
        ApplyStoredState();
    // Create may have returned early, and the interpolation choice can have changed without any
    // change of actor.
    UpdateInterpolationNode();
    if (active)
        FetchPoseFromTransform();
    if (!m_IsKinematic)
        m_KinematicPoseFromTransform = false;
    // Activation, and a body added from code to an object whose colliders
    // already stand static: the colliders below move onto this body.
    if ((mode & (kActivateAwakeFromLoad | kInstantiateOrCreateFromCodeAwakeFromLoad)) != 0 && GetGameObjectPtr() != nullptr)
    {
        MessageData data;
        GetTransform().BroadcastMessageAny(kForceRecreateCollider, data);
    }
    UpdateSortedBody();
}

// Files the body in the manager's list by the depth of its transform. It is removed first, so a
// repeated call moves the entry instead of adding a second one, and a body outside the scene ends
// up in no list.
void Rigidbody::UpdateSortedBody()
{
    m_SortedNode.RemoveFromList();
    if (!m_ActorInScene || m_Actor == nullptr || GetGameObjectPtr() == nullptr)
        return;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        m_SortedDepth = manager->AddBody(GetTransform().GetTransformDepth(), m_SortedNode);
}

// Keeps the interpolation record in step with the two conditions for having one: a mode other than
// none, and an actor in the scene. An existing record is kept, so repeated calls are harmless and
// its contents survive a switch between the two modes.
void Rigidbody::UpdateInterpolationNode()
{
    if (m_Interpolate == kNoInterpolation || !m_ActorInScene)
    {
        delete m_InterpolationInfo;
        m_InterpolationInfo = nullptr;
        return;
    }
    if (m_InterpolationInfo != nullptr)
        return;
    m_InterpolationInfo = new RigidbodyInterpolationInfo();
    m_InterpolationInfo->body = this;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->AddInterpolationInfo(*m_InterpolationInfo);
}

// A value outside the range turns interpolation off. The check is made on the int, because the
// cast to a byte would wrap: 257 would otherwise be stored as 1.
void Rigidbody::SetInterpolation(int interpolation)
{
    if (interpolation < kNoInterpolation || interpolation > kExtrapolate)
        interpolation = kNoInterpolation;
    m_Interpolate = static_cast<uint8_t>(interpolation);
    UpdateInterpolationNode();
}

// --- State and mass ---

void Rigidbody::SetIsKinematic(bool kinematic)
{
    ForgetWrittenPose();
    static const ProfilerInformation s_Marker("Rigidbody.SetKinematic", 3);
    PROFILER_AUTO(s_Marker, this);
    m_IsKinematic = kinematic;
    if (m_Actor == nullptr)
        return;
    // The kit's own flag decides whether there is a switch to make, since m_IsKinematic has
    // already been overwritten and a load can change it without the actor following.
    const bool current = (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0;
    if (current == kinematic)
        return;
    // A concave mesh shape is simulated only on a kinematic body: its
    // colliders are made again around the switch.
    const bool concave = m_ActorInScene && HasConcaveMeshCollider();
    MessageData data;
    // The kit does not simulate triangle meshes on a dynamic body, so the rebuild has to come
    // before the flag is cleared. In the other direction the flag is set first, and the mesh
    // shapes are then made on a body that is already kinematic.
    if (concave && !kinematic)
        GetTransform().BroadcastMessageAny(kForceRecreateCollider, data);
    m_Actor->setRigidDynamicFlag(PxRigidBodyFlag::eKINEMATIC, kinematic);
    if (concave && kinematic)
        GetTransform().BroadcastMessageAny(kForceRecreateCollider, data);
    UpdateInterpolationNode();
    SetConstraints(m_Constraints);
    // While the body was kinematic only its mass was written, so one that turns dynamic needs its
    // tensor and centre worked out now.
    UpdateMassDistribution();
    // Read back from the kit, so the field shows what the actor really is.
    m_IsKinematic = (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0;
    m_KinematicPoseFromTransform = false;
    if (!m_IsKinematic)
        WakeUp();
}

// Stores the clamped mass and passes it on. With an implicit tensor the inertia is derived again
// from the shapes; a tensor set by a script stays as it is and only the mass changes. NaN is
// refused and reported once per body, and infinities end up at the limits.
void Rigidbody::SetMass(float mass)
{
    if (std::isnan(mass))
    {
        // A NaN mass would spread through the solver: the old mass stays.
        if (!m_ReportedNonFiniteMass)
            DebugStringToFile("Rigidbody mass must be a number; the mass is kept", 0, __FILE__, __LINE__, kError, GetInstanceID());
        m_ReportedNonFiniteMass = true;
        return;
    }
    m_Mass = std::min(std::max(mass, kMinMass), kMaxMass);
    if (m_Actor == nullptr)
        return;
    if (m_ImplicitInertiaTensor)
        UpdateMassDistribution();
    else
        m_Actor->setMass(m_Mass);
    UpdateVehicleMasses();
}

void Rigidbody::UpdateVehicleMasses()
{
    if (m_Vehicle != nullptr)
        WheelCollider::UpdateVehicleSpringCMOffsetsAndMasses(*this, *m_Vehicle, m_Mass);
}

float Rigidbody::GetMass() const
{
    return m_Actor != nullptr ? m_Actor->getMass() : m_Mass;
}

// Lets the kit derive mass and inertia from the volume of the shapes, without triggers: a single 2
// × 1 × 1 box at density 3 weighs 6. Without an actor, or with a density that is not positive and
// finite, nothing changes.
void Rigidbody::SetDensity(float density)
{
    ForgetWrittenPose();
    if (m_Actor != nullptr && std::isfinite(density) && density > 0.0f)
    {
        PxRigidBodyExt::updateMassAndInertia(*m_Actor, density, nullptr, false);
        // The mass the shapes give at that density is the body's mass from
        // now on: the force modes scale by it and a later mass update keeps it.
        const float mass = m_Actor->getMass();
        if (std::isfinite(mass))
            m_Mass = std::min(std::max(mass, kMinMass), kMaxMass);
        UpdateVehicleMasses();
    }
}

// Marks the centre as chosen by a script, so that later mass updates keep it. The tensor is then
// derived again if it is still implicit, because inertia depends on the point it is taken about.
void Rigidbody::SetCenterOfMass(const Vector3f& center)
{
    ForgetWrittenPose();
    m_ImplicitCenterOfMass = false;
    if (m_Actor == nullptr)
        return;
    PxTransform pose = m_Actor->getCMassLocalPose();
    pose.p = ToPx(center);
    m_Actor->setCMassLocalPose(pose);
    UpdateMassDistribution();
    UpdateVehicleMasses();
}

Vector3f Rigidbody::GetCenterOfMass() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getCMassLocalPose().p) : Vector3f::zero;
}

void Rigidbody::ResetCenterOfMass()
{
    ForgetWrittenPose();
    m_ImplicitCenterOfMass = true;
    if (m_Actor != nullptr)
        UpdateMassDistribution();
}

void Rigidbody::SetInertiaTensor(const Vector3f& tensor)
{
    m_ImplicitInertiaTensor = false;
    // NaN fails the comparisons, and an infinite component makes the sum infinite, so one test
    // covers both. (1, 2, 3) passes; (1, 0, 3) is reported and the actor keeps its tensor.
    if (tensor.x > FLT_EPSILON && tensor.y > FLT_EPSILON && tensor.z > FLT_EPSILON && std::isfinite(tensor.x + tensor.y + tensor.z))
    {
        if (m_Actor != nullptr)
            m_Actor->setMassSpaceInertiaTensor(ToPx(tensor));
    }
    else
        DebugStringToFile("Inertia tensor must be larger then zero in all coordinates.", 0, __FILE__, __LINE__, kError, GetInstanceID());
}

Vector3f Rigidbody::GetInertiaTensor() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getMassSpaceInertiaTensor()) : Vector3f::one;
}

// The rotation of the mass frame is the rotation the tensor's axes are given in, so setting it
// also makes the tensor explicit. The centre, held in the same kit pose, is kept.
void Rigidbody::SetInertiaTensorRotation(const Quaternionf& rotation)
{
    ForgetWrittenPose();
    m_ImplicitInertiaTensor = false;
    if (m_Actor == nullptr)
        return;
    PxTransform pose = m_Actor->getCMassLocalPose();
    pose.q = ToPx(rotation);
    m_Actor->setCMassLocalPose(pose);
    UpdateVehicleMasses();
}

Quaternionf Rigidbody::GetInertiaTensorRotation() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getCMassLocalPose().q) : Quaternionf::identity();
}

void Rigidbody::ResetInertiaTensor()
{
    m_ImplicitInertiaTensor = true;
    if (m_Actor != nullptr)
        UpdateMassDistribution();
}

// The centre is stored relative to the actor, so the actor's pose is applied to it: an unrotated
// actor at (10, 0, 0) with its centre at (0, 1, 0) answers (10, 1, 0).
Vector3f Rigidbody::GetWorldCenterOfMass() const
{
    if (m_Actor == nullptr)
        return Vector3f::zero;
    return FromPx(m_Actor->getGlobalPose().transform(m_Actor->getCMassLocalPose().p));
}

// Works out whatever part of the mass frame no script has set. A kinematic body gets just its
// mass, since forces do not move it. With both the tensor and the centre explicit nothing is
// derived, which is why SetMass writes the mass itself in that case.
void Rigidbody::UpdateMassDistribution()
{
    ForgetWrittenPose();
    if (m_Actor == nullptr)
        return;
    if (m_IsKinematic)
    {
        m_Actor->setMass(m_Mass);
        return;
    }
    if (m_ImplicitInertiaTensor || m_ImplicitCenterOfMass)
    {
        const PxU32 count = m_Actor->getNbShapes();
        PhysicsPointerList<PxShape> shapes(count);
        m_Actor->getShapes(shapes.data, count);
        // Triggers have no mass, so a body with nothing but triggers is treated like one without
        // shapes.
        bool hasSimulationShape = false;
        for (PxU32 i = 0; i < count && !hasSimulationShape; i++)
            hasSimulationShape = (shapes.data[i]->getFlags() & PxShapeFlag::eTRIGGER_SHAPE) == 0;
        if (hasSimulationShape)
        {
            PxTransform massPose = m_Actor->getCMassLocalPose();
            const PxVec3 inertia = m_Actor->getMassSpaceInertiaTensor();
            const PxVec3 savedCenter = massPose.p;
            // This call overwrites the tensor, its rotation and the centre. An explicit centre is
            // passed in so that the inertia is taken about it; an explicit tensor and rotation are
            // put back just below from the copies made before the call.
            PxRigidBodyExt::setMassAndUpdateInertia(*m_Actor, m_Mass, m_ImplicitCenterOfMass ? nullptr : &savedCenter, false);
            if (!m_ImplicitInertiaTensor)
            {
                PxTransform updated = m_Actor->getCMassLocalPose();
                updated.q = massPose.q;
                m_Actor->setCMassLocalPose(updated);
                m_Actor->setMassSpaceInertiaTensor(inertia);
            }
            UpdateVehicleMasses();
            // The derived tensor has no frozen axes, so the freezes must be put on again after
            // every update.
            if (m_Constraints != 0)
                ApplyConstraints();
            return;
        }
        // Without simulated shapes there is nothing to derive from: the implicit parts fall back
        // to a centre at the actor's origin and a unit tensor.
        if (m_ImplicitCenterOfMass)
        {
            PxTransform pose = m_Actor->getCMassLocalPose();
            pose.p = PxVec3(0, 0, 0);
            m_Actor->setCMassLocalPose(pose);
        }
        if (m_ImplicitInertiaTensor)
        {
            m_Actor->setMass(m_Mass);
            m_Actor->setMassSpaceInertiaTensor(PxVec3(1, 1, 1));
            if (m_Constraints != 0)
                ApplyConstraints();
        }
    }
    UpdateVehicleMasses();
}

void Rigidbody::SetDrag(float drag)
{
    if (!std::isfinite(drag))
        return;
    m_Drag = drag;
    if (m_Actor != nullptr)
        m_Actor->setLinearDamping(drag);
}

float Rigidbody::GetDrag() const
{
    return m_Actor != nullptr ? m_Actor->getLinearDamping() : m_Drag;
}

void Rigidbody::SetAngularDrag(float drag)
{
    if (!std::isfinite(drag))
        return;
    m_AngularDrag = drag;
    if (m_Actor != nullptr)
        m_Actor->setAngularDamping(drag);
}

float Rigidbody::GetAngularDrag() const
{
    return m_Actor != nullptr ? m_Actor->getAngularDamping() : m_AngularDrag;
}

void Rigidbody::SetUseGravity(bool use)
{
    // A sleeping body would hang where it is after gravity is turned on. Turning gravity off needs
    // no wake.
    if (use)
        WakeUp();
    if (m_Actor != nullptr)
        m_Actor->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, !use);
    m_UseGravity = use;
}

bool Rigidbody::GetUseGravity() const
{
    if (m_Actor == nullptr)
        return m_UseGravity;
    // The kit's flag says that gravity is disabled, so the answer is its opposite.
    return (m_Actor->getActorFlags() & PxActorFlag::eDISABLE_GRAVITY) == 0;
}

void Rigidbody::SetConstraints(int constraints)
{
    if (constraints == m_Constraints)
        return;
    // Releasing a freeze lets the body move again: it must not stay asleep.
    const int released = m_Constraints & ~constraints;
    if (released != 0)
        WakeUp();
    m_Constraints = constraints;
    // A frozen axis has zero inertia in the kit. An implicit tensor is derived again below, but an
    // explicit one exists only in the actor, so its released axes come back from m_FrozenInertia.
    // For a tensor (2, 3, 4), freezing X leaves (0, 3, 4) and remembers 2; releasing X restores 2.
    // An axis that is no longer zero was set in the meantime and is kept.
    if (!m_ImplicitInertiaTensor && m_Actor != nullptr && (released & kFreezeRotation) != 0)
    {
        PxVec3 inertia = m_Actor->getMassSpaceInertiaTensor();
        if ((released & kFreezeRotationX) && inertia.x == 0.0f) inertia.x = m_FrozenInertia.x;
        if ((released & kFreezeRotationY) && inertia.y == 0.0f) inertia.y = m_FrozenInertia.y;
        if ((released & kFreezeRotationZ) && inertia.z == 0.0f) inertia.z = m_FrozenInertia.z;
        m_Actor->setMassSpaceInertiaTensor(inertia);
    }
    UpdateMassDistribution();
}

// Changes the three rotation bits together and leaves the position freezes as they are.
void Rigidbody::SetFreezeRotation(bool freeze)
{
    SetConstraints(freeze ? (m_Constraints | kFreezeRotation) : (m_Constraints & ~kFreezeRotation));
}

// Carries the freezes out on the actor. A frozen position axis takes its coordinate from the
// Transform and loses its velocity; a frozen rotation axis gets zero inertia, which the kit treats
// as infinite, so no torque can turn the body about it.
void Rigidbody::ApplyConstraints()
{
    ForgetWrittenPose();
    if (m_Actor == nullptr || GetGameObjectPtr() == nullptr)
        return;
    const int c = m_Constraints;
    const PxTransform massPose = m_Actor->getCMassLocalPose();
    Transform& transform = GetTransform();
    const PxTransform fromTransform(ToPx(transform.GetPosition()), ToPx(transform.GetRotation()));
    // Positions are compared at the centre of mass, not at the actor's origin, because the linear
    // velocity stopped here is that of the centre. The last line converts the corrected mass pose
    // back to an actor pose.
    const PxTransform implied = fromTransform * massPose;
    PxTransform actual = m_Actor->getGlobalPose() * massPose;

    PxVec3 velocity = m_Actor->getLinearVelocity();
    if (c & kFreezePositionX) { actual.p.x = implied.p.x; velocity.x = 0; }
    if (c & kFreezePositionY) { actual.p.y = implied.p.y; velocity.y = 0; }
    if (c & kFreezePositionZ) { actual.p.z = implied.p.z; velocity.z = 0; }
    // The kit does not accept velocities on a kinematic body.
    if (!m_IsKinematic)
        m_Actor->setLinearVelocity(velocity, false);

    if (c & kFreezeRotation)
    {
        // The tensor belongs to the mass frame while the kit's angular velocity is in world space,
        // so the velocity is turned into that frame, cut on the frozen axes and turned back.
        PxVec3 w = actual.q.rotateInv(m_Actor->getAngularVelocity());
        PxVec3 inertia = m_Actor->getMassSpaceInertiaTensor();
        bool changed = false;
        // The test for positive inertia keeps a second pass from replacing the remembered value
        // with the zero the first pass wrote.
        if ((c & kFreezeRotationX) && inertia.x > 0) { w.x = 0; m_FrozenInertia.x = inertia.x; inertia.x = 0; changed = true; }
        if ((c & kFreezeRotationY) && inertia.y > 0) { w.y = 0; m_FrozenInertia.y = inertia.y; inertia.y = 0; changed = true; }
        if ((c & kFreezeRotationZ) && inertia.z > 0) { w.z = 0; m_FrozenInertia.z = inertia.z; inertia.z = 0; changed = true; }
        if (changed)
        {
            m_Actor->setMassSpaceInertiaTensor(inertia);
            if (!m_IsKinematic)
                m_Actor->setAngularVelocity(actual.q.rotate(w), true);
        }
    }
    m_Actor->setGlobalPose(actual * massPose.getInverse(), false);
}

// Compares with the applied mode instead of the stored one, because a load can change the stored
// mode while the shapes still have the old one. Values out of range are ignored.
void Rigidbody::SetCollisionDetectionMode(int mode)
{
    if (mode < kDiscreteCollisionDetection || mode > kContinuousDynamicCollisionDetection || mode == m_AppliedCollisionDetection)
        return;
    m_CollisionDetection = mode;
    m_AppliedCollisionDetection = mode;
    // Shape creation reads the mode (filter words and the actor's CCD flag).
    RecreateAttachedColliders();
}

void Rigidbody::SetDetectCollisions(bool detect)
{
    if (detect == m_AppliedDetectCollisions)
        return;
    m_DetectCollisions = detect;
    m_AppliedDetectCollisions = detect;
    RecreateAttachedColliders();
}

void Rigidbody::SetMaxDepenetrationVelocity(float velocity)
{
    if (m_Actor != nullptr)
        m_Actor->setMaxDepenetrationVelocity(velocity);
}

float Rigidbody::GetMaxDepenetrationVelocity() const
{
    return m_Actor != nullptr ? m_Actor->getMaxDepenetrationVelocity() : 0.0f;
}

void Rigidbody::SetMaxAngularVelocity(float velocity)
{
    if (m_Actor != nullptr)
        m_Actor->setMaxAngularVelocity(velocity);
}

float Rigidbody::GetMaxAngularVelocity() const
{
    return m_Actor != nullptr ? m_Actor->getMaxAngularVelocity() : 0.0f;
}

namespace
{
    // Holds a count within 1 to 255: 0 becomes 1 and 300 becomes 255. Negative numbers are raised
    // before the cast, which would otherwise turn them into huge unsigned ones.
    PxU32 ClampIterations(int n) { return static_cast<PxU32>(std::min(std::max(n, 1), 255)); }
}

// The kit sets both counts in one call, so the velocity count is read first and written back
// unchanged.
void Rigidbody::SetSolverIterations(int iterations)
{
    if (m_Actor == nullptr)
        return;
    PxU32 position = 0, velocity = 0;
    m_Actor->getSolverIterationCounts(position, velocity);
    m_Actor->setSolverIterationCounts(ClampIterations(iterations), velocity);
}

int Rigidbody::GetSolverIterations() const
{
    PxU32 position = 0, velocity = 0;
    if (m_Actor == nullptr)
        return 0;
    m_Actor->getSolverIterationCounts(position, velocity);
    return static_cast<int>(position);
}

void Rigidbody::SetSolverVelocityIterations(int iterations)
{
    if (m_Actor == nullptr)
        return;
    PxU32 position = 0, velocity = 0;
    m_Actor->getSolverIterationCounts(position, velocity);
    m_Actor->setSolverIterationCounts(position, ClampIterations(iterations));
}

int Rigidbody::GetSolverVelocityIterations() const
{
    PxU32 position = 0, velocity = 0;
    if (m_Actor == nullptr)
        return 0;
    m_Actor->getSolverIterationCounts(position, velocity);
    return static_cast<int>(velocity);
}

void Rigidbody::SetSleepThreshold(float threshold)
{
    if (m_Actor != nullptr)
        m_Actor->setSleepThreshold(threshold);
}

float Rigidbody::GetSleepThreshold() const
{
    return m_Actor != nullptr ? m_Actor->getSleepThreshold() : 0.0f;
}

// Turns the messages the object's scripts handle into contact-report flags on every shape. The
// stay set wins when both bits are present, and with neither the flags become 0, so the contacts
// are no longer reported for this body.
void Rigidbody::SupportedMessagesDidChange(int mask)
{
    if (m_Actor == nullptr)
        return;
    PxU32 flags = 0;
    if (mask & kSupportsCollisionStay)
        flags = kReportStay;
    else if (mask & kSupportsCollisionEnterExit)
        flags = kReportEnterExit;
    const int kSupportsTriggerStay = 1 << 9;
    if (mask & kSupportsTriggerStay)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->AddToTriggerStayStatesIfRequired(this);
    const PxU32 kBatch = 8;
    PxShape* shapes[kBatch];
    bool changed = false;
    // Shapes are read in batches into a fixed array, which avoids an allocation: 10 shapes take
    // two rounds, of 8 and 2.
    for (PxU32 start = 0; start < m_Actor->getNbShapes(); start += kBatch)
    {
        const PxU32 got = m_Actor->getShapes(shapes, kBatch, start);
        for (PxU32 i = 0; i < got; i++)
        {
            PxFilterData data = shapes[i]->getSimulationFilterData();
            // The report flags sit above the low byte of word0. That byte holds other filter data
            // and must be preserved.
            const PxU32 word0 = (flags << 8) | (data.word0 & 0xFF);
            changed = changed || word0 != data.word0;
            data.word0 = word0;
            shapes[i]->setSimulationFilterData(data);
        }
    }
    // Pairs already touching were given the old report flags: they are
    // asked again, so a script added now hears of them.
    if (changed)
        if (PxScene* scene = m_Actor->getScene())
            scene->resetFiltering(*m_Actor);
}

// --- Transform synchronisation ---

void Rigidbody::FetchPoseFromTransform()
{
    ForgetWrittenPose();
    if (m_Actor == nullptr || GetGameObjectPtr() == nullptr)
        return;
    Transform& transform = GetTransform();
    const PxTransform pose(ToPx(transform.GetPosition()), ToPx(transform.GetRotation()));
    // A kinematic body is given the pose as its target as well, so that an older target does not
    // pull it away from the Transform in the next step.
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(pose);
        m_KinematicPoseFromTransform = true;
    }
    m_Actor->setGlobalPose(pose, true);
}

// The kit takes a target only for an actor in a scene, so otherwise the call does nothing. That
// the body is kinematic is for the caller to check.
void Rigidbody::UpdateKinematicTarget(const PxTransform& pose)
{
    if (m_ActorInScene && m_Actor != nullptr)
        m_Actor->setKinematicTarget(pose);
}

void Rigidbody::UpdateKinematicTarget(const PxVec3& position)
{
    if (!m_ActorInScene || m_Actor == nullptr)
        return;
    PxTransform target;
    // Starts from a target that is already pending and replaces just the position, so a move and a
    // turn requested before the same step end up in one target. With none pending, the current
    // rotation is used.
    if (!m_Actor->getKinematicTarget(target))
        target = PxTransform(m_Actor->getGlobalPose().q);
    target.p = position;
    m_Actor->setKinematicTarget(target);
}

void Rigidbody::UpdateKinematicTarget(const PxQuat& rotation)
{
    if (!m_ActorInScene || m_Actor == nullptr)
        return;
    PxTransform target;
    if (!m_Actor->getKinematicTarget(target))
        target = PxTransform(m_Actor->getGlobalPose().p);
    target.q = rotation;
    m_Actor->setKinematicTarget(target);
}

// Carries a change of the Transform over to the actor. Only the changed part is taken from the
// Transform and the other part stays as the simulation has it, so moving an object does not reset
// its simulated rotation.
void Rigidbody::TransformChanged(int changeMask)
{
    if (m_Actor == nullptr || GetGameObjectPtr() == nullptr)
        return;
    // The interpolation switches the message off for the class while it
    // moves the transforms.
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // Only an awake dynamic body ignores the change while the message is switched off. Kinematic
    // and sleeping bodies still follow their Transform.
    if (manager != nullptr && !manager->IsTransformMessageEnabled() && !m_IsKinematic && !m_Actor->isSleeping())
        return;
    ForgetWrittenPose();
    Transform& transform = GetTransform();
    PxTransform pose = m_Actor->getGlobalPose();
    enum { kFull, kRotation, kPosition } which;
    const bool both = (changeMask & kTransformPositionChanged) && (changeMask & kTransformRotationChanged);
    // A change of scale takes the whole pose, even when neither the position nor the rotation bit
    // is set. A mask with none of the three bits leaves the actor's pose alone.
    if (both || (changeMask & kTransformScaleChanged))
    {
        pose = PxTransform(ToPx(transform.GetPosition()), ToPx(transform.GetRotation()));
        which = kFull;
    }
    else if (changeMask & kTransformRotationChanged)
    {
        pose.q = ToPx(transform.GetRotation());
        which = kRotation;
    }
    else if (changeMask & kTransformPositionChanged)
    {
        pose.p = ToPx(transform.GetPosition());
        which = kPosition;
    }
    else
        return;

    if (m_IsKinematic)
    {
        // An animated kinematic body only gets a target, so that it pushes.
        if ((changeMask & kTransformAnimatedPhysics) == 0)
            m_Actor->setGlobalPose(pose, true);
        if (which == kFull)
            UpdateKinematicTarget(pose);
        else if (which == kRotation)
            UpdateKinematicTarget(pose.q);
        else
            UpdateKinematicTarget(pose.p);
        m_KinematicPoseFromTransform = true;
    }
    else
    {
        m_Actor->setGlobalPose(pose, true);
        // The body was placed by hand, so blending from its earlier poses would draw it sliding
        // over to the new place.
        if (m_InterpolationInfo != nullptr)
            m_InterpolationInfo->disabled = true;
    }
}

void Rigidbody::WakeUp()
{
    WakeupPxActorIfPossible(m_Actor);
}

// Waking is valid in the kit only for a dynamic actor that is in a scene and not kinematic.
// Anything else, null included, is ignored, so callers need not check first.
void Rigidbody::WakeupPxActorIfPossible(PxActor* actor)
{
    if (actor == nullptr)
        return;
    PxRigidDynamic* dynamic = actor->is<PxRigidDynamic>();
    if (dynamic == nullptr || (dynamic->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0 || dynamic->getScene() == nullptr)
        return;
    dynamic->wakeUp();
}

// Tells the manager that the vehicle under this body's index is out of date; with the index at -1
// there is nothing to tell.
void Rigidbody::InvalidateAssociatedVehicle()
{
    if (m_VehicleIndex != -1)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->InvalidateVehicle(m_VehicleIndex);
}

void RegisterClass_Rigidbody()
{
    RegisterInitializeClassCallback(Rigidbody::GetClassIDStatic(), &Rigidbody::RegisterClass, &Rigidbody::InitializeClass,
                                    nullptr, &Rigidbody::CleanupClass);
}
