// The compiled mixer constant: its stream compared with bytes assembled here
// in both byte orders, read back through the streamed and the type-tree
// readers, the initial values of new elements, the lookups (paths, name
// hashes), and one damaged constant per validation rule, each refused with
// its message. Also the allocator helpers and the offset pointer's refusal of a
// block out of its reach.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Audio/AudioMixerConstant.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/AudioMixerConstantWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using namespace audio::mixer;

namespace
{
    // Bytes in the stored order, assembled by hand as the stream is laid out.
    struct Bytes
    {
        // True puts the most significant byte of each word first, false the least significant.
        bool swap;
        std::vector<uint8_t> data;
        // The shift picks which byte goes out in step i. 0x11223344 becomes 11 22 33 44 with swap
        // and 44 33 22 11 without, whatever the byte order of the machine running the test.
        void U32(uint32_t v)
        {
            for (int i = 0; i < 4; i++)
                data.push_back(static_cast<uint8_t>(v >> (swap ? 24 - 8 * i : 8 * i)));
        }
        // Goes through the bit pattern, so that a float is ordered like any other word: -6.0f is
        // 0xC0C00000 and starts with C0 when swapped, with 00 when not.
        void F32(float f)
        {
            uint32_t v;
            memcpy(&v, &f, 4);
            U32(v);
        }
        void Bool(bool b) { data.push_back(b ? 1 : 0); }
        // Pads to a multiple of 4 counted from the start of the stream, not of the record. Three
        // bools after whole words therefore get one zero byte, and an already aligned stream gets
        // none.
        void Align()
        {
            while (data.size() % 4 != 0)
                data.push_back(0);
        }
        // Four consecutive words, so Guid(0x21) is the KorviGUID(0x21, 0x22, 0x23, 0x24) that the
        // lookups and ExpectMasterMusic compare with.
        void Guid(uint32_t a) { U32(a), U32(a + 1), U32(a + 2), U32(a + 3); }
        // The length is passed in because the name buffers hold zeros inside; strlen would stop
        // after the first name. The stored count leaves out the padding: 13 bytes of text are
        // counted as 13 and followed by 3 zeros.
        void Text(const char* text, size_t length)
        {
            U32(static_cast<uint32_t>(length));
            data.insert(data.end(), text, text + length);
            Align();
        }
    };

    // Spells out the stream of MakeMasterMusicMixerDescription(-6.0f) word by word, in the order
    // of AudioMixerConstant::Transfer. A field added, moved or realigned there has to be changed
    // here too.
    std::vector<uint8_t> ExpectedMasterMusicStream(bool swap)
    {
        Bytes b{swap, {}};
        b.U32(2);  // groups
        // The master has parent -1, stored as all ones, and takes parameters 0 and 1 for volume
        // and pitch; Music below it takes 2 and 3. Each record fills 16 bytes.
        b.U32(0xFFFFFFFFu), b.U32(0), b.U32(1), b.Bool(false), b.Bool(false), b.Bool(false), b.Align();
        b.U32(0), b.U32(2), b.U32(3), b.Bool(false), b.Bool(false), b.Bool(false), b.Align();
        // The GUID array repeats the count of the groups, because every array carries a count of
        // its own.
        b.U32(2), b.Guid(0x11), b.Guid(0x21);
        b.U32(2);  // effects: the two embedded faders
        for (uint32_t group = 0; group < 2; group++)
        {
            // Type -2, the owning group, then no send target, no wet mix level and no previous
            // effect. With the padded bypass flag and an empty parameter count this makes 28
            // bytes, the minimum size declared for the record.
            b.U32(static_cast<uint32_t>(-2)), b.U32(group), b.U32(0xFFFFFFFFu), b.U32(0xFFFFFFFFu), b.U32(0xFFFFFFFFu);
            b.Bool(false), b.Align(), b.U32(0);
        }
        b.U32(2), b.Guid(0x41), b.Guid(0x51);
        b.U32(0);  // side-chain buffers
        // The hash comes from the function under test, so this stream shows only where it is
        // stored; its value is checked separately against the standard CRC-32 check value.
        b.U32(1), b.U32(HashMixerName("Snapshot"));
        // One value for each parameter: master volume and pitch, then Music's volume (-6) and
        // pitch.
        b.U32(4), b.F32(0.0f), b.F32(1.0f), b.F32(-6.0f), b.F32(1.0f);
        // Transition types and transition indices are empty, and an empty array is nothing but its
        // count.
        b.U32(0), b.U32(0);
        b.U32(1), b.Guid(0x31);
        b.Text("Master\0Music\0", 13);
        b.Text("Snapshot\0", 9);
        b.Text("", 0);
        b.U32(1), b.U32(HashMixerName("MusicVolume"));
        // The exposed name leads to parameter 2, the volume of Music.
        b.U32(1), b.U32(2);
        return b.data;
    }

