#pragma once
// The owner of the kit sounds the audio manager's kit runs: created by a
// successful kit initialisation, deleted when the kit closes. It opens kit
// sounds for clips (from a range of a resource file), tracks their loading,
// shares one sound between clips of the same resource and mode, starts
// channels on them and releases them once no handle refers to them.
//
// A SoundHandle is a counted reference to a SoundHandle::Instance, which
// owns the kit sound and knows the channels playing it. Main thread, except
// LoadFMODSound (also the loading thread) and the two allocation calls,
// which run on the kit thread creating the sound.
#include <atomic>
#include <cstdint>
#include <vector>
#include "External/FMOD/fmod.hpp"
#include "Runtime/File/StreamedResource.h"

class SampleClip;
class SoundChannelInstance;
class SoundChannel;
class SoundManager;
struct AudioStats;

// The {type tag, pointer} pair kit objects carry as their user data, so a
// callback can tell what the pointer is. The tag is the CRC-32 of the
// type's description text.
uint32_t SoundUserDataTag(const char* typeText);
struct SoundUserData
{
    uint32_t tag;
    void* object;
};
uint32_t SoundChannelInstanceUserDataTag();
uint32_t SoundHandleInstanceUserDataTag();

class SoundHandle
{
public:
    enum LoadState
    {
        kUnloaded = 0,
        kLoading = 1,
        kLoadingSubsound = 2,
        kLoaded = 3,
        kFailed = 4
    };

    class Instance
    {
    public:
        Instance(SoundManager* manager, SampleClip* clip, FMOD_MODE mode, uint32_t generation);
        ~Instance();
        Instance(const Instance&) = delete;
        Instance& operator=(const Instance&) = delete;

        FMOD::Sound* GetSound() const { return m_Sound; }
        int GetLoadState() const { return m_LoadState; }
        FMOD_MODE GetMode() const { return m_Mode; }
        uint32_t GetGeneration() const { return m_Generation; }
        SampleClip* GetParentClip() const { return m_ParentClip; }
        void SetParentClip(SampleClip* clip) { m_ParentClip = clip; }
        const StreamedResource& GetResource() const { return m_Resource; }
        int GetFlags() const { return m_Flags; }

        void UpdateLoadState();
        // A paused channel on the sound, started now when it is loaded and
        // once it is when it still loads; empty when it failed.
        SoundChannel CreateChannel(bool paused);
        void AddChannel(SoundChannelInstance* channel);
        void RemoveChannel(SoundChannelInstance* channel);
        // Stops every channel on the sound.
        void StopChannels();

    private:
        friend class SoundManager;
        friend class SoundHandle;
        void StartPendingChannels();

        SoundManager* m_Manager;
        SampleClip* m_ParentClip;
        FMOD::Sound* m_FSB;    // the opened container while its sub-sound loads
        FMOD::Sound* m_Sound;  // the playable sound
        FMOD_MODE m_Mode;
        int m_LoadState;
        int m_Flags;
        int m_SubsoundIndex;
        uint32_t m_Generation;
        bool m_Disposed;
        int m_References;
        StreamedResource m_Resource;
        SoundUserData m_UserData;
        std::vector<SoundChannelInstance*> m_Channels;
        std::vector<SoundChannelInstance*> m_PendingChannels;
    };

    SoundHandle() : m_Instance(nullptr) { CountHandle(); }
    explicit SoundHandle(Instance* instance);
    SoundHandle(const SoundHandle& other);
    SoundHandle& operator=(const SoundHandle& other);
    ~SoundHandle();

    void Release();
    bool IsNull() const { return m_Instance == nullptr; }
    Instance* GetInstance() const { return m_Instance; }
    bool operator==(const SoundHandle& o) const { return m_Instance == o.m_Instance; }

    SoundChannel CreateChannel(bool paused) const;
    int GetLoadState() const { return m_Instance != nullptr ? m_Instance->m_LoadState : kUnloaded; }
    bool IsLoaded() const { return GetLoadState() == kLoaded; }

    // Queries of a loaded sound (0 otherwise).
    float GetFrequency() const;
    int GetNumChannels() const;
    int GetBitsPerSample() const;
    unsigned int GetLengthPCM() const;
    float GetLengthMS() const;

