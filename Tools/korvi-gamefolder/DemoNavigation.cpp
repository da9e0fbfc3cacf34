/*
 * Writes a navmesh into the shared assets and, into a scene, the settings that name it and the
 * objects that move on it. The tiles and the ramp's height mesh take their heights from one
 * function, so they describe the same surface. The shared assets must be made first, since the
 * scene objects refer to their data by its instance ID, mapped to the shared file. Without a game
 * assembly the scene gets the settings alone.
 */
#include "Tools/korvi-gamefolder/DemoNavigation.h"
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include "Tools/korvi-gamefolder/DemoBodies.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // The capsule and cube meshes are not loaded here: the scene maps these IDs to their entries
    // in the resource file. They must differ from each other, or both shapes would be mapped to
    // one mesh.
    const int kNavCapsulePlaceholderID = -3001420;
    const int kNavCubePlaceholderID = -3001421;

    // A drawn shape without a collider: the crowd alone moves and avoids it.
    GameObject& MakeDrawnShape(const char* name, int meshPlaceholder, const Material& material, const Vector3f& position, const Vector3f& scale)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", "MeshFilter", "MeshRenderer", nullptr);
        Transform& transform = gameObject.GetComponentTransform();
        transform.SetLocalPosition(position);
        transform.SetLocalScale(scale);
        gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(meshPlaceholder));
        MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(material.GetInstanceID()), 0);
        return gameObject;
    }
}

float DemoNavSurfaceHeight(float x, float z)
{
    const float size = kDemoNavTileSize;
    // At z = 5 the rise is 0, so the ramp meets the flat tile before it without a step; z = 7.5
    // gives 0.5 above the ground and z = 10 the full 1.
    if (x >= 0.0f && x <= size && z >= size && z <= 2.0f * size)
        return kDemoGroundHeight + kDemoNavRampRise * (z - size) / size;
    return kDemoGroundHeight;
}

DemoNavigationSharedAssets::DemoNavigationSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Data(MakeDemoObject<NavMeshData>())
{
    m_Data->SetName(kDemoNavMeshDataName);
    NavMeshParams params;
    params.tileSize = kDemoNavTileSize;
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.5f;
    params.walkableClimb = 0.4f;
    params.cellSize = 0.25f;
    m_Data->SetNavMeshParams(params);
    // Tiles x -1 and 0, z 0 and 1: x in [-5, 5], z in [0, 10].
    NavMeshTileWriter::GridSpec spec;
    spec.tileSize = kDemoNavTileSize;
    // Cells are counted along a side: a 5 m tile has 4 x 4 cells of 1.25 m.
    spec.cells = 4;
    spec.height = &DemoNavSurfaceHeight;
    std::vector<NavMeshTileWriter> tiles = NavMeshTileWriter::Layout(spec, -1, 0, 2, 2);
    // The second floor beyond the gap: its first column of cells is a hole.
    NavMeshTileWriter::GridSpec floor = spec;
    // The copied spec keeps the tile size and the height function. Tile x 1 starts at x = 5, where
    // the flat tile ends, and 5 cells make each 1 m wide, so the hole is x in [5, 6].
    floor.tileX = kDemoNavSecondFloorTileX;
    floor.tileY = 0;
    floor.cells = kDemoNavSecondFloorCells;
    // The row is ignored, so the hole runs the tile's whole depth in z and leaves no strip to walk
    // round it.
    floor.cellKind = [](int cx, int) { return cx == 0 ? 0 : 1; };
    tiles.push_back(NavMeshTileWriter::Grid(floor));
    for (const NavMeshTileWriter& tile : tiles)
    {
        const std::vector<unsigned char> blob = tile.Write();
        NavMeshTileData data;
        data.m_MeshData.assign(blob.begin(), blob.end());
        m_Data->GetNavMeshTiles().push_back(data);
    }
    // The ramp's accurate surface: one quad of the same slope.
    const float s = kDemoNavTileSize;
    HeightMeshData ramp;
    // The corners are (x, z) pairs going round the quad. The two triangles below share the
    // diagonal from corner 0 to corner 2 and wind the same way, so both face up.
    const float corners[4][2] = {{0, s}, {0, 2 * s}, {s, 2 * s}, {s, s}};
    for (const auto& c : corners)
        ramp.m_Vertices.push_back(Vector3f(c[0], DemoNavSurfaceHeight(c[0], c[1]), c[1]));
    const int indices[] = {0, 1, 2, 0, 2, 3};
    for (int i : indices)
        ramp.m_Indices.push_back(i);
    // Centre and half size: x 2.5 ± 2.5 and z 7.5 ± 2.5 cover the ramp tile, and the height runs
    // from the ground to the ground plus 1. A change to the corners must be made here too.
    ramp.m_Bounds = AABB(Vector3f(s / 2, kDemoGroundHeight + kDemoNavRampRise / 2, 1.5f * s), Vector3f(s / 2, kDemoNavRampRise / 2, s / 2));
    // The tree is built from the finished vertices and indices, and before the push_back below,
    // which stores a copy of the ramp: nodes made later would not reach the data.
    BuildBVTree(ramp.m_Vertices, ramp.m_Indices, ramp.m_Nodes, 4);
    m_Data->GetHeightMeshes().push_back(ramp);
    shared.AddObject(*m_Data, kDemoNavMeshDataLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Data->GetInstanceID()));
}

