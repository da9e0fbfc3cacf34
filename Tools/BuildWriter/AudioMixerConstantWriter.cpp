/*
 * Turns a plain description of an audio mixer into an AudioMixerConstant, and that constant into
 * streamed bytes. The description's helpers append to arrays that pair by position, such as groups
 * with their GUIDs, and refer to groups and parameters by index, so a group or parameter has to be
 * added before its index can be used. BuildAudioMixerConstant copies the arrays as they stand,
 * without checking that pairs agree or indices are in range. That is what lets the deliberately
 * damaged descriptions made at the end be built and streamed like good ones.
 */
#include "Tools/BuildWriter/AudioMixerConstantWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

using namespace audio::mixer;

uint32_t MixerConstantDescription::AddParameter(float value)
{
    // Parameter values are kept per snapshot, so the first parameter needs a snapshot to hold it
    // even when none was added yet.
    if (snapshots.empty())
        snapshots.push_back(Snapshot());
    // Appending to every snapshot keeps their value arrays the same length, so one index means the
    // same parameter in each of them.
    for (Snapshot& snapshot : snapshots)
        snapshot.values.push_back(value);
    // The new value is last: when the push brings the array to 3 values, the index returned is 2.
    return static_cast<uint32_t>(snapshots[0].values.size() - 1);
}

uint32_t MixerConstantDescription::AddGroup(const std::string& name, int32_t parent, const KorviGUID& guid, float volumeDb)
{
    Group group;
    group.parent = parent;
    // Volume is added before pitch: on an empty description the first group gets parameters 0 and
    // 1, the second 2 and 3.
    group.volumeIndex = AddParameter(volumeDb);
    group.pitchIndex = AddParameter(1.0f);
    groups.push_back(group);
    groupGUIDs.push_back(guid);
    // Names lie back to back in group order, each closed by a zero: "Master" and "Music" take 7 +
    // 6 = 13 bytes.
    groupNameBuffer += name;
    groupNameBuffer.push_back('\0');
    return static_cast<uint32_t>(groups.size() - 1);
}

uint32_t MixerConstantDescription::AddSnapshot(const std::string& name, const KorviGUID& guid)
{
    Snapshot snapshot;
    // Starting from the first snapshot's values gives the new one the same value count. Its
    // transition lists start empty.
    if (!snapshots.empty())
        snapshot.values = snapshots[0].values;
    snapshot.nameHash = HashMixerName(name.c_str());
    // The first call names the snapshot that parameters created before it.
    if (snapshots.size() == 1 && snapshotGUIDs.empty())
        snapshots[0].nameHash = snapshot.nameHash;
    else
        snapshots.push_back(snapshot);
    // Must come after the test above, which knows the first call by the GUID list still being
    // empty.
    snapshotGUIDs.push_back(guid);
    snapshotNameBuffer += name;
    snapshotNameBuffer.push_back('\0');
    return static_cast<uint32_t>(snapshots.size() - 1);
}

void MixerConstantDescription::AddEffect(const Effect& effect, const KorviGUID& guid)
{
    effects.push_back(effect);
    effectGUIDs.push_back(guid);
}

void MixerConstantDescription::Expose(const std::string& name, uint32_t parameter)
{
    // The name is kept as its hash alone. Hash and parameter index belong together by position, so
    // both arrays grow in the same call.
    exposedParameterNames.push_back(HashMixerName(name.c_str()));
    exposedParameterIndices.push_back(parameter);
}

MixerConstantDescription MakeMasterMusicMixerDescription(float musicVolumeDb)
{
    MixerConstantDescription d;
    const uint32_t master = d.AddGroup("Master", -1, KorviGUID(0x11, 0x12, 0x13, 0x14));
    const uint32_t music = d.AddGroup("Music", static_cast<int32_t>(master), KorviGUID(0x21, 0x22, 0x23, 0x24), musicVolumeDb);
    // Called after the groups, so it names the snapshot their parameters created instead of adding
    // a second one.
    d.AddSnapshot("Snapshot", KorviGUID(0x31, 0x32, 0x33, 0x34));
    // One Effect serves for both faders: AddEffect stores a copy, so changing the group afterwards
    // leaves the first one as it was.
    MixerConstantDescription::Effect fader;
    fader.type = kEffectTypeEmbeddedFader;
    fader.group = master;
    d.AddEffect(fader, KorviGUID(0x41, 0x42, 0x43, 0x44));
    fader.group = music;
    d.AddEffect(fader, KorviGUID(0x51, 0x52, 0x53, 0x54));
    d.Expose("MusicVolume", d.groups[music].volumeIndex);
    return d;
}

