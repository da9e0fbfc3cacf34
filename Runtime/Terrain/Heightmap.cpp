/*
 * Keeps a terrain's square grid of 16-bit heights and what is derived from it: errors and height
 * ranges per patch and level, normals, vertex data and the PhysX height field. Sample (x, z) lies
 * at x * m_Height + z, and 32766 stands for the full height m_Scale.y. Patches are 17 samples a
 * side and share their edge samples; each level doubles the sample step and halves the patches a
 * side. A change of samples or scale refreshes the patch data and an existing field, recreates
 * collider shapes after the field, and notifies the terrain data's users last.
 */
#include "Runtime/Terrain/Heightmap.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace
{
    // The float nearest 1 / 32766: normalised heights of raw samples.
    const float kNormalizeSample = 1.0f / 32766.0f;
    // An error above this is infinite, the mark PrecomputeError leaves on patches whose real error
    // is still to be computed.
    const float kLargestFinite = std::numeric_limits<float>::max();
    const float kInfinity = std::numeric_limits<float>::infinity();

    // The level count GetAdjustedSize and SetResolution use: the division is
    // by 17, and the result is kept between 1 and the largest level count.
    int LevelsForSize(int size)
    {
        // For 513 samples 513 / 17 is 30, the next power of two is 32 and its highest bit 5: five
        // levels, with 32 patches a side at level 0.
        const int patches = size > 0 ? size / Heightmap::kPatchSamples : 0;
        const int levels = HighestBit(NextPowerOfTwo(static_cast<uint32_t>(patches)));
        return std::min<int>(std::max(levels, 1), Heightmap::kMaxLevels);
    }

    int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}

// Sums the patches of the levels 0 to levels, each a square grid with half the side of the one
// before. Two levels give 16 + 4 + 1 = 21.
int64_t Heightmap::PatchCount(int levels)
{
    int64_t count = 0;
    for (int l = 0; l <= levels; ++l)
    {
        const int64_t n = int64_t(1) << (levels - l);
        count += n * n;
    }
    return count;
}

// Starts without samples or a field; many methods below test for the empty sample array because of
// this state.
Heightmap::Heightmap(TerrainData* owner)
    : m_TerrainData(owner), m_Heights(kMemTerrain), m_PrecomputedError(kMemTerrain), m_MinMaxPatchHeights(kMemTerrain), m_Width(0),
      m_Height(0), m_Levels(0), m_Thickness(1.0f), m_Scale(1.0f, 1.0f, 1.0f), m_HeightField(nullptr)
{
}

Heightmap::~Heightmap()
{
    // A collider whose game object is no user of the terrain data never
    // hears that it goes: its shape would stay on the field released here.
    // Each one drops its shape (and leaves the list) first.
    while (!m_TerrainColliders.empty())
    {
        ListNode<Collider>& node = m_TerrainColliders.front();
        // The node is unlinked after Cleanup in any case, so the loop moves on to another collider
        // each time round.
        node.GetData()->Cleanup();
        node.RemoveFromList();
    }
    CleanupPhysics();
}

void Heightmap::NotifyUsers(int flags)
{
    if (m_TerrainData != nullptr)
        m_TerrainData->NotifyUsers(static_cast<TerrainData::ChangedFlags>(flags));
}

// --- Size ---

int Heightmap::GetAdjustedSize(int size) const
{
    return static_cast<int>(SamplesPerSide(LevelsForSize(size)));
}

// Discards the old heights and leaves a flat map. Zero errors and ranges are already right for it,
// so PrecomputeError is not needed.
void Heightmap::ResizeForLevels(int levels)
{
    m_Levels = levels;
    m_Width = m_Height = static_cast<int>(SamplesPerSide(levels));
    const size_t samples = size_t(m_Width) * size_t(m_Height);
    const size_t patches = static_cast<size_t>(PatchCount(levels));
    // Cleared before the resize so that no old sample survives at an index that now means another
    // place.
    m_Heights.clear();
    m_Heights.resize_initialized(samples, 0);
    m_PrecomputedError.clear();
    m_PrecomputedError.resize_initialized(patches, 0.0f);
    m_MinMaxPatchHeights.clear();
    m_MinMaxPatchHeights.resize_initialized(patches * 2, 0.0f);
}

// The sample spacing m_Scale is kept, so the terrain's extent changes with the resolution: at
// spacing 1, going from 33 to 65 samples takes GetSize from 32 to 64.
void Heightmap::SetResolution(int size)
{
    ResizeForLevels(LevelsForSize(size));
    // The field is replaced before the shapes are recreated, so that the colliders are built on
    // the new one.
    UpdatePhysics();
    RecreateShapes();
    NotifyUsers(TerrainData::kHeightmapChanged);
}

Vector3f Heightmap::GetSize() const
{
    return Vector3f(float(m_Width - 1) * m_Scale.x, m_Scale.y, float(m_Height - 1) * m_Scale.z);
}

