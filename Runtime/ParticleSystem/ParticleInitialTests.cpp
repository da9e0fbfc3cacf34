// The initial module: the draw order of a new particle and its rotation
// sign from a generator of its own, the limits after a read, gravity (never
// asked for without a modifier, a default with one warning when the physics
// module is absent, in emitter space for local systems), the per-step
// clearing, closed-form regeneration with dead particles consuming their
// draws, and the animatable rows.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Two constants lo and hi, as mode 3 keeps them.
    void SetTwoConstants(MinMaxCurve& curve, float lo, float hi)
    {
        // Both keys of a curve hold the same value with zero slopes, so each curve is flat and the
        // age at which it is read does not matter. With lo 1 and hi 3, a draw of 0.25 gives 1 ×
        // 0.75 + 3 × 0.25 = 1.5.
        const AnimationCurve::Keyframe minKeys[2] = {AnimationCurve::Keyframe(0.0F, lo, 0.0F, 0.0F), AnimationCurve::Keyframe(1.0F, lo, 0.0F, 0.0F)};
        const AnimationCurve::Keyframe maxKeys[2] = {AnimationCurve::Keyframe(0.0F, hi, 0.0F, 0.0F), AnimationCurve::Keyframe(1.0F, hi, 0.0F, 0.0F)};
        curve.GetMinCurve().Assign(minKeys, minKeys + 2);
        curve.GetMaxCurve().Assign(maxKeys, maxKeys + 2);
        curve.SetState(kMMCTwoConstants);
        curve.SetScalar(1.0F);
    }

    // What a new particle draws, from the reference generator.
    struct Expected
    {
        // Fields are initialised in the order of their declaration, whatever order is written
        // here, so the declarations below fix the draw order and moving one would shift the draws.
        // The colour takes a whole word and keeps bits 15 to 22 as its byte.
        explicit Expected(ReferenceRand& r) : colorByte((r.Word() >> 15) & 255u), size(r.Float()), lifetime(r.Float()), rotation(r.Float()) {}
        uint32_t colorByte;
        float size, lifetime, rotation;
    };

    float Mix(float lo, float hi, float r) { return lo * (1.0F - r) + hi * r; }

    // Answers with 10 rather than the 9.81 used as default without physics, so a test can tell
    // from the result which of the two was taken. The mesh functions are stubs that create and
    // free nothing.
    struct CountingPhysics : IPhysics
    {
        Vector3f GetGravity() override
        {
            ++calls;
            return Vector3f(0.0F, -10.0F, 0.0F);
        }
        PhysicsModuleMesh* CreateNxMeshFromKorviMesh(Mesh&, bool, const Matrix4x4f&, int) override { return nullptr; }
        void ReleaseNxTriangleMesh(PhysicsModuleMesh*) override {}
        void ReleaseNxConvexMesh(PhysicsModuleMesh*) override {}
        PhysicsModuleMesh* CreateNxMeshFromNxStream(bool, const uint8_t*, size_t) override { return nullptr; }
        int calls = 0;
    };

    struct PhysicsScope
    {
        // The current interface is read into previous before the body replaces it, and the
        // destructor puts it back even when an assertion leaves the test early. The scope does not
        // own the physics object, which has to be declared before it to outlive it.
        explicit PhysicsScope(IPhysics* physics) : previous(GetIPhysics()) { SetIPhysics(physics); }
        ~PhysicsScope() { SetIPhysics(previous); }
        IPhysics* previous;
    };
}

