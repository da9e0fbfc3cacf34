#pragma once
// The height field of a terrain, embedded in its TerrainData: a square grid
// of 16-bit samples (0-32766; world height s × m_Scale.y / 32766), sample
// (x, z) at index x × m_Height + z, with m_Width = m_Height = 16 × 2^L + 1.
// Over the grid lies a quadtree of 17 × 17-sample patches: level 0 holds the
// 2^L × 2^L finest ones, level L one patch over everything; each patch keeps
// its level-of-detail error and its height range.
//
// Conventions:
// - Stored data is outside data: CheckConsistency rebuilds the arrays to the
//   sizes the level count gives and refuses level counts above kMaxLevels
//   (8193² samples) with an error; every size is computed in 64 bits.
// - Height reads clamp their coordinates (GetHeight per axis, GetHeights and
//   SetHeights the linear index); GetPatchData, FillPatchVertices and
//   ExtractRawHeightData expect existing patches or a rectangle inside the
//   grid. SetHeights clips its rectangle to the grid.
// - The kit height field exists only with a physics module; colliders that
//   use it sit in the collider list and are rebuilt (Create(nullptr)) when
//   it is replaced.
// Main thread only.
#include <cstdint>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider;
class TerrainData;
class TerrainRenderer;
template<class T> class StrideIterator;

class Heightmap
{
public:
    DECLARE_SERIALIZE(Heightmap)

    enum
    {
        kPatchSamples = 17,
        kPatchQuads = 16,
        // The largest level count a heightmap takes: 8193 × 8193 samples.
        kMaxLevels = 9,
        kMaxSample = 32766
    };
    typedef List<ListNode<Collider> > ColliderList;

    explicit Heightmap(TerrainData* owner);
    ~Heightmap();
    Heightmap(const Heightmap&) = delete;
    Heightmap& operator=(const Heightmap&) = delete;

    // --- Size ---
    int GetAdjustedSize(int size) const;
    void SetResolution(int size);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetLevels() const { return m_Levels; }
    float GetThickness() const { return m_Thickness; }
    const Vector3f& GetScale() const { return m_Scale; }
    Vector3f GetSize() const;
    void SetSize(const Vector3f& size);
    void SetThickness(float thickness);

    // --- Heights (x, z sample coordinates; u, v normalised 0-1) ---
    float GetHeight(int x, int z) const;
    // The raw sample, clamped like GetHeight.
    int16_t GetRawHeight(int x, int z) const;
    void GetHeights(int xBase, int zBase, int width, int height, float* out) const;
    void SetHeights(int xBase, int zBase, int width, int height, const float* heights, bool delayLodComputation);
    // Inline: navigation, trees, details and scripts sample heights by the
    // thousand a frame.
    inline float GetInterpolatedHeight(float u, float v) const;
    Vector3f GetInterpolatedNormal(float u, float v) const;
    float GetSteepness(float u, float v) const;
    static float Bilerp(const float* corners, float u, float v);
    Vector3f CalculateNormalSobel(int x, int z) const;
    static Vector3f CalculateNormalSobel(int x, int z, int width, int height, const dynamic_array<int16_t>& heights, const Vector3f& scale);
    float GetHeightRespectingNeighbors(int x, int z, const TerrainRenderer* renderer) const;
    Vector3f CalculateNormalSobelRespectingNeighbors(int x, int z, const TerrainRenderer* renderer) const;
    // The Sobel normal of the 3 x 3 heights h(x, z) gives around (x, z).
    template<class Height>
    Vector3f SobelNormal(const Height& h, int x, int z) const;
    Vector3f PatchVertexPosition(int x, int z, int i, int j, int step, float height) const;

    // --- Patches and level of detail ---
    int GetPatchIndex(int x, int z, int level) const;
    int GetTotalPatchCount() const;
    void GetPatchRegion(int index, int& x, int& z, int& count) const;
    void GetPatchData(int x, int z, int level, float* out) const;
    float InterpolatePatchHeight(const float* data, float u, float v) const;
    float GetMaximumHeightError(int x, int z, int level) const;
    float ComputeMaximumHeightError(int x, int z, int level) const;
    void PrecomputeError(int xBase, int zBase, int width, int height, bool forceHighestLod);
    void RecomputeInvalidPatches(dynamic_array<int>& recomputed);
    void RecalculateMinMaxHeight(int x, int z, int level);
    AABB CalculateBounds(int x, int z, int level) const;
    AABB CalculateBounds() const { return CalculateBounds(0, 0, m_Levels); }
    void FillPatchVertices(const StrideIterator<Vector3f>& positions, int x, int z, int level) const;
    void FillPatchVertices(const StrideIterator<Vector3f>& positions, const StrideIterator<Vector3f>& normals,
                           const StrideIterator<Vector2f>& uvs, int x, int z, int level, const TerrainRenderer* renderer) const;
    void ExtractRawHeightData(dynamic_array<int16_t>& out, int xBase, int zBase, int width, int height) const;

