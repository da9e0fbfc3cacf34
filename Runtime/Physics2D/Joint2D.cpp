// Joint2D and AnchoredJoint2D: the stored fields, the life of the Box2D
// joint, the shared steps of creation, the anchors and the break limits.
#include "Runtime/Physics2D/Joint2D.h"
#include <cfloat>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Keeps one Box2D joint in step with a component's stored settings, leaving Create to the
    // concrete types. Most changes run through ReCreate: Cleanup drops the old joint and its
    // break-list entry, then Create runs if the component is active and enabled.
    // FinalizeCreateJoint is the shared last step, which resolves both bodies, makes the joint and
    // lists it for breaking again. Break limits need no rebuild, as they just move the component
    // on or off the manager's list. AnchoredJoint2D adds the conversion from stored, unscaled
    // anchors to Box2D's scaled local ones, and writes a measured connected anchor back into the
    // component.
    const int kSerializeVersion = 4;
    const int kAnimationAwake = 16;
    const float kMinimumTimeStep = 0.0001f;

    // The cast holds because the elements are the m_BreakNode members, each built with its own
    // joint as data. A node of another type on the same list would break it.
    Joint2D* JointOf(ListElement& element) { return static_cast<ListNode<Joint2D>&>(element).GetData(); }
    Object* BreakJoint(ListElement& element) { return JointOf(element); }
    float BreakForce(ListElement& element) { return JointOf(element)->GetBreakForce(); }
    float BreakTorque(ListElement& element) { return JointOf(element)->GetBreakTorque(); }
    // Takes the inverse step, 50 for a step of 0.02 s, where Joint2D::GetReactionForce takes the
    // step itself. AddBreakLimitsUpdate does not test m_Joint, so a disabled joint can reach this
    // point and must read as zero load.
    b2Vec2 ReactionForce(ListElement& element, float inverseDeltaTime)
    {
        b2Joint* joint = JointOf(element)->GetJoint();
        return joint != nullptr ? joint->GetReactionForce(inverseDeltaTime) : b2Vec2(0.0f, 0.0f);
    }
    // The sign is passed on unchanged, and it matters: a break torque of 0 is exceeded by a
    // positive reaction but not by a negative one.
    float ReactionTorque(ListElement& element, float inverseDeltaTime)
    {
        b2Joint* joint = JointOf(element)->GetJoint();
        return joint != nullptr ? joint->GetReactionTorque(inverseDeltaTime) : 0.0f;
    }

    // A body moved, scaled or corrected: its joints are rebuilt.
    void RecreateJointHook(Object& joint, bool discard) { static_cast<Joint2D&>(joint).ReCreate(discard); }
    // A body goes: its joints lose their Box2D joint first.
    void CleanupJointHook(Object& joint, bool destroying) { static_cast<Joint2D&>(joint).Cleanup(destroying); }

    void WakeJointBody(b2Body& body)
    {
        // A body that is already awake is skipped, so that rebuilding a joint does not restart its
        // sleep timer.
        if (!body.IsAwake())
            body.SetAwake(true);  // also zeroes the sleep time
    }

    // One bad coordinate fails the pair: (NaN, 1) is refused as a whole, so x and y stay from the
    // same source.
    bool FiniteAnchor(const Vector2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
}

// --- Joint2D ---

Joint2D::Joint2D(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_EnableCollision(false),
      m_BreakForce(INFINITY),
      m_BreakTorque(INFINITY),
      m_Joint(nullptr),
      m_BreakNode(this)
{
}

// Unlinks the node so that no list keeps a pointer into a dead object. The Box2D joint is not
// destroyed here, so Cleanup must have run before.
Joint2D::~Joint2D() { m_BreakNode.RemoveFromList(); }

// The order of the calls is the layout of the binary stream, so reader and writer depend on it.
// Moving or adding a field calls for a new version.
template<class TransferFunction>
void Joint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    const int linkFlags = UseConnectedBody() ? 2048 : 1;
    transfer.Transfer(m_EnableCollision, "m_EnableCollision", linkFlags);
    // Pads after the single bool so that the reference and the floats behind it start aligned.
    transfer.Align();
    transfer.Transfer(m_ConnectedRigidBody, "m_ConnectedRigidBody", linkFlags);
    transfer.Transfer(m_BreakForce, "m_BreakForce", 1);
    transfer.Transfer(m_BreakTorque, "m_BreakTorque", 1);
}

