// Collision and trigger events: sorted, read by scripts and sent as engine
// messages on the main thread after the system's update.
#include <algorithm>
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    // Stores contacts as instance IDs and turns them back into objects only when needed, because
    // scripts can destroy anything between two messages. Collision events are sorted by receiver
    // ID, and both reading and sending rely on it: each receiver's events then form one unbroken
    // run. Trigger events are lists of particle indices per type, valid only while the particle
    // array keeps its order, so expired particles are removed after the trigger message has been
    // handled.
    Korvi::Component* ComponentFromID(int instanceID)
    {
        Object* object = Object::IDToPointer(instanceID);
        if (object == nullptr || !object->IsDerivedFrom(Korvi::Component::GetClassIDStatic()))
            return nullptr;
        Korvi::Component* component = static_cast<Korvi::Component*>(object);
        return component->GetGameObjectPtr() != nullptr ? component : nullptr;
    }

    // Gives 0 for an ID that no longer leads to a component on a game object, which is why
    // GetEvents refuses 0 as a search key.
    int GameObjectIDOf(int instanceID)
    {
        Korvi::Component* component = ComponentFromID(instanceID);
        return component != nullptr ? component->GetGameObject().GetInstanceID() : 0;
    }

    bool SortCollisionEventsByGameObject(const ParticleCollisionEvent& a, const ParticleCollisionEvent& b)
    {
        return a.rigidBodyOrColliderInstanceID < b.rigidBodyOrColliderInstanceID;
    }
}

void CollisionEvents::SortEvents()
{
    // The sort is not stable: events of one receiver end up together, but not necessarily in the
    // order they happened.
    std::sort(events.begin(), events.end(), &SortCollisionEventsByGameObject);
}

// Copies up to size events of the first run whose receiver sits on the given game object and
// returns how many were written. SortEvents must have run, or the copy would stop at the first
// foreign event.
int CollisionEvents::GetEvents(int gameObjectID, MonoParticleCollisionEvent* out, int size) const
{
    if (size <= 0 || out == nullptr)
        return 0;
    size_t first = 0;
    // The object table is asked once per receiver run, not once per event.
    while (first < events.size())
    {
        const int receiver = events[first].rigidBodyOrColliderInstanceID;
        if (gameObjectID != 0 && GameObjectIDOf(receiver) == gameObjectID)
            break;
        // Skips the rest of a run that did not match: for receivers 4, 4, 4, 9, 9 the lookup is
        // made for 4 and then for 9.
        while (first < events.size() && events[first].rigidBodyOrColliderInstanceID == receiver)
            ++first;
    }
    if (first == events.size())
        return 0;
    const int receiver = events[first].rigidBodyOrColliderInstanceID;
    int copied = 0;
    for (size_t i = first; i < events.size() && copied < size && events[i].rigidBodyOrColliderInstanceID == receiver; ++i)
    {
        const ParticleCollisionEvent& e = events[i];
        out[copied++] = MonoParticleCollisionEvent{e.intersection, e.normal, e.velocity, e.colliderInstanceID};
    }
    return copied;
}

void CollisionEvents::SendEvents(Korvi::Component& system) const
{
    if (events.empty())
        return;
    // Handlers run scripts that may destroy the system (and this list with
    // it) or any receiver: walk a copy and look every object up again after
    // each message.
    const int systemID = system.GetInstanceID();
    dynamic_array<ParticleCollisionEvent> pending(events, kMemTempAlloc);
    int lastSent = -1;
    for (const ParticleCollisionEvent& e : pending)
    {
        const int receiverID = e.rigidBodyOrColliderInstanceID;
        // One message per run, however many events it holds; the handler fetches the details
        // through GetEvents.
        if (receiverID == lastSent)
            continue;
        Korvi::Component* receiver = ComponentFromID(receiverID);
        if (receiver == nullptr)
            continue;
        Korvi::Component* self = ComponentFromID(systemID);
        // Without the system there is nobody left to report for, so the remaining receivers get no
        // message either.
        if (self == nullptr)
            return;
        lastSent = receiverID;
        MessageData toSelf;
        toSelf.SetData(receiver->GetGameObjectPtr(), kGameObjectClassID);
        self->GetGameObject().SendMessageAny(kParticleCollisionEvent, toSelf);
        // The first handler may have destroyed either side, so both pointers are fetched again
        // before the second message.
        self = ComponentFromID(systemID);
        if (self == nullptr)
            return;
        receiver = ComponentFromID(receiverID);
        if (receiver == nullptr)
            continue;
        MessageData toReceiver;
        toReceiver.SetData(self->GetGameObjectPtr(), kGameObjectClassID);
        receiver->GetGameObject().SendMessageAny(kParticleCollisionEvent, toReceiver);
    }
}

// Copies the particles of one trigger type into out. The result can be smaller than the list, as
// size caps it and stale indices are skipped.
int TriggerEvents::GetEvents(int type, const ParticleSystemParticles& particles, ParticleSystemParticle* out, int size) const
{
    if (type < 0 || type >= kEventTypeCount || size <= 0 || out == nullptr)
        return 0;
    const dynamic_array<uint32_t>& list = lists[type];
    const size_t count = particles.array_size();
    int copied = 0;
    for (size_t i = 0; i < list.size() && copied < size; ++i)
        if (list[i] < count)
            particles.CopyToArrayAOS(out + copied++, 1, list[i]);
    return copied;
}

// Sends the trigger message, then removes the particles that have reached their full lifetime. The
// handler may destroy the system, so from there on the code works through the pointer looked up by
// ID and not through the reference or its own members.
void TriggerEvents::SendEvents(ParticleSystem& system)
{
    const int systemID = system.GetInstanceID();
    MessageData none;
    system.SendMessageAny(kParticleTriggerEvent, none);
    ParticleSystem* alive = dynamic_pptr_cast<ParticleSystem*>(Object::IDToPointer(systemID));
    if (alive == nullptr)
        return;
    // A handler may have destroyed a sub-emitter: its death emissions go.
    alive->GetState().ForgetDestroyedSubEmitters();
    ParticleSystemParticles& particles = alive->GetParticles();
    size_t count = particles.array_size();
    for (size_t i = 0; i < count;)
    {
        // Exactly 100 percent already counts as expired here, whereas StartModules keeps such a
        // particle.
        if (particles.agePercent[i] >= 100.0F)
            KillParticle(alive->GetReadOnlyState(), alive->GetState(), particles, i, count);
        else
            ++i;
    }
    particles.array_resize(count);
}
