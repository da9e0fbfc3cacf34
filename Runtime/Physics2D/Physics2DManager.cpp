// The 2D physics manager's lists and frame work (the fixed step with its
// transform write-back, the per-frame interpolation), and the world's life.
#include "Runtime/Physics2D/Physics2DManager.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const uint16_t kProfilerGroup2D = 3;
    const ProfilerInformation gFixedUpdate("Physics2D.FixedUpdate", kProfilerGroup2D);
    const ProfilerInformation gMovementState("Physics2D.MovementState", kProfilerGroup2D);
    const ProfilerInformation gSimulate("Physics2D.Simulate", kProfilerGroup2D);
    const ProfilerInformation gUpdateTransforms("Physics2D.UpdateTransforms", kProfilerGroup2D);
    const ProfilerInformation gEffectorFixedUpdate("Physics2D.EffectorFixedUpdate", kProfilerGroup2D);
    const ProfilerInformation gJointBreakLimits("Physics2D.JointBreakLimits", kProfilerGroup2D);
    const ProfilerInformation gCallbacks("Physics2D.Callbacks", kProfilerGroup2D);
    const ProfilerInformation gDynamicUpdate("Physics2D.DynamicUpdate", kProfilerGroup2D);

    // Used as a raw class ID: the constructor asks RTTI for it and for the classes derived from
    // it, and leaves the collider list empty if the ID is not registered.
    const int kCollider2DClassID = 53;
    const Vector2f kInitialGravity(0.0f, -9.81f);
    // In radians per second, compared after the conversion from degrees. Below it, extrapolation
    // keeps the stored rotation and builds no turn.
    const float kMinAngularSpeed = 0.000001f;

    // State and manager have separate lifetimes and may be created in either order: Initialize
    // picks up an existing manager, and CreatePhysicsManager2D hands a new one to an existing
    // state. The state's copy of the pointer is what GetPhysicsManager2D returns.
    Physics2DState* s_State = nullptr;
    Physics2DManager* s_Manager = nullptr;
    Physics2DManager::JointBreakInterface s_Joints;
    Physics2DManager::EffectorInterface s_Effectors;
    void (*s_ReportCollisions)() = nullptr;

    // The player loop holds a plain function pointer, so the manager is looked up at each call. A
    // tick that comes while the state or the manager is gone does nothing.
    void FixedUpdateSlot()
    {
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->FixedUpdate();
    }
    void DynamicUpdateSlot()
    {
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->DynamicUpdate();
    }

    // Covers the bodies' own transform messages, apart from the collider messages of
    // SetTransformMessageEnabled. DynamicUpdate turns both off, while UpdateTransforms turns off
    // just the collider ones.
    void SetBodyTransformMessages(bool enabled)
    {
        if (MessageHandler* handler = GameObject::GetMessageHandlerPtr())
            handler->SetMessageEnabled(Rigidbody2D::GetClassIDStatic(), kTransformChanged.messageID, enabled);
    }

    // R(angle) · R(θ)⁻¹ · q with q sign-normalised: the turn about z is
    // replaced, any tilt about x and y survives.
    Quaternionf ReplaceZTurn(Quaternionf q, float angle)
    {
        // q and -q are the same rotation. With w at or above zero, atan2(q.z, q.w) stays within a
        // quarter turn either way, so theta stays between -π and π.
        if (q.w < 0.0f)
            q = Quaternionf(-q.x, -q.y, -q.z, -q.w);
        // A rotation about z alone (every body that only ever turned in the
        // plane) is replaced whole: undoing its own turn leaves identity.
        if (q.x == 0.0f && q.y == 0.0f)
        {
            // A quaternion holds half angles: for an angle of π/2 this gives (0, 0, 0.7071,
            // 0.7071). The result has x and y of exactly zero again, so a flat body stays on this
            // path and gathers no rounding from the products below.
            return Quaternionf(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
        }
        // The tilt scales z and w alike, so their ratio gives the z turn alone. A 90 degree turn
        // over a 60 degree tilt about x has z = w = 0.612; atan2 gives 45 degrees and theta is 90
        // degrees, whatever the tilt.
        const float theta = 2.0f * std::atan2(q.z, q.w);
        const Quaternionf turn(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
        const Quaternionf undo(-0.0f, -0.0f, -std::sin(theta * 0.5f), std::cos(theta * 0.5f));
        // The order matters: undo sits next to q and strips its z turn, leaving the tilt, then the
        // new turn is applied about the world z axis. Swapping the factors would turn about a
        // tilted axis.
        return turn * undo * q;
    }

    // Both the fixed step and the interpolation write transforms through here. The guard is up
    // while the transform changes, which marks the change as physics' own, and it comes down after
    // the written pose has been recorded.
    void WritePose(Rigidbody2D& body, const Vector3f& position, const Quaternionf& rotation)
    {
        RigidbodyMovementState2D& state = body.GetMovementState();
        state.m_WriteGuard = true;
        body.GetTransform().SetPositionAndRotation(position, rotation);
        state.m_LastWrittenPose.position = position;
        state.m_LastWrittenPose.rotation = rotation;
        state.m_WriteGuard = false;
    }
}

// The changed flag starts as true, so the first UpdateTransforms builds the interpolation list.
Physics2DManager::Physics2DManager()
    : m_ColliderClasses(kMemPhysics2D), m_TransformMessageEnabled(true), m_RigidbodyListsChanged(true)
{
    if (Object::ClassIDToRTTI(kCollider2DClassID) != nullptr)
    {
        dynamic_array<ClassIDType> derived(kMemTempAlloc);
        Object::FindAllDerivedClasses(kCollider2DClassID, derived, true);
        for (ClassIDType classID : derived)
            m_ColliderClasses.push_back(classID);
    }
}

Physics2DManager::~Physics2DManager()
{
    // The nodes live inside the bodies, effectors and joints, which may outlive the manager.
    // Clearing unlinks them and deletes no owner.
    for (List<ListNode<Rigidbody2D>>& list : m_RigidbodyUpdates)
        list.clear();
    m_EffectorUpdates.clear();
    m_JointBreakUpdates.clear();
    m_Interpolation.clear();
}

// The three setters fill file-level statics and not members, so what they store survives the
// manager being destroyed and created again. Until they are called, the matching part of
// FixedUpdate is skipped.
void Physics2DManager::SetJointBreakInterface(const JointBreakInterface& joints) { s_Joints = joints; }
void Physics2DManager::SetEffectorInterface(const EffectorInterface& effectors) { s_Effectors = effectors; }
void Physics2DManager::SetReportCollisions(void (*report)()) { s_ReportCollisions = report; }

void Physics2DManager::SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode)
{
    if (CollisionListener2D* listener = GetCollisionListener2D())
        listener->SetColliderCollisions(collider, mode);
}

