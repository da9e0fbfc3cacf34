// The serialized-file reader against files made by the build writer: round
// trips of every stored version in both byte orders, the header and layout
// rules, the limits, class remapping, the reader chosen per type, and
// damaged files (each made by corrupting one named field of a good file).
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The fields mix widths, signs, strings, nested arrays and a reference, so that a wrong size,
    // byte order or padding in the reader shows up in at least one of them. Transfer fixes the
    // stored order; the data structs below depart from it on purpose. The class ID 314 must stay
    // free of any other registered class.
    class FileTestObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(FileTestObject, EditorExtension, 314, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        FileTestObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        // Counts calls and clears nothing, so a test can see both that the safe read reset the
        // object first and that fields absent from the file kept their earlier values.
        void Reset() override { m_Resets++; }

        int32_t m_Int = 0;
        float m_Float = 0;
        uint8_t m_Byte = 0;
        int16_t m_Short = 0;
        int64_t m_Long = 0;
        core::string m_Text;
        std::vector<int32_t> m_Numbers;
        std::vector<core::string> m_Words;
        PPtr<Object> m_Reference;
        int m_Resets = 0;
    };

    template<class TransferFunction>
    void FileTestObject::Transfer(TransferFunction& transfer)
    {
        // The base class's fields come first in the stored bytes, so this call has to stay ahead
        // of the fields below.
        Super::Transfer(transfer);
        transfer.Transfer(m_Int, "m_Int");
        transfer.Transfer(m_Float, "m_Float");
        transfer.Transfer(m_Byte, "m_Byte");
        // The single byte and the 16-bit value below are each followed by padding to a multiple of
        // 4. Alignment is carried by the tree's meta flags, which is why the round-trip test
        // cannot use this class with version 3.
        transfer.Align();
        transfer.Transfer(m_Short, "m_Short");
        transfer.Align();
        transfer.Transfer(m_Long, "m_Long");
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_Numbers, "m_Numbers");
        transfer.Transfer(m_Words, "m_Words");
        transfer.Transfer(m_Reference, "m_Reference");
    }
    IMPLEMENT_OBJECT_SERIALIZE(FileTestObject)

    // What an older build of the class stored: m_Int only, under the old
    // name m_Count, and an m_Extra the class no longer has.
    struct OldFileTestData
    {
        DECLARE_SERIALIZE(FileTestObject)
        int32_t m_Extra = 0;
        std::vector<int32_t> m_Numbers;
        int32_t m_Int = 0;
    };
    template<class TransferFunction>
    void OldFileTestData::Transfer(TransferFunction& transfer)
    {
        // Both the order and the set of fields differ from FileTestObject::Transfer, so a reader
        // that took the bytes in the current class's order would put them in the wrong fields.
        // Only matching by name gives the right values.
        transfer.Transfer(m_Extra, "m_Extra");
        transfer.Transfer(m_Numbers, "m_Numbers");
        transfer.Transfer(m_Int, "m_Int");
    }

    // The script object of old files: m_Script is found by summing sizes.
    struct LegacyScriptData
    {
        DECLARE_SERIALIZE(DozuZerorarod)
        PPtr<Object> m_GameObject;
        uint8_t m_Enabled = 1;
        int32_t m_ScriptFile = 0;
        int32_t m_ScriptPath = 0;
    };
    template<class TransferFunction>
    void LegacyScriptData::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_GameObject, "m_GameObject");
        // The byte and its padding shift the script reference, so a reader that sums field sizes
        // to find m_Script has to count the alignment too.
        transfer.Transfer(m_Enabled, "m_Enabled");
        transfer.Align();
        // As stored by old files: a reference of two 32-bit words.
        transfer.Transfer(m_ScriptFile, "m_Script");
        transfer.Transfer(m_ScriptPath, "m_ScriptPathID");
    }

    // Four bytes of payload, stored under whatever class ID and type name a test passes to the
    // writer. It serves the tests that look at the header and tables and never fill an object from
    // the bytes.
    struct PlainData
    {
        DECLARE_SERIALIZE(PlainData)
        int32_t m_Value = 0;
    };
    template<class TransferFunction>
    void PlainData::Transfer(TransferFunction& transfer) { transfer.Transfer(m_Value, "m_Value"); }

    // Resolves file references to fileIndex * 1000 + localIdentifier.
    class ReferenceResolver : public PersistentManager
    {
    public:
        // Installs itself as the global persistent manager for its own lifetime and puts the
        // previous one back when destroyed. An instance on a test's stack therefore covers the
        // reads of that test only; nested instances have to end in reverse order.
        ReferenceResolver() : m_Previous(GetPersistentManagerPtr()) { SetPersistentManager(this); }
        ~ReferenceResolver() override { SetPersistentManager(m_Previous); }
        bool IsObjectAvailable(int) override { return false; }
        Object* ReadObject(int, int) override { return nullptr; }
        Object* PreallocateObjectThreaded(int) override { return nullptr; }
        Object* GetPartiallyLoadedObject(int) override { return nullptr; }
        void MakeObjectUnpersistent(int, bool) override {}
        void InstanceIDToLocalSerializedObjectIdentifier(int, LocalSerializedObjectIdentifier& identifier) override
        {
            identifier = LocalSerializedObjectIdentifier();
        }
        int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier) override
        {
            // Identifier 0 is the null reference and gives instance ID 0. Otherwise file index 1
            // with identifier 77 gives 1 * 1000 + 77 = 1077, and identifier 20 in the file itself
            // (index 0) gives 20. Local identifiers must stay below 1000 for the results to be
            // distinct.
            return identifier.localIdentifierInFile == 0 ? 0
                                                         : identifier.localSerializedFileIndex * 1000 + static_cast<int>(identifier.localIdentifierInFile);
        }

    private:
        PersistentManager* m_Previous;
    };

    // Owns what a test makes: Make records each object and Open each file, and TearDown disposes
    // of them, so the tests themselves neither destroy objects nor release files.
    class SerializedFileTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            // Registration outlives a single test, so only the first test of the process registers
            // the class. The derived-from data is initialised again afterwards because the new
            // class was not there when it was last built.
            if (Object::ClassIDToRTTI(FileTestObject::GetClassIDStatic()) == nullptr)
            {
                FileTestObject::RegisterClass();
                Object::IsDerivedFromImpl::Init();
            }
            InitializeStdConverters();
        }
        void TearDown() override
        {
            // Undoes SetUp in reverse: objects and files go while the read manager is still
            // running, and the temporary folder goes last, once no file in it is held open by a
            // test.
            for (Object* object : m_Objects)
                DestroySingleObject(object);
            for (SerializedFile* file : m_Files)
                file->Release();
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }

        FileTestObject* Make()
        {
            Object* object = Object::Produce(FileTestObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
            m_Objects.push_back(object);
            return static_cast<FileTestObject*>(object);
        }
        // The seed makes objects differ, so that reading the wrong one is noticed. Seed 1 gives
        // m_Int 101, m_Float 1.5, m_Byte 8, m_Short -301 and m_Numbers {1, -2, 4}. m_Long needs
        // more than 32 bits (0x2468ACF134 for seed 1), so a lost upper word shows. The
        // 18-character text and the words of length 1, 3 and 0 leave lengths that are not
        // multiples of 4. m_Reference is left for the test to set.
        FileTestObject* MakeFilled(int seed)
        {
            FileTestObject* object = Make();
            object->m_Int = 100 + seed;
            object->m_Float = 1.5f * seed;
            object->m_Byte = static_cast<uint8_t>(7 + seed);
            object->m_Short = static_cast<int16_t>(-300 - seed);
            object->m_Long = 0x123456789ALL * (seed + 1);
            object->m_Text = "text of the object";
            object->m_Numbers = {1, -2, 3 + seed};
            object->m_Words = {"a", "bcd", ""};
            return object;
        }

        // Writes the image and opens it; the result of InitializeRead.
        // Each file gets a name of its own.
        int Open(const SerializedFileImage& image, SerializedFile*& file, int flags = 0)
        {
            // The number is the count of files opened so far: file0.assets, then file1.assets. It
            // is taken before the push below, so a test can open altered copies of one image
            // without overwriting a file that is still open.
            const core::string path = Path(("file" + std::to_string(m_Files.size()) + ".assets").c_str());
            EXPECT_TRUE(image.WriteToFile(path.c_str()));
            file = SerializedFile::Create();
            // Recorded before the read, so that a file whose parse fails is released in TearDown
            // as well.
            m_Files.push_back(file);
            ResourceImageGroup group;
            // Two blocks of 256 bytes are deliberately little: a file of more than 512 bytes does
            // not fit in the cache, so reads have to cross and replace blocks.
            return file->InitializeRead(path, group, 256, 2, flags);
        }
        // For tests that need only the result. The file itself stays in m_Files until TearDown.
        int OpenResult(const SerializedFileImage& image, int flags = 0)
        {
            SerializedFile* file = nullptr;
            return Open(image, file, flags);
        }

        std::vector<Object*> m_Objects;
        std::vector<SerializedFile*> m_Files;
    };

    // Leaves out m_Reference, whose instance ID after reading comes from the resolver and not from
    // the written object, and m_Resets, which is not stored.
    void ExpectSameFields(const FileTestObject& expected, const FileTestObject& read)
    {
        EXPECT_EQ(expected.m_Int, read.m_Int);
        EXPECT_EQ(expected.m_Float, read.m_Float);
        EXPECT_EQ(expected.m_Byte, read.m_Byte);
        EXPECT_EQ(expected.m_Short, read.m_Short);
        EXPECT_EQ(expected.m_Long, read.m_Long);
        EXPECT_STREQ(expected.m_Text.c_str(), read.m_Text.c_str());
        EXPECT_EQ(expected.m_Numbers, read.m_Numbers);
        // A fatal failure here leaves only this helper, which is enough to keep the loop below
        // from indexing past the shorter vector; the calling test goes on.
        ASSERT_EQ(expected.m_Words.size(), read.m_Words.size());
        for (size_t i = 0; i < expected.m_Words.size(); i++)
            EXPECT_STREQ(expected.m_Words[i].c_str(), read.m_Words[i].c_str());
    }

    SerializedFileWriter::Settings VersionSettings(int version, bool bigEndian, bool typeTrees = true)
    {
        SerializedFileWriter::Settings settings;
        settings.version = version;
        settings.bigEndian = bigEndian;
        settings.typeTrees = typeTrees;
        return settings;
    }

    // A small good file: one object of a class without a factory.
    SerializedFileImage PlainFile(int version, bool typeTrees = true, bool bigEndian = false)
    {
        // Local identifiers 1 and 2 become object[0] and object[1] in the image's field names.
        // Tests that stretch an object use object[1], because nothing follows its data but the end
        // of the file.
        SerializedFileWriter writer(VersionSettings(version, bigEndian, typeTrees));
        PlainData data;
        data.m_Value = 5;
        writer.AddValue(1, 1, data, "GameObject");
        writer.AddValue(2, 1, data, "GameObject");
        return writer.Build();
    }
}

