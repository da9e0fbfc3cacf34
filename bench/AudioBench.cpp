// The audio kit layer's mixer against a plain float loop that resamples,
// weights and sums the same voices into the same block (side by side in one
// run), with a memcpy of the block for scale; and the audio manager's
// master clock unit on a stereo block, on its own and through the native
// effect bridge the kit calls, against a memcpy of that block; and the audio
// script API against raw calls (at the end).
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioPullKitSupport.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/ManagedBenchRuntime.h"
#include "bench/BlockCopyBaseline.h"

namespace
{
    // At 48000 frames a second a block of 1024 lasts about 21.3 ms. The stereo buffers hold kBlock
    // * 2 interleaved floats, left at 2 * f and right at 2 * f + 1, while the callbacks take the
    // length in frames.
    const unsigned int kBlock = 1024;
    // Serves both as the sample rate and as the length of the generated mono sources, which makes
    // those sources one second long.
    const int kRate = 48000;

    // A kit system with a given number of looping voices over one shared sound, spread over four
    // channel groups, two of which carry a filter. Pitch, volume and pan follow the same formulas
    // as BM_PlainLoopMix, so a change to one of them belongs in both places.
    struct MixScene
    {
        explicit MixScene(int voices)
        {
            // The backend and output chosen here are read when the next system is made, so the
            // call must come before FMOD_System_Create. The output override is put back to None
            // straight after, so that a system made later does not inherit the pull output.
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            FMOD_System_Create(&system);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            // The kit takes its buffer size and software channel count before init, so these two
            // calls cannot move below it. One buffer is kBlock frames, which is what lets one
            // rendered block count as kBlock items.
            system->setDSPBufferSize(kBlock, 4);
            system->setSoftwareChannels(voices);
            system->init(voices, 0, nullptr);
            source.resize(kRate);
            // The step of 0.05 radians a sample gives a tone of about 382 Hz at 48 kHz. The level
            // of 0.1 is low because many voices are summed.
            for (int i = 0; i < kRate; i++)
                source[static_cast<size_t>(i)] = static_cast<float>(0.1 * std::sin(i * 0.05));
            // The samples are opened as raw memory, which has no header to read, so the length in
            // bytes, channel count, rate and sample format must all be given here.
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
            // The same pointer is used for both filters in turn. By the time setParameter runs it
            // points at the highpass unit, so the 100 is that unit's parameter 0 and the lowpass
            // keeps its defaults. Groups 2 and 3 have no filter.
            system->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &filter);
            groups[0]->addDSP(filter, nullptr);
            system->createDSPByType(FMOD_DSP_TYPE_HIGHPASS, &filter);
            groups[1]->addDSP(filter, nullptr);
            filter->setParameter(0, 100.0f);
            for (int v = 0; v < voices; v++)
            {
                FMOD::Channel* channel = nullptr;
                // The voice starts paused, so that its frequency, volume, pan and group are all in
                // place before setPaused(false) lets the mixer take it up.
                system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
                // Pitches run from 0.9 up to just under 1.1, so nearly all voices need real
                // resampling. With 32 voices, voice 0 plays at 43200 Hz and voice 16 at 48000 Hz.
                const float pitch = 0.9f + 0.2f * static_cast<float>(v) / static_cast<float>(voices);
                channel->setFrequency(kRate * pitch);
                channel->setVolume(0.5f);
                // Pan goes from -1 towards 1 without reaching it: with 32 voices, voice 16 sits at
                // 0 and voice 31 at 0.9375.
                channel->setPan(-1.0f + 2.0f * static_cast<float>(v) / static_cast<float>(voices));
                channel->setChannelGroup(groups[v % 4]);
                channel->setPaused(false);
            }
        }
        // The system is released in the destructor's body, before the members are destroyed, so
        // the sample memory in source is still there while the kit shuts down.
        ~MixScene() { system->release(); }
        FMOD::System* system = nullptr;
        FMOD::Sound* sound = nullptr;
        std::vector<float> source;
    };

    void BM_LayerMix(benchmark::State& state)
    {
        MixScene scene(static_cast<int>(state.range(0)));
        // The pull output has no thread of its own, so the mixing happens inside this call and is
        // what the loop times. range(0) is the voice count.
        for (auto _ : state)
            AudioKitLayer::RenderBlocks(scene.system, 1, nullptr);
        // Items are output frames, not voices, so the rate reads as frames a second and can be set
        // beside BM_PlainLoopMix at the same voice count.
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
        // Read positions are kept as doubles between iterations, so each voice goes on from where
        // the last block left it, fraction included.
        std::vector<double> positions(static_cast<size_t>(voices), 0.0);
        std::vector<float> left(static_cast<size_t>(voices)), right(static_cast<size_t>(voices)), steps(static_cast<size_t>(voices));
        for (int v = 0; v < voices; v++)
        {
            // The angle goes from 0 to just under a quarter turn as v grows, and cosine and sine
            // of it keep left² + right² constant. For voice 16 of 32 it is pi / 4, so both weights
            // are 0.5 * 0.7071, about 0.354.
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
                // The position is worked on in a local and written back after the block, which
                // keeps the vector access out of the inner loop.
                double p = positions[static_cast<size_t>(v)];
                for (unsigned int f = 0; f < kBlock; f++)
                {
                    // The whole part picks the sample and the fraction blends it with its
                    // successor. At p = 10.25 the result is a quarter of the way from source[10]
                    // to source[11]. At the last sample the successor is source[0], so the loop
                    // point is interpolated too.
                    const size_t i = static_cast<size_t>(p);
                    const float t = static_cast<float>(p - static_cast<double>(i));
                    const float a = source[i], b = source[i + 1 < source.size() ? i + 1 : 0];
                    const float s = a + (b - a) * t;
                    block[f * 2] += s * left[static_cast<size_t>(v)];
                    block[f * 2 + 1] += s * right[static_cast<size_t>(v)];
                    // A step is below 1.1 and the source has 48000 samples, so a single
                    // subtraction is enough to bring p back into range. This keeps i below
                    // source.size() on the next pass.
                    p += steps[static_cast<size_t>(v)];
                    if (p >= static_cast<double>(source.size()))
                        p -= static_cast<double>(source.size());
                }
                positions[static_cast<size_t>(v)] = p;
            }
            // Makes the compiler treat the block as used; without it the summing could be dropped
            // as dead work.
            benchmark::DoNotOptimize(block.data());
        }
        state.SetItemsProcessed(state.iterations() * kBlock);
    }
    BENCHMARK(BM_PlainLoopMix)->Arg(32)->Arg(256);

    void BM_MemcpyBlock(benchmark::State& state) { RunBlockCopyBaseline(state, std::vector<float>(kBlock * 2, 0.5f)); }
    BENCHMARK(BM_MemcpyBlock);
}

