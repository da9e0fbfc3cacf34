// The core's records laid out as relocatable blobs: the size pass against
// the records' memory images, byte offsets of every array, and each field
// read back through the pointers of a copy at another address.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Serialize/Blobification/BlobWrite.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/math/MathTransfer.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

using namespace anivora;

namespace anivora_blob_tests
{
    // The blob of source copied to another block (16-aligned, 16 bytes in),
    // the writer's buffer scribbled over and freed, so that nothing read
    // back can come from the source or the first copy.
    struct RelocatedBlob
    {
        // Holds 16 bytes of filler followed by the blob; size counts the blob only.
        dynamic_array<uint8_t, 16> block{kMemTempAlloc};
        size_t size = 0;
        // Skipping 16 bytes of a 16-aligned block keeps the blob itself 16-aligned.
        const uint8_t* Bytes() const { return block.data() + 16; }
        // Reads the bytes in place as a T, with no decoding, which works only while the blob's
        // layout equals this host's memory layout. The reference is good only as long as the blob
        // object lives.
        template<class T>
        const T& Root() const { return *reinterpret_cast<const T*>(Bytes()); }
        // Where a pointer points, as a blob offset.
        template<class T>
        size_t OffsetOf(const T* target) const { return size_t(reinterpret_cast<const uint8_t*>(target) - Bytes()); }
        // Gives the raw 32-bit word, so for a pointer field it shows the stored distance and not
        // the address it leads to. memcpy keeps this valid at any offset.
        int32_t WordAt(size_t offset) const
        {
            int32_t word;
            memcpy(&word, Bytes() + offset, 4);
            return word;
        }
    };

    template<class T>
    RelocatedBlob WriteRelocatedBlob(T& source)
    {
        RelocatedBlob blob;
        BlobWrite::container_type written(kMemTempAlloc);
        BlobWrite writer(written, 0, -2);
        writer.Transfer(source, "Base");
        blob.size = written.size();
        // The filler before the blob keeps its 0xCD, so a pointer that falls short of the blob
        // reads that pattern and not plausible zeros.
        blob.block.resize_initialized(blob.size + 16, 0xCD);
        memcpy(blob.block.data() + 16, written.data(), blob.size);
        memset(written.data(), 0xEE, written.size());
        return blob;
    }

    // Takes the record by value so that the table below can pass a default-built temporary and
    // still have a named object to measure.
    template<class T>
    size_t SizePass(T value) { return BlobSize::CalculateSize(value, false); }
    template<class T>
    size_t AlignmentPass(T value) { return BlobSize::CalculateAlignment(value); }

    // A four-lane vector between scalars: padded to 8 before, 16 bytes long.
    struct ScalarVectorScalar
    {
        // Declares the Transfer template defined below, whose order of calls settles where the
        // fields go in the blob.
        DECLARE_SERIALIZE(ScalarVectorScalar)
        int32_t before = 0;
        math::float3_storage vector;
        float after = 0.0F;
    };
    // The int takes bytes 0 to 3, the vector moves up to 8 and ends at 24, and the float ends at
    // 28, which is rounded up to 32 because the record is 8-aligned.
    template<class T>
    void ScalarVectorScalar::Transfer(T& transfer)
    {
        transfer.Transfer(before, "before");
        transfer.Transfer(vector, "vector");
        transfer.Transfer(after, "after");
    }

    // Fills all four lanes, also for fields of three components, so that tests can put a mark in
    // the fourth one.
    math::_float4 Lanes(float x, float y, float z, float w) { return math::float4(x, y, z, w); }
    // Checks four lanes whatever N is. The comparison is exact because the values are only copied,
    // with no arithmetic that could round them.
    template<int N>
    void ExpectLanes(const math::float_storage<N>& v, float x, float y, float z, float w)
    {
        EXPECT_EQ(x, v.v[0]);
        EXPECT_EQ(y, v.v[1]);
        EXPECT_EQ(z, v.v[2]);
        EXPECT_EQ(w, v.v[3]);
    }
}

// Stands outside the test namespace because the primary template is global, and ahead of the tests
// because a specialization must be declared before the first use that would instantiate the
// general form.
template<>
struct SerializeTraits<anivora_blob_tests::ScalarVectorScalar> : SerializeTraits<anivora_blob_tests::ScalarVectorScalar, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 20 };
    static bool MightContainPPtr() { return false; }
};

