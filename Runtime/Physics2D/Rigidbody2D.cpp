// Rigidbody2D: stored form, the Box2D body's life, the engine's mass rule,
// constraints, moves and forces, and the synchronisation with the Transform.
#include "Runtime/Physics2D/Rigidbody2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const float kDefaultAngularDrag = 0.05f;
    const float kGravityScaleEpsilon = 0.000001f;
    const float kMoveEpsilon = 0.0001f;
    const int kConstraintsMetaFlags = 0x400001;
    const int kMassMetaFlags = 1;
    // A change made by animation that drives physics.
    const int kAnimatedPhysics = kTransformChangeExtra40;

    const ProfilerInformation gLayerChanged("Physics2D.Rigidbody2DLayerChanged", 3);
    const ProfilerInformation gRecalculateContacts("Physics2D.Rigidbody2DRecalculateContacts", 3);

    // Holds the entry points that act on colliders, joints and collisions for this class. An entry
    // may stay null, so its callers here test it before use.
    Rigidbody2D::ComponentHooks s_Hooks;

    // The three adapters turn the untyped receiver of a message back into a Rigidbody2D. The cast
    // relies on InitializeClass registering them under this class's own ID.
    void OnTransformChanged(void* receiver, int, MessageData& data) { static_cast<Rigidbody2D*>(receiver)->TransformChanged(data.GetInt()); }
    void OnLayerChanged(void* receiver, int, MessageData&) { static_cast<Rigidbody2D*>(receiver)->LayerChanged(); }
    void OnAnimatorMoveBuiltin(void* receiver, int, MessageData& data)
    {
        static_cast<Rigidbody2D*>(receiver)->ApplyRootMotionBuiltin(data.GetData<RootMotionData>());
    }

    // The force methods use this test and drop a bad vector without a word, while the setters go
    // through Warn, which logs.
    bool Finite(const Vector2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
    b2Vec2 ToB2(const Vector2f& v) { return b2Vec2(v.x, v.y); }
    Vector2f FromB2(const b2Vec2& v) { return Vector2f(v.x, v.y); }
}

void Rigidbody2D::SetComponentHooks(const ComponentHooks& hooks) { s_Hooks = hooks; }
const Rigidbody2D::ComponentHooks& Rigidbody2D::GetComponentHooks() { return s_Hooks; }

Rigidbody2D::Rigidbody2D(const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode),
      m_Mass(1.0f),
      m_LinearDrag(0.0f),
      m_AngularDrag(kDefaultAngularDrag),
      m_GravityScale(1.0f),
      m_IsKinematic(false),
      m_UseAutoMass(false),
      m_Constraints(0),
      m_Interpolate(kNoInterpolation2D),
      m_SleepingMode(kStartAwake2D),
      m_CollisionDetection(0),
      m_CenterOfMassOverride(false),
      m_InertiaOverride(false),
      m_CenterOfMass(0.0f, 0.0f),
      m_Inertia(1.0f),
      m_BodyUpdateNode(this),
      m_Body(nullptr),
      m_MovementState(this),
      m_FreezeXJoint(nullptr),
      m_FreezeYJoint(nullptr)
{
}

// With no physics world there is nothing to destroy the body in, so the pointer is just cleared.
Rigidbody2D::~Rigidbody2D()
{
    // Cleanup normally destroyed the body; one left over must not keep
    // pointing at this component.
    if (m_Body != nullptr)
        if (b2World* world = GetPhysicsWorld2D())
            DestroyBody(*world, m_Body);
    m_Body = nullptr;
}

// The order of the calls is the order of the stored fields, so moving one changes the stored
// layout. The centre of mass and inertia overrides are not transferred and so do not survive a
// save and load.
template<class TransferFunction>
void Rigidbody2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_UseAutoMass, "m_UseAutoMass", kMassMetaFlags);
    // The flag before this is smaller than the float that follows, so the stream is brought back
    // to alignment first.
    transfer.Align();
    transfer.Transfer(m_Mass, "m_Mass", kMassMetaFlags);
    transfer.Transfer(m_LinearDrag, "m_LinearDrag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_GravityScale, "m_GravityScale");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Transfer(m_SleepingMode, "m_SleepingMode");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
    transfer.Align();
    transfer.Transfer(m_Constraints, "m_Constraints", kConstraintsMetaFlags);
    // Data of version 1 or older keeps the frozen rotation in a flag of its own. The flag starts
    // from the current bit, and the value read is folded back into m_Constraints without touching
    // the position bits.
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        bool fixedAngle = (m_Constraints & kFreezeRotation2D) != 0;
        transfer.Transfer(fixedAngle, "m_FixedAngle");
        m_Constraints = fixedAngle ? (m_Constraints | kFreezeRotation2D) : (m_Constraints & ~kFreezeRotation2D);
    }
    // Runs last, when every field has been read, so that the ranges are applied to the final
    // values.
    if (transfer.IsReading())
        CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(Rigidbody2D)

void Rigidbody2D::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &OnTransformChanged, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kLayerChanged, &OnLayerChanged, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kAnimatorMoveBuiltin, &OnAnimatorMoveBuiltin, kMessageParameterAnimatorMoveBuiltin);
}

// Returns true when the value is NaN or infinite, so a setter can write "if (Warn(...)) return"
// and leave its field alone. It does not look at ranges: a finite value outside the limits passes
// and is clamped by the caller.
bool Rigidbody2D::Warn(float value, const char* what)
{
    if (std::isfinite(value))
        return false;
    KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Rigidbody2D: %s cannot be %g; the old value is kept", what, value);
    return true;
}

