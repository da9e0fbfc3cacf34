#pragma once
// Object: the base of every engine object that can be serialized, referenced
// by PPtr and found by instance ID. This header holds the object header, the
// instance-ID scheme, the process-wide ID-to-object table with its locks,
// production through the class registry, the destruction paths and the
// queries over all live objects.
//
// Instance IDs: objects made at run time get -12, -14, -16, ... (never
// reused); objects loaded from files get positive IDs from the persistent
// manager; 0 is no object.
//
// Threads: the main thread creates and destroys objects. gCreateObjectMutex
// (recursive) guards every change of the ID table and object creation; a
// loading thread registers under it and looks up under it. The main thread
// looks up without that mutex. So that such a lookup stays safe while a
// loading thread inserts (an insert may rehash), every change of the table
// holds the table's writer lock; lookups of other threads hold its reader
// lock; the main thread's lookups only raise a flag that a change made by
// another thread waits for (and take the reader lock while such a change
// is in progress).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sparsehash/dense_hash_map>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/EventManager.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/RTTI.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Serialize/SerializationTypes.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseAllocator;

template<bool kSwap> class StreamedBinaryRead;
template<bool kSwap> class StreamedBinaryWrite;
class RemapPPtrTransfer;
class ProxyTransfer;
class SafeBinaryRead;
class Mutex;
class ReadWriteLock;

// Robert Jenkins' 32-bit integer mix: instance IDs are sequential, and this
// spreads them over the open-addressed buckets.
struct InstanceIDHashFunctor
{
    size_t operator()(int instanceID) const
    {
        uint32_t a = static_cast<uint32_t>(instanceID);
        a = (a + 0x7ed55d16u) + (a << 12);
        a = (a ^ 0xc761c23cu) ^ (a >> 19);
        a = (a + 0x165667b1u) + (a << 5);
        a = (a + 0xd3a2646cu) ^ (a << 9);
        a = (a + 0xfd7046c5u) + (a << 3);
        a = (a ^ 0xb55a4f09u) ^ (a >> 16);
        return a;
    }
};

// The ID table's key: the instance ID, which alone names the entry, and the
// class of the object it was entered with (fixed before the object enters).
// Keeping the class beside the ID, in what was the key's padding, lets a
// typed reference check the class of its target without reading the object.
struct InstanceIDTableKey
{
    int instanceID;
    ClassIDType classID;
    InstanceIDTableKey(int id = 0, ClassIDType objectClassID = 0) : instanceID(id), classID(objectClassID) {}
};

struct InstanceIDTableKeyHash
{
    size_t operator()(const InstanceIDTableKey& key) const { return InstanceIDHashFunctor()(key.instanceID); }
};

struct InstanceIDTableKeyEqual
{
    bool operator()(const InstanceIDTableKey& a, const InstanceIDTableKey& b) const { return a.instanceID == b.instanceID; }
};

typedef std::pair<const InstanceIDTableKey, Object*> InstanceIdToObjectPair;
typedef google::dense_hash_map<InstanceIDTableKey, Object*, InstanceIDTableKeyHash, InstanceIDTableKeyEqual,
                               stl_allocator<InstanceIdToObjectPair, kMemSTLId, 16> > InstanceIdToObjectPtrHashMap;

// What the table holds for an ID: the object (null when none) and its class.
struct InstanceIDTableEntry
{
    Object* object;
    ClassIDType classID;
};

// The object-creation lock (recursive).
extern Mutex gCreateObjectMutex;

// What keeps the main thread's lock-free ID lookups and the table's writers
// on other threads apart (BaseObject.cpp says how).
struct IDTableGuard
{
    static std::atomic<bool> s_MainThreadLooksUp;
    static std::atomic<int> s_OtherThreadWriters;
    // The system has process-wide barriers: the main thread's side needs no fence.
    static const bool s_LookupWithoutFence;
};

class Object
{
public:
    enum { kIDTableEmptyKey = -1, kIDTableDeletedKey = -2, kIDTableInitialBuckets = 131072 };
    enum { kMaxHideFlags = 0x3F, kMaxCachedClassID = 0x7FF };
    typedef void ObjectDestroyCallbackFunction(int instanceID);
    typedef EventEntry::EventCallback EventCallback;

    Object(const MemLabelId& label, ObjectCreationMode mode);

