// The audio kit layer's readers of sound data: the input is handed to
// createSound as a memory block with each suggested type (and none), as a
// sample and as a stream, and every sound and sub-sound made from it is
// played to its end on the pull output, so each decoder reads all it accepts.
// The first byte picks the raw format's channel count and sample format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"

namespace
{
    FMOD::System* System()
    {
        static FMOD::System* s_System = nullptr;
        if (s_System == nullptr)
        {
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            FMOD_System_Create(&s_System);
            s_System->setDSPBufferSize(4096, 2);
            s_System->init(8, 0, nullptr);
        }
        return s_System;
    }

    void PlayToEnd(FMOD::System* system, FMOD::Sound* sound)
    {
        FMOD::Channel* channel = nullptr;
        if (system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) != FMOD_OK)
            return;
        // Fast, so long inputs stay cheap: 8 source frames per output frame.
        float frequency = 0.0f;
        sound->getDefaults(&frequency, nullptr, nullptr, nullptr);
        channel->setFrequency(frequency * 8.0f);
        bool playing = true;
        for (int block = 0; block < 64 && playing; block++)
        {
            AudioKitLayer::RenderBlocks(system, 1, nullptr);
            channel->isPlaying(&playing);
        }
        if (playing)
            channel->stop();
        system->update();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    FMOD::System* system = System();
    static const FMOD_SOUND_TYPE kTypes[] = {FMOD_SOUND_TYPE_UNKNOWN, FMOD_SOUND_TYPE_FSB, FMOD_SOUND_TYPE_WAV, FMOD_SOUND_TYPE_OGGVORBIS,
                                             FMOD_SOUND_TYPE_MPEG, FMOD_SOUND_TYPE_RAW};
    static const FMOD_SOUND_FORMAT kFormats[] = {FMOD_SOUND_FORMAT_PCM8, FMOD_SOUND_FORMAT_PCM16, FMOD_SOUND_FORMAT_PCM24,
                                                 FMOD_SOUND_FORMAT_PCMFLOAT};
    for (FMOD_SOUND_TYPE type : kTypes)
        for (FMOD_MODE mode : {static_cast<FMOD_MODE>(FMOD_CREATESAMPLE), static_cast<FMOD_MODE>(FMOD_CREATESTREAM)})
        {
            FMOD_CREATESOUNDEXINFO info;
            memset(&info, 0, sizeof(info));
            info.cbsize = 136;
            info.length = static_cast<unsigned int>(size);
            info.suggestedsoundtype = type;
            info.numchannels = 1 + (data[0] & 7);
            info.format = kFormats[(data[0] >> 3) & 3];
            info.defaultfrequency = 8000 + 1000 * (data[0] >> 5);
            const FMOD_MODE open = FMOD_OPENMEMORY | mode | (type == FMOD_SOUND_TYPE_RAW ? FMOD_OPENRAW : 0);
            FMOD::Sound* sound = nullptr;
            if (system->createSound(reinterpret_cast<const char*>(data), open, &info, &sound) != FMOD_OK)
                continue;
            int subSounds = 0;
            sound->getNumSubSounds(&subSounds);
            if (subSounds == 0)
                PlayToEnd(system, sound);
            for (int i = 0; i < subSounds; i++)
            {
                FMOD::Sound* sub = nullptr;
                if (sound->getSubSound(i, &sub) == FMOD_OK)
                    PlayToEnd(system, sub);
            }
            unsigned int length = 0;
            sound->getLength(&length, FMOD_TIMEUNIT_MS);
            sound->release();
        }
    return 0;
}
