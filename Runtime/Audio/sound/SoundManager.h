#pragma once
// The owner of the kit sounds the audio manager's kit runs: created by a
// successful kit initialisation, deleted when the kit closes. It opens kit
// sounds for clips (from a range of a resource file), tracks their loading,
// shares one sound between clips of the same resource and mode, starts
// channels on them and releases them once no handle refers to them.
//
// A SoundHandle is a weak, counted reference to a SoundHandle::Instance,
// which owns the kit sound and knows the channels playing it; it reads null
// once the instance is gone. Main thread, except
// LoadFMODSound (also the loading thread) and the two allocation calls,
// which run on the kit thread creating the sound.
#include <atomic>
#include <cstdint>
#include <vector>
#include "External/FMOD/fmod.hpp"
#include "Runtime/File/StreamedResource.h"
#include "Runtime/Utilities/WeakPtr.h"

class SampleClip;
class SoundChannelInstance;
class SoundChannel;
class SoundManager;
struct AudioStats;

// The user data kit objects carry, so a callback can tell what the pointer
// is: a type tag, the object and the text naming the object's type. The tag
// is the CRC-32 of that text, computed once per type.
uint32_t SoundUserDataTag(const char* typeText);
uint32_t SoundChannelInstanceUserDataTag();
uint32_t SoundHandleInstanceUserDataTag();
struct SoundUserDataGeneric
{
    uint32_t tag;
    void* object;
    const char* typeText;

    // The type's text and tag (defined for the types kit objects carry).
    template<class T> static const char* GetUserDataString();
    template<class T> static uint32_t GetUserDataTag();
    template<class T> static SoundUserDataGeneric For(T* object) { return {GetUserDataTag<T>(), object, GetUserDataString<T>()}; }
    // The object behind kit user data when it is one of type T, else null.
    template<class T> static T* Get(const void* userData)
    {
        const SoundUserDataGeneric* data = static_cast<const SoundUserDataGeneric*>(userData);
        return data != nullptr && data->tag == GetUserDataTag<T>() ? static_cast<T*>(data->object) : nullptr;
    }
};
template<> const char* SoundUserDataGeneric::GetUserDataString<SoundChannelInstance>();
template<> uint32_t SoundUserDataGeneric::GetUserDataTag<SoundChannelInstance>();

class SoundHandle;

// What a handle shows of its sound (SoundHandle::operator->). The queries
// answer 0 unless the sound is loaded.
class SoundHandleAPI
{
public:
    float GetFrequency() const;
    int GetBitsPerSample() const;
    int GetNumChannels() const;
    float GetLengthMS() const;
    unsigned int GetLengthPCM() const;
    int GetLoadState() const;
    // Tracker channels of the sound, 0 on any kit error.
    int GetMusicChannelCount() const;
    // The instance and, when loaded, the kit's figure for its sound; with
    // wholeRing the sum over every instance opened for the same clip.
    size_t GetMemoryInfo(bool wholeRing) const;

