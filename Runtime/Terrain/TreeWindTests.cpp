// Tree wind: the numeric helpers it stands on (angle difference, ranged
// random), the wind model (transitions, strength levels, gusts, the shader
// table) on a wind whose only non-zero rate is the global oscillation, the
// tree-wind manager (global and local winds, clocks, property sheets) with
// zones placed around boxes, and the Tree component writing a renderer's
// sheet. Times are passed in; nothing waits.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/DeltaAngle.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Terrain/SpeedTreeWind.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/WindZone.h"
#include "Testing/EngineTestSupport.h"

namespace tree_wind_tests
{
// The cases fix the range as half-open: both +pi and -pi come back as +pi, so a half turn has one
// answer whichever way it was asked. Whole turns drop out: 0.25 to 0.25 + 4 pi + 0.5 leaves 0.5.
// Angles near 13 rad are rounded by about 1e-6 in float, hence the 2e-6 tolerance.
TEST(TreeWindNumeric, DeltaAngleRadGivesTheShortestSignedTurn)
{
    const struct { float current, target, expected; } cases[] = {
        {0.0f, 1.5f * kPI, -0.5f * kPI},
        {0.0f, kPI, kPI},
        {0.0f, -kPI, kPI},
        {1.0f, 1.0f, 0.0f},
        {0.25f, 0.25f + 4.0f * kPI + 0.5f, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(DeltaAngleRad(c.current, c.target), c.expected, 2e-6f) << c.current << " to " << c.target;
}

TEST(TreeWindNumeric, RangedRandomTakesOneStepAndStaysBetweenItsBounds)
{
    Rand seedZero(0);
    // A fresh generator is used here, so the known first value of seed 0 is checked without
    // advancing seedZero.
    EXPECT_EQ(Rand(0).Get(), 0x714AC516u);
    EXPECT_EQ(RangedRandom(seedZero, 2.5f, 2.5f), 2.5f) << "equal bounds are exact";
    // Two generators with the same seed run side by side. b is stepped by hand once per pass, so
    // equal state words show that the ranged call on a consumed exactly one step as well.
    Rand a(7), b(7);
    for (int i = 0; i < 100; ++i)
    {
        const float v = RangedRandom(a, 3.0f, -1.0f);
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 3.0f) << "min above max still lies between them";
        b.Get();
        EXPECT_EQ(a.GetState().w, b.GetState().w) << "one generator step per call";
    }
}

// A wind whose only non-zero rate is the global oscillation: level i runs
// at i + 1 clock units per second.
SpeedTreeWind MakeWind()
{
    SpeedTreeWind wind;
    SpeedTreeWind::SParams params;
    for (int level = 0; level < SpeedTreeWind::kNumWindLevels; ++level)
        params.m_afOscillation[SpeedTreeWind::kOscGlobal][level] = float(level + 1);
    wind.SetParams(params);
    return wind;
}

TEST(TreeWindModel, TheFirstAdvanceSeesNoElapsedTimeAndDisabledAdvancesKeepTheClocks)
{
    SpeedTreeWind wind = MakeWind();
    wind.SetInitialDirectionAndStrength(Vector4f(1.0f, 0.0f, 0.0f, 1.0f));
    // Time starts at 10 on purpose: if the first advance counted from 0, the clock would already
    // read 100 here. The next advance sees 0.5 s at rate 10 and gives 5.
    wind.Advance(true, 10.0);
    EXPECT_EQ(wind.GetOscillationClocks()[0], 0.0f) << "elapsed 0 on the first advance";
    wind.Advance(true, 10.5);
    EXPECT_FLOAT_EQ(wind.GetOscillationClocks()[0], 0.5f * 10.0f) << "strength 1 runs level 9 only";
    wind.Advance(false, 20.0);
    EXPECT_FLOAT_EQ(wind.GetOscillationClocks()[0], 5.0f) << "a disabled advance keeps the clocks";
    // The last time moves on to 20 even though the clocks stand still, so the disabled stretch is
    // not left as elapsed time measured from 10.5.
    EXPECT_EQ(wind.GetLastTime(), 20.0);
    const Vector4f* table = wind.GetShaderTable();
    EXPECT_EQ(table[0].x, 1.0f);
    EXPECT_EQ(table[1].z, 1.0f);
    EXPECT_EQ(table[14].w, 1.0f) << "the neutral table";
}

TEST(TreeWindModel, StrengthLevelsBlendTheirTwoNeighbours)
{
    // Strength maps onto levels 0 to 9. Strength 0.5 falls at 4.5, so it takes half of level 4
    // (rate 5) and half of level 5 (rate 6), a rate of 5.5, and the clock reads 11 after 2 s.
    // Strength 0.8 with gust 0.5 sums to 1.3, is clamped to 1 and stays on level 9. The column c
    // is the combined strength as the shader table shows it.
    const struct { float strength, gust, rate, c; } cases[] = {
        {1.0f, 0.0f, 10.0f, 1.0f},
        {0.5f, 0.0f, 0.5f * 5.0f + 0.5f * 6.0f, 0.5f},
        {0.0f, 0.0f, 1.0f, 0.0f},
        {0.8f, 0.5f, 10.0f, 1.0f},  // the gust lifts it past 1: clamped
    };
    for (const auto& c : cases)
    {
        SpeedTreeWind wind = MakeWind();
        // This advance uses up the zero-elapsed first step. The one at 2.0 then covers a full two
        // seconds at the strength and gust set in between.
        wind.Advance(true, 0.0);
        wind.SetInitialDirectionAndStrength(Vector4f(0.0f, 0.0f, 1.0f, c.strength));
        wind.SetGustStrengthForTest(c.gust);
        wind.Advance(true, 2.0);
        EXPECT_FLOAT_EQ(wind.GetOscillationClocks()[0], 2.0f * c.rate) << c.strength;
        EXPECT_FLOAT_EQ(wind.GetShaderTable()[0].w, c.c) << c.strength;
    }
}

TEST(TreeWindModel, AReversalTakesTheDirectionResponseAndANewStrengthLeavesTheDirectionAlone)
{
    SpeedTreeWind wind = MakeWind();
    // Advancing to 1.0 first gives the transition a known starting time, which is why 1.0 is
    // subtracted from its end below.
    wind.Advance(true, 1.0);
    wind.SetInitialDirectionAndStrength(Vector4f(1.0f, 0.0f, 0.0f, 0.5f));
    wind.SetDirectionAndStrength(Vector4f(-1.0f, 0.0f, 0.0f, 0.5f));
    EXPECT_DOUBLE_EQ(wind.GetDirectionTransitionEnd() - 1.0, double(wind.GetParams().m_fDirectionResponse));
    // The response time is the default one, since MakeWind changes only oscillation rates. The two
    // advances need it to be longer than 1 s and at most 2.5 s: at 2.0 the turn is still running,
    // at 3.5 it is over and the direction is exactly the target.
    wind.Advance(true, 2.0);
    EXPECT_TRUE(wind.InTransition());
    wind.Advance(true, 1.0 + 2.5);
    EXPECT_FALSE(wind.InTransition());
    EXPECT_EQ(wind.GetCurrentDirection(), Vector3f(-1.0f, 0.0f, 0.0f));
    // Same direction, new strength: the stored end time must come out unchanged, or a mere change
    // of strength would restart the turn.
    const double end = wind.GetDirectionTransitionEnd();
    wind.SetDirectionAndStrength(Vector4f(-1.0f, 0.0f, 0.0f, 0.9f));
    EXPECT_EQ(wind.GetDirectionTransitionEnd(), end) << "only the strength moves";
}

TEST(TreeWindModel, TheTableGuardsAZeroTwitchRateAndAZeroGlobalHeight)
{
    SpeedTreeWind wind = MakeWind();
    SpeedTreeWind::SParams params = wind.GetParams();
    params.m_fGlobalHeight = 0.0f;
    // Only level 9 of the second leaf group gets a twitch rate, and strength 1 reads that level
    // alone. Its table entry is then 1 / 4 * 20 * 10 = 50, while the first group keeps rate 0 and
    // takes the guarded path.
    params.m_afOscillation[SpeedTreeWind::kOscLeaf2Twitch][9] = 4.0f;
    wind.SetParams(params);
    wind.SetInitialDirectionAndStrength(Vector4f(0.0f, 0.0f, 1.0f, 1.0f));
    wind.Advance(true, 0.0);
    const Vector4f* table = wind.GetShaderTable();
    EXPECT_EQ(table[1].z, 1.0f) << "height 0 gives 1";
    EXPECT_EQ(table[10].y, 0.0f) << "leaf group 1: rate 0, sharpness 0";
    EXPECT_FLOAT_EQ(table[13].y, 1.0f / 4.0f * 20.0f * 10.0f) << "leaf group 2";
    // The sweep over every component catches a division by zero anywhere else in the table, since
    // that would leave an infinity or a NaN for the shaders.
    for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(std::isfinite(table[i][k])) << i << "." << k;
}

// Shared setup for the tests that go through the process-wide manager. Because that manager
// outlives each test, the fixture resets its time at the start and destroys all assets and scene
// objects at the end, so that counts of registered winds start from nothing.
class TreeWindManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        // A time manager is installed only if the program has none, and TearDown removes only one
        // installed here. The install has to come before Frame, which writes the clocks through
        // it.
        m_OwnTime = GetTimeManagerPtr() == nullptr;
        if (m_OwnTime)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        // The manager is one for the process: its last update's time starts
        // at 0 for each test, whatever an earlier test of the program left.
        Frame(0.0f);
    }
    void TearDown() override
    {
        // Assets are kept as instance IDs and looked up again here, so one that is already gone
        // gives null and is skipped instead of being destroyed twice.
        for (int id : m_Assets)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        objects.DestroyAll();
        if (m_OwnTime)
            RemoveManager(ManagerContext::kTimeManager);
    }
    SpeedTreeWindManager& Manager() { return SpeedTreeWindManager::GetInstance(); }
    // The wind is put in place before the awake call, because awaking is what registers it with
    // the manager. The fixture keeps the asset's ID and destroys it in TearDown, so callers hold
    // only a reference.
    SpeedTreeWindAsset& MakeAsset()
    {
        SpeedTreeWindAsset* asset = static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        asset->Reset();
        asset->GetWind() = MakeWind();
        asset->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Assets.push_back(asset->GetInstanceID());
        return *asset;
    }
    WindZone& MakeZone(int mode, const Vector3f& position, float main = 1.0f, float radius = 20.0f)
    {
        WindZone& zone = *objects.MakeGameObject("Wind", position, "WindZone").QueryComponent<WindZone>();
        zone.SetMode(mode);
        zone.SetWindMain(main);
        zone.SetRadius(radius);
        return zone;
    }
    // One frame: the manager's update at time t, as the player loop's slot does.
    void Frame(float t)
    {
        GetTimeManager().SetClocks(t, t, t, 0);
        gPlayerLoopCallbacks.TreeWind21();
    }

