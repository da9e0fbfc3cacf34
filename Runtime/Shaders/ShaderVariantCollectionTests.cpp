// Variant collections and warm-up on the recording null device made to
// report a real renderer (the null renderer draws nothing): adding,
// removing and finding variants, their stored form (stored lists out of this
// run's order are found after reading), warming up once per change, and
// warming every shader with shared passes drawn once. Also the program text
// asset's name and the texture-combiner descriptor.
#include <gtest/gtest.h>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/CGProgram.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/TextureCombiner.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Draws like a device of a real renderer would be asked to.
    class DrawingNullDevice : public GfxDeviceNull
    {
    public:
        // The constructor replaces the renderer type inherited from the null device, because
        // warm-up does no drawing while the null renderer is reported.
        DrawingNullDevice() { m_Renderer = kGfxRendererOpenGLES20; }
        GpuProgram* CreateGpuProgram(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&) override
        {
            // The output record is not touched here, so a compile through this device teaches its
            // pass no property names.
            return new QuietGpuProgramForTests();
        }
    };

    // Both stages hold two variants, one without keywords and one for K_A. A pass built from this
    // text therefore has two fragment sub-programs, the number the draw counts below rest on.
    const char* kVariantPass =
        "Program \"vp\" { SubProgram \"gles \" { \"v\" } SubProgram \"gles \" { Keywords { \"K_A\" } \"va\" } } "
        "Program \"fp\" { SubProgram \"gles \" { \"f\" } SubProgram \"gles \" { Keywords { \"K_A\" } \"fa\" } }";

    class VariantCollectionTest : public ShaderObjectsTest
    {
    protected:
        // The base is built before the member m_Device, so at this point its constructor receives
        // a reference to a device that is not yet constructed.
        VariantCollectionTest() : ShaderObjectsTest(m_Device) {}
        void SetUp() override
        {
            ShaderObjectsTest::SetUp();
            // The stand-in programs ("gles ") run on every ES level up to this one.
            m_PreviousLevel = GetGraphicsCaps().glLevel;
            // The capabilities are global and outlive the fixture, so the old level is saved first
            // and must be put back in TearDown.
            GetGraphicsCaps().glLevel = 4;
            InitializeMeshVertexFormatManager();
        }
        void TearDown() override
        {
            ShaderObjectsTest::TearDown();
            GetGraphicsCaps().glLevel = m_PreviousLevel;
        }
        // The plain null device keeps every sub-program when parsing.
        GfxDevice& ParsingDevice() override { return m_ParsingDevice; }
        // The count runs on for the life of the device, so tests take it before and after a step
        // and compare the difference.
        int Draws() { return m_Device.GetDynamicVBO().GetDrawCount(); }

        DrawingNullDevice m_Device;
        GfxDeviceNull m_ParsingDevice;
        int m_PreviousLevel = 0;
    };

    // Builds a set from names through keywords::Create, the ids being given out at run time. An
    // empty list gives the empty set, which stands for the variant without keywords.
    ShaderKeywordSet Keys(std::initializer_list<const char*> names)
    {
        ShaderKeywordSet set;
        for (const char* n : names)
            set.Enable(keywords::Create(n));
        return set;
    }
}

