#pragma once
// The grass and detail objects of a terrain: the detail prototypes (what a
// detail looks like) and, for every square patch of the terrain, how many
// objects of each prototype stand on each cell of a fine grid; the tree
// database's two fields are stored inside this node. The database answers
// the scripts' rectangle reads and writes of densities, keeps dirty flags
// for changed patches, prepares each prototype's template geometry, packs
// the prototypes' textures into one atlas, and builds one mesh per patch
// and render mode (DetailPatchMesh.cpp) for the detail renderer.
//
// Stored data is outside data: ValidateDetails (the asset's consistency
// check) resets a detail grid whose sizes disagree to an empty resolution
// and clears patches whose counts do not match their layers, with an error,
// so that no operation indexes past what is stored. Main thread, except the
// loading thread's atlas packing (GenerateTextureAtlasThreaded).
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Terrain/TreeDatabase.h"

#include "Runtime/Graphics/Texture2D.h"
class Mesh;
class TerrainData;

enum DetailRenderMode
{
    kDetailBillboard = 0,   // camera-facing quads expanded in the shader
    kDetailMeshLit = 1,     // the template mesh with its own normals
    kDetailMeshGrass = 2,   // the template mesh lit with the terrain normal
    kDetailRenderModeCount = 3
};

struct DetailPatch
{
    DECLARE_SERIALIZE(DetailPatch)
    AABB bounds;
    std::vector<uint8_t> layerIndices;
    std::vector<uint8_t> numberOfObjects;
    bool dirty = false;
};

template<class TransferFunction>
void DetailPatch::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(bounds, "bounds");
    transfer.Transfer(layerIndices, "layerIndices");
    transfer.Align();
    transfer.Transfer(numberOfObjects, "numberOfObjects");
    transfer.Align();
}

struct DetailPrototype
{
    DECLARE_SERIALIZE(DetailPrototype)
    enum { kSerializeVersion = 2 };
    PPtr<GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    float minWidth = 1.0f;
    float maxWidth = 2.0f;
    float minHeight = 1.0f;
    float maxHeight = 2.0f;
    float noiseSpread = 10.0f;
    float bendFactor = 1.0f;
    ColorRGBAf healthyColor = ColorRGBAf(67.0f / 255.0f, 249.0f / 255.0f, 42.0f / 255.0f, 1.0f);
    ColorRGBAf dryColor = ColorRGBAf(205.0f / 255.0f, 188.0f / 255.0f, 26.0f / 255.0f, 1.0f);
    float lightmapFactor = 1.0f;
    int renderMode = 2;
    int usePrototypeMesh = 0;

    // The template geometry of one object (not stored).
    std::vector<Vector3f> vertices;
    std::vector<Vector3f> normals;
    std::vector<Vector2f> uvs;
    std::vector<ColorRGBA32> colors;
    std::vector<uint16_t> triangles;
};

template<class TransferFunction>
void DetailPrototype::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(prototype, "prototype");
    transfer.Transfer(prototypeTexture, "prototypeTexture");
    transfer.Transfer(minWidth, "minWidth");
    transfer.Transfer(maxWidth, "maxWidth");
    transfer.Transfer(minHeight, "minHeight");
    transfer.Transfer(maxHeight, "maxHeight");
    transfer.Transfer(noiseSpread, "noiseSpread");
    transfer.Transfer(bendFactor, "bendFactor");
    transfer.Transfer(healthyColor, "healthyColor");
    transfer.Transfer(dryColor, "dryColor");
    transfer.Transfer(lightmapFactor, "lightmapFactor");
    transfer.Transfer(renderMode, "renderMode");
    transfer.Transfer(usePrototypeMesh, "usePrototypeMesh");
    // Version 1 had no flag: a prototype that names a prefab draws its mesh.
    if (transfer.IsReading() && transfer.IsOldVersion(1))
        usePrototypeMesh = prototype.IsNull() || static_cast<GameObject*>(prototype) == nullptr ? 0 : 1;
}

// The script-side prototype: the two objects as script references, then
// the numbers as the managed struct lays them out.
struct MonoDetailPrototype
{
    ScriptingObjectPtr prototype;
    ScriptingObjectPtr prototypeTexture;
    ColorRGBAf healthyColor;
    ColorRGBAf dryColor;
    float minWidth, maxWidth, minHeight, maxHeight;
    float noiseSpread, bendFactor;
    int renderMode;
    int usePrototypeMesh;
};
void DetailPrototypeToMono(const DetailPrototype& src, MonoDetailPrototype& dst);
void DetailPrototypeToCpp(const MonoDetailPrototype& src, DetailPrototype& dst);

class DetailDatabase
{
public:
    DECLARE_SERIALIZE(DetailDatabase)
    enum { kSerializeVersion = 2 };
    // A patch mesh holds at most this many vertices (16-bit indices).
    enum { kMaxPatchVertices = 65000 };
    // Sides beyond this are no terrain's: a file claiming more would make a
    // few bytes allocate gigabytes.
    enum { kMaxPatchCount = 4096, kMaxPatchSamples = 256 };

    DetailDatabase(TerrainData* owner, TreeDatabase* trees) : m_TerrainData(owner), m_TreeDatabase(trees) {}
    ~DetailDatabase();

    void AwakeFromLoad(int mode);
    void AwakeFromLoadThreaded();
    void MainThreadCleanup();
    // Removes layers naming missing prototypes ("Detail removed: invalid
    // detail layer %d") and mends stored sizes that disagree.
    void ValidateDetails();
    void SetDirty() {}

    bool IsPatchEmpty(int px, int py) const;
    bool IsPatchDirty(int px, int py) const;
    void ResetDirtyDetails();
    void SetDetailPrototypesDirty() { m_PrototypesDirty = true; }
    void UpdateDetailPrototypesIfDirty();
    bool ArePrototypesDirty() const { return m_PrototypesDirty; }