    TerrainTestObjects objects;
    std::vector<int> m_Assets;
    bool m_OwnTime = false;
};

TEST_F(TreeWindManagerTest, WithoutZonesThereIsNoWindAndTheSheetSaysSo)
{
    SpeedTreeWindAsset& asset = MakeAsset();
    EXPECT_EQ(Manager().GetCachedGlobalWindVector(), Vector3f::zero);
    SpeedTreeLocalWind* local = nullptr;
    EXPECT_EQ(Manager().GetWind(AABB(Vector3f::zero, Vector3f::one), local, asset), nullptr);
    EXPECT_EQ(local, nullptr);
    ShaderPropertySheet sheet(kMemTempAlloc);
    // Preparing lays down the full set of wind properties with wind disabled. Filling with a null
    // wind must then change nothing, which the 16 properties and the zero enabled flag confirm.
    Manager().PrepareWindProperties(sheet, false);
    sheet.ComputeHash();
    const uint32_t fresh = sheet.GetHash();
    SpeedTreeWindTimes times;
    Manager().FillWindProperties(sheet, false, nullptr, times);
    EXPECT_EQ(sheet.GetHash(), fresh) << "a null wind leaves a fresh sheet alone";
    EXPECT_EQ(sheet.GetPropertyCount(), 16);
    EXPECT_EQ(sheet.GetValueAt<float>(sheet.FindPropertyOffset(SpeedTreeWindManager::GetPropertyNames().windEnabled, ShaderPropertySheet::kPropertyFloat)), 0.0f);
}

