// The splat materials of a terrain: one per alphamap (at most eight), the
// first on the first-pass shader and the rest on the add-pass shader, in
// render-queue order; the layers' textures, tiling, specular and metallic
// values on them; the template's properties copied only when it changed;
// the base material's companion map; the shaders by name with the one error
// when they are missing.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/TerrainShaderTestSupport.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace splat_materials_tests
{
// The order is the one SplatMaterials reads: splat, add-pass, base map. SetUp goes by the same
// index when it gives each shader its properties.
const char* const kNames[3] = { "Test/Splat", "Test/Splat-AddPass", "Test/Splat-Base" };

// Declares the shared maps, a tint and the four places of a layer group. Passing false leaves out
// the _Metallic entries, which gives HasMetallic a shader to answer false for.
std::string LayerProperties(bool metallic)
{
    std::string text = "_Control (\"C\", 2D) = \"red\" {} _MainTex (\"B\", 2D) = \"white\" {} _Color (\"Tint\", Color) = (1,1,1,1) ";
    for (int k = 0; k < 4; ++k)
    {
        const std::string n = std::to_string(k);
        text += "_Splat" + n + " (\"S\", 2D) = \"white\" {} _Normal" + n + " (\"N\", 2D) = \"bump\" {} _Specular" + n +
                " (\"Sp\", Color) = (1,1,1,1) _Smoothness" + n + " (\"Sm\", Float) = 0.5 ";
        if (metallic)
            text += "_Metallic" + n + " (\"M\", Float) = 0.5 ";
    }
    return text;
}

class SplatMaterialsTest : public TerrainShaderTest
{
protected:
    void SetUp() override
    {
        TerrainShaderTest::SetUp();
        // Registering the shaders by name lets a SplatMaterials without a template find them. The
        // base-map shader declares both companion maps, because the splat shaders decide which one
        // is used and a property the shader lacks would be skipped.
        for (int i = 0; i < 3; ++i)
            GetScriptMapper().AddBuiltinShader(kNames[i], PPtr<Shader>(MakeOnePassShader(kNames[i], i == 2 ? "_MainTex (\"B\", 2D) = \"white\" {} _MetallicTex (\"M\", 2D) = \"white\" {} _SpecularTex (\"S\", 2D) = \"white\" {}" : LayerProperties(true))));
    }
    // The format is what callers vary: RGB24 has no alpha and RGBA32 has, which decides whether a
    // layer's smoothness is used or replaced by 1.
    Texture2D* MakeTexture(int format)
    {
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        texture->InitTexture(4, 4, format, 0);
        return &Own(texture);
    }
    // Layers of RGB24 textures with tile size 10 x 20, and one alphamap per four.
    TerrainData& MakeData(int layers)
    {
        // The ground is 100 by 200, so the 10 x 20 tiles repeat ten times on both axes.
        TerrainData& data = objects.MakeTerrainData(33, Vector3f(100.0f, 10.0f, 200.0f));
        SetLayers(data, layers);
        return data;
    }
    // Replaces layers and alphamaps together, since the number of materials follows the alphamaps
    // and their content the layers. No SplatMaterials is told, so a test must call UpdateMaterials
    // to see the change.
    void SetLayers(TerrainData& data, int layers)
    {
        std::vector<SplatPrototype> splats(static_cast<size_t>(layers));
        for (int i = 0; i < layers; ++i)
        {
            splats[size_t(i)].texture = PPtr<Texture2D>(MakeTexture(kTexFormatRGB24));
            splats[size_t(i)].tileSize = Vector2f(10.0f, 20.0f);
            // The metallic value runs 0, 0.25, 0.5, 0.75 and repeats, so it shows a layer's place
            // in its group.
            splats[size_t(i)].specularMetallic = Vector4f(0.1f, 0.2f, 0.3f, 0.25f * float(i % 4));
            splats[size_t(i)].smoothness = 0.7f;
        }
        std::vector<PPtr<Texture2D> > alphamaps;
        // Rounds up to whole groups: 0 layers give no alphamap, 1 gives 1, 9 give 3 and 40 give
        // 10.
        for (int i = 0; i < (layers + 3) / 4; ++i)
            alphamaps.push_back(PPtr<Texture2D>(MakeTexture(kTexFormatRGBA32)));
        data.GetSplatDatabase().SetStoredSplatPrototypes(splats);
        data.GetSplatDatabase().SetAlphaTextures(alphamaps);
    }
    // GetMaterials appends, so starting from an empty array makes the index in the result the slot
    // number.
    static std::vector<Material*> Materials(const SplatMaterials& splat)
    {
        dynamic_array<Material*> out(kMemTempAlloc);
        splat.GetMaterials(out);
        return std::vector<Material*>(out.begin(), out.end());
    }

};

TEST_F(SplatMaterialsTest, OneMaterialPerAlphamapInQueueOrderWithTheLayersOfItsGroup)
{
    // Six layers make one full group and one half-filled group, so a single setup reaches both the
    // assigning and the clearing branch.
    TerrainData& data = MakeData(6);
    SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
    const std::vector<Material*> materials = Materials(splat);
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials[0]->GetShader()->GetName(), std::string(kNames[0]));
    EXPECT_EQ(materials[1]->GetShader()->GetName(), std::string(kNames[1]));
    // Each queue is the shader's own plus the slot number, so a difference of 1 also relies on the
    // two test shaders having equal queues.
    EXPECT_EQ(materials[1]->GetCustomRenderQueue() - materials[0]->GetCustomRenderQueue(), 1) << "the passes draw in order";
    EXPECT_EQ(materials[0]->GetHideFlags(), 61);
    const Prismel::FastPropertyName control("_Control"), splat0("_Splat0"), splat2("_Splat2"), splat3("_Splat3"), spec2("_Specular2"), metal1("_Metallic1");
    EXPECT_EQ(materials[0]->GetTexture(control), data.GetSplatDatabase().GetAlphaTexture(0));
    EXPECT_EQ(materials[1]->GetTexture(control), data.GetSplatDatabase().GetAlphaTexture(1));
    EXPECT_EQ(materials[0]->GetTexture(splat0), static_cast<Texture2D*>(data.GetSplatDatabase().GetSplatPrototypes()[0].texture));
    // Layers 4 and 5 on the second; its slots 2 and 3 are empty.
    EXPECT_EQ(materials[1]->GetTexture(splat0), static_cast<Texture2D*>(data.GetSplatDatabase().GetSplatPrototypes()[4].texture));
    EXPECT_EQ(materials[1]->GetTexture(splat2), nullptr);
    EXPECT_EQ(materials[1]->GetTexture(splat3), nullptr);
    EXPECT_EQ(materials[1]->GetColor(spec2), ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f));
    // Layer 1 was given 0.25 * (1 % 4) = 0.25 in the w component.
    EXPECT_FLOAT_EQ(materials[0]->GetFloat(metal1), 0.25f);
    EXPECT_TRUE(splat.HasMetallic());
    // The constructor's own update has already passed this on to the database.
    EXPECT_TRUE(data.GetSplatDatabase().GetMaterialRequiresMetallic());
    ASSERT_NE(splat.GetSplatBaseMaterial(), nullptr);
    EXPECT_EQ(splat.GetSplatBaseMaterial()->GetShader()->GetName(), std::string(kNames[2]));
    // The base material shows the base map and, with metallic layers, the metallic map.
    SplatDatabase& splats = data.GetSplatDatabase();
    // The basemap is computed only after the materials were made, so a second UpdateMaterials is
    // needed to assign it. By now the database has been told that metallic is required.
    splats.RecalculateBasemap(false);
    splat.UpdateMaterials();
    ASSERT_NE(splats.GetBasemap(), nullptr);
    Material& base = *splat.GetSplatBaseMaterial();
    EXPECT_EQ(base.GetTexture(Prismel::FastPropertyName("_MainTex")), splats.GetBasemap());
    EXPECT_EQ(base.GetTexture(Prismel::FastPropertyName("_MetallicTex")), splats.GetSpecularMetallicMap());
    EXPECT_NE(splats.GetSpecularMetallicMap(), nullptr);
    // The pointer taken before the second update still holds, because filled slots are reused.
    EXPECT_EQ(materials[0]->GetTexture(Prismel::FastPropertyName("_MainTex")), splats.GetBasemap());
}

