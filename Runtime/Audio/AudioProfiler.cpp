/*
 * Turns the kit's tree of channel groups into flat records and one block of zero-terminated names,
 * which the records refer to by offset. CaptureFrame resets both outputs, seeds the name table and
 * starts a depth-first walk at the master group. CaptureChannelGroup appends a group's record
 * before those of its channels and child groups, so a parent is always listed ahead of the records
 * that carry its ID. One context lives for one capture and hands the outputs, the listener
 * position and the ID numbering down the recursion.
 */
#include "Runtime/Audio/AudioProfiler.h"
#include <cmath>
#include <cstring>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/GameObject.h"

namespace
{
    const int kUnknownNameOffset = 1;
    // Written as both the minimum and maximum distance of a channel that does not count as 3D.
    const float kNotThreeDDistance = 1000000.0f;

    // Appends the name with its terminator and returns where it starts. Offsets stay valid when
    // the array grows and moves, which pointers would not. Equal names are not merged, so two
    // channels of one clip store its name twice.
    int AddName(dynamic_array<char>& names, const char* name)
    {
        const int offset = static_cast<int>(names.size());
        const size_t length = strlen(name);
        for (size_t i = 0; i < length; ++i)
            names.push_back(name[i]);
        names.push_back('\0');
        return offset;
    }

    // The tag fills the low four bits, so an ID is never 0 and cannot be confused with the root's
    // parent ID. The mask also clears the top bit, which keeps the ID from being negative.
    int ProfilerUniqueID(AudioProfiler::CaptureChannelGroupContext& context, const void* object, int tag)
    {
        if (sizeof(void*) == 4)
            return static_cast<int>((reinterpret_cast<uintptr_t>(object) & 0x7FFFFFF0u) | static_cast<uintptr_t>(tag));
        // The first time an object is met it takes the next number; later lookups in the same
        // capture find it again. The first group gets 1, giving (1 << 4) | 1 = 17; a channel
        // numbered 2 gets (2 << 4) | 2 = 34.
        auto found = context.ids.find(object);
        if (found == context.ids.end())
            found = context.ids.emplace(object, ++context.nextId).first;
        return ((found->second << 4) & 0x7FFFFFF0) | tag;
    }

    // Matches whole names, case included, so a group that merely starts with one of these is still
    // recorded.
    bool IsSkippedGroup(const char* name)
    {
        static const char* const kSkipped[] = {"ASrcDryGroup", "ASrcWetGroup", "FX_IgnoreVol", "FX_UseVol", "NoFX_IgnoreVol", "NoFX_UseVol"};
        for (const char* skipped : kSkipped)
            if (strcmp(name, skipped) == 0)
                return true;
        return false;
    }
}

// Without a manager or kit system there are no records, but the name table still gets its fixed
// start: 1 byte, then 8 for UNKNOWN with its terminator, and 3 of padding, 12 in all.
void AudioProfiler::CaptureFrame(AudioProfilerInfoArray& infos, dynamic_array<char>& names)
{
    infos.clear();
    names.clear();
    // This order fixes two offsets: the lone zero makes offset 0 the empty name, and UNKNOWN then
    // starts at offset 1, which kUnknownNameOffset relies on.
    names.push_back('\0');
    AddName(names, "UNKNOWN");
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
    if (system != nullptr)
    {
        CaptureChannelGroupContext context;
        context.infos = &infos;
        context.names = &names;
        // The result of the listener query is not checked, so the origin is set first as the
        // position to fall back on.
        context.listenerPosition = FMOD_VECTOR{0, 0, 0};
        context.nextId = 0;
        system->get3DListenerAttributes(0, &context.listenerPosition, nullptr, nullptr, nullptr);
        FMOD::ChannelGroup* master = nullptr;
        if (system->getMasterChannelGroup(&master) == FMOD_OK && master != nullptr)
            CaptureChannelGroup(master, context, 0);
    }
    while (names.size() % 4 != 0)
        names.push_back('\0');
}