    // Float samples in and out of a loaded, uncompressed sample.
    bool GetData(float* out, unsigned int frames, unsigned int offset) const;
    bool SetData(const float* in, unsigned int frames, unsigned int offset) const;

protected:
    SoundHandleAPI() = default;
    ~SoundHandleAPI() = default;
};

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
    enum Flags
    {
        // Another request for the same data may reuse the instance.
        kFlagShared = 1,
        // Every further channel gets an instance of its own (streams).
        kFlagInstancePerChannel = 2
    };

    class Instance : public SoundHandleAPI
    {
    public:
        Instance(SoundManager* manager, SampleClip* clip, FMOD_MODE mode, uint32_t generation);
        ~Instance();
        Instance(const Instance&) = delete;
        Instance& operator=(const Instance&) = delete;

        FMOD::Sound* GetSound() const { return m_Sound; }
        FMOD_MODE GetMode() const { return m_Mode; }
        uint32_t GetGeneration() const { return m_Generation; }
        SampleClip* GetParentClip() const { return m_ParentClip; }
        void SetParentClip(SampleClip* clip) { m_ParentClip = clip; }
        const StreamedResource& GetResource() const { return m_Resource; }
        int GetFlags() const { return m_Flags; }
        bool IsDisposed() const { return m_Disposed; }
        // The next instance of the clip's ring (itself when alone).
        Instance* GetRingNext() const { return m_RingNext; }

        void UpdateLoadState();
        // A paused channel on the sound, started now when it is loaded and
        // once it is when it still loads; empty when it failed. A sound
        // with one instance per channel that already plays opens a new
        // instance, which `handle` then refers to.
        SoundChannel CreateChannel(SoundHandle& handle, bool paused);
        void AddChannel(SoundChannelInstance* channel);
        void RemoveChannel(SoundChannelInstance* channel);
        void AddPendingChannel(SoundChannelInstance* channel);
        // Stops every channel on the sound.
        void StopChannels();
        // Disposes the instance when no handle refers to it and it is not
        // opening any more.
        void ReleaseIfNotReferenced();
        // Ends the instance whatever refers to it: handles read null.
        void Dispose();

    private:
        friend class SoundManager;
        friend class SoundHandle;
        friend class SoundHandleAPI;
        // Starts the channels waiting for the sound; false when every one
        // of them was stopped meanwhile (none was tried).
        bool StartPendingChannels();
        void ClearWeakPtr();
        void LinkIntoRing(Instance* other);
        void UnlinkFromRing();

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
        StreamedResource m_Resource;
        SoundUserDataGeneric m_UserData;
        std::vector<SoundChannelInstance*> m_Channels;
        std::vector<SoundChannelInstance*> m_PendingChannels;
        int m_PendingDropped; // waiting channels stopped before the sound loaded
        Instance* m_RingNext;
        Instance* m_RingPrev;
        WeakPtr<Instance>::SharedData* m_WeakPtr; // holds the instance's own reference
    };

    SoundHandle() { CountHandle(); }
    explicit SoundHandle(Instance* instance);
    SoundHandle(const SoundHandle& other);
    SoundHandle& operator=(const SoundHandle& other);
    ~SoundHandle();

    void Release();
    bool IsNull() const { return GetInstance() == nullptr; }
    // Null once the instance is gone.
    Instance* GetInstance() const { return m_Ptr.Get(); }
    SoundHandleAPI* operator->() const;
    bool operator==(const SoundHandle& o) const { return GetInstance() == o.GetInstance(); }

    // May move this handle to a new instance of a stream (see Instance).
    SoundChannel CreateChannel(bool paused);
    int GetLoadState() const;
    bool IsLoaded() const { return GetLoadState() == kLoaded; }
    // Created as a stream over a range of a file.
    bool IsStreamingFromDisk() const;
    // The parent clip lets go of its own handle when it is this sound.
    void UnbindFromSampleClip();

    // The queries of SoundHandleAPI, 0 or false for an empty handle.
    float GetFrequency() const;
    int GetNumChannels() const;
    int GetBitsPerSample() const;
    unsigned int GetLengthPCM() const;
    float GetLengthMS() const;
    bool GetData(float* out, unsigned int frames, unsigned int offset) const;
    bool SetData(const float* in, unsigned int frames, unsigned int offset) const;

private:
    static void CountHandle();
    WeakPtr<Instance> m_Ptr;
};

template<> const char* SoundUserDataGeneric::GetUserDataString<SoundHandle::Instance>();
template<> uint32_t SoundUserDataGeneric::GetUserDataTag<SoundHandle::Instance>();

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
    // The per-frame update of every live channel.
    void UpdateChannels();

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
    // Takes over an instance whose kit sound was opened elsewhere (web and
    // movie sounds): an instance already loaded with the same kit sound is
    // returned instead, otherwise this one is integrated as opening.
    SoundHandle GetHandleFromFMODSound(SoundHandle::Instance* instance, int flags, SampleClip* clip);
    // Creates a sound from a name or memory with the given mode into `handle`.
    FMOD_RESULT CreateSoundInternal(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, SoundHandle& handle, int flags,
                                    SampleClip* clip);

    void DisposeSound(SoundHandle::Instance* instance);
    void FlushDisposedSounds();
    // Lets go of every sound of the clip's resource.
    void UnloadClip(SampleClip* clip);
    void RegisterModifiedClip(SampleClip* clip);
    void UnregisterModifiedClip(SampleClip* clip);
    // Leaving play mode: every clip changed at run time is loaded again
    // from its resource, or unloaded when it has none.
    void OnExitPlayMode();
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

// The clip a sound instance belongs to, or null.
SampleClip* GetParentSampleClipFromInstance(const SoundHandle::Instance* instance);

// The sound manager of the running kit, or null.
SoundManager* GetSoundManagerPtr();
