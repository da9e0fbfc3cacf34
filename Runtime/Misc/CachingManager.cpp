/*
 * Stores asset bundles on disk in named cache folders, one subfolder for each URL and hash, and
 * limits them by size and age. CachingManager owns the current Cache and forwards most calls to
 * it. A Cache keeps its entries, used bytes and in-use locks under m_Mutex, and an index thread
 * fills the entries from disk. GlobalCachingManager lists the cache folders under the root and
 * deletes expired ones. "__info" files carry the time stamps from run to run, and a locked
 * "__lock" file tells other processes that a folder is in use.
 */
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "PlatformDependent/WebSupport/SHA1.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

const char* const kCachedArchiveFilename = "__data";
const char* const kCacheInfoFilename = "__info";
const char* const kCacheLockFilename = "__lock";

namespace
{
    const char* const kCachingRootFolder = "KorviCache";
    const char* const kTempFolderName = "Temp";
    const char* const kDefaultCacheName = "Shared";
    // The attribute flags info files carry.
    enum { kInfoFileFlagsMask = 10, kInfoFileFlagsValue = 10, kMovedFolderFlagsMask = 1 };
    // An info file larger than this is not one the player wrote.
    enum { kMaxInfoFileBytes = 64 * 1024 };

    // Keeps two threads of this process from creating the same cache folder at once.
    Mutex g_CreateCacheFolderMutex;
    CachingManager* g_CachingManager = nullptr;
    GlobalCachingManager* g_GlobalCachingManager = nullptr;

    // The managers live for the run; they go (joining their index threads
    // and releasing the entries in use) before the read manager and the file
    // systems do.
    void DestroyCachingManager(void*)
    {
        delete g_GlobalCachingManager;
        g_GlobalCachingManager = nullptr;
        delete g_CachingManager;
        g_CachingManager = nullptr;
    }
    RegisterRuntimeInitializeAndCleanup s_CachingManagerCleanup(nullptr, DestroyCachingManager, 2);

    bool ReadWholeFile(const core::string& path, std::string& text)
    {
        FileAccessor file;
        if (!file.Open(path.c_str(), kReadPermission))
            return false;
        const uint64_t size = file.Size();
        // Tested before the resize below, so an oversized file never causes an allocation of its
        // size.
        if (size > kMaxInfoFileBytes)
        {
            file.Close();
            return false;
        }
        text.resize(static_cast<size_t>(size));
        uint64_t read = 0;
        // An empty file counts as read, with empty text. A short read counts as a failure.
        const bool ok = size == 0 || (file.Read(size, &text[0], &read) && read == size);
        file.Close();
        return ok;
    }

    uint64_t WriteWholeFile(const core::string& path, const std::string& text)
    {
        FileAccessor file;
        if (!file.Open(path.c_str(), kWritePermission))
            return 0;
        uint64_t written = 0;
        const bool ok = file.Write(text.size(), text.data(), &written) && written == text.size();
        // Close stands first so that it also runs after a failed write. A failed close gives 0 as
        // well, since the data may not have reached the disk.
        return file.Close() && ok ? written : 0;
    }

