/*
 * Stores baked light probe data, checks it, and finds the weights for blending probes at a
 * position by walking from cell to cell of a tetrahedral mesh. The Transfer templates define the
 * stored layout, from the asset down to matrices and SH floats. Reading, the baked setters and
 * scene loading all run Validate, which keeps the verdict of FindDamage in m_Usable. The position
 * lookups index cells, probes and hull rays without range checks and know nothing of m_Usable, so
 * they must run only on data that passed. Changes to the coefficients are announced through the
 * lightProbesChanged callback.
 */
#include "Runtime/Camera/LightProbes.h"
#include <algorithm>
#include <cmath>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Serialize/SerializeTraitsHash128.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

// The stored form of the SH value the asset keeps: its 27 floats
// ("sh[ 0]" .. "sh[26]", indices below 10 padded with a blank).
template<>
struct SerializeTraits<SphericalHarmonicsL2>
{
    typedef SphericalHarmonicsL2 value_type;
    // The smallest stored size of one value: 27 floats of 4 bytes, 108 bytes.
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 * SphericalHarmonicsL2::kFloatCount };
    static const char* GetTypeString(const void* = nullptr) { return "SphericalHarmonicsL2"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(SphericalHarmonicsL2& data, TransferFunction& transfer)
    {
        static const char* const kNames[SphericalHarmonicsL2::kFloatCount] = {
            "sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]", "sh[ 9]", "sh[10]", "sh[11]", "sh[12]", "sh[13]",
            "sh[14]", "sh[15]", "sh[16]", "sh[17]", "sh[18]", "sh[19]", "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]" };
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
            transfer.Transfer(data.sh[i], kNames[i]);
    }
};

template<class TransferFunction>
void Matrix3x4f::Transfer(TransferFunction& transfer)
{
    // Stored row by row, the first digit of a name being the row. The order of the loops is the
    // order in the stream, so swapping them would transpose existing data.
    static const char* const kNames[3][4] = { { "e00", "e01", "e02", "e03" }, { "e10", "e11", "e12", "e13" }, { "e20", "e21", "e22", "e23" } };
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            transfer.Transfer(m[r][c], kNames[r][c]);
}

template<class TransferFunction>
void Tetrahedron::Transfer(TransferFunction& transfer)
{
    static const char* const kIndexNames[4] = { "indices[0]", "indices[1]", "indices[2]", "indices[3]" };
    static const char* const kNeighborNames[4] = { "neighbors[0]", "neighbors[1]", "neighbors[2]", "neighbors[3]" };
    // Corners and neighbours are stored as separate named fields, not as arrays, so no count
    // precedes them. All four corners come before the first neighbour.
    for (int i = 0; i < 4; i++)
        transfer.Transfer(indices[i], kIndexNames[i]);
    for (int i = 0; i < 4; i++)
        transfer.Transfer(neighbors[i], kNeighborNames[i]);
    transfer.Transfer(matrix, "matrix");
}

namespace
{
    // A stored array that holds at most one element (both readers ask a
    // container whether it is empty).
    template<class T>
    struct OneElementArray : StaticArrayTransfer<T, 1>
    {
        OneElementArray(T* data, uint32_t& count) : StaticArrayTransfer<T, 1>(data, count) {}
        // The base class depends on T, so its member has to be reached through this-> for the
        // compiler to look it up there.
        bool empty() const { return this->m_Count == 0; }
    };
}

template<class T>
struct SerializeTraits<OneElementArray<T> > : SerializeTraitsArray<OneElementArray<T>, true>
{
    static const char* GetTypeString(const void* = nullptr) { return "staticvector"; }
};

