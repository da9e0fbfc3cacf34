/*
 * Makes a material and a shader variant collection in memory, adds both to the shared assets under
 * fixed local identifiers and lists them in the preload data. Both name the same built-in shader,
 * which is not loaded here: they hold a placeholder instance ID that the writer maps to the
 * shader's entry in the resource file. The constructor does all of this in one pass, and the
 * destructor frees the two objects.
 */
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{
    // An instance ID no object has, standing for the coloured shader of the resource file.
    const int kColoredShaderPlaceholderID = -3000000;
}

DemoSharedMaterials::DemoSharedMaterials(SerializedFileWriter& shared, PreloadData& preload)
    : m_Material(static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))),
      m_Variants(ShaderVariantCollection::CreateShaderVariantCollection())
{
    // If either object could not be made, nothing is added to the file or the preload data. The
    // destructor checks each pointer by itself, so the one that was made is still freed.
    if (m_Material == nullptr || m_Variants == nullptr)
        return;
    int64_t coloredFileID = 0;
    for (const BuiltinShaderSource& s : MakeBuiltinShaderSources())
        if (std::string(s.shaderName) == "Hidden/Internal-Colored")
            coloredFileID = s.fileID;
    const int resources = shared.AddExternal(kDefaultResourcesPath);
    shared.MapReference(kColoredShaderPlaceholderID, resources, coloredFileID);
    m_Material->SetName(kDemoMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kColoredShaderPlaceholderID));
    m_Material->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_Colors[Prismel::FastPropertyName("_Color")] = kDemoMaterialColor; });
    shared.AddObject(*m_Material, kDemoMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
    m_Variants->SetName(kDemoVariantCollectionName);
    m_Variants->SetHideFlags(0);
    m_Variants->AddVariant(PPtr<Shader>(kColoredShaderPlaceholderID), 0, ShaderKeywordSet());
    shared.AddObject(*m_Variants, kDemoVariantCollectionLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Variants->GetInstanceID()));
}

DemoSharedMaterials::~DemoSharedMaterials()
{
    if (m_Material != nullptr)
        DestroySingleObject(m_Material);
    if (m_Variants != nullptr)
        DestroySingleObject(m_Variants);
}
