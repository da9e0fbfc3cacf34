// Program parameter records: grouping and the size estimate, the prepared
// buffer's layout from property sheets, and the texture section's binding.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    // Reads plain values one after another from a prepared buffer. It does no bounds checks; tests
    // compare its final position with the buffer's size to show that no bytes were left over.
    struct Reader
    {
        const dynamic_array<uint8_t>& data;
        size_t at = 0;
        template<typename T> T Next()
        {
            T v;
            memcpy(&v, &data[at], sizeof(T));
            at += sizeof(T);
            return v;
        }
    };

    struct ParamsTest : public ::testing::Test
    {
        // The tests use korvi_ names that must resolve as built-ins, so the name table has to be
        // filled before any parameter is added.
        void SetUp() override { InitializeBuiltinShaderParamNames(); }
    };
}

// The expected 176 is 4 for the section end, 8 for each of the two floats, 4 + 16 * 4 = 68 for the
// vector array, 4 + 64 = 68 for the matrix, 12 for the texture and 8 for the texture count and the
// final -1. The array size 0 of the first float counts as one element.
TEST_F(ParamsTest, TheSizeEstimateCountsHeadersElementsTexturesAndTheEnd)
{
    GpuProgramParameters params;
    params.AddVectorParam("_Glossiness", 0, 0, 0, 1, -1, nullptr);
    params.AddVectorParam("_Metallic", 1, 1, 0, 1, -1, nullptr);
    params.AddVectorParam("_Colors", 2, 4, 0, 4, -1, nullptr);
    params.AddMatrixParam("_Custom", 3, 1, 0, 4, 4, -1, nullptr);
    params.AddTextureParam("_MainTex", 4, 0, kTexDim2D, nullptr);
    params.UpdateParamBufferSize();
    EXPECT_EQ(params.GetValuesSize(), 176);
    EXPECT_EQ(params.GetFloatCount(), 2);
    EXPECT_EQ(params.GetVectorCount(), 1);
    EXPECT_EQ(params.GetMatrixCount(), 1);
    // Matrices come last, so the only one sits at position 3, behind two floats and one vector.
    EXPECT_EQ(params.GetValueParams()[3].name, Prismel::FastPropertyName("_Custom"));
}

TEST_F(ParamsTest, ArraySizesNoProgramCanHoldAreLeftOut)
{
    struct Case { int arraySize; bool matrix; bool kept; };
    // The limit itself is kept and one above it is dropped, for vectors and matrices alike. The
    // huge sizes would overflow a 32-bit byte count if they reached the estimate: 0x40000000
    // vectors of 16 bytes are 2 to the power of 34.
    const Case cases[] = {
        { GpuProgramParameters::kMaxValueArraySize, false, true },
        { GpuProgramParameters::kMaxValueArraySize, true, true },
        { GpuProgramParameters::kMaxValueArraySize + 1, false, false },
        { 0x7FFFFFFF, true, false },
        { 0x40000000, false, false },
        { -1, false, false },
        { -5, true, false },
    };
    for (const Case& c : cases)
    {
        GpuProgramParameters params;
        if (c.matrix)
            params.AddMatrixParam("_Bones", 0, c.arraySize, 0, 4, 4, -1, nullptr);
        else
            params.AddVectorParam("_Colors", 0, c.arraySize, 0, 4, -1, nullptr);
        params.UpdateParamBufferSize();
        SCOPED_TRACE(testing::Message() << "array size " << c.arraySize << (c.matrix ? " matrix" : " vector"));
        EXPECT_EQ(params.GetValueParams().size(), c.kept ? 1u : 0u);
        const int elementBytes = c.matrix ? 64 : 16;
        // A kept vector array of 4096 gives 4 + 4 + 65536 + 8 = 65552. A dropped one leaves the 12
        // bytes of an empty program: the section end, the texture count and the final -1.
        EXPECT_EQ(params.GetValuesSize(), c.kept ? 4 + 4 + elementBytes * c.arraySize + 8 : 4 + 8);
    }
}

