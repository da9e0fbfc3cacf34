// The render-loop tests' shaders described in code: what the parser makes
// of them (light modes, pass options, grab passes, names, sub-shader tags
// and levels of detail) and the recorder of applied passes, whose keywords
// reach the recording device's draw snapshots.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"

namespace
{
    // Parses shaders through the base fixture and keeps a null device the tests can inspect. As a
    // member, m_GrabCaps turns the grab-pass caps on before a test body runs and restores them
    // when the fixture is destroyed.
    class FakeShaderBuilderTest : public ShaderObjectsTest
    {
    protected:
        FakeShaderBuilderTest() : ShaderObjectsTest(m_Device) {}
        GfxDeviceNull m_Device;
        GrabPassCapsScope m_GrabCaps;
    };
}

TEST_F(FakeShaderBuilderTest, PassesKeepTheirLightModesOptionsAndKinds)
{
    // Indices 0 to 5 equal their modes, but index 6 holds mode 12, the last entry of the light
    // mode name table, so mistaking a pass's index for its mode would fail there.
    const std::vector<int> modes = { 0, 1, 2, 3, 4, 5, 12 };
    FakeShaderDesc desc = FakeShaderWithLightModes("Test/Modes", modes);
    desc.subShaders[0].passes[1].softVegetation = true;
    desc.subShaders[0].passes[4].onlyDirectional = true;
    desc.subShaders[0].passes[5].name = "ADD";
    // Pushed after the seven normal passes, so it lands at index 7 and the indices used above stay
    // as they are.
    FakePass grab;
    grab.grab = true;
    desc.subShaders[0].passes.push_back(grab);
    Shader* shader = MakeShader(BuildFakeShaderText(desc));
    ASSERT_TRUE(shader->IsSupported());
    const Prismel::SubShader& sub = shader->GetRuntimeShader()->GetSubShader(0);
    ASSERT_EQ(sub.GetValidPassCount(), int(modes.size()) + 1);
    for (size_t i = 0; i < modes.size(); i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(sub.GetPass(int(i))->GetLightMode(), modes[i]);
        EXPECT_EQ(sub.GetPass(int(i))->GetPassType(), Prismel::Pass::kPassNormal);
        // Compared for equality, so an option that leaks into another pass fails too: pass 1
        // expects only soft vegetation, pass 4 only directional, the rest 0.
        const int options = (i == 1 ? Prismel::Pass::kOptionSoftVegetation : 0) | (i == 4 ? Prismel::Pass::kOptionOnlyDirectional : 0);
        EXPECT_EQ(sub.GetPass(int(i))->GetPassOptions(), options);
    }
    EXPECT_EQ(sub.GetPass(5)->GetName(), "ADD");
    EXPECT_EQ(sub.GetPass(int(modes.size()))->GetPassType(), Prismel::Pass::kPassGrab);
}

TEST_F(FakeShaderBuilderTest, SubShadersKeepTheirTagsAndLevelsOfDetail)
{
    FakeShaderDesc desc;
    desc.name = "Test/SubShaders";
    // The second round writes LOD 100 and the tag value Lod100, so either one tells the two
    // sub-shaders apart.
    for (int lod : { 300, 100 })
    {
        FakeSubShader sub;
        sub.lod = lod;
        sub.tags = "\"RenderType\" = \"Lod" + std::to_string(lod) + "\"";
        sub.passes.resize(2);
        desc.subShaders.push_back(sub);
    }
    Shader* shader = MakeShader(BuildFakeShaderText(desc));
    const Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    ASSERT_EQ(runtime.GetSubShaderCount(), 2);
    const int renderType = shadertag::GetShaderTagID("RenderType");
    EXPECT_EQ(runtime.GetSubShader(0).GetLOD(), 300);
    EXPECT_EQ(runtime.GetSubShader(1).GetTag(renderType), shadertag::GetShaderTagID("Lod100"));
    // The search has to pass over Lod300 at index 0 and return index 1.
    EXPECT_EQ(shader->GetSubShaderWithTagValue(renderType, shadertag::GetShaderTagID("Lod100")), 1);
}

TEST_F(FakeShaderBuilderTest, TheRecorderSeesEveryAppliedPassAndTellsTheDeviceItsKeywords)
{
    Shader* shader = MakeShader(BuildFakeShaderText(FakeShaderWithLightModes("Test/Record", { 4, 5 })));
    Prismel::SubShader& sub = shader->GetRuntimeShader()->GetSubShader(0);
    ShaderPassContext context;
    // The same keyword index is looked for in the recorded call and in the draw snapshot, which
    // shows that the set travelled the whole way.
    context.keywords.Enable(12);
    m_Device.SetSnapshotDraws(true);
    {
        // The inner block ends the recorder's life before the last ApplyPass, because its
        // destructor removes the observer.
        ApplyPassRecorder recorder(&m_Device);
        sub.GetPass(1)->ApplyPass(0, nullptr, context, shader, 1, nullptr, nullptr);
        ASSERT_EQ(recorder.GetCalls().size(), 1u);
        EXPECT_EQ(recorder.GetCalls()[0].pass, sub.GetPass(1));
        EXPECT_EQ(recorder.GetCalls()[0].shader, shader);
        EXPECT_EQ(recorder.GetCalls()[0].passIndex, 1);
        EXPECT_TRUE(recorder.GetCalls()[0].keywords.IsEnabled(12));
        DrawBuffersRange range;
        // The draw is given no keywords itself; the snapshot has those the recorder handed to
        // SetAppliedKeywords during ApplyPass, so the pass must be applied first.
        m_Device.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, ChannelAssigns());
        ASSERT_EQ(m_Device.GetDrawSnapshots().size(), 1u);
        EXPECT_TRUE(m_Device.GetDrawSnapshots()[0].keywords.IsEnabled(12));
    }
    // Gone with the recorder: nothing is recorded afterwards.
    sub.GetPass(0)->ApplyPass(0, nullptr, context, shader, 0, nullptr, nullptr);
    m_Device.SetSnapshotDraws(false);
}