IMPLEMENT_OBJECT_SERIALIZE(Joint2D)
// The joints transfer their bases first, each from a unit of its own.
template void Joint2D::Transfer(StreamedBinaryWrite<false>&);
template void Joint2D::Transfer(StreamedBinaryRead<false>&);
template void Joint2D::Transfer(StreamedBinaryRead<true>&);
template void Joint2D::Transfer(RemapPPtrTransfer&);
template void Joint2D::Transfer(ProxyTransfer&);
template void Joint2D::Transfer(SafeBinaryRead&);

void Joint2D::InitializeClass()
{
    // Data that still holds the field as m_CollideConnected is read into m_EnableCollision, in
    // derived joints as well.
    RegisterAllowNameConversionInDerivedTypes(GetClassStringStatic(), "m_CollideConnected", "m_EnableCollision");
    // The manager reaches joints through these plain functions. All five are set together, since
    // the break pass needs the limits and the reactions of the same element.
    Physics2DManager::JointBreakInterface joints;
    joints.joint = &BreakJoint;
    joints.breakForce = &BreakForce;
    joints.breakTorque = &BreakTorque;
    joints.reactionForce = &ReactionForce;
    joints.reactionTorque = &ReactionTorque;
    Physics2DManager::SetJointBreakInterface(joints);
    // Starts from the hooks already set, so that those other component types have installed
    // survive; just the two joint entries change.
    Rigidbody2D::ComponentHooks hooks = Rigidbody2D::GetComponentHooks();
    hooks.recreateJoint = &RecreateJointHook;
    hooks.cleanupJoint = &CleanupJointHook;
    Rigidbody2D::SetComponentHooks(hooks);
}

void Joint2D::CleanupClass()
{
    Physics2DManager::SetJointBreakInterface(Physics2DManager::JointBreakInterface());
    // The same read, change and write back as in InitializeClass, here to clear the two joint
    // entries without touching the others.
    Rigidbody2D::ComponentHooks hooks = Rigidbody2D::GetComponentHooks();
    hooks.recreateJoint = nullptr;
    hooks.cleanupJoint = nullptr;
    Rigidbody2D::SetComponentHooks(hooks);
}

void Joint2D::Reset()
{
    Super::Reset();
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
    m_EnableCollision = false;
    m_BreakForce = INFINITY;
    m_BreakTorque = INFINITY;
    // Cleared along with the connected body, so the next AwakeFromLoad sees no change of body and
    // does not discard kept state.
    m_PreviousConnectedRigidBody = PPtr<Rigidbody2D>();
}

void Joint2D::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN is no limit a joint can be compared with: it reads as none.
    if (std::isnan(m_BreakForce))
        m_BreakForce = INFINITY;
    // NaN needs its own test because it compares false with everything and would slip through the
    // negative check below.
    if (std::isnan(m_BreakTorque))
        m_BreakTorque = INFINITY;
    // A negative limit becomes 0, which is still a real limit: -3 reads as 0 and the joint is
    // listed for breaking, while infinity means unbreakable.
    if (m_BreakForce < 0.0f)
        m_BreakForce = 0.0f;
    if (m_BreakTorque < 0.0f)
        m_BreakTorque = 0.0f;
}

void Joint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Other modes leave the rebuild out. A connected body that differs from the last one seen
    // discards kept state such as a rest angle; with the same body it survives the load. The
    // comparison has to come before the previous body is updated below.
    if (mode == kDefaultAwakeFromLoad || (mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0)
        ReCreate(m_ConnectedRigidBody != m_PreviousConnectedRigidBody);
    m_PreviousConnectedRigidBody = m_ConnectedRigidBody;
    if (mode == kDefaultAwakeFromLoad)
    {
        // Whether the linked bodies collide with each other depends on the joint, so a full load
        // refreshes the contacts at both ends. Either end may be missing.
        if (Rigidbody2D* own = GetOwnRigidbody())
            own->RecalculateContacts();
        if (Rigidbody2D* connected = GetConnectedRigidbody())
            connected->RecalculateContacts();
    }
}

void Joint2D::Deactivate(DeactivateOperation operation)
{
    // A plain deactivation passes false, so state kept for re-creation survives until the object
    // is active again. A level-load toggle or the destruction of this component discards it.
    Cleanup(operation == kDeprecatedDeactivateToggleForLevelLoad || operation == kWillDestroySingleComponentDeactivate);
    Super::Deactivate(operation);
}

// Enabling and disabling both pass false, which is how a hinge or fixed joint gets its old rest
// angle back after being switched off and on.
void Joint2D::AddToManager() { ReCreate(false); }
void Joint2D::RemoveFromManager() { Cleanup(false); }

