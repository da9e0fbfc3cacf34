// Avatar constants in the stored form of asset files: read back through
// the streamed readers (both byte orders) and the type-checked reader, at
// older versions, with damaged data refused, and the T-pose humanoid carried
// from its stored form into a moved blob.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;

namespace anivora_avatar_stored_form_tests
{
    // The tests write avatar constants to their stored bytes, read them into fresh records and
    // check both the contents and the allocator's count of live blocks. StoreAndRead is the shared
    // path: it takes a source constant through one of four combinations of reader and byte order,
    // and several tests loop over all four. Other tests alter the bytes, the type tree or the
    // source before reading. A record that has been read is accepted by AcceptReadAvatarConstant
    // before use, and is freed together with its linked records even when it was refused.
    enum Reader { kStreamed, kSwapped, kTyped, kTypedSwapped, kReaderCount };
    const char* const kReaderNames[] = {"streamed", "swapped", "typed", "typed swapped"};

    // source stored and read back into value by the reader; true when the
    // read neither failed nor was refused a link.
    template<class T>
    bool StoreAndRead(T& source, T& value, Reader reader, memory::Allocator& allocator)
    {
        // The typed readers need a tree as well as bytes, so the helper takes the source itself;
        // the last argument selects the swapped byte order.
        if (reader == kTyped || reader == kTypedSwapped)
            return test::ReadTypeChecked(source, value, allocator, 0, reader == kTypedSwapped);
        // The template argument must agree between writing and reading: bytes from
        // WriteToBytes<true> only make sense to ReadStreamed<true>.
        dynamic_array<uint8_t> bytes = reader == kSwapped ? WriteToBytes<true>(source) : WriteToBytes<false>(source);
        return reader == kSwapped ? test::ReadStreamed<true>(bytes, value, allocator) : test::ReadStreamed<false>(bytes, value, allocator);
    }

