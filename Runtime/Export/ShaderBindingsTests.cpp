// Shader and Material from C#, over the real runtime and the recording null
// device: property names, the global keywords, the material's properties
// (with the answers for properties it lacks), render queue, keywords and
// tags, the refused arrays, SetPass (its globals, and the pass of the sub-shader
// the level of detail chose), Lerp into render-state properties, and creation.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderState.h"
#include "Testing/LogCapture.h"

namespace
{
    // The tests rely on its details: one sub-shader with a single pass, the RenderType tag, and
    // the three properties _Color, _Shininess and _MainTex. Names such as _Missing are
    // deliberately absent from it.
    const char* kShaderText =
        "Shader \"Test/Scripted\" { Properties { _Color (\"C\", Color) = (1,1,1,1) _Shininess (\"S\", Float) = 0.5 _MainTex (\"T\", 2D) = \"white\" {} }"
        " SubShader { Tags { \"RenderType\"=\"Opaque\" } Pass { Program \"vp\" { SubProgram \"gles \" { \"v\" } }"
        " Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";
    // The programs a pass needs, kept as a std::string so that the tests can join it with literals
    // into longer shader texts.
    const std::string kPrograms = "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";

    // The observer is a plain function with no state of its own, so the last applied pass is kept
    // here for the test to read.
    const Prismel::Pass* s_AppliedPass = nullptr;
    void RememberAppliedPass(const Prismel::Pass& pass, const ShaderPassContext&, const Shader*, int) { s_AppliedPass = &pass; }

    // Gives each test a null device, a pass context, and a shader with a material on it, and puts
    // the process-wide state back afterwards. Objects made through MakeShader and MakeMaterial are
    // destroyed by TearDown, so tests must not destroy them.
    class ShaderBindingsTest : public ScriptObjectsTest
    {
    protected:
        ShaderBindingsTest() : ScriptObjectsTest("MaterialScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // GetGfxDevice is called only when a device exists; null records that there was none
            // and is handed back as such in TearDown.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            // Must be read before ShaderPassContextInitialize below, after which the pointer no
            // longer tells whether a context was there earlier.
            m_HadPassContext = g_SharedPassContext != nullptr;
            SetGfxDevice(&m_Device);
            SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
            ShaderPassContextInitialize();
            m_Shader = MakeShaderObject<Shader>();
            m_Shader->SetScript(core::string(kShaderText));
            m_Material = Material::CreateMaterial(*m_Shader, 0);
            m_Material->SetName("Scripted");
            // SetPass overwrites both scripting globals, so their values are saved here and do not
            // leak from one test into the next.
            m_PreviousCurrentShader = s_ScriptingCurrentShader;
            m_PreviousCurrentChannels = s_ScriptingCurrentChannels;
        }
        void TearDown() override
        {
            s_ScriptingCurrentShader = m_PreviousCurrentShader;
            s_ScriptingCurrentChannels = m_PreviousCurrentChannels;
            // Latest first: materials go before the shaders they were made on.
            for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
                DestroySingleObject(*it);
            // The fixture's own pair follows the same rule as the list above: the material goes
            // before its shader.
            DestroySingleObject(m_Material);
            DestroySingleObject(m_Shader);
            Shader::HandleShadersWithErrors();
            ScriptObjectsTest::TearDown();
            // Only a context that this fixture brought into being is cleaned up; one that existed
            // before is left for its owner.
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            SetGpuProgramFactory(nullptr);
            // m_Device is a member and dies with the fixture, so the global device must stop
            // pointing at it before then.
            SetGfxDevice(m_PreviousDevice);
        }

        Shader* MakeShader(const std::string& text)
        {
            Shader* shader = MakeShaderObject<Shader>();
            // Recorded before the script text is set, so TearDown finds the shader however the
            // rest of the test goes.
            m_Made.push_back(shader);
            shader->SetScript(core::string(text.c_str()));
            return shader;
        }
        Material* MakeMaterial(Shader& shader)
        {
            Material* material = Material::CreateMaterial(shader, 0);
            m_Made.push_back(material);
            return material;
        }

