#pragma once
// For the audio tests: an audio manager in slot 3 whose kit system the
// chosen back-end makes on the pull output (no sound card, no thread; the
// clock moves only by rendered blocks). Started as loading starts it when
// asked; removed, and the kit's next-system choice restored, at the end.
#include <gtest/gtest.h>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/EngineTestSupport.h"

class AudioManagerOnPullKit
{
public:
    void Install(AudioKitLayer::Backend backend, bool start)
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        AudioKitLayer::SetNextSystem(backend, AudioKitLayer::OutputOverride::Pull);
        manager = InstallManager<AudioManager>(ManagerContext::kAudioManager);
        if (start)
        {
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            ASSERT_NE(manager->GetFMODSystem(), nullptr);
        }
    }
    void Remove()
    {
        RemoveManager(ManagerContext::kAudioManager);
        manager = nullptr;
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
    }

    AudioManager* manager = nullptr;
};
