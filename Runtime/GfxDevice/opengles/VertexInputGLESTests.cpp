// Vertex input and drawing on Mesa: the input-to-attribute map and its
// warnings, a triangle and an indexed quad drawn through programs, vertex
// buffers and parameter buffers and read back pixel for pixel, the built-in
// matrix upload only on change, and the draw statistics. Run in both modes.
#include <functional>
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    // One source holds both stages, and the VERTEX and FRAGMENT macros pick one at compile time.
    // The vertex stage uses no matrix, so positions are already clip coordinates, and the fragment
    // colour comes from the _Color uniform alone, so a wrong pixel points at the parameter upload.
    const char kUniformColorProgram[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nuniform vec4 _Color;\nvoid main() { gl_FragColor = _Color; }\n#endif\n";

    // Two triangles over the whole screen: the corners counter-clockwise from
    // the bottom left, their indices, and the stream that reads the corners.
    struct ScreenQuadBuffersGLES
    {
        // Members are built in the order they are declared, not in the order of this list. The two
        // arrays stand before the buffers below, so they are filled when their bytes are handed
        // over; moving a buffer above its array would pass on memory that is not yet set.
        ScreenQuadBuffersGLES()
            : vb(kGfxBufferTargetVertex, vertices, sizeof(vertices))
            , ib(kGfxBufferTargetIndex, indices, sizeof(indices))
        {
            // The stream points at a member of this same object, so the object must outlive each
            // draw that uses the stream, and a copied object's stream would still point into the
            // one it was copied from.
            stream.buffer = &vb;
            stream.stride = sizeof(PositionColorVertexGLES);
        }
        const PositionColorVertexGLES vertices[4] = { { -1, -1, 0, {} }, { 1, -1, 0, {} }, { 1, 1, 0, {} }, { -1, 1, 0, {} } };
        // Both triangles share the diagonal from corner 0 to corner 2: 0, 1, 2 is the lower right
        // half and 0, 2, 3 the upper left. Both keep the counter-clockwise order of the corners.
        const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
        TestBufferGLES vb;
        TestBufferGLES ib;
        VertexStreamSource stream;
    };

    // Three vertices at the origin, their stream and range: a draw whose
    // pixels do not matter, for the calls and uploads it makes.
    struct TriangleBuffersGLES
    {
        TriangleBuffersGLES() : vb(kGfxBufferTargetVertex, vertices, sizeof(vertices))
        {
            stream.buffer = &vb;
            stream.stride = sizeof(PositionColorVertexGLES);
            // Only the vertex count is set; the topology, index count and instance count keep the
            // defaults of DrawBuffersRange.
            range.vertexCount = 3;
        }
        // Zeroed by the empty braces, so the three points coincide and the triangle has no area.
        // Like the arrays above, it must stay declared before the buffer that reads it.
        const PositionColorVertexGLES vertices[3] = {};
        TestBufferGLES vb;
        VertexStreamSource stream;
        DrawBuffersRange range;
    };
}

class DrawGLESTest : public GLESDeviceTest
{
protected:
    // The base set-up comes first because PrepareFrame needs the device. The resolver is what
    // turns a TestBufferGLES in a stream into its GL name, so it has to be in place before a test
    // draws. A failed ASSERT in PrepareFrame counts as a fatal failure of SetUp, and the test body
    // is then not run.
    void SetUp() override
    {
        GLESDeviceTest::SetUp();
        SetBufferNameResolverGLES(&TestBufferGLES::Resolve);
        PrepareFrame();
    }
    // A frame with depth testing and culling off, cleared to black.
    void PrepareFrame()
    {
        BeginUnculledFrameGLES(*m_Device);
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        // The size is read again on each call because tests call this a second time after
        // restarting the device or reloading its resources. ReadBack and the pixel loops depend on
        // these two values.
        m_Width = m_Device->GetFramebuffer().GetBackBufferWidth();
        m_Height = m_Device->GetFramebuffer().GetBackBufferHeight();
        // The image checks skip columns or bands near edges, so a tiny back buffer would leave
        // them next to nothing to compare. When a test body calls this function itself, a failed
        // ASSERT leaves only this function and the test goes on.
        ASSERT_GT(m_Width, 8);
        ASSERT_GT(m_Height, 8);
    }
    void TearDown() override
    {
        // The resolver is set outside the fixture object and would outlast it. Clearing it here
        // keeps a later test from resolving its buffers through TestBufferGLES.
        SetBufferNameResolverGLES(nullptr);
        GLESDeviceTest::TearDown();
    }

    // The same m_Buffer is passed on each call, so a test that switches programs or sheets works
    // in one buffer. A null sheet is allowed and is used by tests that set no properties.
    void UseProgram(TestProgramGLES& p, const ShaderPropertySheet* sheet) { UseVertexProgram(*m_Device, p, sheet, m_Buffer); }
    // Positions reach the screen as they are.
    void UseIdentityMatrices()
    {
        Matrix4x4f identity;
        identity.SetIdentity();
        // The world matrix goes last because setting the view resets it. With three identities the
        // order makes no difference to the result, but it does as soon as the world matrix is
        // something else.
        m_Device->SetViewMatrix(identity);
        m_Device->SetProjectionMatrix(identity);
        m_Device->SetWorldMatrix(identity);
    }