TEST_F(TreeWindManagerTest, AGlobalWindRegistersOnceAndTheUpdateSlotAdvancesItTowardTheZones)
{
    SpeedTreeWindAsset& first = MakeAsset();
    SpeedTreeWindAsset& second = MakeAsset();
    first.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_EQ(Manager().GetGlobalWinds().size(), 2u) << "a second awake registers nothing";
    Manager().RegisterGlobalWind(first.GetWind());
    EXPECT_EQ(Manager().GetGlobalWinds().size(), 2u);
    MakeZone(WindZone::kDirectional, Vector3f::zero, 0.6f);
    Frame(1.0f);
    EXPECT_EQ(Manager().GetCachedGlobalWindVector(), Vector3f(0.0f, 0.0f, 0.6f)) << "the zone blows along its forward axis";
    SpeedTreeLocalWind* local = nullptr;
    // Asking for the wind marks it as in use. Only second is asked for, so the next frame gives it
    // the zone's strength, the length of (0, 0, 0.6), while first gets the new time and keeps
    // target strength 0.
    EXPECT_EQ(Manager().GetWind(AABB(Vector3f::zero, Vector3f::one), local, second), &second.GetWind()) << "the asset's wind, touched";
    Frame(2.0f);
    EXPECT_EQ(second.GetWind().GetTargetStrength(), 0.6f) << "the touched wind is driven by the zone";
    EXPECT_EQ(first.GetWind().GetTargetStrength(), 0.0f) << "the untouched one is only re-timed";
    EXPECT_EQ(first.GetWind().GetLastTime(), 2.0);
    Manager().UnregisterGlobalWind(first.GetWind());
    ASSERT_EQ(Manager().GetGlobalWinds().size(), 1u);
    EXPECT_EQ(Manager().GetGlobalWinds()[0].wind, &second.GetWind());
}

