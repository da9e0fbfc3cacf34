// Wind zones and wind assets: the manager's list (enabling appends,
// destroying unlinks even without deactivation), the wind vector and the
// pulsing force of zones placed around boxes, and the stored form of the
// wind asset (registered once, defaults kept for missing or non-finite
// fields, byte-swapped and type-tree reads equal to the native one).
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Terrain/WindZone.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Testing/StoredFormTestSupport.h"

namespace wind_zone_tests
{
// Puts each zone on a game object of its own, so that SetEnabled lists and unlists it the way it
// does in a running level.
class WindZoneTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartEngineClassesOnce()); }
    WindZone& MakeZone(int mode, const Vector3f& position, float radius = 20.0f)
    {
        WindZone& zone = *objects.MakeGameObject("Wind", position, "WindZone").QueryComponent<WindZone>();
        zone.SetMode(mode);
        zone.SetRadius(radius);
        return zone;
    }
    // Counts the process-wide list, which may already hold zones from elsewhere; tests either
    // compare with a count taken first or empty the list.
    static size_t Listed() { return WindManager::GetInstance().GetList().size_slow(); }

    TerrainTestObjects objects;
};

TEST_F(WindZoneTest, EnabledZonesAreListedInOrderAndADestroyedZoneLeavesNoNode)
{
    const size_t before = Listed();
    WindZone& a = MakeZone(WindZone::kDirectional, Vector3f::zero);
    WindZone& b = MakeZone(WindZone::kDirectional, Vector3f::zero);
    EXPECT_EQ(Listed(), before + 2);
    // Zone a was listed before b. Finding it last after the round trip shows that enabling appends
    // the node and does not restore its former place.
    a.SetEnabled(false);
    EXPECT_FALSE(a.IsInManager()) << "a disabled zone is not listed";
    a.SetEnabled(true);
    EXPECT_EQ(WindManager::GetInstance().GetList().back().GetData(), &a) << "re-enabled: appended at the end";
    (void)b;
    // The shutdown path deletes objects without deactivating them first.
    WindZone* loose = static_cast<WindZone*>(Object::Produce(WindZone::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // Linked by hand: the object sits on no game object, so no activation lists it and no
    // deactivation unlinks it before its destructor runs.
    loose->AddToManager();
    EXPECT_EQ(Listed(), before + 3);
    delete_object_internal(loose);
    EXPECT_EQ(Listed(), before + 2) << "the destructor unlinked it";
}

TEST_F(WindZoneTest, ASphericalZoneReachesABoxOnlyWhenItIsNearerThanItsRadius)
{
    // The box spans -1 to 1 in x, so a zone at x = 21 is exactly 20 from its face; 1 - 400/400 is
    // 0, which does not count as reached.
    const AABB box(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));
    // In the half-way case the squared distance to the face is 200, and 1 - 200/400 = 0.5. Inside
    // the box the distance is 0, so the reach is 1 for a non-zero radius.
    const struct { const char* name; Vector3f position; float radius; bool reaches; float f; } cases[] = {
        {"out of reach", Vector3f(30.0f, 1.0f, 0.0f), 20.0f, false, 0.0f},
        {"touching exactly (f = 0)", Vector3f(21.0f, 1.0f, 0.0f), 20.0f, false, 0.0f},
        {"inside the box (f = 1)", Vector3f(0.5f, 0.5f, 0.0f), 20.0f, true, 1.0f},
        {"half way", Vector3f(1.0f + std::sqrt(200.0f), 1.0f, 0.0f), 20.0f, true, 0.5f},
    };
    for (const auto& c : cases)
    {
        WindZone& zone = MakeZone(WindZone::kSpherical, c.position, c.radius);
        // With no magnitude the pulse is exactly 1 before the reach scales it, so w shows the
        // reach itself.
        zone.SetWindPulseMagnitude(0.0f);
        // A value the zone would not produce here: 9 still standing after the call proves that out
        // was not written.
        Vector4f v(9.0f, 9.0f, 9.0f, 9.0f);
        EXPECT_EQ(zone.ComputeWindVector(box, v), c.reaches) << c.name;
        const Vector4f force = zone.ComputeWindForce(box, 0.0f);
        if (!c.reaches)
        {
            EXPECT_EQ(v.x, 9.0f) << c.name << ": out untouched";
            EXPECT_EQ(force.w, 0.0f) << c.name << ": zero force";
        }
        else
            EXPECT_NEAR(force.w, c.f, 1e-4f) << c.name << ": pulse times reach times turbulence 1";
        // Takes the zone off the shared list, so that the cases do not pile up there.
        zone.SetEnabled(false);
    }
}

TEST_F(WindZoneTest, ThePulseDependsOnTimeAndPlaceButNotOnHeight)
{
    WindZone& zone = MakeZone(WindZone::kDirectional, Vector3f::zero);
    zone.SetWindPulseMagnitude(1.0f);
    const AABB origin(Vector3f::zero, Vector3f::one);
    // Centre x, centre z and time are all 0, so each of the three cosines is 1. Turbulence starts
    // at 1, which makes w the bare pulse.
    EXPECT_FLOAT_EQ(zone.ComputeWindForce(origin, 0.0f).w, 1.999f) << "1 + 3 x 0.333 at phase 0";
    // The boxes differ in height and size but share x = 3 and z = 7. Only those two and the time
    // enter the phase, so the results must be equal to the last bit.
    const AABB high(Vector3f(3.0f, 50.0f, 7.0f), Vector3f::one), low(Vector3f(3.0f, -2.0f, 7.0f), Vector3f(2.0f, 5.0f, 2.0f));
    EXPECT_EQ(zone.ComputeWindForce(high, 4.0f).w, zone.ComputeWindForce(low, 4.0f).w) << "same x and z, same phase";
    // The three cosines add up to something between -3 and 3, so at magnitude 1 the pulse stays
    // between 1 - 0.999 and 1 + 0.999. The bounds leave 0.0001 more for rounding.
    for (float t = 0.0f; t < 500.0f; t += 37.0f)
    {
        const float pulse = zone.ComputeWindForce(high, t).w;
        EXPECT_GE(pulse, 1.0f - 0.9991f);
        EXPECT_LE(pulse, 1.9991f);
    }
    zone.SetWindPulseMagnitude(0.0f);
    EXPECT_EQ(zone.ComputeWindForce(high, 1.0f).w, zone.ComputeWindForce(high, 300.0f).w) << "no pulse: constant";
    // Main strength and pulse are both 1 here and the transform is not turned, so the force is the
    // plain z axis.
    const Vector4f force = zone.ComputeWindForce(high, 1.0f);
    EXPECT_EQ(Vector3f(force.x, force.y, force.z), Vector3f(0.0f, 0.0f, 1.0f)) << "along the forward axis";
}

// The manager's sum is inlined into its callers' loops over trees: on a
// table of boxes and times it still equals the zones' formula worked out
// here, for a turned directional zone and a spherical one listed together.
TEST_F(WindZoneTest, TheSummedForceOfListedZonesFollowsTheFormulaOnATableOfBoxesAndTimes)
{
    WindManager::WindZoneList saved;
    // Moves the zones listed so far aside, so that the sum below covers just the two made here.
    WindManager::GetInstance().GetList().swap(saved);
    WindZone& directional = MakeZone(WindZone::kDirectional, Vector3f(-3.0f, 2.0f, 1.0f));
    directional.GetGameObject().GetComponentTransform().SetLocalEulerAngles(Vector3f(0.0f, 30.0f, 0.0f));
    directional.SetWindMain(0.6f);
    directional.SetWindTurbulence(0.7f);
    directional.SetWindPulseFrequency(0.3f);
    const Vector3f centre(5.0f, 0.0f, 5.0f);
    WindZone& spherical = MakeZone(WindZone::kSpherical, centre, 20.0f);
    spherical.SetWindMain(2.0f);
    spherical.SetWindTurbulence(1.5f);
    spherical.SetWindPulseMagnitude(1.0f);
    spherical.SetWindPulseFrequency(0.05f);
    ASSERT_EQ(Listed(), 2u);

    // The pulse formula worked out again in double, so that the reference's own rounding stays far
    // below the tolerance of 2e-5.
    const auto pulseOf = [](const Vector3f& c, float time, float frequency, float magnitude) {
        const double phase = double(c.x) * 0.1 + double(time) * double(kPI) * double(frequency) + double(c.z) * 0.1;
        return 1.0 + (std::cos(phase) + std::cos(phase * 0.375) + std::cos(phase * 0.05)) * 0.333 * double(magnitude);
    };
    // The zone blows along its transform's forward axis (the transform's
    // own rounding of the turn is not what is checked here).
    const Vector3f forward = Normalize(directional.GetGameObject().GetComponentTransform().TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    // The sine of 30 degrees is 0.5: this shows that the turn took effect, so the directional part
    // of the table is not tested along an unturned axis.
    ASSERT_NEAR(forward.x, 0.5f, 1e-3f);
    // The third box stands right above the spherical zone and is blown straight up. The fourth is
    // 44 away along x alone, beyond the radius of 20, so only the directional zone counts there.
    // The last is 21 - 5 - 1 = 15 away and gets a reach of 1 - 225/400 = 0.4375.
    const AABB boxes[] = {AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 1.0f)), AABB(Vector3f(12.0f, 3.0f, -7.0f), Vector3f(0.5f, 4.0f, 0.5f)),
                          AABB(Vector3f(5.0f, 10.0f, 5.0f), Vector3f(2.0f, 1.0f, 2.0f)), AABB(Vector3f(-40.0f, 0.0f, 30.0f), Vector3f(1.0f, 1.0f, 1.0f)),
                          AABB(Vector3f(21.0f, 0.0f, 5.0f), Vector3f(1.0f, 1.0f, 1.0f))};
    const float times[] = {0.0f, 1.5f, 40.0f, 333.0f};
    for (const AABB& box : boxes)
        for (float time : times)
        {
            const Vector3f& c = box.GetCenter();
            // The magnitude of 0.5 is the one a new zone starts with; the test does not set it on
            // the directional zone.
            const double dPulse = pulseOf(c, time, 0.3f, 0.5f);
            double expected[4] = {double(forward.x) * 0.6 * dPulse, double(forward.y) * 0.6 * dPulse, double(forward.z) * 0.6 * dPulse, dPulse * 0.7};
            double sqr = 0.0;
            for (int k = 0; k < 3; ++k)
            {
                // Distance outside the box along one axis; it is negative where the zone lies
                // within the box's span, and then adds nothing. The second box gives 6.5, -1 and
                // 11.5, so sqr is 42.25 + 0 + 132.25 = 174.5.
                const double out = std::fabs(double(centre[k]) - double(c[k])) - double(box.GetExtent()[k]);
                sqr += out > 0.0 ? out * out : 0.0;
            }
            // 400 is the radius of 20 squared. The second box has a reach of 1 - 174.5/400 =
            // 0.56375.
            const double reach = 1.0 - sqr / 400.0;
            if (reach > 0.0)
            {
                const double sPulse = pulseOf(c, time, 0.05f, 1.0f) * reach;
                // From the zone at (5, 0, 5) to the aim point, half an extent above the box's
                // centre. None of the boxes in reach has its aim point at the zone, so the length
                // below is not zero.
                const double aim[3] = {double(c.x) - 5.0, double(c.y) + 0.5 * double(box.GetExtent().y), double(c.z) - 5.0};
                const double length = std::sqrt(aim[0] * aim[0] + aim[1] * aim[1] + aim[2] * aim[2]);
                for (int k = 0; k < 3; ++k)
                    expected[k] += aim[k] / length * 2.0 * sPulse;
                expected[3] += sPulse * 1.5;
            }
            const Vector4f sum = WindManager::GetInstance().ComputeWindForce(box, time);
            const float got[4] = {sum.x, sum.y, sum.z, sum.w};
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], expected[k], 2e-5) << "box at (" << c.x << ", " << c.y << ", " << c.z << "), time " << time << ", component " << k;
            const Vector4f d = directional.ComputeWindForce(box, time), s2 = spherical.ComputeWindForce(box, time);
            // Compared exactly, not within a tolerance: the expression repeats the manager's
            // additions, starting from 0 and taking the directional zone first because it was
            // listed first.
            EXPECT_EQ(sum.x, 0.0f + d.x + s2.x) << "the sum of the zones' own forces, in list order";
            EXPECT_EQ(sum.w, 0.0f + d.w + s2.w);
        }
    // Both zones leave the list before it is swapped back; otherwise they would end up linked in
    // the local list, which goes away with this function.
    directional.SetEnabled(false);
    spherical.SetEnabled(false);
    WindManager::GetInstance().GetList().swap(saved);
}

