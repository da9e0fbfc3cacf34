// Velocity, force, limit and inherited velocity, and wind: the modules that
// move particles, on particle sets made here and through the component's
// own stages.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Terrain/WindZone.h"

namespace
{
    // +90° about y: x goes to −z, z to +x.
    Matrix4x4f QuarterTurnAboutY()
    {
        // Elements are stored column by column, so m[0..2] is the image of x and m[8..10] the
        // image of z. Setting m[2] = −1 sends (1, 0, 0) to (0, 0, −1), and m[8] = 1 sends (0, 0,
        // 1) to (1, 0, 0).
        Matrix4x4f m = Matrix4x4f::identity;
        m[0] = 0.0F;
        m[2] = -1.0F;
        m[8] = 1.0F;
        m[10] = 0.0F;
        return m;
    }

    // Makes c pick between low and high per particle. Curves are multiplied by the scalar, so high
    // goes into the scalar and the min curve holds the ratio: for 1 and 4 it is 0.25, and 0.25 · 4
    // = 1. high must not be zero. The max curve is left as it is and has to be 1 for the upper end
    // to come out as high.
    void SetBetweenConstants(MinMaxCurve& c, float low, float high)
    {
        c.SetScalar(high);
        SetPolynomialCurveToValue(c.GetMinCurve(), c.polyCurves.min, low / high);
        c.SetState(kMMCTwoConstants);
    }
}

// ---- Velocity over lifetime -----------------------------------------------------

class ParticleVelocity : public ParticleSystemTest
{
};

// The pre-simulation stage has to start animatedVelocity from zero on each call; if it only added,
// the three steps would show 2, 4 and 6. The persistent velocity must stay untouched, because a
// contribution there would be carried into later steps.
TEST_F(ParticleVelocity, AConstantAddsToTheAnimatedVelocityOfEachStepOnly)
{
    ParticleSystem& system = Make();
    // With no start speed the persistent velocity begins at exactly zero, which is what allows the
    // comparison without tolerance below.
    system.GetInitialModule().startSpeed.SetScalar(0.0F);
    system.Emit(5);
    ASSERT_EQ(5u, system.GetParticleCount());
    VelocityModule& v = system.GetVelocityModule();
    v.SetEnabled(true);
    v.y.SetScalar(2.0F);
    ParticleSystemParticles& p = system.GetParticles();
    for (int step = 0; step < 3; ++step)
    {
        ParticleSystem::UpdateModulesPreSimulationIncremental(system, system.GetReadOnlyState(), system.GetState(), p, 0, p.array_size(),
                                                             0.02F);
        for (size_t i = 0; i < p.array_size(); ++i)
        {
            ExpectVectorNear(Vector3f(0.0F, 2.0F, 0.0F), p.animatedVelocity.xyz(i), 0.0F);
            ExpectVectorNear(Vector3f::zero, p.velocity.xyz(i), 0.0F);
        }
    }
}

TEST_F(ParticleVelocity, CurvesInAnotherSpaceAreTurnedIntoTheSimulationsSpace)
{
    // A local (1, 0, 0) on a system turned a quarter about y, simulated in
    // world space, adds local-to-world · (1, 0, 0) = (0, 0, −1); world curves
    // on a local system go through world-to-local.
    struct Case { bool worldSimulation, worldCurves; Vector3f expected; };
    // Only the first two rows mix spaces and need a matrix. The inverse turn sends x to +z, so the
    // opposite signs of the two rows show which matrix was used. In the last two rows curve and
    // simulation space agree and the vector must pass unchanged, although the matrices are still
    // set.
    const Case cases[] = {
        {true, false, Vector3f(0.0F, 0.0F, -1.0F)},
        {false, true, Vector3f(0.0F, 0.0F, 1.0F)},
        {true, true, Vector3f(1.0F, 0.0F, 0.0F)},
        {false, false, Vector3f(1.0F, 0.0F, 0.0F)},
    };
    for (const Case& c : cases)
    {
        ParticleSet set(3);
        set.readOnly.moveWithTransform = !c.worldSimulation;
        set.state.localToWorld = QuarterTurnAboutY();
        // The module reads both matrices from the state, so the inverse is filled in by hand here;
        // the row with world curves on a local system depends on it.
        Matrix4x4f::Invert_General3D(set.state.localToWorld, set.state.worldToLocal);
        VelocityModule v;
        v.inWorldSpace = c.worldCurves;
        v.x.SetScalar(1.0F);
        v.Update(set.readOnly, set.state, set.particles, 0, set.size());
        ExpectVectorNear(c.expected, set.particles.animatedVelocity.xyz(1), 1e-6F);
    }
}

