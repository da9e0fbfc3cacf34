/*
 * Keeps tree winds moving with the wind zones and writes their state into shader property sheets.
 * A request through GetWind or TickWind marks the wind a renderer gets as touched; the next Update
 * aims and advances touched winds, clears the mark, and re-times the others. m_LastUpdateTime ties
 * the parts together: it keys the cached sum of the directional zones and tells TickWind whether a
 * renderer's clocks have already moved for this update. StaticInitialize makes the local-wind pool
 * and the manager as a pair, and StaticDestroy takes them down with the pool going last.
 */
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Utilities/MemoryPool.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// Blocks follow the host's size of a local wind; a bubble is never smaller
// than the 32-bit player's and always holds its 20 winds.
static_assert(SpeedTreeLocalWind::GetPoolBubbleSize() >= SpeedTreeLocalWind::s_PoolSize, "the 32-bit player's bubble is the least");
static_assert(SpeedTreeLocalWind::GetPoolBubbleSize() >= SpeedTreeLocalWind::GetPoolBlockSize() * SpeedTreeLocalWind::kWindsPerBubble,
              "a bubble holds 20 local winds");
static_assert(SpeedTreeLocalWind::GetPoolBlockSize() % alignof(SpeedTreeLocalWind) == 0, "blocks keep the wind's alignment");

// Null outside the span between StaticInitialize and StaticDestroy; GetWind, DeleteLocalWind and
// the manager's destructor use it without a check.
MemoryPool* SpeedTreeLocalWind::s_PoolAllocator = nullptr;

namespace
{
    SpeedTreeWindManager* s_Manager = nullptr;
    RegisterRuntimeInitializeAndCleanup s_Registration(&SpeedTreeWindManager::StaticInitialize, &SpeedTreeWindManager::StaticDestroy, 1);

    // The table vectors a global-only sheet carries, and its clock component.
    const int kGlobalOnlyVectors[3] = {0, 1, 6};
    // Where the ten oscillation clocks sit in the table: vector and component.
    const int kClockSlots[SpeedTreeWind::kNumOscillationKinds][2] = {
        {1, 0}, {2, 0}, {2, 2}, {8, 0}, {9, 0}, {10, 2}, {11, 0}, {12, 0}, {13, 2}, {14, 0}};

    // The plain function placed in the player loop's slot. It tolerates a missing manager, and
    // without a time manager it passes time 0.
    void TreeWindUpdate()
    {
        TimeManager* time = GetTimeManagerPtr();
        if (s_Manager != nullptr)
            s_Manager->Update(time != nullptr ? float(time->GetCurTime()) : 0.0f);
    }

    // A negative offset means the sheet lacks the property, which then reads as 0, the same value
    // a neutral sheet holds.
    float ReadFloat(const ShaderPropertySheet& sheet, Prismel::FastPropertyName name)
    {
        const int offset = sheet.FindPropertyOffset(name, ShaderPropertySheet::kPropertyFloat);
        return offset < 0 ? 0.0f : sheet.GetValueAt<float>(offset);
    }

    Vector4f ReadVector(const ShaderPropertySheet& sheet, Prismel::FastPropertyName name)
    {
        const int offset = sheet.FindPropertyOffset(name, ShaderPropertySheet::kPropertyVector);
        return offset < 0 ? Vector4f(0.0f, 0.0f, 0.0f, 0.0f) : sheet.GetValueAt<Vector4f>(offset);
    }
}

// The order of the table is a contract: FillWindProperties pairs names.table[i] with entry i of
// the wind's shader table, and kGlobalOnlyVectors and kClockSlots index the same order. Index 6,
// for example, is _ST_WindBranchAdherences, and clock slot {10, 2} is the z of
// _ST_WindLeaf1Twitch. The static is built on the first call.
const SpeedTreeWindManager::PropertyNames& SpeedTreeWindManager::GetPropertyNames()
{
    static const PropertyNames names = {
        Prismel::FastPropertyName("_WindEnabled"),
        {Prismel::FastPropertyName("_ST_WindVector"), Prismel::FastPropertyName("_ST_WindGlobal"), Prismel::FastPropertyName("_ST_WindBranch"),
         Prismel::FastPropertyName("_ST_WindBranchTwitch"), Prismel::FastPropertyName("_ST_WindBranchWhip"),
         Prismel::FastPropertyName("_ST_WindBranchAnchor"), Prismel::FastPropertyName("_ST_WindBranchAdherences"),
         Prismel::FastPropertyName("_ST_WindTurbulences"), Prismel::FastPropertyName("_ST_WindLeaf1Ripple"),
         Prismel::FastPropertyName("_ST_WindLeaf1Tumble"), Prismel::FastPropertyName("_ST_WindLeaf1Twitch"),
         Prismel::FastPropertyName("_ST_WindLeaf2Ripple"), Prismel::FastPropertyName("_ST_WindLeaf2Tumble"),
         Prismel::FastPropertyName("_ST_WindLeaf2Twitch"), Prismel::FastPropertyName("_ST_WindFrondRipple")}};
    return names;
}

