// The manager context and global-manager loading: the expected class of
// each slot, creating and assigning managers, and loading a global managers
// file made by the build writer through the persistent manager (the "Failed
// to load" text, a manager of the wrong class kept out of its slot, missing
// preload data, the preloaded assets). Slots whose classes are not built yet
// are pointed at a test manager class.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GameCode/GameCodeTestSupport.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The same slots, in the same order, as PlayerLoadSettingsAndInput loads them, so a test can
    // tell which slot a failing load stops at.
    const int kSettingsSlots[] = {0, 1, 10, 6, 11, 19};

    // Gives each test a fresh persistent manager and freshly resolved class IDs. The manager
    // context is static and outlives a test, so whatever a test puts into it or loads from disk
    // has to be gone again after TearDown.
    class ManagerContextTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            ManagerContextInitializeClasses();
            m_Persistent = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Persistent);
            // A manager left behind by an earlier test would make later results meaningless, so
            // the set-up stops here and names the slot.
            for (int i = 0; i < ManagerContext::kManagerCount; i++)
                ASSERT_EQ(nullptr, GetManagerPtrFromContext(i)) << i;
        }
        void TearDown() override
        {
            // Managers still in a slot go first, then those in m_Made. An object must not be in
            // both places at this point, or it would be destroyed twice.
            for (int i = 0; i < ManagerContext::kManagerCount; i++)
                if (Object* manager = GetManagerPtrFromContext(i))
                    DestroySingleObject(manager);
            for (Object* o : m_Made)
                DestroySingleObject(o);
            // What the loads left resident (a refused manager, preloaded assets).
            for (const std::string& path : m_Written)
            {
                // The IDs are gathered into a set of their own before anything is destroyed, and
                // each is looked up again because the object may already be gone, for example as
                // the manager of a slot.
                std::set<int> loaded;
                m_Persistent->GetLoadedInstanceIDsAtPath(path.c_str(), loaded);
                for (int id : loaded)
                    if (Object* o = Object::IDToPointer(id))
                        DestroySingleObject(o);
            }
            // Unregistered before the delete, so that the global pointer does not outlive the
            // object.
            SetPersistentManager(nullptr);
            delete m_Persistent;
            // Undoes the class IDs that PointSettingsSlotsAtTestManager overwrote in the shared
            // context.
            ManagerContextInitializeClasses();
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }

        // The six settings slots expect the test manager.
        void PointSettingsSlotsAtTestManager()
        {
            // Only the expected ID changes. Error texts still name the slot's real class, since
            // GetSlotClassName reads the fixed name table.
            for (int slot : kSettingsSlots)
                GetManagerContext().m_ManagerClassIDs[slot] = kTestSettingsManagerClassID;
        }

        // The fixture keeps the object and destroys it in TearDown, so a test must not destroy it
        // or leave it in a slot. Unlike CreateGameManager, this neither resets nor awakes the
        // object.
        template<class T> T* Make()
        {
            T* o = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Made.push_back(o);
            return o;
        }

        // Each pair is a local file ID and the object stored under it, so the manager of slot n
        // goes in as n + 1. With preloadData set, ID 1 must be left free in the list.
        std::string Write(const char* name, const std::vector<std::pair<int64_t, Object*> >& objects, bool preloadData = false)
        {
            // The extra parentheses keep this from being parsed as the declaration of a function
            // named writer.
            SerializedFileWriter writer((SerializedFileWriter::Settings()));
            for (const auto& entry : objects)
                writer.AddObject(*entry.second, entry.first);
            // PlayerLoadGlobalManagers looks for the preload data under file ID 1 of the assets
            // file.
            if (preloadData)
                writer.AddObject(*Make<PreloadData>(), 1);
            std::string path = Path(name).c_str();
            EXPECT_TRUE(writer.WriteToFile(path));
            // Remembered so that TearDown can find and destroy what was loaded from this file.
            m_Written.push_back(path);
            return path;
        }

        std::vector<Object*> m_Made;
        std::vector<std::string> m_Written;
        PersistentManager* m_Persistent = nullptr;
    };
}

