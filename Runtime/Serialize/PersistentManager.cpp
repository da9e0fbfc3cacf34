/*
 * Links objects in memory to their records in serialized files. Remapper pairs instance IDs with a
 * file index and local identifier, in both directions. PersistentManager opens files on demand by
 * that index, translates the external numbering of each file to global indices, and answers
 * queries through both. The stream array and the two name space arrays share one index and grow
 * together in AddStream, which can move their elements. The stream mutex guards this state and can
 * be taken again by its owner, so locked methods call each other freely.
 */
#include "Runtime/Serialize/PersistentManager.h"
#include <algorithm>
#include <climits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/RTTI.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
    std::atomic<PersistentManager*> s_PersistentManager{nullptr};

    const ProfilerInformation kLoadFileHeadersMarker("Loading.LoadFileHeaders", kLoadingProfilerGroup);
    const ProfilerInformation kIsObjectAvailableMarker("Loading.IsObjectAvailable", kLoadingProfilerGroup);
    const ProfilerInformation kMakeObjectUnpersistentMarker("Loading.MakeObjectUnpersistent", kLoadingProfilerGroup);
    const ProfilerInformation kLockPersistentManagerMarker("Loading.LockPersistentManager", kLoadingProfilerGroup);
    const ProfilerInformation kActivationQueueStalledMarker(
        "Loading.LoadFromActivationQueue stalled [wait for loading operation to finish]", kLoadingProfilerGroup);

    // The resource images that accompany a serialized file, by slot.
    const char* const kResourceImageExtensions[kResourceImageCount] = {"resG", "res", "resS"};
    // Streamed texture data (".resS") is read through asynchronous reads by
    // path, never kept whole in memory.
    const int kFirstUnloadedResourceImageSlot = kTextureResourceImage;

    // Asked with the path as registered, before any remap, so a built-in file that was redirected
    // elsewhere still gets its transfer flag.
    bool IsBuiltinResourceFile(const core::string& path)
    {
        return StrICmp(path.c_str(), "library/korvi default resources") == 0 ||
               StrICmp(path.c_str(), "library/korvi editor resources") == 0;
    }

    // The order of m_PathRemap, ignoring letter case. SetPathRemap and RemapToAbsolutePath must
    // both search with it, because lower_bound only works on a list sorted by the same rule.
    struct PathRemapLess
    {
        bool operator()(const std::pair<core::string, core::string>& a, const core::string& b) const
        {
            return StrICmp(a.first.c_str(), b.c_str()) < 0;
        }
    };
}

PersistentManager::InOrderDeleteCallbackFunction* PersistentManager::s_InOrderDeleteCallback = nullptr;

// --- Mutex with owner ---

// The owner taking the mutex again (reads take it once per reference they
// resolve, inside the load that holds it) only counts the depth: the system
// mutex is held once per owner, and only the owner touches the depth.
void PersistentManagerMutex::Lock()
{
    if (IsHeldByCurrentThread())
    {
        m_Depth++;
        return;
    }
    // A free mutex is taken without a profiler sample; the marker covers only time spent waiting
    // for another thread.
    if (!m_Mutex.TryLock())
    {
        profiler_begin_object(m_WaitMarker, nullptr);
        m_Mutex.Lock();
        profiler_end();
    }
    // Written only once the system mutex is held. The owner ID goes in before the flag, whose
    // release store pairs with the acquire load in IsHeldByCurrentThread: a thread that sees the
    // flag set also sees the ID stored before it.
    m_Depth = 1;
    m_Owner.store(Thread::GetCurrentThreadID(), std::memory_order_relaxed);
    m_Owned.store(true, std::memory_order_release);
}

// Never waits. Each success needs its own Unlock, also when the owner called again and only the
// depth went up.
bool PersistentManagerMutex::TryLock()
{
    if (IsHeldByCurrentThread())
    {
        m_Depth++;
        return true;
    }
    if (!m_Mutex.TryLock())
        return false;
    m_Depth = 1;
    m_Owner.store(Thread::GetCurrentThreadID(), std::memory_order_relaxed);
    m_Owned.store(true, std::memory_order_release);
    return true;
}

void PersistentManagerMutex::Unlock()
{
    // Two Locks and two Unlocks take the depth through 1, 2, 1, 0, and only the last step frees
    // the mutex.
    if (--m_Depth != 0)
        return;
    // Cleared while the system mutex is still held. Once that is free another thread may set the
    // flag for itself, and a late clear would wipe out its ownership.
    m_Owned.store(false, std::memory_order_release);
    m_Mutex.Unlock();
}

bool PersistentManagerMutex::IsHeldByCurrentThread() const
{
    // Only the owner itself can see its own ID while the flag is set.
    return m_Owned.load(std::memory_order_acquire) &&
           Thread::EqualThreadID(m_Owner.load(std::memory_order_relaxed), Thread::GetCurrentThreadID());
}

// --- Remapper ---

Remapper::Remapper()
{
    // The hash table marks empty and erased slots with two key values, which must be set before
    // the first insert and erase. No mapped ID may equal either of them.
    m_OtherIDs.set_empty_key(Object::kIDTableEmptyKey);
    m_OtherIDs.set_deleted_key(Object::kIDTableDeletedKey);
}

Remapper::~Remapper()
{
    for (std::pair<const int, FileTable*>& file : m_Files)
        KORVI_DELETE(file.second, kMemSerialization);
    for (IDPage* page : m_Pages)
        KORVI_DELETE(page, kMemSerialization);
}

Remapper::FileTable* Remapper::GetFileTable(int serializedFileIndex, bool create)
{
    // Repeated calls for one file skip the map lookup. The remembered pointer stays good because
    // RemoveCompletePathID empties a table but leaves it in m_Files.
    if (serializedFileIndex == m_LastFileIndex && m_LastFile != nullptr)
        return m_LastFile;
    std::map<int, FileTable*>::iterator found = m_Files.find(serializedFileIndex);
    if (found == m_Files.end())
    {
        if (!create)
            return nullptr;
        FileTable* table = KORVI_NEW(FileTable, kMemSerialization)();
        table->ids.set_empty_key(kLocalEmptyKey);
        table->ids.set_deleted_key(kLocalDeletedKey);
        found = m_Files.emplace(serializedFileIndex, table).first;
    }
    m_LastFileIndex = serializedFileIndex;
    m_LastFile = found->second;
    return m_LastFile;
}

// Uses the remembered table but does not update it, so a const lookup leaves the cache as it was.
const Remapper::FileTable* Remapper::GetFileTable(int serializedFileIndex) const
{
    if (serializedFileIndex == m_LastFileIndex && m_LastFile != nullptr)
        return m_LastFile;
    std::map<int, FileTable*>::const_iterator found = m_Files.find(serializedFileIndex);
    return found != m_Files.end() ? found->second : nullptr;
}

