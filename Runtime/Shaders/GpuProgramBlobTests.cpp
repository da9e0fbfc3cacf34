// The GPU program record reader, fed by the build writer's record writer:
// a full record and what it fills, records cut at every byte, strings and
// padding, texture extra words, skipped kinds and refused bindings; the
// shared pass context and texture environments.
#include <gtest/gtest.h>
#include <memory>
#include "Runtime/Shaders/GpuProgramBlob.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Tools/BuildWriter/GpuProgramBlobWriter.h"

using Prismel::ParserSubProgram;

namespace
{
    // Every list in this record has entries, so the tests that cut or damage it reach each kind of
    // item.
    GpuProgramRecord FullRecord()
    {
        GpuProgramRecord r;
        r.programType = 5;
        // BLOB_A appears twice on purpose: three stored names must give two enabled keywords.
        r.keywords = { "BLOB_A", "BLOB_B", "BLOB_A" };
        // Thirteen characters, so three bytes of padding follow the code.
        r.code = "void main(){}";
        // Names source 3 alone, while the bindings use 0 and 3. The expected mask of both bits
        // shows that the reader merges the two.
        r.sourceChannelMask = 1u << 3;
        r.bindings = { { 0, 0 }, { 3, 3 } };
        GpuProgramRecord::ParamBlock loose;
        loose.name = "$Globals";
        // This size must leave no trace, because the first block makes no constant buffer.
        loose.size = 99;
        GpuProgramRecord::Param color;
        color.name = "_Color";
        color.index = 2;
        color.columns = 4;
        GpuProgramRecord::Param mvp;
        mvp.name = "korvi_MVP";
        mvp.isMatrix = true;
        mvp.rows = 4;
        mvp.index = 7;
        loose.params = { color, mvp };
        GpuProgramRecord::ParamBlock cb;
        cb.name = "KorviPerDraw";
        cb.size = 64;
        // The same matrix sits in both blocks, so the test can tell a loose parameter from one
        // inside the buffer.
        cb.params = { mvp };
        r.blocks = { loose, cb };
        // Each entry is name, kind, index and extra word. Kind 7 is one the reader does not know
        // and has to step over.
        r.resources = { { "_MainTex", 0, 1, GpuProgramRecord::TextureExtra(2, -1) },
                        { "_Cube", 0, 2, GpuProgramRecord::TextureExtra(2, 3) },
                        { "KorviPerDraw", 1, 4, 0 },
                        { "_Later", 7, 9, 9 },
                        { "_Data", 2, 5, 0 } };
        return r;
    }

    // Takes ownership of the result; a refused record comes back as an empty pointer.
    std::unique_ptr<ParserSubProgram> Load(const std::vector<uint8_t>& bytes)
    {
        return std::unique_ptr<ParserSubProgram>(LoadGpuProgramFromData(bytes.data(), bytes.data() + bytes.size()));
    }
}

