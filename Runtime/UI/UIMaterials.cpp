/*
 * Creates two materials on demand and remembers them. Each public getter passes its own static
 * reference, shader name and material name to one helper, which returns the remembered material
 * while its instance ID still resolves. Otherwise the helper picks a shader, creates and names a
 * material, and stores it in that reference.
 */
#include "Runtime/UI/UIMaterials.h"

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"

namespace UI
{
    namespace
    {
        Material* GetOrMakeMaterial(PPtr<Material>& kept, const char* shaderName, const char* materialName)
        {
            // A lookup by instance ID: a material destroyed since (a scene unload) is made again.
            if (Material* material = static_cast<Material*>(Object::IDToPointer(kept.GetInstanceID())))
                return material;
            ScriptMapper* mapper = GetScriptMapperPtr();
            Shader* shader = mapper != nullptr ? mapper->FindShader(shaderName) : nullptr;
            if (shader == nullptr)
                shader = Shader::GetDefault();
            // With no shader at all the caller gets null and nothing is remembered, so a later
            // call tries again.
            if (shader == nullptr)
                return nullptr;
            Material* material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
            if (material == nullptr)
                return nullptr;
            material->SetName(materialName);
            kept = PPtr<Material>(material);
            return material;
        }

        PPtr<Material> s_DefaultMaterial;
        PPtr<Material> s_ETC1Material;
    }

    Material* GetDefaultUIMaterial() { return GetOrMakeMaterial(s_DefaultMaterial, "UI/Default", "Default UI Material"); }

    Material* GetETC1SupportedCanvasMaterial()
    {
        return GetOrMakeMaterial(s_ETC1Material, "UI/DefaultETC1", "ETC1 Supported UI Material");
    }
}
