// Grab passes on the recording null device: a parsed grab pass is a pass the
// runtime keeps; prepared grabs (a render loop's GrabPasses) copy a named
// texture once and an unnamed one on every application; grabs without
// preparation copy at once for the current camera; the textures come from
// the temporary pool (size, format, name) and go back to it when the render
// loop is cleaned up, or are forgotten once the pool has destroyed them.
// A grab shows on the device as one GrabIntoRenderTexture call.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Shaders/GrabPasses.h"

namespace
{
    class GrabPassesTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            m_Caps->supportsRenderTextures = true;
            m_Caps->maxRenderTextureSize = 4096;
            m_Caps->hasMultiSample = false;
            // The null device's default and default-HDR formats.
            m_Caps->supportsRenderTextureFormat[m_Device.GetDefaultRTFormat()] = true;
            m_Caps->supportsRenderTextureFormat[m_Device.GetDefaultHDRRTFormat()] = true;
            RenderTextureMap::Initialize();
            m_OwnPool = GetRenderBufferManagerPtr() == nullptr;
            if (m_OwnPool)
                InitRenderBufferManager();
            m_Camera = &MakeCamera();
            FakeShaderDesc desc = FakeShaderWithLightModes("Test/Grabs", { Prismel::kLightModeAlways, Prismel::kLightModeAlways,
                                                                           Prismel::kLightModeAlways, Prismel::kLightModeAlways });
            desc.subShaders[0].passes[0].grab = true;
            desc.subShaders[0].passes[1].grab = true;
            desc.subShaders[0].passes[1].grabTexture = "_Behind";
            desc.subShaders[0].passes[2].grab = true;
            desc.subShaders[0].passes[2].grabTexture = "_GrabTexture";
            m_Shader = MakeFakeShader(desc);
            // A second shader naming the same texture, as another material's would.
            FakeShaderDesc other = FakeShaderWithLightModes("Test/GrabsToo", { Prismel::kLightModeAlways });
            other.subShaders[0].passes[0].grab = true;
            other.subShaders[0].passes[0].grabTexture = "_Behind";
            m_Other = MakeFakeShader(other);
        }
        void TearDown() override
        {
            Prismel::ClearGrabPassFrameState();
            RenderTexture::SetBackbufferActive();
            GetRenderManager().SetCurrentCamera(nullptr);
            for (RenderTexture* rt : m_Textures)
                DestroySingleObject(rt);
            if (m_OwnPool)
                CleanupRenderBufferManager();
            RenderTextureMap::Cleanup();
            RenderLoopTestBase::TearDown();
        }
        // Pass 0 grabs unnamed, 1 names "_Behind", 2 names "_GrabTexture"
        // itself, 3 draws; the other shader's pass 0 names "_Behind".
        Prismel::Pass* Grab(int index) { return PassOf(m_Shader, index); }
        void Apply(Prismel::Pass* pass, Prismel::GrabPasses* grabs, ShaderPassContext& context)
        {
            pass->ApplyPass(0, nullptr, context, m_Shader, 0, grabs, nullptr);
        }
        size_t Grabs() const { return CountCalls("GrabIntoRenderTexture"); }
        std::string LastGrab() const
        {
            for (auto it = m_Device.GetCalls().rbegin(); it != m_Device.GetCalls().rend(); ++it)
                if (it->compare(0, 21, "GrabIntoRenderTexture") == 0)
                    return *it;
            return std::string();
        }
        static TextureID TextureIn(const ShaderPassContext& context, const char* name)
        {
            const int offset = context.properties.FindPropertyOffset(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyTexture);
            return offset < 0 ? TextureID() : context.properties.GetTextureAt(offset).texEnv.textureID;
        }
        RenderTexture* MakeTarget(int width, int height)
        {
            RenderTexture* rt = ProduceForTests<RenderTexture>();
            m_Textures.push_back(rt);
            rt->SetWidth(width);
            rt->SetHeight(height);
            rt->SetDepthFormat(RenderTexture::kDepthNone);
            return rt;
        }

        ScopedGraphicsCaps m_Caps;
        bool m_OwnPool = false;
        Camera* m_Camera = nullptr;
        Shader* m_Shader = nullptr;
        Shader* m_Other = nullptr;
        std::vector<RenderTexture*> m_Textures;
    };
}

TEST_F(GrabPassesTest, AShaderWithGrabPassesIsSupportedOnTheNullDeviceWhoseCapsHaveNoRenderTextures)
{
    // The null device draws nothing: like its programs, its grab passes are
    // never refused for caps it does not fill in.
    m_GrabCaps.reset();
    m_Caps->npotRT = 0;
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/GrabOnNull", { Prismel::kLightModeAlways, Prismel::kLightModeAlways });
    desc.subShaders[0].passes[0].grab = true;
    Shader* shader = MakeFakeShader(desc);
    ASSERT_TRUE(shader->IsSupported());
    ASSERT_EQ(shader->GetRuntimeShader()->GetSubShader(0).GetValidPassCount(), 2);
    EXPECT_EQ(PassOf(shader, 0)->GetPassType(), Prismel::Pass::kPassGrab);
    EXPECT_EQ(PassOf(shader, 0)->GetGrabTextureName().index, -1);
}