TEST_F(ParticleVelocity, AGroupWithFastFormsIsReadFromTheFastCurvesInModeOne)
{
    // x is constant (state 0) but its stored curve is 3: in a group where
    // y has a curve, mode 1 reads x's fast curve (curve · scalar = 6), not
    // its scalar 2. z in state 3 next to them loses its random mix.
    VelocityModule v;
    v.x.GetMaxCurve() = AnimationCurve();
    // The curve holds 3 and the scalar set next is 2, so the two possible readings of x differ: 2
    // if the scalar is taken alone, 6 if the curve is evaluated and scaled.
    SetPolynomialCurveToValue(v.x.GetMaxCurve(), v.x.polyCurves.max, 3.0F);
    v.x.SetScalar(2.0F);
    v.y.SetState(kMMCCurve);
    v.y.SetScalar(1.0F);
    // z could range from 1 to 4, but the mode is chosen for the three axes together. Since y has
    // no min and max pair to mix, z is evaluated from its max curve and gives 4 for each particle.
    SetBetweenConstants(v.z, 1.0F, 4.0F);
    ASSERT_EQ(kEMOptimized, GetEvalMode(v.x, v.y, v.z));
    ParticleSet set(8);
    v.Update(set.readOnly, set.state, set.particles, 0, set.size());
    for (size_t i = 0; i < set.size(); ++i)
    {
        EXPECT_FLOAT_EQ(6.0F, set.particles.animatedVelocity.x[i]);
        EXPECT_FLOAT_EQ(1.0F, set.particles.animatedVelocity.y[i]);
        EXPECT_FLOAT_EQ(4.0F, set.particles.animatedVelocity.z[i]) << "the max fast curve alone";
    }
    struct ModeCase { int sx, sy, sz; bool optimized; ParticleSystemCurveEvalMode mode; };
    // One mode serves all three axes. All constants give the scalar mode, and states 2 and 3
    // together keep the random mix. A single axis in state 1 drops the group to the plain fast
    // mode, and one axis without a fast form sends the whole group to the slow one.
    const ModeCase modes[] = {
        {0, 0, 0, true, kEMScalar}, {2, 3, 2, true, kEMOptimizedMinMax}, {2, 1, 3, true, kEMOptimized}, {1, 1, 1, false, kEMSlow},
    };
    for (const ModeCase& m : modes)
    {
        VelocityModule g;
        g.x.SetState(m.sx);
        g.y.SetState(m.sy);
        g.z.SetState(m.sz);
        // The flag is cleared on z alone, after the states are set, to show that one axis is
        // enough to decide for the group.
        if (!m.optimized)
            g.z.isOptimized = false;
        EXPECT_EQ(m.mode, GetEvalMode(g.x, g.y, g.z)) << m.sx << m.sy << m.sz;
    }
}

TEST_F(ParticleVelocity, TheClosedFormAddsTheIntegralAndNothingAtBirth)
{
    struct Case { float agePercent; };
    const Case cases[] = {{0.0F}, {25.0F}, {100.0F}};
    for (const Case& c : cases)
    {
        // Each particle lives 2 seconds and has used agePercent of that. The offset is velocity ·
        // lifetime · t: at 25 percent 3 · 2 · 0.25 = 1.5, at the end of life 6, at birth 0.
        ParticleSet set(4, c.agePercent, 2.0F);
        VelocityModule v;
        v.x.SetScalar(3.0F);
        v.UpdateProcedural(set.readOnly, set.state, set.particles);
        const float t = c.agePercent * 0.01F;
        EXPECT_NEAR(3.0F * 2.0F * t, set.particles.position.x[0], 1e-5F) << t;
        // The velocity itself does not depend on age here, so it is 3 even at birth, where the
        // position offset is still zero.
        EXPECT_FLOAT_EQ(3.0F, set.particles.animatedVelocity.x[0]);
    }
}

TEST_F(ParticleVelocity, BindingsReadAndWriteTheScalars)
{
    ParticleSystem& system = Make();
    VelocityModulePropertyBindings b;
    // Row 1 is the y scalar. The write has to leave the curve in its fast form as well, otherwise
    // animating the value would move the whole group to the slow mode.
    b.SetFloatValue(system, 1, 4.5F);
    EXPECT_EQ(4.5F, system.GetVelocityModule().y.GetScalar());
    EXPECT_TRUE(system.GetVelocityModule().y.IsOptimized());
    EXPECT_EQ(4.5F, b.GetFloatValue(system, 1));
    b.SetFloatValue(system, 1, NAN);
    EXPECT_EQ(4.5F, system.GetVelocityModule().y.GetScalar()) << "a value that is not a number writes nothing";
}

