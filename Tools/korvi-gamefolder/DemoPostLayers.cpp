/*
 * Makes the assets and scene objects for a badge, a lens flare, a halo and a projector, and
 * registers them with the writers. The shared assets holder comes first: it fills textures, a
 * flare and a material and lists them for preloading. The scene holder then maps those assets'
 * instance IDs to the shared file and builds the components that refer to them. The projector's
 * shader exists only as text and a stored form, so a placeholder instance ID stands in for it
 * wherever a reference is needed.
 */
#include "Tools/korvi-gamefolder/DemoPostLayers.h"
#include <cstring>
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoProjectorShaderPlaceholderID = -3000603;
    // The flare texture's layout of one image over the whole texture.
    const int kOneImageLayout = 2;

    // Builds the GLSL for both stages, split by the VERTEX and FRAGMENT defines. The vertex stage
    // places the mesh as usual and also carries each vertex through the projector's two matrices;
    // the fragment stage divides by w to find where the point falls in the projector's image.
    std::string ProjectorProgram()
    {
        // std::to_string writes a float with six decimals, such as 0.400000, so the numbers are
        // float literals in GLSL.
        const std::string color = std::to_string(kDemoProjectorColor.r) + ", " + std::to_string(kDemoProjectorColor.g) + ", " +
                                  std::to_string(kDemoProjectorColor.b);
        // With 6 cells a side, uv (0.25, 0.4) falls in cell (1, 2), whose sum 3 is odd, so the
        // colour is added; uv (0.25, 0.6) falls in cell (1, 3), whose sum 4 is even, and adds
        // nothing. The test w > 0 rejects points behind the projector, which the division would
        // otherwise mirror into the image. The integer cell count gets ".0" appended because GLSL
        // ES does not convert int to float by itself.
        return "#ifdef VERTEX\n"
               "attribute vec4 _glesVertex;\n"
               "uniform highp mat4 glstate_matrix_mvp;\n"
               "uniform highp mat4 korvi_Projector;\n"
               "uniform highp mat4 korvi_ProjectorClip;\n"
               "varying highp vec4 xlv_PROJECTED;\n"
               "varying highp float xlv_CLIP;\n"
               "void main() {\n"
               "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
               "  xlv_PROJECTED = korvi_Projector * _glesVertex;\n"
               "  xlv_CLIP = (korvi_ProjectorClip * _glesVertex).x;\n"
               "}\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "precision highp float;\n"
               "varying highp vec4 xlv_PROJECTED;\n"
               "varying highp float xlv_CLIP;\n"
               "void main() {\n"
               "  vec2 uv = xlv_PROJECTED.xy / xlv_PROJECTED.w;\n"
               "  bool inside = xlv_PROJECTED.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThan(uv, vec2(1.0))) &&\n"
               "                xlv_CLIP >= 0.0 && xlv_CLIP <= 1.0;\n"
               "  vec2 cell = floor(uv * " + std::to_string(int(kDemoProjectorCells)) + ".0);\n"
               "  float odd = mod(cell.x + cell.y, 2.0);\n"
               "  gl_FragData[0] = inside ? vec4(vec3(" + color + ") * odd, 0.0) : vec4(0.0);\n"
               "}\n"
               "#endif\n";
    }

    // The pass draws over surfaces that are already in the depth buffer. The offset pulls it
    // slightly towards the viewer so that it does not fight with them, and Blend One One adds its
    // output, so a fragment of zeros leaves the image as it was.
    std::string ProjectorShaderText()
    {
        return std::string("Shader \"") + kDemoProjectorShaderName + "\" { SubShader { Pass { ZWrite Off Offset -1, -1 Blend One One " +
               PassProgramsText(0) + " } } }\n";
    }

    // Fills a square RGBA32 texture without mipmaps by asking the pixel function for each
    // coordinate from 0 to size - 1. The caller owns the result.
    Texture2D* MakeTexture(const char* name, int size, ColorRGBA32 (*pixel)(int, int))
    {
        Texture2D* texture = MakeDemoObject<Texture2D>();
        texture->SetName(name);
        texture->InitTexture(size, size, kTexFormatRGBA32, Texture2D::kNoMipmap);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                const ColorRGBA32 c = pixel(x, y);
                texture->SetPixels32(x, y, 1, 1, 0, &c);
            }
        return texture;
    }

    // Writes the object into the shared file and lists it in the preload data in one step, so that
    // the two cannot drift apart. The shader cannot go through here, as it has no Object to pass.
    void Share(SerializedFileWriter& shared, PreloadData& preload, Object& object, int64_t localID)
    {
        shared.AddObject(object, localID);
        preload.m_Assets.push_back(PPtr<Object>(object.GetInstanceID()));
    }

    Flare::FlareElement FlareElement(float position, float size, const ColorRGBAf& color)
    {
        Flare::FlareElement element;
        // The flare's layout holds a single image, so index 0 fits each element; the elements
        // differ in position, size and colour alone.
        element.m_ImageIndex = 0;
        element.m_Position = position;
        element.m_Size = size;
        element.m_Color = color;
        return element;
    }

    // The demo's cube among the scene's game objects: named so, at its place.
    GameObject* FindDemoCube()
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        // The search covers the loaded game objects in general, so the name and the world position
        // must both match. The first match wins, and the result is null when there is none.
        Object::FindObjectsOfType(GameObject::GetClassIDStatic(), found);
        for (Object* object : found)
        {
            GameObject* gameObject = static_cast<GameObject*>(object);
            const Transform* transform = gameObject->QueryComponentTransform();
            if (std::strcmp(gameObject->GetName(), kDemoCubeName) == 0 && transform != nullptr && transform->GetPosition() == kDemoCubePosition)
                return gameObject;
        }
        return nullptr;
    }

    // A new game object with its transform at position, turned by rotation,
    // and one component of class T; the three join the scene from firstLocalID.
    template<class T>
    GameObject& AddDemoGameObject(SerializedFileWriter& scene, const char* name, const Vector3f& position, const Quaternionf& rotation,
                                  int64_t firstLocalID, T*& component)
    {
        // The game object, transform and component take firstLocalID, + 1 and + 2, so a caller
        // must keep three identifiers free; the badge's 603 to 605 end just before the flare
        // source's 606. T is deduced from the pointer the caller passes in, which receives the new
        // component.
        GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        Transform& transform = gameObject.GetComponentTransform();
        transform.SetLocalPosition(position);
        transform.SetLocalRotation(rotation);
        scene.AddObject(gameObject, firstLocalID);
        scene.AddObject(transform, firstLocalID + 1);
        component = &AddDemoComponent<T>(scene, gameObject, firstLocalID + 2);
        return gameObject;
    }
}

