// The avatar asset over the T-pose humanoid: queries on a new and a loaded
// avatar, parameters, taking a constant (also its own), the name helpers,
// the repair of a missing human index map, the stored form with a repeated
// name key, and constants whose indices do not hold up.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // Google Test builds a fresh fixture for each test, so a test may damage m_Human.avatar or an
    // avatar's copy of it without affecting the others. m_Human is the source constant that the
    // tests hand to SetAsset.
    class AvatarTest : public ObjectStoredFormTest
    {
    protected:
        // The default name matters: the round-trip test expects to read "Dancer" back.
        Avatar& NewAvatar(const char* name = "Dancer")
        {
            Avatar& avatar = Make<Avatar>();
            avatar.SetName(name);
            return avatar;
        }
        anivora::test::HumanAvatar m_Human;
    };
}

TEST_F(AvatarTest, ANewAvatarAnswersEmpty)
{
    Avatar& avatar = NewAvatar();
    EXPECT_FALSE(avatar.IsValid());
    EXPECT_FALSE(avatar.IsHuman());
    EXPECT_FALSE(avatar.HasRootMotion());
    EXPECT_EQ(1.0F, avatar.GetHumanScale());
    EXPECT_EQ(nullptr, avatar.GetAsset());
    avatar.SetParameter(0, 0.25F);  // no constant: nothing to change
    // With no constant there is nothing to check or repair, so the avatar must simply stay not
    // valid.
    avatar.CheckConsistency();
    EXPECT_FALSE(avatar.IsValid());
}

TEST_F(AvatarTest, SetAssetCopiesTheConstantAndKeepsItsOwnTable)
{
    Avatar& avatar = NewAvatar();
    TOSVector tos;
    ProccessString(tos, "Hips");
    avatar.SetAsset(m_Human.avatar, tos);
    ASSERT_TRUE(avatar.IsValid());
    EXPECT_TRUE(avatar.IsHuman());
    EXPECT_NE(m_Human.avatar, avatar.GetAsset()) << "a copy, not the caller's record";
    EXPECT_GT(avatar.GetAvatarSize(), 0u);
    EXPECT_EQ(1u, avatar.GetTOS().size());

    // Its own constant and table: the copy is made before the old block goes.
    avatar.SetAsset(avatar.GetAsset(), avatar.GetTOS());
    ASSERT_TRUE(avatar.IsHuman());
    EXPECT_EQ(m_Human.avatar->m_Human->m_Skeleton->m_Count, avatar.GetAsset()->m_Human->m_Skeleton->m_Count);
    // GetTOS returns a reference to the avatar's own table, so SetAsset gets its destination as
    // its source. Clearing the table before taking the new one would lose this entry.
    EXPECT_EQ("Hips", FindString(avatar.GetTOS(), anivora::crc32("Hips")));

    // Another table replaces it entirely.
    TOSVector other;
    ProccessString(other, "Spine");
    avatar.SetAsset(m_Human.avatar, other);
    EXPECT_EQ(1u, avatar.GetTOS().size());
    EXPECT_EQ("", FindString(avatar.GetTOS(), anivora::crc32("Hips")));
    EXPECT_EQ(HumanTrait::GetBoneId(m_Human.avatar, 10), HumanTrait::GetBoneId(avatar.GetAsset(), 10));
}

