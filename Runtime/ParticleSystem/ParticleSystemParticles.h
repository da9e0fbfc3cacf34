#pragma once
// The live particles of one particle system as a structure of arrays: one
// array per scalar channel, every present channel exactly the particle count
// long (the length of position.x). Optional channels exist only once a
// feature switch (SetUses*) asks for them; a switched-on channel is sized to
// the current count with the capacity of position, so later growth stays in
// step. Flags only ever switch on, except the collision and trigger flags,
// which their modules switch each update.
//
// Shared ownership: the owning system holds one reference (referenceCount
// starts at 1); each geometry job that reads the storage holds another. The
// count changes atomically; whoever brings it to 0 frees the storage. The
// storage is written on the main thread or by the system's own update job.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/ParticleSystemParticle.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/dynamic_bitset.h"

typedef dynamic_array<float> ParticleSystemFloatArray;

struct ParticleSystemVector3Array
{
    explicit ParticleSystemVector3Array(const MemLabelId& label = kMemParticles) : x(label), y(label), z(label) {}
    Vector3f xyz(size_t i) const { return Vector3f(x[i], y[i], z[i]); }
    void assign(size_t i, const Vector3f& v) { x[i] = v.x; y[i] = v.y; z[i] = v.z; }
    void add(size_t i, const Vector3f& v) { x[i] += v.x; y[i] += v.y; z[i] += v.z; }
    size_t size() const { return x.size(); }
    size_t capacity() const { return x.capacity(); }
    void reserve(size_t n) { x.reserve(n); y.reserve(n); z.reserve(n); }
    void resize_uninitialized(size_t n) { x.resize_uninitialized(n); y.resize_uninitialized(n); z.resize_uninitialized(n); }
    void fill(size_t n, size_t capacity, const Vector3f& v);

    ParticleSystemFloatArray x, y, z;
};

class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
namespace Korvi { class Component; }

// One contact of a particle in this frame (filled by the collision module),
// in world space. The receiver is the collider's rigid body, else the
// collider (or the plane's transform): events are sorted and messages sent
// by it.
struct ParticleCollisionEvent
{
    ParticleCollisionEvent() = default;
    ParticleCollisionEvent(const Vector3f& intersection_, const Vector3f& normal_, const Vector3f& velocity_, int colliderID, int receiverID)
        : intersection(intersection_), normal(normal_), velocity(velocity_), colliderInstanceID(colliderID),
          rigidBodyOrColliderInstanceID(receiverID)
    {
    }
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    int colliderInstanceID = 0;
    int rigidBodyOrColliderInstanceID = 0;
};

// The script-side record of one event (the managed struct's layout): plain
// values only, copied as they are.
struct MonoParticleCollisionEvent
{
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    int colliderInstanceID;
};
static_assert(sizeof(MonoParticleCollisionEvent) == 40, "the managed collision event is 40 bytes");

struct CollisionEvents
{
    CollisionEvents() : events(kMemParticles) {}
    void Clear() { events.clear(); }
    // By receiver ID, ascending.
    void SortEvents();
    // At most size events of the first run of one receiver whose game
    // object is gameObjectID, as script records; the number copied. Relies
    // on the list being sorted.
    int GetEvents(int gameObjectID, MonoParticleCollisionEvent* out, int size) const;
    // One pair of "OnParticleCollision" messages per receiver: to the
    // system's game object with the receiver's, then to the receiver's with
    // the system's. Sends from a copy of the list and stops once a handler
    // has destroyed the system (this list goes with it).
    void SendEvents(Korvi::Component& system) const;
    dynamic_array<ParticleCollisionEvent> events;
};

struct TriggerEvents
{
    enum EventType { kInside = 0, kOutside = 1, kEnter = 2, kExit = 3, kEventTypeCount = 4 };
    TriggerEvents();
    TriggerEvents& operator=(const TriggerEvents& other);
    void Clear();
    // Up to size particles of one list as script records, skipping indices
    // no longer below the particle count (a kill since the list was made);
    // the number copied. A type outside the four lists copies nothing.
    int GetEvents(int type, const ParticleSystemParticles& particles, ParticleSystemParticle* out, int size) const;
    // Sends "OnParticleTrigger" to the system's game object, then removes
    // the particles whose life is over (a handler may have ended some).
    // Stops at once when a handler destroyed the system.
    static void SendEvents(ParticleSystem& system);
    dynamic_array<uint32_t> lists[kEventTypeCount];
    // One bit per particle, kept by the trigger module.
    dynamic_bitset particleBits;
};