// Picks the store by identifier: the direct array for 1 up to its size, the ordered map for keys
// that IsMarkerKey reports, the hash table for the rest. With 100 direct slots, identifier 100 is
// element 99, while 101, 0 and negative ones go to the other two. With create, an absent slot is
// made holding 0, meaning no ID yet; without it the result is null. The pointer holds only until
// that store next changes.
int* Remapper::FindSlot(FileTable& file, int64_t localIdentifier, bool create)
{
    if (localIdentifier >= 1 && static_cast<uint64_t>(localIdentifier) <= file.direct.size())
    {
        int* slot = &file.direct[static_cast<size_t>(localIdentifier - 1)];
        // A direct element always exists, so 0 is what tells an unused one apart. It is handed out
        // only to a caller that is about to fill it.
        return *slot != 0 || create ? slot : nullptr;
    }
    if (IsMarkerKey(localIdentifier))
    {
        if (create)
            return &file.markerKeys.emplace(localIdentifier, 0).first->second;
        std::map<int64_t, int>::iterator found = file.markerKeys.find(localIdentifier);
        return found != file.markerKeys.end() ? &found->second : nullptr;
    }
    if (create)
        return &file.ids.insert(LocalIdentifierToInstanceID::value_type(localIdentifier, 0)).first->second;
    LocalIdentifierToInstanceID::iterator found = file.ids.find(localIdentifier);
    return found != file.ids.end() ? &found->second : nullptr;
}

void Remapper::ForEachPair(const FileTable& file, dynamic_array<int>& out)
{
    // Appends to out and never clears it. pairCount covers all three stores, so it gives the exact
    // number of pushes as long as each insert and removal keeps it in step.
    out.reserve(out.size() + file.pairCount);
    for (int id : file.direct)
        if (id != 0)
            out.push_back(id);
    for (const std::pair<const int64_t, int>& pair : file.ids)
        out.push_back(pair.second);
    for (const std::pair<const int64_t, int>& pair : file.markerKeys)
        out.push_back(pair.second);
}

void Remapper::GrowDirect(FileTable& file, size_t size)
{
    if (size <= file.direct.size())
        return;
    const size_t previous = file.direct.size();
    file.direct.resize_initialized(size, 0);
    // Pairs of the newly covered identifiers move out of the hash table, so
    // that each pair lives in exactly one place.
    if (file.ids.empty())
        return;
    // Growing from 10 to 50 slots moves the hashed identifiers 11 to 50. Their keys are gathered
    // first and erased after the walk, so the table does not change while it is iterated.
    // pairCount stays as it is, since pairs only change places.
    dynamic_array<int64_t> moved(kMemTempAlloc);
    for (const std::pair<const int64_t, int>& pair : file.ids)
        if (pair.first >= 1 && static_cast<uint64_t>(pair.first) <= size && static_cast<uint64_t>(pair.first) > previous)
        {
            file.direct[static_cast<size_t>(pair.first - 1)] = pair.second;
            moved.push_back(pair.first);
        }
    for (int64_t local : moved)
        file.ids.erase(local);
}

void Remapper::InsertReverse(int instanceID, const SerializedObjectIdentifier& identifier)
{
    if (!IsPagedID(instanceID))
    {
        m_OtherIDs[instanceID] = identifier;
        return;
    }
    // Pages are made on first use. A null page means that none of the IDs it would cover is
    // mapped.
    const size_t pageIndex = PageIndexOf(instanceID);
    if (pageIndex >= m_Pages.size())
        m_Pages.resize_initialized(pageIndex + 1, nullptr, true);
    IDPage*& page = m_Pages[pageIndex];
    if (page == nullptr)
        page = KORVI_NEW(IDPage, kMemSerialization)();
    SerializedObjectIdentifier& entry = page->entries[EntryIndexOf(instanceID)];
    // A file index of -1 marks a free entry. Overwriting a live entry must not raise the count, or
    // the page would never get back to zero and be freed.
    if (entry.serializedFileIndex == -1)
        page->liveCount++;
    entry = identifier;
}

void Remapper::EraseReverse(int instanceID)
{
    if (!IsPagedID(instanceID))
    {
        m_OtherIDs.erase(instanceID);
        return;
    }
    IDPage* page = PageOf(instanceID);
    if (page == nullptr)
        return;
    SerializedObjectIdentifier& entry = page->entries[EntryIndexOf(instanceID)];
    // An entry that is already free is left alone; counting it down again would free the page
    // while other IDs on it are still mapped.
    if (entry.serializedFileIndex == -1)
        return;
    entry = SerializedObjectIdentifier();
    // With its last live entry gone the whole page is freed. The slot is set to null so that later
    // lookups find no page and InsertReverse makes a new one.
    if (--page->liveCount == 0)
    {
        KORVI_DELETE(page, kMemSerialization);
        m_Pages[PageIndexOf(instanceID)] = nullptr;
    }
}

bool Remapper::IsInPreallocatedRange(int serializedFileIndex, int64_t localIdentifier) const
{
    if (m_ActivePreallocatedFile == -1 || serializedFileIndex != m_ActivePreallocatedFile)
        return false;
    // IDs of the range lie two apart, starting after the first: 1000 to 1010 gives a count of 5,
    // so local identifiers 1 to 5 stand for 1002 to 1010. The subtraction is done in 64 bits so
    // that it cannot overflow.
    const int64_t count = (static_cast<int64_t>(m_ActivePreallocatedLast) - m_ActivePreallocatedFirst) / 2;
    return localIdentifier >= 1 && localIdentifier <= count;
}

// Returns the same ID each time for one identifier, making it on the first call. Inside the active
// preallocated range the ID is computed and nothing is stored. A file index of -1, as a refused
// path gives, yields 0.
int Remapper::GetOrGenerateMemoryID(const SerializedObjectIdentifier& identifier)
{
    if (identifier.serializedFileIndex == -1)
        return 0;
    if (IsInPreallocatedRange(identifier.serializedFileIndex, identifier.localIdentifierInFile))
        return m_ActivePreallocatedFirst + 2 * static_cast<int>(identifier.localIdentifierInFile);
    FileTable& file = *GetFileTable(identifier.serializedFileIndex, true);
    // One probe: the slot is made with 0 and given its ID only when new.
    int* slot = FindSlot(file, identifier.localIdentifierInFile, true);
    if (*slot != 0)
        return *slot;
    // New IDs climb in steps of 2, so after 40 comes 42. The slot, the pair count and the reverse
    // entry must be written together: without the reverse entry the ID could not be traced back to
    // its file.
    m_HighestMemoryID += 2;
    *slot = m_HighestMemoryID;
    file.pairCount++;
    InsertReverse(m_HighestMemoryID, identifier);
    return m_HighestMemoryID;
}

