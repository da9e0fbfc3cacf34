#include "Runtime/BaseClasses/BaseObject.h"
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <unordered_set>
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/MemoryProfilerStats.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ProcessWideFence.h"
#include "Runtime/Threads/ReadWriteLock.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/LogAssert.h"
#include <sched.h>

Mutex gCreateObjectMutex;

InstanceIdToObjectPtrHashMap* Object::ms_IDToPointer = nullptr;
std::atomic<uint64_t> Object::ms_IDTableRemovals{0};
std::atomic<bool> IDTableGuard::s_MainThreadLooksUp{false};
std::atomic<int> IDTableGuard::s_OtherThreadWriters{0};
ReadWriteLock* Object::ms_IDTableLock = nullptr;
Object::ObjectDestroyCallbackFunction* Object::ms_DestroyedCallback = nullptr;

namespace
{
    const ProfilerInformation gCreateObjectMutexMarker("Object.CreateObject mutex lock", 10);

    // Starts at -10 and steps by -2 before each use: the first ID is -12.
    int s_LowestInstanceID = -10;
    std::atomic<bool> s_DisableImmediateDestruction{false};

    // The table's reader/writer lock exists for the whole process: lookups may
    // come before the table or after it is gone.
    ReadWriteLock& IDTableLock()
    {
        static ReadWriteLock lock;
        return lock;
    }

    // The main thread's lookups are the hot path: instead of the reader lock
    // they announce themselves in one flag, and a change made by another
    // thread waits until the flag is down. Either the main thread sees the
    // writer (and takes the reader lock) or the writer sees the main thread
    // (and waits). That needs a full fence between raising the flag and
    // reading the writer count on both sides. Where the system has process-wide
    // memory barriers, the writer (rare: a loading thread's registration)
    // issues one for both, and the main thread's side (inline in BaseObject.h)
    // costs only plain stores and loads; elsewhere both sides use sequentially
    // consistent operations.
    // Held around every change of the table.
    class IDTableWriteScope
    {
    public:
        IDTableWriteScope() : m_OtherThread(!Thread::CurrentThreadIsMainThread())
        {
            if (m_OtherThread)
            {
                IDTableGuard::s_OtherThreadWriters.fetch_add(1);
                if (IDTableGuard::s_LookupWithoutFence)
                    ProcessWideFence();
                while (IDTableGuard::s_MainThreadLooksUp.load(IDTableGuard::s_LookupWithoutFence ? std::memory_order_acquire : std::memory_order_seq_cst))
                    sched_yield();
            }
            IDTableLock().WriteLock();
        }
        ~IDTableWriteScope()
        {
            IDTableLock().WriteUnlock();
            if (m_OtherThread)
                IDTableGuard::s_OtherThreadWriters.fetch_sub(1);
        }
        IDTableWriteScope(const IDTableWriteScope&) = delete;
        IDTableWriteScope& operator=(const IDTableWriteScope&) = delete;
    private:
        bool m_OtherThread;
    };
}

// Set during static initialisation, while only the main thread runs.
const bool IDTableGuard::s_LookupWithoutFence = ProcessWideFenceAvailable();

// --- Object header ---

Object::Object(const MemLabelId& label, ObjectCreationMode)
    : m_InstanceID(0),
      m_MemLabelIdentifier(static_cast<uint32_t>(label.identifier) & 0xFFF),
      m_IsRootOwner(0), m_IsInIDTable(0), m_HideFlags(0), m_IsPersistent(0), m_CachedClassID(0),
      m_EventIndex(nullptr), m_MonoReference(0), m_CachedScriptingObject(nullptr), m_SpareInteger(-1)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    m_IsRootOwner = allocator != nullptr && allocator->Contains(this) && allocator->GetProfilerHeader(this) != nullptr ? 1 : 0;
}

Object::~Object()
{
}

size_t Object::GetOffsetOfInstanceIdMember()
{
    // Object is not standard-layout (it has virtual functions); the member
    // position is still fixed, and g++ computes it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Object, m_InstanceID);
#pragma GCC diagnostic pop
}

