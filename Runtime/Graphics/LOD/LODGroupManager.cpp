/*
 * Turns each LOD group into a table of switch distances and works out, per camera, which LODs show
 * and how far a fade between two of them has come. Groups fill their entry through
 * UpdateLODGroupParameters, CalculateLODDataArray then updates the camera's masks and fades, and
 * CalculateLODFade reads them for one renderer. Entry, mask and fade at one index belong together,
 * so adding, moving or removing an entry must do the same in every camera's arrays. Animated fades
 * keep no state besides the previous mask and fade.
 */
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

namespace
{
    const ProfilerInformation gComputeLODMarker("LOD.ComputeLOD");

    // Cameras culled again within this many seconds reuse their results.
    constexpr double kLODReuseInterval = 0.001;
    // Below this world size no fade is computed.
    constexpr float kLODMinimumFadeSize = 0.000001f;
    // Widths at or below this give no cross-fade band.
    constexpr float kLODMinimumFadeWidth = 0.00001f;
    constexpr int kLODMaxLevels = LODGroupManagerConstants::kMaximumLODLevels;

    UniqueIDGenerator* s_LODManagerIDs = nullptr;
    LODGroupManager* s_GlobalManager = nullptr;
    LODGroupManager::Clock s_LODClock = nullptr;

    // The manager IDs: 0 for the first manager. The generator reserves
    // slot 0, so an ID is the generator's index minus one.
    UniqueIDGenerator& LODManagerIDs()
    {
        if (s_LODManagerIDs == nullptr)
            s_LODManagerIDs = KORVI_NEW(UniqueIDGenerator, kMemRenderer)(kMemRenderer);
        return *s_LODManagerIDs;
    }

    void InitializeLODGroupManager(void*)
    {
        if (s_GlobalManager == nullptr)
            s_GlobalManager = KORVI_NEW(LODGroupManager, kMemRenderer)(kMemRenderer);
    }

    void CleanupLODGroupManager(void*)
    {
        // The manager goes first, because its destructor hands its ID back to the generator.
        KORVI_DELETE(s_GlobalManager, kMemRenderer);
        if (s_LODManagerIDs != nullptr)
        {
            s_LODManagerIDs->Cleanup();
            KORVI_DELETE(s_LODManagerIDs, kMemRenderer);
        }
    }

    RegisterRuntimeInitializeAndCleanup s_LODGroupManagerCallbacks(InitializeLODGroupManager, CleanupLODGroupManager);

    double LODNow()
    {
        return s_LODClock != nullptr ? s_LODClock() : GetTimeSinceStartup();
    }