void Rigidbody2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Stored bodies are outside data: a non-finite field gets its default
    // (with a warning), finite ones the ranges.
    struct Row
    {
        float& field;
        float low;
        float high;
        float fallback;
        const char* name;
    };
    const Row rows[] = {
        {m_Mass, kMinMass, kMaxMass, 1.0f, "m_Mass"},
        {m_LinearDrag, 0.0f, kMaxDrag, 0.0f, "m_LinearDrag"},
        {m_AngularDrag, 0.0f, kMaxDrag, kDefaultAngularDrag, "m_AngularDrag"},
        {m_GravityScale, -kMaxGravityScale, kMaxGravityScale, 1.0f, "m_GravityScale"},
    };
    for (const Row& row : rows)
    {
        // A mass read as NaN logs a warning and becomes 1, while a finite mass below kMinMass is
        // raised to kMinMass with no message.
        if (Warn(row.field, row.name))
            row.field = row.fallback;
        row.field = ClampFinite(row.field, row.low, row.high, row.fallback);
    }
    // These three fields are unsigned bytes, so a check of the upper end covers every bad value.
    if (m_Interpolate > kExtrapolate2D)
        m_Interpolate = kNoInterpolation2D;
    if (m_SleepingMode > kStartAsleep2D)
        m_SleepingMode = kStartAwake2D;
    if (m_CollisionDetection > 1)
        m_CollisionDetection = 0;
}

// Sets the members only. A body that already exists gets the values later, through
// PushStoredSettings.
void Rigidbody2D::Reset()
{
    Super::Reset();
    m_Mass = 1.0f;
    m_LinearDrag = 0.0f;
    m_AngularDrag = kDefaultAngularDrag;
    m_GravityScale = 1.0f;
    m_IsKinematic = false;
    m_UseAutoMass = false;
    m_Constraints = 0;
    m_Interpolate = kNoInterpolation2D;
    m_SleepingMode = kStartAwake2D;
    m_CollisionDetection = 0;
}

Transform& Rigidbody2D::GetTransform() const
{
    return GetGameObject().GetComponentTransform();
}

// --- Life ---

