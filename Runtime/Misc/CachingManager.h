#pragma once
// The bundle cache: downloaded bundles kept on disk below the persistent
// data path ("KorviCache"), one folder per cache ("Shared" by default), one
// entry folder per bundle version with the archive "__data", the text file
// "__info" and, while a bundle from it is loaded, a locked "__lock".
//
// Keys: an entry is named by the SHA-1 of the URL's scheme, host, port and
// path (the query left out) and the version hash (all 16 bytes, a zero hash
// included), so a bundle of another host, folder or version is never
// served for a request.
//
// Index: read on the thread "ReadCacheIndex" when a cache becomes current
// (entries older than the expiration delay are deleted then); GetIsReady
// tells when it is complete. Eviction frees the oldest entries first and
// never an entry whose bundle is loaded.
//
// Threads: the index, the used bytes and the in-use map are guarded by the
// cache's mutex; the index thread and the main and loading threads take it.
// Creating missing cache folders is serialised by one process-wide mutex.
// Everything else is main-thread.
//
// Damaged files: an entry "__info" is read with a bounded file count (more
// than kMaxInfoFiles, or fewer names than announced, is unreadable); cache
// names from scripts that hold '/', '\\' or ".." are refused.
#include <map>
#include <set>
#include <string>
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Hash128.h"

class FileAccessor;

extern const char* const kCachedArchiveFilename;   // "__data"
extern const char* const kCacheInfoFilename;       // "__info"
extern const char* const kCacheLockFilename;       // "__lock"

class Cache
{
public:
    struct CachedFile
    {
        core::string path;
        uint32_t size;
        int32_t timeStamp;
        bool operator<(const CachedFile& other) const { return timeStamp < other.timeStamp; }
    };
    enum { kMaxExpirationDelay = 12960000, kCacheInfoVersion = 1 };

    Cache();
    ~Cache();

    static core::string URLToPath(const core::string& url, const Hash128& hash);
    // The entry folder of the key in this cache; empty key: the cache folder.
    core::string GetFolder(const core::string& key, bool create) const;

    bool ReadCacheIndex(const core::string& name, bool threaded);
    bool ReadCacheInfoFile(const core::string& folder, int32_t* expiration, int32_t* oldest);
    void WriteCacheInfoFile(bool renewExpiration);

    void AddToCache(const core::string& folder, uint64_t size);
    void UpdateTimestamp(const core::string& folder, int32_t time);
    // Evicts the oldest unused entries until bytes are free; whether they are.
    // Deletes nothing when the entries not in use cannot free enough.
    bool FreeSpace(uint64_t bytes);
    void DidLoadAssetBundle(const core::string& folder);
    void DidUnloadAssetBundle(const core::string& folder);
    // Refused (false) while any bundle of this cache is loaded.
    bool CleanCache();

    void SetExpirationDelay(int32_t seconds);
    int32_t GetExpirationDelay() const { return m_ExpirationDelay; }
    void SetMaximumDiskSpaceAvailable(int64_t bytes);
    int64_t GetMaximumDiskSpaceAvailable() const { return m_MaximumBytes; }
    int64_t GetCachingDiskSpaceUsed();
    int64_t GetCachingDiskSpaceFree();
    int32_t GetExpiration() const { return m_Expiration; }
    bool GetIsReady() const { return m_Ready; }
    const core::string& GetName() const { return m_Name; }
    size_t GetIndexedCount();
    bool IsInUse(const core::string& folder);
    // Whether a bundle of this cache is loaded.
    bool HasEntriesInUse();

private:
    static void* ReadCacheIndexThreaded(void* self);

    core::string m_Name;
    int32_t m_Expiration;
    int64_t m_UsedBytes;
    int64_t m_MaximumBytes;
    int32_t m_ExpirationDelay;
    Thread m_IndexThread;
    Mutex m_Mutex;
    std::atomic<bool> m_Ready;
    std::multiset<CachedFile> m_Entries;
    std::map<core::string, FileAccessor*> m_InUse;
};

class CachingManager
{
public:
    enum { kTempFolderAttempts = 100, kMaxInfoFiles = 1024 };
    static const int64_t kDefaultMaximumBytes = INT64_MAX;

    CachingManager();
    ~CachingManager();

    void Reset();
    bool SetCurrentCache(const core::string& name, int64_t maximumBytes);
    Cache* GetCurrentCache() { return m_CurrentCache; }

    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool GetEnabled() const { return m_Enabled; }
    void SetCompressionEnabled(bool enabled) { m_CompressionEnabled = enabled; }
    bool GetCompressionEnabled() const { return m_CompressionEnabled; }
    int64_t GetCachingDiskSpaceUsed();
    int64_t GetCachingDiskSpaceFree();
    void SetMaximumDiskSpaceAvailable(int64_t bytes);
    int64_t GetMaximumDiskSpaceAvailable();
    int32_t GetExpirationDelay();
    bool GetIsReady();

    bool IsCached(const core::string& url, const Hash128& hash);
    bool MarkAsUsed(const core::string& url, const Hash128& hash);
    void DidLoadAssetBundle(const core::string& folder);
    void DidUnloadAssetBundle(const core::string& folder);

    // A new unique folder below the caching "Temp" folder; empty on failure.
    core::string GetTempFolder();
    bool MoveTempFolder(const core::string& from, const core::string& to);
    void ClearTempFolder();
    // Deletes the named cache's folder; refused for names that would leave
    // the caching root, and for a locked folder.
    bool CleanCache(const core::string& name);
    void Dispose();

    static bool ReadInfoFile(const core::string& folder, int32_t* timeStamp, std::vector<std::string>* files);
    // Bytes written; 0 on failure.
    static uint64_t WriteInfoFile(const core::string& folder, const std::vector<std::string>& files, int32_t timeStamp);
    static uint64_t WriteInfoFile(const core::string& folder, const std::vector<std::string>& files);
    static int32_t GenerateTimeStamp();
    // A cache name a script may use: not empty, no separator, no "..".
    static bool IsValidCacheName(const core::string& name);

private:
    Cache* m_CurrentCache;
    bool m_Enabled;
    bool m_CompressionEnabled;
};

// Made on first use.
CachingManager& GetCachingManager();

// Every cache below the caching root, for the script API's listing. Reading
// the list deletes the caches that have expired (never one with a bundle
// loaded from it). Main thread.
class GlobalCachingManager
{
public:
    typedef std::vector<Cache*> CacheList;

    GlobalCachingManager() : m_Read(false) {}
    ~GlobalCachingManager() { Dispose(); }

    // Read once (the indices on their own threads), then kept until dropped.
    const CacheList& GetCacheIndices();
    // One cache per folder of the root but "Temp", in name order; the list
    // owns them. Expired caches are deleted instead of listed.
    static void ReadCacheIndices(CacheList& list, bool threaded);
    static void DestroyCacheList(CacheList& list);
    // Reads a throw-away list, which deletes the expired caches.
    void ClearAllExpiredCaches();
    // Drop the list; the next request reads it again.
    void RebuildAllCaches() { Dispose(); }
    void Dispose();

private:
    CacheList m_Caches;
    bool m_Read;
};

// Made on first use.
GlobalCachingManager& GetGlobalCachingManager();
// Drops the list when the manager exists (made by nothing else).
void DisposeGlobalCachingManagerList();

// The caching root: the persistent data path's "KorviCache" folder (empty
// without a persistent data path).
core::string GetPlatformCachePath();
// root/name, made with its parents when create is set (empty when that failed).
core::string GetCachingManagerPath(const core::string& name, bool create);
uint64_t GetFolderSizeRecursive(const core::string& path);
