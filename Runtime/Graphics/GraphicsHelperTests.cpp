// Clearing, full-screen quads, target binding and the script-level mesh and
// procedural draws, as the recording null device sees them.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/Graphics/LineBuilder.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // Recorded and expected calls both pass through here, so they compare as text at the six
    // significant digits of %g. Three-argument calls get a trailing 0, as in "Vertex(0,1,0.1,0)".
    std::string Format(const char* name, float a, float b, float c, float d = 0.0f)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "%s(%g,%g,%g,%g)", name, a, b, c, d);
        return text;
    }

    // Also logs the immediate-mode calls, which the null device leaves to
    // the shared front end.
    class ImmediateRecordingDevice : public GfxDeviceNull
    {
    public:
        // Like the overrides below, logs first and then forwards, so the base class still receives
        // the complete begin, vertex and end sequence.
        void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) override
        { immediate.push_back("Begin(" + std::to_string(int(type)) + ")"); GfxDeviceNull::ImmediateBegin(type, channels); }
        void ImmediateVertex(float x, float y, float z) override
        { immediate.push_back(Format("Vertex", x, y, z)); GfxDeviceNull::ImmediateVertex(x, y, z); }
        void ImmediateColor(float r, float g, float b, float a) override
        { immediate.push_back(Format("Color", r, g, b, a)); GfxDeviceNull::ImmediateColor(r, g, b, a); }
        void ImmediateTexCoordAll(float x, float y, float z) override
        { immediate.push_back(Format("TexCoord", x, y, z)); GfxDeviceNull::ImmediateTexCoordAll(x, y, z); }
        void ImmediateEnd() override { immediate.push_back("End"); GfxDeviceNull::ImmediateEnd(); }
        // Overwrites the inherited renderer kind, which lets one device stand for several back
        // ends. A test that changes it puts the null kind back at its end.
        void SetRendererKind(int kind) { m_Renderer = GfxDeviceRenderer(kind); }
        std::vector<std::string> immediate;
    };

    // Makes a recording device current for each test, and undoes the global state the tests
    // change: the two capability flags and the screen-clear shader. Objects put in m_Kept are
    // destroyed at tear-down.
    class GraphicsHelperTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            // Set after the base set-up, so the recorder replaces whatever device that may have
            // installed.
            SetGfxDevice(&m_Recorder);
            // The capabilities are shared by the whole process, so the values found here are kept
            // for TearDown; the procedural draw test overwrites both.
            m_SavedInstancing = GetGraphicsCaps().supportsInstancing;
            m_SavedCompute = GetGraphicsCaps().supportsComputeShaders;
        }
        void TearDown() override
        {
            GetGraphicsCaps().supportsInstancing = m_SavedInstancing;
            GetGraphicsCaps().supportsComputeShaders = m_SavedCompute;
            // Unregistered before the kept objects are destroyed, as the registered shader may be
            // one of them and would be left as a dangling pointer.
            Shader::SetScreenClearShaderForTests(nullptr);
            for (Object* object : m_Kept)
                DestroySingleObject(object);
            m_Kept.clear();
            CameraTestBase::TearDown();
        }
        // Counts recorded calls that begin with prefix. A bare name therefore also matches longer
        // names: "DrawNullGeometry" counts the indirect draws too, while a prefix with its
        // arguments narrows the match.
        size_t Count(const std::string& prefix) const
        {
            size_t n = 0;
            for (const std::string& call : m_Recorder.GetCalls())
                n += call.compare(0, prefix.size(), prefix) == 0;
            return n;
        }
        // Three sub-meshes of 3, 3 and 2 indices (the last a line pair).
        Mesh& MakeThreeSubMeshMesh()
        {
            Mesh* mesh = NewMesh();
            m_Kept.push_back(mesh);
            mesh->ResizeVertices(4, MeshTestMasks::kPos);
            // The two triangles and the line pair lie one after the other in a single 16-bit index
            // buffer.
            const uint16_t indices[] = { 0, 1, 2, 1, 2, 3, 0, 3 };
            mesh->SetIndexBuffer(indices, 8);
            dynamic_array<SubMesh>& subMeshes = mesh->GetWritableSubMeshes();
            subMeshes.resize_initialized(3);
            const int counts[3] = { 3, 3, 2 };
            const int topologies[3] = { kPrimitiveTriangles, kPrimitiveTriangles, kPrimitiveLines };
            uint32_t first = 0;
            for (int i = 0; i < 3; i++)
            {
                subMeshes[i].firstByte = first;
                subMeshes[i].indexCount = counts[i];
                subMeshes[i].topology = topologies[i];
                subMeshes[i].vertexCount = 4;
                // Two bytes per index: the sub-meshes start at bytes 0, 6 and 12, the numbers by
                // which the draw tests recognise them.
                first += counts[i] * 2;
            }
            // Comes last, so that the mesh wakes with its vertices, indices and sub-meshes already
            // in place.
            mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
            return *mesh;
        }

        ImmediateRecordingDevice m_Recorder;
        bool m_SavedInstancing = false;
        bool m_SavedCompute = false;
        // Objects to destroy at tear-down, entered as soon as they are created so that a failing
        // test still releases them.
        std::vector<Object*> m_Kept;
    };
}

