/*
 * Opens, shares, plays and retires FMOD sounds for clips. Handles reach a sound instance through a
 * shared weak record, so they read null once the instance is gone; when the last handle leaves a
 * finished instance, the instance queues itself for disposal. Opening is two calls: LoadFMODSound
 * creates the kit sound and IntegrateFMODSound files the instance under the manager as loading or
 * loaded. Update must run regularly: it polls loading sounds, starts the channels waiting for them
 * and deletes disposed sounds once the kit has finished opening them. Disposal therefore only
 * moves an instance between lists, and FlushDisposedSounds is the way to wait for the real
 * release.
 */
#include "Runtime/Audio/sound/SoundManager.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundSampleConversion.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Profiler/AudioStats.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

// Counted up when a manager is made and again when it is destroyed: the first manager runs at 1,
// its end makes 2, the next one runs at 3. An instance stamped 1 can thus be recognised as
// belonging to a closed kit.
std::atomic<uint32_t> SoundManager::s_Generation{0};
// Counts handle objects, empty ones included, not the sounds they refer to.
std::atomic<int> SoundManager::s_HandleCount{0};
std::atomic<int> SoundManager::s_InstanceCount{0};
std::atomic<int> SoundManager::s_ChannelInstanceCount{0};
std::atomic<int> SoundManager::s_ChannelCount{0};

namespace
{
    const int kCreateSoundInfoSize = 136;
    const int kFlagShared = SoundHandle::kFlagShared;
    const int kFlagInstancePerChannel = SoundHandle::kFlagInstancePerChannel;

    // The standard reflected CRC-32, computed bit by bit without a table; "123456789" gives
    // 0xCBF43926. The text must be non-null and zero-terminated.
    uint32_t Crc32(const char* text)
    {
        uint32_t crc = 0xFFFFFFFFu;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        {
            crc ^= *p;
            // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and lets the
            // polynomial through, 0 stays 0 and leaves a plain shift.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xFFFFFFFFu;
    }

    // The playable sound of an opened one: its sub-sound `index` when it has
    // sub-sounds and that one exists, else itself (null for itself).
    FMOD::Sound* ResolveSubsound(FMOD::Sound* sound, int index)
    {
        int count = 0;
        if (sound->getNumSubSounds(&count) != FMOD_OK || count <= 0)
            return nullptr;
        FMOD::Sound* sub = nullptr;
        // An index that does not exist is treated like a sound without sub-sounds, so the caller
        // falls back to the opened sound itself.
        if (sound->getSubSound(index, &sub) != FMOD_OK)
            return nullptr;
        return sub;
    }
}

uint32_t SoundUserDataTag(const char* typeText)
{
    return Crc32(typeText);
}

// This text is hashed into the tag, so editing it changes the tag. It has to differ from the text
// for SoundHandle::Instance, because the tag is what tells the two kinds of user data apart.
template<> const char* SoundUserDataGeneric::GetUserDataString<SoundChannelInstance>()
{
    return "static const char* SoundUserDataGeneric::GetUserDataString() [with T = SoundChannelInstance]";
}

template<> const char* SoundUserDataGeneric::GetUserDataString<SoundHandle::Instance>()
{
    return "static const char* SoundUserDataGeneric::GetUserDataString() [with T = SoundHandle::Instance]";
}

template<> uint32_t SoundUserDataGeneric::GetUserDataTag<SoundChannelInstance>()
{
    // Hashed on the first call only; later calls return the stored value.
    static const uint32_t tag = SoundUserDataTag(GetUserDataString<SoundChannelInstance>());
    return tag;
}

template<> uint32_t SoundUserDataGeneric::GetUserDataTag<SoundHandle::Instance>()
{
    static const uint32_t tag = SoundUserDataTag(GetUserDataString<SoundHandle::Instance>());
    return tag;
}

uint32_t SoundChannelInstanceUserDataTag()
{
    return SoundUserDataGeneric::GetUserDataTag<SoundChannelInstance>();
}

uint32_t SoundHandleInstanceUserDataTag()
{
    return SoundUserDataGeneric::GetUserDataTag<SoundHandle::Instance>();
}

SampleClip* GetParentSampleClipFromInstance(const SoundHandle::Instance* instance)
{
    return instance != nullptr ? instance->GetParentClip() : nullptr;
}

SoundManager* GetSoundManagerPtr()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager != nullptr ? manager->GetSoundManager() : nullptr;
}

// ---------------------------------------------------------------- instance

SoundHandle::Instance::Instance(SoundManager* manager, SampleClip* clip, FMOD_MODE mode, uint32_t generation)
    : m_Manager(manager), m_ParentClip(clip), m_FSB(nullptr), m_Sound(nullptr), m_Mode(mode), m_LoadState(kUnloaded), m_Flags(0),
      m_SubsoundIndex(-1), m_Generation(generation), m_Disposed(false), m_PendingDropped(0), m_RingNext(this), m_RingPrev(this),
      m_WeakPtr(KORVI_NEW(WeakPtr<Instance>::SharedData, kMemAudio)(kMemAudio, this))
{
    // The kit is given the address of this member, so an instance must stay at one address for as
    // long as its sound lives.
    m_UserData = SoundUserDataGeneric::For(this);
    SoundManager::s_InstanceCount.fetch_add(1, std::memory_order_relaxed);
}

// Also runs for instances that were never filed under a manager, so it relies only on the
// instance's own members. The kit sound is released last, after the channels playing it have been
// stopped.
SoundHandle::Instance::~Instance()
{
    SoundManager::s_InstanceCount.fetch_sub(1, std::memory_order_relaxed);
    // Going: a channel letting go of its handle below must not hand it to
    // disposal again.
    m_Disposed = true;
    StopChannels();
    ClearWeakPtr();
    UnlinkFromRing();
    // A sub-sound belongs to its container and goes with it, so m_Sound is released only when
    // there is no container. Releasing both would free the sub-sound twice.
    if (m_FSB != nullptr)
        FMOD_CHECK(m_FSB->release());
    else if (m_Sound != nullptr)
        FMOD_CHECK(m_Sound->release());
}

