/*
 * Frees, searches and checks the compiled mixer data, a set of arrays that refer to each other by
 * index and are held in blocks of one allocator. Names are found in two ways: group and plugin
 * names are read from packed text buffers, while snapshots and exposed parameters are matched by
 * hash alone. ValidateAudioMixerConstant has to accept a constant that was read before the rest is
 * used on it, since the lookups trust its counts and the zero at the end of its text buffers.
 * Destruction is the exception and copes with a constant whose arrays are partly absent.
 */
#include "Runtime/Audio/AudioMixerConstant.h"
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"

namespace audio
{
namespace mixer
{
    // The result belongs to the caller and goes back through DestroyAudioMixerConstant with the
    // same allocator. Callers have to expect null when memory is short.
    AudioMixerConstant* CreateAudioMixerConstant(anivora::memory::Allocator& allocator)
    {
        return allocator.Construct<AudioMixerConstant>(4);
    }

    // Accepts constants that failed validation or were read incompletely, which is how a refused
    // read is cleaned up.
    void DestroyAudioMixerConstant(AudioMixerConstant* constant, anivora::memory::Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        allocator.Deallocate(constant->groups);
        // The pointers to the parameter arrays are stored inside the effects block, so they are
        // freed before that block. The null test covers a count that was read although its block
        // could not be placed.
        for (uint32_t i = 0; constant->effects.Get() != nullptr && i < constant->effectCount; i++)
            allocator.Deallocate(constant->effects[i].parameterIndices);
        allocator.Deallocate(constant->effects);
        allocator.Deallocate(constant->effectGUIDs);
        allocator.Deallocate(constant->groupGUIDs);
        // Same order as for effects: the three arrays of a snapshot first, then the block that
        // holds their pointers.
        for (uint32_t i = 0; constant->snapshots.Get() != nullptr && i < constant->snapshotCount; i++)
        {
            SnapshotConstant& snapshot = constant->snapshots[i];
            allocator.Deallocate(snapshot.values);
            allocator.Deallocate(snapshot.transitionTypes);
            allocator.Deallocate(snapshot.transitionIndices);
        }
        allocator.Deallocate(constant->snapshots);
        allocator.Deallocate(constant->groupNameBuffer);
        allocator.Deallocate(constant->snapshotNameBuffer);
        allocator.Deallocate(constant->pluginEffectNameBuffer);
        allocator.Deallocate(constant->exposedParameterNames);
        allocator.Deallocate(constant->exposedParameterIndices);
        allocator.Deallocate(constant->snapshotGUIDs);
        // The object was constructed in allocator memory, so its destructor is called by hand
        // before the memory is returned. The members must not be read after this.
        constant->~AudioMixerConstant();
        allocator.Deallocate(constant);
    }

    // One snapshot is enough to know the number, because validation refuses constants whose
    // snapshots differ in value count.
    uint32_t GetParameterCount(const AudioMixerConstant& constant)
    {
        return constant.snapshotCount == 0 || constant.snapshots.IsNull() ? 0 : constant.snapshots[0].valueCount;
    }

    bool IsSideChainTarget(const EffectConstant& effect)
    {
        return effect.type == kEffectTypeReceive || effect.type == kEffectTypeDuckVolume;
    }

    // Finds the name at a position in a buffer of zero-terminated strings by skipping that many
    // zeros. In the 13 bytes of "Master" and "Music", each with its zero, index 1 stops at byte 6,
    // steps to 7 and returns "Music". Index 2 arrives at 13, the end, and returns an empty string,
    // as any index past the last name does.
    const char* GetNameFromBuffer(const char* buffer, uint32_t byteCount, uint32_t index)
    {
        if (buffer == nullptr)
            return "";
        uint32_t at = 0;
        for (uint32_t i = 0; i < index && at < byteCount; i++)
        {
            while (at < byteCount && buffer[at] != '\0')
                at++;
            at++;
        }
        // Validation made the buffer end in a zero, so the text found stops in it.
        if (at >= byteCount)
            return "";
        return buffer + at;
    }

