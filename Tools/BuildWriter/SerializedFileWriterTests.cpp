// The build writer's own parts: the old recursive tree form read back by the
// player's tree reader, byte-swapped object bytes read back by the swapping
// reader, and the field map that damage hooks rely on. Whole files are
// checked against the reader in Runtime/Serialize/SerializedFileTests.cpp.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include <cstdio>
#include <unistd.h>

namespace
{
    // Fields of one, two, four and eight bytes plus a string and a list, so a swap has to reverse
    // each value by its own width. Multi-byte values such as 0x1234 and 0x01020304 read
    // differently when reversed, so a missed swap shows.
    struct WriterSample
    {
        DECLARE_SERIALIZE(WriterSample)
        int32_t m_Int = -5;
        uint8_t m_Byte = 9;
        int16_t m_Short = 0x1234;
        core::string m_Text = "words";
        std::vector<uint32_t> m_List{1, 0x01020304, 3};
        double m_Double = 2.25;
    };
    // 32-bit colours beside a word that does swap: alone, in a list, and a
    // float colour, whose type has the same name.
    struct ColorSample
    {
        DECLARE_SERIALIZE(ColorSample)
        ColorRGBA32 m_Tint{0x11, 0x22, 0x33, 0x44};
        // The second key is the one looked for in the raw bytes; its four bytes differ, so any
        // reordering is noticed.
        std::vector<ColorRGBA32> m_Keys{{1, 2, 3, 4}, {250, 128, 0, 255}};
        uint32_t m_Word = 0x01020304;
        ColorRGBAf m_Linear{0.25f, 0.5f, 1.0f, 2.0f};
    };
    template<class TransferFunction>
    void ColorSample::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Tint, "m_Tint");
        transfer.Transfer(m_Keys, "m_Keys");
        transfer.Transfer(m_Word, "m_Word");
        transfer.Transfer(m_Linear, "m_Linear");
    }

    template<class TransferFunction>
    void WriterSample::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Int, "m_Int");
        transfer.Transfer(m_Byte, "m_Byte");
        // m_Int takes bytes 0 to 3 and m_Byte byte 4, so this padding moves m_Short from 5 to 8.
        // The field map test expects exactly that offset.
        transfer.Align();
        transfer.Transfer(m_Short, "m_Short");
        transfer.Align();
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_List, "m_List");
        transfer.Transfer(m_Double, "m_Double");
    }
}

TEST(BuildWriter, RecursiveTreeFormOfEveryOldVersionReadsBack)
{
    WriterSample sample;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    // Fills the object bytes and the tree together; only the tree matters in this test.
    WriteValueAndTree(sample, "WriterSample", 0, bytes, tree);
    for (int version : {2, 3, 5, 6, 7, 8, 9, 11})
        for (bool swap : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "version " << version << (swap ? " swapped" : ""));
            std::vector<uint8_t> stored;
            WriteTypeTreeRecursive(tree, stored, version, swap);
            TypeTree read(kMemTempAlloc);
            const uint8_t* cursor = stored.data();
            ASSERT_TRUE(ReadTypeTree(read, cursor, stored.data() + stored.size(), version, swap));
            // The reader moves the cursor as it goes. It must stop exactly at the end, since
            // leftover or overrun bytes would misplace whatever follows a tree in a file.
            EXPECT_EQ(stored.data() + stored.size(), cursor);
            // This has to be an ASSERT: the loop below indexes the read tree with the node count
            // of the written one.
            ASSERT_EQ(tree.GetNodeCount(), read.GetNodeCount());
            // Version 3 stores neither indices nor meta flags (so no alignment).
            if (version == 3)
            {
                for (size_t i = 0; i < tree.GetNodeCount(); i++)
                {
                    EXPECT_EQ(TypeTreeIterator(&tree, i).Name(), TypeTreeIterator(&read, i).Name());
                    EXPECT_EQ(tree.GetNode(i).m_ByteSize, read.GetNode(i).m_ByteSize);
                }
            }
            else
            {
                EXPECT_TRUE(IsStreamedBinaryCompatibleAndIndices(tree.Root(), read.Root()));
            }
        }
}

