// Blend trees: the five weight rules at their edges, evaluation of trees
// built with the constructors against weights and durations worked out by
// hand, the freeform neighbour lists, the queries, validation of damaged
// trees and the stored forms.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/ControllerFixture.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;

namespace anivora_blend_tree_tests
{
    // Builds trees on one allocator and evaluates them over a parameter layout.
    struct TreeFixture
    {
        // Declared first because the parameters and the clip set take it in their initialisers.
        // Members go in reverse order after the destructor's body has run, so the allocator
        // outlives everything that was made on it.
        test::CountingAllocator allocator;
        test::ParameterLayout parameters{allocator, {"Speed", "Direction", "A", "B"}};
        test::FakeClipSet clips{allocator, {1.0F, 2.0F, 4.0F, 8.0F}};
        // The tree, output and workspace stay null until Build. Build overwrites these pointers
        // without freeing what they held, so each fixture is built once; tests that loop over
        // cases declare a new fixture in every pass.
        BlendTreeConstant* tree = nullptr;
        BlendTreeOutput* output = nullptr;
        BlendTreeWorkspace* workspace = nullptr;
        BlendTreeInput input;

        // The list is taken by value so that a braced list can be passed and its data handed on as
        // a plain array. The nodes must come from this fixture's allocator: the tree takes them
        // over, and the destructor frees them through it.
        void Build(std::vector<BlendTreeNodeConstant*> nodes)
        {
            tree = CreateBlendTreeConstant(nodes.data(), uint32_t(nodes.size()), allocator);
            // One output record and one workspace entry per node is enough for any tree, as the
            // leaves cannot outnumber the nodes. Build1d's tree has four nodes and three leaves,
            // so a record is left over for the end marker.
            output = CreateBlendTreeOutput(uint32_t(nodes.size()), allocator);
            workspace = CreateBlendTreeWorkspace(uint32_t(nodes.size()), allocator);
            // The tests set parameters after Build and before Evaluate, so the input has to refer
            // to the fixture's own values for a later SetFloat to reach the evaluation.
            input.m_ValuesConstant = parameters.layout;
            input.m_Values = parameters.values;
        }
        void Evaluate() { EvaluateBlendTree(*tree, input, *output, *workspace, *clips.set); }
        // The weight output gives the clip, 0 when not listed.
        float WeightOf(uint32_t clip) const
        {
            // The list ends at the first kBlendTreeNoClip record or at the end of the array. The
            // count is tested first because a full output has no marker: a tree of one leaf has
            // one record, and the leaf takes it.
            for (uint32_t i = 0; i < output->m_Count && output->m_Leaves[i].m_ClipIndex != kBlendTreeNoClip; i++)
                if (output->m_Leaves[i].m_ClipIndex == clip)
                    return output->m_Leaves[i].m_Weight;
            return 0.0F;
        }
        // A 1D root over leaves of clips 0, 1, 2 at thresholds 0, 1, 2.
        void Build1d(const float* durations = nullptr)
        {
            // Child entries are node indices within the tree, not clip numbers. The root is node
            // 0, so the leaf of clip c is node c + 1.
            const uint32_t children[] = {1, 2, 3};
            const float thresholds[] = {0.0F, 1.0F, 2.0F};
            std::vector<BlendTreeNodeConstant*> nodes{CreateBlendTreeNodeConstant(crc32("Speed"), 3, children, thresholds, allocator)};
            // Without durations each leaf gets factor 1. Clip 1 alone is mirrored and the cycle
            // offsets are 0, 0.1 and 0.2, so a test can tell from an output record which leaf its
            // settings came from.
            for (uint32_t c = 0; c < 3; c++)
                nodes.push_back(CreateBlendTreeNodeConstant(c, durations != nullptr ? durations[c] : 1.0F, c == 1, 0.1F * float(c), allocator));
            Build(nodes);
        }
        // Frees through the same allocator that Build used. Destroying the tree also releases its
        // nodes, so a test must not free nodes it has passed to Build.
        ~TreeFixture()
        {
            DestroyBlendTreeWorkspace(workspace, allocator);
            DestroyBlendTreeOutput(output, allocator);
            DestroyBlendTreeConstant(tree, allocator);
        }
    };