void Rigidbody2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Comes first because the steps below act on m_Body. On an inactive object no body is made,
    // and the setters then just store their values.
    if (m_Body == nullptr && GetGameObjectPtr() != nullptr && IsActive())
        Create();
    // After a disk load or an activation the push is skipped, since Create has already put the
    // stored values in the body definition. In the other modes fields may have changed under a
    // live body, so they are pushed again.
    if ((mode & (kDidLoadFromDisk | kActivateAwakeFromLoad)) == 0)
        PushStoredSettings();
    // Colliders that were set up before this body existed are attached elsewhere or nowhere. They
    // have to be recreated before RecalculateContacts, which walks the fixtures found on the body.
    if ((mode & (kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
    {
        InformCollidersOfNewBody();
        RecalculateContacts();
    }
    else if (mode == kDefaultAwakeFromLoad || (mode & kAnimationAwakeFromLoad) != 0)
        RecalculateContacts();
}

void Rigidbody2D::PushStoredSettings()
{
    // SetMass refuses to work under auto-mass and logs a warning, so that case asks for the mass
    // to be found again instead.
    if (m_UseAutoMass)
    {
        if (m_Body != nullptr)
            ::ResetMassData(*m_Body);
    }
    else
        SetMass(m_Mass);
    SetDrag(m_LinearDrag);
    SetAngularDrag(m_AngularDrag);
    SetGravityScale(m_GravityScale);
    SetIsKinematic(m_IsKinematic);
    SetInterpolation(m_Interpolate);
    SetCollisionDetectionMode(m_CollisionDetection);
    SetSleepMode(m_SleepingMode);
}

void Rigidbody2D::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    Cleanup(operation);
}

// A component that was already deactivated has no body left, and Cleanup then returns at once. It
// runs ahead of the base class cleanup because it still needs the game object.
void Rigidbody2D::MainThreadCleanup()
{
    Cleanup(kWillDestroySingleComponentDeactivate);
    Super::MainThreadCleanup();
}

// Builds the body from the stored fields and the Transform's pose. It does nothing when a body
// exists or there is no world, so it may be called again without harm.
void Rigidbody2D::Create()
{
    b2World* world = GetPhysicsWorld2D();
    if (m_Body != nullptr || world == nullptr)
        return;
    b2BodyDef def;
    def.type = m_IsKinematic ? b2_kinematicBody : b2_dynamicBody;
    def.linearDamping = m_LinearDrag;
    def.angularDamping = m_AngularDrag;
    // The three sleeping modes spread over two flags: kNeverSleep2D forbids sleep and begins
    // awake, kStartAsleep2D allows sleep and begins asleep, and kStartAwake2D allows sleep but
    // begins awake.
    def.allowSleep = m_SleepingMode != kNeverSleep2D;
    def.awake = m_SleepingMode != kStartAsleep2D;
    def.fixedRotation = (m_Constraints & kFreezeRotation2D) != 0;
    def.bullet = m_CollisionDetection == 1;
    def.enabled = true;
    // ResetMassData finds its way from the Box2D body back to this component through this pointer,
    // so it must be cast back to the same type.
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    def.gravityScale = m_GravityScale;
    if (GetGameObjectPtr() != nullptr && IsActive())
    {
        const Transform& transform = GetTransform();
        const Vector3f position = transform.GetPosition();
        const Quaternionf rotation = transform.GetRotation();
        // A transform that is not finite puts the body at the origin.
        if (std::isfinite(position.x) && std::isfinite(position.y))
            def.position.Set(position.x, position.y);
        const float angle = PhysicsUtility2D::ZAngleFromRot(rotation);
        if (std::isfinite(angle))
            def.angle = angle;
        // Gives TransformChanged a pose to compare with before physics has written one of its own.
        m_MovementState.m_LastWrittenPose.position = position;
        m_MovementState.m_LastWrittenPose.rotation = rotation;
    }
    m_Body = CreateBody(*world, def);
    if (m_Body == nullptr)
        return;
    ::ResetMassData(*m_Body);
    // The mode is unchanged here, so this call only resets the interpolation state and does not
    // flag the lists. The body enters the update lists through the manager call below.
    SetInterpolation(m_Interpolate);
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->AddRigidbodyUpdates(*this);
}

// Takes the body apart from the outside in: colliders, collisions, freeze joints, user joints,
// then the body itself. The hooks work on a live body, so m_Body stays set until they are done. A
// second call finds no body and returns.
void Rigidbody2D::Cleanup(DeactivateOperation operation)
{
    if (m_Body == nullptr)
        return;
    if (m_Body->GetFixtureList() != nullptr)
    {
        dynamic_array<Object*> colliders(kMemTempAlloc);
        // The colliders are copied out first because the hooks may add or remove fixtures, which
        // would break a walk over the body's own list.
        GetAttachedColliders(colliders);
        // The body goes but its game object stays (a component destroy, 1 from
        // the destroy path, 2 from a cleanup): the colliders move elsewhere.
        const bool stays = GetGameObjectPtr() != nullptr && IsActive() && operation != kNormalDeactivate;
        for (Object* collider : colliders)
        {
            // This component can still be active here, so FindRigidbody would return it again
            // unless told to ignore it. That is why the hook is handed this body, where the other
            // recreate calls pass null.
            if (stays && s_Hooks.recreateCollider != nullptr)
                s_Hooks.recreateCollider(*collider, false, this);
            else if (!stays && s_Hooks.cleanupCollider != nullptr)
                s_Hooks.cleanupCollider(*collider);
        }
    }
    if (s_Hooks.destroyBodyCollisions != nullptr)
        s_Hooks.destroyBodyCollisions(*this);
    // Removes the two freeze joints before the joint list is read, so that what remains there does
    // not include them.
    UpdateConstraints(true);
    if (m_Body != nullptr && s_Hooks.cleanupJoint != nullptr)
    {
        // Destroying a joint also removes its edge from the body's list, so the joints are
        // gathered before a hook gets to run.
        dynamic_array<Object*> joints(kMemTempAlloc);
        for (b2JointEdge* edge = m_Body->GetJointList(); edge != nullptr; edge = edge->next)
            if (Object* joint = reinterpret_cast<Object*>(edge->joint->GetUserData().pointer))
                joints.push_back(joint);
        for (Object* joint : joints)
            s_Hooks.cleanupJoint(*joint, operation != kNormalDeactivate);
    }
    if (b2World* world = GetPhysicsWorld2D())
        DestroyBody(*world, m_Body);
    // Destroying a Box2D body destroys the joints attached to it, so no pointer to a joint may
    // outlive this point either.
    m_Body = nullptr;
    m_FreezeXJoint = nullptr;
    m_FreezeYJoint = nullptr;
    // A move still pending belonged to the body that went: the next body
    // starts at rest with its drags, not with the velocities the move saved.
    m_MovementState.m_LinearMovePending = false;
    m_MovementState.m_AngularMovePending = false;
    PhysicsUtility2D::FlushPendingContacts();
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->RemoveRigidbodyUpdates(*this);
    else
    {
        // With no manager to do it, the nodes unlink themselves, so that no list goes on pointing
        // into this component.
        m_BodyUpdateNode.RemoveFromList();
        m_MovementState.m_InterpolationNode.RemoveFromList();
    }
}

// --- Mass ---

void Rigidbody2D::ResetMassData(b2Body& body)
{
    Rigidbody2D* self = reinterpret_cast<Rigidbody2D*>(body.GetUserData().pointer);
    // A body without a component, or one that is not dynamic, is left to Box2D, which gives static
    // and kinematic bodies no mass. m_Mass keeps its value for when the body turns dynamic.
    if (self == nullptr || body.GetType() != b2_dynamicBody)
    {
        body.ResetMassData();
        return;
    }
    float mass = 0.0f;
    float inertia = 0.0f;
    b2Vec2 centerSum(0.0f, 0.0f);
    for (b2Fixture* fixture = body.GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
    {
        b2AreaMassData data;
        // Triggers never add mass.
        if (fixture->GetDensity() != 0.0f && !fixture->IsSensor())
        {
            ComputeMass(*fixture->GetShape(), data, fixture->GetDensity());
            mass += data.mass;
            // Each centre is weighted by its mass, so the sum must be divided by the total mass
            // afterwards. The inertias can be added directly because they are all taken about the
            // body origin.
            centerSum += data.mass * data.center;
            inertia += data.I;
        }
        // Runs for skipped fixtures too: a trigger or a fixture of zero density gets the default
        // record, so no earlier mass data stays on it.
        SetFixtureMassData(*fixture, data);
    }
    b2Vec2 center(0.0f, 0.0f);
    // When no fixture adds mass, the centre stays at the body origin and the total becomes 1,
    // which keeps the divisions by mass defined.
    if (mass > 0.0f)
        center = (1.0f / mass) * centerSum;
    else
        mass = 1.0f;
    // The total found becomes the body's mass and is written back to m_Mass, so the scale m_Mass /
    // mass further down is then 1.
    if (self->m_UseAutoMass)
    {
        mass = ClampFinite(mass, kMinMass, kMaxMass, kMinMass);
        self->m_Mass = mass;
    }
    b2MassData result;
    result.mass = self->m_Mass;
    if (body.IsFixedRotation())
        result.I = 0.0f;
    else
    {
        float centered;
        if (inertia > 0.0f)
        {
            // Shifts the inertia from the body origin to the centre of mass. Example from above:
            // fixtures with 0.5 and 49.5 about the origin sum to 50, and 50 - 4 * 9 = 14. With
            // m_Mass 2 this scales to 14 * 2 / 4 = 7. An override replaces the result and is not
            // scaled.
            inertia -= mass * b2Dot(center, center);
            centered = self->m_InertiaOverride ? self->m_Inertia : inertia * (self->m_Mass / mass);
        }
        else
            centered = self->m_InertiaOverride ? self->m_Inertia : 1.0f;
        // Must come before the shift back, which has to use the centre that Box2D is given. In the
        // example that is 7 + 2 * 9 = 25; Box2D subtracts the same 18 again to get 7.
        if (self->m_CenterOfMassOverride)
            center = ToB2(self->m_CenterOfMass);
        // Box2D takes the inertia about the body origin.
        result.I = centered + result.mass * b2Dot(center, center);
    }
    // Needed for a body with fixed rotation, which skips the branch above and would otherwise lose
    // the override.
    if (self->m_CenterOfMassOverride)
        center = ToB2(self->m_CenterOfMass);
    result.center = center;
    SetMassData(body, result);
    // The freeze joints are anchored at the centre of mass, which may just have moved, so they are
    // made anew.
    self->UpdateConstraints(false);
}

void Rigidbody2D::SetMass(float mass)
{
    // Under auto-mass m_Mass is a result and would be overwritten at the next mass update, so the
    // call is refused with a warning.
    if (m_UseAutoMass)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Mass cannot be set on the rigid-body when it is using auto-mass.");
        return;
    }
    if (Warn(mass, "the mass"))
        return;
    m_Mass = ClampFinite(mass, kMinMass, kMaxMass, m_Mass);
    if (m_Body != nullptr)
        ::ResetMassData(*m_Body);
}

// When auto-mass is switched off, m_Mass keeps the last mass found from the fixtures, and the body
// goes on with that.
void Rigidbody2D::SetUseAutoMass(bool automatic)
{
    m_UseAutoMass = automatic;
    if (m_Body == nullptr)
        return;
    // The fixtures carry density 1 without auto-mass and their colliders'
    // densities with it: the switch changes them before the mass is found.
    if (s_Hooks.updateColliderDensity != nullptr)
    {
        dynamic_array<Object*> colliders(kMemTempAlloc);
        GetAttachedColliders(colliders);
        for (Object* collider : colliders)
            s_Hooks.updateColliderDensity(*collider, *this);
    }
    ::ResetMassData(*m_Body);
}

// Reads the body and not m_CenterOfMass, so it also gives the centre worked out from the fixtures
// when there is no override.
Vector2f Rigidbody2D::GetCenterOfMass() const { return m_Body != nullptr ? FromB2(m_Body->GetLocalCenter()) : Vector2f(0.0f, 0.0f); }
Vector2f Rigidbody2D::GetWorldCenterOfMass() const { return m_Body != nullptr ? FromB2(m_Body->GetWorldCenter()) : Vector2f(0.0f, 0.0f); }

// Takes a point in body space. Without a body the call is dropped and the value is not kept for
// later.
void Rigidbody2D::SetCenterOfMass(const Vector2f& center)
{
    if (m_Body == nullptr || Warn(center.x, "the centre of mass") || Warn(center.y, "the centre of mass"))
        return;
    m_CenterOfMass = center;
    m_CenterOfMassOverride = true;
    ::ResetMassData(*m_Body);
}

float Rigidbody2D::GetInertia() const
{
    if (m_Body == nullptr)
        return 0.0f;
    // Box2D reports the inertia about the body origin, so the share of the offset centre is taken
    // off: 25 for mass 2 centred at (3, 0) gives 25 - 2 * 9 = 7.
    return m_InertiaOverride ? m_Inertia : m_Body->GetInertia() - m_Body->GetMass() * b2Dot(m_Body->GetLocalCenter(), m_Body->GetLocalCenter());
}

void Rigidbody2D::SetInertia(float inertia)
{
    if (m_Body == nullptr || Warn(inertia, "the inertia"))
        return;
    // The limits are those of the mass, so an inertia below kMinMass is raised to it.
    m_Inertia = ClampFinite(inertia, kMinMass, kMaxMass, m_Inertia);
    m_InertiaOverride = true;
    ::ResetMassData(*m_Body);
}

// --- Settings ---

void Rigidbody2D::SetDrag(float drag)
{
    if (Warn(drag, "the drag"))
        return;
    m_LinearDrag = ClampFinite(drag, 0.0f, kMaxDrag, m_LinearDrag);
    // While a linear move is pending the body's damping is left to the move, and only the stored
    // drag changes. SetAngularDrag keeps the same rule for angular moves.
    if (m_Body != nullptr && !m_MovementState.m_LinearMovePending)
        SetLinearDamping(*m_Body, m_LinearDrag);
}

void Rigidbody2D::SetAngularDrag(float drag)
{
    if (Warn(drag, "the angular drag"))
        return;
    m_AngularDrag = ClampFinite(drag, 0.0f, kMaxDrag, m_AngularDrag);
    if (m_Body != nullptr && !m_MovementState.m_AngularMovePending)
        SetAngularDamping(*m_Body, m_AngularDrag);
}

void Rigidbody2D::SetGravityScale(float scale)
{
    if (Warn(scale, "the gravity scale"))
        return;
    m_GravityScale = ClampFinite(scale, -kMaxGravityScale, kMaxGravityScale, m_GravityScale);
    // A change too small to matter returns here, which also avoids waking a resting body, for
    // instance when PushStoredSettings repeats the same value.
    if (m_Body == nullptr || std::fabs(m_Body->GetGravityScale() - m_GravityScale) <= kGravityScaleEpsilon)
        return;
    ::SetGravityScale(*m_Body, m_GravityScale);
    // Gravity does not act on a sleeping body, so it is woken to feel the new scale. A scale of
    // zero adds no pull and can leave it asleep.
    if (m_GravityScale != 0.0f)
        m_Body->SetAwake(true);
}

void Rigidbody2D::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (m_Body == nullptr)
        return;
    // Only a body that becomes kinematic stops: one told again that it is
    // keeps the velocities it is driven by.
    const bool becomesKinematic = kinematic && m_Body->GetType() != b2_kinematicBody;
    if (s_Hooks.recreateCollider != nullptr)
    {
        dynamic_array<Object*> colliders(kMemTempAlloc);
        GetAttachedColliders(colliders);
        for (Object* collider : colliders)
            s_Hooks.recreateCollider(*collider, true, nullptr);
    }
    SetBodyType(*m_Body, kinematic ? b2_kinematicBody : b2_dynamicBody);
    if (!becomesKinematic)
        return;
    if (m_MovementState.m_LinearMovePending || m_MovementState.m_AngularMovePending)
    {
        m_MovementState.m_SavedLinearVelocity = Vector2f(0.0f, 0.0f);
        m_MovementState.m_SavedAngularVelocity = 0.0f;
    }
    else
    {
        ::SetLinearVelocity(*m_Body, b2Vec2(0.0f, 0.0f));
        m_Body->SetAngularVelocity(0.0f);
    }
}

