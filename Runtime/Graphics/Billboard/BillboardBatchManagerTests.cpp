// The billboard batch manager on the null device: the per-camera values
// (the view basis with its fallback when looking straight up or down and
// the angle's range; the three built-in vectors and the keyword, and their
// restoration after a shadow view), single draws, and batched draws: runs
// of one asset in list order, nodes that draw nothing left out, the job
// split, runs cut before their 16-bit indices would wrap, and the vertices
// and indices the jobs write.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // Builds a world-to-camera matrix from its three rotation rows; the translation stays zero
    // from the identity start. The row layout matters to the basis test: the third row is the
    // view's forward axis in world space, and the first row is the tangent used when forward is
    // vertical.
    Matrix4x4f MatrixFromRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        const Vector3f rows[3] = { r0, r1, r2 };
        for (int r = 0; r < 3; r++)
        {
            m.Get(r, 0) = rows[r].x;
            m.Get(r, 1) = rows[r].y;
            m.Get(r, 2) = rows[r].z;
        }
        return m;
    }

    // Components are compared within 1e-5 because the values come out of floating-point
    // arithmetic; the text passed in names the failing case.
    void ExpectVector(const Vector3f& expected, const Vector3f& actual, const char* what)
    {
        EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
        EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
        EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
    }
}

// The cases can be worked by hand as tangent = forward x up and normal = up x tangent, with up (0,
// 1, 0). For identity, forward is the third row (0, 0, 1), which gives tangent (-1, 0, 0) and
// normal (0, 0, 1). The heading is 0 at +z, half pi at -x and 1.5 pi at +x, so the three cases fix
// both its zero and its direction.
TEST(BillboardViewBasis, TangentNormalAndAngleFollowTheViewAxes)
{
    struct Case
    {
        const char* name;
        Matrix4x4f worldToCamera;
        Vector3f tangent, normal;
        float angle;
    };
    const Case cases[] = {
        { "identity", Matrix4x4f::identity, Vector3f(-1, 0, 0), Vector3f(0, 0, 1), 0.5f * kPI },
        // Forward along world +x: the tangent is +z, heading 0.
        { "forward +x", MatrixFromRows(Vector3f(0, 0, -1), Vector3f(0, 1, 0), Vector3f(1, 0, 0)), Vector3f(0, 0, 1), Vector3f(1, 0, 0), 0.0f },
        // Looking straight down: no heading from the forward axis, so the
        // first row is the tangent; a negative heading wraps into 0..2 pi.
        { "straight down", MatrixFromRows(Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0)), Vector3f(1, 0, 0), Vector3f(0, 0, -1),
          1.5f * kPI },
    };
    for (const Case& c : cases)
    {
        Vector3f tangent, normal;
        // Starts outside 0..2 pi, so an angle that was never written would fail the range check
        // below.
        float angle = -1.0f;
        CalculateBillboardViewBasis(c.worldToCamera, tangent, normal, angle);
        ExpectVector(c.tangent, tangent, c.name);
        ExpectVector(c.normal, normal, c.name);
        EXPECT_NEAR(c.angle, angle, 1e-5f) << c.name;
        EXPECT_GE(angle, 0.0f) << c.name;
        EXPECT_LT(angle, 2.0f * kPI) << c.name;
    }
}

// Slots 116, 117 and 118 of the built-in vectors hold the normal, the tangent and the camera
// parameters in that order; a change to the slot layout has to be matched here.
TEST(BillboardBatchManagerTest, ShaderPropsWriteTheThreeVectorsAndSwitchTheKeyword)
{
    // The manager is a single shared instance, so the test starts one only when none exists and at
    // the end shuts down only the one it started.
    const bool hadManager = BillboardBatchManager::Get() != nullptr;
    if (!hadManager)
        BillboardBatchManager::StaticInitialize(nullptr);
    BillboardBatchManager& manager = *BillboardBatchManager::Get();
    BuiltinShaderParamValues* values = new BuiltinShaderParamValues();
    ShaderKeywordSet set;
    const ShaderKeyword keyword = keywords::Create("BILLBOARD_FACE_CAMERA_POS");
    const Vector3f position(1, 2, 3);

    manager.SetBillboardShaderProps(set, *values, true, Matrix4x4f::identity, position);
    EXPECT_TRUE(set.IsEnabled(keyword));
    const Vector4f& normal = values->vectors[116];
    const Vector4f& tangent = values->vectors[117];
    const Vector4f& camera = values->vectors[118];
    EXPECT_FLOAT_EQ(-1.0f, tangent.x);
    EXPECT_FLOAT_EQ(0.0f, tangent.w);
    EXPECT_FLOAT_EQ(1.0f, normal.z);
    EXPECT_FLOAT_EQ(0.0f, normal.w);
    EXPECT_FLOAT_EQ(1.0f, camera.x);
    EXPECT_FLOAT_EQ(2.0f, camera.y);
    EXPECT_FLOAT_EQ(3.0f, camera.z);
    // The identity view's tangent is (-1, 0, 0), whose heading is half pi.
    EXPECT_NEAR(0.5f * kPI, camera.w, 1e-5f);

    // The same set goes in with the keyword already on, so this shows that false switches it off
    // rather than leaving it as it was.
    manager.SetBillboardShaderProps(set, *values, false, Matrix4x4f::identity, position);
    EXPECT_FALSE(set.IsEnabled(keyword));
    delete values;
    if (!hadManager)
        BillboardBatchManager::StaticCleanup(nullptr);
}

