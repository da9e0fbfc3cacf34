// Materials on the recording null device with the object system up: copy on
// write of the shared data, rebuilding across shader changes, queues, tags,
// keywords and instancing; the upkeep of the two state hashes and pass
// set-up; the stored form in both byte orders and through the safe reader.
#include <gtest/gtest.h>
#include <functional>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using Prismel::FastPropertyName;

namespace
{
    // Smallest pair of stages that makes a complete pass. The sources are just "v" and "f", so
    // NamesOnCompileDevice, which looks for code starting with "reads ", adds no parameters for
    // them; a pass that should name what it reads spells out its own programs.
    const char* kPrograms = "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";

    // Puts passState inside the main pass ahead of the programs, so "Cull [_Cull]" gives Pass {
    // Cull [_Cull] Program ... }, while extraPass lands behind that pass as a sibling. The main
    // pass therefore stays pass 0 whatever extra pass a test adds, which the GetPass(0) and
    // SetPassSlow(0, ...) calls rely on.
    std::string ShaderText(const std::string& name, const std::string& properties, const std::string& passState = "",
                           const std::string& extraPass = "", const std::string& subShaderTags = "")
    {
        return "Shader \"" + name + "\" { Properties { " + properties + " } SubShader { " + subShaderTags + " Pass { " + passState + " " +
               kPrograms + " } " + extraPass + " } }";
    }

    // Restores the colour-space query the test changed.
    struct ColorSpaceScope
    {
        // Installs a query answering 1 for linear and 0 for gamma. The two lambdas have different
        // types and meet as one plain function pointer, which works because neither captures
        // anything.
        explicit ColorSpaceScope(bool linear)
        {
            SetValidatedColorSpaceQuery(linear ? [] { return 1; } : [] { return 0; });
            GetActiveColorSpace();
        }
        ~ColorSpaceScope()
        {
            // Goes back to no query at all rather than to the one found on entry, so these scopes
            // must not be nested: the end of an inner one would also end the outer one's colour
            // space.
            SetValidatedColorSpaceQuery(nullptr);
            GetActiveColorSpace();
        }
    };

    class MaterialTest : public ShaderObjectsTest
    {
    protected:
        // The base is constructed before m_Device and destroyed after it, so the base's
        // constructor and destructor may hold the reference but must not call the device through
        // it.
        MaterialTest() : ShaderObjectsTest(m_Device) {}
        void SetUp() override
        {
            ShaderObjectsTest::SetUp();
            // The base SetUp has to come first, since making a shader needs the object system. The
            // error shader declares no properties and becomes the default; a test that installs
            // another default puts m_Error back at its end.
            m_Error = MakeShader("Shader \"Hidden/InternalErrorShader\" { SubShader { Pass { " + std::string(kPrograms) + " } } }");
            Shader::SetDefaultShaderForTests(m_Error);
        }
        Material* MakeMaterial(Shader* shader)
        {
            // Reset comes before SetShader, so the shader is the last thing applied. The result
            // has clean hashes and a saved form holding the shader's declared names, and tests
            // assert on both without further set-up.
            Material* material = Keep(MakeShaderObject<Material>());
            material->Reset();
            material->SetShader(shader);
            return material;
        }
        // The material through a built file into a new object, not yet awake.
        Material* ReadBack(Material& source, bool bigEndian, bool trees, const std::function<void(SerializedFileImage&)>& damage = nullptr)
        {
            // The material gets file ID 1 and its shader ID 2, written along with it so that the
            // stored reference has a target in the same file. A source without a shader gives a
            // file with one object.
            SerializedFileWriter::Settings settings;
            settings.bigEndian = bigEndian;
            settings.typeTrees = trees;
            SerializedFileWriter writer(settings);
            writer.AddObject(source, 1);
            if (Shader* shader = source.GetShaderPPtr())
                writer.AddObject(*shader, 2);
            // Damage is done to the finished image, after all sizes and offsets are settled, so a
            // callback may patch bytes or fields in place but has nothing that would move later
            // data.
            SerializedFileImage image = writer.Build();
            if (damage)
                damage(image);
            // A fresh object receives the data, so what a test finds in it came from the file and
            // not from the source. A caller needing more than the plain stored form calls
            // AwakeFromLoad or SetShader itself.
            Material* read = Keep(MakeShaderObject<Material>());
            ReadFromImage(image, *read);
            return read;
        }

        GfxDeviceNull m_Device;
        Shader* m_Error = nullptr;
    };

    bool Contains(const LogCapture& log, const char* text) { return log.Text().find(text) != std::string::npos; }

    // These names are built before a fixture exists, so building a FastPropertyName must not need
    // the object system or a device.
    const FastPropertyName kColor("_Color");
    const FastPropertyName kMainTex("_MainTex");
    const FastPropertyName kExtra("_Extra");
    const FastPropertyName kCull("_Cull");
    const FastPropertyName kShininess("_Shininess");
}

TEST_F(MaterialTest, TheFirstWriteAfterAnAcquireMakesAPrivateCopy)
{
    Material* material = MakeMaterial(MakeShader(ShaderText("T/A", "_Shininess (\"S\", Float) = 0.5")));
    material->SetFloat(kShininess, 0.25f);
    SharedMaterialData* held = material->AcquireSharedMaterialData();
    // Acquiring copies nothing. The holder gets the very block the material uses, and the cost of
    // a copy falls on the next write.
    ASSERT_EQ(held, material->GetSharedMaterialData());
    material->SetFloat(kShininess, 0.75f);
    EXPECT_NE(held, material->GetSharedMaterialData());
    // The old value is read from the held sheet directly, because material->GetFloat would answer
    // from the new private copy.
    const ShaderPropertySheet& old = held->properties;
    EXPECT_EQ(old.GetFloatValueInsRGBSpace(old.FindPropertyIndex(kShininess, ShaderPropertySheet::kPropertyFloat)), 0.25f);
    EXPECT_EQ(material->GetFloat(kShininess), 0.75f);
    // A built, clean material is available to jobs; a dirty one is not.
    SharedMaterialData* fromJob = material->AcquireSharedMaterialDataFromJob();
    // Every successful acquire is paid back with one Release; a reference left over would make
    // later writes copy again.
    ASSERT_NE(fromJob, nullptr);
    fromJob->Release();
    held->Release();
    // A newly enabled keyword leaves the hashes to be computed again, which a job may not do. It
    // gets null and has nothing to release, and the material waits for the main thread.
    material->EnableKeyword("SOME_KEYWORD");
    EXPECT_EQ(material->AcquireSharedMaterialDataFromJob(), nullptr);
}

