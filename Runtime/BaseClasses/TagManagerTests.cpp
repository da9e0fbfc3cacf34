// The tag manager: built-in tags and layers, user tags numbered from 20000
// with empty names taking no number, built-in layer names never replaced,
// sorting-layer values around "Default", and both stored versions read from
// files made by the build writer (version 1 only through the safe reader).
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The stored form of version 2, as a plain structure.
    struct StoredTagsV2
    {
        // Field order and names here are what the manager reads back, so a change must match its
        // own stored layout.
        std::vector<std::string> tags;
        std::vector<std::string> layers;
        std::vector<SortingLayerEntry> sorting;
        template<class TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(2);
            transfer.Transfer(tags, "tags", 0x800);
            transfer.Transfer(layers, "layers", 0x800);
            transfer.Transfer(sorting, "m_SortingLayers");
        }
    };

    // Version 1: one field per layer, no sorting layers.
    struct StoredTagsV1
    {
        std::vector<std::string> tags;
        std::string layers[32];
        template<class TransferFunction> void Transfer(TransferFunction& transfer)
        {
            // A lower version than the current form holds, with no m_SortingLayers field at all,
            // which is what makes the manager fall back to its defaults for sorting layers.
            transfer.SetVersion(1);
            transfer.Transfer(tags, "tags", 0x800);
            char name[32];
            for (int i = 0; i < 32; i++)
            {
                // The number runs on across the two names instead of restarting: i = 7 gives
                // "Builtin Layer 7" and i = 8 gives "User Layer 8". The longest name has 15
                // characters, so the 32-byte buffer never cuts one short.
                snprintf(name, sizeof(name), i < 8 ? "Builtin Layer %d" : "User Layer %d", i);
                transfer.Transfer(layers[i], name);
            }
        }
    };

    // Leaves locked at its default of false; that field is not part of the entry's stored form.
    SortingLayerEntry Sorting(const char* name, uint32_t id)
    {
        SortingLayerEntry e;
        e.name = name;
        e.uniqueID = id;
        return e;
    }

    class TagManagerTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            // The folder and the read manager come up before the object under test, and TearDown
            // takes them down in the opposite order.
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            m_Manager = static_cast<TagManager*>(Object::Produce(78, 0, kMemBaseObject, kCreateObjectDefault));
            // Registers the built-in tags and layers, so each test starts from the defaults even
            // if it reads nothing.
            m_Manager->Reset();
        }
        void TearDown() override
        {
            DestroySingleObject(m_Manager);
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }

        // Writes the structure as a TagManager object into a real file and reads it into the
        // existing m_Manager, which already holds the built-in names. A failed ASSERT leaves only
        // this helper; the calling test goes on and checks a manager that was not read.
        template<class T>
        void ReadStored(const T& stored)
        {
            SerializedFileWriter writer((SerializedFileWriter::Settings()));
            // 3 is the object's ID within the file and 78 its class ID; ReadObject below must ask
            // for the same 3.
            writer.AddValue(3, 78, stored, "TagManager");
            const std::string path = Path("globalgamemanagers").c_str();
            ASSERT_TRUE(writer.WriteToFile(path));
            SerializedFile* file = SerializedFile::Create();
            ResourceImageGroup group;
            ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(core::string(path.c_str()), group, 256, 2, 0));
            bool changed = false;
            // The changed result is kept in m_SafeRead, so that a test can tell which reading path
            // the stored version took.
            file->ReadObject(3, kCreateObjectDefault, true, nullptr, &changed, *m_Manager);
            m_SafeRead = changed;
            file->Release();
        }

        TagManager* m_Manager = nullptr;
        bool m_SafeRead = false;
    };
}