// Moves the instance forward by polling, without blocking: kLoading to kLoadingSubsound to
// kLoaded, or to kFailed. A container without a usable sub-sound goes from kLoading straight to
// kLoaded. In a finished state the call changes nothing.
void SoundHandle::Instance::UpdateLoadState()
{
    FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
    if (m_LoadState == kLoading && m_FSB != nullptr)
    {
        if (m_FSB->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
            return;
        if (state == FMOD_OPENSTATE_ERROR)
            m_LoadState = kFailed;
        else if (state == FMOD_OPENSTATE_READY)
        {
            // Once the container is open, the sub-sound has an open state of its own that must be
            // ready too before anything can play.
            if (FMOD::Sound* sub = ResolveSubsound(m_FSB, m_SubsoundIndex))
            {
                m_Sound = sub;
                m_LoadState = kLoadingSubsound;
            }
            else
            {
                m_Sound = m_FSB;
                // The opened sound is itself the playable one. Ownership moves from m_FSB to
                // m_Sound, so that the destructor releases it exactly once.
                m_FSB = nullptr;
                m_Sound->setUserData(&m_UserData);
                m_LoadState = kLoaded;
            }
        }
    }
    // Deliberately not an else: a sub-sound found just above may already be ready, and then the
    // instance becomes loaded within the same call.
    if (m_LoadState == kLoadingSubsound && m_Sound != nullptr)
    {
        if (m_Sound->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
            return;
        if (state == FMOD_OPENSTATE_ERROR)
            m_LoadState = kFailed;
        else if (state == FMOD_OPENSTATE_READY)
        {
            // The playable sound may be a different kit object from the one createSound was given
            // the user data for, so it is set here again.
            m_Sound->setUserData(&m_UserData);
            m_LoadState = kLoaded;
        }
    }
}

// Cuts every handle off from the instance; they read null from here on. Both Dispose and the
// destructor call it, so a second call has to do nothing.
void SoundHandle::Instance::ClearWeakPtr()
{
    if (m_WeakPtr == nullptr)
        return;
    m_WeakPtr->Clear();
    m_WeakPtr->ReleaseUnderOwnLabel();
    m_WeakPtr = nullptr;
}

void SoundHandle::Instance::LinkIntoRing(Instance* other)
{
    // `other` joins after this one; it must be alone in its own ring.
    other->m_RingNext = m_RingNext;
    other->m_RingPrev = this;
    // The old neighbour is reached through m_RingNext, so this must come before m_RingNext is
    // overwritten. Linking C after A in the ring A, B gives A, C, B.
    m_RingNext->m_RingPrev = other;
    m_RingNext = other;
}

// Ends as a ring of one again. On an instance that is already alone each assignment writes back
// its own address, so unlinking in Dispose and again in the destructor is harmless.
void SoundHandle::Instance::UnlinkFromRing()
{
    m_RingPrev->m_RingNext = m_RingNext;
    m_RingNext->m_RingPrev = m_RingPrev;
    m_RingNext = this;
    m_RingPrev = this;
}

// Queues the instance for disposal once no handle is left. One that is still loading is passed
// over here; Update calls this again when the loading has finished, so a sound dropped early is
// still collected.
void SoundHandle::Instance::ReleaseIfNotReferenced()
{
    // The shared record holds the instance's own reference and one per handle.
    if (m_WeakPtr != nullptr && m_WeakPtr->GetRefCount() == 1 && (m_LoadState == kLoaded || m_LoadState == kFailed) &&
        m_Manager != nullptr)
        m_Manager->DisposeSound(this);
}

// Retires the instance even while handles to it exist; those read null afterwards. The memory
// stays valid until the manager's Update destroys it, so callers may still walk a list that
// contains it.
void SoundHandle::Instance::Dispose()
{
    // Holds an extra reference while the channels stop. Without it, the last channel letting go
    // could bring the count to 1 and start the disposal halfway through this method.
    SoundHandle keep(this);
    StopChannels();
    ClearWeakPtr();
    UnlinkFromRing();
    if (m_Manager != nullptr)
        m_Manager->DisposeSound(this);
}

void SoundHandle::Instance::AddChannel(SoundChannelInstance* channel)
{
    m_Channels.push_back(channel);
}

void SoundHandle::Instance::AddPendingChannel(SoundChannelInstance* channel)
{
    m_PendingChannels.push_back(channel);
}

void SoundHandle::Instance::RemoveChannel(SoundChannelInstance* channel)
{
    // Erases nothing when the channel is not in the list, so calling this for an unknown channel
    // is harmless.
    m_Channels.erase(std::remove(m_Channels.begin(), m_Channels.end(), channel), m_Channels.end());
    // std::remove returns the end when nothing matched, so only a channel that was really waiting
    // is counted as dropped below.
    const std::vector<SoundChannelInstance*>::iterator pending = std::remove(m_PendingChannels.begin(), m_PendingChannels.end(), channel);
    if (pending != m_PendingChannels.end())
    {
        // Stopped (or gone) before its sound could start it.
        ++m_PendingDropped;
        m_PendingChannels.erase(pending, m_PendingChannels.end());
    }
}

// Relies on Stop taking the channel out of m_Channels; a stop that left it there would keep this
// loop running forever.
void SoundHandle::Instance::StopChannels()
{
    // Each stop deletes the channel, which leaves both lists as it goes (a
    // pending channel is in both).
    while (!m_Channels.empty())
        m_Channels.front()->Stop();
}

namespace
{
    // Starts a kit channel on the sound for the instance; false when the
    // voice is given up (the messages are logged).
    enum StartResult { kStarted, kDeferred, kGivenUp };
    // Turns the kit's answer into what the caller has to do: kGivenUp means the channel will not
    // play, kDeferred means the kit was not ready and the channel is kept among the pending ones.
    // Only kStarted attaches a kit channel.
    StartResult StartKitChannel(FMOD::Sound* sound, SampleClip* clip, SoundChannelInstance& channel)
    {
        AudioManager* manager = GetAudioManagerPtr();
        FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
        if (system == nullptr)
            return kGivenUp;
        FMOD::Channel* kitChannel = nullptr;
        // The `true` starts the voice paused, so nothing is heard before the channel object has
        // taken it over.
        const FMOD_RESULT result = system->playSound(FMOD_CHANNEL_FREE, sound, true, &kitChannel);
        const int context = clip != nullptr ? clip->GetInstanceID() : 0;
        if (result == FMOD_ERR_CHANNEL_ALLOC)
        {
            DebugStringToFile("Ran out of virtual channels. Sound will not be played.", 0, __FILE__, __LINE__, kScriptingWarning, context);
            return kGivenUp;
        }
        if (result == FMOD_ERR_NOTREADY)
        {
            KORVI_LOG_FORMATTED(kScriptingWarning, context, "Streaming system overload -- deferring playback. FMOD Error: %s",
                                FMOD_ErrorString(result));
            return kDeferred;
        }
        if (result != FMOD_OK || kitChannel == nullptr)
        {
            KORVI_LOG_FORMATTED(kError, context, "Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result));
            return kGivenUp;
        }
        channel.SetFMODChannel(kitChannel);
        return kStarted;
    }
}

// Gives an empty channel on failure. Otherwise the channel either plays at once or, while the
// sound is still opening, waits in m_PendingChannels for Update to start it. `handle` may be
// pointed at another instance on return.
SoundChannel SoundHandle::Instance::CreateChannel(SoundHandle& handle, bool paused)
{
    if (m_LoadState == kFailed)
        return SoundChannel();
    if (m_Disposed)
    {
        ErrorString("Error: Trying to play disposed sound!\n");
        return SoundChannel();
    }
    // The first channel of such a sound uses this instance itself; only a second one, while the
    // first is still listed, needs a fresh instance.
    if ((m_Flags & kFlagInstancePerChannel) != 0 && !m_Channels.empty() && m_Manager != nullptr)
    {
        // A stream plays once per instance: a further channel opens the
        // stream again, in this instance's ring.
        SoundHandle fresh = m_Manager->GetHandle(m_Resource, m_SubsoundIndex, m_Mode, m_Flags, m_ParentClip, true);
        Instance* instance = fresh.GetInstance();
        if (instance == nullptr)
            return SoundChannel();
        // Joined to the ring before the state is looked at; for a failed instance, Dispose takes
        // it out again.
        LinkIntoRing(instance);
        if (instance->m_LoadState == kFailed)
        {
            instance->Dispose();
            return SoundChannel();
        }
        // The caller's handle now follows the new instance. This can drop the last reference to
        // the present one and queue it for disposal, so only `instance` is used from here on.
        handle = fresh;
        // The recursion goes one level deep: the fresh instance has no channels yet, so the branch
        // for a further stream is not taken again.
        if (instance->m_LoadState == kLoaded)
            return instance->CreateChannel(handle, paused);
        SoundChannelInstance* channel = new SoundChannelInstance(instance, paused);
        instance->AddPendingChannel(channel);
        return SoundChannel(channel);
    }
    // It joins this sound's channels as it is made.
    SoundChannelInstance* channel = new SoundChannelInstance(this, paused);
    if (m_LoadState == kLoaded)
    {
        const StartResult started = StartKitChannel(m_Sound, m_ParentClip, *channel);
        if (started == kGivenUp)
        {
            // No voice was obtained, so the channel made above is deleted and the caller gets an
            // empty one.
            delete channel;
            return SoundChannel();
        }
        if (started == kDeferred)
            AddPendingChannel(channel);
    }
    else
        AddPendingChannel(channel);
    return SoundChannel(channel);
}

// Called once the sound has loaded. Returns false only if channels had been waiting and all of
// them were stopped before this point, which tells Update to dispose of the sound. If nobody ever
// waited it returns true, since the sound was merely loaded ahead of use.
bool SoundHandle::Instance::StartPendingChannels()
{
    std::vector<SoundChannelInstance*> pending;
    // The list is emptied before the loop because the loop adds channels back to it; appending to
    // the vector being walked would invalidate the iteration.
    pending.swap(m_PendingChannels);
    // Example: one channel waited and was stopped. The list is empty but m_PendingDropped is 1, so
    // hadPending is true, attempted stays false and the result is false.
    const bool hadPending = !pending.empty() || m_PendingDropped > 0;
    m_PendingDropped = 0;
    bool attempted = false;
    // A channel stopped meanwhile has left the list (and is counted above).
    for (SoundChannelInstance* channel : pending)
    {
        attempted = true;
        if (StartKitChannel(m_Sound, m_ParentClip, *channel) != kStarted)
            m_PendingChannels.push_back(channel);
    }
    return !hadPending || attempted;
}

// ---------------------------------------------------------------- handle

void SoundHandle::CountHandle()
{
    SoundManager::s_HandleCount.fetch_add(1, std::memory_order_relaxed);
}

// A null instance gives an empty handle, and so does one whose weak record has already been
// cleared. Either way the handle is counted, to match the destructor.
SoundHandle::SoundHandle(Instance* instance)
    : m_Ptr(instance != nullptr ? instance->m_WeakPtr : nullptr)
{
    CountHandle();
}

SoundHandle::SoundHandle(const SoundHandle& other) : m_Ptr(other.m_Ptr)
{
    CountHandle();
}

// The previous instance is read before the pointer changes and checked only afterwards, when this
// handle no longer adds to its reference count.
SoundHandle& SoundHandle::operator=(const SoundHandle& other)
{
    Instance* previous = GetInstance();
    m_Ptr = other.m_Ptr;
    // Assigning a handle to the same sound, or to itself, must not trigger a release check.
    if (previous != nullptr && previous != GetInstance())
        previous->ReleaseIfNotReferenced();
    return *this;
}

SoundHandle::~SoundHandle()
{
    Release();
    SoundManager::s_HandleCount.fetch_sub(1, std::memory_order_relaxed);
}

// Order matters: the instance can only be read while the pointer is still set, and the count is
// right only after it has been dropped. With a single handle the record goes from 2 references to
// 1, which is the value that starts disposal. A second call finds no instance and does nothing.
void SoundHandle::Release()
{
    Instance* instance = GetInstance();
    m_Ptr.ForceRelease();
    if (instance != nullptr)
        instance->ReleaseIfNotReferenced();
}

// Yields null once the sound is gone, so a caller has to test the handle before using the arrow.
// The plain getters below do that test themselves.
SoundHandleAPI* SoundHandle::operator->() const
{
    __audio_mainthread_check_internal("SoundHandleAPI* SoundHandle::operator->() const");
    return GetInstance();
}

// Passes itself on by reference, so after starting a further channel of a stream this handle may
// refer to a newly opened instance.
SoundChannel SoundHandle::CreateChannel(bool paused)
{
    Instance* instance = GetInstance();
    if (instance == nullptr || instance->m_LoadState == kFailed)
        return SoundChannel();
    return instance->CreateChannel(*this, paused);
}

int SoundHandle::GetLoadState() const
{
    const Instance* instance = GetInstance();
    return instance != nullptr ? instance->GetLoadState() : kUnloaded;
}

// Needs both the stream mode and a stored data range of non-zero size.
bool SoundHandle::IsStreamingFromDisk() const
{
    const Instance* instance = GetInstance();
    return instance != nullptr && (instance->m_Mode & FMOD_CREATESTREAM) != 0 && instance->m_Resource.m_Size != 0;
}

void SoundHandle::UnbindFromSampleClip()
{
    Instance* instance = GetInstance();
    if (instance != nullptr && instance->m_ParentClip != nullptr)
        instance->m_ParentClip->ReleaseIfEqual(instance);
}

// This and the following forwarders answer zero or false for a handle without a sound, so callers
// need no null test of their own.
float SoundHandle::GetFrequency() const
{
    const Instance* i = GetInstance();
    return i != nullptr ? i->GetFrequency() : 0.0f;
}
int SoundHandle::GetNumChannels() const
{
    const Instance* i = GetInstance();
    return i != nullptr ? i->GetNumChannels() : 0;
}
int SoundHandle::GetBitsPerSample() const
{
    const Instance* i = GetInstance();
    return i != nullptr ? i->GetBitsPerSample() : 0;
}
unsigned int SoundHandle::GetLengthPCM() const
{
    const Instance* i = GetInstance();
    return i != nullptr ? i->GetLengthPCM() : 0u;
}
float SoundHandle::GetLengthMS() const
{
    const Instance* i = GetInstance();
    return i != nullptr ? i->GetLengthMS() : 0.0f;
}
bool SoundHandle::GetData(float* out, unsigned int frames, unsigned int offset) const
{
    const Instance* i = GetInstance();
    return i != nullptr && i->GetData(out, frames, offset);
}
bool SoundHandle::SetData(const float* in, unsigned int frames, unsigned int offset) const
{
    const Instance* i = GetInstance();
    return i != nullptr && i->SetData(in, frames, offset);
}

// ---------------------------------------------------------------- API

namespace
{
    // An unchecked downcast: it holds only while every SoundHandleAPI object in use is the base
    // part of a SoundHandle::Instance.
    const SoundHandle::Instance& Self(const SoundHandleAPI* api)
    {
        return *static_cast<const SoundHandle::Instance*>(api);
    }
}

int SoundHandleAPI::GetLoadState() const
{
    return Self(this).m_LoadState;
}

// Zero until the sound is loaded. The state is tested first because m_Sound can still be null
// before kLoaded; the other format and length getters follow the same pattern.
float SoundHandleAPI::GetFrequency() const
{
    float frequency = 0.0f;
    if (GetLoadState() == SoundHandle::kLoaded && Self(this).m_Sound->getDefaults(&frequency, nullptr, nullptr, nullptr) != FMOD_OK)
        frequency = 0.0f;
    return frequency;
}

int SoundHandleAPI::GetNumChannels() const
{
    int channels = 0;
    if (GetLoadState() == SoundHandle::kLoaded && Self(this).m_Sound->getFormat(nullptr, nullptr, &channels, nullptr) != FMOD_OK)
        channels = 0;
    return channels;
}

int SoundHandleAPI::GetBitsPerSample() const
{
    int bits = 0;
    if (GetLoadState() == SoundHandle::kLoaded && Self(this).m_Sound->getFormat(nullptr, nullptr, nullptr, &bits) != FMOD_OK)
        bits = 0;
    return bits;
}

// Counted in frames, not in single values: one second of stereo at 44100 Hz gives 44100.
unsigned int SoundHandleAPI::GetLengthPCM() const
{
    unsigned int length = 0;
    if (GetLoadState() == SoundHandle::kLoaded && Self(this).m_Sound->getLength(&length, FMOD_TIMEUNIT_PCM) != FMOD_OK)
        length = 0;
    return length;
}

float SoundHandleAPI::GetLengthMS() const
{
    unsigned int length = 0;
    if (GetLoadState() == SoundHandle::kLoaded && Self(this).m_Sound->getLength(&length, FMOD_TIMEUNIT_MS) != FMOD_OK)
        length = 0;
    return static_cast<float>(length);
}

// Asks for a sound pointer rather than the loaded state, unlike the getters above.
int SoundHandleAPI::GetMusicChannelCount() const
{
    FMOD::Sound* sound = Self(this).m_Sound;
    int channels = 0;
    if (sound == nullptr || sound->getMusicNumChannels(&channels) != FMOD_OK)
        return 0;
    return channels;
}

// Adds up the bookkeeping object and, for loaded sounds, the memory the kit reports. With
// wholeRing it follows m_RingNext until it is back at the start, so further instances opened for
// the same stream are included.
size_t SoundHandleAPI::GetMemoryInfo(bool wholeRing) const
{
    const SoundHandle::Instance* first = &Self(this);
    size_t total = 0;
    const SoundHandle::Instance* instance = first;
    do
    {
        total += sizeof(SoundHandle::Instance);
        // The container is asked when there is one, otherwise the playable sound.
        FMOD::Sound* sound = instance->m_FSB != nullptr ? instance->m_FSB : instance->m_Sound;
        unsigned int used = 0;
        if (instance->m_LoadState == SoundHandle::kLoaded && sound != nullptr &&
            sound->getMemoryInfo(0xFFFFFFFFu, 0, &used, nullptr) == FMOD_OK)
            total += used;
        // The do-while form counts this instance before comparing; a plain while would stop at
        // once, since the walk begins at `first`.
        instance = instance->m_RingNext;
    }
    while (wholeRing && instance != first);
    return total;
}

namespace
{
    bool IsPCMFormat(FMOD_SOUND_FORMAT format)
    {
        return format == FMOD_SOUND_FORMAT_PCM8 || format == FMOD_SOUND_FORMAT_PCM16 || format == FMOD_SOUND_FORMAT_PCM24 ||
               format == FMOD_SOUND_FORMAT_PCMFLOAT;
    }
    // The default covers the float format. Callers must have checked IsPCMFormat first, or a
    // compressed format would be taken for 4 bytes a sample.
    int BytesOf(FMOD_SOUND_FORMAT format)
    {
        switch (format)
        {
            case FMOD_SOUND_FORMAT_PCM8: return 1;
            case FMOD_SOUND_FORMAT_PCM16: return 2;
            case FMOD_SOUND_FORMAT_PCM24: return 3;
            default: return 4;
        }
    }
}

namespace
{
    // Locks the frames from offset and hands each sample's bytes with its
    // index to visit; the locked range may come in two parts.
    template<class Visit>
    bool ForEachLockedSample(FMOD::Sound& sound, FMOD_SOUND_FORMAT format, int channels, unsigned int offset, unsigned int frames,
                             Visit visit)
    {
        const unsigned int sampleBytes = static_cast<unsigned int>(BytesOf(format));
        const unsigned int frameBytes = static_cast<unsigned int>(channels) * sampleBytes;
        void *p1 = nullptr, *p2 = nullptr;
        unsigned int l1 = 0, l2 = 0;
        // Example with 16-bit stereo, 100 frames long: reading 20 frames from frame 90 locks 80
        // bytes from byte 360. The first part holds the 40 bytes up to the end, the second the 40
        // bytes from the beginning.
        if (sound.lock(offset * frameBytes, frames * frameBytes, &p1, &p2, &l1, &l2) != FMOD_OK)
            return false;
        // Counts single samples across all channels, taken from what was actually locked and not
        // from what was asked for.
        const unsigned int count = (l1 + l2) / sampleBytes;
        for (unsigned int i = 0; i < count; ++i)
        {
            const unsigned int byte = i * sampleBytes;
            // The index runs on across both parts: in the example above, sample 20 starts at byte
            // 40 and so is the first one in p2. This needs l1 to be a whole number of samples.
            visit(byte < l1 ? static_cast<uint8_t*>(p1) + byte : static_cast<uint8_t*>(p2) + (byte - l1), i);
        }
        // The kit wants back exactly the pointers and lengths it handed out, so they must not be
        // altered in the loop.
        sound.unlock(p1, p2, l1, l2);
        return true;
    }
}

// Fills `out` with interleaved normalised floats; it must have room for frames times channels
// values. False means the sound is not loaded, streamed, not plain PCM or could not be locked.
bool SoundHandleAPI::GetData(float* out, unsigned int frames, unsigned int offset) const
{
    if (GetLoadState() != SoundHandle::kLoaded || out == nullptr)
        return false;
    FMOD::Sound* sound = Self(this).m_Sound;
    SampleClip* clip = Self(this).m_ParentClip;
    if ((Self(this).m_Mode & FMOD_CREATESTREAM) != 0)
    {
        ErrorStringObject("Cannot get data from streamed samples. If the AudioClip was created via AudioClip.Create and no PCM read "
                          "callback was provided, the 'stream' argument must be false. For a disk-based AudioClip changing the load "
                          "type to DecompressOnLoad on the AudioClip will allow modification of the data.",
                          clip);
        return false;
    }
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int channels = 0, bits = 0;
    if (sound->getFormat(nullptr, &format, &channels, &bits) != FMOD_OK || !IsPCMFormat(format) || channels <= 0)
    {
        ErrorStringObject("Cannot get data on compressed samples. Changing the load type to DecompressOnLoad on the AudioClip will fix "
                          "this.",
                          clip);
        return false;
    }
    const unsigned int length = GetLengthPCM();
    // An offset at or past the end counts as success, and `out` is left untouched.
    if (offset >= length)
        return true;
    // The samples are a ring: what starts near the end goes on at frame 0
    // (the lock's second part), so only more than the whole clip is cut.
    if (frames > length)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, 0, "Data longer than the AudioClip: %s. %i sample(s) copied",
                            clip != nullptr ? clip->GetName() : "", static_cast<int>(length));
        frames = length;
    }
    return ForEachLockedSample(*sound, format, channels, offset, frames,
                               [&](uint8_t* p, unsigned int i) { ArrayToNormFloat(format, p, p + BytesOf(format), &out[i]); });
}

// Writes into the kit's own sample memory, so each channel playing this sound hears the change.
// The method is const only because the instance object itself does not change.
bool SoundHandleAPI::SetData(const float* in, unsigned int frames, unsigned int offset) const
{
    if (GetLoadState() != SoundHandle::kLoaded || in == nullptr)
        return false;
    FMOD::Sound* sound = Self(this).m_Sound;
    SampleClip* clip = Self(this).m_ParentClip;
    if ((Self(this).m_Mode & FMOD_CREATESTREAM) != 0)
    {
        ErrorStringObject("Cannot set data on streamed samples. If the AudioClip was created via AudioClip.Create and no PCM read "
                          "callback was provided, the 'stream' argument must be false. For a disk-based AudioClip changing the load "
                          "type to DecompressOnLoad on the AudioClip will allow modification of the data.",
                          clip);
        return false;
    }
    // Two references are the normal minimum here: the instance's own and the caller's handle. A
    // third means somebody else uses the same shared sound and would hear the change, so the write
    // is refused.
    if ((Self(this).m_Flags & kFlagShared) != 0 && Self(this).m_WeakPtr != nullptr && Self(this).m_WeakPtr->GetRefCount() > 2)
    {
        ErrorStringObject("Cannot set data on shared sample", clip);
        return false;
    }
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int channels = 0;
    if (sound->getFormat(nullptr, &format, &channels, nullptr) != FMOD_OK || !IsPCMFormat(format) || channels <= 0)
    {
        ErrorStringObject("Cannot set data on compressed samples. Changing the load type to DecompressOnLoad on the AudioClip will fix "
                          "this.",
                          clip);
        return false;
    }
    const unsigned int length = GetLengthPCM();
    if (offset >= length)
        return true;
    // Written round the ring like the read.
    if (frames > length)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, 0, "Data too long to fit the audioclip: %s. %i sample(s) discarded",
                            clip != nullptr ? clip->GetName() : "", static_cast<int>(frames - length));
        // Cut after the message, which reports the difference: 120 frames into a clip of 100 are
        // logged as 20 discarded.
        frames = length;
    }
    // Converts one float at a time, straight into the locked bytes.
    return ForEachLockedSample(*sound, format, channels, offset, frames,
                               [&](uint8_t* p, unsigned int i) { ArrayFromNormFloat(format, &in[i], &in[i] + 1, p); });
}

