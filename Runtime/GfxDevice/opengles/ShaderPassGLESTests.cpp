// Shaders read from built files, applied on Mesa: the built-in coloured
// shader's pass draws a quad whose read-back pixels are exact, and a shader
// whose programs the device refuses ends on the error shader after the next
// check of the frame. Materials read from built files draw their colour and
// follow its changes without new state blocks; a variant collection's
// warm-up draws the loaded variant without linking it again.
#include <gtest/gtest.h>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{
    // Common ground for the tests: a GLES device with a frame begun, the shared pass context, and
    // one reader through which shaders are loaded. A test loads a shader, applies one of its
    // passes, and hands the channels it gets back to DrawQuad.
    class ShaderPassGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            EnsureShaderObjectsForTests();
            GLESDeviceTest::SetUp();
            // A fatal assertion in the base SetUp returns only from that function, so it has to be
            // checked here; otherwise the steps below would go on without a working device.
            ASSERT_FALSE(HasFatalFailure());
            m_Reader.reset(new BuiltFileReaderForTests());
            InitializeAsyncReadManager();
            // DrawQuad hands the device TestBufferGLES objects, so their GL names have to be
            // resolved by the test class. A test that draws from the device's own buffers must set
            // this back to null first.
            SetBufferNameResolverGLES(&TestBufferGLES::Resolve);
            ShaderPassContextInitialize();
            BeginClearedIdentityFrameGLES(*m_Device);
        }
        void TearDown() override
        {
            // Runs before the reader is dropped, so that a shader with failed programs is dealt
            // with while the reader that loaded it is still there.
            Shader::HandleShadersWithErrors();
            m_Reader.reset();
            // The default shader is static state which the refused-programs test points at its own
            // loaded shader; left set, it would carry over into the next test.
            Shader::SetDefaultShaderForTests(nullptr);
            SetBufferNameResolverGLES(nullptr);
            CleanupAsyncReadManager();
            GLESDeviceTest::TearDown();
        }
        void ReadFromFile(SerializedFileWriter& writer, Object& object) { m_Reader->ReadFromFile(writer, object); }
        Shader* Load(const ShaderStoredForm& form) { return m_Reader->Load(form); }
        // Finds the stored form by exact resource name. The reference points into m_Sources and so
        // holds as long as the fixture. A miss adds a non-fatal failure with the name and gives an
        // empty form, so the caller carries on.
        const ShaderStoredForm& Builtin(const char* name)
        {
            for (const BuiltinShaderSource& s : m_Sources)
                if (std::string(s.resourceName) == name)
                    return s.form;
            static ShaderStoredForm none;
            ADD_FAILURE() << name;
            return none;
        }
        // Draws with whatever pass was applied last, so ApplyPass or SetPassFast must come first
        // and supply the channels. The corners at -1 and 1 fill the back buffer under the identity
        // matrices, and the triangles 0,1,2 and 0,2,3 share one diagonal. Both buffers are locals
        // and live only for this one draw.
        void DrawQuad(const ChannelAssigns& channels)
        {
            const PositionColorVertexGLES vertices[4] = { { -1, -1, 0, { 255, 255, 255, 255 } }, { 1, -1, 0, { 255, 255, 255, 255 } },
                                                          { 1, 1, 0, { 255, 255, 255, 255 } }, { -1, 1, 0, { 255, 255, 255, 255 } } };
            const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
            TestBufferGLES vb(kGfxBufferTargetVertex, vertices, sizeof(vertices));
            TestBufferGLES ib(kGfxBufferTargetIndex, indices, sizeof(indices));
            VertexStreamSource stream;
            stream.buffer = &vb;
            stream.stride = sizeof(PositionColorVertexGLES);
            DrawBuffersRange range;
            range.topology = kPrimitiveTriangles;
            range.indexCount = 6;
            range.vertexCount = 4;
            m_Device->DrawBuffers(&ib, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()), channels);
        }

        std::unique_ptr<BuiltFileReaderForTests> m_Reader;
        std::vector<BuiltinShaderSource> m_Sources = MakeBuiltinShaderSources();
    };
}

