/*
 * Keeps particles as a structure of arrays, one array per value, and converts them to and from the
 * records scripts use. The storage's switches decide which optional arrays are in use, and
 * VisitChannels turns them into the one list of arrays that reserving, resizing, assigning,
 * swapping and permuting walk. A SetUses call that adds a per-particle array gives the particles
 * already stored a neutral value in it. The record copies name their channels by hand, so a new
 * channel must be added there as well. An index means the same particle in each array in use.
 */
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Math/Simd/Float4.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
    // Reserves before sizing, so that a channel switched on late gets the capacity the others
    // have. array_reserve tests one capacity for the whole storage and would pass over a channel
    // that was smaller.
    template<class T>
    void FillArray(dynamic_array<T>& array, size_t n, size_t capacity, const T& value)
    {
        array.reserve(std::max(n, capacity));
        array.resize_uninitialized(n);
        std::fill(array.begin(), array.end(), value);
    }

    template<class T>
    void ResizeExact(dynamic_array<T>& array, size_t n)
    {
        // Asks for exactly n places when the array is too small; spare room is left to
        // array_reserve. New places hold no defined value, so the caller must write them.
        if (array.capacity() < n)
            array.reserve(n);
        array.resize_uninitialized(n);
    }

    // The next multiple of 64: 1 and 64 give 64, and 65 gives 128.
    size_t RoundUp64(size_t n) { return (n + 63) & ~size_t(63); }
}

void ParticleSystemVector3Array::fill(size_t n, size_t capacity, const Vector3f& v)
{
    FillArray(x, n, capacity, v.x);
    FillArray(y, n, capacity, v.y);
    FillArray(z, n, capacity, v.z);
}

TriggerEvents::TriggerEvents()
    : lists{dynamic_array<uint32_t>(kMemDynamicArray), dynamic_array<uint32_t>(kMemDynamicArray),
            dynamic_array<uint32_t>(kMemDynamicArray), dynamic_array<uint32_t>(kMemDynamicArray)},
      particleBits(kMemDefault)
{
}

// Reuses the memory the lists already have, and copies the inside bits along with the events.
TriggerEvents& TriggerEvents::operator=(const TriggerEvents& other)
{
    for (int i = 0; i < kEventTypeCount; ++i)
    {
        ResizeExact(lists[i], other.lists[i].size());
        std::copy(other.lists[i].begin(), other.lists[i].end(), lists[i].begin());
    }
    particleBits = other.particleBits;
    return *this;
}

// Empties the event lists but keeps particleBits, the inside-last-frame state that entering and
// leaving are told from.
void TriggerEvents::Clear()
{
    for (auto& list : lists)
        list.clear();
}

ParticleSystemParticles::ParticleSystemParticles()
    : rotation{ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles)},
      rotationalSpeed{ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles)},
      size{ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles)},
      color(kMemDynamicArray), randomSeed(kMemDynamicArray), agePercent(kMemParticles), invStartLifetime(kMemParticles),
      emitAccumulator{ParticleSystemFloatArray(kMemParticles), ParticleSystemFloatArray(kMemParticles)},
      usesAxisOfRotation(false), usesRotationalSpeed(false), uses3DRotation(false), uses3DSize(false),
      usesInitialVelocity(false), usesCollisionEvents(false), usesTriggerEvents(false), numEmitAccumulators(0),
      referenceCount(1)
{
}

// Calls f with the same channel of every storage given, for each channel
// that the flags of `flags` say is present. Without kAll only the channels
// that interpolate (no colours, seeds, inverse lifetimes, axes or accumulators).
ParticleSystemParticles::ChannelFlags ParticleSystemParticles::GetChannelFlags() const
{
    // A copy of the switches, so that a caller can change single flags before a visit, as
    // element_swap does.
    return ChannelFlags{usesInitialVelocity, usesAxisOfRotation, uses3DRotation, usesRotationalSpeed, uses3DSize, numEmitAccumulators};
}

