// Joints over the simulation's constraints: revolute over a hinge, D6 over a
// six-degree spring constraint, fixed over the fixed constraint and distance
// over a one-row constraint of our own. The joint keeps the engine's values;
// before each step of its scene it writes them to its constraint (built or
// rebuilt when the actors change), and after the step a constraint the
// solver disabled is reported as a break.
#include <algorithm>
#include <BulletDynamics/ConstraintSolver/btFixedConstraint.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletDynamics/ConstraintSolver/btHingeConstraint.h>
#include "External/PhysX/PxKitSceneImpl.h"

namespace korvipx
{
namespace kit
{
namespace
{
// Stands for "no limit" in the defaults. Drive force limits are also cut to it, because their
// setters let infinity through.
constexpr PxReal kFltMax = 3.4028235e38f;
// The six-degree constraint's Euler order keeps its middle (swing1) angle
// inside a quarter turn.
constexpr PxReal kSwing1Reach = 1.55f;

// Brings an angle into the range above -pi up to and including pi, so 3/2 pi becomes -1/2 pi. It
// goes turn by turn, which is cheap here because the callers pass twice an atan2, at most one turn
// outside.
PxReal WrapAngle(PxReal a)
{
    while (a > kPi)
        a -= 2 * kPi;
    while (a <= -kPi)
        a += 2 * kPi;
    return a;
}

// The rotation taking the hinge's own axis (z) onto the joint's axis (x).
const btQuaternion& HingeAxisTurn()
{
    // A quarter turn about y carries z onto x. Built once, on first use.
    static const btQuaternion q(btVector3(0, 1, 0), SIMD_HALF_PI);
    return q;
}


class JointCore;
// Every live joint, whatever its physics object: the registry outlives
// foundations, so it does not take the layer's allocator.
std::vector<JointCore*>& LiveJoints()
{
    // Held by pointer and never freed, so a joint destroyed late during program exit still finds
    // the list.
    static std::vector<JointCore*>* s_Joints = new std::vector<JointCore*>();
    return *s_Joints;
}

// The parts of a joint that do not depend on its kind.
class JointCore : public PxConstraint
{
public:
    // The core is a member of the joint object it refers to, so only the reference is stored here.
    // No constraint exists yet: the first Sync with simulated bodies builds it.
    JointCore(PxJoint& iface, PxU16 type, ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1)
        : m_Joint(iface), m_Type(type)
    {
        m_Actors[0] = a0, m_Actors[1] = a1;
        m_Local[0] = f0, m_Local[1] = f1;
        LiveJoints().push_back(this);
    }
    virtual ~JointCore()
    {
        // Must come before the members go: the constraint points at m_Fixed and m_Feedback, and
        // the world may still hold the constraint.
        DropConstraint();
        auto& all = LiveJoints();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    // PxConstraint.
    void getForce(PxVec3& linear, PxVec3& angular) const override
    {
        // What the solver wrote for actor0's body. The values stay readable after a break, since
        // taking the constraint out of the world does not clear them.
        linear = Px(m_Feedback.m_appliedForceBodyA);
        angular = Px(m_Feedback.m_appliedTorqueBodyA);
    }
    void setMinResponseThreshold(PxReal threshold) override
    {
        KIT_RECORD("setMinResponseThreshold(" + Str(threshold) + ")");
        KIT_REFUSE_IF(!Finite(threshold) || threshold < 0, "PxConstraint::setMinResponseThreshold");
        m_MinResponse = threshold;
    }
    PxReal getMinResponseThreshold() const override { return m_MinResponse; }
    PxConstraintFlags getFlags() const override { return m_Flags; }
    void* getExternalReference() const override { return &m_Joint; }

    // Swaps the actors but leaves the frames as they are, each now read relative to the new actor
    // on its side.
    void SetActors(PxRigidActor* actor0, PxRigidActor* actor1)
    {
        KIT_RECORD(std::string("setActors(") + Str(actor0) + ", " + Str(actor1) + ")");
        ActorCore* a0 = actor0 ? CoreOf(*actor0) : nullptr;
        ActorCore* a1 = actor1 ? CoreOf(*actor1) : nullptr;
        // Null stands for the world, so one null is fine. Two nulls or the same actor twice would
        // leave nothing to hold together, and the old actors stay.
        if ((!a0 && !a1) || a0 == a1)
            return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxJoint::setActors: a joint needs two different actors (one may be the world)");
        // The constraint still ties the old bodies at this point. The next Sync notices the
        // difference and rebuilds it.
        m_Actors[0] = a0, m_Actors[1] = a1;
    }
    void GetActors(PxRigidActor*& actor0, PxRigidActor*& actor1) const
    {
        actor0 = m_Actors[0] ? m_Actors[0]->m_Interface : nullptr;
        actor1 = m_Actors[1] ? m_Actors[1]->m_Interface : nullptr;
    }
    void SetLocalPose(PxJointActorIndex::Enum index, const PxTransform& pose)
    {
        KIT_RECORD("setLocalPose(" + std::to_string(index) + ", " + Str(pose) + ")");
        // The index is checked before it is used on the two-element array.
        KIT_REFUSE_IF(!pose.isValid() || (index != PxJointActorIndex::eACTOR0 && index != PxJointActorIndex::eACTOR1), "PxJoint::setLocalPose");
        // Normalized because the frame is multiplied into poses and axes, which would be scaled
        // otherwise. Sync hands the change on by comparing frames.
        m_Local[index] = PxTransform(pose.p, pose.q.getNormalized());
    }
    void SetBreakForce(PxReal force, PxReal torque)
    {
        KIT_RECORD("setBreakForce(" + Str(force) + ", " + Str(torque) + ")");
        // Infinity is allowed and means unbreakable; only NaN and negative values are refused. A
        // limit of zero lets any force break the joint.
        KIT_REFUSE_IF(std::isnan(force) || std::isnan(torque) || force < 0 || torque < 0, "PxJoint::setBreakForce");
        m_BreakForce = force, m_BreakTorque = torque;
    }
    void SetConstraintFlag(PxConstraintFlag::Enum flag, bool value)
    {
        KIT_RECORD("setConstraintFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
        // A break is the simulation's to report, not the engine's to set.
        if (flag == PxConstraintFlag::eBROKEN)
            return;
        // Nothing happens in the world yet: a change of the collision flag is picked up by the
        // next Sync.
        m_Flags = PxConstraintFlags(value ? (m_Flags | flag) : (m_Flags & ~flag));
    }
    // The scene of the first actor that has one, so a joint to the world or between actors of one
    // scene finds it from either side. Null while no actor is in a scene.
    PxScene* Scene() const
    {
        for (ActorCore* a : m_Actors)
            if (a && a->m_Scene)
                return a->m_Scene;
        return nullptr;
    }

    // The world of `scene` holds the constraint exactly when the joint is
    // unbroken, belongs to that scene and every body it ties is simulated.
    void Sync(KitScene& scene)
    {
        // The constraint only leaves the world here and is kept, so it can be added again without
        // a rebuild. This test also guarantees that BodyOf below finds a body for each dynamic
        // actor.
        if (Scene() != &scene || (m_Flags & PxConstraintFlag::eBROKEN) || !Simulated(m_Actors[0]) || !Simulated(m_Actors[1]))
            return RemoveFromWorld();
        btRigidBody& a = BodyOf(m_Actors[0]);
        btRigidBody& b = BodyOf(m_Actors[1]);
        btTransform fa = FrameOf(0), fb = FrameOf(1);
        // Bullet binds a constraint to its two bodies for life, so a change of either one means a
        // new constraint.
        if (!m_Constraint || &m_Constraint->getRigidBodyA() != &a || &m_Constraint->getRigidBodyB() != &b)
        {
            DropConstraint();
            m_Constraint = Build(a, b, fa, fb);
            // Both calls are needed: the solver writes the applied force to the feedback only for
            // constraints that have it set and enabled. Break detection rests on it.
            m_Constraint->setJointFeedback(&m_Feedback);
            m_Constraint->enableFeedback(true);
            // Remembered so that later steps touch the frames only when they really differ.
            m_FrameA = fa, m_FrameB = fb;
        }
        else if (!(fa == m_FrameA) || !(fb == m_FrameB))
        {
            SetFrames(fa, fb);
            m_FrameA = fa, m_FrameB = fb;
        }
        const PxReal dt = scene.m_Dt;
        // The solver's own breaking caps each row's impulse at the limit, so
        // the force of the breaking step would read as the limit itself: the
        // joint holds through the step and breaks after it (CollectBreak) when
        // the force it took exceeded the limit.
        m_Constraint->setBreakingImpulseThreshold(SIMD_INFINITY);
        // Runs on each step, since the setters of the joints write only to the core and never to
        // the constraint itself.
        Apply(dt);
        const bool collide = (m_Flags & PxConstraintFlag::eCOLLISION_ENABLED) != 0;
        // Whether linked bodies collide is settled when the constraint is added to the world, so a
        // change means taking it out and adding it again.
        if (m_World && m_WorldCollides != collide)
            RemoveFromWorld();
        if (!m_World)
        {
            // The second argument switches off collisions between the linked bodies, hence the
            // negation.
            scene.m_World->addConstraint(m_Constraint, !collide);
            m_World = &scene;
            m_WorldCollides = collide;
        }
    }

    // After a step: a joint whose force or torque in that step went over its
    // limit has broken (getForce still gives what it took).
    bool CollectBreak(KitScene& scene)
    {
        // Only the scene that holds the constraint can judge it; the feedback of a joint out of
        // the world is from an earlier step.
        if (m_World != &scene || !m_Constraint || !m_Constraint->isEnabled())
            return false;
        PxVec3 linear, angular;
        getForce(linear, angular);
        // Either limit is enough on its own: a force of 120 against a limit of 100 breaks the
        // joint whatever the torque is. Through the negated comparisons a NaN force does not count
        // as a break.
        if (!(linear.magnitude() > m_BreakForce) && !(angular.magnitude() > m_BreakTorque))
            return false;
        // Sync reads this flag and keeps the joint out of the world from now on; SetConstraintFlag
        // refuses to change it.
        m_Flags |= PxConstraintFlag::eBROKEN;
        RemoveFromWorld();
        return true;
    }

    // May be called at any time, also twice: without a world it does nothing. The constraint
    // itself survives.
    void RemoveFromWorld()
    {
        if (m_World && m_Constraint && m_World->m_World)
            m_World->m_World->removeConstraint(m_Constraint);
        m_World = nullptr;
    }
    void DropConstraint()
    {
        // The world keeps a bare pointer to the constraint, so it must let go before the
        // constraint is deleted.
        RemoveFromWorld();
        BulletDelete(m_Constraint);
        m_Constraint = nullptr;
    }
    // The actor leaves: the joint holds on to the world where it was.
    void Detach(ActorCore& actor)
    {
        for (int i = 0; i < 2; ++i)
            if (m_Actors[i] == &actor)
            {
                // Folds the actor's pose into the frame while the actor still has one. For an
                // unrotated actor at x = 5 with an anchor at x = 1, the anchor becomes the world
                // point x = 6.
                m_Local[i] = actor.m_Interface->getGlobalPose() * m_Local[i];
                m_Actors[i] = nullptr;
                // Dropped at once and not left for the next Sync, because the constraint refers to
                // a body that is about to go.
                DropConstraint();
            }
    }

    // The global frame of side i of the joint.
    PxTransform GlobalFrame(int i) const
    {
        return m_Actors[i] ? m_Actors[i]->m_Interface->getGlobalPose() * m_Local[i] : m_Local[i];
    }
    // The world, static actors and actors without a body count as standing still.
    PxVec3 AngularVelocityOf(int i) const
    {
        ActorCore* a = m_Actors[i];
        return a && a->m_Body ? Px(a->m_Body->getAngularVelocity()) : PxVec3(0, 0, 0);
    }

    // The public joint that contains this core. It is what users get back as the constraint's
    // external reference.
    PxJoint& m_Joint;
    PxU16 m_Type;
    // Null means that side is held by the world, and its local frame is then a world frame.
    ActorCore* m_Actors[2];
    // Relative to the actor's own origin, not to its centre of mass; FrameOf converts for the
    // solver.
    PxTransform m_Local[2];
    PxReal m_BreakForce = kFltMax, m_BreakTorque = kFltMax;
    PxConstraintFlags m_Flags = 0;
    PxReal m_MinResponse = 0;

protected:
    // Returns a new constraint that is not in any world yet. The core owns it, adds it and deletes
    // it.
    virtual btTypedConstraint* Build(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb) = 0;
    // Called only when a constraint exists and its bodies have not changed.
    virtual void SetFrames(const btTransform& fa, const btTransform& fb) = 0;
    // Copies the joint's current settings to the constraint. Sync calls it before each step, with
    // the constraint already built.
    virtual void Apply(PxReal dt) = 0;

    // The world and static actors need no body of their own and always pass. A dynamic actor
    // passes only once its body is in the Bullet world.
    static bool Simulated(const ActorCore* a) { return !a || !a->m_Dynamic || (a->m_Body && a->m_Body->isInWorld()); }
    // The world side is a static body of the joint's own: a shared one
    // would keep the constraint lists of every joint that ever used it.
    btRigidBody& BodyOf(ActorCore* a) { return a && a->m_Dynamic ? *a->m_Body : m_Fixed; }
    // The body an impulse can move. A kinematic actor gives null, so it counts as immovable even
    // though it has a body.
    static btRigidBody* MovingBody(ActorCore* a) { return a && a->m_Body && !a->m_Kinematic ? a->m_Body : nullptr; }

    // A limit the twist would pass within this step takes the approach
    // speed off at once, so the step ends on the limit rather than beyond
    // it (the solver's limits only push back once passed).
    void StopTwistAtLimit(PxReal lower, PxReal upper, PxReal dt)
    {
        const PxReal angle = TwistAngle(), velocity = TwistVelocity();
        // With an upper limit of 1, an angle of 0.95, a speed of 5 and a step of 0.02, the twist
        // would reach 1.05. The wanted speed is then 0.05 / 0.02 = 2.5, which ends the step on the
        // limit. With a step of zero neither case applies, so nothing is divided by it.
        const PxReal next = angle + velocity * dt;
        PxReal wanted;
        if (angle <= upper && next > upper)
            wanted = (upper - angle) / dt;
        else if (angle >= lower && next < lower)
            wanted = (lower - angle) / dt;
        else
            return;
        // The same axis that TwistVelocity measures about, so the impulse changes just the speed
        // that was read.
        const btVector3 axis = Bt(GlobalFrame(0).q.rotate(PxVec3(1, 0, 0)));
        btRigidBody* b0 = MovingBody(m_Actors[0]);
        btRigidBody* b1 = MovingBody(m_Actors[1]);
        // Sums how readily each side turns about the axis; an immovable side adds nothing.
        btScalar k = 0;
        if (b0)
            k += axis.dot(b0->getInvInertiaTensorWorld() * axis);
        if (b1)
            k += axis.dot(b1->getInvInertiaTensorWorld() * axis);
        // Neither side can be turned, and dividing by zero must be avoided.
        if (k <= 0)
            return;
        // An impulse changes the relative speed by itself times k. To go from 5 to 2.5 with k =
        // 0.5 it has to be -5.
        const btScalar impulse = (wanted - velocity) / k;
        // Actor1 gets the impulse and actor0 its opposite, since the twist speed is actor1's minus
        // actor0's. Equal and opposite impulses leave the total angular momentum alone.
        if (b1)
            b1->applyTorqueImpulse(axis * impulse);
        if (b0)
            b0->applyTorqueImpulse(-axis * impulse);
    }

public:
    // Twist of actor1's frame against actor0's about the frame's x axis,
    // and the relative spin about it.
    PxReal TwistAngle() const
    {
        // The x and w parts of the relative rotation hold the turn about x, whatever swing there
        // is. A quarter turn gives pi/2. The same rotation with all signs flipped gives -3/2 pi,
        // which the wrap brings back to pi/2.
        PxQuat rel = GlobalFrame(0).q.getConjugate() * GlobalFrame(1).q;
        return WrapAngle(2.0f * std::atan2(rel.x, rel.w));
    }
    PxReal TwistVelocity() const
    {
        // Measured about actor0's axis in world space, and positive when actor1 turns ahead of
        // actor0.
        PxVec3 axis = GlobalFrame(0).q.rotate(PxVec3(1, 0, 0));
        return (AngularVelocityOf(1) - AngularVelocityOf(0)).dot(axis);
    }

protected:
    // The frame as the constraint sees it: relative to the body's centre of
    // mass, a static actor's pose folded in, world space for the world.
    btTransform FrameOf(int i) const
    {
        const ActorCore* a = m_Actors[i];
        if (!a)
            return Bt(m_Local[i]);
        // Bullet places a body at its centre of mass while the joint's frame counts from the
        // actor's origin, so the offset between the two is taken out.
        if (a->m_Dynamic)
            return Bt(a->m_CMassLocal.getInverse() * m_Local[i]);
        // A static side is tied to m_Fixed, which stands at the world origin, so the actor's pose
        // has to be part of the frame.
        return Bt(a->m_Pose * m_Local[i]);
    }

    // Mass zero makes it immovable. It has neither motion state nor shape and only serves as the
    // other end of the constraint.
    btRigidBody m_Fixed{btRigidBody::btRigidBodyConstructionInfo(0, nullptr, nullptr)};
    // Owned by the joint and null until the first Sync that finds the bodies simulated, and again
    // after DropConstraint.
    btTypedConstraint* m_Constraint = nullptr;
    // The scene whose world holds the constraint now, null when it is out. A constraint can exist
    // while this is null.
    KitScene* m_World = nullptr;
    // The collision setting the constraint was last added with, kept so that Sync can tell when
    // the flag has changed.
    bool m_WorldCollides = false;
    // The solver writes here through a pointer, so it lives in the joint and outlasts each
    // constraint that is built.
    btJointFeedback m_Feedback;
    btTransform m_FrameA, m_FrameB;
};

// ---------------------------------------------------------------------------
class RevoluteCore final : public JointCore
{
public:
    RevoluteCore(PxJoint& j, ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1)
        : JointCore(j, PxConcreteType::eREVOLUTE_JOINT, a0, f0, a1, f1) {}

    // A quarter turn either way. The range has no effect until the limit flag is set.
    PxJointAngularLimitPair m_Limit = PxJointAngularLimitPair(-kPi / 2, kPi / 2);
    PxReal m_DriveVelocity = 0, m_DriveForceLimit = kFltMax;
    PxRevoluteJointFlags m_RevoluteFlags = 0;

private:
    // Valid only once Build has run; Sync sees to that before it calls SetFrames or Apply.
    btHingeConstraint& Hinge() { return *static_cast<btHingeConstraint*>(m_Constraint); }
    // The turn is applied on the right, in the frame's own space, so the origin stays and only the
    // axes are renamed: the hinge's z lies along the joint's x.
    static btTransform Turned(const btTransform& f) { return btTransform(f.getRotation() * HingeAxisTurn(), f.getOrigin()); }
    btTypedConstraint* Build(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb) override
    {
        // The last argument has the hinge take its reference from body B's frame. The angle's
        // sign, on which Apply's negations depend, goes with it.
        return BulletNew<btHingeConstraint>(a, b, Turned(fa), Turned(fb), false);
    }
    void SetFrames(const btTransform& fa, const btTransform& fb) override { Hinge().setFrames(Turned(fa), Turned(fb)); }
    void Apply(PxReal dt) override
    {
        btHingeConstraint& h = Hinge();
        // The hinge measures actor0 against actor1: its angle and motor run
        // the other way round.
        if (m_RevoluteFlags & PxRevoluteJointFlag::eLIMIT_ENABLED)
        {
            // Turning the sign also swaps the ends: a joint range of -0.5 to 1.0 becomes -1.0 to
            // 0.5 for the hinge. When the limit is off, a lower end above the upper one tells
            // Bullet the hinge is free.
            h.setLimit(-m_Limit.upper, -m_Limit.lower);
            StopTwistAtLimit(m_Limit.lower, m_Limit.upper, dt);
        }
        else
            h.setLimit(1, -1);
        bool drive = (m_RevoluteFlags & PxRevoluteJointFlag::eDRIVE_ENABLED) != 0;
        if (drive && (m_RevoluteFlags & PxRevoluteJointFlag::eDRIVE_FREESPIN))
        {
            // A free-spinning drive only ever speeds the joint up.
            PxReal v = TwistVelocity();
            // With a target of 5 and a speed of 6 the motor is switched off, so it does not brake.
            // A target of zero meets one of the two tests at any speed, so such a drive never
            // runs.
            if ((m_DriveVelocity >= 0 && v >= m_DriveVelocity) || (m_DriveVelocity <= 0 && v <= m_DriveVelocity))
                drive = false;
        }
        // Bullet wants the largest impulse per step, so the force limit is multiplied by the step.
        // At 100 and 0.02 that is 2.
        h.enableAngularMotor(drive, -m_DriveVelocity, std::min(m_DriveForceLimit, kFltMax) * dt);
    }
};

// ---------------------------------------------------------------------------
class D6Core final : public JointCore
{
public:
    D6Core(PxJoint& j, ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1)
        : JointCore(j, PxConcreteType::eD6_JOINT, a0, f0, a1, f1)
    {
        // A new joint holds all six degrees, as a fixed joint would, until setMotion opens some of
        // them.
        std::fill(m_Motion, m_Motion + PxD6Axis::eCOUNT, PxD6Motion::eLOCKED);
    }
    PxD6Motion::Enum m_Motion[PxD6Axis::eCOUNT];
    PxJointLinearLimit m_Linear;
    // Used only while the twist axis is set to limited; a locked or free axis ignores it.
    PxJointAngularLimitPair m_Twist = PxJointAngularLimitPair(-kPi / 2, kPi / 2);
    PxJointLimitCone m_Swing;
    PxD6JointDrive m_Drives[PxD6Drive::eCOUNT];
    PxTransform m_DrivePose;
    PxVec3 m_DriveLinearVelocity = PxVec3(0, 0, 0), m_DriveAngularVelocity = PxVec3(0, 0, 0);
    PxReal m_ProjectionLinear = 1e10f, m_ProjectionAngular = kPi;

private:
    btGeneric6DofSpring2Constraint& Dof() { return *static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint); }
    btTypedConstraint* Build(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb) override
    {
        // The rotation order is fixed here, and the limits in Apply depend on it: index 3 is the
        // twist, 4 and 5 are the swings.
        return BulletNew<btGeneric6DofSpring2Constraint>(a, b, fa, fb, RO_XYZ);
    }
    void SetFrames(const btTransform& fa, const btTransform& fb) override { Dof().setFrames(fa, fb); }
    void Limit(int index, PxD6Motion::Enum motion, PxReal lo, PxReal hi)
    {
        // Bullet reads the pair of bounds: equal ones lock the degree, a lower one above the upper
        // frees it, and anything else is a range.
        if (motion == PxD6Motion::eLOCKED)
            Dof().setLimit(index, 0, 0);
        else if (motion == PxD6Motion::eFREE)
            Dof().setLimit(index, 1, -1);
        else
            Dof().setLimit(index, lo, hi);
    }
    // One degree's spring and motor from the drive; the target position
    // and velocity are the drive's along that degree.
    void Drive(int index, const PxD6JointDrive& d, PxReal target, PxReal velocity)
    {
        btGeneric6DofSpring2Constraint& dof = Dof();
        bool spring = d.stiffness > 0;
        // Written on each step whether on or off, so a drive whose stiffness was set back to zero
        // really lets go.
        dof.enableSpring(index, spring);
        if (spring)
        {
            dof.setStiffness(index, d.stiffness);
            dof.setDamping(index, d.damping);
            // The spring pulls towards this position. The rotation targets arrive already negated,
            // to match the way the constraint measures.
            dof.setEquilibriumPoint(index, target);
        }
        // The motor needs damping as well as a target velocity; without either it is switched off.
        bool motor = d.damping > 0 && velocity != 0;
        dof.enableMotor(index, motor);
        if (motor)
        {
            dof.setTargetVelocity(index, velocity);
            // Cut to a finite value, because an unlimited drive may carry infinity.
            dof.setMaxMotorForce(index, std::min(d.forceLimit, kFltMax));
        }
    }
    void Apply(PxReal dt) override
    {
        // Keeps a very large linear limit within a range whose squares still fit in a float.
        const PxReal lin = std::min(m_Linear.value, 1e18f);
        for (int i = 0; i < 3; ++i)
            Limit(i, m_Motion[i], -lin, lin);
        // The constraint measures its rotations of actor0 against actor1,
        // the other way round from the joint: twist bounds and targets turn.
        Limit(3, m_Motion[PxD6Axis::eTWIST], -m_Twist.upper, -m_Twist.lower);
        // The impulse is given only for a limited twist. A locked one is held by the solver, and a
        // free one has no end to stop at.
        if (m_Motion[PxD6Axis::eTWIST] == PxD6Motion::eLIMITED)
            StopTwistAtLimit(m_Twist.lower, m_Twist.upper, dt);
        // Beyond a quarter turn the middle angle is no longer unique, so a limit of 2.0 is cut to
        // 1.55. The third angle has no such restriction and is passed on as it is.
        const PxReal y = std::min(m_Swing.yAngle, kSwing1Reach);
        Limit(4, m_Motion[PxD6Axis::eSWING1], -y, y);
        Limit(5, m_Motion[PxD6Axis::eSWING2], -m_Swing.zAngle, m_Swing.zAngle);
        const PxQuat& q = m_DrivePose.q;
        // Each angle is read from its own part of the quaternion. For a target turned about one
        // axis it is exact: a quarter turn about x gives a twist of pi/2 and both swings 0.
        const PxReal twist = WrapAngle(2.0f * std::atan2(q.x, q.w));
        const PxReal swing1 = WrapAngle(2.0f * std::atan2(q.y, q.w));
        const PxReal swing2 = WrapAngle(2.0f * std::atan2(q.z, q.w));
        for (int i = 0; i < 3; ++i)
            Drive(i, m_Drives[i], (&m_DrivePose.p.x)[i], (&m_DriveLinearVelocity.x)[i]);
        // The slerp drive moves all three rotations; without one, twist and swing drive their own.
        const bool slerp = m_Drives[PxD6Drive::eSLERP].stiffness > 0 || m_Drives[PxD6Drive::eSLERP].damping > 0;
        // With a slerp drive set, the twist and swing drives are not looked at at all.
        const PxD6JointDrive& twistDrive = slerp ? m_Drives[PxD6Drive::eSLERP] : m_Drives[PxD6Drive::eTWIST];
        const PxD6JointDrive& swingDrive = slerp ? m_Drives[PxD6Drive::eSLERP] : m_Drives[PxD6Drive::eSWING];
        // Target and velocity are both negated, for the same reason as the twist bounds.
        Drive(3, twistDrive, -twist, -m_DriveAngularVelocity.x);
        Drive(4, swingDrive, -swing1, -m_DriveAngularVelocity.y);
        Drive(5, swingDrive, -swing2, -m_DriveAngularVelocity.z);
    }
};

// ---------------------------------------------------------------------------
// One row along the line of the two anchors while their distance is outside
// the range: a spring's implicit impulse for the step, or a hard limit.
class DistanceConstraint final : public btTypedConstraint
{
public:
    // None of Bullet's own type numbers fits a constraint defined here, so the end marker of that
    // list is passed.
    DistanceConstraint(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb)
        : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), m_FrameA(fa), m_FrameB(fb) {}
    // The frames count from the centres of mass, so the body's centre-of-mass transform puts the
    // anchor into world space.
    btVector3 PivotA() const { return m_rbA.getCenterOfMassTransform() * m_FrameA.getOrigin(); }
    btVector3 PivotB() const { return m_rbB.getCenterOfMassTransform() * m_FrameB.getOrigin(); }
    // The state of the row: distance, its rate, the line and the lever arms.
    struct Line
    {
        // A positive rate means the anchors are moving apart.
        btScalar d, v;
        btVector3 n, ra, rb;
    };
    Line Measure() const
    {
        Line l;
        const btVector3 pa = PivotA(), pb = PivotB();
        l.d = (pa - pb).length();
        // The line points from anchor B to anchor A. When the two coincide there is no direction,
        // and the x axis stands in so that nothing is divided by zero.
        l.n = l.d > SIMD_EPSILON ? (pa - pb) / l.d : btVector3(1, 0, 0);
        l.ra = pa - m_rbA.getCenterOfMassPosition(), l.rb = pb - m_rbB.getCenterOfMassPosition();
        // The speeds are taken at the anchors, so the spin of the bodies counts as well as their
        // linear motion.
        l.v = (m_rbA.getVelocityInLocalPoint(l.ra) - m_rbB.getVelocityInLocalPoint(l.rb)).dot(l.n);
        return l;
    }
    // How far outside the range the anchors are (signed), 0 inside it.
    btScalar Excess(btScalar d) const
    {
        // The tolerance decides only whether the joint acts; the amount is counted from the bound
        // itself. With a maximum of 2 and a tolerance of 0.025, a distance of 2.02 gives 0 and one
        // of 2.1 gives 0.1.
        if ((m_Flags & PxDistanceJointFlag::eMAX_DISTANCE_ENABLED) && d > m_Max + m_Tolerance)
            return d - m_Max;
        // Too short a distance gives a negative amount, and the sign tells Bound which end was
        // passed.
        if ((m_Flags & PxDistanceJointFlag::eMIN_DISTANCE_ENABLED) && d < m_Min - m_Tolerance)
            return d - m_Min;
        return 0;
    }
    // A hard limit acts already when this step would carry the anchors out
    // of the range, so the step ends on the bound rather than beyond it.
    // Which bound acts: +1 the maximum, -1 the minimum, 0 none.
    // A spring acts from the bound itself: started only past the tolerance
    // it would give back more than the approach brought in, bounce after bounce.
    int Bound(const Line& l, btScalar h) const
    {
        // A spring has no slack; a hard limit tolerates its tolerance before it acts.
        const btScalar slack = (m_Flags & PxDistanceJointFlag::eSPRING_ENABLED) ? 0 : m_Tolerance;
        const btScalar x = Excess(l.d);
        if (x != 0 && slack > 0)
            return x > 0 ? 1 : -1;
        // Where the anchors would be after this step at the present rate. With a maximum of 2, a
        // distance of 1.9, a rate of 10 and a step of 0.02 that is 2.1, past 2.025, so the limit
        // acts early.
        const btScalar next = l.d + l.v * h;
        if ((m_Flags & PxDistanceJointFlag::eMAX_DISTANCE_ENABLED) && (next > m_Max + slack || l.d > m_Max + slack))
            return 1;
        if ((m_Flags & PxDistanceJointFlag::eMIN_DISTANCE_ENABLED) && (next < m_Min - slack || l.d < m_Min - slack))
            return -1;
        return 0;
    }
    void getInfo1(btConstraintInfo1* info) override
    {
        const Line l = Measure();
        // No row at all while the anchors are inside the range, so the joint costs the solver
        // nothing then. This query carries no step length, which is why Apply stores it in m_Step
        // beforehand.
        info->m_numConstraintRows = Bound(l, m_Step) != 0 ? 1 : 0;
        info->nub = 0;
    }
    void getInfo2(btConstraintInfo2* info) override
    {
        const Line l = Measure();
        const btScalar d = l.d;
        // The same decision as in getInfo1, now with the solver's own step. The two agree as long
        // as m_Step equals that step.
        const int side = Bound(l, 1 / info->fps);
        // The signed distance to the acting bound. It can be short of the bound when the limit
        // acts early.
        const btScalar x = side > 0 ? d - m_Max : side < 0 ? d - m_Min : 0;
        const btVector3& n = l.n;
        const btVector3 ra = l.ra, rb = l.rb;
        // The speed of an anchor along the line due to spin is the spin times the arm crossed with
        // the line, so these are the angular parts of the row.
        const btVector3 ja = ra.cross(n), jb = rb.cross(n);
        for (int k = 0; k < 3; ++k)
        {
            info->m_J1linearAxis[k] = n[k];
            info->m_J1angularAxis[k] = ja[k];
            // Body B gets the opposite signs, so the row measures the same rate of separation as
            // Measure does.
            info->m_J2linearAxis[k] = -n[k];
            info->m_J2angularAxis[k] = -jb[k];
        }
        if (m_Flags & PxDistanceJointFlag::eSPRING_ENABLED)
        {
            const btScalar h = 1 / info->fps;
            const btScalar v = l.v;
            const btScalar k = m_Stiffness, c = m_Damping;
            // How readily the two anchors give way along the line, from both masses and both
            // inertias.
            const btScalar invMass = m_rbA.getInvMass() + m_rbB.getInvMass() + ja.dot(m_rbA.getInvInertiaTensorWorld() * ja) +
                                     jb.dot(m_rbB.getInvInertiaTensorWorld() * jb);
            // The spring force is taken at the end of the step, which keeps stiff springs stable.
            // With k = 100, no damping, a step of 0.02, x = 0.1, no speed and an inverse mass of
            // 1, it is -0.2 / 1.04, about -0.19.
            btScalar impulse = -h * (k * x + (h * k + c) * v) / (1 + h * (h * k + c) * invMass);
            // A spring at a bound only pulls back inside, never pushes out.
            impulse = side > 0 ? std::min<btScalar>(impulse, 0) : std::max<btScalar>(impulse, 0);
            info->m_constraintError[0] = 0;
            // With both limits equal the solver has no choice: it applies exactly the impulse
            // worked out above.
            info->m_lowerLimit[0] = impulse;
            info->m_upperLimit[0] = impulse;
        }
        else
        {
            // Past the bound the error is corrected in part, as the solver's
            // own limits do; short of it the rate is held to reach it.
            const bool beyond = side > 0 ? x > 0 : x < 0;
            // At 50 steps a second and 0.1 short of the maximum, the allowed rate is 5, which just
            // reaches the bound in one step. At 0.1 beyond it, with a correction share of 0.2, the
            // wanted rate is -1.
            info->m_constraintError[0] = -info->fps * (beyond ? info->erp : btScalar(1)) * x;
            // The maximum may only pull the anchors together and the minimum may only push them
            // apart, so each leaves one direction free.
            info->m_lowerLimit[0] = side > 0 ? -SIMD_INFINITY : 0;
            info->m_upperLimit[0] = side > 0 ? 0 : SIMD_INFINITY;
        }
    }
    // The base class demands both parameter calls. This constraint takes its settings through its
    // fields, so they do nothing.
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