// Needs at least two samples a side, as the spacing is the size divided by the intervals: 32 units
// over 33 samples give 1. The height is not divided, because m_Scale.y is the full height itself.
void Heightmap::SetSize(const Vector3f& size)
{
    m_Scale.x = size.x / float(m_Width - 1);
    m_Scale.y = size.y;
    m_Scale.z = size.z / float(m_Height - 1);
    // Errors are stored as scaled heights, so a new m_Scale.y makes the old ones wrong.
    PrecomputeError(0, 0, m_Width, m_Height, false);
    UpdatePhysics();
    RecreateShapes();
    NotifyUsers(TerrainData::kHeightmapChanged);
}

void Heightmap::SetThickness(float thickness)
{
    // An unchanged thickness returns early, which spares the field and each collider shape a
    // rebuild.
    if (thickness == m_Thickness)
        return;
    m_Thickness = thickness;
    UpdatePhysics();
    RecreateShapes();
    NotifyUsers(TerrainData::kHeightmapChanged);
}

// --- Heights ---

int16_t Heightmap::GetRawHeight(int x, int z) const
{
    if (m_Heights.empty())
        return 0;
    // Coordinates outside the grid read the nearest edge sample.
    return SampleAt(Clamp(x, 0, m_Width - 1), Clamp(z, 0, m_Height - 1));
}

float Heightmap::GetHeight(int x, int z) const
{
    // With a full height of 2, raw sample 16383 gives 1.
    return float(GetRawHeight(x, z)) * (m_Scale.y / 32766.0f);
}

// Writes normalised heights, where 1 is the full height, in rows along z: out[j * width + i] is
// sample (xBase + i, zBase + j). An empty map leaves out untouched.
void Heightmap::GetHeights(int xBase, int zBase, int width, int height, float* out) const
{
    if (m_Heights.empty())
        return;
    // The sums are taken in 64 bits, so a large base plus width cannot wrap round and pass as
    // inside.
    if (xBase >= 0 && zBase >= 0 && width > 0 && height > 0 && int64_t(xBase) + width <= m_Width && int64_t(zBase) + height <= m_Height)
    {
        // Inside the grid (scripts read whole maps): no clamping, and the
        // transposition from x-major samples to z-major rows in tiles, so
        // that neither side is walked a whole row apart.
        const int kTile = 16;
        for (int j0 = 0; j0 < height; j0 += kTile)
            for (int i0 = 0; i0 < width; i0 += kTile)
            {
                const int j1 = std::min(j0 + kTile, height), i1 = std::min(i0 + kTile, width);
                for (int i = i0; i < i1; ++i)
                {
                    const int16_t* column = m_Heights.data() + size_t(xBase + i) * size_t(m_Height) + size_t(zBase);
                    for (int j = j0; j < j1; ++j)
                        out[size_t(j) * size_t(width) + size_t(i)] = float(column[j]) * kNormalizeSample;
                }
            }
        return;
    }
    const uint64_t last = m_Heights.size() - 1;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            // The index as an unsigned number, clamped to the last sample.
            const uint64_t index = uint64_t(int64_t(xBase + i) * int64_t(m_Height) + int64_t(zBase + j));
            out[size_t(j) * size_t(width) + size_t(i)] = float(m_Heights[size_t(std::min(index, last))]) * kNormalizeSample;
        }
}

// Takes normalised heights in the layout GetHeights writes. Samples, field and patch data are
// updated for the clipped rectangle alone.
void Heightmap::SetHeights(int xBase, int zBase, int width, int height, const float* heights, bool delayLodComputation)
{
    if (m_Heights.empty() || width <= 0 || height <= 0)
        return;
    // The rectangle is clipped to the grid first, so that the kit buffer and
    // modifySamples see only samples that exist; the source keeps its stride.
    const int64_t x0 = std::max<int64_t>(xBase, 0), z0 = std::max<int64_t>(zBase, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(xBase) + width, m_Width), z1 = std::min<int64_t>(int64_t(zBase) + height, m_Height);
    if (x0 >= x1 || z0 >= z1)
        return;
    const int clippedWidth = int(x1 - x0), clippedHeight = int(z1 - z0);
    const size_t sampleCount = size_t(clippedWidth) * size_t(clippedHeight);
    // May come back null; the samples are still stored, and the field is then rebuilt as a whole
    // further down.
    PxHeightFieldSample* buffer = static_cast<PxHeightFieldSample*>(
        KORVI_MALLOC_ALIGNED_NULL(kMemTempAlloc, sampleCount * sizeof(PxHeightFieldSample), 16));
    for (int i = 0; i < clippedWidth; ++i)
        for (int j = 0; j < clippedHeight; ++j)
        {
            const int64_t sourceX = x0 + i - xBase, sourceZ = z0 + j - zBase;
            // Limited in float before the conversion (NaN gives 0), so the
            // x86_64 and ARM builds store the same samples for any value.
            float s = heights[size_t(sourceZ) * size_t(width) + size_t(sourceX)] * 32766.0f + 0.5f;
            // The half added above makes the conversion round: 0.25 becomes 8192 instead of 8191.5
            // cut to 8191.
            s = s == s ? std::min(std::max(s, 0.0f), float(kMaxSample)) : 0.0f;
            const int16_t sample = static_cast<int16_t>(SaturatingFloatToInt<int>(s));
            m_Heights[size_t(x0 + i) * size_t(m_Height) + size_t(z0 + j)] = sample;
            if (buffer != nullptr)
            {
                // The buffer holds just the rectangle, so its stride is clippedHeight and not
                // m_Height.
                PxHeightFieldSample& out = buffer[size_t(i) * size_t(clippedHeight) + size_t(j)];
                out.height = sample;
                out.materialIndex0 = PxHeightFieldSample::kTessellationFlag;
                out.materialIndex1 = 0;
            }
        }
    // Without a field there is nothing to patch: CreatePhysics reads the current samples when one
    // is first asked for.
    if (m_HeightField != nullptr)
    {
        if (buffer != nullptr)
        {
            PxHeightFieldDesc desc;
            InitPxHeightFieldDesc(desc, clippedWidth, clippedHeight, buffer);
            // PhysX takes the start column before the start row. Rows run along x and columns
            // along z here, hence z0 first.
            m_HeightField->modifySamples(int(z0), int(x0), desc, false);
            RecreateShapes();
        }
        else
        {
            // Without room for the rectangle the field is made afresh.
            UpdatePhysics();
            RecreateShapes();
        }
    }
    KORVI_FREE(kMemTempAlloc, buffer);
    // With delayed computation the touched patches get an infinite error here, and
    // RecomputeInvalidPatches does the costly part later.
    PrecomputeError(int(x0), int(z0), clippedWidth, clippedHeight, delayLodComputation);
    NotifyUsers(delayLodComputation ? TerrainData::kDelayedHeightmapChanged : TerrainData::kHeightmapChanged);
}