TEST_F(TreeWindManagerTest, ASphericalZoneMakesALocalWindThatGoesOnceItSettles)
{
    SpeedTreeWindAsset& asset = MakeAsset();
    // The zone's centre is 5 units from the tree's and its radius is 20, so the tree is well
    // inside it.
    WindZone& zone = MakeZone(WindZone::kSpherical, Vector3f(0.0f, 0.0f, -5.0f), 1.0f, 20.0f);
    const AABB tree(Vector3f::zero, Vector3f::one);
    SpeedTreeLocalWind* local = nullptr;
    SpeedTreeWindTimes times;
    ASSERT_NE(Manager().TickWind(times, local, tree, asset), nullptr);
    ASSERT_NE(local, nullptr) << "the tree inside the zone gets its own wind";
    EXPECT_EQ(Manager().GetLocalWinds().size(), 1u);
    zone.GetGameObject().Deactivate();
    int frames = 0;
    // The manager owns the local wind and nulls the caller's pointer when it deletes it, which
    // ends the loop. The cap of 200 passes, about 50 s of clock, keeps a wind that never settles
    // from hanging the test. More than 4 passes means it was still alive after the update at 1.75.
    for (float t = 1.0f; local != nullptr && frames < 200; t += 0.25f, ++frames)
    {
        Frame(t);
        Manager().TickWind(times, local, tree, asset);
    }
    EXPECT_EQ(local, nullptr) << "deleted once settled onto the (empty) directional wind";
    EXPECT_GT(frames, 4) << "it lingers while it calms down";
    EXPECT_TRUE(Manager().GetLocalWinds().empty());
}

TEST_F(TreeWindManagerTest, ALocalWindFollowsEveryChangeOfItsZonesAndOfItsTree)
{
    // The update keeps a local wind's target while nothing it came from
    // changed; each kind of change must still reach it at the next update.
    SpeedTreeWindAsset& asset = MakeAsset();
    WindZone& zone = MakeZone(WindZone::kSpherical, Vector3f(0.0f, 0.0f, -5.0f), 1.0f, 20.0f);
    Vector3f zoneAt(0.0f, 0.0f, -5.0f), global = Vector3f::zero;
    float main = 1.0f;
    AABB tree(Vector3f::zero, Vector3f::one);
    SpeedTreeLocalWind* local = nullptr;
    // Early times: later tests start their clocks at 1.
    float t = 0.1f;
    // The zone blows from its place toward half the tree's height.
    auto expect = [&](const char* name) {
        ASSERT_NE(Manager().GetWind(tree, local, asset), nullptr) << name;
        ASSERT_NE(local, nullptr) << name;
        Frame(t);
        t += 0.1f;
        const Vector3f aim(tree.GetCenter().x, tree.GetCenter().y + 0.5f * tree.GetExtent().y, tree.GetCenter().z);
        // With the tree at the origin the aim is (0, 0.5, 0), so the zone pushes along (0, 0.5, 5)
        // / 5.025. Its full main strength counts whatever the distance; the directional wind is
        // then added as a vector.
        const Vector3f v = global + (aim - zoneAt) / Magnitude(aim - zoneAt) * main;
        EXPECT_NEAR(local->m_Wind.GetTargetStrength(), Magnitude(v), 1e-5f) << name;
        const Vector3f d = local->m_Wind.GetTargetDirection();
        EXPECT_LT(Magnitude(d - v / Magnitude(v)), 1e-5f) << name;
    };
    expect("first update");
    expect("nothing changed");
    zone.SetWindMain(0.5f);
    main = 0.5f;
    expect("main strength");
    // The box moves but stays inside the sphere: the aim is about 11.2 units from the zone.
    // Leaving the radius would test removal instead of a new direction.
    tree = AABB(Vector3f(-5.0f, 0.0f, 5.0f), Vector3f::one);
    expect("tree moved");
    // Both winds now add up: 0.5 along (-5, 0.5, 10) / 11.19 plus (0, 0, 0.5) gives a strength of
    // about 0.973, less than the plain sum of 1 because the directions differ.
    MakeZone(WindZone::kDirectional, Vector3f::zero, 0.5f);
    global = Vector3f(0.0f, 0.0f, 0.5f);
    expect("a directional zone added");
}

