/*
 * Creates and refreshes the hidden materials a terrain is drawn with: splat materials in fixed
 * slots, one per alphamap, and one base-map material. The setters and the constructor end in
 * UpdateMaterials, which compares the template's shader id and CRC with the last ones seen to
 * decide between remaking everything, copying the template again and refreshing only the terrain's
 * own values. Splat slots are filled before the base material, whose choice of map is read off
 * them. Edits inside the terrain data or the template are picked up only when UpdateMaterials is
 * called.
 */
#include "Runtime/Terrain/SplatMaterials.h"
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kUpdateMaterialsMarker("Terrain.UpdateMaterials", kGroupOther);

    // Index k is a layer's place in its group of four, not its number in the terrain: layer 6 is
    // place 2 of the second group and uses the names ending in 2.
    struct LayerNames
    {
        Prismel::FastPropertyName splat[4], normal[4], specular[4], metallic[4], smoothness[4];
        Prismel::FastPropertyName mainTex, control, specColor, shininess, specularTex, metallicTex;
        LayerNames()
        {
            for (int k = 0; k < 4; ++k)
            {
                const std::string n = std::to_string(k);
                splat[k] = Prismel::FastPropertyName(("_Splat" + n).c_str());
                normal[k] = Prismel::FastPropertyName(("_Normal" + n).c_str());
                specular[k] = Prismel::FastPropertyName(("_Specular" + n).c_str());
                metallic[k] = Prismel::FastPropertyName(("_Metallic" + n).c_str());
                smoothness[k] = Prismel::FastPropertyName(("_Smoothness" + n).c_str());
            }
            mainTex = Prismel::FastPropertyName("_MainTex");
            control = Prismel::FastPropertyName("_Control");
            specColor = Prismel::FastPropertyName("_SpecColor");
            shininess = Prismel::FastPropertyName("_Shininess");
            specularTex = Prismel::FastPropertyName("_SpecularTex");
            metallicTex = Prismel::FastPropertyName("_MetallicTex");
        }
    };
    const char* const kTerrainNormalMapKeyword = "_TERRAIN_NORMAL_MAP";

    // The table is built on the first call, not during static initialisation, and is shared
    // read-only after that.
    const LayerNames& Names()
    {
        static const LayerNames s_Names;
        return s_Names;
    }

    // A missing mapper, a null name and an unknown shader all give null, so callers have one case
    // to handle.
    Shader* FindShaderByName(const char* name)
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        return mapper != nullptr && name != nullptr ? mapper->FindShader(name) : nullptr;
    }

    // Byte channels are scaled to 0..1, so (255, 0, 0, 255) becomes (1, 0, 0, 1). The two
    // properties are checked separately, so a shader with just one of them still gets it.
    void SetLegacySpecular(Material& material, const ColorRGBA32& specular, float shininess)
    {
        const LayerNames& names = Names();
        if (material.HasProperty(names.specColor))
            material.SetColor(names.specColor, ColorRGBAf(specular.r / 255.0f, specular.g / 255.0f, specular.b / 255.0f, specular.a / 255.0f));
        if (material.HasProperty(names.shininess))
            material.SetFloat(names.shininess, shininess);
    }
}

SplatMaterials::SplatMaterials(const PPtr<TerrainData>& data, const PPtr<Material>& templateMaterial, const char* const* shaderNames,
                               const ColorRGBA32& specular, float shininess)
    : m_TerrainData(data), m_TemplateMaterial(templateMaterial), m_ShaderNames(shaderNames), m_SpecularColor(specular), m_Shininess(shininess)
{
    // The shaders must be loaded before the update. With no template the shader id is 0, equal to
    // the initial m_CurrentShaderID, so UpdateMaterials would not load them itself.
    LoadSplatShaders();
    UpdateMaterials();
}

SplatMaterials::~SplatMaterials()
{
    // The terrain data and the template are merely referenced, so letting go of them leaves both
    // objects alive. The materials made here are owned and are destroyed.
    m_TerrainData = PPtr<TerrainData>();
    m_TemplateMaterial = PPtr<Material>();
    DestroyMaterials();
}

void SplatMaterials::SetTemplateMaterial(const PPtr<Material>& templateMaterial, const char* const* shaderNames)
{
    // The name array is compared by address, so equal names held in another array count as a
    // change.
    if (templateMaterial == m_TemplateMaterial && shaderNames == m_ShaderNames)
        return;
    m_TemplateMaterial = templateMaterial;
    m_ShaderNames = shaderNames;
    // Materials go before the shaders are reloaded, because a filled slot keeps the shader it was
    // created with. This also resets the stored CRC and shader id, so the update below treats the
    // template as new.
    DestroyMaterials();
    LoadSplatShaders();
    UpdateMaterials();
}

