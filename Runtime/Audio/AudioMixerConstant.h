#pragma once
// The compiled form of an audio mixer: flat arrays of groups, effects and
// snapshots that refer to each other by index, one numbered list of mixer
// parameters whose values each snapshot provides, and name tables.
//
// Memory: the constant and every array it holds are allocated from the
// owning mixer's allocator (an AnivoraAllocator, so that the 32-bit offsets always
// reach); DestroyAudioMixerConstant gives them back through the same one.
// An array is a count and an OffsetPtr; length 0 is offset 0. Arrays that
// the stored form pairs ("groups" and "groupGUIDs", ...) keep a count each
// here, so that data whose pairs disagree can be recognised and refused.
//
// Stored data is trusted only after ValidateAudioMixerConstant accepted it:
// every index the runtime follows is then inside its array, the parents
// form a tree rooted at group 0, every snapshot has the same number of
// values, and every name buffer ends in a zero. Lookups on a constant that
// was not validated stay inside the arrays but may give any answer.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/TransferMetaFlags.h"
#include "Runtime/Serialize/SerializeTraitsGUID.h"
#include "Runtime/Utilities/KorviGUID.h"

namespace audio
{
namespace mixer
{
    // "None" for the unsigned indices that may name nothing.
    const uint32_t kNoIndex = 0xFFFFFFFFu;

    // Effect types besides the kit's own (1 to 999) and plug-ins (1000 up).
    enum EffectType
    {
        kEffectTypeEmbeddedFader = -2,
        kEffectTypeSend = -3,
        kEffectTypeReceive = -4,
        kEffectTypeDuckVolume = -5,
        kEffectTypeFirstPlugin = 1000
    };

    struct GroupConstant
    {
        DECLARE_SERIALIZE(GroupConstant)
        int32_t parentConstantIndex = -1;
        uint32_t volumeIndex = 0;
        uint32_t pitchIndex = 0;
        bool mute = false;
        bool solo = false;
        bool bypassEffects = false;
    };

    struct EffectConstant
    {
        DECLARE_SERIALIZE(EffectConstant)
        int32_t type = -1;
        uint32_t groupConstantIndex = kNoIndex;
        uint32_t sendTargetEffectIndex = kNoIndex;
        uint32_t wetMixLevelIndex = kNoIndex;
        uint32_t prevEffectIndex = kNoIndex;
        bool bypass = false;
        uint32_t parameterCount = 0;
        OffsetPtr<uint32_t> parameterIndices;
    };

    struct SnapshotConstant
    {
        DECLARE_SERIALIZE(SnapshotConstant)
        uint32_t nameHash = 0;
        uint32_t valueCount = 0;
        OffsetPtr<float> values;
        uint32_t transitionTypeCount = 0;
        OffsetPtr<uint32_t> transitionTypes;
        uint32_t transitionIndexCount = 0;
        OffsetPtr<uint32_t> transitionIndices;
    };

    struct AudioMixerConstant
    {
        DECLARE_SERIALIZE(AudioMixerConstant)
        uint32_t groupCount = 0;
        OffsetPtr<GroupConstant> groups;
        uint32_t groupGUIDCount = 0;
        OffsetPtr<KorviGUID> groupGUIDs;
        uint32_t effectCount = 0;
        OffsetPtr<EffectConstant> effects;
        uint32_t effectGUIDCount = 0;
        OffsetPtr<KorviGUID> effectGUIDs;
        uint32_t numSideChainBuffers = 0;
        uint32_t snapshotCount = 0;
        OffsetPtr<SnapshotConstant> snapshots;
        uint32_t snapshotGUIDCount = 0;
        OffsetPtr<KorviGUID> snapshotGUIDs;
        uint32_t groupNameBufferCount = 0;
        OffsetPtr<char> groupNameBuffer;
        uint32_t snapshotNameBufferCount = 0;
        OffsetPtr<char> snapshotNameBuffer;
        uint32_t pluginEffectNameBufferCount = 0;
        OffsetPtr<char> pluginEffectNameBuffer;
        uint32_t exposedParameterCount = 0;
        OffsetPtr<uint32_t> exposedParameterNames;
        uint32_t exposedParameterIndexCount = 0;
        OffsetPtr<uint32_t> exposedParameterIndices;
    };

    // The most groups and effects a mixer may have: every group and effect
    // costs the mixer thread units and block buffers, so a stored constant
    // past these is refused rather than made (far above what a game's
    // mixer holds).
    const uint32_t kMaxMixerGroups = 256;
    const uint32_t kMaxMixerEffects = 1024;

    // A new constant with every count and offset 0, or null.
    AudioMixerConstant* CreateAudioMixerConstant(anivora::memory::Allocator& allocator);
    // Frees every array and the constant; null does nothing.
    void DestroyAudioMixerConstant(AudioMixerConstant* constant, anivora::memory::Allocator& allocator);

    // Checks a constant that was just read and completes its name buffers
    // (a missing final zero is appended, allocated from allocator). False,
    // with one error naming the mixer and the broken rule, when the runtime
    // could not use it safely.
    bool ValidateAudioMixerConstant(AudioMixerConstant& constant, anivora::memory::Allocator& allocator, const char* mixerName);

    // The number of mixer parameters: the value count of snapshot 0.
    uint32_t GetParameterCount(const AudioMixerConstant& constant);
    // Effects that own a side-chain slice (receives and duck units).
    bool IsSideChainTarget(const EffectConstant& effect);

