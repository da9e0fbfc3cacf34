// A stored audio manager read through the streamed or the safe reader
// (against its class's own type tree), then started as loading starts it,
// on the audio kit's recording fake. The first byte picks the reader (bit
// 0: safe) and the byte order (bit 1); the rest is the object's bytes.
// Nothing may read or write outside them; whatever the stored settings,
// the consistency pass leaves them in range and the kit starts or stays off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool safe = (data[0] & 1) != 0;
    const bool swap = (data[0] & 2) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    AudioManager* manager = NewFuzzObject<AudioManager>();
    FuzzReadObject(*manager, bytes, FuzzObjectTree<AudioManager>(), safe, swap);
    manager->CheckConsistency();
    if (!(manager->m_Volume >= 0.0f && manager->m_Volume <= 1.0f) || manager->m_DefaultSpeakerMode < 1 ||
        manager->m_DefaultSpeakerMode > 7 || manager->m_VirtualVoiceCount < 1 || manager->m_VirtualVoiceCount > 4095 ||
        manager->m_RealVoiceCount < 1 || manager->m_RealVoiceCount > 255)
        abort();
    AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Recording, AudioKitLayer::OutputOverride::Pull);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
    if (manager->IsAudioDisabled() != (manager->GetFMODSystem() == nullptr))
        abort();
    (void)manager->GetConfiguration();
    manager->MainThreadCleanup();
    DestroySingleObject(manager);
    return 0;
}
