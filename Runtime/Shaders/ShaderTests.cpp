// The Shader asset and the shader table with the object system up: stored
// shaders from the build writer in both byte orders and through the safe
// reader, damaged blobs dropped in favour of the text, the live object's own
// stored form, the error shader standing in for failed shaders, and lookups
// by name (renames, visible over hidden, baked dependencies).
#include <gtest/gtest.h>
#include <algorithm>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Testing/FuzzSeedWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"

namespace
{
    const char* kBlobShaderText =
        "Shader \"Stored/Blob\" { SubShader { Pass { Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex 0 } } "
        "Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex 1 } } } } }";

    std::vector<GpuProgramRecord> TwoRecords()
    {
        GpuProgramRecord v, f;
        v.programType = f.programType = 5;
        v.code = "vertex";
        f.code = "fragment";
        return { v, f };
    }

    template<class T>
    T* Make()
    {
        return MakeShaderObject<T>();
    }

    class ShaderAssetTest : public ShaderObjectsTest
    {
    protected:
        ShaderAssetTest() : ShaderObjectsTest(m_Device) {}
        Shader* ReadBack(const SerializedFileImage& image)
        {
            Shader* shader = Keep(Make<Shader>());
            ReadFromImage(image, *shader);
            return shader;
        }
        SerializedFileImage Written(const ShaderStoredForm& form, bool bigEndian = false, bool trees = true)
        {
            SerializedFileWriter::Settings settings;
            settings.bigEndian = bigEndian;
            settings.typeTrees = trees;
            SerializedFileWriter writer(settings);
            AddShaderObject(writer, 1, form);
            return writer.Build();
        }
        GfxDeviceNull m_Device;
    };
}

TEST_F(ShaderAssetTest, AStoredShaderReadsItsBlobInEveryByteOrderAndReader)
{
    const ShaderStoredForm form = MakeShaderStoredForm("Blob", kBlobShaderText, TwoRecords());
    for (bool bigEndian : { false, true })
        for (bool trees : { false, true })
        {
            SCOPED_TRACE(testing::Message() << (bigEndian ? "big" : "little") << (trees ? " trees" : ""));
            Shader* shader = ReadBack(Written(form, bigEndian, trees));
            const unsigned char* data;
            unsigned size;
            ASSERT_TRUE(shader->GetBlobData(1, data, size));
            EXPECT_FALSE(shader->GetBlobData(2, data, size));
            EXPECT_EQ(data, nullptr);
            shader->AwakeFromLoad(kDefaultAwakeFromLoad);
            EXPECT_STREQ(shader->GetName(), "Stored/Blob");
            EXPECT_FALSE(shader->GetBlobData(0, data, size));   // dropped by the parse
            ASSERT_NE(shader->GetRuntimeShader(), nullptr);
            Prismel::Program* vp = shader->GetRuntimeShader()->GetSubShader(0).GetPass(0)->GetState().GetProgram(kShaderVertex);
            ASSERT_NE(vp, nullptr);
            ASSERT_EQ(vp->GetSubProgramCount(), 1);
            EXPECT_EQ(std::string(vp->GetSubProgram(0)->GetCode().begin(), vp->GetSubProgram(0)->GetCode().end()), "vertex");
        }
}

