// The loading half of PersistentManager: producing and reading objects on
// the loading thread or on demand, the threaded activation queue and the
// main-thread integration.
#include <algorithm>
#include <climits>
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kReadObjectMarker("Loading.ReadObject", kLoadingProfilerGroup);
    const ProfilerInformation kReadObjectThreadedMarker("Loading.ReadObjectThreaded", kLoadingProfilerGroup);
    const ProfilerInformation kLoadObjectsThreadedMarker("Loading.LoadObjectsThreaded", kLoadingProfilerGroup);
    const ProfilerInformation kFindInActivationQueueMarker("Loading.FindInThreadedActivationQueue", kLoadingProfilerGroup);

    const AwakeFromLoadMode kIntegrationMode = static_cast<AwakeFromLoadMode>(AwakeFromLoadQueue::kPersistentManagerAwakeMode);
}

Object* PersistentManager::ProduceObjectInternal(SerializedFile& file, int64_t localIdentifier, int instanceID,
                                                 ObjectCreationMode mode)
{
    ClassIDType classID = 0;
    LocalSerializedObjectIdentifier script;
    int memLabelIdentifier = 0;
    if (!file.GetProduceData(localIdentifier, classID, script, memLabelIdentifier))
        return nullptr;
    Object* object = Object::Produce(classID, instanceID, kMemBaseObject, mode);
    if (object == nullptr)
        ErrorStringMsg("Could not produce class with ID %d.", classID);
    return object;
}

Object* PersistentManager::CreateThreadActivationQueueEntry(SerializedFile& file, int64_t localIdentifier, int instanceID,
                                                            bool loadStarted)
{
    PersistentManagerMutex::AutoLock lock(m_IntegrationMutex);
    // One probe of the table: the entry is entered first and filled in (or
    // taken out again when the object cannot be made). Nothing else sees it
    // meanwhile, since the integration lock is held throughout.
    std::pair<ThreadedObjectActivationMap::iterator, bool> inserted =
        m_ThreadedObjectActivationQueue.insert(ThreadedObjectActivationMap::value_type(instanceID, ThreadedAwakeData()));
    ThreadedAwakeData& entry = inserted.first->second;
    if (inserted.second)
    {
        m_QueuedLowest = std::min(m_QueuedLowest, instanceID);
        m_QueuedHighest = std::max(m_QueuedHighest, instanceID);
    }
    else
    {
        if (loadStarted && !entry.loadStarted)
        {
            entry.loadStarted = true;
            m_PreallocatedEntryCount--;
        }
        RememberQueuedInternal(instanceID, entry.object);
        return entry.object;
    }
    Object* object = ProduceObjectInternal(file, localIdentifier, instanceID, kCreateObjectFromNonMainThread);
    if (object == nullptr)
    {
        m_ThreadedObjectActivationQueue.erase(inserted.first);
        m_ActivationQueueErased++;
        return nullptr;
    }
    entry.object = object;
    entry.loadStarted = loadStarted;
    if (!loadStarted)
        m_PreallocatedEntryCount++;
    RememberQueuedInternal(instanceID, object);
    return object;
}

void PersistentManager::RememberQueuedInternal(int instanceID, Object* object)
{
    QueuedAnswer& answer = m_QueuedAnswers[static_cast<unsigned>(instanceID) % kQueuedAnswerSlots];
    answer.instanceID = instanceID;
    answer.object = object;
    answer.leaves = m_QueueLeaves.load(std::memory_order_relaxed);
}

size_t PersistentManager::ActivationQueueBucketsFor(size_t entries)
{
    // The table's own rule: the least power of two (4 at least) that holds
    // the entries below its maximum load.
    size_t buckets = 4;
    while (entries >= static_cast<size_t>(static_cast<double>(buckets) * kActivationQueueMaxLoad))
        buckets *= 2;
    return buckets;
}

