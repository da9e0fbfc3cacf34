// Light probe groups and the probe helpers: the global list a group is in
// while enabled and active, the removal of near-duplicate probe positions,
// barycentric weights of a triangle standing in an axis plane, and the
// chained hash of a tetrahedralization.
#include <gtest/gtest.h>
#include <vector>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Graphics/LightProbeGroup/LightProbeGroup.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // The group list is global and may hold groups from elsewhere, so tests compare it with what
    // it held at their start.
    class LightProbeGroupTest : public testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE(StartEngineClassesOnce()); }
        // Copies the list from front to back, so a comparison also checks the order in which
        // groups were linked.
        static std::vector<LightProbeGroup*> Listed()
        {
            std::vector<LightProbeGroup*> out;
            for (ListNode<LightProbeGroup>& node : GetLightProbeGroups())
                out.push_back(node.GetData());
            return out;
        }
    };
}

TEST_F(LightProbeGroupTest, AGroupIsListedWhileEnabledAndActive)
{
    const std::vector<LightProbeGroup*> before = Listed();
    GameObject& first = CreateGameObject("Probes", "Transform", "LightProbeGroup", nullptr);
    GameObject& second = CreateGameObject("More probes", "Transform", "LightProbeGroup", nullptr);
    LightProbeGroup& a = *first.QueryComponent<LightProbeGroup>();
    LightProbeGroup& b = *second.QueryComponent<LightProbeGroup>();
    // The second group was created last and is linked at the front, so it comes first, followed by
    // the groups that were there before.
    std::vector<LightProbeGroup*> expected = { &b, &a };
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(Listed(), expected) << "the latest first";

    // Only the length is compared, not the order: linking a group that is already listed must not
    // add a second entry.
    a.AddToManager();
    EXPECT_EQ(Listed().size(), expected.size()) << "linked once";

    a.SetEnabled(false);
    EXPECT_FALSE(a.IsInManager());
    a.SetEnabled(true);
    EXPECT_TRUE(a.IsInManager());
    second.Deactivate(kNormalDeactivate);
    EXPECT_FALSE(b.IsInManager());
    // The first group is still linked when it is destroyed and the second already is not; both
    // ways must leave the list as it was at the start.
    DestroyObjectHighLevel(&first);
    DestroyObjectHighLevel(&second);
    EXPECT_EQ(Listed(), before);
}

TEST(LightProbeUtils, NearDuplicatePositionsKeepTheFirstOfEachCluster)
{
    struct Case { std::vector<Vector3f> in; std::vector<Vector3f> out; };
    // The limit applies to the distance and lies between 0.0499, which is dropped, and 0.06, which
    // is kept. In the chain, 0.08 is too far from 0 but only 0.04 from the dropped 0.04, so it
    // goes too.
    const Case cases[] = {
        { { Vector3f(0, 0, 0), Vector3f(0.04f, 0, 0), Vector3f(1, 0, 0), Vector3f(1.03f, 0, 0) }, { Vector3f(0, 0, 0), Vector3f(1, 0, 0) } },
        // Compared with every earlier input, dropped ones too: a chain collapses.
        { { Vector3f(0, 0, 0), Vector3f(0.04f, 0, 0), Vector3f(0.08f, 0, 0) }, { Vector3f(0, 0, 0) } },
        { { Vector3f(0, 0, 0), Vector3f(0, 0.0499f, 0) }, { Vector3f(0, 0, 0) } },
        { { Vector3f(0, 0, 0), Vector3f(0, 0, 0.06f) }, { Vector3f(0, 0, 0), Vector3f(0, 0, 0.06f) } },
        { {}, {} },
    };
    for (const Case& c : cases)
    {
        dynamic_array<Vector3f> out(kMemTempAlloc);
        // A leftover entry that must be gone afterwards, even for the empty input: the output is
        // replaced, not appended to.
        out.push_back(Vector3f(9, 9, 9));
        LightProbeUtils::RemoveDuplicateLightProbePositions(c.in.data(), c.in.size(), out);
        EXPECT_EQ(std::vector<Vector3f>(out.begin(), out.end()), c.out) << c.in.size() << " positions";
    }
}