void Physics2DManager::DestroyColliderCollisions(Collider2D* collider)
{
    if (CollisionListener2D* listener = GetCollisionListener2D())
        listener->DestroyColliderCollisions(collider);
}

void Physics2DManager::DestroyRigidbodyCollisions(Rigidbody2D* rigidbody)
{
    if (CollisionListener2D* listener = GetCollisionListener2D())
        listener->DestroyRigidbodyCollisions(rigidbody);
}

// With no physics state there is no listener, and nothing counts as touching.
bool Physics2DManager::IsTouching(const Collider2D* a, const Collider2D* b) const
{
    const CollisionListener2D* listener = GetCollisionListener2D();
    return listener != nullptr && listener->IsTouching(a, b);
}

bool Physics2DManager::IsTouchingLayers(const Collider2D* collider, int layerMask) const
{
    const CollisionListener2D* listener = GetCollisionListener2D();
    return listener != nullptr && listener->IsTouchingLayers(collider, layerMask);
}

void Physics2DManager::AddRigidbodyUpdates(Rigidbody2D& body)
{
    // UpdateTransforms walks the lists from index 0 up, so a parent's pose is written before its
    // child's; the other way round, the parent's write would drag the finished child along. Depths
    // beyond the last index share the last list, in the order they were added. The depth is read
    // just once, when the body is added.
    const int depth = std::min(std::max(body.GetTransform().GetTransformDepth(), 0), static_cast<int>(kDepthLists) - 1);
    m_RigidbodyUpdates[depth].push_back(body.GetBodyUpdateNode());
    m_RigidbodyListsChanged = true;
}