// The cell is two triangles split along the diagonal from (x, z) to (x + 1, z + 1), with a and c
// the fractions along x and z. For raw corners h00 = 0, h10 = 10, h01 = 20, h11 = 40, a = 0.75 and
// c = 0.25 give 10 * 0.75 + 30 * 0.25 = 15. On the diagonal both branches agree.
float Heightmap::InterpolatedHeightAtEdge(int x, int z, float a, float c) const
{
    const float h00 = float(GetRawHeight(x, z)), h10 = float(GetRawHeight(x + 1, z));
    const float h01 = float(GetRawHeight(x, z + 1)), h11 = float(GetRawHeight(x + 1, z + 1));
    const float alongX = a > c ? h10 - h00 : h11 - h01;
    const float alongZ = a > c ? h11 - h10 : h01 - h00;
    return (h00 + alongX * a + alongZ * c) * (m_Scale.y / 32766.0f);
}

// The same triangle split as InterpolatedHeightAtEdge, so it is not a true bilinear blend. The
// corners come in the order (0,0), (1,0), (0,1), (1,1).
float Heightmap::Bilerp(const float* corners, float u, float v)
{
    if (u > v)
        return corners[0] + (corners[1] - corners[0]) * u + (corners[3] - corners[1]) * v;
    return corners[0] + (corners[3] - corners[2]) * u + (corners[2] - corners[0]) * v;
}

// Here scale.y is the height of one raw unit, not the full height. At the border the clamped reads
// repeat the edge samples, which flattens the slope there.
Vector3f Heightmap::CalculateNormalSobel(int x, int z, int width, int height, const dynamic_array<int16_t>& heights, const Vector3f& scale)
{
    if (heights.empty() || width <= 0 || height <= 0)
        return Vector3f(0.0f, 1.0f, 0.0f);
    auto h = [&](int sx, int sz) {
        return float(heights[size_t(Clamp(sx, 0, width - 1)) * size_t(height) + size_t(Clamp(sz, 0, height - 1))]) * scale.y;
    };
    const float nx = -(-h(x - 1, z - 1) - 2.0f * h(x - 1, z) - h(x - 1, z + 1) + h(x + 1, z - 1) + 2.0f * h(x + 1, z) + h(x + 1, z + 1)) / scale.x;
    const float nz = -(-h(x - 1, z - 1) - 2.0f * h(x, z - 1) - h(x + 1, z - 1) + h(x - 1, z + 1) + 2.0f * h(x, z + 1) + h(x + 1, z + 1)) / scale.z;
    // The Sobel weights add up to 4 on each side over a distance of two samples, so nx and nz are
    // 8 times the slope and y has to be 8 to match. A slope of 1 along x gives (-8, 8, 0), a 45
    // degree normal.
    return NormalizeFast(Vector3f(nx, 8.0f, nz));
}

Vector3f Heightmap::CalculateNormalSobel(int x, int z) const
{
    return CalculateNormalSobel(x, z, m_Width, m_Height, m_Heights, Vector3f(m_Scale.x, m_Scale.y / 32766.0f, m_Scale.z));
}