// One call of f gets the same channel of each storage: array_lerp's f receives out.position.x,
// a.position.x and b.position.x together. The flags come from the caller and not from each
// storage, so with several storages f may meet an array that one of them does not fill and must
// bound its own loop.
template<bool kAll, class F, class... P>
void ParticleSystemParticles::VisitChannels(const ChannelFlags& flags, F&& f, P&... s)
{
    f(s.position.x...);
    f(s.position.y...);
    f(s.position.z...);
    f(s.velocity.x...);
    f(s.velocity.y...);
    f(s.velocity.z...);
    f(s.animatedVelocity.x...);
    f(s.animatedVelocity.y...);
    f(s.animatedVelocity.z...);
    if (flags.initialVelocity)
    {
        f(s.initialVelocity.x...);
        f(s.initialVelocity.y...);
        f(s.initialVelocity.z...);
    }
    if (kAll && flags.axisOfRotation)
    {
        f(s.axisOfRotation.x...);
        f(s.axisOfRotation.y...);
        f(s.axisOfRotation.z...);
    }
    // Rotation about z, index 2, is there in 2D and 3D use; indices 0 and 1 belong to 3D use
    // alone. The rotational speeds follow the same pattern.
    f(s.rotation[2]...);
    if (flags.rotation3D)
    {
        f(s.rotation[0]...);
        f(s.rotation[1]...);
    }
    if (flags.rotationalSpeed)
    {
        f(s.rotationalSpeed[2]...);
        if (flags.rotation3D)
        {
            f(s.rotationalSpeed[0]...);
            f(s.rotationalSpeed[1]...);
        }
    }
    f(s.size[0]...);
    if (flags.size3D)
    {
        f(s.size[1]...);
        f(s.size[2]...);
    }
    f(s.agePercent...);
    // Decided at compile time, so that array_lerp's arithmetic is not instantiated for the colour
    // and seed arrays, whose elements are not floats to blend.
    if constexpr (kAll)
    {
        f(s.color...);
        f(s.randomSeed...);
        f(s.invStartLifetime...);
        for (int i = 0; i < flags.emitAccumulators; ++i)
            f(s.emitAccumulator[i]...);
    }
}

// Particles already stored get the axis (0, 1, 0), which CopyToArrayAOS also reports while the
// channel is absent, so switching it on does not change what scripts read.
void ParticleSystemParticles::SetUsesAxisOfRotation()
{
    usesAxisOfRotation = true;
    axisOfRotation.fill(array_size(), array_capacity(), Vector3f(0.0F, 1.0F, 0.0F));
}

// The x and y speeds are made only when rotation is 3D. Each call fills the speeds with 0 again,
// whatever they held.
void ParticleSystemParticles::SetUsesRotationalSpeed()
{
    usesRotationalSpeed = true;
    FillArray(rotationalSpeed[2], array_size(), array_capacity(), 0.0F);
    if (uses3DRotation)
    {
        FillArray(rotationalSpeed[0], array_size(), array_capacity(), 0.0F);
        FillArray(rotationalSpeed[1], array_size(), array_capacity(), 0.0F);
    }
}

void ParticleSystemParticles::SetUses3DRotation()
{
    uses3DRotation = true;
    FillArray(rotation[0], array_size(), array_capacity(), 0.0F);
    FillArray(rotation[1], array_size(), array_capacity(), 0.0F);
    // uses3DRotation has to be set by now, because SetUsesRotationalSpeed tests it to decide
    // whether the x and y speeds are needed.
    if (usesRotationalSpeed)
        SetUsesRotationalSpeed();
}

void ParticleSystemParticles::SetUses3DSize()
{
    uses3DSize = true;
    for (int axis = 1; axis < 3; ++axis)
    {
        size[axis].reserve(std::max(array_size(), array_capacity()));
        size[axis].resize_uninitialized(array_size());
        std::copy(size[0].begin(), size[0].end(), size[axis].begin());
    }
}

void ParticleSystemParticles::SetUsesInitialVelocity()
{
    usesInitialVelocity = true;
    initialVelocity.fill(array_size(), array_capacity(), Vector3f::zero);
}

void ParticleSystemParticles::SetUsesEmitAccumulator(int count)
{
    // Limited to the two accumulators a record has room for: 5 becomes 2 and -1 becomes 0. Only
    // the added ones are zeroed, so going from 1 to 2 keeps the values in emitAccumulator[0].
    count = std::max(0, std::min(count, 2));
    for (int i = numEmitAccumulators; i < count; ++i)
    {
        ResizeExact(emitAccumulator[i], array_size());
        std::fill(emitAccumulator[i].begin(), emitAccumulator[i].end(), 0.0F);
    }
    numEmitAccumulators = count;
}