namespace anivora_blob_tests
{
TEST(AnivoraBlob, SizePassGivesEveryRecordItsMemorySizeAndAlignment)
{
    // One line of the table: what the two passes returned for a record, beside what they should
    // have returned.
    struct Row
    {
        const char* name;
        size_t size, alignment, expectedSize, expectedAlignment;
    };
    // Records that hold vectors align to 8 and the others to 4. Axes shows why it is not 16: five
    // vectors of 16 bytes plus a length and a type make 88, which is no multiple of 16.
    const Row rows[] = {
        {"ValueConstant", SizePass(ValueConstant()), AlignmentPass(ValueConstant()), sizeof(ValueConstant), 4},
        {"ValueArrayConstant", SizePass(ValueArrayConstant()), AlignmentPass(ValueArrayConstant()), sizeof(ValueArrayConstant), 4},
        {"ValueArray", SizePass(ValueArray()), AlignmentPass(ValueArray()), 48, 4},
        {"ValueArrayMask", SizePass(ValueArrayMask()), AlignmentPass(ValueArrayMask()), 48, 4},
        {"Node", SizePass(skeleton::Node()), AlignmentPass(skeleton::Node()), 8, 4},
        {"Skeleton", SizePass(skeleton::Skeleton()), AlignmentPass(skeleton::Skeleton()), 20, 4},
        {"SkeletonPose", SizePass(skeleton::SkeletonPose()), AlignmentPass(skeleton::SkeletonPose()), 8, 4},
        {"SkeletonMaskElement", SizePass(skeleton::SkeletonMaskElement()), AlignmentPass(skeleton::SkeletonMaskElement()), 8, 4},
        {"SkeletonMask", SizePass(skeleton::SkeletonMask()), AlignmentPass(skeleton::SkeletonMask()), 8, 4},
        {"float3", SizePass(math::float3_storage()), AlignmentPass(math::float3_storage()), 16, 8},
        {"float4", SizePass(math::float4_storage()), AlignmentPass(math::float4_storage()), 16, 8},
        {"xform", SizePass(math::trsX()), AlignmentPass(math::trsX()), 48, 8},
        {"Limit", SizePass(math::Limit()), AlignmentPass(math::Limit()), 32, 8},
        {"Axes", SizePass(math::Axes()), AlignmentPass(math::Axes()), 88, 8},
        {"Collider", SizePass(math::Collider()), AlignmentPass(math::Collider()), 80, 8},
        {"StreamedClip", SizePass(animation::StreamedClip()), AlignmentPass(animation::StreamedClip()), 12, 4},
        {"DenseClip", SizePass(animation::DenseClip()), AlignmentPass(animation::DenseClip()), 24, 4},
        {"ConstantClip", SizePass(animation::ConstantClip()), AlignmentPass(animation::ConstantClip()), 8, 4},
        {"Clip", SizePass(animation::Clip()), AlignmentPass(animation::Clip()), 48, 4},
        {"AvatarConstant", SizePass(animation::AvatarConstant()), AlignmentPass(animation::AvatarConstant()), 112, 8},
        {"AvatarMemory", SizePass(animation::AvatarMemory()), AlignmentPass(animation::AvatarMemory()), 168, 8},
        {"ControllerMemory", SizePass(animation::ControllerMemory()), AlignmentPass(animation::ControllerMemory()), 28, 4},
        {"StateMachineMemory", SizePass(statemachine::StateMachineMemory()), AlignmentPass(statemachine::StateMachineMemory()), 92, 4},
        {"Human", SizePass(human::Human()), AlignmentPass(human::Human()), 408, 8},
        {"Handle", SizePass(human::Handle()), AlignmentPass(human::Handle()), 56, 8},
        {"Hand", SizePass(hand::Hand()), AlignmentPass(hand::Hand()), 60, 4},
        // int, then a vector at 8 (16 bytes), then a float at 24; 32 in all.
        {"int float3 float", SizePass(ScalarVectorScalar()), AlignmentPass(ScalarVectorScalar()), 32, 8},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.expectedSize, row.size) << row.name;
        EXPECT_EQ(row.expectedAlignment, row.alignment) << row.name;
    }
    // The memory images agree on this host too.
    EXPECT_EQ(sizeof(animation::Clip), 48u);
    // Compared with sizeof as well, since Root reads these records straight out of the blob's
    // bytes.
    EXPECT_EQ(sizeof(human::Human), SizePass(human::Human()));
    EXPECT_EQ(sizeof(animation::AvatarConstant), SizePass(animation::AvatarConstant()));
    EXPECT_EQ(sizeof(skeleton::SkeletonMask), 8u);
}

    // T over storage whose every 4-byte word holds a different float, written
    // field by field as a blob root: equal to the memory image exactly when
    // the record has no padding and its fields lie where the blob puts them,
    // which is what lets arrays of it be copied whole.
    // settle: gives fields that take only some bit patterns (flags) valid values.
    template<class T>
    bool FieldByFieldIsTheImage(void (*settle)(T&) = nullptr)
    {
        // Raw storage lets the loop below set all the bytes of the record, padding included, which
        // assigning to its fields could not do.
        alignas(16) uint8_t storage[sizeof(T)];
        T* value = new (storage) T();
        // Word 0 gets 1.0, word 1 gets 2.0 and so on. As no two words are alike, a field written
        // to the wrong place changes the comparison, and so does padding, which the writer fills
        // with 0.
        for (size_t word = 0; word < sizeof(T) / 4; word++)
        {
            const float f = 1.0F + float(word);
            memcpy(storage + 4 * word, &f, 4);
        }
        // Runs after the fill, or the fill would overwrite the valid values again.
        if (settle != nullptr)
            settle(*value);
        BlobWrite::container_type written(kMemTempAlloc);
        BlobWrite writer(written, 0, -2);
        writer.Transfer(*value, "Base");
        // The size is compared first, so memcmp runs only when both sides have sizeof(T) bytes.
        const bool same = written.size() == sizeof(T) && memcmp(written.data(), storage, sizeof(T)) == 0;
        // The object was built by placement new, so its destructor has to be called by hand; the
        // storage goes with the function.
        value->~T();
        return same;
    }