    // Runs the 1D rule on a lone node, with no tree, parameters or workspace. The child indices
    // only satisfy the constructor; the result has one weight per threshold, in threshold order.
    std::vector<float> Weights1d(std::vector<float> thresholds, float value)
    {
        test::CountingAllocator allocator;
        std::vector<uint32_t> children(thresholds.size());
        for (size_t i = 0; i < children.size(); i++)
            children[i] = uint32_t(i + 1);
        BlendTreeNodeConstant* node = CreateBlendTreeNodeConstant(0, uint32_t(thresholds.size()), children.data(), thresholds.data(), allocator);
        // Filled with -1, which no case expects, so a weight that the rule fails to write shows up
        // as a mismatch and is not taken for a correct 0.
        std::vector<float> weights(thresholds.size(), -1.0F);
        GetWeights1d(*node->m_Blend1dData, weights.data(), value);
        DestroyBlendTreeNodeConstant(node, allocator);
        return weights;
    }

TEST(AnivoraBlendTree, OneDimensionalWeightsAtTheEdgesAndOnThresholds)
{
    // One blend value against a list of thresholds, with the weight expected for each threshold.
    // Thresholds and weights must have the same length, since the loop below indexes both by
    // child.
    struct Case
    {
        std::vector<float> thresholds;
        float value;
        std::vector<float> weights;
    };
    // Between two thresholds the weight is linear: for 0.25 between 0 and 1 the lower child gets
    // (1 - 0.25) / (1 - 0) = 0.75 and the upper one 0.25. Outside the range the end child takes
    // everything. The weights need not sum to 1: with two equal thresholds hit exactly, both
    // children get 1 and the sum is 2.
    const Case cases[] = {
        {{0, 1, 2}, -5.0F, {1, 0, 0}},    // below the first
        {{0, 1, 2}, 9.0F, {0, 0, 1}},     // above the last
        {{0, 1, 2}, 1.0F, {0, 1, 0}},     // on a threshold
        {{0, 1, 2}, 0.25F, {0.75F, 0.25F, 0}},
        {{0, 1, 2}, 1.5F, {0, 0.5F, 0.5F}},
        {{0, 1, 1, 2}, 1.0F, {0, 1, 1, 0}},  // equal thresholds: a zero denominator gives 1
        {{3}, 0.0F, {1}},
    };
    for (const Case& c : cases)
    {
        const std::vector<float> weights = Weights1d(c.thresholds, c.value);
        for (size_t i = 0; i < weights.size(); i++)
        {
            EXPECT_NEAR(c.weights[i], weights[i], 1e-6F) << "value " << c.value << " child " << i;
        }
    }
}

TEST(AnivoraBlendTree, SimpleDirectionalCases)
{
    // The positions are the children's places in the plane and blend is the point to weigh. The
    // name goes into the failure message, because the coordinates alone do not say which branch of
    // the rule a case is for.
    struct Case
    {
        const char* name;
        std::vector<Vector2f> positions;
        Vector2f blend;
        std::vector<float> weights;
    };
    // Four children on the axes and none at the origin. It serves the two cases where weight that
    // would go to a centre child has to be spread over all the children.
    const std::vector<Vector2f> cross{{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // At (0.25, 0.25) between (1, 0) and (0, 1) the sides get 0.25 each and 0.5 remains. A centre
    // child takes that 0.5; without one the four children share it, 0.125 each, so the two sides
    // end at 0.375. At (2, 2) the raw side weights 2 and 2 exceed 1 together, so they are divided
    // by their sum 4 and the centre gets 0.
    const Case cases[] = {
        {"origin without centre: shared", cross, {0, 0}, {0.25F, 0.25F, 0.25F, 0.25F}},
        {"origin with centre", {{1, 0}, {0, 0}, {0, 1}}, {0, 0}, {0, 1, 0}},
        {"between two with centre", {{0, 0}, {1, 0}, {0, 1}}, {0.25F, 0.25F}, {0.5F, 0.25F, 0.25F}},
        {"beyond two: centre 0, sides normalised", {{0, 0}, {1, 0}, {0, 1}}, {2, 2}, {0, 0.5F, 0.5F}},
        {"all on one side: centre takes all", {{0, 0}, {1, -1}, {0, -1}}, {1, 0}, {1, 0, 0}},
        {"a second centre: nothing", {{0, 0}, {1, 0}, {0, 0}}, {1, 0}, {0, 0, 0}},
        {"between two without centre: the rest shared", cross, {0.25F, 0.25F}, {0.375F, 0.375F, 0.125F, 0.125F}},
        {"one child", {{3, 3}}, {-1, 0}, {1}},
    };
    for (const Case& c : cases)
    {
        test::CountingAllocator allocator;
        std::vector<uint32_t> children(c.positions.size());
        for (size_t i = 0; i < children.size(); i++)
            children[i] = uint32_t(i + 1);
        // The parameter ids 0 and 1 play no part in this test: the blend point is handed straight
        // to the weight function below, without any parameter lookup.
        BlendTreeNodeConstant* node = CreateBlendTreeNodeConstant(0, 1, kBlendTreeSimpleDirectional2d, uint32_t(children.size()), children.data(),
                                                                  c.positions.data(), allocator);
        std::vector<float> weights(children.size(), -1.0F);
        // The crops and vectors are working arrays for the weight function, one entry per child
        // like the weights. Their contents are not checked.
        std::vector<int32_t> crops(children.size());
        std::vector<Vector2f> vectors(children.size());
        GetWeightsSimpleDirectional(*node->m_Blend2dData, weights.data(), crops.data(), vectors.data(), c.blend.x, c.blend.y);
        for (size_t i = 0; i < weights.size(); i++)
        {
            EXPECT_NEAR(c.weights[i], weights[i], 1e-6F) << c.name << " child " << i;
        }
        DestroyBlendTreeNodeConstant(node, allocator);
        // The count must be back at zero after every case, which shows that destroying a node
        // releases the child, position and data arrays made along with it. The allocator is new in
        // each pass, so one case cannot hide behind another.
        EXPECT_EQ(0, allocator.live);
    }
}

TEST(AnivoraBlendTree, DirectNodesWeighTheirParameters)
{
    // Two parameter values, whether the node normalises, and the weights expected for clips 0 and
    // 1. The third child has no parameter in every case and is checked separately.
    struct Case
    {
        float a, b;
        bool normalised;
        float wa, wb;
    };
    // Normalising divides by the sum only when that sum exceeds 1. For 0.6 and 0.6 it is 1.2,
    // giving 0.5 each. For 1.5 and -0.25 it is 1.25, and 1.5 / 1.25 = 1.2, so a normalised weight
    // can still lie above 1. For -0.5 and 0.8 it is 0.3, and 0.8 stays as it is.
    const Case cases[] = {
        {0.6F, 0.6F, true, 0.5F, 0.5F},
        {0.6F, 0.6F, false, 0.6F, 0.6F},
        {1.5F, -0.25F, true, 1.2F, 0.0F},  // negatives count in the sum, weigh 0 themselves
        {-0.5F, 0.8F, true, 0.0F, 0.8F},   // sum below 1: not divided
    };
    for (const Case& c : cases)
    {
        TreeFixture f;
        const uint32_t children[] = {1, 2, 3};
        // A direct node has one parameter id per child, in child order, where a 1D node has one
        // threshold per child. kBlendTreeNoParameter marks a child that no parameter drives.
        const uint32_t ids[] = {crc32("A"), crc32("B"), kBlendTreeNoParameter};
        f.Build({CreateBlendTreeNodeConstant(3, children, ids, c.normalised, f.allocator), CreateBlendTreeNodeConstant(0, 1.0F, false, 0.0F, f.allocator),
                 CreateBlendTreeNodeConstant(1, 1.0F, false, 0.0F, f.allocator), CreateBlendTreeNodeConstant(2, 1.0F, false, 0.0F, f.allocator)});
        f.parameters.SetFloat("A", c.a);
        f.parameters.SetFloat("B", c.b);
        f.Evaluate();
        EXPECT_NEAR(c.wa, f.WeightOf(0), 1e-6F) << c.a << " " << c.b;
        EXPECT_NEAR(c.wb, f.WeightOf(1), 1e-6F) << c.a << " " << c.b;
        // WeightOf gives 0 both for a leaf listed with weight 0 and for one not listed, so this
        // holds for either. The comparison is exact because no arithmetic should touch this
        // weight.
        EXPECT_EQ(0.0F, f.WeightOf(2)) << "no parameter";
    }
}

TEST(AnivoraBlendTree, EvaluationListsWeightedLeavesWithTheBlendedDuration)
{
    // Clip lengths 1, 2, 4 s; leaf durations 1, 0.5 and 0.
    const float durations[] = {1.0F, 0.5F, 0.0F};
    // Speed 0.25 lies between the thresholds 0 and 1, so the first two leaves weigh 0.75 and 0.25
    // and the third weighs nothing. The output packs the weighted leaves at the front in leaf
    // order and then puts the end marker.
    TreeFixture f;
    f.Build1d(durations);
    f.parameters.SetFloat("Speed", 0.25F);
    f.Evaluate();
    ASSERT_EQ(0u, f.output->m_Leaves[0].m_ClipIndex);
    EXPECT_NEAR(0.75F, f.output->m_Leaves[0].m_Weight, 1e-6F);
    EXPECT_EQ(0, f.output->m_Leaves[0].m_LeafNumber);
    ASSERT_EQ(1u, f.output->m_Leaves[1].m_ClipIndex);
    EXPECT_NEAR(0.25F, f.output->m_Leaves[1].m_Weight, 1e-6F);
    EXPECT_EQ(1, f.output->m_Leaves[1].m_LeafNumber);
    // The time scale is the inverse of the leaf's duration factor: 1 / 0.5 = 2.
    EXPECT_EQ(2.0F, f.output->m_Leaves[1].m_TimeScale);
    EXPECT_TRUE(f.output->m_Leaves[1].m_Mirror);
    EXPECT_NEAR(0.1F, f.output->m_Leaves[1].m_CycleOffset, 1e-7F);
    EXPECT_EQ(kBlendTreeNoClip, f.output->m_Leaves[2].m_ClipIndex);
    // Each leaf adds clip length times duration factor times weight: 0.75 for the first and 2 *
    // 0.5 * 0.25 = 0.25 for the second, 1 second in all. The weights sum to 1, so there is no
    // further division.
    EXPECT_NEAR(1.0F * 1.0F * 0.75F + 2.0F * 0.5F * 0.25F, f.output->m_Duration, 1e-6F);

    // The last leaf: weight 1, duration 0 gives time scale 1 and no length.
    f.parameters.SetFloat("Speed", 5.0F);
    // The same output is reused without clearing. Record 0 now holds another leaf, so the
    // evaluation has to replace what the first call left there.
    f.Evaluate();
    ASSERT_EQ(2u, f.output->m_Leaves[0].m_ClipIndex);
    // The leaf number is the leaf's place among all the leaves of the tree, not its place in the
    // output: this leaf is in record 0 but keeps number 2.
    EXPECT_EQ(2, f.output->m_Leaves[0].m_LeafNumber);
    EXPECT_EQ(1.0F, f.output->m_Leaves[0].m_TimeScale);
    EXPECT_EQ(0.0F, f.output->m_Duration);
}

// A tree of one leaf, what most states play, takes a short path: it gives
// the bits the whole walk gives, over leaf durations of every sign and
// NaN and infinity, mirrors, cycle offsets, clips inside and outside the
// set, outputs of no, one and several records (each filled beforehand) and
// workspaces too small for the tree.
TEST(AnivoraBlendTree, AOneLeafTreeGivesWhatTheWholeWalkGives)
{
    test::CountingAllocator allocator;
    test::ParameterLayout parameters{allocator, {"Speed"}};
    test::FakeClipSet clips{allocator, {1.0F, 2.0F, 4.0F, 8.0F}};
    BlendTreeInput input;
    input.m_ValuesConstant = parameters.layout;
    input.m_Values = parameters.values;
    // Zero and negative zero are separate entries because the results are compared by their bits,
    // and 3.0e-39 is a subnormal float, non-zero but below the normal range.
    const float durations[] = {1.0F, 0.5F, 0.0F, -0.0F, -2.0F, 3.0e-39F, std::nanf(""), INFINITY};
    // The set holds four clips, so 0 and 3 are its ends, 4 is the first index past it and 77 is
    // far outside. kBlendTreeNoClip is also the value that ends an output list, so a leaf carrying
    // it must come out the same on both paths.
    const uint32_t clipIDs[] = {0, 3, 4, 77, kBlendTreeNoClip};
    int cases = 0;
    for (float duration : durations)
        for (uint32_t clip : clipIDs)
            for (uint32_t records : {0u, 1u, 3u})
                for (uint32_t room : {0u, 1u, 2u})
                {
                    // Mirror and cycle offset follow the running case number, so they vary along
                    // with the other inputs without two more loops. The offsets are multiples of
                    // 0.125, which a float holds exactly.
                    BlendTreeNodeConstant* node = CreateBlendTreeNodeConstant(clip, duration, cases % 2 == 0, 0.125F * float(cases % 5), allocator);
                    BlendTreeConstant* tree = CreateBlendTreeConstant(&node, 1, allocator);
                    // Each path gets its own output and workspace, of the same size and with the
                    // same contents, so that the second evaluation cannot see results of the
                    // first.
                    BlendTreeOutput* outputs[2] = {CreateBlendTreeOutput(records, allocator), CreateBlendTreeOutput(records, allocator)};
                    BlendTreeWorkspace* workspaces[2] = {CreateBlendTreeWorkspace(room, allocator), CreateBlendTreeWorkspace(room, allocator)};
                    for (int side = 0; side < 2; side++)
                    {
                        // The records start with recognisable values. Whatever one path leaves
                        // untouched the other must leave untouched too, and a record cleared or
                        // ended by only one of them shows up as a difference.
                        for (uint32_t r = 0; r < records; r++)
                            outputs[side]->m_Leaves[r] = BlendTreeLeafOutput{0.5F, 9, 3.0F, true, 0.25F, 7};
                        outputs[side]->m_Duration = 5.0F;
                        for (uint32_t w = 0; w < room; w++)
                            workspaces[side]->m_NodeWeights[w] = 0.75F;
                        // The switch is not part of the tree or its input, so it outlasts the
                        // call. Side 0 takes the short path and side 1 the whole walk; the switch
                        // is turned on again straight after each evaluation so that later tests
                        // run with the short path.
                        SetOneLeafTreeShortcutForTests(side == 0);
                        EvaluateBlendTree(*tree, input, *outputs[side], *workspaces[side], *clips.set);
                        SetOneLeafTreeShortcutForTests(true);
                    }
                    // The checks below report only a record or node number. The trace adds the
                    // four loop values to any failure inside this pass.
                    SCOPED_TRACE(::testing::Message() << "duration " << duration << " clip " << clip << " records " << records << " room " << room);
                    // Compared as bytes because a float comparison would be wrong in both
                    // directions here: NaN never equals itself, and 0 equals -0 although the bits
                    // differ.
                    EXPECT_EQ(0, std::memcmp(&outputs[0]->m_Duration, &outputs[1]->m_Duration, sizeof(float)));
                    for (uint32_t r = 0; r < records; r++)
                    {
                        const BlendTreeLeafOutput& a = outputs[0]->m_Leaves[r];
                        const BlendTreeLeafOutput& b = outputs[1]->m_Leaves[r];
                        // The floats are gathered into plain arrays and compared as bits, while
                        // the other fields are compared by value. A memcmp over the whole records
                        // would also compare any padding between the fields.
                        const float fa[] = {a.m_Weight, a.m_TimeScale, a.m_CycleOffset};
                        const float fb[] = {b.m_Weight, b.m_TimeScale, b.m_CycleOffset};
                        EXPECT_EQ(0, std::memcmp(fa, fb, sizeof(fa))) << "record " << r;
                        EXPECT_EQ(a.m_ClipIndex, b.m_ClipIndex) << "record " << r;
                        EXPECT_EQ(a.m_Mirror, b.m_Mirror) << "record " << r;
                        EXPECT_EQ(a.m_LeafNumber, b.m_LeafNumber) << "record " << r;
                    }
                    // The node weights left in the workspace must agree as well, including entries
                    // beyond the single node, which still hold their starting value unless both
                    // paths wrote them.
                    for (uint32_t w = 0; w < room; w++)
                        EXPECT_EQ(0, std::memcmp(&workspaces[0]->m_NodeWeights[w], &workspaces[1]->m_NodeWeights[w], sizeof(float))) << "node " << w;
                    for (int side = 0; side < 2; side++)
                    {
                        DestroyBlendTreeWorkspace(workspaces[side], allocator);
                        DestroyBlendTreeOutput(outputs[side], allocator);
                    }
                    DestroyBlendTreeConstant(tree, allocator);  // and its node
                    cases++;
                }
    // The product of the four list lengths, 360, shows that no combination was skipped. Adding a
    // duration, a clip, a record count or a room means changing the matching factor.
    EXPECT_EQ(8 * 5 * 3 * 3, cases);
}

TEST(AnivoraBlendTree, DurationOfPartialAndMissingWeights)
{
    // The two parameter values, which are also the weights of the two leaves since the node does
    // not normalise, and the duration expected from them.
    struct Case
    {
        float a, b;
        float duration;
    };
    // Leaves of clips 0 (1 s) and 3 (8 s), duration factors 1; not normalised.
    const Case cases[] = {
        {0.0F, 0.0F, 1.0F},                                   // nothing weighted
        {0.2F, 0.3F, (1.0F * 0.2F + 8.0F * 0.3F) / 0.5F},     // below 1: divided by the sum
        {1.0F, 1.0F, 1.0F + 8.0F},                           // above 1: kept
    };
    for (const Case& c : cases)
    {
        TreeFixture f;
        const uint32_t children[] = {1, 2};
        const uint32_t ids[] = {crc32("A"), crc32("B")};
        f.Build({CreateBlendTreeNodeConstant(2, children, ids, false, f.allocator), CreateBlendTreeNodeConstant(0, 1.0F, false, 0.0F, f.allocator),
                 CreateBlendTreeNodeConstant(3, 1.0F, false, 0.0F, f.allocator)});
        f.parameters.SetFloat("A", c.a);
        f.parameters.SetFloat("B", c.b);
        f.Evaluate();
        EXPECT_NEAR(c.duration, f.output->m_Duration, 1e-5F) << c.a << " " << c.b;
    }
}

TEST(AnivoraBlendTree, MissingParametersOrClipsWeighNothing)
{
    TreeFixture f;
    const uint32_t children[] = {1, 2};
    const float thresholds[] = {0.0F, 1.0F};
    // The fixture's layout has no parameter named Absent, so the root has no value to place among
    // its thresholds and neither child gets a weight.
    f.Build({CreateBlendTreeNodeConstant(crc32("Absent"), 2, children, thresholds, f.allocator),
             CreateBlendTreeNodeConstant(0, 1.0F, false, 0.0F, f.allocator), CreateBlendTreeNodeConstant(1, 1.0F, false, 0.0F, f.allocator)});
    // Stale child weights from an earlier node must not leak into this one.
    for (uint32_t i = 0; i < f.workspace->m_Count; i++)
        f.workspace->m_ChildWeights[i] = 0.7F;
    f.Evaluate();
    EXPECT_EQ(kBlendTreeNoClip, f.output->m_Leaves[0].m_ClipIndex);
    // The same duration of 1 that a tree gets when all its weights are 0.
    EXPECT_EQ(1.0F, f.output->m_Duration);

    // A leaf naming a clip past the set plays with no length.
    TreeFixture g;
    // One node makes a whole tree, since a leaf can be the root. The set has four clips, so index
    // 77 is outside it.
    BlendTreeNodeConstant* far = CreateBlendTreeNodeConstant(77, 1.0F, false, 0.0F, g.allocator);
    g.Build({far});
    g.Evaluate();
    // The leaf is still listed under its own clip number, which makes the duration 0. This differs
    // from the tree above, where nothing was listed and the duration fell back to 1.
    EXPECT_EQ(77u, g.output->m_Leaves[0].m_ClipIndex);
    EXPECT_EQ(0.0F, g.output->m_Duration);
}

namespace
{
    // A lone freeform node with the working arrays its weight functions need, each sized to the
    // number of children. It owns the node; a test that hands the node to a tree must set the
    // pointer to null, or it would be freed twice.
    struct FreeformNode
    {
        test::CountingAllocator allocator;
        BlendTreeNodeConstant* node = nullptr;
        std::vector<float> weights;
        std::vector<int32_t> crops;
        std::vector<Vector2f> vectors;
        FreeformNode(uint32_t type, const std::vector<Vector2f>& positions)
            : weights(positions.size()), crops(positions.size()), vectors(positions.size())
        {
            std::vector<uint32_t> children(positions.size());
            for (size_t i = 0; i < children.size(); i++)
                children[i] = uint32_t(i + 1);
            node = CreateBlendTreeNodeConstant(0, 1, type, uint32_t(children.size()), children.data(), positions.data(), allocator);
        }
        ~FreeformNode() { DestroyBlendTreeNodeConstant(node, allocator); }
        const Blend2dDataConstant& Data() const { return *node->m_Blend2dData; }
        // Picks the weight function that matches the node's type; any type other than the
        // directional one is weighed as Cartesian. The results replace those of the previous call
        // in weights.
        void Weigh(float x, float y)
        {
            if (node->m_BlendType == kBlendTreeFreeformDirectional2d)
                GetWeightsFreeformDirectional(Data(), weights.data(), crops.data(), vectors.data(), x, y);
            else
                GetWeightsFreeformCartesian(Data(), weights.data(), crops.data(), vectors.data(), x, y);
        }
    };

    // Places n children evenly on a circle, starting on the positive x axis and going towards
    // positive y. With a centre the origin is child 0 and the ring starts at child 1, so the
    // result has n + 1 positions; tests that look children up by index depend on this order.
    std::vector<Vector2f> Ring(uint32_t n, float radius, bool centre)
    {
        std::vector<Vector2f> positions;
        if (centre)
            positions.push_back(Vector2f(0, 0));
        for (uint32_t i = 0; i < n; i++)
        {
            const float a = 6.2831853F * float(i) / float(n);
            positions.push_back(Vector2f(radius * std::cos(a), radius * std::sin(a)));
        }
        return positions;
    }
}

TEST(AnivoraBlendTree, FreeformWeightsPeakAtTheirChildAndSumToOne)
{
    for (uint32_t type : {uint32_t(kBlendTreeFreeformDirectional2d), uint32_t(kBlendTreeFreeformCartesian2d)})
    {
        const std::vector<Vector2f> positions = Ring(6, 1.0F, true);
        FreeformNode f(type, positions);
        ASSERT_NE(nullptr, f.node);
        // Weighing exactly at a child's position must give that child everything. The tolerance is
        // wider than in the 1D tests because the ring positions come from cosines and sines and
        // the weights are normalised afterwards.
        for (size_t c = 0; c < positions.size(); c++)
        {
            f.Weigh(positions[c].x, positions[c].y);
            for (size_t i = 0; i < positions.size(); i++)
            {
                EXPECT_NEAR(i == c ? 1.0F : 0.0F, f.weights[i], 1e-4F) << "type " << type << " at child " << c << " child " << i;
            }
        }
        // Three points inside the unit ring and away from every child, in different quadrants. No
        // single weight is predicted here, only that none is negative and that together they make
        // 1.
        for (const Vector2f& b : {Vector2f(0.3F, 0.2F), Vector2f(-0.7F, 0.5F), Vector2f(0.1F, -0.9F)})
        {
            f.Weigh(b.x, b.y);
            float sum = 0.0F;
            for (float w : f.weights)
            {
                EXPECT_GE(w, 0.0F);
                sum += w;
            }
            EXPECT_NEAR(1.0F, sum, 1e-5F) << "type " << type;
        }
    }
}

TEST(AnivoraBlendTree, FreeformDirectionalBandValues)
{
    // Two children on the x axis at radii 1 and 2: the pair vector is (0, (2 - 1) * 2 / 3).
    FreeformNode f(kBlendTreeFreeformDirectional2d, {{1, 0}, {2, 0}});
    const Blend2dDataConstant& data = f.Data();
    // The pair tables are square, with the child count as row length, so 1 * 2 + 0 is the entry
    // for children 1 and 0. Their mean radius is (1 + 2) / 2 = 1.5, and the stored inverse is 2 /
    // 3.
    EXPECT_NEAR(2.0F / 3.0F, data.m_ChildPairAvgMagInvArray[1 * 2 + 0], 1e-6F);
    // The first component is the angular part of the pair vector. Both children lie in the same
    // direction, so it is 0 and only the radii tell the two apart.
    EXPECT_NEAR(0.0F, data.m_ChildPairVectorArray[1 * 2 + 0].x, 1e-6F);
    EXPECT_NEAR(2.0F / 3.0F, data.m_ChildPairVectorArray[1 * 2 + 0].y, 1e-6F);
    EXPECT_NEAR(1.0F, data.m_ChildMagnitudeArray[0], 1e-6F);
    EXPECT_NEAR(2.0F, data.m_ChildMagnitudeArray[1], 1e-6F);
    // At radius 1.5 on the axis the two share the band evenly.
    f.Weigh(1.5F, 0.0F);
    // The point lies halfway between radii 1 and 2. A band that falls from 1 at the child to 0 at
    // the other child gives 0.5 here from either side, and two equal bands remain 0.5 each after
    // normalising.
    EXPECT_NEAR(0.5F, f.weights[0], 1e-5F);
    EXPECT_NEAR(0.5F, f.weights[1], 1e-5F);
    // Beyond the outer child the inner one's band value is not positive: 0.
    f.Weigh(3.0F, 0.0F);
    // The same straight line followed on to radius 3 would give the inner child 1 - (3 - 1) / (2 -
    // 1) = -1. It is cut to 0, which leaves all the weight to the outer child.
    EXPECT_NEAR(0.0F, f.weights[0], 1e-6F);
    EXPECT_NEAR(1.0F, f.weights[1], 1e-6F);
    // The angular term: 1 - |angle| / pi before the bands.
    Vector2f vectors[2];
    const float h = GetWeightFreeformDirectional(data, vectors, 0, 1, Vector2f(0, 0));
    EXPECT_TRUE(std::isfinite(h));
}

TEST(AnivoraBlendTree, PrecomputedNeighboursAreOtherChildrenInOrder)
{
    // 8 children fit the stack scratch, 40 take the temporary heap.
    for (uint32_t ring : {8u, 40u})
        for (uint32_t type : {uint32_t(kBlendTreeFreeformDirectional2d), uint32_t(kBlendTreeFreeformCartesian2d)})
        {
            FreeformNode f(type, Ring(ring, 2.0F, true));
            ASSERT_NE(nullptr, f.node);
            const Blend2dDataConstant& data = f.Data();
            const uint32_t n = data.m_ChildPositionCount;
            ASSERT_EQ(n, data.m_ChildNeighborListCount);
            for (uint32_t i = 0; i < n; i++)
            {
                const MotionNeighborList& list = data.m_ChildNeighborListArray[i];
                // No child may end up without a neighbour: with the centre and the ring around it,
                // each child's weight has to be limited by at least one other.
                EXPECT_GT(list.m_Count, 0u) << "child " << i;
                for (uint32_t k = 0; k < list.m_Count; k++)
                {
                    // Neighbours are child indices within this node, not node indices of a tree. A
                    // child must not list itself, and the strictly rising order checked below also
                    // rules out duplicates.
                    EXPECT_LT(list.m_NeighborArray[k], n);
                    EXPECT_NE(i, list.m_NeighborArray[k]);
                    if (k > 0)
                    {
                        EXPECT_LT(list.m_NeighborArray[k - 1], list.m_NeighborArray[k]);
                    }
                }
            }
            // On the ring every child is bounded by the centre and by the ring's
            // neighbours, never by the child opposite.
            if (type == kBlendTreeFreeformCartesian2d)
            {
                // Child 1 is the first ring child, at angle 0, because the centre takes index 0.
                // The child half a turn away is 1 + ring / 2: child 5 in the ring of 8 and child
                // 21 in the ring of 40.
                const MotionNeighborList& first = data.m_ChildNeighborListArray[1];
                bool centre = false, opposite = false;
                for (uint32_t k = 0; k < first.m_Count; k++)
                {
                    centre = centre || first.m_NeighborArray[k] == 0;
                    opposite = opposite || first.m_NeighborArray[k] == 1 + ring / 2;
                }
                EXPECT_TRUE(centre) << ring;
                EXPECT_FALSE(opposite) << ring;
            }
            EXPECT_EQ(data.m_ChildNeighborListCount, n);
        }
}

TEST(AnivoraBlendTree, MaxBlendCountAndParameterList)
{
    test::CountingAllocator allocator;
    // 0: 1D over 1 (leaf), 2 (2D over 4, 5, 6), 3 (direct over 7, 8)
    const uint32_t rootChildren[] = {1, 2, 3};
    const float thresholds[] = {0, 1, 2};
    const uint32_t planeChildren[] = {4, 5, 6};
    const Vector2f positions[] = {{0, 0}, {1, 0}, {0, 1}};
    const uint32_t directChildren[] = {7, 8};
    const uint32_t directIds[] = {crc32("A"), crc32("Speed")};
    std::vector<BlendTreeNodeConstant*> nodes{
        CreateBlendTreeNodeConstant(crc32("Speed"), 3, rootChildren, thresholds, allocator),
        CreateBlendTreeNodeConstant(0, 1.0F, false, 0.0F, allocator),
        CreateBlendTreeNodeConstant(crc32("Direction"), crc32("B"), kBlendTreeSimpleDirectional2d, 3, planeChildren, positions, allocator),
        CreateBlendTreeNodeConstant(2, directChildren, directIds, true, allocator),
    };
    // Nodes 4 to 8, the leaves under the plane and the direct node, in the order their parents
    // name them.
    for (uint32_t i = 0; i < 5; i++)
        nodes.push_back(CreateBlendTreeNodeConstant(i, 1.0F, false, 0.0F, allocator));
    // A leaf also has a y parameter field. The parameter list below must not contain this id,
    // which shows that the field is taken only from nodes whose type uses it.
    nodes[1]->m_BlendEventYID = crc32("Ignored");  // a 1D-typed leaf's y is not read
    // The tree now owns the nodes, but it refers to the same objects, so the nodes in the local
    // list can still be passed to the queries below until the tree is destroyed.
    BlendTreeConstant* tree = CreateBlendTreeConstant(nodes.data(), uint32_t(nodes.size()), allocator);
    ASSERT_TRUE(ValidateBlendTreeConstant(*tree, "tree"));
    // Adjacent pairs of the root: 1 + 3 and 3 + 2 (never all three children).
    EXPECT_EQ(5u, GetMaxBlendCount(*tree));
    // Plane and direct nodes may weigh all their children at once, so their counts are sums, 3 and
    // 2. A leaf counts 1.
    EXPECT_EQ(3u, GetMaxBlendCount(*tree, *nodes[2]));
    EXPECT_EQ(2u, GetMaxBlendCount(*tree, *nodes[3]));
    EXPECT_EQ(1u, GetMaxBlendCount(*tree, *nodes[4]));
    dynamic_array<int> values(kMemTempAlloc);
    GetAllBlendValue(tree, values);
    // The ids come in node order, x before y, each once. Speed drives both the root and the direct
    // node's second child but is listed only at its first place, which leaves A as the last entry.
    const uint32_t expected[] = {crc32("Speed"), crc32("Direction"), crc32("B"), crc32("A")};
    ASSERT_EQ(4u, values.size());
    for (size_t i = 0; i < 4; i++)
    {
        // The list holds signed ints while crc32 gives unsigned values. The expected id goes
        // through the same conversion, so ids with the top bit set still match.
        EXPECT_EQ(int(expected[i]), values[i]) << i;
    }
    DestroyBlendTreeConstant(tree, allocator);
    EXPECT_EQ(0, allocator.live);

    // The constructor that takes only a clip number makes a tree whose single node is a leaf with
    // duration factor 1.
    BlendTreeConstant* single = CreateBlendTreeConstant(5u, allocator);
    EXPECT_EQ(1u, GetMaxBlendCount(*single));
    EXPECT_EQ(1.0F, single->m_NodeArray[0]->m_Duration);
    EXPECT_EQ(5u, single->m_NodeArray[0]->m_ClipID);
    DestroyBlendTreeConstant(single, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraBlendTree, ValidationRefusesTreesThatWouldReadOutOfBounds)
{
    // damage changes one thing in a sound tree, through a plain function pointer, so the lambdas
    // cannot capture. message is the text that the refusal must log; a null message marks the tree
    // that has to pass.
    struct Case
    {
        const char* name;
        void (*damage)(BlendTreeConstant&);
        const char* message;
    };
    // The tree is Build1d's: root 0 over the leaves 1, 2 and 3. A child must have a higher index
    // than its parent, which rules out cycles, must be below the node count of 4, and may belong
    // to one parent only. Giving the root a clip number makes it a leaf that still has children.
    const Case cases[] = {
        {"sound", [](BlendTreeConstant&) {}, nullptr},
        {"child before its parent", [](BlendTreeConstant& t) { t.m_NodeArray[0]->m_ChildIndices[0] = 0; }, "names child 0"},
        {"child past the tree", [](BlendTreeConstant& t) { t.m_NodeArray[0]->m_ChildIndices[2] = 9; }, "names child 9"},
        {"a child of two parents", [](BlendTreeConstant& t) { t.m_NodeArray[0]->m_ChildIndices[2] = 2; }, "names child 2"},
        {"thresholds short", [](BlendTreeConstant& t) { t.m_NodeArray[0]->m_Blend1dData->m_ChildCount = 2; }, "node 0 is missing or its data"},
        {"leaf with children", [](BlendTreeConstant& t) { t.m_NodeArray[0]->m_ClipID = 0; }, "node 0 is missing or its data"},
        {"unknown type", [](BlendTreeConstant& t) { t.m_NodeArray[0]->m_BlendType = 9; }, "node 0 is missing or its data"},
        {"missing node", [](BlendTreeConstant& t) { t.m_NodeArray[3].Set(nullptr); }, "node 3 is missing"},
    };
    for (const Case& c : cases)
    {
        TreeFixture f;
        f.Build1d();
        // Kept because the missing-node case clears the tree's only reference to node 3. Without
        // putting it back the node would not be freed with the tree.
        BlendTreeNodeConstant* kept = f.tree->m_NodeArray[3].Get();
        c.damage(*f.tree);
        // Declared after the tree is built and damaged, so that it counts only what the validation
        // logs.
        LogCapture log;
        EXPECT_EQ(c.message == nullptr, ValidateBlendTreeConstant(*f.tree, "tree")) << c.name;
        if (c.message != nullptr)
        {
            // Exactly one line per fault: the validation has to name the damaged node or child and
            // must not report the same thing again.
            EXPECT_EQ(1u, log.Count(c.message)) << c.name << ": " << log.Text();
        }
        // Undoes the damage, whichever case ran, so that the fixture's destructor finds the node
        // and the root in the form they were created with. A new case that alters a pointer, type,
        // clip number or count needs its own line here.
        f.tree->m_NodeArray[3].Set(kept);
        f.tree->m_NodeArray[0]->m_ClipID = kBlendTreeNoClip;
        f.tree->m_NodeArray[0]->m_BlendType = 0;
        f.tree->m_NodeArray[0]->m_Blend1dData->m_ChildCount = 3;
    }

    // A freeform neighbour naming a child the node does not have.
    FreeformNode g(kBlendTreeFreeformCartesian2d, Ring(4, 1.0F, true));
    BlendTreeNodeConstant* nodes[6] = {g.node};
    // The leaves come from the same allocator as the plane node, because the tree frees all its
    // nodes through one allocator.
    for (uint32_t i = 1; i < 6; i++)
        nodes[i] = CreateBlendTreeNodeConstant(i, 1.0F, false, 0.0F, g.allocator);
    BlendTreeConstant* tree = CreateBlendTreeConstant(nodes, 6, g.allocator);
    EXPECT_TRUE(ValidateBlendTreeConstant(*tree, "plane"));
    // The node's children are numbered 0 to 4, so 5 is the first invalid neighbour. It would be a
    // valid node index in this tree of six, so the check has to go by the node's own child count.
    g.node->m_Blend2dData->m_ChildNeighborListArray[2].m_NeighborArray[0] = 5;
    LogCapture log;
    EXPECT_FALSE(ValidateBlendTreeConstant(*tree, "plane"));
    g.node = nullptr;  // the tree owns it now
    DestroyBlendTreeConstant(tree, g.allocator);
}

namespace
{
    // Compares two trees node by node, with floats compared exactly because storing must not
    // change a value. The counts are asserted before the loops that index by them; a failed
    // assertion leaves this helper only, and the calling test carries on.
    void ExpectSameTree(const BlendTreeConstant& a, const BlendTreeConstant& b)
    {
        ASSERT_EQ(a.m_NodeCount, b.m_NodeCount);
        for (uint32_t i = 0; i < a.m_NodeCount; i++)
        {
            const BlendTreeNodeConstant& x = *a.m_NodeArray[i];
            const BlendTreeNodeConstant& y = *b.m_NodeArray[i];
            EXPECT_EQ(x.m_BlendType, y.m_BlendType) << i;
            EXPECT_EQ(x.m_BlendEventID, y.m_BlendEventID) << i;
            EXPECT_EQ(x.m_BlendEventYID, y.m_BlendEventYID) << i;
            EXPECT_EQ(x.m_ClipID, y.m_ClipID) << i;
            EXPECT_EQ(x.m_Duration, y.m_Duration) << i;
            EXPECT_EQ(x.m_CycleOffset, y.m_CycleOffset) << i;
            EXPECT_EQ(x.m_Mirror, y.m_Mirror) << i;
            ASSERT_EQ(x.m_ChildCount, y.m_ChildCount) << i;
            for (uint32_t c = 0; c < x.m_ChildCount; c++)
            {
                EXPECT_EQ(x.m_ChildIndices[c], y.m_ChildIndices[c]) << i;
            }
            if (!x.m_Blend1dData.IsNull())
                for (uint32_t c = 0; c < x.m_ChildCount; c++)
                {
                    EXPECT_EQ(x.m_Blend1dData->m_ChildThresholdArray[c], y.m_Blend1dData->m_ChildThresholdArray[c]) << i;
                }
            // Only freeform nodes have neighbour lists, so the pair vectors and the lists are
            // compared for them alone. Both tables are derived from the positions, but they are
            // stored as well and must come back unchanged.
            if (!x.m_Blend2dData.IsNull() && x.m_Blend2dData->m_ChildNeighborListCount > 0)
            {
                const Blend2dDataConstant& p = *x.m_Blend2dData;
                const Blend2dDataConstant& q = *y.m_Blend2dData;
                ASSERT_EQ(p.m_ChildPairVectorCount, q.m_ChildPairVectorCount);
                for (uint32_t k = 0; k < p.m_ChildPairVectorCount; k++)
                {
                    EXPECT_EQ(p.m_ChildPairVectorArray[k], q.m_ChildPairVectorArray[k]);
                }
                for (uint32_t c = 0; c < p.m_ChildNeighborListCount; c++)
                {
                    ASSERT_EQ(p.m_ChildNeighborListArray[c].m_Count, q.m_ChildNeighborListArray[c].m_Count);
                    for (uint32_t k = 0; k < p.m_ChildNeighborListArray[c].m_Count; k++)
                    {
                        EXPECT_EQ(p.m_ChildNeighborListArray[c].m_NeighborArray[k], q.m_ChildNeighborListArray[c].m_NeighborArray[k]);
                    }
                }
            }
        }
    }
}

TEST(AnivoraBlendTree, StoredFormsReadBackThroughBothReaders)
{
    test::CountingAllocator allocator;
    // 0: 1D over 1 (freeform over 3, 4, 5) and 2 (leaf).
    const uint32_t rootChildren[] = {1, 2};
    const float thresholds[] = {0.5F, 1.5F};
    const uint32_t planeChildren[] = {3, 4, 5};
    const Vector2f positions[] = {{0, 0}, {1, 0}, {0, 1}};
    // One tree with a 1D node, a freeform node and a leaf whose duration, mirror and offset differ
    // from the usual ones, so that the stored form covers thresholds, pair tables and nested
    // neighbour lists.
    BlendTreeNodeConstant* nodes[] = {
        CreateBlendTreeNodeConstant(crc32("Speed"), 2, rootChildren, thresholds, allocator),
        CreateBlendTreeNodeConstant(crc32("X"), crc32("Y"), kBlendTreeFreeformDirectional2d, 3, planeChildren, positions, allocator),
        CreateBlendTreeNodeConstant(0, 1.25F, true, 0.5F, allocator),
        CreateBlendTreeNodeConstant(1, 1.0F, false, 0.0F, allocator),
        CreateBlendTreeNodeConstant(2, 1.0F, false, 0.0F, allocator),
        CreateBlendTreeNodeConstant(3, 1.0F, false, 0.0F, allocator),
    };
    BlendTreeConstant* tree = CreateBlendTreeConstant(nodes, 6, allocator);
    {
        // The template argument is the byte order: false stores in the machine's own order and
        // true with the bytes swapped. The reader must be given the same value as the writer.
        dynamic_array<uint8_t> bytes = WriteToBytes<false>(*tree);
        // Reading fills an empty tree and takes its nodes and arrays from the allocator passed
        // along. It has to be the one that made the tree, because the destroy call returns
        // everything to it.
        BlendTreeConstant* back = allocator.Construct<BlendTreeConstant>();
        ASSERT_TRUE(test::ReadStreamed<false>(bytes, *back, allocator));
        ExpectSameTree(*tree, *back);
        EXPECT_TRUE(ValidateBlendTreeConstant(*back, "read"));
        DestroyBlendTreeConstant(back, allocator);
    }
    {
        dynamic_array<uint8_t> bytes = WriteToBytes<true>(*tree);
        BlendTreeConstant* back = allocator.Construct<BlendTreeConstant>();
        ASSERT_TRUE(test::ReadStreamed<true>(bytes, *back, allocator));
        ExpectSameTree(*tree, *back);
        DestroyBlendTreeConstant(back, allocator);
    }
    {
        BlendTreeConstant* back = allocator.Construct<BlendTreeConstant>();
        // This reader gets the source tree itself and not a byte array made here. It must rebuild
        // the same tree as the two streamed reads.
        ASSERT_TRUE(test::ReadTypeChecked(*tree, *back, allocator));
        ExpectSameTree(*tree, *back);
        DestroyBlendTreeConstant(back, allocator);
    }
    // Node 1 is the freeform node, so its description includes the nested 2D data and the
    // neighbour lists inside it. The check is on how these two fields are described, not on their
    // values.
    const std::string described = test::DescribeTree(*tree->m_NodeArray[1]);
    EXPECT_NE(std::string::npos, described.find("m_NeighborArray vector"));
    EXPECT_NE(std::string::npos, described.find("m_Blend2dData OffsetPtr"));
    DestroyBlendTreeConstant(tree, allocator);
    // Covers the original tree and the three read back: each block has to free its own copy
    // completely for the count to reach zero.
    EXPECT_EQ(0, allocator.live);
}
}

namespace anivora_blend_tree_tests
{
    // What reading a stored tree left: the tree written back (its values),
    // the records made, the failure, the end and the corruption lines.
    struct TreeReadOutcome
    {
        // The tree as bytes, so that two reads can be compared in one step without walking nodes,
        // and after the allocator that held the tree is gone.
        std::vector<uint8_t> writtenBack;
        size_t blocksRoom = 0;
        size_t blockCount = 0;
        uint32_t refused = 0;
        bool failed = false;
        size_t end = 0;
        size_t corruptionLines = 0;
        // Lists every field by hand. A field added to the outcome has to be added here as well, or
        // reads that differ in it would still count as equal.
        bool operator==(const TreeReadOutcome& o) const
        {
            return writtenBack == o.writtenBack && blocksRoom == o.blocksRoom && blockCount == o.blockCount && refused == o.refused && failed == o.failed && end == o.end &&
                   corruptionLines == o.corruptionLines;
        }
    };

    template<bool kSwap>
    // reserve: the first block's size (then blocks of blockSize), so that
    // the chain runs out at every point of the tree's records.
    // blocksOnly: the source handed out in 256-byte blocks (leaves across
    // block ends), not whole.
    TreeReadOutcome ReadTree(dynamic_array<uint8_t>& bytes, size_t position, bool plainRuns, size_t reserve = 1 << 16, uint32_t blockSize = 4096,
                             bool blocksOnly = true)
    {
        memory::ChainedAllocator allocator(blockSize);
        // Reserved before the tree itself is constructed, so that the tree's own record also comes
        // out of the first block and a small reserve runs out within the first few records.
        allocator.Reserve(reserve);
        BlendTreeConstant* tree = allocator.Construct<BlendTreeConstant>();
        // Starts before the read so that the corruption lines of this read, and of no other, are
        // counted.
        LogCapture log;
        MemoryCacheReader cacher(bytes);
        cacher.SetLocksBlocksOnly(blocksOnly);
        StreamedBinaryRead<kSwap> reader;
        reader.SetAllocator(&allocator);
        reader.SetReadsPlainRuns(plainRuns);
        CachedReader& cache = reader.Init(0);
        // The range runs from position to the end of the bytes, so position must not exceed their
        // size. A shortened array makes the read run into the end of its source.
        cache.InitRead(cacher, position, bytes.size() - position);
        reader.Transfer(*tree, "Base");
        TreeReadOutcome outcome;
        outcome.failed = cache.HasFailed();
        outcome.end = cache.End();
        outcome.corruptionLines = log.Count("is corrupted!");
        outcome.refused = allocator.GetRefusedTargets();
        // The same records in the same order leave the same room.
        outcome.blocksRoom = allocator.GetCurrentBlockRoom();
        outcome.blockCount = allocator.GetBlockCount();
        // Written in the machine's own order whatever kSwap is, so the outcome of a swapped read
        // can be compared with the same expected bytes. After a failed read this writes whatever
        // part of the tree was made. The tree is not destroyed by hand: its memory belongs to the
        // local chained allocator.
        dynamic_array<uint8_t> back = WriteToBytes<false>(*tree);
        outcome.writtenBack.assign(back.begin(), back.end());
        return outcome;
    }

    // The field-by-field read from 256-byte blocks, and the reads in one
    // pass (one leaf at a time across block ends, whole runs of leaves from
    // a source locked whole) and field by field from the whole source, all
    // give the same outcome.
    template<bool kSwap>
    bool AllReadsAgree(dynamic_array<uint8_t>& bytes, size_t position, size_t reserve, uint32_t blockSize)
    {
        // The slowest and simplest way of reading sets the standard. The three others are compared
        // with it in turn, and the first difference ends the comparison.
        const TreeReadOutcome reference = ReadTree<kSwap>(bytes, position, false, reserve, blockSize, true);
        return ReadTree<kSwap>(bytes, position, true, reserve, blockSize, true) == reference &&
               ReadTree<kSwap>(bytes, position, true, reserve, blockSize, false) == reference &&
               ReadTree<kSwap>(bytes, position, false, reserve, blockSize, false) == reference;
    }

    // Names of the damaged forms of the tree's bytes whose reads differ.
    template<bool kSwap>
    std::vector<std::string> LeafRunDisagreements(BlendTreeConstant& source)
    {
        // Differences are collected by name and not reported one by one, since thousands of forms
        // are tried. The caller prints the number and the first name, which is enough to repeat
        // that form.
        std::vector<std::string> disagreements;
        const dynamic_array<uint8_t> intact = WriteToBytes<kSwap>(source);
        // The bytes are taken by value, so each form is a separate copy and the intact bytes
        // remain the starting point for the next one.
        const auto check = [&](dynamic_array<uint8_t> bytes, size_t position, const std::string& what) {
            if (!AllReadsAgree<kSwap>(bytes, position, 1 << 16, 4096))
                disagreements.push_back(what);
        };
        check(intact, 0, "intact");
        // Starts at 0, an empty source, and stops one byte short of the whole, which was checked
        // just above.
        for (size_t cut = 0; cut < intact.size(); cut++)
        {
            dynamic_array<uint8_t> shorter(intact);
            shorter.resize_uninitialized(cut);
            check(shorter, 0, "cut at " + std::to_string(cut));
        }
        // Every byte set high (counts, flags, padding alike), and every
        // word a small count: a leaf that is no longer plain.
        for (size_t at = 0; at < intact.size(); at++)
        {
            dynamic_array<uint8_t> damaged(intact);
            // Sets only the top bit of the byte. In the highest byte of a 32-bit count this gives
            // at least 2^31, far more than the source holds; in a flag it gives a non-zero value
            // other than 1.
            damaged[at] = 0x80;
            check(damaged, 0, "byte " + std::to_string(at));
        }
        for (size_t at = 0; at + 4 <= intact.size(); at += 4)
        {
            dynamic_array<uint8_t> damaged(intact);
            // The 1 is stored in the byte order of the stream, so that the reader sees a count of
            // 1 in both orders and not 16777216.
            uint32_t one = kSwap ? SwapEndianBytes32(1) : 1;
            memcpy(damaged.data() + at, &one, 4);
            check(damaged, 0, "word " + std::to_string(at) + " one");
        }
        // Puts one byte in front and starts the read after it, so every word of the tree lies at
        // an odd position in the source. Decoding in place must not rely on aligned data.
        check(WriteToBytes<kSwap>(source, 1), 1, "one-byte prefix");
        // A leaf's node and data records are taken in one piece only where
        // the block holds all of them: blocks ending at every 4 bytes of the
        // records, and blocks too small for one leaf's records.
        for (size_t reserve = 4; reserve <= 1024; reserve += 4)
            for (uint32_t blockSize : {96U, 4096U})
            {
                dynamic_array<uint8_t> bytes(intact);
                if (!AllReadsAgree<kSwap>(bytes, 0, reserve, blockSize))
                    disagreements.push_back("reserve " + std::to_string(reserve) + " blocks of " + std::to_string(blockSize));
            }
        return disagreements;
    }

// Stored leaves are decoded in place in one pass; every other node, and
// any leaf whose bytes are damaged into a non-plain form or cut short,
// reads field by field. Both give the same tree, records, failures and
// log on every damaged and truncated form, in both byte orders.
TEST(AnivoraBlendTree, StoredLeavesDecodedInPlaceEqualTheFieldByFieldRead)
{
    // Two leaves, a direct node and one more leaf follow the root, so the in-place path starts, is
    // interrupted and starts again. The tree is only stored and read, neither evaluated nor
    // validated, so its child indices need not follow the rule that a child comes after its
    // parent.
    TreeFixture f;
    const uint32_t rootChildren[] = {1, 2, 3};
    const float thresholds[] = {0.0F, 0.5F, 1.0F};
    const uint32_t directChildren[] = {1, 2};
    const uint32_t ids[] = {crc32("A"), crc32("B")};
    f.Build({CreateBlendTreeNodeConstant(crc32("Speed"), 3, rootChildren, thresholds, f.allocator),
             CreateBlendTreeNodeConstant(0, 1.0F, false, 0.0F, f.allocator), CreateBlendTreeNodeConstant(1, 2.5F, true, 0.25F, f.allocator),
             CreateBlendTreeNodeConstant(2, directChildren, ids, true, f.allocator), CreateBlendTreeNodeConstant(3, -1.0F, true, 0.75F, f.allocator)});
    for (bool swap : {false, true})
    {
        // The byte order is a template argument, so the loop variable can only choose between two
        // instantiations.
        const std::vector<std::string> disagreements = swap ? LeafRunDisagreements<true>(*f.tree) : LeafRunDisagreements<false>(*f.tree);
        EXPECT_TRUE(disagreements.empty()) << swap << ": " << disagreements.size() << (disagreements.empty() ? "" : " first " + disagreements[0]);
        // And the in-place decoding reads the tree written.
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(*f.tree) : WriteToBytes<false>(*f.tree);
        // Agreement between the reads would also hold if all of them failed in the same way. This
        // read is therefore checked against the tree that was written: no failure, every byte
        // consumed and the same values.
        const TreeReadOutcome read = swap ? ReadTree<true>(bytes, 0, true) : ReadTree<false>(bytes, 0, true);
        const dynamic_array<uint8_t> expected = WriteToBytes<false>(*f.tree);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(bytes.size(), read.end);
        EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.end()), read.writtenBack);
    }
}
}

namespace anivora_blend_tree_tests
{
    template<bool kSwap>
    std::vector<std::string> LongListDisagreements(BlendTreeConstant& source)
    {
        // The same scheme as for the short tree, but with samples: the stored list is much longer,
        // and trying every byte and every cut four times over would take too long.
        std::vector<std::string> disagreements;
        const dynamic_array<uint8_t> intact = WriteToBytes<kSwap>(source);
        const auto check = [&](dynamic_array<uint8_t> bytes, size_t reserve, uint32_t blockSize, const std::string& what) {
            if (!AllReadsAgree<kSwap>(bytes, 0, reserve, blockSize))
                disagreements.push_back(what);
        };
        check(intact, 1 << 16, 4096, "intact");
        // Cut inside and at the edges of leaves, inside a run and at its end.
        for (size_t cut = 0; cut < intact.size(); cut += 61)
        {
            dynamic_array<uint8_t> shorter(intact);
            shorter.resize_uninitialized(cut);
            check(shorter, 1 << 16, 4096, "cut at " + std::to_string(cut));
        }
        // A leaf turned into another node in the middle of a run.
        for (size_t at = 200; at < intact.size(); at += 997)
        {
            dynamic_array<uint8_t> damaged(intact);
            damaged[at] = 0x80;
            check(damaged, 1 << 16, 4096, "byte " + std::to_string(at));
        }
        // Allocator blocks ending inside a run of leaves at every step of
        // their records, and blocks holding a few leaves each.
        for (size_t reserve = 4; reserve <= 3000; reserve += 28)
            for (uint32_t blockSize : {96U, 500U, 4096U})
                check(intact, reserve, blockSize, "reserve " + std::to_string(reserve) + " blocks of " + std::to_string(blockSize));
        return disagreements;
    }

// A node list longer than the runs read at once, with a node other than a
// leaf inside it: runs of leaves read together give the same tree,
// records, failures and log as each node read alone, and as the field by
// field read, however the allocator's blocks and the bytes end.
TEST(AnivoraBlendTree, RunsOfStoredLeavesReadTogetherEqualTheNodeByNodeRead)
{
    TreeFixture f;
    // 150 leaves and one direct node make 151 children under the root, at nodes 1 to 151. The
    // direct node at 70 splits them into runs of 69 and 81 leaves.
    const uint32_t kLeaves = 150, kDirectAt = 70;
    std::vector<uint32_t> children;
    std::vector<float> thresholds;
    for (uint32_t i = 1; i <= kLeaves + 1; i++)
    {
        children.push_back(i);
        thresholds.push_back(float(i));
    }
    const uint32_t directChildren[] = {1, 2};
    const uint32_t ids[] = {crc32("A"), crc32("B")};
    std::vector<BlendTreeNodeConstant*> nodes{CreateBlendTreeNodeConstant(crc32("Speed"), kLeaves + 1, children.data(), thresholds.data(), f.allocator)};
    // Clip, duration, mirror and offset all depend on the index and the durations are all
    // different, so a leaf decoded from its neighbour's bytes or stored in the wrong place changes
    // the result.
    for (uint32_t i = 1; i <= kLeaves + 1; i++)
        nodes.push_back(i == kDirectAt ? CreateBlendTreeNodeConstant(2, directChildren, ids, true, f.allocator)
                                       : CreateBlendTreeNodeConstant(i % 4, 0.5F * float(i), i % 3 == 0, 0.01F * float(i), f.allocator));
    f.Build(nodes);
    for (bool swap : {false, true})
    {
        const std::vector<std::string> disagreements = swap ? LongListDisagreements<true>(*f.tree) : LongListDisagreements<false>(*f.tree);
        EXPECT_TRUE(disagreements.empty()) << swap << ": " << disagreements.size() << (disagreements.empty() ? "" : " first " + disagreements[0]);
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(*f.tree) : WriteToBytes<false>(*f.tree);
        // The last argument has the source locked whole, which is what lets whole runs of leaves
        // be read together. The two sizes before it are the defaults, repeated only so that it can
        // be reached.
        const TreeReadOutcome read = swap ? ReadTree<true>(bytes, 0, true, 1 << 16, 4096, false) : ReadTree<false>(bytes, 0, true, 1 << 16, 4096, false);
        const dynamic_array<uint8_t> expected = WriteToBytes<false>(*f.tree);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(bytes.size(), read.end);
        EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.end()), read.writtenBack);
    }
}
}