MemLabelId Object::GetMemoryLabel() const
{
    MemLabelIdentifier identifier = static_cast<MemLabelIdentifier>(m_MemLabelIdentifier);
    if (m_IsRootOwner)
        return MemLabelId(identifier, get_root_reference(this, MemLabelId(identifier)));
    return MemLabelId(identifier);
}

BaseAllocator* Object::GetRootAllocator() const
{
    return m_IsRootOwner ? GetMemoryManager().GetAllocator(MemLabelId(static_cast<MemLabelIdentifier>(m_MemLabelIdentifier))) : nullptr;
}

void Object::SetIsPersistent(bool persistent)
{
    // An object still being loaded is counted once it enters the table, with
    // the flag it has then.
    if (m_IsInIDTable)
        profiler_change_persistancy(m_InstanceID, m_IsPersistent != 0, persistent);
    m_IsPersistent = persistent ? 1 : 0;
}

void Object::CalculateCachedClassID(Object* object)
{
    object->m_CachedClassID = static_cast<uint32_t>(object->GetClassIDVirtualInternal()) & kMaxCachedClassID;
}

const char* Object::GetClassName() const
{
    return ClassIDToString(GetClassID());
}

size_t Object::GetRuntimeMemorySize() const
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    return profiler != nullptr ? profiler->GetRelatedMemorySize(this) : 0;
}

// --- Script wrapper ---

void Object::SetCachedScriptingObject(ScriptingObjectPtr wrapper)
{
    if (wrapper != nullptr)
    {
        m_MonoReference = scripting_gchandle_new(wrapper);
        m_CachedScriptingObject = wrapper;
        return;
    }
    if (m_CachedScriptingObject != nullptr)
    {
        Scripting::SetCachedPtrOnScriptingWrapper(m_CachedScriptingObject, nullptr);
        scripting_gchandle_free(m_MonoReference);
        m_MonoReference = 0;
        m_CachedScriptingObject = nullptr;
    }
}

void Object::SetupWeakHandle()
{
    if (m_MonoReference == 0)
        return;
    ScriptingGCHandle weak = scripting_gchandle_weak_new(scripting_gchandle_get_target(m_MonoReference));
    SetCachedScriptingObject(nullptr);
    m_MonoReference = weak;
}

bool Object::RevertWeakHandle()
{
    if (m_MonoReference == 0)
        return false;
    ScriptingObjectPtr target = scripting_gchandle_get_target(m_MonoReference);
    scripting_gchandle_free(m_MonoReference);
    m_MonoReference = 0;
    if (target == nullptr)
        return false;
    SetCachedScriptingObject(target);
    return true;
}

// --- Events ---

void Object::AddEvent(EventCallback* callback, void* userData)
{
    m_EventIndex = GetEventManager().AddEvent(callback, userData, m_EventIndex);
}

void Object::RemoveEvent(EventCallback* callback, void* userData)
{
    m_EventIndex = GetEventManager().RemoveEvent(m_EventIndex, callback, userData);
}

bool Object::HasEvent(EventCallback* callback, const void* userData) const
{
    return EventManager::HasEvent(m_EventIndex, callback, userData);
}

void Object::InvokeEvent(int eventCode)
{
    EventManager::InvokeEvent(m_EventIndex, this, eventCode);
}

// --- ID table ---

void Object::StaticInitialize()
{
    if (ms_IDToPointer != nullptr)
        return;
    InstanceIdToObjectPtrHashMap* table = KORVI_NEW(InstanceIdToObjectPtrHashMap, kMemBaseObject)();
    table->set_empty_key(kIDTableEmptyKey);
    table->set_deleted_key(kIDTableDeletedKey);
    table->set_resizing_parameters(0.2f, 0.5f);
    // Sized up front so that loading a scene does not rehash.
    table->resize(kIDTableInitialBuckets / 2 - 1);
    ms_IDTableLock = &IDTableLock();
    IDTableWriteScope lock;
    ms_IDToPointer = table;
}