    std::vector<uint8_t> ReadBack()
    {
        // Four bytes for each pixel. A row is a multiple of four bytes long, so GL's default pack
        // alignment adds no padding and pixel (x, y) starts at (y * m_Width + x) * 4. GL returns
        // the bottom row first. The cast comes before the multiplication so that the product is
        // computed in size_t.
        std::vector<uint8_t> pixels(static_cast<size_t>(m_Width) * m_Height * 4);
        // Name 0 is the default framebuffer. The read binding is set explicitly so that the result
        // does not depend on which framebuffer was bound for reading before.
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // The pixels of the read-back frame that are not the colour of their half
    // of the screen (the two middle columns, where the halves meet, are skipped).
    int CountPixelsOffTheirHalf(const std::vector<uint8_t>& pixels, const uint8_t left[4], const uint8_t right[4]) const
    {
        int wrong = 0;
        for (int y = 0; y < m_Height; y++)
            for (int x = 0; x < m_Width; x++)
            {
                // With a width of 10 this skips columns 4 and 5, leaving 0 to 3 for the left and 6
                // to 9 for the right. With an odd width of 9 it skips 3 and 4, so the column that
                // straddles the middle is among those left out.
                if (x == m_Width / 2 || x == m_Width / 2 - 1)
                    continue;
                const uint8_t* px = &pixels[(static_cast<size_t>(y) * m_Width + x) * 4];
                // All four bytes must match exactly, alpha included, so callers should pass
                // colours whose channels are 0 or 255 and survive the conversion to bytes without
                // rounding.
                wrong += memcmp(px, x < m_Width / 2 ? left : right, 4) != 0 ? 1 : 0;
            }
        return wrong;
    }

    dynamic_array<uint8_t> m_Buffer{ kMemTempAlloc };
    int m_Width = 0, m_Height = 0;
};

// A plain TEST without the fixture: both functions under test work on numbers alone and need no
// device.
TEST(VertexInputGLESTest, InputsMapToTheirAttributes)
{
    // In these rows inputs 0 to 2 keep their number, input 3 has no attribute and gives -1, and
    // the ones after it move down by one: 4 gives 3 and 11 gives 10. From 12 on the attributes
    // start again at 0 and are normalized, so 22 gives 22 - 12 = 10 and 27 gives 15.
    const struct { int input; int attribute; bool normalized; } rows[] =
    {
        { 0, 0, false }, { 1, 1, true }, { 2, 2, false }, { 3, -1, false }, { 4, 3, false }, { 11, 10, false },
        { 12, 0, true }, { 22, 10, true }, { 27, 15, true },
    };
    for (const auto& r : rows)
    {
        // Reset for each row, so that a true left by the row before cannot pass for the answer of
        // this one.
        bool normalized = false;
        EXPECT_EQ(GetVertexAttributeForInputGLES(r.input, normalized), r.attribute) << r.input;
        EXPECT_EQ(normalized, r.normalized) << r.input;
    }
    // Vertices that do not complete a primitive are dropped: 7 / 3 gives 2 triangles and 5 / 2
    // gives 2 lines. Strips share vertices, so 4 give 4 - 2 = 2 triangles and 5 give 5 - 1 = 4
    // lines. Quads count as two triangles each: 10 / 4 = 2 quads, hence 4.
    EXPECT_EQ(GetDrawPrimitiveCountGLES(kPrimitiveTriangles, 7), 2);
    EXPECT_EQ(GetDrawPrimitiveCountGLES(kPrimitiveTriangleStrip, 4), 2);
    EXPECT_EQ(GetDrawPrimitiveCountGLES(kPrimitiveQuads, 10), 4);
    EXPECT_EQ(GetDrawPrimitiveCountGLES(kPrimitiveLines, 5), 2);
    EXPECT_EQ(GetDrawPrimitiveCountGLES(kPrimitiveLineStrip, 5), 4);
    EXPECT_EQ(GetDrawPrimitiveCountGLES(kPrimitivePoints, 5), 5);
}

TEST_F(DrawGLESTest, AttributesBeyondTheDeviceAndTheUnusedInputWarn)
{
    const PositionColorVertexGLES vertices[3] = {};
    TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    VertexStreamSource stream;
    stream.buffer = &vb;
    stream.stride = sizeof(PositionColorVertexGLES);
    const VertexChannelsInfo layout = PositionColorLayoutGLES();
    const VertexDeclarationGLES* decl = AsVertexDeclarationGLES(m_Device->GetVertexDeclaration(layout));
    // The layout is looked up a second time and must give the same pointer. Code that compares
    // declarations by address relies on this.
    EXPECT_EQ(m_Device->GetVertexDeclaration(layout), reinterpret_cast<const VertexDeclaration*>(decl)) << "one declaration per layout";

    ChannelAssigns channels;
    // Position goes to input 0, which has an attribute. Input 3 has none, and input 23 is expected
    // to lie beyond what the device takes, so each of the two colour bindings should be dropped
    // with its own warning and only the position remain in the result.
    channels.Bind(kShaderChannelVertex, 0);
    channels.Bind(kShaderChannelColor, 3);
    channels.Bind(kShaderChannelColor, 23);
    // The capture starts just before the call under test, so messages from creating the buffer or
    // the declaration are not in its text.
    LogCapture log;
    const uint32_t bound = SetVertexStateGLES(*m_Device, channels, decl, &stream, 0, 1, 3);
    EXPECT_EQ(bound, 1u);
    EXPECT_NE(log.Text().find("Warning: unspecified texcoord bound\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Warning: Exceeds maximum vertex attributes.\n"), std::string::npos);

    // A channel read from the stream after the last: the default buffer, skipped for no vertices.
    VertexChannelsInfo beyond = layout;
    // One stream is passed, so stream 0 is the last real one and index 1 is the first past it,
    // which stands for the default buffer. With a vertex count of 0 there is nothing to size that
    // buffer for, and the colour is left unbound.
    beyond.channels[kShaderChannelColor].stream = 1;
    ChannelAssigns color;
    color.Bind(kShaderChannelVertex, 0);
    color.Bind(kShaderChannelColor, 1);
    const VertexDeclarationGLES* beyondDecl = AsVertexDeclarationGLES(m_Device->GetVertexDeclaration(beyond));
    EXPECT_EQ(SetVertexStateGLES(*m_Device, color, beyondDecl, &stream, 0, 1, 0), 1u);
    // Index 2 is one further than the default buffer's place. It names no source at all, so even
    // with three vertices only the position is bound.
    beyond.channels[kShaderChannelColor].stream = 2;
    EXPECT_EQ(SetVertexStateGLES(*m_Device, color, AsVertexDeclarationGLES(m_Device->GetVertexDeclaration(beyond)), &stream, 0, 1, 3), 1u);
}

namespace
{
    // What GL holds for one attribute.
    struct AttributeStateGLES
    {
        bool enabled;
        GLuint buffer;
        GLint stride;
        uintptr_t offset;
    };

