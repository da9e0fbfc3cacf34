// The forward loop on the recording null device: the two pass comparators
// against spelled-out reference orders on random passes, the pass filter,
// the drawing order it produces (first passes, sorting fudge, distance
// buckets, projector queues), the vertex-lit pass choice, shadowed lights
// beyond the shadow distance and the shadow offsets.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Utilities/QSort.h"

namespace forward_loop_tests
{
using namespace Prismel;

    // Three-way result: -1, 0 or 1. Double holds 32-bit integers, signed or unsigned, and floats
    // without rounding, so one function serves these key types. -0 and +0 compare as equal here.
    int Ascending(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }
    // Swaps the direction by negating, so a tie stays 0 and falls through to the next criterion.
    int Descending(double a, double b) { return -Ascending(a, b); }

    // The coarse distance bucket: the sign bit and the upper seven exponent bits. Among negative
    // distances a larger magnitude gives a larger byte, so ascending order puts near objects
    // first: -1.0 and -1.5 both give 0xBF, -30 gives 0xC1 and -1000 gives 0xC4. A positive
    // distance such as 2.0 gives 0x40 and comes before the negative ones.
    uint32_t TopByteOfBits(float f)
    {
        uint32_t bits;
        // Copying the bytes reads the float's bits without breaking the aliasing rules, as a
        // pointer cast would.
        std::memcpy(&bits, &f, sizeof(bits));
        return bits >> 24;
    }

    // Everything the reference orders read of one pass, gathered field by field.
    struct PassKeys
    {
        uint32_t sortingKey, lightmapWord, batchKey;
        int queue, staticBatch, shaderID, materialKey, materialIndex, passIndex, objectIndex, canvas;
        bool first;
        float distance;
    };

    // Follows the pass to its object and the object to its render node. The indices are not
    // checked, so both must be in range, and the object must have a shader, since its instance ID
    // is read.
    PassKeys Keys(const ForwardShaderRenderLoop& loop, const RenderPassData& pass)
    {
        const RenderObjectData& object = loop.m_Objects[size_t(pass.objectIndex)];
        const RenderNode& node = loop.m_Context->m_RenderNodeQueue->GetNode(uint32_t(object.nodeIndex));
        PassKeys k;
        k.sortingKey = node.sharedData.sortingKey;
        // The second index fills the upper 16 bits and so outranks the first: indices (1, 0) give
        // 1, while (0, 1) give 65536.
        k.lightmapWord = uint32_t(node.sharedData.lightmapIndex[0]) + 65536u * uint32_t(node.sharedData.lightmapIndex[1]);
        k.batchKey = object.batchKey;
        k.queue = object.queueIndex;
        k.staticBatch = node.staticBatchIndex;
        k.shaderID = object.shader->GetInstanceID();
        k.materialKey = object.materialKey;
        k.materialIndex = object.materialIndex;
        // The pass index is the low byte. The layout is written out as numbers here, apart from
        // the constants in RenderPassData, so a change of that layout has to be repeated in this
        // function.
        k.passIndex = int(pass.data & 0xFF);
        k.objectIndex = pass.objectIndex;
        // The signed index is read as unsigned 16 bits, so -1 becomes 65535 and ranks above the
        // non-negative values.
        k.canvas = int(uint16_t(node.canvasSortIndex));
        k.first = (pass.data & (1u << 24)) != 0;
        k.distance = object.distance;
        return k;
    }

    // A lexicographic order: the first criterion that does not tie decides. Each criterion
    // compares one key by itself, without regard to the others, which keeps the order transitive
    // for any mix of values.
    bool ReferenceOpaqueLess(const ForwardShaderRenderLoop& loop, bool byDistance, const RenderPassData& pa, const RenderPassData& pb)
    {
        const PassKeys a = Keys(loop, pa), b = Keys(loop, pb);
        // Rank runs from top to bottom, so moving a row changes the order. First passes count as 0
        // and lead. The distance enters twice: as a coarse bucket near the top when byDistance is
        // set, and in full near the end, where the larger value, which is the nearer object for
        // negated distances, goes first.
        const int criteria[] = {
            Ascending(a.sortingKey, b.sortingKey),
            Ascending(a.queue, b.queue),
            Ascending(!a.first, !b.first),
            byDistance ? Ascending(TopByteOfBits(a.distance), TopByteOfBits(b.distance)) : 0,
            Ascending(a.lightmapWord, b.lightmapWord),
            Descending(a.staticBatch, b.staticBatch),
            Ascending(a.shaderID, b.shaderID),
            Ascending(a.materialKey, b.materialKey),
            Ascending(a.passIndex, b.passIndex),
            Descending(a.batchKey, b.batchKey),
            Descending(a.distance, b.distance),
            Descending(a.canvas, b.canvas),
            Ascending(a.objectIndex, b.objectIndex),
        };
        for (int c : criteria)
            if (c != 0)
                return c < 0;
        // A full tie is "not less" both ways, so a pass is never less than itself, as a sort
        // needs.
        return false;
    }

    // Here the full distance ranks right after the queue. Distances are negated, so ascending
    // order draws the farthest object first: -30 before -1.
    bool ReferenceTransparentLess(const ForwardShaderRenderLoop& loop, const RenderPassData& pa, const RenderPassData& pb)
    {
        const PassKeys a = Keys(loop, pa), b = Keys(loop, pb);
        // The material index counts only between different material keys, which can break
        // transitivity. Take A (key 1, index 0, not a first pass), B (key 2, index 1) and C (key
        // 1, index 2, first pass), tied in the criteria above: A is before B and B before C by
        // index, but A and C share a key, so the first-pass row puts C before A.
        const int criteria[] = {
            Ascending(a.sortingKey, b.sortingKey),
            Ascending(a.queue, b.queue),
            Ascending(a.distance, b.distance),
            Ascending(a.canvas, b.canvas),
            a.materialKey != b.materialKey ? Ascending(a.materialIndex, b.materialIndex) : 0,
            Ascending(!a.first, !b.first),
            Ascending(a.lightmapWord, b.lightmapWord),
            Descending(a.staticBatch, b.staticBatch),
            Ascending(a.shaderID, b.shaderID),
            Ascending(a.materialKey, b.materialKey),
            Ascending(a.passIndex, b.passIndex),
            Ascending(a.objectIndex, b.objectIndex),
        };
        for (int c : criteria)
            if (c != 0)
                return c < 0;
        return false;
    }

