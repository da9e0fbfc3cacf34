// The 2D contact listener: collision records kept from Box2D's callbacks,
// and the report pass that sends both sides their messages.
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // Keeps one record per collider pair, updated by Box2D's begin, pre-solve and end callbacks,
    // and turns the records into enter, stay and exit messages once per report pass. Callbacks
    // send nothing themselves: they only move a record's mode along and refresh its contact data.
    // ReportCollisions copies the records that are due into a separate list before the first
    // handler runs, so handlers may change the map while messages go out. The collider and
    // rigidbody functions therefore edit both places, the map and the pending copies.
    const uint16_t kListenerProfilerGroup = 3;
    const ProfilerInformation gBegin("Physics2D.ContactBeginAcquire", kListenerProfilerGroup);
    const ProfilerInformation gPreSolve("Physics2D.ContactPreSolveAcquire", kListenerProfilerGroup);
    const ProfilerInformation gEnd("Physics2D.ContactEndAcquire", kListenerProfilerGroup);
    const ProfilerInformation gReporting("Physics2D.ContactReporting", kListenerProfilerGroup);
    const ProfilerInformation gReportTriggers("Physics2D.ContactReportTriggers", kListenerProfilerGroup);
    const ProfilerInformation gReportCollisions("Physics2D.ContactReportCollisions", kListenerProfilerGroup);

    // The fixture's user data holds its collider; it can be null, which the callbacks check
    // through their own tests or through FindRecord.
    Collider2D* ListenerColliderOf(const b2Fixture* fixture) { return reinterpret_cast<Collider2D*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer); }

    ColliderPair2D ListenerEmptyKey() { return ColliderPair2D(); }
    // Marks erased slots in the map. An address with every bit set belongs to no real collider, so
    // the key cannot match a pair built by MakeColliderPair2D.
    ColliderPair2D ListenerDeletedKey()
    {
        ColliderPair2D key;
        key.first = key.second = reinterpret_cast<Collider2D*>(~uintptr_t(0));
        return key;
    }

    // Only enter and stay count. A pair whose last contact has ended but whose exit is still
    // unreported already reads as not touching.
    bool RecordTouching(const Collision2D& record)
    {
        return record.contactMode == Collision2D::kContactEnter || record.contactMode == Collision2D::kContactStay;
    }

    // A missing body counts as not awake, so a pair needs at least one real, awake body to go on
    // producing stay messages.
    bool BodyAwake(const Rigidbody2D* body) { return body != nullptr && !body->IsSleeping(); }

    // Velocity of the world point on the collider's world body.
    b2Vec2 ListenerPointVelocity(const Collider2D* collider, const b2Vec2& p)
    {
        Rigidbody2D* rigidbody = collider != nullptr ? collider->GetAttachedRigidbody(false) : nullptr;
        // A collider without a rigidbody is measured against the shared ground body; with no body
        // at all the velocity is zero.
        const b2Body* body = rigidbody != nullptr ? rigidbody->GetBody() : GetPhysicsGroundBody2D();
        return body != nullptr ? PhysicsUtility2D::PointVelocity(*body, p) : b2Vec2(0.0f, 0.0f);
    }

    void SendToReceiver(Korvi::Component* receiver, const MessageIdentifier& message, MessageData& data)
    {
        if (receiver != nullptr)
            receiver->SendMessageAny(message, data);
    }
}

// Orders the two by instance ID so that (a, b) and (b, a) find the same record. With IDs 12 and -4
// the swap puts the -4 collider first, whichever way they were passed. A null counts as ID 0.
ColliderPair2D MakeColliderPair2D(Collider2D* a, Collider2D* b)
{
    ColliderPair2D pair;
    const int32_t idA = a != nullptr ? a->GetInstanceID() : 0, idB = b != nullptr ? b->GetInstanceID() : 0;
    const bool swap = idB < idA;
    pair.first = swap ? b : a;
    pair.second = swap ? a : b;
    pair.firstID = swap ? idB : idA;
    pair.secondID = swap ? idA : idB;
    return pair;
}