ColorRGBA32 DemoBadgePixel(int x, int y)
{
    // With a size of 64 and a border of 6, columns 0 to 5 and 58 to 63 are white, and so are the
    // same rows; the orange field covers 6 to 57.
    const bool border = x < kDemoBadgeBorder || y < kDemoBadgeBorder || x >= kDemoBadgeSize - kDemoBadgeBorder || y >= kDemoBadgeSize - kDemoBadgeBorder;
    return border ? ColorRGBA32(255, 255, 255, 255) : ColorRGBA32(255, 120, 0, 255);
}

DemoPostLayerSharedAssets::DemoPostLayerSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Badge(MakeTexture("DemoBadge", kDemoBadgeSize, &DemoBadgePixel)),
      m_FlareTexture(MakeTexture("DemoFlareGlow", kBuiltinSoftTextureSize, &BuiltinSoftTexturePixel)), m_Flare(MakeDemoObject<Flare>()),
      m_ProjectorMaterial(MakeDemoObject<Material>())
{
    Share(shared, preload, *m_Badge, kDemoBadgeTextureLocalID);
    Share(shared, preload, *m_FlareTexture, kDemoFlareTextureLocalID);

    // Reset comes before the setters, as it would otherwise put defaults over the values given
    // here.
    m_Flare->Reset();
    m_Flare->SetName("DemoFlare");
    m_Flare->SetTexture(m_FlareTexture);
    m_Flare->SetTextureLayout(kOneImageLayout);
    m_Flare->SetUseFog(false);
    m_Flare->GetElements() = { FlareElement(0.0f, 18.0f, ColorRGBAf(1.0f, 0.9f, 0.6f, 1.0f)), FlareElement(0.5f, 6.0f, ColorRGBAf(0.3f, 0.5f, 1.0f, 1.0f)),
                               FlareElement(1.6f, 10.0f, ColorRGBAf(0.5f, 1.0f, 0.4f, 1.0f)) };
    Share(shared, preload, *m_Flare, kDemoFlareLocalID);

    // The shader is written straight from its stored form under a fixed identifier, without a
    // Shader object being made.
    AddShaderObject(shared, kDemoProjectorShaderLocalID,
                    MakeShaderStoredForm(kDemoProjectorShaderName, ProjectorShaderText(), { MakeGLSLProgramRecord(ProjectorProgram()) }));
    // File index 0 means the file being written. The mapping turns the placeholder into the
    // shader's local identifier, both for the preload entry and for the material's shader
    // reference below.
    shared.MapReference(kDemoProjectorShaderPlaceholderID, 0, kDemoProjectorShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoProjectorShaderPlaceholderID));
    m_ProjectorMaterial->SetName("DemoProjector");
    m_ProjectorMaterial->SetShaderReference(PPtr<Shader>(kDemoProjectorShaderPlaceholderID));
    Share(shared, preload, *m_ProjectorMaterial, kDemoProjectorMaterialLocalID);
}