    std::vector<std::string> SplitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        // Runs once more at start == size, which handles text without a final newline. Empty lines
        // are dropped: "-1\n\n5\n" gives the two lines "-1" and "5", so positions in the result
        // count non-empty lines.
        while (start <= text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // The decimal number a whole line holds.
    bool ParseInteger(const std::string& line, long long& value)
    {
        if (line.empty())
            return false;
        char* end = nullptr;
        value = strtoll(line.c_str(), &end, 10);
        // The number must reach the end of the line: "12x" is refused, and so is "12" followed by
        // a carriage return.
        return end != line.c_str() && *end == '\0';
    }

    core::string InfoPath(const core::string& folder) { return AppendPathName(folder, kCacheInfoFilename); }

    // scheme://host:port/path of a URL, scheme and host in lower case and the
    // port spelled out, without query or fragment.
    std::string NormalizedLocation(const std::string& url)
    {
        std::string scheme, rest = url;
        const size_t schemeEnd = url.find("://");
        if (schemeEnd != std::string::npos)
        {
            scheme = url.substr(0, schemeEnd);
            rest = url.substr(schemeEnd + 3);
        }
        // Cut before the host is split off, so that a '/' or '@' inside a query is not taken for
        // part of the address.
        const size_t cut = rest.find_first_of("?#");
        if (cut != std::string::npos)
            rest.resize(cut);
        const size_t slash = rest.find('/');
        std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
        const std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
        // User information is left out, so the same file fetched under two logins has one
        // location. The last '@' counts, in case the part before it contains another.
        const size_t at = authority.rfind('@');
        if (at != std::string::npos)
            authority = authority.substr(at + 1);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
        std::string host = authority, port;
        const size_t colon = authority.rfind(':');
        // A ']' behind the last colon means the colon belongs to a bracketed IPv6 address: "[::1]"
        // has no port, "[::1]:8080" has port 8080.
        if (colon != std::string::npos && authority.find(']', colon) == std::string::npos)
        {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
        // With the default filled in, an http host with and without ":80" gives the same text and
        // so the same cache folder. Other schemes keep an empty port.
        if (port.empty())
            port = scheme == "http" ? "80" : scheme == "https" ? "443" : "";
        return scheme + "://" + host + ":" + port + path;
    }
}

// ---- paths ----------------------------------------------------------------

core::string GetPlatformCachePath()
{
    const core::string persistent = systeminfo::GetPersistentDataPath();
    // An empty result stands for "no place to cache". The callers that walk or delete folders test
    // for it first.
    if (persistent.empty())
        return persistent;
    return AppendPathName(persistent, kCachingRootFolder);
}

core::string GetCachingManagerPath(const core::string& name, bool create)
{
    const core::string root = GetPlatformCachePath();
    if (name.empty() && !create)
        return root;
    const core::string path = name.empty() ? root : AppendPathName(root, name);
    if (create && !IsDirectoryCreated(path))
    {
        Mutex::AutoLock lock(g_CreateCacheFolderMutex);
        // Tested again under the lock, because another thread may have created the folder between
        // the first test and here.
        if (!IsDirectoryCreated(path) && !CreateDirectoryRecursive(path))
            return core::string();
    }
    return path;
}

uint64_t GetFolderSizeRecursive(const core::string& path)
{
    if (!IsDirectoryCreated(path))
        return 0;
    std::vector<FileEntryInfo> items;
    GetFileSystem().Enumerate(path.c_str(), items, false, kEnumerateAll);
    uint64_t total = 0;
    // The size of a folder is the sum of what lies below it, found by recursion. A path that is
    // not a folder counts as 0.
    for (const FileEntryInfo& item : items)
        total += item.isDirectory ? GetFolderSizeRecursive(item.path) : GetFileLength(item.path);
    return total;
}

// ---- Cache ------------------------------------------------------------------

Cache::Cache()
    : m_Expiration(INT32_MAX), m_UsedBytes(0), m_MaximumBytes(CachingManager::kDefaultMaximumBytes), m_ExpirationDelay(kMaxExpirationDelay),
      m_Ready(false)
{
}

Cache::~Cache()
{
    // Doubles as the stop signal: the index thread tests m_Ready before each item. Set after the
    // join, it would come too late and the join would wait for the whole walk.
    m_Ready = true;
    // Joined even when it has already ended, so its thread is released.
    m_IndexThread.WaitForExit(true);
    for (auto& entry : m_InUse)
    {
        // Closing gives up the lock held through this accessor before the lock file itself is
        // deleted.
        entry.second->Close();
        delete entry.second;
        DeleteFile(AppendPathName(entry.first, kCacheLockFilename));
    }
}

core::string Cache::URLToPath(const core::string& url, const Hash128& hash)
{
    std::string text = NormalizedLocation(url.c_str());
    // The hash is part of the hashed text, so a new version of a bundle gets a folder of its own.
    // URLs that differ just in their query share one when the hash is equal.
    text += Hash128ToString(hash).c_str();
    return GenerateHash(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size())).c_str();
}

core::string Cache::GetFolder(const core::string& key, bool create) const
{
    const core::string folder = GetCachingManagerPath(m_Name, create);
    // An empty key asks for the cache's own folder. An empty folder means that creating it failed,
    // and it is returned before a key could turn it into a relative path.
    if (folder.empty() || key.empty())
        return folder;
    return AppendPathName(folder, key);
}

bool Cache::ReadCacheInfoFile(const core::string& folder, int32_t* expiration, int32_t* oldest)
{
    std::string text;
    if (!ReadWholeFile(InfoPath(folder), text))
        return false;
    const std::vector<std::string> lines = SplitLines(text);
    long long value = 0;
    if (lines.empty() || !ParseInteger(lines[0], value))
        return false;
    // The lines are expiration, format version and oldest time stamp. A file with the expiration
    // alone is accepted and leaves *oldest as it was; with two or more lines, the version and the
    // third line must be valid too.
    if (lines.size() >= 2)
    {
        long long version = 0, first = 0;
        if (!ParseInteger(lines[1], version) || version < kCacheInfoVersion || lines.size() < 3 || !ParseInteger(lines[2], first))
            return false;
        if (oldest != nullptr)
            *oldest = static_cast<int32_t>(first);
    }
    // Clamped rather than cut off: 5000000000 becomes 2147483647, not a small or negative number
    // that would look expired.
    if (expiration != nullptr)
        *expiration = static_cast<int32_t>(std::min<long long>(std::max<long long>(value, INT32_MIN), INT32_MAX));
    return true;
}

void Cache::WriteCacheInfoFile(bool renewExpiration)
{
    // With an empty key this is the cache's own folder. If it does not exist nothing is written,
    // so an unused cache leaves no trace on disk.
    const core::string folder = GetFolder(core::string(), false);
    if (folder.empty() || !IsDirectoryCreated(folder))
        return;
    if (renewExpiration)
        m_Expiration = CachingManager::GenerateTimeStamp() + m_ExpirationDelay;
    // Takes the first entry as the oldest, which relies on CachedFile ordering by time stamp.
    // FreeSpace relies on the same order.
    const unsigned long long oldest = m_Entries.empty() ? 0 : static_cast<unsigned long long>(m_Entries.begin()->timeStamp);
    const std::string text = Format("%llu\n%d\n%llu\n", static_cast<unsigned long long>(m_Expiration), int(kCacheInfoVersion), oldest);
    if (WriteWholeFile(InfoPath(folder), text) != 0)
        SetFileFlags(InfoPath(folder), kInfoFileFlagsMask, kInfoFileFlagsValue);
}

bool Cache::ReadCacheIndex(const core::string& name, bool threaded)
{
    m_Name = name;
    // The starting value for a cache without a readable info file: it counts as fresh and expires
    // one full delay from now.
    m_Expiration = CachingManager::GenerateTimeStamp() + m_ExpirationDelay;
    int32_t expiration = m_Expiration;
    if (ReadCacheInfoFile(GetFolder(core::string(), false), &expiration, nullptr))
        m_Expiration = expiration;
    // Without a thread only the name and expiration are read. The entries are not walked.
    if (!threaded)
    {
        m_Ready = true;
        return true;
    }
    // Must come before Run, because the index thread stops as soon as it sees m_Ready set.
    // SetCurrentCache may have just set it through an unthreaded read of the same object.
    m_Ready = false;
    {
        Mutex::AutoLock lock(m_Mutex);
        // Starts from zero, since AddToCache adds to both and a second read would otherwise count
        // the folders twice.
        m_UsedBytes = 0;
        m_Entries.clear();
    }
    m_IndexThread.SetName("ReadCacheIndex");
    m_IndexThread.Run(ReadCacheIndexThreaded, this);
    return true;
}

void* Cache::ReadCacheIndexThreaded(void* self)
{
    Cache* cache = static_cast<Cache*>(self);
    const core::string folder = cache->GetFolder(core::string(), false);
    std::vector<FileEntryInfo> items;
    if (!folder.empty() && IsDirectoryCreated(folder))
        GetFileSystem().Enumerate(folder.c_str(), items, false, kEnumerateAll);
    std::sort(items.begin(), items.end(), [](const FileEntryInfo& a, const FileEntryInfo& b) { return strcmp(a.path, b.path) < 0; });
    for (const FileEntryInfo& item : items)
    {
        if (cache->m_Ready || cache->m_IndexThread.IsQuitSignaled())
            break;
        // Plain files, such as the cache's own "__info", are not entries.
        if (item.isDirectory)
            cache->AddToCache(item.path, GetFolderSizeRecursive(item.path));
    }
    // Held while the info file is written, as that reads m_Entries. m_Ready is set last, so
    // whoever sees it after a full walk finds the index complete.
    Mutex::AutoLock lock(cache->m_Mutex);
    cache->WriteCacheInfoFile(false);
    cache->m_Ready = true;
    return nullptr;
}

void Cache::AddToCache(const core::string& folder, uint64_t size)
{
    int32_t timeStamp = 0;
    // ReadInfoFile can fail after it has stored a time stamp, so the value is put back to 0. Such
    // an entry is never deleted for its age here.
    if (!CachingManager::ReadInfoFile(folder, &timeStamp, nullptr))
        timeStamp = 0;
    // With a delay of 100 and the time at 1000, a stamp of 899 is deleted and one of 900 is kept.
    if (timeStamp > 0 && timeStamp < CachingManager::GenerateTimeStamp() - m_ExpirationDelay)
    {
        // Runs before m_Mutex is taken, so deleting a large folder does not hold up other users of
        // the cache.
        DeleteFileOrDirectory(folder);
        return;
    }
    Mutex::AutoLock lock(m_Mutex);
    m_UsedBytes += static_cast<int64_t>(size);
    m_Entries.insert(CachedFile{folder, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)), timeStamp});
}

