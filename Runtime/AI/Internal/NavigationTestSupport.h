#pragma once
// Navmesh data for the navigation module's tests, made with the build
// writer's tile writer: grids of tiles over a flat (or shaped) ground, the
// bake parameters every test shares, and the objects a test made, destroyed
// at its end.
#include <vector>
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

namespace navigation_tests
{
inline NavMeshParams TestParams()
{
    NavMeshParams params;
    params.tileSize = 8.0f;
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.5f;
    params.walkableClimb = 0.4f;
    params.cellSize = 0.25f;
    return params;
}

inline NavMeshTileData TileBytes(const std::vector<unsigned char>& blob)
{
    NavMeshTileData tile;
    tile.m_MeshData.assign(blob.begin(), blob.end());
    return tile;
}

inline NavMeshTileWriter::GridSpec FlatSpec()
{
    NavMeshTileWriter::GridSpec spec;
    spec.tileSize = 8.0f;
    spec.cells = 4;
    return spec;
}

class NavigationObjects
{
public:
    ~NavigationObjects() { DestroyAll(); }

    NavMeshData& MakeData(const std::vector<NavMeshTileWriter>& tiles, const NavMeshParams& params = TestParams(), bool foreign = false)
    {
        NavMeshData& data = MakeEmptyData(params);
        for (const NavMeshTileWriter& tile : tiles)
            data.GetNavMeshTiles().push_back(TileBytes(tile.Write(foreign)));
        return data;
    }
    // tilesX x tilesY flat tiles of 8 x 8 from tile (x0, y0).
    NavMeshData& MakeGrid(int x0, int y0, int tilesX, int tilesY, const NavMeshParams& params = TestParams())
    {
        return MakeData(NavMeshTileWriter::Layout(FlatSpec(), x0, y0, tilesX, tilesY), params);
    }
    NavMeshData& MakeEmptyData(const NavMeshParams& params = TestParams())
    {
        NavMeshData* data = static_cast<NavMeshData*>(Object::Produce(NavMeshData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        data->SetNavMeshParams(params);
        m_IDs.push_back(data->GetInstanceID());
        return *data;
    }
    template<class T>
    T& Make()
    {
        T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_IDs.push_back(object->GetInstanceID());
        return *object;
    }
    void Destroy(Object& object)
    {
        DestroySingleObject(&object);
    }
    void DestroyAll()
    {
        for (int id : m_IDs)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_IDs.clear();
    }

private:
    std::vector<int> m_IDs;
};
}