// With trees the loops cover 15 versions (2 to 17 without 3), without trees 11 (7 to 17), each in
// two byte orders: (15 + 11) * 2 = 52 files. The resolver has to be in place before any object is
// read, since references become instance IDs during the read.
TEST_F(SerializedFileTest, EveryVersionAndByteOrderRoundTripsObjectsReferencesAndExternals)
{
    ReferenceResolver resolver;
    // Version 3 trees store no meta flags, so no alignment: objects of
    // classes that align cannot be described in it.
    for (int version = 2; version <= 17; version++)
        for (int bigEndian = 0; bigEndian < 2; bigEndian++)
            for (int trees = 0; trees < 2; trees++)
            {
                if (version == 3)
                    continue;
                // Without type trees the engine version must match, and it is stored from 7 on.
                if (!trees && version < 7)
                    continue;
                SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big-endian" : " little-endian")
                                                << (trees ? " with trees" : " without trees"));
                FileTestObject* first = MakeFilled(1);
                FileTestObject* second = MakeFilled(2);
                first->m_Reference = second;
                SerializedFileWriter writer(VersionSettings(version, bigEndian != 0, trees != 0));
                // The external's index is what references to that file carry. MapReference ties
                // the outside object to identifier 77 in it, so the file holds one reference
                // inside itself (first to second) and one to another file.
                const int shared = writer.AddExternal("sharedassets0.assets", KorviGUID(1, 2, 3, 4), 2);
                Object* outside = Make();
                writer.MapReference(outside->GetInstanceID(), shared, 77);
                second->m_Reference = outside;
                // Added in descending order on purpose. The identifiers are expected back as 10,
                // 20, and GetHighestID, which returns the last entry of the table, is right only
                // if the table is ascending.
                writer.AddObject(*second, 20);
                writer.AddObject(*first, 10);

                SerializedFile* file = nullptr;
                ASSERT_EQ(SerializedFile::kReadOK, Open(writer.Build(), file));
                EXPECT_EQ(bigEndian, file->GetFileEndianess());
                EXPECT_EQ(trees != 0, file->HasTypeTrees());
                dynamic_array<int64_t> ids(kMemTempAlloc);
                file->GetAllFileIDs(ids);
                ASSERT_EQ(2u, ids.size());
                EXPECT_EQ(10, ids[0]);
                EXPECT_EQ(20, ids[1]);
                EXPECT_EQ(20, file->GetHighestID());
                ASSERT_EQ(1u, file->GetExternalRefs().size());
                EXPECT_STREQ("sharedassets0.assets", file->GetExternalRefs()[0].pathName.c_str());
                // Versions below 5 are checked for the path alone; the GUID and the type are
                // expected only from 5 on.
                if (version >= 5)
                {
                    EXPECT_EQ(KorviGUID(1, 2, 3, 4), file->GetExternalRefs()[0].guid);
                    EXPECT_EQ(2, file->GetExternalRefs()[0].type);
                }

                ClassIDType classID = 0;
                LocalSerializedObjectIdentifier script;
                int label = 0;
                ASSERT_TRUE(file->GetProduceData(10, classID, script, label));
                EXPECT_EQ(FileTestObject::GetClassIDStatic(), classID);
                // An index of -1 means the object runs no script; the label 50 below is
                // kObjectMemLabelIdentifier.
                EXPECT_EQ(-1, script.localSerializedFileIndex);
                EXPECT_EQ(50, label);

                FileTestObject* readFirst = Make();
                FileTestObject* readSecond = Make();
                const TypeTree* tree = nullptr;
                // Starts as true so that the false expected for versions up to 16 has to be
                // written by ReadObject. The second read passes null for both outputs, which must
                // be accepted.
                bool changed = true;
                file->ReadObject(10, kCreateObjectDefault, true, &tree, &changed, *readFirst);
                file->ReadObject(20, kCreateObjectDefault, true, nullptr, nullptr, *readSecond);
                ExpectSameFields(*first, *readFirst);
                ExpectSameFields(*second, *readSecond);
                EXPECT_TRUE(readFirst->IsPersistent());
                // The resolver's numbers: 0 * 1000 + 20 for the object in this file, and 1 * 1000
                // + 77 for the one in the first external.
                EXPECT_EQ(20, readFirst->m_Reference.GetInstanceID());
                EXPECT_EQ(1077, readSecond->m_Reference.GetInstanceID());
                EXPECT_EQ(trees != 0, tree != nullptr);
                // Up to 16 the type key is the class ID, so equal trees are
                // compared and streamed; from 17 the key is a position.
                EXPECT_EQ(trees != 0 && version >= 17, changed);
            }
}