    // A two-node generic avatar: no human, no default pose, no names.
    struct GenericAvatar
    {
        // Declared first, so it outlives the records that the destructor body gives back to it.
        test::CountingAllocator allocator;
        skeleton::Skeleton* skeleton = nullptr;
        skeleton::SkeletonPose* pose = nullptr;
        AvatarConstant* avatar = nullptr;
        // Each value set here differs from zero or identity in at least one place, so a read that
        // leaves a field at its default is noticed: node 1's id, its height of 2 and the root's
        // translation (1, 2, 3).
        GenericAvatar()
        {
            skeleton = skeleton::CreateSkeleton(2, 0, allocator);
            skeleton->m_Node[1].m_ParentId = 0;
            skeleton->m_ID[1] = 0x5EED0001u;
            pose = skeleton::CreateSkeletonPose<math::trsX>(skeleton, allocator);
            pose->m_X[1].t = math::float3(0.0F, 2.0F, 0.0F);
            math::trsX rootX = math::trsIdentity();
            rootX.t = math::float3(1.0F, 2.0F, 3.0F);
            // The null arguments are the point of this fixture: no default pose, no human and no
            // root-motion skeleton, with -1 for no root-motion bone.
            avatar = CreateAvatarConstant(skeleton, pose, nullptr, nullptr, nullptr, -1, rootX, allocator);
        }
        // The constant only links to the skeleton and pose, so all three are destroyed separately,
        // the constant first while its links still lead to live records.
        ~GenericAvatar()
        {
            DestroyAvatarConstant(avatar, allocator);
            skeleton::DestroySkeletonPose(pose, allocator);
            skeleton::DestroySkeleton(skeleton, allocator);
        }
    };

// Checks what happens to links that are null in memory: they come back as set links to default
// records, so isHuman() and the counts tell the absence of a human, not IsNull().
TEST(AnivoraAvatarStoredForm, GenericConstantReadsBackWithADefaultHumanThroughEveryReader)
{
    GenericAvatar f;
    ASSERT_NE(nullptr, f.avatar);
    for (int r = 0; r < kReaderCount; r++)
    {
        // Taken before the record is constructed, so the comparison at the end of the pass covers
        // the record and everything the reader allocated for it.
        const int live = f.allocator.live;
        AvatarConstant* back = f.allocator.Construct<AvatarConstant>(8);
        ASSERT_TRUE(StoreAndRead(*f.avatar, *back, Reader(r), f.allocator)) << kReaderNames[r];
        // Acceptance comes straight after the read because the checks below follow links and index
        // arrays.
        EXPECT_TRUE(AcceptReadAvatarConstant(*back, f.allocator, "read")) << kReaderNames[r];
        // Null in memory, a default human once stored: set, but no human.
        EXPECT_FALSE(back->m_Human.IsNull()) << kReaderNames[r];
        EXPECT_FALSE(back->isHuman()) << kReaderNames[r];
        // A stored array of size 0: a null pointer and count 0.
        EXPECT_EQ(0u, back->m_SkeletonNameIDCount) << kReaderNames[r];
        EXPECT_TRUE(back->m_SkeletonNameIDArray.IsNull()) << kReaderNames[r];
        EXPECT_TRUE(back->m_HumanSkeletonIndexArray.IsNull()) << kReaderNames[r];
        ASSERT_EQ(2, back->m_AvatarSkeleton->m_Count) << kReaderNames[r];
        EXPECT_EQ(0, back->m_AvatarSkeleton->m_Node[1].m_ParentId) << kReaderNames[r];
        EXPECT_EQ(0x5EED0001u, back->m_AvatarSkeleton->m_ID[1]) << kReaderNames[r];
        EXPECT_EQ(2.0F, back->m_AvatarSkeletonPose->m_X[1].t.v[1]) << kReaderNames[r];
        EXPECT_EQ(-1, back->m_RootMotionBoneIndex) << kReaderNames[r];
        EXPECT_EQ(3.0F, back->m_RootMotionBoneX.t.v[2]) << kReaderNames[r];
        EXPECT_EQ(0u, back->m_RootMotionSkeletonIndexCount) << kReaderNames[r] << ": no upgrade at the current version";
        // Unlike DestroyAvatarConstant, this also frees the linked skeletons, poses and human,
        // which belong to nobody else after a read.
        DestroyAvatarConstantAndRecords(back, f.allocator);
        EXPECT_EQ(live, f.allocator.live) << kReaderNames[r];
    }
    // Writing leaves the source as it was: nothing was linked into it.
    EXPECT_TRUE(f.avatar->m_Human.IsNull());
    EXPECT_TRUE(f.avatar->m_DefaultPose.IsNull());
    EXPECT_TRUE(f.avatar->m_RootMotionSkeleton.IsNull());
    // The declared form: the twelve fields in order, pointers as "OffsetPtr"
    // with one "data", counted arrays as "vector", fixed ones as "staticvector".
    const std::string tree = test::DescribeTree(*f.avatar);
    std::string fields;
    size_t at = 0;
    // The pattern has exactly two spaces before "m_", so only direct fields of the constant match;
    // nested ones are indented further. Skipping three characters drops the newline and the two
    // spaces, which leaves for example "m_Human OffsetPtr" up to the line's end.
    while ((at = tree.find("\n  m_", at)) != std::string::npos)
    {
        at += 3;
        fields += tree.substr(at, tree.find('\n', at) - at) + ";";
    }
    // The in-memory counts, such as m_SkeletonNameIDCount, have no entry of their own: a vector
    // carries its count as the "size" of its Array. Changing a name, a type or the order here
    // changes the layout that stored data is matched against.
    EXPECT_EQ("m_AvatarSkeleton OffsetPtr;m_AvatarSkeletonPose OffsetPtr;m_DefaultPose OffsetPtr;m_SkeletonNameIDArray vector;"
              "m_Human OffsetPtr;m_HumanSkeletonIndexArray vector;m_HumanSkeletonReverseIndexArray vector;m_RootMotionBoneIndex int;"
              "m_RootMotionBoneX xform;m_RootMotionSkeleton OffsetPtr;m_RootMotionSkeletonPose OffsetPtr;m_RootMotionSkeletonIndexArray vector;",
              fields);
    // Each text keeps its indentation, so it also checks the depth. The last one starts at six
    // spaces because it lies inside the "data" of m_Human.
    const char* const shapes[] = {"Base AvatarConstant\n  m_AvatarSkeleton OffsetPtr\n    data Skeleton\n",
                                  "  m_SkeletonNameIDArray vector\n    Array Array\n      size int\n      data unsigned int\n  m_Human OffsetPtr\n    data Human\n",
                                  "      m_HumanBoneIndex staticvector\n        Array Array\n          size int\n          data int\n"};
    for (const char* shape : shapes)
        EXPECT_NE(std::string::npos, tree.find(shape)) << shape;
}

// Reads the same two sources at versions 1, 2 and 3. Version 1 gains the root-motion copy and the
// rebuilt reverse map, version 2 only the reverse map, and version 3 keeps what was stored.
TEST(AnivoraAvatarStoredForm, OnlyOlderVersionsAreUpgraded)
{
    GenericAvatar generic;
    // Set after construction, so the constant names a root bone but has no root-motion skeleton or
    // map. Anything of that kind found after a read was added by the upgrade.
    generic.avatar->m_RootMotionBoneIndex = 1;
    test::HumanAvatar human;
    // A stale reverse map: rebuilt only when the stored version lacked it.
    human.avatar->m_HumanSkeletonReverseIndexArray[2] = 7;
    struct Case
    {
        int16_t version;
        bool rootMotionCopied;
        bool reverseRebuilt;
    };
    // The stale entry 7 shows which path was taken: it becomes 2 where the map is rebuilt from the
    // forward one and stays 7 at version 3.
    const Case cases[] = {{1, true, true}, {2, false, true}, {3, false, false}};
    for (const Case& c : cases)
    {
        const int live = generic.allocator.live;
        AvatarConstant* back = generic.allocator.Construct<AvatarConstant>(8);
        ASSERT_TRUE(test::ReadTypeChecked(*generic.avatar, *back, generic.allocator, c.version)) << c.version;
        // The skeleton link can be followed even where nothing was copied, because a null link is
        // stored as a default skeleton with 0 nodes.
        EXPECT_EQ(c.rootMotionCopied ? 2 : 0, back->m_RootMotionSkeleton->m_Count) << c.version;
        EXPECT_EQ(c.rootMotionCopied ? 2u : 0u, back->m_RootMotionSkeletonIndexCount) << c.version;
        if (c.rootMotionCopied)
        {
            EXPECT_EQ(0x5EED0001u, back->m_RootMotionSkeleton->m_ID[1]);
            EXPECT_EQ(2.0F, back->m_RootMotionSkeletonPose->m_X[1].t.v[1]);
            // The copied skeleton has the same nodes in the same order as the avatar's, so its map
            // is the identity: 0 to 0 and 1 to 1.
            EXPECT_EQ(0, back->m_RootMotionSkeletonIndexArray[0]);
            EXPECT_EQ(1, back->m_RootMotionSkeletonIndexArray[1]);
            EXPECT_TRUE(AcceptReadAvatarConstant(*back, generic.allocator, "version 1"));
        }
        DestroyAvatarConstantAndRecords(back, generic.allocator);
        // The upgrade puts a copy where the reader had already linked a default record. If that
        // default record were only overwritten, the live count would end higher than it began.
        EXPECT_EQ(live, generic.allocator.live) << c.version << ": what an upgrade replaces is given back";

        const int humanLive = human.allocator.live;
        AvatarConstant* humanBack = human.allocator.Construct<AvatarConstant>(8);
        ASSERT_TRUE(test::ReadTypeChecked(*human.avatar, *humanBack, human.allocator, c.version)) << c.version;
        EXPECT_EQ(c.reverseRebuilt ? 2 : 7, humanBack->m_HumanSkeletonReverseIndexArray[2]) << c.version;
        EXPECT_TRUE(humanBack->m_RootMotionSkeletonIndexArray.IsNull()) << c.version << ": no root bone, no root-motion map";
        DestroyAvatarConstantAndRecords(humanBack, human.allocator);
        EXPECT_EQ(humanLive, human.allocator.live) << c.version;
    }
    // Version 1 without a root-motion bone adds nothing.
    generic.avatar->m_RootMotionBoneIndex = -1;
    AvatarConstant* back = generic.allocator.Construct<AvatarConstant>(8);
    ASSERT_TRUE(test::ReadTypeChecked(*generic.avatar, *back, generic.allocator, 1));
    EXPECT_EQ(0, back->m_RootMotionSkeleton->m_Count);
    EXPECT_TRUE(back->m_RootMotionSkeletonIndexArray.IsNull());
    DestroyAvatarConstantAndRecords(back, generic.allocator);
    human.avatar->m_HumanSkeletonReverseIndexArray[2] = 2;
}

// Leaves the bytes alone and changes only names in the tree, so whatever arrives in the new fields
// got there by matching the old names.
TEST(AnivoraAvatarStoredForm, OldSkeletonFieldNamesReadIntoTheirNewFields)
{
    AvatarConstant::InitializeClass();
    GenericAvatar f;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*f.avatar);
    // The tree an older writer stored: the first two fields under their old names.
    TypeTree tree(kMemTempAlloc);
    test::DeclareTree(*f.avatar, tree);
    // Children() yields the first field and Next() its sibling, so this relies on the skeleton and
    // its pose being declared first and second.
    TypeTreeIterator skeletonField = tree.Root().Children();
    TypeTreeIterator poseField = skeletonField.Next();
    // Stops the test if the declaration order changes; otherwise the renaming below would hit
    // other fields.
    ASSERT_STREQ("m_AvatarSkeleton", skeletonField.Name().c_str());
    ASSERT_STREQ("m_AvatarSkeletonPose", poseField.Name().c_str());
    tree.AssignNameString(skeletonField, "m_Skeleton");
    tree.AssignNameString(poseField, "m_SkeletonPose");
    AvatarConstant* back = f.allocator.Construct<AvatarConstant>(8);
    ASSERT_TRUE(test::ReadTypeCheckedBytes(bytes, tree, false, *back, f.allocator));
    // Checked before the link is followed. A field whose name is not matched would not be filled
    // from the stored data.
    ASSERT_FALSE(back->m_AvatarSkeleton.IsNull());
    EXPECT_EQ(2, back->m_AvatarSkeleton->m_Count);
    EXPECT_EQ(0x5EED0001u, back->m_AvatarSkeleton->m_ID[1]);
    ASSERT_EQ(2u, back->m_AvatarSkeletonPose->m_Count);
    EXPECT_EQ(2.0F, back->m_AvatarSkeletonPose->m_X[1].t.v[1]);
    EXPECT_TRUE(AcceptReadAvatarConstant(*back, f.allocator, "renamed"));
    DestroyAvatarConstantAndRecords(back, f.allocator);
}

    // Where the words of pattern start in bytes.
    size_t Find(const dynamic_array<uint8_t>& bytes, const std::vector<uint32_t>& pattern)
    {
        // The words are compared in the host's byte order, so this suits bytes from
        // WriteToBytes<false>. The search advances by single bytes and assumes no alignment; a
        // pattern longer than the data gives size_t(-1).
        const size_t length = pattern.size() * 4;
        for (size_t at = 0; at + length <= bytes.size(); at++)
            if (memcmp(bytes.data() + at, pattern.data(), length) == 0)
                return at;
        return size_t(-1);
    }

