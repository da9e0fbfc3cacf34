// Collision filtering and the kit's reports: the filter shader and the
// wheel pre-filter read the filter words the colliders write; the kit's
// callbacks record contacts and trigger overlaps during the fetch, and the
// fixed step turns them into messages once every body was written back.
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/Joint.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Profiler/Profiler.h"

using namespace korvipx;

namespace
{
    const int kReportsTriggerStayBit = 1 << 9;
    const uint16_t kReportsProfilerGroup = 3;
    const PxU32 kReportsTouchFound = PxPairFlag::eNOTIFY_TOUCH_FOUND;
    const PxU32 kReportsTouchLost = PxPairFlag::eNOTIFY_TOUCH_LOST;
    const PxU32 kReportsTouchPersists = PxPairFlag::eNOTIFY_TOUCH_PERSISTS;

    // The collider pointer travels inside the filter data, split over word1 and word3, so the
    // filter code can reach the collider without being handed the shape.
    Collider* ReportsColliderOf(const PxFilterData& data) { return Collider::WordsToPointer(data.word1, data.word3); }
    // The cast is unchecked: a shape's userData must be its Collider or null. A null shape gives a
    // null collider, which the callers test for.
    Collider* ReportsColliderOf(const PxShape* shape) { return shape != nullptr ? static_cast<Collider*>(shape->userData) : nullptr; }

    bool ReportsLayersIgnored(const PxFilterData& a, const PxFilterData& b)
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        // Without a manager there is no layer matrix to ask, so no pair is ignored on account of
        // its layers.
        if (manager == nullptr)
            return false;
        // The low byte of word0 is the layer. A layer outside the matrix counts as colliding,
        // which also keeps the mask lookup and the shift below within range.
        const PxU32 layer0 = a.word0 & 0xFF, layer1 = b.word0 & 0xFF;
        if (layer0 >= PhysicsManager::kNumLayers || layer1 >= PhysicsManager::kNumLayers)
            return false;
        // A cleared bit means ignored. With layer1 = 3 the tested bit is 1 << 3 = 8, so a mask of
        // 0xFFFFFFF7 for layer0 drops the pair. Only layer0's row is read, so the answer depends
        // on the matrix being symmetric.
        return (manager->GetLayerCollisionMask(static_cast<int>(layer0)) & (1u << layer1)) == 0;
    }

    Vector3f ReportsLinearVelocityOf(PxRigidActor* actor)
    {
        if (actor == nullptr)
            return Vector3f::zero;
        // The kit's type query gives null for an actor that is not dynamic, such as a static one,
        // and that actor then counts as standing still.
        PxRigidDynamic* dynamic = actor->is<PxRigidDynamic>();
        return dynamic != nullptr ? FromPx(dynamic->getLinearVelocity()) : Vector3f::zero;
    }

    GameObject* ReportsGameObjectOf(Korvi::Component& component) { return component.GetGameObjectPtr(); }

    void ReportsSendWithCollider(GameObject* receiver, const MessageIdentifier& message, Collider& argument)
    {
        if (receiver == nullptr)
            return;
        MessageData data;
        // The argument is tagged with the Collider class ID whatever the concrete collider type
        // is, so receivers read it as a plain Collider.
        data.SetData(&argument, Collider::GetClassIDStatic());
        receiver->SendMessageAny(message, data);
    }

    bool ReportsWantsTriggerStay(Korvi::Component& component)
    {
        GameObject* gameObject = component.GetGameObjectPtr();
        // The game object's supported-message mask answers this without sending anything; bit 9 is
        // the one tested for trigger stay.
        return gameObject != nullptr && (gameObject->GetSupportedMessages() & kReportsTriggerStayBit) != 0;
    }

    // Compares addresses only and never reads through them.
    bool ReportsTouchesCollider(const TriggerStayState& state, const Collider* collider)
    {
        return state.trigger == collider || state.other == collider;
    }
    bool ReportsTouchesBody(const TriggerStayState& state, const Rigidbody* body)
    {
        return (state.trigger != nullptr && state.trigger->GetRigidbody() == body) || (state.other != nullptr && state.other->GetRigidbody() == body);
    }

    const ProfilerInformation gProcessReports("Physics.ProcessReports", kReportsProfilerGroup);
    const ProfilerInformation gTriggerEnterExits("Physics.TriggerEnterExits", kReportsProfilerGroup);
    const ProfilerInformation gTriggerStays("Physics.TriggerStays", kReportsProfilerGroup);
    const ProfilerInformation gContacts("Physics.Contacts", kReportsProfilerGroup);
    const ProfilerInformation gJointBreaks("Physics.JointBreaks", kReportsProfilerGroup);
    const ProfilerInformation gDeferredTriggerErase("Physics.ExecuteDeferredTriggerErase", kReportsProfilerGroup);
}

