/*
 * Builds the demo's level-of-detail, line, trail and star objects and hands them to the build
 * writers. The shared-assets holder must be constructed first: it stores one shader, three
 * materials using it, and a painted star texture with its sprite. The scene holder then creates
 * game objects that point at those assets through instance IDs, each mapped to a file index and
 * local identifier. The writers keep raw pointers until they build, so both holders have to stay
 * alive until then. The scene holder goes first on teardown, since its renderers use the shared
 * assets.
 */
#include "Tools/korvi-gamefolder/DemoLOD.h"
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TrailRenderer/TrailRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoRibbonShaderPlaceholderID = -3000690;
    // At kDemoOutlinePixelsPerUnit (64) this makes the sprite's rectangle exactly one world unit
    // wide. The star radii in MakeStarTexture are in these pixels, so they must be scaled along
    // with it.
    const int kOutlineTextureSize = 64;

    // The pass samples no texture: _Color is the only property, and its default of white leaves
    // the vertex colours unchanged.
    std::string RibbonShaderText()
    {
        return std::string("Shader \"") + kDemoRibbonShaderName +
            "\" { Properties { _Color (\"Color\", Color) = (1,1,1,1) } SubShader { Pass { Cull Off " + PassProgramsText(0) + " } } }\n";
    }

    // Creates a material, adds it to the shared file and lists it for preloading. The shader is
    // named only by the placeholder ID, so the caller must map that ID to the stored shader before
    // the file is built. The caller also owns the result and destroys it once the writer is done.
    Material* MakeColorMaterial(SerializedFileWriter& shared, PreloadData& preload, const char* name, const ColorRGBAf& color, int localID)
    {
        Material* material = MakeDemoObject<Material>();
        material->SetName(name);
        material->SetShaderReference(PPtr<Shader>(kDemoRibbonShaderPlaceholderID));
        material->EditSavedProperties([&](KorviPropertySheet& saved) { saved.m_Colors[Prismel::FastPropertyName("_Color")] = color; });
        shared.AddObject(*material, localID);
        preload.m_Assets.push_back(PPtr<Object>(material->GetInstanceID()));
        return material;
    }

    // Whether (x, y) lies inside the five-pointed star of outer radius r1 and
    // inner radius r0 around the origin, one point up.
    bool InsideStar(float x, float y, float r0, float r1)
    {
        // With x passed first, atan2 measures the angle from the upward axis towards +x, which
        // puts a star point at angle 0.
        const float kPi = 3.14159265f;
        float angle = std::atan2(x, y);
        if (angle < 0.0f)
            angle += 2.0f * kPi;
        // The star repeats every fifth of a turn; within it the edge runs
        // from an outer point (at 0) to an inner one (at a tenth).
        const float sector = 2.0f * kPi / 5.0f;
        // Folds the angle into half a sector, where one straight edge describes the whole outline.
        // A sector is 72 degrees, so an angle of 100 becomes 28, while 60 is past the middle at 36
        // and mirrors to 12.
        float a = std::fmod(angle, sector);
        if (a > 0.5f * sector)
            a = sector - a;
        const Vector3f outer(0.0f, r1, 0.0f);
        const Vector3f inner(r0 * std::sin(0.5f * sector), r0 * std::cos(0.5f * sector), 0.0f);
        const Vector3f p(std::hypot(x, y) * std::sin(a), std::hypot(x, y) * std::cos(a), 0.0f);
        // Inside when p is on the centre's side of the edge from outer to inner.
        const float side = (inner.x - outer.x) * (p.y - outer.y) - (inner.y - outer.y) * (p.x - outer.x);
        // With radii 12 and 30, inner is about (7.05, 9.71). The centre gives 7.05 * -30, about
        // -212, so it is inside; a point 31 straight up gives 7.05 * 1 and is outside. Points on
        // the edge count as inside.
        return side <= 0.0f;
    }

    // Paints the star's shape into alpha alone. The returned texture belongs to the caller, and
    // the sprite is cut from it, so it has to be complete before Sprite::Initialize runs.
    Texture2D* MakeStarTexture()
    {
        Texture2D* texture = MakeDemoObject<Texture2D>();
        texture->SetName("DemoOutlineShape");
        texture->InitTexture(kOutlineTextureSize, kOutlineTextureSize, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1);
        std::vector<ColorRGBA32> pixels(size_t(kOutlineTextureSize) * size_t(kOutlineTextureSize));
        const float half = 0.5f * float(kOutlineTextureSize);
        for (int y = 0; y < kOutlineTextureSize; y++)
            for (int x = 0; x < kOutlineTextureSize; x++)
            {
                // Tests the pixel's centre relative to the middle of the texture: column 0 lies at
                // -31.5 and column 63 at 31.5. The outer radius of 30 therefore leaves a clear
                // border around the star.
                const bool inside = InsideStar(float(x) + 0.5f - half, float(y) + 0.5f - half, 12.0f, 30.0f);
                pixels[size_t(y) * size_t(kOutlineTextureSize) + size_t(x)] = ColorRGBA32(255, 255, 255, inside ? 255 : 0);
            }
        texture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
        texture->SetIsReadable(true);
        return texture;
    }

    // Adds one cube under the given parent, taking four local identifiers from firstLocalID. Only
    // the material is mapped here; the caller must already have mapped the cube mesh. The parent
    // owns the cube from here on, so destroying the parent's hierarchy also destroys it.
    GameObject& MakeCube(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets, const Material& material,
                         int materialLocalID, const char* name, Transform& parent, int64_t firstLocalID)
    {
        GameObject& cube = CreateGameObject(name, "Transform", "MeshFilter", "MeshRenderer", nullptr);
        // Parenting comes before the local position is set, so the cube ends exactly on the group
        // whatever SetParent did to its placement.
        cube.GetComponentTransform().SetParent(&parent);
        cube.GetComponentTransform().SetLocalPosition(Vector3f::zero);
        cube.GetComponentTransform().SetLocalRotation(GetDemoCubeRotation());
        scene.MapReference(material.GetInstanceID(), sharedFileIndex, materialLocalID);
        AddMeshGameObjectToScene(scene, cube, cubeAssets.GetMesh()->GetInstanceID(), material.GetInstanceID(), firstLocalID);
        return cube;
    }
}

