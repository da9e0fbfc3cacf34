// Rigid static and dynamic actors: the engine's values are kept here and
// written to the simulation body; non-finite values are refused.
#include <algorithm>
#include "External/PhysX/PxKitSceneImpl.h"

namespace korvipx
{
namespace kit
{
namespace
{
// Implements the static and dynamic actors over an ActorCore, which holds the pose, the shapes,
// the scene and, for a dynamic actor, the simulation body. A setter records the call, checks its
// value, stores it and then passes it to the body if there is one; while recording, no body is
// made and the getters answer from the stored values. The body sits at the centre of mass, so
// poses are converted through m_CMassLocal on the way in and out. CreateActor makes and tracks the
// actors, release() takes them apart, and CoreOf leads from the public interface back to the core.
constexpr PxReal kDefaultSleepEnergy = 0.005f;
// The threshold is kinetic energy per unit of mass, v * v / 2, while the simulation wants a speed,
// hence v = sqrt(2 * energy). The default 0.005 gives sqrt(0.01) = 0.1. A negative energy counts
// as zero.
PxReal SleepSpeed(PxReal energy) { return std::sqrt(2.0f * std::max(energy, 0.0f)); }

// The part shared by both actor kinds; Base is the public interface to implement. The actor owns
// the shapes in m_Core.m_Shapes, and the shape pointers it hands out end with detachShape() or
// with the actor.
template <class Base>
class KitRigidActor : public Base
{
public:
    KitRigidActor(KitPhysics& physics, const PxTransform& pose, bool dynamic)
    {
        m_Core.m_Interface = this;
        m_Core.m_Physics = &physics;
        m_Core.m_Dynamic = dynamic;
        m_Core.m_Pose = pose;
    }
    ~KitRigidActor() override
    {
        // The collision object goes before the simulation shape it refers to. For a dynamic actor
        // the derived destructor has already deleted the body and its compound, so nothing points
        // at these shapes any more.
        for (KitShape* s : m_Core.m_Shapes)
        {
            delete s->m_Object;
            s->FreeSimulationShape();
            Delete(s);
        }
    }
    PxScene* getScene() const override { return m_Core.m_Scene; }
    void setActorFlag(PxActorFlag::Enum flag, bool value) override
    {
        KIT_RECORD("setActorFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
        m_Core.m_ActorFlags = PxU8(value ? (m_Core.m_ActorFlags | flag) : (m_Core.m_ActorFlags & ~flag));
        if (flag == PxActorFlag::eDISABLE_GRAVITY && m_Core.m_Body)
        {
            // Turning gravity back on needs the scene's value, since the body keeps its own copy;
            // outside a scene it is zero.
            btVector3 g = m_Core.m_Scene ? Bt(m_Core.m_Scene->m_Gravity) : btVector3(0, 0, 0);
            m_Core.m_Body->setFlags(value ? BT_DISABLE_WORLD_GRAVITY : 0);
            m_Core.m_Body->setGravity(value ? btVector3(0, 0, 0) : g);
        }
    }
    PxU8 getActorFlags() const override { return m_Core.m_ActorFlags; }
    // Unites the world boxes of the shapes. The first box is taken as it is, so that the default
    // value of b does not enter the result; an actor without shapes returns that default.
    PxBounds3 getWorldBounds(PxReal inflation) const override
    {
        PxBounds3 b;
        bool first = true;
        for (KitShape* s : m_Core.m_Shapes)
        {
            PxBounds3 sb = PxGeometryQuery::getWorldBounds(s->m_Geometry.any(), getGlobalPose() * s->m_LocalPose, inflation);
            b = first ? sb : Union(b, sb);
            first = false;
        }
        return b;
    }
    void release() override
    {
        Untrack(static_cast<PxActor*>(this));
        KIT_RECORD("PxActor::release()");
        // Done while the actor still has its pose and scene: the joints go on holding to the world
        // at the frame the actor had.
        DetachJoints(m_Core);
        if (m_Core.m_Scene)
            m_Core.m_Scene->removeActor(*this, true);
        Delete(this);
    }
    // The body's transform is actor pose * m_CMassLocal, so the inverse is applied to get the
    // actor pose back. With no rotation, a body at x = 6 and a mass centre at local x = 1 give an
    // actor at x = 5. Without a body the stored pose is the answer.
    PxTransform getGlobalPose() const override
    {
        if (m_Core.m_Body)
            return Px(m_Core.m_Body->getWorldTransform()) * m_Core.m_CMassLocal.getInverse();
        return m_Core.m_Pose;
    }
    void setGlobalPose(const PxTransform& pose, bool autowake) override
    {
        KIT_RECORD("setGlobalPose(" + Str(pose) + ", " + std::to_string(autowake) + ")");
        KIT_REFUSE_IF(!pose.isValid(), "PxRigidActor::setGlobalPose");
        m_Core.m_Pose = pose;
        if (m_Core.m_Body)
        {
            btTransform t = Bt(pose * m_Core.m_CMassLocal);
            m_Core.m_Body->setWorldTransform(t);
            // Moved along with the body, so that interpolation does not start from the old place.
            m_Core.m_Body->setInterpolationWorldTransform(t);
            if (autowake)
                m_Core.m_Body->activate(true);
            // Refreshes the broadphase box at once, so that the world finds the body at its new
            // place before the next step. Only an object that is in the world has a broadphase
            // handle.
            if (m_Core.m_Scene && m_Core.m_Scene->m_World && m_Core.m_Body->getBroadphaseHandle())
                m_Core.m_Scene->m_World->updateSingleAabb(m_Core.m_Body);
            m_Core.PlaceTriggerObject();
        }
        else
        {
            // Without a body, each shape may have a collision object of its own, so the objects
            // are placed and their boxes refreshed one by one.
            m_Core.PlaceStaticShapes();
            if (m_Core.m_Scene && m_Core.m_Scene->m_World)
                for (KitShape* s : m_Core.m_Shapes)
                    if (s->m_Object && s->m_Object->getBroadphaseHandle())
                        m_Core.m_Scene->m_World->updateSingleAabb(s->m_Object);
        }
    }
    PxShape* createShape(const PxGeometry& geometry, PxMaterial* const* materials, PxU16 materialCount, PxU8 shapeFlags) override
    {
        KIT_RECORD("createShape(" + std::to_string(geometry.getType()) + ", " + std::to_string(materialCount) + ", " + std::to_string(shapeFlags) + ")");
        if (ScriptedFailure("createShape"))
            return nullptr;
        if (!PxGeometryIsValid(geometry) || !materials || materialCount == 0)
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxRigidActor::createShape: the geometry or materials are not valid");
            return nullptr;
        }
        // These shapes have no volume to collide as a freely moving body, so only a static actor
        // or one already flagged kinematic may take them. Set eKINEMATIC before creating such a
        // shape.
        if (m_Core.m_Dynamic && !m_Core.m_Kinematic && (geometry.getType() == PxGeometryType::eTRIANGLEMESH || geometry.getType() == PxGeometryType::ePLANE ||
                                                     geometry.getType() == PxGeometryType::eHEIGHTFIELD))
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxRigidActor::createShape: triangle mesh, plane and height field shapes need a static or kinematic actor");
            return nullptr;
        }
        KitShape* shape = New<KitShape>();
        if (!shape)
            return nullptr;
        shape->m_Actor = &m_Core;
        shape->m_Geometry.storeAny(geometry);
        shape->AssignMaterials(materials, PxU16(materialCount));
        // Scales with the length unit of the physics object: 0.02 for a length of 1, 2 for a
        // length of 100.
        shape->m_ContactOffset = 0.02f * m_Core.m_Physics->m_Scale.length;
        shape->m_Flags = shapeFlags;
        // The shape joins m_Shapes only after this succeeds, so a failed build leaves the actor as
        // it was.
        if (!shape->BuildSimulationShape())
        {
            Delete(shape);
            KIT_ERROR(PxErrorCode::eINTERNAL_ERROR, "PxRigidActor::createShape: the shape could not be built");
            return nullptr;
        }
        m_Core.m_Shapes.push_back(shape);
        m_Core.RebuildShapes();
        return shape;
    }
    // Removes and destroys the shape, so the caller's reference is dead afterwards. A shape that
    // is not on this actor is ignored. The actor leaves the world first and comes back once its
    // remaining shapes are rebuilt.
    void detachShape(PxShape& shape, bool) override
    {
        KIT_RECORD("detachShape()");
        auto it = std::find(m_Core.m_Shapes.begin(), m_Core.m_Shapes.end(), static_cast<KitShape*>(&shape));
        if (it == m_Core.m_Shapes.end())
            return;
        KitShape* s = *it;
        if (m_Core.m_Scene)
        {
            m_Core.RemoveFromWorld();
            m_Core.m_Scene->ForgetShapes(m_Core, s);
        }
        m_Core.m_Shapes.erase(it);
        KitScene* scene = m_Core.m_Scene;
        // Hidden during the rebuild, so that RebuildShapes sees an actor in no scene; the scene is
        // put back just before AddToWorld.
        m_Core.m_Scene = nullptr;
        delete s->m_Object;
        s->m_Object = nullptr;
        m_Core.RebuildShapes();
        m_Core.m_Scene = scene;
        m_Core.AddToWorld();
        // Freed only after RebuildShapes has run without this shape, since the old compound could
        // still refer to it.
        s->FreeSimulationShape();
        Delete(s);
    }
    PxU32 getNbShapes() const override { return PxU32(m_Core.m_Shapes.size()); }
    PxU32 getShapes(PxShape** buffer, PxU32 bufferSize, PxU32 startIndex) const override
    {
        return CopyItems(m_Core.m_Shapes, buffer, bufferSize, startIndex);
    }
    ActorCore m_Core;
};

// Creates no body: its pose lives in m_Core.m_Pose and changes only through setGlobalPose.
class KitRigidStatic final : public KitRigidActor<PxRigidStatic>
{
public:
    KitRigidStatic(KitPhysics& p, const PxTransform& pose) : KitRigidActor<PxRigidStatic>(p, pose, false) {}
    PxActorType::Enum getType() const override { return PxActorType::eRIGID_STATIC; }
};

// Adds a simulation body with mass, velocities, damping, sleeping and kinematic control. A
// kinematic body ignores forces, and velocities set on it are stored but not passed on.
class KitRigidDynamic final : public KitRigidActor<PxRigidDynamic>
{
public:
    KitRigidDynamic(KitPhysics& p, const PxTransform& pose) : KitRigidActor<PxRigidDynamic>(p, pose, true)
    {
        // While recording there is nothing to simulate. m_Body stays unset, which is why the
        // methods below test it before use.
        if (Recording())
            return;
        m_Core.m_Compound = new btCompoundShape(false, 0);
        // Mass and inertia of 1 are only starting values; ApplyMass replaces them. The compound
        // starts empty and is filled as shapes are added.
        btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, m_Core.m_Compound, btVector3(1, 1, 1));
        info.m_startWorldTransform = Bt(pose);
        info.m_friction = 0.5f;
        m_Core.m_Body = new btRigidBody(info);
        // Index and pointer together let code that gets a collision object from the simulation
        // tell that it is an actor and find its core.
        m_Core.m_Body->setUserIndex(kObjectIsActor);
        m_Core.m_Body->setUserPointer(&m_Core);
        m_Core.m_Body->setDamping(m_LinearDamping, m_AngularDamping);
        setSleepThresholdInternal(kDefaultSleepEnergy);
    }
    ~KitRigidDynamic() override
    {
        m_Core.FreeTriggerObject();
        // The body refers to the compound, so it goes first. The compound does not own its child
        // shapes; the base destructor frees those next.
        delete m_Core.m_Body;
        delete m_Core.m_Compound;
    }
    PxActorType::Enum getType() const override { return PxActorType::eRIGID_DYNAMIC; }

