// The legacy emitter: the capacity it reserves from its settings, how many
// particles it emits per frame, its two simulation spaces, the particle
// limit on every path, script reads and writes, and the frame driver that
// survives emitters destroyed during the walk. Emitters are ellipsoid
// emitters of a point on game objects made in code; the frame delta is the
// test's own.
#include <cmath>
#include <limits>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticlesLegacy/ParticlesLegacyScriptBindings.h"
#include "Runtime/ParticlesLegacy/ParticlesLegacyTestSupport.h"
#include "Testing/LogCapture.h"

using ParticlesLegacyEmitterTest = ParticlesLegacyTest;

TEST_F(ParticlesLegacyEmitterTest, CapacityFollowsRateTimesEnergyAndStaysWithinTheLimit)
{
    struct Case { float rate, energy; bool oneShot; unsigned capacity; };
    // In the two cases at the limit 16250 + 0.99999994 rounds to 16251 as a float, one more than
    // the particle limit, while the burst of 16250.5 is cut to 16250. The table expects that
    // difference between the two modes.
    const Case cases[] = {
        {10.0F, 1.0F, false, 11},       // a whole product rounds up past itself
        {10.4F, 1.0F, false, 11},
        {0.5F, 1.0F, false, 1},
        {0.0F, 3.0F, false, 0},
        {20000.0F, 1.0F, false, 16251},
        {1e30F, 1e30F, false, 16251},   // the product is infinite
        {20.4F, 1.0F, true, 20},        // one-shot: the burst, rounded
        {1e9F, 1.0F, true, 16250},
    };
    EllipsoidParticleEmitter& e = MakeEmitter();
    for (const Case& c : cases)
    {
        e.SetMaxEmission(c.rate);
        e.SetMaxEnergy(c.energy);
        e.oneShot = c.oneShot;
        EXPECT_EQ(c.capacity, e.CalculateWantedCapacity()) << c.rate << " x " << c.energy << (c.oneShot ? " one-shot" : "");
    }
}

TEST_F(ParticlesLegacyEmitterTest, RateTenAtSixteenMillisecondsEmitsOneEverySixthOrSeventhFrame)
{
    // Each frame adds 0.16 of a particle. The first appears in the seventh frame and the next six
    // frames later, when the carried 0.12 has grown to 1.08. The capacity of 1001 does not hold
    // the rate back.
    EllipsoidParticleEmitter& e = MakeEmitter("Emitter", 10.0F, 100.0F);
    std::vector<int> emittingFrames;
    int before = 0;
    for (int frame = 0; frame < 40; ++frame)
    {
        Frame(0.016F);
        if (e.GetParticleCount() != before)
        {
            EXPECT_EQ(before + 1, e.GetParticleCount()) << "one at a time, frame " << frame;
            emittingFrames.push_back(frame);
        }
        before = e.GetParticleCount();
    }
    // 40 frames of 0.16 make 6.4 particles, so at least five emissions leave enough gaps to judge.
    ASSERT_GE(emittingFrames.size(), 5u);
    for (size_t i = 1; i < emittingFrames.size(); ++i)
    {
        const int gap = emittingFrames[i] - emittingFrames[i - 1];
        EXPECT_TRUE(gap == 6 || gap == 7) << "gap " << gap;
    }
}

TEST_F(ParticlesLegacyEmitterTest, NewParticlesHaveTheirLifePlusTheFrameAndAMillisecond)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Emitter", 100.0F, 2.0F);
    // 100 per second over 0.05 s gives five particles, well below the capacity of 201.
    Frame(0.05F);
    ASSERT_EQ(5, e.GetParticleCount());
    for (const Particle& p : e.GetParticles())
    {
        EXPECT_FLOAT_EQ(2.0F, p.startEnergy);
        EXPECT_FLOAT_EQ(2.0F + 0.05F + 0.001F, p.energy) << "no animator ages them";
    }
}

TEST_F(ParticlesLegacyEmitterTest, AOneShotBurstIsEmittedOnlyAfterThePreviousDied)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Burst", 20.4F, 0.1F);
    e.oneShot = true;
    AddComponents(e.GetGameObject(), "ParticleAnimator", nullptr);
    Frame(0.02F);
    EXPECT_EQ(20, e.GetParticleCount());
    // 20.4 + 0.5 is cut to 20, so the reserved memory matches the burst exactly.
    EXPECT_EQ(20u, e.GetParticles().capacity());
    Frame(0.02F);
    EXPECT_EQ(20, e.GetParticleCount()) << "nothing while the burst lives";
    // Born with 0.121, the particles have 0.081 left after two frames. Four more leave 0.001 and
    // the fifth kills them, so all five passes are needed. Emission comes before ageing, so the
    // emitter is still empty when the last pass ends.
    for (int i = 0; i < 5 && e.GetParticleCount() > 0; ++i)
        Frame(0.02F);
    EXPECT_EQ(0, e.GetParticleCount()) << "the animator removed them after 0.1 s";
    Frame(0.02F);
    EXPECT_EQ(20, e.GetParticleCount()) << "then the next burst";
}