void Rigidbody2D::SetInterpolation(int mode)
{
    // Kept so that the test below can tell a switch from off to on. Any value outside the known
    // modes counts as no interpolation.
    const uint8_t old = m_Interpolate;
    m_Interpolate = static_cast<uint8_t>(mode < kNoInterpolation2D || mode > kExtrapolate2D ? kNoInterpolation2D : mode);
    m_MovementState.ResetInterpolationState(true);
    // The interpolation list holds the bodies that interpolate: a body
    // switched on goes in at the next write phase, not at the next body
    // that comes or goes.
    if (m_Body != nullptr && old == kNoInterpolation2D && m_Interpolate != kNoInterpolation2D)
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->SetRigidbodyListsChanged();
}

// kStartAsleep2D does not put an existing body to sleep: it only allows it to. Its effect on the
// starting state is in Create.
void Rigidbody2D::SetSleepMode(int mode)
{
    m_SleepingMode = static_cast<uint8_t>(mode < kNeverSleep2D || mode > kStartAsleep2D ? kStartAwake2D : mode);
    if (m_Body == nullptr)
        return;
    if (m_SleepingMode == kNeverSleep2D)
    {
        m_Body->SetSleepingAllowed(false);
        m_Body->SetAwake(true);
    }
    else
        m_Body->SetSleepingAllowed(true);
}

