// Line renderers on the null device: the point setters and their errors,
// the bounds in local and world space, scheduling after a camera's culling
// (one chunk per camera, reuse for an unchanged view, one ribbon per camera
// view), the ribbon vertices the geometry jobs write, the render nodes and
// the stored form with the old name of the space flag.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
    // Keeps a copy of each scheduled chunk's vertices.
    class LineRecordingJobsDevice : public GfxDeviceNull
    {
    public:
        // One scheduling call as the device saw it. The vertices are a copy, so a test can compare
        // them after later frames have reused the buffer.
        struct Schedule
        {
            unsigned int instructions = 0;
            GfxPrimitiveType topology = kPrimitiveTriangles;
            std::vector<LineVertex> vertices;
        };
        // An entry is recorded even when no chunk was handed out; its vertices then stay empty.
        // The length of schedules therefore counts scheduling calls, which is what the reuse tests
        // compare.
        void ScheduleDynamicVBOGeometryJobsInternal(void (*job)(GeometryJobData*), GeometryJobInstruction* instructions, unsigned int count,
            GfxPrimitiveType topology, DynamicVBOChunkHandle* chunk) override
        {
            // The base call comes first because it fills in the chunk handle. The copy below reads
            // the buffer straight after it, so the jobs must have written their vertices by the
            // time it returns.
            GfxDeviceNull::ScheduleDynamicVBOGeometryJobsInternal(job, instructions, count, topology, chunk);
            Schedule schedule;
            schedule.instructions = count;
            schedule.topology = topology;
            if (chunk->IsValid())
            {
                const DynamicVBO& vbo = GetDynamicVBO();
                // The chunk just scheduled is taken to be the newest record, so nothing may ask
                // for another chunk between the base call and this line.
                const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
                const LineVertex* first = reinterpret_cast<const LineVertex*>(vbo.GetVertexData());
                // The reserved vertex count sets the length of the copy: a lone line of 3 points
                // gives 6 entries here.
                schedule.vertices.assign(first, first + record.maxVertices);
            }
            schedules.push_back(std::move(schedule));
        }
        std::vector<Schedule> schedules;
    };

    // Owns the recording device and remembers the lines made through MakeLine, so that both can be
    // taken down in the right order.
    class LineRendererTest : public RendererTestBase
    {
    protected:
        void SetUp() override
        {
            RendererTestBase::SetUp();
            // Replaces the device the base fixture works with, so this must follow the base SetUp.
            SetGfxDevice(&m_Jobs);
        }
        void TearDown() override
        {
            // The lines are destroyed while the recording device is still the current one. m_Lines
            // holds plain pointers that dangle after this loop, hence the clear.
            for (LineRenderer* line : m_Lines)
                DestroyObjectHighLevel(line->GetGameObjectPtr());
            m_Lines.clear();
            // m_Jobs dies with the fixture, so the base device is put back before the base class
            // tears down.
            SetGfxDevice(&m_Device);
            RendererTestBase::TearDown();
        }
        // Makes a game object with one line and fills in its points. The returned reference is
        // good until TearDown destroys the object.
        LineRenderer& MakeLine(const std::vector<Vector3f>& points, bool worldSpace = true)
        {
            GameObject& gameObject = CreateGameObject("Line", "Transform", "LineRenderer", nullptr);
            LineRenderer& line = *gameObject.QueryComponent<LineRenderer>();
            m_Lines.push_back(&line);
            line.SetUseWorldSpace(worldSpace);
            // The count has to be set before the positions, because SetPositions refuses more
            // positions than the line has points.
            line.SetVertexCount(int(points.size()));
            line.SetPositions(points.data(), int(points.size()));
            // Runs the update pass over the renderers here, so a test can cull straight after
            // making its lines.
            Renderer::UpdateAllRenderersInternal(true);
            return line;
        }
        // The results are dropped on return; what the tests look at is the scheduling that culling
        // set off. A failed assertion leaves this helper but not the calling test.
        void Cull(Camera& camera)
        {
            CullResults results;
            camera.Cull(results);
            ASSERT_TRUE(results.isValid);
        }
        LineRecordingJobsDevice m_Jobs;
        std::vector<LineRenderer*> m_Lines;
    };
}

