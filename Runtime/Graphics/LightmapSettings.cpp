/*
 * Keeps the active scene's merged lightmap array together with the snapshot of texture IDs built
 * from it. Methods that change the array go through Rebuild, which first makes the snapshot
 * private and then refills it. The scene hooks drive the merging: an additive load offsets the
 * loaded renderers' indices by the current array sizes and then appends, while an unload cuts that
 * scene's range out and moves later indices down. The offsets have to be read before the append,
 * because the append grows the arrays. When the active scene changes, the next scene's settings
 * copy the merged state from the previous ones.
 */
#include "Runtime/Graphics/LightmapSettings.h"
#include <cstring>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Times the pass over the loaded renderers in OnSceneUnloaded; it is entered only when some
    // index has to move.
    const ProfilerInformation gOffsetLoadedRendererLightmapIndices("OffsetLoadedRendererLightmapIndices");
    // Indices above this are the markers 0xFFFE and 0xFFFF.
    const uint32_t kLastLightmapIndex = 0xFFFD;
    // Loading modes that add a scene to the loaded ones.
    const int kLoadingModeAdditive = 1, kLoadingModeAdditiveSecondKind = 5;

    // A stored lightmap reference is outside data: one that names an object
    // of another class reads as no lightmap instead of being used as a texture.
    Texture2D* LightmapTexture(const PPtr<Texture2D>& texture) { return dynamic_pptr_cast<Texture2D*>(texture); }

    // Falls back to the black texture when the reference is empty or names an object of another
    // class, so a lightmap without a texture still yields an ID for its slot.
    TextureID TextureIDOrBlack(const PPtr<Texture2D>& texture)
    {
        Texture2D* resolved = LightmapTexture(texture);
        return resolved != nullptr ? resolved->GetUnscaledTextureID() : builtintex::GetBlackTextureID();
    }
}

// Returns string literals, so the caller can pass the pointer straight to a message, as
// MergeLightmapData does, and frees nothing.
const char* GetLightmapsModeName(int mode)
{
    switch (mode)
    {
        case kLightmapsModeNonDirectional: return "Non-Directional";
        case kLightmapsModeCombinedDirectional: return "Directional";
        case kLightmapsModeSeparateDirectional: return "Directional Specular";
        // Reached by out-of-range values too: Transfer stores the mode it reads without checking
        // it.
        default: return "Unknown";
    }
}

// The new snapshot's first reference belongs to the manager and is given back in ThreadedCleanup.
// The CPU usage of 25 repeats the default in Reset, so change both together.
LightmapSettings::LightmapSettings(const MemLabelId& label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_SharedData(new SharedLightmapSettingsData()), m_Lightmaps(kMemDynamicArray),
      m_LightmapSceneRanges(kMemDynamicArray), m_RuntimeCPUUsage(25)
{
}

// Does nothing more if ThreadedCleanup has already run, since that leaves the pointer null.
LightmapSettings::~LightmapSettings()
{
    ThreadedCleanup();
}

// After this the snapshot must not be used through the manager: GetSharedData, UnshareData and the
// mode getters dereference the pointer without a check.
void LightmapSettings::ThreadedCleanup()
{
    if (m_SharedData != nullptr)
        m_SharedData->Release();
    m_SharedData = nullptr;
}

// Restores the CPU usage and the GI settings. The lightmaps, their scene ranges and the snapshot
// keep their contents.
void LightmapSettings::Reset()
{
    Super::Reset();
    m_RuntimeCPUUsage = 25;
    m_GISettings.Reset();
}

// The lightmaps mode lives in the snapshot rather than in a member, so it passes through a local.
// Reading fills m_Lightmaps but not the snapshot's texture IDs; those follow in AwakeFromLoad.
template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    // Reading writes the mode into the snapshot, so one that is held elsewhere has to be copied
    // first. Writing leaves it shared.
    if (transfer.IsReading())
        UnshareData();
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_EnlightenSceneMapping, "m_EnlightenSceneMapping");
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    int32_t lightmapsMode = m_SharedData->lightmapsMode;
    transfer.Transfer(lightmapsMode, "m_LightmapsMode");
    transfer.Align();
    // Data of version 3 or older takes the combined directional mode whatever was read; version 4
    // and later keeps the stored value.
    if (transfer.IsReading())
        m_SharedData->lightmapsMode = transfer.IsVersionSmallerOrEqual(3) ? int(kLightmapsModeCombinedDirectional) : lightmapsMode;
    transfer.Transfer(m_GISettings, "m_GISettings");
    transfer.Transfer(m_RuntimeCPUUsage, "m_RuntimeCPUUsage");

    // Version 1 data, or an object still in the legacy workflow, is converted to the iterative
    // workflow with baked lightmaps on and realtime ones off.
    const bool oldData = transfer.IsVersionSmallerOrEqual(1);
    if (m_SharedData->giWorkflowMode == Lightmaps::kGIWorkflowLegacy || oldData)
    {
        // Only these passes may change the object; a plain write leaves it as it is.
        if (transfer.IsReading() || transfer.IsRemapPPtrTransfer())
        {
            // Needed for the remap pass, which skips the unsharing done for reading above. After
            // that one, this call returns at once.
            UnshareData();
            m_SharedData->giWorkflowMode = Lightmaps::kGIWorkflowIterative;
            m_GISettings.m_EnableBakedLightmaps = true;
            m_GISettings.m_EnableRealtimeLightmaps = false;
        }
    }
}

IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

void LightmapSettings::InitializeClass()
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    SceneCallbacks::Get().afterSceneAwake.Register(&LightmapSettings::OnSceneAwakened);
    callbacks.didUnloadScene.Register(&LightmapSettings::OnSceneUnloaded);
    SceneCallbacks::Get().activeSceneChanged.Register(&LightmapSettings::OnActiveSceneChanged);
}

// Mirrors InitializeClass: a hook registered there has to be unregistered here as well.
void LightmapSettings::CleanupClass()
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    SceneCallbacks::Get().afterSceneAwake.Unregister(&LightmapSettings::OnSceneAwakened);
    callbacks.didUnloadScene.Unregister(&LightmapSettings::OnSceneUnloaded);
    SceneCallbacks::Get().activeSceneChanged.Unregister(&LightmapSettings::OnActiveSceneChanged);
}

// Turns the references that Transfer read into texture IDs. Until this runs the snapshot still
// holds the IDs from before the load.
void LightmapSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Rebuild();
}

// Hands out the current snapshot, not a copy. While the caller keeps the reference, UnshareData
// sends later changes to a new object, so the caller's view stays as it was.
SharedLightmapSettingsData* LightmapSettings::AcquireSharedData() const
{
    m_SharedData->AddRef();
    return m_SharedData;
}

// Has to run before each write to the snapshot. The fields are copied one by one, so a field added
// to SharedLightmapSettingsData must be added here too, or its value is lost on the first change
// made while a frame holds the snapshot.
void LightmapSettings::UnshareData()
{
    // A count of 1 means the manager is the only holder and may write in place.
    if (m_SharedData->GetRefCount() == 1)
        return;
    SharedLightmapSettingsData* copy = new SharedLightmapSettingsData();
    copy->giWorkflowMode = m_SharedData->giWorkflowMode;
    copy->lightmapsMode = m_SharedData->lightmapsMode;
    copy->lightmaps = m_SharedData->lightmaps;
    copy->realtimeLightmaps = m_SharedData->realtimeLightmaps;
    // Gives up only the manager's reference, after the copy has read the old object; the other
    // holders keep that object alive.
    m_SharedData->Release();
    m_SharedData = copy;
}