// Replays the module's generator from the same seed beside the particles it started. Each particle
// takes its colour, size, lifetime and rotation, then one word that becomes its own seed, before
// the next particle draws anything.
TEST(ParticleInitial, StartDrawsInOrderAndSignsFromTheParticleSeed)
{
    InitialModule m;
    m.random.SetSeed(4242);
    // All four channels run from 0 to 255, so one blend byte must show up equally in red, green,
    // blue and alpha.
    m.startColor.minColor = ColorRGBA32(0, 0, 0, 0);
    m.startColor.maxColor = ColorRGBA32(255, 255, 255, 255);
    m.startColor.minMaxState = kMMGRandomBetweenTwoColors;
    SetTwoConstants(m.startSize, 0.0F, 2.0F);
    SetTwoConstants(m.startLifetime, 1.0F, 3.0F);
    SetTwoConstants(m.startRotation, 1.0F, 2.0F);
    m.randomizeRotationDirection = 0.5F;
    ParticleSystemReadOnlyState ro;
    ParticleSystemParticles p;
    p.array_resize(6);
    Matrix4x4f emitter;
    emitter.SetTranslate(Vector3f(1.0F, 2.0F, 3.0F));
    m.Start(ro, p, emitter, 0, 0.0F);
    ReferenceRand ref(4242);
    // Counted because six rotations of one sign would let a module pass that never draws the sign.
    int negatives = 0;
    for (size_t i = 0; i < 6; ++i)
    {
        const Expected e(ref);
        const uint32_t seed = ref.Word();
        EXPECT_EQ(seed, p.randomSeed[i]) << i;
        // A byte of 128 gives 32640 >> 8 = 127, and even 255 gives 65025 >> 8 = 254, so the blend
        // stops just short of the second colour.
        const uint8_t byte = uint8_t((e.colorByte * 255u) >> 8);  // 0 + floor(byte · 255 / 256)
        EXPECT_EQ(ColorRGBA32(byte, byte, byte, byte), p.color[i]) << i;
        EXPECT_FLOAT_EQ(2.0F * e.size, p.size[0][i]) << i;
        // The particle keeps the inverse of its lifetime: a draw of 0.5 means 2 seconds and is
        // stored as 0.5.
        EXPECT_FLOAT_EQ(1.0F / Mix(1.0F, 3.0F, e.lifetime), p.invStartLifetime[i]) << i;
        EXPECT_EQ(0.0F, p.agePercent[i]);
        // The sign comes from a second generator seeded from the particle's seed, so it takes
        // nothing from the module's sequence. The unsigned subtraction wraps for seeds below the
        // offset, which is well defined.
        ReferenceRand sign(seed - 13913692u);
        // The 0.5 is the module's randomizeRotationDirection: a draw above it keeps the rotation,
        // one at or below it turns the rotation round.
        const float expectedSign = sign.Float() > 0.5F ? 1.0F : -1.0F;
        EXPECT_FLOAT_EQ(expectedSign * Mix(1.0F, 2.0F, e.rotation), p.rotation[2][i]) << i;
        negatives += expectedSign < 0.0F;
        EXPECT_EQ(Vector3f(1.0F, 2.0F, 3.0F), p.position.xyz(i));
        EXPECT_EQ(Vector3f::zAxis, p.velocity.xyz(i)) << "the unit emitter direction; speed comes later";
    }
    EXPECT_GT(negatives, 0) << "the fixture shows both signs";
    EXPECT_LT(negatives, 6);
}

TEST(ParticleInitial, RotationDirectionExtremesAndUniformSizes)
{
    struct Case { float randomize; bool allNegative; };
    for (const Case c : {Case{0.0F, false}, Case{1.0F, true}})
    {
        InitialModule m;
        m.startRotation.SetScalar(0.5F);
        m.randomizeRotationDirection = c.randomize;
        m.startSize.SetScalar(3.0F);
        // A y size unlike the main one would show at once if the module read it while separate
        // axes are off.
        m.startSizeY.SetScalar(7.0F);
        ParticleSystemReadOnlyState ro;
        ParticleSystemParticles p;
        p.SetUses3DSize();
        p.array_resize(32);
        m.Start(ro, p, Matrix4x4f::identity, 0, 0.0F);
        for (size_t i = 0; i < 32; ++i)
        {
            // Exact comparison is right here, because a constant rotation only has its sign
            // changed and nothing is rounded.
            EXPECT_EQ(c.allNegative ? -0.5F : 0.5F, p.rotation[2][i]) << c.randomize;
            EXPECT_EQ(3.0F, p.size[1][i]) << "size3D off: y and z follow the size";
            EXPECT_EQ(3.0F, p.size[2][i]);
        }
    }
}

TEST(ParticleInitial, LifetimeLimits)
{
    InitialModule m;
    m.startLifetime.SetScalar(0.0F);
    m.maxNumParticles = -20;
    m.randomizeRotationDirection = 3.0F;
    // NaN fails every ordered comparison, so it can slip through a range check; here it has to
    // come out as 0.
    m.gravityModifier = std::numeric_limits<float>::quiet_NaN();
    m.CheckConsistency();
    EXPECT_EQ(0.05F, m.startLifetime.GetScalar());
    EXPECT_EQ(0, m.maxNumParticles);
    EXPECT_EQ(1.0F, m.randomizeRotationDirection);
    EXPECT_EQ(0.0F, m.gravityModifier);

    // A curve that evaluates to 0 at emission still gives a finite inverse.
    m.startLifetime.SetScalar(0.0F);
    ParticleSystemReadOnlyState ro;
    ParticleSystemParticles p;
    p.array_resize(1);
    m.Start(ro, p, Matrix4x4f::identity, 0, 0.0F);
    // An inverse of 1e5 belongs to a lifetime of 0.00001 seconds, far below the 0.05 that
    // CheckConsistency enforces on the stored value. Start therefore has a floor of its own and
    // does not rely on the earlier check.
    EXPECT_FLOAT_EQ(1e5F, p.invStartLifetime[0]);
}

