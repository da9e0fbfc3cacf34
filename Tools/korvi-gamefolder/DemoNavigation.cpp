#include "Tools/korvi-gamefolder/DemoNavigation.h"
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoBodies.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

float DemoNavSurfaceHeight(float x, float z)
{
    const float size = kDemoNavTileSize;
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
    spec.cells = 4;
    spec.height = &DemoNavSurfaceHeight;
    for (const NavMeshTileWriter& tile : NavMeshTileWriter::Layout(spec, -1, 0, 2, 2))
    {
        const std::vector<unsigned char> blob = tile.Write();
        NavMeshTileData data;
        data.m_MeshData.assign(blob.begin(), blob.end());
        m_Data->GetNavMeshTiles().push_back(data);
    }
    // The ramp's accurate surface: one quad of the same slope.
    const float s = kDemoNavTileSize;
    HeightMeshData ramp;
    const float corners[4][2] = {{0, s}, {0, 2 * s}, {s, 2 * s}, {s, s}};
    for (const auto& c : corners)
        ramp.m_Vertices.push_back(Vector3f(c[0], DemoNavSurfaceHeight(c[0], c[1]), c[1]));
    const int indices[] = {0, 1, 2, 0, 2, 3};
    for (int i : indices)
        ramp.m_Indices.push_back(i);
    ramp.m_Bounds = AABB(Vector3f(s / 2, kDemoGroundHeight + kDemoNavRampRise / 2, 1.5f * s), Vector3f(s / 2, kDemoNavRampRise / 2, s / 2));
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
                                                       const FirstSceneScript& script)
{
    scene.MapReference(assets.GetData()->GetInstanceID(), sharedFileIndex, kDemoNavMeshDataLocalID);
    m_Settings = MakeDemoObject<NavMeshSettings>();
    m_Settings->SetNavMeshData(assets.GetData());
    scene.AddObject(*m_Settings, kDemoNavMeshSettingsLocalID);
    if (script.assemblyName.empty())
        return;
    int64_t id = kDemoNavFirstLocalID;
    m_Probe = &CreateGameObject(kDemoNavProbeName, "Transform", nullptr);
    id = AddDemoObjectWithComponents(scene, *m_Probe, id);
    m_Script = MakeDemoScript(kDemoNavProbeScriptClass, script);
    DozuZerorarod* component = &AddDemoScriptComponent(*m_Probe, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);
}

DemoNavigationSceneObjects::~DemoNavigationSceneObjects()
{
    if (m_Probe != nullptr)
        DestroyObjectHighLevel(m_Probe, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_Settings != nullptr)
        DestroySingleObject(m_Settings);
}
