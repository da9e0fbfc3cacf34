// The particle system's main settings and run-time state: the consistency
// limits and their order, the clock, particle removal with its death
// sub-emitter records, the old stored forms of the settings, the space
// matrices and the process-wide seed counter.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Testing/FuzzSeedWriter.h"
#include "Testing/LogCapture.h"

namespace
{
    // Compares unequal to everything, itself included, so the tests expect the replacement value
    // and never NaN.
    const float kNaN = std::numeric_limits<float>::quiet_NaN();

    // The settings block as the third form stored it (the fourth's fields,
    // the same order), and as the first: a plain start delay and no scaling mode.
    struct ReadOnlyV3
    {
        static const char* GetTypeString() { return "ParticleSystemReadOnlyState"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(lengthInSec, "lengthInSec");
            transfer.Transfer(startDelay, "startDelay");
            transfer.Transfer(speed, "speed");
            // The names match flags by position: flags[4] is autoRandomSeed. Reordering one
            // without the other would store values under the wrong names.
            const char* const names[5] = {"looping", "prewarm", "playOnAwake", "moveWithTransform", "autoRandomSeed"};
            for (int i = 0; i < 5; ++i)
                transfer.Transfer(flags[i], names[i]);
            // The padding comes after the last bool and before the four-byte fields. ReadOnlyV1
            // aligns at the same place.
            transfer.Align();
            transfer.Transfer(scalingMode, "scalingMode");
            transfer.Transfer(randomSeed, "randomSeed");
        }
        float lengthInSec = 2.0F;
        MinMaxCurve startDelay{0.0F};
        float speed = 1.0F;
        // The stored autoRandomSeed is false, so a true value after reading can come only from the
        // rule that derives it from the seed.
        bool flags[5] = {true, false, true, true, false};
        int32_t scalingMode = 0;
        int32_t randomSeed = 0;
    };
    struct ReadOnlyV1
    {
        static const char* GetTypeString() { return "ParticleSystemReadOnlyState"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(lengthInSec, "lengthInSec");
            transfer.Transfer(startDelay, "startDelay");
            transfer.Transfer(speed, "speed");
            transfer.Transfer(looping, "looping");
            transfer.Transfer(prewarm, "prewarm");
            transfer.Transfer(playOnAwake, "playOnAwake");
            transfer.Transfer(moveWithTransform, "moveWithTransform");
            transfer.Transfer(autoRandomSeed, "autoRandomSeed");
            transfer.Align();
            transfer.Transfer(randomSeed, "randomSeed");
        }
        float lengthInSec = 2.0F;
        // A bare float where the later form has a MinMaxCurve; reading it has to turn 1.25 into a
        // constant curve.
        float startDelay = 1.25F;
        float speed = 1.0F;
        bool looping = false, prewarm = false, playOnAwake = true, moveWithTransform = true, autoRandomSeed = false;
        // Not zero, so the seed rule must leave autoRandomSeed off for this form.
        int32_t randomSeed = 7;
    };

    // A storage of count particles whose x position is their index.
    void FillIndexed(ParticleSystemParticles& p, size_t count)
    {
        p.array_resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            p.position.assign(i, Vector3f(float(i), 0.0F, 0.0F));
            p.velocity.assign(i, Vector3f(0.0F, float(i), 0.0F));
            p.animatedVelocity.assign(i, Vector3f::zero);
            // A second mark of identity besides the position: a particle moved to another slot
            // must bring its seed along, 102 for particle 2.
            p.randomSeed[i] = uint32_t(100 + i);
        }
    }
}