// The rectangle starts at v 0.2 and is 0.5 high, so its edges are 0.2 and 0.7. The u values are
// the same in both cases, which shows that the flip leaves them alone.
TEST_F(GraphicsHelperTest, DrawQuadTexturesTheUnitQuadAndFlipsOnlyTheVerticalCoordinates)
{
    struct Case { bool flip; float v[4]; };
    // The v values follow the vertex order: bottom left, top left, top right, bottom right.
    const Case cases[] = { { false, { 0.2f, 0.7f, 0.7f, 0.2f } }, { true, { 0.7f, 0.2f, 0.2f, 0.7f } } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flip);
        m_Recorder.immediate.clear();
        GraphicsHelper::DrawQuad(m_Recorder, nullptr, c.flip, Rectf(0.1f, 0.2f, 0.3f, 0.5f));
        // The full call list is compared, so a coordinate issued after its vertex or an extra call
        // fails too. The right edge is written as the sum 0.1f + 0.3f, just as DrawQuad computes
        // it.
        const std::vector<std::string> expected = {
            "Begin(2)", Format("Color", 1, 1, 1, 1),
            Format("TexCoord", 0.1f, c.v[0], 0), Format("Vertex", 0, 0, 0.1f),
            Format("TexCoord", 0.1f, c.v[1], 0), Format("Vertex", 0, 1, 0.1f),
            Format("TexCoord", 0.1f + 0.3f, c.v[2], 0), Format("Vertex", 1, 1, 0.1f),
            Format("TexCoord", 0.1f + 0.3f, c.v[3], 0), Format("Vertex", 1, 0, 0.1f), "End" };
        EXPECT_EQ(m_Recorder.immediate, expected);
    }
}