void Physics2DManager::RemoveRigidbodyUpdates(Rigidbody2D& body)
{
    // The body leaves both lists at once, so neither the fixed step nor DynamicUpdate can reach it
    // afterwards through a stale node.
    body.GetBodyUpdateNode().RemoveFromList();
    body.GetMovementState().m_InterpolationNode.RemoveFromList();
    m_RigidbodyListsChanged = true;
}

void Physics2DManager::AddEffectorUpdates(ListElement& effector) { m_EffectorUpdates.push_back(effector); }
void Physics2DManager::RemoveEffectorUpdates(ListElement& effector) { effector.RemoveFromList(); }
void Physics2DManager::AddJointBreakLimitUpdates(ListElement& joint) { m_JointBreakUpdates.push_back(joint); }
void Physics2DManager::RemoveJointBreakLimitUpdates(ListElement& joint) { joint.RemoveFromList(); }

void Physics2DManager::SetTransformMessageEnabled(bool enabled)
{
    // The flag is recorded even when there is no message handler to switch.
    m_TransformMessageEnabled = enabled;
    if (MessageHandler* handler = GameObject::GetMessageHandlerPtr())
        for (ClassIDType classID : m_ColliderClasses)
            handler->SetMessageEnabled(classID, kTransformChanged.messageID, enabled);
}