void PersistentManager::ReserveActivationQueueInternal(size_t count)
{
    PersistentManagerMutex::AutoLock lock(m_IntegrationMutex);
    const size_t needed = m_ThreadedObjectActivationQueue.size() + count;
    const size_t buckets = m_ThreadedObjectActivationQueue.bucket_count();
    const size_t room = static_cast<size_t>(static_cast<double>(buckets) * kActivationQueueMaxLoad);
    // The table's memory is used again as it is while the entries still
    // queued, the slots of erased ones (taken until a rebuild) and the new
    // ones fit, unless an empty table is more than twice the load's: a
    // table is walked and cleared whole, so one kept from a larger load
    // would make a small load pay for the large one. Otherwise it is rebuilt
    // for the entries still queued and the new ones (and so not grown by
    // erased slots, load after load).
    const size_t wanted = ActivationQueueBucketsFor(needed);
    const bool empty = m_ThreadedObjectActivationQueue.empty();
    const bool oversized = empty && buckets > 2 * wanted;
    if (!oversized && needed + m_ActivationQueueErased <= room)
        return;
    // Loads of two sizes often alternate (a scene's one-object preload file,
    // then its own objects): the empty table one of them left is kept aside
    // for the next load it suits, instead of being built and filled again.
    // An emptied table becomes the spare only within the kept bound, and
    // only then are the slots its erased entries took freed (a spare's slots
    // are all free); a larger one is dropped without being walked.
    const bool hadErased = m_ActivationQueueErased != 0;
    m_ActivationQueueErased = 0;
    if (empty)
    {
        const size_t spare = m_SpareActivationQueue.bucket_count();
        if (spare >= wanted && spare <= 2 * wanted)
        {
            m_ThreadedObjectActivationQueue.swap(m_SpareActivationQueue);
            if (m_SpareActivationQueue.bucket_count() > kKeptActivationQueueBuckets)
                m_SpareActivationQueue.clear();
            else if (hadErased)
                m_SpareActivationQueue.clear_no_resize();
            return;
        }
    }
    ThreadedObjectActivationMap sized;
    InitActivationQueue(sized);
    sized.resize(needed);
    sized.insert(m_ThreadedObjectActivationQueue.begin(), m_ThreadedObjectActivationQueue.end());
    m_ThreadedObjectActivationQueue.swap(sized);
    // sized now holds the old table.
    if (empty && sized.bucket_count() <= kKeptActivationQueueBuckets)
    {
        if (hadErased)
            sized.clear_no_resize();
        m_SpareActivationQueue.swap(sized);
    }
}

PersistentManager::ThreadedObjectActivationMap::iterator PersistentManager::FindQueuedInternal(int instanceID)
{
    // The IDs a load queues hash to neighbouring slots, so its entries fill
    // one long run of slots: looking for an ID that is not there walks the
    // run until an empty slot. Most such IDs lie outside the queued span.
    if (instanceID < m_QueuedLowest || instanceID > m_QueuedHighest)
        return m_ThreadedObjectActivationQueue.end();
    return m_ThreadedObjectActivationQueue.find(instanceID);
}

void PersistentManager::ClearActivationQueueInternal()
{
    m_QueuedLowest = INT_MAX;
    m_QueuedHighest = INT_MIN;
    if (m_ThreadedObjectActivationQueue.bucket_count() <= kKeptActivationQueueBuckets)
        m_ThreadedObjectActivationQueue.clear_no_resize();
    else
        m_ThreadedObjectActivationQueue.clear();
    m_ActivationQueueErased = 0;
}

PersistentManager::SequentialReadScope::SequentialReadScope(PersistentManager& manager, const core::string& path)
    : m_Manager(manager)
{
    if (path.empty())
        return;
    PersistentManagerMutex::AutoLock lock(manager.m_Mutex);
    Begin(manager.InsertPathNameInternal(path, true));
}

PersistentManager::SequentialReadScope::SequentialReadScope(PersistentManager& manager, int serializedFileIndex)
    : m_Manager(manager)
{
    PersistentManagerMutex::AutoLock lock(manager.m_Mutex);
    Begin(serializedFileIndex);
}

void PersistentManager::SequentialReadScope::Begin(int serializedFileIndex)
{
    if (serializedFileIndex < 0 || static_cast<size_t>(serializedFileIndex) >= m_Manager.m_Streams.size())
        return;
    m_Index = serializedFileIndex;
    SerializedFile* file = m_Manager.m_Streams[serializedFileIndex].stream;
    if (file == nullptr)
    {
        m_Manager.GetStreamNameSpaceInternal(serializedFileIndex, kSequentialCacheSize);
        return;
    }
    m_Previous = file->GetReadCacheSize();
    const size_t size = SequentialCacheSizeFor(file->GetReadEnd());
    if (m_Previous != 0 && size > m_Previous)
        file->SetReadCacheSize(size);
}