void LightmapSettings::Rebuild()
{
    // Must come before the reference below is taken: unsharing may replace m_SharedData, and a
    // reference taken earlier would write into the snapshot others hold.
    UnshareData();
    dynamic_array<LightmapIDData>& ids = m_SharedData->lightmaps;
    ids.clear();
    ids.reserve(m_Lightmaps.size());
    // One entry per lightmap in the same order, so a renderer's index addresses both arrays alike.
    // Skipping a missing texture would shift the indices after it.
    for (const LightmapData& data : m_Lightmaps)
    {
        LightmapIDData entry;
        entry.lightmap = TextureIDOrBlack(data.m_Lightmap);
        entry.indirectLightmap = TextureIDOrBlack(data.m_IndirectLightmap);
        ids.push_back(entry);
    }
}

// The old ranges describe the old layout, so they are dropped. Until a scene handle is set again,
// no scene owns these lightmaps and RemoveLightmaps finds nothing to cut.
void LightmapSettings::SetLightmaps(const LightmapDataVector& lightmaps)
{
    m_Lightmaps = lightmaps;
    m_LightmapSceneRanges.clear();
    Rebuild();
}

// An empty array counts as success but records no range. Since ranges are added at the end, they
// stay ordered by firstIndex, which RemoveLightmaps relies on.
bool LightmapSettings::AppendLightmaps(int sceneHandle, const LightmapDataVector& lightmaps)
{
    if (lightmaps.empty())
        return true;
    // The sum is taken in 64 bits so it cannot wrap. Reaching the limit exactly is allowed: 65532
    // + 1 passes, 65532 + 4 is refused.
    if (uint64_t(m_Lightmaps.size()) + lightmaps.size() > uint64_t(kMaxLightmaps))
    {
        ErrorStringMsg("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. ", int(lightmaps.size()), int(kMaxLightmaps));
        return false;
    }
    SceneRange range;
    range.sceneHandle = sceneHandle;
    // Read before the insert below, while the size is still the index the first new lightmap will
    // get: with 1 lightmap in place, a scene with 2 gets firstIndex 1 and count 2.
    range.firstIndex = int32_t(m_Lightmaps.size());
    range.count = int32_t(lightmaps.size());
    // Doubles the capacity (1, 2, 4 and so on), so a long run of appends does not reallocate each
    // time.
    if (m_LightmapSceneRanges.size() == m_LightmapSceneRanges.capacity())
        m_LightmapSceneRanges.reserve(m_LightmapSceneRanges.empty() ? 1 : m_LightmapSceneRanges.capacity() * 2);
    m_LightmapSceneRanges.push_back(range);
    m_Lightmaps.insert(m_Lightmaps.end(), lightmaps.begin(), lightmaps.end());
    Rebuild();
    return true;
}

// Changes the arrays but no renderer: the returned remap tells the caller which indices have to
// move. An unknown scene, or one whose range was last, gives the default remap, which moves
// nothing.
RemapLightmapIndex LightmapSettings::RemoveLightmaps(int sceneHandle)
{
    const int index = FindSceneIndex(m_LightmapSceneRanges, sceneHandle);
    if (index < 0)
        return RemapLightmapIndex();
    // A copy, because the erase below shifts the elements and the values are needed afterwards.
    const SceneRange range = m_LightmapSceneRanges[size_t(index)];
    const bool wasLast = size_t(index) + 1 == m_LightmapSceneRanges.size();
    // Both ends are clamped to the array, so a range that reaches past it erases only what exists.
    const size_t first = std::min(size_t(range.firstIndex), m_Lightmaps.size());
    const size_t end = std::min(first + size_t(range.count), m_Lightmaps.size());
    m_Lightmaps.erase(m_Lightmaps.begin() + first, m_Lightmaps.begin() + end);
    m_LightmapSceneRanges.erase(m_LightmapSceneRanges.begin() + index);
    // After the erase, index names the range that followed. With ranges (first, count) of 0, 1
    // then 1, 2 then 3, 3, removing the middle one turns the last into 1, 3.
    for (size_t i = size_t(index); i < m_LightmapSceneRanges.size(); ++i)
        m_LightmapSceneRanges[i].firstIndex -= range.count;
    Rebuild();
    if (wasLast)
        return RemapLightmapIndex();
    // In the same example this is first index 3 and delta -2, so a renderer at index 4 moves to 2.
    return RemapLightmapIndex(range.firstIndex + range.count, -range.count);
}