// Uses nine surfaces, one more than a setup holds, to show that the count is clamped at both ends
// and that a surface beyond the clamp keeps its pending actions.
TEST_F(GraphicsHelperTest, SetRenderTargetsMovesThePendingActionsIntoTheBindingAndClampsTheCount)
{
    RenderSurfaceBase colors[9];
    RenderSurfaceBase depth;
    RenderSurfaceHandle handles[9];
    for (int i = 0; i < 9; i++)
    {
        // Load actions alternate 1, 2 and store actions 2, 1. Neighbouring slots differ, load
        // differs from store, and none is zero, so a mix-up or a missing reset shows.
        colors[i].loadAction = uint8_t(1 + i % 2);
        colors[i].storeAction = uint8_t(2 - i % 2);
        handles[i] = RenderSurfaceHandle(&colors[i]);
    }
    depth.loadAction = 2;
    depth.storeAction = 1;
    struct Case { int count; int bound; };
    // An ordinary count, one above the limit of 8, and a negative one that must bind no colour
    // surface.
    const Case cases[] = { { 2, 2 }, { 9, 8 }, { -1, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        GfxRenderTargetSetup seen;
        // Copies the setup during the call, because SetRenderTargets builds it as a local that is
        // gone afterwards. The target of the reference is declared first and so outlives the
        // device.
        class Capture : public ImmediateRecordingDevice
        {
        public:
            explicit Capture(GfxRenderTargetSetup& out) : m_Out(out) {}
            void SetRenderTargets(const GfxRenderTargetSetup& rt) override { m_Out = rt; }
            GfxRenderTargetSetup& m_Out;
        } device(seen);
        // The previous case has zeroed the actions of the surfaces it bound, so they are filled in
        // again before each call.
        for (int i = 0; i < 9; i++)
            colors[i].loadAction = uint8_t(1 + i % 2), colors[i].storeAction = uint8_t(2 - i % 2);
        depth.loadAction = 2;
        depth.storeAction = 1;
        // Mip level, face, slice and flags all have different values, so two swapped arguments
        // could not pass unnoticed.
        GraphicsHelper::SetRenderTargets(device, c.count, handles, RenderSurfaceHandle(&depth), 3, 4, 5, 0x10);
        EXPECT_EQ(seen.colorCount, c.bound);
        for (int i = 0; i < 9; i++)
        {
            const bool bound = i < c.bound;
            // The ninth surface has no slot in the setup to look at; for it, just the surface
            // itself is checked below.
            if (i < GfxRenderTargetSetup::kMaxColorSurfaces)
            {
                EXPECT_EQ(seen.color[i], bound ? &colors[i] : nullptr) << i;
                EXPECT_EQ(seen.colorLoadAction[i], bound ? 1 + i % 2 : 0) << i;
                EXPECT_EQ(seen.colorStoreAction[i], bound ? 2 - i % 2 : 0) << i;
            }
            // With a count of 9, surface 8 is cut off and must still have its load action of 1.
            EXPECT_EQ(colors[i].loadAction, bound ? 0 : 1 + i % 2) << "only bound surfaces are reset " << i;
        }
        // The depth surface is expected in each case, including the one that binds no colour
        // surface.
        EXPECT_EQ(seen.depth, &depth);
        EXPECT_EQ(seen.depthLoadAction, 2);
        EXPECT_EQ(seen.depthStoreAction, 1);
        EXPECT_EQ(depth.loadAction, 0);
        EXPECT_EQ(depth.storeAction, 0);
        EXPECT_EQ(seen.mipLevel, 3);
        EXPECT_EQ(seen.cubemapFace, 4);
        EXPECT_EQ(seen.depthSlice, 5);
        EXPECT_EQ(seen.flags, 0x10u);
    }
}

// Covers the direct clear, then the quad clear without a shader and with 7, 8 and 9 passes. Device
// state is compared after both drawn and refused clears.
TEST_F(GraphicsHelperTest, ClearGoesToTheDeviceAndTheQuadClearNeedsAnEightPassShader)
{
    ShaderPassContext context;
    m_Recorder.ClearCalls();
    GraphicsHelper::Clear(7, ColorRGBAf(1, 0, 0, 1), 1.0f, 0, context);
    EXPECT_EQ(Count("Clear("), 1u);

    // No screen-clear shader: nothing is drawn.
    m_Recorder.immediate.clear();
    GraphicsHelper::ClearByDrawingQuad(1, ColorRGBAf(0, 1, 0, 1), 1.0f, 0, context);
    EXPECT_TRUE(m_Recorder.immediate.empty());

    // Stays in force for the shaders built in the loop and is taken out at the end of the test,
    // since the factory is global.
    SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
    struct Case { int passes; bool draws; };
    // One pass too few and one too many are both refused: the pass count has to match, not merely
    // suffice.
    const Case cases[] = { { 7, false }, { 8, true }, { 9, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.passes);
        // Builds a shader source with the wanted number of identical passes, each with one vertex
        // and one fragment sub-program.
        std::string text = "Shader \"Hidden/Clear" + std::to_string(c.passes) + "\" { SubShader {";
        for (int i = 0; i < c.passes; i++)
            text += " Pass { Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } }";
        text += " } }";
        Shader* shader = MakeShaderObject<Shader>();
        m_Kept.push_back(shader);
        {
            // The stand-in programs are nothing the device could build: hush that.
            ConsoleCapture quiet;
            shader->SetScript(core::string(text.c_str()));
        }
        Shader::SetScreenClearShaderForTests(shader);
        Matrix4x4f world;
        // Neither identity nor uniform, so a world matrix left behind by the full-screen set-up
        // differs from the 3 expected at (1,1).
        world.SetScale(Vector3f(2, 3, 4));
        m_Recorder.SetWorldMatrix(world);
        m_Recorder.SetWireframe(true);
        const Matrix4x4f projection = m_Recorder.GetProjectionMatrix();
        m_Recorder.immediate.clear();
        {
            ConsoleCapture quiet;  // the pass's programs are made (and refused) here
            // Flags 3 select pass 3. The depth and stencil arguments leave no trace in the
            // expected calls.
            GraphicsHelper::ClearByDrawingQuad(3, ColorRGBAf(0, 1, 0, 1), 1.0f, 0, context);
        }
        if (c.draws)
        {
            // The clear colour arrives as one vertex colour ahead of four corners at z -100, with
            // no texture coordinates.
            const std::vector<std::string> expected = { "Begin(2)", Format("Color", 0, 1, 0, 1), Format("Vertex", 0, 0, -100),
                Format("Vertex", 0, 1, -100), Format("Vertex", 1, 1, -100), Format("Vertex", 1, 0, -100), "End" };
            EXPECT_EQ(m_Recorder.immediate, expected);
        }
        else
        {
            EXPECT_TRUE(m_Recorder.immediate.empty());
        }
        // Wireframe was switched on before the call, so this fails if the quad's temporary
        // switch-off is left in place.
        EXPECT_TRUE(m_Recorder.GetWireframe()) << "wireframe comes back";
        EXPECT_EQ(m_Recorder.GetWorldMatrix().Get(1, 1), 3.0f) << "the matrices come back";
        EXPECT_EQ(m_Recorder.GetProjectionMatrix().Get(0, 0), projection.Get(0, 0));
        // Keeps the shader of this case from staying registered while the next one is built.
        Shader::SetScreenClearShaderForTests(nullptr);
    }
    SetGpuProgramFactory(nullptr);
}

// Draws through both overloads, with a matrix and with position plus rotation, and identifies the
// drawn sub-meshes by their first index byte.
TEST_F(GraphicsHelperTest, DrawMeshDrawsOneOrEverySubMeshAndRestoresTheWorldMatrix)
{
    Mesh& mesh = MakeThreeSubMeshMesh();
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    Matrix4x4f world;
    world.SetScale(Vector3f(5, 5, 5));
    struct Case { int subMesh; bool matrixForm; std::vector<uint32_t> firstBytes; };
    // Sub-mesh -1 stands for all three, at bytes 0, 6 and 12. Index 1 gives byte 6.
    const Case cases[] = {
        { -1, false, { 0, 6, 12 } },
        { -1, true, { 0, 6, 12 } },
        { 1, false, { 6 } },
        { 7, true, { 12 } },  // past the last: the last
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subMesh);
        m_Recorder.SetWorldMatrix(world);
        // Draw ranges pile up over the cases, so each case looks only at those added after this
        // point.
        const size_t before = m_Recorder.GetDrawRanges().size();
        Matrix4x4f objectMatrix;
        objectMatrix.SetTranslate(Vector3f(1, 2, 3));
        if (c.matrixForm)
            DrawUtil::DrawMesh(channels, mesh, objectMatrix, c.subMesh);
        else
            DrawUtil::DrawMesh(channels, mesh, Vector3f(1, 2, 3), Quaternionf::identity(), c.subMesh);
        // Asserted, not merely expected, because the loop below indexes the new ranges.
        ASSERT_EQ(m_Recorder.GetDrawRanges().size(), before + c.firstBytes.size());
        for (size_t i = 0; i < c.firstBytes.size(); i++)
            EXPECT_EQ(m_Recorder.GetDrawRanges()[before + i].firstIndexByte, c.firstBytes[i]) << i;
        // The caller's scale of 5 has to be back, and the object's x translation of 1 must not
        // remain in the matrix.
        EXPECT_EQ(m_Recorder.GetWorldMatrix().Get(0, 0), 5.0f);
        EXPECT_EQ(m_Recorder.GetWorldMatrix().Get(0, 3), 0.0f);
    }
}