// ---- Force over lifetime --------------------------------------------------------

class ParticleForce : public ParticleSystemTest
{
};

// Force goes into the persistent velocity, unlike the velocity module, so the steps add up: −10 ·
// 0.1 = −1 per step, giving −1, −2 and −3. The tolerance covers the rounding of the repeated sum.
TEST_F(ParticleForce, AConstantForceChangesTheVelocityByForceTimesStep)
{
    ParticleSet set(6);
    ForceModule f;
    f.y.SetScalar(-10.0F);
    for (int step = 1; step <= 3; ++step)
    {
        f.Update(set.readOnly, set.state, set.particles, 0, set.size(), 0.1F);
        for (size_t i = 0; i < set.size(); ++i)
            ExpectVectorNear(Vector3f(0.0F, -1.0F * float(step), 0.0F), set.particles.velocity.xyz(i), 1e-5F);
    }
}

TEST_F(ParticleForce, RandomizePerFrameDrawsNewFactorsEachStep)
{
    // The step is 1 second and the force lies between 0 and 10, so each velocity change equals the
    // force drawn. The same particle is updated twice, and only the source of its random factor
    // differs between the two runs.
    for (bool perFrame : {false, true})
    {
        ParticleSet set(1);
        ForceModule f;
        SetBetweenConstants(f.x, 0.0F, 10.0F);
        f.randomizePerFrame = perFrame;
        f.Update(set.readOnly, set.state, set.particles, 0, 1, 1.0F);
        const float first = set.particles.velocity.x[0];
        f.Update(set.readOnly, set.state, set.particles, 0, 1, 1.0F);
        // Velocity accumulates, so the first step's share is subtracted to get what the second
        // step added by itself.
        const float second = set.particles.velocity.x[0] - first;
        if (perFrame)
            EXPECT_NE(first, second);
        else
            EXPECT_FLOAT_EQ(first, second) << "the particle's own factor each step";
    }
}

TEST_F(ParticleForce, TheClosedFormOffsetsByTheDoubleAndSingleIntegrals)
{
    // F · L² · t² / 2 in position and F · L · t in velocity; both paths of
    // the integrals (fast pairs and closed-form curves) agree.
    for (bool fast : {true, false})
    {
        // For example at 30 percent of a 2 second life: position −4 · 4 · 0.09 / 2 = −0.72 and
        // velocity −4 · 2 · 0.3 = −2.4. Lifetime enters the position squared because the curve is
        // integrated twice over normalized age.
        const float L = 2.0F, F = -4.0F;
        for (float agePercent : {0.0F, 30.0F, 80.0F})
        {
            ParticleSet set(2, agePercent, L);
            ForceModule f;
            f.z.SetScalar(F);
            // x carries no force in this test; its flag is cleared only because one axis without a
            // fast form moves all three to the other path, z included.
            if (!fast)
                f.x.isOptimized = false;
            f.UpdateProcedural(set.readOnly, set.state, set.particles);
            const float t = agePercent * 0.01F;
            EXPECT_NEAR(F * L * L * t * t * 0.5F, set.particles.position.z[1], 1e-4F) << agePercent << fast;
            EXPECT_NEAR(F * L * t, set.particles.velocity.z[1], 1e-4F) << agePercent << fast;
        }
    }
    PolynomialCurve curve;
    AnimationCurve constant;
    OptimizedPolynomialCurve unused;
    SetPolynomialCurveToValue(constant, unused, 2.0F);
    // A constant 2 integrated twice is t², which is 1 at the end of the curve. Carried on to 1.5
    // the polynomial would give 2.25, so the expected 1 shows that it is not extended beyond its
    // range.
    ASSERT_TRUE(curve.BuildCurve(constant, 1.0F));
    curve.DoubleIntegrate();
    EXPECT_EQ(1.0F, curve.EvaluateDoubleIntegrated(1.5F)) << "past the last segment";
}

