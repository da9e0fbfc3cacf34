#pragma once
// NavMeshData (class 238): one baked navigation mesh as an asset. The tiles
// are opaque blobs in the navmesh's own format that the live mesh uses in
// place (never copied), so the bytes are kept 16-aligned and the asset must
// outlive the tiles: destroying it first takes its layer out of the
// navigation manager. Loading the asset does nothing by itself; the scene
// settings hand it to the manager.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include <cstdint>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

struct NavMeshParams
{
    DECLARE_SERIALIZE(NavMeshParams)
    float tileSize = 0.0f;
    float walkableHeight = 0.0f;
    float walkableRadius = 0.0f;
    float walkableClimb = 0.0f;
    float cellSize = 0.0f;
};

struct NavMeshTileData
{
    DECLARE_SERIALIZE(NavMeshTileData)
    // 16-aligned: the live mesh reads floats and words straight from it.
    dynamic_array<uint8_t, 16> m_MeshData;
};

struct HeightmapData
{
    DECLARE_SERIALIZE(HeightmapData)
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    PPtr<Object> terrainData;
};

struct HeightMeshBVNode
{
    DECLARE_SERIALIZE(HeightMeshBVNode)
    Vector3f min = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f max = Vector3f(0.0f, 0.0f, 0.0f);
    int i = 0;
    int n = 0;
};

struct HeightMeshData
{
    DECLARE_SERIALIZE(HeightMeshData)
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<int> m_Indices;
    dynamic_array<HeightMeshBVNode> m_Nodes;
    AABB m_Bounds;
};

struct AutoOffMeshLinkData
{
    DECLARE_SERIALIZE(AutoOffMeshLinkData)
    Vector3f m_Start = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_End = Vector3f(0.0f, 0.0f, 0.0f);
    float m_Radius = 0.0f;
    uint16_t m_LinkType = 0;
    uint8_t m_Area = 0;
    uint8_t m_LinkDirection = 0;
};
static_assert(sizeof(AutoOffMeshLinkData) == 32, "the link record has no padding");

class NavMeshData : public NamedObject
{
    REGISTER_DERIVED_CLASS(NavMeshData, NamedObject, 238, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<NavMeshTileData, 16> TileArray;
    typedef dynamic_array<HeightmapData> HeightmapArray;
    typedef dynamic_array<HeightMeshData, 16> HeightMeshArray;
    typedef dynamic_array<AutoOffMeshLinkData, 16> OffMeshLinkArray;

    NavMeshData(const MemLabelId& label, ObjectCreationMode mode);
    ~NavMeshData() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode) override {}

    const NavMeshParams& GetNavMeshParams() const { return m_NavMeshParams; }
    void SetNavMeshParams(const NavMeshParams& params) { m_NavMeshParams = params; }
    const TileArray& GetNavMeshTiles() const { return m_NavMeshTiles; }
    TileArray& GetNavMeshTiles() { return m_NavMeshTiles; }
    const HeightmapArray& GetHeightmaps() const { return m_Heightmaps; }
    HeightmapArray& GetHeightmaps() { return m_Heightmaps; }
    const HeightMeshArray& GetHeightMeshes() const { return m_HeightMeshes; }
    HeightMeshArray& GetHeightMeshes() { return m_HeightMeshes; }
    const OffMeshLinkArray& GetOffMeshLinks() const { return m_OffMeshLinks; }
    OffMeshLinkArray& GetOffMeshLinks() { return m_OffMeshLinks; }

private:
    NavMeshParams m_NavMeshParams;
    TileArray m_NavMeshTiles;
    HeightmapArray m_Heightmaps;
    HeightMeshArray m_HeightMeshes;
    OffMeshLinkArray m_OffMeshLinks;
};

// Converts one tile blob read in the other byte order: the header first,
// then (with a native header) the body. A failure is logged; the bytes stay.
void SwapNavMeshTileEndian(dynamic_array<uint8_t, 16>& data);
