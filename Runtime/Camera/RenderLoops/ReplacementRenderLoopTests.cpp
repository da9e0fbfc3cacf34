// The depth and replacement passes: which material slots reach them (the
// depth pass takes opaque slots with a shadow-caster pass, the replacement
// pass the slots whose material has a sub-shader for the tag), the packed
// sort key and the orders it gives, and what the passes draw on the
// recording null device.
#include <gtest/gtest.h>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"

namespace
{
    // Makes the fixture's camera the render manager's current camera for the length of each test,
    // and builds shaders whose sub-shaders differ only in their tags.
    class DepthPassTest : public ForwardLoopFixture
    {
    protected:
        void SetUp() override
        {
            // The base set-up comes first because the next line hands m_Camera to the render
            // manager.
            ForwardLoopFixture::SetUp();
            GetRenderManager().SetCurrentCamera(m_Camera);
        }
        void TearDown() override
        {
            // The render manager outlives a single test, so the reference to this test's camera is
            // dropped before the base fixture tears down.
            GetRenderManager().SetCurrentCamera(nullptr);
            ForwardLoopFixture::TearDown();
        }
        // Builds one sub-shader with a single default pass for each tag string, in the given
        // order, so a position in subShaderTags is also the sub-shader index that a record should
        // report.
        Shader* ShaderWithTags(const std::string& name, const std::vector<std::string>& subShaderTags)
        {
            FakeShaderDesc desc;
            desc.name = name;
            for (const std::string& tags : subShaderTags)
            {
                FakeSubShader sub;
                sub.tags = tags;
                sub.passes.push_back(FakePass{});
                desc.subShaders.push_back(sub);
            }
            return MakeFakeShader(desc);
        }
    };
}

