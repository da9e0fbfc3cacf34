// A camera's image-filter stages on the recording null device: the
// intermediate textures a render takes (Prepare) and where the camera draws
// after the opaque stage, each stage's source and destination, the switch
// of an HDR chain to LDR, the copy to the target when there are no filters,
// the refusal on devices without render textures of any size, the four blit
// texts and a whole camera frame. Temporaries come from the real render
// buffer manager, which the fixture checks holds nothing after each stage or
// camera; filters are C++ callbacks without components.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Testing/LogCapture.h"

namespace
{
    // One entry per filter call, appended in call order, so an index into g_ChainCalls is a
    // position in the run. The pointers are kept past the stage: tests compare them and read their
    // color format after the textures went back, which counts on the pool keeping returned
    // textures alive.
    struct ChainCall
    {
        int filter;
        RenderTexture* source;
        RenderTexture* destination;
        // How many textures the pool had handed out when the filter ran.
        size_t taken;
        // Whether the first filter's output was still handed out then.
        bool firstOutputTaken;
    };
    // The callbacks are free functions without state of their own, so they report through this
    // global. SetUp empties it, and a test that renders more than once has to empty it between
    // renders.
    std::vector<ChainCall> g_ChainCalls;

    // Looks the texture up in the manager's set of handed-out buffers. Null, or a manager that
    // does not exist, counts as not taken.
    bool IsTaken(RenderTexture* texture)
    {
        if (texture == nullptr || GetRenderBufferManagerPtr() == nullptr)
            return false;
        const RenderBufferManager::TakenBuffers& taken = GetRenderBufferManager().GetTakenBuffers();
        return taken.find(PPtr<RenderTexture>(texture)) != taken.end();
    }

    // N names the filter in the record. Each N also gives a function with its own address, and
    // that matters: filters without a component are told apart by their callback alone, so adding
    // the same instantiation twice would leave one filter.
    template<int N>
    void ChainFilter(DozuZerorarod*, RenderTexture* source, RenderTexture* destination)
    {
        // Read before the push, so the first call finds an empty list and records false. From the
        // second call on, this asks about the output of call 0, and a null output, the screen,
        // gives false.
        const bool firstTaken = !g_ChainCalls.empty() && IsTaken(g_ChainCalls.front().destination);
        g_ChainCalls.push_back(ChainCall{ N, source, destination, GetRenderBufferManager().GetTakenBuffers().size(), firstTaken });
    }

    // The filter is zeroed first, so it has no component: it stays callable for the whole test and
    // its order key is -1, which keeps filters in the order they are added. The result also serves
    // as the key for RemoveImageFilter, which ignores the two flags.
    ImageFilter MakeFilter(ImageFilter::RenderFunction callback, bool afterOpaque = false, bool toLDR = false)
    {
        ImageFilter filter = {};
        filter.callback = callback;
        filter.afterOpaque = afterOpaque;
        filter.transformsToLDR = toLDR;
        return filter;
    }


    const char* kBlitCopyName = "Hidden/BlitCopy";