TEST(BillboardBatchManagerTest, AShadowViewPutsBackTheCameraValuesOnlyWhenItApplied)
{
    ASSERT_NE(BillboardBatchManager::Get(), nullptr);
    BuiltinShaderParamValues* values = new BuiltinShaderParamValues();
    ShaderKeywordSet set;
    const ShaderKeyword keyword = keywords::Create("BILLBOARD_FACE_CAMERA_POS");
    BillboardBatchManager::Get()->SetBillboardShaderProps(set, *values, true, Matrix4x4f::identity, Vector3f(1, 2, 3));
    // This has to be a copy, because the slot itself is overwritten inside the scope below.
    const Vector4f cameraValues = values->vectors[118];
    {
        // The snapshot is taken here, before Apply: position (1, 2, 3) and the enabled keyword are
        // what the end of this scope puts back.
        AutoBillboardShaderProps saved(set, *values);
        saved.Apply(false, Matrix4x4f::identity, Vector3f(7, 8, 9));
        EXPECT_FALSE(set.IsEnabled(keyword));
        EXPECT_FLOAT_EQ(7.0f, values->vectors[118].x);
    }
    EXPECT_TRUE(set.IsEnabled(keyword));
    EXPECT_EQ(cameraValues, values->vectors[118]);
    {
        // The slot changes after the snapshot and Apply is not called, so a destructor that
        // restored unconditionally would bring back (1, 2, 3, half pi) and fail the check.
        AutoBillboardShaderProps unused(set, *values);
        values->vectors[118] = Vector4f(5, 5, 5, 5);
    }
    EXPECT_EQ(Vector4f(5, 5, 5, 5), values->vectors[118]) << "not applied: nothing is put back";
    delete values;
}

namespace
{
    // Keeps what every geometry-job schedule asked for and the chunk it filled.
    class BillboardJobsDevice : public GfxDeviceNull
    {
    public:
        // One entry per schedule call. The first two vectors run in parallel with one element per
        // job; the other two hold the chunk's contents and stay empty when the chunk is not valid.
        struct Schedule
        {
            std::vector<uint32_t> jobVertices;
            std::vector<uint32_t> jobIndices;
            std::vector<BillboardVertex> vertices;
            std::vector<uint16_t> indices;
        };
        void ScheduleDynamicVBOGeometryJobsInternal(void (*job)(GeometryJobData*), GeometryJobInstruction* instructions, unsigned int count,
            GfxPrimitiveType topology, DynamicVBOChunkHandle* chunk) override
        {
            // The base call goes first, because the chunk and the buffers read below are what it
            // leaves behind.
            GfxDeviceNull::ScheduleDynamicVBOGeometryJobsInternal(job, instructions, count, topology, chunk);
            Schedule schedule;
            for (unsigned int i = 0; i < count; ++i)
            {
                schedule.jobVertices.push_back(instructions[i].vertexCount);
                schedule.jobIndices.push_back(instructions[i].indexCount);
            }
            if (chunk->IsValid())
            {
                const DynamicVBO& vbo = GetDynamicVBO();
                // The newest record gives the sizes to copy. The data pointers are used without an
                // offset, so they have to refer to this same chunk. Copying at once keeps a later
                // chunk from changing what a test compares.
                const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
                const BillboardVertex* first = reinterpret_cast<const BillboardVertex*>(vbo.GetVertexData());
                schedule.vertices.assign(first, first + record.maxVertices);
                schedule.indices.assign(vbo.GetIndexData(), vbo.GetIndexData() + record.maxIndices);
            }
            schedules.push_back(std::move(schedule));
        }
        std::vector<Schedule> schedules;
    };

