// Particle storage: which channels exist after each feature switch, exact
// reserves, copies to and from the script record (lifetime encoding both
// ways, defaults of absent channels), the eight swap instances, lerp, and
// records that would never age.
#include <gtest/gtest.h>
#include <cstring>
#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    // Position x and the two lifetimes are the caller's; the rest is fixed. Rotation, angular
    // velocity and start size differ in x, y and z, so a test can tell which component reached a
    // channel: with one rotation channel only 0.3 survives, with one size channel only 4. Fields
    // not set below stay zero from the empty initialiser.
    ParticleSystemParticle MakeRecord(float x, float startLifetime, float remaining)
    {
        ParticleSystemParticle r = {};
        r.position = Vector3f(x, 2.0F, 3.0F);
        r.velocity = Vector3f(0.0F, 1.0F, 0.0F);
        // Deliberately not zero: AddParticles is expected to drop it, and a zero here would hide a
        // copy that kept it.
        r.animatedVelocity = Vector3f(9.0F, 9.0F, 9.0F);
        r.axisOfRotation = Vector3f(1.0F, 0.0F, 0.0F);
        r.rotation = Vector3f(0.1F, 0.2F, 0.3F);
        r.angularVelocity = Vector3f(1.0F, 2.0F, 3.0F);
        r.startSize = Vector3f(4.0F, 5.0F, 6.0F);
        r.color = ColorRGBA32(10, 20, 30, 40);
        r.randomSeed = 77;
        r.startLifetime = startLifetime;
        r.remainingLifetime = remaining;
        r.emitAccumulator[0] = 0.25F;
        r.emitAccumulator[1] = 0.5F;
        return r;
    }
}

// No feature switch is thrown, so the record's axis, x and y rotation, angular velocity and
// accumulators have no channel to go to. The copy out must fill those fields with defaults by
// itself.
TEST(ParticleSystemParticles, MandatoryChannelsCopyToRecordsWithDefaultsForAbsentOnes)
{
    ParticleSystemParticles p;
    const ParticleSystemParticle in = MakeRecord(1.0F, 2.0F, 1.5F);
    ASSERT_EQ(1u, p.AddParticles(&in, 1, Vector3f::zero));
    ParticleSystemParticle out;
    // A field the copy forgets to write keeps the 0xAB pattern and fails its check; with zeroed
    // memory a forgotten field would pass for a default of 0.
    memset(&out, 0xAB, sizeof(out));
    p.CopyToArrayAOS(&out, 1, 0);
    EXPECT_EQ(Vector3f(0.0F, 1.0F, 0.0F), out.axisOfRotation);
    EXPECT_EQ(Vector3f::zero, out.initialVelocity);
    // Without 3D rotation only rotation[2] exists, so the record's 0.1 and 0.2 are lost when it is
    // added and read back as 0.
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.3F), out.rotation);
    EXPECT_EQ(Vector3f(4.0F, 4.0F, 4.0F), out.startSize) << "one size channel reads into all three";
    EXPECT_EQ(Vector3f::zero, out.angularVelocity) << "no speed channel reads 0, not the caller's bytes";
    EXPECT_EQ(0.0F, out.emitAccumulator[0]);
    EXPECT_EQ(0.0F, out.emitAccumulator[1]);
    EXPECT_EQ(Vector3f::zero, out.animatedVelocity) << "added particles start without animated velocity";
    EXPECT_EQ(77u, out.randomSeed);
    // 1.5 s left of 2 s is stored as an age of 25 percent with an inverse lifetime of 0.5, and (1
    // - 0.25) / 0.5 gives 1.5 again.
    EXPECT_FLOAT_EQ(1.5F, out.remainingLifetime);
    EXPECT_FLOAT_EQ(2.0F, out.startLifetime);
}