// --- Trigger pair sets ---

TriggerStayStates::iterator TriggerStayStates::find(const ShapePair& pair)
{
    Map::iterator it = m_Map.find(pair);
    // An entry waiting for its erase is still in the map but counts as absent here, so a pair that
    // has already exited cannot be found or erased a second time.
    if (it == m_Map.end() || it->second.erasePending)
        return end();
    return iterator(it, m_Map.end());
}

// Adds the pair or overwrites it, and also revives one that was marked for erasing. If a pair
// exits and enters again before the erase runs, its key is still queued, but the cleared flag
// makes executeDeferredErase leave the new entry alone.
void TriggerStayStates::set(const ShapePair& pair, const TriggerStayState& state)
{
    TriggerStayState& entry = m_Map[pair];
    entry = state;
    entry.erasePending = false;
}

// Only marks the entry and queues its key. The map keeps its node, so a loop that is walking the
// set, such as ProcessTriggerStays, can call this on its current element and go on.
void TriggerStayStates::eraseDeferred(iterator it)
{
    // The end iterator is accepted, so callers can pass the result of find straight in without
    // testing it.
    if (it == end() || it->second.erasePending)
        return;
    it->second.erasePending = true;
    m_PendingErase.push_back(it->first);
}

// Does the real removal, so no iterator into the set may be in use. FixedUpdate reaches it after
// all reports have been dispatched.
void TriggerStayStates::executeDeferredErase()
{
    for (const ShapePair& pair : m_PendingErase)
    {
        Map::iterator it = m_Map.find(pair);
        // Both tests are needed. A pair erased, set and erased again is queued twice, so the
        // second lookup finds nothing; a pair set again after its erase is found with the flag
        // cleared and must stay.
        if (it != m_Map.end() && it->second.erasePending)
            m_Map.erase(it);
    }
    m_PendingErase.resize_uninitialized(0);
}

void TriggerStayStates::clear()
{
    m_Map.clear();
    // The queued keys go with the entries, so a later executeDeferredErase does not work through
    // keys from before the clear.
    m_PendingErase.resize_uninitialized(0);
}

// Counts live entries only, by walking the whole map: five entries with two waiting for their
// erase give 3. The cost grows with the map, so avoid it in inner loops.
size_t TriggerStayStates::size() const
{
    size_t count = 0;
    for (const Map::value_type& entry : m_Map)
        count += entry.second.erasePending ? 0 : 1;
    return count;
}

// --- Filtering ---

PxFilterFlags _SimulationFilterShader(PxFilterObjectAttributes attributes0, PxFilterData filterData0, PxFilterObjectAttributes attributes1,
                                      PxFilterData filterData1, PxPairFlags& pairFlags, const void*, PxU32)
{
    const bool ignored = ReportsLayersIgnored(filterData0, filterData1) || PhysicsManager::GetIgnoreCollision(&filterData0, &filterData1);
    const bool disabled = ((filterData0.word2 | filterData1.word2) & Collider::kFilterDisabled) != 0;
    // A suppressed pair is left alone by the kit until filtering data of one of its objects
    // changes or is reset. That is why IgnoreCollision has to ask for a reset. pairFlags is not
    // written on this path.
    if (ignored || disabled)
        return PxFilterFlag::eSUPPRESS;
    // Bits 8 to 23 of word0 carry pair flags the colliders ask for, and one side asking is enough.
    // Words 0x405 and 0x302 are layers 5 and 2 with flags 4 and 3, which combine to 7.
    PxU32 flags = ((filterData0.word0 | filterData1.word0) >> 8) & 0xFFFF;
    // Trigger pairs report only the start and end of a touch and are not solved. Their stay
    // messages come from ProcessTriggerStays, which walks the remembered pairs each step instead
    // of waiting for the kit.
    if (((attributes0 | attributes1) & PxFilterObjectFlag::eTRIGGER) != 0)
        flags |= PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST;
    else
        flags |= PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_DISCRETE_CONTACT;
    // One side's continuous bits (2, 3) shifted onto the other side's
    // static and dynamic bits (0, 1): continuous detection against the kind
    // of actor the other side is.
    const PxU32 w0 = filterData0.word2, w1 = filterData1.word2;
    // With w0 = 0b0100 and w1 = 0b0001, w0 >> 2 is 0b0001 and meets w1's bit 0, so the pair gets
    // continuous detection. With 0b0100 on both sides, 0xFFF3 removes bit 2 from the unshifted
    // word and nothing meets. The 16-bit masks also keep the tag in the upper half of word2 out of
    // the test.
    if (((w1 & 0xFFF3) & ((w0 >> 2) & 0x3FFF)) | ((w0 & 0xFFF3) & ((w1 >> 2) & 0x3FFF)))
        flags |= PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_CCD_CONTACT;
    pairFlags = static_cast<PxPairFlags>(flags);
    return PxFilterFlag::eDEFAULT;
}