    class ForwardLoopTest : public ForwardLoopFixture
    {
    protected:
        // A loop over random objects and passes. Values come from small sets
        // so that most criteria tie often and the later ones decide.
        // keyFollowsIndex makes the material key a function of the slot
        // index, the data under which the transparent order is a strict
        // weak order.
        ForwardShaderRenderLoop* MakeRandomLoop(uint32_t seed, int objectCount, int passCount, bool keyFollowsIndex)
        {
            // The seed fixes the generator's sequence, so the seed printed with a failure is
            // enough to run that case again.
            std::mt19937 random(seed);
            auto pick = [&](int n) { return int(random() % uint32_t(n)); };
            // Three shaders with the same light modes differ for the sort by their instance IDs,
            // so that criterion sometimes ties and sometimes decides.
            Shader* shaders[3] = { MakeShaderWithModes({ 0 }), MakeShaderWithModes({ 0 }), MakeShaderWithModes({ 0 }) };
            const uint32_t sortingKeys[] = { kDefaultSortingKey, MakeSortingKey(0, 1), MakeSortingKey(1, -1) };
            // -1.0 and -1.5 fall in one coarse bucket but differ in the full distance, so both
            // distance criteria get to decide.
            const float distances[] = { -1.0f, -1.5f, -30.0f, -1000.0f, 2.0f, 0.0f };
            // Enough nodes that nodes equal in their early keys still differ in later ones.
            const int kNodes = 64;
            // A test may build several loops in one scene, whose node queue keeps growing.
            // Counting from here makes the objects refer to the nodes added by this call and not
            // to those of an earlier loop.
            const uint32_t firstNode = m_Scene->queue.GetNodeCount();
            for (int n = 0; n < kNodes; ++n)
            {
                NodeDesc desc;
                desc.shader = shaders[0];
                const uint32_t index = AddNode(desc);
                // The sort keys that belong to the node are written over what AddNode set up.
                // Objects that pick the same node share these values.
                RenderNode& node = m_Scene->queue.GetNode(index);
                node.sharedData.sortingKey = sortingKeys[pick(3)];
                node.sharedData.lightmapIndex[0] = uint16_t(pick(3) == 0 ? kLightmapIndexNone : pick(2));
                node.sharedData.lightmapIndex[1] = uint16_t(pick(2) == 0 ? kLightmapIndexNone : 1);
                node.staticBatchIndex = pick(3);
                node.canvasSortIndex = int16_t(pick(3));
            }
            BeginRender();
            // The caller owns the returned loop and ends it with Release.
            ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(Context());
            for (int i = 0; i < objectCount; ++i)
            {
                RenderObjectData object = {};
                object.shader = shaders[pick(3)];
                object.nodeIndex = int32_t(firstNode) + pick(kNodes);
                object.queueIndex = int16_t(2000 + pick(3));
                object.materialIndex = int16_t(pick(3));
                // With keyFollowsIndex, indices 0, 1 and 2 give keys 10, 11 and 12. Equal keys
                // then mean equal indices, so skipping the index criterion for equal keys loses
                // nothing and the transparent order stays transitive.
                object.materialKey = keyFollowsIndex ? 10 + object.materialIndex : pick(4);
                object.subsetIndex = int16_t(pick(2));
                object.distance = distances[pick(6)];
                object.batchKey = MakeRenderObjectBatchKey(pick(3), object.subsetIndex);
                loop->m_Objects.push_back(object);
            }
            for (int p = 0; p < passCount; ++p)
            {
                RenderPassData pass;
                // The reference orders read the object index and the data word, so no real shader
                // pass is needed.
                pass.pass = nullptr;
                pass.objectIndex = pick(objectCount);
                // The low byte holds a pass index from 0 to 2. The value shifted to bit 8 and the
                // multi-pass bit are noise that neither reference order reads, so a comparator
                // that looked at them would disagree.
                pass.data = uint32_t(pick(3)) | (uint32_t(pick(6)) << 8) | (pick(2) ? uint32_t(RenderPassData::kFirstPassBit) : 0u) |
                            (pick(2) ? uint32_t(RenderPassData::kMultiPassBit) : 0u);
                loop->m_RenderPasses.push_back(pass);
            }
            // Needs the objects and nodes in their final state. A test that changes them
            // afterwards has to call it again before it sorts.
            loop->PrepareSortKeys();
            return loop;
        }
    };

TEST_F(ForwardLoopTest, ComparatorsAgreeWithTheReferenceOrdersOnEveryPairOfRandomPasses)
{
    // Agreement on single pairs does not need a transitive order, so the material keys may be
    // drawn independently of the material index here.
    for (uint32_t seed = 1; seed <= 4; ++seed)
    {
        ForwardShaderRenderLoop* loop = MakeRandomLoop(seed, 40, 300, false);
        const dynamic_array<RenderPassData>& passes = loop->m_RenderPasses;
        for (bool byDistance : { false, true })
        {
            // Both sorters get the flag, but the transparent reference does not take it, so the
            // transparent result has to be the same with the flag off and on.
            const ForwardShaderRenderLoop::RenderObjectSorter<true> opaque{ loop, byDistance };
            const ForwardShaderRenderLoop::RenderObjectSorter<false> transparent{ loop, byDistance };
            // Steps of 3 and 7 over 300 passes give 100 times 43 pairs for each mode. Where i
            // equals j, at multiples of 21, a pass meets itself and must not be less.
            for (size_t i = 0; i < passes.size(); i += 3)
                for (size_t j = 0; j < passes.size(); j += 7)
                {
                    ASSERT_EQ(ReferenceOpaqueLess(*loop, byDistance, passes[i], passes[j]), opaque(passes[i], passes[j]))
                        << "seed " << seed << " pair " << i << "," << j << " by distance " << byDistance;
                    ASSERT_EQ(ReferenceTransparentLess(*loop, passes[i], passes[j]), transparent(passes[i], passes[j]))
                        << "seed " << seed << " pair " << i << "," << j;
                }
        }
        loop->Release();
    }
}

TEST_F(ForwardLoopTest, SortingRandomPassesLeavesNoNeighboursOutOfReferenceOrder)
{
    for (uint32_t seed = 11; seed <= 13; ++seed)
        for (bool opaque : { true, false })
        {
            // The material key follows the index here because a sort, unlike the comparison of
            // single pairs, needs a strict weak order from both comparators.
            ForwardShaderRenderLoop* loop = MakeRandomLoop(seed, 200, 2000, true);
            dynamic_array<RenderPassData>& passes = loop->m_RenderPasses;
            // A copy of the passes as pairs. The sort must only move passes, so the sorted copies
            // from before and after have to match, duplicates included.
            std::vector<std::pair<int32_t, uint32_t> > before, after;
            for (const RenderPassData& p : passes)
                before.emplace_back(p.objectIndex, p.data);
            if (opaque)
                qsort_internal::QSort(passes.begin(), passes.end(), ForwardShaderRenderLoop::RenderObjectSorter<true>{ loop, true });
            else
                qsort_internal::QSort(passes.begin(), passes.end(), ForwardShaderRenderLoop::RenderObjectSorter<false>{ loop, false });
            // Under a transitive order, checking neighbours is enough for the whole array. Ties
            // may stand either way round, so the check is that no pass is less than the one before
            // it, not that each is greater.
            for (size_t i = 1; i < passes.size(); ++i)
            {
                const bool reversed = opaque ? ReferenceOpaqueLess(*loop, true, passes[i], passes[i - 1])
                                             : ReferenceTransparentLess(*loop, passes[i], passes[i - 1]);
                ASSERT_FALSE(reversed) << "seed " << seed << " opaque " << opaque << " at " << i;
            }
            for (const RenderPassData& p : passes)
                after.emplace_back(p.objectIndex, p.data);
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(before, after);
            loop->Release();
        }
}

TEST_F(ForwardLoopTest, TheOpaqueSortOnPackedKeysGivesTheComparatorsOrderAlsoAtTheEndsOfEveryRange)
{
    // Values at the edges of each field's range, where an offset sign bit,
    // an inverted field or the float order would show.
    const uint32_t sortingKeys[] = { 0u, 1u, 0x80000000u, 0xFFFFFFFFu };
    // The first entry of each table is the value that the passes share when fewStates is set.
    const int32_t staticBatches[] = { INT32_MIN, -1, 0, 1, INT32_MAX };
    const int16_t canvases[] = { INT16_MIN, -1, 0, 1, INT16_MAX };
    const int16_t queues[] = { INT16_MIN, -1, 0, 2500, 5000, INT16_MAX };
    const int32_t materialKeys[] = { INT32_MIN, -1, 0, 7, INT32_MAX };
    const uint32_t batchKeys[] = { 0u, 1u, 0x80000000u, 0xFFFFFFFFu };
    // Infinity and 3.0e38 have the same top byte, 0x7F, or 0xFF when negative, so the bucket ties
    // and the full distance must separate them. The two zeros are the opposite case: equal as
    // floats, but with top bytes 0x80 and 0x00, which differ when sorting by distance.
    const float inf = std::numeric_limits<float>::infinity();
    // -0 and +0 tie; -1.0 and -1.5 share the top byte of their bits.
    const float distances[] = { -inf, -3.0e38f, -1.5f, -1.0f, -0.0f, 0.0f, 1.0e-40f, 1.0f, 3.0e38f, inf };
    for (uint32_t seed = 21; seed <= 24; ++seed)
        // With few states the passes mostly tie up to the distance, which
        // and the canvas index then decide.
        for (bool fewStates : { false, true })
            for (bool byDistance : { false, true })
            {
                ForwardShaderRenderLoop* loop = MakeRandomLoop(seed, 150, 1500, false);
                std::mt19937 random(seed * 7);
                auto pick = [&](size_t n) { return size_t(random() % uint32_t(n)); };
                // Used for the keys that fewStates is to tie. The distance and the canvas index
                // are drawn with pick in both modes, so they keep varying.
                auto state = [&](size_t n) { return fewStates ? size_t(0) : pick(n); };
                for (RenderObjectData& object : loop->m_Objects)
                {
                    // 150 objects share 64 nodes, so a node can be written several times and the
                    // last write counts. The keys must therefore be prepared after this loop, not
                    // inside it.
                    RenderNode& node = m_Scene->queue.GetNode(uint32_t(object.nodeIndex));
                    node.sharedData.sortingKey = sortingKeys[state(4)];
                    node.staticBatchIndex = staticBatches[state(5)];
                    node.canvasSortIndex = canvases[pick(5)];
                    if (fewStates)
                    {
                        // MakeRandomLoop gave the nodes random lightmap indices and the objects
                        // random shaders. Both rank above the distance and would still separate
                        // the passes.
                        node.sharedData.lightmapIndex[0] = node.sharedData.lightmapIndex[1] = kLightmapIndexNone;
                        object.shader = loop->m_Objects[0].shader;
                    }
                    object.queueIndex = queues[state(6)];
                    object.materialKey = materialKeys[state(5)];
                    object.batchKey = batchKeys[state(4)];
                    object.distance = distances[pick(10)];
                }
                // The pass index takes the ends of its byte: 0, 254 or 255. With few states it is
                // 0 throughout.
                for (RenderPassData& pass : loop->m_RenderPasses)
                    pass.data = (pass.data & ~uint32_t(RenderPassData::kPassIndexMask)) | uint32_t(state(2) == 0 ? 0 : 255 - pick(2));
                // Copied before either sort runs, so both start from the same sequence.
                dynamic_array<RenderPassData> expected(loop->m_RenderPasses);
                // The objects and nodes were rewritten after MakeRandomLoop prepared the keys, so
                // the packed keys would otherwise describe the old values.
                loop->PrepareSortKeys();
                qsort_internal::QSort(expected.begin(), expected.end(), ForwardShaderRenderLoop::RenderObjectSorter<true>{ loop, byDistance });
                loop->SortRenderPasses(true, byDistance);
                const dynamic_array<RenderPassData>& sorted = loop->m_RenderPasses;
                ASSERT_EQ(expected.size(), sorted.size());
                // Passes the comparator finds equal share object, pass index and first bit.
                for (size_t i = 0; i < sorted.size(); ++i)
                    ASSERT_TRUE(sorted[i].objectIndex == expected[i].objectIndex && sorted[i].GetPassIndex() == expected[i].GetPassIndex() &&
                                sorted[i].IsFirstPass() == expected[i].IsFirstPass())
                        << "seed " << seed << " few states " << fewStates << " by distance " << byDistance << " at " << i;
                loop->Release();
            }
}

TEST_F(ForwardLoopTest, TheOpaqueSortReusesLastFramesOrderOnlyWhileItStillSorts)
{
    for (uint32_t seed = 31; seed <= 34; ++seed)
    {
        ForwardShaderRenderLoop* loop = MakeRandomLoop(seed, 120, 900, false);
        // Each pass of an object its own index, as in a real frame: no two keys tie.
        std::vector<uint32_t> nextIndex(loop->m_Objects.size(), 0);
        // Counts the passes of each object from 0 up. 900 passes over 120 objects average 7.5, far
        // below the 256 values the index byte can hold.
        for (RenderPassData& pass : loop->m_RenderPasses)
            pass.data = (pass.data & ~uint32_t(RenderPassData::kPassIndexMask)) | nextIndex[size_t(pass.objectIndex)]++;
        // The input of each simulated frame. Frames start again from this sequence and not from
        // the last sorted result, as a newly built pass list would.
        dynamic_array<RenderPassData> unsorted(loop->m_RenderPasses);
        auto reused = [&]() { return loop->m_OpaqueSortReuse != ForwardShaderRenderLoop::kOpaqueSortedAnew; };
        bool byDistance = true;
        // Simulates one frame: the comparator sorts a copy for the expected order, then the loop
        // sorts the same input. The captures are references, so later changes to unsorted and
        // byDistance take effect. A failed ASSERT leaves this lambda, not the test.
        auto expectComparatorOrder = [&](const char* what) {
            dynamic_array<RenderPassData> expected(unsorted);
            loop->PrepareSortKeys();
            qsort_internal::QSort(expected.begin(), expected.end(), ForwardShaderRenderLoop::RenderObjectSorter<true>{ loop, byDistance });
            // Only the pass list is put back. The order and inputs that the loop remembers from
            // its last sort stay, and they are what the next sort may reuse.
            loop->m_RenderPasses = unsorted;
            loop->SortRenderPasses(true, byDistance);
            ASSERT_EQ(expected.size(), loop->m_RenderPasses.size()) << what;
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(loop->m_RenderPasses[i].objectIndex == expected[i].objectIndex &&
                            loop->m_RenderPasses[i].GetPassIndex() == expected[i].GetPassIndex())
                    << what << " seed " << seed << " at " << i;
        };
        // Without a remembered order the first frame has nothing to reuse and has to sort anew.
        loop->m_OpaqueSortOrder.clear();
        loop->m_LastSortedPasses.clear();
        expectComparatorOrder("first frame");
        EXPECT_FALSE(reused());
        expectComparatorOrder("unchanged frame");
        EXPECT_TRUE(reused());
        // The camera moved: distances change, and with them the order.
        std::mt19937 random(seed);
        // The new distances run from 0 to 249.75 in steps of a quarter, where MakeRandomLoop went
        // no higher than 2.
        for (RenderObjectData& object : loop->m_Objects)
            object.distance = float(random() % 1000) * 0.25f;
        expectComparatorOrder("moved camera");
        EXPECT_FALSE(reused());
        // The object drawn first moves to the last queue.
        loop->m_Objects[size_t(loop->m_RenderPasses[0].objectIndex)].queueIndex = INT16_MAX;
        expectComparatorOrder("changed queue");
        EXPECT_FALSE(reused());
        expectComparatorOrder("unchanged again");
        EXPECT_TRUE(reused());
        // Each criterion of the order changed on the object drawn first or
        // in the middle, then a frame without change.
        struct Change
        {
            const char* what;
            // The lambdas capture nothing, so they convert to a plain function pointer. Whatever a
            // change may touch has to come in as a parameter.
            void (*apply)(ForwardShaderRenderLoop& loop, RenderObjectData& object, RenderNode& node, bool& byDistance);
        };
        // Most of these values lie outside what MakeRandomLoop produces, such as lightmap 3,
        // static batch -7 or material key -100, so that the sort sees a new input. A change to a
        // node reaches the other objects on that node as well.
        const Change changes[] = {
            { "sorting layer", [](ForwardShaderRenderLoop&, RenderObjectData&, RenderNode& node, bool&) { node.sharedData.sortingKey = MakeSortingKey(2, 5); } },
            { "lightmap", [](ForwardShaderRenderLoop&, RenderObjectData&, RenderNode& node, bool&) { node.sharedData.lightmapIndex[0] = 3; } },
            { "static batch", [](ForwardShaderRenderLoop&, RenderObjectData&, RenderNode& node, bool&) { node.staticBatchIndex = -7; } },
            { "shader", [](ForwardShaderRenderLoop& l, RenderObjectData& object, RenderNode&, bool&) {
                  // Takes the first shader in the loop that differs from the object's own, so the
                  // new ID is one the sort already has to rank.
                  for (const RenderObjectData& other : l.m_Objects)
                      if (other.shader != object.shader)
                      {
                          object.shader = other.shader;
                          break;
                      }
              } },
            { "material", [](ForwardShaderRenderLoop&, RenderObjectData& object, RenderNode&, bool&) { object.materialKey = -100; } },
            { "batch key", [](ForwardShaderRenderLoop&, RenderObjectData& object, RenderNode&, bool&) { object.batchKey = 0xFFFFFFFFu; } },
            { "canvas", [](ForwardShaderRenderLoop&, RenderObjectData&, RenderNode& node, bool&) { node.canvasSortIndex = INT16_MIN; } },
            { "distance", [](ForwardShaderRenderLoop&, RenderObjectData& object, RenderNode&, bool&) { object.distance = -object.distance - 3.0f; } },
            { "sort mode", [](ForwardShaderRenderLoop&, RenderObjectData&, RenderNode&, bool& mode) { mode = !mode; } },
        };
        // Each change runs once for either place. The sort mode is therefore flipped twice, which
        // leaves byDistance as it was before.
        for (const Change& change : changes)
            for (size_t place : { size_t(0), loop->m_RenderPasses.size() / 2 })
            {
                // The passes are in the sorted order of the last frame here, so place 0 is the
                // object drawn first.
                RenderObjectData& object = loop->m_Objects[size_t(loop->m_RenderPasses[place].objectIndex)];
                change.apply(*loop, object, m_Scene->queue.GetNode(uint32_t(object.nodeIndex)), byDistance);
                // Whether the order was reused is not checked for this frame, since a change need
                // not move anything. Only the resulting order has to be right.
                expectComparatorOrder(change.what);
                expectComparatorOrder("unchanged after a change");
                EXPECT_EQ(ForwardShaderRenderLoop::kOpaqueSortSameInputs, loop->m_OpaqueSortReuse) << change.what;
            }
        // A pass moved to the object drawn last, with a pass index of its own.
        for (int k = 0; k < 3; ++k)
        {
            // Read again in each round, because the frame before may have changed which object is
            // drawn last.
            const int32_t last = loop->m_RenderPasses[loop->m_RenderPasses.size() - 1].objectIndex;
            unsorted[size_t(k * 97)].objectIndex = last;
            // Indices 200 to 202 lie far above what the counters reached, so the moved pass does
            // not tie with one the object already has.
            unsorted[size_t(k * 97)].data = (unsorted[size_t(k * 97)].data & ~uint32_t(RenderPassData::kPassIndexMask)) | uint32_t(200 + k);
            expectComparatorOrder("a pass of another object");
        }
        // A key the opaque order does not read: the inputs differ, the order stands.
        for (RenderObjectData& object : loop->m_Objects)
            object.materialIndex = int16_t(object.materialIndex + 1);
        expectComparatorOrder("material index");
        // The remembered inputs no longer match, so the old order is checked against the new keys,
        // and it holds because the opaque order does not read the material index.
        EXPECT_EQ(ForwardShaderRenderLoop::kOpaqueSortOrderStillSorts, loop->m_OpaqueSortReuse);
        expectComparatorOrder("unchanged after the material index");
        EXPECT_EQ(ForwardShaderRenderLoop::kOpaqueSortSameInputs, loop->m_OpaqueSortReuse);
        loop->Release();
    }
    // A stale order of another length, naming places past the end or one
    // place twice, is refused; a sorted one is taken only in sorted order.
    ForwardShaderRenderLoop* loop = MakeRandomLoop(35, 3, 3, false);
    for (int i = 0; i < 3; ++i)
    {
        loop->m_RenderPasses[size_t(i)].objectIndex = i;
        loop->m_RenderPasses[size_t(i)].data = RenderPassData::kFirstPassBit;
        // One node: the queues decide.
        loop->m_Objects[size_t(i)].nodeIndex = loop->m_Objects[0].nodeIndex;
        // Queues 2000, 2001 and 2002 on one shared node make 0, 1, 2 the sole sorted order. The
        // queue ranks above the other object keys, so their random values do not matter.
        loop->m_Objects[size_t(i)].queueIndex = int16_t(2000 + i);
    }
    loop->PrepareSortKeys();
    // An order lists places in m_RenderPasses in the sequence in which they are drawn.
    dynamic_array<uint32_t> order(kMemTempAlloc);
    order.push_back(0);
    order.push_back(1);
    // Two entries for three passes: sorted as far as it goes, but it would drop a pass.
    EXPECT_FALSE(loop->IsInOpaqueOrder(order, true));
    order.push_back(7);
    // Place 7 does not exist among three passes, so it has to be refused before a key is read
    // through it.
    EXPECT_FALSE(loop->IsInOpaqueOrder(order, true));
    order[2] = 2;
    EXPECT_TRUE(loop->IsInOpaqueOrder(order, true));
    order[2] = 1;
    EXPECT_FALSE(loop->IsInOpaqueOrder(order, true)) << "one pass twice is no strict order";
    order[0] = 2;
    order[1] = 1;
    order[2] = 0;
    // The order 2, 1, 0 names each pass once but runs from queue 2002 down to 2000.
    EXPECT_FALSE(loop->IsInOpaqueOrder(order, true));
    loop->Release();
}

TEST(ForwardPassFilter, AcceptsTheLightModesOfEachPathAsTheObjectIsLit)
{
    // One row holds the inputs of the filter and the answer expected for them. The order of the
    // fields matters, since the rows below fill them by position.
    struct Case
    {
        int lightMode;
        bool vertexLit, lightmapped, rgbm, addLights, accepted;
    };
    const Case cases[] = {
        // vertex-lit choice: always; vertex only unlit; VLM lightmapped without RGBM; VLM-RGBM lightmapped with it.
        { kLightModeAlways, true, false, false, false, true },
        { kLightModeAlways, true, true, true, false, true },
        { kLightModeVertex, true, false, false, false, true },
        { kLightModeVertex, true, true, false, false, false },
        { kLightModeVertexLM, true, true, false, false, true },
        { kLightModeVertexLM, true, true, true, false, false },
        { kLightModeVertexLM, true, false, false, false, false },
        { kLightModeVertexLMRGBM, true, true, true, false, true },
        { kLightModeVertexLMRGBM, true, true, false, false, false },
        { kLightModeForwardBase, true, false, false, true, false },
        { kLightModeForwardAdd, true, false, false, true, false },
        // forward: always and base always, add only with additional lights, nothing else.
        { kLightModeAlways, false, false, false, false, true },
        { kLightModeForwardBase, false, true, false, false, true },
        { kLightModeForwardAdd, false, false, false, false, false },
        { kLightModeForwardAdd, false, false, false, true, true },
        { kLightModeVertex, false, false, false, true, false },
        { kLightModeVertexLM, false, true, false, false, false },
        { kLightModeShadowCaster, false, false, false, true, false },
        { kLightModeMotionVectors, false, false, false, true, false },
    };
    // EXPECT lets the remaining rows run after a failure, and the message spells out the inputs
    // because the rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, ForwardPassFilterAccepts(c.lightMode, c.vertexLit, c.lightmapped, c.rgbm, c.addLights))
            << "mode " << c.lightMode << " vertex-lit " << c.vertexLit << " lightmapped " << c.lightmapped << " rgbm " << c.rgbm
            << " add lights " << c.addLights;
}

TEST_F(ForwardLoopTest, FirstPassesOfObjectsDrawBeforeTheirSecondPasses)
{
    Shader* twoPasses = MakeShaderWithModes({ kLightModeForwardBase, kLightModeAlways });
    Shader* onePass = MakeShaderWithModes({ kLightModeForwardBase });
    // The first number in a recorded draw is the node's place in order of adding, so this node is
    // "draw 0.0" and the next one "draw 1.0".
    NodeDesc a;
    a.shader = twoPasses;
    AddNode(a);
    NodeDesc b;
    b.shader = onePass;
    b.materialKey = 2;
    AddNode(b);
    m_Passes->Clear();
    Render();
    // Both first passes (in material order), then the second pass of the two-pass object.
    const std::vector<std::string> draws = Draws();
    ASSERT_EQ(3u, draws.size());
    // The shader ID ranks above the material key, and the two IDs may come in either order, so
    // which object leads is left open.
    EXPECT_NE(draws[0], draws[1]);
    EXPECT_EQ("draw 0.0", draws[2]);
    ASSERT_EQ(3u, m_Passes->GetCalls().size());
    EXPECT_EQ(0, m_Passes->GetCalls()[0].passIndex);
    EXPECT_EQ(0, m_Passes->GetCalls()[1].passIndex);
    EXPECT_EQ(twoPasses, m_Passes->GetCalls()[2].shader);
    // First passes rank above shader and material, so the second pass of the first object waits
    // for the other object, although drawing both its passes in a row would save a state change.
    EXPECT_EQ(1, m_Passes->GetCalls()[2].passIndex);
}

TEST_F(ForwardLoopTest, ARenderAfterALargerOneDrawsOnlyItsOwnPasses)
{
    Shader* twoPasses = MakeShaderWithModes({ kLightModeForwardBase, kLightModeAlways });
    for (int n = 0; n < 6; ++n)
    {
        NodeDesc desc;
        desc.shader = twoPasses;
        AddNode(desc);
    }
    Render();
    // Six objects with two passes each. The larger render comes first so that leftovers in reused
    // arrays would show up as extra draws in the next one.
    ASSERT_EQ(12u, Draws().size());

    ResetScene();
    NodeDesc one;
    one.shader = twoPasses;
    AddNode(one);
    Render();
    // Exactly the two passes of the single object. A stale object or pass from the first render
    // would lengthen this list.
    EXPECT_EQ((std::vector<std::string>{ "draw 0.0", "draw 0.0" }), Draws());
}

TEST_F(ForwardLoopTest, LoopsAliveAtOnceStartEmptyAndKeepTheirOwnArrays)
{
    NodeDesc desc;
    desc.shader = MakeShaderWithModes({ kLightModeAlways });
    AddNode(desc);
    BeginRender();
    // More loops than the kept buffer sets.
    ForwardShaderRenderLoop* loops[4];
    for (int i = 0; i < 4; ++i)
    {
        loops[i] = new ForwardShaderRenderLoop(Context());
        EXPECT_TRUE(loops[i]->m_Objects.empty()) << i;
        EXPECT_TRUE(loops[i]->m_ObjectsCold.empty()) << i;
        EXPECT_TRUE(loops[i]->m_LightsBuffer.empty()) << i;
        EXPECT_TRUE(loops[i]->m_RenderPasses.empty()) << i;
        // The node index serves as a marker for the loop that owns the object. It is never looked
        // up.
        RenderObjectData object = {};
        object.nodeIndex = i;
        loops[i]->m_Objects.push_back(object);
    }
    // Checked after the last loop was created: if two loops shared an array, its size would be
    // above 1 or the marker would belong to another loop.
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(1u, loops[i]->m_Objects.size());
        EXPECT_EQ(i, loops[i]->m_Objects[0].nodeIndex);
    }
    // Given back out of order, then taken again.
    loops[1]->Release();
    loops[3]->Release();
    loops[0]->Release();
    // Loop 2 is still alive here. The released loops held one object each, so arrays taken over
    // from them must have been emptied.
    ForwardShaderRenderLoop* again = new ForwardShaderRenderLoop(Context());
    EXPECT_TRUE(again->m_Objects.empty());
    again->Release();
    loops[2]->Release();
}