TEST_F(VariantCollectionTest, VariantsAreAddedOnceAndRefusedOutsideThePassTypes)
{
    Shader* shader = MakeShader("Shader \"V/One\" { SubShader { Pass { " + std::string(kVariantPass) + " } } }");
    ShaderVariantCollection* collection = Keep(ShaderVariantCollection::CreateShaderVariantCollection());
    EXPECT_EQ(collection->GetHideFlags(), 61u);
    EXPECT_TRUE(collection->AddVariant(shader, 0, Keys({ "K_A" })));
    // The same shader, pass type and keywords again must return false and leave the count at 1.
    EXPECT_FALSE(collection->AddVariant(shader, 0, Keys({ "K_A" })));
    EXPECT_EQ(collection->GetVariantCount(), 1);
    struct Case { ShaderPassType type; Shader* shader; };
    // 13 is one past kMaxPassType, -1 is below the range, and the last case pairs a valid type
    // with a null shader. Adding uses K_B, which is not stored, so a refusal cannot be mistaken
    // for a duplicate. Finding and removing use K_A, which is stored for the real shader under
    // type 0, so false has to come from the bad argument.
    for (const Case& c : { Case{ 13, shader }, Case{ -1, shader }, Case{ 0, nullptr } })
    {
        EXPECT_FALSE(collection->AddVariant(c.shader, c.type, Keys({ "K_B" }))) << c.type;
        EXPECT_FALSE(collection->ContainsVariant(c.shader, c.type, Keys({ "K_A" }))) << c.type;
        EXPECT_FALSE(collection->RemoveVariant(c.shader, c.type, Keys({ "K_A" }))) << c.type;
    }
    EXPECT_EQ(collection->GetVariantCount(), 1);
    // Script keyword names are trimmed; empty ones add nothing.
    EXPECT_TRUE(collection->ContainsVariant(shader, 0, std::vector<std::string>{ " K_A\t", " \t" }));
    // With one variant stored, the set reported for the shader is that variant's own. A shader the
    // collection does not hold gives the empty set.
    EXPECT_EQ(collection->GetShaderKeywordSetForShader(shader), Keys({ "K_A" }));
    EXPECT_EQ(collection->GetShaderKeywordSetForShader(MakeShader("Shader \"V/None\" { SubShader { Pass { } } }")), ShaderKeywordSet());
    EXPECT_TRUE(collection->RemoveVariant(shader, 0, Keys({ "K_A" })));
    EXPECT_EQ(collection->GetVariantCount(), 0);
    EXPECT_EQ(collection->GetShaders().size(), 1u);   // the emptied shader stays
}

// Writes a collection, reverses two of its variants inside the file image, and reads it back
// through both readers. Reading has to restore the order, since lookups are binary searches.
TEST_F(VariantCollectionTest, StoredVariantsOutOfOrderAreFoundAfterReading)
{
    Shader* shader = MakeShader("Shader \"V/Stored\" { SubShader { Pass { " + std::string(kVariantPass) + " } } }");
    ShaderVariantCollection* source = Keep(ShaderVariantCollection::CreateShaderVariantCollection());
    // Two variants share pass type 4 and differ in one keyword, so their relative order depends on
    // nothing but the keyword sets.
    source->AddVariant(shader, 4, Keys({ "S_ONE" }));
    source->AddVariant(shader, 4, Keys({ "S_TWO" }));
    source->AddVariant(shader, 0, Keys({}));
    for (bool trees : { false, true })
    {
        SCOPED_TRACE(trees ? "safe reader" : "streamed reader");
        SerializedFileWriter::Settings settings;
        settings.typeTrees = trees;
        SerializedFileWriter writer(settings);
        // The collection's map is keyed by a reference to the shader, so the shader is written
        // into the same image.
        writer.AddObject(*source, 1);
        writer.AddObject(*shader, 2);
        SerializedFileImage image = writer.Build();
        // Store the two pass-type-4 variants the other way round, as a run
        // whose keyword ids differ would have written them: swap their texts.
        const std::string one = "S_ONE", two = "S_TWO";
        // Keywords are stored as text, and the shader's source mentions neither name, so these
        // searches land on the collection's data.
        auto at = std::search(image.bytes.begin(), image.bytes.end(), one.begin(), one.end());
        auto at2 = std::search(image.bytes.begin(), image.bytes.end(), two.begin(), two.end());
        ASSERT_NE(at, image.bytes.end());
        ASSERT_NE(at2, image.bytes.end());
        // Both names are five bytes long, so exchanging them in place changes no length or offset
        // in the image. The asserts above must come first, as an end iterator here would make the
        // swap run outside the buffer.
        std::swap_ranges(at, at + 5, at2);
        ShaderVariantCollection* read = Keep(MakeShaderObject<ShaderVariantCollection>());
        ReadFromImage(image, *read);
        ASSERT_EQ(read->GetShaderMap().size(), 1u);
        const std::vector<ShaderVariantCollection::VariantInfo>& variants = read->GetShaderMap().begin()->second.variants;
        ASSERT_EQ(variants.size(), 3u);
        EXPECT_TRUE(std::is_sorted(variants.begin(), variants.end()));
        ShaderVariantCollection::VariantInfo probe;
        probe.passType = 4;
        probe.keywords = Keys({ "S_TWO" });
        // Both keywords are probed because an unsorted list can still answer one of them. Say
        // S_ONE sorts first and the list stayed as type 0, S_TWO, S_ONE: the search for S_TWO hits
        // the middle entry, while the one for S_ONE turns left there and misses.
        EXPECT_TRUE(std::binary_search(variants.begin(), variants.end(), probe));
        probe.keywords = Keys({ "S_ONE" });
        EXPECT_TRUE(std::binary_search(variants.begin(), variants.end(), probe));
    }
}