namespace
{
    // Sizes the target array through the allocator, then converts the elements one by one. False
    // means the array did not reach the wanted size, in which case nothing is copied. An empty
    // source succeeds with a count of 0.
    template<class T, class Source>
    bool FillArray(OffsetPtr<T>& data, uint32_t& count, const Source* source, size_t sourceCount, anivora::memory::Allocator& allocator)
    {
        OffsetPtrArrayTransfer<T> array(data, count, &allocator);
        array.resize(sourceCount);
        if (array.size() != sourceCount)
            return false;
        for (size_t i = 0; i < sourceCount; i++)
            array.data()[i] = static_cast<T>(source[i]);
        return true;
    }
    // Accepts any container with data() and size(), so vectors and the name strings share the copy
    // loop above.
    template<class T, class Container>
    bool FillArray(OffsetPtr<T>& data, uint32_t& count, const Container& source, anivora::memory::Allocator& allocator)
    {
        return FillArray(data, count, source.data(), source.size(), allocator);
    }
}

AudioMixerConstant* BuildAudioMixerConstant(const MixerConstantDescription& d, anivora::memory::Allocator& allocator)
{
    AudioMixerConstant* c = CreateAudioMixerConstant(allocator);
    if (c == nullptr)
        return nullptr;
    // Stays false after the first failure: the loops stop, and the && chains skip the remaining
    // copies.
    bool ok = true;
    {
        OffsetPtrArrayTransfer<GroupConstant> groups(c->groups, c->groupCount, &allocator);
        groups.resize(d.groups.size());
        // A size that falls short after resize is how a failed allocation shows, so it is tested
        // before data() is indexed.
        ok = ok && groups.size() == d.groups.size();
        for (size_t i = 0; ok && i < d.groups.size(); i++)
        {
            GroupConstant& g = groups.data()[i];
            g.parentConstantIndex = d.groups[i].parent;
            g.volumeIndex = d.groups[i].volumeIndex;
            g.pitchIndex = d.groups[i].pitchIndex;
            g.mute = d.groups[i].mute;
            g.solo = d.groups[i].solo;
            g.bypassEffects = d.groups[i].bypassEffects;
        }
    }
    ok = ok && FillArray(c->groupGUIDs, c->groupGUIDCount, d.groupGUIDs, allocator);
    {
        OffsetPtrArrayTransfer<EffectConstant> effects(c->effects, c->effectCount, &allocator);
        effects.resize(d.effects.size());
        ok = ok && effects.size() == d.effects.size();
        for (size_t i = 0; ok && i < d.effects.size(); i++)
        {
            EffectConstant& e = effects.data()[i];
            const MixerConstantDescription::Effect& from = d.effects[i];
            e.type = from.type;
            e.groupConstantIndex = from.group;
            e.sendTargetEffectIndex = from.sendTarget;
            e.wetMixLevelIndex = from.wetMixLevel;
            e.prevEffectIndex = from.prevEffect;
            e.bypass = from.bypass;
            // Each effect owns a nested array, so this can fail halfway through the list. The loop
            // condition then ends the copying.
            ok = ok && FillArray(e.parameterIndices, e.parameterCount, from.parameterIndices, allocator);
        }
    }
    ok = ok && FillArray(c->effectGUIDs, c->effectGUIDCount, d.effectGUIDs, allocator);
    c->numSideChainBuffers = d.numSideChainBuffers;
    {
        OffsetPtrArrayTransfer<SnapshotConstant> snapshots(c->snapshots, c->snapshotCount, &allocator);
        snapshots.resize(d.snapshots.size());
        ok = ok && snapshots.size() == d.snapshots.size();
        for (size_t i = 0; ok && i < d.snapshots.size(); i++)
        {
            SnapshotConstant& s = snapshots.data()[i];
            s.nameHash = d.snapshots[i].nameHash;
            // The three arrays are copied with their own counts, so a snapshot whose transition
            // types and indices disagree is kept that way.
            ok = ok && FillArray(s.values, s.valueCount, d.snapshots[i].values, allocator)
                 && FillArray(s.transitionTypes, s.transitionTypeCount, d.snapshots[i].transitionTypes, allocator)
                 && FillArray(s.transitionIndices, s.transitionIndexCount, d.snapshots[i].transitionIndices, allocator);
        }
    }
    ok = ok && FillArray(c->snapshotGUIDs, c->snapshotGUIDCount, d.snapshotGUIDs, allocator)
         && FillArray(c->groupNameBuffer, c->groupNameBufferCount, d.groupNameBuffer, allocator)
         && FillArray(c->snapshotNameBuffer, c->snapshotNameBufferCount, d.snapshotNameBuffer, allocator)
         && FillArray(c->pluginEffectNameBuffer, c->pluginEffectNameBufferCount, d.pluginEffectNameBuffer, allocator)
         && FillArray(c->exposedParameterNames, c->exposedParameterCount, d.exposedParameterNames, allocator)
         && FillArray(c->exposedParameterIndices, c->exposedParameterIndexCount, d.exposedParameterIndices, allocator);
    // A constant that is only partly filled is never returned: it is destroyed with the allocator
    // that made it, and the caller gets null.
    if (!ok)
    {
        DestroyAudioMixerConstant(c, allocator);
        return nullptr;
    }
    return c;
}

