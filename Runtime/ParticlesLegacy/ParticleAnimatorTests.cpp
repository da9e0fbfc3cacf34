// The animator: ageing and removal, the five colour keys and their blend,
// damping and growth independent of the frame rate, stopped simulation,
// the stored damping and autodestruct states, and destruction of the game
// object once the effect has finished.
#include <cmath>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/ParticlesLegacy/ParticlesLegacyTestSupport.h"

using ParticlesLegacyAnimatorTest = ParticlesLegacyTest;

namespace
{
    ParticleAnimator& AnimatorOf(EllipsoidParticleEmitter& e)
    {
        AddComponents(e.GetGameObject(), "ParticleAnimator", nullptr);
        return *e.GetGameObject().QueryComponent<ParticleAnimator>();
    }
    // Copying the four bytes into one word lets a single EXPECT_EQ cover all channels at once.
    // Both sides of a comparison come from such words, so the byte order of the machine does not
    // matter.
    uint32_t Word(const ColorRGBA32& c)
    {
        uint32_t w;
        std::memcpy(&w, &c, 4);
        return w;
    }
}

TEST_F(ParticlesLegacyAnimatorTest, ColourKeysBlendOverFourEqualPartsOfLife)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Colours", 0.0F);
    ParticleAnimator& a = AnimatorOf(e);
    // Red, green and alpha differ from key to key, so a wrong key shows up: key 1 is (50, 160, 0,
    // 60) and key 4 is (200, 40, 0, 240).
    for (int i = 0; i < 5; ++i)
        a.colorAnimation[i] = ColorRGBA32(uint8_t(i * 50), uint8_t(200 - i * 40), 0, uint8_t(i * 60));
    struct Case { float energyAfter; ColorRGBA32 expected; };
    // Energy e of a start of 4 gives t = e: birth shows key 0, death key 4.
    const Case cases[] = {
        {3.0F, a.colorAnimation[1]},
        {2.0F, a.colorAnimation[2]},
        {0.0001F, a.colorAnimation[4]},
    };
    ParticleArray& particles = e.GetParticlesForEdit();
    for (const Case& c : cases)
    {
        particles.resize_uninitialized(0);
        // The update takes 0.25 s off, so adding it first leaves the particle at energyAfter when
        // it is compared: 3.25 - 0.25 = 3, a quarter of a life of 4 gone, which is key 1.
        Particle p = P(Vector3f::zero, Vector3f::zero, c.energyAfter + 0.25F);
        p.startEnergy = 4.0F;
        particles.push_back(p);
        PrivateParticleInfo info;
        a.UpdateAnimator(particles, info, 0.25F);
        ASSERT_EQ(1u, particles.size());
        EXPECT_EQ(Word(c.expected), Word(particles[0].color)) << c.energyAfter;
    }
    // Half way between key 3 (colorAnimation[1]) and key 4 (colorAnimation[0]): w = 128.
    EXPECT_EQ(BlendLegacyParticleColor(Word(a.colorAnimation[1]), Word(a.colorAnimation[0]), 128),
              [&] {
                  particles.resize_uninitialized(0);
                  // 3.75 - 0.25 leaves 3.5, midway between colorAnimation[1] at 3 and
                  // colorAnimation[0] at 4, hence the weight of 128 out of 256.
                  Particle p = P(Vector3f::zero, Vector3f::zero, 3.5F + 0.25F);
                  p.startEnergy = 4.0F;
                  particles.push_back(p);
                  PrivateParticleInfo info;
                  a.UpdateAnimator(particles, info, 0.25F);
                  return Word(particles[0].color);
              }());
}

TEST_F(ParticlesLegacyAnimatorTest, TheBlendMixesTwoChannelsPerMultiply)
{
    struct Case { uint32_t a, b, w, expected; };
    // The weight counts 256ths and the result is cut, not rounded: 255 * 128 / 256 = 127.5 gives
    // 0x7F, and 255 * 255 / 256 gives 0xFE. A weight of 255 therefore does not quite reach b,
    // while equal colours come back unchanged at any weight.
    const Case cases[] = {
        {0x00000000u, 0xFFFFFFFFu, 0, 0x00000000u},
        {0x00000000u, 0xFFFFFFFFu, 128, 0x7F7F7F7Fu},
        {0xFF00FF00u, 0x00FF00FFu, 255, 0x00FE00FEu},   // channels apart: 255/256 of the way
        {0x0A0B0C0Du, 0x0A0B0C0Du, 77, 0x0A0B0C0Du},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, BlendLegacyParticleColor(c.a, c.b, c.w)) << std::hex << c.a << " " << c.b << " " << c.w;
}