    void setCMassLocalPose(const PxTransform& pose) override
    {
        KIT_RECORD("setCMassLocalPose(" + Str(pose) + ")");
        KIT_REFUSE_IF(!pose.isValid(), "PxRigidBody::setCMassLocalPose");
        // Read before m_CMassLocal changes, because getGlobalPose uses it. With the actor at x = 5
        // and the mass centre moving from 0 to 1, the body goes to 6 and the actor stays at 5;
        // read afterwards, it would come out as 4.
        PxTransform global = getGlobalPose();
        m_Core.m_CMassLocal = pose;
        if (m_Core.m_Body)
        {
            btTransform t = Bt(global * pose);
            m_Core.m_Body->setWorldTransform(t);
            m_Core.m_Body->setInterpolationWorldTransform(t);
            // The shapes are placed relative to the mass centre, so they must be laid out again
            // when it moves.
            m_Core.RebuildShapes();
        }
    }
    PxTransform getCMassLocalPose() const override { return m_Core.m_CMassLocal; }
    void setMass(PxReal mass) override
    {
        KIT_RECORD("setMass(" + Str(mass) + ")");
        KIT_REFUSE_IF(!Finite(mass) || mass < 0, "PxRigidBody::setMass");
        m_Core.m_Mass = mass;
        ApplyMass();
    }
    PxReal getMass() const override { return m_Core.m_Mass; }
    void setMassSpaceInertiaTensor(const PxVec3& m) override
    {
        KIT_RECORD("setMassSpaceInertiaTensor(" + Str(m) + ")");
        // Zero is allowed: the simulation takes a zero component as infinite inertia, so the body
        // does not turn about that axis.
        KIT_REFUSE_IF(!m.isFinite() || m.x < 0 || m.y < 0 || m.z < 0, "PxRigidBody::setMassSpaceInertiaTensor");
        m_Core.m_Inertia = m;
        ApplyMass();
    }
    PxVec3 getMassSpaceInertiaTensor() const override { return m_Core.m_Inertia; }
    void setLinearVelocity(const PxVec3& v, bool autowake) override
    {
        KIT_RECORD("setLinearVelocity(" + Str(v) + ", " + std::to_string(autowake) + ")");
        KIT_REFUSE_IF(!v.isFinite(), "PxRigidBody::setLinearVelocity");
        m_LinearVelocity = v;
        if (m_Core.m_Body && !m_Core.m_Kinematic)
        {
            m_Core.m_Body->setLinearVelocity(Bt(v));
            // A zero velocity does not wake the body, so stopping a sleeping body leaves it
            // asleep.
            if (autowake && v.magnitudeSquared() > 0)
                m_Core.m_Body->activate(true);
        }
    }
    PxVec3 getLinearVelocity() const override { return m_Core.m_Body ? Px(m_Core.m_Body->getLinearVelocity()) : m_LinearVelocity; }
    void setAngularVelocity(const PxVec3& v, bool autowake) override
    {
        KIT_RECORD("setAngularVelocity(" + Str(v) + ", " + std::to_string(autowake) + ")");
        KIT_REFUSE_IF(!v.isFinite(), "PxRigidBody::setAngularVelocity");
        m_AngularVelocity = v;
        if (m_Core.m_Body && !m_Core.m_Kinematic)
        {
            m_Core.m_Body->setAngularVelocity(Bt(v));
            if (autowake && v.magnitudeSquared() > 0)
                m_Core.m_Body->activate(true);
        }
    }
    PxVec3 getAngularVelocity() const override { return m_Core.m_Body ? Px(m_Core.m_Body->getAngularVelocity()) : m_AngularVelocity; }
    // Force and acceleration are gathered until the step, while impulse and velocity change alter
    // the velocity at once. Acceleration is turned into a force by the mass: 3 on a mass of 2 is
    // applied as 6. Without a body, or on a kinematic one, the call has no effect.
    void addForce(const PxVec3& f, PxForceMode::Enum mode, bool autowake) override
    {
        KIT_RECORD("addForce(" + Str(f) + ", " + std::to_string(mode) + ", " + std::to_string(autowake) + ")");
        KIT_REFUSE_IF(!f.isFinite(), "PxRigidBody::addForce");
        btRigidBody* b = m_Core.m_Body;
        if (!b || m_Core.m_Kinematic)
            return;
        switch (mode)
        {
            case PxForceMode::eFORCE: b->applyCentralForce(Bt(f)); break;
            case PxForceMode::eIMPULSE: b->applyCentralImpulse(Bt(f)); break;
            case PxForceMode::eVELOCITY_CHANGE: b->setLinearVelocity(b->getLinearVelocity() + Bt(f)); break;
            case PxForceMode::eACCELERATION: b->applyCentralForce(Bt(f) * m_Core.m_Mass); break;
        }
        if (autowake)
            b->activate(true);
    }
    void addTorque(const PxVec3& t, PxForceMode::Enum mode, bool autowake) override
    {
        KIT_RECORD("addTorque(" + Str(t) + ", " + std::to_string(mode) + ", " + std::to_string(autowake) + ")");
        KIT_REFUSE_IF(!t.isFinite(), "PxRigidBody::addTorque");
        btRigidBody* b = m_Core.m_Body;
        if (!b || m_Core.m_Kinematic)
            return;
        btMatrix3x3 rot = b->getWorldTransform().getBasis();
        // The inertia is diagonal only in the body's own axes, so it is turned into world space as
        // R * diag(I) * R^T. Only eACCELERATION needs it: for an unrotated body with inertia (2,
        // 4, 4), an acceleration of (3, 0, 0) becomes a torque of (6, 0, 0).
        btMatrix3x3 inertia = rot.scaled(Bt(m_Core.m_Inertia)) * rot.transpose();
        switch (mode)
        {
            case PxForceMode::eFORCE: b->applyTorque(Bt(t)); break;
            case PxForceMode::eIMPULSE: b->applyTorqueImpulse(Bt(t)); break;
            case PxForceMode::eVELOCITY_CHANGE: b->setAngularVelocity(b->getAngularVelocity() + Bt(t)); break;
            case PxForceMode::eACCELERATION: b->applyTorque(inertia * Bt(t)); break;
        }
        if (autowake)
            b->activate(true);
    }
    // The simulation clears force and torque together, so this and clearTorque have the same
    // effect, whatever the mode. Impulses and velocity changes are already in the velocity and
    // stay.
    void clearForce(PxForceMode::Enum) override
    {
        if (m_Core.m_Body)
            m_Core.m_Body->clearForces();
    }
    void clearTorque(PxForceMode::Enum) override
    {
        if (m_Core.m_Body)
            m_Core.m_Body->clearForces();
    }
    void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value) override
    {
        KIT_RECORD("setRigidBodyFlag(" + std::to_string(flag) + ", " + std::to_string(value) + ")");
        m_BodyFlags = PxU8(value ? (m_BodyFlags | flag) : (m_BodyFlags & ~flag));
        // Runs only on a real change, so setting the flag again keeps the current target and
        // velocities. m_Kinematic must be updated before ApplyMass, which reads it.
        if (flag == PxRigidBodyFlag::eKINEMATIC && m_Core.m_Kinematic != value)
        {
            m_Core.m_Kinematic = value;
            m_Core.m_HasTarget = false;
            if (m_Core.m_Body)
            {
                m_Core.m_Body->setActivationState(value ? DISABLE_DEACTIVATION : ACTIVE_TAG);
                // setActivationState does not leave DISABLE_DEACTIVATION, so the state has to be
                // forced; otherwise a body that was once kinematic could not fall asleep again.
                if (!value)
                    m_Core.m_Body->forceActivationState(ACTIVE_TAG);
                m_Core.m_Body->setLinearVelocity(btVector3(0, 0, 0));
                m_Core.m_Body->setAngularVelocity(btVector3(0, 0, 0));
                ApplyMass();
                m_Core.RebuildShapes();
            }
        }
        if (flag == PxRigidBodyFlag::eENABLE_CCD && m_Core.m_Body)
        {
            // Approximate: a swept sphere inside the body's bounds.
            btVector3 mn, mx;
            m_Core.m_Body->getCollisionShape()->getAabb(btTransform::getIdentity(), mn, mx);
            btScalar r = value ? 0.5f * (mx - mn).absolute().minAxis() : 0;
            m_Core.m_Body->setCcdMotionThreshold(r);
            m_Core.m_Body->setCcdSweptSphereRadius(r * 0.5f);
        }
    }
    PxU8 getRigidBodyFlags() const override { return m_BodyFlags; }
    // Only stores the target; the body does not move here. A later call replaces an earlier one,
    // and changing the kinematic flag drops the target.
    void setKinematicTarget(const PxTransform& target) override
    {
        KIT_RECORD("setKinematicTarget(" + Str(target) + ")");
        KIT_REFUSE_IF(!target.isValid(), "PxRigidDynamic::setKinematicTarget");
        if (!m_Core.m_Kinematic)
            return KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxRigidDynamic::setKinematicTarget: the body is not kinematic");
        m_Core.m_Target = target;
        m_Core.m_HasTarget = true;
    }
    bool getKinematicTarget(PxTransform& target) const override
    {
        if (!m_Core.m_Kinematic || !m_Core.m_HasTarget)
            return false;
        target = m_Core.m_Target;
        return true;
    }
    void setLinearDamping(PxReal d) override
    {
        KIT_RECORD("setLinearDamping(" + Str(d) + ")");
        KIT_REFUSE_IF(!Finite(d) || d < 0, "PxRigidDynamic::setLinearDamping");
        m_LinearDamping = d;
        ApplyDamping();
    }
    PxReal getLinearDamping() const override { return m_LinearDamping; }
    void setAngularDamping(PxReal d) override
    {
        KIT_RECORD("setAngularDamping(" + Str(d) + ")");
        KIT_REFUSE_IF(!Finite(d) || d < 0, "PxRigidDynamic::setAngularDamping");
        m_AngularDamping = d;
        ApplyDamping();
    }
    PxReal getAngularDamping() const override { return m_AngularDamping; }
    void setMaxAngularVelocity(PxReal v) override
    {
        KIT_RECORD("setMaxAngularVelocity(" + Str(v) + ")");
        KIT_REFUSE_IF(!Finite(v) || v < 0, "PxRigidDynamic::setMaxAngularVelocity");
        // Kept in the core only; nothing is passed to the body here.
        m_Core.m_MaxAngularVelocity = v;
    }
    PxReal getMaxAngularVelocity() const override { return m_Core.m_MaxAngularVelocity; }
    bool isSleeping() const override
    {
        // m_Asleep follows only wakeUp() and putToSleep(), and is used when there is no body to
        // ask. With a body, its activation state decides.
        if (!m_Core.m_Body)
            return m_Asleep;
        return m_Core.m_Body->getActivationState() == ISLAND_SLEEPING;
    }
    void setSleepThreshold(PxReal threshold) override
    {
        KIT_RECORD("setSleepThreshold(" + Str(threshold) + ")");
        KIT_REFUSE_IF(!Finite(threshold) || threshold < 0, "PxRigidDynamic::setSleepThreshold");
        setSleepThresholdInternal(threshold);
    }
    PxReal getSleepThreshold() const override { return m_SleepThreshold; }
    void wakeUp() override
    {
        KIT_RECORD("wakeUp()");
        m_Asleep = false;
        if (m_Core.m_Body && !m_Core.m_Kinematic)
            m_Core.m_Body->activate(true);
    }
    void putToSleep() override
    {
        KIT_RECORD("putToSleep()");
        m_Asleep = true;
        if (m_Core.m_Body && !m_Core.m_Kinematic)
        {
            // Motion and gathered forces are cleared before the state is set, so that the body
            // does not carry on with them when it wakes.
            m_Core.m_Body->setLinearVelocity(btVector3(0, 0, 0));
            m_Core.m_Body->setAngularVelocity(btVector3(0, 0, 0));
            m_Core.m_Body->clearForces();
            m_Core.m_Body->setActivationState(ISLAND_SLEEPING);
        }
    }
    // Stored only: the simulation has one iteration count for all bodies.
    void setSolverIterationCounts(PxU32 p, PxU32 v) override
    {
        KIT_RECORD("setSolverIterationCounts(" + std::to_string(p) + ", " + std::to_string(v) + ")");
        m_PositionIters = p, m_VelocityIters = v;
    }
    void getSolverIterationCounts(PxU32& p, PxU32& v) const override { p = m_PositionIters, v = m_VelocityIters; }
    // Stored only.
    void setMaxDepenetrationVelocity(PxReal v) override
    {
        KIT_RECORD("setMaxDepenetrationVelocity(" + Str(v) + ")");
        // Written as !(v > 0) so that NaN is refused along with zero and negative values; infinity
        // passes.
        KIT_REFUSE_IF(!(v > 0), "PxRigidDynamic::setMaxDepenetrationVelocity");
        m_MaxDepenetration = v;
    }
    PxReal getMaxDepenetrationVelocity() const override { return m_MaxDepenetration; }

private:
    void setSleepThresholdInternal(PxReal energy)
    {
        m_SleepThreshold = energy;
        // The same number serves as the linear and the angular limit.
        if (m_Core.m_Body)
            m_Core.m_Body->setSleepingThresholds(SleepSpeed(energy), SleepSpeed(energy));
    }
    void ApplyMass()
    {
        if (!m_Core.m_Body)
            return;
        // The simulation treats zero mass as immovable by forces, which is what a kinematic body
        // needs. m_Mass and m_Inertia keep the caller's values, so they come back when the flag is
        // cleared.
        if (m_Core.m_Kinematic)
            m_Core.m_Body->setMassProps(0, btVector3(0, 0, 0));
        else
            m_Core.m_Body->setMassProps(m_Core.m_Mass, Bt(m_Core.m_Inertia));
        m_Core.m_Body->updateInertiaTensor();
    }
    void ApplyDamping()
    {
        // The kit damps by v' = v / (1 + c dt) and the simulation by
        // (1 - c)^dt; the two agree closely for the small values games use.
        if (m_Core.m_Body)
            m_Core.m_Body->setDamping(std::min(m_LinearDamping, 1.0f), std::min(m_AngularDamping, 1.0f));
    }
    PxU8 m_BodyFlags = 0;
    // The last velocities asked for, returned only when there is no body; they do not follow the
    // simulation.
    PxVec3 m_LinearVelocity, m_AngularVelocity;
    PxReal m_LinearDamping = 0, m_AngularDamping = 0.05f;
    PxReal m_SleepThreshold = kDefaultSleepEnergy, m_MaxDepenetration = 1e32f;
    PxU32 m_PositionIters = 4, m_VelocityIters = 1;
    bool m_Asleep = false;
};
} // namespace

