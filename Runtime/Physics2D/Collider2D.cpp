// Collider2D: stored form, the choice of body, fixtures made and removed,
// rebuilds on transform and property changes, and per-collider queries.
#include "Runtime/Physics2D/Collider2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const uint16_t kColliderProfilerGroup = 3;
    const ProfilerInformation gShapeGeneration("Physics2D.ColliderShapeGeneration", kColliderProfilerGroup);
    const ProfilerInformation gCleanup("Physics2D.ColliderCleanup", kColliderProfilerGroup);
    const ProfilerInformation gRecalculate("Physics2D.ColliderRecalculateContacts", kColliderProfilerGroup);
    const ProfilerInformation gColliderLayerChanged("Physics2D.ColliderLayerChanged", kColliderProfilerGroup);
    const ProfilerInformation gTransformChanged("Physics2D.ColliderTransformChanged", kColliderProfilerGroup);
    const ProfilerInformation gParentChanged("Physics2D.ColliderTransformParentChanged", kColliderProfilerGroup);
    const ProfilerInformation gScaleChanged("Physics2D.ColliderTransformScaleChanged", kColliderProfilerGroup);
    const ProfilerInformation gPoseChanged("Physics2D.ColliderTransformPositionRotationChanged", kColliderProfilerGroup);

    const int kOffsetMetaFlags = 0x200000;
    // A contact the engine keeps disabled wakes nobody.
    const uint32_t kContactNoWakeFlag = 64;
    // These two values apply when neither the collider nor the physics settings supply a material.
    const float kColliderDefaultFriction = 0.4f;
    const float kColliderDefaultBounciness = 0.0f;
    const int kColliderAnimationAwake = 16;

    // The message system passes an untyped receiver. The cast holds because InitializeClass
    // registers these handlers under Collider2D's own class ID.
    void ColliderOnTransformChanged(void* receiver, int, MessageData& data) { static_cast<Collider2D*>(receiver)->TransformChanged(data.GetInt()); }
    void ColliderOnLayerChanged(void* receiver, int, MessageData&) { static_cast<Collider2D*>(receiver)->LayerChanged(); }
    void ColliderOnSetPolygon2D(void* receiver, int, MessageData& data) { static_cast<Collider2D*>(receiver)->SetPolygon2D(data.GetData<Polygon2D>()); }

    // These adapters let Rigidbody2D drive colliders through plain function pointers. They cast
    // without a check, so whoever calls a hook must pass a Collider2D as the object.
    void RecreateHook(Object& collider, bool keep, Rigidbody2D* exclude) { static_cast<Collider2D&>(collider).RecreateCollider(keep, exclude); }
    void CleanupHook(Object& collider) { static_cast<Collider2D&>(collider).Cleanup(false); }
    void RecalculateHook(Object& collider) { static_cast<Collider2D&>(collider).RecalculateContacts(); }
    void DensityHook(Object& collider, Rigidbody2D& body) { static_cast<Collider2D&>(collider).UpdateColliderDensityState(&body); }
    void DestroyBodyCollisionsHook(Rigidbody2D& body)
    {
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->DestroyRigidbodyCollisions(&body);
    }
    void ReportCollisionsHook()
    {
        if (CollisionListener2D* listener = GetCollisionListener2D())
            listener->ReportCollisions();
    }

    Rigidbody2D* ColliderBodyComponent(const b2Body* body)
    {
        // The body's user data is read as its Rigidbody2D component. A zero pointer gives null,
        // and callers take that as a body without an owner.
        return body != nullptr ? reinterpret_cast<Rigidbody2D*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
    }

    bool ColliderScaleDiffers(const Vector3f& a, const Vector3f& b)
    {
        // Compares squared lengths, which avoids a square root. Changes no longer than epsilon
        // count as no change.
        const Vector3f d = a - b;
        return d.x * d.x + d.y * d.y + d.z * d.z > Vector3f::epsilon * Vector3f::epsilon;
    }
}

Quaternionf PhysicsUtility2D::ZRotFromFullRot(const Quaternionf& rotation)
{
    // Reduces a full 3D rotation to its turn about z, the only turn a 2D body can have. A
    // quaternion stores half the angle, so 90 degrees becomes roughly (0, 0, 0.707, 0.707).
    const float theta = ZAngleFromRot(rotation);
    return Quaternionf(0.0f, 0.0f, std::sin(theta * 0.5f), std::cos(theta * 0.5f));
}