// The rows cover a length below and above its limits, negative delay and speed, and non-finite
// values. The last row shows that infinities are replaced rather than clamped: a length of minus
// infinity becomes the default 5, not the minimum 0.1.
TEST(ParticleSystemState, ConsistencyClampsInOrderAndReplacesNonFiniteValues)
{
    struct Case { float length, delay, speed, expectLength, expectDelay, expectSpeed; };
    const Case cases[] = {
        {0.0F, 0.0F, 1.0F, 0.1F, 0.0F, 1.0F},
        {1e9F, 0.0F, 1.0F, 100000.0F, 0.0F, 1.0F},
        {3.0F, -2.0F, -3.0F, 3.0F, 0.0F, 0.0F},
        {kNaN, kNaN, kNaN, 5.0F, 0.0F, 1.0F},
        {-std::numeric_limits<float>::infinity(), 2.0F, std::numeric_limits<float>::infinity(), 5.0F, 2.0F, 1.0F},
    };
    for (const Case& c : cases)
    {
        ParticleSystemReadOnlyState ro;
        ro.lengthInSec = c.length;
        ro.startDelay.SetScalar(c.delay);
        ro.speed = c.speed;
        // A looping system that prewarms has its delay cleared. With looping off, the delay seen
        // below is the result of the clamp alone.
        ro.looping = false;
        ro.CheckConsistency();
        EXPECT_EQ(c.expectLength, ro.lengthInSec) << c.length;
        EXPECT_EQ(c.expectDelay, ro.startDelay.GetScalar()) << c.delay;
        EXPECT_EQ(c.expectSpeed, ro.speed) << c.speed;
    }
}

TEST(ParticleSystemState, ANonFiniteSettingIsReportedOncePerCheck)
{
    LogCapture log;
    ParticleSystemReadOnlyState finite;
    // Finite but far too long, so it is clamped to the limit without a message.
    finite.lengthInSec = 1e9F;
    finite.CheckConsistency();
    EXPECT_EQ(0u, log.Count("not a finite number")) << "clamping a finite value is silent";
    ParticleSystemReadOnlyState damaged;
    // Two damaged settings in one block must still give one message, since the report is made per
    // check and not per field.
    damaged.lengthInSec = kNaN;
    damaged.speed = kNaN;
    damaged.CheckConsistency();
    EXPECT_EQ(1u, log.Count("ParticleSystem: a stored setting that is not a finite number was replaced by its default"));
    // A module's check reports in the same way, with its own name in front of the message.
    EmissionModule emission;
    emission.data.rate.SetScalar(std::numeric_limits<float>::infinity());
    emission.CheckConsistency();
    EXPECT_EQ(1u, log.Count("EmissionModule: a stored setting"));
}

TEST(ParticleSystemState, OnlyLoopingSystemsPrewarmAndThenWithoutDelay)
{
    ParticleSystemReadOnlyState looping;
    looping.prewarm = true;
    // Starts from two constants to show that prewarming resets the delay's state to a plain scalar
    // as well as its value to 0.
    looping.startDelay.SetState(kMMCTwoConstants);
    looping.startDelay.SetScalar(2.0F);
    looping.CheckConsistency();
    EXPECT_TRUE(looping.prewarm);
    EXPECT_EQ(kMMCScalar, looping.startDelay.GetState());
    EXPECT_EQ(0.0F, looping.startDelay.GetScalar());

    ParticleSystemReadOnlyState once;
    // Fixes the order of the two rules. Prewarm has to be dropped for a non-looping system before
    // prewarm gets to clear the delay; the other way round, the delay of 2 would be lost.
    once.looping = false;
    once.prewarm = true;
    once.startDelay.SetScalar(2.0F);
    once.CheckConsistency();
    EXPECT_FALSE(once.prewarm);
    EXPECT_EQ(2.0F, once.startDelay.GetScalar()) << "a non-looping system keeps its delay";
}

TEST(ParticleSystemState, TickWrapsOnceAndNeverPassesTheEndWhenNotLooping)
{
    ParticleSystemReadOnlyState ro;
    ro.lengthInSec = 1.0F;
    ParticleSystemState state;
    state.t = 0.9F;
    // 0.9 + 2.5 is 3.4, and one length of 1 taken off leaves 2.4, where a modulo would leave 0.4.
    // The time can therefore stay beyond the length after a long step, and numLoops rises by one
    // only.
    state.Tick(ro, 2.5F);
    EXPECT_FLOAT_EQ(2.4F, state.t) << "one subtraction, not a modulo";
    EXPECT_EQ(1, state.numLoops);

    ro.looping = false;
    state.t = 0.9F;
    // Without looping, the same step stops exactly at the length. numLoops is still 1 from the
    // looping half, as both halves share the state.
    state.Tick(ro, 2.5F);
    EXPECT_EQ(1.0F, state.t);
    EXPECT_EQ(1, state.numLoops);
}