    const char* GetGroupName(const AudioMixerConstant& constant, uint32_t groupIndex)
    {
        return GetNameFromBuffer(constant.groupNameBuffer.Get(), constant.groupNameBufferCount, groupIndex);
    }

    // Plugin types are numbered upward from kEffectTypeFirstPlugin, so that type is name 0 in the
    // buffer and the next one is name 1. Lower types have no plugin name and give an empty string.
    const char* GetPluginEffectName(const AudioMixerConstant& constant, int32_t type)
    {
        if (type < kEffectTypeFirstPlugin)
            return "";
        return GetNameFromBuffer(constant.pluginEffectNameBuffer.Get(), constant.pluginEffectNameBufferCount,
                                 static_cast<uint32_t>(type - kEffectTypeFirstPlugin));
    }

    // Null equals nothing, not even another null.
    bool NamesEqual(const char* a, const char* b)
    {
        return a != nullptr && b != nullptr && strcmp(a, b) == 0;
    }

    // Hashes the characters without the final zero; null hashes like an empty name. Hashes stored
    // in a constant must be made the same way, or the two index lookups below find nothing.
    uint32_t HashMixerName(const char* name)
    {
        return CRCDone(CRCFeed(CRCBegin(), name, name == nullptr ? 0 : strlen(name)));
    }

    // Entry i of the GUID array belongs to group i, so the position found is the group index.
    // Taking the smaller count keeps both arrays in range even when their counts differ.
    int FindGroupIndex(const AudioMixerConstant& constant, const KorviGUID& guid)
    {
        const uint32_t count = constant.groupGUIDCount < constant.groupCount ? constant.groupGUIDCount : constant.groupCount;
        for (uint32_t i = 0; i < count; i++)
            if (constant.groupGUIDs[i] == guid)
                return static_cast<int>(i);
        return -1;
    }

    namespace
    {
        // Builds paths such as "/Master/Music" from the root down and tests each for the pattern.
        // The test covers the whole path, so "Music" also finds "/Master/Music/Drums", and it is
        // case-sensitive. A group is listed before its descendants, and siblings follow in index
        // order.
        void CollectMatchingGroups(const AudioMixerConstant& constant, int32_t parent, const std::string& parentPath, const char* pattern,
                                   uint32_t depth, std::vector<KorviGUID>& guids)
        {
            // A tree is at most groupCount deep; deeper means a cycle the
            // constant was not checked for.
            if (depth > constant.groupCount)
                return;
            for (uint32_t i = 0; i < constant.groupCount; i++)
            {
                if (constant.groups[i].parentConstantIndex != parent)
                    continue;
                const std::string path = parentPath + "/" + GetGroupName(constant, i);
                if (path.find(pattern) != std::string::npos && i < constant.groupGUIDCount)
                    guids.push_back(constant.groupGUIDs[i]);
                // The descent continues whether or not this group matched, since a longer path
                // below it may contain the pattern.
                CollectMatchingGroups(constant, static_cast<int32_t>(i), path, pattern, depth + 1, guids);
            }
        }
    }

    // Starts from parent -1, which only the root has in a validated constant. A null pattern acts
    // as an empty one, which is found in every path and so returns all groups.
    void GetGroupGUIDsContainingSubString(const AudioMixerConstant& constant, const char* pattern, std::vector<KorviGUID>& guids)
    {
        guids.clear();
        CollectMatchingGroups(constant, -1, std::string(), pattern == nullptr ? "" : pattern, 0, guids);
    }

    // Compares hashes, not text. The first match wins, and -1 means the name is not exposed.
    int GetExposedPropertyIndex(const AudioMixerConstant& constant, const char* name)
    {
        const uint32_t hash = HashMixerName(name);
        for (uint32_t i = 0; i < constant.exposedParameterCount; i++)
            if (constant.exposedParameterNames[i] == hash)
                return static_cast<int>(i);
        return -1;
    }