TEST_F(TagManagerTest, FreshManagerKnowsTheBuiltInTagsAndLayers)
{
    TagManager& m = *m_Manager;
    EXPECT_EQ(6, m.StringToTag("Player"));
    EXPECT_EQ(0, m.StringToTag("Untagged"));
    EXPECT_EQ(7, m.StringToTag("GameController"));
    EXPECT_EQ(-1, m.StringToTag("Nothing"));
    // The built-in numbers have a gap at 4, between EditorOnly (3) and MainCamera (5). An unknown
    // number gives an empty name.
    EXPECT_EQ("", m.TagToString(4));
    EXPECT_EQ("MainCamera", m.TagToString(5));
    EXPECT_EQ(4, m.StringToLayer("Water"));
    EXPECT_EQ(2, m.StringToLayer("Ignore Raycast"));
    EXPECT_EQ("", m.LayerToString(3));
    // Numbers 0 to 3 and 5 to 7: seven entries, although the highest number is 7.
    EXPECT_EQ(7u, m.GetTags().size());
    ConsoleCapture console;
    // Valid layers are 0 to 31, so 32 is the first index out of range. It gives an empty name like
    // the unnamed layer 3 above, but also logs.
    EXPECT_EQ("", m.LayerToString(32));
    EXPECT_TRUE(console.Contains("Layer index out of bounds"));
    // "Default" is there before anything is read; an index past the end gives an empty name.
    EXPECT_EQ(1, m.GetSortingLayerCount());
    EXPECT_EQ("Default", m.GetSortingLayerName(0));
    EXPECT_EQ("", m.GetSortingLayerName(1));
}

TEST_F(TagManagerTest, StoredTagsAndLayersFollowTheRegistrationRules)
{
    // Must exist before the read, because the duplicate tag is logged while the stored tags are
    // registered.
    ConsoleCapture console;
    StoredTagsV2 stored;
    // Covers three cases in one list: "Enemy" gets 20000, the empty name is skipped, "Player" gets
    // 20001 although the name is already built in, and "Boss" gets 20002.
    stored.tags = {"Enemy", "", "Player", "Boss"};
    stored.layers.assign(32, "");
    stored.layers[0] = "NotDefault";
    stored.layers[4] = "Lava";
    stored.layers[8] = "Ground";
    stored.layers[31] = "Last";
    stored.sorting = {Sorting("Back", 5), Sorting("Default", 0), Sorting("Front", 9)};
    ReadStored(stored);
    TagManager& m = *m_Manager;

    // Empty names take no number.
    EXPECT_EQ(20000, m.StringToTag("Enemy"));
    // The two directions differ for a duplicate: number 20001 gives "Player", while the name
    // "Player" still gives 6. The duplicate also uses up its number, which is why "Boss" is 20002
    // and not 20001.
    EXPECT_EQ("Player", m.TagToString(20001));
    EXPECT_EQ(20002, m.StringToTag("Boss"));
    // "Player" stays 6, and the duplicate is logged.
    EXPECT_EQ(6, m.StringToTag("Player"));
    EXPECT_TRUE(console.Contains("Default GameObject Tag: Player already registered"));
    // Built-in layer names are kept.
    EXPECT_EQ("Default", m.LayerToString(0));
    EXPECT_EQ("Water", m.LayerToString(4));
    // An ignored name must not be found by the name lookup either, or "Lava" would lead to the
    // layer called "Water".
    EXPECT_EQ(-1, m.StringToLayer("Lava"));
    EXPECT_EQ(8, m.StringToLayer("Ground"));
    EXPECT_EQ("Last", m.LayerToString(31));

    // Sorting layers 5, 0, 9: values -1, 0, 1.
    EXPECT_EQ(1, m.GetDefaultSortingLayerIndex());
    // "Back" has index 0 and "Default" index 1, so its value is 0 - 1 = -1.
    EXPECT_EQ(-1, m.GetSortingLayerValueFromName("Back"));
    EXPECT_EQ(1, m.GetSortingLayerValueFromUniqueID(9));
    EXPECT_EQ(0, m.GetSortingLayerValueFromUniqueID(0));
    // Value 5 would be index 5 + 1 = 6, beyond the three layers, so the index falls back to 0.
    // Here that is "Back", not "Default".
    EXPECT_EQ(0, m.GetSortingLayerIndexFromValue(5));
    // Value 1 is index 1 + 1 = 2, the layer "Front".
    EXPECT_EQ(2, m.GetSortingLayerIndexFromValue(1));
    EXPECT_EQ(5, m.GetSortingLayerUniqueIDFromValue(-1));
    // For an unknown value the unique ID falls back to 0, the ID of "Default", unlike the index
    // lookup above.
    EXPECT_EQ(0, m.GetSortingLayerUniqueIDFromValue(7));
    EXPECT_EQ(9, m.GetSortingLayerUniqueIDFromName("Front"));
    // An unknown name gives the same 0 as "Default" itself, so this result alone does not show
    // that a layer exists.
    EXPECT_EQ(0, m.GetSortingLayerUniqueIDFromName("Nowhere"));
    EXPECT_EQ("Back", m.GetSortingLayerNameFromUniqueID(5));
    EXPECT_EQ("Default", m.GetSortingLayerNameFromUniqueID(0));
    // An unknown ID gives a placeholder text here, not the empty string that a bad index gives.
    EXPECT_EQ("<unknown layer>", m.GetSortingLayerNameFromUniqueID(77));
    EXPECT_TRUE(m.IsSortingLayerUniqueIDValid(0));
    EXPECT_TRUE(m.IsSortingLayerUniqueIDValid(9));
    EXPECT_FALSE(m.IsSortingLayerUniqueIDValid(8));
}

