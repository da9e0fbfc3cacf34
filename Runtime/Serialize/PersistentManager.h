#pragma once
// PersistentManager: the registry of every serialized file the player has
// opened and the bridge between file-relative references and live objects.
// Each file (stream) is named by a small index, the serialized file index;
// turning paths into indices is left to a subclass (PathNamePersistentManager
// names files by path). Objects stored in files get positive even instance
// IDs 2, 4, 6 ... from the Remapper in order of first reference, never
// reused while the manager lives; a file's index and its objects' IDs
// survive unloading it, so a later dereference reopens the file and reads
// the object under the same ID.
//
// Loading: objects are produced and read on the loading thread (or on demand
// on the main thread) into the threaded activation queue, outside the
// ID-to-object table; the main thread registers them and calls their
// AwakeFromLoad through an AwakeFromLoadQueue (IntegrateAllThreadedObjects,
// ReadObject).
//
// Threads and locks: m_Mutex (recursive) guards streams, name spaces, the
// remapper and the path tables; every registry operation takes it except
// HasMemoryOrCachedSerializedFile and the two reference conversions, which
// run inside a read or a write that already holds it. Loads take it for
// their whole run. m_IntegrationMutex (recursive) guards the activation
// queue. Order: m_Mutex before m_IntegrationMutex before the object-creation
// lock; the memory-or-cached path set has its own mutex, taken last.
//
// Paths named by files (external references) are confined to their data or
// archive root by the reader (PathLeavesItsRoot); a refused external keeps
// an empty path, which names no stream.
//
// The object model reaches the manager through the virtual questions below
// (IsObjectAvailable ... LocalSerializedObjectIdentifierToInstanceID), so
// a stand-in may answer them alone; such a stand-in names no files.
#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <vector>
#include <sparsehash/dense_hash_map>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/SerializationTypes.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/vector_map.h"

class Object;
class TypeTree;
class AwakeFromLoadQueue;

// An object reference as (global serialized file index, local identifier);
// ordered by file index, then local identifier.
struct SerializedObjectIdentifier
{
    int32_t serializedFileIndex = -1;
    int64_t localIdentifierInFile = 0;

    SerializedObjectIdentifier() {}
    SerializedObjectIdentifier(int32_t file, int64_t local) : serializedFileIndex(file), localIdentifierInFile(local) {}
    bool operator<(const SerializedObjectIdentifier& o) const
    {
        return serializedFileIndex != o.serializedFileIndex ? serializedFileIndex < o.serializedFileIndex
                                                            : localIdentifierInFile < o.localIdentifierInFile;
    }
    bool operator==(const SerializedObjectIdentifier& o) const
    {
        return serializedFileIndex == o.serializedFileIndex && localIdentifierInFile == o.localIdentifierInFile;
    }
};

// Instance IDs of file objects. Not locked: the persistent manager calls it
// under m_Mutex.
//
// A load resolves every stored reference here, so lookups are direct where
// they can be: a file's small positive local identifiers (the usual 1, 2,
// 3 ...) index a per-file array once a load has reserved them (Reserve),
// others go to the file's open-addressed hash table; instance IDs (even and
// handed out in ascending order) index pages of identifiers, made as IDs
// reach them and freed when emptied. Neighbouring objects of a file thus
// sit side by side in both directions, and a file's pairs are found
// without a walk over every file's.
class Remapper
{
public:
    struct LocalIdentifierHash
    {
        size_t operator()(int64_t localIdentifier) const
        {
            // Identifiers are often small and dense, sometimes large hashes
            // of a path: mix the high half into the bits the table masks.
            uint64_t x = static_cast<uint64_t>(localIdentifier);
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdull;
            x ^= x >> 33;
            return static_cast<size_t>(x);
        }
    };
    typedef google::dense_hash_map<int64_t, int, LocalIdentifierHash, std::equal_to<int64_t>,
                                   stl_allocator<std::pair<const int64_t, int>, kMemSTLId, 16> > LocalIdentifierToInstanceID;
    typedef google::dense_hash_map<int, SerializedObjectIdentifier, InstanceIDHashFunctor, std::equal_to<int>,
                                   stl_allocator<std::pair<const int, SerializedObjectIdentifier>, kMemSTLId, 16> >
        InstanceIDToSerializedObject;
    // The hash tables' two marker keys. A file may name them as local
    // identifiers like any other; such pairs live in a small side map.
    static constexpr int64_t kLocalEmptyKey = INT64_MIN;
    static constexpr int64_t kLocalDeletedKey = INT64_MIN + 1;
    // A file's identifiers 1 to L are indexed directly when L is at most
    // this many times the pairs the file has (or is about to have), and at
    // most kMaxDirectLocalIdentifier; so the array stays small and dense.
    enum { kDirectSpanPerPair = 4, kMaxDirectLocalIdentifier = 1 << 24 };
    // Instance IDs per page of the reverse direction (even IDs only).
    enum { kIDsPerPage = 1024 };