// ---------------------------------------------------------------- manager

namespace
{
    void SoundManagerExitPlayMode(void* manager)
    {
        static_cast<SoundManager*>(manager)->OnExitPlayMode();
    }
}

SoundManager::SoundManager()
{
    s_Generation.fetch_add(1, std::memory_order_acq_rel);
    GlobalCallbacks::Get().exitPlayMode.Register(&SoundManagerExitPlayMode, this);
}

void SoundManager::OnExitPlayMode()
{
    // Clips changed at run time get their stored data back; one made at run
    // time has nothing to go back to and lets go of its data.
    std::vector<SampleClip*> clips;
    // The list is taken over first, so that clips which register or unregister themselves while
    // being restored do not disturb the loop.
    clips.swap(m_ModifiedClips);
    for (SampleClip* clip : clips)
    {
        // Only an AudioClip has Reload, so the class is checked before the cast; anything else
        // just gives up its data.
        if (!clip->GetResource().m_Source.empty() && Object::IsDerivedFromClassID(clip->GetClassID(), AudioClip::GetClassIDStatic()))
            static_cast<AudioClip*>(clip)->Reload();
        else
            clip->UnloadAudioData();
    }
    // Back in their stored state: none of them counts as changed any more.
    for (SampleClip* clip : clips)
        UnregisterModifiedClip(clip);
}