TEST_F(AvatarTest, ParametersReachTheHumanOnlyForTheSevenKnownTypes)
{
    Avatar& avatar = NewAvatar();
    avatar.SetAsset(m_Human.avatar, TOSVector());
    ASSERT_TRUE(avatar.IsHuman());
    // A reference into the avatar's own copy. It and the field pointers below hold because
    // SetParameter writes in place; another SetAsset would leave them dangling.
    const anivora::human::Human& human = *avatar.GetAsset()->m_Human;
    // Comparing the whole record's bytes catches a stray write to any field, not just to the seven
    // parameters.
    unsigned char before[sizeof(human)];
    std::memcpy(before, &human, sizeof(human));
    // 7 equals kParameterCount, the first value past kFeetSpacing (6), and -1 lies just below
    // kArmTwist, so both edges of the range are tried.
    avatar.SetParameter(7, 9.0F);
    avatar.SetParameter(-1, 9.0F);
    EXPECT_EQ(0, std::memcmp(before, &human, sizeof(human)));
    // The types are written as plain numbers, so reordering the Parameter enum or crossing two
    // fields fails here.
    struct Row { int type; const float* field; } const rows[] = {
        {0, &human.m_ArmTwist}, {1, &human.m_ForeArmTwist}, {2, &human.m_UpperLegTwist}, {3, &human.m_LegTwist},
        {4, &human.m_ArmStretch}, {5, &human.m_LegStretch}, {6, &human.m_FeetSpacing}};
    for (const Row& r : rows)
    {
        // Each type gets its own value, from 0.125 for type 0 to 0.875 for type 6. Multiples of
        // 1/8 are exact in a float, so the comparison needs no tolerance.
        avatar.SetParameter(r.type, 0.125F * float(r.type + 1));
        EXPECT_EQ(0.125F * float(r.type + 1), *r.field) << "type " << r.type;
    }
}

TEST_F(AvatarTest, NameHelpers)
{
    TOSVector table;
    const uint32_t a = ProccessString(table, "Dancer/Arm");
    EXPECT_EQ(a, ProccessString(table, "Dancer/Arm"));
    EXPECT_EQ(1u, table.size());
    EXPECT_EQ(anivora::crc32("Dancer/Arm"), a);
    // A colliding ID keeps the first text.
    table[77] = "first";
    TOSVector::value_type clash(77, "second");
    // std::map::insert leaves an existing key alone, whereas table[77] = "second" would overwrite
    // the first text.
    table.insert(clash);
    EXPECT_EQ("first", FindString(table, 77));
    EXPECT_EQ("", FindString(table, 12345));

    EXPECT_EQ("Entry -> Exit", BuildTransitionName("", ""));
    EXPECT_EQ("Idle -> Run", BuildTransitionName("Idle", "Run"));
    EXPECT_EQ("Entry -> Run", BuildTransitionName("", "Run"));
    EXPECT_EQ("Idle -> Exit", BuildTransitionName("Idle", ""));
    EXPECT_EQ("Walk.anim", FileName("Assets\\Clips\\Walk.anim"));
    EXPECT_EQ("Walk", FileNameNoExt("Assets\\Clips\\Walk.anim"));
    // Without any slash the whole text counts as the file name.
    EXPECT_EQ("Walk", FileNameNoExt("Walk.anim"));
}

TEST_F(AvatarTest, CheckConsistencyRebuildsAMissingHumanIndexMap)
{
    Avatar& avatar = NewAvatar();
    avatar.SetAsset(m_Human.avatar, TOSVector());
    anivora::animation::AvatarConstant& constant = *avatar.GetAsset();
    const uint32_t count = constant.m_HumanSkeletonIndexCount;
    ASSERT_GT(count, 0u);
    // The entries are copied out because the next lines detach the array from the constant.
    std::vector<int32_t> expected(constant.m_HumanSkeletonIndexArray.Get(), constant.m_HumanSkeletonIndexArray.Get() + count);
    constant.m_HumanSkeletonIndexCount = 0;
    ASSERT_TRUE(constant.m_HumanSkeletonIndexArray.Set(nullptr));
    avatar.CheckConsistency();
    ASSERT_TRUE(avatar.IsValid());
    // Asked through GetAsset again, not the earlier reference, so the check holds even if the
    // repair moves the constant.
    ASSERT_EQ(count, avatar.GetAsset()->m_HumanSkeletonIndexCount);
    for (uint32_t i = 0; i < count; i++)
        EXPECT_EQ(expected[i], avatar.GetAsset()->m_HumanSkeletonIndexArray[i]) << "node " << i;
}

