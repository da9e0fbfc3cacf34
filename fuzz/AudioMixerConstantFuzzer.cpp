// A stored audio mixer (its settings and compiled constant) read through the
// streamed or the safe reader (against the class's own type tree), in either
// byte order. The first byte picks the reader (bit 0: safe) and the byte
// order (bit 1); the rest is the object's bytes. A constant the mixer
// accepts must then be usable: its runtime is made on a kit system of our
// own (pull output), routed to the kit's master, updated once and one block
// is mixed through its units. Nothing may read or write outside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerRuntime.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    FMOD::System* KitSystem()
    {
        static FMOD::System* s_System = nullptr;
        if (s_System == nullptr)
        {
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            if (FMOD_System_Create(&s_System) != FMOD_OK || s_System->init(32, 0, nullptr) != FMOD_OK)
                abort();
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
        }
        return s_System;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    if (size < 1)
        return 0;
    const bool safe = (data[0] & 1) != 0;
    const bool swap = (data[0] & 2) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    AudioMixer* mixer = NewFuzzObject<AudioMixer>();
    FuzzReadObject(*mixer, bytes, FuzzObjectTree<AudioMixer>(), safe, swap);
    if (const audio::mixer::AudioMixerConstant* constant = mixer->GetMixerConstant())
    {
        FMOD::System* system = KitSystem();
        anivora::memory::AnivoraAllocator allocator(kMemAudio);
        audio::mixer::AudioMixerMemory* memory = audio::mixer::CreateAudioMixerMemory(*constant, system, allocator, 0, true);
        if (memory == nullptr)
            abort();  // an accepted constant always gets its runtime
        FMOD::ChannelGroup* master = nullptr;
        system->getMasterChannelGroup(&master);
        audio::mixer::AssignOutputGroup(*constant, *memory, master);
        audio::mixer::SetSuspended(*memory, false);
        audio::mixer::UpdateAudioMixerMemory(*constant, *memory, 0.25f, system, 1e-8f);
        AudioKitLayer::RenderBlocks(system, 1, nullptr);
        audio::mixer::DestroyAudioMixerMemory(memory, *constant, system, allocator);
    }
    DestroySingleObject(mixer);
    return 0;
}