TEST_F(ForwardLoopTest, TransparentObjectsOfOneQueueDrawByDistanceMinusTheirSortingFudge)
{
    // All at the same place (negated squared distance -25): the fudge alone decides.
    Shader* shader = MakeShaderWithModes({ kLightModeAlways }, "\"Queue\" = \"Transparent\"");
    // The sort distances are -25 - 0 = -25, -25 - 10 = -35, -25 + 100 = 75 and -25 - 5 = -30. The
    // nodes are added in an order that differs from the expected one, so drawing them as added
    // would fail.
    const float fudges[] = { 0.0f, 10.0f, -100.0f, 5.0f };
    for (float fudge : fudges)
    {
        NodeDesc desc;
        desc.shader = shader;
        desc.sortingFudge = fudge;
        AddNode(desc);
    }
    Render();
    // -35, -30 and -25 back to front; -100 makes the distance positive: last.
    EXPECT_EQ((std::vector<std::string>{ "draw 1.0", "draw 3.0", "draw 0.0", "draw 2.0" }), Draws());
}

TEST_F(ForwardLoopTest, ForwardBasePassesSeeTheSceneAmbientProbeAndOtherPassesNone)
{
    // The active scene's settings: a flat ambient colour gives a non-zero probe.
    Object* savedLightmaps = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
    // The context holds plain pointers to the managers, so the old ones are kept here and put back
    // at the end for the tests that follow.
    Object* savedRender = GetManagerPtrFromContext(ManagerContext::kRenderSettings);
    LightmapSettings* lightmaps = static_cast<LightmapSettings*>(Object::Produce(LightmapSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    RenderSettings* render = static_cast<RenderSettings*>(Object::Produce(RenderSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    render->Reset();
    render->SetAmbientMode(kAmbientFlat);
    render->SetAmbientSkyColor(ColorRGBAf(0.5f, 0.25f, 0.125f, 1.0f));
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, lightmaps);
    SetManagerPtrInContext(ManagerContext::kRenderSettings, render);

    NodeDesc base;
    base.shader = MakeShaderWithModes({ kLightModeForwardBase });
    AddNode(base);
    NodeDesc always;
    // In the transparent queue this object draws after the base pass, so a probe left set by that
    // pass would show in its recorded value.
    always.shader = MakeShaderWithModes({ kLightModeAlways }, "\"Queue\" = \"Transparent\"");
    AddNode(always);
    Render();

    // Guards the test itself: with a zero probe, the check that the base pass sees it could not
    // tell anything.
    ASSERT_NE(0.0f, render->GetFinalAmbientProbe().sh[0]);
    ASSERT_EQ((std::vector<std::string>{ "draw 0.0", "draw 1.0" }), Draws());
    ASSERT_EQ(2u, m_DrawSHAr.size());
    // The constant term of the red channel's probe.
    EXPECT_NE(0.0f, m_DrawSHAr[0].w);
    EXPECT_EQ(Vector4f(0, 0, 0, 0), m_DrawSHAr[1]);

    // The loop is cleaned up while the settings it rendered with still exist. The saved pointers
    // then go back before the two objects are destroyed, so the context never names a destroyed
    // manager.
    CleanupAfterRenderLoop(*m_Loop);
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, savedLightmaps);
    SetManagerPtrInContext(ManagerContext::kRenderSettings, savedRender);
    DestroySingleObject(lightmaps);
    DestroySingleObject(render);
}

TEST_F(ForwardLoopTest, OpaqueDistanceBucketsFollowTheSortModeAndHiddenSurfaceRemoval)
{
    // The near object's shader sorts after the far one's, so the order shows
    // whether the coarse front-to-back buckets were used.
    Shader* farShader = MakeShaderWithModes({ kLightModeAlways });
    Shader* nearShader = MakeShaderWithModes({ kLightModeAlways });
    // Only the instance ID tells the two shaders apart, so swapping the pointers is enough to give
    // the far object the lower one.
    if (nearShader->GetInstanceID() < farShader->GetInstanceID())
        std::swap(nearShader, farShader);
    NodeDesc farNode;
    farNode.shader = farShader;
    farNode.position = Vector3f(0, 0, 90);
    AddNode(farNode);
    NodeDesc nearNode;
    nearNode.shader = nearShader;
    // For a camera at the origin the negated squared distances would be -8100 and -1, with top
    // bytes 0xC5 and 0xBF, so the buckets put this object first.
    nearNode.position = Vector3f(0, 0, 1);
    nearNode.materialKey = 2;
    AddNode(nearNode);

    struct Case
    {
        int sortMode;
        bool hiddenSurfaceRemoval, nearFirst;
    };
    // Mode 0 leaves the choice to the device: by distance unless the GPU removes hidden surfaces
    // itself. Mode 1 sorts by distance with or without that ability, and mode 2 does not even
    // where the ability is missing.
    const Case cases[] = { { 0, false, true }, { 0, true, false }, { 1, true, true }, { 1, false, true }, { 2, false, false } };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.nearFirst, ShouldSortOpaqueByDistance(c.sortMode, c.hiddenSurfaceRemoval));
        CameraState().opaqueSortMode = c.sortMode;
        GetGraphicsCaps().hasHiddenSurfaceRemovalGPU = c.hiddenSurfaceRemoval;
        // Events pile up over renders, and the same two nodes are drawn again for each case.
        m_Events.clear();
        Render();
        const std::vector<std::string> expected = c.nearFirst ? std::vector<std::string>{ "draw 1.0", "draw 0.0" }
                                                              : std::vector<std::string>{ "draw 0.0", "draw 1.0" };
        EXPECT_EQ(expected, Draws()) << "sort mode " << c.sortMode << " hidden-surface removal " << c.hiddenSurfaceRemoval;
    }
}