// The same voices resampled by libsamplerate (linear) and speexdsp (quality
// 3), one converter per voice, then weighted and summed as the plain loop
// does: for scale beside the layer, not a target.
#if defined(KORVI_AUDIO_BENCH_RESAMPLERS)
#include <samplerate.h>
#include <speex/speex_resampler.h>

namespace
{
    // The input, weights and buffers that both converter benchmarks share. Per voice and block, a
    // caller takes Input and InputFrames, converts into voice, calls Sum with the frames produced
    // and then Advance with the frames consumed. The caller clears block before the first voice.
    struct ResampledVoices
    {
        // Weights and pitches use the formulas of the plain loop. Positions are whole sample
        // indices here, because the fractional part of the read position lives inside the
        // converter.
        explicit ResampledVoices(int voices)
            : source(kRate), positions(static_cast<size_t>(voices), 0), left(static_cast<size_t>(voices)), right(static_cast<size_t>(voices)),
              pitches(static_cast<size_t>(voices)), voice(kBlock), block(kBlock * 2)
        {
            for (int i = 0; i < kRate; i++)
                source[static_cast<size_t>(i)] = static_cast<float>(0.1 * std::sin(i * 0.05));
            for (int v = 0; v < voices; v++)
            {
                const double t = (2.0 * v / voices) * 3.14159265358979 / 4.0;
                left[static_cast<size_t>(v)] = static_cast<float>(0.5 * std::cos(t));
                right[static_cast<size_t>(v)] = static_cast<float>(0.5 * std::sin(t));
                pitches[static_cast<size_t>(v)] = 0.9 + 0.2 * v / voices;
            }
        }
        // The input one block of a voice needs, whole, from its position
        // (the source is long enough that the tail is never reached wrapped).
        const float* Input(size_t v) const { return source.data() + positions[v]; }
        // Input for one block at the voice's pitch, rounded up, plus four spare frames. At pitch
        // 0.9 that is ceil(921.6) + 4 = 926. Offering more than is needed does no harm, since
        // Advance moves by what was consumed and the rest is offered again next time.
        long InputFrames(size_t v) const { return static_cast<long>(std::ceil(kBlock * pitches[v])) + 4; }
        // Keeps the rule that positions[v] + InputFrames(v) stays below source.size(), so the next
        // Input can be read whole without wrapping. When the next request would touch the end, the
        // voice starts over at sample 0 before the last samples are used.
        void Advance(size_t v, long used)
        {
            positions[v] += static_cast<size_t>(used);
            if (positions[v] + static_cast<size_t>(InputFrames(v)) >= source.size())
                positions[v] = 0;
        }
        // Adds the voice to the block with its two weights. frames is what the converter really
        // produced, which may be less than kBlock; the frames after it are left without this
        // voice.
        void Sum(size_t v, size_t frames)
        {
            for (size_t f = 0; f < frames; f++)
            {
                block[f * 2] += voice[f] * left[v];
                block[f * 2 + 1] += voice[f] * right[v];
            }
        }
        std::vector<float> source;
        std::vector<size_t> positions;
        std::vector<float> left, right;
        std::vector<double> pitches;
        std::vector<float> voice, block;
    };

    void BM_SamplerateLinearMix(benchmark::State& state)
    {
        ResampledVoices voices(static_cast<int>(state.range(0)));
        std::vector<SRC_STATE*> converters;
        for (size_t v = 0; v < voices.pitches.size(); v++)
        {
            int error = 0;
            // A converter keeps history between blocks, so a voice needs its own. It is mono, as
            // panning is applied afterwards in Sum.
            converters.push_back(src_new(SRC_LINEAR, 1, &error));
        }
        for (auto _ : state)
        {
            std::fill(voices.block.begin(), voices.block.end(), 0.0f);
            for (size_t v = 0; v < converters.size(); v++)
            {
                // Zeroing the structure leaves end_of_input at 0, which tells the library that
                // more input follows and that it should carry its state into the next call.
                SRC_DATA data = {};
                data.data_in = voices.Input(v);
                data.input_frames = voices.InputFrames(v);
                data.data_out = voices.voice.data();
                data.output_frames = kBlock;
                // libsamplerate wants output rate over input rate, the inverse of the pitch: a
                // pitch of 0.9 gives a ratio of about 1.111, meaning more frames out than in.
                data.src_ratio = 1.0 / voices.pitches[v];
                src_process(converters[v], &data);
                // Both counts are filled in by src_process. The frames generated bound the sum,
                // and the frames used, which can be fewer than offered, move the position.
                voices.Sum(v, static_cast<size_t>(data.output_frames_gen));
                voices.Advance(v, data.input_frames_used);
            }
            benchmark::DoNotOptimize(voices.block.data());
        }
        for (SRC_STATE* converter : converters)
            src_delete(converter);
        state.SetItemsProcessed(state.iterations() * kBlock);
    }
    BENCHMARK(BM_SamplerateLinearMix)->Arg(32)->Arg(256);