    // The values come from GL itself and not from the records that the device and the API object
    // keep. A set-up that was wrongly skipped therefore shows up here even when those records
    // agree with each other.
    AttributeStateGLES ReadAttributeGLES(ApiGLES& api, GLuint index)
    {
        GLint enabled = 0, buffer = 0, stride = 0;
        void* pointer = nullptr;
        api.glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        api.glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        api.glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        api.glGetVertexAttribPointerv(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        // While a buffer is bound to the attribute, GL's pointer is a byte offset into that
        // buffer, which is why it is turned into an integer and compared with offsets such as 12.
        return { enabled != 0, GLuint(buffer), stride, reinterpret_cast<uintptr_t>(pointer) };
    }

    // The inputs of one vertex set-up: position and colour (attributes 0 and 1).
    struct VertexSetUpGLES
    {
        // These are the arguments of VertexStateCacheGLES::Apply that a case may vary. The
        // defaults describe a complete set-up except for the channels and the stream, which the
        // test fills in.
        ChannelAssigns channels;
        VertexChannelsInfo layout = PositionColorLayoutGLES();
        VertexStreamSource stream;
        unsigned firstVertex = 0;
        unsigned vertexCount = 3;
    };
}

TEST_F(DrawGLESTest, ARepeatedVertexSetUpIsSkippedOnlyWhileItsInputsAndTheAttributeStateStay)
{
    // The contents do not matter because only attribute state is read back. Eight vertices leave
    // room for the widest cases: three vertices at double stride reach up to vertex 4, and so do
    // three starting at vertex 2.
    const PositionColorVertexGLES vertices[8] = {};
    TestBufferGLES a(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    TestBufferGLES b(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    const GLsizei stride = sizeof(PositionColorVertexGLES);
    VertexSetUpGLES base;
    base.channels.Bind(kShaderChannelVertex, 0);
    base.channels.Bind(kShaderChannelColor, 1);
    base.stream.buffer = &a;
    base.stream.stride = stride;
    // Copied once the stream is filled in, so it shares buffer and stride with base. The channels
    // are replaced by an empty set first, because binding the position again would not remove the
    // colour.
    VertexSetUpGLES positionOnly = base;
    positionOnly.channels = ChannelAssigns();
    positionOnly.channels.Bind(kShaderChannelVertex, 0);

    struct Case
    {
        const char* change;
        // Set up before the change (the cache's last call) and after it.
        VertexSetUpGLES first, second;
        // Runs between the two set-ups. Where first and second are equal, this step is the only
        // reason why the second one may not be skipped.
        std::function<void()> between;
        AttributeStateGLES position, color;
    };
    // Holds the first GL name of the buffer while a case has put another in its place; zero means
    // no swap is pending. The case's lambda writes it and the loop below reads and clears it.
    GLuint renamed = 0;
    // Takes base by copy, changes one thing and returns the result, so each case differs from base
    // in that one input and base itself stays as it is.
    auto with = [&](std::function<void(VertexSetUpGLES&)> edit) { VertexSetUpGLES s = base; edit(s); return s; };
    // The three floats of the position, four bytes each, come before the colour.
    const uintptr_t kColorOffset = 12;
    // The names in this table are read while it is built. The case that creates a new GL buffer
    // cannot know its name yet, so it holds 0 there and the loop fills it in. The first vertex is
    // expected as part of the offset: starting at vertex 2, the colour begins at 2 * stride + 12.
    const Case cases[] = {
        { "another buffer", base, with([&](VertexSetUpGLES& s) { s.stream.buffer = &b; }), [] {},
          { true, b.name, stride, 0 }, { true, b.name, stride, kColorOffset } },
        { "another stride", base, with([&](VertexSetUpGLES& s) { s.stream.stride = 2 * stride; }), [] {},
          { true, a.name, 2 * stride, 0 }, { true, a.name, 2 * stride, kColorOffset } },
        { "another layout", base, with([&](VertexSetUpGLES& s) { s.layout.channels[kShaderChannelColor].offset = 4; }), [] {},
          { true, a.name, stride, 0 }, { true, a.name, stride, 4 } },
        { "other channels", base, positionOnly, [] {}, { true, a.name, stride, 0 }, { false, 0, 0, 0 } },
        { "another first vertex", base, with([&](VertexSetUpGLES& s) { s.firstVertex = 2; }), [] {},
          { true, a.name, stride, 2 * stride }, { true, a.name, stride, 2 * stride + kColorOffset } },
        { "a new GL buffer under the same buffer", base, base,
          [&] { renamed = a.name; a.name = gGL->CreateBuffer(gl::kArrayBuffer, sizeof(vertices), vertices, GL_STATIC_DRAW); },
          { true, 0, stride, 0 }, { true, 0, stride, kColorOffset } },
        { "an attribute disabled through the API", base, base, [&] { Api().DisableVertexArrayAttrib(1); },
          { true, a.name, stride, 0 }, { true, a.name, stride, kColorOffset } },
        { "an attribute pointed elsewhere through the API", base, base,
          [&] { Api().EnableVertexArrayAttrib(1, b.name, gl::kVertexArrayAttribFloat, 2, kChannelFormatFloat, 8, reinterpret_cast<const void*>(4)); },
          { true, a.name, stride, 0 }, { true, a.name, stride, kColorOffset } },
        // The colour attribute keeps its record while off: enabling it again changes only its enabled bit.
        { "an attribute enabled again through the API", positionOnly, positionOnly,
          [&] { Api().EnableVertexArrayAttrib(1, a.name, gl::kVertexArrayAttribNormalized, 4, kChannelFormatColor, stride,
                                              reinterpret_cast<const void*>(kColorOffset)); },
          { true, a.name, stride, 0 }, { false, 0, 0, 0 } },
        { "the state invalidated", base, base, [&] { m_Device->InvalidateState(); },
          { true, a.name, stride, 0 }, { true, a.name, stride, kColorOffset } },
    };
    for (const Case& c : cases)
    {
        // A fresh cache for each case, so a skip can only come from the set-ups made within that
        // case. The GL attribute state does carry over from the case before, which is why base is
        // applied first.
        VertexStateCacheGLES cache;
        auto apply = [&](const VertexSetUpGLES& s) {
            cache.Apply(*m_Device, s.channels, AsVertexDeclarationGLES(m_Device->GetVertexDeclaration(s.layout)), &s.stream, s.firstVertex, 1,
                        s.vertexCount);
        };
        // The colour attribute starts with a record of its own.
        apply(base);
        // For most cases this repeats base. For the one that starts with the position alone it
        // switches the colour attribute off, while the record made by base stays behind for the
        // step that enables it again.
        apply(c.first);
        c.between();
        apply(c.second);
        AttributeStateGLES position = c.position, color = c.color;
        // By now the lambda has run, so the name of the new GL buffer is known and replaces the
        // zeros of the table in both expectations.
        if (renamed != 0)
            position.buffer = color.buffer = a.name;
        const AttributeStateGLES attributes[2] = { ReadAttributeGLES(Api(), 0), ReadAttributeGLES(Api(), 1) };
        const AttributeStateGLES expected[2] = { position, color };
        for (int i = 0; i < 2; i++)
        {
            // A disabled attribute is judged by this bit alone. Its buffer, stride and offset may
            // hold values from earlier, so the zeros in the table are not compared.
            EXPECT_EQ(attributes[i].enabled, expected[i].enabled) << c.change << ", attribute " << i;
            if (!expected[i].enabled)
                continue;
            EXPECT_EQ(attributes[i].buffer, expected[i].buffer) << c.change << ", attribute " << i;
            EXPECT_EQ(attributes[i].stride, expected[i].stride) << c.change << ", attribute " << i;
            EXPECT_EQ(attributes[i].offset, expected[i].offset) << c.change << ", attribute " << i;
        }
        if (renamed != 0)
        {
            // The buffer takes its first GL buffer back for the cases after.
            gGL->DeleteBuffer(a.name);
            a.name = renamed;
            // Must go back to zero, or the next case would take this branch as well and delete the
            // buffer's own GL object.
            renamed = 0;
        }
    }
}

namespace
{
    // The one test buffer of a test that also draws from the device's own.
    const TestBufferGLES* s_OnlyTestBufferGLES = nullptr;
    // A resolver receives only the buffer, so the test's one is found through the static pointer
    // above. Each other buffer is cast to DrawBufferGLES without a check, so a second
    // TestBufferGLES must not be used while this resolver is set.
    GLuint ResolveTestOrDeviceBufferGLES(const GfxBuffer* buffer)
    {
        return buffer == s_OnlyTestBufferGLES ? s_OnlyTestBufferGLES->name : static_cast<const DrawBufferGLES*>(buffer)->GetGLName();
    }
}

TEST_F(DrawGLESTest, AVertexSetUpThatReadsTheDefaultBufferOrWarnsIsMadeEveryTime)
{
    const PositionColorVertexGLES vertices[3] = {};
    TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    // The default vertex buffer is the device's.
    s_OnlyTestBufferGLES = &vb;
    // Replaces the resolver from SetUp, which is meant for test buffers and not for the device's
    // default one. TearDown clears it again.
    SetBufferNameResolverGLES(&ResolveTestOrDeviceBufferGLES);
    VertexStreamSource stream;
    stream.buffer = &vb;
    stream.stride = sizeof(PositionColorVertexGLES);
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    channels.Bind(kShaderChannelColor, 1);
    VertexStateCacheGLES cache;

    // The colour from the stream after the last: skipped for no vertices, the default buffer for three.
    VertexChannelsInfo beyond = PositionColorLayoutGLES();
    beyond.channels[kShaderChannelColor].stream = 1;
    const VertexDeclarationGLES* beyondDecl = AsVertexDeclarationGLES(m_Device->GetVertexDeclaration(beyond));
    // The two calls differ only in the vertex count. Since the default buffer depends on that
    // count, the cache must make the set-up again for three vertices instead of keeping the colour
    // switched off from the call for none.
    cache.Apply(*m_Device, channels, beyondDecl, &stream, 0, 1, 0);
    EXPECT_FALSE(ReadAttributeGLES(Api(), 1).enabled);
    cache.Apply(*m_Device, channels, beyondDecl, &stream, 0, 1, 3);
    const AttributeStateGLES color = ReadAttributeGLES(Api(), 1);
    EXPECT_TRUE(color.enabled);
    // The device is asked for its default buffer for the same three vertices, and the GL name must
    // be the one the attribute reads from.
    EXPECT_EQ(color.buffer, GetBufferNameGLES(m_Device->GetDefaultVertexBuffer(0, 3).buffer));

    // An input without attribute, or one beyond the device's, warns at each set-up.
    const struct
    {
        int input;
        const char* warning;
    } warned[] = {
        { 3, "Warning: unspecified texcoord bound\n" },
        { 23, "Warning: Exceeds maximum vertex attributes.\n" },
    };
    const VertexDeclarationGLES* decl = AsVertexDeclarationGLES(m_Device->GetVertexDeclaration(PositionColorLayoutGLES()));
    for (const auto& w : warned)
    {
        // Starts from the two valid bindings and adds the one that warns, so the rest of the
        // set-up is complete and only the bad input can keep it from being skipped.
        ChannelAssigns withWarning = channels;
        withWarning.Bind(kShaderChannelColor, w.input);
        LogCapture log;
        // The same inputs twice in a row: if the cache skipped the second call, the text would
        // hold the warning once.
        for (int i = 0; i < 2; i++)
            cache.Apply(*m_Device, withWarning, decl, &stream, 0, 1, 3);
        const std::string text = log.Text();
        const std::string warning = w.warning;
        // The second search starts behind the end of the first match, so it succeeds only if the
        // warning was logged again. The ASSERT stops before the position npos could be used in
        // that sum.
        const size_t first = text.find(warning);
        ASSERT_NE(first, std::string::npos) << w.input;
        EXPECT_NE(text.find(warning, first + warning.size()), std::string::npos) << w.input << ": " << text;
    }
}

TEST_F(DrawGLESTest, ATriangleDrawnThroughTheDeviceMatchesTheExpectedImage)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    // The corners are bottom left, bottom right and top left. After the world matrix they lie at
    // (-0.5, -0.5), (0.5, -0.5) and (-0.5, 0.5), so the slanted edge is the line x + y = 0, which
    // the check below uses.
    const PositionColorVertexGLES vertices[3] =
    {
        { -1, -1, 0, { 255, 0, 0, 255 } }, { 1, -1, 0, { 255, 0, 0, 255 } }, { -1, 1, 0, { 255, 0, 0, 255 } },
    };
    TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    VertexStreamSource stream;
    stream.buffer = &vb;
    stream.stride = sizeof(PositionColorVertexGLES);
    // The world matrix halves the triangle: the built-in matrix must reach the program.
    Matrix4x4f world;
    // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this writes the identity.
    // Elements 0 and 5 then scale x and y by a half while z and w stay as they are.
    for (int i = 0; i < 16; i++)
        world[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    world[0] = world[5] = 0.5f;
    Matrix4x4f identity = world;
    identity[0] = identity[5] = 1.0f;
    // (Setting the view resets the world matrix, so the world goes last.)
    m_Device->SetViewMatrix(identity);
    m_Device->SetProjectionMatrix(identity);
    m_Device->SetWorldMatrix(world);
    UseProgram(p, nullptr);
    // The program has a vertex and a fragment stage, and the device must report just those as
    // active.
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderGeometry));
    DrawBuffersRange range;
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
    const std::vector<uint8_t> pixels = ReadBack();

    int compared = 0, mismatched = 0;
    for (int y = 0; y < m_Height; y++)
        for (int x = 0; x < m_Width; x++)
        {
            // The centre of the pixel in clip coordinates. With a width of 100, column 0 gives 0.5
            // / 100 * 2 - 1 = -0.99 and column 99 gives 0.99.
            const float nx = (x + 0.5f) / m_Width * 2.0f - 1.0f;
            const float ny = (y + 0.5f) / m_Height * 2.0f - 1.0f;
            // Pixels within a pixel of an edge follow the rasteriser's rules; the rest are exact.
            const float ex = 2.0f / m_Width * 1.5f, ey = 2.0f / m_Height * 1.5f;
            // The distance from the slanted edge, up to a constant factor: negative inside the
            // triangle, zero on the edge and positive beyond it. Pixels that are neither clearly
            // inside nor clearly outside are left out.
            const float d = nx + ny;
            const bool inside = nx > -0.5f + ex && ny > -0.5f + ey && d < -ex - ey;
            const bool outside = nx < -0.5f - ex || ny < -0.5f - ey || d > ex + ey;
            if (!inside && !outside)
                continue;
            const uint8_t* px = &pixels[(static_cast<size_t>(y) * m_Width + x) * 4];
            // Outside the triangle the pixel must still show the clear colour, which is black with
            // full alpha, so both cases end in 255.
            const uint8_t expected[4] = { static_cast<uint8_t>(inside ? 255 : 0), 0, 0, 255 };
            compared++;
            if (memcmp(px, expected, 4) != 0)
                mismatched++;
        }
    EXPECT_EQ(mismatched, 0) << "of " << compared;
    // Without this check the loop could pass by comparing almost nothing, for instance if the
    // margins grew too wide.
    EXPECT_GT(compared, m_Width * m_Height / 2);
}

TEST_F(DrawGLESTest, AnIndexedQuadTakesItsColourFromTheParameterBuffer)
{
    TestProgramGLES p(kUniformColorProgram);
    ASSERT_TRUE(p.program->IsSupported());
    ScreenQuadBuffersGLES quad;
    ShaderPropertySheet sheet(kMemShader);
    sheet.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(0.2f, 0.4f, 0.6f, 1.0f));
    UseProgram(p, &sheet);
    DrawBuffersRange range;
    range.topology = kPrimitiveTriangles;
    range.indexCount = 6;
    range.vertexCount = 4;
    // Starts the counters afresh so that the exact numbers below hold this test's draws alone.
    m_Device->BeginFrameStats();
    m_Device->DrawBuffers(&quad.ib, &quad.stream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().calls, 1);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().triangles, 2);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().vertices, 4);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().batches, 1);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<uint8_t> pixels = ReadBack();
    int wrong = 0;
    // The sheet's values times 255 come out whole: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153,
    // so an exact comparison works. The quad covers the whole screen, so each pixel is checked.
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (pixels[i] != 51 || pixels[i + 1] != 102 || pixels[i + 2] != 153 || pixels[i + 3] != 255)
            wrong++;
    EXPECT_EQ(wrong, 0);

    // A strip of four indices counts two triangles; three ranges count one batch.
    DrawBuffersRange strips[3];
    for (DrawBuffersRange& r : strips)
    {
        r.topology = kPrimitiveTriangleStrip;
        r.indexCount = 4;
        r.vertexCount = 4;
    }
    m_Device->DrawBuffers(&quad.ib, &quad.stream, 1, strips, 3, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
    // The counters were not reset after the first draw. The calls are 1 + 3 = 4, the triangles 2 +
    // 3 * (4 - 2) = 8, and the batches 1 + 1 = 2, because one DrawBuffers call is one batch
    // however many ranges it has.
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().calls, 4);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().triangles, 8);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().batches, 2);
}