TEST_F(ParticlesLegacyAnimatorTest, DampingAndGrowthAreIndependentOfTheFrameRate)
{
    // Both passes simulate one second, in steps of 0.1 s and of 0.01 s, each with an emitter of
    // its own. Damping must therefore act as a power of the time step: 0.5 ^ 0.1 applied ten times
    // is 0.5, so a speed of 8 ends at 4 either way.
    for (int frames : {10, 100})
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Damped", 0.0F);
        ParticleAnimator& a = AnimatorOf(e);
        a.damping = 0.5F;
        a.sizeGrow = 1.0F;
        ParticleArray& particles = e.GetParticlesForEdit();
        particles.push_back(P(Vector3f::zero, Vector3f(8.0F, 0.0F, 0.0F), 10.0F, 1.0F));
        PrivateParticleInfo info;
        // UpdateAnimator is called directly here, so the values UpdateParticleSystem would fill in
        // from the settings are set by hand. The largest size to expect is 0.5 * 2 ^ 3 = 4.
        info.maxEmitterParticleSize = 0.5F;
        info.maxEnergy = 3.0F;
        for (int i = 0; i < frames; ++i)
            a.UpdateAnimator(particles, info, 1.0F / float(frames));
        EXPECT_NEAR(4.0F, particles[0].velocity.x, 1e-3F) << frames << " frames";
        EXPECT_NEAR(2.0F, particles[0].size, 1e-3F) << "size doubles per second";
        EXPECT_NEAR(0.5F * 8.0F, info.maxParticleSize, 1e-4F) << "maxSize x 2 ^ maxEnergy";
    }
}

// The random force draws three values a particle from the animators' shared
// generator, in particle order, one animator after another and one frame
// after the other: each particle's velocity change is what the next three
// draws of the sequence give.
TEST_F(ParticlesLegacyAnimatorTest, TheRandomForceTakesTheSharedSequenceInParticleAndAnimatorOrder)
{
    // This generator runs in step with the animators' shared one, so the test holds only while
    // that one starts from seed 2 and nothing else draws from it in between.
    Rand reference(2);
    const float dt = 0.02F;
    const Vector3f rndForce(3.0F, 5.0F, 7.0F);
    EllipsoidParticleEmitter& first = MakeEmitter("First", 0.0F);
    EllipsoidParticleEmitter& second = MakeEmitter("Second", 0.0F);
    // The nesting is the order under test: frames outside, animators within, particles innermost.
    // It makes 3 * 2 * 4 * 3 = 72 draws in all.
    for (int frame = 0; frame < 3; ++frame)
        for (EllipsoidParticleEmitter* e : {&first, &second})
        {
            ParticleAnimator& a = AnimatorOf(*e);
            a.rndForce = rndForce;
            a.doesAnimateColor = false;
            ParticleArray& particles = e->GetParticlesForEdit();
            // Fresh particles at rest make the velocity after the update equal to the change of
            // this one frame.
            particles.clear();
            for (int i = 0; i < 4; ++i)
                particles.push_back(P(Vector3f::zero, Vector3f::zero, 10.0F, 1.0F));
            PrivateParticleInfo info;
            a.UpdateAnimator(particles, info, dt);
            const Vector3f step = rndForce * dt;
            for (int i = 0; i < 4; ++i)
            {
                // Declarators of one declaration are evaluated from left to right. Calls placed
                // straight into the constructor's arguments would have no fixed order, and the
                // axes could swap their draws.
                const float u1 = reference.GetFloat(), u2 = reference.GetFloat(), u3 = reference.GetFloat();
                // Each axis is step * (1 - 2u), from +step at u = 0 down towards -step: with
                // step.x = 0.06 and u1 = 0.25 the change is 0.03. The longer form is kept because
                // EXPECT_EQ takes no tolerance and another form may round differently.
                const Vector3f expected((1.0F - u1) * step.x - step.x * u1, (1.0F - u2) * step.y - step.y * u2, (1.0F - u3) * step.z - step.z * u3);
                EXPECT_EQ(expected, particles[size_t(i)].velocity) << "frame " << frame << " particle " << i;
            }
        }
}

