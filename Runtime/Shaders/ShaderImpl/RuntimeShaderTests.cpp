// The runtime shader on the recording null device: render-state conversions
// and keys, keyword-variant scoring and the match cache, unsupported
// variants, queues and light modes, construction from parsed texts (use
// passes, fallbacks, shadow-caster offsets, stereo buffers, blob records),
// the Shader asset's blob and error lists, and lookups by name.
#include <gtest/gtest.h>
#include <memory>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ParseShader.h"
#include "Runtime/Shaders/ShaderImpl/Program.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/BuildWriter/GpuProgramBlobWriter.h"

using namespace Prismel;

namespace
{
    // A program the device can be told to refuse.
    class FakeProgram : public GpuProgram
    {
    public:
        // Refusal is decided at construction, through the base class's own flag.
        explicit FakeProgram(bool supported) { m_NotSupported = !supported; }
    };
    // Counts factory calls since SetUp. Tests compare it before and after a selection to show
    // whether anything was compiled.
    int g_Compiles = 0;
    // While set, the factory refuses the source text "B" and nothing else. It looks at the source,
    // not at the keywords, so the code string given to MakeSub decides the outcome.
    bool g_RefuseKeywordB = false;
    GpuProgram* FakeFactory(ShaderGpuProgramType, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput&)
    {
        // Counted before the outcome is known, so a refused program counts as a compile too.
        g_Compiles++;
        const std::string code(source.begin(), source.end());
        return new FakeProgram(!(g_RefuseKeywordB && code == "B"));
    }

    // A device of a real renderer: unsupported variants are not kept.
    class NonNullDevice : public GfxDeviceNull
    {
    public:
        // Overwrites the renderer the null device reports, while everything else still behaves as
        // the null device.
        explicit NonNullDevice(GfxDeviceRenderer r) { m_Renderer = r; }
    };

    // Installs a fresh null device and the fake program factory for each test, and puts the
    // previous device back afterwards.
    class RuntimeShaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The device is fetched only when there is one; otherwise null is remembered and
            // TearDown restores null.
            m_Previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            SetGpuProgramFactory(&FakeFactory);
            g_Compiles = 0;
            g_RefuseKeywordB = false;
            // Gives states that name properties a shared context to read from; one test takes it
            // away while it parses.
            ShaderPassContextInitialize();
        }
        void TearDown() override
        {
            SetGpuProgramFactory(nullptr);
            // m_Device dies with the fixture, so the global must stop pointing at it here.
            SetGfxDevice(m_Previous);
        }
        GfxDeviceNull m_Device;
        GfxDevice* m_Previous = nullptr;
    };

    // Builds a keyword set from plain keyword numbers; an empty list gives a set with nothing
    // enabled.
    ShaderKeywordSet Set(std::initializer_list<int> keys)
    {
        ShaderKeywordSet s;
        for (int k : keys)
            s.Enable(k);
        return s;
    }

    // Makes a variant whose source text is also its identity for FakeFactory. The caller owns it
    // until it is handed to a Program.
    SubProgram* MakeSub(const char* code, std::initializer_list<int> keys)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // Stops before the terminator. With the zero byte copied, the factory's string would be
        // two characters long and its comparison with "B" would fail.
        for (const char* c = code; *c; c++)
            bytes.push_back(static_cast<uint8_t>(*c));
        return KORVI_NEW(SubProgram, kMemShader)(5, bytes, nullptr, Set(keys));
    }

    // Owns the outcome of one parse. The runtime shader comes from the shader heap and the parsed
    // form from plain new, so the destructor frees each in its own way.
    struct Built
    {
        IntShader* shader = nullptr;
        ParserShader* parsed = nullptr;
        ShaderErrors errors;
        ShaderDependencies deps;
        ~Built()
        {
            // Some tests expect no shader at all, so the pointer may still be null here.
            if (shader != nullptr)
                KORVI_DELETE(shader, kMemShader);
            delete parsed;
        }
        // Wants the whole message, not a part of it. The set is sorted by severity and position
        // before the message, so it has to be walked.
        bool Has(const std::string& text) const
        {
            for (const ShaderErrors::ShaderError& e : errors.GetErrors())
                if (e.message == text)
                    return true;
            return false;
        }
    };

    // One vertex and one fragment variant without keywords. Tests about states, tags or pass
    // counts paste it into every pass, so that the programs are the same throughout.
    const char* kPassBody = "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";

    // Puts the given state text ahead of the programs in a shader with a single pass; an empty
    // state is fine.
    std::string OnePass(const std::string& name, const std::string& state)
    {
        return "Shader \"" + name + "\" { SubShader { Pass { " + state + " " + kPassBody + " } } }";
    }

    // Parses for the null renderer and leaves everything in b. Use a new Built for each text:
    // b.shader is overwritten without freeing what it held.
    void Build(Built& b, const std::string& text, const Shader* owner = nullptr)
    {
        b.shader = ParseShader(text.data(), text.size(), b.deps, false, b.parsed, b.errors, kGfxRendererNull, owner);
    }
}