TEST_F(ManagerContextTest, SlotsExpectTheirClassesByNameAndUnregisteredOnesMinusOne)
{
    const ManagerContext& context = GetManagerContext();
    for (int slot : {17, 18, 20, 21, 22})
        EXPECT_EQ(-1, context.m_ManagerClassIDs[slot]) << slot;
    EXPECT_EQ(78, context.m_ManagerClassIDs[2]);
    EXPECT_EQ(5, context.m_ManagerClassIDs[7]);
    EXPECT_EQ(98, context.m_ManagerClassIDs[8]);
    EXPECT_EQ(129, context.m_ManagerClassIDs[0]);
    // Slot 25 lies past the global slots, which shows that the level slots get their class IDs
    // from the same name table.
    EXPECT_EQ(157, context.m_ManagerClassIDs[25]);
    // 27 is the first index past the table and -1 the last one before it; both must give null
    // instead of reading outside the array.
    EXPECT_EQ(nullptr, GetManagerPtrFromContext(27));
    EXPECT_EQ(nullptr, GetManagerPtrFromContext(-1));
}

TEST_F(ManagerContextTest, CreatedManagerIsNamedForItsClassAndDestroyingItEmptiesItsSlot)
{
    Object* time = CreateGameManager(5);
    ASSERT_NE(nullptr, time);
    EXPECT_STREQ("TimeManager", time->GetName());
    // The slot is found by class: the ID 5 is what slot 7 expects, so the manager lands there
    // without the slot being named.
    AssignGlobalGameManager(time);
    EXPECT_EQ(time, GetManagerPtrFromContext(7));
    EXPECT_TRUE(IsManagerContextAvailable(7));
    EXPECT_EQ(time, &GetTimeManager());
    DestroySingleObject(time);
    EXPECT_FALSE(IsManagerContextAvailable(7));
}

TEST_F(ManagerContextTest, SecondManagerOfAClassReplacesTheFirstWithAnError)
{
    ConsoleCapture console;
    // Creating a manager does not touch the context, so two of one class can exist until they are
    // assigned.
    Object* first = CreateGameManager(5);
    Object* second = CreateGameManager(5);
    AssignGlobalGameManager(first);
    EXPECT_FALSE(console.Contains("already exists"));
    AssignGlobalGameManager(second);
    EXPECT_TRUE(console.Contains("GlobalGameManager of type 'TimeManager' already exists."));
    EXPECT_EQ(second, GetManagerPtrFromContext(7));
    // The replaced manager is no longer in a slot, so TearDown would miss it without this.
    m_Made.push_back(first);
    // Neither null nor a non-manager is assigned.
    AssignGlobalGameManager(nullptr);
    AssignGlobalGameManager(Make<TestBaseObject>());
    EXPECT_EQ(second, GetManagerPtrFromContext(7));
}

TEST_F(ManagerContextTest, CreateMissingFillsOnlyEmptyBuiltSlotsAndLevelCollectionSkipsGlobals)
{
    Object* time = CreateGameManager(5);
    // Filled beforehand to show that a slot in use keeps its manager while the empty ones around
    // it are filled.
    SetManagerPtrInContext(7, time);
    CreateMissingGlobalGameManagers();
    EXPECT_EQ(time, GetManagerPtrFromContext(7));
    ASSERT_NE(nullptr, GetManagerPtrFromContext(8));
    EXPECT_EQ(98, GetManagerPtrFromContext(8)->GetClassID());
    ASSERT_NE(nullptr, GetManagerPtrFromContext(14));
    EXPECT_EQ(155, GetManagerPtrFromContext(14)->GetClassID());
    ASSERT_NE(nullptr, GetManagerPtrFromContext(2));
    EXPECT_EQ(78, GetManagerPtrFromContext(2)->GetClassID());

    TestLevelManager* level = Make<TestLevelManager>();
    TestLevelManager* unwritten = Make<TestLevelManager>();
    unwritten->m_WriteForBuild = false;
    // Level managers are put in directly, because AssignGlobalGameManager ignores anything that is
    // not a global manager.
    SetManagerPtrInContext(24, level);
    SetManagerPtrInContext(26, unwritten);
    dynamic_array<int> all(kMemTempAlloc), written(kMemTempAlloc);
    CollectLevelGameManagers(all, false);
    CollectLevelGameManagers(written, true);
    // The global slots were filled above, yet just the two level managers are collected, in slot
    // order: 24 before 26.
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(level->GetInstanceID(), all[0]);
    EXPECT_EQ(unwritten->GetInstanceID(), all[1]);
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(level->GetInstanceID(), written[0]);
    // Both objects are also in m_Made. Left in their slots, they would be destroyed twice by
    // TearDown.
    SetManagerPtrInContext(24, nullptr);
    SetManagerPtrInContext(26, nullptr);
}