    // A mixer's allocator as the asset has it.
    struct ConstantFixture
    {
        anivora::memory::AnivoraAllocator arena{kMemAudio};
        AudioMixerConstant* constant = nullptr;
        // The body runs before the members are destroyed, so the arena still exists when the
        // arrays are given back to it. A fixture that never made a constant passes null, which
        // does nothing.
        ~ConstantFixture() { DestroyAudioMixerConstant(constant, arena); }

        template<bool kSwap>
        bool ReadStreamed(dynamic_array<uint8_t>& bytes)
        {
            constant = CreateAudioMixerConstant(arena);
            MemoryCacheReader cacher(bytes);
            StreamedBinaryRead<kSwap> reader;
            reader.SetAllocator(&arena);
            CachedReader& cache = reader.Init(0);
            cache.InitRead(cacher, 0, bytes.size());
            reader.Transfer(*constant, "m_MixerConstant");
            return cache.End() == bytes.size() && arena.GetRefusedTargets() == 0;
        }
        // The byte order is a template argument of the reader, so the runtime flag has to choose
        // between two instantiations.
        bool Read(dynamic_array<uint8_t>& bytes, bool swap) { return swap ? ReadStreamed<true>(bytes) : ReadStreamed<false>(bytes); }
        // Writes the value together with its type tree and reads it back by that tree. The result
        // covers only refused offset targets; whether the values arrived is for the caller to
        // compare.
        bool ReadSafely(const MixerConstantDescription& description, bool swap)
        {
            AudioMixerConstant* source = BuildAudioMixerConstant(description, arena);
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            TypeTree tree(kMemTempAlloc);
            WriteValueAndTree(*source, "AudioMixerConstant", 0, bytes, tree);
            // The source goes before the reading starts, so the constant that is read cannot lean
            // on its arrays.
            DestroyAudioMixerConstant(source, arena);
            // The bytes were written in native order. Swapping them in place by the tree must go
            // together with the kTransferSwapEndianness flag given to the reader below; one
            // without the other would garble every word.
            if (swap)
                SwapObjectBytesByTree(tree, bytes.data(), bytes.size(), true, nullptr, std::string(), 0);
            constant = CreateAudioMixerConstant(arena);
            MemoryCacheReader cacher(bytes);
            SafeBinaryRead reader;
            reader.SetAllocator(&arena);
            CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
            cache.InitRead(cacher, 0, bytes.size());
            reader.Transfer(*constant, "Base");
            cache.End();
            return arena.GetRefusedTargets() == 0;
        }
    };

    // Checks the sample mixer after either reader. The ASSERTs on the counts come before the
    // indexing they protect, and a failing one leaves only this function, so the calling test goes
    // on.
    void ExpectMasterMusic(const AudioMixerConstant& c)
    {
        ASSERT_EQ(2u, c.groupCount);
        EXPECT_EQ(-1, c.groups[0].parentConstantIndex);
        EXPECT_EQ(0, c.groups[1].parentConstantIndex);
        EXPECT_EQ(2u, c.groups[1].volumeIndex);
        EXPECT_EQ(3u, c.groups[1].pitchIndex);
        ASSERT_EQ(2u, c.groupGUIDCount);
        EXPECT_EQ(KorviGUID(0x21, 0x22, 0x23, 0x24), c.groupGUIDs[1]);
        ASSERT_EQ(2u, c.effectCount);
        EXPECT_EQ(kEffectTypeEmbeddedFader, c.effects[1].type);
        EXPECT_EQ(1u, c.effects[1].groupConstantIndex);
        EXPECT_EQ(kNoIndex, c.effects[1].wetMixLevelIndex);
        EXPECT_EQ(KorviGUID(0x51, 0x52, 0x53, 0x54), c.effectGUIDs[1]);
        ASSERT_EQ(1u, c.snapshotCount);
        ASSERT_EQ(4u, c.snapshots[0].valueCount);
        EXPECT_EQ(-6.0f, c.snapshots[0].values[2]);
        EXPECT_EQ(HashMixerName("Snapshot"), c.snapshots[0].nameHash);
        EXPECT_EQ(std::string("Music"), GetGroupName(c, 1));
        ASSERT_EQ(1u, c.exposedParameterIndexCount);
        EXPECT_EQ(2u, c.exposedParameterIndices[0]);
        // Empty arrays are stored as offset 0.
        EXPECT_EQ(0, c.pluginEffectNameBuffer.GetOffset());
        EXPECT_EQ(0, c.effects[0].parameterIndices.GetOffset());
        EXPECT_EQ(0, c.snapshots[0].transitionTypes.GetOffset());
        EXPECT_EQ(0, c.snapshots[0].transitionIndices.GetOffset());
    }

