// The particle system script API on the real runtime, driven from the C# of
// ParticleScriptApiScripts.cs over the real particle module: playback and
// main settings in step with the frame's update, particle data and script
// emission, the per-particle queries.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Testing/FixedStepClock.h"
#include "Testing/LogCapture.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // Installed by SetUp as the particle module's frame time, so a playing system that takes one
    // update reads a time of exactly 0.02 however long the real frame took.
    float TestFrameDelta() { return 0.02F; }

    // Fixture for the particle tests. SetUp starts the engine classes and fixes the manager's seed
    // and the frame time; System() builds an emitter that is silent until a script makes it emit;
    // CallString and CallValue, inherited, run methods of the script class named in the
    // constructor. TearDown undoes the two global changes a later test would notice: the frame
    // time source and the pending flag.
    class ParticleScriptApiTest : public ScriptObjectsTest
    {
    protected:
        ParticleScriptApiTest() : ScriptObjectsTest("ParticleScriptApiScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // Must come before the manager is touched: the two asserts end SetUp early, so the
            // seeding below never goes through a null manager.
            ASSERT_TRUE(StartEngineClassesOnce());
            ASSERT_NE(nullptr, gParticleSystemManager);
            // A fixed seed makes the draws from the manager's generator repeat from one test to
            // the next, whatever ran before.
            gParticleSystemManager->random.SetSeed(1234);
            SetParticleFrameDeltaSourceForTests(&TestFrameDelta);
        }
        // The base goes first because it destroys the objects the test made. Only then can the
        // list of active emitters be expected to be empty.
        void TearDown() override
        {
            ScriptObjectsTest::TearDown();
            SetParticleFrameDeltaSourceForTests(nullptr);
            // A failed ASSERT can leave a test between BeginUpdateAll and EndUpdateAll. Clearing
            // the flag keeps that half-finished frame from showing up as outstanding work in the
            // next test.
            gParticleSystemManager->updateJobsPending = false;
            EXPECT_TRUE(gParticleSystemManager->activeEmitters.empty()) << "destroyed systems leave the manager";
        }

        // A stopped system at (1, 2, 3) that emits nothing on its own, start
        // lifetime 2 and speed 3, shape off.
        ParticleSystem& System()
        {
            ParticleSystem& system = MakeWith<ParticleSystem>("ParticleSystem");
            system.GetTransformPtr()->SetPosition(Vector3f(1.0F, 2.0F, 3.0F));
            system.SetRandomSeed(99);
            // With a rate of 0 the particle counts in the tests are exactly what the scripts
            // emitted: 25 after EmitCount with 25, not 25 plus a few from the rate.
            system.GetEmissionModule().data.rate.SetScalar(0.0F);
            system.GetInitialModule().startLifetime.SetScalar(2.0F);
            system.GetInitialModule().startSpeed.SetScalar(3.0F);
            system.GetShapeModule().SetEnabled(false);
            system.Stop();
            return system;
        }
        // Mono takes a value-type argument as a pointer to the value, so the variable has to live
        // until the call returns. The non-const reference refuses literals and temporaries, which
        // is why the tests keep named locals such as length and many.
        static void* Int(int& value) { return &value; }
        static void* Float(float& value) { return &value; }
        // Copies the values into a new managed float array. An array is a reference type, so the
        // object pointer itself is the argument, with no address taken as Int and Float do.
        static void* Floats(const std::vector<float>& values)
        {
            MonoArray* array = mono_array_new(mono_domain_get(), mono_get_single_class(), values.size());
            for (size_t i = 0; i < values.size(); ++i)
                mono_array_set(array, float, i, values[i]);
            return array;
        }
    };
}

// Follows updateJobsPending through a frame: BeginUpdateAll raises it, and the first script member
// that needs settled data finishes the update and lowers it. The flag is looked at after each
// call, because the returned time alone would not show when the work was done.
TEST_F(ParticleScriptApiTest, MembersFinishTheFramesUpdateOnceAndNotForADestroyedSystem)
{
    ParticleSystem& system = System();
    system.Play();
    // The managed wrapper is fetched once and kept past the destruction of its system, so the
    // later call reaches a script object whose native side is gone.
    MonoObject* wrapper = Scripting::ScriptingWrapperFor(&system);

    ParticleSystem::BeginUpdateAll();
    ASSERT_TRUE(gParticleSystemManager->updateJobsPending);
    EXPECT_EQ(CallString("ReadTime", {wrapper}), "0.02") << "the value after the frame's update";
    EXPECT_FALSE(gParticleSystemManager->updateJobsPending) << "the getter ran the finishing step";
    EXPECT_EQ(CallString("ReadTime", {wrapper}), "0.02") << "nothing outstanding the second time";
    ParticleSystem::EndUpdateAll();

    // Destroying a system finishes the update itself: the frame starts
    // after it is gone, with another system playing.
    DestroyObjectHighLevel(system.GetGameObjectPtr(), true);
    System().Play();
    ParticleSystem::BeginUpdateAll();
    ASSERT_TRUE(gParticleSystemManager->updateJobsPending);
    EXPECT_EQ(CallString("ReadTime", {wrapper}), "NullReferenceException: ") << "raised before the update is finished";
    EXPECT_TRUE(gParticleSystemManager->updateJobsPending) << "a destroyed system finishes nothing";
    // The call on the destroyed system finished nothing, so the outstanding update is completed
    // here by hand before the frame is closed.
    ParticleSystem::SyncJobs(true);
    ParticleSystem::EndUpdateAll();
}

