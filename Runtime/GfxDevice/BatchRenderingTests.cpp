// RenderMultipleMeshes on the recording null device: which runs of items
// become one static draw, one dynamic batch or single draws through their
// callbacks, at the limits (49152 static indices, 300 vertices and 900
// vertex-channels per mesh), with odd-negative scale, widened channel masks,
// tessellation and quads, and that batched meshes are released again.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/BatchRenderingTestSupport.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"

namespace
{
    using batchtest::BatchTestMesh;
    using batchtest::kBatchPosNormalUV;
    GfxBuffer* const kIndexBufferA = batchtest::FakeIndexBuffer(0);
    GfxBuffer* const kIndexBufferB = batchtest::FakeIndexBuffer(1);

    // The render callback is a plain function without user data, so it records through this shared
    // list. SetUp empties it, because it outlives each fixture.
    std::vector<uint32_t>& SingleDraws()
    {
        static std::vector<uint32_t> s_Draws;
        return s_Draws;
    }

    // Being different from DrawMeshRawFromNodeQueue, this callback sends single draws down the
    // walk's general callback branch, where the node index shows which items were not batched.
    void RecordSingleDraw(const RenderNodeQueue&, uint32_t nodeIndex, const ChannelAssigns&, int)
    {
        SingleDraws().push_back(nodeIndex);
    }

    struct BatchRendering : public ::testing::Test
    {
        void SetUp() override
        {
            SetGfxDevice(&device);
            SingleDraws().clear();
            channels.Bind(kShaderChannelVertex, 0);
            channels.Bind(kShaderChannelNormal, 1);
            channels.Bind(kShaderChannelTexCoord0, 2);
            device.BeginFrameStats();
        }
        void TearDown() override { SetGfxDevice(nullptr); }

        // Places each node at x equal to its index in the queue, so a test can tell from the world
        // matrix which node was set last. The node keeps the address of the mesh's rendering data,
        // so the mesh must outlive the Render call. Clearing items does not clear the queue, and
        // node indices keep rising.
        void Add(const BatchTestMesh& mesh, uint32_t staticBatch = 0, int transformType = 0)
        {
            RenderNode node;
            node.sharedData.flags.SetRendererType(kRendererMesh);
            node.rendererData = const_cast<MeshRenderingData*>(&mesh.rendering);
            node.staticBatchIndex = static_cast<int32_t>(staticBatch);
            node.sharedData.transformInfo.transformType = transformType;
            node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(static_cast<float>(queue.GetNodeCount()), 0, 0));
            node.renderCallback = &RecordSingleDraw;
            RenderMultipleItem item = { queue.AddNode(node), 0 };
            items.push_back(item);
        }
        void Render()
        {
            RenderMultipleData data;
            data.items = items.data();
            data.count = static_cast<uint32_t>(items.size());
            RenderMultipleMeshes(queue, data, channels);
        }
        // A running total for the device, zero until a dynamic buffer exists. Tests that render
        // several times must allow for earlier draws.
        int DynamicDraws() { return device.GetDynamicVBOIfCreated() != nullptr ? device.GetDynamicVBOIfCreated()->GetDrawCount() : 0; }

        GfxDeviceNull device;
        RenderNodeQueue queue;
        std::vector<RenderMultipleItem> items;
        ChannelAssigns channels;
    };
}

TEST(BatchRenderingMask, ColourAndTextureCoordinatesAreWidenedToOneRange)
{
    const uint32_t tc0 = 1u << kShaderChannelTexCoord0, tc1 = 1u << kShaderChannelTexCoord1, tc2 = 1u << kShaderChannelTexCoord2;
    // The pass reads coordinates 0 and 2; coordinate 1 lies between them and is added, while the
    // position bit stays as it is.
    EXPECT_EQ(WidenBatchChannelMask(1u | tc0 | tc2), 1u | tc0 | tc1 | tc2);
    EXPECT_EQ(WidenBatchChannelMask(1u | 2u | 0x80u), 1u | 2u | 0x80u);   // nothing varying
    EXPECT_EQ(WidenBatchChannelMask(0x04u | 0x40u), 0x7Cu);
}