    class ImageFilterChainTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            // A full copy, because a test may overwrite single capabilities and TearDown writes
            // the whole structure back.
            m_Caps = GetGraphicsCaps();
            InitRenderBufferManager();
            m_SavedMapper = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
            m_Mapper = MakeShaderObject<ScriptMapper>();
            m_Kept.push_back(m_Mapper);
            SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
            // The copy shader has a single pass, so each copy made with it shows up as one
            // recorded pass in BlitCopyPasses.
            FakeShaderDesc copy = FakeShaderWithLightModes(kBlitCopyName, { Prismel::kLightModeAlways });
            copy.properties = "_MainTex (\"Texture\", 2D) = \"white\" {}";
            m_BlitCopy = MakeFakeShader(copy);
            m_Mapper->AddShader(*m_BlitCopy);
            m_Camera = &MakeCamera();
            // Tests that drive ImageFilters directly have no render loop around them, so the
            // camera has to be made current here, before Prepare asks for camera-sized textures.
            GetRenderManager().SetCurrentCamera(m_Camera);
            g_ChainCalls.clear();
            // The refusal text is logged as a repeating message. Without this reset, a message
            // from an earlier test could swallow it and the expected count of 1 would fail.
            ClearRepeatingLogMessageState();
        }
        void TearDown() override
        {
            // The blit material is dropped while the fixture's shader and mapper still exist, so
            // no later test meets a material built on this test's shader. The saved mapper and
            // capabilities go back before the base class tears down.
            GetRenderManager().SetCurrentCamera(nullptr);
            ImageFilters::CleanupBlitCopyMaterial();
            CleanupRenderBufferManager();
            SetManagerPtrInContext(ManagerContext::kScriptMapper, m_SavedMapper);
            GetGraphicsCaps() = m_Caps;
            RenderLoopTestBase::TearDown();
        }
        size_t TakenCount() const { return GetRenderBufferManager().GetTakenBuffers().size(); }
        // Counts recorded passes by shader pointer, so passes drawn with other materials do not
        // disturb the number.
        size_t BlitCopyPasses() const
        {
            return static_cast<size_t>(std::count_if(m_Passes->GetCalls().begin(), m_Passes->GetCalls().end(),
                                                     [&](const ApplyPassRecorder::Call& call) { return call.shader == m_BlitCopy; }));
        }

        GraphicsCaps m_Caps;
        Object* m_SavedMapper = nullptr;
        ScriptMapper* m_Mapper = nullptr;
        Shader* m_BlitCopy = nullptr;
        Camera* m_Camera = nullptr;
    };
}

TEST_F(ImageFilterChainTest, PrepareTakesTheTwoIntermediateTexturesOnlyWhenTheRenderNeedsThem)
{
    // The first five flags are the input and the last two the expectation. The value of
    // afterOpaqueHDR is read just in cases with an opaque filter, since otherwise there is no
    // separate target to look at.
    struct Case
    {
        const char* what;
        bool opaqueFilter, finalFilter, opaqueToLDR, needsRT, hdr;
        bool expectTargets;
        bool afterOpaqueHDR;
    };
    // In the last case the camera is HDR and the opaque filter goes to LDR: the before-opaque
    // target is made HDR, and the after-opaque one gets hdr && !opaqueToLDR, which is false, so
    // LDR. In the first case Prepare returns before it takes anything.
    const Case cases[] = {
        { "nothing to do", false, false, false, false, false, false, false },
        { "a render texture is needed", false, false, false, true, false, true, false },
        { "a final filter", false, true, false, false, true, true, true },
        { "an opaque filter going to LDR", true, false, true, true, true, true, false },
    };
    const RenderTextureFormat ldr = m_Device.GetDefaultRTFormat(), hdr = m_Device.GetDefaultHDRRTFormat();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImageFilters filters;
        if (c.opaqueFilter)
            filters.AddImageFilter(MakeFilter(&ChainFilter<1>, true, c.opaqueToLDR));
        if (c.finalFilter)
            filters.AddImageFilter(MakeFilter(&ChainFilter<2>));
        filters.Prepare(c.needsRT, c.hdr, 1);
        RenderTexture* before = filters.GetTargetBeforeOpaque();
        // An assertion rather than an expectation, as the lines below dereference the pointer.
        ASSERT_EQ(c.expectTargets, before != nullptr);
        if (!c.expectTargets)
            continue;
        // Asked with true and false whatever the case says, so that the opaque filter alone
        // decides which of the two targets comes back.
        RenderTexture* after = filters.GetTargetAfterOpaque(true, false);
        if (c.opaqueFilter)
        {
            ASSERT_NE(after, nullptr);
            EXPECT_NE(after, before);
            EXPECT_EQ(0, after->GetDepthFormat()) << "the after-opaque target has no depth";
            EXPECT_EQ(c.afterOpaqueHDR ? hdr : ldr, after->GetColorFormat());
        }
        else
            EXPECT_EQ(after, before) << "without opaque filters the camera goes on in the before-opaque target";
        // 2 is the depth format GetTemporaryRT requests when depth is wanted, and 0 the one
        // without.
        EXPECT_EQ(2, before->GetDepthFormat());
        EXPECT_EQ(c.hdr ? hdr : ldr, before->GetColorFormat());
        EXPECT_STREQ("ImageEffects Temp", before->GetName());
        EXPECT_EQ(200, before->GetWidth()) << "the camera's full size";
        // Both targets are taken even when there is no opaque filter and the camera never draws in
        // the second one.
        EXPECT_EQ(2u, TakenCount());
        // The final stage ends each round, because it is what returns the two targets. Where a
        // render texture is needed and no final filter exists, it also copies the image to the
        // screen.
        filters.DoRender(*g_SharedPassContext, nullptr, c.needsRT, false, false, c.hdr);
        EXPECT_EQ(0u, TakenCount()) << "the final stage gives both back";
        EXPECT_EQ(nullptr, filters.GetTargetBeforeOpaque());
    }
}