void Physics2DManager::IgnoreLayerCollision(int layerA, int layerB, bool ignore)
{
    Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    if (settings == nullptr)
        return;
    // The setting is stored before the refiltering below and even when there is no world, so a
    // world created later works with it too.
    settings->IgnoreLayerCollision(layerA, layerB, ignore);
    b2World* world = GetPhysicsWorld2D();
    if (world == nullptr)
        return;
    // Existing contacts of bodies on either layer are filtered again at
    // the next step.
    for (b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
    {
        // The user data of a body is its Rigidbody2D; the ground body has none. Static bodies can
        // be skipped because Box2D makes no contact between two of them: a contact's other body is
        // visited in its own right.
        Rigidbody2D* owner = reinterpret_cast<Rigidbody2D*>(body->GetUserData().pointer);
        if (body->GetType() == b2_staticBody || owner == nullptr || owner->GetGameObjectPtr() == nullptr)
            continue;
        const int layer = owner->GetGameObject().GetLayer();
        if (layer != layerA && layer != layerB)
            continue;
        for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
            fixture->Refilter();
    }
}

bool Physics2DManager::GetIgnoreLayerCollision(int layerA, int layerB) const
{
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    return settings != nullptr && settings->GetIgnoreLayerCollision(layerA, layerB);
}

void Physics2DManager::SetLayerCollisionMask(int layer, uint32_t mask)
{
    if (Physics2DSettings* settings = GetPhysics2DSettingsPtr())
        settings->SetLayerCollisionMask(layer, mask);
}

uint32_t Physics2DManager::GetLayerCollisionMask(int layer) const
{
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    // Without settings all 32 bits are set, so every layer collides with every other, which agrees
    // with GetIgnoreLayerCollision returning false in that case.
    return settings != nullptr ? settings->GetLayerCollisionMask(layer) : 0xFFFFFFFFu;
}

// The order of the stages is fixed: interpolation state is taken before the step, transforms are
// written right after it, and effectors, joint breaks and collision reports come last. Scripts
// called from the last two stages therefore see the transforms of this step.
void Physics2DManager::FixedUpdate()
{
    PROFILER_AUTO(gFixedUpdate, nullptr);
    b2World* world = GetPhysicsWorld2D();
    if (world == nullptr)
        return;
    const float deltaTime = GetTimeManager().GetFixedDeltaTime();
    {
        PROFILER_AUTO(gMovementState, nullptr);
        // This must precede the step, because UpdateTransforms then overwrites m_CurrentPose. The
        // list is rebuilt only when bodies are added or removed or the flag is otherwise raised,
        // so it may still hold a body whose interpolation has since been turned off; that one is
        // reset.
        for (ListNode<Rigidbody2D>& node : m_Interpolation)
        {
            Rigidbody2D& body = *node.GetData();
            if (!body.GetSimulated())
                continue;
            if (body.GetInterpolation() != kNoInterpolation2D)
                body.GetMovementState().SetInterpolationState();
            else
                body.GetMovementState().ResetInterpolationState(false);
        }
    }
    {
        PROFILER_AUTO(gSimulate, nullptr);
        const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
        // With no settings object the solver runs 8 velocity and 3 position iterations.
        const int velocityIterations = settings != nullptr ? settings->GetVelocityIterations() : 8;
        const int positionIterations = settings != nullptr ? settings->GetPositionIterations() : 3;
        Step(*world, deltaTime, velocityIterations, positionIterations);
    }
    {
        PROFILER_AUTO(gUpdateTransforms, nullptr);
        UpdateTransforms();
    }
    {
        PROFILER_AUTO(gEffectorFixedUpdate, nullptr);
        UpdateEffectors(deltaTime);
    }
    {
        PROFILER_AUTO(gJointBreakLimits, nullptr);
        UpdateJointBreakLimits(deltaTime);
    }
    {
        PROFILER_AUTO(gCallbacks, nullptr);
        // The earlier value is kept and put back, so a caller that had already disabled immediate
        // destruction still finds it disabled.
        const bool disabled = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        if (s_ReportCollisions != nullptr)
            s_ReportCollisions();
        SetDisableImmediateDestruction(disabled);
    }
}

void Physics2DManager::UpdateTransforms()
{
    // A body the solve broke writes what its joints to the ground body
    // carry into the ground's pose and velocity too, and everything static
    // (and every joint to it) would break again at each step: the ground
    // goes back before any body is repaired against it.
    if (b2Body* ground = GetPhysicsGroundBody2D())
        RepairStaticBody(*ground, b2Vec2(0.0f, 0.0f), 0.0f);
    // The colliders already moved with their bodies in the solver. With messages on, each pose
    // written below would come back to them as a move made from outside.
    SetTransformMessageEnabled(false);
    // Read once, so the clearing here and the refilling in the loop agree. The refill follows the
    // depth lists, which gives DynamicUpdate the same parent-before-child order.
    const bool rebuild = m_RigidbodyListsChanged;
    if (rebuild)
        m_Interpolation.clear();
    for (List<ListNode<Rigidbody2D>>& list : m_RigidbodyUpdates)
        for (ListNode<Rigidbody2D>& node : list)
        {
            // The checks read the body's own flags first: a resting scene
            // costs one look at each body and writes nothing.
            Rigidbody2D& body = *node.GetData();
            b2Body* b = body.GetBody();
            if (b == nullptr || !b->IsEnabled())
                continue;
            RigidbodyMovementState2D& state = body.GetMovementState();
            // Pending moves are reset ahead of the sleep test, so a move does not stay pending on
            // a body that is asleep after the step.
            if (state.m_LinearMovePending)
                state.ResetLinearMoveState();
            if (state.m_AngularMovePending)
                state.ResetAngularMoveState();
            // Sleeping bodies are listed too; once awake they are interpolated again without
            // another rebuild.
            if (rebuild && body.GetInterpolation() != kNoInterpolation2D)
                m_Interpolation.push_back(state.m_InterpolationNode);
            if (!b->IsAwake())
                continue;
            b2Vec2 origin = b->GetPosition();
            float angle = b->GetAngle();
            if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(angle))
            {
                // Position and angle are read again after the repair, since the local copies still
                // hold the non-finite values and would carry them into the transform.
                body.CorrectBodyState();
                origin = b->GetPosition();
                angle = b->GetAngle();
            }
            Transform& transform = body.GetTransform();
            // Box2D knows x, y and one angle. Depth and tilt come from the transform, so a body
            // placed at z = 5 stays there.
            const Vector3f position(origin.x, origin.y, transform.GetPosition().z);
            const Quaternionf rotation = ReplaceZTurn(transform.GetRotation(), angle);
            WritePose(body, position, rotation);
            // The unblended simulation pose is kept for DynamicUpdate. Its x, y and z turn come
            // from the body, so an in-between pose that the last frame left in the transform does
            // not leak into it.
            state.m_CurrentPose.position = position;
            state.m_CurrentPose.rotation = rotation;
        }
    m_RigidbodyListsChanged = false;
    SetTransformMessageEnabled(true);
}