// Never makes a pair; 0 means the identifier has no ID yet. The const_cast holds because FindSlot
// changes nothing when create is false.
int Remapper::GetMemoryID(const SerializedObjectIdentifier& identifier) const
{
    if (IsInPreallocatedRange(identifier.serializedFileIndex, identifier.localIdentifierInFile))
        return m_ActivePreallocatedFirst + 2 * static_cast<int>(identifier.localIdentifierInFile);
    const FileTable* file = GetFileTable(identifier.serializedFileIndex);
    if (file == nullptr)
        return 0;
    const int* slot = FindSlot(const_cast<FileTable&>(*file), identifier.localIdentifierInFile, false);
    return slot != nullptr ? *slot : 0;
}

bool Remapper::IsPreallocatedInstanceID(int instanceID) const
{
    // The first ID is outside the range and the last is inside. With 1000 and 1010, the IDs 1002
    // and 1010 pass, while 1000 fails as the lower bound and 1003 for its odd distance.
    return m_ActivePreallocatedFile != -1 && instanceID > m_ActivePreallocatedFirst && instanceID <= m_ActivePreallocatedLast &&
           (instanceID - m_ActivePreallocatedFirst) % 2 == 0;
}

bool Remapper::InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& out) const
{
    if (IsPreallocatedInstanceID(instanceID))
    {
        // Undoes the formula of GetOrGenerateMemoryID: with a range starting at 1000, ID 1006 is
        // local identifier 3.
        out = SerializedObjectIdentifier(m_ActivePreallocatedFile, (instanceID - m_ActivePreallocatedFirst) / 2);
        return true;
    }
    // A failed lookup leaves a default identifier in out, not whatever the caller had there.
    out = SerializedObjectIdentifier();
    if (!IsPagedID(instanceID))
    {
        InstanceIDToSerializedObject::const_iterator found = m_OtherIDs.find(instanceID);
        if (found == m_OtherIDs.end())
            return false;
        out = found->second;
        return true;
    }
    const IDPage* page = PageOf(instanceID);
    if (page == nullptr)
        return false;
    const SerializedObjectIdentifier& entry = page->entries[EntryIndexOf(instanceID)];
    if (entry.serializedFileIndex == -1)
        return false;
    out = entry;
    return true;
}