TEST(LightProbeUtils, ATriangleInAnAxisPlaneGivesWeightsThatSumToOne)
{
    // The triangle lies in the plane x = 0 and its normal is (1, 0, 0), so y and z are the axes
    // kept. The point (0, 0.25, 0.25) then weighs 0.25 for b and c, which leaves 0.5 for a.
    const Vector3f a(0, 0, 0), b(0, 1, 0), c(0, 0, 1);
    struct Case { Vector3f p; Vector3f weights; };
    const Case cases[] = {
        { Vector3f(0, 0, 0), Vector3f(1, 0, 0) },
        { Vector3f(0, 1, 0), Vector3f(0, 1, 0) },
        { Vector3f(0, 0.25f, 0.25f), Vector3f(0.5f, 0.25f, 0.25f) },
        { Vector3f(5, 0.25f, 0.5f), Vector3f(0.25f, 0.25f, 0.5f) },  // off the plane: projected along x
    };
    for (const Case& k : cases)
    {
        const Vector3f w = LightProbeUtils::BarycentricCoordinates3DTriangle(a, b, c, k.p);
        EXPECT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);
        EXPECT_NEAR(Magnitude(w - k.weights), 0.0f, 1e-6f) << k.p.x << " " << k.p.y << " " << k.p.z;
    }
}

TEST(ProbeSetTetrahedralization, TheHashChainsEveryCellThenEveryHullRayFromZero)
{
    // Cleared first because the expected hash is taken over the raw bytes of the cells.
    Tetrahedron cells[2] = {};
    for (int i = 0; i < 4; ++i)
    {
        cells[0].indices[i] = i;
        cells[1].indices[i] = i + 1;
        cells[0].neighbors[i] = cells[1].neighbors[i] = -1;
    }
    // Gives the second cell a matrix entry that is not zero, so the matrix has to be part of the
    // hash.
    cells[1].matrix.Get(2, 3) = 0.5f;
    const Vector3f rays[2] = { Vector3f(0, 1, 0), Vector3f(1, 0, 0) };

    // Each step seeds the 128-bit hash of the next record with the running value.
    auto chain = [](Hash128 hash, const void* bytes, size_t length) {
        // The two words are the seed going in and the hash coming out. The hash is passed by
        // value, so the caller's running value stays as it was.
        SpookyHash::Hash128(bytes, length, &hash.hashData.u64[0], &hash.hashData.u64[1]);
        return hash;
    };
    const Hash128 zero;
    // One step per record: 80 bytes for a cell, 12 for the three floats of a ray.
    const Hash128 afterCells = chain(chain(zero, &cells[0], 80), &cells[1], 80);
    const Hash128 all = chain(chain(afterCells, &rays[0], 12), &rays[1], 12);

    ProbeSetTetrahedralization set;
    EXPECT_EQ(zero, set.GetHash()) << "empty";
    set.SetTetrahedra(cells, cells + 2);
    // Without rays the chain simply ends after the cells, and the rays set next continue from this
    // value.
    EXPECT_EQ(afterCells, set.GetHash()) << "cells only";
    set.SetHullRays(rays, rays + 2);
    EXPECT_EQ(all, set.GetHash()) << "cells then rays";

    // The order of the cells counts.
    ProbeSetTetrahedralization swapped;
    // The same two cells and rays as above with only the cells swapped, so a different hash can
    // come from nothing but their order.
    const Tetrahedron reversed[2] = { cells[1], cells[0] };
    swapped.SetTetrahedra(reversed, reversed + 2);
    swapped.SetHullRays(rays, rays + 2);
    EXPECT_NE(all, swapped.GetHash());

    set.Clear();
    EXPECT_TRUE(set.m_Tetrahedra.empty());
    EXPECT_TRUE(set.m_HullRays.empty());
    EXPECT_EQ(zero, set.GetHash()) << "cleared";
}

// Writes the probe-group seeds of fuzz/DetailRenderersFuzzer (class 5 in
// mode bits 1-3): an enabled and a disabled group, for both readers (run
// with --gtest_also_run_disabled_tests).
TEST_F(LightProbeGroupTest, DISABLED_WriteFuzzSeeds)
{
    GameObject& gameObject = CreateGameObject("Probes", "Transform", "LightProbeGroup", nullptr);
    LightProbeGroup& group = *gameObject.QueryComponent<LightProbeGroup>();
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    // 0x0a is 0b1010, whose bits 1-3 read 5, the class of probe groups; 0x1a only adds bit 4 for
    // the safe reader.
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "probegroup-streamed", 0x0a, none, StoredBytesForTests(group));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "probegroup-safe", 0x1a, none, StoredBytesForTests(group));
    // Comes after the first two seeds because the bytes are taken from the live group at each
    // call.
    group.SetEnabled(false);
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "probegroup-disabled", 0x0a, none, StoredBytesForTests(group));
    DestroyObjectHighLevel(&gameObject);
}