Collider2D::Collider2D(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_Offset(0.0f, 0.0f),
      m_Density(1.0f),
      m_IsTrigger(false),
      m_UsedByEffector(false),
      m_ShapeState(kShapeCreated),
      m_Fixtures(kMemDynamicArray),
      m_CreationBodyScale(Vector3f::zero)
{
    m_CreationTransform.SetIdentity();
}

Collider2D::~Collider2D() {}

template<class TransferFunction>
void Collider2D::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the stored layout. The two bools are followed by Align so that
    // the offset starts on an aligned position; moving a field changes how existing data is read.
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Transfer(m_UsedByEffector, "m_UsedByEffector");
    transfer.Align();
    transfer.Transfer(m_Offset, "m_Offset", kOffsetMetaFlags);
    // The qualified name keeps this call from reaching a shape's override. The base is transferred
    // first, so the shape's own fields have not been read yet at this point.
    if (transfer.IsReading())
        Collider2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(Collider2D)
// The shapes transfer their base first, each from a unit of its own.
template void Collider2D::Transfer(StreamedBinaryWrite<false>&);
template void Collider2D::Transfer(StreamedBinaryRead<false>&);
template void Collider2D::Transfer(StreamedBinaryRead<true>&);
template void Collider2D::Transfer(RemapPPtrTransfer&);
template void Collider2D::Transfer(ProxyTransfer&);
template void Collider2D::Transfer(SafeBinaryRead&);

void Collider2D::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &ColliderOnTransformChanged, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kLayerChanged, &ColliderOnLayerChanged, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kSetPolygon2D, &ColliderOnSetPolygon2D, kSetPolygon2D.parameterClassID);
    // Starts from the hooks already installed and replaces five of them, so entries set elsewhere
    // in the struct survive. CleanupClass clears the same five in the same way.
    Rigidbody2D::ComponentHooks hooks = Rigidbody2D::GetComponentHooks();
    hooks.recreateCollider = &RecreateHook;
    hooks.cleanupCollider = &CleanupHook;
    hooks.recalculateColliderContacts = &RecalculateHook;
    hooks.updateColliderDensity = &DensityHook;
    hooks.destroyBodyCollisions = &DestroyBodyCollisionsHook;
    Rigidbody2D::SetComponentHooks(hooks);
    Physics2DManager::SetReportCollisions(&ReportCollisionsHook);
}

void Collider2D::CleanupClass()
{
    Rigidbody2D::ComponentHooks hooks = Rigidbody2D::GetComponentHooks();
    hooks.recreateCollider = nullptr;
    hooks.cleanupCollider = nullptr;
    hooks.recalculateColliderContacts = nullptr;
    hooks.updateColliderDensity = nullptr;
    hooks.destroyBodyCollisions = nullptr;
    Rigidbody2D::SetComponentHooks(hooks);
    Physics2DManager::SetReportCollisions(nullptr);
}

void Collider2D::Reset()
{
    Super::Reset();
    m_Material = PPtr<PhysicsMaterial2D>();
    m_Density = 1.0f;
    m_IsTrigger = false;
    m_UsedByEffector = false;
    m_Offset = Vector2f(0.0f, 0.0f);
}

void Collider2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Density = ClampFinite(m_Density, 0.0f, kMaxDensity, 1.0f);
    // One bad component resets both, so a half-valid offset is never kept.
    if (!std::isfinite(m_Offset.x) || !std::isfinite(m_Offset.y))
        m_Offset = Vector2f(0.0f, 0.0f);
}

Transform& Collider2D::GetTransform() const { return GetGameObject().GetComponentTransform(); }

// The game object is tested first because a collider may exist without one. FinalizeCreate and
// RecreateCollider make fixtures only while this holds.
bool Collider2D::IsLive() const { return GetGameObjectPtr() != nullptr && IsActive() && GetEnabled(); }

// --- Life ---

void Collider2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    // The default mode is matched by equality, the others as bits of the mask. Any other mode
    // leaves the present fixtures as they are.
    if (mode == kDefaultAwakeFromLoad || (mode & (kInstantiateOrCreateFromCodeAwakeFromLoad | kColliderAnimationAwake)) != 0)
    {
        RecreateCollider(true, nullptr);
        // The rebuilt shape may no longer rest where it did, so a sleeping body has to be
        // simulated again. With no moving body attached there is nothing to wake.
        if (Rigidbody2D* body = GetAttachedRigidbody(false))
            body->SetSleeping(false);
    }
}