TEST_F(ImageFilterChainTest, WhereTheCameraDrawsAfterTheOpaqueStage)
{
    ImageFilters filters;
    filters.AddImageFilter(MakeFilter(&ChainFilter<1>, true));
    // One Prepare serves all the cases: GetTargetAfterOpaque merely chooses between the two
    // existing pointers, so the arguments can vary afterwards without taking textures again.
    filters.Prepare(true, false, 1);
    RenderTexture* before = filters.GetTargetBeforeOpaque();
    struct Case { bool finalFilter, needsRT, usesScreen; bool expectBefore; };
    const Case cases[] = {
        { false, false, false, true },  // no final filters and no render texture needed
        { false, true, false, false },
        { true, false, true, true },    // the screen composes and no render texture is needed
        { true, false, false, false },
        { true, true, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.finalFilter << c.needsRT << c.usesScreen);
        // The list lives on from case to case. Adding a filter that is already there replaces it,
        // so the three cases with a final filter in a row still leave one entry, and removing an
        // absent one does nothing.
        if (c.finalFilter)
            filters.AddImageFilter(MakeFilter(&ChainFilter<2>));
        else
            filters.RemoveImageFilter(MakeFilter(&ChainFilter<2>));
        RenderTexture* target = filters.GetTargetAfterOpaque(c.needsRT, c.usesScreen);
        // In the last case the screen composes, but a render texture is needed as well, and that
        // need wins: the camera moves on to the after-opaque target.
        EXPECT_EQ(c.expectBefore, target == before);
    }
    filters.DoRender(*g_SharedPassContext, nullptr, true, false, false, false);
    EXPECT_EQ(0u, TakenCount());
}

TEST_F(ImageFilterChainTest, TheOpaqueStageWritesTheAfterOpaqueTargetAndTheFinalStageReadsIt)
{
    ImageFilters filters;
    filters.AddImageFilter(MakeFilter(&ChainFilter<1>, true));
    filters.AddImageFilter(MakeFilter(&ChainFilter<2>));
    // The opaque stage does not use this texture: with a final filter present and no compositing
    // on the screen, DoRender puts the after-opaque target in its place, which is what the
    // recorded destination shows.
    RenderTexture* destination = static_cast<RenderTexture*>(m_Camera->GetTargetTexture());
    filters.Prepare(true, false, 1);
    RenderTexture* before = filters.GetTargetBeforeOpaque();
    RenderTexture* after = filters.GetTargetAfterOpaque(true, false);
    filters.DoRender(*g_SharedPassContext, destination, true, true, false, false);
    ASSERT_EQ(1u, g_ChainCalls.size());
    EXPECT_EQ(before, g_ChainCalls[0].source);
    EXPECT_EQ(after, g_ChainCalls[0].destination);
    // The filter ran, so the final target is the stage's own destination and no longer the target
    // that was active when the stage began.
    EXPECT_EQ(after, filters.GetTargetFinal());
    EXPECT_EQ(2u, TakenCount()) << "the intermediate textures stay for the final stage";
    filters.DoRender(*g_SharedPassContext, nullptr, true, false, false, false);
    ASSERT_EQ(2u, g_ChainCalls.size());
    EXPECT_EQ(after, g_ChainCalls[1].source);
    EXPECT_EQ(nullptr, g_ChainCalls[1].destination) << "a single final filter writes the screen";
    EXPECT_EQ(nullptr, filters.GetTargetFinal());
    EXPECT_EQ(0u, TakenCount());
}