PxQueryHitType::Enum WheelRaycastPreFilter(PxFilterData queryData, PxFilterData objectData, const void*, PxU32, PxHitFlags&)
{
    // The upper half of word2 is a tag shared by shapes that must not hit each other's rays. Zero
    // means no tag, so two untagged shapes are not taken for a match.
    const PxU32 queryTag = queryData.word2 >> 16, objectTag = objectData.word2 >> 16;
    if (queryTag != 0 && queryTag == objectTag)
        return PxQueryHitType::eNONE;
    // A query whose collider words are both zero names no collider and hits nothing.
    if (queryData.word1 == 0 && queryData.word3 == 0)
        return PxQueryHitType::eNONE;
    Collider* candidate = ReportsColliderOf(objectData);
    // A trigger must not carry a wheel, so the ray passes through it and can still find the ground
    // behind.
    if (candidate != nullptr && candidate->SupportsTrigger() && candidate->GetIsTrigger())
        return PxQueryHitType::eNONE;
    // The same three tests as in the filter shader, so a wheel's ray and ordinary contacts agree
    // on which pairs ignore each other. A change to one place belongs in the other as well.
    if (ReportsLayersIgnored(queryData, objectData) || PhysicsManager::GetIgnoreCollision(&queryData, &objectData) ||
        ((queryData.word2 | objectData.word2) & Collider::kFilterDisabled) != 0)
        return PxQueryHitType::eNONE;
    return PxQueryHitType::eBLOCK;
}

// Only collider0 is asked. That is enough because IgnoreCollision writes the setting to both
// colliders. If either side has no collider, nothing is ignored.
bool PhysicsManager::GetIgnoreCollision(const PxFilterData* data0, const PxFilterData* data1)
{
    Collider* collider0 = ReportsColliderOf(*data0);
    Collider* collider1 = ReportsColliderOf(*data1);
    return collider0 != nullptr && collider1 != nullptr && collider0->ShouldIgnoreCollision(collider1);
}

void PhysicsManager::IgnoreCollision(Collider& collider0, Collider& collider1, bool ignore)
{
    // Leaves early when nothing would change, which spares the refiltering of both actors. Looking
    // at one side is enough as long as both are written together below.
    if (collider0.ShouldIgnoreCollision(&collider1) == ignore)
        return;
    // The kit keeps its verdict for pairs it already tracks, so each actor's pairs are sent
    // through the filter again. A collider with no shape, or a shape with no actor, has no pairs
    // to refresh and is passed over.
    if (PxScene* scene = GetDynamicsScene())
        for (Collider* collider : {&collider0, &collider1})
            if (PxShape* shape = collider->GetShape())
                if (PxRigidActor* actor = shape->getActor())
                    scene->resetFiltering(*actor);
    // Written on both colliders because the filter may see the pair in either order and asks only
    // the first.
    collider0.IgnoreCollision(&collider1, ignore);
    collider1.IgnoreCollision(&collider0, ignore);
}

// --- Recording ---