void SoundManager::UnregisterModifiedClip(SampleClip* clip)
{
    m_ModifiedClips.erase(std::remove(m_ModifiedClips.begin(), m_ModifiedClips.end(), clip), m_ModifiedClips.end());
}

SoundManager::~SoundManager()
{
    GlobalCallbacks::Get().exitPlayMode.Unregister(&SoundManagerExitPlayMode);
    // Every sound goes with the kit; the clips keep null handles.
    for (std::vector<SoundHandle::Instance*>* list : {&m_Sounds, &m_LoadingSounds, &m_DisposedSounds})
    {
        std::vector<SoundHandle::Instance*> instances;
        // Works on a swapped-out copy, as deleting instances must not touch the vector being
        // walked.
        instances.swap(*list);
        for (SoundHandle::Instance* instance : instances)
        {
            // Handles kept elsewhere (a clip's) read null afterwards.
            instance->m_Manager = nullptr;
            delete instance;
        }
    }
    // Channels on no sound (a source playing a script filter) go with the
    // kit too; each leaves the list as it goes.
    while (!m_ChannelInstances.empty())
        delete m_ChannelInstances.back();
    s_Generation.fetch_add(1, std::memory_order_acq_rel);
}

// Keeps the order of the rest and does nothing if the instance is not listed, which lets callers
// unlink from several lists without knowing which one holds it.
void SoundManager::Unlink(std::vector<SoundHandle::Instance*>& list, SoundHandle::Instance* instance)
{
    list.erase(std::remove(list.begin(), list.end(), instance), list.end());
}