    class BillboardBatchingTest : public testing::Test
    {
    protected:
        // Starts the engine classes, which have to provide the manager, then installs the
        // recording device and remembers the previous one, or null when there was none, for
        // TearDown. Node data comes from the page allocator of m_Queue.
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            ASSERT_NE(BillboardBatchManager::Get(), nullptr);
            m_Previous = IsGfxDevice() ? &GetUncheckedGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            DynamicVBO::NextFrame();
            m_Pages.Initialize(m_Queue.GetPageAllocator());
        }
        // Lets one test run several batches: the nodes go, so new ones count from x = 0 again, and
        // the schedules are emptied. The device's draw ranges are not cleared here, so after a
        // reset a test should count schedules instead.
        void ResetQueue()
        {
            m_Queue.Cleanup();
            m_Pages.Initialize(m_Queue.GetPageAllocator());
            m_Device.schedules.clear();
        }
        // The queue is cleaned up first, so that the nodes give back their asset references
        // through the cleanup callback. The recording device then ends its job frame before the
        // previous device returns, and the fixture's own asset references go last.
        void TearDown() override
        {
            m_Queue.Cleanup();
            m_Device.EndGeometryJobFrame();
            SetGfxDevice(m_Previous);
            for (SharedBillboardData* data : m_Assets)
                data->Release();
        }
        // A quad outline (4 vertices, 6 indices) or the given counts.
        SharedBillboardData* MakeAsset(uint32_t vertices = 4, std::vector<uint16_t> indices = { 0, 1, 2, 2, 1, 3 })
        {
            // Vertex v is (v, v / 2), so a corner value tells which vertex it came from: vertex 3
            // is (3, 1.5). The reference from new is kept in m_Assets until TearDown; nodes take
            // their own.
            SharedBillboardData* data = new SharedBillboardData();
            for (uint32_t v = 0; v < vertices; ++v)
                data->vertices.push_back(Vector2f(float(v), float(v) * 0.5f));
            data->indices.assign(indices.begin(), indices.end());
            data->width = 2.0f;
            data->height = 4.0f;
            data->imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
            m_Assets.push_back(data);
            return data;
        }
        // A node of asset at x = the node's index, holding one reference.
        void AddNode(SharedBillboardData* asset, float heightScale = 1.0f)
        {
            RenderNodeQueue::Node node;
            node.sharedData.transformInfo.worldMatrix = Matrix4x4f::identity;
            // The count is read before the node is added, so it equals the index the node will
            // get.
            node.sharedData.transformInfo.worldMatrix.Get(0, 3) = float(m_Queue.GetNodeCount());
            // The assignment that follows supplies the member defaults, so widthScale is 1 and
            // fourthValue is 0, which the instance checks expect.
            BillboardRenderingData* data = m_Pages.Allocate<BillboardRenderingData>();
            *data = BillboardRenderingData();
            // This reference belongs to the node and is paired with the cleanup callback set
            // below; without either one the asset's count would be off.
            asset->AddRef();
            data->sharedData = asset;
            data->heightScale = heightScale;
            data->rotation = 0.25f;
            node.rendererData = data;
            node.cleanupCallback = &BillboardRenderer_Cleanup;
            m_Queue.AddNode(node);
        }
        // Lists the nodes in index order and draws them in one call. The list is passed as a bare
        // pointer into items, so items has to live until BatchBillboards returns.
        void DrawAllBatched()
        {
            std::vector<RenderMultipleItem> items;
            for (uint32_t i = 0; i < m_Queue.GetNodeCount(); ++i)
                items.push_back(RenderMultipleItem{ i, 0 });
            RenderMultipleData multiple;
            multiple.items = items.data();
            multiple.count = uint32_t(items.size());
            BillboardBatchManager::Get()->BatchBillboards(m_Queue, multiple, m_Channels);
        }

        // Members are destroyed in reverse order, so m_Pages goes before the m_Queue whose
        // allocator it draws from, and m_Device goes last.
        BillboardJobsDevice m_Device;
        GfxDevice* m_Previous = nullptr;
        RenderNodeQueue m_Queue;
        PerThreadPageAllocator m_Pages;
        ChannelAssigns m_Channels;
        std::vector<SharedBillboardData*> m_Assets;
    };
}