// invalidateProcedural is the mark a setter leaves when a change takes the system off closed-form
// simulation. The first part checks which properties raise it, the second what the setters store.
TEST_F(ParticleScriptApiTest, SettersStoreThroughTheEngineAndOnlyFiveMarkTheSystemStale)
{
    struct Case
    {
        const char* property;
        bool stale;
    };
    // Every property the script can set is listed with whether it must raise the mark. A setter
    // that marks too much fails here just as one that marks too little.
    const Case cases[] = {{"startDelay", false},     {"loop", false},         {"playOnAwake", false},     {"time", false},
                          {"playbackSpeed", false},  {"enableEmission", true}, {"emissionRate", true},     {"startSpeed", true},
                          {"startSize", false},      {"startColor", false},   {"startRotation", false},   {"startRotation3D", false},
                          {"startLifetime", true},   {"gravityModifier", true}, {"maxParticles", false}, {"simulationSpace", false},
                          {"scalingMode", false},    {"randomSeed", false},   {"useAutoRandomSeed", false}};
    for (const Case& c : cases)
    {
        ParticleSystem& system = System();
        system.SetAutoRandomSeed(false);
        // Building the system above already went through native setters, so the mark is cleared
        // last. Whatever it shows after the script call comes from that one property.
        system.GetState().invalidateProcedural = false;
        EXPECT_EQ(CallString("SetProperty", {Wrap(&system), String(c.property)}), "set");
        EXPECT_EQ(system.GetState().invalidateProcedural, c.stale) << c.property;
    }

    ParticleSystem& system = System();
    // Starts as true so that the closing False of the expected text can only come from the
    // randomSeed setter. In the same text 0.5019608 is the stored colour byte 128 divided by 255.
    system.SetAutoRandomSeed(true);
    for (const char* property : {"startDelay", "time", "playbackSpeed", "emissionRate", "startSpeed", "startSize", "startColor",
                                 "startRotation3D", "startLifetime", "gravityModifier", "maxParticles", "simulationSpace", "scalingMode",
                                 "randomSeed"})
        CallString("SetProperty", {Wrap(&system), String(property)});
    // The colour's channels are bytes: 1.2 clamps to 1, 0.5 rounds to 128,
    // -1 clamps to 0. Rotation 3D's z is the plain start rotation; space 7
    // is world; the seed turns the automatic seed off.
    EXPECT_EQ(CallString("MainProperties", {Wrap(&system)}),
              "0.5 True True 0.25 2 True 3 4 2 | 1 0.5019608 0 1 | 0.5 0.125 0.25 0.5 3 1.5 77 1 2 5 False");
}

// The two halves use separate systems, so the stopped and cleared state of the first cannot colour
// what the second answers after simulating.
TEST_F(ParticleScriptApiTest, PlaybackAnswersAliveWhileParticlesRemainAndSimulationPauses)
{
    ParticleSystem& stopped = System();
    // Stopping ends emission: the system plays on, alive, while particles
    // remain; clearing them ends it.
    EXPECT_EQ(CallString("StopThenClear", {Wrap(&stopped)}), "False True False 0");

    ParticleSystem& looping = System();
    looping.SetLoop(true);
    EXPECT_EQ(CallString("SimulateOneSecond", {Wrap(&looping)}), "True False False");
}

TEST_F(ParticleScriptApiTest, ParticleArraysCrossInBothDirectionsWithinTheirLengths)
{
    ParticleSystem& system = System();
    // A length of -1 asks the script for a null array instead of an empty one; the answer must be
    // 0 without an exception.
    int length = -1;
    EXPECT_EQ(CallValue<int>("GetInto", {Wrap(&system), Int(length)}), 0) << "a null array";
    int many = 25;
    CallString("EmitCount", {Wrap(&system), Int(many)});
    ASSERT_EQ(system.GetParticleCount(), 25u);
    length = 10;
    EXPECT_EQ(CallValue<int>("GetInto", {Wrap(&system), Int(length)}), 10);
    // The count copied is the smaller of array length and live particles: length 10 with 25
    // particles gives 10, length 40 gives 25.
    length = 40;
    EXPECT_EQ(CallValue<int>("GetInto", {Wrap(&system), Int(length)}), 25);

    // One write from script: the remaining lifetime of each array element, the size argument, and
    // the number of particles the system should hold afterwards.
    struct Case
    {
        std::vector<float> remaining;
        int size;
        int count;
    };
    // The size is cut to the array's length, and a negative one takes the whole array: for three
    // elements, size 5 gives 3, size 2 gives 2 and size -1 gives 3. Dead particles are dropped
    // after that, so the last row writes three and keeps two.
    const Case cases[] = {
        {{1.0F, 1.0F, 1.0F}, -1, 3}, {{1.0F, 1.0F, 1.0F}, 5, 3}, {{1.0F, 1.0F, 1.0F}, 2, 2}, {{1.0F, 1.0F, 1.0F}, 0, 0},
        {{1.0F, -1.0F, 0.0F}, -1, 2},  // past its life: dropped; at its end: kept
    };
    for (const Case& c : cases)
    {
        int size = c.size;
        EXPECT_EQ(CallValue<int>("SetWithLifetimes", {Wrap(&system), Floats(c.remaining), Int(size)}), c.count) << "size " << c.size;
    }
    // Each write replaces the whole set, so the system now holds only the last case. Its survivors
    // stand at x 0 and x 2, packed into the first two places.
    EXPECT_EQ(system.GetParticles().position.x[0], 0.0F);
    EXPECT_EQ(system.GetParticles().position.x[1], 2.0F) << "the particle at x 1 was dropped";
}