TEST(ParticleSystemParticles, LifetimeIsStoredAsAgePercentAndReadBack)
{
    struct Case { float start, remaining, age; };
    // The expected age is 100 · (1 - remaining / start): with 1 s left of 4 s it is 75, and the
    // way back is (1 - 0.75) / 0.25 = 1. The first and last cases are the ends of the range, just
    // born and just expired.
    const Case cases[] = {{2.0F, 2.0F, 0.0F}, {2.0F, 1.0F, 50.0F}, {4.0F, 1.0F, 75.0F}, {0.5F, 0.0F, 100.0F}};
    for (const Case& c : cases)
    {
        ParticleSystemParticles p;
        const ParticleSystemParticle in = MakeRecord(0.0F, c.start, c.remaining);
        p.AddParticles(&in, 1, Vector3f::zero);
        EXPECT_FLOAT_EQ(c.age, p.agePercent[0]) << c.start << " " << c.remaining;
        EXPECT_FLOAT_EQ(1.0F / c.start, p.invStartLifetime[0]);
        ParticleSystemParticle out;
        p.CopyToArrayAOS(&out, 1, 0);
        // An absolute tolerance, since the last case expects 0, where a comparison relative to the
        // value leaves practically no room for rounding.
        EXPECT_NEAR(c.remaining, out.remainingLifetime, 1e-6F);
        EXPECT_FLOAT_EQ(c.start, out.startLifetime);
    }
}

TEST(ParticleSystemParticles, CopyFromRecordWithZeroStartLifetimeStoresAgeZero)
{
    ParticleSystemParticles p;
    // CopyFromArrayAOS overwrites existing places and does not grow the storage, so the particle
    // has to be there first.
    p.array_resize(1);
    // Unlike AddParticles, this path does not skip the record. Dividing the remaining 1 s by a
    // start lifetime of 0 would give infinity, so the age needs a value of its own, which is 0.
    const ParticleSystemParticle in = MakeRecord(0.0F, 0.0F, 1.0F);
    p.CopyFromArrayAOS(&in, 1, 0);
    EXPECT_EQ(0.0F, p.agePercent[0]);
}

TEST(ParticleSystemParticles, AddParticlesSkipsRecordsThatWouldNeverAge)
{
    // The smallest denormal is positive and finite, yet it belongs here: its reciprocal is beyond
    // the float range and the stored inverse lifetime would be infinite.
    const float bad[] = {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min()};
    for (float lifetime : bad)
    {
        ParticleSystemParticles p;
        // The bad record stands between two good ones, so the test also shows that the third
        // closes up to place 1 instead of leaving a gap.
        const ParticleSystemParticle records[3] = {MakeRecord(1.0F, 1.0F, 1.0F), MakeRecord(2.0F, lifetime, 1.0F),
                                                   MakeRecord(3.0F, 1.0F, 0.5F)};
        EXPECT_EQ(2u, p.AddParticles(records, 3, Vector3f::zero)) << lifetime;
        ASSERT_EQ(2u, p.array_size());
        EXPECT_EQ(1.0F, p.position.x[0]);
        EXPECT_EQ(3.0F, p.position.x[1]);
        EXPECT_FALSE(std::isnan(p.agePercent[1]));
    }
}

// The switches come before the add, so the optional channels are already present when the storage
// grows and must reserve the same 64 as position. A channel that is off must not allocate at all.
TEST(ParticleSystemParticles, AddingOneParticleReservesSixtyFourInEveryPresentChannel)
{
    ParticleSystemParticles p;
    p.SetUsesInitialVelocity();
    p.SetUses3DSize();
    const ParticleSystemParticle in = MakeRecord(0.0F, 1.0F, 1.0F);
    // The initial velocity comes from this argument, not from the record, whose own field is zero
    // here.
    p.AddParticles(&in, 1, Vector3f(7.0F, 0.0F, 0.0F));
    EXPECT_EQ(64u, p.position.x.capacity());
    EXPECT_EQ(64u, p.velocity.z.capacity());
    EXPECT_EQ(64u, p.initialVelocity.y.capacity());
    EXPECT_EQ(64u, p.size[2].capacity());
    EXPECT_EQ(64u, p.color.capacity());
    EXPECT_EQ(64u, p.randomSeed.capacity());
    EXPECT_EQ(0u, p.rotation[0].capacity()) << "3D rotation is off";
    EXPECT_EQ(7.0F, p.initialVelocity.x[0]) << "every added particle takes the given initial velocity";
    EXPECT_EQ(5.0F, p.size[1][0]);
}

// Unlike the growth in AddParticles, which takes 64 places for one particle, these two calls
// allocate just what is asked: going from 10 to 13 gives a capacity of 13.
TEST(ParticleSystemParticles, ReserveAndResizeAreExact)
{
    ParticleSystemParticles p;
    p.array_reserve(10);
    EXPECT_EQ(10u, p.position.x.capacity());
    p.array_reserve(5);
    EXPECT_EQ(10u, p.position.x.capacity()) << "a smaller reserve does nothing";
    p.array_resize(13);
    EXPECT_EQ(13u, p.position.x.capacity()) << "no doubling";
    EXPECT_EQ(13u, p.agePercent.size());
    EXPECT_EQ(13u, p.color.size());
}