DemoNavigationSharedAssets::~DemoNavigationSharedAssets()
{
    DestroySingleObject(m_Data);
}

DemoNavigationSceneObjects::DemoNavigationSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoNavigationSharedAssets& assets,
                                                       const FirstSceneScript& script, const Material& material, int64_t materialLocalID)
{
    scene.MapReference(assets.GetData()->GetInstanceID(), sharedFileIndex, kDemoNavMeshDataLocalID);
    m_Settings = MakeDemoObject<NavMeshSettings>();
    m_Settings->SetNavMeshData(assets.GetData());
    scene.AddObject(*m_Settings, kDemoNavMeshSettingsLocalID);
    // The members not yet made stay null, which the destructor allows for.
    if (script.assemblyName.empty())
        return;
    int64_t id = kDemoNavFirstLocalID;
    m_Probe = &CreateGameObject(kDemoNavProbeName, "Transform", nullptr);
    // The probe is added before its script component is attached, so that component is added by
    // hand below with an identifier of its own.
    id = AddDemoObjectWithComponents(scene, *m_Probe, id);
    m_Script = MakeDemoScript(kDemoNavProbeScriptClass, script);
    DozuZerorarod* component = &AddDemoScriptComponent(*m_Probe, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);

    const int resources = scene.AddExternal(kDefaultResourcesPath);
    scene.MapReference(kNavCapsulePlaceholderID, resources, kBuiltinCapsuleMeshFileID);
    scene.MapReference(kNavCubePlaceholderID, resources, kBuiltinCubeMeshFileID);
    scene.MapReference(material.GetInstanceID(), sharedFileIndex, materialLocalID);
    // A second run of identifiers, apart from the probe's, so that these objects keep theirs if
    // the probe takes more or fewer.
    int64_t agentID = kDemoNavAgentFirstLocalID;

    // The box stands in the walker's straight way: its hole makes it step round.
    m_Obstacle = &MakeDrawnShape(kDemoNavObstacleName, kNavCubePlaceholderID, material, kDemoNavObstaclePosition,
                                 Vector3f(kDemoNavObstacleSize, kDemoNavObstacleSize, kDemoNavObstacleSize));
    NavMeshObstacle* obstacle = MakeDemoObject<NavMeshObstacle>();
    GameObject::AddComponentInternal(*m_Obstacle, *obstacle);
    obstacle->SetShape(kObstacleShapeBox);
    // Half sizes in the object's own units: 0.5 times the scale of 0.6 gives 0.3, so the hole
    // matches the drawn box. It covers x 0.2 to 0.8 and z 4.0 to 4.6, across the walker's line at
    // z = 4.5.
    obstacle->SetExtents(Vector3f(0.5f, 0.5f, 0.5f));
    obstacle->SetCarving(true);
    agentID = AddDemoObjectWithComponents(scene, *m_Obstacle, agentID);

    m_LinkStart = &CreateGameObject("NavLinkStart", "Transform", nullptr);
    m_LinkStart->GetComponentTransform().SetLocalPosition(kDemoNavLinkStart);
    m_LinkEnd = &CreateGameObject("NavLinkEnd", "Transform", nullptr);
    m_LinkEnd->GetComponentTransform().SetLocalPosition(kDemoNavLinkEnd);
    // The link sits on the start object and names both transforms, so both objects must exist by
    // now. Its ends at x = 4.5 and 6.5 lie half a metre in from the edges of the gap.
    OffMeshLink* link = MakeDemoObject<OffMeshLink>();
    GameObject::AddComponentInternal(*m_LinkStart, *link);
    link->SetStartTransform(&m_LinkStart->GetComponentTransform());
    link->SetEndTransform(&m_LinkEnd->GetComponentTransform());
    agentID = AddDemoObjectWithComponents(scene, *m_LinkStart, agentID);
    agentID = AddDemoObjectWithComponents(scene, *m_LinkEnd, agentID);

    // The capsule is 2 high about its centre in its own units: a base offset
    // of 1 puts its base on the mesh whatever its scale.
    m_Walker = &MakeDrawnShape(kDemoNavWalkerName, kNavCapsulePlaceholderID, material,
                               kDemoNavWalkerStart + Vector3f(0.0f, kDemoNavWalkerScale.y, 0.0f), kDemoNavWalkerScale);
    NavMeshAgent* agent = MakeDemoObject<NavMeshAgent>();
    GameObject::AddComponentInternal(*m_Walker, *agent);
    // In world units this is 1 x 0.5 = 0.5, the same amount by which the start position was
    // lifted: the centre is at y = -1 and the base at -1.5. The radius is likewise the unscaled
    // capsule's, half of its width of 1.
    agent->SetBaseOffset(1.0f);
    agent->SetRadius(0.5f);
    agent->SetSpeed(2.5f);
    m_AgentScript = MakeDemoScript(kDemoAgentProbeScriptClass, script);
    // Attached before the walker is added, so this component is written along with the walker's
    // others and only the script asset needs a line of its own.
    AddDemoScriptComponent(*m_Walker, *m_AgentScript);
    agentID = AddDemoObjectWithComponents(scene, *m_Walker, agentID);
    scene.AddObject(*m_AgentScript, agentID++);
    // The path probe is attached after the walker has been added, so its component is not part of
    // that run and takes a fixed identifier, as does its script.
    m_PathScript = MakeDemoScript(kDemoPathProbeScriptClass, script);
    scene.AddObject(*m_PathScript, kDemoPathProbeScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(*m_Walker, *m_PathScript), kDemoPathProbeComponentLocalID);
}

DemoNavigationSceneObjects::~DemoNavigationSceneObjects()
{
    // The game objects go first, since their components refer to the scripts destroyed after them.
    // Those components have no pointers here: they go with their game objects.
    if (m_Probe != nullptr)
        DestroyObjectHighLevel(m_Probe, true);
    for (GameObject* gameObject : {m_Walker, m_Obstacle, m_LinkStart, m_LinkEnd})
        if (gameObject != nullptr)
            DestroyObjectHighLevel(gameObject, true);
    if (m_AgentScript != nullptr)
        DestroySingleObject(m_AgentScript);
    if (m_PathScript != nullptr)
        DestroySingleObject(m_PathScript);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_Settings != nullptr)
        DestroySingleObject(m_Settings);
}