void Remapper::Remove(int instanceID)
{
    SerializedObjectIdentifier identifier;
    // (An ID of the active preallocated range has no pair to remove.)
    if (IsPreallocatedInstanceID(instanceID))
        return;
    // The reverse entry is read first because it is the only way from an ID to its file table. An
    // ID that is not mapped ends here, so removing twice does nothing.
    if (!InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return;
    if (FileTable* file = GetFileTable(identifier.serializedFileIndex, false))
    {
        int* slot = FindSlot(*file, identifier.localIdentifierInFile, false);
        // The forward pair goes only if it still names this instance ID; a pair that has come to
        // name another one is kept.
        if (slot != nullptr && *slot == instanceID)
        {
            const int64_t local = identifier.localIdentifierInFile;
            // A direct slot is zeroed, since its position is its key and it cannot be taken out.
            // The other two stores erase the key, after which slot must not be used again.
            if (local >= 1 && static_cast<uint64_t>(local) <= file->direct.size())
                *slot = 0;
            else if (IsMarkerKey(local))
                file->markerKeys.erase(local);
            else
                file->ids.erase(local);
            file->pairCount--;
        }
    }
    EraseReverse(instanceID);
}

void Remapper::RemoveCompletePathID(int serializedFileIndex, dynamic_array<int>& removed)
{
    FileTable* file = GetFileTable(serializedFileIndex, false);
    if (file == nullptr)
        return;
    const size_t first = removed.size();
    // The IDs have to be gathered before the stores are cleared, as they are the keys to the
    // reverse entries. The list may already hold IDs of the caller, so the loop begins at the old
    // size and touches only those added here.
    ForEachPair(*file, removed);
    for (size_t i = first; i < removed.size(); i++)
        EraseReverse(removed[i]);
    // Emptied, not erased: the table may be remembered as the last one used.
    file->direct.clear();
    file->ids.clear();
    file->markerKeys.clear();
    file->pairCount = 0;
}

void Remapper::GetAllInstanceIDsAtPath(int serializedFileIndex, std::set<int>& out) const
{
    const FileTable* file = GetFileTable(serializedFileIndex);
    if (file == nullptr)
        return;
    dynamic_array<int> ids(kMemTempAlloc);
    ForEachPair(*file, ids);
    out.insert(ids.begin(), ids.end());
}

// Prepares the tables for a batch of identifiers about to be mapped. It makes no pairs, so IDs are
// still handed out later by GetOrGenerateMemoryID.
void Remapper::Reserve(int serializedFileIndex, const int64_t* localIdentifiers, size_t count)
{
    if (serializedFileIndex == -1 || count == 0)
        return;
    FileTable& file = *GetFileTable(serializedFileIndex, true);
    // Starting at 0 means that a batch of only zero or negative identifiers asks for no direct
    // slots.
    int64_t largest = 0;
    for (size_t i = 0; i < count; i++)
        largest = std::max(largest, localIdentifiers[i]);
    // Limits the direct array to a fixed number of slots per expected pair. Were
    // kDirectSpanPerPair 4, ten pairs would allow identifiers up to 40; a larger one leaves the
    // array as it is, so a few huge identifiers cannot cause a vast and mostly empty allocation.
    const uint64_t span = static_cast<uint64_t>(kDirectSpanPerPair) * (static_cast<uint64_t>(file.pairCount) + count);
    const uint64_t directLimit = std::min<uint64_t>(kMaxDirectLocalIdentifier, span);
    if (largest > 0 && static_cast<uint64_t>(largest) <= directLimit)
        GrowDirect(file, static_cast<size_t>(largest));
    // Counted after GrowDirect, so identifiers that now have a direct slot take no room in the
    // hash table.
    size_t hashed = 0;
    for (size_t i = 0; i < count; i++)
        if (!(localIdentifiers[i] >= 1 && static_cast<uint64_t>(localIdentifiers[i]) <= file.direct.size()))
            hashed++;
    if (hashed != 0)
        file.ids.resize(file.ids.size() + hashed);
    // The pages the new IDs will reach.
    const uint64_t lastID = static_cast<uint64_t>(std::max(m_HighestMemoryID, 0)) + 2 * static_cast<uint64_t>(count);
    const uint64_t pages = lastID / 2 / kIDsPerPage + 1;
    if (lastID <= static_cast<uint64_t>(INT32_MAX) && pages > m_Pages.size())
        m_Pages.reserve(static_cast<size_t>(pages));
}

void Remapper::GetAllLoadedObjectsAtPath(int serializedFileIndex, std::set<int>& out) const
{
    std::set<int> all;
    GetAllInstanceIDsAtPath(serializedFileIndex, all);
    // The creation lock is taken once for the whole walk, not per ID. The IDs are gathered before
    // it, so it covers only the pointer lookups.
    LockObjectCreation();
    for (int id : all)
        if (Object::IDToPointer(id) != nullptr)
            out.insert(id);
    UnlockObjectCreation();
}

// One range is active at a time, and a file index of -1 turns it off. The range stores no pairs,
// so once it is replaced its former IDs resolve only through pairs added to the tables.
void Remapper::SetPreallocatedRange(int first, int last, int serializedFileIndex)
{
    m_ActivePreallocatedFirst = first;
    m_ActivePreallocatedLast = last;
    m_ActivePreallocatedFile = serializedFileIndex;
}

// --- Progress ---

void LoadProgress::BeginProcessItem(int count)
{
    // Capped at the total, so the reported value does not pass scale. With 10 items in total, a
    // scale of 0.9 and 5 done, 0.45 is written. A total of zero reports 1 and avoids the division.
    processedItems = std::min(processedItems + static_cast<float>(count), totalItems);
    if (progress != nullptr)
        *progress = totalItems == 0.0f ? 1.0f : processedItems * scale / totalItems;
}

void LoadProgress::DidReadObject(Object& object)
{
    for (const Entry& entry : callbacks)
        entry.callback(&object, entry.userData);
}

// --- Lifetime ---

PersistentManager::PersistentManager(int unused, int cacheCount)
    : m_Streams(kMemSerialization), m_Remapper(KORVI_NEW(Remapper, kMemSerialization)()), m_CacheCount(cacheCount),
      m_Mutex(kLockPersistentManagerMarker), m_IntegrationMutex(kActivationQueueStalledMarker), m_Abort(false)
{
    (void)unused;
    // No file is being read or written yet. InstanceIDToLocalSerializedObjectIdentifierInternal
    // tests the writing entry against this value before it uses it as an index.
    m_ActiveNameSpace[kReadingNameSpace] = kNoActiveNameSpace;
    m_ActiveNameSpace[kWritingNameSpace] = kNoActiveNameSpace;
    InitActivationQueue(m_ThreadedObjectActivationQueue);
    InitActivationQueue(m_SpareActivationQueue);
}

void PersistentManager::InitActivationQueue(ThreadedObjectActivationMap& queue)
{
    queue.set_empty_key(Object::kIDTableEmptyKey);
    queue.set_deleted_key(Object::kIDTableDeletedKey);
    // The main thread takes entries out while the loading thread adds them:
    // a table that shrank after an erase would be rebuilt by the next add,
    // and grown again add by add. It never shrinks; each load sizes it once
    // (ReserveActivationQueueInternal).
    queue.min_load_factor(0.0f);
    // The IDs of a load are hashed to neighbouring slots (ActivationQueueHash),
    // so a fuller table stays short to probe and takes fewer pages.
    queue.max_load_factor(kActivationQueueMaxLoad);
}

PersistentManager::~PersistentManager()
{
    // The stream mutex comes first and the integration mutex second. Both locks end inside the
    // destructor body, before the mutexes themselves are destroyed as members.
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    for (size_t i = 0; i < m_Streams.size(); i++)
        ReleaseStream(m_Streams[i], true);
    {
        // Objects read but never integrated are in no table: they die here.
        PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
        for (ThreadedObjectActivationMap::iterator i = m_ThreadedObjectActivationQueue.begin();
             i != m_ThreadedObjectActivationQueue.end(); ++i)
            if (i->second.object != nullptr)
                delete_object_internal(i->second.object);
        m_ThreadedObjectActivationQueue.clear();
        m_PreallocatedEntryCount = 0;
    }
    KORVI_DELETE(m_Remapper, kMemSerialization);
    // A manager that was never published, or was replaced since, must leave the global pointer to
    // the current one.
    if (GetPersistentManagerPtr() == this)
        SetPersistentManager(nullptr);
}

// The three arrays grow in step so that one file index fits them all. Growth can move the
// elements, so a StreamNameSpace reference must not be used after a call that may insert a path.
void PersistentManager::AddStream()
{
    m_Streams.push_back(StreamNameSpace());
    m_GlobalToLocalNameSpace.push_back(IndexMap());
    m_LocalToGlobalNameSpace.push_back(IndexMap());
}

// The base class knows no paths. Without the overrides nothing can be registered and each lookup
// comes back empty.
int PersistentManager::InsertFileIdentifierInternal(const FileIdentifier&, bool) { return -1; }
int PersistentManager::InsertPathNameInternal(const core::string&, bool) { return -1; }
core::string PersistentManager::PathIDToPathNameInternal(int) { return core::string(); }
FileIdentifier PersistentManager::PathIDToFileIdentifierInternal(int) { return FileIdentifier(); }

// --- Streams ---

void PersistentManager::ReleaseStream(StreamNameSpace& nameSpace, bool withDestroyedList)
{
    if (nameSpace.stream != nullptr)
    {
        nameSpace.stream->Release();
        nameSpace.stream = nullptr;
    }
    // When the list is kept it outlives the stream, so objects marked as destroyed stay
    // unavailable after the file is opened again.
    if (withDestroyedList && nameSpace.destroyedObjects != nullptr)
    {
        KORVI_DELETE(nameSpace.destroyedObjects, kMemSerialization);
    }
}

// These numbers belong to one opening of the file, and PostLoadStreamNameSpace fills them again at
// the next. The path index and the instance IDs are not touched, so references to the file survive
// an unload.
void PersistentManager::ClearNameSpaceMaps(int serializedFileIndex)
{
    m_GlobalToLocalNameSpace[serializedFileIndex].clear();
    m_LocalToGlobalNameSpace[serializedFileIndex].clear();
}

size_t PersistentManager::SequentialCacheSizeFor(uint64_t fileEnd)
{
    // Never larger than the file; a file of one ordinary block keeps it.
    if (fileEnd <= kCacheSize)
        return kCacheSize;
    // The length is rounded up to a multiple of 4 and then capped: 1000001 bytes become 1000004,
    // unless kSequentialCacheSize is smaller.
    return static_cast<size_t>(std::min<uint64_t>(kSequentialCacheSize, (fileEnd + 3) & ~static_cast<uint64_t>(3)));
}

// Opens the file on first use and returns its slot. The index must lie within m_Streams. A null
// stream in the result means that nothing could be opened, and the next call tries again.
// cacheSize matters only to the call that opens the file; a stream already open keeps the size it
// has.
PersistentManager::StreamNameSpace& PersistentManager::GetStreamNameSpaceInternal(int serializedFileIndex, size_t cacheSize)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    StreamNameSpace& nameSpace = m_Streams[serializedFileIndex];
    if (nameSpace.stream != nullptr)
        return nameSpace;
    const core::string pathName = PathIDToPathNameInternal(serializedFileIndex);
    if (pathName.empty())
        return nameSpace;
    PROFILER_AUTO(kLoadFileHeadersMarker, nullptr);
    const core::string resolved = RemapToAbsolutePath(pathName);
    if (!IsFileCreated(resolved))
    {
        nameSpace.loadFailure = kFileMissingText;
        return nameSpace;
    }
    const int options = IsBuiltinResourceFile(pathName) ? kTransferBuiltinResourceFile : 0;

    SerializedFile* file = SerializedFile::Create();
    ResourceImageGroup group;
    // Companion images are optional: each one found beside the resolved path is loaded into its
    // slot, and the others are passed over without an error.
    for (int slot = 0; slot < kFirstUnloadedResourceImageSlot; slot++)
    {
        const core::string imagePath = AppendPathNameExtension(resolved, kResourceImageExtensions[slot]);
        // The file releases its images under the Serialization label.
        if (IsFileCreated(imagePath))
            group.resourceImages[slot] = KORVI_NEW(ResourceImage, kMemSerialization)(imagePath);
    }
    // Only a request above the ordinary block size is fitted to the file, so the file length is
    // not asked for in the ordinary case.
    if (cacheSize > kCacheSize)
        cacheSize = SequentialCacheSizeFor(GetFileLength(resolved));
    nameSpace.loadError = file->InitializeRead(resolved, group, cacheSize, m_CacheCount, options, 0, 0xFFFFFFFFu);
    nameSpace.loadFailure = file->GetReadFailure();
    if (nameSpace.loadError != SerializedFile::kReadOK)
    {
        // The slot keeps a null stream, so queries report its objects as unavailable, while the
        // stored error remains for GetLoadErrorMessageFromPath.
        file->Release();
        return nameSpace;
    }
    // Must be set before the call below, which takes the file from the slot.
    nameSpace.stream = file;
    PostLoadStreamNameSpace(nameSpace, serializedFileIndex);
    // Naming the externals may have grown the stream array.
    return m_Streams[serializedFileIndex];
}