    Remapper();
    ~Remapper();
    Remapper(const Remapper&) = delete;
    Remapper& operator=(const Remapper&) = delete;

    // 0 for file index -1; the arithmetic ID inside the active preallocated
    // range; else the pair's ID, made (highest + 2) when missing.
    int GetOrGenerateMemoryID(const SerializedObjectIdentifier& identifier);
    // The pair's ID without making one (0 when none).
    int GetMemoryID(const SerializedObjectIdentifier& identifier) const;
    bool InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& out) const;
    void Remove(int instanceID);
    void RemoveCompletePathID(int serializedFileIndex, dynamic_array<int>& removed);
    // IDs of the file's pairs whose objects are resident.
    void GetAllLoadedObjectsAtPath(int serializedFileIndex, std::set<int>& out) const;
    void GetAllInstanceIDsAtPath(int serializedFileIndex, std::set<int>& out) const;
    // Room for pairs of the file's given identifiers, so that naming them
    // grows no table entry by entry (and small identifiers are indexed
    // directly from then on).
    void Reserve(int serializedFileIndex, const int64_t* localIdentifiers, size_t count);

    // A range of IDs that are computed, not stored: first + 2 x local
    // identifier for local identifiers 1 to (last - first) / 2 of the file.
    // (0, 0, -1) clears it.
    void SetPreallocatedRange(int first, int last, int serializedFileIndex);
    int GetHighestInstanceID() const { return m_HighestMemoryID; }
    void SetHighestInstanceID(int highest) { m_HighestMemoryID = highest; }
    bool IsInPreallocatedRange(int serializedFileIndex, int64_t localIdentifier) const;
    // The ID is one of the active preallocated range's computed IDs.
    bool IsPreallocatedInstanceID(int instanceID) const;

private:
    struct FileTable
    {
        // direct[local - 1] for local identifiers 1 to direct.size(); 0 is no pair.
        dynamic_array<int> direct{kMemSerialization};
        size_t pairCount = 0;
        LocalIdentifierToInstanceID ids;     // every other identifier but the markers
        std::map<int64_t, int> markerKeys;  // pairs whose identifier is one of the markers
    };
    struct IDPage
    {
        SerializedObjectIdentifier entries[kIDsPerPage];  // file index -1: no pair
        size_t liveCount = 0;
    };
    static bool IsMarkerKey(int64_t localIdentifier) { return localIdentifier == kLocalEmptyKey || localIdentifier == kLocalDeletedKey; }
    // The file's table, made when missing; null for an unknown file when not making.
    FileTable* GetFileTable(int serializedFileIndex, bool create);
    const FileTable* GetFileTable(int serializedFileIndex) const;
    // The pair's ID slot (0 while it has none), made when asked; null when missing.
    static int* FindSlot(FileTable& file, int64_t localIdentifier, bool create);
    static void ForEachPair(const FileTable& file, dynamic_array<int>& out);
    void GrowDirect(FileTable& file, size_t size);
    void InsertReverse(int instanceID, const SerializedObjectIdentifier& identifier);
    void EraseReverse(int instanceID);
    static bool IsPagedID(int instanceID) { return instanceID > 0 && instanceID % 2 == 0; }
    // Where a paged ID's identifier sits: its page in m_Pages, its entry there.
    static size_t PageIndexOf(int instanceID) { return static_cast<size_t>(instanceID / 2) / kIDsPerPage; }
    static size_t EntryIndexOf(int instanceID) { return static_cast<size_t>(instanceID / 2) % kIDsPerPage; }
    // The paged ID's page; null when no page was made for it (or it was freed).
    IDPage* PageOf(int instanceID) const
    {
        const size_t pageIndex = PageIndexOf(instanceID);
        return pageIndex < m_Pages.size() ? m_Pages[pageIndex] : nullptr;
    }

    // One table per file index, never erased (tables are emptied instead),
    // so that the last one used can be remembered.
    std::map<int, FileTable*> m_Files;
    int m_LastFileIndex = -1;
    FileTable* m_LastFile = nullptr;
    dynamic_array<IDPage*> m_Pages{kMemSerialization};  // by instance ID / 2 / kIDsPerPage
    InstanceIDToSerializedObject m_OtherIDs;  // IDs not positive and even (never handed out by the remapper itself)
    int m_HighestMemoryID = 0;
    int m_ActivePreallocatedFirst = 0;
    int m_ActivePreallocatedLast = 0;
    int m_ActivePreallocatedFile = -1;
};