TEST_F(ImageFilterChainTest, AnHDRChainSwitchesToLDRAtTheFilterThatAsksAndGivesTheHDRTemporaryBack)
{
    ImageFilters filters;
    filters.AddImageFilter(MakeFilter(&ChainFilter<1>));
    filters.AddImageFilter(MakeFilter(&ChainFilter<2>, false, true));
    filters.AddImageFilter(MakeFilter(&ChainFilter<3>));
    filters.Prepare(false, true, 1);
    // Without opaque filters this is the before-opaque target, so the chain starts from a texture
    // it may later reuse as an output.
    RenderTexture* source = filters.GetTargetAfterOpaque(false, false);
    // A real texture instead of the screen, so that the final target can be told from a null that
    // was merely left over.
    RenderTexture* destination = MakeShaderObject<RenderTexture>();
    m_Kept.push_back(destination);
    // Filter 1 writes a new HDR temporary and frees the before-opaque target for reuse. Filter 2
    // asks for LDR, so that target is exchanged for an LDR texture, which it writes, and the HDR
    // temporary it read goes back. Filter 3 reads the LDR texture and writes the destination.
    filters.DoRender(*g_SharedPassContext, destination, false, false, false, true);
    ASSERT_EQ(3u, g_ChainCalls.size());
    const RenderTextureFormat ldr = m_Device.GetDefaultRTFormat(), hdr = m_Device.GetDefaultHDRRTFormat();
    EXPECT_EQ(source, g_ChainCalls[0].source);
    ASSERT_NE(nullptr, g_ChainCalls[0].destination);
    EXPECT_EQ(hdr, g_ChainCalls[0].destination->GetColorFormat()) << "the first filter writes an HDR temporary";
    ASSERT_NE(nullptr, g_ChainCalls[1].destination);
    EXPECT_EQ(g_ChainCalls[0].destination, g_ChainCalls[1].source);
    EXPECT_EQ(ldr, g_ChainCalls[1].destination->GetColorFormat()) << "the second an LDR one";
    EXPECT_EQ(g_ChainCalls[1].destination, g_ChainCalls[2].source);
    EXPECT_EQ(destination, g_ChainCalls[2].destination) << "the third the destination";
    EXPECT_FALSE(g_ChainCalls[2].firstOutputTaken) << "the HDR temporary went back after the second filter";
    EXPECT_EQ(destination, filters.GetTargetFinal());
    EXPECT_EQ(0u, TakenCount()) << "every temporary is back after the camera";
}

TEST_F(ImageFilterChainTest, WithoutFiltersARenderTextureNeededIsCopiedToTheDestinationWithTheBlitMaterial)
{
    struct Case { bool needsRT; size_t copies; };
    for (const Case c : { Case{ true, 1 }, Case{ false, 0 } })
    {
        SCOPED_TRACE(c.needsRT);
        m_Passes->Clear();
        ImageFilters filters;
        filters.Prepare(c.needsRT, false, 1);
        // The opaque stage has no filters and copies nothing, so the single copy expected in the
        // first case comes from the final stage below.
        filters.DoRender(*g_SharedPassContext, nullptr, c.needsRT, true, false, false);
        filters.DoRender(*g_SharedPassContext, nullptr, c.needsRT, false, false, false);
        EXPECT_EQ(c.copies, BlitCopyPasses());
        EXPECT_EQ(0u, TakenCount());
    }
}

TEST_F(ImageFilterChainTest, ADeviceWithoutRenderTexturesOfAnySizeRunsNoFiltersAndSaysSoOncePerRun)
{
    // This makes DeviceSupportsImageFilters answer false. TearDown restores the value.
    GetGraphicsCaps().npotRT = 0;
    ImageFilters filters;
    filters.AddImageFilter(MakeFilter(&ChainFilter<1>));
    LogCapture log;
    // Two rounds, because one could not show that the message is not repeated. The filter in the
    // list matters too: with no filters and no render texture needed, Prepare would return before
    // the device check and log nothing.
    for (int i = 0; i < 2; i++)
    {
        filters.Prepare(false, false, 1);
        filters.DoRender(*g_SharedPassContext, nullptr, false, false, false, false);
    }
    EXPECT_TRUE(g_ChainCalls.empty());
    EXPECT_EQ(nullptr, filters.GetTargetBeforeOpaque());
    EXPECT_EQ(1u, log.Count("can't use image filters (npot-RT are not supported or RT are disabled completely)"));
    EXPECT_EQ(0u, TakenCount());
}

