/*
 * Gives the graphics settings a table of functions for warming up variant collections, counting
 * passes and working with materials. Entries that receive a plain Object compare its class ID
 * before casting it. The table is a constant that lives as long as the program, so installing
 * passes its address and removing passes null.
 */
#include "Runtime/Shaders/GraphicsSettingsShaderServices.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

namespace
{
    void WarmupCollection(Object& collection)
    {
        // The class ID must match exactly; an object of another class is left alone.
        if (collection.GetClassID() == ShaderVariantCollection::GetClassIDStatic())
            static_cast<ShaderVariantCollection&>(collection).WarmupShaders();
    }

    Shader* AsShader(Object& object)
    {
        return object.GetClassID() == Shader::GetClassIDStatic() ? static_cast<Shader*>(&object) : nullptr;
    }

    void GetPassCounts(Object& object, int& subShaderCount, int& activeSubShaderPassCount)
    {
        // Zeroed first, so the early return still leaves both results defined.
        subShaderCount = activeSubShaderPassCount = 0;
        Shader* shader = AsShader(object);
        if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
            return;
        subShaderCount = shader->GetRuntimeShader()->GetSubShaderCount();
        // The active sub-shader is asked for only when at least one exists.
        if (subShaderCount > 0)
            activeSubShaderPassCount = shader->GetRuntimeShader()->GetActiveSubShader().GetValidPassCount();
    }

    Object* GetMaterialShader(Material& material)
    {
        return material.GetShaderPPtr();
    }

    void SetMaterialShader(Material& material, Object& shader)
    {
        // An object that is not a Shader arrives as null, and the material then falls back to the
        // default shader.
        material.SetShader(AsShader(shader));
    }

    Material* CreateMaterial(Object& shader, int hideFlags)
    {
        Shader* s = AsShader(shader);
        return s != nullptr ? Material::CreateMaterial(*s, hideFlags) : nullptr;
    }

    // The entries are matched by position, so they must follow the field order of the structure.
    const GraphicsSettingsShaderServices kServices = { &WarmupCollection, &GetPassCounts, &GetMaterialShader, &SetMaterialShader, &CreateMaterial };
}

void InstallGraphicsSettingsShaderServices()
{
    SetGraphicsSettingsShaderServices(&kServices);
}

void RemoveGraphicsSettingsShaderServices()
{
    SetGraphicsSettingsShaderServices(nullptr);
}