TEST_F(TreeWindManagerTest, TwoTicksInOneUpdateAddTheDeltasOnce)
{
    SpeedTreeWindAsset& asset = MakeAsset();
    MakeZone(WindZone::kDirectional, Vector3f::zero, 1.0f);
    SpeedTreeLocalWind* local = nullptr;
    SpeedTreeWindTimes times;
    const AABB tree(Vector3f::zero, Vector3f::one);
    // This early tick marks the asset's wind as in use, so the following frames drive it toward
    // the zone and its clocks have something to add.
    Manager().TickWind(times, local, tree, asset);
    Frame(1.0f);
    Manager().TickWind(times, local, tree, asset);
    Frame(1.5f);
    Manager().TickWind(times, local, tree, asset);
    const float once = times.m_Times[0];
    // No frame has passed since the previous tick, so this one must leave the times as they are.
    // Otherwise a tree drawn several times in a frame would sway faster.
    Manager().TickWind(times, local, tree, asset);
    EXPECT_EQ(times.m_Times[0], once);
    EXPECT_GT(once, 0.0f);
}

TEST_F(TreeWindManagerTest, ATreeWithoutWindQualityClearsItsSheetAndLegacyWindWithoutZonesIsZero)
{
    SpeedTreeWindAsset& asset = MakeAsset();
    GameObject& withAsset = objects.MakeGameObject("SpeedTree", Vector3f::zero, "MeshRenderer", "Tree");
    withAsset.QueryComponent<Tree>()->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(&asset));
    MeshRenderer& renderer = *withAsset.QueryComponent<MeshRenderer>();
    // An unrelated property is planted first, so that an empty sheet afterwards proves a real
    // clearing and not just that nothing was written.
    renderer.GetCustomPropertiesRememberToUpdateHash().SetFloat(Prismel::FastPropertyName("_Other"), 1.0f);
    withAsset.QueryComponent<Tree>()->OnWillRenderObject();
    EXPECT_TRUE(renderer.GetCustomProperties() == nullptr || renderer.GetCustomProperties()->GetPropertyCount() == 0) << "no material: cleared";
    EXPECT_FALSE(renderer.GetUseSpeedTreeWind());

    GameObject& legacy = objects.MakeGameObject("Legacy", Vector3f::zero, "MeshRenderer", "Tree");
    legacy.GetComponentTransform().SetLocalEulerAngles(Vector3f(0.0f, 90.0f, 0.0f));
    legacy.QueryComponent<Tree>()->OnWillRenderObject();
    const ShaderPropertySheet* sheet = legacy.QueryComponent<MeshRenderer>()->GetCustomProperties();
    ASSERT_NE(sheet, nullptr);
    const int offset = sheet->FindPropertyOffset(Prismel::FastPropertyName("_Wind"), ShaderPropertySheet::kPropertyVector);
    ASSERT_GE(offset, 0);
    const Vector4f wind = sheet->GetValueAt<Vector4f>(offset);
    // Only x and w are compared; y and z are left open.
    EXPECT_EQ(wind.x, 0.0f);
    EXPECT_EQ(wind.w, 0.0f);
}

