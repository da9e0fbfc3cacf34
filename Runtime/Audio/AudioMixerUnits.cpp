#include "Runtime/Audio/AudioMixerUnits.h"
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioMixerFastMath.h"

namespace audio
{
namespace mixer
{
    namespace
    {
        // Keeps the followers out of denormal numbers on silence.
        const float kDenormalGuard = 1e-16f;
        // A fader gain this close to 1 copies its block.
        const float kUnityGainTolerance = 0.001f;

        void CopyBlock(const float* in, float* out, size_t count)
        {
            if (in != out && count > 0)
                memmove(out, in, count * sizeof(float));
        }

        // Holds a value for holdLength samples after its last rise, then lets
        // it fall. Once run out the countdown stays at -1: counting on through
        // hours of quiet would overflow it.
        inline void FollowHeld(float value, float& held, int32_t& countdown, int32_t holdLength, float decay)
        {
            if (value > held)
            {
                held = value;
                countdown = holdLength;
            }
            else if (countdown > 0)
                --countdown;
            else
            {
                countdown = -1;
                held = kDenormalGuard + held * decay;
            }
        }

        // Peaks at or above this fall, never rise, when the peak follower
        // decays: the guard added to a decayed peak is lost in its rounding.
        const float kFallingPeak = 1e-6f;

        // The followers of metered channels in locals: the block being read
        // could alias them for all the compiler knows, which would keep them
        // in memory. kMetered 0 means "metered" channels, known only at run time.
        //
        // While no held value can run out of its hold within the block (every
        // countdown at least the block's length, the hold at least twice it),
        // the countdowns are worked out once after the block from the frame
        // of the last rise, and a held value can only be raised, so it needs
        // no decay. A peak that falls through the block (above kFallingPeak
        // at its start and decaying by at most half within the block) never
        // rises when it decays, so its held value can only be raised where
        // the peak takes a new sample. The results are those of the frame by
        // frame rule; otherwise the block is metered frame by frame.
        template<int kMetered>
        void MeterChannels(ChannelGroupData& d, const float* out, unsigned int frames, int channels, int metered)
        {
            const int count = kMetered > 0 ? kMetered : metered;
            ChannelGroupData::Channel local[kMeteredChannels];
            for (int c = 0; c < count; c++)
                local[c] = d.channels[c];
            const float level = d.levelCoefficient, release = d.peakReleaseFactor, decay = d.holdDecayFactor;
            // The mean square's step, ms + (x^2 - ms) c + guard, is taken as
            // ms (1 - c) + (x^2 c + guard): the same up to rounding, with only
            // a multiply and an add waiting on the previous mean square.
            const float keep = 1.0f - level;
            const int32_t hold = d.holdLength;
            const int64_t length = frames;
            bool holdsLast = length * 2 <= hold && release <= 1.0f && static_cast<float>(frames) * (1.0f - release) <= 0.5f;
            for (int c = 0; c < count && holdsLast; c++)
            {
                const ChannelGroupData::Channel& m = local[c];
                holdsLast = m.heldMeanSquareCountdown >= length && m.heldPeakCountdown >= length && m.peak >= kFallingPeak &&
                       m.heldPeak >= m.peak;
            }
            if (holdsLast)
            {
                int32_t meanSquareRise[kMeteredChannels], peakRise[kMeteredChannels];
                for (int c = 0; c < count; c++)
                    meanSquareRise[c] = peakRise[c] = -1;
                const int last = static_cast<int>(frames) - 1;
                for (int i = 0; i <= last; i++)
                {
                    const float* frame = out + static_cast<size_t>(i) * channels;
                    for (int c = 0; c < count; c++)
                    {
                        ChannelGroupData::Channel& m = local[c];
                        const float x = frame[c];
                        m.meanSquare = m.meanSquare * keep + (x * x * level + kDenormalGuard);
                        if (m.meanSquare > m.heldMeanSquare)
                        {
                            m.heldMeanSquare = m.meanSquare;
                            meanSquareRise[c] = i;
                        }
                        const float magnitude = std::fabs(x);
                        if (magnitude >= m.peak)
                        {
                            m.peak = magnitude;
                            if (magnitude > m.heldPeak)
                            {
                                m.heldPeak = magnitude;
                                peakRise[c] = i;
                            }
                        }
                        else
                            m.peak = kDenormalGuard + m.peak * release;
                    }
                }
                for (int c = 0; c < count; c++)
                {
                    ChannelGroupData::Channel& m = local[c];
                    m.heldMeanSquareCountdown = meanSquareRise[c] >= 0 ? hold - (last - meanSquareRise[c])
                                                                       : m.heldMeanSquareCountdown - static_cast<int32_t>(frames);
                    m.heldPeakCountdown =
                        peakRise[c] >= 0 ? hold - (last - peakRise[c]) : m.heldPeakCountdown - static_cast<int32_t>(frames);
                    d.channels[c] = m;
                }
                return;
            }
            for (unsigned int i = 0; i < frames; i++)
            {
                const float* frame = out + static_cast<size_t>(i) * channels;
                for (int c = 0; c < count; c++)
                {
                    ChannelGroupData::Channel& m = local[c];
                    const float x = frame[c];
                    m.meanSquare = m.meanSquare * keep + (x * x * level + kDenormalGuard);
                    FollowHeld(m.meanSquare, m.heldMeanSquare, m.heldMeanSquareCountdown, hold, decay);
                    const float magnitude = std::fabs(x);
                    if (magnitude >= m.peak)
                        m.peak = magnitude;
                    else
                        m.peak = kDenormalGuard + m.peak * release;
                    FollowHeld(m.peak, m.heldPeak, m.heldPeakCountdown, hold, decay);
                }
            }
            for (int c = 0; c < count; c++)
                d.channels[c] = local[c];
        }