TEST_F(RuntimeShaderTest, StateValuesConvertToTheirRanges)
{
    struct Case { float cull; int expected; };
    // Values are cut, not rounded (1.9 gives 1), and held within 0 to 2 (3 gives 2, -1 gives 0).
    // NaN must give 0, and 1e30 must be limited before it becomes an int, since that conversion is
    // undefined when out of range.
    const Case culls[] = { { 3, 2 }, { -1, 0 }, { 1.9f, 1 }, { NAN, 0 }, { 1e30f, 2 } };
    for (const Case& c : culls)
    {
        ShaderRasterStateDesc d;
        d.cullMode = FloatVal(c.cull);
        GfxRasterState r;
        d.ToGfxRasterState(nullptr, nullptr, r);
        EXPECT_EQ(r.cullMode, c.expected) << c.cull;
    }
    ShaderBlendStateDesc b;
    // 255 must come out as 15, which is the four channel bits and nothing above them.
    b.colorMask = FloatVal(255);
    GfxBlendState bs;
    b.ToGfxBlendState(nullptr, nullptr, bs);
    EXPECT_EQ(bs.renderTargetWriteMask, 15u);
    struct Mask { float value; int expected; };
    // Stencil masks wrap to their low eight bits instead of stopping at the top: 256 is 0x100 and
    // gives 0, 511 is 0x1FF and gives 255. Negative values do not wrap, as -3 gives 0 and not 253.
    const Mask masks[] = { { 256, 0 }, { 511, 255 }, { 255, 255 }, { -3, 0 } };
    for (const Mask& m : masks)
    {
        ShaderStencilStateDesc s;
        s.readMask = FloatVal(m.value);
        GfxStencilState out;
        s.ToGfxStencilState(nullptr, nullptr, GfxRasterState(), out);
        EXPECT_EQ(out.readMask, m.expected) << m.value;
    }
}

// A tool or test may parse a shader before graphics start-up, when there is
// no shared pass context: states named by properties take their defaults.
TEST_F(RuntimeShaderTest, StatesNamingPropertiesParseWithoutASharedPassContext)
{
    ShaderPassContext* shared = g_SharedPassContext;
    g_SharedPassContext = nullptr;
    Built b;
    Build(b, OnePass("Named", "Cull [_Cull] ZWrite [_ZWrite] ZTest [_ZTest] Stencil { Ref [_Ref] }"));
    // Put back before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the global null for later tests.
    g_SharedPassContext = shared;
    ASSERT_NE(b.shader, nullptr);
    EXPECT_TRUE(b.errors.GetErrors().empty());
}