// May be called at any time and repeatedly: without a joint it just unlinks the node. The base has
// no state to discard; the flag is for overrides.
void Joint2D::Cleanup(bool discard)
{
    (void)discard;
    if (m_Joint != nullptr)
    {
        // Without a world there is nothing to destroy the joint with, so the pointer is simply
        // dropped.
        if (b2World* world = GetPhysicsWorld2D())
            DestroyJoint(*world, m_Joint);
        m_Joint = nullptr;
    }
    // Only a joint the library holds is checked for breaking (Create puts it
    // back). Leaving here, on the main thread, matters on destruction: the
    // destructor may run on the deletion thread while this thread walks the
    // list.
    m_BreakNode.RemoveFromList();
    if (!IsWorldPlaying())
        PhysicsUtility2D::FlushPendingContacts();
}

// Cleanup runs even when the component is off, so a call on a disabled joint leaves none behind.
// Clearing first also ensures that a component does not own two Box2D joints at once.
void Joint2D::ReCreate(bool discard)
{
    Cleanup(discard);
    if (GetGameObjectPtr() != nullptr && IsActive() && GetEnabled())
        Create();
}

void Joint2D::SetConnectedBody(PPtr<Rigidbody2D> body)
{
    if (!UseConnectedBody())
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "The connected body for the '%s' type cannot be set.", GetClassName());
        return;
    }
    m_ConnectedRigidBody = body;
    // Recorded here too, so a later AwakeFromLoad does not take this change for a new one.
    m_PreviousConnectedRigidBody = body;
    // There is no test for an unchanged body: setting the same one again discards the kept state
    // and measures the rest pose afresh.
    ReCreate(true);
}

void Joint2D::SetEnableCollision(bool enable)
{
    if (!UseConnectedBody())
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "The enable collision flag for the '%s' type cannot be changed.", GetClassName());
        return;
    }
    m_EnableCollision = enable;
    // Box2D takes the collide flag from the definition when a joint is made, so a change needs a
    // new joint. The kept state stays.
    ReCreate(false);
}

void Joint2D::SetBreakForce(float force)
{
    // NaN keeps the current limit, unlike on load, where CheckConsistency turns it into infinity.
    // A negative force becomes 0: -5 is stored as 0.
    m_BreakForce = std::isnan(force) ? m_BreakForce : (force < 0.0f ? 0.0f : force);
    AddBreakLimitsUpdate();
}

void Joint2D::SetBreakTorque(float torque)
{
    m_BreakTorque = std::isnan(torque) ? m_BreakTorque : (torque < 0.0f ? 0.0f : torque);
    AddBreakLimitsUpdate();
}

Vector2f Joint2D::GetReactionForce(float timeStep) const
{
    // Written as a negated comparison so that NaN is caught along with zero, negative and too
    // short steps. A step of 0.02 s passes and gives an inverse of 50.
    if (m_Joint == nullptr || !(timeStep >= kMinimumTimeStep))
        return Vector2f(0.0f, 0.0f);
    const b2Vec2 force = m_Joint->GetReactionForce(1.0f / timeStep);
    return Vector2f(force.x, force.y);
}

float Joint2D::GetReactionTorque(float timeStep) const
{
    if (m_Joint == nullptr || !(timeStep >= kMinimumTimeStep))
        return 0.0f;
    return m_Joint->GetReactionTorque(1.0f / timeStep);
}

void Joint2D::AddBreakLimitsUpdate()
{
    Physics2DManager* manager = GetPhysicsManager2D();
    // Only positive infinity is above FLT_MAX, so one finite limit is enough to list the joint.
    const bool unbreakable = m_BreakForce > FLT_MAX && m_BreakTorque > FLT_MAX;
    if (unbreakable)
    {
        if (manager != nullptr)
            manager->RemoveJointBreakLimitUpdates(m_BreakNode);
        else
            m_BreakNode.RemoveFromList();
        return;
    }
    if (manager == nullptr)
        return;
    // Unlinks first, so a joint that is already listed is moved rather than linked twice.
    m_BreakNode.RemoveFromList();
    manager->AddJointBreakLimitUpdates(m_BreakNode);
}

// Looked up on every call instead of cached, so a body added or removed later is seen. Null means
// there is no body A to hold.
Rigidbody2D* Joint2D::GetOwnRigidbody() const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<Rigidbody2D*>(gameObject->QueryComponentExactTypeImplementation(Rigidbody2D::GetClassIDStatic()));
}

Rigidbody2D* Joint2D::GetConnectedRigidbody() const { return m_ConnectedRigidBody; }