    float LODBitsToFloat(uint32_t bits)
    {
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    uint32_t LODFloatToBits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    bool IsAnimatedLODFade(uint32_t code)
    {
        return code == LODGroupManager::kLODFadeAnimated || code == LODGroupManager::kLODFadeAnimatedFromFiner;
    }

    uint8_t LODByte(uint32_t value)
    {
        return uint8_t(value & 0xFFu);
    }

    int LODBitCount(uint32_t value)
    {
        int count = 0;
        for (; value != 0; value &= value - 1)
            ++count;
        return count;
    }

    // The animated cross-fade towards bit (code animated or animated from
    // finer), driven by last frame's mask and fade; false when it does not
    // apply.
    bool AnimateLODCrossFade(uint8_t bit, uint32_t code, float step, uint8_t& mask, float& fade)
    {
        if (step <= 0.0f)
            return false;
        const uint8_t previous = mask;
        if (code == LODGroupManager::kLODFadeAnimatedFromFiner)
        {
            // Coming from the finer LOD, fade is that LOD's share and falls from 1 to 0. The first
            // call only sets up the pair; with a step of 0.25 the next ones give 0.75, 0.5 and
            // 0.25, and the fifth leaves bit alone.
            const uint8_t finer = uint8_t(bit >> 1);
            if (previous == finer)
            {
                mask = uint8_t(previous | bit);
                fade = 1.0f;
                return true;
            }
            if (previous == uint8_t(finer | bit))
            {
                fade -= step;
                if (fade <= 0.0f)
                {
                    mask = bit;
                    fade = 0.0f;
                }
                return true;
            }
        }
        // Here bit is the finer of the pair, so its share climbs from 0 to 1. A fade that turns
        // round midway finds the pair already in the mask and carries on from its current value.
        const uint8_t coarser = LODByte(uint32_t(bit) << 1);
        if (previous == coarser)
        {
            mask = uint8_t(previous | bit);
            fade = 0.0f;
            return true;
        }
        if (previous == uint8_t(coarser | bit))
        {
            fade += step;
            if (fade >= 1.0f)
            {
                mask = bit;
                fade = 0.0f;
            }
            return true;
        }
        // Other histories, such as a jump over two LODs, have no neighbouring pair to blend, so
        // the caller shows bit at once.
        return false;
    }

    // The fade out of the last LOD into nothing; culled is the bit one past it.
    bool AnimateLODCulled(uint8_t culled, float step, uint8_t& mask, float& fade)
    {
        if (step <= 0.0f)
            return false;
        // With 3 LODs culled is 8 and last is 4, so the mask goes 4, 12, 8 while fade falls from 1
        // to 0. Bit 3 names no LOD, yet leaving it set records the culled state, from which
        // AnimateLODCrossFade can fade the last LOD back in.
        const uint8_t last = uint8_t(culled >> 1);
        if (mask == last)
        {
            mask = uint8_t(last | culled);
            fade = 1.0f;
            return true;
        }
        if (mask == uint8_t(last | culled))
        {
            fade -= step;
            if (fade <= 0.0f)
            {
                mask = culled;
                fade = 0.0f;
            }
            return true;
        }
        return false;
    }
}

void LODGroupManager::SetClockForTests(Clock clock)
{
    s_LODClock = clock;
}

LODGroupManager& GetLODGroupManager()
{
    return *s_GlobalManager;
}

LODGroupManager* GetLODGroupManagerPtr()
{
    return s_GlobalManager;
}

LODGroupManager::LODGroupManager(const MemLabelId& label)
    : m_Label(label), m_ManagerID(LODManagerIDs().CreatePureIndex() - 1), m_SelectionData(label), m_CameraLODData(label)
{
    // Fills slot 0 before a group arrives, so AddLODGroup returns 1 or more and index 0 stays free
    // for disabled groups.
    m_SelectionData.push_back(LODSelectionData());
}

LODGroupManager::~LODGroupManager()
{
    for (CameraLODData* data : m_CameraLODData)
        KORVI_DELETE(data, m_Label);
    if (s_LODManagerIDs != nullptr)
        s_LODManagerIDs->DestroyPureIndex(m_ManagerID + 1);
}

int LODGroupManager::AddLODGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSize)
{
    const int index = int(m_SelectionData.size());
    m_SelectionData.push_back(LODSelectionData());
    UpdateLODGroupParameters(index, group, worldReferencePoint, worldSize);
    // Each camera's arrays grow with the entries. The zero mask matches no LOD pair, so an
    // animated group first appears without a cross-fade.
    for (CameraLODData* data : m_CameraLODData)
    {
        data->masks.push_back(0);
        data->fades.push_back(0.0f);
    }
    m_SelectionData[size_t(index)].forceMask = 0;
    return index;
}

// Keeps indices dense by moving the last entry into the gap: removing 2 from slots 0 to 5 turns 5
// into 2. The moved group learns its new index, and its mask and fade move along in each camera,
// so a running cross-fade continues. Slot 0 and indices past the end are ignored.
void LODGroupManager::RemoveLODGroup(int index)
{
    const size_t last = m_SelectionData.size() - 1;
    if (index <= 0 || size_t(index) > last)
        return;
    if (size_t(index) != last)
    {
        if (LODGroup* moved = m_SelectionData[last].group)
            moved->NotifyLODGroupManagerIndexChange(index);
        m_SelectionData[size_t(index)] = m_SelectionData[last];
    }
    m_SelectionData.pop_back();
    for (CameraLODData* data : m_CameraLODData)
    {
        data->masks[size_t(index)] = data->masks[last];
        data->fades[size_t(index)] = data->fades[last];
        data->masks.pop_back();
        data->fades.pop_back();
    }
}