TEST_F(ForwardLoopTest, ProjectorsDrawAtTheirQueuePositionWithinTheOpaqueLoop)
{
    struct Case
    {
        std::vector<std::string> queues;
        std::vector<std::string> expected;
    };
    // The projector sits at queue 2450 and Geometry is 2000. Objects at 2449 still draw before it,
    // while objects at 2450 draw after it, so on a tie the projector goes first. In the last case
    // no opaque object remains, yet the projector still draws before the skybox.
    const Case cases[] = {
        { { "Geometry", "Geometry+500" }, { "draw 0.0", "projector 2", "draw 1.0", "skybox" } },
        { { "Geometry", "Geometry+450" }, { "draw 0.0", "projector 2", "draw 1.0", "skybox" } },
        { { "Geometry", "Geometry+449" }, { "draw 0.0", "draw 1.0", "projector 2", "skybox" } },
        { { "Transparent" }, { "projector 1", "skybox", "draw 0.0" } },
    };
    for (const Case& c : cases)
    {
        ResetScene();
        for (size_t i = 0; i < c.queues.size(); ++i)
        {
            NodeDesc desc;
            desc.shader = MakeShaderWithModes({ kLightModeAlways }, "\"Queue\" = \"" + c.queues[i] + "\"");
            desc.materialKey = int(i);
            AddNode(desc);
        }
        // Added last, so its number in the events equals the count of objects: 2 in the first
        // three cases and 1 in the last.
        AddProjectorNode(2450);
        Render();
        std::vector<std::string> seen;
        // Clears are left out, since the case is about how draws, projector and skybox follow one
        // another.
        for (const std::string& e : m_Events)
            if (e != "clear")
                seen.push_back(e);
        EXPECT_EQ(c.expected, seen) << c.queues.back();
    }
}