void SplatMaterials::SetTerrainData(const PPtr<TerrainData>& data)
{
    if (data == m_TerrainData)
        return;
    m_TerrainData = data;
    // Existing materials are reused: the update replaces their textures and layer values and fits
    // the slots to the new alphamap count. Null data leaves one splat material with its textures
    // cleared and no base material.
    UpdateMaterials();
}

void SplatMaterials::SetSpecular(const ColorRGBA32& specular, float shininess)
{
    if (specular == m_SpecularColor && shininess == m_Shininess)
        return;
    m_SpecularColor = specular;
    m_Shininess = shininess;
    // The new values reach the materials only while there is no template. With one they are just
    // stored, and apply once it is taken away.
    UpdateMaterials();
}

// A template's own shader wins over the first name. The other two come from the splat shader's
// dependencies and then from the names, so entries 1 and 2 of m_ShaderNames may be read even with
// a template.
void SplatMaterials::LoadSplatShaders()
{
    Material* templateMaterial = m_TemplateMaterial;
    m_SplatShader = templateMaterial != nullptr ? templateMaterial->GetShader() : FindShaderByName(m_ShaderNames[0]);
    m_AddPassShader = m_SplatShader != nullptr ? m_SplatShader->GetDependency("AddPassShader") : nullptr;
    m_BaseMapShader = m_SplatShader != nullptr ? m_SplatShader->GetDependency("BaseMapShader") : nullptr;
    if (m_AddPassShader == nullptr)
        m_AddPassShader = FindShaderByName(m_ShaderNames[1]);
    if (m_BaseMapShader == nullptr)
        m_BaseMapShader = FindShaderByName(m_ShaderNames[2]);
    bool missing = false;
    // The fallback runs after the dependency lookup, so a Diffuse put in as the splat shader is
    // not asked for dependencies. Diffuse may be missing too; the pointer then stays null and the
    // update methods create nothing from it.
    for (Shader** shader : { &m_BaseMapShader, &m_SplatShader, &m_AddPassShader })
        if (*shader == nullptr)
        {
            *shader = FindShaderByName("Diffuse");
            missing = true;
        }
    if (missing)
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader in Graphics settings.");
}

void SplatMaterials::UpdateMaterials()
{
    PROFILER_AUTO(kUpdateMaterialsMarker, nullptr);
    Material* templateMaterial = m_TemplateMaterial;
    const int crc = templateMaterial != nullptr ? int(templateMaterial->ComputeCRC()) : 0;
    const int shaderID = templateMaterial != nullptr ? templateMaterial->GetShaderPPtr().GetInstanceID() : 0;
    bool changed;
    // A new shader id means the slots were created on another shader, so they are destroyed and
    // remade. A new CRC under the same shader only needs the properties copied again.
    if (shaderID != m_CurrentShaderID)
    {
        DestroyMaterials();
        LoadSplatShaders();
        changed = true;
    }
    else
        changed = crc != m_CurrentTemplateMaterialCRC;
    // Decided from the template itself, because the null passed below can mean either no template
    // or an unchanged one.
    const bool setLegacySpecular = templateMaterial == nullptr;
    // A null template means no copy, so edits made directly on a splat material survive while the
    // template is unchanged. This call must come first: UpdateBaseMapMaterials asks HasMetallic,
    // which looks at the splat slots.
    UpdateSplatMaterials(changed ? templateMaterial : nullptr, setLegacySpecular);
    UpdateBaseMapMaterials(changed ? templateMaterial : nullptr, setLegacySpecular);
    if (TerrainData* data = m_TerrainData)
    {
        // Sent once the slots are filled, since both answers come from the live splat materials.
        data->GetSplatDatabase().SetMaterialRequiresSmoothness(HasSmoothness());
        data->GetSplatDatabase().SetMaterialRequiresMetallic(HasMetallic());
    }
    // Stored last, because DestroyMaterials above resets both fields.
    m_CurrentTemplateMaterialCRC = crc;
    m_CurrentShaderID = shaderID;
}