    void BM_SpeexQuality3Mix(benchmark::State& state)
    {
        ResampledVoices voices(static_cast<int>(state.range(0)));
        std::vector<SpeexResamplerState*> converters;
        for (size_t v = 0; v < voices.pitches.size(); v++)
        {
            int error = 0;
            // speexdsp takes an input and an output rate in place of a ratio. The pitch therefore
            // goes into the input rate, rounded to whole hertz: 0.9 becomes 43200 in against 48000
            // out.
            converters.push_back(speex_resampler_init(1, static_cast<spx_uint32_t>(std::lround(kRate * voices.pitches[v])), kRate, 3, &error));
        }
        for (auto _ : state)
        {
            std::fill(voices.block.begin(), voices.block.end(), 0.0f);
            for (size_t v = 0; v < converters.size(); v++)
            {
                // Both counts work in two directions. They go in as the frames available and the
                // room in the output, and come back as the frames consumed and produced, so they
                // must be set again for each call.
                spx_uint32_t in = static_cast<spx_uint32_t>(voices.InputFrames(v)), out = kBlock;
                speex_resampler_process_float(converters[v], 0, voices.Input(v), &in, voices.voice.data(), &out);
                voices.Sum(v, out);
                voices.Advance(v, static_cast<long>(in));
            }
            benchmark::DoNotOptimize(voices.block.data());
        }
        for (SpeexResamplerState* converter : converters)
            speex_resampler_destroy(converter);
        state.SetItemsProcessed(state.iterations() * kBlock);
    }
    BENCHMARK(BM_SpeexQuality3Mix)->Arg(32)->Arg(256);
}
#endif