// Separates what belongs to the material from what belongs to its shader. Saved values and
// unrelated tags survive SetShader, while the custom queue, the RenderType override and
// runtime-only values are given up.
TEST_F(MaterialTest, ShaderChangesKeepSavedValuesResetTheQueueAndOnlyTheRenderTypeTag)
{
    Shader* a = MakeShader(ShaderText("T/A", "_Shininess (\"S\", Float) = 0.5"));
    Shader* b = MakeShader(ShaderText("T/B", "_Shininess (\"S\", Float) = 0.5 _Extra (\"E\", Float) = 3"));
    Material* material = MakeMaterial(a);
    // The value goes into the saved map behind the setters' back, so the sheet has to be built
    // explicitly afterwards. Shader A does not declare the name, so the build leaves it out and
    // HasProperty answers false.
    material->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_Floats[kExtra] = 7.0f; });   // saved, but A does not declare it
    material->BuildProperties();
    EXPECT_FALSE(material->HasProperty(kExtra));
    material->SetFloat(FastPropertyName("_Unsaved"), 2.0f);   // runtime sheet only
    EXPECT_EQ(material->GetFloat(FastPropertyName("_Unsaved")), 2.0f);
    material->SetCustomRenderQueue(3000);
    material->SetOverrideTag(std::string("RenderType"), std::string("Opaque"));
    material->SetOverrideTag(std::string("OtherTag"), std::string("Kept"));

    material->SetShader(b);
    EXPECT_TRUE(material->HasProperty(kExtra));
    // Shader B declares _Extra with default 3, yet the answer is 7: a saved value goes before the
    // default of a newly assigned shader, even if it was saved while no shader used it.
    EXPECT_EQ(material->GetFloat(kExtra), 7.0f);
    EXPECT_FALSE(material->HasProperty(FastPropertyName("_Unsaved")));
    // -1 stands for no override here, both for the queue and, on the next line, for a tag without
    // an override.
    EXPECT_EQ(material->GetCustomRenderQueue(), -1);
    EXPECT_EQ(material->GetOverrideTag(shadertag::GetShaderTagID("RenderType")), -1);
    EXPECT_EQ(material->GetTag(std::string("OtherTag"), false, "none"), "Kept");
    EXPECT_EQ(material->GetSavedProperties().m_Floats.count(kExtra), 1u);
}

