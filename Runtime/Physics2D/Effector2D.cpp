// Effector2D: the stored mask, the contact hooks the listener forwards, the
// collider-mask test of the contact filter and the operations the effectors
// share.
#include "Runtime/Physics2D/Effector2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kEffectorAnimationAwake = 16;

    // The fixture's user data carries the Collider2D pointer. The const_cast is needed because
    // GetUserData is not const; a fixture without a collider gives null, which the callers have to
    // handle.
    Collider2D* EffectorColliderOf(const b2Fixture* fixture)
    {
        return reinterpret_cast<Collider2D*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
    }

    // This and EffectorContactUpdate are the callbacks InitializeClass hands to the manager. The
    // casts are unchecked, so the element must be the m_UpdateNode of an Effector2D.
    bool EffectorHasContacts(ListElement& element) { return !static_cast<ListNode<Effector2D>&>(element).GetData()->GetContacts().empty(); }
    void EffectorContactUpdate(ListElement& element, float deltaTime)
    {
        static_cast<ListNode<Effector2D>&>(element).GetData()->ContactUpdateCallback(deltaTime);
    }

    // SetAwake(true) also restarts the sleep timer, so a body that is already awake is left alone;
    // otherwise a per-step caller would keep a resting body from ever falling asleep.
    void WakeBody(b2Body& body)
    {
        if (!body.IsAwake())
            body.SetAwake(true);
    }
}

Effector2D::EffectorContact::EffectorContact(bool side, Collider2D* effector, Collider2D* target, b2Contact* c)
    : effectorCollider(effector), targetCollider(target), contact(c), effectorIsFixtureA(!side)
{
    // With side true the effector owns fixture B. Fixture and child index must come from the same
    // side, because GetTargetAABB uses the index to pick a child of that fixture's shape.
    effectorFixture = side ? c->GetFixtureB() : c->GetFixtureA();
    effectorChildIndex = side ? c->GetChildIndexB() : c->GetChildIndexA();
    targetFixture = side ? c->GetFixtureA() : c->GetFixtureB();
    targetChildIndex = side ? c->GetChildIndexA() : c->GetChildIndexB();
    effectorBody = effectorFixture->GetBody();
    targetBody = targetFixture->GetBody();
}

void Effector2D::EffectorContact::GetTargetAABB(b2AABB* aabb) const
{
    ComputeAABB(*targetFixture->GetShape(), *aabb, targetBody->GetTransform(), targetChildIndex, true);
}

bool Effector2D::EffectorContact::PredecateContactGrouping(const EffectorContact& a, const EffectorContact& b)
{
    // Body comes first so that after SortContacts the entries of one target body form an unbroken
    // run, which FindContactGroupEnd relies on. std::less gives a total order even for unrelated
    // pointers; the order follows addresses and so can differ between runs.
    if (a.targetBody != b.targetBody)
        return std::less<const b2Body*>()(a.targetBody, b.targetBody);
    return std::less<const b2Fixture*>()(a.targetFixture, b.targetFixture);
}

Effector2D::Effector2D(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Contacts(kMemPhysics2D), m_Random(0), m_UseColliderMask(true), m_ColliderMask(0xFFFFFFFFu), m_UpdateNode(this)
{
}

Effector2D::~Effector2D() { m_UpdateNode.RemoveFromList(); }

template<class TransferFunction>
void Effector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseColliderMask, "m_UseColliderMask");
    // Pads the stream after the one-byte flag so that the 32-bit mask starts aligned; the order of
    // these calls is the stored layout.
    transfer.Align();
    transfer.Transfer(m_ColliderMask, "m_ColliderMask");
}

IMPLEMENT_OBJECT_SERIALIZE(Effector2D)
// The effectors transfer their base first, each from a unit of its own.
template void Effector2D::Transfer(StreamedBinaryWrite<false>&);
template void Effector2D::Transfer(StreamedBinaryRead<false>&);
template void Effector2D::Transfer(StreamedBinaryRead<true>&);
template void Effector2D::Transfer(RemapPPtrTransfer&);
template void Effector2D::Transfer(ProxyTransfer&);
template void Effector2D::Transfer(SafeBinaryRead&);

void Effector2D::InitializeClass()
{
    Physics2DManager::EffectorInterface effectors;
    effectors.hasContacts = &EffectorHasContacts;
    effectors.contactUpdate = &EffectorContactUpdate;
    Physics2DManager::SetEffectorInterface(effectors);
}

// Puts back a default interface, so the manager no longer holds the two callbacks set by
// InitializeClass.
void Effector2D::CleanupClass() { Physics2DManager::SetEffectorInterface(Physics2DManager::EffectorInterface()); }

