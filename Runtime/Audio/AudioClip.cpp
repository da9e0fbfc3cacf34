/*
 * Turns the description held in a clip into a kit sound and gives out channels and sample data
 * from it. A stored clip passes CheckLoadable, gets its mode and flags worked out, and receives a
 * handle from the sound manager in m_Sound. A preloaded clip may have its sound opened on the
 * loading thread, parked in m_PendingSound, and taken over by AwakeFromLoad on the main thread.
 * Clips made at run time carry a LegacyData record, which sends CreateSound and the getters down
 * other paths. With audio disabled, loading opens nothing and the getters answer from the stored
 * fields.
 */
#include "Runtime/Audio/AudioClip.h"
#include <cctype>
#include <cmath>
#include <cstring>
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"

std::atomic<int> AudioClip::s_GlobalCount{0};

namespace
{
    // Limits of a description that can be a sound at all.
    const int kMaxChannels = 32;
    // IsDescriptionValid spells these limits out in its messages, so a number changed here needs
    // its text changed there.
    const int kMaxFrequency = 768000;
    const float kMaxLengthSeconds = 86400.0f;
    const int kMaxCompressionFormat = 8;

    // False when there is no manager at all, so callers that go on to use a manager still test it
    // for null.
    bool ClipAudioDisabled()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr && manager->IsAudioDisabled();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(SampleClip)
IMPLEMENT_OBJECT_SERIALIZE(AudioClip)

SampleClip::SampleClip(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Frequency(0), m_Channels(0), m_BitsPerSample(0), m_IsTrackerFormat(false), m_Length(0.0f), m_LoadType(0),
      m_SubsoundIndex(0), m_PreloadAudioData(true), m_LoadInBackground(false), m_Legacy3D(false), m_CompressionFormat(0), m_PlayCount(0),
      m_LoadErrorLogged(false)
{
}

SampleClip::~SampleClip()
{
    m_Sound.Release();
}

void SampleClip::MainThreadCleanup()
{
    // Runs even while audio is disabled, unlike AudioClip::Cleanup, so the handle never outlives
    // this step.
    if (SoundManager* manager = GetSoundManagerPtr())
        manager->UnloadClip(this);
    m_Sound.Release();
    NamedObject::MainThreadCleanup();
}

bool SampleClip::IsDescriptionValid(const char** why) const
{
    // The first failing test names the reason. The length tests are written as negations so that
    // NaN, which compares false with everything, is refused too. Offset and size are each held to
    // 32 bits before they are added, so the 64-bit sum cannot wrap: offset 0xFFFFFFFF with size 1
    // passes the single tests but gives 0x100000000 and is refused.
    const char* reason = nullptr;
    if (m_Channels <= 0 || m_Channels > kMaxChannels)
        reason = "its channel count is not one of 1 to 32";
    else if (m_Frequency <= 0 || m_Frequency > kMaxFrequency)
        reason = "its sample rate is not one of 1 to 768000 Hz";
    else if (!(m_Length > 0.0f) || !(m_Length <= kMaxLengthSeconds))
        reason = "its length is not above 0 and at most a day";
    else if (m_LoadType < kDecompressOnLoad || m_LoadType > kStreaming)
        reason = "its load type is unknown";
    else if (m_CompressionFormat < 0 || m_CompressionFormat > kMaxCompressionFormat)
        reason = "its compression code is unknown";
    else if (m_SubsoundIndex < 0)
        reason = "its sub-sound index is negative";
    else if (m_Resource.m_Size == 0)
        reason = "its resource range is empty";
    else if (m_Resource.m_Offset > 0xFFFFFFFFull || m_Resource.m_Size > 0xFFFFFFFFull ||
             m_Resource.m_Offset + m_Resource.m_Size > 0xFFFFFFFFull)
        reason = "its resource range lies beyond 4 GB";
    // Written on success as well, as null; CheckLoadable takes a null reason to mean that nothing
    // is wrong so far.
    if (why != nullptr)
        *why = reason;
    return reason == nullptr;
}

bool SampleClip::CheckLoadable() const
{
    const char* why = nullptr;
    // A clip without a resource has nothing to load, which is no error, so this leaves without a
    // message.
    if (m_Resource.m_Source.empty())
        return false;
    if (IsDescriptionValid(&why))
    {
        // The range must lie inside the file that is there.
        const uint64_t fileLength = GetFileLength(PathToAbsolutePath(core::string(m_Resource.m_Source.c_str())));
        // The offset is compared first, so the subtraction in the next test cannot wrap below
        // zero. In a file of 1000 bytes, offset 900 leaves 100 bytes, and a size of 200 is
        // refused.
        if (fileLength == 0)
            why = "its resource file is missing or empty";
        else if (m_Resource.m_Offset > fileLength || m_Resource.m_Size > fileLength - m_Resource.m_Offset)
            why = "its resource range passes the end of the file";
    }
    if (why == nullptr)
        return true;
    // Loading may be tried again on each play, so the flag keeps a bad clip from filling the log.
    // It is mutable because this check is const.
    if (!m_LoadErrorLogged)
    {
        m_LoadErrorLogged = true;
        KORVI_LOG_FORMATTED(kError, GetInstanceID(), "The audio clip '%s' cannot be loaded from '%s': %s.", GetName(),
                            m_Resource.m_Source.c_str(), why);
    }
    return false;
}

int SampleClip::GetLoadState() const
{
    if (ClipAudioDisabled())
        return SoundHandle::kUnloaded;
    return m_Sound.GetLoadState();
}

// True does not mean that a sound was opened: a refused clip and disabled audio give true as well.
// GetLoadState tells the outcome.
bool SampleClip::LoadAudioData()
{
    if (ClipAudioDisabled())
        return true;
    LoadBaseSound();
    // Loading a clip that does not preload departs from its stored setting, so the manager is
    // told; UnloadAudioData does the same for the opposite case, a preloaded clip being unloaded.
    if (!m_PreloadAudioData)
        if (SoundManager* manager = GetSoundManagerPtr())
            manager->RegisterModifiedClip(this);
    return true;
}

bool SampleClip::UnloadAudioData()
{
    if (ClipAudioDisabled())
        return true;
    const int state = m_Sound.GetLoadState();
    // A sound still on its way is unloaded all the same; the message is just a warning about the
    // cost.
    if (!m_Sound.IsNull() && state != SoundHandle::kLoaded && state != SoundHandle::kFailed)
        DebugStringToFile("Dynamically unloading a sound that hasn't finished loading yet. If you see this message a lot, some scripts may "
                          "be doing too many dynamic load/unload operations which will negatively affect performance.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
    if (SoundManager* manager = GetSoundManagerPtr())
    {
        manager->UnloadClip(this);
        if (m_PreloadAudioData)
            manager->RegisterModifiedClip(this);
    }
    m_Sound.Release();
    return true;
}

void SampleClip::ReleaseIfEqual(SoundHandle::Instance* instance)
{
    // Comparing with the current instance leaves the handle alone when the clip has been given
    // another sound in the meantime.
    if (instance != nullptr && m_Sound.GetInstance() == instance)
        m_Sound.Release();
}

SoundChannel SampleClip::AllocateChannel(bool paused, uint64_t startDSPClock)
{
    if (ClipAudioDisabled())
        return SoundChannel();
    // Clips that were not preloaded, streams among them, get their sound here on first use.
    if (m_Sound.IsNull())
        LoadBaseSound();
    SoundChannel channel = m_Sound.CreateChannel(paused);
    // The kit takes the 64-bit clock as two 32-bit halves, high half first: 0x100000005 is passed
    // as 1 and 5. A clock of 0 means no set start, so no delay is applied.
    if (!channel.IsNull() && startDSPClock != 0)
        FMOD_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(startDSPClock >> 32),
                                     static_cast<unsigned int>(startDSPClock)));
    return channel;
}

// Builds the kit's open mode from the stored fields. Tracker files never get FMOD_NONBLOCKING, so
// their opening blocks even when background loading is asked for, and the error message says so.
FMOD_MODE SampleClip::CalculateFMODMode() const
{
    FMOD_MODE mode = (m_CompressionFormat == 4 || m_CompressionFormat == 5 || m_CompressionFormat == 8) ? FMOD_HARDWARE : FMOD_SOFTWARE;
    if (m_IsTrackerFormat)
    {
        mode |= FMOD_ACCURATETIME | FMOD_3D | FMOD_LOOP_NORMAL;
        if (m_LoadInBackground)
            DebugStringToFile("At present background loading of tracked music files is not supported and will therefore block the system. "
                              "Consider changing the load type of the AudioClip such that it is loaded when the scene is initialized.",
                              0, __FILE__, __LINE__, kError, GetInstanceID());
    }
    else
    {
        if (m_LoadInBackground)
            mode |= FMOD_NONBLOCKING;
        mode |= FMOD_3D | FMOD_LOOP_NORMAL;
    }
    // The stored load type can be overruled in two ways. A clip of 6 channels with a non-zero
    // compression code and kCompressedInMemory becomes a stream. A mono clip of 0.3 s stored as
    // kStreaming becomes a compressed sample instead; at exactly 0.5 s it stays a stream.
    int loadType = m_LoadType;
    if (m_Channels > 2 && m_CompressionFormat != 0 && m_LoadType == kCompressedInMemory)
        loadType = kStreaming;
    // This test has to come before the streaming one, since a short stream still has loadType
    // equal to kStreaming and would match there.
    if (loadType == kCompressedInMemory || (m_Channels <= 2 && m_Length < 0.5f && m_LoadType == kStreaming))
        mode |= FMOD_CREATECOMPRESSEDSAMPLE;
    else if (loadType == kStreaming)
        mode |= FMOD_CREATESTREAM;
    else if (loadType == kDecompressOnLoad)
        mode |= FMOD_CREATESAMPLE;
    return mode;
}

int SampleClip::CalculateFlags() const
{
    // Asks the computed mode rather than m_LoadType, so the overruled cases follow: the 6-channel
    // clip above gives 2 and the 0.3 s stream gives 0.
    if ((CalculateFMODMode() & FMOD_CREATESTREAM) != 0 || (m_IsTrackerFormat && m_LoadType == kCompressedInMemory))
        return 2;
    return 0;
}

// Leaves m_Sound as it was when the clip cannot be loaded, so a caller that wants an empty handle
// on failure must release it first, as LoadSound does through Cleanup.
void SampleClip::LoadBaseSound()
{
    if (ClipAudioDisabled() || m_Resource.m_Source.empty())
        return;
    SoundManager* manager = GetSoundManagerPtr();
    if (manager == nullptr || !CheckLoadable())
        return;
    m_Sound = manager->GetHandle(m_Resource, m_SubsoundIndex, CalculateFMODMode(), CalculateFlags(), this, false);
}

// ---------------------------------------------------------------- AudioClip

AudioClip::AudioClip(const MemLabelId& label, ObjectCreationMode mode)
    : SampleClip(label, mode), m_ReadAllowed(true), m_PendingSound(nullptr), m_CountedAlive(true)
{
    s_GlobalCount.fetch_add(1, std::memory_order_relaxed);
}

AudioClip::~AudioClip()
{
    // The parent is cleared first so that the sound no longer points to a clip being destroyed.
    // The manager then wraps the instance in a temporary handle, which is released at once.
    if (m_PendingSound != nullptr)
    {
        // Never integrated: it goes with its kit objects.
        m_PendingSound->SetParentClip(nullptr);
        SoundManager* manager = GetSoundManagerPtr();
        if (manager != nullptr)
            manager->IntegrateFMODSound(m_PendingSound, m_Resource, 0, m_SubsoundIndex, SoundHandle::kLoading).Release();
        m_PendingSound = nullptr;
    }
    // MainThreadCleanup may have taken this clip off the count already; the flag makes sure it is
    // subtracted once.
    if (m_CountedAlive)
        s_GlobalCount.fetch_sub(1, std::memory_order_relaxed);
}

void AudioClip::MainThreadCleanup()
{
    if (m_CountedAlive)
    {
        m_CountedAlive = false;
        s_GlobalCount.fetch_sub(1, std::memory_order_relaxed);
    }
    Cleanup();
    // A sound of the clip may still read the download through its view (the
    // stream thread retries a starving stream on its own): the sounds go
    // first, then the view.
    SampleClip::MainThreadCleanup();
    if (m_LegacyData != nullptr)
        m_LegacyData->stream.reset();
}

void AudioClip::AwakeFromLoadThreaded()
{
    SampleClip::AwakeFromLoadThreaded();
    AudioManager* manager = GetAudioManagerPtr();
    if (manager != nullptr && manager->IsAudioDisabled())
        return;
    // Streams are left to be opened on use, and a sound already pending is kept rather than
    // overwritten.
    if (!m_PreloadAudioData || m_LoadType == kStreaming || m_Resource.m_Source.empty() || m_PendingSound != nullptr)
        return;
    if (!CheckLoadable())
        return;
    // The result goes to m_PendingSound and not to m_Sound, because the handle is made by the
    // manager on the main thread in AwakeFromLoad.
    SoundManager::LoadFMODSound(&m_PendingSound, m_Resource.m_Source.c_str(), CalculateFMODMode(), this, m_Resource.m_Size,
                                m_Resource.m_Offset, nullptr);
}

void AudioClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    SampleClip::AwakeFromLoad(mode);
    if ((mode & kDidLoadThreaded) != 0)
    {
        if (m_PendingSound != nullptr)
        {
            // The member is emptied before the hand-over, so the destructor cannot dispose of the
            // same instance a second time.
            SoundHandle::Instance* pending = m_PendingSound;
            m_PendingSound = nullptr;
            if (SoundManager* manager = GetSoundManagerPtr())
                m_Sound = manager->IntegrateFMODSound(pending, m_Resource, CalculateFlags(), m_SubsoundIndex, SoundHandle::kLoading);
            else
                delete pending;
        }
        // A threaded load ends here even when nothing is pending. Such a clip stays without a
        // sound until something asks for one, for example AllocateChannel.
        return;
    }
    if (m_PreloadAudioData && m_LoadType != kStreaming)
        LoadSound();
}