// Turning 3D rotation on with live particles loses their spin: the z speed of 3 is not carried
// over, and all three speed arrays come out at the current count, filled with 0. Speeds have to be
// written after this switch.
TEST(ParticleSystemParticles, SwitchingOn3DRotationResetsRotationalSpeeds)
{
    ParticleSystemParticles p;
    p.SetUsesRotationalSpeed();
    const ParticleSystemParticle in = MakeRecord(0.0F, 1.0F, 1.0F);
    p.AddParticles(&in, 1, Vector3f::zero);
    // Checked first, because the zeros expected below prove a reset only if the speed was
    // something else before.
    ASSERT_EQ(3.0F, p.rotationalSpeed[2][0]);
    p.SetUses3DRotation();
    for (int a = 0; a < 3; ++a)
    {
        ASSERT_EQ(1u, p.rotationalSpeed[a].size()) << a;
        EXPECT_EQ(0.0F, p.rotationalSpeed[a][0]) << a;
        EXPECT_EQ(1u, p.rotation[a].size()) << a;
    }
}

// Channels switched on late are filled from what the storage holds, not from the records. The
// first record had start size (4, 5, 6) and axis (1, 0, 0), but only the 4 was kept, so y and z
// size become 4 and the axis becomes the default (0, 1, 0).
TEST(ParticleSystemParticles, FeatureSwitchesFillNewChannels)
{
    ParticleSystemParticles p;
    ParticleSystemParticle in[2] = {MakeRecord(0.0F, 1.0F, 1.0F), MakeRecord(1.0F, 1.0F, 1.0F)};
    // A second size, so that filling y and z with one value for all particles would fail.
    in[1].startSize = Vector3f(8.0F, 8.0F, 8.0F);
    p.AddParticles(in, 2, Vector3f::zero);
    p.SetUsesAxisOfRotation();
    p.SetUses3DSize();
    p.SetUsesInitialVelocity();
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(Vector3f(0.0F, 1.0F, 0.0F), p.axisOfRotation.xyz(i));
        EXPECT_EQ(p.size[0][i], p.size[1][i]);
        EXPECT_EQ(p.size[0][i], p.size[2][i]);
        EXPECT_EQ(Vector3f::zero, p.initialVelocity.xyz(i));
    }
    EXPECT_EQ(p.position.x.capacity(), p.axisOfRotation.x.capacity()) << "switched-on channels keep the capacity of position";
}

// numEmitAccumulators, not the size of the arrays, decides what is resized and copied. After the
// count drops to 1, the second array still has its 3 elements while the storage holds 8 particles,
// so code must check the count before indexing it.
TEST(ParticleSystemParticles, AFewerEmitAccumulatorsStopBeingCopiedButStayAllocated)
{
    ParticleSystemParticles p;
    p.array_resize(3);
    p.SetUsesEmitAccumulator(2);
    p.emitAccumulator[1][0] = 5.0F;
    p.SetUsesEmitAccumulator(1);
    EXPECT_EQ(1, p.numEmitAccumulators);
    EXPECT_EQ(3u, p.emitAccumulator[1].size()) << "the second array stays allocated";
    p.array_resize(8);
    EXPECT_EQ(3u, p.emitAccumulator[1].size()) << "and is no longer resized";
    ParticleSystemParticle out[1];
    // Set by hand because the copy divides by invStartLifetime; the two lifetime channels need
    // known values before particle 0 is read.
    p.agePercent[0] = 0.0F;
    p.invStartLifetime[0] = 1.0F;
    p.CopyToArrayAOS(out, 1, 0);
    // 5 was written to this particle's second accumulator, so reading 0 shows that the default was
    // used and not the leftover array.
    EXPECT_EQ(0.0F, out[0].emitAccumulator[1]);
}