void LODGroupManager::UpdateLODGroupParameters(int index, LODGroup& group, const Vector3f& point, float size)
{
    LODSelectionData& entry = m_SelectionData[size_t(index)];
    entry.worldReferencePoint = point;
    entry.worldSize = size;
    entry.group = &group;
    // Stored data may carry more than the masks hold; the tail is ignored.
    const int count = std::min(group.GetLODCount(), kLODMaxLevels);
    entry.lodCount = uint32_t(count);

    // Counts the leading LODs that blend by percentage: in SpeedTree mode 4 LODs give 3, or 2 with
    // a billboard tail. Other modes give 0.
    const int blendCount = group.GetFadeMode() == LODGroup::kFadeModeSpeedTree && count > 0
                               ? std::max(0, count - (group.HasBillboardTail() ? 2 : 1))
                               : 0;
    bool animated = group.GetAnimateCrossFading();
    // An animated cull uses the bit one past the last LOD, and with 8 LODs a byte mask has none
    // left.
    if (animated && count == kLODMaxLevels)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, group.GetInstanceID(), "Animated Cross-fading is disabled for LODGroups with %d LODs.", count);
        animated = false;
    }

    float maxDistance = 0.0f;
    float previousHeight = 1.0f;
    for (int i = 0; i < count; ++i)
    {
        const LODGroup::LOD& lod = group.GetLOD(i);
        const float height = lod.screenRelativeHeight;
        // The negated test also catches a NaN height, besides zero and negative ones. Such a LOD
        // reaches to infinity and makes cullDistance infinite, so a finite measure never culls the
        // group.
        const bool degenerate = !(height > 0.0f);
        entry.distances[i] = degenerate ? INFINITY : size / height;
        entry.fadeData[i] = 0;
        maxDistance = std::max(maxDistance, entry.distances[i]);
        if (!degenerate && std::fabs(size) > kLODMinimumFadeSize && group.GetFadeMode() != LODGroup::kFadeModeNone)
        {
            // The first LOD after the blended ones has no finer partner to animate from: either
            // the percentage blend covers that change or no finer LOD exists. It therefore gets
            // the code that fades from the coarser side only.
            if (i < blendCount)
                entry.fadeData[i] = kLODFadePercentage;
            else if (animated)
                entry.fadeData[i] = i == blendCount ? kLODFadeAnimated : kLODFadeAnimatedFromFiner;
            else if (lod.fadeTransitionWidth > kLODMinimumFadeWidth)
            {
                // The width is a fraction of the height gap to the finer LOD, converted to
                // distance. For size 1, heights 0.5 and 0.25 and width 0.5, the second LOD ends at
                // 4, its band starts at 1 / 0.375, about 2.67, and 1.33 is stored. The first LOD
                // measures its gap from height 1.
                const float bandStart = size / (height + lod.fadeTransitionWidth * (previousHeight - height));
                entry.fadeData[i] = LODFloatToBits(entry.distances[i] - bandStart);
            }
        }
        previousHeight = height;
    }
    for (int i = count; i < kLODMaxLevels; ++i)
    {
        entry.distances[i] = 0.0f;
        entry.fadeData[i] = 0;
    }
    entry.cullDistance = maxDistance;
}

void LODGroupManager::ClearAllForceLODMask()
{
    for (LODSelectionData& entry : m_SelectionData)
        entry.forceMask = 0;
}

bool LODGroupManager::SetCrossFadeAnimationDuration(float seconds)
{
    // Negated so that NaN is refused too; CalculateLODMasks divides by this value.
    if (!(seconds > 0.0f))
    {
        ErrorString("Duration must be positive.");
        return false;
    }
    m_CrossFadeAnimationDuration = seconds;
    return true;
}

LODGroupManager::CameraLODData& LODGroupManager::FindOrCreateCameraData(const Camera* camera)
{
    for (CameraLODData* data : m_CameraLODData)
        if (data->camera == camera)
            return *data;
    CameraLODData* data = KORVI_NEW(CameraLODData, m_Label)(m_Label);
    data->camera = camera;
    data->masks.resize_initialized(m_SelectionData.size(), 0);
    data->fades.resize_initialized(m_SelectionData.size(), 0.0f);
    m_CameraLODData.push_back(data);
    return *data;
}

LODDataArray LODGroupManager::CalculateLODDataArray(const CullingParameters& parameters, const Camera* camera, float deltaTime)
{
    PROFILER_AUTO(gComputeLODMarker, nullptr);
    CameraLODData& data = FindOrCreateCameraData(camera);
    const double now = LODNow();
    // Skipping the update also keeps animated fades from stepping twice when one camera is culled
    // repeatedly.
    if (now - data.lastUpdate > kLODReuseInterval)
    {
        data.lastUpdate = now;
        CalculateLODMasks(parameters, deltaTime, data.masks.data(), data.fades.data());
    }
    // The result points into the camera's own arrays, so adding or removing groups or destroying
    // the camera's data can invalidate it.
    LODDataArray out;
    out.activeLODMask = data.masks.data();
    out.lodFade = data.fades.data();
    out.count = uint32_t(data.masks.size());
    return out;
}