template<class TransferFunction>
void LightProbeOcclusion::Transfer(TransferFunction& transfer)
{
    // One element each, stored as a counted array. A count above one cannot
    // come from a writer: the reader clamps it and reports the stream damaged.
    uint32_t lightCount = 1, occlusionCount = 1;
    OneElementArray<int32_t> lights(m_BakedLightIndex, lightCount);
    OneElementArray<float> occlusion(m_Occlusion, occlusionCount);
    transfer.Transfer(lights, "m_BakedLightIndex");
    transfer.Transfer(occlusion, "m_Occlusion");
}

template<class TransferFunction>
void ProbeSetIndex::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Hash, "m_Hash");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Size, "m_Size");
}

template<class TransferFunction>
void ProbeSetTetrahedralization::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Tetrahedra, "m_Tetrahedra");
    transfer.Transfer(m_HullRays, "m_HullRays");
}

template<class TransferFunction>
void LightProbes::LightProbeData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Tetrahedralization, "m_Tetrahedralization");
    transfer.Transfer(m_ProbeSets, "m_ProbeSets");
    transfer.Transfer(m_Positions, "m_Positions");
    transfer.Transfer(m_NonTetrahedralizedProbeSetIndexMap, "m_NonTetrahedralizedProbeSetIndexMap");
}

LightProbes::LightProbes(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

LightProbes::~LightProbes()
{
}

template<class TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    // The base class goes first and the order of the fields is the order in the stream. The
    // validation further down needs all three arrays, as it compares their lengths, so it cannot
    // move up between them.
    Super::Transfer(transfer);
    transfer.Transfer(m_Data, "m_Data");
    transfer.Transfer(m_BakedCoefficients, "m_BakedCoefficients");
    transfer.Transfer(m_BakedLightOcclusion, "m_BakedLightOcclusion");
    // Read data is checked here, once, before anything can sample it.
    if (transfer.IsReading())
        Validate();
    GlobalCallbacks::Get().lightProbesChanged.Invoke();
}

IMPLEMENT_OBJECT_SERIALIZE(LightProbes)

void LightProbes::Validate()
{
    // An empty text means no damage; otherwise it describes the first fault found and ends up in
    // the log message.
    const core::string damage = m_Data.FindDamage(m_BakedCoefficients.size(), m_BakedLightOcclusion.size());
    m_Usable = damage.empty();
    if (m_Usable)
        return;
    // These entries hold offsets into data that is now ignored, so they are dropped with it.
    m_PendingProbeSets.clear();
    // Logged once per object. The flag is not cleared when good data arrives, so later damage to
    // the same object makes the probes unusable without a second message.
    if (!m_DamageLogged)
    {
        m_DamageLogged = true;
        ErrorStringObject(FormatString("The light probe data of '%s' is damaged (%s); its probes are ignored.", GetName(), damage.c_str()).c_str(), this);
    }
}