TEST_F(WindZoneTest, ASphericalZoneAtItsAimPointBlowsNothingRatherThanNaN)
{
    const AABB box(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 1.0f));
    // Centre y 0 plus half of the extent 2 puts the aim point at (0, 1, 0), exactly where the zone
    // stands.
    WindZone& zone = MakeZone(WindZone::kSpherical, Vector3f(0.0f, 1.0f, 0.0f));
    const Vector4f force = zone.ComputeWindForce(box, 0.0f);
    EXPECT_EQ(force.x, 0.0f);
    // The zone is inside the box, so its reach is 1. It is the missing direction, not the
    // distance, that makes the whole force zero, turbulence included.
    EXPECT_EQ(force.w, 0.0f);
    Vector4f v;
    // Unlike the pulsing force, the steady vector still reports the zone as reaching the box: its
    // direction is zero and w holds the main strength.
    ASSERT_TRUE(zone.ComputeWindVector(box, v));
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    // A single NaN would spread through the additions to the whole sum, so the manager's result is
    // checked as well.
    const Vector4f sum = WindManager::GetInstance().ComputeWindForce(box, 0.0f);
    EXPECT_TRUE(std::isfinite(sum.x) && std::isfinite(sum.w));
}

class WindAssetStoredForm : public ObjectStoredFormTest
{
protected:
    // Sets values in scattered places, among them a nested array element and a member of the
    // second leaf entry, so that a field read from the wrong offset shows up.
    SpeedTreeWindAsset& MakeAsset()
    {
        SpeedTreeWindAsset& asset = Make<SpeedTreeWindAsset>();
        SpeedTreeWind::SParams params;
        params.m_fStrengthResponse = 3.0f;
        params.m_afOscillation[4][7] = 2.5f;
        params.m_sLeaf[1].m_fRollSeparation = 0.25f;
        params.m_fGustFallScalar = 7.0f;
        asset.GetWind().SetParams(params);
        asset.GetWind().SetTreeValues(Vector3f(1.0f, 2.0f, 3.0f), 4.0f);
        asset.GetWind().SetOption(SpeedTreeWind::BRANCH_DIRECTIONAL_2, true);
        asset.GetWind().SetOption(SpeedTreeWind::ROLLING, true);
        return asset;
    }
};

