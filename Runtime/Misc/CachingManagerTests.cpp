// The bundle cache on a temporary persistent folder: the keys (host, port,
// folder, query and a zero hash), the entry info-file table, expiry at index
// time, eviction oldest first past entries in use, the refusals of
// CleanCache (bundles loaded, names that would leave the root), the
// expiration limit and the temporary folders; the global list of caches.
#include <gtest/gtest.h>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Points the process-wide persistent data path at the test's own folder, so caches built
    // through GetCachingManagerPath and those read by the shared manager land there. The shared
    // manager outlives each test, which is why SetUp also resets its current cache.
    class CacheTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            // Saved before the override on the next line; TearDown needs the old value to put it
            // back.
            m_Previous = systeminfo::GetPersistentDataPath();
            systeminfo::SetPersistentDataPath(m_Root);
            // The shared manager's own index of "Shared" must not run while a
            // test builds or deletes that folder.
            GetCachingManager().SetCurrentCache("Scratch", CachingManager::kDefaultMaximumBytes);
            // The index runs on its own thread, so a test body starting earlier could overlap with
            // it.
            WaitReady(*GetCachingManager().GetCurrentCache());
        }
        void TearDown() override
        {
            // Restored before the base class tears down, so the global path no longer names the
            // temporary folder by then.
            systeminfo::SetPersistentDataPath(m_Previous);
            TemporaryFolderTest::TearDown();
        }
        static void WriteText(const core::string& path, const std::string& text)
        {
            // A failed ASSERT returns from this helper alone; the calling test goes on with the
            // failure recorded.
            FileAccessor file;
            ASSERT_TRUE(file.Open(path.c_str(), kWritePermission));
            uint64_t written = 0;
            ASSERT_TRUE(file.Write(text.size(), text.data(), &written));
            file.Close();
        }
        // An entry of the "Shared" cache with an info file of that time and a data file.
        core::string MakeEntry(const char* key, int32_t timeStamp, size_t dataBytes)
        {
            // The key is used directly as the folder name. Readable names work in place of SHA-1
            // keys because the index takes entries by folder and info file. EXPECT is used here
            // since ASSERT cannot return from a function with a result.
            const core::string folder = AppendPathName(GetCachingManagerPath("Shared", true), key);
            EXPECT_TRUE(CreateDirectoryRecursive(folder));
            WriteText(AppendPathName(folder, kCachedArchiveFilename), std::string(dataBytes, 'x'));
            EXPECT_NE(0u, CachingManager::WriteInfoFile(folder, {kCachedArchiveFilename}, timeStamp));
            return folder;
        }
        static void WaitReady(Cache& cache)
        {
            ASSERT_TRUE(WaitUntil([&cache] { return cache.GetIsReady(); }));
        }
        core::string m_Previous;
    };

    Hash128 HashOf(uint32_t word)
    {
        // Differs from a default-constructed hash in the first 32-bit word, enough to make a
        // separate version.
        Hash128 hash;
        hash.hashData.u32[0] = word;
        return hash;
    }
}