// Values that live only in the runtime sheet (matrices, arrays, names the
// shader does not declare) go with a rebuild. Another shader being made,
// given new text or failing on the device rebuilds only the materials of
// that shader; the materials of the shader that changed are rebuilt for it.
TEST_F(MaterialTest, AnotherShaderChangingKeepsAMaterialsRuntimeOnlyValues)
{
    const FastPropertyName kMatrix("_Transform"), kArray("_Weights"), kNew("_New");
    Matrix4x4f transform;
    transform.SetIdentity();
    // An element that is 0 in the identity matrix gets a 5, so neither an identity nor a zero
    // matrix can pass for the kept one.
    transform.Get(0, 3) = 5.0f;
    const float weights[3] = { 1.0f, 2.0f, 3.0f };
    // check: what the other shader's own material holds afterwards.
    struct Case
    {
        const char* what;
        std::function<void(Shader& other)> change;
        std::function<void(Material& ofOther)> check;
    };
    // The first case ignores the shader passed in and makes an unrelated one, so the other
    // material must keep its runtime 4 as well. The second replaces the text and expects the new
    // default 7; the third leaves the other shader unsupported.
    const Case cases[] = {
        { "a shader made from text", [this](Shader&) { MakeShader(ShaderText("T/Made", "")); },
          [](Material& ofOther) { EXPECT_EQ(ofOther.GetFloat(kExtra), 4.0f); } },
        { "another shader's text replaced",
          [](Shader& other) { other.SetScript(core::string(ShaderText("T/Other", "_New (\"N\", Float) = 7").c_str())); },
          [kNew](Material& ofOther) { EXPECT_EQ(ofOther.GetFloat(kNew), 7.0f); } },
        { "another shader failing on the device",
          [](Shader& other) {
              // The error is marked before the handling call, which is the step that deals with
              // marked shaders. In the other order the mark would still be waiting when the checks
              // run.
              Shader::MarkShaderHasErrors(&other);
              Shader::HandleShadersWithErrors(); },
          [](Material& ofOther) { EXPECT_FALSE(ofOther.GetShader()->IsSupported()); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Shaders and materials are made anew for each case, since a change cannot be taken back.
        // The runtime-only values are written before the other shader is made, so making it is
        // already one change they must outlive.
        Material* material = MakeMaterial(MakeShader(ShaderText("T/Mine", "_Shininess (\"S\", Float) = 0.5")));
        material->SetMatrix(kMatrix, transform);
        material->SetFloatArray(kArray, weights, 3);
        material->SetFloat(kExtra, 4.0f);
        Shader* other = MakeShader(ShaderText("T/Other", ""));
        Material* ofOther = MakeMaterial(other);
        ofOther->SetFloat(kExtra, 4.0f);

        c.change(*other);
        EXPECT_EQ(material->GetMatrix(kMatrix).Get(0, 3), 5.0f);
        dynamic_array<float> kept(kMemTempAlloc);
        // GetProperties would build a missing sheet from the saved form, which has no matrix,
        // array or _Extra. Finding them therefore shows that the sheet was never thrown away.
        const ShaderPropertySheet& sheet = material->GetProperties();
        ASSERT_TRUE(sheet.FindFloatArray(sheet.FindPropertyIndex(kArray, ShaderPropertySheet::kPropertyFloat), kept));
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept[2], 3.0f);
        EXPECT_EQ(material->GetFloat(kExtra), 4.0f);
        EXPECT_EQ(material->GetFloat(kShininess), 0.5f);
        c.check(*ofOther);
    }
}

// A shader waiting for its parse has nothing to build a material for: the
// material naming it is built for it once it is given its text.
TEST_F(MaterialTest, AMaterialNamingAWaitingShaderIsBuiltForItOnceItsTextIsSet)
{
    Shader* waiting = Keep(MakeShaderObject<Shader>());
    // Waking the shader without any text leaves it with no runtime form. The assertion after it
    // pins that state, without which the rest of the test would prove nothing about waiting.
    waiting->AwakeFromLoadThreaded();
    ASSERT_EQ(waiting->GetRuntimeShader(), nullptr);
    Material* material = MakeMaterial(waiting);
    // Asking now makes the material try to build and find nothing. That answer must not stick, or
    // the value would still be missing after SetScript.
    EXPECT_FALSE(material->HasProperty(kShininess));
    ASSERT_TRUE(waiting->SetScript(core::string(ShaderText("T/Late", "_Shininess (\"S\", Float) = 0.5").c_str())));
    EXPECT_EQ(material->GetFloat(kShininess), 0.5f);
    // The default error shader is available all along, so this tells being built for the named
    // shader apart from having fallen back.
    EXPECT_EQ(material->GetSharedMaterialData()->shader, waiting);
}

// Without a shader that has a runtime form there is nothing to build, and
// every use asks again: the shader can come into being later without the
// material changing (here the default shader, made at start-up).
TEST_F(MaterialTest, AMaterialWithoutAUsableShaderIsBuiltOnceItsShaderResolves)
{
    const FastPropertyName kLate("_Late");
    // With no default either, a material that names no shader has nothing to resolve to. The
    // material is made without MakeMaterial for the same reason.
    Shader::SetDefaultShaderForTests(nullptr);
    Material* material = Keep(MakeShaderObject<Material>());
    SharedMaterialData* first = material->AcquireSharedMaterialData();
    ASSERT_NE(first, nullptr);
    // Acquire returns a block even when nothing could be built, so a non-null result does not mean
    // usable properties: a holder has to ask PropertiesValid. The block still carries a reference
    // to release.
    EXPECT_FALSE(first->PropertiesValid());
    first->Release();
    EXPECT_FALSE(material->HasProperty(kLate));

    // The material itself is not touched between the two acquires; the second one has to resolve
    // the shader again and then picks up the default 5.
    Shader::SetDefaultShaderForTests(MakeShader(ShaderText("T/Late", "_Late (\"L\", Float) = 5")));
    SharedMaterialData* built = material->AcquireSharedMaterialData();
    EXPECT_TRUE(built->PropertiesValid());
    EXPECT_EQ(built->properties.GetFloatValueInsRGBSpace(built->properties.FindPropertyIndex(kLate, ShaderPropertySheet::kPropertyFloat)), 5.0f);
    built->Release();
    // The default shader is shared state outside this material, so the fixture's own one goes
    // back.
    Shader::SetDefaultShaderForTests(m_Error);
}

TEST_F(MaterialTest, QueuesAndTagsFallBackToTheShader)
{
    Material* material = MakeMaterial(MakeShader(ShaderText("T/Q", "", "", "", "Tags { \"Queue\"=\"Transparent\" \"RenderType\"=\"Fade\" }")));
    struct Case { int custom; int actual; };
    // 0 is a real override and comes back as 0, while -1 hands the decision to the shader, whose
    // Transparent queue is 3000. The -1 case follows another override, so it also shows that an
    // override can be taken away.
    for (const Case& c : { Case{ 0, 0 }, Case{ -1, 3000 }, Case{ 2450, 2450 } })
    {
        material->SetCustomRenderQueue(c.custom);
        EXPECT_EQ(material->GetActualRenderQueue(), c.actual) << c.custom;
    }
    EXPECT_EQ(material->GetTag(std::string("RenderType"), false, ""), "Fade");
    material->SetOverrideTag(std::string("RenderType"), std::string("Opaque"));
    EXPECT_EQ(material->GetTag(std::string("RenderType"), false, ""), "Opaque");
    // An empty value removes the override instead of storing an empty tag, so the shader's "Fade"
    // shows through again. The default text is used when neither the material nor the shader has
    // the tag.
    material->SetOverrideTag(std::string("RenderType"), std::string());
    EXPECT_EQ(material->GetTag(std::string("RenderType"), false, ""), "Fade");
    EXPECT_EQ(material->GetTag(std::string("Missing"), true, "dflt"), "dflt");
}

// Instancing is tied to an owner: the first request copies the shared material, names it and
// records the owner's instance ID. A request with that copy and the same owner returns it
// unchanged, so repeated access does not pile up copies.
TEST_F(MaterialTest, InstancingReturnsTheOwnersInstanceOrANamedCopy)
{
    Material* shared = MakeMaterial(MakeShader(ShaderText("T/I", "_Color (\"C\", Color) = (1,0,0,1)")));
    shared->SetName("Shared");
    shared->SetColor(kColor, ColorRGBAf(0, 1, 0, 1));
    shared->EnableKeyword("INSTANCE_KEY");
    // The owner matters here just for its instance ID, so any object will do and another material
    // is the handiest.
    Object* owner = Keep(MakeShaderObject<Material>());
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(true);
    Material* copy = Keep(Material::GetInstantiatedMaterial(shared, *owner, false));
    // The play flag is global and goes back before the first assertion, because a failing ASSERT
    // leaves the test at once and would pass the changed flag on to later tests.
    SetIsWorldPlaying(wasPlaying);
    ASSERT_NE(copy, shared);
    EXPECT_STREQ(copy->GetName(), "Shared (Instance)");
    EXPECT_EQ(copy->GetOwner(), owner->GetInstanceID());
    EXPECT_EQ(copy->GetColor(kColor), ColorRGBAf(0, 1, 0, 1));
    EXPECT_TRUE(copy->IsKeywordEnabled("INSTANCE_KEY"));
    EXPECT_EQ(Material::GetInstantiatedMaterial(copy, *owner, false), copy);
    // A change of the copy leaves the shared material alone.
    copy->SetColor(kColor, ColorRGBAf(0, 0, 1, 1));
    EXPECT_EQ(shared->GetColor(kColor), ColorRGBAf(0, 1, 0, 1));
}

TEST_F(MaterialTest, InstancingOutsidePlayLogsTheEditModeError)
{
    Material* shared = MakeMaterial(MakeShader(ShaderText("T/I", "")));
    Object* owner = Keep(MakeShaderObject<Material>());
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(false);
    // Capturing starts just before the call, so the message found must come from instancing and
    // not from the set-up above.
    LogCapture log;
    Keep(Material::GetInstantiatedMaterial(shared, *owner, false));
    SetIsWorldPlaying(wasPlaying);
    EXPECT_TRUE(Contains(log, "Instantiating material due to calling renderer.material during edit mode. This will leak materials into the scene. "
                             "You most likely want to use renderer.sharedMaterial instead."));
}

// Tells writes that matter to the hashes from writes that do not. _Cull feeds a render state and
// must dirty them; _Shininess is read by no state and no shadow caster, so changing it must cost
// no hash update.
TEST_F(MaterialTest, OnlyPropertiesTheHashesCoverDirtyThem)
{
    // _Cull drives a render state; the shadow caster reads nothing of the material's.
    Shader* shader = MakeShader(ShaderText("T/H", "_Cull (\"Cull\", Float) = 2 _Shininess (\"S\", Float) = 1", "Cull [_Cull]"));
    Material* material = MakeMaterial(shader);
    ASSERT_FALSE(material->GetSharedMaterialData()->HashesDirty());
    EXPECT_EQ(material->GetSharedMaterialData()->passValuesHash, 0u);   // no shadow caster
    const uint32_t firstKey = material->GetSharedMaterialData()->stateKeyHash;

    // The counter is shared by all materials and keeps running, so the test compares differences
    // and never absolute values.
    const unsigned updates = SharedMaterialData::s_HashUpdateCount.load();
    material->SetFloat(kShininess, 4.0f);
    EXPECT_FALSE(material->GetSharedMaterialData()->HashesDirty());
    // The first enable dirties the hashes and the update clears them, counting one. Enabling the
    // same keyword again changes nothing and must leave them clean, hence exactly updates + 1
    // below.
    material->EnableKeyword("ALREADY_ON");
    material->UpdateHashesIfNeeded();
    material->EnableKeyword("ALREADY_ON");
    EXPECT_FALSE(material->GetSharedMaterialData()->HashesDirty());
    const unsigned afterKeyword = SharedMaterialData::s_HashUpdateCount.load();
    EXPECT_EQ(afterKeyword, updates + 1);

    material->SetFloat(kCull, 0.0f);
    EXPECT_TRUE(material->GetSharedMaterialData()->HashesDirty());

    Prismel::Pass* pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    ShaderPassContext& context = *g_SharedPassContext;
    const int contextKeyword = keywords::Create("CONTEXT_ONLY");
    // The context gets a keyword the material does not have, while the material has ALREADY_ON.
    // Set-up may combine the two for its own use, but the context must come back exactly as it
    // was, or one material's keywords would reach the next.
    context.keywords.Reset();
    context.keywords.Enable(contextKeyword);
    const ShaderKeywordSet before = context.keywords;
    m_Device.ClearCalls();
    // Called with dirty hashes on purpose: SetPassFast brings them up to date itself, which
    // accounts for the one further update counted at the end.
    ASSERT_NE(material->SetPassFast(pass, context, shader, 0), nullptr);
    EXPECT_EQ(context.keywords, before);
    // The reference is taken after the set-up, since writes and pass set-up can move the material
    // to another block and leave an earlier reference on the old one.
    const SharedMaterialData& data = *material->GetSharedMaterialData();
    EXPECT_FALSE(data.HashesDirty());
    EXPECT_NE(data.stateKeyHash, firstKey);
    // The pass state keeps its device states by key, and the material's new hash must lead to the
    // matching ones. Writing 0 to _Cull ends up as cull mode 0 there, in place of the declared 2.
    const Prismel::ShaderState::DeviceStates* states = pass->GetState().FindDeviceStates(data.stateKeyHash);
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(states->key, data.stateKeyHash);
    EXPECT_EQ(states->rasterDesc.cullMode, 0);
    EXPECT_EQ(SharedMaterialData::s_HashUpdateCount.load(), afterKeyword + 1);
    // The shared context outlives the test, so CONTEXT_ONLY is taken out again.
    context.keywords.Reset();
}

// A run of writes to one float takes a remembered path (saved-form slot and
// the hash filter's answer kept from the first write). Each change below
// comes between two such runs; the write after it must still reach the
// saved form, the runtime sheet and the hashes as a first write does.
TEST_F(MaterialTest, RepeatedFloatWritesFollowEveryChangeOfTheMaterial)
{
    Shader* plain = MakeShader(ShaderText("T/Plain", "_Shininess (\"S\", Float) = 0.5"));
    // The same name drives the cull state here.
    Shader* culling = MakeShader(ShaderText("T/Culling", "_Shininess (\"S\", Float) = 2", "Cull [_Shininess]"));
    struct Case
    {
        const char* change;
        std::function<void(Material&)> apply;
        bool savedAfter;   // the saved form holds the name after the change
        // True just for the shader whose cull state reads the name; there a remembered "not
        // covered" answer from before the change would wrongly leave the hashes clean.
        bool dirtiesHashes;
    };
    // The cleared form expects no entry afterwards: a float write updates a saved entry that
    // exists but does not add a missing one. A slot remembered from before the clear must not be
    // written either.
    const Case cases[] = {
        { "nothing", [](Material&) {}, true, false },
        { "saved form cleared", [](Material& m) { m.EditSavedProperties([](KorviPropertySheet& saved) { saved.Clear(); }); }, false, false },
        { "saved entry erased and added again",
          [](Material& m) {
              // The name is present before and after, yet the entry is a different one. Checking
              // that the name exists is not enough to go on using a remembered slot; the edit
              // itself has to end the remembered path.
              m.EditSavedProperties([](KorviPropertySheet& saved) {
                  saved.m_Floats.erase(kShininess);
                  saved.m_Floats[kShininess] = 9.0f;
              });
          },
          true, false },
        { "shader changed to one whose state reads the name", [&](Material& m) { m.SetShader(culling); }, true, true },
        { "properties cleared and rebuilt",
          [](Material& m) {
              // Clearing drops the runtime sheet and GetProperties builds it at once, so the
              // writes that follow meet a new sheet under an unchanged shader.
              m.ClearProperties();
              m.GetProperties();
          },
          true, false },
        { "saved form copied from another material",
          [&](Material& m) {
              // The other material still has the default 0.5, so the copy replaces the saved form
              // as a whole while the name stays declared.
              Material* other = MakeMaterial(plain);
              m.CopyPropertiesFromMaterial(*other);
          },
          true, false },
        { "reset", [](Material& m) { m.Reset(); }, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.change);
        Material* material = MakeMaterial(plain);
        // Two writes are needed: the first sets up the remembered path and the second uses it. The
        // assertion confirms that the second one reached the saved form.
        material->SetFloat(kShininess, 1.0f);
        material->SetFloat(kShininess, 2.0f);
        ASSERT_EQ(material->GetSavedProperties().m_Floats.at(kShininess), 2.0f);
        c.apply(*material);
        // Dirt left by the change itself is cleared here, so dirty hashes at the end can come from
        // the two writes alone. The count is read after this update for the same reason.
        material->UpdateHashesIfNeeded();
        const unsigned updates = SharedMaterialData::s_HashUpdateCount.load();
        // The first write has to notice the change, and the second runs on whatever path the first
        // one remembered. Ending at 0 differs from every value written or declared before, so a
        // lost write shows.
        material->SetFloat(kShininess, 3.0f);
        material->SetFloat(kShininess, 0.0f);
        EXPECT_EQ(material->GetFloat(kShininess), 0.0f);
        const auto& floats = material->GetSavedProperties().m_Floats;
        if (c.savedAfter)
        {
            ASSERT_EQ(floats.count(kShininess), 1u);
            EXPECT_EQ(floats.at(kShininess), 0.0f);
        }
        else
            EXPECT_EQ(floats.count(kShininess), 0u);
        EXPECT_EQ(material->GetSharedMaterialData()->HashesDirty(), c.dirtiesHashes);
        // Writing and reading may mark the hashes dirty but must not compute them; that waits
        // until somebody needs them.
        EXPECT_EQ(SharedMaterialData::s_HashUpdateCount.load(), updates);
    }

    // Held by a render node between the runs: the write makes a private copy
    // and the held data keeps the value it had.
    Material* material = MakeMaterial(plain);
    material->SetFloat(kShininess, 1.0f);
    material->SetFloat(kShininess, 2.0f);
    // Acquiring changes no value, only who holds the block, so the remembered path has to notice
    // sharing too. The write of 3 moves the material to a copy and 4 goes into that copy, while
    // the held block stays at 2.
    SharedMaterialData* held = material->AcquireSharedMaterialData();
    material->SetFloat(kShininess, 3.0f);
    material->SetFloat(kShininess, 4.0f);
    ASSERT_NE(held, material->GetSharedMaterialData());
    EXPECT_EQ(held->properties.GetFloatValueInsRGBSpace(held->properties.FindPropertyIndex(kShininess, ShaderPropertySheet::kPropertyFloat)), 2.0f);
    EXPECT_EQ(material->GetFloat(kShininess), 4.0f);
    EXPECT_EQ(material->GetSavedProperties().m_Floats.at(kShininess), 4.0f);
    held->Release();
}

namespace
{
// A null device whose programs name what they read only when compiled, as
// real devices do: a stage whose code is "reads <name>" reads that float.
class NamesOnCompileDevice : public GfxDeviceNull
{
public:
    // Turns the stage's source into its parameter list: "reads _LateCaster" declares one parameter
    // called _LateCaster. Other sources declare nothing, and both kinds go on to the quiet factory
    // for the program itself.
    GpuProgram* CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output) override
    {
        const std::string code(source.begin(), source.end());
        const std::string prefix = "reads ";
        // The comparison covers at most the first six characters, so a source shorter than the
        // prefix, such as "v", simply does not match.
        if (code.compare(0, prefix.size(), prefix) == 0)
        {
            GpuProgramParameters& params = output.CreateParams();
            params.AddVectorParam(code.c_str() + prefix.size(), 0, 0, 0, 1, -1, output.propertyNames);
            // The buffer size follows from the parameters, so it is brought up to date after the
            // last one is added.
            params.UpdateParamBufferSize();
        }
        return QuietGpuProgramFactoryForTests(type, source, output);
    }
};

// Makes the device current for its scope.
struct CurrentDeviceScope
{
    // The caller names the device to go back to, and the destructor restores it even when a
    // failing assertion leaves the test early.
    CurrentDeviceScope(GfxDevice& device, GfxDevice& previous) : m_Previous(previous) { SetGfxDevice(&device); }
    ~CurrentDeviceScope() { SetGfxDevice(&m_Previous); }
    GfxDevice& m_Previous;
};
}