TEST_F(ParticleForce, TheBoundsCoverTheDisplacementOverTheLongestLife)
{
    ForceModule f;
    f.y.SetScalar(-10.0F);
    MinMaxAABB box;
    // With a longest life of 2 seconds the displacement is −10 · 2² / 2 = −20. The upper edge
    // stays at 0 because a particle is at its starting point at birth and the box must cover that
    // too.
    f.CalculateProceduralBounds(box, Matrix4x4f::identity, 2.0F);
    EXPECT_NEAR(-20.0F, box.m_Min.y, 1e-4F);
    EXPECT_NEAR(0.0F, box.m_Max.y, 1e-4F);
    VelocityModule v;
    v.x.SetScalar(3.0F);
    v.inWorldSpace = true;
    // The path along x is 3 · 2 = 6 long, and the quarter turn sends x to −z, so the lower edge
    // appears at z = −6. World-space curves need this turn because the bounds are expressed in the
    // system's local space.
    v.CalculateProceduralBounds(box, QuarterTurnAboutY(), 2.0F);
    EXPECT_NEAR(-6.0F, box.m_Min.z, 1e-4F) << "turned by the matrix given (the system's world-to-local)";
}

TEST_F(ParticleForce, BindingsKeepTheirRowsAndRefuseOthersWithoutSyncing)
{
    ParticleSystem& system = Make();
    ForceModulePropertyBindings b;
    system.GetForceModule().randomizePerFrame = true;
    // Row 3 is the per-frame switch, passed as a float of 1 or 0. Row 4 does not exist and reads
    // as 0 instead of failing.
    EXPECT_EQ(1.0F, b.GetFloatValue(system, 3));
    EXPECT_EQ(0.0F, b.GetFloatValue(system, 4));
    // The flag is raised by hand to act as running update jobs. Unknown rows must leave it raised,
    // as they change nothing the jobs could be reading; a valid write has to wait for the jobs
    // first, since they may be using the same module data.
    gParticleSystemManager->updateJobsPending = true;
    b.SetFloatValue(system, 4, 1.0F);
    b.SetFloatValue(system, -1, 1.0F);
    EXPECT_TRUE(gParticleSystemManager->updateJobsPending) << "an unknown row does not sync";
    b.SetFloatValue(system, 0, 7.0F);
    EXPECT_FALSE(gParticleSystemManager->updateJobsPending) << "a known row completes the jobs first";
    EXPECT_EQ(7.0F, system.GetForceModule().x.GetScalar());
    b.SetFloatValue(system, 3, 0.0F);
    EXPECT_FALSE(system.GetForceModule().randomizePerFrame);
}

TEST_F(ParticleForce, AProceduralSystemFollowsTheClosedFormOverFiftySteps)
{
    ParticleSystem& system = Make("Procedural", 20.0F, 5.0F);
    // Without a shape or start speed the particles begin at the origin at rest, so position and
    // velocity contain the force terms and nothing else.
    system.GetShapeModule().SetEnabled(false);
    system.GetInitialModule().startSpeed.SetScalar(0.0F);
    ForceModule& f = system.GetForceModule();
    f.SetEnabled(true);
    f.y.SetScalar(-10.0F);
    f.x.SetScalar(2.0F);
    // The flag in the state is worked out again after the modules were changed directly, and
    // before Play, so that the updates below use the closed form.
    system.GetState().supportsProcedural = system.DetermineSupportsProcedural();
    ASSERT_TRUE(system.GetState().supportsProcedural);
    system.Play();
    for (int step = 0; step < 50; ++step)
        ParticleSystem::Update(system, 0.02F, false, true, 0);
    const ParticleSystemParticles& p = system.GetParticles();
    ASSERT_GT(p.array_size(), 10u);
    for (size_t i = 0; i < p.array_size(); ++i)
    {
        // agePercent · 0.01 is the fraction of life used, and dividing by the inverse lifetime
        // turns it into seconds: 40 percent of a 5 second life is 0.4 / 0.2 = 2.
        const float age = p.agePercent[i] * 0.01F / p.invStartLifetime[i];
        // Half the force times age squared: −5 in y and 1 in x after one second. Adding the force
        // and then moving in 50 steps of 0.02 would reach −5.1 in y, far outside the tolerance, so
        // this tells the closed form from stepping.
        EXPECT_NEAR(-5.0F * age * age, p.position.y[i], 1e-4F) << i;
        EXPECT_NEAR(1.0F * age * age, p.position.x[i], 1e-4F) << i;
        EXPECT_NEAR(-10.0F * age, p.velocity.y[i], 1e-4F) << i;
    }
}

// ---- Limit and inherited velocity -----------------------------------------------

