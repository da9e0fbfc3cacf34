// Collider: where the shape lives (a body's actor or a static actor of its
// own), its flags and filter words, its pose relative to the body, bounds,
// the single-collider raycast and the ignore list.
#include "Runtime/Dynamics/Collider.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

using namespace korvipx;

namespace
{
    // Bits read from a game object's supported-message mask. They only choose which contact
    // reports a shape asks for and whether it joins the trigger-stay states; other bits of the
    // mask are ignored here.
    enum
    {
        kColliderSupportsStay = 1 << 0,
        kColliderSupportsEnterExit = 1 << 1,
        kColliderSupportsTriggerStay = 1 << 9
    };
    // Everything the enter/exit set below holds plus eNOTIFY_TOUCH_PERSISTS, so a collider that
    // wants stay reports gets found and lost reports too.
    const PxU32 kColliderReportStay = PxPairFlag::eNOTIFY_CONTACT_POINTS | PxPairFlag::eNOTIFY_TOUCH_FOUND |
                              PxPairFlag::eNOTIFY_TOUCH_PERSISTS | PxPairFlag::eNOTIFY_TOUCH_LOST;
    const PxU32 kColliderReportEnterExit = PxPairFlag::eNOTIFY_CONTACT_POINTS | PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST;
    const float kColliderMaxRaycastDistance = 3.4028235e38f;
    const char* const kColliderCouldNotCreateActor = "Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?";

    void ColliderOnLayersChanged(void* receiver, int, MessageData&)
    {
        static_cast<Collider*>(receiver)->SetupLayer();
    }
    // Goes straight to Create, whether or not a shape exists, unlike CreatePhysXObjIfNeeded, which
    // leaves a live shape alone.
    void ColliderOnForceRecreate(void* receiver, int, MessageData&)
    {
        static_cast<Collider*>(receiver)->CreateWithoutIgnoreAttach();
    }
    void ColliderOnTransformChanged(void* receiver, int, MessageData& data)
    {
        // The physics manager switches the message off for the collider
        // classes while it writes simulated poses back.
        static_cast<Collider*>(receiver)->TransformChanged(data.GetInt());
    }

    // A static actor is not a PxRigidDynamic, so the cast gives null and the answer is false.
    bool ColliderIsKinematicDynamic(PxRigidActor& actor)
    {
        PxRigidDynamic* dynamic = actor.is<PxRigidDynamic>();
        return dynamic != nullptr && (dynamic->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0;
    }

    // Infinity and NaN are the floats whose eight exponent bits are all set. 1.0f is 0x3F800000
    // and passes; infinity is 0x7F800000 and fails. memcpy reads the bits without breaking the
    // aliasing rules.
    bool ColliderIsFiniteFloat(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return (bits & 0x7F800000u) != 0x7F800000u;
    }

    // Drops the pairs of the shape's actor, so the next step asks the filter
    // again with the shape's new filter data (nothing for a shape outside a scene).
    void FilterActorPairsAgain(PxShape& shape)
    {
        // resetFiltering works on the whole actor, so on a shared body the pairs of its other
        // colliders are filtered again as well. Callers therefore test first that a filter word
        // really changed.
        if (PxRigidActor* actor = shape.getActor())
            if (PxScene* scene = actor->getScene())
                scene->resetFiltering(*actor);
    }
}

// The compiled-in default stands only while no physics manager exists; otherwise the body of the
// constructor replaces it with the project's value.
Collider::Collider(const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode),
      m_Shape(nullptr),
      m_IsTrigger(false),
      m_Enabled(true),
      m_ContactOffset(PhysicsManager::kDefaultContactOffset)
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        m_ContactOffset = manager->GetDefaultContactOffset();
}

Collider::~Collider()
{
}

// The order of the fields is the stored layout: base data, material, trigger switch, enabled
// switch, alignment. A subclass that answers false to SupportsMaterial or SupportsTrigger has no
// such field in its data, so changing either answer changes the layout of that class.
template<class TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    const int kHideInInspector = 2048;
    const int kEnabledMetaFlags = 257;
    if (SupportsMaterial())
        transfer.Transfer(m_Material, "m_Material", kHideInInspector);
    if (SupportsTrigger())
        transfer.Transfer(m_IsTrigger, "m_IsTrigger", kHideInInspector);
    transfer.Transfer(m_Enabled, "m_Enabled", kEnabledMetaFlags);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Collider)