void Cache::UpdateTimestamp(const core::string& folder, int32_t time)
{
    Mutex::AutoLock lock(m_Mutex);
    for (std::multiset<CachedFile>::iterator it = m_Entries.begin(); it != m_Entries.end(); ++it)
    {
        if (it->path != folder)
            continue;
        // Elements of a multiset are const and sit where their order puts them, so the entry is
        // copied, erased and inserted again. The copy comes first because erase ends the life of
        // *it.
        CachedFile updated = *it;
        updated.timeStamp = time;
        m_Entries.erase(it);
        m_Entries.insert(updated);
        return;
    }
}

bool Cache::FreeSpace(uint64_t bytes)
{
    Mutex::AutoLock lock(m_Mutex);
    // A claim that even evicting every entry not in use cannot meet (one
    // larger than the cache itself, say) fails before anything is deleted.
    int64_t reachable = m_MaximumBytes - m_UsedBytes;
    // Free bytes plus the entries not in use. With a maximum of 100, 90 used and entries of 40 (in
    // use) and 50, this is 10 + 50 = 60: a claim of 70 fails at once, one of 60 goes on to evict.
    for (const CachedFile& file : m_Entries)
        if (m_InUse.count(file.path) == 0)
            reachable += file.size;
    // The sign is tested before the cast, which would turn a negative number into a huge one.
    if (reachable < 0 || static_cast<uint64_t>(reachable) < bytes)
        return false;
    // Eviction starts at the oldest entry and stops as soon as the claim fits, since the free
    // space is worked out anew on each round.
    std::multiset<CachedFile>::iterator it = m_Entries.begin();
    for (;;)
    {
        const int64_t free = m_MaximumBytes - m_UsedBytes;
        if (free >= 0 && static_cast<uint64_t>(free) >= bytes)
            return true;
        // Still possible after the check above: an entry may be locked by another process or
        // refuse to be deleted.
        if (it == m_Entries.end())
            return false;
        FileSystemEntry entry(it->path.c_str());
        // An entry is passed over if its folder is gone, it is in use here, the folder or its
        // "__lock" is locked, or the delete fails. Its bytes then stay in the total.
        if (!entry.FolderExists() || m_InUse.count(it->path) != 0 || entry.IsLocked() ||
            FileSystemEntry(AppendPathName(it->path, kCacheLockFilename).c_str()).IsLocked() || !entry.Delete(true))
        {
            ++it;
            continue;
        }
        // The size is read before erase invalidates the iterator. erase returns the next entry, so
        // this branch must not advance it again.
        m_UsedBytes -= it->size;
        it = m_Entries.erase(it);
    }
}