// The stored count of a fixed array may exceed its capacity. The reader has to keep the first 24
// entries, consume the other two and go on at the right byte, or each later field would be read
// eight bytes too early.
TEST(AnivoraAvatarStoredForm, OverlongFixedArrayIsCutAndTheFieldsAfterItReadRight)
{
    // A human whose bone map (24 entries) is stored with two more.
    human::Human source;
    // The pattern begins with the stored count and continues with all the entries, which makes a
    // chance match elsewhere in the human's bytes unlikely.
    std::vector<uint32_t> pattern = {uint32_t(human::kLastBone)};
    for (int32_t b = 0; b < human::kLastBone; b++)
    {
        // The indices start at 1000 to stand out, and the masses, like the scale and spacing
        // below, are exactly representable as floats, so they can be compared with EXPECT_EQ.
        source.m_HumanBoneIndex[b] = 1000 + b;
        source.m_HumanBoneMass[b] = 0.5F + float(b);
        pattern.push_back(uint32_t(1000 + b));
    }
    source.m_Scale = 1.25F;
    source.m_FeetSpacing = 0.125F;
    source.m_HasTDoF = true;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(source);
    const size_t at = Find(bytes, pattern);
    // Without a match the offset would be size_t(-1), and the memcpy below would write outside the
    // buffer.
    ASSERT_NE(size_t(-1), at);
    const uint32_t longer = human::kLastBone + 2;
    // Only the count is changed in place, from 24 to 26; the two entries that it promises are
    // inserted afterwards.
    memcpy(bytes.data() + at, &longer, 4);
    const uint32_t surplus[] = {77, 78};
    // The pattern is the count and 24 entries, 25 words, so the insertion point lies 100 bytes
    // after the count's start.
    const size_t end = at + pattern.size() * 4;
    dynamic_array<uint8_t> damaged(kMemTempAlloc);
    // The result is the bytes through the last real entry, then 77 and 78 as eight bytes, then the
    // untouched remainder.
    damaged.assign(bytes.begin(), bytes.begin() + end);
    damaged.insert(damaged.end(), reinterpret_cast<const uint8_t*>(surplus), reinterpret_cast<const uint8_t*>(surplus) + 8);
    damaged.insert(damaged.end(), bytes.begin() + end, bytes.end());

    test::CountingAllocator allocator;
    TypeTree tree(kMemTempAlloc);
    // The tree comes from the undamaged human and still fits, since the array's length is stored
    // in the data and the tree only describes its count and element type.
    test::DeclareTree(source, tree);
    for (bool typed : {false, true})
    {
        const int live = allocator.live;
        // Read into a record of the allocator, which its records must reach.
        human::Human& back = *allocator.Construct<human::Human>(8);
        const bool read = typed ? test::ReadTypeCheckedBytes(damaged, tree, false, back, allocator)
                                : test::ReadStreamed<false>(damaged, back, allocator);
        EXPECT_TRUE(read) << typed << ": every byte read, the surplus too";
        for (int32_t b = 0; b < human::kLastBone; b++)
        {
            // The surplus 77 and 78 must not reach the mass array or any other member, which the
            // comparisons after this one would show.
            EXPECT_EQ(1000 + b, back.m_HumanBoneIndex[b]) << typed;
            EXPECT_EQ(0.5F + float(b), back.m_HumanBoneMass[b]) << typed;
        }
        EXPECT_EQ(1.25F, back.m_Scale) << typed;
        EXPECT_EQ(0.125F, back.m_FeetSpacing) << typed;
        EXPECT_TRUE(back.m_HasTDoF) << typed;
        // Each linked record is destroyed through a pointer held in the human, so the human itself
        // has to go last.
        hand::DestroyHand(back.m_LeftHand.Get(), allocator);
        hand::DestroyHand(back.m_RightHand.Get(), allocator);
        skeleton::DestroySkeletonPose(back.m_SkeletonPose.Get(), allocator);
        skeleton::DestroySkeleton(back.m_Skeleton.Get(), allocator);
        human::DestroyHuman(&back, allocator);
        EXPECT_EQ(live, allocator.live) << typed;
    }
}

