/*
 * Checks the streamed binary form from both sides: records are written to bytes with WriteToBytes,
 * then compared with fixed bytes or read back with ReadFromBytes, whose bool argument selects the
 * swapped byte order. A record has one Transfer template for both directions, so the order of its
 * calls is the stored layout. The damage tests overwrite counts or flag bytes in a buffer and use
 * SerializeLogCapture to count the reports. The array tests hold the reader's growth and one-block
 * paths against an instance counter, a field-by-field read of the same bytes and the original
 * records.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    // Copies into a std::vector so that gtest can compare the bytes with an expected list and
    // print both on failure.
    std::vector<uint8_t> Bytes(const dynamic_array<uint8_t>& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

    // A one-byte field before a four-byte one, which shows whether padding is stored: five bytes
    // without Align, eight with it.
    struct BoolInt
    {
        DECLARE_SERIALIZE(BoolInt)
        bool flag = true;
        // The four bytes differ, so the stored order can be read off the golden bytes.
        int32_t value = 0x01020304;
        // A switch for Transfer that is not stored itself; a reader would have to set it the same
        // way before reading.
        bool align = false;
    };
    template<class TransferFunction>
    void BoolInt::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(flag, "flag");
        // Without this step value is stored at position 1, straight after flag; with it three zero
        // bytes come first and value starts at 4.
        if (align)
            transfer.Align();
        transfer.Transfer(value, "value");
    }

    struct Inner
    {
        DECLARE_SERIALIZE(Inner)
        int16_t a = 0;
        core::string name;
        bool operator==(const Inner& o) const { return a == o.a && name == o.name; }
        bool operator<(const Inner& o) const { return a < o.a; }
    };
    template<class TransferFunction>
    void Inner::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        // The two bytes of a would leave the string's length at an odd half word; this moves it to
        // the next multiple of 4.
        transfer.Align();
        transfer.Transfer(name, "name");
    }

    // One field of every kind the streamed form knows.
    struct AllKinds
    {
        DECLARE_SERIALIZE(AllKinds)
        bool b = false; char c = 0; int8_t s8 = 0; uint8_t u8 = 0;
        int16_t s16 = 0; uint16_t u16 = 0; int32_t i32 = 0; uint32_t u32 = 0; float f = 0;
        int64_t s64 = 0; uint64_t u64 = 0; double d = 0;
        core::string text; KorviStr korviText; std::string plainText;
        std::vector<int32_t> ints; dynamic_array<uint8_t> bytes; dynamic_array<float> floats{kMemTempAlloc};
        std::vector<Inner> inners; std::list<uint16_t> list;
        std::map<int32_t, core::string> map; std::multimap<int16_t, int64_t> multimap; std::set<int16_t> set;
        std::pair<uint8_t, double> pair{0, 0};
        // staticCount says how many of the four slots are in use. Both are handed to a
        // StaticArrayTransfer in Transfer.
        int32_t staticData[4] = {0, 0, 0, 0}; uint32_t staticCount = 0;
        // blobSize is the number of bytes in use, which may be less than the six that blob can
        // hold.
        uint8_t blob[6] = {0, 0, 0, 0, 0, 0}; uint32_t blobSize = 0;
        StreamingInfo info;

        // Gives each field a value other than its default, so a field that the read skips makes
        // the comparison fail.
        void Fill()
        {
            // The unsigned values lie above the signed range of their width (250 over 127, 60000
            // over 32767), so a mix-up of signedness shows.
            b = true; c = 'x'; s8 = -5; u8 = 250; s16 = -30000; u16 = 60000; i32 = -123456789; u32 = 0xDEADBEEF;
            // The floating-point values here have exact binary forms, and the round trip must
            // return the same bits, so comparing with == is sound.
            f = 1.5f; s64 = -(int64_t(1) << 40); u64 = 0x0102030405060708ull; d = -2.25;
            text = "hello"; korviText = "engine text"; plainText = "abc";
            ints = {1, -2, 3}; bytes.push_back(7); bytes.push_back(8); bytes.push_back(9);
            floats.push_back(0.5f); floats.push_back(-4.0f);
            Inner first; first.a = 3; first.name = "three";
            Inner second; second.a = -1; second.name = "";
            inners = {first, second}; list = {1, 2, 65535};
            map[5] = "five"; map[-1] = "minus one";
            // Two entries share key 2. They must both survive, and 20 must stay before 21, because
            // comparing multimaps compares their elements in sequence; the reader keeps this by
            // inserting with the end as its hint.
            multimap.insert(std::make_pair(int16_t(2), int64_t(20))); multimap.insert(std::make_pair(int16_t(2), int64_t(21)));
            multimap.insert(std::make_pair(int16_t(1), int64_t(10)));
            set = {9, -9, 4};
            pair = std::make_pair(uint8_t(200), 3.5);
            // Two of the four slots are used; the others stay zero on both sides of the
            // comparison.
            staticData[0] = 11; staticData[1] = 22; staticCount = 2;
            blobSize = 5; memcpy(blob, "\x01\x02\x03\x04\x05", 5);
            info.offset = 100; info.size = 200; info.path = "archive:/resource";
        }
        // Compares staticData and blob whole, including the part beyond their counts, so a read
        // that writes past the count is noticed too. The dynamic arrays are compared through
        // vector copies, element by element.
        bool operator==(const AllKinds& o) const
        {
            return b == o.b && c == o.c && s8 == o.s8 && u8 == o.u8 && s16 == o.s16 && u16 == o.u16 && i32 == o.i32 &&
                   u32 == o.u32 && f == o.f && s64 == o.s64 && u64 == o.u64 && d == o.d && text == o.text &&
                   korviText == o.korviText && plainText == o.plainText && ints == o.ints &&
                   std::vector<uint8_t>(bytes.begin(), bytes.end()) == std::vector<uint8_t>(o.bytes.begin(), o.bytes.end()) &&
                   std::vector<float>(floats.begin(), floats.end()) == std::vector<float>(o.floats.begin(), o.floats.end()) &&
                   inners == o.inners && list == o.list && map == o.map && multimap == o.multimap && set == o.set &&
                   pair == o.pair && staticCount == o.staticCount && memcmp(staticData, o.staticData, sizeof(staticData)) == 0 &&
                   blobSize == o.blobSize && memcmp(blob, o.blob, sizeof(blob)) == 0 && info.offset == o.info.offset &&
                   info.size == o.info.size && info.path == o.info.path;
        }
    };
    // Reordering these calls would still round trip, since writer and reader share them, but it
    // would change the stored bytes.
    template<class TransferFunction>
    void AllKinds::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(b, "b"); transfer.Transfer(c, "c"); transfer.Transfer(s8, "s8"); transfer.Transfer(u8, "u8");
        transfer.Transfer(s16, "s16"); transfer.Transfer(u16, "u16"); transfer.Transfer(i32, "i32"); transfer.Transfer(u32, "u32");
        transfer.Transfer(f, "f"); transfer.Transfer(s64, "s64"); transfer.Transfer(u64, "u64"); transfer.Transfer(d, "d");
        transfer.Transfer(text, "text"); transfer.Transfer(korviText, "korviText"); transfer.Transfer(plainText, "plainText");
        // The reader's array code does not align after the elements. The three single bytes would
        // leave the floats' count off a multiple of 4, so the Align is spelled out here.
        transfer.Transfer(ints, "ints"); transfer.Transfer(bytes, "bytes"); transfer.Align(); transfer.Transfer(floats, "floats");
        // Three 16-bit values take 6 bytes after the list's count, so this Align adds 2 before the
        // map.
        transfer.Transfer(inners, "inners"); transfer.Transfer(list, "list"); transfer.Align();
        transfer.Transfer(map, "map"); transfer.Transfer(multimap, "multimap"); transfer.Transfer(set, "set");
        transfer.Transfer(pair, "pair");
        // The wrapper presents the plain array and its count as one resizable array with a
        // capacity of 4; reading sets staticCount through it.
        StaticArrayTransfer<int32_t, 4> statics(staticData, staticCount);
        transfer.Transfer(statics, "statics");
        // Must come before the data call: on reading it sets blobSize, or 0 for a count beyond the
        // bytes left, and the next call copies that many bytes. The five bytes stored by Fill fit
        // in blob and are followed by alignment.
        transfer.TransferTypeless(&blobSize, "blob");
        transfer.TransferTypelessData(blobSize, blob);
        // The reader takes offset, size and path into info and ignores the null pointer and the 0,
        // as the image data is not part of this read.
        transfer.TransferResourceImage(kStreamingResourceImage, "image", info, nullptr, 0);
    }
}

namespace
{
    // Puts a single byte before a typeless count, so that the total length reveals the padding.
    struct TypelessBlock
    {
        static const char* GetTypeString() { return "Block"; }
        uint8_t lead = 9;
        uint32_t size = 0;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(lead, "lead");
            transfer.TransferTypeless(&size, "data");
            // A null pointer is fine here because size stays 0 in the test; when reading a larger
            // count, the reader skips the bytes instead of copying them.
            transfer.TransferTypelessData(size, nullptr);
        }
    };
}

// Fixed bytes catch a change of format that a round trip would miss, because writer and reader
// could change together. The expected lists hold on a little-endian machine.
TEST(SerializeStreamedBinary, GoldenBytesOfTextAndPadding)
{
    core::string text("hello");
    // A four-byte length of 5, the five characters, then three zeros that bring 9 up to 12.
    std::vector<uint8_t> expected = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0};
    EXPECT_EQ(expected, Bytes(WriteToBytes<false>(text)));

    core::string empty;
    // The length alone already ends at a multiple of 4, so no padding follows.
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0}), Bytes(WriteToBytes<false>(empty)));

    BoolInt plain;
    EXPECT_EQ(std::vector<uint8_t>({1, 4, 3, 2, 1}), Bytes(WriteToBytes<false>(plain)));
    BoolInt aligned;
    aligned.align = true;
    EXPECT_EQ(std::vector<uint8_t>({1, 0, 0, 0, 4, 3, 2, 1}), Bytes(WriteToBytes<false>(aligned)));

    int32_t one = 1;
    // The true form stores the opposite byte order of the machine, so the 1 moves to the last
    // byte.
    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 1}), Bytes(WriteToBytes<true>(one)));
    EXPECT_EQ(std::vector<uint8_t>({1, 0, 0, 0}), Bytes(WriteToBytes<false>(one)));
}

TEST(SerializeStreamedBinary, AlignIsCountedFromTheStartOfTheBuffer)
{
    // Written at position 3, the string's padding ends at a multiple of 4 of
    // the buffer, not of the string.
    core::string text("ab");
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(text, 3);
    // The three 0xAB bytes are the prefix. Length and text end at 3 + 4 + 2 = 9, so three zeros
    // reach 12; counted from the string's own start, 6 would need just two to reach 8.
    std::vector<uint8_t> expected = {0xAB, 0xAB, 0xAB, 2, 0, 0, 0, 'a', 'b', 0, 0, 0};
    EXPECT_EQ(expected, Bytes(bytes));
    core::string back;
    // The returned position includes the prefix: 12 here, though the string itself takes 9 bytes.
    EXPECT_EQ(bytes.size(), ReadFromBytes<false>(bytes, back, 3));
    EXPECT_EQ(core::string("ab"), back);
}

TEST(SerializeStreamedBinary, EveryFieldKindRoundTripsInBothByteOrdersFromAnUnalignedBase)
{
    AllKinds source;
    source.Fill();
    // Prefixes 0 to 3 cover each remainder modulo 4, so the fields are met at different
    // alignments.
    for (size_t prefix = 0; prefix < 4; prefix++)
    {
        dynamic_array<uint8_t> plainBytes = WriteToBytes<false>(source, prefix);
        AllKinds plain;
        // An entry the stream does not hold. It must be gone afterwards, which relies on the map
        // read clearing its target before inserting.
        plain.map[77] = "stale";
        EXPECT_EQ(plainBytes.size(), ReadFromBytes<false>(plainBytes, plain, prefix));
        EXPECT_TRUE(plain == source) << "prefix " << prefix;
        EXPECT_EQ(0u, plain.map.count(77));

        dynamic_array<uint8_t> swappedBytes = WriteToBytes<true>(source, prefix);
        // Swapping reverses bytes inside values and must not change a size or the padding.
        ASSERT_EQ(plainBytes.size(), swappedBytes.size());
        // Guards the swapped half of the test: if both writes used the same order, the round trip
        // below could still pass.
        EXPECT_NE(Bytes(plainBytes), Bytes(swappedBytes));
        AllKinds swapped;
        EXPECT_EQ(swappedBytes.size(), ReadFromBytes<true>(swappedBytes, swapped, prefix));
        EXPECT_TRUE(swapped == source) << "prefix " << prefix;
    }
}

TEST(SerializeStreamedBinary, TypelessDataOfZeroBytesWritesCountAndAligns)
{
    TypelessBlock block;
    // One byte of lead, four of a zero count and three of padding make 8.
    std::vector<uint8_t> expected = {9, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, Bytes(WriteToBytes<false>(block)));
}

TEST(SerializeStreamedBinary, DamagedElementCountsReadAsEmptyAndAreReported)
{
    struct Case { int32_t count; const char* what; };
    // Eight bytes follow the count. The second case would need 8,589,934,588 bytes for its
    // four-byte elements, and the third needs 12.
    const Case cases[] = {{-1, "negative"}, {0x7FFFFFFF, "huge"}, {3, "more than is left"}};
    for (const Case& c : cases)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.resize_initialized(4 + 8, 0);  // a count and room for two ints
        memcpy(bytes.data(), &c.count, 4);
        SerializeLogCapture log;
        // Starts filled, so an empty result proves that the damaged count cleared the old values
        // rather than leaving them.
        std::vector<int32_t> values = {1, 2};
        ReadFromBytes<false>(bytes, values);
        EXPECT_TRUE(values.empty()) << c.what;
        EXPECT_EQ(1u, log.Count("is corrupted!")) << c.what;
    }
    // A string length that exceeds the object.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Four bytes follow the length, against the 1000 it will claim.
    bytes.resize_initialized(8, 0);
    int32_t length = 1000;
    memcpy(bytes.data(), &length, 4);
    SerializeLogCapture log;
    core::string text("old");
    ReadFromBytes<false>(bytes, text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(1u, log.Count("is corrupted!"));
}

namespace
{
    // Large in memory, eight bytes stored: a count the stream cannot hold
    // must not make the reader create that many of them. Counts the live
    // instances and their peak.
    struct WideElement
    {
        // An element takes 1024 bytes in memory, 1016 of them in unstored, which Transfer leaves
        // out. That gap is what makes trusting a stored count expensive.
        DECLARE_SERIALIZE(WideElement)
        static size_t s_Live;
        static size_t s_Peak;
        WideElement() { Born(); }
        // Copies are counted like new elements. Declaring this constructor also suppresses the
        // implicit move, so a vector that grows copies its elements, and the old and new blocks
        // count as live together.
        WideElement(const WideElement& other) : value(other.value), second(other.second) { Born(); }
        WideElement& operator=(const WideElement&) = default;
        ~WideElement() { s_Live--; }
        // Raises the live count first and then compares it with the peak, so the instance being
        // built is included.
        static void Born() { s_Peak = ++s_Live > s_Peak ? s_Live : s_Peak; }
        int32_t value = 0;
        int32_t second = 0;
        uint8_t unstored[1016] = {};
    };
    size_t WideElement::s_Live = 0;
    size_t WideElement::s_Peak = 0;
    template<class TransferFunction>
    void WideElement::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(second, "second");
    }

    // A count of 8000 followed by 1000 elements (values 0..999): an eighth
    // of what it claims, though 8000 bytes follow the count.
    dynamic_array<uint8_t> ClaimsEightTimesWhatItHolds()
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.resize_initialized(4 + 8000, 0);
        // 8000 elements would need 64000 bytes. The 8000 present are enough for the count to pass
        // the check against the element's minimum stored size, so the test reaches the growth code
        // instead of an early rejection.
        const int32_t count = 8000;
        memcpy(bytes.data(), &count, 4);
        // Writes just the first word of each eight-byte element; second keeps the zero from
        // resize_initialized.
        for (int32_t i = 0; i < 1000; i++)
            memcpy(bytes.data() + 4 + 8 * i, &i, 4);
        return bytes;
    }

    template<class Container>
    void ExpectGrowthBoundedByWhatIsRead(const char* what)
    {
        SCOPED_TRACE(what);
        dynamic_array<uint8_t> bytes = ClaimsEightTimesWhatItHolds();
        SerializeLogCapture log;
        // The counters are static and shared by the three container runs, so they are reset before
        // the container exists.
        WideElement::s_Live = WideElement::s_Peak = 0;
        {
            // Lives in its own block so that its elements are destroyed before s_Live is checked.
            Container values;
            ReadFromBytes<false>(bytes, values);
            // The size may exceed 1000. The first round holds 8000 / 1024 = 7 elements, and
            // doubling gives 14, 28 and so on to 896 and then 1792, where the bytes run out after
            // 104 more. A vector copying 896 elements into a block of 1792 has 2688 alive, within
            // the limit below.
            ASSERT_GE(values.size(), 1000u);
            size_t i = 0;
            // The first 1000 values must also have survived the copying between growth steps.
            for (auto it = values.begin(); i < 1000; ++it, ++i)
                ASSERT_EQ(static_cast<int32_t>(i), it->value);
        }
        // Growth doubles with the elements read, starting from what the
        // bytes left could hold: the old and the new block of a grown array
        // together stay near three times the 1000 present.
        EXPECT_LE(WideElement::s_Peak, 3200u);
        EXPECT_EQ(0u, WideElement::s_Live);
        // The last round still calls Transfer for the elements past the end, yet the failure must
        // be reported once, not per element.
        EXPECT_EQ(1u, log.Count("is corrupted!"));
    }
}

TEST(SerializeStreamedBinary, ArraysGrowWithTheElementsReadNotWithTheStoredCount)
{
    ExpectGrowthBoundedByWhatIsRead<std::vector<WideElement> >("std::vector");
    ExpectGrowthBoundedByWhatIsRead<dynamic_array<WideElement> >("dynamic_array");
    // A list grows by nodes without moving the old ones, and its iterators cannot jump, so it
    // exercises the same growth code with a different kind of container.
    ExpectGrowthBoundedByWhatIsRead<std::list<WideElement> >("std::list");
}

TEST(SerializeStreamedBinary, ElementCountsAreBoundedByTheSourceNotOnlyByTheRange)
{
    // The caller's range reaches far past the 12 bytes that exist.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.resize_initialized(12, 0);
    // 1000 integers need 4000 bytes: well inside the range given to InitRead, but far more than
    // the 8 that follow the count.
    const int32_t count = 1000;
    memcpy(bytes.data(), &count, 4);
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<false> reader;
    CachedReader& cache = reader.Init(0);
    // Started by hand rather than through ReadFromBytes, because the test needs a range larger
    // than the source.
    cache.InitRead(cacher, 0, 1 << 20);
    // The bytes left are already limited by the source before anything is read, and the count
    // check relies on that.
    EXPECT_EQ(12u, cache.GetRemainingBytes());
    SerializeLogCapture log;
    std::vector<int32_t> values;
    reader.Transfer(values, "Base");
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(1u, log.Count("[Invalid element count!]"));
    cache.End();
}

TEST(SerializeStreamedBinary, StaticArrayCountAboveCapacityIsClampedAndReported)
{
    // Six elements are really present, so the count passes the check against the bytes left, and
    // the capacity of 4 is what stops it.
    std::vector<int32_t> stored = {1, 2, 3, 4, 5, 6};
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(stored);
    int32_t data[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    StaticArrayTransfer<int32_t, 4> statics(data, count);
    SerializeLogCapture log;
    ReadFromBytes<false>(bytes, statics);
    // The resize stops at 4. The reader sees that the size differs from the stored 6 and reports
    // it by validating a count of -1, which cannot pass.
    EXPECT_EQ(4u, count);
    EXPECT_EQ(1u, log.Count("is corrupted!"));
}

// A damaged file may hold any byte where a boolean is stored: single values
// and arrays of them read as true for every non-zero byte, as 1 in memory.
TEST(SerializeStreamedBinary, StoredBooleansReadAsZeroOrOneWhateverTheByte)
{
    StoredFlags source;
    source.flags.resize_initialized(4, true);
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(source);
    // flag, padding, count, four flags, after.
    ASSERT_EQ(16u, bytes.size());
    // Byte 0 is the single flag and bytes 8 to 11 are the array, after three bytes of padding and
    // the four-byte count.
    bytes[0] = 32;
    bytes[8] = 0;
    bytes[9] = 255;
    bytes[10] = 1;
    bytes[11] = 0x80;
    StoredFlags read;
    // Set to false so that a true result must come from the stream.
    read.flag = false;
    EXPECT_EQ(bytes.size(), ReadFromBytes<false>(bytes, read));
    // Looks at the byte itself, since testing the bool as a condition would not tell a stored 32
    // from a 1.
    EXPECT_EQ(1, ByteInMemoryOfBool(read.flag));
    ASSERT_EQ(4u, read.flags.size());
    const uint8_t expected[] = {0, 1, 1, 1};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(expected[i], ByteInMemoryOfBool(read.flags[i])) << i;
    // Shows that the position was still right after the boolean array.
    EXPECT_EQ(0x0A0B0C0D, read.after);
}

namespace
{
    // Four words of mixed kinds whose stored form is their memory image.
    struct FourWords
    {
        // The fields must stay four bytes wide, without gaps, and be transferred in the order
        // declared, because the block read copies the stored bytes straight over the array.
        DECLARE_SERIALIZE(FourWords)
        uint32_t id = 0;
        float weight = 0.0F;
        int32_t index = 0;
        uint32_t flags = 0;
    };
    template<class TransferFunction>
    void FourWords::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Transfer(weight, "weight");
        transfer.Transfer(index, "index");
        transfer.Transfer(flags, "flags");
    }
}
template<>
struct SerializeTraits<FourWords> : SerializeTraits<FourWords, int>
{
    // Not a basic type, so arrays of it skip the reader's basic branch and take the memory-image
    // branch. The minimum of 16 is the four words that Transfer stores.
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 16 };
    static bool MightContainPPtr() { return false; }
};
// Marks the record as its own memory image made of 4-byte words; the swapped block read depends on
// that width, as it reverses the array word by word.
KORVI_STORED_AS_MEMORY_IMAGE_OF_WORDS(FourWords, 16);

// Arrays of plain records and of 4-byte values are read in one block (the
// other byte order reversed in one pass after it); the field-by-field read
// of the same bytes is the reference, intact, cut anywhere, with damaged
// counts and from an unaligned start, in both byte orders. Seven elements:
// the vector pass and its scalar tail.
TEST(SerializeStreamedBinary, OneBlockArrayReadsEqualFieldByFieldOnDamagedAndTruncatedBytes)
{
    dynamic_array<FourWords> records(kMemTempAlloc);
    dynamic_array<float> floats(kMemTempAlloc);
    dynamic_array<uint32_t> words(kMemTempAlloc);
    for (uint32_t i = 0; i < 7; i++)
    {
        // For i = 2 the record is 0x0306090C, -2.75, -2007 and 0xA0B0C0D2: words that change when
        // their bytes are reversed, so a missed swap is visible.
        FourWords r;
        r.id = 0x01020304U * (i + 1);
        r.weight = -1.5F * float(i) + 0.25F;
        r.index = -int32_t(i) * 1000 - 7;
        r.flags = 0xA0B0C0D0U ^ i;
        records.push_back(r);
        floats.push_back(float(i) * 3.0F - 0.125F);
        words.push_back(0xDEADBE00U + i);
    }
    const auto expectAgreement = [](const std::vector<std::string>& disagreements, const char* what) {
        EXPECT_TRUE(disagreements.empty()) << what << ": " << (disagreements.empty() ? std::string() : disagreements[0])
                                           << " and " << disagreements.size() << " in all";
    };
    expectAgreement(BlockAndFieldByFieldDisagreements<false>(records), "records, native");
    expectAgreement(BlockAndFieldByFieldDisagreements<true>(records), "records, swapped");
    // Floats and words are basic types: their swapped read goes through SwapEndianArray, while the
    // records above use SwapEndianWords32.
    expectAgreement(BlockAndFieldByFieldDisagreements<false>(floats), "floats, native");
    expectAgreement(BlockAndFieldByFieldDisagreements<true>(floats), "floats, swapped");
    expectAgreement(BlockAndFieldByFieldDisagreements<true>(words), "words, swapped");

    // And the block read gives the values written, from either byte order.
    for (bool swap : {false, true})
    {
        // The byte order is a template argument, so the run-time flag has to choose between two
        // instantiations.
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(records) : WriteToBytes<false>(records);
        dynamic_array<FourWords> back(kMemTempAlloc);
        EXPECT_EQ(bytes.size(), swap ? ReadFromBytes<true>(bytes, back) : ReadFromBytes<false>(bytes, back));
        ASSERT_EQ(records.size(), back.size());
        // Comparing raw memory works because the 16 bytes of a record are its four words, with no
        // padding of undefined content.
        EXPECT_EQ(0, memcmp(records.data(), back.data(), records.size() * sizeof(FourWords))) << swap;
    }
}

// The one-pass reversal equals reversing each value, for every length
// around the vector width and every start alignment.
TEST(SerializeStreamedBinary, WordReversalInOnePassEqualsReversingEachValue)
{
    // The longest run ends at 3 + 4 * 37 = 151 of 163 bytes, which leaves at least 12 behind it to
    // reveal a write past the end.
    uint8_t source[4 * 40 + 3];
    // As 37 is odd, the pattern does not repeat within 256 bytes, so the bytes here are all
    // different and a misplaced one is noticed.
    for (size_t i = 0; i < sizeof(source); i++)
        source[i] = uint8_t(i * 37 + 11);
    for (size_t offset = 0; offset < 4; offset++)
        for (size_t count = 0; count <= 37; count++)
        {
            uint8_t pass[sizeof(source)], each[sizeof(source)];
            memcpy(pass, source, sizeof(source));
            memcpy(each, source, sizeof(source));
            SwapEndianWords32(pass + offset, count);
            for (size_t i = 0; i < count; i++)
            {
                uint32_t v;
                // Copied out and back with memcpy because the word may start at an address that is
                // not a multiple of 4.
                memcpy(&v, each + offset + 4 * i, 4);
                SwapEndianBytes(v);
                memcpy(each + offset + 4 * i, &v, 4);
            }
            // Compares the whole buffers, so the bytes before the offset and after the last word
            // must be untouched, and a count of 0 must change nothing.
            ASSERT_EQ(0, memcmp(pass, each, sizeof(source))) << offset << " " << count;
        }
}