TEST_F(ParticleScriptApiTest, ScriptEmissionCompletesTheTemplateAsItsFlagsSay)
{
    ParticleSystem& system = System();
    EXPECT_EQ(CallString("EmitOld", {Wrap(&system)}), "2 1") << "the caller's record lowered to its start lifetime";

    // Nothing set: at the emitter, along its z axis times the start speed,
    // with the start lifetime.
    ParticleSystem& plain = System();
    // Space 1 is world space. The particle positions therefore read back as the emitter's own (1,
    // 2, 3) and not as an offset from it.
    plain.SetSimulationSpace(1);
    int flags = 0, count = 3;
    // Each particle is written as position, velocity and its two lifetimes. The values come from
    // System(): position (1, 2, 3), the z axis times speed 3, and lifetime 2 for both. Three
    // identical entries show that every particle of the batch is completed, not just the first.
    const std::string one = "1 2 3 / 0 0 3 / 2 2";
    EXPECT_EQ(CallString("EmitWith", {Wrap(&plain), Int(flags), Int(count)}), one + ";" + one + ";" + one);

    ParticleSystem& given = System();
    // Bits 1, 2 and 8 together make the given position, velocity and lifetime count, so none of
    // the system's own start values appears. Bit 4, left out here, is the one that lets the shape
    // act on a given position.
    flags = 1 | 2 | 8, count = 1;
    EXPECT_EQ(CallString("EmitWith", {Wrap(&given), Int(flags), Int(count)}), "10 0 0 / 0 1 0 / 7 7");

    // The shape moves a given position only when asked to.
    ParticleSystem& shaped = System();
    shaped.GetShapeModule().SetEnabled(true);
    flags = 1 | 2 | 8;
    EXPECT_EQ(CallString("EmitWith", {Wrap(&shaped), Int(flags), Int(count)}), "10 0 0 / 0 1 0 / 7 7");
    flags = 1 | 2 | 4 | 8;
    CallString("EmitWith", {Wrap(&shaped), Int(flags), Int(count)});
    ASSERT_EQ(shaped.GetParticleCount(), 2u);
    // Index 1 is the particle of the second call. The first call, without bit 4, left its unmoved
    // particle at index 0.
    const Vector3f moved = shaped.GetParticles().position.xyz(1);
    EXPECT_NE(moved, Vector3f(10.0F, 0.0F, 0.0F));
    // The sphere is centred on the given position, so the shift can be at most its radius. The
    // factor 1.0001 leaves room for rounding when a point falls on the surface.
    EXPECT_LE(Magnitude(moved - Vector3f(10.0F, 0.0F, 0.0F)), shaped.GetShapeModule().radius * 1.0001F) << "within the sphere around it";
    EXPECT_NEAR(Magnitude(shaped.GetParticles().velocity.xyz(1)), 1.0F, 1e-5F) << "a given velocity keeps its speed";

    // The largest count emits no more than the system's limit, from both forms.
    for (int all : {0, 8})
    {
        ParticleSystem& capped = System();
        capped.SetMaxNumParticles(50);
        // The system is new and empty, so one call asking for 2147483647 particles must stop at
        // 50. The loop value picks the form: 0 goes through the plain count, 8 through the
        // template with that flag.
        flags = all, count = 0x7FFFFFFF;
        if (all == 0)
            EXPECT_EQ(CallString("EmitCount", {Wrap(&capped), Int(count)}), "50");
        else
        {
            CallString("EmitWith", {Wrap(&capped), Int(flags), Int(count)});
            EXPECT_EQ(capped.GetParticleCount(), 50u);
        }
    }
}

TEST_F(ParticleScriptApiTest, CurrentSizeAndColourWithoutModulesAreTheStartValues)
{
    // No module is switched on that would change size or colour over a lifetime. The first four
    // numbers are sizes, the last four the colour's channels as bytes.
    ParticleSystem& system = System();
    EXPECT_EQ(CallString("CurrentSizeAndColor", {Wrap(&system)}), "1 1 1 1 10 20 30 40") << "no 3D sizes: y and z follow x";
}

// Compares emitted particles with the closed form p0 + v·t + g·t²/2, worked out here and not by
// the particle module, so an error shared by emission and simulation cannot hide.
TEST_F(ParticleScriptApiTest, EmittedParticlesFallAsAnIndependentComputationSays)
{
    // The world's gravity is the physics manager's; fixed steps of a quarter
    // second divide the time exactly.
    const float step = 0.25F;
    FixedStepClock clock;
    clock.Install(step);
    const bool ownManager = GetPhysicsManagerPtr() == nullptr;
    // A manager is installed only when the process has none, and ownManager makes sure that only
    // such a manager is removed at the end.
    if (ownManager)
        InstallManager<PhysicsManager>(ManagerContext::kPhysicsManager)->AwakeFromLoad(kDefaultAwakeFromLoad);
    ParticleSystem& system = System();
    // In world space the stored positions compare directly with p0, and the emitter's own position
    // and rotation do not enter into them.
    system.SetSimulationSpace(1);
    const Vector3f p0(1.0F, 5.0F, -2.0F), v(2.0F, 4.0F, 0.5F);
    float t = 1.0F;
    Vector3f p0Arg = p0, vArg = v;
    CallString("Ballistic", {Wrap(&system), &p0Arg, &vArg, Float(t)});
    ASSERT_EQ(system.GetParticleCount(), 3u);
    // Read from the system after the script has run, so the expectation uses the acceleration that
    // this system reports and not an assumed constant.
    const Vector3f g = system.GetInitialModule().GetGravity(system.GetReadOnlyState(), system.GetState());
    // Without real gravity the tolerance below would shrink and the test would only prove
    // straight-line motion, so a downward pull is required first.
    ASSERT_LT(g.y, -9.0F);
    // With t = 1 this gives x = 1 + 2 = 3 and z = -2 + 0.5 = -1.5. For a gravity of -9.81, y is 5
    // + 4 - 4.905 = 4.095.
    const Vector3f expected = p0 + v * t + g * (0.5F * t * t);
    // Across gravity the motion is exact; along it, stepped integration
    // strays from the closed form by at most half of g·t·step.
    for (size_t i = 0; i < 3; ++i)
    {
        const Vector3f p = system.GetParticles().position.xyz(i);
        EXPECT_NEAR(p.x, expected.x, 1e-4F);
        EXPECT_NEAR(p.z, expected.z, 1e-4F);
        // With n equal steps, adding the velocity after or before updating it gives
        // g·step²·n(n±1)/2, which differs from g·t²/2 by g·t·step/2. For four steps of 0.25 and a
        // gravity of 9.81 that is about 1.23, and the small constant covers rounding.
        EXPECT_LE(std::fabs(p.y - expected.y), std::fabs(g.y) * t * step * 0.5F + 1e-4F) << p.y << " against " << expected.y;
    }
    if (ownManager)
        RemoveManager(ManagerContext::kPhysicsManager);
    clock.Restore();
}