TEST_F(ManagerContextTest, SettingsAndInputLoadIntoTheirSlotsFromAWrittenFile)
{
    PointSettingsSlotsAtTestManager();
    std::vector<std::pair<int64_t, Object*> > objects;
    for (int slot : kSettingsSlots)
    {
        TestSettingsManager* m = Make<TestSettingsManager>();
        // A different value for each slot exposes a manager loaded into the wrong one: slot 10 is
        // stored under file ID 11 and must come back with 110.
        m->m_Value = 100 + slot;
        objects.push_back({slot + 1, m});
    }
    std::string path = Write("globalgamemanagers", objects);
    EXPECT_EQ("", PlayerLoadSettingsAndInput(path));
    for (int slot : kSettingsSlots)
    {
        TestSettingsManager* loaded = static_cast<TestSettingsManager*>(GetManagerPtrFromContext(slot));
        ASSERT_NE(nullptr, loaded) << slot;
        EXPECT_EQ(100 + slot, loaded->m_Value);
        EXPECT_EQ(1, loaded->m_Awakes);
    }
}

TEST_F(ManagerContextTest, MissingInputManagerGivesTheFailedToLoadText)
{
    PointSettingsSlotsAtTestManager();
    // The file holds ID 1 alone, so slot 0 loads and slot 1, the next in order, ends the call.
    std::string path = Write("globalgamemanagers", {{1, Make<TestSettingsManager>()}});
    EXPECT_EQ("Failed to load InputManager (internal index #1).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
              "editor and platform support versions.",
              PlayerLoadSettingsAndInput(path));
    // A failed load does not roll back: slots filled before the failure keep their managers.
    EXPECT_NE(nullptr, GetManagerPtrFromContext(0));
    EXPECT_EQ(nullptr, GetManagerPtrFromContext(1));
}

TEST_F(ManagerContextTest, ManagerOfTheWrongClassStaysOutOfItsSlot)
{
    ConsoleCapture console;
    PointSettingsSlotsAtTestManager();
    // A time manager where the player settings belong.
    std::string path = Write("wrong", {{1, Make<TimeManager>()}});
    std::string error = PlayerLoadSettingsAndInput(path);
    // Position 0 means the text starts with this; the rest of the message is checked in full
    // elsewhere.
    EXPECT_EQ(0u, error.find("Failed to load PlayerSettings (internal index #0)."));
    EXPECT_EQ(nullptr, GetManagerPtrFromContext(0));
    EXPECT_TRUE(console.Contains("is a TimeManager, not a PlayerSettings"));

    // The same for the rest of the managers: a delayed-call manager stored
    // under the time manager's ID is refused, the one under its own ID taken.
    // The engine cannot run without its time manager: the load fails.
    Object* calls = Make<DelayedCallManager>();
    // IDs 8 and 9 belong to slots 7 and 8, so the first entry offers slot 7 a manager of the wrong
    // class.
    std::string managers = Write("globalgamemanagers2", {{8, Make<DelayedCallManager>()}, {9, calls}});
    std::string assets = Write("globalgamemanagers.assets", {}, true);
    // All mask bits are set. Slots 0 to 6 have nothing stored under IDs 1 to 7, so they stay empty
    // without an error, and slot 7 is the first that can fail.
    EXPECT_EQ("Failed to load TimeManager (internal index #7).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
              "editor and platform support versions.",
              PlayerLoadGlobalManagers(managers.c_str(), assets.c_str(), ~0u));
    EXPECT_EQ(nullptr, GetTimeManagerPtr());
    EXPECT_TRUE(console.Contains("is a DelayedCallManager, not a TimeManager"));
}

// A manager the file stores that cannot be loaded as its slot's class, and a
// manager the engine reaches without a null check that the file lacks, end
// the load with the failed-to-load text; a manager the file does not store
// and the engine can do without leaves its slot empty.
TEST_F(ManagerContextTest, GlobalManagersTheEngineNeedsOrTheFileStoresMustLoad)
{
    std::string assets = Write("globalgamemanagers.assets", {}, true);
    std::string noCalls = Write("globalgamemanagers3", {{8, Make<TimeManager>()}});
    // ID 9 is not in the file, so the list of stored IDs does not ask for it; slot 8 fails because
    // it is one of the two required slots.
    EXPECT_EQ(0u, PlayerLoadGlobalManagers(noCalls.c_str(), assets.c_str(), ~0u).find("Failed to load DelayedCallManager (internal index #8)."));
    std::string both = Write("globalgamemanagers4", {{8, Make<TimeManager>()}, {9, Make<DelayedCallManager>()}});
    // Slot 7 still holds the manager from the first file and is overwritten here. The earlier one
    // is destroyed through its file's entry in m_Written.
    EXPECT_EQ("", PlayerLoadGlobalManagers(both.c_str(), assets.c_str(), ~0u));
    EXPECT_NE(nullptr, GetTimeManagerPtr());
    EXPECT_NE(nullptr, GetManagerPtrFromContext(ManagerContext::kDelayedCallManager));
}