void PersistentManager::PostLoadStreamNameSpace(StreamNameSpace& nameSpace, int serializedFileIndex)
{
    SerializedFile* file = nameSpace.stream;
    // The value only rises, so a higher one left from an earlier opening is kept. It is written
    // before the loop because inserting an external may grow m_Streams, after which nameSpace must
    // not be used.
    nameSpace.highestID = std::max(nameSpace.highestID, file->GetHighestID());
    const dynamic_block_vector<FileIdentifier>& externals = file->GetExternalRefs();
    for (size_t i = 0; i < externals.size(); i++)
    {
        // A refused external (its path left the data root) names no file:
        // references into it resolve to no object.
        if (externals[i].pathName.empty())
            continue;
        const int global = InsertFileIdentifierInternal(externals[i], true);
        if (global < 0)
            continue;
        // Local numbers start at 1 because 0 stands for the file itself: the first external, at i
        // = 0, becomes 1. An external skipped above still uses up its number, as references in the
        // file count it.
        m_GlobalToLocalNameSpace[serializedFileIndex][global] = static_cast<int>(i) + 1;
        m_LocalToGlobalNameSpace[serializedFileIndex][static_cast<int>(i) + 1] = global;
    }
    // Written after the loop so that it wins: if the file lists itself as an external, its global
    // index still maps to 0.
    m_GlobalToLocalNameSpace[serializedFileIndex][serializedFileIndex] = 0;
    m_LocalToGlobalNameSpace[serializedFileIndex][0] = serializedFileIndex;
}

// Opens filePath under the name path: later lookups go by path while the bytes come from filePath.
// A path already open is refused and its stream left alone. After a failed open the path stays
// registered, with the error stored in its slot.
bool PersistentManager::LoadFileStream(const core::string& path, const core::string& filePath, int flags, uint32_t readOffset,
                                       uint32_t readEnd)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    PROFILER_AUTO(kLoadFileHeadersMarker, nullptr);
    const int index = InsertPathNameInternal(path, true);
    if (index < 0)
        return false;
    if (m_Streams[index].stream != nullptr)
    {
        ErrorString("Tryng to load a stream which is already loaded.");
        return false;
    }
    if (!IsFileCreated(filePath))
        return false;
    SerializedFile* file = SerializedFile::Create();
    ResourceImageGroup group;
    StreamNameSpace& nameSpace = m_Streams[index];
    nameSpace.loadError = file->InitializeRead(filePath, group, kCacheSize, m_CacheCount, flags, readOffset, readEnd);
    nameSpace.loadFailure = file->GetReadFailure();
    if (nameSpace.loadError != SerializedFile::kReadOK)
    {
        file->Release();
        return false;
    }
    // The mark decides which unload call applies: UnloadNonDirtyStreams passes over the stream and
    // UnloadMemoryStreams releases it.
    file->m_IsLoadedFromMemoryOrCache = true;
    nameSpace.stream = file;
    PostLoadStreamNameSpace(nameSpace, index);
    // The set of paths has its own mutex, so HasMemoryOrCachedSerializedFile need not wait for a
    // load that holds the stream mutex. It is taken after the stream mutex, here and in the unload
    // calls, and that order must be kept to rule out a deadlock.
    Mutex::AutoLock paths(m_MemoryLoadedOrCachedPathsMutex);
    m_MemoryLoadedOrCachedPaths.insert(path);
    return true;
}

bool PersistentManager::IsDestroyed(const StreamNameSpace& nameSpace, int64_t localIdentifier) const
{
    if (nameSpace.destroyedObjects == nullptr)
        return false;
    return std::find(nameSpace.destroyedObjects->begin(), nameSpace.destroyedObjects->end(), localIdentifier) !=
           nameSpace.destroyedObjects->end();
}