void PhysicsManager::onContact(const PxContactPairHeader& header, const PxContactPair* pairs, PxU32 count)
{
    // Once an actor was removed, its pointer in the header may no longer be read. All pairs under
    // this header share those actors, so the whole header is dropped.
    if (header.flags & (PxContactPairHeaderFlag::eREMOVED_ACTOR_0 | PxContactPairHeaderFlag::eREMOVED_ACTOR_1))
        return;
    for (PxU32 i = 0; i < count; i++)
    {
        const PxContactPair& pair = pairs[i];
        // The same rule per shape: a removed shape cannot be asked for its collider, but the other
        // pairs under the header are still good.
        if (pair.flags & (PxContactPairFlag::eREMOVED_SHAPE_0 | PxContactPairFlag::eREMOVED_SHAPE_1))
            continue;
        // The new record starts with undefined contents, so each field must be given a value
        // below. A field added to Collision needs its line here too.
        m_RecordedCollisions.resize_uninitialized(m_RecordedCollisions.size() + 1);
        Collision& collision = m_RecordedCollisions.back();
        collision.events = pair.events;
        collision.side = false;
        // The actor's userData is taken to be its Rigidbody or null. With a null owner,
        // ProcessContacts delivers to the collider's object instead.
        collision.owner0 = header.actors[0] != nullptr ? static_cast<Rigidbody*>(header.actors[0]->userData) : nullptr;
        collision.owner1 = header.actors[1] != nullptr ? static_cast<Rigidbody*>(header.actors[1]->userData) : nullptr;
        collision.collider0 = ReportsColliderOf(pair.shapes[0]);
        collision.collider1 = ReportsColliderOf(pair.shapes[1]);
        collision.impulse = Vector3f::zero;
        collision.reserved = Vector3f::zero;
        collision.contactCount = 0;
        // A pair without contact points, as when a touch ends, keeps the zero impulse and the zero
        // count set above.
        if (pair.contactCount > 0)
        {
            PxContactPairPoint points[Collision::kMaxContacts];
            // At most kMaxContacts points are copied out, and any further ones are dropped. The
            // impulse sum therefore covers just the points that were kept.
            const PxU32 extracted = pair.extractContacts(points, Collision::kMaxContacts);
            // Impulses are summed only if the kit says it stored them for this pair; otherwise the
            // total stays zero.
            const bool impulses = (pair.flags & PxContactPairFlag::eINTERNAL_HAS_IMPULSES) != 0;
            for (PxU32 p = 0; p < extracted; p++)
            {
                ContactPoint& contact = collision.contacts[collision.contactCount++];
                contact.collider0 = collision.collider0;
                contact.collider1 = collision.collider1;
                contact.point = FromPx(points[p].position);
                contact.normal = FromPx(points[p].normal);
                contact.separation = points[p].separation;
                if (impulses)
                    collision.impulse += FromPx(points[p].impulse);
            }
        }
        // Velocity of the first actor minus that of the second, as read during the fetch. Speeds
        // of 3 and -2 along x give 5; a static actor contributes zero.
        collision.relativeVelocity = ReportsLinearVelocityOf(header.actors[0]) - ReportsLinearVelocityOf(header.actors[1]);
    }
}

void PhysicsManager::onTrigger(PxTriggerPair* pairs, PxU32 count)
{
    for (PxU32 i = 0; i < count; i++)
    {
        const PxTriggerPair& pair = pairs[i];
        RecordedTrigger record;
        record.status = static_cast<uint32_t>(pair.status);
        if (pair.flags & (PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER | PxTriggerPairFlag::eREMOVED_SHAPE_OTHER))
        {
            // A removed shape may not be read, so here its address serves only as a map key. The
            // colliders come from the state stored when the touch began.
            const ShapePair key(pair.triggerShape, pair.otherShape);
            bool found = false;
            // Both sets are searched, without stopping at the first hit, because
            // AddToTriggerStayStatesIfRequired can leave the same pair in both.
            for (TriggerStayStates* states : {&m_TriggerStayStates, &m_TriggerPairStates})
            {
                TriggerStayStates::iterator it = states->find(key);
                if (it == states->end())
                    continue;
                record.trigger = it->second.trigger;
                record.other = it->second.other;
                states->eraseDeferred(it);
                found = true;
            }
            // A pair in neither set has no known colliders, so there is nobody to tell and the
            // report is dropped.
            if (!found)
                continue;
        }
        else
        {
            record.trigger = ReportsColliderOf(pair.triggerShape);
            record.other = ReportsColliderOf(pair.otherShape);
        }
        m_RecordedTriggers.push_back(record);
    }
}

