// Skeletons and poses: new records, lookups, dirty paths, local and global
// poses (whole, chains, rotations only, in place), mirrored global
// rotations, copies by identifier, validation of stored skeletons and their
// stored forms.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::skeleton;
using math::float4;

namespace
{
    // A small tree: 0 root; 1, 2 under 0; 3 under 1; 4 under 3; 5 under 2.
    const int32_t kParents[] = {-1, 0, 0, 1, 3, 2};
    // Must match the number of entries in kParents, since the fixture reads one parent for each
    // node. Each parent in that table has a smaller index than its child, the order that
    // ValidateSkeleton insists on.
    const int32_t kNodes = 6;

    // Owns one skeleton of the tree above and the poses made by Pose(), drawn from a single
    // counting allocator. The destructor gives them back and then expects a count of zero, so
    // whatever else a test takes from this allocator has to be destroyed before the fixture goes
    // out of scope.
    struct SkeletonFixture
    {
        test::CountingAllocator allocator;
        Skeleton* skeleton = nullptr;
        std::vector<SkeletonPose*> poses;
        SkeletonFixture(int32_t axes = 2)
        {
            skeleton = CreateSkeleton(kNodes, axes, allocator);
            for (int32_t i = 0; i < kNodes; i++)
            {
                skeleton->m_Node[i].m_ParentId = kParents[i];
                // Identifiers run from 100 to 105, so an identifier less 100 is the node's index:
                // 104 is node 4.
                skeleton->m_ID[i] = 100 + uint32_t(i);
            }
        }
        ~SkeletonFixture()
        {
            for (SkeletonPose* p : poses)
                DestroySkeletonPose(p, allocator);
            DestroySkeleton(skeleton, allocator);
            EXPECT_EQ(0, allocator.live);
        }
        // Registers the pose for the destructor and hands out a copy of the pointer. The vector
        // holds pointers and not poses, so those handed out earlier stay good when it grows.
        SkeletonPose* Pose() { return poses.emplace_back(CreateSkeletonPose<math::trsX>(skeleton, allocator)); }
    };

    // Gives a translation within 3 on each axis, a normalised rotation and scales from 0.5 to 2,
    // never zero or negative, so a global pose can be worked back to a local one without
    // mirroring. The order in which C++ evaluates the arguments is unspecified, so a seed need not
    // give the same transforms with every compiler: compare poses with each other, not with fixed
    // numbers.
    math::trsX RandomTrs(std::mt19937& random)
    {
        std::uniform_real_distribution<float> unit(-1.0F, 1.0F), scale(0.5F, 2.0F);
        math::trsX x;
        x.t = float4(unit(random) * 3.0F, unit(random) * 3.0F, unit(random) * 3.0F, 0.0F);
        x.q = math::quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        x.s = float4(scale(random), scale(random), scale(random), 1.0F);
        return x;
    }

    // Compares three lanes of translation and scale and four of rotation; the fourth lane of the
    // first two is ignored. Rotations are compared lane by lane, so q and -q, though the same
    // rotation, do not match. A tolerance of 0 asks for equal values.
    void ExpectNearTrs(const math::trsX& a, const math::trsX& b, float tolerance, int node)
    {
        for (int k = 0; k < 3; k++)
        {
            EXPECT_NEAR(a.t[k], b.t[k], tolerance) << "node " << node;
            EXPECT_NEAR(a.s[k], b.s[k], tolerance) << "node " << node;
        }
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(a.q[k], b.q[k], tolerance) << "node " << node;
    }
}