        GfxDeviceNull m_Device;
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        Shader* m_Shader = nullptr;
        Material* m_Material = nullptr;
        int m_PreviousCurrentShader = 0;
        const ChannelAssigns* m_PreviousCurrentChannels = nullptr;
        // Holds shaders and materials in the order they were made. A material can only be made
        // after its shader, so walking the list backwards destroys the material first.
        std::vector<Object*> m_Made;
    };
}

// Checks that scripts and native code share one registry: the identifier a script gets equals the
// index of a FastPropertyName built from the same text, and a keyword enabled by a script is seen
// as enabled in the shared pass context.
TEST_F(ShaderBindingsTest, PropertyNamesAndGlobalKeywordsGoThroughTheEngineRegistries)
{
    EXPECT_EQ(-1, CallValue<int>("PropertyToID", {nullptr}));
    const int id = CallValue<int>("PropertyToID", {String("_ScriptedProperty")});
    EXPECT_NE(-1, id);
    EXPECT_EQ(id, CallValue<int>("PropertyToID", {String("_ScriptedProperty")}));
    EXPECT_EQ(id, Prismel::FastPropertyName("_ScriptedProperty").index);

    // Asking about a name never used registers it as a keyword.
    const int keywordsBefore = keywords::GetTotalKeywordCount();
    // Value arguments are passed to the script by address, so each needs a variable. Here 0 only
    // asks, 1 enables and 2 disables, and the call returns the state that results.
    int ask = 0, enable = 1, disable = 2;
    EXPECT_FALSE(CallValue<bool>("GlobalKeyword", {String("SCRIPTED_NEW_KEYWORD"), &ask}));
    EXPECT_EQ(keywordsBefore + 1, keywords::GetTotalKeywordCount());
    EXPECT_FALSE(CallValue<bool>("GlobalKeyword", {String("SCRIPTED_NEW_KEYWORD"), &ask}));
    // The second question finds the name already registered, so the total stays at one more than
    // before.
    EXPECT_EQ(keywordsBefore + 1, keywords::GetTotalKeywordCount());
    EXPECT_TRUE(CallValue<bool>("GlobalKeyword", {String("SCRIPTED_NEW_KEYWORD"), &enable}));
    EXPECT_TRUE(g_SharedPassContext->keywords.IsEnabled(keywords::Create("SCRIPTED_NEW_KEYWORD")));
    EXPECT_FALSE(CallValue<bool>("GlobalKeyword", {String("SCRIPTED_NEW_KEYWORD"), &disable}));
    EXPECT_FALSE(g_SharedPassContext->keywords.IsEnabled(keywords::Create("SCRIPTED_NEW_KEYWORD")));
}