        void UpdateMeters(ChannelGroupData& d, const float* out, unsigned int frames, int channels)
        {
            const int metered = channels < kMeteredChannels ? channels : kMeteredChannels;
            if (metered == 2)
                MeterChannels<2>(d, out, frames, channels, metered);
            else if (metered == 1)
                MeterChannels<1>(d, out, frames, channels, metered);
            else
                MeterChannels<0>(d, out, frames, channels, metered);
            // The summary after the last frame is the one every frame would leave.
            d.maxPeak = d.maxHeldPeak = d.maxMeanSquare = d.maxHeldMeanSquare = 0.0f;
            for (int c = 0; c < metered; c++)
            {
                const ChannelGroupData::Channel& m = d.channels[c];
                d.maxPeak = std::fmax(d.maxPeak, m.peak);
                d.maxHeldPeak = std::fmax(d.maxHeldPeak, m.heldPeak);
                d.maxMeanSquare = std::fmax(d.maxMeanSquare, m.meanSquare);
                d.maxHeldMeanSquare = std::fmax(d.maxHeldMeanSquare, m.heldMeanSquare);
            }
        }

        void UpdateSuspendLevel(ChannelGroupData& d, const float* out, unsigned int frames, int channels)
        {
            float level = d.suspendLevel.load(std::memory_order_relaxed);
            for (unsigned int i = 0; i < frames; i++)
            {
                const float* frame = out + static_cast<size_t>(i) * channels;
                float loudest = 0.0f;
                for (int c = 0; c < channels; c++)
                    loudest = std::fmax(loudest, std::fabs(frame[c]));
                level += kDenormalGuard + (loudest * loudest - level) * d.levelCoefficient;
            }
            d.suspendLevel.store(level, std::memory_order_relaxed);
            // The main thread may restart (store) or end (exchange with -1)
            // the countdown meanwhile; only a positive count is lowered. A plain
        // fetch_sub of the block length would carry a count that is not a
        // whole number of blocks below 0 (and an ended -1 further down), and
        // the main thread ends the countdown only by exchanging an exact 0:
        // the loop lowers to 0 at most, in one atomic step all the same.
            int32_t count = d.suspendCountdown.load(std::memory_order_relaxed);
            while (count > 0)
            {
                const int32_t lowered = count > static_cast<int32_t>(frames) ? count - static_cast<int32_t>(frames) : 0;
                if (d.suspendCountdown.compare_exchange_weak(count, lowered, std::memory_order_relaxed))
                    break;
            }
        }