TEST_F(RuntimeShaderTest, BothFacesStencilFollowsTheCullMode)
{
    ShaderStencilStateDesc s;
    // Only the setting for both faces is filled in. With front faces culled, its comparison must
    // reach the back face, while the front comes out as 8 and not 3.
    s.faces[ShaderStencilStateDesc::kBothFaces].comp = FloatVal(3);
    GfxRasterState front;
    front.cullMode = kCullFront;
    GfxStencilState out;
    s.ToGfxStencilState(nullptr, nullptr, front, out);
    EXPECT_EQ(out.stencilFuncBack, 3);
    EXPECT_EQ(out.stencilFuncFront, 8);
    EXPECT_EQ(out.stencilEnable, 1);
    ShaderStencilStateDesc::OpDesc named;
    // A property reference alone makes the operation non-default, even though its literal value is
    // untouched.
    named.comp.ref = 5;
    EXPECT_FALSE(named.IsDefault());
}

TEST_F(RuntimeShaderTest, KeysAreDeduplicatedAndAnEmptyListHashesToZero)
{
    ShaderState state;
    state.AddDeviceStates(7, nullptr, nullptr);
    // The same key again must not add a second entry.
    state.AddDeviceStates(7, nullptr, nullptr);
    EXPECT_EQ(state.GetDeviceStates().size(), 1u);
    EXPECT_EQ(ComputeStateBlockValuesHash({}, nullptr, nullptr), 0u);
    // A built-in-only property (top bits set) makes no key.
    state.raster.cullMode.ref = static_cast<int32_t>(0x40000001);
    std::vector<int32_t> wide;
    state.FindPropsAffectingStateBlocks(nullptr, wide);
    EXPECT_TRUE(wide.empty());
    state.raster.cullMode.ref = FastPropertyName("_StateCull").index;
    // Two states now name one property, and the list must still hold it once.
    state.blend.srcBlend.ref = state.raster.cullMode.ref;
    state.FindPropsAffectingStateBlocks(nullptr, wide);
    EXPECT_EQ(wide.size(), 1u);
    EXPECT_TRUE(state.GetStateDependsOnGlobals());
}

// Checks the scoring without a device or a Program, on keyword sets alone.
TEST(RuntimeShaderVariants, ScoringPicksTheBestAndKeepsTheEarlierOnTies)
{
    const int A = 40, B = 41, C = 42;
    struct Case { ShaderKeywordSet wanted; std::vector<ShaderKeywordSet> candidates; int expected; };
    // In the first case {} scores 0, {A} scores 1 and {A,B,C} scores 2 - 16 = -14, so index 1
    // wins. In the second both candidates score -16: a negative score can still win, and the tie
    // goes to the earlier one. No candidates give -1.
    const Case cases[] = {
        { Set({ A, B }), { Set({}), Set({ A }), Set({ A, B, C }) }, 1 },
        { Set({}), { Set({ A }), Set({ B }) }, 0 },
        { Set({ A }), {}, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindBestMatchingShaderKeywordSet(c.wanted, c.candidates, nullptr), c.expected);
    // Both twins would score 1, but the unsupported list works by keyword set and so rules out the
    // two together, leaving the empty set at index 2 with score 0.
    const std::vector<ShaderKeywordSet> twins = { Set({ A }), Set({ A }), Set({}) };
    const std::vector<ShaderKeywordSet> unsupported = { Set({ A }) };
    EXPECT_EQ(FindBestMatchingShaderKeywordSet(Set({ A }), twins, &unsupported), 2);
    EXPECT_EQ(ComputeShaderKeywordSetHash(Set({ A })), ComputeShaderKeywordSetHash(Set({ A })));
    // Holds for these two sets. A 32-bit hash of 32 bytes must collide for some pairs, so unequal
    // hashes are no general rule.
    EXPECT_NE(ComputeShaderKeywordSetHash(Set({ A })), ComputeShaderKeywordSetHash(Set({ B })));
}

TEST_F(RuntimeShaderTest, ASecondSelectionCompilesNothingAndProbesOnce)
{
    Program* program = KORVI_NEW(Program, kMemShader)(2, kShaderVertex);
    program->AddSubProgram(MakeSub("none", {}));
    program->AddSubProgram(MakeSub("A", { 40 }));
    ShaderSnippetResult result;
    // Keyword 41 has no variant: "none" scores 0 and "A" scores 1, so the closest variant is
    // chosen, not an exact match.
    SubProgram* first = program->GetMatchingSubProgram(nullptr, nullptr, Set({ 40, 41 }), nullptr, result);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKeywords(), Set({ 40 }));
    // Both counters are read after the first selection, so the checks below measure the second one
    // alone.
    const uint32_t probes = program->GetMatchCacheProbes();
    const int compiles = g_Compiles;
    EXPECT_EQ(program->GetMatchingSubProgram(nullptr, nullptr, Set({ 40, 41 }), nullptr, result), first);
    EXPECT_EQ(g_Compiles, compiles);
    EXPECT_EQ(program->GetMatchCacheProbes(), probes + 1);
    // The repeated selection must reuse the entry for the same wanted set, not add another.
    EXPECT_EQ(program->GetMatchCacheSize(), 1u);
    // The program starts with one reference, so this single Release destroys it.
    program->Release();

    Program* empty = KORVI_NEW(Program, kMemShader)(0, kShaderVertex);
    EXPECT_EQ(empty->GetMatchingSubProgram(nullptr, nullptr, Set({}), nullptr, result), nullptr);
    // Finding nothing must not be remembered: the cache stays empty after a null result.
    EXPECT_EQ(empty->GetMatchCacheSize(), 0u);
    empty->Release();
}

