// The audio kit's sub-sound bank: the input is opened from memory as a bank
// (decoded at creation, as a stream and as a compressed sample); every
// sub-sound it makes answers its length, and the first few play a block, so
// the table reader, the shared decode budget of its sub-sounds and each
// sub-sound's decoder all see the bytes. A bank's entries may name the same
// bytes: what the sub-sounds of one bank decode to is bounded together.
#include <cstddef>
#include <cstdint>
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"
#include "fuzz/FuzzAudioKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (4u << 20))
        return 0;
    FMOD::System* system = FuzzAudioKitPullSystem();
    for (FMOD_MODE mode : {static_cast<FMOD_MODE>(FMOD_CREATESAMPLE), static_cast<FMOD_MODE>(FMOD_CREATESTREAM),
                            static_cast<FMOD_MODE>(FMOD_CREATECOMPRESSEDSAMPLE)})
    {
        FMOD_CREATESOUNDEXINFO info = {};
        info.cbsize = 136;
        info.length = static_cast<unsigned int>(size);
        info.suggestedsoundtype = FMOD_SOUND_TYPE_FSB;
        FMOD::Sound* sound = nullptr;
        if (system->createSound(reinterpret_cast<const char*>(data), FMOD_OPENMEMORY | mode, &info, &sound) != FMOD_OK)
            continue;
        int count = 0;
        sound->getNumSubSounds(&count);
        for (int i = 0; i < count; i++)
        {
            FMOD::Sound* sub = nullptr;
            if (sound->getSubSound(i, &sub) != FMOD_OK)
                continue;
            unsigned int length = 0;
            sub->getLength(&length, FMOD_TIMEUNIT_PCM);
            FMOD::Channel* channel = nullptr;
            if (i < 4 && system->playSound(FMOD_CHANNEL_FREE, sub, false, &channel) == FMOD_OK)
            {
                AudioKitLayer::RenderBlocks(system, 1, nullptr);
                channel->stop();
            }
        }
        system->update();
        sound->release();
    }
    return 0;
}