TEST_F(DrawGLESTest, BuiltInMatricesAreUploadedOnlyWhenTheirInputsChange)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    TriangleBuffersGLES triangle;
    const VertexStreamSource& stream = triangle.stream;
    const DrawBuffersRange& range = triangle.range;
    UseProgram(p, nullptr);
    VertexDeclaration* decl = m_Device->GetVertexDeclaration(PositionColorLayoutGLES());
    // Counting starts after the program is in use, so the single upload expected next belongs to
    // the first draw.
    GLES_COUNTING_SHIM(matrixShim, Api(), glUniformMatrix4fv);
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());
    EXPECT_EQ(matrixShim.Calls(), 1);
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());
    EXPECT_EQ(matrixShim.Calls(), 1);
    Matrix4x4f m;
    for (int i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    // Only the view changes; program, buffers and range stay the same. The next draw must notice
    // it by itself and upload the combined matrix once more.
    m_Device->SetViewMatrix(m);
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());
    EXPECT_EQ(matrixShim.Calls(), 2);
    // Destroying the active program leaves nothing active.
    m_Device->DestroyGpuProgram(p.program);
    // The holder must not keep a pointer to a program that the device has just destroyed.
    p.program = nullptr;
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_EQ(m_Device->GetActiveProgram(), nullptr);
}