Vector3f AccumulateWindZoneVectors(const AABB& bounds, int mode)
{
    Vector3f sum = Vector3f::zero;
    WindManager::WindZoneList& zones = WindManager::GetInstance().GetList();
    for (WindManager::WindZoneList::iterator it = zones.begin(); it != zones.end(); ++it)
    {
        const WindZone& zone = **it;
        // IsSpherical is turned into 0 or 1 to match mode, so one call sums one kind of zone and
        // never both.
        if ((zone.IsSpherical() ? 1 : 0) != mode)
            continue;
        // ComputeWindVector gives a direction in xyz and its weight in w. Zones giving (1, 0, 0)
        // with w 2 and (0, 0, 1) with w 1 add up to (2, 0, 1); zones that oppose each other can
        // cancel to zero.
        Vector4f v;
        if (zone.ComputeWindVector(bounds, v))
            sum += Vector3f(v.x, v.y, v.z) * v.w;
    }
    return sum;
}

void SetWindFromVector(SpeedTreeWind& wind, const Vector3f& v)
{
    const float length = Magnitude(v);
    // The test keeps the division away from a near-zero length. A vector of (3, 0, 4) has length 5
    // and becomes direction (0.6, 0, 0.8) with strength 5.
    if (std::fabs(length) > 1e-6f)
        wind.SetDirectionAndStrength(Vector4f(v / length, length));
    else
        wind.SetDirectionAndStrength(Vector4f(wind.GetTargetDirection(), 0.0f));
}

// --- Life ---

SpeedTreeWindManager::SpeedTreeWindManager() : m_GlobalWinds(kMemTerrain)
{
    gPlayerLoopCallbacks.TreeWind21 = &TreeWindUpdate;
}

SpeedTreeWindManager::~SpeedTreeWindManager()
{
    // The slot is cleared only while it still holds this function, so a callback installed later
    // by someone else stays in place.
    if (gPlayerLoopCallbacks.TreeWind21 == &TreeWindUpdate)
        gPlayerLoopCallbacks.TreeWind21 = nullptr;
    // Local winds were built by placement new in pool blocks, so they need an explicit destructor
    // call before the block goes back. Global winds belong to their registrants and are left
    // alone.
    for (SpeedTreeLocalWind* local : m_LocalWinds)
    {
        local->~SpeedTreeLocalWind();
        SpeedTreeLocalWind::s_PoolAllocator->Deallocate(local);
    }
}

void SpeedTreeWindManager::StaticInitialize(void*)
{
    // GetInstance can get here before the registered start-up step does; the second call must not
    // replace a live manager and its pool.
    if (s_Manager != nullptr)
        return;
    SpeedTreeLocalWind::s_PoolAllocator = KORVI_NEW(MemoryPool, kMemTerrain)(false, "SpeedTreeLocalWind", SpeedTreeLocalWind::GetPoolBlockSize(),
                                                                           SpeedTreeLocalWind::GetPoolBubbleSize(), kMemTerrain,
                                                                           SpeedTreeLocalWind::kPoolAlignment);
    s_Manager = KORVI_NEW(SpeedTreeWindManager, kMemTerrain)();
    s_Manager->RecordPreparedHashes();
}

void SpeedTreeWindManager::StaticDestroy(void*)
{
    // The manager goes first because its destructor hands the local winds back to the pool.
    KORVI_DELETE(s_Manager, kMemTerrain);
    s_Manager = nullptr;
    KORVI_DELETE(SpeedTreeLocalWind::s_PoolAllocator, kMemTerrain);
    SpeedTreeLocalWind::s_PoolAllocator = nullptr;
}

// Creates the pool and manager on demand, also when called after StaticDestroy.
SpeedTreeWindManager& SpeedTreeWindManager::GetInstance()
{
    if (s_Manager == nullptr)
        StaticInitialize(nullptr);
    return *s_Manager;
}