// Rebuild covers only the baked texture IDs, so the realtime ones are emptied separately. The
// scene mapping is left alone.
void LightmapSettings::ClearLightmaps()
{
    m_Lightmaps.clear();
    m_LightmapSceneRanges.clear();
    Rebuild();
    SetDynamicGILightmapTextures(nullptr, 0);
}

// Replaces the whole list; null or a count of 0 or less leaves it empty. These IDs do not come
// from m_Lightmaps, so Rebuild neither fills nor clears them.
void LightmapSettings::SetDynamicGILightmapTextures(const RealtimeLightmapIDData* ids, int count)
{
    UnshareData();
    m_SharedData->realtimeLightmaps.clear();
    if (ids != nullptr && count > 0)
        m_SharedData->realtimeLightmaps.assign(ids, ids + count);
}

// A frame that already holds a snapshot goes on seeing the old mode; the new one shows in
// snapshots acquired afterwards.
void LightmapSettings::SetGIWorkflowMode(int mode)
{
    UnshareData();
    m_SharedData->giWorkflowMode = mode;
}

void LightmapSettings::SetLightmapsMode(int mode)
{
    UnshareData();
    m_SharedData->lightmapsMode = mode;
}

namespace
{
    // The one gate to the probe asset for the two queries below and for LightProbeContext::Init.
    // An empty reference, an object of another class and an asset that reports itself unusable all
    // come back as null.
    const LightProbes* UsableLightProbes(const LightmapSettings& settings)
    {
        const LightProbes* probes = dynamic_pptr_cast<LightProbes*>(settings.GetLightProbes());
        return probes != nullptr && probes->IsUsable() ? probes : nullptr;
    }
}

bool LightmapSettings::HasLightProbeTetrahedra() const
{
    const LightProbes* probes = UsableLightProbes(*this);
    return probes != nullptr && probes->HasTetrahedra();
}

bool LightmapSettings::AreLightProbesBaked() const
{
    const LightProbes* probes = UsableLightProbes(*this);
    return probes != nullptr && probes->AreBaked();
}

// Assigns the whole array to one scene, replacing earlier ranges. Without lightmaps it returns
// early, so no empty range is recorded, just as in AppendLightmaps.
void LightmapSettings::InitializeMainSceneRange(int sceneHandle)
{
    if (m_Lightmaps.empty())
        return;
    m_LightmapSceneRanges.clear();
    SceneRange range;
    range.sceneHandle = sceneHandle;
    range.firstIndex = 0;
    range.count = int32_t(m_Lightmaps.size());
    m_LightmapSceneRanges.push_back(range);
}

void LightmapSettings::SetSceneHandle(int sceneHandle)
{
    m_EnlightenSceneMapping.SetSceneHandle(sceneHandle);
    InitializeMainSceneRange(sceneHandle);
}

// Unlike SetSceneHandle, this leaves the realtime scene mapping's handle alone.
void LightmapSettings::SetStaticLightmapSceneHandle(int sceneHandle)
{
    InitializeMainSceneRange(sceneHandle);
}

// The first lightmap's texture speaks for the whole array. If there is none, or it does not
// resolve, both inputs stay 0; the stored colour space counts only while the active one is 1.
Vector4f LightmapSettings::GetLightmapDecodeValues() const
{
    int usageMode = 0, colorSpace = 0;
    if (!m_Lightmaps.empty())
        if (Texture2D* texture = LightmapTexture(m_Lightmaps[0].m_Lightmap))
        {
            usageMode = int(texture->GetUsageMode());
            if (GetActiveColorSpace() == 1)
                colorSpace = int(texture->GetStoredColorSpace());
        }
    return GetTextureDecodeValues(usageMode, colorSpace);
}

Vector4f LightmapSettings::GetRealtimeLightmapDecodeValues()
{
    return Vector4f(5.0f, GetActiveColorSpace() == 0 ? 0.45454547f : 1.0f, 0.0f, 0.0f);
}

