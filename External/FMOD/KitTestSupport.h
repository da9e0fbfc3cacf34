#pragma once
// Test helpers of the audio kit layer: a system on the pull output (or the
// recording fake), and sounds made from float samples in memory.
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace KitTest
{
    const double kPi = 3.14159265358979323846;

    // The system's mixer clock in frames.
    inline uint64_t DSPClock(FMOD::System* system)
    {
        unsigned int hi = 0, lo = 0;
        system->getDSPClock(&hi, &lo);
        return (static_cast<uint64_t>(hi) << 32) | lo;
    }

    // A system made by the given back-end on the pull output, initialised;
    // released (and the next-system choice restored) at the end.
    struct PullSystem
    {
        explicit PullSystem(unsigned int blockLength = 1024, int realVoices = 32, int virtualVoices = 64,
                            AudioKitLayer::Backend backend = AudioKitLayer::Backend::Real, bool initialise = true)
        {
            AudioKitLayer::SetNextSystem(backend, AudioKitLayer::OutputOverride::Pull);
            EXPECT_EQ(FMOD_System_Create(&system), FMOD_OK);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            EXPECT_EQ(system->setDSPBufferSize(blockLength, 4), FMOD_OK);
            EXPECT_EQ(system->setSoftwareChannels(realVoices), FMOD_OK);
            if (initialise)
            {
                EXPECT_EQ(system->init(virtualVoices, 0, nullptr), FMOD_OK);
            }
            system->getDSPBufferSize(&block, nullptr);
        }
        ~PullSystem()
        {
            if (system != nullptr)
                system->release();
        }
        std::vector<float> Render(unsigned int blocks)
        {
            std::vector<float> out;
            EXPECT_EQ(AudioKitLayer::RenderBlocks(system, blocks, &out), FMOD_OK);
            return out;
        }
        uint64_t Clock() { return DSPClock(system); }
        FMOD::System* system = nullptr;
        unsigned int block = 0;
    };

    // A creation record of `length` bytes, with a raw or user sound's shape
    // where one is given; every other field zero.
    inline FMOD_CREATESOUNDEXINFO SoundInfo(size_t length, int channels = 0, int rate = 0, FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE)
    {
        FMOD_CREATESOUNDEXINFO info;
        memset(&info, 0, sizeof(info));
        info.cbsize = 136;
        info.length = static_cast<unsigned int>(length);
        info.numchannels = channels;
        info.defaultfrequency = rate;
        info.format = format;
        return info;
    }

    // A raw float sound over the given interleaved samples (copied).
    inline FMOD::Sound* FloatSound(FMOD::System* system, const std::vector<float>& samples, int channels = 1, int rate = 48000,
                                   FMOD_MODE extra = FMOD_LOOP_OFF)
    {
        FMOD_CREATESOUNDEXINFO info = SoundInfo(samples.size() * sizeof(float), channels, rate, FMOD_SOUND_FORMAT_PCMFLOAT);
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(system->createSound(reinterpret_cast<const char*>(samples.data()), FMOD_OPENMEMORY | FMOD_OPENRAW | FMOD_SOFTWARE | extra,
                                      &info, &sound),
                  FMOD_OK);
        return sound;
    }

    inline std::vector<float> Sine(size_t frames, double period, float amplitude = 0.8f)
    {
        std::vector<float> s(frames);
        for (size_t i = 0; i < frames; i++)
            s[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * static_cast<double>(i) / period));
        return s;
    }

    inline FMOD::Channel* Play(FMOD::System* system, FMOD::Sound* sound, bool paused = false)
    {
        FMOD::Channel* channel = nullptr;
        EXPECT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, paused, &channel), FMOD_OK);
        return channel;
    }

    // Little-endian writers for hand-made fixtures.
    inline void Put(std::vector<uint8_t>& b, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; i++)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    inline void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
}