PersistentManager::SequentialReadScope::~SequentialReadScope()
{
    PersistentManagerMutex::AutoLock lock(m_Manager.m_Mutex);
    if (m_Index < 0 || static_cast<size_t>(m_Index) >= m_Manager.m_Streams.size())
        return;
    // The stream may have been closed (and opened again) meanwhile.
    SerializedFile* file = m_Manager.m_Streams[m_Index].stream;
    if (file != nullptr && m_Previous != 0 && file->GetReadCacheSize() != m_Previous)
        file->SetReadCacheSize(m_Previous);
}

PersistentManager::LoadingBatchScope::LoadingBatchScope(PersistentManager& manager, const int* instanceIDs, int count)
    : m_Manager(manager), m_PreviousIDs(kMemTempAlloc), m_PreviousLeaves(manager.m_LoadingBatchLeaves),
      m_PreviousActive(manager.m_LoadingBatchActive)
{
    m_PreviousIDs.swap(manager.m_LoadingBatch);
    manager.m_LoadingBatch.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; i++)
        if (instanceIDs[i] != 0)
            manager.m_LoadingBatch.push_back(instanceIDs[i]);
    // A load's IDs mostly come in ascending order already.
    if (!std::is_sorted(manager.m_LoadingBatch.begin(), manager.m_LoadingBatch.end()))
        std::sort(manager.m_LoadingBatch.begin(), manager.m_LoadingBatch.end());
    PersistentManagerMutex::AutoLock integration(manager.m_IntegrationMutex);
    manager.m_LoadingBatchLeaves = manager.m_QueueLeaves.load(std::memory_order_relaxed);
    manager.m_LoadingBatchActive = true;
}

PersistentManager::LoadingBatchScope::~LoadingBatchScope()
{
    m_Manager.m_LoadingBatch.swap(m_PreviousIDs);
    m_Manager.m_LoadingBatchLeaves = m_PreviousLeaves;
    m_Manager.m_LoadingBatchActive = m_PreviousActive;
}

bool PersistentManager::IsKnownNotResidentInternal(int instanceID) const
{
    if (!m_LoadingBatchActive || m_QueueLeaves.load(std::memory_order_relaxed) != m_LoadingBatchLeaves)
        return false;
    return m_Remapper->IsPreallocatedInstanceID(instanceID) ||
           std::binary_search(m_LoadingBatch.begin(), m_LoadingBatch.end(), instanceID);
}

void PersistentManager::EraseFromActivationQueueInternal(ThreadedObjectActivationMap::iterator entry)
{
    m_QueueLeaves.fetch_add(1, std::memory_order_acq_rel);
    if (!entry->second.loadStarted)
        m_PreallocatedEntryCount--;
    m_ThreadedObjectActivationQueue.erase(entry);
    m_ActivationQueueErased++;
    if (m_ThreadedObjectActivationQueue.empty())
        ClearActivationQueueInternal();
}