// A new view matrix makes the world the identity: the model matrices of a
// program drawn next, without a world matrix of its own, follow it.
TEST_F(DrawGLESTest, AViewMatrixResetsTheModelMatricesTheNextDrawUploads)
{
    // Both matrices take part in the position. A uniform that does not affect the output may be
    // removed when the program is linked, and its location would then be -1 and could not be read
    // back.
    const char code[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nuniform mat4 korvi_ObjectToWorld;\nuniform mat4 korvi_WorldToObject;\n"
        "void main() { gl_Position = korvi_ObjectToWorld * korvi_WorldToObject * _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n";
    TestProgramGLES p(code);
    ASSERT_TRUE(p.program->IsSupported());
    TriangleBuffersGLES triangle;
    const VertexStreamSource& stream = triangle.stream;
    const DrawBuffersRange& range = triangle.range;
    UseProgram(p, nullptr);
    VertexDeclaration* decl = m_Device->GetVertexDeclaration(PositionColorLayoutGLES());
    Matrix4x4f world;
    // A translation, so that the first draw uploads something other than the identity. If the
    // second draw uploaded nothing, these old values would still be in the program and the
    // comparison would fail.
    world.SetTranslate(Vector3f(1, 2, 3));
    m_Device->SetWorldMatrix(world);
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0, 0, -5));
    m_Device->SetViewMatrix(view);
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());
    typedef void (GL_APIENTRYP GetUniformfv)(GLuint, GLint, GLfloat*);
    // The function is fetched by name and cast to its GL signature. GL_APIENTRYP supplies the
    // calling convention, which has to match the driver's.
    const GetUniformfv getUniform = reinterpret_cast<GetUniformfv>(gles::GetProcAddress("glGetUniformfv"));
    const GLuint program = p.program->GetGLProgram();
    for (const char* name : { "korvi_ObjectToWorld", "korvi_WorldToObject" })
    {
        float uploaded[16] = {};
        getUniform(program, Api().glGetUniformLocation(program, name), uploaded);
        // One expected matrix serves both uniforms because the world is the identity after the new
        // view, and the identity is its own inverse. With another world matrix korvi_WorldToObject
        // would need its own expectation.
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(uploaded[i], m_Device->GetWorldMatrix()[i]) << name << " element " << i;
    }
}