void Object::StaticDestroy()
{
    InstanceIdToObjectPtrHashMap* table;
    {
        IDTableWriteScope lock;
        table = ms_IDToPointer;
        ms_IDToPointer = nullptr;
        ms_IDTableRemovals.fetch_add(1, std::memory_order_release);
    }
    KORVI_DELETE(table, kMemBaseObject);
    IsDerivedFromImpl::Clear();
}

static inline InstanceIDTableEntry FindInIDTable(const InstanceIdToObjectPtrHashMap* table, int instanceID)
{
    if (table == nullptr)
        return {nullptr, 0};
    InstanceIdToObjectPtrHashMap::const_iterator found = table->find(instanceID);
    return found != table->end() ? InstanceIDTableEntry{found->second, found->first.classID} : InstanceIDTableEntry{nullptr, 0};
}

InstanceIDTableEntry Object::IDToEntryGuarded(int instanceID)
{
    if (!IDTableGuard::s_LookupWithoutFence && Thread::CurrentThreadIsMainThread())
    {
        IDTableGuard::s_MainThreadLooksUp.store(true);
        if (IDTableGuard::s_OtherThreadWriters.load() == 0)
        {
            InstanceIDTableEntry object = FindInIDTable(ms_IDToPointer, instanceID);
            IDTableGuard::s_MainThreadLooksUp.store(false, std::memory_order_release);
            return object;
        }
        IDTableGuard::s_MainThreadLooksUp.store(false, std::memory_order_release);
    }
    AutoReadLockHelper lock(IDTableLock());
    return FindInIDTable(ms_IDToPointer, instanceID);
}

void Object::InsertObjectInMap(Object* object)
{
    InsertObjectsInMap(&object, 1);
}

size_t Object::InsertObjectsInMap(Object* const* objects, size_t count, uint64_t* removals)
{
    if (removals != nullptr)
        *removals = GetIDTableRemovalCount();
    if (count == 0)
        return 0;
    size_t persistent = 0;
    size_t dynamic = 0;
    {
        IDTableWriteScope lock;
        if (removals != nullptr)
            *removals = GetIDTableRemovalCount();
        if (ms_IDToPointer == nullptr)
            return 0;
        // One growth to the batch's size instead of a doubling every few
        // thousand objects; the table's own rule for shrinking after erases
        // still applies first, as on any insert.
        ms_IDToPointer->resize(ms_IDToPointer->size() + count);
        // The profiler counts the entered objects in chunks, each under one
        // taking of its lock, still inside the table's lock so that no
        // thread can delete (and uncount) an object before it is counted.
        enum { kCountChunk = 128 };
        Object* entered[kCountChunk];
        size_t pending = 0;
        for (size_t i = 0; i < count; i++)
            if (ms_IDToPointer->insert(InstanceIdToObjectPair(InstanceIDTableKey(objects[i]->GetInstanceID(), objects[i]->GetClassID()), objects[i])).second)
            {
                objects[i]->m_IsInIDTable = 1;
                (objects[i]->IsPersistent() ? persistent : dynamic)++;
                entered[pending++] = objects[i];
                if (pending == kCountChunk)
                {
                    profiler_register_objects(entered, pending);
                    pending = 0;
                }
            }
        profiler_register_objects(entered, pending);
    }
    return persistent + dynamic;
}

void Object::EraseObjectFromMap(const Object* object)
{
    IDTableWriteScope lock;
    if (ms_IDToPointer == nullptr)
        return;
    // An object that lost a duplicate-ID registration must not take the
    // winner's entry with it.
    InstanceIdToObjectPtrHashMap::iterator found = ms_IDToPointer->find(object->GetInstanceID());
    // The object's in-table bit is left as it is: the object is being
    // destroyed, its profiler count is already given back, and other
    // threads may still read the flag word it shares (a streamed sound's
    // thread reads the class ID until the sound is stopped).
    if (found != ms_IDToPointer->end() && found->second == object)
    {
        ms_IDToPointer->erase(found);
        ms_IDTableRemovals.fetch_add(1, std::memory_order_release);
    }
}