CollisionListener2D::CollisionListener2D() : m_Reports(kMemPhysics2D), m_ReportModes(kMemPhysics2D)
{
    // The hash map needs its empty key before the first insert and its deleted key before the
    // first erase, and the two must differ.
    m_Collisions.set_empty_key(ListenerEmptyKey());
    m_Collisions.set_deleted_key(ListenerDeletedKey());
}

CollisionListener2D::~CollisionListener2D() {}

// Drops records and pending reports without sending exits. A contact that outlives this has no
// record, so its later pre-solve and end callbacks return early.
void CollisionListener2D::Clear()
{
    m_Collisions.clear();
    m_Reports.clear();
    m_ReportModes.clear();
}

void CollisionListener2D::BeginContact(b2Contact* contact)
{
    PROFILER_AUTO(gBegin, nullptr);
    // The effectors decide first: a one-way platform may ignore the contact.
    Effector2D::BeginContact(contact);
    Collider2D* a = ListenerColliderOf(contact->GetFixtureA());
    Collider2D* b = ListenerColliderOf(contact->GetFixtureB());
    if (a == nullptr || b == nullptr)
        return;
    // The insert leaves an existing record as it is and returns it. Colliders with several
    // fixtures produce several contacts for one pair, and all of them share this record.
    std::pair<CollisionMap::iterator, bool> inserted = m_Collisions.insert(std::make_pair(MakeColliderPair2D(a, b), Collision2D()));
    Collision2D& record = inserted.first->second;
    int32_t mode = Collision2D::kContactEnter;
    bool keepReported = false;
    if (!inserted.second)
    {
        record.contactEnabled = contact->IsEnabled();
        if (RecordTouching(record))
        {
            // A further contact of a touching pair is only counted, so the scripts get one enter
            // per pair and not one per fixture contact.
            record.touchCount++;
            return;
        }
        if (record.contactMode == Collision2D::kContactRecreated)
        {
            // The collider was rebuilt while touching and the contact has come back before the
            // report pass: it carries on as a stay and keeps enterReported, so no second enter is
            // sent.
            mode = Collision2D::kContactStay;
            keepReported = true;
        }
    }
    if (!keepReported)
        record.enterReported = false;
    record.touchCount = 1;
    record.rigidbody = a->GetAttachedRigidbody(false);
    record.otherRigidbody = b->GetAttachedRigidbody(false);
    // Sides follow the contact's fixtures A and B, not the sorted key, so `collider` may be the
    // key's second entry. The manifold normal and relative velocity depend on this orientation.
    record.collider = a;
    record.otherCollider = b;
    record.reportFlipped = false;
    record.contactEnabled = contact->IsEnabled();
    record.isTrigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    // PreSolve fills in the contact data later. Box2D doesn't call it for sensors, so trigger
    // records stay at zero points.
    record.contactCount = 0;
    record.relativeVelocity = Vector2f(0.0f, 0.0f);
    record.contactMode = mode;
}

// Takes the colliders in either order. The pointer leads into the map's own storage, and an insert
// may move that, so don't keep it past one.
Collision2D* CollisionListener2D::FindRecord(Collider2D* a, Collider2D* b)
{
    if (a == nullptr || b == nullptr)
        return nullptr;
    CollisionMap::iterator found = m_Collisions.find(MakeColliderPair2D(a, b));
    return found != m_Collisions.end() ? &found->second : nullptr;
}