void Collider2D::AddToManager()
{
    // AwakeFromLoad may already have built the fixtures. Without this test the collider would get
    // a second set.
    if (m_Fixtures.empty())
        CreateInternal(nullptr);
}

void Collider2D::RemoveFromManager() { Cleanup(false); }

void Collider2D::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // Cleanup comes first because it marks this collider's collision records as removed. Only then
    // are the records and the ignored pairs dropped from the manager.
    Cleanup(false);
    if (Physics2DManager* manager = GetPhysicsManager2D())
    {
        manager->DestroyColliderCollisions(this);
        manager->DestroyColliderIgnoreCollisions(this);
    }
}

void Collider2D::MainThreadCleanup()
{
    // A collider destroyed without a deactivation first leaves no fixture
    // and no record pointing at it.
    Cleanup(false);
    if (Physics2DManager* manager = GetPhysicsManager2D())
    {
        manager->DestroyColliderCollisions(this);
        manager->DestroyColliderIgnoreCollisions(this);
    }
    Super::MainThreadCleanup();
}

// --- Body and fixtures ---

void Collider2D::CalculateColliderTransformation(b2Body** outBody, Matrix4x4f& outMatrix, Rigidbody2D* ignore) const
{
    // Picks the body that will carry the fixtures and the matrix from collider space to that
    // body's space. The object's own body wins, then the nearest usable one among the ancestors,
    // then the ground body. A body passed as ignore is skipped, so fixtures can be moved off it
    // while it still exists.
    const Transform& transform = GetTransform();
    const Matrix4x4f local = transform.GetLocalToWorldMatrix();
    Rigidbody2D* own = GetGameObject().QueryComponent<Rigidbody2D>();
    if (own != nullptr && own != ignore && own->IsActive() && own->GetBody() != nullptr)
    {
        // The collider shares its object's origin with the body, so translation is dropped and the
        // z turn undone, leaving scale, shear and tilt. For an object at (5, 2) turned 90 degrees
        // with scale 2, the point (1, 0) becomes (0, 2) without translation and (2, 0) after the
        // turn is undone.
        Matrix4x4f noTranslation = local;
        noTranslation.Get(0, 3) = noTranslation.Get(1, 3) = noTranslation.Get(2, 3) = 0.0f;
        Matrix4x4f unturn;
        unturn.SetTR(Vector3f::zero, Conjugate(PhysicsUtility2D::ZRotFromFullRot(transform.GetRotation())));
        MultiplyMatrices3x4(unturn, noTranslation, outMatrix);
        *outBody = own->GetBody();
        return;
    }
    for (const Transform* parent = transform.GetParent(); parent != nullptr; parent = parent->GetParent())
    {
        Rigidbody2D* body = parent->GetGameObject().QueryComponent<Rigidbody2D>();
        // An inactive body, or one without a Box2D body, does not end the walk. A usable body
        // higher up still gets the collider.
        if (body == nullptr || body == ignore || !body->IsActive() || body->GetBody() == nullptr)
            continue;
        // Only the parent's position and z turn are inverted, not its scale, so that scale stays
        // in the matrix and sizes the shape. A collider at (5, 2) under an unturned body at (3, 2)
        // lands at (2, 0).
        Matrix4x4f toBody;
        toBody.SetTRInverse(parent->GetPosition(), PhysicsUtility2D::ZRotFromFullRot(parent->GetRotation()));
        MultiplyMatrices3x4(toBody, local, outMatrix);
        *outBody = body->GetBody();
        return;
    }
    // With no rigidbody the fixtures are placed in world coordinates on the shared ground body.
    outMatrix = local;
    *outBody = GetPhysicsGroundBody2D();
}

Vector3f Collider2D::CurrentBodyScale(const b2Body* body) const
{
    // FinalizeCreate stores this scale and TransformChanged compares against it. A body without an
    // owner counts as scale one, so it never reports a change of its own.
    Rigidbody2D* owner = ColliderBodyComponent(body);
    return owner != nullptr ? owner->GetTransform().GetLocalScale() : Vector3f::one;
}