// Derived colliders transfer their base first, some from other areas.
template void Collider::Transfer(StreamedBinaryWrite<false>&);
template void Collider::Transfer(StreamedBinaryRead<false>&);
template void Collider::Transfer(StreamedBinaryRead<true>&);
template void Collider::Transfer(RemapPPtrTransfer&);
template void Collider::Transfer(ProxyTransfer&);
template void Collider::Transfer(SafeBinaryRead&);

// Handlers are registered for this class ID. The transform message alone carries an int, the
// change mask that ColliderOnTransformChanged reads; the other two ignore their data.
void Collider::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kLayerChanged, &ColliderOnLayersChanged, kMessageParameterNone);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kForceRecreateCollider, &ColliderOnForceRecreate, kMessageParameterNone);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &ColliderOnTransformChanged, kMessageParameterInt);
}

// Needs a game object: callers that may run without one test GetGameObjectPtr first.
Transform& Collider::GetComponentTransform() const
{
    return GetGameObject().GetComponentTransform();
}

// --- Life cycle ---

void Collider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading can also switch a live collider off, so a shape from before is removed here, not
    // just left uncreated.
    if (GetGameObjectPtr() == nullptr || !IsActive() || !m_Enabled)
    {
        Cleanup();
        return;
    }
    // A shape that outlived the load still has the old values, and CreatePhysXObjIfNeeded skips a
    // live shape, so the loaded material and trigger switch are pushed into it here.
    if (m_Shape != nullptr)
    {
        // SetMaterial logs an error for types without material support, hence the test before the
        // call.
        if (SupportsMaterial())
            SetMaterial(m_Material);
        SetIsTrigger(m_IsTrigger);
    }
    CreatePhysXObjIfNeeded();
    RigidbodyMassDistributionChanged();
}

// Setting the current value again returns early, so it does not rebuild the shape or disturb its
// contacts.
void Collider::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    if (!enabled)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->RemoveFromTriggerEnterCacheIfRequired(this);
    // Both calls run in both directions, and each does nothing where it does not apply: on
    // enabling there is normally no shape to clean up, and on disabling CreatePhysXObjIfNeeded
    // refuses because m_Enabled is already false.
    Cleanup();
    CreatePhysXObjIfNeeded();
}

void Collider::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    ForgetEverywhere();
}

// The references are dropped before the base cleanup runs, while the component is still whole.
// After an earlier Deactivate the second pass finds no shape and an empty list.
void Collider::MainThreadCleanup()
{
    ForgetEverywhere();
    Super::MainThreadCleanup();
}

// Removes the pointers to this collider held by the trigger cache, the kit and the colliders on
// its ignore list. Only colliders named in that list are visited, so an ignored pair has to be
// entered on both sides for this to reach the other one.
void Collider::ForgetEverywhere()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->RemoveFromTriggerEnterCacheIfRequired(this);
    Cleanup();
    // Each ignoring collider forgets this one; the list is emptied.
    std::vector<Collider*> ignored;
    // The member is emptied before the loop, so the walk runs over a local list that no call made
    // on the other colliders can change.
    ignored.swap(m_IgnoredColliders);
    for (Collider* other : ignored)
        other->IgnoreCollision(this, false);
}

// Ends with m_Shape null on every path, and can be called again without effect. How the shape goes
// depends on who owns its actor.
void Collider::Cleanup()
{
    if (m_Shape == nullptr)
        return;
    // Done while m_Shape is still set, before the shape is destroyed, so that no wheel query keeps
    // a result on this collider.
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ResetWheelQueriesTouchingCollider(this);
    // The member is cleared before the early returns below, so none of them can leave a pointer to
    // a released shape.
    PxShape* shape = m_Shape;
    m_Shape = nullptr;
    // The kit may be gone already (class cleanup released all it owned).
    if (GetDynamicsSDK() == nullptr)
        return;
    PxRigidActor* actor = shape->getActor();
    if (actor == nullptr)
        return;
    // User data marks a body's actor, which may carry shapes of other colliders: only this shape
    // is detached, and as it was created through the actor, that releases it. An actor without
    // user data is this collider's own, and releasing it takes the shape along.
    if (actor->userData != nullptr)
        actor->detachShape(*shape, true);
    else
        actor->release();
}

// Rebuilds only what exists: a collider without a shape stays without one. CreatePhysXObjIfNeeded
// covers the opposite case.
void Collider::ReCreate()
{
    if (m_Shape == nullptr)
        return;
    Cleanup();
    Create(nullptr);
}