// Runs direct and indirect procedural draws under different capability flags. A refused draw must
// report its error and reach the device with no call; an accepted one must leave the console
// empty.
TEST_F(GraphicsHelperTest, ProceduralDrawsNeedTheirCapabilities)
{
    struct Case { bool instancing, compute; int instances; bool indirect; uint32_t buffer; const char* error; const char* call; };
    // A single instance needs no instancing, two do. The indirect rows fail first for want of
    // compute support, then for buffer 0, and pass with buffer 5. The expected calls list
    // topology, then count and instances, or buffer and offset.
    const Case cases[] = {
        { false, false, 1, false, 0, nullptr, "DrawNullGeometry(0,6,1)" },
        { false, false, 2, false, 0, "Can't do instanced Graphics.DrawProcedural", nullptr },
        { true, false, 2, false, 0, nullptr, "DrawNullGeometry(0,6,2)" },
        { true, false, 1, true, 5, "Can't do indirect Graphics.DrawProcedural", nullptr },
        { true, true, 1, true, 0, "Graphics.DrawProcedural with invalid buffer", nullptr },
        { true, true, 1, true, 5, nullptr, "DrawNullGeometryIndirect(0,5,16)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.instancing << c.compute << c.instances << c.indirect << c.buffer);
        GetGraphicsCaps().supportsInstancing = c.instancing;
        GetGraphicsCaps().supportsComputeShaders = c.compute;
        m_Recorder.ClearCalls();
        // Created anew for each case, so a message from one row cannot satisfy or spoil the next.
        ConsoleCapture console;
        if (c.indirect)
            DrawUtil::DrawProceduralIndirect(kPrimitiveTriangles, ComputeBufferID(c.buffer), 16);
        else
            DrawUtil::DrawProcedural(kPrimitiveTriangles, 6, c.instances);
        if (c.error != nullptr)
        {
            EXPECT_TRUE(console.Contains(c.error)) << console.Text();
        }
        else
        {
            EXPECT_EQ(console.Text(), "");
        }
        // The bare name matches direct and indirect draws alike, so this checks the total; the
        // next line checks that the one call has the right arguments.
        EXPECT_EQ(Count("DrawNullGeometry"), c.call != nullptr ? 1u : 0u);
        EXPECT_EQ(Count(c.call != nullptr ? c.call : "DrawNullGeometry"), c.call != nullptr ? 1u : 0u);
    }
}

namespace
{
    // A released strip chunk of 12 line vertices: two strips of 6, the second
    // 144 bytes in.
    struct StripChunk
    {
        explicit StripChunk(DynamicVBO& vbo)
        {
            void* vertices = nullptr;
            void* indices = nullptr;
            // Asks for vertices and no indices. Six vertices take 144 bytes, so one LineVertex is
            // 24 bytes and byte offset 144 is vertex 6.
            EXPECT_TRUE(vbo.GetChunk(sizeof(LineVertex), 12, 0, kPrimitiveTriangleStrip, &vertices, &indices, &handle));
            vbo.ReleaseChunk(handle, 12, 0);
            // All three strips share the chunk and differ in offset and length. The first keeps
            // its default offset and is expected to start at vertex 0.
            strips[0].chunk = strips[1].chunk = strips[2].chunk = handle;
            strips[0].vertexCount = 6;
            strips[1].byteOffset = 144;
            strips[1].vertexCount = 6;
            strips[2].byteOffset = 144;
            strips[2].vertexCount = 2;  // one point
        }
        DynamicVBOChunkHandle handle;
        LineStripNodeData strips[3];
    };
}

// Checks single strips first, then several in one call. Nodes 0 and 1 can be drawn, node 2 is too
// short and node 3 has no strip data.
TEST_F(GraphicsHelperTest, LineStripsDrawFromTheirChunkAndTooShortOrMissingStripsDrawNothing)
{
    StripChunk chunk(m_Recorder.GetDynamicVBO());
    RenderNodeQueue queue;
    // Nodes are added in this order, so the position in the array is the node number used in the
    // tables below.
    const LineStripNodeData* data[] = { &chunk.strips[0], &chunk.strips[1], &chunk.strips[2], nullptr };
    for (const LineStripNodeData* strip : data)
    {
        RenderNodeQueue::Node node;
        node.rendererData = const_cast<LineStripNodeData*>(strip);
        queue.AddNode(node);
    }
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    struct Case { uint32_t node; bool draws; uint32_t firstVertex; };
    // Node 1 starts at byte 144, which at 24 bytes a vertex is first vertex 6.
    const Case cases[] = { { 0, true, 0 }, { 1, true, 6 }, { 2, false, 0 }, { 3, false, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.node);
        Matrix4x4f world;
        // A scale of 3 on entry makes it visible that the strip draw sets an identity world
        // matrix; unlike DrawMesh, it leaves its own matrix in place.
        world.SetScale(Vector3f(3, 3, 3));
        m_Recorder.SetWorldMatrix(world);
        const size_t before = m_Recorder.GetDrawRanges().size();
        DrawUtil::DrawLineOrTrailFromNodeQueue(queue, c.node, channels, 0);
        ASSERT_EQ(m_Recorder.GetDrawRanges().size(), before + (c.draws ? 1 : 0));
        if (!c.draws)
            continue;
        EXPECT_EQ(m_Recorder.GetDrawRanges().back().firstVertex, c.firstVertex);
        EXPECT_EQ(m_Recorder.GetDrawRanges().back().vertexCount, 6u);
        EXPECT_EQ(m_Recorder.GetWorldMatrix().Get(0, 0), 1.0f) << "strips are in world space";
    }

    // Several nodes: one draw with one range per node that has a strip.
    struct MultipleCase { std::vector<uint32_t> nodes; std::vector<uint32_t> firstVertices; };
    // Ranges follow the order of the items, not of the queue: nodes 1, 3, 0 give first vertices 6
    // and 0, with the missing strip skipped. With no strip left, there is no draw call at all.
    const MultipleCase multipleCases[] = {
        { { 0, 1 }, { 0, 6 } },
        { { 1, 3, 0 }, { 6, 0 } },
        { {}, {} },
        { { 3 }, {} },
    };
    for (const MultipleCase& c : multipleCases)
    {
        SCOPED_TRACE(c.nodes.size());
        std::vector<RenderMultipleItem> items;
        for (uint32_t node : c.nodes)
            items.push_back({ node, 0 });
        RenderMultipleData multiple;
        // Points into the vector, so items must be complete before this and must outlive the draw.
        multiple.items = items.data();
        multiple.count = uint32_t(items.size());
        m_Recorder.ClearCalls();
        // Read after ClearCalls, so the difference below holds whether or not that call also
        // empties the ranges.
        const size_t before = m_Recorder.GetDrawRanges().size();
        DrawUtil::DrawLineOrTrailMultipleFromNodeQueue(queue, multiple, channels);
        EXPECT_EQ(Count("DrawBuffers"), c.firstVertices.empty() ? 0u : 1u);
        ASSERT_EQ(m_Recorder.GetDrawRanges().size(), before + c.firstVertices.size());
        for (size_t i = 0; i < c.firstVertices.size(); i++)
            EXPECT_EQ(m_Recorder.GetDrawRanges()[before + i].firstVertex, c.firstVertices[i]) << i;
    }
    queue.Cleanup();
}

// Queues 150 nodes that share one six-vertex strip; the long list must neither be split into
// several calls nor cut short.
TEST_F(GraphicsHelperTest, ManyLineStripsTakeTheirParametersFromTemporaryMemory)
{
    // More strips than the stack array holds still draw in one call.
    StripChunk chunk(m_Recorder.GetDynamicVBO());
    RenderNodeQueue queue;
    RenderNodeQueue::Node node;
    node.rendererData = &chunk.strips[0];
    std::vector<RenderMultipleItem> items;
    // AddNode returns the index of the new node, which is what an item refers to.
    for (uint32_t i = 0; i < 150; i++)
        items.push_back({ queue.AddNode(node), 0 });
    RenderMultipleData multiple;
    multiple.items = items.data();
    multiple.count = uint32_t(items.size());
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    m_Recorder.ClearCalls();
    const size_t before = m_Recorder.GetDrawRanges().size();
    DrawUtil::DrawLineOrTrailMultipleFromNodeQueue(queue, multiple, channels);
    EXPECT_EQ(Count("DrawBuffers"), 1u);
    // One range per node, even though they all describe the same vertices.
    EXPECT_EQ(m_Recorder.GetDrawRanges().size(), before + 150);
    queue.Cleanup();
}

// The index count tells the two paths apart: 3 when sub-mesh 0 is drawn from its buffers, 8 when
// the whole index buffer is streamed.
TEST_F(GraphicsHelperTest, TextMeshesStreamTheirGeometryOnlyOnStreamingRenderers)
{
    Mesh& mesh = MakeThreeSubMeshMesh();
    // Requested for the same position-only channel mask the mesh was built with.
    MeshVertexFormat* format = GetMeshVertexFormatManager().GetDefault(MeshTestMasks::kPos);
    ASSERT_NE(format, nullptr);
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    struct Case { int renderer; uint32_t indexCount; };
    // Buffered: sub-mesh 0 (3 indices); streamed: the whole index buffer as triangles.
    const Case cases[] = { { kGfxRendererNull, 3 }, { kGfxRendererOpenGLES3x, 3 }, { 0, 8 }, { 18, 8 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.renderer);
        m_Recorder.SetRendererKind(c.renderer);
        const size_t before = m_Recorder.GetDrawRanges().size();
        DrawUtil::DrawTextMeshRaw(channels, mesh, format);
        ASSERT_EQ(m_Recorder.GetDrawRanges().size(), before + 1);
        EXPECT_EQ(m_Recorder.GetDrawRanges().back().indexCount, c.indexCount);
        EXPECT_EQ(m_Recorder.GetDrawRanges().back().topology, kPrimitiveTriangles);
    }
    // Gives the recorder its null kind back before the fixture is torn down.
    m_Recorder.SetRendererKind(kGfxRendererNull);
}