void Collider2D::FinalizeCreate(const Matrix4x4f& matrix, b2FixtureDef& def, b2Body* body, const dynamic_array<b2Shape*>* shapes)
{
    PROFILER_AUTO(gShapeGeneration, this);
    // Leaving here changes neither the fixture list nor the stored creation matrix and scale.
    if (!IsLive() || body == nullptr)
        return;
    float friction = kColliderDefaultFriction, bounciness = kColliderDefaultBounciness;
    GetColliderMaterialState(friction, bounciness);
    def.friction = friction;
    def.restitution = bounciness;
    Rigidbody2D* owner = ColliderBodyComponent(body);
    // The collider's density matters only under auto-mass; otherwise it is a neutral 1.
    // UpdateColliderDensityState applies the same rule to existing fixtures and must stay in step
    // with this line.
    def.density = owner != nullptr && owner->GetUseAutoMass() ? m_Density : 1.0f;
    // Leads from a fixture back to its collider. The pointer is not owned, so the fixtures must be
    // gone before the collider is.
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    def.isSensor = m_IsTrigger;
    if (shapes != nullptr)
    {
        // Each shape gets its own copy of the definition and its own fixture. A null result is
        // left out of the list, and the mass is reset once after the loop rather than per shape.
        for (b2Shape* shape : *shapes)
        {
            b2FixtureDef copy = def;
            copy.shape = shape;
            if (b2Fixture* fixture = ::CreateFixture(*body, copy, false))
                m_Fixtures.push_back(fixture);
        }
    }
    else if (b2Fixture* fixture = ::CreateFixture(*body, def, true))
        m_Fixtures.push_back(fixture);
    ::ResetMassData(*body);
    // Records the pose and scale the fixtures were built for. TransformChanged rebuilds only when
    // the current values differ from these.
    m_CreationTransform = matrix;
    m_CreationBodyScale = CurrentBodyScale(body);
}

void Collider2D::Cleanup(bool keepContacts)
{
    PROFILER_AUTO(gCleanup, this);
    if (!m_Fixtures.empty())
    {
        // The records are marked while the fixtures still exist. "Recreated" tells the manager
        // that the contacts are expected back, "removed" that they have ended.
        if (Physics2DManager* manager = GetPhysicsManager2D())
            manager->SetColliderCollisions(this, keepContacts ? Collision2D::kContactRecreated : Collision2D::kContactRemoved);
        // Without a world its fixtures went with it.
        if (GetPhysicsWorld2D() != nullptr)
        {
            // FinalizeCreate puts all fixtures on one body, so the first one identifies it. The
            // pointer must be taken before the loop, which destroys that fixture.
            b2Body* body = m_Fixtures[0]->GetBody();
            // A static body has no mass to recompute. For the others the reset waits until the
            // last fixture is gone.
            const bool moving = body->GetType() != b2_staticBody;
            for (b2Fixture* fixture : m_Fixtures)
                ::DestroyFixture(*body, fixture, false);
            if (moving)
                ::ResetMassData(*body);
        }
        // Cleared even without a world, because the pointers would otherwise dangle and
        // AddToManager would believe the fixtures still exist.
        m_Fixtures.clear();
        PhysicsUtility2D::FlushPendingContacts();
    }
    m_ShapeState = kShapeCreated;
    m_CreationTransform.SetIdentity();
}

void Collider2D::RecreateCollider(bool keepContacts, Rigidbody2D* ignore)
{
    // Waking must come before Cleanup, since destroying the fixtures also destroys the contacts
    // this walks. A body resting on the old shape would otherwise stay asleep in mid-air.
    WakeAllBodyContacts();
    const bool live = IsLive();
    // Contacts are kept only if new fixtures will follow. A collider that is not live ends its
    // contacts, whatever the caller asked for.
    Cleanup(keepContacts && live);
    if (live)
        CreateInternal(ignore);
}

void Collider2D::WakeAllBodyContacts()
{
    b2Body* body = GetAttachedBody();
    if (body == nullptr)
        return;
    // The list belongs to the body, so neighbours touching its other colliders are woken as well.
    for (b2ContactEdge* edge = body->GetContactList(); edge != nullptr; edge = edge->next)
    {
        if ((GetContactFlags(*edge->contact) & kContactNoWakeFlag) != 0)
            continue;
        edge->contact->GetFixtureA()->GetBody()->SetAwake(true);
        edge->contact->GetFixtureB()->GetBody()->SetAwake(true);
    }
}