// Can be called repeatedly as a poll. For a download or movie clip whose sound is not made yet,
// each call tries to create it, so a plain download turns ready on the first call after its stream
// is done and its sound could be made.
bool AudioClip::ReadyToPlay()
{
    if (ClipAudioDisabled())
        return false;
    LegacyData* legacy = m_LegacyData.get();
    if (legacy == nullptr)
        return !m_Sound.IsNull() && m_Sound.GetLoadState() == SoundHandle::kLoaded;
    if ((legacy->stream == nullptr && legacy->movie == nullptr) || legacy->userSound || legacy->pendingCreation == 0)
        return true;
    LoadSound();
    if (m_Sound.IsNull())
    {
        legacy->pendingCreation = 3;
        return false;
    }
    legacy->pendingCreation = 0;
    return true;
}

bool AudioClip::LoadSound()
{
    if (ClipAudioDisabled())
        return false;
    // Drops the old sound first, so a failed creation leaves the clip empty instead of playing the
    // previous one.
    Cleanup();
    m_Sound = CreateSound();
    if (m_Sound.IsNull())
        return false;
    if (m_LegacyData != nullptr)
        m_LegacyData->pendingCreation = 0;
    return true;
}

// Picks the source in a fixed order: a download or movie, then a script sound, then the resource
// file. An empty handle means that no sound could be made now, and a later call may still succeed.
SoundHandle AudioClip::CreateSound()
{
    if (ClipAudioDisabled())
        return SoundHandle();
    AutoScopeRoot root(this);
    LegacyData* legacy = m_LegacyData.get();
    AudioManager* manager = GetAudioManagerPtr();
    SoundManager* sounds = GetSoundManagerPtr();
    if (legacy != nullptr && legacy->externalSource)
    {
        if (manager == nullptr || sounds == nullptr)
            return SoundHandle();
        SoundHandle::Instance* sound = nullptr;
        if (legacy->stream != nullptr)
        {
            // A plain download must be complete before it is opened, while a real-time stream may
            // be opened during the transfer.
            if (!legacy->realtimeStream && !legacy->stream->IsDone())
                return SoundHandle();
            sound = manager->CreateFMODSoundFromWWW(legacy->stream.get(), legacy->soundType, legacy->soundFormat, static_cast<unsigned>(m_Frequency),
                                                   static_cast<unsigned>(m_Channels), legacy->realtimeStream, legacy->compressed, this);
        }
        else if (legacy->movie == nullptr)
            return m_Sound;
        else
            sound = manager->CreateFMODSoundFromMovie(this);
        return sounds->GetHandleFromFMODSound(sound, 0, this);
    }
    if (legacy != nullptr && legacy->userSound)
    {
        if (sounds == nullptr)
            return SoundHandle();
        FMOD_CREATESOUNDEXINFO info;
        memset(&info, 0, sizeof(info));
        info.cbsize = 136;
        info.suggestedsoundtype = legacy->soundType;
        info.format = legacy->soundFormat;
        info.defaultfrequency = m_Frequency;
        info.numchannels = m_Channels;
        // Four bytes are counted for each sample: 2 channels of 48000 frames give 384000. The
        // product is formed in 64 bits and capped, so 2 channels of 0x20000000 frames give
        // 0xFFFFFFFF instead of wrapping to 0. A negative channel count is taken as 0.
        const uint64_t bytes = static_cast<uint64_t>(m_Channels > 0 ? m_Channels : 0) * legacy->userLength * 4;
        info.length = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(bytes);
        info.pcmreadcallback = &AudioClip::ScriptPCMReadCallback;
        info.pcmsetposcallback = &AudioClip::ScriptPCMSetPositionCallback;
        const FMOD_MODE mode = legacy->userStream ? 0x4D2 : 0x552;
        FMOD_CHECK(sounds->CreateSoundInternal(GetName(), mode, &info, m_Sound, 0, this));
        return m_Sound;
    }
    LoadBaseSound();
    return m_Sound;
}

