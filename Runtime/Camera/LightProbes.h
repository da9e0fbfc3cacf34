#pragma once
// LightProbes (class 258): a scene's baked light probes. Per probe a world
// position, a second-order SH lighting value and an occlusion record; a
// tetrahedralization of the positions (inner cells of four probes, outer
// cells of a hull triangle pushed out along the probes' hull rays) that
// renderers walk to find the cell around them; named probe sets.
//
// Damaged data: the indices and array lengths come from the asset file, so
// every read (and every setter) checks them once. Data that fails is
// logged once and left stored exactly as read (it is written back
// unchanged), but the asset then offers no tetrahedra, no baked probes and
// no probe-set lookups, so sampling falls back to the ambient probe and
// nothing ever indexes outside the arrays. The walk itself trusts checked
// data and allocates nothing.
//
// Main thread only. Render jobs read the coefficients through the frame's
// LightProbeContext; SetRealtimeCoefficients waits for them first.
#include <cstdint>
#include <map>
#include <utility>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

// Three rows of four columns; stored row by row ("e00" .. "e23").
struct Matrix3x4f
{
    DECLARE_SERIALIZE(Matrix3x4f)
    float m[3][4];
    float Get(int row, int column) const { return m[row][column]; }
    float& Get(int row, int column) { return m[row][column]; }
};

// One cell. indices[3] < 0 marks an outer cell: -1 takes the cubic form of
// the outer-cell equation, any other negative value the quadratic one.
// neighbors[i] is the cell across the face opposite corner i.
struct Tetrahedron
{
    DECLARE_SERIALIZE(Tetrahedron)
    int32_t indices[4];
    int32_t neighbors[4];
    Matrix3x4f matrix;
};

// The baked light whose occlusion the probe records, and that occlusion.
struct LightProbeOcclusion
{
    DECLARE_SERIALIZE(LightProbeOcclusion)
    enum { kNoBakedLight = -2 };
    int32_t m_BakedLightIndex[1] = { kNoBakedLight };
    float m_Occlusion[1] = { 1.0f };
};

// A named range of probes.
struct ProbeSetIndex
{
    DECLARE_SERIALIZE(ProbeSetIndex)
    Hash128 m_Hash;
    int32_t m_Offset = 0;
    int32_t m_Size = 0;
};

// The hash runs over the cells' bytes, so a cell has no padding.
static_assert(sizeof(Tetrahedron) == 80, "a tetrahedron is hashed and stored as 80 bytes");

struct ProbeSetTetrahedralization
{
    DECLARE_SERIALIZE(ProbeSetTetrahedralization)
    // Each replaces its array with a copy of [begin, end).
    void SetTetrahedra(const Tetrahedron* begin, const Tetrahedron* end);
    void SetHullRays(const Vector3f* begin, const Vector3f* end);
    // Every cell (80 bytes each), then every hull ray (12 bytes each), fed in
    // order through the 128-bit SpookyHash, the running value (0 at the
    // start) seeding each step: an empty set hashes to 0.
    Hash128 GetHash() const;
    // Both arrays emptied and their memory freed.
    void Clear();

    dynamic_array<Tetrahedron> m_Tetrahedra{ kMemDynamicArray };
    // One per probe, indexed by probe index.
    dynamic_array<Vector3f> m_HullRays{ kMemDynamicArray };
};

// Double-precision Cardano: a root of x³ + a·x² + b·x + c = 0 (the largest
// of three real ones; -a/3 for a triple root).
float CubicPolynomialRoot(float a, float b, float c);