namespace
{
    // Keeps the set-up of the base fixture but sends calls to the script class
    // ParticleModuleScripts. The inherited CallString still goes to ParticleScriptApiScripts, so
    // the two must not be mixed up.
    class ParticleModuleScriptApiTest : public ParticleScriptApiTest
    {
    protected:
        std::string Module(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString("ParticleModuleScripts", method, std::move(args));
        }
        // Takes its values by copy, so the addresses handed to the script point at parameters that
        // live for the whole call.
        void WriteSizeX(ParticleSystem& system, int mode, float multiplier, float min, float max, bool withCurve)
        {
            ScriptApiTest::CallScript("ParticleModuleScripts", "WriteSizeX",
                                      {Wrap(&system), &mode, &multiplier, &min, &max, &withCurve});
        }
        // Writes the key count and then each key's value, without times: a ramp from 0 to 1
        // becomes "2 0 1", and a curve with no keys is just "0".
        static std::string Keys(const AnimationCurve& curve)
        {
            std::string text = std::to_string(curve.GetKeyCount());
            for (int i = 0; i < curve.GetKeyCount(); ++i)
            {
                char value[32];
                snprintf(value, sizeof(value), " %g", curve.GetKey(i).value);
                text += value;
            }
            return text;
        }
    };
}

// Each row is checked on both sides: the native scalar and key values after the write, then the
// value that a script reads back.
TEST_F(ParticleModuleScriptApiTest, CurveValuesCrossAsTheirModesSay)
{
    struct Case
    {
        int mode;
        float multiplier, min, max;
        bool withCurve;
        float scalar;
        const char* minKeys;
        const char* maxKeys;
        // The reading script starts from multiplier 9 and constants 8 and 7, so those numbers in
        // the text mark fields the engine left alone. "1 2 8 7" means mode 1 wrote the multiplier
        // 2 and touched neither constant.
        const char* read;  // mode, multiplier, constants | min curve | max curve
    };
    // Two constants are stored as one scalar and two single-key curves relative to it. For 2 and 5
    // the scalar is 5 and the keys are 2/5 = 0.4 and 5/5 = 1. The scalar never goes below 0.001,
    // so -3 and -1 become -3000 and -1000 and still multiply back, and two zeros do not divide by
    // zero.
    const Case cases[] = {
        // The caller's fields the mode does not name keep their values.
        {0, 9.0F, 1.0F, 5.0F, false, 5.0F, "1 1", "1 1", "0 9 0 5 | null | null"},
        {3, 0.0F, 2.0F, 5.0F, false, 5.0F, "1 0.4", "1 1", "3 9 2 5 | null | null"},
        {3, 0.0F, -3.0F, -1.0F, false, 0.001F, "1 -3000", "1 -1000", "3 9 -3 -1 | null | null"},
        {3, 0.0F, 0.0F, 0.0F, false, 0.001F, "1 0", "1 0", "3 9 0 0 | null | null"},
        // A missing curve is a single key of 1: the value is the multiplier.
        {1, 2.0F, 0.0F, 0.0F, false, 2.0F, "1 1", "1 1", "1 2 8 7 | null | 1 1"},
        {2, 3.0F, 0.0F, 0.0F, true, 3.0F, "2 0 1", "2 0 1", "2 3 8 7 | 2 0 1 | 2 0 1"},
        // An unknown mode is stored whole and written as two constants, read as two curves.
        {7, 0.0F, 1.0F, 2.0F, false, 2.0F, "1 0.5", "1 1", "7 2 8 7 | 1 0.5 | 1 1"},
        // A non-finite constant leaves a curve without keys: it reads as 0
        // (with a NaN minimum the scalar is NaN too).
        {3, 0.0F, 2.0F, std::nanf(""), false, 2.0F, "1 1", "0", "3 9 2 0 | null | null"},
        {3, 0.0F, std::nanf(""), 2.0F, false, std::nanf(""), "0", "0", "3 9 0 0 | null | null"},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = System();
        WriteSizeX(system, c.mode, c.multiplier, c.min, c.max, c.withCurve);
        const MinMaxCurve& stored = system.GetSizeModule().curves.curve;
        EXPECT_EQ(stored.minMaxState, c.mode) << c.mode << " " << c.min << " " << c.max;
        // NaN compares unequal even to itself, so that row needs its own check.
        if (std::isnan(c.scalar))
            EXPECT_TRUE(std::isnan(stored.scalar));
        else
            EXPECT_FLOAT_EQ(stored.scalar, c.scalar) << c.mode << " " << c.min << " " << c.max;
        EXPECT_EQ(Keys(stored.GetMinCurve()), c.minKeys) << c.mode << " " << c.min << " " << c.max;
        EXPECT_EQ(Keys(stored.GetMaxCurve()), c.maxKeys) << c.mode << " " << c.min << " " << c.max;
        EXPECT_EQ(Module("ReadSizeX", {Wrap(&system)}), c.read) << c.mode << " " << c.min << " " << c.max;
    }

    ParticleSystem& ramp = System();
    WriteSizeX(ramp, 1, 2.0F, 0.0F, 0.0F, true);
    // The text starts with "distinct" because two reads must give two separate managed curves with
    // equal keys; a shared one would let a script's edit show up in the other.
    EXPECT_EQ(Module("ReadTwice", {Wrap(&ramp)}), "distinct 2 0 1 / 2 0 1");
    WriteSizeX(ramp, 2, 1.0F, 0.0F, 0.0F, true);
    // Mode 2 hands over two curves in one read. The four equal groups show that both arrive with
    // all their keys on every repetition.
    EXPECT_EQ(Module("ReadTwoCurvesUnderCollection", {Wrap(&ramp)}), "2 0 1 & 2 0 1;2 0 1 & 2 0 1;2 0 1 & 2 0 1;2 0 1 & 2 0 1;");
}