class ParticleVelocityLimit : public ParticleSystemTest
{
};

TEST_F(ParticleVelocityLimit, TheSpeedIsPulledTowardTheLimitPerThirtiethOfASecond)
{
    // Speed 10 along (0.6, 0.8, 0) against a limit of 2.
    struct Case { float dampen, dt, speed; };
    // The excess over the limit is 8, and each thirtieth of a second keeps the fraction 1 − dampen
    // of it. With 0.5, one thirtieth leaves 4 (speed 6) and two leave 2 (speed 4). A dampen of 1
    // removes all of it even in half a thirtieth, and 0 removes nothing.
    const Case cases[] = {
        {1.0F, 1.0F / 60.0F, 2.0F}, {1.0F, 0.5F, 2.0F},         {0.0F, 0.5F, 10.0F},
        {0.5F, 1.0F / 30.0F, 6.0F}, {0.5F, 1.0F / 15.0F, 4.0F},
    };
    for (const Case& c : cases)
    {
        ParticleSet set(3);
        set.SetVelocity(Vector3f(6.0F, 8.0F, 0.0F));
        ClampVelocityModule m;
        m.magnitude.SetScalar(2.0F);
        m.dampen = c.dampen;
        m.Update(set.readOnly, set.state, set.particles, 0, set.size(), c.dt);
        const Vector3f v = set.particles.velocity.xyz(2);
        EXPECT_NEAR(c.speed, Magnitude(v), 1e-4F) << c.dampen << " " << c.dt;
        EXPECT_NEAR(4.0F / 3.0F, v.y / v.x, 1e-5F) << "the direction is kept";
    }
}

TEST_F(ParticleVelocityLimit, TheLimitActsOnVelocityPlusAnimatedVelocity)
{
    ParticleSet set(2);
    // Particle 0 moves at 6 + 4 = 10 in total and is limited to 5. The correction is taken from
    // the persistent velocity, which becomes 5 − 6 = −1, although its own 4 was below the limit.
    // Particle 1 has a total of exactly zero, so there is no direction to normalize and its −3
    // must come back unchanged.
    set.particles.animatedVelocity.assign(0, Vector3f(0.0F, 6.0F, 0.0F));
    set.particles.velocity.assign(0, Vector3f(0.0F, 4.0F, 0.0F));
    set.particles.animatedVelocity.assign(1, Vector3f(0.0F, 3.0F, 0.0F));
    set.particles.velocity.assign(1, Vector3f(0.0F, -3.0F, 0.0F));
    ClampVelocityModule m;
    m.magnitude.SetScalar(5.0F);
    m.Update(set.readOnly, set.state, set.particles, 0, 2, 0.02F);
    ExpectVectorNear(Vector3f(0.0F, -1.0F, 0.0F), set.particles.velocity.xyz(0), 1e-5F);
    ExpectVectorNear(Vector3f(0.0F, -3.0F, 0.0F), set.particles.velocity.xyz(1), 0.0F);  // at rest it stays at rest
}

TEST_F(ParticleVelocityLimit, SeparateAxesLimitEachComponent)
{
    for (bool worldSimulation : {false, true})
    {
        ParticleSet set(2);
        set.readOnly.moveWithTransform = !worldSimulation;
        // The components are over, under the negative limit, and inside it. Each is limited by
        // magnitude with its sign kept, so −3 becomes −1, and 0.5 is left alone since the limit is
        // only an upper bound on speed.
        set.SetVelocity(Vector3f(3.0F, -3.0F, 0.5F));
        ClampVelocityModule m;
        m.separateAxis = true;
        m.x.SetScalar(1.0F);
        m.y.SetScalar(1.0F);
        m.z.SetScalar(1.0F);
        m.Update(set.readOnly, set.state, set.particles, 0, 2, 0.02F);
        ExpectVectorNear(Vector3f(1.0F, -1.0F, 0.5F), set.particles.velocity.xyz(1), 1e-6F);
    }
}