TEST(ParticleInitial, GravityIsAskedOnlyWithAModifierAndDefaultsOnceWithoutPhysics)
{
    CountingPhysics physics;
    ParticleSystemReadOnlyState ro;
    // World simulation, so the gravity comes back as the physics gives it, without a turn into
    // emitter space.
    ro.moveWithTransform = false;
    ParticleSystemState state;
    InitialModule m;
    {
        PhysicsScope scope(&physics);
        // The modifier is still at its default, and the result is zero with no call made to the
        // physics.
        EXPECT_EQ(Vector3f::zero, m.GetGravity(ro, state));
        EXPECT_EQ(0, physics.calls);
        m.gravityModifier = 0.5F;
        EXPECT_EQ(Vector3f(0.0F, -5.0F, 0.0F), m.GetGravity(ro, state));
        EXPECT_EQ(1, physics.calls);
    }
    PhysicsScope none(nullptr);
    // The once-only state of the warning outlives a single test, so it is reset here; otherwise an
    // earlier test that used up the warning would make the count below 0.
    ResetStrippedPhysicsWarningForTests();
    LogCapture log;
    EXPECT_EQ(Vector3f(0.0F, -9.81F * 0.5F, 0.0F), m.GetGravity(ro, state));
    // The second call must give the same default, −4.905, but add no second warning.
    EXPECT_EQ(Vector3f(0.0F, -9.81F * 0.5F, 0.0F), m.GetGravity(ro, state));
    EXPECT_EQ(1u, log.Count("The ParticleSystem uses a gravityModifier, but the Physics Module is stripped, so using a default value for "
                            "gravity. Disable stripping in Player Settings to fix this."));
}

// The read-only state is left at local simulation, so GetGravity has to turn the world's gravity
// by worldToLocal before returning it.
TEST(ParticleInitial, LocalSystemsFeelGravityInEmitterSpace)
{
    CountingPhysics physics;
    PhysicsScope scope(&physics);
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    Matrix4x4f rotate;
    rotate.SetIdentity();
    // 90° about x: world −y is emitter +z... expressed through worldToLocal.
    rotate.Get(1, 1) = 0.0F;
    // Rows 1 and 2 now say world y = −emitter z and world z = emitter y. World gravity (0, −10, 0)
    // is therefore (0, 0, 10) for the emitter.
    rotate.Get(1, 2) = -1.0F;
    rotate.Get(2, 1) = 1.0F;
    rotate.Get(2, 2) = 0.0F;
    state.localToWorld = rotate;
    // Both matrices of the state have to describe the same turn: the module reads this one, and
    // the last check goes back through the other.
    Matrix4x4f::Invert_General3D(rotate, state.worldToLocal);
    InitialModule m;
    m.gravityModifier = 1.0F;
    const Vector3f g = m.GetGravity(ro, state);
    EXPECT_NEAR(0.0F, g.x, 1e-6F);
    EXPECT_NEAR(0.0F, g.y, 1e-6F);
    EXPECT_NEAR(10.0F, g.z, 1e-6F);
    EXPECT_NEAR(-10.0F, state.localToWorld.MultiplyVector3(g).y, 1e-6F) << "back in the world it points down";
}