void Cache::DidLoadAssetBundle(const core::string& folder)
{
    Mutex::AutoLock lock(m_Mutex);
    // Loads are not counted: a second one for the same folder changes nothing, and the first
    // unload releases the entry.
    if (m_InUse.count(folder) != 0)
        return;
    // The accessor becomes the one owner of the locked file; the entry is
    // kept from eviction by the in-use map even when the lock fails.
    FileAccessor* lockFile = new FileAccessor();
    FileSystemEntry lockEntry(AppendPathName(folder, kCacheLockFilename).c_str());
    // There has to be a file to lock, so the first load in a folder creates it.
    if (!lockEntry.Exists())
        lockEntry.CreateAsFile();
    lockEntry.Lock(kFileLockExclusive, lockFile);
    m_InUse[folder] = lockFile;
}

void Cache::DidUnloadAssetBundle(const core::string& folder)
{
    // The accessor is taken out of the map under the mutex and closed outside it. Once erased, no
    // other thread can reach it, and the file work does not block the cache.
    FileAccessor* lockFile = nullptr;
    {
        Mutex::AutoLock lock(m_Mutex);
        std::map<core::string, FileAccessor*>::iterator found = m_InUse.find(folder);
        if (found == m_InUse.end())
            return;
        lockFile = found->second;
        m_InUse.erase(found);
    }
    lockFile->Close();
    delete lockFile;
    DeleteFile(AppendPathName(folder, kCacheLockFilename));
}