TEST_F(ShaderPassGLESTest, TheBuiltinColoredShaderDrawsExactPixels)
{
    Shader* shader = Load(Builtin("Internal-Colored.shader"));
    ASSERT_NE(shader->GetRuntimeShader(), nullptr);
    ASSERT_STREQ(shader->GetName(), "Hidden/Internal-Colored");
    ASSERT_TRUE(shader->IsSupported());
    ShaderPropertySheet material(kMemShader);
    // Times 255 these give 51, 102, 153 and 255. They are whole byte values, which is why the
    // read-back below can be compared without a tolerance.
    material.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(0.2f, 0.4f, 0.6f, 1.0f));
    Prismel::Pass* pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    const ChannelAssigns* channels = pass->ApplyPass(0, &material, *g_SharedPassContext, shader, 0, nullptr, nullptr);
    ASSERT_NE(channels, nullptr);
    DrawQuad(*channels);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const int width = m_Device->GetFramebuffer().GetBackBufferWidth(), height = m_Device->GetFramebuffer().GetBackBufferHeight();
    // The cast makes the product a size_t before it grows. A row is width * 4 bytes, already a
    // multiple of 4, so GL's default pack alignment adds no padding and the buffer is exactly
    // large enough.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // glReadPixels takes its pixels from the read framebuffer, and name 0 is the default one.
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int wrong = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (pixels[i] != 51 || pixels[i + 1] != 102 || pixels[i + 2] != 153 || pixels[i + 3] != 255)
            wrong++;
    EXPECT_EQ(wrong, 0) << "of " << pixels.size() / 4 << "; first " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2]) << "," << int(pixels[3]);
}

TEST_F(ShaderPassGLESTest, AShaderWhoseProgramsTheDeviceRefusesEndsOnTheErrorShader)
{
    Shader* error = Load(Builtin("Internal-ErrorShader.shader"));
    ASSERT_NE(error->GetRuntimeShader(), nullptr);
    // Has to be in place before the refused shader's pass is applied, since that is when the
    // replacement programs are needed.
    Shader::SetDefaultShaderForTests(error);
    // Variant 0 is compiled (and dropped) while building; the keyword variant fails when it is first chosen.
    GpuProgramRecord bad;
    bad.programType = 5;
    bad.code = "#ifdef VERTEX\nthis is not a shader\n#endif\n#ifdef FRAGMENT\nneither is this\n#endif\n";
    GpuProgramRecord badKeyword = bad;
    badKeyword.keywords = { "REFUSED_VARIANT" };
    // GpuProgramIndex 0 and 1 are places in the list { bad, badKeyword } given below. Vertex and
    // fragment parts both name only these two, so the pass has no program of its own that could
    // compile.
    const std::string text =
        "Shader \"Test/Refused\" { SubShader { Pass { Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex 0 } SubProgram \"gles \" { "
        "GpuProgramIndex 1 } } Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex 0 } SubProgram \"gles \" { GpuProgramIndex 1 } } } } }";
    LogCapture quiet;
    Shader* shader = Load(MakeShaderStoredForm("Refused", text, { bad, badKeyword }));
    // Refused programs do not make the shader unsupported at once; that change waits for
    // HandleShadersWithErrors below.
    ASSERT_TRUE(shader->IsSupported());
    Prismel::Pass* pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    SubPrograms used;
    pass->ApplyPass(0, nullptr, *g_SharedPassContext, shader, 0, nullptr, &used);
    // The pass drew with the error shader's programs.
    const Prismel::Program* errorVertex = error->GetRuntimeShader()->GetActiveSubShader().GetPass(0)->GetState().GetProgram(kShaderVertex);
    ASSERT_NE(errorVertex, nullptr);
    // Comparing pointers shows that the replacement happened within ApplyPass itself, before the
    // check of the frame has run.
    EXPECT_EQ(used.programs[kShaderVertex], errorVertex->GetSubProgram(0));
    // From here the Shader object stays the same but gives out the error shader's runtime shader,
    // so the pass fetched earlier no longer belongs to what GetRuntimeShader returns.
    Shader::HandleShadersWithErrors();
    EXPECT_FALSE(shader->IsSupported());
    EXPECT_EQ(shader->GetRuntimeShader(), error->GetRuntimeShader());
}

namespace
{
    // Every pixel of the back buffer is the colour (r, g, b, 255); the count of those that are not.
    int CountPixelsOtherThan(GfxDeviceGLES& device, uint8_t r, uint8_t g, uint8_t b)
    {
        const int width = device.GetFramebuffer().GetBackBufferWidth(), height = device.GetFramebuffer().GetBackBufferHeight();
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        device.GetApi().BindFramebuffer(gl::kReadFramebuffer, 0);
        device.GetApi().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int wrong = 0;
        // A pixel counts once however many of its channels differ. The comparison is exact, so
        // callers should pick colours that land on whole bytes.
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] != r || pixels[i + 1] != g || pixels[i + 2] != b || pixels[i + 3] != 255)
                wrong++;
        return wrong;
    }
}