TEST(ParticleSystemState, TickAgesTheRecordedCommands)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    // The commands live on the stack and the state merely points at them, so the pointer has to be
    // taken back before the state goes away.
    SubEmitterEmitCommand commands[2] = {};
    commands[1].timeAlive = 0.5F;
    state.commands = commands;
    state.commandCount = 2;
    // Every recorded command ages by the step: 0 becomes 0.25 and 0.5 becomes 0.75. These values
    // are exact in binary, so plain equality will do.
    state.Tick(ro, 0.25F);
    EXPECT_EQ(0.25F, commands[0].timeAlive);
    EXPECT_EQ(0.75F, commands[1].timeAlive);
    state.commands = nullptr;  // not the state's to free
    state.commandCount = 0;
}

TEST(ParticleSystemState, KillParticleMovesTheLastIntoTheSlot)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    ParticleSystemParticles p;
    FillIndexed(p, 3);
    size_t count = 3;
    // Particle 2 takes over slot 0 and the count drops to 2, while slot 1 is untouched. A caller
    // that walks the particles must look at the same index again after a kill, because another
    // particle now lives there.
    KillParticle(ro, state, p, 0, count);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(2.0F, p.position.x[0]);
    EXPECT_EQ(102u, p.randomSeed[0]);
    EXPECT_EQ(1.0F, p.position.x[1]);
    // Index 1 is the last of the two live particles, so there is nothing to move into its slot.
    KillParticle(ro, state, p, 1, count);
    EXPECT_EQ(1u, count) << "the last live particle only reduces the count";
    EXPECT_EQ(2.0F, p.position.x[0]);
    KillParticle(ro, state, p, 5, count);
    EXPECT_EQ(1u, count) << "an index past the count kills nothing";
}

TEST(ParticleSystemState, OldFormsReadTheSeedRuleTheDelayAndTheScalingMode)
{
    // In the third form a seed of 0 means an automatic seed and any other value a fixed one.
    struct Case { int32_t seed; bool expectAuto; };
    for (const Case c : {Case{0, true}, Case{12, false}})
    {
        ReadOnlyV3 v3;
        v3.randomSeed = c.seed;
        ParticleSystemReadOnlyState ro;
        // Starts at the opposite of the expected value, so the check passes only if reading really
        // sets the flag.
        ro.autoRandomSeed = !c.expectAuto;
        SafeReadAsVersion(v3, ro, 3);
        EXPECT_EQ(c.expectAuto, ro.autoRandomSeed) << c.seed;
        EXPECT_EQ(uint32_t(c.seed), ro.randomSeed);
        EXPECT_EQ(0, ro.scalingMode);
    }
    // The same record read as version 4. Its seed is 0, so the older rule would turn the flag on;
    // false shows that the rule is not applied to this form.
    ReadOnlyV3 v4;
    ParticleSystemReadOnlyState current;
    current.autoRandomSeed = false;
    SafeReadAsVersion(v4, current, 4);
    EXPECT_FALSE(current.autoRandomSeed) << "the fourth form keeps its own flag";

    // The first form has no scaling mode, so reading it must yield kParticleScalingShape, and its
    // plain delay must arrive as a scalar curve.
    ReadOnlyV1 v1;
    ParticleSystemReadOnlyState old;
    SafeReadAsVersion(v1, old, 1);
    EXPECT_EQ(1.25F, old.startDelay.GetScalar());
    EXPECT_EQ(kMMCScalar, old.startDelay.GetState());
    EXPECT_EQ(int(kParticleScalingShape), old.scalingMode);
    EXPECT_FALSE(old.looping);
    EXPECT_FALSE(old.autoRandomSeed) << "seed 7";
}

