#pragma once
// The mixer's own signal units and the data they share with the main thread.
//
// Each unit is a kit DSP whose read callback hands a MixerUnitState to one
// of the process callbacks below, on the kit's mixer thread. The main thread
// writes the fader's target gain, its flags and a send's target level and
// reads the suspend level; the mixer thread writes the current gains, the
// meters and the suspend level and counts the suspend countdown down. Those
// shared values are single 32-bit relaxed atomics: a value one block late
// is harmless, a torn or lost one is not (the countdown is changed with
// compare-exchange by the mixer thread and stored or exchanged by the main
// thread). Side-chain memory is touched only on the mixer thread.
//
// Every loop over a side-chain slice stops at the slice's length, whatever
// block the kit passes. Callbacks return 0.
#include <atomic>
#include <cstdint>

namespace FMOD { class DSP; class DSPConnection; }

namespace audio
{
namespace mixer
{
    enum ChannelGroupDataFlags
    {
        kFaderApplyGain = 1,
        kFaderKeepMeters = 2,
        kFaderMeasureSuspendLevel = 4
    };

    // The channels a fader meters.
    const int kMeteredChannels = 8;

    // The data block of an "EmbeddedFader" or "VUFader" unit.
    struct ChannelGroupData
    {
        std::atomic<float> targetGain{0.0f};
        float currentGain = 0.0f;
        float levelCoefficient = 0.0f;
        float peakReleaseFactor = 0.0f;
        float holdDecayFactor = 0.0f;
        std::atomic<float> suspendLevel{0.0f};
        int32_t holdLength = 0;
        std::atomic<uint32_t> flags{0};
        std::atomic<int32_t> suspendCountdown{0};
        struct Channel
        {
            float peak = 0.0f;
            float heldPeak = 0.0f;
            float meanSquare = 0.0f;
            float heldMeanSquare = 0.0f;
            int32_t heldPeakCountdown = 0;
            int32_t heldMeanSquareCountdown = 0;
        } channels[kMeteredChannels];
        float maxPeak = 0.0f;
        float maxHeldPeak = 0.0f;
        float maxMeanSquare = 0.0f;
        float maxHeldMeanSquare = 0.0f;
    };

    // The meters' time constants for the sample rate: 99 % in 0.3 s, peaks
    // falling 90 % in 1.7 s, holds for 2 s then falling 10 dB a second.
    void InitializeChannelGroupData(ChannelGroupData& data, int sampleRate);

    // One per effect of the mixer.
    struct EffectRecord
    {
        FMOD::DSP* dsp = nullptr;
        FMOD::DSPConnection* wetConnection = nullptr;
        FMOD::DSPConnection* dryConnection = nullptr;
        // Linear; for a send its target send level.
        std::atomic<float> wetLevel{0.0f};
        float currentSendLevel = 0.0f;
        float* sideChainBuffer = nullptr;
        uint32_t sideChainLength = 0;  // floats
    };

    // What a unit's read callback gives its process callback: the unit's
    // own data (a ChannelGroupData, an EffectRecord or a duck state), its
    // side-chain slice (or null) and the kit's sample rate.
    struct MixerUnitState
    {
        void* effectData = nullptr;
        float* sideChain = nullptr;
        uint32_t sideChainLength = 0;
        int sampleRate = 48000;
    };

    int AudioMixerFaderProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels);
    int AudioMixerSendProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels);
    int AudioMixerReceiveProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels);
    int AudioMixerDuckingProcessCallback(MixerUnitState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels);

    // The duck volume unit's parameters, in table order.
    enum DuckParameter
    {
        kDuckThreshold,
        kDuckRatio,
        kDuckAttackTime,
        kDuckReleaseTime,
        kDuckMakeUpGain,
        kDuckKnee,
        kDuckSidechainMix,
        kDuckParameterCount
    };
    struct DuckParameterDefinition
    {
        const char* name;
        const char* unit;
        const char* description;
        float minimum;
        float maximum;
        float defaultValue;
        float displayScale;
        float displayExponent;
    };
    extern const DuckParameterDefinition kDuckVolumeParameters[kDuckParameterCount];

    struct DuckState
    {
        float detectedLevel;  // a power ratio
        float currentGain;    // linear
        float parameters[kDuckParameterCount];
    };
    // Just below 0.01 (bits 0x3C23D700): the detector's time constants reach
    // this much of a step in the attack or release time.
    float DuckTimeConstantBase();

    int AudioMixerDuckingCreateCallback(MixerUnitState* state);
    int AudioMixerDuckingDestroyCallback(MixerUnitState* state);
    int AudioMixerDuckingSetParameterCallback(MixerUnitState* state, int index, float value);
    // Writes the detected level and the gain, both in dB, whatever the name.
    int AudioMixerDuckingGetFloatBufferCallback(MixerUnitState* state, const char* name, float* values);
}
}
