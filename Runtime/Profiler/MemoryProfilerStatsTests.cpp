// The object counts the profiler's frames report, over the real object table
// and engine classes: the five class lists (exact class only) with their
// swap-with-last removal, per-class counts that grow with the class ID, the
// persistent and scene counts and their main-thread-only moves, and the
// statistics block a frame collects.
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Profiler/MemoryProfilerStats.h"
#include "Runtime/Profiler/ProfilerStats.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    class MemoryProfilerStatsTest : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            Thread::SetMainThreadID();
            StartObjectSystemForTests();
        }
        void SetUp() override
        {
            CleanupMemoryProfilerStats();
            InitializeMemoryProfilerStats();
            stats = GetMemoryProfilerStats();
        }
        void TearDown() override
        {
            for (Object* object : made)
                DestroySingleObject(object);
            CleanupMemoryProfilerStats();
        }
        template<class T>
        T* Make(bool persistent = false)
        {
            T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            if (persistent)
                object->SetIsPersistent(true);
            made.push_back(object);
            return object;
        }
        void Destroy(Object* object)
        {
            made.erase(std::find(made.begin(), made.end(), object));
            DestroySingleObject(object);
        }
        MemoryProfilerStats* stats = nullptr;
        std::vector<Object*> made;
    };
}

TEST_F(MemoryProfilerStatsTest, OnlyExactTexturesAreListedButEveryClassIsCounted)
{
    Texture2D* texture = Make<Texture2D>();
    Cubemap* cube = Make<Cubemap>();
    const std::vector<Object*> textures = stats->GetList(MemoryProfilerStats::kTextures);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0], texture);
    EXPECT_EQ(texture->GetSpareInteger(), 0);
    const std::vector<int32_t> counts = stats->GetClassCounts();
    ASSERT_GT(counts.size(), static_cast<size_t>(cube->GetClassID()));
    EXPECT_EQ(counts[cube->GetClassID()], 1);
    EXPECT_EQ(counts[texture->GetClassID()], 1);
}

TEST_F(MemoryProfilerStatsTest, RemovingTheFirstOfThreeMovesTheLastIntoItsPlace)
{
    Texture2D* a = Make<Texture2D>();
    Make<Texture2D>();
    Texture2D* c = Make<Texture2D>();
    Destroy(a);
    const std::vector<Object*> textures = stats->GetList(MemoryProfilerStats::kTextures);
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0], c);
    EXPECT_EQ(c->GetSpareInteger(), 0);
    Destroy(c);
    Destroy(made.back());
    EXPECT_TRUE(stats->GetList(MemoryProfilerStats::kTextures).empty());
}

TEST_F(MemoryProfilerStatsTest, PersistenceMovesCountsOnlyOnTheMainThread)
{
    GameObject* gameObject = Make<GameObject>();
    const int scene = stats->GetSceneObjectCount(), games = stats->GetGameObjectCount(), assets = stats->GetAssetCount();
    std::thread other([&] {
        gameObject->SetIsPersistent(true);
        EXPECT_EQ(stats->GetAssetCount(), assets);
        gameObject->SetIsPersistent(false);
    });
    other.join();
    EXPECT_EQ(stats->GetAssetCount(), assets);
    EXPECT_EQ(stats->GetSceneObjectCount(), scene);
    gameObject->SetIsPersistent(true);
    EXPECT_EQ(stats->GetAssetCount(), assets + 1);
    EXPECT_EQ(stats->GetSceneObjectCount(), scene - 1);
    EXPECT_EQ(stats->GetGameObjectCount(), games - 1);
    gameObject->SetIsPersistent(false);
    EXPECT_EQ(stats->GetGameObjectCount(), games);
}

TEST_F(MemoryProfilerStatsTest, AFramesMemoryBlockCarriesTheCountsAndNoAudioModuleLeavesAudioZero)
{
    Make<Texture2D>();
    Make<GameObject>();
    AllProfilerStats all;
    CollectProfilerStats(all);
    EXPECT_EQ(all.memoryStats.textureCount, 1);
    EXPECT_GT(all.memoryStats.textureBytes, 0u);
    EXPECT_GE(all.memoryStats.gameObjectCount, 1);
    EXPECT_GE(all.memoryStats.totalObjectCount, 2);
    EXPECT_EQ(all.memoryStats.totalUsed, all.memoryStats.engineUsed + all.memoryStats.managedUsed + all.memoryStats.profilerUsed + all.memoryStats.gfxUsed);
    EXPECT_EQ(all.audioStats.activeSources, 0);
    // Far above 4 GiB (an address-space reservation) the stream's KB word saturates.
    all.memoryStats.virtualMemoryUsed = 1ull << 45;
    ProfilerWords words;
    all.memoryStats.Serialize(words);
    EXPECT_EQ(words[12], INT32_MAX);
}

TEST(MemoryProfilerStats, TheMiniOverviewNamesAllocatedBytesAndObjects)
{
    const std::string overview = GetMiniMemoryOverview();
    EXPECT_EQ(overview.rfind("Allocated: ", 0), 0u) << overview;
    EXPECT_NE(overview.find("Objects: "), std::string::npos) << overview;
}

// A loader enters its objects into the table in one batch, which the
// profiler counts in chunks: every entered object counted once, past a
// chunk's end, and the loser of a duplicate ID not at all.
TEST_F(MemoryProfilerStatsTest, ABatchEnteringTheTableIsCountedOnceEachAcrossChunksAndADuplicateNot)
{
    enum { kObjects = 300, kFirstID = 0x3a000000 };
    const std::vector<int32_t> before = stats->GetClassCounts();
    const int textureClass = Texture2D::GetClassIDStatic();
    const int texturesBefore = static_cast<size_t>(textureClass) < before.size() ? before[textureClass] : 0;
    const int assets = stats->GetAssetCount(), scene = stats->GetSceneObjectCount();
    std::vector<Object*> batch;
    for (int i = 0; i < kObjects; ++i)
    {
        // The last one takes the first one's ID.
        const int id = i == kObjects - 1 ? kFirstID : kFirstID + 2 * i;
        Object* object = Object::Produce(textureClass, id, kMemBaseObject, kCreateObjectFromNonMainThread);
        ASSERT_NE(object, nullptr);
        object->SetIsPersistent(i % 2 == 0);
        batch.push_back(object);
    }
    LockObjectCreation();
    const size_t entered = RegisterInstanceIDsNoLock(batch.data(), batch.size());
    UnlockObjectCreation();
    EXPECT_EQ(entered, kObjects - 1u);
    EXPECT_EQ(stats->GetClassCounts()[textureClass], texturesBefore + kObjects - 1);
    EXPECT_EQ(stats->GetList(MemoryProfilerStats::kTextures).size(), kObjects - 1u);
    // Even positions are persistent: 150 of them, the duplicate (299) is not.
    EXPECT_EQ(stats->GetAssetCount(), assets + kObjects / 2);
    EXPECT_EQ(stats->GetSceneObjectCount(), scene + kObjects / 2 - 1);
    for (int i = 0; i < kObjects - 1; ++i)
        made.push_back(batch[i]);
    // The loser never entered the table: freed without uncounting.
    DestroySingleObject(batch.back());
}