void PhysicsManager::onConstraintBreak(PxConstraintInfo* constraints, PxU32 count)
{
    // Only recorded: the joints are told and destroyed after the write-back.
    for (PxU32 i = 0; i < count; i++)
    {
        PxJoint* joint = static_cast<PxJoint*>(constraints[i].externalReference);
        Korvi::Joint* component = joint != nullptr ? static_cast<Korvi::Joint*>(joint->userData) : nullptr;
        // The instance ID is kept instead of the pointer, since a message receiver may destroy the
        // joint before its turn. The round trip through the ID confirms that the component is
        // still the registered object.
        if (component != nullptr && Object::IDToPointer(component->GetInstanceID()) == component)
            m_BrokenJoints.push_back(component->GetInstanceID());
    }
}

// --- Dispatch ---

void PhysicsManager::ProcessRecordedReports()
{
    PROFILER_AUTO(gProcessReports, nullptr);
    // The walks below use raw collider and body pointers from the records, so immediate
    // destruction stays off while receivers run. Enters and exits go first: a pair that entered in
    // this step is then in the stay set and gets its first stay message in the same step, while a
    // lost pair is already marked as erased.
    SetDisableImmediateDestruction(true);
    ProcessTriggerEnterExits();
    ProcessTriggerStays();
    ProcessContacts();
    ProcessJointBreaks();
    SetDisableImmediateDestruction(false);
}

// Tells both sides, each with the other's collider. Take a trigger on object A and another
// collider on object C below a body on object B: A is told of the other collider, B is told of the
// trigger, and C is told as well only if its collider is itself a trigger. A body above the
// trigger is told last.
void PhysicsManager::DispatchTriggerMessage(Collider& trigger, Collider& other, const MessageIdentifier& message)
{
    Korvi::Component& bodyOfTrigger = AttachedRigidbodyOrCollider(trigger);
    Korvi::Component& bodyOfOther = AttachedRigidbodyOrCollider(other);
    ReportsSendWithCollider(ReportsGameObjectOf(trigger), message, other);
    ReportsSendWithCollider(ReportsGameObjectOf(bodyOfOther), message, trigger);
    // The object comparisons here and below stop a collider that sits on its body's own object
    // from getting the same message twice.
    if (ReportsGameObjectOf(bodyOfOther) != ReportsGameObjectOf(other) && other.GetIsTrigger())
        ReportsSendWithCollider(ReportsGameObjectOf(other), message, trigger);
    if (ReportsGameObjectOf(bodyOfTrigger) != ReportsGameObjectOf(trigger))
        ReportsSendWithCollider(ReportsGameObjectOf(bodyOfTrigger), message, other);
}

void PhysicsManager::ProcessTriggerEnterExits()
{
    PROFILER_AUTO(gTriggerEnterExits, nullptr);
    // Messages may record nothing new (no simulation runs during dispatch),
    // but index access keeps the walk valid whatever receivers do.
    for (size_t i = 0; i < m_RecordedTriggers.size(); i++)
    {
        // Copied, because a reference into the list would dangle if the list grew while a message
        // was being handled.
        const RecordedTrigger record = m_RecordedTriggers[i];
        if (record.trigger == nullptr || record.other == nullptr)
            continue;
        PxShape* triggerShape = record.trigger->GetShape();
        PxShape* otherShape = record.other->GetShape();
        // A collider that lost its shape since the recording gives no key, so neither the sets nor
        // the receivers hear of this record.
        if (triggerShape == nullptr || otherShape == nullptr)
            continue;
        const ShapePair key(triggerShape, otherShape);
        const MessageIdentifier* message;
        if (record.status == kReportsTouchFound)
        {
            TriggerStayState state;
            state.trigger = record.trigger;
            state.other = record.other;
            const bool stay = ReportsWantsTriggerStay(*record.trigger) || ReportsWantsTriggerStay(*record.other) ||
                              ReportsWantsTriggerStay(AttachedRigidbodyOrCollider(*record.other)) ||
                              ReportsWantsTriggerStay(AttachedRigidbodyOrCollider(*record.trigger));
            (stay ? m_TriggerStayStates : m_TriggerPairStates).set(key, state);
            message = &kEnterTrigger;
        }
        else if (record.status == kReportsTouchLost)
        {
            // A pair may be in either set or in both, so both are cleared. A lookup that finds
            // nothing returns the end, which eraseDeferred ignores.
            m_TriggerStayStates.eraseDeferred(m_TriggerStayStates.find(key));
            m_TriggerPairStates.eraseDeferred(m_TriggerPairStates.find(key));
            message = &kExitTrigger;
        }
        else
            continue;
        DispatchTriggerMessage(*record.trigger, *record.other, *message);
    }
    m_RecordedTriggers.resize_uninitialized(0);
}