TEST_F(ForwardLoopTest, VertexLitLightmappedObjectsTakeThePassTheDeviceCanDecode)
{
    Shader* shader = MakeShaderWithModes({ kLightModeVertex, kLightModeVertexLM, kLightModeVertexLMRGBM });
    NodeDesc lightmapped;
    lightmapped.shader = shader;
    // Index 0 is a real lightmap, not the "none" value, so the object counts as lightmapped and
    // the plain vertex pass 0 is out.
    lightmapped.staticLightmapIndex = 0;
    AddNode(lightmapped);
    m_CullResults.sceneCullParameters.renderPath = kRenderPathVertex;

    struct Case
    {
        bool rgbm;
        int texUnits;
        int expectedPass;
    };
    // RGBM needs both the capability and more than two texture units.
    const Case cases[] = { { false, 8, 1 }, { true, 8, 2 }, { true, 2, 1 } };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().hasRGBMLightmaps = c.rgbm;
        GetGraphicsCaps().maxTexUnits = c.texUnits;
        m_Passes->Clear();
        Render(kRenderPathVertex);
        ASSERT_EQ(1u, m_Passes->GetCalls().size()) << "rgbm " << c.rgbm << " units " << c.texUnits;
        EXPECT_EQ(c.expectedPass, m_Passes->GetCalls()[0].passIndex) << "rgbm " << c.rgbm << " units " << c.texUnits;
    }
}

