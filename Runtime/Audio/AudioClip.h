#pragma once
// Audio clips: the asset holding one sound.
//
// SampleClip (class 271) carries the stored description of the sound
// (format, length, load type, and the range of a resource file holding the
// sound data) and the handle of the loaded kit sound. AudioClip (class 83)
// derives from it; its stored form is the description below.
//
// The description comes from outside (a game's files): a clip whose values
// cannot describe a sound (no or too many channels, no or absurd rate or
// length, an unknown load type or compression code), or whose range does
// not lie inside its resource file, is refused with a load error and stays
// silent: it opens no sound and gives no channel.
//
// Main thread, except AwakeFromLoadThreaded (the loading thread), which
// touches only the clip's own fields and the kit's sound creation.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include "Runtime/Audio/IWWWStream.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/File/StreamedResource.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The stored resource range's type name, for the readers that check it.
template<>
struct SerializeTraits<StreamedResource>
{
    typedef StreamedResource value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 1 };
    static const char* GetTypeString(const void* = nullptr) { return "StreamedResource"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(StreamedResource& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

class SampleClip : public NamedObject
{
    REGISTER_DERIVED_CLASS(SampleClip, NamedObject, 271, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum LoadType
    {
        kDecompressOnLoad = 0,
        kCompressedInMemory = 1,
        kStreaming = 2
    };

    SampleClip(const MemLabelId& label, ObjectCreationMode mode);
    ~SampleClip() override;
    void MainThreadCleanup() override;

    virtual int GetLoadState() const;
    bool LoadAudioData();
    bool UnloadAudioData();
    bool GetPreloadAudioData() const { return m_PreloadAudioData; }
    const StreamedResource& GetResource() const { return m_Resource; }
    int GetCompressionFormat() const { return m_CompressionFormat; }
    int GetStoredFrequency() const { return m_Frequency; }
    float GetStoredLength() const { return m_Length; }
    bool IsLegacy3D() const { return m_Legacy3D; }
    const SoundHandle& GetSoundHandle() const { return m_Sound; }
    // Gives the clip a sound made elsewhere (tools and benchmarks).
    void SetSoundHandle(const SoundHandle& sound) { m_Sound = sound; }

    // Releases the handle when it refers to the instance.
    void ReleaseIfEqual(SoundHandle::Instance* instance);
    // A paused channel on the clip's sound (loaded first when needed).
    SoundChannel AllocateChannel(bool paused, uint64_t startDSPClock);

    FMOD_MODE CalculateFMODMode() const;
    int CalculateFlags() const;
    void LoadBaseSound();

    // Whether the stored description can describe a sound; `why` receives
    // the reason when not.
    bool IsDescriptionValid(const char** why) const;

    int GetPlayCount() const { return m_PlayCount.load(std::memory_order_relaxed); }
    void IncrementPlayCount() { m_PlayCount.fetch_add(1, std::memory_order_relaxed); }

    // Stored description (tests and tools set these directly).
    int m_Frequency;
    int m_Channels;
    int m_BitsPerSample;
    bool m_IsTrackerFormat;
    float m_Length;
    int m_LoadType;
    int m_SubsoundIndex;
    bool m_PreloadAudioData;
    bool m_LoadInBackground;
    bool m_Legacy3D;
    StreamedResource m_Resource;
    int m_CompressionFormat;

protected:
    // False (with the load error logged once) when the clip must stay silent.
    bool CheckLoadable() const;

    SoundHandle m_Sound;
    std::atomic<int> m_PlayCount;
    mutable bool m_LoadErrorLogged;
};

class MoviePlayback;

class AudioClip : public SampleClip
{
    REGISTER_DERIVED_CLASS(AudioClip, SampleClip, 83, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The record of a clip made while the game runs: a script sound, a
    // download's sound or a movie's audio.
    struct LegacyData
    {
        FMOD_SOUND_TYPE soundType = FMOD_SOUND_TYPE_UNKNOWN;
        FMOD_SOUND_FORMAT soundFormat = FMOD_SOUND_FORMAT_NONE;
        std::vector<uint8_t> audioQueue;
        bool userSound = false;
        uint32_t userLength = 0;
        bool userStream = true;
        std::unique_ptr<IWWWStream> stream;
        bool externalSource = false;
        MoviePlayback* movie = nullptr;
        int pendingCreation = 3;
        bool realtimeStream = false;
        bool compressed = false;
        // A script sound's managed callbacks on the clip's script object,
        // taken by CreateScriptCallback (null: the blocks stay silent), and
        // the script domain the kit's threads attach to for them.
        ScriptingDomainPtr scriptDomain = nullptr;
        ScriptingMethodPtr pcmReaderMethod = ScriptingMethodPtr::Null;
        ScriptingMethodPtr pcmPositionMethod = ScriptingMethodPtr::Null;
        static std::mutex m_AudioQueueMutex;
    };
    static constexpr uint32_t kMaxQueuedBytes = 65535;

    AudioClip(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioClip() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;

    bool ReadyToPlay();
    bool LoadSound();
    SoundHandle CreateSound();
    void Cleanup();
    void Reload();

    bool SetData(const float* samples, uint32_t frameCount, uint32_t offsetFrames);
    bool GetData(float* samples, uint32_t frameCount, uint32_t offsetFrames);

    uint32_t GetFrequency() const;
    int GetChannelCount() const;
    int GetBitsPerSample() const;
    int GetBitRate() const;
    uint32_t GetSampleCount() const;
    uint32_t GetLength() const;
    float GetLengthSec() const;

    static FMOD_SOUND_TYPE GetFormatFromExtension(const core::string& extension);
    static bool IsFormatSupportedByPlatform(const core::string& extension);

    // Run-time clips.
    LegacyData& EnableLegacyMode();
    LegacyData* GetLegacyData() const { return m_LegacyData.get(); }
    bool CreateUserSound(const core::string& name, uint32_t lengthFrames, int16_t channels, uint32_t frequency, bool stream);
    void CreateScriptCallback();
    bool InitStream(IWWWStream* stream, const char* url, MoviePlayback* movie, bool realtimeStream, bool compressed, FMOD_SOUND_TYPE type);
    void SetMoviePlayback(MoviePlayback* movie);
    MoviePlayback* GetMoviePlayback() const;
    MoviePlayback* GetMovie() const { return m_LegacyData != nullptr ? m_LegacyData->movie : nullptr; }
    bool InitWSound(SoundHandle::Instance* sound);
    bool QueueAudioData(const void* bytes, uint32_t length);
    bool GetQueuedAudioData(void** destination, uint32_t length);
    void ClearQueue();

    // Kit callbacks.
    static FMOD_RESULT ScriptPCMReadCallback(FMOD_SOUND* sound, void* data, unsigned int lengthBytes);
    static FMOD_RESULT ScriptPCMSetPositionCallback(FMOD_SOUND* sound, int subsound, unsigned int position, FMOD_TIMEUNIT unit);
    static FMOD_RESULT WWWOpen(const char* name, int unicode, unsigned int* fileSize, void** handle, void** userData);
    static FMOD_RESULT WWWClose(void* handle, void* userData);
    static FMOD_RESULT WWWRead(void* handle, void* buffer, unsigned int sizeBytes, unsigned int* bytesRead, void* userData);
    static FMOD_RESULT WWWSeek(void* handle, unsigned int position, void* userData);
    static FMOD_RESULT moviepcmread(FMOD_SOUND* sound, void* data, unsigned int lengthBytes);

    bool GetReadAllowed() const { return m_ReadAllowed; }
    void SetReadAllowed(bool allowed) { m_ReadAllowed = allowed; }
    SoundHandle::Instance* GetPendingSound() const { return m_PendingSound; }

    static std::atomic<int> s_GlobalCount;

private:
    std::unique_ptr<LegacyData> m_LegacyData;
    bool m_ReadAllowed;
    SoundHandle::Instance* m_PendingSound;
    bool m_CountedAlive;
};

template<class TransferFunction>
void SampleClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

template<class TransferFunction>
void AudioClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LoadType, "m_LoadType");
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_BitsPerSample, "m_BitsPerSample");
    transfer.Transfer(m_Length, "m_Length");
    transfer.Transfer(m_IsTrackerFormat, "m_IsTrackerFormat");
    transfer.Align();
    transfer.Transfer(m_SubsoundIndex, "m_SubsoundIndex");
    transfer.Transfer(m_PreloadAudioData, "m_PreloadAudioData");
    transfer.Transfer(m_LoadInBackground, "m_LoadInBackground");
    transfer.Transfer(m_Legacy3D, "m_Legacy3D");
    transfer.Align();
    transfer.Transfer(m_Resource, "m_Resource");
    transfer.Transfer(m_CompressionFormat, "m_CompressionFormat");
    transfer.Align();
}