core::string LightProbes::LightProbeData::FindDamage(size_t bakedCoefficientCount, size_t occlusionCount) const
{
    const size_t probes = m_Positions.size();
    const dynamic_array<Tetrahedron>& cells = m_Tetrahedralization.m_Tetrahedra;
    const size_t hullRays = m_Tetrahedralization.m_HullRays.size();
    // Checked first, since indices are 32-bit signed numbers and the walk turns the cell count
    // into an int.
    if (probes > size_t(INT32_MAX) || cells.size() > size_t(INT32_MAX))
        return "too many probes or cells";
    if (bakedCoefficientCount != probes)
        return FormatString("%u baked coefficients for %u probes", unsigned(bakedCoefficientCount), unsigned(probes));
    if (occlusionCount != probes)
        return FormatString("%u occlusion records for %u probes", unsigned(occlusionCount), unsigned(probes));
    // Without cells no hull ray is read; with them every probe needs one.
    if (cells.size() != 0 && hullRays != probes)
        return FormatString("%u hull rays for %u probes", unsigned(hullRays), unsigned(probes));
    for (size_t i = 0; i < cells.size(); i++)
    {
        const Tetrahedron& cell = cells[i];
        for (int k = 0; k < 4; k++)
        {
            // Compared as 64-bit numbers, so a negative index is not turned into a large unsigned
            // one. With 8 probes, corners 0 to 7 pass and 8 is damage; -1 passes only as the
            // fourth corner.
            const int32_t corner = cell.indices[k];
            // The fourth corner of an outer cell is a negative marker.
            if (corner >= int64_t(probes) || (corner < 0 && k < 3))
                return FormatString("cell %u names probe %d", unsigned(i), int(corner));
            // Every neighbour must name a cell, also for outer cells, because the walk steps to it
            // without another check.
            if (cell.neighbors[k] < 0 || cell.neighbors[k] >= int64_t(cells.size()))
                return FormatString("cell %u names neighbour %d", unsigned(i), int(cell.neighbors[k]));
        }
    }
    for (size_t i = 0; i < m_ProbeSets.size(); i++)
    {
        const ProbeSetIndex& set = m_ProbeSets[i];
        // Added in 64 bits, as two large 32-bit values would overflow. With 8 probes, offset 6 and
        // size 2 just fit, while 6 and 3 reach 9 and are reported. An empty set at the very end is
        // allowed.
        if (set.m_Offset < 0 || set.m_Size < 0 || int64_t(set.m_Offset) + int64_t(set.m_Size) > int64_t(probes))
            return FormatString("probe set %u covers %d+%d", unsigned(i), int(set.m_Offset), int(set.m_Size));
    }
    // GetNonTetrahedralizedProbeSetIndexOffsetAndSize uses these values to index m_ProbeSets
    // directly.
    for (const auto& entry : m_NonTetrahedralizedProbeSetIndexMap)
        if (entry.second < 0 || size_t(entry.second) >= m_ProbeSets.size())
            return FormatString("the probe-set map names set %d", int(entry.second));
    return core::string();
}

bool LightProbes::LightProbeData::GetPosition(int index, const Vector3f*& out) const
{
    // The cast turns a negative index into a large number, -1 into 4294967295, so one comparison
    // covers both ends. On failure out is left as it was. The pointer it gives goes stale when the
    // positions are replaced.
    if (uint32_t(index) >= m_Positions.size())
        return false;
    out = &m_Positions[uint32_t(index)];
    return true;
}

void ProbeSetTetrahedralization::SetTetrahedra(const Tetrahedron* begin, const Tetrahedron* end)
{
    m_Tetrahedra.assign(begin, end);
}

void ProbeSetTetrahedralization::SetHullRays(const Vector3f* begin, const Vector3f* end)
{
    m_HullRays.assign(begin, end);
}

namespace
{
    void ChainSpookyHash(Hash128& hash, const void* bytes, size_t length)
    {
        // The two halves of the hash go in as seeds and come back as the result, so each call
        // builds on the one before and the order of the calls matters.
        SpookyHash::Hash128(bytes, length, &hash.hashData.u64[0], &hash.hashData.u64[1]);
    }
}

Hash128 ProbeSetTetrahedralization::GetHash() const
{
    Hash128 hash;
    // Hashes the raw bytes of every cell and then of every ray, so the same content in another
    // order gives another hash. With both arrays empty the result is a default Hash128.
    for (const Tetrahedron& cell : m_Tetrahedra)
        ChainSpookyHash(hash, &cell, sizeof(Tetrahedron));
    for (const Vector3f& ray : m_HullRays)
        ChainSpookyHash(hash, &ray, sizeof(Vector3f));
    return hash;
}

void ProbeSetTetrahedralization::Clear()
{
    m_Tetrahedra.clear();
    m_HullRays.clear();
}

void LightProbes::LightProbeData::Clear()
{
    m_Tetrahedralization.Clear();
    m_ProbeSets.clear();
    m_Positions.clear();
}

