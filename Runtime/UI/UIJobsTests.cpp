// The canvas job chain end to end on the canary device: block splitting,
// records per sub-mesh, the canvas alpha byte, buffer reuse, the vertices
// and indices the geometry job writes, and that every vertex-data
// reference lent to a build comes back (the fixture checks the counts and
// the canaries after every test).
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/UI/UITestSupport.h"
#include "Testing/LogCapture.h"

using namespace UI;
using namespace UITest;

namespace
{

    // Builds the instruction lists for the tests below. An instruction holds a reference on its
    // mesh's vertex data, so a test that fills a list ends with ReleaseAll; without it the
    // fixture's reference count check after the test would fail.
    class CanvasJobsTest : public UIFixture
    {
    protected:
        // One instruction per rectangle, each a one-quad mesh of its own.
        dynamic_array<UIInstruction> Images(const std::vector<Rectf>& rects, const std::vector<Material*>& materials,
                                            ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255))
        {
            dynamic_array<UIInstruction> instructions(kMemTempAlloc);
            for (size_t i = 0; i < rects.size(); i++)
            {
                // The false flag makes one mesh without a sub-mesh per quad, so each rectangle
                // yields a single record of 4 vertices and 6 indices.
                const QuadMesh& mesh = Keep(MakeQuads({rects[i]}, false, color));
                instructions.emplace_back();
                // Materials are dealt out in turn and wrap around, so a list of one serves every
                // rectangle. The list must not be empty, as its size is the divisor.
                FillInstruction(instructions.back(), mesh, {materials[i % materials.size()]}, RectBounds(rects[i]));
            }
            return instructions;
        }
    };
}

TEST(CanvasJobs, InstructionsSplitIntoBlocksOfAtLeast1024PerWorker)
{
    // 3000 on 3 workers gives three blocks of 1000, while 500 stays whole. Zero workers still give
    // one block, because the scheduling thread has to do the work. 100000 on 20 workers stops at
    // kMaxSplitJobs, 16 blocks of 100000 / 16 = 6250. No instructions give no block.
    struct Case { int instructions, workers; std::vector<int> sizes; } cases[] = {
        {3000, 3, {1000, 1000, 1000}}, {500, 3, {500}}, {3000, 0, {3000}}, {100000, 20, std::vector<int>(16, 6250)}, {0, 3, {}}};
    for (const Case& c : cases)
    {
        BlockRange blocks[kMaxSplitJobs];
        const int count = ConfigureSplitBlocks(blocks, c.instructions, c.workers);
        // Has to be fatal: the loop below indexes the expected sizes by the returned count.
        ASSERT_EQ(count, int(c.sizes.size())) << c.instructions << " on " << c.workers;
        int start = 0;
        for (int b = 0; b < count; b++)
        {
            // Blocks must join without gap or overlap, or an instruction would be skipped or split
            // twice.
            EXPECT_EQ(blocks[b].startIndex, start);
            EXPECT_EQ(blocks[b].rangeSize, c.sizes[b]);
            start += blocks[b].rangeSize;
        }
    }
    // This player's job queue has no workers: one block, whatever the size.
    BlockRange blocks[kMaxSplitJobs];
    EXPECT_EQ(ConfigureSplitBlocks(blocks, 3000), 1);
}