Vector3f GetDemoLODGroupPosition()
{
    // A group of size s leaves LOD 0 where distance x view height / bias
    // reaches s / height (view height 2 tan(fov / 2)).
    const float bias = QualitySettings::GetBuiltinLevel(0).lodBias;
    // The height of the view at distance 1. For example, a 60 degree field of view gives about
    // 1.155; with a bias of 1 the switch then falls at 1 / (0.03 * 1.155), about 28.9, and the
    // group stands at about 30.3.
    const float view = 2.0f * std::tan(kFirstSceneCameraFov * 0.5f * 3.14159265f / 180.0f);
    const float switchDistance = bias / (kDemoLODHeights[0] * view);
    // Normalizing makes the length of the result the distance from the camera at the origin, so
    // kDemoLODDirection can be changed without moving the group across the switch.
    return Normalize(kDemoLODDirection) * (switchDistance * kDemoLODDistanceFactor);
}

DemoLODSharedAssets::DemoLODSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
{
    AddShaderObject(shared, kDemoRibbonShaderLocalID,
        MakeShaderStoredForm(kDemoRibbonShaderName, RibbonShaderText(), { MakeGLSLProgramRecord(VertexColorTimesColorProgram()) }));
    // File index 0 is the shared file itself. This turns the placeholder in the materials and in
    // the preload list into a reference to the shader just stored, for which no Shader object
    // exists here.
    shared.MapReference(kDemoRibbonShaderPlaceholderID, 0, kDemoRibbonShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoRibbonShaderPlaceholderID));
    m_Fine = MakeColorMaterial(shared, preload, "DemoLODFine", ColorRGBAf(0.2f, 1.0f, 0.2f, 1.0f), kDemoLODFineMaterialLocalID);
    m_Coarse = MakeColorMaterial(shared, preload, "DemoLODCoarse", ColorRGBAf(1.0f, 0.2f, 0.2f, 1.0f), kDemoLODCoarseMaterialLocalID);
    m_Ribbon = MakeColorMaterial(shared, preload, "DemoRibbon", ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f), kDemoRibbonMaterialLocalID);

    // The texture comes before the sprite, whose tight mesh is computed from it.
    m_Texture = MakeStarTexture();
    shared.AddObject(*m_Texture, kDemoOutlineTextureLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Texture->GetInstanceID()));
    m_Sprite = MakeDemoObject<Sprite>();
    m_Sprite->SetName("DemoOutline");
    // Full detail: the mesh keeps the star's notches.
    m_Sprite->Initialize(m_Texture, Rectf(0, 0, float(kOutlineTextureSize), float(kOutlineTextureSize)), Vector2f(0.5f, 0.5f),
                         kDemoOutlinePixelsPerUnit, 1, kSpriteMeshTypeTight, Vector4f(0, 0, 0, 0), 1.0f);
    shared.AddObject(*m_Sprite, kDemoOutlineSpriteLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Sprite->GetInstanceID()));
}