namespace
{
    // The byte order is a template argument of the writer, so each order has its own
    // instantiation, chosen at run time by the caller below.
    template<bool kSwap>
    dynamic_array<uint8_t> WriteStream(const AudioMixerConstant& constant)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<kSwap> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        // The transfer call takes a non-const reference, hence the cast. It has to run between
        // InitWrite, which attaches the output, and CompleteWriting, which ends the cached write
        // before bytes is returned.
        writer.Transfer(const_cast<AudioMixerConstant&>(constant), "m_MixerConstant");
        cache.CompleteWriting();
        return bytes;
    }
}

dynamic_array<uint8_t> WriteAudioMixerConstantStream(const AudioMixerConstant& constant, bool swap)
{
    return swap ? WriteStream<true>(constant) : WriteStream<false>(constant);
}

dynamic_array<uint8_t> WriteAudioMixerConstantStream(const MixerConstantDescription& description, bool swap)
{
    anivora::memory::AnivoraAllocator labelled(kMemTempAlloc);
    AudioMixerConstant* constant = BuildAudioMixerConstant(description, labelled);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // When the constant could not be built, bytes stays empty, and that is how the caller sees the
    // failure.
    if (constant != nullptr)
        bytes = WriteAudioMixerConstantStream(*constant, swap);
    DestroyAudioMixerConstant(constant, labelled);
    return bytes;
}

void AddManyGroups(MixerConstantDescription& description, uint32_t groupCount)
{
    // Counts on from the groups already there, so a description with 2 groups and a groupCount of
    // 5 gets three more, and one that is already large enough is left alone. Parent 0 requires
    // that a first group exists. The index in the GUID keeps the added ones distinct.
    for (uint32_t i = uint32_t(description.groups.size()); i < groupCount; i++)
        description.AddGroup("Many", 0, KorviGUID(0x1000 + i, 0, 0, 0));
}