        inline size_t SideChainSamples(const MixerUnitState& state, size_t samples)
        {
            if (state.sideChain == nullptr)
                return 0;
            return samples < state.sideChainLength ? samples : state.sideChainLength;
        }
    }

    void InitializeChannelGroupData(ChannelGroupData& data, int sampleRate)
    {
        const float rate = static_cast<float>(sampleRate);
        data.levelCoefficient = GetTimeConstant(0.99f, 0.3f * rate);
        data.peakReleaseFactor = 1.0f - GetTimeConstant(0.9f, 1.7f * rate);
        data.holdDecayFactor = rate > 0.0f ? FastPow(10.0f, -0.5f / rate) : 0.0f;
        data.holdLength = static_cast<int32_t>(2.0f * rate);
    }

    int AudioMixerFaderProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int, int outChannels)
    {
        if (state == nullptr || state->effectData == nullptr || outChannels <= 0)
            return 0;
        ChannelGroupData& d = *static_cast<ChannelGroupData*>(state->effectData);
        const int channels = outChannels;
        const size_t samples = static_cast<size_t>(length) * channels;
        const uint32_t flags = d.flags.load(std::memory_order_relaxed);
        const float target = d.targetGain.load(std::memory_order_relaxed);
        if ((flags & kFaderApplyGain) != 0 && std::fabs(target - 1.0f) >= kUnityGainTolerance && length > 0)
        {
            const float start = d.currentGain;
            const float step = (target - start) / static_cast<float>(length);
            // A signed frame number converts to float in one instruction
            // (and a vector of them in one more), unlike an unsigned one.
            const int frames = static_cast<int>(length);
            if (channels == 2)
            {
                for (int i = 0; i < frames; i++)
                {
                    const float gain = start + static_cast<float>(i) * step;
                    out[2 * i] = in[2 * i] * gain;
                    out[2 * i + 1] = in[2 * i + 1] * gain;
                }
            }
            else
            {
                for (int i = 0; i < frames; i++)
                {
                    const float gain = start + static_cast<float>(i) * step;
                    const size_t base = static_cast<size_t>(i) * channels;
                    for (int c = 0; c < channels; c++)
                        out[base + c] = in[base + c] * gain;
                }
            }
            d.currentGain = target;
        }
        else
            CopyBlock(in, out, samples);
        if ((flags & kFaderKeepMeters) != 0)
            UpdateMeters(d, out, length, channels);
        if ((flags & kFaderMeasureSuspendLevel) != 0)
            UpdateSuspendLevel(d, out, length, channels);
        return 0;
    }