// Runs script calls against one material and compares the text each returns, then looks at the
// native material to confirm that the values arrived there.
TEST_F(ShaderBindingsTest, MaterialPropertiesReadBackAndMissingOnesGiveTheirNeutralValues)
{
    struct Case
    {
        const char* call;
        const char* name;
        float value;
        const char* read;
    };
    // The rows share a material and run in order, so a later one can depend on an earlier one:
    // SetScale leaves 2 2 0 0, and SetOffset with 0.5 then reads back 2 2 0.5 0. Likewise B_KEY
    // A_KEY comes back as A_KEY,B_KEY, which shows that the order given is not kept.
    const Case cases[] = {
        {"Float", "_Shininess", 0.25f, "0.25"},
        {"GetFloat", "_Missing", 0, "0"},
        {"Color", "_Color", 0.75f, "0.75 0.5"},
        {"GetColor", "_Missing", 0, "0 0 0 0"},
        {"GetMatrix", "_Missing", 0, "1 1 0 1"},
        {"Has", "_Color", 0, "True"},
        {"Has", "_Missing", 0, "False"},
        {"ScaleOffset", "_Missing", 0, "1 1 0 0"},
        {"SetScale", "_MainTex", 2, "2 2 0 0"},
        {"SetOffset", "_MainTex", 0.5f, "2 2 0.5 0"},
        // The shader's queue for -1, else the material's own.
        {"RenderQueue", "", -1, "2000"},
        {"RenderQueue", "", 3000, "3000"},
        {"Keyword", "SCRIPTED_MATERIAL_A", 1, "True SCRIPTED_MATERIAL_A"},
        {"Keyword", "SCRIPTED_MATERIAL_A", 0, "False "},
        {"Keywords", "B_KEY A_KEY", 0, "A_KEY,B_KEY"},
        {"Keywords", "", 0, ""},
        {"Tag", "RenderType", 0, "Opaque"},
        {"Tag", "NoSuchTag", 1, "none"},
        {"PassCount", "", 0, "1"},
        {"Shader", "", 0, "Test/Scripted"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.call << " " << c.name << " " << c.value);
        float value = c.value;
        EXPECT_EQ(c.read, CallString("Property", {Wrap(m_Material), String(c.call), String(c.name), &value}));
    }
    // The value 0.25 is exact in binary, so comparing floats for equality is sound here.
    EXPECT_EQ(0.25f, m_Material->GetFloat(Prismel::FastPropertyName("_Shininess")));
    // The last RenderQueue row set 3000, and no later row changes it.
    EXPECT_EQ(3000, m_Material->GetCustomRenderQueue());
}

// Covers both ways of refusing: exceptions for bad arrays and missing sources, and a logged error
// for a pass out of range or a copy from null.
TEST_F(ShaderBindingsTest, RefusedArgumentsGiveTheirTextsAndChangeNothing)
{
    struct Case
    {
        const char* call;
        float value;
        const char* outcome;
        const char* logged;
    };
    // For the array calls the value chooses the array: 0 gives an empty one and -1 a null one. For
    // SetPass it is the pass index, and the material has only pass 0, so -1 and 1 lie just outside
    // on either side.
    const Case cases[] = {
        {"FloatArray", 0, "ArgumentException: Zero-sized array is not allowed.", nullptr},
        {"ColorArray", 0, "ArgumentException: Zero-sized array is not allowed.", nullptr},
        {"FloatArray", -1, "ArgumentNullException: Value cannot be null.\nParameter name: values", nullptr},
        {"SetPass", -1, "False", "Trying to access pass -1, but material 'Scripted' subshader (0) has only 1 valid passes."},
        {"SetPass", 1, "False", "Trying to access pass 1, but material 'Scripted' subshader (0) has only 1 valid passes."},
    };
    // A marker value: a refused SetPass must return before writing the global, so the marker has
    // to survive each row.
    s_ScriptingCurrentShader = 12345;
    s_ScriptingCurrentChannels = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.call << " " << c.value);
        float value = c.value;
        // A new capture for each row keeps a message logged by one row from satisfying the next.
        LogCapture capture;
        EXPECT_EQ(c.outcome, CallString("Property", {Wrap(m_Material), String(c.call), String("_Values"), &value}));
        if (c.logged != nullptr)
        {
            EXPECT_NE(std::string::npos, capture.Text().find(c.logged)) << capture.Text();
        }
        // The refused arrays were aimed at _Values, so its absence shows that no empty property
        // was left behind.
        EXPECT_FALSE(m_Material->HasProperty(Prismel::FastPropertyName("_Values")));
        EXPECT_EQ(12345, s_ScriptingCurrentShader);
    }
    LogCapture capture;
    // The call ends normally for the script; the refusal shows only in the log.
    EXPECT_EQ("ok", CallString("CopyFrom", {Wrap(m_Material), nullptr}));
    EXPECT_NE(std::string::npos, capture.Text().find("Trying to copy properties from null material.")) << capture.Text();
    EXPECT_EQ("NullReferenceException: ", CallString("FromShader", {nullptr}));
    EXPECT_EQ("NullReferenceException: ", CallString("FromMaterial", {nullptr}));
}