size_t Object::GetLoadedObjectCount()
{
    AutoReadLockHelper lock(IDTableLock());
    return ms_IDToPointer != nullptr ? ms_IDToPointer->size() : 0;
}

size_t Object::GetIDTableBucketCount()
{
    AutoReadLockHelper lock(IDTableLock());
    return ms_IDToPointer != nullptr ? ms_IDToPointer->bucket_count() : 0;
}

void Object::CheckInstanceIDsLoaded(int* instanceIDs, int count)
{
    AutoReadLockHelper lock(IDTableLock());
    if (ms_IDToPointer == nullptr)
        return;
    for (int i = 0; i < count; i++)
        if (ms_IDToPointer->find(instanceIDs[i]) != ms_IDToPointer->end())
            instanceIDs[i] = 0;
}

int Object::AllocateNextLowestInstanceID()
{
    s_LowestInstanceID -= 2;
    return s_LowestInstanceID;
}

namespace
{
    // How deep the calling thread holds the creation lock; raising a managed
    // exception while it is held would leave it held for ever.
    thread_local int t_ObjectCreationLockDepth = 0;
}

bool IsObjectCreationLockedByCurrentThread()
{
    return t_ObjectCreationLockDepth > 0;
}

void LockObjectCreation()
{
    t_ObjectCreationLockDepth++;
    if (gCreateObjectMutex.TryLock())
        return;
    profiler_begin_object(&gCreateObjectMutexMarker, nullptr);
    gCreateObjectMutex.Lock();
    profiler_end();
}

void UnlockObjectCreation()
{
    t_ObjectCreationLockDepth--;
    gCreateObjectMutex.Unlock();
}

void AllocateAndAssignInstanceIDNoLock(Object* object)
{
    object->SetInstanceID(Object::AllocateNextLowestInstanceID());
    Object::CalculateCachedClassID(object);
    Object::InsertObjectInMap(object);
}

void AllocateAndAssignInstanceID(Object* object)
{
    LockObjectCreation();
    AllocateAndAssignInstanceIDNoLock(object);
    UnlockObjectCreation();
}

void RegisterInstanceIDNoLock(Object* object)
{
    RegisterInstanceIDsNoLock(&object, 1);
}

size_t RegisterInstanceIDsNoLock(Object* const* objects, size_t count, uint64_t* removals)
{
    for (size_t i = 0; i < count; i++)
        Object::CalculateCachedClassID(objects[i]);
    return Object::InsertObjectsInMap(objects, count, removals);
}

void RegisterInstanceID(Object* object)
{
    LockObjectCreation();
    RegisterInstanceIDNoLock(object);
    UnlockObjectCreation();
}

// --- Production ---

Object* Object::Produce(ClassIDType classID, int instanceID, const MemLabelId& label, ObjectCreationMode mode)
{
    const RTTI* rtti = ClassIDToRTTI(classID);
    if (rtti == nullptr || rtti->factory == nullptr)
        return nullptr;
    Object* object = rtti->factory(label, mode);
    if (object == nullptr)
        return nullptr;

    if (instanceID != 0)
    {
        object->SetInstanceID(instanceID);
        CalculateCachedClassID(object);
        if (mode == kCreateObjectDefault)
            RegisterInstanceID(object);
        else if (mode == kCreateObjectDefaultNoLock)
            RegisterInstanceIDNoLock(object);
    }
    else if (mode == kCreateObjectDefaultNoLock)
        AllocateAndAssignInstanceIDNoLock(object);
    else
        AllocateAndAssignInstanceID(object);
    return object;
}

// --- Lookups through the persistent manager ---

bool IsObjectAvailable(int instanceID)
{
    if (Object::IDToPointer(instanceID) != nullptr)
        return true;
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr && manager->IsObjectAvailable(instanceID);
}

Object* ReadObjectFromPersistentManager(int instanceID)
{
    // A run-time object that is gone stays gone.
    if (instanceID <= 0)
        return nullptr;
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr ? manager->ReadObject(instanceID, -1) : nullptr;
}