TEST_F(ManagerContextTest, GlobalManagersNeedPreloadDataAndHonourTheSlotMask)
{
    std::string managers = Write("globalgamemanagers", {{8, Make<TimeManager>()}, {9, Make<DelayedCallManager>()}});
    // An object does exist under ID 1, but it is not preload data, so the cast gives null and the
    // load reports it as missing.
    std::string noPreload = Write("empty.assets", {{1, Make<TestSettingsManager>()}});
    EXPECT_EQ("PreloadData is missing. It should always be there.",
              PlayerLoadGlobalManagers(managers.c_str(), noPreload.c_str(), 1u << 7));
    // The mask 1u << 7 selects slot 7 alone. It stays filled although the call failed, because
    // slots are loaded before the preload data; slot 8 is stored and required but not selected, so
    // it is skipped without an error.
    EXPECT_NE(nullptr, GetTimeManagerPtr());
    EXPECT_EQ(nullptr, GetManagerPtrFromContext(8));
    // A mask of 0 skips every slot, which leaves the absent assets file as the cause; it gives the
    // same text as a wrong object.
    EXPECT_EQ("PreloadData is missing. It should always be there.",
              PlayerLoadGlobalManagers(managers.c_str(), Path("absent.assets").c_str(), 0));
}

TEST_F(ManagerContextTest, GlobalManagersLoadThePreloadDataAssetsAndTheRestOfTheAssetsFile)
{
    std::string managers = Write("globalgamemanagers", {{8, Make<TimeManager>()}, {9, Make<DelayedCallManager>()}});
    // The preload data lists the asset at file ID 2; file ID 3 is not listed
    // and is loaded with the rest of the file.
    PreloadData* preload = Make<PreloadData>();
    TestSettingsManager* listed = Make<TestSettingsManager>();
    listed->m_Value = 7;
    TestSettingsManager* unlisted = Make<TestSettingsManager>();
    unlisted->m_Value = 8;
    preload->m_Assets.push_back(PPtr<Object>(listed->GetInstanceID()));
    SerializedFileWriter writer((SerializedFileWriter::Settings()));
    writer.AddObject(*preload, 1);
    writer.AddObject(*listed, 2);
    writer.AddObject(*unlisted, 3);
    const std::string assets = Path("globalgamemanagers.assets").c_str();
    ASSERT_TRUE(writer.WriteToFile(assets));
    // This file did not go through Write, so its path has to be recorded here for TearDown.
    m_Written.push_back(assets);

    EXPECT_EQ("", PlayerLoadGlobalManagers(managers.c_str(), assets.c_str(), ~0u));
    ASSERT_NE(nullptr, GetTimeManagerPtr());
    EXPECT_EQ(managers, GetPersistentManager().GetPathName(GetTimeManagerPtr()->GetInstanceID()).c_str());
    for (int64_t fileID : {2, 3})
    {
        Object* loaded = Object::IDToPointer(GetPersistentManager().GetInstanceIDFromPathAndFileID(assets.c_str(), fileID));
        ASSERT_NE(nullptr, loaded) << fileID;
        EXPECT_EQ(fileID == 2 ? 7 : 8, static_cast<TestSettingsManager*>(loaded)->m_Value);
        // The asset at ID 2 is covered twice, by the preload list and by the load of the whole
        // file, and must still be awoken once.
        EXPECT_EQ(1, static_cast<TestSettingsManager*>(loaded)->m_Awakes);
    }
}

TEST_F(ManagerContextTest, ValidationReportsMissingAndDuplicateManagers)
{
    ConsoleCapture console;
    AssignGlobalGameManager(CreateGameManager(5));
    // These two are not in any slot. Validation counts live objects, not slots, so they are still
    // reported as duplicates.
    m_Made.push_back(CreateGameManager(98));
    m_Made.push_back(CreateGameManager(98));
    ValidateGlobalGameManagers();
    EXPECT_TRUE(console.Contains("Multiple managers are loaded of type: DelayedCallManager\n"));
    EXPECT_TRUE(console.Contains("No managers are loaded of type: TagManager\n"));
    // Exactly one time manager is alive, which gives neither message. KorviAdsSettings is not
    // reported as missing because its slot has class ID -1 and is skipped.
    EXPECT_FALSE(console.Contains("of type: TimeManager"));
    EXPECT_FALSE(console.Contains("KorviAdsSettings"));
}