void Rigidbody2D::SetCollisionDetectionMode(int mode)
{
    m_CollisionDetection = static_cast<uint8_t>(mode == 1 ? 1 : 0);
    if (m_Body != nullptr)
        m_Body->SetBullet(m_CollisionDetection == 1);
}

void Rigidbody2D::SetSleeping(bool sleeping)
{
    // Box2D clears the velocities and forces of a body that is put to sleep, so waking it again
    // does not resume its motion.
    if (m_Body != nullptr)
        m_Body->SetAwake(!sleeping);
}

bool Rigidbody2D::IsSleeping() const { return m_Body != nullptr && !m_Body->IsAwake(); }

void Rigidbody2D::SetSimulated(bool simulated)
{
    if (m_Body == nullptr || GetPhysicsWorld2D()->IsLocked() || m_Body->IsEnabled() == simulated)
        return;
    m_Body->SetEnabled(simulated);
    // A rebuild of the interpolation list while the body was not simulated
    // left it out: it goes back in at the next write phase.
    if (simulated && m_Interpolate != kNoInterpolation2D)
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->SetRigidbodyListsChanged();
}

bool Rigidbody2D::GetSimulated() const { return m_Body != nullptr && m_Body->IsEnabled(); }

// The value is kept even without a body. Setting the same value again returns early and so does
// not re-anchor the freeze joints.
void Rigidbody2D::SetConstraints(int constraints)
{
    if (constraints == m_Constraints)
        return;
    m_Constraints = constraints;
    if (m_Body != nullptr)
        UpdateConstraints(false);
}

void Rigidbody2D::SetFreezeRotation(bool freeze)
{
    SetConstraints(freeze ? (m_Constraints | kFreezeRotation2D) : (m_Constraints & ~kFreezeRotation2D));
}

// Throws the freeze joints away and builds them again from m_Constraints, which also anchors them
// at the current centre of mass. With destroyOnly set it stops after the removal, as Cleanup
// needs.
void Rigidbody2D::UpdateConstraints(bool destroyOnly)
{
    b2World* world = GetPhysicsWorld2D();
    if (m_Body == nullptr || world == nullptr)
        return;
    SetFixedRotation(*m_Body, (m_Constraints & kFreezeRotation2D) != 0);
    if (m_FreezeXJoint != nullptr)
        DestroyJoint(*world, m_FreezeXJoint);
    if (m_FreezeYJoint != nullptr)
        DestroyJoint(*world, m_FreezeYJoint);
    // Cleared before the early return, so that a second call cannot destroy the same joint twice.
    m_FreezeXJoint = nullptr;
    m_FreezeYJoint = nullptr;
    PhysicsUtility2D::FlushPendingContacts();
    if (destroyOnly)
        return;
    // The axis given is the direction that stays free: freezing X lets the body slide along (0,
    // 1), freezing Y along (1, 0). With both joints the centre of mass is held at one point,
    // though the body may still turn.
    if ((m_Constraints & kFreezePositionX2D) != 0)
        m_FreezeXJoint = CreateConstraintJoint(*m_Body, b2Vec2(0.0f, 1.0f));
    if ((m_Constraints & kFreezePositionY2D) != 0)
        m_FreezeYJoint = CreateConstraintJoint(*m_Body, b2Vec2(1.0f, 0.0f));
}

void Rigidbody2D::ReanchorFreezeJoints()
{
    // The freeze joints hold the centre of mass on the line through the
    // place they were made at: a body put elsewhere is held at its new place.
    if (m_FreezeXJoint != nullptr || m_FreezeYJoint != nullptr)
        UpdateConstraints(false);
}

b2Joint* Rigidbody2D::CreateConstraintJoint(b2Body& body, const b2Vec2& axis)
{
    b2World* world = GetPhysicsWorld2D();
    b2Body* ground = GetPhysicsGroundBody2D();
    if (world == nullptr || ground == nullptr)
        return nullptr;
    // A wheel joint without a spring: the body slides freely along the axis
    // and is held rigidly across it.
    b2WheelJointDef def;
    // The anchor is the body's centre of mass in world space, so the body must already be at its
    // final pose when this runs.
    def.Initialize(ground, &body, body.GetWorldCenter(), axis);
    // Box2D turns off collisions between two jointed bodies by default, which would cost the body
    // its contacts with fixtures on the ground body.
    def.collideConnected = true;
    def.enableMotor = false;
    def.maxMotorTorque = 0.0f;
    def.motorSpeed = 0.0f;
    const float kFrequency = 0.0f;
    const float kDampingRatio = 0.7f;
    // At a frequency of zero both stiffness and damping come out as zero, whatever the damping
    // ratio, so no spring acts along the free axis.
    b2LinearStiffness(def.stiffness, def.damping, kFrequency, kDampingRatio, ground, &body);
    return CreateJoint(*world, def);
}

// --- Pose and velocities ---

Vector2f Rigidbody2D::GetPosition() const
{
    // The body's pose is preferred, since the Transform may show an interpolated one. The
    // Transform answers only when there is no body.
    if (m_Body != nullptr)
        return FromB2(m_Body->GetPosition());
    const Vector3f position = GetTransform().GetPosition();
    return Vector2f(position.x, position.y);
}