void Effector2D::Reset()
{
    Super::Reset();
    m_UseColliderMask = true;
    m_ColliderMask = BitField(0xFFFFFFFFu);
}

void Effector2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The default mode is matched as a whole value, the other two as bits that may be combined
    // with others.
    if (mode == kDefaultAwakeFromLoad || (mode & (kInstantiateOrCreateFromCodeAwakeFromLoad | kEffectorAnimationAwake)) != 0)
        RecalculateContacts();
}

void Effector2D::MainThreadCleanup()
{
    m_UpdateNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void Effector2D::AddToManager()
{
    if (!UseContactUpdate())
        return;
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->AddEffectorUpdates(m_UpdateNode);
}

void Effector2D::RemoveFromManager()
{
    // Has to give the same answer as in AddToManager, or a linked node would stay in the list.
    if (!UseContactUpdate())
        return;
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->RemoveEffectorUpdates(m_UpdateNode);
    else
        m_UpdateNode.RemoveFromList();
}

bool Effector2D::IsEffectorActive() const { return GetEnabled() && GetGameObjectPtr() != nullptr && IsActive(); }

void Effector2D::SetUseColliderMask(bool use)
{
    // Stored first, because contacts that are evaluated again must see the new value.
    m_UseColliderMask = use;
    RecalculateContacts();
}

void Effector2D::SetColliderMask(int mask)
{
    // The sign is dropped and the bits kept: -1 becomes 0xFFFFFFFF, all 32 layers, and ~(1 << 3)
    // becomes 0xFFFFFFF7, all but layer 3.
    m_ColliderMask = BitField(static_cast<uint32_t>(mask));
    RecalculateContacts();
}

Effector2D* Effector2D::GetColliderEffector(const Collider2D* collider)
{
    const GameObject* gameObject = collider != nullptr ? collider->GetGameObjectPtr() : nullptr;
    return gameObject != nullptr ? gameObject->QueryComponent<Effector2D>() : nullptr;
}

// --- Contacts ---

void Effector2D::BeginContact(b2Contact* contact)
{
    // Both colliders may be used by an effector, so each fixture is tried in the effector's role
    // with the other as target; one contact can thus produce an entry in two effectors.
    for (const bool side : {false, true})
    {
        Collider2D* effectorCollider = EffectorColliderOf(side ? contact->GetFixtureB() : contact->GetFixtureA());
        Collider2D* target = EffectorColliderOf(side ? contact->GetFixtureA() : contact->GetFixtureB());
        if (effectorCollider == nullptr || target == nullptr || !effectorCollider->GetUsedByEffector())
            continue;
        Effector2D* effector = GetColliderEffector(effectorCollider);
        if (effector == nullptr)
            continue;
        EffectorContact entry(side, effectorCollider, target, contact);
        // Contacts of a disabled effector are kept, so it acts on them once
        // it is enabled again.
        if (effector->UseContactUpdate())
            effector->m_Contacts.push_back(entry);
        if (effector->IsEffectorActive())
            effector->BeginContactCallback(entry);
    }
}

void Effector2D::PreSolveContact(b2Contact* contact)
{
    for (const bool side : {false, true})
    {
        Collider2D* effectorCollider = EffectorColliderOf(side ? contact->GetFixtureB() : contact->GetFixtureA());
        Collider2D* target = EffectorColliderOf(side ? contact->GetFixtureA() : contact->GetFixtureB());
        if (effectorCollider == nullptr || target == nullptr || !effectorCollider->GetUsedByEffector())
            continue;
        Effector2D* effector = GetColliderEffector(effectorCollider);
        if (effector == nullptr || !effector->IsEffectorActive())
            continue;
        // Built for this call alone; unlike in BeginContact nothing is recorded, and a disabled
        // effector has already been skipped.
        EffectorContact entry(side, effectorCollider, target, contact);
        effector->PreSolveContactCallback(entry);
    }
}

void Effector2D::EndContact(b2Contact* contact)
{
    // The used-by-effector flag and the enabled state are not tested here: either may have changed
    // since the contact began, and a recorded entry must still go before its b2Contact pointer
    // dies. An effector that never recorded the contact finds nothing to remove.
    for (const b2Fixture* fixture : {contact->GetFixtureA(), contact->GetFixtureB()})
        if (Effector2D* effector = GetColliderEffector(EffectorColliderOf(fixture)))
            effector->RemoveContact(contact);
}

void Effector2D::RemoveContact(const b2Contact* contact)
{
    for (size_t i = 0; i < m_Contacts.size(); i++)
        if (m_Contacts[i].contact == contact)
        {
            // The last entry fills the gap, so removing B from A B C D leaves A D C. This breaks
            // any grouping, so SortContacts has to run again before groups are walked.
            m_Contacts[i] = m_Contacts.back();
            m_Contacts.pop_back();
            return;
        }
}

bool Effector2D::CheckEffectorColliderMask(const Collider2D* a, const Collider2D* b)
{
    if (a == nullptr || b == nullptr || !a->GetEnabled() || !b->GetEnabled())
        return false;
    // Asks whether x accepts y. A collider not used by an effector accepts everything, one that is
    // flagged but has no effector on its object accepts nothing, and a pair collides when both
    // directions agree.
    const auto side = [](const Collider2D& x, const Collider2D& y) {
        if (!x.GetUsedByEffector())
            return true;
        const Effector2D* effector = GetColliderEffector(&x);
        if (effector == nullptr || effector->IgnoreContacts())
            return false;
        const GameObject* gameObject = y.GetGameObjectPtr();
        const uint32_t layer = gameObject != nullptr ? gameObject->GetLayer() : 0;
        // The range test comes first because shifting by 32 or more is undefined. With mask
        // 0xFFFFFFF7, layer 3 tests bit 8 and is refused while layer 0 tests bit 1 and passes.
        if (layer >= 32 || (effector->m_ColliderMask.m_Bits & (1u << layer)) == 0)
            return false;
        const b2Body* body = y.GetAttachedBody();
        return body != nullptr && body->GetType() == b2_dynamicBody;
    };
    return side(*a, *b) && side(*b, *a);
}

const Effector2D::EffectorContact* Effector2D::FindContactGroupEnd(const EffectorContact* start) const
{
    // start must point into m_Contacts, already sorted. The result is inclusive: for target bodies
    // A A B and start at the first entry it is the second, so the next group begins one past it.
    const EffectorContact* end = start;
    const EffectorContact* last = m_Contacts.end() - 1;
    while (end < last && (end + 1)->targetBody == start->targetBody)
        end++;
    return end;
}

void Effector2D::SortContacts() { std::sort(m_Contacts.begin(), m_Contacts.end(), &EffectorContact::PredecateContactGrouping); }

void Effector2D::WakeAllContacts()
{
    for (EffectorContact& entry : m_Contacts)
        WakeBody(*entry.targetBody);
}

void Effector2D::RecalculateContacts()
{
    if (!IsEffectorActive())
        return;
    const GameObject& gameObject = GetGameObject();
    bool any = false;
    for (int i = 0; i < gameObject.GetComponentCount(); i++)
    {
        Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component == nullptr || !component->IsDerivedFrom(Collider2D::GetClassIDStatic()))
            continue;
        any = true;
        Collider2D& collider = static_cast<Collider2D&>(*component);
        if (collider.GetEnabled() && collider.GetUsedByEffector() && !collider.GetFixtures().empty())
            collider.RecalculateContacts();
    }
    // The world does not update contacts between resting bodies, so the targets are woken to react
    // to the changed settings.
    if (any)
        WakeAllContacts();
}