TEST_F(VariantCollectionTest, AWarmUpDrawsOncePerChangeAndOnlyPassesWithinTheDetailLimit)
{
    // The only shadow caster sits in a sub-shader above the limit.
    Shader* shader = MakeShader("Shader \"V/Warm\" { SubShader { LOD 500 Pass { Tags { \"LightMode\"=\"ShadowCaster\" } " +
                                std::string(kVariantPass) + " } } SubShader { LOD 100 Pass { " + kVariantPass + " } } }");
    ASSERT_TRUE(shader->IsSupported());
    ShaderVariantCollection* collection = Keep(ShaderVariantCollection::CreateShaderVariantCollection());
    ASSERT_TRUE(collection->AddVariant(shader, 8, Keys({ "K_A" })));
    const int previousLOD = Shader::GetGlobalMaximumShaderLOD();
    // A limit of 200 shuts out the LOD 500 sub-shader and leaves the LOD 100 one. The limit is
    // static, shared by every shader, so the old value is restored at the end.
    Shader::SetGlobalMaximumShaderLOD(200);
    const int before = Draws();
    collection->WarmupShaders();
    // The listed variant has pass type 8, found just in the sub-shader above the limit, so nothing
    // is drawn. The collection still counts as warmed up.
    EXPECT_EQ(Draws(), before);
    EXPECT_TRUE(collection->IsWarmedUp());
    // A successful add clears the warmed-up flag, which lets the next warm-up run again.
    ASSERT_TRUE(collection->AddVariant(shader, 0, Keys({})));
    EXPECT_FALSE(collection->IsWarmedUp());
    collection->WarmupShaders();
    // The new type 0 variant matches the LOD 100 pass and gives one draw, while the type 8 variant
    // still gives none. The repeat below adds nothing because the flag is set.
    EXPECT_EQ(Draws(), before + 1);
    collection->WarmupShaders();
    EXPECT_EQ(Draws(), before + 1);
    Shader::SetGlobalMaximumShaderLOD(1000);
    ASSERT_TRUE(collection->AddVariant(shader, 8, Keys({})));
    collection->WarmupShaders();
    // With the limit at 1000 both sub-shaders take part. The whole list is drawn again, not just
    // the addition: type 0 without keywords, type 8 without keywords and type 8 with K_A make 3
    // draws, on top of the earlier 1.
    EXPECT_EQ(Draws(), before + 4);
    Shader::SetGlobalMaximumShaderLOD(previousLOD);
}

TEST_F(VariantCollectionTest, WarmingEveryShaderDrawsSharedPassesOnceAndReports)
{
    const std::string text = "Shader \"V/Shared\" { SubShader { Pass { Name \"BASE\" " + std::string(kVariantPass) + " } } }";
    Shader* base = MakeShader(text);
    // UsePass refers to the other shader by name, so V/Shared has to be made first.
    Shader* user = MakeShader("Shader \"V/User\" { SubShader { UsePass \"V/Shared/BASE\" } }");
    (void)base;
    (void)user;
    // The report covers every loaded shader, not just the two made here, so the expected number is
    // counted from the live objects that have a runtime shader.
    int shadersWithRuntime = 0;
    dynamic_array<Object*> all(kMemTempAlloc);
    Object::FindObjectsOfType(Shader::GetClassIDStatic(), all);
    for (Object* o : all)
        if (static_cast<Shader*>(o)->GetRuntimeShader() != nullptr)
            shadersWithRuntime++;
    LogCapture log;
    WarmupAllShaders();
    EXPECT_NE(log.Text().find("Shader warmup: " + std::to_string(shadersWithRuntime) + " shaders "), std::string::npos) << log.Text();
    // Running it again draws the same number: no state is kept between runs.
    const int first = Draws();
    WarmupAllShaders();
    const int second = Draws() - first;
    // Works out the expected draws independently: walk the valid passes of each runtime shader,
    // count a pass the first time its address is seen, and add its fragment sub-programs. V/Shared
    // contributes 2, and a pass that V/User shares with it adds 0. Passes without a fragment
    // program add nothing.
    int distinctPrograms = 0;
    std::set<const void*> passes;
    for (Object* o : all)
        if (Prismel::IntShader* runtime = static_cast<Shader*>(o)->GetRuntimeShader())
            for (int s = 0; s < runtime->GetSubShaderCount(); s++)
                for (int p = 0; p < runtime->GetSubShader(s).GetValidPassCount(); p++)
                    if (passes.insert(runtime->GetSubShader(s).GetPass(p)).second)
                        if (Prismel::Program* fp = runtime->GetSubShader(s).GetPass(p)->GetState().GetProgram(kShaderFragment))
                            distinctPrograms += fp->GetSubProgramCount();
    EXPECT_EQ(second, distinctPrograms);
}