// Each case spoils one value in an otherwise valid source, stores it with each reader and mends it
// again. The read itself goes through; it is AcceptReadAvatarConstant that has to refuse the
// result.
TEST(AnivoraAvatarStoredForm, DamagedConstantsAreRefusedAndGivenBack)
{
    test::HumanAvatar f;
    AvatarConstant& avatar = *f.avatar;
    skeleton::Skeleton& bones = *f.humanoid.skeleton;
    const int32_t nodes = bones.m_Count;
    skeleton::SkeletonPose* shortPose = skeleton::CreateSkeletonPose<math::trsX>(f.humanoid.human->m_Skeleton.Get(), f.allocator);
    // Lowered after creation, so the pose claims 3 nodes while the skeleton has more. It is
    // swapped in by the case about a short pose.
    shortPose->m_Count = 3;
    struct Case
    {
        const char* name;
        // Damages the source before it is stored and mends it afterwards.
        void (*damage)(AvatarConstant&, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool);
    };
    // The functions capture nothing, so they convert to plain function pointers. What a case must
    // remember between its damaging and its mending call is therefore held in a static, which
    // works because the calls strictly alternate.
    const Case cases[] = {
        {"human map names a node past the avatar's",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t n, bool on) { a.m_HumanSkeletonIndexArray[3] = on ? n : 3; }},
        {"reverse map below -1",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) { a.m_HumanSkeletonReverseIndexArray[4] = on ? -2 : 4; }},
        {"root-motion bone past the end",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t n, bool on) { a.m_RootMotionBoneIndex = on ? n : -1; }},
        {"parent after its child",
         [](AvatarConstant&, skeleton::Skeleton& s, skeleton::SkeletonPose*, int32_t, bool on) {
             // Parents have to come before their children in the node array. Node 2 under node 5
             // breaks that order though 5 is itself an existing node.
             s.m_Node[2].m_ParentId = on ? 5 : 1;
         }},
        {"pose shorter than the skeleton",
         [](AvatarConstant& a, skeleton::Skeleton& s, skeleton::SkeletonPose* p, int32_t, bool on) {
             (void)s;
             static skeleton::SkeletonPose* kept = nullptr;
             if (on)
             {
                 kept = a.m_AvatarSkeletonPose.Get();
                 a.m_AvatarSkeletonPose.Set(p);
             }
             else
                 a.m_AvatarSkeletonPose.Set(kept);
         }},
        {"human map shorter than the human's skeleton",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t n, bool on) {
             a.m_HumanSkeletonIndexCount = on ? uint32_t(n - 1) : uint32_t(n);
         }},
        {"a required bone unmapped",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) {
             static int32_t kept;
             // A value of -1 is how a bone is marked unmapped, so the number alone is legal; it is
             // refused because this bone is one a human must have.
             int32_t& node = a.m_Human->m_HumanBoneIndex[human::kLeftUpperLeg];
             kept = on ? node : kept;
             node = on ? -1 : kept;
         }},
        // Extreme but finite values, which evaluation turns into infinities.
        {"a translation beyond any reach",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) {
             static float kept;
             float& t = a.m_AvatarSkeletonPose->m_X[5].t.v[1];
             kept = on ? t : kept;
             // 3e37 is below the largest float, about 3.4e38, so a test for finite values alone
             // would let it through.
             t = on ? 3e37F : kept;
         }},
        {"scales each bounded that compound down a chain",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) {
             // Node 2 hangs from node 1 (the table's fixture), which is within
             // bounds alone; the two compound past them.
             static math::trsX kept[2];
             // A scale of 1e4 on both nodes multiplies to 1e8 at node 2. A check that looks at one
             // node at a time would miss it.
             for (int32_t node : {1, 2})
             {
                 math::trsX& x = a.m_AvatarSkeletonPose->m_X[node];
                 kept[node - 1] = on ? x : kept[node - 1];
                 x.s = on ? math::float4(1e4F) : math::_float4(kept[node - 1].s);
             }
         }},
        {"a rotation that is not a number",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) {
             static float kept;
             float& w = a.m_Human->m_SkeletonPose->m_X[7].q.v[3];
             kept = on ? w : kept;
             // Comparisons with a NaN are false, so a check written as "greater than the limit"
             // does not catch this value.
             w = on ? std::nanf("") : kept;
         }},
        {"an axes limit far past any angle",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) {
             static float kept;
             float& limit = a.m_Human->m_Skeleton->m_AxesArray[2].m_Limit.m_Max.v[0];
             kept = on ? limit : kept;
             limit = on ? 1e30F : kept;
         }},
        {"a human scale past any size",
         [](AvatarConstant& a, skeleton::Skeleton&, skeleton::SkeletonPose*, int32_t, bool on) {
             static float kept;
             kept = on ? a.m_Human->m_Scale : kept;
             // Negative as well as huge, so a check of the upper bound alone would accept it.
             a.m_Human->m_Scale = on ? -2e38F : kept;
         }},
    };
    // The parent case mends node 2 to a hard-coded 1. If the fixture's hierarchy differed, mending
    // would itself alter the source for the cases after it.
    ASSERT_EQ(1, bones.m_Node[2].m_ParentId) << "the fixture the cases mend to";
    for (const Case& c : cases)
    {
        for (int r = 0; r < kReaderCount; r++)
        {
            const int live = f.allocator.live;
            c.damage(avatar, bones, shortPose, nodes, true);
            AvatarConstant* back = f.allocator.Construct<AvatarConstant>(8);
            // The result is kept rather than asserted, so that the source is mended on the next
            // line whatever the reader says.
            const bool read = StoreAndRead(avatar, *back, Reader(r), f.allocator);
            c.damage(avatar, bones, shortPose, nodes, false);
            // Starts after the read, so only messages from acceptance are counted. If the read had
            // failed, acceptance would be skipped by the && below and the count would stay 0.
            LogCapture log;
            EXPECT_FALSE(read && AcceptReadAvatarConstant(*back, f.allocator, "damaged")) << c.name << ", " << kReaderNames[r];
            EXPECT_GE(log.Count("damaged"), 1u) << c.name << ", " << kReaderNames[r];
            DestroyAvatarConstantAndRecords(back, f.allocator);
            // A refused constant must be as destructible as an accepted one, with each record that
            // was read given back.
            EXPECT_EQ(live, f.allocator.live) << c.name << ", " << kReaderNames[r];
        }
    }
    // Confirms that every case undid its damage; a value left behind could have made later cases
    // fail for the wrong reason.
    EXPECT_TRUE(ValidateAvatarConstant(avatar, "mended"));
    shortPose->m_Count = uint32_t(nodes);
    skeleton::DestroySkeletonPose(shortPose, f.allocator);
}