void Collider::CreatePhysXObjIfNeeded()
{
    if (m_Shape == nullptr && GetGameObjectPtr() != nullptr && IsActive() && m_Enabled)
        Create(nullptr);
}

// Creates even when a shape exists, and lets the caller rule out one body, for instance one that
// is about to go but still counts as active.
void Collider::RecreateCollider(const Rigidbody* ignoreRigidbody)
{
    if (GetGameObjectPtr() != nullptr && IsActive() && m_Enabled)
        Create(ignoreRigidbody);
}

void Collider::CreateWithoutIgnoreAttach()
{
    if (GetGameObjectPtr() != nullptr && IsActive() && m_Enabled)
        Create(nullptr);
}

// --- Placement ---

Rigidbody* Collider::FindNewAttachedRigidbody(const Rigidbody* ignoreRigidbody) const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    auto usable = [&](const GameObject& owner) -> Rigidbody* {
        // The lookup matches the exact Rigidbody type. An inactive or ignored body does not end
        // the search; the walk goes on above it.
        Rigidbody* body = static_cast<Rigidbody*>(owner.QueryComponentExactTypeImplementation(Rigidbody::GetClassIDStatic()));
        if (body != nullptr && body != ignoreRigidbody && body->IsActive())
            return body;
        return nullptr;
    };
    if (Rigidbody* body = usable(*gameObject))
        return body;
    for (Transform* parent = gameObject->GetComponentTransform().GetParent(); parent != nullptr; parent = parent->GetParent())
        if (GameObject* owner = parent->GetGameObjectPtr())
            if (Rigidbody* body = usable(*owner))
                return body;
    return nullptr;
}

