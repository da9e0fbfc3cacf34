#pragma once
// The playing instance of a mixer constant: one kit channel group per mixer
// group, one kit DSP per effect, up to two fader units per group, the live
// values of every mixer parameter, the snapshot transition, the exposed
// overrides and the suspension of an idle mixer.
//
// Main thread only, except the units' process callbacks (AudioMixerUnits.h),
// which run on the kit's mixer thread. The constant must have passed
// ValidateAudioMixerConstant and outlive the memory. Kit failures do not
// stop the work: each prints "FMOD error in <file> line <n>: code=<text> (<code>)".
#include <cstddef>
#include <cstdint>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioMixerConstant.h"
#include "Runtime/Audio/AudioMixerUnits.h"

namespace audio
{
namespace mixer
{
    // The kit's sample rate and channels when it cannot say.
    const int kFallbackSampleRate = 48000;
    const int kFallbackOutputChannels = 8;
    // Creation's suspend level: louder than anything, so that an idle mixer
    // suspends at once.
    const float kCreationSuspendLevel = 10000.0f;

    struct AudioMixerMemory
    {
        FMOD::ChannelGroup** channelGroups;
        FMOD::DSP** vuFaders;
        ChannelGroupData* embeddedFaderData;
        ChannelGroupData* vuFaderData;
        EffectRecord* effects;
        uint32_t parameterCount;
        float* startValues;
        float* liveValues;
        float* appliedValues;
        bool* changed;
        float* exposedOverrides;
        float transitionProgress;
        float transitionTime;
        float* weightedTargets;
        bool weightedMixActive;
        int currentSnapshot;
        bool* mutedGroups;
        FMOD::ChannelGroup* muteGroup;
        float* sideChainMemory;
        const AudioMixerConstant* constant;

        // The unit bridges: what each unit's read callback passes on (one
        // per effect, one per group's VU fader).
        MixerUnitState* effectUnits;
        MixerUnitState* vuFaderUnits;
        uint32_t groupCount;
        uint32_t effectCount;
        uint32_t exposedCount;
        int sampleRate;
        size_t sideChainFloats;
    };

    AudioMixerMemory* CreateAudioMixerMemory(const AudioMixerConstant& constant, FMOD::System* system, anivora::memory::Allocator& allocator,
                                             int startSnapshotIndex, bool suspensionEnabled);
    void DestroyAudioMixerMemory(AudioMixerMemory* memory, const AudioMixerConstant& constant, FMOD::System* system,
                                 anivora::memory::Allocator& allocator);
    void UpdateAudioMixerMemory(const AudioMixerConstant& constant, AudioMixerMemory& memory, float deltaTime, FMOD::System* system,
                                float suspendLevel);

    // Indices outside the constant's snapshots are ignored.
    void TransitionToSnapshot(AudioMixerMemory& memory, int snapshotIndex, float time);
    void SetWeightedMix(const AudioMixerConstant& constant, AudioMixerMemory& memory, const int* snapshotIndices, const float* weights,
                        int count, float time);
    void SetSuspended(AudioMixerMemory& memory, bool suspend);
    bool IsSuspended(const AudioMixerMemory& memory);
    void AssignOutputGroup(const AudioMixerConstant& constant, AudioMixerMemory& memory, FMOD::ChannelGroup* parent);
    FMOD::ChannelGroup* FindChannelGroup(const AudioMixerConstant& constant, const AudioMixerMemory& memory, const KorviGUID& groupGUID);
    void SetResultingMuteState(const AudioMixerConstant& constant, AudioMixerMemory& memory, int groupIndex, bool muted);
    void UpdateBypass(const AudioMixerConstant& constant, AudioMixerMemory& memory);

    void SetExposedProperty(AudioMixerMemory& memory, int index, float value);
    void ClearExposedProperty(AudioMixerMemory& memory, int index);
    void ClearExposedParameterValues(const AudioMixerConstant& constant, AudioMixerMemory& memory);
    // The override when set, else the live value of the parameter it drives.
    float GetExposedPropertyValue(const AudioMixerMemory& memory, int index);

    // Curves 0 to 5 from a to b at progress t; b when a equals b; 0 for other types.
    float InterpolateTransition(uint32_t curve, float a, float b, float t);
    // The bypass rule for one effect with the wet level it has now.
    bool ShouldBypassEffect(const AudioMixerConstant& constant, const AudioMixerMemory& memory, uint32_t effectIndex);

    // Prints the console line of a failed kit call; true when it succeeded.
    bool CheckMixerKitResult(FMOD_RESULT result, const char* file, int line);
}
}