TEST_F(ForwardLoopTest, APointLightWhollyBeyondTheShadowDistanceGetsNoShadowMap)
{
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/AddShadows", { kLightModeForwardBase, kLightModeForwardAdd });
    // Pass 1 is the add pass, the one that has to take the shadows of the additional lights.
    desc.subShaders[0].passes[1].extraTags = "\"ShadowSupport\" = \"true\" ";
    NodeDesc node;
    node.shader = MakeFakeShader(desc);
    const uint32_t index = AddNode(node);
    m_Scene->queue.GetNode(index).sharedData.flags.SetReceiveShadows(true);

    ActiveLight sun;
    sun.lightType = kLightDirectional;
    ActiveLight farPoint;
    farPoint.lightType = kLightPoint;
    farPoint.shadowType = 1;
    farPoint.hasShadowsInView = true;
    farPoint.viewSpaceZ = -50.0f;
    farPoint.range = 5.0f;
    // A copy, so the two point lights differ in depth alone and the shadow distance is the sole
    // reason to treat them differently.
    ActiveLight nearPoint = farPoint;
    nearPoint.viewSpaceZ = -10.0f;
    m_Scene->activeLights.lights.push_back(sun);
    m_Scene->activeLights.lights.push_back(farPoint);
    m_Scene->activeLights.lights.push_back(nearPoint);

    BeginRender();
    // Emptied so that the object pushed by hand below is the one the loop prepares.
    Context().m_OpaqueObjects.clear();
    ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(Context());
    RenderObjectData object = {};
    object.shader = node.shader;
    object.nodeIndex = int32_t(index);
    object.subShaderIndex = -1;
    object.queueIndex = 2000;
    loop->m_Objects.push_back(object);
    loop->m_ShadowData.shadowDistance = 20.0f;
    loop->m_LightProbeContext.Init();
    loop->PrepareObjects(m_CullResults, true, false, true, false, 0, 4, 20.0f);

    // The sun has no shadows; of the two shadowed point lights only the one
    // reaching into the shadow distance (10 - 5 <= 20; 50 - 5 > 20) has a map.
    EXPECT_EQ(nullptr, loop->m_MainShadowLight);
    ASSERT_EQ(1u, loop->m_AdditionalShadowMaps.size());
    // Compared by address: the lights were added as sun, far, near, so the near one is at 2. The
    // light list must not grow once the loop has pointers into it.
    EXPECT_EQ(&m_Scene->activeLights.lights[2], loop->m_AdditionalShadowMaps[0].light);
    // Both pixel lights were found, so the add pass is drawn after the base pass.
    ASSERT_EQ(2u, loop->m_RenderPasses.size());
    EXPECT_EQ(kLightModeForwardAdd, loop->m_RenderPasses[1].GetLightMode());
    EXPECT_TRUE(loop->m_RenderPasses[0].IsFirstPass());
    EXPECT_TRUE(loop->m_RenderPasses[1].IsMultiPass());
    loop->Release();
}

