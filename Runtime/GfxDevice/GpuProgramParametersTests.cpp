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
        void SetUp() override { InitializeBuiltinShaderParamNames(); }
    };
}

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
    EXPECT_EQ(params.GetValueParams()[3].name, Prismel::FastPropertyName("_Custom"));
}

TEST_F(ParamsTest, PerObjectMatricesBindAsBuiltinsAndUserNamesAreCollected)
{
    GpuProgramParameters params;
    PropertyNamesSet names;
    params.AddMatrixParam("korvi_ObjectToWorld", 5, 1, 0, 4, 4, -1, &names);
    params.AddMatrixParam("korvi_MatrixV", 6, 1, 0, 4, 4, -1, &names);
    params.AddVectorParam("_Tint", 7, 1, 0, 4, -1, &names);
    params.AddVectorParam("_Tint", 8, 1, 0, 4, -1, &names);
    ASSERT_EQ(params.GetValueParams().size(), 3u);
    for (const GpuProgramParameters::ValueParameter& p : params.GetValueParams())
        EXPECT_NE(p.name, Prismel::FastPropertyName("korvi_ObjectToWorld"));
    EXPECT_EQ(params.GetBuiltinParams().mat[2].gpuIndex, 5);
    EXPECT_EQ(names.names().size(), 1u);   // the built-in view matrix is not a user name
}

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
    const size_t textures = r.at;
    EXPECT_EQ(r.Next<int32_t>(), 1);
    const GfxTextureParam tex = r.Next<GfxTextureParam>();
    EXPECT_EQ(tex.textureID.m_ID, 42u);
    EXPECT_EQ(tex.gpuIndex, 3);
    EXPECT_EQ(tex.samplerIndex, 1);
    EXPECT_EQ(r.Next<int32_t>(), -1);
    EXPECT_EQ(r.at, out.size());
    EXPECT_LE(out.size(), static_cast<size_t>(params.GetValuesSize()));

    GfxDeviceNull device;
    EXPECT_EQ(ApplyTextureParameters(&out[textures], device, kShaderFragment), &out[textures] + 16);
    EXPECT_EQ(device.GetCalls().back(), "SetTextures(2,1,ptr)");
}

TEST_F(ParamsTest, TheNamesSetIsSortedWithoutDuplicates)
{
    PropertyNamesSet set;
    for (uint32_t v : { 5u, 1u, 9u, 5u, 3u })
        set.insert(v);
    EXPECT_EQ(set.names(), (std::vector<uint32_t>{ 1, 3, 5, 9 }));
}