void ParticleSystemParticles::SetUsesCollisionEvents(bool uses)
{
    if (uses == usesCollisionEvents)
        return;
    usesCollisionEvents = uses;
    if (!uses)
        collisionEvents.Clear();
}

void ParticleSystemParticles::SetUsesTriggerEvents(bool uses)
{
    if (uses == usesTriggerEvents)
        return;
    usesTriggerEvents = uses;
    // Switching off drops the bits, so switching on again starts each particle outside instead of
    // with its old state.
    triggerEvents.particleBits.resize(uses ? array_size() : 0, false);
}

void ParticleSystemParticles::array_reserve(size_t n)
{
    if (array_capacity() >= n)
        return;
    VisitChannels<true>(GetChannelFlags(), [n](auto& array) { array.reserve(n); }, *this);
    if (usesTriggerEvents && triggerEvents.particleBits.size() < n)
        triggerEvents.particleBits.resize(n, false);
}

// New particles get no values here; the caller must write each channel in use, as AddParticles
// does. Growth past the capacity allocates for exactly n, so code that adds in small steps should
// reserve first.
void ParticleSystemParticles::array_resize(size_t n)
{
    if (array_size() == n)
        return;
    VisitChannels<true>(GetChannelFlags(), [n](auto& array) { ResizeExact(array, n); }, *this);
    // Exactly one bit per particle: a slot filled again after a shrink starts
    // outside every trigger instead of with a dead particle's bit.
    if (usesTriggerEvents)
        triggerEvents.particleBits.resize(n, false);
}

// This storage's own switches decide which channels are copied. They are not taken from other, so
// the caller must first switch on what it wants to keep.
void ParticleSystemParticles::array_assign(const ParticleSystemParticles& other)
{
    array_reserve(other.array_capacity());
    array_resize(other.array_size());
    // A channel present here but not in other copies what other has of it.
    VisitChannels<true>(GetChannelFlags(), [](auto& dst, const auto& src) {
        std::copy(src.begin(), src.begin() + std::min(dst.size(), src.size()), dst.begin());
    }, *this, other);
    triggerEvents = other.triggerEvents;
}

// Blends particles paired by index as (1 - t) * a + t * b: at t = 0.25, ages of 20 and 24 give 15
// + 6 = 21. The switches of a choose the channels, and out's colours, seeds, inverse lifetimes,
// axes and accumulators are not written.
void ParticleSystemParticles::array_lerp(ParticleSystemParticles& out, const ParticleSystemParticles& a,
                                         const ParticleSystemParticles& b, float t)
{
    out.array_resize(a.array_size());
    const float s = 1.0F - t;
    VisitChannels<false>(a.GetChannelFlags(), [s, t](auto& o, const auto& x, const auto& y) {
        // The shortest of the three arrays bounds the loop: b may hold fewer particles than a, and
        // a channel that a uses may be empty in out or b.
        const size_t n = std::min(o.size(), std::min(x.size(), y.size()));
        for (size_t i = 0; i < n; ++i)
            o[i] = s * x[i] + t * y[i];
    }, out, a, b);
}

void ParticleSystemParticles::element_assign(size_t dst, size_t src)
{
    VisitChannels<true>(GetChannelFlags(), [dst, src](auto& array) { array[dst] = array[src]; }, *this);
    // The inside-last-frame bit moves with its particle, or a kill would make
    // the particle moved into the slot enter or exit a trigger it never left.
    dynamic_bitset& bits = triggerEvents.particleBits;
    if (usesTriggerEvents && dst < bits.size() && src < bits.size())
        bits.test_(src) ? bits.set_(dst) : bits.reset_(dst);
}

// An optional group switched on here must be present in the storage, because its elements are
// indexed without a test. One switched off is not moved, so leaving out a group in use would pair
// its values with the wrong particles.
template<bool kSwapAxis, bool kSwapInitialVelocity, bool kSwapTrigger>
void ParticleSystemParticles::element_swap(size_t i, size_t j)
{
    // The template switches, not this storage's flags, decide about the
    // three optional groups, so the sort's inner loop has no flag tests.
    ChannelFlags flags = GetChannelFlags();
    flags.axisOfRotation = kSwapAxis;
    flags.initialVelocity = kSwapInitialVelocity;
    VisitChannels<true>(flags, [i, j](auto& array) { std::swap(array[i], array[j]); }, *this);
    if (kSwapTrigger)
    {
        dynamic_bitset& bits = triggerEvents.particleBits;
        if (i < bits.size() && j < bits.size())
        {
            // Both bits are read before either is written; otherwise the second write would copy
            // the result of the first.
            const bool bi = bits.test_(i), bj = bits.test_(j);
            bj ? bits.set_(i) : bits.reset_(i);
            bi ? bits.set_(j) : bits.reset_(j);
        }
    }
}