TEST_F(GrabPassesTest, PreparedGrabsCopyANamedTextureOnceAndAnUnnamedOneOnEveryApplication)
{
    struct Case
    {
        const char* what;
        int pass;
        const char* property;
        size_t copiesAfterTwoApplications;
    };
    const Case cases[] = {
        { "unnamed", 0, "_GrabTexture", 2 },
        { "named", 1, "_Behind", 1 },
        { "named _GrabTexture itself", 2, "_GrabTexture", 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Prismel::ClearGrabPassFrameState();
        Prismel::GrabPasses grabs;
        m_Device.ClearCalls();
        ASSERT_TRUE(grabs.Add(Grab(c.pass), m_Camera));
        EXPECT_TRUE(grabs.Add(Grab(c.pass), m_Camera)) << "a second Add of the name is kept once";
        ASSERT_EQ(grabs.GetEntries().size(), 1u);
        EXPECT_EQ(Grabs(), 0u) << "preparing takes the texture but copies nothing";
        const TextureID texture = TextureIn(*g_SharedPassContext, c.property);
        EXPECT_TRUE(texture.IsValid()) << "the shared pass context sees the texture at once";

        ShaderPassContext context;
        Apply(Grab(c.pass), &grabs, context);
        Apply(Grab(c.pass), &grabs, context);
        EXPECT_EQ(Grabs(), c.copiesAfterTwoApplications);
        EXPECT_EQ(TextureIn(context, c.property), texture);
        EXPECT_NE(LastGrab().find(",0,0,200,100)"), std::string::npos) << LastGrab();
    }
}

TEST_F(GrabPassesTest, TwoMaterialsNamingOneTextureShareOneTextureAndOneCopy)
{
    Prismel::GrabPasses grabs;
    ASSERT_TRUE(grabs.Add(Grab(1), m_Camera));
    ASSERT_TRUE(grabs.Add(PassOf(m_Other, 0), m_Camera));
    EXPECT_EQ(grabs.GetEntries().size(), 1u);
    EXPECT_EQ(Prismel::GrabPasses::GetNamedTextureCount(), 1);
    m_Device.ClearCalls();
    ShaderPassContext first, second;
    Apply(Grab(1), &grabs, first);
    PassOf(m_Other, 0)->ApplyPass(0, nullptr, second, m_Other, 0, &grabs, nullptr);
    EXPECT_EQ(Grabs(), 1u);
    EXPECT_TRUE(TextureIn(first, "_Behind").IsValid());
    EXPECT_EQ(TextureIn(first, "_Behind"), TextureIn(second, "_Behind"));

    // A second render loop of the same frame finds the texture already
    // grabbed: its entry starts current and copies nothing.
    Prismel::GrabPasses later;
    ASSERT_TRUE(later.Add(Grab(1), m_Camera));
    ShaderPassContext third;
    Apply(Grab(1), &later, third);
    EXPECT_EQ(Grabs(), 1u);
    EXPECT_EQ(TextureIn(third, "_Behind"), TextureIn(first, "_Behind"));
}

TEST_F(GrabPassesTest, GrabsWithoutPreparationCopyAtOnceForTheCurrentCamera)
{
    GetRenderManager().SetCurrentCamera(m_Camera);
    RenderBufferManager& pool = GetRenderBufferManager();
    const size_t takenBefore = pool.GetTakenBuffers().size();
    ShaderPassContext context;

    // Unnamed: a fresh copy each time, the first texture back in the pool
    // before the second is taken, so the pool hands the same one out again.
    Apply(Grab(0), nullptr, context);
    RenderTexture* first = Prismel::GrabPasses::GetUnnamedTexture();
    ASSERT_NE(first, nullptr);
    const int made = pool.GetTempBufferCount();
    Apply(Grab(0), nullptr, context);
    EXPECT_EQ(Grabs(), 2u);
    EXPECT_EQ(Prismel::GrabPasses::GetUnnamedTexture(), first);
    EXPECT_EQ(pool.GetTakenBuffers().size(), takenBefore + 1);
    EXPECT_EQ(pool.GetTempBufferCount(), made);
    EXPECT_EQ(TextureIn(context, "_GrabTexture"), first->GetTextureID());
    EXPECT_STREQ(first->GetName(), "GrabPass Temp");
    EXPECT_EQ(first->GetSettings().m_FilterMode, 1);
    EXPECT_EQ(first->GetWidth(), 200);
    EXPECT_EQ(first->GetHeight(), 100);

    // Named: one copy for the render loop, however often it is applied.
    m_Device.ClearCalls();
    Apply(Grab(1), nullptr, context);
    Apply(Grab(1), nullptr, context);
    EXPECT_EQ(Grabs(), 1u);
    EXPECT_EQ(Prismel::GrabPasses::GetNamedTextureCount(), 1);
    EXPECT_TRUE(TextureIn(context, "_Behind").IsValid());
    EXPECT_NE(TextureIn(context, "_Behind"), first->GetTextureID());
}

TEST_F(GrabPassesTest, AGrabWithoutACurrentCameraDoesNothing)
{
    ShaderPassContext context;
    Apply(Grab(0), nullptr, context);
    Apply(Grab(1), nullptr, context);
    EXPECT_EQ(Grabs(), 0u);
    EXPECT_EQ(Prismel::GrabPasses::GetUnnamedTexture(), nullptr);
    EXPECT_EQ(Prismel::GrabPasses::GetNamedTextureCount(), 0);
    EXPECT_FALSE(TextureIn(context, "_GrabTexture").IsValid());
}

TEST_F(GrabPassesTest, AnActiveRenderTextureSetsTheGrabSizeWhateverTheCameraRectangle)
{
    GetRenderManager().SetCurrentCamera(m_Camera);
    RenderTexture* target = MakeTarget(512, 256);
    ASSERT_TRUE(RenderTexture::SetActive(target));
    ASSERT_EQ(RenderTexture::GetActive(), target);
    ShaderPassContext context;
    Apply(Grab(0), nullptr, context);
    RenderTexture* grabbed = Prismel::GrabPasses::GetUnnamedTexture();
    ASSERT_NE(grabbed, nullptr);
    EXPECT_EQ(grabbed->GetWidth(), 512);
    EXPECT_EQ(grabbed->GetHeight(), 256);
    EXPECT_NE(LastGrab().find(",0,0,512,256)"), std::string::npos) << LastGrab();
}

TEST_F(GrabPassesTest, AnHDRCameraGrabsInTheDefaultHDRFormat)
{
    GetRenderManager().SetCurrentCamera(m_Camera);
    struct Case { bool hdr; RenderTextureFormat format; };
    for (const Case& c : { Case{ false, m_Device.GetDefaultRTFormat() }, Case{ true, m_Device.GetDefaultHDRRTFormat() } })
    {
        SCOPED_TRACE(c.hdr);
        m_Camera->SetHDR(c.hdr);
        ShaderPassContext setup;
        m_Camera->SetupRender(setup, 0);
        ASSERT_EQ(m_Camera->GetUsingHDR(), c.hdr);
        ShaderPassContext context;
        Apply(Grab(0), nullptr, context);
        ASSERT_NE(Prismel::GrabPasses::GetUnnamedTexture(), nullptr);
        EXPECT_EQ(Prismel::GrabPasses::GetUnnamedTexture()->GetColorFormat(), c.format);
    }
}

TEST_F(GrabPassesTest, TheRenderLoopCleanupGivesEveryTextureBackAndThePoolsCleanupIsForgotten)
{
    GetRenderManager().SetCurrentCamera(m_Camera);
    RenderBufferManager& pool = GetRenderBufferManager();
    const size_t takenBefore = pool.GetTakenBuffers().size();
    ShaderPassContext context;
    Apply(Grab(0), nullptr, context);
    Apply(Grab(1), nullptr, context);
    ASSERT_EQ(pool.GetTakenBuffers().size(), takenBefore + 2);

    Prismel::ClearGrabPassFrameState();
    EXPECT_EQ(pool.GetTakenBuffers().size(), takenBefore);
    EXPECT_EQ(Prismel::GrabPasses::GetUnnamedTexture(), nullptr);
    EXPECT_EQ(Prismel::GrabPasses::GetNamedTextureCount(), 0);

    // The next render loop grabs the named texture again (into a reused one).
    const int made = pool.GetTempBufferCount();
    m_Device.ClearCalls();
    Apply(Grab(1), nullptr, context);
    EXPECT_EQ(Grabs(), 1u);
    EXPECT_EQ(pool.GetTempBufferCount(), made);

    // Once the pool has destroyed its textures, the grabs forget theirs: the
    // next cleanup returns nothing (no error for a texture the pool lost).
    pool.Cleanup();
    Prismel::GrabPasses::DidClearAllTempRenderTextures();
    EXPECT_EQ(Prismel::GrabPasses::GetNamedTextureCount(), 0);
    ConsoleCapture console;
    Prismel::ClearGrabPassFrameState();
    EXPECT_EQ(console.Text(), "");
}