TEST_F(ParticleModuleScriptApiTest, ColourValuesReplaceOnlyWhatTheirModeUses)
{
    ParticleSystem& system = System();
    MinMaxGradient& stored = system.GetColorModule().gradient;
    // Values no part of the test writes from script, so an overwritten min colour would be noticed
    // at once.
    stored.minColor = ColorRGBA32(1, 2, 3, 4);
    // The channels lie outside the range on purpose: 1.2 clamps to 255, 0.5 · 255 = 127.5 rounds
    // to 128, and -0.1 clamps to 0.
    ColorRGBAf min(0.0F, 0.0F, 0.0F, 0.0F), max(1.2F, 0.5F, -0.1F, 1.0F);
    bool withGradient = false;
    int mode = 0;
    ScriptApiTest::CallScript("ParticleModuleScripts", "WriteColor", {Wrap(&system), &mode, &min, &max, &withGradient});
    EXPECT_EQ(stored.maxColor, ColorRGBA32(255, 128, 0, 255));
    EXPECT_EQ(stored.minColor, ColorRGBA32(1, 2, 3, 4)) << "mode 0 keeps the min colour";
    EXPECT_EQ(Module("ReadColor", {Wrap(&system)}), "0 1 0.5019608 0 1 null");

    // A missing gradient is the default white; the colours stay.
    const GradientNEW::ColorKey blue[] = {{ColorRGBAf(0.0F, 0.0F, 1.0F, 1.0F), 0.0F}, {ColorRGBAf(0.0F, 0.0F, 1.0F, 1.0F), 1.0F}};
    // The stored gradient is made blue first. The white found after the write then proves that a
    // missing gradient replaces what was there and is not simply skipped.
    stored.maxGradient.SetColorKeys(blue, 2);
    mode = 1;
    ScriptApiTest::CallScript("ParticleModuleScripts", "WriteColor", {Wrap(&system), &mode, &min, &max, &withGradient});
    EXPECT_EQ(stored.minMaxState, 1);
    EXPECT_EQ(stored.maxGradient.Evaluate(0.5F), ColorRGBA32(255, 255, 255, 255));
    EXPECT_EQ(stored.maxColor, ColorRGBA32(255, 128, 0, 255));
    EXPECT_EQ(Module("ReadColor", {Wrap(&system)}), "1 0 0 0 0 gradient");

    withGradient = true;
    // Mode 3 uses both gradients, so the same red has to arrive in the min and in the max
    // gradient.
    mode = 3;
    ScriptApiTest::CallScript("ParticleModuleScripts", "WriteColor", {Wrap(&system), &mode, &min, &max, &withGradient});
    EXPECT_EQ(stored.minGradient.Evaluate(0.5F), ColorRGBA32(255, 0, 0, 255));
    EXPECT_EQ(stored.maxGradient.Evaluate(0.5F), ColorRGBA32(255, 0, 0, 255));
}

TEST_F(ParticleModuleScriptApiTest, ModulesOfNoSystemAnswerZeroOrRaiseAndSettersStoreUnclampedAndMarkTheSystem)
{
    const std::string text = "NullReferenceException: Do not create your own module instances, get them from a ParticleSystem instance";
    EXPECT_EQ(Module("Orphan", {}), "False 0 0 0 | " + text + " | " + text + " | " + text);

    ParticleSystem& system = System();
    // Cleared after the system is built, so the mark checked at the end belongs to the module
    // setters in SetSome.
    system.GetState().invalidateProcedural = false;
    ScriptApiTest::CallScript("ParticleModuleScripts", "SetSome", {Wrap(&system)});
    // -1 here and the mode 7 below are outside any sensible range and still arrive unchanged: the
    // setters store what they are given.
    EXPECT_EQ(system.GetClampVelocityModule().dampen, -1.0F);
    EXPECT_EQ(system.GetInheritVelocityModule().m_Mode, 7);
    EXPECT_EQ(system.GetRotationModule().curves.curve.scalar, 0.75F) << "rotation Z is the module's one curve";
    EXPECT_EQ(system.GetColorBySpeedModule().range, Vector2f(2.0F, 3.0F));
    EXPECT_EQ(system.GetExternalForcesModule().multiplier, 4.0F);
    EXPECT_TRUE(system.GetState().invalidateProcedural);

    // A setter mid-update finishes it first; a getter never does.
    system.Play();
    ParticleSystem::BeginUpdateAll();
    ASSERT_TRUE(gParticleSystemManager->updateJobsPending);
    // The getter has to be tried before the setter, since the setter uses up the pending update
    // and nothing would be left to show that the getter does not wait.
    EXPECT_FALSE(ScriptApiTest::CallScriptValue<bool>("ParticleModuleScripts", "EnabledOfVelocity", {Wrap(&system)}));
    EXPECT_TRUE(gParticleSystemManager->updateJobsPending) << "a module getter does not wait";
    bool enable = true;
    ScriptApiTest::CallScript("ParticleModuleScripts", "EnableVelocity", {Wrap(&system), &enable});
    EXPECT_FALSE(gParticleSystemManager->updateJobsPending) << "a module setter finishes the update first";
    EXPECT_TRUE(system.GetVelocityModule().GetEnabled());
    ParticleSystem::EndUpdateAll();
}

namespace
{
    // The same set-up again, with calls sent to ParticleSlotModuleScripts: Slot for methods that
    // answer text, SlotInt for those that answer a number.
    class ParticleSlotModuleScriptApiTest : public ParticleScriptApiTest
    {
    protected:
        std::string Slot(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString("ParticleSlotModuleScripts", method, std::move(args));
        }
        int SlotInt(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptValue<int>("ParticleSlotModuleScripts", method, std::move(args));
        }
    };
}

TEST_F(ParticleSlotModuleScriptApiTest, ModulesOfNoSystemAnswerZeroRaiseTheModuleTextOrTheOrdinaryOne)
{
    // Values raise the module text, slots the ordinary null-object exception,
    // bursts do nothing; the slot counts need no system.
    EXPECT_EQ(Slot("Orphans", {}), "0 0 0 0 True 6 6 0 0 | NullReferenceException: module NullReferenceException: module "
                                   "NullReferenceException NullReferenceException NullReferenceException NullReferenceException "
                                   "NullReferenceException: module none none NullReferenceException: module");
}