TEST(ParticleSystemParticles, CopiesStopAtTheParticleCount)
{
    ParticleSystemParticles p;
    const ParticleSystemParticle in[2] = {MakeRecord(1.0F, 1.0F, 1.0F), MakeRecord(2.0F, 1.0F, 1.0F)};
    p.AddParticles(in, 2, Vector3f::zero);
    ParticleSystemParticle out[4];
    memset(out, 0, sizeof(out));
    // Starting at place 1 of 2 leaves one particle to read, so one of the four requested records
    // is written and the zeroed rest stays as it was.
    p.CopyToArrayAOS(out, 4, 1);
    EXPECT_EQ(2.0F, out[0].position.x);
    EXPECT_EQ(0.0F, out[1].position.x) << "nothing beyond the count is read";
    // The first record lands at place 1; the second would need place 2, which is past the count,
    // and is dropped without growing the storage.
    p.CopyFromArrayAOS(in, 2, 1);
    EXPECT_EQ(2u, p.array_size());
    EXPECT_EQ(1.0F, p.position.x[1]);
}

namespace
{
    template<bool A, bool I, bool T>
    void CheckSwap()
    {
        ParticleSystemParticles p;
        p.SetUsesAxisOfRotation();
        p.SetUsesInitialVelocity();
        // Switched on before the add, so that both particles have a bit when set_ and test_ use
        // places 0 and 1.
        p.SetUsesTriggerEvents(true);
        ParticleSystemParticle in[2] = {MakeRecord(1.0F, 1.0F, 1.0F), MakeRecord(2.0F, 2.0F, 1.0F)};
        in[1].axisOfRotation = Vector3f(0.0F, 0.0F, 1.0F);
        p.AddParticles(in, 2, Vector3f::zero);
        p.initialVelocity.x[0] = 10.0F;
        p.initialVelocity.x[1] = 20.0F;
        // Only particle 0 starts with its bit set. With T the bit moves to place 1 and place 0
        // reads clear; without T both stay, which is what the two checks at the end express.
        p.triggerEvents.particleBits.set_(0);
        p.element_swap<A, I, T>(0, 1);
        EXPECT_EQ(2.0F, p.position.x[0]);
        // Particle 1 had a start lifetime of 2 s, so its inverse of 0.5 is now at place 0.
        EXPECT_FLOAT_EQ(0.5F, p.invStartLifetime[0]);
        EXPECT_EQ(A ? 1.0F : 0.0F, p.axisOfRotation.z[0]) << A << I << T;
        EXPECT_EQ(I ? 20.0F : 10.0F, p.initialVelocity.x[0]) << A << I << T;
        EXPECT_EQ(T, !p.triggerEvents.particleBits.test_(0)) << A << I << T;
        EXPECT_EQ(T, p.triggerEvents.particleBits.test_(1)) << A << I << T;
    }
}

TEST(ParticleSystemParticles, EachSwapInstanceExchangesExactlyItsGroups)
{
    CheckSwap<false, false, false>();
    CheckSwap<false, false, true>();
    CheckSwap<false, true, false>();
    CheckSwap<false, true, true>();
    CheckSwap<true, false, false>();
    CheckSwap<true, false, true>();
    CheckSwap<true, true, false>();
    CheckSwap<true, true, true>();
}

// At t = 0.25 position goes from 0 towards 10 and reaches 2.5, and the age goes from 0 to 100
// percent and reaches 25.
TEST(ParticleSystemParticles, LerpBlendsMovingChannelsAndLeavesTheOthers)
{
    ParticleSystemParticles a, b, out;
    const ParticleSystemParticle ra = MakeRecord(0.0F, 1.0F, 1.0F);
    ParticleSystemParticle rb = MakeRecord(10.0F, 1.0F, 0.0F);
    rb.color = ColorRGBA32(200, 200, 200, 200);
    a.AddParticles(&ra, 1, Vector3f::zero);
    b.AddParticles(&rb, 1, Vector3f::zero);
    // The output gets a lifetime that neither input has, 4 s against 1 s, so an inverse of 0.25
    // afterwards can only be its own, left untouched.
    const ParticleSystemParticle ro = MakeRecord(-5.0F, 4.0F, 4.0F);
    out.AddParticles(&ro, 1, Vector3f::zero);
    ParticleSystemParticles::array_lerp(out, a, b, 0.25F);
    EXPECT_FLOAT_EQ(2.5F, out.position.x[0]);
    EXPECT_FLOAT_EQ(25.0F, out.agePercent[0]);
    EXPECT_EQ(ColorRGBA32(10, 20, 30, 40), out.color[0]) << "colour is not blended";
    EXPECT_FLOAT_EQ(0.25F, out.invStartLifetime[0]) << "inverse lifetime is left";
}