TEST_F(ParticlesLegacyEmitterTest, LocalSimulationIgnoresTheEmittersMovement)
{
    EllipsoidParticleEmitter& world = MakeEmitter("World", 100.0F, 10.0F);
    EllipsoidParticleEmitter& local = MakeEmitter("Local", 100.0F, 10.0F);
    local.useWorldSpace = false;
    // A scale of 1 instead of the default 0.05 makes the inherited velocity equal to the emitter's
    // own speed.
    world.emitterVelocityScale = local.emitterVelocityScale = 1.0F;
    for (int frame = 0; frame < 3; ++frame)
    {
        // The objects move before the frame runs, so the update sees a step of one unit from the
        // second frame on.
        for (EllipsoidParticleEmitter* e : {&world, &local})
            e->GetGameObject().GetComponentTransform().SetPosition(Vector3f(float(frame), 0.0F, 0.0F));
        Frame(0.1F);
    }
    EXPECT_EQ(Vector3f::zero, local.previousEmitterPosition);
    for (const Particle& p : local.GetParticles())
        EXPECT_EQ(Vector3f::zero, p.velocity);
    // The last particle belongs to the third frame, in which the emitter went from x = 1 to x = 2.
    // Particles of the first frame would show no speed.
    const Particle& last = world.GetParticles()[world.GetParticles().size() - 1];
    EXPECT_NEAR(10.0F, last.velocity.x, 1e-4F) << "1 unit in 0.1 s, times the scale";
}

TEST_F(ParticlesLegacyEmitterTest, NoPathPassesTheParticleLimit)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Full", 1e9F, 1e9F);
    // The capacity is 16251 and the rate is held to it, so one second asks for 16251 particles. It
    // is Emit that cuts this to 16250.
    Frame(1.0F);
    EXPECT_EQ(int(kMaxLegacyParticles), e.GetParticleCount()) << "rate emission";
    // The two overloads have separate limit checks: this one finds no room for growth, the next
    // one refuses a single particle.
    e.Emit(100u, 1.0F);
    e.Emit(Vector3f::zero, Vector3f::zero, 1.0F, 1.0F, ColorRGBA32(0, 0, 0, 0), 0.0F, 0.0F);
    EXPECT_EQ(int(kMaxLegacyParticles), e.GetParticleCount()) << "explicit emission";
}

TEST_F(ParticlesLegacyEmitterTest, TinyOrBrokenFrameTimesUpdateNothing)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Emitter", 1000.0F, 1.0F);
    Frame(0.00009F);
    EXPECT_EQ(0, e.GetParticleCount()) << "below 0.0001 s";
    ScriptingExceptionRecord exception;
    // Each value is one that a simple test for short frames could miss: NaN fails every ordered
    // comparison and infinity is large enough to pass.
    for (float dt : {-1.0F, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        ParticlesLegacyScriptBindings::Simulate(e, dt, exception);
        EXPECT_EQ(0, e.GetParticleCount()) << dt;
    }
    ParticlesLegacyScriptBindings::Simulate(e, 0.01F, exception);
    // Exactly 10, from 1000 * 0.01, also shows that the refused calls left no fraction behind.
    EXPECT_EQ(10, e.GetParticleCount());
}

TEST_F(ParticlesLegacyEmitterTest, ScriptEmissionOfNoneOrFewerDoesNothing)
{
    EllipsoidParticleEmitter& e = MakeEmitter();
    ScriptingExceptionRecord exception;
    // The smallest int is written as a difference because 2147483648 alone does not fit an int.
    // Converted to unsigned, a negative count would turn into a huge one and fill the emitter.
    for (int count : {0, -1, -2147483647 - 1})
        ParticlesLegacyScriptBindings::Emit2(e, count, exception);
    EXPECT_EQ(0, e.GetParticleCount());
    ParticlesLegacyScriptBindings::Emit2(e, 3, exception);
    EXPECT_EQ(3, e.GetParticleCount());
}

TEST_F(ParticlesLegacyEmitterTest, ScriptEmissionConvertsColoursAndDegrees)
{
    EllipsoidParticleEmitter& e = MakeEmitter();
    // The red and green values lie outside 0 to 1 on purpose: 1.5 must be held to 255 and -0.2 to
    // 0. Blue lands on 127.5 and is expected to round up to 128.
    MonoInternalEmitParticleArguments args = {Vector3f(1, 2, 3), Vector3f(0, 1, 0), 0.5F, 2.0F, {1.5F, -0.2F, 0.5F, 1.0F}, 180.0F, -90.0F};
    ScriptingExceptionRecord exception;
    ParticlesLegacyScriptBindings::Emit3(e, args, exception);
    ASSERT_EQ(1, e.GetParticleCount());
    const Particle& p = e.GetParticles()[0];
    EXPECT_EQ(255, p.color.r);
    EXPECT_EQ(0, p.color.g);
    EXPECT_EQ(128, p.color.b);
    // 180 degrees is stored as pi and -90 as minus half of it, so the sign of the spin survives
    // the conversion.
    EXPECT_NEAR(3.14159265F, p.rotation, 1e-5F);
    EXPECT_NEAR(-1.5707963F, p.angularVelocity, 1e-5F);
    EXPECT_FLOAT_EQ(2.0F, p.startEnergy);
    EXPECT_TRUE(e.IsInActiveList());
}