TEST_F(ForwardLoopTest, ShadowPropertiesOffsetSamplesByHalfATexel)
{
    RenderTexture* texture = MakeShaderObject<RenderTexture>();
    // Width and height differ so that swapped axes would show: half a texel is 0.001953125 across
    // and 0.00390625 down.
    texture->SetWidth(256);
    texture->SetHeight(128);
    ActiveLight light;
    light.lightType = kLightPoint;
    light.position = Vector3f(1, 2, 3);
    light.range = 4.0f;
    BeginRender();
    ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(Context());
    ShaderPassContext passContext;
    loop->SetLightShadowProps(light, texture, Matrix4x4f::identity, passContext);
    // Taken once and read again after the second call below, which overwrites the same slots.
    const Vector4f* v = m_Device.GetBuiltinParamValues().vectors;
    const float x = 0.5f / 256.0f, y = 0.5f / 128.0f;
    const Vector4f expected[4] = { Vector4f(-x, -y, 0, 0), Vector4f(x, -y, 0, 0), Vector4f(-x, y, 0, 0), Vector4f(x, y, 0, 0) };
    // Slots 45 to 48 hold the four corner offsets, with x changing fastest.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(expected[i].x, v[45 + i].x) << "_ShadowOffsets" << i;
        EXPECT_FLOAT_EQ(expected[i].y, v[45 + i].y) << "_ShadowOffsets" << i;
        EXPECT_EQ(0.0f, v[45 + i].z);
        EXPECT_EQ(0.0f, v[45 + i].w);
    }
    // A point light also gets its position and inverse range.
    EXPECT_EQ(Vector4f(1, 2, 3, 0.25f), v[42]);
    // The shadow fade: full strength without a light component, fading over
    // the last fifth of the shadow distance up to the shadow sphere's edge.
    loop->m_ShadowDistance = 50.0f;
    // The fade covers a fifth of 50, so 10 units, and ends at radius 40, so it starts at 30.
    loop->m_ShadowSphereRadius = 40.0f;
    loop->SetLightShadowProps(light, texture, Matrix4x4f::identity, passContext);
    // Both slots receive the same four values. The scale is 1 / 10 = 0.1 and the offset -30 * 0.1
    // = -3, so scale times distance plus offset gives 0 at 30 and 1 at 40.
    for (int slot : { 44, 49 })
    {
        EXPECT_FLOAT_EQ(0.0f, v[slot].x) << slot;
        EXPECT_FLOAT_EQ(Context().m_Camera->GetFar() / 50.0f, v[slot].y) << slot;
        EXPECT_FLOAT_EQ(0.1f, v[slot].z) << slot;
        EXPECT_FLOAT_EQ(-3.0f, v[slot].w) << slot;
    }
    loop->Release();
    DestroySingleObject(texture);
}

