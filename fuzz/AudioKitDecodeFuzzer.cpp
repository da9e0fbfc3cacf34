// The audio kit layer's readers of sound data: the input is handed to
// createSound as a memory block with each suggested type (and none), as a
// sample and as a stream, and every sound and sub-sound made from it is
// played to its end on the pull output, so each decoder reads all it accepts.
// The same bytes also come as a stream through the caller's file callbacks,
// arriving in two steps (the second byte picks where the first ends), as a
// download does. The first byte picks the raw format's channel count and
// sample format.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"
#include "fuzz/FuzzAudioKit.h"

namespace
{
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

namespace
{
    // The input as a file whose bytes arrive in steps.
    struct Arriving
    {
        const uint8_t* data;
        size_t size;
        std::atomic<size_t> arrived;
        size_t at;
        static FMOD_RESULT Open(const char* name, int, unsigned int* fileSize, void** handle, void** userData)
        {
            Arriving* file = reinterpret_cast<Arriving*>(const_cast<char*>(name));
            *fileSize = static_cast<unsigned int>(file->size);
            *handle = file;
            *userData = file;
            return FMOD_OK;
        }
        static FMOD_RESULT Close(void*, void*) { return FMOD_OK; }
        static FMOD_RESULT Read(void*, void* buffer, unsigned int size, unsigned int* read, void* userData)
        {
            Arriving* file = static_cast<Arriving*>(userData);
            const size_t arrived = file->arrived;
            const size_t n = std::min<size_t>(size, arrived > file->at ? arrived - file->at : 0);
            memcpy(buffer, file->data + file->at, n);
            file->at += n;
            *read = static_cast<unsigned int>(n);
            return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
        }
        static FMOD_RESULT Seek(void*, unsigned int position, void* userData)
        {
            Arriving* file = static_cast<Arriving*>(userData);
            if (position > file->arrived)
                return FMOD_ERR_FILE_COULDNOTSEEK;
            file->at = position;
            return FMOD_OK;
        }
    };

    void StreamWhileArriving(FMOD::System* system, const uint8_t* data, size_t size, FMOD_MODE extra, const FMOD_CREATESOUNDEXINFO& shape)
    {
        Arriving file;
        file.data = data;
        file.size = size;
        file.arrived = std::max<size_t>(1, size * data[1] / 255);
        file.at = 0;
        FMOD_CREATESOUNDEXINFO info = shape;
        info.length = 0;
        info.useropen = &Arriving::Open;
        info.userclose = &Arriving::Close;
        info.userread = &Arriving::Read;
        info.userseek = &Arriving::Seek;
        FMOD::Sound* sound = nullptr;
        if (system->createSound(reinterpret_cast<const char*>(&file), FMOD_CREATESTREAM | extra, &info, &sound) != FMOD_OK)
            return;
        FMOD::Channel* channel = nullptr;
        if (system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) == FMOD_OK)
            AudioKitLayer::RenderBlocks(system, 2, nullptr);
        file.arrived = size;
        PlayToEnd(system, sound);
        sound->getOpenState(nullptr, nullptr, nullptr, nullptr);
        sound->release();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    FMOD::System* system = FuzzAudioKitPullSystem();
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
    FMOD_CREATESOUNDEXINFO shape;
    memset(&shape, 0, sizeof(shape));
    shape.cbsize = 136;
    shape.numchannels = 1 + (data[0] & 7);
    shape.format = kFormats[(data[0] >> 3) & 3];
    shape.defaultfrequency = 8000 + 1000 * (data[0] >> 5);
    StreamWhileArriving(system, data, size, 0, shape);
    StreamWhileArriving(system, data, size, FMOD_OPENRAW, shape);
    return 0;
}