// The frame's hot path: drawing the same buffers with the same program
// again binds, specifies and uploads nothing, and reaches the driver with
// the draw alone.
TEST_F(DrawGLESTest, ARepeatedDrawOfTheSameBuffersAndProgramIssuesOnlyTheDraw)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    TriangleBuffersGLES triangle;
    const VertexStreamSource& stream = triangle.stream;
    const DrawBuffersRange& range = triangle.range;
    VertexDeclaration* decl = m_Device->GetVertexDeclaration(PositionColorLayoutGLES());
    UseProgram(p, nullptr);
    // This first draw does the one-time work: it sets up the attributes and uploads the matrices.
    // It comes before the shims so that they see only the repeated draws.
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());

    GLES_COUNTING_SHIM(useProgram, Api(), glUseProgram);
    GLES_COUNTING_SHIM(bindBuffer, Api(), glBindBuffer);
    GLES_COUNTING_SHIM(bufferData, Api(), glBufferData);
    GLES_COUNTING_SHIM(bufferSubData, Api(), glBufferSubData);
    GLES_COUNTING_SHIM(attribPointer, Api(), glVertexAttribPointer);
    GLES_COUNTING_SHIM(enableAttrib, Api(), glEnableVertexAttribArray);
    GLES_COUNTING_SHIM(disableAttrib, Api(), glDisableVertexAttribArray);
    GLES_COUNTING_SHIM(drawArrays, Api(), glDrawArrays);
    for (int draw = 0; draw < 3; draw++)
    {
        // The program is set again before each draw, as a frame would do it, so the test also
        // covers the device noticing that the program and its values are already in place.
        UseProgram(p, nullptr);
        m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, decl, p.Channels());
    }
    EXPECT_EQ(0, useProgram.Calls());
    EXPECT_EQ(0, bindBuffer.Calls());
    // Call counts cannot be negative, so a sum of zero means that each of them is zero.
    EXPECT_EQ(0, bufferData.Calls() + bufferSubData.Calls());
    EXPECT_EQ(0, attribPointer.Calls() + enableAttrib.Calls() + disableAttrib.Calls());
    EXPECT_EQ(3, drawArrays.Calls());
}

TEST_F(DrawGLESTest, AGeometryStageReportsItsInputTopologyAndAMismatchIsLogged)
{
    // The geometry stage takes lines and passes both end points on. The input layout in the source
    // is what the program must later report as its topology.
    const std::string code =
        "#version 320 es\n"
        "#ifdef VERTEX\nin vec4 in_POSITION0;\nvoid main() { gl_Position = in_POSITION0; }\n#endif\n"
        "#ifdef GEOMETRY\nlayout(lines) in;\nlayout(line_strip, max_vertices = 2) out;\n"
        "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); gl_Position = gl_in[1].gl_Position; EmitVertex(); EndPrimitive(); }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n#endif\n";
    if (!GetGraphicsCaps().gles.hasGeometryShader)
    {
        // Without geometry support the program fails, without a message of its own.
        LogCapture log;
        TestProgramGLES p(code, 4, "Geometry");
        EXPECT_FALSE(p.program->IsSupported());
        // The whole log is compared, not searched, so a further message from the failed build
        // would fail the test.
        EXPECT_EQ(log.Text(), "Note: Creation of internal variant of shader 'Geometry' failed.\n");
        return;
    }
    TestProgramGLES p(code, 4);
    ASSERT_TRUE(p.program->IsSupported());
    EXPECT_TRUE(p.program->HasStage(GlslGpuProgramGLES::kStageGeometry));
    EXPECT_EQ(p.program->GetGeometryInputTopology(), kPrimitiveLines);
    const PositionColorVertexGLES vertices[3] = {};
    TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    VertexStreamSource stream;
    stream.buffer = &vb;
    stream.stride = sizeof(PositionColorVertexGLES);
    UseProgram(p, nullptr);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderGeometry));
    DrawBuffersRange range;
    // Triangles against a stage that expects lines: the mismatch this test is about.
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    LogCapture log;
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
    EXPECT_NE(log.Text().find("The given primitive topology does not match with the topology expected by the geometry shader"), std::string::npos);
    // GL may hand back one recorded error per call, so the loop runs until none is left. A
    // mismatched draw is an error in GL, and it must not remain for a later glGetError check to
    // find.
    while (Api().glGetError() != GL_NO_ERROR) {}
}

TEST_F(DrawGLESTest, CopiedPropertiesOverrideOnlyWhatTheySet)
{
    const char code[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nuniform vec4 _Color;\nuniform float _Alpha;\n"
        "void main() { gl_FragColor = vec4(_Color.rgb, _Alpha); }\n#endif\n";
    TestProgramGLES p(code);
    ASSERT_TRUE(p.program->IsSupported());
    ShaderPropertySheet material(kMemShader);
    // The material sets both uniforms and the sheet for the draw only _Color, so the red must come
    // from the second and the alpha from the first.
    material.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(0.2f, 0.4f, 0.6f, 1.0f));
    material.SetFloat(Prismel::FastPropertyName("_Alpha"), 1.0f);
    UseProgram(p, &material);
    ShaderPropertySheet perDraw(kMemShader);
    perDraw.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(1.0f, 0.0f, 0.0f, 1.0f));
    dynamic_array<uint8_t> overriding(kMemTempAlloc);
    // Built here only to measure it; the draw takes its values from the sheet passed to the device
    // below. The parts add up to 4 + 4 + 16 + 4 + 4 + 4 = 36 bytes, with _Alpha costing a short
    // record and no value.
    p.Params().PrepareOverridingValues(perDraw, overriding);
    // An empty record for _Alpha, one vector, the end of the run, no textures, no buffers.
    EXPECT_EQ(overriding.size(), 4u + 4u + 16u + 4u + 4u + 4u);
    m_Device->SetShaderPropertiesCopied(perDraw);
    // One triangle that covers the whole screen. Its slanted edge runs from (3, -1) to (-1, 3),
    // along x + y = 2, and so just touches the top right corner (1, 1). Any pixel will do for the
    // check, and the middle one is read.
    const PositionColorVertexGLES vertices[3] = { { -1, -1, 0, {} }, { 3, -1, 0, {} }, { -1, 3, 0, {} } };
    TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
    VertexStreamSource stream;
    stream.buffer = &vb;
    stream.stride = sizeof(PositionColorVertexGLES);
    DrawBuffersRange range;
    range.vertexCount = 3;
    m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
    uint8_t px[4];
    ReadPixel(m_Width / 2, m_Height / 2, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
    float alpha = 0.0f;
    typedef void (GL_APIENTRYP GetUniformfv)(GLuint, GLint, GLfloat*);
    reinterpret_cast<GetUniformfv>(gles::GetProcAddress("glGetUniformfv"))(p.program->GetGLProgram(),
        Api().glGetUniformLocation(p.program->GetGLProgram(), "_Alpha"), &alpha);
    EXPECT_EQ(alpha, 1.0f) << "a value the sheet does not set keeps the material's";
}