TEST_F(ParticleSlotModuleScriptApiTest, SlotsClampOrRefuseTheirIndicesAndOnlyPlanesMarkTheSystem)
{
    ParticleSystem& system = System();
    GameObject& plane = Make("Plane");
    GameObject& other = Make("Other");
    system.GetState().invalidateProcedural = false;
    // A Transform serves as the collider reference, passed as a plain Component, so no physics
    // object is needed to fill the slot.
    Korvi::Component* collider = other.QueryComponent<Transform>();
    EXPECT_EQ(Slot("Slots", {Wrap(&system), Wrap(&plane.GetComponentTransform()), Wrap(collider)}), "True True True True True");
    // Looked up on the native side as well, so a script getter and setter that agreed on the wrong
    // slot would still fail.
    EXPECT_EQ(system.GetCollisionModule().planes[5].GetInstanceID(), plane.GetComponentTransform().GetInstanceID());
    EXPECT_TRUE(system.GetState().invalidateProcedural) << "a plane takes the system off closed-form simulation";

    ParticleSystem& parent = System();
    ParticleSystem& child = System();
    parent.GetState().invalidateProcedural = false;
    EXPECT_EQ(Slot("SubEmitters", {Wrap(&parent), Wrap(&child)}), "True True True");
    EXPECT_EQ(parent.GetSubModule().subEmitterBirth1.GetInstanceID(), child.GetInstanceID());
    EXPECT_EQ(parent.GetSubModule().subEmitterDeath.GetInstanceID(), 0) << "index 2 reaches no slot";
    EXPECT_EQ(parent.GetSubModule().subEmitterDeath1.GetInstanceID(), 0) << "index 2 reaches no slot";
    EXPECT_FALSE(parent.GetState().invalidateProcedural) << "a sub-emitter leaves the system as it was";

    EXPECT_EQ(Slot("CollisionValues", {Wrap(&system)}), "-1 True 0.25");
    // The script's mask of -1 arrives with all 32 bits set, which means every layer.
    EXPECT_EQ(system.GetCollisionModule().collidesWith.m_Bits, 0xFFFFFFFFu);
}

TEST_F(ParticleSlotModuleScriptApiTest, BurstsAreBoundedByTheArrayTheSizeAndTheFourSlots)
{
    struct Case
    {
        int count, size, stored;
    };
    // The number stored is the smallest of array length, size and 4, with a negative size meaning
    // the whole array. Six bursts of size 6 give 4, three with size 2 give 2, and three with size
    // 5 stay 3. A count of -1 stores none.
    const Case cases[] = {{6, 6, 4}, {3, 2, 2}, {3, -1, 3}, {3, 5, 3}, {3, 0, 0}, {-1, 3, 0}};
    for (const Case& c : cases)
    {
        ParticleSystem& system = System();
        int count = c.count, size = c.size;
        EXPECT_EQ(SlotInt("SetBursts", {Wrap(&system), &count, &size}), c.stored) << c.count << " size " << c.size;
        EXPECT_EQ(system.GetEmissionModule().data.burstCount, c.stored);
    }
    ParticleSystem& system = System();
    int count = 3, size = -1;
    SlotInt("SetBursts", {Wrap(&system), &count, &size});
    // 40000 does not fit a signed 16-bit number, where it would turn into 40000 - 65536 = -25536.
    EXPECT_EQ(system.GetEmissionModule().data.burstParticleCountMax[2], 40000) << "counts are unsigned 16-bit";
    int length = 2;
    EXPECT_EQ(Slot("GetBursts", {Wrap(&system), &length}), "2 0:0:40000 1:10:40000");
    length = 5;
    // The array is longer than the three bursts, so the last two entries keep the -1:0:0 the
    // script filled in beforehand.
    EXPECT_EQ(Slot("GetBursts", {Wrap(&system), &length}), "3 0:0:40000 1:10:40000 2:20:40000 -1:0:0 -1:0:0");

    // A damaged count never reads past the four slots.
    system.GetEmissionModule().data.burstCount = 9;
    length = 6;
    // Three bounds meet here: array length 6, stored count 9 and four slots, so 4 is returned.
    // Only the count is compared, because the fourth slot was never written by this test.
    EXPECT_EQ(Slot("GetBursts", {Wrap(&system), &length}).substr(0, 2), "4 ");
}

TEST_F(ParticleSlotModuleScriptApiTest, SheetValuesAreStoredUncheckedAndCyclesTruncateSaturating)
{
    ParticleSystem& system = System();
    // Conversion cuts towards zero, so 2.7 gives 2 and -2.7 gives -2. A plain C++ cast of NaN or
    // 1e20 to int is undefined, so these two need fixed answers: 0 and the largest int.
    for (const auto& c : {std::pair<float, int>{2.7F, 2}, {-2.7F, -2}, {std::nanf(""), 0}, {1e20F, 2147483647}})
    {
        system.GetUVModule().cycles = c.first;
        EXPECT_EQ(SlotInt("CycleCount", {Wrap(&system)}), c.second) << c.first;
    }
    EXPECT_EQ(Slot("SheetValues", {Wrap(&system)}), "-1 48 0 99");
    // The engine keeps cycles as a float although scripts see a whole number, so the count set by
    // the script is stored as 3.0.
    EXPECT_EQ(system.GetUVModule().cycles, 3.0F);
}

TEST_F(ParticleScriptApiTest, TheRendererKeepsSixteenBitModesAndAtMostFourMeshSlots)
{
    ParticleSystem& system = System();
    ParticleSystemRenderer* renderer = system.GetGameObject().QueryComponent<ParticleSystemRenderer>();
    ASSERT_NE(renderer, nullptr);
    // Puts the renderer's wrapper in front of the arguments, so every call below acts on this one
    // renderer.
    auto Renderer = [&](const char* method, std::vector<void*> args) {
        args.insert(args.begin(), Wrap(renderer));
        return ScriptApiTest::CallScriptString("ParticleRendererScripts", method, std::move(args));
    };
    EXPECT_EQ(Renderer("Modes", {}), "65535 1 3") << "no sign extension";
    // All 16 bits are set. Read as a signed number the field would come back to the script as -1
    // and not 65535.
    EXPECT_EQ(renderer->GetData().renderMode, 0xFFFF);

    struct Case
    {
        int count, size;
        const char* read;  // slots, mesh, GetMeshes, its first, GetMeshes(null)
    };
    const Case cases[] = {{6, 6, "4 True 4 True 0"}, {2, -1, "2 True 2 True 0"}, {0, -1, "0 True 0 False 0"}, {3, 1, "1 True 1 True 0"}};
    for (const Case& c : cases)
    {
        int count = c.count, size = c.size;
        EXPECT_EQ(Renderer("SetMeshes", {&count, &size}), c.read) << c.count << " size " << c.size;
        // The renderer is shared by all cases, so meshes of an earlier case could linger. After
        // the first fills four slots, the second writes two, and slots 2 and 3 must be empty; for
        // a count of 3 with size 1 the check starts at slot 1.
        for (int i = std::min(c.size < 0 ? c.count : c.size, 4); i < 4; ++i)
            EXPECT_EQ(renderer->GetMesh(i).GetInstanceID(), 0) << "slot " << i << " emptied";
    }
    EXPECT_EQ(Renderer("Gapped", {}), "2 2 True True") << "the slot after a gap is not reported";
}

