/*
 * Writes a textured sprite and what it needs to be drawn: the sprite asset, a shader and a
 * material into the shared assets, then a game object with a renderer into the scene. The shader
 * is written as stored data with no live object behind it, so a placeholder instance ID is mapped
 * to its local identifier, and the material and the preload list refer to it by that ID. The scene
 * maps the sprite and material to the shared file in the same way.
 */
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoSpriteShaderPlaceholderID = -3000006;

    // The varyings must keep the names and types the shared vertex stage declares, or the two
    // stages won't link.
    std::string SpriteProgram()
    {
        return VertexColorUVVertexStage() +
               "#ifdef FRAGMENT\n"
               "uniform sampler2D _MainTex;\n"
               "varying lowp vec4 xlv_COLOR;\n"
               "varying highp vec2 xlv_TEXCOORD0;\n"
               "void main() { gl_FragData[0] = texture2D(_MainTex, xlv_TEXCOORD0) * xlv_COLOR; }\n"
               "#endif\n";
    }

    std::string SpriteShaderText()
    {
        return std::string("Shader \"") + kDemoSpriteShaderName +
            "\" { Properties { _MainTex (\"Sprite Texture\", 2D) = \"white\" {} } SubShader { Pass { Cull Off " + PassProgramsText(0) +
            " } } }\n";
    }
}

DemoSpriteSharedAssets::DemoSpriteSharedAssets(SerializedFileWriter& shared, PreloadData& preload, Texture2D& texture)
    : m_Sprite(MakeDemoObject<Sprite>()), m_Material(MakeDemoObject<Material>())
{
    m_Sprite->SetName(kDemoSpriteAssetName);
    const float size = float(texture.GetDataWidth());
    // A 64 x 64 texture at 64 pixels per unit spans -0.5 to 0.5 both ways; one of 128 would span
    // two units.
    m_Sprite->Initialize(&texture, Rectf(0, 0, size, float(texture.GetDataHeight())), Vector2f(0.5f, 0.5f), kDemoSpritePixelsPerUnit, 0,
        kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0));
    shared.AddObject(*m_Sprite, kDemoSpriteAssetLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Sprite->GetInstanceID()));

    AddShaderObject(shared, kDemoSpriteShaderLocalID, MakeShaderStoredForm(kDemoSpriteShaderName, SpriteShaderText(), { MakeGLSLProgramRecord(SpriteProgram()) }));
    // File index 0 means this same file. The material's shader reference and the preload entry
    // below both depend on this mapping to reach the shader.
    shared.MapReference(kDemoSpriteShaderPlaceholderID, 0, kDemoSpriteShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoSpriteShaderPlaceholderID));

    m_Material->SetName(kDemoSpriteMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kDemoSpriteShaderPlaceholderID));
    shared.AddObject(*m_Material, kDemoSpriteMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoSpriteSharedAssets::~DemoSpriteSharedAssets()
{
    // The texture came from the caller and stays the caller's, so it isn't destroyed here.
    DestroySingleObject(m_Material);
    DestroySingleObject(m_Sprite);
}

DemoSpriteSceneObjects::DemoSpriteSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets& assets)
    : m_GameObject(&CreateGameObject(kDemoSpriteName, "Transform", "SpriteRenderer", nullptr))
{
    Transform& transform = m_GameObject->GetComponentTransform();
    transform.SetLocalPosition(kDemoSpritePosition);
    scene.MapReference(assets.GetSprite()->GetInstanceID(), sharedFileIndex, kDemoSpriteAssetLocalID);
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoSpriteMaterialLocalID);
    SpriteRenderer& renderer = *m_GameObject->QueryComponent<SpriteRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(assets.GetMaterial()->GetInstanceID()), 0);
    renderer.SetSprite(PPtr<Sprite>(assets.GetSprite()->GetInstanceID()));
    // The identifiers 40 to 42 also occur in the shared assets, without a clash because they are
    // local to each file.
    scene.AddObject(*m_GameObject, kDemoSpriteGameObjectLocalID);
    scene.AddObject(transform, kDemoSpriteTransformLocalID);
    scene.AddObject(renderer, kDemoSpriteRendererLocalID);
}

DemoSpriteSceneObjects::~DemoSpriteSceneObjects()
{
    // Takes the transform and renderer with it; the sprite and material belong to the shared
    // assets' holder.
    DestroyObjectHighLevel(m_GameObject, true);
}