TEST(BuildWriter, SwappedObjectBytesReadBackThroughTheSwappingReader)
{
    WriterSample sample;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(sample, "WriterSample", 0, bytes, tree);
    // The swap below works in place, so the unswapped bytes are kept for the comparison and for
    // reading the list count later.
    const dynamic_array<uint8_t> native(bytes);
    std::map<std::string, SerializedFileImage::Field> fields;
    // Besides swapping, the walk fills the map. Its keys start with a dot here, and the offsets
    // count from the start of bytes.
    ASSERT_TRUE(SwapObjectBytesByTree(tree, bytes.data(), bytes.size(), true, &fields, "", 0));
    EXPECT_NE(0, memcmp(native.data(), bytes.data(), bytes.size()));
    WriterSample read;
    // A fresh WriterSample already holds the expected values, so these fields are emptied first;
    // otherwise a read that skipped them would still compare equal.
    read.m_Int = 0;
    read.m_List.clear();
    read.m_Text.clear();
    // The template argument selects the swapping reader. The returned count must equal the buffer
    // size, so nothing may be left unread.
    EXPECT_EQ(bytes.size(), ReadFromBytes<true>(bytes, read));
    EXPECT_EQ(sample.m_Int, read.m_Int);
    EXPECT_EQ(sample.m_Short, read.m_Short);
    EXPECT_STREQ("words", read.m_Text.c_str());
    EXPECT_EQ(sample.m_List, read.m_List);
    EXPECT_EQ(sample.m_Double, read.m_Double);

    // The walk names every field where it lies, array counts included.
    ASSERT_EQ(1u, fields.count(".m_Short"));
    // operator[] on a std::map inserts a missing key, so the count is asserted before the lookup.
    // The offset is 4 bytes of m_Int, 1 of m_Byte and 3 of padding.
    EXPECT_EQ(8u, fields[".m_Short"].offset);
    EXPECT_EQ(2u, fields[".m_Short"].size);
    ASSERT_EQ(1u, fields.count(".m_List.Array.size"));
    uint32_t count;
    // Swapping reverses bytes within a field and moves no field, so the offset fits the native
    // copy too. Read from the swapped bytes, the count 3 would come out as 0x03000000.
    memcpy(&count, native.data() + fields[".m_List.Array.size"].offset, 4);
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1u, fields.count(".m_Text.Array.size"));
}

TEST(BuildWriter, FieldsOfABuiltFileCanBeDamagedOneAtATime)
{
    for (bool bigEndian : {false, true})
    {
        SerializedFileWriter::Settings settings;
        settings.bigEndian = bigEndian;
        SerializedFileWriter writer(settings);
        WriterSample sample;
        // Local identifier 5, class 1. As the first object added, its fields are found under
        // object[0], not under its identifier.
        writer.AddValue(5, 1, sample, "WriterSample");
        SerializedFileImage image = writer.Build();
        // The header is big-endian in every file.
        const SerializedFileImage::Field version = image.Get("header.version");
        EXPECT_EQ(8u, version.offset);
        EXPECT_TRUE(version.bigEndian);
        // Default settings write version 17. Stored high byte first from offset 8, its low byte
        // lands in byte 11, whichever order the data uses.
        EXPECT_EQ(17, image.bytes[11]);
        // The data of the object and its fields, in the file's byte order.
        const SerializedFileImage::Field list = image.Get("object[0].data.m_List.Array.size");
        ASSERT_EQ(4u, list.size);
        EXPECT_EQ(bigEndian, list.bigEndian);
        // Set takes a plain number and stores it in the field's own byte order: 0x01020304 becomes
        // 04 03 02 01 in a little-endian file and 01 02 03 04 in a big-endian one.
        ASSERT_TRUE(image.Set("object[0].data.m_List.Array.size", 0x01020304));
        const uint8_t expected[4] = {4, 3, 2, 1};
        const uint8_t expectedBig[4] = {1, 2, 3, 4};
        EXPECT_EQ(0, memcmp(&image.bytes[list.offset], bigEndian ? expectedBig : expected, 4));
        // An unknown name returns false, so a test that misspells a field can notice that it
        // damaged nothing.
        EXPECT_FALSE(image.Set("no such field", 1));
        EXPECT_TRUE(image.SetText("engineVersion", "1.0"));
        // The literal holds three characters, four written zeros and its own terminator, which
        // makes the 8 bytes compared. The new text must therefore be followed by zeros.
        EXPECT_EQ(0, memcmp(&image.bytes[image.Get("engineVersion").offset], "1.0\0\0\0\0", 8));
        // Fields exist only where the version stores them.
        EXPECT_TRUE(image.Has("object[0].typeIndex"));
        EXPECT_FALSE(image.Has("object[0].classID"));
    }
    SerializedFileWriter::Settings old;
    // At version 10 an object entry carries its class ID directly, and neither the per-object
    // script index nor the script type count exists.
    old.version = 10;
    SerializedFileWriter writer(old);
    WriterSample sample;
    writer.AddValue(5, 1, sample, "WriterSample");
    const SerializedFileImage image = writer.Build();
    EXPECT_TRUE(image.Has("object[0].classID"));
    EXPECT_FALSE(image.Has("object[0].scriptTypeIndex"));
    EXPECT_FALSE(image.Has("scriptTypeCount"));
}