    class AudioMixerConstantStreamTest : public testing::TestWithParam<bool>
    {
    };
}

// The written bytes must equal the hand-made ones before they are used as input, so a writer and a
// reader that share the same mistake cannot hide it from each other.
TEST_P(AudioMixerConstantStreamTest, TheStreamIsTheStoredLayoutAndReadsBackThroughBothReaders)
{
    const bool swap = GetParam();
    const MixerConstantDescription description = MakeMasterMusicMixerDescription(-6.0f);
    dynamic_array<uint8_t> written = WriteAudioMixerConstantStream(description, swap);
    const std::vector<uint8_t> expected = ExpectedMasterMusicStream(swap);
    // Must stop the test on a difference, since memcmp below reads expected.size() bytes from both
    // buffers.
    ASSERT_EQ(expected.size(), written.size());
    EXPECT_EQ(0, memcmp(expected.data(), written.data(), expected.size()));

    ConstantFixture streamed;
    ASSERT_TRUE(streamed.Read(written, swap));
    ExpectMasterMusic(*streamed.constant);
    // Validation may append zeros to the name buffers, so it comes after the comparison, which
    // sees the constant just as it was read.
    EXPECT_TRUE(ValidateAudioMixerConstant(*streamed.constant, streamed.arena, "Mixer"));

    ConstantFixture safe;
    ASSERT_TRUE(safe.ReadSafely(description, swap));
    ExpectMasterMusic(*safe.constant);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, AudioMixerConstantStreamTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

TEST(AudioMixerConstant, TheTypeTreeNamesEveryArrayAsAVectorOfData)
{
    ConstantFixture fixture;
    AudioMixerConstant* source = BuildAudioMixerConstant(MakeMasterMusicMixerDescription(0.0f), fixture.arena);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(*source, "AudioMixerConstant", 0, bytes, tree);
    DestroyAudioMixerConstant(source, fixture.arena);
    std::vector<std::string> lines;
    // Visits the tree depth first, parents before children, and notes each node as "type name".
    // The step is chosen in the body: down to the first child if there is one, otherwise on to the
    // next sibling.
    for (TypeTreeIterator i = tree.Root(); !i.IsNull();)
    {
        lines.push_back(std::string(i.Type().c_str()) + " " + i.Name().c_str());
        if (!i.Children().IsNull())
            i = i.Children();
        else
        {
            // From a last sibling, climbs until an ancestor has a next one. Above the root the
            // iterator becomes null, which ends both this climb and the outer loop.
            while (!i.IsNull() && i.Next().IsNull())
                i = i.Father();
            if (!i.IsNull())
                i = i.Next();
        }
    }
    auto has = [&lines](const char* line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_EQ("AudioMixerConstant Base", lines.at(0));
    // Only the presence of these lines is checked, not their order or number. Array elements are
    // called "data" whatever their type, and the words of a GUID are numbered, so data[3] is its
    // last.
    for (const char* line : {"vector groups", "Array Array", "GroupConstant data", "int parentConstantIndex", "bool bypassEffects",
                             "vector groupGUIDs", "GUID data", "unsigned int data[3]", "EffectConstant data", "vector parameterIndices",
                             "unsigned int numSideChainBuffers", "SnapshotConstant data", "vector values", "float data",
                             "vector groupNameBuffer", "char data", "vector exposedParameterIndices"})
        EXPECT_TRUE(has(line)) << line;
}

TEST(AudioMixerConstant, NewElementsStartAsNoneOrZero)
{
    // The offsets live in the arena beside their targets, as in a constant.
    ConstantFixture fixture;
    fixture.constant = CreateAudioMixerConstant(fixture.arena);
    // References rather than copies, because the resizes below must change the count and offset
    // inside the constant itself.
    OffsetPtr<GroupConstant>& groups = fixture.constant->groups;
    uint32_t& groupCount = fixture.constant->groupCount;
    OffsetPtr<EffectConstant>& effects = fixture.constant->effects;
    uint32_t& effectCount = fixture.constant->effectCount;
    OffsetPtrArrayTransfer<GroupConstant> groupArray(groups, groupCount, &fixture.arena);
    OffsetPtrArrayTransfer<EffectConstant> effectArray(effects, effectCount, &fixture.arena);
    // Two elements, of which the second is examined, so that defaults given to the first one alone
    // would be noticed.
    groupArray.resize(2);
    effectArray.resize(2);
    ASSERT_EQ(2u, groupCount);
    ASSERT_EQ(2u, effectCount);
    EXPECT_EQ(-1, groups[1].parentConstantIndex);
    EXPECT_EQ(0u, groups[1].volumeIndex);
    EXPECT_FALSE(groups[1].mute || groups[1].solo || groups[1].bypassEffects);
    EXPECT_EQ(-1, effects[1].type);
    EXPECT_EQ(kNoIndex, effects[1].groupConstantIndex);
    EXPECT_EQ(kNoIndex, effects[1].sendTargetEffectIndex);
    EXPECT_EQ(kNoIndex, effects[1].wetMixLevelIndex);
    EXPECT_EQ(kNoIndex, effects[1].prevEffectIndex);
    EXPECT_FALSE(effects[1].bypass);
    EXPECT_TRUE(effects[1].parameterIndices.IsNull());
    // Shrinking to nothing must bring back the empty form, count 0 and offset 0, which the fixture
    // then destroys like any constant without arrays.
    groupArray.resize(0);
    effectArray.resize(0);
    EXPECT_EQ(0, groups.GetOffset());
    EXPECT_EQ(0u, effectCount);
}

TEST(AudioMixerConstant, GroupPathsStartAtTheMasterAndMatchCaseSensitively)
{
    ConstantFixture fixture;
    MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
    // Drums becomes group 2 under Music and Voice group 3 under the master, which gives the paths
    // /Master, /Master/Music, /Master/Music/Drums and /Master/Voice.
    d.AddGroup("Drums", 1, KorviGUID(0x81, 0, 0, 0));
    d.AddGroup("Voice", 0, KorviGUID(0x91, 0, 0, 0));
    fixture.constant = BuildAudioMixerConstant(d, fixture.arena);
    ASSERT_TRUE(ValidateAudioMixerConstant(*fixture.constant, fixture.arena, "Mixer"));
    struct Case
    {
        const char* pattern;
        std::vector<uint32_t> groups;  // first words of the GUIDs found, in order
    };
    const Case cases[] = {
        {"/Master/Music", {0x21, 0x81}},  // Music and its child
        {"/", {0x11, 0x21, 0x81, 0x91}},  // parents first, children in index order
        {"/Master/Music/Drums", {0x81}},
        {"music", {}},
        {"Voice", {0x91}},
    };
    // A pattern matches anywhere in the whole path, so a group is also found through its parent's
    // name: "/Master/Music" finds Drums as well, while "music" finds nothing because case counts.
    for (const Case& c : cases)
    {
        std::vector<KorviGUID> guids;
        GetGroupGUIDsContainingSubString(*fixture.constant, c.pattern, guids);
        std::vector<uint32_t> found;
        for (const KorviGUID& g : guids)
            found.push_back(g.data[0]);
        EXPECT_EQ(c.groups, found) << c.pattern;
    }
    EXPECT_EQ(1, FindGroupIndex(*fixture.constant, KorviGUID(0x21, 0x22, 0x23, 0x24)));
    // Sharing the first word is not enough; all four words have to agree.
    EXPECT_EQ(-1, FindGroupIndex(*fixture.constant, KorviGUID(0x21, 0, 0, 0)));
}

TEST(AudioMixerConstant, NamesAreFoundByTheirCRCAndTheFirstOfACollisionWins)
{
    EXPECT_EQ(0xCBF43926u, HashMixerName("123456789"));  // the standard check value
    ConstantFixture fixture;
    MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
    // Two different names with one hash cannot be told apart.
    d.exposedParameterNames.push_back(HashMixerName("MusicVolume"));
    // The second entry with this hash leads to parameter 0, the first to parameter 2. The lookup
    // returns the position in the exposed list, not the parameter, so the expected 0 below means
    // the first entry.
    d.exposedParameterIndices.push_back(0);
    // The two snapshots of one name get indices 1 and 2, after "Snapshot" at 0; the lookup has to
    // give 1.
    d.AddSnapshot("Quiet", KorviGUID(0xA1, 0, 0, 0));
    d.AddSnapshot("Quiet", KorviGUID(0xB1, 0, 0, 0));
    fixture.constant = BuildAudioMixerConstant(d, fixture.arena);
    ASSERT_TRUE(ValidateAudioMixerConstant(*fixture.constant, fixture.arena, "Mixer"));
    EXPECT_EQ(0, GetExposedPropertyIndex(*fixture.constant, "MusicVolume"));
    EXPECT_EQ(-1, GetExposedPropertyIndex(*fixture.constant, "musicvolume"));
    EXPECT_EQ(1, GetSnapshotIndex(*fixture.constant, "Quiet"));
    EXPECT_EQ(0, GetSnapshotIndex(*fixture.constant, "Snapshot"));
    EXPECT_EQ(-1, GetSnapshotIndex(*fixture.constant, "snapshot"));
}

TEST(AudioMixerConstant, PluginEffectsAreNamedByTheirNumberAndTypeZeroNamesNone)
{
    struct Definition
    {
        const char* name;
    };
    const Definition echo{"Echo Plus"}, other{"Other"};
    // Listed in the opposite order to the name buffer, so a lookup by position instead of by name
    // would return the wrong definition.
    const Definition* definitions[] = {&other, &echo};
    ConstantFixture fixture;
    MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
    // The explicit length keeps the inner zero: "Other" takes 6 bytes and "Echo Plus" 10, each
    // with its zero, 16 together.
    d.pluginEffectNameBuffer = std::string("Other\0Echo Plus\0", 16);
    fixture.constant = BuildAudioMixerConstant(d, fixture.arena);
    // 1001 - 1000 = 1 selects the second name of the buffer, "Echo Plus", which is then searched
    // for among the definitions.
    EXPECT_EQ(&echo, FindAudioEffectDefinition(*fixture.constant, 1001, definitions, 2));
    EXPECT_EQ(&other, FindAudioEffectDefinition(*fixture.constant, 1000, definitions, 2));
    // Name 2 is past the end of the buffer and reads as "", which equals neither definition's
    // name.
    EXPECT_EQ(nullptr, FindAudioEffectDefinition(*fixture.constant, 1002, definitions, 2));
    // Types below 1000 return null before any name is looked up; otherwise 0 would turn into a
    // name index of -1000.
    EXPECT_EQ(nullptr, FindAudioEffectDefinition(*fixture.constant, 0, definitions, 2));
    EXPECT_EQ(nullptr, FindAudioEffectDefinition(*fixture.constant, -2, definitions, 2));
}

TEST(AudioMixerConstant, EachDamagedConstantIsRefusedWithItsRule)
{
    // Each entry pairs the start of the expected message with the description that breaks that
    // rule.
    for (const auto& hostile : MakeHostileMixerConstantDescriptions())
    {
        for (bool swap : {false, true})
        {
            dynamic_array<uint8_t> bytes = WriteAudioMixerConstantStream(hostile.second, swap);
            ConstantFixture fixture;
            // The result is ignored on purpose: the verdict on the data has to come from the
            // validation. The log capture starts only afterwards, so messages from reading are not
            // part of it.
            fixture.Read(bytes, swap);
            SerializeLogCapture log;
            EXPECT_FALSE(ValidateAudioMixerConstant(*fixture.constant, fixture.arena, "Hostile")) << hostile.first;
            // Exactly one error is allowed, so validation must stop at the first broken rule. The
            // text ends without the closing bracket, which lets the entry hold just the beginning
            // of the rule.
            EXPECT_EQ(1u, log.Count("AudioMixer Hostile: its stored mixer data is damaged (" + hostile.first)) << log.Get();
        }
    }
}

// The bounds themselves are allowed: a mixer of 256 groups in one chain
// (its parents walked once each) with 1024 effects; one more effect is
// refused with the mixer's name (more groups: one of the damaged constants).
TEST(AudioMixerConstant, AMixerAtTheBoundsIsAcceptedAndOneEffectMoreIsRefused)
{
    MixerConstantDescription d = MakeMasterMusicMixerDescription(-6.0f);
    // The sample already has groups 0 and 1, so the chain goes on from 2, each group under the one
    // before it, down to group 255.
    for (uint32_t i = 2; i < kMaxMixerGroups; i++)
        d.AddGroup("Chain", int32_t(i - 1), KorviGUID(0x100 + i, 0, 0, 0));
    MixerConstantDescription::Effect fader;
    fader.group = kMaxMixerGroups - 1;
    while (d.effects.size() < kMaxMixerEffects)
        d.AddEffect(fader, KorviGUID(0x400 + uint32_t(d.effects.size()), 0, 0, 0));
    // The order of the rounds matters, because both use the same description: first 1024 effects,
    // then one added to make 1025.
    for (bool oneMore : {false, true})
    {
        SCOPED_TRACE(oneMore ? "one effect more" : "at the bounds");
        if (oneMore)
            d.AddEffect(fader, KorviGUID(0x400 + uint32_t(d.effects.size()), 0, 0, 0));
        dynamic_array<uint8_t> bytes = WriteAudioMixerConstantStream(d, false);
        ConstantFixture fixture;
        // Reading succeeds in both rounds; the limit on effects is enforced by the validation, not
        // by the reader.
        ASSERT_TRUE(fixture.Read(bytes, false));
        ASSERT_EQ(kMaxMixerGroups, fixture.constant->groupCount);
        SerializeLogCapture log;
        EXPECT_EQ(!oneMore, ValidateAudioMixerConstant(*fixture.constant, fixture.arena, "Largest"));
        EXPECT_EQ(oneMore ? 1u : 0u, log.Count("AudioMixer Largest: its stored mixer data is damaged (more effects than a mixer may have (1024))"))
            << log.Text();
    }
}

TEST(AudioMixerConstant, NameBuffersWithoutTheirZeroAreCompleted)
{
    ConstantFixture fixture;
    MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
    d.groupNameBuffer = "Master";  // Music's name and both zeros missing
    d.pluginEffectNameBuffer = "Plug";
    dynamic_array<uint8_t> bytes = WriteAudioMixerConstantStream(d, false);
    ASSERT_TRUE(fixture.Read(bytes, false));
    ASSERT_TRUE(ValidateAudioMixerConstant(*fixture.constant, fixture.arena, "Mixer"));
    // The 6 bytes of "Master" plus the appended zero. Only the end of the buffer is completed, no
    // names are invented, so group 1 reads as "".
    EXPECT_EQ(7u, fixture.constant->groupNameBufferCount);
    EXPECT_EQ(std::string("Master"), GetGroupName(*fixture.constant, 0));
    EXPECT_EQ(std::string(""), GetGroupName(*fixture.constant, 1));
    EXPECT_EQ(std::string("Plug"), GetPluginEffectName(*fixture.constant, 1000));
    std::vector<KorviGUID> guids;
    // The nameless group 1 has the path "/Master/" and matches; the master's own path "/Master"
    // lacks the last slash. Hence one result.
    GetGroupGUIDsContainingSubString(*fixture.constant, "/Master/", guids);
    EXPECT_EQ(1u, guids.size());
}

TEST(AudioMixerConstant, CountsBeyondTheBytesLeftReadAsEmptyAndAreRefused)
{
    dynamic_array<uint8_t> bytes = WriteAudioMixerConstantStream(MakeMasterMusicMixerDescription(0.0f), false);
    // Every count word of the stream, in turn, claims far more than is left.
    const uint32_t claims[] = {0x7FFFFFFFu, 0xFFFFFFFFu, 1u << 20};
    // The second position follows from the layout: 4 bytes of group count and two group records of
    // 16 bytes, 4 + 32 = 36.
    const size_t countPositions[] = {0, 36};  // "groups" and "groupGUIDs"
    for (size_t position : countPositions)
        for (uint32_t claim : claims)
        {
            dynamic_array<uint8_t> damaged = bytes;
            memcpy(damaged.data() + position, &claim, 4);
            ConstantFixture fixture;
            // Started before the read, so the log may hold the reader's messages too; the check
            // therefore searches for the validator's line instead of counting.
            SerializeLogCapture log;
            fixture.Read(damaged, false);
            EXPECT_FALSE(ValidateAudioMixerConstant(*fixture.constant, fixture.arena, "Cut"));
            EXPECT_NE(std::string::npos, log.Get().find("AudioMixer Cut:")) << log.Get();
        }
}

namespace
{
    // Hands out one block of its own and then, for the next request, an
    // address 3 GiB away that is never touched.
    struct FarAllocator : anivora::memory::Allocator
    {
        alignas(16) uint8_t block[64];
        int calls = 0;
        void* Allocate(size_t, size_t) override
        {
            // 3 << 30 is 0xC0000000, beyond the 0x7FFFFFFF that a signed 32-bit offset can reach.
            // The sum is made on integers because no such object exists, and the address must not
            // be read or written.
            return calls++ == 0 ? static_cast<void*>(block) : reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) + (uintptr_t(3) << 30));
        }
        // Nothing to give back: the block is a member and the far address was never allocated.
        void Deallocate(void*) override {}
    };
    struct Holder
    {
        uint32_t count = 0;
        OffsetPtr<uint32_t> values;
    };
}