TEST(GraphicsShaderBlob, AFullRecordFillsTheSubProgram)
{
    const std::vector<uint8_t> bytes = WriteGpuProgramRecord(FullRecord());
    std::unique_ptr<ParserSubProgram> sub = Load(bytes);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->gpuProgramType, 5);
    EXPECT_EQ(GetGpuProgramTypeFromData(bytes.data(), bytes.data() + bytes.size()), 5);
    // The repeated keyword sets its one bit.
    EXPECT_EQ(sub->keywords.CountEnabled(), 2);
    EXPECT_TRUE(sub->keywords.IsEnabled(keywords::Create("BLOB_A")));
    EXPECT_EQ(std::string(sub->code.begin(), sub->code.end()), "void main(){}");
    EXPECT_EQ(sub->channels.sources[3], 3);
    // Bits 0 and 3, one for each target in the two bindings.
    EXPECT_EQ(sub->channels.targetMask, (1u << 0) | (1u << 3));
    EXPECT_EQ(sub->channels.sourceMask, (1u << 0) | (1u << 3));
    // Block 0's parameters are loose; block 1 is a constant buffer.
    ASSERT_EQ(sub->vectorParams.size(), 1u);
    EXPECT_EQ(sub->vectorParams[0].name, "_Color");
    EXPECT_EQ(sub->vectorParams[0].index, 2);
    EXPECT_EQ(sub->vectorParams[0].dim, 4);
    // One, not two: the second copy of the matrix went into the constant buffer.
    ASSERT_EQ(sub->matrixParams.size(), 1u);
    EXPECT_EQ(sub->matrixParams[0].dim, 4);
    ASSERT_EQ(sub->constBuffers.size(), 1u);
    EXPECT_EQ(sub->constBuffers[0].name, "KorviPerDraw");
    EXPECT_EQ(sub->constBuffers[0].size, 64);
    EXPECT_EQ(sub->constBuffers[0].matrixParams.size(), 1u);
    // Texture extra words; the unknown kind is skipped.
    ASSERT_EQ(sub->textureParams.size(), 2u);
    EXPECT_EQ(sub->textureParams[0].dim, 2);
    // Written as slot -1, stored as all ones in 24 bits, and read back as -1.
    EXPECT_EQ(sub->textureParams[0].samplerIndex, -1);
    EXPECT_EQ(sub->textureParams[1].dim, 2);
    EXPECT_EQ(sub->textureParams[1].samplerIndex, 3);
    ASSERT_EQ(sub->cbBindings.size(), 1u);
    // The binding's own index, 4, which is separate from the buffer's size and parameters checked
    // above.
    EXPECT_EQ(sub->cbBindings[0].index, 4);
    ASSERT_EQ(sub->bufferParams.size(), 1u);
    EXPECT_EQ(sub->bufferParams[0].name, "_Data");
}

// Shader builds read record after record into one sub-program: nothing of
// a fuller record may stay behind in the next one.
TEST(GraphicsShaderBlob, ARecordReadIntoAReusedSubProgramKeepsNothingOfThePreviousOne)
{
    // Has no bindings, blocks or resources, so whatever the reused sub-program shows of them could
    // come from the fuller record alone.
    GpuProgramRecord small;
    small.programType = 7;
    small.keywords = { "BLOB_C" };
    small.code = "x";
    const std::vector<uint8_t> full = WriteGpuProgramRecord(FullRecord());
    const std::vector<uint8_t> smallBytes = WriteGpuProgramRecord(small);
    // The reference: the same bytes read into a new sub-program.
    std::unique_ptr<ParserSubProgram> fresh = Load(smallBytes);
    ASSERT_NE(fresh, nullptr);

    ParserSubProgram reused;
    ASSERT_TRUE(LoadGpuProgramFromData(full.data(), full.data() + full.size(), reused));
    // The record does not store this field, so finding -1 after the next load shows that the
    // sub-program was reset.
    reused.gpuProgramIndex = 3;
    ASSERT_TRUE(LoadGpuProgramFromData(smallBytes.data(), smallBytes.data() + smallBytes.size(), reused));
    EXPECT_EQ(reused.gpuProgramType, fresh->gpuProgramType);
    EXPECT_EQ(std::string(reused.code.begin(), reused.code.end()), "x");
    EXPECT_EQ(reused.gpuProgramIndex, -1);
    EXPECT_TRUE(reused.keywords == fresh->keywords);
    EXPECT_EQ(reused.channels.targetMask, fresh->channels.targetMask);
    EXPECT_EQ(reused.channels.sourceMask, fresh->channels.sourceMask);
    // Compares all channels, since a source left over from the full record could sit in any of
    // them.
    for (int i = 0; i < Prismel::kVertexCompCount; i++)
        EXPECT_EQ(reused.channels.sources[i], fresh->channels.sources[i]) << "channel " << i;
    EXPECT_TRUE(reused.vectorParams.empty());
    EXPECT_TRUE(reused.matrixParams.empty());
    EXPECT_TRUE(reused.textureParams.empty());
    EXPECT_TRUE(reused.constBuffers.empty());
    EXPECT_TRUE(reused.cbBindings.empty());
    EXPECT_TRUE(reused.bufferParams.empty());
}

// The loose block is dropped into the sub-program itself, so a record with that block alone has
// parameters but no buffer.
TEST(GraphicsShaderBlob, OneParameterBlockMakesNoConstantBuffer)
{
    GpuProgramRecord r = FullRecord();
    r.blocks.resize(1);
    std::unique_ptr<ParserSubProgram> sub = Load(WriteGpuProgramRecord(r));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->constBuffers.empty());
    EXPECT_EQ(sub->vectorParams.size(), 1u);
}