TEST(AnivoraSkeleton, NewRecordsHaveTheirDefaultsAndAlignments)
{
    test::CountingAllocator allocator;
    Skeleton* empty = CreateSkeleton(0, 0, allocator);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->m_Count);
    EXPECT_TRUE(empty->m_Node.IsNull() && empty->m_ID.IsNull() && empty->m_AxesArray.IsNull());
    EXPECT_EQ(1, allocator.live);  // the header alone
    SkeletonPose* emptyPose = CreateSkeletonPose<math::trsX>(empty, allocator);
    EXPECT_EQ(0u, emptyPose->m_Count);
    EXPECT_TRUE(emptyPose->m_X.IsNull());
    DestroySkeletonPose(emptyPose, allocator);
    DestroySkeleton(empty, allocator);
    EXPECT_EQ(0, allocator.live);

    Skeleton* s = CreateSkeleton(3, 2, allocator);
    // The header counted above plus one block each for the nodes, the identifiers and the axes.
    EXPECT_EQ(4, allocator.live);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s) % 4);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s->m_Node.Get()) % 4);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s->m_AxesArray.Get()) % 8);
    for (int i = 0; i < 3; i++)
    {
        // A parent of -1 means a root and axes of -1 mean none, so a new skeleton is a set of
        // unconnected roots until its parents are filled in.
        EXPECT_EQ(-1, s->m_Node[i].m_ParentId);
        EXPECT_EQ(-1, s->m_Node[i].m_AxesId);
        EXPECT_EQ(0u, s->m_ID[i]);
    }
    EXPECT_EQ(math::kAxesEulerZYX, s->m_AxesArray[1].m_Type);
    EXPECT_EQ(-1.0F, s->m_AxesArray[1].m_Limit.m_Max[2]);
    SkeletonPose* pose = CreateSkeletonPose<math::trsX>(s, allocator);
    SkeletonPoseT<math::affineX>* affine = CreateSkeletonPose<math::affineX>(s, allocator);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(pose->m_X.Get()) % 8);
    // Index 2 is the last of three transforms, so these checks show that the identity is written
    // to the end of the array and not just to its first element.
    EXPECT_EQ(1.0F, pose->m_X[2].q[3]);
    EXPECT_EQ(1.0F, pose->m_X[2].s[0]);
    EXPECT_EQ(1.0F, affine->m_X[2].rs.c1[1]);
    const SkeletonMaskElement elements[] = {{7, 0.5F}, {9, 1.0F}};
    SkeletonMask* mask = CreateSkeletonMask(2, elements, allocator);
    EXPECT_EQ(9u, mask->m_Data[1].m_PathHash);
    EXPECT_EQ(0.5F, mask->m_Data[0].m_Weight);
    DestroySkeletonMask(mask, allocator);
    DestroySkeletonPose(affine, allocator);
    DestroySkeletonPose(pose, allocator);
    DestroySkeleton(s, allocator);
    DestroySkeleton(nullptr, allocator);
    // A bare nullptr gives the template nothing to deduce the transform type from, so it is named
    // here.
    DestroySkeletonPose<math::trsX>(nullptr, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeleton, LookupsFindTheFirstMatchAndWalkUp)
{
    SkeletonFixture f;
    f.skeleton->m_ID[5] = 101;  // a duplicate of node 1
    EXPECT_EQ(1, SkeletonFindNode(f.skeleton, 101));
    EXPECT_EQ(-1, SkeletonFindNode(f.skeleton, 7));
    EXPECT_EQ(4, SkeletonFindNodeUp(f.skeleton, 4, 104));  // the start node itself
    // The walk visits 4, 3 and 1. It does not matter here that node 5 now carries the same
    // identifier, as it is not on this path.
    EXPECT_EQ(1, SkeletonFindNodeUp(f.skeleton, 4, 101));
    EXPECT_EQ(0, SkeletonFindNodeUp(f.skeleton, 5, 100));
    // Identifier 103 belongs to node 3, but the path from node 5 is 5, 2, 0. A search up must miss
    // it although a search of the whole skeleton would find it.
    EXPECT_EQ(-1, SkeletonFindNodeUp(f.skeleton, 5, 103));

    test::CountingAllocator allocator;
    Skeleton* other = CreateSkeleton(4, 0, allocator);
    const uint32_t ids[] = {103, 999, 100, 102};
    for (int i = 0; i < 4; i++)
        other->m_ID[i] = ids[i];
    int32_t index[kNodes], reverse[4];
    // For each node of the first skeleton, index receives the node of the second one with the same
    // identifier, or -1. Identifier 100 sits at 2 in other, 102 at 3 and 103 at 0; 101 (nodes 1
    // and 5) and 104 are not there.
    SkeletonBuildIndexArray(index, f.skeleton, other);
    const int32_t expected[] = {2, -1, 3, 0, -1, -1};
    for (int i = 0; i < kNodes; i++)
        EXPECT_EQ(expected[i], index[i]) << i;
    // The same pairs seen from the other side, one entry for each node of other: index[3] is 0, so
    // reverse[0] is 3. Node 1 of other, with identifier 999, has no partner and gets -1.
    SkeletonBuildReverseIndexArray(reverse, index, f.skeleton, other);
    const int32_t expectedReverse[] = {3, -1, 0, 2};
    for (int j = 0; j < 4; j++)
        EXPECT_EQ(expectedReverse[j], reverse[j]) << j;
    DestroySkeleton(other, allocator);
}