void PersistentManager::PostReadActivationQueue(int instanceID, const TypeTree* oldType, bool didTypeTreeChange)
{
    PersistentManagerMutex::AutoLock lock(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
    if (found == m_ThreadedObjectActivationQueue.end())
        return;
    found->second.object->AwakeFromLoadThreaded();
    found->second.oldType = oldType;
    found->second.oldTypeChanged = didTypeTreeChange;
    found->second.completedThreadAwake = true;
}

void PersistentManager::ReadEntryObject(int serializedFileIndex, SerializedFile& file, int64_t localIdentifier, bool persistent,
                                        Object& object, const TypeTree*& oldType, bool& changed)
{
    const int previous = m_ActiveNameSpace[kReadingNameSpace];
    m_ActiveNameSpace[kReadingNameSpace] = serializedFileIndex;
    oldType = nullptr;
    changed = false;
    file.ReadObject(localIdentifier, kCreateObjectFromNonMainThread, persistent, &oldType, &changed, object);
    m_ActiveNameSpace[kReadingNameSpace] = previous;
}

Object* PersistentManager::ReadIntoActivationEntry(int serializedFileIndex, SerializedFile& file, int64_t localIdentifier,
                                                   int instanceID, bool persistent)
{
    Object* object = CreateThreadActivationQueueEntry(file, localIdentifier, instanceID, true);
    if (object == nullptr)
        return nullptr;
    const TypeTree* oldType = nullptr;
    bool changed = false;
    ReadEntryObject(serializedFileIndex, file, localIdentifier, persistent, *object, oldType, changed);
    PostReadActivationQueue(instanceID, oldType, changed);
    return object;
}

void PersistentManager::ThreadedReadRun::BeginItems()
{
    if (m_Progress != nullptr && m_WaitingItems > 0)
        m_Progress->BeginProcessItem(m_WaitingItems);
    m_WaitingItems = 0;
}

void PersistentManager::ThreadedReadRun::Skip()
{
    m_WaitingItems++;
    if (m_Read == nullptr)
        BeginItems();
}

void PersistentManager::ThreadedReadRun::Complete()
{
    if (m_Read == nullptr)
        return;
    m_Manager.PostReadActivationQueue(m_ReadID, m_ReadType, m_ReadTypeChanged);
    ReportRead();
    BeginItems();
}

void PersistentManager::ThreadedReadRun::ReportRead()
{
    Object* read = m_Read;
    m_Read = nullptr;
    if (m_Progress != nullptr)
        m_Progress->DidReadObject(*read);
}

void PersistentManager::ThreadedReadRun::Read(int serializedFileIndex, SerializedFile& file, int64_t localIdentifier,
                                              int instanceID, bool persistent)
{
    Object* object;
    {
        // Both calls take the lock again, which only counts its depth.
        PersistentManagerMutex::AutoLock integration(m_Manager.m_IntegrationMutex);
        if (m_Read != nullptr)
            m_Manager.PostReadActivationQueue(m_ReadID, m_ReadType, m_ReadTypeChanged);
        object = m_Manager.CreateThreadActivationQueueEntry(file, localIdentifier, instanceID, true);
    }
    if (m_Read != nullptr)
        ReportRead();
    m_WaitingItems++;
    BeginItems();
    if (object == nullptr)
        return;
    m_Manager.ReadEntryObject(serializedFileIndex, file, localIdentifier, persistent, *object, m_ReadType, m_ReadTypeChanged);
    m_Read = object;
    m_ReadID = instanceID;
}

Object* PersistentManager::ReadObjectThreaded(int instanceID)
{
    PROFILER_AUTO(kReadObjectThreadedMarker, nullptr);
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    {
        PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
        ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
        if (found != m_ThreadedObjectActivationQueue.end() && found->second.loadStarted)
            return found->second.object;
    }
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return nullptr;
    SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(identifier.serializedFileIndex, identifier.localIdentifierInFile);
    if (file == nullptr)
        return nullptr;
    return ReadIntoActivationEntry(identifier.serializedFileIndex, *file, identifier.localIdentifierInFile, instanceID, true);
}

Object* PersistentManager::PreallocateObjectThreaded(int instanceID)
{
    // Callers are reads that hold the stream mutex. Taking it here again,
    // before the integration mutex, keeps the lock order for any other caller.
    AssertMsg(m_Mutex.IsHeldByCurrentThread(),
              "PreallocateObjectThreaded called without the persistent manager's stream lock held");
    // The null reference (every empty ImmediatePtr read) names nothing.
    if (instanceID == 0)
        return nullptr;
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    // The count is read with a read-modify-write, which sees the latest
    // count: when it is unchanged, no entry has begun to leave the queue
    // since the answer was taken (a leave counts first), as the locked look-up
    // below would find.
    const QueuedAnswer& answer = m_QueuedAnswers[static_cast<unsigned>(instanceID) % kQueuedAnswerSlots];
    if (answer.instanceID == instanceID && answer.object != nullptr &&
        answer.leaves == m_QueueLeaves.fetch_add(0, std::memory_order_acq_rel))
        return answer.object;
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
    if (found != m_ThreadedObjectActivationQueue.end())
    {
        RememberQueuedInternal(instanceID, found->second.object);
        return found->second.object;
    }
    // The ID table is asked unless the running load knows the object is not
    // resident: the main thread may have integrated an object of this load
    // out of the queue between two of the loading thread's reads.
    if (!IsKnownNotResidentInternal(instanceID))
    {
        LockObjectCreation();
        Object* resident = Object::IDToPointer(instanceID);
        UnlockObjectCreation();
        if (resident != nullptr)
            return resident;
    }
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return nullptr;
    SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(identifier.serializedFileIndex, identifier.localIdentifierInFile);
    if (file == nullptr)
        return nullptr;
    return CreateThreadActivationQueueEntry(*file, identifier.localIdentifierInFile, instanceID, false);
}

void PersistentManager::LoadRemainingPreallocatedObjectsInternal()
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    dynamic_array<int> pending(kMemTempAlloc);
    while (!IsAborting())
    {
        pending.resize_uninitialized(0);
        {
            PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
            // Counted as entries come and go, so that a load that referenced
            // nothing outside itself does not walk its whole queue here.
            if (m_PreallocatedEntryCount == 0)
                break;
            pending.reserve(m_PreallocatedEntryCount);
            for (ThreadedObjectActivationMap::iterator i = m_ThreadedObjectActivationQueue.begin();
                 i != m_ThreadedObjectActivationQueue.end(); ++i)
                if (!i->second.loadStarted)
                    pending.push_back(i->first);
        }
        if (pending.empty())
            break;
        size_t started = 0;
        for (int id : pending)
        {
            if (IsAborting())
                break;
            if (ReadObjectThreaded(id) != nullptr)
                started++;
        }
        // An entry whose object went missing from its file cannot be read:
        // stop instead of trying it for ever.
        if (started == 0)
            break;
    }
}