// A count is only a number in the stream, so it has to be compared with the bytes that remain
// before memory is requested for it.
TEST(AnivoraAvatarStoredForm, HostileArrayCountFailsTheReadBeforeAllocating)
{
    GenericAvatar f;
    // The name array's size follows the skeleton and the two poses.
    skeleton::SkeletonPose empty;
    // Adds up the stored sizes of what comes before the name array. The default pose is null in
    // this fixture and is stored as an empty pose, hence the third term.
    const size_t at = WriteToBytes<false>(*f.skeleton).size() + WriteToBytes<false>(*f.pose).size() + WriteToBytes<false>(empty).size();
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*f.avatar);
    uint32_t size;
    memcpy(&size, bytes.data() + at, 4);
    // Also proves the offset: a wrong position would most likely show some other value than the
    // size of an empty array.
    ASSERT_EQ(0u, size) << "the fixture has no names";
    // Counts whose elements cannot fit in what is left, one of them wrapping on 32 bits.
    for (uint32_t hostile : {0x40000001u, 0x7FFFFFFFu, uint32_t(bytes.size())})
    {
        memcpy(bytes.data() + at, &hostile, 4);
        struct Watching : memory::Allocator
        {
            test::CountingAllocator* inner;
            size_t largest = 0;
            using memory::Allocator::Deallocate;
            void* Allocate(size_t s, size_t a) override
            {
                // Noted before the request is passed on, so the size counts even if the inner
                // allocator returns null.
                largest = s > largest ? s : largest;
                return inner->Allocate(s, a);
            }
            void Deallocate(void* p) override { inner->Deallocate(p); }
        } watching;
        // Forwarding to the fixture's allocator keeps its live count valid for the check at the
        // end of the pass.
        watching.inner = &f.allocator;
        const int live = f.allocator.live;
        AvatarConstant* back = watching.Construct<AvatarConstant>(8);
        LogCapture log;
        EXPECT_FALSE(test::ReadStreamed<false>(bytes, *back, watching)) << hostile;
        EXPECT_LT(watching.largest, bytes.size()) << hostile << ": nothing larger than the stream was asked for";
        // The read stopped partway, so this also checks that a half-filled constant can be taken
        // apart.
        DestroyAvatarConstantAndRecords(back, watching);
        EXPECT_EQ(live, f.allocator.live) << hostile;
    }
}

    // Blocks from a buffer in the program's image, far from the range the
    // core allocates from on a 64-bit host.
    struct FarAllocator : memory::Allocator
    {
        alignas(16) static uint8_t s_Buffer[1 << 16];
        size_t used = 0;
        int live = 0;
        using memory::Allocator::Deallocate;
        void* Allocate(size_t size, size_t alignment) override
        {
            // Rounds the offset up to the next multiple of the alignment: with 20 bytes used and
            // an alignment of 16, the block starts at 32. The buffer itself is aligned to 16, so
            // larger alignments are not guaranteed.
            const size_t start = (used + alignment - 1) / alignment * alignment;
            // An exhausted buffer yields null and leaves both counters untouched.
            if (start + size > sizeof(s_Buffer))
                return nullptr;
            used = start + size;
            live++;
            return s_Buffer + start;
        }
        // Only the count goes down. Space is not reused, so 65536 bytes must suffice for the
        // lifetime of one allocator.
        void Deallocate(void* pointer) override { live -= pointer != nullptr ? 1 : 0; }
    };
    alignas(16) uint8_t FarAllocator::s_Buffer[1 << 16];