TEST(ParticleSystemParticles, AssignCopiesPresentChannelsAndTriggerLists)
{
    ParticleSystemParticles a, b;
    const ParticleSystemParticle in[3] = {MakeRecord(1.0F, 1.0F, 1.0F), MakeRecord(2.0F, 1.0F, 1.0F), MakeRecord(3.0F, 1.0F, 1.0F)};
    a.AddParticles(in, 3, Vector3f::zero);
    // The list holds a particle index, here the last of three; it stays valid in the copy because
    // the particles keep their places.
    a.triggerEvents.lists[TriggerEvents::kEnter].push_back(2);
    b.array_assign(a);
    ASSERT_EQ(3u, b.array_size());
    EXPECT_EQ(3.0F, b.position.x[2]);
    ASSERT_EQ(1u, b.triggerEvents.lists[TriggerEvents::kEnter].size());
    EXPECT_EQ(2u, b.triggerEvents.lists[TriggerEvents::kEnter][0]);
}

// Switching the trigger flag on gives one bit to each of the 5 existing particles, and switching
// it off drops the bits again.
TEST(ParticleSystemParticles, TriggerBitsFollowTheFlag)
{
    ParticleSystemParticles p;
    p.array_resize(5);
    p.SetUsesTriggerEvents(true);
    EXPECT_EQ(5u, p.triggerEvents.particleBits.size());
    p.SetUsesTriggerEvents(false);
    EXPECT_EQ(0u, p.triggerEvents.particleBits.size());
    p.collisionEvents.events.push_back(ParticleCollisionEvent());
    p.SetUsesCollisionEvents(true);
    p.SetUsesCollisionEvents(false);
    EXPECT_TRUE(p.collisionEvents.events.empty()) << "switching collision events off clears them";
}