TEST_F(LineRendererTest, ANewLineHasTwoWhiteWorldPoints)
{
    LineRenderer& line = MakeLine({});
    // MakeLine has just set the count to 0, so the two points checked below can come only from
    // Reset.
    line.Reset();
    ASSERT_EQ(line.GetVertexCount(), 2);
    EXPECT_EQ(line.GetPosition(0), Vector3f(0, 0, 0));
    EXPECT_EQ(line.GetPosition(1), Vector3f(0, 0, 1));
    EXPECT_TRUE(line.GetUseWorldSpace());
    EXPECT_TRUE(line.GetParameters().startColor == ColorRGBA32(255, 255, 255, 255));
    EXPECT_TRUE(line.GetParameters().endColor == ColorRGBA32(255, 255, 255, 255));
    EXPECT_TRUE(line.GetVisible());
}

// The cases run in order on one line and build on each other: the count goes 2, 0, 1, 4 and then
// stays 4 through the three refused calls. Moving a case changes what the later ones start from.
TEST_F(LineRendererTest, PointSettersReportWhatTheyRefuse)
{
    LineRenderer& line = MakeLine({ Vector3f(0, 0, 0), Vector3f(1, 0, 0) });
    // A null error means the call must log nothing at all. visible follows the count: false for 0
    // and 1, true for 4.
    struct Case { const char* what; std::function<void()> call; const char* error; int count; bool visible; };
    const Vector3f ten[10] = { Vector3f(1, 1, 1), Vector3f(2, 2, 2), Vector3f(3, 3, 3), Vector3f(4, 4, 4), Vector3f(5, 5, 5),
                               Vector3f(6, 6, 6), Vector3f(7, 7, 7), Vector3f(8, 8, 8), Vector3f(9, 9, 9), Vector3f(0, 0, 0) };
    const Case cases[] = {
        { "a negative count", [&] { line.SetVertexCount(-1); }, "LineRenderer.SetVertexCount: Vertex count can't be set to negative value!", 0, false },
        { "one point", [&] { line.SetVertexCount(1); }, nullptr, 1, false },
        { "four points", [&] { line.SetVertexCount(4); }, nullptr, 4, true },
        { "ten positions on four points", [&] { line.SetPositions(ten, 10); }, "LineRenderer.SetPosition index out of bounds!", 4, true },
        { "index 4 of four", [&] { line.SetPosition(4, Vector3f(7, 7, 7)); }, "LineRenderer.SetPosition index out of bounds!", 4, true },
        { "index -1", [&] { line.SetPosition(-1, Vector3f(7, 7, 7)); }, "LineRenderer.SetPosition index out of bounds!", 4, true },
    };
    for (const Case& c : cases)
    {
        // A fresh capture per case keeps one case's error text from satisfying or failing the
        // next.
        LogCapture log;
        c.call();
        if (c.error != nullptr)
        {
            EXPECT_NE(log.Text().find(c.error), std::string::npos) << c.what << ": " << log.Text();
        }
        else
        {
            EXPECT_EQ(log.Text(), "") << c.what;
        }
        EXPECT_EQ(line.GetVertexCount(), c.count) << c.what;
        EXPECT_EQ(line.GetVisible(), c.visible) << c.what;
    }
    // This also shows that the two refused SetPosition calls wrote nothing: their value (7, 7, 7)
    // is not among the first four entries of ten.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(line.GetPosition(i), ten[i]) << "the first four were copied";
}

TEST_F(LineRendererTest, BoundsAreThePointsBoxInTheirOwnSpace)
{
    LineRenderer& local = MakeLine({ Vector3f(-1, 0, 0), Vector3f(1, 2, 0) }, false);
    local.GetGameObject().GetComponentTransform().SetPosition(Vector3f(10, 0, 0));
    const TransformInfo& info = local.GetTransformInfo();
    // The box from (-1, 0, 0) to (1, 2, 0) has its centre at (0, 1, 0). The extent is half the
    // size, so (2, 2, 0) becomes (1, 1, 0).
    EXPECT_EQ(info.localAABB.GetCenter(), Vector3f(0, 1, 0));
    EXPECT_EQ(info.localAABB.GetExtent(), Vector3f(1, 1, 0));
    EXPECT_EQ(info.worldAABB.GetCenter(), Vector3f(10, 1, 0)) << "the world box follows the transform";

    LineRenderer& world = MakeLine({ Vector3f(-1, 0, 0), Vector3f(1, 2, 0) }, true);
    world.GetGameObject().GetComponentTransform().SetPosition(Vector3f(10, 0, 0));
    const TransformInfo& worldInfo = world.GetTransformInfo();
    EXPECT_EQ(worldInfo.worldAABB.GetCenter(), Vector3f(0, 1, 0)) << "world points ignore the transform";
    // For world points the local box is the one derived: the world centre (0, 1, 0) less the
    // transform's (10, 0, 0) gives (-10, 1, 0).
    EXPECT_EQ(worldInfo.localAABB.GetCenter(), Vector3f(-10, 1, 0));
}