TEST_F(RuntimeShaderTest, AnUnsupportedVariantGivesWayToTheNextBest)
{
    NonNullDevice gles(kGfxRendererOpenGLES20);
    // Replaces the fixture's null device, as the behaviour under test belongs to a real renderer.
    SetGfxDevice(&gles);
    g_RefuseKeywordB = true;
    Program* program = KORVI_NEW(Program, kMemShader)(2, kShaderVertex);
    program->AddSubProgram(MakeSub("A", { 40 }));
    program->AddSubProgram(MakeSub("B", { 41 }));
    ShaderSnippetResult result;
    ShaderKeywordSet variant;
    // "B" scores 1 against -16 for "A", so it is tried first and the factory refuses it. The call
    // reports this and writes the refused variant's keywords to the output set.
    SubProgram* sub = program->GetMatchingSubProgram(nullptr, nullptr, Set({ 41 }), &variant, result);
    EXPECT_EQ(result, kShaderSnippetUnsupported);
    EXPECT_EQ(variant, Set({ 41 }));
    // With {41} now known as unsupported, "A" is the only candidate left and wins with -16,
    // although it shares no keyword with the wanted set.
    sub = program->GetMatchingSubProgram(nullptr, nullptr, Set({ 41 }), &variant, result);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetKeywords(), Set({ 40 }));
    program->Release();
    // The local device is destroyed when the test ends, so the global is pointed back at the
    // fixture's own.
    SetGfxDevice(&m_Device);
}

TEST(RuntimeShaderQueues, NamesWithOffsets)
{
    struct Case { const char* text; bool ok; int queue; };
    // An offset is added to the named queue: 2000 + 1 = 2001 and 3000 - 10 = 2990. Names ignore
    // case. A sign without digits and a bare number are both refused.
    const Case cases[] = { { "Geometry+1", true, 2001 }, { "transparent-10", true, 2990 }, { "Geometry+", false, 7 }, { "Overlay+0", true, 4000 },
                           { "2500", false, 7 }, { "AlphaTest", true, 2450 }, { "Background", true, 1000 } };
    for (const Case& c : cases)
    {
        // Starts at 7, a value no queue here has, to show that a refused text leaves the output
        // alone.
        int q = 7;
        EXPECT_EQ(ParseQueueAndOffset(c.text, q), c.ok) << c.text;
        EXPECT_EQ(q, c.queue) << c.text;
    }
}

