#pragma once
// LightmapSettings (class 157, manager-context slot 25, one per scene): the
// scene's baked lightmaps, their mode, its GI settings, its light probe
// asset and its realtime GI scene mapping. The active scene's instance is
// the one rendering reads; additively loaded scenes append their lightmaps
// and realtime systems to it (the loaded renderers' indices are offset to
// point into the merged arrays) and unloading a scene cuts its runs out
// again. Rendering never reads the manager itself: it takes the
// reference-counted snapshot (SharedLightmapSettingsData) of texture IDs and
// modes, copied before any change while someone else holds it. Main thread
// only.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include "Runtime/Graphics/GISettings.h"
#include "Runtime/Graphics/SharedLightmapSettingsData.h"
#include "Runtime/Math/Vector4.h"

class AwakeFromLoadQueue;
class KorviScene;
class Texture2D;

// One lightmap: the colour lightmap and the directional one.
struct LightmapData
{
    static const char* GetTypeString() { return "LightmapData"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Lightmap, "m_Lightmap");
        transfer.Transfer(m_IndirectLightmap, "m_IndirectLightmap");
    }
    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_IndirectLightmap;
};

class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager, 157, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 7 };
    // The most lightmaps the merged array holds (0xFFFE and 0xFFFF mark "none").
    enum { kMaxLightmaps = 65533 };
    typedef dynamic_array<LightmapData> LightmapDataVector;

    LightmapSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~LightmapSettings() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // One reference added for the caller, who releases it when done.
    SharedLightmapSettingsData* AcquireSharedData() const;
    // Without a reference; never null while the object lives.
    const SharedLightmapSettingsData& GetSharedData() const { return *m_SharedData; }
    // Copy on write: a private snapshot when others hold the current one.
    void UnshareData();
    // The snapshot's texture IDs from the lightmaps (the black texture for a missing one).
    void Rebuild();

    const LightmapDataVector& GetLightmaps() const { return m_Lightmaps; }
    void SetLightmaps(const LightmapDataVector& lightmaps);
    // Appends a loaded scene's lightmaps as one range; refused with an error past kMaxLightmaps.
    // False when refused (nothing appended).
    bool AppendLightmaps(int sceneHandle, const LightmapDataVector& lightmaps);
    RemapLightmapIndex RemoveLightmaps(int sceneHandle);
    void ClearLightmaps();
    const dynamic_array<SceneRange>& GetLightmapSceneRanges() const { return m_LightmapSceneRanges; }

    void SetDynamicGILightmapTextures(const RealtimeLightmapIDData* ids, int count);
    int GetGIWorkflowMode() const { return m_SharedData->giWorkflowMode; }
    void SetGIWorkflowMode(int mode);
    int GetLightmapsMode() const { return m_SharedData->lightmapsMode; }
    void SetLightmapsMode(int mode);

    void SetLightProbes(Object* probes) { m_LightProbes.SetInstanceID(probes != nullptr ? probes->GetInstanceID() : 0); }
    Object* GetLightProbes() const { return m_LightProbes; }
    int GetLightProbesInstanceID() const { return m_LightProbes.GetInstanceID(); }
    // No baked probe asset class is loaded yet: both answer false.
    bool HasLightProbeTetrahedra() const;
    bool AreLightProbesBaked() const;

    // The scene mapping and the lightmap ranges become this scene's alone.
    void SetSceneHandle(int sceneHandle);
    void SetStaticLightmapSceneHandle(int sceneHandle);

    Vector4f GetLightmapDecodeValues() const;
    static Vector4f GetRealtimeLightmapDecodeValues();

    GISettings& GetGISettings() { return m_GISettings; }
    const GISettings& GetGISettings() const { return m_GISettings; }
    EnlightenSceneMapping& GetEnlightenSceneMapping() { return m_EnlightenSceneMapping; }
    const EnlightenSceneMapping& GetEnlightenSceneMapping() const { return m_EnlightenSceneMapping; }
    int GetRuntimeCPUUsage() const { return m_RuntimeCPUUsage; }

    static void RetainLightmaps(const LightmapData& data);
    static void ReleaseLightmaps(const LightmapData& data);

    // The scene hooks (registered at start-up; public for the tests that drive them).
    static void OnSceneAwakened(int sceneHandle, AwakeFromLoadQueue& queue, int loadingMode);
    static void OnSceneUnloaded(int sceneHandle);
    static void OnActiveSceneChanged(KorviScene* previous, KorviScene* next);

    // Drops the manager's reference to the snapshot.
    void ThreadedCleanup();

private:
    void InitializeMainSceneRange(int sceneHandle);
    void MergeLightmapData(int sceneHandle, AwakeFromLoadQueue& queue);
    void TakeOverFrom(const LightmapSettings& previous);

    SharedLightmapSettingsData* m_SharedData;
    PPtr<Object> m_LightProbes;
    LightmapDataVector m_Lightmaps;
    dynamic_array<SceneRange> m_LightmapSceneRanges;
    GISettings m_GISettings;
    EnlightenSceneMapping m_EnlightenSceneMapping;
    int32_t m_RuntimeCPUUsage;
};

// The active scene's settings; the first aborts when slot 25 is empty.
LightmapSettings& GetLightmapSettings();
LightmapSettings* GetLightmapSettingsPtr();
// The names of lightmaps modes 0, 1 and 2 in messages ("Unknown" otherwise).
const char* GetLightmapsModeName(int mode);
