// The device's thin draw path against its whole one on Mesa: a table of
// changes between draws (programs, matrices, vertex buffers, strides,
// layouts, channels, index buffers and ranges, render state, targets and the
// API's own state) made twice from the same start, once with the thin path
// and once without, must reach GL as the same calls with the same arguments.
// Run in both modes.
#include <functional>
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESCallRecorderTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"

namespace
{
    // Three matrix slots at once: the upload of more than the model-view-projection.
    const char kThreeMatricesProgramGLES[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nattribute vec4 _glesColor;\nuniform mat4 glstate_matrix_mvp;\n"
        "uniform mat4 korvi_ObjectToWorld;\nuniform mat4 glstate_matrix_modelview0;\nvarying lowp vec4 c;\n"
        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex + korvi_ObjectToWorld * _glesVertex"
        " + glstate_matrix_modelview0 * _glesVertex; c = _glesColor; }\n#endif\n"
        "#ifdef FRAGMENT\nvarying lowp vec4 c;\nvoid main() { gl_FragColor = c; }\n#endif\n";
    // A matrix slot without the model-view-projection.
    const char kObjectToWorldProgramGLES[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nuniform mat4 korvi_ObjectToWorld;\n"
        "void main() { gl_Position = korvi_ObjectToWorld * _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n";

    // Equal seeds give bit-identical matrices and different seeds differ in each element off the
    // diagonal, so a case can repeat a matrix or change it at will. The diagonal stays 1 (i = 0,
    // 5, 10, 15); with seed 2, element 1 is 0.01 * 2 * 2 = 0.04.
    Matrix4x4f MatrixWith(float seed)
    {
        Matrix4x4f m;
        for (int i = 0; i < 16; i++)
            m[i] = (i % 5 == 0) ? 1.0f : 0.01f * seed * float(i + 1);
        return m;
    }
}

// Fixture whose helpers turn a Draw description into device calls. Buffers made through MakeBuffer
// are owned by m_Buffers and deleted at the end of a comparison, or in TearDown when an assertion
// left the comparison early.
class DrawPathGLESTest : public GLESDeviceTest
{
protected:
    // What a draw of the table is made of; each case changes some of it.
    struct Draw
    {
        // Null is a case of its own: the same ranges are then drawn without indices.
        GfxBuffer* indexBuffer = nullptr;
        VertexStreamSource stream;
        VertexChannelsInfo layout;
        ChannelAssigns channels;
        // Submit passes the first rangeCount of these, so the second range can stay filled in
        // while a case draws one.
        DrawBuffersRange ranges[2];
        int rangeCount = 1;
    };

    // The buffer is immutable and filled once, at creation. It is listed in m_Buffers, so callers
    // must not delete it themselves.
    GfxBuffer* MakeBuffer(bool index, const void* data, unsigned size)
    {
        GfxBuffer* buffer = index ? m_Device->CreateIndexBuffer() : m_Device->CreateVertexBuffer();
        m_Device->UpdateBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault, size, data, 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }
    // The buffers go first, while the base class still has the device that made them.
    void TearDown() override
    {
        for (GfxBuffer* b : m_Buffers)
            m_Device->DeleteBuffer(b);
        GLESDeviceTest::TearDown();
    }
    void UseProgram(TestProgramGLES& p) { UseVertexProgram(*m_Device, p, nullptr, m_ParamBuffer); }
    // The vertex declaration is looked up from the layout at each draw, so a case changes the
    // layout by editing the Draw alone. One stream is passed, so the channels bind to stream 0.
    void Submit(const Draw& d)
    {
        m_Device->DrawBuffers(d.indexBuffer, &d.stream, 1, d.ranges, d.rangeCount, m_Device->GetVertexDeclaration(d.layout), d.channels);
    }

    void CompareThinAndWholePaths(const char* level);

    std::vector<GfxBuffer*> m_Buffers;
    dynamic_array<uint8_t> m_ParamBuffer{ kMemTempAlloc };
};

// Runs the whole table once per path and compares the recorded calls case by case, so a failure
// names the change after which the paths part. Programs and buffers are made afresh here because
// the caller restarts the device between levels.
void DrawPathGLESTest::CompareThinAndWholePaths(const char* level)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasDrawBaseVertex) << "the thin path needs draws at a base vertex";
    TestProgramGLES mvpOnly(kVertexColorProgramGLES);
    TestProgramGLES threeMatrices(kThreeMatricesProgramGLES);
    TestProgramGLES objectToWorld(kObjectToWorldProgramGLES);
    ASSERT_TRUE(mvpOnly.program != nullptr && threeMatrices.program != nullptr && objectToWorld.program != nullptr);
    // A grid of 4 by 4 points with a red of their own: vertex 5 lies at (0.1, 0.1) with red 80.
    // The largest red is 15 * 16 = 240, which still fits a byte.
    PositionColorVertexGLES vertices[16] = {};
    for (int i = 0; i < 16; i++)
        vertices[i] = { float(i % 4) * 0.1f, float(i / 4) * 0.1f, 0.0f, { uint8_t(i * 16), 0, 0, 255 } };
    // Four quads of two triangles, each quad taking 6 indices and 4 vertices of its own. The base
    // ranges below draw one quad each.
    const uint16_t indices[24] = { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11, 12, 13, 14, 12, 14, 15 };
    GfxBuffer* vbA = MakeBuffer(false, vertices, sizeof(vertices));
    // The second vertex and index buffers hold the same data as the first, so a case that swaps
    // them changes the buffer object and nothing else.
    GfxBuffer* vbB = MakeBuffer(false, vertices, sizeof(vertices));
    GfxBuffer* ibA = MakeBuffer(true, indices, sizeof(indices));
    GfxBuffer* ibB = MakeBuffer(true, indices, sizeof(indices));
    const uint32_t stride = sizeof(PositionColorVertexGLES);