TEST_F(MaterialTest, NamesAShadowCasterLearnsWhenItCompilesLateStillDirtyTheHashes)
{
    // The caster has two vertex variants that read different names, the second for LATE_K alone.
    // Each name is learned when its variant is compiled, so the test controls the moment the pass
    // hears of it.
    const std::string caster =
        "Pass { Tags { \"LightMode\"=\"ShadowCaster\" } "
        "Program \"vp\" { SubProgram \"gles \" { \"reads _LateCaster\" } SubProgram \"gles \" { Keywords { \"LATE_K\" } \"reads _LaterStill\" } } "
        "Program \"fp\" { SubProgram \"gles \" { \"f\" } } }";
    // The three floats cover the three situations: _LateCaster is learned with the first hashes,
    // _LaterStill with a later variant, and _Plain is read by nothing.
    Shader* shader = MakeShader(ShaderText("T/LateCaster",
        "_LateCaster (\"L\", Float) = 1 _LaterStill (\"S\", Float) = 1 _Plain (\"P\", Float) = 1", "", caster));
    ASSERT_TRUE(shader->IsSupported());
    int casterIndex = 0;
    Prismel::Pass* casterPass = shader->GetShadowCasterPassToUse(shader->GetActiveSubShaderIndex(), casterIndex);
    ASSERT_NE(casterPass, nullptr);
    NamesOnCompileDevice naming;
    // The naming device takes over after the shader is made and before the first material, so the
    // compile set off by hashing goes through it. It is declared before the scope and so outlives
    // it: the old device is current again before this one is destroyed.
    CurrentDeviceScope current(naming, m_Device);

    // Building the hashes compiles the caster's plain variant, which is when
    // its pass first hears of _LateCaster.
    Material* material = MakeMaterial(shader);
    const SharedMaterialData* data = material->GetSharedMaterialData();
    ASSERT_FALSE(data->HashesStale());
    const uint32_t firstHash = data->passValuesHash;
    // Comes before the _LateCaster write, while the hashes are still clean. After that write they
    // would be dirty anyway and this check could not show that _Plain is left out.
    material->SetFloat(FastPropertyName("_Plain"), 5.0f);
    EXPECT_FALSE(material->GetSharedMaterialData()->HashesDirty());
    material->SetFloat(FastPropertyName("_LateCaster"), 5.0f);
    EXPECT_TRUE(material->GetSharedMaterialData()->HashesDirty());
    material->UpdateHashesIfNeeded();
    EXPECT_NE(material->GetSharedMaterialData()->passValuesHash, firstHash);

    // A variant compiled later (for another keyword set) teaches the pass one
    // more name: hashes computed before it are stale and computed again once.
    Material* other = MakeMaterial(shader);
    ASSERT_FALSE(other->GetSharedMaterialData()->HashesStale());
    // Written twice before the compile: the second write takes the
    // remembered path, which the compile must end.
    other->SetFloat(FastPropertyName("_LaterStill"), 1.0f);
    other->SetFloat(FastPropertyName("_LaterStill"), 1.5f);
    EXPECT_FALSE(other->GetSharedMaterialData()->HashesDirty());
    ShaderKeywordSet late;
    late.Enable(keywords::Create("LATE_K"));
    // Hashing for a keyword set with LATE_K compiles that variant as a side effect. The returned
    // hash is of no interest here.
    casterPass->ComputePassValuesHash(late, &other->GetProperties(), *g_SharedPassContext, shader);
    // Stale is not the same as dirty: nothing in this material was written, but the pass now reads
    // a name its hashes were computed without.
    EXPECT_TRUE(other->GetSharedMaterialData()->HashesStale());
    const unsigned updates = SharedMaterialData::s_HashUpdateCount.load();
    // The second call must find nothing to do. If an update did not record what the pass knows by
    // now, the hashes would stay stale and be computed at every use.
    other->UpdateHashesIfNeeded();
    other->UpdateHashesIfNeeded();
    EXPECT_EQ(SharedMaterialData::s_HashUpdateCount.load(), updates + 1);
    // The same write was ignored before the compile. If the remembered path were still in use, its
    // old answer would leave the hashes clean here.
    other->SetFloat(FastPropertyName("_LaterStill"), 2.0f);
    EXPECT_TRUE(other->GetSharedMaterialData()->HashesDirty());
}