TEST_F(DrawGLESTest, InstanceCountsReachTheDrawAndTheStatistics)
{
    // Statistics in both modes: a strip of four indices drawn three times adds six triangles.
    {
        // Program and buffers live in this block alone, so they are gone before the device is
        // restarted further down.
        TestProgramGLES p(kUniformColorProgram);
        const PositionColorVertexGLES vertices[4] = {};
        const uint16_t indices[4] = { 0, 1, 3, 2 };
        TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
        TestBufferGLES ib(kGfxBufferTargetIndex, indices, sizeof(indices));
        VertexStreamSource stream;
        stream.buffer = &vb;
        stream.stride = sizeof(PositionColorVertexGLES);
        UseProgram(p, nullptr);
        DrawBuffersRange ranges[2];
        ranges[0].topology = kPrimitiveTriangleStrip;
        ranges[0].indexCount = 4;
        ranges[0].vertexCount = 4;
        ranges[0].instanceCount = 3;
        ranges[1] = ranges[0];
        // An instance count of zero still draws once. The totals are therefore 3 * 2 + 2 = 8
        // triangles and 3 * 4 + 4 = 16 vertices, with both ranges in one batch.
        ranges[1].instanceCount = 0;   // counts as one
        m_Device->BeginFrameStats();
        m_Device->DrawBuffers(&ib, &stream, 1, ranges, 2, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
        const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
        EXPECT_EQ(stats.calls, 2);
        EXPECT_EQ(stats.triangles, 6 + 2);
        EXPECT_EQ(stats.vertices, 12 + 4);
        EXPECT_EQ(stats.batches, 1);
        // This part checks numbers only and also runs where instanced draws are not available, so
        // GL errors are discarded here instead of being carried into the later checks.
        while (Api().glGetError() != GL_NO_ERROR) {}
    }
    // Placed after the statistics so that those are still checked in this mode.
    if (IsES20OverrideMode())
        GTEST_SKIP() << "instanced draws need an ES 3 context";
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, kGfxLevelES3));
    ASSERT_TRUE(GetGraphicsCaps().supportsInstancing);
    // The restarted device has no frame begun and nothing cleared yet, and its back buffer size
    // has to be read anew.
    PrepareFrame();
    // Each instance fills one half of the screen in its own colour.
    const char code[] =
        "#version 300 es\n"
        "#ifdef VERTEX\nin vec4 in_POSITION0;\nflat out lowp vec4 c;\n"
        "void main() { float half_ = gl_InstanceID == 0 ? -0.5 : 0.5; gl_Position = vec4(in_POSITION0.x * 0.5 + half_, in_POSITION0.y, 0.0, 1.0);\n"
        "  c = gl_InstanceID == 0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nflat in lowp vec4 c;\nout vec4 color;\nvoid main() { color = c; }\n#endif\n";
    // The shader squeezes x from -1..1 to half its width and shifts it: instance 0 covers -1 to 0
    // in red and instance 1 covers 0 to 1 in green. If the instance count did not reach GL, the
    // right half would stay black.
    TestProgramGLES p(code, 4);
    ASSERT_TRUE(p.program->IsSupported());
    ScreenQuadBuffersGLES quad;
    UseProgram(p, nullptr);
    for (int indexed = 0; indexed < 2; indexed++)
    {
        // Cleared for each of the two passes, or the picture of the first would make the second
        // pass even if it drew nothing.
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        DrawBuffersRange range;
        range.topology = indexed ? kPrimitiveTriangles : kPrimitiveTriangleStrip;
        range.indexCount = indexed ? 6 : 0;
        range.vertexCount = 4;
        range.instanceCount = 2;
        if (!indexed)
        {
            // As a strip: 0, 1, 3, 2 in vertex order.
            const PositionColorVertexGLES strip[4] = { quad.vertices[0], quad.vertices[1], quad.vertices[3], quad.vertices[2] };
            // This buffer must live until the DrawBuffers call in the same block. The stream is a
            // copy of the quad's with only the buffer exchanged, so the quad's own stream is still
            // right for the indexed pass.
            TestBufferGLES svb(kGfxBufferTargetVertex, strip, sizeof(strip));
            VertexStreamSource stripStream = quad.stream;
            stripStream.buffer = &svb;
            m_Device->DrawBuffers(nullptr, &stripStream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
        }
        else
            m_Device->DrawBuffers(&quad.ib, &quad.stream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), p.Channels());
        EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const uint8_t red[4] = { 255, 0, 0, 255 }, green[4] = { 0, 255, 0, 255 };
        EXPECT_EQ(CountPixelsOffTheirHalf(ReadBack(), red, green), 0) << (indexed ? "indexed" : "arrays");
    }
}