TEST(GraphicsShaderBlob, ARecordCutAnywhereIsRefused)
{
    const std::vector<uint8_t> bytes = WriteGpuProgramRecord(FullRecord());
    // Every shorter length ends inside some item (padding included).
    for (size_t n = 0; n < bytes.size(); n++)
    {
        // Starts at an empty range and ends one byte short of the full record, where the last
        // resource's extra word is cut.
        std::unique_ptr<ParserSubProgram> sub(LoadGpuProgramFromData(bytes.data(), bytes.data() + n));
        EXPECT_EQ(sub, nullptr) << "cut at " << n;
    }
    // Bytes after the last resource binding are ignored.
    std::vector<uint8_t> longer = bytes;
    // Six bytes, not a whole number of words, so the tail could not be read as valid words either.
    longer.insert(longer.end(), 6, 0xAB);
    EXPECT_NE(Load(longer), nullptr);
}

TEST(GraphicsShaderBlob, StringsTakeTheirLengthWordAndPaddedBytes)
{
    struct Case { const char* keyword; size_t bytes; };
    // The length word takes 4 bytes and the text is padded to a multiple of 4: "ABCDE" takes 4 + 8
    // = 12, "ABCD" takes 4 + 4 = 8, and the empty string just its length word.
    const Case cases[] = { { "", 4 }, { "ABCDE", 12 }, { "ABCD", 8 } };
    GpuProgramRecord none;
    // Size of a record without keywords; the difference from it is what one keyword adds.
    const size_t base = WriteGpuProgramRecord(none).size();
    for (const Case& c : cases)
    {
        GpuProgramRecord r;
        r.keywords = { c.keyword };
        const std::vector<uint8_t> bytes = WriteGpuProgramRecord(r);
        EXPECT_EQ(bytes.size() - base, c.bytes) << c.keyword;
        EXPECT_NE(Load(bytes), nullptr) << c.keyword;
    }
}

TEST(GraphicsShaderBlob, AWrongStampGivesNullAndTypeZero)
{
    GpuProgramRecord r = FullRecord();
    // One more than the expected stamp, with the rest of the record intact, so the stamp alone
    // causes the refusal.
    r.stamp = 201510241u;
    const std::vector<uint8_t> bytes = WriteGpuProgramRecord(r);
    EXPECT_EQ(Load(bytes), nullptr);
    EXPECT_EQ(GetGpuProgramTypeFromData(bytes.data(), bytes.data() + bytes.size()), 0);
    EXPECT_EQ(GetGpuProgramTypeFromData(bytes.data(), bytes.data() + 6), 0);
}

TEST(GraphicsShaderBlob, BindingsOutsideTheirRangesAreRefused)
{
    struct Case { int32_t source, target; bool loads; };
    // Source 31 and target 27 are the highest accepted values, 32 and 28 the first refused. On the
    // low side -1 passes and -2 does not.
    const Case cases[] = {
        { -1, -1, true }, { 31, 27, true }, { 0, 28, false }, { 32, 0, false }, { -2, 0, false }, { 0, -2, false },
        { 0, 0x7FFFFFFF, false },
    };
    for (const Case& c : cases)
    {
        GpuProgramRecord r;
        r.bindings = { { c.source, c.target } };
        EXPECT_EQ(Load(WriteGpuProgramRecord(r)) != nullptr, c.loads) << c.source << " to " << c.target;
    }
    struct Dim { int dimension; bool loads; };
    // Tests both edges of the accepted range, 2 and 6, and their neighbours 1 and 7.
    const Dim dims[] = { { 1, false }, { 2, true }, { 6, true }, { 7, false }, { 0, false } };
    for (const Dim& d : dims)
    {
        GpuProgramRecord r;
        r.resources = { { "_T", 0, 0, GpuProgramRecord::TextureExtra(d.dimension, 0) } };
        EXPECT_EQ(Load(WriteGpuProgramRecord(r)) != nullptr, d.loads) << d.dimension;
    }
}