float Effector2D::GetEffectorRotationAngle() const
{
    return PhysicsUtility2D::ZAngleFromRot(GetGameObject().GetComponentTransform().GetRotation());
}

// --- Shared operations ---

void Effector2D::ApplyForceAtPoint(b2Body& body, const b2Vec2& force, const b2Vec2& point) { ::ApplyForce(body, force, point, true); }

// The factor 1 / (1 + dt·drag) stays between 0 and 1 for any drag of zero or more, so a large drag
// slows the body without reversing it. Drag 5 at a step of 0.02 gives 1 / 1.1, turning speed 10
// into about 9.09.
void Effector2D::ApplyLinearDrag(b2Body& body, float drag, float deltaTime)
{
    const b2Vec2 velocity = (1.0f / (1.0f + deltaTime * drag)) * body.GetLinearVelocity();
    // A body without velocity is not woken, so drag alone does not keep a resting body awake.
    if (velocity.x != 0.0f || velocity.y != 0.0f)
        WakeBody(body);
    ::SetLinearVelocity(body, velocity);
}

void Effector2D::ApplyAngularDrag(b2Body& body, float drag, float deltaTime)
{
    if (body.IsFixedRotation())
        return;
    const float omega = body.GetAngularVelocity() * (1.0f / (1.0f + deltaTime * drag));
    if (omega != 0.0f)
        WakeBody(body);
    ::SetAngularVelocity(body, omega);
}

void RegisterClass_Effector2D()
{
    RegisterInitializeClassCallback(Effector2D::GetClassIDStatic(), &Effector2D::RegisterClass, &Effector2D::InitializeClass, nullptr,
                                    &Effector2D::CleanupClass);
}