// Covers pass set-up while a node holds the earlier block. Enabling the keyword already moves the
// material to a copy with dirty hashes; SetPassFast must then update and apply that copy, leaving
// the node's block without the keyword.
TEST_F(MaterialTest, ASetPassWhileANodeHoldsTheDataAppliesAnUpdatedPrivateCopy)
{
    Shader* shader = MakeShader(ShaderText("T/H", "_Cull (\"Cull\", Float) = 2", "Cull [_Cull]"));
    Material* material = MakeMaterial(shader);
    material->SetFloat(kCull, 1.0f);
    SharedMaterialData* node = material->AcquireSharedMaterialData();
    material->EnableKeyword("NEW_ONE");
    ASSERT_TRUE(material->GetSharedMaterialData()->HashesDirty());
    Prismel::Pass* pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
    material->SetPassFast(pass, *g_SharedPassContext, shader, 0);
    EXPECT_NE(material->GetSharedMaterialData(), node);
    EXPECT_FALSE(material->GetSharedMaterialData()->HashesDirty());
    EXPECT_FALSE(node->keywords.IsEnabled(keywords::Create("NEW_ONE")));
    node->Release();
}

TEST_F(MaterialTest, SetPassSlowRefusesIndicesOutsideTheShader)
{
    Shader* shader = MakeShader(ShaderText("T/S", ""));
    Material* material = MakeMaterial(shader);
    // The valid index comes first, so the refusals below cannot come from a material that would
    // fail to set any pass.
    EXPECT_NE(material->SetPassSlow(0, *g_SharedPassContext, 0), nullptr);
    struct Case { int pass, sub; };
    // The shader has one subshader with one pass, so 1 and -1 lie just outside on either side. The
    // pair of 1 << 30 values would overflow an int if a check multiplied or added up indices
    // before comparing them.
    for (const Case& c : { Case{ 1, 0 }, Case{ -1, 0 }, Case{ 0, 1 }, Case{ 0, -1 }, Case{ 1 << 30, 1 << 30 } })
    {
        LogCapture log;
        EXPECT_EQ(material->SetPassSlow(c.pass, *g_SharedPassContext, c.sub), nullptr) << c.pass << "," << c.sub;
        EXPECT_TRUE(Contains(log, "has no pass"));
    }
}