    void SetDetailResolution(int patchCount, int patchSamples);
    void GetLayer(int xBase, int yBase, int width, int height, int layer, int* buffer) const;
    void SetLayer(int xBase, int yBase, int width, int height, int layer, const int* buffer);
    int GetSupportedLayers(int xBase, int yBase, int width, int height, int* out) const;
    int AddLayerIndex(int prototype, DetailPatch& patch);
    void RemoveLocalLayerIndex(int local, DetailPatch& patch);

    void SetDetailPrototypes(const std::vector<DetailPrototype>& prototypes);
    void RemoveDetailPrototype(int index);
    void RefreshPrototypes();
    void RefreshPrototypesStep1(Texture2D** textures);
    void CreateTextureAtlas(Texture2D** textures, Rectf* rects, unsigned count, bool upload);
    void RelocateProtoUVFromRects(const Rectf* rects);
    void GenerateTextureAtlasThreaded();
    bool DidThreadedLoadCreateTextureAtlas() const;

    // Patch meshes: the counts for one patch and mode, and a new mesh (null
    // when it would be empty) owned by the caller.
    void ComputeVertexAndTriangleCount(DetailPatch& patch, DetailRenderMode mode, float density, int* vertexCount, int* indexCount,
                                       int* layerBudgets = nullptr);
    Mesh* BuildMesh(int x, int y, const Vector3f& terrainSize, DetailRenderMode mode, float density);
    void GenerateMesh(Mesh& mesh, int x, int y, const Vector3f& terrainSize, DetailRenderMode mode, float density, int vertexCount,
                      int indexCount);

    TerrainData* GetTerrainData() const { return m_TerrainData; }
    const std::vector<DetailPatch>& GetPatches() const { return m_Patches; }
    const std::vector<DetailPrototype>& GetDetailPrototypes() const { return m_DetailPrototypes; }
    int GetPatchCount() const { return m_PatchCount; }
    int GetPatchSamples() const { return m_PatchSamples; }
    Texture2D* GetAtlasTexture() const { return m_AtlasTexture; }
    const ColorRGBAf& GetWavingGrassTint() const { return m_WavingGrassTint; }
    void SetWavingGrassTint(const ColorRGBAf& tint) { m_WavingGrassTint = tint; }
    float GetWavingGrassStrength() const { return m_WavingGrassStrength; }
    void SetWavingGrassStrength(float value) { m_WavingGrassStrength = value; }
    float GetWavingGrassAmount() const { return m_WavingGrassAmount; }
    void SetWavingGrassAmount(float value) { m_WavingGrassAmount = value; }
    float GetWavingGrassSpeed() const { return m_WavingGrassSpeed; }
    void SetWavingGrassSpeed(float value) { m_WavingGrassSpeed = value; }
    // The atlas textures in prototype order, for packing on the loading thread.
    void SetPreloadTextureAtlasData(const std::vector<PPtr<Texture2D> >& textures) { m_PreloadTextureAtlasData = textures; }

    // The 8 x 8 ordered-dither table, plus one (1 to 64), [row][column].
    static const uint8_t kDitherTable[8][8];

private:
    DetailPatch& PatchAt(int px, int py) { return m_Patches[size_t(py) * size_t(m_PatchCount) + size_t(px)]; }
    const DetailPatch& PatchAt(int px, int py) const { return m_Patches[size_t(py) * size_t(m_PatchCount) + size_t(px)]; }
    // Whether the patch grid is as large as its sizes say (checked at load).
    bool HasConsistentGrid() const;
    void DestroyAtlas();

    TerrainData* m_TerrainData;
    TreeDatabase* m_TreeDatabase;
    bool m_PrototypesDirty = true;
    std::vector<DetailPatch> m_Patches;
    std::vector<DetailPrototype> m_DetailPrototypes;
    int m_PatchCount = 0;
    int m_PatchSamples = 8;
    std::vector<Vector3f> m_RandomRotations;
    Texture2D* m_AtlasTexture = nullptr;
    // 0 while the atlas is the loading thread's, not yet registered.
    int m_AtlasInstanceID = 0;
    ColorRGBAf m_WavingGrassTint = ColorRGBAf(0.7f, 0.6f, 0.5f, 0.0f);
    float m_WavingGrassStrength = 0.5f;
    float m_WavingGrassAmount = 0.5f;
    float m_WavingGrassSpeed = 0.5f;
    Rand m_Random;
    std::vector<PPtr<Texture2D> > m_PreloadTextureAtlasData;
    // Rectangles packed on the loading thread, waiting for the main thread.
    std::vector<Rectf> m_ThreadedAtlasRects;
};

template<class TransferFunction>
void DetailDatabase::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Patches, "m_Patches");
    transfer.Transfer(m_DetailPrototypes, "m_DetailPrototypes");
    transfer.Transfer(m_PatchCount, "m_PatchCount");
    transfer.Transfer(m_PatchSamples, "m_PatchSamples");
    transfer.Transfer(m_RandomRotations, "m_RandomRotations");
    transfer.Transfer(m_WavingGrassTint, "WavingGrassTint");
    transfer.Transfer(m_WavingGrassStrength, "m_WavingGrassStrength");
    transfer.Transfer(m_WavingGrassAmount, "m_WavingGrassAmount");
    transfer.Transfer(m_WavingGrassSpeed, "m_WavingGrassSpeed");
    m_TreeDatabase->TransferFields(transfer, transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1) ? 1 : int(kSerializeVersion));
    transfer.Transfer(m_PreloadTextureAtlasData, "m_PreloadTextureAtlasData");
}