TEST_F(SerializedFileTest, HeaderTable)
{
    struct Case
    {
        const char* what;
        const char* field;
        uint64_t value;
        size_t truncate;  // 0: keep the whole file
        int expected;
    };
    // Each row damages one thing in a fresh good file. 19 bytes is one short of the 20-byte
    // header, and 0x100000 lies far past the end of these small files. Version 18 is one above
    // kCurrentSerializeVersion and has a result of its own, so that a caller can tell a newer file
    // from a damaged one. The unchanged row shows that the base file opens, so the other failures
    // come from the altered field.
    const Case cases[] = {
        {"19 bytes", nullptr, 0, 19, SerializedFile::kReadFailed},
        {"metadata size 0xFFFFFFFF", "header.metadataSize", 0xFFFFFFFFu, 0, SerializedFile::kReadFailed},
        {"version 1", "header.version", 1, 0, SerializedFile::kReadFailed},
        {"version 18", "header.version", 18, 0, SerializedFile::kReadNewerVersion},
        {"data offset past the file", "header.dataOffset", 0x100000, 0, SerializedFile::kReadFailed},
        {"file size past the container", "header.fileSize", 0x100000, 0, SerializedFile::kReadFailed},
        {"file size 0", "header.fileSize", 0, 0, SerializedFile::kReadFailed},
        {"metadata larger than the file", "header.metadataSize", 0x7FFFFFFF, 0, SerializedFile::kReadFailed},
        {"endianness byte 2", "header.endianess", 2, 0, SerializedFile::kReadFailed},
        {"unchanged", nullptr, 0, 0, SerializedFile::kReadOK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SerializedFileImage image = PlainFile(17);
        if (c.field != nullptr)
        {
            ASSERT_TRUE(image.Set(c.field, c.value));
        }
        if (c.truncate != 0)
            image.bytes.resize(c.truncate);
        EXPECT_EQ(c.expected, OpenResult(image));
    }
}

TEST_F(SerializedFileTest, VersionEightKeepsEndiannessAndMetadataAtTheEnd)
{
    for (int bigEndian = 0; bigEndian < 2; bigEndian++)
    {
        SerializedFileImage image = PlainFile(8, true, bigEndian != 0);
        const SerializedFileImage::Field endianess = image.Get("header.endianess");
        // The endianness byte opens the metadata at the end of the file.
        EXPECT_EQ(image.bytes.size() - image.Get("header.metadataSize").offset, image.bytes.size());
        // The byte has to lie behind the last object's data, which is the opposite of the later
        // layout, where the metadata comes before the objects.
        EXPECT_GT(endianess.offset, image.Get("object[1].data").offset);
        EXPECT_EQ(uint8_t(bigEndian), image.bytes[endianess.offset]);
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(image, file));
        EXPECT_EQ(bigEndian, file->GetFileEndianess());
        // Objects are addressed from the file's start.
        EXPECT_EQ(image.Get("object[0].data").offset, file->GetByteStart(1));

        // Only 0 and 1 name a byte order. The image is changed after the first open, which is
        // unaffected because it reads a file already written; the second open writes another one.
        image.bytes[endianess.offset] = 2;
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
    }
}