void AudioClip::Cleanup()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager != nullptr && manager->IsAudioDisabled())
        return;
    m_Sound.Release();
    // Run-time clips without a resource file skip this step; for them, releasing the handle is all
    // that is done.
    if (!m_Resource.m_Source.empty() && manager != nullptr)
        if (SoundManager* sounds = manager->GetSoundManager())
            sounds->UnloadClip(this);
}

void AudioClip::Reload()
{
    Cleanup();
    if (m_PreloadAudioData && m_LoadType != kStreaming)
        LoadSound();
}

bool AudioClip::SetData(const float* samples, uint32_t frameCount, uint32_t offsetFrames)
{
    if (ClipAudioDisabled())
        return false;
    if (!m_Sound.SetData(samples, frameCount, offsetFrames))
        return false;
    // Registered after the write has succeeded, so a rejected write does not mark the clip as
    // modified.
    if (SoundManager* manager = GetSoundManagerPtr())
        manager->RegisterModifiedClip(this);
    return true;
}

bool AudioClip::GetData(float* samples, uint32_t frameCount, uint32_t offsetFrames)
{
    if (ClipAudioDisabled())
        return false;
    return m_Sound.GetData(samples, frameCount, offsetFrames);
}

// Stored clips answer from their description, so the value is there before any sound is loaded.
// Run-time clips ask the live sound, and fall back to the stored rate while the handle is empty.
uint32_t AudioClip::GetFrequency() const
{
    if (ClipAudioDisabled() || m_LegacyData == nullptr || m_Sound.IsNull())
        return static_cast<uint32_t>(m_Frequency);
    return static_cast<uint32_t>(m_Sound.GetFrequency());
}

