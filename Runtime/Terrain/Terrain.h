#pragma once
// Terrain (class 218): the component that shows a TerrainData at its game
// object's position. It keeps the per-terrain drawing settings and one set
// of renderers per camera that drew it recently (heightmap, trees, details),
// made on demand by GetRenderer and dropped 100 frames after their camera
// last asked, or at once by Flush (new data, a move, a flush-all notice,
// unregistration). Changes of the data are collected between culling passes
// (OnTerrainChanged) and applied by FlushDirty.
//
// While registered (enabled, on an active game object) the terrain is in the
// terrain manager's list and its game object is a user of its data. Without
// terrain data: no renderers, SampleHeight logs and answers 0, tree edits do
// nothing. Main thread only.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class DetailRenderer;
class Material;
class Mesh;
class SplatMaterials;
class TerrainRenderer;
class TreeRenderer;
struct TreeInstance;

class Terrain : public Behaviour
{
    REGISTER_DERIVED_CLASS(Terrain, Behaviour, 218, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 3 };
    enum MaterialType { kBuiltInStandard = 0, kBuiltInLegacyDiffuse = 1, kBuiltInLegacySpecular = 2, kCustomMaterial = 3 };
    enum RenderFlags { kRenderHeightmap = 1, kRenderTrees = 2, kRenderDetails = 4, kRenderAll = 7 };
    enum LightmapType { kStaticLightmap = 0, kDynamicLightmap = 1 };
    // A camera's renderer set lives this many frames after its last use.
    enum { kRendererFramesKept = 100 };
    // Static index in the low 16 bits, dynamic index in the high 16 bits;
    // 0xFFFF is no lightmap.
    typedef uint32_t LightmapIndices;

    struct Renderer
    {
        const Camera* camera;
        TerrainRenderer* terrain;
        TreeRenderer* trees;
        DetailRenderer* details;
        int lastUsedFrame;
    };
    // The splat, add-pass and base shader names of a material type.
    struct ShaderNames
    {
        const char* splat;
        const char* addPass;
        const char* base;
    };
    static ShaderNames GetShaderNames(int materialType);

    Terrain(const MemLabelId& label, ObjectCreationMode mode);
    ~Terrain() override;

    void Reset() override;
    void SmartReset() override;
    void MainThreadCleanup() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // --- Queries ---
    Vector3f GetPosition() const;
    bool NeedRenderTerrainGeometry() const;
    bool NeedRenderTrees() const;
    bool IsInManager() const { return m_IsInManager; }

    // --- Per-camera renderers ---
    Renderer* GetRenderer(const Camera* camera, bool create);
    // Frees the renderer sets dropped before this frame (every one with all):
    // a set is dropped by Flush or GarbageCollectRenderers, but the frame's
    // cameras may still draw patches that point into it.
    static void FreeRetiredRenderers(bool all);
    static size_t GetRetiredRendererCount();
    void GarbageCollectRenderers();
    void Flush();
    void FlushDirty();
    void OnTerrainChanged(TerrainData::ChangedFlags flags);
    void OnTreeUpdated(int treeIndex);
    // The delayed patches of the terrain data were recomputed: every
    // renderer set re-reads errors and bounds and rebuilds its details.
    void OnDelayedHeightmapApplied();
    const dynamic_array<Renderer>& GetRenderers() const { return m_Renderers; }
    int GetDirtyFlags() const { return m_DirtyFlags; }
    // The position the previous culling pass saw; the manager flushes the
    // renderers when it differs.
    const Vector3f& GetLastPosition() const { return m_LastPosition; }
    void SetLastPosition(const Vector3f& position) { m_LastPosition = position; }

    // --- Settings ---
    PPtr<TerrainData> GetTerrainDataReference() const { return m_TerrainData; }
    TerrainData* GetTerrainData() const { return m_TerrainData; }
    void SetTerrainData(const PPtr<TerrainData>& data);
    PPtr<Material> GetMaterialTemplate() const { return m_MaterialTemplate; }
    void SetMaterialTemplate(const PPtr<Material>& material);
    int GetMaterialType() const { return m_MaterialType; }
    void SetMaterialType(MaterialType type);
    ColorRGBA32 GetLegacySpecular() const { return m_LegacySpecular; }
    void SetLegacySpecular(const ColorRGBA32& colour);
    float GetLegacyShininess() const { return m_LegacyShininess; }
    void SetLegacyShininess(float value);
    int GetReflectionProbeUsage() const { return m_ReflectionProbeUsage; }
    // The splat materials (made or brought up to date by FlushDirty); none before.
    void GetMaterials(dynamic_array<Material*>& out) const;
    Material* TryGetSplatBaseMaterial() const;
    // Makes the splat materials or updates them from the terrain's settings.
    void UpdateSplatMaterials();
    SplatMaterials* GetSplatMaterials() const { return m_SplatMaterials; }

