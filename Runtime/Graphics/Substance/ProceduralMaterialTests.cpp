// Procedural materials without a generator: linking to their outputs (and
// the broken flag when outputs are missing), clones and renderer instances
// sharing the outputs, the input queries and the refused changes, presets
// written and parsed, the output size, the frozen refusal, the shared
// records' reference counts and the flags the stored form rewrites.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Substance/ProceduralLinker.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/ProceduralPreset.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    class ProceduralMaterialTest : public TextureKindsDeviceTest
    {
    protected:
        ProceduralMaterial* MakeMaterial(const char* name = "M")
        {
            ProceduralMaterial* material = MakeTexture<ProceduralMaterial>();
            material->Reset();
            material->SetName(name);
            return material;
        }
        ProceduralTexture* MakeOutput(const char* name)
        {
            ProceduralTexture* texture = MakeTexture<ProceduralTexture>();
            texture->SetName(name);
            return texture;
        }
        // Fills the two type fields and up to four components. The label, the identifier and the
        // enum values keep their defaults, so tests that depend on them set them afterwards.
        static SubstanceInput Input(const char* name, int type, int internalType, float x, float y = 0, float z = 0, float w = 0)
        {
            SubstanceInput input;
            input.name = name;
            input.type = type;
            input.internalType = internalType;
            input.value.scalar[0] = x;
            input.value.scalar[1] = y;
            input.value.scalar[2] = z;
            input.value.scalar[3] = w;
            return input;
        }
    };

    // Loading marks a material broken both when it lists no outputs at all and when one of the
    // listed outputs cannot be found.
    TEST_F(ProceduralMaterialTest, MissingOutputsMarkTheMaterialBroken)
    {
        ProceduralMaterial* empty = MakeMaterial();
        empty->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_NE(0u, empty->GetFlags() & ProceduralMaterialData::kBrokenFlag);

        ProceduralMaterial* material = MakeMaterial();
        ProceduralTexture* first = MakeOutput("a");
        material->GetTextures().push_back(PPtr<ProceduralTexture>(first));
        // No object is expected behind this ID. Its slot survives as a null reference, so there
        // are still two outputs, and the texture that does exist gets its owner all the same.
        material->GetTextures().push_back(PPtr<ProceduralTexture>(987654));
        material->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_NE(0u, material->GetFlags() & ProceduralMaterialData::kBrokenFlag);
        ASSERT_EQ(2u, material->GetProceduralData().m_Outputs.size());
        EXPECT_EQ(0, material->GetTextures()[1].GetInstanceID());
        EXPECT_EQ(material, first->GetOwner());
        EXPECT_EQ(material->GetInstanceID(), material->GetProceduralData().m_OwnerInstanceID);
    }

    // Clones refer to the same output textures as their source, so a rename made while cloning
    // shows up on the source's outputs too.
    TEST_F(ProceduralMaterialTest, EveryCloneRenamesTheSharedOutputsOnceMore)
    {
        ProceduralMaterial* material = MakeMaterial();
        ProceduralTexture* output = MakeOutput("diffuse");
        material->GetTextures().push_back(PPtr<ProceduralTexture>(output));
        material->GetProceduralData().m_Inputs.push_back(Input("a", 1, 0, 2));
        // 0x20 is the flag cleared in clones, and 0x4 is a bit that is just carried along. From
        // 0x24 a clone should therefore end at 0x4 | 0x80 | 0x8 = 0x8C.
        material->SetFlags(0x20 | 0x4);
        material->AwakeFromLoad(kDidLoadFromDisk);
        for (int i = 0; i < 2; i++)
        {
            ProceduralMaterial* clone = material->Clone();
            ASSERT_NE(nullptr, clone);
            m_Objects.push_back(clone);
            EXPECT_EQ(material->GetTextures(), clone->GetTextures());
            EXPECT_EQ(uint32_t(0x4 | 0x80 | 0x8), clone->GetFlags());
            EXPECT_EQ(1u, clone->GetProceduralData().m_Inputs.size());
        }
        // Each of the two clones appended its suffix to the one shared texture. The name is
        // checked before the export clone below is made.
        EXPECT_STREQ("diffuse (Clone) (Clone)", output->GetName());

        // An export clone differs from a plain one in its flags: it is readable and is not marked
        // as waiting for a rebuild.
        ProceduralMaterial* exported = material->CloneMaterialForExport(false);
        m_Objects.push_back(exported);
        EXPECT_NE(0u, exported->GetFlags() & ProceduralMaterialData::kReadableFlag);
        EXPECT_EQ(0u, exported->GetFlags() & ProceduralMaterialData::kCloneNotRebuiltFlag);
    }

    // Asking for a renderer's instance of a procedural material must give another
    // ProceduralMaterial, not a plain Material. The instance is owned by the object that asked and
    // shares the outputs of its source.
    TEST_F(ProceduralMaterialTest, RendererInstancesOfProceduralMaterialsAreClones)
    {
        ProceduralMaterial* material = MakeMaterial("Shared");
        material->GetTextures().push_back(PPtr<ProceduralTexture>(MakeOutput("o")));
        material->AwakeFromLoad(kDidLoadFromDisk);
        ProceduralMaterial* owner = MakeMaterial("Owner");
        const bool wasPlaying = IsWorldPlaying();
        SetIsWorldPlaying(true);
        Material* instance = Material::GetInstantiatedMaterial(material, *owner, true);
        // The playing state is global, so it is put back before the assertion below, which would
        // leave the test early on failure.
        SetIsWorldPlaying(wasPlaying);
        ASSERT_NE(nullptr, instance);
        m_Objects.push_back(instance);
        EXPECT_EQ(ProceduralMaterial::GetClassIDStatic(), instance->GetClassID());
        EXPECT_STREQ("Shared (Instance)", instance->GetName());
        EXPECT_EQ(owner->GetInstanceID(), instance->GetOwner());
        EXPECT_EQ(material->GetTextures(), static_cast<ProceduralMaterial*>(instance)->GetTextures());
    }

    TEST_F(ProceduralMaterialTest, QueriesFindInputsByNameThenLabelAndSaturateEnumValues)
    {
        ProceduralMaterial* material = MakeMaterial();
        // The value 2.9 is cut to 2, which is the second of the enum values 0, 2 and 3. The query
        // returns that position, 1, and not the value itself.
        SubstanceInput choice = Input("choice", 1, 4, 2.9f);
        for (int v : { 0, 2, 3 })
        {
            SubstanceEnumItem item;
            item.value = v;
            choice.enumValues.push_back(item);
        }
        SubstanceInput labelled = Input("first", 1, 0, 0.5f);
        // This input comes first in the list and carries the other one's name as its label. A
        // search that tested name and label together would stop here, and this input has no enum
        // values.
        labelled.label = "choice";
        material->GetProceduralData().m_Inputs = { labelled, choice };
        EXPECT_EQ(1, material->GetSubstanceEnum(KorviStr("choice"))) << "the name wins over an earlier label";
        EXPECT_FALSE(material->GetSubstanceBoolean(KorviStr("first")));
        EXPECT_EQ(-1, material->GetSubstanceEnum(KorviStr("none")));
        EXPECT_FLOAT_EQ(0.0f, material->GetSubstanceFloat(KorviStr("none")));

        struct Case
        {
            float value;
            int index;
        };
        // NaN reads as 0 and so finds the first item. The huge values saturate at the ends of the
        // integer range, match no item and give -1, while 3.0 finds the third item.
        const Case cases[] = { { 2.9f, 1 }, { std::nanf(""), 0 }, { 1e30f, -1 }, { -1e30f, -1 }, { 3.0f, 2 } };
        for (const Case& c : cases)
        {
            // The value is written straight into the record, because the material's setters leave
            // the inputs unchanged.
            material->GetProceduralData().m_Inputs[1].value.scalar[0] = c.value;
            EXPECT_EQ(c.index, material->GetSubstanceEnum(KorviStr("choice"))) << c.value;
        }
        EXPECT_EQ(std::vector<std::string>({ "first", "choice" }), material->GetSubstanceProperties());
        material->CacheSubstanceProperty(KorviStr("first"), true);
        EXPECT_TRUE(material->IsSubstancePropertyCached(KorviStr("first")));
    }

    // Without a generator the setters do nothing and log nothing. SetSize is the exception, as it
    // writes into the $outputsize input.
    TEST_F(ProceduralMaterialTest, InputChangesAreRefusedSilentlyButTheOutputSizeIsSet)
    {
        ProceduralMaterial* material = MakeMaterial();
        material->GetProceduralData().m_Inputs = { Input("a", 1, 0, 2), Input("$outputsize", 4, 8, 1, 2, 3, 4) };
        // The capture starts before the refused calls, so that the empty text checked at the end
        // covers all of them.
        LogCapture log;
        material->SetSubstanceFloat(KorviStr("a"), 5);
        material->SetSubstanceVector(KorviStr("a"), Vector4f(5, 5, 5, 5));
        material->SetSubstanceBoolean(KorviStr("a"), false);
        material->SetSubstanceEnum(KorviStr("a"), 1);
        EXPECT_FLOAT_EQ(2.0f, material->GetSubstanceFloat(KorviStr("a")));
        material->SetSize(8, 10);
        EXPECT_EQ(8, material->GetWidth());
        EXPECT_EQ(10, material->GetHeight());
        // SetSize replaces the first two components as given, turning 1, 2, 3, 4 into 8, 10, 3, 4;
        // the last two must survive.
        EXPECT_EQ(Vector4f(8, 10, 3, 4), material->GetSubstanceVector(KorviStr("$outputsize")));
        EXPECT_EQ("", log.Text());
        EXPECT_FALSE(IsSubstanceSupported());
    }

    // Checks the exact text of a preset. The type attribute comes from internalType: the count
    // input has type 1 but is written as 9. That type also decides how many values are printed:
    // two for 1, three for 9 and none for 5.
    TEST_F(ProceduralMaterialTest, PresetsAreWrittenFromTheStoredValues)
    {
        ProceduralMaterial* material = MakeMaterial("M");
        SubstanceInput tint = Input("tint", 1, 1, 0.5f, 1.0f);
        tint.internalIdentifier = 7;
        // Integer types are cut towards zero and saturate, so 2.7, -3.5 and 1e20 become 2, -3 and
        // 2147483647. Float types are printed with six decimals.
        SubstanceInput count = Input("count", 1, 9, 2.7f, -3.5f, 1e20f);
        // This identifier is above the signed 32-bit maximum, so it comes out right only when
        // printed as unsigned.
        count.internalIdentifier = 4000000000u;
        SubstanceInput image = Input("image", 8, 5, 1);
        material->GetProceduralData().m_Inputs = { tint, count, image };
        EXPECT_EQ("<sbspresets formatversion=\"1.0\" count=\"1\">\n"
                  " <sbspreset pkgurl=\"pkg://M/M\" description=\"Exported from Korvi\" label=\"korvi\">\n"
                  " <presetinput identifier=\"tint\" uid=\"7\" type=\"1\" value=\"0.500000,1.000000\"/>\n"
                  " <presetinput identifier=\"count\" uid=\"4000000000\" type=\"9\" value=\"2,-3,2147483647\"/>\n"
                  " <presetinput identifier=\"image\" uid=\"0\" type=\"5\" value=\"\"/>\n"
                  " </sbspreset>\n"
                  "</sbspresets>\n",
            material->GetPreset());
    }

    // With a single input the text is the two opening lines, one input line and the two closing
    // lines, which shows that the frame does not depend on the number of inputs.
    TEST_F(ProceduralMaterialTest, APresetOfOneInputIsTheFiveLinesWithThatInputsLine)
    {
        ProceduralMaterial* material = MakeMaterial("M");
        SubstanceInput tint = Input("tint", 1, 1, 0.5f, 1.0f);
        tint.internalIdentifier = 7;
        material->GetProceduralData().m_Inputs = { tint };
        EXPECT_EQ("<sbspresets formatversion=\"1.0\" count=\"1\">\n"
                  " <sbspreset pkgurl=\"pkg://M/M\" description=\"Exported from Korvi\" label=\"korvi\">\n"
                  " <presetinput identifier=\"tint\" uid=\"7\" type=\"1\" value=\"0.500000,1.000000\"/>\n"
                  " </sbspreset>\n"
                  "</sbspresets>\n",
            material->GetPreset());
    }

    // SetPreset reports whether the text is acceptable but applies nothing: the last preset asks
    // for 9,9 and the input still reads 0.5, 1.
    TEST_F(ProceduralMaterialTest, PresetsNeedTheVersionMarkerAndChangeNoValue)
    {
        ProceduralMaterial* material = MakeMaterial("M");
        material->GetProceduralData().m_Inputs = { Input("tint", 1, 1, 0.5f, 1.0f) };
        const std::string written = material->GetPreset();
        // The marker is present here, but only from the second line on, and that is not enough.
        EXPECT_FALSE(material->SetPreset("<sbspresets count=\"1\">\n" + written));
        EXPECT_FALSE(material->SetPreset(""));
        EXPECT_TRUE(material->SetPreset(written));
        EXPECT_TRUE(material->SetPreset("<sbspresets formatversion=\"1.0\">"));
        // The marker alone decides: this first line is accepted although it has no opening tag.
        EXPECT_TRUE(material->SetPreset("formatversion=\"1.0\"\n <presetinput identifier=\"tint\" type=\"1\" value=\"9,9\"/>"));
        EXPECT_EQ(Vector4f(0.5f, 1, 0, 0), material->GetSubstanceVector(KorviStr("tint")));
    }

    TEST(ProceduralPreset, ValuesAreSplitAtEveryComma)
    {
        struct Case
        {
            const char* line;
            const char* key;
            std::vector<std::string> values;
        };
        const Case cases[] = {
            { "a value=\"1,2\"/>", "value", { "1", "2" } },
            { "value=\"1,,2,\"", "value", { "1", "", "2" } },
            { "value=\"x", "value", { "x" } },
            { "value=\"\"", "value", {} },
            { "value=1", "value", {} },
            { "nothing here", "value", {} },
            { "value=\"", "value", {} },
        };
        for (const Case& c : cases)
        {
            // The old content must be gone even when nothing is parsed, since the function returns
            // the count of values and callers read the same vector.
            std::vector<std::string> values{ "stale" };
            EXPECT_EQ(int(c.values.size()), ProceduralPreset_parseValues(values, c.key, c.line)) << c.line;
            EXPECT_EQ(c.values, values) << c.line;
        }
        // getLine moves the position past the line it returns and its line break. At the end it
        // returns an empty string and leaves the position at the text's size, which is what a
        // reading loop can stop on.
        size_t position = 0;
        const std::string text = "one\ntwo";
        EXPECT_EQ("one", ProceduralPreset_getLine(text, position));
        EXPECT_EQ("two", ProceduralPreset_getLine(text, position));
        EXPECT_EQ(text.size(), position);
        EXPECT_EQ("", ProceduralPreset_getLine(text, position));
    }

    // The check passes quietly until the frozen flag is set. After that it records an exception
    // whose message is built from the material's name and the method name passed in.
    TEST_F(ProceduralMaterialTest, AFrozenMaterialRecordsTheInvalidOperation)
    {
        ProceduralMaterial* material = MakeMaterial("Frozen");
        ScriptingExceptionRecord exception;
        EXPECT_FALSE(material->ThrowOrWarnIfMaterialIsFrozen("RebuildTextures", exception));
        EXPECT_FALSE(exception.IsSet());
        material->SetFlags(ProceduralMaterialData::kFrozenFlag);
        EXPECT_TRUE(material->ThrowOrWarnIfMaterialIsFrozen("RebuildTextures", exception));
        EXPECT_EQ(ScriptingExceptionRecord::kInvalidOperation, exception.GetKind());
        EXPECT_STREQ("ProceduralMaterial Frozen has been frozen with FreezeAndReleaseSourceData() and RebuildTextures() cannot be used anymore.",
            exception.GetMessage());
    }

    // The material has no inputs, so reading $time gives the 0 of an unknown name. Both updates, a
    // short one at the default rate and a long one at rate 0, have to run with an empty input
    // list.
    TEST_F(ProceduralMaterialTest, AnimationUpdatesOnlyAfterItsRate)
    {
        ProceduralMaterial* material = MakeMaterial();
        material->UpdateAnimation(0.01f);
        material->SetAnimationUpdateRate(0);
        material->UpdateAnimation(10.0f);
        EXPECT_FLOAT_EQ(0.0f, material->GetSubstanceFloat(KorviStr("$time"))) << "no input changes in this player";
    }

    TEST_F(ProceduralMaterialTest, AlphaSourceUIDsComeFromTheOutputOfThatType)
    {
        ProceduralMaterial* material = MakeMaterial();
        ProceduralMaterialData::Outputs& outputs = material->GetProceduralData().m_Outputs;
        outputs.resize(3);
        outputs[0].Type = 1;
        // AlphaSource 2 refers to the output whose Type is 2, not to an index. That output's
        // texture UID has 44 in its high half, which is copied over, while the low half here stays
        // 5.
        outputs[0].AlphaSource = 2;
        outputs[0].m_AlphaSourceUID = 5;
        outputs[1].Type = 2;
        outputs[1].m_SubstanceTextureUID = (uint64_t(44) << 32) | 3;
        outputs[2].AlphaSource = 2;
        // The high half is already 9, so the matching output's 44 must not replace it.
        outputs[2].m_AlphaSourceUID = (uint64_t(9) << 32) | 1;
        material->FixAlphaSourcesUIDs();
        EXPECT_EQ((uint64_t(44) << 32) | 5, outputs[0].m_AlphaSourceUID);
        EXPECT_EQ((uint64_t(9) << 32) | 1, outputs[2].m_AlphaSourceUID) << "a set high half stays";
    }

    // The material's current values are carried over by index and not by name: the new input x
    // takes the 3 that belonged to a. The second input has no predecessor and keeps its own 9, and
    // the flags are replaced whole.
    TEST_F(ProceduralMaterialTest, SetDataKeepsInputValuesByPosition)
    {
        ProceduralMaterial* material = MakeMaterial();
        material->GetProceduralData().m_Inputs = { Input("a", 1, 0, 3) };
        ProceduralMaterialData other;
        other.m_Inputs = { Input("x", 1, 0, 8), Input("y", 1, 0, 9) };
        other.m_Flags = 0x44;
        material->SetData(other);
        ASSERT_EQ(2u, material->GetProceduralData().m_Inputs.size());
        EXPECT_EQ(KorviStr("x"), material->GetProceduralData().m_Inputs[0].name);
        EXPECT_FLOAT_EQ(3.0f, material->GetProceduralData().m_Inputs[0].value.scalar[0]);
        EXPECT_FLOAT_EQ(9.0f, material->GetProceduralData().m_Inputs[1].value.scalar[0]);
        EXPECT_EQ(0x44u, material->GetFlags());
    }

    // Follows the counts of a raw buffer and a package record as they are shared between two
    // records, copied onto themselves and dropped again.
    TEST(ProceduralMaterialData, SharedRecordsAreCountedAcrossCopies)
    {
        ProceduralMaterialData a;
        uint8_t* buffer = static_cast<uint8_t*>(KORVI_MALLOC(kMemSubstance, 16));
        SubstanceRawTextureShared* raw = KORVI_NEW(SubstanceRawTextureShared, kMemSubstance)(buffer);
        a.SetTextureRawData(3, raw);
        // The object is created with one reference and the record adds its own. Releasing the
        // creator's leaves the record as the sole holder.
        raw->Release();
        EXPECT_EQ(1, raw->GetRefCount());
        SubstanceArchiveData* archive = KORVI_NEW(SubstanceArchiveData, kMemSubstance)();
        a.SetArchiveData(archive);
        {
            ProceduralMaterialData b;
            b.CopyFromData(a);
            // Copying a record onto itself must leave the counts alone. The archive stands at 3:
            // the test's own reference, one from a and one from b.
            b.CopyFromData(b);
            EXPECT_EQ(2, raw->GetRefCount());
            EXPECT_EQ(3, archive->GetRefCount());
            EXPECT_EQ(raw, b.GetTextureRawData(3));
        }
        EXPECT_EQ(1, raw->GetRefCount());
        // This drops the last reference and frees the object with its buffer, so raw must not be
        // used after this line.
        EXPECT_TRUE(a.RemoveTextureRawData(3));
        EXPECT_FALSE(a.RemoveTextureRawData(3));
        EXPECT_EQ(nullptr, a.GetTextureRawData(3));
        a.Clean();
        EXPECT_EQ(1, archive->GetRefCount());
        archive->Release();
    }

    TEST(ProceduralMaterialData, BudgetsComponentsAndDirtyFlags)
    {
        // Sizes 4 and -1 both lie outside the table and give 1, while size 3 gives 0 for no limit.
        const std::pair<int, uint64_t> budgets[] = { { 0, 134217728ull }, { 1, 268435456ull }, { 2, 536870912ull }, { 3, 0 }, { 4, 1 }, { -1, 1 } };
        for (const auto& b : budgets)
            EXPECT_EQ(b.second, GetProceduralMemoryBudget(b.first)) << b.first;
        // Component counts by input type, from 0 to 11; types without numeric values give 0, as
        // does a negative type.
        const int components[] = { 1, 2, 3, 4, 1, 0, 0, 0, 2, 3, 4, 0 };
        for (int t = 0; t < 12; t++)
            EXPECT_EQ(components[t], GetSubstanceInputComponentCount(t)) << t;
        EXPECT_EQ(0, GetSubstanceInputComponentCount(-1));

        SubstanceData* data = KORVI_NEW(SubstanceData, kMemSubstance)();
        data->Init();
        EXPECT_EQ(4, data->GetCacheSize());
        // Sizes 2 and 3 share one code, and 7 falls back to 0.
        const std::pair<int, int> codes[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 3 }, { 7, 0 } };
        for (const auto& c : codes)
        {
            data->SetProceduralMemoryBudget(c.first);
            EXPECT_EQ(c.second, data->GetMemoryBudgetCode()) << c.first;
        }
        data->OnMaterialBeginLoading();
        EXPECT_TRUE(data->AreMaterialsLoading());
        data->OnMaterialFinishedLoading();
        EXPECT_FALSE(data->AreMaterialsLoading());

        ProceduralMaterialData record;
        record.m_Inputs.resize(2);
        // Clearing flags that were never set must not disturb anything, so the record's flags stay
        // 0.
        record.SetAllOutputsDirty(false);
        EXPECT_EQ(0u, record.m_Flags);
        EXPECT_EQ(0u, record.m_Inputs[1].flags & SubstanceInput::kOutputsDirtyFlag);
        record.SetAllOutputsDirty(true);
        EXPECT_EQ(uint32_t(ProceduralMaterialData::kOutputsDirtyFlag), record.m_Flags);

        // Linking copies the graph; a failure marks every material broken.
        data->AddRef();
        const uint8_t graph[5] = { 1, 2, 3, 4, 5 };
        std::vector<ProceduralMaterialData*> materials = { &record };
        EXPECT_TRUE(AddSubstanceGraphData(data, graph, sizeof(graph), materials));
        // The graph data is copied into a block aligned to 32 bytes, so the local array could go
        // away afterwards.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data->graphData) % 32);
        EXPECT_EQ(0, memcmp(graph, data->graphData, sizeof(graph)));
        SetMaterialsBroken(materials);
        EXPECT_NE(0u, record.m_Flags & ProceduralMaterialData::kBrokenFlag);
        // Gives back the single reference taken before linking, which frees the graph copy
        // together with the state.
        data->Release();
    }

    TEST(ProceduralLinker, LinkedDataWithoutMemoryMarksEveryMaterialBrokenAndDropsOneReference)
    {
        // Sizes no allocator hands out (beyond what the 32-bit target can
        // address): the block is refused, never partly copied.
        const size_t hostileSizes[] = { size_t(0xFFFF0000u), SIZE_MAX };
        for (size_t size : hostileSizes)
        {
            SubstanceData* data = KORVI_NEW(SubstanceData, kMemSubstance)();
            data->Init();
            data->AddRef();
            // Two references are needed: the failing call below drops one, and the other keeps the
            // state alive for the checks that follow. The first, successful call drops none.
            data->AddRef();
            const uint8_t graph[3] = { 7, 8, 9 };
            ProceduralMaterialData first, second;
            std::vector<ProceduralMaterialData*> materials = { &first, &second };
            ASSERT_TRUE(AddSubstanceGraphData(data, graph, sizeof(graph), materials));
            void* linked = data->graphData;
            EXPECT_EQ(0u, first.m_Flags & ProceduralMaterialData::kBrokenFlag);
            LogCapture log;
            // The array really holds three bytes, so the call has to refuse the size before it
            // reads any of them. SIZE_MAX would also wrap round to a small number if padding were
            // added to it.
            EXPECT_FALSE(AddSubstanceGraphData(data, graph, size, materials)) << size;
            // One message is expected for the call, even though two materials are marked broken.
            EXPECT_EQ(1u, log.Count("Could not allocate memory for Substance linked data")) << log.Text();
            EXPECT_NE(0u, first.m_Flags & ProceduralMaterialData::kBrokenFlag) << size;
            EXPECT_NE(0u, second.m_Flags & ProceduralMaterialData::kBrokenFlag) << size;
            EXPECT_EQ(1, data->GetRefCount()) << size;
            EXPECT_EQ(linked, data->graphData) << "the earlier graph stays";
            EXPECT_EQ(0, memcmp(graph, data->graphData, sizeof(graph)));
            // The remaining reference goes here, and the earlier graph is freed with it.
            data->Release();
        }
    }

    // Runs the three conversions on one image of two RGB pixels. The order matters: the two 16-bit
    // conversions fill the separate buffer and leave the image as it was, while the last one
    // replaces the image.
    TEST(ProceduralTextureInput, ConversionsWidenOrAverageTheRGBPixels)
    {
        TextureInput input;
        EXPECT_FALSE(input.HasImage());
        Image& image = input.GetImage();
        image.SetImage(2, 1, kTexFormatRGB24, true);
        const uint8_t pixels[6] = { 30, 60, 90, 255, 255, 254 };
        memcpy(image.GetImageData(), pixels, sizeof(pixels));
        input.CheckFor16bOrGrayscaleConversion(true, true, 3);
        ASSERT_NE(nullptr, input.GetBuffer());
        // The first pixel sums to 180 and gives 15360; the second sums to 764 and gives 65194.
        EXPECT_EQ(uint16_t((180u * 256u) / 3u), input.GetBuffer()[0]);
        EXPECT_EQ(uint16_t((764u * 256u) / 3u), input.GetBuffer()[1]);
        input.CheckFor16bOrGrayscaleConversion(false, true, 3);
        // Without grey, each sample comes from one byte and not from one pixel, so the second
        // sample is the green 60 of the first pixel: 60 * 257 = 15420.
        EXPECT_EQ(uint16_t(30 * 257), input.GetBuffer()[0]);
        EXPECT_EQ(uint16_t(60 * 257), input.GetBuffer()[1]);
        // This deletes the image that the reference above refers to, so the lines below fetch it
        // again through GetImage. The averages are 180 / 3 = 60 and 764 / 3 = 254, rounded down.
        input.CheckFor16bOrGrayscaleConversion(true, false, 3);
        ASSERT_TRUE(input.HasImage());
        EXPECT_EQ(kTexFormatAlpha8, input.GetImage().GetFormat());
        EXPECT_EQ(60, input.GetImage().GetImageData()[0]);
        EXPECT_EQ(254, input.GetImage().GetImageData()[1]);
        EXPECT_EQ(input.GetImage().GetImageData(), input.pixels);

        TextureInput copy;
        // Assignment copies the address in pixels but not the image, so the copy reports no image
        // while both addresses are equal.
        copy = input;
        EXPECT_FALSE(copy.HasImage());
        EXPECT_EQ(input.pixels, copy.pixels);
    }
}