// Solves x^3 + af x^2 + bf x + cf = 0 for one real root, in double precision because the terms
// nearly cancel close to repeated roots. With three distinct real roots it returns the largest:
// for -6, 11, -6 (roots 1, 2, 3), q is -1/3 and r is 0, theta is a quarter turn, and the result is
// 1 + 2 = 3.
float CubicPolynomialRoot(float af, float bf, float cf)
{
    const double a = af, b = bf, c = cf;
    const double third = 1.0 / 3.0;
    const double q = b / 3.0 - (a / 3.0) * (a / 3.0);
    const double r = (a / 3.0) * (a / 3.0) * (a / 3.0) - a * b / 6.0 + c / 2.0;
    const double discriminant = q * q * q + r * r;
    if (discriminant >= 0.0)
    {
        const double x = std::sqrt(discriminant) - r;
        // pow gives NaN for a negative base with a fractional exponent, so the sign is taken out
        // first. For x^3 - 8, r is -4, x is 4 + 4 = 8, s is 2 and the root is 2.
        const double s = x > 0.0 ? std::pow(x, third) : -std::pow(-x, third);
        // s is 0 only with q = r = 0: the triple root, where q / s would be 0 / 0.
        if (s == 0.0)
            return float(-a / 3.0);
        return float(s - q / s - a / 3.0);
    }
    // A negative discriminant means q is negative and r * r is below -q * q * q, so the square
    // root is real and the argument of acos lies between -1 and 1.
    const double theta = std::acos(-r / std::sqrt(-q * q * q));
    return float(2.0 * std::sqrt(-q) * std::cos(theta / 3.0) - a / 3.0);
}

// Finds how far the hull triangle must slide along its corners' rays until its plane holds the
// position, and gives the position's barycentric coordinates in the moved triangle. Indexing
// m_HullRays by probe is why FindDamage wants one ray for each probe.
void LightProbes::LightProbeData::GetBarycentricCoordinatesForOuterCell(const Vector3f& position, int tetIndex, Vector4f& weights, float& t) const
{
    const Tetrahedron& cell = m_Tetrahedralization.m_Tetrahedra[tetIndex];
    const Vector3f& v0 = m_Positions[cell.indices[0]];
    const Vector3f& v1 = m_Positions[cell.indices[1]];
    const Vector3f& v2 = m_Positions[cell.indices[2]];
    const float side = Dot(position - v0, Cross(v2 - v0, v1 - v0));
    t = side;
    if (side < 0.0f)
    {
        // Behind the hull triangle: the walk goes on into the inner cell.
        weights = Vector4f(0.0f, 0.0f, 0.0f, -1.0f);
        return;
    }
    const Matrix3x4f& m = cell.matrix;
    // The cell's matrix turns the position into the coefficients of a polynomial in the distance
    // along the rays.
    float k[3];
    for (int row = 0; row < 3; row++)
        k[row] = m.Get(row, 0) * position.x + m.Get(row, 1) * position.y + m.Get(row, 2) * position.z + m.Get(row, 3);
    const float a = k[0], b = k[1], c = k[2];
    float along;
    // The marker picks the degree: -1 means a cubic, another negative value a quadratic. When the
    // leading term of the quadratic is nearly zero it is solved as a line, and as 0 if that has no
    // slope either, which avoids dividing by almost nothing.
    if (cell.indices[3] == -1)
        along = CubicPolynomialRoot(a, b, c);
    else if (std::fabs(a) < 1e-5f)
        along = std::fabs(b) > 1e-5f ? -c / b : 0.0f;
    else
    {
        // The larger root when a is positive: for a = 1, b = 1, c = -6, d is 25 and the result is
        // (5 - 1) * 0.5 = 2. A negative d has no real root and gives 0.
        const float d = b * b - 4.0f * a * c;
        along = d < 0.0f ? 0.0f : (std::sqrt(d) - b) * (0.5f / a);
    }
    t = along;
    const dynamic_array<Vector3f>& rays = m_Tetrahedralization.m_HullRays;
    const Vector3f q0 = v0 + along * rays[cell.indices[0]];
    const Vector3f q1 = v1 + along * rays[cell.indices[1]];
    const Vector3f q2 = v2 + along * rays[cell.indices[2]];
    const Vector3f b3 = LightProbeUtils::BarycentricCoordinates3DTriangle(q0, q1, q2, position);
    weights = Vector4f(b3.x, b3.y, b3.z, 0.0f);
}