void LODGroupManager::CalculateLODMasks(const CullingParameters& parameters, float deltaTime, uint8_t* masks, float* fades) const
{
    PROFILER_AUTO(gComputeLODMarker, nullptr);
    const float kPi = 3.1415927f;
    // Height of the view at distance 1: a 90 degree field of view gives 2 * tan(45 degrees) = 2.
    // At distance 10 the measure is 20, which is also the stored distance for size 2 and height
    // 0.1. In orthographic views distance plays no part.
    float viewSize = parameters.isOrthographic ? 2.0f * parameters.lodOrthoSize
                                               : 2.0f * std::tan(parameters.lodFieldOfView / 360.0f * 2.0f * kPi * 0.5f);
    // A bias of 2 halves the measure and so keeps finer LODs longer. Zero or less is replaced by a
    // tiny positive value, which avoids dividing by zero and makes the measure huge.
    viewSize /= m_LODBias > 0.0f ? m_LODBias : FLT_MIN;
    const uint8_t firstBit = uint8_t(1u << std::min(std::max(m_MaximumLOD, 0), kLODMaxLevels - 1));
    const float step = deltaTime / m_CrossFadeAnimationDuration;

    fades[0] = 0.0f;
    const size_t count = m_SelectionData.size();
    for (size_t i = 1; i < count; ++i)
    {
        const LODSelectionData& entry = m_SelectionData[i];
        const float measure = parameters.isOrthographic ? viewSize
                                                        : Magnitude(entry.worldReferencePoint - parameters.lodPosition) * viewSize;
        CalculateLODMask(entry, measure, m_MaximumLOD, firstBit, step, masks[i], fades[i]);
    }
}

void LODGroupManager::CalculateLODMask(const LODSelectionData& entry, float measure, int startLevel, uint8_t bit, float step,
                                       uint8_t& mask, float& fade) const
{
    if (entry.forceMask != 0)
    {
        mask = LODByte(entry.forceMask);
        fade = 0.0f;
        return;
    }
    const int count = int(std::min(entry.lodCount, uint32_t(kLODMaxLevels)));
    // NaN fails the comparisons below, so without this exit the search would stop at its start
    // level and show that LOD.
    if (std::isnan(measure))
    {
        mask = 0;
        fade = 0.0f;
        return;
    }
    if (measure >= entry.cullDistance || startLevel >= count)
    {
        if (count != 0 && IsAnimatedLODFade(entry.fadeData[count - 1]))
        {
            const uint8_t culled = LODByte(1u << count);
            if (!AnimateLODCulled(culled, step, mask, fade))
            {
                mask = culled;
                fade = 0.0f;
            }
            return;
        }
        mask = 0;
        fade = 0.0f;
        return;
    }
    int i = std::max(startLevel, 0);
    // With distances 2, 4 and 10, a measure of 5 passes two limits and moves bit from 1 to 4.
    while (i < count && measure >= entry.distances[i])
    {
        bit = LODByte(uint32_t(bit) << 1);
        ++i;
    }
    if (i >= count)
    {
        mask = 0;
        fade = 0.0f;
        return;
    }
    const float threshold = entry.distances[i];
    const uint32_t code = entry.fadeData[i];
    const float width = LODBitsToFloat(code);
    // One field serves two purposes: a positive float is a band width, other nonzero values are
    // fade codes. This relies on the code constants not reading as positive floats themselves.
    if (code != 0 && code < 0x80000000u && width > 0.0f)
    {
        // Inside the band two bits are set and fade is the finer LOD's share: limit 4, width 1.33
        // and measure 3 give 0.75, falling to 0 at the limit.
        if (threshold - measure < width)
        {
            mask = uint8_t(bit | LODByte(uint32_t(bit) << 1));
            fade = (threshold - measure) / width;
        }
        else
        {
            mask = bit;
            fade = 0.0f;
        }
    }
    else if (code == kLODFadePercentage)
    {
        // The blend runs between the previous limit and this one: limits 2 and 4 with measure 3
        // give 0.5. Before the first LOD, worldSize serves as the limit, being the distance for
        // height 1; nearer than that the value turns negative and CalculateLODFade returns 0.
        const float previous = i == 0 ? entry.worldSize : entry.distances[i - 1];
        mask = bit;
        fade = (measure - previous) / (threshold - previous);
    }
    else if (IsAnimatedLODFade(code))
    {
        if (!AnimateLODCrossFade(bit, code, step, mask, fade))
        {
            mask = bit;
            fade = 0.0f;
        }
    }
    else
    {
        mask = bit;
        fade = 0.0f;
    }
}