void Physics2DManager::UpdateEffectors(float deltaTime)
{
    // Both callbacks are needed; contactUpdate then runs just for effectors that report contacts.
    if (s_Effectors.hasContacts == nullptr || s_Effectors.contactUpdate == nullptr)
        return;
    for (ListElement& effector : m_EffectorUpdates)
        if (s_Effectors.hasContacts(effector))
            s_Effectors.contactUpdate(effector, deltaTime);
}

void Physics2DManager::UpdateJointBreakLimits(float deltaTime)
{
    // This one pointer stands for the whole interface: whoever sets it must set the other
    // callbacks too, because they are called below without a test.
    if (s_Joints.joint == nullptr)
        return;
    if (m_JointBreakUpdates.empty())
        return;
    // Box2D keeps joint reactions as impulses, and the inverse step time turns them into forces:
    // an impulse of 0.5 over a step of 0.02 seconds is 0.5 * 50 = 25.
    const float inverseDeltaTime = TimeManager::CalcInvDeltaTime(deltaTime);
    // An infinite limit marks an unbreakable joint, and its reaction is not even asked for.
    const float infinity = INFINITY;
    // A break handler may take any listed joint off the list (disabling it,
    // making it unbreakable) or move it to the list's end (rebuilding it), so
    // the walk follows no link: it goes over the joints listed when it began,
    // each while it is still alive and listed.
    struct Listed
    {
        ListElement* element;
        int instanceID;
    };
    dynamic_array<Listed> listed(kMemTempAlloc);
    for (ListElement& element : m_JointBreakUpdates)
    {
        const Object* joint = s_Joints.joint(element);
        listed.push_back(Listed{&element, joint != nullptr ? joint->GetInstanceID() : 0});
    }
    for (const Listed& entry : listed)
    {
        // The ID is tested first because the element lies in memory owned by the joint: after a
        // handler has destroyed the joint, even IsInList would read freed memory.
        if (Object::IDToPointer(entry.instanceID) == nullptr || !entry.element->IsInList())
            continue;
        ListElement& element = *entry.element;
        bool breaks = false;
        const float breakForce = s_Joints.breakForce(element);
        if (breakForce != infinity)
        {
            const b2Vec2 force = s_Joints.reactionForce(element, inverseDeltaTime);
            // The limit itself still holds. With a break force of 100, a reaction of (60, 80) has
            // length 100 and the joint stays; (60, 81) has length 100.8 and breaks it.
            breaks = force.Length() > breakForce;
        }
        const float breakTorque = s_Joints.breakTorque(element);
        if (!breaks && breakTorque != infinity)
            breaks = s_Joints.reactionTorque(element, inverseDeltaTime) > breakTorque;
        if (!breaks)
            continue;
        Object* joint = s_Joints.joint(element);
        // The handler may leave the joint destroyed, so the ID is taken beforehand and the raw
        // pointer is not used once the switch is restored.
        const int instanceID = joint->GetInstanceID();
        // Scripts hear of the break while nothing can be destroyed at once;
        // the switch goes back to what it was, as around the report pass.
        const bool disabled = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        Korvi::Component* component = static_cast<Korvi::Component*>(joint);
        MessageData data;
        data.SetData(joint, kJointBreak2D.parameterClassID);
        if (component->GetGameObjectPtr() != nullptr)
            component->SendMessageAny(kJointBreak2D, data);
        SetDisableImmediateDestruction(disabled);
        Object* still = Object::IDToPointer(instanceID);
        // The joint is looked up afresh and destroyed if it still exists on a GameObject. The
        // limits are not compared again, so a handler that raises the break force does not save
        // the joint.
        if (still != nullptr && static_cast<Korvi::Component*>(still)->GetGameObjectPtr() != nullptr)
            DestroyObjectHighLevel(still, true);
    }
}