// Walks towards the cell that holds the position and returns how many cells it evaluated. tetIndex
// is both the starting hint and the cell reached, so passing the last result back in shortens the
// walk for nearby positions. t is written only when an outer cell is evaluated. Without any cells
// it returns 0 and leaves weights and t untouched.
int LightProbes::LightProbeData::GetLightProbeInterpolationWeights(const Vector3f& position, int& tetIndex, Vector4f& weights, float& t) const
{
    const dynamic_array<Tetrahedron>& cells = m_Tetrahedralization.m_Tetrahedra;
    const int count = int(cells.size());
    if (tetIndex < 0 || tetIndex >= count)
        tetIndex = 0;
    int twoBack = -1, previous = -1;
    for (int step = 0; step < count; step++)
    {
        const Tetrahedron& cell = cells[tetIndex];
        if (cell.indices[3] >= 0)
        {
            // The matrix works on the offset from the fourth corner and gives the first three
            // weights; the last is what remains, so the four add up to one up to rounding.
            const Vector3f d = position - m_Positions[cell.indices[3]];
            const Matrix3x4f& m = cell.matrix;
            float w[3];
            for (int row = 0; row < 3; row++)
                w[row] = m.Get(row, 0) * d.x + m.Get(row, 1) * d.y + m.Get(row, 2) * d.z;
            weights = Vector4f(w[0], w[1], w[2], 1.0f - w[0] - w[1] - w[2]);
        }
        else
            GetBarycentricCoordinatesForOuterCell(position, tetIndex, weights, t);

        if (weights.x >= 0.0f && weights.y >= 0.0f && weights.z >= 0.0f && weights.w >= 0.0f)
            return step + 1;
        // Two cells sending the walk to each other: stop where it swings back.
        if (tetIndex == twoBack)
            return step + 1;
        // Out of steps: keep the cell these weights belong to.
        if (step == count - 1)
            return step + 1;
        // Leaves through the face opposite the corner with the lowest weight. The comparisons are
        // strict, so of equal lowest weights the later corner wins.
        int across;
        if (weights.x < weights.y && weights.x < weights.z && weights.x < weights.w)
            across = 0;
        else if (weights.y < weights.z && weights.y < weights.w)
            across = 1;
        else if (weights.z < weights.w)
            across = 2;
        else
            across = 3;
        twoBack = previous;
        previous = tetIndex;
        tetIndex = cell.neighbors[across];
    }
    return 0;
}

// Copies the values; a negative count is taken as 0. The count has to equal the number of
// positions or Validate marks the probes unusable, so the positions must be set first.
void LightProbes::SetBakedCoefficients(const SphericalHarmonicsL2* coefficients, int count)
{
    count = std::max(count, 0);
    m_BakedCoefficients.assign(coefficients, coefficients + count);
    Validate();
    GlobalCallbacks::Get().lightProbesChanged.Invoke();
}

void LightProbes::SetBakedLightOcclusion(const LightProbeOcclusion* occlusion, int count)
{
    count = std::max(count, 0);
    m_BakedLightOcclusion.assign(occlusion, occlusion + count);
    Validate();
}