    // The index-th zero-terminated string of a name buffer, "" past its end.
    const char* GetNameFromBuffer(const char* buffer, uint32_t byteCount, uint32_t index);
    const char* GetGroupName(const AudioMixerConstant& constant, uint32_t groupIndex);
    // The name of plug-in effect type - 1000, "" for other types.
    const char* GetPluginEffectName(const AudioMixerConstant& constant, int32_t type);

    // The standard CRC-32 of the name's bytes, as stored name hashes are.
    uint32_t HashMixerName(const char* name);

    // Index of the first group with this GUID, or -1.
    int FindGroupIndex(const AudioMixerConstant& constant, const KorviGUID& guid);
    // The GUIDs of the groups whose path ("/Master/Music") contains pattern,
    // parents before their children, children in index order.
    void GetGroupGUIDsContainingSubString(const AudioMixerConstant& constant, const char* pattern, std::vector<KorviGUID>& guids);
    // Index of the exposed parameter with the name's hash, or -1.
    int GetExposedPropertyIndex(const AudioMixerConstant& constant, const char* name);
    // Index of the first snapshot with the name's hash, or -1.
    int GetSnapshotIndex(const AudioMixerConstant& constant, const char* name);

    // Exact comparison of two texts; false when either is null.
    bool NamesEqual(const char* a, const char* b);

    // The native definition named as plug-in effect type, found among
    // definitions by exact name (each has a `name` member), or null. Type 0
    // and the engine's own types name no plug-in.
    template<class Definition>
    const Definition* FindAudioEffectDefinition(const AudioMixerConstant& constant, int32_t type, const Definition* const* definitions,
                                                size_t count)
    {
        if (type < kEffectTypeFirstPlugin)
            return nullptr;
        const char* name = GetPluginEffectName(constant, type);
        for (size_t i = 0; i < count; i++)
            if (definitions[i] != nullptr && NamesEqual(definitions[i]->name, name))
                return definitions[i];
        return nullptr;
    }

    template<class TransferFunction>
    void GroupConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(parentConstantIndex, "parentConstantIndex");
        transfer.Transfer(volumeIndex, "volumeIndex");
        transfer.Transfer(pitchIndex, "pitchIndex");
        transfer.Transfer(mute, "mute");
        transfer.Transfer(solo, "solo");
        transfer.Transfer(bypassEffects, "bypassEffects");
        transfer.Align();
    }

    template<class TransferFunction>
    void EffectConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(type, "type");
        transfer.Transfer(groupConstantIndex, "groupConstantIndex");
        transfer.Transfer(sendTargetEffectIndex, "sendTargetEffectIndex");
        transfer.Transfer(wetMixLevelIndex, "wetMixLevelIndex");
        transfer.Transfer(prevEffectIndex, "prevEffectIndex");
        transfer.Transfer(bypass, "bypass");
        transfer.Align();
        TransferOffsetPtr(parameterIndices, parameterCount, "parameterIndices", transfer);
    }

    template<class TransferFunction>
    void SnapshotConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(nameHash, "nameHash");
        TransferOffsetPtr(values, valueCount, "values", transfer);
        TransferOffsetPtr(transitionTypes, transitionTypeCount, "transitionTypes", transfer);
        TransferOffsetPtr(transitionIndices, transitionIndexCount, "transitionIndices", transfer);
    }

    template<class TransferFunction>
    void AudioMixerConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(groups, groupCount, "groups", transfer);
        TransferOffsetPtr(groupGUIDs, groupGUIDCount, "groupGUIDs", transfer);
        TransferOffsetPtr(effects, effectCount, "effects", transfer);
        TransferOffsetPtr(effectGUIDs, effectGUIDCount, "effectGUIDs", transfer);
        transfer.Transfer(numSideChainBuffers, "numSideChainBuffers");
        TransferOffsetPtr(snapshots, snapshotCount, "snapshots", transfer);
        TransferOffsetPtr(snapshotGUIDs, snapshotGUIDCount, "snapshotGUIDs", transfer);
        TransferOffsetPtr(groupNameBuffer, groupNameBufferCount, "groupNameBuffer", transfer);
        transfer.Align();
        TransferOffsetPtr(snapshotNameBuffer, snapshotNameBufferCount, "snapshotNameBuffer", transfer);
        transfer.Align();
        TransferOffsetPtr(pluginEffectNameBuffer, pluginEffectNameBufferCount, "pluginEffectNameBuffer", transfer);
        transfer.Align();
        TransferOffsetPtr(exposedParameterNames, exposedParameterCount, "exposedParameterNames", transfer);
        TransferOffsetPtr(exposedParameterIndices, exposedParameterIndexCount, "exposedParameterIndices", transfer);
    }
}
}

// The records' smallest stored sizes bound the element counts a damaged
// stream may claim by the bytes it has left.
template<>
struct SerializeTraits<audio::mixer::GroupConstant> : SerializeTraits<audio::mixer::GroupConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 16 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<audio::mixer::EffectConstant> : SerializeTraits<audio::mixer::EffectConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 28 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<audio::mixer::SnapshotConstant> : SerializeTraits<audio::mixer::SnapshotConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 16 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<audio::mixer::AudioMixerConstant> : SerializeTraits<audio::mixer::AudioMixerConstant, int>
{
    static bool MightContainPPtr() { return false; }
};