TEST_F(TagManagerTest, SortingLayersWithoutDefaultGetItInsertedAtTheFront)
{
    StoredTagsV2 stored;
    stored.layers.assign(32, "");
    stored.sorting = {Sorting("A", 3), Sorting("B", 4)};
    ReadStored(stored);
    // Two stored layers and the inserted "Default". It pushes "A" to index 1 and "B" to index 2,
    // so the value of "B" is 2 - 0 = 2; their unique IDs stay 3 and 4.
    ASSERT_EQ(3, m_Manager->GetSortingLayerCount());
    EXPECT_EQ("Default", m_Manager->GetSortingLayerName(0));
    EXPECT_EQ(0u, m_Manager->GetSortingLayerUniqueID(0));
    EXPECT_EQ(2, m_Manager->GetSortingLayerValueFromName("B"));
}

TEST_F(TagManagerTest, VersionOneLayersAreReadThroughTheSafeReader)
{
    StoredTagsV1 stored;
    stored.tags = {"Old"};
    // Layer 1 is built in and layer 9 is a user layer, so only the second name may take effect.
    stored.layers[1] = "Replaced";
    stored.layers[9] = "Nine";
    ReadStored(stored);
    // The stored layout differs from the current one, so the read has to report the change.
    EXPECT_TRUE(m_SafeRead);
    EXPECT_EQ(20000, m_Manager->StringToTag("Old"));
    EXPECT_EQ("TransparentFX", m_Manager->LayerToString(1));
    EXPECT_EQ(9, m_Manager->StringToLayer("Nine"));
    // Version 1 stores no sorting layers; the one left is "Default".
    EXPECT_EQ(1, m_Manager->GetSortingLayerCount());
}

TEST_F(TagManagerTest, WrittenFormRoundTripsUserTagsLayersAndSortingLayers)
{
    m_Manager->RegisterTag(20000, "A");
    m_Manager->RegisterTag(20001, "B");
    m_Manager->RegisterLayer(12, "Twelve");
    // Added straight to the list behind "Default", so "Top" has index 1 and value 1.
    m_Manager->GetSortingLayers().push_back(Sorting("Top", 33));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*m_Manager, bytes);
    // The copy gets no Reset call here. "Player" is a built-in tag and not among the stored user
    // tags, so the check below shows that the copy has its built-in tags without them being
    // stored.
    TagManager* copy = static_cast<TagManager*>(Object::Produce(78, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObjectFromVector(*copy, bytes));
    EXPECT_EQ(20001, copy->StringToTag("B"));
    EXPECT_EQ(12, copy->StringToLayer("Twelve"));
    EXPECT_EQ(1, copy->GetSortingLayerValueFromUniqueID(33));
    EXPECT_EQ(6, copy->StringToTag("Player"));
    DestroySingleObject(copy);
}
