#pragma once
// For tests, benchmarks and fuzz targets that drive the audio manager
// without the engine's start-up: a manager made as loading makes it, in its
// manager-context slot, whose kit system (from the chosen back-end) renders
// on the pull output (no device, no thread; the clock moves by the blocks
// rendered). With disabled the project settings disable audio and no kit is
// made; without start the manager has not started its kit. The next
// system's choice is put back to the default afterwards.
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

inline AudioManager* ProduceAudioManagerOnPullKit(AudioKitLayer::Backend backend = AudioKitLayer::Backend::Real, bool disabled = false,
                                                  bool start = true)
{
    AudioKitLayer::SetNextSystem(backend, AudioKitLayer::OutputOverride::Pull);
    AudioManager* audio = static_cast<AudioManager*>(Object::Produce(AudioManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kAudioManager, audio);
    audio->m_DisableAudio = disabled;
    if (start)
        audio->AwakeFromLoad(kDefaultAwakeFromLoad);
    AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
    return audio;
}

// Takes the manager out of its slot and destroys it.
inline void DestroyAudioManagerOnPullKit(AudioManager* audio)
{
    SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
    DestroySingleObject(audio);
}