class ParticleSystemParticles
{
public:
    // Above this many particles a system stops growing: size arithmetic of
    // the channels and of the per-draw buffers stays far from 32 bits on the
    // target. The stored maxNumParticles is kept; only the working limit is cut.
    static const uint32_t kMaxWorkingParticles = 1u << 24;

    ParticleSystemParticles();
    ParticleSystemParticles(const ParticleSystemParticles&) = delete;
    ParticleSystemParticles& operator=(const ParticleSystemParticles&) = delete;

    size_t array_size() const { return position.x.size(); }
    size_t array_capacity() const { return position.x.capacity(); }

    void SetUsesAxisOfRotation();
    void SetUsesRotationalSpeed();
    void SetUses3DRotation();
    void SetUses3DSize();
    void SetUsesInitialVelocity();
    void SetUsesEmitAccumulator(int count);
    void SetUsesCollisionEvents(bool uses);
    void SetUsesTriggerEvents(bool uses);
    // Used by AllocateParticleArrays when nothing needs the extra channels.
    void ClearUses3DRotation() { uses3DRotation = false; }
    void ClearUses3DSize() { uses3DSize = false; }

    void array_reserve(size_t n);
    void array_resize(size_t n);
    void array_assign(const ParticleSystemParticles& other);
    static void array_lerp(ParticleSystemParticles& out, const ParticleSystemParticles& a, const ParticleSystemParticles& b, float t);
    void element_assign(size_t dst, size_t src);
    template<bool kSwapAxis, bool kSwapInitialVelocity, bool kSwapTrigger>
    void element_swap(size_t i, size_t j);
    // Puts particle source[i] at place i for every i < count, in place: the
    // permutation's cycles are found once and each channel is then rotated
    // along them, one array at a time (swapping every channel at two random
    // places per step costs far more cache misses). done holds count bytes
    // of scratch.
    void element_permute(const uint32_t* source, size_t count, uint8_t* done);

    // Appends count particles built from records; records with a start
    // lifetime that is not a positive finite number are skipped, since they
    // would never age. Returns the number appended.
    size_t AddParticles(const ParticleSystemParticle* records, size_t count, const Vector3f& initialVelocity);
    void CopyToArrayAOS(ParticleSystemParticle* out, size_t count, size_t first) const;
    void CopyFromArrayAOS(const ParticleSystemParticle* in, size_t count, size_t first);

    ParticleSystemVector3Array position;
    ParticleSystemVector3Array velocity;
    ParticleSystemVector3Array animatedVelocity;
    ParticleSystemVector3Array initialVelocity;
    ParticleSystemVector3Array axisOfRotation;
    ParticleSystemFloatArray rotation[3];
    ParticleSystemFloatArray rotationalSpeed[3];
    ParticleSystemFloatArray size[3];
    dynamic_array<ColorRGBA32> color;
    dynamic_array<uint32_t> randomSeed;
    ParticleSystemFloatArray agePercent;
    ParticleSystemFloatArray invStartLifetime;
    ParticleSystemFloatArray emitAccumulator[2];
    CollisionEvents collisionEvents;
    TriggerEvents triggerEvents;

    bool usesAxisOfRotation;
    bool usesRotationalSpeed;
    bool uses3DRotation;
    bool uses3DSize;
    bool usesInitialVelocity;
    bool usesCollisionEvents;
    bool usesTriggerEvents;
    int32_t numEmitAccumulators;
    std::atomic<int32_t> referenceCount;

private:
    void StoreRecordShape(size_t i, const ParticleSystemParticle& r);
    // Which optional channels exist.
    struct ChannelFlags
    {
        bool initialVelocity, axisOfRotation, rotation3D, rotationalSpeed, size3D;
        int emitAccumulators;
    };
    ChannelFlags GetChannelFlags() const;
    template<bool kAll, class F, class... P>
    static void VisitChannels(const ChannelFlags& flags, F&& f, P&... storages);
};

// Lifetime encoding: the storage keeps the age as a share of the lifetime.
inline float RemainingLifetimeFromAge(float agePercent, float invStartLifetime)
{
    return (1.0F - agePercent * 0.01F) / invStartLifetime;
}