TEST(BuildWriter, ThirtyTwoBitColoursKeepTheirStoredByteOrderInBothByteOrders)
{
    // A stored 32-bit colour is the bytes r, g, b, a in either byte order of
    // the file (the readers rely on it); every other scalar follows the order.
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "big-endian" : "little-endian");
        ColorSample sample;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        WriteValueAndTree(sample, "ColorSample", 0, bytes, tree);
        std::map<std::string, SerializedFileImage::Field> fields;
        // The walk is needed even when swap is false, because it fills the offsets used below; the
        // bytes then keep their order.
        ASSERT_TRUE(SwapObjectBytesByTree(tree, bytes.data(), bytes.size(), swap, &fields, "", 0));
        const uint8_t tint[4] = {0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(0, memcmp(bytes.data() + fields[".m_Tint"].offset, tint, 4));
        const uint8_t key[4] = {250, 128, 0, 255};
        // From the count field, 4 bytes skip the count and 4 more skip the first key, which gives
        // the second key at +8.
        EXPECT_EQ(0, memcmp(bytes.data() + fields[".m_Keys.Array.size"].offset + 8, key, 4));
        const uint8_t wordLittle[4] = {4, 3, 2, 1}, wordBig[4] = {1, 2, 3, 4};
        EXPECT_EQ(0, memcmp(bytes.data() + fields[".m_Word"].offset, swap ? wordBig : wordLittle, 4));

        ColorSample read;
        // The defaults equal the written values, so each field is cleared to make sure that the
        // comparison tests what was read.
        read.m_Tint = ColorRGBA32(0, 0, 0, 0);
        read.m_Keys.clear();
        read.m_Word = 0;
        read.m_Linear = ColorRGBAf(0, 0, 0, 0);
        // The swap choice is a template argument, so the runtime flag has to pick between two
        // instantiations.
        EXPECT_EQ(bytes.size(), swap ? ReadFromBytes<true>(bytes, read) : ReadFromBytes<false>(bytes, read));
        EXPECT_EQ(sample.m_Tint, read.m_Tint);
        EXPECT_EQ(sample.m_Keys, read.m_Keys);
        EXPECT_EQ(sample.m_Word, read.m_Word);
        EXPECT_EQ(sample.m_Linear, read.m_Linear);
    }
}

TEST(BuildWriter, TwoObjectsUnderOneLocalIdentifierAreRefusedAndNothingIsWritten)
{
    char path[] = "/tmp/korvi-writer-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // mkstemp creates the file. Removing it keeps just the unique name, so a file found there
    // later can only come from the writer.
    remove(path);
    WriterSample sample;
    SerializedFileWriter writer{SerializedFileWriter::Settings()};
    writer.AddValue(5, 1, sample, "WriterSample");
    writer.AddValue(6, 1, sample, "WriterSample");
    // Two objects of one class with different identifiers are fine; this shows that the refusal
    // below is due to the repeated 5 alone.
    EXPECT_TRUE(writer.WriteToFile(path));
    // The good file must go, or the check that nothing was written would find it.
    remove(path);
    // The repeated identifier is added without complaint here; the refusal is expected from
    // WriteToFile.
    writer.AddValue(5, 1, sample, "WriterSample");
    LogCapture capture;
    EXPECT_FALSE(writer.WriteToFile(path));
    EXPECT_NE(std::string::npos, capture.Text().find("Two objects share the local identifier 5")) << capture.Text();
    FILE* written = fopen(path, "rb");
    // EXPECT rather than ASSERT, so a failure still reaches the close and the remove below.
    EXPECT_EQ(nullptr, written);
    if (written != nullptr)
        fclose(written);
    remove(path);
}