// Pairs with ReleaseLightmaps. Both resolve the references anew and skip those that give no
// texture, so the data must not change between the two calls.
void LightmapSettings::RetainLightmaps(const LightmapData& data)
{
    if (Texture2D* texture = LightmapTexture(data.m_Lightmap))
        texture->Retain();
    if (Texture2D* texture = LightmapTexture(data.m_IndirectLightmap))
        texture->Retain();
}

void LightmapSettings::ReleaseLightmaps(const LightmapData& data)
{
    if (Texture2D* texture = LightmapTexture(data.m_Lightmap))
        texture->Release();
    if (Texture2D* texture = LightmapTexture(data.m_IndirectLightmap))
        texture->Release();
}

// --- scene hooks

namespace
{
    // The index offset by the merged array's size: markers stay, and a sum
    // past the last index (or any index of a refused append) becomes "none".
    uint16_t OffsetIndex(uint16_t index, uint32_t offset, bool refused, bool& overflowed)
    {
        if (index > kLastLightmapIndex)
            return index;
        if (refused)
            return uint16_t(kLightmapIndexNone);
        // Added in 32 bits: 0xFFF8 + 10 is 0x10002, which 16 bits would cut down to 2, the slot of
        // an unrelated lightmap.
        const uint32_t sum = uint32_t(index) + offset;
        if (sum > kLastLightmapIndex)
        {
            overflowed = true;
            return uint16_t(kLightmapIndexNone);
        }
        return uint16_t(sum);
    }

    // Moves an index from remap.firstIndex on by remap.delta. With first index 3 and delta -2,
    // index 1 stays and 4 becomes 2. The default remap has a negative first index and so changes
    // nothing.
    uint16_t RemapIndex(uint16_t index, const RemapLightmapIndex& remap)
    {
        if (index > kLastLightmapIndex || remap.firstIndex < 0 || int32_t(index) < remap.firstIndex)
            return index;
        const int32_t moved = int32_t(index) + remap.delta;
        return moved >= 0 && moved <= int32_t(kLastLightmapIndex) ? uint16_t(moved) : uint16_t(kLightmapIndexNone);
    }
}