TEST_F(SerializedFileTest, LocalIdentifiersAreAlignedFromVersionFourteenOnly)
{
    for (int version : {13, 14})
    {
        // An engine version of odd length leaves the cursor unaligned.
        SerializedFileWriter::Settings settings = VersionSettings(version, false);
        // The default version string takes 8 bytes with its terminating zero; the extra letter
        // makes it 9 and shifts all that follows by one. The type trees must stay on here, since
        // without them this string would be refused as a foreign engine version.
        settings.engineVersion = "5.4.5p5x";
        SerializedFileWriter writer(settings);
        PlainData data;
        // The value has bit 32 and bit 0 set. Version 14 stores all 8 bytes; version 13 stores
        // only the low 4, so the same object is found there under identifier 1.
        writer.AddValue(0x100000001LL, 1, data, "GameObject");
        const SerializedFileImage image = writer.Build();
        const size_t metadataStart = SerializedFile::kHeaderSize;
        const SerializedFileImage::Field localID = image.Get("object[0].localID");
        const SerializedFileImage::Field count = image.Get("objectCount");
        if (version == 14)
        {
            // Alignment is counted from the start of the metadata, not from the cursor's last
            // position.
            EXPECT_EQ(0u, (localID.offset - metadataStart) % 4);
            EXPECT_EQ(8u, localID.size);
        }
        else
        {
            // No padding in version 13: the identifier follows the 4-byte object count at once,
            // even at an odd offset.
            EXPECT_EQ(count.offset + 4, localID.offset);
            EXPECT_EQ(4u, localID.size);
        }
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(image, file));
        EXPECT_TRUE(file->IsAvailable(version == 14 ? 0x100000001LL : 1));
    }
}

