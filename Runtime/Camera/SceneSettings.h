#pragma once
// SceneSettings (class 29, manager-context slot 23, one per scene): the
// scene's baked occlusion data. It loads the stored tome bytes through the
// occlusion module while it is read, and keeps the renderers and occlusion
// portals the tome's objects and gates stand for: tome object i is the
// renderer at m_PVSObjectsArray[GetObjectUserID(i)], gate g the portal at
// m_PVSPortalsArray[GetGateUserID(g) - renderer count]; an index outside
// its array stands for nothing.
//
// The tome is owned here and released only on the main thread, after the
// renderer scene has let go of it, so no camera culls with a freed tome.
// Without an occlusion module (stripped builds, tests) there is no tome.
#include <atomic>
#include <cstdint>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class OcclusionPortal;
class Renderer;
namespace Umbra { class Tome; }

class SceneSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(SceneSettings, LevelGameManager, 29, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<PPtr<Renderer>> RendererArray;
    typedef dynamic_array<PPtr<OcclusionPortal>> PortalArray;

    SceneSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~SceneSettings() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    bool ShouldWriteForBuild() const override { return m_UmbraTome != nullptr; }

    const Umbra::Tome* GetUmbraTome() const { return m_UmbraTome.load(); }
    const RendererArray& GetPVSObjectsArray() const { return m_PVSObjectsArray; }
    const PortalArray& GetPVSPortalsArray() const { return m_PVSPortalsArray; }

    // Replaces the occlusion data; count 0 leaves no tome.
    void SetUmbraTome(const RendererArray& renderers, const PortalArray& portals, const uint8_t* bytes, size_t count);
    // The renderer scene drops its occlusion state now and rebuilds it at
    // the next camera render.
    void InvalidatePVSOnScene();
    // Releases the tome; main thread, after the renderer scene let go.
    void Cleanup();

private:
    void LoadTome(const uint8_t* bytes, size_t count);
    void ReleaseRetiredTomes();

    // Read by the renderer scene's rebuild on the main thread while a read
    // on the loading thread may replace it.
    std::atomic<const Umbra::Tome*> m_UmbraTome{ nullptr };
    // Tomes replaced by reads off the main thread: a camera may still cull
    // with any of them (or be taking the current one up at a pending
    // rebuild), so they are released at the next main-thread step.
    dynamic_array<const Umbra::Tome*> m_RetiredTomes;
    RendererArray m_PVSObjectsArray;
    PortalArray m_PVSPortalsArray;
};

SceneSettings& GetSceneSettings();
SceneSettings* GetSceneSettingsPtr();
// The renderer scene's view of the context's scene settings.
struct SceneOcclusionData;
bool GetSceneSettingsOcclusionData(SceneOcclusionData& data);
void RegisterClass_SceneSettings();