// Runs between fixed steps and moves transforms only; the Box2D bodies and the stored previous and
// current poses stay as the last step left them, so each frame starts from the same two poses.
void Physics2DManager::DynamicUpdate()
{
    PROFILER_AUTO(gDynamicUpdate, nullptr);
    PROFILER_AUTO(gMovementState, nullptr);
    if (m_Interpolation.empty())
        return;
    // Both kinds of message are off, since a displayed in-between pose must not be taken for a
    // request to move the body. The loop below leaves no path that returns early, so both are
    // turned on again.
    SetTransformMessageEnabled(false);
    SetBodyTransformMessages(false);
    const TimeManager& time = GetTimeManager();
    const float now = static_cast<float>(time.GetCurTime());
    const float fixedTime = static_cast<float>(time.GetFixedTime());
    const float deltaTime = time.GetFixedDeltaTime();
    for (ListNode<Rigidbody2D>& node : m_Interpolation)
    {
        Rigidbody2D& body = *node.GetData();
        RigidbodyMovementState2D& state = body.GetMovementState();
        if (!body.GetSimulated() || !state.m_Valid || body.GetInterpolation() == kNoInterpolation2D || body.IsSleeping())
            continue;
        Vector3f position;
        Quaternionf rotation;
        if (body.GetInterpolation() == kInterpolate2D)
        {
            // With a fixed time of 1.00, a step of 0.02 and a current time of 1.005, f is 0.25: a
            // quarter of the way from the previous pose to the current one. The display thus
            // trails the simulation by up to one step, and the clamp keeps a late frame from
            // overshooting the current pose.
            float f = (now - fixedTime) / deltaTime;
            f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
            position = (1.0f - f) * state.m_PreviousPose.position + f * state.m_CurrentPose.position;
            rotation = Slerp(state.m_PreviousPose.rotation, state.m_CurrentPose.rotation, f);
        }
        else if (body.GetInterpolation() == kExtrapolate2D)
        {
            // Extrapolation runs ahead of the current pose at constant velocity and is not capped:
            // at 3 units per second, 0.01 seconds adds 0.03 units. Gravity and collisions within
            // that time show up at the next step.
            const float elapsed = now - fixedTime;
            const Vector2f velocity = body.GetVelocity();
            position = Vector3f(state.m_CurrentPose.position.x + elapsed * velocity.x, state.m_CurrentPose.position.y + elapsed * velocity.y,
                                state.m_CurrentPose.position.z);
            // The body reports degrees per second: 90 becomes 1.5708 radians per second, and 0.01
            // seconds of it turns the body by 0.9 degrees.
            const float omega = body.GetAngularVelocity() * PhysicsUtility2D::kDegreesToRadians;
            rotation = state.m_CurrentPose.rotation;
            if (std::fabs(omega) > kMinAngularSpeed)
            {
                Quaternionf turn = AxisAngleToQuaternionSafe(Vector3f::zAxis, omega * elapsed);
                const float length = Magnitude(turn);
                // A quaternion of almost no length cannot be normalised, so it becomes no turn at
                // all instead of dividing by nearly zero.
                turn = length < Vector3f::epsilon ? Quaternionf::identity() : turn / length;
                // The turn goes on the left, about the world z axis, so the tilt of the stored
                // pose survives.
                rotation = turn * state.m_CurrentPose.rotation;
            }
        }
        else
            continue;
        // The live depth wins over the stored one, so a z set since the last step is not undone.
        position.z = body.GetTransform().GetPosition().z;
        WritePose(body, position, rotation);
    }
    SetBodyTransformMessages(true);
    SetTransformMessageEnabled(true);
}

ScriptingObjectPtr Physics2DManager::ConvertCollision2DToScripting(Collision2D* collision)
{
    // The leading :: picks the free function; without it the member would call itself.
    return ::ConvertCollision2DToScripting(collision);
}