TEST_F(WindAssetStoredForm, TheStreamedBlockIs1376BytesAndEveryReaderReadsTheSameWind)
{
    SpeedTreeWindAsset& source = MakeAsset();
    const dynamic_array<uint8_t> bytes = StoredBytesForTests(source);
    // 333 x 4 + 16 + 28 = 1376; the 4 bytes in front belong to the empty name.
    EXPECT_EQ(bytes.size(), 4u + 1376u) << "an empty name, then 333 floats, 16 bytes, 28 options";
    // Each flag is tried alone and with both off; the two are not combined.
    for (const auto& form : { std::make_pair(false, false), std::make_pair(false, true), std::make_pair(true, false) })
    {
        SpeedTreeWindAsset& read = RoundTrip(source, form.first, form.second);
        const SpeedTreeWind& wind = read.GetWind();
        EXPECT_EQ(wind.GetParams().m_fStrengthResponse, 3.0f) << form.first << form.second;
        EXPECT_EQ(wind.GetParams().m_afOscillation[4][7], 2.5f);
        EXPECT_EQ(wind.GetParams().m_sLeaf[1].m_fRollSeparation, 0.25f);
        EXPECT_EQ(wind.GetParams().m_fGustFallScalar, 7.0f);
        EXPECT_EQ(wind.GetBranchAnchor(), Vector3f(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(wind.GetMaxBranchLength(), 4.0f);
        EXPECT_TRUE(wind.IsOptionEnabled(SpeedTreeWind::BRANCH_DIRECTIONAL_2));
        EXPECT_TRUE(wind.IsOptionEnabled(SpeedTreeWind::ROLLING));
        // This option was left off while its numbered sibling was set, so mixing up the two would
        // fail here.
        EXPECT_FALSE(wind.IsOptionEnabled(SpeedTreeWind::BRANCH_DIRECTIONAL_1));
    }
}

// An old or damaged file: the wind block without its parameters, or with a
// non-finite one.
struct StoredWindWithoutParams
{
    // Reports the asset's own type name, so that the block is stored as if a SpeedTreeWindAsset
    // had written it.
    static const char* GetTypeString() { return "SpeedTreeWindAsset"; }
    struct Wind
    {
        static const char* GetTypeString() { return "SpeedTreeWind"; }
        // Stored as BranchWindAnchor1, this comes back as the y component of the branch anchor.
        float anchor = 5.0f;
        float length = std::numeric_limits<float>::quiet_NaN();
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(anchor, "BranchWindAnchor1");
            transfer.Transfer(length, "m_fMaxBranchLevel1Length");
        }
    };
    std::string m_Name = "old";
    Wind m_Wind;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        // Pads after the name, whose three characters would leave the floats that follow
        // unaligned.
        transfer.Align();
        transfer.Transfer(m_Wind, "m_Wind");
    }
};

