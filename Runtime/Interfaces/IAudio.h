#pragma once
// The audio module as the rest of the engine reaches it: the player loop's
// fixed and frame updates, the application and listener pause, the video
// textures the module registers, clips over web downloads, the custom
// filters of script components, the profiler's statistics, the output and
// microphone drivers. GetIAudio() is null while the module is absent, and a
// caller then treats audio as absent.
//
// The slot order is fixed and there is no virtual destructor: the module
// owns its one object. Operations 20 to 23 tolerate a missing audio
// manager; the others that reach the manager are called only while it
// exists. Main thread only (the module's mixer calls scripts on its own
// thread).
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Utilities/dynamic_array.h"

class AudioClip;
class AudioCustomFilter;
class DozuZerorarod;
class WWW;
struct AudioStats;
struct AudioProfilerInfo;
// The capture's records are 32-bit words (alignment 4), named here without
// their definition.
typedef dynamic_array<AudioProfilerInfo, 4> AudioProfilerInfoArray;
namespace FMOD { class DSP; }

class IAudio
{
public:
    virtual void SetListenerPause(bool pause) = 0;
    virtual void SetApplicationPause(bool pause) = 0;
    virtual void FixedUpdate() = 0;
    // The manager's frame update, then the sound manager's.
    virtual void Update() = 0;
    virtual void StopVideoTextures() = 0;
    virtual void UpdateVideoTextures() = 0;
    virtual void PauseVideoTextures() = 0;
    virtual void SuspendVideoTextures() = 0;
    virtual void ResumeVideoTextures() = 0;
    // Null until web-stream clips are built.
    virtual AudioClip* CreateAudioClipFromWWW(WWW& www, bool stream, bool compressed, int audioType) = 0;
    virtual bool IsFormatSupportedByPlatform(const char* type) = 0;
    // The filter's unit, created (bypassed) when it has none; null when
    // audio is disabled.
    virtual FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter) = 0;
    // A new filter serving the component; the caller deletes it with
    // DeleteAudioCustomFilter.
    virtual AudioCustomFilter* CreateAudioCustomFilter(DozuZerorarod* behaviour) = 0;
    // Null is allowed.
    virtual void DeleteAudioCustomFilter(AudioCustomFilter* filter) = 0;
    // The unit without creating one.
    virtual FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter* filter) = 0;
    virtual void SetBypassOnDSP(FMOD::DSP* dsp, bool bypass) = 0;
    virtual void GetProfilerStats(AudioStats& stats) = 0;
    virtual void CaptureFrame(AudioProfilerInfoArray& infos, dynamic_array<char>& names) = 0;
    virtual void AudioManagerAwakeFromLoad(AwakeFromLoadMode mode) = 0;
    // guid is an FMOD_GUID; null returns to the system's default driver.
    // False without an audio manager.
    virtual bool SetActiveOutputDriver(void* guid) = 0;
    virtual void SetDefaultMicrophoneDriver(void* guid) = 0;
    // 0 without an audio manager.
    virtual int GetNumDevices() = 0;
    // True without an audio manager.
    virtual bool IsAudioDisabled() = 0;
};