TEST_F(RuntimeShaderTest, LightModesAndPathMasksComeFromTheTags)
{
    struct Case { const char* tag; int mode; };
    // The whole tag must match, ignoring case: "ForwardBase2" gives 0 although it begins with a
    // known mode. "Always" shares that 0.
    const Case cases[] = { { "forwardbase", 4 }, { "ForwardBase2", 0 }, { "ShadowCaster", 8 }, { "Always", 0 } };
    for (const Case& c : cases)
    {
        Built b;
        Build(b, OnePass("LM", std::string("Tags { \"LightMode\"=\"") + c.tag + "\" }"));
        ASSERT_NE(b.shader, nullptr) << c.tag;
        b.shader->PostLoad();
        EXPECT_EQ(b.shader->GetSubShader(0).GetPass(0)->GetLightMode(), c.mode) << c.tag;
    }
    // With no LightMode tag, the path mask has bits 0 and 2 set (1 + 4 = 5), and the pass does not
    // count as lit.
    Built always;
    Build(always, OnePass("AL", ""));
    ASSERT_NE(always.shader, nullptr);
    always.shader->PostLoad();
    EXPECT_EQ(always.shader->GetSubShader(0).GetPathMask(), 5u);
    EXPECT_FALSE(always.shader->GetSubShader(0).GetHasLitPasses());
}

TEST_F(RuntimeShaderTest, LevelOfDetailPicksTheFirstSubShaderWithinTheLimit)
{
    Built b;
    Build(b, std::string("Shader \"LOD\" { SubShader { LOD 300 Pass { ") + kPassBody + " } } SubShader { LOD 200 Pass { " + kPassBody + " } } }");
    ASSERT_NE(b.shader, nullptr);
    // 300 is over the limit of 250 and 200 is within it, so the second subshader is active.
    b.shader->SetMaximumShaderLOD(250);
    EXPECT_EQ(b.shader->GetActiveSubShaderIndex(), 1);
    // Neither 300 nor 200 is within 100; the first subshader is then used, not none.
    b.shader->SetMaximumShaderLOD(100);
    EXPECT_EQ(b.shader->GetActiveSubShaderIndex(), 0);
}

TEST_F(RuntimeShaderTest, UsePassAndFallbackMessages)
{
    Built alone;
    // The name has no slash, so it cannot be split. The first subshader holds nothing else and is
    // dropped, while the second keeps the shader alive.
    Build(alone, "Shader \"U\" { SubShader { UsePass \"SHADOWCASTER\" } SubShader { Pass { " + std::string(kPassBody) + " } } }");
    EXPECT_TRUE(alone.Has("UsePass: unable to separate shader/passname part in 'SHADOWCASTER'"));
    ASSERT_NE(alone.shader, nullptr);
    EXPECT_EQ(alone.shader->GetSubShaderCount(), 1);

    Built self;
    Build(self, "Shader \"Self\" { SubShader { Pass { " + std::string(kPassBody) + " } } Fallback \"Self\" }");
    EXPECT_TRUE(self.Has("can't fallback to the same shader name 'Self'"));

    Built off;
    // The deferred pass is dropped on this device, leaving nothing.
    Build(off, "Shader \"Off\" { SubShader { Pass { Tags { \"LightMode\"=\"Deferred\" } " + std::string(kPassBody) + " } } Fallback Off }");
    EXPECT_EQ(off.shader, nullptr);
    // With the fallback switched off, having no usable subshader is a valid outcome and must not
    // be reported.
    EXPECT_TRUE(off.errors.IsEmpty());
}

TEST_F(RuntimeShaderTest, ASubShaderWithMoreThan255PassesIsRefused)
{
    struct Case { int passes; bool kept; };
    // The two sides of the limit: 255 passes are kept, and one more drops the whole subshader.
    for (const Case& c : { Case{ 255, true }, Case{ 256, false } })
    {
        SCOPED_TRACE(c.passes);
        std::string text = "Shader \"Many\" { SubShader {";
        for (int i = 0; i < c.passes; i++)
            text += std::string(" Pass { ") + kPassBody + " }";
        // A second subshader with one pass keeps the shader usable when the first is refused. It
        // then moves to index 0, which is why one valid pass is expected there.
        text += " } SubShader { Pass { " + std::string(kPassBody) + " } } }";
        Built b;
        Build(b, text);
        ASSERT_NE(b.shader, nullptr);
        EXPECT_EQ(b.shader->GetSubShaderCount(), c.kept ? 2 : 1);
        EXPECT_EQ(b.shader->GetSubShader(0).GetValidPassCount(), c.kept ? 255 : 1);
        EXPECT_EQ(b.Has("SubShader has 256 passes; at most 255 are supported"), !c.kept);
    }
}