TEST_F(AvatarTest, AnIndexOutOfRangeMakesTheAvatarNotValidButKeepsItsBytes)
{
    Avatar& avatar = NewAvatar();
    const int32_t kept = m_Human.avatar->m_HumanSkeletonIndexArray[1];
    m_Human.avatar->m_HumanSkeletonIndexArray[1] = 100000;
    {
        // This capture covers SetAsset alone, so the text must come from refusing the constant.
        LogCapture log;
        avatar.SetAsset(m_Human.avatar, TOSVector());
        EXPECT_FALSE(log.Text().empty());
    }
    // Only the source is mended. The avatar holds its own copy with the bad index and so stays not
    // valid.
    m_Human.avatar->m_HumanSkeletonIndexArray[1] = kept;
    EXPECT_FALSE(avatar.IsValid());
    EXPECT_FALSE(avatar.IsHuman());
    // GetAsset is null here, and GetBoneId answers -1 for that instead of reading through it.
    EXPECT_EQ(HumanTrait::GetBoneId(avatar.GetAsset(), 0), -1);

    // Written back as it was; the copy read from it is refused again.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(avatar, bytes);
    Avatar& read = Make<Avatar>();
    LogCapture log;
    ReadObjectFromVector(read, bytes);
    EXPECT_FALSE(read.IsValid());
}

TEST_F(AvatarTest, TheStoredFormRoundTripsAndARepeatedNameKeyKeepsTheFirst)
{
    Avatar& avatar = NewAvatar();
    TOSVector tos;
    // Small literal keys fix the order: the map sorts by key, so "b" is stored last, where the
    // patch below expects it.
    tos[1] = "a";
    tos[2] = "b";
    avatar.SetAsset(m_Human.avatar, tos);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(avatar, bytes);

    Avatar& read = Make<Avatar>();
    ASSERT_TRUE(ReadObjectFromVector(read, bytes));
    ASSERT_TRUE(read.IsHuman());
    EXPECT_EQ(avatar.GetAvatarSize(), read.GetAvatarSize());
    EXPECT_EQ(std::string("Dancer"), read.GetName());
    EXPECT_EQ(avatar.GetAsset()->m_HumanSkeletonIndexCount, read.GetAsset()->m_HumanSkeletonIndexCount);
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        EXPECT_EQ(HumanTrait::GetBoneId(avatar.GetAsset(), bone), HumanTrait::GetBoneId(read.GetAsset(), bone)) << bone;
    EXPECT_EQ(tos, read.GetTOS());

    // The last entry (key 2, "b" padded to 4) becomes a second key 1.
    ASSERT_GE(bytes.size(), 12u);
    const uint32_t repeated = 1;
    // The table ends the stored form, and its last entry takes 12 bytes: key 4, length 4, padded
    // text 4. Overwriting the first 4 turns (1, "a"), (2, "b") into (1, "a"), (1, "b").
    std::memcpy(&bytes[bytes.size() - 12], &repeated, 4);
    Avatar& twice = Make<Avatar>();
    ASSERT_TRUE(ReadObjectFromVector(twice, bytes));
    ASSERT_EQ(1u, twice.GetTOS().size());
    EXPECT_EQ("a", FindString(twice.GetTOS(), 1));
}

// Google Test skips names starting with DISABLED_ unless asked to run them. This one checks
// nothing: it writes seed inputs for the fuzzer and is run by hand when the stored form changes.
TEST_F(AvatarTest, DISABLED_WriteFuzzSeeds)
{
    const char* target = "AvatarFuzzer";
    Avatar& human = NewAvatar("SeedHuman");
    TOSVector tos;
    ProccessString(tos, "Dancer");
    ProccessString(tos, "Dancer/Hips");
    human.SetAsset(m_Human.avatar, tos);
    WriteFuzzSeedForTests(target, "human", 0, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(human));
    WriteFuzzSeedForTests(target, "human-safe", 2, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(human));
    WriteFuzzSeedForTests(target, "human-own-tree", 0x80, TreeBlobForTests(human), StoredBytesForTests(human));
    // No SetAsset call, so this seed covers the stored form of an avatar without a constant.
    Avatar& empty = NewAvatar("SeedEmpty");
    WriteFuzzSeedForTests(target, "empty", 0, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(empty));
}