// Teleports the body and keeps its angle. The joints are re-anchored after the move because they
// take their anchor from the new centre. A pending linear move is cancelled, or it would carry the
// body off towards its old target.
void Rigidbody2D::SetPosition(const Vector2f& position)
{
    if (m_Body == nullptr || Warn(position.x, "the position") || Warn(position.y, "the position"))
        return;
    const b2Vec2 clamped(ClampFinite(position.x, -kMaxPosition, kMaxPosition, 0.0f), ClampFinite(position.y, -kMaxPosition, kMaxPosition, 0.0f));
    SetTransform(*m_Body, clamped, m_Body->GetAngle());
    ReanchorFreezeJoints();
    m_Body->SetAwake(true);
    m_MovementState.ResetLinearMoveState();
    m_MovementState.ResetInterpolationState(false);
}

// Box2D does not wrap its angle, so a body that has spun to 7 radians reports about 401 degrees.
// Without a body the angle comes from a quaternion and holds no full turns.
float Rigidbody2D::GetRotation() const
{
    if (m_Body != nullptr)
        return m_Body->GetAngle() * PhysicsUtility2D::kRadiansToDegrees;
    return PhysicsUtility2D::ZAngleFromRot(GetTransform().GetRotation()) * PhysicsUtility2D::kRadiansToDegrees;
}

void Rigidbody2D::SetRotation(float degrees)
{
    if (m_Body == nullptr || Warn(degrees, "the rotation"))
        return;
    const float clamped = ClampFinite(degrees, -kMaxPosition, kMaxPosition, 0.0f);
    SetTransform(*m_Body, m_Body->GetPosition(), clamped * PhysicsUtility2D::kDegreesToRadians);
    // The body turns about its origin, so a centre of mass that lies off the origin moves with the
    // turn, and the freeze joints must follow it.
    ReanchorFreezeJoints();
    m_Body->SetAwake(true);
    m_MovementState.ResetAngularMoveState();
    m_MovementState.ResetInterpolationState(false);
}

// Records a target and leaves the body where it is for now. This differs from SetPosition, which
// puts it there at once and cancels such a move.
void Rigidbody2D::MovePosition(const Vector2f& position)
{
    if (m_Body == nullptr || Warn(position.x, "the move target") || Warn(position.y, "the move target"))
        return;
    m_MovementState.SetLinearMoveState(position);
}

void Rigidbody2D::MoveRotation(float degrees)
{
    if (m_Body == nullptr || Warn(degrees, "the move rotation"))
        return;
    m_MovementState.SetAngularMoveState(degrees * PhysicsUtility2D::kDegreesToRadians);
}

Vector2f Rigidbody2D::GetVelocity() const
{
    if (m_Body == nullptr)
        return Vector2f(0.0f, 0.0f);
    // During a move the caller is shown the saved velocity and not the one on the body.
    // SetVelocity writes to the same place, so a set followed by a get agrees in both states.
    if (m_MovementState.m_LinearMovePending)
        return m_MovementState.m_SavedLinearVelocity;
    return FromB2(m_Body->GetLinearVelocity());
}

void Rigidbody2D::SetVelocity(const Vector2f& velocity)
{
    if (m_Body == nullptr || Warn(velocity.x, "the velocity") || Warn(velocity.y, "the velocity"))
        return;
    if (m_MovementState.m_LinearMovePending)
        m_MovementState.m_SavedLinearVelocity = velocity;
    else
        ::SetLinearVelocity(*m_Body, ToB2(velocity));
}

float Rigidbody2D::GetAngularVelocity() const
{
    if (m_Body == nullptr)
        return 0.0f;
    if (m_MovementState.m_AngularMovePending)
        return m_MovementState.m_SavedAngularVelocity * PhysicsUtility2D::kRadiansToDegrees;
    return m_Body->GetAngularVelocity() * PhysicsUtility2D::kRadiansToDegrees;
}

void Rigidbody2D::SetAngularVelocity(float degrees)
{
    if (m_Body == nullptr || Warn(degrees, "the angular velocity"))
        return;
    // Degrees per second are used on the outside, radians on the body and in the saved value: 180
    // is stored as about 3.14. Both branches convert, since GetAngularVelocity converts either one
    // back.
    if (m_MovementState.m_AngularMovePending)
        m_MovementState.m_SavedAngularVelocity = degrees * PhysicsUtility2D::kDegreesToRadians;
    else
        ::SetAngularVelocity(*m_Body, degrees * PhysicsUtility2D::kDegreesToRadians);
}

// --- Forces ---

void Rigidbody2D::AddForce(const Vector2f& force, int mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody || !Finite(force))
        return;
    m_Body->SetAwake(true);
    // A force acts over the next step, an impulse at once. With mass 2 and a step of 0.02, a force
    // of 10 adds 10 / 2 * 0.02 = 0.1 to the speed, an impulse of 10 adds 5. Any mode other than
    // kForce2D counts as an impulse.
    if (mode == kForce2D)
        ApplyForceToCenter(*m_Body, ToB2(force), true);
    else
        ApplyLinearImpulse(*m_Body, ToB2(force), m_Body->GetWorldCenter(), true);
}

void Rigidbody2D::AddForceAtPosition(const Vector2f& force, const Vector2f& position, int mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody || !Finite(force) || !Finite(position))
        return;
    m_Body->SetAwake(true);
    // The position is in world space. A line of action that misses the centre of mass also makes
    // the body spin.
    if (mode == kForce2D)
        ApplyForce(*m_Body, ToB2(force), ToB2(position), true);
    else
        ApplyLinearImpulse(*m_Body, ToB2(force), ToB2(position), true);
}

void Rigidbody2D::AddRelativeForce(const Vector2f& force, int mode)
{
    if (m_Body == nullptr || !Finite(force))
        return;
    // Only the direction is turned into world space: on a body rotated by 90 degrees, (1, 0)
    // pushes along (0, 1). AddForce then checks the body type.
    AddForce(FromB2(m_Body->GetWorldVector(ToB2(force))), mode);
}

void Rigidbody2D::AddTorque(float torque, int mode)
{
    if (m_Body == nullptr || m_Body->GetType() != b2_dynamicBody || !std::isfinite(torque))
        return;
    m_Body->SetAwake(true);
    if (mode == kForce2D)
        ApplyTorque(*m_Body, torque, true);
    else
        ApplyAngularImpulse(*m_Body, torque, true);
}