// What a load reports as it goes; owned by the caller of the load.
struct LoadProgress
{
    typedef void Callback(Object* object, void* userData);
    struct Entry
    {
        Callback* callback;
        void* userData;
    };

    float* progress = nullptr;
    float scale = 1.0f;
    float totalItems = 0.0f;
    float processedItems = 0.0f;
    std::vector<Entry> callbacks;

    void BeginProcessItem(int count = 1);
    void DidReadObject(Object& object);
};

// A recursive mutex that knows its owner, so that the callers of code that
// needs it held can be checked. Waits are shown under a profiler marker.
class PersistentManagerMutex
{
public:
    // The marker must outlive the mutex.
    explicit PersistentManagerMutex(const ProfilerInformation& waitMarker) : m_WaitMarker(&waitMarker) {}
    void Lock();
    // True when the mutex was taken without waiting.
    bool TryLock();
    void Unlock();
    bool IsHeldByCurrentThread() const;

    class AutoLock
    {
    public:
        explicit AutoLock(PersistentManagerMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
        ~AutoLock() { m_Mutex.Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;
    private:
        PersistentManagerMutex& m_Mutex;
    };

private:
    Mutex m_Mutex;
    std::atomic<ThreadId> m_Owner{ThreadId()};
    std::atomic<bool> m_Owned{false};
    int m_Depth = 0;  // touched by the owner only
    const ProfilerInformation* m_WaitMarker;
};

enum UnpersistMode { kDontDestroyFromFile = 0, kDestroyFromFile = 1 };

class PersistentManager
{
public:
    // kCacheSize: the read block of every open file. A load of a whole file
    // walks it front to back in blocks of kSequentialCacheSize (or the
    // file's size, when smaller) instead: each block read wakes the read
    // thread and, when the block is not there yet, the loading thread again,
    // which costs more than reading the block. The larger blocks (two of
    // them) live only while that load runs.
    enum { kCacheSize = 7168, kSequentialCacheSize = 131072, kNoActiveNameSpace = -1 };
    enum ActiveNameSpaceType { kReadingNameSpace = 0, kWritingNameSpace = 1, kActiveNameSpaceCount = 2 };

    struct StreamNameSpace
    {
        SerializedFile* stream = nullptr;
        int64_t highestID = 0;
        dynamic_array<int64_t>* destroyedObjects = nullptr;  // made on the first destruction
        int loadError = SerializedFile::kReadFailed;  // until a read of the file succeeds
        const char* loadFailure = nullptr;  // why the last open failed, in words (static text); null when unknown
    };

    // The activation queue's value; its key is the object's instance ID.
    struct ThreadedAwakeData
    {
        const TypeTree* oldType = nullptr;  // not owned
        Object* object = nullptr;
        bool oldTypeChanged = false;
        bool completedThreadAwake = false;
        bool loadStarted = false;
    };

    // Does not publish itself; InitPathNamePersistentManager does.
    explicit PersistentManager(int unused = 0, int cacheCount = 2);
    virtual ~PersistentManager();
    PersistentManager(const PersistentManager&) = delete;
    PersistentManager& operator=(const PersistentManager&) = delete;

    // --- What the object model asks (virtual so that stand-ins can answer) ---
    // The object is in a file, not destroyed there, and its class is
    // registered and not abstract.
    virtual bool IsObjectAvailable(int instanceID);
    // Main thread: loads and integrates the object; null when it cannot.
    virtual Object* ReadObject(int instanceID, int awakeMode);
    // Loading thread, the caller holding m_Mutex: the resident or queued
    // object, else a made but unread one.
    virtual Object* PreallocateObjectThreaded(int instanceID);
    // The queued object when its read is complete.
    virtual Object* GetPartiallyLoadedObject(int instanceID);
    virtual void MakeObjectUnpersistent(int instanceID, bool destroyFromFile);
    virtual void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier);
    virtual int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier);