int AudioClip::GetChannelCount() const
{
    return ClipAudioDisabled() || m_LegacyData == nullptr ? m_Channels : m_Sound.GetNumChannels();
}

int AudioClip::GetBitsPerSample() const
{
    return ClipAudioDisabled() || m_LegacyData == nullptr ? m_BitsPerSample : m_Sound.GetBitsPerSample();
}

int AudioClip::GetBitRate() const
{
    if (ClipAudioDisabled() || m_LegacyData == nullptr)
        return m_Frequency * m_BitsPerSample;
    return GetChannelCount() * GetBitsPerSample() * static_cast<int>(GetFrequency());
}

uint32_t AudioClip::GetSampleCount() const
{
    if (!ClipAudioDisabled() && m_LegacyData != nullptr)
        return m_LegacyData->movie != nullptr ? 0 : m_Sound.GetLengthPCM();
    // 48000 Hz over 0.5 s gives 24000 frames, with fractions cut off. The range test is needed
    // because converting a double that does not fit is undefined. Even a valid description can
    // fail it: 768000 Hz for a whole day is about 66 billion frames, which gives 0.
    const double frames = static_cast<double>(m_Frequency) * m_Length;
    return frames > 0.0 && frames < 4294967295.0 ? static_cast<uint32_t>(frames) : 0;
}