// Available means that the file opens, holds the identifier, and has not had that object marked as
// destroyed. Asking may open the file. A bad index gives null, so callers can pass the -1 of a
// refused path.
SerializedFile* PersistentManager::GetSerializedFileInternalIfObjectAvailable(int serializedFileIndex, int64_t localIdentifier)
{
    if (serializedFileIndex < 0 || static_cast<size_t>(serializedFileIndex) >= m_Streams.size())
        return nullptr;
    StreamNameSpace& nameSpace = GetStreamNameSpaceInternal(serializedFileIndex);
    if (nameSpace.stream == nullptr || !nameSpace.stream->IsAvailable(localIdentifier) || IsDestroyed(nameSpace, localIdentifier))
        return nullptr;
    return nameSpace.stream;
}

// --- Identity ---

int PersistentManager::SerializedObjectIdentifierToInstanceID(const SerializedObjectIdentifier& identifier)
{
    // Registers an identifier that is new but does not check that the file or the object exists;
    // IsObjectAvailable answers that.
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    return m_Remapper->GetOrGenerateMemoryID(identifier);
}

int PersistentManager::GetInstanceIDFromPathAndFileID(const core::string& path, int64_t localIdentifier)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, true);
    // A refused path has index -1, for which the remapper returns 0, the ID of no object.
    return m_Remapper->GetOrGenerateMemoryID(SerializedObjectIdentifier(index, localIdentifier));
}

bool PersistentManager::InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& out)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    return m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, out);
}

int64_t PersistentManager::GetLocalFileID(int instanceID)
{
    SerializedObjectIdentifier identifier;
    // The result is not tested: an unknown ID gives the local identifier of a default
    // SerializedObjectIdentifier.
    InstanceIDToSerializedObjectIdentifier(instanceID, identifier);
    return identifier.localIdentifierInFile;
}

core::string PersistentManager::GetPathName(int instanceID)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return core::string();
    return PathIDToPathNameInternal(identifier.serializedFileIndex);
}

void PersistentManager::LocalSerializedObjectIdentifierToInstanceIDInternal(const LocalSerializedObjectIdentifier& local,
                                                                            int& outInstanceID)
{
    LocalSerializedObjectIdentifierToInstanceIDInternal(m_ActiveNameSpace[kReadingNameSpace], local, outInstanceID);
}

// Turns a reference as stored in a file into an instance ID. Local file index 0 means the file
// that holds the reference; others go through its table of externals. If the first external of
// file 3 has global index 7, the local pair (1, 25) becomes (7, 25). Local identifier 0 is the
// null reference, and an index without an entry, such as a refused external, also gives 0. Takes
// no lock itself.
void PersistentManager::LocalSerializedObjectIdentifierToInstanceIDInternal(int serializedFileIndex,
                                                                            const LocalSerializedObjectIdentifier& local,
                                                                            int& outInstanceID)
{
    outInstanceID = 0;
    if (local.localIdentifierInFile == 0)
        return;
    int global = serializedFileIndex;
    if (local.localSerializedFileIndex != 0)
    {
        if (serializedFileIndex < 0 || static_cast<size_t>(serializedFileIndex) >= m_LocalToGlobalNameSpace.size())
            return;
        const IndexMap& map = m_LocalToGlobalNameSpace[serializedFileIndex];
        IndexMap::const_iterator found = map.find(local.localSerializedFileIndex);
        if (found == map.end())
            return;
        global = found->second;
    }
    outInstanceID = m_Remapper->GetOrGenerateMemoryID(SerializedObjectIdentifier(global, local.localIdentifierInFile));
}

// Gives the number by which the file being written refers to another file. The caller must have
// checked that a writing name space is active, since its index is used at once.
int PersistentManager::GlobalToLocalSerializedFileIndexInternal(int globalIndex)
{
    const int active = m_ActiveNameSpace[kWritingNameSpace];
    IndexMap& globalToLocal = m_GlobalToLocalNameSpace[active];
    IndexMap::const_iterator found = globalToLocal.find(globalIndex);
    if (found != globalToLocal.end())
        return found->second;
    SerializedFile* stream = m_Streams[active].stream;
    if (stream == nullptr)
        return 0;
    // The first reference to a file adds it to the externals. The size is read after the append
    // and so is the number counted from 1: with two externals present the new one becomes 3. Both
    // maps are updated, so the next reference finds it without adding it again.
    stream->AddExternalRef(PathIDToFileIdentifierInternal(globalIndex));
    const int local = static_cast<int>(stream->GetExternalRefs().size());
    globalToLocal[globalIndex] = local;
    m_LocalToGlobalNameSpace[active][local] = globalIndex;
    return local;
}

void PersistentManager::InstanceIDToLocalSerializedObjectIdentifierInternal(int instanceID, LocalSerializedObjectIdentifier& out)
{
    // The default identifier stands for a null reference. It is the answer for ID 0, for an object
    // that belongs to no file, and when no file is being written.
    out = LocalSerializedObjectIdentifier();
    if (instanceID == 0 || m_ActiveNameSpace[kWritingNameSpace] == kNoActiveNameSpace)
        return;
    SerializedObjectIdentifier global;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, global))
        return;
    out.localSerializedFileIndex = GlobalToLocalSerializedFileIndexInternal(global.serializedFileIndex);
    out.localIdentifierInFile = global.localIdentifierInFile;
}

void PersistentManager::InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier)
{
    InstanceIDToLocalSerializedObjectIdentifierInternal(instanceID, identifier);
}

// The local file index is looked up in the reading name space, so the answer depends on which file
// is being read at the time of the call.
int PersistentManager::LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier)
{
    int instanceID = 0;
    LocalSerializedObjectIdentifierToInstanceIDInternal(identifier, instanceID);
    return instanceID;
}

// --- Queries ---

bool PersistentManager::IsObjectAvailable(int instanceID)
{
    PROFILER_AUTO(kIsObjectAvailableMarker, nullptr);
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return false;
    SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(identifier.serializedFileIndex, identifier.localIdentifierInFile);
    if (file == nullptr)
        return false;
    // Having the record is not enough: a class that is unknown to the type registry, or abstract,
    // cannot be made into an object.
    const RTTI* rtti = Object::ClassIDToRTTI(file->GetClassID(identifier.localIdentifierInFile));
    return rtti != nullptr && !rtti->isAbstract;
}

// Reads the class from the file without creating the object, though it may open the file. An ID
// with no mapping and an object that is not available both give -1.
int PersistentManager::GetSerializedClassID(int instanceID)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return -1;
    SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(identifier.serializedFileIndex, identifier.localIdentifierInFile);
    return file != nullptr ? file->GetClassID(identifier.localIdentifierInFile) : -1;
}

int PersistentManager::GetClassIDFromPathAndFileID(const core::string& path, int64_t localIdentifier)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, true);
    SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(index, localIdentifier);
    return file != nullptr ? file->GetClassID(localIdentifier) : -1;
}

