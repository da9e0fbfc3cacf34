/*
 * Makes the demo's text for two outputs: rows for the built-in resource file, and objects for the
 * scene. Both get their font, material and atlas from one helper, whose material names its shader
 * by a placeholder ID, so each writer has to map that ID to where the shader lies from its own
 * point of view. Font bytes come from files installed on the system, so reading them can fail; the
 * scene holder therefore takes bytes already read, and keeps what it creates until its destructor
 * runs.
 */
#include "Tools/korvi-gamefolder/DemoText.h"
#include <cstdio>
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/KorviPropertySheet.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPostLayerShaders.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

using TextRenderingPrivate::Font;

namespace
{
    const char* const kLiberationSansRegular = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    // An instance ID no object has, standing for the text shader written as a plain value.
    const int kBuiltinFontShaderPlaceholderID = -3010101;

    // Takes the size from the end position, then reads the file in one go. An empty file, a failed
    // ftell (-1) and a short read all return false; bytes may already be resized by then, so its
    // contents count only on true.
    bool ReadFile(const char* path, std::vector<uint8_t>& bytes)
    {
        FILE* file = fopen(path, "rb");
        if (file == nullptr)
            return false;
        fseek(file, 0, SEEK_END);
        const long size = ftell(file);
        fseek(file, 0, SEEK_SET);
        bytes.resize(size_t(size > 0 ? size : 0));
        const bool read = size > 0 && fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        fclose(file);
        return read;
    }

    // Uses two local IDs, the game object at firstLocalID and its transform right after, so a
    // caller's own components start at firstLocalID + 2.
    GameObject& AddDemoGameObject(SerializedFileWriter& scene, const char* name, const Vector3f& position, int64_t firstLocalID)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        gameObject.GetComponentTransform().SetLocalPosition(position);
        scene.AddObject(gameObject, firstLocalID);
        scene.AddObject(gameObject.GetComponentTransform(), firstLocalID + 1);
        return gameObject;
    }

    // Plain pointers for the caller's convenience; the keepAlive list passed to the maker is what
    // decides when the objects are destroyed.
    struct DynamicFontObjects
    {
        Font* font;
        Material* material;
        Texture2D* texture;
    };

    // A dynamic font of the given bytes, names and size, its 256 x 256 atlas
    // and its material on the built-in text shader (by its placeholder), all
    // three named name; they live as long as keepAlive holds them.
    DynamicFontObjects MakeDynamicFontObjects(const char* name, const dynamic_array<core::string>& names, const std::vector<uint8_t>& data,
                                              int size, std::vector<Object*>& keepAlive)
    {
        Texture2D* texture = MakeDemoObject<Texture2D>();
        keepAlive.push_back(texture);
        texture->SetName(name);
        // One byte per texel and a single level: 256 x 256 makes 65,536 bytes.
        texture->InitTexture(256, 256, kTexFormatAlpha8, Texture2D::kNoMipmap);
        Material* material = MakeDemoObject<Material>();
        keepAlive.push_back(material);
        material->SetName(name);
        material->SetShaderReference(PPtr<Shader>(kBuiltinFontShaderPlaceholderID));
        // The placeholder belongs to no live object, so there is no shader here to look properties
        // up in; the atlas goes straight into the saved properties under the name _MainTex.
        material->EditSavedProperties([texture](KorviPropertySheet& saved) {
            saved.m_TexEnvs[Prismel::FastPropertyName("_MainTex")].m_Texture = PPtr<Texture>(texture);
        });
        Font* font = MakeDemoObject<Font>();
        keepAlive.push_back(font);
        // Reset has to come before the setters, as defaults applied later would replace their
        // values.
        font->Reset();
        font->SetName(name);
        font->SetConvertCase(TextRenderingPrivate::kDynamicFont);
        font->SetFontNamesDirect(names);
        font->SetFontSize(size);
        font->SetPixelScale(0.1f);
        font->SetFontData(data.data(), data.size());
        font->SetTexture(PPtr<Texture>(texture));
        font->SetMaterial(PPtr<Material>(material));
        return DynamicFontObjects{font, material, texture};
    }
}

// The message is written only on failure, and error may be null when the caller does not want it.
bool ReadDemoFontData(std::vector<uint8_t>& data, std::string* error)
{
    if (ReadFile(kDemoFontFile, data))
        return true;
    if (error != nullptr)
        *error = std::string("cannot read ") + kDemoFontFile + " (fonts-dejavu-core)";
    return false;
}

