// The legacy particle script calls on the real runtime, driven from the C#
// of ParticlesLegacyScripts.cs: clamped and plain setters, explicit
// emission's colour bytes, particle arrays in and out (null empties), the
// colour-key array's length check and its text, texture-sheet frames, and
// the calls that touch the particles refused off the main thread.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/LogCapture.h"

namespace
{
    // Each test calls one C# method by name and compares the single string it returns, so one
    // literal checks a whole set of values and the order they were read in.
    class ParticlesLegacyScriptTest : public ScriptObjectsTest
    {
    protected:
        ParticlesLegacyScriptTest() : ScriptObjectsTest("ParticlesLegacyScripts") {}
        void TearDown() override
        {
            ScriptObjectsTest::TearDown();
            // This runs after the base teardown, so an emitter that is still registered once the
            // fixture has finished fails the test that left it behind.
            EXPECT_TRUE(gActiveEmitters.empty());
        }
    };
}

TEST_F(ParticlesLegacyScriptTest, ClampedSettersStoreZeroAndPlainOnesStoreTheValue)
{
    EllipsoidParticleEmitter& e = MakeWith<EllipsoidParticleEmitter>("EllipsoidParticleEmitter");
    EXPECT_EQ("0 -30 0 -3 2 False", CallString("Settings", {Wrap(&e)}));
}

TEST_F(ParticlesLegacyScriptTest, EmittedColoursBecomeBytes)
{
    EllipsoidParticleEmitter& e = MakeWith<EllipsoidParticleEmitter>("EllipsoidParticleEmitter");
    // Red lies above 1 and green below 0, so they clamp to 255 and 0, while blue gives 0.5 * 255 =
    // 127.5, which rounds to 128.
    float r = 1.5F, g = -0.2F, b = 0.5F;
    EXPECT_EQ("1 255,0,128 90 1", CallString("EmitColour", {Wrap(&e), &r, &g, &b}));
}

TEST_F(ParticlesLegacyScriptTest, WrittenParticlesKeepTheLivingAndNullEmpties)
{
    EllipsoidParticleEmitter& e = MakeWith<EllipsoidParticleEmitter>("EllipsoidParticleEmitter");
    EXPECT_EQ("1 6 0", CallString("WriteParticles", {Wrap(&e)}));
}

TEST_F(ParticlesLegacyScriptTest, ColourKeysTakeExactlyFive)
{
    ParticleAnimator& a = MakeWith<ParticleAnimator>("ParticleAnimator");
    int four = 4, five = 5;
    EXPECT_EQ("KorviException:  Array needs to contain exactly 5 Colors for colorAnimation. | 1,1,1,0.0392156877 5",
              CallString("ColourAnimation", {Wrap(&a), &four}))
        << "refused, the old keys kept";
    EXPECT_EQ("ok | 0,0,1,1 5", CallString("ColourAnimation", {Wrap(&a), &five}));
    // Only the first 24 characters are compared, the exception's name with its colon and space, so
    // the wording of the message may vary.
    EXPECT_EQ("NullReferenceException: ", CallString("NullColourAnimation", {Wrap(&a)}).substr(0, 24));
}

TEST_F(ParticlesLegacyScriptTest, TextureSheetFramesAreCopiesAndNeverNull)
{
    ParticleRenderer& r = MakeWith<ParticleRenderer>("ParticleRenderer");
    EXPECT_EQ("0 4 0.5 1 Stretch", CallString("UVTiles", {Wrap(&r)}));
    // The script side prints the mode's name; this reads the native field to show that the name
    // stands for the value 3.
    EXPECT_EQ(3, r.m_StretchParticles);
}

TEST_F(ParticlesLegacyScriptTest, CallsOnTheParticlesAreRefusedOffTheMainThread)
{
    EllipsoidParticleEmitter& e = MakeWith<EllipsoidParticleEmitter>("EllipsoidParticleEmitter");
    // Two particles are emitted on the main thread first, so a worker call that got through to
    // emit or clear would move the count away from 2.
    e.Emit(2u, 1.0F);
    MonoTest::LogSink sink;
    const std::string seen = CallString("ParticleCallsOnWorker", {Wrap(&e)});
    EXPECT_EQ(4u, CountText(seen, "can only be called from the main thread")) << seen;
    EXPECT_EQ(2, e.GetParticleCount()) << "nothing emitted, cleared or simulated";
    // Each refusal must show up twice, in the text the script returns and as one entry in the log.
    EXPECT_EQ(4u, sink.Entries().size()) << sink.Text();
}