// No connected body is fine, since the ground takes its place, but an inactive one blocks
// creation. The enabled flag is not tested here; ReCreate does that.
bool Joint2D::CanCreate() const
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return false;
    Rigidbody2D* connected = GetConnectedRigidbody();
    return connected == nullptr || connected->IsActive();
}

Vector2f Joint2D::ScaleOf(const Korvi::Component* component)
{
    if (component == nullptr || component->GetGameObjectPtr() == nullptr)
        return Vector2f(1.0f, 1.0f);
    const Vector3f scale = component->GetGameObject().GetComponentTransform().GetWorldScaleLossy();
    return Vector2f(scale.x, scale.y);
}

float Joint2D::Clamped(float value, float low, float high, float old) { return ClampFinite(value, low, high, old); }

b2Body* Joint2D::FetchBodyA() const
{
    Rigidbody2D* body = GetOwnRigidbody();
    if (body == nullptr)
        return nullptr;
    // Makes the Box2D body on demand, so a joint may wake before its Rigidbody2D has. The result
    // can still be null, and callers have to check it.
    if (body->GetBody() == nullptr)
        body->Create();
    return body->GetBody();
}

// The ground stands in just when no connected body is set. A connected body that cannot supply a
// Box2D body gives null, not the ground.
b2Body* Joint2D::FetchBodyB() const
{
    Rigidbody2D* body = GetConnectedRigidbody();
    if (body == nullptr)
        return GetPhysicsGroundBody2D();
    if (body->GetBody() == nullptr)
        body->Create();
    return body->GetBody();
}

void Joint2D::FinalizeCreateJoint(b2JointDef* definition)
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    b2World* world = GetPhysicsWorld2D();
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    // A joint without its own body (or whose connected body has none) has
    // nothing to hold.
    if (world == nullptr || bodyA == nullptr || bodyB == nullptr)
        return;
    // Box2D requires two different bodies, so a joint linked to its own object stops here with a
    // warning and no joint.
    if (bodyA == bodyB)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Cannot create 2D joint on '%s' as it connects to itself.\n", GetGameObject().GetName());
        return;
    }
    // A type that swaps has its own body as B, as the mouse joint needs, because Box2D pulls body
    // B. The anchors in the definition must follow the same order.
    definition->bodyA = SwapBodies() ? bodyB : bodyA;
    definition->bodyB = SwapBodies() ? bodyA : bodyB;
    definition->collideConnected = m_EnableCollision;
    definition->userData.pointer = reinterpret_cast<uintptr_t>(this);
    // The cast is valid only if a definition marked e_mouseJoint really is a b2MouseJointDef23, so
    // a type that builds a mouse joint must pass that structure.
    if (definition->type == e_mouseJoint)
        m_Joint = CreateMouseJoint(*world, *static_cast<b2MouseJointDef23*>(definition));
    else
        m_Joint = CreateJoint(*world, *definition);
    if (m_Joint == nullptr)
        return;
    WakeJointBody(*bodyA);
    WakeJointBody(*bodyB);
    // Cleanup took the node off the list, so a joint with a finite limit has to be put back here.
    AddBreakLimitsUpdate();
}

void RegisterClass_Joint2D()
{
    RegisterInitializeClassCallback(Joint2D::GetClassIDStatic(), &Joint2D::RegisterClass, &Joint2D::InitializeClass, nullptr,
                                    &Joint2D::CleanupClass);
}

// --- AnchoredJoint2D ---

AnchoredJoint2D::AnchoredJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : Joint2D(label, mode), m_AutoConfigureConnectedAnchor(true), m_Anchor(0.0f, 0.0f), m_ConnectedAnchor(0.0f, 0.0f)
{
}

AnchoredJoint2D::~AnchoredJoint2D() {}

template<class TransferFunction>
void AnchoredJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor");
    transfer.Align();
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor");
    // Data of version 3 or older holds anchors that were placed on purpose, so measuring is turned
    // off after the read and they are kept.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(3))
        m_AutoConfigureConnectedAnchor = false;
}

IMPLEMENT_OBJECT_SERIALIZE(AnchoredJoint2D)
template void AnchoredJoint2D::Transfer(StreamedBinaryWrite<false>&);
template void AnchoredJoint2D::Transfer(StreamedBinaryRead<false>&);
template void AnchoredJoint2D::Transfer(StreamedBinaryRead<true>&);
template void AnchoredJoint2D::Transfer(RemapPPtrTransfer&);
template void AnchoredJoint2D::Transfer(ProxyTransfer&);
template void AnchoredJoint2D::Transfer(SafeBinaryRead&);