TEST_F(SerializedFileTest, LimitsOfClassIDsObjectBoundsAndVersionStrings)
{
    // Lives for the whole test, so each count below includes the messages of the earlier blocks.
    SerializeLogCapture log;
    {
        SerializedFileImage image = PlainFile(17);
        // One above kMaxClassID. The same image with 0xFFFF then opens, which shows that the limit
        // itself is allowed and that nothing else in the image was at fault.
        ASSERT_TRUE(image.Set("type[0].classID", 0x10000));
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
        EXPECT_EQ(1u, log.Count("uses new 32-bit ClassIDs and cannot be loaded with this version anymore."));
        ASSERT_TRUE(image.Set("type[0].classID", 0xFFFF));
        EXPECT_EQ(SerializedFile::kReadOK, OpenResult(image));
    }
    {
        // The last object may end exactly at the object bound.
        SerializedFileImage image = PlainFile(17);
        const SerializedFileImage::Field data = image.Get("object[1].data");
        // All bytes from the object's start to the end of the file. A size equal to it ends
        // exactly at the bound, and one byte more must fail.
        const uint64_t room = image.bytes.size() - data.offset;
        ASSERT_TRUE(image.Set("object[1].byteSize", room));
        EXPECT_EQ(SerializedFile::kReadOK, OpenResult(image));
        ASSERT_TRUE(image.Set("object[1].byteSize", room + 1));
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
        // A start this high tests the width of the arithmetic: in 32 bits 0xFFFFFFF0 + 0x20 wraps
        // to 0x10 and would seem to lie inside the file.
        ASSERT_TRUE(image.Set("object[1].byteStart", 0xFFFFFFF0u));
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
    }
    {
        SerializedFileImage image = PlainFile(17);
        // Any target but kBuildTarget (34) is refused, and the log names the one found.
        ASSERT_TRUE(image.Set("targetPlatform", 13));
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
        EXPECT_EQ(1u, log.Count("File's Build target is: 13"));
    }
    struct VersionCase
    {
        const char* text;
        int flags;
        int expected;
    };
    // The files are written without trees, because only then is the version string checked. Text
    // before a newline is ignored and the number after it is compared with
    // kAssetBundleVersionNumber, so "anything\n2" opens and "anything\n3" does not. The built-in
    // resource flag lifts the check.
    const VersionCase versions[] = {
        {"5.4.5p5", 0, SerializedFile::kReadOK},
        {"5.4.5p6", 0, SerializedFile::kReadFailed},
        {"anything\n2", 0, SerializedFile::kReadOK},
        {"anything\n3", 0, SerializedFile::kReadFailed},
        {"5.4.5p6", kTransferBuiltinResourceFile, SerializedFile::kReadOK},
    };
    for (const VersionCase& c : versions)
    {
        SCOPED_TRACE(c.text);
        SerializedFileWriter::Settings settings = VersionSettings(17, false, false);
        settings.engineVersion = c.text;
        SerializedFileWriter writer(settings);
        PlainData data;
        writer.AddValue(1, 1, data, "GameObject");
        EXPECT_EQ(c.expected, OpenResult(writer.Build(), c.flags));
    }
    // One message for each of the two refused rows, "5.4.5p6" without flags and "anything\n3".
    EXPECT_EQ(2u, log.Count("Expected version: 5.4.5p5. Actual version:"));
    // With type trees the version string is not checked.
    SerializedFileWriter::Settings settings = VersionSettings(17, false, true);
    settings.engineVersion = "9.9.9";
    SerializedFileWriter writer(settings);
    PlainData data;
    writer.AddValue(1, 1, data, "GameObject");
    EXPECT_EQ(SerializedFile::kReadOK, OpenResult(writer.Build()));
}

TEST_F(SerializedFileTest, DamagedIndicesCountsAndSizesFailTheParse)
{
    struct Case
    {
        const char* field;
        uint64_t value;
        int version;
    };
    // The base file has one type, one object, one external and no script types. Type index 1 is
    // therefore one past the end, and 0xFFFFFFFF is -1 when read as signed. Script index 0 is
    // already out of range, and 0xFFF0 is -16 in 16 bits, negative but not the -1 that means none.
    // The huge counts must be refused by comparing them with the bytes left: 0x7FFFFFFF objects of
    // at least 12 bytes cannot fit. From version 17 the script index belongs to the type, before
    // that to the object, hence the row with 16.
    const Case cases[] = {
        {"object[0].typeIndex", 1, 17},
        {"object[0].typeIndex", 0xFFFFFFFFu, 17},
        {"type[0].scriptTypeIndex", 0, 17},
        {"type[0].scriptTypeIndex", 0xFFF0, 17},
        {"object[0].scriptTypeIndex", 3, 16},
        {"objectCount", 0x7FFFFFFF, 17},
        {"objectCount", 0xFFFFFFFFu, 17},
        {"typeCount", 0x10000000, 17},
        {"typeCount", 0x10000000, 12},
        {"externalCount", 0x7FFFFFFF, 17},
        {"scriptTypeCount", 0x7FFFFFFF, 17},
        {"header.metadataSize", 30, 17},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.field << " = " << c.value << " in version " << c.version);
        SerializedFileWriter writer(VersionSettings(c.version, false));
        PlainData data;
        writer.AddValue(1, 1, data, "GameObject");
        writer.AddExternal("other.assets");
        SerializedFileImage image = writer.Build();
        ASSERT_TRUE(image.Set(c.field, c.value));
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
    }
    // A type tree cut short fails as well (in both stored forms).
    for (int version : {9, 17})
    {
        SerializedFileImage image = PlainFile(version);
        // The metadata size counts from the end of the header, so the header size is taken off.
        // With a tree at offset 60 the size becomes 60 + 6 - 20 = 46, and the metadata ends at 66,
        // six bytes into the tree.
        ASSERT_TRUE(image.Set("header.metadataSize", image.Get("type[0].tree").offset + 6 - SerializedFile::kHeaderSize));
        EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
    }
}