TEST_F(ParamsTest, PerObjectMatricesBindAsBuiltinsAndUserNamesAreCollected)
{
    GpuProgramParameters params;
    PropertyNamesSet names;
    params.AddMatrixParam("korvi_ObjectToWorld", 5, 1, 0, 4, 4, -1, &names);
    params.AddMatrixParam("korvi_MatrixV", 6, 1, 0, 4, 4, -1, &names);
    params.AddVectorParam("_Tint", 7, 1, 0, 4, -1, &names);
    params.AddVectorParam("_Tint", 8, 1, 0, 4, -1, &names);
    // The three are korvi_MatrixV and both _Tint entries. The value list keeps a repeated name,
    // since each entry has its own GPU index, while the names set holds it once.
    ASSERT_EQ(params.GetValueParams().size(), 3u);
    for (const GpuProgramParameters::ValueParameter& p : params.GetValueParams())
        EXPECT_NE(p.name, Prismel::FastPropertyName("korvi_ObjectToWorld"));
    // The matrix left out of the value list has its GPU index 5 stored with the built-in indices
    // instead.
    EXPECT_EQ(params.GetBuiltinParams().mat[2].gpuIndex, 5);
    EXPECT_EQ(names.names().size(), 1u);   // the built-in view matrix is not a user name
}

// Covers the three ways a value can fall short: found in no sheet, an array longer than the
// property, and a value only the global sheet has. The buffer is 8 bytes for the float, 20 for
// _Missing, 68 for _Array, 4 for the end, 16 for the texture section and 4 for the final -1, 120
// in all.
TEST_F(ParamsTest, PreparedValuesZeroWhatTheSheetsLack)
{
    GpuProgramParameters params;
    params.AddVectorParam("_Missing", 0, 1, 0, 4, -1, nullptr);
    params.AddVectorParam("_Array", 1, 4, 0, 4, -1, nullptr);
    params.AddVectorParam("_Scale", 2, 1, 0, 1, -1, nullptr);
    params.AddTextureParam("_MainTex", 3, 1, kTexDim2D, nullptr);
    params.UpdateParamBufferSize();

    ShaderPropertySheet local(kMemShader), global(kMemShader);
    const Vector4f two[2] = { Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8) };
    // Sets 2 elements for a parameter of 4, so the last two must come out as zeros.
    local.SetArrayProperty(Prismel::FastPropertyName("_Array"), ShaderPropertySheet::kPropertyVector, two, sizeof(Vector4f), 2);
    global.SetFloat(Prismel::FastPropertyName("_Scale"), 0.5f);
    global.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_MainTex"), TextureID(42), kTexDim2D);

    dynamic_array<uint8_t> out(kMemTempAlloc);
    params.PrepareValues(&local, &global, out);
    Reader r{ out };
    // Floats first: _Scale.
    EXPECT_EQ(r.Next<int16_t>(), 0);
    EXPECT_EQ(r.Next<int16_t>(), 1);
    EXPECT_EQ(r.Next<float>(), 0.5f);
    // Vectors in added order within their group: _Missing then _Array.
    std::vector<std::pair<int, std::vector<float>>> vectors;
    // Both vectors have the same sort key, so the entries are collected first and then told apart
    // by length, 4 floats for _Missing and 16 for _Array, and not by position.
    for (int v = 0; v < 2; v++)
    {
        const int16_t index = r.Next<int16_t>();
        const int16_t n = r.Next<int16_t>();
        std::vector<float> values;
        for (int e = 0; e < n * 4; e++)
            values.push_back(r.Next<float>());
        vectors.push_back(std::make_pair(index, values));
    }
    for (const auto& v : vectors)
    {
        if (v.second.size() == 4)
            EXPECT_EQ(v.second, std::vector<float>(4, 0.0f));   // missing: header and zeros
        else
            EXPECT_EQ(v.second, (std::vector<float>{ 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0 }));
    }
    EXPECT_EQ(r.Next<int16_t>(), -1);
    EXPECT_EQ(r.Next<int16_t>(), 0);
    // Remembers where the texture section starts, at byte 100, for the binding check at the end.
    const size_t textures = r.at;
    EXPECT_EQ(r.Next<int32_t>(), 1);
    const GfxTextureParam tex = r.Next<GfxTextureParam>();
    EXPECT_EQ(tex.textureID.m_ID, 42u);
    EXPECT_EQ(tex.gpuIndex, 3);
    EXPECT_EQ(tex.samplerIndex, 1);
    EXPECT_EQ(r.Next<int32_t>(), -1);
    EXPECT_EQ(r.at, out.size());
    // The estimate may be larger than the real size but must not be smaller, or the reserve in
    // PrepareValues would not cover the write.
    EXPECT_LE(out.size(), static_cast<size_t>(params.GetValuesSize()));

    GfxDeviceNull device;
    // The returned position is 16 bytes on: 4 for the count and 12 for the one texture.
    EXPECT_EQ(ApplyTextureParameters(&out[textures], device, kShaderFragment), &out[textures] + 16);
    EXPECT_EQ(device.GetCalls().back(), "SetTextures(2,1,ptr)");
}