    int AudioMixerSendProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int)
    {
        const size_t samples = static_cast<size_t>(length) * (inChannels > 0 ? inChannels : 0);
        EffectRecord* record = state != nullptr ? static_cast<EffectRecord*>(state->effectData) : nullptr;
        if (record == nullptr || samples == 0)
        {
            CopyBlock(in, out, samples);
            return 0;
        }
        const float from = record->currentSendLevel;
        const float to = record->wetLevel.load(std::memory_order_relaxed);
        const float step = (to - from) / static_cast<float>(samples);
        // Signed indices convert to float cheaply; a slice is far below 2^31.
        const int reach = static_cast<int>(SideChainSamples(*state, samples));
        float* side = state->sideChain;
        if (step == 0.0f)
        {
            // A steady level (every block but those where it moves): the
            // ramp's terms are exactly `from`, without the per-sample ramp.
            for (int k = 0; k < reach; k++)
            {
                const float x = in[k];
                out[k] = x;
                side[k] += x * from;
            }
            CopyBlock(in + reach, out + reach, samples - static_cast<size_t>(reach));
        }
        else if (in != out)
        {
            // One pass copies the block and feeds the slice.
            for (int k = 0; k < reach; k++)
            {
                const float x = in[k];
                out[k] = x;
                side[k] += x * (from + static_cast<float>(k) * step);
            }
            CopyBlock(in + reach, out + reach, samples - static_cast<size_t>(reach));
        }
        else
            for (int k = 0; k < reach; k++)
                side[k] += in[k] * (from + static_cast<float>(k) * step);
        record->currentSendLevel = to;
        return 0;
    }

    int AudioMixerReceiveProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int)
    {
        const size_t samples = static_cast<size_t>(length) * (inChannels > 0 ? inChannels : 0);
        CopyBlock(in, out, samples);
        if (state == nullptr)
            return 0;
        const size_t reach = SideChainSamples(*state, samples);
        for (size_t k = 0; k < reach; k++)
            out[k] += state->sideChain[k];
        return 0;
    }

    const DuckParameterDefinition kDuckVolumeParameters[kDuckParameterCount] = {
        {"Threshold", "dB", "Sidechain threshold above which ducking is applied", -80.0f, 0.0f, -10.0f, 1.0f, 1.0f},
        {"Ratio", "%", "Ducking ratio", 0.2f, 10.0f, 2.0f, 1.0f, 1.0f},
        {"Attack Time", "s", "Attack time for sidechain level detector", 0.0f, 10.0f, 0.1f, 1.0f, 3.0f},
        {"Release Time", "s", "Release time for sidechain level detector", 0.0f, 10.0f, 0.3f, 1.0f, 3.0f},
        {"Make-up Gain", "dB", "Make-up gain", -80.0f, 40.0f, 0.0f, 1.0f, 1.0f},
        {"Knee", "dB", "Sharpness of compression curve knee", 0.0f, 50.0f, 10.0f, 1.0f, 1.0f},
        {"Sidechain Mix", "%", "Sidechain/source mix. If set to 100% the compressor detects level entirely from sidechain signal.", 0.0f,
         1.0f, 1.0f, 100.0f, 1.0f},
    };

    float DuckTimeConstantBase()
    {
        const uint32_t bits = 0x3C23D700u;
        float base;
        memcpy(&base, &bits, sizeof(base));
        return base;
    }

    namespace
    {
        float DetectorCoefficient(float sampleRate, float seconds, int channels)
        {
            const float n = sampleRate * seconds * static_cast<float>(channels);
            return n > 0.0f ? 1.0f - powf(DuckTimeConstantBase(), 1.0f / n) : 1.0f;
        }
        const float kLog10Of2 = 0.30102999566f;
        // Samples the duck unit detects before it works out their gains.
        const size_t kDuckChunkSamples = 256;
    }

    int AudioMixerDuckingProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int)
    {
        const int channels = inChannels > 0 ? inChannels : 0;
        const size_t samples = static_cast<size_t>(length) * channels;
        if (state == nullptr || state->effectData == nullptr)
        {
            CopyBlock(in, out, samples);
            return 0;
        }
        DuckState& duck = *static_cast<DuckState*>(state->effectData);
        const float* p = duck.parameters;
        const float rate = static_cast<float>(state->sampleRate);
        const float attack = DetectorCoefficient(rate, p[kDuckAttackTime], channels);
        const float release = DetectorCoefficient(rate, p[kDuckReleaseTime], channels);
        const float makeUp = FastPow(10.0f, 0.05f * p[kDuckMakeUpGain]);
        const float threshold = FastPow(10.0f, -0.1f * p[kDuckThreshold]);
        const float knee = p[kDuckKnee];
        const float kneeLower = FastPow(10.0f, -0.1f * knee);
        const float kneeUpper = 1.0f / kneeLower;
        // A state whose parameters have not arrived yet (all zero) does not compress.
        const float ratio = p[kDuckRatio] > 0.0f ? p[kDuckRatio] : 1.0f;
        const float slope = (1.0f / ratio - 1.0f) * 0.5f;
        const float kneeFactor = 0.025f * slope / (knee > 0.0f ? knee : 1.0f);
        const float mix = p[kDuckSidechainMix];
        const size_t reach = SideChainSamples(*state, samples);
        const float log2Of10 = FastLog2(10.0f);
        float level = duck.detectedLevel;
        float gain = duck.currentGain;
        // The detector is a recurrence, sample after sample; what it detects
        // and the gain of each detected level are not, so they are worked out
        // in passes of their own that the compiler can vectorise (the same
        // arithmetic as one power per branch: below the knee 2^0 is exactly 1).
        //
        // The detector's step, level + (v - level) c + guard, is taken as
        // level (1 - c) + (v c + guard): the same value up to rounding, with
        // only a multiply and an add left waiting on the previous level; the
        // second terms of both coefficients are worked out beforehand.
        const float keepAttack = 1.0f - attack, keepRelease = 1.0f - release;
        float work[kDuckChunkSamples], rising[kDuckChunkSamples], falling[kDuckChunkSamples];
        for (size_t start = 0; start < samples; start += kDuckChunkSamples)
        {
            const size_t count = samples - start < kDuckChunkSamples ? samples - start : kDuckChunkSamples;
            const float* x = in + start;
            // Past the slice the side chain is silent.
            const size_t fed = reach > start ? (reach - start < count ? reach - start : count) : 0;
            const float* side = state->sideChain + (fed > 0 ? start : 0);
            for (size_t j = 0; j < fed; j++)
            {
                const float d = x[j] + (side[j] - x[j]) * mix;
                work[j] = 1e-11f + d * d;
            }
            for (size_t j = fed; j < count; j++)
            {
                const float d = x[j] + (0.0f - x[j]) * mix;
                work[j] = 1e-11f + d * d;
            }
            for (size_t j = 0; j < count; j++)
            {
                rising[j] = work[j] * attack + kDenormalGuard;
                falling[j] = work[j] * release + kDenormalGuard;
            }
            for (size_t j = 0; j < count; j++)
            {
                level = work[j] > level ? level * keepAttack + rising[j] : level * keepRelease + falling[j];
                work[j] = level * threshold;
            }
            for (size_t j = 0; j < count; j++)
            {
                const float q = work[j];
                const float logQ = FastLog2(q);
                const float a = knee + 10.0f * kLog10Of2 * logQ;
                // Every branch's exponent is computed, then one is chosen.
                const float inKnee = (kneeFactor * a * a) * log2Of10;
                const float aboveKnee = slope * logQ;
                const float exponent = ChooseFloat(q < kneeLower, 0.0f, ChooseFloat(q < kneeUpper, inKnee, aboveKnee));
                const float g = makeUp * FastExp2(exponent);
                work[j] = g;
                out[start + j] = x[j] * g;
            }
            gain = work[count - 1];
        }
        duck.detectedLevel = level;
        duck.currentGain = gain;
        return 0;
    }

    int AudioMixerDuckingCreateCallback(MixerUnitState* state)
    {
        if (state == nullptr)
            return 0;
        DuckState* duck = static_cast<DuckState*>(KORVI_MALLOC_ALIGNED(kMemAudio, sizeof(DuckState), 16));
        memset(duck, 0, sizeof(DuckState));
        state->effectData = duck;
        return 0;
    }

    int AudioMixerDuckingDestroyCallback(MixerUnitState* state)
    {
        if (state == nullptr || state->effectData == nullptr)
            return 0;
        KORVI_FREE(kMemAudio, state->effectData);
        state->effectData = nullptr;
        return 0;
    }

    int AudioMixerDuckingSetParameterCallback(MixerUnitState* state, int index, float value)
    {
        if (state == nullptr || state->effectData == nullptr || index < 0 || index >= kDuckParameterCount)
            return 0;
        static_cast<DuckState*>(state->effectData)->parameters[index] = value;
        return 0;
    }

    int AudioMixerDuckingGetFloatBufferCallback(MixerUnitState* state, const char*, float* values)
    {
        if (state == nullptr || state->effectData == nullptr || values == nullptr)
            return 0;
        const DuckState& duck = *static_cast<const DuckState*>(state->effectData);
        values[0] = 10.0f * log10f(duck.detectedLevel);
        values[1] = 20.0f * log10f(duck.currentGain);
        return 0;
    }
}
}