TEST_F(DepthPassTest, OnlyOpaqueSlotsWithAShadowCasterPassReachTheDepthPass)
{
    Shader* caster = MakeShaderWithModes({ Prismel::kLightModeForwardBase, Prismel::kLightModeShadowCaster });
    Shader* transparentCaster = MakeShaderWithModes({ Prismel::kLightModeShadowCaster }, "\"Queue\" = \"Transparent\"");
    Shader* noCaster = MakeShaderWithModes({ Prismel::kLightModeForwardBase });
    struct Case { const char* what; Shader* shader; int customQueue; int shadowCasting; bool drawn; };
    // A custom queue of -1 leaves the shader's own queue in force: the transparent caster is left
    // out with -1 but drawn once its queue is set to 2000. The 2500 and 2501 rows pin both sides
    // of the opaque limit. The last two rows show that shadows-only is the casting mode that
    // excludes a slot, while casting switched off does not.
    const Case cases[] = {
        { "opaque with a caster pass", caster, -1, kShadowCastingOn, true },
        { "custom queue 2500", caster, 2500, kShadowCastingOn, true },
        { "custom queue 2501", caster, 2501, kShadowCastingOn, false },
        { "custom queue 3000", caster, 3000, kShadowCastingOn, false },
        { "transparent shader", transparentCaster, -1, kShadowCastingOn, false },
        { "transparent shader pulled to 2000", transparentCaster, 2000, kShadowCastingOn, true },
        { "no shadow-caster pass", noCaster, -1, kShadowCastingOn, false },
        { "shadows only", caster, -1, kShadowCastingShadowsOnly, false },
        { "not casting shadows", caster, -1, kShadowCastingOff, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty scene, so the counts below are about its one node.
        ResetScene();
        NodeDesc desc;
        desc.shader = c.shader;
        desc.customQueue = c.customQueue;
        desc.shadowCastingMode = c.shadowCasting;
        AddNode(desc);
        dynamic_array<RODataDepthPass> records(kMemTempAlloc);
        PrepareDepthPass(m_Scene->queue, ShaderReplaceData(), m_Camera->GetWorldToCameraMatrix(), records);
        EXPECT_EQ(records.size(), c.drawn ? 1u : 0u);
        // Events recorded while the scene was built would otherwise be counted as draws of the
        // pass.
        m_Events.clear();
        RenderSceneDepthPass(*m_Scene, ShaderReplaceData(), false, *g_SharedPassContext);
        EXPECT_EQ(Draws().size(), c.drawn ? 1u : 0u);
    }
}

TEST_F(DepthPassTest, TheSortKeyPacksItsFieldsFromBitSixteenUp)
{
    struct Case { int materialIndex, geometryID, materialKey; float distance; int staticBatch, subShader; uint64_t expected; };
    // The key holds the top ten bits of the float's own bit pattern, and patterns of non-negative
    // floats ascend with their values. 2.0 is 0x40000000, which gives 256; the 1.0 and 8.0
    // compared at the end give 254 and 260, so the nearer one sorts first.
    uint32_t twoBits;
    const float two = 2.0f;
    std::memcpy(&twoBits, &two, 4);
    // Several inputs are wider than their field, to show that the excess is masked off and does
    // not spill into the next field: 0x1F keeps 0xF, 0x12345 keeps 0x2345 and 0x1FF keeps 0xFF.
    // The material key 0x7F loses bit 0 and bit 6, which leaves 0x1F.
    const Case cases[] = {
        { 0, 0, 0, 0.0f, 0, 0, 0 },
        { 0x1F, 0, 0, 0.0f, 0, 0, uint64_t(0xF) << 16 },
        { 0, 0x12345, 0, 0.0f, 0, 0, uint64_t(0x2345) << 20 },
        { 0, 0, 0x7F, 0.0f, 0, 0, uint64_t(0x1F) << 36 },
        { 0, 0, 0, 2.0f, 0, 0, uint64_t(twoBits >> 22) << 41 },
        { 0, 0, 0, 0.0f, 0x1FF, 0, uint64_t(0xFF) << 51 },
        { 0, 0, 0, 0.0f, 0, 31, uint64_t(31) << 59 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeDepthPassSortKey(c.materialIndex, c.geometryID, c.materialKey, c.distance, c.staticBatch, c.subShader), c.expected);
    // Nearer objects of one material and mesh come first.
    EXPECT_LT(MakeDepthPassSortKey(0, 1, 2, 1.0f, 0, 0), MakeDepthPassSortKey(0, 1, 2, 8.0f, 0, 0));
}

TEST_F(DepthPassTest, ReplacementTakesTheSlotsWithTheTagAndBreaksTiesByTheLargerCanvasIndex)
{
    Shader* opaque = ShaderWithTags("Test/OpaqueTagged", { "\"RenderType\" = \"Opaque\"" });
    Shader* untagged = ShaderWithTags("Test/Untagged", { "" });
    // The matching sub-shader is placed second, so the expected index 1 cannot come from simply
    // taking the first one.
    Shader* replacement = ShaderWithTags("Test/Replacement", { "\"RenderType\" = \"Transparent\"", "\"RenderType\" = \"Opaque\"" });
    NodeDesc a;
    a.shader = opaque;
    AddNode(a);
    NodeDesc b;
    b.shader = untagged;
    AddNode(b);
    NodeDesc c = a;
    AddNode(c);
    // Nodes 0 and 2 share a shader and differ here only in canvas index, so the last step of the
    // comparison has to decide their order.
    m_Scene->queue.GetNode(0).canvasSortIndex = 1;
    m_Scene->queue.GetNode(2).canvasSortIndex = 5;
    dynamic_array<RODataReplacement> records(kMemTempAlloc);
    PrepareReplacementPass(m_Scene->queue, replacement, shadertag::GetShaderTagID("RenderType"), m_Camera->GetWorldToCameraMatrix(), records);
    ASSERT_EQ(records.size(), 2u) << "the untagged material is left out";
    EXPECT_EQ(records[0].base.subShaderIndex, 1) << "the replacement's sub-shader whose tag value matches";
    // std::sort does not keep the order of equal elements, so the result rests on the comparator
    // alone.
    std::sort(records.begin(), records.end(), ROSorterReplacement());
    EXPECT_EQ(records[0].base.nodeIndex, 2) << "equal keys: the larger canvas index first";
    EXPECT_EQ(records[1].base.nodeIndex, 0);

    m_Events.clear();
    // The full pass must reproduce the order of the sorted records, with node 2 ahead of node 0
    // and no draw for the untagged node.
    RenderSceneShaderReplacement(*m_Scene, replacement, "RenderType", *g_SharedPassContext);
    EXPECT_EQ(Draws(), (std::vector<std::string>{ "draw 2.0", "draw 0.0" }));
}
