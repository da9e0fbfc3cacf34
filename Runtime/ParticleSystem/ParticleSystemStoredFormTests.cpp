// The ParticleSystem's stored form: round trips through the streamed reader
// in both byte orders and through the safe reader, what a read changes in
// the run-time state (procedural support, the scaling-changed flag), values
// kept as stored, and a count that the bytes left cannot hold. A disabled
// test writes the fuzz target's seeds from the demo's fountain.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstring>
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Tools/korvi-gamefolder/DemoParticles.h"

namespace
{
    // Fixture for the round trips: MakeConfigured fills a system, RoundTrip writes and reads it,
    // and ExpectConfigured compares the result. The two methods must change together, since a
    // setting added to the first alone is never checked, and one added to the second alone is
    // compared with a default.
    class ParticleSystemStoredForm : public ObjectStoredFormTest
    {
    protected:
        // Values go straight into the read-only state and the modules, so no setter adjusts them
        // before they are stored. Prewarm is set while looping is off, a pair that a read does not
        // keep: the copy is expected to come back with prewarm cleared.
        ParticleSystem& MakeConfigured()
        {
            ParticleSystem& system = Make<ParticleSystem>();
            ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
            ro.lengthInSec = 3.0F;
            ro.speed = 2.0F;
            ro.looping = false;
            ro.prewarm = true;
            ro.playOnAwake = false;
            ro.moveWithTransform = false;
            ro.autoRandomSeed = false;
            ro.scalingMode = kParticleScalingShape;
            // This seed needs 28 significant bits, more than the 24 of a float, so a seed carried
            // through a float would round and fail the comparison.
            ro.randomSeed = 0xFFFFFFF0u;
            ro.startDelay.SetScalar(0.5F);
            system.GetInitialModule().startLifetime.SetScalar(4.0F);
            system.GetInitialModule().maxNumParticles = 321;
            system.GetEmissionModule().data.rate.SetScalar(25.0F);
            system.GetEmissionModule().data.burstCount = 2;
            // Just the second burst gets values. Finding them at index 1 again shows that burst
            // entries keep their slots through the transfer.
            system.GetEmissionModule().data.burstTime[1] = 1.5F;
            system.GetEmissionModule().data.burstParticleCount[1] = 7;
            system.GetCollisionModule().SetEnabled(true);
            return system;
        }

        void ExpectConfigured(ParticleSystem& read)
        {
            const ParticleSystemReadOnlyState& ro = read.GetReadOnlyState();
            EXPECT_EQ(3.0F, ro.lengthInSec);
            EXPECT_EQ(2.0F, ro.speed);
            EXPECT_FALSE(ro.looping);
            EXPECT_FALSE(ro.prewarm) << "only looping systems prewarm";
            EXPECT_FALSE(ro.playOnAwake);
            EXPECT_FALSE(ro.moveWithTransform);
            EXPECT_FALSE(ro.autoRandomSeed);
            EXPECT_EQ(int(kParticleScalingShape), ro.scalingMode);
            EXPECT_EQ(0xFFFFFFF0u, ro.randomSeed);
            EXPECT_EQ(0.5F, ro.startDelay.GetScalar());
            EXPECT_EQ(4.0F, read.GetInitialModule().startLifetime.GetScalar());
            EXPECT_EQ(321, read.GetMaxNumParticles());
            EXPECT_EQ(25.0F, read.GetEmissionRate());
            EXPECT_EQ(2, read.GetEmissionModule().data.burstCount);
            EXPECT_EQ(1.5F, read.GetEmissionModule().data.burstTime[1]);
            EXPECT_EQ(7, read.GetEmissionModule().data.burstParticleCount[1]);
            EXPECT_TRUE(read.GetCollisionModule().GetEnabled());
            EXPECT_TRUE(read.GetState().invalidateProcedural) << "a read forbids the procedural shortcuts";
            EXPECT_FALSE(read.GetState().supportsProcedural) << "recomputed: world space";
        }
    };
}

TEST_F(ParticleSystemStoredForm, RoundTripsThroughEveryReader)
{
    ParticleSystem& source = MakeConfigured();
    struct Case { bool typeTrees, bigEndian; };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}})
    {
        // ExpectConfigured serves all four cases, so its failures would point at the same lines
        // each time; the trace adds which reader and byte order was running.
        SCOPED_TRACE(testing::Message() << "type trees " << c.typeTrees << ", big-endian " << c.bigEndian);
        ExpectConfigured(RoundTrip(source, c.typeTrees, c.bigEndian));
    }
}