TEST(AnivoraBlob, RecordsCopiedWholeAreTheirFieldByFieldForm)
{
    // Each line checks two things that must agree: that the trait allows copying the type whole,
    // and that such a copy gives the same bytes as writing the fields. A type marked for copying
    // without the second would give wrong arrays.
    EXPECT_TRUE(BlobCopiesMemoryImage<math::float3_storage>::value && FieldByFieldIsTheImage<math::float3_storage>());
    EXPECT_TRUE(BlobCopiesMemoryImage<math::float4_storage>::value && FieldByFieldIsTheImage<math::float4_storage>());
    EXPECT_TRUE(BlobCopiesMemoryImage<math::trsX>::value && FieldByFieldIsTheImage<math::trsX>());
    EXPECT_TRUE(BlobCopiesMemoryImage<math::Limit>::value && FieldByFieldIsTheImage<math::Limit>());
    EXPECT_TRUE(BlobCopiesMemoryImage<math::Axes>::value && FieldByFieldIsTheImage<math::Axes>());
    EXPECT_TRUE(BlobCopiesMemoryImage<math::Collider>::value && FieldByFieldIsTheImage<math::Collider>());
    EXPECT_TRUE(BlobCopiesMemoryImage<skeleton::Node>::value && FieldByFieldIsTheImage<skeleton::Node>());
    EXPECT_TRUE(BlobCopiesMemoryImage<human::Handle>::value && FieldByFieldIsTheImage<human::Handle>());
    EXPECT_TRUE(BlobCopiesMemoryImage<hand::Hand>::value && FieldByFieldIsTheImage<hand::Hand>());
    // A record with padding (after its two flags) is not its image, and is not copied whole.
    EXPECT_FALSE(FieldByFieldIsTheImage<animation::AvatarMemory>([](animation::AvatarMemory& memory) {
        // The fill has left pieces of floats in these flags, which are not valid bool values, so
        // both are set before the record is read.
        memory.m_FirstEval = true;
        memory.m_SkeletonPoseOutputReady = false;
    }));
    EXPECT_FALSE(BlobCopiesMemoryImage<animation::AvatarMemory>::value);
    EXPECT_FALSE(BlobCopiesMemoryImage<bool>::value);

    // In the other byte order every value is still written (and swapped) one by one.
    test::CountingAllocator allocator;
    // Two bones without axes are enough: values in the second element show that swapping goes on
    // past the first.
    skeleton::Skeleton* bones = skeleton::CreateSkeleton(2, 0, allocator);
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(bones, allocator);
    pose->m_X[1].t = Lanes(1.5F, 2.5F, 3.5F, 4.5F);
    // Four different bytes, so that the reversed order can be told from the original.
    bones->m_Node[1].m_ParentId = 0x01020304;
    BlobWrite::container_type swappedPose(kMemTempAlloc), swappedBones(kMemTempAlloc);
    BlobWrite poseWriter(swappedPose, kTransferSwapEndianness, -2);
    poseWriter.Transfer(*pose, "Base");
    BlobWrite bonesWriter(swappedBones, kTransferSwapEndianness, -2);
    bonesWriter.Transfer(*bones, "Base");
    ASSERT_EQ(8u + 2u * 48u, swappedPose.size());
    uint32_t lane;
    // Offset 60 is past the 8-byte root, the 48 bytes of transform 0 and the first lane of
    // transform 1, so this is the second lane of its t, set to 2.5.
    memcpy(&lane, swappedPose.data() + 8 + 48 + 4, 4);
    const float expected = 2.5F;
    uint32_t bits;
    memcpy(&bits, &expected, 4);
    // Compared as bits, since the swapped pattern is not meant to be read as a float.
    EXPECT_EQ(SwapEndianBytes32(bits), lane);
    int32_t parent;
    memcpy(&parent, swappedBones.data() + 20 + 8, 4);  // node 1's parent, after the root and node 0
    EXPECT_EQ(0x04030201, parent);
    // The pose was made from the skeleton and is released before it, each through the allocator
    // that made it.
    skeleton::DestroySkeletonPose(pose, allocator);
    skeleton::DestroySkeleton(bones, allocator);
}