// source[i] names the place whose particle belongs at i, and must hold each place from 0 to count
// - 1 once. done is the caller's scratch of at least count bytes. The cycles are found once and
// replayed for each channel, which needs one held value instead of a second copy of each array.
void ParticleSystemParticles::element_permute(const uint32_t* source, size_t count, uint8_t* done)
{
    // The permutation's cycles once, as runs of places ended by a marker
    // (places already right are left out): place c[0] takes what c[1] holds,
    // c[1] what c[2] holds, and the last what c[0] held.
    const uint32_t kEnd = 0xFFFFFFFFu;
    dynamic_array<uint32_t> cycles(kMemTempAlloc);
    // Places are 32-bit: a larger storage cannot be described by source.
    if (count < 2 || count > kEnd)
        return;
    // Enough for the worst case: a recorded cycle has at least two places, so there are at most
    // count places and count / 2 markers. Five places need up to 5 + 2 entries, and 8 are
    // reserved.
    cycles.reserve(count + count / 2 + 1);
    std::memset(done, 0, count);
    for (size_t i = 0; i < count; ++i)
    {
        if (done[i] || source[i] == i)
            continue;
        // With source {2, 0, 1} the walk from 0 records 0, 2, 1 and stops on reaching 0 again:
        // place 0 takes from 2, place 2 from 1, and place 1 from 0.
        for (size_t j = i; !done[j]; j = source[j])
        {
            done[j] = 1;
            cycles.push_back(static_cast<uint32_t>(j));
        }
        cycles.push_back(kEnd);
    }
    const auto rotate = [&cycles](auto&& get, auto&& set) {
        const uint32_t* c = cycles.data();
        const uint32_t* end = c + cycles.size();
        while (c < end)
        {
            const uint32_t first = *c;
            // Has to be a copy: the first set overwrites this place, and the last place of the
            // cycle still needs the old value.
            const auto held = get(first);
            uint32_t place = first;
            for (++c; *c != kEnd; ++c)
            {
                set(place, get(*c));
                place = *c;
            }
            set(place, held);
            ++c;
        }
    };
    VisitChannels<true>(GetChannelFlags(), [&](auto& array) {
        rotate([&array](uint32_t i) { return array[i]; }, [&array](uint32_t i, const auto& v) { array[i] = v; });
    }, *this);
    if (usesTriggerEvents)
    {
        dynamic_bitset& bits = triggerEvents.particleBits;
        // Left out when there are fewer bits than places, since the rotation would reach bits past
        // the end.
        if (bits.size() >= count)
            rotate([&bits](uint32_t i) { return bits.test_(i); }, [&bits](uint32_t i, bool v) { v ? bits.set_(i) : bits.reset_(i); });
    }
}

// The template's body is in this file, so each combination of the three switches is instantiated
// here for callers in other files to link to.
template void ParticleSystemParticles::element_swap<false, false, false>(size_t, size_t);
template void ParticleSystemParticles::element_swap<false, false, true>(size_t, size_t);
template void ParticleSystemParticles::element_swap<false, true, false>(size_t, size_t);
template void ParticleSystemParticles::element_swap<false, true, true>(size_t, size_t);
template void ParticleSystemParticles::element_swap<true, false, false>(size_t, size_t);
template void ParticleSystemParticles::element_swap<true, false, true>(size_t, size_t);
template void ParticleSystemParticles::element_swap<true, true, false>(size_t, size_t);
template void ParticleSystemParticles::element_swap<true, true, true>(size_t, size_t);

namespace
{
    // Refuses zero, negative, infinite and NaN lifetimes, and those so small that the inverse
    // overflows: 1e-40 would give 1e40, beyond a float's largest value of about 3.4e38. The stored
    // inverse must be finite because the lifetime is worked out from it again.
    bool IsUsableStartLifetime(float lifetime) { return std::isfinite(lifetime) && lifetime > 0.0F && std::isfinite(1.0F / lifetime); }
}