// The shared second half of creation: a subclass builds its geometry and passes it here. A
// previous shape must have been cleaned up before, because CreateShapeInternal overwrites m_Shape
// without releasing what it held. Without a kit or a scene nothing is made.
void Collider::FinalizeCreate(PxGeometry& geometry, const Rigidbody* ignoreRigidbody)
{
    PxPhysics* sdk = GetDynamicsSDK();
    PxScene* scene = GetDynamicsScene();
    if (sdk == nullptr || scene == nullptr)
        return;
    Rigidbody* body = FindNewAttachedRigidbody(ignoreRigidbody);
    if (body != nullptr)
    {
        // The body is told to create itself before its actor is read, since the collider may come
        // up before the body has done so.
        body->Create(true);
        PxRigidDynamic* actor = body->GetActor();
        if (actor == nullptr)
        {
            DebugStringToFile(kColliderCouldNotCreateActor, 0, __FILE__, __LINE__, kError, GetInstanceID());
            return;
        }
        const int mode = body->GetCollisionDetectionMode();
        // The flag is written for each collider added, so it is also cleared when the body's mode
        // is neither of the two continuous ones.
        actor->setRigidBodyFlag(PxRigidBodyFlag::eENABLE_CCD, mode == kContinuousCollisionDetection || mode == kContinuousDynamicCollisionDetection);
        CreateShapeInternal(geometry, *actor, mode, !body->GetDetectCollisions());
        if (m_Shape == nullptr)
            return;
        // When the relative pose is not finite, an error has been logged and the shape keeps the
        // local pose it was created with, so no NaN reaches the kit.
        Matrix4x4f relative;
        if (GetRelativePositionAndRotation(body->GetTransform(), relative))
            m_Shape->setLocalPose(MatrixToPxTransform(relative));
        // Comes after the local pose, because the mass distribution depends on where the shape
        // sits on the body.
        body->UpdateMassDistribution();
        body->InvalidateAssociatedVehicle();
        return;
    }

    PxRigidStatic* actor = sdk->createRigidStatic(PxTransform(PxVec3(0, 0, 0), PxQuat(0, 0, 0, 1)));
    if (actor == nullptr)
    {
        DebugStringToFile(kColliderCouldNotCreateActor, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    // Null user data is the mark of a collider-owned actor: Cleanup, HasActorRigidbody and
    // FollowTransformChange all decide by it.
    actor->userData = nullptr;
    CreateShapeInternal(geometry, *actor, kDiscreteCollisionDetection, false);
    if (m_Shape == nullptr)
    {
        // The kit refused the geometry: the actor would stay empty.
        actor->release();
        return;
    }
    // The actor is posed before it joins the scene, so it never appears at the origin, where it
    // could touch things for a step.
    FetchPoseFromTransform();
    scene->addActor(*actor);
    // CreateShapeInternal has already written the same report flags, so what this call adds in the
    // base version is the entry in the trigger-stay states.
    SupportedMessagesDidChange(GetGameObject().GetSupportedMessages());
}

// Stay wins over enter/exit. A mask of 3 or 1 gives the stay set, 2 gives the enter/exit set, and
// 512 alone gives 0, as trigger messages need no contact reports.
PxU32 Collider::ContactReportFlags(int supportedMessages)
{
    if (supportedMessages & kColliderSupportsStay)
        return kColliderReportStay;
    if (supportedMessages & kColliderSupportsEnterExit)
        return kColliderReportEnterExit;
    return 0;
}

// Changes only the simulation, trigger and query bits; others in the incoming flags, such as
// visualization, pass through. It can therefore be applied again to a live shape's current flags,
// as SetIsTrigger does.
PxU8 Collider::ComputeShapeFlags(PxU8 flags, PxGeometryType::Enum type, PxRigidActor& actor) const
{
    if (m_IsTrigger)
    {
        // The kit does not accept a shape that is both simulated and a trigger, so one bit is
        // cleared before the other is set.
        flags &= static_cast<PxU8>(~PxShapeFlag::eSIMULATION_SHAPE);
        flags |= PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eTRIGGER_SHAPE;
        return flags;
    }
    // The kit cannot simulate triangle meshes or height fields on a dynamic actor unless it is
    // kinematic. Such a shape loses its simulation bit but still answers scene queries.
    const bool concave = type == PxGeometryType::eTRIANGLEMESH || type == PxGeometryType::eHEIGHTFIELD;
    if (concave && actor.getType() == PxActorType::eRIGID_DYNAMIC && !ColliderIsKinematicDynamic(actor))
        flags &= static_cast<PxU8>(~PxShapeFlag::eSIMULATION_SHAPE);
    else
        flags |= PxShapeFlag::eSIMULATION_SHAPE;
    flags &= static_cast<PxU8>(~PxShapeFlag::eTRIGGER_SHAPE);
    flags |= PxShapeFlag::eSCENE_QUERY_SHAPE;
    return flags;
}

// Makes the shape on the given actor and fills in its user data, flags, filter words and offsets.
// It reports failure by leaving m_Shape null, which FinalizeCreate tests. The local pose is left
// to the caller.
void Collider::CreateShapeInternal(PxGeometry& geometry, PxRigidActor& actor, int collisionDetectionMode, bool disableCollision)
{
    PxMaterial* material = GetPxMaterial();
    // Without a resolved physic material the first material the kit knows is used. If there is
    // none either, no shape is made, since the kit needs at least one.
    if (material == nullptr)
        if (PxPhysics* sdk = GetDynamicsSDK())
            sdk->getMaterials(&material, 1, 0);
    if (material == nullptr)
        return;
    const PxU8 initialFlags = PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eVISUALIZATION;
    m_Shape = actor.createShape(geometry, &material, 1, initialFlags);
    if (m_Shape == nullptr)
        return;
    m_Shape->userData = this;

    const PxU8 flags = ComputeShapeFlags(m_Shape->getFlags(), geometry.getType(), actor);

    PxFilterData simulation;
    // Examples: a discrete static shape gets 1; a dynamic one in continuous dynamic mode gets 2 +
    // 4 + 8 = 14; the same with collisions disabled gets 30.
    simulation.word2 = (collisionDetectionMode == kContinuousCollisionDetection ? kFilterContinuous : 0) |
                       (collisionDetectionMode == kContinuousDynamicCollisionDetection ? kFilterContinuous | kFilterContinuousDynamic : 0) |
                       (actor.getType() == PxActorType::eRIGID_DYNAMIC ? kFilterDynamicActor : kFilterStaticActor) |
                       (disableCollision ? kFilterDisabled : 0);
    int supported = GetGameObject().GetSupportedMessages();
    // Contacts are also reported for the body's object, so its messages are joined with the
    // collider's own. A static actor has null user data and adds nothing.
    if (Korvi::Component* owner = static_cast<Korvi::Component*>(actor.userData))
        if (GameObject* bodyObject = owner->GetGameObjectPtr())
            supported |= bodyObject->GetSupportedMessages();
    // Only eight bits are kept for the layer, so that it cannot spill into the report flags that
    // start at bit 8.
    simulation.word0 = (GetGameObject().GetLayer() & 0xFF) | (ContactReportFlags(supported) << 8);
    SelfPointerToWords(simulation.word1, simulation.word3);
    PxFilterData query(simulation.word0, simulation.word1, 0, simulation.word3);

    m_Shape->setSimulationFilterData(simulation);
    m_Shape->setQueryFilterData(query);
    m_Shape->setFlags(flags);
    m_Shape->setRestOffset(0.0f);
    m_Shape->setContactOffset(m_ContactOffset);
    // The disabled bit was already written into word2 above, so this finds no change and does not
    // filter the actor's pairs again.
    SetDisableCollision(disableCollision);
}

bool Collider::HasActorRigidbody() const
{
    return m_Shape != nullptr && m_Shape->getActor() != nullptr && m_Shape->getActor()->userData != nullptr;
}

// The cast relies on the rule that an actor holding a collider's shape has either a Rigidbody or
// null as its user data.
Rigidbody* Collider::GetRigidbody() const
{
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr)
        return nullptr;
    return static_cast<Rigidbody*>(m_Shape->getActor()->userData);
}

void Collider::RigidbodyMassDistributionChanged()
{
    if (Rigidbody* body = GetRigidbody())
        body->UpdateMassDistribution();
}

// --- Properties ---

void Collider::SetIsTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr)
        return;
    m_Shape->setFlags(ComputeShapeFlags(m_Shape->getFlags(), m_Shape->getGeometryType(), *m_Shape->getActor()));
    RigidbodyMassDistributionChanged();
}