TEST(AnivoraBlob, MathsRecordsAreTheirMemoryImagesFourthLanesIncluded)
{
    math::Axes axes;
    // The fourth lanes hold values of their own throughout, so a writer that sent three components
    // and filled up the last would be noticed.
    axes.m_PreQ = Lanes(0.1F, 0.2F, 0.3F, 0.9F);
    axes.m_PostQ = Lanes(-0.1F, -0.2F, -0.3F, 0.8F);
    axes.m_Sgn = Lanes(1.0F, -1.0F, 1.0F, 5.0F);  // the fourth lane kept as stored
    axes.m_Limit.m_Min = Lanes(-0.5F, -0.6F, -0.7F, 6.0F);
    axes.m_Limit.m_Max = Lanes(0.5F, 0.6F, 0.7F, 7.0F);
    axes.m_Length = 2.5F;
    axes.m_Type = math::kAxesSwingFirst;
    RelocatedBlob blob = WriteRelocatedBlob(axes);
    ASSERT_EQ(88u, blob.size);
    // Comparing the whole record is sound only because it has no padding: 80 bytes of vectors and
    // two 4-byte fields make the 88.
    EXPECT_EQ(0, memcmp(blob.Bytes(), &axes, sizeof(axes)));

    // One transform of 48 bytes and eight 4-byte fields give 80, so this record has no gaps
    // either.
    math::Collider collider;
    collider.m_X.t = Lanes(1.0F, 2.0F, 3.0F, 4.0F);
    collider.m_X.q = Lanes(0.0F, 0.6F, 0.0F, 0.8F);
    collider.m_X.s = Lanes(2.0F, 2.0F, 2.0F, 9.0F);
    collider.m_Type = 3;
    collider.m_XMotionType = 1;
    collider.m_YMotionType = 2;
    collider.m_ZMotionType = 0;
    collider.m_MinLimitX = -10.0F;
    collider.m_MaxLimitX = 20.0F;
    collider.m_MaxLimitY = 30.0F;
    collider.m_MaxLimitZ = 40.0F;
    RelocatedBlob colliderBlob = WriteRelocatedBlob(collider);
    ASSERT_EQ(80u, colliderBlob.size);
    EXPECT_EQ(0, memcmp(colliderBlob.Bytes(), &collider, sizeof(collider)));

    ScalarVectorScalar mixed;
    mixed.before = 11;
    mixed.vector = Lanes(1.0F, 2.0F, 3.0F, 4.0F);
    mixed.after = 12.5F;
    RelocatedBlob mixedBlob = WriteRelocatedBlob(mixed);
    ASSERT_EQ(32u, mixedBlob.size);
    EXPECT_EQ(11, mixedBlob.WordAt(0));
    EXPECT_EQ(0, mixedBlob.WordAt(4));  // padding before the vector is 0
    ExpectLanes(mixedBlob.Root<ScalarVectorScalar>().vector, 1.0F, 2.0F, 3.0F, 4.0F);
    EXPECT_EQ(12.5F, mixedBlob.Root<ScalarVectorScalar>().after);
    // The distance inside the typed view confirms that the compiler puts the last field at the
    // same offset as the blob, 8 for the vector plus its 16 bytes.
    EXPECT_EQ(24u, size_t(reinterpret_cast<const uint8_t*>(&mixedBlob.Root<ScalarVectorScalar>().after) - mixedBlob.Bytes()));
}