void SoundManager::RegisterChannel(SoundChannelInstance* channel)
{
    m_ChannelInstances.push_back(channel);
}

void SoundManager::UnregisterChannel(SoundChannelInstance* channel)
{
    m_ChannelInstances.erase(std::remove(m_ChannelInstances.begin(), m_ChannelInstances.end(), channel), m_ChannelInstances.end());
}

// Creates the kit sound and its instance but files the instance in no list: on success the caller
// owns `*out` and passes it to IntegrateFMODSound or GetHandleFromFMODSound. On each failure past
// the first check `*out` is null.
FMOD_RESULT SoundManager::LoadFMODSound(SoundHandle::Instance** out, const char* name, FMOD_MODE mode, SampleClip* clip, uint64_t size,
                                        uint64_t offset, FMOD_CREATESOUNDEXINFO* info)
{
    if (out == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *out = nullptr;
    // Only a path is text: memory, a user-created sound or a handle read by
    // file callbacks (a download) are bytes the message must not read.
    const bool isPath = name != nullptr && (mode & (FMOD_OPENUSER | FMOD_OPENMEMORY | FMOD_OPENMEMORY_POINT)) == 0 &&
                        (info == nullptr || (info->useropen == nullptr && info->userread == nullptr));
    const char* printableName = isPath ? name : "";
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
    if (system == nullptr || manager->GetSoundManager() == nullptr)
        return FMOD_ERR_UNINITIALIZED;
    // The kit reads 32-bit file positions: a range beyond that is refused,
    // never cut short.
    if (info == nullptr && (size > 0xFFFFFFFFull || offset > 0xFFFFFFFFull || offset + size > 0xFFFFFFFFull))
    {
        ErrorStringMsg("Error: Cannot create FMOD::Sound instance for resource %s, (%s)", printableName,
                       "the data range lies beyond 4 GB");
        return FMOD_ERR_FILE_COULDNOTSEEK;
    }
    FMOD_CREATESOUNDEXINFO defaults;
    const bool ownInfo = info == nullptr;
    if (ownInfo)
    {
        // FMOD takes zero in an unused field as its default, so the whole structure is cleared
        // before the few needed fields are set.
        memset(&defaults, 0, sizeof(defaults));
        defaults.cbsize = kCreateSoundInfoSize;
        defaults.length = static_cast<unsigned int>(size);
        defaults.fileoffset = static_cast<unsigned int>(offset);
        // A blocking open tries the FSB format first; if that is the wrong guess, the retry below
        // lets FMOD find out the type itself.
        if ((mode & FMOD_NONBLOCKING) == 0)
            defaults.suggestedsoundtype = FMOD_SOUND_TYPE_FSB;
        info = &defaults;
    }
    AutoScopeRoot root(clip != nullptr ? static_cast<const void*>(clip) : static_cast<const void*>(manager));
    SoundHandle::Instance* instance = new SoundHandle::Instance(manager->GetSoundManager(), clip, mode, GetCurrentGeneration());
    // After a non-blocking open the container still has to be polled. After a blocking one it is
    // already open and only the sub-sound remains to be picked, which IntegrateFMODSound does.
    instance->m_LoadState = (mode & FMOD_NONBLOCKING) != 0 ? SoundHandle::kLoading : SoundHandle::kLoadingSubsound;
    // Set before createSound, because the kit may call back during creation and needs to find the
    // instance then.
    info->userdata = &instance->m_UserData;
    FMOD::Sound* sound = nullptr;
    FMOD_RESULT result = system->createSound(name, mode, info, &sound);
    if (result == FMOD_ERR_FORMAT)
    {
        if (ownInfo)
            info->suggestedsoundtype = FMOD_SOUND_TYPE_UNKNOWN;
        result = system->createSound(name, mode, info, &sound);
    }
    if (result != FMOD_OK || sound == nullptr)
    {
        ErrorStringMsg("Error: Cannot create FMOD::Sound instance for resource %s, (%s)", printableName,
                       FMOD_ErrorString(result));
        // Without a manager the instance cannot be queued for disposal while it is being deleted.
        // It is in no list yet, so a plain delete is enough.
        instance->m_Manager = nullptr;
        instance->m_ParentClip = nullptr;
        delete instance;
        return result != FMOD_OK ? result : FMOD_ERR_INTERNAL;
    }
    instance->m_FSB = sound;
    instance->m_Sound = nullptr;
    *out = instance;
    return FMOD_OK;
}

// Takes ownership of the instance and files it in m_Sounds or m_LoadingSounds. The returned handle
// is its first reference: if the caller drops it, a loaded sound is queued for disposal at once
// and a loading one when its loading ends.
SoundHandle SoundManager::IntegrateFMODSound(SoundHandle::Instance* instance, const StreamedResource& resource, int flags,
                                             int subsoundIndex, int loadState)
{
    if (instance == nullptr)
        return SoundHandle();
    if (instance->m_Generation != GetCurrentGeneration())
    {
        // Opened for a kit that has since been closed: it is released, never
        // played on the new one.
        instance->m_Manager = nullptr;
        instance->m_ParentClip = nullptr;
        delete instance;
        return SoundHandle();
    }
    instance->m_Manager = this;
    instance->m_SubsoundIndex = subsoundIndex;
    instance->m_Flags = flags;
    instance->m_Resource = resource;
    // A blocking open is complete by now, so the sub-sound is picked here directly and the
    // instance never enters the loading list.
    if ((instance->m_Mode & FMOD_NONBLOCKING) == 0 && loadState == SoundHandle::kLoading)
    {
        instance->m_LoadState = SoundHandle::kLoading;
        FMOD::Sound* fsb = instance->m_FSB;
        if (FMOD::Sound* sub = ResolveSubsound(fsb, subsoundIndex))
            instance->m_Sound = sub;
        else
        {
            instance->m_Sound = fsb;
            // As in UpdateLoadState, a sound without sub-sounds moves from m_FSB to m_Sound, so
            // that it has a single owner.
            instance->m_FSB = nullptr;
        }
        loadState = SoundHandle::kLoaded;
    }
    instance->m_LoadState = loadState;
    // While a non-blocking sound loads, m_Sound is still null; UpdateLoadState sets the user data
    // later.
    if (instance->m_Sound != nullptr)
        instance->m_Sound->setUserData(&instance->m_UserData);
    if (loadState == SoundHandle::kLoaded)
        m_Sounds.push_back(instance);
    else
        m_LoadingSounds.push_back(instance);
    SetLoopPointsForClip(instance->m_ParentClip, instance->m_FSB != nullptr ? instance->m_FSB : instance->m_Sound);
    return SoundHandle(instance);
}

// Returns an existing sound when resource, sub-sound, mode and the shared flag all match. Only
// loaded sounds are searched, so a request made while the same data is still opening opens it
// again. A shared instance keeps the parent clip it was first opened for.
SoundHandle SoundManager::GetHandle(const StreamedResource& resource, int subsoundIndex, FMOD_MODE mode, int flags, SampleClip* clip,
                                    bool forceNew)
{
    if (!forceNew)
        for (SoundHandle::Instance* instance : m_Sounds)
            if (instance->m_Resource == resource && instance->m_SubsoundIndex == subsoundIndex && instance->m_Mode == mode &&
                (instance->m_Flags & kFlagShared) != 0)
                return SoundHandle(instance);
    SoundHandle::Instance* instance = nullptr;
    if (LoadFMODSound(&instance, resource.m_Source.c_str(), mode, clip, resource.m_Size, resource.m_Offset, nullptr) != FMOD_OK)
        return SoundHandle();
    return IntegrateFMODSound(instance, resource, flags, subsoundIndex, SoundHandle::kLoading);
}

// Takes over an instance made by LoadFMODSound whose data did not come from a stored resource. The
// instance may be deleted here, so the caller must go on with the returned handle only.
SoundHandle SoundManager::GetHandleFromFMODSound(SoundHandle::Instance* instance, int flags, SampleClip* clip)
{
    if (instance == nullptr)
        return SoundHandle();
    // Before integration the kit sound is usually still in m_FSB, so that is the fallback for the
    // comparison.
    FMOD::Sound* sound = instance->m_Sound != nullptr ? instance->m_Sound : instance->m_FSB;
    for (SoundHandle::Instance* loaded : m_Sounds)
        if (loaded != instance && loaded->m_Sound == sound)
        {
            // The kit sound belongs to that instance: this one must not release it too.
            instance->m_FSB = nullptr;
            instance->m_Sound = nullptr;
            instance->m_Manager = nullptr;
            delete instance;
            return SoundHandle(loaded);
        }
    instance->m_ParentClip = clip;
    return IntegrateFMODSound(instance, StreamedResource(), flags, -1, SoundHandle::kLoading);
}

// Unlike LoadFMODSound this files the sound as loaded immediately, with no sub-sound to pick.
// `handle` is changed only on success.
FMOD_RESULT SoundManager::CreateSoundInternal(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, SoundHandle& handle,
                                              int flags, SampleClip* clip)
{
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
    if (system == nullptr)
        return FMOD_ERR_UNINITIALIZED;
    // The instance exists first, so that callbacks the kit makes while it
    // creates the sound (a sample reads its whole length) find their clip.
    SoundHandle::Instance* instance = new SoundHandle::Instance(this, clip, mode, GetCurrentGeneration());
    FMOD_CREATESOUNDEXINFO defaults;
    if (info == nullptr)
    {
        memset(&defaults, 0, sizeof(defaults));
        defaults.cbsize = kCreateSoundInfoSize;
        info = &defaults;
    }
    info->userdata = &instance->m_UserData;
    FMOD::Sound* sound = nullptr;
    const FMOD_RESULT result = system->createSound(name, mode, info, &sound);
    if (result != FMOD_OK || sound == nullptr)
    {
        instance->m_Manager = nullptr;
        instance->m_ParentClip = nullptr;
        delete instance;
        return result != FMOD_OK ? result : FMOD_ERR_INTERNAL;
    }
    instance->m_Sound = sound;
    instance->m_Flags = flags;
    instance->m_LoadState = SoundHandle::kLoaded;
    sound->setUserData(&instance->m_UserData);
    m_Sounds.push_back(instance);
    handle = SoundHandle(instance);
    return FMOD_OK;
}

// Example: a stored frequency of 44100 and a stored length of 2.0 give 88200 frames, so the loop
// runs from 2112 to 90312. Clips of another compression format keep the kit's own loop points.
void SoundManager::SetLoopPointsForClip(SampleClip* clip, FMOD::Sound* sound)
{
    if (clip == nullptr || sound == nullptr || clip->GetCompressionFormat() != 7)
        return;
    const unsigned int start = 2112;
    const unsigned int frames = static_cast<unsigned int>(static_cast<float>(clip->GetStoredFrequency()) * clip->GetStoredLength());
    sound->setLoopPoints(start, FMOD_TIMEUNIT_PCM, start + frames, FMOD_TIMEUNIT_PCM);
}

// Only moves the instance to m_DisposedSounds; Update deletes it. The flag makes repeated calls
// harmless, which matters because several paths can dispose of one sound, and a double entry would
// be deleted twice.
void SoundManager::DisposeSound(SoundHandle::Instance* instance)
{
    if (instance->m_Disposed)
        return;
    instance->m_Disposed = true;
    Unlink(m_Sounds, instance);
    Unlink(m_LoadingSounds, instance);
    m_DisposedSounds.push_back(instance);
}

// Leaves all three lists before the delete, so that none of them keeps a dangling pointer.
void SoundManager::Destroy(SoundHandle::Instance* instance)
{
    Unlink(m_Sounds, instance);
    Unlink(m_LoadingSounds, instance);
    Unlink(m_DisposedSounds, instance);
    delete instance;
}

void SoundManager::UpdateChannels()
{
    // They only set positions again: no channel ends meanwhile.
    for (size_t i = 0; i < m_ChannelInstances.size(); i++)
        m_ChannelInstances[i]->Update();
}

void SoundManager::Update()
{
    UpdateChannels();

    // A copy, since the loop removes entries from m_LoadingSounds. Its pointers stay valid because
    // this pass only queues sounds for disposal; deletion comes in the second pass.
    std::vector<SoundHandle::Instance*> loading = m_LoadingSounds;
    m_LoadingProcessed = static_cast<int>(loading.size());
    m_DisposedStillLoading = 0;
    for (SoundHandle::Instance* instance : loading)
    {
        instance->UpdateLoadState();
        if (instance->m_LoadState == SoundHandle::kLoaded)
        {
            // Taken out before the channels start, because the sound then belongs either to
            // m_Sounds or to the disposed ones.
            Unlink(m_LoadingSounds, instance);
            if (!instance->StartPendingChannels())
            {
                // Every channel waiting for it was stopped meanwhile.
                DisposeSound(instance);
                continue;
            }
            m_Sounds.push_back(instance);
            // Its last handle went while it was still opening.
            instance->ReleaseIfNotReferenced();
        }
        else if (instance->m_LoadState == SoundHandle::kFailed)
        {
            // The channels waiting for this sound can never start, so they are ended with it.
            instance->StopChannels();
            DisposeSound(instance);
        }
    }
    // Copied only now, so sounds disposed of in the loop above are destroyed in this same update.
    std::vector<SoundHandle::Instance*> disposed = m_DisposedSounds;
    m_DisposedProcessed = static_cast<int>(disposed.size());
    for (SoundHandle::Instance* instance : disposed)
    {
        if (instance->m_LoadState == SoundHandle::kLoaded || instance->m_LoadState == SoundHandle::kFailed)
            Destroy(instance);
        else
        {
            // Polled only; even if the sound becomes ready here, it is destroyed by the next
            // update and not by this one.
            instance->UpdateLoadState();
            ++m_DisposedStillLoading;
        }
    }
}

// Blocks the calling thread until no disposed sound is left. It runs whole updates, so other
// sounds may finish loading and start their channels meanwhile.
void SoundManager::FlushDisposedSounds()
{
    // A disposed sound the kit still opens in the background cannot be
    // released under it: the updates destroy each one once the kit is done
    // with it, so this waits for that, polling.
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
    for (bool first = true; !m_DisposedSounds.empty(); first = false)
    {
        // No sleep before the first round: sounds that have finished opening go without any delay.
        if (!first)
            Thread::Sleep(0.01);
        Update();
        if (system != nullptr)
            FMOD_CHECK(system->update());
    }
}

// Disposes of each sound made for the clip or opened from the same stored data, then waits until
// they are really released.
void SoundManager::UnloadClip(SampleClip* clip)
{
    if (clip == nullptr)
        return;
    for (std::vector<SoundHandle::Instance*>* list : {&m_LoadingSounds, &m_Sounds})
    {
        // Dispose changes the list, so a copy is walked; disposed instances stay in memory until
        // the flush below.
        std::vector<SoundHandle::Instance*> instances = *list;
        // A clip without a source is matched by parent only, as there is no stored resource to
        // compare.
        for (SoundHandle::Instance* instance : instances)
            if (instance->m_ParentClip == clip || (!clip->GetResource().m_Source.empty() && instance->m_Resource == clip->GetResource()))
                instance->Dispose();
    }
    FlushDisposedSounds();
    // The clip has no changed data left to restore when play mode ends.
    m_ModifiedClips.erase(std::remove(m_ModifiedClips.begin(), m_ModifiedClips.end(), clip), m_ModifiedClips.end());
}

void SoundManager::GetProfilerData(AudioStats& stats) const
{
    stats.soundHandleCount = s_HandleCount.load(std::memory_order_relaxed);
    stats.soundHandleInstanceCount = s_InstanceCount.load(std::memory_order_relaxed);
    stats.loadingInstancesProcessed = m_LoadingProcessed;
    stats.loadedInstances = static_cast<int32_t>(m_Sounds.size());
    stats.disposedInstancesProcessed = m_DisposedProcessed;
    stats.disposedInstancesLoading = m_DisposedStillLoading;
    // A record lives while its object or a reference to it does; the
    // channels' are counted apart from the rest.
    const int channels = SoundChannelInstance::s_SharedRecordCount.load(std::memory_order_relaxed);
    // The global count covers every weak record, so the channels' share is taken off: 10 in total
    // with 4 for channels leaves 6. The counters are read one after another, so the figures are a
    // snapshot for display, not an exact balance.
    const int sounds = WeakPtrSharedData::s_GlobalCountBase.load(std::memory_order_relaxed) - channels;
    stats.channelWeakPointers = s_ChannelCount.load(std::memory_order_relaxed);
    stats.soundWeakPointers = s_HandleCount.load(std::memory_order_relaxed);
    stats.channelSharedRecords = channels;
    stats.soundSharedRecords = sounds;
    stats.weakPointerSharedRecords = channels + sounds;
}

// Null is ignored and a clip is listed at most once, so repeated changes lead to a single restore.
void SoundManager::RegisterModifiedClip(SampleClip* clip)
{
    if (clip != nullptr && std::find(m_ModifiedClips.begin(), m_ModifiedClips.end(), clip) == m_ModifiedClips.end())
        m_ModifiedClips.push_back(clip);
}

// Pushes the parent clip of the sound being created as the allocation root.
FMOD_RESULT SoundManager::OnCreateSoundPushAllocation(void* userData)
{
    const SoundUserDataGeneric* data = static_cast<const SoundUserDataGeneric*>(userData);
    // Refuses null data, data tagged for something other than a sound instance, and data without
    // an object.
    if (data == nullptr || data->tag != SoundHandleInstanceUserDataTag() || data->object == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    return FMOD_OK;
}

FMOD_RESULT SoundManager::OnCreateSoundPopAllocation()
{
    return FMOD_OK;
}