TEST(AudioMixerConstant, ABlockOutOfTheOffsetsReachIsRefusedAndRecorded)
{
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "every address is within reach of a 32-bit offset";
    FarAllocator allocator;
    // Has to be the first request, so that the holder lands in the real block and the array's
    // request gets the far address.
    Holder* holder = new (allocator.Allocate(sizeof(Holder), alignof(Holder))) Holder();
    SerializeLogCapture log;
    OffsetPtrArrayTransfer<uint32_t> array(holder->values, holder->count, &allocator);
    array.resize(3);
    // A refusal leaves a consistent empty array, with no count that promises elements behind a
    // null offset, and is recorded in the counter that ConstantFixture consults after reading.
    EXPECT_EQ(0u, holder->count);
    EXPECT_TRUE(holder->values.IsNull());
    EXPECT_EQ(1u, allocator.GetRefusedTargets());
    EXPECT_EQ(1u, log.Count("Offset pointer target is too far away"));
}

namespace
{
    // Keeps the balance of blocks handed out and given back while a real arena does the work, so a
    // test can see both leaks and unexpected requests.
    struct CountingAllocator : anivora::memory::Allocator
    {
        anivora::memory::AnivoraAllocator inner{kMemTempAlloc};
        int live = 0;
        void* Allocate(size_t size, size_t alignment) override
        {
            live++;
            return inner.Allocate(size, alignment);
        }
        void Deallocate(void* pointer) override
        {
            live--;
            inner.Deallocate(pointer);
        }
    };
}