class LightProbes : public NamedObject
{
    REGISTER_DERIVED_CLASS(LightProbes, NamedObject, 258, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct LightProbeData
    {
        DECLARE_SERIALIZE(LightProbeData)
        ProbeSetTetrahedralization m_Tetrahedralization;
        dynamic_array<ProbeSetIndex> m_ProbeSets{ kMemGI };
        dynamic_array<Vector3f> m_Positions{ kMemGI };
        // Probe sets outside the tetrahedralization: hash -> index into m_ProbeSets.
        std::map<Hash128, int32_t> m_NonTetrahedralizedProbeSetIndexMap;

        int GetNumProbes() const { return int(m_Positions.size()); }
        bool GetPosition(int index, const Vector3f*& out) const;
        // Empties the cells, hull rays, probe sets and positions (the map stays).
        void Clear();

        // Walks from cell tetIndex (out of range: cell 0) towards position,
        // at most one step per cell. On return tetIndex names the cell whose
        // weights (corners 0..3) are in weights; t is the outer-cell
        // parameter when the last cell was an outer one. When the steps run
        // out, that is the last cell evaluated. Needs checked data; with no
        // cells only tetIndex changes (to 0). Returns the number of cells
        // evaluated (1 when the start cell holds the position, 0 without cells).
        int GetLightProbeInterpolationWeights(const Vector3f& position, int& tetIndex, Vector4f& weights, float& t) const;
        // The weights of position in outer cell tetIndex: (0,0,0,-1) on the
        // inner side of its hull triangle, else the barycentric coordinates
        // on the triangle pushed out along the hull rays to it.
        void GetBarycentricCoordinatesForOuterCell(const Vector3f& position, int tetIndex, Vector4f& weights, float& t) const;
        // Empty when the data holds together; else what is wrong.
        core::string FindDamage(size_t bakedCoefficientCount, size_t occlusionCount) const;
    };
    typedef std::pair<Hash128, ProbeSetIndex> PendingProbeSet;
    // Sorted by hash; equal hashes are all kept.
    typedef dynamic_array<PendingProbeSet> PendingProbeSetMap;

    LightProbes(const MemLabelId& label, ObjectCreationMode mode);
    ~LightProbes() override;

    static void InitializeClass() {}
    static void CleanupClass() {}

    const LightProbeData& GetData() const { return m_Data; }
    int GetNumProbes() const { return m_Data.GetNumProbes(); }
    // False after damaged data was found: nothing may sample this asset.
    bool IsUsable() const { return m_Usable; }
    bool HasTetrahedra() const { return m_Usable && m_Data.m_Tetrahedralization.m_Tetrahedra.size() != 0; }
    bool AreBaked() const { return m_Usable && m_Data.GetNumProbes() > 0; }

    const dynamic_array<SphericalHarmonicsL2>& GetBakedCoefficients() const { return m_BakedCoefficients; }
    const dynamic_array<LightProbeOcclusion>& GetBakedLightOcclusion() const { return m_BakedLightOcclusion; }
    const SphericalHarmonicsL2* GetRealtimeCoefficients() const { return m_RealtimeCoefficients; }

    void SetBakedCoefficients(const SphericalHarmonicsL2* coefficients, int count);
    void SetBakedLightOcclusion(const LightProbeOcclusion* occlusion, int count);
    // Accepted only with one value per probe, or none without probes. The
    // array stays the caller's and must outlive its use.
    void SetRealtimeCoefficients(const SphericalHarmonicsL2* coefficients, int count);
    void SetLightProbeData(const LightProbeData& data);
    void ZeroBakedCoefficients();
    void ZeroBakedLightOcclusion();

    void ApplyFromSceneLoad();
    const PendingProbeSetMap& GetPendingProbeSets() const { return m_PendingProbeSets; }
    static int GetPendingCoefficientsOffset(const PendingProbeSetMap& map, const Hash128& hash);
    // (offset, size) of the named non-tetrahedralized set; (-1, 0) when absent.
    std::pair<int, int> GetNonTetrahedralizedProbeSetIndexOffsetAndSize(const Hash128& hash) const;

private:
    // Checks the data; damaged data is logged once and the lookups cleared.
    void Validate();

    LightProbeData m_Data;
    PendingProbeSetMap m_PendingProbeSets{ kMemGI };
    dynamic_array<SphericalHarmonicsL2> m_BakedCoefficients{ kMemDynamicArray };
    dynamic_array<LightProbeOcclusion> m_BakedLightOcclusion{ kMemDynamicArray };
    const SphericalHarmonicsL2* m_RealtimeCoefficients = nullptr;
    bool m_Usable = true;
    bool m_DamageLogged = false;
};

// The light probes of the current lightmap settings; null without them.
LightProbes* GetLightProbes();