// Objects of one sub-shader in a row take the passes the last one got; over
// runs of unlit, lit, multi-pass and vertex-lit shaders, lightmapped and not,
// on both paths, every object's passes equal those it gets prepared alone.
TEST_F(ForwardLoopTest, ObjectsInARowOfOneSubShaderGetThePassesEachGetsAlone)
{
    Shader* unlit = MakeShaderWithModes({ kLightModeAlways });
    Shader* lit = MakeShaderWithModes({ kLightModeForwardBase, kLightModeForwardAdd });
    // Always passes stand before, between and after the lit ones, so a wrongly reused list would
    // show in the position of a pass as well as in the count.
    Shader* mixed = MakeShaderWithModes({ kLightModeAlways, kLightModeForwardBase, kLightModeAlways, kLightModeForwardAdd, kLightModeAlways });
    Shader* vertex = MakeShaderWithModes({ kLightModeVertex, kLightModeVertexLM, kLightModeAlways });
    struct Slot { Shader* shader; bool lightmapped; };
    // The runs place equal neighbours next to ones that share the shader but differ in being
    // lightmapped. Reusing the last passes on the shader alone would be wrong there, for example
    // from vertex unlit to vertex lightmapped.
    const Slot slots[] = {
        { unlit, false }, { unlit, false }, { lit, false }, { lit, false }, { lit, true }, { lit, false }, { mixed, false }, { mixed, false },
        { mixed, true }, { mixed, true }, { unlit, true }, { vertex, false }, { vertex, true }, { vertex, true }, { unlit, false }, { lit, false },
    };
    std::vector<uint32_t> nodes;
    for (const Slot& s : slots)
    {
        NodeDesc desc;
        desc.shader = s.shader;
        desc.staticLightmapIndex = s.lightmapped ? 0 : kLightmapIndexNone;
        nodes.push_back(AddNode(desc));
    }
    // Two directional lights: the second is an add light of every lit object.
    ActiveLight sun;
    sun.lightType = kLightDirectional;
    m_Scene->activeLights.lights.push_back(sun);
    m_Scene->activeLights.lights.push_back(sun);
    BeginRender();
    Context().m_OpaqueObjects.clear();
    auto objectOf = [&](size_t slot) {
        RenderObjectData object = {};
        object.shader = slots[slot].shader;
        object.nodeIndex = int32_t(nodes[slot]);
        object.subShaderIndex = -1;
        object.queueIndex = 2000;
        return object;
    };
    // Builds a fresh loop for each call, so nothing remembered from an earlier preparation can
    // carry over. The passes are copied out before the loop is released.
    auto prepare = [&](const std::vector<size_t>& which, bool vertexLit) {
        ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(Context());
        for (size_t slot : which)
            loop->m_Objects.push_back(objectOf(slot));
        loop->m_LightProbeContext.Init();
        loop->PrepareObjects(m_CullResults, true, vertexLit, false, false, 0, 4, 20.0f);
        std::vector<std::pair<size_t, RenderPassData>> passes;
        // The object index counts within this one loop, so it is turned back into the slot.
        // Prepared alone, each object has index 0.
        for (const RenderPassData& p : loop->m_RenderPasses)
            passes.push_back({ which[size_t(p.objectIndex)], p });
        loop->Release();
        return passes;
    };
    for (bool vertexLit : { false, true })
    {
        std::vector<size_t> all;
        for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
            all.push_back(i);
        const auto together = prepare(all, vertexLit);
        std::vector<std::pair<size_t, RenderPassData>> alone;
        // Joining the single results in slot order relies on PrepareObjects listing passes object
        // by object, before any sorting.
        for (size_t i : all)
            for (const auto& p : prepare({ i }, vertexLit))
                alone.push_back(p);
        ASSERT_EQ(alone.size(), together.size()) << "vertex-lit " << vertexLit;
        int addPasses = 0;
        for (size_t k = 0; k < alone.size(); ++k)
        {
            EXPECT_EQ(alone[k].first, together[k].first) << "pass " << k << ", vertex-lit " << vertexLit;
            // The pass pointers can be compared between loops, since both point to passes of the
            // same shaders, which outlive the loops.
            EXPECT_EQ(alone[k].second.pass, together[k].second.pass) << "pass " << k << ", vertex-lit " << vertexLit;
            EXPECT_EQ(alone[k].second.data, together[k].second.data) << "pass " << k << ", vertex-lit " << vertexLit;
            addPasses += alone[k].second.GetLightMode() == kLightModeForwardAdd ? 1 : 0;
        }
        // The forward path drew add passes: the memo met objects with add lights.
        if (!vertexLit)
            EXPECT_GT(addPasses, 0);
    }
}
}  // namespace forward_loop_tests