float Heightmap::GetHeightRespectingNeighbors(int x, int z, const TerrainRenderer* renderer) const
{
    const Heightmap* map = this;
    // Sets the target map only when the neighbour exists and has terrain data; otherwise the
    // caller stays on the map it was on.
    auto neighbour = [](const TerrainRenderer* from, int side, const Heightmap*& to) -> const TerrainRenderer* {
        const TerrainRenderer* next = from != nullptr ? from->GetNeighbor(side) : nullptr;
        TerrainData* data = next != nullptr ? next->GetTerrainData() : nullptr;
        if (data == nullptr)
            return nullptr;
        to = &data->GetHeightmap();
        return next;
    };
    const Heightmap* next = nullptr;
    if (x < 0)
    {
        if (const TerrainRenderer* r = neighbour(renderer, TerrainRenderer::kNeighborLeft, next))
        {
            renderer = r, map = next;
            // Adjoining terrains share their edge column, so -1 means the last but one column of
            // the left map: with 33 samples, -1 + 32 = 31. The width is the neighbour's, so map
            // must be switched first.
            x += map->m_Width - 1;
        }
    }
    else if (x >= map->m_Width)
    {
        if (const TerrainRenderer* r = neighbour(renderer, TerrainRenderer::kNeighborRight, next))
        {
            // Here it is this map's own width that counts, so the subtraction comes before the
            // switch. Column 33 of 33 becomes column 1, as column 0 repeats our last.
            x -= map->m_Width - 1;
            renderer = r, map = next;
        }
    }
    // Starts from the renderer the x step arrived at, so a diagonal corner is reached through the
    // left or right neighbour.
    if (z < 0)
    {
        if (const TerrainRenderer* r = neighbour(renderer, TerrainRenderer::kNeighborBottom, next))
        {
            renderer = r, map = next;
            z += map->m_Height - 1;
        }
    }
    else if (z >= map->m_Height)
    {
        if (const TerrainRenderer* r = neighbour(renderer, TerrainRenderer::kNeighborTop, next))
        {
            z -= map->m_Height - 1;
            renderer = r, map = next;
        }
    }
    // If no neighbour was found the coordinate is still outside, and GetHeight clamps it to the
    // edge.
    return map->GetHeight(x, z);
}

// Inlined into its callers: a caller reading from a grid then sees the
// eight reads as fixed offsets from one place.
template<class Height>
__attribute__((always_inline)) inline Vector3f Heightmap::SobelNormal(const Height& h, int x, int z) const
{
    // The same weights as CalculateNormalSobel, but h already returns scaled heights, so no
    // vertical scale enters here.
    const float nx = -(-h(x - 1, z - 1) - 2.0f * h(x - 1, z) - h(x - 1, z + 1) + h(x + 1, z - 1) + 2.0f * h(x + 1, z) + h(x + 1, z + 1)) / m_Scale.x;
    const float nz = -(-h(x - 1, z - 1) - 2.0f * h(x, z - 1) - h(x + 1, z - 1) + h(x - 1, z + 1) + 2.0f * h(x, z + 1) + h(x + 1, z + 1)) / m_Scale.z;
    return NormalizeFast(Vector3f(nx, 8.0f, nz));
}

Vector3f Heightmap::CalculateNormalSobelRespectingNeighbors(int x, int z, const TerrainRenderer* renderer) const
{
    // Inside the grid no neighbour is asked: the eight samples are read
    // directly, with the same arithmetic, so the normals are the same.
    if (x >= 1 && x + 1 < m_Width && z >= 1 && z + 1 < m_Height && !m_Heights.empty())
    {
        const float scale = m_Scale.y / 32766.0f;
        auto inside = [&](int sx, int sz) { return float(SampleAt(sx, sz)) * scale; };
        return SobelNormal(inside, x, z);
    }
    // On the border the slope takes in the adjoining terrain instead of a repeated edge sample,
    // which avoids a lighting seam.
    auto h = [&](int sx, int sz) { return GetHeightRespectingNeighbors(sx, sz, renderer); };
    return SobelNormal(h, x, z);
}

// Blends the clamped Sobel normals of the four cell corners; adjoining terrains are not consulted.
Vector3f Heightmap::GetInterpolatedNormal(float u, float v) const
{
    int x, z;
    float a, c;
    Heightmap::CellOf(u, m_Width, x, a);
    Heightmap::CellOf(v, m_Height, z, c);
    const Vector3f n00 = CalculateNormalSobel(x, z), n10 = CalculateNormalSobel(x + 1, z);
    const Vector3f n01 = CalculateNormalSobel(x, z + 1), n11 = CalculateNormalSobel(x + 1, z + 1);
    const Vector3f bottom = Lerp(n00, n10, a), top = Lerp(n01, n11, a);
    // Blending unit vectors shortens them, so the result is brought back to unit length.
    return NormalizeFast(Lerp(bottom, top, c));
}

float Heightmap::GetSteepness(float u, float v) const
{
    const float ny = GetInterpolatedNormal(u, v).y;
    // The clamp is needed because a y slightly above 1 from rounding would make acos return NaN.
    // The factors turn radians into degrees: y = 0.7071 gives about 45.
    return std::acos(std::min(std::max(ny, -1.0f), 1.0f)) * 0.5f / 3.14159265358979323846f * 360.0f;
}

// --- Patches ---