// Checks the upper limit on array length and that the result of SetPass agrees with the channels
// global.
TEST_F(ShaderBindingsTest, ArraysAreCappedAndSetPassSetsTheScriptingGlobals)
{
    // Asks for an array of 2000 floats. The call succeeds, but the sheet keeps only 1023 elements,
    // as the size read back below shows.
    float big = 2000;
    EXPECT_EQ("ok", CallString("Property", {Wrap(m_Material), String("FloatArray"), String("_Big"), &big}));
    const ShaderPropertySheet& sheet = m_Material->GetProperties();
    const int index = sheet.FindPropertyIndex(Prismel::FastPropertyName("_Big"), ShaderPropertySheet::kPropertyFloat);
    // An assertion that stops the test, because the index is used for the lookup that follows.
    ASSERT_GE(index, 0);
    int offset = 0;
    unsigned size = 0;
    sheet.GetPropertyOffsetAndArraySize(index, offset, size);
    EXPECT_EQ(1023u, size);

    float pass = 0;
    const std::string passed = CallString("Property", {Wrap(m_Material), String("SetPass"), String(""), &pass});
    EXPECT_EQ(m_Shader->GetInstanceID(), s_ScriptingCurrentShader);
    // Compares the returned text with the global instead of insisting on True, since SetPass
    // returns whether channels were given.
    EXPECT_EQ(passed == "True", s_ScriptingCurrentChannels != nullptr) << passed;
}

// The pass index is checked against the passes of the sub-shader the level of
// detail chose; the pass set up must be one of that sub-shader too.
TEST_F(ShaderBindingsTest, SetPassSetsUpThePassOfTheSubShaderTheLevelOfDetailChose)
{
    Shader* shader = MakeShader("Shader \"Test/Lod\" { SubShader { LOD 300 Pass { Cull Front " + kPrograms + " } }"
                                " SubShader { LOD 100 Pass { Cull Back " + kPrograms + " } Pass { Cull Off " + kPrograms + " } } }");
    // A limit of 200 rules out the first sub-shader with its LOD of 300 and leaves the second with
    // 100, so index 1 becomes active. The first has one pass and the second two, which makes a
    // mix-up visible in the pass count.
    shader->SetMaximumShaderLOD(200);
    ASSERT_EQ(1, shader->GetActiveSubShaderIndex());
    Material* material = MakeMaterial(*shader);
    float none = 0;
    EXPECT_EQ("2", CallString("Property", {Wrap(material), String("PassCount"), String(""), &none}));
    const Prismel::SubShader& chosen = shader->GetRuntimeShader()->GetSubShader(1);
    // The observer is global, so it is taken off again after the loop; otherwise passes applied
    // later would still be reported to this file's function.
    Prismel::SetApplyPassObserver(&RememberAppliedPass);
    for (int pass = 0; pass < 2; pass++)
    {
        SCOPED_TRACE(pass);
        // Both records are cleared in each round, so the checks below can pass only through what
        // this call does.
        s_AppliedPass = nullptr;
        s_ScriptingCurrentChannels = nullptr;
        float value = static_cast<float>(pass);
        LogCapture capture;
        EXPECT_EQ("True", CallString("Property", {Wrap(material), String("SetPass"), String(""), &value})) << capture.Text();
        EXPECT_NE(nullptr, s_ScriptingCurrentChannels);
        // Compares pass addresses, so a pass of the other sub-shader would fail even if its
        // programs were the same.
        EXPECT_EQ(chosen.GetPass(pass), s_AppliedPass);
    }
    Prismel::SetApplyPassObserver(nullptr);
    // The chosen sub-shader has passes 0 and 1, so 2 is the first index that is refused.
    float past = 2;
    LogCapture capture;
    EXPECT_EQ("False", CallString("Property", {Wrap(material), String("SetPass"), String(""), &past}));
    EXPECT_NE(std::string::npos, capture.Text().find("Trying to access pass 2, but material 'Test/Lod' subshader (0) has only 2 valid passes.")) << capture.Text();
}