    Draw base;
    base.indexBuffer = ibA;
    base.stream.buffer = vbA;
    base.stream.stride = stride;
    base.layout = PositionColorLayoutGLES();
    base.channels = mvpOnly.Channels();
    base.ranges[0].indexCount = 6;
    base.ranges[0].vertexCount = 4;
    base.ranges[1] = base.ranges[0];
    // Offsets are in bytes: 12 bytes are 6 indices of 16 bits, so the second range starts at the
    // second quad, indices 4, 5, 6.
    base.ranges[1].firstIndexByte = 12;

    struct Case
    {
        const char* change;
        std::function<void(Draw&)> apply;
    };
    GfxRasterState culled;
    culled.cullMode = kCullFront;
    GfxBlendState blend;
    blend.renderTargetWriteMask = 0x7;
    GfxDepthState depth;
    depth.depthFunc = 2;
    // The cases build on one another: each edits the Draw and device state the one before it left,
    // so their order matters. "The stride back" and its like undo an earlier edit, and removing or
    // moving a case changes what the later ones test.
    const Case cases[] = {
        { "the first draw", [&](Draw&) {} },
        { "nothing", [&](Draw&) {} },
        { "another world matrix", [&](Draw&) { m_Device->SetWorldMatrix(MatrixWith(2)); } },
        { "the same world matrix again", [&](Draw&) { m_Device->SetWorldMatrix(MatrixWith(2)); } },
        { "a world matrix of odd negative scale", [&](Draw&) { m_Device->SetWorldMatrixAndType(MatrixWith(3), kOddNegativeScaleTransform); } },
        { "a world matrix of positive scale", [&](Draw&) { m_Device->SetWorldMatrixAndType(MatrixWith(4), kNoScaleTransform); } },
        { "another view matrix", [&](Draw&) { m_Device->SetViewMatrix(MatrixWith(5)); } },
        { "another projection", [&](Draw&) { m_Device->SetProjectionMatrix(MatrixWith(6)); } },
        { "view and world", [&](Draw&) { m_Device->SetViewMatrix(MatrixWith(7)); m_Device->SetWorldMatrix(MatrixWith(8)); } },
        { "a program of three matrices", [&](Draw& d) { UseProgram(threeMatrices); d.channels = threeMatrices.Channels(); } },
        { "its world matrix", [&](Draw&) { m_Device->SetWorldMatrix(MatrixWith(9)); } },
        { "its view matrix", [&](Draw&) { m_Device->SetViewMatrix(MatrixWith(10)); } },
        { "a program without the model-view-projection", [&](Draw& d) { UseProgram(objectToWorld); d.channels = objectToWorld.Channels(); } },
        { "its world matrix", [&](Draw&) { m_Device->SetWorldMatrix(MatrixWith(11)); } },
        { "the first program again", [&](Draw& d) { UseProgram(mvpOnly); d.channels = mvpOnly.Channels(); } },
        { "the same program set again", [&](Draw&) { UseProgram(mvpOnly); } },
        { "another vertex buffer", [&](Draw& d) { d.stream.buffer = vbB; } },
        { "another stride", [&](Draw& d) { d.stream.stride = 2 * stride; } },
        { "the stride back", [&](Draw& d) { d.stream.stride = stride; } },
        { "another layout", [&](Draw& d) { d.layout.channels[kShaderChannelColor].offset = 4; } },
        { "the layout back", [&](Draw& d) { d.layout = PositionColorLayoutGLES(); } },
        { "other channels", [&](Draw& d) { d.channels = ChannelAssigns(); d.channels.Bind(kShaderChannelVertex, 0); } },
        { "the channels back", [&](Draw& d) { d.channels = mvpOnly.Channels(); } },
        { "another index buffer", [&](Draw& d) { d.indexBuffer = ibB; } },
        { "another first index and count", [&](Draw& d) { d.ranges[0].firstIndexByte = 24; d.ranges[0].indexCount = 12; } },
        { "a base vertex", [&](Draw& d) { d.ranges[0].baseVertex = 4; } },
        { "a triangle strip", [&](Draw& d) { d.ranges[0].baseVertex = 0; d.ranges[0].topology = kPrimitiveTriangleStrip; } },
        { "lines", [&](Draw& d) { d.ranges[0].topology = kPrimitiveLines; } },
        { "points", [&](Draw& d) { d.ranges[0].topology = kPrimitivePoints; } },
        { "triangles again", [&](Draw& d) { d.ranges[0].topology = kPrimitiveTriangles; } },
        { "two instances", [&](Draw& d) { d.ranges[0].instanceCount = 2; } },
        { "one instance", [&](Draw& d) { d.ranges[0].instanceCount = 1; } },
        { "two ranges", [&](Draw& d) { d.rangeCount = 2; } },
        { "one range", [&](Draw& d) { d.rangeCount = 1; } },
        { "no index buffer", [&](Draw& d) { d.indexBuffer = nullptr; } },
        { "an index buffer again", [&](Draw& d) { d.indexBuffer = ibA; } },
        { "a raster state", [&](Draw&) { m_Device->SetRasterState(m_Device->CreateRasterState(culled)); } },
        { "a blend state", [&](Draw&) { m_Device->SetBlendState(m_Device->CreateBlendState(blend)); } },
        { "a depth state", [&](Draw&) { m_Device->SetDepthState(m_Device->CreateDepthState(depth)); } },
        { "a viewport", [&](Draw&) { m_Device->SetViewport(RectInt(1, 2, 30, 40)); } },
        { "a scissor", [&](Draw&) { m_Device->SetScissorRect(RectInt(3, 4, 20, 10)); } },
        { "the window activated again", [&](Draw&) { m_Device->GetFramebuffer().Activate(GfxFramebufferGLES::kDefault, false); } },
        { "an attribute disabled through the API", [&](Draw&) { Api().DisableVertexArrayAttrib(1); } },
        { "the element buffer unbound through the API", [&](Draw&) { Api().BindElementArrayBuffer(0); } },
        { "the state invalidated", [&](Draw&) { m_Device->InvalidateState(); } },
    };