// Equal outlines in two separate assets still make two runs, since a run is keyed by the asset
// object. The B node at index 3 does not cut A's run: node 4 joins the first three, giving 4 x 4 =
// 16 vertices and 4 x 6 = 24 indices.
TEST_F(BillboardBatchingTest, RunsOfOneAssetBecomeOneDrawEachInListOrder)
{
    SharedBillboardData* a = MakeAsset();
    SharedBillboardData* b = MakeAsset();
    for (SharedBillboardData* asset : { a, a, a, b, a })
        AddNode(asset);
    DrawAllBatched();
    ASSERT_EQ(m_Device.GetDrawRanges().size(), 2u);
    EXPECT_EQ(m_Device.GetDrawRanges()[0].vertexCount, 16u) << "the four of A";
    EXPECT_EQ(m_Device.GetDrawRanges()[0].indexCount, 24u);
    EXPECT_EQ(m_Device.GetDrawRanges()[1].vertexCount, 4u) << "then B";
    ASSERT_EQ(m_Device.schedules.size(), 2u);
    // A's instances come from nodes 0, 1, 2 and 4; the vertices are in world space.
    const std::vector<BillboardVertex>& v = m_Device.schedules[0].vertices;
    ASSERT_EQ(v.size(), 16u);
    const float nodeX[4] = { 0, 1, 2, 4 };
    for (int q = 0; q < 4; ++q)
    {
        EXPECT_EQ(v[size_t(q) * 4].position, Vector3f(nodeX[q], 0, 0)) << q;
        EXPECT_EQ(v[size_t(q) * 4 + 3].corner, Vector2f(3, 1.5f)) << q;
        EXPECT_EQ(v[size_t(q) * 4].instance, Vector4f(1, 1, 0.25f, 0)) << q;
    }
    EXPECT_EQ(m_Device.schedules[1].vertices[0].position, Vector3f(3, 0, 0));
    // Instance q's indices are the asset's moved by q x 4.
    const std::vector<uint16_t>& idx = m_Device.schedules[0].indices;
    ASSERT_EQ(idx.size(), 24u);
    // The last instance is q = 3, so its indices begin at 3 x 6 = 18 and are raised by 3 x 4 = 12.
    EXPECT_EQ(std::vector<uint16_t>(idx.begin() + 18, idx.end()), (std::vector<uint16_t>{ 12, 13, 14, 14, 13, 15 }));
}

// A skipped node must leave no gap: nodes 0 and 3 become instances 0 and 1, so vertex 4, the first
// of instance 1, has node 3's x.
TEST_F(BillboardBatchingTest, NodesWithoutPositiveScalesAreLeftOutOfTheRun)
{
    SharedBillboardData* a = MakeAsset();
    AddNode(a);
    AddNode(a, 0.0f);
    AddNode(a, -1.0f);
    AddNode(a);
    DrawAllBatched();
    ASSERT_EQ(m_Device.GetDrawRanges().size(), 1u);
    EXPECT_EQ(m_Device.GetDrawRanges()[0].vertexCount, 8u);
    ASSERT_EQ(m_Device.schedules.size(), 1u);
    EXPECT_EQ(m_Device.schedules[0].vertices[4].position, Vector3f(3, 0, 0)) << "node 3 follows node 0";
}

// The expected job count is the instance count divided by 512, rounded down but at least 1, with
// the instances spread evenly. So 1023 stays one job, 1100 gives two of 550, and 1537 gives three,
// the last one taking the odd instance. A job can therefore hold more than 512.
TEST_F(BillboardBatchingTest, RunsSplitIntoJobsOfAboutFiveHundredAndTwelve)
{
    struct Case { uint32_t instances; std::vector<uint32_t> jobs; };
    const Case cases[] = {
        { 2, { 2 } },
        { 1023, { 1023 } },
        { 1024, { 512, 512 } },
        { 1100, { 550, 550 } },
        { 1537, { 512, 512, 513 } },
    };
    for (const Case& c : cases)
    {
        ResetQueue();
        SharedBillboardData* a = MakeAsset();
        for (uint32_t i = 0; i < c.instances; ++i)
            AddNode(a);
        DrawAllBatched();
        ASSERT_EQ(m_Device.schedules.size(), 1u) << c.instances;
        std::vector<uint32_t> instancesPerJob;
        for (uint32_t vertices : m_Device.schedules[0].jobVertices)
            instancesPerJob.push_back(vertices / 4);
        EXPECT_EQ(instancesPerJob, c.jobs) << c.instances;
        // Every instance's vertices sit at its own place, whichever job wrote them.
        const std::vector<BillboardVertex>& v = m_Device.schedules[0].vertices;
        ASSERT_EQ(v.size(), size_t(c.instances) * 4);
        // The last vertex belongs to the last job, so this fails if a job places its output
        // relative to its own start instead of the whole run.
        EXPECT_EQ(v.back().position.x, float(c.instances - 1)) << c.instances;
    }
}