void CollisionListener2D::PreSolve(b2Contact* contact, const b2Manifold*)
{
    PROFILER_AUTO(gPreSolve, nullptr);
    Collider2D* a = ListenerColliderOf(contact->GetFixtureA());
    Collider2D* b = ListenerColliderOf(contact->GetFixtureB());
    Collision2D* found = FindRecord(a, b);
    if (found == nullptr)
        return;
    Collision2D& record = *found;
    // Box2D enables a contact again on every update, so an ignore decision has to be applied anew
    // each step. Ignored contacts skip the effectors.
    if (IsIgnored(*contact))
        contact->SetEnabled(false);
    else
        Effector2D::PreSolveContact(contact);
    // Read after the effectors, which may have disabled the contact; IsTouching and
    // IsTouchingLayers rely on this flag.
    record.contactEnabled = contact->IsEnabled();
    if (!RecordTouching(record) && record.contactMode != Collision2D::kContactRecreated)
        return;
    record.contactCount = contact->GetManifold()->pointCount;
    const b2Fixture* fa = contact->GetFixtureA();
    const b2Fixture* fb = contact->GetFixtureB();
    record.worldManifold.Initialize(contact->GetManifold(), fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                                    fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
    // Box2D calls PreSolve only for touching, non-sensor contacts, so a first point exists. With
    // several contacts per pair, the last one handled overwrites the data.
    const b2Vec2 p = record.worldManifold.points[0];
    // Velocity of b as seen from a, taken before the solver changes it. With a moving at (3, 0)
    // and b at (-1, 0) the record holds (-4, 0).
    const b2Vec2 relative = ListenerPointVelocity(b, p) - ListenerPointVelocity(a, p);
    record.relativeVelocity = Vector2f(relative.x, relative.y);
}

void CollisionListener2D::EndContact(b2Contact* contact)
{
    PROFILER_AUTO(gEnd, nullptr);
    Effector2D::EndContact(contact);
    // An ended contact forgets every ignore decision.
    SetIgnored(*contact, false);
    contact->SetEnabled(true);
    Collider2D* a = ListenerColliderOf(contact->GetFixtureA());
    Collider2D* b = ListenerColliderOf(contact->GetFixtureB());
    Collision2D* found = FindRecord(a, b);
    if (found == nullptr)
        return;
    Collision2D& record = *found;
    // Only the pair's last contact ends the touch: with two contacts the count goes from 2 to 1
    // and the record stays as it was.
    if (--record.touchCount > 0)
        return;
    // Both pointers are non-null here, since FindRecord returns null otherwise.
    const bool live = a->GetGameObjectPtr() != nullptr && a->IsActive() && a->GetEnabled() && b->GetGameObjectPtr() != nullptr && b->IsActive() &&
                      b->GetEnabled();
    // A pair with an inactive, disabled or detached side is dropped without an exit. For live
    // pairs, a recreated mode survives so that BeginContact can resume it. Otherwise enterReported
    // decides: a pair whose enter was never sent still owes both messages.
    if (!live)
        record.contactMode = Collision2D::kContactRemoved;
    else if (record.contactMode != Collision2D::kContactRecreated && record.contactMode != Collision2D::kContactRemoved)
        record.contactMode = record.enterReported ? Collision2D::kContactExit : Collision2D::kContactEnterExit;
}

// The stop rule: with the setting on, an entry invalidated by a handler sends nothing to its
// remaining receivers. Without settings, delivery goes on.
bool CollisionListener2D::ShouldIgnoreContact(const int32_t& mode)
{
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    return settings != nullptr && settings->GetChangeStopsCallbacks() &&
           (mode == Collision2D::kContactRemoved || mode == Collision2D::kContactRecreated);
}

void CollisionListener2D::ReportCollisions()
{
    PROFILER_AUTO(gReporting, nullptr);
    for (CollisionMap::iterator it = m_Collisions.begin(); it != m_Collisions.end();)
    {
        // Step on first, as the switch may erase the current entry.
        CollisionMap::iterator current = it++;
        Collision2D& record = current->second;
        // No new contact has resumed the rebuilt pair by now, so it has really parted.
        if (record.contactMode == Collision2D::kContactRecreated)
            record.contactMode = Collision2D::kContactExit;
        switch (record.contactMode)
        {
            case Collision2D::kContactExit:
                m_Reports.push_back(record);
                m_Collisions.erase(current);
                break;
            // Touched and parted between two passes: two copies are queued, enter before exit.
            case Collision2D::kContactEnterExit:
                m_Reports.push_back(record);
                m_Reports.back().contactMode = Collision2D::kContactEnter;
                m_Reports.push_back(record);
                m_Reports.back().contactMode = Collision2D::kContactExit;
                m_Collisions.erase(current);
                break;
            case Collision2D::kContactEnter:
                record.enterReported = true;
                // The copy is taken while the mode is still enter; only the kept record moves on
                // to stay.
                m_Reports.push_back(record);
                record.contactMode = Collision2D::kContactStay;
                break;
            case Collision2D::kContactStay:
                record.enterReported = true;
                // While neither body is awake the stay is skipped, but the record remains and the
                // pair still counts as touching.
                if (BodyAwake(record.rigidbody) || BodyAwake(record.otherRigidbody))
                    m_Reports.push_back(record);
                break;
            // Removed pairs leave without a message.
            default:
                m_Collisions.erase(current);
                break;
        }
    }
    // Each entry brings the message its mode called for when the pass
    // began: a handler that changes or removes a collider invalidates that
    // collider's pending entries (for the stop rule below), and such an
    // entry must not turn into a stay in place of its enter or exit.
    m_ReportModes.resize_uninitialized(m_Reports.size());
    for (size_t i = 0; i < m_Reports.size(); i++)
        m_ReportModes[i] = m_Reports[i].contactMode;
    // Handlers may add or invalidate entries: walk by index.
    for (size_t i = 0; i < m_Reports.size(); i++)
    {
        // Entries added during the walk have no saved mode and use their own.
        const int32_t mode = i < m_ReportModes.size() ? m_ReportModes[i] : m_Reports[i].contactMode;
        const bool trigger = m_Reports[i].isTrigger;
        // Slots 0 and 1 are the `collider` side, 2 and 3 the other side. Where body and collider
        // share a game object the collider's slot is cleared, so that the object gets the message
        // once.
        Korvi::Component* receivers[4] = {m_Reports[i].rigidbody, m_Reports[i].collider, m_Reports[i].otherRigidbody, m_Reports[i].otherCollider};
        if (receivers[0] != nullptr && receivers[1] != nullptr && receivers[0]->GetGameObjectPtr() == receivers[1]->GetGameObjectPtr())
            receivers[1] = nullptr;
        if (receivers[2] != nullptr && receivers[3] != nullptr && receivers[2]->GetGameObjectPtr() == receivers[3]->GetGameObjectPtr())
            receivers[3] = nullptr;
        const MessageIdentifier& message = trigger ? (mode == Collision2D::kContactEnter  ? kTriggerEnter2D
                                                      : mode == Collision2D::kContactExit ? kTriggerExit2D
                                                                                          : kTriggerStay2D)
                                                   : (mode == Collision2D::kContactEnter  ? kCollisionEnter2D
                                                      : mode == Collision2D::kContactExit ? kCollisionExit2D
                                                                                          : kCollisionStay2D);
        PROFILER_AUTO(trigger ? gReportTriggers : gReportCollisions, nullptr);
        for (int r = 0; r < 4; r++)
        {
            // Fetched again for each receiver, because a handler may grow the list and move its
            // storage.
            Collision2D& entry = m_Reports[i];
            MessageData data;
            // Each side of a trigger receives the opposite collider; collisions receive the whole
            // entry.
            if (trigger)
                data.SetData(r < 2 ? entry.otherCollider : entry.collider, Collider2D::GetClassIDStatic());
            else
            {
                // The flag set at slot 0 also holds for slot 1, and slot 2 resets it for the other
                // side. This happens even when the slot's receiver is null.
                if (r == 0)
                    entry.reportFlipped = true;
                else if (r == 2)
                    entry.reportFlipped = false;
                data.SetData(&entry, kMessageParameterCollision2D);
            }
            SendToReceiver(receivers[r], message, data);
            // Reads the live mode, not the saved one, since the handler just called may have
            // invalidated this entry.
            if (r < 3 && ShouldIgnoreContact(m_Reports[i].contactMode))
                break;
        }
    }
    // Emptied, its room kept: a steady pass over as many pairs allocates
    // nothing (the room is a copy per touching pair at most).
    m_Reports.resize_uninitialized(0);
    m_ReportModes.resize_uninitialized(0);
}

// Marks entries and never erases them, because ReportCollisions may be walking this list by index.
void CollisionListener2D::InvalidateColliderCollisions(dynamic_array<Collision2D>& reports, const Collider2D* collider)
{
    for (Collision2D& entry : reports)
        if (entry.collider == collider || entry.otherCollider == collider)
            entry.contactMode = Collision2D::kContactRemoved;
}

// Removed is final: a later call can't turn such a record back into a recreated one. Pending
// reports are marked removed whatever mode is passed.
void CollisionListener2D::SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode)
{
    for (CollisionMap::iterator it = m_Collisions.begin(); it != m_Collisions.end(); ++it)
        if (it->first.Contains(collider) && it->second.contactMode != Collision2D::kContactRemoved)
            it->second.contactMode = mode;
    InvalidateColliderCollisions(m_Reports, collider);
}