    btTransform m_FrameA, m_FrameB;
    // Copies of the joint's values, overwritten by DistanceCore::Apply before each step.
    btScalar m_Min = 0, m_Max = 0, m_Tolerance = 0.025f, m_Stiffness = 0, m_Damping = 0;
    // The step the rows are made for (the constraint's first query has no time step).
    btScalar m_Step = 0.02f;
    PxDistanceJointFlags m_Flags = 0;
};

// Keeps the settings of a distance joint and copies them to its DistanceConstraint on each Sync.
// The range and spring logic itself sits in the constraint.
class DistanceCore final : public JointCore
{
public:
    DistanceCore(PxJoint& j, ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1)
        : JointCore(j, PxConcreteType::eDISTANCE_JOINT, a0, f0, a1, f1) {}
    // Worked out from the actors' poses, so it is right even when no constraint has been built or
    // the joint is broken.
    PxReal Distance() const { return (GlobalFrame(0).p - GlobalFrame(1).p).magnitude(); }
    PxReal m_Min = 0, m_Max = 0, m_Tolerance = 0.025f, m_Stiffness = 0, m_Damping = 0;
    // Only the maximum acts at first, and it starts at zero: a new joint holds its anchors
    // together, within the tolerance, until a maximum is set.
    PxDistanceJointFlags m_DistanceFlags = PxDistanceJointFlag::eMAX_DISTANCE_ENABLED;

private:
    DistanceConstraint& Dist() { return *static_cast<DistanceConstraint*>(m_Constraint); }
    btTypedConstraint* Build(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb) override
    {
        return BulletNew<DistanceConstraint>(a, b, fa, fb);
    }
    void SetFrames(const btTransform& fa, const btTransform& fb) override { Dist().m_FrameA = fa, Dist().m_FrameB = fb; }
    void Apply(PxReal dt) override
    {
        DistanceConstraint& d = Dist();
        // The step has to be stored before the solver asks how many rows there are.
        d.m_Step = dt;
        d.m_Min = m_Min, d.m_Max = m_Max, d.m_Tolerance = m_Tolerance;
        d.m_Stiffness = m_Stiffness, d.m_Damping = m_Damping, d.m_Flags = m_DistanceFlags;
    }
};

// ---------------------------------------------------------------------------
class FixedCore final : public JointCore
{
public:
    FixedCore(PxJoint& j, ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1)
        : JointCore(j, PxConcreteType::eFIXED_JOINT, a0, f0, a1, f1) {}
    PxReal m_ProjectionLinear = 1e10f, m_ProjectionAngular = kPi;

private:
    btTypedConstraint* Build(btRigidBody& a, btRigidBody& b, const btTransform& fa, const btTransform& fb) override
    {
        return BulletNew<btFixedConstraint>(a, b, fa, fb);
    }
    void SetFrames(const btTransform& fa, const btTransform& fb) override
    {
        static_cast<btFixedConstraint*>(m_Constraint)->setFrames(fa, fb);
    }
    // A fixed joint has no setting that the constraint takes from step to step; its frames are
    // handled by Sync.
    void Apply(PxReal) override {}
};

// ---------------------------------------------------------------------------
#define KIT_CORE_SETTER(Name, field, valid)                         \
    void Name(PxReal value) override                                \
    {                                                               \
        KIT_RECORD(#Name "(" + Str(value) + ")");                   \
        KIT_REFUSE_IF(!(valid), #Name);                             \
        this->m_Core.field = value;                                 \
    }

// The public face of a hinge: each call records itself, checks its values and stores them in
// m_Core. Nothing reaches the solver from here, so settings can change at any time between steps
// and count from the next one.
class RevoluteJoint final : public PxRevoluteJoint
{
public:
    // The core is given a joint that is still under construction, which is fine because it only
    // keeps the reference.
    RevoluteJoint(ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1) : m_Core(*this, a0, f0, a1, f1) {}
// The calls all joint kinds share, written once and repeated in each class below. It expects a
// member named m_Core that derives from JointCore. Release must untrack the same PxJoint address
// that CreateJoint tracked, and the object is gone after its last statement.
#define KIT_COMMON_JOINT_CALLS                                                                                                   \
    void setActors(PxRigidActor* actor0, PxRigidActor* actor1) override { m_Core.SetActors(actor0, actor1); }                 \
    void getActors(PxRigidActor*& actor0, PxRigidActor*& actor1) const override { m_Core.GetActors(actor0, actor1); }          \
    void setLocalPose(PxJointActorIndex::Enum index, const PxTransform& pose) override { m_Core.SetLocalPose(index, pose); } \
    PxTransform getLocalPose(PxJointActorIndex::Enum index) const override                                                   \
    {                                                                                                                        \
        return m_Core.m_Local[index == PxJointActorIndex::eACTOR1 ? 1 : 0];                                                  \
    }                                                                                                                        \
    void setBreakForce(PxReal force, PxReal torque) override { m_Core.SetBreakForce(force, torque); }                         \
    void getBreakForce(PxReal& force, PxReal& torque) const override { force = m_Core.m_BreakForce, torque = m_Core.m_BreakTorque; } \
    void setConstraintFlag(PxConstraintFlag::Enum flag, bool value) override { m_Core.SetConstraintFlag(flag, value); }      \
    PxConstraintFlags getConstraintFlags() const override { return m_Core.m_Flags; }                                         \
    PxConstraint* getConstraint() const override { return const_cast<JointCore*>(static_cast<const JointCore*>(&m_Core)); }  \
    PxU16 getConcreteType() const override { return m_Core.m_Type; }                                                         \
    PxScene* getScene() const override { return m_Core.Scene(); }                                                            \
    void release() override                                                                                                  \
    {                                                                                                                        \
        KIT_RECORD("PxJoint::release()");                                                                                    \
        Untrack(static_cast<PxJoint*>(this));                                                                                \
        Delete(this);                                                                                                        \
    }
    KIT_COMMON_JOINT_CALLS
    PxReal getAngle() const override { return m_Core.TwistAngle(); }
    PxReal getVelocity() const override { return m_Core.TwistVelocity(); }
    void setLimit(const PxJointAngularLimitPair& limits) override
    {
        KIT_RECORD("setLimit(" + Str(limits.lower) + ", " + Str(limits.upper) + ", " + Str(limits.contactDistance) + ", " +
                   Str(limits.restitution) + ")");
        // An invalid limit leaves the old one in place. A valid one is only stored here and acts
        // while the limit flag is set.
        KIT_REFUSE_IF(!limits.isValid(), "PxRevoluteJoint::setLimit");
        m_Core.m_Limit = limits;
    }
    PxJointAngularLimitPair getLimit() const override { return m_Core.m_Limit; }
    void setDriveVelocity(PxReal value) override
    {
        KIT_RECORD("setDriveVelocity(" + Str(value) + ")");
        // Infinity is refused here, unlike for the force limit below: a speed has to be a real
        // target.
        KIT_REFUSE_IF(!Finite(value), "PxRevoluteJoint::setDriveVelocity");
        m_Core.m_DriveVelocity = value;
    }
    PxReal getDriveVelocity() const override { return m_Core.m_DriveVelocity; }
    void setDriveForceLimit(PxReal value) override
    {
        KIT_RECORD("setDriveForceLimit(" + Str(value) + ")");
        // Infinity passes as "no limit"; Apply cuts it to a finite value.
        KIT_REFUSE_IF(std::isnan(value) || value < 0, "PxRevoluteJoint::setDriveForceLimit");
        m_Core.m_DriveForceLimit = value;
    }
    PxReal getDriveForceLimit() const override { return m_Core.m_DriveForceLimit; }
    void setRevoluteJointFlag(PxRevoluteJointFlag::Enum flag, bool value) override
    {
        KIT_RECORD("setRevoluteJointFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
        // Sets or clears just the given flag and leaves the others as they were.
        m_Core.m_RevoluteFlags = PxRevoluteJointFlags(value ? (m_Core.m_RevoluteFlags | flag) : (m_Core.m_RevoluteFlags & ~flag));
    }
    PxRevoluteJointFlags getRevoluteJointFlags() const override { return m_Core.m_RevoluteFlags; }
    // Its destructor removes the constraint from the world and the joint from the live list, so
    // deleting the joint is all the cleanup it needs.
    RevoluteCore m_Core;
};

// The public face of the six-degree joint. Motions, limits and drives are stored apart from each
// other, so they can be set in any order; D6Core::Apply combines them before the step.
class D6Joint final : public PxD6Joint
{
public:
    D6Joint(ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1) : m_Core(*this, a0, f0, a1, f1) {}
    KIT_COMMON_JOINT_CALLS
    void setMotion(PxD6Axis::Enum axis, PxD6Motion::Enum type) override
    {
        KIT_RECORD("setMotion(" + std::to_string(axis) + ", " + std::to_string(type) + ")");
        // An enum argument can carry any integer, so the range is checked before the value is used
        // as an index.
        KIT_REFUSE_IF(axis < 0 || axis >= PxD6Axis::eCOUNT || type < PxD6Motion::eLOCKED || type > PxD6Motion::eFREE, "PxD6Joint::setMotion");
        m_Core.m_Motion[axis] = type;
    }
    PxD6Motion::Enum getMotion(PxD6Axis::Enum axis) const override
    {
        // An axis out of range reads as locked and does not touch the array.
        return axis >= 0 && axis < PxD6Axis::eCOUNT ? m_Core.m_Motion[axis] : PxD6Motion::eLOCKED;
    }
    void setLinearLimit(const PxJointLinearLimit& limit) override
    {
        KIT_RECORD("setLinearLimit(" + Str(limit.value) + ", " + Str(limit.contactDistance) + ")");
        KIT_REFUSE_IF(!limit.isValid(), "PxD6Joint::setLinearLimit");
        // One value serves all three linear axes, as a range from minus to plus that value, and
        // only on axes set to limited.
        m_Core.m_Linear = limit;
    }
    PxJointLinearLimit getLinearLimit() const override { return m_Core.m_Linear; }
    void setTwistLimit(const PxJointAngularLimitPair& limit) override
    {
        KIT_RECORD("setTwistLimit(" + Str(limit.lower) + ", " + Str(limit.upper) + ", " + Str(limit.contactDistance) + ")");
        KIT_REFUSE_IF(!limit.isValid(), "PxD6Joint::setTwistLimit");
        m_Core.m_Twist = limit;
    }
    PxJointAngularLimitPair getTwistLimit() const override { return m_Core.m_Twist; }
    void setSwingLimit(const PxJointLimitCone& limit) override
    {
        KIT_RECORD("setSwingLimit(" + Str(limit.yAngle) + ", " + Str(limit.zAngle) + ", " + Str(limit.contactDistance) + ")");
        KIT_REFUSE_IF(!limit.isValid(), "PxD6Joint::setSwingLimit");
        // The two angles bound the swings separately, each on its own axis.
        m_Core.m_Swing = limit;
    }
    PxJointLimitCone getSwingLimit() const override { return m_Core.m_Swing; }
    void setDrive(PxD6Drive::Enum index, const PxD6JointDrive& drive) override
    {
        KIT_RECORD("setDrive(" + std::to_string(index) + ", " + Str(drive.stiffness) + ", " + Str(drive.damping) + ", " +
                   Str(drive.forceLimit) + ", " + std::to_string(drive.flags) + ")");
        KIT_REFUSE_IF(index < 0 || index >= PxD6Drive::eCOUNT || !drive.isValid(), "PxD6Joint::setDrive");
        m_Core.m_Drives[index] = drive;
    }
    PxD6JointDrive getDrive(PxD6Drive::Enum index) const override
    {
        // An index out of range gives a default drive instead of reading past the array.
        return index >= 0 && index < PxD6Drive::eCOUNT ? m_Core.m_Drives[index] : PxD6JointDrive();
    }
    void setDrivePosition(const PxTransform& pose) override
    {
        KIT_RECORD("setDrivePosition(" + Str(pose) + ")");
        KIT_REFUSE_IF(!pose.isValid(), "PxD6Joint::setDrivePosition");
        // Only a target for the drives: without stiffness on a degree its part of the pose has no
        // effect.
        m_Core.m_DrivePose = PxTransform(pose.p, pose.q.getNormalized());
    }
    PxTransform getDrivePosition() const override { return m_Core.m_DrivePose; }
    void setDriveVelocity(const PxVec3& linear, const PxVec3& angular) override
    {
        KIT_RECORD("setDriveVelocity(" + Str(linear) + ", " + Str(angular) + ")");
        KIT_REFUSE_IF(!linear.isFinite() || !angular.isFinite(), "PxD6Joint::setDriveVelocity");
        m_Core.m_DriveLinearVelocity = linear, m_Core.m_DriveAngularVelocity = angular;
    }
    void getDriveVelocity(PxVec3& linear, PxVec3& angular) const override
    {
        linear = m_Core.m_DriveLinearVelocity, angular = m_Core.m_DriveAngularVelocity;
    }
    KIT_CORE_SETTER(setProjectionLinearTolerance, m_ProjectionLinear, Finite(value) && value >= 0)
    PxReal getProjectionLinearTolerance() const override { return m_Core.m_ProjectionLinear; }
    KIT_CORE_SETTER(setProjectionAngularTolerance, m_ProjectionAngular, Finite(value) && value >= 0)
    PxReal getProjectionAngularTolerance() const override { return m_Core.m_ProjectionAngular; }
    D6Core m_Core;
};

// The public face of the distance joint. Its setters share the macro above, which refuses negative
// or non-finite values and keeps the old one.
class DistanceJoint final : public PxDistanceJoint
{
public:
    DistanceJoint(ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1) : m_Core(*this, a0, f0, a1, f1) {}
    KIT_COMMON_JOINT_CALLS
    PxReal getDistance() const override { return m_Core.Distance(); }
    KIT_CORE_SETTER(setMinDistance, m_Min, Finite(value) && value >= 0)
    PxReal getMinDistance() const override { return m_Core.m_Min; }
    KIT_CORE_SETTER(setMaxDistance, m_Max, Finite(value) && value >= 0)
    PxReal getMaxDistance() const override { return m_Core.m_Max; }
    KIT_CORE_SETTER(setTolerance, m_Tolerance, Finite(value) && value >= 0)
    PxReal getTolerance() const override { return m_Core.m_Tolerance; }
    // Counts only while the spring flag is set; without it the bounds act as hard limits.
    KIT_CORE_SETTER(setStiffness, m_Stiffness, Finite(value) && value >= 0)
    PxReal getStiffness() const override { return m_Core.m_Stiffness; }
    KIT_CORE_SETTER(setDamping, m_Damping, Finite(value) && value >= 0)
    PxReal getDamping() const override { return m_Core.m_Damping; }
    void setDistanceJointFlags(PxDistanceJointFlags flags) override
    {
        KIT_RECORD("setDistanceJointFlags(" + std::to_string(flags) + ")");
        // Replaces the whole set of flags, so a caller that wants to add one has to pass the
        // others too.
        m_Core.m_DistanceFlags = flags;
    }
    PxDistanceJointFlags getDistanceJointFlags() const override { return m_Core.m_DistanceFlags; }
    DistanceCore m_Core;
};

class FixedJoint final : public PxFixedJoint
{
public:
    FixedJoint(ActorCore* a0, const PxTransform& f0, ActorCore* a1, const PxTransform& f1) : m_Core(*this, a0, f0, a1, f1) {}
    KIT_COMMON_JOINT_CALLS
    KIT_CORE_SETTER(setProjectionLinearTolerance, m_ProjectionLinear, Finite(value) && value >= 0)
    PxReal getProjectionLinearTolerance() const override { return m_Core.m_ProjectionLinear; }
    KIT_CORE_SETTER(setProjectionAngularTolerance, m_ProjectionAngular, Finite(value) && value >= 0)
    PxReal getProjectionAngularTolerance() const override { return m_Core.m_ProjectionAngular; }
    FixedCore m_Core;
};

// The shared way to make a joint of any kind: record the call, check it, allocate, and register
// the result so that it goes with the physics object if nobody releases it. Null means that
// nothing was created.
template <class T>
T* CreateJoint(const char* name, PxRigidActor* actor0, const PxTransform& f0, PxRigidActor* actor1, const PxTransform& f1)
{
    KIT_RECORD(std::string(name) + "(" + Str(actor0) + ", " + Str(f0) + ", " + Str(actor1) + ", " + Str(f1) + ")");
    ActorCore* a0 = actor0 ? CoreOf(*actor0) : nullptr;
    ActorCore* a1 = actor1 ? CoreOf(*actor1) : nullptr;
    // An actor that was given but has no core is an error, while a null actor is the world. The
    // distinction needs both the pointers and the cores.
    if ((actor0 && !a0) || (actor1 && !a1) || (!a0 && !a1) || a0 == a1 || !f0.isValid() || !f1.isValid())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "%s: a joint needs two different actors (one may be the world) and valid frames", name);
        return nullptr;
    }
    // Comes after the checks, so a scripted failure is used up only by a call that would otherwise
    // have gone on to allocate.
    if (ScriptedFailure(name))
        return nullptr;
    T* joint = New<T>(a0, PxTransform(f0.p, f0.q.getNormalized()), a1, PxTransform(f1.p, f1.q.getNormalized()));
    // Stored as a PxJoint pointer because the callback casts back to exactly that type. Cleanup
    // goes through release, which also untracks the joint.
    if (joint)
        Track(static_cast<PxJoint*>(joint), OwnedOrder::eJOINT, [](void* o) { static_cast<PxJoint*>(o)->release(); });
    return joint;
}
} // namespace

// To be called before each step of the scene. It brings the constraints in line with the joints'
// settings, actors and frames.
void SyncJoints(KitScene& scene)
{
    for (JointCore* j : LiveJoints())
        j->Sync(scene);
}

// To be called after the step, while the feedback still holds that step's forces. Each break is
// listed once, since a broken joint is out of the world by the next call.
void CollectJointBreaks(KitScene& scene)
{
    for (JointCore* j : LiveJoints())
        if (j->CollectBreak(scene))
        {
            PxConstraintInfo info;
            // Points into the joint itself, so the entry is good only as long as the joint is not
            // released.
            info.constraint = j;
            info.externalReference = &j->m_Joint;
            info.type = j->m_Type;
            scene.m_BrokenJoints.push_back(info);
        }
}

// Deletes the constraints of the scene's joints but keeps the joints. They are found through their
// actors, so the actors must still know their scene at this point.
void RemoveJointsFromWorld(KitScene& scene)
{
    for (JointCore* j : LiveJoints())
        if (j->Scene() == &scene)
            j->DropConstraint();
}

// Has to run while the actor still has its pose and body: each joint tied to it turns its frame
// into a world frame and drops its constraint.
void DetachJoints(ActorCore& actor)
{
    for (JointCore* j : LiveJoints())
        j->Detach(actor);
}
} // namespace kit

// Each frame is relative to its own actor, or to the world if that actor is null. The joint turns
// about the x axis of the frames.
PxRevoluteJoint* PxRevoluteJointCreate(PxPhysics&, PxRigidActor* a0, const PxTransform& f0, PxRigidActor* a1, const PxTransform& f1)
{
    return kit::CreateJoint<kit::RevoluteJoint>("PxRevoluteJointCreate", a0, f0, a1, f1);
}
// Starts with all degrees locked; the caller opens those it needs.
PxD6Joint* PxD6JointCreate(PxPhysics&, PxRigidActor* a0, const PxTransform& f0, PxRigidActor* a1, const PxTransform& f1)
{
    return kit::CreateJoint<kit::D6Joint>("PxD6JointCreate", a0, f0, a1, f1);
}
PxDistanceJoint* PxDistanceJointCreate(PxPhysics&, PxRigidActor* a0, const PxTransform& f0, PxRigidActor* a1, const PxTransform& f1)
{
    return kit::CreateJoint<kit::DistanceJoint>("PxDistanceJointCreate", a0, f0, a1, f1);
}
// Holds the two frames together as they are given, so frames that do not coincide at the start are
// pulled into line by the solver.
PxFixedJoint* PxFixedJointCreate(PxPhysics&, PxRigidActor* a0, const PxTransform& f0, PxRigidActor* a1, const PxTransform& f1)
{
    return kit::CreateJoint<kit::FixedJoint>("PxFixedJointCreate", a0, f0, a1, f1);
}
} // namespace korvipx
