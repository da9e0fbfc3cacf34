#pragma once
// The component that plays clips from a point in the scene: class 82.
//
// A source holds its parameters, one main channel and any number of
// one-shot channels, and two kit channel groups of its own: the channels
// play in the dry group ("ASrcDryGroup"), which hangs under the wet group
// ("ASrcWetGroup", carrying the source's filters) unless effects are
// bypassed; the wet group hangs under one of the audio manager's four
// groups. The engine computes the distance gain itself (the kit's rolloff
// callback asks the source) and the Doppler pitch; every frame (or fixed
// step, for sources under a rigid body) the source pushes position,
// velocity, pan, spread, reverb send and volume to each of its channels.
//
// Stored form: version 4 (older versions are converted by the safe reader).
// Outside data: the stored clip reference is followed only when it names an
// AudioClip. Main thread only; the rolloff callback runs inside the kit
// update the audio manager drives.
#include <atomic>
#include <vector>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

class AudioClip;
class AudioManager;
struct KorviAudioSpatializerData;

enum RolloffMode
{
    kRolloffLogarithmic = 0,
    kRolloffLinear = 1,
    kRolloffCustom = 2
};

struct AudioParameters
{
    AnimationCurve panLevelCustomCurve;
    AnimationCurve reverbZoneMixCustomCurve;
    AnimationCurve spreadCustomCurve;
    AnimationCurve rolloffCustomCurve;
    int Priority = 128;
    float DopplerLevel = 1.0f;
    float MinDistance = 1.0f;
    float MaxDistance = 500.0f;
    float Pan2D = 0.0f;
    float m_Pitch = 1.0f;
    float m_Volume = 1.0f;
    int rolloffMode = kRolloffLogarithmic;
    bool Loop = false;
    bool Mute = false;
    bool Spatialize = false;
    bool BypassEffects = false;
    bool BypassListenerEffects = false;
    bool BypassReverbZones = false;
    bool ignoreListenerPause = false;
};

