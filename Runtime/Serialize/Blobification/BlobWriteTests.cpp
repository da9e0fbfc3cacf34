/*
 * Checks the blobs that BlobWrite lays out and the range limit of OffsetPtr::Set. The usual path
 * is to build a source graph on the stack, write its head through a BlobWrite, copy the bytes into
 * an aligned buffer and read them in place through the same struct. That cast works because
 * platform -2 uses 4-byte offsets, as OffsetPtr does in memory. Where byte order, padding or
 * 8-byte pointers matter, raw bytes or the raw offset are compared instead. Each struct's Transfer
 * must visit fields in declaration order, since that order fixes where fields and targets land.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Serialize/Blobification/BlobWrite.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    struct IntAndPointer
    {
        DECLARE_SERIALIZE(IntAndPointer)
        int32_t value = 7;
        OffsetPtr<float> pointer;
    };
    // Writing value first puts the pointer at 4; its float follows the 8-byte head at 8, so the
    // stored offset is 8 - 4 = 4.
    template<class T> void IntAndPointer::Transfer(T& transfer) { transfer.Transfer(value, "value"); transfer.Transfer(pointer, "pointer"); }

    struct ByteThenInt
    {
        DECLARE_SERIALIZE(ByteThenInt)
        uint8_t byte = 0xAA;
        int32_t value = 0x11223344;
    };
    template<class T> void ByteThenInt::Transfer(T& transfer) { transfer.Transfer(byte, "byte"); transfer.Transfer(value, "value"); }

    struct WithArray
    {
        DECLARE_SERIALIZE(WithArray)
        uint32_t count = 0;
        OffsetPtr<ByteThenInt> items;
    };
    template<class T> void WithArray::Transfer(T& transfer)
    {
        transfer.Transfer(count, "count");
        // The wrapper holds references to items and count, so both must outlive it. No allocator
        // is passed: writing only reads the elements, and without one Resize leaves the array as
        // it is.
        OffsetPtrArrayTransfer<ByteThenInt> array(items, count);
        transfer.Transfer(array, "items");
    }

    // A source graph: the structure followed by its targets.
    struct IntAndPointerSource { IntAndPointer head; float target; };
    // Head and targets share one object, which keeps every distance far inside the 32 bits that
    // Set accepts.
    struct WithArraySource { WithArray head; ByteThenInt items[3]; };

    // A vector lets one EXPECT_EQ compare the length and every byte.
    std::vector<uint8_t> Bytes(const BlobWrite::container_type& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
}

TEST(SerializeBlobWrite, IntAndPointerToFloatIsTwelveBytesAndRelocates)
{
    IntAndPointerSource source;
    source.target = 2.5f;
    source.head.pointer.Set(&source.target);
    BlobWrite::container_type bytes(kMemTempAlloc);
    BlobWrite writer(bytes, 0, -2);
    writer.Transfer(source.head, "Base");
    // This has to stop the test on a mismatch, because the memcpy below reads 12 bytes regardless.
    ASSERT_EQ(12u, bytes.size());
    int32_t words[3];
    memcpy(words, bytes.data(), 12);
    EXPECT_EQ(7, words[0]);
    EXPECT_EQ(4, words[1]);

    // Copied anywhere, the pointer still finds its float.
    alignas(16) uint8_t moved[32];
    memcpy(moved + 16, bytes.data(), bytes.size());
    const IntAndPointer* blob = reinterpret_cast<const IntAndPointer*>(moved + 16);
    EXPECT_EQ(2.5f, *blob->pointer);

    // Swapped: every value byte-reversed.
    BlobWrite::container_type swapped(kMemTempAlloc);
    BlobWrite swapWriter(swapped, kTransferSwapEndianness, -2);
    swapWriter.Transfer(source.head, "Base");
    // The offset is swapped like any other value, so 4 becomes 0, 0, 0, 4. The float 2.5 is
    // 0x40200000, which gives 0x40, 0x20, 0, 0.
    std::vector<uint8_t> expected = {0, 0, 0, 7, 0, 0, 0, 4, 0x40, 0x20, 0, 0};
    EXPECT_EQ(expected, Bytes(swapped));
}

TEST(SerializeBlobWrite, NullPointersAndEmptyArraysAddNothing)
{
    IntAndPointer head;
    BlobWrite::container_type bytes(kMemTempAlloc);
    // The writer can be a temporary because it keeps a reference to bytes, which outlives it.
    BlobWrite(bytes, 0, -2).Transfer(head, "Base");
    // A null pointer is stored as offset 0 and appends no target, so only the 8-byte head remains.
    EXPECT_EQ(std::vector<uint8_t>({7, 0, 0, 0, 0, 0, 0, 0}), Bytes(bytes));

    WithArray empty;
    BlobWrite::container_type arrayBytes(kMemTempAlloc);
    BlobWrite(arrayBytes, 0, -2).Transfer(empty, "Base");
    // Parentheses matter here: they ask for eight zero bytes, while braces would make a list of
    // the two values 8 and 0.
    EXPECT_EQ(std::vector<uint8_t>(8, 0), Bytes(arrayBytes));
}

TEST(SerializeBlobWrite, ByteThenIntPlacesTheIntAtFour)
{
    ByteThenInt value;
    BlobWrite::container_type bytes(kMemTempAlloc);
    BlobWrite(bytes, 0, -2).Transfer(value, "Base");
    // The byte takes offset 0, then the writer aligns to 4 before the int. The three skipped bytes
    // must be zero, and the unswapped int lies low byte first.
    EXPECT_EQ(std::vector<uint8_t>({0xAA, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}), Bytes(bytes));
}

TEST(SerializeBlobWrite, ArraysRelocateAndUseWidePointersOnSixtyFourBitTargets)
{
    WithArraySource source;
    for (int i = 0; i < 3; i++)
    {
        // Distinct bytes and values per element make a wrong element stride show up as a wrong
        // value.
        source.items[i].byte = static_cast<uint8_t>(i);
        source.items[i].value = 100 + i;
    }
    source.head.count = 3;
    source.head.items.Set(source.items);
    BlobWrite::container_type bytes(kMemTempAlloc);
    BlobWrite(bytes, 0, -2).Transfer(source.head, "Base");
    // The head is 8 bytes (count and a 4-byte pointer), and each element takes 8: one byte, three
    // of padding, four for the int.
    ASSERT_EQ(8u + 3 * 8u, bytes.size());
    alignas(16) uint8_t moved[64];
    // Offset 4 moves the block off its 16-byte boundary while keeping the 4-byte alignment its
    // fields need.
    memcpy(moved + 4, bytes.data(), bytes.size());
    const WithArray* blob = reinterpret_cast<const WithArray*>(moved + 4);
    ASSERT_EQ(3u, blob->count);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(i, blob->items[i].byte);
        EXPECT_EQ(100 + i, blob->items[i].value);
    }

    EXPECT_TRUE(IsBuildTarget64BitBlob(19));
    EXPECT_FALSE(IsBuildTarget64BitBlob(-2));
    BlobWrite::container_type wide(kMemTempAlloc);
    BlobWrite(wide, 0, 24).Transfer(source.head, "Base");
    ASSERT_EQ(12u + 3 * 8u, wide.size());
    // The wide blob can't be read through WithArray, whose pointer has 4 bytes, so the 8-byte
    // offset is copied out from behind the count.
    int64_t offset;
    memcpy(&offset, wide.data() + 4, 8);
    EXPECT_EQ(8, offset);  // the array starts right after the 12-byte head, at 12
}

namespace
{
    // Three bytes in an array, then a pointer to a single byte: the byte's
    // offset is computed at the next multiple of 4.
    struct BytesThenBytePointer
    {
        DECLARE_SERIALIZE(BytesThenBytePointer)
        uint32_t count = 0;
        OffsetPtr<uint8_t> bytes;
        OffsetPtr<uint8_t> one;
    };
    // The order matters: the three array bytes are appended at 12 to 14, behind the 12-byte head,
    // before the target of one is placed.
    template<class T> void BytesThenBytePointer::Transfer(T& transfer)
    {
        transfer.Transfer(count, "count");
        OffsetPtrArrayTransfer<uint8_t> array(bytes, count);
        transfer.Transfer(array, "bytes");
        transfer.Transfer(one, "one");
    }
    struct BytesThenBytePointerSource { BytesThenBytePointer head; uint8_t three[3]; uint8_t single; };
}

TEST(SerializeBlobWrite, APointerToAByteAfterAnOddSizedArrayResolvesInsideTheBlob)
{
    BytesThenBytePointerSource source;
    source.three[0] = 1;
    source.three[1] = 2;
    source.three[2] = 3;
    source.single = 0x5A;
    source.head.count = 3;
    source.head.bytes.Set(source.three);
    source.head.one.Set(&source.single);
    BlobWrite::container_type bytes(kMemTempAlloc);
    BlobWrite(bytes, 0, -2).Transfer(source.head, "Base");

    alignas(16) uint8_t moved[64] = {};
    ASSERT_LE(bytes.size(), sizeof(moved));
    memcpy(moved, bytes.data(), bytes.size());
    const BytesThenBytePointer* blob = reinterpret_cast<const BytesThenBytePointer*>(moved);
    // The pointer field lies at 8 and the byte at 16, the next multiple of 4 after the array's end
    // at 15, so the offset is 8.
    const uint8_t* one = blob->one.Get();
    // The bound is asserted before the dereference below, so an offset past the end stops the test
    // instead of reading stray buffer bytes.
    ASSERT_LT(one, moved + bytes.size());
    EXPECT_EQ(0x5A, *one);
    // moved is 16-byte aligned, so the address modulo 4 equals the blob offset modulo 4.
    EXPECT_EQ(0, reinterpret_cast<uintptr_t>(one) % 4);
    EXPECT_EQ(3, blob->bytes[2]);
}

TEST(SerializeOffsetPtr, ADistanceBeyondThirtyTwoBitsIsAnErrorAndLeavesThePointerNull)
{
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "every distance of a 32-bit address space wraps back onto its target";
    // distance is counted in bytes from the pointer's own address, and fits says whether Set must
    // accept it.
    struct Case { const char* what; int64_t distance; bool fits; };
    const Case cases[] = {
        {"the largest forward distance", INT32_MAX, true},
        {"the largest backward distance", INT32_MIN, true},
        {"one past forward", int64_t(INT32_MAX) + 1, false},
        {"one past backward", int64_t(INT32_MIN) - 1, false},
        {"four gigabytes on", int64_t(1) << 32, false},
    };
    // The last case would become 0 if cut to 32 bits, which reads as null, so Set has to report
    // failure and not just end up null. One past forward would wrap to the largest backward
    // distance.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OffsetPtr<int> pointer;
        // Never dereferenced: only the distance matters.
        int* target = reinterpret_cast<int*>(reinterpret_cast<uintptr_t>(&pointer) + static_cast<uintptr_t>(c.distance));
        // Created inside the loop, so the counts below cover one case only.
        SerializeLogCapture log;
        EXPECT_EQ(c.fits, pointer.Set(target));
        if (c.fits)
        {
            EXPECT_EQ(target, pointer.Get());
            EXPECT_EQ(0u, log.Count("Offset pointer"));
        }
        else
        {
            EXPECT_TRUE(pointer.IsNull());
            EXPECT_EQ(1u, log.Count("Offset pointer target is too far away"));
        }
    }
}

namespace
{
    // A pointer to a zero byte, then a field written after the target.
    struct ByteThenLater
    {
        DECLARE_SERIALIZE(ByteThenLater)
        OffsetPtr<uint8_t> byte;
        uint32_t later = 0;
    };
    // later is written after the byte's target, while the head that contains it is still open.
    template<class T> void ByteThenLater::Transfer(T& transfer)
    {
        transfer.Transfer(byte, "byte");
        transfer.Transfer(later, "later");
    }
    struct ByteThenLaterSource { ByteThenLater head; uint8_t zero = 0; };

    // Two pointers to equal values: the second can share the first's.
    struct TwoInts
    {
        DECLARE_SERIALIZE(TwoInts)
        OffsetPtr<int32_t> first;
        OffsetPtr<int32_t> second;
    };
    template<class T> void TwoInts::Transfer(T& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
    struct TwoIntsSource { TwoInts head; int32_t a = 77; int32_t b = 77; };

    // Two pointers to records that hold pointers of their own.
    struct HoldsInt
    {
        DECLARE_SERIALIZE(HoldsInt)
        OffsetPtr<int32_t> value;
    };
    template<class T> void HoldsInt::Transfer(T& transfer) { transfer.Transfer(value, "value"); }
    struct TwoHolders
    {
        DECLARE_SERIALIZE(TwoHolders)
        OffsetPtr<HoldsInt> first;
        OffsetPtr<HoldsInt> second;
    };
    template<class T> void TwoHolders::Transfer(T& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
    // The head takes 16 bytes, so three lies at 16 to 18 and the next aligned target would start
    // at 20, leaving byte 19 as padding.
    struct PaddedArrays
    {
        DECLARE_SERIALIZE(PaddedArrays)
        uint32_t threeCount = 0;
        OffsetPtr<uint8_t> three;
        uint32_t fourCount = 0;
        OffsetPtr<uint8_t> four;
    };
    template<class T> void PaddedArrays::Transfer(T& transfer)
    {
        transfer.Transfer(threeCount, "threeCount");
        OffsetPtrArrayTransfer<uint8_t> a(three, threeCount);
        transfer.Transfer(a, "three");
        transfer.Transfer(fourCount, "fourCount");
        OffsetPtrArrayTransfer<uint8_t> b(four, fourCount);
        transfer.Transfer(b, "four");
    }
    struct WithPaddedArrays { PaddedArrays head; uint8_t three[3] = {}; uint8_t four[4] = {}; };
    // a and b differ so that reading the wrong holder's target is visible.
    struct TwoHoldersSource { TwoHolders head; HoldsInt one; HoldsInt two; int32_t a = 5; int32_t b = 6; };
}

TEST(SerializeBlobWrite, DeduplicationFoldsOnlyOntoFinishedBytesWithoutPointers)
{
    ByteThenLaterSource source;
    source.head.byte.Set(&source.zero);
    // The head's full size is reserved before its fields are written. If the zero byte were folded
    // onto the slot of later, storing 5 there would change what the pointer reads.
    source.head.later = 5;
    BlobWrite::container_type bytes(kMemTempAlloc);
    BlobWrite writer(bytes, 0, -2);
    writer.SetReduceCopy(true);
    writer.Transfer(source.head, "Base");
    alignas(16) uint8_t moved[64] = {};
    memcpy(moved, bytes.data(), bytes.size());
    const ByteThenLater* blob = reinterpret_cast<const ByteThenLater*>(moved);
    EXPECT_EQ(5u, blob->later);
    EXPECT_EQ(0, *blob->byte);

    // Equal finished values still share one copy.
    TwoIntsSource ints;
    ints.head.first.Set(&ints.a);
    ints.head.second.Set(&ints.b);
    BlobWrite::container_type folded(kMemTempAlloc);
    BlobWrite foldingWriter(folded, 0, -2);
    foldingWriter.SetReduceCopy(true);
    foldingWriter.Transfer(ints.head, "Base");
    // That is the 8-byte head plus one shared int at 8. The offsets still differ, 8 for first and
    // 4 for second, because each is measured from its own field.
    EXPECT_EQ(12u, folded.size());
    // The buffer is reused from here on, so blob must not be read after this copy.
    memcpy(moved, folded.data(), folded.size());
    const TwoInts* two = reinterpret_cast<const TwoInts*>(moved);
    EXPECT_EQ(two->first.Get(), two->second.Get());
    EXPECT_EQ(77, *two->second);

    // A fold never reaches into the padding that is cut with the target:
    // 3 zero bytes, then 4 zero bytes that would match them plus a pad byte.
    WithPaddedArrays padded;
    padded.head.threeCount = 3;
    padded.head.three.Set(padded.three);
    padded.head.fourCount = 4;
    padded.head.four.Set(padded.four);
    BlobWrite::container_type cut(kMemTempAlloc);
    BlobWrite cutWriter(cut, 0, -2);
    cutWriter.SetReduceCopy(true);
    cutWriter.Transfer(padded.head, "Base");
    memcpy(moved, cut.data(), cut.size());
    const PaddedArrays* arrays = reinterpret_cast<const PaddedArrays*>(moved);
    // Wherever the four bytes land, folded or not, their end must not pass the end of the blob. A
    // fold onto 16 would need byte 19.
    EXPECT_LE(arrays->four.Get() + 4, moved + cut.size());

    // Records whose bytes hold offsets are never folded: equal offsets
    // at different places point at different targets.
    TwoHoldersSource holders;
    holders.head.first.Set(&holders.one);
    holders.head.second.Set(&holders.two);
    holders.one.value.Set(&holders.a);
    holders.two.value.Set(&holders.b);
    BlobWrite::container_type nested(kMemTempAlloc);
    BlobWrite nestedWriter(nested, 0, -2);
    nestedWriter.SetReduceCopy(true);
    nestedWriter.Transfer(holders.head, "Base");
    memcpy(moved, nested.data(), nested.size());
    const TwoHolders* held = reinterpret_cast<const TwoHolders*>(moved);
    // In the blob the first record lies at 8 with its int at 12, the second at 16 with its int at
    // 20. Both records hold offset 4, so folding them would make second read 5.
    EXPECT_EQ(5, *held->first->value);
    EXPECT_EQ(6, *held->second->value);
}
