#pragma once
// The hand-written bodies of the audio script API (the generated thunks of
// artifacts/generated/common/modules/Audio/AudioBindings.table make the
// main-thread check, unwrap what their rows say and call these). Bodies
// never raise: they record the exception and the thunk raises it.
//
// The audio manager is a global manager; a game folder without one has no
// audio, and every body then answers as for a kit that is not running.
// Reports name the generated file of the area, as every binding's do.
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

namespace AudioScriptBindings
{
    extern const char kAudioBindingsSource[];

    // AudioSource. The pitch's refusals, a one-shot without a clip and the
    // removed properties come before the source is unwrapped: they raise
    // nothing on a destroyed source.
    void Source_SetPitch(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception);
    // Any thread. Off the main thread the source is found by its instance
    // ID under the object-creation lock, which its destruction also takes;
    // a source that is gone reads 0 and takes nothing.
    int Source_GetTimeSamples(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void Source_SetTimeSamples(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception);
    // The deprecated delay: samples at a fixed 44100 Hz, whatever the output rate.
    void Source_Play(AudioSource& self, uint64_t delay, ScriptingExceptionRecord& exception);
    void Source_PlayOneShot(ScriptingObjectPtr self, ScriptingObjectOfType<AudioClip> clip, float volumeScale,
                            ScriptingExceptionRecord& exception);
    // Curve types 0 rolloff, 1 spatial blend, 2 reverb zone mix, 3 spread.
    // A missing or keyless curve is refused before the type is looked at.
    void Source_SetCustomCurve(AudioSource& self, int type, ScriptingObjectWithIntPtrField<AnimationCurve> curve,
                               ScriptingExceptionRecord& exception);
    // A new managed curve owning a copy on every call; null for another type.
    ScriptingObjectPtr Source_GetCustomCurve(AudioSource& self, int type, ScriptingExceptionRecord& exception);
    void Source_GetOutputDataHelper(AudioSource& self, ScriptingArrayPtr samples, int channel, ScriptingExceptionRecord& exception);
    void Source_GetSpectrumDataHelper(AudioSource& self, ScriptingArrayPtr samples, int channel, int window,
                                      ScriptingExceptionRecord& exception);
    float Source_GetMinVolume(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void Source_SetMinVolume(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception);
    float Source_GetMaxVolume(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void Source_SetMaxVolume(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception);
    float Source_GetRolloffFactor(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void Source_SetRolloffFactor(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception);

    // The low-pass filter's level curve: a new managed curve owning a copy
    // on every read; a missing or keyless curve is refused before the
    // filter is unwrapped, with the filter as context while it lives.
    ScriptingObjectPtr LowPass_GetCustomCutoffCurve(AudioLowPassFilter& self, ScriptingExceptionRecord& exception);
    void LowPass_SetCustomCutoffCurve(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<AnimationCurve> value,
                                      ScriptingExceptionRecord& exception);

    // AudioClip. A clip made at run time is 2 when ready, else 0; a stored
    // clip's sound states map 1, 2 -> 1 (loading), 3 -> 2, 4 -> 3, else 0.
    int Clip_GetLoadState(AudioClip& self);
    // Frames are the array's length over the channel count; the read
    // permission is tested before the clip is unwrapped.
    bool Clip_GetData(ScriptingObjectPtr self, ScriptingArrayPtr data, int offsetSamples, ScriptingExceptionRecord& exception);
    bool Clip_SetData(AudioClip& self, ScriptingArrayPtr data, int offsetSamples, ScriptingExceptionRecord& exception);
    // A new clip with no sound, until Init_Internal gives it the script's.
    ScriptingObjectPtr Clip_Construct_Internal(ScriptingExceptionRecord& exception);
    void Clip_Init_Internal(AudioClip& self, ICallString name, int lengthSamples, int channels, int frequency, bool stream,
                            ScriptingExceptionRecord& exception);

    // The mixer assets. TransitionToSnapshots checks every snapshot (null,
    // then of another mixer) and then the weights' count before the mixer
    // moves; the mixer is unwrapped only for its name or the move.
    ScriptingArrayPtr Mixer_FindMatchingGroups(AudioMixer& self, ICallString subPath, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Mixer_FindSnapshot(AudioMixer& self, ICallString name, ScriptingExceptionRecord& exception);
    void Mixer_TransitionToSnapshots(ScriptingObjectPtr self, ScriptingArrayPtr snapshots, ScriptingArrayPtr weights, float timeToReach,
                                     ScriptingExceptionRecord& exception);
    bool Mixer_SetFloat(AudioMixer& self, ICallString name, float value, ScriptingExceptionRecord& exception);
    bool Mixer_ClearFloat(AudioMixer& self, ICallString name, ScriptingExceptionRecord& exception);
    bool Mixer_GetFloat(AudioMixer& self, ICallString name, float& value, ScriptingExceptionRecord& exception);
    // On the snapshot's own mixer; nothing when that cannot be found.
    void Snapshot_TransitionTo(AudioMixerSnapshot& self, float timeToReach, ScriptingExceptionRecord& exception);

    // AudioSettings. The three deprecated setters warn, change one field
    // of the running configuration and restart the audio system with it.
    int Settings_GetDriverCapabilities();
    int Settings_GetSpeakerMode();
    void Settings_SetSpeakerMode(int value, ScriptingExceptionRecord& exception);
    // Any thread: it only reads the clock.
    double Settings_GetDSPTime();
    int Settings_GetOutputSampleRate(ScriptingExceptionRecord& exception);
    void Settings_SetOutputSampleRate(int value, ScriptingExceptionRecord& exception);
    // The kit writes both outs; with no kit they stay as the caller passed them.
    void Settings_GetDSPBufferSize(int32_t& bufferLength, int32_t& numBuffers, ScriptingExceptionRecord& exception);
    void Settings_SetDSPBufferSize(int bufferLength, int numBuffers, ScriptingExceptionRecord& exception);
    void Settings_GetConfiguration(AudioConfigurationScripting& value, ScriptingExceptionRecord& exception);
    // False at once, nothing changed, while no kit system exists.
    bool Settings_Reset(AudioConfigurationScripting& config, ScriptingExceptionRecord& exception);
    bool Settings_GetAudioDisabled();

    // AudioListener's static members on the manager and the kit's master output.
    float Listener_GetVolume();
    void Listener_SetVolume(float volume);
    bool Listener_GetPause();
    void Listener_SetPause(bool pause);
    // The last block of the whole output into the array (its length is the
    // count asked); a channel the output does not have raises.
    void Listener_GetOutputDataHelper(ScriptingArrayPtr samples, int channel, ScriptingExceptionRecord& exception);
    void Listener_GetSpectrumDataHelper(ScriptingArrayPtr samples, int channel, int window, ScriptingExceptionRecord& exception);
}