TEST_F(SerializedFileTest, ExternalPathsLeavingTheDataFolderAreRefusedAndLogged)
{
    SerializeLogCapture log;
    SerializedFileWriter writer(VersionSettings(17, false));
    PlainData data;
    writer.AddValue(1, 1, data, "GameObject");
    // What counts is whether the path climbs above its root at any point.
    // "Resources/../../outside" goes one down and two up and leaves it; "a/./b/../c.assets" never
    // does and is kept as written, not shortened. "/etc/passwd" is absolute and refused without
    // any "..".
    const char* paths[] = {"sharedassets0.assets", "../../etc/passwd", "/etc/passwd", "archive:/CAB-1/CAB-1",
                           "library/korvi default resources", "Resources/../../outside", "a/./b/../c.assets"};
    for (const char* path : paths)
        writer.AddExternal(path);
    SerializedFile* file = nullptr;
    ASSERT_EQ(SerializedFile::kReadOK, Open(writer.Build(), file));
    const dynamic_block_vector<FileIdentifier>& externals = file->GetExternalRefs();
    // A refused path keeps its place with an empty name. Dropping the entry would shift the file
    // index of each later external, and references would lead to the wrong file.
    ASSERT_EQ(7u, externals.size());
    const char* expected[] = {"sharedassets0.assets", "", "", "archive:/CAB-1/CAB-1", "library/korvi default resources", "",
                              "a/./b/../c.assets"};
    for (size_t i = 0; i < 7; i++)
        EXPECT_STREQ(expected[i], externals[i].pathName.c_str()) << paths[i];
    EXPECT_EQ(3u, log.Count("which lies outside the data folder"));
    EXPECT_EQ(1u, log.Count("names the external file '../../etc/passwd'"));
}

TEST_F(SerializedFileTest, DeprecatedClassesAreRemapped)
{
    SerializedFileWriter writer(VersionSettings(11, false));
    PlainData data;
    writer.AddValue(1, 1012, data, "OldClass");
    writer.AddValue(2, 241, data, "OldClass241");
    FileIdentifier resources;
    resources.pathName = "library/korvi default resources";
    // Three ways to name the file that holds object 12000: by path, by GUID under another path,
    // and by a path that differs only in the capital L. The first two count as the default
    // resources; the third does not, so its object stays a script component.
    const int byPath = writer.AddExternal(resources);
    const int byGUID = writer.AddExternal("other", KorviGUID(0, 0, 14, 0));
    const int elsewhere = writer.AddExternal("Library/korvi default resources");
    writer.AddValue(3, 114, data, "DozuZerorarod", writer.AddScriptType(byPath, 12000));
    writer.AddValue(4, 114, data, "DozuZerorarod", writer.AddScriptType(byGUID, 12000));
    writer.AddValue(5, 114, data, "DozuZerorarod", writer.AddScriptType(elsewhere, 12000));
    // The right file but not object 12000, so this one stays class 114 and keeps its script
    // reference.
    writer.AddValue(6, 114, data, "DozuZerorarod", writer.AddScriptType(byPath, 12001));
    SerializedFile* file = nullptr;
    ASSERT_EQ(SerializedFile::kReadOK, Open(writer.Build(), file));
    EXPECT_EQ(1011, file->GetClassID(1));
    EXPECT_EQ(240, file->GetClassID(2));
    EXPECT_EQ(218, file->GetClassID(3));
    EXPECT_EQ(218, file->GetClassID(4));
    EXPECT_EQ(114, file->GetClassID(5));
    EXPECT_EQ(114, file->GetClassID(6));
    ClassIDType classID;
    LocalSerializedObjectIdentifier script;
    int label;
    ASSERT_TRUE(file->GetProduceData(3, classID, script, label));
    // Once remapped to terrain, the object is no longer a script component, so GetProduceData must
    // not report a script for it.
    EXPECT_EQ(-1, script.localSerializedFileIndex);
    ASSERT_TRUE(file->GetProduceData(6, classID, script, label));
    EXPECT_EQ(byPath, script.localSerializedFileIndex);
    EXPECT_EQ(12001, script.localIdentifierInFile);
    // Only producible classes are listed: the remapped audio mixer (240),
    // the two remapped terrains (218) and the two script components.
    dynamic_array<int64_t> ids(kMemTempAlloc);
    file->GetAllFileIDs(ids);
    // Five of six: object 1 became class 1011, which has no factory, so only the unchecked list
    // holds it.
    EXPECT_EQ(5u, ids.size());
    ids.clear();
    file->GetAllFileIDsUnchecked(ids);
    EXPECT_EQ(6u, ids.size());
    EXPECT_TRUE(file->GetAllClassIDs().test_(240));
    EXPECT_TRUE(file->GetAllClassIDs().test_(218));
    // The stored bit set covers exactly the class IDs 0 to 326, whatever
    // the registry holds beyond them (test classes).
    EXPECT_EQ(327u, file->GetAllClassIDs().size());
    EXPECT_LE(327, Object::GetMaxClassID());
}