TEST_F(WindAssetStoredForm, MissingParametersKeepTheirDefaultsAndANonFiniteValueIsRefused)
{
    StoredWindWithoutParams stored;
    // A finite length first, so that this half tests nothing but the missing parameters.
    stored.m_Wind.length = 2.0f;
    SpeedTreeWindAsset& read = Make<SpeedTreeWindAsset>();
    ReadStoredThroughSafeReader(stored, read);
    EXPECT_EQ(read.GetWind().GetParams().m_fStrengthResponse, 5.0f) << "no SParams: defaults";
    EXPECT_EQ(read.GetWind().GetBranchAnchor().y, 5.0f);
    EXPECT_EQ(read.GetWind().GetMaxBranchLength(), 2.0f);

    stored.m_Wind.length = std::numeric_limits<float>::quiet_NaN();
    SpeedTreeWindAsset& damaged = Make<SpeedTreeWindAsset>();
    LogCapture log;
    ReadStoredThroughSafeReader(stored, damaged);
    EXPECT_EQ(damaged.GetWind().GetMaxBranchLength(), 0.0f) << "refused: the defaults stay";
    // The anchor of 5 stored beside the NaN is finite, yet it is not taken either: one bad value
    // refuses the block as a whole.
    EXPECT_EQ(damaged.GetWind().GetBranchAnchor().y, 0.0f);
    EXPECT_NE(log.Text().find("non-finite"), std::string::npos) << log.Text();
}

TEST_F(WindAssetStoredForm, AnAwakeAssetRegistersItsWindOnceAndCleanupUnregistersIt)
{
    SpeedTreeWindAsset& asset = MakeAsset();
    SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
    const size_t before = manager.GetGlobalWinds().size();
    asset.AwakeFromLoad(kDefaultAwakeFromLoad);
    // The second awake must find the wind registered already: the count rises by one over both
    // calls, not by two.
    asset.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(manager.GetGlobalWinds().size(), before + 1);
    EXPECT_EQ(asset.GetWind().GetShaderTable()[0].x, 1.0f) << "registered disabled: the neutral table";
    asset.MainThreadCleanup();
    EXPECT_EQ(manager.GetGlobalWinds().size(), before);
}
} // namespace wind_zone_tests