// Size, rotation, rotational speed, colour and seed of record r into particle i.
void ParticleSystemParticles::StoreRecordShape(size_t i, const ParticleSystemParticle& r)
{
    // Values without a channel in use are dropped: with one size per particle the record's x size
    // stands for all three axes, and with 2D rotation only the z angle and z speed are kept.
    size[0][i] = r.startSize.x;
    if (uses3DSize)
    {
        size[1][i] = r.startSize.y;
        size[2][i] = r.startSize.z;
    }
    rotation[2][i] = r.rotation.z;
    if (uses3DRotation)
    {
        rotation[0][i] = r.rotation.x;
        rotation[1][i] = r.rotation.y;
    }
    if (usesRotationalSpeed)
    {
        rotationalSpeed[2][i] = r.angularVelocity.z;
        if (uses3DRotation)
        {
            rotationalSpeed[0][i] = r.angularVelocity.x;
            rotationalSpeed[1][i] = r.angularVelocity.y;
        }
    }
    color[i] = r.color;
    randomSeed[i] = r.randomSeed;
}

// Records with an unusable lifetime are skipped, so the result can be below count, and the new
// particles follow the old ones without gaps. The first pass counts so that the storage grows
// once. Both passes must use the same test, or i would not end at newCount.
size_t ParticleSystemParticles::AddParticles(const ParticleSystemParticle* records, size_t count, const Vector3f& initial)
{
    size_t usable = 0;
    for (size_t k = 0; k < count; ++k)
        usable += IsUsableStartLifetime(records[k].startLifetime) ? 1 : 0;
    if (usable == 0)
        return 0;
    const size_t first = array_size();
    const size_t newCount = first + usable;
    // Rounded up so that a run of small additions does not reallocate each time: 10 stored and 60
    // added make 70, which reserves 128.
    array_reserve(RoundUp64(newCount));
    array_resize(newCount);
    size_t i = first;
    for (size_t k = 0; k < count; ++k)
    {
        const ParticleSystemParticle& r = records[k];
        if (!IsUsableStartLifetime(r.startLifetime))
            continue;
        position.assign(i, r.position);
        velocity.assign(i, r.velocity);
        // A new particle starts without animated velocity and, further down, with empty
        // accumulators, whatever its record holds.
        animatedVelocity.assign(i, Vector3f::zero);
        if (usesAxisOfRotation)
            axisOfRotation.assign(i, r.axisOfRotation);
        if (usesInitialVelocity)
            initialVelocity.assign(i, initial);
        // Age is kept as a percentage of the start lifetime: 5 seconds with 4 remaining give (5 -
        // 4) / 5 * 100 = 20, and the inverse stored beside it is 0.2.
        agePercent[i] = (r.startLifetime - r.remainingLifetime) / r.startLifetime * 100.0F;
        invStartLifetime[i] = 1.0F / r.startLifetime;
        StoreRecordShape(i, r);
        for (int a = 0; a < numEmitAccumulators; ++a)
            emitAccumulator[a][i] = 0.0F;
        if (usesTriggerEvents && i < triggerEvents.particleBits.size())
            triggerEvents.particleBits.reset_(i);
        ++i;
    }
    return usable;
}

// Overwrites particles that exist and does not resize: with 10 stored, first = 8 and count = 5,
// only records 0 and 1 are used. Unlike AddParticles it takes the animated velocity, initial
// velocity and accumulators from the record, and it skips no record for its lifetime.
void ParticleSystemParticles::CopyFromArrayAOS(const ParticleSystemParticle* in, size_t count, size_t first)
{
    for (size_t k = 0; k < count && first + k < array_size(); ++k)
    {
        const ParticleSystemParticle& r = in[k];
        const size_t i = first + k;
        position.assign(i, r.position);
        velocity.assign(i, r.velocity);
        animatedVelocity.assign(i, r.animatedVelocity);
        if (usesAxisOfRotation)
            axisOfRotation.assign(i, r.axisOfRotation);
        if (usesInitialVelocity)
            initialVelocity.assign(i, r.initialVelocity);
        StoreRecordShape(i, r);
        // A start lifetime of zero would make this a division by zero, so the age is set to 0
        // instead.
        agePercent[i] = r.startLifetime == 0.0F ? 0.0F : (r.startLifetime - r.remainingLifetime) / r.startLifetime * 100.0F;
        invStartLifetime[i] = 1.0F / r.startLifetime;
        for (int a = 0; a < numEmitAccumulators; ++a)
            emitAccumulator[a][i] = r.emitAccumulator[a];
    }
}