void AnchoredJoint2D::Reset()
{
    Super::Reset();
    m_AutoConfigureConnectedAnchor = true;
    m_Anchor = Vector2f(0.0f, 0.0f);
    m_ConnectedAnchor = Vector2f(0.0f, 0.0f);
}

void AnchoredJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    if (!FiniteAnchor(m_Anchor))
        m_Anchor = Vector2f(0.0f, 0.0f);
    if (!FiniteAnchor(m_ConnectedAnchor))
        m_ConnectedAnchor = Vector2f(0.0f, 0.0f);
}

void AnchoredJoint2D::SetAnchor(const Vector2f& anchor)
{
    if (!FiniteAnchor(anchor))
        return;
    m_Anchor = anchor;
    // Box2D's local anchors are set at creation, so a live joint is rebuilt. Without one, the
    // value waits for the next Create.
    if (m_Joint != nullptr)
        ReCreate(false);
}

void AnchoredJoint2D::SetConnectedAnchor(const Vector2f& anchor)
{
    if (!FiniteAnchor(anchor))
        return;
    // While auto-configure is on, ConfigureAnchors writes a measured value over this one.
    m_ConnectedAnchor = anchor;
    if (m_Joint != nullptr)
        ReCreate(false);
}

void AnchoredJoint2D::SetAutoConfigureConnectedAnchor(bool autoConfigure)
{
    m_AutoConfigureConnectedAnchor = autoConfigure;
    if (m_Joint != nullptr)
        ReCreate(false);
}

// Example: own anchor (0, 2) at the origin, connected body at (4, 0), turned by 90 degrees with
// scale 2. The world point is (0, 2), in the other body's frame (2, 4). Box2D gets (2, 4), while
// (1, 2) is stored, without the scale.
void AnchoredJoint2D::ConfigureAnchors(b2Vec2& localAnchorA, b2Vec2& localAnchorB)
{
    const Vector2f a = ScaleOf(this);
    localAnchorA.Set(m_Anchor.x * a.x, m_Anchor.y * a.y);
    Rigidbody2D* connected = GetConnectedRigidbody();
    const Vector2f b = connected != nullptr ? ScaleOf(connected) : Vector2f(1.0f, 1.0f);
    if (!m_AutoConfigureConnectedAnchor)
    {
        localAnchorB.Set(m_ConnectedAnchor.x * b.x, m_ConnectedAnchor.y * b.y);
        return;
    }
    b2Body* bodyA = FetchBodyA();
    const b2Vec2 w = bodyA != nullptr ? b2Mul(bodyA->GetTransform(), localAnchorA) : localAnchorA;
    b2Body* bodyB = connected != nullptr ? FetchBodyB() : nullptr;
    if (bodyB == nullptr)
    {
        // With no other body the world point itself is both the stored anchor and the local one,
        // as the ground body sits at the origin.
        m_ConnectedAnchor = Vector2f(w.x, w.y);
        localAnchorB = w;
        return;
    }
    const b2Vec2 l = b2MulT(bodyB->GetTransform(), w);
    // A zero scale leaves the stored anchor as it was rather than infinite.
    if (b.x != 0.0f && b.y != 0.0f)
        m_ConnectedAnchor = Vector2f(l.x / b.x, l.y / b.y);
    localAnchorB = l;
}

// Expects anchors already scaled, as ConfigureAnchors returns them. A missing body gives 0, which
// ClampDistance would lift to 0.005.
float AnchoredJoint2D::ConfigureDistance(const b2Vec2& localAnchorA, const b2Vec2& localAnchorB) const
{
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return 0.0f;
    return (b2Mul(bodyB->GetTransform(), localAnchorB) - b2Mul(bodyA->GetTransform(), localAnchorA)).Length();
}

void AnchoredJoint2D::SetDistanceForm(b2DistanceJoint& joint, float length, float frequencyHz)
{
    joint.SetLength(length);
    // Box2D clamps the minimum to the current maximum. Going from a rod of 2 to one of 5, the
    // minimum would stick at 2 unless the maximum were opened first.
    joint.SetMaxLength(FLT_MAX);
    joint.SetMinLength(frequencyHz > 0.0f ? 0.0f : length);
    joint.SetMaxLength(frequencyHz > 0.0f ? FLT_MAX : length);
}

void RegisterClass_AnchoredJoint2D()
{
    RegisterInitializeClassCallback(AnchoredJoint2D::GetClassIDStatic(), &AnchoredJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
