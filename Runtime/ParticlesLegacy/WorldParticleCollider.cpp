/*
 * Turns particle movement into bounces, lost life and collision messages in two stages.
 * UpdateParticleCollider first walks the caller's array, rewriting or removing the particles that
 * hit something and noting the hit objects in m_HitObjects; it then sends the messages from a
 * local copy of that list. Rays run in world space, so particles simulated in the emitter's space
 * are converted on the way in and back on the way out. Positions must already be advanced by
 * deltaTime, because each ray's start is found by stepping back from them.
 */
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    // Particles that moved less than this in the frame are not cast.
    const float kMinRayLength = 0.00001F;
    // A bounced particle rests this share of its size off the surface.
    const float kSurfaceOffset = 0.51F;
}

WorldParticleCollider::WorldParticleCollider(const MemLabelId& label, ObjectCreationMode mode)
    : Super(label, mode), m_HitObjects(kMemParticles)
{
}

WorldParticleCollider::~WorldParticleCollider()
{
}

// These are the same values as the member initialisers in the header, so change both together.
void WorldParticleCollider::Reset()
{
    Super::Reset();
    m_MinKillVelocity = 0.0F;
    m_BounceFactor = 0.5F;
    m_CollisionEnergyLoss = 0.0F;
    m_CollidesWith = BitField(0xFFFFFFFFu);
    m_SendCollisionMessage = false;
}

template<class TransferFunction>
void WorldParticleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_BounceFactor, "m_BounceFactor");
    transfer.Transfer(m_CollisionEnergyLoss, "m_CollisionEnergyLoss");
    transfer.Transfer(m_CollidesWith, "m_CollidesWith");
    transfer.Transfer(m_SendCollisionMessage, "m_SendCollisionMessage");
    // The padding after the bool puts the float that follows on an aligned offset; reading and
    // writing share this field order.
    transfer.Align();
    transfer.Transfer(m_MinKillVelocity, "m_MinKillVelocity");
}

IMPLEMENT_OBJECT_SERIALIZE(WorldParticleCollider)

void WorldParticleCollider::UpdateParticleCollider(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime)
{
    IRaycast* raycast = GetRaycastInterface();
    if (raycast == nullptr)
        return;
    // Squared once so the kill test needs no square root. At 0 no particle dies for being slow,
    // since that test is strictly less-than.
    const float minKill2 = m_MinKillVelocity * m_MinKillVelocity;
    Matrix4x4f local = Matrix4x4f::identity;
    Matrix4x4f localInverse = Matrix4x4f::identity;
    if (!info.useWorldSpace)
    {
        Transform& transform = GetGameObject().GetComponentTransform();
        local = transform.GetLocalToWorldMatrixNoScale();
        localInverse = transform.GetWorldToLocalMatrixNoScale();
    }
    m_HitObjects.resize_uninitialized(0);
    size_t i = 0;
    while (i < particles.size())
    {
        Particle& p = particles[i];
        Vector3f step, origin, worldVelocity;
        if (info.useWorldSpace)
        {
            worldVelocity = p.velocity;
            step = p.velocity * deltaTime;
            origin = p.position - step;
        }
        else
        {
            worldVelocity = local.MultiplyVector3(p.velocity);
            step = worldVelocity * deltaTime;
            origin = local.MultiplyPoint3(p.position) - step;
        }
        const float dist = Magnitude(step);
        // The negated form also skips a NaN length, and it keeps the division by dist below away
        // from zero.
        if (!(dist >= kMinRayLength))
        {
            ++i;
            continue;
        }
        RaycastHit hit;
        // Half the size is added so that a particle is caught when its edge reaches the surface
        // before its centre: a 0.2 step at size 0.5 casts 0.45.
        if (!raycast->Raycast(Ray(origin, step / dist), dist + p.size * 0.5F, int(m_CollidesWith.m_Bits),
                              kQueryTriggerInteractionUseGlobal, hit))
        {
            ++i;
            continue;
        }
        const Vector3f v = worldVelocity * m_BounceFactor;
        // Mirrors the scaled velocity about the surface: (1, -2, 0) at factor 0.5 on an
        // upward-facing floor gives v = (0.5, -1, 0), a dot of -1 and a result of (0.5, 1, 0).
        Vector3f velocity = v - 2.0F * Dot(v, hit.normal) * hit.normal;
        Vector3f position = hit.point + hit.normal * (p.size * kSurfaceOffset);
        if (!info.useWorldSpace)
        {
            velocity = localInverse.MultiplyVector3(velocity);
            position = localInverse.MultiplyPoint3(position);
        }
        p.velocity = velocity;
        p.position = position;
        if (m_SendCollisionMessage)
        {
            // Noted before the kill test, so a particle that dies of this hit still reports it. An
            // ID of 0 keeps the place of a hit without a game object.
            GameObject* other = raycast->GetGameObjectForRaycastHit(hit);
            m_HitObjects.push_back(other != nullptr ? other->GetInstanceID() : 0);
        }
        p.energy -= m_CollisionEnergyLoss;
        if (!(p.energy > 0.0F) || SqrMagnitude(velocity) < minKill2)
        {
            // The index is not advanced, because after the removal it refers to a particle not yet
            // examined or to the end.
            KillParticle(particles, i);
            continue;
        }
        info.aabb.Encapsulate(position);
        ++i;
    }
    if (m_HitObjects.empty())
        return;
    // Sent after the pass: a handler may reallocate the particles or destroy
    // either game object, so each object is looked up again before each send.
    const int selfID = GetInstanceID();
    dynamic_array<int> hits(kMemTempAlloc);
    // Emptying the member first keeps this list intact if a handler runs the collider again, which
    // would reset m_HitObjects.
    hits.swap(m_HitObjects);
    for (int otherID : hits)
    {
        WorldParticleCollider* self = dynamic_pptr_cast<WorldParticleCollider*>(Object::IDToPointer(selfID));
        // Once this component is gone the remaining hits are dropped for both sides.
        if (self == nullptr || self->GetGameObjectPtr() == nullptr)
            break;
        GameObject* other = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(otherID));
        MessageData toSelf;
        toSelf.SetData(other, kGameObjectClassID);
        self->GetGameObject().SendMessageAny(kParticleCollisionEvent, toSelf);
        self = dynamic_pptr_cast<WorldParticleCollider*>(Object::IDToPointer(selfID));
        other = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(otherID));
        if (other == nullptr)
            continue;
        MessageData toOther;
        // The first handler may have destroyed this collider; the other object is still told, with
        // a null argument.
        toOther.SetData(self != nullptr ? self->GetGameObjectPtr() : nullptr, kGameObjectClassID);
        other->SendMessageAny(kParticleCollisionEvent, toOther);
    }
    // Keep the memory for the next frame unless a handler's frame used it.
    if (WorldParticleCollider* self = dynamic_pptr_cast<WorldParticleCollider*>(Object::IDToPointer(selfID)))
        if (self->m_HitObjects.empty())
            self->m_HitObjects.swap(hits);
}

void RegisterClass_WorldParticleCollider()
{
    RegisterInitializeClassCallback(WorldParticleCollider::GetClassIDStatic(), &WorldParticleCollider::RegisterClass,
                                    nullptr, nullptr, nullptr);
}