TEST(ParticleSystemState, TransformationMatricesFollowTheTwoSpaces)
{
    Matrix4x4f l2w, w2l;
    l2w.SetTranslate(Vector3f(1.0F, 2.0F, 3.0F));
    w2l.SetTranslate(Vector3f(-1.0F, -2.0F, -3.0F));
    struct Case { bool simWorld, moduleWorld, result; const Matrix4x4f* out; const Matrix4x4f* inverse; };
    // When both spaces agree, the answer is false and both matrices are the identity. World
    // simulation with a local module needs local to world, and the reverse case needs world to
    // local.
    const Case cases[] = {
        {false, false, false, &Matrix4x4f::identity, &Matrix4x4f::identity},
        {true, true, false, &Matrix4x4f::identity, &Matrix4x4f::identity},
        {true, false, true, &l2w, &w2l},
        {false, true, true, &w2l, &l2w},
    };
    for (const Case& c : cases)
    {
        const Matrix4x4f* out = nullptr;
        const Matrix4x4f* inverse = nullptr;
        EXPECT_EQ(c.result, GetTransformationMatrices(out, inverse, c.simWorld, c.moduleWorld, l2w, w2l));
        // Addresses are compared, not contents: the functions hand out pointers to the caller's
        // matrices or to the shared identity. The results are usable only as long as the matrices
        // passed in.
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.inverse, inverse);
        const Matrix4x4f* single = nullptr;
        // The variant with one matrix must agree with the pair on both the answer and the forward
        // matrix.
        EXPECT_EQ(c.result, GetTransformationMatrix(single, c.simWorld, c.moduleWorld, l2w, w2l));
        EXPECT_EQ(c.out, single);
    }
}

TEST(ParticleSystemState, GlobalSeedCountsFrom4919)
{
    ResetGlobalRandomSeed();
    // The counter is raised before it is returned, so the first seed after a reset to 4919 is
    // 4920.
    EXPECT_EQ(4920, GetGlobalRandomSeed());
    EXPECT_EQ(4921, GetGlobalRandomSeed());
    // A second reset must repeat the sequence. The counter is shared by the whole process, so
    // seeds drawn elsewhere would otherwise shift these values.
    ResetGlobalRandomSeed();
    EXPECT_EQ(4920, GetGlobalRandomSeed());
}

// Builds by hand a parent state that can record death commands, while the child is a real particle
// system made by the base fixture. The tests call SetUpDeath first, then set the burst data and
// kill particles through KillParticle.
class ParticleSystemStateDeath : public ParticleSystemTest
{
protected:
    // A parent state with one death sub-emitter (child) and a buffer of capacity commands.
    void SetUpDeath(ParticleSystem& child, int capacity)
    {
        m_State.subEmittersDeath = static_cast<ParticleSystemSubEmitterData*>(
            KORVI_MALLOC_ALIGNED(kMemTempAlloc, sizeof(ParticleSystemSubEmitterData), 16));
        // The memory comes raw from the allocator, so the one element has to be constructed in
        // place before Init is called on it.
        new (m_State.subEmittersDeath) ParticleSystemSubEmitterData();
        m_State.numDeathSubEmitters = 1;
        m_State.subEmittersDeath[0].Init(&child);
        m_State.commands = static_cast<SubEmitterEmitCommand*>(
            KORVI_MALLOC_ALIGNED(kMemTempAlloc, size_t(capacity) * sizeof(SubEmitterEmitCommand), 16));
        m_State.commandCapacity = capacity;
        // An offset of 10 along x lets a test tell a world-space position from a local one.
        m_State.localToWorld.SetTranslate(Vector3f(10.0F, 0.0F, 0.0F));
    }
    void TearDown() override
    {
        // The state is cleared before the base fixture's own tear-down runs.
        m_State.ClearSubEmitterCommandBuffer();
        ParticleSystemTest::TearDown();
    }
    ParticleSystemReadOnlyState m_ReadOnly;
    ParticleSystemState m_State;
};

TEST_F(ParticleSystemStateDeath, DeathSubEmittersRecordOnlyWithABurst)
{
    ParticleSystem& child = Make("Child");
    SetUpDeath(child, 8);
    // Init, called in SetUpDeath, marks the child as a sub-emitter and stops its own emission.
    EXPECT_TRUE(child.GetState().isSubEmitter);
    EXPECT_TRUE(child.GetState().stopEmitting);
    ParticleSystemParticles p;
    FillIndexed(p, 3);
    size_t count = 3;
    // The particle dies, but without a burst its death gives the child nothing to emit. Two
    // particles are left for the second kill.
    KillParticle(m_ReadOnly, m_State, p, 1, count);
    EXPECT_EQ(0, m_State.commandCount) << "no burst: nothing recorded";

    m_State.subEmittersDeath[0].emissionData.burstCount = 1;
    // Equal minimum and maximum leave no room for a random choice, so the command must ask for
    // exactly 5 particles.
    m_State.subEmittersDeath[0].emissionData.burstParticleCount[0] = 5;
    m_State.subEmittersDeath[0].emissionData.burstParticleCountMax[0] = 5;
    KillParticle(m_ReadOnly, m_State, p, 0, count);
    ASSERT_EQ(1, m_State.commandCount);
    const SubEmitterEmitCommand& c = m_State.commands[0];
    EXPECT_EQ(5u, c.particlesToEmit);
    EXPECT_EQ(0u, c.rateParticles);
    EXPECT_EQ(int(kParticleSystemSubTypeDeath), c.subEmitterType);
    EXPECT_EQ(0, c.subEmitterIndex);
    EXPECT_EQ(Vector3f(10.0F, 0.0F, 0.0F), c.position) << "particle 0 at the origin, moved to world space";
    EXPECT_EQ(0.0001F, c.time);
    EXPECT_EQ(0.0001F, c.deltaTime);
    EXPECT_EQ(0.0F, c.timeAlive);
}