// Links are stored as offsets from the pointer's own address, so a target can be too far away to
// express. Here the constant comes from one allocator and its records from the distant buffer.
TEST(AnivoraAvatarStoredForm, RecordsOutOfTheConstantsReachFailTheRead)
{
    GenericAvatar f;
    test::CountingAllocator near;
    AvatarConstant* back = near.Construct<AvatarConstant>(8);
    // Computed in 64 bits because the question is whether the distance fits a signed 32-bit
    // offset.
    const int64_t distance = reinterpret_cast<intptr_t>(FarAllocator::s_Buffer) - reinterpret_cast<intptr_t>(back);
    if (distance >= INT32_MIN && distance <= INT32_MAX)
    {
        DestroyAvatarConstant(back, near);
        GTEST_SKIP() << "every block lies within an offset's reach here (a 32-bit host)";
    }
    FarAllocator far;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*f.avatar);
    LogCapture log;
    EXPECT_FALSE(test::ReadStreamed<false>(bytes, *back, far));
    EXPECT_GT(far.GetRefusedTargets(), 0u);
    // Given the same allocator as the read, since that is where the refused targets were counted.
    EXPECT_FALSE(AcceptReadAvatarConstant(*back, far, "far"));
    EXPECT_EQ(1u, log.Count("out of each other's reach"));
    // Nothing was linked: every pointer stayed null, every block given back.
    EXPECT_TRUE(back->m_AvatarSkeleton.IsNull());
    EXPECT_TRUE(back->m_Human.IsNull());
    EXPECT_EQ(0, far.live);
    // The constant came from the near allocator and must return there; no far record is left
    // linked for this call to pass to the wrong one.
    DestroyAvatarConstantAndRecords(back, near);
    EXPECT_EQ(0, near.live);
}