TEST_F(LineRendererTest, ACameraSchedulesAllItsLinesIntoOneChunkOnce)
{
    Camera& camera = MakeCamera();
    LineRenderer& a = MakeLine({ Vector3f(0, 0, 10), Vector3f(1, 0, 10), Vector3f(2, 0, 10) });
    LineRenderer& b = MakeLine({ Vector3f(0, 1, 10), Vector3f(1, 1, 10) });
    MakeLine({ Vector3f(0, 0, -10), Vector3f(1, 0, -10) });  // behind the camera: not scheduled
    Cull(camera);
    ASSERT_EQ(m_Jobs.schedules.size(), 1u);
    EXPECT_EQ(m_Jobs.schedules[0].instructions, 2u);
    EXPECT_EQ(m_Jobs.schedules[0].topology, kPrimitiveTriangleStrip);
    EXPECT_EQ(a.GetChunkHandle().id, b.GetChunkHandle().id) << "one chunk for the camera";
    // An offset is in bytes from the start of the chunk. With a written first, its 3 points take 2
    // vertices of 24 bytes each, so b starts at byte 144.
    EXPECT_EQ(a.GetStripByteOffset() == 0 ? b.GetStripByteOffset() : a.GetStripByteOffset(), 6 * 24)
        << "the second strip starts after the first one's vertices";

    Cull(camera);
    EXPECT_EQ(m_Jobs.schedules.size(), 1u) << "the same view in the same frame keeps its ribbons";

    // A second camera looking back from beyond them has its own view: new
    // ribbons, the line behind the first camera among them.
    Camera& other = MakeCamera("Other");
    other.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, 20));
    // Half a turn about y makes this camera look along negative z. From z = 20 it has the lines at
    // z = 10 and the one at z = -10 in front of it, hence 3 instructions below.
    other.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 3.14159265f));
    Cull(other);
    ASSERT_EQ(m_Jobs.schedules.size(), 2u);
    EXPECT_EQ(m_Jobs.schedules[1].instructions, 3u);
    // A renderer has room for one strip state, so the other camera's ribbons overwrote those of
    // this view. Going back to the first camera costs a new schedule although nothing in the scene
    // changed.
    Cull(camera);
    EXPECT_EQ(m_Jobs.schedules.size(), 3u) << "the first camera's view replaced the shared lines' ribbons";

    Cull(camera);
    EXPECT_EQ(m_Jobs.schedules.size(), 3u);
    // The new frame ends the validity of the chunk. That alone forces the rebuild, as camera and
    // lines are as before.
    DynamicVBO::NextFrame();
    Cull(camera);
    EXPECT_EQ(m_Jobs.schedules.size(), 4u) << "a new frame needs new geometry";
}

TEST_F(LineRendererTest, AChangedLineIsBuiltAgainForTheSameViewInTheSameFrame)
{
    // A script may change a line between two renders of one camera in a
    // frame (a capture, then the frame's own render): the second render must
    // show the change, and never draw more points than its ribbon holds.
    Camera& camera = MakeCamera();
    LineRenderer& line = MakeLine({ Vector3f(0, 0, 10), Vector3f(1, 0, 10) });
    Transform& transform = line.GetGameObject().GetComponentTransform();
    // The cases below capture these lists, the line and its transform by reference, so they are
    // named locals that outlive the loop.
    const std::vector<Vector3f> three = { Vector3f(0, 0, 10), Vector3f(1, 0, 10), Vector3f(1, 1, 10) };
    const std::vector<Vector3f> row = { Vector3f(0, 1, 10), Vector3f(1, 1, 10), Vector3f(2, 1, 10) };
    // points is the expected centre line in world space after the change. The changes add up: the
    // third case relies on the second having raised the count to 3, and the last moves the third's
    // row from z = 10 to z = 12.
    struct Case { const char* change; std::function<void()> apply; std::vector<Vector3f> points; };
    const Case cases[] = {
        { "a point moved", [&] { line.SetPosition(1, Vector3f(2, 0, 10)); }, { Vector3f(0, 0, 10), Vector3f(2, 0, 10) } },
        { "more points", [&] { line.SetVertexCount(3); line.SetPositions(three.data(), 3); }, three },
        { "all points set", [&] { line.SetPositions(row.data(), 3); }, row },
        { "local space", [&] { line.SetUseWorldSpace(false); transform.SetPosition(Vector3f(0, 0, 2)); },
          { Vector3f(0, 1, 12), Vector3f(1, 1, 12), Vector3f(2, 1, 12) } },
    };
    DynamicVBO::NextFrame();
    Cull(camera);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.change);
        // Brings the ribbon up to date before the count is taken, so the one extra schedule
        // expected below can come only from the change.
        Cull(camera);
        const size_t before = m_Jobs.schedules.size();
        c.apply();
        Cull(camera);
        ASSERT_EQ(m_Jobs.schedules.size(), before + 1) << "the changed line is built again";
        const std::vector<LineVertex>& v = m_Jobs.schedules.back().vertices;
        // A ribbon has two vertices per point, so the size proves that the new count was used: 4
        // for the first case, 6 for the others.
        ASSERT_EQ(v.size(), 2 * c.points.size());
        // Vertices 2i and 2i + 1 lie half a width either side of point i, so their midpoint is the
        // point itself, whatever the width.
        for (size_t i = 0; i < c.points.size(); i++)
            EXPECT_NEAR(Magnitude((v[2 * i].position + v[2 * i + 1].position) * 0.5f - c.points[i]), 0.0f, 1e-4f) << i;
    }
}