    // Same search over the snapshots' name hashes. Here -1 is passed on, and AudioMixer decides
    // whether to fall back to the first snapshot or give up.
    int GetSnapshotIndex(const AudioMixerConstant& constant, const char* name)
    {
        const uint32_t hash = HashMixerName(name);
        for (uint32_t i = 0; i < constant.snapshotCount; i++)
            if (constant.snapshots[i].nameHash == hash)
                return static_cast<int>(i);
        return -1;
    }

    namespace
    {
        bool EndsInZero(const OffsetPtr<char>& buffer, uint32_t count)
        {
            return count == 0 || buffer.Get()[count - 1] == '\0';
        }

        // Appends the missing final zero, copying the buffer into a block one longer.
        bool TerminateBuffer(OffsetPtr<char>& buffer, uint32_t& count, anivora::memory::Allocator& allocator)
        {
            // An empty buffer needs no zero, because GetNameFromBuffer returns before reading when
            // the byte count is 0.
            if (count == 0 || EndsInZero(buffer, count))
                return true;
            // One more byte would wrap the 32-bit count to 0 and allocate far too little for the
            // copy.
            if (count == UINT32_MAX)
                return false;
            char* longer = static_cast<char*>(allocator.Allocate(count + 1, 1));
            if (longer == nullptr)
                return false;
            memcpy(longer, buffer.Get(), count);
            longer[count] = '\0';
            // The old block can go only now that its bytes are copied. Three bytes "Abc" without a
            // zero become a block of four, and the count follows below once the pointer is set.
            allocator.Deallocate(buffer);
            // The pointer can refuse the new block. The old one is already freed by then, so the
            // count is set to 0 to keep readers from following it.
            if (!buffer.Set(longer))
            {
                allocator.Deallocate(longer);
                count = 0;
                return false;
            }
            count++;
            return true;
        }

        // For links that may be absent: kNoIndex passes as "none", while other values must lie
        // below the count.
        bool IndexOrNone(uint32_t index, uint32_t count) { return index == kNoIndex || index < count; }

        // The refusal texts spell the bounds out as literals, so changing a constant stops the
        // build until the texts are changed too.
        static_assert(kMaxMixerGroups == 256 && kMaxMixerEffects == 1024, "the refusals below name the bounds");