TEST_F(ParamsTest, TheNamesSetIsSortedWithoutDuplicates)
{
    PropertyNamesSet set;
    // The 5 is inserted twice and the values arrive out of order, which tests both the duplicate
    // check and the sorted position.
    for (uint32_t v : { 5u, 1u, 9u, 5u, 3u })
        set.insert(v);
    EXPECT_EQ(set.names(), (std::vector<uint32_t>{ 1, 3, 5, 9 }));
}

// Patches list exactly the values a later replay may see changed: global,
// built-in and missing ones, at their data offsets plus the base offset.
TEST_F(ParamsTest, PatchesNameGlobalBuiltinAndMissingValuesButNotLocalOnes)
{
    GpuProgramParameters params;
    // One parameter for each source: local, global, built-in and missing among the values, then a
    // global and a local texture and a missing buffer.
    params.AddVectorParam("_LocalScale", 0, 1, 0, 1, -1, nullptr);
    params.AddVectorParam("_GlobalTint", 1, 1, 0, 4, -1, nullptr);
    params.AddVectorParam("korvi_LightColor", 2, 8, 0, 4, -1, nullptr);
    params.AddMatrixParam("_MissingMatrix", 3, 2, 0, 4, 4, -1, nullptr);
    params.AddTextureParam("_GlobalTex", 4, 2, kTexDim2D, nullptr);
    params.AddTextureParam("_LocalTex", 5, 3, kTexDim2D, nullptr);
    params.AddBufferParam("_MissingBuffer", 6, nullptr, 0, 0);
    params.UpdateParamBufferSize();

    ShaderPropertySheet local(kMemShader), global(kMemShader);
    local.SetFloat(Prismel::FastPropertyName("_LocalScale"), 2.0f);
    // Takes the first vector position of the global sheet, so that _GlobalTint lands at 1 and its
    // recorded location cannot pass by being 0.
    global.SetVector(Prismel::FastPropertyName("_Other"), Vector4f(0, 0, 0, 0));
    global.SetVector(Prismel::FastPropertyName("_GlobalTint"), Vector4f(1, 2, 3, 4));
    global.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_GlobalTex"), TextureID(7), kTexDim2D);
    local.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_LocalTex"), TextureID(8), kTexDim2D);

    dynamic_array<uint8_t> out(kMemTempAlloc);
    out.resize_initialized(12, 0);   // bytes already in the buffer count towards the offsets
    GfxPatchInfo patches;
    // Starts as true to show that PrepareValues clears it when every texture is found.
    bool missingTexture = true;
    params.PrepareValues(&local, &global, out, 100, &patches, &missingTexture);
    EXPECT_FALSE(missingTexture);

    // The only float came from the local sheet, so it makes no patch.
    EXPECT_TRUE(patches.patches[kGfxPatchFloat].empty());
    ASSERT_EQ(patches.patches[kGfxPatchVector].size(), 2u);
    ASSERT_EQ(patches.patches[kGfxPatchMatrix].size(), 1u);
    ASSERT_EQ(patches.patches[kGfxPatchTexture].size(), 1u);
    ASSERT_EQ(patches.patches[kGfxPatchBuffer].size(), 1u);
    // The totals count elements and not patches: two vector patches, but 9 elements.
    EXPECT_EQ(patches.totals[kGfxPatchVector], 9u);   // 1 + 8 elements
    EXPECT_EQ(patches.totals[kGfxPatchMatrix], 2u);

    // Every patch points at its value in out (less the base offset).
    for (const GfxPatch& patch : patches.patches[kGfxPatchVector])
    {
        ASSERT_GE(patch.dataOffset, 100u);
        // Taking off the base offset of 100 gives the position in out, with the 12 bytes in front
        // already included. The matrix values, for example, start at 12 + 8 + 20 + 132 + 4 = 176,
        // so their patch offset is 276.
        const size_t at = patch.dataOffset - 100;
        int16_t count;
        // The element count is the second half of the 4-byte header, directly in front of the
        // values.
        memcpy(&count, &out[at - 2], 2);
        EXPECT_EQ(count, patch.elementCount);
        if (patch.name == Prismel::FastPropertyName("_GlobalTint"))
        {
            EXPECT_EQ(patch.location, 1);   // second vector of the global sheet
            Vector4f v;
            memcpy(&v, &out[at], sizeof(v));
            EXPECT_EQ(v, Vector4f(1, 2, 3, 4));
        }
        else
        {
            EXPECT_TRUE(patch.name.IsBuiltin());
            // A built-in value has no place in a sheet, so its location is the number of the
            // built-in itself.
            EXPECT_EQ(patch.location, patch.name.BuiltinNumber());
        }
    }
    const GfxPatch& matrix = patches.patches[kGfxPatchMatrix][0];
    // No sheet holds the matrix, so the location is -1, yet the patch still covers both elements
    // of the array.
    EXPECT_EQ(matrix.location, -1);
    EXPECT_EQ(matrix.elementCount, 2);

    const GfxPatch& tex = patches.patches[kGfxPatchTexture][0];
    EXPECT_EQ(tex.name, Prismel::FastPropertyName("_GlobalTex"));
    EXPECT_EQ(tex.gpuIndex, 4);
    EXPECT_EQ(tex.samplerIndex, 2);
    GfxTextureParam bound;
    // The offset leads to the whole 12-byte texture entry, not to a single field of it.
    memcpy(&bound, &out[tex.dataOffset - 100], sizeof(bound));
    EXPECT_EQ(bound.textureID.m_ID, 7u);

    const GfxPatch& buffer = patches.patches[kGfxPatchBuffer][0];
    EXPECT_EQ(buffer.location, -1);
    int32_t index;
    memcpy(&index, &out[buffer.dataOffset - 100 - 4], 4);
    EXPECT_EQ(index, 0);   // the buffer's value follows its index
}