    // --- Identity and lookup ---
    int SerializedObjectIdentifierToInstanceID(const SerializedObjectIdentifier& identifier);
    int GetInstanceIDFromPathAndFileID(const core::string& path, int64_t localIdentifier);
    bool InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& out);
    int64_t GetLocalFileID(int instanceID);
    core::string GetPathName(int instanceID);
    // Inside a read (active name space 0) / a write (active name space 1).
    void LocalSerializedObjectIdentifierToInstanceIDInternal(const LocalSerializedObjectIdentifier& local, int& outInstanceID);
    void LocalSerializedObjectIdentifierToInstanceIDInternal(int serializedFileIndex, const LocalSerializedObjectIdentifier& local,
                                                             int& outInstanceID);
    void InstanceIDToLocalSerializedObjectIdentifierInternal(int instanceID, LocalSerializedObjectIdentifier& out);

    int GetSerializedClassID(int instanceID);
    int GetClassIDFromPathAndFileID(const core::string& path, int64_t localIdentifier);
    void GetAllFileIDs(const core::string& path, dynamic_array<int64_t>& out);
    void GetAllFileIDsAndClassIDsFromPath(const core::string& path, dynamic_array<int64_t>& ids, dynamic_array<int>& classIDs);
    void GetInstanceIDsAtPath(const core::string& path, std::set<int>& out);
    void GetInstanceIDsAtPath(const core::string& path, dynamic_array<int>& out);
    int CountInstanceIDsAtPath(const core::string& path);
    void GetLoadedInstanceIDsAtPath(const core::string& path, std::set<int>& out);
    bool IsStreamLoaded(const core::string& path);
    // The open file of the path, or null. The caller holds the manager's
    // lock (Lock/Unlock) for as long as it uses the file.
    SerializedFile* GetLoadedSerializedFile(const core::string& path);
    bool HasMemoryOrCachedSerializedFile(const core::string& path);
    core::string GetLoadErrorMessageFromPath(const core::string& path);
    int GetSerializedFileReadCacheSizeForPath(const core::string& path) const { (void)path; return kCacheSize; }
    void SetPathRemap(const core::string& path, const core::string& replacement);
    // The replacement of the path remap table, else the absolute path. Streamed
    // resources (".resS" files and the like) named by objects resolve here too.
    core::string RemapToAbsolutePath(const core::string& path);
    void ResetHighestFileIDAtPath(const core::string& path);

    void Lock() { m_Mutex.Lock(); }
    void Unlock() { m_Mutex.Unlock(); }

    // While it lives, the stream of the path (or index) reads in blocks of up
    // to kSequentialCacheSize (see kCacheSize), for a caller about to read
    // the whole file front to back: its tables, then its objects. A stream
    // not open yet is opened so, and then its first block read brings the
    // tables and, for a file of one such block, every object with them.
    // Afterwards the stream reads in the blocks it had again. Any thread;
    // the scope takes the manager's lock when it starts and ends.
    class SequentialReadScope
    {
    public:
        SequentialReadScope(PersistentManager& manager, const core::string& path);
        SequentialReadScope(PersistentManager& manager, int serializedFileIndex);
        ~SequentialReadScope();
        SequentialReadScope(const SequentialReadScope&) = delete;
        SequentialReadScope& operator=(const SequentialReadScope&) = delete;

    private:
        void Begin(int serializedFileIndex);

        PersistentManager& m_Manager;
        int m_Index = -1;
        size_t m_Previous = kCacheSize;  // the block size the stream had (or opens with)
    };

    // Opens a file under a given path name (asset bundles); true on success.
    bool LoadFileStream(const core::string& path, const core::string& filePath, int flags, uint32_t readOffset = 0,
                        uint32_t readEnd = 0xFFFFFFFFu);

    // --- Unloading ---
    void UnloadStream(const core::string& path, bool withDestroyedList = true);
    void UnloadStreams();
    void UnloadNonDirtyStreams();
    void UnloadMemoryStreams();
    bool RemoveObjectsFromPath(const core::string& path);
    void MakeObjectUnpersistent(int instanceID, UnpersistMode mode);

    // --- Loading ---
    void LoadObjectsThreaded(const int* instanceIDs, int count, LoadProgress* progress);
    // localIdentifiers/instanceIDs may be null with count -1 (every object of
    // the file). True on failure.
    bool LoadFileCompletelyThreaded(const core::string& path, const int64_t* localIdentifiers, int* instanceIDs, int count,
                                    bool asScene, LoadProgress* progress);
    bool LoadFileCompletely(const core::string& path);
    Object* ReadObjectThreaded(int instanceID);
    bool ReloadFromDisk(Object* object);
    void SetAbort(bool abort) { m_Abort.store(abort, std::memory_order_relaxed); }
    bool IsAborting() const { return m_Abort.load(std::memory_order_relaxed); }

    // --- Integration (main thread) ---
    void IntegrateAllThreadedObjects();
    void ExtractAwakeFromLoadQueue(AwakeFromLoadQueue& queue);
    void ExtractAwakeFromLoadQueue(const int* instanceIDs, int count, AwakeFromLoadQueue& queue);
    // The instance IDs of the queued objects in integration order (the
    // preload manager's time-sliced integration takes them from there).
    void ExtractTimeSliceAwakeFromLoadQueue(dynamic_array<int>& timeSliceQueue);
    Object* GetFromActivationQueue(int instanceID);
    // Time-sliced integration of one queued object: registers and awakens
    // it when the integration lock can be taken at once. kIntegrateBusy when
    // the loading thread holds the lock; kIntegrateNotQueued when the object
    // is not (or no longer) in the activation queue.
    enum IntegrateResult { kIntegrateDone, kIntegrateBusy, kIntegrateNotQueued };
    IntegrateResult TryIntegrateObject(int instanceID);
    bool HasThreadedObjectsToIntegrate();
    bool HasPreallocatedObjects();
    void LoadAndIntegrateAllPreallocatedObjects();

    // For callers that must check the stream mutex is held.
    bool IsStreamMutexHeldByCurrentThread() const { return m_Mutex.IsHeldByCurrentThread(); }

    typedef void InOrderDeleteCallbackFunction(const std::set<int>& instanceIDs, bool flag);
    static void RegisterInOrderDeleteCallback(InOrderDeleteCallbackFunction* callback) { s_InOrderDeleteCallback = callback; }

    // --- Naming of files, supplied by the subclass (the defaults know no path) ---
    virtual int InsertFileIdentifierInternal(const FileIdentifier& identifier, bool create);
    virtual int InsertPathNameInternal(const core::string& path, bool create);
    virtual core::string PathIDToPathNameInternal(int serializedFileIndex);
    virtual FileIdentifier PathIDToFileIdentifierInternal(int serializedFileIndex);