Object* InstanceIDToObject(int instanceID)
{
    if (instanceID == 0)
        return nullptr;
    if (Object* object = Object::IDToPointer(instanceID))
        return object;
    return ReadObjectFromPersistentManager(instanceID);
}

Object* CheckedObjectOfClass(Object* object, ClassIDType classID, ClassIDType expectedClassID)
{
    if (Object::IsDerivedFromClassID(classID, expectedClassID))
        return object;
    ReportPPtrClassMismatch(*object, expectedClassID);
    return nullptr;
}

void ReportPPtrClassMismatch(const Object& object, ClassIDType expectedClassID)
{
    // Once per object: a damaged reference is followed every frame by some
    // callers, and one line says all there is to say.
    static Mutex s_Lock;
    static std::unordered_set<int> s_Reported;
    {
        Mutex::AutoLock lock(s_Lock);
        if (!s_Reported.insert(object.GetInstanceID()).second)
            return;
    }
    const char* expected = Object::ClassIDToString(expectedClassID);
    KORVI_LOG_FORMATTED(kError, object.GetInstanceID(),
                        "A reference to a %s names '%s', an object of class %s (instance ID %d): it reads as missing",
                        expected != nullptr ? expected : "?", object.GetName(), object.GetClassName(), object.GetInstanceID());
}

Object* InstanceIDToObjectPartiallyLoadedThreadSafe(int instanceID, bool threaded)
{
    if (!threaded)
        return InstanceIDToObject(instanceID);
    LockObjectCreation();
    Object* object = Object::IDToPointer(instanceID);
    UnlockObjectCreation();
    if (object != nullptr)
        return object;
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr ? manager->GetPartiallyLoadedObject(instanceID) : nullptr;
}

Object* PreallocateObjectFromPersistentManager(int instanceID, bool threaded)
{
    if (!threaded)
        return InstanceIDToObject(instanceID);
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr ? manager->PreallocateObjectThreaded(instanceID) : nullptr;
}

void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier)
{
    identifier = LocalSerializedObjectIdentifier();
    if (PersistentManager* manager = GetPersistentManagerPtr())
        manager->InstanceIDToLocalSerializedObjectIdentifier(instanceID, identifier);
}

int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier)
{
    PersistentManager* manager = GetPersistentManagerPtr();
    return manager != nullptr ? manager->LocalSerializedObjectIdentifierToInstanceID(identifier) : 0;
}

// --- Queries over all live objects ---

template<class Container, class Select>
void CollectObjectsOfTypes(Container& out, const ClassIDType* classIDs, int classCount, bool sorted, Select select)
{
    size_t first = out.size();
    {
        AutoReadLockHelper lock(IDTableLock());
        if (Object::ms_IDToPointer == nullptr)
            return;
        for (InstanceIdToObjectPtrHashMap::const_iterator i = Object::ms_IDToPointer->begin(); i != Object::ms_IDToPointer->end(); ++i)
        {
            Object* object = i->second;
            if (object == nullptr)
                continue;
            for (int c = 0; c < classCount; c++)
            {
                if (Object::IsDerivedFromClassID(object->GetClassID(), classIDs[c]))
                {
                    out.push_back(select(object));
                    break;
                }
            }
        }
    }
    if (sorted)
        std::sort(out.begin() + first, out.end(), [&](const typename Container::value_type& a, const typename Container::value_type& b)
                  { return select.Key(a) < select.Key(b); });
}

namespace
{
    struct SelectObject
    {
        Object* operator()(Object* object) const { return object; }
        int Key(Object* object) const { return object->GetInstanceID(); }
    };
    struct SelectInstanceID
    {
        int operator()(Object* object) const { return object->GetInstanceID(); }
        int Key(int instanceID) const { return instanceID; }
    };

    enum { kMaxQueryClasses = 64 };

    int GatherClassIDs(ClassIDType first, va_list args, ClassIDType* out)
    {
        int count = 0;
        for (ClassIDType id = first; id != -1 && count < kMaxQueryClasses; id = va_arg(args, ClassIDType))
            out[count++] = id;
        return count;
    }
}