// Does not create anything, so callers must be ready for null before start-up and after shut-down.
SpeedTreeWindManager* SpeedTreeWindManager::GetInstancePtr()
{
    return s_Manager;
}

// Stores the hash of a neutral full sheet at index 0 and of a neutral global-only sheet at index
// 1. FillWindProperties compares against them to leave an already neutral sheet untouched. One
// sheet serves both passes because PrepareWindProperties clears it first.
void SpeedTreeWindManager::RecordPreparedHashes()
{
    ShaderPropertySheet sheet(kMemTempAlloc);
    for (int globalOnly = 0; globalOnly < 2; ++globalOnly)
    {
        PrepareWindProperties(sheet, globalOnly != 0);
        sheet.ComputeHash();
        m_PreparedHash[globalOnly] = sheet.GetHash();
    }
}

// --- Winds ---

void SpeedTreeWindManager::RegisterGlobalWind(SpeedTreeWind& wind)
{
    // A wind is listed at most once. The list keeps the bare pointer, so the wind must be
    // unregistered before it is destroyed.
    for (const SpeedTreeGlobalWind& entry : m_GlobalWinds)
        if (entry.wind == &wind)
            return;
    wind.Advance(false, m_LastUpdateTime);
    m_GlobalWinds.push_back(SpeedTreeGlobalWind{&wind, false});
}

void SpeedTreeWindManager::UnregisterGlobalWind(SpeedTreeWind& wind)
{
    // Registration refuses duplicates, so the first match is the only one and the loop can leave
    // right after the erase. An unknown wind is ignored.
    for (size_t i = 0; i < m_GlobalWinds.size(); ++i)
        if (m_GlobalWinds[i].wind == &wind)
        {
            m_GlobalWinds.erase(m_GlobalWinds.begin() + i);
            return;
        }
}

Vector3f SpeedTreeWindManager::GetCachedGlobalWindVector()
{
    // The stored time starts at -1 and m_LastUpdateTime at 0, so the first call computes the sum.
    // Later calls reuse it until Update moves the time.
    if (m_CachedGlobalWindTime != m_LastUpdateTime)
    {
        m_CachedGlobalWindVector = AccumulateWindZoneVectors(AABB(Vector3f::zero, Vector3f::zero), WindZone::kDirectional);
        m_CachedGlobalWindTime = m_LastUpdateTime;
    }
    return m_CachedGlobalWindVector;
}

void SpeedTreeWindManager::Update(float time)
{
    // Read before m_LastUpdateTime changes, so Update uses the same vector GetWind has already
    // compared against since the previous update, if it was asked.
    const Vector3f global = GetCachedGlobalWindVector();
    // Every global wind is pointed by the same vector: its direction and
    // length are worked out once.
    const float globalLength = Magnitude(global);
    const bool globalBlows = std::fabs(globalLength) > 1e-6f;
    const Vector4f globalTarget = globalBlows ? Vector4f(global / globalLength, globalLength) : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    for (SpeedTreeGlobalWind& entry : m_GlobalWinds)
    {
        if (entry.touched)
        {
            // Does what SetWindFromVector would, with the shared numbers. In a calm each wind
            // keeps its own target direction and its target strength drops to 0.
            if (globalBlows)
                entry.wind->SetDirectionAndStrength(globalTarget);
            else
                entry.wind->SetDirectionAndStrength(Vector4f(entry.wind->GetTargetDirection(), 0.0f));
            entry.wind->Advance(true, time);
            entry.touched = false;
        }
        else
            entry.wind->AdvanceWithoutUpdate(time);
    }
    const uint32_t zonesVersion = WindManager::GetInstance().GetVersion();
    for (SpeedTreeLocalWind* local : m_LocalWinds)
    {
        if (local->m_Touched)
        {
            // The comparisons are exact, so the smallest move of the bounds sums the zones again.
            // m_InputValid is false on a fresh wind, which forces its first sum.
            const bool same = local->m_InputValid && local->m_InputZonesVersion == zonesVersion && local->m_InputGlobal == global &&
                local->m_InputBounds.GetCenter() == local->m_Bounds.GetCenter() && local->m_InputBounds.GetExtent() == local->m_Bounds.GetExtent();
            if (!same)
            {
                // The spherical zones alone are summed here, since global already carries the
                // directional ones; adding both kinds again would count them twice.
                SetWindFromVector(local->m_Wind, global + AccumulateWindZoneVectors(local->m_Bounds, WindZone::kSpherical));
                local->m_InputValid = true;
                local->m_InputZonesVersion = zonesVersion;
                local->m_InputGlobal = global;
                local->m_InputBounds = local->m_Bounds;
            }
            local->m_Wind.Advance(true, time);
            // The mark lasts for one update: a wind nobody asks for again before the next one is
            // merely re-timed.
            local->m_Touched = false;
        }
        else
            local->m_Wind.AdvanceWithoutUpdate(time);
    }
    // Set last, because the new time makes the cached zone sum stale and lets TickWind move each
    // renderer's clocks once more.
    m_LastUpdateTime = time;
}