TEST_F(SplatMaterialsTest, LayerCountChangesDropOrAddMaterialsAtTheNextUpdate)
{
    struct Case { int layers; size_t materials; };
    // One object runs through all the cases, so each starts from the slots of the one before.
    // Going from 9 to 3 layers destroys two materials, 0 keeps the minimum of one, 40 would need
    // ten and stays at eight, and 5 then drops six.
    const Case cases[] = { { 9, 3 }, { 3, 1 }, { 0, 1 }, { 32, 8 }, { 40, 8 }, { 5, 2 } };
    TerrainData& data = MakeData(1);
    SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layers);
        // Ids are kept instead of pointers: a destroyed material must not be touched, but its id
        // can still be looked up and gives null.
        std::vector<int> before;
        for (Material* material : Materials(splat))
            before.push_back(material->GetInstanceID());
        SetLayers(data, c.layers);
        splat.UpdateMaterials();
        const std::vector<Material*> after = Materials(splat);
        EXPECT_EQ(after.size(), c.materials);
        // Covers just the slots that fell away; the loop does nothing when the list kept its
        // length or grew.
        for (size_t i = after.size(); i < before.size(); ++i)
            EXPECT_EQ(Object::IDToPointer(before[i]), nullptr) << "dropped slots' materials are destroyed";
    }
    // Without data there are no alphamaps to count, so the minimum of one splat material applies,
    // while the base material is not made at all.
    SplatMaterials none(PPtr<TerrainData>(), PPtr<Material>(), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
    EXPECT_EQ(Materials(none).size(), 1u) << "no data: exactly one";
    EXPECT_EQ(none.GetSplatBaseMaterial(), nullptr);
}