Object* PersistentManager::ReadObject(int instanceID, int awakeMode)
{
    (void)awakeMode;
    PROFILER_AUTO(kReadObjectMarker, nullptr);
    {
        m_IntegrationMutex.Lock();
        ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
        if (found != m_ThreadedObjectActivationQueue.end() && found->second.completedThreadAwake)
        {
            Object* object = found->second.object;
            EraseFromActivationQueueInternal(found);
            RegisterInstanceID(object);
            m_IntegrationMutex.Unlock();
            AwakeFromLoadQueue::PersistentManagerAwakeSingleObject(*object, kIntegrationMode);
            return object;
        }
        m_IntegrationMutex.Unlock();
    }
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    if (m_ActiveNameSpace[kReadingNameSpace] != kNoActiveNameSpace)
    {
        ErrorString("Recursive Serialization is not supported. You can't dereference a PPtr while loading. (Constructors of "
                    "C# classes may not load objects either. See stacktrace.)");
        return nullptr;
    }
    Object* object = ReadObjectThreaded(instanceID);
    if (object != nullptr)
        LoadAndIntegrateAllPreallocatedObjects();
    return object;
}

void PersistentManager::LoadAndIntegrateAllPreallocatedObjects()
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    while (!m_ThreadedObjectActivationQueue.empty())
    {
        LoadRemainingPreallocatedObjectsInternal();
        IntegrateAllThreadedObjects();
    }
}

void PersistentManager::CheckInstanceIDsLoaded(int* instanceIDs, int count)
{
    {
        // One probe per ID (none for an ID outside the queued span), rather
        // than a walk of the whole table and a sort of what it holds.
        PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
        if (!m_ThreadedObjectActivationQueue.empty())
            for (int i = 0; i < count; i++)
                if (FindQueuedInternal(instanceIDs[i]) != m_ThreadedObjectActivationQueue.end())
                    instanceIDs[i] = 0;
    }
    LockObjectCreation();
    Object::CheckInstanceIDsLoaded(instanceIDs, count);
    UnlockObjectCreation();
}