        // The broken rule, or null when the constant can be used.
        const char* FindBrokenRule(const AudioMixerConstant& c)
        {
            // Paired arrays are compared by count first, so that later loops and lookups can use
            // one count for both.
            if (c.groupGUIDCount != c.groupCount)
                return "group and group GUID counts differ";
            if (c.effectGUIDCount != c.effectCount)
                return "effect and effect GUID counts differ";
            if (c.snapshotGUIDCount != c.snapshotCount)
                return "snapshot and snapshot GUID counts differ";
            if (c.exposedParameterIndexCount != c.exposedParameterCount)
                return "exposed parameter name and index counts differ";
            // Must precede the read of snapshot 0 below, which sets the parameter count for the
            // remaining checks.
            if (c.snapshotCount == 0)
                return "no snapshots";
            if (c.groupCount == 0)
                return "no groups";
            if (c.groupCount > kMaxMixerGroups)
                return "more groups than a mixer may have (256)";
            if (c.effectCount > kMaxMixerEffects)
                return "more effects than a mixer may have (1024)";
            const uint32_t parameters = c.snapshots[0].valueCount;
            for (uint32_t i = 0; i < c.snapshotCount; i++)
            {
                const SnapshotConstant& s = c.snapshots[i];
                // With equal value counts, an index checked once against parameters is valid in
                // every snapshot, so a blend can read the same index from each of them.
                if (s.valueCount != parameters)
                    return "a snapshot's value count differs from the first snapshot's";
                if (s.transitionTypeCount != s.transitionIndexCount)
                    return "transition type and index counts differ";
                for (uint32_t k = 0; k < s.transitionIndexCount; k++)
                    if (s.transitionIndices[k] >= parameters)
                        return "a transition index is out of range";
            }
            for (uint32_t i = 0; i < c.groupCount; i++)
            {
                const GroupConstant& g = c.groups[i];
                if (g.volumeIndex >= parameters || g.pitchIndex >= parameters)
                    return "a group parameter index is out of range";
                // Group 0 must have parent -1 and no other group may have it. A group 3 with
                // parent -1 would be a second root and is refused.
                if ((i == 0) != (g.parentConstantIndex == -1))
                    return "the groups are not a tree rooted at the first group";
                // The cast to unsigned lets one comparison catch negative values as well: -5
                // becomes 4294967291, far above any group count.
                if (i > 0 && static_cast<uint32_t>(g.parentConstantIndex) >= c.groupCount)
                    return "a parent index is out of range";
            }
            // Every parent is a group now: following them must reach the
            // root. Each group is walked up once: a walk stops at a group
            // already known to reach the root (the root itself first), and
            // meeting a group of its own walk again is a cycle.
            enum : uint8_t { kUnseen, kOnThisWalk, kReachesRoot };
            std::vector<uint8_t> state(c.groupCount, kUnseen);
            state[0] = kReachesRoot;
            for (uint32_t i = 1; i < c.groupCount; i++)
            {
                // Climbs from group i, marking what it passes. With parents 1 to 2 and 2 to 0, the
                // walk from 1 marks 1 and 2 and stops at the root. If 2 had parent 1 instead, it
                // would come back to 1, still marked as on this walk, which is the cycle.
                uint32_t at = i;
                while (state[at] == kUnseen)
                {
                    state[at] = kOnThisWalk;
                    at = static_cast<uint32_t>(c.groups[at].parentConstantIndex);
                }
                if (state[at] == kOnThisWalk)
                    return "the group parents form a cycle";
                // Climbs the same path again and marks its groups as reaching the root, so later
                // walks stop there and the total work grows with the number of groups rather than
                // with its square.
                for (at = i; state[at] == kOnThisWalk; at = static_cast<uint32_t>(c.groups[at].parentConstantIndex))
                    state[at] = kReachesRoot;
            }
            for (uint32_t i = 0; i < c.effectCount; i++)
            {
                const EffectConstant& e = c.effects[i];
                if (e.type == 0)
                    return "an effect has type 0";
                if (e.groupConstantIndex >= c.groupCount)
                    return "an effect's group index is out of range";
                // Send target and previous effect may be absent, and so may the wet level below;
                // the group index above may not.
                if (!IndexOrNone(e.sendTargetEffectIndex, c.effectCount) || !IndexOrNone(e.prevEffectIndex, c.effectCount))
                    return "an effect index is out of range";
                if (!IndexOrNone(e.wetMixLevelIndex, parameters))
                    return "a wet level index is out of range";
                for (uint32_t k = 0; k < e.parameterCount; k++)
                    if (e.parameterIndices[k] >= parameters)
                        return "an effect parameter index is out of range";
            }
            for (uint32_t i = 0; i < c.exposedParameterIndexCount; i++)
                if (c.exposedParameterIndices[i] >= parameters)
                    return "an exposed parameter index is out of range";
            return nullptr;
        }
    }

    // Checks the rules first and repairs only a constant that passes, because completing a text
    // buffer copies it and relies on sound counts. The constant may thus be changed on success. On
    // failure it still belongs to the caller, who has to drop it, as AcceptReadConstant does.
    bool ValidateAudioMixerConstant(AudioMixerConstant& constant, anivora::memory::Allocator& allocator, const char* mixerName)
    {
        const char* broken = FindBrokenRule(constant);
        if (broken == nullptr
            && !(TerminateBuffer(constant.groupNameBuffer, constant.groupNameBufferCount, allocator)
                 && TerminateBuffer(constant.snapshotNameBuffer, constant.snapshotNameBufferCount, allocator)
                 && TerminateBuffer(constant.pluginEffectNameBuffer, constant.pluginEffectNameBufferCount, allocator)))
            broken = "a name buffer could not be completed";
        // Only the first broken rule is reported, since later checks depend on the earlier ones
        // having held.
        if (broken != nullptr)
        {
            ErrorStringMsg("AudioMixer %s: its stored mixer data is damaged (%s) and is not used.", mixerName == nullptr ? "" : mixerName,
                           broken);
            return false;
        }
        return true;
    }
}
}
