// The audio kit layer's mixer against a plain float loop that resamples,
// weights and sums the same voices into the same block (side by side in one
// run), with a memcpy of the block for scale; and the audio manager's
// master clock unit on a stereo block against a memcpy of that block.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioKitServices.h"

namespace
{
    const unsigned int kBlock = 1024;
    const int kRate = 48000;

    struct MixScene
    {
        explicit MixScene(int voices)
        {
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            FMOD_System_Create(&system);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            system->setDSPBufferSize(kBlock, 4);
            system->setSoftwareChannels(voices);
            system->init(voices, 0, nullptr);
            source.resize(kRate);
            for (int i = 0; i < kRate; i++)
                source[static_cast<size_t>(i)] = static_cast<float>(0.1 * std::sin(i * 0.05));
            FMOD_CREATESOUNDEXINFO info = {};
            info.cbsize = 136;
            info.length = static_cast<unsigned int>(source.size() * sizeof(float));
            info.numchannels = 1;
            info.defaultfrequency = kRate;
            info.format = FMOD_SOUND_FORMAT_PCMFLOAT;
            system->createSound(reinterpret_cast<const char*>(source.data()), FMOD_OPENMEMORY | FMOD_OPENRAW | FMOD_LOOP_NORMAL, &info, &sound);
            FMOD::ChannelGroup* groups[4];
            for (int g = 0; g < 4; g++)
                system->createChannelGroup("group", &groups[g]);
            FMOD::DSP* filter = nullptr;
            system->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &filter);
            groups[0]->addDSP(filter, nullptr);
            system->createDSPByType(FMOD_DSP_TYPE_HIGHPASS, &filter);
            groups[1]->addDSP(filter, nullptr);
            filter->setParameter(0, 100.0f);
            for (int v = 0; v < voices; v++)
            {
                FMOD::Channel* channel = nullptr;
                system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
                const float pitch = 0.9f + 0.2f * static_cast<float>(v) / static_cast<float>(voices);
                channel->setFrequency(kRate * pitch);
                channel->setVolume(0.5f);
                channel->setPan(-1.0f + 2.0f * static_cast<float>(v) / static_cast<float>(voices));
                channel->setChannelGroup(groups[v % 4]);
                channel->setPaused(false);
            }
        }
        ~MixScene() { system->release(); }
        FMOD::System* system = nullptr;
        FMOD::Sound* sound = nullptr;
        std::vector<float> source;
    };

    void BM_LayerMix(benchmark::State& state)
    {
        MixScene scene(static_cast<int>(state.range(0)));
        for (auto _ : state)
            AudioKitLayer::RenderBlocks(scene.system, 1, nullptr);
        state.SetItemsProcessed(state.iterations() * kBlock);
    }
    BENCHMARK(BM_LayerMix)->Arg(32)->Arg(256);

    // The same work without the graph: linear resampling, constant-power
    // weights and a stereo sum.
    void BM_PlainLoopMix(benchmark::State& state)
    {
        const int voices = static_cast<int>(state.range(0));
        std::vector<float> source(kRate);
        for (int i = 0; i < kRate; i++)
            source[static_cast<size_t>(i)] = static_cast<float>(0.1 * std::sin(i * 0.05));
        std::vector<double> positions(static_cast<size_t>(voices), 0.0);
        std::vector<float> left(static_cast<size_t>(voices)), right(static_cast<size_t>(voices)), steps(static_cast<size_t>(voices));
        for (int v = 0; v < voices; v++)
        {
            const double t = (2.0 * v / voices) * 3.14159265358979 / 4.0;
            left[static_cast<size_t>(v)] = static_cast<float>(0.5 * std::cos(t));
            right[static_cast<size_t>(v)] = static_cast<float>(0.5 * std::sin(t));
            steps[static_cast<size_t>(v)] = 0.9f + 0.2f * static_cast<float>(v) / static_cast<float>(voices);
        }
        std::vector<float> block(kBlock * 2);
        for (auto _ : state)
        {
            std::fill(block.begin(), block.end(), 0.0f);
            for (int v = 0; v < voices; v++)
            {
                double p = positions[static_cast<size_t>(v)];
                for (unsigned int f = 0; f < kBlock; f++)
                {
                    const size_t i = static_cast<size_t>(p);
                    const float t = static_cast<float>(p - static_cast<double>(i));
                    const float a = source[i], b = source[(i + 1) % source.size()];
                    const float s = a + (b - a) * t;
                    block[f * 2] += s * left[static_cast<size_t>(v)];
                    block[f * 2 + 1] += s * right[static_cast<size_t>(v)];
                    p += steps[static_cast<size_t>(v)];
                    if (p >= static_cast<double>(source.size()))
                        p -= static_cast<double>(source.size());
                }
                positions[static_cast<size_t>(v)] = p;
            }
            benchmark::DoNotOptimize(block.data());
        }
        state.SetItemsProcessed(state.iterations() * kBlock);
    }
    BENCHMARK(BM_PlainLoopMix)->Arg(32)->Arg(256);

    void BM_MemcpyBlock(benchmark::State& state)
    {
        std::vector<float> from(kBlock * 2, 0.5f), to(kBlock * 2);
        for (auto _ : state)
        {
            memcpy(to.data(), from.data(), to.size() * sizeof(float));
            benchmark::DoNotOptimize(to.data());
        }
    }
    BENCHMARK(BM_MemcpyBlock);
}

namespace
{
    // The master unit passes the block through and counts its frames.
    void BM_MasterDSPCallback(benchmark::State& state)
    {
        std::vector<float> in(kBlock * 2, 0.25f), out(kBlock * 2);
        for (auto _ : state)
        {
            AudioMasterDSPProcessCallback(nullptr, in.data(), out.data(), kBlock, 2, 2);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MasterDSPCallback);

    void BM_MasterDSPMemcpy(benchmark::State& state)
    {
        std::vector<float> in(kBlock * 2, 0.25f), out(kBlock * 2);
        for (auto _ : state)
        {
            memcpy(out.data(), in.data(), in.size() * sizeof(float));
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MasterDSPMemcpy);
}