void PersistentManager::LoadObjectsThreaded(const int* instanceIDs, int count, LoadProgress* progress)
{
    if (count <= 0)
        return;
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    dynamic_array<int> ids(kMemTempAlloc);
    ids.assign(instanceIDs, instanceIDs + count);
    CheckInstanceIDsLoaded(ids.data(), count);
    ReserveActivationQueueInternal(static_cast<size_t>(count));
    LoadingBatchScope batch(*this, ids.data(), count);
    {
        ThreadedReadRun run(*this, progress);
        for (int i = 0; i < count && !IsAborting(); i++)
        {
            if (ids[i] == 0)
            {
                run.Skip();
                continue;
            }
            PROFILER_AUTO(kLoadObjectsThreadedMarker, nullptr);
            SerializedObjectIdentifier identifier;
            if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(ids[i], identifier))
            {
                run.Skip();
                continue;
            }
            // A file still to be opened is opened after what was read is completed.
            if (identifier.serializedFileIndex < 0 || static_cast<size_t>(identifier.serializedFileIndex) >= m_Streams.size() ||
                m_Streams[identifier.serializedFileIndex].stream == nullptr)
                run.Complete();
            SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(identifier.serializedFileIndex,
                                                                              identifier.localIdentifierInFile);
            if (file == nullptr)
            {
                run.Skip();
                continue;
            }
            run.Read(identifier.serializedFileIndex, *file, identifier.localIdentifierInFile, ids[i], true);
        }
    }
    LoadRemainingPreallocatedObjectsInternal();
}

bool PersistentManager::LoadFileCompletelyThreaded(const core::string& path, const int64_t* localIdentifiers, int* instanceIDs,
                                                   int count, bool asScene, LoadProgress* progress)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int index = InsertPathNameInternal(path, true);
    if (index < 0)
        return true;
    SequentialReadScope sequential(*this, index);
    if (GetStreamNameSpaceInternal(index).stream == nullptr)
        return true;

    dynamic_array<int64_t> allIdentifiers(kMemTempAlloc);
    dynamic_array<int> allInstanceIDs(kMemTempAlloc);
    if (count == -1)
    {
        GetAllFileIDsInternal(index, allIdentifiers);
        count = static_cast<int>(allIdentifiers.size());
        if (progress != nullptr)
            progress->totalItems += static_cast<float>(count);
        allInstanceIDs.resize_initialized(allIdentifiers.size(), 0);
        localIdentifiers = allIdentifiers.data();
        instanceIDs = allInstanceIDs.data();
    }

    // Scene objects get IDs computed from one preallocated range. Only local
    // identifiers whose IDs stay below the 32-bit limit take part; any other
    // (zero, negative, or too large) gets an ordinary remapper ID, so that
    // nothing overflows or collides.
    dynamic_array<int> sceneRemapperIDs(kMemTempAlloc);
    if (asScene)
    {
        const int first = m_Remapper->GetHighestInstanceID() + 2;
        const int64_t limit = (static_cast<int64_t>(INT32_MAX) - first) / 2;
        int64_t largest = 0;
        for (int i = 0; i < count; i++)
            if (localIdentifiers[i] > largest && localIdentifiers[i] <= limit)
                largest = localIdentifiers[i];
        const int last = first + 2 * static_cast<int>(largest);
        m_Remapper->SetHighestInstanceID(last);
        m_Remapper->SetPreallocatedRange(first, last, index);
        for (int i = 0; i < count; i++)
        {
            instanceIDs[i] = m_Remapper->GetOrGenerateMemoryID(SerializedObjectIdentifier(index, localIdentifiers[i]));
            if (!m_Remapper->IsInPreallocatedRange(index, localIdentifiers[i]))
                sceneRemapperIDs.push_back(instanceIDs[i]);
        }
    }
    else
    {
        m_Remapper->Reserve(index, localIdentifiers, static_cast<size_t>(std::max(count, 0)));
        for (int i = 0; i < count; i++)
            instanceIDs[i] = m_Remapper->GetOrGenerateMemoryID(SerializedObjectIdentifier(index, localIdentifiers[i]));
        CheckInstanceIDsLoaded(instanceIDs, count);
    }

    SerializedFile* file = m_Streams[index].stream;
    ReserveActivationQueueInternal(static_cast<size_t>(std::max(count, 0)));
    // A scene's other IDs (remapper IDs outside its range) were not checked
    // against the ID table; its range's IDs need no list.
    LoadingBatchScope batch(*this, asScene ? nullptr : instanceIDs, asScene ? 0 : count);
    {
        ThreadedReadRun run(*this, progress);
        for (int i = 0; i < count && !IsAborting(); i++)
        {
            if (instanceIDs[i] == 0 || !file->IsAvailable(localIdentifiers[i]) || IsDestroyed(m_Streams[index], localIdentifiers[i]))
                run.Skip();
            else
                run.Read(index, *file, localIdentifiers[i], instanceIDs[i], !asScene);
        }
    }
    LoadRemainingPreallocatedObjectsInternal();
    if (asScene)
    {
        // The scene's objects keep their IDs but no longer map to the file.
        m_Remapper->SetPreallocatedRange(0, 0, -1);
        for (int id : sceneRemapperIDs)
            m_Remapper->Remove(id);
    }
    return false;
}