uint32_t AudioClip::GetLength() const
{
    if (!ClipAudioDisabled() && m_LegacyData != nullptr)
        return m_LegacyData->movie != nullptr ? 0 : static_cast<uint32_t>(m_Sound.GetLengthMS());
    // A day is 86400000 ms and fits, so the guard matters for descriptions that were never
    // checked, NaN included.
    const double ms = static_cast<double>(m_Length) * 1000.0;
    return ms > 0.0 && ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0;
}

float AudioClip::GetLengthSec() const
{
    if (!ClipAudioDisabled() && m_LegacyData != nullptr)
        return m_LegacyData->movie != nullptr ? 0.0f : m_Sound.GetLengthMS() * 0.001f;
    return m_Length;
}

FMOD_SOUND_TYPE AudioClip::GetFormatFromExtension(const core::string& extension)
{
    core::string lower;
    // The cast to unsigned char is required, as tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    for (char c : extension)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Accepts the extension with or without its dot, so ".OGG" and "ogg" give the same type.
    if (!lower.empty() && lower[0] == '.')
        lower = lower.substr(1);
    if (lower == "ogg")
        return FMOD_SOUND_TYPE_OGGVORBIS;
    if (lower == "mp2" || lower == "mp3")
        return FMOD_SOUND_TYPE_MPEG;
    if (lower == "wav")
        return FMOD_SOUND_TYPE_WAV;
    if (lower == "it")
        return FMOD_SOUND_TYPE_IT;
    if (lower == "xm")
        return FMOD_SOUND_TYPE_XM;
    if (lower == "s3m")
        return FMOD_SOUND_TYPE_S3M;
    if (lower == "mod")
        return FMOD_SOUND_TYPE_MOD;
    return FMOD_SOUND_TYPE_UNKNOWN;
}

// Ogg Vorbis is recognised but reported as unsupported, so "mp3" gives true and "ogg" false.
// Loading from a resource does not ask this method.
bool AudioClip::IsFormatSupportedByPlatform(const core::string& extension)
{
    const FMOD_SOUND_TYPE type = GetFormatFromExtension(extension);
    return type != FMOD_SOUND_TYPE_UNKNOWN && type != FMOD_SOUND_TYPE_OGGVORBIS;
}

void RegisterClass_SampleClip()
{
    RegisterInitializeClassCallback(SampleClip::GetClassIDStatic(), &SampleClip::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_AudioClip()
{
    RegisterInitializeClassCallback(AudioClip::GetClassIDStatic(), &AudioClip::RegisterClass, nullptr, nullptr, nullptr);
}