// Erases at once, so no exit is sent later; an EndContact that follows finds no record and
// returns.
void CollisionListener2D::DestroyColliderCollisions(Collider2D* collider)
{
    for (CollisionMap::iterator it = m_Collisions.begin(); it != m_Collisions.end();)
    {
        CollisionMap::iterator current = it++;
        if (current->first.Contains(collider))
            m_Collisions.erase(current);
    }
    InvalidateColliderCollisions(m_Reports, collider);
}

// Searches the records, since the key holds only colliders. The bodies compared are those attached
// when the contact began.
void CollisionListener2D::DestroyRigidbodyCollisions(Rigidbody2D* rigidbody)
{
    for (CollisionMap::iterator it = m_Collisions.begin(); it != m_Collisions.end();)
    {
        CollisionMap::iterator current = it++;
        if (current->second.rigidbody == rigidbody || current->second.otherRigidbody == rigidbody)
            m_Collisions.erase(current);
    }
    for (Collision2D& entry : m_Reports)
        if (entry.rigidbody == rigidbody || entry.otherRigidbody == rigidbody)
            entry.contactMode = Collision2D::kContactRemoved;
}

// The order of a and b doesn't matter. A contact disabled by an ignore or an effector counts as
// not touching.
bool CollisionListener2D::IsTouching(const Collider2D* a, const Collider2D* b) const
{
    if (a == b || a == nullptr || b == nullptr)
        return false;
    CollisionMap::const_iterator found = m_Collisions.find(MakeColliderPair2D(const_cast<Collider2D*>(a), const_cast<Collider2D*>(b)));
    return found != m_Collisions.end() && found->second.contactEnabled && RecordTouching(found->second);
}

// Walks every record, so its cost grows with the number of pairs in the map, unlike the single
// lookup in IsTouching.
bool CollisionListener2D::IsTouchingLayers(const Collider2D* collider, int layerMask) const
{
    for (CollisionMap::const_iterator it = m_Collisions.begin(); it != m_Collisions.end(); ++it)
    {
        if (!it->second.contactEnabled || !RecordTouching(it->second) || !it->first.Contains(collider))
            continue;
        const Collider2D* other = it->first.first == collider ? it->first.second : it->first.first;
        const GameObject* gameObject = other->GetGameObjectPtr();
        // No game object gives -1, which the range test rejects before the shift. A mask of 256
        // has bit 8 set and so matches layer 8 only.
        const int layer = gameObject != nullptr ? static_cast<int>(gameObject->GetLayer()) : -1;
        if (layer >= 0 && layer < 32 && (static_cast<uint32_t>(layerMask) & (1u << layer)) != 0)
            return true;
    }
    return false;
}