TEST_F(ParticlesLegacyAnimatorTest, DeadParticlesLeaveInTheSameFrameAndStoppedOnesNever)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Ageing", 0.0F);
    ParticleAnimator& a = AnimatorOf(e);
    ParticleArray& particles = e.GetParticlesForEdit();
    particles.push_back(P(Vector3f(1, 0, 0), Vector3f::zero, 0.25F));
    particles.push_back(P(Vector3f(2, 0, 0), Vector3f::zero, 5.0F));
    particles.push_back(P(Vector3f(3, 0, 0), Vector3f::zero, 0.1F));
    PrivateParticleInfo info;
    // A step of 1 s would kill the first and third particles, so three survivors with unchanged
    // energy show that neither ageing nor removal took place.
    a.stopSimulation = true;
    a.UpdateAnimator(particles, info, 1.0F);
    EXPECT_EQ(3u, particles.size()) << "frozen";
    EXPECT_FLOAT_EQ(0.25F, particles[0].energy);
    a.stopSimulation = false;
    // The first particle reaches exactly 0 and the third falls to -0.15; both count as dead. The
    // survivor stood between them, so removal has to work at both ends of the array.
    a.UpdateAnimator(particles, info, 0.25F);
    ASSERT_EQ(1u, particles.size()) << "0.25 - 0.25 is dead, as is 0.1";
    EXPECT_EQ(Vector3f(2, 0, 0), particles[0].position);
    EXPECT_EQ(Vector3f(2, 0, 0), info.aabb.GetMin()) << "the bounds are rebuilt from the living";
}

TEST_F(ParticlesLegacyAnimatorTest, AutodestructDestroysTheObjectTheFrameAfterTheLastParticleDies)
{
    DelayedCalls calls;
    SetIsWorldPlaying(true);
    // The rate is held to the capacity, rate x energy + 1.
    EllipsoidParticleEmitter& e = MakeEmitter("Fireworks", 1000.0F, 0.05F);
    ParticleAnimator& a = AnimatorOf(e);
    a.SetAutodestruct(true);
    // The ID is taken now because e dangles once its object is destroyed, whereas an ID can still
    // be looked up.
    const int id = e.GetGameObject().GetInstanceID();
    // Capacity is 51, so the rate of 1000 is held to 51, and 0.02 s yields 1.02, that is one
    // particle.
    Frame(0.02F);
    EXPECT_EQ(ParticleAnimator::kAutodestructSeenParticles, a.GetAutodestructState());
    e.SetEmit(false);
    int frames = 0;
    while (e.GetParticleCount() > 0 && frames < 10)
    {
        Frame(0.02F);
        ++frames;
    }
    EXPECT_EQ(0, e.GetParticleCount());
    // In the frame in which the last particle dies the object must still exist; only the next
    // frame may ask for its destruction.
    EXPECT_EQ(id, e.GetGameObject().GetInstanceID());
    Frame(0.02F);
    RunDueDelayedCalls();
    EXPECT_EQ(nullptr, Object::IDToPointer(id)) << "destroyed once nothing was left";
    SetIsWorldPlaying(false);
}

TEST_F(ParticlesLegacyAnimatorTest, AOneShotThatAutodestructsEmitsOneBurstOnly)
{
    DelayedCalls calls;
    SetIsWorldPlaying(true);
    EllipsoidParticleEmitter& e = MakeEmitter("Burst", 5.0F, 0.03F);
    e.oneShot = true;
    ParticleAnimator& a = AnimatorOf(e);
    a.SetAutodestruct(true);
    const int id = e.GetGameObject().GetInstanceID();
    int bursts = 0, before = 0;
    // The ID is checked before each pass because the delayed calls of the pass before may have
    // destroyed e.
    for (int frame = 0; frame < 8 && Object::IDToPointer(id) != nullptr; ++frame)
    {
        Frame(0.02F);
        // A burst shows as a rise in the count. With 0.051 of energy at birth the five particles
        // last until the third frame, so the remaining frames would reveal a second burst.
        if (e.GetParticleCount() > before)
            ++bursts;
        before = e.GetParticleCount();
        // The delayed calls run last, after the final use of e in the pass.
        RunDueDelayedCalls();
    }
    EXPECT_EQ(1, bursts);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    SetIsWorldPlaying(false);
}