class AudioSource : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioSource, AudioBehaviour, 82, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct OneShot
    {
        SoundChannel channel;
    };

    AudioSource(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioSource() override;

    void MainThreadCleanup() override;
    void WillDestroyComponent() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    static void InitializeClass();

    // Property accessors.
    AudioClip* GetAudioClip() const;
    void SetAudioClip(AudioClip* clip);
    float GetVolume() const { return m_Parameters.m_Volume; }
    void SetVolume(float volume);
    float GetPitch() const { return m_Parameters.m_Pitch; }
    void SetPitch(float pitch);
    bool GetLoop() const { return m_Parameters.Loop; }
    void SetLoop(bool loop);
    bool GetMute() const { return m_Parameters.Mute; }
    void SetMute(bool mute);
    int GetPriority() const { return m_Parameters.Priority; }
    void SetPriority(int priority);
    float GetDopplerLevel() const { return m_Parameters.DopplerLevel; }
    void SetDopplerLevel(float level);
    float GetMinDistance() const { return m_Parameters.MinDistance; }
    void SetMinDistance(float distance);
    float GetMaxDistance() const { return m_Parameters.MaxDistance; }
    void SetMaxDistance(float distance);
    int GetRolloffMode() const { return m_Parameters.rolloffMode; }
    void SetRolloffMode(int mode) { m_Parameters.rolloffMode = mode; }
    float GetStereoPan() const { return m_Parameters.Pan2D; }
    void SetStereoPan(float pan);
    bool GetSpatialize() const { return m_Parameters.Spatialize; }
    void SetSpatialize(bool spatialize);
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    void SetPlayOnAwake(bool playOnAwake) { m_PlayOnAwake = playOnAwake; }
    bool GetIgnoreListenerVolume() const { return m_IgnoreListenerVolume; }
    void SetIgnoreListenerVolume(bool ignore);
    // The group the source plays into, or null (then the manager's groups).
    AudioMixerGroup* GetOutputAudioMixerGroup() const;
    void SetOutputAudioMixerGroup(AudioMixerGroup* group);
    bool GetIgnoreListenerPause() const { return m_Parameters.ignoreListenerPause; }
    void SetIgnoreListenerPause(bool ignore);
    bool GetBypassEffects() const { return m_Parameters.BypassEffects; }
    void SetBypassEffects(bool bypass);
    bool GetBypassListenerEffects() const { return m_Parameters.BypassListenerEffects; }
    void SetBypassListenerEffects(bool bypass);
    bool GetBypassReverbZones() const { return m_Parameters.BypassReverbZones; }
    void SetBypassReverbZones(bool bypass);
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    void SetVelocityUpdateMode(int mode) { m_VelocityUpdateMode = mode; }
    bool SetSpatializerFloat(int index, float value);
    bool GetSpatializerFloat(int index, float* value);
    const AudioParameters& GetParameters() const { return m_Parameters; }
    bool WasConvertedFromOldData() const { return m_ConvertedFromOldData; }

    // Curves (times normalised to the maximum distance) and single values.
    void SetCustomRolloffCurve(const AnimationCurve& curve);
    void SetCustomSpatialBlendCurve(const AnimationCurve& curve);
    void SetCustomReverbZoneMixCurve(const AnimationCurve& curve);
    void SetCustomSpreadCurve(const AnimationCurve& curve);
    AnimationCurve* GetCustomRolloffCurveCopy() const;
    AnimationCurve* GetCustomSpatialBlendCurveCopy() const;
    AnimationCurve* GetCustomReverbZoneMixCurveCopy() const;
    AnimationCurve* GetCustomSpreadCurveCopy() const;
    const AnimationCurve& GetCustomRolloffCurve() const { return m_Parameters.rolloffCustomCurve; }
    void SetSpatialBlendMix(float value);
    float GetSpatialBlendMix() const;
    void SetReverbZoneMix(float value);
    float GetReverbZoneMix() const;
    void SetSpread(float degrees);
    float GetSpread() const;

    // Attenuation.
    float EvaluateAttenuationCurve(float distance) const;
    float CalculateDistanceAttenuation() const;
    static float rolloffCallback(FMOD_CHANNEL* channel, float distance);
    void ForceRolloffCurveEvaluation();

    // Per-frame update.
    void DoUpdate();
    void UpdateParameters();
    void UpdateParameters(const SoundChannel& channel);
    void CreateOpenALRolloff(float rolloffFactor, float minVolume, float maxVolume);
    static float CalcOALGain(float rolloffFactor, float volume, float minGain, float maxGain, float distance);

    // Routing and filters.
    void CreateFMODGroups();
    void ConfigureFMODGroups();
    // Wakes the mixer the source plays into (it may have suspended itself).
    void ResumeOutputMixer();
    bool GetFilterComponents(std::vector<FMOD::DSP*>& filters, bool create) const;
    void ApplyFilters();
    void UpdateEffectVirtualizationState(bool force);
    void AssignProps();
    void Cleanup();
    void OnAddComponent() { ApplyFilters(); }
    FMOD::ChannelGroup* GetDryGroup() const { return m_dryGroup; }
    FMOD::ChannelGroup* GetWetGroup() const { return m_wetGroup; }

    // Playback.
    void Play(double time = 0.0);
    void PlayOneShot(AudioClip& clip, float volumeScale = 1.0f);
    void Stop(bool stopOneShots);
    void Pause();
    void UnPause();
    bool IsPlaying() const;
    bool IsPlayingScripting() const { return IsPlaying(); }
    bool IsPaused() const { return m_Paused; }
    bool AreAllChannelsVirtual() const;
    void SetScheduledStartTime(double time);
    void SetScheduledEndTime(double time);
    bool HasScheduledStartDelay() const { return m_HasScheduledStartDelay; }
    bool HasScheduledEndDelay() const { return m_HasScheduledEndDelay; }
    float GetSecPosition() const;
    void SetSecPosition(float seconds);
    uint32_t GetSamplePosition() const;
    void SetSamplePosition(uint32_t frames);
    void GetOutputData(float* samples, int count, int channelOffset);
    void GetSpectrumData(float* samples, int count, int channelOffset, FMOD_DSP_FFT_WINDOW window);
    void UnbindFromChannelInstance(SoundChannelInstance* channel);
    void UpdatePauseState();
    void CorrectScheduledTimeAfterUnpause(uint64_t pausedTicks);
    // Script mappings: the deprecated sample-count delay, PlayDelayed and PlayScheduled.
    void PlayWithSampleDelay(uint64_t samples);
    void PlayDelayed(double delay) { Play(delay > 0.0 ? -delay : 0.0); }
    void PlayScheduled(double time) { Play(time > 0.0 ? time : 0.0); }

    const SoundChannel& GetMainChannel() const { return m_Channel; }
    size_t GetOneShotCount() const { return m_OneShots.size(); }
    const SoundChannel& GetOneShotChannel(size_t index) const { return m_OneShots[index]->channel; }
    const Vector3f& GetLastPosition() const { return m_LastPosition; }
    ListNode<AudioSource>& GetManagerNode() { return m_ManagerNode; }
    ListNode<AudioSource>& GetScheduleNode() { return m_ScheduleNode; }
    double GetRequestedScheduleTime() const { return m_ScheduledTime; }
    void SetRequestedScheduleTime(double time) { m_ScheduledTime = time; }
    void SetHasScheduledStartDelay(bool value) { m_HasScheduledStartDelay = value; }

    static std::atomic<int> s_GlobalActiveCount;
    // Scales a distance curve's times so its last key lies at 1 (slopes
    // divided alike); a curve ending at or before 0 stays as it is.
    static void NormaliseCurveTime(AnimationCurve& curve);

private:
    // How far a running pause had gone when this source heard of it.
    uint64_t PauseSpanBeforeHeard(const AudioManager& manager) const;
    bool IsActiveAndEnabledSource() const;
    // What a frame gives every channel of the source alike (they share the
    // position, so the distance curves are read once per frame).
    struct FrameParameters
    {
        FMOD_VECTOR position, velocity;
        float panLevel, spread, pan;
        int room;
        float dopplerPitch;
    };
    FrameParameters ComputeFrameParameters(const Vector3f& position, const Vector3f& velocity);
    void ApplyFrameParameters(const SoundChannel& channel, const FrameParameters& parameters);
    // The cutoff of each low-pass filter on the game object, from its curve
    // at the distance to the listener.
    void DriveLowPassFilters(const Vector3f& position);
    // True, with the sharing warning, for a script filter's unit that a
    // listener's chain holds.
    bool HeldByListener(FMOD::DSP* dsp) const;
    void SetChannelVolume(SoundChannelInstance& channel);
    float ReadDistanceCurve(const AnimationCurve& curve, float distance) const;
    Vector3f GetPosition() const;
    Vector3f CurrentVelocity(const Vector3f& position) const;
    void DeleteOneShot(size_t index);
    template<class F>
    void ForEachChannel(F f);
    static void OnDidAddComponent(void* receiver, int, MessageData&);

    AudioParameters m_Parameters;
    std::vector<OneShot*> m_OneShots;
    PPtr<AudioClip> m_audioClip;
    PPtr<AudioMixerGroup> m_OutputAudioMixerGroup;
    ListNode<AudioSource> m_ManagerNode;
    SoundChannel m_Channel;
    ListNode<AudioSource> m_ScheduleNode;
    double m_ScheduledTime;
    FMOD::ChannelGroup* m_dryGroup;
    FMOD::ChannelGroup* m_wetGroup;
    bool m_IgnoreListenerVolume;
    bool m_PlayOnAwake;
    bool m_HasScheduledStartDelay;
    bool m_HasScheduledEndDelay;
    int m_VelocityUpdateMode;
    Vector3f m_LastPosition;
    // The reverb send of the last frame's zone mix (a logarithm), kept
    // while the mix stays the same.
    float m_LastReverbMix = 0.0f;
    int m_LastReverbRoom = -10000;
    uint64_t m_PauseDSPClock;
    bool m_HasPauseDSPClock;
    uint32_t m_SamplePosition;
    bool m_Paused;
    FMOD::DSP* m_PlayingDSP;
    FMOD::DSP* m_SpatializerDSP;
    KorviAudioSpatializerData* m_SpatializerData;
    bool m_ConvertedFromOldData;
    // Set once the game object this source goes with was told it is being
    // destroyed: its other components may be freed before this one, so the
    // source no longer looks at them.
    bool m_SiblingsGoing = false;

public:
    // Stored form with the conversions of older versions.
    template<class TransferFunction>
    void TransferVersion1(TransferFunction& transfer);
};