bool PersistentManager::LoadFileCompletely(const core::string& path)
{
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    LoadProgress progress;
    const bool failed = LoadFileCompletelyThreaded(path, nullptr, nullptr, -1, false, &progress);
    IntegrateAllThreadedObjects();
    return failed;
}

void PersistentManager::CollectActivationQueueObjectsInternal(dynamic_array<Object*>& out)
{
    // The table's order is its hash order; the queue awakens by instance ID.
    // Put in order here once, so that every queue comes out in that order
    // and the awakening need not sort its items again. One load's IDs are
    // mostly one dense run (the remapper hands them out two apart, a scene's
    // range is computed so), so the objects are placed straight into their
    // slots of that run; only IDs spread far apart are sorted.
    // The span kept as entries come holds every queued ID (it may be wider,
    // after erases: a slot of it is then left empty).
    const size_t count = m_ThreadedObjectActivationQueue.size();
    if (count == 0)
        return;
    const int lowest = m_QueuedLowest;
    const int highest = m_QueuedHighest;
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(highest) - lowest) + 1;
    out.reserve(out.size() + count);
    if (span <= static_cast<uint64_t>(kDirectOrderSpanPerEntry) * count)
    {
        dynamic_array<Object*> slots(kMemTempAlloc);
        slots.resize_initialized(static_cast<size_t>(span), nullptr);
        for (ThreadedObjectActivationMap::iterator i = m_ThreadedObjectActivationQueue.begin(); i != m_ThreadedObjectActivationQueue.end(); ++i)
            slots[static_cast<size_t>(static_cast<int64_t>(i->first) - lowest)] = i->second.object;
        for (Object* object : slots)
            if (object != nullptr)
                out.push_back(object);
        return;
    }
    dynamic_array<std::pair<int, Object*> > entries(kMemTempAlloc);
    entries.reserve(count);
    for (ThreadedObjectActivationMap::iterator i = m_ThreadedObjectActivationQueue.begin(); i != m_ThreadedObjectActivationQueue.end(); ++i)
        if (i->second.object != nullptr)
            entries.push_back(std::make_pair(i->first, i->second.object));
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, Object*>& a, const std::pair<int, Object*>& b) { return a.first < b.first; });
    for (const std::pair<int, Object*>& entry : entries)
        out.push_back(entry.second);
}

void PersistentManager::ExtractAwakeFromLoadQueue(AwakeFromLoadQueue& queue)
{
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectActivationQueueObjectsInternal(objects);
    queue.Add(objects.data(), objects.size());
    m_QueueLeaves.fetch_add(m_ThreadedObjectActivationQueue.size(), std::memory_order_acq_rel);
    ClearActivationQueueInternal();
    m_PreallocatedEntryCount = 0;
}

void PersistentManager::ExtractAwakeFromLoadQueue(const int* instanceIDs, int count, AwakeFromLoadQueue& queue)
{
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    dynamic_array<Object*> objects(kMemTempAlloc);
    objects.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; i++)
    {
        ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceIDs[i]);
        if (found == m_ThreadedObjectActivationQueue.end())
            continue;
        if (found->second.object != nullptr)
            objects.push_back(found->second.object);
        EraseFromActivationQueueInternal(found);
    }
    queue.Add(objects.data(), objects.size());
}

void PersistentManager::IntegrateAllThreadedObjects()
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    {
        // Out of the queue and into the ID table in one step (see TryIntegrateObject).
        PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
        ExtractAwakeFromLoadQueue(queue);
        queue.RegisterObjectInstanceIDs();
    }
    queue.PersistentManagerAwakeFromLoad();
}