    // Float samples in and out of a loaded, uncompressed sample.
    bool GetData(float* out, unsigned int frames, unsigned int offset) const;
    bool SetData(const float* in, unsigned int frames, unsigned int offset) const;

private:
    static void CountHandle();
    Instance* m_Instance;
};

class SoundManager
{
public:
    SoundManager();
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Once per frame after the audio manager's update: channel updates,
    // loading sounds, disposed sounds.
    void Update();

    // A handle on the resource's sound: an existing shared one of the same
    // range, sub-sound and mode unless forceNew, else a newly opened one.
    SoundHandle GetHandle(const StreamedResource& resource, int subsoundIndex, FMOD_MODE mode, int flags, SampleClip* clip, bool forceNew);
    // Opens a kit sound on the calling thread (also the loading thread).
    // A null `*out` on failure, with the error logged.
    static FMOD_RESULT LoadFMODSound(SoundHandle::Instance** out, const char* name, FMOD_MODE mode, SampleClip* clip, uint64_t size,
                                     uint64_t offset, FMOD_CREATESOUNDEXINFO* info);
    // Takes a sound opened on the loading thread. A sound opened for an
    // earlier kit (the kit restarted meanwhile) is dropped: null handle.
    SoundHandle IntegrateFMODSound(SoundHandle::Instance* instance, const StreamedResource& resource, int flags, int subsoundIndex,
                                   int loadState);
    // A handle over a kit sound made by the caller (web, movie and script sounds).
    SoundHandle GetHandleFromFMODSound(FMOD::Sound* sound, int flags, SampleClip* clip);
    // Creates a sound from a name or memory with the given mode into `handle`.
    FMOD_RESULT CreateSoundInternal(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, SoundHandle& handle, int flags,
                                    SampleClip* clip);

    void DisposeSound(SoundHandle::Instance* instance);
    void FlushDisposedSounds();
    // Lets go of every sound of the clip's resource.
    void UnloadClip(SampleClip* clip);
    void RegisterModifiedClip(SampleClip* clip);
    static void SetLoopPointsForClip(SampleClip* clip, FMOD::Sound* sound);

    // Channel instances alive, for their per-frame update.
    void RegisterChannel(SoundChannelInstance* channel);
    void UnregisterChannel(SoundChannelInstance* channel);

    // Makes the owner of the sound being created (its user data) the
    // allocation root of the kit's memory until the matching pop.
    static FMOD_RESULT OnCreateSoundPushAllocation(void* userData);
    static FMOD_RESULT OnCreateSoundPopAllocation();

    // Each kit start makes a new generation; sounds carry the one they were
    // opened in.
    static uint32_t GetCurrentGeneration() { return s_Generation.load(std::memory_order_acquire); }

    // Fields 7 to 18 of the profiler's audio counters.
    void GetProfilerData(AudioStats& stats) const;
    static std::atomic<int> s_HandleCount;
    static std::atomic<int> s_InstanceCount;
    static std::atomic<int> s_ChannelInstanceCount;
    static std::atomic<int> s_ChannelCount;

    size_t GetLoadedSoundCount() const { return m_Sounds.size(); }
    size_t GetLoadingSoundCount() const { return m_LoadingSounds.size(); }
    size_t GetDisposedSoundCount() const { return m_DisposedSounds.size(); }

private:
    friend class SoundHandle;
    void ReleaseIfNotReferenced(SoundHandle::Instance* instance);
    void Destroy(SoundHandle::Instance* instance);
    static void Unlink(std::vector<SoundHandle::Instance*>& list, SoundHandle::Instance* instance);

    std::vector<SoundHandle::Instance*> m_Sounds;
    std::vector<SoundHandle::Instance*> m_LoadingSounds;
    std::vector<SoundHandle::Instance*> m_DisposedSounds;
    std::vector<SampleClip*> m_ModifiedClips;
    std::vector<SoundChannelInstance*> m_ChannelInstances;
    int m_LoadingProcessed = 0;
    int m_DisposedProcessed = 0;
    int m_DisposedStillLoading = 0;
    static std::atomic<uint32_t> s_Generation;
};

// The sound manager of the running kit, or null.
SoundManager* GetSoundManagerPtr();
