// The batch renderer on the recording null device: which consecutive
// instances become one batched call and what splits a run, passes that
// cannot batch, multi-pass objects and dynamic batching, a failed pass
// set-up, single draws with and without the motion-vector function, and the
// per-instance built-in values reaching the device before the draw they
// belong to. Node callbacks record what they are asked to draw.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/GfxDevice/BatchRenderingTestSupport.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
    // One node of a drawn mesh run: its static batch, whether it has custom
    // properties, which of the test's meshes, its sub-mesh (-1: every third
    // node the second), how it is drawn and its transform type (-1: every
    // fourth node uniformly scaled).
    struct MeshRunNode
    {
        // Each kind changes one thing against a plain mesh node: kOwnFunction swaps the single
        // draw function, while the two type kinds change the renderer type alone. The batched
        // function stays the same for all four.
        enum Kind { kMeshFunction, kOwnFunction, kSkinnedType, kIntermediateType };
        int staticBatch = 0;
        bool custom = false;
        // An index into the record array the test passes to DrawMeshRun, so it must stay below
        // that array's length.
        int mesh = 0;
        int subset = -1;
        Kind kind = kMeshFunction;
        int transformType = -1;
    };
    // What the device saw of one drawing of a run of nodes.
    struct RecordedMeshRun
    {
        // Holds the calls made after the pass was set up, as DrawMeshRun clears the device's list
        // between the set-up and the first instance.
        std::vector<std::string> calls;
        std::vector<Matrix4x4f> matrices;
        // The raw bytes of the built-in vector table followed by those of the matrix table, one
        // string per draw, so that two drawings can be compared byte for byte.
        std::vector<std::string> builtins;
        std::vector<DrawBuffersRange> ranges;
        // Draws that went to a recording node function instead of the mesh function; only nodes of
        // kind kOwnFunction add to it.
        std::vector<std::string> ownDraws;
        size_t draws = 0;
        // Counted by the batch renderer's statistics, so it stays 0 when the run goes straight to
        // the mesh function.
        uint32_t batchedCalls = 0;
    };

    // The queue, context and statistics live as long as the fixture, and each BatchRenderer keeps
    // references to the queue and the statistics. Instances name their nodes by index, so a test
    // must not clean the queue while a renderer still holds instances of it.
    class BatchRendererTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            // The two light modes give the shader two passes, index 0 and index 1, which the tests
            // select by number through Apply.
            m_Shader = MakeFakeShader(FakeShaderWithLightModes("Test/Batchable", { Prismel::kLightModeForwardBase, Prismel::kLightModeForwardAdd }));
            m_Material = Acquire(*MakeMaterial(m_Shader));
        }
        void TearDown() override
        {
            // The queue is a member and would otherwise be destroyed only after the base class has
            // torn down, so its nodes are let go here first.
            m_Queue.Cleanup();
            RenderLoopTestBase::TearDown();
        }
        void Apply(BatchRenderer& renderer, Shader* shader, SharedMaterialData* material, int pass = 0, bool multiPass = false)
        {
            // Goes through the shared m_Context, so keywords a test enables there are part of the
            // set-up. The 0 is the unused batching flags argument.
            renderer.ApplyShaderPass(m_Context, material, shader, PassOf(shader, pass), pass, 0, multiPass, nullptr);
        }

        // The nodes queued at x = their index over the given mesh records,
        // added one by one to a batch renderer of the test's material and
        // flushed, or (direct) handed to the mesh function as one run; each
        // custom node holds one reference of properties.
        RecordedMeshRun DrawMeshRun(const std::vector<MeshRunNode>& nodes, const MeshRenderingData* const* records,
                                    ShaderPropertySheet* properties, bool dynamicBatching, bool direct = false)
        {
            // Starts from an empty queue so that node i of the specification gets queue index i;
            // the items below rely on the two being equal.
            m_Queue.Cleanup();
            RecordedNodeDraws().clear();
            for (size_t i = 0; i < nodes.size(); i++)
            {
                const MeshRunNode& spec = nodes[i];
                RenderNodeQueue::Node node;
                node.sharedData.flags.SetRendererType(spec.kind == MeshRunNode::kSkinnedType        ? kRendererSkinnedMesh
                                                      : spec.kind == MeshRunNode::kIntermediateType ? kRendererIntermediate
                                                                                                    : kRendererMesh);
                // Gives each node of the run its own matrix, for example node 7 gets (7, 1, 0), so
                // a draw made with a neighbour's matrix shows up in the comparison.
                node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(float(i), float(i % 3), 0));
                // Only the declared type varies here; the matrix remains a plain translation. With
                // the default of -1, nodes 3, 7, 11 and so on are declared uniformly scaled.
                node.sharedData.transformInfo.transformType =
                    spec.transformType >= 0 ? spec.transformType : i % 4 == 3 ? kUniformScaleTransform : kNoScaleTransform;
                node.sharedData.customProperties = spec.custom ? properties : nullptr;
                // All custom nodes share one sheet, and the queue's clean-up drops one reference
                // for each of them. Without this matching AddRef the sheet would lose the caller's
                // own reference and be gone before the next drawing.
                if (spec.custom)
                    properties->AddRef();
                // Custom nodes all carry the same identity, 1, as they share the same sheet; the
                // others carry 0.
                node.customPropertiesIdentity[0] = spec.custom ? 1 : 0;
                node.staticBatchIndex = spec.staticBatch;
                // The node's field is not const, hence the cast. The node keeps only the pointer,
                // so the records must live until the clean-up at the end of this method.
                node.rendererData = const_cast<MeshRenderingData*>(records[spec.mesh]);
                node.renderCallback = spec.kind == MeshRunNode::kOwnFunction ? &RecordingNodeFunctions<0>::Single : &DrawUtil::DrawMeshRawFromNodeQueue;
                // Set for every kind of node, so in the direct form skinned, intermediate and
                // own-function nodes reach the mesh function mixed within one call.
                node.batchRenderCallback = &RenderMultipleMeshes;
                node.rendererSpecificFlags = kRenderNodeBatchable;
                m_Queue.AddNode(node);
            }
            m_Device.ClearCalls();
            m_Device.ClearDrawSnapshots();
            // The device's range list is not cleared like the calls and snapshots, and the batch
            // counter runs on through the whole test. Both are remembered here so that only this
            // drawing's share is reported.
            const size_t rangesBefore = m_Device.GetDrawRanges().size();
            const uint32_t batchesBefore = m_Stats.batches;
            {
                BatchRenderer renderer(m_Stats, m_Queue, dynamicBatching, false);
                Apply(renderer, m_Shader, m_Material);
                EXPECT_NE(renderer.GetCurrentChannels(), nullptr);
                // Drops the calls of the pass set-up, which leaves the calls of the run itself to
                // compare.
                m_Device.ClearCalls();
                std::vector<BatchInstanceData> items;
                // A specified sub-mesh is taken as it is; otherwise nodes 0 to 5 get sub-meshes 0,
                // 0, 1, 0, 0, 1.
                for (uint32_t i = 0; i < m_Queue.GetNodeCount(); i++)
                    items.push_back(BatchInstanceData{ i, nodes[i].subset >= 0 ? nodes[i].subset : int(i % 3 == 2) });
                // The expectation above does not stop the test, so the channels are checked again
                // before they are dereferenced. After a failed set-up the other branch runs, where
                // the renderer draws nothing.
                if (direct && renderer.GetCurrentChannels() != nullptr)
                {
                    // Fills in by hand what the batch renderer would pass along, with the whole
                    // run as one call; nothing splits it by callback or into pieces.
                    RenderMultipleData data;
                    data.items = items.data();
                    data.count = uint32_t(items.size());
                    data.allowDynamicBatching = dynamicBatching;
                    RenderMultipleMeshes(m_Queue, data, *renderer.GetCurrentChannels());
                }
                else
                {
                    for (const BatchInstanceData& item : items)
                        renderer.Add(item);
                    // Draws what is still queued, which must happen before the renderer goes out
                    // of scope.
                    renderer.Flush();
                }
            }
            RecordedMeshRun out;
            out.batchedCalls = m_Stats.batches - batchesBefore;
            out.calls = m_Device.GetCalls();
            // Copies only the ranges appended since rangesBefore: with 40 ranges before and 65
            // now, the last 25 are taken.
            out.ranges.assign(m_Device.GetDrawRanges().begin() + long(rangesBefore), m_Device.GetDrawRanges().end());
            for (const GfxDeviceNull::DrawSnapshot& draw : m_Device.GetDrawSnapshots())
            {
                out.matrices.push_back(draw.worldMatrix);
                out.builtins.push_back(std::string(reinterpret_cast<const char*>(draw.values.vectors), sizeof(draw.values.vectors)) +
                                       std::string(reinterpret_cast<const char*>(draw.values.matrices), sizeof(draw.values.matrices)));
            }
            out.draws = m_Device.GetDrawSnapshots().size();
            out.ownDraws = DescribeRecordedDraws();
            // Comes after everything has been copied out, and gives back the sheet references the
            // custom nodes took.
            m_Queue.Cleanup();
            return out;
        }
        // Both drawings made the same device calls with the same matrices, built-in values and ranges.
        static void ExpectSameDeviceWork(const RecordedMeshRun& a, const RecordedMeshRun& b)
        {
            // The call lists are compared as text, order included, so the same calls in another
            // order count as a difference.
            EXPECT_EQ(a.calls, b.calls);
            // Has to stop here on a mismatch, because the loop indexes both recordings with the
            // count of the first.
            ASSERT_EQ(a.draws, b.draws);
            for (size_t d = 0; d < a.draws; d++)
            {
                EXPECT_EQ(memcmp(&a.matrices[d], &b.matrices[d], sizeof(Matrix4x4f)), 0) << "draw " << d;
                // Compares inside EXPECT_TRUE, so a failure prints the draw's number and not the
                // raw table bytes.
                EXPECT_TRUE(a.builtins[d] == b.builtins[d]) << "draw " << d;
            }
            ASSERT_EQ(a.ranges.size(), b.ranges.size());
            for (size_t r = 0; r < a.ranges.size(); r++)
                EXPECT_EQ(memcmp(&a.ranges[r], &b.ranges[r], sizeof(DrawBuffersRange)), 0) << "range " << r;
            EXPECT_EQ(a.ownDraws, b.ownDraws);
        }

        RenderNodeQueue m_Queue;
        ShaderPassContext m_Context;
        // Never reset between the renderers of one test, so a test that uses several must compare
        // differences; a new test starts with a new fixture and zeros.
        RenderLoopStats m_Stats;
        Shader* m_Shader = nullptr;
        SharedMaterialData* m_Material = nullptr;
    };
}