TEST_F(ParticleVelocityLimit, StoredLimitsAreClampedAndTheDampenBindingStaysInRange)
{
    ClampVelocityModule m;
    m.dampen = 3.0F;
    m.magnitude.SetScalar(-2.0F);
    // NaN fails every ordered comparison, so clamping by comparison alone does not reliably catch
    // it; it needs its own replacement value.
    m.x.SetScalar(NAN);
    m.CheckConsistency();
    EXPECT_EQ(1.0F, m.dampen);
    EXPECT_EQ(0.0F, m.magnitude.GetScalar());
    EXPECT_EQ(1.0F, m.x.GetScalar()) << "not a number takes the default";
    ParticleSystem& system = Make();
    ClampVelocityModulePropertyBindings b;
    // Row 4 is the dampen. Unclamped, 2 would make the kept fraction 1 − 2 = −1, and raising that
    // to a fractional power for a step of 0.02 seconds gives NaN, which would then spread into the
    // velocities.
    b.SetFloatValue(system, 4, 2.0F);
    EXPECT_EQ(1.0F, system.GetClampVelocityModule().dampen) << "above 1 the per-step power has a negative base";
    b.SetFloatValue(system, 4, 0.25F);
    EXPECT_EQ(0.25F, b.GetFloatValue(system, 4));
}

TEST_F(ParticleVelocityLimit, InheritedVelocityFollowsTheEmitterInWorldSpaceOnly)
{
    struct Case { bool worldSimulation; int mode; Vector3f added; };
    // The share added is 4 · 0.5 = 2, in one case only. In local space particles already move with
    // the emitter, so adding its velocity would count the motion twice. In the initial mode a
    // constant share is given at birth, so the update has nothing left to add.
    const Case cases[] = {
        {true, InheritVelocityModule::kCurrent, Vector3f(2.0F, 0.0F, 0.0F)},
        {false, InheritVelocityModule::kCurrent, Vector3f::zero},
        {false, InheritVelocityModule::kInitial, Vector3f::zero},
        {true, InheritVelocityModule::kInitial, Vector3f::zero},
    };
    for (const Case& c : cases)
    {
        ParticleSet set(3);
        set.readOnly.moveWithTransform = !c.worldSimulation;
        set.state.emitterVelocity = Vector3f(4.0F, 0.0F, 0.0F);
        InheritVelocityModule m;
        m.m_Mode = c.mode;
        m.m_Curve.SetScalar(0.5F);
        for (int step = 0; step < 2; ++step)
        {
            // Update adds to animatedVelocity and is called directly here, without the stage that
            // clears it, so the test does the clearing. Otherwise the second step would show 4
            // instead of 2.
            for (size_t i = 0; i < set.size(); ++i)
                set.particles.animatedVelocity.assign(i, Vector3f::zero);
            m.Update(set.readOnly, set.state, set.particles, 0, set.size());
            ExpectVectorNear(c.added, set.particles.animatedVelocity.xyz(2), 1e-6F);
        }
    }
}

TEST_F(ParticleVelocityLimit, InitialModeAddsTheEmittersShareOnceAtBirth)
{
    ParticleSystem& system = Make();
    system.SetSimulationSpace(1);
    InheritVelocityModule& m = system.GetInheritVelocityModule();
    m.SetEnabled(true);
    m.m_Curve.SetScalar(0.5F);
    ParticleSystemParticles& p = system.GetParticles();
    // The particles are made by hand rather than emitted, so that StartVelocity can be called with
    // a chosen emitter velocity. The velocities are zeroed first because the inherited share is
    // added to what is there.
    p.array_resize(4);
    for (size_t i = 0; i < 4; ++i)
    {
        p.velocity.assign(i, Vector3f::zero);
        p.randomSeed[i] = uint32_t(i);
    }
    ParticleSystem::StartVelocity(system, system.GetReadOnlyState(), p, 0, Vector3f(4.0F, 0.0F, 0.0F), 0.0F, false);
    ExpectVectorNear(Vector3f(2.0F, 0.0F, 0.0F), p.velocity.xyz(3), 1e-6F);
    // A curve keeps the emitter's velocity at birth and scales it each step.
    m.m_Curve.SetState(kMMCCurve);
    // Changing the curve state changes which per-particle arrays are needed. The arrays must be
    // allocated again before StartVelocity, which now has an emitter velocity to store for each
    // particle.
    system.AllocateParticleArrays();
    ASSERT_TRUE(p.usesInitialVelocity);
    ParticleSystem::StartVelocity(system, system.GetReadOnlyState(), p, 0, Vector3f(0.0F, 6.0F, 0.0F), 0.0F, false);
    // The stored velocity is the full 6, not scaled by the curve, because the scaling happens at
    // each later step. The persistent velocity still holds the 2 from the first call: this mode
    // adds nothing to it at birth.
    ExpectVectorNear(Vector3f(0.0F, 6.0F, 0.0F), p.initialVelocity.xyz(1), 0.0F);
    ExpectVectorNear(Vector3f(2.0F, 0.0F, 0.0F), p.velocity.xyz(1), 1e-6F);
    p.array_resize(0);
}