void SplatMaterials::UpdateSplatMaterials(Material* templateMaterial, bool setLegacySpecular)
{
    const LayerNames& names = Names();
    TerrainData* data = m_TerrainData;
    const int alphamaps = data != nullptr ? data->GetSplatDatabase().GetAlphamapTextureCount() : 0;
    // One slot stays filled even without data or alphamaps. The loop caps the other end: 3
    // alphamaps fill slots 0 to 2, while 10 fill just the eight slots there are.
    const int count = alphamaps < 1 ? 1 : alphamaps;
    for (int i = 0; i < kMaxSplatMaterials; ++i)
    {
        PPtr<Material>& slot = m_AllocatedMaterials[i];
        if (i >= count)
        {
            if (Material* material = slot)
                DestroySingleObject(material);
            slot = PPtr<Material>();
            continue;
        }
        // Reads as null for a slot never filled and for one whose material was destroyed
        // elsewhere; either way a new one is made.
        Material* made = slot;
        if (made == nullptr)
        {
            // The queue offset below is added only at creation, so repeated updates do not push a
            // material further back.
            Shader* shader = i == 0 ? m_SplatShader : m_AddPassShader;
            if (shader == nullptr)
                continue;
            made = Material::CreateMaterial(*shader, kMaterialHideFlags);
            slot = made;
            if (made == nullptr)
                continue;
            // The passes draw in order.
            made->SetCustomRenderQueue(made->GetActualRenderQueue() + i);
        }
        Material& material = *made;
        if (templateMaterial != nullptr)
        {
            // The queue is read before the copy and put back after it, so each slot keeps its
            // offset whatever queue the template has.
            const int queue = material.GetCustomRenderQueue();
            material.CopyPropertiesFromMaterial(*templateMaterial);
            material.SetCustomRenderQueue(queue);
        }
        if (data != nullptr)
        {
            SplatDatabase& splats = data->GetSplatDatabase();
            if (material.HasProperty(names.mainTex))
                material.SetTexture(names.mainTex, splats.GetBasemap());
            if (material.HasProperty(names.control))
                material.SetTexture(names.control, splats.GetAlphaTexture(i));
            const std::vector<SplatPrototype>& layers = splats.GetSplatPrototypes();
            // Tiling uses the ground extents size.x and size.z; tileSize.y runs along z, and the
            // height plays no part.
            const Vector3f size = data->GetHeightmap().GetSize();
            bool anyNormalMap = false;
            for (int k = 0; k < 4; ++k)
            {
                // Slot 1 with k = 1 is layer 5. With six layers, k = 2 gives 6, which is past the
                // end and takes the clearing branch.
                const size_t layer = size_t(4 * i + k);
                if (layer < layers.size())
                {
                    const SplatPrototype& p = layers[layer];
                    Texture2D* texture = p.texture;
                    if (material.HasProperty(names.splat[k]))
                    {
                        material.SetTexture(names.splat[k], texture);
                        // A zero tile size keeps the texture untiled, never an infinite scale.
                        const Vector2f scale(p.tileSize.x != 0.0f ? size.x / p.tileSize.x : 1.0f, p.tileSize.y != 0.0f ? size.z / p.tileSize.y : 1.0f);
                        // Turns a terrain-space offset into tiles: size 100, tile 10 and offset 5
                        // give 5 / 100 * 10 = 0.5. A zero extent gives 0 instead of dividing by
                        // zero.
                        const Vector2f offset(size.x != 0.0f ? p.tileOffset.x / size.x * scale.x : 0.0f, size.z != 0.0f ? p.tileOffset.y / size.z * scale.y : 0.0f);
                        material.SetTextureScaleAndOffset(names.splat[k], scale, offset);
                    }
                    Texture2D* normalMap = p.normalMap;
                    anyNormalMap = anyNormalMap || normalMap != nullptr;
                    if (material.HasProperty(names.normal[k]))
                        material.SetTexture(names.normal[k], normalMap);
                    // One vector carries both values: xyz is the specular colour and w, used
                    // below, the metallic value.
                    if (material.HasProperty(names.specular[k]))
                        material.SetColor(names.specular[k], ColorRGBAf(p.specularMetallic.x, p.specularMetallic.y, p.specularMetallic.z, 0.0f));
                    if (material.HasProperty(names.metallic[k]))
                        material.SetFloat(names.metallic[k], p.specularMetallic.w);
                    // A texture format with alpha gives 1 and the layer's own smoothness is
                    // ignored; without alpha, or without a texture, the layer's value is used.
                    if (material.HasProperty(names.smoothness[k]))
                        material.SetFloat(names.smoothness[k], texture != nullptr && HasAlphaTextureFormat(texture->GetTextureFormat()) ? 1.0f : p.smoothness);
                }
                else
                {
                    // Materials are reused when layers are removed, so an empty place must be
                    // cleared or it would keep showing the old layer.
                    if (material.HasProperty(names.splat[k]))
                        material.SetTexture(names.splat[k], nullptr);
                    if (material.HasProperty(names.normal[k]))
                        material.SetTexture(names.normal[k], nullptr);
                    if (material.HasProperty(names.specular[k]))
                        material.SetColor(names.specular[k], ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f));
                    if (material.HasProperty(names.metallic[k]))
                        material.SetFloat(names.metallic[k], 0.0f);
                }
            }
            // The shaders' normal-mapped variant only where a layer of the group has a normal map.
            if (anyNormalMap)
                material.EnableKeyword(kTerrainNormalMapKeyword);
            else
                material.DisableKeyword(kTerrainNormalMapKeyword);
        }
        else
        {
            // A reused material must not go on pointing at the textures of the terrain it had
            // before.
            for (Prismel::FastPropertyName name : { names.mainTex, names.control })
                if (material.HasProperty(name))
                    material.SetTexture(name, nullptr);
            for (int k = 0; k < 4; ++k)
                for (Prismel::FastPropertyName name : { names.splat[k], names.normal[k] })
                    if (material.HasProperty(name))
                        material.SetTexture(name, nullptr);
        }
        if (setLegacySpecular)
            SetLegacySpecular(material, m_SpecularColor, m_Shininess);
    }
}

