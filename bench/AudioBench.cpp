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
                    const float a = source[i], b = source[i + 1 < source.size() ? i + 1 : 0];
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

// 100 sources with three channels each (the main channel and two one-shots)
// updated as a frame updates them (AudioSource::Update: position, velocity,
// pan, spread, reverb send, Doppler pitch and volume per channel), with
// one-key distance curves and with four-key curves, beside a plain loop
// making the same 300 set3DAttributes and setVolume calls on the same kit
// channels. The kit runs on its pull output (no thread), the same for both.
#include <memory>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    const int kSources = 100;

    struct SourceScene
    {
        AudioManager* manager = nullptr;
        AudioClip* clip = nullptr;
        std::vector<GameObject*> objects;
        std::vector<AudioSource*> sources;
        std::vector<FMOD::Channel*> channels;

        explicit SourceScene(bool fourKeyCurves)
        {
            static const bool started = (RuntimeInitialize(), InitializeEngineNoGraphics());
            (void)started;
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            manager = static_cast<AudioManager*>(Object::Produce(AudioManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kAudioManager, manager);
            manager->m_RealVoiceCount = 255;
            manager->m_VirtualVoiceCount = 512;
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            // One second of a quiet tone, as a float sound made over memory.
            tone.resize(48000);
            for (size_t i = 0; i < tone.size(); i++)
                tone[i] = static_cast<float>(0.1 * std::sin(static_cast<double>(i) * 0.05));
            FMOD_CREATESOUNDEXINFO info = {};
            info.cbsize = 136;
            info.length = static_cast<unsigned int>(tone.size() * sizeof(float));
            info.numchannels = 1;
            info.defaultfrequency = 48000;
            info.format = FMOD_SOUND_FORMAT_PCMFLOAT;
            clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            SoundHandle handle;
            manager->GetSoundManager()->CreateSoundInternal(reinterpret_cast<const char*>(tone.data()),
                                                            FMOD_OPENMEMORY | FMOD_OPENRAW | FMOD_LOOP_NORMAL | FMOD_3D | FMOD_SOFTWARE, &info,
                                                            handle, 0, clip);
            clip->SetSoundHandle(handle);
            SetIsWorldPlaying(false);
            GameObject& ears = CreateGameObject("Ears", "Transform", "AudioListener", nullptr);
            objects.push_back(&ears);
            AnimationCurve curve;
            AnimationCurve::Keyframe keys[4] = {AnimationCurve::Keyframe(0.0f, 1.0f), AnimationCurve::Keyframe(0.3f, 0.6f),
                                                AnimationCurve::Keyframe(0.6f, 0.3f), AnimationCurve::Keyframe(1.0f, 0.1f)};
            curve.Assign(keys, keys + 4);
            for (int s = 0; s < kSources; s++)
            {
                GameObject& gameObject = CreateGameObject("Source", "Transform", "AudioSource", nullptr);
                objects.push_back(&gameObject);
                gameObject.GetComponentTransform().SetPosition(Vector3f(static_cast<float>(s % 10), 0.0f, static_cast<float>(s / 10) + 1.0f));
                AudioSource* source = gameObject.QueryComponent<AudioSource>();
                source->SetVelocityUpdateMode(2);
                if (fourKeyCurves)
                {
                    source->SetCustomSpatialBlendCurve(curve);
                    source->SetCustomSpreadCurve(curve);
                    source->SetCustomReverbZoneMixCurve(curve);
                    source->SetCustomRolloffCurve(curve);
                    source->SetRolloffMode(kRolloffCustom);
                }
                // The main channel and two one-shots on the shared sound.
                source->PlayOneShot(*clip, 1.0f);
                source->PlayOneShot(*clip, 0.5f);
                source->PlayOneShot(*clip, 0.25f);
                sources.push_back(source);
                for (size_t c = 0; c < source->GetOneShotCount(); c++)
                    channels.push_back(source->GetOneShotChannel(c)->GetFMODChannel());
            }
            manager->Update();
        }
        ~SourceScene()
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            DestroySingleObject(clip);
            SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
            DestroySingleObject(manager);
        }
        std::vector<float> tone;
    };

    void BM_AudioSourceUpdate(benchmark::State& state)
    {
        SourceScene scene(state.range(0) == 4);
        if (scene.channels.size() != static_cast<size_t>(3 * kSources))
        {
            state.SkipWithError("the sources did not get their three channels each");
            return;
        }
        for (auto _ : state)
            for (AudioSource* source : scene.sources)
                source->Update();
        state.SetItemsProcessed(state.iterations() * 3 * kSources);
    }
    BENCHMARK(BM_AudioSourceUpdate)->Arg(1)->Arg(4);

    void BM_PlainChannelCalls(benchmark::State& state)
    {
        SourceScene scene(false);
        if (scene.channels.size() != static_cast<size_t>(3 * kSources))
        {
            state.SkipWithError("the sources did not get their three channels each");
            return;
        }
        std::vector<FMOD_VECTOR> positions(scene.channels.size());
        for (size_t i = 0; i < positions.size(); i++)
            positions[i] = FMOD_VECTOR{static_cast<float>(i % 10), 0.0f, static_cast<float>(i / 30) + 1.0f};
        const FMOD_VECTOR velocity = {0.0f, 0.0f, 0.0f};
        for (auto _ : state)
            for (size_t i = 0; i < scene.channels.size(); i++)
            {
                scene.channels[i]->set3DAttributes(&positions[i], &velocity);
                scene.channels[i]->setVolume(0.5f);
            }
        state.SetItemsProcessed(state.iterations() * 3 * kSources);
    }
    BENCHMARK(BM_PlainChannelCalls);
}

