#pragma once
// Shared by the terrain tests: synthetic heightmaps (flat, ramps, sine
// hills), terrain data and terrain game objects made and destroyed by one
// owner, and stored forms written by hand for the safe reader. Test code
// only.
#include <cmath>
#include <functional>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// Sets every sample from a normalised height function of (x, z).
inline void FillHeights(Heightmap& heightmap, const std::function<float(int, int)>& height)
{
    const int w = heightmap.GetWidth(), h = heightmap.GetHeight();
    std::vector<float> values(size_t(w) * size_t(h));
    for (int z = 0; z < h; ++z)
        for (int x = 0; x < w; ++x)
            values[size_t(z) * size_t(w) + size_t(x)] = height(x, z);
    heightmap.SetHeights(0, 0, w, h, values.data(), false);
}

// Hills of two crossing sine waves, between 0.1 and 0.9 of full height.
inline float SineHills(int x, int z)
{
    return 0.5f + 0.2f * std::sin(float(x) * 0.21f) + 0.2f * std::cos(float(z) * 0.17f);
}

// Objects a test makes, destroyed together (game objects with their
// components first, then terrain data), found again by instance ID so that
// one a test destroyed itself is never touched.
class TerrainTestObjects
{
public:
    ~TerrainTestObjects() { DestroyAll(); }

    TerrainData& MakeTerrainData(int resolution, const Vector3f& size)
    {
        TerrainData* data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        data->Reset();
        data->AwakeFromLoad(kDefaultAwakeFromLoad);
        data->GetHeightmap().SetResolution(resolution);
        data->GetHeightmap().SetSize(size);
        m_Data.push_back(data->GetInstanceID());
        return *data;
    }

    GameObject& MakeGameObject(const char* name, const Vector3f& position, const char* component = nullptr, const char* more = nullptr)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", component, more, nullptr);
        gameObject.GetComponentTransform().SetPosition(position);
        m_GameObjects.push_back(gameObject.GetInstanceID());
        return gameObject;
    }

    Terrain& MakeTerrain(TerrainData* data, const Vector3f& position = Vector3f::zero)
    {
        GameObject& gameObject = MakeGameObject("Terrain", position, "Terrain");
        Terrain& terrain = *gameObject.QueryComponent<Terrain>();
        terrain.SetTerrainData(PPtr<TerrainData>(data));
        return terrain;
    }

    void DestroyAll()
    {
        for (int id : m_GameObjects)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object, true);
        for (int id : m_Data)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object, true);
        m_GameObjects.clear();
        m_Data.clear();
    }

private:
    std::vector<int> m_GameObjects;
    std::vector<int> m_Data;
};

// A terrain data object as an old or damaged file stores it: its name and a
// heightmap of a given level count over a few samples only.
struct StoredHeightmapLevels
{
    struct Map
    {
        static const char* GetTypeString() { return "Heightmap"; }
        std::vector<int16_t> m_Heights = std::vector<int16_t>(5, 7);
        int m_Levels = 1;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(m_Heights, "m_Heights");
            transfer.Align();
            transfer.Transfer(m_Levels, "m_Levels");
        }
    };
    static const char* GetTypeString() { return "TerrainData"; }
    std::string m_Name = "damaged";
    Map m_Heightmap;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Align();
        transfer.Transfer(m_Heightmap, "m_Heightmap");
    }
};

// Through the safe reader, as loading such a file would.
template<class Stored>
void ReadTerrainDataThroughSafeReader(Stored& stored, Object& object)
{
    ReadStoredThroughSafeReader(stored, object);
}