bool Cache::IsInUse(const core::string& folder)
{
    Mutex::AutoLock lock(m_Mutex);
    return m_InUse.count(folder) != 0;
}

bool Cache::HasEntriesInUse()
{
    Mutex::AutoLock lock(m_Mutex);
    return !m_InUse.empty();
}

bool Cache::CleanCache()
{
    // The index thread could otherwise add entries after they are cleared below. The wait must
    // come before m_Mutex is taken: that thread needs the mutex in AddToCache, and both would wait
    // forever.
    if (!m_Ready && m_IndexThread.IsRunning())
        m_IndexThread.WaitForExit(true);
    Mutex::AutoLock lock(m_Mutex);
    if (!m_InUse.empty())
        return false;
    // The folder goes first. If that fails, the index is left as it was and still describes what
    // is on disk.
    if (!GetCachingManager().CleanCache(m_Name))
        return false;
    m_UsedBytes = 0;
    m_Entries.clear();
    return true;
}

void Cache::SetExpirationDelay(int32_t seconds)
{
    m_ExpirationDelay = seconds;
    if (seconds > kMaxExpirationDelay)
    {
        ErrorString(Format("Cache expiration may not be higher then %d", int(kMaxExpirationDelay)).c_str());
        m_ExpirationDelay = kMaxExpirationDelay;
    }
    // The cache's own expiration is counted anew from now with the clamped delay and written out.
    WriteCacheInfoFile(true);
}

// Evicts nothing by itself. A lower limit takes effect at the next FreeSpace call.
void Cache::SetMaximumDiskSpaceAvailable(int64_t bytes) { m_MaximumBytes = bytes; }

int64_t Cache::GetCachingDiskSpaceUsed()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_UsedBytes;
}

int64_t Cache::GetCachingDiskSpaceFree()
{
    Mutex::AutoLock lock(m_Mutex);
    // The limit may have been lowered below what is stored: 120 used of 100 gives 0, not -20.
    return m_UsedBytes < m_MaximumBytes ? m_MaximumBytes - m_UsedBytes : 0;
}

size_t Cache::GetIndexedCount()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Entries.size();
}

// ---- CachingManager ---------------------------------------------------------

CachingManager& GetCachingManager()
{
    if (g_CachingManager == nullptr)
        g_CachingManager = new CachingManager();
    return *g_CachingManager;
}