TEST_F(ParamsTest, ATextureNoSheetHoldsCannotBePatched)
{
    GpuProgramParameters params;
    params.AddTextureParam("_Nowhere", 0, 0, kTexDim2D, nullptr);
    params.UpdateParamBufferSize();
    ShaderPropertySheet sheet(kMemShader);
    dynamic_array<uint8_t> out(kMemTempAlloc);
    GfxPatchInfo patches;
    bool missingTexture = false;
    // The same sheet can serve as local and global; here both are empty, so the lookup finds the
    // texture nowhere.
    params.PrepareValues(&sheet, &sheet, out, 0, &patches, &missingTexture);
    EXPECT_TRUE(missingTexture);
    // The missing texture shows only through the flag, as a patch for it is never recorded.
    EXPECT_TRUE(patches.IsEmpty());

    // Without patch records nothing is reported.
    out.clear();
    missingTexture = false;
    params.PrepareValues(&sheet, &sheet, out, 0, nullptr, &missingTexture);
    EXPECT_FALSE(missingTexture);
}

// Each kind of input has one parameter that the sheet sets and one that it does not. Values left
// out keep an empty header, while textures and buffers left out vanish, which gives 4 + 36 + 4 +
// 16 + 8 + 4 = 72 bytes.
TEST_F(ParamsTest, OverridingValuesHoldOnlyWhatTheSheetHas)
{
    GpuProgramParameters params;
    params.AddVectorParam("_Absent", 0, 1, 0, 4, -1, nullptr);
    params.AddVectorParam("_Present", 1, 2, 0, 4, -1, nullptr);
    params.AddTextureParam("_Wrong", 2, 0, 3, nullptr);            // a 3D parameter
    params.AddTextureParam("_Any", 3, 1, Prismel::TexEnv::kTexDimAny, nullptr);
    params.AddBufferParam("_NoBuffer", 4, nullptr, 0, 0);
    params.AddBufferParam("_Buffer", 5, nullptr, 0, 0);
    params.UpdateParamBufferSize();

    ShaderPropertySheet sheet(kMemShader);
    sheet.SetVector(Prismel::FastPropertyName("_Present"), Vector4f(9, 8, 7, 6));
    // The sheet has this name, but as a 2D texture, so it must not satisfy the 3D parameter; the
    // same kind of texture does satisfy _Any, which takes every dimension.
    sheet.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_Wrong"), TextureID(3), kTexDim2D);
    sheet.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_Any"), TextureID(4), kTexDim2D);
    sheet.SetComputeBuffer(Prismel::FastPropertyName("_Buffer"), ComputeBufferID(55));

    dynamic_array<uint8_t> out(kMemTempAlloc);
    params.PrepareOverridingValues(sheet, out);
    Reader r{ out };
    // A parameter the sheet lacks keeps its place with no elements.
    const int16_t absent = r.Next<int16_t>();
    EXPECT_EQ(r.Next<int16_t>(), 0);
    // There are no floats here, so an index within the vector group is also the position in the
    // whole value list.
    EXPECT_EQ(params.GetValueParams()[absent].name, Prismel::FastPropertyName("_Absent"));
    const int16_t index = r.Next<int16_t>();
    EXPECT_EQ(r.Next<int16_t>(), 2);
    EXPECT_EQ(params.GetValueParams()[index].name, Prismel::FastPropertyName("_Present"));
    EXPECT_EQ(r.Next<Vector4f>(), Vector4f(9, 8, 7, 6));
    EXPECT_EQ(r.Next<Vector4f>(), Vector4f(0, 0, 0, 0));   // the sheet holds one of two
    EXPECT_EQ(r.Next<int16_t>(), -1);
    EXPECT_EQ(r.Next<int16_t>(), 0);
    // Only _Any is counted. The count was written as 0 and set after the loop, so this also checks
    // that it was filled in.
    EXPECT_EQ(r.Next<int32_t>(), 1);
    const GfxTextureParam tex = r.Next<GfxTextureParam>();
    EXPECT_EQ(tex.textureID.m_ID, 4u);
    EXPECT_EQ(tex.gpuIndex, 3);
    // The index stays 1 although _NoBuffer was skipped, because it refers to the parameter list
    // and not to the entries written.
    EXPECT_EQ(r.Next<int32_t>(), 1);   // the second buffer parameter
    EXPECT_EQ(r.Next<int32_t>(), 55);
    EXPECT_EQ(r.Next<int32_t>(), -1);
    EXPECT_EQ(r.at, out.size());
}