// GetPoint and GetVector go from world to body space, the two Relative forms from body to world.
// For a body at (2, 0) turned by 90 degrees, GetRelativePoint of (1, 0) is (2, 1), while
// GetRelativeVector ignores the position and gives (0, 1).
Vector2f Rigidbody2D::GetPoint(const Vector2f& p) const { return m_Body != nullptr ? FromB2(m_Body->GetLocalPoint(ToB2(p))) : Vector2f(0.0f, 0.0f); }
Vector2f Rigidbody2D::GetRelativePoint(const Vector2f& p) const { return m_Body != nullptr ? FromB2(m_Body->GetWorldPoint(ToB2(p))) : Vector2f(0.0f, 0.0f); }
Vector2f Rigidbody2D::GetVector(const Vector2f& v) const { return m_Body != nullptr ? FromB2(m_Body->GetLocalVector(ToB2(v))) : Vector2f(0.0f, 0.0f); }
Vector2f Rigidbody2D::GetRelativeVector(const Vector2f& v) const { return m_Body != nullptr ? FromB2(m_Body->GetWorldVector(ToB2(v))) : Vector2f(0.0f, 0.0f); }

// Includes the part that comes from spin. It reads the body directly, so during a pending move it
// does not use the saved velocity that GetVelocity returns.
Vector2f Rigidbody2D::GetPointVelocity(const Vector2f& p) const
{
    return m_Body != nullptr ? FromB2(m_Body->GetLinearVelocityFromWorldPoint(ToB2(p))) : Vector2f(0.0f, 0.0f);
}

Vector2f Rigidbody2D::GetRelativePointVelocity(const Vector2f& p) const
{
    return m_Body != nullptr ? FromB2(m_Body->GetLinearVelocityFromLocalPoint(ToB2(p))) : Vector2f(0.0f, 0.0f);
}

// --- Colliders, contacts and joints ---