TEST_F(MaterialTest, TheStoredFormRoundTripsInEveryByteOrderAndReader)
{
    // In linear space the saved colour and the runtime colour differ, which lets the test tell the
    // two forms apart; in gamma space a mix-up would go unnoticed.
    ColorSpaceScope linear(true);
    Shader* shader = MakeShader(ShaderText("T/Stored",
        "_Color (\"C\", Color) = (1,1,1,1) _MainTex (\"T\", 2D) = \"white\" {} _Shininess (\"S\", Float) = 0.5 _Cutoff (\"X\", Float) = 0.1"));
    Material* source = Keep(MakeShaderObject<Material>());
    source->Reset();
    source->SetShader(shader);
    source->SetName("Stored");
    source->SetColor(kColor, ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    source->SetCustomRenderQueue(2450);
    source->SetOverrideTag(std::string("RenderType"), std::string("Opaque"));
    source->EnableKeyword("STORED_KEY");
    // The build must go by the shader's type and leave this entry out of the runtime sheet, yet
    // storing and reading must not drop it from the saved form.
    source->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_TexEnvs[FastPropertyName("_Shininess")] = KorviTexEnv(); });   // mistyped: a float declared as a texture
    for (bool bigEndian : { false, true })
        for (bool trees : { false, true })
        {
            SCOPED_TRACE(testing::Message() << (bigEndian ? "big" : "little") << (trees ? " trees" : ""));
            Material* read = ReadBack(*source, bigEndian, trees);
            EXPECT_STREQ(read->GetName(), "Stored");
            EXPECT_EQ(read->GetCustomRenderQueue(), 2450);
            EXPECT_EQ(read->GetShaderKeywordsString(), KorviStr("STORED_KEY"));
            EXPECT_EQ(read->GetGlobalIlluminationFlags(), 5u);
            const KorviPropertySheet& saved = read->GetSavedProperties();
            ASSERT_EQ(saved.m_Colors.count(kColor), 1u);
            EXPECT_EQ(saved.m_Colors.at(kColor), ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));   // gamma, as given
            EXPECT_EQ(saved.m_Floats.at(kShininess), 0.5f);
            EXPECT_EQ(saved.m_TexEnvs.count(kShininess), 1u);   // the mistyped entry is kept
            // Awake against the live shader: the runtime sheet holds the linear colour.
            read->SetShader(shader);
            EXPECT_EQ(read->GetTag(std::string("RenderType"), false, ""), "");   // SetShader drops the RenderType override
            const ShaderPropertySheet& runtime = read->GetProperties();
            const int index = runtime.FindPropertyIndex(kColor, ShaderPropertySheet::kPropertyVector);
            ASSERT_GE(index, 0);
            // The second component is green. It was given as 0.25 and is held converted to linear,
            // while GetColor converts back and returns 0.25.
            EXPECT_FLOAT_EQ(runtime.GetValueAt<Vector4f>(runtime.GetPropertyOffset(index)).y, GammaToLinearSpace(0.25f));
            EXPECT_FLOAT_EQ(read->GetColor(kColor).g, 0.25f);
            EXPECT_EQ(runtime.FindPropertyIndex(kShininess, ShaderPropertySheet::kPropertyTexture), -1);
        }
}