void Physics2DManager::GetProfilerStats(Physics2DStats& stats)
{
    const b2World* world = GetPhysicsWorld2D();
    if (world == nullptr)
        return;
    stats = Physics2DStats();
    // The ground body belongs to the world and not to the scene: with three rigidbodies in the
    // world the count is 4 and the total is 3. Without a world the caller's stats are left
    // untouched.
    stats.totalBodyCount = world->GetBodyCount() - 1;
    for (const b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
    {
        int fixtures = 0;
        for (const b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
            fixtures++;
        // Static bodies add their shapes and nothing else, so active and sleeping counts cover
        // just dynamic and kinematic bodies and need not add up to the total.
        if (body->GetType() == b2_staticBody)
        {
            stats.staticColliderShapesCount += fixtures;
            continue;
        }
        if (body->IsAwake())
        {
            stats.activeBodyCount++;
            stats.activeColliderShapesCount += fixtures;
        }
        else
        {
            stats.sleepingBodyCount++;
            stats.sleepingColliderShapesCount += fixtures;
        }
        if (body->GetType() == b2_dynamicBody)
            stats.dynamicBodyCount++;
        else
            stats.kinematicBodyCount++;
        if (body->IsBullet())
            stats.continuousBodyCount++;
        else
            stats.discreteBodyCount++;
    }
    stats.jointCount = world->GetJointCount();
    stats.contactCount = world->GetContactCount();
    const b2Profile& profile = world->GetProfile();
    // Box2D's profile is in milliseconds, so the factor gives nanoseconds: 2.5 ms becomes 2500000.
    // A 32-bit count ends near 2147 ms, and longer times saturate instead of wrapping.
    const float kScale = 1000000.0f;
    stats.stepTime = SaturatingFloatToInt<int32_t>(profile.step * kScale);
    stats.collideTime = SaturatingFloatToInt<int32_t>(profile.collide * kScale);
    stats.solveTime = SaturatingFloatToInt<int32_t>(profile.solve * kScale);
    stats.solveInitialization = SaturatingFloatToInt<int32_t>(profile.solveInit * kScale);
    stats.solveVelocity = SaturatingFloatToInt<int32_t>(profile.solveVelocity * kScale);
    stats.solvePosition = SaturatingFloatToInt<int32_t>(profile.solvePosition * kScale);
    stats.solveBroadphase = SaturatingFloatToInt<int32_t>(profile.broadphase * kScale);
    stats.solveTimeOfImpact = SaturatingFloatToInt<int32_t>(profile.solveTOI * kScale);
}

// --- The world ---

void Physics2DState::Initialize()
{
    m_Manager = s_Manager;
    CreateWorld(kInitialGravity);
    gPlayerLoopCallbacks.Physics2D15 = &FixedUpdateSlot;
    gPlayerLoopCallbacks.Physics2D18 = &DynamicUpdateSlot;
}

void Physics2DState::CreateWorld(const Vector2f& gravity)
{
    // A non-finite component becomes zero on its own and the other is kept, so one bad value
    // cannot spread to every body in the world.
    const b2Vec2 g(std::isfinite(gravity.x) ? gravity.x : 0.0f, std::isfinite(gravity.y) ? gravity.y : 0.0f);
    m_World = KORVI_NEW(b2World, kMemPhysics2D)(g);
    // The world keeps pointers to these two members, so it must be gone before the state is;
    // CleanupPhysicsManager2D sees to that by calling Cleanup ahead of the destructor.
    m_World->SetContactListener(&m_Listener);
    m_World->SetContactFilter(&m_Filter);
    b2BodyDef ground;
    ground.type = b2_staticBody;
    // The ground is the world's first body. RecreateWorld and GetProfilerStats both count on
    // exactly one body that is not part of the scene.
    m_GroundBody = ::CreateBody(*m_World, ground);
}

void Physics2DState::DestroyWorld()
{
    if (m_World == nullptr)
        return;
    ::DestroyBody(*m_World, m_GroundBody);
    m_GroundBody = nullptr;
    KORVI_DELETE(m_World, kMemPhysics2D);
    // Records of the old world's fixtures mean nothing in a new one.
    m_Listener.Clear();
}

void Physics2DState::RecreateWorld()
{
    // Replacing the world frees all its bodies and joints, so it happens only when the ground is
    // the last body left. Anything still holding a b2Body would otherwise point into freed memory.
    if (m_World == nullptr || m_World->GetBodyCount() > 1 || m_World->GetJointCount() != 0)
        return;
    if (m_GroundBody != nullptr && (m_GroundBody->GetFixtureList() != nullptr || m_GroundBody->GetJointList() != nullptr))
        return;
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    // The new world starts with no memory of the old gravity, so it is taken from the settings, or
    // from the initial value if there are none.
    const Vector2f gravity = settings != nullptr ? settings->GetGravity() : kInitialGravity;
    DestroyWorld();
    CreateWorld(gravity);
}

void Physics2DState::Cleanup()
{
    DestroyWorld();
    // The manager is not owned here; DestroyPhysicsManager2D frees it.
    m_Manager = nullptr;
}

void InitializePhysicsManager2D()
{
    if (s_State != nullptr)
        return;
    void* memory = KORVI_MALLOC_ALIGNED(kMemPhysics, sizeof(Physics2DState), 16);
    s_State = new (memory) Physics2DState();
    // The hook is in place before Initialize creates the world and its first body.
    SetBox2DMassHook(&Rigidbody2D::ResetMassData);
    s_State->Initialize();
}

void CleanupPhysicsManager2D()
{
    // Frames after this must not reach the freed state: both slots go with it.
    if (gPlayerLoopCallbacks.Physics2D15 == &FixedUpdateSlot)
        gPlayerLoopCallbacks.Physics2D15 = nullptr;
    // A slot that now holds some other function is left alone.
    if (gPlayerLoopCallbacks.Physics2D18 == &DynamicUpdateSlot)
        gPlayerLoopCallbacks.Physics2D18 = nullptr;
    if (s_State == nullptr)
        return;
    s_State->Cleanup();
    // The state was built by placement new in raw memory, so its destructor is called by hand and
    // the block is freed under the label it was allocated with.
    s_State->~Physics2DState();
    KORVI_FREE(kMemPhysics, s_State);
    s_State = nullptr;
    SetBox2DMassHook(nullptr);
}

void RecreatePhysicsWorld2D()
{
    if (s_State != nullptr)
        s_State->RecreateWorld();
}

// Null until both the state and the manager exist, which is why the loop slots test it.
Physics2DManager* GetPhysicsManager2D() { return s_State != nullptr ? s_State->m_Manager : nullptr; }

Physics2DManager* CreatePhysicsManager2D()
{
    if (s_Manager == nullptr)
    {
        // Read before the allocation, so the pop matches what the profiler was when the memory was
        // requested, even if that changes during construction.
        const bool rootPushed = MemoryProfiler::s_MemoryProfiler != nullptr;
        void* memory = operator new(sizeof(Physics2DManager), kMemPhysics2D, 16, "Physics2DInterface", "Physics2DManager", __FILE__, __LINE__);
        s_Manager = ::new (memory) Physics2DManager();
        if (rootPushed)
            pop_allocation_root();
    }
    if (s_State != nullptr)
        s_State->m_Manager = s_Manager;
    // Runs on every call: a repeated call creates nothing new but registers the existing manager
    // again.
    SetIPhysics2D(s_Manager);
    return s_Manager;
}

void DestroyPhysicsManager2D()
{
    // All routes to the manager are cut before it is destroyed, so the loop slots find null. An
    // interface registered by someone else stays in place.
    if (GetIPhysics2D() == s_Manager)
        SetIPhysics2D(nullptr);
    if (s_State != nullptr)
        s_State->m_Manager = nullptr;
    if (s_Manager != nullptr)
    {
        s_Manager->~Physics2DManager();
        KORVI_FREE(kMemPhysics2D, s_Manager);
    }
    s_Manager = nullptr;
}

// These accessors return null before InitializePhysicsManager2D and after cleanup, so callers test
// the result. A world pointer must not be kept across RecreatePhysicsWorld2D, which may replace
// the world.
b2World* GetPhysicsWorld2D() { return s_State != nullptr ? s_State->m_World : nullptr; }
b2Body* GetPhysicsGroundBody2D() { return s_State != nullptr ? s_State->m_GroundBody : nullptr; }
CollisionListener2D* GetCollisionListener2D() { return s_State != nullptr ? &s_State->m_Listener : nullptr; }