// A round trip brings each setting into range: length -1 becomes 0.1, speed -3 becomes 0, limit
// -20 becomes 0 and burst count 200 becomes 4. The values are written past the setters, because a
// setter might already have corrected them.
TEST_F(ParticleSystemStoredForm, AReadClampsTheSettings)
{
    ParticleSystem& source = Make<ParticleSystem>();
    source.GetReadOnlyState().lengthInSec = -1.0F;
    source.GetReadOnlyState().speed = -3.0F;
    source.GetInitialModule().maxNumParticles = -20;
    source.GetEmissionModule().data.burstCount = 200;
    for (bool typeTrees : {false, true})
    {
        ParticleSystem& read = RoundTrip(source, typeTrees);
        EXPECT_EQ(0.1F, read.GetLengthInSec());
        EXPECT_EQ(0.0F, read.GetPlaybackSpeed());
        EXPECT_EQ(0, read.GetMaxNumParticles());
        EXPECT_EQ(4, read.GetEmissionModule().data.burstCount);
        EXPECT_EQ(0u, read.LimitParticleCount(10)) << "a limit of 0 allows nothing";
    }
}

// The target reads the same bytes twice. The first read moves it from local to hierarchy scaling
// and leaves transformChangedPending set, Update2 clears the flag, and the second read finds the
// mode already equal, so the flag has to stay clear.
TEST_F(ParticleSystemStoredForm, AChangedScalingModeSchedulesOneTransformNotification)
{
    ParticleSystem& source = Make<ParticleSystem>();
    source.SetScalingMode(kParticleScalingHierarchy);
    dynamic_array<uint8_t> bytes = StoredBytesForTests(source);
    ParticleSystem& target = Make<ParticleSystem>();
    // If a new system already used hierarchy scaling, the first read would change nothing and the
    // flag checks below would prove nothing.
    ASSERT_EQ(int(kParticleScalingLocal), target.GetScalingMode());
    ReadObjectFromVector(target, bytes);
    EXPECT_EQ(int(kParticleScalingHierarchy), target.GetScalingMode());
    EXPECT_TRUE(target.GetState().transformChangedPending);
    ParticleSystem::Update2(target, target.GetReadOnlyState(), target.GetState(), false);
    EXPECT_FALSE(target.GetState().transformChangedPending) << "sent once";
    ReadObjectFromVector(target, bytes);
    EXPECT_FALSE(target.GetState().transformChangedPending) << "the same mode again changes nothing";
}

// The proxy builds the type tree by running the component's own transfer, so the list pins the
// stored order. A reader without type trees depends on that order, and moving, renaming or
// inserting a field among these 28 fails here.
TEST_F(ParticleSystemStoredForm, TheTypeTreeNamesTheFieldsInOrder)
{
    ParticleSystem& source = Make<ParticleSystem>();
    TypeTree tree(kMemTempAlloc);
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    source.VirtualRedirectTransfer(proxy);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("ParticleSystem", root.Type().c_str());
    EXPECT_EQ(4, root.GetNode()->m_Version);
    std::vector<std::string> names;
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name().c_str());
    // Inherited fields come ahead of the component's own, so the comparison takes the last 28
    // children. The assert ends the test before names.end() - 28 could point ahead of the vector's
    // start.
    ASSERT_GE(names.size(), 28u);
    EXPECT_EQ((std::vector<std::string>{"lengthInSec", "startDelay", "speed", "looping", "prewarm", "playOnAwake", "moveWithTransform",
                                        "autoRandomSeed", "scalingMode", "randomSeed", "InitialModule", "ShapeModule", "EmissionModule",
                                        "SizeModule", "RotationModule", "ColorModule", "UVModule", "VelocityModule", "InheritVelocityModule",
                                        "ForceModule", "ExternalForcesModule", "ClampVelocityModule", "SizeBySpeedModule",
                                        "RotationBySpeedModule", "ColorBySpeedModule", "CollisionModule", "TriggerModule", "SubModule"}),
              std::vector<std::string>(names.end() - 28, names.end()));
}

// The DISABLED_ prefix keeps this writer out of normal runs; gtest's
// --gtest_also_run_disabled_tests switch runs it. The fountain and the world-space system are each
// stored under more than one value of the third argument, and just the own-tree seed comes with a
// type tree.
TEST_F(ParticleSystemStoredForm, DISABLED_WriteParticleSystemFuzzSeeds)
{
    const dynamic_array<uint8_t> noTree(kMemTempAlloc);
    ParticleSystem& plain = Make<ParticleSystem>();
    WriteFuzzSeedForTests("ParticleSystemFuzzer", "default", 0, noTree, StoredBytesForTests(plain));
    ParticleSystem& fountain = Make<ParticleSystem>();
    ConfigureDemoFountain(fountain);
    const dynamic_array<uint8_t> bytes = StoredBytesForTests(fountain);
    WriteFuzzSeedForTests("ParticleSystemFuzzer", "fountain", 0, noTree, bytes);
    WriteFuzzSeedForTests("ParticleSystemFuzzer", "fountain-safe", 2, noTree, bytes);
    WriteFuzzSeedForTests("ParticleSystemFuzzer", "fountain-own-tree", 0x80, TreeBlobForTests(fountain), bytes);
    ParticleSystem& world = MakeConfigured();
    WriteFuzzSeedForTests("ParticleSystemFuzzer", "world-space-bursts", 0, noTree, StoredBytesForTests(world));
    WriteFuzzSeedForTests("ParticleSystemFuzzer", "world-space-bursts-safe", 2, noTree, StoredBytesForTests(world));
}