TEST_F(BillboardBatchingTest, ARunEndsBeforeItsIndicesWouldPassSixteenBits)
{
    // 16,384 quads fill 65,536 vertices exactly; one more starts a new chunk.
    SharedBillboardData* a = MakeAsset();
    for (uint32_t i = 0; i < 16385; ++i)
        AddNode(a);
    DrawAllBatched();
    ASSERT_EQ(m_Device.schedules.size(), 2u);
    ASSERT_EQ(m_Device.GetDrawRanges().size(), 2u);
    EXPECT_EQ(m_Device.GetDrawRanges()[0].vertexCount, 65536u);
    EXPECT_EQ(m_Device.GetDrawRanges()[1].vertexCount, 4u);
    // Instance 16,383 has base 16,383 x 4 = 65,532, and its highest index is 65,532 + 3 = 65,535,
    // the largest a 16-bit index can hold.
    const std::vector<uint16_t>& first = m_Device.schedules[0].indices;
    // The last quad's indices: 65,532 added to each index of a pair alone.
    EXPECT_EQ(std::vector<uint16_t>(first.end() - 6, first.end()), (std::vector<uint16_t>{ 65532, 65533, 65534, 65534, 65533, 65535 }));
    EXPECT_EQ(m_Device.schedules[1].indices, (std::vector<uint16_t>{ 0, 1, 2, 2, 1, 3 })) << "the new chunk starts at 0";

    // An outline of 3 vertices: 21,845 instances fit (65,535 vertices).
    ResetQueue();
    // The fourth index repeats the third to keep the count even, because the base is added to
    // indices in pairs.
    SharedBillboardData* triangle = MakeAsset(3, { 0, 1, 2, 2 });
    for (uint32_t i = 0; i < 21846; ++i)
        AddNode(triangle);
    DrawAllBatched();
    ASSERT_EQ(m_Device.schedules.size(), 2u);
    const std::vector<uint16_t>& last = m_Device.schedules[0].indices;
    // The last instance that fits is 21,844, with base 65,532 and highest index 65,534. One more
    // would need 65,538 vertices, so it goes to the second chunk.
    EXPECT_EQ(*std::max_element(last.begin(), last.end()), 65534);
}

// The data scales of 3 and 2 only decide whether to draw; the vertices carry scale 1, because the
// node's matrix applies the real one and writing it here too would scale twice. The data borrows
// the asset pointer without a reference, as the fixture keeps the asset alive.
TEST_F(BillboardBatchingTest, OneBillboardIsDrawnAroundTheOriginWithItsNodesScaleLeftToTheMatrix)
{
    SharedBillboardData* a = MakeAsset();
    BillboardRenderingData data;
    data.sharedData = a;
    data.widthScale = 3.0f;
    data.heightScale = 2.0f;
    data.rotation = 1.5f;
    BillboardBatchManager& manager = *BillboardBatchManager::Get();
    manager.DrawSingleBillboard(data, m_Channels);
    ASSERT_EQ(m_Device.GetDrawRanges().size(), 1u);
    EXPECT_EQ(m_Device.GetDrawRanges()[0].indexCount, 6u);
    const BillboardVertex* v = reinterpret_cast<const BillboardVertex*>(m_Device.GetDynamicVBO().GetVertexData());
    EXPECT_EQ(v[0].position, Vector3f::zero);
    EXPECT_EQ(v[2].instance, Vector4f(1, 1, 1.5f, 0));

    // Each value is tried in the height with a good width, then in the width with a good height,
    // so either scale alone has to stop the draw.
    for (float scale : { 0.0f, -2.0f })
    {
        data.heightScale = scale;
        manager.DrawSingleBillboard(data, m_Channels);
        data.heightScale = 2.0f;
        data.widthScale = scale;
        manager.DrawSingleBillboard(data, m_Channels);
        data.widthScale = 3.0f;
    }
    EXPECT_EQ(m_Device.GetDrawRanges().size(), 1u) << "scales not above 0 draw nothing";
}