// The local pointer belongs to the caller, who keeps it between calls; this method creates, keeps
// or frees the wind behind it and updates the pointer to match. The asset's global wind is looked
// up first because it is both the fallback result and the starting state for a new local wind.
const SpeedTreeWind* SpeedTreeWindManager::GetWind(const AABB& bounds, SpeedTreeLocalWind*& local, const SpeedTreeWindAsset& asset)
{
    const Vector3f global = GetCachedGlobalWindVector();
    SpeedTreeGlobalWind* active = nullptr;
    for (SpeedTreeGlobalWind& entry : m_GlobalWinds)
        if (entry.wind == &asset.GetWind())
        {
            // A wind that is dying down still counts as active through its transition, so a tree
            // does not stop dead when the zones vanish. A nonzero directional sum also counts,
            // which lets the next Update point a wind that was still at strength 0.
            if (entry.wind->GetTargetStrength() != 0.0f || entry.wind->InTransition() || !(global == Vector3f::zero))
            {
                entry.touched = true;
                active = &entry;
            }
            break;
        }
    const Vector3f spherical = AccumulateWindZoneVectors(bounds, WindZone::kSpherical);
    if (local == nullptr && !(spherical == Vector3f::zero))
    {
        void* block = SpeedTreeLocalWind::s_PoolAllocator->Allocate();
        // Without a block the tree falls back to the global wind, and local stays null so a later
        // call can try again.
        if (block == nullptr)
            return active != nullptr ? active->wind : nullptr;
        std::memset(block, 0, SpeedTreeLocalWind::GetPoolBlockSize());
        local = new (block) SpeedTreeLocalWind();
        // Copying the active wind continues the motion the tree already shows. With no active
        // wind, the settings come from the asset and one enabled advance at the last update time
        // gives the wind its state.
        if (active != nullptr)
            local->m_Wind = *active->wind;
        else
        {
            local->m_Wind.CopySettingsFrom(&asset.GetWind());
            local->m_Wind.Advance(true, m_LastUpdateTime);
        }
        SetWindFromVector(local->m_Wind, global + spherical);
        // The list stays sorted by address, which the binary search in DeleteLocalWind depends on.
        LocalWinds::iterator at = std::lower_bound(m_LocalWinds.begin(), m_LocalWinds.end(), local);
        if (at == m_LocalWinds.end() || *at != local)
            m_LocalWinds.insert(at, local);
    }
    if (local != nullptr)
    {
        local->m_Bounds = bounds;
        // A wind in transition is kept whatever its target, so it is not dropped halfway through a
        // change.
        if (local->m_Wind.InTransition())
            local->m_Touched = true;
        else
        {
            // Once settled, a local wind whose target equals the directional sum alone gets
            // nothing from spherical zones and is dropped. With a sum of (2, 0, 0), a target of
            // direction (1, 0, 0) and strength 2 differs by 0 and goes; a target of (2, 0, 1)
            // differs by 1 and stays.
            const Vector3f settled = local->m_Wind.GetTargetDirection() * local->m_Wind.GetTargetStrength();
            if (SqrMagnitude(global - settled) <= Vector3f::epsilon * Vector3f::epsilon)
            {
                DeleteLocalWind(local);
                local = nullptr;
            }
            else
                local->m_Touched = true;
        }
    }
    if (local != nullptr)
        return &local->m_Wind;
    return active != nullptr ? active->wind : nullptr;
}

// A renderer asked for several times between two updates moves its clocks once, because
// m_UpdateTime then equals m_LastUpdateTime. Reset puts m_UpdateTime back to 0 along with the
// clocks.
const SpeedTreeWind* SpeedTreeWindManager::TickWind(SpeedTreeWindTimes& times, SpeedTreeLocalWind*& local, const AABB& bounds,
                                                    const SpeedTreeWindAsset& asset)
{
    const SpeedTreeWind* wind = GetWind(bounds, local, asset);
    if (wind == nullptr)
        times.Reset();
    else if (times.m_UpdateTime != m_LastUpdateTime)
    {
        times.m_UpdateTime = m_LastUpdateTime;
        wind->ComputeOscillationTimes(times.m_Times);
    }
    return wind;
}