TEST_F(RuntimeShaderTest, ShadowCasterOffsetsOfOneBecomeZero)
{
    struct Case { const char* state; float units; };
    // The same offset appears with and without the tag, so the second case shows that other passes
    // keep their value.
    const Case cases[] = { { "Tags { \"LightMode\"=\"ShadowCaster\" } Offset 1, 1", 0 }, { "Offset 1, 1", 1 } };
    for (const Case& c : cases)
    {
        Built b;
        Build(b, OnePass("SC", c.state));
        ASSERT_NE(b.shader, nullptr) << c.state;
        // Read without PostLoad: the value must already be adjusted when parsing ends.
        EXPECT_EQ(b.shader->GetSubShader(0).GetPass(0)->GetState().raster.depthBias.val, c.units) << c.state;
    }
}

TEST_F(RuntimeShaderTest, StereoBuffersAreRoundedAndCheckedAgainstTheirSize)
{
    struct Case { int size; int rounded; bool stereo; };
    // Sizes round up to a multiple of 16: 1080 becomes 68 * 16 = 1088 and 1000 becomes 63 * 16 =
    // 1008. Both buffers carry the stereo name, so it is the size that makes the second one an
    // ordinary buffer.
    const Case cases[] = { { 1080, 1088, true }, { 1000, 1008, false } };
    for (const Case& c : cases)
    {
        ParserSubProgram parsed;
        parsed.SetConstBuffer("KorviStereoGlobals", c.size);
        PropertyNamesSet names;
        SubProgram* sub = SubProgram::CreateFromParsedSubProgram(parsed, names, nullptr);
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(sub->GetParams()->GetConstantBuffers().size(), 1u);
        EXPECT_EQ(sub->GetParams()->GetConstantBuffers()[0].size, c.rounded);
        EXPECT_EQ(sub->GetParams()->GetConstantBuffers()[0].stereo, c.stereo);
        // No Program took this variant over, so the test frees it itself.
        KORVI_DELETE(sub, kMemShader);
    }
}

TEST_F(RuntimeShaderTest, AMissingBlobEntryFallsBackToTheInlineCode)
{
    ParserSubProgram parsed;
    // Names a blob entry while no shader is passed below, so there is no blob to take it from.
    parsed.gpuProgramIndex = 3;
    parsed.gpuProgramType = 5;
    const uint8_t inline_[] = { 'i', 'n', 'l', 'i', 'n', 'e' };
    parsed.code.assign(inline_, inline_ + 6);
    PropertyNamesSet names;
    SubProgram* sub = SubProgram::CreateFromParsedSubProgram(parsed, names, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(std::string(sub->GetCode().begin(), sub->GetCode().end()), "inline");
    // Without bindings the vertex channel feeds the position input.
    EXPECT_EQ(sub->GetChannels().GetTargetMap(), 1u);
    KORVI_DELETE(sub, kMemShader);
}

TEST(RuntimeShaderLookup, RenamesKeepTheirLeadingSpace)
{
    EXPECT_STREQ(FindRenamedShaderName("Diffuse"), "Legacy Shaders/Diffuse");
    // The leading space is part of the key: trimming names before the lookup would lose this
    // entry, as the next check shows.
    EXPECT_STREQ(FindRenamedShaderName(" Glossy"), "Legacy Shaders/Specular");
    EXPECT_EQ(FindRenamedShaderName("Glossy"), nullptr);
    EXPECT_STREQ(FindRenamedShaderName("RenderFX/Skybox"), "Skybox/6 Sided");
}