TEST_F(SerializedFileTest, OldFilesFindScriptReferencesInsideEachScriptObject)
{
    for (int bigEndian = 0; bigEndian < 2; bigEndian++)
    {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        SerializedFileWriter writer(VersionSettings(9, bigEndian != 0));
        writer.AddExternal("library/korvi default resources");
        LegacyScriptData script;
        script.m_ScriptFile = 1;
        script.m_ScriptPath = 12000;
        writer.AddValue(1, 114, script, "DozuZerorarod");
        script.m_ScriptPath = 500;
        writer.AddValue(2, 114, script, "DozuZerorarod");
        writer.AddValue(3, 114, script, "DozuZerorarod");
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(writer.Build(), file));
        // Three script objects give two entries, because objects 2 and 3 name the same script
        // (file 1, identifier 500) and share one. The entries stand in the order of first use:
        // 12000 at index 0, 500 at index 1.
        ASSERT_EQ(2u, file->GetScriptTypes().size());
        EXPECT_EQ(500, file->GetScriptTypes()[1].localIdentifierInFile);
        // The remapping to terrain depends on the script reference, so it can only work once the
        // references have been extracted from the objects.
        EXPECT_EQ(218, file->GetClassID(1));
        ClassIDType classID;
        LocalSerializedObjectIdentifier reference;
        int label;
        ASSERT_TRUE(file->GetProduceData(3, classID, reference, label));
        EXPECT_EQ(1, reference.localSerializedFileIndex);
        EXPECT_EQ(500, reference.localIdentifierInFile);
    }

    SerializeLogCapture log;
    // A script reference that would lie past the object's own bytes.
    SerializedFileWriter writer(VersionSettings(9, false));
    LegacyScriptData script;
    writer.AddValue(1, 114, script, "DozuZerorarod");
    PlainData data;
    writer.AddValue(2, 1, data, "GameObject");
    SerializedFileImage image = writer.Build();
    // The reference needs 8 bytes behind m_GameObject and the padded m_Enabled, which 14 bytes
    // cannot hold. Object 2 follows in the file, so the bytes past the limit exist; it is the
    // object's own size that has to stop the read, not the end of the file.
    ASSERT_TRUE(image.Set("object[0].byteSize", 14));
    EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(image));
    EXPECT_EQ(1u, log.Count("Script extraction failure"));
    // A script object without a stored tree.
    SerializedFileWriter bare(VersionSettings(9, false));
    // Enough bytes but no tree, so there is no field list in which to look for m_Script, and the
    // whole file is refused.
    bare.AddRawObject(1, 114, std::vector<uint8_t>(16, 0), nullptr);
    EXPECT_EQ(SerializedFile::kReadFailed, OpenResult(bare.Build()));
    EXPECT_EQ(2u, log.Count("Script extraction failure"));
}

TEST_F(SerializedFileTest, ChangedLayoutsAreReadByNameAndMismatchesReported)
{
    InitializeStdConverters();
    RegisterAllowNameConversion("FileTestObject", "m_Count", "m_Int");
    for (int version : {10, 16, 17})
        for (int bigEndian = 0; bigEndian < 2; bigEndian++)
        {
            SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big-endian" : ""));
            OldFileTestData old;
            old.m_Extra = 9;
            old.m_Numbers = {4, 5};
            old.m_Int = 33;
            SerializedFileWriter writer(VersionSettings(version, bigEndian != 0));
            writer.AddValue(1, FileTestObject::GetClassIDStatic(), old, "FileTestObject");
            SerializedFile* file = nullptr;
            ASSERT_EQ(SerializedFile::kReadOK, Open(writer.Build(), file));
            FileTestObject* read = Make();
            // The stored data has no m_Text. The value set here must survive the read, since the
            // safe reader writes only the fields it finds.
            read->m_Text = "kept";
            bool changed = false;
            file->ReadObject(1, kCreateObjectDefault, false, nullptr, &changed, *read);
            EXPECT_TRUE(changed);
            EXPECT_EQ(1, read->m_Resets);
            EXPECT_EQ(33, read->m_Int);
            EXPECT_EQ((std::vector<int32_t>{4, 5}), read->m_Numbers);
            EXPECT_STREQ("kept", read->m_Text.c_str());
        }

    SerializeLogCapture log;
    {
        // The streamed reader consumes fewer bytes than stored: reported.
        SerializedFileWriter writer(VersionSettings(16, false));
        writer.AddObject(*MakeFilled(1), 1);
        SerializedFileImage image = writer.Build();
        const SerializedFileImage::Field size = image.Get("object[0].byteSize");
        uint32_t stored = 0;
        // Works without a swap because this file is written little-endian, like the machine's own
        // order.
        memcpy(&stored, &image.bytes[size.offset], 4);
        ASSERT_TRUE(image.Set("object[0].byteSize", stored + 4));
        // The file grows along with the object's size; otherwise the longer object would pass the
        // object bound and the file would not open at all. The header is set before the resize
        // because both lines add 8 to the old length.
        ASSERT_TRUE(image.Set("header.fileSize", image.bytes.size() + 8));
        image.bytes.resize(image.bytes.size() + 8);
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(image, file));
        FileTestObject* read = Make();
        file->ReadObject(1, kCreateObjectDefault, false, nullptr, nullptr, *read);
        EXPECT_EQ(1u, log.Count("Mismatched serialization in the builtin class 'FileTestObject'. (Read " +
                                std::to_string(stored) + " bytes but expected " + std::to_string(stored + 4) + " bytes)"));
    }
    {
        // The safe reader consuming fewer bytes is not a mismatch.
        OldFileTestData old;
        SerializedFileWriter writer(VersionSettings(17, false));
        writer.AddValue(1, FileTestObject::GetClassIDStatic(), old, "FileTestObject");
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(writer.Build(), file));
        FileTestObject* read = Make();
        file->ReadObject(1, kCreateObjectDefault, false, nullptr, nullptr, *read);
        // Still the single report of the block above, as the log is shared; this read has added
        // none.
        EXPECT_EQ(1u, log.Count("Mismatched serialization"));
    }
}