TEST_F(TreeWindManagerTest, ThreeLODRenderersOfOneTreeTickOnceAndTheBillboardGetsTheGlobalVectors)
{
    SpeedTreeWindAsset& asset = MakeAsset();
    MakeZone(WindZone::kDirectional, Vector3f::zero, 0.8f);
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    m_Assets.push_back(material->GetInstanceID());
    // The quality is read from the material, so all three renderers share one with a non-zero
    // value. Without it each tree would clear its sheet, as in the test above.
    material->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_Floats[Prismel::FastPropertyName("_WindQuality")] = 2.0f; });
    BillboardAsset* billboardAsset = static_cast<BillboardAsset*>(Object::Produce(BillboardAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    billboardAsset->Reset();
    billboardAsset->SetMaterial(PPtr<Material>(material));
    m_Assets.push_back(billboardAsset->GetInstanceID());
    const char* kinds[3] = {"MeshRenderer", "MeshRenderer", "BillboardRenderer"};
    Renderer* renderers[3];
    Tree* trees[3];
    for (int i = 0; i < 3; ++i)
    {
        GameObject& lod = objects.MakeGameObject("LOD", Vector3f::zero, kinds[i], "Tree");
        renderers[i] = lod.QueryComponent<Renderer>();
        renderers[i]->SetMaterialCount(1);
        renderers[i]->SetMaterial(PPtr<Material>(material), 0);
        // The cast is valid only for the third entry, the one object created with a
        // BillboardRenderer.
        if (i == 2)
            static_cast<BillboardRenderer*>(renderers[i])->SetBillboard(PPtr<BillboardAsset>(billboardAsset));
        trees[i] = lod.QueryComponent<Tree>();
        trees[i]->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(&asset));
    }
    LODGroup& group = *objects.MakeGameObject("Group", Vector3f::zero, "LODGroup").QueryComponent<LODGroup>();
    LODGroup::LODArray lods(kMemTempAlloc);
    for (int i = 0; i < 3; ++i)
    {
        LODGroup::LOD lod;
        lod.screenRelativeHeight = 0.5f / float(i + 1);
        LODGroup::LODRenderer entry;
        entry.renderer = PPtr<Renderer>(renderers[i]);
        lod.renderers.push_back(entry);
        lods.push_back(lod);
    }
    // The screen heights fall from 0.5 to 0.25 to about 0.167, one renderer per level. Setting the
    // array also links each renderer back to the group, which the next check confirms before any
    // tree is drawn.
    ASSERT_TRUE(group.SetLODArray(lods));
    ASSERT_EQ(renderers[1]->GetLODGroup(), &group);
    Frame(1.0f);
    Frame(2.0f);
    // The order is reversed so that the master is drawn last. The results must not depend on who
    // draws first: the billboard's and second mesh's draws have to get the master ticked and read
    // its values.
    for (int i : {2, 1, 0})
        trees[i]->OnWillRenderObject();
    const float ticked = trees[0]->GetWindTimes().m_UpdateTime;
    EXPECT_EQ(ticked, 2.0f) << "the first mesh renderer's tree is the master";
    EXPECT_EQ(trees[1]->GetWindTimes().m_UpdateTime, 0.0f) << "the others never tick";
    EXPECT_EQ(trees[2]->GetWindTimes().m_UpdateTime, 0.0f);
    const ShaderPropertySheet* master = renderers[0]->GetCustomProperties();
    const ShaderPropertySheet* copy = renderers[1]->GetCustomProperties();
    const ShaderPropertySheet* billboard = renderers[2]->GetCustomProperties();
    ASSERT_TRUE(master != nullptr && copy != nullptr && billboard != nullptr);
    EXPECT_EQ(master->GetPropertyCount(), 16);
    EXPECT_EQ(copy->GetHash(), master->GetHash()) << "the other mesh renderer copies the master's sheet";
    EXPECT_EQ(billboard->GetPropertyCount(), 4) << "the billboard: _WindEnabled and three global vectors";
    EXPECT_TRUE(static_cast<MeshRenderer*>(renderers[1])->GetUseSpeedTreeWind());
    // The wind the draws used moves on the next frame.
    Frame(3.0f);
    // The billboard is again drawn first, yet its wind time must equal the clock the master ends
    // the frame with. That holds only if the master is ticked during the first draw and not again
    // by the later two.
    for (int i : {2, 1, 0})
        trees[i]->OnWillRenderObject();
    EXPECT_GT(trees[0]->GetWindTimes().m_Times[0], 0.0f);
    EXPECT_EQ(static_cast<BillboardRenderer*>(renderers[2])->GetWindTime(), trees[0]->GetWindTimes().m_Times[0])
        << "the billboard's wind time is the master's first clock";
}
} // namespace tree_wind_tests