TEST_F(MaterialTest, StoredTagOverridesComeBeforeTheShadersTags)
{
    Shader* shader = MakeShader(ShaderText("T/Tag", "", "", "", "Tags { \"RenderType\"=\"Transparent\" }"));
    Material* source = MakeMaterial(shader);
    source->SetOverrideTag(std::string("RenderType"), std::string("Opaque"));
    // The tag is asked for without a SetShader on the object read, because that call would drop
    // the very override under test.
    Material* read = ReadBack(*source, false, true);
    EXPECT_EQ(read->GetTag(std::string("RenderType"), false, ""), "Opaque");
}

TEST_F(MaterialTest, WritingListsEveryShaderPropertyAlphabetically)
{
    // The floats are declared with _Shininess ahead of _Cutoff, so a list written in declaration
    // order would fail the comparison below.
    Shader* shader = MakeShader(ShaderText("T/W", "_Shininess (\"S\", Float) = 0.5 _Cutoff (\"X\", Float) = 0.1 "
                                                  "_Color (\"C\", Color) = (1,1,1,1) _MainTex (\"T\", 2D) = \"white\" {}"));
    Material* source = Keep(MakeShaderObject<Material>());
    source->SetShader(shader);   // never awake: the saved form is empty
    // Both the runtime sheet and the saved form are emptied, so any name found in the file must
    // have been taken from the shader while writing.
    source->ClearProperties();
    source->EditSavedProperties([](KorviPropertySheet& saved) { saved.Clear(); });
    SerializedFileWriter writer;
    writer.AddObject(*source, 1);
    const SerializedFileImage image = writer.Build();
    // The names of a map's entries in stored order: each entry is its name
    // (length, bytes, padding) followed by valueBytes of value.
    const auto names = [&](const char* map, size_t valueBytes, int count) {
        const std::string first = std::string("object[0].data.m_SavedProperties.") + map + ".Array.data.first";
        EXPECT_TRUE(image.Has(first)) << first;
        // The type tree path leads to the first entry alone; the later ones are found by stepping
        // over whole entries. The lengths are copied as they stand, so this works for a file in
        // the host's byte order.
        size_t at = image.Get(first).offset;
        std::vector<std::string> out;
        // The bound keeps the read of a length inside the image. Running out early returns a
        // shorter list, which then fails the comparison with the expected names.
        for (int i = 0; i < count && at + 4 <= image.bytes.size(); i++)
        {
            uint32_t length;
            memcpy(&length, image.bytes.data() + at, 4);
            out.emplace_back(reinterpret_cast<const char*>(image.bytes.data() + at + 4), length);
            // Names are padded to a multiple of four. "_Cutoff" has 7 bytes, so its entry takes 4
            // for the length, 8 for the padded name and 4 for the float, and the next one starts
            // 16 bytes on.
            at += 4 + ((length + 3) & ~3u) + valueBytes;
        }
        return out;
    };
    EXPECT_EQ(names("m_Floats", 4, 2), (std::vector<std::string>{ "_Cutoff", "_Shininess" }));
    EXPECT_EQ(names("m_Colors", 16, 1), std::vector<std::string>{ "_Color" });
    // A texture value takes 12 bytes for the reference and 16 for the two-part scale and offset.
    EXPECT_EQ(names("m_TexEnvs", 12 + 16, 1), std::vector<std::string>{ "_MainTex" });

    Material* read = ReadBack(*source, false, true);
    const KorviTexEnv& texEnv = read->GetSavedProperties().m_TexEnvs.at(kMainTex);
    // The default "white" is not stored as a reference: the slot stays empty with scale 1 and
    // offset 0, and the colour takes the shader's declared default.
    EXPECT_EQ(texEnv.m_Texture.GetInstanceID(), 0);
    EXPECT_EQ(texEnv.m_Scale.x, 1.0f);
    EXPECT_EQ(texEnv.m_Scale.y, 1.0f);
    EXPECT_EQ(texEnv.m_Offset.x, 0.0f);
    EXPECT_EQ(texEnv.m_Offset.y, 0.0f);
    EXPECT_EQ(read->GetSavedProperties().m_Colors.at(kColor), ColorRGBAf(1, 1, 1, 1));
}