// Returns how many channel records the subtree added; group records are not counted. If one of the
// group's own properties cannot be read, nothing below it is visited and the result is 0.
int AudioProfiler::CaptureChannelGroup(FMOD::ChannelGroup* group, CaptureChannelGroupContext& context, int parentID)
{
    char name[64] = {0};
    float volume = 0.0f, pitch = 0.0f;
    bool mute = false, paused = false;
    if (group->getName(name, sizeof(name)) != FMOD_OK || group->getVolume(&volume) != FMOD_OK || group->getPitch(&pitch) != FMOD_OK ||
        group->getMute(&mute) != FMOD_OK || group->getPaused(&paused) != FMOD_OK)
        return 0;
    // The comparison in IsSkippedGroup and the copy in AddName both run to a terminator, so one is
    // forced here; at most 63 characters of a group's name are kept.
    name[sizeof(name) - 1] = '\0';
    FMOD::ChannelGroup* parentGroup = nullptr;
    const bool isMaster = group->getParentGroup(&parentGroup) == FMOD_OK && parentGroup == nullptr;
    // For a left-out group this stays the parent's ID, which is how its channels and child groups
    // come to hang under the nearest recorded ancestor.
    int ownID = parentID;
    if (isMaster || !IsSkippedGroup(name))
    {
        AudioProfilerInfo info;
        // Groups have no asset, so they point at the empty name.
        info.assetNameOffset = 0;
        info.objectNameOffset = AddName(*context.names, isMaster ? "Audio Listener" : name);
        info.parentId = parentID;
        info.uniqueId = ProfilerUniqueID(context, group, 1);
        info.flags = AudioProfilerInfo::kIsGroup | (mute ? AudioProfilerInfo::kIsMuted : 0) | (paused ? AudioProfilerInfo::kIsPaused : 0);
        info.volume = volume;
        // For a group this field holds the pitch factor, while a channel stores its playback
        // frequency there.
        info.frequency = pitch;
        context.infos->push_back(info);
        ownID = info.uniqueId;
    }
    int count = 0;
    int channels = 0;
    if (group->getNumChannels(&channels) == FMOD_OK)
        for (int i = 0; i < channels; ++i)
        {
            // The record and the flags below start afresh for each channel, so nothing carries
            // over from the one before.
            AudioProfilerInfo info;
            FMOD::Channel* channel = nullptr;
            FMOD_MODE mode = 0;
            if (group->getChannel(i, &channel) != FMOD_OK || channel == nullptr || channel->getMode(&mode) != FMOD_OK)
                continue;
            float panLevel = 0.0f;
            // A channel opened as 3D but panned fully to 2D is reported as 2D. When a source owns
            // it, the source's blend must be above zero as well.
            bool threeD = (mode & FMOD_3D) != 0 && channel->get3DPanLevel(&panLevel) == FMOD_OK && panLevel > 0.0f;
            void* data = nullptr;
            if (channel->getUserData(&data) != FMOD_OK || data == nullptr)
                continue;
            const SoundUserDataGeneric* userData = static_cast<const SoundUserDataGeneric*>(data);
            AudioSource* source = nullptr;
            int flags = 0;
            info.assetNameOffset = kUnknownNameOffset;
            info.objectNameOffset = kUnknownNameOffset;
            // The tag tells what the object pointer refers to, so it has to be checked before the
            // cast. A channel with another tag is still recorded, with UNKNOWN as its object name.
            if (userData->tag == SoundChannelInstanceUserDataTag() && userData->object != nullptr)
            {
                SoundChannelInstance* instance = static_cast<SoundChannelInstance*>(userData->object);
                if (instance->IsOneShot())
                    flags |= AudioProfilerInfo::kIsOneShot;
                source = instance->GetOwner();
                if (source != nullptr)
                    threeD = threeD && source->GetSpatialBlendMix() > 0.0f;
            }
            if (threeD)
            {
                FMOD_VECTOR position;
                float minDistance = 0.0f, maxDistance = 0.0f;
                if (channel->get3DAttributes(&position, nullptr) != FMOD_OK ||
                    channel->get3DMinMaxDistance(&minDistance, &maxDistance) != FMOD_OK)
                    continue;
                const float dx = position.x - context.listenerPosition.x, dy = position.y - context.listenerPosition.y,
                            dz = position.z - context.listenerPosition.z;
                info.distanceToListener = std::sqrt(dx * dx + dy * dy + dz * dz);
                info.minDistance = minDistance;
                info.maxDistance = maxDistance;
                flags |= AudioProfilerInfo::kIs3D;
            }
            else
            {
                info.distanceToListener = -1.0f;
                info.minDistance = kNotThreeDDistance;
                info.maxDistance = kNotThreeDDistance;
            }
            bool playing = false, channelPaused = false, isVirtual = false, muted = false;
            unsigned int positionMs = 0;
            float audibility = 0.0f, frequency = 0.0f;
            // One failed query drops the whole channel. All such exits come before the first
            // AddName for the channel, so a dropped one leaves no stray name in the table.
            if (channel->getVolume(&info.volume) != FMOD_OK || channel->getAudibility(&audibility) != FMOD_OK ||
                channel->isPlaying(&playing) != FMOD_OK || channel->getPaused(&channelPaused) != FMOD_OK ||
                channel->isVirtual(&isVirtual) != FMOD_OK || channel->getMute(&muted) != FMOD_OK ||
                channel->getPosition(&positionMs, FMOD_TIMEUNIT_MS) != FMOD_OK || channel->getFrequency(&frequency) != FMOD_OK)
                continue;
            info.audibility = audibility;
            info.time = positionMs * 0.001f;
            info.frequency = frequency;
            FMOD::Sound* sound = nullptr;
            if (channel->getCurrentSound(&sound) != FMOD_OK)
                continue;
            if (sound != nullptr)
            {
                void* soundData = nullptr;
                if (sound->getUserData(&soundData) != FMOD_OK || soundData == nullptr)
                    continue;
                // Stricter than the check on the channel: a sound whose user data is not a sound
                // handle instance drops the channel. A channel with no current sound is kept, with
                // UNKNOWN as its asset name.
                const SoundUserDataGeneric* soundUser = static_cast<const SoundUserDataGeneric*>(soundData);
                if (soundUser->tag != SoundHandleInstanceUserDataTag() || soundUser->object == nullptr)
                    continue;
                unsigned int lengthMs = 0;
                if (sound->getLength(&lengthMs, FMOD_TIMEUNIT_MS) != FMOD_OK)
                    continue;
                info.duration = lengthMs * 0.001f;
                const SoundHandle::Instance* instance = static_cast<const SoundHandle::Instance*>(soundUser->object);
                // With no parent clip the duration is still recorded and the asset name stays
                // UNKNOWN.
                if (SampleClip* clip = instance->GetParentClip())
                {
                    info.assetInstanceId = clip->GetInstanceID();
                    info.playCount = clip->GetPlayCount();
                    info.assetNameOffset = AddName(*context.names, clip->GetName());
                }
            }
            if (source != nullptr)
                if (GameObject* gameObject = source->GetGameObjectPtr())
                {
                    info.objectInstanceId = gameObject->GetInstanceID();
                    info.objectNameOffset = AddName(*context.names, gameObject->GetName());
                }
            // These bits are added to the one-shot and 3D bits set above.
            flags |= channelPaused ? AudioProfilerInfo::kIsPaused : 0;
            flags |= muted ? AudioProfilerInfo::kIsMuted : 0;
            flags |= isVirtual ? AudioProfilerInfo::kIsVirtual : 0;
            flags |= (mode & FMOD_CREATESTREAM) ? AudioProfilerInfo::kIsStream : 0;
            flags |= (mode & FMOD_CREATECOMPRESSEDSAMPLE) ? AudioProfilerInfo::kIsCompressed : 0;
            flags |= (mode & (FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI)) ? AudioProfilerInfo::kIsLooped : 0;
            flags |= (mode & FMOD_OPENMEMORY) ? AudioProfilerInfo::kIsOpenMemory : 0;
            flags |= (mode & FMOD_OPENMEMORY_POINT) ? AudioProfilerInfo::kIsOpenMemoryPoint : 0;
            flags |= (mode & FMOD_OPENUSER) ? AudioProfilerInfo::kIsOpenUser : 0;
            flags |= (mode & FMOD_NONBLOCKING) ? AudioProfilerInfo::kIsNonBlocking : 0;
            info.flags = flags;
            info.parentId = ownID;
            info.uniqueId = ProfilerUniqueID(context, channel, 2);
            context.infos->push_back(info);
            ++count;
        }
    int groups = 0;
    if (group->getNumGroups(&groups) == FMOD_OK)
        for (int i = 0; i < groups; ++i)
        {
            FMOD::ChannelGroup* child = nullptr;
            // Passing ownID rather than parentID puts the child under this group when it was
            // recorded.
            if (group->getGroup(i, &child) == FMOD_OK && child != nullptr)
                count += CaptureChannelGroup(child, context, ownID);
        }
    return count;
}