TEST_F(LineRendererTest, ALocalLineIsBuiltInWorldSpaceFacingTheCamera)
{
    Camera& camera = MakeCamera();
    LineRenderer& line = MakeLine({ Vector3f(-1, 0, 0), Vector3f(1, 0, 0) }, false);
    // Writing through this reference does not mark the ribbon as changed. The NextFrame in the
    // loop below is what makes the new widths and colours reach the vertices.
    line.GetParameters().startWidth = 0.5f;
    line.GetParameters().endWidth = 0.5f;
    line.GetParameters().startColor = ColorRGBA32(255, 0, 0, 255);
    line.GetParameters().endColor = ColorRGBA32(0, 0, 255, 255);
    struct Case { Vector3f position; };
    // The second position lies off the camera's axis, so the points are also checked where the
    // view direction to them is slanted.
    const Case cases[] = { { Vector3f(0, 0, 10) }, { Vector3f(3, 2, 12) } };
    for (const Case& c : cases)
    {
        line.GetGameObject().GetComponentTransform().SetPosition(c.position);
        // Without a new frame the second case could be answered with the ribbon kept from the
        // first, as the camera does not move.
        DynamicVBO::NextFrame();
        const size_t before = m_Jobs.schedules.size();
        Cull(camera);
        ASSERT_EQ(m_Jobs.schedules.size(), before + 1);
        const std::vector<LineVertex>& v = m_Jobs.schedules.back().vertices;
        ASSERT_GE(v.size(), 4u);
        // Two vertices per point, half a width either side, across the line
        // and across the view direction (here: along y).
        const Vector3f centre0 = (v[0].position + v[1].position) * 0.5f;
        const Vector3f centre1 = (v[2].position + v[3].position) * 0.5f;
        // The stored points stay local; the vertices must already be in world space. For the
        // position (3, 2, 12) the two centres are (2, 2, 12) and (4, 2, 12).
        EXPECT_NEAR(Magnitude(centre0 - (c.position + Vector3f(-1, 0, 0))), 0.0f, 1e-4f);
        EXPECT_NEAR(Magnitude(centre1 - (c.position + Vector3f(1, 0, 0))), 0.0f, 1e-4f);
        // The distance across the ribbon is the full width: 0.25 on either side of the point.
        EXPECT_NEAR(Magnitude(v[0].position - v[1].position), 0.5f, 1e-4f);
        // Colour runs from the first point to the last, so vertex 0 has exactly the start colour
        // and vertex 3, the second one of the last point, exactly the end colour.
        EXPECT_TRUE(v[0].color == ColorRGBA32(255, 0, 0, 255));
        EXPECT_TRUE(v[3].color == ColorRGBA32(0, 0, 255, 255));
    }
}