// ---- Wind -----------------------------------------------------------------------

class ParticleWind : public ParticleSystemTest
{
protected:
    // Cache storage owned by the fixture. A set only borrows it through a pointer, so the array
    // has to outlive the set's use of it, and FreeCache must not be called on a set that points
    // here.
    ParticleSystemWindZoneEntry entries[2];
    void UseCache(ParticleSet& set, int count)
    {
        set.state.windCache = entries;
        set.state.windCacheCount = count;
    }
};

TEST_F(ParticleWind, ADirectionalZonePushesAlongItsAxis)
{
    struct Case { float multiplier; Vector3f perStep; };
    const Case cases[] = {{1.0F, Vector3f(0.0F, 0.0F, 1.0F)}, {0.0F, Vector3f::zero}, {-1.0F, Vector3f(0.0F, 0.0F, -1.0F)}};
    for (const Case& c : cases)
    {
        ParticleSet set(3);
        // The fields are position, direction, mode, radius and strength. Strength is exactly 2, so
        // a step of 0.5 adds 2 · 0.5 · multiplier = 1 along z; a negative multiplier reverses the
        // push. The radius of 20 plays no part for a directional zone.
        entries[0] = {Vector3f::zero, Vector3f(0.0F, 0.0F, 1.0F), WindZone::kDirectional, 20.0F, WindZoneStrength(2.0F, 0.0F, 0.5F, 7.0F)};
        UseCache(set, 1);
        ExternalForcesModule m;
        m.multiplier = c.multiplier;
        m.Update(set.readOnly, set.state, set.particles, 0, set.size(), 0.5F);
        ExpectVectorNear(c.perStep, set.particles.velocity.xyz(2), 0.0F);
    }
    EXPECT_EQ(2.0F, WindZoneStrength(2.0F, 0.0F, 0.7F, 123.0F)) << "no pulse: exactly the main strength";
    // With a pulse of 0.5 the factor is 1 + 0.4995, so the result is 2.999 and not 3: the sum is
    // weighted with 0.333 rather than an exact third.
    EXPECT_NEAR(2.0F * (1.0F + 3.0F * 0.333F * 0.5F), WindZoneStrength(2.0F, 0.5F, 0.7F, 0.0F), 1e-6F);
}

TEST_F(ParticleWind, ASphericalZoneFadesTowardItsRadiusAndSkipsBoundsItMisses)
{
    // Particle 0 at the centre, 1 at half the radius, 2 beyond it.
    ParticleSet set(3);
    // The radius is 4 and the strength 1. Particle 1 gets 1 − (2 / 4)² = 0.75, directed toward the
    // centre, hence −0.75 in x. Particle 0 has no direction to the centre and gets nothing.
    // Particle 2 would get a negative fade, 1 − (5 / 4)², and must be cut off instead of pushed
    // outward.
    set.particles.position.assign(0, Vector3f(0.0F, 0.0F, 0.0F));
    set.particles.position.assign(1, Vector3f(2.0F, 0.0F, 0.0F));
    set.particles.position.assign(2, Vector3f(5.0F, 0.0F, 0.0F));
    set.state.bounds = MinMaxAABB(Vector3f(-1.0F, -1.0F, -1.0F), Vector3f(6.0F, 1.0F, 1.0F));
    entries[0] = {Vector3f::zero, Vector3f(0.0F, 0.0F, 1.0F), WindZone::kSpherical, 4.0F, 1.0F};
    UseCache(set, 1);
    ExternalForcesModule m;
    m.Update(set.readOnly, set.state, set.particles, 0, 3, 1.0F);
    ExpectVectorNear(Vector3f::zero, set.particles.velocity.xyz(0), 0.0F);
    ExpectVectorNear(Vector3f(-0.75F, 0.0F, 0.0F), set.particles.velocity.xyz(1), 1e-6F);
    ExpectVectorNear(Vector3f::zero, set.particles.velocity.xyz(2), 0.0F);
    // The same zone beside bounds it does not touch pushes nobody, even a
    // particle inside its sphere.
    set.state.bounds = MinMaxAABB(Vector3f(10.0F, 10.0F, 10.0F), Vector3f(11.0F, 11.0F, 11.0F));
    // Velocity accumulates, so a zone that was not skipped would bring particle 1 to −1.5; staying
    // at −0.75 proves the early rejection by bounds.
    m.Update(set.readOnly, set.state, set.particles, 0, 3, 1.0F);
    ExpectVectorNear(Vector3f(-0.75F, 0.0F, 0.0F), set.particles.velocity.xyz(1), 1e-6F);
    // A zone without radius reaches nobody instead of dividing by zero.
    entries[0].radius = 0.0F;
    // The bounds are put back around the zone so that it is not rejected before its radius is
    // used. Particle 0 sits exactly at the centre, where distance over radius would be 0 / 0.
    set.state.bounds = MinMaxAABB(Vector3f(-1.0F, -1.0F, -1.0F), Vector3f(6.0F, 1.0F, 1.0F));
    m.Update(set.readOnly, set.state, set.particles, 0, 3, 1.0F);
    EXPECT_TRUE(std::isfinite(set.particles.velocity.x[0]));
}