TEST_F(SplatMaterialsTest, TilingFollowsTheTerrainSizeAndAlphaTexturesGiveFullSmoothness)
{
    TerrainData& data = MakeData(2);
    // This is a copy, so the edits count only once it is handed back to the database. Layer 0 gets
    // the zero tile size and layer 1 the alpha format and the offset, which puts the plain and
    // special cases side by side in one material.
    std::vector<SplatPrototype> layers = data.GetSplatDatabase().GetSplatPrototypes();
    layers[1].texture = PPtr<Texture2D>(MakeTexture(kTexFormatRGBA32));
    layers[1].tileOffset = Vector2f(5.0f, 10.0f);
    layers[0].tileSize = Vector2f(0.0f, 0.0f);
    data.GetSplatDatabase().SetSplatPrototypes(layers);
    SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
    Material& material = *Materials(splat)[0];
    EXPECT_FLOAT_EQ(material.GetFloat(Prismel::FastPropertyName("_Smoothness0")), 0.7f) << "no alpha: the layer's value";
    EXPECT_FLOAT_EQ(material.GetFloat(Prismel::FastPropertyName("_Smoothness1")), 1.0f) << "alpha: from the texture";
    const KorviPropertySheet& saved = material.GetSavedProperties();
    // The result of find is used unchecked, so ask only for names the update has set, such as the
    // _Splat ones.
    const auto texture = [&](const char* name) { return saved.m_TexEnvs.find(Prismel::FastPropertyName(name))->second; };
    EXPECT_EQ(texture("_Splat1").m_Scale, Vector2f(10.0f, 10.0f)) << "100 / 10 and 200 / 20";
    // Half a tile on each axis: 5 / 100 * 10 and 10 / 200 * 10.
    EXPECT_EQ(texture("_Splat1").m_Offset, Vector2f(0.5f, 0.5f));
    EXPECT_EQ(texture("_Splat0").m_Scale, Vector2f(1.0f, 1.0f)) << "a zero tile size is untiled, never infinite";
}

