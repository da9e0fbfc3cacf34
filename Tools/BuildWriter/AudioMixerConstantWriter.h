#pragma once
// Compiled audio mixers for tests, fuzz seeds and the demo: a description
// close to the stored form (every array of its own, so that damaged data
// with disagreeing pairs can be made too), the constant built from it, and
// its streamed bytes in either byte order.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/Audio/AudioMixerConstant.h"
#include "Runtime/Utilities/dynamic_array.h"

struct MixerConstantDescription
{
    struct Group
    {
        int32_t parent = -1;
        uint32_t volumeIndex = 0;
        uint32_t pitchIndex = 0;
        bool mute = false;
        bool solo = false;
        bool bypassEffects = false;
    };
    struct Effect
    {
        int32_t type = -2;
        uint32_t group = 0;
        uint32_t sendTarget = audio::mixer::kNoIndex;
        uint32_t wetMixLevel = audio::mixer::kNoIndex;
        uint32_t prevEffect = audio::mixer::kNoIndex;
        bool bypass = false;
        std::vector<uint32_t> parameterIndices;
    };
    struct Snapshot
    {
        uint32_t nameHash = 0;
        std::vector<float> values;
        std::vector<uint32_t> transitionTypes;
        std::vector<uint32_t> transitionIndices;
    };
    std::vector<Group> groups;
    std::vector<KorviGUID> groupGUIDs;
    std::vector<Effect> effects;
    std::vector<KorviGUID> effectGUIDs;
    uint32_t numSideChainBuffers = 0;
    std::vector<Snapshot> snapshots;
    std::vector<KorviGUID> snapshotGUIDs;
    std::string groupNameBuffer;
    std::string snapshotNameBuffer;
    std::string pluginEffectNameBuffer;
    std::vector<uint32_t> exposedParameterNames;
    std::vector<uint32_t> exposedParameterIndices;

    // Appends a group named name (with its zero) and a GUID; its volume and
    // pitch are two new parameters of every snapshot (volume dB, pitch 1).
    // Returns the group's index.
    uint32_t AddGroup(const std::string& name, int32_t parent, const KorviGUID& guid, float volumeDb = 0.0f);
    // Appends a snapshot holding the values of the first one (or none).
    uint32_t AddSnapshot(const std::string& name, const KorviGUID& guid);
    // A new parameter with value in every snapshot; returns its index.
    uint32_t AddParameter(float value);
    void AddEffect(const Effect& effect, const KorviGUID& guid);
    void Expose(const std::string& name, uint32_t parameter);
};

// Groups "Master" (index 0, parameters 0 volume and 1 pitch) and "Music"
// (its child, parameters 2 and 3), the embedded fader of each, and the
// snapshot "Snapshot" with Music at musicVolumeDb, exposed as "MusicVolume".
MixerConstantDescription MakeMasterMusicMixerDescription(float musicVolumeDb);
// Children of the master added until the description has groupCount groups.
void AddManyGroups(MixerConstantDescription& description, uint32_t groupCount);

// The constant, allocated from allocator; null when memory is short.
audio::mixer::AudioMixerConstant* BuildAudioMixerConstant(const MixerConstantDescription& description,
                                                           anivora::memory::Allocator& allocator);

// The streamed bytes of the constant (native order, or swapped).
dynamic_array<uint8_t> WriteAudioMixerConstantStream(const audio::mixer::AudioMixerConstant& constant, bool swap);
dynamic_array<uint8_t> WriteAudioMixerConstantStream(const MixerConstantDescription& description, bool swap);

// Named damaged variants of the Master/Music mixer, one per rule a reader
// must refuse, each paired with the start of the error it should log.
std::vector<std::pair<std::string, MixerConstantDescription> > MakeHostileMixerConstantDescriptions();