    // Slot order of the virtual table is part of the object model's contract.
    virtual ~Object();
    virtual void MainThreadCleanup() {}
    virtual void AwakeFromLoad(AwakeFromLoadMode mode) { (void)mode; }
    virtual void AwakeFromLoadThreaded() {}
    virtual void CheckConsistency() {}
    virtual void Reset() {}
    virtual void SmartReset() {}
    virtual const char* GetName() const { return ""; }
    virtual void SetName(const char* name) { (void)name; }
    virtual bool ShouldIgnoreInGarbageDependencyTracking() { return false; }
    virtual void SetHideFlags(int flags) { m_HideFlags = static_cast<uint32_t>(flags) & kMaxHideFlags; }
    virtual size_t GetRuntimeMemorySize() const;
    virtual int GetClassIDVirtualInternal() const { return 0; }
    virtual void SetCachedScriptingObject(ScriptingObjectPtr wrapper);
    virtual bool GetNeedsPerObjectTypeTree() const { return false; }
    virtual void VirtualRedirectTransfer(StreamedBinaryWrite<false>&) {}
    virtual void VirtualRedirectTransfer(StreamedBinaryRead<false>&) {}
    virtual void VirtualRedirectTransfer(RemapPPtrTransfer&) {}
    virtual void VirtualRedirectTransfer(ProxyTransfer&) {}
    virtual void VirtualRedirectTransfer(StreamedBinaryRead<true>&) {}
    virtual void VirtualRedirectTransfer(SafeBinaryRead&) {}
    virtual void VirtualRedirectTransfer(StreamedBinaryWrite<true>&) {}

    // Object's serialized form is empty.
    template<class TransferFunction> void Transfer(TransferFunction&) {}

    // The class registration of Object itself (ID 0, abstract, no factory).
    typedef Object ThisType;
    static ClassIDType GetClassIDStatic() { return 0; }
    static const char* GetClassStringStatic() { return "Object"; }
    static bool IsAbstractStatic() { return true; }
    static bool IsSealedStatic() { return false; }
    static Object* PRODUCE(const MemLabelId&, ObjectCreationMode) { return nullptr; }
    static void RegisterClass();

    // Identity and flags.
    int GetInstanceID() const { return m_InstanceID; }
    static size_t GetOffsetOfInstanceIdMember();
    MemLabelId GetMemoryLabel() const;
    int GetHideFlags() const { return static_cast<int>(m_HideFlags); }
    bool IsPersistent() const { return m_IsPersistent != 0; }
    void SetIsPersistent(bool persistent);
    ClassIDType GetClassID() const { return static_cast<ClassIDType>(m_CachedClassID); }
    static void CalculateCachedClassID(Object* object);
    const char* GetClassName() const;
    bool IsDerivedFrom(ClassIDType classID) const { return IsDerivedFromClassID(GetClassID(), classID); }
    bool IsMemoryRoot() const { return m_IsRootOwner != 0; }
    // The allocator that holds a memory-root object: its label's, as checked
    // when it was made. Null for any other object.
    BaseAllocator* GetRootAllocator() const;
    // The profiler's statistics keep the object's position in their list of
    // its class here (-1 when in none).
    int GetSpareInteger() const { return m_SpareInteger; }
    void SetSpareInteger(int value) { m_SpareInteger = value; }

    // Script wrapper.
    ScriptingObjectPtr GetCachedScriptingObject() const { return m_CachedScriptingObject; }
    ScriptingGCHandle GetScriptingGCHandle() const { return m_MonoReference; }
    void SetupWeakHandle();
    bool RevertWeakHandle();

    // Events (the list head lives here, the entries in the EventManager).
    void AddEvent(EventCallback* callback, void* userData);
    void RemoveEvent(EventCallback* callback, void* userData);
    bool HasEvent(EventCallback* callback, const void* userData) const;
    void InvokeEvent(int eventCode);