void LightProbes::SetRealtimeCoefficients(const SphericalHarmonicsL2* coefficients, int count)
{
    // The count must match the probes exactly, and null is accepted only when there are none.
    // Anything else is ignored without a message, leaving the previous pointer in place.
    const bool accepted = coefficients != nullptr ? count == GetNumProbes() : GetNumProbes() == 0;
    if (!accepted)
        return;
    // Render jobs read the coefficients through the frame's probe context.
    GfxDeviceWaitForAllRenderJobsToComplete();
    // Only the pointer is kept, so the caller owns the array and must keep it alive until another
    // one is set. Waiting for the render jobs first means none of them is still reading through
    // the old pointer.
    m_RealtimeCoefficients = coefficients;
    GlobalCallbacks::Get().lightProbesChanged.Invoke();
}

void LightProbes::SetLightProbeData(const LightProbeData& data)
{
    m_Data = data;
    const size_t probes = m_Data.m_Positions.size();
    // Both arrays are brought to the length of the positions, or the check at the end would fail.
    // They are zeroed afterwards because entries that survive the resize still hold values of the
    // old probes.
    m_BakedCoefficients.resize_initialized(probes);
    m_BakedLightOcclusion.resize_initialized(probes);
    ZeroBakedCoefficients();
    ZeroBakedLightOcclusion();
    Validate();
}

void LightProbes::ZeroBakedCoefficients()
{
    for (SphericalHarmonicsL2& sh : m_BakedCoefficients)
        sh.SetZero();
    GlobalCallbacks::Get().lightProbesChanged.Invoke();
}

void LightProbes::ZeroBakedLightOcclusion()
{
    for (LightProbeOcclusion& entry : m_BakedLightOcclusion)
        entry = LightProbeOcclusion();
}

void LightProbes::ApplyFromSceneLoad()
{
    // Built anew each time, so applying twice does not enter a set twice, and unusable data leaves
    // the list empty.
    m_PendingProbeSets.clear();
    Validate();
    if (!m_Usable)
        return;
    for (const ProbeSetIndex& set : m_Data.m_ProbeSets)
        m_PendingProbeSets.push_back(PendingProbeSet(set.m_Hash, set));
    // Sorted by hash because GetPendingCoefficientsOffset does a binary search.
    std::sort(m_PendingProbeSets.begin(), m_PendingProbeSets.end(),
              [](const PendingProbeSet& x, const PendingProbeSet& y) { return x.first < y.first; });
}

int LightProbes::GetPendingCoefficientsOffset(const PendingProbeSetMap& map, const Hash128& hash)
{
    // lower_bound gives the first entry that is not below the hash, which may be a larger one; the
    // second comparison rules that out using only the less-than operator. A missing hash gives -1.
    const PendingProbeSet* found =
        std::lower_bound(map.begin(), map.end(), hash, [](const PendingProbeSet& entry, const Hash128& key) { return entry.first < key; });
    if (found == map.end() || hash < found->first)
        return -1;
    return found->second.m_Offset;
}

std::pair<int, int> LightProbes::GetNonTetrahedralizedProbeSetIndexOffsetAndSize(const Hash128& hash) const
{
    // Data that failed the check answers like an unknown hash, with offset -1 and size 0, so the
    // unchecked index into m_ProbeSets below is reached only with verified map values.
    if (!m_Usable)
        return std::make_pair(-1, 0);
    const auto found = m_Data.m_NonTetrahedralizedProbeSetIndexMap.lower_bound(hash);
    if (found == m_Data.m_NonTetrahedralizedProbeSetIndexMap.end() || hash < found->first)
        return std::make_pair(-1, 0);
    const ProbeSetIndex& set = m_Data.m_ProbeSets[uint32_t(found->second)];
    return std::make_pair(int(set.m_Offset), int(set.m_Size));
}

// Gives null when there are no lightmap settings, so callers have to test the result.
LightProbes* GetLightProbes()
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return nullptr;
    return dynamic_pptr_cast<LightProbes*>(settings->GetLightProbes());
}

void RegisterClass_LightProbes()
{
    RegisterInitializeClassCallback(LightProbes::GetClassIDStatic(), &LightProbes::RegisterClass, &LightProbes::InitializeClass, nullptr,
                                    &LightProbes::CleanupClass);
}