void PhysicsManager::ProcessTriggerStays()
{
    PROFILER_AUTO(gTriggerStays, nullptr);
    for (TriggerStayStates::iterator it = m_TriggerStayStates.begin(); it != m_TriggerStayStates.end(); ++it)
    {
        TriggerStayState& state = it->second;
        const ShapePair& key = it->first;
        PxShape* triggerShape = state.trigger != nullptr ? state.trigger->GetShape() : nullptr;
        PxShape* otherShape = state.other != nullptr ? state.other->GetShape() : nullptr;
        // The key holds the shapes from the time of entering. If a collider has since lost or
        // rebuilt its shape, the key no longer fits and the entry is dropped without a message.
        // The deferred erase keeps this walk valid.
        if (triggerShape != nullptr && otherShape != nullptr && key == ShapePair(triggerShape, otherShape))
            DispatchTriggerMessage(*state.trigger, *state.other, kStayTrigger);
        else
            m_TriggerStayStates.eraseDeferred(it);
    }
}

void PhysicsManager::ProcessContacts()
{
    PROFILER_AUTO(gContacts, nullptr);
    for (size_t i = 0; i < m_RecordedCollisions.size(); i++)
    {
        // The event bits are copied once. One record can carry several of them, and its messages
        // then go out in the order enter, exit, stay.
        const uint32_t events = m_RecordedCollisions[i].events;
        const MessageIdentifier* messages[3];
        int messageCount = 0;
        if (events & kReportsTouchFound)
            messages[messageCount++] = &kEnterContact;
        if (events & kReportsTouchLost)
            messages[messageCount++] = &kExitContact;
        if (events & kReportsTouchPersists)
            messages[messageCount++] = &kStayContact;
        for (int m = 0; m < messageCount; m++)
            for (int side = 0; side < 2; side++)
            {
                // Looked up again for each send, so that no reference is held across a message.
                Collision& collision = m_RecordedCollisions[i];
                // Both receivers share one record; the side flag is what tells each of them which
                // half of it is its own.
                collision.side = side == 1;
                // The body is the preferred receiver. Without one, the message goes to the
                // collider on the same side.
                Korvi::Component* receiver = side == 0 ? static_cast<Korvi::Component*>(collision.owner0) : collision.owner1;
                if (receiver == nullptr)
                    receiver = side == 0 ? collision.collider0 : collision.collider1;
                GameObject* gameObject = receiver != nullptr ? receiver->GetGameObjectPtr() : nullptr;
                if (gameObject == nullptr)
                    continue;
                MessageData data;
                // The message points straight into the record, which is emptied after this walk.
                // Receivers must copy whatever they want to keep.
                data.SetData(&collision, kMessageParameterCollision);
                gameObject->SendMessageAny(*messages[m], data);
            }
    }
    m_RecordedCollisions.resize_uninitialized(0);
}

