/*
 * Publishes the engine's audio interface and registers the audio classes. RegisterModule_Audio
 * hands the module manager three functions: one registers the classes, one installs an AudioModule
 * behind GetIAudio, and one takes it away again. AudioModule has no fields of its own. Its methods
 * look up the audio manager, the video texture table or the download table at the time of the
 * call, and settle for doing nothing or a neutral answer when that is missing. The two filter
 * memory roots live apart from the module, set up and freed by their own runtime callbacks.
 */
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Interfaces/IVideoTextures.h"
#include "Runtime/Interfaces/IWWWAudio.h"
#include <new>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioProfiler.h"
#include "Runtime/Audio/IWWWStream.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// RegisterAudioClasses calls these. No header checks the signatures here, so a change to a
// definition's parameters shows up only as a link error.
void RegisterClass_AudioManager();
void RegisterClass_AudioListener();
void RegisterClass_AudioBehaviour();
void RegisterClass_AudioSource();
void RegisterClass_AudioClip();
void RegisterClass_SampleClip();
void RegisterClass_AudioMixer();
void RegisterClass_AudioMixerGroup();
void RegisterClass_AudioMixerSnapshot();
void RegisterClass_AudioReverbFilter();
void RegisterClass_AudioHighPassFilter();
void RegisterClass_AudioChorusFilter();
void RegisterClass_AudioReverbZone();
void RegisterClass_AudioEchoFilter();
void RegisterClass_AudioLowPassFilter();
void RegisterClass_AudioDistortionFilter();
void RegisterClass_AudioFilter();

// The audio source's per-frame marker (AudioSource::Update).
ProfilerInformation gAudioSourceUpdateProfile("AudioSource.Update", 6);

// The size is written out: a nineteenth name fails to compile, but taking one out without lowering
// the size leaves a null pointer at the end.
const char* const kAudioModuleClassOrder[18] = {
    "AudioManager", "AudioListener", "AudioSource", "AudioClip", "AudioBehaviour", "SampleClip",
    "AudioReverbFilter", "AudioHighPassFilter", "AudioChorusFilter", "AudioReverbZone", "AudioEchoFilter", "AudioLowPassFilter",
    "AudioDistortionFilter", "AudioFilter", "AudioMixer", "AudioMixerGroup", "AudioMixerSnapshot", "BaseVideoTexture"};

namespace
{
    // The video texture class's broadcasts over every live video texture,
    // when that class has installed them.
    void ForwardToVideoTextures(void (*VideoTextureCalls::*operation)())
    {
        // The argument is a pointer to a member that is itself a function pointer, so one helper
        // serves all five broadcasts. Both the table and the chosen entry may be null, and either
        // case makes the call do nothing.
        if (const VideoTextureCalls* calls = GetVideoTextureCalls())
            if (calls->*operation != nullptr)
                (calls->*operation)();
    }

    // Memory-accounting roots of the filters' memory.
    struct FilterRoot
    {
        const char* areaName;
        // Null until InitializeFilterRoot has run, and null again after CleanupFilterRoot.
        void* root;
    };
    FilterRoot gAudioSourceFilterRootContainer = {"AudioSource filters", nullptr};
    FilterRoot gAudioCustomFilterRootContainer = {"OnAudioFilterRead filters", nullptr};
    // Used for the allocation and again when the block is labelled, so the two sizes can't drift
    // apart. The block's bytes are not filled in here; its address is what the getters below hand
    // out.
    const size_t kFilterRootSize = 16;