    // --- Lightmaps ---
    LightmapIndices GetLightmapIndices() const { return uint32_t(m_LightmapIndex) | (uint32_t(m_LightmapIndexDynamic) << 16); }
    void SetLightmapIndices(LightmapIndices indices);
    void SetLightmapIndex(int index, LightmapType type);
    const Vector4f& GetLightmapST(LightmapType type) const { return type == kStaticLightmap ? m_LightmapTilingOffset : m_LightmapTilingOffsetDynamic; }
    void SetLightmapST(const Vector4f& st, LightmapType type);
    void SetDynamicUVST(const Vector4f& dynamicUVST, const Vector4f& chunkDynamicUVST);
    Vector4f GetLightmapSTConsideringDynamicUVRect(LightmapType type) const;
    void UpdateTerrainRendererLightmapST(LightmapType type);

    // --- Details, neighbours, heights, bounds, trees ---
    float GetDetailObjectDensity() const { return m_DetailObjectDensity; }
    void SetDetailObjectDensity(float value);
    void SetNeighbors(Terrain* left, Terrain* top, Terrain* right, Terrain* bottom);
    // Left (−x), top (+z), right (+x), bottom (−z).
    PPtr<Terrain> GetNeighbor(int side) const { return m_Neighbors[side]; }
    float SampleHeight(Vector3f worldPosition) const;
    AABB GetWorldAABB() const;
    bool AddTreeInstance(const TreeInstance& instance);
    // Removes the data's trees of prototypeIndex (-1: any) within radius of
    // the normalised (x, z) position, and from the tree renderers.
    void RemoveTrees(const Vector2f& position, float radius, int prototypeIndex);
    // Recomputes the patches a delayed height edit left pending and reloads
    // the renderers of every terrain on this terrain data, not only this
    // one's: the others drew the same pending patches.
    void ApplyDelayedHeightmapModification();
    // A unit quad over the terrain's x-z square (hide flags 61), made on
    // first use and kept until cleanup or reset.
    Mesh* GetEnlightenProxyMesh();

    // The plain settings the manager and the script bindings read and write.
    float m_HeightmapPixelError;
    int m_HeightmapMaximumLOD;
    float m_SplatMapDistance;
    float m_TreeDistance;
    float m_TreeBillboardDistance;
    float m_TreeCrossFadeLength;
    int m_TreeMaximumFullLODCount;
    float m_DetailObjectDistance;
    bool m_CastShadows;
    bool m_DrawHeightmap;
    bool m_DrawTreesAndFoliage;
    bool m_CollectDetailPatches;
    int m_ReflectionProbeUsage;
    bool m_BakeLightProbesForTrees;
    int m_EditorRenderFlags;

private:
    void SetDefaultValues();
    void DeleteRenderer(Renderer& renderer);
    void DestroyProxyMesh();

    bool m_IsInManager;
    Vector3f m_LastPosition;
    PPtr<TerrainData> m_TerrainData;
    float m_DetailObjectDensity;
    int m_MaterialType;
    ColorRGBA32 m_LegacySpecular;
    float m_LegacyShininess;
    PPtr<Material> m_MaterialTemplate;
    Vector4f m_LightmapTilingOffset;
    Vector4f m_LightmapTilingOffsetDynamic;
    uint16_t m_LightmapIndex;
    uint16_t m_LightmapIndexDynamic;
    Vector4f m_DynamicUVST;
    Vector4f m_ChunkDynamicUVST;
    PPtr<Terrain> m_Neighbors[4];
    Mesh* m_EnlightenProxyMesh;
    int m_DirtyFlags;
    dynamic_array<Renderer> m_Renderers;
    SplatMaterials* m_SplatMaterials = nullptr;
};
