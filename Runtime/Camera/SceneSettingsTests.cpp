// The scene settings' stored form through files of the build writer: the
// tome bytes written back exactly as read, no data giving no tome, a safe
// read whose tree lacks the tome field keeping the loaded tome, and bytes
// the kit rejects giving the warning and no tome. Renderer and portal
// references are checked by count (the writer maps no outside objects).
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "External/Umbra/TomeBuilder.h"
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Camera/OcclusionPortal.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Umbra/UmbraModule.h"

namespace
{
    Umbra::Vector3 SettingsPoint(float x, float y, float z) { return { { x, y, z } }; }

    // Builds two unit boxes with ids 0 and 1, and two clusters that meet at the face x = 5. The
    // gate spans x = 4.9 to 5.1 across that face and joins clusters 0 and 1. Its id 2 follows the
    // object ids: with two renderers it stands for portal 2 - 2 = 0. The corruption argument goes
    // straight to the builder, so a damaged tome has the same content otherwise.
    std::vector<uint8_t> SmallTome(Umbra::TomeCorruption corruption = Umbra::kCorruptNone)
    {
        Umbra::TomeBuilder builder;
        builder.AddObject(0, SettingsPoint(0, 0, 0), SettingsPoint(1, 1, 1));
        builder.AddObject(1, SettingsPoint(2, 0, 0), SettingsPoint(3, 1, 1));
        builder.AddCluster(SettingsPoint(-5, -5, -5), SettingsPoint(5, 5, 5));
        builder.AddCluster(SettingsPoint(5, -5, -5), SettingsPoint(15, 5, 5));
        builder.AddGate(2, SettingsPoint(4.9f, -1, -1), SettingsPoint(5.1f, 1, 1), 0, 1);
        return builder.Build(corruption);
    }

    // Copies the tome's memory as it lies behind the pointer, with the length asked from the
    // module. A tome therefore needs a module to be installed when this is called; no tome gives
    // an empty vector.
    std::vector<uint8_t> TomeBytes(const SceneSettings& settings)
    {
        const Umbra::Tome* tome = settings.GetUmbraTome();
        if (tome == nullptr)
            return {};
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(tome);
        return std::vector<uint8_t>(begin, begin + GetIUmbra()->GetTomeSize(tome));
    }

    // The stored fields by hand, for trees without the tome field and for
    // bytes the kit must see unchanged.
    struct StoredWithoutTome
    {
        dynamic_array<PPtr<Renderer>> m_PVSObjectsArray{ kMemTempAlloc };
        dynamic_array<PPtr<OcclusionPortal>> m_PVSPortalsArray{ kMemTempAlloc };
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(m_PVSObjectsArray, "m_PVSObjectsArray");
            transfer.Transfer(m_PVSPortalsArray, "m_PVSPortalsArray");
        }
    };
    struct StoredWithTome
    {
        dynamic_array<uint8_t> m_PVSData{ kMemTempAlloc };
        dynamic_array<PPtr<Renderer>> m_PVSObjectsArray{ kMemTempAlloc };
        dynamic_array<PPtr<OcclusionPortal>> m_PVSPortalsArray{ kMemTempAlloc };
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(m_PVSData, "m_PVSData");
            // The byte array can have any length, so padding follows it before the next array
            // begins.
            transfer.Align();
            transfer.Transfer(m_PVSObjectsArray, "m_PVSObjectsArray");
            transfer.Transfer(m_PVSPortalsArray, "m_PVSPortalsArray");
        }
    };

    class SceneSettingsTest : public ObjectStoredFormTest
    {
    protected:
        // Installs a module for the length of one test. The module and the occlusion data provider
        // are global state, so both are saved before anything is replaced and put back in
        // TearDown.
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            m_Previous = GetIUmbra();
            m_PreviousProvider = GetSceneOcclusionDataProvider();
            SetIUmbra(nullptr);
            InitializeUmbraModule();
        }
        void TearDown() override
        {
            // The settings clean up first, while the objects still exist and the module that
            // loaded their tomes is still installed. Restoring the earlier module before this
            // would leave the tomes to a module that did not load them. Objects of other classes
            // fail the cast and are skipped.
            for (Object* object : m_Objects)
                if (SceneSettings* settings = dynamic_pptr_cast<SceneSettings*>(object))
                    settings->MainThreadCleanup();
            ObjectStoredFormTest::TearDown();
            SetIUmbra(m_Previous);
            SetSceneOcclusionDataFunction(m_PreviousProvider);
        }
        // The two renderer references are left null: the tests look at the array's size, not at
        // what it refers to. An empty byte vector passes count 0, which leaves the settings
        // without a tome.
        SceneSettings& WithTome(const std::vector<uint8_t>& bytes)
        {
            SceneSettings& settings = Make<SceneSettings>();
            SceneSettings::RendererArray renderers(kMemTempAlloc);
            renderers.resize_initialized(2);
            SceneSettings::PortalArray portals(kMemTempAlloc);
            settings.SetUmbraTome(renderers, portals, bytes.data(), bytes.size());
            return settings;
        }
        // Reads object 1 of the image into an object that exists already.
        void ReadInto(const SerializedFileImage& image, Object& object)
        {
            // The file count goes into the name, and it grows with each read here, so a second
            // read in the same test does not overwrite the first file.
            const core::string path = Path(("into" + std::to_string(m_Files.size()) + ".assets").c_str());
            ASSERT_TRUE(image.WriteToFile(path.c_str()));
            SerializedFile* file = SerializedFile::Create();
            // Handed to the fixture's list before the open is checked, so a failed open does not
            // lose the pointer. The ASSERT macros leave this helper alone and not the test that
            // called it, which then goes on with an unread object.
            m_Files.push_back(file);
            ResourceImageGroup group;
            ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
            bool changed = false;
            file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, object);
        }

        IUmbra* m_Previous = nullptr;
        GetSceneOcclusionDataFunction m_PreviousProvider = nullptr;
    };
}