TEST_F(BatchRendering, StaticBatchItemsUpToTheIndexLimitAreOneDraw)
{
    // The first mesh has 30000 indices. A second with 19152 reaches 49152 exactly and joins it;
    // one more index makes 49153 and splits the pair.
    struct Case { uint32_t second; int draws; };
    for (const Case& c : { Case{ 49152 - 30000, 1 }, Case{ 49152 - 30000 + 1, 2 } })
    {
        BatchTestMesh a(100, 30000), b(100, c.second);
        items.clear();
        Add(a, 7);
        Add(b, 7);
        device.ClearCalls();
        const int before = device.GetDrawCount();
        Render();
        EXPECT_EQ(device.GetDrawCount() - before, c.draws) << c.second;
    }
    // Even the split items are drawn as static batches of one, so no callback runs. Over both
    // cases that makes 1 + 2 batches holding 2 + 2 items.
    EXPECT_TRUE(SingleDraws().empty());
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().staticBatches, 3);
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().staticBatchedCalls, 4);
}

TEST_F(BatchRendering, StaticBatchesSplitOnAnotherIndexBufferOrBatch)
{
    BatchTestMesh a(10, 30), b(10, 30, kPrimitiveTriangles, kBatchPosNormalUV, kIndexBufferB);
    Add(a, 1);
    Add(a, 1);
    Add(b, 1);
    Add(a, 2);
    Render();
    // The first two items share a draw, the third leaves it for its index buffer and the fourth
    // for its batch number. The four ranges show that no item was lost.
    EXPECT_EQ(device.GetDrawCount(), 3);
    ASSERT_EQ(device.GetDrawRanges().size(), 4u);
}

TEST_F(BatchRendering, SmallMeshesAreDynamicallyBatchedAndReleasedAgain)
{
    BatchTestMesh a(24, 36), b(24, 36);
    Add(a);
    Add(b);
    Add(a);
    Render();
    EXPECT_EQ(DynamicDraws(), 1);
    EXPECT_EQ(device.GetDrawCount(), 1) << "the one batched draw, from the dynamic buffer";
    EXPECT_TRUE(SingleDraws().empty());
    const DynamicVBO::ChunkRecord& record = device.GetDynamicVBOIfCreated()->GetChunkRecords().back();
    // Three meshes of 24 vertices and 36 indices give 72 and 108.
    EXPECT_EQ(record.actualVertices, 72u);
    EXPECT_EQ(record.actualIndices, 108u);
    // Mesh a is in the batch twice and so was referenced twice; a count of 1 shows that both
    // references were given back and only the test mesh's own remains.
    EXPECT_EQ(a.shared->GetRefCount(), 1);
    EXPECT_EQ(b.shared->GetRefCount(), 1);
    const GfxDeviceStats::DrawStats& stats = device.GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.dynamicBatches, 1);
    EXPECT_EQ(stats.dynamicBatchedCalls, 3);
}

TEST_F(BatchRendering, MeshesOverThePerMeshLimitsAreDrawnAlone)
{
    // 301 vertices; 226 vertices with four channels (904 vertex-channels).
    BatchTestMesh big(301, 30), small(20, 30);
    Add(big);
    Add(big);
    Render();
    // 301 vertices exceed the vertex limit, so neither item can start a batch and both reach the
    // callback in order.
    EXPECT_EQ(SingleDraws(), (std::vector<uint32_t>{ 0, 1 }));

    SingleDraws().clear();
    items.clear();
    // The fourth channel has to be bound in the pass, because the limit counts what the pass reads
    // and not what the mesh contains.
    channels.Bind(kShaderChannelTangent, 3);
    const uint32_t four = kBatchPosNormalUV | (1u << kShaderChannelTangent);
    BatchTestMesh wide(226, 30, kPrimitiveTriangles, four), fits(225, 30, kPrimitiveTriangles, four);
    Add(wide);
    Add(wide);
    Render();
    EXPECT_EQ(SingleDraws().size(), 2u);
    // The two wide items are still in the list and are drawn singly again. Only the pair with 225
    // * 4 = 900 vertex-channels forms a batch, which makes the total one.
    Add(fits);
    Add(fits);
    Render();
    EXPECT_EQ(DynamicDraws(), 1);
}