void SplatMaterials::UpdateBaseMapMaterials(Material* templateMaterial, bool setLegacySpecular)
{
    const LayerNames& names = Names();
    TerrainData* data = m_TerrainData;
    // Without data there is nothing to show, and without a shader nothing to create from, so an
    // earlier base material is removed instead of being left stale.
    if (m_BaseMapShader == nullptr || data == nullptr)
    {
        if (Material* material = m_SplatBaseMaterial)
            DestroySingleObject(material);
        m_SplatBaseMaterial = PPtr<Material>();
        return;
    }
    Material* baseMaterial = m_SplatBaseMaterial;
    if (baseMaterial == nullptr)
        m_SplatBaseMaterial = baseMaterial = Material::CreateMaterial(*m_BaseMapShader, kMaterialHideFlags);
    if (baseMaterial == nullptr)
        return;
    Material& material = *baseMaterial;
    // Both names receive the same specular-metallic map; the splat materials only decide which
    // property it is bound to.
    const Prismel::FastPropertyName map = HasMetallic() ? names.metallicTex : names.specularTex;
    if (templateMaterial != nullptr)
    {
        material.CopyPropertiesFromMaterial(*templateMaterial);
        // The template may lack the two maps: their saved entries are made
        // so that the assignments below always land.
        material.EditSavedProperties([&](KorviPropertySheet& saved) {
            saved.m_TexEnvs[names.mainTex];
            saved.m_TexEnvs[map];
        });
        material.SetTexture(names.mainTex, data->GetSplatDatabase().GetBasemap());
        material.SetTexture(map, data->GetSplatDatabase().GetSpecularMetallicMap());
    }
    else
    {
        // Also reached when the template is merely unchanged, so a basemap built since the last
        // update is still picked up.
        if (material.HasProperty(names.mainTex))
            material.SetTexture(names.mainTex, data->GetSplatDatabase().GetBasemap());
        if (material.HasProperty(map))
            material.SetTexture(map, data->GetSplatDatabase().GetSpecularMetallicMap());
    }
    if (setLegacySpecular)
        SetLegacySpecular(material, m_SpecularColor, m_Shininess);
}

void SplatMaterials::DestroyMaterials()
{
    for (PPtr<Material>& slot : m_AllocatedMaterials)
    {
        // A material already destroyed elsewhere reads as null and is skipped, so nothing is freed
        // twice.
        if (Material* material = slot)
            DestroySingleObject(material);
        slot = PPtr<Material>();
    }
    if (Material* material = m_SplatBaseMaterial)
        DestroySingleObject(material);
    m_SplatBaseMaterial = PPtr<Material>();
    m_CurrentTemplateMaterialCRC = -1;
    m_CurrentShaderID = 0;
}

void SplatMaterials::GetMaterials(dynamic_array<Material*>& out) const
{
    for (Material* material : m_AllocatedMaterials)
    {
        // Stopping at a gap, not skipping it, keeps the order in step with slots and alphamaps.
        // Later materials stay hidden until an update refills the gap.
        if (material == nullptr)
            break;
        out.push_back(material);
    }
}

// Asks each live slot, since the first-pass and add-pass shaders may declare different properties.
bool SplatMaterials::AnyHas(const char* property) const
{
    const Prismel::FastPropertyName name(property);
    for (Material* material : m_AllocatedMaterials)
        if (material != nullptr && material->HasProperty(name))
            return true;
    return false;
}

// Place 0 stands for its whole group of four. With no live splat material the answer is false.
bool SplatMaterials::HasMetallic() const { return AnyHas("_Metallic0"); }
bool SplatMaterials::HasSmoothness() const { return AnyHas("_Smoothness0"); }
bool SplatMaterials::HasSpecular() const { return AnyHas("_Specular0"); }