template<class TransferFunction>
void AudioSource::TransferVersion1(TransferFunction& transfer)
{
    float minVolume = 0.0f, maxVolume = 1.0f, rolloffFactor = 0.1f;
    transfer.Transfer(m_audioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    transfer.Transfer(m_Parameters.m_Volume, "m_Volume");
    transfer.Transfer(m_Parameters.m_Pitch, "m_Pitch");
    transfer.Transfer(minVolume, "m_MinVolume");
    transfer.Transfer(maxVolume, "m_MaxVolume");
    transfer.Transfer(rolloffFactor, "m_RolloffFactor");
    transfer.Transfer(m_Parameters.Loop, "Loop");
    CreateOpenALRolloff(rolloffFactor, minVolume, maxVolume);
    m_Parameters.rolloffMode = kRolloffCustom;
}

template<class TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    if (transfer.IsOldVersion(1))
    {
        m_ConvertedFromOldData = true;
        TransferVersion1(transfer);
        return;
    }
    transfer.Transfer(m_OutputAudioMixerGroup, "OutputAudioMixerGroup");
    transfer.Transfer(m_audioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake", 0x800);
    transfer.Align();
    transfer.Transfer(m_Parameters.m_Volume, "m_Volume");
    transfer.Transfer(m_Parameters.m_Pitch, "m_Pitch");
    transfer.Transfer(m_Parameters.Loop, "Loop");
    transfer.Transfer(m_Parameters.Mute, "Mute");
    transfer.Transfer(m_Parameters.Spatialize, "Spatialize");
    transfer.Align();
    transfer.Transfer(m_Parameters.Priority, "Priority");
    transfer.Transfer(m_Parameters.DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_Parameters.MinDistance, "MinDistance");
    transfer.Transfer(m_Parameters.MaxDistance, "MaxDistance");
    transfer.Transfer(m_Parameters.Pan2D, "Pan2D");
    transfer.Transfer(m_Parameters.rolloffMode, "rolloffMode");
    transfer.Transfer(m_Parameters.BypassEffects, "BypassEffects");
    transfer.Transfer(m_Parameters.BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_Parameters.BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_Parameters.rolloffCustomCurve, "rolloffCustomCurve");
    transfer.Transfer(m_Parameters.panLevelCustomCurve, "panLevelCustomCurve");
    transfer.Transfer(m_Parameters.spreadCustomCurve, "spreadCustomCurve");
    transfer.Transfer(m_Parameters.reverbZoneMixCustomCurve, "reverbZoneMixCustomCurve");
    if (transfer.IsOldVersion(2) || transfer.IsOldVersion(3))
        m_ConvertedFromOldData = true;
    if (transfer.IsOldVersion(2) && m_Parameters.MaxDistance > 0.0f)
    {
        const float scale = 1.0f / m_Parameters.MaxDistance;
        for (AnimationCurve* curve : {&m_Parameters.rolloffCustomCurve, &m_Parameters.panLevelCustomCurve, &m_Parameters.spreadCustomCurve})
        {
            for (int i = 0; i < curve->GetKeyCount(); ++i)
            {
                AnimationCurve::Keyframe& key = curve->GetKey(i);
                key.time *= scale;
                key.inSlope /= scale;
                key.outSlope /= scale;
            }
            curve->InvalidateCache();
        }
    }
}
