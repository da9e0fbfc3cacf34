#include "Tools/korvi-gamefolder/DemoTerrain.h"
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

float DemoTerrainHeight(float u, float v)
{
    // Two waves across the terrain each way, lowest at 3/8 and 7/8.
    const float k = 2.0f * 6.2831853f;
    return 0.5f + 0.2f * std::sin(k * u) + 0.2f * std::sin(k * v);
}

DemoTerrainSharedAssets::DemoTerrainSharedAssets(SerializedFileWriter& shared, PreloadData& preload) : m_Data(MakeDemoObject<TerrainData>())
{
    m_Data->Reset();
    m_Data->SetName(kDemoTerrainDataName);
    Heightmap& heightmap = m_Data->GetHeightmap();
    heightmap.SetResolution(kDemoTerrainSamples);
    heightmap.SetSize(kDemoTerrainSize);
    const int n = heightmap.GetWidth();
    std::vector<float> heights(size_t(n) * size_t(n));
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            heights[size_t(z) * size_t(n) + size_t(x)] = DemoTerrainHeight(float(x) / float(n - 1), float(z) / float(n - 1));
    heightmap.SetHeights(0, 0, n, n, heights.data(), false);
    shared.AddObject(*m_Data, kDemoTerrainDataLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Data->GetInstanceID()));
}

DemoTerrainSharedAssets::~DemoTerrainSharedAssets()
{
    DestroySingleObject(m_Data);
}

DemoTerrainSceneObjects::DemoTerrainSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoTerrainSharedAssets& assets,
                                                 const FirstSceneScript& script)
{
    scene.MapReference(assets.GetData()->GetInstanceID(), sharedFileIndex, kDemoTerrainDataLocalID);
    int64_t id = kDemoTerrainFirstLocalID + 1;

    GameObject& terrainObject = CreateGameObject(kDemoTerrainName, "Transform", "Terrain", "TerrainCollider", nullptr);
    m_GameObjects.push_back(&terrainObject);
    terrainObject.GetComponentTransform().SetLocalPosition(kDemoTerrainPosition);
    const PPtr<TerrainData> data(assets.GetData());
    terrainObject.QueryComponent<Terrain>()->SetTerrainData(data);
    terrainObject.QueryComponent<Korvi::TerrainCollider>()->SetTerrainData(data);
    id = AddDemoObjectWithComponents(scene, terrainObject, id);

    GameObject& boulder = CreateGameObject(kDemoBoulderName, "Transform", "Rigidbody", "SphereCollider", nullptr);
    m_GameObjects.push_back(&boulder);
    const float surface = kDemoTerrainPosition.y + kDemoTerrainSize.y * DemoTerrainHeight(kDemoBoulderDrop, kDemoBoulderDrop);
    boulder.GetComponentTransform().SetLocalPosition(Vector3f(kDemoTerrainPosition.x + kDemoBoulderDrop * kDemoTerrainSize.x,
                                                              surface + kDemoBoulderRadius + kDemoBoulderDropHeight,
                                                              kDemoTerrainPosition.z + kDemoBoulderDrop * kDemoTerrainSize.z));
    boulder.QueryComponent<SphereCollider>()->SetRadius(kDemoBoulderRadius);
    id = AddDemoObjectWithComponents(scene, boulder, id);

    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoTerrainScriptClass, script);
    DozuZerorarod* component = &AddDemoScriptComponent(boulder, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);
}

DemoTerrainSceneObjects::~DemoTerrainSceneObjects()
{
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
}