// Runs the whole path for each reader: store, read, accept, copy into a blob, move the blob, then
// evaluate. Comparing evaluated poses covers skeleton, axes and human data together.
TEST(AnivoraAvatarStoredForm, TPoseHumanoidStoredReadBlobbedAndMovedDrivesTheSamePose)
{
    test::HumanAvatar f;
    ASSERT_NE(nullptr, f.avatar);
    // Evaluated once from the source, so all four readers are measured against the same poses.
    const test::Evaluated expected = test::Evaluate(*f.avatar, f.allocator);
    for (int r = 0; r < kReaderCount; r++)
    {
        const int live = f.allocator.live;
        AvatarConstant* back = f.allocator.Construct<AvatarConstant>(8);
        ASSERT_TRUE(StoreAndRead(*f.avatar, *back, Reader(r), f.allocator)) << kReaderNames[r];
        ASSERT_TRUE(AcceptReadAvatarConstant(*back, f.allocator, "T-pose")) << kReaderNames[r];
        {
            // The blob lives in its own block, and the first copy has already gone back to the
            // allocator, so it adds nothing to the live count checked below.
            test::MovedBlob<AvatarConstant> blob(*back, f.allocator);
            ASSERT_TRUE(blob.made);
            // The records read are freed before the moved copy is used.
            DestroyAvatarConstantAndRecords(back, f.allocator);
            EXPECT_EQ(live, f.allocator.live) << kReaderNames[r];
            ASSERT_TRUE(blob.Root().isHuman());
            const test::Evaluated actual = test::Evaluate(blob.Root(), f.allocator);
            // Compared node by node with a small tolerance, both for the avatar's skeleton and for
            // the retargeted human one.
            test::ExpectSamePoses(expected.global, actual.global, 1e-6F, kReaderNames[r]);
            test::ExpectSamePoses(expected.human, actual.human, 1e-6F, kReaderNames[r]);
        }
    }
}
}