void Collider2D::RecalculateContacts()
{
    PROFILER_AUTO(gRecalculate, this);
    if (m_Fixtures.empty())
        return;
    // Refiltering makes Box2D apply the collision filter again to existing contacts and look for
    // new pairs. That work happens in a later step, so the body is woken to take part in it.
    for (b2Fixture* fixture : m_Fixtures)
        fixture->Refilter();
    GetAttachedBody()->SetAwake(true);
}

void Collider2D::LayerChanged()
{
    PROFILER_AUTO(gColliderLayerChanged, this);
    RecalculateContacts();
}

void Collider2D::TransformChanged(int mask)
{
    PROFILER_AUTO(gTransformChanged, this);
    Physics2DManager* manager = GetPhysicsManager2D();
    // Messages are ignored while the manager has them switched off, and while the collider is not
    // added and so has no fixtures to correct.
    if (!IsAddedToManager() || manager == nullptr || !manager->IsTransformMessageEnabled())
        return;
    if ((mask & kParentChanged) != 0)
    {
        PROFILER_AUTO(gParentChanged, this);
        // Compares the body that now carries the fixtures with the one the new hierarchy leads to.
        // If they differ, the collider moves to the other body and no pose comparison is needed.
        if (GetAttachedRigidbody(false) != Rigidbody2D::FindRigidbody(GetGameObjectPtr(), nullptr))
        {
            RecreateCollider(true, nullptr);
            return;
        }
    }
    // Moved, neither turned nor scaled, with the body on its own object:
    // the collider's place in its body cannot have changed.
    if ((mask & (kRotationChanged | kScaleChanged | kParentChanged)) == 0)
        if (const Rigidbody2D* attached = GetAttachedRigidbody(false))
            if (attached->GetGameObjectPtr() == GetGameObjectPtr())
                return;
    b2Body* body = nullptr;
    Matrix4x4f matrix;
    CalculateColliderTransformation(&body, matrix, nullptr);
    // Either difference is enough. The comparison spares a rebuild when a whole hierarchy moved
    // together: the collider's world matrix changed, but its matrix relative to the body did not.
    const bool changed = ColliderScaleDiffers(CurrentBodyScale(body), m_CreationBodyScale) || !CompareApproximately(matrix, m_CreationTransform);
    if (!changed)
        return;
    // Both branches rebuild in the same way and differ only in the profiler marker. A change of
    // scale takes precedence when the mask also reports movement or rotation.
    if ((mask & kScaleChanged) != 0)
    {
        PROFILER_AUTO(gScaleChanged, this);
        RecreateCollider(true, nullptr);
    }
    else if ((mask & (kPositionChanged | kRotationChanged)) != 0)
    {
        PROFILER_AUTO(gPoseChanged, this);
        RecreateCollider(true, nullptr);
    }
}

// --- Properties ---

void Collider2D::SetOffset(const Vector2f& offset)
{
    // A NaN or infinite offset makes this comparison false, so it passes on to the finite test
    // below and is refused there.
    const Vector2f d = offset - m_Offset;
    if (d.x * d.x + d.y * d.y <= Vector2f::epsilon * Vector2f::epsilon)
        return;
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return;
    m_Offset = offset;
    RecreateCollider(true, nullptr);
}

void Collider2D::SetIsTrigger(bool trigger)
{
    // The sensor flag is given to fixtures when they are made, so a real change costs a full
    // rebuild and an unchanged value must not.
    if (trigger == m_IsTrigger)
        return;
    m_IsTrigger = trigger;
    RecreateCollider(true, nullptr);
}

void Collider2D::SetMaterial(PPtr<PhysicsMaterial2D> material)
{
    // The same material set again is how a change to its values reaches
    // the fixtures (a material tells no collider of its changes).
    m_Material = material;
    UpdateColliderMaterialState();
}