TEST(AnivoraSkeleton, DirtyFlagsMarkThePathUpToTheStop)
{
    SkeletonFixture f;
    struct Case
    {
        int32_t index, stop;
        uint32_t expected[kNodes];
    };
    const Case cases[] = {
        {4, 4, {0, 0, 0, 0, 2, 0}},   // the node alone
        {4, -1, {2, 2, 0, 2, 2, 0}},  // the whole path
        {4, 1, {0, 2, 0, 2, 2, 0}},   // up to and including the stop
        {4, 2, {2, 2, 0, 2, 2, 0}},   // a stop off the path: to the root
        {0, -1, {2, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so the flags show the marks of this walk alone.
        uint32_t flags[kNodes] = {0, 0, 0, 0, 0, 0};
        SkeletonPoseSetDirty(f.skeleton, flags, c.index, c.stop, 2);
        for (int i = 0; i < kNodes; i++)
            EXPECT_EQ(c.expected[i], flags[i]) << c.index << " " << c.stop << " node " << i;
    }
}

TEST(AnivoraSkeleton, LocalAndGlobalPosesConvertBothWaysWholeAndByChain)
{
    SkeletonFixture f;
    std::mt19937 random(11);
    SkeletonPose* local = f.Pose();
    SkeletonPose* global = f.Pose();
    SkeletonPose* back = f.Pose();
    for (int i = 0; i < kNodes; i++)
        local->m_X[i] = RandomTrs(random);
    SkeletonPoseComputeGlobal(f.skeleton, local, global);
    // Node 4's global is the product down its chain 0-1-3-4.
    const math::trsX chain = math::Compose(math::Compose(math::Compose(local->m_X[0], local->m_X[1]), local->m_X[3]), local->m_X[4]);
    ExpectNearTrs(chain, global->m_X[4], 1e-5F, 4);
    SkeletonPoseComputeLocal(f.skeleton, global, back);
    // The tolerance is wider than for the single chain above because the rounding of both
    // conversions adds up here.
    for (int i = 0; i < kNodes; i++)
        ExpectNearTrs(local->m_X[i], back->m_X[i], 1e-4F, i);

    // In place gives the same global pose.
    SkeletonPose* inPlace = f.Pose();
    SkeletonPoseCopy(local, inPlace);
    // Each node needs its parent's global and its own local transform. As parents precede their
    // children, a forward pass has written the first and not yet overwritten the second, even when
    // both poses are the same one.
    SkeletonPoseComputeGlobal(f.skeleton, inPlace, inPlace);
    for (int i = 0; i < kNodes; i++)
        ExpectNearTrs(global->m_X[i], inPlace->m_X[i], 0.0F, i);

    // Chains: node 4 up to 1 (node 0's global valid), and down from the root.
    SkeletonPose* chainGlobal = f.Pose();
    // The chain stops at node 1, which is composed onto whatever global the destination already
    // holds for node 0. Left at the identity of a new pose, it would put nodes 1, 3 and 4 in the
    // wrong place.
    chainGlobal->m_X[0] = global->m_X[0];
    SkeletonPoseComputeGlobal(f.skeleton, local, chainGlobal, 4, 1);
    for (int i : {1, 3, 4})
        ExpectNearTrs(global->m_X[i], chainGlobal->m_X[i], 0.0F, i);
    EXPECT_EQ(0.0F, chainGlobal->m_X[2].t[0]);  // off the chain: untouched
    SkeletonPose* chainLocal = f.Pose();
    // A stop of -1 runs to the root, so nodes 5, 2 and 0 are written. They are compared with the
    // whole pass's result and not with the original local pose, which allows a tolerance of 0.
    SkeletonPoseComputeLocal(f.skeleton, global, chainLocal, 5, -1);
    for (int i : {0, 2, 5})
        ExpectNearTrs(back->m_X[i], chainLocal->m_X[i], 0.0F, i);
    // Node 3 is off the chain and still has the identity rotation of a new pose.
    EXPECT_EQ(1.0F, chainLocal->m_X[3].q[3]);

    // A second root (parent -1 past node 0) keeps its local transform.
    f.skeleton->m_Node[2].m_ParentId = -1;
    SkeletonPoseComputeGlobal(f.skeleton, local, global);
    ExpectNearTrs(local->m_X[2], global->m_X[2], 0.0F, 2);
    ExpectNearTrs(math::Compose(local->m_X[2], local->m_X[5]), global->m_X[5], 0.0F, 5);
    SkeletonPoseComputeLocal(f.skeleton, global, back);
    ExpectNearTrs(local->m_X[2], back->m_X[2], 0.0F, 2);
    // Both passes write the rotations of the same pose, so the check below sees those of the
    // second, next to the translation and scale left by the full pass before. For a root, local
    // and global rotation are the same, so node 2 must still match its local transform.
    SkeletonPoseComputeLocalQ(f.skeleton, global, back);
    SkeletonPoseComputeGlobalQ(f.skeleton, local, back);
    ExpectNearTrs(local->m_X[2], back->m_X[2], 1e-6F, 2);
    // Node 2 has to hang under the root again before the affine passes, whose reference product
    // runs through 0, 2 and 5.
    f.skeleton->m_Node[2].m_ParentId = 0;
    SkeletonPoseComputeGlobal(f.skeleton, local, global);

    // Affine poses follow the same rules.
    SkeletonPoseT<math::affineX>* affineLocal = CreateSkeletonPose<math::affineX>(f.skeleton, f.allocator);
    SkeletonPoseT<math::affineX>* affineGlobal = CreateSkeletonPose<math::affineX>(f.skeleton, f.allocator);
    SkeletonPoseCopy(local, affineLocal);
    SkeletonPoseComputeGlobal(f.skeleton, affineLocal, affineGlobal);
    // (Matrices shear under a non-uniform parent scale, transforms do not:
    // the reference is the matrix product down the chain 0-2-5.)
    const math::affineX expected =
        math::AffineCompose(math::AffineCompose(math::convert(local->m_X[0]), math::convert(local->m_X[2])), math::convert(local->m_X[5]));
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(expected.t[k], affineGlobal->m_X[5].t[k], 1e-4F);
        EXPECT_NEAR(expected.rs.c2[k], affineGlobal->m_X[5].rs.c2[k], 1e-4F);
    }
    // The fixture's list holds poses of the other transform type, so these two are destroyed by
    // hand, before its destructor checks the count.
    DestroySkeletonPose(affineLocal, f.allocator);
    DestroySkeletonPose(affineGlobal, f.allocator);
}

TEST(AnivoraSkeleton, ChainsOfAnyLengthGiveTheWholePassBitForBit)
{
    // A line of 100 nodes (chains past any fixed buffer) with a second root
    // half way: every chain from a node up to a stop, or up to the root,
    // gives exactly the whole pass's transforms and rotations, in place too,
    // and touches nothing above its stop.
    test::CountingAllocator allocator;
    const int32_t count = 100;
    Skeleton* line = CreateSkeleton(count, 0, allocator);
    // Node 0 gets -1 from i - 1 and node 50 gets it explicitly, which leaves two separate lines: 0
    // to 49 and 50 to 99.
    for (int32_t i = 0; i < count; i++)
        line->m_Node[i].m_ParentId = i == 50 ? -1 : i - 1;
    SkeletonPose* local = CreateSkeletonPose<math::trsX>(line, allocator);
    SkeletonPose* whole = CreateSkeletonPose<math::trsX>(line, allocator);
    SkeletonPose* wholeQ = CreateSkeletonPose<math::trsX>(line, allocator);
    SkeletonPose* chain = CreateSkeletonPose<math::trsX>(line, allocator);
    std::mt19937 random(5);
    for (int32_t i = 0; i < count; i++)
        local->m_X[i] = RandomTrs(random);
    SkeletonPoseComputeGlobal(line, local, whole);
    SkeletonPoseComputeGlobalQ(line, local, wholeQ);
    // Compares bytes and not values: 0 and -0 differ, and a NaN equals its own copy.
    const auto same = [](math::_float4 a, math::_float4 b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
    for (int32_t index : {0, 1, 31, 32, 33, 49, 50, 51, 64, 83, 99})
        for (int32_t stop : {-1, 0, 1, 17, 50, 51, index})
        {
            // A stop past the node cannot be one of its ancestors in this line, so the pair is
            // left out.
            if (stop > index)
                continue;
            // Above the stop the chain reads the whole pass's globals.
            for (int32_t i = 0; i < count; i++)
                chain->m_X[i] = i < stop ? whole->m_X[i] : math::trsIdentity();
            SkeletonPoseComputeGlobal(line, local, chain, index, stop);
            // The first node the chain should write. A stop counts only if it lies in the same
            // line as the node; otherwise the walk ends at that line's root. Node 33 with stop 17
            // starts at 17, node 83 with stop 51 at 51, but node 83 with stop 17 at 50, because
            // the root there ends the walk before 17 is reached.
            const int32_t top = stop >= 0 && (index < 50 || stop >= 50) ? stop : (index >= 50 ? 50 : 0);
            for (int32_t i = 0; i < count; i++)
            {
                // For node 83 and stop 17, nodes 0 to 16 keep the globals put there beforehand, 17
                // to 49 stay at the identity, 50 to 83 hold the whole pass's result and 84 to 99
                // stay at the identity. A write anywhere off the chain shows up as a mismatch.
                const bool onChain = i >= top && i <= index;
                const math::trsX& want = onChain || i < stop ? whole->m_X[i] : math::trsIdentity();
                ASSERT_TRUE(same(want.t, chain->m_X[i].t) && same(want.q, chain->m_X[i].q) && same(want.s, chain->m_X[i].s))
                    << "node " << i << " of the chain " << index << " up to " << stop;
            }
            // The rotation pass is seeded from its own whole pass, not from the full transforms,
            // because the results below are compared bit for bit.
            for (int32_t i = 0; i < count; i++)
                chain->m_X[i].q = i < stop ? math::_float4(wholeQ->m_X[i].q) : math::float4(0.0F, 0.0F, 0.0F, 1.0F);
            SkeletonPoseComputeGlobalQ(line, local, chain, index, stop);
            for (int32_t i = top; i <= index; i++)
                ASSERT_TRUE(same(wholeQ->m_X[i].q, chain->m_X[i].q)) << "rotation of node " << i << " of the chain " << index << " up to " << stop;
        }
    // In place: the local pose becomes the global one along the chain.
    SkeletonPoseCopy(local, chain);
    SkeletonPoseComputeGlobal(line, chain, chain, 99, -1);
    // The chain from node 99 ends at the root 50. Nodes 0 to 49 still hold local transforms and
    // are not compared.
    for (int32_t i = 50; i < count; i++)
        ASSERT_TRUE(same(whole->m_X[i].t, chain->m_X[i].t) && same(whole->m_X[i].q, chain->m_X[i].q)) << "node " << i;
    for (SkeletonPose* p : {local, whole, wholeQ, chain})
        DestroySkeletonPose(p, allocator);
    DestroySkeleton(line, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeleton, RotationOnlyPassesLeaveTranslationsAndRunInPlace)
{
    SkeletonFixture f;
    std::mt19937 random(23);
    SkeletonPose* local = f.Pose();
    SkeletonPose* global = f.Pose();
    for (int i = 0; i < kNodes; i++)
    {
        local->m_X[i] = RandomTrs(random);
        // With scales of 1 nothing but the rotations themselves can enter the full pass's
        // rotations, so it can serve as the reference for the rotation-only pass.
        local->m_X[i].s = float4(1.0F);
    }
    SkeletonPoseComputeGlobal(f.skeleton, local, global);
    SkeletonPose* globalQ = f.Pose();
    // A value that no new pose holds, so a translation written by the rotation pass would be
    // noticed.
    globalQ->m_X[3].t = float4(9.0F, 9.0F, 9.0F, 0.0F);
    SkeletonPoseComputeGlobalQ(f.skeleton, local, globalQ);
    EXPECT_EQ(9.0F, globalQ->m_X[3].t[1]);
    for (int i = 0; i < kNodes; i++)
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(global->m_X[i].q[k], globalQ->m_X[i].q[k], 1e-5F) << i;

    SkeletonPose* separate = f.Pose();
    SkeletonPoseComputeLocalQ(f.skeleton, global, separate);
    SkeletonPose* inPlace = f.Pose();
    SkeletonPoseCopy(global, inPlace);
    // Here the danger is the reverse of the global pass: a child needs its parent's global
    // rotation, which must not be replaced by the local one before the child has been worked out.
    // The exact comparison with the separate output below would catch it.
    SkeletonPoseComputeLocalQ(f.skeleton, inPlace, inPlace);
    for (int i = 0; i < kNodes; i++)
        for (int k = 0; k < 4; k++)
        {
            EXPECT_EQ(separate->m_X[i].q[k], inPlace->m_X[i].q[k]) << i;
            EXPECT_NEAR(local->m_X[i].q[k], separate->m_X[i].q[k], 1e-5F) << i;
        }
    // Chain forms.
    SkeletonPose* chain = f.Pose();
    SkeletonPoseComputeGlobalQ(f.skeleton, local, chain, 4, -1);
    EXPECT_EQ(globalQ->m_X[4].q[2], chain->m_X[4].q[2]);
    SkeletonPose* chainLocal = f.Pose();
    // Writes nodes 4 and 3 only. Node 3 still needs the global rotation of its parent, node 1,
    // which is read from the source pose; node 1 of the output keeps its identity, as the last
    // check shows.
    SkeletonPoseComputeLocalQ(f.skeleton, global, chainLocal, 4, 3);
    EXPECT_EQ(separate->m_X[4].q[0], chainLocal->m_X[4].q[0]);
    EXPECT_EQ(separate->m_X[3].q[1], chainLocal->m_X[3].q[1]);
    EXPECT_EQ(1.0F, chainLocal->m_X[1].q[3]);
}

TEST(AnivoraSkeleton, GlobalRotationsMirrorThroughNegativeScalesSignBitsIncluded)
{
    SkeletonFixture f;
    SkeletonPose* local = f.Pose();
    // The lanes all differ and none is zero, so a sign flipped or a lane swapped by mistake
    // changes the result.
    const math::_float4 r = math::quatNormalizeSafe(float4(0.1F, 0.2F, 0.3F, 0.9F));
    local->m_X[0].q = r;
    EXPECT_EQ(r[1], SkeletonGetGlobalRotation(f.skeleton, local, 0)[1]);  // a root: its own rotation

    struct Case
    {
        math::_float4 parentScale;
        math::_float4 mirrored;  // r seen through the parent's scale
    };
    // Mirroring along x keeps the x and w lanes of a rotation and negates y and z. Mirroring all
    // three axes changes nothing, since the signs cancel. So negative y and z give the same result
    // as a negative x alone, and only the relative signs of the three scales matter.
    const Case cases[] = {
        {float4(1.0F, 1.0F, 1.0F, 1.0F), r},
        {float4(-1.0F, 1.0F, 1.0F, 1.0F), float4(r[0], -r[1], -r[2], r[3])},
        {float4(-0.0F, 2.0F, 2.0F, 1.0F), float4(r[0], -r[1], -r[2], r[3])},  // -0 counts as negative
        {float4(1.0F, -1.0F, -1.0F, 1.0F), float4(r[0], -r[1], -r[2], r[3])},
        {float4(-1.0F, -1.0F, -1.0F, 1.0F), r},
    };
    const math::_float4 p = math::quatNormalizeSafe(float4(0.0F, 0.6F, 0.0F, 0.8F));
    for (const Case& c : cases)
    {
        local->m_X[1].q = p;
        local->m_X[1].s = c.parentScale;
        local->m_X[3].q = r;
        // The root is made neutral, so the expected value is just the parent's rotation times the
        // mirrored one. The scale sits on node 1 and mirrors the rotation of its child, node 3,
        // but not node 1's own rotation p.
        local->m_X[0].q = float4(0.0F, 0.0F, 0.0F, 1.0F);
        const math::_float4 expected = math::quatMul(p, c.mirrored);
        const math::_float4 actual = SkeletonGetGlobalRotation(f.skeleton, local, 3);
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(expected[k], actual[k], 1e-6F) << c.parentScale[0] << " lane " << k;
    }
}

TEST(AnivoraSkeleton, PosesCopyByCountIndexAndIdentifier)
{
    SkeletonFixture f;
    test::CountingAllocator allocator;
    Skeleton* small = CreateSkeleton(3, 0, allocator);
    // Node 0 of the small skeleton pairs with source node 5, node 2 with source node 0, and node 1
    // with nothing.
    const uint32_t ids[] = {105, 777, 100};
    for (int i = 0; i < 3; i++)
        small->m_ID[i] = ids[i];
    SkeletonPose* src = f.Pose();
    // Each translation carries its node's index in x, so a copied value tells which source node it
    // came from.
    for (int i = 0; i < kNodes; i++)
        src->m_X[i].t = float4(float(i), 0.0F, 0.0F, 0.0F);
    SkeletonPose* dst = CreateSkeletonPose<math::trsX>(small, allocator);
    dst->m_X[1].t = float4(-7.0F, 0.0F, 0.0F, 0.0F);
    SkeletonPoseCopy(f.skeleton, src, small, dst);
    EXPECT_EQ(5.0F, dst->m_X[0].t[0]);
    EXPECT_EQ(-7.0F, dst->m_X[1].t[0]);  // unmatched destination keeps its value
    EXPECT_EQ(0.0F, dst->m_X[2].t[0]);
    SkeletonPoseCopy(src, dst);  // the first min(6, 3)
    EXPECT_EQ(1.0F, dst->m_X[1].t[0]);
    // Indexed by source node and holding the destination node: 0 goes to 2, 1 is skipped, 2 goes
    // to 0, and 3 names node 7, which the three-node destination does not have.
    const int32_t index[] = {2, -1, 0, 7};
    SkeletonPoseCopy(src, dst, 4, index);
    EXPECT_EQ(0.0F, dst->m_X[2].t[0]);
    EXPECT_EQ(2.0F, dst->m_X[0].t[0]);
    SkeletonPoseT<math::affineX>* affine = CreateSkeletonPose<math::affineX>(small, allocator);
    src->m_X[4].s = float4(2.0F, 3.0F, 4.0F, 1.0F);
    // Sends source node 4 alone to destination node 1. Its rotation is the identity, so after the
    // conversion to a matrix the y scale of 3 stands by itself on the diagonal.
    const int32_t toOne[] = {-1, -1, -1, -1, 1};
    SkeletonPoseCopy(src, affine, 5, toOne);
    EXPECT_EQ(4.0F, affine->m_X[1].t[0]);
    EXPECT_EQ(3.0F, affine->m_X[1].rs.c1[1]);

    // Skeleton copies need room for the source's counts.
    EXPECT_FALSE(SkeletonCopy(f.skeleton, small));
    // Larger than the source in both counts. After the copy the counts are those of the source, 6
    // and 2, and no longer the 8 and 3 it was created with.
    Skeleton* big = CreateSkeleton(8, 3, allocator);
    f.skeleton->m_AxesArray[1].m_Length = 4.5F;
    ASSERT_TRUE(SkeletonCopy(f.skeleton, big));
    EXPECT_EQ(kNodes, big->m_Count);
    EXPECT_EQ(3, big->m_Node[4].m_ParentId);
    EXPECT_EQ(104u, big->m_ID[4]);
    EXPECT_EQ(2u, big->m_AxesCount);
    EXPECT_EQ(4.5F, big->m_AxesArray[1].m_Length);
    DestroySkeleton(big, allocator);
    DestroySkeletonPose(affine, allocator);
    DestroySkeletonPose(dst, allocator);
    DestroySkeleton(small, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeleton, StoredSkeletonsReadBackAndDamagedOnesAreRefused)
{
    SkeletonFixture f;
    f.skeleton->m_Node[4].m_AxesId = 1;
    f.skeleton->m_AxesArray[1].m_Length = 2.5F;
    // A find result of 0 demands that the description begins with exactly this text, while more
    // may follow. Renaming, reordering or retyping one of these stored fields fails here.
    EXPECT_EQ(0u, test::DescribeTree(*f.skeleton).find("Base Skeleton\n  m_Node vector\n    Array Array\n      size int\n      data Node\n        m_ParentId int\n        m_AxesId int\n"
              "  m_ID vector\n    Array Array\n      size int\n      data unsigned int\n  m_AxesArray vector\n    Array Array\n      size int\n"
              "      data Axes\n"));
    SkeletonPose* pose = f.Pose();
    pose->m_X[3].t = float4(1.0F, 2.0F, 3.0F, 0.0F);
    EXPECT_EQ(0u, test::DescribeTree(*pose).find("Base SkeletonPose\n  m_X vector\n    Array Array\n      size int\n      data xform\n"));
    for (bool swap : {false, true})
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(*f.skeleton) : WriteToBytes<false>(*f.skeleton);
        // Starts empty, and the read fills in the arrays from the allocator passed to it. The same
        // allocator must destroy the skeleton, or the fixture's final count is off.
        Skeleton* back = CreateSkeleton(0, 0, f.allocator);
        ASSERT_TRUE(swap ? test::ReadStreamed<true>(bytes, *back, f.allocator) : test::ReadStreamed<false>(bytes, *back, f.allocator));
        EXPECT_TRUE(ValidateSkeleton(*back, "avatar"));
        EXPECT_EQ(kNodes, back->m_Count);
        EXPECT_EQ(3, back->m_Node[4].m_ParentId);
        EXPECT_EQ(105u, back->m_ID[5]);
        EXPECT_EQ(2.5F, back->m_AxesArray[1].m_Length);
        DestroySkeleton(back, f.allocator);

        dynamic_array<uint8_t> poseBytes = swap ? WriteToBytes<true>(*pose) : WriteToBytes<false>(*pose);
        // Constructed bare and not through CreateSkeletonPose, as the number of transforms comes
        // from the stored bytes.
        SkeletonPose* poseBack = f.allocator.Construct<SkeletonPose>();
        ASSERT_TRUE(swap ? test::ReadStreamed<true>(poseBytes, *poseBack, f.allocator) : test::ReadStreamed<false>(poseBytes, *poseBack, f.allocator));
        EXPECT_TRUE(ValidateSkeletonPose(*poseBack, *f.skeleton, "avatar"));
        EXPECT_EQ(3.0F, poseBack->m_X[3].t[2]);
        DestroySkeletonPose(poseBack, f.allocator);
    }
    Skeleton* typed = CreateSkeleton(0, 0, f.allocator);
    ASSERT_TRUE(test::ReadTypeChecked(*f.skeleton, *typed, f.allocator));
    EXPECT_EQ(1, typed->m_Node[4].m_AxesId);
    DestroySkeleton(typed, f.allocator);

    // A null message marks a skeleton that must pass; otherwise validation must fail and log the
    // message exactly once.
    struct Case
    {
        int32_t node, parent, axes;
        const char* message;
    };
    // The fixture has two axes, so -1, 0 and 1 are valid and 2 is the first past the end; below
    // zero only -1 is allowed, for parents as for axes. Requiring a parent to precede its node
    // also rules out loops: parent 4 for node 1 would close the ring 1, 4, 3, 1.
    const Case cases[] = {
        {3, 1, -1, nullptr},
        {3, 3, -1, "node 3 names parent 3, which does not precede it"},
        {1, 4, -1, "node 1 names parent 4, which does not precede it"},
        {2, -2, -1, "node 2 names parent -2"},
        {5, 2, 2, "node 5 names axes 2 of 2"},
        {5, 2, -3, "node 5 names axes -3 of 2"},
    };
    for (const Case& c : cases)
    {
        // A fresh skeleton for each case, so the damage done by one does not reach the next.
        SkeletonFixture g;
        g.skeleton->m_Node[c.node].m_ParentId = c.parent;
        g.skeleton->m_Node[c.node].m_AxesId = c.axes;
        LogCapture log;
        EXPECT_EQ(c.message == nullptr, ValidateSkeleton(*g.skeleton, "avatar")) << c.node;
        if (c.message != nullptr)
        {
            EXPECT_EQ(1u, log.Count(c.message)) << log.Text();
        }
    }
    LogCapture log;
    pose->m_Count = 5;
    EXPECT_FALSE(ValidateSkeletonPose(*pose, *f.skeleton, "avatar"));
    // The true count is put back before the fixture destroys the pose.
    pose->m_Count = kNodes;
    EXPECT_EQ(1u, log.Count("5 transforms for 6 nodes"));
}

TEST(AnivoraSkeleton, RotationChainsWithoutRenormalisingUnitProductsStayWithinFloatStepsOfTheNormalisedOnes)
{
    // A line of 200 nodes of random unit rotations (and some a little off
    // unit, of length 0 or NaN) against the passes that normalise every
    // product: each global rotation, and each local one worked back from the
    // globals, within 3e-6 of the normalised pass's (drift of the float
    // steps along the chain; 1e-6 in the first 20 nodes), each squared length
    // within 2^-20 of 1.
    test::CountingAllocator allocator;
    const int32_t count = 200;
    Skeleton* line = CreateSkeleton(count, 0, allocator);
    for (int32_t i = 0; i < count; i++)
        line->m_Node[i].m_ParentId = i - 1;
    SkeletonPose* local = CreateSkeletonPose<math::trsX>(line, allocator);
    SkeletonPose* global = CreateSkeletonPose<math::trsX>(line, allocator);
    SkeletonPose* back = CreateSkeletonPose<math::trsX>(line, allocator);
    std::mt19937 random(1212);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    for (int round = 0; round < 20; round++)
    {
        for (int32_t i = 0; i < count; i++)
        {
            local->m_X[i] = RandomTrs(random);
            // Nodes 5, 42, 79 and so on get a length of 1.001. Their squared length is about
            // 1.002, well outside 2^-20 of 1, so a pass that left every product as it is would
            // fail here.
            if (i % 37 == 5)
                local->m_X[i].q = local->m_X[i].q * float4(1.001F);
        }
        if (round == 1)
            local->m_X[70].q = float4(0.0F);
        if (round == 2)
            local->m_X[90].q = float4(NAN, 0.0F, 0.0F, 1.0F);
        std::vector<math::_float4> want(count);
        // A root's global rotation is its local one as it stands, so the reference starts without
        // normalising it, and the length check below skips node 0.
        want[0] = local->m_X[0].q;
        // At the zero or NaN rotation of rounds 1 and 2 the product is unusable and the safe
        // normalisation gives the identity, so the expected chain starts afresh from that node.
        for (int32_t i = 1; i < count; i++)
            want[i] = math::quatNormalizeSafe(math::quatMul(want[i - 1], local->m_X[i].q));
        SkeletonPoseComputeGlobalQ(line, local, global);
        for (int32_t i = 0; i < count; i++)
        {
            const math::_float4 q = global->m_X[i].q;
            if (i > 0)
                ASSERT_NEAR(1.0F, math::dot4(q, q), math::kQuatNearUnit) << "round " << round << " node " << i;
            for (int k = 0; k < 4; k++)
                ASSERT_NEAR(want[i][k], q[k], i < 20 ? 1e-6F : 3e-6F) << "round " << round << " node " << i;
        }
        // The chain form from the last node up gives the whole pass's bits.
        SkeletonPoseComputeGlobalQ(line, local, back, count - 1, -1);
        for (int32_t i = 0; i < count; i++)
            ASSERT_EQ(0, std::memcmp(&global->m_X[i].q, &back->m_X[i].q, sizeof(math::_float4))) << "node " << i;
        SkeletonPoseComputeLocalQ(line, global, back);
        for (int32_t i = 1; i < count; i++)
        {
            const math::_float4 q = back->m_X[i].q;
            // The reference is worked out from the computed globals and not from the original
            // local rotations. Those that were off unit, zero or NaN were changed on the way to
            // the globals and cannot be recovered from them.
            const math::_float4 normalised = math::quatNormalizeSafe(math::quatMul(math::quatConj(global->m_X[i - 1].q), global->m_X[i].q));
            ASSERT_NEAR(1.0F, math::dot4(q, q), math::kQuatNearUnit) << "node " << i;
            for (int k = 0; k < 4; k++)
                ASSERT_NEAR(normalised[k], q[k], 5e-7F) << "node " << i;
        }
    }
    // Off unit, of length 0 or NaN: normalised, or the identity, as before.
    const math::_float4 cases[] = {float4(0.0F, 0.0F, 0.0F, 2.0F), float4(0.0F), float4(NAN, 0.0F, 0.0F, 1.0F), float4(0.6F, 0.0F, 0.0F, 0.8F) * float4(1.0001F)};
    // These inputs all lie outside the near-unit range, where both functions must agree to the
    // last bit. The last has a squared length of about 1.0002, close to 1 but still too far off to
    // be left alone.
    for (const math::_float4& c : cases)
    {
        const math::_float4 a = math::quatNormalizeNearUnit(c), b = math::quatNormalizeSafe(c);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
    }
    DestroySkeletonPose(back, allocator);
    DestroySkeletonPose(global, allocator);
    DestroySkeletonPose(local, allocator);
    DestroySkeleton(line, allocator);
}