    // --- Physics ---
    void InitPxHeightFieldDesc(korvipx::PxHeightFieldDesc& desc, int rows, int columns, korvipx::PxHeightFieldSample* samples) const;
    // The caller frees desc.samples with kMemTempAlloc.
    bool BuildDesc(korvipx::PxHeightFieldDesc& desc) const;
    void CreatePhysics();
    void UpdatePhysics();
    void RecreateShapes();
    void CleanupPhysics();
    korvipx::PxHeightField* GetPxHeightField();
    ColliderList& GetTerrainColliders() { return m_TerrainColliders; }

    // --- Life ---
    void AwakeFromLoad();
    void CheckConsistency();

    const dynamic_array<int16_t>& GetHeightSamples() const { return m_Heights; }
    const dynamic_array<float>& GetPrecomputedErrors() const { return m_PrecomputedError; }
    const dynamic_array<float>& GetMinMaxPatchHeights() const { return m_MinMaxPatchHeights; }

    // The side length in samples of a grid with the given level count.
    static int64_t SamplesPerSide(int levels) { return (int64_t(16) << levels) + 1; }
    // The number of patches of all levels of a grid with that level count.
    static int64_t PatchCount(int levels);
    // The sample cell of a normalised coordinate on a side of `samples` and
    // the fraction into it. Kept on the grid in float first (NaN gives 0):
    // outside the grid every read clamps to the edge anyway, and a position
    // a script passes from far away must not overflow the cell index.
    static inline void CellOf(float t, int samples, int& cell, float& fraction);
    // The interpolation of a cell on the grid's far edges (clamped reads).
    float InterpolatedHeightAtEdge(int x, int z, float a, float c) const;

private:
    // Sizes the three arrays for the current level count (zero samples,
    // zero errors and ranges) without notifying anyone.
    void ResizeForLevels(int levels);
    void NotifyUsers(int flags);
    int16_t SampleAt(int x, int z) const { return m_Heights[size_t(x) * size_t(m_Height) + size_t(z)]; }

    TerrainData* m_TerrainData;
    dynamic_array<int16_t> m_Heights;
    dynamic_array<float> m_PrecomputedError;
    dynamic_array<float> m_MinMaxPatchHeights;
    ColliderList m_TerrainColliders;
    int m_Width;
    int m_Height;
    int m_Levels;
    float m_Thickness;
    Vector3f m_Scale;
    korvipx::PxHeightField* m_HeightField;
};

template<class TransferFunction>
void Heightmap::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Heights, "m_Heights");
    transfer.Align();
    transfer.Transfer(m_PrecomputedError, "m_PrecomputedError");
    transfer.Transfer(m_MinMaxPatchHeights, "m_MinMaxPatchHeights");
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Thickness, "m_Thickness");
    transfer.Transfer(m_Levels, "m_Levels");
    transfer.Transfer(m_Scale, "m_Scale");
}

inline void Heightmap::CellOf(float t, int samples, int& cell, float& fraction)
{
    float f = t * float(samples - 1);
    const float last = float(samples > 1 ? samples - 1 : 0);
    f = f == f ? (f < 0.0f ? 0.0f : (f > last ? last : f)) : 0.0f;
    // On the grid now: a plain truncation is defined.
    cell = static_cast<int>(f);
    fraction = f - float(cell);
}

inline float Heightmap::GetInterpolatedHeight(float u, float v) const
{
    int x, z;
    float a, c;
    CellOf(u, m_Width, x, a);
    CellOf(v, m_Height, z, c);
    if (x + 1 >= m_Width || z + 1 >= m_Height || m_Heights.empty())
        return InterpolatedHeightAtEdge(x, z, a, c);
    // Inside the grid (the common case): the four raw samples directly,
    // scaled once.
    const int16_t* p = m_Heights.data() + size_t(x) * size_t(m_Height) + size_t(z);
    const float h00 = float(p[0]), h01 = float(p[1]), h10 = float(p[m_Height]), h11 = float(p[m_Height + 1]);
    // The cell is split along its (x, z)-(x + 1, z + 1) diagonal, as the
    // patch triangles and the kit field are. The triangle picks its slopes
    // by selection, not a branch: which one a sample lands in is as good as
    // random.
    const bool lower = a > c;
    const float alongX = lower ? h10 - h00 : h11 - h01;
    const float alongZ = lower ? h11 - h10 : h01 - h00;
    return (h00 + alongX * a + alongZ * c) * (m_Scale.y / 32766.0f);
}