void PhysicsManager::ProcessJointBreaks()
{
    PROFILER_AUTO(gJointBreaks, nullptr);
    // Called again after anything that may have run foreign code. It gives null once the ID no
    // longer names an object, or names something other than a joint.
    auto resolve = [](int id) {
        Object* object = Object::IDToPointer(id);
        return object != nullptr && object->IsDerivedFrom(Korvi::Joint::GetClassIDStatic()) ? static_cast<Korvi::Joint*>(object) : nullptr;
    };
    // Every force is read before any receiver can change the simulation.
    for (size_t i = 0; i < m_BrokenJoints.size(); i++)
    {
        Korvi::Joint* joint = resolve(m_BrokenJoints[i]);
        if (joint == nullptr || !joint->IsActive())
            continue;
        Vector3f force, torque;
        joint->GetCurrentForces(force, torque);
        // Stored on the joint so that the second loop can report the force even if earlier
        // receivers have changed the scene by then.
        joint->SetBreakForceMagnitude(Magnitude(force));
    }
    for (size_t i = 0; i < m_BrokenJoints.size(); i++)
    {
        Korvi::Joint* joint = resolve(m_BrokenJoints[i]);
        if (joint != nullptr && joint->IsActive())
        {
            MessageData data;
            data.SetFloat(joint->GetBreakForceMagnitude());
            joint->GetGameObject().SendMessageAny(kJointBreak, data);
        }
        // The receiver may have destroyed the joint itself, so the old pointer is not reused. An
        // inactive joint also gets here: it is told nothing but is still destroyed.
        joint = resolve(m_BrokenJoints[i]);
        if (joint != nullptr && joint->GetGameObjectPtr() != nullptr)
        {
            // The switch set by ProcessRecordedReports is lifted just for this destroy and
            // restored at once, since more joints and their messages may follow.
            SetDisableImmediateDestruction(false);
            DestroyObjectHighLevel(joint);
            SetDisableImmediateDestruction(true);
        }
    }
    m_BrokenJoints.resize_uninitialized(0);
}

void PhysicsManager::ExecuteDeferredTriggerErase()
{
    PROFILER_AUTO(gDeferredTriggerErase, nullptr);
    m_TriggerStayStates.executeDeferredErase();
    m_TriggerPairStates.executeDeferredErase();
}

void PhysicsManager::ClearTriggerStates()
{
    // Unlike the deferred erase, this empties the sets at once, so it must not run while one of
    // them is being walked. The recorded reports go too, as they hold pointers to the same
    // colliders.
    m_TriggerStayStates.clear();
    m_TriggerPairStates.clear();
    m_RecordedTriggers.resize_uninitialized(0);
    m_RecordedCollisions.resize_uninitialized(0);
}

// Forgets the collider's pairs without sending an exit. The erase is deferred, so this can also be
// called from a message handler while ProcessTriggerStays is walking.
void PhysicsManager::RemoveFromTriggerEnterCacheIfRequired(const Collider* collider)
{
    for (TriggerStayStates* states : {&m_TriggerStayStates, &m_TriggerPairStates})
        for (TriggerStayStates::iterator it = states->begin(); it != states->end(); ++it)
            if (ReportsTouchesCollider(it->second, collider))
                states->eraseDeferred(it);
}

// The same for pairs in which either collider belongs to the body.
void PhysicsManager::RemoveFromTriggerEnterCacheIfRequired(const Rigidbody* body)
{
    for (TriggerStayStates* states : {&m_TriggerStayStates, &m_TriggerPairStates})
        for (TriggerStayStates::iterator it = states->begin(); it != states->end(); ++it)
            if (ReportsTouchesBody(it->second, body))
                states->eraseDeferred(it);
}

// Copies the collider's remembered pairs into the stay set, so touches that began before anyone
// listened for stays are reported from then on. The originals remain where they are, which is why
// exits look in both sets.
void PhysicsManager::AddToTriggerStayStatesIfRequired(const Collider* collider)
{
    for (TriggerStayStates::iterator it = m_TriggerPairStates.begin(); it != m_TriggerPairStates.end(); ++it)
    {
        const TriggerStayState& state = it->second;
        if (!ReportsTouchesCollider(state, collider) || state.trigger->GetShape() == nullptr || state.other->GetShape() == nullptr)
            continue;
        TriggerStayState copy = state;
        // Keyed by the shapes the colliders have now, because ProcessTriggerStays compares the key
        // with exactly those.
        m_TriggerStayStates.set(ShapePair(state.trigger->GetShape(), state.other->GetShape()), copy);
    }
}

void PhysicsManager::AddToTriggerStayStatesIfRequired(const Rigidbody* body)
{
    for (TriggerStayStates::iterator it = m_TriggerPairStates.begin(); it != m_TriggerPairStates.end(); ++it)
    {
        const TriggerStayState& state = it->second;
        if (!ReportsTouchesBody(state, body) || state.trigger->GetShape() == nullptr || state.other->GetShape() == nullptr)
            continue;
        TriggerStayState copy = state;
        m_TriggerStayStates.set(ShapePair(state.trigger->GetShape(), state.other->GetShape()), copy);
    }
}