// Null both for an empty reference and for one that does not lead to a PhysicMaterial; the callers
// then fall back to the kit's first material.
PxMaterial* Collider::GetPxMaterial() const
{
    PhysicMaterial* material = dynamic_pptr_cast<PhysicMaterial*>(m_Material);
    return material != nullptr ? material->GetPxMaterial() : nullptr;
}

void Collider::SetMaterial(PPtr<PhysicMaterial> material)
{
    if (!SupportsMaterial())
    {
        const std::string text = Format("Setting the Material property is not supported for Colliders of type %s.", GetClassName());
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
    }
    // Stored before the shape is looked at, so a material set while the collider is inactive is
    // used when the shape is made, and GetPxMaterial below already sees the new one.
    m_Material = material;
    if (m_Shape == nullptr)
        return;
    PxMaterial* kitMaterial = GetPxMaterial();
    if (kitMaterial == nullptr)
        if (PxPhysics* sdk = GetDynamicsSDK())
            sdk->getMaterials(&kitMaterial, 1, 0);
    if (kitMaterial != nullptr)
        m_Shape->setMaterials(&kitMaterial, 1);
}

void Collider::SetContactOffset(float offset)
{
    if (m_Shape == nullptr)
        return;
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false. Infinity
    // passes that test and is caught by isfinite. A refused value leaves both the member and the
    // shape as they were.
    if (!(offset > 0.0f) || !std::isfinite(offset))
    {
        DebugStringToFile("Contact offset must be greater than zero", 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    m_ContactOffset = offset;
    m_Shape->setContactOffset(offset);
}

// Replaces the layer byte in both filter words 0 and leaves the report flags above it alone. Going
// from layer 5 to 9, only the low byte changes, from 0x05 to 0x09.
void Collider::SetupLayer()
{
    if (m_Shape == nullptr || GetGameObjectPtr() == nullptr)
        return;
    PxFilterData simulation = m_Shape->getSimulationFilterData();
    const PxU32 oldLayer = simulation.word0 & 0xFF;
    simulation.word0 = (simulation.word0 & ~0xFFu) | (GetGameObject().GetLayer() & 0xFF);
    // The query data is read back and edited rather than built anew, so that whatever its word2
    // holds is kept.
    PxFilterData query = m_Shape->getQueryFilterData();
    query.word0 = simulation.word0;
    SelfPointerToWords(query.word1, query.word3);
    m_Shape->setSimulationFilterData(simulation);
    m_Shape->setQueryFilterData(query);
    // The pairs the shape is in were decided for the old layer: the layer
    // matrix is asked again, so a pair it now keeps apart ends at once.
    if ((simulation.word0 & 0xFF) != oldLayer)
        FilterActorPairsAgain(*m_Shape);
}

// Changes one bit of word2 and keeps the actor kind and the detection mode. The pairs are filtered
// again only on a real change, so repeated calls with the same value leave running contacts alone.
void Collider::SetDisableCollision(bool disable)
{
    if (m_Shape == nullptr)
        return;
    PxFilterData simulation = m_Shape->getSimulationFilterData();
    const PxU32 word2 = simulation.word2;
    if (disable)
        simulation.word2 |= kFilterDisabled;
    else
        simulation.word2 &= ~static_cast<PxU32>(kFilterDisabled);
    m_Shape->setSimulationFilterData(simulation);
    // Pairs already touching were decided with the old switch.
    if (simulation.word2 != word2)
        FilterActorPairsAgain(*m_Shape);
}

// Skips shapes on a body: their report flags join the messages of two game objects (see
// CreateShapeInternal), and writing flags from this one mask would lose the other object's share.
void Collider::SupportedMessagesDidChange(int mask)
{
    if (m_Shape == nullptr || HasActorRigidbody())
        return;
    if (mask & kColliderSupportsTriggerStay)
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->AddToTriggerStayStatesIfRequired(this);
    PxFilterData simulation = m_Shape->getSimulationFilterData();
    const PxU32 word0 = (ContactReportFlags(mask) << 8) | (simulation.word0 & 0xFF);
    const bool changed = word0 != simulation.word0;
    simulation.word0 = word0;
    m_Shape->setSimulationFilterData(simulation);
    // Pairs already touching were given the old report flags.
    if (changed)
        FilterActorPairsAgain(*m_Shape);
}

// --- Pose ---

void Collider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const
{
    out.SetTR(transform.GetPosition(), transform.GetRotation());
}

void Collider::GetPositionAndRotationUtility(const Transform& transform, const Vector3f& localCenter, Matrix4x4f& out) const
{
    out.SetTR(transform.TransformPoint(localCenter), transform.GetRotation());
}

// Moves the whole actor, not the shape within it, so it suits only the collider's own static
// actor. On a body it would move the body to the collider's place; FollowTransformChange tests for
// a body first.
void Collider::FetchPoseFromTransform()
{
    if (m_Shape == nullptr || GetGameObjectPtr() == nullptr)
        return;
    Transform& transform = GetComponentTransform();
    if (PxRigidActor* actor = m_Shape->getActor())
        actor->setGlobalPose(PxTransform(ToPx(transform.GetPosition()), ToPx(transform.GetRotation())), true);
}

// Like FetchPoseFromTransform, but puts the actor at the world position of a centre given in local
// space, so the shape itself can stay at the actor's origin.
void Collider::FetchPoseFromTransformUtility(const Vector3f& localCenter)
{
    if (m_Shape == nullptr || GetGameObjectPtr() == nullptr)
        return;
    Transform& transform = GetComponentTransform();
    if (PxRigidActor* actor = m_Shape->getActor())
        actor->setGlobalPose(PxTransform(ToPx(transform.TransformPoint(localCenter)), ToPx(transform.GetRotation())), true);
}

// Gives the collider's pose in the body's frame, ready for setLocalPose. On false, out still holds
// the non-finite values and must not be used.
bool Collider::GetRelativePositionAndRotation(const Transform& bodyTransform, Matrix4x4f& out) const
{
    Matrix4x4f world;
    GetPositionAndRotation(GetComponentTransform(), world);
    // The body's scale is left out because its actor has none: the offset must be in world units
    // along the body's axes.
    const Matrix4x4f toBody = bodyTransform.GetWorldToLocalMatrixNoScale();
    MultiplyMatrices3x4(toBody, world, out);
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++)
        {
            // Of the bottom row only the last element is tested, which makes 13 elements in all.
            if (row == 3 && column < 3)
                continue;
            if (!ColliderIsFiniteFloat(out.Get(row, column)))
            {
                const std::string text = std::string("Infinity or NaN floating point numbers appear when calculating the transform matrix for a Collider. ") +
                                         GetSceneHierarchyPathDescriptive(const_cast<Collider*>(this));
                DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
                return false;
            }
        }
    return true;
}

// Column 3 holds the position. The rotation is taken from the upper 3x3 part, which must be free
// of scale to give a valid quaternion.
PxTransform Collider::MatrixToPxTransform(const Matrix4x4f& matrix)
{
    Quaternionf rotation;
    MatrixToQuaternion(matrix, rotation);
    return PxTransform(PxVec3(matrix.Get(0, 3), matrix.Get(1, 3), matrix.Get(2, 3)), ToPx(rotation));
}

void Collider::SetShapeLocalPoseAndWakeUpActor(PxShape& shape, PxRigidActor& actor, const Matrix4x4f& matrix)
{
    shape.setLocalPose(MatrixToPxTransform(matrix));
    // A sleeping body would not notice that its shape moved. The kit allows wakeUp only for an
    // actor that is in a scene and not kinematic, hence both tests.
    if (PxRigidDynamic* dynamic = actor.is<PxRigidDynamic>())
        if (dynamic->getScene() != nullptr && (dynamic->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) == 0)
            dynamic->wakeUp();
}

// Only a parent change can alter which body is the nearest. Even then the shape is rebuilt only if
// the answer differs, so moving an object around under the same body keeps its contacts.
void Collider::TransformChanged(int changeMask)
{
    if (m_Shape == nullptr || (changeMask & kParentChanged) == 0)
        return;
    const Rigidbody* current = GetRigidbody();
    if (FindNewAttachedRigidbody(nullptr) != current)
        ReCreate();
}

void Collider::PrimitiveTransformChanged(int changeMask)
{
    // The qualified call runs the base step directly. A virtual call could land in a subclass
    // override that itself leads back here.
    Collider::TransformChanged(changeMask);
    // Tested again because the step above may have rebuilt the shape, and creation can fail.
    if (m_Shape == nullptr)
        return;
    FollowTransformChange(changeMask, kScaleChanged | kColliderPoseChanged);
}

void Collider::PrimitiveSizeChanged()
{
    if (m_Shape == nullptr)
        return;
    // The subclass's ScaleChanged works the geometry out from the current size, so it serves a
    // size change as well as a scale change.
    ScaleChanged();
    RigidbodyMassDistributionChanged();
}

void Collider::PrimitiveCenterChanged()
{
    // The mask has neither the parent nor the scale bit, so no new body is sought and the geometry
    // stays. The pose bit makes the body's mass be recomputed even when the collider sits on the
    // body's own object.
    if (m_Shape != nullptr)
        TransformChanged(kPositionChanged | kRotationChanged | kColliderPoseChanged);
}

// Needs a live shape; the callers test m_Shape. Scale is handled first, then the pose: a static
// actor moves as a whole, while on a body only the shape's local pose changes.
void Collider::FollowTransformChange(int changeMask, int massChangeMask)
{
    if (changeMask & kScaleChanged)
        ScaleChanged();
    PxRigidActor* actor = m_Shape->getActor();
    if (actor == nullptr)
        return;
    Rigidbody* body = static_cast<Rigidbody*>(actor->userData);
    if (body == nullptr)
    {
        FetchPoseFromTransform();
        return;
    }
    Matrix4x4f relative;
    if (GetRelativePositionAndRotation(body->GetTransform(), relative))
        SetShapeLocalPoseAndWakeUpActor(*m_Shape, *actor, relative);
    // A collider on the body's own object moves together with it, so a plain move (mask 1) leaves
    // the mass distribution alone, while a scale change (mask 8) in massChangeMask does not. A
    // collider on a child object shifts against the body, so every change counts.
    if (body->GetGameObjectPtr() != GetGameObjectPtr() || (changeMask & massChangeMask) != 0)
        RigidbodyMassDistributionChanged();
}

namespace
{
    // Shared by all colliders and null until SetRendererCallbacks is called; the two functions
    // below answer false and 0 until then.
    Collider::LocalBoundsFunction* s_ColliderLocalBounds = nullptr;
    Collider::StaticBatchIndexFunction* s_ColliderStaticBatchIndex = nullptr;
}

void Collider::SetRendererCallbacks(LocalBoundsFunction* bounds, StaticBatchIndexFunction* staticBatchIndex)
{
    s_ColliderLocalBounds = bounds;
    s_ColliderStaticBatchIndex = staticBatchIndex;
}

bool Collider::CalculateLocalBounds(GameObject& gameObject, AABB& out)
{
    // Reset first, so the caller never reads an old value when no callback is installed.
    out = AABB();
    return s_ColliderLocalBounds != nullptr && s_ColliderLocalBounds(gameObject, out);
}

int Collider::GetStaticBatchIndex(GameObject& gameObject)
{
    return s_ColliderStaticBatchIndex != nullptr ? s_ColliderStaticBatchIndex(gameObject) : 0;
}

// --- Bounds and queries ---

AABB Collider::getShapeWorldBounds(const PxShape& shape)
{
    PxRigidActor* actor = shape.getActor();
    const PxTransform pose = actor != nullptr ? PxShapeExt::getGlobalPose(shape, *actor) : shape.getLocalPose();
    const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(shape.getGeometry().any(), pose, 1.0f);
    const Vector3f minimum = FromPx(bounds.minimum), maximum = FromPx(bounds.maximum);
    return AABB((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
}

// Without a shape the answer is a box of zero size at the transform's position, so callers still
// get a usable place.
AABB Collider::GetBounds() const
{
    if (m_Shape != nullptr)
        return getShapeWorldBounds(*m_Shape);
    return AABB(GetComponentTransform().GetPosition(), Vector3f::zero);
}

void Collider::ClosestPointOnBounds(const Vector3f& position, Vector3f& closest, float& sqrDistance) const
{
    sqrDistance = std::numeric_limits<float>::infinity();
    if (m_Shape != nullptr)
    {
        CalculateClosestPoint(position, getShapeWorldBounds(*m_Shape), closest, sqrDistance);
        return;
    }
    closest = GetComponentTransform().GetPosition();
    sqrDistance = SqrMagnitude(position - closest);
}

// Tests the ray against this one shape directly, not through the scene, so layers, query flags and
// other colliders play no part. hit is written only when the answer is true.
bool Collider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const
{
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr)
        return false;
    PxRaycastHit record;
    record.faceIndex = PX_INVALID_FACE_INDEX;
    record.distance = kColliderMaxRaycastDistance;
    const PxHitFlags flags = PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eUV;
    const PxTransform pose = PxShapeExt::getGlobalPose(*m_Shape, *m_Shape->getActor());
    // Brings the length into the range the kit takes: infinity becomes the largest float and NaN
    // becomes 0.
    const float distance = std::isnan(maxDistance) ? 0.0f : std::min(maxDistance, kColliderMaxRaycastDistance);
    const PxU32 hits = PxGeometryQuery::raycast(ToPx(ray.GetOrigin()), ToPx(ray.GetDirection()), m_Shape->getGeometry().any(), pose,
                                                distance, flags, 1, &record, false);
    // A hit at distance 0 is dropped. The kit reports one when the ray starts inside a solid
    // shape, so such a ray misses the collider it starts in.
    if (hits == 0 || !(record.distance > 0.0f))
        return false;
    record.shape = m_Shape;
    record.actor = m_Shape->getActor();
    hit.point = FromPx(record.position);
    hit.normal = FromPx(record.normal);
    hit.faceID = record.faceIndex;
    hit.distance = record.distance;
    hit.uv = Vector2f(record.u, record.v);
    hit.collider = const_cast<Collider*>(this);
    return true;
}

// --- Ignore list ---

void Collider::IgnoreCollision(Collider* other, bool ignore)
{
    if (other == this || other == nullptr)
        return;
    // The position found serves both cases: it is where the entry stands, or where it must be
    // inserted to keep the list sorted, which ShouldIgnoreCollision relies on.
    std::vector<Collider*>::iterator it = std::lower_bound(m_IgnoredColliders.begin(), m_IgnoredColliders.end(), other);
    const bool present = it != m_IgnoredColliders.end() && *it == other;
    if (ignore && !present)
        m_IgnoredColliders.insert(it, other);
    else if (!ignore && present)
        m_IgnoredColliders.erase(it);
}

bool Collider::ShouldIgnoreCollision(const Collider* other) const
{
    return std::binary_search(m_IgnoredColliders.begin(), m_IgnoredColliders.end(), const_cast<Collider*>(other));
}

// On a 64-bit target the address 0x00007F1234567890 gives low 0x34567890 and high 0x00007F12.
// Filter code can thus find the collider from the shape's words alone.
void Collider::SelfPointerToWords(PxU32& low, PxU32& high) const
{
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    low = static_cast<PxU32>(address & 0xFFFFFFFFu);
    high = static_cast<PxU32>(address >> 32);
}

// The exact inverse of SelfPointerToWords; two zero words give null. Nothing is checked, so the
// words must come from the filter data of a shape whose collider still exists.
Collider* Collider::WordsToPointer(PxU32 low, PxU32 high)
{
    const uint64_t address = (static_cast<uint64_t>(high) << 32) | low;
    return reinterpret_cast<Collider*>(static_cast<uintptr_t>(address));
}

// Goes by the actor the shape is on now, so a collider without a shape answers itself even when a
// body stands above it.
Korvi::Component& AttachedRigidbodyOrCollider(Collider& collider)
{
    if (Rigidbody* body = collider.GetRigidbody())
        return *body;
    return collider;
}

void RegisterClass_Collider()
{
    RegisterInitializeClassCallback(Collider::GetClassIDStatic(), &Collider::RegisterClass, &Collider::InitializeClass,
                                    nullptr, &Collider::CleanupClass);
}