TEST_F(ParticlesLegacyEmitterTest, WritingKeepsLivingParticlesInOrderUpToTheLimit)
{
    EllipsoidParticleEmitter& e = MakeEmitter();
    std::vector<SimpleParticle> in(20000);
    for (size_t i = 0; i < in.size(); ++i)
    {
        std::memset(&in[i], 0, sizeof(SimpleParticle));
        in[i].position = Vector3f(float(i), 0.0F, 0.0F);
        // Even indices live and odd ones are dead, so the packing has to close a gap after every
        // kept particle.
        in[i].energy = i % 2 == 0 ? 1.0F : 0.0F;   // every other one is dead
        in[i].startEnergy = 0.5F;
        in[i].rotation = 90.0F;
        in[i].color = ColorRGBAf(1.0F, 0.0F, 0.5F, 2.0F);
    }
    {
        LogCapture log;
        // The cut to 16250 comes before the dead are dropped, so the 3750 inputs past it do not
        // take the places that become free.
        e.WriteParticles(in.data(), int(in.size()));
        EXPECT_EQ(1u, log.Count("You are assigning more than 16250 particles"));
    }
    ASSERT_EQ(16250 / 2, e.GetParticleCount()) << "the first 16250, of which half live";
    // Input 1 is dead, so the second kept particle is input 2.
    EXPECT_EQ(Vector3f(2.0F, 0.0F, 0.0F), e.GetParticles()[1].position);
    EXPECT_FLOAT_EQ(1.0F, e.GetParticles()[0].startEnergy) << "never below the energy";
    EXPECT_EQ(128, e.GetParticles()[0].color.b);
    EXPECT_EQ(255, e.GetParticles()[0].color.a);

    std::vector<SimpleParticle> out(3);
    // The last three particles end exactly at the array's end, the largest range that is still
    // allowed.
    e.ReadParticles(out.data(), e.GetParticleCount() - 3, 3);
    EXPECT_NEAR(90.0F, out[0].rotation, 1e-3F);
    // Blue went in as 0.5, was stored as 128 and comes back as 128 / 255 = 0.50196, hence the
    // tolerance.
    EXPECT_NEAR(0.5F, out[0].color.b, 0.003F);
    SimpleParticle untouched;
    // A recognisable byte pattern lets the comparison below notice any write to the first element.
    std::memset(&untouched, 0x5A, sizeof(untouched));
    std::vector<SimpleParticle> guard(4, untouched);
    // One range starts before the array; the other starts inside it but runs one particle past the
    // end.
    for (int first : {-1, e.GetParticleCount() - 3})
    {
        LogCapture log;
        e.ReadParticles(guard.data(), first, 4);
        EXPECT_EQ(1u, log.Count("Reading out of bounds particles")) << first;
    }
    EXPECT_EQ(0, std::memcmp(&guard[0], &untouched, sizeof(untouched))) << "nothing copied";

    e.WriteParticles(nullptr, 0);
    EXPECT_EQ(0, e.GetParticleCount()) << "a null array empties the emitter";
}

TEST_F(ParticlesLegacyEmitterTest, SettersStoreNegativeAndNaNAsZero)
{
    EllipsoidParticleEmitter& e = MakeEmitter();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    e.SetMinSize(-1.0F);
    e.SetMaxSize(nan);
    // Negative zero is not greater than zero, so it takes the same path as a negative value.
    e.SetMinEnergy(-0.0F);
    e.SetRndAngularVelocity(-30.0F);
    // Angular velocity is signed, the sign being the direction of the spin, so it is a plain field
    // without a clamping setter.
    e.angularVelocity = -30.0F;
    EXPECT_EQ(0.0F, e.GetMinSize());
    EXPECT_EQ(0.0F, e.GetMaxSize());
    EXPECT_EQ(0.0F, e.GetMinEnergy());
    EXPECT_EQ(0.0F, e.GetRndAngularVelocity());
    EXPECT_EQ(-30.0F, e.angularVelocity) << "not clamped";
}

TEST_F(ParticlesLegacyEmitterTest, TheActiveListFollowsActivationAndEmission)
{
    EllipsoidParticleEmitter& e = MakeEmitter();
    EXPECT_TRUE(e.IsInActiveList());
    e.GetGameObject().Deactivate();
    EXPECT_FALSE(e.IsInActiveList());
    EXPECT_FALSE(e.GetPrivateInfo().hadEverEmitted);
    e.GetGameObject().Activate();
    EXPECT_TRUE(e.IsInActiveList());
    // SetEnabled changes only a flag that UpdateParticleSystem reads. The list follows the active
    // state of the game object, which is why the emitter remains in it.
    e.SetEnabled(false);
    Frame(1.0F);
    EXPECT_EQ(0, e.GetParticleCount()) << "disabled emitters stay listed and do nothing";
    EXPECT_TRUE(e.IsInActiveList());
}