TEST_F(ParticleWind, ALocalSystemMovesItsZonesIntoLocalSpace)
{
    ParticleSet set(2);
    set.state.worldToLocal = QuarterTurnAboutY();
    // Element 12 is the x translation. A direction must be transformed without it: treated as a
    // point, (1, 0, 0) would become (100, 0, −1) and blow the particles far along x.
    set.state.worldToLocal[12] = 100.0F;
    set.state.bounds = MinMaxAABB(Vector3f(-1.0F, -1.0F, -1.0F), Vector3f(1.0F, 1.0F, 1.0F));
    entries[0] = {Vector3f::zero, Vector3f(1.0F, 0.0F, 0.0F), WindZone::kDirectional, 1.0F, 1.0F};
    UseCache(set, 1);
    ExternalForcesModule m;
    m.Update(set.readOnly, set.state, set.particles, 0, 2, 1.0F);
    ExpectVectorNear(Vector3f(0.0F, 0.0F, -1.0F), set.particles.velocity.xyz(0), 1e-6F);  // turned, not moved
}

TEST_F(ParticleWind, EnabledZonesJoinTheManagerAndReachTheCacheInOrder)
{
    GameObject& first = CreateGameObject("Wind A", "Transform", "WindZone", nullptr);
    GameObject& second = CreateGameObject("Wind B", "Transform", "WindZone", nullptr);
    m_Objects.push_back(&first);
    m_Objects.push_back(&second);
    WindZone& a = *first.QueryComponent<WindZone>();
    WindZone& b = *second.QueryComponent<WindZone>();
    a.SetWindMain(3.0F);
    // The strength stored in the cache can depend on the time through the pulse. Without a pulse
    // it is exactly the main value, so it can be compared with 3 whenever the test runs.
    a.SetWindPulseMagnitude(0.0F);
    b.SetMode(WindZone::kSpherical);
    b.SetRadius(7.0F);
    first.GetComponentTransform().SetPosition(Vector3f(1.0F, 2.0F, 3.0F));
    // The manager's list is shared by the whole process, so this also requires that no zone from
    // elsewhere is still enabled.
    ASSERT_EQ(2u, WindManager::GetInstance().GetList().size_slow());
    ParticleSet set(1);
    // Here the module allocates the cache itself, unlike the tests above that lend the fixture's
    // array.
    set.ownsNoWindCache = false;
    ExternalForcesModule m;
    // Allocate has to come first, since Cache writes its entries into the array made here. The
    // entries follow the order in which the zones joined the manager.
    m.Allocate(set.readOnly, set.state);
    m.Cache(set.readOnly, set.state);
    ASSERT_EQ(2, set.state.windCacheCount);
    ExpectVectorNear(Vector3f(1.0F, 2.0F, 3.0F), set.state.windCache[0].position, 0.0F);
    // The object is moved but not rotated, so its wind direction is still the forward axis, +z.
    ExpectVectorNear(Vector3f(0.0F, 0.0F, 1.0F), set.state.windCache[0].direction, 0.0F);
    EXPECT_EQ(3.0F, set.state.windCache[0].strength);
    EXPECT_EQ(int(WindZone::kSpherical), set.state.windCache[1].mode);
    EXPECT_EQ(7.0F, set.state.windCache[1].radius);
    // Freeing also clears the pointer, so the state does not keep an address of released memory.
    ExternalForcesModule::FreeCache(set.state);
    EXPECT_EQ(nullptr, set.state.windCache);
    // Membership follows the enabled state: disabling takes the zone out of the list while its
    // object still exists.
    b.SetEnabled(false);
    EXPECT_EQ(1u, WindManager::GetInstance().GetList().size_slow());
}