void Object::FindObjectsOfType(ClassIDType classID, dynamic_array<Object*>& out, bool sorted)
{
    CollectObjectsOfTypes(out, &classID, 1, sorted, SelectObject());
}

void Object::FindInstanceIDsOfType(ClassIDType classID, dynamic_array<int>& out, bool sorted)
{
    CollectObjectsOfTypes(out, &classID, 1, sorted, SelectInstanceID());
}

void Object::FindObjectsOfTypes(dynamic_array<Object*>& out, ClassIDType classID, ...)
{
    ClassIDType ids[kMaxQueryClasses];
    va_list args;
    va_start(args, classID);
    int count = GatherClassIDs(classID, args, ids);
    va_end(args);
    CollectObjectsOfTypes(out, ids, count, false, SelectObject());
}

void Object::FindInstanceIDsOfTypes(dynamic_array<int>& out, ClassIDType classID, ...)
{
    ClassIDType ids[kMaxQueryClasses];
    va_list args;
    va_start(args, classID);
    int count = GatherClassIDs(classID, args, ids);
    va_end(args);
    CollectObjectsOfTypes(out, ids, count, false, SelectInstanceID());
}

bool Object::FindAnyObjectOfType(ClassIDType classID)
{
    AutoReadLockHelper lock(IDTableLock());
    if (ms_IDToPointer == nullptr)
        return false;
    for (InstanceIdToObjectPtrHashMap::const_iterator i = ms_IDToPointer->begin(); i != ms_IDToPointer->end(); ++i)
        if (i->second != nullptr && IsDerivedFromClassID(i->second->GetClassID(), classID))
            return true;
    return false;
}

// --- Destruction ---

void Object::RegisterDestroyedCallback(ObjectDestroyCallbackFunction* callback)
{
    ms_DestroyedCallback = callback;
}

void delete_object_internal(Object* object)
{
    if (object == nullptr)
        return;
    delete_object_internal_step1(object);
    delete_object_internal_step2(object);
}

void delete_object_internal_step1(Object* object)
{
    if (object == nullptr)
        return;

    // An object that never entered the table (read but not integrated, or
    // the loser of a duplicate ID) was never counted.
    if (object->m_IsInIDTable)
        profiler_unregister_object(object);
    if (object->m_EventIndex != nullptr)
    {
        object->InvokeEvent(kWillDestroyEvent);
        GetEventManager().RemoveEvent(object->m_EventIndex);
        object->m_EventIndex = nullptr;
    }
    int instanceID = object->GetInstanceID();
    Object::EraseObjectFromMap(object);
    if (Object::ms_DestroyedCallback != nullptr)
        Object::ms_DestroyedCallback(instanceID);
    object->MainThreadCleanup();
    object->m_InstanceID = 0;
    if (object->m_CachedScriptingObject != nullptr)
        object->SetCachedScriptingObject(nullptr);
}

void delete_object_internal_step2(Object* object)
{
    if (object == nullptr)
        return;
    MemLabelIdentifier identifier = static_cast<MemLabelIdentifier>(object->m_MemLabelIdentifier);
    object->~Object();
    free_alloc_internal(object, MemLabelId(identifier));
}

void UnloadObject(Object* object)
{
    if (object == nullptr)
        return;
    LockObjectCreation();
    delete_object_internal(object);
    UnlockObjectCreation();
}

void DestroySingleObject(Object* object)
{
    if (object == nullptr)
        return;
    if (object->IsPersistent())
    {
        if (PersistentManager* manager = GetPersistentManagerPtr())
            manager->MakeObjectUnpersistent(object->GetInstanceID(), true);
    }
    UnloadObject(object);
}

void DestroyWithoutLoadingButDontDestroyFromFile(int instanceID)
{
    if (PersistentManager* manager = GetPersistentManagerPtr())
        manager->MakeObjectUnpersistent(instanceID, false);
    UnloadObject(Object::IDToPointer(instanceID));
}

void SetDisableImmediateDestruction(bool disable)
{
    s_DisableImmediateDestruction.store(disable);
}

bool GetDisableImmediateDestruction()
{
    return s_DisableImmediateDestruction.load();
}