protected:
    // One stream entry with its two empty name-space maps per new path.
    void AddStream();

private:
    typedef vector_map<int, int> IndexMap;
    // A load queues its objects in ascending ID order (IDs two apart), so a
    // hash that keeps neighbouring IDs in neighbouring slots lets the loading
    // thread fill the table front to back instead of all over it. The higher
    // bits are folded in so that IDs spaced by a power of two (which a file's
    // identifiers can make of a scene's computed IDs) still spread.
    struct ActivationQueueHash
    {
        size_t operator()(int instanceID) const
        {
            const uint32_t x = static_cast<uint32_t>(instanceID) >> 1;
            return static_cast<size_t>(x ^ (x >> 11) ^ (x >> 22));
        }
    };
    typedef google::dense_hash_map<int, ThreadedAwakeData, ActivationQueueHash> ThreadedObjectActivationMap;

    // The stream of the index, opened when closed (with blocks of cacheSize,
    // clamped by SequentialCacheSizeFor when larger than kCacheSize).
    StreamNameSpace& GetStreamNameSpaceInternal(int serializedFileIndex, size_t cacheSize = kCacheSize);
    static size_t SequentialCacheSizeFor(uint64_t fileEnd);
    void PostLoadStreamNameSpace(StreamNameSpace& nameSpace, int serializedFileIndex);
    void ReleaseStream(StreamNameSpace& nameSpace, bool withDestroyedList);
    void ClearNameSpaceMaps(int serializedFileIndex);
    int GlobalToLocalSerializedFileIndexInternal(int globalIndex);
    // The open file holding the object (not destroyed there), else null.
    SerializedFile* GetSerializedFileInternalIfObjectAvailable(int serializedFileIndex, int64_t localIdentifier);
    bool IsDestroyed(const StreamNameSpace& nameSpace, int64_t localIdentifier) const;
    void GetAllFileIDsInternal(int serializedFileIndex, dynamic_array<int64_t>& out);
    void DestroyFromFileInternal(int instanceID);

    Object* ProduceObjectInternal(SerializedFile& file, int64_t localIdentifier, int instanceID, ObjectCreationMode mode);
    // The entry's object (made when missing); null when production failed.
    Object* CreateThreadActivationQueueEntry(SerializedFile& file, int64_t localIdentifier, int instanceID, bool loadStarted);
    static void InitActivationQueue(ThreadedObjectActivationMap& queue);
    static constexpr float kActivationQueueMaxLoad = 0.8f;
    // The bucket count a fresh table sized for that many entries gets.
    static size_t ActivationQueueBucketsFor(size_t entries);
