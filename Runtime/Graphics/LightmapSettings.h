#pragma once
// LightmapSettings (class 157, manager-context slot 25, one per scene): the
// scene's baked lightmaps and their mode. Rendering never reads the manager
// itself: it takes the reference-counted snapshot (SharedLightmapSettingsData)
// so that render loops and their jobs keep a consistent view while the main
// thread changes the settings. This is the least form the render loops need:
// no lightmaps are stored or loaded yet, so the snapshot is always the
// default one (no lightmaps, combined-directional mode, the iterative GI
// workflow). Main thread only.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Graphics/SharedLightmapSettingsData.h"

class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager, 157, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 7 };

    LightmapSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~LightmapSettings() override;

    // One reference added for the caller, who releases it when done.
    SharedLightmapSettingsData* AcquireSharedData() const;
    // Without a reference; never null while the object lives.
    const SharedLightmapSettingsData& GetSharedData() const { return *m_SharedData; }

private:
    SharedLightmapSettingsData* m_SharedData;
};

// The active scene's settings; the first aborts when slot 25 is empty.
LightmapSettings& GetLightmapSettings();
LightmapSettings* GetLightmapSettingsPtr();