void Collider2D::SetDensity(float density)
{
    Rigidbody2D* body = GetAttachedRigidbody(false);
    // Without auto-mass the density would have no effect, so the call warns and leaves the stored
    // value alone. GetAttachedRigidbody returns null for static bodies, which are refused too.
    if (body == nullptr || !body->GetUseAutoMass())
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(),
                            "Density cannot be set on the collider unless it is attached to a rigid-body that is using auto-mass.");
        return;
    }
    m_Density = ClampFinite(density, 0.0f, kMaxDensity, m_Density);
    // Setting a fixture's density does not change its body's mass in Box2D. The mass reset that
    // follows makes the new value count: area 2 at density 3 contributes a mass of 6.
    UpdateColliderDensityState(body);
    if (b2Body* attached = GetAttachedBody())
    {
        ::ResetMassData(*attached);
        attached->SetAwake(true);
    }
}

void Collider2D::UpdateColliderDensityState(Rigidbody2D* body)
{
    const float density = body != nullptr && body->GetUseAutoMass() ? m_Density : 1.0f;
    for (b2Fixture* fixture : m_Fixtures)
        fixture->SetDensity(density);
}

PhysicsMaterial2D* Collider2D::GetColliderMaterialState(float& friction, float& bounciness) const
{
    PhysicsMaterial2D* material = m_Material;
    // Falls back from the collider's own material to the default in the settings, then to the
    // constants. The result is null only in the last case, but both output values are always set.
    if (material == nullptr)
        if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
            material = PPtr<PhysicsMaterial2D>(settings->GetDefaultMaterial().GetInstanceID());
    friction = material != nullptr ? material->GetFriction() : kColliderDefaultFriction;
    bounciness = material != nullptr ? material->GetBounciness() : kColliderDefaultBounciness;
    return material;
}

void Collider2D::UpdateColliderMaterialState()
{
    float friction = kColliderDefaultFriction, bounciness = kColliderDefaultBounciness;
    GetColliderMaterialState(friction, bounciness);
    // Updates the fixtures in place, so a material change needs no rebuild. With no fixtures this
    // does nothing, and FinalizeCreate reads the material when they are made.
    for (b2Fixture* fixture : m_Fixtures)
    {
        fixture->SetFriction(friction);
        fixture->SetRestitution(bounciness);
    }
}

// --- Queries ---

Rigidbody2D* Collider2D::GetAttachedRigidbody(bool search) const
{
    // The body that really carries the fixtures comes first. A static body is passed over, so
    // without search the result is null for it.
    if (b2Body* body = GetAttachedBody())
        if (body->GetType() != b2_staticBody)
            return ColliderBodyComponent(body);
    if (!search || GetGameObjectPtr() == nullptr)
        return nullptr;
    // The search accepts the first Rigidbody2D on the object or its ancestors, active or not. It
    // can therefore name a component that CalculateColliderTransformation would skip.
    for (const Transform* t = &GetTransform(); t != nullptr; t = t->GetParent())
        if (Rigidbody2D* body = t->GetGameObject().QueryComponent<Rigidbody2D>())
            return body;
    return nullptr;
}

AABB Collider2D::GetBounds() const
{
    // Without fixtures the bounds shrink to a point at the object's position.
    if (m_Fixtures.empty())
        return AABB(GetTransform().GetPosition(), Vector3f::zero);
    b2AABB total;
    total.lowerBound.SetZero();
    total.upperBound.SetZero();
    // The first box replaces the zeroed start value instead of being combined with it. Otherwise
    // the origin would always be included, and a box from 5 to 6 would report 0 to 6.
    bool first = true;
    for (b2Fixture* fixture : m_Fixtures)
    {
        const b2Shape& shape = *fixture->GetShape();
        // A chain shape has one child per edge, so each child's box has to be added.
        for (int child = 0; child < shape.GetChildCount(); child++)
        {
            b2AABB box;
            shape.ComputeAABB(&box, fixture->GetBody()->GetTransform(), child);
            if (first)
                total = box;
            else
                total.Combine(box);
            first = false;
        }
    }
    const float z = GetTransform().GetPosition().z;
    // Extents are half sizes: x from 2 to 6 gives centre 4 and extent 2. The bounds are flat in z
    // and lie at the object's depth.
    const b2Vec2 center = total.GetCenter(), extent = total.GetExtents();
    return AABB(Vector3f(center.x, center.y, z), Vector3f(extent.x, extent.y, 0.0f));
}