int Heightmap::GetPatchIndex(int x, int z, int level) const
{
    // Finer levels are stored first. With two levels, level 0 takes indices 0 to 15, level 1 takes
    // 16 to 19 and level 2 is 20; patch (1, 1) of level 1 is 16 + 1 * 2 + 1 = 19.
    int index = 0;
    for (int i = 0; i < level; ++i)
    {
        const int n = 1 << (m_Levels - i);
        index += n * n;
    }
    return index + z * (1 << (m_Levels - level)) + x;
}

int Heightmap::GetTotalPatchCount() const
{
    return static_cast<int>(PatchCount(m_Levels));
}

// The inverse of GetPatchIndex: with two levels, 19 less the 16 patches of level 0 leaves 3, which
// is patch (1, 1) in a grid of 2. The index must be below GetTotalPatchCount, since otherwise the
// outputs are not written.
void Heightmap::GetPatchRegion(int index, int& x, int& z, int& count) const
{
    int remaining = index;
    for (int l = 0; l <= m_Levels; ++l)
    {
        const int n = 1 << (m_Levels - l);
        if (n * n > remaining)
        {
            x = remaining % n;
            z = remaining / n;
            count = n;
            return;
        }
        remaining -= n * n;
    }
}

// Reads every step-th sample into a 17 x 17 block, x-major. Nothing is clamped, so the patch must
// exist at that level; its last row is the first row of the next patch.
void Heightmap::GetPatchData(int x, int z, int level, float* out) const
{
    const int step = 1 << level;
    const float scale = m_Scale.y / 32766.0f;
    for (int i = 0; i < kPatchSamples; ++i)
        for (int j = 0; j < kPatchSamples; ++j)
            out[i * kPatchSamples + j] = float(SampleAt(x * kPatchQuads * step + i * step, z * kPatchQuads * step + j * step)) * scale;
}

// u and v count in seventeenths, so the 17 rows lie at 0/17 to 16/17 and callers divide by 17
// times the step. At level 1, sample 3 is 3 / 34, which gives 1.5: halfway between rows 1 and 2.
float Heightmap::InterpolatePatchHeight(const float* data, float u, float v) const
{
    const float fu = u * 17.0f, fv = v * 17.0f;
    const int iu = SaturatingFloatToInt<int>(fu), iv = SaturatingFloatToInt<int>(fv);
    // On the last row there is no next one; it is paired with itself at weight 0.
    const int iu1 = std::min(iu + 1, 16), iv1 = std::min(iv + 1, 16);
    const float du = fu - float(iu), dv = fv - float(iv);
    auto d = [&](int i, int j) { return data[i * kPatchSamples + j]; };
    return ((1.0f - du) * d(iu, iv) + du * d(iu1, iv)) * (1.0f - dv) + ((1.0f - du) * d(iu, iv1) + du * d(iu1, iv1)) * dv;
}

// Can be infinite between a delayed SetHeights and the next RecomputeInvalidPatches.
float Heightmap::GetMaximumHeightError(int x, int z, int level) const
{
    return m_PrecomputedError[size_t(GetPatchIndex(x, z, level))];
}

// The largest vertical gap between the full-detail samples and the surface this level would draw.
// It visits each sample under the patch, 33 x 33 at level 1 and 513 x 513 at level 5, which is why
// SetHeights can put it off.
float Heightmap::ComputeMaximumHeightError(int x, int z, int level) const
{
    // Level 0 uses every sample, so it has no error.
    if (level == 0)
        return 0.0f;
    float data[kPatchSamples * kPatchSamples];
    GetPatchData(x, z, level, data);
    const int step = 1 << level;
    const int x0 = x * kPatchQuads * step, z0 = z * kPatchQuads * step;
    const float scale = m_Scale.y / 32766.0f;
    const float denominator = 17.0f * float(step);
    float largest = 0.0f;
    for (int i = 0; i <= kPatchQuads * step; ++i)
        for (int j = 0; j <= kPatchQuads * step; ++j)
        {
            // Every sample of the patch lies inside the grid: no clamping.
            const float exact = float(SampleAt(x0 + i, z0 + j)) * scale;
            const float e = std::fabs(exact - InterpolatePatchHeight(data, float(i) / denominator, float(j) / denominator));
            largest = std::max(largest, e);
        }
    return largest;
}

void Heightmap::RecalculateMinMaxHeight(int x, int z, int level)
{
    float data[kPatchSamples * kPatchSamples];
    GetPatchData(x, z, level, data);
    float lo = data[0], hi = data[0];
    for (float h : data)
        lo = std::min(lo, h), hi = std::max(hi, h);
    const size_t index = size_t(GetPatchIndex(x, z, level)) * 2;
    // Stored as fractions of the full height, which CalculateBounds multiplies back. The range
    // covers the samples this level uses, not those it steps over.
    m_MinMaxPatchHeights[index] = lo / m_Scale.y;
    m_MinMaxPatchHeights[index + 1] = hi / m_Scale.y;
}