CachingManager::CachingManager() : m_CurrentCache(nullptr), m_Enabled(false), m_CompressionEnabled(true)
{
    // g_CachingManager is not yet assigned while this runs, so nothing reached from Reset may call
    // GetCachingManager: it would start constructing a second manager.
    Reset();
}

CachingManager::~CachingManager()
{
    Dispose();
}

void CachingManager::Dispose()
{
    // The destructor joins the index thread and releases the locks, so this can take a moment. The
    // null below makes a repeated call do nothing.
    delete m_CurrentCache;
    m_CurrentCache = nullptr;
}

void CachingManager::Reset()
{
    Dispose();
    SetCurrentCache(kDefaultCacheName, kDefaultMaximumBytes);
    ClearTempFolder();
    m_Enabled = true;
    m_CompressionEnabled = true;
}

bool CachingManager::SetCurrentCache(const core::string& name, int64_t maximumBytes)
{
    delete m_CurrentCache;
    m_CurrentCache = new Cache();
    if (IsDirectoryCreated(GetCachingManagerPath(name, false)))
    {
        // The first, unthreaded read sets the name, without which WriteCacheInfoFile would address
        // the root folder. Rewriting the file then renews the expiration, and the threaded read
        // below picks up the renewed value.
        m_CurrentCache->ReadCacheIndex(name, false);
        m_CurrentCache->WriteCacheInfoFile(true);
    }
    m_CurrentCache->SetMaximumDiskSpaceAvailable(maximumBytes);
    return m_CurrentCache->ReadCacheIndex(name, true);
}

int64_t CachingManager::GetCachingDiskSpaceUsed() { return m_CurrentCache->GetCachingDiskSpaceUsed(); }
int64_t CachingManager::GetCachingDiskSpaceFree() { return m_CurrentCache->GetCachingDiskSpaceFree(); }
void CachingManager::SetMaximumDiskSpaceAvailable(int64_t bytes) { m_CurrentCache->SetMaximumDiskSpaceAvailable(bytes); }
int64_t CachingManager::GetMaximumDiskSpaceAvailable() { return m_CurrentCache->GetMaximumDiskSpaceAvailable(); }
int32_t CachingManager::GetExpirationDelay() { return m_CurrentCache->GetExpirationDelay(); }
bool CachingManager::GetIsReady() { return m_CurrentCache->GetIsReady(); }

bool CachingManager::IsCached(const core::string& url, const Hash128& hash)
{
    std::vector<std::string> files;
    int32_t timeStamp = 0;
    // Judged by the info file alone. Passing a file list makes ReadInfoFile check the number of
    // names too.
    return ReadInfoFile(m_CurrentCache->GetFolder(Cache::URLToPath(url, hash), false), &timeStamp, &files);
}

bool CachingManager::MarkAsUsed(const core::string& url, const Hash128& hash)
{
    const core::string folder = m_CurrentCache->GetFolder(Cache::URLToPath(url, hash), false);
    std::vector<std::string> files;
    int32_t timeStamp = 0;
    if (!ReadInfoFile(folder, &timeStamp, &files))
        return false;
    const int32_t now = GenerateTimeStamp();
    // The whole file is rewritten, which is why the names were read first. File and index get the
    // same stamp, so the eviction order survives a restart.
    WriteInfoFile(folder, files, now);
    m_CurrentCache->UpdateTimestamp(folder, now);
    return true;
}

void CachingManager::DidLoadAssetBundle(const core::string& folder) { m_CurrentCache->DidLoadAssetBundle(folder); }
void CachingManager::DidUnloadAssetBundle(const core::string& folder) { m_CurrentCache->DidUnloadAssetBundle(folder); }

core::string CachingManager::GetTempFolder()
{
    const core::string temp = GetCachingManagerPath(kTempFolderName, true);
    if (temp.empty())
    {
        ErrorString("Failed to get Caching Temp directory!");
        return core::string();
    }
    // The trailing slash places the unique folder inside the temp folder, where ClearTempFolder
    // can find it later.
    core::string prefix(temp);
    prefix += "/";
    return CreateUniqueTempDirectory(prefix, kTempFolderAttempts);
}