TEST(AnivoraBlob, ValueArraysRelocateWithEveryKindAtItsAlignment)
{
    test::CountingAllocator allocator;
    // The kinds are mixed, so an entry's place in the list differs from its index within its kind:
    // the floats stand at 2, 8 and 12 but are values 0, 1 and 2.
    const uint32_t types[] = {kValueTypeBool, kValueTypeInt, kValueTypeFloat, kValueTypePosition, kValueTypeQuaternion,
                              kValueTypeScale, kValueTypeBool, kValueTypeInt, kValueTypeFloat, kValueTypePosition, kValueTypeQuaternion,
                              kValueTypeScale, kValueTypeFloat};
    ValueArrayConstant* layout = CreateValueArrayConstant(types, 13, allocator);
    ASSERT_NE(nullptr, layout);
    // Gives the identifiers 1000 to 1012, so an entry that lands in the wrong slot can be
    // recognised.
    for (uint32_t i = 0; i < layout->m_Count; i++)
        layout->m_ValueArray[i].m_ID = 1000 + i;
    ValueArray* values = CreateValueArray(layout, allocator);
    ASSERT_NE(nullptr, values);
    values->m_BoolValues[1] = true;
    values->m_IntValues[0] = -7;
    values->m_IntValues[1] = 70000;
    // Three floats where the other kinds have two, so a count taken from the wrong kind shows up.
    for (uint32_t i = 0; i < 3; i++)
        values->m_FloatValues[i] = 0.25F * float(i + 1);
    for (uint32_t i = 0; i < 2; i++)
    {
        values->m_PositionValues[i] = Lanes(1.0F + i, 2.0F + i, 3.0F + i, 4.0F + i);
        values->m_QuaternionValues[i] = Lanes(0.0F, 0.0F, i == 0 ? 0.6F : -0.6F, 0.8F);
        values->m_ScaleValues[i] = Lanes(5.0F + i, 6.0F, 7.0F, 8.0F);
    }

    RelocatedBlob blob = WriteRelocatedBlob(*values);
    // Root 48; bools 48-49; ints from 52; floats from 60; vectors from 72 (8-aligned), 32 bytes per kind.
    ASSERT_EQ(168u, blob.size);
    const ValueArray& read = blob.Root<ValueArray>();
    struct Pair
    {
        const char* kind;
        uint32_t count;
        size_t offset;
        uint32_t expectedCount;
        size_t expectedOffset;
    };
    // Each row pairs a count and an offset read from the blob with the expected ones. The two
    // bools end at 50 and the ints start at 52; from there each run begins where the one before
    // ends, the last ending at 168.
    const Pair pairs[] = {
        {"bool", read.m_BoolCount, blob.OffsetOf(read.m_BoolValues.Get()), 2, 48},
        {"int", read.m_IntCount, blob.OffsetOf(read.m_IntValues.Get()), 2, 52},
        {"float", read.m_FloatCount, blob.OffsetOf(read.m_FloatValues.Get()), 3, 60},
        {"position", read.m_PositionCount, blob.OffsetOf(read.m_PositionValues.Get()), 2, 72},
        {"quaternion", read.m_QuaternionCount, blob.OffsetOf(read.m_QuaternionValues.Get()), 2, 104},
        {"scale", read.m_ScaleCount, blob.OffsetOf(read.m_ScaleValues.Get()), 2, 136},
    };
    for (const Pair& pair : pairs)
    {
        EXPECT_EQ(pair.expectedCount, pair.count) << pair.kind;
        EXPECT_EQ(pair.expectedOffset, pair.offset) << pair.kind;
    }
    // This flag was not set above, so it also shows that the new array started out false.
    EXPECT_FALSE(read.m_BoolValues[0]);
    EXPECT_TRUE(read.m_BoolValues[1]);
    EXPECT_EQ(-7, read.m_IntValues[0]);
    EXPECT_EQ(70000, read.m_IntValues[1]);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(0.25F * float(i + 1), read.m_FloatValues[i]);
    for (uint32_t i = 0; i < 2; i++)
    {
        ExpectLanes(read.m_PositionValues[i], 1.0F + i, 2.0F + i, 3.0F + i, 4.0F + i);
        ExpectLanes(read.m_QuaternionValues[i], 0.0F, 0.0F, i == 0 ? 0.6F : -0.6F, 0.8F);
        ExpectLanes(read.m_ScaleValues[i], 5.0F + i, 6.0F, 7.0F, 8.0F);
    }

    // The layout: count, then 16-byte entries right after the root.
    RelocatedBlob layoutBlob = WriteRelocatedBlob(*layout);
    // An 8-byte root and 13 entries of 16 bytes make 216.
    ASSERT_EQ(8u + 13u * 16u, layoutBlob.size);
    const ValueArrayConstant& readLayout = layoutBlob.Root<ValueArrayConstant>();
    ASSERT_EQ(13u, readLayout.m_Count);
    EXPECT_EQ(8u, layoutBlob.OffsetOf(readLayout.m_ValueArray.Get()));
    for (uint32_t i = 0; i < 13; i++)
    {
        const ValueConstant& entry = readLayout.m_ValueArray[i];
        EXPECT_EQ(1000 + i, entry.m_ID);
        EXPECT_EQ(types[i], entry.m_Type);
        // The index and type identifier were worked out when the layout was made, so they are
        // compared with the source and not with numbers written here.
        EXPECT_EQ(layout->m_ValueArray[i].m_Index, entry.m_Index);
        EXPECT_EQ(layout->m_ValueArray[i].m_TypeID, entry.m_TypeID);
    }

    // A mask made from the layout has no bool flags: a null pointer, no bytes.
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    ASSERT_NE(nullptr, mask);
    // One flag is set in each kind, at the positions that setFlag repeats below; the two must be
    // changed together.
    mask->m_IntValues[1] = true;
    mask->m_FloatValues[2] = true;
    mask->m_PositionValues[0] = true;
    mask->m_QuaternionValues[1] = true;
    mask->m_ScaleValues[0] = true;
    RelocatedBlob maskBlob = WriteRelocatedBlob(*mask);
    // Root 48; five flag runs, each starting at a multiple of 4.
    ASSERT_EQ(48u + 4u + 4u + 4u + 4u + 2u, maskBlob.size);
    // The runs lie at 48, 52, 56, 60 and 64. Each of the first four is filled up to 4 bytes, while
    // the last keeps its bare 2, which gives the 66 bytes checked above.
    const ValueArrayMask& readMask = maskBlob.Root<ValueArrayMask>();
    EXPECT_EQ(0u, readMask.m_BoolCount);
    // The bool count is at 0 and its pointer at 4, so a stored 0 here is the null pointer itself.
    EXPECT_EQ(0, maskBlob.WordAt(4));
    EXPECT_TRUE(readMask.m_BoolValues.IsNull());
    const bool* runs[] = {readMask.m_IntValues.Get(), readMask.m_FloatValues.Get(), readMask.m_PositionValues.Get(),
                          readMask.m_QuaternionValues.Get(), readMask.m_ScaleValues.Get()};
    const uint32_t counts[] = {readMask.m_IntCount, readMask.m_FloatCount, readMask.m_PositionCount, readMask.m_QuaternionCount,
                               readMask.m_ScaleCount};
    // The position of the single true flag in each run, in the same order as runs and counts. Each
    // other flag must read false.
    const uint32_t setFlag[] = {1, 2, 0, 1, 0};
    for (int kind = 0; kind < 5; kind++)
        for (uint32_t i = 0; i < counts[kind]; i++)
            EXPECT_EQ(i == setFlag[kind], runs[kind][i]) << kind << " " << i;

    DestroyValueArrayMask(mask, allocator);
    DestroyValueArray(values, allocator);
    DestroyValueArrayConstant(layout, allocator);
    // Nothing may still be allocated once the mask, the values and the layout are given back.
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraBlob, SkeletonsPosesAndMasksRelocate)
{
    test::CountingAllocator allocator;
    // Three nodes but only two axes: node 0 has the axes index -1, and the other two point at 0
    // and 1.
    skeleton::Skeleton* skeleton = skeleton::CreateSkeleton(3, 2, allocator);
    ASSERT_NE(nullptr, skeleton);
    const int32_t parents[] = {-1, 0, 1};
    const int32_t axesIds[] = {-1, 0, 1};
    for (int i = 0; i < 3; i++)
    {
        skeleton->m_Node[i].m_ParentId = parents[i];
        skeleton->m_Node[i].m_AxesId = axesIds[i];
        // The top bit is set, so an identifier treated as signed somewhere on the way would be
        // exposed.
        skeleton->m_ID[i] = 0xA0000000u + uint32_t(i);
    }
    for (int a = 0; a < 2; a++)
    {
        math::Axes& axes = skeleton->m_AxesArray[a];
        axes.m_PreQ = Lanes(0.1F * a, 0.0F, 0.0F, 1.0F);
        axes.m_Limit.m_Max = Lanes(0.5F + a, 0.6F, 0.7F, 3.0F);
        axes.m_Length = 1.5F + a;
        axes.m_Type = a;
    }
    RelocatedBlob blob = WriteRelocatedBlob(*skeleton);
    // Root 20; nodes 20-43; identifiers 44-55; axes from 56 (8-aligned), 88 each.
    ASSERT_EQ(56u + 2u * 88u, blob.size);
    // A pointer is stored as the distance from its own place in the blob, which is what lets the
    // blob be moved: the field at 4 holds 16 and leads to 20.
    EXPECT_EQ(16, blob.WordAt(4));   // the node pointer at 4 reaches 20
    EXPECT_EQ(36, blob.WordAt(8));   // identifiers at 44
    EXPECT_EQ(40, blob.WordAt(16));  // axes at 56
    const skeleton::Skeleton& read = blob.Root<skeleton::Skeleton>();
    ASSERT_EQ(3, read.m_Count);
    ASSERT_EQ(2u, read.m_AxesCount);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(parents[i], read.m_Node[i].m_ParentId);
        EXPECT_EQ(axesIds[i], read.m_Node[i].m_AxesId);
        EXPECT_EQ(0xA0000000u + uint32_t(i), read.m_ID[i]);
    }
    // Axes have no padding, so comparing their bytes compares all their fields, fourth lanes
    // included.
    for (int a = 0; a < 2; a++)
        EXPECT_EQ(0, memcmp(&read.m_AxesArray[a], &skeleton->m_AxesArray[a], sizeof(math::Axes))) << a;

    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(skeleton, allocator);
    ASSERT_NE(nullptr, pose);
    for (int i = 0; i < 3; i++)
    {
        // The fourth lanes of t and s differ from bone to bone, so a lane that was dropped or
        // taken from a neighbour would show.
        pose->m_X[i].t = Lanes(float(i), 1.0F, 2.0F, 10.0F + i);
        pose->m_X[i].q = Lanes(0.0F, 0.6F, 0.0F, 0.8F);
        pose->m_X[i].s = Lanes(1.0F, 2.0F, 3.0F, 20.0F + i);
    }
    RelocatedBlob poseBlob = WriteRelocatedBlob(*pose);
    // Root 8; transforms from 8, 48 each.
    ASSERT_EQ(8u + 3u * 48u, poseBlob.size);
    const skeleton::SkeletonPose& readPose = poseBlob.Root<skeleton::SkeletonPose>();
    ASSERT_EQ(3u, readPose.m_Count);
    // The root is 8 bytes and the transforms need only 8-alignment, so they follow without a gap.
    EXPECT_EQ(8u, poseBlob.OffsetOf(readPose.m_X.Get()));
    for (int i = 0; i < 3; i++)
    {
        ExpectLanes(readPose.m_X[i].t, float(i), 1.0F, 2.0F, 10.0F + i);
        ExpectLanes(readPose.m_X[i].q, 0.0F, 0.6F, 0.0F, 0.8F);
        ExpectLanes(readPose.m_X[i].s, 1.0F, 2.0F, 3.0F, 20.0F + i);
    }

    // The two elements differ in both fields, and the test reads the hash of one and the weight of
    // the other, which fails if the order or the size of an element is wrong.
    const skeleton::SkeletonMaskElement elements[] = {{0x1234u, 0.5F}, {0x5678u, 1.0F}};
    skeleton::SkeletonMask* mask = skeleton::CreateSkeletonMask(2, elements, allocator);
    ASSERT_NE(nullptr, mask);
    RelocatedBlob maskBlob = WriteRelocatedBlob(*mask);
    ASSERT_EQ(8u + 2u * 8u, maskBlob.size);
    const skeleton::SkeletonMask& readMask = maskBlob.Root<skeleton::SkeletonMask>();
    ASSERT_EQ(2u, readMask.m_Count);
    EXPECT_EQ(0x5678u, readMask.m_Data[1].m_PathHash);
    EXPECT_EQ(0.5F, readMask.m_Data[0].m_Weight);

    // An empty skeleton: the root alone, every pointer 0.
    skeleton::Skeleton* empty = skeleton::CreateSkeleton(0, 0, allocator);
    ASSERT_NE(nullptr, empty);
    RelocatedBlob emptyBlob = WriteRelocatedBlob(*empty);
    ASSERT_EQ(20u, emptyBlob.size);
    // Goes through the root word by word: the two counts and the three pointers must all be 0, as
    // there is nothing to point at.
    for (size_t offset = 0; offset < 20; offset += 4)
        EXPECT_EQ(0, emptyBlob.WordAt(offset)) << offset;

    skeleton::DestroySkeleton(empty, allocator);
    skeleton::DestroySkeletonMask(mask, allocator);
    skeleton::DestroySkeletonPose(pose, allocator);
    skeleton::DestroySkeleton(skeleton, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraBlob, ClipsRelocateWithTheirThreeStoresAndBinding)
{
    test::CountingAllocator allocator;
    // Starts from a clip with no curves; its three stores are then filled by hand, so the sizes in
    // the blob are known exactly.
    animation::Clip* clip = animation::CreateClipSimple(0, allocator);
    ASSERT_NE(nullptr, clip);
    // The last word has all bits set, to show that key data is carried as plain words and not
    // interpreted on the way.
    const uint32_t words[] = {1, 2, 3, 4, 0xFFFFFFFFu};
    animation::StreamedClip& streamed = clip->m_StreamedClip;
    // Allocating the array does not set the size field, so dataSize is assigned separately and has
    // to match the 5 words allocated.
    ASSERT_TRUE(AllocateLinkedArray(streamed.data, 5, 0u, 4, allocator));
    streamed.dataSize = 5;
    streamed.curveCount = 2;
    memcpy(streamed.data.Get(), words, sizeof(words));
    animation::DenseClip& dense = clip->m_DenseClip;
    // Two frames of three curves need 6 samples, which is the length given to the sample array
    // below.
    dense.m_FrameCount = 2;
    dense.m_CurveCount = 3;
    dense.m_SampleRate = 30.0F;
    dense.m_BeginTime = -0.5F;
    ASSERT_TRUE(AllocateLinkedArray(dense.m_SampleArray, 6, 0.0F, 4, allocator));
    dense.m_SampleArraySize = 6;
    for (int i = 0; i < 6; i++)
        dense.m_SampleArray[i] = 0.5F * i;
    // Fills in the store's curve count along with its data; the test does not set it, yet it reads
    // back as 4 below.
    ASSERT_TRUE(animation::CreateConstantClip(clip->m_ConstantClip, 4, allocator));
    for (int i = 0; i < 4; i++)
        clip->m_ConstantClip.data[i] = -1.0F - i;

    // Without a binding the pointer stays 0 and nothing is linked in the source.
    RelocatedBlob unbound = WriteRelocatedBlob(*clip);
    // Root 48; key words 48-67; samples 68-91; constants 92-107.
    ASSERT_EQ(108u, unbound.size);
    // Checked on the source after writing, since the writer works on the clip itself and must not
    // leave a binding behind in it.
    EXPECT_TRUE(clip->m_Binding.IsNull());
    EXPECT_EQ(0, unbound.WordAt(44));

    // Makes two entries of one kind, floats. Only entry 1 gets an identifier, so reading 77 back
    // proves that the second element was reached.
    ValueArrayConstant* binding = CreateValueArrayConstant(kValueTypeFloat, 2, allocator);
    ASSERT_NE(nullptr, binding);
    binding->m_ValueArray[1].m_ID = 77;
    ASSERT_TRUE(clip->m_Binding.Set(binding));
    RelocatedBlob blob = WriteRelocatedBlob(*clip);
    // The binding record at 108, its entries at 116.
    ASSERT_EQ(116u + 2u * 16u, blob.size);
    // The pointer field at 44 plus 64 gives 108, the byte after the constants, so adding a binding
    // leaves the earlier offsets as they were.
    EXPECT_EQ(64, blob.WordAt(44));
    const animation::Clip& read = blob.Root<animation::Clip>();
    ASSERT_EQ(5u, read.m_StreamedClip.dataSize);
    EXPECT_EQ(2u, read.m_StreamedClip.curveCount);
    EXPECT_EQ(48u, blob.OffsetOf(read.m_StreamedClip.data.Get()));
    EXPECT_EQ(0, memcmp(read.m_StreamedClip.data.Get(), words, sizeof(words)));
    EXPECT_EQ(2, read.m_DenseClip.m_FrameCount);
    EXPECT_EQ(3u, read.m_DenseClip.m_CurveCount);
    EXPECT_EQ(30.0F, read.m_DenseClip.m_SampleRate);
    EXPECT_EQ(-0.5F, read.m_DenseClip.m_BeginTime);
    ASSERT_EQ(6u, read.m_DenseClip.m_SampleArraySize);
    EXPECT_EQ(68u, blob.OffsetOf(read.m_DenseClip.m_SampleArray.Get()));
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(0.5F * i, read.m_DenseClip.m_SampleArray[i]);
    ASSERT_EQ(4u, read.m_ConstantClip.curveCount);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(-1.0F - i, read.m_ConstantClip.data[i]);
    ASSERT_FALSE(read.m_Binding.IsNull());
    // Two levels of pointers are followed from here: from the clip to the binding record at 108,
    // and from that to its entries at 116.
    EXPECT_EQ(108u, blob.OffsetOf(read.m_Binding.Get()));
    ASSERT_EQ(2u, read.m_Binding->m_Count);
    EXPECT_EQ(77u, read.m_Binding->m_ValueArray[1].m_ID);
    EXPECT_EQ(uint32_t(kValueTypeFloat), read.m_Binding->m_ValueArray[0].m_Type);

    // The relocated clip samples as the source does.
    EXPECT_EQ(animation::GetClipCurveCount(*clip), animation::GetClipCurveCount(read));

    // The binding was made apart from the clip and is destroyed apart from it. The live count of 0
    // at the end shows that nothing is left over.
    DestroyValueArrayConstant(binding, allocator);
    animation::DestroyClip(clip, allocator);
    EXPECT_EQ(0, allocator.live);
}
}
