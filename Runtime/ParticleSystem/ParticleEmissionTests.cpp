// Emission: the rate over time and distance with the carried fraction, the
// wrapped step, the one draw of every call, bursts at the edges of a step and
// of the cycle, the limits applied after a read (the first stored form
// included), saturation of huge counts, and the count of a system played
// through its whole update for two seconds.
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"

namespace
{
    // The total covers rate and burst particles together and fromRate the rate's share alone, so
    // the difference between them is what the bursts gave.
    struct EmitResult
    {
        uint32_t total, fromRate;
    };

    // Runs one step of Emit between two cycle times; an end below the start means that the step
    // passed the cycle's end at length. The rate over time works from those two times, since it
    // emits even with the default dt of 0, while the distance test also passes velocity and dt.
    // The state and the generator come in by reference, so the carried fraction and the random
    // sequence go on from call to call.
    EmitResult EmitOnce(ParticleSystemEmissionState& state, Rand& rand, const ParticleSystemEmissionData& data, float from, float to,
                        float length = 5.0F, const Vector3f& velocity = Vector3f::zero, float dt = 0.0F)
    {
        EmitResult r = {};
        EmissionModule::Emit(state, r.total, r.fromRate, rand, data, velocity, from, to, dt, length);
        return r;
    }

    // With a rate of 0 the burst is the only source, so the total is the burst's own count. Equal
    // lo and hi give a fixed count.
    ParticleSystemEmissionData OneBurst(float time, int lo, int hi)
    {
        ParticleSystemEmissionData data;
        data.rate.SetScalar(0.0F);
        data.burstCount = 1;
        data.burstTime[0] = time;
        data.burstParticleCount[0] = lo;
        data.burstParticleCountMax[0] = hi;
        return data;
    }

    // The module's form before the maximum counts existed.
    struct EmissionModuleV1
    {
        static const char* GetTypeString() { return "EmissionModule"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(enabled, "enabled");
            transfer.Align();
            transfer.Transfer(type, "m_Type");
            transfer.Transfer(rate, "rate");
            const char* const cnt[] = {"cnt0", "cnt1", "cnt2", "cnt3"};
            const char* const time[] = {"time0", "time1", "time2", "time3"};
            // The four counts precede the four times and no maximum is stored, so the reader has
            // to derive the maxima from these counts.
            for (int i = 0; i < 4; ++i)
                transfer.Transfer(counts[i], cnt[i]);
            for (int i = 0; i < 4; ++i)
                transfer.Transfer(times[i], time[i]);
            transfer.Transfer(burstCount, "m_BurstCount");
        }
        bool enabled = true;
        int32_t type = 0;
        MinMaxCurve rate{10.0F};
        int32_t counts[4] = {12, 3, 4, 5};
        float times[4] = {0.5F, 1.0F, 1.5F, 2.0F};
        int32_t burstCount = 2;
    };
}

TEST(ParticleEmission, RateCarriesTheFractionToTheNextStep)
{
    ParticleSystemEmissionData data;
    ParticleSystemEmissionState state;
    Rand rand(1);
    // The default rate of 10 over 0.25 s makes 2.5: two particles now, 0.5 carried, and a spacing
    // of 1 / 2.5 = 0.4 of the step.
    EmitResult r = EmitOnce(state, rand, data, 0.0F, 0.25F);
    EXPECT_EQ(2u, r.total);
    EXPECT_EQ(2u, r.fromRate);
    EXPECT_FLOAT_EQ(0.5F, state.toEmitAccumulator);
    EXPECT_FLOAT_EQ(0.4F, state.particleSpacing);
    // The carried 0.5 plus another 2.5 is 3.0. These values are exact in binary, so the
    // accumulator can be compared with 0 without a tolerance.
    r = EmitOnce(state, rand, data, 0.25F, 0.5F);
    EXPECT_EQ(3u, r.total);
    EXPECT_EQ(0.0F, state.toEmitAccumulator);
}