// The mixer's units on a stereo block of 1024 frames, each beside the plain
// loop that does the least the unit must: the fader at gain 1 against memcpy,
// the fader ramping against a plain gain loop (meters on and off), the send,
// the receive and the duck unit against a plain multiply-add loop; and
// 10^6 decibel conversions by the fast power against powf (the maximum
// relative error is reported as a counter).
#include "Runtime/Audio/AudioMixerFastMath.h"
#include "Runtime/Audio/AudioMixerUnits.h"

namespace
{
    using namespace audio::mixer;

    std::vector<float> MixerBlock()
    {
        std::vector<float> block(kBlock * 2);
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.01));
        return block;
    }

    // range(0): 0 gain 1, 1 ramping; range(1): meters on.
    void BM_MixerFader(benchmark::State& state)
    {
        ChannelGroupData data;
        InitializeChannelGroupData(data, kRate);
        data.flags = kFaderApplyGain | (state.range(1) != 0 ? kFaderKeepMeters : 0);
        MixerUnitState unit;
        unit.effectData = &data;
        std::vector<float> in = MixerBlock(), out(in.size());
        bool up = false;
        for (auto _ : state)
        {
            // Ramping: the target moves every block, so every block ramps.
            data.targetGain = state.range(0) == 0 ? 1.0f : ((up = !up) ? 0.8f : 0.4f);
            AudioMixerFaderProcessCallback(&unit, in.data(), out.data(), kBlock, 2, 2);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerFader)->Args({0, 0})->Args({1, 0})->Args({1, 1});

    void BM_MixerFaderMemcpy(benchmark::State& state)
    {
        std::vector<float> in = MixerBlock(), out(in.size());
        for (auto _ : state)
        {
            memcpy(out.data(), in.data(), in.size() * sizeof(float));
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerFaderMemcpy);

    void BM_MixerPlainGainLoop(benchmark::State& state)
    {
        std::vector<float> in = MixerBlock(), out(in.size());
        float current = 0.4f;
        bool up = false;
        for (auto _ : state)
        {
            const float target = (up = !up) ? 0.8f : 0.4f;
            const float step = (target - current) / kBlock;
            for (unsigned int i = 0; i < kBlock; i++)
            {
                const float gain = current + static_cast<float>(i) * step;
                out[2 * i] = in[2 * i] * gain;
                out[2 * i + 1] = in[2 * i + 1] * gain;
            }
            current = target;
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerPlainGainLoop);

    // range(0): 0 send, 1 receive, 2 duck volume.
    void BM_MixerSideChainUnit(benchmark::State& state)
    {
        std::vector<float> in = MixerBlock(), out(in.size()), slice = MixerBlock();
        EffectRecord record;
        record.wetLevel = 0.5f;
        record.currentSendLevel = 0.5f;
        DuckState duck{};
        for (int i = 0; i < kDuckParameterCount; i++)
            duck.parameters[i] = kDuckVolumeParameters[i].defaultValue;
        MixerUnitState unit;
        unit.effectData = state.range(0) == 2 ? static_cast<void*>(&duck) : static_cast<void*>(&record);
        unit.sideChain = slice.data();
        unit.sideChainLength = static_cast<uint32_t>(slice.size());
        unit.sampleRate = kRate;
        for (auto _ : state)
        {
            if (state.range(0) == 0)
                AudioMixerSendProcessCallback(&unit, in.data(), out.data(), kBlock, 2, 2);
            else if (state.range(0) == 1)
                AudioMixerReceiveProcessCallback(&unit, in.data(), out.data(), kBlock, 2, 2);
            else
                AudioMixerDuckingProcessCallback(&unit, in.data(), out.data(), kBlock, 2, 2);
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(slice.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerSideChainUnit)->Arg(0)->Arg(1)->Arg(2);

    void BM_MixerPlainMultiplyAdd(benchmark::State& state)
    {
        std::vector<float> in = MixerBlock(), out(in.size()), slice = MixerBlock();
        for (auto _ : state)
        {
            for (size_t k = 0; k < in.size(); k++)
            {
                out[k] = in[k];
                slice[k] += in[k] * 0.5f;
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(slice.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerPlainMultiplyAdd);

    const int kConversions = 1000000;

    std::vector<float> Decibels()
    {
        std::vector<float> db(kConversions);
        for (int i = 0; i < kConversions; i++)
            db[static_cast<size_t>(i)] = -80.0f + 120.0f * static_cast<float>(i) / kConversions;
        return db;
    }

    void BM_MixerFastPower(benchmark::State& state)
    {
        const std::vector<float> db = Decibels();
        double worst = 0.0;
        for (int i = 0; i < kConversions; i += 97)
        {
            const double exact = std::pow(10.0, db[static_cast<size_t>(i)] / 20.0);
            worst = std::fmax(worst, std::fabs(FastPow(10.0f, db[static_cast<size_t>(i)] * 0.05f) / exact - 1.0));
        }
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (float d : db)
                sum += FastPow(10.0f, d * 0.05f);
            benchmark::DoNotOptimize(sum);
        }
        state.counters["max_relative_error"] = worst;
    }
    BENCHMARK(BM_MixerFastPower);

    void BM_MixerPowf(benchmark::State& state)
    {
        const std::vector<float> db = Decibels();
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (float d : db)
                sum += powf(10.0f, d * 0.05f);
            benchmark::DoNotOptimize(sum);
        }
    }
    BENCHMARK(BM_MixerPowf);
}