TEST_F(LineRendererTest, OnlyLinesOfTwoPointsOrMoreGetANode)
{
    LineRenderer& line = MakeLine({ Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0) });
    RenderNodeQueue queue;
    queue.Resize(1);
    PerThreadPageAllocator pages(queue.GetPageAllocator());
    // The return value is the node's index. The queue was sized for one node, so the first is 0.
    ASSERT_EQ(line.AddAsRenderNode(queue, DeprecatedSourceData{ &line, 0.0f, 0, &pages }), 0);
    const RenderNodeQueue::Node& node = queue.GetNode(0);
    ASSERT_NE(node.rendererData, nullptr);
    // The node carries the number of vertices rather than points: 3 points give 6.
    EXPECT_EQ(static_cast<const LineStripNodeData*>(node.rendererData)->vertexCount, 6);
    EXPECT_EQ(node.renderCallback, &DrawUtil::DrawLineOrTrailFromNodeQueue);
    EXPECT_EQ(node.batchRenderCallback, &DrawUtil::DrawLineOrTrailMultipleFromNodeQueue);
    EXPECT_EQ(node.rendererSpecificFlags, 1u);
    line.SetVertexCount(1);
    // With a single point there is no ribbon, and -1 tells the caller that no node was made.
    EXPECT_EQ(line.AddAsRenderNode(queue, DeprecatedSourceData{ &line, 0.0f, 0, &pages }), -1);
}

namespace
{
    class LineRendererStoredFormTest : public ObjectStoredFormTest
    {
    };

    // The tail of an old form: the space flag under its first name.
    struct OldLineRenderer
    {
        DECLARE_SERIALIZE(LineRenderer)
        dynamic_array<Vector3f> positions{ kMemTempAlloc };
        bool worldSpace = true;
    };
    template<class T>
    void OldLineRenderer::Transfer(T& transfer)
    {
        // The points keep their present name, so the space flag is the one field here that has to
        // be matched through its old name.
        transfer.Transfer(positions, "m_Positions");
        transfer.Transfer(worldSpace, "m_WorldSpace");
    }
}

TEST_F(LineRendererStoredFormTest, PointsWidthsColoursAndSpaceRoundTrip)
{
    LineRenderer& source = Make<LineRenderer>();
    const Vector3f points[] = { Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9) };
    source.SetVertexCount(3);
    source.SetPositions(points, 3);
    // A new line is in world space after Reset, so storing false shows that the flag is really
    // read back.
    source.SetUseWorldSpace(false);
    // Both widths are exact in binary floating point, which allows the comparison without a
    // tolerance.
    source.GetParameters().startWidth = 0.25f;
    source.GetParameters().endWidth = 2.0f;
    // The eight colour bytes all differ, so swapped channels or swapped ends would show.
    source.GetParameters().startColor = ColorRGBA32(1, 2, 3, 4);
    source.GetParameters().endColor = ColorRGBA32(5, 6, 7, 8);
    for (bool trees : { false, true })
    {
        const LineRenderer& read = RoundTrip(source, trees);
        ASSERT_EQ(read.GetVertexCount(), 3);
        EXPECT_EQ(read.GetPosition(2), Vector3f(7, 8, 9));
        EXPECT_FALSE(read.GetUseWorldSpace());
        EXPECT_EQ(read.GetParameters().startWidth, 0.25f);
        EXPECT_EQ(read.GetParameters().endWidth, 2.0f);
        EXPECT_TRUE(read.GetParameters().startColor == ColorRGBA32(1, 2, 3, 4));
        EXPECT_TRUE(read.GetParameters().endColor == ColorRGBA32(5, 6, 7, 8));
    }
}

TEST_F(LineRendererStoredFormTest, TheOldNameOfTheSpaceFlagIsRead)
{
    OldLineRenderer old;
    old.positions.push_back(Vector3f(1, 0, 0));
    old.positions.push_back(Vector3f(2, 0, 0));
    const LineRenderer& read = ReadBack<LineRenderer>(WriteValue(LineRenderer::GetClassIDStatic(), old, "LineRenderer"));
    EXPECT_TRUE(read.GetUseWorldSpace()) << "\"m_WorldSpace\" reads as \"m_UseWorldSpace\"";
    EXPECT_EQ(read.GetVertexCount(), 2);
}