TEST(ParticleEmission, AWrappedStepTakesTheRateAtBothEnds)
{
    // Rate 10·t over the cycle: 10·0.02 over the 0.1 s after the wrap plus 10·1
    // over the 0.1 s before it.
    ParticleSystemEmissionData data;
    // Both keys have slopes of 1, which makes a straight line from 0 to 1 over the normalized
    // cycle; the scalar of 10 then scales it.
    const AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0F, 0.0F, 1.0F, 1.0F), AnimationCurve::Keyframe(1.0F, 1.0F, 1.0F, 1.0F)};
    data.rate.GetMaxCurve().Assign(keys, keys + 2);
    data.rate.SetState(kMMCCurve);
    data.rate.SetScalar(10.0F);
    ParticleSystemEmissionState state;
    Rand rand(1);
    // The end of 0.1 lies below the start of 4.9, so the step wraps at 5. After the wrap the
    // normalized time is 0.1 / 5 = 0.02, a rate of 0.2 and thus 0.02 particles; before it the rate
    // is 10, which gives 1. Of the sum 1.02, one particle is emitted and 0.02 is carried.
    const EmitResult r = EmitOnce(state, rand, data, 4.9F, 0.1F);
    EXPECT_EQ(1u, r.total);
    EXPECT_NEAR(0.02F, state.toEmitAccumulator, 1e-5F);
    EXPECT_NEAR(1.0F / 1.02F, state.particleSpacing, 1e-5F);
}

TEST(ParticleEmission, NegativeRatesAndDistanceAtRestEmitNothing)
{
    ParticleSystemEmissionData data;
    data.rate.SetScalar(-5.0F);
    ParticleSystemEmissionState state;
    // A non-zero fraction is set beforehand to tell an accumulator left alone from one that was
    // reduced by the negative rate or reset.
    state.toEmitAccumulator = 0.25F;
    Rand rand(1);
    EXPECT_EQ(0u, EmitOnce(state, rand, data, 0.0F, 1.0F).total);
    EXPECT_EQ(0.25F, state.toEmitAccumulator) << "the carried fraction stays";
    EXPECT_EQ(1.0F, state.particleSpacing);

    data.rate.SetScalar(10.0F);
    data.type = ParticleSystemEmissionData::kEmissionTypeDistance;
    // A fresh state, so that the 0.25 from the first part can't add to the distance counts.
    ParticleSystemEmissionState still;
    EXPECT_EQ(0u, EmitOnce(still, rand, data, 0.0F, 0.02F, 5.0F, Vector3f::zero, 0.02F).total);
    EXPECT_EQ(1.0F, still.particleSpacing);
    // Moving 2 units per second for 0.5 s at 10 per unit: 10 particles.
    EXPECT_EQ(10u, EmitOnce(still, rand, data, 0.0F, 0.5F, 5.0F, Vector3f(0.0F, 2.0F, 0.0F), 0.5F).total);
}

TEST(ParticleEmission, EveryCallDrawsTheRandomFactorFirst)
{
    // A burst of 10..20 draws one more word; without one, each call draws exactly one.
    for (int type : {int(ParticleSystemEmissionData::kEmissionTypeTime), int(ParticleSystemEmissionData::kEmissionTypeDistance)})
    {
        ParticleSystemEmissionData data;
        data.type = type;
        data.rate.SetScalar(0.0F);
        ParticleSystemEmissionState state;
        Rand rand(77);
        ReferenceRand ref(77);
        for (int call = 0; call < 3; ++call)
        {
            // Rate 0, and distance with zero velocity, emit nothing, yet the draw has to happen.
            // If it were skipped when there is nothing to emit, the random values after it would
            // depend on the rate.
            EmitOnce(state, rand, data, 0.1F * call, 0.1F * (call + 1));
            ref.Word();
            // The newest word of both generators is compared after each call, so a missing or
            // extra draw shows at the call that caused it.
            EXPECT_EQ(ref.w[3], rand.w) << type << " " << call;
        }
    }
    ParticleSystemEmissionData burst = OneBurst(0.0F, 10, 20);
    ParticleSystemEmissionState state;
    Rand rand(77);
    ReferenceRand ref(77);
    const uint32_t total = EmitOnce(state, rand, burst, 0.0F, 0.02F).total;
    // Steps over the word used for the random factor; the next one decides the burst, as 10 + word
    // % 10, which lies in 10..19.
    ref.Word();
    EXPECT_EQ(10u + ref.Word() % 10u, total) << "the burst's draw comes after the factor";
}