TEST(ParticleInitial, UpdateAddsGravityAboveTheThresholdAndClearsTheStepVelocities)
{
    CountingPhysics physics;
    PhysicsScope scope(&physics);
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = false;
    ParticleSystemState state;
    ParticleSystemParticles p;
    p.SetUsesRotationalSpeed();
    p.array_resize(2);
    for (size_t i = 0; i < 2; ++i)
    {
        p.velocity.assign(i, Vector3f::zero);
        p.animatedVelocity.assign(i, Vector3f(1.0F, 1.0F, 1.0F));
        p.rotationalSpeed[2][i] = 3.0F;
    }
    InitialModule m;
    m.gravityModifier = 1e-6F;  // |Δv|² = 1e-14: below the threshold
    // The change of velocity is 1e-6 × 10 × 0.01 = 1e-7, which is dropped, yet the animated
    // velocity is cleared all the same: the clearing does not depend on gravity. The final false
    // says that no rotation module runs.
    m.Update(ro, state, p, 0, 2, 0.01F, false);
    EXPECT_EQ(Vector3f::zero, p.velocity.xyz(0));
    EXPECT_EQ(Vector3f::zero, p.animatedVelocity.xyz(0));
    EXPECT_EQ(3.0F, p.rotationalSpeed[2][0]) << "kept while no rotation module runs";
    m.gravityModifier = 1.0F;
    // Only particle 0 lies in the range 0 to 1, whose end is exclusive. It gains −10 × 1 × 0.1 =
    // −1 along y, and the final true lets its rotational speed be cleared.
    m.Update(ro, state, p, 0, 1, 0.1F, true);
    EXPECT_EQ(Vector3f(0.0F, -1.0F, 0.0F), p.velocity.xyz(0));
    EXPECT_EQ(Vector3f::zero, p.velocity.xyz(1)) << "outside the range";
    EXPECT_EQ(0.0F, p.rotationalSpeed[2][0]);
    EXPECT_EQ(3.0F, p.rotationalSpeed[2][1]);
}

TEST(ParticleInitial, ADeadReplayParticleStillConsumesItsDraws)
{
    // Lifetimes 0.5 ... 3 at random and an age of 1: find a generator seed
    // whose first burst particle is dead and whose second lives.
    ParticleSystemEmitReplay replay = {};
    replay.age = 1.0F;
    replay.particleCount = 2;
    uint32_t seed = 0;
    // A lifetime of 0.5 + 2.5 × draw passes the age of 1 only for draws above 0.2, so about one
    // seed in six fits. The search is deterministic and 0 keeps the meaning of not found.
    for (uint32_t s = 1; s < 200 && seed == 0; ++s)
    {
        ReferenceRand r(s);
        const Expected first(r);
        if (Mix(0.5F, 3.0F, first.lifetime) > 1.0F)
            continue;
        // The second particle reads on straight after the first one's four draws, since a dead
        // particle takes no seed word. Skipping a word here would pick the wrong seeds.
        const Expected second(r);
        if (Mix(0.5F, 3.0F, second.lifetime) > 1.0F)
            seed = s;
    }
    ASSERT_NE(0u, seed);
    InitialModule m;
    SetTwoConstants(m.startLifetime, 0.5F, 3.0F);
    m.random.SetSeed(seed);
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    ParticleSystemParticles p;
    m.GenerateProcedural(ro, state, p, replay);
    // The dead particle leaves no gap: the living one is stored at index 0.
    ASSERT_EQ(1u, p.array_size());
    ReferenceRand ref(seed);
    const Expected dead(ref);  // four draws, no seed
    (void)dead;
    const Expected second(ref);
    EXPECT_EQ(ref.Word(), p.randomSeed[0]);
    const float lifetime = Mix(0.5F, 3.0F, second.lifetime);
    // Apart from rounding this is 100 / lifetime, as the age is 1: a lifetime of 2 gives 50
    // percent.
    EXPECT_FLOAT_EQ((1.0F - (lifetime - 1.0F) / lifetime) * 100.0F, p.agePercent[0]);
    EXPECT_FLOAT_EQ(1.0F / lifetime, p.invStartLifetime[0]);
}