// Records are copied four at a time with the rest one by one: every field of
// every record, for each mix of optional channels, from starts and counts that
// put the four-particle blocks and the tail in different places, must equal
// what the channels hold (or the absent channel's default), and nothing past
// the last record may be written.
TEST(ParticleSystemParticles, BlockCopyToRecordsMatchesTheChannelsForEveryMixOfOptionalChannels)
{
    struct Mix { bool initial, axes, rotation3D, speeds, size3D; int accumulators; };
    // The mixes include all channels off, all on, speeds without 3D rotation, where only the z
    // speed exists, and 3D rotation without speeds.
    const Mix mixes[] = {{false, false, false, false, false, 0}, {true, true, true, true, true, 2},
                         {false, true, false, true, false, 1}, {true, false, true, false, true, 0},
                         {false, false, false, true, true, 2}};
    struct Range { size_t first, count; };
    // In blocks of four these give two blocks and a tail of 3, two blocks and 1, one block alone,
    // a tail alone, and two blocks alone. The last asks for 100 from place 7 and is cut to the 4
    // particles left. Most starts are not multiples of four, so blocks also begin at odd places in
    // the channels.
    const Range ranges[] = {{0, 11}, {1, 9}, {3, 4}, {2, 3}, {0, 8}, {7, 100}};
    const size_t n = 11;
    for (const Mix& m : mixes)
    {
        ParticleSystemParticles p;
        if (m.initial) p.SetUsesInitialVelocity();
        if (m.axes) p.SetUsesAxisOfRotation();
        if (m.rotation3D) p.SetUses3DRotation();
        if (m.speeds) p.SetUsesRotationalSpeed();
        if (m.size3D) p.SetUses3DSize();
        if (m.accumulators > 0) p.SetUsesEmitAccumulator(m.accumulators);
        // Resizing after the switches sizes every channel of this mix together; the values
        // themselves are all written below.
        p.array_resize(n);
        // Each word of each particle distinct, so a value landing in the
        // wrong word or the wrong record shows.
        auto value = [](size_t particle, int word) { return float(particle * 100 + size_t(word)) + 0.5F; };
        for (size_t i = 0; i < n; ++i)
        {
            // The largest value is particle 10, word 29: 1029.5. Halves of this size are exact in
            // a float, so the checks can compare for equality.
            p.position.assign(i, Vector3f(value(i, 0), value(i, 1), value(i, 2)));
            p.velocity.assign(i, Vector3f(value(i, 3), value(i, 4), value(i, 5)));
            p.animatedVelocity.assign(i, Vector3f(value(i, 6), value(i, 7), value(i, 8)));
            if (m.initial) p.initialVelocity.assign(i, Vector3f(value(i, 9), value(i, 10), value(i, 11)));
            if (m.axes) p.axisOfRotation.assign(i, Vector3f(value(i, 12), value(i, 13), value(i, 14)));
            for (int a = 0; a < 3; ++a)
            {
                // Without the 3D switches only rotation[2], rotationalSpeed[2] and size[0] have
                // elements; writing the other axes would index empty arrays.
                if (m.rotation3D || a == 2) p.rotation[a][i] = value(i, 15 + a);
                if (m.speeds && (m.rotation3D || a == 2)) p.rotationalSpeed[a][i] = value(i, 18 + a);
                if (m.size3D || a == 0) p.size[a][i] = value(i, 21 + a);
            }
            p.color[i] = ColorRGBA32(uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), uint8_t(i + 3));
            p.randomSeed[i] = uint32_t(1000 + i);
            p.agePercent[i] = float(i) * 7.0F;
            // Start lifetimes run from 1 s to 4 s, and the ages above from 0 to 70 percent, so
            // neighbouring records differ in both lifetime fields.
            p.invStartLifetime[i] = 1.0F / (1.0F + float(i) * 0.3F);
            for (int a = 0; a < m.accumulators; ++a)
                p.emitAccumulator[a][i] = value(i, 28 + a);
        }
        for (const Range& r : ranges)
        {
            // One record more than requested, so there is room to look behind the last one even
            // when the full count is copied.
            std::vector<ParticleSystemParticle> out(r.count + 1);
            memset(out.data(), 0xAB, out.size() * sizeof(ParticleSystemParticle));
            p.CopyToArrayAOS(out.data(), r.count, r.first);
            // For the range {7, 100} this is min(100, 11 - 7) = 4. The subtraction cannot wrap, as
            // every start in the table is below n.
            const size_t copied = std::min(r.count, n - r.first);
            for (size_t k = 0; k < copied; ++k)
            {
                const size_t i = r.first + k;
                const ParticleSystemParticle& o = out[k];
                SCOPED_TRACE(testing::Message() << "mix " << (&m - mixes) << " first " << r.first << " count " << r.count << " record " << k);
                EXPECT_EQ(Vector3f(value(i, 0), value(i, 1), value(i, 2)), o.position);
                EXPECT_EQ(Vector3f(value(i, 3), value(i, 4), value(i, 5)), o.velocity);
                EXPECT_EQ(Vector3f(value(i, 6), value(i, 7), value(i, 8)), o.animatedVelocity);
                EXPECT_EQ(m.initial ? Vector3f(value(i, 9), value(i, 10), value(i, 11)) : Vector3f::zero, o.initialVelocity);
                EXPECT_EQ(m.axes ? Vector3f(value(i, 12), value(i, 13), value(i, 14)) : Vector3f(0.0F, 1.0F, 0.0F), o.axisOfRotation);
                EXPECT_EQ(Vector3f(m.rotation3D ? value(i, 15) : 0.0F, m.rotation3D ? value(i, 16) : 0.0F, value(i, 17)), o.rotation);
                const Vector3f speed = !m.speeds ? Vector3f::zero
                                                 : Vector3f(m.rotation3D ? value(i, 18) : 0.0F, m.rotation3D ? value(i, 19) : 0.0F, value(i, 20));
                EXPECT_EQ(speed, o.angularVelocity);
                EXPECT_EQ(m.size3D ? Vector3f(value(i, 21), value(i, 22), value(i, 23)) : Vector3f(value(i, 21), value(i, 21), value(i, 21)),
                          o.startSize);
                EXPECT_EQ(0, memcmp(&p.color[i], &o.color, sizeof(ColorRGBA32)));
                EXPECT_EQ(uint32_t(1000 + i), o.randomSeed);
                // Bit for bit what the one-record helpers give.
                EXPECT_EQ(RemainingLifetimeFromAge(p.agePercent[i], p.invStartLifetime[i]), o.remainingLifetime);
                EXPECT_EQ(1.0F / p.invStartLifetime[i], o.startLifetime);
                // Runs over both accumulators whatever the mix has, so the default of 0 is checked
                // for the absent ones too.
                for (int a = 0; a < 2; ++a)
                    EXPECT_EQ(a < m.accumulators ? value(i, 28 + a) : 0.0F, o.emitAccumulator[a]);
            }
            const unsigned char* past = reinterpret_cast<const unsigned char*>(out.data() + copied);
            for (size_t b = 0; b < sizeof(ParticleSystemParticle); ++b)
                ASSERT_EQ(0xAB, past[b]) << "byte " << b << " past the last record was written";
        }
    }
}