void Heightmap::PrecomputeError(int xBase, int zBase, int width, int height, bool forceHighestLod)
{
    // Arrays that do not fit the level count are left alone, because patch indices would run past
    // their end.
    if (m_Heights.empty() || m_PrecomputedError.size() != size_t(PatchCount(m_Levels)))
        return;
    for (int l = 0; l <= m_Levels; ++l)
    {
        const int step = 1 << l;
        const int n = 1 << (m_Levels - l);
        for (int pz = 0; pz < n; ++pz)
            for (int px = 0; px < n; ++px)
            {
                const int64_t sx = int64_t(px) * 16 * step, sz = int64_t(pz) * 16 * step;
                // The test is wider than the 16 quads of a patch, so patches that merely share an
                // edge with the rectangle are refreshed too. A change of sample 16 alone updates
                // level 0 patches 0 and 1 along x but not 2, which starts at 32.
                if (!(sx + 17 * step >= xBase && sx <= int64_t(xBase) + width && sz + 17 * step >= zBase && sz <= int64_t(zBase) + height))
                    continue;
                m_PrecomputedError[size_t(GetPatchIndex(px, pz, l))] = forceHighestLod ? kInfinity : ComputeMaximumHeightError(px, pz, l);
                // Done even when the error is put off, so the bounds follow the new heights at
                // once.
                RecalculateMinMaxHeight(px, pz, l);
            }
    }
}

// Completes what a delayed SetHeights left open. The list is cleared first and then receives the
// index of each patch computed here, which GetPatchRegion can turn back into a position.
void Heightmap::RecomputeInvalidPatches(dynamic_array<int>& recomputed)
{
    recomputed.clear();
    if (m_PrecomputedError.size() != size_t(PatchCount(m_Levels)))
        return;
    for (int l = 0; l <= m_Levels; ++l)
    {
        const int n = 1 << (m_Levels - l);
        for (int pz = 0; pz < n; ++pz)
            for (int px = 0; px < n; ++px)
            {
                const int index = GetPatchIndex(px, pz, l);
                if (!(m_PrecomputedError[size_t(index)] > kLargestFinite))
                    continue;
                m_PrecomputedError[size_t(index)] = ComputeMaximumHeightError(px, pz, l);
                RecalculateMinMaxHeight(px, pz, l);
                recomputed.push_back(index);
            }
    }
}

// The box is relative to the terrain's corner; the terrain's position is not added. At level 1 a
// patch spans 32 samples, so patch x = 1 runs from 32 to 64 times m_Scale.x.
AABB Heightmap::CalculateBounds(int x, int z, int level) const
{
    const size_t index = size_t(GetPatchIndex(x, z, level)) * 2;
    // Used as they are when no height range is stored for the patch: the box then lies flat at
    // height 0.
    float lo = 0.0f, hi = 0.0f;
    if (index + 1 < m_MinMaxPatchHeights.size())
        lo = m_MinMaxPatchHeights[index], hi = m_MinMaxPatchHeights[index + 1];
    const float span = float(kPatchQuads << level);
    const Vector3f minimum(float(x) * span * m_Scale.x, lo * m_Scale.y, float(z) * span * m_Scale.z);
    const Vector3f maximum(float(x + 1) * span * m_Scale.x, hi * m_Scale.y, float(z + 1) * span * m_Scale.z);
    Vector3f extent = (maximum - minimum) * 0.5f;
    // Flat patches keep a box of some height.
    if (extent.y < 0.0001f)
        extent.y = 0.0001f;
    return AABB((minimum + maximum) * 0.5f, extent);
}

// Sample (i, j) of patch (x, z) at the level's step, at the given height.
inline Vector3f Heightmap::PatchVertexPosition(int x, int z, int i, int j, int step, float height) const
{
    // Both FillPatchVertices methods go through this expression, so they put the same vertex at
    // the same place.
    return Vector3f(float(x * kPatchQuads + i) * m_Scale.x * float(step), height, float(z * kPatchQuads + j) * m_Scale.z * float(step));
}

// Writes 17 x 17 positions with z running fastest; the positions iterator must have room for all
// 289.
void Heightmap::FillPatchVertices(const StrideIterator<Vector3f>& positions, int x, int z, int level) const
{
    const int step = 1 << level;
    const float scale = m_Scale.y / 32766.0f;
    StrideIterator<Vector3f> out = positions;
    for (int i = 0; i < kPatchSamples; ++i)
        for (int j = 0; j < kPatchSamples; ++j, ++out)
        {
            const int sx = (x * kPatchQuads + i) * step, sz = (z * kPatchQuads + j) * step;
            *out = PatchVertexPosition(x, z, i, j, step, float(SampleAt(sx, sz)) * scale);
        }
}