// A value lerped into a property that a render state reads is drawn with the
// state made for it, as after any other setter.
TEST_F(ShaderBindingsTest, LerpedRenderStatePropertiesAreDrawnWithTheirNewStates)
{
    Shader* shader = MakeShader("Shader \"Test/Culled\" { Properties { _Cull (\"Cull\", Float) = 2 } SubShader { Pass { Cull [_Cull] " + kPrograms + " } } }");
    Material* start = MakeMaterial(*shader);
    Material* end = MakeMaterial(*shader);
    Material* material = MakeMaterial(*shader);
    // Only start is changed. end keeps the shader's default of 2, so the lerp runs from 0 to 2 and
    // t of 0.5 gives 1.
    start->SetFloat(Prismel::FastPropertyName("_Cull"), 0.0f);
    const Prismel::Pass* pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    struct Case
    {
        float t;
        const char* outcome;
        int cullMode;
    };
    // t is clamped to [0, 1].
    const Case cases[] = {{-1, "0 True", 0}, {0.5f, "1 True", 1}, {2, "2 True", 2}, {0, "0 True", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.t);
        float t = c.t;
        EXPECT_EQ(c.outcome, CallString("LerpThenSetPass", {Wrap(material), Wrap(start), Wrap(end), &t}));
        // The device states are found by the material's state key hash, so this finds the right
        // ones only if the lerp has updated that hash. The lookup can give null, which the
        // assertion stops before the dereference.
        const Prismel::ShaderState::DeviceStates* states = pass->GetState().FindDeviceStates(material->GetSharedMaterialData()->stateKeyHash);
        ASSERT_NE(nullptr, states);
        EXPECT_EQ(c.cullMode, static_cast<int>(states->rasterDesc.cullMode));
    }
    float t = 0.5f;
    // Each end is left out in turn, since either one missing must raise the exception.
    EXPECT_EQ("NullReferenceException: ", CallString("LerpThenSetPass", {Wrap(material), nullptr, Wrap(end), &t}));
    EXPECT_EQ("NullReferenceException: ", CallString("LerpThenSetPass", {Wrap(material), Wrap(start), nullptr, &t}));
}

// Covers the three ways a script makes a material: from another material, from a shader and from a
// string.
TEST_F(ShaderBindingsTest, MaterialsMadeFromScripts)
{
    // Differs from the shader's default of 0.5, so reading 0.125 from the new material proves that
    // the value came from the source material and not from the shader.
    m_Material->SetFloat(Prismel::FastPropertyName("_Shininess"), 0.125f);
    EXPECT_EQ("Scripted 0.125", CallString("FromMaterial", {Wrap(m_Material)}));
    // A material made on a shader takes the shader's name, where the copy above took the name of
    // its source.
    EXPECT_EQ("Test/Scripted", CallString("FromShader", {Wrap(m_Shader)}));
    LogCapture capture;
    // The returned text is not examined; only the logged error matters here.
    CallString("FromString", {String("Shader \"X\" {}")});
    EXPECT_NE(std::string::npos, capture.Text().find("Trying to create a material from string - this is no longer supported.")) << capture.Text();
}

// Puts a mapper that knows just the fixture's shader into the manager context, so the outcome does
// not depend on shaders registered elsewhere.
TEST_F(ShaderBindingsTest, FindLooksTheNameUpInTheScriptMapper)
{
    ScriptMapper* mapper = MakeShaderObject<ScriptMapper>();
    Object* previous = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
    SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);
    mapper->AddShader(*m_Shader);
    EXPECT_EQ("Test/Scripted", CallString("Find", {String("Test/Scripted")}));
    EXPECT_EQ("null", CallString("Find", {String("Test/Missing")}));
    // A null name is looked up as an empty one, so it ends like a missing shader and raises
    // nothing.
    EXPECT_EQ("null", CallString("Find", {nullptr}));
    // The previous manager goes back before the mapper is destroyed, so the context never points
    // at a destroyed object.
    SetManagerPtrInContext(ManagerContext::kScriptMapper, previous);
    DestroySingleObject(mapper);
}