TEST_F(BatchRendering, AnOddNegativeScaleItemBetweenTwoLeavesThreeSingleDraws)
{
    BatchTestMesh mesh(10, 30);
    Add(mesh);
    Add(mesh, 0, kOddNegativeScaleTransform);
    Add(mesh);
    Render();
    // The middle item can neither join the first nor start a run of its own. That leaves the outer
    // two as runs of one, which are also drawn singly.
    EXPECT_EQ(SingleDraws(), (std::vector<uint32_t>{ 0, 1, 2 }));
    EXPECT_EQ(DynamicDraws(), 0);
    // Single draws set the node's matrix first.
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 3), 2.0f);
}

TEST_F(BatchRendering, StripsOfFourAndFiveIndicesBatchIntoTwelve)
{
    BatchTestMesh four(4, 4, kPrimitiveTriangleStrip), five(5, 5, kPrimitiveTriangleStrip);
    Add(four);
    Add(five);
    Render();
    ASSERT_EQ(DynamicDraws(), 1);
    const DynamicVBO::ChunkRecord& record = device.GetDynamicVBOIfCreated()->GetChunkRecords().back();
    EXPECT_EQ(record.actualIndices, 12u);
    // The reserved size is an upper bound: 4 + 1 for the first strip and 5 + 3 for the second make
    // 13, of which 12 are written.
    EXPECT_EQ(record.maxIndices, 5u + 5 + 3);
}

TEST_F(BatchRendering, AWidenedMaskComparesTheTextureCoordinatesInBetween)
{
    ChannelAssigns pass;
    pass.Bind(kShaderChannelVertex, 0);
    pass.Bind(kShaderChannelTexCoord0, 1);
    pass.Bind(kShaderChannelTexCoord2, 2);
    channels = pass;
    const uint32_t uv012 = 1u | (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1) | (1u << kShaderChannelTexCoord2);
    VertexChannelsLayout otherUV1 = VertexLayouts::kVertexChannelsDefault;
    // The pass does not read coordinate 1, but widening adds it to the batch's vertex. Both meshes
    // have the same channels, so this differing format is the only thing that can separate them.
    otherUV1.channels[kShaderChannelTexCoord1] = VertexChannelsLayout::Channel(kChannelFormatFloat, 4);
    BatchTestMesh a(10, 30, kPrimitiveTriangles, uv012), b(10, 30, kPrimitiveTriangles, uv012, kIndexBufferA, otherUV1);
    Add(a);
    Add(b);
    Render();
    // Texture coordinate 1 differs: no batch of one, two single draws.
    EXPECT_EQ(SingleDraws().size(), 2u);
    items.clear();
    SingleDraws().clear();
    Add(a);
    Add(a);
    Render();
    // The same mesh twice has equal formats and does batch. The total of one also confirms that
    // the earlier pair produced no dynamic draw.
    EXPECT_EQ(DynamicDraws(), 1);
}