void PersistentManager::GetAllFileIDsInternal(int serializedFileIndex, dynamic_array<int64_t>& out)
{
    if (serializedFileIndex < 0)
        return;
    StreamNameSpace& nameSpace = GetStreamNameSpaceInternal(serializedFileIndex);
    if (nameSpace.stream == nullptr)
        return;
    const size_t first = out.size();
    nameSpace.stream->GetAllFileIDs(out);
    if (nameSpace.destroyedObjects == nullptr)
        return;
    // Closes the gaps in place: 5, 6, 7 with 6 destroyed becomes 5, 7. Entries that the caller
    // already had in out lie before first and are not filtered.
    size_t kept = first;
    for (size_t i = first; i < out.size(); i++)
        if (!IsDestroyed(nameSpace, out[i]))
            out[kept++] = out[i];
    out.resize_uninitialized(kept);
}

void PersistentManager::GetAllFileIDs(const core::string& path, dynamic_array<int64_t>& out)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    GetAllFileIDsInternal(InsertPathNameInternal(path, true), out);
}

void PersistentManager::GetAllFileIDsAndClassIDsFromPath(const core::string& path, dynamic_array<int64_t>& ids,
                                                         dynamic_array<int>& classIDs)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, true);
    dynamic_array<int64_t> all(kMemTempAlloc);
    GetAllFileIDsInternal(index, all);
    // An empty list covers a refused path and a file that would not open. Past this point the
    // index is valid and the stream is not null.
    if (all.empty())
        return;
    SerializedFile* file = m_Streams[index].stream;
    for (int64_t id : all)
    {
        // Both lists are extended together, so the entries added by this call match up by
        // position.
        ids.push_back(id);
        classIDs.push_back(file->GetClassID(id));
    }
}

void PersistentManager::GetInstanceIDsAtPath(const core::string& path, std::set<int>& out)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, true);
    if (index < 0)
        return;
    dynamic_array<int64_t> ids(kMemTempAlloc);
    GetAllFileIDsInternal(index, ids);
    // Asking for the ID also registers it, so after this call each object that the file lists has
    // an instance ID, whether loaded or not.
    for (int64_t id : ids)
        out.insert(m_Remapper->GetOrGenerateMemoryID(SerializedObjectIdentifier(index, id)));
    // Adds the objects in memory that are mapped to this path but not listed by the file, such as
    // one marked as destroyed that still has its pair. The set removes the overlap.
    m_Remapper->GetAllLoadedObjectsAtPath(index, out);
}

void PersistentManager::GetInstanceIDsAtPath(const core::string& path, dynamic_array<int>& out)
{
    std::set<int> ids;
    // The set gives rising order without duplicates. The IDs are appended, so earlier contents of
    // out stay.
    GetInstanceIDsAtPath(path, ids);
    for (int id : ids)
        out.push_back(id);
}

// Costs as much as the full listing: it may open the file, and it registers an ID for each object
// listed.
int PersistentManager::CountInstanceIDsAtPath(const core::string& path)
{
    std::set<int> ids;
    GetInstanceIDsAtPath(path, ids);
    return static_cast<int>(ids.size());
}

void PersistentManager::GetLoadedInstanceIDsAtPath(const core::string& path, std::set<int>& out)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    // Looked up without creating, so a question about an unknown path neither registers it nor
    // opens a file.
    const int index = InsertPathNameInternal(path, false);
    if (index >= 0)
        m_Remapper->GetAllLoadedObjectsAtPath(index, out);
}

bool PersistentManager::IsStreamLoaded(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, false);
    return index >= 0 && m_Streams[index].stream != nullptr;
}

// The lock ends with the call, so the pointer is good only until the stream is unloaded. A path
// that is registered but not open gives null; nothing is opened for it.
SerializedFile* PersistentManager::GetLoadedSerializedFile(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, false);
    return index >= 0 ? m_Streams[index].stream : nullptr;
}

bool PersistentManager::HasMemoryOrCachedSerializedFile(const core::string& path)
{
    Mutex::AutoLock lock(m_MemoryLoadedOrCachedPathsMutex);
    return m_MemoryLoadedOrCachedPaths.count(path) != 0;
}

core::string PersistentManager::GetLoadErrorMessageFromPath(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, false);
    // A path never registered has no slot to read and counts as a failed read without a reason,
    // which leads to the general message at the end.
    const int error = index >= 0 ? m_Streams[index].loadError : SerializedFile::kReadFailed;
    const char* failure = index >= 0 ? m_Streams[index].loadFailure : nullptr;
    char text[4096];
    if (index >= 0 && error == SerializedFile::kReadOK)
        return core::string();
    // Tested before the stored failure text, so a file from a newer version gets this message even
    // when the reader left a text too. snprintf cuts a longer message to fit the buffer.
    if (error == SerializedFile::kReadNewerVersion)
        snprintf(text, sizeof(text),
                 "Failed to load '%s' because its serialized file version is higher than what this version of Korvi supports.",
                 path.c_str());
    else if (failure != nullptr)
        snprintf(text, sizeof(text), "Failed to load '%s': %s.", path.c_str(), failure);
    else
        snprintf(text, sizeof(text), "Unknown error occurred while loading '%s'.", path.c_str());
    return core::string(text);
}

void PersistentManager::SetPathRemap(const core::string& path, const core::string& replacement)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    // One search answers both questions: whether the path has an entry, and where a new one
    // belongs so that the list stays sorted. An empty replacement removes the entry.
    std::vector<std::pair<core::string, core::string> >::iterator found =
        std::lower_bound(m_PathRemap.begin(), m_PathRemap.end(), path, PathRemapLess());
    const bool present = found != m_PathRemap.end() && StrICmp(found->first.c_str(), path.c_str()) == 0;
    if (replacement.empty())
    {
        if (present)
            m_PathRemap.erase(found);
    }
    else if (!present)
        m_PathRemap.insert(found, std::make_pair(path, replacement));
}

core::string PersistentManager::RemapToAbsolutePath(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    std::vector<std::pair<core::string, core::string> >::const_iterator found =
        std::lower_bound(m_PathRemap.begin(), m_PathRemap.end(), path, PathRemapLess());
    // A remap goes before the ordinary path rules. lower_bound gives the first entry not less than
    // the path, which may be a different one, hence the second comparison.
    if (found != m_PathRemap.end() && StrICmp(found->first.c_str(), path.c_str()) == 0)
        return found->second;
    return PathToAbsolutePath(path);
}

void PersistentManager::ResetHighestFileIDAtPath(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, true);
    // PostLoadStreamNameSpace only raises this value and unloading leaves it alone, so bringing it
    // down takes this call.
    if (index >= 0)
        m_Streams[index].highestID = 0;
}

// --- Unloading ---