TEST_F(MaterialTest, DamagedStoredFormsLoadWithoutCrashOrHugeAllocation)
{
    Shader* shader = MakeShader(ShaderText("T/D", "_A (\"A\", Float) = 1 _B (\"B\", Float) = 2"));
    Material* source = MakeMaterial(shader);
    struct Case { const char* what; const char* field; uint64_t value; };
    // Each count promises far more entries than the file has bytes for, so a reader that reserved
    // space by the count alone would ask for gigabytes. The last case leaves the data sound but
    // points the shader at an ID the file does not contain.
    const Case cases[] = {
        { "float count beyond the data", "object[0].data.m_SavedProperties.m_Floats.Array.size", 0x7FFFFFF0u },
        { "colour count beyond the data", "object[0].data.m_SavedProperties.m_Colors.Array.size", 0xFFFFFFFFu },
        { "tag count beyond the data", "object[0].data.stringTagMap.Array.size", 0x40000000u },
        { "shader reference to nothing", "object[0].data.m_Shader.m_PathID", 999 },
    };
    for (const Case& c : cases)
        for (bool trees : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.what << (trees ? " trees" : ""));
            LogCapture quiet;
            // Set reports whether the field was found. Without the check a mistyped path would
            // leave the file undamaged and the case would pass without testing anything.
            Material* read = ReadBack(*source, false, trees, [&](SerializedFileImage& image) { EXPECT_TRUE(image.Set(c.field, c.value)); });
            read->AwakeFromLoad(kDidLoadFromDisk);
            // The shader declares two floats, so more than two entries could only come from
            // reading past the real data.
            EXPECT_LE(read->GetSavedProperties().m_Floats.size(), 2u);
            // Whatever shader resolved, the material draws (the error shader at worst).
            EXPECT_NE(read->GetShader(), nullptr);
            EXPECT_NE(read->SetPassSlow(0, *g_SharedPassContext, 0), nullptr);
        }
}

TEST_F(MaterialTest, RepeatedStoredNamesKeepTheFirst)
{
    // Two names of equal length: the first stored one is renamed to the second in place.
    Shader* shader = MakeShader(ShaderText("T/R", "_A (\"A\", Float) = 1 _B (\"B\", Float) = 2"));
    // _A is stored ahead of _B because names are written alphabetically; with 10 and 20 as values,
    // the survivor tells which entry won.
    Material* source = MakeMaterial(shader);
    source->SetFloat(FastPropertyName("_A"), 10.0f);
    source->SetFloat(FastPropertyName("_B"), 20.0f);
    for (bool trees : { false, true })
    {
        Material* read = ReadBack(*source, false, trees, [](SerializedFileImage& image) {
            // The first entry's name: its length, then its bytes.
            const size_t at = image.Get("object[0].data.m_SavedProperties.m_Floats.Array.data.first").offset;
            // Confirms that the bytes are where they are expected before one is changed: the
            // length takes 4, '_' is at 4 and 'A' at 5. A failure here leaves the lambda and not
            // the whole test.
            ASSERT_EQ(memcmp(image.bytes.data() + at + 4, "_A", 2), 0);
            image.bytes[at + 5] = 'B';
        });
        ASSERT_EQ(read->GetSavedProperties().m_Floats.size(), 1u);
        // Both entries are now called _B. The first one read keeps its 10, and the 20 that follows
        // is dropped instead of overwriting it.
        EXPECT_EQ(read->GetSavedProperties().m_Floats.at(FastPropertyName("_B")), 10.0f);
    }
}

TEST_F(MaterialTest, TheColourNodeOfTheTypeTreeCarriesTheValueStructFlag)
{
    Material* material = MakeMaterial(MakeShader(ShaderText("T/C", "_Color (\"C\", Color) = (1,1,1,1)")));
    TypeTree tree;
    // The proxy records the types and names the material transfers and fills the tree with them,
    // so no file has to be written to look at the layout.
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    proxy.TransferWithTypeString(*material, "Base", "Material");
    bool found = false;
    // The walk calls itself for children while its loop goes through siblings. It is a named
    // std::function captured by reference because a plain lambda cannot refer to itself.
    std::function<void(TypeTreeIterator)> walk = [&](TypeTreeIterator it) {
        for (; !it.IsNull(); it = it.Next())
        {
            if (it.Type() == "ColorRGBA")
            {
                found = true;
                EXPECT_EQ(it.GetNode()->m_MetaFlag & 0x200000u, 0x200000u);
            }
            walk(it.Children());
        }
    };
    walk(tree.Root());
    // Without this the test would also pass for a tree that has no colour node at all.
    EXPECT_TRUE(found);
    EXPECT_STREQ(tree.Root().Type().c_str(), "Material");
}

TEST_F(MaterialTest, CopiesCrcAndResetsFollowTheMaterial)
{
    Shader* shader = MakeShader(ShaderText("T/K", "_Shininess (\"S\", Float) = 0.5"));
    Material* a = MakeMaterial(shader);
    // The copy has the same content under another instance, so equal checksums show that identity
    // does not enter into them. The write of 0.9 then has to make them differ, and copying back
    // has to make them equal again.
    Material* b = Keep(Material::CreateMaterial(*a, 0));
    EXPECT_EQ(a->ComputeCRC(), b->ComputeCRC());
    b->SetFloat(kShininess, 0.9f);
    EXPECT_NE(a->ComputeCRC(), b->ComputeCRC());
    a->CopyPropertiesFromMaterial(*b);
    EXPECT_EQ(a->GetFloat(kShininess), 0.9f);
    EXPECT_EQ(a->ComputeCRC(), b->ComputeCRC());

    Material::ReleaseAllMaterialsPropertySheets();
    // GetSharedMaterialData shows the block as it is and does not build, so it can see the dropped
    // sheet. It must come before GetFloat, which builds the sheet again.
    EXPECT_FALSE(a->GetSharedMaterialData()->PropertiesValid());
    EXPECT_EQ(a->GetFloat(kShininess), 0.9f);   // rebuilt from the saved form
    Material::ResetAllCachedMaterialData(shader);
    // After the reset the data names the error shader. That shader does not declare _Shininess,
    // yet the material still answers 0.9.
    EXPECT_EQ(a->GetSharedMaterialData()->shader, m_Error);
    EXPECT_EQ(a->GetFloat(kShininess), 0.9f);

    Material* fromText = Keep(Material::CreateMaterialFromString(ShaderText("T/Text", "_Q (\"Q\", Float) = 4").c_str(), 0));
    // The shader was made from the text inside the call and can be reached through the material
    // alone, so it is handed to Keep as well.
    Keep(fromText->GetShader());
    EXPECT_STREQ(fromText->GetName(), "T/Text");
    EXPECT_EQ(fromText->GetFloat(FastPropertyName("_Q")), 4.0f);
}