TEST(ParticleInitial, ScriptEmissionFillsOnlyWhatTheScriptLeavesFieldByField)
{
    // Two records, rotation and size as two constants: the draws go field by
    // field over both records (rotations, sizes, colour words, seeds, lifetimes).
    InitialModule m;
    m.random.SetSeed(77);
    SetTwoConstants(m.startRotation, 0.0F, 1.0F);
    SetTwoConstants(m.startSize, 0.0F, 4.0F);
    SetTwoConstants(m.startLifetime, 1.0F, 2.0F);
    ParticleSystemReadOnlyState ro;
    ParticleSystemParticles storage;
    storage.SetUsesAxisOfRotation();
    Matrix4x4f emitter;
    emitter.SetTranslate(Vector3f(0.0F, 5.0F, 0.0F));
    emitter.Get(2, 2) = 3.0F;  // the velocity is the emitter's z axis, not normalised
    struct Case { bool seedSet, lifetimeSet; };
    for (const Case c : {Case{false, false}, Case{true, true}})
    {
        // Both cases restart the sequence, so each can be compared with a fresh reference from 77.
        m.random.SetSeed(77);
        ParticleSystemEmitParams params;
        params.randomSeedSet = c.seedSet;
        params.startLifetimeSet = c.lifetimeSet;
        ParticleSystemParticle out[2] = {};
        // The 5 and the 9 stand for values given by the script. They must survive when the flags
        // are set and be overwritten by draws when they are not.
        out[0].randomSeed = out[1].randomSeed = 5;
        out[0].startLifetime = out[1].startLifetime = 9.0F;
        m.StartExternal(ro, storage, emitter, params, out, 2);
        ReferenceRand ref(77);
        // Rotations and sizes are collected first because the sequence runs through one field for
        // both records before it starts the next, unlike Start, which finishes one particle at a
        // time.
        float rotation[2], size[2];
        uint32_t seed[2];
        for (float& r : rotation)
            r = ref.Float();
        for (float& s : size)
            s = ref.Float();
        for (int i = 0; i < 2; ++i)
            ref.Word();  // colour words
        for (uint32_t& s : seed)
            s = c.seedSet ? 5u : ref.Word();
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(Vector3f(0.0F, 5.0F, 0.0F), out[i].position);
            EXPECT_EQ(Vector3f(0.0F, 0.0F, 3.0F), out[i].velocity);
            EXPECT_EQ(Vector3f::zAxis, out[i].axisOfRotation);
            EXPECT_FLOAT_EQ(rotation[i], out[i].rotation.z) << "no random direction";
            EXPECT_FLOAT_EQ(4.0F * size[i], out[i].startSize.y);
            EXPECT_EQ(seed[i], out[i].randomSeed);
            // Lifetimes are the last field drawn, so they can be taken here in record order. The
            // conditional operator draws only when the script left the lifetime open.
            const float lifetime = c.lifetimeSet ? 9.0F : Mix(1.0F, 2.0F, ref.Float());
            EXPECT_FLOAT_EQ(lifetime, out[i].startLifetime);
            EXPECT_FLOAT_EQ(lifetime, out[i].remainingLifetime);
        }
    }
}

class ParticleInitialBindings : public ParticleSystemTest
{
};

TEST_F(ParticleInitialBindings, RowsReadAndWriteTheirValues)
{
    ParticleSystem& system = Make();
    const InitialModulePropertyBindings bindings;
    EXPECT_STREQ("InitialModule.gravityModifier", bindings.GetRow(19).path);
    EXPECT_EQ(int(kParticlePropertyBool), bindings.GetRow(0).valueType);
    EXPECT_EQ(int(kParticlePropertyFloat), bindings.GetRow(1).valueType);
    // 300 is 256 + 44, so 44 is what remains in the channel, and reading the row gives back the
    // stored value rather than the one written.
    bindings.SetFloatValue(system, 10, 300.0F);
    EXPECT_EQ(44, system.GetInitialModule().startColor.minColor.r) << "300 truncated to 8 bits";
    EXPECT_EQ(44.0F, bindings.GetFloatValue(system, 10));
    bindings.SetFloatValue(system, 17, 12.0F);
    EXPECT_EQ(12, system.GetInitialModule().startColor.maxColor.a);
    bindings.SetFloatValue(system, 4, 2.5F);
    EXPECT_EQ(2.5F, system.GetInitialModule().startSize.GetScalar());
    EXPECT_TRUE(system.GetInitialModule().startSize.IsOptimized()) << "set through SetScalar";
    bindings.SetFloatValue(system, 0, 0.0F);
    EXPECT_FALSE(system.GetLoop());
    EXPECT_EQ(0.0F, bindings.GetFloatValue(system, 0));
    // CheckConsistency would bring this value down to 1, as it does with 3 in LifetimeLimits; the
    // binding does not run it.
    bindings.SetFloatValue(system, 18, 7.0F);
    EXPECT_EQ(7.0F, system.GetInitialModule().randomizeRotationDirection) << "stored without clamping";
    // Gravity sits in row 19, right beside the first index past the end. Writes to 20 and −1 must
    // leave it alone, and a read from 20 gives 0.
    const float before = system.GetInitialModule().gravityModifier;
    bindings.SetFloatValue(system, 20, 9.0F);
    bindings.SetFloatValue(system, -1, 9.0F);
    EXPECT_EQ(before, system.GetInitialModule().gravityModifier);
    EXPECT_EQ(0.0F, bindings.GetFloatValue(system, 20));
}