namespace
{
    // The master unit passes the block through and counts its frames.
    void BM_MasterDSPCallback(benchmark::State& state)
    {
        std::vector<float> in(kBlock * 2, 0.25f), out(kBlock * 2);
        for (auto _ : state)
        {
            // Calls the unit's callback directly with no state pointer, for kBlock frames with two
            // channels in and two out. The difference from BM_MasterDSPThroughBridge is then the
            // cost of the bridge.
            AudioMasterDSPProcessCallback(nullptr, in.data(), out.data(), kBlock, 2, 2);
            benchmark::DoNotOptimize(out.data());
            // Tells the compiler that memory may have been read and written, so the block has to
            // be stored in full on each iteration and cannot be carried over from the last one.
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MasterDSPCallback);

    void BM_MasterDSPMemcpy(benchmark::State& state) { RunBlockCopyBaseline(state, std::vector<float>(kBlock * 2, 0.25f)); }
    BENCHMARK(BM_MasterDSPMemcpy);

    // The same unit as the kit calls it: the native effect bridge finds the
    // unit's state, refreshes its host fields and calls the callback.
    void BM_MasterDSPThroughBridge(benchmark::State& state)
    {
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
        FMOD::System* system = nullptr;
        FMOD_System_Create(&system);
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
        system->init(32, 0, nullptr);
        AudioEffectInternalDefinition definition(AudioMasterDSPDefinition());
        // Makes the unit on a live system, so that the bridge has a real instance to look up. The
        // definition is declared first and outlives the unit, which is released at the end of the
        // function.
        FMOD::DSP* dsp = definition.CreateDSP(system, &g_AudioMasterDSPInternal, nullptr);
        // Takes the read callback out of the kit description, which allows the bridge to be called
        // straight from the loop without the mixer around it.
        const FMOD_DSP_READCALLBACK read = definition.GetDescription()->kitDescription.read;
        // A hand-made state as the kit would pass it: the unit as the instance, and no plugin
        // data.
        FMOD_DSP_STATE kitState = {dsp, nullptr};
        std::vector<float> in(kBlock * 2, 0.25f), out(kBlock * 2);
        for (auto _ : state)
        {
            read(&kitState, in.data(), out.data(), kBlock, 2, 2);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        // The unit belongs to the system, so it is released first.
        dsp->release();
        system->release();
    }
    BENCHMARK(BM_MasterDSPThroughBridge);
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

    // A world with one listener and a grid of sources playing one-shots of a shared looping clip
    // on a pull output system. The channels vector lists the kit channels behind the sources,
    // which lets the plain loops drive the very same channels. A benchmark must check its size
    // before timing, since a source may get fewer channels than asked for.
    struct SourceScene
    {
        AudioManager* manager = nullptr;
        AudioClip* clip = nullptr;
        std::vector<GameObject*> objects;
        std::vector<AudioSource*> sources;
        std::vector<FMOD::Channel*> channels;

        explicit SourceScene(bool fourKeyCurves, int sourceCount = kSources, int channelsPerSource = 3)
        {
            // The function-local static runs the engine start-up once per process, however many
            // scenes are built. The comma operator fixes the order, RuntimeInitialize first, and
            // the value kept is that of the second call.
            static const bool started = (RuntimeInitialize(), InitializeEngineNoGraphics());
            (void)started;
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            manager = static_cast<AudioManager*>(Object::Produce(AudioManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            // The manager goes into the context, and its voice counts are set, before
            // AwakeFromLoad runs, so both are in place during the wake-up. The pull output is
            // selected around the whole sequence and put back to None after it.
            SetManagerPtrInContext(ManagerContext::kAudioManager, manager);
            // The largest scene asks for 300 channels and the managed one for 256. Both are above
            // the 255 real voices and below the 512 virtual ones.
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
            // The sound is made through the sound manager and tied to the clip by its handle, so
            // the sources play it as they would play any clip. FMOD_3D is what gives the channels
            // positions to update.
            manager->GetSoundManager()->CreateSoundInternal(reinterpret_cast<const char*>(tone.data()),
                                                            FMOD_OPENMEMORY | FMOD_OPENRAW | FMOD_LOOP_NORMAL | FMOD_3D | FMOD_SOFTWARE, &info,
                                                            handle, 0, clip);
            clip->SetSoundHandle(handle);
            SetIsWorldPlaying(false);
            GameObject& ears = CreateGameObject("Ears", "Transform", "AudioListener", nullptr);
            objects.push_back(&ears);
            AnimationCurve curve;
            // A falling curve with four keys over 0 to 1. Evaluating it means finding the right
            // segment first, which is the extra work the four-key run measures.
            AnimationCurve::Keyframe keys[4] = {AnimationCurve::Keyframe(0.0f, 1.0f), AnimationCurve::Keyframe(0.3f, 0.6f),
                                                AnimationCurve::Keyframe(0.6f, 0.3f), AnimationCurve::Keyframe(1.0f, 0.1f)};
            curve.Assign(keys, keys + 4);
            for (int s = 0; s < sourceCount; s++)
            {
                GameObject& gameObject = CreateGameObject("Source", "Transform", "AudioSource", nullptr);
                objects.push_back(&gameObject);
                // Ten sources to a row, with rows one unit apart along z and the first row at z =
                // 1. Source 37 stands at (7, 0, 4).
                gameObject.GetComponentTransform().SetPosition(Vector3f(static_cast<float>(s % 10), 0.0f, static_cast<float>(s / 10) + 1.0f));
                AudioSource* source = gameObject.QueryComponent<AudioSource>();
                source->SetVelocityUpdateMode(2);
                // Without this branch the sources keep the curves they were created with. The
                // rolloff mode is switched to custom along with its curve, so that the distance
                // attenuation goes through the four keys as well.
                if (fourKeyCurves)
                {
                    source->SetCustomSpatialBlendCurve(curve);
                    source->SetCustomSpreadCurve(curve);
                    source->SetCustomReverbZoneMixCurve(curve);
                    source->SetCustomRolloffCurve(curve);
                    source->SetRolloffMode(kRolloffCustom);
                }
                // Three channels each on the shared sound.
                for (int c = 0; c < channelsPerSource; c++)
                    source->PlayOneShot(*clip, 1.0f / static_cast<float>(1 << c));
                sources.push_back(source);
                // All channels of a source were started by PlayOneShot, with volume scales of 1,
                // 0.5 and 0.25 when there are three. They are gathered from the source's own list,
                // so the vector holds what was really started and not what was asked for.
                for (size_t c = 0; c < source->GetOneShotCount(); c++)
                    channels.push_back(source->GetOneShotChannel(c)->GetFMODChannel());
            }
            // One update before any timing, so the first pass over the new sources does not fall
            // into a measured iteration.
            manager->Update();
        }
        // Tears down from the users to the owner: the objects with their playing sources, then the
        // clip with its sound, then the manager. The context entry is cleared before the manager
        // is destroyed, so it does not point at a dead object.
        ~SourceScene()
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            DestroySingleObject(clip);
            SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
            DestroySingleObject(manager);
        }
        // The sample memory the clip's sound was made from. As a member it is destroyed after the
        // destructor's body has run, so it outlasts the clip and the manager. It must not be
        // resized once the sound exists.
        std::vector<float> tone;
    };

    void BM_AudioSourceUpdate(benchmark::State& state)
    {
        // An argument of 4 selects the custom curves; 1 leaves the sources' initial ones.
        SourceScene scene(state.range(0) == 4);
        // With fewer than 300 channels the time would cover less work than the item count claims,
        // so the run is reported as an error before the loop starts.
        if (scene.channels.size() != static_cast<size_t>(3 * kSources))
        {
            state.SkipWithError("the sources did not get their three channels each");
            return;
        }
        for (auto _ : state)
            for (AudioSource* source : scene.sources)
                source->Update();
        // Items are channels, not sources, which puts the rate on the same footing as
        // BM_PlainChannelCalls.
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
        // Thirty channels share a row, being ten sources of three channels, so z matches the row
        // of the source that owns the channel: channel 100 belongs to source 33 and gets z = 4.
        // The positions are worked out beforehand to keep them out of the timing.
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

    // The audio manager's frame update and the sound manager's after it
    // with 256 sources playing one channel each, against a plain loop making
    // the kit calls that frame makes: each channel's 3D attributes and
    // volume, then the kit's own update.
    const int kManagedChannels = 256;

    void BM_AudioManagerUpdate(benchmark::State& state)
    {
        // One channel per source here, so channel i belongs to source i.
        SourceScene scene(false, kManagedChannels, 1);
        if (scene.channels.size() != static_cast<size_t>(kManagedChannels))
        {
            state.SkipWithError("the sources did not get their channel each");
            return;
        }
        SoundManager* sounds = scene.manager->GetSoundManager();
        for (auto _ : state)
        {
            // The manager's update comes first and the sound manager's follows, the order of a
            // frame; the two are timed together.
            scene.manager->Update();
            sounds->Update();
        }
        state.SetItemsProcessed(state.iterations() * kManagedChannels);
    }
    BENCHMARK(BM_AudioManagerUpdate);

    void BM_PlainManagerKitCalls(benchmark::State& state)
    {
        SourceScene scene(false, kManagedChannels, 1);
        if (scene.channels.size() != static_cast<size_t>(kManagedChannels))
        {
            state.SkipWithError("the sources did not get their channel each");
            return;
        }
        FMOD::System* system = scene.manager->GetFMODSystem();
        std::vector<FMOD_VECTOR> positions(scene.channels.size());
        // With one channel per source, dividing by 10 gives the same grid as SourceScene: channel
        // 37 is at (7, 0, 4), where source 37 stands.
        for (size_t i = 0; i < positions.size(); i++)
            positions[i] = FMOD_VECTOR{static_cast<float>(i % 10), 0.0f, static_cast<float>(i / 10) + 1.0f};
        const FMOD_VECTOR velocity = {0.0f, 0.0f, 0.0f};
        for (auto _ : state)
        {
            for (size_t i = 0; i < scene.channels.size(); i++)
            {
                scene.channels[i]->set3DAttributes(&positions[i], &velocity);
                scene.channels[i]->setVolume(0.5f);
            }
            // The kit's own update runs once per iteration after all channels are set, so its cost
            // is part of this baseline.
            system->update();
        }
        state.SetItemsProcessed(state.iterations() * kManagedChannels);
    }
    BENCHMARK(BM_PlainManagerKitCalls);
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

    // A stereo block of 2048 samples. The phase advances per sample and not per frame, so the
    // right channel runs one step of 0.01 radians ahead of the left.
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
        // The fader reads its settings through the unit's effectData pointer, so data has to live
        // as long as unit is used. Gain is applied in all four runs, and range(1) adds the meter
        // flag.
        ChannelGroupData data;
        InitializeChannelGroupData(data, kRate);
        data.flags = kFaderApplyGain | (state.range(1) != 0 ? kFaderKeepMeters : 0);
        MixerUnitState unit;
        unit.effectData = &data;
        std::vector<float> in = MixerBlock(), out(in.size());
        // Flipped before use in the loop, so the ramping run asks for 0.8 first and then
        // alternates between 0.4 and 0.8.
        bool up = false;
        for (auto _ : state)
        {
            // Ramping: the target moves every block, so every block ramps.
            // Stored as the mixer's update stores it (relaxed), so the loop
            // does not charge a full fence to the unit.
            data.targetGain.store(state.range(0) == 0 ? 1.0f : ((up = !up) ? 0.8f : 0.4f), std::memory_order_relaxed);
            AudioMixerFaderProcessCallback(&unit, in.data(), out.data(), kBlock, 2, 2);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerFader)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

    void BM_MixerFaderMemcpy(benchmark::State& state) { RunBlockCopyBaseline(state, MixerBlock()); }
    BENCHMARK(BM_MixerFaderMemcpy);

    void BM_MixerPlainGainLoop(benchmark::State& state)
    {
        std::vector<float> in = MixerBlock(), out(in.size());
        // Starts at 0.4 so that the first target, 0.8, already gives a full ramp like the later
        // blocks.
        float current = 0.4f;
        bool up = false;
        for (auto _ : state)
        {
            const float target = (up = !up) ? 0.8f : 0.4f;
            // From 0.4 to 0.8 the step is 0.4 / 1024, about 0.00039. The gain is computed from i
            // and not summed up, so rounding does not build up over the block.
            const float step = (target - current) / kBlock;
            for (unsigned int i = 0; i < kBlock; i++)
            {
                const float gain = current + static_cast<float>(i) * step;
                out[2 * i] = in[2 * i] * gain;
                out[2 * i + 1] = in[2 * i + 1] * gain;
            }
            // The last frame stops one step short of the target. Setting current to the target
            // itself makes the next ramp start exactly there.
            current = target;
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MixerPlainGainLoop);

    // range(0): 0 send, 1 receive, 2 duck volume.
    void BM_MixerSideChainUnit(benchmark::State& state)
    {
        // slice stands in for the side-chain buffer and is filled once before the loop, so what a
        // unit writes into it stays there for the next iteration.
        std::vector<float> in = MixerBlock(), out(in.size()), slice = MixerBlock();
        EffectRecord record;
        // Both levels are 0.5, the same factor that BM_MixerPlainMultiplyAdd uses.
        record.wetLevel = 0.5f;
        record.currentSendLevel = 0.5f;
        DuckState duck{};
        // The state starts out zeroed, so the parameters are filled from the unit's table of
        // defaults to make it run with its ordinary settings.
        for (int i = 0; i < kDuckParameterCount; i++)
            duck.parameters[i] = kDuckVolumeParameters[i].defaultValue;
        MixerUnitState unit;
        // effectData is untyped, so what it points to must match the callback chosen in the loop:
        // a DuckState for 2, an EffectRecord for 0 and 1. Both arms are cast to void* because the
        // conditional needs one common type.
        unit.effectData = state.range(0) == 2 ? static_cast<void*>(&duck) : static_cast<void*>(&record);
        unit.sideChain = slice.data();
        // The length counts floats over both channels, 2048 here, not frames.
        unit.sideChainLength = static_cast<uint32_t>(slice.size());
        unit.sampleRate = kRate;
        for (auto _ : state)
        {
            // The unit is chosen inside the timed loop, which costs a branch or two per block
            // against 1024 frames of work.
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
            // Copies the input through and adds half of it to the slice in one pass. The slice is
            // not cleared between iterations, so its values go on growing, but the operations per
            // sample stay the same.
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
        // Spreads the levels evenly from -80 dB up to just under +40 dB; entry 500000 is -20 dB,
        // an amplitude of 0.1.
        for (int i = 0; i < kConversions; i++)
            db[static_cast<size_t>(i)] = -80.0f + 120.0f * static_cast<float>(i) / kConversions;
        return db;
    }

    void BM_MixerFastPower(benchmark::State& state)
    {
        const std::vector<float> db = Decibels();
        double worst = 0.0;
        // Checks one conversion in 97, 10310 in all, before the timed loop, so the accuracy check
        // adds nothing to the measured time. The reference is computed in double precision.
        for (int i = 0; i < kConversions; i += 97)
        {
            const double exact = std::pow(10.0, db[static_cast<size_t>(i)] / 20.0);
            // The relative error is the ratio to the exact value minus one. FastPow gets the same
            // arguments here as in the timed loop, so the counter describes the values being
            // timed.
            worst = std::fmax(worst, std::fabs(FastPow(10.0f, db[static_cast<size_t>(i)] * 0.05f) / exact - 1.0));
        }
        for (auto _ : state)
        {
            // Summing the results makes each conversion count towards the value handed to
            // DoNotOptimize. BM_MixerPowf has the same loop, so the addition costs both alike.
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

// Decoding through the layer (a sample made from the encoded bytes, decoded
// whole at creation) against libvorbisfile and libmpg123 called directly on
// the same bytes: 10 s of a stereo tone at 48 kHz, as Ogg Vorbis (vorbisenc)
// and as 128 kbit/s MP3 (LAME).
#if defined(KORVI_AUDIO_BENCH_CODECS)
#include <mpg123.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>
#include <lame/lame.h>
// Defined ahead of the include so that the encoder header can use it. The condition is still
// evaluated, which keeps calls made inside a check, but its result is dropped.
#define KORVI_AUDIO_ENCODER_CHECK(condition) ((void)(condition))
#include "Testing/AudioTestEncoders.h"

namespace
{
    // 480000 frames with a different tone on each side, about 440 Hz at 0.5 on the left and 238 Hz
    // at 0.4 on the right, so the two channels are not copies of one another.
    std::vector<float> StereoTone()
    {
        std::vector<float> samples(static_cast<size_t>(kRate) * 10 * 2);
        for (size_t f = 0; f < samples.size() / 2; f++)
        {
            samples[f * 2] = static_cast<float>(0.5 * std::sin(static_cast<double>(f) * 0.0576));
            samples[f * 2 + 1] = static_cast<float>(0.4 * std::sin(static_cast<double>(f) * 0.0311));
        }
        return samples;
    }

    // Encoded on first use and kept for the rest of the process, so the layer and the direct
    // decoder get the same bytes. Callers fetch the reference before their timed loop, which keeps
    // the encoding out of the results.
    const std::vector<uint8_t>& OggBytes()
    {
        static const std::vector<uint8_t> bytes = AudioTestEncoders::EncodeVorbis(StereoTone(), 2, kRate);
        return bytes;
    }

    const std::vector<uint8_t>& Mp3Bytes()
    {
        static const std::vector<uint8_t> bytes = AudioTestEncoders::EncodeMp3(StereoTone(), 2, kRate, 128, false);
        return bytes;
    }

    // range(0): 0 Ogg, 1 MP3.
    void BM_LayerDecode(benchmark::State& state)
    {
        const std::vector<uint8_t>& bytes = state.range(0) == 0 ? OggBytes() : Mp3Bytes();
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
        FMOD::System* system = nullptr;
        FMOD_System_Create(&system);
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
        system->init(32, 0, nullptr);
        unsigned int frames = 0;
        for (auto _ : state)
        {
            FMOD_CREATESOUNDEXINFO info = {};
            info.cbsize = 136;
            // The length is that of the encoded data. No format or rate is given, because without
            // FMOD_OPENRAW the kit takes them from the bytes themselves.
            info.length = static_cast<unsigned int>(bytes.size());
            FMOD::Sound* sound = nullptr;
            // Creating the sound is the step under test. On refusal the break leaves the loop but
            // still passes through the release of the system below.
            if (system->createSound(reinterpret_cast<const char*>(bytes.data()), FMOD_OPENMEMORY | FMOD_SOFTWARE, &info, &sound) != FMOD_OK)
            {
                state.SkipWithError("the layer refused the bytes");
                break;
            }
            // The length in PCM frames goes into a counter, where it can be compared with the
            // frames BM_DirectDecode arrived at.
            sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
            sound->release();
        }
        state.counters["frames"] = frames;
        system->release();
    }
    BENCHMARK(BM_LayerDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

    // A read cursor over bytes it does not own. The rule is that at stays between 0 and
    // bytes->size(): reads clamp to what is left and seeks outside the range are refused.
    struct MemoryReader
    {
        const std::vector<uint8_t>* bytes;
        size_t at;
    };

    // Follows fread: the result is a number of items, not bytes, and 0 means the end of the data.
    // The guard on size avoids a division by zero.
    size_t OggRead(void* out, size_t size, size_t count, void* self)
    {
        MemoryReader* r = static_cast<MemoryReader*>(self);
        const size_t n = std::min(size * count, r->bytes->size() - r->at);
        memcpy(out, r->bytes->data() + r->at, n);
        r->at += n;
        return size == 0 ? 0 : n / size;
    }
    // Returns 0 on success and -1 on a bad target, in which case the cursor stays put. Seeking
    // exactly to the end is allowed; vorbisfile does so to learn the length. Any whence other than
    // SEEK_SET and SEEK_CUR counts from the end.
    int OggSeek(void* self, ogg_int64_t offset, int whence)
    {
        MemoryReader* r = static_cast<MemoryReader*>(self);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(r->at) : static_cast<int64_t>(r->bytes->size());
        if (base + offset < 0 || base + offset > static_cast<int64_t>(r->bytes->size()))
            return -1;
        r->at = static_cast<size_t>(base + offset);
        return 0;
    }
    long OggTell(void* self) { return static_cast<long>(static_cast<MemoryReader*>(self)->at); }

    // Follows read, unlike OggRead: the result is a byte count, and 0 marks the end.
    ssize_t MpegRead(void* self, void* out, size_t count)
    {
        MemoryReader* r = static_cast<MemoryReader*>(self);
        const size_t n = std::min(count, r->bytes->size() - r->at);
        memcpy(out, r->bytes->data() + r->at, n);
        r->at += n;
        return static_cast<ssize_t>(n);
    }
    // Follows lseek: success returns the new position, where OggSeek returns 0. The two callbacks
    // are therefore not interchangeable even though they move the cursor alike.
    off_t MpegSeek(void* self, off_t offset, int whence)
    {
        MemoryReader* r = static_cast<MemoryReader*>(self);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(r->at) : static_cast<int64_t>(r->bytes->size());
        if (base + offset < 0 || base + offset > static_cast<int64_t>(r->bytes->size()))
            return -1;
        r->at = static_cast<size_t>(base + offset);
        return static_cast<off_t>(r->at);
    }

    // The libraries' own loops: every frame into a new buffer of 16-bit
    // samples (as the layer makes a new sound's samples).
    void BM_DirectDecode(benchmark::State& state)
    {
        const bool ogg = state.range(0) == 0;
        const std::vector<uint8_t>& bytes = ogg ? OggBytes() : Mp3Bytes();
        if (!ogg)
            mpg123_init();
        size_t frames = 0;
        for (auto _ : state)
        {
            std::vector<int16_t> pcm;
            MemoryReader reader{&bytes, 0};
            size_t got = 0;
            if (ogg)
            {
                OggVorbis_File file;
                // The close callback is null because the reader is a local that owns nothing, so
                // ov_clear has no source to close.
                ov_callbacks callbacks = {&OggRead, &OggSeek, nullptr, &OggTell};
                if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) != 0)
                {
                    state.SkipWithError("vorbisfile refused the bytes");
                    break;
                }
                // The total is in frames, hence the factor of 2 for stereo samples: 480000 frames
                // would give 960000. The 4096 spare samples leave room after the last one, so the
                // loop ends on the decoder's end of stream and not on a full buffer.
                pcm.resize(static_cast<size_t>(ov_pcm_total(&file, -1)) * 2 + 4096);
                int section = 0;
                long n;
                // ov_read counts bytes while got counts 16-bit samples, so the room is multiplied
                // by 2 going in and the result divided by 2 coming out. The 0, 2, 1 ask for
                // little-endian, 16-bit, signed output. Zero ends the loop at the end of the
                // stream, and a negative error ends it as well.
                while ((n = ov_read(&file, reinterpret_cast<char*>(pcm.data() + got), static_cast<int>((pcm.size() - got) * 2), 0, 2, 1, &section)) > 0)
                    got += static_cast<size_t>(n) / 2;
                ov_clear(&file);
            }
            else
            {
                mpg123_handle* handle = mpg123_new(nullptr, nullptr);
                mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
                // Clears the list of accepted output formats and then allows one, 48 kHz stereo
                // with 16-bit samples, so the decoded data has the layout pcm expects.
                mpg123_format_none(handle);
                mpg123_format(handle, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
                // The reader callbacks must be set before the handle is opened. The cleanup
                // callback is null because the reader lives on the stack.
                mpg123_replace_reader_handle(handle, &MpegRead, &MpegSeek, nullptr);
                if (mpg123_open_handle(handle, &reader) != MPG123_OK)
                {
                    mpg123_delete(handle);
                    state.SkipWithError("mpg123 refused the bytes");
                    break;
                }
                // Room for 11 seconds where the tone lasts 10, since an MP3 stream can decode to
                // more frames than went into the encoder.
                pcm.resize(static_cast<size_t>(kRate) * 11 * 2);
                size_t n = 0;
                int err;
                // MPG123_NEW_FORMAT announces the output format, typically on the first read, and
                // is no failure, so the loop goes on. n is in bytes and is halved to give samples.
                while ((err = mpg123_read(handle, reinterpret_cast<unsigned char*>(pcm.data() + got), (pcm.size() - got) * 2, &n)) == MPG123_OK ||
                       err == MPG123_NEW_FORMAT)
                    got += n / 2;
                // The call that ended the loop may still have delivered data along with its final
                // status, so its bytes are added here.
                got += n / 2;
                mpg123_close(handle);
                mpg123_delete(handle);
            }
            // got counts samples over both channels, so half of it is the frame count.
            frames = got / 2;
            benchmark::DoNotOptimize(pcm.data());
        }
        state.counters["frames"] = static_cast<double>(frames);
    }
    BENCHMARK(BM_DirectDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}
#endif

// The audio script API beside its baselines in one run: 10^6 sets and reads
// of a source's volume from C# through the binding, against the same C# loop
// over raw internal calls (registered here) that unwrap the source and make
// the same engine calls; and AudioListener.GetOutputData of 1024 samples
// from C#, against the kit's getWaveData of the master group into a native
// buffer.
namespace
{
    const int kVolumeCalls = 1000000;
    const int kOutputSamples = 1024;

    // Looks up the native source behind the managed object on every call, as part of the cost
    // being compared. A wrapper without a native source is ignored, and RawGetVolume returns 0 in
    // that case.
    void RawSetVolume(ScriptingObjectPtr source, float volume)
    {
        if (AudioSource* native = ScriptingObjectOfType<AudioSource>(source).GetPtr())
            native->SetVolume(volume);
    }

    float RawGetVolume(ScriptingObjectPtr source)
    {
        AudioSource* native = ScriptingObjectOfType<AudioSource>(source).GetPtr();
        return native != nullptr ? native->GetVolume() : 0.0f;
    }

    // The managed runtime, an audio manager on the pull kit and one source, shared by the script
    // benchmarks. The base class is built first and supplies the manager from which the C# class
    // is fetched. Failures in set-up abort the process, as no benchmark below could run without
    // it.
    struct ScriptBench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        AudioManager* audio = nullptr;
        AudioSource* source = nullptr;

        ScriptBench() : ManagedBenchRuntime("korvi-audio-script-bench")
        {
            // The strings must match the namespace, class and method names of the extern methods
            // in C#, and the registration has to be done before a loop that calls them is run.
            mono_add_internal_call("Korvi.Tests.AudioScriptBench::RawSetVolume", reinterpret_cast<const void*>(&RawSetVolume));
            mono_add_internal_call("Korvi.Tests.AudioScriptBench::RawGetVolume", reinterpret_cast<const void*>(&RawGetVolume));
            loops = manager->GetMonoClass("AudioScriptBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            // The audio module is initialised before the manager is produced, and the source is
            // created last, when a manager with a working kit system exists.
            InitializeAudioModule();
            audio = ProduceAudioManagerOnPullKit();
            if (audio->GetFMODSystem() == nullptr)
                abort();
            source = CreateGameObject("Speaker", "Transform", "AudioSource", nullptr).QueryComponent<AudioSource>();
            // The pull output mixes on request, so two blocks are rendered here to put the system
            // through some mixing before the output data benchmarks read from it.
            AudioKitLayer::RenderBlocks(audio->GetFMODSystem(), 2, nullptr);
        }

        // Runs a static C# method, found by name and argument count, so overloads with the same
        // count cannot be told apart. Following Mono's convention, args holds a pointer to each
        // value type and the object itself for a reference. The method must return a float,
        // because the boxed result is unboxed as one.
        float Call(const char* name, std::vector<void*> args)
        {
            MonoMethod* method = mono_class_get_method_from_name(loops, name, static_cast<int>(args.size()));
            if (method == nullptr)
                abort();
            MonoObject* exception = nullptr;
            MonoObject* value = mono_runtime_invoke(method, nullptr, args.data(), &exception);
            // An exception in the script aborts the run, since value could not be used as a
            // result.
            if (exception != nullptr)
                abort();
            return *static_cast<float*>(mono_object_unbox(value));
        }
    };

    ScriptBench& GetScriptBench()
    {
        // Built by whichever script benchmark runs first, then reused, so the runtime starts once
        // and not at all when those benchmarks are filtered out. That first call comes before the
        // timed loop.
        static ScriptBench s_Bench;
        return s_Bench;
    }
}

static void BM_SourceVolumeFromScript(benchmark::State& state)
{
    ScriptBench& bench = GetScriptBench();
    int count = kVolumeCalls;
    // The managed object for the source, fetched once outside the loop. It is handed over as it
    // is, whereas count is passed by address because it is a value type.
    void* wrapper = Scripting::ScriptingWrapperFor(bench.source);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("Volume", {wrapper, &count}));
}
// One iteration is a whole C# loop of a million passes, so a reading of 1 ms means 1 ns per pass.
// The single crossing from native code into C# per iteration hardly counts beside that.
BENCHMARK(BM_SourceVolumeFromScript)->Unit(benchmark::kMillisecond);

static void BM_SourceVolumeRawCallBaseline(benchmark::State& state)
{
    ScriptBench& bench = GetScriptBench();
    int count = kVolumeCalls;
    void* wrapper = Scripting::ScriptingWrapperFor(bench.source);
    // Takes the same wrapper and count as the binding's benchmark, so the two differ in which C#
    // loop is run.
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("RawVolume", {wrapper, &count}));
}
BENCHMARK(BM_SourceVolumeRawCallBaseline)->Unit(benchmark::kMillisecond);

static void BM_ListenerOutputDataFromScript(benchmark::State& state)
{
    ScriptBench& bench = GetScriptBench();
    // The sample count goes to C# as the method's one argument and equals the count that
    // BM_KitWaveDataNativeBaseline reads.
    int length = kOutputSamples;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("OutputData", {&length}));
}
BENCHMARK(BM_ListenerOutputDataFromScript);

static void BM_KitWaveDataNativeBaseline(benchmark::State& state)
{
    ScriptBench& bench = GetScriptBench();
    FMOD::ChannelGroup* master = nullptr;
    // The master group is looked up once, outside the loop, leaving just the copy of the wave data
    // to be timed.
    bench.audio->GetFMODSystem()->getMasterChannelGroup(&master);
    std::vector<float> samples(kOutputSamples);
    for (auto _ : state)
    {
        // Reads channel 0 into the buffer. No block is rendered between iterations, so the mixer
        // is idle and the time is that of the read alone.
        master->getWaveData(samples.data(), kOutputSamples, 0);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KitWaveDataNativeBaseline);