TEST(GraphicsShaderBlob, HugeCountsEndTheRecordInsteadOfReadingOn)
{
    // The keyword count word sits at byte 20 and the code length after it.
    std::vector<uint8_t> bytes = WriteGpuProgramRecord(FullRecord());
    std::vector<uint8_t> damaged = bytes;
    // Five words come before the count: the stamp, the type and three skipped ones. The reader
    // takes the three real keywords and then treats the following bytes as more strings until a
    // read runs past the end.
    ASSERT_TRUE(SetBlobWord(damaged, 20, 0xFFFFFFFFu));
    EXPECT_EQ(Load(damaged), nullptr);
    damaged = bytes;
    // Rounding this length up to a multiple of 4 gives 0x100000000, which 32-bit arithmetic would
    // turn into 0.
    ASSERT_TRUE(SetBlobWord(damaged, 24, 0xFFFFFFFDu));   // the first keyword's length
    EXPECT_EQ(Load(damaged), nullptr);
}

TEST(GraphicsShaderPassContext, AFreshContextAndItsIndependentCopy)
{
    ShaderPassContext a;
    EXPECT_TRUE(a.keywords.IsEmpty());
    EXPECT_TRUE(a.stencilEnabled);
    EXPECT_FALSE(a.jobifiedRendering);
    a.word = 7;
    // Set by raw index, which is enough here because the test compares the copy and never needs a
    // keyword's name.
    a.keywords.Enable(3);
    a.stencilEnabled = false;
    a.properties.SetFloat(Prismel::FastPropertyName("_PassCtxValue"), 2.0f);
    ShaderPassContext b;
    b.CopyFrom(a);
    EXPECT_EQ(b.word, 7u);
    EXPECT_TRUE(b.keywords.IsEnabled(3));
    EXPECT_FALSE(b.stencilEnabled);
    // Writes the same property in the copy; the original must still hold 2.0 afterwards, so the
    // two cannot share storage.
    b.properties.SetFloat(Prismel::FastPropertyName("_PassCtxValue"), 5.0f);
    const int index = a.properties.FindPropertyOffset(Prismel::FastPropertyName("_PassCtxValue"), ShaderPropertySheet::kPropertyFloat);
    // Stops the test when the property is missing, before the negative offset is used to read a
    // value.
    ASSERT_GE(index, 0);
    EXPECT_EQ(a.properties.GetValueAt<float>(index), 2.0f);
}

TEST(GraphicsShaderPassContext, TheSharedContextLivesBetweenInitializeAndCleanup)
{
    // Kept just to learn whether a shared context existed; it is compared with null and not
    // followed after the cleanup.
    ShaderPassContext* before = g_SharedPassContext;
    ShaderPassContextCleanup();
    EXPECT_EQ(g_SharedPassContext, nullptr);
    ShaderPassContextInitialize();
    ASSERT_NE(g_SharedPassContext, nullptr);
    EXPECT_TRUE(g_SharedPassContext->stencilEnabled);
    // Leaves the process as it was found: with no context before, the new one is removed,
    // otherwise it stays for later tests.
    if (before == nullptr)
        ShaderPassContextCleanup();
}

TEST(GraphicsTexEnv, ADeclaredPropertyAndItsBindingRecord)
{
    Prismel::ParserTextureProperty declared;
    declared.defaultTextureName = "white";
    // The dimension picks the fallback texture, so the expected default below is the one for 4.
    declared.dimension = 4;
    const Prismel::TexEnv env(declared);
    EXPECT_EQ(env.declaredDim, 4);
    EXPECT_STREQ(env.defaultName.GetName(), "white");
    GfxTextureParam out;
    // No texture has been set yet, so the record must carry the built-in default, with both slot
    // numbers passed through.
    env.PrepareData(3, 5, &out);
    EXPECT_EQ(out.gpuIndex, 3);
    EXPECT_EQ(out.samplerIndex, 5);
    EXPECT_EQ(out.textureID, builtintex::GetDefaultTexture(4));
    Prismel::TexEnv bound(declared);
    TextureID id;
    // An arbitrary value; the test checks that this same ID comes back.
    id.m_ID = 42;
    bound.SetTextureInfo(id, 4, Prismel::FastPropertyName("_Cube"));
    // With a texture set, its ID takes the place of the default.
    bound.PrepareData(0, 0, &out);
    EXPECT_EQ(out.textureID, id);
}