bool CachingManager::MoveTempFolder(const core::string& from, const core::string& to)
{
    FileSystemEntry target(to.c_str());
    // An existing target is never overwritten or merged. On either failure the caller gets false
    // and an error is logged.
    if (target.Exists())
    {
        ErrorString(Format("Unable to move cache folder '%s' to '%s': destination exists", from.c_str(), to.c_str()).c_str());
        return false;
    }
    FileSystemEntry source(from.c_str());
    if (!source.Move(target, 0))
    {
        ErrorString(Format("Unable to move cache folder '%s' to '%s': error code - %d", from.c_str(), to.c_str(), int(source.LastError())).c_str());
        return false;
    }
    SetFileFlags(to, kMovedFolderFlagsMask, 0);
    return true;
}

void CachingManager::ClearTempFolder()
{
    const core::string temp = GetCachingManagerPath(kTempFolderName, false);
    if (temp.empty() || !IsDirectoryCreated(temp))
        return;
    std::vector<FileEntryInfo> items;
    GetFileSystem().Enumerate(temp.c_str(), items, false, kEnumerateAll);
    for (const FileEntryInfo& item : items)
    {
        // A folder another process is still writing keeps its locked "__lock".
        if (FileSystemEntry(AppendPathName(item.path, kCacheLockFilename).c_str()).IsLocked())
            continue;
        DeleteFileOrDirectory(item.path);
    }
}

bool CachingManager::IsValidCacheName(const core::string& name)
{
    // An empty name is refused because it would resolve to the root that holds all caches. ".." is
    // refused anywhere, so "a..b" is not valid either.
    return !name.empty() && name.find('/') == core::string::npos && name.find('\\') == core::string::npos &&
           name.find("..") == core::string::npos;
}

bool CachingManager::CleanCache(const core::string& name)
{
    // A script's name must not reach a folder outside the caching root.
    if (!IsValidCacheName(name))
        return false;
    const core::string folder = GetCachingManagerPath(name, false);
    if (folder.empty())
        return false;
    FileSystemEntry entry(folder.c_str());
    // A cache that is not on disk counts as cleaned.
    if (!entry.Exists())
        return true;
    if (entry.IsLocked())
        return false;
    // The listed caches go first: their index threads may be walking the
    // folder. The list is read again on the next request.
    DisposeGlobalCachingManagerList();
    return entry.Delete(true);
}

bool CachingManager::ReadInfoFile(const core::string& folder, int32_t* timeStamp, std::vector<std::string>* files)
{
    if (folder.empty())
        return false;
    std::string text;
    if (!ReadWholeFile(InfoPath(folder), text))
        return false;
    const std::vector<std::string> lines = SplitLines(text);
    long long marker = 0, stamp = 0, count = 0;
    // The lines are a negative marker, the time stamp, the number of files and then the names.
    // WriteInfoFile writes the marker as -1.
    if (lines.size() < 2 || !ParseInteger(lines[0], marker) || marker >= 0 || !ParseInteger(lines[1], stamp))
        return false;
    // Stored before the count is checked, so the caller can receive a stamp together with false.
    if (timeStamp != nullptr)
        *timeStamp = static_cast<int32_t>(std::min<long long>(std::max<long long>(stamp, INT32_MIN), INT32_MAX));
    if (lines.size() < 3 || !ParseInteger(lines[2], count))
        return false;
    if (files == nullptr)
        return true;
    // The count comes from the file: it sizes nothing before it is bounded.
    if (count < 1 || count > kMaxInfoFiles || static_cast<size_t>(count) > lines.size() - 3)
        return false;
    // With 5 lines and a count of 2, exactly the lines at 3 and 4 are taken. Lines beyond the
    // count are ignored.
    files->assign(lines.begin() + 3, lines.begin() + 3 + count);
    return true;
}

uint64_t CachingManager::WriteInfoFile(const core::string& folder, const std::vector<std::string>& files, int32_t timeStamp)
{
    // The list should hold at least one name, as ReadInfoFile refuses a count of 0 when asked for
    // the files. A name that is empty or contains a newline would upset the line count.
    std::string text = Format("-1\n%d\n%d\n", timeStamp, static_cast<int>(files.size()));
    for (const std::string& file : files)
        text += file + "\n";
    const uint64_t written = WriteWholeFile(InfoPath(folder), text);
    if (written != 0)
        SetFileFlags(InfoPath(folder), kInfoFileFlagsMask, kInfoFileFlagsValue);
    return written;
}