// Runs in reverse order of creation, so the sprite goes before the texture it refers to.
DemoLODSharedAssets::~DemoLODSharedAssets()
{
    DestroySingleObject(m_Sprite);
    DestroySingleObject(m_Texture);
    DestroySingleObject(m_Ribbon);
    DestroySingleObject(m_Coarse);
    DestroySingleObject(m_Fine);
}

// Creates five root game objects, fills them in and adds them to the scene file, each in its own
// block of local identifiers: game object first, then transform, then components. The shared
// assets are only referenced, so each one used is mapped to sharedFileIndex before the file is
// built. The cube must still be alive when this holder is destroyed, because the trail becomes its
// child.
DemoLODSceneObjects::DemoLODSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets,
                                         const DemoLODSharedAssets& assets, GameObject& cube, const FirstSceneScript& script)
    : m_Group(&CreateGameObject(kDemoLODGroupName, "Transform", "LODGroup", nullptr)),
      m_Ribbon(&CreateGameObject(kDemoRibbonName, "Transform", "LineRenderer", nullptr)),
      m_Trail(&CreateGameObject(kDemoTrailName, "Transform", "TrailRenderer", nullptr)),
      m_Outline(&CreateGameObject(kDemoOutlineName, "Transform", "SpriteRenderer", nullptr)),
      m_LampPath(&CreateGameObject(kDemoLampPathName, "Transform", "LineRenderer", nullptr)), m_LampPathScript(nullptr)
{
    // Mapped once for both cubes, as MakeCube does not map the mesh.
    scene.MapReference(cubeAssets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoCubeMeshLocalID);
    // The ribbon, trail, star and lamp path share this material, so a single mapping serves them
    // all.
    const int ribbonMaterial = assets.GetRibbonMaterial()->GetInstanceID();
    scene.MapReference(ribbonMaterial, sharedFileIndex, kDemoRibbonMaterialLocalID);

    // The LOD group and its two cubes.
    Transform& groupTransform = m_Group->GetComponentTransform();
    groupTransform.SetLocalPosition(GetDemoLODGroupPosition());
    GameObject& fine = MakeCube(scene, sharedFileIndex, cubeAssets, *assets.GetFineMaterial(), kDemoLODFineMaterialLocalID, "LOD 0 cube",
                                groupTransform, kDemoLODFineFirstLocalID);
    GameObject& coarse = MakeCube(scene, sharedFileIndex, cubeAssets, *assets.GetCoarseMaterial(), kDemoLODCoarseMaterialLocalID, "LOD 1 cube",
                                  groupTransform, kDemoLODCoarseFirstLocalID);
    LODGroup& group = *m_Group->QueryComponent<LODGroup>();
    LODGroup::LODArray lods(kMemTempAlloc);
    lods.resize_initialized(2);
    // The order sets the levels: index 0 is used while the group looks large, index 1 further
    // away. The heights must fall with the index, as 0.03 and 0.002 do.
    GameObject* levels[2] = { &fine, &coarse };
    for (int i = 0; i < 2; i++)
    {
        lods[size_t(i)].screenRelativeHeight = kDemoLODHeights[i];
        LODGroup::LODRenderer renderer;
        renderer.renderer = PPtr<Renderer>(levels[i]->QueryComponent<MeshRenderer>()->GetInstanceID());
        lods[size_t(i)].renderers.push_back(renderer);
    }
    group.SetLODArray(lods);
    // Has to match the size of 1 assumed by GetDemoLODGroupPosition. The group then appears at
    // 0.03 / 1.05, about 0.0286 of the screen height, which is under LOD 0's limit and well above
    // LOD 1's.
    group.SetSize(1.0f);
    scene.AddObject(*m_Group, kDemoLODGroupFirstLocalID);
    scene.AddObject(groupTransform, kDemoLODGroupFirstLocalID + 1);
    scene.AddObject(group, kDemoLODGroupFirstLocalID + 2);

    // The ribbon: a closed square around the main cube, in front of it.
    LineRenderer& line = *m_Ribbon->QueryComponent<LineRenderer>();
    const float z = kDemoCubePosition.z - 1.0f;
    // The fifth point repeats the first to close the square, so the cyan start and the magenta end
    // meet at the lower left corner.
    const Vector3f square[5] = { Vector3f(-1.1f, -1.1f, z), Vector3f(1.1f, -1.1f, z), Vector3f(1.1f, 1.1f, z), Vector3f(-1.1f, 1.1f, z),
                                 Vector3f(-1.1f, -1.1f, z) };
    line.SetUseWorldSpace(true);
    line.SetVertexCount(5);
    line.SetPositions(square, 5);
    line.GetParameters().startWidth = 0.08f;
    line.GetParameters().endWidth = 0.08f;
    line.GetParameters().startColor = ColorRGBA32(0, 255, 255, 255);
    line.GetParameters().endColor = ColorRGBA32(255, 0, 255, 255);
    line.SetMaterialCount(1);
    line.SetMaterial(PPtr<Material>(ribbonMaterial), 0);
    scene.AddObject(*m_Ribbon, kDemoRibbonFirstLocalID);
    scene.AddObject(m_Ribbon->GetComponentTransform(), kDemoRibbonFirstLocalID + 1);
    scene.AddObject(line, kDemoRibbonFirstLocalID + 2);

    // The trail: off the main cube's axis, so the cube's turning moves it.
    Transform& trailTransform = m_Trail->GetComponentTransform();
    trailTransform.SetParent(&cube.GetComponentTransform());
    // Sets the world position after parenting, so kDemoTrailOffset stays a world offset despite
    // the cube's rotation. The local position that results is what makes the trail swing round
    // with the cube.
    trailTransform.SetPosition(cube.GetComponentTransform().GetPosition() + kDemoTrailOffset);
    TrailRenderer& trail = *m_Trail->QueryComponent<TrailRenderer>();
    trail.SetTime(5.0f);
    trail.SetStartWidth(0.2f);
    trail.SetEndWidth(0.03f);
    trail.SetMinVertexDistance(0.02f);
    const ColorRGBA32 colors[5] = { ColorRGBA32(255, 240, 0, 255), ColorRGBA32(255, 200, 0, 255), ColorRGBA32(255, 150, 0, 255),
                                    ColorRGBA32(255, 100, 0, 255), ColorRGBA32(255, 40, 0, 255) };
    for (int i = 0; i < 5; i++)
        trail.GetColors()[i] = colors[i];
    trail.SetMaterialCount(1);
    trail.SetMaterial(PPtr<Material>(ribbonMaterial), 0);
    scene.AddObject(*m_Trail, kDemoTrailFirstLocalID);
    scene.AddObject(trailTransform, kDemoTrailFirstLocalID + 1);
    scene.AddObject(trail, kDemoTrailFirstLocalID + 2);

    // The star: its tight mesh in one colour.
    scene.MapReference(assets.GetSprite()->GetInstanceID(), sharedFileIndex, kDemoOutlineSpriteLocalID);
    Transform& outlineTransform = m_Outline->GetComponentTransform();
    outlineTransform.SetLocalPosition(kDemoOutlinePosition);
    SpriteRenderer& sprite = *m_Outline->QueryComponent<SpriteRenderer>();
    // The material's shader ignores the sprite's texture, so the star's shape comes from the
    // sprite's mesh alone. A full-rectangle mesh would show as a plain square here.
    sprite.SetMaterialCount(1);
    sprite.SetMaterial(PPtr<Material>(ribbonMaterial), 0);
    sprite.SetSprite(PPtr<Sprite>(assets.GetSprite()->GetInstanceID()));
    sprite.SetColor(ColorRGBAf(1.0f, 0.85f, 0.1f, 1.0f));
    scene.AddObject(*m_Outline, kDemoOutlineFirstLocalID);
    scene.AddObject(outlineTransform, kDemoOutlineFirstLocalID + 1);
    scene.AddObject(sprite, kDemoOutlineFirstLocalID + 2);

    // The lamp's path: no points until its script traces the lamp.
    LineRenderer& path = *m_LampPath->QueryComponent<LineRenderer>();
    path.SetUseWorldSpace(true);
    path.SetVertexCount(0);
    path.GetParameters().startWidth = kDemoLampPathWidth;
    path.GetParameters().endWidth = kDemoLampPathWidth;
    path.GetParameters().startColor = ColorRGBA32(255, 255, 255, 255);
    path.GetParameters().endColor = ColorRGBA32(255, 255, 255, 255);
    path.SetMaterialCount(1);
    path.SetMaterial(PPtr<Material>(ribbonMaterial), 0);
    scene.AddObject(*m_LampPath, kDemoLampPathFirstLocalID);
    scene.AddObject(m_LampPath->GetComponentTransform(), kDemoLampPathFirstLocalID + 1);
    scene.AddObject(path, kDemoLampPathFirstLocalID + 2);
    // Without an assembly the script pointer stays null, which the destructor checks for.
    if (script.assemblyName.empty())
        return;
    m_LampPathScript = MakeDemoScript(kDemoLampPathScriptClass, script);
    // The component joins a game object already given to the writer. That works because the writer
    // keeps the pointer and reads the object only when it builds.
    DozuZerorarod* component = &AddDemoScriptComponent(*m_LampPath, *m_LampPathScript);
    scene.AddObject(*m_LampPathScript, kDemoLampPathFirstLocalID + 3);
    scene.AddObject(*component, kDemoLampPathFirstLocalID + 4);
}

// The lamp path goes before its MonoScript, which its script component uses. Destroying the group
// also takes its two cubes, for which this holder keeps no pointers.
DemoLODSceneObjects::~DemoLODSceneObjects()
{
    DestroyObjectHighLevel(m_LampPath, true);
    if (m_LampPathScript != nullptr)
        DestroySingleObject(m_LampPathScript);
    DestroyObjectHighLevel(m_Outline, true);
    // The trail, the main cube's child, goes before the cube's holder (made
    // before this one) destroys the cube.
    DestroyObjectHighLevel(m_Trail, true);
    DestroyObjectHighLevel(m_Ribbon, true);
    DestroyObjectHighLevel(m_Group, true);
}