// The material and the flare go before the textures, so the flare is gone before the texture it
// shows. There is no shader object to destroy.
DemoPostLayerSharedAssets::~DemoPostLayerSharedAssets()
{
    DestroySingleObject(m_ProjectorMaterial);
    DestroySingleObject(m_Flare);
    DestroySingleObject(m_FlareTexture);
    DestroySingleObject(m_Badge);
}

DemoPostLayerSceneObjects::DemoPostLayerSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoPostLayerSharedAssets& assets,
                                                     GameObject& camera)
    : m_Badge(nullptr), m_FlareSource(nullptr), m_Projector(nullptr)
{
    // These are the assets that the scene's components name directly. The flare's texture needs no
    // mapping here, since only the flare refers to it, inside the shared file.
    scene.MapReference(assets.GetBadgeTexture()->GetInstanceID(), sharedFileIndex, kDemoBadgeTextureLocalID);
    scene.MapReference(assets.GetFlare()->GetInstanceID(), sharedFileIndex, kDemoFlareLocalID);
    scene.MapReference(assets.GetProjectorMaterial()->GetInstanceID(), sharedFileIndex, kDemoProjectorMaterialLocalID);

    // The camera's and the cube's parts go with their game objects.
    AddDemoComponent<GUILayer>(scene, camera, kDemoGUILayerLocalID);
    // The scene reuses numbers such as 601 that the shared assets also use; local identifiers need
    // to be unique only within one file.
    AddDemoComponent<FlareLayer>(scene, camera, kDemoFlareLayerLocalID);
    // Without the cube the halo is left out and its identifier stays unused, while the objects
    // after it keep their numbers.
    if (GameObject* cube = FindDemoCube())
    {
        Halo& halo = AddDemoComponent<Halo>(scene, *cube, kDemoHaloLocalID);
        halo.SetColor(kDemoHaloColor);
        halo.SetSize(kDemoHaloSize);
    }

    GUITexture* badge = nullptr;
    m_Badge = &AddDemoGameObject(scene, kDemoBadgeName, Vector3f(0, 0, 0), Quaternionf::identity(), kDemoBadgeFirstLocalID, badge);
    // With no scale in x and y, the screen size adds nothing to the rectangle and the pixel inset
    // alone sets it: 64 pixels from 12 to 76 in both directions.
    m_Badge->GetComponentTransform().SetLocalScale(Vector3f(0, 0, 1));
    badge->SetTexture(assets.GetBadgeTexture());
    badge->SetPixelInset(kDemoBadgeInset);

    LensFlare* flare = nullptr;
    m_FlareSource = &AddDemoGameObject(scene, kDemoFlareSourceName, kDemoFlarePosition, Quaternionf::identity(), kDemoFlareSourceFirstLocalID, flare);
    flare->SetFlare(assets.GetFlare());

    Quaternionf towardsCube = Quaternionf::identity();
    // The rotation turns the projector's forward axis along the line to the cube, with y as up. If
    // the two positions are moved, that line must not become vertical, since up would then give no
    // sideways direction.
    LookRotationToQuaternion(kDemoCubePosition - kDemoProjectorPosition, Vector3f(0, 1, 0), &towardsCube);
    Projector* projector = nullptr;
    m_Projector = &AddDemoGameObject(scene, kDemoProjectorName, kDemoProjectorPosition, towardsCube, kDemoProjectorFirstLocalID, projector);
    projector->SetFieldOfView(kDemoProjectorFieldOfView);
    // The near plane must stay above zero for a perspective projection. The shader adds light only
    // while its clip value lies between 0 and 1, which bounds the effect in depth.
    projector->SetNearClipPlane(0.5f);
    projector->SetFarClipPlane(10.0f);
    projector->SetMaterial(assets.GetProjectorMaterial());
}

// Only the three game objects made here are destroyed, in reverse order, and their components go
// with them.
DemoPostLayerSceneObjects::~DemoPostLayerSceneObjects()
{
    DestroyObjectHighLevel(m_Projector, true);
    DestroyObjectHighLevel(m_FlareSource, true);
    DestroyObjectHighLevel(m_Badge, true);
}