void PersistentManager::ExtractTimeSliceAwakeFromLoadQueue(dynamic_array<int>& timeSliceQueue)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    {
        PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
        dynamic_array<Object*> objects(kMemTempAlloc);
        CollectActivationQueueObjectsInternal(objects);
        queue.Add(objects.data(), objects.size());
    }
    for (int q = 0; q < AwakeFromLoadQueue::kMaxQueues; q++)
        for (const AwakeFromLoadQueue::Item& item : queue.GetQueue(q))
            timeSliceQueue.push_back(item.objectPPtr.GetInstanceID());
}

PersistentManager::IntegrateResult PersistentManager::TryIntegrateObject(int instanceID)
{
    if (!m_IntegrationMutex.TryLock())
        return kIntegrateBusy;
    AwakeFromLoadQueue queue(kMemTempAlloc);
    ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
    if (found == m_ThreadedObjectActivationQueue.end())
    {
        m_IntegrationMutex.Unlock();
        return kIntegrateNotQueued;
    }
    if (!found->second.completedThreadAwake)
    {
        // Still being read (a preallocated reference): its load completes it.
        m_IntegrationMutex.Unlock();
        return kIntegrateBusy;
    }
    if (found->second.object != nullptr)
        queue.Add(*found->second.object, found->second.oldType, found->second.oldTypeChanged, kIntegrationMode);
    EraseFromActivationQueueInternal(found);
    // Registered before the lock is let go, so that a reference read on the
    // loading thread meanwhile finds the object in one of the two places;
    // awakened outside it.
    queue.RegisterObjectInstanceIDs();
    m_IntegrationMutex.Unlock();
    queue.PersistentManagerAwakeFromLoad();
    return kIntegrateDone;
}

Object* PersistentManager::GetFromActivationQueue(int instanceID)
{
    PROFILER_AUTO(kFindInActivationQueueMarker, nullptr);
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
    return found != m_ThreadedObjectActivationQueue.end() ? found->second.object : nullptr;
}

Object* PersistentManager::GetPartiallyLoadedObject(int instanceID)
{
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = FindQueuedInternal(instanceID);
    return found != m_ThreadedObjectActivationQueue.end() && found->second.completedThreadAwake ? found->second.object : nullptr;
}

bool PersistentManager::HasThreadedObjectsToIntegrate()
{
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    return !m_ThreadedObjectActivationQueue.empty();
}

size_t PersistentManager::GetActivationQueueBucketCount()
{
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    return m_ThreadedObjectActivationQueue.bucket_count();
}

bool PersistentManager::HasPreallocatedObjects()
{
    PersistentManagerMutex::AutoLock integration(m_IntegrationMutex);
    return m_PreallocatedEntryCount != 0;
}

bool PersistentManager::ReloadFromDisk(Object* object)
{
    PROFILER_AUTO(kReadObjectMarker, object);
    PersistentManagerMutex::AutoLock lock(m_Mutex);
    const int instanceID = object->GetInstanceID();
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
    {
        DebugStringToFile("Trying to reload asset from disk that is not stored on disk", 0, __FILE__, __LINE__, kError, instanceID);
        return false;
    }
    SerializedFile* file = GetSerializedFileInternalIfObjectAvailable(identifier.serializedFileIndex, identifier.localIdentifierInFile);
    if (file == nullptr)
    {
        DebugStringToFile("Trying to reload asset but can't find object on disk", 0, __FILE__, __LINE__, kError, instanceID);
        return false;
    }
    const int previous = m_ActiveNameSpace[kReadingNameSpace];
    m_ActiveNameSpace[kReadingNameSpace] = identifier.serializedFileIndex;
    file->ReadObject(identifier.localIdentifierInFile, kCreateObjectFromNonMainThread, true, nullptr, nullptr, *object);
    object->AwakeFromLoadThreaded();
    m_ActiveNameSpace[kReadingNameSpace] = previous;
    AwakeFromLoadQueue::PersistentManagerAwakeSingleObject(*object, kIntegrationMode);
    LoadAndIntegrateAllPreallocatedObjects();
    return true;
}