TEST_F(SplatMaterialsTest, TheTemplateIsCopiedWhenItChangesAndANewShaderRemakesTheMaterials)
{
    TerrainData& data = MakeData(2);
    // With the first test shader on the template, the splat materials are made on it too and have
    // the _Color property the test follows.
    Material* templateMaterial = Material::CreateMaterial(*GetScriptMapper().FindShader(kNames[0]), 0);
    Own(templateMaterial);
    const Prismel::FastPropertyName tint("_Color");
    templateMaterial->SetColor(tint, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
    SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(templateMaterial), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
    Material* first = Materials(splat)[0];
    EXPECT_EQ(first->GetColor(tint), ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
    // A local edit stays while the template is unchanged...
    first->SetColor(tint, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    // Shader id and CRC both match the stored ones, so no template is passed down and the white
    // tint is not overwritten.
    splat.UpdateMaterials();
    EXPECT_EQ(first->GetColor(tint), ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    // ...a new template CRC copies it again into the same material.
    templateMaterial->SetColor(tint, ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f));
    // Only the CRC differs now, so the properties are copied while the slot keeps its material;
    // hence the same pointer below.
    splat.UpdateMaterials();
    EXPECT_EQ(Materials(splat)[0], first);
    EXPECT_EQ(first->GetColor(tint), ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f));
    // Another shader: every material made again on it.
    const int firstID = first->GetInstanceID();
    // Two layers fill slot 0 alone, so this shader by itself decides HasMetallic. With five layers
    // an add-pass material would be asked as well, and its shader might declare _Metallic0.
    Shader* other = MakeOnePassShader("Test/Other", LayerProperties(false));
    templateMaterial->SetShader(other);
    splat.UpdateMaterials();
    EXPECT_EQ(Object::IDToPointer(firstID), nullptr);
    EXPECT_EQ(Materials(splat)[0]->GetShader(), other);
    EXPECT_FALSE(splat.HasMetallic());
    EXPECT_FALSE(data.GetSplatDatabase().GetMaterialRequiresMetallic());
}

TEST_F(SplatMaterialsTest, TheNormalMapKeywordIsOnOnlyForGroupsWithANormalMap)
{
    TerrainData& data = MakeData(6);
    std::vector<SplatPrototype> layers = data.GetSplatDatabase().GetSplatPrototypes();
    // Layer 5 is place 1 of slot 1, so only the second material should turn the keyword on.
    layers[5].normalMap = PPtr<Texture2D>(MakeTexture(kTexFormatRGBA32));
    data.GetSplatDatabase().SetSplatPrototypes(layers);
    SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
    std::vector<Material*> materials = Materials(splat);
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_FALSE(materials[0]->IsKeywordEnabled("_TERRAIN_NORMAL_MAP")) << "layers 0-3 have none";
    EXPECT_TRUE(materials[1]->IsKeywordEnabled("_TERRAIN_NORMAL_MAP")) << "layer 5 has one";
    // The material is reused, so the update must switch the keyword off explicitly or it would
    // stay on from the first pass.
    layers[5].normalMap = PPtr<Texture2D>();
    data.GetSplatDatabase().SetSplatPrototypes(layers);
    splat.UpdateMaterials();
    EXPECT_FALSE(Materials(splat)[1]->IsKeywordEnabled("_TERRAIN_NORMAL_MAP")) << "cleared with the last normal map";
}

TEST_F(SplatMaterialsTest, MissingShadersFallBackToDiffuseWithOneError)
{
    TerrainData& data = MakeData(1);
    const char* const missing[3] = { "Test/Missing", "Test/Missing-AddPass", "Test/Missing-Base" };
    // The capture starts before the object is made, because the constructor loads the shaders and
    // reports the error.
    LogCapture log;
    SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(), missing, ColorRGBA32(255, 0, 0, 255), 0.5f);
    EXPECT_GE(log.Count("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader in Graphics settings."), 1u);
    // With no template and none of the names registered, only the fallback can supply the splat
    // shader.
    EXPECT_EQ(splat.GetSplatShader(), GetScriptMapper().FindShader("Diffuse"));
}

// At shutdown every object is destroyed, the splat materials perhaps before
// the terrain that made them: what is already gone is neither freed again nor
// made again by an update, and what is left is still destroyed.
TEST_F(SplatMaterialsTest, MaterialsDestroyedElsewhereAreNotFreedAgainAndAreMadeAgainWhenNeeded)
{
    TerrainData& data = MakeData(9);
    // Declared outside the inner block so that the ids outlive the owner, whose destructor runs at
    // the closing brace.
    std::vector<int> survivors;
    {
        SplatMaterials splat(PPtr<TerrainData>(&data), PPtr<Material>(), kNames, ColorRGBA32(255, 0, 0, 255), 0.5f);
        std::vector<Material*> made = Materials(splat);
        ASSERT_EQ(made.size(), 3u);
        // Slots 0 and 2 are emptied without the owner being told, which leaves slot 1 alive
        // between two gaps.
        DestroySingleObject(made[0]);
        DestroySingleObject(made[2]);
        EXPECT_EQ(Materials(splat).size(), 0u) << "the first slot is gone, so is the list";
        // Refills the two gaps only; slot 1 still resolves to a live material, so it is not made
        // again.
        splat.UpdateMaterials();
        const std::vector<Material*> again = Materials(splat);
        ASSERT_EQ(again.size(), 3u);
        EXPECT_EQ(again[1], made[1]) << "the one left is kept";
        // Slot 1 is now a gap when the owner goes, and its destructor has to pass over it. The
        // list stops there as well, so survivors holds just the id from slot 0.
        DestroySingleObject(again[1]);
        for (Material* material : Materials(splat))
            survivors.push_back(material->GetInstanceID());
    }
    // An id that no longer resolves shows that the destructor did destroy the material.
    for (int id : survivors)
        EXPECT_EQ(Object::IDToPointer(id), nullptr) << "the materials left are destroyed with their owner";
}
}