// Writes the line seeds of fuzz/DetailRenderersFuzzer (class 3 in mode bits
// 1-3): a local three-point line for both readers, a one-point line, and
// the old name of the space flag with its own tree (run with
// --gtest_also_run_disabled_tests).
TEST_F(LineRendererStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    LineRenderer& line = Make<LineRenderer>();
    const Vector3f points[] = { Vector3f(-1, 0, 10), Vector3f(0, 1, 10), Vector3f(1, 0, 10) };
    line.SetVertexCount(3);
    line.SetPositions(points, 3);
    line.SetUseWorldSpace(false);
    LineRenderer& single = Make<LineRenderer>();
    // One point is a valid stored form that draws nothing, which is why it has a seed of its own.
    single.SetVertexCount(1);
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    // Bits 1 to 3 of the mode hold the class: 0x06 >> 1 is 3. The next seed stores the same line
    // under 0x16, which adds bit 4 and leaves the class at 3.
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "line-streamed", 0x06, none, StoredBytesForTests(line));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "line-safe", 0x16, none, StoredBytesForTests(line));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "line-one-point", 0x06, none, StoredBytesForTests(single));

    OldLineRenderer old;
    old.positions.push_back(Vector3f(1, 0, 10));
    old.positions.push_back(Vector3f(2, 0, 10));
    // 0x86 is again class 3, now with bit 7 set, for the seed that brings its own tree.
    WriteFuzzSeedWithTreeForTests("DetailRenderersFuzzer", "line-old-space-flag-tree", 0x86, old, "LineRenderer");
}

// Lines and trails are scheduled into chunks of their own kind, but a batch
// of their nodes may mix them: each strip must be drawn from its own chunk
// (a strip's offset means nothing in another one), one draw per run of
// strips that share a chunk.
TEST_F(LineRendererTest, ABatchOfStripsFromTwoChunksDrawsEachFromItsOwn)
{
    DynamicVBO::NextFrame();
    DynamicVBO& vbo = m_Jobs.GetDynamicVBO();
    DynamicVBOChunkHandle chunks[2];
    for (DynamicVBOChunkHandle& chunk : chunks)
    {
        void* vertices = nullptr;
        void* indices = nullptr;
        // A strip is drawn from its vertices in order, so the chunk asks for 8 vertices and no
        // indices.
        ASSERT_TRUE(vbo.GetChunk(sizeof(LineVertex), 8, 0, kPrimitiveTriangleStrip, &vertices, &indices, &chunk));
        // All 8 vertices are declared used, so the second chunk begins directly behind the first.
        // The firstVertex checks at the end depend on that.
        vbo.ReleaseChunk(chunk, 8, 0);
    }
    // Strips of 4 vertices: the first and last at the start and the middle
    // of the first chunk, the second at the start of the other.
    LineStripNodeData strips[3];
    strips[0].chunk = chunks[0];
    strips[1].chunk = chunks[1];
    strips[2].chunk = chunks[0];
    // Byte offset of the fifth vertex: 4 * 24 = 96, halfway through the 8 vertices of the chunk.
    strips[2].byteOffset = 4 * int32_t(sizeof(LineVertex));
    RenderNodeQueue queue;
    queue.Resize(3);
    RenderMultipleItem items[3];
    for (uint32_t i = 0; i < 3; i++)
    {
        strips[i].vertexCount = 4;
        // The nodes point at the local strips and do not copy them, so the strips must stay alive
        // and in place until the draw is done.
        queue.GetNode(i).rendererData = &strips[i];
        items[i] = RenderMultipleItem{ i, 0 };
    }
    RenderMultipleData batch;
    batch.items = items;
    batch.count = 3;
    // The device keeps adding to its ranges and draw count, so the test compares differences from
    // here.
    const size_t drawsBefore = m_Jobs.GetDrawRanges().size();
    const int callsBefore = m_Jobs.GetDrawCount();
    DrawUtil::DrawLineOrTrailMultipleFromNodeQueue(queue, batch, ChannelAssigns());
    // The chunks come in the order first, second, first. No two neighbours share one, so there are
    // three runs; the outer strips may not be joined across the middle one.
    ASSERT_EQ(m_Jobs.GetDrawCount() - callsBefore, 3) << "the other chunk's strip splits the batch";
    const std::vector<DrawBuffersRange>& ranges = m_Jobs.GetDrawRanges();
    ASSERT_EQ(ranges.size() - drawsBefore, 3u);
    // firstVertex counts from the start of the shared buffer, not of the chunk, so the checks
    // compare the ranges with one another.
    const uint32_t first = ranges[drawsBefore].firstVertex, second = ranges[drawsBefore + 1].firstVertex;
    // The 96 byte offset has become 96 / 24 = 4 vertices on top of the chunk's own start.
    EXPECT_EQ(ranges[drawsBefore + 2].firstVertex, first + 4) << "the first chunk's second strip";
    EXPECT_EQ(second, first + 8) << "the second chunk follows the first one's 8 vertices";
    // The pointers to the local strips are taken out of the nodes before the queue is destroyed.
    for (uint32_t i = 0; i < 3; i++)
        queue.GetNode(i).rendererData = nullptr;
}