TEST_F(ParticleScriptApiTest, EventListsRefuseTypesWithoutAListAndIDsBecomeObjectsOfTheirClass)
{
    ParticleSystem& system = System();
    system.GetTriggerModule().SetEnabled(true);
    system.GetTriggerModule().enter = 1;
    // Placed by hand, so the list itself holds an entry when the script asks and still gets none,
    // because the module's action for this event does not record.
    system.GetParticles().triggerEvents.lists[TriggerEvents::kEnter].push_back(0);
    int type = 2;
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleEventScripts", "TriggerParticles", {Wrap(&system), &type}), "0 0")
        << "an action that does not record leaves the list empty";
    type = 7;
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleEventScripts", "TriggerParticles", {Wrap(&system), &type}), "0 0");

    // Writing back: a type outside 0..3 and an offset before the list are
    // refused with the engine's error; a negative count writes nothing at all.
    int one = 1;
    // Index 0, which goes into the inside list next, now names a live particle, so the answer
    // changes from nothing to one.
    CallString("EmitCount", {Wrap(&system), &one});
    system.GetTriggerModule().inside = 2;
    system.GetParticles().triggerEvents.lists[TriggerEvents::kInside].push_back(0);
    type = 0;
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleEventScripts", "TriggerParticles", {Wrap(&system), &type}), "1 1");
    struct Case
    {
        int type, offset, count;
        size_t errors;
    };
    // The offset and type are checked even for a single particle, each fault logging once, while a
    // count of -5 returns quietly. The last row is a valid write and guards against an error that
    // is logged regardless.
    for (const Case& c : {Case{7, 0, 1, 1}, Case{-1, 0, 1, 1}, Case{0, -1, 1, 1}, Case{0, 0, -5, 0}, Case{0, 0, 1, 0}})
    {
        LogCapture log;
        int t = c.type, offset = c.offset, count = c.count;
        ScriptApiTest::CallScript("ParticleEventScripts", "SetTriggerParticles", {Wrap(&system), &t, &offset, &count});
        EXPECT_EQ(log.Count("Assigning trigger particles to the wrong event type!"), c.errors) << c.type << " " << c.offset << " " << c.count;
    }
    // Removes the hand-placed indices, so no later step meets entries that no update produced.
    system.GetParticles().triggerEvents.Clear();

    GameObject& unhit = Make("Unhit");
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleEventScripts", "CollisionEvents", {Wrap(&system), Wrap(&unhit)}), "0 0 0");

    MeshRenderer& renderer = MakeWith<MeshRenderer>("MeshRenderer");
    // The ID names a real object of another class. The lookup for a collider must answer null
    // while the lookup that accepts a renderer finds it.
    int id = renderer.GetInstanceID();
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleEventScripts", "Colliders", {&id}), "null MeshRenderer");
    id = 0;
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleEventScripts", "Colliders", {&id}), "null null");
}

// Runs a whole trigger message: a script on the system's object reads the particles inside, ends
// one and writes them back. The particle must be removed by the engine after the message, not by
// the script.
TEST_F(ParticleScriptApiTest, ATriggerParticleWrittenBackWithoutLifeDiesAfterTheMessage)
{
    ParticleSystem& system = System();
    int three = 3;
    CallString("EmitCount", {Wrap(&system), &three});
    ASSERT_EQ(system.GetParticleCount(), 3u);
    system.GetTriggerModule().SetEnabled(true);
    system.GetTriggerModule().inside = TriggerModule::kCallback;
    // The update's trigger pass found particles 1 and 2 inside.
    system.GetParticles().triggerEvents.lists[TriggerEvents::kInside].push_back(1);
    system.GetParticles().triggerEvents.lists[TriggerEvents::kInside].push_back(2);
    DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    script->Reset();
    // The order matters: the component joins the system's object first, then gets its class, and
    // is awakened last, when both are in place.
    GameObject::AddComponentInternal(system.GetGameObject(), *script);
    script->SetClass(MonoTest::TestClass("ParticleTriggerRecorder"));
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // Taken before the message because removal may move the last particle into the gap. The
    // survivor is therefore looked for by position, at either index.
    const Vector3f survivor = system.GetParticles().position.xyz(2);

    ParticleSystem::SendCollisionMessages(system);
    MonoClassField* journal = mono_class_get_field_from_name(MonoTest::TestClass("ParticleTriggerRecorder"), "s_Journal");
    MonoObject* text = nullptr;
    // Reads the recorder's static field from native code. For a reference-type field Mono writes
    // the object pointer into text, which starts as null.
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), MonoTest::TestClass("ParticleTriggerRecorder")), journal, &text);
    EXPECT_EQ(MonoStringToCpp(reinterpret_cast<MonoString*>(text)), "trigger 2 of 3;");
    // Stops the test on a wrong count, so the two indices read next are known to exist.
    ASSERT_EQ(system.GetParticleCount(), 2u) << "the particle ended in the message is gone after it";
    EXPECT_TRUE(system.GetParticles().position.xyz(0) == survivor || system.GetParticles().position.xyz(1) == survivor);
    EXPECT_EQ(ScriptApiTest::CallScriptString("ParticleTriggerRecorder", "Outside", {Wrap(&system)}), "0 0") << "outside the message the lists are empty";
}