TEST_F(DrawGLESTest, TheDynamicVertexBufferDrawsItsChunksThroughTheDevice)
{
    // The device's own buffers here, not the test's raw ones.
    SetBufferNameResolverGLES(nullptr);
    DynamicVBO& vbo = m_Device->GetDynamicVBO();
    // The GL device's own kind.
    GenericDynamicVBO* generic = static_cast<GenericDynamicVBO*>(&vbo);
    // The buffer mode follows from this capability, and so do the expected buffer sizes and counts
    // further down. Both kinds are tested through the same drawing code.
    const bool streaming = GetGraphicsCaps().gles.hasMapBufferRangeForDynamics;
    EXPECT_EQ(generic->GetBufferMode(), streaming ? kGfxBufferModeStream : kGfxBufferModeDynamic);
    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    // This program multiplies by the built-in matrix, so identities are needed for the coordinates
    // -1 to 1 to span the screen.
    UseIdentityMatrices();
    UseProgram(p, nullptr);
    VertexDeclaration* decl = m_Device->GetVertexDeclaration(PositionColorLayoutGLES());

    // The left half as one quad without indices, the right half as two indexed triangles.
    struct Case { GfxPrimitiveType topology; float x0, x1; uint8_t colour[4]; bool indexed; };
    const Case cases[2] = { { kPrimitiveQuads, -1, 0, { 255, 0, 0, 255 }, false }, { kPrimitiveTriangles, 0, 1, { 0, 0, 255, 255 }, true } };
    for (const Case& c : cases)
    {
        void* vb = nullptr;
        void* ib = nullptr;
        DynamicVBOChunkHandle handle;
        // The chunk hands out memory to write into, valid until ReleaseChunk. For the quad no
        // indices are asked for, and the index pointer is left alone.
        ASSERT_TRUE(vbo.GetChunk(sizeof(PositionColorVertexGLES), 4, c.indexed ? 6 : 0, c.topology, &vb, &ib, &handle));
        ASSERT_NE(vb, nullptr);
        PositionColorVertexGLES* v = static_cast<PositionColorVertexGLES*>(vb);
        // The corners go counter-clockwise from the bottom left, the order in which a quad is
        // read. The indices 0, 1, 2 and 0, 2, 3 split the same order into two triangles.
        const float xs[4] = { c.x0, c.x1, c.x1, c.x0 };
        const float ys[4] = { -1, -1, 1, 1 };
        for (int i = 0; i < 4; i++)
        {
            v[i] = PositionColorVertexGLES{ xs[i], ys[i], 0, { c.colour[0], c.colour[1], c.colour[2], c.colour[3] } };
        }
        if (c.indexed)
        {
            const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
            memcpy(ib, indices, sizeof(indices));
        }
        // A writer reporting more than the chunk holds is held to the chunk.
        vbo.ReleaseChunk(handle, 4, c.indexed ? 60 : 0);
        // Drawing comes after the release, since an unreleased chunk is not drawn. The indexed
        // chunk reported 60 indices but holds 6, and neither a GL error nor a stray pixel may come
        // from that.
        vbo.DrawChunk(handle, p.Channels(), 0, decl);
        EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_EQ(generic->GetChunkDrawCount(), 2);
    EXPECT_EQ(CountPixelsOffTheirHalf(ReadBack(), cases[0].colour, cases[1].colour), 0);
    // Streaming: one buffer of at least 1 MiB shared by the chunks; else a buffer per chunk at its size.
    ASSERT_GE(generic->GetVertexBufferCount(), 1u);
    // When streaming, the small chunks do not set the size and the buffer has its minimum of 1024
    // * 1024 bytes. Otherwise it is just large enough for the four vertices of the first chunk.
    EXPECT_EQ(generic->GetVertexBuffer(0)->GetBufferSize(), streaming ? 1048576u : 4 * sizeof(PositionColorVertexGLES));
    EXPECT_EQ(generic->GetVertexBufferCount(), streaming ? 1u : 2u);

    // A chunk is drawn only once released, and only the last one.
    void* vb = nullptr;
    void* ib = nullptr;
    DynamicVBOChunkHandle first;
    ASSERT_TRUE(vbo.GetChunk(sizeof(PositionColorVertexGLES), 3, 0, kPrimitiveTriangles, &vb, &ib, &first));
    DynamicVBOChunkHandle second;
    EXPECT_FALSE(vbo.GetChunk(sizeof(PositionColorVertexGLES), 3, 0, kPrimitiveTriangles, &vb, &ib, &second)) << "one chunk at a time";
    // The chunk is still held by its writer here, so this call must do nothing and the count stays
    // at the two draws from above.
    vbo.DrawChunk(first, p.Channels(), 0, decl);
    EXPECT_EQ(generic->GetChunkDrawCount(), 2);
    vbo.ReleaseChunk(first, 0, 0);
    vbo.DrawChunk(first, p.Channels(), 0, decl);
    EXPECT_EQ(generic->GetChunkDrawCount(), 2) << "no vertices, no draw";

    // A lost context takes the buffers; the next dynamic buffer draws anew.
    m_Device->ReloadResources();
    PrepareFrame();
    UseProgram(p, nullptr);
    // Asked for again instead of using the earlier reference, because the reload took the buffers
    // behind it.
    DynamicVBO& fresh = m_Device->GetDynamicVBO();
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(fresh.GetChunk(sizeof(PositionColorVertexGLES), 3, 0, kPrimitiveTriangles, &vb, &ib, &handle));
    PositionColorVertexGLES* v = static_cast<PositionColorVertexGLES*>(vb);
    // The same oversized triangle as in the property test: three vertices cover the whole screen,
    // so each pixel must be green.
    v[0] = PositionColorVertexGLES{ -1, -1, 0, { 0, 255, 0, 255 } };
    v[1] = PositionColorVertexGLES{ 3, -1, 0, { 0, 255, 0, 255 } };
    v[2] = PositionColorVertexGLES{ -1, 3, 0, { 0, 255, 0, 255 } };
    fresh.ReleaseChunk(handle, 3, 0);
    fresh.DrawChunk(handle, p.Channels(), 0, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()));
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<uint8_t> green = ReadBack();
    int notGreen = 0;
    for (size_t i = 0; i < green.size(); i += 4)
        notGreen += (green[i] == 0 && green[i + 1] == 255 && green[i + 2] == 0 && green[i + 3] == 255) ? 0 : 1;
    EXPECT_EQ(notGreen, 0);
}

TEST_F(DrawGLESTest, QuadChunksOfMoreQuadsThanBeforeDrawEveryQuad)
{
    // Without native quads, four vertices have to be drawn as two triangles. The test is about
    // that conversion keeping up when a chunk brings more quads than the one before, so it has no
    // subject where quads are native.
    if (GetGraphicsCaps().hasNativeQuads)
        GTEST_SKIP() << "quads are drawn as they are";
    SetBufferNameResolverGLES(nullptr);
    DynamicVBO& vbo = m_Device->GetDynamicVBO();
    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    UseIdentityMatrices();
    UseProgram(p, nullptr);
    VertexDeclaration* decl = m_Device->GetVertexDeclaration(PositionColorLayoutGLES());

    // One quad over the left half, then three: a sliver, the left half and
    // the right half, each quad in its own colour; then one quad again.
    struct Quad { float x0, x1; uint8_t colour[4]; };
    const uint8_t red[4] = { 255, 0, 0, 255 }, green[4] = { 0, 255, 0, 255 }, blue[4] = { 0, 0, 255, 255 };
    const Quad one[1] = { { -1, 0, { 255, 0, 0, 255 } } };
    // With depth testing off, later quads cover earlier ones. The white sliver must vanish under
    // the green half, and the right half turns blue only if the third quad is drawn too. Drawing
    // just the first quad would leave white at the left edge.
    const Quad three[3] = { { -1, -0.5f, { 255, 255, 255, 255 } }, { -1, 0, { 0, 255, 0, 255 } }, { 0, 1, { 0, 0, 255, 255 } } };
    struct Chunk { const Quad* quads; uint32_t count; const uint8_t* left; const uint8_t* right; };
    // The frame is not cleared between chunks. After the first the right half is still black,
    // given as null; after the third it is still blue from the second, although that chunk draws
    // only the left.
    const Chunk chunks[3] = { { one, 1, red, nullptr }, { three, 3, green, blue }, { one, 1, red, blue } };
    for (const Chunk& chunk : chunks)
    {
        void* vb = nullptr;
        void* ib = nullptr;
        DynamicVBOChunkHandle handle;
        ASSERT_TRUE(vbo.GetChunk(sizeof(PositionColorVertexGLES), chunk.count * 4, 0, kPrimitiveQuads, &vb, &ib, &handle));
        PositionColorVertexGLES* v = static_cast<PositionColorVertexGLES*>(vb);
        // Each quad fills four vertices in a row, so quad 2 writes elements 8 to 11 of a chunk of
        // 12.
        for (uint32_t q = 0; q < chunk.count; q++)
        {
            const Quad& quad = chunk.quads[q];
            const float xs[4] = { quad.x0, quad.x1, quad.x1, quad.x0 };
            const float ys[4] = { -1, -1, 1, 1 };
            for (int i = 0; i < 4; i++)
                v[q * 4 + i] = PositionColorVertexGLES{ xs[i], ys[i], 0, { quad.colour[0], quad.colour[1], quad.colour[2], quad.colour[3] } };
        }
        vbo.ReleaseChunk(handle, chunk.count * 4, 0);
        vbo.DrawChunk(handle, p.Channels(), 0, decl);
        EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const uint8_t black[4] = { 0, 0, 0, 255 };
        EXPECT_EQ(CountPixelsOffTheirHalf(ReadBack(), chunk.left, chunk.right != nullptr ? chunk.right : black), 0) << chunk.count << " quads";
    }
}