// Positions, normals and uvs are written in the same vertex order as in the method above. A null
// renderer is allowed: the edge normals then use clamped samples.
void Heightmap::FillPatchVertices(const StrideIterator<Vector3f>& positions, const StrideIterator<Vector3f>& normals,
                                  const StrideIterator<Vector2f>& uvs, int x, int z, int level, const TerrainRenderer* renderer) const
{
    const int step = 1 << level;
    // The uvs run from 0 to 1 over the whole map, not over the patch. With 33 samples, patch x = 1
    // of level 0 starts at 16 / 32 = 0.5 and ends at 1.
    const float du = 1.0f / float(m_Width - 1), dv = 1.0f / float(m_Height - 1);
    const float u0 = float(x * kPatchQuads * step) / float(m_Width - 1), v0 = float(z * kPatchQuads * step) / float(m_Height - 1);
    StrideIterator<Vector3f> n = normals;
    StrideIterator<Vector2f> uv = uvs;
    if (step == 1)
    {
        // Neighbouring vertices share their Sobel samples at full detail:
        // the patch's heights and the ring around it are read once into a
        // grid, each as the per-vertex path would read it (inside the map
        // directly, outside it through the neighbours), and every normal is
        // SobelNormal of the grid: the same values as
        // CalculateNormalSobelRespectingNeighbors gives, for a fraction of
        // the reads and conversions.
        // The positions take their heights from the same grid.
        const int kSide = kPatchSamples + 2;
        float grid[kSide * kSide];
        // The grid begins one sample before the patch, so vertex (i, j) is at grid position (i +
        // 1, j + 1).
        const int x0 = x * kPatchQuads - 1, z0 = z * kPatchQuads - 1;
        const float scale = m_Scale.y / 32766.0f;
        for (int a = 0; a < kSide; ++a)
        {
            const int sx = x0 + a;
            // The part of the column inside the map is a plain run (the
            // compiler converts it in vectors); the rest asks the neighbours.
            const bool columnInside = sx >= 0 && sx < m_Width && !m_Heights.empty();
            // The first run stops where the map begins: for a patch at z = 0, z0 is -1 and one
            // sample is read from the neighbour. A column outside the map sets both bounds to
            // kSide, so the first loop reads it whole.
            const int first = columnInside ? std::max(0, -z0) : kSide;
            // With 33 samples and z0 = 15 the end is 18, and the last entry, z = 33, comes from
            // the top neighbour.
            const int end = columnInside ? std::max(first, std::min(kSide, m_Height - z0)) : kSide;
            float* const out = grid + a * kSide;
            for (int b = 0; b < first; ++b)
                out[b] = GetHeightRespectingNeighbors(sx, z0 + b, renderer);
            if (end > first)
            {
                const int16_t* column = m_Heights.data() + size_t(sx) * size_t(m_Height) + size_t(z0 + first);
                for (int b = first; b < end; ++b)
                    out[b] = float(column[b - first]) * scale;
            }
            for (int b = end; b < kSide; ++b)
                out[b] = GetHeightRespectingNeighbors(sx, z0 + b, renderer);
        }
        // Takes map coordinates like the other height readers, so SobelNormal needs no change for
        // the grid.
        auto fromGrid = [&](int sx, int sz) { return grid[(sx - x0) * kSide + (sz - z0)]; };
        StrideIterator<Vector3f> position = positions;
        for (int i = 0; i < kPatchSamples; ++i)
            for (int j = 0; j < kPatchSamples; ++j, ++position, ++n, ++uv)
            {
                *position = PatchVertexPosition(x, z, i, j, 1, grid[(i + 1) * kSide + (j + 1)]);
                *uv = Vector2f(u0 + du * float(i), v0 + dv * float(j));
                *n = SobelNormal(fromGrid, x0 + 1 + i, z0 + 1 + j);
            }
        return;
    }
    // On coarser levels the vertices lie several samples apart, but the normals still come from
    // directly adjoining samples, so they equal the full-detail normals at those points.
    FillPatchVertices(positions, x, z, level);
    for (int i = 0; i < kPatchSamples; ++i)
        for (int j = 0; j < kPatchSamples; ++j, ++n, ++uv)
        {
            *uv = Vector2f(u0 + du * float(step) * float(i), v0 + dv * float(step) * float(j));
            *n = CalculateNormalSobelRespectingNeighbors((x * kPatchQuads + i) * step, (z * kPatchQuads + j) * step, renderer);
        }
}

// Copies raw samples in the map's own x-major order, unlike GetHeights. Nothing is clipped: the
// rectangle must lie inside the grid and must not be empty.
void Heightmap::ExtractRawHeightData(dynamic_array<int16_t>& out, int xBase, int zBase, int width, int height) const
{
    out.resize_uninitialized(size_t(width) * size_t(height));
    for (int i = 0; i < width; ++i)
        std::copy_n(&m_Heights[size_t(xBase + i) * size_t(m_Height) + size_t(zBase)], size_t(height), &out[size_t(i) * size_t(height)]);
}

// --- Physics ---

void Heightmap::InitPxHeightFieldDesc(PxHeightFieldDesc& desc, int rows, int columns, PxHeightFieldSample* samples) const
{
    // Rows run along x and columns along z, which matches the layout of m_Heights. The descriptor
    // merely points at the samples; their owner has to keep them until the descriptor has been
    // used.
    desc.nbRows = PxU32(rows);
    desc.nbColumns = PxU32(columns);
    desc.stride = sizeof(PxHeightFieldSample);
    desc.samples = samples;
    desc.thickness = -m_Thickness;
    desc.convexEdgeThreshold = 4.0f;
}