// Takes the loaded scene's settings from the load queue, offsets the indices of its renderers,
// appends its lightmaps and realtime systems, and finally adopts its probes.
void LightmapSettings::MergeLightmapData(int sceneHandle, AwakeFromLoadQueue& queue)
{
    LightmapSettings* loaded = nullptr;
    for (const AwakeFromLoadQueue::Item& item : queue.GetQueue(AwakeFromLoadQueue::kManagersQueue))
    {
        Object* object = item.objectPPtr;
        if (object != nullptr && object->GetClassID() == LightmapSettings::GetClassIDStatic())
        {
            loaded = static_cast<LightmapSettings*>(object);
            break;
        }
    }
    if (loaded == nullptr || loaded == this)
        return;

    const EnlightenSceneMapping& loadedMapping = loaded->m_EnlightenSceneMapping;
    // A scene with neither lightmaps nor realtime systems skips to the probes below: its mode is
    // not compared and no index moves.
    if (!loaded->m_Lightmaps.empty() || loadedMapping.HasRealtimeSystems())
    {
        if (GetLightmapsMode() != loaded->GetLightmapsMode())
            WarningStringMsg("The loaded level has a different lightmaps mode than the current one. Current: %s. Loaded: %s. Will use: %s.",
                             GetLightmapsModeName(GetLightmapsMode()), GetLightmapsModeName(loaded->GetLightmapsMode()),
                             GetLightmapsModeName(GetLightmapsMode()));

        // The limit is checked before any index moves: a refused append
        // leaves the loaded renderers unlightmapped instead of pointing at
        // slots a later scene would fill.
        const uint32_t staticOffset = uint32_t(m_Lightmaps.size());
        const uint32_t realtimeOffset = uint32_t(m_EnlightenSceneMapping.GetSystemAtlasCount());
        const bool refused = uint64_t(staticOffset) + loaded->m_Lightmaps.size() > uint64_t(kMaxLightmaps);
        // With both offsets 0 the indices are already right, but a refused append still needs the
        // pass, to set them to none.
        if (staticOffset != 0 || realtimeOffset != 0 || refused)
        {
            bool overflowed = false;
            for (const AwakeFromLoadQueue::Item& item : queue.GetQueue(AwakeFromLoadQueue::kComponentQueue))
            {
                Object* object = item.objectPPtr;
                if (object == nullptr || !object->IsDerivedFrom(Renderer::GetClassIDStatic()))
                    continue;
                Renderer& renderer = static_cast<Renderer&>(*object);
                const uint16_t staticIndex = uint16_t(renderer.GetLightmapIndexInt(kStaticLightmap));
                const uint16_t realtimeIndex = uint16_t(renderer.GetLightmapIndexInt(kDynamicLightmap));
                renderer.SetLightmapIndexInt(OffsetIndex(staticIndex, staticOffset, refused, overflowed), kStaticLightmap);
                // Passes false because the static limit does not stop the realtime systems from
                // being appended below.
                renderer.SetLightmapIndexInt(OffsetIndex(realtimeIndex, realtimeOffset, false, overflowed), kDynamicLightmap);
            }
            if (overflowed)
                ErrorStringMsg("Lightmap indices of the loaded level would exceed the %i lightmaps limit; those renderers are drawn without lightmaps.",
                               int(kMaxLightmaps));
            if (ITerrainManager* terrains = GetITerrainManager())
                terrains->OffsetLightmapIndices(queue, staticOffset, realtimeOffset);
        }
        // Repeats the limit check on the same sum, so it agrees with refused; this call is what
        // logs the refusal.
        AppendLightmaps(sceneHandle, loaded->m_Lightmaps);
        if (loadedMapping.HasRealtimeSystems())
        {
            // A copy, so that naming the scene in a mapping without ranges leaves the loaded
            // settings unchanged.
            EnlightenSceneMapping appended = loadedMapping;
            if (appended.GetSceneRanges().empty())
                appended.SetSceneHandle(sceneHandle);
            m_EnlightenSceneMapping.Append(sceneHandle, appended);
        }
    }
    // The last loaded scene that has a probe asset wins; one without leaves the current asset in
    // place.
    if (!loaded->m_LightProbes.IsNull())
        m_LightProbes = loaded->m_LightProbes;
}

// Modes 1 and 5 merge the loaded scene into the active settings; in other modes the active
// settings' own arrays are assigned to the scene.
void LightmapSettings::OnSceneAwakened(int sceneHandle, AwakeFromLoadQueue& queue, int loadingMode)
{
    LightmapSettings* active = GetLightmapSettingsPtr();
    if (active == nullptr)
        return;
    if (loadingMode == kLoadingModeAdditive || loadingMode == kLoadingModeAdditiveSecondKind)
        active->MergeLightmapData(sceneHandle, queue);
    else
        active->SetSceneHandle(sceneHandle);
}

void LightmapSettings::OnSceneUnloaded(int sceneHandle)
{
    LightmapSettings* active = GetLightmapSettingsPtr();
    if (active == nullptr)
        return;
    RemapLightmapIndex realtime;
    EnlightenSceneMapping& mapping = active->m_EnlightenSceneMapping;
    const int sceneIndex = mapping.FindSceneIndex(sceneHandle);
    if (sceneIndex >= 0)
        realtime = mapping.Erase(sceneIndex);
    const RemapLightmapIndex staticRemap = active->RemoveLightmaps(sceneHandle);
    // No range followed the removed ones, so the walk over all renderers can be skipped.
    if (staticRemap.delta == 0 && realtime.delta == 0)
        return;
    PROFILER_AUTO(gOffsetLoadedRendererLightmapIndices, nullptr);
    dynamic_array<Renderer*> renderers(kMemTempAlloc);
    EnlightenSceneMapping::ExtractAllRenderersInScene(renderers);
    // The two remaps are independent: if only one array moved, the other remap leaves its index as
    // it was.
    for (Renderer* renderer : renderers)
    {
        const uint16_t staticIndex = uint16_t(renderer->GetLightmapIndexInt(kStaticLightmap));
        const uint16_t realtimeIndex = uint16_t(renderer->GetLightmapIndexInt(kDynamicLightmap));
        renderer->SetLightmapIndexInt(RemapIndex(staticIndex, staticRemap), kStaticLightmap);
        renderer->SetLightmapIndexInt(RemapIndex(realtimeIndex, realtime), kDynamicLightmap);
    }
    if (ITerrainManager* terrains = GetITerrainManager())
        terrains->OffsetLightmapIndices(staticRemap, realtime);
}