std::vector<std::pair<std::string, MixerConstantDescription> > MakeHostileMixerConstantDescriptions()
{
    std::vector<std::pair<std::string, MixerConstantDescription> > out;
    // Each change gets a fresh mixer, so damage does not add up between cases. The base has 2
    // groups, 2 effects, 1 snapshot and 4 parameters, which makes 2 the first bad group or effect
    // index and 4 the first bad parameter index. A rule text may occur more than once, which a
    // list of pairs allows.
    auto add = [&out](const char* rule, auto change) {
        MixerConstantDescription d = MakeMasterMusicMixerDescription(-6.0f);
        change(d);
        out.emplace_back(rule, d);
    };
    add("group and group GUID counts differ", [](MixerConstantDescription& d) { d.groupGUIDs.pop_back(); });
    add("effect and effect GUID counts differ", [](MixerConstantDescription& d) { d.effectGUIDs.push_back(KorviGUID(9, 9, 9, 9)); });
    add("snapshot and snapshot GUID counts differ", [](MixerConstantDescription& d) { d.snapshotGUIDs.clear(); });
    add("exposed parameter name and index counts differ", [](MixerConstantDescription& d) { d.exposedParameterIndices.clear(); });
    // Both arrays are emptied so that their counts still agree and the case does not fall under
    // the count rule instead.
    add("no snapshots", [](MixerConstantDescription& d) {
        d.snapshots.clear();
        d.snapshotGUIDs.clear();
    });
    // The effects go too, since each of them names a group that would no longer exist.
    add("no groups", [](MixerConstantDescription& d) {
        d.groups.clear();
        d.groupGUIDs.clear();
        d.effects.clear();
        d.effectGUIDs.clear();
    });
    add("a snapshot's value count differs", [](MixerConstantDescription& d) {
        // The added snapshot starts with the same 4 values as the first; dropping one leaves 3
        // against 4.
        d.AddSnapshot("Other", KorviGUID(0x61, 0, 0, 0));
        d.snapshots[1].values.pop_back();
    });
    add("transition type and index counts differ", [](MixerConstantDescription& d) { d.snapshots[0].transitionTypes.push_back(1); });
    add("a transition index is out of range", [](MixerConstantDescription& d) {
        // A type is pushed along with the index so that the two counts match and only the range is
        // wrong.
        d.snapshots[0].transitionTypes.push_back(1);
        d.snapshots[0].transitionIndices.push_back(4);
    });
    add("a group parameter index is out of range", [](MixerConstantDescription& d) { d.groups[1].volumeIndex = 4; });
    add("the groups are not a tree rooted at the first group", [](MixerConstantDescription& d) { d.groups[0].parent = 1; });
    add("a parent index is out of range", [](MixerConstantDescription& d) { d.groups[1].parent = 2; });
    // A group whose parent comes later in the array is checked before any
    // walk up the tree reaches that parent.
    add("the groups are not a tree rooted at the first group", [](MixerConstantDescription& d) {
        // The new group gets index 2 and has no parent, so it is a second root, and Music is then
        // hung below it.
        d.AddGroup("Orphan", -1, KorviGUID(0x72, 0, 0, 0));
        d.groups[1].parent = 2;
    });
    add("the group parents form a cycle", [](MixerConstantDescription& d) {
        // The new group has index 2 and parent 1. With Music's parent set to 2, the walk goes 1,
        // 2, 1 and never reaches group 0.
        d.AddGroup("Loop", 1, KorviGUID(0x71, 0, 0, 0));
        d.groups[1].parent = 2;
    });
    // A cycle far from the root, at the end of a long chain of groups.
    add("the group parents form a cycle", [](MixerConstantDescription& d) {
        // Groups 2 to 199 each hang from the one before. Pointing 150 at 199 closes a ring of the
        // 50 groups from 150 to 199, while groups below 150 still lead to the root.
        for (uint32_t i = 2; i < 200; i++)
            d.AddGroup("Chain", int32_t(i - 1), KorviGUID(0x100 + i, 0, 0, 0));
        d.groups[150].parent = 199;
    });
    // One group over the limit is enough; all added groups are valid children of the master, so
    // the count is the only thing wrong.
    add("more groups than a mixer may have", [](MixerConstantDescription& d) { AddManyGroups(d, audio::mixer::kMaxMixerGroups + 1); });
    add("an effect has type 0", [](MixerConstantDescription& d) { d.effects[1].type = 0; });
    add("an effect's group index is out of range", [](MixerConstantDescription& d) { d.effects[1].group = 2; });
    add("an effect index is out of range", [](MixerConstantDescription& d) { d.effects[1].sendTarget = 2; });
    add("a wet level index is out of range", [](MixerConstantDescription& d) { d.effects[1].wetMixLevel = 4; });
    add("an effect parameter index is out of range", [](MixerConstantDescription& d) { d.effects[1].parameterIndices.push_back(4); });
    add("an exposed parameter index is out of range", [](MixerConstantDescription& d) { d.exposedParameterIndices[0] = 4; });
    return out;
}
