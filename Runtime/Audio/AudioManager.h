#pragma once
// The audio manager: global game manager of class 11 in manager-context
// slot 3. It holds the project's audio settings (stored form below), the
// configuration the audio kit actually runs with, the registries of live
// audio components, the kit system with its fixed tree of channel groups
// and the master clock unit, the frame and fixed-step updates, the pause
// bookkeeping that keeps the script-visible DSP time still while paused,
// and the scheduled starts.
//
// Kit states: not created (no system) -> initialised (InitFMOD succeeded:
// system, groups, master unit and sound manager exist) -> closed (CloseFMOD:
// only the system object is kept) -> initialised again -> released
// (MainThreadCleanup). With m_DisableAudio set the kit is never created and
// every operation needing it does nothing and answers its neutral value.
//
// Everything here runs on the main thread, except systemCallback (on the
// kit's thread that raises it; it only sets atomics the next Update reads).
#include <atomic>
#include <string>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class AudioListener;
class AudioEffectInternalDefinition;
class AudioSource;
class AudioMixer;
class AudioReverbZone;
class SoundManager;
class AudioScriptBufferManager;
class SampleClip;
class AudioClip;
class IWWWStream;
struct AudioStats;
class GameObject;

// The layout the script settings API reads and writes: five 32-bit ints.
struct AudioConfigurationScripting
{
    int32_t speakerMode;
    int32_t dspBufferSize;
    int32_t sampleRate;
    int32_t numRealVoices;
    int32_t numVirtualVoices;
};
static_assert(sizeof(AudioConfigurationScripting) == 20, "the script API shares this layout");

class AudioManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(AudioManager, GlobalGameManager, 11, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioManager(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioManager() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // Life cycle of the kit.
    bool InitFMOD();
    bool InitNormal();
    void CloseFMOD();
    void ShutdownReinitializeAndReload();
    void FixMasterGroupRouting();
    void HandlePendingAudioConfigurationCallback();
    // True for success; otherwise keeps the kit's error text and code and
    // logs the message followed directly by that text.
    bool ValidateFMODResult(FMOD_RESULT result, const char* message);
    static FMOD_RESULT systemCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void* data1, void* data2);

    // Drivers. guid null or all zero returns to the system's default output.
    bool SetActiveOutputDriver(const FMOD_GUID* guid);
    void SetDefaultMicrophoneDriver(const FMOD_GUID* guid);
    int GetNumDevices() const;

    // Frame and fixed-step updates, pause and scheduling.
    void FixedUpdate();
    void Update();
    void SetApplicationPause(bool pause);
    void SetListenerPause(bool pause);
    bool GetListenerPause() const { return m_ListenerPause; }
    bool GetApplicationPause() const { return m_ApplicationPause; }
    void UpdatePauseState();
    void UpdateAudioMixers();
    bool ShouldSourcePause(bool ignoreListenerPause) const { return m_ApplicationPause || (m_ListenerPause && !ignoreListenerPause); }
    double GetDSPTime() const;
    uint64_t GetRealDSPTime() const;
    void SetVolume(float volume);
    float GetVolume() const { return m_ActiveVolume; }
    void UpdateListener(const Vector3f& position, const Vector3f& velocity, const Vector3f& up, const Vector3f& forward);
    // 1 (fixed step) when the game object or an ancestor has a Rigidbody,
    // else 2 (per frame).
    static int GetAutomaticUpdateMode(GameObject* gameObject);
    // The linear velocity of a Rigidbody exactly on the game object (or, when
    // asked, the nearest one on it or up its parent chain), through the
    // physics module; false when there is none or no physics module.
    static bool GetRigidbodyVelocity(const GameObject& gameObject, Vector3f& velocity, bool searchAncestors = false);

    // Registries: each links or unlinks the component's own node.
    void AddAudioListener(ListNode<AudioListener>& node) { m_Listeners.push_back(node); }
    void RemoveAudioListener(ListNode<AudioListener>& node) { node.RemoveFromList(); }
    // Mixers: each is updated first in every Update; their kit objects go
    // when the kit closes. A dependent mixer is one whose output group
    // belongs to the given mixer.
    void AddAudioMixer(ListNode<AudioMixer>& node);
    void RemoveAudioMixer(ListNode<AudioMixer>& node);
    size_t GetAudioMixerCount();
    void CleanupDependentMixers(AudioMixer* mixer);
    // ConfigureFMODGroups of every source playing into mixer (every source for null).
    void RebindAudioSourcesToMixer(AudioMixer* mixer);
    void OnMixerChanged();
    // Forwarded to every registered mixer: each goes back to its exposed
    // parameters' stored values (and, entering, to its start snapshot).
    void OnEnterPlayModePreStart();
    void OnExitPlayMode();
    // Stops every registered source, its one-shots with it.
    void StopSources();
    bool GroupGUIDHasDependentMixers(const KorviGUID& guid);
    // Sources: the active list (playing or with one-shots) and the list of
    // sources waiting for their start at the next Update.
    void AddAudioSource(AudioSource* source);
    void RemoveAudioSource(AudioSource* source);
    void ScheduleSource(AudioSource* source, double time);
    void UnScheduleSource(AudioSource* source);
    void ProcessScheduledSources();
    size_t GetActiveSourceCount() const { return m_Sources.size_slow(); }
    // Reverb zones: listed while enabled, moved every Update after the
    // sources, made again after a kit restart.
    void AddAudioReverbZone(ListNode<AudioReverbZone>& node);
    void RemoveAudioReverbZone(ListNode<AudioReverbZone>& node) { node.RemoveFromList(); }
    size_t GetReverbZoneCount() const { return m_ReverbZones.size_slow(); }
    // Kit sounds over a download's bytes (read through the clip's web-stream
    // file callbacks) and over a movie clip's queue; null on failure, with
    // the kit's error kept.
    SoundHandle::Instance* CreateFMODSoundFromWWW(IWWWStream* stream, FMOD_SOUND_TYPE type, FMOD_SOUND_FORMAT format, unsigned frequency,
                                                  unsigned channels, bool isStream, bool isCompressed, SampleClip* clip);
    SoundHandle::Instance* CreateFMODSoundFromMovie(AudioClip* clip);
    // Opens a kit sound with `clip` (or, without one, the manager) as the
    // owner of the memory the kit takes meanwhile.
    FMOD_RESULT CreateAllocationBoundSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info,
                                           SoundHandle::Instance** out, SampleClip* clip);
    // Registered sources that report playing.
    int GetPlayingSourceCount();
    // The profiler's counters of the sources, clips, channels, the kit's CPU
    // and memory (fields 1 to 6 and 19 to 35); nothing while the kit is down.
    void GetProfilerData(AudioStats& stats);
    uint64_t GetAccumulatedPauseTicks() const { return m_AccumulatedPauseTicks; }
    // How far the running pause had gone at a kit clock (0 with no pause):
    // a source that heard of the pause only then has its delays moved on at
    // the resume by the span from then, so an absolute DSP time it is given
    // lies this much further on the kit clock.
    uint64_t GetPauseSpanBefore(uint64_t clock) const
    {
        return m_PauseStarted && clock > m_PauseStartTicks ? clock - m_PauseStartTicks : 0;
    }
    // The first registered listener, or null.
    AudioListener* GetAudioListener();

    // Configuration.
    AudioConfigurationScripting GetConfiguration() const;
    bool SetConfiguration(const AudioConfigurationScripting& configuration);
    int GetSpeakerCount() const;
    bool RequiresCustomSpatializer() const { return !m_SpatializerPlugin.empty(); }
    // The loaded spatializer whose effect name is exactly m_SpatializerPlugin,
    // or null (always for an empty name); its name, or "".
    AudioEffectInternalDefinition* GetCurrentSpatializerDefinition();
    std::string GetCurrentSpatializerDefinitionName();
    // The owned native effect definitions (GetAudioEffectDefinitions keeps
    // them current). The definitions stay where they are; the list's own
    // storage may move, so callers keep definition pointers, not slots.
    dynamic_array<AudioEffectInternalDefinition*>& GetAudioEffectInternalDefinitions();

    // The kit objects; null while the kit is not running.
    FMOD::System* GetFMODSystem() const { return m_FMODSystem; }
    FMOD::ChannelGroup* GetChannelGroup_FMODMaster() const { return m_ChannelGroup_FMODMaster; }
    FMOD::ChannelGroup* GetChannelGroup_FX_IgnoreVolume() const { return m_ChannelGroup_FX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_FX_UseVolume() const { return m_ChannelGroup_FX_UseVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_IgnoreVolume() const { return m_ChannelGroup_NoFX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_UseVolume() const { return m_ChannelGroup_NoFX_UseVolume; }
    FMOD::DSP* GetMasterDSP() const { return m_MasterDSP; }
    SoundManager* GetSoundManager() const { return m_SoundManager; }
    // The arrays the script audio callbacks share: made on the first request
    // (the Ptr form never makes them); rebuilt after every kit start and
    // every script domain reload.
    AudioScriptBufferManager& GetScriptBufferManager();
    AudioScriptBufferManager* GetScriptBufferManagerPtr() const { return m_ScriptBufferManager; }
    bool ScriptBufferManagerIsInitialized() const { return m_ScriptBufferManager != nullptr; }
    // The domain callbacks: before the script domain unloads, after it loads.
    void BeforeDomainUnload();
    void DidReloadDomain();
    static void InitializeClass();
    static void CleanupClass();

    bool IsAudioDisabled() const { return m_DisableAudio; }
    const std::string& GetLastErrorString() const { return m_LastErrorString; }
    FMOD_RESULT GetLastFMODErrorResult() const { return m_LastFMODErrorResult; }

    // Settings, as stored (tests and the settings API).
    float m_Volume;
    float m_RolloffScale;
    float m_DopplerFactor;
    int m_DefaultSpeakerMode;
    int m_SampleRate;
    int m_DSPBufferSize;
    int m_VirtualVoiceCount;
    int m_RealVoiceCount;
    std::string m_SpatializerPlugin;
    bool m_DisableAudio;
    bool m_VirtualizeEffects;

    // The configuration of the last successful initialisation.
    int m_ActiveSpeakerMode;
    int m_ActiveSampleRate;
    int m_ActiveDSPBufferSize;
    int m_ActiveVirtualVoiceCount;
    int m_ActiveRealVoiceCount;
    bool m_ActiveVirtualizeEffects;
    FMOD_CAPS m_DriverCaps;
    FMOD_SPEAKERMODE m_DriverSpeakerMode;

private:
    bool ActiveConfigurationDiffers() const;
    void CopyConfigurationToActive();
    void ReleaseChannelGroupsAndMasterDSP();

    float m_ActiveVolume;
    bool m_ListenerPause;
    bool m_ApplicationPause;
    List<ListNode<AudioSource>> m_Sources;
    List<ListNode<AudioListener>> m_Listeners;
    List<ListNode<AudioSource>> m_ScheduledSources;
    List<ListNode<AudioMixer>> m_AudioMixers;
    List<ListNode<AudioReverbZone>> m_ReverbZones;

    FMOD::System* m_FMODSystem;
    FMOD::ChannelGroup* m_ChannelGroup_FMODMaster;
    FMOD::ChannelGroup* m_ChannelGroup_FX_IgnoreVolume;
    FMOD::ChannelGroup* m_ChannelGroup_FX_UseVolume;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_IgnoreVolume;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_UseVolume;
    FMOD::DSP* m_MasterDSP;
    dynamic_array<AudioEffectInternalDefinition*> m_EffectDefinitions;

    std::string m_LastErrorString;
    FMOD_RESULT m_LastFMODErrorResult;
    uint64_t m_AccumulatedPauseTicks;
    uint64_t m_PauseStartTicks;
    // Whether a pause is running: its start may be clock 0.
    bool m_PauseStarted = false;
    unsigned int m_DefaultDSPBufferSize;
    SoundManager* m_SoundManager;
    AudioScriptBufferManager* m_ScriptBufferManager = nullptr;

    // Written by the kit's device-list callback on its own thread; the next
    // main-thread Update acts on them.
    std::atomic<bool> m_DeviceListChanged;
    bool m_PendingConfigurationChange;
    bool m_DeviceWasChanged;
    bool m_ResetRequested;
    int m_ConfigurationCallbackDepth;
    // The result of the kit call that made the last driver change fail
    // (success when no driver had the GUID).
    FMOD_RESULT m_LastDriverChangeResult;

    FMOD_GUID m_DefaultMicrophoneGUID;
    FMOD_GUID m_ActiveOutputDriverGUID;
};

// The manager of slot 3 (required to exist), or null.
AudioManager& GetAudioManager();
AudioManager* GetAudioManagerPtr();
// The manager most recently constructed and not yet cleaned up: the memory
// owner of kit memory allocated without another root.
extern AudioManager* gAudioManager;

// The one-pole smoothing coefficient that covers `fraction` of a step within
// `frames` updates: 1 - (1 - fraction)^(1 / frames), in fast single
// precision; 1 for frames <= 0 (and for a fraction of 1 or more).
float AudioMeasurement_GetTimeConstant(float fraction, float frames);
// For native effect plug-ins: the host's mixer takes gains above unity.
extern "C" int KorviAudioSupportsPositiveGains();