// The font is read before the first row is appended, so a false return leaves rows as they were.
bool AppendBuiltinFontRows(std::vector<BuiltinResourceRow>& rows, std::string* error)
{
    std::vector<uint8_t> data;
    if (!ReadFile(kLiberationSansRegular, data))
    {
        if (error != nullptr)
            *error = std::string("cannot read ") + kLiberationSansRegular + " (fonts-liberation2)";
        return false;
    }
    const ShaderStoredForm shader = BuiltinTextShaderSource(kBuiltinFontShaderFileID).form;
    // The lambda holds its own copy of the shader, because it is called through the row after this
    // function's locals are gone. It maps the placeholder with file index 0 and the row's own ID,
    // since here the shader lies in the same file as the material that refers to it.
    rows.push_back({ kBuiltinFontShaderFileID, [shader](SerializedFileWriter& w, int64_t id, std::vector<Object*>&) {
                        AddShaderObject(w, id, shader);
                        w.MapReference(kBuiltinFontShaderPlaceholderID, 0, id);
                    } });
    // The font, its material and its texture go together: they name each other.
    rows.push_back({ kBuiltinFontFileID, [data](SerializedFileWriter& w, int64_t, std::vector<Object*>& keepAlive) {
                        dynamic_array<core::string> names(kMemTempAlloc);
                        names.push_back("Liberation Sans");
                        const DynamicFontObjects builtin = MakeDynamicFontObjects("Arial.ttf", names, data, 16, keepAlive);
                        w.AddObject(*builtin.material, kBuiltinFontMaterialFileID);
                        w.AddObject(*builtin.font, kBuiltinFontFileID);
                        w.AddObject(*builtin.texture, kBuiltinFontTextureFileID);
                    } });
    return true;
}

// The placeholder is mapped first, here to the built-in resources as an external file, unlike the
// file index 0 used by the rows. The camera stays the caller's: it may gain a component, but the
// destructor does not destroy it.
DemoTextSceneObjects::DemoTextSceneObjects(SerializedFileWriter& scene, GameObject& camera, const std::vector<uint8_t>& demoFontData,
                                           const FirstSceneScript& script)
    : m_TextMesh(nullptr), m_FrameText(nullptr)
{
    // The demo font's material draws with the built-in text shader.
    scene.MapReference(kBuiltinFontShaderPlaceholderID, scene.AddExternal(kDefaultResourcesPath), kBuiltinFontShaderFileID);
    // The order of the names is the order of fallback, after the embedded face.
    dynamic_array<core::string> names(kMemTempAlloc);
    for (const char* name : kDemoFontFallbacks)
        names.push_back(name);
    const DynamicFontObjects demo = MakeDynamicFontObjects(kDemoFontName, names, demoFontData, kDemoFontSize, m_DemoFont);
    scene.AddObject(*demo.font, kDemoFontLocalID);
    scene.AddObject(*demo.material, kDemoFontMaterialLocalID);
    scene.AddObject(*demo.texture, kDemoFontTextureLocalID);

    if (camera.QueryComponent<GUILayer>() == nullptr)
        AddDemoComponent<GUILayer>(scene, camera, kDemoTextGUILayerLocalID);

    // The local IDs run on without gaps: 2101 and 2102 for this object and its transform, 2103 for
    // the renderer, 2104 for the text mesh, and 2105 for the next game object. Another component
    // here would collide with FrameText unless the later IDs move too.
    m_TextMesh = &AddDemoGameObject(scene, kDemoTextMeshName, kDemoTextMeshPosition, kDemoTextMeshFirstLocalID);
    MeshRenderer& renderer = AddDemoComponent<MeshRenderer>(scene, *m_TextMesh, kDemoTextMeshFirstLocalID + 2);
    renderer.SetMaterialCount(1);
    TextRenderingPrivate::TextMesh& text = AddDemoComponent<TextRenderingPrivate::TextMesh>(scene, *m_TextMesh, kDemoTextMeshFirstLocalID + 3);
    text.SetText("Korvi");
    text.SetFont(PPtr<Font>(demo.font));
    text.SetAnchor(TextRenderingPrivate::kUpperCenter);
    text.SetCharacterSize(kDemoTextMeshCharacterSize);

    m_FrameText = &AddDemoGameObject(scene, kDemoFrameTextName, Vector3f(1.0f, 0.0f, 0.0f), kDemoFrameTextFirstLocalID);
    // No font is set on this label, unlike the text mesh above, which is what leaves it on the
    // built-in font instead of DemoFont.
    TextRenderingPrivate::GUIText& label = AddDemoComponent<TextRenderingPrivate::GUIText>(scene, *m_FrameText, kDemoFrameTextFirstLocalID + 2);
    label.SetText(kDemoFrameText);
    label.SetAnchor(TextRenderingPrivate::kLowerRight);
    label.SetAlignment(TextRenderingPrivate::kRight);
    label.SetPixelOffset(kDemoFrameTextOffset);
    label.SetColor(kDemoFrameTextColor);
    // Without a game assembly the script pointer stays null, which the destructor checks for.
    // Whatever the scene needs in either case has to be added above this return.
    if (script.assemblyName.empty())
        return;
    // The script asset takes 2111 and its component 2112.
    m_FrameTextScript = MakeDemoScript("FrameText", script);
    scene.AddObject(*m_FrameTextScript, kDemoFrameTextScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(*m_FrameText, *m_FrameTextScript), kDemoFrameTextScriptLocalID + 1);
}

// The game objects go first, while the font and the script their components refer to still exist;
// those are separate objects and are destroyed one by one afterwards.
DemoTextSceneObjects::~DemoTextSceneObjects()
{
    DestroyObjectHighLevel(m_FrameText, true);
    DestroyObjectHighLevel(m_TextMesh, true);
    for (Object* object : m_DemoFont)
        DestroySingleObject(object);
    if (m_FrameTextScript != nullptr)
        DestroySingleObject(m_FrameTextScript);
}