namespace
{
    // The first stored form: version 1, the inherited velocity kept in the
    // initial module (the fields this reader knows, the others left out).
    struct OldInitialModuleV1
    {
        // Declared under the present module's name, so data written from this struct presents
        // itself to the reader as an InitialModule.
        DECLARE_SERIALIZE(InitialModule)
        bool enabled = true;
        float inheritVelocity = 0.0F;
    };
    template<class T>
    void OldInitialModuleV1::Transfer(T& transfer)
    {
        transfer.Transfer(enabled, "enabled");
        // The bool takes a single byte, so the padding has to come before the float for the float
        // to start aligned.
        transfer.Align();
        transfer.Transfer(inheritVelocity, "inheritVelocity");
    }

    struct ParticleSystemV1
    {
        DECLARE_SERIALIZE(ParticleSystem)
        float lengthInSec = 7.0F;
        OldInitialModuleV1 initial;
    };
    template<class T>
    void ParticleSystemV1::Transfer(T& transfer)
    {
        // The version marks the data as old. Present data carries version 4, as the type tree test
        // checks, and without the lower number the reader would have no sign that the velocity
        // still sits in the initial module.
        transfer.SetVersion(1);
        transfer.Transfer(lengthInSec, "lengthInSec");
        transfer.Transfer(initial, "InitialModule");
    }
}

// A positive old velocity switches the new module on: 0.5 gives an enabled module whose curve
// scalar is 0.5, while 0 and -2 leave it disabled with scalar 0. The length of 7 confirms that a
// field common to both forms is still read.
TEST_F(ParticleSystemStoredForm, TheFirstFormsInheritedVelocityMovesToItsModule)
{
    struct Case { float old; bool enabled; float scalar; };
    const Case cases[] = {{0.5F, true, 0.5F}, {0.0F, false, 0.0F}, {-2.0F, false, 0.0F}};
    for (const Case& c : cases)
    {
        ParticleSystemV1 old;
        old.initial.inheritVelocity = c.old;
        ParticleSystem& read = ReadBack<ParticleSystem>(WriteValue(ParticleSystem::GetClassIDStatic(), old, "ParticleSystem"));
        EXPECT_EQ(7.0F, read.GetLengthInSec()) << c.old;
        EXPECT_EQ(c.enabled, read.GetInheritVelocityModule().GetEnabled()) << c.old;
        EXPECT_EQ(int(InheritVelocityModule::kInitial), read.GetInheritVelocityModule().m_Mode) << c.old;
        EXPECT_EQ(c.scalar, read.GetInheritVelocityModule().m_Curve.GetScalar()) << c.old;
    }
}

TEST_F(ParticleSystemStoredForm, ACountTheBytesLeftCannotHoldFailsTheRead)
{
    ParticleSystem& source = Make<ParticleSystem>();
    dynamic_array<uint8_t> bytes = StoredBytesForTests(source);
    // The component's game-object reference (12 bytes), the duration, the
    // start delay's scalar, then its curve's key count.
    const size_t countOffset = 12 + 4 + 4;
    int32_t keys = 0;
    memcpy(&keys, bytes.data() + countOffset, 4);
    // A default start delay curve has 2 keys, so finding 2 confirms that offset 20 really is the
    // key count. If a field is ever added ahead of it, the test stops here instead of overwriting
    // some other value.
    ASSERT_EQ(2, keys);
    // The largest positive int32. It passes a test for negative counts, so the read can reject it
    // only by comparing it with the bytes that remain.
    const int32_t hostile = 0x7FFFFFFF;
    memcpy(bytes.data() + countOffset, &hostile, 4);
    ParticleSystem& target = Make<ParticleSystem>();
    EXPECT_FALSE(ReadObjectFromVector(target, bytes));
    EXPECT_LE(target.GetReadOnlyState().startDelay.GetMaxCurve().GetKeyCount(), 2) << "nothing of the claimed size was made";
}