public:
    // The activation queue's bucket count (for tests of its sizing).
    size_t GetActivationQueueBucketCount();
    // An emptied activation queue of up to this many buckets keeps its table
    // for the next load of about its size (a table more than twice a load's
    // is rebuilt for it): a fresh table's pages cost more to touch than the
    // whole load's entries cost to enter.
    enum { kKeptActivationQueueBuckets = 32768 };
private:
    // What a threaded load knows is not resident while it runs (the caller
    // holds m_Mutex for the whole load, so the main thread reads none of
    // these objects itself): the IDs it reads that were checked against the
    // ID table when it started, and the computed IDs of a scene's range
    // (past every ID handed out before). Such an object can become resident
    // only by leaving the activation queue into the ID table; once any
    // object has done so during the load, the ID table is asked again.
    class LoadingBatchScope
    {
    public:
        // instanceIDs: checked, 0 for those to leave out.
        LoadingBatchScope(PersistentManager& manager, const int* instanceIDs, int count);
        ~LoadingBatchScope();
        LoadingBatchScope(const LoadingBatchScope&) = delete;
        LoadingBatchScope& operator=(const LoadingBatchScope&) = delete;

    private:
        PersistentManager& m_Manager;
        dynamic_array<int> m_PreviousIDs;
        uint64_t m_PreviousLeaves;
        bool m_PreviousActive;
    };
    // Reads objects one after another on the loading thread (the caller
    // holds m_Mutex) with one integration lock per object instead of two:
    // the lock that completes the entry of the object read last also makes
    // or takes the next one's. Each object is still completed before the
    // next is read, and the progress sees its items begin and its objects
    // read in the same order as reading them one by one does.
    class ThreadedReadRun
    {
    public:
        ThreadedReadRun(PersistentManager& manager, LoadProgress* progress) : m_Manager(manager), m_Progress(progress) {}
        ~ThreadedReadRun() { Complete(); }
        ThreadedReadRun(const ThreadedReadRun&) = delete;
        ThreadedReadRun& operator=(const ThreadedReadRun&) = delete;

        // An item of the load that reads nothing.
        void Skip();
        // An item that reads the object into its entry (made when missing).
        void Read(int serializedFileIndex, SerializedFile& file, int64_t localIdentifier, int instanceID, bool persistent);
        // Completes the object read last; done before anything that may
        // take long (opening a file) and at the end of the run.
        void Complete();

    private:
        void BeginItems();
        // Tells the progress of the object read last (m_Read, then null).
        void ReportRead();

        PersistentManager& m_Manager;
        LoadProgress* m_Progress;
        Object* m_Read = nullptr;  // read, its entry not yet completed
        int m_ReadID = 0;
        const TypeTree* m_ReadType = nullptr;
        bool m_ReadTypeChanged = false;
        int m_WaitingItems = 0;  // items begun after m_Read, told to the progress once it is completed
    };
    // Reads the object made for an entry (the caller holds m_Mutex).
    void ReadEntryObject(int serializedFileIndex, SerializedFile& file, int64_t localIdentifier, bool persistent, Object& object,
                         const TypeTree*& oldType, bool& changed);
    // Under m_Mutex and m_IntegrationMutex.
    bool IsKnownNotResidentInternal(int instanceID) const;
    // Under m_IntegrationMutex.
    void EraseFromActivationQueueInternal(ThreadedObjectActivationMap::iterator entry);
    // The queued objects in instance-ID order. IDs spanning at most this
    // many IDs per entry are ordered by placing them, wider ones by a sort.
    enum { kDirectOrderSpanPerEntry = 8 };
    void CollectActivationQueueObjectsInternal(dynamic_array<Object*>& out);
    // Room for count more entries, so that a load grows the table at most
    // once (and not at all when the table kept from earlier loads has room).
    void ReserveActivationQueueInternal(size_t count);
    // Empties the activation queue (see kKeptActivationQueueBuckets).
    void ClearActivationQueueInternal();
    // The entry of the ID, or end(); under m_IntegrationMutex.
    ThreadedObjectActivationMap::iterator FindQueuedInternal(int instanceID);
    void PostReadActivationQueue(int instanceID, const TypeTree* oldType, bool didTypeTreeChange);
    // Reads one object into its entry; the caller holds m_Mutex.
    Object* ReadIntoActivationEntry(int serializedFileIndex, SerializedFile& file, int64_t localIdentifier, int instanceID,
                                    bool persistent);
    void LoadRemainingPreallocatedObjectsInternal();
    void CheckInstanceIDsLoaded(int* instanceIDs, int count);

    dynamic_array<StreamNameSpace> m_Streams;
    std::vector<IndexMap> m_GlobalToLocalNameSpace;
    std::vector<IndexMap> m_LocalToGlobalNameSpace;
    Remapper* m_Remapper;
    std::vector<std::pair<core::string, core::string> > m_PathRemap;  // sorted without regard to case
    int m_CacheCount;
    int m_ActiveNameSpace[kActiveNameSpaceCount];
    std::set<core::string> m_MemoryLoadedOrCachedPaths;
    Mutex m_MemoryLoadedOrCachedPathsMutex;

    mutable PersistentManagerMutex m_Mutex;
    mutable PersistentManagerMutex m_IntegrationMutex;
    ThreadedObjectActivationMap m_ThreadedObjectActivationQueue;
    // An empty table kept for a load of another size (of at most
    // kKeptActivationQueueBuckets buckets); under m_IntegrationMutex.
    ThreadedObjectActivationMap m_SpareActivationQueue;
    // Entries made for a reference (not yet being read); under m_IntegrationMutex.
    size_t m_PreallocatedEntryCount = 0;
    // Entries erased since the table was last emptied or rebuilt (their
    // slots stay taken until then); under m_IntegrationMutex.
    size_t m_ActivationQueueErased = 0;
    // No queued entry's ID lies outside [m_QueuedLowest, m_QueuedHighest]
    // (the span of the IDs entered since the queue was last emptied);
    // under m_IntegrationMutex.
    int m_QueuedLowest = INT_MAX;
    int m_QueuedHighest = INT_MIN;
    // Objects that left the activation queue (into the ID table), ever;
    // changed under m_IntegrationMutex, before the entries leave.
    std::atomic<uint64_t> m_QueueLeaves{0};
    // The queued object of an ID as the loading thread last found or made
    // it, by ID (direct-mapped), with m_QueueLeaves at that time. While no
    // entry has left the queue since, the entry and so the answer stand: a
    // reference read again (a transform's to the game object read just
    // before it) is answered without the integration lock. Under m_Mutex.
    struct QueuedAnswer
    {
        int instanceID = 0;
        Object* object = nullptr;
        uint64_t leaves = 0;
    };
    enum { kQueuedAnswerSlots = 256 };
    QueuedAnswer m_QueuedAnswers[kQueuedAnswerSlots];
    // Under m_Mutex and m_IntegrationMutex.
    void RememberQueuedInternal(int instanceID, Object* object);
    // The running load's batch (LoadingBatchScope); under m_Mutex.
    dynamic_array<int> m_LoadingBatch{kMemSerialization};  // sorted
    uint64_t m_LoadingBatchLeaves = 0;  // m_QueueLeaves when it started
    bool m_LoadingBatchActive = false;
    std::atomic<bool> m_Abort;

    static InOrderDeleteCallbackFunction* s_InOrderDeleteCallback;
};

// The instance, or null while none exists.
PersistentManager* GetPersistentManagerPtr();
PersistentManager& GetPersistentManager();
// Installs (or, with null, removes) the instance; the caller keeps ownership.
void SetPersistentManager(PersistentManager* manager);
// Destroys the instance made by InitPathNamePersistentManager, then the
// asynchronous read manager.
void CleanupPersistentManager();

// -1 for 0; the cached class ID of a resident object; else the class stored
// in the file when that class can be produced, else -1.
int GetClassIDWithoutLoadingObject(int instanceID);