int Rigidbody2D::GetAttachedColliders(dynamic_array<Object*>& out) const
{
    if (m_Body == nullptr || m_Body->GetFixtureList() == nullptr)
        return 0;
    const size_t first = out.size();
    for (b2Fixture* fixture = m_Body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
        if (Object* collider = reinterpret_cast<Object*>(fixture->GetUserData().pointer))
            out.push_back(collider);
    // A collider may own several fixtures, and unique drops only neighbours, hence the sort.
    // Owners B, A, A become A, A, B and then A, B, so 2 is returned. The order is by address and
    // means nothing else.
    std::sort(out.begin() + first, out.end());
    out.resize_uninitialized(static_cast<size_t>(std::unique(out.begin() + first, out.end()) - out.begin()));
    return static_cast<int>(out.size() - first);
}

Rigidbody2D* Rigidbody2D::FindRigidbody(const GameObject* gameObject, const Rigidbody2D* ignore)
{
    if (gameObject == nullptr)
        return nullptr;
    // The search starts at the object itself and climbs to the root. An inactive or ignored body
    // does not end it, so a body further up can still be found.
    for (const Transform* t = &gameObject->GetComponentTransform(); t != nullptr; t = t->GetParent())
    {
        Rigidbody2D* body = t->GetGameObject().QueryComponent<Rigidbody2D>();
        if (body != nullptr && body != ignore && body->IsActive())
            return body;
    }
    return nullptr;
}

void Rigidbody2D::RecalculateContacts()
{
    PROFILER_AUTO(gRecalculateContacts, this);
    if (m_Body == nullptr)
        return;
    dynamic_array<Object*> colliders(kMemTempAlloc);
    // A body without colliders returns here and is not woken.
    if (GetAttachedColliders(colliders) == 0)
        return;
    if (s_Hooks.recalculateColliderContacts != nullptr)
        for (Object* collider : colliders)
            s_Hooks.recalculateColliderContacts(*collider);
    m_Body->SetAwake(true);
}

void Rigidbody2D::InformCollidersOfNewBody()
{
    if (s_Hooks.recreateCollider == nullptr || GetGameObjectPtr() == nullptr)
        return;
    const int kCollider2DClassID = 53;
    std::vector<Korvi::Component*> colliders;
    // A new body has no fixtures yet, so GetAttachedColliders would find nothing; the colliders
    // are looked for in the hierarchy instead.
    GetComponentsInChildren(GetGameObject(), false, kCollider2DClassID, colliders);
    for (Korvi::Component* collider : colliders)
        s_Hooks.recreateCollider(*collider, false, nullptr);
}

void Rigidbody2D::RecreateJoints()
{
    if (m_Body == nullptr || s_Hooks.recreateJoint == nullptr)
        return;
    dynamic_array<Object*> joints(kMemTempAlloc);
    // The freeze joints are created without user data, so the null test leaves them out. The rest
    // are copied first because recreating a joint changes the list being walked.
    for (b2JointEdge* edge = m_Body->GetJointList(); edge != nullptr; edge = edge->next)
        if (Object* joint = reinterpret_cast<Object*>(edge->joint->GetUserData().pointer))
            joints.push_back(joint);
    for (Object* joint : joints)
        s_Hooks.recreateJoint(*joint, !IsWorldPlaying());
}

void Rigidbody2D::CorrectBodyState()
{
    if (m_Body == nullptr)
        return;
    // The pose is set first, as both the freeze joints and the recreated joints have to be built
    // against it.
    SetTransform(*m_Body, b2Vec2(0.0f, 0.0f), 0.0f);
    ::SetLinearVelocity(*m_Body, b2Vec2(0.0f, 0.0f));
    m_Body->SetAngularVelocity(0.0f);
    ReanchorFreezeJoints();
    RecreateJoints();
}

// --- Messages ---

void Rigidbody2D::TransformChanged(int mask)
{
    if (m_Body == nullptr)
        return;
    Physics2DManager* manager = GetPhysicsManager2D();
    // Having no manager counts as messages being on, so the change is then handled in full.
    const bool messagesOn = manager == nullptr || manager->IsTransformMessageEnabled();
    if (!messagesOn)
    {
        if (m_MovementState.m_WriteGuard)
            return;
        // An awake dynamic body drives its Transform, so with messages off the change is not fed
        // back to it. A sleeping or kinematic body still follows.
        if (m_Body->GetType() == b2_dynamicBody && m_Body->IsAwake())
            return;
    }
    // Comes before the return for changes without position or rotation, since a new parent may
    // arrive on its own.
    if ((mask & kParentChanged) != 0 && manager != nullptr)
        manager->AddRigidbodyUpdates(*this);
    const bool animated = (mask & kAnimatedPhysics) != 0;
    const bool positionBit = (mask & kPositionChanged) != 0;
    const bool rotationBit = (mask & kRotationChanged) != 0;
    if (!positionBit && !rotationBit)
    {
        if ((mask & kScaleChanged) != 0 && !animated)
            RecreateJoints();
        return;
    }
    const Transform& transform = GetTransform();
    const Vector3f position = transform.GetPosition();
    const Quaternionf rotation = transform.GetRotation();
    bool moved = positionBit;
    // An interpolated Transform is written by physics too, so a position close to the last written
    // one is no real move. With 5 written last, 5.00005 is within kMoveEpsilon and ignored, while
    // 5.01 counts.
    if (moved && m_MovementState.m_Valid && m_Interpolate == kInterpolate2D)
        moved = std::fabs(position.x - m_MovementState.m_LastWrittenPose.position.x) > kMoveEpsilon ||
                std::fabs(position.y - m_MovementState.m_LastWrittenPose.position.y) > kMoveEpsilon;
    const bool turned = rotationBit;
    // Stored only now, because the comparison above needs the previous pose.
    m_MovementState.m_LastWrittenPose.position = position;
    m_MovementState.m_LastWrittenPose.rotation = rotation;
    // Target and angle start from the body's own pose, so a part that did not change, or is not
    // finite, keeps the body's value.
    b2Vec2 target = m_Body->GetPosition();
    if (positionBit && std::isfinite(position.x) && std::isfinite(position.y))
        target.Set(position.x, position.y);
    float angle = m_Body->GetAngle();
    if (rotationBit)
    {
        const float z = PhysicsUtility2D::ZAngleFromRot(rotation);
        if (std::isfinite(z))
            angle = z;
    }
    if (moved || turned)
    {
        if (animated)
        {
            // Going through a move lets the body travel to the animated pose instead of jumping
            // there. The returned flow stops right after, since the resets below would cancel this
            // very move.
            MovePosition(FromB2(target));
            MoveRotation(angle * PhysicsUtility2D::kRadiansToDegrees);
        }
        else
        {
            SetTransform(*m_Body, target, angle);
            RecalculateContacts();
            // Must follow SetTransform, so that the freeze joints hold the body at its new place
            // and do not pull it back.
            UpdateConstraints(false);
        }
    }
    if (animated)
        return;
    if (messagesOn)
    {
        // With messages off, pending moves and interpolation are left as they are. With them on, a
        // new position cancels only the linear move and a new rotation only the angular one.
        if (moved)
            m_MovementState.ResetInterpolationState(true);
        if (positionBit)
            m_MovementState.ResetLinearMoveState();
        if (rotationBit)
            m_MovementState.ResetAngularMoveState();
    }
    RecreateJoints();
}

void Rigidbody2D::LayerChanged()
{
    PROFILER_AUTO(gLayerChanged, this);
    // A sleeping body would not react to what its new layer makes it touch, so it is woken.
    SetSleeping(false);
}

void Rigidbody2D::ApplyRootMotionBuiltin(RootMotionData* data)
{
    // The didApply flag lets the motion be applied once: it is set at the end here, and a later
    // call with the same data returns.
    if (m_Body == nullptr || data == nullptr || data->didApply)
        return;
    const float targetAngle = PhysicsUtility2D::ZAngleFromRot(data->targetRotation);
    if (m_IsKinematic)
    {
        const b2Vec2 origin = m_Body->GetPosition();
        // The position is a step added to the body's own, but the angle is the final target and
        // replaces the old one.
        SetTransform(*m_Body, b2Vec2(origin.x + data->deltaPosition.x, origin.y + data->deltaPosition.y), targetAngle);
    }
    else
    {
        // The blend below works in the object's own space, so that the y part means its own up
        // direction even when it is rotated.
        const Quaternionf q = GetTransform().GetRotation();
        const Quaternionf inverse = Conjugate(q);
        const Vector2f v = GetVelocity();
        const Vector3f local = RotateVectorByQuat(inverse, Vector3f(v.x, v.y, 0.0f));
        // Turns the step of this frame into a velocity: a delta of 0.1 with 50 frames per second
        // gives 5.
        Vector3f animation = RotateVectorByQuat(inverse, data->deltaPosition * GetTimeManager().GetInvDeltaTime());
        const float w = data->gravityWeight;
        // The gravity weight decides how much of the body's own vertical speed survives. With w =
        // 0.25, an animation speed of 2 and a body speed of -4, the result is 0.75 * 2 + 0.25 * -4
        // = 0.5.
        animation.y = (1.0f - w) * animation.y + w * local.y;
        if (m_GravityScale > 0.0f)
        {
            const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
            const Vector2f gravity = settings != nullptr ? settings->GetGravity() : Vector2f(0.0f, -9.81f);
            // Cancels the part of gravity that the animation takes over. With w = 0, scale 1, mass
            // 2 and gravity -9.81 the force is +19.62, which balances the weight; with w = 1 it is
            // zero and the body falls freely.
            const float share = -(1.0f - w) * m_GravityScale * m_Mass;
            AddForce(Vector2f(share * gravity.x, share * gravity.y), kForce2D);
        }
        const Vector3f world = RotateVectorByQuat(q, animation);
        ::SetLinearVelocity(*m_Body, b2Vec2(world.x, world.y));
        // The turn is made as a move, so the body rotates to the target through the simulation,
        // unlike the kinematic branch, which sets it at once.
        MoveRotation(targetAngle * PhysicsUtility2D::kRadiansToDegrees);
    }
    m_Body->SetAwake(true);
    data->didApply = true;
}

void RegisterClass_Rigidbody2D()
{
    RegisterInitializeClassCallback(Rigidbody2D::GetClassIDStatic(), &Rigidbody2D::RegisterClass, &Rigidbody2D::InitializeClass, nullptr,
                                    &Rigidbody2D::CleanupClass);
}