TEST_F(ShaderAssetTest, DamagedBlobsAreDroppedAndTheTextIsUsed)
{
    const ShaderStoredForm good = MakeShaderStoredForm("Blob", kBlobShaderText, TwoRecords());
    struct Case { const char* what; std::function<void(ShaderStoredForm&)> damage; };
    const Case cases[] = {
        { "empty blob", [](ShaderStoredForm& f) { f.subProgramBlob.clear(); } },
        { "size 0", [](ShaderStoredForm& f) { f.decompressedSize = 0; } },
        { "size beyond 64 MiB", [](ShaderStoredForm& f) { f.decompressedSize = 65u * 1024u * 1024u; } },
        { "size beyond 255 times the bytes", [](ShaderStoredForm& f) { f.decompressedSize = 256u * static_cast<uint32_t>(f.subProgramBlob.size()); } },
        { "size one more than the data", [](ShaderStoredForm& f) { f.decompressedSize += 1; } },
        { "bytes that do not decompress", [](ShaderStoredForm& f) { f.subProgramBlob.assign(f.subProgramBlob.size(), 0xFF); } },
        { "count past the index", [](ShaderStoredForm& f) {
              std::vector<uint8_t> blob = BuildGpuProgramBlob({ WriteGpuProgramRecord(TwoRecords()[0]) });
              SetBlobWord(blob, 0, 1000);
              f.subProgramBlob = CompressGpuProgramBlob(blob);
              f.decompressedSize = static_cast<uint32_t>(blob.size()); } },
        { "entry past the end", [](ShaderStoredForm& f) {
              std::vector<uint8_t> blob = BuildGpuProgramBlob({ WriteGpuProgramRecord(TwoRecords()[0]) });
              SetBlobWord(blob, 8, 0xFFFFFFF0u);
              f.subProgramBlob = CompressGpuProgramBlob(blob);
              f.decompressedSize = static_cast<uint32_t>(blob.size()); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShaderStoredForm form = good;
        c.damage(form);
        Shader* shader = ReadBack(Written(form));
        const unsigned char* data;
        unsigned size;
        EXPECT_FALSE(shader->GetBlobData(0, data, size));
        shader->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_STREQ(shader->GetName(), "Stored/Blob");
        EXPECT_NE(shader->GetRuntimeShader(), nullptr);
    }
}

TEST_F(ShaderAssetTest, TheLiveShaderStoresAnEmptyBakedForm)
{
    Shader* source = Keep(Make<Shader>());
    source->SetScript(core::string(kBlobShaderText));
    Shader* other = Keep(Make<Shader>());
    source->GetDependencies().push_back(PPtr<Shader>(other));
    SerializedFileWriter writer;
    writer.AddObject(*source, 1);
    writer.AddObject(*other, 2);
    Shader* read = ReadBack(writer.Build());
    EXPECT_TRUE(read->GetShaderIsBaked());
    ASSERT_EQ(read->GetDependencies().size(), 1u);
    const unsigned char* data;
    unsigned size;
    EXPECT_FALSE(read->GetBlobData(0, data, size));
    source->SetName("Renamed");
    EXPECT_STREQ(source->GetName(), "Stored/Blob");
}

TEST_F(ShaderAssetTest, FailedShadersUseTheErrorShader)
{
    Shader* error = Keep(Make<Shader>());
    ASSERT_TRUE(error->SetScript(core::string("Shader \"Hidden/InternalErrorShader\" { SubShader { Pass { Program \"vp\" { SubProgram \"gles \" { \"v\" } } "
                                              "Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }")));
    Shader::SetDefaultShaderForTests(error);
    EXPECT_FALSE(error->IsSupported());   // the error shader is the stand-in itself

    Shader* broken = Keep(Make<Shader>());
    EXPECT_FALSE(broken->SetScript(core::string("Shader \"Broken\" { SubShader {")));
    EXPECT_FALSE(broken->IsSupported());
    EXPECT_EQ(broken->GetRuntimeShader(), Shader::GetDefaultRuntimeShader());

    Shader* fine = Keep(Make<Shader>());
    ASSERT_TRUE(fine->SetScript(core::string(kBlobShaderText)));
    EXPECT_TRUE(fine->IsSupported());
    Shader::MarkShaderHasErrors(fine);
    Shader::HandleShadersWithErrors();
    EXPECT_FALSE(fine->IsSupported());
    EXPECT_EQ(Shader::GetPendingErrorCount(), 0u);
    EXPECT_EQ(fine->GetSubShaderWithTagValue(7, 8), -1);
}

// A sub-shader the device turns out unable to run is taken out at the next
// check; what remains is selected again, as if loaded that way: the render
// paths, the queue and the active sub-shader name the sub-shaders left, not
// the positions they had before.
TEST_F(ShaderAssetTest, SubShadersRemovedWhileDrawingLeaveTheRestSelectedAnew)
{
    const bool hadBlendSub = GetGraphicsCaps().hasBlendSub;
    GetGraphicsCaps().hasBlendSub = true;
    const std::string programs = "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";
    Shader* shader = Keep(Make<Shader>());
    ASSERT_TRUE(shader->SetScript(core::string(("Shader \"Removed/Forward\" { "
        "SubShader { Tags { \"Queue\"=\"Transparent\" } Pass { Tags { \"LightMode\"=\"ForwardBase\" } BlendOp Sub " + programs + " } } "
        "SubShader { Pass { Tags { \"LightMode\"=\"Vertex\" } " + programs + " } } }").c_str())));
    const Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    ASSERT_EQ(runtime.GetSubShaderCount(), 2);
    EXPECT_EQ(runtime.GetPathSubShader(2), 0);   // forward
    EXPECT_EQ(runtime.GetPathSubShader(0), 1);   // vertex-lit
    EXPECT_EQ(runtime.GetRenderQueue(), 3000);
    Material* material = Keep(Make<Material>());
    material->Reset();
    material->SetShader(shader);
    const Prismel::FastPropertyName kTransform("_Transform");
    Matrix4x4f transform;
    transform.SetIdentity();
    transform.Get(0, 3) = 5.0f;
    material->SetMatrix(kTransform, transform);
    SharedMaterialData* held = material->AcquireSharedMaterialData();
    held->Release();
    ASSERT_FALSE(material->GetSharedMaterialData()->HashesDirty());

    GetGraphicsCaps().hasBlendSub = false;
    Shader::MarkShaderStateNotSupported(shader);
    Shader::HandleShadersWithErrors();
    GetGraphicsCaps().hasBlendSub = hadBlendSub;
    ASSERT_EQ(shader->GetRuntimeShader(), &runtime);
    ASSERT_EQ(runtime.GetSubShaderCount(), 1);
    EXPECT_EQ(runtime.GetActiveSubShaderIndex(), 0);
    EXPECT_EQ(runtime.GetPathSubShader(2), -1) << "the forward sub-shader is gone";
    EXPECT_EQ(runtime.GetPathSubShader(0), 0) << "the vertex-lit one is now first";
    EXPECT_EQ(runtime.GetRenderQueue(), 2000) << "the queue of the sub-shader left";
    // Its materials keep their values and recompute their hashes.
    EXPECT_TRUE(material->GetSharedMaterialData()->HashesDirty());
    EXPECT_EQ(material->GetMatrix(kTransform).Get(0, 3), 5.0f);
}

// A shader lists its fallback's sub-shaders themselves. When the device
// turns out unable to run one of them, the shader that failed drops it from
// its own list only: the other shader keeps the sub-shader with every pass
// (and its shadow caster), until it fails on it itself.
TEST_F(ShaderAssetTest, ASharedFallbackSubShaderFailingForOneShaderStaysWholeForTheOther)
{
    const bool hadBlendSub = GetGraphicsCaps().hasBlendSub;
    const std::string programs = "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";
    for (bool fallbackFails : { false, true })
    {
        SCOPED_TRACE(fallbackFails ? "the fallback fails" : "the shader naming it fails");
        GetGraphicsCaps().hasBlendSub = true;
        Shader* fallback = Keep(Make<Shader>());
        ASSERT_TRUE(fallback->SetScript(core::string(("Shader \"Shared/F\" { SubShader { "
            "Pass { Tags { \"LightMode\"=\"ForwardBase\" } BlendOp Sub " + programs + " } "
            "Pass { Tags { \"LightMode\"=\"ShadowCaster\" } BlendOp Sub " + programs + " } } }").c_str())));
        Shader* shader = Keep(Make<Shader>());
        shader->SetShaderIsBaked(true);
        shader->GetDependencies().push_back(PPtr<Shader>(fallback));
        ASSERT_TRUE(shader->SetScript(core::string(("Shader \"Shared/A\" { SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } " + programs +
            " } } Fallback \"Shared/F\" }").c_str())));
        ASSERT_EQ(shader->GetRuntimeShader()->GetSubShaderCount(), 2);

        GetGraphicsCaps().hasBlendSub = false;
        Shader* failing = fallbackFails ? fallback : shader;
        Shader* other = fallbackFails ? shader : fallback;
        const int otherIndex = fallbackFails ? 1 : 0;
        Shader::MarkShaderStateNotSupported(failing);
        Shader::HandleShadersWithErrors();
        GetGraphicsCaps().hasBlendSub = hadBlendSub;
        if (fallbackFails)
            EXPECT_FALSE(fallback->IsSupported()) << "nothing of its own is left";
        else
            EXPECT_EQ(shader->GetRuntimeShader()->GetSubShaderCount(), 1);

        ASSERT_EQ(other->GetRuntimeShader()->GetSubShaderCount(), otherIndex + 1);
        const Prismel::SubShader& kept = other->GetRuntimeShader()->GetSubShader(otherIndex);
        ASSERT_EQ(kept.GetValidPassCount(), 2);
        EXPECT_EQ(kept.GetShadowCasterPassIndex(), 1);
        int casterIndex = -1;
        const Prismel::Pass* caster = other->GetShadowCasterPassToUse(otherIndex, casterIndex);
        ASSERT_EQ(caster, kept.GetPass(1));
        EXPECT_TRUE(caster->IsShadowCasterPass());
    }
}

TEST_F(ShaderAssetTest, TheTableFindsByNameAndRename)
{
    Shader* legacy = Keep(Make<Shader>());
    legacy->SetScript(core::string("Shader \"Legacy Shaders/Diffuse\" { SubShader { Pass { } } }"));
    Shader* specular = Keep(Make<Shader>());
    specular->SetScript(core::string("Shader \"Legacy Shaders/Specular\" { SubShader { Pass { } } }"));
    ScriptMapper* mapper = Keep(Make<ScriptMapper>());
    mapper->AddShader(*legacy);
    mapper->AddShader(*specular);
    EXPECT_EQ(mapper->FindShader("Diffuse"), legacy);
    EXPECT_EQ(mapper->FindShader(" Glossy"), specular);
    EXPECT_EQ(mapper->FindShader("Glossy"), nullptr);
    Shader* real = Keep(Make<Shader>());
    mapper->AddBuiltinShader("Diffuse", PPtr<Shader>(real));
    EXPECT_EQ(mapper->FindShader("Diffuse"), real);

    // Visible shaders of one name: the last; hidden ones only as a last resort.
    Shader* hidden = Keep(Make<Shader>());
    hidden->SetHideFlags(61);
    Shader* visible = Keep(Make<Shader>());
    NameToObjectMap<Shader> map;
    map.Add("Same", PPtr<Shader>(hidden));
    EXPECT_EQ(map.Find("Same"), hidden);
    map.Add("Same", PPtr<Shader>(visible));
    EXPECT_EQ(map.Find("Same"), visible);
    map.Add("Same", PPtr<Shader>(real));
    EXPECT_EQ(map.Find("Same"), real);
}

namespace
{
    dynamic_array<uint8_t> StreamedMapper(ScriptMapper& mapper, uint32_t flags)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(flags, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        mapper.VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        return bytes;
    }
    void ReadStreamedMapper(dynamic_array<uint8_t>& bytes, ScriptMapper& mapper, uint32_t flags)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(flags);
        cache.InitRead(cacher, 0, bytes.size());
        mapper.VirtualRedirectTransfer(reader);
        cache.End();
    }
}

TEST_F(ShaderAssetTest, TheStoredTableIsLeftOutUnderItsTransferFlagUnlessShadersArePreloaded)
{
    Shader* mapped = Keep(Make<Shader>());
    mapped->SetScript(core::string("Shader \"Stored/Mapped\" { SubShader { Pass { } } }"));
    Shader* held = Keep(Make<Shader>());
    held->SetScript(core::string("Shader \"Stored/Held\" { SubShader { Pass { } } }"));
    ScriptMapper* mapper = Keep(Make<ScriptMapper>());
    mapper->AddShader(*mapped);
    // Count, file and path identifiers, the name's length and bytes padded to 4.
    const size_t tableBytes = 4 + 4 + 8 + 4 + 16;
    struct Case
    {
        const char* what;
        uint32_t flags;
        bool preload;
        bool tableStored;
    };
    const Case cases[] = {
        { "no flag", 0, false, true },
        { "no flag, preloading", 0, true, true },
        { "flag, not preloading", ScriptMapper::kDontReadShaderTableFlag, false, false },
        { "flag, preloading", ScriptMapper::kDontReadShaderTableFlag, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        mapper->SetPreloadShaders(c.preload);
        dynamic_array<uint8_t> bytes = StreamedMapper(*mapper, c.flags);
        ASSERT_EQ(bytes.size(), (c.tableStored ? tableBytes : 0) + 1);
        EXPECT_EQ(bytes.back(), c.preload ? 1 : 0) << "the switch is one byte at the end";

        // The reader decides by the switch it holds before reading: a table
        // left out leaves the one it has.
        ScriptMapper* read = Keep(Make<ScriptMapper>());
        read->SetPreloadShaders(c.preload);
        read->AddShader(*held);
        ReadStreamedMapper(bytes, *read, c.flags);
        EXPECT_EQ(read->FindShader("Stored/Mapped"), c.tableStored ? mapped : nullptr);
        EXPECT_EQ(read->FindShader("Stored/Held"), c.tableStored ? nullptr : held);
        EXPECT_EQ(read->GetPreloadShaders(), c.preload);
    }
}

TEST_F(ShaderAssetTest, AWriteDirtiesTheMaterialHashesOnlyForNamesTheStatesOrAnyShadowCasterRead)
{
    // The caster sits in the lower sub-shader, which the active one uses as
    // the shader-wide caster; its program reads _CasterOnly.
    GpuProgramRecord plain;
    plain.programType = 5;
    plain.code = "plain";
    GpuProgramRecord caster = plain;
    caster.code = "caster";
    GpuProgramRecord::ParamBlock loose;
    GpuProgramRecord::Param read;
    read.name = "_CasterOnly";
    read.index = 0;
    read.columns = 1;
    loose.params = { read };
    caster.blocks = { loose };
    const std::string programs = "Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex 0 } } Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex 0 } }";
    const std::string casterPrograms = "Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex 1 } } Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex 0 } }";
    const std::string text = "Shader \"Stored/Hashes\" { Properties { _Cull (\"C\", Float) = 2 _CasterOnly (\"O\", Float) = 1 _Plain (\"P\", Float) = 1 } "
                             "SubShader { LOD 300 Pass { Cull [_Cull] " + programs + " } } "
                             "SubShader { LOD 100 Pass { Tags { \"LightMode\"=\"ShadowCaster\" } " + casterPrograms + " } } }";
    Shader* shader = ReadBack(Written(MakeShaderStoredForm("Hashes", text, { plain, caster })));
    shader->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_TRUE(shader->IsSupported());
    ASSERT_EQ(shader->GetActiveSubShaderIndex(), 0);
    const Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    EXPECT_TRUE(runtime.MayAffectMaterialHashes(Prismel::FastPropertyName("_Cull")));
    EXPECT_TRUE(runtime.MayAffectMaterialHashes(Prismel::FastPropertyName("_CasterOnly")));

    struct Case { const char* name; bool dirties; };
    for (const Case& c : { Case{ "_Plain", false }, Case{ "_CasterOnly", true }, Case{ "_Cull", true } })
    {
        SCOPED_TRACE(c.name);
        Material* material = Keep(Material::CreateMaterial(*shader, 0));
        material->UpdateHashesIfNeeded();
        ASSERT_FALSE(material->GetSharedMaterialData()->HashesDirty());
        material->SetFloat(Prismel::FastPropertyName(c.name), 0.0f);
        EXPECT_EQ(material->GetSharedMaterialData()->HashesDirty(), c.dirties);
    }
}

TEST_F(ShaderAssetTest, BakedLookupsStayInsideTheDependencies)
{
    Shader* named = Keep(Make<Shader>());
    named->SetScript(core::string("Shader \"Legacy Shaders/Diffuse\" { SubShader { Pass { } } }"));
    std::vector<PPtr<Shader> > deps;
    EXPECT_EQ(FindPrismelShader("Diffuse", deps, true), nullptr);
    deps.push_back(PPtr<Shader>(named));
    EXPECT_EQ(FindPrismelShader("Diffuse", deps, true), named);
    EXPECT_EQ(deps.size(), 1u);
}

TEST_F(ShaderAssetTest, GlobalLevelOfDetailBatchingAndShadowCasterQueries)
{
    const std::string pass = "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } }";
    Shader* shader = Keep(Make<Shader>());
    ASSERT_TRUE(shader->SetScript(core::string(("Shader \"Q\" { SubShader { LOD 300 Tags { \"DisableBatching\"=\"LodFading\" } Pass { " + pass +
        " } } SubShader { LOD 100 Pass { Tags { \"LightMode\"=\"ShadowCaster\" } " + pass + " } } }").c_str())));
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    const int previous = Shader::GetGlobalMaximumShaderLOD();
    Shader::SetGlobalMaximumShaderLOD(200);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 1);
    Shader::SetGlobalMaximumShaderLOD(previous);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    EXPECT_TRUE(ShaderDisablesBatching(shader, 0.5f));
    EXPECT_FALSE(ShaderDisablesBatching(shader, 0.0f));
    // Sub-shader 0 has no caster of its own: the shader-wide one, with its index.
    int index = -1;
    Prismel::Pass* caster = shader->GetShadowCasterPassToUse(0, index);
    ASSERT_NE(caster, nullptr);
    EXPECT_EQ(caster, shader->GetRuntimeShader()->GetSubShader(1).GetPass(0));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(shader->GetSubShaderWithTagValue(shadertag::kQueue, shadertag::kTrue), -1);
}

namespace
{
    // count loaded shaders waiting for their parse, each naming the next
    // (through its own baked list) by the text link(i) gives; the last one
    // has a pass named "P" of its own.
    std::vector<Shader*> WaitingChain(int count, std::string (*link)(int), std::vector<Object*>& keep)
    {
        std::vector<Shader*> chain(static_cast<size_t>(count));
        for (Shader*& s : chain)
        {
            s = MakeShaderObject<Shader>();
            keep.push_back(s);
        }
        const std::string pass = "Pass { Name \"P\" Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } }";
        for (int i = 0; i < count; i++)
        {
            const std::string name = "Chain/" + std::to_string(i);
            const std::string text = i + 1 < count ? "Shader \"" + name + "\" { " + link(i + 1) + " }"
                                                   : "Shader \"" + name + "\" { SubShader { " + pass + " } }";
            chain[size_t(i)]->TextAsset::SetScript(core::string(text.c_str()), true);
            chain[size_t(i)]->SetShaderIsBaked(true);
            if (i + 1 < count)
                chain[size_t(i)]->GetDependencies().push_back(PPtr<Shader>(chain[size_t(i) + 1]));
            chain[size_t(i)]->AwakeFromLoadThreaded();
        }
        return chain;
    }
    std::string FallbackTo(int next)
    {
        return "SubShader { Pass { Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } "
               "Fallback \"Chain/" + std::to_string(next) + "\"";
    }
    std::string UsePassOf(int next) { return "SubShader { UsePass \"Chain/" + std::to_string(next) + "/P\" }"; }
}

// Stored data may chain thousands of shaders through fallbacks or used
// passes. Resolving them must not nest one parse per link (the stack runs
// out), nor copy the whole rest of the chain at every link: a shader named
// past the nesting bound is missing (logged), and a fallback's sub-shaders
// are shared, not copied. Whichever order the shaders are loaded in.
TEST_F(ShaderAssetTest, LongChainsOfFallbacksAndUsedPassesStopAtTheNestingBound)
{
    // Far past the bound (each shader destroyed at the end scans the
    // objects, so not thousands here).
    const int kChain = 300;
    const int kBound = Prismel::kMaxShaderNesting;
    std::vector<Object*> made;
    {
        // Parsed from the head: the work list reads kBound links below it.
        std::vector<Shader*> chain = WaitingChain(kChain, &FallbackTo, made);
        LogCapture log;
        chain[0]->AwakeFromLoad(kDefaultAwakeFromLoad);
        const Prismel::IntShader* head = chain[0]->GetRuntimeShader();
        ASSERT_NE(head, Shader::GetDefaultRuntimeShader());
        EXPECT_EQ(head->GetSubShaderCount(), kBound + 1);
        EXPECT_EQ(log.Count("nest deeper than 32 fallbacks and used passes"), 1u) << log.Text();
        EXPECT_EQ(log.Count("Shader 'Chain/32': fallback shader 'Chain/33' not found"), 1u);
        EXPECT_TRUE(chain[33]->GetNeedsParsing()) << "the shader past the bound waits for its own use";
        // The link below shares its sub-shaders.
        EXPECT_EQ(&head->GetSubShader(1), &chain[1]->GetRuntimeShader()->GetSubShader(0));
    }
    {
        // Parsed from the tail, one link at a time: each finds its fallback
        // ready, and the chain's own depth is bounded.
        std::vector<Shader*> chain = WaitingChain(kChain, &FallbackTo, made);
        LogCapture log;
        for (size_t i = chain.size(); i-- > 0;)
            chain[i]->AwakeFromLoad(kDefaultAwakeFromLoad);
        int most = 0;
        for (Shader* s : chain)
            most = std::max(most, s->GetRuntimeShader()->GetSubShaderCount());
        EXPECT_EQ(most, kBound + 1);
        // Every 33rd link starts the count again.
        EXPECT_EQ(log.Count("falls back through more than 32 shaders and is treated as missing"), 9u) << log.Text();
    }
    {
        // Used passes: the sub-shaders past the bound resolve nothing, so the
        // head is left with none (and is the error shader), without nesting.
        std::vector<Shader*> chain = WaitingChain(kChain, &UsePassOf, made);
        LogCapture log;
        chain[0]->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(chain[0]->GetRuntimeShader(), Shader::GetDefaultRuntimeShader());
        EXPECT_EQ(log.Count("nest deeper than 32 fallbacks and used passes"), 1u);
        // A short chain of used passes resolves to its end.
        std::vector<Shader*> shortChain = WaitingChain(8, &UsePassOf, made);
        shortChain[0]->AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(shortChain[0]->GetRuntimeShader(), Shader::GetDefaultRuntimeShader());
        EXPECT_EQ(shortChain[0]->GetRuntimeShader()->GetSubShader(0).GetPass(0), shortChain[7]->GetRuntimeShader()->GetSubShader(0).GetPass(0));
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        DestroySingleObject(*it);
}

namespace
{
    // A shader of passCount passes whose vertex programs all name blob
    // entry 0 (and fragment programs entry 1).
    std::string PassesNamingOneRecord(int passCount)
    {
        std::string text = "Shader \"Stored/Shared\" { SubShader { ";
        for (int i = 0; i < passCount; i++)
            text += "Pass { Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex 0 } } "
                    "Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex 1 } } } ";
        return text + "} }";
    }
    // Vertex record 0 with code of codeBytes and, beyond it, parameters of
    // about paramBytes (long names, so building each variant stays cheap).
    std::vector<GpuProgramRecord> HeavyRecords(size_t codeBytes, size_t paramBytes)
    {
        std::vector<GpuProgramRecord> records = TwoRecords();
        records[0].code.assign(codeBytes, 'v');
        records[0].blocks.resize(1);
        uint32_t state = 1;
        for (size_t at = 0; at < paramBytes; at += 4000)
        {
            GpuProgramRecord::Param p;
            for (int c = 0; c < 4000; c++)
            {
                state = state * 1664525u + 1013904223u;
                p.name += char('a' + (state >> 24) % 26);
            }
            p.index = int32_t(records[0].blocks[0].params.size()) * 16;
            records[0].blocks[0].params.push_back(p);
        }
        return records;
    }
    std::vector<const Prismel::SubProgram*> VertexVariants(const Shader& shader)
    {
        std::vector<const Prismel::SubProgram*> out;
        const Prismel::IntShader* runtime = shader.GetRuntimeShader();
        if (runtime == nullptr || runtime == Shader::GetDefaultRuntimeShader() || runtime->GetSubShaderCount() == 0)
            return out;
        const Prismel::SubShader& sub = runtime->GetSubShader(0);
        for (int i = 0; i < sub.GetValidPassCount(); i++)
            if (const Prismel::Program* vp = sub.GetPass(i)->GetState().GetProgram(kShaderVertex))
                for (int v = 0; v < vp->GetSubProgramCount(); v++)
                    out.push_back(vp->GetSubProgram(v));
        return out;
    }
}

// Variants naming one blob entry share its decoded code rather than each
// holding a copy (one 1 MB record named by 120 passes would hold 120 MB),
// and what a shader's variants hold in all is bounded: parameters each
// variant decodes for itself stop at the bound, the rest are dropped.
TEST_F(ShaderAssetTest, VariantsShareTheirBlobRecordAndHoldABoundedAmount)
{
    {
        Shader* shader = ReadBack(Written(MakeShaderStoredForm("Shared", PassesNamingOneRecord(120), HeavyRecords(1 << 20, 0))));
        LogCapture log;
        shader->AwakeFromLoad(kDefaultAwakeFromLoad);
        const std::vector<const Prismel::SubProgram*> variants = VertexVariants(*shader);
        ASSERT_EQ(variants.size(), 120u);
        ASSERT_EQ(variants[0]->GetCode().size(), size_t(1) << 20);
        for (const Prismel::SubProgram* v : variants)
            EXPECT_EQ(v->GetCode().data(), variants[0]->GetCode().data()) << "one decoded record, shared";
        EXPECT_EQ(log.Count("GPU program data"), 0u);
    }
    {
        // 600 KB of parameters each: about a hundred variants fit in 64 MB.
        // The passes left without their vertex variant cannot run, so the
        // shader is the error shader.
        Shader* shader = ReadBack(Written(MakeShaderStoredForm("Heavy", PassesNamingOneRecord(120), HeavyRecords(64, 600 << 10))));
        LogCapture log;
        shader->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(shader->GetRuntimeShader(), Shader::GetDefaultRuntimeShader());
        EXPECT_EQ(log.Count("holds more than 64 MB of GPU program data; its further variants are dropped."), 1u) << log.Text();
    }
}

// Writes the reproduction of the shared-record case (120 passes naming one
// 1 MB record) into fuzz/ShaderAssetFuzzer_seeds as the streamed reader's
// input (mode byte 0); KORVI_FUZZ_SEED_DIR is the fuzz folder. Run with
// --gtest_also_run_disabled_tests.
TEST_F(ShaderAssetTest, DISABLED_WriteFuzzSeeds)
{
    ShaderStoredForm form = MakeShaderStoredForm("Shared", PassesNamingOneRecord(120), HeavyRecords(1 << 20, 0));
    const dynamic_array<uint8_t> bytes = WriteToBytes<false>(form);
    const uint8_t mode = 0;
    EXPECT_TRUE(WriteFuzzSeed("ShaderAssetFuzzer", "120-passes-naming-one-record", bytes.data(), bytes.size(), &mode, 1));
}