namespace
{
    // Words w..w+3 of four consecutive records from four channels of the same
    // four particles: one transposition, one 16-byte store per record.
    inline void StoreWords4(float* records, int word, simd::float4 a, simd::float4 b, simd::float4 c, simd::float4 d)
    {
        // On entry each argument holds one channel of four particles; afterwards each holds four
        // channels of one particle. Records are 30 floats apart, so word 4 of record 2 is at 2 *
        // 30 + 4 = 64.
        simd::Transpose4(a, b, c, d);
        const size_t stride = sizeof(ParticleSystemParticle) / sizeof(float);
        simd::Store4(records + word, a);
        simd::Store4(records + stride + word, b);
        simd::Store4(records + 2 * stride + word, c);
        simd::Store4(records + 3 * stride + word, d);
    }
}

void ParticleSystemParticles::CopyToArrayAOS(ParticleSystemParticle* out, size_t count, size_t first) const
{
    // Needed before the subtraction below: sizes are unsigned, so array_size() - first would wrap
    // to a huge number. Records of out beyond the last particle are left as they were.
    if (first >= array_size())
        return;
    // The switches and the end held in locals: the records written could
    // alias this storage as far as the compiler knows, which would reload
    // them for every particle.
    const size_t end = first + std::min(count, array_size() - first);
    const bool initial = usesInitialVelocity, axes = usesAxisOfRotation, rotation3D = uses3DRotation, speeds = usesRotationalSpeed,
               size3D = uses3DSize;
    const int accumulators = numEmitAccumulators;

    // Four particles at a time: each channel read as four consecutive values
    // and turned into record words by transposition, so a record is written
    // with 16-byte stores instead of thirty single words. The same values and
    // the same defaults as the one-by-one copy below.
    static_assert(sizeof(ParticleSystemParticle) == 30 * sizeof(float), "the block copy writes 7 quads and a pair of words");
    const float* const px = position.x.data();
    const float* const py = position.y.data();
    const float* const pz = position.z.data();
    const float* const vx = velocity.x.data();
    const float* const vy = velocity.y.data();
    const float* const vz = velocity.z.data();
    const float* const ax = animatedVelocity.x.data();
    const float* const ay = animatedVelocity.y.data();
    const float* const az = animatedVelocity.z.data();
    // A null pointer marks an absent channel; load then returns the default for all four particles
    // instead of reading memory.
    const float* const ix = initial ? initialVelocity.x.data() : nullptr;
    const float* const iy = initial ? initialVelocity.y.data() : nullptr;
    const float* const iz = initial ? initialVelocity.z.data() : nullptr;
    const float* const rx = axes ? axisOfRotation.x.data() : nullptr;
    const float* const ry = axes ? axisOfRotation.y.data() : nullptr;
    const float* const rz = axes ? axisOfRotation.z.data() : nullptr;
    const float* const rot0 = rotation3D ? rotation[0].data() : nullptr;
    const float* const rot1 = rotation3D ? rotation[1].data() : nullptr;
    const float* const rot2 = rotation[2].data();
    const float* const spd0 = speeds && rotation3D ? rotationalSpeed[0].data() : nullptr;
    const float* const spd1 = speeds && rotation3D ? rotationalSpeed[1].data() : nullptr;
    const float* const spd2 = speeds ? rotationalSpeed[2].data() : nullptr;
    const float* const sz0 = size[0].data();
    // With one size per particle, y and z read the x array, so the record gets the same size three
    // times.
    const float* const sz1 = size3D ? size[1].data() : sz0;
    const float* const sz2 = size3D ? size[2].data() : sz0;
    const ColorRGBA32* const colors = color.data();
    const uint32_t* const seeds = randomSeed.data();
    const float* const ages = agePercent.data();
    const float* const invLifetimes = invStartLifetime.data();
    const float* const acc0 = accumulators > 0 ? emitAccumulator[0].data() : nullptr;
    const float* const acc1 = accumulators > 1 ? emitAccumulator[1].data() : nullptr;
    const simd::float4 zero = simd::Splat4(0.0F), one = simd::Splat4(1.0F);
    const auto load = [](const float* channel, size_t i, simd::float4 absent) { return channel ? simd::Load4(channel + i) : absent; };

    size_t i = first;
    // Runs only while four whole particles are left. Particles 2 to 11 make blocks at 2 and 6, and
    // the loop below copies 10 and 11, since a third block would pass the end.
    for (; i + 4 <= end; i += 4)
    {
        float* const records = reinterpret_cast<float*>(out + (i - first));
        float remaining[4], start[4];
        for (int k = 0; k < 4; ++k)
        {
            // Only the inverse is stored, so the start lifetime is inverted back: 0.2 gives 5.
            start[k] = 1.0F / invLifetimes[i + k];
            remaining[k] = RemainingLifetimeFromAge(ages[i + k], invLifetimes[i + k]);
        }
        StoreWords4(records, 0, simd::Load4(px + i), simd::Load4(py + i), simd::Load4(pz + i), simd::Load4(vx + i));
        StoreWords4(records, 4, simd::Load4(vy + i), simd::Load4(vz + i), simd::Load4(ax + i), simd::Load4(ay + i));
        StoreWords4(records, 8, simd::Load4(az + i), load(ix, i, zero), load(iy, i, zero), load(iz, i, zero));
        // The y axis falls back to one and the others to zero, giving the same (0, 1, 0) as the
        // single copy below.
        StoreWords4(records, 12, load(rx, i, zero), load(ry, i, one), load(rz, i, zero), load(rot0, i, zero));
        StoreWords4(records, 16, load(rot1, i, zero), simd::Load4(rot2 + i), load(spd0, i, zero), load(spd1, i, zero));
        StoreWords4(records, 20, load(spd2, i, zero), simd::Load4(sz0 + i), simd::Load4(sz1 + i), simd::Load4(sz2 + i));
        // Colours and seeds must keep their exact bits on the way through the float registers; a
        // conversion to float values would change them.
        StoreWords4(records, 24, simd::Load4Bits(colors + i), simd::Load4Bits(seeds + i), simd::Load4(remaining), simd::Load4(start));
        // After the transposition these four belong to particles i to i + 3 in turn, each with its
        // two accumulators in the first two lanes.
        simd::float4 a0 = load(acc0, i, zero), a1 = load(acc1, i, zero), unused0 = zero, unused1 = zero;
        simd::Transpose4(a0, a1, unused0, unused1);
        // Only two words are left in each record: a 16-byte store would run
        // into the next record, past the array for the last one.
        const size_t stride = sizeof(ParticleSystemParticle) / sizeof(float);
        simd::Store2(records + 28, a0);
        simd::Store2(records + stride + 28, a1);
        simd::Store2(records + 2 * stride + 28, unused0);
        simd::Store2(records + 3 * stride + 28, unused1);
    }
    // Copies the up to three particles the blocks leave over. A change to a value or default here
    // must be made in the blocks too, or a record would depend on the particle's position in the
    // range.
    for (; i < end; ++i)
    {
        ParticleSystemParticle& r = out[i - first];
        r.position = position.xyz(i);
        r.velocity = velocity.xyz(i);
        r.animatedVelocity = animatedVelocity.xyz(i);
        r.initialVelocity = initial ? initialVelocity.xyz(i) : Vector3f::zero;
        r.axisOfRotation = axes ? axisOfRotation.xyz(i) : Vector3f(0.0F, 1.0F, 0.0F);
        r.rotation = rotation3D ? Vector3f(rotation[0][i], rotation[1][i], rotation[2][i]) : Vector3f(0.0F, 0.0F, rotation[2][i]);
        // Without the speed channel the angular velocity reads 0, so a copy
        // never hands scripts whatever the caller's array held.
        if (speeds)
            r.angularVelocity = rotation3D ? Vector3f(rotationalSpeed[0][i], rotationalSpeed[1][i], rotationalSpeed[2][i])
                                           : Vector3f(0.0F, 0.0F, rotationalSpeed[2][i]);
        else
            r.angularVelocity = Vector3f::zero;
        r.startSize = size3D ? Vector3f(size[0][i], size[1][i], size[2][i]) : Vector3f(size[0][i], size[0][i], size[0][i]);
        r.color = color[i];
        r.randomSeed = randomSeed[i];
        r.remainingLifetime = RemainingLifetimeFromAge(agePercent[i], invStartLifetime[i]);
        r.startLifetime = 1.0F / invStartLifetime[i];
        for (int a = 0; a < 2; ++a)
            r.emitAccumulator[a] = a < accumulators ? emitAccumulator[a][i] : 0.0F;
    }
}