TEST(AnivoraAllocator, ConstructedArraysHoldCopiesAndCountsWithoutBytesAskForNothing)
{
    CountingAllocator parent;
    struct Case
    {
        size_t count;
        bool made;
    };
    // With 64-bit sizes, SIZE_MAX / 8 + 1 is 2^61 elements, whose 2^64 bytes would wrap to 0 and
    // look like a tiny request; SIZE_MAX elements would wrap to SIZE_MAX - 7.
    const Case cases[] = {
        {0, false},                                // nothing to make
        {SIZE_MAX / sizeof(uint64_t) + 1, false},  // the bytes would wrap
        {SIZE_MAX, false},
        {5, true},
    };
    for (const Case& c : cases)
    {
        const int before = parent.live;
        uint64_t* elements = parent.ConstructArray<uint64_t>(c.count, 0x1122334455667788ull);
        EXPECT_EQ(c.made, elements != nullptr) << c.count;
        EXPECT_EQ(before + (c.made ? 1 : 0), parent.live) << c.count;
        // Testing c.made first keeps the refused cases, with counts up to SIZE_MAX, from entering
        // the loop and reading through null.
        for (size_t i = 0; c.made && i < c.count; i++)
            EXPECT_EQ(0x1122334455667788ull, elements[i]) << i;
        // Giving back the block is enough, since uint64_t elements need no destruction; this also
        // returns the balance to 0 for the final check.
        if (elements != nullptr)
            parent.Deallocate(elements);
    }
    EXPECT_EQ(0, parent.live);
}
