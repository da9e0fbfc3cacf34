#pragma once
// The one object that keeps every tree wind of the game moving. Global
// winds are the winds of the loaded wind assets, driven by the sum of the
// directional wind zones; local winds are private copies for trees that
// stand in spherical zones, driven by that sum plus the spherical zones
// that reach the tree. Renderers ask for their wind while they prepare a
// draw (GetWind, TickWind), which marks it used; once per frame, from the
// player loop's tree-wind slot, Update advances the used winds and only
// re-times the others.
//
// It also writes the wind shader properties into per-renderer sheets:
// "_WindEnabled" and the fifteen "_ST_Wind..." vectors (or the four of a
// global-only sheet), in the order of the wind's shader table.
//
// Made at start-up (order 1) with its local-wind pool; main thread only.
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Terrain/SpeedTreeWind.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryPool;
class ShaderPropertySheet;
class SpeedTreeWindAsset;

// A renderer's own oscillation clocks: the update whose deltas they last
// took and the ten clocks.
struct SpeedTreeWindTimes
{
    float m_UpdateTime = 0.0f;
    float m_Times[SpeedTreeWind::kNumOscillationKinds] = {};
    void Reset() { *this = SpeedTreeWindTimes(); }
};

// The wind of one tree inside spherical zones, pooled in bubbles of 20.
struct SpeedTreeLocalWind
{
    AABB m_Bounds;
    SpeedTreeWind m_Wind;
    bool m_Touched = false;
    // What the wind was last pointed from: the bounds, the global vector and
    // the zones' version. While all three hold, the zones give the same
    // vector again and the update leaves the target as it is.
    bool m_InputValid = false;
    uint32_t m_InputZonesVersion = 0;
    AABB m_InputBounds;
    Vector3f m_InputGlobal = Vector3f::zero;

    enum { kWindsPerBubble = 20 };
    // The pool's blocks hold one local wind each, at the pool's alignment.
    static constexpr size_t kPoolAlignment = 16;
    static constexpr size_t GetPoolBlockSize() { return (sizeof(SpeedTreeLocalWind) + kPoolAlignment - 1) & ~(kPoolAlignment - 1); }
    // 20 winds of the 32-bit player's 1,904 bytes, kept as the least bubble.
    static constexpr size_t s_PoolSize = 38080;
    static constexpr size_t GetPoolBubbleSize()
    {
        return GetPoolBlockSize() * kWindsPerBubble > s_PoolSize ? GetPoolBlockSize() * kWindsPerBubble : s_PoolSize;
    }
    static MemoryPool* s_PoolAllocator;
};

class SpeedTreeWindManager
{
public:
    struct SpeedTreeGlobalWind
    {
        SpeedTreeWind* wind;
        bool touched;
    };
    typedef std::vector<SpeedTreeLocalWind*, stl_allocator<SpeedTreeLocalWind*, kMemTerrainId> > LocalWinds;

    // The property names, in the order of the shader table.
    struct PropertyNames
    {
        Prismel::FastPropertyName windEnabled;
        Prismel::FastPropertyName table[SpeedTreeWind::kNumShaderValues];
    };
    static const PropertyNames& GetPropertyNames();

    SpeedTreeWindManager();
    ~SpeedTreeWindManager();

    static SpeedTreeWindManager& GetInstance();
    static SpeedTreeWindManager* GetInstancePtr();

    // Registering advances the wind once, disabled, so its table is neutral.
    void RegisterGlobalWind(SpeedTreeWind& wind);
    void UnregisterGlobalWind(SpeedTreeWind& wind);
    const dynamic_array<SpeedTreeGlobalWind>& GetGlobalWinds() const { return m_GlobalWinds; }
    const LocalWinds& GetLocalWinds() const { return m_LocalWinds; }

    // The directional zones' sum, computed at most once per update.
    Vector3f GetCachedGlobalWindVector();
    void Update(float time);
    float GetLastUpdateTime() const { return m_LastUpdateTime; }

    // The wind for bounds: a local wind (made, kept or dropped here) when
    // spherical zones reach them, else the asset's global wind when it
    // blows, else null.
    const SpeedTreeWind* GetWind(const AABB& bounds, SpeedTreeLocalWind*& local, const SpeedTreeWindAsset& asset);
    // GetWind, then the caller's clocks advance by that wind's last deltas,
    // at most once per update; without wind they restart from zero.
    const SpeedTreeWind* TickWind(SpeedTreeWindTimes& times, SpeedTreeLocalWind*& local, const AABB& bounds, const SpeedTreeWindAsset& asset);
    void DeleteLocalWind(SpeedTreeLocalWind* local);

    void PrepareWindProperties(ShaderPropertySheet& sheet, bool globalOnly);
    void FillWindProperties(ShaderPropertySheet& sheet, bool globalOnly, const SpeedTreeWind* wind, const SpeedTreeWindTimes& times);
    void FillGlobalWindOnlyPropertiesFrom(ShaderPropertySheet& dst, const ShaderPropertySheet& src);

    // The start-up and shut-down steps (order 1): pool, manager, recorded hashes.
    static void StaticInitialize(void*);
    static void StaticDestroy(void*);

private:
    void RecordPreparedHashes();

    dynamic_array<SpeedTreeGlobalWind> m_GlobalWinds;
    LocalWinds m_LocalWinds;
    Vector3f m_CachedGlobalWindVector = Vector3f::zero;
    float m_CachedGlobalWindTime = -1.0f;
    float m_LastUpdateTime = 0.0f;
    uint32_t m_PreparedHash[2] = {0, 0};
};

// The sum over the listed zones of mode (0 directional, 1 spherical) that
// reach bounds of direction times main strength.
Vector3f AccumulateWindZoneVectors(const AABB& bounds, int mode);
// Toward v's direction at its length; a vector shorter than 1e-6 keeps the
// target direction and goes to strength 0.
void SetWindFromVector(SpeedTreeWind& wind, const Vector3f& v);