TEST_F(ParticleSystemStateDeath, AFullBufferDropsCountsAndLogsOnce)
{
    ParticleSystem& child = Make("Child");
    SetUpDeath(child, 1);
    m_State.subEmittersDeath[0].emissionData.burstCount = 1;
    ParticleSystemParticles p;
    FillIndexed(p, 4);
    size_t count = 4;
    LogCapture log;
    // Ends because each kill lowers the count. The first of the four deaths fills the only slot,
    // and the other three are counted as dropped but share one log message.
    while (count > 0)
        KillParticle(m_ReadOnly, m_State, p, 0, count);
    EXPECT_EQ(1, m_State.commandCount);
    EXPECT_EQ(3u, m_State.droppedSubEmitterCommands);
    EXPECT_EQ(1u, log.Count("are dropped"));
}

// The module fuzz target's seeds: each record's current form as the writer
// stores it, for the streamed and the safe reader, and the older forms the
// safe reader takes (first byte as in fuzz/ParticleModulesFuzzer.cpp).
TEST(ParticleSystemState, DISABLED_WritesTheModuleFuzzSeeds)
{
    // DISABLED_ keeps googletest from running this by default, since it writes seed files instead
    // of testing behaviour. The states set here make the stored records differ from plain
    // defaults.
    MinMaxCurve curve(2.0F);
    curve.SetState(kMMCCurve);
    MinMaxGradient gradient;
    gradient.minMaxState = kMMGRandomBetweenTwoColors;
    EmissionModule emission;
    emission.data.burstCount = 2;
    InitialModule initial;
    ShapeModule shape;
    ParticleSystemReadOnlyState readOnly;
    // An entry's position is its record number in the seed's first byte, so this array, names and
    // the loop's bound of 6 must change together.
    WrittenForm forms[] = {WrittenForm(curve), WrittenForm(gradient), WrittenForm(emission), WrittenForm(initial), WrittenForm(shape),
                           WrittenForm(readOnly)};
    const char* const names[] = {"curve", "gradient", "emission", "initial", "shape", "settings"};
    for (uint8_t r = 0; r < 6; ++r)
    {
        // The low bits hold the record number, and the bit of value 16 selects the safe reader:
        // settings are 5 when streamed and 21 when read safely.
        const uint8_t streamed = r, safe = uint8_t(r | 16);
        ASSERT_TRUE(WriteFuzzSeed("ParticleModulesFuzzer", names[r], forms[r].bytes.data(), forms[r].bytes.size(), &streamed, 1));
        ASSERT_TRUE(WriteFuzzSeed("ParticleModulesFuzzer", (std::string(names[r]) + "-safe").c_str(), forms[r].bytes.data(),
                                  forms[r].bytes.size(), &safe, 1));
    }
    struct Old { uint8_t record, version; const char* name; };
    for (const Old o : {Old{1, 1, "gradient-v1"}, Old{4, 1, "shape-v1"}, Old{5, 1, "settings-v1"}, Old{5, 3, "settings-v3"}})
    {
        // The version sits above the reader bit: record 5 in version 3 gives 5 + 16 + 96 = 117.
        // Three bits are left for it, so a version above 7 would not fit in the byte.
        const uint8_t mode = uint8_t(o.record | 16 | (o.version << 5));
        ASSERT_TRUE(WriteFuzzSeed("ParticleModulesFuzzer", o.name, forms[o.record].bytes.data(), forms[o.record].bytes.size(), &mode, 1));
    }
}