// The flag goes to the whole connected hierarchy of systems: up through
// parents while they carry a system, then down through children that carry
// one. A system under a plain object, or above one, is another hierarchy.
TEST_F(ParticleScriptApiTest, PlayOnAwakeReachesTheWholeHierarchyOfSystemsAndStopsAtObjectsWithout)
{
    auto Hierarchy = [&](const char* method, std::vector<void*> args) {
        return ScriptApiTest::CallScriptString("ParticleHierarchyScripts", method, std::move(args));
    };
    // top (system) / plain / root (system) / { mid (system) / leaf (system), gap / below (system) }
    ParticleSystem& top = System();
    // Has no particle system, so it separates top from root although all of them are connected by
    // transforms.
    GameObject& plain = Make("Plain", &top.GetGameObject());
    ParticleSystem& root = System();
    ParticleSystem& mid = System();
    ParticleSystem& leaf = System();
    ParticleSystem& below = System();
    // Stays outside the tree, and its flag must still be true after every case.
    ParticleSystem& other = System();
    root.GetGameObject().GetComponentTransform().SetParent(&plain.GetComponentTransform(), Transform::kLocalPositionStays);
    mid.GetGameObject().GetComponentTransform().SetParent(&root.GetGameObject().GetComponentTransform(), Transform::kLocalPositionStays);
    leaf.GetGameObject().GetComponentTransform().SetParent(&mid.GetGameObject().GetComponentTransform(), Transform::kLocalPositionStays);
    GameObject& gap = Make("Gap", &root.GetGameObject());
    below.GetGameObject().GetComponentTransform().SetParent(&gap.GetComponentTransform(), Transform::kLocalPositionStays);

    struct Case
    {
        ParticleSystem* from;
        bool value;
        bool top, root, mid, leaf, below, other;
    };
    // The rows run in order on the same objects, so each expects what the earlier ones left. After
    // the third, root, mid and leaf are false; the fourth adds below and the fifth adds top.
    const Case cases[] = {
        // From the leaf, from the middle and from the root: the same three systems.
        {&leaf, false, true, false, false, false, true, true},
        {&mid, true, true, true, true, true, true, true},
        {&root, false, true, false, false, false, true, true},
        // A system alone in its hierarchy changes only itself.
        {&below, false, true, false, false, false, false, true},
        {&top, false, false, false, false, false, false, true},
    };
    // The order has to match the expected array in the loop, since the two are compared index by
    // index.
    ParticleSystem* const all[] = {&top, &root, &mid, &leaf, &below, &other};
    for (ParticleSystem* s : all)
        s->GetReadOnlyState().playOnAwake = true;
    for (const Case& c : cases)
    {
        // The argument list takes non-const pointers, hence the cast; the script only receives the
        // value.
        EXPECT_EQ(Hierarchy("SetPlayOnAwake", {Wrap(c.from), &const_cast<bool&>(c.value)}), c.value ? "True" : "False");
        const bool expected[] = {c.top, c.root, c.mid, c.leaf, c.below, c.other};
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(all[i]->GetReadOnlyState().playOnAwake, expected[i]) << "case " << (&c - cases) << " system " << i;
    }
}

// The mesh a mesh shape emits from is resolved and measured when the mesh
// changes; handing the same mesh again keeps what was measured.
TEST_F(ParticleScriptApiTest, SettingTheShapesMeshAgainKeepsItsEmissionCacheAndAnotherOrNoneDropsIt)
{
    auto Hierarchy = [&](const char* method, std::vector<void*> args) {
        return ScriptApiTest::CallScriptString("ParticleHierarchyScripts", method, std::move(args));
    };
    // Builds a right triangle with two legs of the given side, so its area is side²/2: 2 for side
    // 2 and 8 for side 4. The submesh has to exist before indices are assigned to it.
    auto Triangle = [](Mesh& mesh, float side) {
        const Vector3f v[] = {Vector3f(0, 0, 0), Vector3f(side, 0, 0), Vector3f(0, side, 0)};
        const uint16_t indices[] = {0, 1, 2};
        mesh.SetVertices(v, 3);
        mesh.SetSubMeshCount(1, false);
        mesh.SetIndices(indices, 3, 0, kPrimitiveTriangles);
    };
    MeshHolder a, b;
    Triangle(*a, 2.0F);
    Triangle(*b, 4.0F);
    ParticleSystem& system = System();
    ShapeModule& shape = system.GetShapeModule();
    shape.type = ShapeModule::kMesh;

    EXPECT_EQ(Hierarchy("SetShapeMesh", {Wrap(&system), Wrap(a.mesh)}), "True");
    EXPECT_EQ(shape.cachedMesh, a.mesh);
    // Two times two, halved: the area was measured when the mesh was set, with no particle emitted
    // yet.
    EXPECT_FLOAT_EQ(shape.totalArea, 2.0F);
    // Marked so that a rebuild would show.
    shape.totalArea = -1.0F;
    EXPECT_EQ(Hierarchy("SetShapeMesh", {Wrap(&system), Wrap(a.mesh)}), "True");
    EXPECT_EQ(shape.cachedMesh, a.mesh);
    EXPECT_EQ(shape.totalArea, -1.0F) << "the same mesh keeps the measured cache";
    EXPECT_EQ(Hierarchy("SetShapeMesh", {Wrap(&system), Wrap(b.mesh)}), "True");
    EXPECT_EQ(shape.cachedMesh, b.mesh);
    // Four times four, halved. The value also replaces the -1 marker, so another mesh really is
    // measured anew.
    EXPECT_FLOAT_EQ(shape.totalArea, 8.0F);
    EXPECT_EQ(Hierarchy("SetShapeMesh", {Wrap(&system), nullptr}), "True");
    EXPECT_EQ(shape.cachedMesh, nullptr);
    // Clearing the mesh also resets the measured area and the triangle list, so nothing of the
    // previous mesh remains to emit from.
    EXPECT_EQ(shape.totalArea, 0.0F);
    EXPECT_TRUE(shape.triangles.empty());
}