    // Shared by both containers: data is the container's address as given at registration, so it
    // must point to a FilterRoot.
    void InitializeFilterRoot(void* data)
    {
        FilterRoot& container = *static_cast<FilterRoot*>(data);
        container.root = KORVI_MALLOC(kMemAudio, kFilterRootSize);
        assign_allocation_root(container.root, kFilterRootSize, kMemAudio, container.areaName, container.areaName);
    }
    void CleanupFilterRoot(void* data)
    {
        FilterRoot& container = *static_cast<FilterRoot*>(data);
        KORVI_FREE(kMemAudio, container.root);
        // Cleared so that the getters return null after cleanup, not the address of freed memory.
        container.root = nullptr;
    }
    // These objects register the callbacks from their constructors, during static initialization.
    // The roots themselves are allocated only when the callbacks run.
    RegisterRuntimeInitializeAndCleanup s_SourceFilterRoot(InitializeFilterRoot, CleanupFilterRoot, 0, &gAudioSourceFilterRootContainer);
    RegisterRuntimeInitializeAndCleanup s_CustomFilterRoot(InitializeFilterRoot, CleanupFilterRoot, 0, &gAudioCustomFilterRootContainer);

    // The kit numbers its sound types below 32.
    const int kLastKitSoundType = 31;

    // Keeps no pointer to the manager between calls, so the manager may come and go while the
    // module stays installed.
    class AudioModule final : public IAudio
    {
    public:
        // The player loop runs these whether or not a game's global managers
        // brought an audio manager, so a missing one means no audio.
        void SetListenerPause(bool pause) override
        {
            // Without a manager the request is dropped, not stored: a manager created later does
            // not learn of the pause from here.
            if (AudioManager* manager = GetAudioManagerPtr())
                manager->SetListenerPause(pause);
        }
        void SetApplicationPause(bool pause) override
        {
            if (AudioManager* manager = GetAudioManagerPtr())
                manager->SetApplicationPause(pause);
        }
        void FixedUpdate() override
        {
            if (AudioManager* manager = GetAudioManagerPtr())
                manager->FixedUpdate();
        }
        void Update() override
        {
            AudioManager* manager = GetAudioManagerPtr();
            if (manager == nullptr)
                return;
            manager->Update();
            // Asked for after the manager's own update, so the pointer reflects the state which
            // that update left behind.
            if (SoundManager* sounds = manager->GetSoundManager())
                sounds->Update();
        }
        void StopVideoTextures() override { ForwardToVideoTextures(&VideoTextureCalls::stop); }
        void UpdateVideoTextures() override { ForwardToVideoTextures(&VideoTextureCalls::update); }
        void PauseVideoTextures() override { ForwardToVideoTextures(&VideoTextureCalls::pause); }
        void SuspendVideoTextures() override { ForwardToVideoTextures(&VideoTextureCalls::suspend); }
        void ResumeVideoTextures() override { ForwardToVideoTextures(&VideoTextureCalls::resume); }
        // Returns a clip already tied to the download and its stream, or null when the download
        // table is absent, the clip can't be produced or the stream can't be started. A failure
        // after the clip exists undoes the link and destroys the clip.
        AudioClip* CreateAudioClipFromWWW(WWW& download, bool stream, bool compressed, int audioType) override
        {
            const WWWAudioCalls* calls = GetWWWAudioCalls();
            if (calls == nullptr)
                return nullptr;
            AudioClip* clip =
                static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            if (clip == nullptr)
                return nullptr;
            clip->EnableLegacyMode();
            clip->Reset();
            // The download refers to the clip from here on, so any failure below has to clear that
            // link before the clip is destroyed.
            calls->setAudioClip(download, clip);
            IWWWStream* wwwAudio = calls->createStream(download);
            // The type comes from a script: a value outside the kit's type
            // numbers is no type, and the URL decides.
            const FMOD_SOUND_TYPE type =
                audioType > 0 && audioType <= kLastKitSoundType ? static_cast<FMOD_SOUND_TYPE>(audioType) : FMOD_SOUND_TYPE_UNKNOWN;
            // A null stream short-circuits the test, so InitStream is not called with it. When
            // InitStream fails it must leave the stream undeleted, because the branch deletes it.
            // For the type, 5 is passed on as 5, while 0, -1 and 32 all become unknown.
            if (wwwAudio == nullptr || !clip->InitStream(wwwAudio, calls->getUrl(download), nullptr, stream, compressed, type))
            {
                // The stream clears the download's clip as it goes.
                delete wwwAudio;
                // Still needed when no stream was created: deleting null runs no destructor, so
                // nothing else would have cleared the link.
                calls->setAudioClip(download, nullptr);
                DestroySingleObject(clip);
                return nullptr;
            }
            return clip;
        }
        bool IsFormatSupportedByPlatform(const char* extension) override
        {
            // Null is answered with false before a string is built from it.
            return extension != nullptr && AudioClip::IsFormatSupportedByPlatform(core::string(extension));
        }
        FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter) override
        {
            return filter != nullptr ? filter->GetOrCreateDSP() : nullptr;
        }
        AudioCustomFilter* CreateAudioCustomFilter(DozuZerorarod* behaviour) override { return new AudioCustomFilter(behaviour); }
        // Accepts null. PrepareForDelete runs while the filter is still whole, ahead of its
        // destructor; the delete pairs with the new in CreateAudioCustomFilter.
        void DeleteAudioCustomFilter(AudioCustomFilter* filter) override
        {
            if (filter == nullptr)
                return;
            filter->PrepareForDelete();
            delete filter;
        }
        FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter* filter) override { return filter != nullptr ? filter->GetDSP() : nullptr; }
        void SetBypassOnDSP(FMOD::DSP* dsp, bool bypass) override
        {
            if (dsp != nullptr)
                dsp->setBypass(bypass);
        }
        // Without a manager stats is left untouched, so the caller must have initialized it. The
        // sound manager writes into the same structure after the audio manager.
        void GetProfilerStats(AudioStats& stats) override
        {
            AudioManager* manager = GetAudioManagerPtr();
            if (manager == nullptr)
                return;
            manager->GetProfilerData(stats);
            if (SoundManager* sounds = manager->GetSoundManager())
                sounds->GetProfilerData(stats);
        }
        void CaptureFrame(AudioProfilerInfoArray& infos, dynamic_array<char>& names) override { AudioProfiler::CaptureFrame(infos, names); }
        void AudioManagerAwakeFromLoad(AwakeFromLoadMode mode) override
        {
            if (AudioManager* manager = GetAudioManagerPtr())
                manager->AwakeFromLoad(mode);
        }
        // The guid must point to an FMOD_GUID, as the cast can't check it; a null pointer is
        // passed on as it is. False also means that there was no manager to ask.
        bool SetActiveOutputDriver(void* guid) override
        {
            AudioManager* manager = GetAudioManagerPtr();
            return manager != nullptr && manager->SetActiveOutputDriver(static_cast<const FMOD_GUID*>(guid));
        }
        void SetDefaultMicrophoneDriver(void* guid) override
        {
            if (AudioManager* manager = GetAudioManagerPtr())
                manager->SetDefaultMicrophoneDriver(static_cast<const FMOD_GUID*>(guid));
        }
        int GetNumDevices() override
        {
            AudioManager* manager = GetAudioManagerPtr();
            return manager != nullptr ? manager->GetNumDevices() : 0;
        }
        bool IsAudioDisabled() override
        {
            AudioManager* manager = GetAudioManagerPtr();
            // A missing manager counts as disabled, so callers need no separate test for it.
            return manager == nullptr || manager->IsAudioDisabled();
        }
    };

    // Each class has its ID and name checked just before it is registered. A new class needs its
    // declaration above, a pair of calls here and its name at the same place in the order array.
    void RegisterAudioClasses(ClassRegistrationContext& context)
    {
        // In the module's order (kAudioModuleClassOrder), those built so far.
        ValidateRegisteredClassID(context, 11, "AudioManager");
        RegisterClass_AudioManager();
        ValidateRegisteredClassID(context, 81, "AudioListener");
        RegisterClass_AudioListener();
        ValidateRegisteredClassID(context, 82, "AudioSource");
        RegisterClass_AudioSource();
        ValidateRegisteredClassID(context, 83, "AudioClip");
        RegisterClass_AudioClip();
        ValidateRegisteredClassID(context, 180, "AudioBehaviour");
        RegisterClass_AudioBehaviour();
        ValidateRegisteredClassID(context, 271, "SampleClip");
        RegisterClass_SampleClip();
        ValidateRegisteredClassID(context, 164, "AudioReverbFilter");
        RegisterClass_AudioReverbFilter();
        ValidateRegisteredClassID(context, 165, "AudioHighPassFilter");
        RegisterClass_AudioHighPassFilter();
        ValidateRegisteredClassID(context, 166, "AudioChorusFilter");
        RegisterClass_AudioChorusFilter();
        ValidateRegisteredClassID(context, 167, "AudioReverbZone");
        RegisterClass_AudioReverbZone();
        ValidateRegisteredClassID(context, 168, "AudioEchoFilter");
        RegisterClass_AudioEchoFilter();
        ValidateRegisteredClassID(context, 169, "AudioLowPassFilter");
        RegisterClass_AudioLowPassFilter();
        ValidateRegisteredClassID(context, 170, "AudioDistortionFilter");
        RegisterClass_AudioDistortionFilter();
        ValidateRegisteredClassID(context, 181, "AudioFilter");
        RegisterClass_AudioFilter();
        ValidateRegisteredClassID(context, 240, "AudioMixer");
        RegisterClass_AudioMixer();
        // The array decides the order, not the number: 273 comes before 272 here.
        ValidateRegisteredClassID(context, 273, "AudioMixerGroup");
        RegisterClass_AudioMixerGroup();
        ValidateRegisteredClassID(context, 272, "AudioMixerSnapshot");
        RegisterClass_AudioMixerSnapshot();
    }
}