namespace
{
// Shared by both create functions; call is the name used for recording and for scripted failures.
// A scripted failure returns null without an error, an invalid pose returns null with one.
template <class Actor>
Actor* CreateActor(KitPhysics& physics, const char* call, const PxTransform& pose)
{
    KIT_RECORD(std::string(call) + "(" + Str(pose) + ")");
    if (ScriptedFailure(call))
        return nullptr;
    if (!pose.isValid())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::%s: the pose is not valid", call);
        return nullptr;
    }
    Actor* actor = New<Actor>(physics, pose);
    // Registered as a PxActor pointer because the callback casts the void pointer back to that
    // type, and release() untracks the same pointer.
    Track(static_cast<PxActor*>(actor), OwnedOrder::eACTOR, [](void* o) { static_cast<PxActor*>(o)->release(); });
    return actor;
}
} // namespace

PxRigidDynamic* KitPhysics::createRigidDynamic(const PxTransform& pose) { return CreateActor<KitRigidDynamic>(*this, "createRigidDynamic", pose); }
PxRigidStatic* KitPhysics::createRigidStatic(const PxTransform& pose) { return CreateActor<KitRigidStatic>(*this, "createRigidStatic", pose); }

// Finds the core by trying both actor templates, since the public interface does not expose it.
// Gives null for any other kind of actor.
ActorCore* CoreOf(PxActor& actor)
{
    if (auto* d = dynamic_cast<KitRigidActor<PxRigidDynamic>*>(&actor))
        return &d->m_Core;
    if (auto* s = dynamic_cast<KitRigidActor<PxRigidStatic>*>(&actor))
        return &s->m_Core;
    return nullptr;
}
// Casting const away only reuses the search above, which changes nothing; the result is const
// again.
const ActorCore* CoreOf(const PxActor& actor) { return CoreOf(const_cast<PxActor&>(actor)); }
} // namespace kit
} // namespace korvipx