TEST(CanvasJobs, TheCanvasAlphaByteRoundsHalfAwayFromZeroAndSaturates)
{
    // 0.5 * 255 = 127.5 goes up to 128, 0.001 * 255 = 0.255 goes down to 0 and 0.003 * 255 = 0.765
    // goes up to 1. Infinities saturate like other values out of range, and NaN becomes 0.
    struct Case { float alpha; int expected; } cases[] = {{0.5F, 128}, {1, 255}, {0, 0}, {0.001F, 0}, {0.003F, 1}, {-0.5F, 0},
                                                          {2, 255}, {NAN, 0}, {INFINITY, 255}, {-INFINITY, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CanvasAlphaToByte(c.alpha), c.expected) << c.alpha;
}

TEST_F(CanvasJobsTest, AnInstructionWithThreeMaterialsYieldsThreeRecordsInSubMeshOrder)
{
    // With true each quad gets a sub-mesh of its own, so this mesh has three, one for each
    // material.
    const QuadMesh& mesh = Keep(MakeQuads({Rectf(0, 0, 10, 10), Rectf(20, 0, 10, 10), Rectf(40, 0, 10, 10)}, true));
    std::vector<Material*> materials = {NewMaterial(), NewMaterial(), NewMaterial()};
    dynamic_array<UIInstruction> instructions(kMemTempAlloc);
    instructions.emplace_back();
    FillInstruction(instructions[0], mesh, materials, RectBounds(Rectf(0, 0, 50, 10)));
    ASSERT_EQ(instructions[0].materialCount, 3);

    UIBuildData build = {};
    // The split writes its records straight into this array, so it needs the full
    // kRecordsPerInstruction slots for the one instruction and must outlive the job.
    std::vector<RenderableUIInstruction> records(kRecordsPerInstruction);
    build.splitRecords = records.data();
    SplitJobData split = {};
    split.blockCount = ConfigureSplitBlocks(split.blocks, 1);
    split.build = &build;
    split.instructions = instructions.data();
    split.rejectEmpty = true;
    for (int k = 0; k < 3; k++)
        mesh.data->AddRef(); // what scheduling lends
    // Run alone, without the combine, sort or geometry steps. All three records are kept, so the
    // split returns none of the lent references and the loop below gives them back in place of the
    // geometry job.
    SplitInstructionsJob(&split, 0);
    ASSERT_EQ(split.blockRecordCount[0], 3);
    EXPECT_EQ(split.blockVertices[0], 12);
    EXPECT_EQ(split.blockIndices[0], 18);
    for (int k = 0; k < 3; k++)
    {
        EXPECT_EQ(records[k].material, PPtr<Material>(materials[k]));
        // Each quad has four vertices, so the sub-meshes begin at 0, 4 and 8.
        EXPECT_EQ(records[k].subMesh.firstVertex, uint32_t(4 * k));
        EXPECT_EQ(records[k].index, k);
        mesh.data->Release(kMemVertexData);
    }
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, TwoImagesLandInTheBuffersTransformedColouredAndIndexedFromTheirSubBatch)
{
    Material* material = NewMaterial();
    dynamic_array<UIInstruction> instructions = Images({Rectf(0, 0, 10, 20), Rectf(30, 0, 10, 10)}, {material}, ColorRGBA32(200, 100, 50, 255));
    Matrix4x4f moved = Matrix4x4f::identity;
    // Row 0, column 3 is the x translation: the second image moves from x = 30..40 to 130..140.
    moved.Get(0, 3) = 100;
    DoSyncTransform(instructions[1], moved);
    // Comes after the transform so that the rectangle takes in the shift; the batch bounds checked
    // below reach x = 140.
    DoSyncWorldRect(instructions[1]);
    DoSyncColor(instructions[1], ColorRGBAf(1, 0.5F, 1, 1));
    Schedule(instructions, 0.5F);

    // Both images share a material and merge into one sub-batch: 2 * 4 vertices and 2 * 6 indices.
    ASSERT_EQ(m_Batches.batches.size(), 1u);
    ASSERT_EQ(m_Batches.batches[0].subBatchCount, 1);
    EXPECT_EQ(m_Batches.subBatches[0].range.vertexCount, 8u);
    EXPECT_EQ(m_Batches.subBatches[0].range.indexCount, 12u);
    EXPECT_EQ(m_Batches.bounds.m_Min, Vector3f(0, 0, 0));
    // The union of both images: x comes from the moved second one, y = 20 from the taller first
    // one.
    EXPECT_EQ(m_Batches.bounds.m_Max, Vector3f(140, 20, 0));
    const UIVertex* v = Vertices();
    EXPECT_EQ(v[2].position, Vector3f(10, 20, 0));
    EXPECT_EQ(v[4].position, Vector3f(130, 0, 0));
    EXPECT_EQ(v[0].normal, Vector3f(0, 0, -1)) << "absent normals take the default";
    EXPECT_EQ(v[0].tangent, Vector4f(1, 0, 0, -1));
    EXPECT_EQ(v[2].uv0, Vector2f(1, 1));
    // Canvas alpha 0.5 is the byte 128.
    EXPECT_EQ(v[0].color, ColorRGBA32(200, 100, 50, 128));
    // Only this image has the green tint of 0.5, so 100 becomes 50. The alpha of 128 is the
    // canvas's, as for the first image.
    EXPECT_EQ(v[4].color, ColorRGBA32(200, 50, 50, 128));
    const uint16_t* i = Indices();
    // The second quad's own indices are the same as the first's; they are raised by the 4 vertices
    // already written to the sub-batch.
    const uint16_t expected[12] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(i[k], expected[k]) << k;
    // Position 12, normal 12, colour 4, two texture coordinates of 8 and tangent 16 bytes make 60.
    // Reading the buffer as UIVertex relies on this.
    EXPECT_EQ(m_Batches.vertexStride, 60);
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, VertexColoursAreConvertedToLinearBeforeTheyAreTinted)
{
    // The source colour in linear space times the instruction's (linear) colour, then rounded.
    const float source = 200 / 255.0F;
    ColorRGBA32 expectedLinear(ColorRGBAf(GammaToLinearSpace(source) * GammaToLinearSpace(0.5F), 0, 0, 1));
    QuadMesh mesh = Keep(MakeQuads({Rectf(0, 0, 1, 1)}, false, ColorRGBA32(200, 0, 0, 255)));
    // TransformGeometry is called directly, so no reference is lent and the record only needs the
    // fields the writes use. The final 0 in the calls is the running vertex position.
    TransformGeometryInstruction g = {};
    g.vertexData = mesh.data;
    g.vertexCount = 4;
    g.indexCount = 6;
    g.transform = Matrix4x4f::identity;
    // The tint is given in linear space already; the linear flag converts the vertex colour only.
    g.color = ColorRGBAf(GammaToLinearSpace(0.5F), 1, 1, 1);
    std::vector<UIVertex> out(4);
    std::vector<uint16_t> indices(6);
    TransformGeometry(g, true, reinterpret_cast<uint8_t*>(out.data()), indices.data(), 0);
    EXPECT_EQ(out[0].color, expectedLinear);
    g.color = ColorRGBAf(0.5F, 1, 1, 1);
    // Without the flag nothing is converted: 200 * 0.5 gives 100.
    TransformGeometry(g, false, reinterpret_cast<uint8_t*>(out.data()), indices.data(), 0);
    EXPECT_EQ(out[0].color, ColorRGBA32(ColorRGBAf(source * 0.5F, 0, 0, 1)));
    // Untinted bytes pass through; absent channels take their defaults.
    g.color = ColorRGBAf(1, 1, 1, 1);
    TransformGeometry(g, false, reinterpret_cast<uint8_t*>(out.data()), indices.data(), 0);
    EXPECT_EQ(out[3].color, ColorRGBA32(200, 0, 0, 255));
    EXPECT_EQ(out[3].uv1, Vector2f(0, 0));
    EXPECT_EQ(out[3].normal, Vector3f(0, 0, -1));
    // A white tint does not skip the conversion: in linear mode the stored bytes still change.
    TransformGeometry(g, true, reinterpret_cast<uint8_t*>(out.data()), indices.data(), 0);
    EXPECT_EQ(out[3].color, ColorRGBA32(ColorRGBAf(GammaToLinearSpace(source), 0, 0, 1)));
}

TEST_F(CanvasJobsTest, RecordsThatCannotDrawAreDroppedAndGiveTheirReferencesBack)
{
    Material* material = NewMaterial();
    Material* destroyed = NewMaterial();
    dynamic_array<UIInstruction> instructions =
        Images({Rectf(0, 0, 10, 10), Rectf(20, 0, 10, 10), Rectf(40, 0, 10, 10), Rectf(60, 0, 10, 10), Rectf(80, 0, 0, 10),
                Rectf(100, 0, 10, 10), Rectf(120, 0, 10, 10)},
               {material});
    // Each record from here on fails for one reason of its own, so a missing check would show as
    // four extra vertices.
    instructions[1].cull = true;
    instructions[2].inheritedAlpha = 0;
    instructions[3].color.a = 0;
    // [4] has no width and the canvas rejects empty rectangles.
    instructions[5].materials[0] = PPtr<Material>(destroyed);
    // Takes the doomed material off the fixture's list before it is destroyed. This works because
    // it was the last one created.
    m_Materials.pop_back();
    DestroySingleObject(destroyed);
    // [6] names vertices outside its own range: never read.
    instructions[6].subMeshes[0].vertexCount = 2;
    // [7] has a rectangle that is not a number, on a world canvas that accepts empty ones.
    const QuadMesh& nanMesh = Keep(MakeQuads({Rectf(0, 0, 1, 1)}, false));
    instructions.emplace_back();
    FillInstruction(instructions.back(), nanMesh, {material}, RectBounds(Rectf(0, 0, 1, 1)));
    // (Transforming bounds drops NaN corners, so only a damaged record holds one.)
    instructions.back().canvasBounds.m_Min.x = NAN;
    instructions.back().canvasRect = VectorizedBox::FromBounds(instructions.back().canvasBounds);
    // False accepts empty rectangles, so [0] and [4] draw, 4 + 4 vertices. The second build below
    // uses the same instructions with empties rejected, which leaves [0].
    Schedule(instructions, 1, false);
    EXPECT_EQ(m_Batches.usedSubBatches, 1);
    EXPECT_EQ(m_Batches.subBatches[0].range.vertexCount, 8u) << "the empty image draws on a world canvas, the NaN one does not";
    Schedule(instructions);
    ASSERT_EQ(m_Batches.usedSubBatches, 1);
    EXPECT_EQ(m_Batches.subBatches[0].range.vertexCount, 4u) << "only the first image draws";
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, ReferencesComeBackAfterEveryBuildAndBuffersLargeEnoughAreKept)
{
    std::vector<Material*> materials = {NewMaterial(), NewMaterial(), NewMaterial()};
    const QuadMesh& shared = Keep(MakeQuads({Rectf(0, 0, 10, 10), Rectf(20, 0, 10, 10), Rectf(40, 0, 10, 10)}, true));
    dynamic_array<UIInstruction> instructions(kMemTempAlloc);
    for (int i = 0; i < 4; i++)
    {
        instructions.emplace_back();
        FillInstruction(instructions.back(), shared, materials, RectBounds(Rectf(0, 0, 50, 10)));
    }
    instructions[3].cull = true; // three dropped records of one instruction
    for (int build = 0; build < 3; build++)
    {
        Schedule(instructions);
        // One reference belongs to the mesh and four to the instructions. Each build borrows 4 * 3
        // = 12 more; the split returns the culled instruction's three and the geometry job the
        // other nine. Checking inside the loop shows which build lost one.
        EXPECT_EQ(shared.data->GetRefCount(), 1 + 4) << "only the instructions' own references are left, build " << build;
    }
    EXPECT_EQ(m_Device.resizeCount, 2) << "one resize per buffer, at the first build";
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, NoVerticesOrNoInstructionsLeaveNoBatches)
{
    Material* material = NewMaterial();
    dynamic_array<UIInstruction> instructions = Images({Rectf(0, 0, 10, 10)}, {material});
    // Fills the batches first, so that the checks below prove an empty build clears old results.
    Schedule(instructions);
    ASSERT_EQ(m_Batches.batches.size(), 1u);
    CanvasJobData job = {true, 0.1F, 1};
    // Called directly to pass counts that disagree with the instructions: first one instruction
    // with no vertices, then vertices with no instruction.
    ScheduleUIJobsForInstructions(m_Batches, 1, instructions.data(), 1, 0, 6, &job);
    EXPECT_TRUE(m_Batches.batches.empty());
    EXPECT_EQ(m_Batches.usedSubBatches, 0);
    ScheduleUIJobsForInstructions(m_Batches, 0, instructions.data(), 1, 4, 6, &job);
    EXPECT_TRUE(m_Batches.batches.empty());
    EXPECT_FALSE(m_Batches.bounds.IsValid());
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, GeometryBeyondTheMappedBuffersStopsTheWritesWithOneError)
{
    Material* material = NewMaterial();
    dynamic_array<UIInstruction> instructions = Images({Rectf(0, 0, 10, 10), Rectf(20, 0, 10, 10), Rectf(40, 0, 10, 10)}, {material});
    LogCapture log;
    // The renderers' counts say two images; three arrive.
    CanvasJobData job = {true, 0.1F, 1};
    // 8 vertices and 12 indices hold exactly two quads; the third would need 12 and 18.
    ScheduleUIJobsForInstructions(m_Batches, 3, instructions.data(), 1, 8, 12, &job);
    EXPECT_EQ(log.Count("Canvas geometry exceeds its buffers"), 1u);
    EXPECT_EQ(m_Batches.subBatches[0].range.vertexCount, 8u) << "the draw reaches no further than the writes";
    EXPECT_FALSE(m_Device.canaryBroken);
    // The second image must be whole, since writing stops before the record that does not fit.
    const UIVertex* v = Vertices();
    EXPECT_EQ(v[4].position, Vector3f(20, 0, 0));
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, ABufferHeldByLastFramesDrawIsReplacedNotWritten)
{
    Material* material = NewMaterial();
    dynamic_array<UIInstruction> instructions = Images({Rectf(0, 0, 10, 10)}, {material});
    Schedule(instructions);
    ASSERT_EQ(Vertices()[0].color, ColorRGBA32(255, 255, 255, 255));
    SharedGfxBuffer* held = m_Batches.vertexBuffer;
    // Stands in for a draw that still uses the buffer. With a second owner the build must take
    // another buffer, or that draw would see the new colours.
    held->AddRef();
    // A copy of the bytes, because the comparison has to be with the contents from before the
    // second build.
    std::vector<uint8_t> before = static_cast<GfxBufferNull*>(held->GetBuffer())->data;
    DoSyncColor(instructions[0], ColorRGBAf(0, 0, 0, 1));
    Schedule(instructions);
    EXPECT_NE(m_Batches.vertexBuffer, held);
    EXPECT_EQ(static_cast<GfxBufferNull*>(held->GetBuffer())->data, before);
    EXPECT_EQ(Vertices()[0].color, ColorRGBA32(0, 0, 0, 255));
    // Dropped only after the old bytes have been compared, as this reference keeps the buffer
    // alive.
    held->Release();
    ReleaseAll(instructions);
}

TEST_F(CanvasJobsTest, TheCanaryDeviceNoticesAWriteJustOutsideAMapping)
{
    GfxBuffer* buffer = m_Device.CreateVertexBuffer();
    m_Device.UpdateBuffer(buffer, kGfxBufferModeDynamic, kGfxBufferLabelInternal, 64, nullptr, 0);
    // The mapping covers bytes 0 to 63, so these are its nearest neighbours on either side.
    for (int outside : {-1, 64})
    {
        uint8_t* p = static_cast<uint8_t*>(m_Device.BeginBufferWrite(buffer, 0, 64));
        ASSERT_NE(p, nullptr);
        p[0] = 1;
        p[63] = 1;
        p[outside] = 0;
        m_Device.EndBufferWrite(buffer, 64);
        // Read after EndBufferWrite, once the mapping has been closed.
        EXPECT_TRUE(m_Device.canaryBroken) << outside;
        // Cleared so that the second case has to set it anew, and so that the fixture's own canary
        // check after the test passes.
        m_Device.canaryBroken = false;
    }
    m_Device.DeleteBuffer(buffer);
}