void InitializeAudioModule()
{
    // A repeated call keeps the installed interface and allocates nothing.
    if (GetIAudio() != nullptr)
        return;
    AudioModule* module = NewAsNamedRoot<AudioModule>(kMemAudio, "AudioModuleInterface", "AudioModule", __FILE__, __LINE__);
    SetIAudio(module);
    // The lambda captures nothing, so it can serve as a plain function pointer. It looks up the
    // interface at each call and reports 0 devices when none is installed.
    systeminfo::SetAudioDeviceCountFunction([] { return GetIAudio() != nullptr ? GetIAudio()->GetNumDevices() : 0; });
}

void CleanupAudioModule()
{
    // The cast is valid only while the installed interface is the AudioModule set by
    // InitializeAudioModule.
    AudioModule* module = static_cast<AudioModule*>(GetIAudio());
    if (module == nullptr)
        return;
    // The device count hook and the interface pointer are withdrawn first, so neither leads to the
    // module once it is destroyed.
    systeminfo::SetAudioDeviceCountFunction(nullptr);
    SetIAudio(nullptr);
    // Destroyed by hand and then freed under kMemAudio, the label it was allocated with; the two
    // labels must stay the same.
    module->~AudioModule();
    free_alloc_internal(module, kMemAudio);
}

const void* GetAudioSourceFilterRoot()
{
    return gAudioSourceFilterRootContainer.root;
}

const void* GetAudioCustomFilterRoot()
{
    return gAudioCustomFilterRootContainer.root;
}

// Null when there is no audio manager, so callers must check the result.
FMOD::System* GetAudioKitSystem()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager != nullptr ? manager->GetFMODSystem() : nullptr;
}

// Only stores function pointers: no class is registered and no module is created until the module
// manager runs them.
void RegisterModule_Audio()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterAudioClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeAudioModule);
    manager.m_CleanupCallbacks.Register(&CleanupAudioModule);
}
