/*
 * Builds a small set of occlusion data by hand, two cells split by a plane in z with one gate
 * between them, and stores it in the scene's settings with the renderer and the portal it speaks
 * of. The data knows these only by number, so the numbers given to the builder must match the
 * order of the two arrays handed to the settings. Everything made is kept in two vectors, which
 * the destructor empties.
 */
#include "Tools/korvi-gamefolder/DemoOcclusion.h"

#include "External/Umbra/TomeBuilder.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/OcclusionPortal.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Far beyond anything the demo shows or its camera reaches.
    const float kCellExtent = 500.0f;

    // The outer braces are for the struct and the inner ones for the array it holds.
    Umbra::Vector3 ToKit(const Vector3f& v) { return Umbra::Vector3{{v.x, v.y, v.z}}; }
}

DemoOcclusionSceneObjects::DemoOcclusionSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& assets,
                                                     const FirstSceneScript& script, bool portalOpen)
{
    GameObject& cube = CreateGameObject(kDemoFarCubeName, "Transform", "MeshFilter", "MeshRenderer", nullptr);
    // Kept as soon as it is made, so that the destructor frees it even when the constructor
    // returns early.
    m_GameObjects.push_back(&cube);
    cube.GetComponentTransform().SetLocalPosition(kDemoFarCubePosition);
    cube.GetComponentTransform().SetLocalScale(Vector3f(kDemoFarCubeScale, kDemoFarCubeScale, kDemoFarCubeScale));
    scene.MapReference(assets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoCubeMeshLocalID);
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoCubeMaterialLocalID);
    AddMeshGameObjectToScene(scene, cube, assets.GetMesh()->GetInstanceID(), assets.GetMaterial()->GetInstanceID(), kDemoFarCubeFirstLocalID);

    GameObject& portalObject = CreateGameObject(kDemoFarPortalName, "Transform", "OcclusionPortal", nullptr);
    m_GameObjects.push_back(&portalObject);
    portalObject.GetComponentTransform().SetLocalPosition(Vector3f(0.0f, 0.0f, kDemoOcclusionWallZ));
    OcclusionPortal& portal = *portalObject.QueryComponent<OcclusionPortal>();
    portal.SetIsOpen(portalOpen);
    scene.AddObject(portalObject, kDemoFarPortalFirstLocalID);
    scene.AddObject(portalObject.GetComponentTransform(), kDemoFarPortalFirstLocalID + 1);
    scene.AddObject(portal, kDemoFarPortalFirstLocalID + 2);

    // Object 0 is renderer 0 (the far cube); the gate's user ID counts on
    // from the renderers, so it names portal 0.
    const float half = 0.5f * kDemoFarCubeScale;
    // This takes the mesh to be a unit cube about its origin. With half = 3.9 the box is x -22.1
    // to -14.3, y 11.7 to 19.5 and z 74.1 to 81.9, wholly beyond the wall at 64 and so in the far
    // cell alone.
    const Vector3f cubeMin = kDemoFarCubePosition - Vector3f(half, half, half);
    const Vector3f cubeMax = kDemoFarCubePosition + Vector3f(half, half, half);
    Umbra::TomeBuilder builder;
    builder.AddObject(0, ToKit(cubeMin), ToKit(cubeMax));
    // The cells meet exactly at the wall, z -500 to 64 and 64 to 500, with neither a gap nor an
    // overlap.
    const int nearCell = builder.AddCluster(ToKit(Vector3f(-kCellExtent, -kCellExtent, -kCellExtent)),
                                            ToKit(Vector3f(kCellExtent, kCellExtent, kDemoOcclusionWallZ)));
    const int farCell = builder.AddCluster(ToKit(Vector3f(-kCellExtent, -kCellExtent, kDemoOcclusionWallZ)),
                                           ToKit(Vector3f(kCellExtent, kCellExtent, kCellExtent)));
    // The gate is a thin box, z 63.9 to 64.1, astride the shared plane and as wide and high as the
    // cells, so there is no way past it. A second renderer would take user ID 1 and move the gate
    // to 2.
    builder.AddGate(1, ToKit(Vector3f(-kCellExtent, -kCellExtent, kDemoOcclusionWallZ - 0.1f)),
                    ToKit(Vector3f(kCellExtent, kCellExtent, kDemoOcclusionWallZ + 0.1f)), uint32_t(nearCell), uint32_t(farCell));
    const std::vector<uint8_t> tome = builder.Build();

    SceneSettings* settings = MakeDemoObject<SceneSettings>();
    m_Objects.push_back(settings);
    SceneSettings::RendererArray renderers(kMemTempAlloc);
    // Index 0 here is the object added to the builder with ID 0, and portal 0 below is the gate's.
    renderers.push_back(PPtr<Renderer>(cube.QueryComponent<MeshRenderer>()->GetInstanceID()));
    SceneSettings::PortalArray portals(kMemTempAlloc);
    portals.push_back(PPtr<OcclusionPortal>(portal.GetInstanceID()));
    settings->SetUmbraTome(renderers, portals, tome.data(), tome.size());
    scene.AddObject(*settings, kDemoSceneSettingsLocalID);

    if (script.assemblyName.empty())
        return;
    MonoScript* visibility = MakeDemoScript(kDemoFarCubeVisibilityScriptClass, script);
    m_Objects.push_back(visibility);
    // The cube was added to the scene before this component was attached, so the component is
    // added by itself.
    DozuZerorarod* component = &AddDemoScriptComponent(cube, *visibility);
    scene.AddObject(*visibility, kDemoFarCubeVisibilityScriptLocalID);
    scene.AddObject(*component, kDemoFarCubeVisibilityComponentLocalID);
}

DemoOcclusionSceneObjects::~DemoOcclusionSceneObjects()
{
    // The game objects go before the script that the cube's component refers to.
    for (GameObject* object : m_GameObjects)
        DestroyObjectHighLevel(object, true);
    for (Object* object : m_Objects)
        DestroySingleObject(object);
}