// The wind leaves the list before it is destroyed, so Update cannot walk into a returned block.
// The pointer comes by value: callers must clear their own copy, as GetWind does.
void SpeedTreeWindManager::DeleteLocalWind(SpeedTreeLocalWind* local)
{
    if (local == nullptr)
        return;
    LocalWinds::iterator at = std::lower_bound(m_LocalWinds.begin(), m_LocalWinds.end(), local);
    if (at != m_LocalWinds.end() && *at == local)
        m_LocalWinds.erase(at);
    local->~SpeedTreeLocalWind();
    SpeedTreeLocalWind::s_PoolAllocator->Deallocate(local);
}

// --- Shader properties ---

void SpeedTreeWindManager::PrepareWindProperties(ShaderPropertySheet& sheet, bool globalOnly)
{
    const PropertyNames& names = GetPropertyNames();
    const Vector4f zero(0.0f, 0.0f, 0.0f, 0.0f);
    sheet.Clear(true);
    // One float plus the three vectors of a global-only sheet, or plus all fifteen.
    sheet.ReservePropertyCount(globalOnly ? 4 : 16);
    sheet.SetFloat(names.windEnabled, 0.0f);
    if (globalOnly)
        for (int index : kGlobalOnlyVectors)
            sheet.SetVector(names.table[index], zero);
    else
        for (const Prismel::FastPropertyName& name : names.table)
            sheet.SetVector(name, zero);
}

void SpeedTreeWindManager::FillWindProperties(ShaderPropertySheet& sheet, bool globalOnly, const SpeedTreeWind* wind,
                                              const SpeedTreeWindTimes& times)
{
    const PropertyNames& names = GetPropertyNames();
    if (wind == nullptr)
    {
        // An equal hash means the sheet is already neutral. This needs the hash to be current,
        // which is why both writing paths below end with ComputeHash.
        if (sheet.GetHash() == m_PreparedHash[globalOnly ? 1 : 0])
            return;
        const Vector4f zero(0.0f, 0.0f, 0.0f, 0.0f);
        sheet.SetFloat(names.windEnabled, 0.0f);
        if (globalOnly)
            for (int index : kGlobalOnlyVectors)
                sheet.SetVector(names.table[index], zero);
        else
            for (const Prismel::FastPropertyName& name : names.table)
                sheet.SetVector(name, zero);
        sheet.ComputeHash();
        return;
    }
    const Vector4f* table = wind->GetShaderTable();
    sheet.SetFloat(names.windEnabled, 1.0f);
    if (globalOnly)
    {
        for (int index : kGlobalOnlyVectors)
        {
            Vector4f value = table[index];
            // The x of vector 1 is the slot of clock 0; a global-only sheet carries 0 there
            // instead of a renderer's clock.
            if (index == 1)
                value.x = 0.0f;
            sheet.SetVector(names.table[index], value);
        }
    }
    else
    {
        // The table belongs to a wind that many renderers may share, so their own clocks go into a
        // copy. Clock 2, for example, lands in values[2][2], the z of _ST_WindBranch.
        Vector4f values[SpeedTreeWind::kNumShaderValues];
        std::copy(table, table + SpeedTreeWind::kNumShaderValues, values);
        for (int k = 0; k < SpeedTreeWind::kNumOscillationKinds; ++k)
            values[kClockSlots[k][0]][kClockSlots[k][1]] = times.m_Times[k];
        for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
            sheet.SetVector(names.table[i], values[i]);
    }
    sheet.ComputeHash();
}

void SpeedTreeWindManager::FillGlobalWindOnlyPropertiesFrom(ShaderPropertySheet& dst, const ShaderPropertySheet& src)
{
    const PropertyNames& names = GetPropertyNames();
    // This clears dst before src is read, so the two must be different sheets. Properties src
    // lacks arrive as 0.
    PrepareWindProperties(dst, true);
    dst.SetFloat(names.windEnabled, ReadFloat(src, names.windEnabled));
    for (int index : kGlobalOnlyVectors)
    {
        Vector4f value = ReadVector(src, names.table[index]);
        if (index == 1)
            value.x = 0.0f;
        dst.SetVector(names.table[index], value);
    }
}