bool Collider2D::OverlapPoint(const Vector2f& point) const
{
    for (b2Fixture* fixture : m_Fixtures)
        if (fixture->TestPoint(b2Vec2(point.x, point.y)))
            return true;
    return false;
}

bool Collider2D::IsTouching(const Collider2D* other) const
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return other != nullptr && other != this && manager != nullptr && manager->IsTouching(this, other);
}

bool Collider2D::IsTouchingLayers(int layerMask) const
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr && manager->IsTouchingLayers(this, layerMask);
}

// --- Polygon validation ---

bool PhysicsUtility2D::ValidatePolygonShape(b2Vec2* points, int& count)
{
    // As the library builds a polygon, but answering instead of asserting.
    const float kWeldSquared = 0.5f * b2_linearSlop * 0.5f * b2_linearSlop;
    const int input = count;
    // Count stays zero on every failure, while the points are overwritten only on success.
    count = 0;
    // The upper limit also protects the fixed-size arrays below.
    if (input < 3 || input > b2_maxPolygonVertices)
        return false;
    b2Vec2 welded[b2_maxPolygonVertices];
    int n = 0;
    for (int i = 0; i < input; i++)
    {
        const b2Vec2 v = points[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y))
            return false;
        // A point closer than half of b2_linearSlop to one already kept is dropped, so the earlier
        // of two near duplicates survives.
        bool unique = true;
        for (int j = 0; j < n && unique; j++)
            unique = b2DistanceSquared(v, welded[j]) >= kWeldSquared;
        if (unique)
            welded[n++] = v;
    }
    if (n < 3)
        return false;
    // Gift wrapping from the rightmost (then lowest) point.
    int start = 0;
    // An extreme point is certain to be a hull corner, so the wrap can begin there and end on
    // returning to it.
    for (int i = 1; i < n; i++)
        if (welded[i].x > welded[start].x || (welded[i].x == welded[start].x && welded[i].y < welded[start].y))
            start = i;
    int hull[b2_maxPolygonVertices];
    int m = 0;
    int current = start;
    for (;;)
    {
        // Stops the wrap if rounding keeps it from returning to its start, before the hull array
        // overflows.
        if (m >= b2_maxPolygonVertices)
            return false;
        hull[m++] = current;
        int next = 0;
        for (int j = 1; j < n; j++)
        {
            if (next == current)
            {
                next = j;
                continue;
            }
            const b2Vec2 r = welded[next] - welded[current];
            const b2Vec2 v = welded[j] - welded[current];
            // A negative cross product means j lies clockwise of the candidate edge, so j replaces
            // it and the hull runs counter-clockwise. In the unit square, from (1, 0) with
            // candidate (0, 0), the point (1, 1) gives -1 and wins. On a tie the farther point
            // wins, which drops points in the middle of an edge.
            const float c = b2Cross(r, v);
            if (c < 0.0f || (c == 0.0f && v.LengthSquared() > r.LengthSquared()))
                next = j;
        }
        current = next;
        if (next == start)
            break;
    }
    // Points on one line wrap to just two corners and enclose nothing.
    if (m < 3)
        return false;
    b2Vec2 out[b2_maxPolygonVertices];
    for (int i = 0; i < m; i++)
        out[i] = welded[hull[i]];
    // Every edge long enough, and an area the centroid can divide by.
    float area = 0.0f;
    for (int i = 0; i < m; i++)
    {
        const b2Vec2 edge = out[(i + 1) % m] - out[i];
        if (edge.LengthSquared() <= b2_epsilon * b2_epsilon)
            return false;
        // Sums a fan of triangles around the first corner. For the unit square the four terms are
        // 0, 0.5, 0.5 and 0, giving area 1.
        area += 0.5f * b2Cross(out[i] - out[0], out[(i + 1) % m] - out[0]);
    }
    // Written as a negated comparison so that a NaN area is refused as well.
    if (!(area > b2_epsilon))
        return false;
    // The result can hold fewer points than the input and starts at the rightmost one, so indices
    // into the old array no longer apply.
    for (int i = 0; i < m; i++)
        points[i] = out[i];
    count = m;
    return true;
}

void RegisterClass_Collider2D()
{
    RegisterInitializeClassCallback(Collider2D::GetClassIDStatic(), &Collider2D::RegisterClass, &Collider2D::InitializeClass, nullptr,
                                    &Collider2D::CleanupClass);
}