    // ID table. The lookups are safe on any thread and never load. The main
    // thread's lookup is inline and takes no lock: it announces itself in a
    // flag that a writer on another thread waits out (BaseObject.cpp).
    static Object* IDToPointer(int instanceID) { return IDToEntry(instanceID).object; }
    // The object and the class it was entered with, in one look-up.
    static InstanceIDTableEntry IDToEntry(int instanceID)
    {
        if (IDTableGuard::s_LookupWithoutFence && Thread::CurrentThreadIsMainThread())
        {
            // The writer's process-wide fence stands between these two.
            IDTableGuard::s_MainThreadLooksUp.store(true, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (IDTableGuard::s_OtherThreadWriters.load(std::memory_order_acquire) == 0)
            {
                InstanceIDTableEntry entry = {nullptr, 0};
                if (const InstanceIdToObjectPtrHashMap* table = ms_IDToPointer)
                {
                    InstanceIdToObjectPtrHashMap::const_iterator found = table->find(instanceID);
                    if (found != table->end())
                        entry = {found->second, found->first.classID};
                }
                IDTableGuard::s_MainThreadLooksUp.store(false, std::memory_order_release);
                return entry;
            }
            IDTableGuard::s_MainThreadLooksUp.store(false, std::memory_order_release);
        }
        return IDToEntryGuarded(instanceID);
    }
    static bool IDTableExists() { return ms_IDToPointer != nullptr; }
    static void InsertObjectInMap(Object* object);
    // InsertObjectInMap for count objects under one write lock, with room
    // made for all of them first, so that the table does not grow step by
    // step. How many were entered (an ID already present keeps its object);
    // removals (when given) gets the removal count as the batch went in.
    static size_t InsertObjectsInMap(Object* const* objects, size_t count, uint64_t* removals = nullptr);
    // Removes the object's entry (only when the entry is this object).
    static void EraseObjectFromMap(const Object* object);
    // Entries ever taken out of the table (and tables destroyed). Entries are
    // never replaced, so while this stays the same every ID that was entered
    // still names the object it was entered with; any thread may read it.
    static uint64_t GetIDTableRemovalCount() { return ms_IDTableRemovals.load(std::memory_order_acquire); }
    static size_t GetLoadedObjectCount();
    // The table's bucket count (for tests of its sizing).
    static size_t GetIDTableBucketCount();
    static void CheckInstanceIDsLoaded(int* instanceIDs, int count);

    // Production through the class registry: null for an unknown class, a
    // class without a factory (abstract, or not built in this player) and a
    // failing factory. A non-zero instanceID is registered according to mode
    // (mode 1 not at all); 0 allocates a new run-time ID.
    static Object* Produce(ClassIDType classID, int instanceID, const MemLabelId& label, ObjectCreationMode mode);
    static int AllocateNextLowestInstanceID();

    // Queries over every live object (in ascending instance ID when sorted).
    static void FindObjectsOfType(ClassIDType classID, dynamic_array<Object*>& out, bool sorted = false);
    static void FindInstanceIDsOfType(ClassIDType classID, dynamic_array<int>& out, bool sorted = false);
    // The class IDs follow out and end with -1.
    static void FindObjectsOfTypes(dynamic_array<Object*>& out, ClassIDType classID, ...);
    static void FindInstanceIDsOfTypes(dynamic_array<int>& out, ClassIDType classID, ...);
    static bool FindAnyObjectOfType(ClassIDType classID);

    static void RegisterDestroyedCallback(ObjectDestroyCallbackFunction* callback);
    static ObjectDestroyCallbackFunction* GetDestroyedCallback() { return ms_DestroyedCallback; }

    // Start-up and shutdown of the ID table.
    static void StaticInitialize();
    static void StaticDestroy();

    // --- Class registry ---
    typedef RTTI::FactoryFunction FactoryFunction;
    typedef void RegisterClassCallback();

    static void RegisterClass(ClassIDType classID, RTTI* rtti, const RTTI* baseRtti, const char* name, int size,
                              FactoryFunction* factory, bool isAbstract, bool isSealed);
    static void InitializeAllClasses();
    static void CallInitializeClass();
    static void CallPostInitializeClass();
    static void CleanupAllClasses();
    static void MarkDeprecated(ClassIDType classID);

    static RTTI* ClassIDToRTTI(ClassIDType classID);
    static const char* ClassIDToString(ClassIDType classID);
    static ClassIDType StringToClassID(const char* name);
    static ClassIDType StringToClassID(const std::string& name) { return StringToClassID(name.c_str()); }
    static ClassIDType StringToClassIDCaseInsensitive(const char* name);
    // -1 for an unregistered class; 0 when the class has no base.
    static ClassIDType GetSuperClassID(ClassIDType classID);
    // False for an unregistered class.
    static bool IsClassIDSealed(ClassIDType classID);
    static bool IsClassIDDeprecated(ClassIDType classID);
    static bool IsClassIDRegistered(ClassIDType classID);
    // One range test; false when either ID is outside the table or unregistered.
    static bool IsDerivedFromClassID(ClassIDType derivedID, ClassIDType baseID);
    static void FindAllDerivedClasses(ClassIDType baseID, dynamic_array<ClassIDType>& out, bool onlyNonAbstract);
    static int GetMaxClassID() { return ms_MaxClassID; }
    // Every registered class ID in ascending order.
    static void GetAllRegisteredClassIDs(dynamic_array<ClassIDType>& out);

    struct IsDerivedFromImpl
    {
        static bool IsDerivedFrom(ClassIDType derivedID, ClassIDType baseID);
        // Builds the table from the registered classes.
        static void Init();
        // Forgets it: every question answers false.
        static void Clear();
    };

    // Class IDs 0 to 326: the stored class-ID bit sets of serialized files
    // have this many bits. Test classes take IDs below it that no engine
    // class uses.
    enum { kMaxClassIDTable = 327 };

private:
    friend void delete_object_internal(Object* object);
    friend void delete_object_internal_step1(Object* object);
    friend void delete_object_internal_step2(Object* object);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void SetInstanceID(int instanceID) { m_InstanceID = instanceID; }
    friend void AllocateAndAssignInstanceID(Object* object);
    friend void AllocateAndAssignInstanceIDNoLock(Object* object);
    friend void RegisterInstanceID(Object* object);
    friend void RegisterInstanceIDNoLock(Object* object);
    friend size_t RegisterInstanceIDsNoLock(Object* const* objects, size_t count, uint64_t* removals);
    template<class Container, class Select>
    friend void CollectObjectsOfTypes(Container& out, const ClassIDType* classIDs, int classCount, bool sorted, Select select);

    int32_t m_InstanceID;
    uint32_t m_MemLabelIdentifier : 12;
    uint32_t m_IsRootOwner : 1;
    // Set while the object is in the ID table: only such objects are in the
    // memory profiler's object counts.
    uint32_t m_IsInIDTable : 1;
    uint32_t m_HideFlags : 6;
    uint32_t m_IsPersistent : 1;
    uint32_t m_CachedClassID : 11;
    EventEntry* m_EventIndex;
    ScriptingGCHandle m_MonoReference;
    ScriptingObjectPtr m_CachedScriptingObject;
    int32_t m_SpareInteger;

    static InstanceIdToObjectPtrHashMap* ms_IDToPointer;
    static std::atomic<uint64_t> ms_IDTableRemovals;  // changed under the table's write lock
    static InstanceIDTableEntry IDToEntryGuarded(int instanceID);
    static ReadWriteLock* ms_IDTableLock;
    static ObjectDestroyCallbackFunction* ms_DestroyedCallback;
    static int ms_MaxClassID;
};

// Registration of objects in the ID table (the class ID is cached first).
void AllocateAndAssignInstanceID(Object* object);
void AllocateAndAssignInstanceIDNoLock(Object* object);
void RegisterInstanceID(Object* object);
void RegisterInstanceIDNoLock(Object* object);
// RegisterInstanceIDNoLock for a batch (the caller holds the object-creation
// lock); how many of the objects were entered (see InsertObjectsInMap).
size_t RegisterInstanceIDsNoLock(Object* const* objects, size_t count, uint64_t* removals = nullptr);

// The object-creation lock: tried first; a wait is shown to the profiler.
void LockObjectCreation();
void UnlockObjectCreation();
bool IsObjectCreationLockedByCurrentThread();

// Lookups that may ask the persistent manager.
// The PPtr dereference: null for 0; the resident object; else, for a
// positive ID, what the persistent manager loads (main thread only).
Object* InstanceIDToObject(int instanceID);
bool IsObjectAvailable(int instanceID);
Object* InstanceIDToObjectPartiallyLoadedThreadSafe(int instanceID, bool threaded);
Object* PreallocateObjectFromPersistentManager(int instanceID, bool threaded);
Object* ReadObjectFromPersistentManager(int instanceID);
void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier);
int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier);

// Destruction. delete_object_internal does not lock; the others take the
// creation lock. All ignore null.
void delete_object_internal(Object* object);
// The two halves of delete_object_internal: step 1 unregisters the object
// from the engine (main thread, creation lock held); step 2 runs the rest of
// its destructor and frees it, touching only the object's own memory, so it
// may run on another thread (batch deletion).
void delete_object_internal_step1(Object* object);
void delete_object_internal_step2(Object* object);
void UnloadObject(Object* object);
void DestroySingleObject(Object* object);
void DestroyWithoutLoadingButDontDestroyFromFile(int instanceID);

// Raised around callbacks during which objects may not be destroyed at once.
void SetDisableImmediateDestruction(bool disable);
bool GetDisableImmediateDestruction();

// The start-up entry that makes the registry maps and the ID table.
struct BaseObjectManager
{
    static void StaticInitialize(void* userData = nullptr);
    static void StaticDestroy(void* userData = nullptr);
};