TEST_F(CacheTest, KeysNameSchemeHostPortPathAndEveryHash)
{
    const Hash128 zero, one = HashOf(1);
    const core::string base = Cache::URLToPath("http://cdn.example.org/bundles/hero.bundle", one);
    // A SHA-1 digest is 20 bytes, written as two hex digits each: 40 characters.
    EXPECT_EQ(40u, base.size());
    struct Case
    {
        const char* url;
        Hash128 hash;
        // Whether the row's key must equal base. The query, the letter case of scheme and host,
        // and an explicit port 80 on http leave it unchanged; each remaining row alters one part
        // that must give another key.
        bool same;
    } cases[] = {
        {"http://cdn.example.org/bundles/hero.bundle?v=3", one, true},
        {"HTTP://CDN.example.org:80/bundles/hero.bundle", one, true},
        {"http://other.example.org/bundles/hero.bundle", one, false},
        {"http://cdn.example.org:8080/bundles/hero.bundle", one, false},
        {"https://cdn.example.org/bundles/hero.bundle", one, false},
        {"http://cdn.example.org/elsewhere/hero.bundle", one, false},
        {"http://cdn.example.org/bundles/hero.bundle", zero, false},
        {"http://cdn.example.org/bundles/hero.bundle", HashOf(2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, Cache::URLToPath(c.url, c.hash) == base) << c.url;
    EXPECT_EQ(Cache::URLToPath("http://cdn.example.org/a", zero), Cache::URLToPath("http://cdn.example.org/a", zero));
}

TEST_F(CacheTest, EntryInfoFileTable)
{
    // The text holds a negative first number, the time stamp, the file count and then that many
    // names. The second row announces 2 files and has three names, so the third is ignored.
    struct Case
    {
        const char* text;
        bool readsWithFiles;
        // Without a file vector the names are not checked: a count of 3 with two names, a count of
        // 0 or one far above kMaxInfoFiles still yields the time stamp. A missing count line or an
        // unreadable stamp fails both ways.
        bool readsWithoutFiles;
        size_t files;
    } cases[] = {
        {"-1\n1700000000\n1\n__data\n", true, true, 1},
        {"-7\n1700000000\n2\n__data\nextra\nignored\n", true, true, 2},
        {"-1\n\n1700000000\n\n1\n__data\n", true, true, 1},   // empty lines are dropped
        {"-1\n1700000000\n3\n__data\nextra\n", false, true, 0},
        {"-1\n1700000000\n0\n", false, true, 0},
        {"-1\n1700000000\n2147483647\n__data\n", false, true, 0},
        {"1\n1700000000\n1\n__data\n", false, false, 0},
        {"-1\n1700000000\n", false, false, 0},
        {"-1\n", false, false, 0},
        {"", false, false, 0},
        {"-1\nsoon\n1\n__data\n", false, false, 0},
    };
    const core::string folder = Path("entry");
    ASSERT_TRUE(CreateDirectoryRecursive(folder));
    for (const Case& c : cases)
    {
        WriteText(AppendPathName(folder, kCacheInfoFilename), c.text);
        std::vector<std::string> files;
        int32_t stamp = 0;
        EXPECT_EQ(c.readsWithFiles, CachingManager::ReadInfoFile(folder, &stamp, &files)) << c.text;
        // The outputs are checked on success alone; a refused file promises nothing about their
        // contents.
        if (c.readsWithFiles)
        {
            EXPECT_EQ(c.files, files.size()) << c.text;
            EXPECT_EQ(1700000000, stamp);
        }
        EXPECT_EQ(c.readsWithoutFiles, CachingManager::ReadInfoFile(folder, &stamp, nullptr)) << c.text;
    }
    // The result is the byte count: 3 + 3 + 2 + 7 = 15, line ends included.
    EXPECT_EQ(strlen("-1\n42\n1\n__data\n"), CachingManager::WriteInfoFile(folder, {"__data"}, 42));
}

TEST_F(CacheTest, TheIndexDeletesExpiredEntriesAndEvictionSkipsEntriesInUse)
{
    const int32_t now = CachingManager::GenerateTimeStamp();
    // Older by 100 seconds than the largest delay a cache accepts, so it is expired whatever
    // smaller delay applies.
    const core::string expired = MakeEntry("expired", now - Cache::kMaxExpirationDelay - 100, 10);
    // Ages of 300, 200 and 100 seconds fix the eviction order; equal sizes keep the arithmetic
    // below simple.
    const core::string oldest = MakeEntry("oldest", now - 300, 1000);
    const core::string older = MakeEntry("older", now - 200, 1000);
    const core::string newest = MakeEntry("newest", now - 100, 1000);

    Cache cache;
    cache.ReadCacheIndex("Shared", true);
    WaitReady(cache);
    EXPECT_FALSE(IsDirectoryCreated(expired)) << "expired at index time";
    EXPECT_EQ(3u, cache.GetIndexedCount());
    const int64_t used = cache.GetCachingDiskSpaceUsed();
    // A lower bound, since the three data files make 3000 bytes and the info files can add to
    // that.
    EXPECT_GE(used, 3000);

    // The oldest is loaded: eviction takes the next one.
    cache.DidLoadAssetBundle(oldest);
    EXPECT_TRUE(IsFileCreated(AppendPathName(oldest, kCacheLockFilename)));
    // With the maximum equal to the bytes used nothing is free, so the next claim has to evict.
    cache.SetMaximumDiskSpaceAvailable(used);
    EXPECT_EQ(0, cache.GetCachingDiskSpaceFree());
    // Dropping "older" releases at least 1000 bytes, which covers the 500 asked, so eviction stops
    // before "newest".
    EXPECT_TRUE(cache.FreeSpace(500));
    EXPECT_TRUE(IsDirectoryCreated(oldest));
    EXPECT_FALSE(IsDirectoryCreated(older));
    EXPECT_TRUE(IsDirectoryCreated(newest));
    // Only the loaded entry and the newest are left: more than the newest
    // holds cannot be freed, and a claim that cannot be met deletes nothing.
    EXPECT_FALSE(cache.FreeSpace(used));
    EXPECT_TRUE(IsDirectoryCreated(oldest));
    EXPECT_TRUE(IsDirectoryCreated(newest));
    EXPECT_FALSE(cache.FreeSpace(used + 1)) << "more than the cache's maximum";
    EXPECT_TRUE(IsDirectoryCreated(newest));
    // Asks for 1000 bytes beyond what is free, just what the data file of "newest" holds; "oldest"
    // is still loaded and cannot contribute.
    EXPECT_TRUE(cache.FreeSpace(cache.GetCachingDiskSpaceFree() + 1000));
    EXPECT_FALSE(IsDirectoryCreated(newest)) << "a claim the newest can meet evicts it";

    EXPECT_FALSE(cache.CleanCache()) << "a bundle of the cache is loaded";
    EXPECT_TRUE(IsDirectoryCreated(oldest));
    cache.DidUnloadAssetBundle(oldest);
    EXPECT_FALSE(IsFileCreated(AppendPathName(oldest, kCacheLockFilename)));
    EXPECT_TRUE(cache.CleanCache());
    // Asked without create, because creating would bring back the folder whose absence is checked.
    EXPECT_FALSE(IsDirectoryCreated(GetCachingManagerPath("Shared", false)));
    EXPECT_EQ(0, cache.GetCachingDiskSpaceUsed());
}

TEST_F(CacheTest, CacheNamesThatLeaveTheRootAreRefused)
{
    // Lies beside the caching root, so "../precious" would reach it. The inner folder "keep" shows
    // whether a recursive delete got through.
    const core::string outside = Path("precious");
    ASSERT_TRUE(CreateDirectoryRecursive(AppendPathName(outside, "keep")));
    CachingManager& manager = GetCachingManager();
    for (const char* name : {"../precious", "..", "a/../../precious", "sub\\..\\..\\precious", "/tmp", ""})
        EXPECT_FALSE(manager.CleanCache(name)) << name;
    EXPECT_TRUE(IsDirectoryCreated(AppendPathName(outside, "keep")));
    EXPECT_TRUE(manager.CleanCache("NeverMade")) << "a cache that does not exist is clean";
}

TEST_F(CacheTest, ExpirationLimitInfoFileTemporaryFoldersAndMoves)
{
    Cache cache;
    // Not threaded, so the index is read within this call and no wait is needed.
    cache.ReadCacheIndex("Shared", false);
    ASSERT_FALSE(GetCachingManagerPath("Shared", true).empty());
    // Has to exist before the calls whose messages are searched for below.
    LogCapture log;
    // 200 days are 17280000 seconds, above the limit of 12960000 (150 days), so the delay is
    // clamped and a message logged.
    cache.SetExpirationDelay(200 * 24 * 3600);
    EXPECT_EQ(Cache::kMaxExpirationDelay, cache.GetExpirationDelay());
    EXPECT_NE(std::string::npos, log.Text().find("Cache expiration may not be higher then 12960000"));
    int32_t expiration = 0, oldest = -1;
    ASSERT_TRUE(cache.ReadCacheInfoFile(GetCachingManagerPath("Shared", false), &expiration, &oldest));
    // The info file stores a point in time, not the delay: now plus the clamped delay. The
    // tolerance of 5 seconds covers the clock moving on between the two calls.
    EXPECT_NEAR(CachingManager::GenerateTimeStamp() + Cache::kMaxExpirationDelay, expiration, 5);

    CachingManager manager;
    const core::string temp = manager.GetTempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(IsDirectoryCreated(temp));
    EXPECT_NE(temp, manager.GetTempFolder());
    const core::string target = cache.GetFolder("entry", true);
    EXPECT_TRUE(manager.MoveTempFolder(temp, target));
    EXPECT_TRUE(IsDirectoryCreated(target));
    const core::string second = manager.GetTempFolder();
    // The first move has filled the target, and a move does not replace an existing folder.
    EXPECT_FALSE(manager.MoveTempFolder(second, target));
    EXPECT_NE(std::string::npos, log.Text().find("destination exists"));
    manager.ClearTempFolder();
    EXPECT_FALSE(IsDirectoryCreated(second));
}

TEST_F(CacheTest, TheGlobalListReadsEveryCacheButTempOnceDeletesExpiredOnesAndIsDroppedByCleanCache)
{
    const core::string root = GetPlatformCachePath();
    // Made out of alphabetical order, so the sorted result below comes from the listing and not
    // from creation order.
    for (const char* name : {"Beta", "Alpha", "Expired", "Temp"})
        ASSERT_TRUE(CreateDirectoryRecursive(AppendPathName(root, name)));
    WriteText(AppendPathName(root, "stray-file"), "not a cache");
    // In a cache's own info file the first line is its expiration time; 1000 is long past. "Alpha"
    // gets one an hour ahead, and "Beta" has no info file yet is still listed.
    WriteText(AppendPathName(AppendPathName(root, "Expired"), kCacheInfoFilename), "1000\n1\n0\n");
    WriteText(AppendPathName(AppendPathName(root, "Alpha"), kCacheInfoFilename),
              Format("%d\n1\n0\n", CachingManager::GenerateTimeStamp() + 3600));

    GlobalCachingManager& global = GetGlobalCachingManager();
    // The global list is read once and kept, so one left from earlier use would hide the folders
    // made above.
    global.RebuildAllCaches();
    auto names = [&global]() {
        std::vector<std::string> out;
        // Copies the names, since the Cache objects belong to the list and go away with it.
        for (Cache* cache : global.GetCacheIndices())
            out.push_back(cache->GetName().c_str());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_FALSE(IsDirectoryCreated(AppendPathName(root, "Expired")));
    EXPECT_TRUE(IsDirectoryCreated(AppendPathName(root, "Temp")));

    // Read once: a cache made later is listed only after a rebuild.
    ASSERT_TRUE(CreateDirectoryRecursive(AppendPathName(root, "Gamma")));
    // Comparing addresses proves that the list was kept, not read again with equal names. The
    // pointer must not be used after the rebuild below.
    const Cache* first = global.GetCacheIndices().front();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(first, global.GetCacheIndices().front());
    global.RebuildAllCaches();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // Cleaning a cache drops the list, whose next reading lacks it.
    EXPECT_TRUE(GetCachingManager().CleanCache("Alpha"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Beta", "Gamma"}));
    // Leaves no list behind that describes this test's folder.
    global.Dispose();
}

TEST_F(CacheTest, AnExpiredCacheStaysWhileABundleIsLoadedFromIt)
{
    const core::string entry = AppendPathName(GetCachingManagerPath("Old", true), "entry");
    ASSERT_TRUE(CreateDirectoryRecursive(entry));
    CachingManager& manager = GetCachingManager();
    ASSERT_TRUE(manager.SetCurrentCache("Old", CachingManager::kDefaultMaximumBytes));
    WaitReady(*manager.GetCurrentCache());
    // Goes to the manager's current cache, so "Old" must have been made current first.
    manager.DidLoadAssetBundle(entry);
    const core::string info = AppendPathName(GetCachingManagerPath("Old", false), kCacheInfoFilename);
    // Written after the bundle is loaded, so the first purge meets a cache that is both expired
    // and in use.
    WriteText(info, "1000\n1\n0\n");

    // The purge reads a throw-away list, whose Cache objects are not the manager's own and have
    // separate in-use maps.
    GetGlobalCachingManager().ClearAllExpiredCaches();
    EXPECT_TRUE(IsFileCreated(AppendPathName(entry, kCacheLockFilename))) << "the loaded bundle's entry stays";
    manager.DidUnloadAssetBundle(entry);
    // The info file is unchanged since the first purge; the unload alone makes the difference.
    GetGlobalCachingManager().ClearAllExpiredCaches();
    EXPECT_FALSE(IsDirectoryCreated(GetCachingManagerPath("Old", false)));

    // Moves the shared manager off the deleted cache, then waits so that its index thread is done
    // before TearDown.
    manager.SetCurrentCache("Scratch", CachingManager::kDefaultMaximumBytes);
    WaitReady(*manager.GetCurrentCache());
}