TEST_F(BatchRendererTest, ConsecutiveBatchableInstancesWithTheSameFunctionsBecomeOneBatchedCall)
{
    // The function number picks one of the recording functions; nodes with the same number share
    // both their single and their batched callback.
    struct NodeSpec { int function; bool batchable; };
    struct Case
    {
        const char* what;
        std::vector<NodeSpec> nodes;
        // Each string is one recorded call: B for batched or S for single, the function's number,
        // then the node indices. So "B0:0,1" is one batched call of function 0 for nodes 0 and 1,
        // and "S1:2" a single draw of node 2 with function 1.
        std::vector<std::string> expected;
    };
    // In the third case node 2 has another function, so nodes 0 and 1 are drawn when it arrives.
    // Node 3 then ends the run of node 2, which is alone and therefore goes to the single
    // function, and nodes 3 and 4 form the last batch. Order is kept: nodes 0, 1, 3 and 4 are
    // never joined across node 2.
    const Case cases[] = {
        { "two alike", { { 0, true }, { 0, true } }, { "B0:0,1" } },
        { "three alike", { { 0, true }, { 0, true }, { 0, true } }, { "B0:0,1,2" } },
        { "another batched function splits the run", { { 0, true }, { 0, true }, { 1, true }, { 0, true }, { 0, true } },
          { "B0:0,1", "S1:2", "B0:3,4" } },
        { "a node that may not batch is drawn alone between the runs", { { 0, true }, { 0, true }, { 0, false }, { 0, true }, { 0, true } },
          { "B0:0,1", "S0:2", "B0:3,4" } },
        { "a lone instance is a single draw", { { 0, true } }, { "S0:0" } },
        { "alternating functions never batch", { { 0, true }, { 1, true }, { 0, true } }, { "S0:0", "S1:1", "S0:2" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Queue.Cleanup();
        RecordedNodeDraws().clear();
        // Each node's x equals its index, which the matrix check at the end of the loop uses.
        for (size_t i = 0; i < c.nodes.size(); i++)
            m_Queue.AddNode(MakeRecordingNodeOf(c.nodes[i].function, c.nodes[i].batchable, float(i)));
        BatchRenderer renderer(m_Stats, m_Queue, true, false);
        Apply(renderer, m_Shader, m_Material);
        ASSERT_NE(renderer.GetCurrentChannels(), nullptr);
        // Neighbours get different sub-meshes, 0 and 1 by turns, which shows that a change of
        // sub-mesh does not split a run.
        for (uint32_t i = 0; i < m_Queue.GetNodeCount(); i++)
            renderer.Add(BatchInstanceData{ i, int(i % 2) });
        renderer.Flush();
        EXPECT_EQ(DescribeRecordedDraws(), c.expected);
        for (const RecordedNodeDraw& draw : RecordedNodeDraws())
        {
            for (size_t i = 0; i < draw.nodes.size(); i++)
                EXPECT_EQ(draw.subsets[i], int(draw.nodes[i] % 2)) << "each instance keeps its sub-mesh";
            // The matrix is checked for single draws only; a batched function receives the items
            // and is called once for several nodes.
            if (draw.kind == RecordedNodeDraw::kSingle)
            {
                EXPECT_EQ(draw.worldX, float(draw.nodes[0])) << "a single draw gets its node's matrix first";
            }
        }
    }
}

TEST_F(BatchRendererTest, APassWithoutTheBatchingBitDrawsEachInstanceAtOnceInOrder)
{
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/NoBatching", { Prismel::kLightModeAlways });
    // This tag is what clears kPassAllowsBatching for the pass. The nodes themselves are
    // batchable, so the pass alone decides here.
    desc.subShaders[0].tags = "\"DisableBatching\" = \"True\"";
    Shader* shader = MakeFakeShader(desc);
    SharedMaterialData* material = Acquire(*MakeMaterial(shader));
    // Starting at 10 keeps the x of node 0 apart from the 0 an untouched identity matrix would
    // give.
    for (int i = 0; i < 3; i++)
        m_Queue.AddNode(MakeRecordingNode<0>(true, float(10 + i)));
    BatchRenderer renderer(m_Stats, m_Queue, true, false);
    Apply(renderer, shader, material);
    ASSERT_NE(renderer.GetCurrentChannels(), nullptr);
    EXPECT_EQ(renderer.GetFlags() & BatchRenderer::kPassAllowsBatching, 0u);
    for (uint32_t i = 0; i < 3; i++)
    {
        renderer.Add(BatchInstanceData{ i, 0 });
        ASSERT_EQ(RecordedNodeDraws().size(), size_t(i + 1)) << "drawn when added, not at the flush";
        EXPECT_EQ(RecordedNodeDraws().back().worldX, float(10 + i));
    }
    // Finds nothing queued and must add no draw, which the list of exactly three singles confirms.
    renderer.Flush();
    EXPECT_EQ(DescribeRecordedDraws(), (std::vector<std::string>{ "S0:0", "S0:1", "S0:2" }));
    EXPECT_EQ(m_Stats.singleDraws, 3u);
    EXPECT_EQ(m_Stats.batches, 0u);
}

TEST_F(BatchRendererTest, BatchesOfAMultiPassObjectNeverUseDynamicBatching)
{
    // The expected value is what the batched function is told in allowDynamicBatching: true only
    // when dynamic batching is on and the object is not multi-pass.
    struct Case { bool dynamicBatching, multiPass, expected; };
    for (const Case& c : { Case{ true, false, true }, Case{ true, true, false }, Case{ false, false, false }, Case{ false, true, false } })
    {
        SCOPED_TRACE(testing::Message() << "dynamic " << c.dynamicBatching << " multi-pass " << c.multiPass);
        m_Queue.Cleanup();
        RecordedNodeDraws().clear();
        m_Queue.AddNode(MakeRecordingNode<0>());
        m_Queue.AddNode(MakeRecordingNode<0>());
        BatchRenderer renderer(m_Stats, m_Queue, c.dynamicBatching, false);
        // Both passes of the object, as the forward loop applies them.
        for (int pass = 0; pass < 2; pass++)
        {
            Apply(renderer, m_Shader, m_Material, pass, c.multiPass);
            renderer.Add(BatchInstanceData{ 0, 0 });
            renderer.Add(BatchInstanceData{ 1, 0 });
            renderer.Flush();
        }
        // Two passes with two instances each give two batched calls. A multi-pass object is still
        // batched; only the permission to merge geometry dynamically is withheld.
        ASSERT_EQ(RecordedNodeDraws().size(), 2u);
        for (const RecordedNodeDraw& draw : RecordedNodeDraws())
        {
            EXPECT_EQ(DescribeDraw(draw), "B0:0,1");
            EXPECT_EQ(draw.allowDynamicBatching, c.expected);
        }
    }
}

TEST_F(BatchRendererTest, APassThatFailsToSetUpDrawsNothingAndDropsTheQueuedValues)
{
    // A grab pass sets up no programs: it has no channel assignment.
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/Grab", { Prismel::kLightModeAlways, Prismel::kLightModeAlways });
    // Only the second pass becomes a grab pass, so pass index 1 is the one applied below.
    desc.subShaders[0].passes[1].grab = true;
    Shader* shader = MakeFakeShader(desc);
    ASSERT_NE(PassOf(shader, 1), nullptr);
    ASSERT_EQ(PassOf(shader, 1)->GetPassType(), Prismel::Pass::kPassGrab);
    SharedMaterialData* material = Acquire(*MakeMaterial(shader));
    m_Queue.AddNode(MakeRecordingNode<0>());
    BatchRenderer renderer(m_Stats, m_Queue, true, false);
    Apply(renderer, shader, material, 1);
    EXPECT_EQ(renderer.GetCurrentChannels(), nullptr);
    EXPECT_EQ(renderer.GetFlags() & BatchRenderer::kPassAllowsBatching, 0u);
    // Queued after the failed set-up, so the value is pending when the instance is added and it
    // can be seen whether it is dropped or handed over.
    renderer.GetPerInstanceProperties().SetVectorParam(60, Vector4f(0.5f, 0.5f, 0, 0));
    m_Device.ClearCalls();
    renderer.Add(BatchInstanceData{ 0, 0 });
    renderer.Flush();
    EXPECT_TRUE(RecordedNodeDraws().empty());
    // The value must not stay queued either, or it would be handed to the device with a later draw
    // it does not belong to.
    EXPECT_FALSE(renderer.GetPerInstanceProperties().HasQueuedValues());
    EXPECT_EQ(CountCalls("SetShaderPropertiesCopied"), 0u);

    // The single path refuses the same way, and a good pass afterwards draws again.
    renderer.RenderSingleWithPass(m_Context, material, shader, PassOf(shader, 1), 1, nullptr, 0, 0, false);
    EXPECT_TRUE(RecordedNodeDraws().empty());
    // The failure belongs to the pass and not to the renderer: the next successful set-up restores
    // drawing with the same object. The one instance is a run of length one, hence the single draw
    // "S0:0".
    Apply(renderer, m_Shader, m_Material);
    renderer.Add(BatchInstanceData{ 0, 0 });
    renderer.Flush();
    EXPECT_EQ(DescribeRecordedDraws(), std::vector<std::string>{ "S0:0" });
}

TEST_F(BatchRendererTest, RenderSingleWithPassDrawsAtOnceWithTheMotionVectorFunctionWhenAsked)
{
    RenderNodeQueue::Node withMotion = MakeRecordingNode<1>(true, 3.0f);
    RenderNodeQueue::Node withoutMotion = MakeRecordingNode<2>(true, 4.0f);
    // Cleared before AddNode puts the node into the queue; this node shows the fall-back to the
    // ordinary function when motion vectors are asked for.
    withoutMotion.renderMotionVectorsCallback = nullptr;
    m_Queue.AddNode(withMotion);
    m_Queue.AddNode(withoutMotion);
    BatchRenderer renderer(m_Stats, m_Queue, true, false);
    struct Case { uint32_t node; bool motion; const char* expected; };
    // M marks the motion-vector function. Node 0 has one and uses it only when asked; node 1 has
    // none, so even with the flag set it is drawn as "S2:1".
    for (const Case& c : { Case{ 0, false, "S1:0" }, Case{ 0, true, "M1:0" }, Case{ 1, true, "S2:1" } })
    {
        SCOPED_TRACE(c.expected);
        RecordedNodeDraws().clear();
        // Resets the matrix the previous case left behind, so the x read below can only come from
        // this call.
        m_Device.SetWorldMatrix(Matrix4x4f::identity);
        // Nothing is added or flushed: the call sets up the pass and draws by itself. Sub-mesh 5
        // is an arbitrary value that must arrive unchanged.
        renderer.RenderSingleWithPass(m_Context, m_Material, m_Shader, PassOf(m_Shader, 0), 0, nullptr, c.node, 5, c.motion);
        ASSERT_EQ(RecordedNodeDraws().size(), 1u);
        EXPECT_EQ(DescribeDraw(RecordedNodeDraws()[0]), c.expected);
        EXPECT_EQ(RecordedNodeDraws()[0].subsets[0], 5);
        EXPECT_EQ(RecordedNodeDraws()[0].worldX, c.node == 0 ? 3.0f : 4.0f);
    }
}

TEST_F(BatchRendererTest, ThePassIsAppliedWithTheMaterialsKeywordsAddedToTheContexts)
{
    Material* material = MakeMaterial(m_Shader);
    // Enabled before the shared data is acquired, because the pass set-up receives that data and
    // not the material.
    material->EnableKeyword("TEST_MATERIAL_KEYWORD");
    SharedMaterialData* data = Acquire(*material);
    m_Context.keywords.Enable(keywords::kLightmapOn);
    m_Queue.AddNode(MakeRecordingNode<0>());
    BatchRenderer renderer(m_Stats, m_Queue, true, false);
    // Forgets earlier passes so that exactly one recorded call remains to be examined.
    m_Passes->Clear();
    Apply(renderer, m_Shader, data, 1);
    ASSERT_EQ(m_Passes->GetCalls().size(), 1u);
    const ApplyPassRecorder::Call& call = m_Passes->GetCalls()[0];
    EXPECT_EQ(call.pass, PassOf(m_Shader, 1));
    EXPECT_EQ(call.passIndex, 1);
    EXPECT_TRUE(call.keywords.IsEnabled(keywords::Create("TEST_MATERIAL_KEYWORD")));
    EXPECT_TRUE(call.keywords.IsEnabled(keywords::kLightmapOn));
    // The two keyword sets are joined for this pass only. If the material's keyword stayed in the
    // context, the next object drawn with the same context would get it too.
    EXPECT_FALSE(m_Context.keywords.IsEnabled(keywords::Create("TEST_MATERIAL_KEYWORD"))) << "the context keeps its own keywords";
}

namespace
{
    // Keeps a copy of every sheet handed over with SetShaderPropertiesCopied.
    class SheetCapturingDevice : public GfxDeviceNull
    {
    public:
        // Passes the sheet to the base class first, so the call is still recorded and carried out.
        // The sheet belongs to the caller, who goes on queueing values in it, so a full copy is
        // kept instead of a pointer.
        void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override
        {
            GfxDeviceNull::SetShaderPropertiesCopied(properties);
            sheets.emplace_back(new ShaderPropertySheet(kMemTempAlloc));
            sheets.back()->CopyFrom(properties);
        }
        // One entry per hand-over, oldest first.
        std::vector<std::unique_ptr<ShaderPropertySheet>> sheets;
    };

    Vector4f BuiltinVectorIn(const ShaderPropertySheet& sheet, int index)
    {
        Prismel::FastPropertyName name;
        // A built-in vector is named by its table index combined with a marker bit pattern, not by
        // a name string.
        name.index = Prismel::FastPropertyName::kBuiltinVector | index;
        const int offset = sheet.FindPropertyOffset(name, ShaderPropertySheet::kPropertyVector);
        // A missing property gives a vector of -99, which none of the tested values equals, so the
        // comparison fails instead of reading at a negative offset.
        return offset >= 0 ? sheet.GetValueAt<Vector4f>(offset) : Vector4f(-99, -99, -99, -99);
    }
}

TEST_F(BatchRendererTest, PerInstanceValuesReachTheDeviceOnceEachBeforeTheNextDraw)
{
    SheetCapturingDevice device;
    // Installed before the renderer is made, and the renderer lives in the inner block, so it is
    // destroyed before the fixture's device is put back at the end.
    SetGfxDevice(&device);
    {
        // Neither node may batch, so each Add draws at once and the hand-over can be checked right
        // after it.
        m_Queue.AddNode(MakeRecordingNode<0>(false));
        m_Queue.AddNode(MakeRecordingNode<0>(false));
        BatchRenderer renderer(m_Stats, m_Queue, true, false);
        Apply(renderer, m_Shader, m_Material);
        ApplyBuiltinInstanceProperty& values = renderer.GetPerInstanceProperties();
        values.SetVectorParam(61, Vector4f(1, 2, 3, 4));
        values.SetVectorParam(62, Vector4f(5, 6, 7, 8));
        // A second change of the same value before the draw replaces the first.
        values.SetVectorParam(61, Vector4f(9, 9, 9, 9));
        EXPECT_EQ(device.GetBuiltinParamValues().vectors[61], Vector4f(9, 9, 9, 9)) << "the device's table changes at once";
        device.ClearCalls();
        renderer.Add(BatchInstanceData{ 0, 0 });
        ASSERT_EQ(device.sheets.size(), 1u);
        // Three changes were made to two vectors, so the sheet holds two properties: the second
        // value for 61 took the place of the first.
        EXPECT_EQ(device.sheets[0]->GetPropertyCount(), 2);
        EXPECT_EQ(BuiltinVectorIn(*device.sheets[0], 61), Vector4f(9, 9, 9, 9));
        EXPECT_EQ(BuiltinVectorIn(*device.sheets[0], 62), Vector4f(5, 6, 7, 8));
        ASSERT_EQ(RecordedNodeDraws().size(), 1u);
        ASSERT_FALSE(device.GetCalls().empty());
        EXPECT_EQ(device.GetCalls()[0], "SetShaderPropertiesCopied(ptr)") << "handed over before the draw";
        // The call list was cleared before Add and its first entry is the hand-over. A count above
        // 0 at the moment the node's function ran therefore means the hand-over came first.
        EXPECT_GT(RecordedNodeDraws()[0].deviceCallCount, 0u);

        // Nothing queued: nothing handed over for the next draw.
        renderer.Add(BatchInstanceData{ 1, 0 });
        EXPECT_EQ(device.sheets.size(), 1u);
        // A built-in texture goes the same way.
        values.SetTexEnv(19, 4, TextureID(77));
        EXPECT_EQ(device.GetBuiltinParamValues().texEnvs[19].textureID.m_ID, 77u);
        // Hands the texture over without any draw, which makes the second sheet.
        values.Flush();
        EXPECT_EQ(device.sheets.size(), 2u);
        renderer.Flush();
    }
    // The local device is destroyed when the test ends, so it must not remain the current one for
    // the tear-down.
    SetGfxDevice(&m_Device);
}

namespace
{
    // A test mesh with a second, shorter sub-mesh after its first, or with none (undrawable).
    void SetPieceTestSubMeshes(batchtest::BatchTestMesh& mesh, bool drawable)
    {
        if (!drawable)
        {
            // The mesh and its buffers remain, but there is no sub-mesh left to draw.
            mesh.shared->m_SubMeshes.clear();
            return;
        }
        SubMesh second = mesh.shared->m_SubMeshes[0];
        // Three indices fewer make the range of the second sub-mesh differ from the first, so
        // drawing the wrong one is noticed.
        second.indexCount -= 3;
        mesh.shared->m_SubMeshes.push_back(second);
    }
}

// A long run of mesh nodes is drawn in pieces while the forward loop still
// walks it (kMeshRunPieceInstances); the device must see exactly the calls,
// matrices, built-in values and ranges of the run drawn whole, whatever
// static batches, custom properties, meshes, undrawable meshes and lengths
// the run has around the piece boundaries.
TEST_F(BatchRendererTest, AMeshRunDrawnInPiecesMakesTheDeviceCallsOfTheWholeRun)
{
    using batchtest::BatchTestMesh;
    // Meshes A and B have the same sizes but differ in index buffer and vertex layout, so a switch
    // between them has to show in the device calls.
    BatchTestMesh meshA(24, 36), meshB(24, 36, kPrimitiveTriangles, batchtest::kBatchPosNormalUV, batchtest::FakeIndexBuffer(1)), empty(24, 36);
    SetPieceTestSubMeshes(meshA, true);
    SetPieceTestSubMeshes(meshB, true);
    SetPieceTestSubMeshes(empty, false);
    // The queue's clean-up drops one reference of a node's sheet.
    ShaderPropertySheet* properties = new ShaderPropertySheet(kMemTempAlloc);
    properties->SetVector(Prismel::FastPropertyName("_PieceTint"), Vector4f(1, 2, 3, 4));

    typedef std::function<MeshRunNode(int)> Spec;
    // The pieces flag says whether the run is expected to be split when pieces are enabled; the
    // spec gives the node for each index.
    struct Case { const char* what; int count; bool dynamicBatching; bool pieces; Spec spec; };
    // With K at 128 and two instances kept, a run needs 130 queued instances before a piece can
    // go. As two stay behind, the rest is never a lone instance, which would be drawn by the
    // single function instead.
    constexpr int K = BatchRenderer::kMeshRunPieceInstances;
    auto node = [](int staticBatch, bool custom, int mesh) {
        MeshRunNode n;
        n.staticBatch = staticBatch;
        n.custom = custom;
        n.mesh = mesh;
        return n;
    };
    // Lengths 129 and 130 sit on either side of the threshold: the first stays whole, the second
    // becomes 128 and 2. The other cases put a change around index 128. The static batch in the
    // fifth covers nodes 116 to 140, so a cut at 128 would fall inside it. Custom properties on
    // nodes 0 to 135 keep the whole run together, although the nodes after them have none, whereas
    // custom nodes 127 to 161 do not prevent a split.
    const Case cases[] = {
        { "one short of a piece and its kept rest", K + 1, false, false, [&](int) { return node(0, false, 0); } },
        { "one piece and its kept rest", K + 2, false, true, [&](int) { return node(0, false, 0); } },
        { "a piece and a rest of three", K + 3, false, true, [&](int) { return node(0, false, 0); } },
        { "a long run", 6 * K, false, true, [&](int i) { return node(0, false, (i / 5) % 2); } },
        { "a static batch across the boundary", 3 * K, false, true, [&](int i) { return node(i >= K - 12 && i < K + 13 ? 3 : 0, false, 0); } },
        { "static batches back to back", 4 * K, false, true, [&](int i) { return node(i < K + 18 ? 1 : i < K + 38 ? 2 : 0, false, i % 2); } },
        { "the run ends in a static batch", 2 * K, false, false, [&](int i) { return node(i >= K - 7 ? 4 : 0, false, 0); } },
        { "custom properties from the start", 3 * K, false, false, [&](int i) { return node(0, i < K + 8, 0); } },
        { "custom properties in the middle", 3 * K, false, true, [&](int i) { return node(0, i >= K - 1 && i < K + 34, 0); } },
        { "undrawable meshes around the boundary", 2 * K + 6, false, true, [&](int i) { return node(0, false, i >= K - 3 && i < K + 4 ? 2 : 0); } },
        { "dynamic batching", 5 * K, true, false, [&](int i) { return node(0, false, (i / 7) % 2); } },
    };
    // The order matches the mesh numbers in the cases: 0 and 1 are drawable, 2 has no sub-meshes.
    const MeshRenderingData* records[] = { &meshA.rendering, &meshB.rendering, &empty.rendering };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<MeshRunNode> nodes;
        for (int i = 0; i < c.count; i++)
            nodes.push_back(c.spec(i));
        RecordedMeshRun runs[2];
        // The first drawing makes the device's dynamic buffers; then the run is drawn whole and in pieces.
        for (int run = 0; run < 3; run++)
        {
            // Runs 0 and 1 draw the run whole and run 2 in pieces. Run 0 is thrown away, so index
            // 0 of the results is the whole run and index 1 the run in pieces.
            const int pieces = run == 2 ? 1 : 0;
            BatchRenderer::SetMeshRunPieces(pieces != 0);
            RecordedMeshRun recorded = DrawMeshRun(nodes, records, properties, c.dynamicBatching);
            if (run > 0)
                runs[pieces] = recorded;
        }
        // The switch is static and outlives this test, so the default is restored before anything
        // is checked.
        BatchRenderer::SetMeshRunPieces(true);
        // Two empty recordings would compare as equal, so the reference must contain at least one
        // draw.
        EXPECT_GT(runs[0].draws, 0u);
        if (c.dynamicBatching)
        {
            // The dynamic buffers move on between runs, so only the batching is compared: never split.
            EXPECT_EQ(runs[1].batchedCalls, 1u);
            EXPECT_EQ(runs[1].draws, runs[0].draws);
            continue;
        }
        EXPECT_EQ(runs[0].batchedCalls, 1u);
        // Compares two truth values, since the exact number of pieces is not fixed here; the count
        // is printed on failure.
        EXPECT_EQ(runs[1].batchedCalls > 1u, c.pieces) << runs[1].batchedCalls << " batched calls";
        ExpectSameDeviceWork(runs[1], runs[0]);
    }
    // Gives up the test's own reference; those of the nodes already went with the clean-up of each
    // drawing.
    properties->Release();
}

// The mesh function's walk draws the next node of the run's mesh through a
// shortcut (the buffers the run last extracted, the kept range, no item
// read); with it and through the general walk the device must see the same
// calls, matrices, built-in values and ranges, and each node's own function
// the same draws, whatever records, sub-meshes, batches, properties, scales
// and other kinds of node a run mixes, handed over by the batch renderer or
// straight to the mesh function.
TEST_F(BatchRendererTest, TheMeshRunShortcutMakesTheDeviceCallsOfTheGeneralWalk)
{
    using batchtest::BatchTestMesh;
    BatchTestMesh meshA(24, 36), meshB(24, 36, kPrimitiveTriangles, batchtest::kBatchPosNormalUV, batchtest::FakeIndexBuffer(1)), empty(24, 36);
    SetPieceTestSubMeshes(meshA, true);
    SetPieceTestSubMeshes(meshB, true);
    SetPieceTestSubMeshes(empty, false);
    // Records of mesh A's data with other buffers: another index buffer, and none that can be extracted.
    MeshBuffers otherBuffers = meshA.buffers, noStreams = meshA.buffers;
    otherBuffers.indexBuffer = batchtest::FakeIndexBuffer(1);
    noStreams.vertexStreamCount = 0;
    // The last record has the same data and the same buffers as mesh A's own and differs only in
    // its address.
    const MeshRenderingData otherRecord(meshA.shared, &otherBuffers), noStreamsRecord(meshA.shared, &noStreams), secondRecord(meshA.shared, &meshA.buffers);
    // These name the positions in the record array below and must be kept in the same order.
    enum { kA, kB, kEmpty, kOther, kNoStreams, kSecond };
    const MeshRenderingData* records[] = { &meshA.rendering, &meshB.rendering, &empty.rendering, &otherRecord, &noStreamsRecord, &secondRecord };
    ShaderPropertySheet* properties = new ShaderPropertySheet(kMemTempAlloc);
    properties->SetVector(Prismel::FastPropertyName("_RunTint"), Vector4f(4, 3, 2, 1));

    // Every node of the first sub-mesh unless the case says otherwise.
    typedef std::function<void(int, MeshRunNode&)> Spec;
    struct Case { const char* what; int count; bool dynamicBatching; Spec spec; };
    constexpr int K = BatchRenderer::kMeshRunPieceInstances;
    // The patterns switch between nodes that may follow the shortcut and nodes that may not, and
    // back again. "Two meshes by turns" gives nodes 0 to 2 mesh A and 3 to 5 mesh B; the other
    // index buffer is used by nodes 2 and 3 of every six. The long run has 389 nodes and changes
    // mesh every 50, so its changes do not fall together with the piece boundaries at multiples of
    // 128.
    const Case cases[] = {
        { "one mesh", 40, false, [](int, MeshRunNode&) {} },
        { "every third node the second sub-mesh", 40, false, [](int, MeshRunNode& n) { n.subset = -1; } },
        { "sub-mesh indices past the end and negative", 40, false, [](int i, MeshRunNode& n) { n.subset = i % 4 == 1 ? 7 : i % 4 == 2 ? -3 : 0; } },
        { "two meshes by turns", 40, false, [](int i, MeshRunNode& n) { n.mesh = (i / 3) % 2 != 0 ? kB : kA; } },
        { "the mesh's data with another index buffer", 40, false, [](int i, MeshRunNode& n) { n.mesh = (i / 2) % 3 == 1 ? kOther : kA; } },
        { "the mesh's data with streams that cannot be extracted", 40, false, [](int i, MeshRunNode& n) { n.mesh = (i / 3) % 3 == 1 ? kNoStreams : kA; } },
        { "two records of the same buffers by turns", 40, false, [](int i, MeshRunNode& n) { n.mesh = i % 2 != 0 ? kSecond : kA; } },
        { "a static batch in the run", 40, false, [](int i, MeshRunNode& n) { n.staticBatch = i >= 10 && i < 20 ? 5 : 0; } },
        { "custom properties now and then", 40, false, [](int i, MeshRunNode& n) { n.custom = i % 5 == 1; } },
        { "meshes without sub-meshes between", 40, false, [](int i, MeshRunNode& n) { n.mesh = i % 7 == 3 ? kEmpty : kA; } },
        { "nodes of their own function between", 40, false, [](int i, MeshRunNode& n) {
              // Hits nodes 4, 13, 22 and 31. They are drawn by a recording function, so their
              // draws are compared through ownDraws.
              if (i % 9 == 4)
                  n.kind = MeshRunNode::kOwnFunction;
          } },
        { "skinned nodes between", 40, false, [](int i, MeshRunNode& n) {
              // Hits nodes 2, 8, 14 and so on, which keep the mesh draw functions and differ only
              // in renderer type.
              if (i % 6 == 2)
                  n.kind = MeshRunNode::kSkinnedType;
          } },
        { "intermediate nodes between", 40, false, [](int i, MeshRunNode& n) {
              if (i % 4 == 1)
                  n.kind = MeshRunNode::kIntermediateType;
          } },
        { "odd negative scale now and then", 40, false, [](int i, MeshRunNode& n) { n.transformType = i % 3 == 1 ? kOddNegativeScaleTransform : kNoScaleTransform; } },
        { "a long run drawn in pieces", 3 * K + 5, false, [](int i, MeshRunNode& n) { n.mesh = (i / 50) % 2 != 0 ? kB : kA; } },
        { "dynamic batching after single draws", 40, true, [](int i, MeshRunNode& n) { n.transformType = i == 1 ? kOddNegativeScaleTransform : kNoScaleTransform; } },
    };
    for (const Case& c : cases)
    {
        // The batch renderer ends a run where the callbacks change, so it hides some mixtures from
        // the mesh function; the direct form gives it the same nodes as one unbroken run.
        for (const bool direct : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.what << (direct ? ", straight to the mesh function" : ", through the batch renderer"));
            std::vector<MeshRunNode> nodes(size_t(c.count));
            for (int i = 0; i < c.count; i++)
            {
                // Replaces the default of -1 before the case's function runs, so a case gets the
                // pattern with second sub-meshes only by setting -1 itself.
                nodes[size_t(i)].subset = 0;
                c.spec(i, nodes[size_t(i)]);
            }
            RecordedMeshRun runs[2];
            // The first drawing makes the device's dynamic buffers; then without and with the shortcut.
            for (int run = 0; run < 3; run++)
            {
                // Index 0 holds the general walk and index 1 the shortcut, both taken after the
                // warm-up drawing, which is not kept.
                const int shortcut = run == 2 ? 1 : 0;
                SetMeshRunShortcut(shortcut != 0);
                RecordedMeshRun recorded = DrawMeshRun(nodes, records, properties, c.dynamicBatching, direct);
                if (run > 0)
                    runs[shortcut] = recorded;
            }
            // Turned on again before the checks, as the switch applies beyond this test.
            SetMeshRunShortcut(true);
            EXPECT_GT(runs[0].draws, 0u);
            if (c.dynamicBatching)
            {
                // The dynamic buffers move on between drawings: the same draws, batched alike.
                EXPECT_EQ(runs[1].draws, runs[0].draws);
                // Only the number of calls is compared, since their arguments may differ with the
                // position in the dynamic buffers.
                EXPECT_EQ(runs[1].calls.size(), runs[0].calls.size());
                EXPECT_EQ(runs[1].batchedCalls, runs[0].batchedCalls);
                continue;
            }
            ExpectSameDeviceWork(runs[1], runs[0]);
        }
    }
    properties->Release();
}