// On success the caller owns desc.samples and must free them under kMemTempAlloc, as CreatePhysics
// does. On failure an error is logged and there is nothing to free.
bool Heightmap::BuildDesc(PxHeightFieldDesc& desc) const
{
    const uint64_t bytes = uint64_t(m_Width) * uint64_t(m_Height) * sizeof(PxHeightFieldSample);
    PxHeightFieldSample* samples = nullptr;
    // The size is worked out in 64 bits, so where size_t is 32 bits wide an oversized map ends in
    // the error below and not in a wrapped, too small buffer.
    if (bytes <= std::numeric_limits<size_t>::max())
        samples = static_cast<PxHeightFieldSample*>(KORVI_MALLOC_ALIGNED_NULL(kMemTempAlloc, size_t(bytes), 16));
    if (samples == nullptr)
    {
        char message[160];
        snprintf(message, sizeof(message), "Insufficient memory for allocating terrain physics data of %lld bytes", static_cast<long long>(bytes));
        ErrorStringObject(message, m_TerrainData);
        return false;
    }
    InitPxHeightFieldDesc(desc, m_Width, m_Height, samples);
    for (size_t i = 0, n = m_Heights.size(); i < n; ++i)
    {
        samples[i].height = m_Heights[i];
        // The same flag that SetHeights writes, so an edited rectangle splits its cells like the
        // rest of the field.
        samples[i].materialIndex0 = PxHeightFieldSample::kTessellationFlag;
        samples[i].materialIndex1 = 0;
    }
    return true;
}

void Heightmap::CreatePhysics()
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return;
    CleanupPhysics();
    // A field needs at least one cell. The count must match as well, because BuildDesc copies
    // m_Heights.size() samples into a buffer sized by width and height.
    if (m_Width < 2 || m_Height < 2 || m_Heights.size() != size_t(m_Width) * size_t(m_Height))
        return;
    PxHeightFieldDesc desc;
    if (!BuildDesc(desc))
        return;
    m_HeightField = physics->CreateNxHeightField(desc);
    KORVI_FREE(kMemTempAlloc, const_cast<void*>(desc.samples));
}

// Rebuilds only a field that already exists, so a map nobody has asked physics of is not given one
// by an edit.
void Heightmap::UpdatePhysics()
{
    if (m_HeightField == nullptr)
        return;
    CleanupPhysics();
    CreatePhysics();
}

void Heightmap::RecreateShapes()
{
    // Each Create takes its collider out of the list and links it again: a
    // walk of the list itself would skip colliders (which would then keep a
    // shape on a released field) or loop. Walk a copy.
    std::vector<Collider*> colliders;
    for (ColliderList::iterator i = m_TerrainColliders.begin(); i != m_TerrainColliders.end(); ++i)
        colliders.push_back(i->GetData());
    for (Collider* collider : colliders)
        collider->Create(nullptr);
}

void Heightmap::CleanupPhysics()
{
    if (m_HeightField != nullptr)
        m_HeightField->release();
    // Reset so that the next GetPxHeightField creates a new field and a second cleanup releases
    // nothing.
    m_HeightField = nullptr;
}

// Creates the field on first use. It can still return null, without physics or when the creation
// fails, and the next call then tries again.
PxHeightField* Heightmap::GetPxHeightField()
{
    if (m_HeightField == nullptr)
        CreatePhysics();
    return m_HeightField;
}

// --- Life ---

void Heightmap::AwakeFromLoad()
{
    // The field comes first, so that the recreated shapes find it.
    CreatePhysics();
    RecreateShapes();
}

void Heightmap::CheckConsistency()
{
    // Checked before anything else because the sizes below are shifts by the level count, which an
    // invalid value would make meaningless.
    if (m_Levels < 0 || m_Levels > kMaxLevels)
    {
        char message[160];
        snprintf(message, sizeof(message), "Heightmap with %d levels refused (at most %d); it is reset to %d samples a side", m_Levels, int(kMaxLevels),
                 int(SamplesPerSide(1)));
        ErrorStringObject(message, m_TerrainData);
        ResizeForLevels(1);
        return;
    }
    m_Width = m_Height = static_cast<int>(SamplesPerSide(m_Levels));
    const size_t samples = size_t(m_Width) * size_t(m_Height);
    // A sample count that does not fit the levels cannot be mapped to positions, so the map
    // becomes flat.
    if (m_Heights.size() != samples)
    {
        m_Heights.clear();
        m_Heights.resize_initialized(samples, 0);
    }
    const size_t patches = static_cast<size_t>(PatchCount(m_Levels));
    if (m_PrecomputedError.size() != patches || m_MinMaxPatchHeights.size() != patches * 2)
    {
        m_PrecomputedError.resize_initialized(patches, 0.0f);
        m_MinMaxPatchHeights.resize_initialized(patches * 2, 0.0f);
        // Must follow the two resizes: PrecomputeError returns without work while the error array
        // has the wrong size.
        PrecomputeError(0, 0, m_Width, m_Height, false);
    }
}