uint64_t CachingManager::WriteInfoFile(const core::string& folder, const std::vector<std::string>& files)
{
    return WriteInfoFile(folder, files, GenerateTimeStamp());
}

int32_t CachingManager::GenerateTimeStamp()
{
    // Seconds in 32 bits, the width that the index, the info files and the expiration arithmetic
    // share.
    return static_cast<int32_t>(time(nullptr));
}

// ---- GlobalCachingManager -----------------------------------------------------

GlobalCachingManager& GetGlobalCachingManager()
{
    if (g_GlobalCachingManager == nullptr)
        g_GlobalCachingManager = new GlobalCachingManager();
    return *g_GlobalCachingManager;
}

void DisposeGlobalCachingManagerList()
{
    // Does not create the manager just to empty it.
    if (g_GlobalCachingManager != nullptr)
        g_GlobalCachingManager->Dispose();
}

const GlobalCachingManager::CacheList& GlobalCachingManager::GetCacheIndices()
{
    // A flag of its own rather than a test for an empty list, so a root without caches is not
    // searched again on each call.
    if (!m_Read)
    {
        ReadCacheIndices(m_Caches, true);
        m_Read = true;
    }
    return m_Caches;
}

void GlobalCachingManager::DestroyCacheList(CacheList& list)
{
    for (Cache* cache : list)
        delete cache;
    list.clear();
}

void GlobalCachingManager::ReadCacheIndices(CacheList& list, bool threaded)
{
    DestroyCacheList(list);
    const core::string root = GetPlatformCachePath();
    if (root.empty() || !IsDirectoryCreated(root))
        return;
    std::vector<FileEntryInfo> items;
    GetFileSystem().Enumerate(root.c_str(), items, false, kEnumerateAll);
    std::sort(items.begin(), items.end(), [](const FileEntryInfo& a, const FileEntryInfo& b) { return strcmp(a.path, b.path) < 0; });
    // Taken once, so that all folders are judged against the same moment.
    const int32_t now = CachingManager::GenerateTimeStamp();
    for (const FileEntryInfo& item : items)
    {
        const core::string name = GetLastPathNameComponent(core::string(item.path));
        // The temp folder lies beside the caches but is not one of them. Its contents are handled
        // by ClearTempFolder.
        if (!item.isDirectory || name == kTempFolderName)
            continue;
        Cache* cache = new Cache();
        cache->ReadCacheIndex(name, threaded);
        // ReadCacheIndex fetches the expiration before it starts its thread, so it is known here
        // while the walk still runs. A cache that expires in this very second is kept.
        if (cache->GetExpiration() >= now)
        {
            list.push_back(cache);
            continue;
        }
        // Its index thread is joined before the folder goes.
        delete cache;
        // An expired cache that bundles are still loaded from stays until
        // they are unloaded: its entries and their locks must not vanish
        // under them.
        Cache* current = g_CachingManager != nullptr ? g_CachingManager->GetCurrentCache() : nullptr;
        if (current != nullptr && current->GetName() == name && current->HasEntriesInUse())
            continue;
        FileSystemEntry folder(item.path);
        // A folder that is locked stays on disk and is tried again the next time the caches are
        // read.
        if (!folder.IsLocked())
            folder.Delete(true);
    }
}

void GlobalCachingManager::ClearAllExpiredCaches()
{
    CacheList list;
    // Deleting expired folders is a side effect of reading the list. No threads are needed, as the
    // expiration is enough, and the local list leaves m_Caches alone.
    ReadCacheIndices(list, false);
    DestroyCacheList(list);
}

void GlobalCachingManager::Dispose()
{
    DestroyCacheList(m_Caches);
    // Makes the next GetCacheIndices read the disk again. The Cache pointers handed out before are
    // gone by now.
    m_Read = false;
}