TEST_F(VariantCollectionTest, TheNullRendererWarmsNothing)
{
    Shader* shader = MakeShader("Shader \"V/Null\" { SubShader { Pass { " + std::string(kVariantPass) + " } } }");
    ShaderVariantCollection* collection = Keep(ShaderVariantCollection::CreateShaderVariantCollection());
    collection->AddVariant(shader, 0, Keys({}));
    GfxDeviceNull plain;
    // The shader was made under the drawing device; from here on the current device reports the
    // null renderer.
    SetGfxDevice(&plain);
    LogCapture log;
    collection->WarmupShaders();
    WarmupAllShaders();
    EXPECT_EQ(plain.GetDynamicVBO().GetDrawCount(), 0);
    EXPECT_EQ(log.Text().find("Shader warmup"), std::string::npos);
    // The collection is marked as warmed up even though nothing was drawn.
    EXPECT_TRUE(collection->IsWarmedUp());
    // The plain device is a local, so it must be replaced as the current device before it goes out
    // of scope.
    SetGfxDevice(&m_Device);
}

TEST(ShaderCombiner, DescriptorsDecodeIntoOperationSourcesAndOperands)
{
    struct Case { unsigned descriptor; int operation; int sources[3]; int operands[3]; int high; };
    // The last row shows the plain layout: 0xAB is the top byte, 2 and 5 come from bits 16 and 18
    // upward as the first source and operand, 1 and 9 from bits 0 and 2 upward as the second pair.
    // Bit 0x8000 changes how the second byte is read: without it, 0x7F00 is simply operation 127;
    // with it, the third source and operand come into use.
    const Case cases[] = {
        { 0u, 0, { 0, 0, 0 }, { 0, 0, 0 }, 0 },
        { 0x8000u, 5, { 0, 0, 0 }, { 0, 0, 1 }, 0 },
        { 0x8000u | 0x2000u, 8, { 0, 0, 0 }, { 0, 0, 1 }, 0 },
        { 0x8000u | 0x4000u | 0x0300u | 0x0C00u, 8, { 0, 0, 3 }, { 0, 0, 3 }, 0 },
        { 0x7F00u, 127, { 0, 0, 0 }, { 0, 0, 0 }, 0 },
        { 0xAB000000u | (2u << 16) | (5u << 18) | 1u | (9u << 2), 0, { 2, 1, 0 }, { 5, 9, 0 }, 0xAB },
    };
    for (const Case& c : cases)
    {
        combiner::Operation operation = -1;
        // No row expects -1, so an output the decoder failed to write would show up as a mismatch.
        combiner::Source sources[3] = { -1, -1, -1 };
        combiner::Operand operands[3] = { -1, -1, -1 };
        int high = -1;
        combiner::DecodeTextureCombinerDescriptor(c.descriptor, operation, sources, operands, high);
        SCOPED_TRACE(testing::Message() << std::hex << c.descriptor);
        EXPECT_EQ(operation, c.operation);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(sources[i], c.sources[i]) << i;
            EXPECT_EQ(operands[i], c.operands[i]) << i;
        }
        EXPECT_EQ(high, c.high);
    }
}

TEST_F(VariantCollectionTest, ProgramTextAssetsAreNamedByTheirLastPathComponent)
{
    CGProgram* program = Keep(MakeShaderObject<CGProgram>());
    struct Case { const char* text; const char* name; };
    // The name is what follows the last slash: a trailing slash gives an empty name, no slash
    // gives the whole text, and an extension is kept. One object serves all the rows, so every
    // call must also replace the name left by the previous one.
    for (const Case& c : { Case{ "a/b", "b" }, Case{ "x/", "" }, Case{ "plain", "plain" }, Case{ "d/e/f.cginc", "f.cginc" } })
    {
        program->SetCGProgram(c.text);
        EXPECT_STREQ(program->GetScriptClassName().c_str(), c.name) << c.text;
        EXPECT_EQ(std::string(program->GetCGProgram()), c.text);
    }
}