TEST_F(SceneSettingsTest, WritingAfterReadingGivesTheSameTomeBytes)
{
    const std::vector<uint8_t> bytes = SmallTome();
    SceneSettings& source = WithTome(bytes);
    EXPECT_TRUE(source.ShouldWriteForBuild());
    // Checks the load itself first: if the bytes changed here, the comparisons after the round
    // trips would say nothing about reading and writing.
    ASSERT_EQ(TomeBytes(source), bytes);
    for (bool trees : { false, true })
    {
        SCOPED_TRACE(trees ? "safe" : "streamed");
        SceneSettings& read = RoundTrip(source, trees);
        EXPECT_EQ(TomeBytes(read), bytes);
        EXPECT_EQ(read.GetPVSObjectsArray().size(), 2u);
        // And once more from what was read.
        EXPECT_EQ(TomeBytes(RoundTrip(read, trees)), bytes);
    }
}

// The renderer array is stored apart from the tome bytes, so its two entries survive a round trip
// in which no tome is made.
TEST_F(SceneSettingsTest, NoDataMeansNoTomeAndNothingToWriteForTheBuild)
{
    SceneSettings& source = WithTome({});
    EXPECT_EQ(source.GetUmbraTome(), nullptr);
    EXPECT_FALSE(source.ShouldWriteForBuild());
    for (bool trees : { false, true })
    {
        SceneSettings& read = RoundTrip(source, trees);
        EXPECT_EQ(read.GetUmbraTome(), nullptr);
        EXPECT_EQ(read.GetPVSObjectsArray().size(), 2u);
    }
}

TEST_F(SceneSettingsTest, ASafeReadWithoutTheTomeFieldKeepsTheLoadedTome)
{
    const std::vector<uint8_t> bytes = SmallTome();
    SceneSettings& settings = WithTome(bytes);
    const Umbra::Tome* loaded = settings.GetUmbraTome();
    StoredWithoutTome stored;
    stored.m_PVSObjectsArray.resize_initialized(5);
    ReadInto(WriteValue(SceneSettings::GetClassIDStatic(), stored, "SceneSettings"), settings);
    // The pointer is compared as well as the bytes, which shows that the tome was left in place
    // and not loaded again. The array growing from 2 to 5 entries shows that the read did take
    // place.
    EXPECT_EQ(settings.GetUmbraTome(), loaded);
    EXPECT_EQ(settings.GetPVSObjectsArray().size(), 5u);
    EXPECT_EQ(TomeBytes(settings), bytes);
}

TEST_F(SceneSettingsTest, ReadingAgainReplacesTheTomeAndRejectedBytesLeaveNone)
{
    SceneSettings& settings = WithTome(SmallTome());
    StoredWithTome stored;
    Umbra::TomeBuilder other;
    // One cluster without objects or gates, so its bytes cannot be mistaken for those of the tome
    // it replaces.
    other.AddCluster(SettingsPoint(0, 0, 0), SettingsPoint(1, 1, 1));
    const std::vector<uint8_t> otherBytes = other.Build();
    stored.m_PVSData.assign(otherBytes.begin(), otherBytes.end());
    ReadInto(WriteValue(SceneSettings::GetClassIDStatic(), stored, "SceneSettings"), settings);
    EXPECT_EQ(TomeBytes(settings), otherBytes);

    // A tome field that is present but rejected also drops the tome loaded before it, unlike a
    // missing field, which keeps it.
    const std::vector<uint8_t> damaged = SmallTome(Umbra::kCorruptGateCluster);
    stored.m_PVSData.assign(damaged.begin(), damaged.end());
    // Created after the good read, so the warning looked for below comes from the damaged bytes.
    ConsoleCapture console;
    ReadInto(WriteValue(SceneSettings::GetClassIDStatic(), stored, "SceneSettings"), settings);
    EXPECT_EQ(settings.GetUmbraTome(), nullptr);
    EXPECT_TRUE(console.Contains("Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.")) << console.Text();
}

TEST_F(SceneSettingsTest, WithoutAnOcclusionModuleThereIsNoTome)
{
    // The bytes given below are valid ones, so the missing module is the reason that no tome
    // appears, both when set directly and when read back.
    SetIUmbra(nullptr);
    SceneSettings& settings = WithTome(SmallTome());
    EXPECT_EQ(settings.GetUmbraTome(), nullptr);
    EXPECT_FALSE(settings.ShouldWriteForBuild());
    SceneSettings& read = RoundTrip(settings, true);
    EXPECT_EQ(read.GetUmbraTome(), nullptr);
    // Gives TearDown an installed module again, as it finds after the other tests.
    InitializeUmbraModule();
}