TEST_F(ImageFilterChainTest, InvalidBlitPassesAndAMissingCopyShaderAreRefusedWithTheirTexts)
{
    // Two passes make 0 and 1 the valid indices, while -1 asks for all of them.
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/TwoPasses", { Prismel::kLightModeAlways, Prismel::kLightModeAlways });
    Material* material = MakeMaterial(MakeFakeShader(desc));
    material->SetName("Effect");
    RenderTexture* destination = MakeShaderObject<RenderTexture>();
    m_Kept.push_back(destination);
    {
        LogCapture log;
        m_Passes->Clear();
        ImageFilters::Blit(*g_SharedPassContext, nullptr, destination, material, 5, true, -1, Vector2f(1, 1), Vector2f(0, 0));
        EXPECT_EQ(1u, log.Count("Invalid pass number (5) for Graphics.Blit (Material \"Effect\" with 2 passes)")) << log.Text();
        EXPECT_TRUE(m_Passes->GetCalls().empty()) << "nothing is drawn";
        ImageFilters::Blit(*g_SharedPassContext, nullptr, destination, material, -1, true, -1, Vector2f(1, 1), Vector2f(0, 0));
        EXPECT_EQ(2u, m_Passes->GetCalls().size()) << "pass -1 draws every pass";
    }
    {
        LogCapture log;
        m_Passes->Clear();
        // This overload gets the material's data and a shader but no Material, hence a different
        // text. Index 2 equals the pass count and is the smallest one out of range.
        SharedMaterialData* data = Acquire(*material);
        ImageFilters::Blit(*g_SharedPassContext, nullptr, destination, *data, material->GetShader(), 2, true, -1, Vector2f(1, 1),
                           Vector2f(0, 0));
        // Material data has no name of its own: its shader names it.
        EXPECT_EQ(1u, log.Count("Invalid pass number (2) for Graphics.Blit. Material=Test/TwoPasses, npasses=2")) << log.Text();
        EXPECT_TRUE(m_Passes->GetCalls().empty());
    }
    {
        // The material is cleaned up first, so that one made earlier cannot hide the absence of
        // the mapper.
        ImageFilters::CleanupBlitCopyMaterial();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        LogCapture log;
        EXPECT_EQ(nullptr, ImageFilters::GetBlitCopyMaterial());
        EXPECT_EQ(1u, log.Count("Unable to use Blit. Shader is not yet initialized!"));
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        EXPECT_NE(nullptr, ImageFilters::GetBlitCopyMaterial()) << "the next use tries again";
    }
}

TEST_F(ImageFilterChainTest, AWholeFrameRunsBothStagesAroundTheTransparentsAndReturnsEveryTemporary)
{
    ImageFilters& filters = m_Camera->GetImageFilters();
    filters.AddImageFilter(MakeFilter(&ChainFilter<1>, true));
    filters.AddImageFilter(MakeFilter(&ChainFilter<2>));
    filters.AddImageFilter(MakeFilter(&ChainFilter<3>));
    GetRenderManager().SetCurrentCamera(nullptr);
    // The second frame shows that the first left nothing behind: the filters are still listed, and
    // the targets are taken and returned anew.
    for (int frame = 0; frame < 2; frame++)
    {
        SCOPED_TRACE(frame);
        g_ChainCalls.clear();
        GetRenderManager().RenderCameras(0, nullptr);
        ASSERT_EQ(3u, g_ChainCalls.size());
        EXPECT_EQ(1, g_ChainCalls[0].filter);
        // Filter 1 writes the after-opaque target. Filter 2 reads it and writes a further
        // temporary, as a stage begins without a spare texture, and filter 3 takes that one to the
        // screen.
        EXPECT_EQ(g_ChainCalls[0].destination, g_ChainCalls[1].source) << "the final stage reads what the opaque one wrote";
        EXPECT_EQ(g_ChainCalls[1].destination, g_ChainCalls[2].source);
        EXPECT_EQ(nullptr, g_ChainCalls[2].destination) << "the last filter writes the screen";
        EXPECT_EQ(0u, TakenCount()) << "every temporary is back after the camera";
    }
}