TEST(ParticleEmission, BurstCountsAreRangedWithTheUpperEndExcluded)
{
    ParticleSystemEmissionState state;
    Rand rand(5);
    ParticleSystemEmissionData fixed = OneBurst(0.0F, 30, 30);
    ParticleSystemEmissionData ranged = OneBurst(0.0F, 10, 20);
    // One flag for each possible count from 10 to 19. With 400 draws from a fixed seed the outcome
    // is repeatable, and an even spread leaves practically no chance of missing a value.
    bool seen[10] = {};
    for (int i = 0; i < 400; ++i)
    {
        EXPECT_EQ(30u, EmitOnce(state, rand, fixed, 0.0F, 0.02F).total);
        const uint32_t n = EmitOnce(state, rand, ranged, 0.0F, 0.02F).total;
        ASSERT_GE(n, 10u);
        ASSERT_LT(n, 20u);
        seen[n - 10] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
}

TEST(ParticleEmission, BurstsFireOnceAtTheEdgesOfStepsAndOfTheCycle)
{
    // A plain step includes its start and excludes its end, so neighbouring steps can't both fire
    // a burst on their shared edge. A wrapped step covers the stretch from its start through the
    // cycle's length, that end included, and then from 0 up to but not including its end.
    struct Case { float burst, from, to; uint32_t expected; const char* what; };
    const Case cases[] = {
        {0.0F, 0.0F, 0.02F, 7, "time 0 in the first step"},
        {0.0F, 0.02F, 0.04F, 0, "not again in the next"},
        {2.0F, 1.98F, 2.0F, 0, "a burst at the step's end waits"},
        {2.0F, 2.0F, 2.02F, 7, "and fires in the step that starts there"},
        {5.0F, 4.98F, 5.0F, 0, "the cycle's length: not before the wrap"},
        {5.0F, 5.0F, 0.02F, 7, "but in the wrapping step"},
        {5.0F, 4.9F, 0.1F, 7, "also when the wrap passes it"},
        {0.05F, 4.9F, 0.1F, 7, "after the wrap"},
        {4.95F, 4.9F, 0.1F, 7, "before the wrap"},
        {0.1F, 4.9F, 0.1F, 0, "at the wrapped step's end"},
    };
    for (const Case& c : cases)
    {
        // State and generator are new for each case, so no case depends on the ones before it.
        ParticleSystemEmissionState state;
        Rand rand(1);
        EXPECT_EQ(c.expected, EmitOnce(state, rand, OneBurst(c.burst, 7, 7), c.from, c.to).total) << c.what;
    }
}

TEST(ParticleEmission, ConsistencyLimitsTheBursts)
{
    // The first five fields are the input and the last four the values expected after the limits.
    // Only slot 0 is filled and checked.
    struct Case { int32_t count; int32_t lo, hi; float rate, time; int32_t expectCount, expectLo, expectHi; float expectRate, expectTime; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {200, 5, 3, 10.0F, 1.0F, 4, 5, 5, 10.0F, 1.0F},
        {-3, 5, 3, -1.0F, 1.0F, 0, 5, 3, 0.0F, 1.0F},  // no burst in use: its slots are left
        {1, INT_MIN, INT_MAX, nan, -2.0F, 1, 0, INT_MAX, 0.0F, 0.0F},
        {1, -4, -9, 1.0F, nan, 1, 0, 0, 1.0F, 0.0F},
    };
    for (const Case& c : cases)
    {
        EmissionModule m;
        m.data.burstCount = c.count;
        m.data.burstParticleCount[0] = c.lo;
        m.data.burstParticleCountMax[0] = c.hi;
        m.data.burstTime[0] = c.time;
        m.data.rate.SetScalar(c.rate);
        // The minimum is raised to 0 first and the maximum then to at least the minimum: 5..3
        // becomes 5..5, and -4..-9 becomes 0..0. NaN ends as 0 for both the rate and the time.
        m.CheckConsistency();
        EXPECT_EQ(c.expectCount, m.data.burstCount) << c.count;
        EXPECT_EQ(c.expectLo, m.data.burstParticleCount[0]) << c.lo;
        EXPECT_EQ(c.expectHi, m.data.burstParticleCountMax[0]) << c.hi;
        EXPECT_EQ(c.expectRate, m.data.rate.GetScalar());
        EXPECT_EQ(c.expectTime, m.data.burstTime[0]);
    }
    // The widest range left by the limits draws without overflow.
    EmissionModule wide;
    wide.data = OneBurst(0.0F, INT_MIN, INT_MAX);
    // Unlimited, the span from INT_MIN to INT_MAX would not fit an int. With the minimum raised to
    // 0 the span is INT_MAX, which does.
    wide.CheckConsistency();
    ParticleSystemEmissionState state;
    Rand rand(3);
    const uint32_t n = EmitOnce(state, rand, wide.data, 0.0F, 0.1F).total;
    // The upper end is excluded, so the largest possible draw is INT_MAX - 1.
    EXPECT_LT(n, uint32_t(INT_MAX));
}

TEST(ParticleEmission, HugeCountsSaturate)
{
    ParticleSystemEmissionData data;
    data.rate.SetScalar(1e30F);
    data.burstCount = 1;
    data.burstParticleCount[0] = data.burstParticleCountMax[0] = 1000;
    ParticleSystemEmissionState state;
    Rand rand(1);
    // The rate alone asks for 1e30 particles, far beyond an int, so the count has to be limited
    // before it is converted; such a conversion is undefined in C++.
    const EmitResult r = EmitOnce(state, rand, data, 0.0F, 1.0F);
    EXPECT_EQ(uint32_t(INT_MAX), r.fromRate);
    EXPECT_EQ(uint32_t(INT_MAX), r.total) << "bursts on top stay within the limit";
    // A saturated step drops its remainder; carried over, it would keep later steps at the limit
    // as well.
    EXPECT_EQ(0.0F, state.toEmitAccumulator);
}

TEST(ParticleEmission, TheFirstFormReadsOneCountPerBurst)
{
    EmissionModuleV1 v1;
    EmissionModule read;
    SafeReadAsVersion(v1, read, 1);
    EXPECT_EQ(12, read.data.burstParticleCount[0]);
    EXPECT_EQ(12, read.data.burstParticleCountMax[0]);
    // The second slot shows that the maximum is taken slot by slot, not from the first count.
    EXPECT_EQ(3, read.data.burstParticleCountMax[1]);
    EXPECT_EQ(0.5F, read.data.burstTime[0]);
    EXPECT_EQ(2, read.data.burstCount);

    EmissionModule source;
    // Only the maximum is changed, so copying the slot's count over it, as for the first form,
    // would lose the 44.
    source.data.burstParticleCountMax[2] = 44;
    EmissionModule again;
    SafeReadAsVersion(source, again, 0);
    EXPECT_EQ(44, again.data.burstParticleCountMax[2]) << "the current form keeps its own maxima";
}

class ParticleEmissionPlayed : public ParticleSystemTest
{
};

namespace
{
    // Birth times of the particles a system with this rate and a burst of 30
    // at 0 starts over frames of 0.02 s, replayed with the same float steps.
    std::vector<float> ReplayBirths(float rate, int frames)
    {
        std::vector<float> births(30, 0.0F);
        float t = 0.0F, accumulator = 0.0F;
        for (int frame = 0; frame < frames; ++frame)
        {
            const float t1 = t + 0.02F;
            // The step is t1 - t rather than 0.02, because the difference of two accumulated
            // floats is rounded. Rate 20 gives about 0.4 a frame: 0.4, 0.8, then 1.2, which starts
            // one particle and carries 0.2.
            const float x = rate * (t1 - t) + accumulator;
            const int n = int(x);
            accumulator = x - float(n);
            // Particles of a frame are listed with the time at its end; the system itself spreads
            // them over the step.
            births.insert(births.end(), size_t(n), t1);
            t = t1;
        }
        return births;
    }

    void AddBurst(ParticleSystem& system)
    {
        ParticleSystemEmissionData& data = system.GetEmissionModule().data;
        data.burstCount = 1;
        data.burstTime[0] = 0.0F;
        data.burstParticleCount[0] = data.burstParticleCountMax[0] = 30;
        // Well above the roughly 70 particles of these tests, so the limit on live particles
        // doesn't cut the count.
        system.GetInitialModule().maxNumParticles = 10000;
    }
}

TEST_F(ParticleEmissionPlayed, TwoSecondsAt50HzEmitTheBurstAndTheRate)
{
    // A lifetime of 100 s outlasts the 2 s played, so no particle dies and the live count equals
    // the number of births.
    ParticleSystem& system = Make("Counted", 20.0F, 100.0F);
    AddBurst(system);
    system.Play();
    for (int frame = 0; frame < 100; ++frame)
        Frame();
    EXPECT_EQ(ReplayBirths(20.0F, 100).size(), system.GetParticleCount());
}

TEST_F(ParticleEmissionPlayed, TwoSecondsAt50HzLoseTheDead)
{
    // Lifetime 1.5 s: the burst is gone and the rate particles of the last
    // 1.5 s are alive; one born right at the edge may go either way, since
    // particles of a step start spread over it.
    ParticleSystem& system = Make("Counted", 20.0F, 1.5F);
    AddBurst(system);
    system.Play();
    for (int frame = 0; frame < 100; ++frame)
        Frame();
    size_t alive = 0;
    for (float b : ReplayBirths(20.0F, 100))
        alive += 2.0F - b < 1.5F ? 1 : 0;
    // Births after 0.5 s are still alive at 2 s, about 1.5 * 20 = 30 of them; the 30 of the burst,
    // aged 2 s, are not.
    EXPECT_NEAR(double(alive), double(system.GetParticleCount()), 1.0);
}