// Copies what the renderers' indices point into, so they stay valid after the switch. The GI
// settings, the CPU usage and both modes remain those of this scene.
void LightmapSettings::TakeOverFrom(const LightmapSettings& previous)
{
    m_LightProbes = previous.m_LightProbes;
    m_Lightmaps = previous.m_Lightmaps;
    m_LightmapSceneRanges = previous.m_LightmapSceneRanges;
    m_EnlightenSceneMapping = previous.m_EnlightenSceneMapping;
    Rebuild();
    UnshareData();
    // Rebuild fills only the baked IDs, so the realtime ones are carried over here.
    m_SharedData->realtimeLightmaps = previous.m_SharedData->realtimeLightmaps;
}

void LightmapSettings::OnActiveSceneChanged(KorviScene* previous, KorviScene* next)
{
    if (previous == nullptr || next == nullptr || previous == next)
        return;
    Object* from = previous->GetLevelGameManager(ManagerContext::kLightmapSettings);
    Object* to = next->GetLevelGameManager(ManagerContext::kLightmapSettings);
    // The class is checked before the casts below, because the manager slot yields a plain Object.
    if (from == nullptr || to == nullptr || from == to || from->GetClassID() != LightmapSettings::GetClassIDStatic() ||
        to->GetClassID() != LightmapSettings::GetClassIDStatic())
        return;
    static_cast<LightmapSettings*>(to)->TakeOverFrom(*static_cast<LightmapSettings*>(from));
}

LightmapSettings& GetLightmapSettings()
{
    return static_cast<LightmapSettings&>(GetManagerFromContext(ManagerContext::kLightmapSettings));
}

LightmapSettings* GetLightmapSettingsPtr()
{
    return static_cast<LightmapSettings*>(GetManagerPtrFromContext(ManagerContext::kLightmapSettings));
}

void RegisterClass_LightmapSettings()
{
    RegisterInitializeClassCallback(LightmapSettings::GetClassIDStatic(), &LightmapSettings::RegisterClass, &LightmapSettings::InitializeClass,
                                    nullptr, &LightmapSettings::CleanupClass);
}

// Here rather than with the rest of the probe context: it is the lightmap
// settings that know their baked probes. Damaged probe data is never
// sampled: the ambient probe stands in.
void LightProbeContext::Init(const LightmapSettings& lightmapSettings, const RenderSettings& renderSettings)
{
    // Without usable probes the context gets null data and zero counts, leaving the ambient probe
    // as its only source.
    const LightProbes* probes = UsableLightProbes(lightmapSettings);
    if (probes == nullptr)
    {
        Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 1.0f, renderSettings.GetFinalAmbientProbe());
        return;
    }
    const uint32_t count = uint32_t(probes->GetNumProbes());
    // Realtime coefficients are optional; their count is then 0, so a null pointer is never paired
    // with a length.
    Init(&probes->GetData(), probes->GetBakedCoefficients().data(), uint32_t(probes->GetBakedCoefficients().size()),
         probes->GetBakedLightOcclusion().data(), uint32_t(probes->GetBakedLightOcclusion().size()), probes->GetRealtimeCoefficients(),
         probes->GetRealtimeCoefficients() != nullptr ? count : 0, 1.0f, renderSettings.GetFinalAmbientProbe());
}
