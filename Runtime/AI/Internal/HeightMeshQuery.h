#pragma once
// Refines heights on the navmesh with the accurate surface the loaded data
// carry: height meshes (triangles with a bounding-volume tree) and terrains
// (through the terrain manager, when there is one). Registered per layer;
// the arrays belong to the NavMeshData, which outlives its registration.
#include <map>
#include <vector>
#include "Runtime/AI/CrowdHeightQuery.h"
#include "Runtime/AI/Internal/NavMeshData.h"

class HeightMeshQuery : public dtCrowdHeightQuery
{
public:
    struct HeightData
    {
        const NavMeshData::HeightMeshArray* meshes;
        const NavMeshData::HeightmapArray* heightmaps;
        // Per mesh: whether its indices and tree stay inside its arrays
        // (stored data is outside data; a damaged mesh is never walked).
        std::vector<bool> usable;
    };

    HeightMeshQuery() {}
    ~HeightMeshQuery() override {}

    void Init(float verticalOffset, float sampleRadius);
    void AddHeightData(int layer, const NavMeshData::HeightMeshArray* meshes, const NavMeshData::HeightmapArray* heightmaps);
    void RemoveHeightData(int layer);

    bool GetGeometryHeight(const Vector3f& pos, float* height) const;
    bool GetTerrainHeight(const Vector3f& pos, float* height) const;
    // Adjusts pos[1] in place; false (pos unchanged) when nothing is found.
    bool SetPositionHeight(float* pos) const override;
    bool HasHeightData() const override { return !m_HeightData.empty(); }

    float GetVerticalOffset() const { return m_VerticalOffset; }
    float GetSampleRadius() const { return m_SampleRadius; }
    size_t GetLayerCount() const { return m_HeightData.size(); }

private:
    std::map<int, HeightData> m_HeightData;
    float m_VerticalOffset = 0.0f;
    float m_SampleRadius = 0.0f;
};

// Builds the tree of one height mesh and reorders its indices so that every
// leaf's triangles are contiguous. Leaves hold up to maxLeafTriangles.
bool BuildBVTree(const dynamic_array<Vector3f>& vertices, dynamic_array<int>& indices, dynamic_array<HeightMeshBVNode>& nodes,
                 int maxLeafTriangles);
// Whether every index names a vertex and every tree node stays inside the
// triangles and nodes.
bool HeightMeshIsSound(const HeightMeshData& mesh);
// Touching boxes overlap.
bool OverlapBounds(const Vector3f& aMin, const Vector3f& aMax, const Vector3f& bMin, const Vector3f& bMax);