    // Each case's calls (its change and its draw), from the same start.
    auto run = [&](bool thin) {
        m_Device->SetThinDrawPath(thin);
        // Both runs must begin with the device's cached state forgotten. Otherwise the second run
        // would skip calls that the first had already made, and the lists would differ for reasons
        // unrelated to the path.
        m_Device->InvalidateState();
        BeginClearedIdentityFrameGLES(*m_Device);
        m_Device->ResetFrameStats();
        m_Device->BeginFrameStats();
        // This matrix and program are set before a recorder exists, so they are part of the start
        // and not of the first case's calls.
        m_Device->SetWorldMatrix(MatrixWith(1));
        UseProgram(mvpOnly);
        // A copy, since the cases edit it; base must stay as it is for the second run.
        Draw d = base;
        std::vector<std::vector<glrecord::Call>> calls;
        for (const Case& c : cases)
        {
            calls.emplace_back();
            // The recorder holds a reference to the newest list, so it lives for one iteration:
            // the next emplace_back may move the lists, and by then it is gone. It is made before
            // the change is applied, so calls made by the setters count as well as those of the
            // draw.
            GLCallRecorder recorder(Api(), calls.back());
            c.apply(d);
            Submit(d);
        }
        const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
        // The statistics of the cases since they were started, as the last call.
        calls.push_back({ { -1, {} } });
        // The counters are stored as the argument bytes of a made-up call with id -1, which lets
        // the comparison of call lists cover them too.
        glrecord::AppendBytes(calls.back()[0].args, stats.calls);
        glrecord::AppendBytes(calls.back()[0].args, stats.triangles);
        glrecord::AppendBytes(calls.back()[0].args, stats.vertices);
        glrecord::AppendBytes(calls.back()[0].args, stats.batches);
        m_Device->EndFrameStats();
        // Each run leaves the thin path on, so the device ends in that mode whichever run came
        // last.
        m_Device->SetThinDrawPath(true);
        return calls;
    };
    const std::vector<std::vector<glrecord::Call>> thin = run(true);
    const std::vector<std::vector<glrecord::Call>> whole = run(false);
    ASSERT_EQ(thin.size(), whole.size());
    EXPECT_TRUE(thin.back() == whole.back()) << level << ": the draw statistics differ";
    // The last entry holds the statistics, compared above. It has no case, so i + 1 keeps cases[i]
    // within the table.
    for (size_t i = 0; i + 1 < thin.size(); i++)
        EXPECT_TRUE(thin[i] == whole[i]) << level << ", after " << cases[i].change << ":\nthin path\n"
                                          << DescribeGLCalls(thin[i]) << "whole path\n" << DescribeGLCalls(whole[i]);
    // The table reaches GL: matrices, attributes and draws.
    EXPECT_GT(thin[0].size(), 3u) << level;
    // Deleted here and not left to TearDown, because the caller may replace the device next.
    // Clearing the list keeps TearDown from deleting them a second time.
    for (GfxBuffer* b : m_Buffers)
        m_Device->DeleteBuffer(b);
    m_Buffers.clear();
}

// At the player's level, and at the ES 3 levels, where points set the point
// size, instances reach GL and draws bind their random-write targets.
TEST_F(DrawPathGLESTest, TheThinDrawPathMakesTheCallsOfTheWholePathForEveryChangeBetweenDraws)
{
    CompareThinAndWholePaths("OpenGL ES 2.0");
    // In this mode the test ends after the first level; the levels below need a device restarted
    // at ES 3.
    if (IsES20OverrideMode())
        return;
    // The restart takes m_Device itself, so anything made on the earlier device must be gone by
    // now; the end of the comparison sees to that for its buffers.
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
    CompareThinAndWholePaths("OpenGL ES 3.0");
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES31));
    CompareThinAndWholePaths("OpenGL ES 3.1");
}