TEST_F(BatchRendering, StaticStripsAreDrawnAsTriangleListsUnderTessellationAndQuadsAlways)
{
    // Carries only a stage type, which is enough for the device to report the hull stage as
    // active.
    class StageProgram : public GpuProgram
    {
    public:
        explicit StageProgram(int type) { m_ImplType = type; }
    } hull(kShaderHull);
    BatchTestMesh strip(10, 12, kPrimitiveTriangleStrip), quads(8, 8, kPrimitiveQuads);
    Add(strip, 3);
    Render();
    ASSERT_EQ(device.GetDrawRanges().size(), 1u);
    EXPECT_EQ(device.GetDrawRanges()[0].topology, kPrimitiveTriangleStrip);

    GpuProgram* programs[kShaderTypeCount] = {};
    programs[kShaderHull] = &hull;
    const GpuProgramParameters* params[kShaderTypeCount] = {};
    const uint8_t* values[kShaderTypeCount] = {};
    device.SetShadersThreadable(programs, params, values);
    Render();
    ASSERT_EQ(device.GetDrawRanges().size(), 2u);
    EXPECT_EQ(device.GetDrawRanges()[1].topology, kPrimitiveTriangles);
    // The test mesh gives its triangle-list form a start of 1000 and 6 indices, unlike the strip's
    // 12, so these values prove that the other form was chosen. The recorded ranges add up over
    // both renders, hence index 1.
    EXPECT_EQ(device.GetDrawRanges()[1].firstIndexByte, 1000u);
    EXPECT_EQ(device.GetDrawRanges()[1].indexCount, 6u);

    // With the hull stage removed, a triangle topology can only come from the quads themselves and
    // not from tessellation.
    programs[kShaderHull] = nullptr;
    device.SetShadersThreadable(programs, params, values);
    items.clear();
    Add(quads, 4);
    Render();
    EXPECT_EQ(device.GetDrawRanges().back().topology, kPrimitiveTriangles);
}

TEST_F(BatchRendering, ItemsWithoutMeshOrBuffersAreSkipped)
{
    BatchTestMesh mesh(10, 30);
    Add(mesh);
    RenderNode empty;
    empty.sharedData.flags.SetRendererType(kRendererSprite);   // a renderer type without mesh
    // The pointer is valid on purpose: the renderer type alone must keep the walk from treating it
    // as mesh data, and the node's callback must not run either.
    empty.rendererData = &mesh.rendering;
    empty.renderCallback = &RecordSingleDraw;
    items.push_back(RenderMultipleItem{ queue.AddNode(empty), 0 });
    Render();
    EXPECT_EQ(SingleDraws(), (std::vector<uint32_t>{ 0 }));
}

TEST_F(BatchRendering, ADynamicBatchStopsAtItsVertexAndIndexLimits)
{
    // 888 * 36 is 31968 and one more mesh makes 32004; 218 * 300 is 65400 and one more makes
    // 65700. With three channels, 300 vertices also just meet the limit of 900 vertex-channels per
    // mesh.
    struct Case { uint32_t vertices, indices, meshes; int batches; };
    // 888 meshes of 36 indices fit 32000; 218 meshes of 300 vertices fit 65535.
    const Case cases[] = { { 24, 36, 888, 1 }, { 24, 36, 889, 2 }, { 300, 3, 218, 1 }, { 300, 3, 219, 2 } };
    for (const Case& c : cases)
    {
        BatchTestMesh mesh(c.vertices, c.indices);
        items.clear();
        // The device and its count live on through all cases, so each case measures only its own
        // increase.
        const int before = DynamicDraws();
        for (uint32_t i = 0; i < c.meshes; i++)
            Add(mesh);
        Render();
        // A last batch of one item is drawn alone.
        EXPECT_EQ(DynamicDraws() - before + static_cast<int>(SingleDraws().size()), c.batches) << c.meshes;
        SingleDraws().clear();
    }
}

TEST_F(BatchRendering, AFirstItemOf32000IndicesIsNeverDynamicallyBatched)
{
    BatchTestMesh many(10, 32000), fewer(10, 31999);
    // At exactly 32000 indices the first item fails the strict test for starting a batch and is
    // drawn before the second is considered. The second could start one, but nothing follows it.
    Add(many);
    Add(fewer);
    Render();
    EXPECT_EQ(SingleDraws(), (std::vector<uint32_t>{ 0, 1 }));   // the second alone: 31999 + 31999 is too many
    EXPECT_EQ(DynamicDraws(), 0);
}