void LODGroupManager::GarbageCollectCameraLODData()
{
    const double now = LODNow();
    // After a removal i stays put, because the former last entry now sits there and still has to
    // be checked.
    for (size_t i = 0; i < m_CameraLODData.size();)
    {
        if (now - m_CameraLODData[i]->lastUpdate > double(m_CrossFadeAnimationDuration))
        {
            KORVI_DELETE(m_CameraLODData[i], m_Label);
            m_CameraLODData[i] = m_CameraLODData.back();
            m_CameraLODData.pop_back();
        }
        else
            ++i;
    }
}

void LODGroupManager::DestroyCameraLODData(const Camera* camera)
{
    for (size_t i = 0; i < m_CameraLODData.size(); ++i)
    {
        if (m_CameraLODData[i]->camera == camera)
        {
            KORVI_DELETE(m_CameraLODData[i], m_Label);
            m_CameraLODData[i] = m_CameraLODData.back();
            m_CameraLODData.pop_back();
            return;
        }
    }
}

void LODGroupManager::ClearInternalArrays()
{
    // Slot 0 survives in each array, which keeps them parallel. Groups are not notified, so
    // indices they still hold no longer name an entry.
    m_SelectionData.resize_uninitialized(1);
    for (CameraLODData* data : m_CameraLODData)
    {
        data->masks.resize_uninitialized(1);
        data->fades.resize_uninitialized(1);
    }
}

void LODGroupManager::ReserveInternalArrays(size_t count)
{
    m_SelectionData.reserve(count);
    for (CameraLODData* data : m_CameraLODData)
    {
        data->masks.reserve(count);
        data->fades.reserve(count);
    }
}

void LODGroupManager::CollectAllLODGroupManagers(const Camera* camera, dynamic_array<LODGroupManager*>& managers, bool)
{
    // The global manager and, when a terrain module runs, the managers of
    // the terrain trees the camera can see, each at its ID's slot.
    const size_t slots = std::max<size_t>(LODManagerIDs().GetSlotCount(), 2) - 1;
    managers.resize_initialized(slots, nullptr);
    for (LODGroupManager*& manager : managers)
        manager = nullptr;
    managers[0] = s_GlobalManager;
    if (camera != nullptr)
        if (ITerrainManager* terrains = GetITerrainManager())
            terrains->CollectLODGroupManagers(*camera, managers.data(), managers.size());
}

float LODGroupManager::CalculateLODFade(uint32_t group, uint32_t rendererMask, const uint8_t* masks, const float* fades)
{
    if (rendererMask == 0)
        return kLODFadeDisabled;
    const uint32_t cameraMask = masks[group];
    const float value = fades[group];
    const int bits = LODBitCount(cameraMask);
    // A lone bit has no partner, so a percentage blend is returned negated, which tells it from
    // the positive cross-fade shares below: 0.5 becomes -0.5.
    if (bits == 1)
        return value >= 0.0f ? -value : 0.0f;
    if (bits > 2 || cameraMask == 0 || (rendererMask & cameraMask) == cameraMask)
        return kLODFadeDisabled;
    // Isolates the lowest set bit, the finer LOD: mask 6 gives 2. With value 0.75, a renderer in
    // LOD 1 gets 0.75 and one in LOD 2 gets 0.25.
    const uint32_t finer = cameraMask & (~cameraMask + 1u);
    const float share = (rendererMask & finer) != 0 ? value : 1.0f - value;
    // The clamps keep a share off 0, 0.5 and 1, so 0 becomes 0.0001 and 0.5 becomes 0.4999.
    if (share <= 0.5f)
        return std::min(std::max(share, 0.0001f), 0.4999f);
    return std::min(std::max(share, 0.5001f), 0.9999f);
}

float LODGroupManager::CalculateLODFade(const LODDataArray* arrays, const SceneNode& node)
{
    if (arrays == nullptr || node.lodIndexMask == 0)
        return kLODFadeDisabled;
    const LODDataArray& array = arrays[node.lodDataIndex];
    // The index is checked here because the overload called below reads both arrays without a
    // bound check.
    if (array.activeLODMask == nullptr || array.lodFade == nullptr || node.lodGroupIndex >= array.count)
        return kLODFadeDisabled;
    return CalculateLODFade(node.lodGroupIndex, node.lodIndexMask, array.activeLODMask, array.lodFade);
}