void PersistentManager::UnloadStream(const core::string& path, bool withDestroyedList)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, false);
    if (index < 0 || m_Streams[index].stream == nullptr)
        return;
    // The path keeps its index and its objects their instance IDs, so a later query can open the
    // file again through the same slot.
    ReleaseStream(m_Streams[index], withDestroyedList);
    ClearNameSpaceMaps(index);
    Mutex::AutoLock paths(m_MemoryLoadedOrCachedPathsMutex);
    m_MemoryLoadedOrCachedPaths.erase(path);
}

void PersistentManager::UnloadStreams()
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    for (size_t i = 0; i < m_Streams.size(); i++)
    {
        if (m_Streams[i].stream == nullptr)
            continue;
        // The destroyed lists stay, so objects marked as destroyed do not come back when the files
        // are opened again.
        ReleaseStream(m_Streams[i], false);
        ClearNameSpaceMaps(static_cast<int>(i));
    }
}

void PersistentManager::UnloadNonDirtyStreams()
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    int released = 0;
    int kept = 0;
    for (size_t i = 0; i < m_Streams.size(); i++)
    {
        StreamNameSpace& nameSpace = m_Streams[i];
        if (nameSpace.stream == nullptr)
            continue;
        // Two kinds of stream stay open: those loaded from memory or cache, and those with objects
        // marked as destroyed, which would reappear if the list were dropped with the stream.
        const bool fromMemory = nameSpace.stream->m_IsLoadedFromMemoryOrCache || nameSpace.stream->m_IsCachedFileStream;
        const bool dirty = nameSpace.destroyedObjects != nullptr && !nameSpace.destroyedObjects->empty();
        if (fromMemory || dirty)
        {
            kept++;
            continue;
        }
        // The destroyed list is null or empty at this point, so freeing it loses no marks.
        ReleaseStream(nameSpace, true);
        ClearNameSpaceMaps(static_cast<int>(i));
        released++;
    }
    printf_console("Unloading %d Unused Serialized files (Serialized files now loaded: %d)\n", released, kept);
}

void PersistentManager::UnloadMemoryStreams()
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    for (size_t i = 0; i < m_Streams.size(); i++)
    {
        StreamNameSpace& nameSpace = m_Streams[i];
        if (nameSpace.stream == nullptr ||
            !(nameSpace.stream->m_IsLoadedFromMemoryOrCache || nameSpace.stream->m_IsCachedFileStream))
            continue;
        // Picks by the same two flags that make UnloadNonDirtyStreams keep a stream, but releases
        // those and leaves the ordinary files open. The destroyed list stays with the slot.
        ReleaseStream(nameSpace, false);
        ClearNameSpaceMaps(static_cast<int>(i));
    }
    Mutex::AutoLock paths(m_MemoryLoadedOrCachedPathsMutex);
    // The loop has released each stream marked as loaded from memory or cache, so the set can be
    // emptied as a whole.
    m_MemoryLoadedOrCachedPaths.clear();
}

// Drops the ID pairs of the path while its stream stays open. The gathered IDs are not used
// further; the list is there because RemoveCompletePathID needs it to clear the reverse entries.
// False means only that the path was never registered.
bool PersistentManager::RemoveObjectsFromPath(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, false);
    if (index < 0)
        return false;
    dynamic_array<int> removed(kMemTempAlloc);
    m_Remapper->RemoveCompletePathID(index, removed);
    return true;
}

void PersistentManager::DestroyFromFileInternal(int instanceID)
{
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return;
    // May open the file to reach its slot. The file itself is not changed: the identifier goes on
    // a list that the availability checks consult.
    StreamNameSpace& nameSpace = GetStreamNameSpaceInternal(identifier.serializedFileIndex);
    if (nameSpace.destroyedObjects == nullptr)
        nameSpace.destroyedObjects = KORVI_NEW(dynamic_array<int64_t>, kMemSerialization)(kMemSerialization);
    nameSpace.destroyedObjects->push_back(identifier.localIdentifierInFile);
}

void PersistentManager::MakeObjectUnpersistent(int instanceID, UnpersistMode mode)
{
    PROFILER_AUTO(kMakeObjectUnpersistentMarker, nullptr);
    // An object in memory that is already marked as not persistent ends the call before the lock
    // is taken. One that is not in memory goes on, since its ID may still be mapped to a file.
    Object* resident = Object::IDToPointer(instanceID);
    if (resident != nullptr && !resident->IsPersistent())
        return;
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    // Must come before Remove, which erases the pair that DestroyFromFileInternal needs to find
    // the file and local identifier.
    if (mode == kDestroyFromFile)
        DestroyFromFileInternal(instanceID);
    m_Remapper->Remove(instanceID);
    if (resident != nullptr)
        resident->SetIsPersistent(false);
}

void PersistentManager::MakeObjectUnpersistent(int instanceID, bool destroyFromFile)
{
    MakeObjectUnpersistent(instanceID, destroyFromFile ? kDestroyFromFile : kDontDestroyFromFile);
}

// --- The instance ---

PersistentManager* GetPersistentManagerPtr()
{
    return s_PersistentManager.load(std::memory_order_acquire);
}

// Needs a published manager, as the pointer is used without a test. Code that may run before
// start-up or after clean-up has to take GetPersistentManagerPtr and check for null.
PersistentManager& GetPersistentManager()
{
    return *GetPersistentManagerPtr();
}

void SetPersistentManager(PersistentManager* manager)
{
    // The release store pairs with the acquire load in GetPersistentManagerPtr, so a thread that
    // sees the pointer also sees the finished construction of the manager. The previous manager is
    // not deleted here.
    s_PersistentManager.store(manager, std::memory_order_release);
}

void CleanupPersistentManager()
{
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager != nullptr)
        KORVI_DELETE(manager, kMemManager);
    // The destructor clears the pointer only for the manager that is published; this also covers
    // the case of none. The asynchronous reads are cleaned up last, after the manager has released
    // its streams, and also when there was no manager.
    SetPersistentManager(nullptr);
    CleanupAsyncReadManager();
}

int GetClassIDWithoutLoadingObject(int instanceID)
{
    if (instanceID == 0)
        return -1;
    // An object in memory answers for itself, without the stream mutex or any file access. Only
    // otherwise is the manager asked, which may open the file.
    if (Object* object = Object::IDToPointer(instanceID))
        return object->GetClassID();
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager == nullptr)
        return -1;
    const int classID = manager->GetSerializedClassID(instanceID);
    const RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
    // A class without a factory cannot be created, so its number is held back and reported as -1,
    // like an unknown object. This applies to the class read from a file, not to an object found
    // in memory above.
    return rtti != nullptr && rtti->factory != nullptr ? classID : -1;
}