// Version 17 keys its types by table position, so the key rule sends every
// object with a stored tree to the safe reader; when the stored layout is
// the class's own, the objects stream, and the results stay the safe read's:
// Reset first, the tree reported as changed, and bytes left over in the
// object's range are no mismatch.
TEST_F(SerializedFileTest, VersionSeventeenObjectsInTheirClassesOwnLayoutKeepTheSafeReadsResults)
{
    SerializeLogCapture log;
    for (int bigEndian = 0; bigEndian < 2; bigEndian++)
    {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        FileTestObject* first = MakeFilled(1);
        FileTestObject* second = MakeFilled(2);
        SerializedFileWriter writer(VersionSettings(17, bigEndian != 0));
        writer.AddObject(*first, 1);
        writer.AddObject(*second, 2);
        SerializedFileImage image = writer.Build();
        // The second object's range is 4 bytes longer than its data.
        const SerializedFileImage::Field size = image.Get("object[1].byteSize");
        uint32_t stored = 0;
        memcpy(&stored, &image.bytes[size.offset], 4);
        // The field is stored in the file's byte order, so the big-endian run must swap it before
        // 4 can be added.
        if (size.bigEndian)
            stored = __builtin_bswap32(stored);
        ASSERT_TRUE(image.Set("object[1].byteSize", stored + 4));
        ASSERT_TRUE(image.Set("header.fileSize", image.bytes.size() + 8));
        image.bytes.resize(image.bytes.size() + 8);
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(image, file));

        // Both objects have the same type, so the layout comparison made for the first serves the
        // second through m_LayoutState. The second is also the one with spare bytes, which must
        // not change its results.
        for (int64_t id : {1, 2})
        {
            FileTestObject* read = Make();
            const TypeTree* tree = nullptr;
            bool changed = false;
            file->ReadObject(id, kCreateObjectDefault, false, &tree, &changed, *read);
            EXPECT_TRUE(changed);
            EXPECT_NE(nullptr, tree);
            EXPECT_EQ(1, read->m_Resets);
            ExpectSameFields(id == 1 ? *first : *second, *read);
        }
    }
    EXPECT_EQ(0u, log.Count("Mismatched serialization"));
}

TEST_F(SerializedFileTest, ObjectsInsideAContainerAreReadFromTheirOffset)
{
    const SerializedFileImage inner = PlainFile(17);
    // Filler on both sides: a read that forgets the offset meets 0xEE bytes in place of a header
    // and fails.
    std::vector<uint8_t> container(100, 0xEE);
    container.insert(container.end(), inner.bytes.begin(), inner.bytes.end());
    container.resize(container.size() + 50, 0xEE);
    const core::string path = Path("archive.bin");
    SerializedFileImage outer;
    outer.bytes = container;
    ASSERT_TRUE(outer.WriteToFile(path.c_str()));
    SerializedFile* file = SerializedFile::Create();
    m_Files.push_back(file);
    ResourceImageGroup group;
    // The read end is a position in the container, not a length, so the offset of 100 is part of
    // it.
    ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0, 100, static_cast<uint32_t>(100 + inner.bytes.size())));
    EXPECT_EQ(2u, file->GetObjects().size());
    // A read end short of the file's size is refused.
    SerializedFile* shorter = SerializedFile::Create();
    m_Files.push_back(shorter);
    // One byte less than the file size in the header, although the container itself goes on for
    // another 50 bytes: the given end counts, not the container's.
    EXPECT_EQ(SerializedFile::kReadFailed, shorter->InitializeRead(path, group, 256, 2, 0, 100, static_cast<uint32_t>(100 + inner.bytes.size() - 1)));
}

TEST_F(SerializedFileTest, BuiltinResourceObjectsGetEveryHideFlag)
{
    SerializedFileWriter writer(VersionSettings(17, false, false));
    writer.AddObject(*MakeFilled(3), 1);
    const SerializedFileImage image = writer.Build();
    for (int builtin = 0; builtin < 2; builtin++)
    {
        SerializedFile* file = nullptr;
        ASSERT_EQ(SerializedFile::kReadOK, Open(image, file, builtin ? kTransferBuiltinResourceFile : 0));
        FileTestObject* read = Make();
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *read);
        // 0x3F has the six lowest bits set. The flag is given when the file is opened and takes
        // effect on each object read from it; the same image opened without it leaves the flags at
        // 0.
        EXPECT_EQ(builtin ? 0x3F : 0, read->GetHideFlags());
        EXPECT_EQ(103, read->m_Int);
    }
}

TEST_F(SerializedFileTest, TextFilesAreRecognisedByTheirMagic)
{
    SerializedFileImage text;
    const std::string yaml = "%YAML 1.1\n%TAG !u! tag:\n";
    text.bytes.assign(yaml.begin(), yaml.end());
    ASSERT_TRUE(text.WriteToFile(Path("text.asset").c_str()));
    EXPECT_TRUE(IsSerializedFileTextFile(Path("text.asset")));
    ASSERT_TRUE(PlainFile(17).WriteToFile(Path("binary.asset").c_str()));
    EXPECT_FALSE(IsSerializedFileTextFile(Path("binary.asset")));
    // A file that cannot be opened is reported as not being text, without an error.
    EXPECT_FALSE(IsSerializedFileTextFile(Path("missing.asset")));
}