TEST_F(ShaderPassGLESTest, AMaterialReadFromABuiltFileDrawsItsColorAndFollowsChangesWithoutNewStateBlocks)
{
    Shader* shader = Load(Builtin("Internal-Colored.shader"));
    ASSERT_TRUE(shader->IsSupported());
    // This material exists only to be written out. The one read back is not given a colour before
    // its first draw, so the pixels 51, 102, 153 prove that the colour came through the file.
    Material* source = MakeShaderObject<Material>();
    m_Reader->Keep(source);
    source->SetShader(shader);
    source->SetColor(Prismel::FastPropertyName("_Color"), ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
    SerializedFileWriter writer;
    writer.AddObject(*source, 1);
    Material* material = MakeShaderObject<Material>();
    m_Reader->Keep(material);
    ReadFromFile(writer, *material);
    ASSERT_FALSE(HasFatalFailure());
    // The file's shader reference names an object outside it: draw with the loaded shader.
    material->SetShader(shader);

    Prismel::Pass* pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    const ChannelAssigns* channels = material->SetPassFast(pass, *g_SharedPassContext, shader, 0);
    ASSERT_NE(channels, nullptr);
    DrawQuad(*channels);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(CountPixelsOtherThan(*m_Device, 51, 102, 153), 0);

    // The next frame: a new colour, the same state blocks and no hash work.
    const size_t stateBlocks = pass->GetState().GetDeviceStates().size();
    // A static counter that other work also raises, so only its difference across the colour
    // change means something. It is taken after the first draw, which may do hash work of its own.
    const unsigned hashUpdates = SharedMaterialData::s_HashUpdateCount;
    material->SetColor(Prismel::FastPropertyName("_Color"), ColorRGBAf(0.8f, 0.2f, 0.4f, 1.0f));
    // Black shows up pixels the second quad misses, and depth back at 1.0 keeps that quad from
    // being tested against the first one, which lies at the same z.
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    channels = material->SetPassFast(pass, *g_SharedPassContext, shader, 0);
    ASSERT_NE(channels, nullptr);
    DrawQuad(*channels);
    // 0.8, 0.2 and 0.4 times 255 are 204, 51 and 102.
    EXPECT_EQ(CountPixelsOtherThan(*m_Device, 204, 51, 102), 0);
    EXPECT_EQ(pass->GetState().GetDeviceStates().size(), stateBlocks);
    EXPECT_EQ(SharedMaterialData::s_HashUpdateCount, hashUpdates);
}

TEST_F(ShaderPassGLESTest, AWarmUpDrawsTheLoadedVariantOnceAndNothingLinksItAgain)
{
    // The warm-up draws from the device's own dynamic buffer, not from test buffers.
    SetBufferNameResolverGLES(nullptr);
    InitializeMeshVertexFormatManager();
    // Placed before the load so that links made while loading are counted too.
    GLES_COUNTING_SHIM(links, Api(), glLinkProgram);
    Shader* shader = Load(Builtin("Internal-Colored.shader"));
    ASSERT_TRUE(shader->IsSupported());
    // Loading links the shader's one variant already; the warm-up finds it
    // linked and draws it, and nothing after links it again.
    const int loaded = links.Calls();
    // The exact number is left open; it serves as the baseline that later link counts must equal.
    EXPECT_GE(loaded, 1);
    ShaderVariantCollection* collection = ShaderVariantCollection::CreateShaderVariantCollection();
    m_Reader->Keep(collection);
    ASSERT_TRUE(collection->AddVariant(shader, 0, ShaderKeywordSet()));
    // Taken just before the warm-up, so the expected rise of one is the warm-up's own draw.
    const int draws = m_Device->GetDynamicVBO().GetDrawCount();
    collection->WarmupShaders();
    EXPECT_EQ(m_Device->GetDynamicVBO().GetDrawCount(), draws + 1);
    EXPECT_EQ(links.Calls(), loaded);
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // No change, no second warm-up; drawing the warmed variant links nothing.
    EXPECT_FALSE(collection->AddVariant(shader, 0, ShaderKeywordSet()));
    // The refused duplicate left the collection unchanged, so this call must add no draw and the
    // count stays at draws + 1.
    collection->WarmupShaders();
    EXPECT_EQ(m_Device->GetDynamicVBO().GetDrawCount(), draws + 1);
    Material* material = MakeShaderObject<Material>();
    m_Reader->Keep(material);
    material->SetShader(shader);
    // Reaches the variant through a fresh material instead of the collection. It only sets the
    // pass and draws nothing, yet choosing the programs must not raise the link count.
    ASSERT_NE(material->SetPassSlow(0, *g_SharedPassContext, 0), nullptr);
    EXPECT_EQ(links.Calls(), loaded);
    // Pairs with the initialisation at the top of the test and comes while the device still
    // exists, since TearDown runs later.
    GetMeshVertexFormatManager().ReleaseAll();
}
